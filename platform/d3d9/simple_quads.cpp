// The common fixed-function quads of the tile back end, as the state's routines select them
// (pixel_key.h): one texture stage under simple operations (with or without the depth test),
// and the direct byte path for point-sampled 2D sprites.
#pragma GCC diagnostic ignored "-Wpsabi"  // eight-lane values stay inside the AVX2 routines

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/d3d9/depth_quad.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/pixel_key.h"
#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/sampler_avx2.h"
#include "platform/d3d9/texel_address.h"

namespace d3d9 {
namespace {


// The direct routine's part that the triangle and the texture decide: texture coordinates in
// the triangle, a diffuse colour white over the whole triangle, one level of 32-bit texels
// read with one point filter (the sampler's own shortcut).
void DirectShadingFor(const PixelState& st, const TriPrim& tri, const PixelRoutines& r, SimpleShading& s) {
  if (!s.textured || !tri.affine || s.coordCount != 2) return;
  // The diffuse colour (the triangle's first varying) is 1 at every vertex.
  for (int c = 0; c < 4; ++c)
    if (tri.attr[c * 3] != 1.0f || tri.attr[c * 3 + 1] != 0.0f || tri.attr[c * 3 + 2] != 0.0f) return;
  const SamplerView& v = st.samplers[0];
  if (!v.texture || v.levelCount == 0 || v.kind != D3DRTYPE_TEXTURE) return;
  const uint32_t base = std::min<uint32_t>(v.maxMipLevel, v.levelCount - 1);
  if (!(v.mipFilter == D3DTEXF_NONE || base == v.levelCount - 1)) return;
  const TextureBase::Texels& level = v.levels[base];
  if (level.floats || level.depth > 1) return;
  s.texels = static_cast<const uint32_t*>(level.data);
  s.texW = (int)level.width;
  s.texH = (int)level.height;
  s.texStride = (int)level.rowStride;
  s.maskU = (s.texW & (s.texW - 1)) == 0 ? s.texW - 1 : -1;
  s.maskV = (s.texH & (s.texH - 1)) == 0 ? s.texH - 1 : -1;
  s.addressU = v.address[0];
  s.addressV = v.address[1];
  s.ones = r.ones;
  s.direct = true;
}

// The direct path for one quad: the same coordinates and texel as the general path, the
// pixel made of bytes (see BlendSrcAlphaBytes for why that is the same result).
__attribute__((always_inline)) inline void DirectQuadBody(const TileTarget& t, const TriPrim& tri,
                                                          const SimpleShading& s, int qx, int qy, uint32_t lanes,
                                                          f4 b1, f4 b2) {
  // (The direct path's triangles are affine.)
  f4 uv[2];
  InterpolateComponents(tri, tri.attr + s.texOffset, 2, b1, b2, f4{}, uv);
  const f4 u = uv[0], v = uv[1];
  const i4 x = FastAddressQ(s.addressU, FloorToInt(TexelCoordinate(u, s.texW)), s.texW, s.maskU);
  const i4 y = FastAddressQ(s.addressV, FloorToInt(TexelCoordinate(v, s.texH)), s.texH, s.maskV);
  u4 src;
  for (int l = 0; l < 4; ++l) src[l] = s.texels[y[l] * s.texStride + x[l]];
  src |= s.ones;
  uint32_t* rows[2];
  QuadRows(t, qx, qy, rows);
  u4 out;
  if (!s.blend) {
    out = s.argb ? src : (src | 0xff000000u);
  } else {
    out = BlendSrcAlphaBytes(src, LoadQuadPixels(rows, lanes), !s.argb);
  }
  StoreQuadPixels(rows, out, lanes);
}

// The forms of the pixel-row blocks (simple_quads' TexturedRows).
enum { kRowsBlend = 1, kRowsArgb = 2, kRowsFlatDiffuse = 4, kRowsWrap = 8 };

// The row form of the blocks of a triangle inside every edge (the flags of TexturedRows), or
// -1 when they go as quads.
int RowsFormFor(const PixelState& st, const TriPrim& tri, const SimpleShading& s) {
  if (!s.active) return -1;
  if (!s.textured || !s.fast || !s.fastLinear || s.depth || !tri.affine || s.coordCount < 2) return -1;
  if (s.colorOp != D3DTOP_MODULATE || s.alphaOp != D3DTOP_MODULATE) return -1;
  // One argument the texture, the other the diffuse colour (StageArg's default).
  auto textureAndDiffuse = [](int a, int b) {
    auto diffuse = [](int x) { return x != D3DTA_TEXTURE && x != D3DTA_TFACTOR; };
    return (a == D3DTA_TEXTURE && diffuse(b)) || (b == D3DTA_TEXTURE && diffuse(a));
  };
  if (!textureAndDiffuse(s.colorArg1, s.colorArg2) || !textureAndDiffuse(s.alphaArg1, s.alphaArg2)) return -1;
  // The alpha blend as BlendQuadColors' shortcut has it.
  if (s.blend && !(st.srcBlend == D3DBLEND_SRCALPHA && st.destBlend == D3DBLEND_INVSRCALPHA &&
                   st.blendOp == D3DBLENDOP_ADD && !st.separateAlpha))
    return -1;
  const FastLevel& L = s.fastLevel;
  int flags = (s.blend ? kRowsBlend : 0) | (s.argb ? kRowsArgb : 0);
  if (L.addressU == D3DTADDRESS_WRAP && L.addressV == D3DTADDRESS_WRAP && L.maskU >= 0 && L.maskV >= 0 &&
      L.strideShift >= 0)
    flags |= kRowsWrap;
  // A diffuse colour the same at every vertex, each channel +0 or a finite positive value (a
  // colour of bytes always is): v0 + b1 * d1 + b2 * d2 with d1, d2 zero is v0 itself whenever
  // the barycentrics are finite (each product a zero, and v0 plus a zero is v0 unless v0 is a
  // NaN or -0). |float(edge)| < 2^51, so |invArea| < 2^70 keeps them finite.
  bool flat = std::fabs(tri.invArea) < 1e21f;
  for (int c = 0; c < 4 && flat; ++c) {
    const float v0 = tri.attr[c * 3];
    flat = tri.attr[c * 3 + 1] == 0.0f && tri.attr[c * 3 + 2] == 0.0f && v0 >= 0.0f && v0 <= FLT_MAX &&
           !std::signbit(v0);
  }
  if (flat) flags |= kRowsFlatDiffuse;
  return flags;
}

}  // namespace

void DirectQuad(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int qx, int qy, uint32_t lanes,
                f4 b1, f4 b2) {
  DirectQuadBody(t, tri, s, qx, qy, lanes, b1, b2);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
void DirectQuadAvx2(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int qx, int qy, uint32_t lanes,
                    f4 b1, f4 b2) {
  DirectQuadBody(t, tri, s, qx, qy, lanes, b1, b2);
}

SimpleShading SimpleShadingFor(const TileTarget& t, const PixelState& st, const TriPrim& tri) {
  SimpleShading s;
  const PixelRoutines* r = st.routines;
  if (!r || !r->simple || r->key.targetFormat != (uint32_t)t.colorFormat || !UseSpecialisedPixelRoutines()) return s;
  s.colorOp = r->colorOp;
  s.alphaOp = r->alphaOp;
  s.colorArg1 = r->colorArg1;
  s.colorArg2 = r->colorArg2;
  s.alphaArg1 = r->alphaArg1;
  s.alphaArg2 = r->alphaArg2;
  s.coordCount = r->coordCount;
  s.blend = r->blend;
  s.argb = r->argb;
  s.depth = r->depth;
  s.textured = (tri.mask >> kVarTex0) & 1;
  // (The varyings before stage 0's coordinates, counted bit by bit: baseline x86-64 has no
  // population count instruction, and the library call for it costs more than these few bits.)
  int before = 0;
  for (uint32_t m = tri.mask & ((1u << kVarTex0) - 1); m; m &= m - 1) ++before;
  s.texOffset = before * 12;
  s.active = true;
  if (r->direct) DirectShadingFor(st, tri, *r, s);
  // (The direct path reads its texels itself.)
  if (s.textured && !s.direct) s.fast = FastSingleLevel(st.samplers[0], &s.fastLevel, &s.fastLinear);
  s.rowsForm = RowsFormFor(st, tri, s);
  return s;
}

namespace {

// The last shading SimpleShadingKept made on this thread, and what it was made for.
struct KeptShading {
  bool reusable = false;
  const TileTarget* target = nullptr;
  const PixelState* state = nullptr;
  uint32_t mask = 0;
  SimpleShading shading;
};
thread_local KeptShading keptShading;

}  // namespace

const SimpleShading& SimpleShadingKept(const TileTarget& t, const PixelState& st, const TriPrim& tri) {
  KeptShading& k = keptShading;
  if (k.reusable && k.state == &st && k.target == &t && k.mask == tri.mask) return k.shading;
  k.shading = SimpleShadingFor(t, st, tri);
  k.target = &t;
  k.state = &st;
  k.mask = tri.mask;
  // (What the direct path takes depends on the triangle's own attributes.)
  k.reusable = !(st.routines && st.routines->direct);
  return k.shading;
}

namespace {

template <class F>
__attribute__((always_inline)) inline F SimpleOperate(DWORD op, F x, F y) {
  if (op == D3DTOP_MODULATE) return ClampUnit(x * y);
  return ClampUnit(op == D3DTOP_SELECTARG1 ? x : y);
}

// A stage argument's channel (diffuse, texture or factor) picked by value, so the channels
// stay in registers rather than in an array indexed at run time.
template <class F>
__attribute__((always_inline)) inline F StageArg(const PixelState& st, const F (&src)[4][4], int which, int c) {
  switch (which) {
    case D3DTA_TEXTURE: return src[D3DTA_TEXTURE][c];
    case D3DTA_TFACTOR: return SplatLanes<F>(st.textureFactor[c]);
    default: return src[D3DTA_DIFFUSE][c];
  }
}

// The stage's operations on the inputs (texture sampled) and the colour write's value for
// four or eight lanes; `old` (the pixels there now) is read only when blending. The colour
// is already clamped to 0..1 by the stage. (As WriteQuadColor does it for these states.)
template <class F, class U>
__attribute__((always_inline)) inline U SimpleColorOut(const PixelState& st, const SimpleShading& s,
                                                       const F (&src)[4][4], U old) {
  F color[4];
  for (int c = 0; c < 3; ++c)
    color[c] = SimpleOperate(s.colorOp, StageArg(st, src, s.colorArg1, c), StageArg(st, src, s.colorArg2, c));
  color[3] = SimpleOperate(s.alphaOp, StageArg(st, src, s.alphaArg1, 3), StageArg(st, src, s.alphaArg2, 3));
  if (!s.blend) return PackPixelsLanes(s.argb ? (U)ToBytesLanes(color[3]) : U{} + 255u, color);
  F dst[4];
  UnpackPixelsLanes(old, s.argb, dst);
  F res[4];
  BlendQuadColors(st, color, dst, res);
  return PackPixelsLanes(s.argb ? (U)ToBytesLanes(res[3]) : (old >> 24), res);
}

// The depth test and write of the covered lanes, first, as the general path does for stages
// that never discard; returns the lanes that pass.
__attribute__((always_inline)) inline uint32_t SimpleQuadDepth(const TileTarget& t, const PixelState& st,
                                                               const TriPrim& tri, const SimpleShading& s, int qx,
                                                               int qy, uint32_t lanes, f4 b1, f4 b2) {
  if (!s.depth) return lanes;
  const f4 z = PlaneAt(tri.z0, tri.dz1, tri.dz2, b1, b2) + tri.zBias;
  uint32_t stored[4];
  StoredDepths(t.depthFormat, z, stored);
  return DepthOnlyQuad(t, st, qx, qy, stored, lanes, tri.front);
}

// A quad's stage inputs: the sources by argument ([source][channel]: diffuse, (current),
// texture, factor) and stage 0's coordinates.
struct SimpleInputs {
  f4 src[4][4];
  f4 coord[3];
};

// Diffuse colour and stage 0's coordinates at the lanes' barycentrics b1, b2 (four lanes or
// eight), interpolated as the general path does.
template <class F>
__attribute__((always_inline)) inline void InterpolateSimpleInputs(const TriPrim& tri, const SimpleShading& s, F b1,
                                                                   F b2, F diffuse[4], F coord[3]) {
  const F w = tri.affine ? F{} : PerspectiveW(tri, b1, b2);
  InterpolateComponents(tri, tri.attr, 4, b1, b2, w, diffuse);
  if (s.textured) InterpolateComponents(tri, tri.attr + s.texOffset, s.coordCount, b1, b2, w, coord);
}

__attribute__((always_inline)) inline void SimpleQuadInputs(const TriPrim& tri, const SimpleShading& s, f4 b1, f4 b2,
                                                            SimpleInputs& in) {
  in.coord[0] = in.coord[1] = in.coord[2] = Splat(0.0f);
  InterpolateSimpleInputs(tri, s, b1, b2, in.src[D3DTA_DIFFUSE], in.coord);
  if (!s.textured)
    for (int c = 0; c < 4; ++c) in.src[D3DTA_TEXTURE][c] = Splat(1.0f);
}

// The stage's operations on the inputs (texture sampled) and the colour write of the covered
// lanes.
__attribute__((always_inline)) inline void SimpleQuadOutput(const TileTarget& t, const PixelState& st,
                                                            const SimpleShading& s, int qx, int qy, uint32_t lanes,
                                                            SimpleInputs& in) {
  uint32_t* rows[2];
  QuadRows(t, qx, qy, rows);
  const u4 old = s.blend ? LoadQuadPixels(rows, lanes) : u4{};
  StoreQuadPixels(rows, SimpleColorOut(st, s, in.src, old), lanes);
}

// Shades and writes the covered lanes of one quad that passed the depth test.
__attribute__((always_inline)) inline void SimpleQuadShade(const TileTarget& t, const PixelState& st,
                                                           const TriPrim& tri, const SimpleShading& s, int qx, int qy,
                                                           uint32_t lanes, f4 b1, f4 b2) {
  SimpleInputs in;
  SimpleQuadInputs(tri, s, b1, b2, in);
  if (s.textured) SampleQuad(st.samplers[0], in.coord, LodMode::kQuad, Splat(0.0f), in.src[D3DTA_TEXTURE]);
  SimpleQuadOutput(t, st, s, qx, qy, lanes, in);
}

// Shades and writes the covered lanes of one quad; b1, b2 are the lanes' barycentrics.
// (Inlined into a baseline and an AVX2 form: the same arithmetic in either instruction set.)
__attribute__((always_inline)) inline void SimpleQuadBody(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                                          const SimpleShading& s, int qx, int qy, uint32_t lanes,
                                                          f4 b1, f4 b2) {
  lanes = SimpleQuadDepth(t, st, tri, s, qx, qy, lanes, b1, b2);
  if (lanes) SimpleQuadShade(t, st, tri, s, qx, qy, lanes, b1, b2);
}

// The depth test of two quads of the triangle; true when both have lanes left to shade
// together. When one of them is hidden the other is shaded alone here.
__attribute__((always_inline)) inline bool PairDepth(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                                     const SimpleShading& s, const PendingQuad& a,
                                                     const PendingQuad& b, uint32_t* lanesA, uint32_t* lanesB) {
  *lanesA = SimpleQuadDepth(t, st, tri, s, a.x, a.y, a.lanes, a.b1, a.b2);
  *lanesB = SimpleQuadDepth(t, st, tri, s, b.x, b.y, b.lanes, b.b1, b.b2);
  if (*lanesA && *lanesB) return true;
  if (*lanesA) SimpleQuadShade(t, st, tri, s, a.x, a.y, *lanesA, a.b1, a.b2);
  if (*lanesB) SimpleQuadShade(t, st, tri, s, b.x, b.y, *lanesB, b.b1, b.b2);
  return false;
}

// Two quads of the triangle (distinct pixels), their texels fetched together.
__attribute__((always_inline)) inline void SimpleQuadPairBody(const TileTarget& t, const PixelState& st,
                                                              const TriPrim& tri, const SimpleShading& s,
                                                              const PendingQuad& a, const PendingQuad& b) {
  uint32_t lanesA, lanesB;
  if (!PairDepth(t, st, tri, s, a, b, &lanesA, &lanesB)) return;
  SimpleInputs ia, ib;
  SimpleQuadInputs(tri, s, a.b1, a.b2, ia);
  SimpleQuadInputs(tri, s, b.b1, b.b2, ib);
  if (s.textured)
    SampleQuadPair(st.samplers[0], ia.coord, ib.coord, LodMode::kQuad, Splat(0.0f), Splat(0.0f),
                   ia.src[D3DTA_TEXTURE], ib.src[D3DTA_TEXTURE]);
  SimpleQuadOutput(t, st, s, a.x, a.y, lanesA, ia);
  SimpleQuadOutput(t, st, s, b.x, b.y, lanesB, ib);
}

}  // namespace

void SimpleQuad(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx, int qy,
                uint32_t lanes, f4 b1, f4 b2) {
  SimpleQuadBody(t, st, tri, s, qx, qy, lanes, b1, b2);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
void SimpleQuadAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx,
                    int qy, uint32_t lanes, f4 b1, f4 b2) {
  SimpleQuadBody(t, st, tri, s, qx, qy, lanes, b1, b2);
}

void SimpleQuadPair(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                    const PendingQuad& a, const PendingQuad& b) {
  SimpleQuadPairBody(t, st, tri, s, a, b);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

using namespace lanes8;

// The covered lanes of a quad at column x stored without a branch per lane (the small
// triangles' quads are mostly partial): both rows read, the new pixels merged in by the lane
// mask, both rows written back. The pixels left out are written with what they hold, which
// is safe because the 2 x 2 block lies in one tile (no other thread writes it) and nothing
// of this thread is pending on it; a block past the target's last column or row is stored
// lane by lane.
KYLIB_AVX2 __attribute__((always_inline)) inline void StoreQuadLanes(const TileTarget& t, int x,
                                                                    uint32_t* const rows[2], u4 out,
                                                                    uint32_t lanes) {
  if (!lanes) return;
  if (lanes == 0xf || !rows[1] || x + 1 >= t.colorW) {
    StoreQuadPixels(rows, out, lanes);
    return;
  }
  const u4 old = LoadQuadPixels(rows, 0xf);
  const i4 bits = {1, 2, 4, 8};
  const u4 keep = (u4)((bits & (int32_t)lanes) == 0);
  StoreQuadPixels(rows, (old & keep) | (out & ~keep), 0xf);
}

// The colour write for two quads on eight lanes (a's lanes 0..3, b's 4..7): the same
// operations in the same order as SimpleQuadOutput, lane for lane.
KYLIB_AVX2 __attribute__((always_inline)) inline void SimplePairOutput8(const TileTarget& t, const PixelState& st,
                                                                       const SimpleShading& s, const PendingQuad& a,
                                                                       uint32_t lanesA, const PendingQuad& b,
                                                                       uint32_t lanesB, f8 (&src)[4][4]) {
  uint32_t *rowsA[2], *rowsB[2];
  QuadRows(t, a.x, a.y, rowsA);
  QuadRows(t, b.x, b.y, rowsB);
  u8 old{};
  if (s.blend) {
    const u4 oldA = LoadQuadPixels(rowsA, lanesA), oldB = LoadQuadPixels(rowsB, lanesB);
    old = __builtin_shufflevector(oldA, oldB, 0, 1, 2, 3, 4, 5, 6, 7);
  }
  const u8 out = SimpleColorOut(st, s, src, old);
  StoreQuadLanes(t, a.x, rowsA, __builtin_shufflevector(out, out, 0, 1, 2, 3), lanesA);
  StoreQuadLanes(t, b.x, rowsB, __builtin_shufflevector(out, out, 4, 5, 6, 7), lanesB);
}

// The texture fetch and the colour write of two quads (distinct pixels) on eight lanes, from
// their interpolated diffuse colours and coordinates; b's lanes may be none (a lone quad, whose
// lanes are then what the four-lane path gives them).
KYLIB_AVX2 __attribute__((always_inline)) inline void SimplePairFinish8(const TileTarget& t, const PixelState& st,
                                                                       const SimpleShading& s, const PendingQuad& a,
                                                                       uint32_t lanesA, const PendingQuad& b,
                                                                       uint32_t lanesB, f8 (&src)[4][4],
                                                                       const f8 (&coord)[3]) {
  if (s.textured) {
    if (s.fast) {
      FetchPair8(s.fastLevel, s.fastLinear, coord[0], coord[1], src[D3DTA_TEXTURE]);
    } else {
      f4 ca[3], cb[3], ta[4], tb[4];
      for (int c = 0; c < 3; ++c) {
        ca[c] = Low(coord[c]);
        cb[c] = High(coord[c]);
      }
      SampleQuadPair(st.samplers[0], ca, cb, LodMode::kQuad, Splat(0.0f), Splat(0.0f), ta, tb);
      for (int c = 0; c < 4; ++c) src[D3DTA_TEXTURE][c] = Join(ta[c], tb[c]);
    }
  } else {
    for (int c = 0; c < 4; ++c) src[D3DTA_TEXTURE][c] = f8{} + 1.0f;
  }
  SimplePairOutput8(t, st, s, a, lanesA, b, lanesB, src);
}

// Two quads of the triangle (distinct pixels) that passed the depth test with lanesA and lanesB
// left, on eight lanes from interpolation to the write (b's lanes may be none).
KYLIB_AVX2 __attribute__((always_inline)) inline void SimplePairShade8(const TileTarget& t, const PixelState& st,
                                                                      const TriPrim& tri, const SimpleShading& s,
                                                                      const PendingQuad& a, uint32_t lanesA,
                                                                      const PendingQuad& b, uint32_t lanesB) {
  const f8 b1 = Join(a.b1, b.b1), b2 = Join(a.b2, b.b2);
  f8 src[4][4];
  f8 coord[3] = {f8{}, f8{}, f8{}};
  InterpolateSimpleInputs(tri, s, b1, b2, src[D3DTA_DIFFUSE], coord);
  SimplePairFinish8(t, st, s, a, lanesA, b, lanesB, src, coord);
}

// A plane of triangle ta for lanes 0..3 and of tb for lanes 4..7 (three floats each, as
// PlaneAt reads them): each lane's value is PlaneAt's for its own triangle.
KYLIB_AVX2 __attribute__((always_inline)) inline f8 JoinedPlane(const float* pa, const float* pb, f8 b1, f8 b2) {
  const f8 v0 = Join(Splat(pa[0]), Splat(pb[0])), d1 = Join(Splat(pa[1]), Splat(pb[1])),
           d2 = Join(Splat(pa[2]), Splat(pb[2]));
  return v0 + b1 * d1 + b2 * d2;
}

// Two quads of two triangles of one state (a of ta, b of tb, distinct pixels) that passed the
// depth test, on eight lanes from interpolation to the write. Each half is interpolated as
// InterpolateSimpleInputs does for its own triangle: the same planes and operations, and for
// an affine triangle a w of one (x * 1 is x, exactly).
KYLIB_AVX2 __attribute__((always_inline)) inline void SimplePairShade8Of(const TileTarget& t, const PixelState& st,
                                                                        const TriPrim& ta, const TriPrim& tb,
                                                                        const SimpleShading& s, const PendingQuad& a,
                                                                        uint32_t lanesA, const PendingQuad& b,
                                                                        uint32_t lanesB) {
  const f8 b1 = Join(a.b1, b.b1), b2 = Join(a.b2, b.b2);
  const float ra[3] = {ta.r0, ta.dr1, ta.dr2}, rb[3] = {tb.r0, tb.dr1, tb.dr2};
  const f8 one = f8{} + 1.0f;
  f8 w = one;
  if (!ta.affine || !tb.affine) {
    const f8 perspective = one / JoinedPlane(ra, rb, b1, b2);
    w = Join(ta.affine ? Low(one) : Low(perspective), tb.affine ? High(one) : High(perspective));
  }
  f8 src[4][4];
  f8 coord[3] = {f8{}, f8{}, f8{}};
  for (int c = 0; c < 4; ++c) src[D3DTA_DIFFUSE][c] = JoinedPlane(ta.attr + 3 * c, tb.attr + 3 * c, b1, b2) * w;
  if (s.textured)
    for (int c = 0; c < s.coordCount; ++c)
      coord[c] = JoinedPlane(ta.attr + s.texOffset + 3 * c, tb.attr + s.texOffset + 3 * c, b1, b2) * w;
  SimplePairFinish8(t, st, s, a, lanesA, b, lanesB, src, coord);
}

// Two quads of the triangle (distinct pixels) on eight lanes from the depth test to the write.
KYLIB_AVX2 __attribute__((always_inline)) inline void SimplePair8(const TileTarget& t, const PixelState& st,
                                                                 const TriPrim& tri, const SimpleShading& s,
                                                                 const PendingQuad& a, const PendingQuad& b) {
  uint32_t lanesA, lanesB;
  if (PairDepth(t, st, tri, s, a, b, &lanesA, &lanesB)) SimplePairShade8(t, st, tri, s, a, lanesA, b, lanesB);
}

}  // namespace

KYLIB_AVX2 void SimpleQuadPairAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                   const SimpleShading& s, const PendingQuad& a, const PendingQuad& b) {
  SimplePair8(t, st, tri, s, a, b);
}

namespace {

// A quad a small triangle left over: its lanes passed the depth test, its colour is not yet
// written. It waits for a quad of the next small triangle of the same tile, state and
// varyings, so that the two are shaded together, until anything else is drawn in the tile (see
// FlushHeldQuad). The shading kept is that of the target, state and varyings named with it.
struct HeldQuad {
  bool held = false;
  const TileTarget* target = nullptr;
  const PixelState* state = nullptr;
  uint32_t mask = 0;
  bool shadingKept = false;
  SimpleShading shading;
  const TriPrim* tri = nullptr;
  PendingQuad quad{};
  bool Serves(const TileTarget& t, const PixelState& st, const TriPrim& tri) const {
    return shadingKept && target == &t && state == &st && mask == tri.mask;
  }
};
thread_local HeldQuad heldQuad;

KYLIB_AVX2 __attribute__((noinline)) void ShadeHeldAlone(HeldQuad& h) {
  SimplePairShade8(*h.target, *h.state, *h.tri, h.shading, h.quad, h.quad.lanes, h.quad, 0);
  h.held = false;
}

}  // namespace

void FlushHeldQuadAvx2() {
  HeldQuad& h = heldQuad;
  if (h.held) ShadeHeldAlone(h);
  h.shadingKept = false;
}

KYLIB_AVX2 bool SimpleTriangleSmallAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                        const SimpleShading& s, int left, int top, int right, int bottom) {
  // Edge values at the box's first quad, and their steps one pixel right and one down. Every
  // lane of the box lies within 24 pixels of that quad each way, so with these bounds every
  // value the loops below make (a lane's value, and a row's start) fits 32 bits.
  const int qx0 = left & ~1, qy0 = top & ~1;
  int32_t base[3], stepX[3], stepY[3], bias[3];
  for (int k = 0; k < 3; ++k) {
    const int64_t e = EdgeAt(tri, k, qx0, qy0), sx = -tri.edy[k] * kSubPixel, sy = tri.edx[k] * kSubPixel;
    const int64_t steps = (sx < 0 ? -sx : sx) + (sy < 0 ? -sy : sy);
    if ((e < 0 ? -e : e) >= ((int64_t)1 << 30) || steps >= ((int64_t)1 << 30) / 24) return false;
    base[k] = (int32_t)e;
    stepX[k] = (int32_t)sx;
    stepY[k] = (int32_t)sy;
    bias[k] = tri.topLeft[k] ? 0 : 1;
  }
  // Two quads side by side on eight lanes: a's four pixels, then b's (each quad's lanes in
  // the quad's order: top left, top right, bottom left, bottom right).
  const i8 dx = {0, 1, 0, 1, 2, 3, 2, 3}, dy = {0, 0, 1, 1, 0, 0, 1, 1};
  i8 lane[3];
  for (int k = 0; k < 3; ++k) lane[k] = dx * stepX[k] + dy * stepY[k] + (base[k] - bias[k]);
  const f8 invArea = f8{} + tri.invArea;
  // The quads that pass the depth test (at most 9 x 9), shaded in pairs below.
  PendingQuad passed[81];
  int count = 0;
  for (int qy = qy0; qy <= bottom; qy += 2) {
    const i8 py = dy + qy;
    const i8 rows = (py >= top) & (py <= bottom);
    i8 e[3];
    for (int k = 0; k < 3; ++k) e[k] = lane[k] + stepY[k] * (qy - qy0);
    for (int qx = qx0; qx <= right; qx += 4) {
      // A lane is inside when every edge value is positive, or zero on a top or left edge
      // (the bias is folded into the lanes' values), and inside the box.
      const i8 px = dx + qx;
      const i8 in = rows & (px >= left) & (px <= right) & ((e[0] | e[1] | e[2]) >= 0);
      const i8 n1 = e[1] + bias[1], n2 = e[2] + bias[2];
      for (int k = 0; k < 3; ++k) e[k] += 4 * stepX[k];
      const uint32_t covered = (uint32_t)_mm256_movemask_ps((__m256)in);
      if (!covered) continue;
      // The barycentrics as the walk makes them: each lane's exact edge value to float, times
      // 1 / area.
      const f8 b1 = __builtin_convertvector(n1, f8) * invArea, b2 = __builtin_convertvector(n2, f8) * invArea;
      uint32_t lanesA = covered & 0xf, lanesB = covered >> 4;
      if (s.depth) {
        // The depth test and write first, as the walk's quads do.
        const f8 z = PlaneAt(tri.z0, tri.dz1, tri.dz2, b1, b2) + tri.zBias;
        uint32_t stored[4];
        if (lanesA) {
          StoredDepths(t.depthFormat, Low(z), stored);
          lanesA = DepthOnlyQuad(t, st, qx, qy, stored, lanesA, tri.front);
        }
        if (lanesB) {
          StoredDepths(t.depthFormat, High(z), stored);
          lanesB = DepthOnlyQuad(t, st, qx + 2, qy, stored, lanesB, tri.front);
        }
      }
      if (lanesA) passed[count++] = PendingQuad{qx, qy, lanesA, Low(b1), Low(b2)};
      if (lanesB) passed[count++] = PendingQuad{qx + 2, qy, lanesB, High(b1), High(b2)};
    }
  }
  if (!count) return true;
  // Pairs, so that the sampler fetches eight lanes at once: the quad an earlier small triangle
  // held goes with one of these on other pixels (it is written first, so that where this
  // triangle covers it too, this one's colour goes over it); the last one left is held.
  HeldQuad& h = heldQuad;
  int first = 0;
  if (h.held) {
    if (h.Serves(t, st, tri)) {
      // (Only one of the triangle's quads can be on the held one's pixels.)
      const int other = passed[0].x == h.quad.x && passed[0].y == h.quad.y ? 1 : 0;
      if (other < count) {
        SimplePairShade8Of(t, st, *h.tri, tri, s, h.quad, h.quad.lanes, passed[other], passed[other].lanes);
        h.held = false;
        passed[other] = passed[0];
        first = 1;
      }
    }
    if (h.held) ShadeHeldAlone(h);
  }
  for (; first + 1 < count; first += 2)
    SimplePairShade8(t, st, tri, s, passed[first], passed[first].lanes, passed[first + 1], passed[first + 1].lanes);
  if (first < count) {
    if (!h.Serves(t, st, tri)) {
      h.target = &t;
      h.state = &st;
      h.mask = tri.mask;
      h.shading = s;
      h.shadingKept = true;
    }
    h.tri = &tri;
    h.quad = passed[first];
    h.held = true;
  }
  return true;
}

namespace {

// The quad at (x, y) of a run: its lanes in the box, and its barycentrics as the walk makes
// them (each lane's exact edge value to float, times 1 / area).
template <class E>
KYLIB_AVX2 __attribute__((always_inline)) inline PendingQuad RunQuad(const TriPrim& tri, int x, int y, uint32_t rowMask,
                                                                     int left, int right, E n1, E n2) {
  const uint32_t mask = rowMask & ((x >= left ? 0x5u : 0u) | (x + 1 <= right ? 0xau : 0u));
  return PendingQuad{x, y, mask, __builtin_convertvector(n1, f4) * tri.invArea,
                     __builtin_convertvector(n2, f4) * tri.invArea};
}

// A run of quads, two by two; E holds the first quad's edge values (i4, or d4 for doubles).
template <class E, class S>
KYLIB_AVX2 __attribute__((always_inline)) inline void SimpleRun(const TileTarget& t, const PixelState& st,
                                                               const TriPrim& tri, const SimpleShading& s, int qx,
                                                               int qy, int count, uint32_t rowMask, int left,
                                                               int right, E e1, E e2, S step1, S step2) {
  for (; count >= 2; count -= 2, qx += 4) {
    const PendingQuad a = RunQuad(tri, qx, qy, rowMask, left, right, e1, e2);
    e1 += step1;
    e2 += step2;
    const PendingQuad b = RunQuad(tri, qx + 2, qy, rowMask, left, right, e1, e2);
    e1 += step1;
    e2 += step2;
    if (a.lanes && b.lanes) {
      SimplePair8(t, st, tri, s, a, b);
    } else {
      if (a.lanes) SimpleQuadBody(t, st, tri, s, a.x, a.y, a.lanes, a.b1, a.b2);
      if (b.lanes) SimpleQuadBody(t, st, tri, s, b.x, b.y, b.lanes, b.b1, b.b2);
    }
  }
  if (count) {
    const PendingQuad a = RunQuad(tri, qx, qy, rowMask, left, right, e1, e2);
    if (a.lanes) SimpleQuadBody(t, st, tri, s, a.x, a.y, a.lanes, a.b1, a.b2);
  }
}

typedef double d4 __attribute__((vector_size(32)));

// ---- Blocks in pixel rows: the bilinear texture modulated by the diffuse colour ----
//
// The common textured case (2D quads and backgrounds): stage 0 modulates its texture, read
// through the sampler's fast single bilinear level, by the diffuse colour in colour and alpha,
// with the alpha blend or no blending, no depth, an affine triangle. A block inside every edge
// is shaded eight pixels of one pixel row at a time rather than two quads at a time: the
// target's pixels are then one 32-byte load and store, and the state's dispatch is decided
// once a triangle and tile (RowsFormFor). Every pixel's values are those SimplePair8 gives
// it: its barycentrics come
// from its own exact edge value (an integer below 2^51, which doubles add exactly) converted
// to float and times 1 / area, and everything after that goes through the same helpers, the
// same operations in the same order, on a lane of its own.

// The pixels of a block: columns x0..x1 and rows y0..y1 (inclusive), the edge values (the
// barycentrics' numerators) at (x0, y0), and their change one pixel right and one pixel down.
struct BlockRows {
  int x0, x1, y0, y1;
  double e1, e2;
  double right1, right2, down1, down2;
};

// A plane's value at eight lanes: PlaneAt's operations, its splats made once.
struct Plane8 {
  f8 v0, d1, d2;
  KYLIB_AVX2 __attribute__((always_inline)) void Set(const float* p) {
    v0 = (f8)_mm256_set1_ps(p[0]);
    d1 = (f8)_mm256_set1_ps(p[1]);
    d2 = (f8)_mm256_set1_ps(p[2]);
  }
  KYLIB_AVX2 __attribute__((always_inline)) f8 At(f8 b1, f8 b2) const { return v0 + b1 * d1 + b2 * d2; }
};

// BilinearTapsFor for eight lanes. The texel coordinate and its floor as BilinearTapsFor has
// them: |x| is below 2^23 + 1 there (TexelCoordinate), so the floor VROUNDPS gives is the
// float of FloorToInt's integer exactly, and x minus it is the same weight. (x is never -0:
// it is f - 0.5.) With kWrap both axes wrap a power-of-two size (FastAddressQ's mask) and
// the rows' stride is a power of two.
template <bool kWrap>
KYLIB_AVX2 __attribute__((always_inline)) inline BilinearTaps<f8> RowTaps(const FastLevel& L, f8 u, f8 v, f8 width,
                                                                         f8 height, i8* row) {
  const f8 big = (f8)_mm256_set1_ps(8388608.0f);
  const f8 fu = u * width, fv = v * height;
  // TexelCoordinate's (f > -big && f < big) ? f : 0 as |f| < big (false alike for NaNs).
  const f8 x = (f8)_mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), (__m256)fu), (__m256)big, _CMP_LT_OQ),
                                 (__m256)fu) - 0.5f;
  const f8 y = (f8)_mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), (__m256)fv), (__m256)big, _CMP_LT_OQ),
                                 (__m256)fv) - 0.5f;
  const f8 fx = (f8)_mm256_floor_ps((__m256)x), fy = (f8)_mm256_floor_ps((__m256)y);
  const i8 x0 = __builtin_convertvector(fx, i8), y0 = __builtin_convertvector(fy, i8);
  *row = y0;
  BilinearTaps<f8> t;
  t.ax = x - fx;
  t.ay = y - fy;
  if (kWrap) {
    t.xa = x0 & L.maskU;
    t.xb = (x0 + 1) & L.maskU;
    t.rowA = (y0 & L.maskV) << L.strideShift;
    t.rowB = ((y0 + 1) & L.maskV) << L.strideShift;
  } else {
    t.xa = FastAddressQ(L.addressU, x0, L.width, L.maskU);
    t.xb = FastAddressQ(L.addressU, x0 + 1, L.width, L.maskU);
    t.rowA = RowOffset(L, FastAddressQ(L.addressV, y0, L.height, L.maskV));
    t.rowB = RowOffset(L, FastAddressQ(L.addressV, y0 + 1, L.height, L.maskV));
  }
  return t;
}

// MinLanes, MaxLanes and ClampUnit as the instructions (VMINPS gives a < b ? a : b and VMAXPS
// a > b ? a : b, NaNs and signed zeros included), which the compiler does not pick for them.
KYLIB_AVX2 __attribute__((always_inline)) inline f8 Min8(f8 a, f8 b) { return (f8)_mm256_min_ps((__m256)a, (__m256)b); }
KYLIB_AVX2 __attribute__((always_inline)) inline f8 Clamp8(f8 a) {
  return Min8((f8)_mm256_max_ps((__m256)a, _mm256_setzero_ps()), (f8)_mm256_set1_ps(1.0f));
}

KYLIB_AVX2 __attribute__((always_inline)) inline __m256i Load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// ToBytesLanes on channels known to be +0 or above (so its clamp at 0 leaves them), and with
// clampHigh false known to be at most 1 as well.
KYLIB_AVX2 __attribute__((always_inline)) inline u8 UnitBytes(f8 c, bool clampHigh) {
  return (u8)__builtin_convertvector((clampHigh ? Min8(c, (f8)_mm256_set1_ps(1.0f)) : c) * 255.0f + 0.5f, i8);
}

// The four texels of every lane's bilinear footprint (upper left, upper right, lower left,
// lower right). When the eight lanes read one pair of texel rows (the same unaddressed row
// y0) and their left columns lie within eight texels of the first lane's, with each right
// column the next one (a row of pixels across a magnified texture), each row's texels are
// two 32-byte loads permuted; else they are gathered. With wrapping the right column is the
// next one whenever the left one is not the last (x + 8 < width below).
template <bool kWrap>
KYLIB_AVX2 __attribute__((always_inline)) inline void RowTexels(const FastLevel& L, const BilinearTaps<f8>& t, i8 y0,
                                                                 u8 texels[4]) {
  const uint32_t* data = L.data;
  const i8 first = (i8)_mm256_permutevar8x32_epi32((__m256i)t.xa, _mm256_setzero_si256());
  const i8 at = t.xa - first;
  const i8 y00 = (i8)_mm256_permutevar8x32_epi32((__m256i)y0, _mm256_setzero_si256());
  i8 off = (at & ~7) | (y0 - y00);
  if (!kWrap) off |= t.xb - t.xa - 1;
  const int x = _mm256_cvtsi256_si32((__m256i)first);
  if (_mm256_testz_si256((__m256i)off, (__m256i)off) && x + 8 < L.width) {
    const uint32_t* upper = data + _mm256_cvtsi256_si32((__m256i)t.rowA) + x;
    const uint32_t* lower = data + _mm256_cvtsi256_si32((__m256i)t.rowB) + x;
    const __m256i idx = (__m256i)at;
    texels[0] = (u8)_mm256_permutevar8x32_epi32(Load8(upper), idx);
    texels[1] = (u8)_mm256_permutevar8x32_epi32(Load8(upper + 1), idx);
    texels[2] = (u8)_mm256_permutevar8x32_epi32(Load8(lower), idx);
    texels[3] = (u8)_mm256_permutevar8x32_epi32(Load8(lower + 1), idx);
    return;
  }
  texels[0] = (u8)Gather8(data, t.rowA + t.xa);
  texels[1] = (u8)Gather8(data, t.rowA + t.xb);
  texels[2] = (u8)Gather8(data, t.rowB + t.xa);
  texels[3] = (u8)Gather8(data, t.rowB + t.xb);
}

// What the groups of a block share: the planes and constants, splatted once.
struct RowsSetup {
  d4 lo1, hi1, lo2, hi2;  // the lanes' edge values from the group's first pixel
  Plane8 diffusePlane[4], uPlane, vPlane;
  f8 diffuse[4];  // the flat diffuse colour
  f8 width, height, invArea;
};

// K groups of eight pixels (at[k]: the first pixel; g1[k], g2[k]: its edge values), n of each
// written. The groups' steps are interleaved, so that the processor has work from one while
// the other waits on its loads.
template <unsigned kFlags, int K>
KYLIB_AVX2 __attribute__((always_inline)) inline void RowGroups(const FastLevel& L, const RowsSetup& c,
                                                                 uint32_t* const at[K], const double g1[K],
                                                                 const double g2[K], int n) {
  constexpr bool kBlend = (kFlags & kRowsBlend) != 0, kArgb = (kFlags & kRowsArgb) != 0;
  constexpr bool kFlat = (kFlags & kRowsFlatDiffuse) != 0, kWrap = (kFlags & kRowsWrap) != 0;
  BilinearTaps<f8> taps[K];
  u8 texels[K][4];
  f8 diffuse[K][4];
  for (int k = 0; k < K; ++k) {
    const f8 b1 = Join(__builtin_convertvector(g1[k] + c.lo1, f4), __builtin_convertvector(g1[k] + c.hi1, f4)) * c.invArea;
    const f8 b2 = Join(__builtin_convertvector(g2[k] + c.lo2, f4), __builtin_convertvector(g2[k] + c.hi2, f4)) * c.invArea;
    i8 y0;
    taps[k] = RowTaps<kWrap>(L, c.uPlane.At(b1, b2), c.vPlane.At(b1, b2), c.width, c.height, &y0);
    RowTexels<kWrap>(L, taps[k], y0, texels[k]);
    for (int ch = 0; ch < 4; ++ch) diffuse[k][ch] = kFlat ? c.diffuse[ch] : c.diffusePlane[ch].At(b1, b2);
  }
  // The pixels to write: all eight, or those up to n (masked, so nothing past them is read).
  const __m256i mask = (__m256i)((i8){0, 1, 2, 3, 4, 5, 6, 7} < n);
  u8 old[K];
  if (kBlend)
    for (int k = 0; k < K; ++k)
      old[k] = (u8)(n == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[k]))
                           : _mm256_maskload_epi32(reinterpret_cast<const int*>(at[k]), mask));
  // Red, green, blue, alpha: the bytes 2, 1, 0, 3 of every texel, zero-extended by a shuffle.
  const __m256i picks[4] = {Picks(2, 6, 10, 14), Picks(1, 5, 9, 13), Picks(0, 4, 8, 12), Picks(3, 7, 11, 15)};
  // FetchPair8's unpack and lerps, then the stage's modulation (clamped to 0..1). The lerps
  // never leave +0 and above: with v00, v10 >= +0 their difference rounds to no less than
  // -v00, times a weight in 0..1 to no further from 0, so v00 plus it is exactly +0 or
  // above, and the same holds for the lower row and between the rows. A flat diffuse colour
  // is +0 or above and finite, so the product is too (never a NaN), and the clamp's lower
  // half leaves it as it is.
  f8 color[K][4];
  for (int k = 0; k < K; ++k)
    for (int ch = 0; ch < 4; ++ch) {
      const f8 v00 = Unpick((__m256i)texels[k][0], picks[ch]), v10 = Unpick((__m256i)texels[k][1], picks[ch]);
      const f8 v01 = Unpick((__m256i)texels[k][2], picks[ch]), v11 = Unpick((__m256i)texels[k][3], picks[ch]);
      const f8 upper = v00 + (v10 - v00) * taps[k].ax;
      const f8 lower = v01 + (v11 - v01) * taps[k].ax;
      const f8 tex = upper + (lower - upper) * taps[k].ay;
      color[k][ch] = kFlat ? Min8(tex * diffuse[k][ch], (f8)_mm256_set1_ps(1.0f)) : Clamp8(tex * diffuse[k][ch]);
    }
  for (int k = 0; k < K; ++k) {
    u8 out;
    if (kBlend) {
      // UnpackPixelsLanes, the bytes picked by a shuffle.
      f8 dst[4];
      for (int ch = 0; ch < 3; ++ch)
        dst[ch] = ByteToUnit((f8)_mm256_cvtepi32_ps(_mm256_shuffle_epi8((__m256i)old[k], picks[ch])));
      dst[3] = kArgb ? ByteToUnit((f8)_mm256_cvtepi32_ps(_mm256_shuffle_epi8((__m256i)old[k], picks[3])))
                     : (f8)_mm256_set1_ps(1.0f);
      // BlendQuadColors' alpha blend. Every term is a product of values in 0..1 (never a
      // NaN: the stage's clamp removed those), so each result is +0 or above and the pack's
      // clamp at 0 changes nothing.
      const f8 fs = color[k][3], fd = (f8)_mm256_set1_ps(1.0f) - color[k][3];
      f8 res[4];
      for (int ch = 0; ch < 4; ++ch) res[ch] = color[k][ch] * fs + dst[ch] * fd;
      const u8 alpha = kArgb ? UnitBytes(res[3], true) << 24 : (old[k] & 0xff000000u);
      out = alpha | (UnitBytes(res[0], true) << 16) | (UnitBytes(res[1], true) << 8) | UnitBytes(res[2], true);
    } else {
      // The stage's result is in 0..1 already: both clamps of the pack leave it.
      const u8 alpha = kArgb ? UnitBytes(color[k][3], false) : u8{} + 255u;
      out = (alpha << 24) | (UnitBytes(color[k][0], false) << 16) | (UnitBytes(color[k][1], false) << 8) |
            UnitBytes(color[k][2], false);
    }
    if (n == 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at[k]), (__m256i)out);
    else
      _mm256_maskstore_epi32(reinterpret_cast<int*>(at[k]), mask, (__m256i)out);
  }
}

// K pixel rows from y (row1, row2: the edge values at (x0, y)), group by group.
template <unsigned kFlags, int K>
KYLIB_AVX2 __attribute__((always_inline)) inline void RowBand(const TileTarget& t, const FastLevel& L,
                                                               const RowsSetup& c, const BlockRows& b, int y,
                                                               double row1, double row2) {
  uint32_t* rows[K];
  double g1[K], g2[K];
  for (int k = 0; k < K; ++k) {
    rows[k] = reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)(y + k))) + b.x0;
    // (Exact: integers far below 2^53.)
    g1[k] = row1 + k * b.down1;
    g2[k] = row2 + k * b.down2;
  }
  const double group1 = 8 * b.right1, group2 = 8 * b.right2;
  for (int x = b.x0; x <= b.x1; x += 8) {
    RowGroups<kFlags, K>(L, c, rows, g1, g2, std::min(8, b.x1 - x + 1));
    for (int k = 0; k < K; ++k) {
      rows[k] += 8;
      g1[k] += group1;
      g2[k] += group2;
    }
  }
}

template <unsigned kFlags>
KYLIB_AVX2 void TexturedRows(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, const BlockRows& b) {
  const FastLevel& L = s.fastLevel;
  RowsSetup c;
  // k times the step, exact (small integers times an integer step, far below 2^53).
  const d4 lo = {0, 1, 2, 3}, hi = {4, 5, 6, 7};
  c.lo1 = lo * b.right1;
  c.hi1 = hi * b.right1;
  c.lo2 = lo * b.right2;
  c.hi2 = hi * b.right2;
  for (int ch = 0; ch < 4; ++ch) {
    c.diffusePlane[ch].Set(tri.attr + ch * 3);
    c.diffuse[ch] = c.diffusePlane[ch].v0;
  }
  c.uPlane.Set(tri.attr + s.texOffset);
  c.vPlane.Set(tri.attr + s.texOffset + 3);
  c.width = (f8)_mm256_set1_ps((float)L.width);
  c.height = (f8)_mm256_set1_ps((float)L.height);
  c.invArea = (f8)_mm256_set1_ps(tri.invArea);
  // Four pixel rows at a time (their groups interleaved), then two, then one.
  int y = b.y0;
  double row1 = b.e1, row2 = b.e2;
  for (; y + 3 <= b.y1; y += 4, row1 += 4 * b.down1, row2 += 4 * b.down2)
    RowBand<kFlags, 4>(t, L, c, b, y, row1, row2);
  if (y + 1 <= b.y1) {
    RowBand<kFlags, 2>(t, L, c, b, y, row1, row2);
    y += 2;
    row1 += 2 * b.down1;
    row2 += 2 * b.down2;
  }
  if (y <= b.y1) RowBand<kFlags, 1>(t, L, c, b, y, row1, row2);
}

// The block as pixel rows when the routine above serves it; false when it does not.
KYLIB_AVX2 inline bool BlockAsRows(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                   const SimpleShading& s, int qx, int qy, int count, int last, int left, int top,
                                   int right, int bottom, const double e1[4], const double e2[4]) {
  const int flags = s.rowsForm;
  if (flags < 0) return false;
  BlockRows b;
  b.x0 = std::max(qx, left);
  b.x1 = std::min(qx + 2 * count - 1, right);
  b.y0 = std::max(qy, top);
  b.y1 = std::min(qy + ((last - qy) & ~1) + 1, bottom);
  if (b.x0 > b.x1 || b.y0 > b.y1) return true;
  // Lanes 0, 1, 2 of the first quad: its pixel, the one right of it and the one below.
  b.right1 = e1[1] - e1[0];
  b.right2 = e2[1] - e2[0];
  b.down1 = e1[2] - e1[0];
  b.down2 = e2[2] - e2[0];
  b.e1 = e1[0] + (b.x0 - qx) * b.right1 + (b.y0 - qy) * b.down1;
  b.e2 = e2[0] + (b.x0 - qx) * b.right2 + (b.y0 - qy) * b.down2;
  static void (*const forms[16])(const TileTarget&, const TriPrim&, const SimpleShading&, const BlockRows&) = {
      TexturedRows<0>,  TexturedRows<1>,  TexturedRows<2>,  TexturedRows<3>, TexturedRows<4>,  TexturedRows<5>,
      TexturedRows<6>,  TexturedRows<7>,  TexturedRows<8>,  TexturedRows<9>, TexturedRows<10>, TexturedRows<11>,
      TexturedRows<12>, TexturedRows<13>, TexturedRows<14>, TexturedRows<15>};
  forms[flags](t, tri, s, b);
  return true;
}

}  // namespace

KYLIB_AVX2 void SimpleQuadRunAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                                  int qx, int qy, int count, uint32_t rowMask, int left, int right, i4 e1, i4 e2,
                                  int32_t step1, int32_t step2) {
  SimpleRun(t, st, tri, s, qx, qy, count, rowMask, left, right, e1, e2, step1, step2);
}

KYLIB_AVX2 void SimpleQuadRunWideAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                      const SimpleShading& s, int qx, int qy, int count, uint32_t rowMask, int left,
                                      int right, const double e1[4], const double e2[4], double step1, double step2) {
  const d4 n1 = {e1[0], e1[1], e1[2], e1[3]}, n2 = {e2[0], e2[1], e2[2], e2[3]};
  SimpleRun(t, st, tri, s, qx, qy, count, rowMask, left, right, n1, n2, step1, step2);
}

namespace {

// The block quad pair by quad pair (kept out of line: its frame is large, and the row form
// above needs none of it).
KYLIB_AVX2 __attribute__((noinline)) void BlockAsQuads(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                                       const SimpleShading& s, int qx, int qy, int count, int last,
                                                       int left, int top, int right, int bottom, const double e1[4],
                                                       const double e2[4], double step1, double step2,
                                                       double rowStep1, double rowStep2) {
  d4 n1 = {e1[0], e1[1], e1[2], e1[3]}, n2 = {e2[0], e2[1], e2[2], e2[3]};
  for (; qy <= last; qy += 2, n1 += rowStep1, n2 += rowStep2) {
    const uint32_t rowMask = (qy >= top ? 0x3u : 0u) | (qy + 1 <= bottom ? 0xcu : 0u);
    SimpleRun(t, st, tri, s, qx, qy, count, rowMask, left, right, n1, n2, step1, step2);
  }
}

}  // namespace

KYLIB_AVX2 void SimpleQuadBlockWideAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                        const SimpleShading& s, int qx, int qy, int count, int last, int left,
                                        int top, int right, int bottom, const double e1[4], const double e2[4],
                                        double step1, double step2, double rowStep1, double rowStep2) {
  if (BlockAsRows(t, st, tri, s, qx, qy, count, last, left, top, right, bottom, e1, e2)) return;
  BlockAsQuads(t, st, tri, s, qx, qy, count, last, left, top, right, bottom, e1, e2, step1, step2, rowStep1,
               rowStep2);
}

#else

bool SimpleTriangleSmallAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                             int left, int top, int right, int bottom) {
  return false;
}

void FlushHeldQuadAvx2() {}

void SimpleQuadPairAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                        const PendingQuad& a, const PendingQuad& b) {
  SimpleQuadPairBody(t, st, tri, s, a, b);
}

// (The walk takes runs only with AVX2; these are the same quads one by one.)
template <class E, class S>
void SimpleRunByQuads(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx,
                      int qy, int count, uint32_t rowMask, int left, int right, E e1, E e2, S step1, S step2) {
  for (; count > 0; --count, qx += 2) {
    const uint32_t mask = rowMask & ((qx >= left ? 0x5u : 0u) | (qx + 1 <= right ? 0xau : 0u));
    f4 b1, b2;
    for (int l = 0; l < 4; ++l) {
      b1[l] = (float)e1[l] * tri.invArea;
      b2[l] = (float)e2[l] * tri.invArea;
      e1[l] += step1;
      e2[l] += step2;
    }
    if (mask) SimpleQuadBody(t, st, tri, s, qx, qy, mask, b1, b2);
  }
}

void SimpleQuadRunAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx,
                       int qy, int count, uint32_t rowMask, int left, int right, i4 e1, i4 e2, int32_t step1,
                       int32_t step2) {
  SimpleRunByQuads(t, st, tri, s, qx, qy, count, rowMask, left, right, e1, e2, step1, step2);
}

void SimpleQuadRunWideAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                           int qx, int qy, int count, uint32_t rowMask, int left, int right, const double e1[4],
                           const double e2[4], double step1, double step2) {
  double n1[4] = {e1[0], e1[1], e1[2], e1[3]}, n2[4] = {e2[0], e2[1], e2[2], e2[3]};
  SimpleRunByQuads(t, st, tri, s, qx, qy, count, rowMask, left, right, n1, n2, step1, step2);
}

void SimpleQuadBlockWideAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                             int qx, int qy, int count, int last, int left, int top, int right, int bottom,
                             const double e1[4], const double e2[4], double step1, double step2, double rowStep1,
                             double rowStep2) {
  double n1[4] = {e1[0], e1[1], e1[2], e1[3]}, n2[4] = {e2[0], e2[1], e2[2], e2[3]};
  for (; qy <= last; qy += 2) {
    const uint32_t rowMask = (qy >= top ? 0x3u : 0u) | (qy + 1 <= bottom ? 0xcu : 0u);
    SimpleRunByQuads(t, st, tri, s, qx, qy, count, rowMask, left, right, n1, n2, step1, step2);
    for (int l = 0; l < 4; ++l) {
      n1[l] += rowStep1;
      n2[l] += rowStep2;
    }
  }
}

#endif

void FlushHeldQuad() {
  FlushHeldQuadAvx2();
  // Nothing kept is used past the tile: the renderer reuses the memory of its states and
  // primitives after the flush, and prepares the textures again for the next pass.
  keptShading.reusable = false;
}

}  // namespace d3d9
