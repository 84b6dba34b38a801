// The DIB conversion: every BMP-style layout into a top-down 24-bit DIB section.
#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "platform/gdi/dib.h"

namespace {

// Builds BMP-style headers, colour tables and pixel bytes by hand, converts them into a top-down
// 24-bit DIB section and compares the pixels as 0xRRGGBB. MakeDib packs header, masks and palette
// into info and keeps the pixel data apart in bits. To24 runs the conversion, reads the section
// back and returns an empty vector when the call reports anything but the full number of rows, so
// the refusal tests only look for emptiness. The buffers are exactly as long as their contents,
// which gives the checked call true limits to test against.
struct Dib {
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;
};

// The order in info is fixed by the format: header, then bit-field masks, then colour table. A
// negative height goes into the header unchanged and marks the source as top-down.
Dib MakeDib(int width, int height, int bitCount, uint32_t compression, std::vector<uint32_t> palette,
            std::vector<uint32_t> masks, std::vector<uint8_t> bits) {
  Dib d;
  d.info.assign(40, 0);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  h.biCompression = compression;
  h.biSizeImage = static_cast<DWORD>(bits.size());
  h.biClrUsed = static_cast<DWORD>(palette.size());
  std::memcpy(d.info.data(), &h, 40);
  for (uint32_t m : masks)
    for (int i = 0; i < 4; ++i) d.info.push_back(static_cast<uint8_t>(m >> (8 * i)));
  // Little-endian output turns 0x00RRGGBB into blue, green, red, zero, the byte order of an
  // RGBQUAD; 0x0000FF becomes FF 00 00 00.
  for (uint32_t c : palette)
    for (int i = 0; i < 4; ++i) d.info.push_back(static_cast<uint8_t>(c >> (8 * i)));
  d.bits = std::move(bits);
  return d;
}

// Converts and returns the rows of the 24-bit result as 0xRRGGBB values, or empty on failure.
std::vector<uint32_t> To24(const Dib& d, int width, int height, bool checked = true, size_t cutBits = 0) {
  BITMAPINFO target{};
  target.bmiHeader.biSize = 40;
  target.bmiHeader.biWidth = width;
  // The negative height makes the section top-down, so row y starts at y * pitch when the result
  // is read.
  target.bmiHeader.biHeight = -height;
  target.bmiHeader.biPlanes = 1;
  target.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &target, DIB_RGB_COLORS, &bits, nullptr, 0);
  EXPECT_NE(section, nullptr);
  const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(d.info.data());
  int lines = checked ? SetDIBitsChecked(nullptr, section, 0, height, d.bits.data(), d.bits.size() - cutBits, info,
                                         d.info.size(), DIB_RGB_COLORS)
                      : SetDIBits(nullptr, section, 0, height, d.bits.data(), info, DIB_RGB_COLORS);
  std::vector<uint32_t> out;
  if (lines == height) {
    // DIB rows are padded to four bytes: 3 pixels take 9 bytes and give a pitch of 12.
    const int pitch = (width * 3 + 3) & ~3;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = static_cast<uint8_t*>(bits) + y * pitch + x * 3;
        out.push_back(static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]);
      }
  }
  // The section owns the memory behind bits, so it is deleted only after the pixels have been
  // copied to out.
  EXPECT_TRUE(DeleteObject(section));
  return out;
}

TEST(Dib, ConvertsEveryLayout) {
  struct Case {
    const char* name;
    Dib dib;
    int width, height;
    std::vector<uint32_t> expected;  // top row first
  };
  const std::vector<uint32_t> pal2 = {0x000000, 0xFFFFFF};
  // Only four entries, and MakeDib stores that count in biClrUsed; index 9 in the 8-bit case is
  // therefore past the table and expected as black.
  const std::vector<uint32_t> pal16 = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  // Bottom-up sources store their last row first: in the 1-bit case 0xA0 (101) is the lower row
  // and 0x40 (010) the upper. Narrow fields scale to 0..255 rounding down: the 565 pixel 0x8410
  // has red 16 and green 32, so 16 * 255 / 31 = 131 (0x83) and 32 * 255 / 63 = 129 (0x81).
  const Case cases[] = {
      {"1 bit bottom-up", MakeDib(3, 2, 1, BI_RGB, pal2, {}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}), 3, 2,
       {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF}},
      {"4 bit top-down", MakeDib(3, -1, 4, BI_RGB, pal16, {}, {0x12, 0x30, 0, 0}), 3, 1, {0x0000FF, 0x00FF00, 0xFF0000}},
      {"8 bit, index past the palette", MakeDib(2, 1, 8, BI_RGB, pal16, {}, {3, 9, 0, 0}), 2, 1, {0xFF0000, 0x000000}},
      {"16 bit 555", MakeDib(2, 1, 16, BI_RGB, {}, {}, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, {0xFF0000, 0x0000FF}},
      {"16 bit 565 fields", MakeDib(2, 1, 16, BI_BITFIELDS, {}, {0xF800, 0x7E0, 0x1F}, {0xE0, 0x07, 0x10, 0x84}), 2, 1,
       {0x00FF00, 0x838183}},
      {"24 bit", MakeDib(1, 1, 24, BI_RGB, {}, {}, {1, 2, 3, 0}), 1, 1, {0x030201}},
      {"32 bit", MakeDib(1, 1, 32, BI_RGB, {}, {}, {1, 2, 3, 4}), 1, 1, {0x030201}},
      {"32 bit fields 10 bits", MakeDib(1, 1, 32, BI_BITFIELDS, {}, {0x3FF00000, 0xFFC00, 0x3FF}, {0xFF, 0x03, 0xF0, 0x3F}),
       1, 1, {0xFF00FF}},
      // RLE8: a run of 3 in the bottom row, end of row, a delta, end of row, end of image.
      {"RLE8", MakeDib(4, 2, 8, BI_RLE8, pal16, {}, {3, 1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1}), 4, 2,
       {0x000000, 0x000000, 0x000000, 0x000000, 0x0000FF, 0x0000FF, 0x0000FF, 0x000000}},
      {"RLE8 absolute", MakeDib(3, 1, 8, BI_RLE8, pal16, {}, {0, 3, 1, 2, 3, 0, 0, 1}), 3, 1,
       {0x0000FF, 0x00FF00, 0xFF0000}},
      {"RLE8 delta", MakeDib(3, 2, 8, BI_RLE8, pal16, {}, {0, 2, 1, 1, 1, 3, 0, 1}), 3, 2,
       {0x000000, 0xFF0000, 0x000000, 0x000000, 0x000000, 0x000000}},
      {"RLE4", MakeDib(5, 1, 4, BI_RLE4, pal16, {}, {5, 0x12, 0, 1}), 5, 1,
       {0x0000FF, 0x00FF00, 0x0000FF, 0x00FF00, 0x0000FF}},
      {"RLE4 absolute", MakeDib(3, 1, 4, BI_RLE4, pal16, {}, {0, 3, 0x31, 0x20, 0, 1}), 3, 1,
       {0xFF0000, 0x0000FF, 0x00FF00}},
      // Runs past the row's end are cut; data that runs out ends the image.
      {"RLE8 run past the row", MakeDib(2, 1, 8, BI_RLE8, pal16, {}, {200, 3, 0, 0, 0, 1}), 2, 1, {0xFF0000, 0xFF0000}},
      {"RLE8 truncated", MakeDib(2, 2, 8, BI_RLE8, pal16, {}, {2, 1, 0, 0, 2}), 2, 2,
       {0x000000, 0x000000, 0x0000FF, 0x0000FF}},
      {"RLE8 delta past the image", MakeDib(2, 2, 8, BI_RLE8, pal16, {}, {0, 2, 250, 250, 2, 1}), 2, 2,
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(To24(c.dib, c.width, c.height), c.expected);
  }
}

TEST(Dib, RefusesWhatItCannotRead) {
  // Too little pixel data, a bad bit count, JPEG inside a DIB, RLE with the wrong bit count.
  Dib shortData = MakeDib(4, 4, 24, BI_RGB, {}, {}, std::vector<uint8_t>(47, 0));
  // Four rows of 12 bytes need 48, so the 47 given are one byte short.
  EXPECT_TRUE(To24(shortData, 4, 4).empty());
  Dib badBits = MakeDib(1, 1, 7, BI_RGB, {}, {}, {0, 0, 0, 0});
  EXPECT_TRUE(To24(badBits, 1, 1).empty());
  Dib jpeg = MakeDib(1, 1, 24, BI_JPEG, {}, {}, {0, 0, 0, 0});
  EXPECT_TRUE(To24(jpeg, 1, 1).empty());
  Dib rle = MakeDib(1, 1, 4, BI_RLE8, {}, {}, {0, 1});
  EXPECT_TRUE(To24(rle, 1, 1).empty());
  // Bit fields whose masks are not there.
  Dib fields = MakeDib(1, 1, 16, BI_BITFIELDS, {}, {}, {0, 0, 0, 0});
  // The info buffer ends right after the 40-byte header, so the masks would have to be read past
  // its stated size.
  EXPECT_TRUE(To24(fields, 1, 1).empty());
  // A size mismatch between source and section.
  Dib ok = MakeDib(2, 1, 24, BI_RGB, {}, {}, std::vector<uint8_t>(8, 0));
  EXPECT_TRUE(To24(ok, 1, 1).empty());
  // Neither a stack address nor null is a GDI object, so both must be reported as failures.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(&ok)));
  EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(Dib, UncheckedCallTakesSizesFromTheHeader) {
  Dib d = MakeDib(2, 2, 24, BI_RGB, {}, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  // The source is bottom-up: the second stored row, starting 7, 8, 9, comes out first as 0x090807.
  // Two padding bytes end each row.
  EXPECT_EQ(To24(d, 2, 2, false), (std::vector<uint32_t>{0x090807, 0x0C0B0A, 0x030201, 0x060504}));
  Dib rle = MakeDib(2, 1, 8, BI_RLE8, {0x112233, 0x445566}, {}, {1, 0, 1, 1, 0, 1});
  // The length of RLE data does not follow from width and height; MakeDib records it in
  // biSizeImage.
  EXPECT_EQ(To24(rle, 2, 1, false), (std::vector<uint32_t>{0x112233, 0x445566}));
}

TEST(Dib, CoreHeaderPalettesAreTriples) {
  Dib d;
  // A 12-byte core header with 16-bit width and height, then two three-byte entries in blue,
  // green, red order. Reading them as quads would shift the second colour and run past the buffer.
  // The pixel byte 0x40 picks index 0, then 1.
  d.info = {12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1, 0, /* palette */ 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  d.bits = {0x40, 0, 0, 0};
  EXPECT_EQ(To24(d, 2, 1), (std::vector<uint32_t>{0x302010, 0x605040}));
}

}  // namespace
