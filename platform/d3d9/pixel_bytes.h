// Channels of 32-bit ARGB pixels: unpacking to 0..1, packing back with rounding, and source-
// alpha blending, in floats (the general path) and in bytes. The byte form gives exactly the
// bytes the float form gives for 8-bit sources (a test checks every combination), so the
// direct 2D path can use it.
#pragma once

#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/d3d9/simd.h"

namespace d3d9 {

// Channels in 0..1 as bytes, rounded: four lanes or eight (F = f4, f8).
template <class F>
__attribute__((always_inline)) inline LanesOf<F> ToBytesLanes(F c) {
  // Signed conversion (SSE2 has no unsigned one); the values lie in 0..255.5.
  return __builtin_convertvector(ClampUnit(c) * 255.0f + 0.5f, LanesOf<F>);
}

inline u4 ToBytes(f4 c) { return (u4)ToBytesLanes(c); }

// A texel channel in 0..1, as the sampler reads it. (Signed conversions: SSE2 has no
// unsigned one, and the values are below 256.)
inline f4 TexelChannel(u4 c, int shift) {
  return __builtin_convertvector((i4)((c >> shift) & 0xffu), f4) * (1.0f / 255.0f);
}

// A byte b (as a float) over 255, exactly the quotient b / 255.0f, without the division:
// 1/255 = 2^-8 + 2^-16 + 2^-16/255. The product with the first two terms is exact for a byte
// (17 bits), and the third adds a correction whose rounding error (below 2^-48 of the
// quotient) is far smaller than the distance of b / 255 from any halfway point between two
// floats, so the one rounding of the sum gives the correctly rounded quotient. (A test checks
// all 256 bytes; a fused multiply-add either way round keeps the error as small.)
template <class F>
__attribute__((always_inline)) inline F ByteToUnit(F b) {
  return b * (0.00390625f + 0.0000152587890625f) + b * (float)(1.0 / 255.0 - (0.00390625 + 0.0000152587890625));
}

// ARGB (or XRGB, alpha 1) pixels as channels in 0..1, four lanes or eight (U = u4, u8).
template <class U, class F>
__attribute__((always_inline)) inline void UnpackPixelsLanes(U pixels, bool argb, F out[4]) {
  using I = LanesOf<F>;
  out[0] = ByteToUnit(__builtin_convertvector((I)((pixels >> 16) & 0xff), F));
  out[1] = ByteToUnit(__builtin_convertvector((I)((pixels >> 8) & 0xff), F));
  out[2] = ByteToUnit(__builtin_convertvector((I)(pixels & 0xff), F));
  out[3] = argb ? ByteToUnit(__builtin_convertvector((I)(pixels >> 24), F)) : F{} + 1.0f;
}

inline void UnpackPixels(u4 pixels, bool argb, f4 out[4]) { UnpackPixelsLanes(pixels, argb, out); }

// Channels in 0..1 as ARGB pixels with the given alpha bytes, four lanes or eight.
template <class U, class F>
__attribute__((always_inline)) inline U PackPixelsLanes(U alpha, const F c[3]) {
  return (alpha << 24) | ((U)ToBytesLanes(c[0]) << 16) | ((U)ToBytesLanes(c[1]) << 8) | (U)ToBytesLanes(c[2]);
}

inline u4 PackPixels(u4 alpha, const f4 c[3]) { return PackPixelsLanes(alpha, c); }

// src * srcAlpha + dst * (1 - srcAlpha), one channel.
inline f4 BlendSrcAlpha(f4 src, f4 srcAlpha, f4 dst) { return src * srcAlpha + dst * (Splat(1.0f) - srcAlpha); }

// The same on bytes, rounded to nearest: (s a + d (255 - a)) / 255. The float form's error
// stays far below the distance of any exact quotient from a rounding boundary (never less
// than 1/510), so both round alike.

// Four ARGB source pixels blended by their own alpha over four destination pixels; with
// keepDestAlpha the destination's alpha byte stays (an XRGB target).
inline u4 BlendSrcAlphaBytes(u4 src, u4 dst, bool keepDestAlpha) {
  u4 out;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128(), s = (__m128i)src, d = (__m128i)dst;
  const __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
  const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
  // Each pixel's alpha in its four channels.
  const __m128i aLo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xff), 0xff);
  const __m128i aHi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xff), 0xff);
  const __m128i k255 = _mm_set1_epi16(255), k128 = _mm_set1_epi16(128);
  // s a + d (255 - a) + 127, and x / 255 as (x + 1 + (x >> 8)) >> 8 (exact below 65,153).
  __m128i xLo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(sLo, aLo), _mm_mullo_epi16(dLo, _mm_sub_epi16(k255, aLo))), k128);
  __m128i xHi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(sHi, aHi), _mm_mullo_epi16(dHi, _mm_sub_epi16(k255, aHi))), k128);
  xLo = _mm_srli_epi16(_mm_add_epi16(xLo, _mm_srli_epi16(_mm_sub_epi16(xLo, _mm_set1_epi16(1)), 8)), 8);
  xHi = _mm_srli_epi16(_mm_add_epi16(xHi, _mm_srli_epi16(_mm_sub_epi16(xHi, _mm_set1_epi16(1)), 8)), 8);
  out = (u4)_mm_packus_epi16(xLo, xHi);
#else
  for (int l = 0; l < 4; ++l) {
    const uint32_t a = src[l] >> 24;
    uint32_t v = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      const uint32_t x = ((src[l] >> sh) & 0xff) * a + ((dst[l] >> sh) & 0xff) * (255 - a) + 127;
      v |= ((x + 1 + (x >> 8)) >> 8) << sh;
    }
    out[l] = v;
  }
#endif
  if (keepDestAlpha) out = (out & 0x00ffffffu) | (dst & 0xff000000u);
  return out;
}

// The same arithmetic on pixels in 32-bit lanes of any width (u4, u8), for the row path's
// eight-pixel form: red with blue and alpha with green side by side in 16-bit halves of each
// lane. s a + d (255 - a) + 128 is at most 65,153, so no half carries into the next, and the
// division steps are those above on each half.
template <typename U>
inline U BlendSrcAlphaBytesLanes(U src, U dst, bool keepDestAlpha) {
  const U a = src >> 24, ia = 255u - a;
  U rb = (src & 0x00ff00ffu) * a + (dst & 0x00ff00ffu) * ia + 0x00800080u;
  U ag = ((src >> 8) & 0x00ff00ffu) * a + ((dst >> 8) & 0x00ff00ffu) * ia + 0x00800080u;
  rb = ((rb + (((rb - 0x00010001u) >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  ag = ((ag + (((ag - 0x00010001u) >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  U out = rb | (ag << 8);
  if (keepDestAlpha) out = (out & 0x00ffffffu) | (dst & 0xff000000u);
  return out;
}

#if defined(__x86_64__) || defined(__i386__)
// The same blend of eight pixels on 16-bit lanes (AVX2; call it from AVX2 code only): the
// channel products of BlendSrcAlphaBytesLanes are below 2^16, so 16-bit multiplies give them,
// and the rounded quotient (v + 128 + ((v + 127) >> 8)) >> 8 of v = s a + d (255 - a) is
// ((v + 127) * 0x8081) >> 23 for every v up to 255 * 255 (a test checks every source, alpha
// and destination byte against the lane form).
__attribute__((target("avx2"), always_inline)) inline __m256i BlendSrcAlphaBytes8(__m256i src, __m256i dst,
                                                                                 bool keepDestAlpha) {
  const __m256i low = _mm256_set1_epi32(0x00ff00ff);
  // Each pixel's alpha in both 16-bit halves of its lane, and 255 less it.
  const __m256i alpha = _mm256_shuffle_epi8(
      src, _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7, -1, 7, -1, 11,
                            -1, 11, -1, 15, -1, 15, -1));
  const __m256i rest = _mm256_sub_epi16(low, alpha);
  const __m256i k127 = _mm256_set1_epi16(127), k8081 = _mm256_set1_epi16((short)0x8081);
  __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(src, low), alpha),
                                _mm256_mullo_epi16(_mm256_and_si256(dst, low), rest));
  __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(src, 8), alpha),
                                _mm256_mullo_epi16(_mm256_srli_epi16(dst, 8), rest));
  rb = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(rb, k127), k8081), 7);
  ag = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(ag, k127), k8081), 7);
  __m256i out = _mm256_or_si256(rb, _mm256_slli_epi16(ag, 8));
  if (keepDestAlpha) out = _mm256_blendv_epi8(out, dst, _mm256_set1_epi32((int)0xff000000u));
  return out;
}
#endif

}  // namespace d3d9
