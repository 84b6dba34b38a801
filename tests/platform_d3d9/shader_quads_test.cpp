// Pixel-shader quads interpolated in pairs into the shader's batch (and written directly to
// plain 32-bit targets) against the walk's general path: random shaders, states and
// triangles drawn both ways must give the same pixels, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/platform_d3d9/d3d9_fixture.h"
#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace {

using d3d9test::Device;
using d3d9test::MakeRandomTexture;
using d3d9test::ReportFirstDifference;
using d3d9test::Random;
using d3d9test::TLTexVertex;
using kyshader::test::Asm;

// Neither side is a multiple of the 32-pixel tiles: 80 is 2 * 32 + 16 and 60 is 32 + 28, so the
// last column and row of tiles are cut short.
constexpr int kW = 80, kH = 60;

// Shaders over the colour and the texture coordinate: plain, lit-like arithmetic, killing
// pixels (the late depth test), writing depth.
const char* const kShaders[] = {
    "ps_2_0\ndcl t0\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, v0\nmov oC0, r0\n",
    "ps_2_0\ndef c1, 0.5, 0.25, 2, 1\ndcl t0\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\n"
    "mad r1, t0.xyxy, c1.z, -c1.w\ndp3_sat r2, r1, r1\nmad r0.xyz, r0, r2, v0\nmul r0.w, r0.w, v0.w\nmov oC0, r0\n",
    "ps_2_0\ndef c1, 0.4, 0, 0, 0\ndcl t0\ndcl v0\ndcl_2d s0\ntexld r0, t0, s0\nsub r1, r0.w, c1.x\n"
    "texkill r1\nmov oC0, r0\n",
    "ps_2_0\ndcl t0\ndcl v0\nmov oC0, v0\nmov oDepth, t0.x\n",
    "ps_2_0\ndcl t0\ndcl v0\nmul r0, t0, v0\nmov oC0, r0\n",
};

// Holds one reference to each created shader and releases it on destruction, so an instance must
// go before its device and must not be copied.
struct Shaders {
  std::vector<IDirect3DPixelShader9*> list;
  explicit Shaders(Device& d) {
    for (const char* source : kShaders) {
      const std::vector<uint32_t> code = Asm(source);
      IDirect3DPixelShader9* ps = nullptr;
      // A failed creation is still pushed, as null, so that indices keep matching kShaders. EXPECT
      // is used because a constructor cannot contain ASSERT, which returns a value.
      EXPECT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &ps), D3D_OK);
      list.push_back(ps);
    }
  }
  ~Shaders() {
    for (IDirect3DPixelShader9* ps : list)
      if (ps) ps->Release();
  }
};


// One frame: a noisy background, then a random state and shader and random triangles, from
// slivers to past the target, affine or in perspective. Returns the pixels and the state as
// text.
std::vector<uint32_t> DrawCase(Device& d, const Shaders& shaders, IDirect3DTexture9* texture, uint32_t seed,
                               bool shaderQuads, std::string* text) {
  D3D9TestUseShaderQuads(shaderQuads);
  // Both runs of a case must take the same values in the same order, so no draw from r may depend
  // on shaderQuads. One extra call would shift every later state and vertex.
  Random r{seed};
  d->SetPixelShader(nullptr);
  // Depth is cleared to between 0.3 and 1 while vertices have z from 0 to 1, so even the first
  // triangle may pass the test in some pixels and fail in others.
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, r.Next(), r.Uniform(0.3f, 1.0f), 0);
  d->SetFVF(d3d9test::kTLTexFVF);
  const size_t which = r.Below((uint32_t)shaders.list.size());
  const bool zEnable = r.Chance(70), zWrite = r.Chance(70), blend = r.Chance(25), alphaTest = r.Chance(15);
  const DWORD zFuncs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_GREATER, D3DCMP_ALWAYS};
  // One case in five takes any mask from 0 to 15, where 0 writes no colour at all.
  const DWORD zFunc = r.Pick(zFuncs), mask = r.Chance(80) ? 0xf : r.Below(16);
  const DWORD filter = r.Chance(50) ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  d->SetRenderState(D3DRS_ZENABLE, zEnable);
  d->SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
  d->SetRenderState(D3DRS_ZFUNC, zFunc);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
  d->SetRenderState(D3DRS_ALPHAREF, 0x80);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
  // Random corners come in either winding, and culling would drop about half of the triangles.
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetTexture(0, texture);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  d->SetPixelShader(shaders.list[which]);
  *text = "shader " + std::to_string(which) + " z " + std::to_string(zEnable) + "/" + std::to_string(zWrite) + "/" +
          std::to_string(zFunc) + " blend " + std::to_string(blend) + " alpha test " + std::to_string(alphaTest) +
          " mask " + std::to_string(mask);
  const int count = 1 + (int)r.Below(5);
  for (int i = 0; i < count; ++i) {
    const float scale = r.Chance(20) ? 300.0f : (float)(1 + r.Below(60));
    const float cx = r.Uniform(-10, kW + 10), cy = r.Uniform(-10, kH + 10);
    const bool perspective = r.Chance(50);
    TLTexVertex v[3];
    for (TLTexVertex& p : v) {
      p.x = cx + r.Uniform(-scale, scale);
      p.y = cy + r.Uniform(-scale, scale);
      p.z = r.Uniform(0, 1);
      p.rhw = perspective ? r.Uniform(0.2f, 2.0f) : 1.0f;
      p.color = r.Next();
      // The factor only changes the range: up to 4 either side of zero at rhw 2, up to 0.4 at rhw
      // 0.2.
      p.u = r.Uniform(-2, 2) * p.rhw;
      p.v = r.Uniform(-2, 2) * p.rhw;
    }
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLTexVertex));
  }
  std::vector<uint32_t> pixels = d.Pixels();  // shaded here, under the control's setting
  // Switched back only after the pixels are read. Done earlier, the pending triangles would be
  // shaded with quads on in both runs, and the comparison would prove nothing.
  D3D9TestUseShaderQuads(true);
  return pixels;
}

// (target format, depth format, the AVX2 forms)
class ShaderQuads : public ::testing::TestWithParam<std::tuple<D3DFORMAT, D3DFORMAT, bool>> {};

TEST_P(ShaderQuads, GiveTheGeneralPathsPixelsOverRandomStates) {
  const auto [format, depth, avx2] = GetParam();
  // The call returns the setting in effect, so asking for AVX2 and getting false means the
  // processor lacks it.
  if (D3D9TestUseAvx2(avx2) != avx2) GTEST_SKIP() << "the processor has no AVX2";
  Device d(kW, kH, format, depth);
  ASSERT_NE(d.dev, nullptr);
  IDirect3DTexture9* texture = MakeRandomTexture(d, 32, 16, 7);
  {
    Shaders shaders(d);
    int failures = 0;
    for (uint32_t i = 0; i < 150 && failures < 3; ++i) {
      // The AVX2 flag is left out of the seed, so the last target in the list replays the second
      // one's cases without AVX2. Adding 1 keeps the first seed from being just the formats' bits.
      const uint32_t seed = 0x85ebca6bu * (i + 1) ^ (uint32_t)format ^ (uint32_t)depth;
      std::string text, generalText;
      const std::vector<uint32_t> fast = DrawCase(d, shaders, texture, seed, true, &text);
      const std::vector<uint32_t> general = DrawCase(d, shaders, texture, seed, false, &generalText);
      ASSERT_EQ(fast.size(), general.size());
      if (ReportFirstDifference(fast, general, kW, i, text)) ++failures;
    }
    // Unbinds the last shader before the end of the block releases them all.
    d->SetPixelShader(nullptr);
  }
  d->SetTexture(0, nullptr);
  texture->Release();
  // The switch outlives this test, so it is put back for those that follow.
  D3D9TestUseAvx2(true);
}

INSTANTIATE_TEST_SUITE_P(Targets, ShaderQuads,
                         ::testing::Values(std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D24S8, true),
                                           std::make_tuple(D3DFMT_X8R8G8B8, D3DFMT_D24X8, true),
                                           std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D16, true),
                                           std::make_tuple(D3DFMT_X8R8G8B8, D3DFMT_D24X8, false)));

}  // namespace
