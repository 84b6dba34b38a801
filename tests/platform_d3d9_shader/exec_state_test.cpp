// One executor serves every program a worker thread runs. Registers a program reads without
// writing them (matrix rows past the last temporary it names, inputs it reaches only through
// aL) must read the same whether or not another program ran on that executor before.
#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

struct ReuseCase {
  const char* name;
  const char* earlier;  // leaves values in the registers the later program reads
  const char* later;
};

const ReuseCase kReuse[] = {
    {"matrix rows from temporaries the program never writes",
     "vs_2_0\ndcl_position v0\nmov r0, v0\nmov r1, v0\nmov r2, v0\nmov r3, v0\nmov oPos, r3",
     "vs_2_0\ndcl_position v0\nmov r0, v0\nm4x4 oPos, v0, r0"},
    {"vs_3_0 inputs reached only through aL",
     "vs_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_position o0\nadd r0, v0, v1\nadd o0, r0, v2",
     "vs_3_0\ndcl_texcoord0 v0\ndcl_position o0\ndefi i0, 3, 0, 1, 0\nmov r0, v0\nloop aL, i0\nadd r0, r0, v[aL]\nendloop\nmov o0, r0"},
    {"ps_3_0 inputs reached only through aL",
     "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\nadd r0, v0, v1\nadd oC0, r0, v2",
     "ps_3_0\ndcl_texcoord0 v0\ndefi i0, 3, 0, 1, 0\nmov r0, v0\nloop aL, i0\nadd r0, r0, v[aL]\nendloop\nmov oC0, r0"},
    {"ps_3_0 matrix rows from temporaries the program never writes",
     "ps_3_0\ndcl_texcoord0 v0\nmov r0, v0\nmov r1, v0\nmov r2, v0\nmov oC0, r2",
     "ps_3_0\ndcl_texcoord0 v0\nmov r0, v0\nm3x3 r0.xyz, v0, r0\nmov oC0, r0"},
};

constexpr size_t kElements = 12;  // vertices, or three quads

// Input i of a program: the same value in every element, different for every input.
std::vector<std::vector<Vec4>> Inputs(size_t count) {
  std::vector<std::vector<Vec4>> in;
  for (size_t i = 0; i < count; ++i) {
    float f = float(i + 1);
    in.push_back(std::vector<Vec4>(kElements, Vec4{{f, 10 * f, 100 * f, 1000 * f}}));
  }
  return in;
}

// The first output of a program run on `ex` (a fresh executor when null).
std::vector<Vec4> FirstOutput(const Program& p, ShaderExecutor* ex) {
  ConstantBlock k = ZeroConstants();
  if (p.Kind() == ShaderKind::Pixel) return RunPs(p, k, Inputs(p.PixelInputs().size()), kElements / 4, nullptr, nullptr, nullptr, ex).color[0];
  return RunVs(p, k, Inputs(p.VertexInputs().size()), kElements, nullptr, ex).at(0);
}

class ExecutorReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(ExecutorReuse, LeavesNothingForTheNextProgram) {
  const ReuseCase& c = GetParam();
  auto earlier = Build(c.earlier);
  auto later = Build(c.later);
  ASSERT_TRUE(earlier && later);
  std::vector<Vec4> want = FirstOutput(*later, nullptr);
  ShaderExecutor shared;
  FirstOutput(*earlier, &shared);
  std::vector<Vec4> got = FirstOutput(*later, &shared);
  ASSERT_EQ(got.size(), want.size());
  for (size_t e = 0; e < got.size(); ++e) EXPECT_TRUE(SameVec(got[e], want[e])) << c.name << ", element " << e;
}

INSTANTIATE_TEST_SUITE_P(Table, ExecutorReuse, ::testing::ValuesIn(kReuse), CaseName<ReuseCase>);

}  // namespace
}  // namespace kyshader::test
