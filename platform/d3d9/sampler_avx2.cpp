// The AVX2 forms of the sampler's fast fetch (sampler_fast.h): gathered texel loads, channels
// unpacked by byte shuffles, and the float lerps of the general path run on eight lanes at a
// time. Each function carries the AVX2 target itself (the file is compiled for the baseline),
// so nothing here runs unless UseAvx2() chose it.
// The eight-lane fetch itself is in sampler_avx2.h (the simple quads use it too); it and the
// helpers of sampler_fast.h and texel_address.h are always inlined into the AVX2 functions
// here, so no 256-bit value crosses a call with the baseline's conventions.

#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/sampler_avx2.h"

namespace d3d9 {

#if defined(__x86_64__) || defined(__i386__)
namespace {

using namespace lanes8;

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

// Eight lanes, split back into the two quads.
KYLIB_AVX2 __attribute__((always_inline)) inline void PairBody(const FastLevel& L, bool linear, const f4 coordA[2],
                                                              const f4 coordB[2], f4 outA[4], f4 outB[4]) {
  f8 out[4];
  FetchPair8(L, linear, Join(coordA[0], coordB[0]), Join(coordA[1], coordB[1]), out);
  for (int ch = 0; ch < 4; ++ch) {
    outA[ch] = Low(out[ch]);
    outB[ch] = High(out[ch]);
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
