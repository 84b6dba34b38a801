// GetGlyphOutlineA's bitmaps against FreeType's own rendering of the same face and size.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_gdi/gdi_test_util.h"

namespace {

// The file of the face that "ＭＳ ゴシック" is expected to map to, so both sides draw the same outlines.
const char* kGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// FreeType's rendering cropped to its inked pixels, as levels of 0..maxLevel (1: 1 bit).
struct Reference {
  // left and top place the cropped box relative to the glyph origin, with top counted upwards from
  // the baseline.
  int width = 0, height = 0, left = 0, top = 0, advance = 0;
  // Row by row without padding, so pixel (x, y) is at y * width + x.
  std::vector<int> levels;
};

Reference Render(FT_Face face, FT_ULong unicode, bool mono, int maxLevel) {
  Reference r;
  FT_Load_Char(face, unicode, (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL) | FT_LOAD_NO_BITMAP);
  FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
  const FT_Bitmap& b = face->glyph->bitmap;
  auto value = [&](int x, int y) {
    const unsigned char* row = b.buffer + y * b.pitch;
    // Mono rows hold eight pixels a byte with the leftmost in the highest bit: x = 10 is bit 7 - 2
    // = 5 of byte 1. Set bits become 255, so both modes share the scaling below.
    int v = mono ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0) : row[x];
    // Rounds 0..255 to the wanted levels. With 16 levels a coverage of 7 gives 239 / 255 = 0 and 8
    // gives 255 / 255 = 1, so the faintest pixels count as blank and fall outside the crop.
    return (v * maxLevel + 127) / 255;
  };
  // The bounds start inverted, so the first inked pixel sets all four; x1 stays -1 when there is
  // none.
  int x0 = b.width, x1 = -1, y0 = b.rows, y1 = -1;
  for (int y = 0; y < static_cast<int>(b.rows); ++y)
    for (int x = 0; x < static_cast<int>(b.width); ++x)
      if (value(x, y)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // The advance is in 1/64 pixel, and adding 32 rounds it: 544 (8.5 pixels) becomes 576 >> 6 = 9.
  // It is set before the return below because a blank glyph has an advance too.
  r.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
  if (x1 < 0) return r;
  r.width = x1 - x0 + 1;
  r.height = y1 - y0 + 1;
  r.left = face->glyph->bitmap_left + x0;
  // Bitmap rows count down while bitmap_top counts up from the baseline, so cropped rows are
  // subtracted.
  r.top = face->glyph->bitmap_top - y0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) r.levels.push_back(value(x, y));
  return r;
}

struct BitmapCase {
  const char* name;
  UINT code;        // CP932
  FT_ULong unicode;
};

class GlyphBitmapTest : public ::testing::TestWithParam<BitmapCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    // Skipping leaves face_ null while TearDown still runs, hence the check there.
    if (FT_New_Face(library_, kGothicFile, 0, &face_) != 0) GTEST_SKIP() << "no " << kGothicFile;
    // A 17-pixel cell of the IPA gothic face has an em of 16 pixels.
    FT_Set_Pixel_Sizes(face_, 16, 16);
  }
  void TearDown() override {
    // The face belongs to the library and has to be released before it.
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST_P(GlyphBitmapTest, BothFormatsMatchFreeType) {
  SelectedFont f(17, FW_NORMAL, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  MAT2 id = IdentityMatrix();
  for (bool mono : {true, false}) {
    SCOPED_TRACE(mono ? "GGO_BITMAP" : "GGO_GRAY4_BITMAP");
    Reference ref = Render(face_, GetParam().unicode, mono, mono ? 1 : 16);
    const UINT format = mono ? GGO_BITMAP : GGO_GRAY4_BITMAP;
    GLYPHMETRICS gm{};
    DWORD size = GetGlyphOutlineA(f.dc, GetParam().code, format, &gm, 0, nullptr, &id);
    ASSERT_NE(size, GDI_ERROR);
    // Rows are padded to four bytes in both formats. A width of 9 gives (9 + 31) / 32 * 4 = 4
    // bytes at one bit a pixel and (9 + 3) / 4 * 4 = 12 at one byte a pixel.
    const int pitch = mono ? (ref.width + 31) / 32 * 4 : (ref.width + 3) / 4 * 4;
    // Has to end the test on a mismatch, because the pixel loop below indexes the buffer with this
    // pitch and height.
    ASSERT_EQ(size, static_cast<DWORD>(pitch * ref.height));
    EXPECT_EQ(static_cast<int>(gm.gmBlackBoxX), ref.width);
    EXPECT_EQ(static_cast<int>(gm.gmBlackBoxY), ref.height);
    EXPECT_EQ(gm.gmptGlyphOrigin.x, ref.left);
    EXPECT_EQ(gm.gmptGlyphOrigin.y, ref.top);
    EXPECT_EQ(gm.gmCellIncX, ref.advance);
    // The spare bytes after the bitmap hold a marker, so a write just past the reported size
    // shows.
    std::vector<BYTE> bytes(size + 8, 0xEE);
    ASSERT_EQ(GetGlyphOutlineA(f.dc, GetParam().code, format, &gm, size, bytes.data(), &id), size);
    EXPECT_EQ(bytes[size], 0xEE) << "written past the bitmap";
    int differences = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        const BYTE* row = bytes.data() + y * pitch;
        int got = mono ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
        // The counter moves only when the pixel differs; the first five differences are printed
        // and the rest just counted.
        if (got != ref.levels[y * ref.width + x] && differences++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " instead of " << ref.levels[y * ref.width + x];
      }
    EXPECT_EQ(differences, 0);
  }
}

// Each pair is one character in CP932 and in Unicode. 'g' has ink below the baseline, and 0xB1 is
// a single-byte code outside ASCII.
INSTANTIATE_TEST_SUITE_P(Characters, GlyphBitmapTest,
                         ::testing::Values(BitmapCase{"LatinA", 'A', 'A'}, BitmapCase{"Descender", 'g', 'g'},
                                           BitmapCase{"Hiragana", 0x82A0, 0x3042},
                                           BitmapCase{"Kanji", 0x8ABF, 0x6F22},
                                           BitmapCase{"HalfWidthKatakana", 0xB1, 0xFF71}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GlyphLevelsTest, GrayLevelsSpanZeroToSixteen) {
  SelectedFont f(32, FW_NORMAL, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  MAT2 id = IdentityMatrix();
  GLYPHMETRICS gm;
  std::vector<BYTE> bytes(4096);
  // Gray levels come from the format asked for here, although SelectedFont creates the font with
  // NONANTIALIASED_QUALITY.
  DWORD size = GetGlyphOutlineA(f.dc, 0x8ABF, GGO_GRAY4_BITMAP, &gm, static_cast<DWORD>(bytes.size()), bytes.data(), &id);
  ASSERT_NE(size, GDI_ERROR);
  int high = 0;
  bool between = false;
  for (DWORD i = 0; i < size; ++i) {
    high = std::max<int>(high, bytes[i]);
    between |= bytes[i] > 0 && bytes[i] < 16;
  }
  EXPECT_EQ(high, 16);
  // A level strictly between the ends is needed as well, since a plain black and white image
  // scaled to 0 and 16 would pass the check above.
  EXPECT_TRUE(between);
}

}  // namespace
