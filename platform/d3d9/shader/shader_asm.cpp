// The shader assembler: one statement per line, each turned into its tokens as it is read,
// then the whole stream validated by the same code that the device uses.
#include "platform/d3d9/shader/shader_asm.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/shader/shader_decoded.h"
#include "platform/d3d9/shader/shader_runtime.h"
#include "platform/d3d9/shader/shader_tokens.h"

namespace kyshader {

namespace {

// Characters go through unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold for bytes above 0x7F.
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// Shrinks the view from both ends without copying, so the result points into the caller's text and
// is valid no longer than that text. Blank input gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Holds the state of one assembly: the version line sets the profile, and each later statement
// appends whole instructions to `out`. Parsers take a string_view by reference when they consume a
// prefix and leave the rest to their caller, and by value when they must accept the whole text.
// They return false after recording a message through Fail, except ParseSwizzle and ParseMask,
// which return false silently so that the caller can word the error.
struct Assembler {
  // Borrowed, not owned; it must be set before the first statement, since the version line already
  // writes through it.
  std::vector<uint32_t>* out = nullptr;
  std::string error;
  int line = 0;
  bool haveVersion = false;
  // The profile, `ps` and `major` hold mere defaults until ParseVersion succeeds; Statement sends
  // every non-blank statement there until haveVersion is set, so the other parsers can rely on
  // them.
  Profile profile = kVs20;
  bool ps = false;
  int major = 0;
  std::vector<std::pair<size_t, int>> lineOfToken;  // instruction token index -> line

  // Returns false so that a parser can end with `return Fail(...)`. The first message wins: a
  // caller that fails again with a vaguer text does not overwrite the precise one. The format
  // attribute counts the implicit `this` as argument 1, hence 2 and 3. Long messages are cut at
  // the buffer size, 319 characters.
  bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!error.empty()) return false;
    char body[320];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    char head[32];
    std::snprintf(head, sizeof head, "line %d: ", line);
    error = std::string(head) + body;
    return false;
  }

  // ---- Version ----

  bool ParseVersion(std::string_view s) {
    std::string v = Lower(Trim(s));
    // Accepts the dotted spelling too: "vs.2.0" becomes "vs_2_0" before the table lookup.
    for (char& c : v)
      if (c == '.') c = '_';
    struct { const char* name; Profile p; } const kVersions[] = {
        {"vs_1_1", kVs11}, {"vs_2_0", kVs20}, {"vs_2_x", kVs2x}, {"vs_2_a", kVs2x}, {"vs_3_0", kVs30},
        {"ps_2_0", kPs20}, {"ps_2_x", kPs2x}, {"ps_2_a", kPs2x}, {"ps_2_b", kPs2x}, {"ps_3_0", kPs30}};
    for (const auto& e : kVersions) {
      if (v == e.name) {
        profile = e.p;
        ps = IsPixelProfile(e.p);
        // The version numbers derive from the profile, not from the spelling, so names that share
        // a profile give the same token: ps_2_x, ps_2_a and ps_2_b all become major 2, minor 1,
        // while ps_2_0 becomes major 2, minor 0.
        major = (e.p == kVs11) ? 1 : (e.p == kVs30 || e.p == kPs30) ? 3 : 2;
        int minor = (e.p == kVs11) ? 1 : (e.p == kVs2x || e.p == kPs2x) ? 1 : 0;
        out->push_back(MakeVersionToken(ps, major, minor));
        haveVersion = true;
        return true;
      }
    }
    if (v.rfind("ps_1_", 0) == 0) return Fail("pixel programs of version 1 (%s) are not supported", v.c_str());
    return Fail("expected a version (vs_1_1, vs_2_0, vs_2_x, vs_3_0, ps_2_0, ps_2_x, ps_3_0), found \"%.*s\"", int(s.size()), s.data());
  }

  // ---- Registers ----

  struct RegRef {
    // One parsed register reference. `num` includes any constant offset from the brackets;
    // relToken and relIsA0x mean something only when `rel` is set.
    uint32_t type = 0, num = 0;
    bool rel = false;
    uint32_t relToken = 0;  // the relative address token (version 2 on)
    bool relIsA0x = false;  // version 1: the only form
  };

  // Consumes the letters and digits at the front of `s` and leaves the rest, such as a mask,
  // swizzle or bracket: "c12.xy" gives type kRegConst, number 12, and leaves ".xy". Letters are
  // compared as a whole, so "oC0" matches "oc" and not "o". On failure `s` is unchanged.
  bool ParseRegName(std::string_view& s, RegRef& r) {
    size_t i = 0;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string letters = Lower(s.substr(0, i));
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    std::string_view digits = s.substr(i, j - i);
    if (letters.empty()) return Fail("expected a register, found \"%.*s\"", int(s.size()), s.data());
    // Registers known by name alone; the third column is the number that goes into the token, so
    // oPos, oFog and oPts share one type and differ by 0, 1 and 2.
    struct Named { const char* name; uint32_t type; int fixed; } const kFixed[] = {
        {"opos", kRegRastOut, 0}, {"ofog", kRegRastOut, 1}, {"opts", kRegRastOut, 2}, {"odepth", kRegDepthOut, 0},
        {"al", kRegLoop, 0}, {"vpos", kRegMisc, 0}, {"vface", kRegMisc, 1}};
    for (const Named& n : kFixed) {
      if (letters == n.name) {
        if (!digits.empty()) return Fail("%s takes no register number", n.name);
        r.type = n.type;
        r.num = uint32_t(n.fixed);
        s.remove_prefix(j);
        return true;
      }
    }
    // Negative types are local markers for names whose register type or availability depends on
    // the program kind or profile. The chain below replaces each with a real type or fails, so no
    // negative value reaches r.type.
    struct Numbered { const char* name; int type; } const kNumbered[] = {
        {"r", kRegTemp}, {"v", kRegInput}, {"c", kRegConst}, {"a", -1}, {"t", -2}, {"s", kRegSampler},
        {"i", kRegConstInt}, {"b", kRegConstBool}, {"p", kRegPredicate}, {"l", kRegLabel},
        {"od", kRegAttrOut}, {"ot", -3}, {"o", -4}, {"oc", kRegColorOut}};
    for (const Numbered& n : kNumbered) {
      if (letters != n.name) continue;
      int type = n.type;
      if (type == -1) {
        if (ps) return Fail("a0 does not exist in pixel programs");
        type = kRegAddr;
      } else if (type == -2) {
        if (!ps) return Fail("t registers exist only in pixel programs");
        type = kRegTexture;
      } else if (type == -3) {
        if (ps || profile == kVs30) return Fail("oT registers exist only in vertex programs before vs_3_0");
        type = kRegTexCrdOut;
      } else if (type == -4) {
        if (profile != kVs30) return Fail("o registers exist only in vs_3_0");
        type = kRegOutput;
      }
      r.type = uint32_t(type);
      if (digits.empty()) {
        // "c[a0.x + 4]" names its register inside the brackets.
        if (!(j < s.size() && s[j] == '[')) return Fail("register %s needs a number", letters.c_str());
        r.num = 0;
      } else {
        // The digit limit keeps the value at 99999 or less, so the conversion cannot overflow
        // before the check against kRegNumberMask.
        if (digits.size() > 5) return Fail("register number %.*s is too large", int(digits.size()), digits.data());
        r.num = uint32_t(std::strtoul(std::string(digits).c_str(), nullptr, 10));
        if (r.num > kRegNumberMask) return Fail("register number %u is too large", r.num);
      }
      s.remove_prefix(j);
      return true;
    }
    return Fail("unknown register \"%.*s\"", int(j), s.data());
  }

  // "[a0.x + 5]", "[aL]", "[5 + a0.y]"; s starts at '['.
  bool ParseRelative(std::string_view& s, RegRef& r) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return Fail("missing ] in relative address");
    std::string_view inner = s.substr(1, close - 1);
    s.remove_prefix(close + 1);
    bool haveAddr = false;
    uint32_t offset = 0;
    while (!inner.empty()) {
      inner = Trim(inner);
      size_t plus = inner.find('+');
      std::string_view term = Trim(inner.substr(0, plus));
      // Without a further '+' the remainder becomes empty, which ends the loop after this term.
      inner = plus == std::string_view::npos ? std::string_view() : inner.substr(plus + 1);
      if (term.empty()) return Fail("empty term in relative address");
      if (std::isdigit(static_cast<unsigned char>(term[0]))) {
        std::string num(term);
        char* end = nullptr;
        unsigned long v = std::strtoul(num.c_str(), &end, 10);
        // A nonzero *end means something followed the digits, as in "5x". Limiting each term also
        // rejects a value too big for the uint32_t cast below.
        if (*end || v > kRegNumberMask) return Fail("bad offset \"%s\" in relative address", num.c_str());
        offset += uint32_t(v);
        continue;
      }
      if (haveAddr) return Fail("two address registers in one relative address");
      haveAddr = true;
      std::string t = Lower(term);
      if (t.rfind("a0", 0) == 0) {
        if (ps) return Fail("a0 does not exist in pixel programs");
        if (t.size() != 4 || t[2] != '.') return Fail("relative address a0 needs one component (a0.x)");
        int comp = ComponentIndex(t[3]);
        if (comp < 0) return Fail("bad component in %s", t.c_str());
        if (major < 2 && comp != 0) return Fail("vs_1_1 addresses relatively only through a0.x");
        // Multiplying by 0x55 copies the two-bit component into all four swizzle fields: a0.y has
        // component 1 and gives 0x55, a0.z has 2 and gives 0xAA.
        r.relToken = kParamBit | RegTypeBits(kRegAddr) | (uint32_t(comp * 0x55) << kSwizzleShift);
        r.relIsA0x = comp == 0;
      } else if (t.rfind("al", 0) == 0) {
        // aL may stand without a component, in which case the identity swizzle is used; a written
        // swizzle follows the same rules as one on a source operand.
        uint8_t swz = kSwizzleIdentity;
        if (t.size() > 2) {
          if (t[2] != '.' || !ParseSwizzle(t.substr(3), &swz)) return Fail("bad relative address %s", t.c_str());
        }
        if (major < 2) return Fail("aL does not exist in vs_1_1");
        r.relToken = kParamBit | RegTypeBits(kRegLoop) | (uint32_t(swz) << kSwizzleShift);
      } else {
        return Fail("relative addresses use a0 or aL, not \"%s\"", std::string(term).c_str());
      }
    }
    if (!haveAddr) return Fail("relative address without a0 or aL");
    r.rel = true;
    r.num += offset;
    // Checked again after the addition, because a base and an offset that each fit can exceed the
    // register field together and spill into neighbouring token bits.
    if (r.num > kRegNumberMask) return Fail("register number %u is too large", r.num);
    return true;
  }

  // Maps xyzw and rgba alike, in either case, to 0..3, and anything else to -1. ParseMask relies
  // on the failure value being below every valid index.
  static int ComponentIndex(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'x': case 'r': return 0;
      case 'y': case 'g': return 1;
      case 'z': case 'b': return 2;
      case 'w': case 'a': return 3;
    }
    return -1;
  }

  // Packs one to four components, two bits each, with the first in the lowest bits. `swz` is
  // written only on success.
  bool ParseSwizzle(std::string_view s, uint8_t* swz) {
    if (s.empty() || s.size() > 4) return false;
    int comp[4];
    for (size_t k = 0; k < s.size(); ++k) {
      comp[k] = ComponentIndex(s[k]);
      if (comp[k] < 0) return false;
    }
    // A short swizzle repeats its last component: "xy" is read as xyyy, which packs to 0 | 1<<2 |
    // 1<<4 | 1<<6 = 0x54.
    for (size_t k = s.size(); k < 4; ++k) comp[k] = comp[s.size() - 1];
    *swz = uint8_t(comp[0] | comp[1] << 2 | comp[2] << 4 | comp[3] << 6);
    return true;
  }

  // Builds one bit per component, x in bit 0: "xz" gives 1 | 4 = 5. `mask` keeps the caller's
  // default when parsing fails.
  bool ParseMask(std::string_view s, uint8_t* mask) {
    if (s.empty() || s.size() > 4) return false;
    uint8_t m = 0;
    int last = -1;
    for (char ch : s) {
      int c = ComponentIndex(ch);
      // Since `last` starts at -1, this test also rejects an unknown letter, for which
      // ComponentIndex returns -1.
      if (c <= last) return false;  // in order, no repeats
      last = c;
      m |= uint8_t(1u << c);
    }
    *mask = m;
    return true;
  }

  // Reads a register reference with its optional relative part.
  bool ParseRegRef(std::string_view& s, RegRef& r) {
    if (!ParseRegName(s, r)) return false;
    if (!s.empty() && s[0] == '[') {
      if (!ParseRelative(s, r)) return false;
    }
    return true;
  }

  // ---- Operands ----

  bool ParseDst(std::string_view text, std::vector<uint32_t>& toks, uint8_t resultMods) {
    std::string_view s = Trim(text);
    RegRef r;
    if (!ParseRegRef(s, r)) return false;
    uint8_t mask = 0xF;
    if (!s.empty() && s[0] == '.') {
      // Everything after the dot is taken as the mask, so trailing text makes ParseMask fail
      // instead of being ignored.
      std::string_view m = s.substr(1);
      if (!ParseMask(m, &mask)) return Fail("bad write mask \".%.*s\"", int(m.size()), m.data());
      s = std::string_view();
    }
    if (!Trim(s).empty()) return Fail("unexpected \"%.*s\" after the destination", int(s.size()), s.data());
    uint32_t tok = kParamBit | RegTypeBits(r.type) | r.num | (uint32_t(mask) << kWriteMaskShift) |
                   (uint32_t(resultMods) << kResultModShift);
    if (r.rel) {
      tok |= kRelativeBit;
      toks.push_back(tok);
      toks.push_back(r.relToken);
    } else {
      toks.push_back(tok);
    }
    return true;
  }

  // Reads prefixes, the register, then suffixes, and appends the source token. The swizzle and
  // _abs may come in either order, because each scan stops at the other's first character:
  // "r0_abs.x" and "r0.x_abs" give the same token. Statement uses it for the predicate in
  // parentheses as well, which is where '!' comes in.
  bool ParseSrc(std::string_view text, std::vector<uint32_t>& toks) {
    std::string_view s = Trim(text);
    bool neg = false, notp = false;
    if (!s.empty() && s[0] == '-') {
      neg = true;
      s = Trim(s.substr(1));
    }
    if (!s.empty() && s[0] == '!') {
      notp = true;
      s = Trim(s.substr(1));
    }
    RegRef r;
    if (!ParseRegRef(s, r)) return false;
    bool abs = false;
    uint8_t swz = kSwizzleIdentity;
    bool haveSwz = false;
    while (!s.empty()) {
      if (s[0] == '_') {
        size_t k = 1;
        while (k < s.size() && std::isalnum(static_cast<unsigned char>(s[k]))) ++k;
        std::string mod = Lower(s.substr(1, k - 1));
        s.remove_prefix(k);
        if (mod == "abs") {
          abs = true;
        } else if (mod == "bias" || mod == "bx2" || mod == "x2" || mod == "dz" || mod == "dw" || mod == "db" || mod == "da") {
          return Fail("source modifier _%s exists only in pixel version 1", mod.c_str());
        } else {
          return Fail("unknown source modifier _%s", mod.c_str());
        }
      } else if (s[0] == '.' && !haveSwz) {
        size_t k = 1;
        while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
        std::string_view sw = s.substr(1, k - 1);
        if (!ParseSwizzle(sw, &swz)) return Fail("bad swizzle \".%.*s\"", int(sw.size()), sw.data());
        haveSwz = true;
        s.remove_prefix(k);
      } else {
        return Fail("unexpected \"%.*s\" in a source operand", int(s.size()), s.data());
      }
    }
    uint32_t mod = kSrcNone;
    if (notp) {
      if (neg || abs) return Fail("! cannot be combined with other modifiers");
      mod = kSrcNot;
    } else if (abs) {
      // Negation applies to the absolute value, so "-r0_abs" needs its own combined modifier.
      mod = neg ? kSrcAbsNeg : kSrcAbs;
    } else if (neg) {
      mod = kSrcNeg;
    }
    uint32_t tok = kParamBit | RegTypeBits(r.type) | r.num | (uint32_t(swz) << kSwizzleShift) | (mod << kSourceModShift);
    if (r.rel) {
      tok |= kRelativeBit;
      toks.push_back(tok);
      // From version 2 on the address register follows as a token of its own. Version 1 has just
      // the relative bit in the source token, which is enough because a0.x is its one permitted
      // address.
      if (major >= 2) {
        toks.push_back(r.relToken);
      } else if (!r.relIsA0x) {
        return Fail("vs_1_1 addresses relatively only through a0.x");
      }
    } else {
      toks.push_back(tok);
    }
    return true;
  }

  // ---- Statements ----

  static std::vector<std::string_view> SplitOperands(std::string_view s) {
    std::vector<std::string_view> parts;
    s = Trim(s);
    if (s.empty()) return parts;
    size_t start = 0;
    int depth = 0;
    for (size_t k = 0; k < s.size(); ++k) {
      if (s[k] == '[') ++depth;
      if (s[k] == ']') --depth;
      if (s[k] == ',' && depth == 0) {
        parts.push_back(Trim(s.substr(start, k - start)));
        start = k + 1;
      }
    }
    parts.push_back(Trim(s.substr(start)));
    return parts;
  }

  // Produces the 32 bits to store for one constant. Hexadecimal text is taken as the raw bit
  // pattern even for a float: 0x3F800000 in a def means 1.0, the same bits as "1.0" or "1.0f".
  bool ParseDefValue(std::string_view v, bool isFloat, uint32_t* bits) {
    std::string text(Trim(v));
    if (text.empty()) return Fail("missing constant value");
    char* end = nullptr;
    errno = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      unsigned long long raw = std::strtoull(text.c_str(), &end, 16);
      if (*end || raw > 0xFFFFFFFFull) return Fail("bad constant \"%s\"", text.c_str());
      *bits = uint32_t(raw);
      return true;
    }
    if (isFloat) {
      std::string t = text;
      // The suffix is removed from a copy because strtof would stop at it and the *end test would
      // then reject the number; the error message still quotes the text as written.
      if (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.pop_back();
      float f = std::strtof(t.c_str(), &end);
      if (end == t.c_str() || *end) return Fail("bad number \"%s\"", text.c_str());
      std::memcpy(bits, &f, 4);
    } else {
      long long i = std::strtoll(text.c_str(), &end, 10);
      // An input too long for long long is clamped by strtoll to its limits, which lie outside the
      // 32-bit range, so this check catches it too.
      if (end == text.c_str() || *end || i < INT32_MIN || i > INT32_MAX) return Fail("bad integer \"%s\"", text.c_str());
      *bits = uint32_t(int32_t(i));
    }
    return true;
  }

  // Assembles one comment-free line. Blank lines succeed even before the version; the first other
  // line must be the version. An instruction's operands are gathered in a separate body and reach
  // `out` through Emit only when all have parsed, so a failed statement leaves no partial
  // instruction there.
  bool Statement(std::string_view stmt) {
    std::string_view s = Trim(stmt);
    if (s.empty()) return true;
    if (!haveVersion) return ParseVersion(s);

    // Predicate prefix: "(p0.x)" or "(!p0)".
    std::vector<uint32_t> predTok;
    if (s[0] == '(') {
      size_t close = s.find(')');
      if (close == std::string_view::npos) return Fail("missing ) after the predicate");
      // Kept apart from the body, because the predicate is written first but its token belongs
      // after the destination.
      if (!ParseSrc(s.substr(1, close - 1), predTok)) return false;
      s = Trim(s.substr(close + 1));
    }
    size_t sp = 0;
    while (sp < s.size() && !std::isspace(static_cast<unsigned char>(s[sp]))) ++sp;
    std::string mnemonic = Lower(s.substr(0, sp));
    std::vector<std::string_view> ops = SplitOperands(s.substr(sp));

    std::vector<std::string> parts;
    {
      size_t start = 0;
      // Running k up to and including the size flushes the last piece, so `parts` has at least one
      // entry and parts[0] exists: "if_gt" gives "if" and "gt".
      for (size_t k = 0; k <= mnemonic.size(); ++k)
        if (k == mnemonic.size() || mnemonic[k] == '_') {
          parts.push_back(mnemonic.substr(start, k - start));
          start = k + 1;
        }
    }
    const std::string& base = parts[0];
    // The instruction token will land at this index, since Emit appends to the end and nothing is
    // added in between. LineOfToken later maps a token position back to this line.
    size_t at = out->size();
    lineOfToken.push_back({at, line});
    if (base == "dcl") return Dcl(parts, ops, predTok);

    uint32_t controls = 0;
    uint16_t opcode;
    const OpcodeInfo* info = nullptr;
    // texldp and texldb are the plain texture opcode with a control value of 1 or 2, so they
    // bypass the lookup by name.
    if (base == "texldp" || base == "texldb") {
      info = FindOpcode(kOpTex);
      controls = base == "texldp" ? 1 : 2;
    } else {
      info = FindOpcodeByName(base.data(), base.size());
    }
    if (!info) return Fail("unknown instruction \"%s\"", base.c_str());
    opcode = info->opcode;
    uint8_t resultMods = 0;
    // Zero stands for "no comparison written", which requires every kCmp value to be nonzero.
    uint32_t cmp = 0;
    for (size_t k = 1; k < parts.size(); ++k) {
      const std::string& p = parts[k];
      if (p == "sat") resultMods |= kResultSaturate;
      else if (p == "pp") resultMods |= kResultPartialPrecision;
      else if (p == "centroid") resultMods |= kResultCentroid;
      else if (p == "gt") cmp = kCmpGt;
      else if (p == "eq") cmp = kCmpEq;
      else if (p == "ge") cmp = kCmpGe;
      else if (p == "lt") cmp = kCmpLt;
      else if (p == "ne") cmp = kCmpNe;
      else if (p == "le") cmp = kCmpLe;
      else if (p == "x2" || p == "x4" || p == "x8" || p == "d2" || p == "d4" || p == "d8")
        return Fail("result shift _%s exists only in pixel version 1", p.c_str());
      else
        return Fail("unknown modifier _%s on %s", p.c_str(), base.c_str());
    }
    if (cmp) {
      // A comparison turns if and break into their comparing opcodes. `info` must change along
      // with the opcode, because the operand count below is taken from it.
      if (opcode == kOpIf) info = FindOpcode(kOpIfc);
      else if (opcode == kOpBreak) info = FindOpcode(kOpBreakc);
      else if (opcode != kOpSetp) return Fail("%s takes no comparison", base.c_str());
      opcode = info->opcode;
      controls = cmp;
    } else if (opcode == kOpSetp) {
      return Fail("setp needs a comparison (setp_gt, setp_lt, ...)");
    }

    // Definitions leave here, before the operand check, because their values are literals and not
    // source registers.
    if (opcode == kOpDef || opcode == kOpDefI || opcode == kOpDefB) return Def(opcode, ops, predTok, resultMods);

    // The count depends on the profile as well as on the opcode, so the same mnemonic can need a
    // different number of operands in another version.
    int nsrc = SourceCount(*info, profile);
    size_t want = size_t(info->dst) + size_t(nsrc);
    if (ops.size() != want)
      return Fail("%s takes %zu operand%s, found %zu", mnemonic.c_str(), want, want == 1 ? "" : "s", ops.size());
    std::vector<uint32_t> body;
    size_t k = 0;
    if (info->dst) {
      if (!ParseDst(ops[k++], body, resultMods)) return false;
    } else if (resultMods) {
      return Fail("%s has no destination for modifiers", base.c_str());
    }
    // Token order is destination, predicate, sources. An instruction without a destination starts
    // its body with the predicate.
    body.insert(body.end(), predTok.begin(), predTok.end());
    for (; k < ops.size(); ++k)
      if (!ParseSrc(ops[k], body)) return false;
    Emit(opcode, controls, !predTok.empty(), body);
    return true;
  }

  void Emit(uint16_t opcode, uint32_t controls, bool predicated, const std::vector<uint32_t>& body) {
    uint32_t tok = opcode | (controls << kControlShift);
    if (predicated) tok |= kPredicatedBit;
    // The length field counts the tokens after the instruction token: "add r0, r1, r2" stores 3,
    // and relative address tokens count as well. It stays zero for version 1.
    if (major >= 2) tok |= uint32_t(body.size() & 0xF) << kLengthShift;
    out->push_back(tok);
    out->insert(out->end(), body.begin(), body.end());
  }

  // Body layout is the declaration token, then the register. The usage or texture type must be the
  // first suffix, while _centroid and _pp are accepted at any position: "dcl_texcoord3_centroid
  // v0" declares usage texcoord, index 3, with the modifier stored in the register token.
  bool Dcl(const std::vector<std::string>& parts, const std::vector<std::string_view>& ops, const std::vector<uint32_t>& pred) {
    if (!pred.empty()) return Fail("a declaration cannot be predicated");
    if (ops.size() != 1) return Fail("dcl takes one operand, found %zu", ops.size());
    uint32_t dcl = kParamBit;
    uint8_t mods = 0;
    bool haveUsage = false, haveTexture = false;
    for (size_t k = 1; k < parts.size(); ++k) {
      const std::string& p = parts[k];
      if (p == "centroid") { mods |= kResultCentroid; continue; }
      if (p == "pp") { mods |= kResultPartialPrecision; continue; }
      if (p == "sat") return Fail("_sat on a declaration");
      if (k != 1) return Fail("unknown declaration part _%s", p.c_str());
      if (p == "2d" || p == "cube" || p == "volume") {
        uint32_t tt = p == "2d" ? 2 : p == "cube" ? 3 : 4;
        dcl |= tt << kDclTextureTypeShift;
        haveTexture = true;
        continue;
      }
      // Separates the usage name from its index by walking back over trailing digits: "texcoord12"
      // splits at 8 into "texcoord" and 12. Without digits the index is 0.
      size_t d = p.size();
      while (d > 0 && std::isdigit(static_cast<unsigned char>(p[d - 1]))) --d;
      std::string name = p.substr(0, d);
      int usage = -1;
      for (uint32_t u = 0; UsageName(u); ++u)
        if (name == UsageName(u)) usage = int(u);
      if (usage < 0) return Fail("unknown declaration usage \"%s\"", p.c_str());
      unsigned index = d < p.size() ? unsigned(std::strtoul(p.c_str() + d, nullptr, 10)) : 0;
      // The digit limit also rejects a padded index such as "003" and values too large for
      // strtoul.
      if (p.size() - d > 2 || index > 15) return Fail("usage index %s is out of range (0..15)", p.c_str() + d);
      dcl |= uint32_t(usage) | (index << kDclUsageIndexShift);
      haveUsage = true;
    }
    std::vector<uint32_t> body;
    body.push_back(dcl);
    if (!ParseDst(ops[0], body, mods)) return false;
    // body[0] is the declaration token, so the register just parsed is body[1].
    uint32_t type = RegTypeOf(body[1]);
    if (haveTexture && type != kRegSampler) return Fail("texture types are declared for samplers only");
    // Vertex programs must name a usage for inputs and outputs; among pixel programs only ps_3_0
    // inputs need one. Samplers and the inputs of earlier pixel profiles may omit it.
    bool needsUsage = !ps ? (type == kRegInput || type == kRegOutput) : (profile == kPs30 && type == kRegInput);
    if (needsUsage && !haveUsage) return Fail("declaration of %s needs a usage (dcl_position, dcl_texcoord0, ...)", std::string(ops[0]).c_str());
    Emit(kOpDcl, 0, false, body);
    return true;
  }

  // Emits the register token followed by the constant bits: four values for def and defi, one for
  // defb, so a def body is five tokens long.
  bool Def(uint16_t opcode, const std::vector<std::string_view>& ops, const std::vector<uint32_t>& pred, uint8_t mods) {
    if (!pred.empty() || mods) return Fail("a constant definition takes no modifiers");
    size_t values = opcode == kOpDefB ? 1 : 4;
    const char* name = opcode == kOpDef ? "def" : opcode == kOpDefI ? "defi" : "defb";
    if (ops.size() != values + 1) return Fail("%s takes a register and %zu value%s", name, values, values == 1 ? "" : "s");
    std::vector<uint32_t> body;
    if (!ParseDst(ops[0], body, 0)) return false;
    for (size_t k = 1; k <= values; ++k) {
      uint32_t bits = 0;
      // Booleans accept words, 0 and 1; a hexadecimal value passes through as raw bits.
      if (opcode == kOpDefB) {
        std::string v = Lower(Trim(ops[k]));
        if (v == "true" || v == "1") bits = 1;
        else if (v == "false" || v == "0") bits = 0;
        else if (v.rfind("0x", 0) == 0) { if (!ParseDefValue(v, false, &bits)) return false; }
        else return Fail("defb takes true or false, found \"%s\"", v.c_str());
      } else if (!ParseDefValue(ops[k], opcode == kOpDef, &bits)) {
        return false;
      }
      body.push_back(bits);
    }
    Emit(opcode, 0, false, body);
    return true;
  }

  int LineOfToken(size_t token) const {
    int best = lineOfToken.empty() ? line : lineOfToken.front().second;
    for (const auto& e : lineOfToken)
      if (e.first <= token) best = e.second;
    return best;
  }
};

}  // namespace

// Assembles into a local stream, so `tokens` is written only on full success and `error` only on
// failure; either may be null. Assembly stops at the first error.
bool AssembleShader(std::string_view text, std::vector<uint32_t>* tokens, std::string* error) {
  std::vector<uint32_t> local;
  Assembler a;
  a.out = &local;
  std::string stmt;
  bool inBlock = false;
  int lineNo = 1;
  size_t i = 0;
  while (i <= text.size()) {
    size_t eol = text.find('\n', i);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view ln = text.substr(i, eol - i);
    // Strip comments.
    stmt.clear();
    for (size_t k = 0; k < ln.size(); ++k) {
      // inBlock outlives the line, so a block comment can span several; line numbers keep counting
      // through it.
      if (inBlock) {
        if (ln[k] == '*' && k + 1 < ln.size() && ln[k + 1] == '/') {
          inBlock = false;
          ++k;
        }
        continue;
      }
      if (ln[k] == '/' && k + 1 < ln.size() && ln[k + 1] == '*') {
        inBlock = true;
        ++k;
        continue;
      }
      if (ln[k] == ';' || (ln[k] == '/' && k + 1 < ln.size() && ln[k + 1] == '/')) break;
      if (ln[k] == '#') {
        a.line = lineNo;
        a.Fail("preprocessor lines are not supported");
        break;
      }
      stmt.push_back(ln[k]);
    }
    // Set before Statement runs, because both Fail and the token-to-line table read it.
    a.line = lineNo;
    // The return value can be ignored: a failing statement has recorded its message, and the test
    // below looks at that.
    if (a.error.empty()) a.Statement(stmt);
    if (!a.error.empty()) break;
    if (eol == text.size()) break;
    i = eol + 1;
    ++lineNo;
  }
  if (a.error.empty() && !a.haveVersion) {
    a.line = lineNo;
    a.Fail("no version line (vs_2_0, ps_2_0, ...)");
  }
  if (!a.error.empty()) {
    if (error) *error = a.error;
    return false;
  }
  // The stream is complete only with the end token, so it must be added before the validation.
  local.push_back(kEndToken);
  CreateResult r = CreateProgramFromTokens(local.data(), local.size());
  if (!r.program) {
    if (error) {
      // Validation reports a token position, which is translated to a source line when it concerns
      // an instruction; other failures are reported at the last line read.
      int ln = r.atInstruction ? a.LineOfToken(r.token) : lineNo;
      char head[32];
      std::snprintf(head, sizeof head, "line %d: ", ln);
      *error = std::string(head) + r.detail;
    }
    return false;
  }
  if (tokens) *tokens = std::move(local);
  return true;
}

}  // namespace kyshader
