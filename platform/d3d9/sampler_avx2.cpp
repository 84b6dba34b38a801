// The AVX2 forms of the sampler's fast fetch (sampler_fast.h): gathered texel loads, channels
// unpacked by byte shuffles, and the float lerps of the general path run on eight lanes at a
// time. Each function carries the AVX2 target itself (the file is compiled for the baseline),
// so nothing here runs unless UseAvx2() chose it.
// The eight-lane helpers of sampler_fast.h and texel_address.h are always inlined into the
// AVX2 functions here, so no 256-bit value crosses a call with the baseline's conventions.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstring>

#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/sampler_fast.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KYLIB_AVX2 __attribute__((target("avx2")))
#endif

namespace d3d9 {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// A texel channel of eight lanes in 0..1: the byte at `shift`, times 1/255 as TexelChannel.
KYLIB_AVX2 inline f8 Channel8(u8 c, int shift) {
  return __builtin_convertvector((i8)((c >> shift) & 0xffu), f8) * (1.0f / 255.0f);
}

// Bytes picked into zero-extended 32-bit lanes, the same picks in both 128-bit halves.
KYLIB_AVX2 inline __m256i Picks(int a, int b, int c, int d) {
  const __m128i m = _mm_setr_epi8((char)a, -1, -1, -1, (char)b, -1, -1, -1, (char)c, -1, -1, -1, (char)d, -1, -1, -1);
  return _mm256_broadcastsi128_si256(m);
}

KYLIB_AVX2 inline f8 Unpick(__m256i texels, __m256i picks) {
  return (f8)_mm256_cvtepi32_ps(_mm256_shuffle_epi8(texels, picks)) * (1.0f / 255.0f);
}

KYLIB_AVX2 inline f8 Join(f4 a, f4 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
KYLIB_AVX2 inline f4 Low(f8 v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
KYLIB_AVX2 inline f4 High(f8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }

KYLIB_AVX2 inline __m256i Gather8(const uint32_t* data, i8 at) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(data), (__m256i)at, 4);
}
// Texel pairs (the texel at `at` and the one after it), four lanes: plain 8-byte loads, which
// measured as fast as a 64-bit gather here and are not slow on processors whose gathers are.
KYLIB_AVX2 inline __m256i GatherPairs(const uint32_t* data, i4 at) {
  long long p[4];
  for (int l = 0; l < 4; ++l) std::memcpy(&p[l], data + at[l], 8);
  const __m128i lo = _mm_insert_epi64(_mm_cvtsi64_si128(p[0]), p[1], 1);
  const __m128i hi = _mm_insert_epi64(_mm_cvtsi64_si128(p[2]), p[3], 1);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Two channels of four lanes from the texel pairs of the upper and lower rows, lerped as the
// general path does; returned as [c lanes 0..3 | c' lanes 0..3].
KYLIB_AVX2 inline f8 PairLerp(__m256i top, __m256i bottom, __m256i left, __m256i right, f8 ax, f8 ay) {
  const f8 v00 = Unpick(top, left), v10 = Unpick(top, right), v01 = Unpick(bottom, left), v11 = Unpick(bottom, right);
  const f8 upper = v00 + (v10 - v00) * ax;
  const f8 lower = v01 + (v11 - v01) * ax;
  const f8 r = upper + (lower - upper) * ay;
  return __builtin_shufflevector(r, r, 0, 1, 4, 5, 2, 3, 6, 7);
}

// Four lanes. A bilinear fetch holds, for each lane, a pair of texels from the upper row and
// one from the lower row: one 256-bit register per row. Byte shuffles pick two channels of
// the left (or right) texels of all four lanes into one register, as
// [c lanes 0 1, c' lanes 0 1 | c lanes 2 3, c' lanes 2 3], so every lerp runs on eight values.
KYLIB_AVX2 __attribute__((always_inline)) inline void QuadBody(const FastLevel& L, bool linear, const f4 coord[2],
                                                               f4 out[4]) {
  const uint32_t* data = L.data;
  if (!linear) {
    const i4 at = PointTexels(L, coord[0], coord[1]);
    const __m128i c = _mm_i32gather_epi32(reinterpret_cast<const int*>(data), (__m128i)at, 4);
    // [c | c]: red in the low half and green in the high one, then blue and alpha.
    const __m256i cc = _mm256_broadcastsi128_si256(c);
    const __m256i rg = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,  //
                                        1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m256i ba = _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1,  //
                                        3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1, -1);
    const f8 vrg = Unpick(cc, rg), vba = Unpick(cc, ba);
    out[0] = Low(vrg);
    out[1] = High(vrg);
    out[2] = Low(vba);
    out[3] = High(vba);
    return;
  }
  const BilinearTaps<f4> t = BilinearTapsFor(L, coord[0], coord[1]);
  // Per row, 64 bits a lane: (left texel, right texel) of lanes 0, 1 | 2, 3.
  __m256i top, bottom;
  if (AllAdjacent(t)) {
    top = GatherPairs(data, t.rowA + t.xa);
    bottom = GatherPairs(data, t.rowB + t.xa);
  } else {
    const i8 columns = __builtin_shufflevector(t.xa, t.xb, 0, 4, 1, 5, 2, 6, 3, 7);
    top = Gather8(data, __builtin_shufflevector(t.rowA, t.rowA, 0, 0, 1, 1, 2, 2, 3, 3) + columns);
    bottom = Gather8(data, __builtin_shufflevector(t.rowB, t.rowB, 0, 0, 1, 1, 2, 2, 3, 3) + columns);
  }
  // Within a 128-bit half the texels are: left lane 2h, right lane 2h, left 2h+1, right 2h+1;
  // bytes of a texel: blue, green, red, alpha.
  const __m256i leftRG = Picks(2, 10, 1, 9), rightRG = Picks(6, 14, 5, 13);
  const __m256i leftBA = Picks(0, 8, 3, 11), rightBA = Picks(4, 12, 7, 15);
  const f8 ax = __builtin_shufflevector(t.ax, t.ax, 0, 1, 0, 1, 2, 3, 2, 3);
  const f8 ay = __builtin_shufflevector(t.ay, t.ay, 0, 1, 0, 1, 2, 3, 2, 3);
  const f8 rg = PairLerp(top, bottom, leftRG, rightRG, ax, ay), ba = PairLerp(top, bottom, leftBA, rightBA, ax, ay);
  out[0] = Low(rg);
  out[1] = High(rg);
  out[2] = Low(ba);
  out[3] = High(ba);
}

// Eight lanes: quad a in lanes 0..3, quad b in 4..7, one channel of all eight in a register.
KYLIB_AVX2 __attribute__((always_inline)) inline void PairBody(const FastLevel& L, bool linear, const f4 coordA[2],
                                                              const f4 coordB[2], f4 outA[4], f4 outB[4]) {
  const uint32_t* data = L.data;
  const f8 u = Join(coordA[0], coordB[0]), v = Join(coordA[1], coordB[1]);
  static const int kShift[4] = {16, 8, 0, 24};
  if (!linear) {
    const u8 c = (u8)Gather8(data, PointTexels(L, u, v));
    for (int ch = 0; ch < 4; ++ch) {
      const f8 r = Channel8(c, kShift[ch]);
      outA[ch] = Low(r);
      outB[ch] = High(r);
    }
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
    outA[ch] = Low(r);
    outB[ch] = High(r);
  }
}

}  // namespace

KYLIB_AVX2 void FetchQuadFastAvx2(const FastLevel& L, bool linear, const f4 coord[2], f4 out[4]) {
  QuadBody(L, linear, coord, out);
}

KYLIB_AVX2 void FetchQuadPairFastAvx2(const FastLevel& L, bool linear, const f4 coordA[2], const f4 coordB[2],
                                      f4 outA[4], f4 outB[4]) {
  PairBody(L, linear, coordA, coordB, outA, outB);
}

// The entries with their checks, so that the level stays in registers.
KYLIB_AVX2 bool SampleQuadFastAvx2(const SamplerView& s, const f4 coord[2], f4 out[4]) {
  FastLevel fast;
  bool linear;
  if (!FastSingleLevel(s, &fast, &linear)) return false;
  QuadBody(fast, linear, coord, out);
  return true;
}

KYLIB_AVX2 bool SampleQuadPairFastAvx2(const SamplerView& s, const f4 coordA[2], const f4 coordB[2], f4 outA[4],
                                       f4 outB[4]) {
  FastLevel fast;
  bool linear;
  if (!FastSingleLevel(s, &fast, &linear)) return false;
  PairBody(fast, linear, coordA, coordB, outA, outB);
  return true;
}

#else  // no AVX2 on this processor family: the baseline form

void FetchQuadFastAvx2(const FastLevel& L, bool linear, const f4 coord[2], f4 out[4]) {
  FetchQuadFast(L, linear, coord, out);
}

void FetchQuadPairFastAvx2(const FastLevel& L, bool linear, const f4 coordA[2], const f4 coordB[2], f4 outA[4],
                           f4 outB[4]) {
  FetchQuadFast(L, linear, coordA, outA);
  FetchQuadFast(L, linear, coordB, outB);
}

bool SampleQuadFastAvx2(const SamplerView& s, const f4 coord[2], f4 out[4]) {
  FastLevel fast;
  bool linear;
  if (!FastSingleLevel(s, &fast, &linear)) return false;
  FetchQuadFast(fast, linear, coord, out);
  return true;
}

bool SampleQuadPairFastAvx2(const SamplerView& s, const f4 coordA[2], const f4 coordB[2], f4 outA[4], f4 outB[4]) {
  FastLevel fast;
  bool linear;
  if (!FastSingleLevel(s, &fast, &linear)) return false;
  FetchQuadPairFastAvx2(fast, linear, coordA, coordB, outA, outB);
  return true;
}

#endif

}  // namespace d3d9
