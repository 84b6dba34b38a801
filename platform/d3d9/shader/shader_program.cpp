// Program creation: parse the token stream, validate every instruction and operand for the
// program's version, and decode it into the executor's compact form in the same pass.
//
// Byte code is outside data: every read is checked against the tokens that remain, every
// register number against its profile's range, every block against its partner, and the
// first problem found is reported as one sentence.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/shader/shader_decoded.h"
#include "platform/d3d9/shader/shader_jit.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace kyshader {

// Both are defaulted here, below the include of shader_decoded.h, because creating or destroying
// an owning smart pointer member can need its pointee to be a complete type.
Program::Program() = default;
Program::~Program() = default;

// Overwrites the block's registers with the values the program defines for itself and leaves all
// other registers as the caller set them. The register guards keep each write inside the block's
// fixed arrays. Booleans are stored as exactly 1 or 0.
void Program::ApplyDefinitions(ConstantBlock& block) const {
  for (const FloatDef& d : floatDefs_)
    if (d.reg < kVertexFloatConstants) std::memcpy(block.f[d.reg], d.value, sizeof d.value);
  for (const IntDef& d : intDefs_)
    if (d.reg < kIntConstants) std::memcpy(block.i[d.reg], d.value, sizeof d.value);
  for (const BoolDef& d : boolDefs_)
    if (d.reg < kBoolConstants) block.b[d.reg] = d.value ? 1 : 0;
}

namespace {

// A source operand split into its token fields, before any rule is applied to it. The rel* fields
// mean something only when rel is set. The defaults describe a plain whole-register read (identity
// swizzle, no modifier), which texkill relies on when it builds one by hand.
struct RawSrc {
  uint32_t token = 0;
  uint32_t type = 0, num = 0;
  uint8_t swz = kSwizzleIdentity;
  uint8_t mod = 0;
  bool rel = false;
  uint32_t relType = 0, relNum = 0;
  uint8_t relComp = 0;
};

// Counterpart of RawSrc for destinations. It keeps no component for the relative address, since
// the one form CheckDst accepts goes through aL.
struct RawDst {
  uint32_t token = 0;
  uint32_t type = 0, num = 0;
  uint8_t mask = 0xF;
  uint8_t resultMod = 0;
  uint8_t shift = 0;
  bool rel = false;
  uint32_t relType = 0, relNum = 0;
};

// Block kinds of the structure check.
enum BlockKind : uint8_t { kBlockIf, kBlockRep, kBlockLoop };

// An open block on the stack. opIndex and elseIndex are positions in dec->ops rather than
// pointers, because the vector can reallocate while the block's body is being appended.
struct Block {
  BlockKind kind;
  bool dynamic;   // dynamic if (predicate or comparison)
  bool sawElse;
  int opIndex;    // the if / rep / loop op
  int elseIndex;  // the else op, -1 without
};

// If blocks are counted apart from loops, while rep and loop share one counter. Labels and ret
// demand an empty block stack, so both counts start from zero in each subroutine and never add up
// across calls. The call limit is checked at the end, in ResolveCalls.
constexpr int kMaxIfDepth = 24;
constexpr int kMaxLoopDepth = 4;
constexpr int kMaxCallDepth = 4;

// A swizzle byte holds four 2-bit component numbers, x in the lowest bits. 0x55 is yyyy: c is 1
// and the other three fields are 1 as well, so it passes. The identity 0xE4 has 0 in the first
// field and 1 in the second, so it fails.
bool IsReplicate(uint8_t swz) {
  uint8_t c = swz & 3;
  return ((swz >> 2) & 3) == c && ((swz >> 4) & 3) == c && ((swz >> 6) & 3) == c;
}

}  // namespace

// Parses and decodes in one pass over the tokens. Parse hands each instruction to
// ParseInstruction, which splits the operands (Read*), checks them (Check*), decodes them and
// appends one DecodedOp. Jump targets inside a block are filled in when it closes; calls wait for
// ResolveCalls, when all labels are known. A failure leaves prog and dec half filled, so the
// caller must drop them.
struct ProgramBuilder {
  const uint32_t* t = nullptr;
  size_t n = 0;       // tokens available
  size_t pos = 0;     // next token
  // Serves two purposes: Fail reports it as the place of the error, and each decoded op keeps it
  // as its token.
  size_t instr = 0;   // index of the current instruction token
  // Null between instructions. Fail then leaves the instruction name out of its message, so it
  // must be cleared before errors that belong to no instruction are reported.
  const OpcodeInfo* info = nullptr;
  Profile profile = kVs20;
  bool ps = false;
  int major = 0;
  // A non-empty err also marks that parsing has failed, which is how Fail keeps the first message.
  std::string err, errDetail;
  size_t errToken = 0;
  bool errAtInstruction = false;
  Program* prog = nullptr;
  DecodedProgram* dec = nullptr;

  // Structure.
  std::vector<Block> blocks;
  int loopDepth = 0, ifDepth = 0;
  // inSub turns true at the first label and stays so, as subroutines follow the main program.
  // blockEnded is set by ret and cleared by label; while it is set, only a label may follow.
  // sawCode closes the section where declarations are allowed.
  bool inSub = false, blockEnded = false, sawCode = false;
  int currentLabel = -1;  // label of the subroutine being read, -1 in the main program
  std::vector<int> labelOp;  // label number -> op index of its label, -1 undefined
  // A call noted for ResolveCalls. fromLabel is the calling subroutine, or -1 for the main
  // program, and token lets a call to an undefined label be reported where it stands.
  struct CallRef { int fromLabel; uint32_t label; size_t token; };
  std::vector<CallRef> calls;

  // Declarations.
  uint32_t inputDeclared = 0;     // bit n: v<n> (pixel 2: v0, v1, then t0.. at bit 2 + n)
  uint8_t samplerType[16] = {};  // texture type of each declared sampler, 0 undeclared
  // Index 0 is vPos and index 1 is vFace.
  bool miscDeclared[2] = {};
  // Components written so far to each fixed output slot. Parse turns the non-zero entries into
  // output declarations, since these profiles do not declare their outputs.
  uint8_t outMask[kOutSlotCount] = {};
  uint16_t outputDeclared[12] = {};  // vs_3_0: per o register, the components declared

  // Records the first problem and ignores later ones, so a caller further up cannot replace the
  // precise message. It always returns false, which lets checks end with "return Fail(...)". The
  // format attribute counts from 2 because the implicit this is argument 1. A result looks like
  // "token 12 (mad): empty write mask".
  bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!err.empty()) return false;
    char body[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    char head[64];
    if (info)
      std::snprintf(head, sizeof head, "token %zu (%s): ", instr, info->name);
    else
      std::snprintf(head, sizeof head, "token %zu: ", instr);
    err = std::string(head) + body;
    errDetail = body;
    errToken = instr;
    errAtInstruction = info != nullptr;
    return false;
  }

  // Hands out four per-thread buffers in turn, so one message can name several registers. A
  // returned name may be overwritten by the fourth call after it and must not be kept.
  const char* Name(uint32_t type, uint32_t num) {
    static thread_local char buf[4][48];
    static thread_local int k = 0;
    k = (k + 1) & 3;
    return RegisterName(profile, type, num, buf[k], sizeof buf[k]);
  }

  // Reads one token if pos is below end, which is the end of the instruction for version 2 and up
  // and the end of the buffer for version 1. That difference selects the wording of the error.
  bool Next(uint32_t* out, size_t end, const char* what) {
    if (pos >= end) {
      if (end < n || major >= 2)
        return Fail("the instruction's length leaves no token for its %s", what);
      return Fail("code runs past the end of the buffer (reading the %s)", what);
    }
    *out = t[pos++];
    return true;
  }

  // ---- Operand tokens ----

  bool ReadRelative(size_t end, uint32_t* type, uint32_t* num, uint8_t* comp) {
    // Reads the extra token that names the address register of a relative operand. Whether the
    // addressed register may be relative at all is left to CheckSrc and CheckDst.
    uint32_t tok = 0;
    if (!Next(&tok, end, "relative address")) return false;
    if (!(tok & kParamBit)) return Fail("relative address token 0x%08X lacks bit 31", tok);
    *type = RegTypeOf(tok);
    *num = tok & kRegNumberMask;
    uint8_t swz = uint8_t((tok & kSwizzleMask) >> kSwizzleShift);
    // The profile kind has to be tested too, because the same type number means a0 in vertex
    // programs and t# in pixel programs. a0 must name a single component, which becomes *comp; aL
    // has one value, so its swizzle is not checked.
    if (*type == kRegAddr && !ps) {
      if (*num != 0) return Fail("relative addressing through a%u (only a0 exists)", *num);
      if (!IsReplicate(swz)) return Fail("relative address a0 needs one component");
    } else if (*type == kRegLoop) {
      if (*num != 0) return Fail("relative addressing through loop register %u", *num);
      if (RegisterCount(profile, kRegLoop) == 0) return Fail("aL does not exist in %s", ProfileName(profile));
    } else {
      return Fail("relative addressing through %s (only a0 or aL)", Name(*type, *num));
    }
    if (tok & (kSourceModMask | kRelativeBit | kReservedSrcBits))
      return Fail("relative address token 0x%08X has modifier or reserved bits set", tok);
    *comp = swz & 3;
    return true;
  }

  // What source and destination tokens share: bit 31, the register type and number, the
  // relative bit, and bits 14-15 clear. `what` is "source" or "destination".
  bool ReadOperand(size_t end, const char* what, uint32_t* tok, uint32_t* type, uint32_t* num, bool* rel) {
    char operand[32];
    // Completes the message Next gives when tokens run out, such as "leaves no token for its
    // source operand".
    std::snprintf(operand, sizeof operand, "%s operand", what);
    if (!Next(tok, end, operand)) return false;
    if (!(*tok & kParamBit)) return Fail("%s token 0x%08X lacks bit 31", what, *tok);
    *type = RegTypeOf(*tok);
    *num = *tok & kRegNumberMask;
    *rel = (*tok & kRelativeBit) != 0;
    static_assert(kReservedSrcBits == kReservedDstBits, "one reserved-bit check for both operand kinds");
    if (*tok & kReservedSrcBits) return Fail("%s token 0x%08X has reserved bits 14-15 set", what, *tok);
    return true;
  }

  // Only splits the token. Whether the register exists and suits the instruction is decided by
  // CheckSrc, once all operands have been read and the length has been confirmed.
  bool ReadSrc(RawSrc& s, size_t end) {
    if (!ReadOperand(end, "source", &s.token, &s.type, &s.num, &s.rel)) return false;
    uint32_t tok = s.token;
    s.swz = uint8_t((tok & kSwizzleMask) >> kSwizzleShift);
    s.mod = uint8_t((tok & kSourceModMask) >> kSourceModShift);
    if (s.rel) {
      if (major >= 2) {
        // The address token directly follows its operand, so it has to be consumed here, before
        // the next operand is read.
        if (!ReadRelative(end, &s.relType, &s.relNum, &s.relComp)) return false;
      } else {
        s.relType = kRegAddr;  // version 1: always a0.x, no extra token
        s.relNum = 0;
        s.relComp = 0;
      }
    }
    return true;
  }

  bool ReadDst(RawDst& d, size_t end) {
    if (!ReadOperand(end, "destination", &d.token, &d.type, &d.num, &d.rel)) return false;
    uint32_t tok = d.token;
    d.mask = uint8_t((tok & kWriteMaskMask) >> kWriteMaskShift);
    d.resultMod = uint8_t((tok & kResultModMask) >> kResultModShift);
    d.shift = uint8_t((tok & kShiftMask) >> kShiftShift);
    // Refused while reading, so this holds for declarations and constant definitions as well as
    // for ordinary destinations.
    if (d.shift) return Fail("result shift modifiers exist only in pixel version 1");
    if (d.rel) {
      if (major < 2) return Fail("relative destination in %s", ProfileName(profile));
      uint8_t comp;
      if (!ReadRelative(end, &d.relType, &d.relNum, &comp)) return false;
    }
    return true;
  }

  // ---- Operand checks ----

  bool CheckRange(uint32_t type, uint32_t num) {
    // A count of zero means the profile lacks the register type altogether, which gets its own
    // message. Otherwise numbers 0 to count - 1 are valid. Later code uses the number as an array
    // index or shift count, so this check has to come first.
    int count = RegisterCount(profile, type);
    if (count == 0) return Fail("register type %u (%s) does not exist in %s", type, Name(type, num), ProfileName(profile));
    if (int(num) >= count) {
      char buf[48];
      const char* first = RegisterName(profile, type, 0, buf, sizeof buf);  // may be a fixed name, not buf
      return Fail("%s is out of range for %s (%d registers from %s)", Name(type, num), ProfileName(profile), count, first);
    }
    return true;
  }

  // The two flags tell where the operand stands: _sat is refused on declarations, and _centroid is
  // accepted only on declarations or texture instructions. Unknown bits are rejected first, so the
  // tests below cover all that can be set.
  bool CheckResultMods(const RawDst& d, bool declaration, bool texture) {
    uint8_t m = d.resultMod;
    if (m & ~(kResultSaturate | kResultPartialPrecision | kResultCentroid))
      return Fail("unknown result modifier bits 0x%X", m);
    if (m & kResultSaturate) {
      if (declaration) return Fail("_sat on a declaration");
      if (!ps && profile != kVs2x && profile != kVs30) return Fail("_sat does not exist in %s", ProfileName(profile));
      if (d.type == kRegPredicate || d.type == kRegAddr) return Fail("_sat on %s", Name(d.type, d.num));
    }
    if ((m & kResultPartialPrecision) && !ps) return Fail("_pp exists only in pixel programs");
    if (m & kResultCentroid) {
      if (!ps) return Fail("_centroid exists only in pixel programs");
      if (!declaration && !texture) return Fail("_centroid only on declarations and texture loads");
    }
    return true;
  }

  // What an instruction expects at one operand position. CheckSrc compares the register type
  // against the role, so the same register can be valid in one position and refused in another.
  enum SrcRole : uint8_t { kRoleValue, kRoleSampler, kRoleLabel, kRoleBool, kRolePredicate, kRoleBoolOrPred, kRoleInt, kRoleLoop };

  // Uses the bit layout of inputDeclared: in a pixel program v1 is bit 1 and t3 is bit 2 + 3 = 5.
  // Register types that need no declaration pass. The number must already be in range, as it is
  // used as a shift count and an index.
  bool CheckInputDeclared(uint32_t type, uint32_t num) {
    if (type == kRegInput || type == kRegTexture) {
      uint32_t bit = (ps && type == kRegTexture) ? 2 + num : num;
      if (!(inputDeclared & (1u << bit))) return Fail("%s is read but not declared", Name(type, num));
    } else if (type == kRegMisc) {
      if (!miscDeclared[num]) return Fail("%s is read but not declared", Name(type, num));
    }
    return true;
  }

  bool CheckSrc(const RawSrc& s, SrcRole role) {
    // Must stay first: the role checks below index samplerType and miscDeclared with this number.
    if (!CheckRange(s.type, s.num)) return false;
    if (s.rel) {
      bool ok = false;
      // Constants may be relative wherever the address register exists, while v# needs a version 3
      // profile and aL. Any other register type leaves ok false.
      if (s.type == kRegConst) ok = true;
      if (s.type == kRegInput && (profile == kVs30 || profile == kPs30)) ok = s.relType == kRegLoop;
      if (!ok) return Fail("%s cannot be addressed relatively in %s", Name(s.type, s.num), ProfileName(profile));
      // Inside a subroutine aL is accepted without a loop of its own, because the loop may be in
      // the caller. The same rule is applied to destinations in CheckDst.
      if (s.relType == kRegLoop && !inSub && loopDepth == 0) return Fail("aL used outside a loop");
      if (ps && s.relType != kRegLoop) return Fail("pixel programs address relatively only through aL");
    }
    // Source modifiers.
    switch (s.mod) {
      case kSrcNone: break;
      case kSrcNeg:
        if (role != kRoleValue) return Fail("negation on %s", Name(s.type, s.num));
        break;
      case kSrcAbs:
      case kSrcAbsNeg:
        if (profile != kVs30 && profile != kPs30) return Fail("the _abs source modifier does not exist in %s", ProfileName(profile));
        if (role != kRoleValue) return Fail("_abs on %s", Name(s.type, s.num));
        break;
      // Tied to the register type rather than the role, so it covers if, break and callnz on p0
      // alike. On a boolean constant it is an error.
      case kSrcNot:
        if (s.type != kRegPredicate) return Fail("! applies only to the predicate register");
        break;
      default:
        return Fail("source modifier %u exists only in pixel version 1", s.mod);
    }
    switch (role) {
      case kRoleValue:
        switch (s.type) {
          case kRegTemp: case kRegConst: return true;
          case kRegInput: return CheckInputDeclared(s.type, s.num);
          // Type number 3 is t# in pixel programs, which is read like any declared input, and a0
          // in vertex programs, which cannot be read as a value.
          case 3:
            if (ps) return CheckInputDeclared(s.type, s.num);
            return Fail("a0 can only be used as a relative address");
          case kRegMisc: return CheckInputDeclared(s.type, s.num);
          default: return Fail("%s cannot be read here", Name(s.type, s.num));
        }
      case kRoleSampler:
        if (s.type != kRegSampler) return Fail("expected a sampler, found %s", Name(s.type, s.num));
        // ParseDcl stores only types 2 to 4, so zero can stand for undeclared.
        if (!samplerType[s.num]) return Fail("%s is used but not declared", Name(s.type, s.num));
        return true;
      case kRoleLabel:
        if (s.type != kRegLabel) return Fail("expected a label, found %s", Name(s.type, s.num));
        return true;
      case kRoleBool:
        if (s.type != kRegConstBool) return Fail("expected a boolean register, found %s", Name(s.type, s.num));
        return true;
      case kRolePredicate:
        if (s.type != kRegPredicate) return Fail("expected the predicate register, found %s", Name(s.type, s.num));
        if (!IsReplicate(s.swz)) return Fail("the predicate needs one component here");
        return true;
      case kRoleBoolOrPred:
        if (s.type == kRegConstBool) return true;
        if (s.type == kRegPredicate) {
          if (!IsReplicate(s.swz)) return Fail("the predicate needs one component here");
          return true;
        }
        return Fail("expected a boolean or predicate register, found %s", Name(s.type, s.num));
      case kRoleInt:
        if (s.type != kRegConstInt) return Fail("expected an integer register, found %s", Name(s.type, s.num));
        return true;
      case kRoleLoop:
        if (s.type != kRegLoop) return Fail("expected aL, found %s", Name(s.type, s.num));
        return true;
    }
    return true;
  }

  // Destination of an executable instruction.
  bool CheckDst(const RawDst& d, uint16_t opcode) {
    // Guards the shifts and slot arithmetic that NoteWrite and LaneOfDst do with the register
    // number.
    if (!CheckRange(d.type, d.num)) return false;
    if (d.mask == 0) return Fail("empty write mask");
    bool texture = (info->flags & kOpFlagTexture) != 0;
    if (!CheckResultMods(d, false, texture)) return false;
    if (d.rel) {
      // The only relative destination is o# in vs_3_0, and the next line limits its address
      // register to aL.
      if (!(profile == kVs30 && d.type == kRegOutput)) return Fail("relative destination %s", Name(d.type, d.num));
      if (d.relType != kRegLoop) return Fail("relative output registers are addressed through aL");
      if (!inSub && loopDepth == 0) return Fail("aL used outside a loop");
    }
    switch (d.type) {
      case kRegTemp: break;
      case 3:
        if (ps) return Fail("%s is read-only", Name(d.type, d.num));
        // Only mov writes a0 in vs_1_1 and only mova in later versions. The tests after the switch
        // cover the other direction, keeping mova and setp away from any other destination.
        if (profile == kVs11 ? opcode != kOpMov : opcode != kOpMova)
          return Fail("a0 is written only by %s", profile == kVs11 ? "mov" : "mova");
        if (profile == kVs11 && d.mask != 1) return Fail("a0 has only the x component in vs_1_1");
        break;
      // Nothing more to check: CheckRange has already refused these types in profiles where they
      // have no registers.
      case kRegRastOut: case kRegAttrOut: case kRegTexCrdOut: case kRegColorOut: case kRegDepthOut:
        break;
      case kRegPredicate:
        if (opcode != kOpSetp) return Fail("p0 is written only by setp");
        break;
      default:
        return Fail("%s cannot be written", Name(d.type, d.num));
    }
    if (opcode == kOpMova && d.type != kRegAddr) return Fail("mova writes a0, not %s", Name(d.type, d.num));
    if (opcode == kOpSetp && d.type != kRegPredicate) return Fail("setp writes p0, not %s", Name(d.type, d.num));
    return true;
  }

  // ---- Decoding of operands ----

  // The output slot of oPos, oFog, oPts, oD# and oT# (vertex programs before vs_3_0), -1 for
  // any other register.
  int FixedOutputSlot(const RawDst& d) const {
    // In pixel programs and vs_3_0 these type numbers do not name the fixed outputs, so they must
    // not be mapped to a slot.
    if (ps || profile == kVs30) return -1;
    switch (d.type) {
      case kRegRastOut: return d.num == 0 ? kOutPos : d.num == 1 ? kOutFog : kOutPts;
      case kRegAttrOut: return kOutD0 + int(d.num);
      case kRegTexCrdOut: return kOutT0 + int(d.num);
    }
    return -1;
  }

  // Gives the position of the destination in the lane registers, where temporaries, a0, outputs
  // and p0 each have their own stretch. For example r5 becomes kLaneTemp + 5, and oT2 before
  // vs_3_0 becomes kLaneOutput + kOutT0 + 2. Expects a destination that passed CheckDst.
  uint16_t LaneOfDst(const RawDst& d) {
    switch (d.type) {
      case kRegTemp: return uint16_t(kLaneTemp + d.num);
      case 3: return kLaneAddr;
      case kRegRastOut:
      case kRegAttrOut:
        return uint16_t(kLaneOutput + FixedOutputSlot(d));
      case kRegTexCrdOut:  // o# in vs_3_0
        return uint16_t(kLaneOutput + (profile == kVs30 ? int(d.num) : FixedOutputSlot(d)));
      case kRegColorOut: return uint16_t(kLaneOutput + d.num);
      case kRegDepthOut: return uint16_t(kLaneOutput + kPixelDepthSlot);
      case kRegPredicate: return kLanePred;
    }
    return kLaneTemp;
  }

  // Temporaries r<first>..r<first + count - 1> are written or read: the executor clears every
  // temporary up to the last one used before each group of lanes.
  void NoteTemps(uint32_t first, int count = 1) {
    // tempCount is one past the highest temporary used. A four-row matrix starting at r2 raises it
    // to 6, covering r2 to r5, and it never shrinks.
    if (int(first) + count > dec->tempCount) dec->tempCount = int(first) + count;
  }

  // Gathers what the program writes for its reflection data. Called once the instruction has
  // passed its checks; texkill never gets here, since its operand is read although it is encoded
  // as a destination.
  void NoteWrite(const RawDst& d) {
    if (d.type == kRegTemp) NoteTemps(d.num);
    int slot = FixedOutputSlot(d);
    if (slot >= 0) outMask[slot] |= d.mask;
    if (ps && d.type == kRegColorOut) prog->colorOutputs_ |= uint8_t(1u << d.num);
    if (ps && d.type == kRegDepthOut) prog->writesDepth_ = true;
  }

  // Turns a checked operand into the form the executor reads. It also records on the way what the
  // program uses (temporaries, relative addressing, vPos, vFace), so every operand that is really
  // read has to go through here.
  DecodedSrc DecodeSrc(const RawSrc& s) {
    DecodedSrc o;
    // Unpacks two bits per component, lowest first: 0x1B (wzyx) gives swz = {3, 2, 1, 0}.
    for (int c = 0; c < 4; ++c) o.swz[c] = (s.swz >> (2 * c)) & 3;
    o.mod = s.mod == kSrcNeg ? kModNeg : s.mod == kSrcAbs ? kModAbs : s.mod == kSrcAbsNeg ? kModAbsNeg : kModNone;
    o.index = uint16_t(s.num);
    o.reg = uint16_t(s.num);
    switch (s.type) {
      case kRegTemp:
        o.kind = SrcKind::Lane;
        o.index = uint16_t(kLaneTemp + s.num);
        NoteTemps(s.num);
        break;
      case kRegInput:
        o.kind = s.rel ? SrcKind::LaneRel : SrcKind::Lane;
        if (s.rel) dec->relativeInputs = true;
        o.index = uint16_t(kLaneInput + s.num);
        // The bounds of the whole input stretch are stored with the operand, because a relative
        // index is known only at run time.
        o.rangeStart = kLaneInput;
        o.rangeCount = uint16_t(RegisterCount(profile, kRegInput));
        break;
      case 3:  // t# (pixel version 2)
        o.kind = SrcKind::Lane;
        // Pixel version 2 texture coordinates sit behind v0 and v1, so t0 is input lane 2. This
        // must agree with the register number 2 + n that ParseDcl records for them.
        o.index = uint16_t(kLaneInput + 2 + s.num);
        break;
      case kRegConst:
        // A plain read of a register the program defines becomes an immediate, taken from the pool
        // by position. That works in one pass because definitions must precede all code. A
        // relative read stays a register access, since its register is not known yet.
        if (s.rel) {
          o.kind = s.relType == kRegLoop ? SrcKind::ConstRelAL : SrcKind::ConstRelA0;
          dec->relativeConstants = true;
          o.relComp = s.relComp;
        } else if (dec->floatDef[s.num] >= 0) {
          o.kind = SrcKind::Imm;
          o.index = uint16_t(dec->floatDef[s.num]);
        } else {
          o.kind = SrcKind::Const;
        }
        break;
      case kRegMisc:
        o.kind = SrcKind::Lane;
        o.index = s.num == 0 ? kLanePos : kLaneFace;
        if (s.num == 0) prog->usesVPos_ = true; else prog->usesVFace_ = true;
        break;
      case kRegPredicate:
        o.kind = SrcKind::Lane;
        o.index = kLanePred;
        break;
      // Reached by operands without a lane of their own, such as samplers. The lane is only a
      // valid filler; ParseInstruction then puts the sampler number into index.
      default:
        o.kind = SrcKind::Lane;
        o.index = kLaneTemp;
        break;
    }
    // Marks operands that can be used as they lie in the lane registers, with no address, modifier
    // or swizzle to apply.
    o.direct = o.kind == SrcKind::Lane && o.mod == kModNone && s.swz == kSwizzleIdentity;
    return o;
  }

  // ---- Declarations ----

  bool ParseDcl(size_t end) {
    // Reads the usage token and then the register, and files the declaration by register type.
    // Checks common to all types come first; each branch then refuses duplicates before it records
    // anything.
    uint32_t dcl = 0;
    if (!Next(&dcl, end, "declaration token")) return false;
    if (!(dcl & kParamBit)) return Fail("declaration token 0x%08X lacks bit 31", dcl);
    RawDst d;
    if (!ReadDst(d, end)) return false;
    if (d.rel) return Fail("relative register in a declaration");
    if (!CheckRange(d.type, d.num)) return false;
    if (d.mask == 0) return Fail("empty write mask in a declaration");
    if (!CheckResultMods(d, true, false)) return false;
    uint32_t usage = dcl & kDclUsageMask;
    uint32_t usageIndex = (dcl & kDclUsageIndexMask) >> kDclUsageIndexShift;
    // Pixel version 2 inputs get their meaning from the register itself: v# is a color and t# a
    // texture coordinate. Their usage bits are therefore neither checked nor stored.
    bool semantic = !ps || profile == kPs30;  // usage and index carry meaning
    if (d.type == kRegSampler) {
      uint32_t tt = (dcl & kDclTextureTypeMask) >> kDclTextureTypeShift;
      if (dcl & ~(kParamBit | kDclTextureTypeMask)) return Fail("sampler declaration token 0x%08X has stray bits", dcl);
      if (tt < 2 || tt > 4) return Fail("sampler %s declared with texture type %u (2d 2, cube 3, volume 4)", Name(d.type, d.num), tt);
      if (samplerType[d.num]) return Fail("%s declared twice", Name(d.type, d.num));
      if (d.resultMod) return Fail("modifier on a sampler declaration");
      samplerType[d.num] = uint8_t(tt);
      prog->samplers_.push_back({uint8_t(d.num), TextureType(tt)});
      return true;
    }
    if (semantic) {
      if (dcl & ~(kParamBit | kDclUsageMask | kDclUsageIndexMask)) return Fail("declaration token 0x%08X has stray bits", dcl);
      if (usage > kUsageSample) return Fail("unknown declaration usage %u", usage);
    }
    if (d.resultMod & kResultCentroid) {
      if (!ps || !(d.type == kRegInput || d.type == kRegTexture)) return Fail("_centroid on %s", Name(d.type, d.num));
    }
    if (d.resultMod & kResultPartialPrecision) {
      if (!(ps && (d.type == kRegInput || d.type == kRegTexture))) return Fail("_pp on the declaration of %s", Name(d.type, d.num));
    }
    if (!ps) {
      if (d.type == kRegInput) {
        // An input register can be declared once, even if two declarations would name different
        // components. No two registers may share a usage and index either, since that pair
        // identifies the data.
        if (inputDeclared & (1u << d.num)) return Fail("%s declared twice", Name(d.type, d.num));
        for (const VertexInputDecl& in : prog->vertexInputs_)
          if (in.usage == usage && in.usageIndex == usageIndex) return Fail("input usage %u index %u declared twice", usage, usageIndex);
        inputDeclared |= 1u << d.num;
        prog->vertexInputs_.push_back({uint8_t(usage), uint8_t(usageIndex), uint8_t(d.num), d.mask});
        return true;
      }
      if (profile == kVs30 && d.type == kRegOutput) {
        // Unlike inputs, an output register may be declared in pieces: o1.xy and o1.zw have masks
        // 3 and 12, which do not overlap. A second declaration touching x again would fail.
        if (outputDeclared[d.num] & d.mask) return Fail("components of %s declared twice", Name(d.type, d.num));
        for (const VertexOutputDecl& o : prog->vertexOutputs_)
          if (o.usage == usage && o.usageIndex == usageIndex) return Fail("output usage %u index %u declared twice", usage, usageIndex);
        outputDeclared[d.num] |= d.mask;
        prog->vertexOutputs_.push_back({uint8_t(usage), uint8_t(usageIndex), uint8_t(d.num), d.mask});
        return true;
      }
      return Fail("%s cannot be declared", Name(d.type, d.num));
    }
    // Pixel programs.
    bool centroid = (d.resultMod & kResultCentroid) != 0;
    if (d.type == kRegInput || (d.type == kRegTexture && profile != kPs30)) {
      uint32_t bit = d.type == kRegTexture ? 2 + d.num : d.num;
      // v# and t# share one bit set without colliding, because t# starts at bit 2.
      if (inputDeclared & (1u << bit)) return Fail("%s declared twice", Name(d.type, d.num));
      inputDeclared |= 1u << bit;
      PixelInputDecl in;
      if (profile == kPs30) {
        for (const PixelInputDecl& o : prog->pixelInputs_)
          if (o.usage == usage && o.usageIndex == usageIndex) return Fail("input usage %u index %u declared twice", usage, usageIndex);
        in = {uint8_t(usage), uint8_t(usageIndex), uint8_t(d.num), d.mask, centroid};
      } else if (d.type == kRegInput) {
        in = {kUsageColor, uint8_t(d.num), uint8_t(d.num), d.mask, centroid};
      } else {
        in = {kUsageTexCoord, uint8_t(d.num), uint8_t(2 + d.num), d.mask, centroid};
      }
      prog->pixelInputs_.push_back(in);
      return true;
    }
    if (d.type == kRegMisc) {
      if (miscDeclared[d.num]) return Fail("%s declared twice", Name(d.type, d.num));
      // vPos and vFace carry no usage, so nothing but bit 31 may be set.
      if (dcl != kParamBit) return Fail("declaration token 0x%08X of %s has stray bits", dcl, Name(d.type, d.num));
      miscDeclared[d.num] = true;
      return true;
    }
    return Fail("%s cannot be declared", Name(d.type, d.num));
  }

  bool ParseDef(uint16_t opcode, size_t end) {
    RawDst d;
    // Handles def, defi and defb. Each value is stored twice: in dec for decoding and execution,
    // and in prog's lists, from which ApplyDefinitions fills a constant block.
    if (!ReadDst(d, end)) return false;
    if (d.rel || d.resultMod) return Fail("modifier on a constant definition");
    uint32_t want = opcode == kOpDef ? kRegConst : opcode == kOpDefI ? kRegConstInt : kRegConstBool;
    if (d.type != want) return Fail("%s defines %s", info->name, Name(d.type, d.num));
    if (!CheckRange(d.type, d.num)) return false;
    if (d.mask != 0xF) return Fail("%s needs the full write mask", info->name);
    int values = opcode == kOpDefB ? 1 : 4;
    uint32_t v[4] = {};
    for (int k = 0; k < values; ++k)
      if (!Next(&v[k], end, "constant value")) return false;
    if (opcode == kOpDef) {
      if (dec->floatDef[d.num] >= 0) return Fail("c%u defined twice", d.num);
      FloatDef fd;
      fd.reg = uint16_t(d.num);
      // Copies the bits unchanged, so NaN patterns and negative zero survive.
      std::memcpy(fd.value, v, sizeof fd.value);
      // The pool position is taken before the values are appended, in units of four floats: the
      // first definition gets 0, the second gets 4 / 4 = 1. Register numbers play no part in it.
      dec->floatDef[d.num] = int16_t(dec->imm.size() / 4);
      dec->imm.insert(dec->imm.end(), fd.value, fd.value + 4);
      prog->floatDefs_.push_back(fd);
    } else if (opcode == kOpDefI) {
      if (dec->intDefined & (1u << d.num)) return Fail("i%u defined twice", d.num);
      IntDef id;
      id.reg = uint16_t(d.num);
      for (int k = 0; k < 4; ++k) id.value[k] = int32_t(v[k]);
      std::memcpy(dec->intDef[d.num], id.value, sizeof id.value);
      dec->intDefined |= uint16_t(1u << d.num);
      prog->intDefs_.push_back(id);
    } else {
      if (dec->boolDefined & (1u << d.num)) return Fail("b%u defined twice", d.num);
      dec->boolDefined |= uint16_t(1u << d.num);
      if (v[0]) dec->boolDefValue |= uint16_t(1u << d.num);
      prog->boolDefs_.push_back({uint16_t(d.num), v[0] != 0});
    }
    return true;
  }

  // ---- Instructions ----

  bool ParseInstruction(uint32_t tok) {
    // Handles one instruction whose opcode token is already consumed. The order is fixed: opcode
    // and profile, length, controls, operands as they lie in the token stream, the length again,
    // then the rules for the operands. Nothing is appended to dec->ops until all checks have
    // passed.
    uint16_t opcode = uint16_t(tok & kOpcodeMask);
    if (tok & 0x80000000u) return Fail("expected an instruction, found parameter token 0x%08X", tok);
    info = FindOpcode(opcode);
    if (!info) return Fail("unknown opcode %u", opcode);
    if (!(info->profiles & ProfileBit(profile))) return Fail("%s does not exist in %s", info->name, ProfileName(profile));
    if (tok & (kCoissueBit | 0x20000000u)) return Fail("reserved or co-issue bits set in 0x%08X", tok);
    bool predicated = (tok & kPredicatedBit) != 0;
    uint32_t controls = (tok & kControlMask) >> kControlShift;
    size_t end;
    size_t length = (tok & kLengthMask) >> kLengthShift;
    // From version 2 on the token states its operand count, which bounds all reads below. Version
    // 1 derives the count from the opcode instead, such as 5 for def (a register and four values),
    // and accepts a stated length only if it is zero or equal.
    if (major >= 2) {
      end = pos + length;
      if (end > n) return Fail("the instruction's %zu tokens run past the end of the buffer", length);
    } else {
      size_t want = 0;
      if (opcode == kOpDcl) want = 2;
      else if (opcode == kOpDef) want = 5;
      else want = info->dst + info->src;
      if (length != 0 && length != want) return Fail("instruction length %zu, expected %zu", length, want);
      end = pos + want;
      if (end > n) return Fail("code runs past the end of the buffer");
      end = n;  // version 1 operands are counted, not bounded by a length
    }
    size_t start = pos;

    if (info->flags & kOpFlagDeclaration) {
      if (predicated || controls) return Fail("controls or predication on a declaration");
      // DecodeSrc picks between immediate and register by looking at the definitions seen so far,
      // so a definition after the first use would be missed.
      if (sawCode) return Fail("declarations must come before the first instruction");
      if (opcode == kOpDcl ? !ParseDcl(end) : !ParseDef(opcode, end)) return false;
      return CheckLength(start, length);
    }
    sawCode = true;
    if (blockEnded) {
      if (opcode != kOpLabel) return Fail("instruction after the closing ret");
    }

    // Controls.
    if (info->flags & kOpFlagComparison) {
      // These instructions carry their comparison in the control bits, where 0 and 7 are not valid
      // comparisons. The value ends up in op.cmp.
      if (controls < 1 || controls > 6) return Fail("comparison %u (expected 1..6)", controls);
    } else if (opcode == kOpTex) {
      if (controls != 0 && controls != (kTexLdProject >> 16) && controls != (kTexLdBias >> 16))
        return Fail("texld controls 0x%X (project 1 or bias 2)", controls);
    } else if (controls) {
      return Fail("unexpected controls 0x%X", controls);
    }
    if (predicated) {
      if (RegisterCount(profile, kRegPredicate) == 0) return Fail("predication does not exist in %s", ProfileName(profile));
      if (info->flags & kOpFlagFlow) return Fail("flow control cannot be predicated");
    }

    DecodedOp op;
    op.token = uint32_t(instr);
    RawDst d;
    bool hasDst = info->dst != 0;
    if (hasDst) {
      if (!ReadDst(d, end)) return false;
    }
    // The predicate operand stands between the destination and the sources, so it has to be read
    // at this point. Its swizzle may differ per component, because each destination component has
    // its own predicate bit.
    RawSrc pred;
    if (predicated) {
      if (!ReadSrc(pred, end)) return false;
      if (pred.type != kRegPredicate || pred.num != 0 || pred.rel)
        return Fail("the predicate operand is %s, not p0", Name(pred.type, pred.num));
      if (pred.mod != kSrcNone && pred.mod != kSrcNot) return Fail("predicate modifier %u (only !)", pred.mod);
      op.flags |= kFlagPredicated;
      if (pred.mod == kSrcNot) op.flags |= kFlagPredNot;
      for (int c = 0; c < 4; ++c) op.predSwz[c] = (pred.swz >> (2 * c)) & 3;
    }
    // The count depends on the profile as well as the opcode, so it is asked for rather than taken
    // from info->src.
    int nsrc = SourceCount(*info, profile);
    RawSrc s[4];
    for (int k = 0; k < nsrc; ++k)
      if (!ReadSrc(s[k], end)) return false;
    // Checked before the operands are judged, so a wrong length is reported as such and not as a
    // strange register.
    if (!CheckLength(start, length)) return false;

    // Operand rules per instruction.
    if (opcode == kOpTexKill) {
      // texkill encodes the register it tests as a destination, so CheckDst would refuse inputs
      // here. The operand is checked by hand and decoded as a source, and the write mask becomes
      // the set of components to test.
      if (!CheckRange(d.type, d.num)) return false;
      if (!(d.type == kRegTemp || d.type == kRegTexture || d.type == kRegInput)) return Fail("texkill on %s", Name(d.type, d.num));
      if (d.type != kRegTemp && !CheckInputDeclared(d.type, d.num)) return false;
      if (d.rel || d.resultMod) return Fail("modifier on the texkill operand");
      if (d.mask == 0) return Fail("empty texkill mask");
      op.mask = d.mask;
      RawSrc k;  // the register as a whole: its lane
      k.type = d.type;
      k.num = d.num;
      op.src[0] = DecodeSrc(k);
      op.nsrc = 1;
      op.op = XOp::TexKill;
      prog->usesKill_ = true;
      dec->ops.push_back(op);
      return true;
    }
    if (hasDst && !CheckDst(d, opcode)) return false;

    // Flow instructions leave here because their operands have other roles, such as labels,
    // booleans and integers, and ParseFlow appends the op itself.
    if (info->flags & kOpFlagFlow) return ParseFlow(opcode, controls, s, op);

    // Source roles.
    for (int k = 0; k < nsrc; ++k) {
      SrcRole role = kRoleValue;
      if ((info->flags & kOpFlagTexture) && k == 1) role = kRoleSampler;
      if (!CheckSrc(s[k], role)) return false;
    }
    if (major >= 2) {
      // Scalar operands must repeat one component from version 2 on; version 1 programs are not
      // held to this. sincos needs it for its first source and dp2add for its third.
      bool scalarAll = (info->flags & kOpFlagScalarSrc) != 0;
      for (int k = 0; k < nsrc; ++k) {
        bool scalar = scalarAll || (opcode == kOpSinCos && k == 0) || (opcode == kOpDp2Add && k == 2);
        if (scalar && !IsReplicate(s[k].swz)) return Fail("source %d needs one component (a replicate swizzle)", k + 1);
      }
    }
    if (opcode >= kOpM4x4 && opcode <= kOpM3x2) {
      // The matrix rows are the registers following the named one; all must exist.
      int rows = (opcode == kOpM4x4 || opcode == kOpM3x4) ? 4 : opcode == kOpM3x2 ? 2 : 3;
      // One result component per row: with 3 rows the mask is 7, so writing w (8) is refused.
      uint8_t rowMask = uint8_t((1u << rows) - 1);
      if (d.mask & ~rowMask) return Fail("%s writes only the first %d components", info->name, rows);
      const RawSrc& m = s[1];
      // With 256 constants, four rows from c252 end at exactly 256 and pass, while c253 gives 257
      // and fails. A relative base cannot be judged here, as its register is known only at run
      // time.
      if (!m.rel && int(m.num) + rows > RegisterCount(profile, m.type))
        return Fail("the matrix rows %s.. run past the last register", Name(m.type, m.num));
      // Every row is read: inputs must be declared, and a vFace row is loaded as a named one is.
      for (int k = 1; k < rows; ++k)
        if (!CheckInputDeclared(m.type, m.num + k)) return false;
      if (m.type == kRegMisc) prog->usesVFace_ = true;
      // DecodeSrc counts only the first row's register, so the others have to be added here.
      if (m.type == kRegTemp) NoteTemps(m.num, rows);
    }
    if (opcode == kOpSinCos) {
      if (d.mask & ~3u) return Fail("sincos writes only x and y");
    }
    if (opcode == kOpCrs && (d.mask & 8u)) return Fail("crs writes only x, y and z");

    NoteWrite(d);
    op.dstKind = d.rel ? DstKind::LaneRel : DstKind::Lane;
    op.dst = LaneOfDst(d);
    if (d.rel) {
      // Bounds for the run-time index: the 12 output registers of vs_3_0, the same number
      // outputDeclared has room for.
      op.dstRangeStart = kLaneOutput;
      op.dstRangeCount = 12;
    }
    op.mask = d.mask;
    if (d.resultMod & kResultSaturate) op.flags |= kFlagSat;
    op.nsrc = uint8_t(nsrc);
    for (int k = 0; k < nsrc; ++k) op.src[k] = DecodeSrc(s[k]);
    op.cmp = uint8_t(controls);
    op.op = MapArithmetic(opcode, controls, d);
    if (info->flags & kOpFlagTexture) {
      // The sampler number and its declared type travel with the op, so running it needs no look
      // back at the declarations. The source's index is replaced because DecodeSrc has no lane for
      // a sampler.
      op.aux = s[1].num;
      op.texType = samplerType[s[1].num];
      op.src[1].index = uint16_t(s[1].num);
      if (opcode != kOpTexLdl) dec->usesDerivatives = true;
    }
    if (opcode == kOpDsx || opcode == kOpDsy) dec->usesDerivatives = true;
    dec->ops.push_back(op);
    return true;
  }

  // start is the position just after the opcode token. Version 1 is exempt because its length was
  // compared with the expected count before any operand was read.
  bool CheckLength(size_t start, size_t length) {
    if (major >= 2 && pos - start != length)
      return Fail("instruction length %zu disagrees with its operands (%zu tokens)", length, pos - start);
    return true;
  }

  // Chooses the executor operation where the opcode alone does not settle it. mov into a0 differs
  // from an ordinary mov, expp and logp have their own form in vs_1_1 and otherwise equal exp and
  // log, and texld splits by its controls into projected (1), biased (2) and plain.
  XOp MapArithmetic(uint16_t opcode, uint32_t controls, const RawDst& d) {
    switch (opcode) {
      case kOpNop: return XOp::Nop;
      case kOpMov: return d.type == kRegAddr && !ps ? XOp::MovA11 : XOp::Mov;
      case kOpMova: return XOp::MovA;
      case kOpAdd: return XOp::Add;
      case kOpSub: return XOp::Sub;
      case kOpMad: return XOp::Mad;
      case kOpMul: return XOp::Mul;
      case kOpRcp: return XOp::Rcp;
      case kOpRsq: return XOp::Rsq;
      case kOpDp3: return XOp::Dp3;
      case kOpDp4: return XOp::Dp4;
      case kOpMin: return XOp::Min;
      case kOpMax: return XOp::Max;
      case kOpSlt: return XOp::Slt;
      case kOpSge: return XOp::Sge;
      case kOpExp: return XOp::Exp;
      case kOpLog: return XOp::Log;
      case kOpExpp: return profile == kVs11 ? XOp::ExpP11 : XOp::Exp;
      case kOpLogp: return profile == kVs11 ? XOp::LogP11 : XOp::Log;
      case kOpLit: return XOp::Lit;
      case kOpDst: return XOp::Dst;
      case kOpLrp: return XOp::Lrp;
      case kOpFrc: return XOp::Frc;
      case kOpM4x4: return XOp::M4x4;
      case kOpM4x3: return XOp::M4x3;
      case kOpM3x4: return XOp::M3x4;
      case kOpM3x3: return XOp::M3x3;
      case kOpM3x2: return XOp::M3x2;
      case kOpPow: return XOp::Pow;
      case kOpCrs: return XOp::Crs;
      case kOpSgn: return XOp::Sgn;
      case kOpAbs: return XOp::Abs;
      case kOpNrm: return XOp::Nrm;
      case kOpSinCos: return XOp::SinCos;
      case kOpCmp: return XOp::Cmp;
      case kOpCnd: return XOp::Cnd;
      case kOpDp2Add: return XOp::Dp2Add;
      case kOpDsx: return XOp::Dsx;
      case kOpDsy: return XOp::Dsy;
      case kOpSetp: return XOp::Setp;
      case kOpTex:
        return controls == 1 ? XOp::TexLdP : controls == 2 ? XOp::TexLdB : XOp::TexLd;
      case kOpTexLdl: return XOp::TexLdL;
      case kOpTexLdd: return XOp::TexLdD;
    }
    return XOp::Nop;
  }

  // Opens an if, rep or loop block headed by op `index`. The depth counters change only here
  // and in CloseBlock, with the block stack.
  bool OpenBlock(BlockKind kind, bool dynamic, int index) {
    // Depth is tested before the push, so kMaxIfDepth blocks may be open at once and the next one
    // fails.
    if (kind == kBlockIf && ifDepth >= kMaxIfDepth) return Fail("if blocks nested deeper than %d", kMaxIfDepth);
    if (kind != kBlockIf && loopDepth >= kMaxLoopDepth) return Fail("loops nested deeper than %d", kMaxLoopDepth);
    blocks.push_back({kind, dynamic, false, index, -1});
    ++(kind == kBlockIf ? ifDepth : loopDepth);
    return true;
  }
  // Closes the innermost block into *b; false when it is not of `kind` (or there is none).
  bool CloseBlock(BlockKind kind, Block* b) {
    // Only the innermost block can match, so crossed blocks such as if, rep, endif are refused.
    // The caller words the error, and the counters stay untouched on failure.
    if (blocks.empty() || blocks.back().kind != kind) return false;
    *b = blocks.back();
    blocks.pop_back();
    --(kind == kBlockIf ? ifDepth : loopDepth);
    return true;
  }

  // The two single-component sources of if_comp and break_comp.
  bool DecodeComparison(RawSrc* s, uint32_t controls, const char* what, DecodedOp& op) {
    // Both operands are ordinary values limited to one component, so each lane makes a single
    // comparison. op.op is left to the caller.
    for (int k = 0; k < 2; ++k) {
      if (!CheckSrc(s[k], kRoleValue)) return false;
      if (!IsReplicate(s[k].swz)) return Fail("%s compares single components", what);
    }
    op.cmp = uint8_t(controls);
    op.nsrc = 2;
    op.src[0] = DecodeSrc(s[0]);
    op.src[1] = DecodeSrc(s[1]);
    return true;
  }
  // The predicate source of if, break and callnz on p0 (checked already).
  void DecodePredicate(const RawSrc& p, DecodedOp& op) {
    // The negation goes into kFlowNot and not kFlagPredNot: here p0 is the condition itself, while
    // the other flag belongs to a predicated instruction.
    op.src[0] = DecodeSrc(p);
    op.nsrc = 1;
    if (p.mod == kSrcNot) op.flags |= kFlowNot;
  }

  // Keeps the block stack and label table in step with the ops and links the jumps. index is the
  // position this op takes when it is appended at the end, so nothing may be pushed to dec->ops
  // before then.
  bool ParseFlow(uint16_t opcode, uint32_t controls, RawSrc* s, DecodedOp& op) {
    dec->hasFlow = true;
    int index = int(dec->ops.size());
    switch (opcode) {
      case kOpIf: {
        if (!CheckSrc(s[0], kRoleBoolOrPred)) return false;
        // A boolean constant gives one answer for the whole group, so the branch can jump as one.
        // A predicate can differ between lanes, so it needs the forms that track which lanes are
        // active.
        bool dynamic = s[0].type == kRegPredicate;
        if (!OpenBlock(kBlockIf, dynamic, index)) return false;
        op.op = dynamic ? XOp::IfP : XOp::IfB;
        op.aux = s[0].num;
        if (dynamic) DecodePredicate(s[0], op);
        break;
      }
      case kOpIfc: {
        if (!DecodeComparison(s, controls, "if_comp", op) || !OpenBlock(kBlockIf, true, index)) return false;
        op.op = XOp::IfC;
        break;
      }
      case kOpElse: {
        if (blocks.empty() || blocks.back().kind != kBlockIf) return Fail("else without if");
        Block& b = blocks.back();
        if (b.sawElse) return Fail("second else in one if block");
        b.sawElse = true;
        b.elseIndex = index;
        op.op = b.dynamic ? XOp::ElseD : XOp::ElseU;
        break;
      }
      case kOpEndIf: {
        Block b;
        if (!CloseBlock(kBlockIf, &b)) return Fail("endif without if");
        op.op = b.dynamic ? XOp::EndIfD : XOp::EndIfU;
        DecodedOp& head = dec->ops[b.opIndex];
        if (b.dynamic) {
          // A dynamic if must land on its else or endif, because those ops adjust the active
          // lanes. With if at 3, else at 6 and endif at 9, the if targets 6 and the else targets
          // 9.
          head.target = b.elseIndex >= 0 ? b.elseIndex : index;
          if (b.elseIndex >= 0) dec->ops[b.elseIndex].target = index;
        } else {
          // A uniform if has no lanes to restore, so it jumps past the markers. In the same layout
          // the if targets 7, the first op of the else part, and the else targets 10. The End op
          // that Parse appends makes index + 1 valid even after the last instruction.
          head.target = b.elseIndex >= 0 ? b.elseIndex + 1 : index + 1;
          if (b.elseIndex >= 0) dec->ops[b.elseIndex].target = index + 1;
        }
        break;
      }
      case kOpRep:
      case kOpLoop: {
        if (opcode == kOpLoop) {
          if (!CheckSrc(s[0], kRoleLoop) || !CheckSrc(s[1], kRoleInt)) return false;
          op.aux = s[1].num;
        } else {
          if (!CheckSrc(s[0], kRoleInt)) return false;
          op.aux = s[0].num;
        }
        if (!OpenBlock(opcode == kOpLoop ? kBlockLoop : kBlockRep, false, index)) return false;
        op.op = opcode == kOpLoop ? XOp::Loop : XOp::Rep;
        break;
      }
      case kOpEndRep:
      case kOpEndLoop: {
        Block b;
        if (!CloseBlock(opcode == kOpEndLoop ? kBlockLoop : kBlockRep, &b))
          return Fail("%s without %s", info->name, opcode == kOpEndLoop ? "loop" : "rep");
        op.op = opcode == kOpEndLoop ? XOp::EndLoop : XOp::EndRep;
        // Head and end point at each other: the end op needs the way back, and the head needs the
        // way out.
        op.target = b.opIndex;
        dec->ops[b.opIndex].target = index;
        break;
      }
      case kOpBreak:
      case kOpBreakc:
      case kOpBreakp: {
        // Counts only loops in the same routine, so a subroutine cannot break out of its caller's
        // loop.
        if (loopDepth == 0) return Fail("%s outside a loop", info->name);
        if (opcode == kOpBreakc) {
          if (!DecodeComparison(s, controls, "break_comp", op)) return false;
          op.op = XOp::BreakC;
        } else if (opcode == kOpBreakp) {
          if (!CheckSrc(s[0], kRolePredicate)) return false;
          op.op = XOp::BreakP;
          DecodePredicate(s[0], op);
        } else {
          op.op = XOp::Break;
        }
        break;
      }
      case kOpCall:
      case kOpCallNz: {
        if (!CheckSrc(s[0], kRoleLabel)) return false;
        if (opcode == kOpCallNz) {
          if (!CheckSrc(s[1], kRoleBoolOrPred)) return false;
          bool dynamic = s[1].type == kRegPredicate;
          op.op = dynamic ? XOp::CallNzP : XOp::CallNzB;
          if (dynamic)
            DecodePredicate(s[1], op);
          else
            op.aux = s[1].num;
        } else {
          op.op = XOp::Call;
        }
        calls.push_back({currentLabel, s[0].num, instr});
        // Stores the label as a negative number so it cannot be taken for an op index: l0 becomes
        // -1 and l5 becomes -6. ResolveCalls undoes it with -1 - target.
        op.target = -1 - int(s[0].num);  // resolved once every label is known
        break;
      }
      case kOpRet: {
        // With no block open at ret or label, routines cannot overlap with blocks, and the depth
        // counters are back at zero when the next routine starts.
        if (!blocks.empty()) return Fail("ret inside an if, rep or loop block");
        op.op = inSub ? XOp::Ret : XOp::End;
        blockEnded = true;
        break;
      }
      case kOpLabel: {
        if (!CheckSrc(s[0], kRoleLabel)) return false;
        if (!blocks.empty()) return Fail("label inside an if, rep or loop block");
        if (inSub && !blockEnded) return Fail("subroutine l%d does not end with ret", currentLabel);
        // The table grows to the highest label defined, with -1 in the gaps. The number has passed
        // CheckRange, which limits the growth.
        if (labelOp.size() <= s[0].num) labelOp.resize(s[0].num + 1, -1);
        if (labelOp[s[0].num] >= 0) return Fail("l%u defined twice", s[0].num);
        labelOp[s[0].num] = index;
        op.op = XOp::End;  // reached only by the main program running into it
        inSub = true;
        blockEnded = false;
        currentLabel = int(s[0].num);
        break;
      }
      default:
        return Fail("unexpected flow instruction");
    }
    dec->ops.push_back(op);
    return true;
  }

  bool ResolveCalls() {
    // Runs after the last instruction. Undefined labels are rejected first, so the loops below can
    // index labelOp and the call graph without further checks. An undefined label is reported at
    // its call; the other errors here are reported at the end token.
    info = nullptr;
    for (const CallRef& c : calls) {
      if (c.label >= labelOp.size() || labelOp[c.label] < 0) {
        instr = c.token;
        return Fail("call to l%u, which is not defined", c.label);
      }
    }
    // Turns the coded labels into op indices. The target is one past the label, since the label op
    // itself is an End: with l5's label at op 20, a call holding -6 becomes 21.
    for (DecodedOp& op : dec->ops)
      if ((op.op == XOp::Call || op.op == XOp::CallNzB || op.op == XOp::CallNzP) && op.target < 0)
        op.target = labelOp[uint32_t(-1 - op.target)] + 1;
    // Call depth and recursion: walk the call graph from the main program.
    std::vector<std::vector<uint32_t>> callees(labelOp.size() + 1);
    // Calls from the main program go into the extra last entry, because it has no label number of
    // its own.
    for (const CallRef& c : calls) callees[c.fromLabel < 0 ? labelOp.size() : size_t(c.fromLabel)].push_back(c.label);
    std::vector<int> state(labelOp.size(), 0);  // 0 unvisited, 1 on the path, 2 done
    std::vector<int> depthBelow(labelOp.size(), 0);
    struct Walker {
      ProgramBuilder* b;
      std::vector<std::vector<uint32_t>>& callees;
      std::vector<int>& state;
      std::vector<int>& depth;
      // Depth-first walk that sets depth[l] to the longest chain of calls below l. Meeting a label
      // still on the path (state 1) means recursion. Finished labels return at once, so each body
      // is examined a single time.
      bool Visit(uint32_t l) {
        if (state[l] == 2) return true;
        if (state[l] == 1) return b->Fail("subroutine l%u calls itself (directly or through others)", l);
        state[l] = 1;
        int deepest = 0;
        for (uint32_t c : callees[l]) {
          if (!Visit(c)) return false;
          if (depth[c] + 1 > deepest) deepest = depth[c] + 1;
        }
        depth[l] = deepest;
        state[l] = 2;
        return true;
      }
    } walker{this, callees, state, depthBelow};
    // Starts from every defined label, so recursion is refused even in subroutines the main
    // program never reaches. The depth limit below counts only chains that begin in the main
    // program.
    for (size_t l = 0; l < labelOp.size(); ++l)
      if (labelOp[l] >= 0 && !walker.Visit(uint32_t(l))) return false;
    int deepest = 0;
    for (uint32_t c : callees[labelOp.size()])
      if (depthBelow[c] + 1 > deepest) deepest = depthBelow[c] + 1;
    // If main calls l0, l0 calls l1, l1 calls l2 and l2 calls l3, depthBelow for l0 is 3 and
    // deepest is 4, which is still accepted.
    if (deepest > kMaxCallDepth) return Fail("calls nested %d deep (at most %d)", deepest, kMaxCallDepth);
    return true;
  }

  // Drives the whole pass: version token, instructions up to the end token, checks that everything
  // opened was closed, call resolution and reflection. The profile must be settled first, since
  // register ranges and instruction lengths all depend on it.
  bool Parse() {
    if (n == 0) return Fail("no version token");
    instr = 0;
    uint32_t version = t[0];
    if (!ProfileFromVersion(version, &profile)) {
      uint32_t prefix = version & 0xFFFF0000u;
      if (prefix == kPixelVersionPrefix && ((version >> 8) & 0xFF) == 1)
        return Fail("pixel programs of version 1 (ps_1_%u) are not supported", version & 0xFF);
      if (prefix != kPixelVersionPrefix && prefix != kVertexVersionPrefix)
        return Fail("0x%08X is not a shader version token", version);
      return Fail("shader version %u.%u is not supported", (version >> 8) & 0xFF, version & 0xFF);
    }
    ps = IsPixelProfile(profile);
    major = int((version >> 8) & 0xFF);
    prog->kind_ = ps ? ShaderKind::Pixel : ShaderKind::Vertex;
    prog->major_ = major;
    prog->minor_ = int(version & 0xFF);
    prog->versionToken_ = version;
    dec->profile = profile;
    dec->pixel = ps;
    dec->floatCount = RegisterCount(profile, kRegConst);
    // Filling with 0xFF bytes makes each 16-bit entry -1, the mark for a float constant without a
    // definition.
    std::memset(dec->floatDef, 0xFF, sizeof dec->floatDef);
    std::memset(dec->intDef, 0, sizeof dec->intDef);
    pos = 1;
    for (;;) {
      info = nullptr;
      instr = pos;
      if (pos >= n) return Fail("code runs past the end of the buffer without an end token");
      uint32_t tok = t[pos++];
      if (tok == kEndToken) break;
      if ((tok & kOpcodeMask) == kOpComment && !(tok & 0x80000000u)) {
        size_t size = (tok & kCommentSizeMask) >> kCommentSizeShift;
        // Compared with the tokens left instead of adding to pos, so the sum cannot overflow. A
        // comment may end exactly at the end of the buffer, but the missing end token is then
        // reported on the next round.
        if (size > n - pos) return Fail("comment of %zu tokens runs past the end of the buffer", size);
        pos += size;
        continue;
      }
      if (!ParseInstruction(tok)) return false;
    }
    info = nullptr;
    if (!blocks.empty()) {
      const Block& b = blocks.back();
      return Fail("missing %s before the end token", b.kind == kBlockIf ? "endif" : b.kind == kBlockRep ? "endrep" : "endloop");
    }
    // Only subroutines need a closing ret. The main program may simply run into the first label or
    // the end token, both of which become End ops.
    if (inSub && !blockEnded) return Fail("subroutine l%d does not end with ret", currentLabel);
    if (!ResolveCalls()) return false;
    // Guarantees a stop after the last instruction and gives jumps past a final endif a valid
    // target.
    DecodedOp end;
    end.op = XOp::End;
    end.token = uint32_t(instr);
    dec->ops.push_back(end);
    // Keeps the program from the version token through the end token, comments included; anything
    // behind the end token is dropped. As this is a copy, the caller's buffer may go away
    // afterwards.
    prog->tokens_.assign(t, t + pos);
    // Reflection of the fixed vertex outputs.
    if (!ps && profile != kVs30) {
      // Both tables follow the slot order: position, two colors, eight texture coordinates, fog,
      // point size. Slot 2 is thus color 1. They must change together with the kOut slot numbers.
      // Slots never written produce no declaration.
      static const uint8_t kUsage[kOutSlotCount] = {kUsagePosition, kUsageColor, kUsageColor,
          kUsageTexCoord, kUsageTexCoord, kUsageTexCoord, kUsageTexCoord, kUsageTexCoord, kUsageTexCoord, kUsageTexCoord, kUsageTexCoord,
          kUsageFog, kUsagePointSize};
      static const uint8_t kIndex[kOutSlotCount] = {0, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0};
      for (int slot = 0; slot < kOutSlotCount; ++slot)
        if (outMask[slot]) prog->vertexOutputs_.push_back({kUsage[slot], kIndex[slot], uint8_t(slot), outMask[slot]});
    }
    return true;
  }
};

// Owns the program while it is being built. On failure the half-filled object is released with
// prog and r.program stays unset, so callers only ever receive a completely parsed program.
CreateResult CreateProgramFromTokens(const uint32_t* tokens, size_t count) {
  CreateResult r;
  std::shared_ptr<Program> prog(new Program);
  prog->decoded_ = std::make_unique<DecodedProgram>();
  ProgramBuilder b;
  b.t = tokens;
  b.n = count;
  b.prog = prog.get();
  b.dec = prog->decoded_.get();
  if (!b.Parse()) {
    r.reason = b.err;
    r.detail = b.errDetail;
    r.token = b.errToken;
    r.atInstruction = b.errAtInstruction;
    return r;
  }
  r.program = std::move(prog);
  return r;
}

std::shared_ptr<const Program> Program::Create(const void* code, size_t sizeBytes, std::string* reason) {
  // Checked before the copy: a null pointer cannot be read, and fewer than four bytes hold no
  // version token.
  if (!code || sizeBytes < 4) {
    if (reason) *reason = !code ? "no byte code" : "the byte code is shorter than one token";
    return nullptr;
  }
  // Tokens are read through a copy so that unaligned buffers are fine.
  std::vector<uint32_t> tokens(sizeBytes / 4);
  // Only whole tokens are copied, so 10 bytes give 2 tokens and the last 2 bytes are ignored.
  std::memcpy(tokens.data(), code, tokens.size() * 4);
  CreateResult r = CreateProgramFromTokens(tokens.data(), tokens.size());
  // Written on success too, replacing whatever text the caller's string held before.
  if (reason) *reason = r.reason;
  return r.program;
}

}  // namespace kyshader
