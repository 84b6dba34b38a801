// The PNG reader, through libpng: rows of 8-bit channels, one byte per palette index or gray
// value, blue before green before red.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {

// Decodes a stream into a block of top-down 8-bit-channel rows and fills in a matching pixel
// format. ReadPngImage checks the signature, sets the transformations, sizes the block from the
// transformed row and has libpng fill it. PngState is both the I/O pointer and the error pointer,
// so ReadData and OnError reach the stream and the message through it. Once setjmp is armed,
// errors raised with png_error arrive at a single cleanup branch, and the caller gets the pixels
// only after the whole file has been read.
const char kReader[] = "PNG";

// What a read owns: the blocks free themselves whichever way the read ends, the long jump of
// a libpng error included (it lands in the function that holds them).
struct PngState {
  StreamReader* stream;
  char message[256];
  MemBlock pixels;
  MemBlock rows;
};

// StreamReader::Read fails when fewer than length bytes remain, so a cut file becomes a libpng
// error; png_error does not return.
void ReadData(png_structp png, png_bytep data, png_size_t length) {
  PngState* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (!st->stream->Read(data, static_cast<int64_t>(length))) png_error(png, "Read Error");
}

void OnError(png_structp png, png_const_charp message) {
  PngState* st = static_cast<PngState*>(png_get_error_ptr(png));
  // Copied before the jump, since the text need not outlive this call; longer messages are cut to
  // 255 characters.
  std::snprintf(st->message, sizeof st->message, "%s", message ? message : "");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void SetEntryFormat(ColorFormat* f, png_structp png, png_infop info) {
  MakePaletteFormat(f);
  // Entries beyond the file's count stay zero: with 16 colours, indices 16 to 255 are black.
  std::memset(f->palette, 0, sizeof f->palette);
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count) & PNG_INFO_PLTE) {
    for (int i = 0; i < count && i < 256; ++i) {
      f->palette[i * 4] = entries[i].blue;
      f->palette[i * 4 + 1] = entries[i].green;
      f->palette[i * 4 + 2] = entries[i].red;
    }
  }
}

}  // namespace

int ReadPngImage(StreamData* s, BASEIMAGE* image) {
  StreamReader in(s);
  uint8_t signature[8];
  // Not a PNG: fails without a log line.
  if (!in.Read(signature, 8) || png_sig_cmp(signature, 0, 8) != 0) return -1;

  PngState state{};
  PngState* const st = &state;
  st->stream = &in;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, st, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return ReaderError(kReader, "メモリの確保に失敗しました");
  }
  // png, info and st are set before this point and not changed after it, so they still hold their
  // values after the jump.
  if (setjmp(png_jmpbuf(png))) {
    ReaderError(kReader, st->message);
    png_destroy_read_struct(&png, &info, nullptr);
    std::memset(image, 0, sizeof *image);
    return -1;
  }
  png_set_read_fn(png, st, ReadData);
  // The signature was already consumed from the stream.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  // Scales low-depth gray to full range (4-bit 15 becomes 255) and turns tRNS into alpha.
  if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || hasTrns) png_set_expand(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Must follow the transformations, so that channels and row bytes describe the output rows.
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  const int64_t pitch = static_cast<int64_t>(png_get_rowbytes(png, info));
  if (width == 0 || height == 0 || pitch * height > MaxPixelBytes() || pitch < static_cast<int64_t>(width) * channels ||
      static_cast<int64_t>(sizeof(png_bytep)) * height > MaxPixelBytes())
    png_error(png, "画像が大きすぎます");
  st->pixels = MemBlock(pitch * height);
  st->rows = MemBlock(static_cast<int64_t>(sizeof(png_bytep)) * height);
  if (!st->pixels || !st->rows) png_error(png, "メモリの確保に失敗しました");
  png_bytep* const rows = reinterpret_cast<png_bytep*>(st->rows.Get());
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = st->pixels.Get() + pitch * y;
  png_read_image(png, rows);
  png_read_end(png, nullptr);

  ColorFormat& f = image->format;
  // Tested before the channel count, because plain palette rows also have one channel; with tRNS
  // they were expanded to colour.
  if (colorType == PNG_COLOR_TYPE_PALETTE && !hasTrns) {
    SetEntryFormat(&f, png, info);
  } else if (channels == 4) {
    MakeArgb32Format(&f);
  } else if (channels == 3) {
    MakeRgb24Format(&f);
  } else if (channels == 1) {
    MakeGrayFormat(&f);
  } else {
    // Gray and alpha: the gray byte is red, green and blue; the alpha byte is not kept.
    std::memset(&f, 0, sizeof f);
    // Bytes 80 FF read as 0xFF80: the masks give 0x80 for all three colours, and 0xFF is filler.
    f.bitDepth = 16;
    f.pixelBytes = 2;
    f.redWidth = f.greenWidth = f.blueWidth = 8;
    f.redMask = f.greenMask = f.blueMask = 0xFF;
    f.fillerMask = 0xFF00;
    f.fillerShift = 8;
    f.fillerWidth = 8;
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = st->pixels.Release();
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}
