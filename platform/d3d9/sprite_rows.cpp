// The direct 2D path in rows: a triangle of the direct path (point-sampled 32-bit texels under
// a white diffuse colour, see SimpleShading) walked row by row over the pixels its own edges
// cover, eight pixels at a time in the AVX2 form and four in the baseline form. Each edge's
// bound on a row is followed down the rows in exact integers (EdgeBound).
//
// The pixels are those of the block walk: a row's first and last covered pixel are found by
// exact integer tests of the same edge values (E - bias >= 0), and each pixel's barycentrics
// are its own edge values converted to float and scaled by the triangle's 1/area, as the walk
// does; the texel, the blend and the store are the direct quad's. So the image is the same
// whichever walk draws it.
//
// The eight-lane helpers are inlined into the AVX2 form; no 32-byte vector crosses a call
// without AVX.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstring>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/texel_address.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace d3d9 {
namespace {

// Vector types of N lanes.
template <int N>
struct Lanes;
template <>
struct Lanes<4> {
  typedef f4 F;
  typedef i4 I;
  typedef u4 U;
};
template <>
struct Lanes<8> {
  typedef f8 F;
  typedef i8 I;
  typedef u8 U;
};

template <typename F, typename I>
inline I FloorToIntN(F v) {
  const I t = __builtin_convertvector(v, I);  // truncates toward zero
  return t + (I)(v < __builtin_convertvector(t, F));
}

template <typename F>
inline F TexelCoordinateN(F c, int size) {
  const F f = c * (float)size, zero{};
  return (f > -8388608.0f && f < 8388608.0f) ? f : zero;
}

// FastAddressQ on N lanes.
template <typename I>
inline I FastAddressN(DWORD mode, I i, int size, int mask) {
  if (mode == D3DTADDRESS_WRAP && mask >= 0) return i & mask;
  if (mode == D3DTADDRESS_CLAMP) {
    const I zero = i * 0, top = zero + (size - 1);
    i = i < zero ? zero : i;
    return i > top ? top : i;
  }
  I r;
  for (int l = 0; l < (int)(sizeof(I) / 4); ++l) r[l] = FastAddress(mode, i[l], size, mask);
  return r;
}

template <typename U>
inline U BlendN(U src, U dst, bool keepDestAlpha) {
  if constexpr (sizeof(U) == 16)
    return BlendSrcAlphaBytes(src, dst, keepDestAlpha);  // the SSE2 form
  else
    return BlendSrcAlphaBytesLanes(src, dst, keepDestAlpha);
}

// Pixels x0..x1 of one row; e1, e2: the edge values of edges 1 and 2 at x0 (they fit in 32
// bits over the row and N pixels past it), sx1, sx2: their steps one pixel to the right.
template <int N>
__attribute__((always_inline)) inline void DrawRow(const TileTarget& t, const TriPrim& tri, const SimpleShading& s,
                                                   int y, int x0, int x1, int32_t e1, int32_t e2, int32_t sx1,
                                                   int32_t sx2) {
  typedef typename Lanes<N>::F F;
  typedef typename Lanes<N>::I I;
  typedef typename Lanes<N>::U U;
  I lane;
  for (int l = 0; l < N; ++l) lane[l] = l;
  const float* tc = tri.attr + s.texOffset;
  const float invArea = tri.invArea;
  uint32_t* row = reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y));
  I a = lane * sx1 + e1, b = lane * sx2 + e2;
  for (int x = x0; x <= x1; x += N) {
    const F b1 = __builtin_convertvector(a, F) * invArea;
    const F b2 = __builtin_convertvector(b, F) * invArea;
    a += sx1 * N;
    b += sx2 * N;
    const F u = PlaneAt(tc, b1, b2), v = PlaneAt(tc + 3, b1, b2);
    const I tx = FastAddressN(s.addressU, FloorToIntN<F, I>(TexelCoordinateN(u, s.texW)), s.texW, s.maskU);
    const I ty = FastAddressN(s.addressV, FloorToIntN<F, I>(TexelCoordinateN(v, s.texH)), s.texH, s.maskV);
    const I index = ty * s.texStride + tx;
    U src;
    for (int l = 0; l < N; ++l) src[l] = s.texels[index[l]];
    src |= s.ones;
    uint32_t* p = row + x;
    const int count = std::min(N, x1 - x + 1);
    U out;
    if (!s.blend) {
      out = s.argb ? src : (src | 0xff000000u);
    } else {
      U dst;
      if (count == N) {
        std::memcpy(&dst, p, sizeof(dst));
      } else {
        dst = src * 0u;
        for (int l = 0; l < count; ++l) dst[l] = p[l];
      }
      out = BlendN(src, dst, !s.argb);
    }
    if (count == N) {
      std::memcpy(p, &out, sizeof(out));
    } else {
      for (int l = 0; l < count; ++l) p[l] = out[l];
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// DrawRow<8> with the AVX2 instructions the generic form cannot name: the texels by one
// gather, the row's last pixels by masked loads and stores. The same values.
__attribute__((target("avx2"))) void DrawRow8(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int y,
                                              int x0, int x1, int32_t e1, int32_t e2, int32_t sx1, int32_t sx2) {
  const i8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const float* tc = tri.attr + s.texOffset;
  const float invArea = tri.invArea;
  uint32_t* row = reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y));
  const int* texels = reinterpret_cast<const int*>(s.texels);
  i8 a = lane * sx1 + e1, b = lane * sx2 + e2;
  for (int x = x0; x <= x1; x += 8) {
    const f8 b1 = __builtin_convertvector(a, f8) * invArea;
    const f8 b2 = __builtin_convertvector(b, f8) * invArea;
    a += sx1 * 8;
    b += sx2 * 8;
    const f8 u = PlaneAt(tc, b1, b2), v = PlaneAt(tc + 3, b1, b2);
    const i8 tx = FastAddressN(s.addressU, FloorToIntN<f8, i8>(TexelCoordinateN(u, s.texW)), s.texW, s.maskU);
    const i8 ty = FastAddressN(s.addressV, FloorToIntN<f8, i8>(TexelCoordinateN(v, s.texH)), s.texH, s.maskV);
    const i8 index = ty * s.texStride + tx;
    // Eight neighbouring texels of one row (a sprite drawn one texel per pixel) in one load;
    // else a gather. The same texels either way.
    const i8 run = index - index[0] - lane;
    u8 src;
    if (_mm256_testz_si256((__m256i)run, (__m256i)run))
      src = (u8)_mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + index[0]));
    else
      src = (u8)_mm256_i32gather_epi32(texels, (__m256i)index, 4);
    src |= s.ones;
    uint32_t* p = row + x;
    const int count = x1 - x + 1;
    const __m256i mask = (__m256i)(lane < count);
    u8 out;
    if (!s.blend) {
      out = s.argb ? src : (src | 0xff000000u);
    } else {
      const u8 dst = (u8)_mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
      out = (u8)BlendSrcAlphaBytes8((__m256i)src, (__m256i)dst, !s.argb);
    }
    _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, (__m256i)out);
  }
}
#endif

// Floor division of integers (rounding toward minus infinity).
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One edge's bound on the pixels of each row, followed from row to row in exact integers.
// With v(n) = E(left + n, y) - bias (the edge test at the row's n-th pixel) and s the step
// one pixel to the right: for s > 0 the bound is the first n with v(n) >= 0 (the row's first
// pixel inside), for s < 0 the last one (its last pixel inside). `value` is v at the bound,
// kept in [0, |s|), which is what makes the bound exact; a row down adds the edge's step
// down, A |s| + R, so the bound moves by A, and by one more where R carries.
struct EdgeBound {
  int64_t n = 0, value = 0, step = 0;  // step = |s|
  int64_t whole = 0, rest = 0;         // the step down as whole * step + rest, 0 <= rest < step
  bool first = true;                   // s > 0

  void Start(int64_t v0, int64_t s, int64_t down) {
    first = s > 0;
    step = first ? s : -s;
    // First pixel inside: n = ceil(-v0 / s); last: n = floor(v0 / -s).
    n = first ? -FloorDiv(v0, step) : FloorDiv(v0, step);
    value = first ? v0 + step * n : v0 - step * n;
    whole = FloorDiv(down, step);
    rest = down - whole * step;
  }
  void NextRow() {
    value += rest;
    const bool carry = value >= step;
    if (carry) value -= step;
    const int64_t move = whole + (carry ? 1 : 0);
    n += first ? -move : move;
  }
};

template <int N>
__attribute__((always_inline)) inline bool DrawRowsBody(const TileTarget& t, const TriPrim& tri,
                                                        const SimpleShading& s, int left, int top, int right,
                                                        int bottom) {
  // Edge values in 32 bits over the box and two steps of N pixels past its right side (edge
  // values are linear, so the corners bound them).
  constexpr int64_t kLimit = (int64_t)1 << 30;
  for (int k = 1; k < 3; ++k)
    for (int cy = 0; cy < 2; ++cy)
      for (int cx = 0; cx < 2; ++cx) {
        const int64_t e = EdgeAt(tri, k, cx ? right + 2 * N : left, cy ? bottom : top);
        if (e >= kLimit || e <= -kLimit) return false;
      }
  // Each edge: a bound on x (an edge with a step to the right), or a test of the whole row
  // (a horizontal edge).
  const int64_t width = right - left;
  EdgeBound bounds[3];
  int boundCount = 0;
  int64_t rowValue[3], rowStep[3];  // horizontal edges: v at the row, and a row down
  int rowCount = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t v0 = EdgeAt(tri, k, left, top) - (tri.topLeft[k] ? 0 : 1);
    const int64_t sx = -tri.edy[k] * kSubPixel, sy = tri.edx[k] * kSubPixel;
    if (sx == 0) {
      rowValue[rowCount] = v0;
      rowStep[rowCount++] = sy;
    } else {
      bounds[boundCount++].Start(v0, sx, sy);
    }
  }
  const int32_t sx1 = (int32_t)(-tri.edy[1] * kSubPixel), sx2 = (int32_t)(-tri.edy[2] * kSubPixel);
  // Edges 1 and 2 at the row's first pixel, followed down the rows.
  int64_t e1Left = EdgeAt(tri, 1, left, top), e2Left = EdgeAt(tri, 2, left, top);
  const int64_t down1 = tri.edx[1] * kSubPixel, down2 = tri.edx[2] * kSubPixel;
  for (int y = top; y <= bottom; ++y) {
    bool inside = true;
    for (int i = 0; i < rowCount; ++i) inside = inside && rowValue[i] >= 0;
    int64_t lo = 0, hi = width;
    for (int i = 0; i < boundCount; ++i) {
      if (bounds[i].first)
        lo = std::max(lo, bounds[i].n);
      else
        hi = std::min(hi, bounds[i].n);
    }
    if (inside && lo <= hi) {
      const int x0 = left + (int)lo, x1 = left + (int)hi;
      const int32_t e1 = (int32_t)(e1Left + sx1 * lo), e2 = (int32_t)(e2Left + sx2 * lo);
#if defined(__x86_64__) || defined(__i386__)
      if constexpr (N == 8)
        DrawRow8(t, tri, s, y, x0, x1, e1, e2, sx1, sx2);
      else
#endif
        DrawRow<N>(t, tri, s, y, x0, x1, e1, e2, sx1, sx2);
    }
    for (int i = 0; i < rowCount; ++i) rowValue[i] += rowStep[i];
    for (int i = 0; i < boundCount; ++i) bounds[i].NextRow();
    e1Left += down1;
    e2Left += down2;
  }
  return true;
}

bool DrawRowsBaseline(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int left, int top, int right,
                      int bottom) {
  return DrawRowsBody<4>(t, tri, s, left, top, right, bottom);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
bool DrawRowsAvx2(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int left, int top, int right,
                  int bottom) {
  return DrawRowsBody<8>(t, tri, s, left, top, right, bottom);
}

}  // namespace

bool DrawDirectRows(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int left, int top, int right,
                    int bottom) {
  return (UseAvx2() ? DrawRowsAvx2 : DrawRowsBaseline)(t, tri, s, left, top, right, bottom);
}

}  // namespace d3d9
