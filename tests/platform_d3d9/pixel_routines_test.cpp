// The specialised pixel routines (the simple and direct quads, the row path for sprites)
// against the general path: random states and random triangles drawn once with the routines
// the state's key selects and once with every pixel forced through the general path must give
// the same pixels, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "d3d9_fixture.h"

namespace {

using d3d9test::Device;
using d3d9test::MakeRandomTexture;
using d3d9test::ReportFirstDifference;
using d3d9test::TLTexVertex;

// The position ranges in DrawTriangles are built from this size and run past it on each side, so
// clipping at the target's edges is exercised along with the shading.
constexpr int kW = 96, kH = 72;

using d3d9test::Random;


// The named common states, and random ones around them.
enum class Family { kSprite2D, kModel, kRandom, kFill };

struct Case {
  Family family;
  std::string text;  // the state, for the failure message
};

// Sets a state of the family; returns it as text.
std::string SetState(Device& d, Random& r, Family family, IDirect3DTexture9* const textures[2]) {
  char text[512];
  const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR};
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
  const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_ADD, D3DTOP_MODULATE2X};
  const DWORD alphaOps[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_DISABLE, D3DTOP_ADD};
  const DWORD args[] = {D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTA_TEXTURE | D3DTA_COMPLEMENT,
                        D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE};
  const DWORD factors[] = {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLEND_DESTCOLOR};
  const DWORD zFuncs[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_GREATER, D3DCMP_ALWAYS, D3DCMP_EQUAL};

  // Each call on r advances one shared sequence. Adding, removing or reordering a call changes the
  // rest of this state and the triangles drawn after it, so a seed noted from an earlier failure
  // would no longer reproduce it.
  IDirect3DTexture9* texture = textures[r.Below(2)];
  DWORD mag = r.Pick(filters), min = mag, colorOp = D3DTOP_MODULATE, alphaOp = D3DTOP_MODULATE;
  DWORD c1 = D3DTA_TEXTURE, c2 = D3DTA_DIFFUSE, a1 = D3DTA_TEXTURE, a2 = D3DTA_DIFFUSE;
  DWORD au = r.Pick(addresses), av = r.Pick(addresses);
  bool blend = false, zEnable = false, zWrite = false, alphaTest = false, fog = false, separate = false;
  DWORD src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA, srcA = src, dstA = dst, zFunc = D3DCMP_LESSEQUAL;
  // Half of the cases use an all-ones texture factor, the value for which a multiplication changes
  // nothing; the rest use an arbitrary colour.
  DWORD factor = r.Chance(50) ? 0xffffffffu : r.Next(), writeMask = 0xf;
  switch (family) {
    case Family::kSprite2D: {
      // Point or bilinear texture times the diffuse colour; alpha blend, additive blend or none.
      const int kind = (int)r.Below(3);
      // Kind 0 leaves blending off, 1 keeps the default source-alpha pair and 2 replaces the
      // destination factor with one.
      blend = kind != 0;
      if (kind == 2) dst = dstA = D3DBLEND_ONE;
      if (r.Chance(20)) colorOp = D3DTOP_SELECTARG1;
      if (r.Chance(20)) alphaOp = r.Chance(50) ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
      // Wrap on both axes is picked on top of the random modes, because two independent picks out
      // of four agree on wrap only once in sixteen cases.
      if (r.Chance(25)) au = av = D3DTADDRESS_WRAP;
      if (r.Chance(10)) texture = nullptr;
      break;
    }
    case Family::kModel:
      // Bilinear texture times the lit diffuse colour, depth less-equal with writes.
      mag = min = D3DTEXF_LINEAR;
      zEnable = zWrite = true;
      alphaOp = r.Chance(50) ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
      blend = r.Chance(25);
      if (r.Chance(20)) zFunc = r.Pick(zFuncs);
      // This leaves the depth test on without writes, so later triangles in the same case are
      // tested against the depth from before this state.
      if (r.Chance(20)) zWrite = false;
      break;
    case Family::kFill:
      // Bilinear texture times the diffuse colour in colour and alpha (either order), the
      // alpha blend or none, no depth: large quads that cover whole blocks.
      mag = min = D3DTEXF_LINEAR;
      blend = r.Chance(70);
      if (r.Chance(50)) au = av = D3DTADDRESS_WRAP;
      if (r.Chance(25)) std::swap(c1, c2);
      if (r.Chance(25)) std::swap(a1, a2);
      // In stage 0 the current colour is the diffuse colour, so this is another spelling of the
      // same operand. It comes after the swaps: if c1 and c2 were swapped, c2 held the texture,
      // and the product becomes diffuse times diffuse.
      if (r.Chance(20)) c2 = a2 = D3DTA_CURRENT;
      // srcA and dstA still equal src and dst here, so the flag is on while the blend equation
      // stays the same.
      if (r.Chance(10)) separate = true;  // the same factors, set apart
      if (r.Chance(5)) texture = nullptr;
      break;
    case Family::kRandom:
      // Only this family can have a minification filter that differs from the magnification
      // filter; the others keep the two equal.
      if (r.Chance(30)) min = r.Pick(filters);
      colorOp = r.Pick(ops);
      alphaOp = r.Pick(alphaOps);
      c1 = r.Pick(args), c2 = r.Pick(args), a1 = r.Pick(args), a2 = r.Pick(args);
      blend = r.Chance(60);
      src = r.Pick(factors), dst = r.Pick(factors);
      separate = r.Chance(20);
      // Without separate alpha the alpha factors follow the colour ones, so the text in a failure
      // message describes the blend that is in effect.
      srcA = separate ? r.Pick(factors) : src;
      dstA = separate ? r.Pick(factors) : dst;
      zEnable = r.Chance(40);
      zWrite = r.Chance(50);
      zFunc = r.Pick(zFuncs);
      alphaTest = r.Chance(15);
      fog = r.Chance(10);
      // Any of the sixteen masks can come up, including 0, where no colour channel may change.
      if (r.Chance(10)) writeMask = r.Below(16);
      if (r.Chance(15)) texture = nullptr;
      break;
  }
  // The device is reused for all cases and DrawCase changes several of these states for its
  // background, so each state a family can vary is written here every time. A newly varied state
  // must be added here as well, or it leaks into the next case.
  d->SetTexture(0, texture);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, mag);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, min);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, au);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, av);
  d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80402010);
  d->SetTextureStageState(0, D3DTSS_COLOROP, colorOp);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, c1);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, c2);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, a1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, a2);
  d->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
  d->SetRenderState(D3DRS_SRCBLEND, src);
  d->SetRenderState(D3DRS_DESTBLEND, dst);
  d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, separate);
  d->SetRenderState(D3DRS_SRCBLENDALPHA, srcA);
  d->SetRenderState(D3DRS_DESTBLENDALPHA, dstA);
  d->SetRenderState(D3DRS_ZENABLE, zEnable);
  d->SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
  d->SetRenderState(D3DRS_ZFUNC, zFunc);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
  // With this reference and the greater function, alpha 0x81 passes and 0x80 is rejected.
  d->SetRenderState(D3DRS_ALPHAREF, 0x80);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  d->SetRenderState(D3DRS_FOGENABLE, fog);
  d->SetRenderState(D3DRS_FOGCOLOR, 0xff336699);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, writeMask);
  // snprintf cuts the text at the buffer's size, so a longer format string would lose its end and
  // not overrun the array. Arguments must stay in the order of the format.
  std::snprintf(text, sizeof text,
                "texture %s filters %u/%u address %u/%u colour op %u(%x,%x) alpha op %u(%x,%x) factor %08x "
                "blend %d %u/%u sep %d %u/%u z %d write %d func %u alpha test %d fog %d mask %x",
                texture ? (texture == textures[0] ? "64x32" : "37x23") : "none", mag, min, au, av, colorOp, c1, c2,
                alphaOp, a1, a2, factor, blend, src, dst, separate, srcA, dstA, zEnable, zWrite, zFunc, alphaTest, fog,
                writeMask);
  return text;
}

// Random triangles: axis-aligned sprites (pixel-aligned or not, white or coloured), and free
// triangles from slivers to past the target, affine or in perspective.
void DrawTriangles(Device& d, Random& r, Family family) {
  d->SetFVF(d3d9test::kTLTexFVF);
  if (family == Family::kFill) {
    // Quads over much of the target or far past it (their edge values then too large for 32
    // bits), axis-aligned or turned, one colour or one a vertex, the texture magnified about a
    // texel a pixel (rows of pixels reading one row of texels) or stretched and squeezed; some
    // in perspective.
    const int count = 1 + (int)r.Below(3);
    for (int i = 0; i < count; ++i) {
      // The huge quads start at least 20 pixels before the target's right and bottom edges and,
      // unturned, end at least about 20 pixels inside its left and top ones. With w = 400 the
      // lowest x is about -380, which puts the right edge near 20.
      const bool huge = r.Chance(50);
      const float w = huge ? r.Uniform(200, 600) : r.Uniform(30, 130), h = huge ? r.Uniform(200, 500) : r.Uniform(30, 100);
      // Pixel centres lie at whole coordinates, so a whole number minus 0.5 puts an edge exactly
      // between two pixels. The optional fraction moves it off that grid.
      const float x = (float)(int)(huge ? r.Uniform(-w + 20, kW - 20) : r.Uniform(-30, kW - 20)) +
                      (r.Chance(50) ? 0.0f : r.Uniform(0, 1)) - 0.5f;
      const float y = (float)(int)(huge ? r.Uniform(-h + 20, kH - 20) : r.Uniform(-30, kH - 20)) +
                      (r.Chance(50) ? 0.0f : r.Uniform(0, 1)) - 0.5f;
      const float angle = r.Chance(50) ? 0.0f : r.Uniform(-0.6f, 0.6f);
      const float texels = r.Chance(50) ? 1.0f : r.Uniform(0.3f, 3.0f);
      // The divisors are the size of the 64x32 texture. For w = 128 and texels = 1, du is 2, so
      // 128 texels span 128 pixels; on the 37x23 texture the same du covers 74 texels and
      // magnifies. A negative du runs the texture backwards along the row.
      const float du = w * texels / 64.0f * (r.Chance(20) ? -1.0f : 1.0f), dv = h * texels / 32.0f;
      const float u0 = r.Chance(30) ? 0.0f : r.Uniform(-3, 3), v0 = r.Chance(30) ? 0.0f : r.Uniform(-3, 3);
      const bool flat = r.Chance(70), perspective = r.Chance(15);
      const DWORD color = r.Chance(20) ? 0xffffffffu : r.Next();
      // The corners are in strip order: top left, top right, bottom left, bottom right. Any other
      // order would make the two triangles overlap or leave a gap.
      const float corner[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
      TLTexVertex v[4];
      for (int k = 0; k < 4; ++k) {
        const float px = corner[k][0] * w, py = corner[k][1] * h;
        const float rhw = perspective ? r.Uniform(0.5f, 2.0f) : 1.0f;
        // The quad turns about its first corner (x, y). The braces evaluate their values from left
        // to right, so the random depth is drawn before the random colour. With rhw 1 the products
        // leave the texture coordinates as they are.
        v[k] = {x + px * std::cos(angle) - py * std::sin(angle), y + px * std::sin(angle) + py * std::cos(angle),
                r.Uniform(0, 1), rhw, flat ? color : r.Next(), (u0 + corner[k][0] * du) * rhw,
                (v0 + corner[k][1] * dv) * rhw};
      }
      d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex));
    }
    return;
  }
  const int count = 2 + (int)r.Below(5);
  for (int i = 0; i < count; ++i) {
    const bool white = family == Family::kSprite2D ? r.Chance(70) : r.Chance(30);
    const DWORD color = white ? 0xffffffffu : r.Next();
    // Sprites always take this branch, and the short circuit then skips the random call. The other
    // families reaching this loop draw a sprite in about a third of their turns.
    if (family == Family::kSprite2D || r.Chance(30)) {
      const bool aligned = r.Chance(70);
      const float x = (float)(int)r.Uniform(-24, kW) - 0.5f + (aligned ? 0.0f : r.Uniform(0, 1));
      const float y = (float)(int)r.Uniform(-24, kH) - 0.5f + (aligned ? 0.0f : r.Uniform(0, 1));
      // Sizes start at one pixel. Most are up to 40, some up to 120, which is wider than the
      // target; the height mostly equals the width.
      const float w = (float)(1 + r.Below(r.Chance(20) ? 120 : 40)), h = r.Chance(70) ? w : (float)(1 + r.Below(40));
      const float u0 = r.Uniform(-1, 1), v0 = r.Uniform(-1, 1), du = r.Uniform(0.02f, 2.0f), dv = r.Uniform(0.02f, 2.0f);
      const float z = r.Uniform(0, 1);
      // Depth, colour and rhw are the same at all four corners, and u changes only along x and v
      // only along y. That is the shape the row path for sprites is meant for.
      TLTexVertex v[4] = {{x, y, z, 1, color, u0, v0},
                          {x + w, y, z, 1, color, u0 + du, v0},
                          {x, y + h, z, 1, color, u0, v0 + dv},
                          {x + w, y + h, z, 1, color, u0 + du, v0 + dv}};
      d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex));
      continue;
    }
    // One triangle in ten may reach 400 pixels from its centre and so far past the target; the
    // others range from slivers around one pixel to about half the target.
    const float scale = r.Chance(10) ? 400.0f : (float)(1 + r.Below(50));
    const float cx = r.Uniform(-10, kW + 10), cy = r.Uniform(-10, kH + 10);
    const bool perspective = r.Chance(50);
    TLTexVertex v[3];
    for (TLTexVertex& p : v) {
      p.x = cx + r.Uniform(-scale, scale);
      p.y = cy + r.Uniform(-scale, scale);
      p.z = r.Uniform(0, 1);
      p.rhw = perspective ? r.Uniform(0.2f, 2.0f) : 1.0f;
      p.color = r.Chance(50) ? color : r.Next();
      p.u = r.Uniform(-2, 2) * p.rhw;
      p.v = r.Uniform(-2, 2) * p.rhw;
    }
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLTexVertex));
  }
}

// One frame of a case: a noisy background (so that blends meet varied destinations), then
// the case's state and triangles.
std::vector<uint32_t> DrawCase(Device& d, uint32_t seed, Family family, IDirect3DTexture9* const textures[2],
                               bool specialised, std::string* text) {
  D3D9TestUseSpecialisedPixelRoutines(specialised);
  // Starting again from the seed makes the two runs of a case draw the same clear values, state
  // and triangles. The specialised flag must therefore not influence any call on r.
  Random r{seed};
  // The depth is cleared to between 0.3 and 1 while vertices lie between 0 and 1, so the depth
  // functions meet passing and failing pixels.
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, r.Next(), r.Uniform(0.3f, 1.0f), 0);
  // The previous case may have left blending, tests, fog or a partial write mask on. They must be
  // off here, or the background would not replace the whole target and the result would depend on
  // earlier cases.
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  d->SetRenderState(D3DRS_FOGENABLE, FALSE);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  d->SetTexture(0, textures[1]);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetFVF(d3d9test::kTLTexFVF);
  // The corners at -0.5 and size - 0.5 cover each pixel of the target exactly. 2.6 repeats of 37
  // texels are about 96 over 96 pixels, and 3.1 repeats of 23 are about 71 over 72, so
  // neighbouring pixels mostly show different texels.
  TLTexVertex bg[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0},
                       {kW - 0.5f, -0.5f, 0, 1, 0xffffffff, 2.6f, 0},
                       {-0.5f, kH - 0.5f, 0, 1, 0xffffffff, 0, 3.1f},
                       {kW - 0.5f, kH - 0.5f, 0, 1, 0xffffffff, 2.6f, 3.1f}};
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, bg, sizeof(TLTexVertex));
  *text = SetState(d, r, family, textures);
  DrawTriangles(d, r, family);
  std::vector<uint32_t> pixels = d.Pixels();  // shaded here, under the control's setting
  // The specialised routines go back on, so the general path's setting does not carry over into
  // later draws or tests.
  D3D9TestUseSpecialisedPixelRoutines(true);
  return pixels;
}

// (target format, depth format, the AVX2 forms)
class PixelRoutines : public ::testing::TestWithParam<std::tuple<D3DFORMAT, D3DFORMAT, bool>> {};

TEST_P(PixelRoutines, EachGivesTheGeneralPathsPixelsOverRandomStates) {
  const auto [format, depth, avx2] = GetParam();
  // The call's result tells which setting is in force; if it is not the one asked for, the case
  // cannot test what its parameter names and is skipped.
  if (D3D9TestUseAvx2(avx2) != avx2) GTEST_SKIP() << "the processor has no AVX2";
  Device d(kW, kH, format, depth);
  ASSERT_NE(d.dev, nullptr);
  IDirect3DTexture9* textures[2] = {MakeRandomTexture(d, 64, 32, 3, 7, 11), MakeRandomTexture(d, 37, 23, 5, 7, 11)};
  const Family families[] = {Family::kSprite2D, Family::kModel, Family::kRandom};
  int failures = 0;
  // The first 240 cases cycle through three families, 80 each, and the last 80 are fills. The loop
  // ends early at the third failing case, which keeps the output short.
  for (uint32_t i = 0; i < 320 && failures < 3; ++i) {
    const Family family = i < 240 ? families[i % 3] : Family::kFill;
    // The format is mixed in, so the two colour formats get different cases. Parameter sets with
    // the same format share their seeds and differ only in depth format or in the AVX2 setting.
    const uint32_t seed = 0x9e3779b9u * (i + 1) ^ (uint32_t)format;
    std::string text, generalText;
    const std::vector<uint32_t> fast = DrawCase(d, seed, family, textures, true, &text);
    const std::vector<uint32_t> general = DrawCase(d, seed, family, textures, false, &generalText);
    ASSERT_EQ(fast.size(), general.size());
    if (ReportFirstDifference(fast, general, kW, i, text)) ++failures;
  }
  // The device holds a reference to the bound texture, so it is unbound before the test gives up
  // its own references.
  d->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  D3D9TestUseAvx2(true);
}

// The two rows with false repeat the first two format pairs without AVX2, so the narrower forms
// are tested on processors that have AVX2 too.
INSTANTIATE_TEST_SUITE_P(Targets, PixelRoutines,
                         ::testing::Values(std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D24S8, true),
                                           std::make_tuple(D3DFMT_X8R8G8B8, D3DFMT_D24X8, true),
                                           std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D16, true),
                                           std::make_tuple(D3DFMT_A8R8G8B8, D3DFMT_D24S8, false),
                                           std::make_tuple(D3DFMT_X8R8G8B8, D3DFMT_D24X8, false)));

}  // namespace
