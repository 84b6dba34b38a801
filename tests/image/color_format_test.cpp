// Colour formats: the builders, the Direct3D format table, packing and unpacking.
#include <gtest/gtest.h>

#include <cstring>

#include "image/base_image.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

// One call of MakeMaskFormat with the fields it must produce. A channel whose mask is zero is
// expected to have width 0 and shift 0.
struct MaskCase {
  int bits;
  uint32_t r, g, b, a;
  // A width counts the set bits of a mask and a shift is the position of its lowest one: 0x7E0 has
  // six bits starting at bit 5.
  int rw, gw, bw, aw;
  int rs, gs, bs, as;
  // Pixel bits that no channel covers. The masks 0x7C00, 0x3E0 and 0x1F leave 0x8000 of a 16-bit
  // pixel, so shift 15 and width 1; full coverage gives three zeros.
  uint32_t filler;
  int fillerShift, fillerWidth;
};

TEST(ColorFormat, MakeMaskFormatFindsShiftsWidthsAndFiller) {
  const MaskCase cases[] = {
      {16, 0xF800, 0x7E0, 0x1F, 0, 5, 6, 5, 0, 11, 5, 0, 0, 0, 0, 0},
      {32, 0xFF0000, 0xFF00, 0xFF, 0, 8, 8, 8, 0, 16, 8, 0, 0, 0xFF000000, 24, 8},
      {16, 0x7C00, 0x3E0, 0x1F, 0, 5, 5, 5, 0, 10, 5, 0, 0, 0x8000, 15, 1},
      {16, 0xF00, 0xF0, 0xF, 0xF000, 4, 4, 4, 4, 8, 4, 0, 12, 0, 0, 0},
      {32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 10, 10, 10, 2, 0, 10, 20, 30, 0, 0, 0},
      {8, 0xE0, 0x1C, 0x3, 0, 3, 3, 2, 0, 5, 2, 0, 0, 0, 0, 0},
      {24, 0xFF0000, 0xFF00, 0xFF, 0, 8, 8, 8, 0, 16, 8, 0, 0, 0, 0, 0},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, red mask " << std::hex << c.r);
    ColorFormat f;
    MakeMaskFormat(&f, c.bits, c.r, c.g, c.b, c.a);
    EXPECT_EQ(f.pixelBytes, c.bits / 8);
    EXPECT_EQ(f.redWidth, c.rw);
    EXPECT_EQ(f.greenWidth, c.gw);
    EXPECT_EQ(f.blueWidth, c.bw);
    EXPECT_EQ(f.alphaWidth, c.aw);
    EXPECT_EQ(f.redShift, c.rs);
    EXPECT_EQ(f.greenShift, c.gs);
    EXPECT_EQ(f.blueShift, c.bs);
    EXPECT_EQ(f.alphaShift, c.as);
    EXPECT_EQ(f.fillerMask, c.filler);
    EXPECT_EQ(f.fillerShift, c.fillerShift);
    EXPECT_EQ(f.fillerWidth, c.fillerWidth);
    EXPECT_EQ(f.kind, 0u);
  }
}

TEST(ColorFormat, PredefinedFormats) {
  ColorFormat f;
  MakeXrgb32Format(&f);
  EXPECT_EQ(f.fillerMask, 0xFF000000u);
  EXPECT_EQ(f.fillerShift, 24);
  EXPECT_EQ(f.alphaWidth, 0);
  // The same record passes through the builders in turn, so each has to overwrite what the last
  // one left. Here the filler mask must drop back to 0 because alpha now owns the top byte.
  MakeArgb32Format(&f);
  EXPECT_EQ(f.alphaMask, 0xFF000000u);
  EXPECT_EQ(f.fillerMask, 0u);
  MakeRgb24Format(&f);
  EXPECT_EQ(f.pixelBytes, 3);
  EXPECT_EQ(f.fillerMask, 0u);
  MakeGrayFormat(&f);
  EXPECT_EQ(f.pixelBytes, 1);
  // The pixel is one byte, but the masks describe the four-byte palette entry it selects, which is
  // why the filler lies in bits 24 to 31.
  EXPECT_EQ(f.fillerMask, 0xFF000000u);
  // Entry i is gray level i, with blue at offset 0 and red at offset 2; the fourth byte stays 0.
  EXPECT_EQ(f.palette[200 * 4 + 0], 200);
  EXPECT_EQ(f.palette[200 * 4 + 2], 200);
  EXPECT_EQ(f.palette[200 * 4 + 3], 0);
  // The palette format leaves the palette alone.
  f.palette[5] = 77;
  MakePaletteFormat(&f);
  EXPECT_EQ(f.palette[5], 77);
  EXPECT_EQ(f.redMask, 0xFF0000u);
}

TEST(ColorFormat, ComputeFillerMask) {
  ColorFormat f;
  MakeMaskFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  // Turns the unused top byte into alpha by hand. The four masks now cover all 32 bits, so the
  // recomputed filler must be empty.
  f.alphaMask = 0xFF000000;
  f.alphaWidth = 8;
  f.fillerShift = 24;
  ComputeFillerMask(&f);
  EXPECT_EQ(f.fillerMask, 0u);
  EXPECT_EQ(f.fillerShift, 24);  // left as it was
  f.alphaMask = 0;
  f.alphaWidth = 0;
  // Without alpha, only the low 24 bits are covered and the top byte becomes filler again.
  ComputeFillerMask(&f);
  EXPECT_EQ(f.fillerMask, 0xFF000000u);
}

TEST(ColorFormat, FormatOfD3DFormatTable) {
  struct Row {
    uint32_t code;
    int bits;
    uint32_t r, a;
    uint32_t kind;
  };
  // The floating-point rows have no channel masks, and bit depth can't identify them either: R32F
  // and A8R8G8B8 both have 32 bits. The kind field tells them apart.
  const Row rows[] = {{D3DFMT_R8G8B8, 24, 0xFF0000, 0, 0},          {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF000000, 0},
                      {D3DFMT_R5G6B5, 16, 0xF800, 0, 0},            {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x8000, 0},
                      {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xC0000000, 0}, {D3DFMT_L16, 16, 0xFFFF, 0, 8},
                      {D3DFMT_R16F, 16, 0, 0, 9},                   {D3DFMT_A16B16G16R16F, 64, 0, 0, 6},
                      {D3DFMT_R32F, 32, 0, 0, 10},                  {D3DFMT_A32B32G32R32F, 128, 0, 0, 7}};
  for (const Row& row : rows) {
    const ColorFormat* f = FormatOfD3DFormat(row.code);
    ASSERT_NE(f, nullptr) << row.code;
    EXPECT_EQ(f->bitDepth, row.bits);
    EXPECT_EQ(f->redMask, row.r);
    EXPECT_EQ(f->alphaMask, row.a);
    EXPECT_EQ(f->kind, row.kind);
    EXPECT_EQ(FormatOfD3DFormat(row.code), f);  // one shared record
  }
  // A code without a table entry yields null, so callers must check the result or pass only codes
  // known to be in the table.
  EXPECT_EQ(FormatOfD3DFormat(D3DFMT_DXT1), nullptr);
  EXPECT_EQ(FormatOfD3DFormat(D3DFMT_A8), nullptr);
  EXPECT_EQ(FormatOfD3DFormat(0), nullptr);
}

TEST(ColorFormat, PackAndUnpack) {
  const ColorFormat* x8 = FormatOfD3DFormat(D3DFMT_X8R8G8B8);
  const ColorFormat* r565 = FormatOfD3DFormat(D3DFMT_R5G6B5);
  const ColorFormat* a4 = FormatOfD3DFormat(D3DFMT_A4R4G4B4);
  EXPECT_EQ(PackColor(x8, 255, 255, 255, 0), 0xFFFFFFFFu);  // the filler byte is set
  // This format has no alpha channel, so the argument 99 is dropped and the top byte comes from
  // the filler mask.
  EXPECT_EQ(PackColor(x8, 1, 2, 3, 99), 0xFF010203u);
  EXPECT_EQ(PackColor(r565, 255, 255, 255, 0), 0xFFFFu);
  // Packing truncates: 8 >> 3 and 4 >> 2 both give 1, the smallest inputs that survive in 5 and 6
  // bits.
  EXPECT_EQ(PackColor(r565, 8, 4, 8, 0), (1u << 11) | (1u << 5) | 1u);
  // Each channel keeps its top four bits, F, 8 and 1, and alpha's 7 goes into the highest nibble.
  EXPECT_EQ(PackColor(a4, 0xF0, 0x80, 0x10, 0x70), 0x7F81u);
  int r, g, b, a;
  UnpackColor(r565, 0x1F, &r, &g, &b, &a);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(r, 0);
  // A format without alpha unpacks it as 0, not as opaque.
  EXPECT_EQ(a, 0);
  // Outputs that aren't wanted may be null. The scaling rounds down: 16 * 255 / 31 is 131.
  UnpackColor(r565, 0x10 << 11, &r, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 16 * 255 / 31);
  UnpackColor(a4, 0x8000, &r, &g, &b, &a);
  EXPECT_EQ(a, 8 * 255 / 15);
  const ColorFormat* argb = FormatOfD3DFormat(D3DFMT_A8R8G8B8);
  UnpackColor(argb, 0x80112233, &r, &g, &b, &a);
  EXPECT_EQ(r, 0x11);
  EXPECT_EQ(g, 0x22);
  EXPECT_EQ(b, 0x33);
  EXPECT_EQ(a, 0x80);
  const ColorFormat* a1 = FormatOfD3DFormat(D3DFMT_A1R5G5B5);
  UnpackColor(a1, 0x8000, nullptr, nullptr, nullptr, &a);
  EXPECT_EQ(a, 255);
}

TEST(ColorFormat, PaletteFormatsPackToTheNearestEntry) {
  ColorFormat f;
  // MakePaletteFormat doesn't touch the palette, so the entries have to be cleared separately.
  std::memset(&f, 0, sizeof f);
  MakePaletteFormat(&f);
  // Entries 3 and 7 are equally near to the colour: the lower index wins.
  auto set = [&](int i, int r, int g, int b) {
    f.palette[i * 4] = static_cast<uint8_t>(b);
    f.palette[i * 4 + 1] = static_cast<uint8_t>(g);
    f.palette[i * 4 + 2] = static_cast<uint8_t>(r);
  };
  // White everywhere else keeps the other 254 entries far from the dark reds looked up below.
  for (int i = 0; i < 256; ++i) set(i, 255, 255, 255);
  set(3, 100, 0, 0);
  set(7, 120, 0, 0);
  // 110 is 10 away from both 100 and 120. At 111 the distances are 11 and 9, so entry 7 wins
  // without a tie.
  EXPECT_EQ(PackColor(&f, 110, 0, 0, 0), 3u);
  EXPECT_EQ(PackColor(&f, 111, 0, 0, 0), 7u);
  // Many white entries tie here, and the search returns the first, index 0.
  EXPECT_EQ(PackColor(&f, 250, 250, 250, 0), 0u);
}

// The screen format is state that outlives each call. Ending with null puts the default back for
// tests that run later in the process.
TEST(ColorFormat, ScreenColorFollowsTheScreenFormat) {
  SetScreenColorFormat(FormatOfD3DFormat(D3DFMT_R5G6B5));
  EXPECT_EQ(ScreenColor(255, 0, 255), 0xF81Fu);
  int r, g, b;
  ScreenColorToRGB(0x07E0, &r, &g, &b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 0);
  SetScreenColorFormat(FormatOfD3DFormat(D3DFMT_A8R8G8B8));
  EXPECT_EQ(ScreenColor(1, 2, 3), 0x010203u);  // packed without alpha
  SetScreenColorFormat(nullptr);
  EXPECT_EQ(ScreenColor(1, 2, 3), 0xFF010203u);  // X8R8G8B8 by default
}

}  // namespace
