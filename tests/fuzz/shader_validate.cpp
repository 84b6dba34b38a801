// Fuzz target for shader byte code: the device's creation path (which finds the end of code
// given without a size) for every version, validation and decoding, running what was accepted
// over vertices and pixel quads (compiled against interpreted with SHADER_FUZZ_COMPILED=1),
// and the disassembler, whose text must assemble back to the
// same tokens whenever the program was valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader_link.h"
#include "platform/d3d9/shader/shader_asm.h"
#include "platform/d3d9/shader/shader_jit.h"
#include "platform/d3d9/shader/shader_runtime.h"
#include "platform/d3d9/shader/shader_tokens.h"

namespace {

class FuzzSampler : public kyshader::ShaderSampler {
 public:
  void Sample(const kyshader::SampleRequest& rq, float out[4][4]) override {
    for (int p = 0; p < 4; ++p) {
      out[0][p] = rq.coord[0][p] * 0.5f + rq.ddx[0][p];
      out[1][p] = rq.coord[1][p] - rq.ddy[1][p];
      out[2][p] = rq.lod[p] + float(rq.sampler);
      out[3][p] = float(int(rq.type) + int(rq.mode));
    }
  }
};

// Values that shaders handle specially, mixed with ordinary ones.
const float kValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 255.0f, 1e30f, -1e-30f,
                         __builtin_inff(), -__builtin_inff(), __builtin_nanf(""), 3.0f, 94.0f, -7.5f, 1e-45f};

// The tokens of a valid program with its comment blocks left out (instructions are walked by
// their lengths, so data tokens that look like comments stay).
std::vector<uint32_t> WithoutComments(const std::vector<uint32_t>& t) {
  std::vector<uint32_t> out;
  if (t.empty()) return out;
  kyshader::Profile profile;
  if (!kyshader::ProfileFromVersion(t[0], &profile)) return t;
  int major = int((t[0] >> 8) & 0xFF);
  out.push_back(t[0]);
  size_t i = 1;
  while (i < t.size()) {
    uint32_t tok = t[i];
    if (tok == kyshader::kEndToken) {
      out.push_back(tok);
      break;
    }
    if ((tok & 0xFFFF) == kyshader::kOpComment) {
      i += 1 + ((tok & kyshader::kCommentSizeMask) >> kyshader::kCommentSizeShift);
      continue;
    }
    size_t len;
    if (major >= 2) {
      len = (tok >> 24) & 0xF;
    } else {
      uint16_t op = uint16_t(tok & 0xFFFF);
      const kyshader::OpcodeInfo* info = kyshader::FindOpcode(op);
      len = op == kyshader::kOpDcl ? 2 : op == kyshader::kOpDef ? 5 : info ? size_t(info->dst + kyshader::SourceCount(*info, profile)) : 0;
    }
    for (size_t k = 0; k <= len && i + k < t.size(); ++k) out.push_back(t[i + k]);
    i += 1 + len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  auto program = kyshader::Program::Create(data, size, &why);
  if (!program && why.empty()) __builtin_trap();  // refusals always carry a reason

  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);

  // The device's way in, with caps that offer every version of the code's kind: its walk to
  // the end token stays inside the tokens, and code the validator accepts is accepted there
  // with the same kind and with exactly the tokens up to its end token.
  if (!tokens.empty()) {
    const bool pixel = (tokens[0] >> 16) == 0xFFFFu;
    std::vector<DWORD> code;
    std::shared_ptr<d3d9::ShaderProgram> created;
    const HRESULT hr = d3d9::CompileShader(reinterpret_cast<const DWORD*>(tokens.data()), tokens.size(), pixel,
                                           (tokens[0] & 0xFFFF0000u) | 0xFFFFu, &code, &created);
    if (program) {
      if (hr != D3D_OK || !created || created->pixel != (program->Kind() == kyshader::ShaderKind::Pixel))
        __builtin_trap();
      if (code.empty() || code.size() > tokens.size() || code.back() != kyshader::kEndToken ||
          !std::equal(code.begin(), code.end(), tokens.begin()))
        __builtin_trap();
    }
    if (hr == D3D_OK && !program) __builtin_trap();  // the device accepts nothing the validator refuses
  }
  std::string text, err;
  bool disassembled = kyshader::DisassembleShader(tokens.data(), tokens.size(), &text, &err);
  if (disassembled && program) {
    std::vector<uint32_t> back;
    if (!kyshader::AssembleShader(text, &back, &err)) __builtin_trap();
    if (back != WithoutComments(program->Tokens())) {
      if (getenv("SHADER_FUZZ_DEBUG")) {
        std::vector<uint32_t> want = WithoutComments(program->Tokens());
        fprintf(stderr, "%s\n%zu vs %zu\n", text.c_str(), back.size(), want.size());
        for (size_t i = 0; i < back.size() && i < want.size(); ++i)
          if (back[i] != want[i]) fprintf(stderr, "%zu: %08x %08x\n", i, back[i], want[i]);
      }
      __builtin_trap();
    }
  }
  if (!program) return 0;

  // Constants and inputs drawn from the input bytes.
  kyshader::ConstantBlock k;
  for (int r = 0; r < kyshader::kVertexFloatConstants; ++r)
    for (int c = 0; c < 4; ++c) k.f[r][c] = kValues[(size ? data[(r * 4 + c) % size] : 0) & 15];
  for (int r = 0; r < kyshader::kIntConstants; ++r)
    for (int c = 0; c < 4; ++c) k.i[r][c] = size ? int32_t(data[(r * 7 + c) % size] % 5) - 1 : 0;
  // Now and then a long loop, which nested ones turn into a run up to the instruction budget.
  if (size % 7 == 0) k.i[15][0] = 255;
  for (int r = 0; r < kyshader::kBoolConstants; ++r) k.b[r] = size ? data[(r * 3) % size] & 1 : 0;

  constexpr int kElements = 12;  // vertices, or three quads
  std::vector<float> in(kElements * 4 * 16);
  for (size_t i = 0; i < in.size(); ++i) in[i] = kValues[(size ? data[(i * 5) % size] : 0) & 15];
  // Everything a run writes, in one array: outputs, depth, killed lanes.
  auto runOnce = [&]() {
    std::vector<float> out(kElements * 4 * 16 + 2 * kElements, 0.0f);
    FuzzSampler sampler;
    kyshader::ShaderExecutor ex;
    ex.SetInstructionBudget(1u << 14);  // keeps runaway loops cheap; the limit itself is what is tested
    if (program->Kind() == kyshader::ShaderKind::Vertex) {
      std::vector<kyshader::InStream> is(program->VertexInputs().size());
      for (size_t i = 0; i < is.size(); ++i) is[i].data = &in[(i % 16) * kElements * 4];
      std::vector<kyshader::OutStream> os(program->VertexOutputs().size());
      for (size_t i = 0; i < os.size(); ++i) os[i].data = &out[(i % 16) * kElements * 4];
      kyshader::VertexRun run;
      run.count = kElements - 3;
      run.inputs = is.data();
      run.outputs = os.data();
      run.sampler = (size & 1) ? &sampler : nullptr;
      ex.RunVertices(*program, k, run);
    } else {
      std::vector<kyshader::InStream> is(program->PixelInputs().size());
      for (size_t i = 0; i < is.size(); ++i) is[i].data = &in[(i % 16) * kElements * 4];
      kyshader::PixelRun run;
      run.quads = kElements / 4;
      run.inputs = is.data();
      run.position.data = &in[0];
      run.face.data = &in[4];
      for (int n = 0; n < 4; ++n) run.color[n].data = &out[n * kElements * 4];
      float* depth = &out[kElements * 4 * 16];
      std::vector<uint8_t> killed(kElements / 4);
      run.depth = depth;
      run.killed = killed.data();
      run.sampler = (size & 1) ? &sampler : nullptr;
      ex.RunPixels(*program, k, run);
      for (size_t q = 0; q < killed.size(); ++q) out[kElements * 4 * 16 + kElements + q] = killed[q];
    }
    return out;
  };
  std::vector<float> first = runOnce();
  // SHADER_FUZZ_COMPILED=1: the program also runs the other way (compiled or interpreted),
  // and the two must agree bit for bit (any NaN matching any NaN).
  static const bool compare = [] {
    const char* v = getenv("SHADER_FUZZ_COMPILED");
    return v && v[0] == '1';
  }();
  if (compare && kyshader::CompiledCode(*program)) {
    const bool was = kyshader::ShaderJitEnabled();
    kyshader::SetShaderJitEnabled(!was);
    std::vector<float> second = runOnce();
    kyshader::SetShaderJitEnabled(was);
    for (size_t i = 0; i < first.size(); ++i) {
      uint32_t a, b;
      std::memcpy(&a, &first[i], 4);
      std::memcpy(&b, &second[i], 4);
      if (a != b && !(first[i] != first[i] && second[i] != second[i])) __builtin_trap();
    }
  }
  return 0;
}
