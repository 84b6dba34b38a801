// The sample's skinning shader pair (app/shaders), assembled by the build: its byte code loads, its
// reflection is what the device will match against the model vertex declaration, and it
// computes what CPU skinning with fixed-function style lighting computes.
#include <fstream>
#include <iterator>
#include <random>

#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

// A file that cannot be opened yields no characters, so the result is an empty vector and not an
// error; callers have to check for that themselves.
std::vector<uint32_t> ReadBinary(const std::string& name) {
  std::ifstream in(std::string(SHADER_BINARY_DIR) + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Counts whole tokens only: a file of 10 bytes gives 2 tokens and its last 2 bytes are dropped.
  std::vector<uint32_t> t(bytes.size() / 4);
  if (!t.empty()) std::memcpy(t.data(), bytes.data(), t.size() * 4);
  return t;
}

TEST(ShippedShaders, BuildAssembledThemAndTheyDescribeTheirInterface) {
  std::vector<uint32_t> vs = ReadBinary("SkinMesh4_DirLightVS.vso"), ps = ReadBinary("SkinMesh4_DirLightPS.pso");
  ASSERT_FALSE(vs.empty());
  ASSERT_FALSE(ps.empty());
  std::string why;
  auto v = Program::Create(vs.data(), vs.size() * 4, &why);
  ASSERT_TRUE(v) << why;
  auto p = Program::Create(ps.data(), ps.size() * 4, &why);
  ASSERT_TRUE(p) << why;
  EXPECT_EQ(v->VersionToken(), 0xFFFE0200u);
  EXPECT_EQ(p->VersionToken(), 0xFFFF0200u);
  // Entry i is the usage expected in register vi. The skinning test below passes its streams to
  // RunVs in this same order, so a reordered shader input has to be changed in both tests.
  const uint8_t wantUsage[] = {kUsagePosition, kUsageBlendIndices, kUsageBlendWeight, kUsageNormal, kUsageTexCoord};
  ASSERT_EQ(v->VertexInputs().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(v->VertexInputs()[i].usage, wantUsage[i]);
    EXPECT_EQ(v->VertexInputs()[i].usageIndex, 0);
    EXPECT_EQ(v->VertexInputs()[i].reg, i);
  }
  ASSERT_EQ(v->VertexOutputs().size(), 3u);
  EXPECT_EQ(v->VertexOutputs()[0].usage, kUsagePosition);
  EXPECT_EQ(v->VertexOutputs()[1].usage, kUsageColor);
  EXPECT_EQ(v->VertexOutputs()[2].usage, kUsageTexCoord);
  EXPECT_EQ(v->VertexOutputs()[2].mask, 0x3);
  ASSERT_EQ(p->PixelInputs().size(), 2u);
  EXPECT_EQ(p->PixelInputs()[0].usage, kUsageColor);
  EXPECT_EQ(p->PixelInputs()[1].usage, kUsageTexCoord);
  // The register number is not the position in the list: the second pixel input is register 2.
  EXPECT_EQ(p->PixelInputs()[1].reg, 2);
  ASSERT_EQ(p->Samplers().size(), 1u);
  EXPECT_EQ(p->Samplers()[0].type, TextureType::Texture2D);
  EXPECT_EQ(p->ColorOutputMask(), 1);
}

// Row-vector 4x3 bone matrix m (rows 0..2 rotation, row 3 translation), stored in three
// registers as its columns, the way model drawing fills c94 onward.
struct Bone {
  // The fourth column is implied to be 0, 0, 0, 1, so row 3 is added to positions but never to
  // normals.
  float m[4][3];
};

TEST(ShippedShaders, SkinningMatchesCpuSkinningWithTheSameLighting) {
  std::vector<uint32_t> vs = ReadBinary("SkinMesh4_DirLightVS.vso");
  std::string why;
  auto v = Program::Create(vs.data(), vs.size() * 4, &why);
  ASSERT_TRUE(v) << why;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  // Three registers for each of 54 bones make 162, which fills c94 to c255 exactly; one more bone
  // would run past the last vertex constant.
  const int kBones = 54, kVerts = 203;
  std::vector<Bone> bones(kBones);
  ConstantBlock k = ZeroConstants();
  for (int b = 0; b < kBones; ++b) {
    // The scale s lies between 0.8 and 1.2 and is the same on all axes, so the bone matrix also
    // keeps normal directions right without an inverse transpose.
    float a = u(rng) * 3, ca = std::cos(a), sa = std::sin(a), s = 1 + 0.2f * u(rng);
    Bone& bn = bones[b];
    float rot[3][3] = {{ca * s, 0, -sa * s}, {0, s, 0}, {sa * s, 0, ca * s}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) bn.m[r][c] = rot[r][c];
    for (int c = 0; c < 3; ++c) bn.m[3][c] = u(rng) * 50;
    // Each register holds one column with the translation in w, so one dot product with a position
    // whose w is 1 gives one output component. Bone 1 starts at c97.
    for (int c = 0; c < 3; ++c) SetF(k, 94 + 3 * b + c, {{bn.m[0][c], bn.m[1][c], bn.m[2][c], bn.m[3][c]}});
  }
  // View: translate by (0, -350, 1100); projection: a simple perspective.
  float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, -350, 1100, 1}};
  float proj[4][4] = {{1.3f, 0, 0, 0}, {0, 1.73f, 0, 0}, {0, 0, 1.0001f, 1}, {0, 0, -1.0001f, 0}};
  for (int c = 0; c < 4; ++c) {
    SetF(k, 6 + c, {{view[0][c], view[1][c], view[2][c], view[3][c]}});
    SetF(k, 2 + c, {{proj[0][c], proj[1][c], proj[2][c], proj[3][c]}});
  }
  SetF(k, 0, {{0, 1, 0, 0}});
  SetF(k, 1, {{0.05f, 0.05f, 0.05f, 0}});
  SetF(k, 11, {{0.9f, 0.8f, 0.7f, 0.75f}});
  // The direction has length sqrt(1.01), not 1. The expected values below use it as it stands, so
  // a shader that normalised it would differ.
  SetF(k, 15, {{0.2f, -0.9f, 0.4f, 0}});
  SetF(k, 16, {{1, 1, 0.9f, 1}});
  SetF(k, 18, {{0.1f, 0.1f, 0.1f, 0}});

  std::vector<Vec4> pos, idx, wgt, nrm, uv;
  for (int i = 0; i < kVerts; ++i) {
    pos.push_back({{u(rng) * 100, u(rng) * 100 + 300, u(rng) * 100, 1}});
    std::uniform_int_distribution<int> pick(0, kBones - 1);
    idx.push_back({{float(pick(rng)), float(pick(rng)), float(pick(rng)), float(pick(rng))}});
    float w[4] = {std::fabs(u(rng)), std::fabs(u(rng)), std::fabs(u(rng)), std::fabs(u(rng))};
    if (i % 5 == 0) w[1] = w[2] = w[3] = 0;  // one bone only
    // The added 1e-3 prevents a division by zero and keeps the weight sum just below one: a lone
    // 0.5 becomes 0.5 / 0.501, about 0.998. The shader must therefore use all four weights as
    // given and not derive the last from the others.
    float sum = w[0] + w[1] + w[2] + w[3] + 1e-3f;
    wgt.push_back({{w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum}});
    nrm.push_back({{u(rng), u(rng), u(rng), 0}});
    uv.push_back({{u(rng), u(rng), 0, 1}});
  }
  auto out = RunVs(*v, k, {pos, idx, wgt, nrm, uv}, kVerts);
  ASSERT_EQ(out.size(), 3u);

  // CPU skinning: blended position and normal, then view, projection and the light.
  for (int i = 0; i < kVerts; ++i) {
    double p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    for (int j = 0; j < 4; ++j) {
      const Bone& b = bones[int(idx[i].v[j])];
      double w = wgt[i].v[j];
      for (int c = 0; c < 3; ++c) {
        p[c] += w * (pos[i].v[0] * b.m[0][c] + pos[i].v[1] * b.m[1][c] + pos[i].v[2] * b.m[2][c] + b.m[3][c]);
        n[c] += w * (nrm[i].v[0] * b.m[0][c] + nrm[i].v[1] * b.m[1][c] + nrm[i].v[2] * b.m[2][c]);
      }
    }
    double vw[4], clip[4], vn[3];
    for (int c = 0; c < 4; ++c) vw[c] = p[0] * view[0][c] + p[1] * view[1][c] + p[2] * view[2][c] + view[3][c];
    for (int c = 0; c < 4; ++c) clip[c] = vw[0] * proj[0][c] + vw[1] * proj[1][c] + vw[2] * proj[2][c] + vw[3] * proj[3][c];
    for (int c = 0; c < 3; ++c) vn[c] = n[0] * view[0][c] + n[1] * view[1][c] + n[2] * view[2][c];
    // Blending and bone scale change the length of the normal, so it is normalised only after
    // both.
    double len = std::sqrt(vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2]);
    // The light vector points away from the light, hence the minus: a view normal of (0, 1, 0)
    // gives 0.9.
    double ndl = -(vn[0] * 0.2 + vn[1] * -0.9 + vn[2] * 0.4) / len;
    if (ndl < 0) ndl = 0;
    const double diffuse[3] = {0.9 * 1, 0.8 * 1, 0.7 * 0.9};
    Vec4 wantColor;
    // With ndl 0.9, red is 0.9 * 0.9 + 0.15 = 0.96. A normal facing the light fully would reach
    // about 1.05, so the clamp matters.
    for (int c = 0; c < 3; ++c) wantColor.v[c] = float(std::min(1.0, diffuse[c] * ndl + 0.1 + 0.05));
    wantColor.v[3] = 0.75f;
    Vec4 wantPos{{float(clip[0]), float(clip[1]), float(clip[2]), float(clip[3])}};
    EXPECT_TRUE(SameVec(out[0][i], wantPos, 2e-5f)) << "position of vertex " << i;
    EXPECT_TRUE(SameVec(out[1][i], wantColor, 2e-5f)) << "colour of vertex " << i;
    EXPECT_TRUE(SameVec(out[2][i], {{uv[i].v[0], uv[i].v[1], 0, 1}})) << "texture coordinate of vertex " << i;
  }
}

}  // namespace
}  // namespace kyshader::test
