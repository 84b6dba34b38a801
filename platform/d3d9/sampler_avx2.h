// The eight-lane fetch of sampler_fast.h in AVX2 (two quads: a's lanes 0..3, b's 4..7), for
// the sampler's AVX2 forms and for pixel routines that keep the two quads' channels in eight
// lanes through their own arithmetic. Everything here is always inlined into functions that
// carry the AVX2 target themselves, so no 256-bit value crosses a call with the baseline's
// conventions; include it only from such code.
#pragma once
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstring>

#include "platform/d3d9/sampler_fast.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KYLIB_AVX2 __attribute__((target("avx2")))

namespace d3d9 {
namespace lanes8 {

// A texel channel of eight lanes in 0..1: the byte at `shift`, times 1/255 as TexelChannel.
KYLIB_AVX2 __attribute__((always_inline)) inline f8 Channel8(u8 c, int shift) {
  return __builtin_convertvector((i8)((c >> shift) & 0xffu), f8) * (1.0f / 255.0f);
}

// Bytes picked into zero-extended 32-bit lanes, the same picks in both 128-bit halves.
KYLIB_AVX2 __attribute__((always_inline)) inline __m256i Picks(int a, int b, int c, int d) {
  const __m128i m = _mm_setr_epi8((char)a, -1, -1, -1, (char)b, -1, -1, -1, (char)c, -1, -1, -1, (char)d, -1, -1, -1);
  return _mm256_broadcastsi128_si256(m);
}

KYLIB_AVX2 __attribute__((always_inline)) inline f8 Unpick(__m256i texels, __m256i picks) {
  return (f8)_mm256_cvtepi32_ps(_mm256_shuffle_epi8(texels, picks)) * (1.0f / 255.0f);
}

KYLIB_AVX2 __attribute__((always_inline)) inline f8 Join(f4 a, f4 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
KYLIB_AVX2 __attribute__((always_inline)) inline f4 Low(f8 v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
KYLIB_AVX2 __attribute__((always_inline)) inline f4 High(f8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }

KYLIB_AVX2 __attribute__((always_inline)) inline __m256i Gather8(const uint32_t* data, i8 at) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(data), (__m256i)at, 4);
}
// Texel pairs (the texel at `at` and the one after it), four lanes: plain 8-byte loads, which
// measured as fast as a 64-bit gather here and are not slow on processors whose gathers are.
KYLIB_AVX2 __attribute__((always_inline)) inline __m256i GatherPairs(const uint32_t* data, i4 at) {
  long long p[4];
  for (int l = 0; l < 4; ++l) std::memcpy(&p[l], data + at[l], 8);
  const __m128i lo = _mm_insert_epi64(_mm_cvtsi64_si128(p[0]), p[1], 1);
  const __m128i hi = _mm_insert_epi64(_mm_cvtsi64_si128(p[2]), p[3], 1);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Eight lanes: quad a in lanes 0..3, quad b in 4..7, one channel of all eight in a register
// (out: red, green, blue, alpha).
KYLIB_AVX2 __attribute__((always_inline)) inline void FetchPair8(const FastLevel& L, bool linear, f8 u, f8 v,
                                                                f8 out[4]) {
  const uint32_t* data = L.data;
  static const int kShift[4] = {16, 8, 0, 24};
  if (!linear) {
    const u8 c = (u8)Gather8(data, PointTexels(L, u, v));
    for (int ch = 0; ch < 4; ++ch) out[ch] = Channel8(c, kShift[ch]);
    return;
  }
  const BilinearTaps<f8> t = BilinearTapsFor(L, u, v);
  u8 c00, c10, c01, c11;
  if (AllAdjacent(t)) {
    // Pairs of lanes 0 1 4 5 in one register and 2 3 6 7 in another: taking the even and the
    // odd texels of both gives the left and the right texels of lanes 0..7 in order.
    const i8 top = t.rowA + t.xa, bottom = t.rowB + t.xa;
    const __m256 t0 = (__m256)GatherPairs(data, __builtin_shufflevector(top, top, 0, 1, 4, 5));
    const __m256 t1 = (__m256)GatherPairs(data, __builtin_shufflevector(top, top, 2, 3, 6, 7));
    const __m256 b0 = (__m256)GatherPairs(data, __builtin_shufflevector(bottom, bottom, 0, 1, 4, 5));
    const __m256 b1 = (__m256)GatherPairs(data, __builtin_shufflevector(bottom, bottom, 2, 3, 6, 7));
    c00 = (u8)_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0));
    c10 = (u8)_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1));
    c01 = (u8)_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
    c11 = (u8)_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
  } else {
    c00 = (u8)Gather8(data, t.rowA + t.xa);
    c10 = (u8)Gather8(data, t.rowA + t.xb);
    c01 = (u8)Gather8(data, t.rowB + t.xa);
    c11 = (u8)Gather8(data, t.rowB + t.xb);
  }
  // Red, green, blue, alpha: the bytes 2, 1, 0, 3 of every texel, zero-extended by a shuffle.
  const __m256i picks[4] = {Picks(2, 6, 10, 14), Picks(1, 5, 9, 13), Picks(0, 4, 8, 12), Picks(3, 7, 11, 15)};
  for (int ch = 0; ch < 4; ++ch) {
    const f8 v00 = Unpick((__m256i)c00, picks[ch]), v10 = Unpick((__m256i)c10, picks[ch]),
             v01 = Unpick((__m256i)c01, picks[ch]), v11 = Unpick((__m256i)c11, picks[ch]);
    const f8 upper = v00 + (v10 - v00) * t.ax;
    const f8 lower = v01 + (v11 - v01) * t.ax;
    const f8 r = upper + (lower - upper) * t.ay;
    out[ch] = r;
  }
}


}  // namespace lanes8
}  // namespace d3d9

#endif
