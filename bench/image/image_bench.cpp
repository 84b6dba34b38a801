// Image benchmarks: PNG and JPEG decoding of a 2048 x 2048 image through the library's readers
// against the decoding libraries' own simplest loops, and ConvertBlt throughput for the
// common 32-bit to 16-bit and 24-bit to 32-bit conversions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "image/base_image.h"
#include "image/image_reader.h"
#include "image_test_util.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

// Measures pixels per second for decoding and for format conversion. The decoding benchmarks share
// one synthetic picture, encoded once as PNG and once as JPEG, and run it either through
// LoadImageFromMemory or through a bare libpng or libjpeg loop. ConvertBench fills its own source
// block and calls ConvertBlt repeatedly on the same two buffers. Inputs are prepared before the
// timed loops, while the decoders' output buffers are allocated and freed inside them on both
// sides of the comparison.
constexpr int kSide = 2048;
using image_test::Bytes;

// A picture with smooth areas and detail, so that both codecs have real work.
Bytes MakeRgb() {
  Bytes rgb(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Unsigned arithmetic wraps, so the noise, and with it the encoded files, is the same on
      // every run.
      noise = noise * 1103515245 + 12345;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
      // The sum can reach 255 + 15 = 270 and wraps to 14 in the cast, giving sharp jumps near the
      // right edge.
      p[0] = static_cast<uint8_t>(x / 8 + ((noise >> 16) & 15));
      p[1] = static_cast<uint8_t>(y / 8);
      // A checkerboard of 64-pixel squares: (64, 0) gives 200 and (64, 64) gives 40.
      p[2] = static_cast<uint8_t>(((x ^ y) & 64) ? 200 : 40);
    }
  return rgb;
}

// The files are written by the image tests' own writers.
const Bytes& PngFile() {
  // Built on the first call and kept, so when the framework calls a benchmark function again the
  // picture is not encoded again.
  static const Bytes file = [] {
    image_test::PngDescription desc;
    desc.width = kSide;
    desc.height = kSide;
    desc.colorType = PNG_COLOR_TYPE_RGB;
    desc.rows = MakeRgb();
    return image_test::WritePng(desc);
  }();
  return file;
}

const Bytes& JpegFile() {
  static const Bytes file = image_test::WriteJpeg(kSide, kSide, 3, MakeRgb(), 90);
  return file;
}

// A file through the library's reader table, as an application loads it.
void DecodeThroughLibrary(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    BASEIMAGE image{};
    if (LoadImageFromMemory(file.data(), static_cast<int>(file.size()), &image, 0) != 0) state.SkipWithError("load");
    benchmark::DoNotOptimize(image.pixels);
    // Freed inside the loop, so memory does not grow with the iteration count.
    FreeBaseImage(&image);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_PngDecodeLibrary(benchmark::State& state) { DecodeThroughLibrary(state, PngFile()); }

// A read cursor over bytes owned elsewhere; at never passes size.
struct PngMemory {
  const uint8_t* data;
  size_t size, at;
};
void PngRead(png_structp png, png_bytep out, png_size_t length) {
  PngMemory* m = static_cast<PngMemory*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below cannot run past the end of the data.
  if (m->at + length > m->size) png_error(png, "short");
  std::memcpy(out, m->data + m->at, length);
  m->at += length;
}

void BM_PngDecodeLibpngLoop(benchmark::State& state) {
  const Bytes& file = PngFile();
  for (auto _ : state) {
    PngMemory m{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &m, PngRead);
    png_read_info(png, info);
    // Transformations must be requested before png_read_update_info, which brings the row size up
    // to date: here 2048 * 3 = 6144 bytes.
    png_set_bgr(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> pixels(rowBytes * kSide);
    std::vector<png_bytep> rows(kSide);
    for (int y = 0; y < kSide; ++y) rows[y] = &pixels[rowBytes * y];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegDecodeLibrary(benchmark::State& state) { DecodeThroughLibrary(state, JpegFile()); }

void BM_JpegDecodeLibjpegLoop(benchmark::State& state) {
  const Bytes& file = JpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size is valid only after jpeg_start_decompress. Three bytes per pixel match
    // libjpeg's default RGB output for a colour file.
    std::vector<uint8_t> pixels(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 3);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the next
    // row.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = &pixels[static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void ConvertBench(benchmark::State& state, uint32_t from, uint32_t to, int dither) {
  // Both formats must be known to the lookup, since the results are dereferenced at once.
  const ColorFormat* sf = FormatOfD3DFormat(from);
  const ColorFormat* df = FormatOfD3DFormat(to);
  const int sp = kSide * sf->pixelBytes, dp = kSide * df->pixelBytes;
  std::vector<uint8_t> src(static_cast<size_t>(sp) * kSide), dst(static_cast<size_t>(dp) * kSide);
  // Row lengths are multiples of 256, so i * 31 alone would repeat in every row; the shifted term
  // makes rows differ. With 4-byte pixels row 1 starts at i = 8192 and its first byte is 4.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  PixelBlock s{src.data(), sp, sf, kSide, kSide}, d{dst.data(), dp, df, kSide, kSide};
  ConvertBltOptions options;
  options.dither = dither;
  RECT rect{0, 0, kSide, kSide};
  for (auto _ : state) {
    ConvertBlt(d, s, nullptr, 0, 0, rect, options);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  // Throughput counts source bytes: 16,777,216 per iteration for a 32-bit source.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}

void BM_ConvertBlt_X8R8G8B8_to_R5G6B5(benchmark::State& s) { ConvertBench(s, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, 0); }
void BM_ConvertBlt_A8R8G8B8_to_X1R5G5B5(benchmark::State& s) { ConvertBench(s, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, 0); }
void BM_ConvertBlt_R8G8B8_to_X8R8G8B8(benchmark::State& s) { ConvertBench(s, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, 0); }
void BM_ConvertBlt_R8G8B8_to_A8R8G8B8(benchmark::State& s) { ConvertBench(s, D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, 0); }
// The per-pixel path, for comparison: the same 32 to 16 conversion with ordered dithering.
void BM_ConvertBlt_X8R8G8B8_to_R5G6B5_Dithered(benchmark::State& s) {
  ConvertBench(s, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, 1);
}

BENCHMARK(BM_PngDecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeLibpngLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeLibjpegLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBlt_X8R8G8B8_to_R5G6B5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBlt_A8R8G8B8_to_X1R5G5B5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBlt_R8G8B8_to_X8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBlt_R8G8B8_to_A8R8G8B8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBlt_X8R8G8B8_to_R5G6B5_Dithered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
