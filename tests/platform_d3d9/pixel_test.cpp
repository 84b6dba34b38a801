// The pixel pipeline: texture stage operations and arguments, samplers (address modes,
// filters, mipmaps), alpha test, blending, fog.
#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

// The members must stay in the order the vertex format prescribes: position, diffuse, specular,
// texture coordinates. They take 32 bytes, which SpecQuad passes as the stride.
struct SpecVertex {  // XYZRHW | DIFFUSE | SPECULAR | TEX1
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u, v;
};
constexpr DWORD kSpecFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Draws the rectangle as a strip of two triangles with rhw 1, so attributes interpolate linearly.
// It leaves kSpecFVF set on the device. A failing ASSERT_EQ returns only from this helper, and the
// calling test goes on.
void SpecQuad(Device& d, float x0, float y0, float x1, float y1, DWORD diffuse, DWORD specular, float u0 = 0,
              float v0 = 0, float u1 = 1, float v1 = 1, float z = 0.5f) {
  SpecVertex v[4] = {{x0, y0, z, 1, diffuse, specular, u0, v0},
                     {x1, y0, z, 1, diffuse, specular, u1, v0},
                     {x0, y1, z, 1, diffuse, specular, u0, v1},
                     {x1, y1, z, 1, diffuse, specular, u1, v1}};
  d->SetFVF(kSpecFVF);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SpecVertex)), D3D_OK);
}

// A managed A8R8G8B8 texture filled texel by texel.
IDirect3DTexture9* MakeTexture(Device& d, UINT w, UINT h, UINT levels,
                               const std::function<uint32_t(UINT level, UINT x, UINT y)>& texel) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(d->CreateTexture(w, h, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  // The count is asked of the texture because levels may be 0, which makes Direct3D create the
  // full chain down to 1x1.
  for (UINT l = 0; l < t->GetLevelCount(); ++l) {
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(l, &desc);
    // Rows are addressed through the pitch in bytes, since a locked row may be longer than Width *
    // 4 bytes.
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(l, x, y);
    t->UnlockRect(l);
  }
  // The caller owns the returned reference and has to release it, after unbinding the texture from
  // the device.
  return t;
}

struct RGBA {
  float c[4];  // r g b a in 0..1
};
// The channels are reordered from the packed A, R, G, B to indices 0 to 3 for r, g, b, a, so a
// loop over 0 to 2 covers the colour and index 3 is always alpha.
RGBA FromArgb(uint32_t v) {
  return RGBA{{((v >> 16) & 0xff) / 255.0f, ((v >> 8) & 0xff) / 255.0f, (v & 0xff) / 255.0f, (v >> 24) / 255.0f}};
}
// The clamp comes before the conversion, so an expected value outside 0..1 saturates as it would
// in an 8-bit target. 0.5 becomes 127.5 and rounds to 128.
uint32_t ToArgb(const RGBA& c) {
  auto b = [](float v) { return (uint32_t)std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f); };
  return (b(c.c[3]) << 24) | (b(c.c[0]) << 16) | (b(c.c[1]) << 8) | b(c.c[2]);
}
float Sat(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

// Every colour operation with texture factor, diffuse and specular as arguments, computed here
// from the operation's definition.
TEST(D3D9Pixel, TextureStageColorOperations) {
  // The factor's channels are round fractions: alpha 0.6, red 0.8, green 0.4, blue 0.2. All three
  // colours have different channels, so a mixed-up argument or channel shows in the result.
  const uint32_t F = 0x99cc6633, D = 0x8040c020, S = 0xc86432fa;
  const RGBA f = FromArgb(F), dd = FromArgb(D), s = FromArgb(S);
  struct Op {
    DWORD op;
    std::function<float(float a1, float a2, float a0, int ch)> eval;
  } ops[] = {
      {D3DTOP_SELECTARG1, [](float a, float, float, int) { return a; }},
      {D3DTOP_SELECTARG2, [](float, float b, float, int) { return b; }},
      {D3DTOP_MODULATE, [](float a, float b, float, int) { return a * b; }},
      {D3DTOP_MODULATE2X, [](float a, float b, float, int) { return 2 * a * b; }},
      {D3DTOP_MODULATE4X, [](float a, float b, float, int) { return 4 * a * b; }},
      {D3DTOP_ADD, [](float a, float b, float, int) { return a + b; }},
      {D3DTOP_ADDSIGNED, [](float a, float b, float, int) { return a + b - 0.5f; }},
      {D3DTOP_ADDSIGNED2X, [](float a, float b, float, int) { return 2 * (a + b - 0.5f); }},
      {D3DTOP_SUBTRACT, [](float a, float b, float, int) { return a - b; }},
      {D3DTOP_ADDSMOOTH, [](float a, float b, float, int) { return a + b - a * b; }},
      {D3DTOP_BLENDDIFFUSEALPHA, [&](float a, float b, float, int) { return a * dd.c[3] + b * (1 - dd.c[3]); }},
      {D3DTOP_BLENDFACTORALPHA, [&](float a, float b, float, int) { return a * f.c[3] + b * (1 - f.c[3]); }},
      {D3DTOP_BLENDCURRENTALPHA, [&](float a, float b, float, int) { return a * dd.c[3] + b * (1 - dd.c[3]); }},
      {D3DTOP_MODULATEALPHA_ADDCOLOR, [&](float a, float b, float, int) { return a + f.c[3] * b; }},
      {D3DTOP_MODULATECOLOR_ADDALPHA, [&](float a, float b, float, int) { return a * b + f.c[3]; }},
      {D3DTOP_MODULATEINVALPHA_ADDCOLOR, [&](float a, float b, float, int) { return (1 - f.c[3]) * b + a; }},
      {D3DTOP_MODULATEINVCOLOR_ADDALPHA, [&](float a, float b, float, int) { return (1 - a) * b + f.c[3]; }},
      {D3DTOP_MULTIPLYADD, [](float a, float b, float c, int) { return c + a * b; }},
      {D3DTOP_LERP, [](float a, float b, float c, int) { return c * a + (1 - c) * b; }},
      {D3DTOP_DOTPRODUCT3,
       [&](float, float, float, int) {
         // (a - 0.5) * (b - 0.5) * 4 is the product of both values expanded from 0..1 to -1..1.
         // The sum over the three colour channels here is about 0.049, or 13 as a byte. The lambda
         // ignores its arguments because each channel gets the same sum.
         float sum = 0;
         for (int c = 0; c < 3; ++c) sum += (f.c[c] - 0.5f) * (dd.c[c] - 0.5f) * 4;
         return sum;
       }},
  };
  // A new device for each operation starts from the default states, so nothing set for one
  // operation reaches the next.
  for (const Op& op : ops) {
    Device d(4, 4, D3DFMT_A8R8G8B8);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, F);
    d->SetTextureStageState(0, D3DTSS_COLOROP, op.op);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // The third argument matters only to the multiply-add and lerp operations; the table's
    // functions receive it as a0, after a1 and a2.
    d->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_SPECULAR);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    SpecQuad(d, 0, 0, 4, 4, D, S);
    RGBA expected;
    // The stage result saturates. Adding red gives 0.8 + 0.251 = 1.051, stored as 1, and
    // subtracting green gives 0.4 - 0.753, stored as 0.
    for (int c = 0; c < 3; ++c) expected.c[c] = Sat(op.eval(f.c[c], dd.c[c], s.c[c], c));
    // The dot product writes its value to alpha as well and overrides the alpha operation; for the
    // other operations alpha is the diffuse alpha selected above.
    expected.c[3] = op.op == D3DTOP_DOTPRODUCT3 ? expected.c[0] : dd.c[3];
    uint32_t got = d.Pixels()[0];
    // A distance of 1 is allowed for rounding, since the expected value is computed in floats here
    // and the pipeline may round its own steps differently.
    EXPECT_LE(ColorDistance(got, ToArgb(expected), true), 1)
        << "op " << op.op << std::hex << " got " << got << " expected " << ToArgb(expected);
  }
}

// Argument modifiers, the alpha operations, the temporary register and texture arguments.
TEST(D3D9Pixel, StageArgumentsAlphaTempAndTexture) {
  const uint32_t F = 0x99cc6633, D = 0x8040c020;
  Device d(4, 4, D3DFMT_A8R8G8B8);
  d->SetRenderState(D3DRS_TEXTUREFACTOR, F);
  // Stage 0: complemented factor into the temporary register; alpha = factor alpha x diffuse alpha.
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // The complement makes the argument 1 - factor, so red 0.8 enters as 0.2.
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // Stage 0 writes to the temporary register and leaves the current colour alone. Stage 1 must
  // name D3DTA_TEMP to see the result; reading the current colour would give the diffuse colour.
  d->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  // Stage 1: temp modulated by the diffuse alpha replicated; alpha: the temp's alpha.
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  // The replicated alpha puts the diffuse alpha, 0x80 or about 0.502, into all three colour
  // channels, so its own colour must have no effect.
  d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEMP);
  SpecQuad(d, 0, 0, 4, 4, D, 0);
  RGBA f = FromArgb(F), dd = FromArgb(D), e;
  // For red this is (1 - 0.8) * 0.502, about 0.1. Alpha below is 0.6 * 0.502, about 0.3, computed
  // in stage 0 and handed on through the temporary register.
  for (int c = 0; c < 3; ++c) e.c[c] = (1 - f.c[c]) * dd.c[3];
  e.c[3] = f.c[3] * dd.c[3];
  EXPECT_LE(ColorDistance(d.Pixels()[0], ToArgb(e), true), 1);

  // A texture argument with the stage's own coordinates, and texture alpha blending.
  Device t(4, 4, D3DFMT_A8R8G8B8);
  // The texel depends only on x: the left column is blue with alpha 0xc0, the right one red with
  // alpha 0x40.
  IDirect3DTexture9* tex = MakeTexture(t, 2, 2, 1, [](UINT, UINT x, UINT y) { return x ? 0x40ff0000u : 0xc00000ffu; });
  t->SetTexture(0, tex);
  t->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
  t->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  t->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  t->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  t->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // Pixel x samples u = x / 4, so pixels 0 and 1 read the left texel and 2 and 3 the right one.
  // Pixel 2 falls exactly on the boundary, and the checks use the outer pixels 0 and 3.
  SpecQuad(t, 0, 0, 4, 4, 0xff00ff00, 0);
  auto px = t.Pixels();
  // Left half: blue at alpha 0xc0 over green; right half: red at alpha 0x40 over green.
  float a = 0xc0 / 255.0f, b = 0x40 / 255.0f;
  // The texture's own alpha weighs its colour against the diffuse green: a is about 0.753, which
  // leaves 0.247 of green. The alpha channel is the selected texture alpha.
  EXPECT_LE(ColorDistance(px[0], ToArgb(RGBA{{0, 1 - a, a, a}}), true), 1);
  EXPECT_LE(ColorDistance(px[3], ToArgb(RGBA{{b, 1 - b, 0, b}}), true), 1);
  t->SetTexture(0, nullptr);
  tex->Release();
}

TEST(D3D9Pixel, AlphaTestFunctions) {
  struct Case {
    DWORD func;
    bool below, equal, above;  // alpha 0x7f, 0x80, 0x81 against reference 0x80
  } cases[] = {{D3DCMP_NEVER, false, false, false},     {D3DCMP_LESS, true, false, false},
               {D3DCMP_EQUAL, false, true, false},      {D3DCMP_LESSEQUAL, true, true, false},
               {D3DCMP_GREATER, false, false, true},    {D3DCMP_NOTEQUAL, true, false, true},
               {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true}};
  for (const Case& c : cases) {
    // Three quads, each two pixels wide, stand side by side, one for each alpha around the
    // reference. All are drawn under a single setting of the function.
    Device d(6, 2);
    // The target starts at 0 and the quads are white, so a non-zero pixel means that the test let
    // the quad through.
    d.Clear(0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAREF, 0x80);
    d->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d.Quad(0, 0, 2, 2, 0x7fffffff);
    d.Quad(2, 0, 4, 2, 0x80ffffff);
    d.Quad(4, 0, 6, 2, 0x81ffffff);
    // Column 0 belongs to the alpha below the reference, 2 to the equal one and 4 to the one
    // above.
    EXPECT_EQ(d.At(0, 0) != 0, c.below) << "func " << c.func;
    EXPECT_EQ(d.At(2, 0) != 0, c.equal) << "func " << c.func;
    EXPECT_EQ(d.At(4, 0) != 0, c.above) << "func " << c.func;
  }
}

// Every blend factor, each blend operation, separate alpha and the blend factor constant.
TEST(D3D9Pixel, BlendFactorsAndOperations) {
  const uint32_t S = 0x60c04080, Dst = 0xa0204060, K = 0x3090f050;
  const RGBA s = FromArgb(S), d0 = FromArgb(Dst), k = FromArgb(K);
  // Gives the weight for one channel from the unblended source, the cleared destination and the
  // constant K. The -1 is for values that are not in the list; the loop below skips the two
  // both-alpha factors, which would end there.
  auto factor = [&](DWORD f, int ch) -> float {
    switch (f) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_ONE: return 1;
      case D3DBLEND_SRCCOLOR: return s.c[ch];
      case D3DBLEND_INVSRCCOLOR: return 1 - s.c[ch];
      case D3DBLEND_SRCALPHA: return s.c[3];
      case D3DBLEND_INVSRCALPHA: return 1 - s.c[3];
      case D3DBLEND_DESTALPHA: return d0.c[3];
      case D3DBLEND_INVDESTALPHA: return 1 - d0.c[3];
      case D3DBLEND_DESTCOLOR: return d0.c[ch];
      case D3DBLEND_INVDESTCOLOR: return 1 - d0.c[ch];
      // The saturating factor is the smaller of source alpha and the room left in destination
      // alpha, here min(0.376, 0.373) = 0.373. For the alpha channel itself it is 1.
      case D3DBLEND_SRCALPHASAT: return ch == 3 ? 1 : std::min(s.c[3], 1 - d0.c[3]);
      case D3DBLEND_BLENDFACTOR: return k.c[ch];
      case D3DBLEND_INVBLENDFACTOR: return 1 - k.c[ch];
      default: return -1;
    }
  };
  auto op = [](DWORD o, float a, float fa, float b, float fb) {
    switch (o) {
      case D3DBLENDOP_ADD: return a * fa + b * fb;
      case D3DBLENDOP_SUBTRACT: return a * fa - b * fb;
      case D3DBLENDOP_REVSUBTRACT: return b * fb - a * fa;
      // Minimum and maximum compare the plain colours and ignore both factors, unlike the three
      // operations above.
      case D3DBLENDOP_MIN: return std::min(a, b);
      default: return std::max(a, b);
    }
  };
  // Draws one source-coloured quad over the cleared destination on a device of its own and
  // compares one pixel with the equation computed here. With separate false, the last three
  // arguments have no part in the expected result, so callers pass 0.
  auto run = [&](DWORD src, DWORD dst, DWORD o, bool separate, DWORD srcA, DWORD dstA, DWORD oA) {
    Device d(2, 2, D3DFMT_A8R8G8B8);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, Dst, 1.0f, 0);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, src);
    d->SetRenderState(D3DRS_DESTBLEND, dst);
    d->SetRenderState(D3DRS_BLENDOP, o);
    d->SetRenderState(D3DRS_BLENDFACTOR, K);
    d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, separate);
    d->SetRenderState(D3DRS_SRCBLENDALPHA, srcA);
    d->SetRenderState(D3DRS_DESTBLENDALPHA, dstA);
    d->SetRenderState(D3DRS_BLENDOPALPHA, oA);
    d.Quad(0, 0, 2, 2, S);
    RGBA e;
    for (int c = 0; c < 3; ++c) e.c[c] = Sat(op(o, s.c[c], factor(src, c), d0.c[c], factor(dst, c)));
    // Alpha uses its own factors and operation only when separate alpha is on; otherwise it goes
    // through the colour equation with the factors' alpha forms.
    e.c[3] = separate ? Sat(op(oA, s.c[3], factor(srcA, 3), d0.c[3], factor(dstA, 3)))
                      : Sat(op(o, s.c[3], factor(src, 3), d0.c[3], factor(dst, 3)));
    uint32_t got = d.Pixels()[0];
    EXPECT_LE(ColorDistance(got, ToArgb(e), true), 1)
        << "src " << src << " dst " << dst << " op " << o << std::hex << " got " << got << " expected " << ToArgb(e);
  };
  // The factors are consecutive values, so the loop tries each one first as the source factor and
  // then as the destination factor, with one on the other side.
  for (DWORD f = D3DBLEND_ZERO; f <= D3DBLEND_INVBLENDFACTOR; ++f) {
    if (f == D3DBLEND_BOTHSRCALPHA || f == D3DBLEND_BOTHINVSRCALPHA) continue;
    run(f, D3DBLEND_ONE, D3DBLENDOP_ADD, false, 0, 0, 0);
    run(D3DBLEND_ONE, f, D3DBLENDOP_ADD, false, 0, 0, 0);
  }
  for (DWORD o = D3DBLENDOP_ADD; o <= D3DBLENDOP_MAX; ++o) run(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, o, false, 0, 0, 0);
  // Colour blends by source alpha while alpha is replaced: factors one and zero store the source
  // alpha, 0x60.
  run(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, true, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD);
  // Here alpha is destination * 1 - source * 0, so the destination alpha 0xa0 survives while the
  // colours add up.
  run(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, true, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT);
  // The both-alpha factors stand for source alpha and its inverse.
  Device d(2, 2, D3DFMT_A8R8G8B8);
  d->Clear(0, nullptr, D3DCLEAR_TARGET, Dst, 1.0f, 0);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Only the source factor is set. The destination factor keeps its default, and the expected
  // colour below still weighs the destination by 1 - source alpha, so this one state must
  // determine both sides.
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  d.Quad(0, 0, 2, 2, S);
  RGBA e;
  for (int c = 0; c < 3; ++c) e.c[c] = s.c[c] * s.c[3] + d0.c[c] * (1 - s.c[3]);
  EXPECT_LE(ColorDistance(d.Pixels()[0], ToArgb(e)), 1);
}

// Targets of 16-bit formats blend the colour as the 32-bit ones do, on the pixels the
// format holds (the destination read back as the format stores it), each lane of a quad
// on its own pixel, and keep the channels the write mask leaves out.
TEST(D3D9Pixel, SixteenBitTargetsBlendAndMaskLikeThirtyTwoBitOnes) {
  // The mask takes part in each entry: the last one repeats the first blend with only red
  // writable, so green and blue must keep the destination.
  struct Blend {
    DWORD src, dst, op, mask;
  };
  const Blend blends[] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0xf},
                          {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xf},
                          {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xf},
                          {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0xf},
                          {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0xf},
                          {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DCOLORWRITEENABLE_RED}};
  const uint32_t S[4] = {0x60c04080, 0xff10f0a0, 0x20ffffff, 0xa0000000};  // a colour per pixel
  for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5})
    for (const Blend& b : blends) {
      Device d(2, 2, format);
      ASSERT_NE(d.dev, nullptr);
      d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff3070b0, 1.0f, 0);
      // The clear colour has been reduced to the format's 5 or 6 bits per channel by now. The
      // expected blend starts from these read-back values, since the original colour would bring
      // that loss in as an error.
      const std::vector<uint32_t> base = d.Pixels();
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      d->SetRenderState(D3DRS_SRCBLEND, b.src);
      d->SetRenderState(D3DRS_DESTBLEND, b.dst);
      d->SetRenderState(D3DRS_BLENDOP, b.op);
      d->SetRenderState(D3DRS_COLORWRITEENABLE, b.mask);
      // A one-pixel quad per pixel, each in its own colour.
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
          d.Quad((float)x - 0.5f, (float)y - 0.5f, (float)x + 0.5f, (float)y + 0.5f, S[y * 2 + x]);
      const std::vector<uint32_t> got = d.Pixels();
      for (int i = 0; i < 4; ++i) {
        const RGBA s0 = FromArgb(S[i]), d0 = FromArgb(base[(size_t)i]);
        RGBA e;
        for (int c = 0; c < 3; ++c) {
          // Only the factors in the table above are handled, and anything else counts as one. A
          // new table entry with another factor needs its case here.
          const float fs = b.src == D3DBLEND_SRCALPHA ? s0.c[3] : b.src == D3DBLEND_DESTCOLOR ? d0.c[c] : 1.0f;
          const float fd = b.dst == D3DBLEND_INVSRCALPHA ? 1 - s0.c[3] : b.dst == D3DBLEND_ZERO ? 0.0f : 1.0f;
          const float v = b.op == D3DBLENDOP_ADD           ? s0.c[c] * fs + d0.c[c] * fd
                          : b.op == D3DBLENDOP_REVSUBTRACT ? d0.c[c] * fd - s0.c[c] * fs
                                                           : std::min(s0.c[c], d0.c[c]);
          // The write mask has red in bit 0, green in bit 1 and blue in bit 2, the order of c, so
          // a cleared bit selects the unchanged destination channel.
          e.c[c] = ((b.mask >> c) & 1) ? Sat(v) : d0.c[c];
        }
        // These formats store no alpha, so it is set to 1 here and forced to 0xff in the pixel
        // that was read. The limit of 9 follows from the 5-bit step of 255 / 31, about 8.2.
        e.c[3] = 1;
        // Within one step of the format's 5-bit channels.
        EXPECT_LE(ColorDistance(got[(size_t)i] | 0xff000000u, ToArgb(e), false), 9)
            << "format " << format << " blend " << b.src << "/" << b.dst << " op " << b.op << " mask " << b.mask
            << " pixel " << i << std::hex << ": 0x" << got[(size_t)i] << ", expected 0x" << ToArgb(e);
      }
    }
}

// Texture addressing with point sampling: each pixel shows the texel the address mode picks.
TEST(D3D9Pixel, AddressModes) {
  // Red encodes the column and green the row, in the steps 10, 70, 130 and 190, so each of the 16
  // texels has its own colour and a wrong pick on either axis is visible.
  auto texel = [](UINT, UINT x, UINT y) { return 0xff000000u | (x * 60 + 10) << 16 | (y * 60 + 10) << 8 | 0x55; };
  struct Case {
    DWORD mode;
  } cases[] = {{D3DTADDRESS_WRAP}, {D3DTADDRESS_MIRROR}, {D3DTADDRESS_CLAMP}, {D3DTADDRESS_BORDER},
               {D3DTADDRESS_MIRRORONCE}};
  // Computes the expected texel index for one axis, for whole indices i that may lie outside
  // 0..n-1. With the border mode it sets the flag and returns an index that must not be used.
  auto address = [](DWORD mode, int i, int n, bool* border) {
    switch (mode) {
      // The remainder of a negative number is negative in C++, so n is added and the remainder
      // taken again: -1 gives -1, then 3 for n = 4.
      case D3DTADDRESS_WRAP: return ((i % n) + n) % n;
      case D3DTADDRESS_MIRROR: {
        // The pattern repeats after 2n texels and its second half runs backwards. For n = 4, index
        // 5 gives 8 - 1 - 5 = 2, and -1 becomes 7 and then 0.
        int m = ((i % (2 * n)) + 2 * n) % (2 * n);
        return m < n ? m : 2 * n - 1 - m;
      }
      case D3DTADDRESS_CLAMP: return std::min(std::max(i, 0), n - 1);
      case D3DTADDRESS_BORDER:
        // The flag is only ever set, never cleared, and is shared by both axes, so a pixel outside
        // on either one counts as border.
        if (i < 0 || i >= n) *border = true;
        return i;
      default: {
        // Mirror-once reflects about zero and then clamps: -1 gives 0, -3 gives 2, and -6 gives 5,
        // which is held at 3.
        int m = i < 0 ? -1 - i : i;
        return std::min(m, n - 1);
      }
    }
  };
  for (const Case& c : cases) {
    Device d(16, 16, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* tex = MakeTexture(d, 4, 4, 1, texel);
    d->SetTexture(0, tex);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.mode);
    d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xff123456);
    // The stage's first argument defaults to the texture, so selecting it passes the texel on
    // unchanged and the comparison below can be exact.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // 16 pixels over u from -1 to 3: 4 pixels per texture repeat, one texel per pixel. The
    // -0.5 puts pixel centres on texel centres.
    SpecQuad(d, -0.5f, -0.5f, 15.5f, 15.5f, 0xffffffff, 0, -1, -1, 3, 3);
    auto px = d.Pixels();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        bool border = false;
        // u starts at -1, which is four texels before the texture, so pixel x shows index x - 4,
        // from -4 to 11.
        int tx = address(c.mode, x - 4, 4, &border), ty = address(c.mode, y - 4, 4, &border);
        uint32_t expected = border ? 0xff123456u : texel(0, tx, ty);
        ASSERT_EQ(px[y * 16 + x], expected) << "mode " << c.mode << " at " << x << "," << y;
      }
    d->SetTexture(0, nullptr);
    tex->Release();
  }
}

TEST(D3D9Pixel, LinearFilterAndMipmaps) {
  // Bilinear magnification of a 2x2 texture: texel centres at pixels 1.5 and 5.5 of 8.
  Device d(8, 8, D3DFMT_A8R8G8B8);
  // The texels are black, red, green and white in row order, so red changes only along x and green
  // only along y, while blue rises only towards the last corner.
  const uint32_t t[4] = {0xff000000, 0xffff0000, 0xff00ff00, 0xffffffff};
  IDirect3DTexture9* tex = MakeTexture(d, 2, 2, 1, [&](UINT, UINT x, UINT y) { return t[y * 2 + x]; });
  d->SetTexture(0, tex);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  SpecQuad(d, -0.5f, -0.5f, 7.5f, 7.5f, 0xffffffff, 0);
  auto px = d.Pixels();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The pixel centre is turned into texel units, where 0 is the centre of the first texel and
      // 1 that of the second. x = 2 gives 2.5 / 4 - 0.5 = 0.125.
      float u = (x + 0.5f) / 8 * 2 - 0.5f, v = (y + 0.5f) / 8 * 2 - 0.5f;
      // Beyond the outer texel centres the clamp address mode repeats the edge texel: x = 0 gives
      // -0.375 and is held at 0, x = 7 gives 1.375 and is held at 1.
      u = std::min(std::max(u, 0.0f), 1.0f);
      v = std::min(std::max(v, 0.0f), 1.0f);
      RGBA e;
      for (int c = 0; c < 4; ++c) {
        RGBA a = FromArgb(t[0]), b = FromArgb(t[1]), cc = FromArgb(t[2]), dd = FromArgb(t[3]);
        // Both rows are mixed along x by u and the two results along y by v, the definition of
        // bilinear filtering.
        e.c[c] = (a.c[c] * (1 - u) + b.c[c] * u) * (1 - v) + (cc.c[c] * (1 - u) + dd.c[c] * u) * v;
      }
      ASSERT_LE(ColorDistance(px[y * 8 + x], ToArgb(e)), 1) << x << "," << y;
    }
  d->SetTexture(0, nullptr);
  tex->Release();

  // A 32x32 texture with one solid colour per level, drawn at 8x8 pixels: level 2 with point
  // mips, exactly; with the bias of half a level and linear mips, halfway to level 3.
  const uint32_t levelColor[6] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff, 0xff808080, 0xff000000};
  struct Case {
    DWORD mip;
    float bias;
    RGBA expected;
  } cases[] = {
      {D3DTEXF_POINT, 0.0f, FromArgb(levelColor[2])},
      {D3DTEXF_NONE, 0.0f, FromArgb(levelColor[0])},
      {D3DTEXF_LINEAR, 0.0f, FromArgb(levelColor[2])},
      {D3DTEXF_LINEAR, 0.5f, RGBA{{0.5f, 0.5f, 1.0f, 1.0f}}},
  };
  for (const Case& c : cases) {
    Device m(8, 8, D3DFMT_A8R8G8B8);
    // Asking for 0 levels creates the whole chain from 32x32 to 1x1, six levels, which is the
    // length of levelColor.
    IDirect3DTexture9* mip = MakeTexture(m, 32, 32, 0, [&](UINT l, UINT, UINT) { return levelColor[l]; });
    m->SetTexture(0, mip);
    m->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    // The bias is a float carried in a DWORD state. 32 texels over 8 pixels are 4 a pixel, so the
    // level is log2(4) = 2; the bias of 0.5 makes it 2.5, the mean of blue and white.
    m->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, FloatState(c.bias));
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    SpecQuad(m, -0.5f, -0.5f, 7.5f, 7.5f, 0xffffffff, 0);
    // Pixel 27 is (3, 3), well inside the quad. Each level is one solid colour, so the position
    // inside the texture does not matter.
    EXPECT_LE(ColorDistance(m.Pixels()[27], ToArgb(c.expected)), 1) << "mip " << c.mip << " bias " << c.bias;
    // The most detailed level can be limited.
    m->SetTexture(0, nullptr);
    mip->Release();
  }
}

// Vertex fog (linear, exp, exp2) from camera-space depth, table fog from depth, and the
// specular alpha of pre-transformed vertices.
TEST(D3D9Pixel, Fog) {
  // Vertex fog uses these numbers as they are. For table fog they are rescaled below, so that both
  // kinds arrive at the same factors.
  const float start = 2.0f, end = 10.0f, density = 0.15f;
  struct Case {
    bool table;
    DWORD mode;
  } cases[] = {{false, D3DFOG_LINEAR}, {false, D3DFOG_EXP}, {false, D3DFOG_EXP2}, {true, D3DFOG_LINEAR},
               {true, D3DFOG_EXP}, {true, D3DFOG_EXP2}};
  // Gives the share of the object's own colour that remains. At distance 6 it is (10 - 6) / 8 =
  // 0.5 for linear, exp(-0.9) = 0.407 for exp and exp(-0.81) = 0.445 for exp2.
  auto factor = [&](DWORD mode, float dist) {
    switch (mode) {
      case D3DFOG_LINEAR: return Sat((end - dist) / (end - start));
      case D3DFOG_EXP: return Sat(std::exp(-density * dist));
      default: return Sat(std::exp(-(density * dist) * (density * dist)));
    }
  };
  for (const Case& c : cases) {
    Device d(4, 4);
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
    d->SetRenderState(c.table ? D3DRS_FOGTABLEMODE : D3DRS_FOGVERTEXMODE, c.mode);
    // Table fog sees depth, which is distance / 20, so start and end shrink to 0.1 and 0.5 and the
    // density grows to 3. At depth 0.3 this gives (0.5 - 0.3) / 0.4 = 0.5 and 3 * 0.3 = 0.9, the
    // same as the vertex case.
    float fs = c.table ? start / 20 : start, fe = c.table ? end / 20 : end, fd = c.table ? density * 20 : density;
    d->SetRenderState(D3DRS_FOGSTART, FloatState(fs));
    d->SetRenderState(D3DRS_FOGEND, FloatState(fe));
    d->SetRenderState(D3DRS_FOGDENSITY, FloatState(fd));
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Camera at the origin, a wall at z = 6 filling the view (orthographic projection onto
    // depth z / 20, so table fog reads depth 0.3 = 6 / 20).
    D3DMATRIX proj{};
    // The wall reaches 100 units to each side, and 1 / 100 maps that to the full range from -1 to
    // 1.
    proj._11 = 1.0f / 100;
    proj._22 = 1.0f / 100;
    proj._33 = 1.0f / 20;
    proj._44 = 1.0f;
    d->SetTransform(D3DTS_PROJECTION, &proj);
    struct V {
      float x, y, z;
      DWORD color;
    } wall[4] = {{-100, 100, 6, 0xffff0000}, {100, 100, 6, 0xffff0000}, {-100, -100, 6, 0xffff0000},
                 {100, -100, 6, 0xffff0000}};
    d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(V)), D3D_OK);
    float f = factor(c.mode, 6.0f);
    // The wall is pure red and the fog pure blue, so red holds the factor and blue the remainder.
    uint32_t expected = ToArgb(RGBA{{f, 0, 1 - f, 1}});
    EXPECT_LE(ColorDistance(d.At(1, 1), expected), 1) << "table " << c.table << " mode " << c.mode;
  }
  // Pre-transformed vertices take the fog factor from the specular alpha.
  Device d(4, 4);
  // No vertex or table fog mode is set on this device, which leaves the specular alpha as the
  // source of the factor.
  d->SetRenderState(D3DRS_FOGENABLE, TRUE);
  d->SetRenderState(D3DRS_FOGCOLOR, 0xff00ff00);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  SpecQuad(d, 0, 0, 4, 4, 0xffff0000, 0x40000000);
  // Specular alpha 0x40 keeps about a quarter of the red and lets in three quarters of the green
  // fog.
  float f = 0x40 / 255.0f;
  EXPECT_LE(ColorDistance(d.At(1, 1), ToArgb(RGBA{{f, 1 - f, 0, 1}})), 1);
}

// Table fog reads depth under an orthographic projection and eye distance (w) under a
// perspective one: changing only the projection between draws changes what the next draw reads.
TEST(D3D9Pixel, TableFogFollowsTheProjection) {
  Device d(6, 2);
  d->SetRenderState(D3DRS_FOGENABLE, TRUE);
  d->SetRenderState(D3DRS_FOGCOLOR, 0xff000000);
  d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  d->SetRenderState(D3DRS_FOGSTART, FloatState(0.0f));
  d->SetRenderState(D3DRS_FOGEND, FloatState(8.0f));
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  d->SetFVF(kTLFVF);
  D3DMATRIX ortho{}, perspective{};
  // The two matrices differ in their last column: here w is a constant 1, while the perspective
  // one below has _34 = 1 and _44 = 0, so w follows z. That column is what tells the two kinds of
  // projection apart.
  ortho._11 = ortho._22 = ortho._33 = ortho._44 = 1;
  perspective._11 = perspective._22 = perspective._33 = 1;
  perspective._34 = 1;
  struct Case {
    const char* what;
    const D3DMATRIX* projection;
    float fog;  // depth 0.5 or w 4 through the linear ramp from 0 to 8
  } cases[] = {{"orthographic", &ortho, 7.5f / 8}, {"perspective", &perspective, 0.5f}, {"orthographic again", &ortho, 7.5f / 8}};
  // Every column at depth 0.5 with 1/w = 1/4.
  for (int i = 0; i < 3; ++i) {
    // The vertices are already transformed, so the projection does not move them and can change
    // only the fog. All three draws are issued before a pixel is read, so each must keep the
    // projection that was set when it was made.
    d->SetTransform(D3DTS_PROJECTION, cases[i].projection);
    // Each draw gets its own two-pixel column, which keeps the three results side by side for the
    // checks below.
    const float x0 = 2.0f * i, x1 = x0 + 2;
    TLVertex v[4] = {{x0, 0, 0.5f, 0.25f, 0xffffffff}, {x1, 0, 0.5f, 0.25f, 0xffffffff},
                     {x0, 2, 0.5f, 0.25f, 0xffffffff}, {x1, 2, 0.5f, 0.25f, 0xffffffff}};
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  }
  for (int i = 0; i < 3; ++i) {
    // White under black fog leaves a grey equal to the factor: 7.5 / 8 gives 239, and 0.5 gives
    // 128. Multiplying by 0x010101 copies that byte into red, green and blue.
    const int level = (int)std::lround(cases[i].fog * 255);
    EXPECT_LE(ColorDistance(d.At(2 * i, 1), (uint32_t)(level * 0x010101)), 1) << cases[i].what;
  }
}

// Specular add after the stages, and flat against Gouraud shading.
TEST(D3D9Pixel, SpecularAddAndShadeMode) {
  Device d(8, 8);
  d->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // The specular colour is added to each channel: 0x80 + 0x40 = 0xc0, 0x20 + 0x40 = 0x60 and 0 +
  // 0x40 = 0x40.
  SpecQuad(d, 0, 0, 8, 8, 0xff802000, 0x00404040);
  EXPECT_LE(ColorDistance(d.At(2, 2), 0xc06040), 1);

  Device g(8, 8);
  TLVertex v[3] = {{0, 0, 0.5f, 1, 0xffff0000}, {8, 0, 0.5f, 1, 0xff00ff00}, {0, 8, 0.5f, 1, 0xff0000ff}};
  g->SetFVF(kTLFVF);
  // Flat shading takes the colour of the triangle's first vertex, which is red here, for all of
  // its pixels.
  g->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  g->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex));
  EXPECT_EQ(g.At(3, 3), 0xff0000u);
  // This pixel lies next to the blue corner, where interpolated colours would be mostly blue, so
  // pure red shows that nothing was interpolated.
  EXPECT_EQ(g.At(0, 6), 0xff0000u);
  // The same vertices are drawn again over the flat triangle, with only the shade mode changed.
  g->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  g->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex));
  // At pixel (2, 2): weights 1 - 4/8, 2/8, 2/8 of red, green, blue.
  EXPECT_LE(ColorDistance(g.At(2, 2), ToArgb(RGBA{{0.5f, 0.25f, 0.25f, 1}})), 1);
}

// The common states (one modulate/select stage, optional source-alpha blending, 32-bit
// target) are shaded by a shorter path than the rest; its pixels must be exactly those of
// the general path, here reached through an alpha test that passes everything.
TEST(D3D9Pixel, CommonStatesMatchTheGeneralPathExactly) {
  struct Case {
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    bool blend;
  };
  // The cases vary which argument the operation takes, the order of texture and diffuse, the use
  // of the current colour and the texture factor, and a disabled alpha operation, each with or
  // without blending.
  const Case cases[] = {
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, true},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, false},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, true},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_TEXTURE, true},
      {D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, true},
      {D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, false},
  };
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
  struct V {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
  };
  for (D3DFORMAT format : formats)
    for (const Case& k : cases)
      for (bool textured : {true, false}) {
        std::vector<uint32_t> images[2];
        // The whole image is drawn twice from a new device: run 0 without the alpha test, run 1
        // with it. Nothing else may differ between the two runs.
        for (int general = 0; general < 2; ++general) {
          Device d(40, 36, format);
          IDirect3DTexture9* tex = MakeTexture(d, 16, 8, 1, [](UINT, UINT x, UINT y) {
            return ((40 + 13 * (x ^ y)) & 0xff) << 24 | (x * 16) << 16 | (y * 32) << 8 | ((x * y * 7) & 0xff);
          });
          d->SetTexture(0, textured ? tex : nullptr);
          d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
          d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
          d->SetTextureStageState(0, D3DTSS_COLOROP, k.colorOp);
          d->SetTextureStageState(0, D3DTSS_COLORARG1, k.colorArg1);
          d->SetTextureStageState(0, D3DTSS_COLORARG2, k.colorArg2);
          d->SetTextureStageState(0, D3DTSS_ALPHAOP, k.alphaOp);
          d->SetTextureStageState(0, D3DTSS_ALPHAARG1, k.alphaArg1);
          d->SetTextureStageState(0, D3DTSS_ALPHAARG2, k.alphaArg2);
          d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x9c5a30e0);
          // A background with alpha that differs per pixel, for the blend to read.
          d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
          // The case's stage settings are overridden so that the background shows its plain vertex
          // colours. The second arguments are left alone because selecting the first argument does
          // not read them.
          d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
          d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
          d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
          d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
          V bg[4] = {{-0.5f, -0.5f, 0, 1, 0x10ff8000, 0, 0},
                     {39.5f, -0.5f, 0, 1, 0xf00080ff, 0, 0},
                     {-0.5f, 35.5f, 0, 1, 0x8040c020, 0, 0},
                     {39.5f, 35.5f, 0, 1, 0x60ffffff, 0, 0}};
          d->SetFVF(kTLTexFVF);
          ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, bg, sizeof(V)), D3D_OK);
          // Puts back the four stage states the background replaced. A further state changed for
          // the background would have to be restored here too, or the case would be drawn with it.
          d->SetTextureStageState(0, D3DTSS_COLOROP, k.colorOp);
          d->SetTextureStageState(0, D3DTSS_COLORARG1, k.colorArg1);
          d->SetTextureStageState(0, D3DTSS_ALPHAOP, k.alphaOp);
          d->SetTextureStageState(0, D3DTSS_ALPHAARG1, k.alphaArg1);
          d->SetRenderState(D3DRS_ALPHABLENDENABLE, k.blend);
          d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
          d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
          // The test is switched on only after the background is drawn, so the background takes
          // the same path in both runs and a difference can come only from the triangles.
          d->SetRenderState(D3DRS_ALPHATESTENABLE, general == 1);
          d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
          // One triangle with the same 1/w at its corners, one in perspective, both with
          // edges off the pixel grid and coordinates that wrap.
          V flat[3] = {{1.3f, 2.7f, 0, 1, 0xc0ff2010, -0.3f, 0.2f},
                       {37.6f, 5.1f, 0, 1, 0x4010ff80, 2.7f, -0.4f},
                       {9.2f, 33.9f, 0, 1, 0xff2040ff, 0.4f, 3.1f}};
          // The 1/w values 0.25, 1 and 0.5 differ, so colour and texture coordinates need a
          // division at each pixel, which the first triangle does not.
          V persp[3] = {{3.4f, 30.2f, 0, 0.25f, 0x80ffffff, 0.1f, 0.1f},
                        {38.7f, 20.5f, 0, 1.0f, 0xe0803010, 1.9f, 0.3f},
                        {30.1f, 1.2f, 0, 0.5f, 0x20ff00ff, 1.1f, 2.2f}};
          ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, flat, sizeof(V)), D3D_OK);
          ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, persp, sizeof(V)), D3D_OK);
          // The pixels are read while the texture is still bound and alive; only then is it
          // unbound and released.
          images[general] = d.Pixels();
          d->SetTexture(0, nullptr);
          tex->Release();
        }
        ASSERT_EQ(images[0].size(), images[1].size());
        // There is no tolerance here: both paths have to round alike. The first differing pixel
        // ends the test, and its message names the case.
        for (size_t i = 0; i < images[0].size(); ++i)
          ASSERT_EQ(images[0][i], images[1][i]) << "format " << format << ", colour op " << k.colorOp << ", alpha op "
                                                << k.alphaOp << ", textured " << textured << ", pixel " << i;
      }
}
