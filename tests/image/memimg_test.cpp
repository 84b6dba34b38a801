// Software images: layouts, views, clearing, copies with their run table, palette table and
// premultiplied copy, and the blender's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/memimg.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

// Checks the software images by creating them, filling them and reading their pixels and shared
// base record directly. InitializeMemImg sets up the layout, BltBaseImageToMemImg converts a
// BASEIMAGE into it and, for a whole-image copy, also fills the run table and premultiplied copy,
// and TerminateMemImg gives up one reference. Img ends its image on scope exit, also when an
// assertion leaves the test early. The screen format and the blend tables are global state, so
// tests that change them affect whatever runs later in the process.
struct Img {
  MEMIMG m{};
  ~Img() { TerminateMemImg(&m); }
};

// The rows of the run table lie back to back with no index, so earlier rows are skipped by
// counting their end markers. The image must have a run table and row must exist in it, as nothing
// here limits the walk.
std::vector<uint8_t> Runs(const MEMIMG& m, int row) {
  const uint8_t* p = m.base->runTable;
  for (int r = 0; r < row; ++r)
    while (*p++ != kRunRowEnd) {
    }
  std::vector<uint8_t> out;
  // The end marker is copied too, which is why the expected rows end in 0xC0.
  do out.push_back(*p); while (*p++ != kRunRowEnd);
  return out;
}

TEST(MemImg, PitchAndExponent) {
  struct Case {
    int width, index, pitch, exponent;
  };
  // Pitches are multiples of 16: 5 pixels of 2 bytes take 10 and get 16. The exponent does not
  // follow from the pitch alone, since 3 bytes also get pitch 16 but expect -1. The values fit the
  // row size rounded up to a power of two: 10 gives 16, equal to the pitch, so 4; 3 gives 4, which
  // differs, so -1.
  const Case cases[] = {{100, 1, 400, -1}, {128, 1, 512, 9}, {5, 0, 16, 4}, {3, 2, 16, -1}, {16, 2, 16, 4},
                        {7, 3, 16, 4},     {1, 0, 16, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, index " << c.index);
    Img img;
    ASSERT_EQ(InitializeMemImg(&img.m, c.width, 10, -1, 0, c.index, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(img.m.base->pitch, c.pitch);
    EXPECT_EQ(img.m.base->pitchExponent, c.exponent);
  }
  Img given;
  ASSERT_EQ(InitializeMemImg(&given.m, 10, 2, 64, 0, 1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(given.m.base->pitch, 64);
  EXPECT_EQ(given.m.base->pitchExponent, 6);
  EXPECT_EQ(InitializeMemImg(&given.m, 10, 2, -1, 0, 1, 0, 0, 0, nullptr), -1);  // already valid
}

TEST(MemImg, Formats) {
  EXPECT_EQ(MemImgFormat(0, 0, 0)->redMask, 0xF800u);
  // With alpha, index 0 grows to 32 bits: the 565 colour stays in the low half and alpha sits in
  // bits 16 to 23.
  EXPECT_EQ(MemImgFormat(0, 1, 0)->alphaMask, 0xFF0000u);
  EXPECT_EQ(MemImgFormat(0, 1, 0)->bitDepth, 32);
  EXPECT_EQ(MemImgFormat(0, 0, 1)->pixelBytes, 1);
  // A palette pixel is one byte, yet the masks still describe the 565 colour of the entries.
  EXPECT_EQ(MemImgFormat(0, 0, 1)->redMask, 0xF800u);
  EXPECT_EQ(MemImgFormat(1, 1, 0)->alphaMask, 0xFF000000u);
  EXPECT_EQ(MemImgFormat(2, 1, 1)->alphaMask, 0xFFu);
  EXPECT_EQ(MemImgFormat(3, 0, 0)->redWidth, 16);
  // Equal arguments must return the same pointer, not just equal contents.
  EXPECT_EQ(MemImgFormat(1, 0, 0), MemImgFormat(1, 0, 0));
  EXPECT_EQ(MemImgPixelBytes(0, 1, 0), 4);
  EXPECT_EQ(MemImgPixelBytes(0, 0, 0), 2);
  EXPECT_EQ(MemImgPixelBytes(1, 0, 1), 1);
  EXPECT_EQ(MemImgPixelBytes(3, 0, 0), 2);
  // A palette excludes alpha; single-channel layouts have neither.
  Img p;
  // InitializeMemImg takes the palette flag before the alpha flag, while MemImgFormat takes alpha
  // first.
  ASSERT_EQ(InitializeMemImg(&p.m, 4, 4, -1, 0, 1, 1, 1, 1, nullptr), 0);
  EXPECT_EQ(p.m.base->alphaFlag, 0);
  EXPECT_NE(p.m.base->paletteTable, nullptr);
  EXPECT_EQ(p.m.premultiplied, nullptr);
  Img s;
  ASSERT_EQ(InitializeMemImg(&s.m, 4, 4, -1, 0, 2, 1, 1, 1, nullptr), 0);
  EXPECT_EQ(s.m.base->paletteFlag, 0);
  EXPECT_EQ(s.m.base->runTable, nullptr);  // index 2 has no run table
}

TEST(MemImg, DeriveAndTerminate) {
  MEMIMG source{}, view{}, outside{};
  ASSERT_EQ(InitializeMemImg(&source, 8, 8, -1, 0, 1, 0, 1, 1, nullptr), 0);
  // Column 4 plus width 5 reaches 9 in an image 8 wide. The view is refused, not clipped.
  DeriveMemImg(&outside, &source, 4, 4, 5, 1);  // leaves the source: nothing happens
  EXPECT_EQ(IsValidMemImg(&outside), 0);
  DeriveMemImg(&view, &source, 2, 3, 4, 4);
  ASSERT_EQ(IsValidMemImg(&view), 1);
  // A row is 8 * 4 = 32 bytes, so the view starts at 3 * 32 + 2 * 4 = 104, in the premultiplied
  // copy as well.
  EXPECT_EQ(view.pixels, source.pixels + 3 * 32 + 2 * 4);
  EXPECT_EQ(view.premultiplied, source.premultiplied + 3 * 32 + 2 * 4);
  EXPECT_EQ(source.base->refCount, 2);
  ClearMemImg(&view, nullptr, 0xAABBCCDD);
  // This drops one of two references and invalidates only the source record; the base stays until
  // the view is terminated.
  TerminateMemImg(&source);
  EXPECT_EQ(IsValidMemImg(&source), 0);
  // The pixels live on for the view.
  uint32_t v;
  std::memcpy(&v, view.pixels + 3 * 32 + 3 * 4, 4);
  EXPECT_EQ(v, 0xAABBCCDDu);
  TerminateMemImg(&view);
  TerminateMemImg(&view);  // ignored without the marker
}

TEST(MemImg, ClearClipsAndUsesPixelUnits) {
  Img img;
  ASSERT_EQ(InitializeMemImg(&img.m, 4, 2, -1, 0, 0, 0, 0, 0, nullptr), 0);
  ClearMemImg(&img.m, nullptr, 0);
  // Clipped to the 4 x 2 image this leaves columns 2 and 3 of row 0. Right and bottom are
  // exclusive, and the value is stored as a raw 16-bit pixel.
  RECT r{2, -5, 10, 1};
  ClearMemImg(&img.m, &r, 0x1234);
  const uint16_t* row0 = reinterpret_cast<uint16_t*>(img.m.pixels);
  const uint16_t* row1 = reinterpret_cast<uint16_t*>(img.m.pixels + img.m.base->pitch);
  EXPECT_EQ(row0[1], 0);
  EXPECT_EQ(row0[2], 0x1234);
  EXPECT_EQ(row0[3], 0x1234);
  EXPECT_EQ(row1[3], 0);
  // Left equals right, so the rectangle covers no pixel and row 1 must stay as it was.
  RECT empty{3, 1, 3, 2};
  ClearMemImg(&img.m, &empty, 0xFFFF);
  EXPECT_EQ(row1[3], 0);
}

TEST(MemImg, RunTableExamples) {
  // 70 transparent pixels then 3 opaque ones (colour key 0).
  BASEIMAGE src{};
  ASSERT_EQ(AllocXrgb32BaseImage(73, 1, &src), 0);
  for (int x = 0; x < 73; ++x) PutBaseImagePixel(&src, x, 0, x < 70 ? 0 : 255, 0, 0, 0);
  Img img;
  // The key has 0xFF in its top byte, and the black pixels must still count as transparent.
  ASSERT_EQ(InitializeMemImg(&img.m, 73, 1, -1, 0xFF000000, 1, 0, 0, 1, nullptr), 0);
  ASSERT_EQ(BltBaseImageToMemImg(&src, nullptr, &img.m, 0, 0, 73, 1, 0, 0, 0), 0);
  EXPECT_EQ(img.m.base->runTableValid, 1);
  // Each byte holds a kind in its top two bits and the length minus one in the low six, so a run
  // covers at most 64 pixels. The 70 transparent pixels split into 64 (0x3F) and 6 (0x05); 0x42 is
  // 3 opaque ones.
  EXPECT_EQ(Runs(img.m, 0), (std::vector<uint8_t>{0x3F, 0x05, 0x42, 0xC0}));
  FreeBaseImage(&src);

  // An alpha row 0, 128, 128, 255 and its premultiplied copy.
  BASEIMAGE argb{};
  ASSERT_EQ(AllocArgb32BaseImage(4, 2, &argb), 0);
  const int alphas[4] = {0, 128, 128, 255};
  for (int x = 0; x < 4; ++x) {
    PutBaseImagePixel(&argb, x, 0, 200, 100, 50, alphas[x]);
    // Alphas 128 to 131 differ but are all translucent, so they share one run: the table records
    // the kind, not the value.
    PutBaseImagePixel(&argb, x, 1, 200, 100, 50, 128 + x);
  }
  for (int index : {1, 0}) {
    SCOPED_TRACE(index);
    Img a;
    ASSERT_EQ(InitializeMemImg(&a.m, 4, 2, -1, 0, index, 0, 1, 1, nullptr), 0);
    ASSERT_EQ(BltBaseImageToMemImg(&argb, nullptr, &a.m, 0, 0, 4, 2, 0, 0, 0), 0);
    // 0x00 is one transparent pixel, 0x81 two translucent ones and 0x40 one opaque pixel.
    EXPECT_EQ(Runs(a.m, 0), (std::vector<uint8_t>{0x00, 0x81, 0x40, 0xC0}));
    EXPECT_EQ(Runs(a.m, 1), (std::vector<uint8_t>{0x83, 0xC0}));  // one translucent run of 4
    EXPECT_EQ(a.m.base->premultipliedValid, 1);
    uint32_t v, pm;
    std::memcpy(&v, a.m.pixels + 4, 4);
    std::memcpy(&pm, a.m.premultiplied + 4, 4);
    if (index == 1) {
      EXPECT_EQ(v, 0x80C86432u);
      // Each channel is multiplied by alpha and shifted right by 8, giving 100, 50 and 25; alpha
      // itself stays 128.
      EXPECT_EQ(pm, 0x80000000u | (200 * 128 >> 8) << 16 | (100 * 128 >> 8) << 8 | (50 * 128 >> 8));
    } else {
      EXPECT_EQ(v >> 16 & 0xFF, 128u);
      // Here the channels are cut to 5, 6 and 5 bits before the multiplication: 200 becomes 25,
      // then 25 * 128 >> 8 = 12. The upper half with alpha is carried over unchanged.
      const uint32_t r = (200 >> 3) * 128 >> 8, g = (100 >> 2) * 128 >> 8, b = (50 >> 3) * 128 >> 8;
      EXPECT_EQ(pm, (v & 0xFFFF0000u) | r << 11 | g << 5 | b);
    }
  }
  // Only a copy of the whole image makes the tables.
  Img part;
  ASSERT_EQ(InitializeMemImg(&part.m, 4, 2, -1, 0, 1, 0, 1, 1, nullptr), 0);
  ASSERT_EQ(BltBaseImageToMemImg(&argb, nullptr, &part.m, 0, 0, 2, 2, 0, 0, 0), 0);
  EXPECT_EQ(part.m.base->runTableValid, 0);
  EXPECT_EQ(part.m.base->premultipliedValid, 0);
  FreeBaseImage(&argb);
}

TEST(MemImg, PaletteAndSingleChannelCopies) {
  BASEIMAGE pal{};
  ColorFormat f;
  std::memset(&f, 0, sizeof f);
  MakePaletteFormat(&f);
  // Entries are four bytes with blue first, so offset 2 is red and offset 1 green.
  f.palette[5 * 4 + 2] = 255;  // entry 5: red
  f.palette[9 * 4 + 1] = 255;  // entry 9: green
  ASSERT_EQ(AllocBaseImage(3, 1, &f, &pal), 0);
  uint8_t* p = static_cast<uint8_t*>(pal.pixels);
  p[0] = 5; p[1] = 9; p[2] = 5;
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    Img img;
    ASSERT_EQ(InitializeMemImg(&img.m, 3, 1, -1, 9, index, 1, 0, 1, nullptr), 0);
    // For a palette image the call returns the highest index copied, here 9, and not just 0 for
    // success. paletteUsed is the count, one more.
    EXPECT_EQ(BltBaseImageToMemImg(&pal, nullptr, &img.m, 0, 0, 3, 1, 0, 0, 0), 9);
    EXPECT_EQ(img.m.base->paletteUsed, 10);
    EXPECT_EQ(img.m.pixels[1], 9);
    // Table entries have the size of the colour format: 2 bytes for index 0 and 4 for index 1.
    if (index == 0) {
      uint16_t v;
      std::memcpy(&v, img.m.base->paletteTable + 5 * 2, 2);
      EXPECT_EQ(v, 0xF800);
    } else {
      uint32_t v;
      std::memcpy(&v, img.m.base->paletteTable + 9 * 4, 4);
      EXPECT_EQ(v, 0x00FF00u);
    }
    EXPECT_EQ(0, std::memcmp(img.m.base->paletteTable, img.m.base->paletteCopy, 1024));
    // With a palette the key is compared with the pixel's index, not its colour.
    EXPECT_EQ(Runs(img.m, 0), (std::vector<uint8_t>{0x40, 0x00, 0x40, 0xC0}));  // index 9 is the key
  }
  FreeBaseImage(&pal);
  // Single channels take the source's red channel.
  BASEIMAGE rgb{};
  ASSERT_EQ(AllocXrgb32BaseImage(2, 1, &rgb), 0);
  PutBaseImagePixel(&rgb, 0, 0, 0x12, 0x34, 0x56, 0);
  PutBaseImagePixel(&rgb, 1, 0, 0xFE, 0, 0, 0);
  Img c8, c16;
  ASSERT_EQ(InitializeMemImg(&c8.m, 2, 1, -1, 0, 2, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(InitializeMemImg(&c16.m, 2, 1, -1, 0, 3, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(BltBaseImageToMemImg(&rgb, nullptr, &c8.m, 0, 0, 2, 1, 0, 0, 0), 0);
  EXPECT_EQ(BltBaseImageToMemImg(&rgb, nullptr, &c16.m, 0, 0, 2, 1, 0, 0, 0), 0);
  EXPECT_EQ(c8.m.pixels[0], 0x12);
  EXPECT_EQ(c8.m.pixels[1], 0xFE);
  uint16_t v16;
  std::memcpy(&v16, c16.m.pixels + 2, 2);
  // The 8-bit value is repeated in both bytes, so 0xFE widens to 0xFEFE and 0xFF would reach the
  // full 0xFFFF.
  EXPECT_EQ(v16, 0xFEFE);
  FreeBaseImage(&rgb);
}

TEST(MemImg, TransparentColourToAlphaAndBlits) {
  BASEIMAGE rgb{};
  ASSERT_EQ(AllocXrgb32BaseImage(2, 1, &rgb), 0);
  PutBaseImagePixel(&rgb, 0, 0, 255, 0, 255, 0);
  PutBaseImagePixel(&rgb, 1, 0, 1, 2, 3, 0);
  Img a;
  ASSERT_EQ(InitializeMemImg(&a.m, 2, 1, -1, 0xFF00FF, 1, 0, 1, 0, nullptr), 0);
  // The last argument turns the key colour into alpha: the magenta pixel gets alpha 0, the other
  // one 255.
  ASSERT_EQ(BltBaseImageToMemImg(&rgb, nullptr, &a.m, 0, 0, 2, 1, 0, 0, 1), 0);
  uint32_t v[2];
  std::memcpy(v, a.m.pixels, 8);
  EXPECT_EQ(v[0] >> 24, 0u);
  EXPECT_EQ(v[1], 0xFF010203u);
  // Blits clip to the destination.
  Img small;
  ASSERT_EQ(InitializeMemImg(&small.m, 1, 1, -1, 0, 1, 0, 0, 0, nullptr), 0);
  ClearMemImg(&small.m, nullptr, 0);
  // At x = -1 source column 0 falls outside, and column 1 lands on the only pixel.
  EXPECT_EQ(BltMemImg(&small.m, &a.m, nullptr, -1, 0), 0);
  uint32_t s;
  std::memcpy(&s, small.m.pixels, 4);
  EXPECT_EQ(s, 0xFF010203u);
  // A blit wholly outside the destination still succeeds, whereas the empty source rectangle below
  // is an error.
  EXPECT_EQ(BltMemImg(&small.m, &a.m, nullptr, 5, 5), 0);
  EXPECT_EQ(BltBaseImageToMemImg(&rgb, nullptr, &small.m, 0, 0, 2, 1, 0, 0, 0), 0);
  RECT empty{1, 0, 1, 1};
  EXPECT_EQ(BltMemImg(&small.m, &a.m, &empty, 0, 0), -1);
  FreeBaseImage(&rgb);
}

TEST(MemImg, ScreenImagesFollowTheScreenDepth) {
  SetScreenColorFormat(FormatOfD3DFormat(D3DFMT_R5G6B5));
  Img a;
  a.m.marker = 99;  // the record is cleared first
  ASSERT_EQ(MakeScreenMemImg(&a.m, 10, 4, -1), 0);
  EXPECT_EQ(a.m.base->formatIndex, 0);
  EXPECT_EQ(a.m.base->pitch, 32);
  // Null restores the default, which gives index 1 here, and keeps the 565 setting from reaching
  // later tests.
  SetScreenColorFormat(nullptr);
  Img b;
  ASSERT_EQ(MakeScreenMemImg(&b.m, 10, 4, -1), 0);
  EXPECT_EQ(b.m.base->formatIndex, 1);
  EXPECT_EQ(b.m.base->alphaFlag, 0);
  EXPECT_EQ(b.m.base->runTable, nullptr);
  Img c;
  // An explicit index overrides the one chosen from the screen format.
  ASSERT_EQ(MakeScreenMemImg(&c.m, 3, 3, 3), 0);
  EXPECT_EQ(c.m.base->formatIndex, 3);
  // Caller memory is used and not freed.
  std::vector<uint8_t> pixels(64 * 2);
  MEMIMG own{};
  ASSERT_EQ(InitializeMemImg(&own, 8, 2, 64, 0, 1, 0, 0, 0, pixels.data()), 0);
  EXPECT_EQ(own.pixels, pixels.data());
  EXPECT_EQ(own.base->callerMemory, 1);
  TerminateMemImg(&own);
}

TEST(MemImg, Tables) {
  InitializeMemImgTables();
  // A reference to the global tables, so later SetBlendGraphTable calls show through it.
  const MemImgTables& t = g_MemImgTables;
  EXPECT_EQ(t.product[255][255], 255);
  EXPECT_EQ(t.product[128][2], 1);
  // The second index is shifted by 255 to allow negative factors: 0 stands for -255, 254 for -1
  // and 510 for 255.
  EXPECT_EQ(t.signedProduct[255][0], -255);
  EXPECT_EQ(t.signedProduct[255][510], 255);
  EXPECT_EQ(t.signedProduct[100][254], 0);  // (-1 * 100) / 255 rounds towards zero
  for (int r = 0; r < 64; r += 9)
    for (int j = 0; j < 64; j += 7) {
      // The first index is the weight: 63 gives the second index alone, 0 the third.
      EXPECT_EQ(t.blend6[63][r][j], r);
      EXPECT_EQ(t.blend6[0][r][j], j);
    }
  ASSERT_EQ(SetBlendGraphTable(0, 255), 0);
  EXPECT_EQ(t.blendGraph[0], 255);  // 0 - 0 + 256, limited
  ASSERT_EQ(SetBlendGraphTable(128, 63), 0);
  // t = 128 * (1024 + 256) / 256 = 640; entry i = 4 i - 640 + 256.
  EXPECT_EQ(t.blendGraph[0], 0);
  // The constant part is 256 - 640 = -384. Entry 0 is limited to 0, entry 100 is 400 - 384 = 16,
  // and entry 200 would be 416 and is limited to 255.
  EXPECT_EQ(t.blendGraph[100], 16);
  EXPECT_EQ(t.blendGraph[200], 255);
  // A range of -1 would divide by zero: refused, the table stays.
  EXPECT_EQ(SetBlendGraphTable(10, -1), -1);
  EXPECT_EQ(t.blendGraph[100], 16);
}

}  // namespace
