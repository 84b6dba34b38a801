// Rasterization: pixel centres, the top-left fill rule, clears, viewport, scissor, culling,
// depth test, write, bias and clear, the colour write mask, and the same image on any number
// of worker threads.
#include <cmath>
#include <random>

#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

// Additive drawing of 0x010101 per hit, so a pixel's red value counts how often it was hit.
void CountingBlend(Device& d) {
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
}

void Triangle(Device& d, float x0, float y0, float x1, float y1, float x2, float y2, DWORD color) {
  TLVertex v[3] = {{x0, y0, 0.5f, 1, color}, {x1, y1, 0.5f, 1, color}, {x2, y2, 0.5f, 1, color}};
  d->SetFVF(kTLFVF);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3D_OK);
}

}  // namespace

// Squares with corners on pixel centres and between them cover exactly the pixels whose
// centres lie inside, counting left and top edges in and right and bottom edges out.
TEST(D3D9Raster, PixelCentresAndEdgeOwnership) {
  struct Case {
    float x0, y0, x1, y1;
    int px0, py0, px1, py1;  // covered pixels, inclusive
  } cases[] = {
      {0, 0, 2, 2, 0, 0, 1, 1},
      {-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1},
      {0.5f, 0.5f, 2.5f, 2.5f, 1, 1, 2, 2},
      {3.25f, 1.75f, 6.75f, 4.25f, 4, 2, 6, 4},
      {5, 5, 5.5f, 5.5f, 5, 5, 5, 5},
      {5.5f, 5.5f, 6, 6, -1, -1, -2, -2},  // holds no centre
  };
  for (const Case& c : cases) {
    Device d(16, 16);
    d.Clear(0);
    d.Quad(c.x0, c.y0, c.x1, c.y1, 0xffffffff);
    auto px = d.Pixels();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        bool expected = x >= c.px0 && x <= c.px1 && y >= c.py0 && y <= c.py1;
        ASSERT_EQ((px[y * 16 + x] & 0xffffff) != 0, expected)
            << "quad (" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ") pixel " << x << "," << y;
      }
  }
}

// A fan of thin and wide triangles around a centre on a pixel centre, with vertices on and off
// pixel centres: every pixel inside the outline is drawn exactly once, none twice.
TEST(D3D9Raster, FanHasNoGapsOrDoubleHits) {
  const int size = 64;
  Device d(size, size);
  d.Clear(0);
  CountingBlend(d);
  const float cx = 32, cy = 32;
  const int spokes = 37;
  std::vector<std::pair<float, float>> rim;
  for (int i = 0; i < spokes; ++i) {
    float a = (float)i / spokes * 6.2831853f + 0.04f * (i % 3);
    float r = (i % 4 == 0) ? 24.0f : 27.5f;
    // Snap to quarter pixels so that many edges pass exactly through pixel centres.
    rim.emplace_back(std::round((cx + r * std::cos(a)) * 4) / 4, std::round((cy + r * std::sin(a)) * 4) / 4);
  }
  for (int i = 0; i < spokes; ++i) {
    auto p = rim[i], q = rim[(i + 1) % spokes];
    Triangle(d, cx, cy, p.first, p.second, q.first, q.second, 0xff010101);
  }
  // Also a grid of triangles sharing edges with vertices exactly on pixel centres.
  auto px = d.Pixels();
  int inside = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int hits = (int)(px[y * size + x] & 0xff);
      ASSERT_LE(hits, 1) << "pixel " << x << "," << y << " drawn twice";
      // Pixels clearly inside the outline (distance to the centre below the inner radius).
      float dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < 22.0f * 22.0f) {
        ASSERT_EQ(hits, 1) << "gap at " << x << "," << y;
        ++inside;
      }
    }
  EXPECT_GT(inside, 1400);
}

TEST(D3D9Raster, GridOfSharedEdgesCoversEveryPixelOnce) {
  const int size = 48;
  Device d(size, size);
  d.Clear(0);
  CountingBlend(d);
  // Cells of 3 x 3 pixels, cut along alternating diagonals, corners on pixel centres.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.9f, 0.9f);
  const int n = 16;
  float gx[n + 1][n + 1], gy[n + 1][n + 1];
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      bool edge = i == 0 || j == 0 || i == n || j == n;
      gx[j][i] = i * 3.0f + (edge ? 0.0f : std::round(jitter(rng) * 8) / 8);
      gy[j][i] = j * 3.0f + (edge ? 0.0f : std::round(jitter(rng) * 8) / 8);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      float ax = gx[j][i], ay = gy[j][i], bx = gx[j][i + 1], by = gy[j][i + 1];
      float cx = gx[j + 1][i], cy = gy[j + 1][i], ex = gx[j + 1][i + 1], ey = gy[j + 1][i + 1];
      if ((i + j) & 1) {
        Triangle(d, ax, ay, bx, by, ex, ey, 0xff010101);
        Triangle(d, ax, ay, ex, ey, cx, cy, 0xff010101);
      } else {
        Triangle(d, ax, ay, bx, by, cx, cy, 0xff010101);
        Triangle(d, bx, by, ex, ey, cx, cy, 0xff010101);
      }
    }
  auto px = d.Pixels();
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) ASSERT_EQ(px[y * size + x] & 0xff, 1u) << "pixel " << x << "," << y;
}

TEST(D3D9Raster, ClearWithRectanglesViewportAndScissor) {
  Device d(32, 32);
  d.Clear(0xff000000);
  D3DRECT rects[2] = {{2, 2, 6, 5}, {20, 20, 40, 40}};  // the second is cut to the target
  ASSERT_EQ(d->Clear(2, rects, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0), D3D_OK);
  EXPECT_EQ(d.At(2, 2), 0x00ff00u);
  EXPECT_EQ(d.At(5, 4), 0x00ff00u);
  EXPECT_EQ(d.At(6, 4), 0u);
  EXPECT_EQ(d.At(31, 31), 0x00ff00u);
  // A clear is confined to the viewport.
  D3DVIEWPORT9 vp{8, 8, 4, 4, 0, 1};
  ASSERT_EQ(d->SetViewport(&vp), D3D_OK);
  d.Clear(0xffff0000);
  EXPECT_EQ(d.At(8, 8), 0xff0000u);
  EXPECT_EQ(d.At(11, 11), 0xff0000u);
  EXPECT_EQ(d.At(12, 12), 0u);
  EXPECT_EQ(d.At(7, 8), 0u);
  // And to the scissor rectangle while it is on.
  D3DVIEWPORT9 full{0, 0, 32, 32, 0, 1};
  d->SetViewport(&full);
  RECT scissor{0, 0, 3, 32};
  d->SetScissorRect(&scissor);
  d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  d.Clear(0xff0000ff);
  EXPECT_EQ(d.At(2, 30), 0x0000ffu);
  EXPECT_EQ(d.At(3, 30), 0u);
  // Errors: rectangles without a count, a count without rectangles, no flags.
  EXPECT_EQ(d->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->Clear(0, rects, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

TEST(D3D9Raster, ViewportAndScissorClipDrawing) {
  Device d(32, 32);
  d.Clear(0);
  D3DVIEWPORT9 vp{4, 6, 10, 8, 0, 1};
  ASSERT_EQ(d->SetViewport(&vp), D3D_OK);
  d.Quad(-100, -100, 100, 100, 0xffffffff);
  RECT scissor{20, 0, 24, 32};
  D3DVIEWPORT9 full{0, 0, 32, 32, 0, 1};
  d->SetViewport(&full);
  d->SetScissorRect(&scissor);
  d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  d.Quad(-100, 10, 100, 12, 0xffff0000);
  auto px = d.Pixels();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint32_t expected = 0;
      if (x >= 4 && x < 14 && y >= 6 && y < 14) expected = 0xffffff;
      if (x >= 20 && x < 24 && y >= 10 && y < 12) expected = 0xff0000;
      ASSERT_EQ(px[y * 32 + x] & 0xffffff, expected) << x << "," << y;
    }
  // A viewport outside the render target is refused.
  D3DVIEWPORT9 bad{30, 0, 4, 4, 0, 1};
  EXPECT_EQ(d->SetViewport(&bad), D3DERR_INVALIDCALL);
}

// Culling of transformed and pre-transformed triangles both ways.
TEST(D3D9Raster, CullingBothWays) {
  struct Case {
    DWORD mode;
    bool clockwiseDrawn, counterDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
  for (const Case& c : cases) {
    for (int transformed = 0; transformed < 2; ++transformed) {
      Device d(16, 16);
      d.Clear(0);
      d->SetRenderState(D3DRS_CULLMODE, c.mode);
      if (transformed) {
        // Identity transforms: clip space is the screen, y up. (-1,1) is the top-left.
        struct V {
          float x, y, z;
          DWORD color;
        };
        V cw[3] = {{-1, 1, 0.5f, 0xffff0000}, {0, 1, 0.5f, 0xffff0000}, {-1, 0, 0.5f, 0xffff0000}};
        V ccw[3] = {{1, -1, 0.5f, 0xff00ff00}, {1, 0, 0.5f, 0xff00ff00}, {0, -1, 0.5f, 0xff00ff00}};
        d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(V)), D3D_OK);
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(V)), D3D_OK);
      } else {
        // On screen (y down): top-left, top-right, bottom-left runs clockwise.
        Triangle(d, 0, 0, 8, 0, 0, 8, 0xffff0000);
        Triangle(d, 16, 16, 16, 8, 8, 16, 0xff00ff00);  // bottom-right, top-right, bottom-left
      }
      EXPECT_EQ(d.At(1, 1) == 0xff0000u, c.clockwiseDrawn) << "mode " << c.mode << " transformed " << transformed;
      EXPECT_EQ(d.At(14, 14) == 0x00ff00u, c.counterDrawn) << "mode " << c.mode << " transformed " << transformed;
    }
  }
}

TEST(D3D9Raster, DepthTestWriteAndClear) {
  struct Case {
    DWORD func;
    bool nearDrawn;  // second quad at z 0.3 over a first at z 0.5
    bool equalDrawn;  // second quad at z 0.5 over a first at z 0.5
  } cases[] = {{D3DCMP_NEVER, false, false},      {D3DCMP_LESS, true, false},   {D3DCMP_EQUAL, false, true},
               {D3DCMP_LESSEQUAL, true, true},    {D3DCMP_GREATER, false, false}, {D3DCMP_NOTEQUAL, true, false},
               {D3DCMP_GREATEREQUAL, false, true}, {D3DCMP_ALWAYS, true, true}};
  for (D3DFORMAT depth : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D24S8}) {
    for (const Case& c : cases) {
      Device d(8, 8, D3DFMT_X8R8G8B8, depth);
      d->SetRenderState(D3DRS_ZENABLE, TRUE);
      d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
      d->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      d.Quad(0, 0, 8, 8, 0xff0000ff, 0.5f);
      d->SetRenderState(D3DRS_ZFUNC, c.func);
      d.Quad(0, 0, 4, 8, 0xffff0000, 0.3f);
      d.Quad(4, 0, 8, 8, 0xff00ff00, 0.5f);
      EXPECT_EQ(d.At(1, 1) == 0xff0000u, c.nearDrawn) << "func " << c.func << " format " << depth;
      EXPECT_EQ(d.At(6, 1) == 0x00ff00u, c.equalDrawn) << "func " << c.func << " format " << depth;
    }
  }
  // Depth writes off leave the buffer as it was; clearing depth restores far.
  Device d(8, 8);
  d->SetRenderState(D3DRS_ZENABLE, TRUE);
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  d.Quad(0, 0, 8, 8, 0xff0000ff, 0.2f);
  d.Quad(0, 0, 8, 8, 0xffff0000, 0.6f);
  EXPECT_EQ(d.At(3, 3), 0xff0000u);
  d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  d.Quad(0, 0, 8, 8, 0xff00ff00, 0.2f);
  d.Quad(0, 0, 8, 8, 0xffffffff, 0.6f);
  EXPECT_EQ(d.At(3, 3), 0x00ff00u);
  D3DRECT half{0, 0, 4, 8};
  d->Clear(1, &half, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d.Quad(0, 0, 8, 8, 0xffffffff, 0.6f);
  EXPECT_EQ(d.At(1, 3), 0xffffffu);
  EXPECT_EQ(d.At(6, 3), 0x00ff00u);
}

// A depth surface smaller than the render target: with depth or stencil work on, triangles,
// lines and points reach only the pixels the depth surface has; with both off, the whole
// target.
TEST(D3D9Raster, DepthSurfaceSmallerThanTheTarget) {
  struct Case {
    const char* what;
    BOOL z, stencil;
    D3DPRIMITIVETYPE type;
    bool limited;  // drawn only inside the 4 x 4 depth surface
  } cases[] = {
      {"depth test, triangles", TRUE, FALSE, D3DPT_TRIANGLELIST, true},
      {"stencil test, triangles", FALSE, TRUE, D3DPT_TRIANGLELIST, true},
      {"both, lines", TRUE, TRUE, D3DPT_LINELIST, true},
      {"depth test, points", TRUE, FALSE, D3DPT_POINTLIST, true},
      {"neither, triangles", FALSE, FALSE, D3DPT_TRIANGLELIST, false},
  };
  for (const Case& c : cases) {
    Device d(8, 8, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(d->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr), D3D_OK);
    d->SetDepthStencilSurface(depth);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    d->SetRenderState(D3DRS_ZENABLE, c.z);
    d->SetRenderState(D3DRS_STENCILENABLE, c.stencil);
    d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    d->SetFVF(kTLFVF);
    std::vector<TLVertex> v;
    const DWORD white = 0xffffffff;
    if (c.type == D3DPT_TRIANGLELIST) {
      v = {{-1, -1, 0.5f, 1, white}, {20, -1, 0.5f, 1, white}, {-1, 20, 0.5f, 1, white}};
    } else {
      // A line and a point on every row.
      for (int y = 0; y < 8; ++y) {
        if (c.type == D3DPT_LINELIST) {
          v.push_back({0, y + 0.5f, 0.5f, 1, white});
          v.push_back({8, y + 0.5f, 0.5f, 1, white});
        } else {
          for (int x = 0; x < 8; ++x) v.push_back({x + 0.5f, y + 0.5f, 0.5f, 1, white});
        }
      }
    }
    const UINT count = c.type == D3DPT_TRIANGLELIST ? 1 : c.type == D3DPT_LINELIST ? 8 : 64;
    ASSERT_EQ(d->DrawPrimitiveUP(c.type, count, v.data(), sizeof(TLVertex)), D3D_OK) << c.what;
    auto px = d.Pixels();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool inside = x < 4 && y < 4;
        if (c.type == D3DPT_TRIANGLELIST && x + y > 17) continue;  // outside the triangle
        EXPECT_EQ(px[y * 8 + x] & 0xffffff, (inside || !c.limited) ? 0xffffffu : 0u)
            << c.what << " at " << x << ", " << y;
      }
    d->SetDepthStencilSurface(nullptr);
    depth->Release();
  }
}

TEST(D3D9Raster, DepthBiasMovesDepth) {
  Device d(8, 8, D3DFMT_X8R8G8B8, D3DFMT_D24X8);
  d->SetRenderState(D3DRS_ZENABLE, TRUE);
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d.Quad(0, 0, 8, 8, 0xff0000ff, 0.5f);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  // The same depth does not pass LESS, a negative bias pulls it in front, a positive one back.
  float bias = -0.01f;
  d->SetRenderState(D3DRS_DEPTHBIAS, FloatState(bias));
  d.Quad(0, 0, 4, 8, 0xffff0000, 0.5f);
  bias = 0.01f;
  d->SetRenderState(D3DRS_DEPTHBIAS, FloatState(bias));
  d.Quad(4, 0, 8, 8, 0xff00ff00, 0.505f);
  EXPECT_EQ(d.At(1, 1), 0xff0000u);
  EXPECT_EQ(d.At(6, 1), 0x0000ffu);
  // Slope-scaled bias on a sloped triangle: without it the second draw at the same depths loses.
  bias = 0.0f;
  d->SetRenderState(D3DRS_DEPTHBIAS, FloatState(bias));
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  TLVertex slope[4] = {{0, 0, 0.1f, 1, 0xff0000ff}, {8, 0, 0.9f, 1, 0xff0000ff},
                       {0, 8, 0.1f, 1, 0xff0000ff}, {8, 8, 0.9f, 1, 0xff0000ff}};
  d->SetFVF(kTLFVF);
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, slope, sizeof(TLVertex));
  float slopeScale = -1.0f;
  d->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatState(slopeScale));
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  for (TLVertex& v : slope) v.color = 0xffff0000;
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, slope, sizeof(TLVertex));
  EXPECT_EQ(d.At(4, 4), 0xff0000u);
}

TEST(D3D9Raster, ColorWriteMask) {
  Device d(4, 4, D3DFMT_A8R8G8B8);
  d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80402010, 1.0f, 0);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA);
  d.Quad(0, 0, 4, 4, 0xffffffff);
  EXPECT_EQ(d.Pixels()[5], 0xff40ff10u);
}

// The same scene on one worker and on all of them gives the same pixels.
TEST(D3D9Raster, SameImageOnAnyThreadCount) {
  auto render = [](int threads) {
    D3D9TestSetWorkerThreads(threads);
    Device d(200, 150);
    d.Clear(0xff203040);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(-20.0f, 220.0f), depth(0.0f, 1.0f), uv(-2.0f, 3.0f);
    std::uniform_int_distribution<uint32_t> color(0, 0xffffffffu);
    d->SetFVF(kTLFVF);
    for (int i = 0; i < 400; ++i) {
      TLVertex v[3];
      for (TLVertex& p : v) p = TLVertex{pos(rng), pos(rng) * 0.75f, 0.5f, 1.0f, color(rng)};
      d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex));
    }
    // Depth-tested, bilinear, mipmapped, perspective-textured triangles and lines on top.
    IDirect3DTexture9* tex = nullptr;
    d->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    for (UINT l = 0; l < tex->GetLevelCount(); ++l) {
      D3DLOCKED_RECT lr;
      D3DSURFACE_DESC desc;
      tex->GetLevelDesc(l, &desc);
      tex->LockRect(l, &lr, nullptr, 0);
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = color(rng);
      tex->UnlockRect(l);
    }
    d->SetTexture(0, tex);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    d->SetRenderState(D3DRS_ZENABLE, TRUE);
    d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    d->SetFVF(kTLTexFVF);
    for (int i = 0; i < 200; ++i) {
      TLTexVertex v[3];
      for (TLTexVertex& p : v)
        p = TLTexVertex{pos(rng), pos(rng) * 0.75f, depth(rng), 0.2f + depth(rng), color(rng), uv(rng), uv(rng)};
      d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLTexVertex));
    }
    d->SetTexture(0, nullptr);
    tex->Release();
    d->SetFVF(kTLFVF);
    for (int i = 0; i < 100; ++i) {
      TLVertex v[2];
      for (TLVertex& p : v) p = TLVertex{pos(rng), pos(rng) * 0.75f, depth(rng), 1.0f, color(rng)};
      d->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(TLVertex));
    }
    return d.Pixels();
  };
  auto one = render(1);
  auto many = render(0);
  D3D9TestSetWorkerThreads(0);
  ASSERT_EQ(one.size(), many.size());
  for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], many[i]) << "pixel " << i;
}
