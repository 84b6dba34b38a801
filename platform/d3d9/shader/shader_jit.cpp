// The shader compiler: a DecodedProgram becomes one LLVM function over eight lanes, built with
// LLVM's IR builder and compiled in process by ORC's LLJIT.
//
// The generated code is the interpreter (shader_exec.cpp) written out for one program:
//  - every lane register is four <8 x float> values (SSA after the optimiser's mem2reg);
//    temporaries, a0, p0 and the outputs start from the values the interpreter's group reset
//    gives them, inputs and vPos/vFace are read from the executor's registers, the outputs
//    the executor stores are written back at the end - except that a pixel program reads its
//    declared inputs from the run's streams and writes its colours to them itself (the
//    executor's LoadStream and StoreStream: the same loads, moves and saturation);
//  - each operation is the interpreter's sequence of vector operations in the same order:
//    the zero-wins products where the interpreter uses them, the sums of plain products redone
//    (on a rarely taken branch) when any of the eight lanes is NaN, the same selects for
//    min/max/compare, rcp/rsq of 0, the integer-conversion floor, saturation, predicate masks,
//    constants spread over the lanes as 0 + c;
//  - the code runs full groups of eight lanes only: the executor interprets a partial group,
//    whose idle lanes take part in the interpreter's whole-group decisions;
//  - per-lane library functions (exp, log, pow, sin, cos, lit, expp, logp) call back into
//    the executor, which runs its own code for them; texture lookups fill the sampler's
//    requests of both quads as the interpreter does and call the executor to hand them over;
//  - uniform flow control (if b / else / endif) and rep / loop become branches; dynamic
//    flow control (per-lane if, break, call) is left to the interpreter.
// No fast-math flags are ever set and the target's floating-point fusion is strict, so no
// multiply-add is contracted and no operation is reassociated.
#include "platform/d3d9/shader/shader_jit.h"

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/DCE.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/shader/shader_decoded.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace kyshader {

namespace {

// Only the first character counts: "1" or "10" turns the compiler off, while an unset variable, an
// empty value or "0" leaves it on.
bool JitWantedByEnvironment() {
  const char* off = std::getenv("KYLIB_NO_SHADER_JIT");
  return !(off && off[0] == '1');
}
// A function-local static, so the environment is read once, at the first call. SetShaderJitEnabled
// can overwrite the flag later, and the variable is then not consulted again.
std::atomic<bool>& JitFlag() {
  static std::atomic<bool> flag{JitWantedByEnvironment()};
  return flag;
}

// One JIT for the process; it lives until exit (programs may be freed during static
// destruction, after any owner of the JIT would have gone).
struct Engine {
  std::unique_ptr<llvm::orc::LLJIT> jit;
  std::unique_ptr<llvm::TargetMachine> tm;  // for the optimiser's cost model
  // Held for the whole of a compilation and while a program's code is removed, so the two cannot
  // overlap in the JIT.
  std::mutex mutex;
  // Numbers the generated functions. They all share the JIT's main dylib, where a repeated name
  // would be rejected as a duplicate definition.
  uint64_t next = 0;
  // Why the engine could not be built. It means something only while jit is null; CompileShader
  // passes it on to its caller.
  std::string error;
};

// Set once the process is exiting: code of programs freed after that point is left to the
// operating system (the JIT's own libraries may already be going away).
std::atomic<bool> g_exiting{false};

// Never returns null. Each failure path leaves jit empty and puts the reason in error, and a null
// jit is what CompileShader tests for. The attempt is made once for the process, so a failure here
// is permanent.
Engine* MakeEngine() {
  auto* e = new Engine;
  // Exit handlers run in reverse order of registration, interleaved with the destructors of
  // statics. A static built before the engine is therefore destroyed after this flag is set, and
  // the compiled programs it owns take the exit path in ~Compiled.
  std::atexit([] { g_exiting = true; });
  // The target has to be registered before createTargetMachine can find it, and without its
  // assembly printer LLVM cannot emit machine code for it.
  llvm::InitializeNativeTarget();
  llvm::InitializeNativeTargetAsmPrinter();
  llvm::Expected<llvm::orc::JITTargetMachineBuilder> host = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!host) {
    e->error = llvm::toString(host.takeError());
    return e;
  }
  llvm::orc::JITTargetMachineBuilder jtmb = std::move(*host);
  // KYLIB_NO_AVX2=1 asks for the baseline instruction set everywhere; the values are the same.
  if (d3d9::BaselineInstructionsOnly() && jtmb.getTargetTriple().isX86()) {
    // detectHost has filled in both the CPU name and a list of the host's features. Both must be
    // replaced: with only the name changed, the detected features would still permit the newer
    // instructions.
    jtmb.setCPU("x86-64");
    jtmb.getFeatures() = llvm::SubtargetFeatures();
  }
  // The generated code relies on exact IEEE behaviour. AnyNaN compares a value with itself, Rcp
  // and Rsq produce infinities on purpose, and SplatValue's 0 + v matters only for the sign of
  // zero. Relaxing any of these options would let the code generator fold such operations away or
  // change their results.
  jtmb.getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;
  jtmb.getOptions().UnsafeFPMath = false;
  jtmb.getOptions().NoSignedZerosFPMath = false;
  jtmb.getOptions().NoNaNsFPMath = false;
  jtmb.getOptions().NoInfsFPMath = false;
  // The code generator's "less" level: about 40% less compile time than the default for
  // the skinning programs, with no difference in their speed that the benchmarks can tell.
  jtmb.setCodeGenOptLevel(llvm::CodeGenOpt::Less);
  // A second target machine, beside the one LLJIT creates for itself. Both come from the same
  // builder settings, so the optimiser's cost model describes the processor that the code is
  // generated for.
  llvm::Expected<std::unique_ptr<llvm::TargetMachine>> tm = jtmb.createTargetMachine();
  if (!tm) {
    e->error = llvm::toString(tm.takeError());
    return e;
  }
  e->tm = std::move(*tm);
  llvm::Expected<std::unique_ptr<llvm::orc::LLJIT>> jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(jtmb).create();
  if (!jit) {
    e->error = llvm::toString(jit.takeError());
    return e;
  }
  e->jit = std::move(*jit);
  // Operations the target lowers to library calls (floor without SSE4.1, for one) resolve
  // to the process's own C library.
  auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(e->jit->getDataLayout().getGlobalPrefix());
  if (!process) {
    e->error = llvm::toString(process.takeError());
    // Dropping the JIT turns this into the same state as the earlier failures, so callers need
    // just the one test for a null jit.
    e->jit.reset();
    return e;
  }
  e->jit->getMainJITDylib().addGenerator(std::move(*process));
  return e;
}

Engine& TheEngine() {
  static Engine* e = MakeEngine();
  return *e;
}

// The deepest loop nesting Supported accepts: sixteen levels pass and a seventeenth is refused.
constexpr int kMaxLoopDepth = 16;

// Owns the machine code of one program through its resource tracker. fn_ points into that code, so
// it dangles once the tracker has been removed, and the object must not be destroyed while a Run
// is in progress.
class Compiled final : public CompiledShader {
 public:
  Compiled(llvm::orc::ResourceTrackerSP rt, void (*fn)(JitFrame*), uint64_t worst)
      : rt_(std::move(rt)), fn_(fn), worst_(worst) {}
  ~Compiled() override {
    if (!rt_) return;
    if (g_exiting) {
      // Moving the reference into a heap object that is never deleted keeps the count above zero.
      // Otherwise the tracker's own destructor would run and reach into the JIT session during
      // exit.
      new llvm::orc::ResourceTrackerSP(std::move(rt_));  // kept, not handed back
      return;
    }
    // The same mutex that CompileShader holds, so code is not removed while another thread is
    // compiling.
    std::lock_guard<std::mutex> lock(TheEngine().mutex);
    // remove() frees the code. Its llvm::Error has to be consumed even though a destructor has
    // nobody to report it to, since LLVM builds with error checking abort on an unhandled one.
    llvm::consumeError(rt_->remove());
    // Dropped here, with the lock still held. Left to the member's destructor, the last reference
    // would go after the lock had been released.
    rt_.reset();
  }
  // Takes no lock: the generated function keeps its variables on its own stack and gets everything
  // else through the frame.
  void Run(JitFrame* frame) const override { fn_(frame); }
  uint64_t WorstCaseOps() const override { return worst_; }

 private:
  llvm::orc::ResourceTrackerSP rt_;
  void (*fn_)(JitFrame*);
  uint64_t worst_;
};

// The control operations that Build and EmitOp can turn into branches. Supported applies this test
// to operations from IfB upwards in the enum, so a new control operation must be added here as
// well as given its code.
bool IsUniformFlow(XOp op) {
  switch (op) {
    case XOp::IfB: case XOp::ElseU: case XOp::EndIfU: case XOp::Rep: case XOp::EndRep:
    case XOp::Loop: case XOp::EndLoop: case XOp::End:
      return true;
    default:
      return false;
  }
}

// Whether the compiler takes the program, and the most operations a run visits.
bool Supported(const DecodedProgram& d, uint64_t* worst, std::string* why) {
  // total sums the operations visited if each loop ran its maximum of 255 times; weight is how
  // often the current operation would run. For Rep, two body operations, EndRep and End the sum is
  // 1 + 2 * 255 + 255 + 1 = 767. Both sides of an if are counted, which makes the result an upper
  // bound.
  uint64_t total = 0, weight = 1;
  int depth = 0;
  std::vector<uint64_t> weights;
  for (size_t pc = 0; pc < d.ops.size(); ++pc) {
    const DecodedOp& op = d.ops[pc];
    // Relies on the enum order: operations below IfB count as plain ones and are accepted without
    // a further look, so the order of XOp must not be changed carelessly.
    if (op.op >= XOp::IfB && !IsUniformFlow(op.op)) {
      *why = "dynamic flow control";
      return false;
    }
    if (op.op == XOp::Rep || op.op == XOp::Loop) {
      // The target of a loop start is the index of its loop end, so it must lie ahead and inside
      // the program. Build uses target + 1 as a branch destination.
      if (op.target <= int32_t(pc) || size_t(op.target) >= d.ops.size()) {
        *why = "unmatched loop";
        return false;
      }
      total += weight;
      weights.push_back(weight);
      // The cap at 2^40 keeps the product from overflowing. Five nested loops give 255^5, about
      // 1.08e12, still just under the cap of about 1.10e12, so it takes effect from the sixth
      // level.
      weight = weight * 255 > (uint64_t(1) << 40) ? (uint64_t(1) << 40) : weight * 255;
      if (++depth > kMaxLoopDepth) {
        *why = "loops nested too deep";
        return false;
      }
      continue;
    }
    if (op.op == XOp::EndRep || op.op == XOp::EndLoop) {
      // A depth of 0 means there is no open loop, and weights would be empty when back() is called
      // below. The target must point backwards, to the loop's start.
      if (depth == 0 || op.target < 0 || size_t(op.target) >= pc) {
        *why = "unmatched loop end";
        return false;
      }
      total += weight;
      // Back to the weight of the enclosing code. The loop end itself was counted above with the
      // body's weight, as it runs once per pass.
      weight = weights.back();
      weights.pop_back();
      --depth;
      continue;
    }
    if ((op.op == XOp::IfB || op.op == XOp::ElseU) && (op.target <= int32_t(pc) || size_t(op.target) > d.ops.size())) {
      *why = "unmatched branch";
      return false;
    }
    total += weight;
    // Stops at the first End, as Build does, so operations after it neither add to the count nor
    // get the program refused.
    if (op.op == XOp::End) break;
  }
  // Catches a loop still open when the scan ends, including one whose end lies behind the first
  // End.
  if (depth != 0) {
    *why = "unmatched loop";
    return false;
  }
  *worst = total;
  return true;
}

// Builds the IR of one program.
class Builder {
 public:
  // Keeps references to the program and its decoded form, so both must outlive the Builder. The
  // LLVM types are made once here and belong to the context.
  Builder(llvm::LLVMContext& ctx, llvm::Module& m, const Program& program, const JitHelpers& helpers)
      : ctx_(ctx), m_(m), b_(ctx), p_(program), d_(program.Decoded()), helpers_(helpers) {
    f32_ = b_.getFloatTy();
    i32_ = b_.getInt32Ty();
    i64_ = b_.getInt64Ty();
    i8_ = b_.getInt8Ty();
    // Eight lanes are assumed well beyond this type: lane masks are reinterpreted as one 8-bit
    // integer, and a register is always split into two quads.
    v8f_ = llvm::FixedVectorType::get(f32_, kLanes);
    v8i1_ = llvm::FixedVectorType::get(b_.getInt1Ty(), kLanes);
    v4f_ = llvm::FixedVectorType::get(f32_, 4);
    ptr_ = llvm::PointerType::getUnqual(ctx);
  }

  // Works in this order: load the frame's pointers, give each touched register a stack slot with
  // its starting value, create blocks where branches land, emit the operations in sequence, then
  // write outputs and killed lanes in the exit block. The blocks must exist before any operation
  // is emitted, because forward branches name them.
  llvm::Function* Build(const std::string& name) {
    auto* fty = llvm::FunctionType::get(b_.getVoidTy(), {ptr_}, false);
    fn_ = llvm::Function::Create(fty, llvm::Function::ExternalLinkage, name, m_);
    // Lets the optimiser assume that memory reached through this pointer is not changed by another
    // route during the call. Registers, constants and streams must therefore not overlap the frame
    // structure itself.
    fn_->addParamAttr(0, llvm::Attribute::NoAlias);
    entry_ = llvm::BasicBlock::Create(ctx_, "entry", fn_);
    b_.SetInsertPoint(entry_);
    llvm::Value* frame = fn_->getArg(0);
    // The offsets come from offsetof, so the generated loads follow JitFrame's layout when the
    // structure is recompiled. The pointers are read once; the frame must not be repointed during
    // a run.
    regsPtr_ = LoadField(frame, offsetof(JitFrame, regs), ptr_);
    constPtr_ = LoadField(frame, offsetof(JitFrame, f), ptr_);
    intPtr_ = LoadField(frame, offsetof(JitFrame, ki), ptr_);
    boolPtr_ = LoadField(frame, offsetof(JitFrame, kb), ptr_);
    runPtr_ = LoadField(frame, offsetof(JitFrame, run), ptr_);
    // Vertex programs leave these three null. That holds because LoadInput and StoreOutput are
    // reached for pixel programs only.
    if (d_.pixel) {
      inPtr_ = LoadField(frame, offsetof(JitFrame, in), ptr_);
      outPtr_ = LoadField(frame, offsetof(JitFrame, out), ptr_);
      first_ = LoadField(frame, offsetof(JitFrame, first), i64_);
    }
    // Compiled code runs full groups only (the executor gives partial ones to the
    // interpreter), so no write needs the active-lane mask.
    killedSlot_ = b_.CreateAlloca(i32_);
    // One bit per lane, gathered by TexKill. It starts at 0, so a program without a kill reports
    // no killed lanes.
    b_.CreateStore(b_.getInt32(0), killedSlot_);
    aL_ = b_.CreateAlloca(i32_);
    // aL is 0 until a Loop sets it, so relative addressing outside any loop uses the plain
    // register number.
    b_.CreateStore(b_.getInt32(0), aL_);
    // Three slots for a helper's arguments and one for its result, reused by all helper calls.
    // They are made once in the entry block; an alloca inside a loop body would take more stack on
    // each pass. The 32-byte alignment is needed by CallHelper's aligned stores.
    for (int k = 0; k < 4; ++k) scratch_[k] = b_.CreateAlloca(llvm::ArrayType::get(v8f_, 4), nullptr, "scratch");
    for (auto*& s : scratch_) s->setAlignment(llvm::Align(32));

    // Registers the program touches, with their starting values.
    std::vector<bool> used(kLaneCount, false);
    // Marks each register that gets a slot. ReadReg returns zeros and StoreMasked drops the write
    // for a register without one, so an operation that reads or writes a register in a new way
    // must also be marked here, or it will silently work on nothing.
    for (const DecodedOp& op : d_.ops) {
      if (op.dstKind == DstKind::Lane) used[op.dst] = true;
      if (op.dstKind == DstKind::LaneRel)
        for (int i = op.dstRangeStart; i < op.dstRangeStart + op.dstRangeCount; ++i) used[i] = true;
      for (int s = 0; s < op.nsrc && s < 4; ++s) {
        const DecodedSrc& src = op.src[s];
        if (src.kind == SrcKind::Lane) {
          // A matrix operand is a run of consecutive registers starting at its index. Four are
          // marked whatever the matrix size; for M3x2 that costs two unused slots, which the
          // optimiser can remove.
          int rows = op.op >= XOp::M4x4 && op.op <= XOp::M3x2 && s == 1 ? 4 : 1;
          for (int r = 0; r < rows && src.index + r < kLaneCount; ++r) used[src.index + r] = true;
        }
        if (src.kind == SrcKind::LaneRel)
          for (int i = src.rangeStart; i < src.rangeStart + src.rangeCount; ++i) used[i] = true;
        // The operand itself is a constant, but Fetch reads the address register to find the row.
        if (src.kind == SrcKind::ConstRelA0) used[kLaneAddr] = true;
      }
      // EmitOp reads this register directly instead of through Fetch, so it is marked by index
      // whatever its source kind.
      if (op.op == XOp::TexKill && op.src[0].index < kLaneCount) used[op.src[0].index] = true;
      if (op.flags & kFlagPredicated) used[kLanePred] = true;
      if (op.op == XOp::IfP || op.op == XOp::BreakP || op.op == XOp::CallNzP) used[kLanePred] = true;
    }
    // The output registers the executor stores afterwards: every colour output and the depth
    // of a pixel program, the declared outputs of a vertex program.
    int outputs = d_.pixel ? kPixelDepthSlot + 1 : kOutSlotCount;
    std::vector<bool> stored(size_t(outputs), d_.pixel);
    if (!d_.pixel)
      for (const VertexOutputDecl& o : p_.VertexOutputs())
        if (o.reg < outputs) stored[o.reg] = true;
    // The exit block loads output slots without checking for null, so they must exist even if the
    // program never writes them. Such an output then delivers its starting value.
    for (int s = 0; s < outputs; ++s) used[kLaneOutput + s] = true;
    // The declared inputs of a pixel program come from its streams.
    std::vector<bool> streamed(kLaneOutput - kLaneInput, false);
    if (d_.pixel)
      for (const PixelInputDecl& in : p_.PixelInputs())
        if (in.reg < streamed.size()) streamed[in.reg] = true;
    for (int r = 0; r < kLaneCount; ++r) {
      if (!used[r]) continue;
      Reg fromStream{};
      const bool fed = r >= kLaneInput && r < kLaneOutput && streamed[size_t(r - kLaneInput)];
      // Emits branches, so from the first fed input on the builder is no longer in the entry
      // block, which by then ends in a jump. EntryAlloca copes with both cases.
      if (fed) fromStream = LoadInput(r - kLaneInput);
      for (int c = 0; c < 4; ++c) {
        llvm::AllocaInst* a = EntryAlloca(v8f_);
        regs_[r][c] = a;
        llvm::Value* init;
        if (fed) {
          init = fromStream[size_t(c)];
        } else if (r >= kLaneInput && r < kLaneOutput) {
          init = LoadRegMemory(r, c);
        } else if (r == kLanePos || r == kLaneFace) {
          init = LoadRegMemory(r, c);
        } else if (r >= kLaneOutput && r < kLaneAddr) {
          init = Splat(c == 3 && !d_.pixel ? 1.0f : 0.0f);
        } else {
          init = Splat(0.0f);
        }
        // The store goes where the builder is now, not into the entry block, since a streamed
        // value becomes available only after LoadInput's join.
        b_.CreateStore(init, a);
      }
    }

    // Blocks at every place a branch lands.
    // The main program ends at its first End; what follows is only reached by calls.
    int n = int(d_.ops.size());
    for (int pc = 0; pc < n; ++pc)
      if (d_.ops[size_t(pc)].op == XOp::End) {
        n = pc + 1;
        break;
      }
    // One entry more than there are operations, so that a branch past the last one has a place to
    // land. Null means that no branch lands there and the code simply continues in the current
    // block.
    blocks_.assign(size_t(n) + 1, nullptr);
    auto leader = [&](int pc) {
      if (pc >= 0 && pc <= n && !blocks_[size_t(pc)]) blocks_[size_t(pc)] = llvm::BasicBlock::Create(ctx_, "op" + std::to_string(pc), fn_);
    };
    for (int pc = 0; pc < n; ++pc) {
      const DecodedOp& op = d_.ops[size_t(pc)];
      switch (op.op) {
        // Each operation that ends its block also needs a block for the operation behind it, even
        // where only another branch reaches that spot. Without it the code there would have
        // nowhere to go.
        case XOp::IfB: leader(pc + 1); leader(op.target); break;
        case XOp::ElseU: leader(op.target); leader(pc + 1); break;
        // A loop start's target is its loop end and the reverse, so target + 1 is the first
        // operation after the loop here and the first operation of the body in the next case.
        case XOp::Rep: case XOp::Loop: leader(pc + 1); leader(op.target + 1); break;
        case XOp::EndRep: case XOp::EndLoop: leader(op.target + 1); leader(pc + 1); break;
        case XOp::End: leader(pc + 1); break;
        default: break;
      }
    }
    exit_ = llvm::BasicBlock::Create(ctx_, "exit", fn_);
    leader(0);
    b_.CreateBr(blocks_[0]);

    bool open = false;  // whether the current block still needs a terminator
    for (int pc = 0; pc < n; ++pc) {
      if (blocks_[size_t(pc)]) {
        // Falls through from the previous operation. LLVM has no implicit fall-through: each block
        // must end in an explicit jump.
        if (open) b_.CreateBr(blocks_[size_t(pc)]);
        b_.SetInsertPoint(blocks_[size_t(pc)]);
        open = true;
      }
      // Nothing may follow a block's terminator, so operations are skipped until the next one that
      // has a block of its own.
      if (!open) continue;  // unreachable code after an unconditional jump
      const DecodedOp& op = d_.ops[size_t(pc)];
      if (op.op == XOp::End) {
        b_.CreateBr(exit_);
        open = false;
        continue;
      }
      open = EmitOp(pc, op);
    }
    // The landing place behind the last operation. It needs a terminator even if nothing jumps to
    // it, or the verifier would reject the function.
    if (blocks_[size_t(n)]) {
      if (open) b_.CreateBr(blocks_[size_t(n)]);
      b_.SetInsertPoint(blocks_[size_t(n)]);
      open = true;
    }
    if (open) b_.CreateBr(exit_);

    // The end: the outputs and the killed lanes go back to the executor.
    b_.SetInsertPoint(exit_);
    for (int s = 0; s < outputs; ++s) {
      if (!stored[size_t(s)]) continue;
      Reg v;
      // Loads the final value of each component before anything is stored. StoreOutput then adds
      // blocks and leaves the builder at their end, so the next output carries on from there.
      for (int c = 0; c < 4; ++c) v[size_t(c)] = b_.CreateLoad(v8f_, regs_[kLaneOutput + s][c]);
      if (d_.pixel && s < kPixelDepthSlot) {
        StoreOutput(s, v);
        continue;
      }
      // Pixel depth and the declared vertex outputs go back into the register memory; colours have
      // already gone to their streams.
      for (int c = 0; c < 4; ++c) b_.CreateAlignedStore(v[size_t(c)], RegMemory(kLaneOutput + s, c), llvm::Align(32));
    }
    b_.CreateStore(b_.CreateLoad(i32_, killedSlot_), FieldPtr(fn_->getArg(0), offsetof(JitFrame, killed)));
    b_.CreateRetVoid();
    return fn_;
  }

 private:
  // ---- Plumbing ----
  // A variable in the entry block (where the optimiser turns it into SSA values), wherever the
  // builder is.
  llvm::AllocaInst* EntryAlloca(llvm::Type* t) {
    llvm::IRBuilderBase::InsertPoint here = b_.saveIP();
    // Before the entry block is closed the slot goes at its end, afterwards just ahead of its
    // jump. Either way it dominates all its uses and is allocated once per call, even when
    // requested from inside a loop.
    if (llvm::Instruction* end = entry_->getTerminator()) b_.SetInsertPoint(end);
    else b_.SetInsertPoint(entry_);
    llvm::AllocaInst* a = b_.CreateAlloca(t);
    b_.restoreIP(here);
    return a;
  }
  llvm::Value* FieldPtr(llvm::Value* base, size_t offset) { return b_.CreateConstInBoundsGEP1_64(i8_, base, offset); }
  llvm::Value* LoadField(llvm::Value* base, size_t offset, llvm::Type* t) { return b_.CreateLoad(t, FieldPtr(base, offset)); }
  // A register takes 128 bytes: four components of eight floats, 32 bytes each. Register 2,
  // component 3 lies at 2 * 128 + 3 * 32 = 352. The executor's register block must have this
  // layout and be aligned to 32 bytes.
  llvm::Value* RegMemory(int r, int c) { return FieldPtr(regsPtr_, size_t(r) * 128 + size_t(c) * 32); }
  llvm::Value* LoadRegMemory(int r, int c) { return b_.CreateAlignedLoad(v8f_, RegMemory(r, c), llvm::Align(32)); }
  // ---- Pixel streams (the executor's LoadStream and StoreStream for a full group) ----
  using Reg = std::array<llvm::Value*, 4>;
  llvm::Value* StreamField(llvm::Value* streams, int n, size_t offset, llvm::Type* t) {
    return LoadField(streams, size_t(n) * sizeof(JitStream) + offset, t);
  }
  // Lanes 0 to 3 for h = 0 and 4 to 7 for h = 1, that is, one quad. Join8 is the reverse.
  llvm::Value* Half4(llvm::Value* v, int h) { return b_.CreateShuffleVector(v, {4 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3}); }
  llvm::Value* Join8(llvm::Value* lo, llvm::Value* hi) { return b_.CreateShuffleVector(lo, hi, {0, 1, 2, 3, 4, 5, 6, 7}); }
  // Four rows of four floats into four columns, as the executor's Transpose.
  std::array<llvm::Value*, 4> Transpose4(const std::array<llvm::Value*, 4>& r) {
    // t0 holds r0[0], r1[0], r0[1], r1[1], and t1 the same of rows 2 and 3. Taking the first two
    // of each gives component 0 of all four rows, and so on. Transposing twice restores the input,
    // so StoreOutput uses the same function to turn columns back into rows.
    llvm::Value* t0 = b_.CreateShuffleVector(r[0], r[1], {0, 4, 1, 5});
    llvm::Value* t1 = b_.CreateShuffleVector(r[2], r[3], {0, 4, 1, 5});
    llvm::Value* t2 = b_.CreateShuffleVector(r[0], r[1], {2, 6, 3, 7});
    llvm::Value* t3 = b_.CreateShuffleVector(r[2], r[3], {2, 6, 3, 7});
    return {b_.CreateShuffleVector(t0, t1, {0, 1, 4, 5}), b_.CreateShuffleVector(t0, t1, {2, 3, 6, 7}),
            b_.CreateShuffleVector(t2, t3, {0, 1, 4, 5}), b_.CreateShuffleVector(t2, t3, {2, 3, 6, 7})};
  }
  // Claims just the alignment of a float, as the stream's stride is known only at run time.
  // Raising it could make the load fault.
  llvm::Value* Load4At(llvm::Value* p) { return b_.CreateAlignedLoad(v4f_, p, llvm::Align(4)); }
  llvm::Value* Offset(llvm::Value* p, llvm::Value* bytes) { return b_.CreateInBoundsGEP(i8_, p, bytes); }

  // Input register `reg` of the group from in[reg]: whole quads first/4 and the next, or the
  // elements first..first+7 transposed; saturated when the stream asks.
  Reg LoadInput(int reg) {
    // The stream's layout and saturation are run-time properties of the frame, so both ways of
    // loading are emitted and a branch picks one. The same compiled program can thus be run with
    // either layout.
    llvm::Value* data = StreamField(inPtr_, reg, offsetof(JitStream, data), ptr_);
    llvm::Value* stride = StreamField(inPtr_, reg, offsetof(JitStream, stride), i64_);
    llvm::Value* quads = StreamField(inPtr_, reg, offsetof(JitStream, quads), i32_);
    llvm::Value* saturate = StreamField(inPtr_, reg, offsetof(JitStream, saturate), i32_);
    llvm::BasicBlock* asQuads = llvm::BasicBlock::Create(ctx_, "inquads", fn_);
    llvm::BasicBlock* asElements = llvm::BasicBlock::Create(ctx_, "inelements", fn_);
    llvm::BasicBlock* join = llvm::BasicBlock::Create(ctx_, "inloaded", fn_);
    b_.CreateCondBr(b_.CreateICmpNE(quads, b_.getInt32(0)), asQuads, asElements);
    b_.SetInsertPoint(asQuads);
    // In quad layout the stride is the distance between quads, and first / 4 is the quad's number.
    // With first = 8 and a stride of 64 the two quads start at bytes 128 and 192. first must be a
    // multiple of 4 here, as the shift drops the lower two bits.
    llvm::Value* q0 = Offset(data, b_.CreateMul(b_.CreateLShr(first_, 2), stride));
    llvm::Value* q1 = Offset(q0, stride);
    Reg fromQuads;
    for (int c = 0; c < 4; ++c)
      fromQuads[size_t(c)] = Join8(Load4At(FieldPtr(q0, size_t(c) * 16)), Load4At(FieldPtr(q1, size_t(c) * 16)));
    b_.CreateBr(join);
    b_.SetInsertPoint(asElements);
    // In element layout the stride separates single lanes. With first = 8 and a stride of 16 the
    // eight rows start at bytes 128, 144 and so on up to 240. Four floats are read per lane
    // whatever the stride is.
    llvm::Value* e = Offset(data, b_.CreateMul(first_, stride));
    std::array<llvm::Value*, 4> cols[2];
    for (int h = 0; h < 2; ++h) {
      std::array<llvm::Value*, 4> rows;
      for (int k = 0; k < 4; ++k) rows[size_t(k)] = Load4At(Offset(e, b_.CreateMul(stride, b_.getInt64(uint64_t(h * 4 + k)))));
      cols[h] = Transpose4(rows);
    }
    Reg fromElements;
    for (int c = 0; c < 4; ++c) fromElements[size_t(c)] = Join8(cols[0][size_t(c)], cols[1][size_t(c)]);
    b_.CreateBr(join);
    b_.SetInsertPoint(join);
    Reg v;
    for (int c = 0; c < 4; ++c) {
      // Each value exists on just one of the two paths, so a phi merges them according to the
      // block control came from.
      llvm::PHINode* phi = b_.CreatePHI(v8f_, 2);
      phi->addIncoming(fromQuads[size_t(c)], asQuads);
      phi->addIncoming(fromElements[size_t(c)], asElements);
      v[size_t(c)] = phi;
    }
    llvm::Value* sat = b_.CreateICmpNE(saturate, b_.getInt32(0));
    for (int c = 0; c < 4; ++c) {
      llvm::Value* phi = v[size_t(c)];
      // The executor's Saturate: (v > 0 ? (v < 1 ? v : 1) : 0), NaN to 0.
      llvm::Value* clamped = Sel(b_.CreateFCmpOGT(phi, Splat(0.0f)), Sel(b_.CreateFCmpOLT(phi, Splat(1.0f)), phi, Splat(1.0f)), Splat(0.0f));
      v[size_t(c)] = Sel(sat, clamped, phi);
    }
    return v;
  }

  // Colour output n of the group to out[n], when it has data.
  void StoreOutput(int n, const Reg& v) {
    // The reverse of LoadInput with the same addressing: quads get each component's four lanes in
    // one store, elements are transposed back to one row per lane. All eight lanes are written,
    // killed ones included; the kill mask reaches the executor separately.
    llvm::Value* data = StreamField(outPtr_, n, offsetof(JitStream, data), ptr_);
    llvm::Value* stride = StreamField(outPtr_, n, offsetof(JitStream, stride), i64_);
    llvm::Value* quads = StreamField(outPtr_, n, offsetof(JitStream, quads), i32_);
    llvm::BasicBlock* store = llvm::BasicBlock::Create(ctx_, "out", fn_);
    llvm::BasicBlock* asQuads = llvm::BasicBlock::Create(ctx_, "outquads", fn_);
    llvm::BasicBlock* asElements = llvm::BasicBlock::Create(ctx_, "outelements", fn_);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(ctx_, "outdone", fn_);
    // Tested before any address is formed, so an output without data costs one branch and touches
    // no memory.
    b_.CreateCondBr(b_.CreateIsNotNull(data), store, done);
    b_.SetInsertPoint(store);
    b_.CreateCondBr(b_.CreateICmpNE(quads, b_.getInt32(0)), asQuads, asElements);
    b_.SetInsertPoint(asQuads);
    llvm::Value* q0 = Offset(data, b_.CreateMul(b_.CreateLShr(first_, 2), stride));
    llvm::Value* q[2] = {q0, Offset(q0, stride)};
    for (int h = 0; h < 2; ++h)
      for (int c = 0; c < 4; ++c) b_.CreateAlignedStore(Half4(v[size_t(c)], h), FieldPtr(q[h], size_t(c) * 16), llvm::Align(4));
    b_.CreateBr(done);
    b_.SetInsertPoint(asElements);
    llvm::Value* e = Offset(data, b_.CreateMul(first_, stride));
    for (int h = 0; h < 2; ++h) {
      std::array<llvm::Value*, 4> cols;
      for (int c = 0; c < 4; ++c) cols[size_t(c)] = Half4(v[size_t(c)], h);
      std::array<llvm::Value*, 4> rows = Transpose4(cols);
      for (int k = 0; k < 4; ++k)
        b_.CreateAlignedStore(rows[size_t(k)], Offset(e, b_.CreateMul(stride, b_.getInt64(uint64_t(h * 4 + k)))), llvm::Align(4));
    }
    b_.CreateBr(done);
    // The builder stays in the joining block, where the next output or the final return is
    // appended.
    b_.SetInsertPoint(done);
  }

  // Spreads a value exactly as given, unlike SplatValue and SplatConst, which turn -0 into +0. It
  // serves the generator's own constants; values from the program's constants go through the other
  // two.
  llvm::Constant* Splat(float v) { return llvm::ConstantVector::getSplat(llvm::ElementCount::getFixed(kLanes), llvm::ConstantFP::get(f32_, v)); }
  // A constant spread over the lanes as the interpreter spreads it: 0 + v (so -0 reads as +0).
  llvm::Value* SplatValue(llvm::Value* s) { return b_.CreateFAdd(Splat(0.0f), b_.CreateVectorSplat(kLanes, s)); }
  llvm::Constant* SplatConst(float v) { return Splat(0.0f + v); }
  llvm::Value* MaskConst(uint32_t bits) {
    std::vector<llvm::Constant*> lanes;
    for (int l = 0; l < kLanes; ++l) lanes.push_back(b_.getInt1((bits >> l) & 1u));
    return llvm::ConstantVector::get(lanes);
  }
  // Lane l becomes bit l, so a mask with lanes 0 and 3 set gives 1 + 8 = 9.
  llvm::Value* MaskToBits(llvm::Value* m) { return b_.CreateZExt(b_.CreateBitCast(m, i8_), i32_); }
  llvm::Value* Intrinsic1(llvm::Intrinsic::ID id, llvm::Value* a) {
    llvm::Function* f = llvm::Intrinsic::getDeclaration(&m_, id, {a->getType()});
    return b_.CreateCall(f, {a});
  }
  llvm::Value* Abs(llvm::Value* a) { return Intrinsic1(llvm::Intrinsic::fabs, a); }
  llvm::Value* Sel(llvm::Value* m, llvm::Value* a, llvm::Value* b) { return b_.CreateSelect(m, a, b); }
  llvm::Value* Bool01(llvm::Value* m) { return Sel(m, Splat(1.0f), Splat(0.0f)); }
  // A product where a zero factor always wins (+0).
  llvm::Value* ZMul(llvm::Value* a, llvm::Value* b) {
    // The ordered comparison is true for both +0 and -0 and false for NaN. So 0 * infinity and 0 *
    // NaN give +0, -0 * 5 gives +0 instead of -0, and NaN * 2 is still NaN.
    llvm::Value* z = b_.CreateOr(b_.CreateFCmpOEQ(a, Splat(0.0f)), b_.CreateFCmpOEQ(b, Splat(0.0f)));
    return Sel(z, Splat(0.0f), b_.CreateFMul(a, b));
  }
  // The unordered comparison of a value with itself is true just for NaN. Read as an 8-bit
  // integer, the mask is nonzero when at least one lane is NaN.
  llvm::Value* AnyNaN(llvm::Value* v) {
    llvm::Value* m = b_.CreateFCmpUNO(v, v);
    return b_.CreateICmpNE(b_.CreateBitCast(m, i8_), b_.getInt8(0));
  }
  // With a NaN operand each comparison is false except "not equal", which is true, the same as in
  // C. A code outside the list gives a mask with no lane set.
  llvm::Value* Compare(uint8_t cmp, llvm::Value* a, llvm::Value* b) {
    switch (cmp) {
      case kCmpGt: return b_.CreateFCmpOGT(a, b);
      case kCmpEq: return b_.CreateFCmpOEQ(a, b);
      case kCmpGe: return b_.CreateFCmpOGE(a, b);
      case kCmpLt: return b_.CreateFCmpOLT(a, b);
      case kCmpNe: return b_.CreateFCmpUNE(a, b);
      case kCmpLe: return b_.CreateFCmpOLE(a, b);
    }
    return MaskConst(0);
  }
  // Signed, with both limits included; lo must not exceed hi.
  llvm::Value* ClampInt(llvm::Value* v, int lo, int hi) {
    v = Sel(b_.CreateICmpSLT(v, b_.getInt32(lo)), b_.getInt32(lo), v);
    return Sel(b_.CreateICmpSGT(v, b_.getInt32(hi)), b_.getInt32(hi), v);
  }

  llvm::Value* ReadReg(int r, int c) {
    // Covers offsets that lead past the register file as well as registers Build gave no slot.
    // Both read as 0.
    if (r < 0 || r >= kLaneCount || !regs_[r][c]) return Splat(0.0f);
    return b_.CreateLoad(v8f_, regs_[r][c]);
  }

  // A constant row (four floats) the interpreter's ConstPtr would give for a row known now.
  Reg ConstRowSplat(int i, const uint8_t* swz, bool preferDef) {
    Reg o;
    // A source's kind describes its first row only. A later row of a matrix may have its own value
    // defined in the program, and Fetch asks for that by setting preferDef. With floatDef[12] = 3,
    // row 12 comes from imm[12] to imm[15]. The unsigned comparison also rejects negative rows.
    if (preferDef && unsigned(i) < unsigned(d_.floatCount) && d_.floatDef[i] >= 0) {
      const float* v = &d_.imm[size_t(d_.floatDef[i]) * 4];
      for (int c = 0; c < 4; ++c) o[c] = SplatConst(v[swz[c]]);
      return o;
    }
    if (unsigned(i) >= unsigned(d_.floatCount)) {
      for (int c = 0; c < 4; ++c) o[c] = Splat(0.0f);
      return o;
    }
    llvm::Value* row = ConstRow(i);
    for (int c = 0; c < 4; ++c) o[c] = SplatValue(b_.CreateExtractElement(row, uint64_t(swz[c])));
    return o;
  }
  // Rows of the constant block read directly are loaded once, at the start.
  llvm::Value* ConstRow(int i) {
    // Each row is loaded at most once per program and shared by its users. The load sits in the
    // entry block so that it dominates them all, which means the block must already have its
    // terminator; Build closes it before emitting operations.
    auto it = constRows_.find(i);
    if (it != constRows_.end()) return it->second;
    llvm::IRBuilderBase::InsertPoint here = b_.saveIP();
    b_.SetInsertPoint(entry_->getTerminator());
    llvm::Value* row = b_.CreateAlignedLoad(v4f_, FieldPtr(constPtr_, size_t(i) * 16), llvm::Align(4));
    b_.restoreIP(here);
    constRows_[i] = row;
    return row;
  }
  // A row at an index computed at run time: zeros outside the block.
  llvm::Value* DynConstRow(llvm::Value* idx) {
    // Compared as unsigned, so -1 becomes a huge number and fails too. An invalid index is
    // replaced by 0 to keep the unconditional load inside the block, and its result is then
    // swapped for zeros. With a floatCount of 256, index 300 loads row 0 and yields 0.
    llvm::Value* valid = b_.CreateICmpULT(idx, b_.getInt32(uint32_t(d_.floatCount)));
    llvm::Value* safe = Sel(valid, idx, b_.getInt32(0));
    llvm::Value* p = b_.CreateInBoundsGEP(i8_, constPtr_, b_.CreateMul(b_.CreateZExt(safe, i64_), b_.getInt64(16)));
    llvm::Value* row = b_.CreateAlignedLoad(v4f_, p, llvm::Align(4));
    return Sel(valid, row, llvm::Constant::getNullValue(v4f_));
  }

  // Applied after swizzling and spreading, so a negated zero constant reads as -0. FNeg flips the
  // sign bit, which 0 - x would not do for a zero.
  void ApplyMod(Reg& o, uint8_t mod) {
    for (int c = 0; c < 4; ++c) {
      switch (mod) {
        case kModNone: break;
        case kModNeg: o[c] = b_.CreateFNeg(o[c]); break;
        case kModAbs: o[c] = Abs(o[c]); break;
        case kModAbsNeg: o[c] = b_.CreateFNeg(Abs(o[c])); break;
      }
    }
  }

  // The interpreter's Fetch.
  Reg Fetch(const DecodedSrc& s, int offset = 0) {
    // offset selects a later row of a matrix operand and is 0 otherwise. The result is already
    // swizzled: o[c] holds the component that swz[c] names.
    Reg o;
    switch (s.kind) {
      case SrcKind::Lane:
        for (int c = 0; c < 4; ++c) o[c] = ReadReg(s.index + offset, s.swz[c]);
        break;
      case SrcKind::LaneRel: {
        // The register number is known only at run time, but the slots are separate variables
        // without a common address. So each register of the range is compared with the index and
        // selected on a match. With a range of 4 to 6, index 4 and aL = 1, register 5 is chosen;
        // outside the range the result stays 0.
        llvm::Value* i = b_.CreateAdd(b_.CreateLoad(i32_, aL_), b_.getInt32(int(s.index) + offset));
        for (int c = 0; c < 4; ++c) o[c] = Splat(0.0f);
        for (int r = s.rangeStart; r < s.rangeStart + s.rangeCount; ++r) {
          llvm::Value* hit = b_.CreateICmpEQ(i, b_.getInt32(r));
          for (int c = 0; c < 4; ++c) o[c] = Sel(hit, ReadReg(r, s.swz[c]), o[c]);
        }
        break;
      }
      case SrcKind::Imm:
        // The immediate holds just the first row. Later rows fall through and are looked up by
        // register number.
        if (offset == 0) {
          const float* v = &d_.imm[size_t(s.index) * 4];
          for (int c = 0; c < 4; ++c) o[c] = SplatConst(v[s.swz[c]]);
          break;
        }
        [[fallthrough]];
      case SrcKind::Const:
        o = ConstRowSplat(int(s.reg) + offset, s.swz, offset != 0);
        break;
      case SrcKind::ConstRelAL: {
        // aL is the same for all lanes, so one row serves the group, unlike the a0 case below.
        llvm::Value* i = b_.CreateAdd(b_.CreateLoad(i32_, aL_), b_.getInt32(int(s.reg) + offset));
        llvm::Value* row = DynConstRow(i);
        for (int c = 0; c < 4; ++c) o[c] = SplatValue(b_.CreateExtractElement(row, uint64_t(s.swz[c])));
        break;
      }
      case SrcKind::ConstRelA0: {
        // One constant row per lane: gathers of each component, lanes outside the block
        // reading 0 (the interpreter's zero row).
        llvm::Value* a = ReadReg(kLaneAddr, s.relComp);
        llvm::Type* v8i = llvm::FixedVectorType::get(i32_, kLanes);
        // The saturating conversion is defined for all inputs: NaN gives 0 and large values stick
        // at the integer limits. The plain conversion would give poison, and the range check below
        // could not be relied upon.
        llvm::Function* sat = llvm::Intrinsic::getDeclaration(&m_, llvm::Intrinsic::fptosi_sat, {v8i, v8f_});
        llvm::Value* idx = b_.CreateAdd(b_.CreateCall(sat, {a}), b_.CreateVectorSplat(kLanes, b_.getInt32(int(s.reg) + offset)));
        llvm::Value* valid = b_.CreateICmpULT(idx, b_.CreateVectorSplat(kLanes, b_.getInt32(uint32_t(d_.floatCount))));
        llvm::Value* safe = Sel(valid, idx, llvm::Constant::getNullValue(v8i));
        // Rows become float positions: row 12 starts at 48, and its component 2 is at 50.
        llvm::Value* first = b_.CreateShl(safe, b_.CreateVectorSplat(kLanes, b_.getInt32(2)));
        for (int c = 0; c < 4; ++c) {
          llvm::Value* elem = b_.CreateAdd(first, b_.CreateVectorSplat(kLanes, b_.getInt32(s.swz[c])));
          llvm::Value* ptrs = b_.CreateInBoundsGEP(f32_, constPtr_, elem);
          // Lanes whose index is invalid are masked off: no memory is read for them and they take
          // the 0 passed in.
          o[c] = b_.CreateMaskedGather(v8f_, ptrs, llvm::Align(4), valid, Splat(0.0f));
        }
        break;
      }
    }
    ApplyMod(o, s.mod);
    return o;
  }

  // The lanes of component c a write acts on: null for all of them.
  llvm::Value* WriteLanes(const DecodedOp& op, int c) {
    if (!(op.flags & kFlagPredicated)) return nullptr;
    // Each component may test a different predicate component through predSwz. Any nonzero value
    // counts as set; Setp writes 1 and 0.
    llvm::Value* on = b_.CreateFCmpUNE(ReadReg(kLanePred, op.predSwz[c]), Splat(0.0f));
    if (op.flags & kFlagPredNot) on = b_.CreateNot(on);
    return on;
  }

  void StoreMasked(int r, int c, llvm::Value* v, llvm::Value* lanes, llvm::Value* cond) {
    if (r < 0 || r >= kLaneCount || !regs_[r][c]) return;
    // Reads the old value and selects, since a partial write must keep the other lanes. lanes is a
    // mask per lane, while cond is one flag for the whole vector, used for relative destinations.
    // Either may be null, meaning no restriction.
    llvm::Value* old = b_.CreateLoad(v8f_, regs_[r][c]);
    llvm::Value* nv = lanes ? Sel(lanes, v, old) : v;
    if (cond) nv = Sel(cond, nv, old);
    b_.CreateStore(nv, regs_[r][c]);
  }

  // The interpreter's Write.
  void Write(const DecodedOp& op, Reg res) {
    // res is passed by value, so saturating it here does not disturb the caller. Components
    // outside the write mask are neither saturated nor stored, and their entries in res are not
    // read.
    if (op.dstKind == DstKind::None) return;
    if (op.flags & kFlagSat) {
      for (int c = 0; c < 4; ++c) {
        if (!(op.mask & (1u << c))) continue;
        llvm::Value* v = res[c];
        // The comparison with 0 comes first and fails for NaN, so a saturated NaN becomes 0. With
        // the two steps swapped it would become 1.
        v = Sel(b_.CreateFCmpOGT(v, Splat(0.0f)), v, Splat(0.0f));
        v = Sel(b_.CreateFCmpOLT(v, Splat(1.0f)), v, Splat(1.0f));
        res[c] = v;
      }
    }
    for (int c = 0; c < 4; ++c) {
      if (!(op.mask & (1u << c))) continue;
      llvm::Value* lanes = WriteLanes(op, c);
      if (op.dstKind == DstKind::Lane) {
        StoreMasked(op.dst, c, res[c], lanes, nullptr);
      } else {
        // A relative destination mirrors the relative read in Fetch: each register of the range
        // gets a conditional store, and one at most matches. An index outside the range writes
        // nothing.
        llvm::Value* i = b_.CreateAdd(b_.CreateLoad(i32_, aL_), b_.getInt32(op.dst));
        for (int r = op.dstRangeStart; r < op.dstRangeStart + op.dstRangeCount; ++r)
          StoreMasked(r, c, res[c], lanes, b_.CreateICmpEQ(i, b_.getInt32(r)));
      }
    }
  }

  llvm::Value* Rcp(llvm::Value* f) {
    llvm::Value* r = b_.CreateFDiv(Splat(1.0f), f);
    // Both zeros give +infinity; the division alone would give -infinity for -0.
    return Sel(b_.CreateFCmpOEQ(f, Splat(0.0f)), Splat(__builtin_inff()), r);
  }
  llvm::Value* Rsq(llvm::Value* f) {
    // The sign is dropped before the root, so an input of -4 gives 0.5 and not NaN.
    llvm::Value* a = Abs(f);
    llvm::Value* r = b_.CreateFDiv(Splat(1.0f), Intrinsic1(llvm::Intrinsic::sqrt, a));
    return Sel(b_.CreateFCmpOEQ(a, Splat(0.0f)), Splat(__builtin_inff()), r);
  }
  // A value computed with plain products, and how to compute it with zero-wins products; the
  // interpreter takes the second for any vector where the first has a NaN lane.
  struct Careful {
    llvm::Value* fast;
    // Emits its instructions when called, at the builder's current position. Resolve calls it
    // inside the rarely taken block, so the ordinary path does not pay for it.
    std::function<llvm::Value*()> slow;
  };
  // Resolves several at once: one rarely taken branch for the whole operation.
  std::vector<llvm::Value*> Resolve(const std::vector<Careful>& v) {
    // v must not be empty, or there would be no condition to branch on.
    llvm::Value* any = nullptr;
    for (const Careful& c : v) any = any ? b_.CreateOr(any, AnyNaN(c.fast)) : AnyNaN(c.fast);
    llvm::BasicBlock* from = b_.GetInsertBlock();
    llvm::BasicBlock* slow = llvm::BasicBlock::Create(ctx_, "nan", fn_);
    llvm::BasicBlock* cont = llvm::BasicBlock::Create(ctx_, "cont", fn_);
    b_.CreateCondBr(any, slow, cont, llvm::MDBuilder(ctx_).createBranchWeights(1, 1000));
    b_.SetInsertPoint(slow);
    std::vector<llvm::Value*> careful;
    // Decided for each value but for its whole vector: one NaN lane switches all eight lanes of
    // that value to the slow form, while other values of the operation keep the fast one. The
    // difference shows in healthy lanes too: -2 * 0 is -0 in the fast form and +0 in the slow one.
    for (const Careful& c : v) careful.push_back(Sel(AnyNaN(c.fast), c.slow(), c.fast));
    // Taken after the slow code has been emitted. The phis need the block that really jumps to
    // cont, and that would differ from slow if the emitted code had opened further blocks.
    llvm::BasicBlock* slowEnd = b_.GetInsertBlock();
    b_.CreateBr(cont);
    b_.SetInsertPoint(cont);
    std::vector<llvm::Value*> out;
    for (size_t i = 0; i < v.size(); ++i) {
      llvm::PHINode* phi = b_.CreatePHI(v8f_, 2);
      phi->addIncoming(v[i].fast, from);
      phi->addIncoming(careful[i], slowEnd);
      out.push_back(phi);
    }
    return out;
  }
  Careful Dp(const Reg& a, const Reg& b, int n) {
    // Adds from left to right, and the order must stay, since floating-point sums depend on it.
    // For (0, 1, 0) and (infinity, 2, 3) the plain sum is NaN and the slow one 0 + 2 + 0 = 2. The
    // lambda copies a and b because the caller's registers may be gone when Resolve runs it.
    llvm::Value* r = b_.CreateFMul(a[0], b[0]);
    for (int k = 1; k < n; ++k) r = b_.CreateFAdd(r, b_.CreateFMul(a[k], b[k]));
    return {r, [this, a, b, n] {
              llvm::Value* z = ZMul(a[0], b[0]);
              for (int k = 1; k < n; ++k) z = b_.CreateFAdd(z, ZMul(a[k], b[k]));
              return z;
            }};
  }
  // The interpreter's floor: truncation through integers, corrected downwards; values of
  // 2^23 and beyond (and NaN) stay as they are.
  llvm::Value* Floor(llvm::Value* a) {
    // -1.5 truncates to -1, which is greater than -1.5, so 1 is subtracted and the result is -2;
    // 2.7 simply gives 2. For large values and NaN the integer conversion has no defined result,
    // so the final select must discard it.
    llvm::Value* small = b_.CreateFCmpOLT(Abs(a), Splat(8388608.0f));
    llvm::Type* v8i = llvm::FixedVectorType::get(i32_, kLanes);
    llvm::Value* t = b_.CreateSIToFP(b_.CreateFPToSI(a, v8i), v8f_);
    t = b_.CreateFSub(t, Sel(b_.CreateFCmpOGT(t, a), Splat(1.0f), Splat(0.0f)));
    return Sel(small, t, a);
  }
  llvm::Value* ToAddress(llvm::Value* v, bool nearest) {
    // With nearest set, 2.5 becomes 3 and -1.5 becomes -1; without it, 1.7 becomes 1. The result
    // is then limited to -65536 to 65536, and NaN ends at the lower limit because its comparison
    // fails.
    llvm::Value* f = Intrinsic1(llvm::Intrinsic::floor, nearest ? b_.CreateFAdd(v, Splat(0.5f)) : v);
    f = Sel(b_.CreateFCmpOGE(f, Splat(-65536.0f)), f, Splat(-65536.0f));
    return Sel(b_.CreateFCmpOGT(f, Splat(65536.0f)), Splat(65536.0f), f);
  }
  template <int kStep>
  llvm::Value* QuadDiff(llvm::Value* v) {
    // kStep 1 pairs lanes 0-1 and 2-3 of each quad, kStep 2 pairs 0-2 and 1-3, and both lanes of a
    // pair get the same difference. For lanes 10, 13, 20, 26 step 1 gives 3, 3, 6, 6 and step 2
    // gives 10, 13, 10, 13. The two quads never mix.
    int hi[kLanes], lo[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      int q = l & ~3, p = l & 3;
      hi[l] = q + (p | kStep);
      lo[l] = q + (p & ~kStep);
    }
    return b_.CreateFSub(b_.CreateShuffleVector(v, hi), b_.CreateShuffleVector(v, lo));
  }

  // Hands registers to a helper of the executor and reads its result.
  Reg CallHelper(JitHelper fn, const DecodedOp& op, const Reg* a, const Reg* b, const Reg* c) {
    // Copies the arguments into the scratch slots, as the helper takes them by address; an absent
    // argument is passed as a null pointer.
    const Reg* in[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
      if (!in[k]) continue;
      for (int comp = 0; comp < 4; ++comp)
        b_.CreateAlignedStore((*in[k])[comp], b_.CreateConstInBoundsGEP2_32(scratch_[k]->getAllocatedType(), scratch_[k], 0, comp), llvm::Align(32));
    }
    // The result is cleared first, so a component that the helper leaves alone reads as 0 and not
    // as a leftover of the previous call.
    for (int comp = 0; comp < 4; ++comp)
      b_.CreateAlignedStore(Splat(0.0f), b_.CreateConstInBoundsGEP2_32(scratch_[3]->getAllocatedType(), scratch_[3], 0, comp), llvm::Align(32));
    auto* fty = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, ptr_, ptr_, ptr_, ptr_, ptr_, i32_}, false);
    // This address and the operation's below are built into the machine code as numbers. The code
    // is therefore valid in this process only, and the decoded program must stay in place,
    // unmoved, for as long as the code can run.
    llvm::Value* callee = b_.CreateIntToPtr(b_.getInt64(reinterpret_cast<uint64_t>(fn)), ptr_);
    llvm::Value* opPtr = b_.CreateIntToPtr(b_.getInt64(reinterpret_cast<uint64_t>(&op)), ptr_);
    llvm::Value* nul = llvm::ConstantPointerNull::get(ptr_);
    llvm::Value* exec = b_.getInt32(kAllLanes);
    b_.CreateCall(fty, callee, {runPtr_, opPtr, a ? scratch_[0] : nul, b ? scratch_[1] : nul, c ? scratch_[2] : nul, scratch_[3], exec});
    Reg res;
    for (int comp = 0; comp < 4; ++comp)
      res[comp] = b_.CreateAlignedLoad(v8f_, b_.CreateConstInBoundsGEP2_32(scratch_[3]->getAllocatedType(), scratch_[3], 0, comp), llvm::Align(32));
    return res;
  }

  // The interpreter's SampleFetched: texldp divides by w, implicit levels take the quad's
  // derivatives of the coordinates, texldl has none; then one request a quad.
  Reg Sample(const DecodedOp& op) {
    // The projection must come before the differences below, so that the derivatives are those of
    // the divided coordinates. Just the first three components are divided; w keeps its value.
    Reg coord = Fetch(op.src[0]), gx, gy;
    if (op.op == XOp::TexLdP)
      for (int c = 0; c < 3; ++c) coord[c] = b_.CreateFDiv(coord[c], coord[3]);
    const SampleMode mode = op.op == XOp::TexLdB ? SampleMode::Bias
                          : op.op == XOp::TexLdL ? SampleMode::Level
                          : op.op == XOp::TexLdD ? SampleMode::Gradient
                                                 : SampleMode::Implicit;
    if (op.op == XOp::TexLdD) {
      gx = Fetch(op.src[2]);
      gy = Fetch(op.src[3]);
    } else if (mode != SampleMode::Level) {
      // Neighbouring lanes within each quad supply the derivatives. In Level mode gx and gy stay
      // unset, which is why the requests below put zeros there.
      for (int c = 0; c < 4; ++c) {
        gx[c] = QuadDiff<1>(coord[c]);
        gy[c] = QuadDiff<2>(coord[c]);
      }
    }
    const bool level = mode == SampleMode::Level;
    const bool lod = mode == SampleMode::Bias || level;
    // Made at the first lookup and reused by later ones. They belong in the entry block so that
    // lookups inside loops do not take more stack on each pass.
    if (!request_) {
      llvm::IRBuilderBase::InsertPoint here = b_.saveIP();
      b_.SetInsertPoint(entry_->getTerminator());
      request_ = b_.CreateAlloca(llvm::ArrayType::get(i8_, 2 * sizeof(SampleRequest)), nullptr, "requests");
      request_->setAlignment(llvm::Align(16));
      texels_ = b_.CreateAlloca(v4f_, b_.getInt32(8), "texels");
      texels_->setAlignment(llvm::Align(16));
      b_.restoreIP(here);
    }
    // The sampler number tells the two kinds of program apart: sampler 2 is passed as 2 from a
    // pixel program and as 259 from a vertex program.
    const unsigned sampler = d_.pixel ? op.aux : 257 + op.aux;
    llvm::Value* zero = llvm::Constant::getNullValue(v4f_);
    for (int h = 0; h < 2; ++h) {
      const size_t at = size_t(h) * sizeof(SampleRequest);
      auto half = [&](llvm::Value* v) { return b_.CreateShuffleVector(v, {4 * h, 4 * h + 1, 4 * h + 2, 4 * h + 3}); };
      auto put = [&](size_t offset, llvm::Value* v) { b_.CreateAlignedStore(v, FieldPtr(request_, at + offset), llvm::Align(4)); };
      b_.CreateAlignedStore(b_.getInt32(sampler), FieldPtr(request_, at + offsetof(SampleRequest, sampler)), llvm::Align(4));
      b_.CreateStore(b_.getInt8(op.texType), FieldPtr(request_, at + offsetof(SampleRequest, type)));
      b_.CreateStore(b_.getInt8(uint8_t(mode)), FieldPtr(request_, at + offsetof(SampleRequest, mode)));
      for (int c = 0; c < 4; ++c) {
        put(offsetof(SampleRequest, coord) + size_t(c) * 16, half(coord[c]));
        put(offsetof(SampleRequest, ddx) + size_t(c) * 16, level ? zero : half(gx[c]));
        put(offsetof(SampleRequest, ddy) + size_t(c) * 16, level ? zero : half(gy[c]));
      }
      // Bias and explicit level both travel in the w component of the coordinate; mode tells the
      // executor which of the two it is.
      put(offsetof(SampleRequest, lod), lod ? half(coord[3]) : zero);
    }
    auto* fty = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, ptr_, ptr_}, false);
    llvm::Value* callee = b_.CreateIntToPtr(b_.getInt64(reinterpret_cast<uint64_t>(helpers_.sample)), ptr_);
    b_.CreateCall(fty, callee, {runPtr_, request_, texels_});
    // The second source names the sampler, and its swizzle is applied to the fetched texels. With
    // swz[0] = 2, the second quad's x comes from row 4 * 1 + 2 = 6.
    const uint8_t* swz = op.src[1].swz;
    Reg res;
    for (int c = 0; c < 4; ++c) {
      llvm::Value* parts[2];
      for (int h = 0; h < 2; ++h)
        parts[h] = b_.CreateAlignedLoad(v4f_, b_.CreateConstInBoundsGEP1_32(v4f_, texels_, 4 * h + swz[c]), llvm::Align(16));
      res[c] = b_.CreateShuffleVector(parts[0], parts[1], {0, 1, 2, 3, 4, 5, 6, 7});
    }
    return res;
  }

  llvm::Value* BoolConst(uint32_t reg) {
    // A value defined in the program is fixed, so it is built in as a constant and the optimiser
    // can drop the branch not taken. Other registers are read from the frame, four bytes each,
    // with any nonzero value meaning true.
    if (d_.boolDefined & (1u << reg)) return b_.getInt1((d_.boolDefValue >> reg) & 1u);
    llvm::Value* v = b_.CreateLoad(i32_, FieldPtr(boolPtr_, size_t(reg) * 4));
    return b_.CreateICmpNE(v, b_.getInt32(0));
  }
  llvm::Value* IntConst(uint32_t reg, int comp) {
    if (d_.intDefined & (1u << reg)) return b_.getInt32(uint32_t(d_.intDef[reg][comp]));
    return b_.CreateLoad(i32_, FieldPtr(intPtr_, size_t(reg) * 16 + size_t(comp) * 4));
  }

  // The state of one rep or loop: passes left, what to add to aL after each pass, and the aL to
  // restore at the end.
  struct LoopSlots {
    llvm::AllocaInst* count;
    llvm::AllocaInst* step;
    llvm::AllocaInst* prevAL;
  };
  LoopSlots& Slots(int pc) {
    // Keyed by the index of the loop's start. EndRep and EndLoop pass their target, which is that
    // index, and so find the same slots; nested loops each have their own.
    auto it = loops_.find(pc);
    if (it != loops_.end()) return it->second;
    llvm::IRBuilderBase::InsertPoint here = b_.saveIP();
    b_.SetInsertPoint(entry_->getTerminator());
    LoopSlots s{b_.CreateAlloca(i32_), b_.CreateAlloca(i32_), b_.CreateAlloca(i32_)};
    b_.restoreIP(here);
    return loops_[pc] = s;
  }

  // Emits one operation; false when it ended the block with a jump.
  bool EmitOp(int pc, const DecodedOp& op) {
    // Sources are fetched completely before Write stores anything, so an operation may use its
    // destination as a source and still read the old values.
    Reg res;
    switch (op.op) {
      case XOp::Nop:
        return true;
      case XOp::Mov:
        Write(op, Fetch(op.src[0]));
        return true;
      case XOp::MovA11:
      case XOp::MovA: {
        Reg a = Fetch(op.src[0]);
        // MovA rounds to the nearest integer, MovA11 rounds down.
        for (int k = 0; k < 4; ++k) res[k] = ToAddress(a[k], op.op == XOp::MovA);
        Write(op, res);
        return true;
      }
      case XOp::Add: case XOp::Sub: case XOp::Mul: case XOp::Min: case XOp::Max: case XOp::Slt: case XOp::Sge: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]);
        for (int k = 0; k < 4; ++k) {
          llvm::Value *p = a[k], *q = b[k];
          switch (op.op) {
            case XOp::Add: res[k] = b_.CreateFAdd(p, q); break;
            case XOp::Sub: res[k] = b_.CreateFSub(p, q); break;
            case XOp::Mul:
              res[k] = b_.CreateFMul(p, q);
              break;
            // With a NaN on either side the comparison fails and the second operand is taken, here
            // and in Max. The order of the operands therefore matters.
            case XOp::Min: res[k] = Sel(b_.CreateFCmpOLT(p, q), p, q); break;
            case XOp::Max: res[k] = Sel(b_.CreateFCmpOGE(p, q), p, q); break;
            case XOp::Slt: res[k] = Bool01(b_.CreateFCmpOLT(p, q)); break;
            default: res[k] = Bool01(b_.CreateFCmpOGE(p, q)); break;
          }
        }
        if (op.op == XOp::Mul) {
          std::vector<Careful> v;
          // Only written components take part, so a NaN in a component that is thrown away does
          // not trigger the slow path. The results come back packed: for a mask of x and z, r[0]
          // belongs to x and r[1] to z, hence the separate counter i.
          for (int k = 0; k < 4; ++k)
            if (op.mask & (1u << k)) v.push_back({res[k], [this, p = a[k], q = b[k]] { return ZMul(p, q); }});
          std::vector<llvm::Value*> r = Resolve(v);
          for (int k = 0, i = 0; k < 4; ++k)
            if (op.mask & (1u << k)) res[k] = r[size_t(i++)];
        }
        Write(op, res);
        return true;
      }
      case XOp::Mad: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]), c = Fetch(op.src[2]);
        std::vector<Careful> v;
        for (int k = 0; k < 4; ++k)
          if (op.mask & (1u << k))
            v.push_back({b_.CreateFAdd(b_.CreateFMul(a[k], b[k]), c[k]),
                         [this, p = a[k], q = b[k], r = c[k]] { return b_.CreateFAdd(ZMul(p, q), r); }});
        std::vector<llvm::Value*> r = Resolve(v);
        for (int k = 0, i = 0; k < 4; ++k) res[k] = (op.mask & (1u << k)) ? r[size_t(i++)] : Splat(0.0f);
        Write(op, res);
        return true;
      }
      case XOp::Lrp: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]), c = Fetch(op.src[2]);
        // The product is zero-wins from the start and needs no Resolve: a factor of 0 gives c even
        // where b - c is infinite.
        for (int k = 0; k < 4; ++k) res[k] = b_.CreateFAdd(ZMul(a[k], b_.CreateFSub(b[k], c[k])), c[k]);
        Write(op, res);
        return true;
      }
      case XOp::Rcp:
      case XOp::Rsq: {
        Reg a = Fetch(op.src[0]);
        // Scalar operations read the fourth component after swizzling and copy the result to all
        // four.
        llvm::Value* r = op.op == XOp::Rcp ? Rcp(a[3]) : Rsq(a[3]);
        for (int k = 0; k < 4; ++k) res[k] = r;
        Write(op, res);
        return true;
      }
      case XOp::Exp: case XOp::Log: case XOp::ExpP11: case XOp::LogP11: case XOp::Lit: case XOp::SinCos: {
        Reg a = Fetch(op.src[0]);
        // One helper serves all these operations; it is handed the operation itself to tell them
        // apart.
        Write(op, CallHelper(helpers_.scalar, op, &a, nullptr, nullptr));
        return true;
      }
      case XOp::Pow: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]);
        Write(op, CallHelper(helpers_.scalar, op, &a, &b, nullptr));
        return true;
      }
      case XOp::Dp3:
      case XOp::Dp4: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]);
        llvm::Value* r = Resolve({Dp(a, b, op.op == XOp::Dp3 ? 3 : 4)})[0];
        for (int k = 0; k < 4; ++k) res[k] = r;
        Write(op, res);
        return true;
      }
      case XOp::Dst: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]);
        res[0] = Splat(1.0f);
        res[1] = ZMul(a[1], b[1]);
        res[2] = a[2];
        res[3] = b[3];
        Write(op, res);
        return true;
      }
      case XOp::Frc: {
        Reg a = Fetch(op.src[0]);
        // -1.25 has a floor of -2 and gives 0.75. From 2^23 upwards a finite value is its own
        // floor, so the result is 0.
        for (int k = 0; k < 4; ++k) res[k] = b_.CreateFSub(a[k], Floor(a[k]));
        Write(op, res);
        return true;
      }
      case XOp::M4x4: case XOp::M4x3: case XOp::M3x4: case XOp::M3x3: case XOp::M3x2: {
        int rows = (op.op == XOp::M4x4 || op.op == XOp::M3x4) ? 4 : (op.op == XOp::M3x2) ? 2 : 3;
        bool four = op.op == XOp::M4x4 || op.op == XOp::M4x3;
        Reg a = Fetch(op.src[0]);
        std::vector<Careful> v;
        // Each row is a dot product of the vector with the next register. They are resolved
        // together, so a matrix has one branch instead of one per row, though each row still
        // decides by itself which form it takes.
        for (int k = 0; k < rows; ++k) v.push_back(Dp(a, Fetch(op.src[1], k), four ? 4 : 3));
        std::vector<llvm::Value*> r = Resolve(v);
        for (int k = 0; k < rows; ++k) res[k] = r[size_t(k)];
        for (int k = rows; k < 4; ++k) res[k] = Splat(0.0f);
        Write(op, res);
        return true;
      }
      case XOp::Crs: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]);
        res[0] = b_.CreateFSub(ZMul(a[1], b[2]), ZMul(a[2], b[1]));
        res[1] = b_.CreateFSub(ZMul(a[2], b[0]), ZMul(a[0], b[2]));
        res[2] = b_.CreateFSub(ZMul(a[0], b[1]), ZMul(a[1], b[0]));
        res[3] = Splat(0.0f);
        Write(op, res);
        return true;
      }
      case XOp::Sgn: {
        Reg a = Fetch(op.src[0]);
        // NaN fails both comparisons and gives 0.
        for (int k = 0; k < 4; ++k)
          res[k] = Sel(b_.CreateFCmpOGT(a[k], Splat(0.0f)), Splat(1.0f), Sel(b_.CreateFCmpOLT(a[k], Splat(0.0f)), Splat(-1.0f), Splat(0.0f)));
        Write(op, res);
        return true;
      }
      case XOp::Abs: {
        Reg a = Fetch(op.src[0]);
        for (int k = 0; k < 4; ++k) res[k] = Abs(a[k]);
        Write(op, res);
        return true;
      }
      case XOp::Nrm: {
        Reg a = Fetch(op.src[0]);
        // A zero vector has a dot product of 0 and so a factor of infinity; the zero-wins product
        // below then leaves it at 0 instead of NaN. The factor comes from x, y and z but scales w
        // too.
        llvm::Value* r = Rsq(Resolve({Dp(a, a, 3)})[0]);
        for (int k = 0; k < 4; ++k) res[k] = ZMul(a[k], r);
        Write(op, res);
        return true;
      }
      case XOp::Cmp:
      case XOp::Cnd: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]), c = Fetch(op.src[2]);
        // Cmp takes the second source from 0 upwards, Cnd strictly above 0.5. NaN fails both tests
        // and takes the third.
        for (int k = 0; k < 4; ++k)
          res[k] = Sel(op.op == XOp::Cmp ? b_.CreateFCmpOGE(a[k], Splat(0.0f)) : b_.CreateFCmpOGT(a[k], Splat(0.5f)), b[k], c[k]);
        Write(op, res);
        return true;
      }
      case XOp::Dp2Add: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]), c = Fetch(op.src[2]);
        llvm::Value* r = b_.CreateFAdd(b_.CreateFAdd(ZMul(a[0], b[0]), ZMul(a[1], b[1])), c[3]);
        for (int k = 0; k < 4; ++k) res[k] = r;
        Write(op, res);
        return true;
      }
      case XOp::Dsx:
      case XOp::Dsy: {
        Reg a = Fetch(op.src[0]);
        for (int k = 0; k < 4; ++k) res[k] = op.op == XOp::Dsx ? QuadDiff<1>(a[k]) : QuadDiff<2>(a[k]);
        Write(op, res);
        return true;
      }
      case XOp::Setp: {
        Reg a = Fetch(op.src[0]), b = Fetch(op.src[1]);
        for (int k = 0; k < 4; ++k) res[k] = Bool01(Compare(op.cmp, a[k], b[k]));
        Write(op, res);
        return true;
      }
      case XOp::TexKill: {
        // Adds to the lanes killed earlier and does not stop the program: killed lanes go on
        // computing beside the others. A lane is killed when a tested component is below 0, so -0
        // and NaN do not kill.
        llvm::Value* killed = b_.CreateLoad(i32_, killedSlot_);
        for (int k = 0; k < 4; ++k) {
          if (!(op.mask & (1u << k))) continue;
          llvm::Value* m = b_.CreateFCmpOLT(ReadReg(op.src[0].index, k), Splat(0.0f));
          if (llvm::Value* lanes = WriteLanes(op, k)) m = b_.CreateAnd(m, lanes);
          killed = b_.CreateOr(killed, MaskToBits(m));
        }
        b_.CreateStore(killed, killedSlot_);
        return true;
      }
      case XOp::TexLd: case XOp::TexLdP: case XOp::TexLdB: case XOp::TexLdL: case XOp::TexLdD:
        Write(op, Sample(op));
        return true;

      // ---- Uniform flow control ----
      case XOp::IfB: {
        llvm::Value* cond = BoolConst(op.aux);
        if (op.flags & kFlowNot) cond = b_.CreateNot(cond);
        b_.CreateCondBr(cond, blocks_[size_t(pc) + 1], blocks_[size_t(op.target)]);
        return false;
      }
      // Reached when the taken side of the if runs to its end: it jumps over the else side, which
      // starts in the block behind this operation.
      case XOp::ElseU:
        b_.CreateBr(blocks_[size_t(op.target)]);
        return false;
      case XOp::EndIfU:
        return true;
      case XOp::Rep:
      case XOp::Loop: {
        LoopSlots& s = Slots(pc);
        // The upper limit of 255 is the factor Supported uses for its worst case; the two must be
        // changed together.
        llvm::Value* count = ClampInt(IntConst(op.aux, 0), 0, 255);
        b_.CreateStore(count, s.count);
        // Saved before Loop changes it, so that the end can restore the enclosing loop's value.
        // The step is set to 0 for Rep, whose end shares the code that advances aL and must leave
        // it alone.
        b_.CreateStore(b_.CreateLoad(i32_, aL_), s.prevAL);
        b_.CreateStore(b_.getInt32(0), s.step);
        llvm::BasicBlock* enter = llvm::BasicBlock::Create(ctx_, "enter" + std::to_string(pc), fn_);
        // A count of 0 skips the body and goes straight behind the loop end. That path bypasses
        // the restore, which is correct because aL has not been changed yet.
        b_.CreateCondBr(b_.CreateICmpEQ(count, b_.getInt32(0)), blocks_[size_t(op.target) + 1], enter);
        b_.SetInsertPoint(enter);
        if (op.op == XOp::Loop) {
          b_.CreateStore(ClampInt(IntConst(op.aux, 1), -1024, 1024), aL_);
          b_.CreateStore(ClampInt(IntConst(op.aux, 2), -128, 127), s.step);
        }
        b_.CreateBr(blocks_[size_t(pc) + 1]);
        return false;
      }
      case XOp::EndRep:
      case XOp::EndLoop: {
        LoopSlots& s = Slots(op.target);
        // Counts down after the body: a count of 3 leaves 2, 1 and then 0, which is three passes.
        // A Loop starting at 4 with a step of 2 sees aL as 4, 6 and 8.
        llvm::Value* left = b_.CreateSub(b_.CreateLoad(i32_, s.count), b_.getInt32(1));
        b_.CreateStore(left, s.count);
        llvm::BasicBlock* again = llvm::BasicBlock::Create(ctx_, "again" + std::to_string(pc), fn_);
        llvm::BasicBlock* done = llvm::BasicBlock::Create(ctx_, "done" + std::to_string(pc), fn_);
        b_.CreateCondBr(b_.CreateICmpSGT(left, b_.getInt32(0)), again, done);
        b_.SetInsertPoint(again);
        b_.CreateStore(b_.CreateAdd(b_.CreateLoad(i32_, aL_), b_.CreateLoad(i32_, s.step)), aL_);
        // Back to the body's first operation, not to the loop's start, which would reset the
        // counter.
        b_.CreateBr(blocks_[size_t(op.target) + 1]);
        b_.SetInsertPoint(done);
        b_.CreateStore(b_.CreateLoad(i32_, s.prevAL), aL_);
        b_.CreateBr(blocks_[size_t(pc) + 1]);
        return false;
      }
      default:
        return true;  // never reached: Supported() refuses the rest
    }
  }

  llvm::LLVMContext& ctx_;
  llvm::Module& m_;
  // Holds the current insertion point, which all the emitting methods share. Code that needs the
  // entry block saves this point and restores it afterwards.
  llvm::IRBuilder<> b_;
  const Program& p_;
  const DecodedProgram& d_;
  JitHelpers helpers_;
  llvm::Type *f32_, *i32_, *i64_, *i8_;
  llvm::FixedVectorType *v8f_, *v8i1_, *v4f_;
  llvm::PointerType* ptr_;
  llvm::Function* fn_ = nullptr;
  llvm::BasicBlock* entry_ = nullptr;
  llvm::BasicBlock* exit_ = nullptr;
  std::vector<llvm::BasicBlock*> blocks_;
  llvm::Value *regsPtr_ = nullptr, *constPtr_ = nullptr, *intPtr_ = nullptr, *boolPtr_ = nullptr, *runPtr_ = nullptr;
  llvm::Value *inPtr_ = nullptr, *outPtr_ = nullptr, *first_ = nullptr;  // pixel programs' streams
  llvm::AllocaInst* killedSlot_ = nullptr;
  llvm::AllocaInst* aL_ = nullptr;
  llvm::AllocaInst* scratch_[4] = {};
  llvm::AllocaInst* request_ = nullptr;  // the texture lookups' two requests
  llvm::AllocaInst* texels_ = nullptr;   // and their answers, [quad][component]
  // One stack slot per component; null for a register that Build found unused.
  llvm::AllocaInst* regs_[kLaneCount][4] = {};
  std::map<int, llvm::Value*> constRows_;
  std::map<int, LoopSlots> loops_;
};

void Optimize(llvm::Module& m, llvm::TargetMachine* tm) {
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cgam;
  llvm::ModuleAnalysisManager mam;
  llvm::PassBuilder pb(tm);
  pb.registerModuleAnalyses(mam);
  pb.registerCGSCCAnalyses(cgam);
  pb.registerFunctionAnalyses(fam);
  pb.registerLoopAnalyses(lam);
  // Lets a pass at one level ask for analyses of another, which the function pipeline needs when
  // it is run through the module manager.
  pb.crossRegisterProxies(lam, fam, cgam, mam);
  // A short function pipeline: registers into SSA values, local simplification and common
  // subexpressions. The code is straight vector arithmetic with few branches; the full
  // O1/O2 pipelines cost many times more compile time for no measurable speed here.
  llvm::FunctionPassManager fpm;
  // Comes first because the passes after it work best on SSA values, and until now each register
  // access is a load or a store. The scratch arrays remain in memory, as their addresses are
  // handed to helpers.
  fpm.addPass(llvm::SROAPass());
  fpm.addPass(llvm::EarlyCSEPass(true));
  fpm.addPass(llvm::InstCombinePass());
  fpm.addPass(llvm::SimplifyCFGPass());
  fpm.addPass(llvm::GVNPass());
  fpm.addPass(llvm::DCEPass());
  llvm::ModulePassManager mpm;
  mpm.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(fpm)));
  mpm.run(m, mam);
}

}  // namespace

// Relaxed order is enough: the flag stands alone and no other data is published through it.
bool ShaderJitEnabled() { return JitFlag().load(std::memory_order_relaxed); }
// Affects later queries only. Programs already compiled stay usable, and CompileShader does not
// look at the flag, so asking first is up to the caller.
void SetShaderJitEnabled(bool enabled) { JitFlag().store(enabled); }

ShaderJitCounters& JitCounters() {
  static ShaderJitCounters counters;
  return counters;
}

// Returns null when the program cannot be compiled, with the reason in whyNot unless that is null.
// The program must outlive the returned object, because the machine code holds addresses of its
// operations.
std::unique_ptr<CompiledShader> CompileShader(const Program& program, const JitHelpers& helpers, std::string* whyNot) {
  // Taken before the engine is fetched and the lock acquired, so the reported time includes
  // waiting for another thread's compilation and, on the first call, starting the JIT.
  auto start = std::chrono::steady_clock::now();
  std::string why;
  uint64_t worst = 0;
  const DecodedProgram& d = program.Decoded();
  // Checked before the engine is touched, so a program that is refused neither starts the JIT nor
  // waits for the lock.
  if (!Supported(d, &worst, &why)) {
    if (whyNot) *whyNot = why;
    return nullptr;
  }
  Engine& e = TheEngine();
  if (!e.jit) {
    if (whyNot) *whyNot = "no code generator: " + e.error;
    return nullptr;
  }
  // One compilation at a time: the JIT compiles on the calling thread with one target
  // machine, which is not safe to share between threads. Programs compile once each, so
  // workers meeting different new programs at once just wait their turn.
  std::lock_guard<std::mutex> lock(e.mutex);
  // A context for each module, since the JIT takes ownership of the two together below.
  auto ctx = std::make_unique<llvm::LLVMContext>();
  auto m = std::make_unique<llvm::Module>("shader", *ctx);
  // Must match the JIT's own layout, which addIRModule insists on; the optimiser also uses it for
  // sizes and alignments.
  m->setDataLayout(e.jit->getDataLayout());
  m->setTargetTriple(e.jit->getTargetTriple().str());
  std::string name = "ky_shader_" + std::to_string(e.next++);
  Builder(*ctx, *m, program, helpers).Build(name);
  // verifyModule returns true when the module is broken. The check runs before the optimiser,
  // whose passes assume valid IR.
  if (llvm::verifyModule(*m, nullptr)) {
    if (whyNot) *whyNot = "internal error: generated code does not verify";
    return nullptr;
  }
  Optimize(*m, e.tm.get());
  // A tracker for each program, so that its code can be removed alone when its Compiled object is
  // destroyed.
  llvm::orc::ResourceTrackerSP rt = e.jit->getMainJITDylib().createResourceTracker();
  if (llvm::Error err = e.jit->addIRModule(rt, llvm::orc::ThreadSafeModule(std::move(m), std::move(ctx)))) {
    if (whyNot) *whyNot = llvm::toString(std::move(err));
    return nullptr;
  }
  // Adding the module only registered it. This lookup is what makes the JIT generate the machine
  // code, so code generation errors appear here.
  llvm::Expected<llvm::orc::ExecutorAddr> sym = e.jit->lookup(name);
  if (!sym) {
    if (whyNot) *whyNot = llvm::toString(sym.takeError());
    // The module is already in the dylib at this point, so its resources are taken out again
    // before giving up.
    llvm::consumeError(rt->remove());
    return nullptr;
  }
  auto* fn = sym->toPtr<void (*)(JitFrame*)>();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  JitCounters().compileMicroseconds += uint64_t(us);
  if (const char* dbg = std::getenv("KYLIB_SHADER_JIT_DEBUG"); dbg && dbg[0] == '1')
    std::fprintf(stderr, "shader: %s program of %zu operations compiled in %lld us\n", ProfileName(d.profile), d.ops.size(),
                 static_cast<long long>(us));
  // From here on the Compiled object holds the tracker, and with it the lifetime of the code.
  return std::make_unique<Compiled>(std::move(rt), fn, worst);
}

}  // namespace kyshader
