// Helpers shared by the shader tests: assemble text, run programs over vertices and quads,
// compare floats the way the tests mean it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shader_asm.h"
#include "platform/d3d9/shader/shader_jit.h"
#include "platform/d3d9/shader/shader_runtime.h"
#include "tests/platform_d3d9_shader/jit_check.h"

namespace kyshader::test {

struct Vec4 {
  float v[4];
};

inline std::vector<uint32_t> Asm(const std::string& text) {
  std::vector<uint32_t> t;
  std::string err;
  EXPECT_TRUE(AssembleShader(text, &t, &err)) << err << "\n" << text;
  return t;
}

inline std::shared_ptr<const Program> Build(const std::string& text) {
  std::vector<uint32_t> t = Asm(text);
  if (t.empty()) return nullptr;
  std::string why;
  auto p = Program::Create(t.data(), t.size() * 4, &why);
  EXPECT_TRUE(p) << why << "\n" << text;
  return p;
}

inline ConstantBlock ZeroConstants() {
  ConstantBlock k;
  std::memset(&k, 0, sizeof k);
  return k;
}

inline void SetF(ConstantBlock& k, int reg, Vec4 v) { std::memcpy(k.f[reg], v.v, 16); }

// Equal for the tests' purposes: NaN matches NaN, infinities match exactly, finite values
// within a small relative tolerance (zero signs are not told apart).
inline bool Same(float got, float want, float tol = 1e-5f) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return got == want;
  return std::fabs(got - want) <= tol * std::fmax(1.0f, std::fabs(want));
}

inline std::string Str(Vec4 v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%g, %g, %g, %g)", v.v[0], v.v[1], v.v[2], v.v[3]);
  return buf;
}

inline ::testing::AssertionResult SameVec(Vec4 got, Vec4 want, float tol = 1e-5f) {
  for (int c = 0; c < 4; ++c)
    if (!Same(got.v[c], want.v[c], tol))
      return ::testing::AssertionFailure() << "got " << Str(got) << ", want " << Str(want);
  return ::testing::AssertionSuccess();
}

// A table case's name as a test name: letters and digits kept, anything else an underscore.
inline std::string ParamName(const char* name) {
  std::string n;
  for (const char* p = name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}
// The same with the case's place in the table, for tables whose names may repeat.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return ParamName(info.param.name) + "_" + std::to_string(info.index);
}

// Runs a vertex program over `count` vertices; inputs[i] feeds VertexInputs()[i]. A fresh
// executor runs it unless one is given.
inline std::vector<std::vector<Vec4>> RunVs(const Program& p, const ConstantBlock& k,
                                            const std::vector<std::vector<Vec4>>& inputs, size_t count,
                                            ShaderSampler* sampler = nullptr, ShaderExecutor* executor = nullptr) {
  std::vector<InStream> in(p.VertexInputs().size());
  for (size_t i = 0; i < in.size() && i < inputs.size(); ++i) in[i].data = inputs[i].data()->v;
  std::vector<std::vector<Vec4>> out(p.VertexOutputs().size(), std::vector<Vec4>(count));
  std::vector<OutStream> os(out.size());
  for (size_t i = 0; i < os.size(); ++i) os[i].data = out[i].data()->v;
  VertexRun run;
  run.count = count;
  run.inputs = in.data();
  run.outputs = os.data();
  run.sampler = sampler;
  ShaderExecutor fresh;
  (executor ? *executor : fresh).RunVertices(p, k, run);
  // Every program the tests run on their own executor is also checked compiled against
  // interpreted, with the test's inputs and with random ones.
  if (!executor && !sampler) CheckCompiledVs(p, k, inputs, count);
  return out;
}

// Pixel results of a run over quads.
struct PixelResult {
  std::vector<Vec4> color[4];
  std::vector<float> depth;
  std::vector<uint8_t> killed;
};

// Runs a pixel program over quads; inputs[i] (4 values a quad) feeds PixelInputs()[i]. A fresh
// executor runs it unless one is given.
inline PixelResult RunPs(const Program& p, const ConstantBlock& k, const std::vector<std::vector<Vec4>>& inputs,
                         size_t quads, ShaderSampler* sampler = nullptr, const std::vector<Vec4>* position = nullptr,
                         const std::vector<Vec4>* face = nullptr, ShaderExecutor* executor = nullptr) {
  std::vector<InStream> in(p.PixelInputs().size());
  for (size_t i = 0; i < in.size() && i < inputs.size(); ++i) in[i].data = inputs[i].data()->v;
  PixelResult r;
  PixelRun run;
  run.quads = quads;
  run.inputs = in.data();
  for (int n = 0; n < 4; ++n) {
    r.color[n].assign(quads * 4, Vec4{{-7, -7, -7, -7}});
    run.color[n].data = r.color[n].data()->v;
  }
  r.depth.assign(quads * 4, -7.0f);
  r.killed.assign(quads, 0xEE);
  run.depth = r.depth.data();
  run.killed = r.killed.data();
  run.sampler = sampler;
  if (position) run.position.data = position->data()->v;
  if (face) run.face.data = face->data()->v;
  ShaderExecutor fresh;
  (executor ? *executor : fresh).RunPixels(p, k, run);
  if (!executor && !sampler) CheckCompiledPs(p, k, inputs, quads, position, face);
  return r;
}

// Validation of hand-written tokens.
inline std::string Refusal(const std::vector<uint32_t>& t) {
  std::string why;
  auto p = Program::Create(t.data(), t.size() * 4, &why);
  if (p) return "";
  return why.empty() ? "(refused without a reason)" : why;
}

}  // namespace kyshader::test
