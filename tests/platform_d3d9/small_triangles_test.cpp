// Models of many small triangles (a lit, textured, depth-tested torus in perspective, and
// clouds of tiny screen-space triangles across tile corners) under random states of the common
// model family: drawn once with the routines the state's key selects and once with every pixel
// forced through the general path, the pixels must be the same, byte for byte. Small triangles
// have a rasterizer routine of their own, and this is where it meets the depth test, both
// facings and every edge rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "d3d9_fixture.h"

namespace {

using d3d9test::Device;
using d3d9test::MakeRandomTexture;
using d3d9test::ReportFirstDifference;
using d3d9test::Random;
using d3d9test::TLTexVertex;

constexpr int kW = 100, kH = 76;  // tiles of the last column and row cut short

struct ModelVertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kModelFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;


// A torus of rings x segments quads, each two triangles, indexed.
void BuildTorus(int rings, int segments, std::vector<ModelVertex>* vertices, std::vector<uint16_t>* indices) {
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j <= segments; ++j) {
      const float a = (float)i / rings * 6.2831853f, b = (float)j / segments * 6.2831853f;
      const float nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
      vertices->push_back(ModelVertex{std::cos(a) * (1.0f + 0.4f * std::cos(b)), std::sin(a) * (1.0f + 0.4f * std::cos(b)),
                                      0.4f * std::sin(b), nx, ny, nz, (float)i / rings * 3, (float)j / segments});
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const uint16_t a = (uint16_t)(i * (segments + 1) + j), b = (uint16_t)(a + 1), c = (uint16_t)(a + segments + 1),
                     d = (uint16_t)(c + 1);
      indices->insert(indices->end(), {a, c, b, b, c, d});
    }
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// The model's state: bilinear or point texture under the lit diffuse colour, a depth function,
// writes on or off, no blend, the alpha blend or the additive one.
std::string SetState(Device& d, Random& r, IDirect3DTexture9* texture) {
  const DWORD zFuncs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_GREATER, D3DCMP_ALWAYS,
                          D3DCMP_EQUAL, D3DCMP_NOTEQUAL};
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR};
  const DWORD filter = r.Chance(75) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  const DWORD zFunc = r.Pick(zFuncs), address = r.Pick(addresses);
  const bool zWrite = r.Chance(80), textured = r.Chance(90);
  const int blend = r.Chance(70) ? 0 : 1 + (int)r.Below(2);
  const DWORD alphaOp = r.Chance(50) ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
  d->SetTexture(0, textured ? texture : nullptr);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend != 0);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, blend == 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_ZENABLE, TRUE);
  d->SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
  d->SetRenderState(D3DRS_ZFUNC, zFunc);
  return "filter " + std::to_string(filter) + " address " + std::to_string(address) + " z func " +
         std::to_string(zFunc) + " write " + std::to_string(zWrite) + " textured " + std::to_string(textured) +
         " blend " + std::to_string(blend) + " alpha op " + std::to_string(alphaOp);
}

// The torus turned and placed at random: from far (triangles under a pixel) to near (some
// past 16 pixels, where the general walk takes them), lit by one directional light.
void DrawTorus(Device& d, Random& r, const std::vector<ModelVertex>& vertices, const std::vector<uint16_t>& indices) {
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  d->SetRenderState(D3DRS_AMBIENT, 0xff202020);
  D3DMATERIAL9 m{};
  m.Diffuse = D3DCOLORVALUE{1, 1, 1, r.Uniform(0.3f, 1.0f)};
  m.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  d->SetMaterial(&m);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = D3DCOLORVALUE{1, 0.9f, 0.8f, 1};
  l.Direction = D3DVECTOR{0.3f, -0.5f, 0.8f};
  d->SetLight(0, &l);
  d->LightEnable(0, TRUE);
  const float a = r.Uniform(0, 6.28f), b = r.Uniform(0, 6.28f), distance = r.Uniform(2.2f, 9.0f);
  D3DMATRIX world = Identity();
  world._11 = std::cos(a);
  world._12 = std::sin(a) * std::cos(b);
  world._13 = std::sin(a) * std::sin(b);
  world._21 = -std::sin(a);
  world._22 = std::cos(a) * std::cos(b);
  world._23 = std::cos(a) * std::sin(b);
  world._31 = 0;
  world._32 = -std::sin(b);
  world._33 = std::cos(b);
  world._41 = r.Uniform(-0.5f, 0.5f);
  world._42 = r.Uniform(-0.5f, 0.5f);
  world._43 = distance;
  const float zn = 0.5f, zf = 20.0f, yScale = 1.0f / std::tan(0.4f), xScale = yScale * kH / kW;
  D3DMATRIX proj{};
  proj._11 = xScale;
  proj._22 = yScale;
  proj._33 = zf / (zf - zn);
  proj._34 = 1.0f;
  proj._43 = -zn * zf / (zf - zn);
  const D3DMATRIX view = Identity();
  d->SetTransform(D3DTS_WORLD, &world);
  d->SetTransform(D3DTS_VIEW, &view);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->SetFVF(kModelFVF);
  EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)vertices.size(), (UINT)indices.size() / 3,
                                      indices.data(), D3DFMT_INDEX16, vertices.data(), sizeof(ModelVertex)),
            D3D_OK);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Tiny screen-space triangles, most around the tiles' corners and edges, in perspective or
// not, some on pixel centres and half-pixel positions (where the edge rules decide), some with
// zero area.
void DrawCloud(Device& d, Random& r) {
  std::vector<TLTexVertex> v;
  for (int i = 0; i < 300; ++i) {
    const bool nearTile = r.Chance(60), snapped = r.Chance(30), perspective = r.Chance(50);
    float cx = nearTile ? 32.0f * (float)(1 + r.Below(3)) + r.Uniform(-6, 6) : r.Uniform(-4, kW + 4);
    float cy = nearTile ? 32.0f * (float)(1 + r.Below(2)) + r.Uniform(-6, 6) : r.Uniform(-4, kH + 4);
    const float size = r.Chance(80) ? r.Uniform(0.3f, 5.0f) : r.Uniform(5.0f, 22.0f);
    const DWORD color = r.Next() | 0x40000000u;
    for (int k = 0; k < 3; ++k) {
      float x = cx + r.Uniform(-size, size), y = cy + r.Uniform(-size, size);
      if (snapped) {
        x = std::floor(x * 2.0f) * 0.5f;
        y = std::floor(y * 2.0f) * 0.5f;
      }
      const float rhw = perspective ? r.Uniform(0.3f, 3.0f) : 1.0f;
      v.push_back(TLTexVertex{x, y, r.Uniform(-0.05f, 1.05f), rhw, r.Chance(50) ? color : r.Next(),
                              r.Uniform(-2, 2) * rhw, r.Uniform(-2, 2) * rhw});
    }
  }
  d->SetFVF(d3d9test::kTLTexFVF);
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)v.size() / 3, v.data(), sizeof(TLTexVertex)), D3D_OK);
}

std::vector<uint32_t> DrawCase(Device& d, uint32_t seed, IDirect3DTexture9* texture,
                               const std::vector<ModelVertex>& vertices, const std::vector<uint16_t>& indices,
                               bool specialised, std::string* text) {
  D3D9TestUseSpecialisedPixelRoutines(specialised);
  Random r{seed};
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, r.Next(), r.Uniform(0.5f, 1.0f), 0);
  *text = SetState(d, r, texture);
  if (r.Chance(60)) {
    *text += " torus";
    DrawTorus(d, r, vertices, indices);
    // A second draw over the first, so that the depth test meets what the first one wrote.
    if (r.Chance(50)) DrawTorus(d, r, vertices, indices);
  } else {
    *text += " cloud";
    DrawCloud(d, r);
    DrawCloud(d, r);
  }
  std::vector<uint32_t> pixels = d.Pixels();
  D3D9TestUseSpecialisedPixelRoutines(true);
  return pixels;
}

// (target format, depth format, the AVX2 forms)
class SmallTriangles : public ::testing::TestWithParam<std::tuple<D3DFORMAT, D3DFORMAT, bool>> {};

TEST_P(SmallTriangles, GiveTheGeneralPathsPixelsUnderTheDepthTest) {
  const auto [format, depth, avx2] = GetParam();
  if (D3D9TestUseAvx2(avx2) != avx2) GTEST_SKIP() << "the processor has no AVX2";
  Device d(kW, kH, format, depth);
  ASSERT_NE(d.dev, nullptr);
  IDirect3DTexture9* texture = MakeRandomTexture(d, 64, 64, 11);
  std::vector<ModelVertex> vertices;
  std::vector<uint16_t> indices;
  BuildTorus(24, 40, &vertices, &indices);
  int failures = 0;
  for (uint32_t i = 0; i < 40 && failures < 3; ++i) {
    const uint32_t seed = 0x85ebca6bu * (i + 1) ^ (uint32_t)depth;
    std::string text, generalText;
    const std::vector<uint32_t> fast = DrawCase(d, seed, texture, vertices, indices, true, &text);
    const std::vector<uint32_t> general = DrawCase(d, seed, texture, vertices, indices, false, &generalText);
    ASSERT_EQ(fast.size(), general.size());
    if (ReportFirstDifference(fast, general, kW, i, text)) ++failures;
  }
  d->SetTexture(0, nullptr);
  texture->Release();
  D3D9TestUseAvx2(true);
}

INSTANTIATE_TEST_SUITE_P(Targets, SmallTriangles,
                         ::testing::Values(std::make_tuple(D3DFMT_X8R8G8B8, D3DFMT_D24X8, true),
                                           std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D24S8, true),
                                           std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D16, true),
                                           std::make_tuple(D3DFMT_X8R8G8B8, D3DFMT_D24X8, false)));

}  // namespace
