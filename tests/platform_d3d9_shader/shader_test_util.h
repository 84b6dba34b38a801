// Helpers shared by the shader tests: assemble text, run programs over a few lanes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shader_asm.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace kyshader::test {

inline std::vector<uint32_t> Asm(const std::string& text) {
  std::vector<uint32_t> t;
  std::string err;
  EXPECT_TRUE(AssembleShader(text, &t, &err)) << err << "\n" << text;
  return t;
}

inline std::shared_ptr<const Program> Build(const std::string& text) {
  std::vector<uint32_t> t = Asm(text);
  std::string why;
  auto p = Program::Create(t.data(), t.size() * 4, &why);
  EXPECT_TRUE(p) << why;
  return p;
}

struct Vec4 {
  float v[4];
};

inline ConstantBlock ZeroConstants() {
  ConstantBlock k;
  std::memset(&k, 0, sizeof k);
  return k;
}

// Runs a vertex program over vertices whose inputs are given per input declaration.
inline std::vector<std::vector<Vec4>> RunVs(const Program& p, const ConstantBlock& k,
                                            const std::vector<std::vector<Vec4>>& inputs, size_t count,
                                            ShaderSampler* sampler = nullptr) {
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
  ShaderExecutor ex;
  ex.RunVertices(p, k, run);
  return out;
}

}  // namespace kyshader::test
