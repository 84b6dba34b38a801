// Whole frames of varied drawing, each summed up as a hash recorded from the renderer before
// its fast paths (block walk, direct texel fetch, serial small passes) were added: every fast
// path must give the same pixels, with one worker thread and with one per core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "d3d9_fixture.h"

namespace {

using d3d9test::Device;
using d3d9test::MakeRandomTexture;
using d3d9test::TLTexVertex;

// The frame size is baked into the recorded hashes. It sets the range of the random positions and
// the Mesh aspect ratio as well as the pixel count, so changing either number invalidates all four
// scenes.
constexpr int kW = 200, kH = 150;

using d3d9test::Random;

// Folds each pixel into the hash a byte at a time, lowest byte first, by shifting rather than
// reading memory, so the host's byte order has no effect. Every step multiplies what came before,
// so the result depends on pixel order as well as values. The constants must stay as they are,
// because the hashes in kScenes were made with them.
uint64_t Fnv(const std::vector<uint32_t>& pixels) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : pixels)
    for (int i = 0; i < 4; ++i) {
      h ^= (p >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  return h;
}


// Sets everything about texturing that the transformed-vertex scenes vary between draws. A null
// tex leaves stage 0 without a texture, which is how Triangles gets its flat ones.
void Textured(Device& d, IDirect3DTexture9* tex, DWORD filter, DWORD address) {
  d->SetTexture(0, tex);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetFVF(d3d9test::kTLTexFVF);
}

void Blend(Device& d, bool on) {
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, on ? TRUE : FALSE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

// Many small point-sampled sprites at whole and fractional positions, blended every other one.
void Sprites(Device& d, IDirect3DTexture9* pow2, IDirect3DTexture9* odd) {
  // The fixed seed makes the scene repeatable. Some draws from r happen only for certain i, so
  // adding, removing or reordering a call shifts all later values and changes the hash.
  Random r{7};
  for (int i = 0; i < 400; ++i) {
    Textured(d, (i % 3) ? pow2 : odd, D3DTEXF_POINT, (i % 5) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
    Blend(d, i & 1);
    // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel offset lays sprite
    // edges on pixel boundaries. Every seventh sprite gets a further fraction in x. Starting as
    // low as about -20 makes some sprites cross the left and top edges.
    const float x = (float)(int)r.Uniform(-20, kW) - 0.5f + ((i % 7) == 0 ? r.Uniform(0, 1) : 0.0f);
    const float y = (float)(int)r.Uniform(-20, kH) - 0.5f;
    const float s = (float)(4 + r.Next() % 40);
    const DWORD c = (i % 4) ? 0xffffffffu : r.Next();
    const float u0 = r.Uniform(-1, 1), v0 = r.Uniform(-1, 1), du = r.Uniform(0.05f, 1.5f);
    TLTexVertex v[4] = {{x, y, 0, 1, c, u0, v0},
                        {x + s, y, 0, 1, c, u0 + du, v0},
                        {x, y + s, 0, 1, c, u0, v0 + du},
                        {x + s, y + s, 0, 1, c, u0 + du, v0 + du}};
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex));
  }
}

// Large blended quads under bilinear filtering, some in perspective (1/w differing).
void Fill(Device& d, IDirect3DTexture9* pow2, IDirect3DTexture9* odd) {
  Random r{11};
  Blend(d, true);
  // Stepping the texture by i & 1 and the mode by i % 3 gives all six pairings, each twice in
  // twelve quads.
  const DWORD modes[3] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP};
  for (int i = 0; i < 12; ++i) {
    Textured(d, (i & 1) ? odd : pow2, D3DTEXF_LINEAR, modes[i % 3]);
    const float o = r.Uniform(-0.5f, 0.5f);
    // The top bit is forced on, so alpha is at least 128 and each layer contributes visibly.
    const DWORD c = 0x80000000u | (r.Next() & 0x7fffffff);
    // Quads 3, 7 and 11 get the smaller value on their right side, which pairs the perspective
    // case with wrap, mirror and clamp in turn.
    const float w0 = 1.0f, w1 = (i % 4 == 3) ? 0.3f : 1.0f;
    // The corners lie at least half a pixel outside the frame, so each quad covers every pixel and
    // the twelve layers build on one another.
    TLTexVertex v[4] = {{-30.5f, -10.5f, 0, w0, c, o, o},
                        {kW + 40.5f, -0.5f, 0, w1, c, 2.5f + o, o},
                        {-0.5f, kH + 20.5f, 0, w0, c, o, 1.9f + o},
                        {kW - 0.5f, kH - 0.5f, 0, w1, c, 2.5f + o, 1.9f + o}};
    // Texture coordinates are scaled by each vertex's rhw: with o = 0, a right-hand u of 2.5
    // becomes 0.75 when rhw is 0.3.
    for (TLTexVertex& p : v) {
      p.u *= p.rhw;
      p.v *= p.rhw;
    }
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex));
  }
}

// Triangles of every size, from slivers to far past the screen, depth-tested, flat and
// textured, in random order.
void Triangles(Device& d, IDirect3DTexture9* pow2) {
  Random r{23};
  d->SetRenderState(D3DRS_ZENABLE, TRUE);
  d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  for (int i = 0; i < 600; ++i) {
    Textured(d, (i % 3) ? pow2 : nullptr, (i & 1) ? D3DTEXF_LINEAR : D3DTEXF_POINT, D3DTADDRESS_WRAP);
    Blend(d, (i % 5) == 0);
    // Of 600 triangles, 12 use the 4000 scale and 48 the 300 scale; the rest use 1 to 40.
    // Multiples of 10 are also multiples of 5, so all the large ones are blended.
    const float scale = (i % 50 == 0) ? 4000.0f : (i % 10 == 0 ? 300.0f : (float)(1 + r.Next() % 40));
    const float cx = r.Uniform(-10, kW + 10), cy = r.Uniform(-10, kH + 10);
    TLTexVertex v[3];
    for (TLTexVertex& p : v) {
      p.x = cx + r.Uniform(-scale, scale);
      p.y = cy + r.Uniform(-scale, scale);
      p.z = r.Uniform(0, 1);
      p.rhw = r.Uniform(0.2f, 2.0f);
      p.color = r.Next();
      p.u = r.Uniform(-2, 2) * p.rhw;
      p.v = r.Uniform(-2, 2) * p.rhw;
    }
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLTexVertex));
  }
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
}

// A lit, textured, depth-tested mesh in perspective.
void Mesh(Device& d, IDirect3DTexture9* pow2) {
  // The member order must match the FVF given before the draw: position, normal, one pair of
  // texture coordinates.
  struct V {
    float x, y, z, nx, ny, nz, u, v;
  };
  std::vector<V> vertices;
  std::vector<uint16_t> indices;
  const int rings = 24, segments = 32;
  // Builds a torus of radius 1 with a tube of radius 0.45. Both loops include the end value,
  // repeating the seam vertices so that u can reach 4 and v can reach 1 there instead of jumping
  // back to 0. That makes 25 * 33 = 825 vertices, well within 16-bit indices.
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j <= segments; ++j) {
      const float a = (float)i / rings * 6.2831853f, b = (float)j / segments * 6.2831853f;
      vertices.push_back(V{std::cos(a) * (1 + 0.45f * std::cos(b)), std::sin(a) * (1 + 0.45f * std::cos(b)),
                           0.45f * std::sin(b), std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b),
                           (float)i / rings * 4, (float)j / segments});
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      // The corners of one grid cell: a and b are neighbours along the tube, c and e the same pair
      // one ring on. For i = 1, j = 0 they are 33, 34, 66 and 67.
      const uint16_t a = (uint16_t)(i * (segments + 1) + j), b = a + 1, c = (uint16_t)(a + segments + 1), e = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, e});
    }
  d.Clear(0xff000000);
  d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  d->SetRenderState(D3DRS_ZENABLE, TRUE);
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  d->SetRenderState(D3DRS_AMBIENT, 0xff202020);
  Blend(d, false);
  D3DMATERIAL9 m{};
  m.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  m.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  d->SetMaterial(&m);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  l.Direction = D3DVECTOR{0.3f, -0.5f, 0.8f};
  d->SetLight(0, &l);
  d->LightEnable(0, TRUE);
  D3DMATRIX world{}, proj{};
  // A rotation about x (cosine 0.6, sine 0.8) followed by a move to z = 4. It has no scaling, so
  // normals keep unit length.
  world._11 = 1, world._22 = 0.6f, world._23 = 0.8f, world._32 = -0.8f, world._33 = 0.6f, world._43 = 4, world._44 = 1;
  // 0.5236 is half of a 60 degree vertical field of view, in radians. The depth terms put the near
  // plane at 1 and the far plane at 10; the torus stays between about 2.55 and 5.45, so neither
  // cuts it.
  const float f = 1.0f / std::tan(0.5236f), aspect = (float)kW / kH;
  proj._11 = f / aspect, proj._22 = f, proj._33 = 10.0f / 9.0f, proj._34 = 1, proj._43 = -10.0f / 9.0f;
  d->SetTransform(D3DTS_WORLD, &world);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->SetTexture(0, pow2);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)vertices.size(), (UINT)indices.size() / 3, indices.data(),
                            D3DFMT_INDEX16, vertices.data(), sizeof(V));
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
}

// One hash per scene serves every thread and instruction setting, since all of them must produce
// identical pixels.
struct Scene {
  const char* name;
  void (*draw)(Device&, IDirect3DTexture9*, IDirect3DTexture9*);
  uint64_t hash;
};

// The lambdas capture nothing, so they convert to plain function pointers, and they drop the
// second texture for scenes that take only one.
const Scene kScenes[] = {
    {"sprites", [](Device& d, IDirect3DTexture9* a, IDirect3DTexture9* b) { Sprites(d, a, b); }, 0xb18d222a8159b800ull},
    {"fill", [](Device& d, IDirect3DTexture9* a, IDirect3DTexture9* b) { Fill(d, a, b); }, 0x7e523c9015c7c1c6ull},
    {"triangles", [](Device& d, IDirect3DTexture9* a, IDirect3DTexture9*) { Triangles(d, a); }, 0x5b715a6d18527ad9ull},
    {"mesh", [](Device& d, IDirect3DTexture9* a, IDirect3DTexture9*) { Mesh(d, a); }, 0xa7424e609b85aed0ull},
};

// (worker threads, 0 for one per core; the AVX2 forms, where the processor has them)
class RasterExactness : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RasterExactness, FramesMatchTheRecordedOnes) {
  const int threads = std::get<0>(GetParam());
  const bool avx2 = std::get<1>(GetParam());
  if (D3D9TestUseAvx2(avx2) != avx2) GTEST_SKIP() << "the processor has no AVX2";
  D3D9TestSetWorkerThreads(threads);
  for (const Scene& scene : kScenes) {
    // A new device for each scene keeps render states left by one from reaching the next.
    Device d(kW, kH, D3DFMT_A8R8G8B8);
    ASSERT_NE(d.dev, nullptr);
    // One texture has power-of-two sides and the other does not, so both kinds of addressing are
    // exercised.
    IDirect3DTexture9* pow2 = MakeRandomTexture(d, 64, 32, 3);
    IDirect3DTexture9* odd = MakeRandomTexture(d, 37, 23, 5);
    d.Clear(0x80203040);
    d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    scene.draw(d, pow2, odd);
    const uint64_t hash = Fnv(d.Pixels());
    // A mismatch doesn't stop the loop, so the remaining scenes are still checked, and the message
    // prints the hash obtained in hex.
    EXPECT_EQ(hash, scene.hash) << scene.name << " with " << threads << " thread(s)" << (avx2 ? ", AVX2" : "")
                                << ": 0x" << std::hex << hash;
    // Unbinding first makes the device give up its reference before the test releases its own.
    d->SetTexture(0, nullptr);
    pow2->Release();
    odd->Release();
  }
  // These settings are made outside any device, so they are put back for tests that run later in
  // the same process.
  D3D9TestSetWorkerThreads(0);
  D3D9TestUseAvx2(true);
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndInstructions, RasterExactness,
                         ::testing::Combine(::testing::Values(1, 0), ::testing::Bool()));

}  // namespace
