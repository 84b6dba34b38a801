// The unpack, pack and blend of target pixels on four and eight lanes: the unpack without a
// division against the quotient itself for every byte, and the eight-lane forms against the
// four-lane ones the general path uses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#pragma GCC diagnostic ignored "-Wpsabi"  // eight-lane values inside this file only

#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/pixel_pipeline.h"

namespace {

using namespace d3d9;

TEST(PixelLanes, EveryByteUnpacksToItsQuotientBy255) {
  for (uint32_t b = 0; b < 256; ++b) {
    // The volatile read makes the division run in single precision when the test executes, so the
    // expected value is a real run-time quotient and not one folded by the compiler.
    volatile float byte = (float)b;
    const float want = byte / 255.0f;
    // Each channel's position, ARGB and XRGB, four and eight lanes.
    const u4 p4 = {b << 16, b << 8, b, b << 24};
    f4 c4[4];
    UnpackPixelsLanes(p4 | (p4 << 0), true, c4);
    // Lane n of p4 holds the byte only in channel n's position (red, green, blue, alpha), so a
    // shift mixed up between channels shows as a zero here.
    EXPECT_EQ(c4[0][0], want) << b;
    EXPECT_EQ(c4[1][1], want) << b;
    EXPECT_EQ(c4[2][2], want) << b;
    EXPECT_EQ(c4[3][3], want) << b;
    // Lane 0 carries the byte in all four channels and lane 7 only in alpha and blue. Lane 7 lies
    // in the upper half, so a form that handled just the lower four lanes would fail on it.
    const u8 p8 = {b << 24 | b << 16 | b << 8 | b, 0, 0, 0, 0, 0, 0, b << 24 | b};
    f8 c8[4];
    UnpackPixelsLanes(p8, true, c8);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(c8[ch][0], want) << b;
      EXPECT_EQ(c8[ch][1], 0.0f);
    }
    EXPECT_EQ(c8[2][7], want) << b;
    EXPECT_EQ(c8[3][7], want) << b;
    // With the flag false the alpha byte is ignored and alpha reads as exactly 1, even for b = 0,
    // while the colour channels stay as they were.
    UnpackPixelsLanes(p8, false, c8);
    EXPECT_EQ(c8[3][0], 1.0f);
    EXPECT_EQ(c8[0][0], want);
  }
}

// Values around every byte's rounding boundary, the ends, and values outside 0..1.
std::vector<float> PackInputs() {
  std::vector<float> v = {-1.0f, -0.0f, 0.0f, 1.0f, 1.5f, 1e30f, -1e30f, std::nanf("")};
  for (int k = 0; k <= 510; ++k) {
    // Even k gives an exact byte value and odd k the midpoint between two, e.g. k = 1 is 1/510,
    // which times 255 is 0.5. Three steps down and seven pushes then cover that point and three
    // neighbouring floats on either side.
    float x = (float)k / 510.0f;
    for (int step = 0; step < 3; ++step) x = std::nextafter(x, -1.0f);
    for (int step = 0; step < 7; ++step, x = std::nextafter(x, 2.0f)) v.push_back(x);
  }
  return v;
}

TEST(PixelLanes, EightLanePackMatchesTheFourLaneOne) {
  const std::vector<float> in = PackInputs();
  for (size_t i = 0; i < in.size(); ++i) {
    // The different strides put unrelated values in the channels at the same time, so swapped
    // channels cannot cancel out. Red walks through each input in turn, which the rounding check
    // below relies on.
    const float r = in[i], g = in[(i * 7 + 3) % in.size()], b = in[(i * 13 + 5) % in.size()];
    const f4 c4[3] = {Splat(r), Splat(g), Splat(b)};
    const f8 c8[3] = {SplatLanes<f8>(r), SplatLanes<f8>(g), SplatLanes<f8>(b)};
    const u4 want = PackPixels(ToBytes(Splat(in[(i * 5) % in.size()])), c4);
    const u8 got = PackPixelsLanes((u8)ToBytesLanes(SplatLanes<f8>(in[(i * 5) % in.size()])), c8);
    // The inputs are the same in every lane, so lane l of eight is compared with lane l & 3 of
    // four.
    for (int l = 0; l < 8; ++l) ASSERT_EQ(got[l], want[l & 3]) << r << " " << g << " " << b;
    // The rounding itself: clamped to 0..1, to the nearest byte, halves up.
    if (r >= 0.0f && r <= 1.0f) {
      // NaN fails both comparisons above and never reaches this cast, which would be undefined for
      // it.
      const uint32_t byte = (uint32_t)std::floor((double)(r * 255.0f + 0.5f));
      EXPECT_EQ((want[0] >> 16) & 0xff, byte) << r;
    }
  }
}

TEST(PixelLanes, EightLaneBlendMatchesTheFourLaneOneForEveryFactorAndOperation) {
  const DWORD factors[] = {D3DBLEND_ZERO,         D3DBLEND_ONE,           D3DBLEND_SRCCOLOR,    D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA,     D3DBLEND_INVSRCALPHA,   D3DBLEND_DESTALPHA,   D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR,    D3DBLEND_INVDESTCOLOR,  D3DBLEND_SRCALPHASAT, D3DBLEND_BLENDFACTOR,
                           D3DBLEND_INVBLENDFACTOR};
  const DWORD ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX};
  // The fixed seed gives the same operands on every run, so a failure can be repeated.
  std::mt19937 rng(12);
  std::uniform_int_distribution<uint32_t> byte(0, 255);
  static PixelState st;
  st.blendFactor[0] = 0.25f;
  // Negative zero is a deliberate operand: it can produce zeros of either sign, which the sign
  // check further down tells apart.
  st.blendFactor[1] = -0.0f;
  st.blendFactor[2] = 1.0f;
  st.blendFactor[3] = 0.6f;
  for (DWORD sf : factors)
    for (DWORD df : factors)
      for (DWORD op : ops)
        for (int separate = 0; separate < 2; ++separate) {
          st.srcBlend = sf;
          st.destBlend = df;
          st.blendOp = op;
          st.separateAlpha = separate;
          // The alpha factors are the colour factors swapped, so taking the colour equation for
          // alpha gives another result in most combinations.
          st.srcBlendAlpha = df;
          st.destBlendAlpha = sf;
          // The D3DBLENDOP values run from 1 to 5 and sit at index op - 1, so this picks the
          // operation two places on: ADD (1) gives ops[2], REVSUBTRACT, and MAX (5) gives ops[1],
          // SUBTRACT.
          st.blendOpAlpha = ops[(op + 1) % 5];
          f8 src8[4], dst8[4], res8[4];
          u8 pixels;
          for (int l = 0; l < 8; ++l) pixels[l] = byte(rng) | byte(rng) << 8 | byte(rng) << 16 | byte(rng) << 24;
          UnpackPixelsLanes(pixels, true, dst8);
          for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 8; ++l) src8[c][l] = (float)byte(rng) / 255.0f;
          BlendQuadColors(st, src8, dst8, res8);
          for (int half = 0; half < 2; ++half) {
            f4 src4[4], dst4[4], res4[4];
            for (int c = 0; c < 4; ++c)
              for (int l = 0; l < 4; ++l) {
                src4[c][l] = src8[c][half * 4 + l];
                dst4[c][l] = dst8[c][half * 4 + l];
              }
            BlendQuadColors(st, src4, dst4, res4);
            // ASSERT_EQ treats -0.0 and 0.0 as equal, so the signs are compared separately before
            // the values.
            for (int c = 0; c < 4; ++c)
              for (int l = 0; l < 4; ++l)
                ASSERT_EQ(std::signbit(res4[c][l]), std::signbit(res8[c][half * 4 + l]));
            for (int c = 0; c < 4; ++c)
              for (int l = 0; l < 4; ++l) ASSERT_EQ(res4[c][l], res8[c][half * 4 + l]) << sf << " " << df << " " << op;
          }
        }
}

}  // namespace
