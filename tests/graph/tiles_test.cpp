// Texture tiling of graphs, the creation descriptor and the draw pieces of a rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "image/graph.h"

namespace {

// The flags left at 0 include pow2Required and nonPow2Conditional, so sizes that are no power of
// two are allowed until a test changes that. The screen width counts too: with no maximum set, 100
// gets one texture while 800 is split.
GraphDeviceLimits Device2048() {
  GraphDeviceLimits l{};
  l.hardware = 1;
  l.maxTextureWidth = l.maxTextureHeight = 2048;
  l.screenWidth = 640;
  l.screenHeight = 480;
  l.screenBitDepth = 32;
  return l;
}

// The returned count bounds the copy, so it has to lie between 0 and kMaxTileLengths. A refused
// split and a length of 0 both come back as an empty vector.
std::vector<int> Split(int maxSetting, int length, int single, int exact, const GraphDeviceLimits& limits) {
  int out[kMaxTileLengths];
  int n = SplitTextureLength(maxSetting, length, single, exact, limits, out);
  return std::vector<int>(out, out + n);
}

struct SplitCase {
  const char* name;
  int maxSetting, length, single, exact;
  std::vector<int> tiles;
};

TEST(SplitTextureLength, Table) {
  const SplitCase cases[] = {
      // The worked examples: a maximum of 2048 set, so that the single-texture rule does not apply.
      {"800 into falling powers", 2048, 800, 0, 0, {512, 256, 32}},
      {"900 takes the doubled tile", 2048, 900, 0, 0, {1024}},
      {"640 into two", 2048, 640, 0, 0, {512, 128}},
      {"equal neighbours above the maximum stay apart", 256, 1000, 0, 0, {256, 256, 256, 256}},
      {"equal last tiles within the maximum merge", 2048, 768, 0, 0, {512, 256}},
      {"up to the screen width: one texture", 0, 100, 0, 0, {128}},
      {"a power of two stays as it is", 0, 64, 0, 0, {64}},
      {"wider than the screen without a single texture", 0, 800, 0, 0, {512, 256, 32}},
      {"single texture asked for", 2048, 800, 1, 0, {1024}},
      {"eight pixels and less: one of 8", 0, 3, 0, 0, {8}},
      {"draw target of its exact size", 0, 100, 1, 1, {100}},
      {"exactly the maximum", 256, 256, 0, 0, {256}},
      {"length 0 has no tiles", 0, 0, 0, 0, {}},
  };
  // For 800 the first tile takes 512 and leaves 288, the second takes 256 and leaves 32, which the
  // last fills exactly. For 1000 at a maximum of 256, three tiles cover 768 and a fourth full tile
  // holds the remaining 232.
  for (const SplitCase& c : cases) {
    EXPECT_EQ(Split(c.maxSetting, c.length, c.single, c.exact, Device2048()), c.tiles) << c.name;
  }
}

TEST(SplitTextureLength, ExactSizeNeedsTheDeviceToAllowIt) {
  GraphDeviceLimits l = Device2048();
  // With powers of two required, 100 is rounded up to 128 even though the exact size is asked for.
  l.pow2Required = 1;
  EXPECT_EQ(Split(0, 100, 1, 1, l), std::vector<int>{128});
  // pow2Required is still 1 here: the conditional flag alone lifts the rounding for this draw
  // target.
  l.nonPow2Conditional = 1;
  EXPECT_EQ(Split(0, 100, 1, 1, l), std::vector<int>{100});
}

TEST(SplitTextureLength, MoreTilesThanASideMayHaveIsRefused) {
  // 100000 pixels in tiles of 8 would take 12500 of them, which gives an empty list, not a
  // shortened one. 2048 / 8 = 256 tiles are still accepted.
  EXPECT_TRUE(Split(8, 100000, 0, 0, Device2048()).empty());
  EXPECT_EQ(Split(8, 2048, 0, 0, Device2048()).size(), 256u);
}

TEST(SplitTextureLength, DeviceReportingNoLimitUses256) {
  GraphDeviceLimits l = Device2048();
  l.maxTextureWidth = l.maxTextureHeight = 0;
  EXPECT_EQ(Split(0, 1000, 0, 0, l), (std::vector<int>{256, 256, 256, 256}));
}

TEST(SplitTextureLength, TilesAlwaysCoverTheLength) {
  const GraphDeviceLimits l = Device2048();
  for (int maxSetting : {0, 64, 256, 2048})
    for (int length = 1; length <= 3000; length += 7) {
      // Lengths start at 1, so a refused split, whose sum is 0, fails the coverage check below. A
      // setting of 0 leaves the device's 2048 as the limit.
      std::vector<int> t = Split(maxSetting, length, 0, 0, l);
      int sum = 0;
      for (int v : t) {
        sum += v;
        EXPECT_LE(v, maxSetting ? maxSetting : 2048) << length;
      }
      EXPECT_GE(sum, length) << "max " << maxSetting << " length " << length;
    }
}

TEST(GraphCreateDesc, FormatClasses) {
  GraphSettings s{};
  const GraphDeviceLimits l = Device2048();
  struct Case {
    const char* name;
    GraphSettings settings;
    int alpha, special, formatClass;
  };
  GraphSettings b16{};
  b16.bitDepth = 16;
  GraphSettings test{};
  test.transparentColorTest = 1;
  GraphSettings draw{};
  draw.drawTarget = 1;
  GraphSettings drawAlpha = draw;
  drawAlpha.drawTargetAlpha = 1;
  GraphSettings drawFloat = draw;
  drawFloat.drawTargetFloat = 2;
  GraphSettings drawOne = draw;
  drawOne.drawTargetSingleChannel = 1;
  GraphSettings blend{};
  blend.blendImage = 1;
  const Case cases[] = {
      {"colour at the screen's 32 bits", s, 0, 0, GRAPH_FORMAT_COLOR32},
      {"colour at 16 bits", b16, 0, 0, GRAPH_FORMAT_COLOR16},
      {"alpha", s, 1, 0, GRAPH_FORMAT_ALPHA32},
      {"alpha at 16 bits", b16, 1, 0, GRAPH_FORMAT_ALPHA16},
      {"transparent-colour test", test, 0, 0, GRAPH_FORMAT_ALPHATEST32},
      {"alpha turns the test off", test, 1, 0, GRAPH_FORMAT_ALPHA32},
      {"DXT3", s, 1, COLOR_FORMAT_DXT3, GRAPH_FORMAT_DXT1 + 2},
      {"draw target", draw, 0, 0, GRAPH_FORMAT_DRAW32},
      {"draw target with alpha", drawAlpha, 0, 0, GRAPH_FORMAT_DRAW_ALPHA32},
      {"draw target of four 32-bit floats", drawFloat, 0, 0, GRAPH_FORMAT_DRAW_FLOAT32X4},
      {"draw target of one integer channel", drawOne, 0, 0, GRAPH_FORMAT_DRAW_INT16X1},
      {"blend image", blend, 0, 0, GRAPH_FORMAT_ALPHA32},
  };
  for (const Case& c : cases) {
    // The 0 before special is the image's own mip level count. Where bitDepth is 0, the screen's
    // 32 bits decide.
    GraphCreateDesc d = MakeGraphCreateDesc(c.settings, l, c.alpha, 0, c.special);
    EXPECT_EQ(GraphFormatClassOf(d), c.formatClass) << c.name;
  }
}

TEST(GraphCreateDesc, MipLevels) {
  GraphSettings s{};
  const GraphDeviceLimits l = Device2048();
  EXPECT_EQ(MakeGraphCreateDesc(s, l, 0, 0, 0).mipLevels, 1);
  EXPECT_EQ(MakeGraphCreateDesc(s, l, 0, 5, 0).mipLevels, 5);  // the image's own
  s.mipLevels = 3;
  EXPECT_EQ(MakeGraphCreateDesc(s, l, 0, 0, 0).mipLevels, 3);
  EXPECT_EQ(FullMipChainLength(1, 1), 1);
  // The longer side decides: 256 halves through 128, 64, 32, 16, 8, 4 and 2 to 1, nine levels. For
  // 100 the halves are rounded down, 100, 50, 25, 12, 6, 3, 1, giving seven.
  EXPECT_EQ(FullMipChainLength(256, 64), 9);
  EXPECT_EQ(FullMipChainLength(100, 3), 7);
}

// A texture set laid out by hand: tiles at the given x positions in one row.
struct HandSet {
  // Owns the memory that set points into, so it must not be resized while set is in use, and a
  // copied HandSet would still point at the bytes of the first.
  std::vector<unsigned char> bytes;
  GraphTextureSet* set;
  HandSet(int height, std::vector<int> tileWidths, int imageWidth) {
    bytes.assign(sizeof(GraphTextureSet) + sizeof(GraphTile) * tileWidths.size(), 0);
    set = reinterpret_cast<GraphTextureSet*>(bytes.data());
    set->width = imageWidth;
    set->height = height;
    set->tileCount = static_cast<int>(tileWidths.size());
    int x = 0;
    // The texture height is the smallest power of two that holds the image: 50 gives 64, while 32
    // stays 32.
    int th = 1;
    while (th < height) th <<= 1;
    for (size_t i = 0; i < tileWidths.size(); ++i) {
      GraphTile& t = set->tiles[i];
      t.x = x;
      t.textureWidth = tileWidths[i];
      t.textureHeight = th;
      t.usedWidth = std::min(imageWidth - x, tileWidths[i]);
      t.usedHeight = height;
      x += tileWidths[i];
    }
  }
};

TEST(GraphDrawPieces, OneTileOfAHundredByFifty) {
  HandSet h(50, {128}, 100);
  GraphDrawPiece p[4];
  ASSERT_EQ(ComputeGraphDrawPieces(h.set, 0, 0, 100, 50, p, 4), 1);
  EXPECT_FLOAT_EQ(p[0].corners[3].x, 100.0f);
  EXPECT_FLOAT_EQ(p[0].corners[3].y, 50.0f);
  // Texture coordinates are fractions of the whole texture, not of its used part. The 50 rows lie
  // in a texture 64 high, so u and v both end at 0.78125.
  EXPECT_FLOAT_EQ(p[0].corners[3].u, 100.0f / 128.0f);
  EXPECT_FLOAT_EQ(p[0].corners[3].v, 50.0f / 64.0f);
  EXPECT_FLOAT_EQ(p[0].corners[0].u, 0.0f);
  // Top-left, top-right and bottom-left lie on or above the diagonal; bottom-right below it.
  EXPECT_EQ(p[0].aboveDiagonal[0], 1);
  EXPECT_EQ(p[0].aboveDiagonal[1], 1);
  EXPECT_EQ(p[0].aboveDiagonal[2], 1);
  EXPECT_EQ(p[0].aboveDiagonal[3], 0);
}

TEST(GraphDrawPieces, RectangleAcrossATileBorder) {
  // Tiles of 16 and 16: the rectangle (10, 10, 20, 20) overlaps both.
  HandSet h(32, {16, 16}, 32);
  GraphDrawPiece p[4];
  // The rectangle covers x from 10 to 30 and the border is at 16, so the pieces are 6 and 14 wide.
  // graphX counts from the rectangle's left edge, tileX from the tile's.
  ASSERT_EQ(ComputeGraphDrawPieces(h.set, 10, 10, 20, 20, p, 4), 2);
  EXPECT_EQ(p[0].graphX, 0);
  EXPECT_EQ(p[0].tileX, 10);
  EXPECT_EQ(p[0].width, 6);
  EXPECT_EQ(p[1].graphX, 6);
  EXPECT_EQ(p[1].tileX, 0);
  EXPECT_EQ(p[1].width, 14);
  EXPECT_EQ(p[1].tileY, 10);
  EXPECT_EQ(p[1].height, 20);
  EXPECT_FLOAT_EQ(p[1].corners[0].x, 6.0f);
  EXPECT_FLOAT_EQ(p[1].corners[1].u, 14.0f / 16.0f);
  EXPECT_FLOAT_EQ(p[1].corners[2].v, 30.0f / 32.0f);
}

TEST(GraphDrawPieces, TooManyForTheRoomIsReported) {
  HandSet h(8, {8, 8, 8, 8, 8}, 40);
  GraphDrawPiece p[4];
  // Five tiles of 8 need five pieces; with room for four the result is -1, not a partial count.
  EXPECT_EQ(ComputeGraphDrawPieces(h.set, 0, 0, 40, 8, p, 4), -1);
  GraphDrawPiece q[5];
  EXPECT_EQ(ComputeGraphDrawPieces(h.set, 0, 0, 40, 8, q, 5), 5);
}

}  // namespace
