// Large draws are clipped and set up in batches on the worker threads: the pixels must be the
// same as drawing the primitives one small draw at a time on one thread, in submission order,
// and a draw must show the vertices it was given even when their buffer changes right after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_d3d9/d3d9_fixture.h"
#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace {

using d3d9test::Device;
using d3d9test::kTLFVF;
using d3d9test::TLVertex;

constexpr int kW = 160, kH = 120;

using d3d9test::Random;

// Many half-transparent triangles piled over the same pixels: every pixel's colour depends on
// the order they were blended in. Some cross the screen's edges (clipped or set up partly off
// screen), some face away.
std::vector<TLVertex> OverlappingTriangles(int count) {
  std::vector<TLVertex> v;
  Random r{12345};
  for (int i = 0; i < count; ++i) {
    const float cx = r.Uniform(-20, kW + 20), cy = r.Uniform(-20, kH + 20), size = r.Uniform(6, 60);
    const DWORD color = 0x80000000u | (r.Next() & 0xffffff);
    for (int k = 0; k < 3; ++k)
      v.push_back(TLVertex{cx + r.Uniform(-size, size), cy + r.Uniform(-size, size), r.Uniform(0, 1), 1, color});
  }
  return v;
}

// The vertices go through the fixed-function stage as screen-space vertices, or through a
// vertex shader as clip-space positions (the same layout: four floats and a colour).
enum class Path { kPretransformed, kShader };

struct Shading {
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  void Release() {
    if (vs) vs->Release();
    if (decl) decl->Release();
  }
};

Shading BlendState(Device& d, Path path) {
  Shading s;
  if (path == Path::kShader) {
    const std::vector<uint32_t> code =
        kyshader::test::Asm("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n");
    EXPECT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(code.data()), &s.vs), D3D_OK);
    D3DVERTEXELEMENT9 e[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                             {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                             D3DDECL_END()};
    EXPECT_EQ(d->CreateVertexDeclaration(e, &s.decl), D3D_OK);
    d->SetVertexDeclaration(s.decl);
    d->SetVertexShader(s.vs);
  } else {
    d->SetFVF(kTLFVF);
  }
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  return s;
}

// The screen-space triangles as clip-space vertices over the same pixels.
std::vector<TLVertex> ToClipSpace(std::vector<TLVertex> v) {
  for (TLVertex& p : v) {
    p.x = (p.x + 0.5f) / kW * 2 - 1;
    p.y = 1 - (p.y + 0.5f) / kH * 2;
    p.rhw = 1;
  }
  return v;
}

// The triangles drawn `perDraw` at a time (0: all in one draw), from a vertex buffer or from
// user memory.
std::vector<uint32_t> Draw(const std::vector<TLVertex>& v, int perDraw, bool buffer, Path path) {
  Device d(kW, kH);
  d.Clear(0xff102030);
  Shading shading = BlendState(d, path);
  const int triangles = (int)v.size() / 3;
  if (perDraw <= 0) perDraw = triangles;
  IDirect3DVertexBuffer9* vb = nullptr;
  if (buffer) {
    EXPECT_EQ(d->CreateVertexBuffer((UINT)(v.size() * sizeof(TLVertex)), 0, kTLFVF, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), v.size() * sizeof(TLVertex));
    vb->Unlock();
    d->SetStreamSource(0, vb, 0, sizeof(TLVertex));
  }
  for (int first = 0; first < triangles; first += perDraw) {
    const int n = std::min(perDraw, triangles - first);
    if (buffer)
      EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, (UINT)first * 3, (UINT)n), D3D_OK);
    else
      EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)n, &v[(size_t)first * 3], sizeof(TLVertex)), D3D_OK);
  }
  std::vector<uint32_t> pixels = d.Pixels();
  if (vb) {
    d->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }
  d.UseFixedFunction();
  shading.Release();
  return pixels;
}

size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

class DrawBatches : public ::testing::TestWithParam<Path> {};

TEST_P(DrawBatches, OneLargeDrawBlendsInSubmissionOrderAtOneAndAllThreads) {
  // Enough triangles for many batches at any thread count.
  const Path path = GetParam();
  std::vector<TLVertex> v = OverlappingTriangles(12000);
  if (path == Path::kShader) v = ToClipSpace(v);
  D3D9TestSetWorkerThreads(1);
  const std::vector<uint32_t> reference = Draw(v, 100, false, path);  // small draws, one thread
  for (int threads : {1, 2, 0}) {
    D3D9TestSetWorkerThreads(threads);
    for (bool buffer : {false, true})
      EXPECT_EQ(Differences(Draw(v, 0, buffer, path), reference), 0u)
          << threads << " thread(s), " << (buffer ? "vertex buffer" : "user memory");
  }
  D3D9TestSetWorkerThreads(0);
  // The scene does show the order: the triangles the other way round give other pixels.
  std::vector<TLVertex> reversed(v.size());
  for (size_t t = 0; t < v.size() / 3; ++t)
    std::copy_n(&v[t * 3], 3, &reversed[reversed.size() - 3 - t * 3]);
  EXPECT_GT(Differences(Draw(reversed, 0, false, path), reference), (size_t)kW * kH / 4);
}

INSTANTIATE_TEST_SUITE_P(Paths, DrawBatches, ::testing::Values(Path::kPretransformed, Path::kShader));

// Each case: triangles in the draw (small and batched), and whether the data is rewritten
// through a lock of the vertex buffer or in the caller's memory after DrawPrimitiveUP.
struct RewriteCase {
  int triangles;
  bool buffer;
};

class DrawThenRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(DrawThenRewrite, TheDrawShowsTheDataItWasGiven) {
  const RewriteCase c = GetParam();
  // The left half red, drawn as c.triangles thin triangles (pairs of them make columns).
  std::vector<TLVertex> v;
  const int columns = c.triangles / 2;
  for (int i = 0; i < columns; ++i) {
    const float x0 = (float)kW / 2 * i / columns - 0.5f, x1 = (float)kW / 2 * (i + 1) / columns - 0.5f;
    const float y0 = -0.5f, y1 = kH - 0.5f;
    const DWORD red = 0xffff0000;
    v.insert(v.end(), {{x0, y0, 0.5f, 1, red}, {x1, y0, 0.5f, 1, red}, {x0, y1, 0.5f, 1, red},
                       {x1, y0, 0.5f, 1, red}, {x1, y1, 0.5f, 1, red}, {x0, y1, 0.5f, 1, red}});
  }
  // What is written over it afterwards: the right half, green.
  std::vector<TLVertex> later = v;
  for (TLVertex& p : later) {
    p.x += kW / 2;
    p.color = 0xff00ff00;
  }
  for (int threads : {1, 0}) {
    D3D9TestSetWorkerThreads(threads);
    Device d(kW, kH);
    d.Clear(0xff000000);
    d->SetFVF(kTLFVF);
    const UINT bytes = (UINT)(v.size() * sizeof(TLVertex));
    if (c.buffer) {
      IDirect3DVertexBuffer9* vb = nullptr;
      ASSERT_EQ(d->CreateVertexBuffer(bytes, D3DUSAGE_DYNAMIC, kTLFVF, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
      void* p = nullptr;
      vb->Lock(0, 0, &p, D3DLOCK_DISCARD);
      std::memcpy(p, v.data(), bytes);
      vb->Unlock();
      d->SetStreamSource(0, vb, 0, sizeof(TLVertex));
      EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, (UINT)c.triangles), D3D_OK);
      ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
      std::memcpy(p, later.data(), bytes);
      vb->Unlock();
      d->SetStreamSource(0, nullptr, 0, 0);
      vb->Release();
    } else {
      std::vector<TLVertex> user = v;
      EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)c.triangles, user.data(), sizeof(TLVertex)), D3D_OK);
      user = later;
    }
    const std::vector<uint32_t> pixels = d.Pixels();
    size_t wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) wrong += (pixels[(size_t)y * kW + x] & 0xffffff) != (x < kW / 2 ? 0xff0000u : 0u);
    EXPECT_EQ(wrong, 0u) << c.triangles << " triangles, " << (c.buffer ? "vertex buffer" : "user memory") << ", "
                         << threads << " thread(s)";
  }
  D3D9TestSetWorkerThreads(0);
}

INSTANTIATE_TEST_SUITE_P(SmallAndBatched, DrawThenRewrite,
                         ::testing::Values(RewriteCase{8, true}, RewriteCase{8, false}, RewriteCase{8000, true},
                                           RewriteCase{8000, false}));

}  // namespace

namespace {

// A large draw with one index outside the vertices it was given (past them, or below the
// lowest) is refused as a whole, at any thread count, though the batches before and after
// that index are fine.
TEST(DrawBatchRefusal, ALargeDrawWithOneVertexOutsideItsMemoryDrawsNothing) {
  // Vertices 1 .. 5999 are the caller's; indices name them.
  std::vector<TLVertex> v;
  std::vector<uint16_t> indices;
  for (int i = 0; i < 6000; ++i) {
    const float x = (float)(i % kW), y = (float)(i / kW % kH);
    v.push_back(TLVertex{x, y, 0.5f, 1, 0xffffffff});
  }
  for (int t = 0; t < 6000; ++t)
    indices.insert(indices.end(), {(uint16_t)(1 + t % 5999), (uint16_t)(1 + (t + 1) % 5999), (uint16_t)(1 + (t + 200) % 5999)});
  for (uint16_t outside : {(uint16_t)6000, (uint16_t)0})
    for (size_t bad : {(size_t)0, indices.size() / 2, indices.size() - 1}) {
      std::vector<uint16_t> damaged = indices;
      damaged[bad] = outside;
      for (int threads : {1, 0}) {
        D3D9TestSetWorkerThreads(threads);
        Device d(kW, kH);
        d.Clear(0xff000000);
        d->SetFVF(kTLFVF);
        EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 5999, 6000, damaged.data(), D3DFMT_INDEX16, v.data(),
                                            sizeof(TLVertex)),
                  D3DERR_INVALIDCALL);
        const std::vector<uint32_t> pixels = d.Pixels();
        EXPECT_EQ((size_t)std::count(pixels.begin(), pixels.end(), 0xff000000u), pixels.size())
            << "index " << outside << " at " << bad << ", " << threads << " thread(s)";
      }
    }
  // Undamaged, the same draw is done.
  Device d(kW, kH);
  d.Clear(0xff000000);
  d->SetFVF(kTLFVF);
  EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 5999, 6000, indices.data(), D3DFMT_INDEX16, v.data(),
                                      sizeof(TLVertex)),
            D3D_OK);
  const std::vector<uint32_t> pixels = d.Pixels();
  EXPECT_LT((size_t)std::count(pixels.begin(), pixels.end(), 0xff000000u), pixels.size());
  D3D9TestSetWorkerThreads(0);
}

}  // namespace

namespace {

// Each primitive type reads its vertex positions in its own way (strips and fans share them
// between primitives): a large indexed draw must give the pixels of the same primitives drawn
// a few at a time.
struct TypeCase {
  D3DPRIMITIVETYPE type;
  const char* name;
};

class DrawBatchTypes : public ::testing::TestWithParam<TypeCase> {};

// The positions primitives [first, end) of `type` read (a fan's centre first).
std::vector<uint16_t> Positions(D3DPRIMITIVETYPE type, UINT first, UINT end) {
  std::vector<uint16_t> p;
  auto range = [&](UINT from, UINT to) {
    for (UINT i = from; i < to; ++i) p.push_back((uint16_t)i);
  };
  switch (type) {
    case D3DPT_POINTLIST: range(first, end); break;
    case D3DPT_LINELIST: range(2 * first, 2 * end); break;
    case D3DPT_LINESTRIP: range(first, end + 1); break;
    case D3DPT_TRIANGLESTRIP: range(first, end + 2); break;
    default:
      p.push_back(0);
      range(first + 1, end + 2);
      break;
  }
  return p;
}

TEST_P(DrawBatchTypes, ALargeDrawMatchesSmallDrawsOfTheSamePrimitives) {
  const D3DPRIMITIVETYPE type = GetParam().type;
  const UINT primitives = 3000;  // several batches at two threads and more
  // Positions index a vertex array through a shuffled table, so that the vertex numbers a
  // batch reads are scattered (strips and fans keep their shared positions).
  Random r{777};
  std::vector<TLVertex> vertices;
  for (int i = 0; i < 4000; ++i)
    vertices.push_back(TLVertex{r.Uniform(-10, kW + 10), r.Uniform(-10, kH + 10), 0.5f, 1, 0xff000000u | (r.Next() & 0xffffff)});
  std::vector<uint16_t> table(2 * primitives + 2);
  for (uint16_t& t : table) t = (uint16_t)(r.Next() % vertices.size());
  auto draw = [&](UINT perDraw) {
    Device d(kW, kH);
    d.Clear(0xff000000);
    d->SetFVF(kTLFVF);
    d->SetRenderState(D3DRS_POINTSIZE, d3d9test::FloatState(3.0f));
    for (UINT first = 0; first < primitives; first += perDraw) {
      const UINT end = std::min(primitives, first + perDraw);
      std::vector<uint16_t> indices;
      for (uint16_t p : Positions(type, first, end)) indices.push_back(table[p]);
      EXPECT_EQ(d->DrawIndexedPrimitiveUP(type, 0, (UINT)vertices.size(), end - first, indices.data(), D3DFMT_INDEX16,
                                          vertices.data(), sizeof(TLVertex)),
                D3D_OK);
    }
    return d.Pixels();
  };
  D3D9TestSetWorkerThreads(1);
  const std::vector<uint32_t> reference = draw(100);
  EXPECT_GT((size_t)std::count_if(reference.begin(), reference.end(), [](uint32_t p) { return (p & 0xffffff) != 0; }),
            (size_t)kW * kH / 10);
  for (int threads : {1, 2, 0}) {
    D3D9TestSetWorkerThreads(threads);
    EXPECT_EQ(Differences(draw(primitives), reference), 0u) << GetParam().name << ", " << threads << " thread(s)";
  }
  D3D9TestSetWorkerThreads(0);
}

INSTANTIATE_TEST_SUITE_P(Types, DrawBatchTypes,
                         ::testing::Values(TypeCase{D3DPT_POINTLIST, "points"}, TypeCase{D3DPT_LINELIST, "lines"},
                                           TypeCase{D3DPT_LINESTRIP, "line strip"},
                                           TypeCase{D3DPT_TRIANGLESTRIP, "triangle strip"},
                                           TypeCase{D3DPT_TRIANGLEFAN, "triangle fan"}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
