// The rest of the pipeline: clipping in homogeneous space, lines and points, texture
// coordinate transforms and generation, stencil, numbered captures.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

struct XYZColor {
  float x, y, z;
  DWORD color;
};

void CountingBlend(Device& d) {
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
}

void SetPerspective(Device& d) {
  // Camera at the origin looking along +z, 90 degrees, near 1, far 100.
  D3DMATRIX proj{};
  const float zn = 1, zf = 100;
  proj._11 = 1;
  proj._22 = 1;
  proj._33 = zf / (zf - zn);
  proj._34 = 1;
  proj._43 = -zn * zf / (zf - zn);
  d->SetTransform(D3DTS_PROJECTION, &proj);
}

}  // namespace

// A triangle crossing the near plane and the camera (some w < 0) shows only its visible part:
// a floor under the camera seen in perspective covers the lower half of the screen exactly
// down to the horizon, once per pixel.
TEST(D3D9Pipeline, ClippingAtTheNearPlaneAndBehindTheCamera) {
  const int size = 32;
  Device d(size, size);
  d.Clear(0);
  CountingBlend(d);
  SetPerspective(d);
  // Two triangles of a floor at y = -1 running from behind the camera (z = -50) to z = 90.
  XYZColor floor[6] = {{-200, -1, -50, 0xff010101}, {200, -1, 90, 0xff010101}, {200, -1, -50, 0xff010101},
                       {-200, -1, -50, 0xff010101}, {-200, -1, 90, 0xff010101}, {200, -1, 90, 0xff010101}};
  d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, floor, sizeof(XYZColor)), D3D_OK);
  auto px = d.Pixels();
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Screen y of the pixel centre in clip space: ndc = 1 - 2 y / size. The floor at depth z
      // projects to ndc y = -1 / z, so rows with ndc < -1/90 (just under the horizon) show it;
      // the last floor point at z = 90 reaches ndc -1/90.
      const float ndcY = 1.0f - 2.0f * y / size;
      const float ndcX = -1.0f + 2.0f * x / size;
      const int hits = (int)(px[y * size + x] & 0xff);
      ASSERT_LE(hits, 1) << x << "," << y;
      if (ndcY < -0.05f && std::fabs(ndcX) < 0.9f) {
        EXPECT_EQ(hits, 1) << x << "," << y;
      }
      if (ndcY > 0.0f) {
        EXPECT_EQ(hits, 0) << x << "," << y;
      }
    }
}

// Huge triangles far past the screen edges (clipped against the guard band) cover every
// pixel once; a triangle wholly behind the camera draws nothing.
TEST(D3D9Pipeline, GuardBandAndOutsideTriangles) {
  const int size = 24;
  Device d(size, size);
  d.Clear(0);
  CountingBlend(d);
  XYZColor big[6] = {{-1e6f, -1e6f, 0.5f, 0xff010101}, {-1e6f, 1e6f, 0.5f, 0xff010101}, {1e6f, 1e6f, 0.5f, 0xff010101},
                     {-1e6f, -1e6f, 0.5f, 0xff010101}, {1e6f, 1e6f, 0.5f, 0xff010101}, {1e6f, -1e6f, 0.5f, 0xff010101}};
  d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, big, sizeof(XYZColor)), D3D_OK);
  SetPerspective(d);
  XYZColor behind[3] = {{-1, -1, -5, 0xff0000ff}, {1, -1, -5, 0xff0000ff}, {0, 1, -5, 0xff0000ff}};
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, behind, sizeof(XYZColor)), D3D_OK);
  auto px = d.Pixels();
  for (int i = 0; i < size * size; ++i) ASSERT_EQ(px[i] & 0xffffff, 0x010101u) << "pixel " << i;
}

// Lines run from the pixel holding the start to the one before the pixel holding the end (a
// point halfway between two rows belongs to the upper one); strips share their joints without
// drawing them twice; points of size 1 hit one pixel.
TEST(D3D9Pipeline, LinesAndPoints) {
  Device d(16, 16);
  d.Clear(0);
  CountingBlend(d);
  // The library's 2D lines sit half a pixel up and left of pixel centres.
  TLVertex h[2] = {{1.5f, 2.5f, 0.5f, 1, 0xff010101}, {9.5f, 2.5f, 0.5f, 1, 0xff010101}};
  TLVertex v[2] = {{12.5f, 1.5f, 0.5f, 1, 0xff010101}, {12.5f, 6.5f, 0.5f, 1, 0xff010101}};
  TLVertex strip[3] = {{1.5f, 9.5f, 0.5f, 1, 0xff010101}, {5.5f, 13.5f, 0.5f, 1, 0xff010101},
                       {9.5f, 9.5f, 0.5f, 1, 0xff010101}};
  TLVertex point = {14, 14, 0.5f, 1, 0xff010101};
  d->SetFVF(kTLFVF);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_LINELIST, 1, h, sizeof(TLVertex)), D3D_OK);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(TLVertex)), D3D_OK);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(TLVertex)), D3D_OK);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(TLVertex)), D3D_OK);
  auto px = d.Pixels();
  auto hits = [&](int x, int y) { return (int)(px[y * 16 + x] & 0xff); };
  for (int x = 0; x < 12; ++x) EXPECT_EQ(hits(x, 2), x >= 2 && x < 10 ? 1 : 0) << "horizontal x " << x;
  for (int y = 0; y < 16; ++y) EXPECT_EQ(hits(12, y), y >= 2 && y < 7 ? 1 : 0) << "vertical y " << y;
  // The diagonal strip: (2,10) .. (5,13) down, then (6,13) .. (9,10) up, each once.
  const int diag[][2] = {{2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, 13}, {7, 12}, {8, 11}, {9, 10}};
  for (auto& p : diag) EXPECT_EQ(hits(p[0], p[1]), 1) << p[0] << "," << p[1];
  EXPECT_EQ(hits(9, 9), 0);
  EXPECT_EQ(hits(14, 14), 1);
  EXPECT_EQ(hits(15, 14) + hits(13, 14) + hits(14, 13) + hits(14, 15), 0);
  int total = 0;
  for (uint32_t p : px) total += (int)(p & 0xff);
  EXPECT_EQ(total, 8 + 5 + 8 + 1);
}

// Lines longer than a screen tile, in both directions and along both axes: every pixel from
// the start up to the end once, none twice at the tile edges.
TEST(D3D9Pipeline, LinesAcrossTiles) {
  struct Case {
    const char* what;
    float x0, y0, x1, y1;
    int first, last, fixed;  // pixels first..last (inclusive) on row or column `fixed`
    bool horizontal;
  } cases[] = {
      {"rightward", 3.5f, 5.5f, 200.5f, 5.5f, 4, 200, 5, true},
      {"leftward", 200.5f, 5.5f, 3.5f, 5.5f, 5, 201, 5, true},
      {"downward", 70.5f, 1.5f, 70.5f, 150.5f, 2, 150, 70, false},
      {"upward", 70.5f, 150.5f, 70.5f, 1.5f, 3, 151, 70, false},
  };
  for (const Case& c : cases) {
    Device d(208, 160);
    d.Clear(0);
    CountingBlend(d);
    TLVertex v[2] = {{c.x0, c.y0, 0.5f, 1, 0xff010101}, {c.x1, c.y1, 0.5f, 1, 0xff010101}};
    d->SetFVF(kTLFVF);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(TLVertex)), D3D_OK) << c.what;
    auto px = d.Pixels();
    int total = 0;
    for (uint32_t p : px) total += (int)(p & 0xff);
    EXPECT_EQ(total, c.last - c.first + 1) << c.what;
    for (int i = c.first; i <= c.last; ++i) {
      const int x = c.horizontal ? i : c.fixed, y = c.horizontal ? c.fixed : i;
      EXPECT_EQ(px[(size_t)y * 208 + x] & 0xff, 1u) << c.what << " at " << x << ", " << y;
    }
  }
}

// Texture coordinates through the stage's matrix (two-dimensional coordinates take their
// translation from the third row) and generated from camera-space positions.
TEST(D3D9Pipeline, TextureTransformsAndGeneration) {
  Device d(8, 8, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xff000000u | x * 32 << 16 | y * 32 << 8;
  tex->UnlockRect(0);
  d->SetTexture(0, tex);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  // Shift by 3 texels in u and 2 in v.
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  m._31 = 3.0f / 8;
  m._32 = 2.0f / 8;
  d->SetTransform(D3DTS_TEXTURE0, &m);
  d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  ASSERT_EQ(d.TexturedQuad(8, 8), D3D_OK);
  auto px = d.Pixels();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t expected = 0xff000000u | ((x + 3) % 8) * 32 << 16 | ((y + 2) % 8) * 32 << 8;
      ASSERT_EQ(px[y * 8 + x], expected) << x << "," << y;
    }
  // Projected coordinates: (u, v, 1, 0) times a matrix that puts 2 in the third component;
  // divided by it, the texture repeats twice as slowly (the left half of the quad shows x 0..3).
  D3DMATRIX p{};
  p._11 = p._22 = 1;
  p._33 = 2;  // the padded 1 becomes a divisor of 2
  d->SetTransform(D3DTS_TEXTURE0, &p);
  d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  d.TexturedQuad(8, 8);
  px = d.Pixels();
  // Pixel x samples u = (x + 0.5) / 8 / 2, texel floor((x + 0.5) / 2).
  for (int x = 0; x < 8; ++x) EXPECT_EQ((px[x] >> 16) & 0xff, (uint32_t)((x / 2) * 32)) << x;
  // Generated from camera-space position: a transformed quad, coordinates = (x, y) scaled.
  d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  D3DMATRIX g{};
  g._11 = 0.5f;
  g._22 = -0.5f;
  g._41 = 0.5f + 0.5f / 8;  // camera x -1..1 to u 0..1, plus half a texel
  g._42 = 0.5f + 0.5f / 8;
  g._44 = 1;
  d->SetTransform(D3DTS_TEXTURE0, &g);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  XYZColor wall[4] = {{-1, 1, 0.5f, 0}, {1, 1, 0.5f, 0}, {-1, -1, 0.5f, 0}, {1, -1, 0.5f, 0}};
  d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(XYZColor));
  px = d.Pixels();
  // Pixel (x, y) is at camera (x / 4 - 1, 1 - y / 4): u = x / 8 + 1 / 16 picks texel x.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(px[y * 8 + x], 0xff000000u | x * 32 << 16 | y * 32 << 8) << "generated " << x << "," << y;
  d->SetTexture(0, nullptr);
  tex->Release();
}

// Stencil: marking pixels with REPLACE, then drawing only where they are marked; the counter-
// clockwise side of two-sided stencil has its own operations.
// Vertex blending between the first two world matrices: the weight in the vertex picks the
// share of world 0, the rest goes to world 1; weights or matrix indices a vertex lacks read 0.
TEST(D3D9Pipeline, VertexBlendWeights) {
  struct Plain {
    float x, y, z;
    DWORD color;
  };
  struct Weighted {
    float x, y, z, w0;
    DWORD color;
  };
  struct Case {
    const char* what;
    DWORD blend;
    bool indexed;
    bool weighted;
    float weight;
    int litX;  // the column the point lands in: 4 under world 0, 12 under world 1
  } cases[] = {
      {"no blending", D3DVBF_DISABLE, false, false, 0, 4},
      {"weight 1", D3DVBF_1WEIGHTS, false, true, 1, 4},
      {"weight 0", D3DVBF_1WEIGHTS, false, true, 0, 12},
      {"weight 1/2", D3DVBF_1WEIGHTS, false, true, 0.5f, 8},
      {"no weight in the vertex", D3DVBF_1WEIGHTS, false, false, 0, 12},
      {"no matrix indices in the vertex", D3DVBF_1WEIGHTS, true, true, 0, 4},
  };
  for (const Case& c : cases) {
    Device d(16, 16);
    d.Clear(0);
    // World 1 moves x by one clip-space unit (8 pixels).
    D3DMATRIX move{};
    move._11 = move._22 = move._33 = move._44 = 1;
    move._41 = 1;
    d->SetTransform(D3DTS_WORLDMATRIX(1), &move);
    d->SetRenderState(D3DRS_VERTEXBLEND, c.blend);
    d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, c.indexed);
    // Vertex x = -0.5 lands on pixel 4 under world 0.
    if (c.weighted) {
      Weighted v{-0.5f, 0, 0.5f, c.weight, 0xffffffff};
      d->SetFVF(D3DFVF_XYZB1 | D3DFVF_DIFFUSE);
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK) << c.what;
    } else {
      Plain v{-0.5f, 0, 0.5f, 0xffffffff};
      d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK) << c.what;
    }
    auto px = d.Pixels();
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(px[8 * 16 + x] & 0xffffff, x == c.litX ? 0xffffffu : 0u) << c.what << ", x " << x;
  }
}

TEST(D3D9Pipeline, Stencil) {
  Device d(8, 8, D3DFMT_X8R8G8B8, D3DFMT_D24S8);
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  d->SetRenderState(D3DRS_STENCILREF, 5);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  d.Quad(0, 0, 4, 8, 0xffffffff);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  d.Quad(0, 0, 8, 8, 0xffff0000);
  EXPECT_EQ(d.At(1, 1), 0xff0000u);
  EXPECT_EQ(d.At(6, 1), 0u);
  // The marked half now holds 6: a second EQUAL 5 pass draws nothing there.
  d.Quad(0, 0, 8, 8, 0xff00ff00);
  EXPECT_EQ(d.At(1, 1), 0xff0000u);
  d->SetRenderState(D3DRS_STENCILREF, 6);
  d.Quad(0, 0, 8, 8, 0xff0000ff);
  EXPECT_EQ(d.At(1, 1), 0x0000ffu);
  // Two-sided: clockwise and counter-clockwise faces take their own functions.
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0, 1.0f, 0);
  d->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
  d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  d->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_NEVER);
  TLVertex cw[3] = {{0, 0, 0.5f, 1, 0xffffffff}, {8, 0, 0.5f, 1, 0xffffffff}, {0, 8, 0.5f, 1, 0xffffffff}};
  TLVertex ccw[3] = {{8, 8, 0.5f, 1, 0xffffffff}, {8, 0, 0.5f, 1, 0xffffffff}, {0, 8, 0.5f, 1, 0xffffffff}};
  d->SetFVF(kTLFVF);
  d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(TLVertex));
  d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TLVertex));
  EXPECT_EQ(d.At(1, 1), 0xffffffu);
  EXPECT_EQ(d.At(7, 7), 0u);
}

// KYLIB_CAPTURE with a number pattern and a step writes every K-th presented frame.
TEST(D3D9Pipeline, NumberedCaptures) {
  char folder[] = "/tmp/kyd3d9capture-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string pattern = std::string(folder) + "/frame%03d.png,2";
  setenv("KYLIB_CAPTURE", pattern.c_str(), 1);
  Device d(8, 8);
  const uint64_t first = D3D9TestGetPresentCount() + 1;
  for (int i = 0; i < 4; ++i) {
    d.Clear(0xff000000u | (uint32_t)(i * 60) << 16);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  unsetenv("KYLIB_CAPTURE");
  int written = 0;
  for (uint64_t n = first; n < first + 4; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/frame%03llu.png", (unsigned long long)n);
    const std::string path = std::string(folder) + name;
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    EXPECT_EQ(exists, n % 2 == 0) << path;
    if (exists) {
      ++written;
      EXPECT_GT(st.st_size, 40);
      unlink(path.c_str());
    }
  }
  EXPECT_EQ(written, 2);
  rmdir(folder);
}
