// The compact internal form of a decoded shader program: what the executor runs. Registers,
// swizzles, constant look-ups (the program's own def values already resolved) and jump
// targets are settled once when the program is created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/shader/shader_tokens.h"

namespace kyshader {

// Lanes run side by side: eight vertices, or two 2x2 pixel quads.
constexpr int kLanes = 8;
constexpr uint32_t kAllLanes = (1u << kLanes) - 1;

// The per-lane register file.
constexpr uint16_t kLaneTemp = 0;     // r0..r31
constexpr uint16_t kLaneInput = 32;   // v0..v15; pixel version 2: v0, v1 then t0..t7
constexpr uint16_t kLaneOutput = 48;  // vertex: the output slots (below); pixel: oC0..oC3 then oDepth
constexpr uint16_t kLaneAddr = 61;    // a0 (integers held as floats)
constexpr uint16_t kLanePred = 62;    // p0 (0 or 1 per component)
constexpr uint16_t kLanePos = 63;     // vPos
constexpr uint16_t kLaneFace = 64;    // vFace
constexpr uint16_t kLaneCount = 65;

// Output slots of vertex programs before version 3 (vs_3_0 uses o0..o11 directly).
constexpr int kOutPos = 0;
constexpr int kOutD0 = 1;   // oD0, oD1
constexpr int kOutT0 = 3;   // oT0..oT7
constexpr int kOutFog = 11;
constexpr int kOutPts = 12;
constexpr int kOutSlotCount = 13;
constexpr int kPixelDepthSlot = 4;  // oDepth after oC0..oC3

enum class SrcKind : uint8_t {
  Lane,        // lane register `index`
  LaneRel,     // lane register index + aL, kept inside [rangeStart, rangeStart + rangeCount)
  Const,       // float constant `index` of the constant block
  Imm,         // the program's own def value `index`
  ConstRelA0,  // float constant index + a0.<relComp>, per lane
  ConstRelAL,  // float constant index + aL
};

enum SrcModifier : uint8_t { kModNone = 0, kModNeg = 1, kModAbs = 2, kModAbsNeg = 3 };

struct DecodedSrc {
  SrcKind kind = SrcKind::Lane;
  uint8_t mod = kModNone;
  uint8_t swz[4] = {0, 1, 2, 3};
  uint8_t relComp = 0;
  uint16_t index = 0;
  uint16_t reg = 0;  // register number in the byte code (constants)
  uint16_t rangeStart = 0, rangeCount = 0;
  bool direct = false;  // a lane register read as it is (no swizzle, no modifier)
};

enum class DstKind : uint8_t { None, Lane, LaneRel };

// Internal operations. Arithmetic first, then texture, then flow control.
enum class XOp : uint8_t {
  Nop,
  Mov, MovA11, MovA, Add, Sub, Mad, Mul, Rcp, Rsq, Dp3, Dp4, Min, Max, Slt, Sge,
  Exp, Log, ExpP11, LogP11, Lit, Dst, Lrp, Frc, M4x4, M4x3, M3x4, M3x3, M3x2,
  Pow, Crs, Sgn, Abs, Nrm, SinCos, Cmp, Cnd, Dp2Add, Dsx, Dsy, Setp,
  TexKill, TexLd, TexLdP, TexLdB, TexLdL, TexLdD,
  // Flow control.
  IfB,      // uniform: aux = boolean register, flags & kFlowNot; jump to target when false
  IfP,      // per lane on p0.<src[0].swz[0]>
  IfC,      // per lane: compare src[0].x with src[1].x
  ElseU,    // end of a uniform then-branch: jump to target
  ElseD,    // dynamic else
  EndIfU,
  EndIfD,
  Rep,      // aux = integer register; target = matching EndRep
  EndRep,
  Loop,     // aux = integer register; target = matching EndLoop
  EndLoop,
  Break,
  BreakC,
  BreakP,
  Call,     // target = first op of the subroutine
  CallNzB,  // aux = boolean register
  CallNzP,
  Ret,
  End,      // end of the main program (also a label reached by falling through)
};

enum OpFlags : uint8_t {
  kFlagSat = 1,
  kFlagPredicated = 2,
  kFlagPredNot = 4,
  kFlowNot = 8,  // IfB/CallNzB/IfP/CallNzP/BreakP on the negated condition
};

struct DecodedOp {
  XOp op = XOp::Nop;
  uint8_t mask = 0xF;
  uint8_t flags = 0;
  uint8_t predSwz[4] = {0, 1, 2, 3};
  uint8_t cmp = 0;
  uint8_t nsrc = 0;
  uint8_t texType = 0;      // TextureType of the sampler
  DstKind dstKind = DstKind::None;
  uint16_t dst = 0;
  uint16_t dstRangeStart = 0, dstRangeCount = 0;
  int32_t target = -1;
  uint32_t aux = 0;         // sampler number, integer or boolean register
  DecodedSrc src[4];
  uint32_t token = 0;       // index of the instruction token in the stream
};

struct DecodedProgram {
  Profile profile = kVs20;
  bool pixel = false;
  std::vector<DecodedOp> ops;
  std::vector<float> imm;           // def values, four floats each
  int16_t floatDef[256];            // -1 or index of the def value in imm / 4
  int32_t intDef[16][4];
  uint16_t intDefined = 0;          // bit n: i<n> defined by the program
  uint16_t boolDefined = 0;
  uint16_t boolDefValue = 0;
  int floatCount = 256;             // constants addressable (256 vertex, 224 ps_3_0, 32 ps_2_x)
  int tempCount = 0;                // r registers used
  bool hasFlow = false;
  bool usesDerivatives = false;
  bool relativeConstants = false;  // some source reads float constants through a0 or aL
  bool relativeInputs = false;     // some source reads input registers through aL
};

class Program;

// Program::Create over tokens already in memory, also telling which token the first problem
// was found at (the assembler turns that into a line number) and the reason without its
// "token N (name): " head.
struct CreateResult {
  std::shared_ptr<const Program> program;
  std::string reason;       // full reason, as Program::Create reports it
  std::string detail;       // the reason without its position
  size_t token = 0;         // index of the instruction (or token) at fault
  bool atInstruction = false;
};
CreateResult CreateProgramFromTokens(const uint32_t* tokens, size_t count);

}  // namespace kyshader
