// The shader disassembler. It reads the stream on its own (bounds-checked, without the
// execution rules of validation, so that code the device refuses can still be looked at) and
// writes text that the assembler turns back into the same tokens. Anything the text could not
// say exactly (stray bits, version 1 pixel forms) is reported instead of written.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/shader/shader_asm.h"
#include "platform/d3d9/shader/shader_tokens.h"

namespace kyshader {

namespace {

// Indexed by the comparison number in the control field. Entry 0 only fills the slot, since
// Instruction refuses numbers outside 1 to 6 before it looks here.
const char* const kCompare[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
const char kComp[] = "xyzw";

// Holds the read position and the text so far for one pass over one stream. Neither `error` nor
// `out` is reset for a second stream, so use a new object for each.
struct Disassembler {
  const uint32_t* t = nullptr;
  size_t n = 0, pos = 0, instr = 0;
  Profile profile = kVs20;
  bool ps = false;
  int major = 0;
  std::string out, error;

  // Returns false so that callers can write `return Fail(...)`. Only the first message is kept,
  // because the innermost failure knows the most. The position reported is that of the
  // instruction, even when an operand token is at fault. The format attribute counts from 2
  // because `this` is argument 1.
  bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!error.empty()) return false;
    char body[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    char head[48];
    std::snprintf(head, sizeof head, "token %zu: ", instr);
    error = std::string(head) + body;
    return false;
  }

  // `end` is exclusive: the end of the instruction from version 2 on, the end of the buffer in
  // version 1.
  bool Next(uint32_t* v, size_t end) {
    if (pos >= end) return Fail("the instruction runs out of tokens");
    *v = t[pos++];
    return true;
  }

  bool RegName(uint32_t type, uint32_t num, std::string& s) {
    char buf[48];
    const char* name = RegisterName(profile, type, num, buf, sizeof buf);
    // A name starting with "register(" is taken to mean that this profile has none for the
    // register, so it is reported rather than written. The 9 is the length of that prefix.
    if (std::strncmp(name, "register(", 9) == 0) return Fail("register type %u number %u has no assembly name", type, num);
    s += name;
    return true;
  }

  static std::string Swizzle(uint8_t swz) {
    if (swz == kSwizzleIdentity) return "";
    int c[4];
    for (int k = 0; k < 4; ++k) c[k] = (swz >> (2 * k)) & 3;
    // Trailing repeats are dropped, as assembly text lets the last letter stand for the rest: 0x55
    // (y, y, y, y) becomes ".y" and 0xA4 (x, y, z, z) becomes ".xyz". One letter always stays.
    int len = 4;
    while (len > 1 && c[len - 1] == c[len - 2]) --len;
    std::string s = ".";
    for (int k = 0; k < len; ++k) s += kComp[c[k]];
    return s;
  }

  static std::string Mask(uint8_t mask) {
    if (mask == 0xF) return "";
    std::string s = ".";
    for (int k = 0; k < 4; ++k)
      if (mask & (1u << k)) s += kComp[k];
    return s;
  }

  bool Relative(size_t end, std::string& s) {
    // Version 1 stores no address token after the operand, so a0.x is implied and the read
    // position must not move.
    if (major < 2) {
      s += "[a0.x]";
      return true;
    }
    uint32_t tok = 0;
    if (!Next(&tok, end)) return false;
    uint32_t type = RegTypeOf(tok);
    uint8_t swz = uint8_t((tok & kSwizzleMask) >> kSwizzleShift);
    // Only bit 31, the register type (bits 28-30 and 11-12) and the swizzle have a place in the
    // brackets. Any other bit, or a register number other than 0, would be lost in the text.
    if (!(tok & kParamBit) || (tok & ~(kParamBit | 0x70001800u | kSwizzleMask | kRegNumberMask)) || (tok & kRegNumberMask))
      return Fail("relative address token 0x%08X cannot be written as text", tok);
    // In pixel programs this type number means a texture register, so it falls through to the
    // error at the end.
    if (type == kRegAddr && !ps) {
      int c = swz & 3;
      // Multiplying by 0x55 copies the two-bit component into all four places (z: 2 * 0x55 =
      // 0xAA), so this accepts only a swizzle that repeats one component.
      if (swz != uint8_t(c * 0x55)) return Fail("relative address token 0x%08X names several components", tok);
      s += "[a0.";
      s += kComp[c];
      s += "]";
      return true;
    }
    if (type == kRegLoop) {
      s += "[aL" + Swizzle(swz) + "]";
      return true;
    }
    return Fail("relative address through register type %u", type);
  }

  // Reads the register token and, if it is relative, the address token after it. The modifiers are
  // handed back separately because the text puts them on the instruction name, not on the
  // register.
  bool Dst(size_t end, std::string& s, uint8_t* mods) {
    uint32_t tok = 0;
    if (!Next(&tok, end)) return false;
    if (!(tok & kParamBit)) return Fail("destination token 0x%08X lacks bit 31", tok);
    if (tok & (kReservedDstBits | kShiftMask)) return Fail("destination token 0x%08X has bits the text cannot show", tok);
    uint8_t rm = uint8_t((tok & kResultModMask) >> kResultModShift);
    if (rm & ~(kResultSaturate | kResultPartialPrecision | kResultCentroid)) return Fail("unknown result modifier bits");
    *mods = rm;
    if (!RegName(RegTypeOf(tok), tok & kRegNumberMask, s)) return false;
    if (tok & kRelativeBit) {
      if (!Relative(end, s)) return false;
    }
    s += Mask(uint8_t((tok & kWriteMaskMask) >> kWriteMaskShift));
    return true;
  }

  bool Src(size_t end, std::string& s) {
    uint32_t tok = 0;
    if (!Next(&tok, end)) return false;
    if (!(tok & kParamBit)) return Fail("source token 0x%08X lacks bit 31", tok);
    if (tok & kReservedSrcBits) return Fail("source token 0x%08X has reserved bits set", tok);
    uint32_t mod = (tok & kSourceModMask) >> kSourceModShift;
    // The register is built apart from `s` because a modifier can go on both sides of it: a
    // relative c3 with abs-neg and swizzle y becomes "-c3[a0.x]_abs.y". `s` may already hold
    // earlier operands or an opening bracket.
    std::string body;
    if (!RegName(RegTypeOf(tok), tok & kRegNumberMask, body)) return false;
    if (tok & kRelativeBit) {
      if (!Relative(end, body)) return false;
    }
    std::string swz = Swizzle(uint8_t((tok & kSwizzleMask) >> kSwizzleShift));
    switch (mod) {
      case kSrcNone: s += body + swz; break;
      case kSrcNeg: s += "-" + body + swz; break;
      case kSrcAbs: s += body + "_abs" + swz; break;
      case kSrcAbsNeg: s += "-" + body + "_abs" + swz; break;
      case kSrcNot: s += "!" + body + swz; break;
      default: return Fail("source modifier %u exists only in pixel version 1", mod);
    }
    return true;
  }

  static std::string ResultMods(uint8_t m) {
    std::string s;
    if (m & kResultSaturate) s += "_sat";
    if (m & kResultPartialPrecision) s += "_pp";
    if (m & kResultCentroid) s += "_centroid";
    return s;
  }

  // Nine significant digits are enough to bring back any finite float. The result is still read
  // back and compared by bits, which also tells -0 from 0. Infinities, NaNs and whatever does not
  // survive the trip are written as their bit pattern.
  static std::string FloatText(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    char buf[32];
    if (std::isfinite(f)) {
      std::snprintf(buf, sizeof buf, "%.9g", double(f));
      float back = std::strtof(buf, nullptr);
      uint32_t backBits;
      std::memcpy(&backBits, &back, 4);
      if (backBits == bits) return buf;
    }
    std::snprintf(buf, sizeof buf, "0x%08X", bits);
    return buf;
  }

  // Builds the whole line before touching `out`, so an instruction that fails leaves no partial
  // line behind. `indent` is carried from one instruction to the next by Run.
  bool Instruction(uint32_t tok, int& indent) {
    uint16_t opcode = uint16_t(tok & kOpcodeMask);
    const OpcodeInfo* info = FindOpcode(opcode);
    if (!info) return Fail("unknown opcode %u", opcode);
    if (tok & 0xE0000000u) return Fail("instruction token 0x%08X has bits the text cannot show", tok);
    uint32_t controls = (tok & kControlMask) >> kControlShift;
    bool predicated = (tok & kPredicatedBit) != 0;
    size_t length = (tok & kLengthMask) >> kLengthShift;
    size_t end;
    if (major >= 2) {
      // The length field leaves out the instruction token itself: `mov r0, c0` has length 2, and
      // `pos` already stands on the first operand.
      end = pos + length;
      if (end > n) return Fail("the instruction runs past the end of the buffer");
    } else {
      if (length) return Fail("version 1 instruction with a length field the text cannot show");
      end = n;
    }
    size_t start = pos;
    std::string line;
    if (opcode == kOpDcl) {
      uint32_t dcl = 0;
      if (!Next(&dcl, end)) return false;
      if (predicated || controls) return Fail("controls on a declaration");
      std::string reg;
      uint8_t mods;
      // The register token follows the usage token but decides how that one is read, so its index
      // is kept to get the type after Dst has turned it into text.
      size_t save = pos;
      if (!Dst(end, reg, &mods)) return false;
      uint32_t type = RegTypeOf(t[save]);
      line = "dcl";
      if (type == kRegSampler) {
        uint32_t tt = (dcl & kDclTextureTypeMask) >> kDclTextureTypeShift;
        if (dcl & ~(kParamBit | kDclTextureTypeMask)) return Fail("sampler declaration 0x%08X has stray bits", dcl);
        if (tt == 2) line += "_2d";
        else if (tt == 3) line += "_cube";
        else if (tt == 4) line += "_volume";
        else if (tt != 0) return Fail("sampler texture type %u has no name", tt);
      } else {
        if (dcl & ~(kParamBit | kDclUsageMask | kDclUsageIndexMask)) return Fail("declaration 0x%08X has stray bits", dcl);
        uint32_t usage = dcl & kDclUsageMask, index = (dcl & kDclUsageIndexMask) >> kDclUsageIndexShift;
        // A declaration token with nothing but bit 31 set is a plain "dcl" for these pixel
        // registers. Elsewhere the same token means usage 0, index 0 and must be written with its
        // usage name.
        bool plainAllowed = ps && (profile != kPs30 || type == kRegMisc);
        if (!(plainAllowed && dcl == kParamBit)) {
          if (!UsageName(usage)) return Fail("declaration usage %u has no name", usage);
          line += "_";
          line += UsageName(usage);
          if (index) line += std::to_string(index);
        }
      }
      line += ResultMods(mods);
      line += " " + reg;
    } else if (opcode == kOpDef || opcode == kOpDefI || opcode == kOpDefB) {
      if (predicated || controls) return Fail("controls on a constant definition");
      std::string reg;
      uint8_t mods;
      if (!Dst(end, reg, &mods)) return false;
      if (mods) return Fail("modifiers on a constant definition");
      line = std::string(info->name) + " " + reg;
      int values = opcode == kOpDefB ? 1 : 4;
      for (int k = 0; k < values; ++k) {
        uint32_t v = 0;
        if (!Next(&v, end)) return false;
        line += ", ";
        if (opcode == kOpDef) {
          line += FloatText(v);
        } else if (opcode == kOpDefI) {
          line += std::to_string(int32_t(v));
        } else {
          char buf[16];
          // Boolean words other than 0 and 1 are written in hexadecimal, since "true" would lose
          // the exact token.
          std::snprintf(buf, sizeof buf, "0x%X", v);
          line += v == 0 ? "false" : v == 1 ? "true" : buf;
        }
      }
    } else {
      std::string name = info->name;
      if (opcode == kOpTex) {
        if (controls == 1) name = "texldp";
        else if (controls == 2) name = "texldb";
        else if (controls) return Fail("texld controls 0x%X have no name", controls);
      } else if (info->flags & kOpFlagComparison) {
        if (controls < 1 || controls > 6) return Fail("comparison %u has no name", controls);
        name += "_";
        name += kCompare[controls];
      } else if (controls) {
        return Fail("controls 0x%X on %s", controls, info->name);
      }
      std::string operands;
      uint8_t mods = 0;
      if (info->dst) {
        if (!Dst(end, operands, &mods)) return false;
      }
      std::string pred;
      // In the stream the predicate comes after the destination, while in the text it leads the
      // line. It is therefore read here and put in front when the line is joined.
      if (predicated) {
        pred = "(";
        if (!Src(end, pred)) return false;
        pred += ") ";
      }
      // The count depends on the profile as well as the opcode: sincos, for one, takes two extra
      // constant operands in version 2.
      int nsrc = SourceCount(*info, profile);
      for (int k = 0; k < nsrc; ++k) {
        if (!operands.empty()) operands += ", ";
        if (!Src(end, operands)) return false;
      }
      // Closing instructions step back before their line is written. `else` does so here and steps
      // in again after the line, which puts it level with its `if`. Nesting is not checked, so the
      // indent stops at 0.
      if (opcode == kOpElse || opcode == kOpEndIf || opcode == kOpEndLoop || opcode == kOpEndRep) indent = indent > 0 ? indent - 1 : 0;
      line = pred + name + ResultMods(mods);
      if (!operands.empty()) line += " " + operands;
    }
    // Next stops operands that run past the length; this catches a length that is too long. A
    // `mad` reads 4 tokens, so one with length 5 fails here instead of silently losing a token.
    if (major >= 2 && pos - start != length)
      return Fail("instruction length %zu disagrees with its operands (%zu tokens)", length, pos - start);
    out.append(size_t(indent) * 4, ' ');
    out += line;
    out += "\n";
    if (opcode == kOpIf || opcode == kOpIfc || opcode == kOpElse || opcode == kOpLoop || opcode == kOpRep) ++indent;
    return true;
  }

  // A constant table comment ("CTAB"): its parameter names go into the text as comments.
  // Every offset and count is checked against the comment's own size; anything out of
  // bounds ends the listing quietly (the table is only a help for the reader).
  void ConstantTable(const uint32_t* data, size_t dwords) {
    if (dwords < 1 || data[0] != 0x42415443u) return;  // 'CTAB'
    // Offsets inside the table count from the byte after the tag.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(data + 1);
    size_t size = (dwords - 1) * 4;
    auto u32 = [&](size_t off, uint32_t* v) {
      // Testing `off > size` first keeps the unsigned subtraction from wrapping.
      if (off > size || size - off < 4) return false;
      std::memcpy(v, base + off, 4);
      return true;
    };
    auto u16 = [&](size_t off, uint16_t* v) {
      if (off > size || size - off < 2) return false;
      std::memcpy(v, base + off, 2);
      return true;
    };
    // Gives false only when the data ends before a terminator; a string cut at 64 characters still
    // counts as read. Unprintable characters become '?', so a line break in a name cannot end the
    // comment line and turn the rest into assembly.
    auto str = [&](uint32_t off, std::string* out) {
      out->clear();
      for (size_t k = off; k < size; ++k) {
        char ch = char(base[k]);
        if (!ch) return true;
        if (out->size() >= 64) return true;
        *out += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
      }
      return false;
    };
    uint32_t header = 0, creator = 0, count = 0, info = 0;
    if (!u32(0, &header) || header < 28 || !u32(4, &creator) || !u32(12, &count) || !u32(16, &info)) return;
    std::string text;
    if (str(creator, &text) && !text.empty()) out += "// Creator: " + text + "\n";
    if (count) out += "// Parameters:\n";
    static const char kSet[] = {'b', 'i', 'c', 's'};
    for (uint32_t k = 0; k < count && k < 4096; ++k) {
      // Entries are 20 bytes apart: with `info` at 28, entry 2 starts at 68. Its name offset is at
      // +0, the register set at +4, the first register at +6 and the register count at +8.
      size_t at = size_t(info) + size_t(k) * 20;
      uint32_t name = 0;
      uint16_t set = 0, reg = 0, regs = 0;
      if (!u32(at, &name) || !u16(at + 4, &set) || !u16(at + 6, &reg) || !u16(at + 8, &regs)) return;
      if (!str(name, &text)) return;
      char line[160];
      std::snprintf(line, sizeof line, "//   %c%-3u %s (%u register%s)\n", set < 4 ? kSet[set] : '?', reg, text.c_str(), regs,
                    regs == 1 ? "" : "s");
      out += line;
    }
  }

  bool Run() {
    if (n == 0) return Fail("no version token");
    if (!ProfileFromVersion(t[0], &profile)) return Fail("version token 0x%08X is not supported", t[0]);
    ps = IsPixelProfile(profile);
    // The major version is the second-lowest byte of the version token: 0xFFFE0200 gives 2.
    major = int((t[0] >> 8) & 0xFF);
    out = ProfileName(profile);
    out += "\n";
    pos = 1;
    int indent = 0;
    for (;;) {
      // Set before the token is read, so that errors from here on name this instruction.
      instr = pos;
      if (pos >= n) return Fail("no end token");
      uint32_t tok = t[pos++];
      // Tokens after the end token are not looked at.
      if (tok == kEndToken) return true;
      if ((tok & kOpcodeMask) == kOpComment && !(tok & 0x80000000u)) {
        size_t size = (tok & kCommentSizeMask) >> kCommentSizeShift;
        // `pos` is at most `n` here, so the subtraction cannot wrap. The check must come before
        // ConstantTable, which relies on `size` tokens being readable.
        if (size > n - pos) return Fail("comment runs past the end of the buffer");
        ConstantTable(t + pos, size);
        pos += size;
        continue;
      }
      if (!Instruction(tok, indent)) return false;
    }
  }
};

}  // namespace

bool DisassembleShader(const uint32_t* tokens, size_t count, std::string* text, std::string* error) {
  Disassembler d;
  d.t = tokens;
  // A null stream counts as empty and fails with "no version token". On failure `*text` is left as
  // it was, and on success `*error` is; either pointer may be null.
  d.n = tokens ? count : 0;
  if (!d.Run()) {
    if (error) *error = d.error;
    return false;
  }
  if (text) *text = std::move(d.out);
  return true;
}

}  // namespace kyshader
