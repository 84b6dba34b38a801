// Compiled shader code against the interpreter, bit for bit: the shipped and sample shaders,
// the benchmark shaders, the fuzz seed programs and texture-heavy programs, over random
// inputs and constants, with a sampler whose answer depends on everything it is asked.
// (Every program the instruction-table tests run gets the same check in the run helpers.)
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "bench/shader/bench_shaders.h"
#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

// A texture stand-in: each result mixes the lookup's coordinates, derivatives, level and
// sampler number, so any difference in what the two paths ask shows.
class MixingSampler : public ShaderSampler {
 public:
  void Sample(const SampleRequest& r, float out[4][4]) override {
    for (int p = 0; p < 4; ++p)
      for (int c = 0; c < 4; ++c)
        out[c][p] = r.coord[c % 3][p] * 0.5f + r.ddx[(c + 1) % 3][p] - r.ddy[(c + 2) % 3][p] * 0.25f + r.lod[p] +
                    float(r.sampler) + float(int(r.mode)) * 0.125f + float(c);
  }
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ExpectSameRandom(const Program& p, int rounds) {
  MixingSampler sampler;
  ConstantBlock k = ZeroConstants();
  std::mt19937 rng(7);
  RandomConstants(rng, k);
  if (p.Kind() == ShaderKind::Vertex)
    ExpectSameRandomVs(p, k, rounds, &sampler);
  else
    ExpectSameRandomPs(p, k, rounds, &sampler);
}

// The shader sources the project ships and the sample uses.
std::vector<std::string> ShippedSources() {
  std::vector<std::string> files;
  for (const char* dir : {"/graphics/shaders", "/app/shaders"}) {
    std::string path = std::string(KYLIB_SOURCE_DIR) + dir;
    DIR* d = opendir(path.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && (n.ends_with(".vsa") || n.ends_with(".psa"))) files.push_back(path + "/" + n);
    }
    closedir(d);
  }
  return files;
}

TEST(CompiledShaders, ShippedSampleAndBenchmarkShadersAreCompiledAndMatch) {
  std::vector<std::string> texts;
  for (const std::string& f : ShippedSources()) texts.push_back(ReadText(f));
  ASSERT_GE(texts.size(), 10u) << "shader sources not found under " << KYLIB_SOURCE_DIR;
  for (const char* t : {kSkinVs, kLitPs, kSkinPs, kPassVs}) texts.push_back(t);
  for (const std::string& text : texts) {
    auto p = Build(text);
    ASSERT_TRUE(p);
    std::string why;
    EXPECT_TRUE(CompiledCode(*p, &why)) << why << "\n" << text;
    ExpectSameRandom(*p, 6);
  }
}

// The seed programs of the shader fuzz target (tests/fuzz/make_shader_seeds.sh).
std::vector<std::string> FuzzSeeds() {
  std::string script = ReadText(std::string(KYLIB_SOURCE_DIR) + "/tests/fuzz/make_shader_seeds.sh");
  std::vector<std::string> seeds;
  size_t start = script.find("<<'SOURCES'\n");
  if (start == std::string::npos) return seeds;
  size_t pos = script.find('\n', start) + 1;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    pos = end + 1;
    if (line == "SOURCES") break;
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += line[i];
      }
    }
    seeds.push_back(text);
  }
  return seeds;
}

TEST(CompiledShaders, FuzzSeedProgramsMatch) {
  std::vector<std::string> seeds = FuzzSeeds();
  ASSERT_GE(seeds.size(), 5u);
  int compiled = 0;
  for (const std::string& text : seeds) {
    SCOPED_TRACE(text);
    auto p = Build(text);
    ASSERT_TRUE(p) << text;
    if (CompiledCode(*p)) ++compiled;
    ExpectSameRandom(*p, 6);
  }
  EXPECT_EQ(compiled, int(seeds.size())) << "every seed uses only what the compiler takes";
}

// Programs around the parts where compiled code calls back or masks lanes: every lookup
// form, texkill, derivatives, predicates, relative addressing, loops with aL, uniform if.
const char* const kPrograms[] = {
    "ps_2_0\ndcl t0\ndcl t1\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\ntexldp r1, t1, s1\ntexldb r2, t0, s0\n"
    "add r0, r0, r1\nmad oC0, r2, c0, r0\n",
    "ps_2_x\ndcl t0\ndcl t1\ndcl_2d s3\ntexldd r0, t0, s3.zxyw, t1, t0.wzyx\ndsx r1, t1\ndsy r2, t0\nadd r0, r0, r1\n"
    "mov oC0, r0\nmov oC1, r2\n",
    "ps_2_0\ndcl t0\ndcl t1\ntexkill t0\ntexkill t1\nmov oC0, t0\nmov oDepth, t1.z\n",
    "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl vPos.xy\ndcl vFace\ndcl_2d s0\nsetp_gt p0, v0, v1\n"
    "(p0) texldl r0, v0, s0\n(!p0.y) mov r0.xy, vPos\ncmp r1, vFace, v0, v1\ntexkill r1\nmov oC0, r0\nmov oC1, r1\n",
    "ps_2_x\ndcl t0\ndcl t1\ndef c3, 0.5, -1, 2, 0\nlrp r0, t0, t1, c3\ncmp r1, t0, t1, c3\ndp2add r2, t0, t1, c3.x\n"
    "frc r3, t1\nrcp r4.x, t0.x\nrsq r4.y, t0.y\nexp r4.z, t0.z\nlog r4.w, t0.w\nmov_sat oC0, r0\nmov oC1, r1\n"
    "add oC2, r2, r3\nmov oC3, r4\n",
    "vs_2_x\ndcl_position v0\ndcl_texcoord v1\ndefi i0, 3, 2, 1, 0\ndefb b1, true\nmov r0, v0\n"
    "loop aL, i0\nmad r0, r0, c[aL + 4], v1\nif b1\nadd r0, r0, c[aL]\nelse\nsub r0, r0, c[aL]\nendif\nendloop\n"
    "rep i1\nmul r0, r0, v1\nendrep\nif b2\nmov r0.x, c0.x\nendif\nmova a0, v1\nadd r1, c[a0.x + 2], c[a0.w + 250]\n"
    "m4x4 oPos, r0, c8\nmov oT0, r1\nsge oT1, r0, v1\nslt oT2, r0, v1\n",
    "vs_2_x\ndcl_position v0\ndcl_normal v1\ncrs r0.xyz, v0, v1\nnrm r1, v1\nsgn r2, v0, r3, r4\nabs r3, v1\n"
    "pow r4, v0.x, v1.y\nlit r5, v0\ndst r6, v0, v1\nsincos r7.xy, v0.w, c40, c41\nexpp r8, v1.x\nlogp r9, v1.y\n"
    "min r10, v0, v1\nmax r11, v0, v1\nm3x2 r12.xy, v1, c4\nadd r0.w, r12.x, r12.y\nm4x3 oT0.xyz, v0, c10\nm3x4 oT1, v1, c20\nm3x3 oT2.xyz, v0, c30\n"
    "mov oPos, r0\nmov oT3, r1\nmov oT4, r2\nadd oT5, r3, r4\nadd oT6, r5, r6\nadd r7, r7, r8\nadd oT7, r7, r9\n"
    "add oD0, r10, r11\n",
    "vs_1_1\ndcl_position v0\ndcl_color v1\nmov a0.x, v1.x\nmul oPos, c[a0.x + 3], v0\nexpp oD0, v0.x\nlogp oD1, v0.y\n"
    "frc oT0.xy, v1\nmov oFog, v0.x\nmov oPts, v1.z\n",
    "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_position o0\ndcl_texcoord0 o1\ndcl_texcoord1 o2\n"
    "dcl_2d s0\ndefi i0, 2, 0, 1, 0\nmov o0, v0\nloop aL, i0\nmov o[aL + 1], v[aL + 1]\nendloop\ntexldl r0, v1, s0\n"
    "add o2, r0, v2\n",
};

TEST(CompiledShaders, TextureMaskAndFlowProgramsMatch) {
  for (const char* text : kPrograms) {
    auto p = Build(text);
    ASSERT_TRUE(p) << text;
    std::string why;
    EXPECT_TRUE(CompiledCode(*p, &why)) << why << "\n" << text;
    ExpectSameRandom(*p, 10);
  }
}

// Under a budget a run could reach, the interpreter runs (it stops where the budget ends),
// and the compiled code is used again when the budget allows it.
TEST(CompiledShaders, SmallInstructionBudgetsRunTheInterpreter) {
  auto p = Build("vs_2_0\ndcl_position v0\ndefi i0, 200, 0, 1, 0\nmov r0, v0\nrep i0\nadd r0, r0, v0\nendrep\nmov oPos, r0\n");
  ASSERT_TRUE(p);
  ASSERT_TRUE(CompiledCode(*p));
  std::vector<float> in(4 * 8, 1.0f), out(4 * 8);
  InStream is;
  is.data = in.data();
  OutStream os;
  os.data = out.data();
  VertexRun run;
  run.count = 8;
  run.inputs = &is;
  run.outputs = &os;
  ConstantBlock k = ZeroConstants();
  JitMode on(true);
  ShaderExecutor executor;
  executor.SetInstructionBudget(50);  // stops inside the loop
  executor.RunVertices(*p, k, run);
  EXPECT_EQ(out[0], 0.0f) << "stopped before oPos was written";
  executor.SetInstructionBudget(ShaderExecutor::kInstructionBudget);
  executor.RunVertices(*p, k, run);
  EXPECT_EQ(out[0], 201.0f);
}

// A program first used by several threads at once is compiled once and runs the same on
// all of them; programs freed with their code leave the compiler working for the next ones.
TEST(CompiledShaders, FirstUseFromManyThreadsAndFreeing) {
  JitMode on(true);
  for (int round = 0; round < 3; ++round) {
    auto p = Build("vs_2_0\ndcl_position v0\ndcl_normal v1\ndef c0, 0.5, 2, 0, 1\nmad r0, v0, c0.x, v1\n"
                   "nrm r1.xyz, r0\ndp3 r1.w, r1, v1\nmov oPos, r1\nmul oT0, r0, c" + std::to_string(round + 1) + "\n");
    ASSERT_TRUE(p);
    const uint64_t before = JitCounters().compiled.load();
    std::mt19937 rng{uint32_t(round)};
    ConstantBlock k = ZeroConstants();
    RandomConstants(rng, k);
    std::vector<std::vector<float>> in = {RandomStream(rng, 64), RandomStream(rng, 64)};
    const auto want = RunVsRaw(*p, k, in, 64, false);
    std::vector<std::vector<std::vector<float>>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] {
      std::vector<InStream> is(2);
      for (int i = 0; i < 2; ++i) is[size_t(i)].data = in[size_t(i)].data();
      got[size_t(t)].assign(2, std::vector<float>(64 * 4));
      OutStream os[2];
      for (int i = 0; i < 2; ++i) os[i].data = got[size_t(t)][size_t(i)].data();
      VertexRun run;
      run.count = 64;
      run.inputs = is.data();
      run.outputs = os;
      ShaderExecutor executor;
      executor.RunVertices(*p, k, run);
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(JitCounters().compiled.load(), before + 1);
    ASSERT_TRUE(CompiledCode(*p));
    for (int t = 0; t < 4; ++t)
      for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(SameFloats(got[size_t(t)][i], want[i], "thread " + std::to_string(t)));
  }
}

// Workers that meet different new programs at the same moment each get working code.
TEST(CompiledShaders, DifferentProgramsFirstUsedAtOnce) {
  JitMode on(true);
  std::vector<std::shared_ptr<const Program>> programs;
  for (int i = 0; i < 6; ++i)
    programs.push_back(Build("vs_2_0\ndcl_position v0\ndcl_normal v1\nmad r0, v0, c" + std::to_string(i) +
                             ", v1\nm4x4 oPos, r0, c" + std::to_string(10 + i) + "\nnrm r1.xyz, v1\nmov oT0, r1\n"));
  for (const auto& p : programs) ASSERT_TRUE(p);
  std::mt19937 rng{5};
  ConstantBlock k = ZeroConstants();
  RandomConstants(rng, k);
  std::vector<std::vector<float>> in = {RandomStream(rng, 16), RandomStream(rng, 16)};
  std::vector<std::vector<std::vector<float>>> got(programs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < programs.size(); ++t)
    threads.emplace_back([&, t] { got[t] = RunVsRaw(*programs[t], k, in, 16, true); });
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < programs.size(); ++t) {
    EXPECT_TRUE(CompiledCode(*programs[t]));
    auto want = RunVsRaw(*programs[t], k, in, 16, false);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameFloats(got[t][i], want[i], "program " + std::to_string(t)));
  }
}

// Dynamic flow control stays with the interpreter, and says so.
TEST(CompiledShaders, DynamicFlowIsLeftToTheInterpreter) {
  auto p = Build("vs_3_0\ndcl_position v0\ndcl_position o0\nif_gt v0.x, c0.x\nmov o0, v0\nendif\n");
  ASSERT_TRUE(p);
  std::string why;
  EXPECT_FALSE(CompiledCode(*p, &why));
  EXPECT_NE(why.find("flow"), std::string::npos) << why;
}

}  // namespace
}  // namespace kyshader::test
