// The texture a draw samples after something else changed the device's texture stages: a
// graph drawn, then the draw screen chosen again (which unbinds stage 0), a drawable graph
// drawn into, the colours of a graph inverted or the device restored, then the same graph
// drawn again must show its own pixels, never the untextured white.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "graphics/image_filter.h"
#include "kylib/KyLib.h"
#include "kylib/graph.h"
#include "kylib/graphics.h"
#include "tests/graph/graph_test_support.h"

namespace {

using graph_test::ReadScreen;

// Every pixel of a w x h block of the screen at (x, y) equals the pattern; the first that
// does not is reported.
void ExpectBlock(const std::vector<uint32_t>& px, int x, int y, int w, int h, uint32_t (*pattern)(int, int),
                 const char* what) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const uint32_t got = px[static_cast<size_t>(y + j) * 640 + x + i], want = pattern(i, j) & 0xFFFFFF;
      if (got != want) {
        ADD_FAILURE() << what << ": pixel (" << i << ", " << j << ") is " << std::hex << got << ", not " << want;
        return;
      }
    }
}

uint32_t Tile(int x, int y) { return 0xFF000000u | (uint32_t)(x * 9 & 255) << 16 | (uint32_t)(y * 13 & 255) << 8 | 0x40; }

class TextureBinding : public graph_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ResetGraphSettingsToDefault();
    ChangeWindowMode(1);
    SetLeaveOutSound(1);
    SetScreenMode(640, 480, 32);
    SetBackgroundColour(0, 0, 0);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(GetHardwareMode(), 1);
    ChangeVSyncWait(0);
    ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  }
  void TearDown() override {
    EndLibrary();
    SetScreenMode(0, 0, 0);
    ResetGraphSettingsToDefault();
    LibraryTest::TearDown();
  }
  // A 64 x 64 graph of one colour, and a blend image for it whose left half is opaque.
  static void MakeGraphAndHalfMask(int* graph, int* blend) {
    BASEIMAGE image = graph_test::MakeImage(64, 64, false, [](int, int) { return 0xFF2080F0u; });
    *graph = CreateGraphFromBaseImage(&image, nullptr);
    FreeBaseImage(&image);
    SetGraphAsBlendImage(1);
    BASEIMAGE mask = graph_test::MakeImage(64, 64, true, [](int x, int) { return x < 32 ? 0xFFFFFFFFu : 0x00000000u; });
    *blend = CreateGraphFromBaseImage(&mask, nullptr);
    FreeBaseImage(&mask);
    SetGraphAsBlendImage(0);
    ASSERT_GE(*graph, 0);
    ASSERT_GE(*blend, 0);
  }
  // A 16 x 16 graph of the tile pattern.
  static int TileGraph() {
    BASEIMAGE image = graph_test::MakeImage(16, 16, false, Tile);
    const int g = CreateGraphFromBaseImage(&image, nullptr);
    FreeBaseImage(&image);
    return g;
  }
};

TEST_F(TextureBinding, TheSameGraphDrawnAfterAnythingThatUnbindsItsTextureShowsItsPixels) {
  struct Case {
    const char* name;
    std::function<void(int graph)> between;
  };
  const Case cases[] = {
      {"the back screen chosen again", [](int) { ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0); }},
      {"a drawable graph drawn into",
       [](int graph) {
         SetGraphDrawable(1);
         const int target = MakeGraph(32, 32);
         SetGraphDrawable(0);
         ASSERT_GE(target, 0);
         ASSERT_EQ(SelectDrawScreen(target), 0);
         ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
         ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
         DeleteGraph(target);
       }},
      {"a drawable graph inverted",
       [](int) {
         SetGraphDrawable(1);
         const int target = MakeGraph(32, 32);
         SetGraphDrawable(0);
         ASSERT_GE(target, 0);
         InvertGraphColours(target);
         DeleteGraph(target);
       }},
      {"the device restored", [](int) { ASSERT_EQ(RestoreGraphicsDevice(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int g = TileGraph();
    ASSERT_GE(g, 0);
    EraseDrawScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(0, 0, g, 0), 0);
    c.between(g);
    ASSERT_EQ(DrawGraphAt(100, 50, g, 0), 0);
    const std::vector<uint32_t> px = ReadScreen(640, 480);
    ExpectBlock(px, 100, 50, 16, 16, Tile, "the draw after");
    DeleteGraph(g);
  }
}

// The blend image sits on stage 0 when a graph is drawn through it: choosing the screen again
// unbinds it, and the next draw must bind both textures again.
TEST_F(TextureBinding, ABlendImageDrawAfterTheScreenWasChosenAgainKeepsBothTextures) {
  int g = -1, blend = -1;
  ASSERT_NO_FATAL_FAILURE(MakeGraphAndHalfMask(&g, &blend));
  EraseDrawScreen(nullptr);
  ASSERT_EQ(ChangeBlendImage(blend, 128, 0), 0);
  ChangeBlendMode(1, 255);
  ASSERT_EQ(DrawGraphAt(0, 0, g, 1), 0);
  ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  ASSERT_EQ(DrawGraphAt(0, 100, g, 1), 0);
  ChangeBlendImage(-1, 0, 0);
  ChangeBlendMode(0, 0);
  const std::vector<uint32_t> px = ReadScreen(640, 480);
  for (int y : {10, 110}) {
    EXPECT_EQ(px[y * 640 + 10], 0x2080F0u) << "inside the opaque half, row " << y;
    EXPECT_EQ(px[y * 640 + 50], 0u) << "past its edge, row " << y;
  }
}


// The colour inversion pass turns blending and the alpha test off on the device itself: an
// alpha-blended draw after it must still blend.
TEST_F(TextureBinding, AnAlphaBlendedDrawAfterAColourInversionStillBlends) {
  SetGraphDrawable(1);
  const int target = MakeGraph(32, 32);
  SetGraphDrawable(0);
  ASSERT_GE(target, 0);
  const KyVertex2D quad[6] = {{0, 0, 0xFFC83200}, {40, 0, 0xFFC83200}, {0, 40, 0xFFC83200},
                              {40, 0, 0xFFC83200}, {40, 40, 0xFFC83200}, {0, 40, 0xFFC83200}};
  SetBackgroundColour(100, 100, 100);
  EraseDrawScreen(nullptr);
  ChangeBlendMode(1, 128);
  ASSERT_EQ(DrawVertices2D(quad, 6, 4), 0);
  if (InvertGraphColours(target) != 0) GTEST_SKIP() << "no colour inversion on this device";
  KyVertex2D moved[6];
  for (int i = 0; i < 6; ++i) moved[i] = {quad[i].x + 100, quad[i].y, quad[i].color};
  ASSERT_EQ(DrawVertices2D(moved, 6, 4), 0);
  ChangeBlendMode(0, 0);
  SetBackgroundColour(0, 0, 0);
  const std::vector<uint32_t> px = ReadScreen(640, 480);
  EXPECT_EQ(px[20 * 640 + 120], px[20 * 640 + 20]) << "the draw after the inversion blends as the one before";
  DeleteGraph(target);
}


// The blend image is a graph: after the device was restored its texture is a new one, and
// once the graph is deleted there is none to bind. Draws go on with what the graph is now.
TEST_F(TextureBinding, TheBlendImageFollowsItsGraphThroughARestoreAndItsDeletion) {
  int g = -1, blend = -1;
  ASSERT_NO_FATAL_FAILURE(MakeGraphAndHalfMask(&g, &blend));
  ASSERT_EQ(ChangeBlendImage(blend, 128, 0), 0);
  ChangeBlendMode(1, 255);
  ASSERT_EQ(RestoreGraphicsDevice(), 0);
  EraseDrawScreen(nullptr);
  ASSERT_EQ(DrawGraphAt(0, 0, g, 1), 0);
  std::vector<uint32_t> px = ReadScreen(640, 480);
  EXPECT_EQ(px[10 * 640 + 10], 0x2080F0u) << "inside the opaque half after the restore";
  EXPECT_EQ(px[10 * 640 + 50], 0u) << "past its edge after the restore";
  ASSERT_EQ(DeleteGraph(blend), 0);
  EraseDrawScreen(nullptr);
  ASSERT_EQ(DrawGraphAt(0, 0, g, 1), 0);
  px = ReadScreen(640, 480);
  EXPECT_EQ(px[10 * 640 + 10], 0x2080F0u) << "the graph itself once the blend image is gone";
  EXPECT_EQ(px[10 * 640 + 50], 0x2080F0u) << "the graph itself once the blend image is gone";
  ChangeBlendImage(-1, 0, 0);
  ChangeBlendMode(0, 0);
}

}  // namespace
