// GDI fonts: face choice, text metrics of the IPA gothic face and glyph metrics.
#include <cstring>
#include <vector>

#include "tests/platform_gdi/gdi_test_util.h"

namespace {

// The name becomes the suffix of the gtest case through the generator lambda, so it must be unique
// in the suite and hold only letters, digits or underscores. The face is what CreateFontA is asked
// for, the family what GetTextFaceA must report back.
struct FaceCase {
  const char* name;
  const char* face;
  const char* family;
};

class FaceMapTest : public ::testing::TestWithParam<FaceCase> {};

// The ok() check has to come first and end the test, since Face() asks the context for a name and
// has nothing to ask when creation or selection failed.
TEST_P(FaceMapTest, UsualJapaneseNamesMapToTheIpaFaces) {
  SelectedFont f(16, FW_NORMAL, GetParam().face);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.Face(), GetParam().family);
}

// The spellings differ in full-width against ASCII letters, in the width of the space and, with
// "ms pmincho", in letter case. The empty name gives no hint of a face, so that case rests on the
// FIXED_PITCH and the SHIFTJIS_CHARSET that SelectedFont passes.
INSTANTIATE_TEST_SUITE_P(
    Names, FaceMapTest,
    ::testing::Values(FaceCase{"FullWidthGothic", "ＭＳ ゴシック", "IPAGothic"},
                      FaceCase{"AsciiGothic", "MS Gothic", "IPAGothic"},
                      FaceCase{"FullWidthSpaceGothic", "ＭＳ　ゴシック", "IPAGothic"},
                      FaceCase{"ProportionalGothic", "ＭＳ Ｐゴシック", "IPAPGothic"},
                      FaceCase{"AsciiProportionalGothic", "MS PGothic", "IPAPGothic"},
                      FaceCase{"FullWidthMincho", "ＭＳ 明朝", "IPAMincho"},
                      FaceCase{"AsciiProportionalMincho", "ms pmincho", "IPAPMincho"},
                      FaceCase{"IpaNameThroughFontconfig", "IPAPMincho", "IPAPMincho"},
                      FaceCase{"UnknownNameGetsAJapaneseFace", "No Such Face", "IPAGothic"},
                      FaceCase{"EmptyNameFixedPitch", "", "IPAGothic"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaceChoiceTest, TheCharacterSetGivesFontconfigItsLanguage) {
  // An unknown name: a Japanese face for the Japanese character sets, a Latin one for ANSI
  // when the system has one besides the IPA faces.
  SelectedFont japanese(16, FW_NORMAL, "No Such Face", SHIFTJIS_CHARSET);
  // DEFAULT_CHARSET names no language, and is expected to end at the same face as the Japanese
  // set.
  SelectedFont byDefault(16, FW_NORMAL, "No Such Face", DEFAULT_CHARSET);
  SelectedFont latin(16, FW_NORMAL, "No Such Face", ANSI_CHARSET);
  ASSERT_TRUE(japanese.ok() && byDefault.ok() && latin.ok());
  EXPECT_EQ(japanese.Face(), "IPAGothic");
  EXPECT_EQ(byDefault.Face(), "IPAGothic");
  // Checked before the skip below, so the reported character set must follow the request even when
  // an IPA face is the only one to be had.
  EXPECT_EQ(latin.Metrics().tmCharSet, ANSI_CHARSET);
  // rfind with position 0 can match only at the start, which makes this a prefix test: any IPA
  // family counts as having no Latin face.
  if (latin.Face().rfind("IPA", 0) == 0) GTEST_SKIP() << "no Latin face besides the IPA faces";
  EXPECT_NE(latin.Face(), "IPAGothic");
}

// The IPA gothic face's cell is taller than its em (win ascent 1802 + descent 401 over 2048
// units), so a cell height of 16 has an em of 15 and one pixel of internal leading.
struct MetricsCase {
  const char* name;
  // A positive height asks for the whole cell, a negative one for the em alone. For 16 the em is
  // 16 * 2048 / 2203 = 14.9, so 15; for -16 the cell is 16 * 2203 / 2048 = 17.2, so 17.
  int height, weight;
  // The values of a row hang together: ascent plus descent is the cell (13 + 3 = 16) and internal
  // leading is the cell minus the em (16 - 15 = 1). Change them together when adding a size.
  long cell, ascent, descent, internal, external, average, maximum;
  // Advances in pixels. In the rows of normal weight the full-width advance equals the em and the
  // maximum width.
  int halfAdvance, fullAdvance;  // 'A' and U+3042
};

class IpaGothicMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(IpaGothicMetricsTest, PinnedMetrics) {
  const MetricsCase& c = GetParam();
  SelectedFont f(c.height, c.weight, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  TEXTMETRICA m = f.Metrics();
  EXPECT_EQ(m.tmHeight, c.cell);
  EXPECT_EQ(m.tmAscent, c.ascent);
  EXPECT_EQ(m.tmDescent, c.descent);
  EXPECT_EQ(m.tmInternalLeading, c.internal);
  EXPECT_EQ(m.tmExternalLeading, c.external);
  EXPECT_EQ(m.tmAveCharWidth, c.average);
  EXPECT_EQ(m.tmMaxCharWidth, c.maximum);
  EXPECT_EQ(m.tmCharSet, SHIFTJIS_CHARSET);
  MAT2 id = IdentityMatrix();
  GLYPHMETRICS gm;
  // GGO_METRICS fills gm without producing a bitmap, so no buffer is passed. gm starts
  // uninitialised, which is why a failure must end the test before its fields are read.
  ASSERT_NE(GetGlyphOutlineA(f.dc, 'A', GGO_METRICS, &gm, 0, nullptr, &id), GDI_ERROR);
  EXPECT_EQ(gm.gmCellIncX, c.halfAdvance);
  // A double-byte character is passed with its lead byte in the high half: 0x82 0xA0 is the CP932
  // code of U+3042.
  ASSERT_NE(GetGlyphOutlineA(f.dc, 0x82A0, GGO_METRICS, &gm, 0, nullptr, &id), GDI_ERROR);
  EXPECT_EQ(gm.gmCellIncX, c.fullAdvance);
  EXPECT_EQ(gm.gmCellIncY, 0);
}

// Bold17 differs from SecondPass17 by one pixel in the maximum width (17 against 16) and in both
// advances (9 and 17 against 8 and 16), while the average width stays 8.
INSTANTIATE_TEST_SUITE_P(
    Sizes, IpaGothicMetricsTest,
    ::testing::Values(MetricsCase{"Default16", 16, FW_NORMAL, 16, 13, 3, 1, 0, 8, 15, 8, 15},
                      // The library's second pass for a 16-pixel font asks for 17.
                      MetricsCase{"SecondPass17", 17, FW_NORMAL, 17, 14, 3, 1, 0, 8, 16, 8, 16},
                      // Synthetic bold: one more pixel of advance and of maximum width.
                      MetricsCase{"Bold17", 17, FW_SEMIBOLD, 17, 14, 3, 1, 0, 8, 17, 9, 17},
                      // A negative height is the em: 16 pixels of em in a 17-pixel cell.
                      MetricsCase{"Em16", -16, FW_NORMAL, 17, 14, 3, 1, 0, 8, 16, 8, 16},
                      MetricsCase{"Cell32", 32, FW_NORMAL, 32, 26, 6, 2, 0, 15, 30, 15, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlyphMetricsTest, BlankGlyphsHaveSizeZeroAndAOneByOneBox) {
  SelectedFont f(16, FW_NORMAL, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  MAT2 id = IdentityMatrix();
  // The half-width space and the full-width space of CP932, one single-byte and one double-byte
  // code.
  for (UINT code : {0x20u, 0x8140u}) {
    for (UINT format : {GGO_BITMAP, GGO_GRAY4_BITMAP}) {
      GLYPHMETRICS gm{};
      // With no buffer the call returns the size needed, so 0 means that there is nothing to draw.
      // It must stay distinct from GDI_ERROR, which a caller would take for a failure.
      EXPECT_EQ(GetGlyphOutlineA(f.dc, code, format, &gm, 0, nullptr, &id), 0u) << code;
      EXPECT_EQ(gm.gmBlackBoxX, 1u);
      EXPECT_EQ(gm.gmBlackBoxY, 1u);
      // A blank still moves the pen, so text after a space does not land on top of it.
      EXPECT_GT(gm.gmCellIncX, 0);
    }
  }
}

TEST(GlyphMetricsTest, CodesThatDoNotConvertGetTheMissingGlyph) {
  SelectedFont f(16, FW_NORMAL, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  MAT2 id = IdentityMatrix();
  // Returns just the bytes that the call reports as written. An error gives an empty vector, which
  // cannot equal the non-empty reference below.
  auto bitmap = [&](UINT code, UINT format, GLYPHMETRICS* gm) {
    std::vector<BYTE> bytes(1024);
    DWORD size = GetGlyphOutlineA(f.dc, code, format, gm, static_cast<DWORD>(bytes.size()), bytes.data(), &id);
    EXPECT_NE(size, GDI_ERROR) << code;
    bytes.resize(size == GDI_ERROR ? 0 : size);
    return bytes;
  };
  GLYPHMETRICS missing{}, other{};
  // With GGO_GLYPH_INDEX the code is a glyph number and skips character conversion; glyph 0 is the
  // font's missing glyph.
  std::vector<BYTE> notdef = bitmap(0, GGO_BITMAP | GGO_GLYPH_INDEX, &missing);
  // Without this check, calls that all failed would compare equal as empty vectors.
  ASSERT_FALSE(notdef.empty());
  // A lone lead byte, a lead byte with a bad trail byte, a code wider than two bytes.
  for (UINT code : {0x82u, 0x8200u, 0xFFFFu, 0x1234567u}) {
    EXPECT_EQ(bitmap(code, GGO_BITMAP, &other), notdef) << std::hex << code;
    // Rows are padded to four bytes, so equal bitmap sizes do not prove equal widths: 9 and 10
    // pixels both take one 4-byte row.
    EXPECT_EQ(other.gmBlackBoxX, missing.gmBlackBoxX);
  }
}

TEST(GlyphMetricsTest, RefusesBadArguments) {
  SelectedFont f(16, FW_NORMAL, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  MAT2 id = IdentityMatrix();
  GLYPHMETRICS gm;
  BYTE small[4];
  // The matrix is required even when only the size is asked for.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', GGO_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', 3, &gm, 0, nullptr, &id), GDI_ERROR);
  // A 1-bit row takes at least four bytes, so this buffer holds a single row of the 'A' and the
  // call must refuse instead of writing a part.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 'A', GGO_BITMAP, &gm, sizeof small, small, &id), GDI_ERROR);
  // The address of a local variable stands in for a handle that was never given out as a context.
  EXPECT_EQ(GetGlyphOutlineA(reinterpret_cast<HDC>(&gm), 'A', GGO_BITMAP, &gm, 0, nullptr, &id), GDI_ERROR);
  // A glyph number beyond the font is an error, unlike a character code that does not convert,
  // which falls back to the missing glyph.
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 0x7FFFFFF, GGO_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr, &id), GDI_ERROR);
}

TEST(GlyphMetricsTest, SyntheticBoldAndItalicWidenTheGlyph) {
  SelectedFont normal(24, FW_NORMAL, "ＭＳ ゴシック");
  SelectedFont bold(24, FW_BOLD, "ＭＳ ゴシック");
  SelectedFont italic(24, FW_NORMAL, "ＭＳ ゴシック", SHIFTJIS_CHARSET, 1);
  ASSERT_TRUE(normal.ok() && bold.ok() && italic.ok());
  MAT2 id = IdentityMatrix();
  GLYPHMETRICS n, b, i;
  // These calls pass no buffer; they are made for the metrics that come back beside the size.
  GetGlyphOutlineA(normal.dc, 'H', GGO_BITMAP, &n, 0, nullptr, &id);
  GetGlyphOutlineA(bold.dc, 'H', GGO_BITMAP, &b, 0, nullptr, &id);
  GetGlyphOutlineA(italic.dc, 'H', GGO_BITMAP, &i, 0, nullptr, &id);
  // Emboldening widens both the ink and the advance, by one pixel for the latter. Slanting widens
  // only the ink, so italic text keeps the spacing of upright text.
  EXPECT_EQ(b.gmCellIncX, n.gmCellIncX + 1);
  EXPECT_GT(b.gmBlackBoxX, n.gmBlackBoxX);
  EXPECT_EQ(i.gmCellIncX, n.gmCellIncX);
  EXPECT_GT(i.gmBlackBoxX, n.gmBlackBoxX);
  EXPECT_EQ(bold.Metrics().tmWeight, FW_BOLD);
  EXPECT_EQ(italic.Metrics().tmItalic, 1);
}

TEST(GlyphMetricsTest, MatrixTurnsTheAdvance) {
  SelectedFont f(16, FW_NORMAL, "ＭＳ ゴシック");
  ASSERT_TRUE(f.ok());
  // A quarter turn: x' = -y, y' = x (eM11 0, eM12 1, eM21 -1, eM22 0).
  MAT2 turn{{0, 0}, {0, 1}, {0, -1}, {0, 0}};
  MAT2 id = IdentityMatrix();
  GLYPHMETRICS upright, turned;
  GetGlyphOutlineA(f.dc, 0x82A0, GGO_BITMAP, &upright, 0, nullptr, &id);
  GetGlyphOutlineA(f.dc, 0x82A0, GGO_BITMAP, &turned, 0, nullptr, &turn);
  // An upright advance of (15, 0) becomes x' = -0 = 0 and y' = 15: the pen now moves along y by
  // the same distance.
  EXPECT_EQ(turned.gmCellIncX, 0);
  EXPECT_EQ(turned.gmCellIncY, upright.gmCellIncX);
}

}  // namespace
