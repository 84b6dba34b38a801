// The opcode table and the register counts of each profile.
#include "platform/d3d9/shader/shader_tokens.h"

#include <cstdio>
#include <cstring>

namespace kyshader {

namespace {

// One bit per profile, so a table row tests membership with a single AND. kVs30b is 1 << 3 = 0x08
// and kPs30b is 1 << 6 = 0x40, which the header's masks don't offer on their own; kAll is 0x0F |
// 0x70 = 0x7F, one bit for each of the seven profiles.
constexpr uint8_t kVs30b = ProfileBit(Profile::kVs30);
constexpr uint8_t kPs30b = ProfileBit(Profile::kPs30);
constexpr uint8_t kAll = kAllVs | kAllPs;

// Columns follow OpcodeInfo: opcode, mnemonic, destinations, sources, profile mask, flags. For
// example, loop has kVs2Up | kPs30b = 0x0E | 0x40 = 0x4E, which leaves out vs_1_1, ps_2_0 and
// ps_2_x. A mask of 0 means the instruction is recognised but exists in no accepted profile. The
// def, defi and defb rows count only the destination; the literal values that follow it are not
// source operands. Row order matters where a mnemonic occurs twice: kOpIf must stay before kOpIfc,
// and kOpBreak before kOpBreakc.
const OpcodeInfo kOpcodes[] = {
    {kOpNop, "nop", 0, 0, kAll, 0},
    {kOpMov, "mov", 1, 1, kAll, 0},
    {kOpAdd, "add", 1, 2, kAll, 0},
    {kOpSub, "sub", 1, 2, kAll, 0},
    {kOpMad, "mad", 1, 3, kAll, 0},
    {kOpMul, "mul", 1, 2, kAll, 0},
    {kOpRcp, "rcp", 1, 1, kAll, kOpFlagScalarSrc},
    {kOpRsq, "rsq", 1, 1, kAll, kOpFlagScalarSrc},
    {kOpDp3, "dp3", 1, 2, kAll, 0},
    {kOpDp4, "dp4", 1, 2, kAll, 0},
    {kOpMin, "min", 1, 2, kAll, 0},
    {kOpMax, "max", 1, 2, kAll, 0},
    {kOpSlt, "slt", 1, 2, kAllVs, 0},
    {kOpSge, "sge", 1, 2, kAllVs, 0},
    {kOpExp, "exp", 1, 1, kAll, kOpFlagScalarSrc},
    {kOpLog, "log", 1, 1, kAll, kOpFlagScalarSrc},
    {kOpLit, "lit", 1, 1, kAllVs, 0},
    {kOpDst, "dst", 1, 2, kAllVs, 0},
    {kOpLrp, "lrp", 1, 3, kVs2Up | kAllPs, 0},
    {kOpFrc, "frc", 1, 1, kAll, 0},
    {kOpM4x4, "m4x4", 1, 2, kAll, 0},
    {kOpM4x3, "m4x3", 1, 2, kAll, 0},
    {kOpM3x4, "m3x4", 1, 2, kAll, 0},
    {kOpM3x3, "m3x3", 1, 2, kAll, 0},
    {kOpM3x2, "m3x2", 1, 2, kAll, 0},
    {kOpCall, "call", 0, 1, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpCallNz, "callnz", 0, 2, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpLoop, "loop", 0, 2, kVs2Up | kPs30b, kOpFlagFlow},
    {kOpRet, "ret", 0, 0, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpEndLoop, "endloop", 0, 0, kVs2Up | kPs30b, kOpFlagFlow},
    {kOpLabel, "label", 0, 1, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpDcl, "dcl", 0, 0, kAll, kOpFlagDeclaration},
    {kOpPow, "pow", 1, 2, kVs2Up | kAllPs, kOpFlagScalarSrc},
    {kOpCrs, "crs", 1, 2, kVs2Up | kAllPs, 0},
    {kOpSgn, "sgn", 1, 3, kVs2Up, 0},
    {kOpAbs, "abs", 1, 1, kVs2Up | kAllPs, 0},
    {kOpNrm, "nrm", 1, 1, kVs2Up | kAllPs, 0},
    {kOpSinCos, "sincos", 1, 3, kVs2Up | kAllPs, 0},
    {kOpRep, "rep", 0, 1, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpEndRep, "endrep", 0, 0, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpIf, "if", 0, 1, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpIfc, "if", 0, 2, kVs2xUp | kPs2xUp, kOpFlagFlow | kOpFlagComparison},
    {kOpElse, "else", 0, 0, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpEndIf, "endif", 0, 0, kVs2Up | kPs2xUp, kOpFlagFlow},
    {kOpBreak, "break", 0, 0, kVs2xUp | kPs2xUp, kOpFlagFlow},
    {kOpBreakc, "break", 0, 2, kVs2xUp | kPs2xUp, kOpFlagFlow | kOpFlagComparison},
    {kOpMova, "mova", 1, 1, kVs2Up, 0},
    {kOpDefB, "defb", 1, 0, kVs2Up | kPs2xUp, kOpFlagDeclaration},
    {kOpDefI, "defi", 1, 0, kVs2Up | kPs2xUp, kOpFlagDeclaration},
    {kOpTexKill, "texkill", 1, 0, kAllPs, 0},
    {kOpTex, "texld", 1, 2, kAllPs, kOpFlagTexture},
    {kOpExpp, "expp", 1, 1, kAllVs, kOpFlagScalarSrc},
    {kOpLogp, "logp", 1, 1, kAllVs, kOpFlagScalarSrc},
    {kOpCnd, "cnd", 1, 3, 0, 0},  // pixel version 1 only
    {kOpDef, "def", 1, 0, kAll, kOpFlagDeclaration},
    {kOpCmp, "cmp", 1, 3, kAllPs, 0},
    {kOpDp2Add, "dp2add", 1, 3, kAllPs, 0},
    {kOpDsx, "dsx", 1, 1, kPs2xUp, 0},
    {kOpDsy, "dsy", 1, 1, kPs2xUp, 0},
    {kOpTexLdd, "texldd", 1, 4, kPs2xUp, kOpFlagTexture},
    {kOpSetp, "setp", 1, 2, kVs2xUp | kPs2xUp, kOpFlagComparison},
    {kOpTexLdl, "texldl", 1, 2, kVs30b | kPs30b, kOpFlagTexture},
    {kOpBreakp, "breakp", 0, 1, kVs2xUp | kPs2xUp, kOpFlagFlow},
    // Pixel version 1 instructions: known, so that they are refused by name.
    {kOpTexCoord, "texcoord", 1, 0, 0, 0},
    {kOpTexBem, "texbem", 1, 1, 0, 0},
    {kOpTexBemL, "texbeml", 1, 1, 0, 0},
    {kOpTexReg2Ar, "texreg2ar", 1, 1, 0, 0},
    {kOpTexReg2Gb, "texreg2gb", 1, 1, 0, 0},
    {kOpTexM3x2Pad, "texm3x2pad", 1, 1, 0, 0},
    {kOpTexM3x2Tex, "texm3x2tex", 1, 1, 0, 0},
    {kOpTexM3x3Pad, "texm3x3pad", 1, 1, 0, 0},
    {kOpTexM3x3Tex, "texm3x3tex", 1, 1, 0, 0},
    {kOpTexM3x3Spec, "texm3x3spec", 1, 2, 0, 0},
    {kOpTexM3x3VSpec, "texm3x3vspec", 1, 1, 0, 0},
    {kOpTexReg2Rgb, "texreg2rgb", 1, 1, 0, 0},
    {kOpTexDp3Tex, "texdp3tex", 1, 1, 0, 0},
    {kOpTexM3x2Depth, "texm3x2depth", 1, 1, 0, 0},
    {kOpTexDp3, "texdp3", 1, 1, 0, 0},
    {kOpTexM3x3, "texm3x3", 1, 1, 0, 0},
    {kOpTexDepth, "texdepth", 1, 0, 0, 0},
    {kOpBem, "bem", 1, 2, 0, 0},
    {kOpPhase, "phase", 0, 0, 0, 0},
};

}  // namespace

// Finding an entry does not mean the instruction is allowed: rows with an empty profile mask are
// returned too, so callers must still test `profiles`. Comment and end tokens have no row and give
// null. The pointer refers to the static table and stays valid for the whole run.
const OpcodeInfo* FindOpcode(uint16_t opcode) {
  for (const OpcodeInfo& info : kOpcodes)
    if (info.opcode == opcode) return &info;
  return nullptr;
}

// `name` needs no terminator, since only `length` characters of it are read.
const OpcodeInfo* FindOpcodeByName(const char* name, size_t length) {
  for (const OpcodeInfo& info : kOpcodes) {
    // Lengths are compared first, so memcmp stays inside the table's string and a mere prefix does
    // not match: "tex" with length 3 finds nothing, although "texld" begins with it.
    if (std::strlen(info.name) == length && std::memcmp(info.name, name, length) == 0) {
      // "if" and "break" name two opcodes each; the plain forms are the entries found first.
      return &info;
    }
  }
  return nullptr;
}

// Use this rather than info.src when walking operands. The table can hold only one count per
// opcode, and sincos takes 3 sources in version 2 but 1 in version 3.
int SourceCount(const OpcodeInfo& info, Profile profile) {
  if (info.opcode == kOpSinCos && (profile == kVs30 || profile == kPs30)) return 1;
  return info.src;
}

// The low half must match a listed version exactly: 0xFFFE0201 splits into the vertex prefix and
// 0x0201 and gives kVs2x, while 0xFFFF0104 matches no case and falls through to false. On failure
// *profile is left untouched, so read it only after true.
bool ProfileFromVersion(uint32_t token, Profile* profile) {
  uint32_t prefix = token & 0xFFFF0000u;
  uint32_t version = token & 0xFFFFu;
  if (prefix == kVertexVersionPrefix) {
    switch (version) {
      case 0x0101: *profile = kVs11; return true;
      case 0x0200: *profile = kVs20; return true;
      case 0x0201: *profile = kVs2x; return true;
      case 0x0300: *profile = kVs30; return true;
    }
  } else if (prefix == kPixelVersionPrefix) {
    switch (version) {
      case 0x0200: *profile = kPs20; return true;
      case 0x0201: *profile = kPs2x; return true;
      case 0x0300: *profile = kPs30; return true;
    }
  }
  return false;
}

const char* ProfileName(Profile p) {
  // Indexed by the Profile value, so the order must match the enum.
  static const char* const kNames[] = {"vs_1_1", "vs_2_0", "vs_2_x", "vs_3_0", "ps_2_0", "ps_2_x", "ps_3_0"};
  return p < kProfileCount ? kNames[p] : "?";
}

// Valid numbers run from 0 to the result minus 1. Types without a case, among them kRegConst2 to
// kRegConst4, count as absent.
int RegisterCount(Profile p, uint32_t type) {
  bool vs = !IsPixelProfile(p);
  bool v3 = p == kVs30 || p == kPs30;
  bool flow = p != kVs11 && p != kPs20;  // static flow control and integer/boolean constants
  bool x = p == kVs2x || p == kPs2x || v3;  // predication
  switch (type) {
    case kRegTemp: return (p == kVs11 || p == kVs20 || p == kPs20) ? 12 : 32;
    case kRegInput: return vs ? 16 : (v3 ? 10 : 2);
    case kRegConst: return vs ? 256 : (v3 ? 224 : 32);
    // kRegAddr and kRegTexture share the value 3, so one case serves both and the shader kind
    // decides which is meant. ps_3_0 has neither and gets 0.
    case 3: return vs ? 1 : (v3 ? 0 : 8);  // a0 / t#
    // vs_3_0 has no fixed position, fog, size or colour outputs; its 12 o registers are counted
    // under type 6 below, which older vertex profiles use for their 8 oT registers.
    case kRegRastOut: return (vs && !v3) ? 3 : 0;
    case kRegAttrOut: return (vs && !v3) ? 2 : 0;
    case kRegTexCrdOut: return vs ? (v3 ? 12 : 8) : 0;
    case kRegConstInt: return flow ? 16 : 0;
    case kRegColorOut: return vs ? 0 : 4;
    case kRegDepthOut: return vs ? 0 : 1;
    case kRegSampler: return vs ? (v3 ? 4 : 0) : 16;
    case kRegConstBool: return flow ? 16 : 0;
    // Vertex profiles have aL wherever they have flow control, but among pixel profiles only
    // ps_3_0 does, matching the loop row of the table.
    case kRegLoop: return (vs ? flow : p == kPs30) ? 1 : 0;
    case kRegMisc: return p == kPs30 ? 2 : 0;
    // 2048 is everything the 11-bit register number field can express, so outside vs_2_0 no
    // encodable label is out of range.
    case kRegLabel: return flow ? (p == kVs20 ? 16 : 2048) : 0;
    case kRegPredicate: return x ? 1 : 0;
    default: return 0;
  }
}

const char* UsageName(uint32_t usage) {
  static const char* const kNames[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                       "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                       "color", "fog", "depth", "sample"};
  // The bound comes from the array itself: 14 names, so 13 gives "sample" and 14 gives null. The
  // check matters because the 5-bit usage field of a declaration token can hold values up to 31.
  return usage < sizeof kNames / sizeof kNames[0] ? kNames[usage] : nullptr;
}

// Goes by type alone and does not check that the register exists: type 3 yields "t" even for
// ps_3_0, where RegisterCount is 0. Types whose registers have individual names, such as oPos or
// aL, return null and are handled by RegisterName.
const char* RegisterPrefix(Profile p, uint32_t type) {
  bool vs = !IsPixelProfile(p);
  switch (type) {
    case kRegTemp: return "r";
    case kRegInput: return "v";
    case kRegConst: return "c";
    case 3: return vs ? "a" : "t";
    case kRegAttrOut: return "oD";
    case kRegTexCrdOut: return p == kVs30 ? "o" : "oT";
    case kRegConstInt: return "i";
    case kRegColorOut: return "oC";
    case kRegSampler: return "s";
    case kRegConstBool: return "b";
    case kRegLabel: return "l";
    case kRegPredicate: return "p";
    default: return nullptr;
  }
}

// Use the returned pointer, not `buf`: fixed names come back as string literals and leave `buf`
// unwritten, while other results live in `buf` and last only as long as it does. A name longer
// than `size` is cut short.
const char* RegisterName(Profile p, uint32_t type, uint32_t number, char* buf, size_t size) {
  switch (type) {
    case kRegRastOut:
      if (number == 0) return "oPos";
      if (number == 1) return "oFog";
      if (number == 2) return "oPts";
      break;
    case kRegDepthOut:
      if (number == 0) return "oDepth";
      break;
    case kRegLoop:
      if (number == 0) return "aL";
      break;
    case kRegMisc:
      if (number == 0) return "vPos";
      if (number == 1) return "vFace";
      break;
    default:
      if (const char* prefix = RegisterPrefix(p, type)) {
        std::snprintf(buf, size, "%s%u", prefix, number);
        return buf;
      }
      break;
  }
  // Reached by types without a prefix and by numbers beyond the fixed names, so even a bad operand
  // gets printable text: type 4 with number 3 becomes "register(type 4, 3)".
  std::snprintf(buf, size, "register(type %u, %u)", type, number);
  return buf;
}

}  // namespace kyshader
