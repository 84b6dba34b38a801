// The geometry of 2D draws: the vertices each draw function queues for a graph's pieces, with
// the -0.5 offsets, clipping to the draw area (texture coordinates following the stretch),
// mirroring, regions and free quadrilaterals. The triangles are captured instead of drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph_test_support.h"
#include "graphics/screen.h"
#include "image/draw2d.h"
#include "kylib/graph.h"

namespace {

using graph_test::GraphEnvironment;
using graph_test::MakeImage;
using graph_test::Pattern;

struct Captured {
  int tile;
  std::vector<Draw2DCorner> v;
};

struct Capture : Draw2DCaptureSink {
  std::vector<Captured> calls;
  Capture() { SetDraw2DCapture(this); }
  ~Capture() override { SetDraw2DCapture(nullptr); }
  void Triangles(int tileIndex, const Draw2DCorner* vertices, int count) override {
    calls.push_back(Captured{tileIndex, std::vector<Draw2DCorner>(vertices, vertices + count)});
  }
  size_t Vertices() const {
    size_t n = 0;
    for (const Captured& c : calls) n += c.v.size();
    return n;
  }
};

// A graph environment with the draw area of a 640 x 480 back buffer.
class DrawGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreenState();
    SS().drawScreen = DRAW_SCREEN_BACK;
    image_ = MakeImage(100, 50, false, Pattern);
    graph_ = CreateGraphFromBaseImage(&image_, nullptr);
    ASSERT_GE(graph_, 0);
  }
  void TearDown() override {
    FreeBaseImage(&image_);
    ResetScreenState();
  }
  void SetArea(int l, int t, int r, int b) {
    ScreenState& s = SS();
    s.regionLeft = l;
    s.regionTop = t;
    s.regionRight = r;
    s.regionBottom = b;
    s.regionLeftF = static_cast<float>(l);
    s.regionTopF = static_cast<float>(t);
    s.regionRightF = static_cast<float>(r);
    s.regionBottomF = static_cast<float>(b);
  }

  GraphEnvironment env_;
  BASEIMAGE image_{};
  int graph_ = -1;
};

void ExpectCorner(const Draw2DCorner& c, float x, float y, float u, float v, const char* what) {
  EXPECT_FLOAT_EQ(c.x, x) << what << " x";
  EXPECT_FLOAT_EQ(c.y, y) << what << " y";
  EXPECT_FLOAT_EQ(c.u, u) << what << " u";
  EXPECT_FLOAT_EQ(c.v, v) << what << " v";
}

TEST_F(DrawGeometry, DrawAtQueuesSixVerticesWithHalfPixelOffsets) {
  Capture cap;
  ASSERT_EQ(DrawGraphAt(10, 20, graph_, 1), 0);
  ASSERT_EQ(cap.calls.size(), 1u);
  const std::vector<Draw2DCorner>& v = cap.calls[0].v;
  ASSERT_EQ(v.size(), 6u);
  const float u1 = 100.0f / 128.0f, v1 = 50.0f / 64.0f;
  // Top-left, top-right, bottom-left, then bottom-right, bottom-left, top-right.
  ExpectCorner(v[0], 9.5f, 19.5f, 0, 0, "top-left");
  ExpectCorner(v[1], 109.5f, 19.5f, u1, 0, "top-right");
  ExpectCorner(v[2], 9.5f, 69.5f, 0, v1, "bottom-left");
  ExpectCorner(v[3], 109.5f, 69.5f, u1, v1, "bottom-right");
  ExpectCorner(v[4], 9.5f, 69.5f, 0, v1, "bottom-left again");
  ExpectCorner(v[5], 109.5f, 19.5f, u1, 0, "top-right again");
}

TEST_F(DrawGeometry, ClippingAtEveryEdge) {
  struct Case {
    const char* name;
    int x, y;
    int corner;  // the corner checked: 0 top-left, 3 bottom-right
    float cx, cy, cu, cv;
  };
  const float tw = 128.0f, th = 64.0f;
  // The clipped corner sits on the edge, its texture coordinate moved by the clipped distance.
  const Case cases[] = {
      {"left", -10, 10, 0, 0.0f, 9.5f, 10.5f / tw, 0.0f},
      {"top", 10, -20, 0, 9.5f, 0.0f, 0.0f, 20.5f / th},
      {"right", 600, 10, 3, 640.0f, 59.5f, 40.5f / tw, 50.0f / th},
      {"bottom", 10, 450, 3, 109.5f, 480.0f, 100.0f / tw, 30.5f / th},
  };
  for (const Case& c : cases) {
    Capture cap;
    ASSERT_EQ(DrawGraphAt(c.x, c.y, graph_, 0), 0) << c.name;
    ASSERT_EQ(cap.Vertices(), 6u) << c.name;
    ExpectCorner(cap.calls[0].v[c.corner], c.cx, c.cy, c.cu, c.cv, c.name);
  }
}

TEST_F(DrawGeometry, GraphEntirelyOutsideLeavesADegenerateQuad) {
  Capture cap;
  ASSERT_EQ(DrawGraphAt(700, 10, graph_, 0), 0);
  ASSERT_EQ(cap.Vertices(), 6u);
  for (const Draw2DCorner& c : cap.calls[0].v) EXPECT_FLOAT_EQ(c.x, 640.0f);
}

TEST_F(DrawGeometry, StretchedQuadClippedAtACornerKeepsThePictureInPlace) {
  // 2x stretch from x = -100: screen pixel 0 shows graph column 50, as it would unclipped.
  Capture cap;
  ASSERT_EQ(DrawGraphInRect(-100, -50, 100, 50, graph_, 0), 0);
  ASSERT_EQ(cap.Vertices(), 6u);
  const Draw2DCorner& tl = cap.calls[0].v[0];
  EXPECT_FLOAT_EQ(tl.x, 0.0f);
  EXPECT_FLOAT_EQ(tl.y, 0.0f);
  // Pixel centre 0 lies 100.5 screen pixels right of the unclipped corner: 50.25 texels.
  EXPECT_FLOAT_EQ(tl.u * 128.0f, 50.25f);
  EXPECT_FLOAT_EQ(tl.v * 64.0f, 25.25f);
  // The far corner is untouched.
  const Draw2DCorner& br = cap.calls[0].v[3];
  EXPECT_FLOAT_EQ(br.x, 99.5f);
  EXPECT_FLOAT_EQ(br.u, 100.0f / 128.0f);
}

TEST_F(DrawGeometry, MirroredClippedQuadKeepsThePictureInPlace) {
  // Mirrored 1:1 with its right end 10 pixels past the left edge of the area.
  Capture cap;
  ASSERT_EQ(DrawGraphInRect(90, 0, -10, 50, graph_, 0), 0);
  const std::vector<Draw2DCorner>& v = cap.calls[0].v;
  // Top-right corner (texture column 100) lies at -10.5 and is clamped to 0; pixel centre 0
  // shows graph column 89 - 0 ... i.e. u falls by 10.5 texels from the right end.
  EXPECT_FLOAT_EQ(v[1].x, 0.0f);
  EXPECT_FLOAT_EQ(v[1].u * 128.0f, 100.0f - 10.5f);
  EXPECT_FLOAT_EQ(v[0].x, 89.5f);
  EXPECT_FLOAT_EQ(v[0].u, 0.0f);
}

TEST_F(DrawGeometry, DegenerateAndMirroringRectangles) {
  Capture cap;
  EXPECT_EQ(DrawGraphInRect(0, 0, 0, 10, graph_, 0), -1);
  EXPECT_EQ(DrawGraphInRect(0, 5, 10, 5, graph_, 0), -1);
  EXPECT_EQ(DrawGraphInRectF(1.0f, 0, 1.0f, 10, graph_, 0), -1);
  EXPECT_EQ(DrawGraphInRectF(NAN, 0, 1.0f, 10, graph_, 0), -1);
  EXPECT_TRUE(cap.calls.empty());
  ASSERT_EQ(DrawGraphInRect(100, 0, 0, 50, graph_, 0), 0);
  const std::vector<Draw2DCorner>& v = cap.calls[0].v;
  ExpectCorner(v[0], 99.5f, -0.5f, 0, 0, "mirrored top-left");
  ExpectCorner(v[1], -0.5f, -0.5f, 100.0f / 128.0f, 0, "mirrored top-right");
  cap.calls.clear();
  ASSERT_EQ(DrawGraphMirrored(10, 10, graph_, 0), 0);
  ExpectCorner(cap.calls[0].v[0], 109.5f, 9.5f, 0, 0, "DrawGraphMirrored");
}

TEST_F(DrawGeometry, RegionLeavesTheDrawAreaAsItWas) {
  for (int x : {-30, 10, 600}) {
    SetArea(5, 6, 630, 470);
    Capture cap;
    ASSERT_EQ(DrawGraphRegion(x, 10, 20, 10, 30, 20, graph_, 0, 0), 0);
    const ScreenState& s = SS();
    EXPECT_EQ(s.regionLeft, 5);
    EXPECT_EQ(s.regionTop, 6);
    EXPECT_EQ(s.regionRight, 630);
    EXPECT_EQ(s.regionBottom, 470);
    EXPECT_FLOAT_EQ(s.regionRightF, 630.0f);
  }
  Capture cap;
  EXPECT_EQ(DrawGraphRegion(0, 0, 0, 0, 0, 10, graph_, 0, 0), -1);
  EXPECT_EQ(DrawGraphRegion(0, 0, 0, 0, 10, -1, graph_, 0, 0), -1);
  // The region drawn: the whole graph placed so that region (20, 10) lands on (10, 10),
  // clipped to the region's 30 x 20 pixels.
  SetArea(0, 0, 640, 480);
  ASSERT_EQ(DrawGraphRegion(10, 10, 20, 10, 30, 20, graph_, 0, 0), 0);
  ASSERT_EQ(cap.Vertices(), 6u);
  ExpectCorner(cap.calls[0].v[0], 10.0f, 10.0f, 20.5f / 128.0f, 10.5f / 64.0f, "region top-left");
  ExpectCorner(cap.calls[0].v[3], 40.0f, 30.0f, 50.5f / 128.0f, 30.5f / 64.0f, "region bottom-right");
}

TEST_F(DrawGeometry, RegionInRectDrawsOnlyTheRegion) {
  Capture cap;
  EXPECT_EQ(DrawGraphRegionInRectF(0, 0, 10, 10, 0, 0, 0, 5, graph_, 0), -1);
  EXPECT_EQ(DrawGraphRegionInRectF(0, 0, 10, 10, 100, 0, 5, 5, graph_, 0), -1);  // starts outside
  ASSERT_EQ(DrawGraphRegionInRectF(0, 0, 20, 20, 10, 20, 10, 10, graph_, 0), 0);
  ASSERT_EQ(cap.Vertices(), 6u);
  ExpectCorner(cap.calls[0].v[0], -0.5f, -0.5f, 10.0f / 128.0f, 20.0f / 64.0f, "region in rect top-left");
  ExpectCorner(cap.calls[0].v[3], 19.5f, 19.5f, 20.0f / 128.0f, 30.0f / 64.0f, "region in rect bottom-right");
  EXPECT_EQ(GraphTable()->count, 1) << "no handle is left behind";
}

TEST_F(DrawGeometry, RotatedRectangleIsTwoTrianglesTrapezoidIsAGrid) {
  Capture cap;
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  auto rot = [&](float x, float y, float* ox, float* oy) {
    *ox = 200 + x * c - y * s;
    *oy = 200 + x * s + y * c;
  };
  float x[4], y[4];
  rot(0, 0, &x[0], &y[0]);
  rot(100, 0, &x[1], &y[1]);
  rot(100, 50, &x[2], &y[2]);
  rot(0, 50, &x[3], &y[3]);
  ASSERT_EQ(DrawGraphQuadF(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], graph_, 0), 0);
  EXPECT_EQ(cap.Vertices(), 6u);
  cap.calls.clear();
  ASSERT_EQ(DrawGraphQuadF(10, 0, 90, 0, 100, 50, 0, 50, graph_, 0), 0);
  EXPECT_EQ(cap.Vertices(), 7u * 7u * 6u);
  // The grid's corners are the quad's, with the piece's full texture span at the outer edges.
  const Draw2DCorner& first = cap.calls.front().v[0];
  EXPECT_FLOAT_EQ(first.x, 9.5f);
  EXPECT_FLOAT_EQ(first.u, 0.0f);
}

TEST_F(DrawGeometry, MirroredQuadKeepsTheWinding) {
  Capture cap;
  ASSERT_EQ(DrawGraphQuadF(100, 0, 0, 0, 0, 50, 100, 50, graph_, 0), 0);
  ASSERT_EQ(cap.Vertices(), 6u);
  auto winding = [](const Draw2DCorner* t) {
    return (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
  };
  const Draw2DCorner* v = cap.calls[0].v.data();
  EXPECT_GT(winding(v), 0.0f);
  EXPECT_GT(winding(v + 3), 0.0f);
}

TEST_F(DrawGeometry, PiecesOfATiledGraphFollowTheQuad) {
  SetGraphMaxTextureSize(64);
  BASEIMAGE wide = MakeImage(128, 32, false, Pattern);
  const int g = CreateGraphFromBaseImage(&wide, nullptr);
  ASSERT_GE(g, 0);
  ASSERT_EQ(GetGraph(g)->pieceCount, 2);
  Capture cap;
  // A parallelogram twice the graph's size: the second piece starts at half its top edge.
  ASSERT_EQ(DrawGraphQuadF(0, 0, 256, 0, 256, 64, 0, 64, g, 0), 0);
  ASSERT_EQ(cap.calls.size(), 2u);
  EXPECT_EQ(cap.calls[1].tile, 1);
  EXPECT_FLOAT_EQ(cap.calls[1].v[0].x, 127.5f);
  FreeBaseImage(&wide);
}

TEST_F(DrawGeometry, DrawingAGraphOntoItselfIsRefused) {
  Capture cap;
  SS().drawScreen = graph_;
  EXPECT_EQ(DrawGraphAt(0, 0, graph_, 0), -1);
  const int sub = CreateSubGraph(0, 0, 10, 10, graph_);
  EXPECT_EQ(DrawGraphAt(0, 0, sub, 0), -1) << "a graph sharing the draw screen's textures";
  SS().drawScreen = DRAW_SCREEN_BACK;
  EXPECT_EQ(DrawGraphAt(0, 0, sub, 0), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), -1);
  EXPECT_EQ(DrawGraphAt(0, 0, 0x04001234, 0), -1);
}

}  // namespace
