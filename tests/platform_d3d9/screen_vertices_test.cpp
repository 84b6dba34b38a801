// The vertex stage for pre-transformed vertices (no vertex shader) against the general
// fixed-function stage: random layouts, vertex bytes and states drawn with the device
// checking every such draw (both stages run, and the vertices they make must be the same,
// byte for byte).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "d3d9_fixture.h"

namespace {

using d3d9test::Device;
using d3d9test::FloatState;
using d3d9test::Random;

// Draws random pre-transformed geometry with the device's stage check switched on, then reads how
// many vertices were compared and how many differed. RandomLayout picks the declaration and
// stride, RandomStates sets the device, FillElement fills the vertices, and each draw sets off the
// comparison. One seeded generator feeds all of these in turn, so adding or moving a single random
// pick changes every later case. The check is switched by free functions rather than on a device,
// so each test turns it off again after reading the counters.
constexpr int kW = 48, kH = 40;

// One element of a random layout: its declaration type and usage.
struct Element {
  BYTE type, usage, usageIndex;
};

// Gives both the offset step in RandomLayout and the fill length in FillElement, which relies on
// every size being a multiple of 4. A type not listed counts as 16 bytes, so a smaller new type
// needs its own case.
UINT TypeBytes(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4N: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    default: return 16;  // FLOAT4
  }
}

// Bytes of one element: floats in a range around what the stage clamps or scales, or any bits.
void FillElement(Random& r, BYTE type, uint8_t* p) {
  const UINT n = TypeBytes(type);
  // FLOAT1 to FLOAT4 are the lowest values of the enumeration, 0 to 3, so one comparison finds
  // them. FLOAT16_2 comes later and gets raw bits, which can be any half, infinities and NaNs
  // included.
  const bool floats = type <= D3DDECLTYPE_FLOAT4;
  for (UINT i = 0; i < n; i += 4) {
    if (floats) {
      // Exact 0 and 1 are mixed in because a uniform pick would hardly ever land on the ends of
      // the clamp range; the rest falls on both sides of it.
      const float v = r.Chance(10) ? (r.Chance(50) ? 0.0f : 1.0f) : r.Uniform(-0.5f, 1.5f);
      std::memcpy(p + i, &v, 4);
    } else {
      const uint32_t bits = r.Next();
      std::memcpy(p + i, &bits, 4);
    }
  }
}

// The declaration includes its end marker, stride is the sum of the kept elements, and text names
// them for the failure trace.
struct Scene {
  std::vector<D3DVERTEXELEMENT9> declaration;
  UINT stride = 0;
  std::string text;
};

// A layout: POSITIONT first, then colours, a point size and texture coordinate sets, each
// maybe, of random types.
Scene RandomLayout(Random& r) {
  Scene s;
  // The position comes first, so the search for repeats below can never drop it.
  std::vector<Element> elements = {{D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0}};
  const BYTE colorTypes[] = {D3DDECLTYPE_D3DCOLOR, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_UBYTE4N};
  const BYTE coordTypes[] = {D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                             D3DDECLTYPE_SHORT2, D3DDECLTYPE_SHORT4N, D3DDECLTYPE_FLOAT16_2};
  if (r.Chance(80)) elements.push_back({r.Pick(colorTypes), D3DDECLUSAGE_COLOR, 0});
  if (r.Chance(40)) elements.push_back({r.Pick(colorTypes), D3DDECLUSAGE_COLOR, 1});
  if (r.Chance(20)) elements.push_back({D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0});
  const int sets = (int)r.Below(4);
  // Set numbers are picked independently, so they can come out of order, with gaps or twice: picks
  // of 3, 0, 3 leave sets 3 and 0.
  for (int i = 0; i < sets; ++i) elements.push_back({r.Pick(coordTypes), D3DDECLUSAGE_TEXCOORD, (BYTE)r.Below(4)});
  // (A declaration names each usage and index once.)
  for (size_t i = 0; i < elements.size(); ++i) {
    bool repeated = false;
    // Looks at dropped elements too, which changes nothing: a dropped one has the same usage and
    // index as an earlier kept one.
    for (size_t j = 0; j < i; ++j)
      repeated |= elements[j].usage == elements[i].usage && elements[j].usageIndex == elements[i].usageIndex;
    if (repeated) continue;
    // The stride so far is this element's offset, so it grows only afterwards. FLOAT4, D3DCOLOR
    // and FLOAT2 land at 0, 16 and 20 and give a stride of 28.
    s.declaration.push_back(D3DVERTEXELEMENT9{0, (WORD)s.stride, elements[i].type, D3DDECLMETHOD_DEFAULT,
                                              elements[i].usage, elements[i].usageIndex});
    char part[48];
    std::snprintf(part, sizeof part, " u%d.%d:t%d", elements[i].usage, elements[i].usageIndex, elements[i].type);
    s.text += part;
    s.stride += TypeBytes(elements[i].type);
  }
  s.declaration.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
  return s;
}

// Stage, fog and point states the stage reads; returns them as text.
std::string RandomStates(Device& d, Random& r, IDirect3DTexture9* texture) {
  std::string text;
  const int stages = 1 + (int)r.Below(4);
  // All four stages are set each time, the disabled ones too, because the device is shared by all
  // cases and would otherwise keep states from the case before.
  for (int st = 0; st < 4; ++st) {
    const bool on = st < stages;
    d->SetTexture(st, on && r.Chance(85) ? texture : nullptr);
    d->SetTextureStageState(st, D3DTSS_COLOROP, on ? D3DTOP_MODULATE : D3DTOP_DISABLE);
    d->SetTextureStageState(st, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(st, D3DTSS_COLORARG2, st == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT);
    d->SetTextureStageState(st, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(st, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    const DWORD index = r.Below(5);  // (set 4 is never in a layout: no coordinates)
    d->SetTextureStageState(st, D3DTSS_TEXCOORDINDEX, index);
    const DWORD flags[] = {D3DTTFF_DISABLE, D3DTTFF_COUNT1, D3DTTFF_COUNT2, D3DTTFF_COUNT3, D3DTTFF_COUNT4,
                           D3DTTFF_COUNT2 | D3DTTFF_PROJECTED, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED};
    const DWORD f = r.Pick(flags);
    d->SetTextureStageState(st, D3DTSS_TEXTURETRANSFORMFLAGS, f);
    D3DMATRIX m;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m.m[i][j] = r.Chance(30) ? 0.0f : r.Uniform(-2.0f, 2.0f);
    d->SetTransform((D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + st), &m);
    char part[64];
    // The flags print in hex, where the projected bit stands apart from the count: COUNT2 with
    // PROJECTED reads 102.
    std::snprintf(part, sizeof part, " stage%d(set %lu, flags %lx)", st, (unsigned long)index, (unsigned long)f);
    text += part;
  }
  const bool fog = r.Chance(50);
  const DWORD fogModes[] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
  // Table fog takes precedence over vertex fog in Direct3D 9, so the table mode leans towards NONE
  // to let the vertex mode matter.
  const DWORD table = r.Chance(70) ? D3DFOG_NONE : r.Pick(fogModes), vertex = r.Pick(fogModes);
  d->SetRenderState(D3DRS_FOGENABLE, fog);
  d->SetRenderState(D3DRS_FOGTABLEMODE, table);
  d->SetRenderState(D3DRS_FOGVERTEXMODE, vertex);
  d->SetRenderState(D3DRS_FOGCOLOR, r.Next());
  // Start and end ranges meet only at 0.5, so the linear fog range is never reversed.
  d->SetRenderState(D3DRS_FOGSTART, FloatState(r.Uniform(-1.0f, 0.5f)));
  d->SetRenderState(D3DRS_FOGEND, FloatState(r.Uniform(0.5f, 2.0f)));
  d->SetRenderState(D3DRS_FOGDENSITY, FloatState(r.Uniform(0.0f, 3.0f)));
  const bool specular = r.Chance(50);
  d->SetRenderState(D3DRS_SPECULARENABLE, specular);
  d->SetRenderState(D3DRS_POINTSIZE, FloatState(r.Uniform(0.5f, 6.0f)));
  // Minimum and maximum ranges meet at 2, so they stay in order, while the size can fall outside
  // them: size 0.7 with minimum 1.5 has to be raised.
  d->SetRenderState(D3DRS_POINTSIZE_MIN, FloatState(r.Uniform(0.0f, 2.0f)));
  d->SetRenderState(D3DRS_POINTSIZE_MAX, FloatState(r.Uniform(2.0f, 8.0f)));
  d->SetRenderState(D3DRS_POINTSCALEENABLE, r.Chance(50));
  d->SetRenderState(D3DRS_SHADEMODE, r.Chance(20) ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
  char part[96];
  std::snprintf(part, sizeof part, " fog %d table %lu vertex %lu specular %d", fog, (unsigned long)table,
                (unsigned long)vertex, specular);
  return text + part;
}

TEST(ScreenVertexStage, RandomLayoutsAndStatesMakeTheVerticesTheGeneralStageMakes) {
  Device d(kW, kH);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  texture->LockRect(0, &lr, nullptr, 0);
  // Texels have a generator of their own, so changing the texture does not shift the random cases.
  Random fill{7};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = fill.Next();
  texture->UnlockRect(0);

  D3D9TestCheckScreenVertexStage(true);
  Random r{0x5eed};
  const D3DPRIMITIVETYPE types[] = {D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN, D3DPT_POINTLIST,
                                    D3DPT_LINELIST};
  for (int c = 0; c < 120; ++c) {
    Scene scene = RandomLayout(r);
    const std::string states = RandomStates(d, r, texture);
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(d->CreateVertexDeclaration(scene.declaration.data(), &decl), D3D_OK) << scene.text;
    d->SetVertexDeclaration(decl);
    // From 6 to 15 vertices, enough for at least two primitives of every type.
    const int vertices = 6 + (int)r.Below(10);
    std::vector<uint8_t> bytes((size_t)vertices * scene.stride);
    for (int v = 0; v < vertices; ++v) {
      uint8_t* at = bytes.data() + (size_t)v * scene.stride;
      for (const D3DVERTEXELEMENT9& e : scene.declaration) {
        // The end marker has offset 0 and a type TypeBytes takes for 16 bytes, so filling it would
        // overwrite the position with random bits.
        if (e.Stream == 0xff) break;
        if (e.Usage == D3DDECLUSAGE_POSITIONT) {
          // Positions reach 8 pixels beyond each side of the target, and the last value, the
          // reciprocal of w, stays well away from zero.
          const float p[4] = {r.Uniform(-8.0f, kW + 8.0f), r.Uniform(-8.0f, kH + 8.0f), r.Uniform(0.0f, 1.0f),
                              r.Uniform(0.2f, 2.0f)};
          std::memcpy(at + e.Offset, p, sizeof p);
        } else {
          FillElement(r, e.Type, at + e.Offset);
        }
      }
    }
    const D3DPRIMITIVETYPE type = r.Pick(types);
    // Counts round down to whole primitives: 7 vertices make 2 listed triangles, 3 lines, 7
    // points, or 5 triangles in a strip or fan.
    const UINT primitives = type == D3DPT_TRIANGLELIST ? vertices / 3
                            : type == D3DPT_LINELIST   ? vertices / 2
                            : type == D3DPT_POINTLIST  ? vertices
                                                       : vertices - 2;
    SCOPED_TRACE("case " + std::to_string(c) + ":" + scene.text + states);
    if (r.Chance(30)) {
      // Indexed: the vertex cache picks the distinct vertices, in the order first used.
      std::vector<uint16_t> indices(64);
      // Indices may repeat or skip vertices, and 64 are plenty: with at most 15 vertices, no draw
      // here reads more than 15 of them.
      for (uint16_t& i : indices) i = (uint16_t)r.Below((uint32_t)vertices);
      EXPECT_EQ(d->DrawIndexedPrimitiveUP(type, 0, vertices, std::min<UINT>(primitives, 16), indices.data(),
                                          D3DFMT_INDEX16, bytes.data(), scene.stride),
                D3D_OK);
    } else {
      EXPECT_EQ(d->DrawPrimitiveUP(type, primitives, bytes.data(), scene.stride), D3D_OK);
    }
    d->SetVertexDeclaration(nullptr);
    decl->Release();
  }
  d.Pixels();  // (everything drawn is shaded, from the vertices the checked stage made)
  uint64_t compared = 0, differing = 0;
  D3D9TestGetScreenVertexChecks(&compared, &differing);
  D3D9TestCheckScreenVertexStage(false);
  // Guards the next check, which would also pass if nothing had been compared; 600 is an average
  // of five vertices a case.
  EXPECT_GT(compared, 600u);
  EXPECT_EQ(differing, 0u);
  for (int st = 0; st < 4; ++st) d->SetTexture(st, nullptr);
  texture->Release();
}

// A vertex buffer too short for the draw is refused by both stages alike, before anything of
// the draw is kept.
TEST(ScreenVertexStage, AVertexPastItsBufferIsRefused) {
  Device d(kW, kH);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(3 * sizeof(d3d9test::TLVertex), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  const d3d9test::TLVertex v[3] = {
      {2, 2, 0.5f, 1, 0xffffffff}, {30, 2, 0.5f, 1, 0xffffffff}, {2, 30, 0.5f, 1, 0xffffffff}};
  std::memcpy(p, v, sizeof v);
  vb->Unlock();
  d->SetFVF(d3d9test::kTLFVF);
  d->SetStreamSource(0, vb, 0, sizeof(d3d9test::TLVertex));
  d.Clear(0);
  D3D9TestCheckScreenVertexStage(true);
  // Starting at vertex 1, the triangle needs vertices 1 to 3, but the buffer ends with vertex 2.
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
  // Two strip triangles need four vertices, 0 to 3, again one more than there are.
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
  uint64_t compared = 0, differing = 0;
  D3D9TestGetScreenVertexChecks(&compared, &differing);
  D3D9TestCheckScreenVertexStage(false);
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(d.At(5, 5), 0u);
  // The same buffer drawn within its bounds covers pixel (5, 5), which shows that the pixel stayed
  // black above because the draws were refused, not because the triangle misses it.
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(d.At(5, 5), 0xffffffu);
  d->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

}  // namespace
