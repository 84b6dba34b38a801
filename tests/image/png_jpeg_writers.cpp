// PNG and JPEG fixtures written with the libraries themselves.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

#include "image_test_util.h"

namespace image_test {

namespace {
// libpng hands over its output piece by piece. The io pointer is the Bytes that WritePng
// registered, so appending in call order builds the finished file in memory.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}
}  // namespace

Bytes WritePng(const PngDescription& desc) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point. The half-built file is dropped, and the
  // empty result tells the caller that nothing was written.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, desc.width, desc.height, desc.bitDepth, desc.colorType,
               desc.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Entries are 0xRRGGBB: 0x102030 becomes red 0x10, green 0x20, blue 0x30. The palette has to be
  // set before png_write_info, which writes its chunk.
  std::vector<png_color> palette;
  for (uint32_t c : desc.palette)
    palette.push_back(png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!desc.trns.empty()) {
    if (desc.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, desc.trns.data(), static_cast<int>(desc.trns.size()), nullptr);
    } else {
      // Without a palette the bytes are big-endian 16-bit samples: {0, 9} makes gray value 9
      // transparent, {0, 1, 0, 2, 0, 3} the colour 1, 2, 3.
      png_color_16 c{};
      c.gray = static_cast<png_uint_16>(desc.trns[0] << 8 | desc.trns[1]);
      if (desc.trns.size() >= 6) {
        c.red = static_cast<png_uint_16>(desc.trns[0] << 8 | desc.trns[1]);
        c.green = static_cast<png_uint_16>(desc.trns[2] << 8 | desc.trns[3]);
        c.blue = static_cast<png_uint_16>(desc.trns[4] << 8 | desc.trns[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &c);
    }
  }
  png_write_info(png, info);
  // desc.rows must hold height times this many bytes without padding: 13 pixels of 8-bit RGB take
  // 39 bytes, two 1-bit pixels take 1.
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(desc.height);
  for (int y = 0; y < desc.height; ++y) rows[y] = const_cast<png_bytep>(desc.rows.data() + y * rowBytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes WriteJpeg(int width, int height, int components, const Bytes& pixels, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer with malloc and settles pointer and size in
  // jpeg_finish_compress, so the copy and std::free come after that call.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  // Set before jpeg_set_defaults, which derives the colour space of the file from it.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are packed: with width 15 and 3 components, row 2 starts at byte 90.
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<size_t>(cinfo.next_scanline) * width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

}  // namespace image_test
