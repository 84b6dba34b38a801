// Shader programs compiled to machine code. The compiler turns a DecodedProgram into one
// function that runs the eight lanes of a group exactly as ShaderExecutor's interpreter does
// (same operations in the same order, the same special cases), so the two are interchangeable
// bit for bit. Programs the compiler does not take stay with the interpreter.
//
// Only shader_jit.cpp sees the code generator's headers; everything else goes through here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kyshader {

class Program;
struct DecodedOp;

// What a compiled program is called with: the executor's lane registers (R4 regs[kLaneCount],
// four components of eight floats each), the constants the interpreter would read, the lanes
// that run, and where it reports the lanes texkill removed. The layout is read by the
// generated code; keep it plain.
// A stream of a pixel run as compiled pixel programs read and write it: `data` is element (or
// quad) 0, `quads` 1 for StreamLayout::Quads, `saturate` 1 to clamp what is read to [0, 1].
// An input's data is never null (an unfed input points at one (0, 0, 0, 1) element with
// stride 0); an output with null data is not stored.
struct JitStream {
  char* data;
  uint64_t stride;
  uint32_t quads;
  uint32_t saturate;
};

struct JitFrame {
  float* regs;
  const float (*f)[4];   // float constants, as the interpreter's Run::f
  const int32_t* ki;     // integer constants [16][4]
  const int32_t* kb;     // boolean constants [16]
  void* run;             // the interpreter's run state, handed back to the helpers
  uint32_t exec;         // active lanes
  uint32_t killed;       // out: lanes killed by texkill
  // Pixel programs read their declared inputs from in[input register] and write oC0..oC3 to
  // out[0..3], the group's lanes being pixels first..first+7 (the executor's LoadStream and
  // StoreStream, done in the generated code); vPos, vFace and the rest of the registers come
  // from regs, and oDepth goes there. Vertex programs read and write regs only.
  const JitStream* in;
  const JitStream* out;
  uint64_t first;
};

// Work the generated code hands back to the executor (so that it is the interpreter's own
// code): each gets the run, the operation and operand registers of eight lanes
// (float[4][8]), and writes the operation's result to `res`.
using JitHelper = void (*)(void* run, const DecodedOp* op, const float* a, const float* b, const float* c,
                           float* res, uint32_t exec);
struct SampleRequest;
// A texture lookup of a group's two quads: the generated code fills their requests
// (coordinates, derivatives and level as the interpreter's texld does) and the executor
// hands them to the run's sampler, which writes out[quad][component][pixel].
using JitPairSampler = void (*)(void* run, const SampleRequest* requests, float* out);
struct JitHelpers {
  JitPairSampler sample;  // texld*
  JitHelper scalar;       // exp, log, expp, logp, lit, pow, sincos: per-lane library functions
};

class CompiledShader {
 public:
  virtual ~CompiledShader() = default;
  virtual void Run(JitFrame* frame) const = 0;
  // The most operations one run can visit (loops at their largest count); the executor uses
  // the compiled code only under an instruction budget above it.
  virtual uint64_t WorstCaseOps() const = 0;
};

// Compiles `program`; returns null and the reason when the program uses something the
// compiler leaves to the interpreter (or when code generation is not available).
std::unique_ptr<CompiledShader> CompileShader(const Program& program, const JitHelpers& helpers,
                                              std::string* whyNot);

// The compiled code of `program`, compiling it on the first call (from any thread); null when
// the program stays with the interpreter, and then *why (when given) tells the reason.
const CompiledShader* CompiledCode(const Program& program, std::string* why = nullptr);

// Whether compiled code runs. On unless KYLIB_NO_SHADER_JIT=1; tests switch it. Programs
// already compiled keep their code; the switch only chooses which one runs.
bool ShaderJitEnabled();
void SetShaderJitEnabled(bool enabled);

// Counters for tests and debugging: programs compiled, programs left to the interpreter,
// and the time spent compiling.
struct ShaderJitCounters {
  std::atomic<uint64_t> compiled{0};
  std::atomic<uint64_t> interpreted{0};
  std::atomic<uint64_t> compileMicroseconds{0};
};
ShaderJitCounters& JitCounters();

}  // namespace kyshader
