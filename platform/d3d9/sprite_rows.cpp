// The direct 2D path in rows: a triangle of the direct path (point-sampled 32-bit texels under
// a white diffuse colour, see SimpleShading) walked row by row over the pixels its own edges
// cover, eight pixels at a time in the AVX2 form and four in the baseline form.
//
// The pixels are those of the block walk: a row's first and last covered pixel are found by
// exact integer tests of the same edge values (E - bias >= 0), and each pixel's barycentrics
// are its own edge values converted to float and scaled by the triangle's 1/area, as the walk
// does; the texel, the blend and the store are the direct quad's. So the image is the same
// whichever walk draws it.
// The eight-lane helpers are inlined into the AVX2 form; no 32-byte vector crosses a call
// without AVX.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>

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
    const F u = tc[0] + b1 * tc[1] + b2 * tc[2];
    const F v = tc[3] + b1 * tc[4] + b2 * tc[5];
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
    const f8 u = tc[0] + b1 * tc[1] + b2 * tc[2];
    const f8 v = tc[3] + b1 * tc[4] + b2 * tc[5];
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
      const u8 dst = count >= 8 ? (u8)_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                                : (u8)_mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
      out = BlendSrcAlphaBytesLanes(src, dst, !s.argb);
    }
    if (count >= 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), (__m256i)out);
    else
      _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, (__m256i)out);
  }
}
#endif

// The pixels of row y inside every edge, as [x0, x1] within [left, right]; false when none.
// edges: the edges to test (the bounds of the others are already in lo, hi).
inline bool RowSpan(const TriPrim& tri, const int64_t bias[3], int y, int left, int right, int lo, int hi,
                    uint32_t edges, int& x0, int& x1) {
  for (int k = 0; k < 3; ++k) {
    if (!((edges >> k) & 1)) continue;
    const int64_t sx = -tri.edy[k] * kSubPixel;
    const int64_t e = EdgeAt(tri, k, left, y) - bias[k];  // at x = left
    const int64_t width = right - left;
    if (sx == 0) {
      if (e < 0) return false;
    } else if (sx > 0) {
      // The first n with e + sx n >= 0: a guess in doubles, then exact steps to it.
      int64_t n = 0;
      if (e < 0) {
        const double g = std::ceil((double)-e / (double)sx);
        n = g > (double)(width + 1) ? width + 1 : (int64_t)g;
        while (n > 0 && e + sx * (n - 1) >= 0) --n;
        while (n <= width && e + sx * n < 0) ++n;
      }
      lo = std::max(lo, left + (int)n);
    } else {
      // The last n with e + sx n >= 0.
      if (e < 0) return false;
      const double g = std::floor((double)e / (double)-sx);
      int64_t n = g > (double)width ? width : (int64_t)g;
      while (n < width && e + sx * (n + 1) >= 0) ++n;
      while (n >= 0 && e + sx * n < 0) --n;
      hi = std::min(hi, left + (int)n);
    }
  }
  x0 = lo;
  x1 = hi;
  return lo <= hi;
}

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
  int64_t bias[3];
  for (int k = 0; k < 3; ++k) bias[k] = tri.topLeft[k] ? 0 : 1;
  // Edges with no vertical extent bound x the same way on every row: their bounds once.
  int lo = left, hi = right, x0, x1;
  uint32_t rowEdges = 0;
  for (int k = 0; k < 3; ++k)
    if (tri.edx[k] != 0 || tri.edy[k] == 0) rowEdges |= 1u << k;
  if (!RowSpan(tri, bias, top, left, right, left, right, 7u & ~rowEdges, lo, hi)) return true;
  const int32_t sx1 = (int32_t)(-tri.edy[1] * kSubPixel), sx2 = (int32_t)(-tri.edy[2] * kSubPixel);
  for (int y = top; y <= bottom; ++y) {
    if (!RowSpan(tri, bias, y, left, right, lo, hi, rowEdges, x0, x1)) continue;
    const int32_t e1 = (int32_t)EdgeAt(tri, 1, x0, y), e2 = (int32_t)EdgeAt(tri, 2, x0, y);
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (N == 8) {
      DrawRow8(t, tri, s, y, x0, x1, e1, e2, sx1, sx2);
      continue;
    }
#endif
    DrawRow<N>(t, tri, s, y, x0, x1, e1, e2, sx1, sx2);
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
