// The glyph cache: what a rendered character leaves in the slot, eviction, and what the
// texture path asks of the device while it fills slots.
#include <cstring>
#include <string>
#include <vector>

#include "tests/font/font_test_support.h"

namespace fonttest {
namespace {

// Builds the list RenderGlyphsToCache reads: three bytes a character, lead, trail and 0. "A"
// becomes 41 00 00 and the bytes 82 A0 become 82 A0 00, so the count passed beside the list is its
// size divided by three.
std::vector<uint8_t> Characters(const std::string& text, int charSet = CHARSET_SHIFTJIS) {
  std::vector<uint8_t> list;
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = static_cast<uint8_t>(text[i]);
    uint8_t trail = 0;
    // A lead byte that is the last byte of the text has no trail to take, so it is stored as a
    // single byte with trail 0.
    if (IsLeadByteValue(lead, charSet) && i + 1 < text.size()) {
      trail = static_cast<uint8_t>(text[i + 1]);
      i += 2;
    } else {
      i += 1;
    }
    list.insert(list.end(), {lead, trail, 0});
  }
  return list;
}

// Distinct CP932 characters: hiragana from あ on (0x82A0..0x82F1).
std::string Hiragana(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    s.push_back(static_cast<char>(0x82));
    // The trail byte runs up to 0xF1 for the range named above, which allows a count of at most
    // 82.
    s.push_back(static_cast<char>(0xA0 + i));
  }
  return s;
}

// Index into codeMap: the lead byte is the low half and the trail byte the high half. The bytes 82
// A0 give 0xA082, and a single-byte character gives its own code.
int Key(const std::string& c) {
  return static_cast<uint8_t>(c[0]) | (c.size() > 1 ? static_cast<uint8_t>(c[1]) << 8 : 0);
}

TEST_F(FontTest, SpacesAreCachedWithTheirAdvanceOnly) {
  Start();
  const int h = GetDefaultFontHandle();
  for (const char* space : {" ", "　"}) {
    auto list = Characters(space);
    GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
    ASSERT_NE(e, nullptr);
    // A space has no box to draw, yet it must be cached with an advance, or measuring and pen
    // movement would lose it.
    EXPECT_EQ(e->width, 0);
    EXPECT_EQ(e->height, 0);
    EXPECT_GT(e->advance, 0);
    EXPECT_EQ(GetFont(h)->codeMap[Key(space)].cached, 1);
  }
  // Half-width advance of the 17-pixel bold default font: 8 + 1; full-width 16 + 1.
  EXPECT_EQ(GetFont(h)->codeMap[' '].entry->advance, 9);
  EXPECT_EQ(GetFont(h)->codeMap[Key("　")].entry->advance, 17);
}

TEST_F(FontTest, GlyphEntriesFollowTheGdiMetrics) {
  Start();
  // The edge of 3 lies on both sides of the glyph, so the advance, width and height expected below
  // are each 6 more than GDI reports.
  const int h = CreateFontToHandle(nullptr, 16, 4, 0, -1, 3);  // edged, edge 3
  FontRecord* font = GetFont(h);
  auto list = Characters("A");
  GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
  ASSERT_NE(e, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font->gdiFont);
  // The identity transform. A FIXED value holds its fraction first and then its whole part, so {0,
  // 1} is 1.0.
  MAT2 id{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm;
  // With no buffer the call fills in the metrics without delivering a bitmap, which gives expected
  // values independent of the cache.
  GetGlyphOutlineA(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, &id);
  DeleteDC(dc);
  EXPECT_EQ(e->originX, gm.gmptGlyphOrigin.x);
  // GDI measures the origin upwards from the baseline, while the entry counts down from the top of
  // the cell; subtracting from the ascent converts one to the other.
  EXPECT_EQ(e->topOffset, font->ascent - gm.gmptGlyphOrigin.y);
  EXPECT_EQ(e->advance, gm.gmCellIncX + 6);
  EXPECT_EQ(e->width, static_cast<int>(gm.gmBlackBoxX) + 6);
  EXPECT_EQ(e->height, static_cast<int>(gm.gmBlackBoxY) + 6);
}

TEST_F(FontTest, MoreCharactersThanSlotsEvictTheOldestFirst) {
  // Set before Start so that the default font is created with the 20 slots the numbers below rely
  // on.
  SetFontCacheSettings(0, 20);
  Start();
  const int h = GetDefaultFontHandle();
  FontRecord* font = GetFont(h);
  ASSERT_EQ(font->slotCount, 20);
  const std::string text = Hiragana(25);
  int count = 0;
  // Room for 26 characters of three bytes, one more than the text has, so the list length does not
  // cut the count.
  std::vector<uint8_t> list(26 * 3);
  ASSERT_EQ(PrepareStringGlyphs(-1, text.c_str(), h, list.data(), 26, &count), 0);
  EXPECT_EQ(count, 25);
  // The first batch holds as many as the cache: characters 0..19.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(font->codeMap[Key(text.substr(2 * i, 2))].cached, i < 20 ? 1 : 0) << i;
  // Slots 0 to 19 were filled in turn, so the cursor has wrapped round to the oldest one.
  EXPECT_EQ(font->nextSlot, 0);
  // Rendering the other five takes the oldest slots and clears their characters' cells.
  auto rest = Characters(text.substr(40));
  // The remaining text starts at byte 40 because each of the first 20 characters takes two bytes.
  ASSERT_NE(RenderGlyphsToCache(h, 5, rest.data()), nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(font->codeMap[Key(text.substr(2 * i, 2))].cached, 0) << i;
  for (int i = 20; i < 25; ++i) {
    GlyphCodeCell& cell = font->codeMap[Key(text.substr(2 * i, 2))];
    ASSERT_EQ(cell.cached, 1) << i;
    // Character 20 lands in slot 0 and character 24 in slot 4, the places of characters 0 to 4.
    EXPECT_EQ(cell.entry->slot, i - 20);
  }
  // A string longer than the cache still measures every character (rendering one by one).
  const int width = GetDrawStringWidthToHandle(text.c_str(), -1, h);
  // Character 24 starts at byte 48. As the last one measured it is still cached, so its entry can
  // be read, and the product holds because these characters share one advance.
  EXPECT_EQ(width, 25 * font->codeMap[Key(text.substr(48, 2))].entry->advance);
  // Eviction hands a slot on rather than adding one, so the number in use stays at the size of the
  // cache.
  int inUse = 0;
  for (int i = 0; i < 20; ++i) inUse += font->entries[i].inUse;
  EXPECT_EQ(inUse, 20);
}

TEST_F(FontTest, ClearFontCacheEmptiesTheMapAndRestartsAtSlotZero) {
  Start();
  const int h = GetDefaultFontHandle();
  auto list = Characters("AB");
  ASSERT_NE(RenderGlyphsToCache(h, 2, list.data()), nullptr);
  EXPECT_EQ(GetFont(h)->nextSlot, 2);
  // The record is fetched again afterwards and must show an empty map, a cursor at 0 and entries
  // that carry their own index.
  EXPECT_EQ(ClearFontCache(h, false), 0);
  FontRecord* font = GetFont(h);
  EXPECT_EQ(font->codeMap['A'].cached, 0);
  EXPECT_EQ(font->nextSlot, 0);
  EXPECT_EQ(font->entries[5].slot, 5);
  // The array has one entry beyond the last slot, and its slot number is -1, so it cannot be taken
  // for a real slot.
  EXPECT_EQ(font->entries[font->slotCount].slot, -1);
  // An invalid handle is refused with -1.
  EXPECT_EQ(ClearFontCache(-1, false), -1);
}

TEST_F(FontTest, AGlyphThatFailsStaysUncached) {
  Start();
  const int h = GetDefaultFontHandle();
  // GDI is made to fail for 'B' alone, so 'A' before it must still be rendered normally.
  TestGdiFailGlyphOutline('B');
  auto list = Characters("AB");
  GlyphEntry* last = RenderGlyphsToCache(h, 2, list.data());
  ASSERT_NE(last, nullptr);
  // The call returns the last entry it could render, not null, when a later character fails. A
  // caller that needs to know about 'B' has to look at its cached flag.
  EXPECT_EQ(last, GetFont(h)->codeMap['A'].entry);
  EXPECT_EQ(GetFont(h)->codeMap['B'].cached, 0);
  EXPECT_TRUE(LogHas("GetGlyphOutline 関数が失敗しました"));
}

// ---- the texture cache: the staging image ----

class TextureCacheTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    // Set after the base SetUp and before the test calls Start, so the fonts it creates use the
    // texture cache and own a staging image.
    fake_.hardware = 1;
  }
  // The staging pixel of a 16- or 32-bit staging image.
  static uint32_t Staging(const FontRecord* font, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(font->staging.pixels) + y * font->staging.pitch +
                       x * font->staging.format.pixelBytes;
    if (font->staging.format.pixelBytes == 2) return p[0] | (p[1] << 8);
    uint32_t v;
    // Copying the bytes avoids reading through a pointer that may not be aligned for a 32-bit
    // value.
    std::memcpy(&v, p, 4);
    return v;
  }
};

TEST_F(TextureCacheTest, PlainGlyphsAreOpaqueWhiteOnTransparentWhite) {
  Start();
  const int h = CreateFontToHandle(nullptr, 16, 4, 0);
  FontRecord* font = GetFont(h);
  ASSERT_EQ(font->staging.format.alphaMask, 0x8000u);  // A1R5G5B5 without a graph format
  auto list = Characters("I");
  GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
  ASSERT_NE(e, nullptr);
  int sx, sy;
  SlotPosition(font, e->slot, &sx, &sy);
  int opaque = 0;
  // A slot is a square of cellWidth by cellWidth, so the same bound serves for rows and columns.
  for (int y = 0; y < font->cellWidth; ++y)
    for (int x = 0; x < font->cellWidth; ++x) {
      const uint32_t v = Staging(font, sx + x, sy + y);
      // The two values differ in the alpha bit 0x8000 alone; the colour bits are white in both.
      EXPECT_TRUE(v == 0xFFFF || v == 0x7FFF) << x << "," << y << ": " << std::hex << v;
      // The glyph starts one pixel inside the slot, leaving a margin at the left and top. With a
      // width of 5, opaque pixels may lie at x 1 to 5.
      const bool inBox = x >= 1 && y >= 1 && x < 1 + e->width && y < 1 + e->height;
      if (v == 0xFFFF) {
        EXPECT_TRUE(inBox) << x << "," << y;
        ++opaque;
      }
    }
  // Without this the loop would also pass on a slot where nothing was drawn.
  EXPECT_GT(opaque, 0);
}

TEST_F(TextureCacheTest, AntiAliasedLevelsInA4R4G4B4) {
  Start();
  const int h = CreateFontToHandle(nullptr, 24, 4, 2);
  FontRecord* font = GetFont(h);
  auto list = Characters("O");
  GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
  ASSERT_NE(e, nullptr);
  int sx, sy;
  SlotPosition(font, e->slot, &sx, &sy);
  bool full = false, partial = false;
  for (int y = 0; y < font->cellWidth; ++y)
    for (int x = 0; x < font->cellWidth; ++x) {
      // The top four bits are the alpha: level 16 gives 65535, 0xFFFF, and level 9 gives 36863,
      // 0x8FFF. The low twelve bits are the white colour in both.
      const uint32_t v = Staging(font, sx + x, sy + y);
      // Level v becomes v x 4096 - 1; nothing is 0x0FFF.
      EXPECT_EQ(v & 0x0FFF, 0x0FFFu);
      full |= v == 0xFFFF;
      // At least one pixel must lie between empty and full, which shows that the smoothing levels
      // reach the staging image.
      partial |= v != 0xFFFF && v != 0x0FFF;
    }
  EXPECT_TRUE(full);
  EXPECT_TRUE(partial);
}

TEST_F(TextureCacheTest, EightBitAlphaAtBit24DoesNotOverflow) {
  // The format has to be in the fake before the font is created, since the staging image takes its
  // layout from it.
  MakeArgb32Format(&fake_.format);
  Start();
  const int h = CreateFontToHandle(nullptr, 24, 4, 3, -1, 2);  // edged and anti-aliased
  FontRecord* font = GetFont(h);
  ASSERT_EQ(font->staging.format.alphaShift, 24);
  auto list = Characters("O");
  GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
  ASSERT_NE(e, nullptr);
  int sx, sy;
  SlotPosition(font, e->slot, &sx, &sy);
  bool fullGlyph = false, fullEdge = false;
  for (int y = 0; y < font->cellWidth; ++y)
    for (int x = 0; x < font->cellWidth; ++x) {
      const uint32_t g = Staging(font, sx + x, sy + y);
      // The edge image lies in the same staging image, cacheWidth pixels to the right of the glyph
      // image, at the same place within its half.
      const uint32_t edge = Staging(font, font->cacheWidth + sx + x, sy + y);
      EXPECT_EQ(g & 0x00FFFFFF, 0x00FFFFFFu);  // always white
      EXPECT_EQ(edge & 0x00FFFFFF, 0x00FFFFFFu);
      // Level 16 gives alpha 0xFF, not 0 (16 << 28 wraps a 32-bit value).
      fullGlyph |= g == 0xFFFFFFFF;
      fullEdge |= edge == 0xFFFFFFFF;
      // The edge is drawn beneath the glyph, so wherever the glyph is fully opaque the edge must
      // be too.
      if ((g >> 24) == 0xFF) {
        EXPECT_EQ(edge >> 24, 0xFFu) << "the edge covers the glyph";
      }
    }
  EXPECT_TRUE(fullGlyph);
  EXPECT_TRUE(fullEdge);
}

TEST_F(TextureCacheTest, EdgedGlyphsTransferTheWholeSlotOfBothHalves) {
  Start();
  const int h = CreateFontToHandle(nullptr, 16, 4, 1, -1, 2);
  FontRecord* font = GetFont(h);
  // Drops what font creation asked of the device, leaving the requests of this one render.
  fake_.events.clear();
  auto list = Characters("A");
  GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
  ASSERT_NE(e, nullptr);
  int sx, sy;
  SlotPosition(font, e->slot, &sx, &sy);
  std::vector<DeviceEvent> transfers;
  for (const DeviceEvent& ev : fake_.events)
    if (ev.kind == DeviceEvent::Transfer) transfers.push_back(ev);
  // One transfer for the glyph half and one for the edge half, in that order.
  ASSERT_EQ(transfers.size(), 2u);
  // The rectangle starts at the slot's corner, not one pixel inside it, and spans the full cell.
  // Pixels left by an earlier, larger glyph in the slot are thereby overwritten as well.
  EXPECT_EQ(transfers[0].rect.left, sx);
  EXPECT_EQ(transfers[0].rect.right - transfers[0].rect.left, font->cellWidth);
  EXPECT_EQ(transfers[0].rect.bottom - transfers[0].rect.top, font->cellWidth);
  EXPECT_EQ(transfers[1].x, sx + font->cacheWidth);
  EXPECT_EQ(transfers[1].rect.left, sx + font->cacheWidth);
}

TEST_F(TextureCacheTest, AGlyphLargerThanItsSlotIsClippedToTheSlot) {
  Start();
  const int h = CreateFontToHandle(nullptr, 32, 4, 1, -1, 2);
  FontRecord* font = GetFont(h);
  // Pretend the cells are much smaller than the glyphs: the last slot of the first column
  // then borders on the next slot and the bottom of the image.
  font->cellWidth = 8;
  // Slots are numbered down a column first, so the column length must follow the new cell size or
  // SlotPosition would give wrong places.
  font->slotsPerColumn = font->cacheHeight / 8;
  font->slotCount = std::min(FONT_MAX_SLOTS, (font->cacheWidth / 8) * font->slotsPerColumn);
  // Done after the sizes are changed, so that the entries and the end mark match the new slot
  // count.
  ClearFontCacheOf(font);
  // Neither 0xFFFF nor 0x7FFF, the two values a glyph without smoothing writes here, so an
  // overwritten pixel shows.
  const uint32_t sentinel = 0x1234;
  for (int y = 0; y < font->staging.height; ++y)
    for (int x = 0; x < font->staging.width; ++x)
      std::memcpy(static_cast<uint8_t*>(font->staging.pixels) + y * font->staging.pitch + x * 2, &sentinel, 2);
  // The next glyph goes to the bottom slot of the first column, where writing too far down would
  // leave the image area of the slots and writing too far right would enter the next column.
  font->nextSlot = font->slotsPerColumn - 1;
  auto list = Characters("W");
  GlyphEntry* e = RenderGlyphsToCache(h, 1, list.data());
  ASSERT_NE(e, nullptr);
  int sx, sy;
  SlotPosition(font, e->slot, &sx, &sy);
  for (int y = 0; y < font->staging.height; ++y)
    for (int x = 0; x < font->staging.width; ++x) {
      // Two squares of 8 by 8 may change: the slot in the glyph half and its partner cacheWidth to
      // the right in the edge half.
      const bool inSlot = y >= sy && y < sy + 8 && ((x >= sx && x < sx + 8) || (x >= sx + font->cacheWidth && x < sx + font->cacheWidth + 8));
      if (!inSlot) {
        // An ASSERT ends the test at the first stray pixel instead of reporting every one.
        ASSERT_EQ(Staging(font, x, y), sentinel) << "written outside the slot at " << x << "," << y;
      }
    }
}

TEST_F(TextureCacheTest, TheBatchIsDrawnBeforeASlotInUseIsRewritten) {
  SetFontCacheSettings(0, 1);  // 16 x 16 cache... at least four slots
  Start();
  const int h = GetDefaultFontHandle();
  FontRecord* font = GetFont(h);
  const int slots = font->slotCount;
  ASSERT_GT(slots, 1);
  // Three characters more than there are slots, so at least three slots have to be filled a second
  // time within one draw.
  const std::string text = Hiragana(slots + 3);
  fake_.events.clear();
  ASSERT_EQ(DrawStringToHandle(0, 0, text.c_str(), 0xFFFFFF, h), 0);
  // Walk the events: a slot drawn from must see a flush before it is transferred again.
  std::vector<int> drawnSinceFlush;
  int flushes = 0;
  for (const DeviceEvent& ev : fake_.events) {
    if (ev.kind == DeviceEvent::Flush) {
      drawnSinceFlush.clear();
      ++flushes;
    } else if (ev.kind == DeviceEvent::DrawRegion) {
      // One number stands for the source corner of the draw, which lies one pixel inside the slot.
      drawnSinceFlush.push_back(ev.srcX * 100000 + ev.srcY);
    } else if (ev.kind == DeviceEvent::Transfer) {
      // One is added to both coordinates to match the drawing corner. A slot at 17, 34 gives
      // 1800035 here, the same as a draw from 18, 35.
      const int id = (ev.x + 1) * 100000 + ev.y + 1;
      for (int drawn : drawnSinceFlush) ASSERT_NE(drawn, id) << "slot rewritten under queued quads";
    }
  }
  // The walk above would prove little if the text had fitted without a flush.
  EXPECT_GE(flushes, 1);
}

}  // namespace
}  // namespace fonttest
