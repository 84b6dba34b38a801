// Sprites drawn as rectangles against the same sprites drawn as two triangles: random
// axis-aligned sprites (opaque and blended, odd sizes, sub-pixel offsets, one texel per pixel
// and other steps, flipped, wrapped, clamped and mirrored, clipped by the target, the scissor
// rectangle and the tiles), assembled as strips and as lists in either diagonal and either
// triangle order, must give the same pixels byte for byte with the rectangle path on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "d3d9_fixture.h"

namespace {

using d3d9test::Device;
using d3d9test::MakeRandomTexture;
using d3d9test::Random;
using d3d9test::TLTexVertex;

constexpr int kW = 101, kH = 75;  // tiles of 32: whole ones and cut ones at both far sides


// One sprite's four corners (top-left, top-right, bottom-left, bottom-right) drawn in one of
// the ways a program assembles a quad.
void DrawQuad(Device& d, Random& r, const TLTexVertex (&c)[4]) {
  const int way = (int)r.Below(4);
  if (way == 0) {
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, c, sizeof(TLTexVertex));
    return;
  }
  if (way == 1) {
    // A strip along the other diagonal.
    const TLTexVertex s[4] = {c[1], c[3], c[0], c[2]};
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s, sizeof(TLTexVertex));
    return;
  }
  // A list: either diagonal, either triangle first, each triangle's vertices in any rotation
  // and either winding.
  const bool other = r.Chance(50);
  int t[2][3] = {{0, 1, 2}, {1, 3, 2}};
  if (other) {
    const int u[2][3] = {{0, 1, 3}, {0, 3, 2}};
    std::memcpy(t, u, sizeof t);
  }
  if (r.Chance(50)) std::swap(t[0], t[1]);
  TLTexVertex list[6];
  for (int i = 0; i < 2; ++i) {
    const int rot = (int)r.Below(3);
    const bool flip = r.Chance(30);
    for (int k = 0; k < 3; ++k) {
      const int j = flip ? (3 - k + rot) % 3 : (k + rot) % 3;
      list[i * 3 + k] = c[t[i][j]];
    }
  }
  if (way == 2) {
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(TLTexVertex));
  } else {
    // The same through indices, the triangles one draw each.
    const uint16_t index[3] = {0, 1, 2};
    d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, index, D3DFMT_INDEX16, list, sizeof(TLTexVertex));
    d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, index, D3DFMT_INDEX16, list + 3, sizeof(TLTexVertex));
  }
}

// A random sprite's corners over a texture of tw x th texels.
void SpriteCorners(Random& r, int tw, int th, TLTexVertex (&c)[4]) {
  // Position: pixel-aligned (-0.5), on pixel centres (edges through them: the top-left rule
  // decides), or anywhere; often partly off the target.
  const int place = (int)r.Below(3);
  auto at = [&](int lo, int hi) {
    const float base = (float)(int)r.Uniform((float)lo, (float)hi);
    return place == 0 ? base - 0.5f : place == 1 ? base : base + r.Uniform(-1, 1);
  };
  const float x = at(-20, kW), y = at(-20, kH);
  const float w = place == 2 && r.Chance(30) ? r.Uniform(0.2f, 60.0f) : (float)(1 + r.Below(r.Chance(15) ? 90 : 40));
  const float h = r.Chance(50) ? w : (float)(1 + r.Below(40));
  // Texel steps: one texel per pixel from a texel's centre or corner, whole steps of 2 or 3,
  // flipped, or any scale.
  auto coords = [&](int size, float extent, float* from, float* to) {
    const float start = (float)(int)r.Uniform(-(float)size, 2.0f * (float)size) / (float)size;
    const int kind = (int)r.Below(5);
    const float step = kind == 0 ? 1.0f : kind == 1 ? (float)(2 + r.Below(2)) : kind == 2 ? -1.0f : 0.0f;
    *from = start + (r.Chance(50) ? 0.0f : 0.5f / (float)size);
    *to = step != 0.0f ? *from + step * extent / (float)size : *from + r.Uniform(-2, 2);
  };
  float u0, u1, v0, v1;
  coords(tw, w, &u0, &u1);
  coords(th, h, &v0, &v1);
  const float z = r.Uniform(0, 1);
  const DWORD white = 0xffffffffu;
  c[0] = {x, y, z, 1, white, u0, v0};
  c[1] = {x + w, y, z, 1, white, u1, v0};
  c[2] = {x, y + h, z, 1, white, u0, v1};
  c[3] = {x + w, y + h, z, 1, white, u1, v1};
}

// A case: a noisy background, then sprites under random direct 2D states (point filter,
// alpha blend or none, wrap, clamp or mirror), some of them among triangles that are no
// rectangle's and a large draw of many sprites (cut into batches).
// `rects` says whether rectangles are made when the sprites are drawn, `shadeRects` whether
// they are drawn as rectangles when the pixels are shaded (else their triangles are).
std::vector<uint32_t> DrawCase(Device& d, uint32_t seed, IDirect3DTexture9* const textures[3], bool rects,
                               bool shadeRects) {
  D3D9TestUseSpriteRectangles(rects);
  Random r{seed};
  d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  d->Clear(0, nullptr, D3DCLEAR_TARGET, r.Next(), 1.0f, 0);
  d->SetFVF(d3d9test::kTLTexFVF);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d->SetTexture(0, textures[0]);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  const TLTexVertex bg[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0},
                             {kW - 0.5f, -0.5f, 0, 1, 0xffffffff, 1.7f, 0},
                             {-0.5f, kH - 0.5f, 0, 1, 0xffffffff, 0, 2.3f},
                             {kW - 0.5f, kH - 0.5f, 0, 1, 0xffffffff, 1.7f, 2.3f}};
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, bg, sizeof(TLTexVertex));
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR};
  const int states = 2 + (int)r.Below(3);
  for (int s = 0; s < states; ++s) {
    const int which = (int)r.Below(3);
    IDirect3DTexture9* texture = textures[which];
    const int tw = which == 0 ? 64 : which == 1 ? 37 : 16, th = which == 0 ? 32 : which == 1 ? 23 : 16;
    d->SetTexture(0, texture);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, r.Pick(addresses));
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, r.Pick(addresses));
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, r.Chance(50));
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The texture alone, or times the (white) diffuse colour, or the diffuse alpha.
    const bool modulate = r.Chance(50);
    d->SetTextureStageState(0, D3DTSS_COLOROP, modulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, r.Chance(80) ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    if (r.Chance(25)) {
      RECT scissor = {(LONG)r.Below(40), (LONG)r.Below(30), (LONG)(40 + r.Below(kW - 40)), (LONG)(30 + r.Below(kH - 30))};
      d->SetScissorRect(&scissor);
      d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    } else {
      d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    }
    const int sprites = 3 + (int)r.Below(10);
    for (int i = 0; i < sprites; ++i) {
      TLTexVertex c[4];
      SpriteCorners(r, tw, th, c);
      if (r.Chance(10)) {
        // No rectangle's: one corner moved, or a colour that is not white, or a lone half.
        const int kind = (int)r.Below(3);
        if (kind == 0) c[3].x += 0.25f;
        if (kind == 1) c[1].color = 0xff80ff40u;
        if (kind == 2) {
          d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c, sizeof(TLTexVertex));
          continue;
        }
      }
      DrawQuad(d, r, c);
    }
    if (s == 0 && r.Chance(30)) {
      // Many small sprites in one list: a draw large enough to be set up in batches, whose
      // cuts may fall between the two halves of a sprite.
      std::vector<TLTexVertex> list;
      const int count = 520 + (int)r.Below(40);
      for (int i = 0; i < count; ++i) {
        TLTexVertex c[4];
        SpriteCorners(r, tw, th, c);
        for (int k : {0, 1, 2, 1, 3, 2}) list.push_back(c[k]);
      }
      d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)count * 2, list.data(), sizeof(TLTexVertex));
    }
  }
  // The target's bytes as stored (an XRGB target's unused byte included), shaded here under
  // the switch's setting.
  D3D9TestUseSpriteRectangles(shadeRects);
  std::vector<uint32_t> pixels((size_t)kW * kH);
  IDirect3DSurface9* bb = nullptr;
  d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < kH; ++y) std::memcpy(&pixels[(size_t)y * kW], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, kW * 4);
  bb->UnlockRect();
  bb->Release();
  D3D9TestUseSpriteRectangles(true);
  return pixels;
}

// (target format, the AVX2 forms)
class SpriteRects : public ::testing::TestWithParam<std::tuple<D3DFORMAT, bool>> {};

TEST_P(SpriteRects, GiveTheTrianglesPixels) {
  const auto [format, avx2] = GetParam();
  if (D3D9TestUseAvx2(avx2) != avx2)
    GTEST_SKIP() << "the processor has no AVX2";
  Device d(kW, kH, format, D3DFMT_UNKNOWN);
  ASSERT_NE(d.dev, nullptr);
  IDirect3DTexture9 *textures[3] = {MakeRandomTexture(d, 64, 32, 3, 5, 7),
                                    MakeRandomTexture(d, 37, 23, 5, 5, 7),
                                    MakeRandomTexture(d, 16, 16, 7, 5, 7)};
  const uint64_t before = D3D9TestSpriteRectangleCount();
  uint64_t drawnAsRects = 0;
  int failures = 0;
  for (uint32_t i = 0; i < 150 && failures < 3; ++i) {
    const uint32_t seed = 0x9e3779b9u * (i + 1) ^ (uint32_t)format;
    const uint64_t start = D3D9TestSpriteRectangleCount();
    const std::vector<uint32_t> rects = DrawCase(d, seed, textures, true, true);
    drawnAsRects += D3D9TestSpriteRectangleCount() - start;
    const uint64_t middle = D3D9TestSpriteRectangleCount();
    const std::vector<uint32_t> triangles = DrawCase(d, seed, textures, false, false);
    EXPECT_EQ(D3D9TestSpriteRectangleCount(), middle) << "rectangles made with the switch off";
    // Rectangles made, then switched off before they are shaded: drawn by their triangles,
    // set up again from what the rectangle kept.
    const std::vector<uint32_t> again = i % 4 == 0 ? DrawCase(d, seed, textures, true, false) : triangles;
    ASSERT_EQ(rects.size(), triangles.size());
    for (size_t p = 0; p < rects.size(); ++p) {
      if (rects[p] == triangles[p] && again[p] == triangles[p]) continue;
      ++failures;
      ADD_FAILURE() << "case " << i << ": pixel (" << p % kW << ", " << p / kW << ") is 0x" << std::hex << rects[p]
                    << " as rectangles, 0x" << again[p] << " as rectangles' triangles, 0x" << triangles[p]
                    << " as triangles";
      break;
    }
  }
  // Most sprites are rectangles the path draws (the rest fall back to triangles).
  EXPECT_GT(drawnAsRects, 150u * 10u);
  EXPECT_GT(D3D9TestSpriteRectangleCount() - before, drawnAsRects);  // (and those shaded as triangles)
  d->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  D3D9TestUseAvx2(true);
}

INSTANTIATE_TEST_SUITE_P(Targets, SpriteRects,
                         ::testing::Values(std::make_tuple(D3DFMT_A8R8G8B8, true),
                                           std::make_tuple(D3DFMT_X8R8G8B8, true),
                                           std::make_tuple(D3DFMT_A8R8G8B8, false),
                                           std::make_tuple(D3DFMT_X8R8G8B8, false)));

}  // namespace
