// The tile back end of the renderer: the primitives the front end bins, the render target and
// depth surface a tile is shaded into, and the routines that turn a binned primitive into
// pixels (rasterization in tile_raster.cpp, the common fixed-function quads in
// simple_quads.cpp, what follows shading in output_merger.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/d3d9/renderer.h"
#include "platform/d3d9/sampler_fast.h"

namespace d3d9 {

// ---- primitives -----------------------------------------------------------------------------

enum PrimType : uint8_t { kPrimClear, kPrimTriangle, kPrimLine, kPrimRect };

struct Prim {
  PrimType type;
};

struct ClearPrim : Prim {
  RECT rect;
  DWORD flags;
  D3DCOLOR color;
  float z;
  DWORD stencil;
};

// Per varying component: value at vertex 0 and the differences to vertices 1 and 2, all
// multiplied by the vertex's 1/w.
struct TriPrim : Prim {
  bool front;
  bool affine;  // the same 1/w at every vertex
  bool topLeft[3];
  const PixelState* state;
  int64_t ex[3], ey[3];    // edge k from vertex a_k: start point
  int64_t edx[3], edy[3];  // edge direction
  int minX, minY, maxX, maxY;
  float invArea;
  float z0, dz1, dz2, zBias;
  float r0, dr1, dr2;
  uint32_t mask;
  int slotCount;
  int8_t slots[kMaxVaryings];  // the varyings of mask, in order
  float attr[1];  // [count][4][3]
};

// Edge values at one pixel (centre on integer coordinates), exact.
inline int64_t EdgeAt(const TriPrim& tri, int k, int64_t px, int64_t py) {
  return tri.edx[k] * (py * kSubPixel - tri.ey[k]) - tri.edy[k] * (px * kSubPixel - tri.ex[k]);
}

// A screen position rounded to the 1/256-pixel grid of the set-up (ties to even, as the FPU
// does). Adding and taking away 1.5 x 2^52 leaves the double's integer part: nearbyint without
// the library call (SSE2 has no rounding instruction). |v| < 1e7 keeps the product far inside
// 2^51.
inline int64_t Snap(float v) {
  const double kRound = 6755399441055744.0;
  const double shifted = (double)v * kSubPixel + kRound;  // (not folded: no fast-math)
  return (int64_t)(shifted - kRound);
}

// Two triangles of one draw that make an axis-aligned rectangle of the direct 2D path (see
// sprite_rects.cpp): the pixels [minX, maxX] x [minY, maxY], exactly those the two cover, with
// the texel column of each pixel column and the texel row of each pixel row, both found once
// at set-up and proven to be the texels the triangles' own interpolation picks.
struct RectPrim : Prim {
  // (What the tiles read fits the first 64 bytes.)
  bool front[2];
  uint8_t level;  // the texture level the tables are for, and its size
  int texW;
  const PixelState* state;
  int minX, minY, maxX, maxY;
  int texH;
  // The texel column of each pixel column minX..maxX (and eight more entries, zero), or null
  // when they run one by one from firstColumn; the same for the rows.
  int32_t firstColumn, firstRow;
  const int32_t* columns;
  const int32_t* rows;
  // The two triangles' vertices as they came, for the triangle path: x, y, z, 1/w, then the
  // diffuse colour and the first texture coordinates (the only varyings such a state reads).
  float vertices[6][12];
};

struct LinePrim : Prim {
  const PixelState* state;
  float x0, y0, x1, y1;
  float z0, z1, r0, r1;
  bool xMajor;
  int minX, minY, maxX, maxY;
  uint32_t mask;
  float attr[1];  // [count][4][2]: value at each end, multiplied by 1/w
};

struct TileTarget {
  Image* color;
  Image* depth;
  D3DFORMAT colorFormat, depthFormat;
  int colorW, colorH, depthW, depthH;
  uint32_t depthMax;
  int stencilBits;
  int depthBytes;
};

// Stores the covered lanes of a quad into two rows of 32-bit pixels; a whole quad in two
// 8-byte writes.
inline void StoreQuadPixels(uint32_t* const rows[2], u4 out, uint32_t lanes) {
  if (lanes == 0xf) {
    typedef uint64_t u2 __attribute__((vector_size(16)));
    const u2 pairs = (u2)out;
    const uint64_t upper = pairs[0], lower = pairs[1];
    std::memcpy(rows[0], &upper, 8);
    std::memcpy(rows[1], &lower, 8);
    return;
  }
  for (int lane = 0; lane < 4; ++lane)
    if ((lanes >> lane) & 1) rows[lane >> 1][lane & 1] = out[lane];
}

// The two rows of 32-bit target pixels under a quad (the second null below the last row).
inline void QuadRows(const TileTarget& t, int x, int y, uint32_t* rows[2]) {
  rows[0] = reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y)) + x;
  rows[1] = y + 1 < t.colorH ? reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y + 1)) + x : nullptr;
}

// The 32-bit pixels under the covered lanes of a quad (0 for the others); a whole quad in two
// 8-byte reads.
inline u4 LoadQuadPixels(uint32_t* const rows[2], uint32_t lanes) {
  u4 old = {0, 0, 0, 0};
  if (lanes == 0xf) {
    uint64_t upper, lower;
    std::memcpy(&upper, rows[0], 8);
    std::memcpy(&lower, rows[1], 8);
    typedef uint64_t u2 __attribute__((vector_size(16)));
    old = (u4)(u2{upper, lower});
  } else {
    for (int lane = 0; lane < 4; ++lane)
      if ((lanes >> lane) & 1) old[lane] = rows[lane >> 1][lane & 1];
  }
  return old;
}


// A value at the lanes' barycentrics b1, b2 (four lanes or eight) from its plane: v0 at vertex
// 0, d1 and d2 the differences to vertices 1 and 2. Every path interpolates through this.
template <class F>
__attribute__((always_inline)) inline F PlaneAt(float v0, float d1, float d2, F b1, F b2) {
  return SplatLanes<F>(v0) + b1 * d1 + b2 * d2;
}
// The same for a varying component's triple of a TriPrim's attributes.
template <class F>
__attribute__((always_inline)) inline F PlaneAt(const float* p, F b1, F b2) {
  return PlaneAt(p[0], p[1], p[2], b1, b2);
}

// The lanes' w (one over the interpolated 1/w) of a triangle in perspective.
template <class F>
__attribute__((always_inline)) inline F PerspectiveW(const TriPrim& tri, F b1, F b2) {
  return (F{} + 1.0f) / PlaneAt(tri.r0, tri.dr1, tri.dr2, b1, b2);
}

// `count` varying components of a triangle from their planes at `attr` (three floats each),
// at the lanes' barycentrics: as they are for an affine triangle, else times the lanes' w
// (the planes hold the values times 1/w). The one interpolation of the walk, the simple
// quads, the direct quads and the row path.
template <class F>
__attribute__((always_inline)) inline void InterpolateComponents(const TriPrim& tri, const float* attr, int count, F b1,
                                                                 F b2, F w, F* out) {
  if (tri.affine) {
    for (int c = 0; c < count; ++c, attr += 3) out[c] = PlaneAt(attr, b1, b2);
  } else {
    for (int c = 0; c < count; ++c, attr += 3) out[c] = PlaneAt(attr, b1, b2) * w;
  }
}

// Blending, the one form every path uses: a blend factor for a channel of four or eight lanes
// (F = f4, f8), the blend operation, and both applied to a quad's colours (src) and the
// target's (dst), all in 0..1 as the target's format has them.
template <class F>
__attribute__((always_inline)) inline F FactorQ(DWORD f, int ch, const F src[4], const F dst[4],
                                                const float constant[4]) {
  const F one = F{} + 1.0f;
  switch (f) {
    case D3DBLEND_ZERO: return F{};
    case D3DBLEND_ONE: return one;
    case D3DBLEND_SRCCOLOR: return src[ch];
    case D3DBLEND_INVSRCCOLOR: return one - src[ch];
    case D3DBLEND_SRCALPHA: return src[3];
    case D3DBLEND_INVSRCALPHA: return one - src[3];
    case D3DBLEND_DESTALPHA: return dst[3];
    case D3DBLEND_INVDESTALPHA: return one - dst[3];
    case D3DBLEND_DESTCOLOR: return dst[ch];
    case D3DBLEND_INVDESTCOLOR: return one - dst[ch];
    case D3DBLEND_SRCALPHASAT: return ch == 3 ? one : MinLanes(src[3], one - dst[3]);
    case D3DBLEND_BLENDFACTOR: return SplatLanes<F>(constant[ch]);
    case D3DBLEND_INVBLENDFACTOR: return one - SplatLanes<F>(constant[ch]);
    case D3DBLEND_SRCCOLOR2: return src[ch];
    case D3DBLEND_INVSRCCOLOR2: return one - src[ch];
    default: return F{};
  }
}

template <class F>
__attribute__((always_inline)) inline F BlendOpQ(DWORD op, F s, F fs, F d, F fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return MinLanes(s, d);
    case D3DBLENDOP_MAX: return MaxLanes(s, d);
    default: return s * fs + d * fd;
  }
}

template <class F>
__attribute__((always_inline)) inline void BlendQuadColors(const PixelState& st, const F src[4], const F dst[4],
                                                           F res[4]) {
  if (st.srcBlend == D3DBLEND_SRCALPHA && st.destBlend == D3DBLEND_INVSRCALPHA && st.blendOp == D3DBLENDOP_ADD &&
      !st.separateAlpha) {
    // The alpha blend, the most common one: the factors below without their dispatch.
    const F fs = src[3], fd = (F{} + 1.0f) - src[3];
    for (int c = 0; c < 4; ++c) res[c] = src[c] * fs + dst[c] * fd;
    return;
  }
  for (int c = 0; c < 3; ++c)
    res[c] = BlendOpQ(st.blendOp, src[c], FactorQ(st.srcBlend, c, src, dst, st.blendFactor), dst[c],
                      FactorQ(st.destBlend, c, src, dst, st.blendFactor));
  const DWORD sa = st.separateAlpha ? st.srcBlendAlpha : st.srcBlend;
  const DWORD da = st.separateAlpha ? st.destBlendAlpha : st.destBlend;
  const DWORD oa = st.separateAlpha ? st.blendOpAlpha : st.blendOp;
  res[3] = BlendOpQ(oa, src[3], FactorQ(sa, 3, src, dst, st.blendFactor), dst[3], FactorQ(da, 3, src, dst, st.blendFactor));
}

// Clears the part of a clear primitive inside the tile [x0, x1) x [y0, y1).
void ClearTile(const TileTarget& t, const ClearPrim& c, int x0, int y0, int x1, int y1);

// The pixel stage a state shades with: fixed function or the pixel shader.
const PixelStage& StageFor(const PixelState& st);
// Before shading: the depth test where its result cannot change (early rejection, and the
// depth write for stages that never discard). False when no lane is left.
bool PreShade(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]);
// After shading: kill, fog, alpha test, the late depth and stencil work, the colour write.
void PostShade(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]);
// Depth and stencil for the lanes of the quad at (x, y) (its top-left pixel); returns the lanes
// that survive, and writes depth (and stencil) when `write`.
uint32_t DepthStencilQuad(const TileTarget& t, const PixelState& st, int x, int y, const uint32_t stored[4],
                          uint32_t lanes, bool front, bool write);
// Shades the covered lanes of a quad whose varyings are set, and writes what passes.
void ShadeAndWrite(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]);

// The common fixed-function case in one pass per quad: one texture stage whose colour and
// alpha operations modulate or select among the diffuse colour, the texture and the texture
// factor, no fog, alpha or stencil work, the depth test or none, and no blending, the alpha
// blend or the additive blend into a 32-bit ARGB/XRGB target (chosen by the state's key: see
// pixel_key.h). The arithmetic is that of the general path (the
// same operations in the same order), so the pixels are the same; only the dispatch on
// states, the unused varyings and the quad record are left out.
struct SimpleShading {
  bool active = false;
  bool blend = false;        // factors SRCALPHA or ONE / INVSRCALPHA or ONE, ADD
  bool argb = false;         // else XRGB
  bool depth = false;        // the depth test and write (no stencil), before shading
  bool textured = false;     // stage 0 samples its texture
  int texOffset = 0;         // where stage 0's coordinates are in the triangle's attributes
  int coordCount = 3;        // the coordinates the texture reads (two for 2D textures)
  DWORD colorOp = 0, alphaOp = 0;
  int colorArg1 = 0, colorArg2 = 0, alphaArg1 = 0, alphaArg2 = 0;
  // The direct 2D path: a point-sampled 2D level of 32-bit texels under a diffuse colour that
  // is white over the whole triangle, so that each channel of the stage's result is either
  // the texel's byte or 255 and the pixel is made from bytes alone.
  bool direct = false;
  const uint32_t* texels = nullptr;
  int texW = 0, texH = 0, texStride = 0, maskU = -1, maskV = -1;
  DWORD addressU = 0, addressV = 0;
  uint32_t ones = 0;  // the channels (as pixel bits) that come out as 255
  // Stage 0's texture when the sampler's fast fetch serves it (looked up once a triangle).
  bool fast = false, fastLinear = false;
  FastLevel fastLevel;
  // How blocks inside every edge are shaded in pixel rows (see simple_quads.cpp); -1 as quads.
  int rowsForm = -1;
};

SimpleShading SimpleShadingFor(const TileTarget& t, const PixelState& st, const TriPrim& tri);
// The same, kept from the last call on this thread while the target, the state and the
// triangle's varyings stay (the next triangles of a model in the tile), and forgotten at the
// end of each tile (FlushHeldQuad). The reference is good until the next call.
const SimpleShading& SimpleShadingKept(const TileTarget& t, const PixelState& st, const TriPrim& tri);
// One quad of the direct 2D path and of the simple path; b1, b2 are the lanes' barycentrics.
// The AVX2 forms compute the same values.
void DirectQuad(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int qx, int qy, uint32_t lanes,
                f4 b1, f4 b2);
void DirectQuadAvx2(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int qx, int qy, uint32_t lanes,
                    f4 b1, f4 b2);
void SimpleQuad(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx, int qy,
                uint32_t lanes, f4 b1, f4 b2);
void SimpleQuadAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx,
                    int qy, uint32_t lanes, f4 b1, f4 b2);
// A covered quad held back to be shaded with the next one of its triangle.
struct PendingQuad {
  int x, y;
  uint32_t lanes;
  f4 b1, b2;
};
// The quads of a pixel-shader triangle in a tile (shader_quads.cpp): Add takes each covered
// quad in the walk's order, Finish shades and writes what is left. The pixels are those of the
// walk's own interpolation, PreShade, the shader's batches and PostShade.
class ShaderQuads {
 public:
  ShaderQuads(const TileTarget& t, const TriPrim& tri);
  void Add(int qx, int qy, uint32_t mask, f4 b1, f4 b2);
  void Finish();

 private:
  struct Batch;
  void Place(int qx, int qy, uint32_t mask);
  void Single(const PendingQuad& p);
  void Flush();
  const TileTarget& t_;
  const TriPrim& tri_;
  const PixelState& st_;
  Batch* batch_ = nullptr;
  bool direct_ = false, argb_ = false, pending_ = false, earlyDepth_ = false;
  PendingQuad held_{};
};
// Whether shader draws go through ShaderQuads (D3D9TestUseShaderQuads; on by default).
bool UseShaderQuads();
// Two quads of one triangle at once (the sampler fetches both quads' texels together).
void SimpleQuadPair(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                    const PendingQuad& a, const PendingQuad& b);
void SimpleQuadPairAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                        const PendingQuad& a, const PendingQuad& b);
// A triangle whose box [left, right] x [top, bottom] (inside the tile and the target) is at
// most 16 x 16 pixels, in one call: its quads found eight lanes at a time, depth-tested, and
// those left shaded in pairs; the pixels the walk and SimpleQuadPairAvx2 give. False (nothing
// drawn) when its edge values do not fit the routine's 32 bits.
// Its last quad may be held back (depth written, colour not yet) to be shaded with the first
// quad of the next small triangle: whatever else writes pixels of the tile, and the end of the
// tile, must call FlushHeldQuad first (the walk does for the triangles it takes itself, the
// renderer for every other primitive and at the end of each tile).
bool SimpleTriangleSmallAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                             int left, int top, int right, int bottom);
// Writes the quad SimpleTriangleSmallAvx2 held back on this thread, if any (and forgets the
// shading SimpleShadingKept kept).
void FlushHeldQuad();
void FlushHeldQuadAvx2();

// A run of `count` quads of one row from (qx, qy), every lane inside every edge but for the
// box [left, right] and the row's lanes rowMask: e1, e2 the edge values of the first quad's
// lanes (the barycentrics' numerators), step1, step2 their change from one quad to the next.
// Shaded two by two as SimpleQuadPairAvx2 does, the same values as quad by quad.
void SimpleQuadRunAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx,
                       int qy, int count, uint32_t rowMask, int left, int right, i4 e1, i4 e2, int32_t step1,
                       int32_t step2);
// The same with the edge values in doubles (exact integers: large triangles).
void SimpleQuadRunWideAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                           int qx, int qy, int count, uint32_t rowMask, int left, int right, const double e1[4],
                           const double e2[4], double step1, double step2);

// The rows of quads from qy to `last` (the block's last pixel row), each as
// SimpleQuadRunWideAvx2 with the box [left, right] x [top, bottom]; rowStep1, rowStep2 the
// edge values' change from one row of quads to the next.
void SimpleQuadBlockWideAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s,
                             int qx, int qy, int count, int last, int left, int top, int right, int bottom,
                             const double e1[4], const double e2[4], double step1, double step2, double rowStep1,
                             double rowStep2);

// The direct path's triangles in rows (see sprite_rows.cpp) over [left, right] x [top, bottom]
// (inclusive, inside the tile and the target); false when its edge values do not fit the
// row path's 32 bits, and nothing was drawn.
bool DrawDirectRows(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int left, int top, int right,
                    int bottom);

// Rectangles (sprite_rects.cpp). The set-up for a state drawn into targets of this format;
// whether a triangle may be a rectangle's first half (a right angle between legs along the
// axes, one 1/w); and the rectangle that two triangles make, set up, or null when they make
// none that the rectangle path draws exactly as the triangle path would (they then stay
// triangles).
RectSetUp RectSetUpFor(const PixelState& st, D3DFORMAT targetFormat);
bool MayStartRect(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
RectPrim* SetUpRect(const PixelState& st, const RectSetUp& setUp, const ScreenVertex first[3], bool firstFront,
                    const ScreenVertex second[3], bool secondFront, PrimArena& arena);
// Whether rectangles are made (the specialised routines and the rectangle switch are on).
bool UseRectangles();
// Adds rectangles set up to the count the tests read.
void CountRectangles(uint64_t count);
// The part of a rectangle inside the tile [x0, x1) x [y0, y1); false when the rectangle path
// does not apply (nothing was drawn: the caller draws the two triangles).
bool DrawRectInTile(const TileTarget& t, const RectPrim& r, int x0, int y0, int x1, int y1);

// Shades the part of a triangle or line inside the tile [x0, x1) x [y0, y1).
void DrawTriangleInTile(const TileTarget& t, const TriPrim& tri, int x0, int y0, int x1, int y1);
void DrawLineInTile(const TileTarget& t, const LinePrim& line, int x0, int y0, int x1, int y1);

}  // namespace d3d9
