// Pixel programs: pixel-only instructions, derivatives inside 2x2 quads, texkill, the texture
// instructions through the sampler seam, the output registers and the special inputs.

#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

// Records every request and answers with values that tell the pixels apart.
class RecordingSampler : public ShaderSampler {
 public:
  // In call order, one entry for four pixels, or for four vertices in a vertex shader. Tests look
  // at it after the run, so the entries are copies, not references.
  std::vector<SampleRequest> requests;
  // The coordinates and out are indexed by component first, then by pixel. The answer carries u
  // and v back, the sampler number in the third component and a fixed 0.5, so a result shows which
  // request it came from.
  void Sample(const SampleRequest& rq, float out[4][4]) override {
    requests.push_back(rq);
    for (int p = 0; p < 4; ++p) {
      out[0][p] = rq.coord[0][p];
      out[1][p] = rq.coord[1][p];
      out[2][p] = float(rq.sampler);
      out[3][p] = 0.5f;
    }
  }
};

// The inputs feed the declared registers by position, not by register number: in the program that
// declares t3 and t6, in[0] goes to t3 and in[1] to t6.
struct PixelCase {
  const char* name;
  const char* text;  // whole program; inputs t0..t2 (ps_2_x) or v0..v2 (ps_3_0) in that order
  Vec4 in[3];
  Vec4 want;         // oC0 of every pixel
};

const Vec4 kZero = {{0, 0, 0, 0}};

// In the cmp row -1 picks 5 from t2, and -0.0 picks 4 from t1. dp2add is 1 * 3 + 2 * 4 + 5 = 16 in
// every component. The ps_3_0 abs row takes |v0.x| = 2 from 2, 3, 4, 5 and leaves 0, 1, 2, 3.
const PixelCase kPixel[] = {
    {"cmp chooses per component, -0 counts as not negative", "ps_2_0\ndcl t0\ndcl t1\ndcl t2\ncmp r0, t0, t1, t2\nmov oC0, r0",
     {{{-1, 0, 1, -0.0f}}, {{1, 2, 3, 4}}, {{5, 6, 7, 8}}}, {{5, 2, 3, 4}}},
    {"dp2add", "ps_2_0\ndcl t0\ndcl t1\ndcl t2\ndp2add r0, t0, t1, t2.z\nmov oC0, r0",
     {{{1, 2, 9, 9}}, {{3, 4, 9, 9}}, {{0, 0, 5, 0}}}, {{16, 16, 16, 16}}},
    {"mul_sat_pp", "ps_2_0\ndcl t0\ndcl t1\nmul_sat_pp r0, t0, t1\nmov oC0, r0", {{{0.5f, 2, -1, 0.25f}}, {{1, 1, 1, 2}}, kZero}, {{0.5f, 1, 0, 0.5f}}},
    {"colour inputs", "ps_2_0\ndcl v0\ndcl v1\nadd r0, v0, v1\nmov oC0, r0", {{{0.25f, 0, 0, 1}}, {{0.5f, 0.5f, 0, 0}}, kZero}, {{0.75f, 0.5f, 0, 1}}},
    {"texture coordinate numbering", "ps_2_0\ndcl t3.xy\ndcl t6\nmov r0, t6\nmov r0.xy, t3\nmov oC0, r0", {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}, kZero}, {{1, 2, 7, 8}}},
    {"sincos in ps_2_0", "ps_2_0\ndef c0, -1.5500992e-006, -2.1701389e-005, 0.0026041667, 0.00026041668\ndef c1, -0.020833334, -0.125, 1, 0.5\ndcl t0\nsincos r0.xy, t0.x, c0, c1\nmov oC0, r0",
     {{{0, 0, 0, 0}}, kZero, kZero}, {{1, 0, 0, 0}}},
    {"abs in ps_3_0", "ps_3_0\ndcl_texcoord0 v0\nadd r0, v0_abs, -v0_abs.x\nmov oC0, r0", {{{-2, 3, -4, 5}}, kZero, kZero}, {{0, 1, 2, 3}}},
    {"constants of ps_3_0 reach c223", "ps_3_0\ndef c223, 1, 2, 3, 4\nmov oC0, c223", {kZero, kZero, kZero}, {{1, 2, 3, 4}}},
    {"ps_3_0 input registers through aL", "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndefi i0, 3, 0, 1, 0\nmov r0, c0\nloop aL, i0\nadd r0, r0, v[aL]\nendloop\nmov oC0, r0",
     {{{1, 0, 0, 0}}, {{0, 1, 0, 0}}, {{0, 0, 1, 0}}}, {{1, 1, 1, 0}}},
};

class PixelArith : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelArith, Computes) {
  const PixelCase& c = GetParam();
  auto p = Build(c.text);
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  std::vector<std::vector<Vec4>> in;
  // One stream for each input the program has, which may be none, as in the c223 row. A row holds
  // three values, so its program may declare three inputs at most.
  for (size_t i = 0; i < p->PixelInputs().size(); ++i) in.push_back(std::vector<Vec4>(12, c.in[i]));
  PixelResult r = RunPs(*p, k, in, 3);
  for (int px = 0; px < 12; ++px) EXPECT_TRUE(SameVec(r.color[0][px], c.want)) << c.name << ", pixel " << px;
}

INSTANTIATE_TEST_SUITE_P(Table, PixelArith, ::testing::ValuesIn(kPixel), CaseName<PixelCase>);

// Quad q, pixel p at screen (2 * q + p % 2, p / 2); the attribute is a*x + b*y*y + q.
std::vector<Vec4> QuadInputs(size_t quads) {
  std::vector<Vec4> in;
  for (size_t q = 0; q < quads; ++q)
    for (int p = 0; p < 4; ++p) {
      float x = float(2 * q + p % 2), y = float(p / 2);
      // Quad 2, pixel 3 is at (5, 1) and gives 13, 25, 10, 2. The first component has the same
      // slopes everywhere and the next two change from place to place. The last is constant inside
      // a quad, so its derivative must be 0 and shows any mixing of neighbouring quads.
      in.push_back({{2 * x + 3 * y, x * x, 5 * y * y + x * y, float(q)}});
    }
  return in;
}

// The expected values are differences of the inputs within one quad: right minus left for dsx,
// lower minus upper for dsy. Both pixels of a row share one dsx, and both of a column one dsy.
TEST(PixelDerivatives, DsxAndDsyTakeTheChangeAlongTheirRowAndColumn) {
  auto p = Build("ps_2_x\ndcl t0\ndsx r0, t0\ndsy r1, t0\nmov oC0, r0\nmov oC1, r1\n");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  const size_t quads = 5;  // two full lane groups and a half one
  std::vector<Vec4> in = QuadInputs(quads);
  PixelResult r = RunPs(*p, k, {in}, quads);
  for (size_t q = 0; q < quads; ++q)
    for (int px = 0; px < 4; ++px) {
      size_t i = q * 4 + px;
      // The left pixel of this row and the upper pixel of this column; for px = 3 they are pixels
      // 2 and 1.
      size_t row = q * 4 + (px / 2) * 2, col = q * 4 + px % 2;
      Vec4 dx, dy;
      for (int c = 0; c < 4; ++c) {
        dx.v[c] = in[row + 1].v[c] - in[row].v[c];
        dy.v[c] = in[col + 2].v[c] - in[col].v[c];
      }
      EXPECT_TRUE(SameVec(r.color[0][i], dx)) << "dsx quad " << q << " pixel " << px;
      EXPECT_TRUE(SameVec(r.color[1][i], dy)) << "dsy quad " << q << " pixel " << px;
    }
  // x * x along a row changes by 2x + 1; 5y^2 + xy down a column by 5 + x.
  EXPECT_FLOAT_EQ(r.color[0][4 * 2 + 2].v[1], 9.0f);
  EXPECT_FLOAT_EQ(r.color[1][4 * 2 + 1].v[2], 10.0f);
}

TEST(PixelKill, TexkillMarksPixelsWithANegativeComponentInTheMask) {
  struct Case {
    const char* text;
    Vec4 pixels[4];
    // Bit n belongs to pixel n of the quad. In the first case pixels 1 and 2 have a negative
    // component: 2 + 4 = 0x6. In the second only x and y count, which spares pixel 0. In the third
    // the predicate z > 0 switches the kill off for pixel 1 although its x is negative.
    uint8_t want;
  } const cases[] = {
      {"ps_2_0\ndcl t0\ntexkill t0\nmov oC0, t0", {{{1, 1, 1, 1}}, {{1, -1, 1, 1}}, {{1, 1, 1, -0.5f}}, {{0, 0, 0, 0}}}, 0x6},
      {"ps_2_0\ndcl t0\nmov r0, t0\ntexkill r0.xy\nmov oC0, t0", {{{1, 1, -1, -1}}, {{-1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, -3, 1, 1}}}, 0xA},
      {"ps_2_x\ndcl t0\nsetp_gt p0.x, t0.z, c0.x\n(p0.x) texkill t0\nmov oC0, t0", {{{-1, 1, 1, 1}}, {{-1, 1, -1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 2, -1}}}, 0x9},
  };
  for (const Case& c : cases) {
    auto p = Build(c.text);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->UsesKill());
    std::vector<Vec4> in(c.pixels, c.pixels + 4);
    ConstantBlock k = ZeroConstants();
    PixelResult r = RunPs(*p, k, {in}, 1);
    EXPECT_EQ(r.killed[0], c.want) << c.text;
    // Killed pixels still run (their values feed derivatives); the colour is written anyway.
    EXPECT_TRUE(SameVec(r.color[0][3], c.pixels[3])) << c.text;
  }
}

// Five texture instructions over one quad make five requests, in program order, and the checks
// take them by position. They cover the implicit, bias, level and gradient modes and the projected
// form, which reaches the sampler as coordinates already divided by w.
TEST(PixelTexture, RequestsCarryCoordinatesDerivativesAndMode) {
  auto p = Build(R"(ps_3_0
dcl_texcoord0 v0
dcl_texcoord1 v1
dcl_2d s0
dcl_cube s3
dcl_volume s7
texld r0, v0, s0
texldp r1, v0, s3
texldb r2, v0, s7
texldl r3, v0, s0
texldd r4, v0, s0, v1, v1.yxzw
mov oC0, r0
mov oC1, r1
mov oC2, r4
)");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Samplers().size(), 3u);
  EXPECT_EQ(p->Samplers()[1].index, 3);
  EXPECT_EQ(p->Samplers()[1].type, TextureType::Cube);
  std::vector<Vec4> in = QuadInputs(1);
  for (Vec4& v : in) v.v[3] = 2.0f;  // w: the divisor, bias and level
  // Read as v1 for ddx and as v1.yxzw for ddy, so the swizzle turns 0.25, 0.5 into 0.5, 0.25 and
  // the two gradients differ.
  std::vector<Vec4> grad(4, Vec4{{0.25f, 0.5f, 0, 0}});
  RecordingSampler s;
  ConstantBlock k = ZeroConstants();
  PixelResult r = RunPs(*p, k, {in, grad}, 1, &s);
  ASSERT_EQ(s.requests.size(), 5u);
  const SampleRequest& a = s.requests[0];
  EXPECT_EQ(a.sampler, 0u);
  EXPECT_EQ(a.type, TextureType::Texture2D);
  EXPECT_EQ(a.mode, SampleMode::Implicit);
  for (int px = 0; px < 4; ++px) {
    EXPECT_FLOAT_EQ(a.coord[0][px], in[px].v[0]);
    EXPECT_FLOAT_EQ(a.ddx[0][px], 2.0f);  // 2x + 3y
    EXPECT_FLOAT_EQ(a.ddy[0][px], 3.0f);
  }
  EXPECT_FLOAT_EQ(a.ddx[1][0], 1.0f);  // x * x from x = 0 to 1
  const SampleRequest& proj = s.requests[1];
  EXPECT_EQ(proj.sampler, 3u);
  EXPECT_EQ(proj.type, TextureType::Cube);
  EXPECT_FLOAT_EQ(proj.coord[0][3], in[3].v[0] / 2.0f);
  EXPECT_FLOAT_EQ(proj.ddx[0][0], 1.0f);  // derivatives of the divided coordinates
  const SampleRequest& bias = s.requests[2];
  EXPECT_EQ(bias.mode, SampleMode::Bias);
  EXPECT_EQ(bias.type, TextureType::Volume);
  EXPECT_FLOAT_EQ(bias.lod[2], 2.0f);
  EXPECT_FLOAT_EQ(bias.ddy[0][1], 3.0f);
  const SampleRequest& level = s.requests[3];
  EXPECT_EQ(level.mode, SampleMode::Level);
  EXPECT_FLOAT_EQ(level.lod[1], 2.0f);
  // An explicit level needs no derivatives; the request holds 0 here, not the slope 2 of the
  // coordinates.
  EXPECT_FLOAT_EQ(level.ddx[0][1], 0.0f);
  const SampleRequest& g = s.requests[4];
  EXPECT_EQ(g.mode, SampleMode::Gradient);
  EXPECT_FLOAT_EQ(g.ddx[0][2], 0.25f);
  EXPECT_FLOAT_EQ(g.ddy[0][2], 0.5f);
  // The sampler's answer lands in the destination.
  EXPECT_TRUE(SameVec(r.color[0][3], {{in[3].v[0], in[3].v[1], 0, 0.5f}}));
  EXPECT_TRUE(SameVec(r.color[1][3], {{in[3].v[0] / 2, in[3].v[1] / 2, 3, 0.5f}}));
}

TEST(PixelTexture, SamplerSwizzleAndMaskShapeTheResult) {
  auto p = Build("ps_2_x\ndcl t0\ndcl_2d s2\nmov r0, c0\ntexld r0.xw, t0, s2.wzyx\nmov oC0, r0\n");
  ASSERT_TRUE(p);
  RecordingSampler s;
  ConstantBlock k = ZeroConstants();
  // Loaded into r0 before the lookup, so that the masked y and z are seen to keep their 9.
  SetF(k, 0, {{9, 9, 9, 9}});
  std::vector<Vec4> in(4, Vec4{{0.25f, 0.75f, 0, 1}});
  PixelResult r = RunPs(*p, k, {in}, 1, &s);
  // Sampler answer (u, v, 2, 0.5) swizzled wzyx = (0.5, 2, 0.75, 0.25), written to x and w.
  EXPECT_TRUE(SameVec(r.color[0][0], {{0.5f, 9, 9, 0.25f}}));
}

TEST(PixelTexture, WithoutASamplerReadsZeroZeroZeroOne) {
  auto p = Build("ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  std::vector<Vec4> in(4, Vec4{{0.5f, 0.5f, 0, 1}});
  PixelResult r = RunPs(*p, k, {in}, 1);
  EXPECT_TRUE(SameVec(r.color[0][2], {{0, 0, 0, 1}}));
}

TEST(PixelTexture, VertexTexturingUsesTheVertexSamplersAtAnExplicitLevel) {
  auto p = Build("vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_2d s1\ntexldl r0, v0, s1\nmov o0, r0\n");
  ASSERT_TRUE(p);
  RecordingSampler s;
  ConstantBlock k = ZeroConstants();
  std::vector<Vec4> in;
  for (int i = 0; i < 6; ++i) in.push_back({{float(i), 1, 0, 3}});
  auto out = RunVs(*p, k, {in}, in.size(), &s);
  // Six vertices need at least two requests of four. More are accepted, so the test does not fix
  // how the unused lanes of the group are handled.
  ASSERT_GE(s.requests.size(), 2u);
  // Direct3D 9 numbers the vertex samplers from 257, so s1 is 258 and cannot be confused with a
  // pixel sampler.
  EXPECT_EQ(s.requests[0].sampler, 258u);
  EXPECT_EQ(s.requests[0].mode, SampleMode::Level);
  EXPECT_FLOAT_EQ(s.requests[0].lod[0], 3.0f);
  EXPECT_TRUE(SameVec(out[0][5], {{5, 1, 258, 0.5f}}));
}

TEST(PixelOutputs, ColourTargetsDepthAndReflection) {
  auto p = Build("ps_2_0\ndcl t0\nmov oC0, t0\nmov oC2, t0.wzyx\nmov oDepth, t0.z\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ColorOutputMask(), 0x5);
  EXPECT_TRUE(p->WritesDepth());
  EXPECT_FALSE(p->UsesKill());
  ConstantBlock k = ZeroConstants();
  std::vector<Vec4> in;
  for (int i = 0; i < 8; ++i) in.push_back({{float(i), 1, 0.125f * i, 2}});
  PixelResult r = RunPs(*p, k, {in}, 2);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(SameVec(r.color[0][i], in[i]));
    EXPECT_TRUE(SameVec(r.color[1][i], {{0, 0, 0, 0}}));  // not written: zero
    EXPECT_TRUE(SameVec(r.color[2][i], {{2, 0.125f * i, 1, float(i)}}));
    EXPECT_FLOAT_EQ(r.depth[i], 0.125f * i);
    EXPECT_EQ(r.killed[i / 4], 0);
  }
}

// vPos and vFace are fed through their own arguments, not through the list of inputs, which is
// empty. The cmp turns the sign of the face into c0.x = 1 or c0.y = -1.
TEST(PixelInputsSpecial, PositionAndFace) {
  auto p = Build("ps_3_0\ndcl vPos.xy\ndcl vFace\nmov r0.xy, vPos\ncmp r0.zw, vFace, c0.x, c0.y\nmov oC0, r0\n");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->UsesPosition());
  EXPECT_TRUE(p->UsesFace());
  ConstantBlock k = ZeroConstants();
  SetF(k, 0, {{1, -1, 0, 0}});
  std::vector<Vec4> pos, face;
  for (int i = 0; i < 4; ++i) {
    pos.push_back({{float(10 + i % 2), float(20 + i / 2), 0, 0}});
    // The upper two pixels get a positive face and the lower two a negative one, so both signs
    // occur in one quad.
    face.push_back({{i < 2 ? 1.0f : -1.0f, 0, 0, 0}});
  }
  PixelResult r = RunPs(*p, k, {}, 1, nullptr, &pos, &face);
  EXPECT_TRUE(SameVec(r.color[0][0], {{10, 20, 1, 1}}));
  EXPECT_TRUE(SameVec(r.color[0][3], {{11, 21, -1, -1}}));
}

// With c0.xyz = 1, the first row is 10 + 20 + 0 = 30. The second is -3, which needs the face value
// in x, y and z of the register although the stream has it in x only.
TEST(PixelInputsSpecial, MatrixRowsFromVPosReachVFace) {
  // m3x2 over vPos reads vFace as its second row: the face must be loaded for it.
  auto p = Build("ps_3_0\ndcl vPos.xy\ndcl vFace\ndef c0, 1, 1, 1, 0\nm3x2 r0.xy, c0, vPos\nmov r0.zw, c0.w\nmov oC0, r0\n");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->UsesFace());
  std::vector<Vec4> pos(4, Vec4{{10, 20, 0, 0}}), face(4, Vec4{{-1, 0, 0, 0}});
  PixelResult r = RunPs(*p, ZeroConstants(), {}, 1, nullptr, &pos, &face);
  for (int px = 0; px < 4; ++px) EXPECT_TRUE(SameVec(r.color[0][px], {{30, -3, 0, 0}})) << "pixel " << px;
}

TEST(PixelFlow, DynamicBranchesPerPixel) {
  auto p = Build(R"(ps_3_0
dcl_texcoord0 v0
def c0, 0.5, 1, 2, 0
if_lt v0.x, c0.x
mov r0, c0.y
else
mov r0, c0.z
endif
mov oC0, r0
)");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  std::vector<Vec4> in;
  // Pixels 0, 3 and 6 take the if branch, so both branches are live within each quad.
  for (int i = 0; i < 8; ++i) in.push_back({{i % 3 == 0 ? 0.0f : 1.0f, 0, 0, 0}});
  PixelResult r = RunPs(*p, k, {in}, 2);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(r.color[0][i].v[0], i % 3 == 0 ? 1.0f : 2.0f) << i;
}

// Streams of whole quads (the device's own layout, at the device's stride) and saturated colour
// inputs give what element streams of the clamped values give, compiled and interpreted, for
// full and half lane groups; an unfed input still reads (0, 0, 0, 1).
TEST(PixelStreams, QuadLayoutAndSaturationMatchElementStreams) {
  // Computes oC0 = v0 + dsx(t0) + dsy(t0) * c0 and oC1 = v0 + t1, so saturation, derivatives and
  // the unfed t1 all reach an output.
  auto p = Build("ps_2_x\ndcl v0\ndcl t0\ndcl t1\ndsx r1, t0\ndsy r2, t0\nadd r0, v0, r1\nmad r0, r2, c0, r0\n"
                 "mov oC0, r0\nadd oC1, v0, t1\n");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  SetF(k, 0, {{0.5f, 0.25f, 2, 1}});
  const size_t quads = 5;  // two full lane groups and a half one
  const float special[] = {-0.5f, 0.3f, 2.0f, NAN, INFINITY, -INFINITY, -0.0f, 1.0f, 0.0f, 0.75f, 1.5f};
  std::vector<Vec4> colour(quads * 4), coord = QuadInputs(quads);
  // The 11 values share no factor with the steps 3 and 5, so over 20 pixels each component meets
  // every one of them.
  for (size_t i = 0; i < colour.size(); ++i)
    for (int c = 0; c < 4; ++c) colour[i].v[c] = special[(i * 3 + size_t(c) * 5) % (sizeof special / sizeof special[0])];
  std::vector<Vec4> clamped = colour;
  // NaN fails f > 0 and becomes 0, as does -0.0; +infinity becomes 1. The order of the tests
  // matters: starting with f < 1 would send NaN to 1.
  for (Vec4& v : clamped)
    for (float& f : v.v) f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
  // The quads as the device holds them: 16 floats [component][pixel], then unrelated bytes.
  struct DeviceQuad {
    float colour[4][4], coord[4][4], out[2][4][4];
    // Brings the record to 67 floats, 268 bytes, a stride that is no multiple of 16.
    float pad[3];
  };
  for (bool compiled : {false, true}) {
    // Lives until the end of the loop body, so all three runs of a pass use the same mode. Results
    // are compared within a mode, not across the two.
    JitMode mode(compiled);
    if (compiled) {
      // Without this the compiled pass could go by with nothing compiled.
      ASSERT_TRUE(CompiledCode(*p));
    }
    std::vector<Vec4> want[2] = {std::vector<Vec4>(quads * 4), std::vector<Vec4>(quads * 4)};
    InStream elements[3];
    elements[0].data = clamped.data()->v;
    elements[1].data = coord.data()->v;  // t1 unfed
    PixelRun ref;
    ref.quads = quads;
    ref.inputs = elements;
    for (int n = 0; n < 2; ++n) ref.color[n].data = want[n].data()->v;
    ShaderExecutor().RunPixels(*p, k, ref);

    std::vector<DeviceQuad> dq(quads);
    for (size_t q = 0; q < quads; ++q)
      for (int px = 0; px < 4; ++px)
        for (int c = 0; c < 4; ++c) {
          // Turns pixel-then-component into component-then-pixel. The -7 set below marks outputs
          // that the run fails to store.
          dq[q].colour[c][px] = colour[q * 4 + size_t(px)].v[c];
          dq[q].coord[c][px] = coord[q * 4 + size_t(px)].v[c];
          dq[q].out[0][c][px] = dq[q].out[1][c][px] = -7.0f;
        }
    InStream streams[3];
    for (int i = 0; i < 2; ++i) {
      streams[i].data = i == 0 ? &dq[0].colour[0][0] : &dq[0].coord[0][0];
      streams[i].stride = sizeof(DeviceQuad);
      streams[i].layout = StreamLayout::Quads;
    }
    // Only the colour is clamped; the coordinates go far above 1 and must arrive unchanged for the
    // derivatives.
    streams[0].saturate = true;
    PixelRun run;
    run.quads = quads;
    run.inputs = streams;
    for (int n = 0; n < 2; ++n) {
      run.color[n].data = &dq[0].out[n][0][0];
      run.color[n].stride = sizeof(DeviceQuad);
      run.color[n].layout = StreamLayout::Quads;
    }
    ShaderExecutor().RunPixels(*p, k, run);
    // Saturation of element streams too.
    std::vector<Vec4> fromElements(quads * 4);
    InStream raw[3] = {elements[0], elements[1], elements[2]};
    raw[0].data = colour.data()->v;
    raw[0].saturate = true;
    // The copy still points at want, so both colour targets are changed below: leaving color[0]
    // would compare want with itself, and color[1] is null because oC1 is not needed here.
    PixelRun again = ref;
    again.inputs = raw;
    again.color[1].data = nullptr;
    again.color[0].data = fromElements.data()->v;
    ShaderExecutor().RunPixels(*p, k, again);
    for (size_t q = 0; q < quads; ++q)
      for (int px = 0; px < 4; ++px) {
        const size_t i = q * 4 + size_t(px);
        // Bit for bit, with no tolerance, so even 0 and -0 count as different.
        EXPECT_EQ(std::memcmp(fromElements[i].v, want[0][i].v, 16), 0) << "compiled " << compiled << ", pixel " << i;
        for (int n = 0; n < 2; ++n) {
          Vec4 got;
          for (int c = 0; c < 4; ++c) got.v[c] = dq[q].out[n][c][px];
          EXPECT_EQ(std::memcmp(got.v, want[n][i].v, 16), 0)
              << "compiled " << compiled << ", oC" << n << ", pixel " << i << ": " << Str(got) << " against " << Str(want[n][i]);
        }
      }
  }
}

}  // namespace
}  // namespace kyshader::test
