/*
 * Draws a red quad over a cleared target and checks its half-open bounds: pixels (2, 2) and (5, 5)
 * are covered, (6, 6) is not.
 */
#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

TEST(D3D9Smoke, ClearAndQuad) {
  Device d(16, 16);
  d.Clear(0xff102030);
  d.Quad(2, 2, 6, 6, 0xffff0000);
  auto px = d.Pixels();
  EXPECT_EQ(px[0] & 0xffffff, 0x102030u);
  EXPECT_EQ(px[2 * 16 + 2] & 0xffffff, 0xff0000u);
  EXPECT_EQ(px[5 * 16 + 5] & 0xffffff, 0xff0000u);
  EXPECT_EQ(px[6 * 16 + 6] & 0xffffff, 0x102030u);
  EXPECT_EQ(px[1 * 16 + 2] & 0xffffff, 0x102030u);
}
