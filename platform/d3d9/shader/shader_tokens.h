// Direct3D 9 shader byte code: the token layout, opcodes, register types and the per-opcode
// table shared by the validator, the assembler and the disassembler.
//
// Layout of the stream (32-bit little-endian tokens):
//   version token   0xFFFE0000 | major << 8 | minor (vertex), 0xFFFF0000 | ... (pixel)
//   instructions    opcode in bits 0-15, controls in 16-23, length (tokens that follow) in
//                   24-27 from version 2 on, predicated flag in bit 28; then the operands
//   comments        0xFFFE | dword count << 16, then that many tokens of free data
//   end token       0x0000FFFF
// Parameter tokens have bit 31 set; the register type is split: its low three bits in 28-30,
// its high two bits in 11-12; the register number in 0-10. Destinations carry a write mask
// (16-19), result modifiers (20-23) and a shift (24-27); sources a swizzle (16-23, two bits a
// component, x first) and a source modifier (24-27). Bit 13 marks relative addressing, which
// from version 2 on is followed by one token naming the address register and component.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kyshader {

// ---- Opcodes ----
enum Opcode : uint16_t {
  kOpNop = 0,
  kOpMov = 1,
  kOpAdd = 2,
  kOpSub = 3,
  kOpMad = 4,
  kOpMul = 5,
  kOpRcp = 6,
  kOpRsq = 7,
  kOpDp3 = 8,
  kOpDp4 = 9,
  kOpMin = 10,
  kOpMax = 11,
  kOpSlt = 12,
  kOpSge = 13,
  kOpExp = 14,
  kOpLog = 15,
  kOpLit = 16,
  kOpDst = 17,
  kOpLrp = 18,
  kOpFrc = 19,
  kOpM4x4 = 20,
  kOpM4x3 = 21,
  kOpM3x4 = 22,
  kOpM3x3 = 23,
  kOpM3x2 = 24,
  kOpCall = 25,
  kOpCallNz = 26,
  kOpLoop = 27,
  kOpRet = 28,
  kOpEndLoop = 29,
  kOpLabel = 30,
  kOpDcl = 31,
  kOpPow = 32,
  kOpCrs = 33,
  kOpSgn = 34,
  kOpAbs = 35,
  kOpNrm = 36,
  kOpSinCos = 37,
  kOpRep = 38,
  kOpEndRep = 39,
  kOpIf = 40,
  kOpIfc = 41,
  kOpElse = 42,
  kOpEndIf = 43,
  kOpBreak = 44,
  kOpBreakc = 45,
  kOpMova = 46,
  kOpDefB = 47,
  kOpDefI = 48,
  kOpTexCoord = 64,
  kOpTexKill = 65,
  kOpTex = 66,  // texld, texldp, texldb (controls select the form)
  kOpTexBem = 67,
  kOpTexBemL = 68,
  kOpTexReg2Ar = 69,
  kOpTexReg2Gb = 70,
  kOpTexM3x2Pad = 71,
  kOpTexM3x2Tex = 72,
  kOpTexM3x3Pad = 73,
  kOpTexM3x3Tex = 74,
  kOpTexM3x3Spec = 76,
  kOpTexM3x3VSpec = 77,
  kOpExpp = 78,
  kOpLogp = 79,
  kOpCnd = 80,
  kOpDef = 81,
  kOpTexReg2Rgb = 82,
  kOpTexDp3Tex = 83,
  kOpTexM3x2Depth = 84,
  kOpTexDp3 = 85,
  kOpTexM3x3 = 86,
  kOpTexDepth = 87,
  kOpCmp = 88,
  kOpBem = 89,
  kOpDp2Add = 90,
  kOpDsx = 91,
  kOpDsy = 92,
  kOpTexLdd = 93,
  kOpSetp = 94,
  kOpTexLdl = 95,
  kOpBreakp = 96,
  kOpPhase = 0xFFFD,
  kOpComment = 0xFFFE,
  kOpEnd = 0xFFFF,
};

constexpr uint32_t kEndToken = 0x0000FFFF;
constexpr uint32_t kVertexVersionPrefix = 0xFFFE0000;
constexpr uint32_t kPixelVersionPrefix = 0xFFFF0000;

// Instruction token fields.
constexpr uint32_t kOpcodeMask = 0x0000FFFF;
constexpr uint32_t kControlShift = 16;
constexpr uint32_t kControlMask = 0x00FF0000;
constexpr uint32_t kLengthShift = 24;
constexpr uint32_t kLengthMask = 0x0F000000;
constexpr uint32_t kPredicatedBit = 0x10000000;
constexpr uint32_t kCoissueBit = 0x40000000;
constexpr uint32_t kCommentSizeShift = 16;
constexpr uint32_t kCommentSizeMask = 0x7FFF0000;

// Comparison controls of ifc, breakc and setp (bits 16-18).
enum Comparison : uint8_t { kCmpGt = 1, kCmpEq = 2, kCmpGe = 3, kCmpLt = 4, kCmpNe = 5, kCmpLe = 6 };
// texld controls.
constexpr uint32_t kTexLdProject = 1u << 16;
constexpr uint32_t kTexLdBias = 2u << 16;

// ---- Parameter tokens ----
constexpr uint32_t kParamBit = 0x80000000u;
constexpr uint32_t kRegNumberMask = 0x000007FF;
constexpr uint32_t kRelativeBit = 0x00002000;
constexpr uint32_t kWriteMaskShift = 16;
constexpr uint32_t kWriteMaskMask = 0x000F0000;
constexpr uint32_t kResultModShift = 20;
constexpr uint32_t kResultModMask = 0x00F00000;
constexpr uint32_t kShiftShift = 24;
constexpr uint32_t kShiftMask = 0x0F000000;
constexpr uint32_t kSwizzleShift = 16;
constexpr uint32_t kSwizzleMask = 0x00FF0000;
constexpr uint32_t kSourceModShift = 24;
constexpr uint32_t kSourceModMask = 0x0F000000;
constexpr uint32_t kReservedDstBits = 0x0000C000;
constexpr uint32_t kReservedSrcBits = 0x0000C000;

constexpr uint8_t kSwizzleIdentity = 0xE4;  // x y z w

// Result modifiers (bits 20-23 of a destination).
constexpr uint8_t kResultSaturate = 1;
constexpr uint8_t kResultPartialPrecision = 2;
constexpr uint8_t kResultCentroid = 4;

// Source modifiers (bits 24-27 of a source).
enum SourceMod : uint8_t {
  kSrcNone = 0,
  kSrcNeg = 1,
  kSrcBias = 2,
  kSrcBiasNeg = 3,
  kSrcSign = 4,
  kSrcSignNeg = 5,
  kSrcComp = 6,
  kSrcX2 = 7,
  kSrcX2Neg = 8,
  kSrcDz = 9,
  kSrcDw = 10,
  kSrcAbs = 11,
  kSrcAbsNeg = 12,
  kSrcNot = 13,
};

// Register types.
enum RegType : uint8_t {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddr = 3,  // a0 in vertex programs
  kRegTexture = 3,  // t# in pixel programs of version 2
  kRegRastOut = 4,  // oPos 0, oFog 1, oPts 2
  kRegAttrOut = 5,  // oD#
  kRegTexCrdOut = 6,  // oT#
  kRegOutput = 6,  // o# in vs_3_0
  kRegConstInt = 7,
  kRegColorOut = 8,
  kRegDepthOut = 9,
  kRegSampler = 10,
  kRegConst2 = 11,
  kRegConst3 = 12,
  kRegConst4 = 13,
  kRegConstBool = 14,
  kRegLoop = 15,
  kRegTempFloat16 = 16,
  kRegMisc = 17,  // vPos 0, vFace 1
  kRegLabel = 18,
  kRegPredicate = 19,
  kRegTypeCount = 20,
};

// Declaration token fields.
constexpr uint32_t kDclUsageMask = 0x0000001F;
constexpr uint32_t kDclUsageIndexShift = 16;
constexpr uint32_t kDclUsageIndexMask = 0x000F0000;
constexpr uint32_t kDclTextureTypeShift = 27;
constexpr uint32_t kDclTextureTypeMask = 0x78000000;

inline uint32_t RegTypeOf(uint32_t token) {
  return ((token >> 28) & 7u) | ((token >> 8) & 0x18u);
}
inline uint32_t RegTypeBits(uint32_t type) {
  return ((type & 7u) << 28) | ((type & 0x18u) << 8);
}
inline uint32_t MakeVersionToken(bool pixel, int major, int minor) {
  return (pixel ? kPixelVersionPrefix : kVertexVersionPrefix) | (uint32_t(major) << 8) | uint32_t(minor);
}

// ---- Profiles and the opcode table ----

// The versions accepted. The 2_x profiles have version token minor 1.
enum Profile : uint8_t { kVs11, kVs20, kVs2x, kVs30, kPs20, kPs2x, kPs30, kProfileCount };
constexpr uint8_t ProfileBit(Profile p) { return uint8_t(1u << p); }
constexpr uint8_t kAllVs = 0x0F;
constexpr uint8_t kVs2Up = 0x0E;
constexpr uint8_t kVs2xUp = 0x0C;
constexpr uint8_t kAllPs = 0x70;
constexpr uint8_t kPs2xUp = 0x60;

// Returns the profile of a version token, or false for versions not handled.
bool ProfileFromVersion(uint32_t versionToken, Profile* profile);
const char* ProfileName(Profile p);  // "vs_2_0", ...
inline bool IsPixelProfile(Profile p) { return p >= kPs20; }

struct OpcodeInfo {
  uint16_t opcode;
  const char* name;    // mnemonic (texld for kOpTex; the controls add p or b)
  uint8_t dst;         // destination operands (0 or 1)
  uint8_t src;         // source operands (sincos: the version 2 count, 3)
  uint8_t profiles;    // ProfileBit set in which the instruction exists
  uint8_t flags;       // OpFlag
};

enum OpFlag : uint8_t {
  kOpFlagScalarSrc = 1,    // every source is one component (replicate swizzle)
  kOpFlagFlow = 2,         // flow control
  kOpFlagComparison = 4,   // controls hold a comparison
  kOpFlagTexture = 8,      // texture instruction
  kOpFlagDeclaration = 16, // dcl / def / defi / defb
};

// The entry of an opcode, or null when the opcode is not a Direct3D 9 instruction handled here.
const OpcodeInfo* FindOpcode(uint16_t opcode);
// Looks an opcode up by mnemonic (lower case, without suffixes), null when unknown.
const OpcodeInfo* FindOpcodeByName(const char* name, size_t length);
// Source operand count of an instruction in a profile (sincos has 1 source from version 3).
int SourceCount(const OpcodeInfo& info, Profile profile);

// Assembly name of a declaration usage ("position", "texcoord", ...), null past the last one.
const char* UsageName(uint32_t usage);

// Number of registers of a type in a profile (0: the type does not exist there).
int RegisterCount(Profile profile, uint32_t type);

// Assembly name of a register ("r3", "c12", "oPos", "aL", "vFace"); writes into buf.
const char* RegisterName(Profile profile, uint32_t type, uint32_t number, char* buf, size_t size);
// Assembly name prefix of a register type ("r", "oT", ...), or null when the type has none.
const char* RegisterPrefix(Profile profile, uint32_t type);

}  // namespace kyshader
