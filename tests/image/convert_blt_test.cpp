// ConvertBlt: every case of the converting copy, checked against a plain per-pixel model of
// the conversion rules and against hand-worked values.
#include <gtest/gtest.h>

#include <cstring>

#include <random>
#include <vector>

#include "image/base_image.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

// A pixel buffer together with its own copy of the format. The blocks handed to ConvertBlt point
// into this object.
struct Image {
  ColorFormat format;
  int width, height, pitch;
  std::vector<uint8_t> pixels;
  Image(const ColorFormat& f, int w, int h, uint8_t fill = 0) : format(f), width(w), height(h) {
    // Rows are padded to a multiple of four bytes: seven 3-byte pixels take 21 bytes and get a
    // pitch of 24.
    pitch = (w * f.pixelBytes + 3) & ~3;
    pixels.assign(static_cast<size_t>(pitch) * h, fill);
  }
  // The block borrows the pixels and the format, so the Image must outlive it.
  PixelBlock Block() { return PixelBlock{pixels.data(), pitch, &format, width, height}; }
  // Assembles the pixel byte by byte, lowest byte first, which also handles 3-byte pixels without
  // reading the neighbour. The result has 32 bits, so this is for pixels of at most four bytes.
  uint32_t Get(int x, int y) const {
    uint32_t v = 0;
    for (int i = 0; i < format.pixelBytes; ++i) v |= static_cast<uint32_t>(pixels[y * pitch + x * format.pixelBytes + i]) << (8 * i);
    return v;
  }
  void Set(int x, int y, uint32_t v) {
    for (int i = 0; i < format.pixelBytes; ++i) pixels[y * pitch + x * format.pixelBytes + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Dereferences the lookup directly, so the code must be one the table knows; an unknown code gives
// null.
const ColorFormat& D3D(uint32_t code) { return *FormatOfD3DFormat(code); }

// The seed makes the random colours repeatable, and different seeds give palettes that disagree
// about the same index.
ColorFormat Palette(uint32_t seed) {
  ColorFormat f;
  std::memset(&f, 0, sizeof f);
  MakePaletteFormat(&f);
  std::mt19937 rng(seed);
  for (int i = 0; i < 1024; ++i) f.palette[i] = static_cast<uint8_t>(rng());
  for (int i = 0; i < 256; ++i) f.palette[i * 4 + 3] = 0;
  return f;
}

// The conversion rules, pixel by pixel, without any shortcut.
uint32_t Widen(uint32_t v, int s, int d) {
  // A channel missing on either side contributes nothing. Returning early also keeps the divisor
  // below from becoming zero when s is 0.
  if (s == 0 || d == 0) return 0;
  if (s >= d) return v >> (s - d);
  // Shifts the value up and fills the new low bits in proportion to it, so full scale stays full
  // scale. From 5 bits to 8, 16 gives 128 + 16 * 7 / 31 = 131 and 31 gives 248 + 7 = 255.
  return (v << (d - s)) + static_cast<uint32_t>(static_cast<uint64_t>(v) * ((1u << (d - s)) - 1) / ((1u << s) - 1));
}

// Computes the expected pixel by splitting the source into channels, resizing each one and
// reassembling them in the destination layout. It doesn't cover palette destinations, which need a
// nearest-colour search.
uint32_t ModelPixel(const ColorFormat& sf, uint32_t raw, const ColorFormat& df) {
  uint32_t p = raw;
  // A one-byte pixel is an index, and the source masks apply to the 32-bit palette entry built
  // here with blue in the lowest byte.
  if (sf.pixelBytes == 1) {
    const uint8_t* e = sf.palette + raw * 4;
    p = e[0] | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(e[3]) << 24;
  }
  uint32_t r = (p & sf.redMask) >> sf.redShift, g = (p & sf.greenMask) >> sf.greenShift,
           b = (p & sf.blueMask) >> sf.blueShift;
  uint32_t a;
  int aw;
  if (sf.alphaWidth) {
    a = (p & sf.alphaMask) >> sf.alphaShift;
    aw = sf.alphaWidth;
  } else {
    // A source without alpha counts as opaque. The value is already all ones at the destination's
    // width, so Widen gets equal widths and passes it through: 1 for A1R5G5B5, 255 for A8R8G8B8.
    a = df.alphaWidth ? (1u << df.alphaWidth) - 1 : 0;
    aw = df.alphaWidth;
  }
  uint32_t v = ((Widen(r, sf.redWidth, df.redWidth) << df.redShift) & df.redMask) |
               ((Widen(g, sf.greenWidth, df.greenWidth) << df.greenShift) & df.greenMask) |
               ((Widen(b, sf.blueWidth, df.blueWidth) << df.blueShift) & df.blueMask) |
               (df.alphaWidth ? (Widen(a, aw, df.alphaWidth) << df.alphaShift) & df.alphaMask : 0);
  // Unused bits come out as ones, so X8R8G8B8 pixels get 0xFF on top. The size check matters
  // because one-byte formats carry a filler mask that belongs to their palette entries.
  if (df.pixelBytes == 2 || df.pixelBytes == 4) v |= df.fillerMask;
  return v;
}

TEST(ConvertBlt, PlainConversionsFollowTheChannelRules) {
  const uint32_t codes[] = {D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8,    D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                            D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,    D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2,
                            D3DFMT_X4R4G4B4, D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8};
  std::vector<ColorFormat> sources, dests;
  for (uint32_t c : codes) {
    sources.push_back(D3D(c));
    dests.push_back(D3D(c));
  }
  // The palette is added as a source only; conversions into a palette are checked in PaletteCases.
  sources.push_back(Palette(7));
  std::mt19937 rng(1);
  for (const ColorFormat& sf : sources) {
    for (const ColorFormat& df : dests) {
      SCOPED_TRACE(testing::Message() << "source " << sf.bitDepth << " bits red " << std::hex << sf.redMask
                                      << " alpha " << sf.alphaMask << ", dest " << std::dec << df.bitDepth
                                      << " bits red " << std::hex << df.redMask << " alpha " << df.alphaMask);
      // Seven pixels leave padding after rows of 2-byte and 3-byte pixels, so a copy that confuses
      // width with pitch shows up from the second row on.
      Image src(sf, 7, 3), dst(df, 7, 3);
      for (auto& b : src.pixels) b = static_cast<uint8_t>(rng());
      RECT rect{0, 0, 7, 3};
      ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, rect, ConvertBltOptions{}), 0);
      // Matching formats are copied raw, so random filler bits of the source survive instead of
      // becoming ones. Bit depth has to be part of the test because R8G8B8 and X8R8G8B8 have
      // identical masks.
      const bool same = sf.bitDepth == df.bitDepth && sf.redMask == df.redMask && sf.greenMask == df.greenMask &&
                        sf.blueMask == df.blueMask && sf.alphaMask == df.alphaMask;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
          uint32_t expected = same ? src.Get(x, y) : ModelPixel(sf, src.Get(x, y), df);
          ASSERT_EQ(dst.Get(x, y), expected) << "at " << std::dec << x << "," << y;
        }
    }
  }
}

TEST(ConvertBlt, WideningExamples) {
  // 5 bits to 8: 0 -> 0, 16 -> 131, 31 -> 255; 6 bits to 8: 63 -> 255; 1 bit to 8: 1 -> 255.
  Image src(D3D(D3DFMT_A1R5G5B5), 3, 1), dst(D3D(D3DFMT_A8R8G8B8), 3, 1);
  src.Set(0, 0, 0);
  // All three colours are 16 with alpha set, so each becomes 131, which is 0x83.
  src.Set(1, 0, 16 << 10 | 16 << 5 | 16 | 0x8000);
  // White with the alpha bit clear. Alpha the source really has is kept as 0 and not replaced by
  // opaque.
  src.Set(2, 0, 0x7FFF);
  RECT rect{0, 0, 3, 1};
  ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, rect, {}), 0);
  EXPECT_EQ(dst.Get(0, 0), 0x00000000u);
  EXPECT_EQ(dst.Get(1, 0), 0xFF838383u);
  EXPECT_EQ(dst.Get(2, 0), 0x00FFFFFFu);
  Image s565(D3D(D3DFMT_R5G6B5), 1, 1), x8(D3D(D3DFMT_X8R8G8B8), 1, 1);
  s565.Set(0, 0, 0x07E0);
  ASSERT_EQ(ConvertBlt(x8.Block(), s565.Block(), nullptr, 0, 0, RECT{0, 0, 1, 1}, {}), 0);
  // Green 63 widens to 255, and the top byte is the destination's filler, not anything from the
  // source.
  EXPECT_EQ(x8.Get(0, 0), 0xFF00FF00u);
}

TEST(ConvertBlt, EmptyRectangleAndUnknownFormatsFail) {
  Image a(D3D(D3DFMT_X8R8G8B8), 4, 4), b(D3D(D3DFMT_X8R8G8B8), 4, 4);
  // Equal left and right edges make the rectangle empty; the next call has its bottom above its
  // top. Both report -1.
  EXPECT_EQ(ConvertBlt(a.Block(), b.Block(), nullptr, 0, 0, RECT{2, 0, 2, 4}, {}), -1);
  EXPECT_EQ(ConvertBlt(a.Block(), b.Block(), nullptr, 0, 0, RECT{0, 3, 4, 1}, {}), -1);
  Image f(D3D(D3DFMT_A16B16G16R16F), 2, 2);
  // The 64-bit floating-point format has no channel masks to convert with, so the call is refused.
  EXPECT_EQ(ConvertBlt(a.Block(), f.Block(), nullptr, 0, 0, RECT{0, 0, 2, 2}, {}), -1);
}

// Cutting one side moves the start of the other by the same amount: at destX -2, a and b are lost
// and c lands in column 0. Mirroring reverses the whole rectangle before the cut, so a to d become
// d, c, b, a, and destX 4 shows "dc" while destX -2 shows "ba". A source rectangle starting at -2,
// -1 puts a in column 2 of the second row.
TEST(ConvertBlt, ClipsToBothBlocks) {
  struct Case {
    RECT rect;
    int destX, destY;
    bool mirror;
    const char* expected;  // 6 x 2 destination, '.' untouched, else the source column letter
  };
  // Source row y holds letters 'a' + x (row 1 upper case), one byte each (8-bit values).
  const Case cases[] = {
      {{0, 0, 4, 2}, 4, 0, false, "....ab....AB"},
      {{0, 0, 4, 2}, -2, 0, false, "cd....CD...."},
      {{0, 0, 4, 2}, 4, 0, true, "....dc....DC"},
      {{0, 0, 4, 2}, -2, 0, true, "ba....BA...."},
      {{2, 0, 9, 2}, 0, 0, false, "cdef..CDEF.."},  // the source is 6 wide
      {{-2, -1, 2, 1}, 0, 0, false, "........ab.."},
      {{0, 0, 3, 1}, 1, 1, false, ".......abc.."},
      {{0, 0, 6, 2}, 7, 0, false, "............"},
  };
  ColorFormat one;
  MakeMaskFormat(&one, 8, 0xFF, 0xFF, 0xFF, 0);  // a single 8-bit channel, copied as it is
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << " to " << c.destX << "," << c.destY
                                    << (c.mirror ? " mirrored" : ""));
    // The destination starts as dots, so a write outside the clipped area changes the string
    // compared below.
    Image src(one, 6, 2), dst(one, 6, 2, '.');
    for (int x = 0; x < 6; ++x) {
      src.Set(x, 0, 'a' + x);
      src.Set(x, 1, 'A' + x);
    }
    ConvertBltOptions o;
    o.mirror = c.mirror;
    // The return value isn't compared here; the cases pin down only which destination pixels are
    // written, including the last one, where nothing overlaps.
    ConvertBlt(dst.Block(), src.Block(), nullptr, c.destX, c.destY, c.rect, o);
    std::string got;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 6; ++x) got += static_cast<char>(dst.Get(x, y));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ConvertBlt, SkipKeyLeavesKeyPixelsAlone) {
  for (uint32_t code : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
    const ColorFormat& f = D3D(code);
    Image src(f, 3, 1), dst(f, 3, 1, 0x55);
    // This destination has alpha, so its format differs from both sources and the copy has to
    // convert.
    Image dst16(D3D(D3DFMT_A8R8G8B8), 3, 1, 0x55);
    // The key for skipping is a raw pixel in the source layout, filler included: 0xFFFF00FF for
    // X8R8G8B8 and 0xF81F for R5G6B5.
    uint32_t key = PackColor(&f, 255, 0, 255, 0);
    src.Set(0, 0, PackColor(&f, 1, 2, 3, 0));
    src.Set(1, 0, key);
    src.Set(2, 0, PackColor(&f, 255, 255, 255, 0));
    ConvertBltOptions o;
    o.skipKey = 1;
    o.key = key;
    ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 3, 1}, o), 0);  // same format
    EXPECT_EQ(dst.Get(0, 0), src.Get(0, 0));
    EXPECT_EQ(dst.Get(1, 0), code == D3DFMT_R5G6B5 ? 0x5555u : 0x55555555u);
    ASSERT_EQ(ConvertBlt(dst16.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 3, 1}, o), 0);  // converting
    EXPECT_EQ(dst16.Get(1, 0), 0x55555555u);
    EXPECT_NE(dst16.Get(2, 0), 0x55555555u);
    // A mirrored copy ignores the key.
    o.mirror = 1;
    // The key pixel is the middle one of three, so mirroring keeps it in column 1, where the two
    // earlier copies left the 0x55 background.
    ASSERT_EQ(ConvertBlt(dst16.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 3, 1}, o), 0);
    EXPECT_EQ(dst16.Get(1, 0) & 0xFFFFFF, code == D3DFMT_R5G6B5 ? 0xFF00FFu : 0xFF00FFu);
  }
}

TEST(ConvertBlt, KeyToAlpha) {
  // Unlike the key for skipping, this one is a plain 0xRRGGBB colour whatever the source layout,
  // and the same value serves every pair below.
  const uint32_t key = 0xFF00FF;
  struct Case {
    uint32_t source, dest;
  };
  // Same colour bits (the dedicated case) and converting pairs, including a palette source.
  const Case cases[] = {{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}, {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8},
                        {D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5}, {D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4},
                        {D3DFMT_R5G6B5, D3DFMT_A4R4G4B4},   {D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " to " << c.dest);
    const ColorFormat& sf = D3D(c.source);
    const ColorFormat& df = D3D(c.dest);
    Image src(sf, 2, 1), dst(df, 2, 1);
    src.Set(0, 0, PackColor(&sf, 255, 0, 255, 0));
    // The filler bits of the source must not matter.
    if (c.source == D3DFMT_X1R5G5B5) src.Set(0, 0, src.Get(0, 0) & 0x7FFF);
    // Shares full blue with the key but has no red, so it must not match and has to come out
    // opaque.
    src.Set(1, 0, PackColor(&sf, 0, 0, 255, 0));
    ConvertBltOptions o;
    o.keyToAlpha = 1;
    o.key = key;
    ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 2, 1}, o), 0);
    EXPECT_EQ(dst.Get(0, 0) & df.alphaMask, 0u);
    EXPECT_EQ(dst.Get(1, 0) & df.alphaMask, df.alphaMask);
    int r, g, b;
    // Matching clears only the alpha; the red and blue of the key colour remain in the
    // destination.
    UnpackColor(&df, dst.Get(0, 0), &r, &g, &b, nullptr);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(b, 255);
  }
  // A palette source: the key is matched with the nearest entry's colour.
  ColorFormat pal = Palette(3);
  // The entry's bytes run blue, green, red, making the colour (252, 3, 250). It isn't equal to the
  // key, so the match depends on the key being turned into the index of its nearest entry.
  pal.palette[9 * 4] = 250;  // entry 9 is nearly the key
  pal.palette[9 * 4 + 1] = 3;
  pal.palette[9 * 4 + 2] = 252;
  Image src(pal, 2, 1), dst(D3D(D3DFMT_A8R8G8B8), 2, 1);
  src.Set(0, 0, 9);
  src.Set(1, 0, 10);
  ConvertBltOptions o;
  o.keyToAlpha = 1;
  o.key = key;
  ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 2, 1}, o), 0);
  // Confirms that no random entry of this palette lies closer to the key, which the alpha checks
  // below rely on.
  ASSERT_EQ(NearestPaletteIndex(&pal, 255, 0, 255), 9);
  EXPECT_EQ(dst.Get(0, 0) >> 24, 0u);
  EXPECT_EQ(dst.Get(1, 0) >> 24, 0xFFu);
  // Dropped when the source has alpha of its own.
  Image argb(D3D(D3DFMT_A8R8G8B8), 1, 1), out(D3D(D3DFMT_A8R8G8B8), 1, 1);
  // The colour equals the key and keyToAlpha is still set, yet the pixel's own alpha 0x40 must
  // survive.
  argb.Set(0, 0, 0x40FF00FF);
  ASSERT_EQ(ConvertBlt(out.Block(), argb.Block(), nullptr, 0, 0, RECT{0, 0, 1, 1}, o), 0);
  EXPECT_EQ(out.Get(0, 0), 0x40FF00FFu);
}

TEST(ConvertBlt, AlphaImageAndRedToAlpha) {
  Image src(D3D(D3DFMT_X8R8G8B8), 2, 1), alpha(D3D(D3DFMT_X8R8G8B8), 2, 1), dst(D3D(D3DFMT_A8R8G8B8), 2, 1);
  src.Set(0, 0, 0xFF102030);
  src.Set(1, 0, 0xFF405060);
  alpha.Set(0, 0, 0xFF800000);  // its red channel is the alpha
  alpha.Set(1, 0, 0xFF00FFFF);
  PixelBlock a = alpha.Block();
  ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), &a, 0, 0, RECT{0, 0, 2, 1}, {}), 0);
  // Alpha 0x80 comes from the red of the second image; the 0xFF on top of the source pixel is
  // filler and has no influence. In the next pixel red is 0, so full green and blue still give
  // alpha 0.
  EXPECT_EQ(dst.Get(0, 0), 0x80102030u);
  EXPECT_EQ(dst.Get(1, 0), 0x00405060u);
  // A gray (palette) alpha image works the same.
  ColorFormat gray;
  MakeGrayFormat(&gray);
  Image ga(gray, 2, 1);
  // The index selects gray 0x33, and the red byte of that entry becomes the alpha.
  ga.Set(0, 0, 0x33);
  ga.Set(1, 0, 0xCC);
  PixelBlock gb = ga.Block();
  ASSERT_EQ(ConvertBlt(dst.Block(), src.Block(), &gb, 0, 0, RECT{0, 0, 2, 1}, {}), 0);
  EXPECT_EQ(dst.Get(0, 0) >> 24, 0x33u);
  EXPECT_EQ(dst.Get(1, 0) >> 24, 0xCCu);
  // Red to alpha with colour to black: the single-channel layouts of the software images.
  ColorFormat ch8, ch16;
  std::memset(&ch8, 0, sizeof ch8);
  ch8.bitDepth = 8; ch8.pixelBytes = 1;
  ch8.redWidth = ch8.greenWidth = ch8.blueWidth = ch8.alphaWidth = 8;
  ch8.redMask = ch8.greenMask = ch8.blueMask = ch8.alphaMask = 0xFF;
  // Copying ch8 keeps its zero shifts, so only the sizes, widths and masks need replacing.
  ch16 = ch8;
  ch16.bitDepth = 16; ch16.pixelBytes = 2;
  ch16.redWidth = ch16.greenWidth = ch16.blueWidth = ch16.alphaWidth = 16;
  ch16.redMask = ch16.greenMask = ch16.blueMask = ch16.alphaMask = 0xFFFF;
  Image d8(ch8, 2, 1), d16(ch16, 2, 1);
  ConvertBltOptions o;
  // In ch8 and ch16 all four channels occupy the same bits. The colour has to be written as zero
  // so that the alpha, taken from the source's red, can be read back alone.
  o.colorToBlack = 1;
  o.redToAlpha = 1;
  ASSERT_EQ(ConvertBlt(d8.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 2, 1}, o), 0);
  EXPECT_EQ(d8.Get(0, 0), 0x10u);
  EXPECT_EQ(d8.Get(1, 0), 0x40u);
  ASSERT_EQ(ConvertBlt(d16.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 2, 1}, o), 0);
  // Widening 0x10 from 8 to 16 bits gives 0x1000 plus a proportional 0x10, repeating the byte.
  EXPECT_EQ(d16.Get(0, 0), 0x1010u);
  EXPECT_EQ(d16.Get(1, 0), 0x4040u);
  // Colour to black alone keeps the alpha.
  Image argb(D3D(D3DFMT_A8R8G8B8), 1, 1), out(D3D(D3DFMT_A8R8G8B8), 1, 1);
  argb.Set(0, 0, 0x7F123456);
  ConvertBltOptions black;
  black.colorToBlack = 1;
  ASSERT_EQ(ConvertBlt(out.Block(), argb.Block(), nullptr, 0, 0, RECT{0, 0, 1, 1}, black), 0);
  EXPECT_EQ(out.Get(0, 0), 0x7F000000u);
}

TEST(ConvertBlt, Dithering) {
  // A flat 8-bit value with dropped bits f into 5 bits: the ordered pattern raises the pixels
  // whose matrix entry m has 8 m / 16 < f; carried error raises every (8 / f)-th pixel.
  Image src(D3D(D3DFMT_X8R8G8B8), 4, 4), ordered(D3D(D3DFMT_R5G6B5), 4, 4), carried(D3D(D3DFMT_R5G6B5), 4, 4);
  // Red 0x0B keeps 1 and drops 3, green 0x03 keeps 0 and drops 3, and blue 0xFF is already at its
  // top value.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, 0xFF000000 | (0x0B << 16) | (0x03 << 8) | 0xFF);
  ConvertBltOptions o;
  o.dither = DITHER_ORDERED;
  ASSERT_EQ(ConvertBlt(ordered.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 4}, o), 0);
  // Thresholds by position, four per row; i & 3 is the column and i >> 2 the row in the loop
  // below.
  const int matrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  int raised = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t v = ordered.Get(i & 3, i >> 2);
    int red = v >> 11, green = (v >> 5) & 63, blue = v & 31;
    // red 0x0B: 5 bits 1, dropped 3 bits f = 3; green 0x03: 6 bits 0, f = 3 of 2 dropped bits.
    EXPECT_EQ(red, 1 + ((8 * matrix[i]) / 16 < 3 ? 1 : 0)) << i;
    // With two dropped bits the threshold is 4 * m / 16, so entries 0 to 11 raise green.
    EXPECT_EQ(green, (4 * matrix[i]) / 16 < 3 ? 1 : 0) << i;
    EXPECT_EQ(blue, 31) << i;  // clamped
    raised += red - 1;
  }
  EXPECT_EQ(raised, 6);
  o.dither = DITHER_CARRIED_ERROR;
  ASSERT_EQ(ConvertBlt(carried.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 4}, o), 0);
  std::string reds;
  // Joins the rows in reading order, because the error carries on from one row into the next. The
  // first row ends with 4 left over, so the second starts at 7 and reads 1212 instead of repeating
  // 1121. After eight pixels the error is back to 0 and the pattern repeats.
  for (int i = 0; i < 16; ++i) reds += static_cast<char>('0' + (carried.Get(i & 3, i >> 2) >> 11));
  // acc: 3, 6, 9 > 7 -> raise (1), 4, 7, 10 -> raise (2), 5, 8 -> raise (0), ...
  EXPECT_EQ(reds, "1121121211211212");
}

TEST(ConvertBlt, PaletteCases) {
  // Two different palettes, so copying an index and searching for its colour are separate
  // operations with separate expectations.
  ColorFormat p1 = Palette(11), p2 = Palette(12);
  Image src(p1, 4, 1), dst(p2, 4, 1);
  const uint8_t idx[4] = {0, 200, 17, 99};
  for (int x = 0; x < 4; ++x) src.Set(x, 0, idx[x]);
  // Index copy: the largest index copied comes back.
  EXPECT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 1}, {}), 200);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, 0), idx[x]);
  // Remap: each entry becomes the nearest entry of the destination palette.
  ConvertBltOptions remap;
  remap.paletteRemap = 1;
  // With remapping the same pair of images returns 0 instead of an index.
  EXPECT_EQ(ConvertBlt(dst.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 1}, remap), 0);
  for (int x = 0; x < 4; ++x) {
    const uint8_t* e = p1.palette + idx[x] * 4;
    // Entries store blue first, so the bytes are passed in reverse to give red, green, blue.
    EXPECT_EQ(dst.Get(x, 0), static_cast<uint32_t>(NearestPaletteIndex(&p2, e[2], e[1], e[0])));
  }
  // Colour images into a palette: the nearest entry, 16-bit channels brought to 8 bits first.
  ColorFormat gray;
  MakeGrayFormat(&gray);
  Image c565(D3D(D3DFMT_R5G6B5), 2, 1), g(gray, 2, 1);
  c565.Set(0, 0, 0xFFFF);
  c565.Set(1, 0, (16 << 11) | (32 << 5) | 16);
  ASSERT_EQ(ConvertBlt(g.Block(), c565.Block(), nullptr, 0, 0, RECT{0, 0, 2, 1}, {}), 0);
  EXPECT_EQ(g.Get(0, 0), 255u);
  // Green 32 of 63 widens to 128 + 32 * 3 / 63 = 129. By squared differences gray 130 costs 1 + 1
  // + 1 = 3 and gray 131 costs 4; plain differences would have favoured 131.
  EXPECT_EQ(g.Get(1, 0), 130u);  // (131, 129, 131) is nearest to gray 130
  // Palette into colour formats: the entry's colours.
  Image argb(D3D(D3DFMT_A8R8G8B8), 4, 1);
  ASSERT_EQ(ConvertBlt(argb.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 1}, {}), 0);
  const uint8_t* e = p1.palette + 200 * 4;
  // The palette source has no alpha, so the result is opaque, with the entry's bytes reordered
  // into red, green, blue.
  EXPECT_EQ(argb.Get(1, 0), 0xFF000000u | e[2] << 16 | e[1] << 8 | e[0]);
}

TEST(ConvertBlt, MirrorsWithinTheRectangle) {
  Image src(D3D(D3DFMT_X8R8G8B8), 4, 1), same(D3D(D3DFMT_X8R8G8B8), 4, 1), conv(D3D(D3DFMT_R8G8B8), 4, 1);
  // Gives the columns the distinct blue values 1 to 4, so a reversed order can be read straight
  // from the pixels.
  for (int x = 0; x < 4; ++x) src.Set(x, 0, 0xFF000000 | (x + 1));
  ConvertBltOptions o;
  o.mirror = 1;
  // The equal formats exercise the raw copy and the 24-bit destination the converting one; both
  // have to mirror alike.
  ASSERT_EQ(ConvertBlt(same.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 1}, o), 0);
  ASSERT_EQ(ConvertBlt(conv.Block(), src.Block(), nullptr, 0, 0, RECT{0, 0, 4, 1}, o), 0);
  for (int x = 0; x < 4; ++x) {
    // Column x receives source column 3 - x, whose stored value is 4 - x.
    EXPECT_EQ(same.Get(x, 0), 0xFF000000u | (4 - x));
    EXPECT_EQ(conv.Get(x, 0), static_cast<uint32_t>(4 - x));
  }
}

}  // namespace
