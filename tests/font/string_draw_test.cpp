// String drawing: measuring, the texture path's region draws, and the software path's pixels
// against reference images.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/font/font_test_support.h"

namespace fonttest {
namespace {

// ---- measuring and results ----

TEST_F(FontTest, MeasuringAddsAdvancesAndSpacing) {
  Start();
  const int h = GetDefaultFontHandle();
  // The default font (17-pixel cell, synthetic bold): half-width 9, full-width 17.
  EXPECT_EQ(GetDrawStringWidthToHandle("AB", -1, h), 18);
  // The full-width character adds 17 and the half-width one 9.
  EXPECT_EQ(GetDrawStringWidthToHandle("あA", -1, h), 26);
  EXPECT_EQ(GetDrawStringWidthToHandle("A B", -1, h), 27);
  // The length is a limit in bytes, so one byte takes in just the first letter.
  EXPECT_EQ(GetDrawStringWidthToHandle("AB", 1, h), 9);
  EXPECT_EQ(GetDrawStringWidthToHandle("", -1, h), 0);
  EXPECT_EQ(GetDrawStringWidth("AB"), 18);
  SetFontSpacing(2, h);
  // The spacing is added after the last character too: 2 x (9 + 2) = 22.
  EXPECT_EQ(GetDrawStringWidthToHandle("AB", -1, h), 22);
  // An invalid handle gives -1, which a caller must tell apart from the 0 of an empty string.
  EXPECT_EQ(GetDrawStringWidthToHandle("AB", -1, -1), -1);
}

TEST_F(FontTest, ALeadByteCutByTheEndOrTheCountIsNotACharacter) {
  Start();
  const int h = GetDefaultFontHandle();
  const int a = GetDrawStringWidthToHandle("A", -1, h);
  const int hiragana = GetDrawStringWidthToHandle("あ", -1, h);
  // The lone lead byte 0x82 adds nothing to the width, not even a half-width advance.
  EXPECT_EQ(GetDrawStringWidthToHandle("A\x82", -1, h), a);
  // Three bytes hold the first character and half of the second, which is left out.
  EXPECT_EQ(GetDrawStringWidthToHandle("あい", 3, h), hiragana);
  // Starts at a value no real count can have, so a call that leaves it unset is noticed.
  int count = -1;
  std::vector<uint8_t> list(8 * 3);
  ASSERT_EQ(PrepareStringGlyphs(-1, "A\x82", h, list.data(), 8, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(FontTest, DrawStringToHandleReturnsZeroOrMinusOne) {
  Start();
  SoftScreen screen(64, 32);
  fake_.software = &screen.image;
  const int h = GetDefaultFontHandle();
  EXPECT_EQ(DrawStringToHandle(0, 0, "ABC", 0xFFFFFF, h), 0);  // not the advance
  EXPECT_EQ(DrawStringToHandle(0, 0, "", 0xFFFFFF, h), 0);
  // A null text is treated as an empty one and is not an error.
  EXPECT_EQ(DrawStringToHandle(0, 0, nullptr, 0xFFFFFF, h), 0);
  // One past the default handle belongs to no font here, so the call fails and logs a message.
  EXPECT_EQ(DrawStringToHandle(0, 0, "ABC", 0xFFFFFF, h + 1), -1);
  EXPECT_TRUE(LogHas("フォントハンドル値が異常です"));
  EXPECT_EQ(DrawString(0, 0, "ABC", 0xFFFFFF), 0);
}

TEST_F(FontTest, ArbitraryBytesAndLongTextsAreWalkedSafely) {
  Start();
  SoftScreen screen(320, 40);
  fake_.software = &screen.image;
  // The fixture's region is 640 by 480; this narrows it to the size of the image.
  fake_.region = RECT{0, 0, 320, 40};
  const int h = GetDefaultFontHandle();
  // A fixed seed makes the texts the same in every run, so a failure can be repeated.
  uint32_t seed = 7;
  for (int round = 0; round < 20; ++round) {
    // Up to 700 bytes: past the static character list; lead bytes anywhere, also last.
    std::string text;
    // The shift leaves ten bits, 0 to 1023; the remainder is 0 to 699, and adding one gives a
    // length of 1 to 700.
    const int length = 1 + static_cast<int>((seed = seed * 1664525u + 1013904223u) >> 22) % 700;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Setting the lowest bit keeps a zero byte out of the text, which c_str() would otherwise
      // present as its end.
      char c = static_cast<char>((seed >> 24) | 1);
      text.push_back(c);
    }
    const int width = GetDrawStringWidthToHandle(text.c_str(), -1, h);
    EXPECT_GE(width, 0);
    // The text starts 50 pixels left of the image here, and 50 above it in the vertical draw
    // below, so glyphs cross the border in both directions.
    EXPECT_EQ(DrawStringToHandle(-50, 5, text.c_str(), ScreenColor(255, 255, 255), h), 0);
    EXPECT_EQ(DrawStringToHandle(5, -50, text.c_str(), ScreenColor(255, 255, 255), h, 0, 1), 0);
  }
  // A long text of one repeated character measures as the sum of its advances.
  const std::string as(1000, 'A');
  EXPECT_EQ(GetDrawStringWidthToHandle(as.c_str(), -1, h), 1000 * GetDrawStringWidthToHandle("A", -1, h));
}

// ---- the texture path ----

class TextureDrawTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    fake_.hardware = 1;
  }
  // Keeps the two drawing kinds in their original order, so an index counts glyph images rather
  // than device calls.
  std::vector<DeviceEvent> Draws() const {
    std::vector<DeviceEvent> out;
    for (const DeviceEvent& e : fake_.events)
      if (e.kind == DeviceEvent::DrawRegion || e.kind == DeviceEvent::DrawQuad) out.push_back(e);
    return out;
  }
};

TEST_F(TextureDrawTest, GlyphsAreRegionsOfTheCacheAtTheirPenPositions) {
  Start();
  const int h = GetDefaultFontHandle();
  FontRecord* font = GetFont(h);
  ASSERT_EQ(font->textureCached, 1);
  fake_.events.clear();
  fake_.bright[0] = 128;  // the draw brightness scales the text colour
  ASSERT_EQ(DrawStringToHandle(10, 20, "A B", ScreenColor(255, 200, 100), h), 0);
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 2u);  // the space is not drawn
  // Follows the pen as the drawing code should: A stands at 0 and B after the advances of A and
  // the space, 9 + 9 = 18.
  int pen = 0;
  for (int i = 0; i < 2; ++i) {
    const GlyphEntry* e = font->codeMap[i == 0 ? 0x41 : 0x42].entry;
    ASSERT_NE(e, nullptr);
    int sx, sy;
    SlotPosition(font, e->slot, &sx, &sy);
    EXPECT_EQ(draws[i].graph, font->cacheGraph);
    EXPECT_EQ(draws[i].x, 10 + pen + e->originX);
    // Half of the extra height above the text is taken off, so the glyph's top is measured from
    // the raised line.
    EXPECT_EQ(draws[i].y, 20 - font->topExtra / 2 + e->topOffset);
    // Skips the one-pixel margin of the slot, so the region holds exactly the glyph's box.
    EXPECT_EQ(draws[i].srcX, sx + 1);
    EXPECT_EQ(draws[i].srcY, sy + 1);
    EXPECT_EQ(draws[i].width, e->width);
    EXPECT_EQ(draws[i].height, e->height);
    // The colour is scaled by the device's brightness in 255ths: red gives 128, while green, at
    // full brightness, stays 200.
    EXPECT_EQ(draws[i].r, 255 * 128 / 255);
    EXPECT_EQ(draws[i].g, 200);
    pen += e->advance + (i == 0 ? font->codeMap[' '].entry->advance : 0);
  }
  // Every setting as it was.
  EXPECT_EQ(fake_.bright[0], 128);
  EXPECT_EQ(fake_.blendImage, -1);
}

TEST_F(TextureDrawTest, EdgedTextDrawsTheEdgeFirstInTheEdgeColour) {
  Start();
  const int h = CreateFontToHandle(nullptr, 16, 4, 1, -1, 2);
  FontRecord* font = GetFont(h);
  // Any value other than the -1 of "none" would serve, so that a restore can be told from a reset.
  fake_.blendImage = 77;
  fake_.events.clear();
  ASSERT_EQ(DrawStringToHandle(0, 0, "W", ScreenColor(255, 255, 255), h, ScreenColor(255, 0, 0)), 0);
  auto draws = Draws();
  // One letter gives two draws: the edge from its own graph, then the glyph over it at the same x.
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].graph, font->edgeGraph);
  EXPECT_EQ(draws[0].r, 255);
  EXPECT_EQ(draws[0].g, 0);
  EXPECT_EQ(draws[1].graph, font->cacheGraph);
  EXPECT_EQ(draws[1].g, 255);
  EXPECT_EQ(draws[0].x, draws[1].x);
  EXPECT_EQ(fake_.blendImage, 77);  // switched off for the glyphs, then restored
}

TEST_F(TextureDrawTest, VerticalGlyphsAreTurnedClockwiseIntoTheirRectangle) {
  Start();
  const int h = GetDefaultFontHandle();
  FontRecord* font = GetFont(h);
  fake_.events.clear();
  // A copy, since the draw changes the fake's region while it runs.
  const RECT before = fake_.region;
  ASSERT_EQ(DrawStringToHandle(100, 50, "あ", 0xFFFFFF, h, 0, 1), 0);
  auto draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  const GlyphEntry* e = font->codeMap[0x82 | (0xA0 << 8)].entry;
  int sx, sy;
  SlotPosition(font, e->slot, &sx, &sy);
  // Turned clockwise, the distance from the cell's top counts from its right side. With topExtra
  // 0, cellHeight 17, topOffset 2 and height 12 this is 100 + 17 - 2 - 12 - 1 = 102.
  const int left = 100 - font->topExtra / 2 + font->cellHeight - e->topOffset - e->height - 1;
  // The side bearing of the upright glyph becomes the gap above the turned one.
  const int top = 50 + e->originX;
  // The draw region was narrowed to the glyph's rectangle for the quad, then restored.
  EXPECT_EQ(draws[0].rect.left, left);
  EXPECT_EQ(draws[0].rect.top, top);
  // The glyph's height is now its extent across, with one spare column on either side: for a left
  // of 102 and a height of 12 the region ends at 116 and the glyph fills 103 to 114.
  EXPECT_EQ(draws[0].rect.right, left + e->height + 2);
  EXPECT_EQ(draws[0].rect.bottom, top + e->width);
  EXPECT_EQ(fake_.region.left, before.left);
  EXPECT_EQ(fake_.region.right, before.right);
  // Map the slot's glyph corners through the quad (corners of the graph: TL, TR, BR, BL).
  const float* q = draws[0].quad;
  const float gw = static_cast<float>(font->cacheWidth), gh = static_cast<float>(font->cacheHeight);
  // The quad carries the whole cache graph and the region cuts out the one glyph. A point is
  // placed by its fraction of the graph's width along the top side and of its height along the
  // left side, which is enough because a turned rectangle stays a parallelogram.
  auto map = [&](float gx, float gy, float* X, float* Y) {
    *X = q[0] + (q[2] - q[0]) * gx / gw + (q[6] - q[0]) * gy / gh;
    *Y = q[1] + (q[3] - q[1]) * gx / gw + (q[7] - q[1]) * gy / gh;
  };
  float X, Y;
  map(static_cast<float>(sx + 1), static_cast<float>(sy + 1), &X, &Y);  // the glyph's top-left...
  EXPECT_FLOAT_EQ(X, left + 1 + e->height);  // ...is its top-right
  EXPECT_FLOAT_EQ(Y, top);
  // The opposite corner, bottom-right in the cache, must come out at the bottom-left. Two opposite
  // corners together fix both the turn and the scale.
  map(static_cast<float>(sx + 1 + e->width), static_cast<float>(sy + 1 + e->height), &X, &Y);
  EXPECT_FLOAT_EQ(X, left + 1);
  EXPECT_FLOAT_EQ(Y, top + e->width);
}

TEST_F(TextureDrawTest, TheFrontScreenRightOfTheRegionDrawsNothing) {
  Start();
  fake_.screen = -4;
  fake_.region = RECT{0, 0, 100, 100};
  fake_.events.clear();
  // The right side of the region is exclusive, so x = 100 is already outside, while x = 99 below
  // still has one column to draw in.
  EXPECT_EQ(DrawStringToHandle(100, 0, "ABC", 0xFFFFFF, GetDefaultFontHandle()), 0);
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(DrawStringToHandle(99, 0, "ABC", 0xFFFFFF, GetDefaultFontHandle()), 0);
  EXPECT_FALSE(Draws().empty());
  // An empty region also ends in success with no draws.
  fake_.region = RECT{0, 0, 0, 0};
  fake_.events.clear();
  EXPECT_EQ(DrawStringToHandle(0, 0, "ABC", 0xFFFFFF, GetDefaultFontHandle()), 0);
  EXPECT_TRUE(Draws().empty());
}

TEST_F(TextureDrawTest, ALostCacheTextureIsMadeAgainBeforeTheNextDraw) {
  Start();
  const int h = GetDefaultFontHandle();
  FontRecord* font = GetFont(h);
  // Fills the cache with both letters, so that A can be seen to vanish although the later draw
  // asks for B alone.
  DrawStringToHandle(0, 0, "AB", 0xFFFFFF, h);
  EXPECT_EQ(font->codeMap['A'].cached, 1);
  font->cacheNeedsGraph = 1;  // what the graph's lost flag does
  fake_.events.clear();
  DrawStringToHandle(0, 0, "B", 0xFFFFFF, h);
  ASSERT_FALSE(fake_.events.empty());
  // The new graph must come before any transfer or draw, which would otherwise go to the lost one.
  EXPECT_EQ(fake_.events[0].kind, DeviceEvent::MakeGraph);
  EXPECT_EQ(font->codeMap['A'].cached, 0);  // the cache was emptied with it
  // B was cached before too, so it must have been rendered again into the emptied cache.
  EXPECT_EQ(font->codeMap['B'].cached, 1);
}

// ---- the software path ----

// The image as text: one character per pixel from a palette of the colours in first-seen
// order ('.' the first), after a header line of the palette.
std::string ImageText(const SoftScreen& s) {
  const std::string alphabet = ".#o+*=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%&@$";
  std::map<uint32_t, char> palette;
  std::vector<uint32_t> order;
  std::string rows;
  for (int y = 0; y < s.image.height; ++y) {
    for (int x = 0; x < s.image.width; ++x) {
      // The top byte is masked off, so two pixels that differ there alone count as one colour.
      uint32_t v = s.Pixel(x, y) & 0xFFFFFF;
      auto it = palette.find(v);
      if (it == palette.end()) {
        // Colours beyond the end of the alphabet share '?' in the rows, though the header still
        // lists each with its value.
        char c = order.size() < alphabet.size() ? alphabet[order.size()] : '?';
        it = palette.emplace(v, c).first;
        order.push_back(v);
      }
      rows.push_back(it->second);
    }
    rows.push_back('\n');
  }
  std::ostringstream header;
  // The order of first appearance is kept apart from the map, which sorts by colour value.
  for (uint32_t v : order) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c=%06X ", palette[v], v);
    header << buf;
  }
  return header.str() + "\n" + rows;
}

// KYLIB_SOURCE_DIR must be defined by the build as a string literal naming the source root.
std::string ReferencePath(const std::string& name) {
  return std::string(KYLIB_SOURCE_DIR) + "/tests/font/reference/" + name + ".txt";
}

// Exact for the FreeType the references were made with (2.12.1); other versions hint a
// little differently, and up to 3% of the pixels may differ.
void ExpectMatchesReference(const std::string& name, const SoftScreen& s) {
  const std::string got = ImageText(s);
  // The variable merely has to exist, whatever its value. The image then replaces the reference
  // and nothing is compared, so such a run passes without testing the drawing.
  if (std::getenv("KYLIB_UPDATE_FONT_REFERENCES")) {
    // Binary mode here and in the read below keeps the line ends as single characters, on which
    // the size comparison depends.
    std::ofstream(ReferencePath(name), std::ios::binary) << got;
    return;
  }
  std::ifstream in(ReferencePath(name), std::ios::binary);
  // This leaves the helper, not the calling test, which has nothing left to do after it.
  ASSERT_TRUE(in) << "no reference " << ReferencePath(name);
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Int major, minor, patch;
  FT_Library_Version(library, &major, &minor, &patch);
  FT_Done_FreeType(library);
  const bool pinned = major == 2 && minor == 12 && patch == 1;
  // The palette line is cut off for the tolerant comparison, because its length varies with the
  // number of colours.
  const std::string gotRows = got.substr(got.find('\n') + 1), wantRows = want.substr(want.find('\n') + 1);
  // The loop below indexes both strings by one counter, so they must be equally long.
  ASSERT_EQ(gotRows.size(), wantRows.size());
  size_t differing = 0;
  for (size_t i = 0; i < gotRows.size(); ++i) differing += gotRows[i] != wantRows[i];
  if (pinned) {
    // The exact comparison includes the palette line, so a change of colour with unchanged shapes
    // is also caught.
    EXPECT_EQ(got, want) << "drawn:\n" << got;
  } else {
    // Line ends count in the size: 180 by 22 pixels make 181 x 22 = 3982 characters, and 3 percent
    // allows 119 to differ.
    EXPECT_LE(differing, gotRows.size() * 3 / 100) << "drawn:\n" << got;
  }
}

struct ReferenceCase {
  const char* name;
  // As the cases below use it, type 0 is plain, 1 edged, 2 anti-aliased and 3 both; edge is -1
  // where there is none, and a nonzero vertical writes downwards.
  int size, thickness, type, edge, vertical;
  const char* text;
  int width, height;
};

class SoftwareStringTest : public FontTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(SoftwareStringTest, MatchesItsReferenceImage) {
  Start();
  const ReferenceCase& c = GetParam();
  SoftScreen screen(c.width, c.height);
  fake_.software = &screen.image;
  fake_.region = RECT{0, 0, c.width, c.height};
  const int h = CreateFontToHandle(nullptr, c.size, c.thickness, c.type, -1, c.edge);
  ASSERT_GE(h, 0);
  // Makes sure the image comes from the software path; a texture font would send its draws to the
  // fake device and leave the image black.
  ASSERT_EQ(GetFont(h)->textureCached, 0);
  ASSERT_EQ(DrawStringToHandle(2, 2, c.text, ScreenColor(255, 255, 255), h, ScreenColor(255, 0, 0), c.vertical), 0);
  ExpectMatchesReference(c.name, screen);
}

// The name of a case serves both as its test name and as its reference file name, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Strings, SoftwareStringTest,
    ::testing::Values(ReferenceCase{"plain", 16, 6, 0, -1, 0, "KyLib あいう漢字 Ag", 180, 22},
                      ReferenceCase{"edged", 16, 4, 1, 2, 0, "Edge 縁取り", 130, 26},
                      ReferenceCase{"antialiased", 20, 4, 2, -1, 0, "Smooth 滑らか", 170, 26},
                      ReferenceCase{"antialiased_edged", 20, 4, 3, 1, 0, "AA 両方", 110, 26},
                      ReferenceCase{"vertical", 16, 6, 0, -1, 1, "縦書きA", 24, 80}),
    [](const auto& info) { return std::string(info.param.name); });

// The bounding box of the pixels that are not the background.
RECT LitBox(const SoftScreen& s) {
  // Starts inside out, so the first lit pixel sets all four sides. Right and bottom are exclusive:
  // one pixel at x = 5 gives 5 to 6. An image without lit pixels keeps right at -1, left of left.
  RECT r{s.image.width, s.image.height, -1, -1};
  for (int y = 0; y < s.image.height; ++y)
    for (int x = 0; x < s.image.width; ++x)
      if (s.Pixel(x, y) & 0xFFFFFF) {
        // The type is named because LONG and int differ and std::min could not deduce a common
        // one.
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  return r;
}

TEST_F(FontTest, AnEdgeInTheTextColourMakesTheTextThickerByTheEdgeOnEverySide) {
  Start();
  const int plain = CreateFontToHandle(nullptr, 24, 4, 0, -1, 1);
  const int edged = CreateFontToHandle(nullptr, 24, 4, 1, -1, 3);
  SoftScreen a(60, 50), b(60, 50);
  fake_.region = RECT{0, 0, 60, 50};
  const uint32_t white = ScreenColor(255, 255, 255);
  fake_.software = &a.image;
  // Text and edge share one colour, so the box measures shape alone and an edge pixel counts like
  // a glyph pixel.
  ASSERT_EQ(DrawStringToHandle(10, 10, "I", white, plain, white), 0);
  fake_.software = &b.image;
  ASSERT_EQ(DrawStringToHandle(10, 10, "I", white, edged, white), 0);
  const RECT p = LitBox(a), e = LitBox(b);
  // An edge of 3 on the left and 3 on the right makes the box 6 wider.
  EXPECT_EQ(e.right - e.left, p.right - p.left + 6);
  EXPECT_EQ(e.bottom - e.top, p.bottom - p.top + 6);
}

TEST_F(FontTest, TheFallBackMessageIgnoresTheEdgeColourWithThePlainDefaultFont) {
  Start();
  const char* message = "プログラマブルシェーダー２．０が使用できない環境のようです";
  SoftScreen a(480, 20), b(480, 20);
  fake_.region = RECT{0, 0, 480, 20};
  fake_.software = &a.image;
  // Edge colour 0 here and red below. The default font has no edge, so the two images must be
  // identical.
  ASSERT_EQ(DrawString(0, 0, message, ScreenColor(255, 255, 255), 0), 0);
  fake_.software = &b.image;
  ASSERT_EQ(DrawString(0, 0, message, ScreenColor(255, 255, 255), ScreenColor(255, 0, 0)), 0);
  EXPECT_EQ(ImageText(a), ImageText(b));
  const RECT lit = LitBox(a);
  EXPECT_GT(lit.right - lit.left, 400);  // 28 full-width characters of 17
  EXPECT_GE(lit.top, 0);
}

TEST_F(FontTest, SoftwareDrawingIsClippedToTheDrawRegion) {
  Start();
  SoftScreen screen(60, 30);
  fake_.software = &screen.image;
  fake_.region = RECT{10, 5, 30, 20};
  // The text starts outside the region at the top left, and eight letters of 9 pixels end at x =
  // 67, beyond its right side, so several sides have to cut.
  ASSERT_EQ(DrawStringToHandle(-5, -3, "ABCDEFGH", ScreenColor(255, 255, 255), GetDefaultFontHandle()), 0);
  const RECT lit = LitBox(screen);
  EXPECT_GE(lit.left, 10);
  EXPECT_GE(lit.top, 5);
  EXPECT_LE(lit.right, 30);
  EXPECT_LE(lit.bottom, 20);
  // The limits above would hold for a partly unset box too; this shows that something was drawn.
  EXPECT_LT(lit.left, lit.right);
}

TEST_F(FontTest, SixteenBitScreensGetTheirOwnPacking) {
  // The format is set before Start, so that both the font and ScreenColor pack their colours for
  // 16 bits.
  SetScreenColorFormat(MemImgFormat(0, 0, 0));
  Start();
  SoftScreen screen(40, 24, 0);
  fake_.software = &screen.image;
  fake_.region = RECT{0, 0, 40, 24};
  ASSERT_EQ(DrawStringToHandle(0, 0, "H", ScreenColor(255, 0, 0), GetDefaultFontHandle()), 0);
  bool red = false;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) red |= screen.Pixel(x, y) == 0xF800;
  // In R5G6B5 full red is the top five bits, 0xF800. One such pixel shows that the packed colour
  // was written unchanged.
  EXPECT_TRUE(red);
  // This setting lies outside the fixture's own reset, so the test puts it back for those that
  // follow.
  SetScreenColorFormat(nullptr);
}

}  // namespace
}  // namespace fonttest
