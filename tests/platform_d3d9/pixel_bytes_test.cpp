// The byte forms of the pixel arithmetic against the float forms the general path uses, over
// every combination of 8-bit inputs.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"  // eight-lane values inside this file only

#include "platform/d3d9/pixel_bytes.h"

namespace {

using namespace d3d9;

// A source channel as the direct path sees it: a texel's byte, or the exact 1 of a white
// diffuse colour (byte 255).
f4 Source(int byte, bool exactOne) { return exactOne ? Splat(1.0f) : TexelChannel(u4{(uint32_t)byte, 0, 0, 0}, 0); }

TEST(PixelBytes, ATexelByteComesBackUnchanged) {
  for (uint32_t b = 0; b < 256; ++b) {
    const u4 bytes = ToBytes(Clamp01(TexelChannel(u4{b, b << 8, b << 16, b << 24}, 0) * 1.0f));
    EXPECT_EQ(bytes[0], b);
  }
  EXPECT_EQ(ToBytes(Splat(1.0f))[0], 255u);
}

TEST(PixelBytes, SourceAlphaBlendMatchesTheFloatFormEverywhere) {
  // Every source, source alpha and destination byte, four at a time through the lanes; the
  // source and its alpha also as the exact 1 of a white colour.
  int mismatches = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const bool oneSrc = kind & 1, oneAlpha = kind & 2;
    for (int a = 0; a < 256; ++a) {
      if (oneAlpha && a != 255) continue;
      for (int s = 0; s < 256; ++s) {
        if (oneSrc && s != 255) continue;
        const f4 fs = Source(s, oneSrc), fa = Source(a, oneAlpha);
        for (int d = 0; d < 256; d += 4) {
          const u4 dst = {(uint32_t)d, (uint32_t)d + 1, (uint32_t)d + 2, (uint32_t)d + 3};
          f4 dstF[4];
          UnpackPixels(dst | (dst << 8) | (dst << 16) | (dst << 24), true, dstF);
          const u4 want = ToBytes(BlendSrcAlpha(Splat(fs[0]), Splat(fa[0]), dstF[2]));
          const uint32_t srcPixel = ((uint32_t)a << 24) | ((uint32_t)s << 16) | ((uint32_t)s << 8) | (uint32_t)s;
          const u4 got = BlendSrcAlphaBytes(u4{srcPixel, srcPixel, srcPixel, srcPixel},
                                            dst | (dst << 8) | (dst << 16) | (dst << 24), false);
          for (int l = 0; l < 4; ++l)
            if ((got[l] & 0xff) != want[l] || ((got[l] >> 8) & 0xff) != want[l] || ((got[l] >> 16) & 0xff) != want[l])
              if (++mismatches < 5) ADD_FAILURE() << "s " << s << " a " << a << " d " << d + l << ": " << want[l];
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PixelBytes, TheLaneFormOfTheBlendGivesTheSse2FormsBytesEverywhere) {
  // Every source byte, source alpha and destination byte; the two pixel formats' alpha rule.
  int mismatches = 0;
  for (int keep = 0; keep < 2; ++keep)
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t s = 0; s < 256; ++s)
        for (uint32_t d = 0; d < 256; d += 8) {
          const uint32_t src = (a << 24) | (s << 16) | ((255 - s) << 8) | (s ^ 0x5a);
          u8 dst8;
          for (int l = 0; l < 8; ++l) {
            const uint32_t b = d + (uint32_t)l;
            dst8[l] = ((b ^ 0x33) << 24) | (b << 16) | ((255 - b) << 8) | (b ^ 0xa5);
          }
          const u8 got = BlendSrcAlphaBytesLanes(u8{src, src, src, src, src, src, src, src}, dst8, keep);
          for (int half = 0; half < 2; ++half) {
            const u4 dst4 = {dst8[half * 4], dst8[half * 4 + 1], dst8[half * 4 + 2], dst8[half * 4 + 3]};
            const u4 want = BlendSrcAlphaBytes(u4{src, src, src, src}, dst4, keep);
            const u4 lanes = BlendSrcAlphaBytesLanes(u4{src, src, src, src}, dst4, keep);
            for (int l = 0; l < 4; ++l)
              if (got[half * 4 + l] != want[l] || lanes[l] != want[l])
                if (++mismatches < 5)
                  ADD_FAILURE() << std::hex << "src " << src << " dst " << dst4[l] << ": " << want[l] << " against "
                                << got[half * 4 + l] << " / " << lanes[l];
          }
        }
  EXPECT_EQ(mismatches, 0);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void BlendEightOn16BitLanes(const uint32_t* src, const uint32_t* dst, uint32_t* out,
                                                             bool keep) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), BlendSrcAlphaBytes8(s, d, keep));
}

TEST(PixelBytes, TheSixteenBitFormOfTheBlendGivesTheLaneFormsBytesEverywhere) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
  // Every source byte, source alpha and destination byte, in each channel; both alpha rules.
  int mismatches = 0;
  for (int keep = 0; keep < 2; ++keep)
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t s = 0; s < 256; ++s)
        for (uint32_t d = 0; d < 256; d += 8) {
          const uint32_t src = (a << 24) | (s << 16) | ((255 - s) << 8) | (s ^ 0x5a);
          uint32_t srcs[8], dsts[8], got[8];
          u8 dst8;
          for (int l = 0; l < 8; ++l) {
            const uint32_t b = d + (uint32_t)l;
            srcs[l] = src;
            dsts[l] = dst8[l] = ((b ^ 0x33) << 24) | (b << 16) | ((255 - b) << 8) | (b ^ 0xa5);
          }
          BlendEightOn16BitLanes(srcs, dsts, got, keep);
          const u8 want = BlendSrcAlphaBytesLanes(u8{src, src, src, src, src, src, src, src}, dst8, keep);
          for (int l = 0; l < 8; ++l)
            if (got[l] != want[l] && ++mismatches < 5)
              ADD_FAILURE() << std::hex << "src " << src << " dst " << dsts[l] << ": " << want[l] << " against "
                            << got[l];
        }
  EXPECT_EQ(mismatches, 0);
}
#endif

TEST(PixelBytes, BlendKeepsTheDestinationAlphaForXrgb) {
  const u4 got = BlendSrcAlphaBytes(u4{0x80ff0000u, 0, 0, 0}, u4{0x12000000u, 0, 0, 0}, true);
  EXPECT_EQ(got[0] >> 24, 0x12u);
}

}  // namespace
