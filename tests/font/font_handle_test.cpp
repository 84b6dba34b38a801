// Font handles: the cell and cache geometry, creation in two passes, the default font, the
// creation failures and the lifecycle.
#include <cstring>

#include "font/font_geometry.h"
#include "tests/font/font_test_support.h"

namespace fonttest {
namespace {

// The geometry functions are checked first with plain numbers, then real handles are made against
// a fake device whose fields choose hardware, colour depth and failures. Those later tests call
// Start first, and a fake setting meant for the default font has to be made before it. Cache
// settings and armed failures act on the creations that follow them. Refused creations are checked
// by the font count as well as by the result, so a handle left behind would show.
struct TextureGeometryCase {
  const char* name;
  // A count of 0 leaves the number of slots to the function.
  int cell, count;
  int width, height, slots;
};

class TextureCacheGeometryTest : public ::testing::TestWithParam<TextureGeometryCase> {};

TEST_P(TextureCacheGeometryTest, SidesAndSlots) {
  int w = 0, h = 0, slots = 0;
  FontTextureCacheGeometry(GetParam().cell, GetParam().count, &w, &h, &slots);
  EXPECT_EQ(w, GetParam().width);
  EXPECT_EQ(h, GetParam().height);
  EXPECT_EQ(slots, GetParam().slots);
}

// A cell of 8 fits 64 x 64 = 4096 times into 512 x 512, which is cut to 2024 slots. A count of 1
// gives (1 + 1) x 8 = 16 a side, and so 2 x 2 = 4 slots.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureCacheGeometryTest,
    ::testing::Values(TextureGeometryCase{"Automatic24", 24, 0, 512, 512, 441},
                      // 512 / 200 = 2 slots a side: 4 < 10, the width doubles (5 x 2 = 10).
                      TextureGeometryCase{"AutomaticWideCell", 200, 0, 1024, 512, 10},
                      // (truncate(sqrt(100)) + 1) x 24 = 264, raised to 512: 21 x 21.
                      TextureGeometryCase{"Count100Cell24", 24, 100, 512, 512, 441},
                      TextureGeometryCase{"SmallCountStaysAtLeast8", 8, 0, 512, 512, 2024},
                      TextureGeometryCase{"Count1", 8, 1, 16, 16, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The automatic count divides 327680 by the square of the cell: 200 gives 8, raised to 20, and 8
// gives 5120, cut to 2024. The explicit count of 50 is kept, while 5000 meets the same upper
// limit.
TEST(MemoryCacheGeometryTest, SlotCounts) {
  EXPECT_EQ(FontMemoryCacheSlots(16, 0), 1280);  // 0x50000 / 256
  EXPECT_EQ(FontMemoryCacheSlots(200, 0), 20);   // at least 20
  EXPECT_EQ(FontMemoryCacheSlots(8, 0), 2024);   // at most 2024
  EXPECT_EQ(FontMemoryCacheSlots(24, 50), 50);
  EXPECT_EQ(FontMemoryCacheSlots(24, 5000), 2024);
}

TEST(CellSizeTest, WidthInEightsHeightEvenWidthAtLeastHeight) {
  int w, h;
  FontCellSize(17, 17, 0, &w, &h);  // 19 -> 24; 17 -> 18
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 18);
  // An edge of 2 lies on both sides of the glyph, so it adds 4 to the width and to the height
  // before they are rounded.
  FontCellSize(17, 17, 2, &w, &h);  // 23 -> 24; 21 -> 22
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 22);
  FontCellSize(4, 30, 0, &w, &h);  // 6 -> 8, below the height 30
  // The width is raised to the height after its rounding, so it need not be a multiple of eight.
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 30);
}

TEST_F(FontTest, DefaultFontIsMadeInTwoPassesWithItsTopExtra) {
  Start();
  EXPECT_TRUE(LogHas("フォントの初期化を行います"));
  EXPECT_TRUE(LogHas("フォントの初期化は正常に終了しました"));
  const int handle = GetDefaultFontHandle();
  ASSERT_GE(handle, 0);
  EXPECT_EQ(handle & HANDLE_TYPE_MASK, 0x20000000);
  FontRecord* font = GetFont(handle);
  ASSERT_NE(font, nullptr);
  // The IPA gothic cell of 16 has one pixel of internal leading: the second pass asks for 17,
  // whose cell is one pixel taller than the first.
  EXPECT_EQ(font->size, 16);
  EXPECT_EQ(font->thickness, 6);
  EXPECT_EQ(font->topExtra, 1);
  EXPECT_EQ(font->cellHeight, 18);
  EXPECT_EQ(font->cellWidth, 24);
  EXPECT_EQ(font->fontType, 0);
  EXPECT_EQ(font->charSet, CHARSET_SHIFTJIS);
  EXPECT_EQ(font->textureCached, 0);  // no device: the memory cache
  // A slot is a square of the wider cell side: 327680 / 576 gives 568, and the height of 18 plays
  // no part.
  EXPECT_EQ(font->slotCount, 0x50000 / (24 * 24));
  EXPECT_EQ(font->memoryCacheBits, 1);
  EXPECT_EQ(font->faceName[0], '\0');
  EXPECT_EQ(StartFontSystem(), -1);  // already started
}

TEST_F(FontTest, EdgeSizeAboveOneMakesTheFontEdgedAndAnEightBitScreenDropsAntiAliasing) {
  Start();
  FontRecord* edged = GetFont(CreateFontToHandle(nullptr, 16, 4, 0, -1, 2));
  FontRecord* plain = GetFont(CreateFontToHandle(nullptr, 16, 4, 0, -1, 1));
  ASSERT_TRUE(edged && plain);
  EXPECT_EQ(edged->fontType, FONT_TYPE_EDGE);
  EXPECT_EQ(edged->cellHeight, 22);  // 17 + 2 x 2, made even
  EXPECT_EQ(plain->fontType, 0);
  // The depth is looked at when a font is made, so a change after Start still reaches the next
  // handle.
  fake_.bitDepth = 8;
  FontRecord* aa = GetFont(CreateFontToHandle(nullptr, 16, 4, 2));
  ASSERT_NE(aa, nullptr);
  EXPECT_EQ(aa->fontType, 0);
}

struct FailureCase {
  const char* name;
  const char* face;
  // Numbers of calls made to fail. Three failed font creations end the attempt, while after two a
  // further try still succeeds, for a named face as for the default one.
  int failFonts, failContexts;
  const char* message;  // null: created
};

// FontTest already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class FontCreationFailureTest : public FontTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FontCreationFailureTest, LogsAndDeletesTheHandle) {
  Start();
  const FailureCase& c = GetParam();
  const int before = FontCount();
  // The failures are armed after Start, because making the default font would otherwise use them
  // up.
  TestGdiFailCreateFont(c.failFonts);
  TestGdiFailCompatibleDC(c.failContexts);
  const int handle = CreateFontToHandle(c.face, 20, 4);
  if (c.message) {
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(FontCount(), before);
    EXPECT_TRUE(LogHas(c.message)) << Log();
  } else {
    EXPECT_GE(handle, 0);
    EXPECT_EQ(FontCount(), before + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontCreationFailureTest,
    ::testing::Values(FailureCase{"NamedFaceInNoCharacterSet", "ＭＳ 明朝", 3, 0, "指定のフォントの作成に失敗しました"},
                      FailureCase{"NamedFaceFallsBackToDefaultCharSet", "ＭＳ 明朝", 2, 0, nullptr},
                      FailureCase{"DefaultFaceInNoWay", nullptr, 3, 0, "フォントの作成に失敗しました"},
                      FailureCase{"DefaultFaceWithoutAName", "", 2, 0, nullptr},
                      FailureCase{"NoDeviceContext", nullptr, 0, 1, "ＤＣの取得に失敗しました"}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty slots of 30,000 x 30,000 bits need 2,250,000,000 bytes, more than a signed 32-bit size
// can express. Each kind of cache is tried, and no refused font may stay in the count.
TEST_F(FontTest, CachesTooLargeForMemoryAreRefusedWithTheirMessages) {
  Start();
  const int before = FontCount();
  // A 30,000-pixel font: twenty memory slots of 30,000 x 30,000 bits do not fit a block.
  EXPECT_EQ(CreateFontToHandle(nullptr, 30000, 4, 0), -1);
  EXPECT_TRUE(LogHas("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle"));
  EXPECT_EQ(FontCount(), before);
  // An absurd edge size gives a cell no cache can hold, not a wrapped one.
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, 4, 1, -1, 0x7FFFFFFF), -1);
  EXPECT_EQ(FontCount(), before);
  fake_.hardware = 1;  // the texture cache: the staging image cannot be had
  EXPECT_EQ(CreateFontToHandle(nullptr, 30000, 4, 0), -1);
  EXPECT_TRUE(LogHas("文字キャッシュ基本イメージ用のメモリの確保に失敗しました"));
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, 4, 1, -1, 0x7FFFFFFF), -1);
  // The second cache setting and the edge size are both at the top of the int range here, so a
  // product that wrapped to a small size would wrongly succeed.
  SetFontCacheSettings(0, 0x7FFFFFFF);
  EXPECT_EQ(CreateFontToHandle(nullptr, 16, 4, 1, -1, 0x7FFFFFFF), -1);
  // The setting outlasts the call and would spoil later creations.
  SetFontCacheSettings(0, 0);
  EXPECT_EQ(FontCount(), before);
}

TEST_F(FontTest, TheFortyFirstFontIsRefused) {
  Start();
  std::vector<int> handles;
  // The loop watches the total, so a font made by Start takes one of the forty places.
  while (FontCount() < 40) {
    int h = CreateFontToHandle(nullptr, 8, 1);
    // A failed creation would leave the count below 40 and the loop endless, so the test stops
    // here.
    ASSERT_GE(h, 0);
    handles.push_back(h);
  }
  EXPECT_EQ(CreateFontToHandle(nullptr, 8, 1), -1);
  EXPECT_TRUE(LogHas("ハンドルの数が限界数( 40 )に達していて"));
}

TEST_F(FontTest, CacheGraphFailureFallsBackToTheMemoryCache) {
  // Both fields are set before Start so that the default font itself meets the failure; it must
  // still end up usable.
  fake_.hardware = 1;
  fake_.failGraphs = 1;
  Start();
  FontRecord* font = GetFont(GetDefaultFontHandle());
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(LogHas("テクスチャ文字キャッシュの作成に失敗しました"));
  EXPECT_EQ(font->textureCached, 0);
  EXPECT_NE(font->memoryCache, nullptr);
}

TEST_F(FontTest, TextureCacheMakesAGraphAndAnEdgeHalf) {
  fake_.hardware = 1;
  Start();
  // Start has already made the default font's graph; clearing the list makes event 0 belong to the
  // font below.
  fake_.events.clear();
  FontRecord* font = GetFont(CreateFontToHandle(nullptr, 16, 4, 1, -1, 2));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->textureCached, 1);
  ASSERT_GE(fake_.events.size(), 2u);
  EXPECT_EQ(fake_.events[0].kind, DeviceEvent::MakeGraph);
  // Glyphs and edges lie side by side in one graph. With a cache 512 wide the graph is 1024 wide
  // and the edge half starts at 512; the staging image has the same layout.
  EXPECT_EQ(fake_.events[0].width, 2 * font->cacheWidth);
  EXPECT_EQ(fake_.events[1].kind, DeviceEvent::SubGraph);
  EXPECT_EQ(fake_.events[1].x, font->cacheWidth);
  EXPECT_EQ(font->edgeGraph, fake_.events[1].graph);
  EXPECT_EQ(font->staging.width, 2 * font->cacheWidth);
  SetFontCacheSettings(1, 0);  // memory only, even with the device
  FontRecord* memory = GetFont(CreateFontToHandle(nullptr, 16, 4));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->textureCached, 0);
}

TEST_F(FontTest, StateSpacingLostFlagAndDeletion) {
  Start();
  const int h = CreateFontToHandle("ＭＳ 明朝", 24, 3, 0, -1, -1, 1);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IsFontHandle(h), 1);
  EXPECT_EQ(GetFontSize(h), 24);
  char name[FONT_FACE_NAME_BYTES];
  int size = 0, thickness = 0;
  EXPECT_EQ(GetFontState(name, &size, &thickness, h), 0);
  EXPECT_STREQ(name, "ＭＳ 明朝");
  EXPECT_EQ(size, 24);
  EXPECT_EQ(thickness, 3);
  // Null outputs are skipped, so a caller can ask for just some of the values.
  EXPECT_EQ(GetFontState(nullptr, nullptr, nullptr, h), 0);
  // The 7 shows that registering the flag writes 0 to it. The address is kept and written again on
  // deletion, so the variable must live as long as the font.
  int lost = 7;
  EXPECT_EQ(SetFontLostFlag(h, &lost), 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(SetFontSpacing(3, h), 0);
  EXPECT_EQ(GetFont(h)->spacing, 3);
  EXPECT_EQ(DeleteFont(h), 0);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(IsFontHandle(h), 0);
  // A deleted handle stays invalid, and each call given it reports -1 instead of reaching a
  // record.
  EXPECT_EQ(DeleteFont(h), -1);
  EXPECT_EQ(GetFontSize(h), -1);
  EXPECT_EQ(SetFontSpacing(1, h), -1);
}

TEST_F(FontTest, AFaceNameLongerThanTheFieldIsCutAtACharacter) {
  Start();
  std::string name;
  for (int i = 0; i < 40; ++i) name += "ア";  // 80 bytes
  const int h = CreateFontToHandle(name.c_str(), 12, 4);
  ASSERT_GE(h, 0);
  char out[FONT_FACE_NAME_BYTES + 16];
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(GetFontState(out, nullptr, nullptr, h), 0);
  // 62 bytes are 31 whole two-byte characters; a 63rd would be half of one. The terminator goes to
  // index 62, so the fill at index 63 must survive.
  EXPECT_EQ(std::string(out), name.substr(0, 62));
  EXPECT_EQ(out[63], 'x');  // nothing written past the field's bytes
}

TEST_F(FontTest, ChangeDefaultFontRemakesTheDefaultFontOnce) {
  Start();
  const int first = GetDefaultFontHandle();
  EXPECT_EQ(ApplyDefaultFontSettings(), 0);
  EXPECT_EQ(GetDefaultFontHandle(), first);  // nothing changed
  EXPECT_EQ(ChangeDefaultFont("ＭＳ 明朝", 24, 3), 0);
  const int second = GetDefaultFontHandle();
  EXPECT_NE(second, first);
  EXPECT_EQ(IsFontHandle(first), 0);
  char name[FONT_FACE_NAME_BYTES];
  int size, thickness;
  GetFontState(name, &size, &thickness, second);
  EXPECT_STREQ(name, "ＭＳ 明朝");
  EXPECT_EQ(size, 24);
  EXPECT_EQ(thickness, 3);
  // Null and -1 bring back the built-in values and do not mean "keep": the size goes from 24 to
  // 16.
  EXPECT_EQ(ChangeDefaultFont(nullptr, -1, -1), 0);
  EXPECT_EQ(GetFontSize(GetDefaultFontHandle()), 16);
}

TEST_F(FontTest, RecreateAllFontsKeepsHandlesSpacingAndLostFlags) {
  Start();
  const int h = CreateFontToHandle(nullptr, 20, 4, 1, -1, 3);
  ASSERT_GE(h, 0);
  SetFontSpacing(2, h);
  int lost = 0;
  SetFontLostFlag(h, &lost);
  const uint8_t chars[] = {'A', 0, 0};
  // A glyph is cached first, as otherwise the empty cache found after the rebuild would prove
  // nothing.
  ASSERT_NE(RenderGlyphsToCache(h, 1, chars), nullptr);
  const int count = FontCount();
  EXPECT_EQ(RecreateAllFonts(), 0);
  EXPECT_EQ(FontCount(), count);
  FontRecord* font = GetFont(h);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->spacing, 2);
  EXPECT_EQ(font->edgeSize, 3);
  EXPECT_EQ(font->codeMap['A'].cached, 0);  // the cache starts empty
  // The handle survives the rebuild, so its owner must not find the font marked as lost.
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(IsFontHandle(GetDefaultFontHandle()), 1);
}

TEST_F(FontTest, EndFontSystemDeletesEveryFont) {
  Start();
  int lost = 0;
  const int h = CreateFontToHandle(nullptr, 20, 4);
  SetFontLostFlag(h, &lost);
  EXPECT_EQ(EndFontSystem(), 0);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(IsFontHandle(h), 0);
  EXPECT_EQ(GetDefaultFontHandle(), -1);
  // After the end a second end and a new creation are both refused until the system is started
  // again.
  EXPECT_EQ(EndFontSystem(), -1);
  EXPECT_EQ(CreateFontToHandle(nullptr, 20, 4), -1);
}

}  // namespace
}  // namespace fonttest
