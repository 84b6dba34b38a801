// The four-lane stored depth against the per-pixel conversion the general path uses: every
// value class (NaN, infinities, negatives, zeros, subnormals, above one), every exponent of
// 0..1 with random mantissas, and the floats on both sides of each rounding boundary of the
// 16- and 24-bit forms, where a wrong half or a wrong clamp would show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/d3d9/depth_quad.h"

namespace {

using namespace d3d9;

void ExpectSameAsScalar(D3DFORMAT format, const std::vector<float>& values) {
  for (size_t i = 0; i < values.size(); i += 4) {
    f4 z;
    for (int lane = 0; lane < 4; ++lane) z[lane] = values[(i + lane) % values.size()];
    uint32_t out[4];
    StoredDepths(format, z, out);
    for (int lane = 0; lane < 4; ++lane) {
      const uint32_t want = DepthToStored(format, z[lane]);
      if (out[lane] != want) {
        uint32_t bits;
        std::memcpy(&bits, &z[lane], 4);
        FAIL() << "format " << format << ": depth bits 0x" << std::hex << bits << " gives 0x" << out[lane]
               << ", the per-pixel form 0x" << want;
      }
    }
  }
}

TEST(StoredDepths, GiveThePerPixelValuesForEveryDepthFormat) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f,
                               std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(), std::nextafter(1.0f, 2.0f),
                               std::nextafter(1.0f, 0.0f), std::numeric_limits<float>::min()};
  std::mt19937 random(7);
  // Each exponent from the subnormals up to 2, random mantissas, both signs.
  for (int exponent = 0; exponent <= 128; ++exponent)
    for (int k = 0; k < 512; ++k) {
      const uint32_t bits = (uint32_t)exponent << 23 | (random() & 0x7fffffu) | (k & 1 ? 0x80000000u : 0u);
      float v;
      std::memcpy(&v, &bits, 4);
      values.push_back(v);
    }
  // The floats nearest (n + 1/2) / max for a spread of n: where the rounding turns.
  for (double max : {65535.0, 16777215.0})
    for (int k = 0; k < 20000; ++k) {
      const double n = k < 10000 ? k : std::floor((double)random() / 4294967296.0 * max);
      float edge = (float)((n + 0.5) / max);
      for (int step = 0; step < 3; ++step) edge = std::nextafter(edge, 0.0f);
      for (int step = 0; step < 7; ++step, edge = std::nextafter(edge, 2.0f)) values.push_back(edge);
    }
  for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32, D3DFMT_D32F_LOCKABLE})
    ExpectSameAsScalar(format, values);
}

}  // namespace
