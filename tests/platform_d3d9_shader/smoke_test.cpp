/*
 * Assembles a small vertex program from text, runs it over eleven vertices and checks that a
 * constant index taken from a vertex input selects the right bone matrix.
 */
#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

TEST(ShaderSmoke, SkinnedTransform) {
  auto p = Build(R"(vs_2_0
dcl_position v0
dcl_blendindices v1
mova a0.x, v1.x
m4x3 r0.xyz, v0, c[a0.x + 94]
mov r0.w, v0.w
mov oPos, r0
)");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  // Bone 0: identity; bone 1: translate x by 10 (three rows holding the transposed columns).
  float bones[2][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  for (int b = 0; b < 2; ++b)
    for (int r = 0; r < 3; ++r) std::memcpy(k.f[94 + 3 * b + r], bones[b][r], 16);
  std::vector<Vec4> pos, idx;
  for (int i = 0; i < 11; ++i) {
    pos.push_back({{float(i), 2, 3, 1}});
    // The index is a register offset, not a bone number: odd i gives 3, which selects c97 to c99,
    // bone 1. Vertex 3 therefore ends at x = 13.
    idx.push_back({{float((i * 3) % 2 * 3), 0, 0, 0}});
  }
  auto out = RunVs(*p, k, {pos, idx}, 11);
  ASSERT_EQ(out.size(), 1u);
  for (int i = 0; i < 11; ++i) {
    float expect = float(i) + ((i * 3) % 2 ? 10.0f : 0.0f);
    EXPECT_FLOAT_EQ(out[0][i].v[0], expect) << i;
    EXPECT_FLOAT_EQ(out[0][i].v[1], 2);
    EXPECT_FLOAT_EQ(out[0][i].v[3], 1);
  }
}

}  // namespace
}  // namespace kyshader::test
