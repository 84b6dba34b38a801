// Compiled against interpreted: runs a program both ways over the same inputs and constants
// and expects the same bits in every output (any NaN matches any NaN).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shader_jit.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace kyshader::test {

// Chooses compiled or interpreted shaders while it lives.
class JitMode {
 public:
  // The setting is read into was_ before it is changed, so nested objects put back the mode they
  // found, provided they are destroyed in reverse order of construction, as scoping gives.
  explicit JitMode(bool on) : was_(ShaderJitEnabled()) { SetShaderJitEnabled(on); }
  ~JitMode() { SetShaderJitEnabled(was_); }
  JitMode(const JitMode&) = delete;
  JitMode& operator=(const JitMode&) = delete;

 private:
  bool was_;
};

inline bool SameBits(float a, float b) {
  // Only a NaN differs from itself, so two NaNs match here whatever their sign or payload.
  if (a != a && b != b) return true;
  // Comparing the bits tells 0.0f from -0.0f, which == would call equal.
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

inline ::testing::AssertionResult SameFloats(const std::vector<float>& got, const std::vector<float>& want,
                                             const std::string& what) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << what << ": sizes differ";
  // The message splits the index as if each element held four floats. Depth has one value per
  // pixel, so index 5 reads as element 1 component 1, meaning quad 1, pixel 1. The killed list has
  // one value per quad, so there index 2 reads as element 0 component 2 but means quad 2.
  for (size_t i = 0; i < got.size(); ++i)
    if (!SameBits(got[i], want[i]))
      return ::testing::AssertionFailure() << what << ": element " << i / 4 << " component " << i % 4 << " compiled "
                                           << got[i] << ", interpreted " << want[i];
  return ::testing::AssertionSuccess();
}

// Values that tell implementations apart: zeros of both signs, infinities, NaN, denormals,
// values near the integer steps, large and small magnitudes.
inline float PickValue(std::mt19937& rng) {
  static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 3.0f, 1e-40f, -1e-40f,
                                   1e30f, -1e30f, __builtin_inff(), -__builtin_inff(), __builtin_nanf(""),
                                   8388608.5f, -2.5f, 0.999999f};
  std::uniform_int_distribution<int> kind(0, 3);
  // One draw in four takes a special value; the others spread evenly over -4 to 4.
  if (kind(rng) == 0) return kSpecial[std::uniform_int_distribution<size_t>(0, std::size(kSpecial) - 1)(rng)];
  return std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
}

inline std::vector<float> RandomStream(std::mt19937& rng, size_t elements) {
  std::vector<float> v(elements * 4);
  for (float& f : v) f = PickValue(rng);
  return v;
}

inline void RandomConstants(std::mt19937& rng, ConstantBlock& k) {
  for (auto& row : k.f)
    for (float& f : row) f = PickValue(rng);
  // Only the f and b constants are drawn. Everything else in the block keeps the caller's values.
  for (int32_t& b : k.b) b = int32_t(rng() & 1u);
}

inline std::vector<std::vector<float>> RunVsRaw(const Program& p, const ConstantBlock& k,
                                                const std::vector<std::vector<float>>& inputs, size_t count,
                                                bool compiled, ShaderSampler* sampler = nullptr) {
  // Stays in force until the function returns, so it covers the run below.
  JitMode mode(compiled);
  std::vector<InStream> in(p.VertexInputs().size());
  // An input that is missing or empty keeps the default data of its InStream.
  for (size_t i = 0; i < in.size() && i < inputs.size(); ++i)
    if (!inputs[i].empty()) in[i].data = inputs[i].data();
  // The -7 filler makes skipped writes visible: if only one of the two paths writes an output, the
  // other still shows -7 there.
  std::vector<std::vector<float>> out(p.VertexOutputs().size(), std::vector<float>(count * 4, -7.0f));
  std::vector<OutStream> os(out.size());
  for (size_t i = 0; i < os.size(); ++i) os[i].data = out[i].data();
  VertexRun run;
  run.count = count;
  run.inputs = in.data();
  run.outputs = os.data();
  run.sampler = sampler;
  // A new executor for each run keeps register values of the compiled run out of the interpreted
  // one.
  ShaderExecutor executor;
  executor.RunVertices(p, k, run);
  return out;
}

struct RawPixels {
  std::vector<float> color[4];
  std::vector<float> depth;
  std::vector<float> killed;
};

inline RawPixels RunPsRaw(const Program& p, const ConstantBlock& k, const std::vector<std::vector<float>>& inputs,
                          size_t quads, const std::vector<float>* position, const std::vector<float>* face, bool compiled,
                          ShaderSampler* sampler = nullptr) {
  JitMode mode(compiled);
  std::vector<InStream> in(p.PixelInputs().size());
  for (size_t i = 0; i < in.size() && i < inputs.size(); ++i)
    if (!inputs[i].empty()) in[i].data = inputs[i].data();
  RawPixels r;
  PixelRun run;
  run.quads = quads;
  run.inputs = in.data();
  // All four colour targets are bound, whatever the program writes. A quad takes 16 floats: four
  // pixels of four components.
  for (int n = 0; n < 4; ++n) {
    r.color[n].assign(quads * 16, -7.0f);
    run.color[n].data = r.color[n].data();
  }
  r.depth.assign(quads * 4, -7.0f);
  std::vector<uint8_t> killed(quads, 0xEE);
  run.depth = r.depth.data();
  run.killed = killed.data();
  run.sampler = sampler;
  if (position && !position->empty()) run.position.data = position->data();
  if (face && !face->empty()) run.face.data = face->data();
  ShaderExecutor executor;
  executor.RunPixels(p, k, run);
  // The bytes are widened to floats so that SameFloats can compare them too; an untouched 0xEE
  // becomes 238.
  r.killed.assign(killed.begin(), killed.end());
  return r;
}

inline void ExpectSameVs(const Program& p, const ConstantBlock& k, const std::vector<std::vector<float>>& inputs,
                         size_t count, const std::string& what, ShaderSampler* sampler = nullptr) {
  // Both runs share the sampler, so its answers must depend on the request alone and not on
  // earlier calls.
  auto got = RunVsRaw(p, k, inputs, count, true, sampler);
  auto want = RunVsRaw(p, k, inputs, count, false, sampler);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(SameFloats(got[i], want[i], what + ", output " + std::to_string(i)));
}

inline void ExpectSamePs(const Program& p, const ConstantBlock& k, const std::vector<std::vector<float>>& inputs,
                         size_t quads, const std::vector<float>* position, const std::vector<float>* face,
                         const std::string& what, ShaderSampler* sampler = nullptr) {
  RawPixels got = RunPsRaw(p, k, inputs, quads, position, face, true, sampler);
  RawPixels want = RunPsRaw(p, k, inputs, quads, position, face, false, sampler);
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(SameFloats(got.color[n], want.color[n], what + ", oC" + std::to_string(n)));
  // Without a depth write the contents of the depth buffer are not compared.
  if (p.WritesDepth()) {
    EXPECT_TRUE(SameFloats(got.depth, want.depth, what + ", oDepth"));
  }
  EXPECT_TRUE(SameFloats(got.killed, want.killed, what + ", killed lanes"));
}

// Both ways over random inputs and constants, a fixed sequence per program size.
inline void ExpectSameRandomVs(const Program& p, const ConstantBlock& base, int rounds, ShaderSampler* sampler = nullptr) {
  // Seeding from the token count makes a failure repeatable: 10 tokens give seed 79191 on every
  // run.
  std::mt19937 rng(uint32_t(p.Tokens().size()) * 7919u + 1u);
  for (int round = 0; round < rounds; ++round) {
    ConstantBlock k = base;
    // Odd rounds replace the f and b constants and even rounds keep the caller's, so four rounds
    // test each kind twice. The generator carries on between rounds, so the inputs change every
    // time.
    if (round % 2) RandomConstants(rng, k);
    const size_t count = 11;  // a full group of lanes and a partial one
    std::vector<std::vector<float>> in;
    for (size_t i = 0; i < p.VertexInputs().size(); ++i) in.push_back(RandomStream(rng, count));
    ExpectSameVs(p, k, in, count, "random round " + std::to_string(round), sampler);
  }
}

inline void ExpectSameRandomPs(const Program& p, const ConstantBlock& base, int rounds, ShaderSampler* sampler = nullptr) {
  std::mt19937 rng(uint32_t(p.Tokens().size()) * 104729u + 3u);
  for (int round = 0; round < rounds; ++round) {
    ConstantBlock k = base;
    if (round % 2) RandomConstants(rng, k);
    const size_t quads = 3;  // two quads of a group and one alone
    std::vector<std::vector<float>> in;
    for (size_t i = 0; i < p.PixelInputs().size(); ++i) in.push_back(RandomStream(rng, quads * 4));
    // Position is drawn before face, and both after the inputs; reordering these draws would
    // change the sequence a given program gets.
    std::vector<float> position = RandomStream(rng, quads * 4), face = RandomStream(rng, quads * 4);
    ExpectSamePs(p, k, in, quads, &position, &face, "random round " + std::to_string(round), sampler);
  }
}

// The check the shared run helpers make for every program: the test's own inputs, then random
// ones. Programs the compiler leaves to the interpreter have nothing to compare.
template <typename V>
std::vector<std::vector<float>> FlatStreams(const std::vector<std::vector<V>>& inputs, size_t elements) {
  std::vector<std::vector<float>> flat;
  for (const auto& s : inputs) {
    std::vector<float> f;
    // A stream that is too short becomes an empty entry instead of being read past its end. The
    // entry still takes its place in the list, because inputs are matched to the program by index.
    if (s.size() >= elements) {
      f.resize(elements * 4);
      // Copies 16 bytes per element, so V must be a plain struct of exactly four floats.
      std::memcpy(f.data(), s.data(), elements * 16);
    }
    flat.push_back(std::move(f));
  }
  return flat;
}

// V is a template parameter because the vector type of the tests, Vec4, is defined only after its
// header has included this one.
template <typename V>
void CheckCompiledVs(const Program& p, const ConstantBlock& k, const std::vector<std::vector<V>>& inputs, size_t count) {
  if (!CompiledCode(p)) return;
  ExpectSameVs(p, k, FlatStreams(inputs, count), count, "the test's inputs");
  ExpectSameRandomVs(p, k, 4);
}

template <typename V>
void CheckCompiledPs(const Program& p, const ConstantBlock& k, const std::vector<std::vector<V>>& inputs, size_t quads,
                     const std::vector<V>* position, const std::vector<V>* face) {
  if (!CompiledCode(p)) return;
  std::vector<float> pos, fc;
  // A null or short position leaves pos empty, which RunPsRaw treats the same as no position at
  // all. The stream is wrapped in a one-entry list to reuse FlatStreams, and [0] takes it out
  // again.
  if (position && position->size() >= quads * 4) pos = FlatStreams(std::vector<std::vector<V>>{*position}, quads * 4)[0];
  if (face && face->size() >= quads * 4) fc = FlatStreams(std::vector<std::vector<V>>{*face}, quads * 4)[0];
  // Streams are counted in pixels here, so 3 quads need 12 elements each.
  ExpectSamePs(p, k, FlatStreams(inputs, quads * 4), quads, &pos, &fc, "the test's inputs");
  ExpectSameRandomPs(p, k, 4);
}

}  // namespace kyshader::test
