// Four-lane vectors for the pixel and vertex loops (a 2x2 quad is one f4 per value).
#pragma once

#include <cstdint>
#ifdef __SSE__
#include <xmmintrin.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace d3d9 {

typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));
typedef uint32_t u4 __attribute__((vector_size(16)));
// Eight lanes (two quads, or eight pixels of a row) for the AVX2 forms.
typedef float f8 __attribute__((vector_size(32)));
typedef int32_t i8 __attribute__((vector_size(32)));
typedef uint32_t u8 __attribute__((vector_size(32)));
// The integer vector with the lanes of float vector F (what comparing two F gives).
template <class F>
using LanesOf = decltype(F{} < F{});

inline f4 Splat(float v) { return f4{v, v, v, v}; }
// a < b ? a : b and a > b ? a : b, NaNs and signed zeros included: what MINPS and MAXPS do.
#ifdef __SSE__
inline f4 Min(f4 a, f4 b) { return (f4)_mm_min_ps((__m128)a, (__m128)b); }
inline f4 Max(f4 a, f4 b) { return (f4)_mm_max_ps((__m128)a, (__m128)b); }
#else
inline f4 Min(f4 a, f4 b) { return a < b ? a : b; }
inline f4 Max(f4 a, f4 b) { return a > b ? a : b; }
#endif
inline f4 Clamp01(f4 a) { return Min(Max(a, Splat(0.0f)), Splat(1.0f)); }
// v in every lane of a four- or eight-lane vector (signed zeros kept).
template <class F>
__attribute__((always_inline)) inline F SplatLanes(float v) {
  F r;
  for (unsigned i = 0; i < sizeof(F) / sizeof(float); ++i) r[i] = v;
  return r;
}
// Min, Max and Clamp01 for four or eight lanes (the same results as the forms above: MINPS
// and MAXPS are these comparisons).
template <class F>
__attribute__((always_inline)) inline F MinLanes(F a, F b) { return a < b ? a : b; }
template <class F>
__attribute__((always_inline)) inline F MaxLanes(F a, F b) { return a > b ? a : b; }
template <class F>
__attribute__((always_inline)) inline F ClampUnit(F a) { return MinLanes(MaxLanes(a, F{}), F{} + 1.0f); }
inline f4 Select(i4 mask, f4 a, f4 b) { return mask ? a : b; }
inline float Lane(f4 v, int i) { return v[i]; }
// Whether every lane of v is zero.
#ifdef __SSE2__
inline bool NoLane(i4 v) { return _mm_movemask_epi8(_mm_cmpeq_epi32((__m128i)v, _mm_setzero_si128())) == 0xffff; }
#else
inline bool NoLane(i4 v) { return (v[0] | v[1] | v[2] | v[3]) == 0; }
#endif

}  // namespace d3d9
