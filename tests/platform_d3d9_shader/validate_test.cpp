// Malformed byte code: every stream here breaks one rule and must be refused with a reason
// that names the problem. Streams are written token by token.
//
// Register type bits with bit 31 (type low bits in 28-30, high bits in 11-12):
//   r 0x80000000  v 0x90000000  c 0xA0000000  a0/t 0xB0000000  oPos.. 0xC0000000
//   oD 0xD0000000  oT/o 0xE0000000  i 0xF0000000  oC 0x80000800  oDepth 0x90000800
//   s 0xA0000800  b 0xE0000800  aL 0xF0000800  vPos/vFace 0x90001000  l 0xA0001000
//   p 0xB0001000

#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

// The high half 0xFFFE marks a vertex program and the low half holds major and minor version, so
// 0xFFFE0300 is 3.0. Minor version 1 under major 2 is the extended profile that messages call
// vs_2_x.
constexpr uint32_t VS11 = 0xFFFE0101, VS20 = 0xFFFE0200, VS2X = 0xFFFE0201, VS30 = 0xFFFE0300;
// Pixel versions carry 0xFFFF in the high half, whereas the end token carries it in the low half,
// where an instruction has its opcode.
constexpr uint32_t PS20 = 0xFFFF0200, PS2X = 0xFFFF0201, PS30 = 0xFFFF0300, END = 0x0000FFFF;

// Frequent pieces.
#define DCL_POS_V0 0x0200001F, 0x80000000, 0x900F0000   // dcl_position v0
// The first token has opcode 0x1F in its low half and the length 2 in bits 24-27, which counts the
// tokens that follow and not the instruction token itself. The F in bits 16-19 of the last token
// is the full write mask.
#define DCL_T0 0x0200001F, 0x80000000, 0xB00F0000       // dcl t0
// The middle token holds the texture type in bits 27-30 below the set bit 31: 0x90000000 gives 2,
// a 2D texture. The row for sampler type 5 uses 0xA8000000 in the same way.
#define DCL_2D_S0 0x0200001F, 0x90000000, 0xA00F0800    // dcl_2d s0
// In a source token bits 16-23 are the swizzle, two bits for each component starting with x. 0xE4
// is 11 10 01 00 in binary, which reads w, z, y, x from the top down and so leaves the components
// in place.
#define MOV_OPOS_V0 0x02000001, 0xC00F0000, 0x90E40000  // mov oPos, v0
// Opcode 0x28 with a length of 1, for the boolean operand. ENDIF has no operand, so its length
// field is 0.
#define IF_B0 0x01000028, 0xE0E40800                    // if b0
#define ENDIF 0x0000002B
// Takes only the integer register. The loop instruction, written out as 0x0200001B in the table,
// also takes aL and is closed by 0x1D instead of ENDREP.
#define REP_I0 0x01000026, 0xF0E40000                   // rep i0
#define ENDREP 0x00000027
// Closes the main program as well as each subroutine, so a stream with calls has the shape
// CALL(0), RET, LABEL(0), body, RET, END.
#define RET 0x0000001C
// The number is put into the low bits of the register token without a range check, so the rows can
// also form labels that do not exist: CALL(16) yields 0xA0E41010 and is how l16 gets tested.
#define LABEL(n) 0x0100001E, (0xA0E41000u | (n))        // label ln
// A call may come before the label it names, since subroutines follow the main program. Calls are
// therefore judged over the whole stream: an undefined label, recursion and the nesting depth all
// depend on code further on.
#define CALL(n) 0x01000019, (0xA0E41000u | (n))         // call ln

// A program of `depth` blocks nested in each other, each opened by `open` and closed by `close`.
std::vector<uint32_t> Nested(uint32_t version, const std::vector<uint32_t>& open, const std::vector<uint32_t>& close, int depth) {
  std::vector<uint32_t> t = {version};
  // All openings come first, then all closings. Depth 2 with IF_B0 and ENDIF gives version, if,
  // if, endif, endif, END. The blocks are identical, so the closings need no reversal.
  for (int k = 0; k < depth; ++k) t.insert(t.end(), open.begin(), open.end());
  for (int k = 0; k < depth; ++k) t.insert(t.end(), close.begin(), close.end());
  // Added here so that callers pass only the block tokens, and so that a refusal concerns the
  // nesting and not the end of the stream.
  t.push_back(END);
  return t;
}

// One row is one stream together with the refusal it must cause. The name goes through ParamName
// to become part of the test name, and googletest insists that those are unique within a suite, so
// two rows must not have names that turn out equal.
struct Bad {
  const char* name;
  // The complete stream, version token first. END is written out in each row because some rows
  // test what happens without it.
  std::vector<uint32_t> tokens;
  // Searched for inside the full message, so it should hold the part that belongs to this rule
  // alone, such as the register name or the number. Too general a piece would also match a refusal
  // for some other cause.
  const char* reason;  // a piece of the expected reason
};

// Keep to one fault per row, since only one reason is checked. Some rows need arithmetic:
// 0x0010FFFE is a comment claiming 16 tokens with only three behind it, and 0xA0E400FD makes m4x4
// start at c253, so that its four rows reach c256, one past the last constant. Several rows leave
// out declarations that a full program would have, which relies on the intended fault being the
// one reported.
const Bad kBad[] = {
    // The stream as a whole.
    {"not a version token", {0x12345678, END}, "not a shader version token"},
    {"pixel version 1", {0xFFFF0104, END}, "version 1 (ps_1_4) are not supported"},
    {"version 4", {0xFFFE0400, END}, "4.0 is not supported"},
    {"no end token", {VS20, DCL_POS_V0, MOV_OPOS_V0}, "without an end token"},
    {"unknown opcode", {VS20, 0x0000007F, END}, "unknown opcode 127"},
    {"comment running past the buffer", {VS20, 0x0010FFFE, 0, 0, END}, "comment of 16 tokens runs past"},
    {"instruction length running past the buffer", {VS20, 0x0F000001, 0x800F0000, END}, "run past the end of the buffer"},
    {"instruction token with bit 31", {VS20, DCL_POS_V0, 0x82000001, 0xC00F0000, 0x90E40000, END}, "expected an instruction"},
    {"co-issue bit", {PS20, DCL_T0, 0x42000001, 0x800F0800, 0xB0E40000, END}, "co-issue"},
    // Lengths that disagree with the operands.
    {"length one short", {VS20, DCL_POS_V0, 0x01000001, 0xC00F0000, 0x90E40000, END}, "leaves no token for its source"},
    {"length one long", {VS20, DCL_POS_V0, 0x03000001, 0xC00F0000, 0x90E40000, 0x90E40000, END}, "length 3 disagrees with its operands (2 tokens)"},
    {"relative token not counted", {VS20, 0x02000001, 0xC00F0000, 0xA0E42000, 0xB0000000, END}, "leaves no token for its relative address"},
    {"vs_1_1 length field wrong", {VS11, DCL_POS_V0, 0x03000001, 0xC00F0000, 0x90E40000, END}, "instruction length 3, expected 2"},
    // Instructions that do not exist in the version.
    {"texld in a vertex program", {VS20, 0x03000042, 0x800F0000, 0x90E40000, 0xA0E40800, END}, "texld does not exist in vs_2_0"},
    {"mova in vs_1_1", {VS11, 0x0000002E, 0xB0010000, 0xA0000000, END}, "mova does not exist in vs_1_1"},
    {"dsx in ps_2_0", {PS20, DCL_T0, 0x0200005B, 0x800F0000, 0xB0E40000, END}, "dsx does not exist in ps_2_0"},
    {"loop in ps_2_x", {PS2X, 0x0200001B, 0xF0E40800, 0xF0E40000, 0x0000001D, END}, "loop does not exist in ps_2_x"},
    {"cnd in ps_2_0", {PS20, 0x04000050, 0x800F0000, 0xA0E40000, 0xA0E40000, 0xA0E40000, END}, "cnd does not exist in ps_2_0"},
    {"pixel version 1 texcoord", {PS20, 0x01000040, 0xB00F0000, END}, "texcoord does not exist in ps_2_0"},
    {"phase", {PS20, 0x0000FFFD, END}, "phase does not exist"},
    {"predication in vs_2_0", {VS20, DCL_POS_V0, 0x13000001, 0xC00F0000, 0xB0E41000, 0x90E40000, END}, "predication does not exist in vs_2_0"},
    {"flow control predicated", {VS2X, 0x12000028, 0xB0001000, 0xE0E40800, ENDIF, END}, "flow control cannot be predicated"},
    // Register ranges.
    {"r12 in vs_2_0", {VS20, DCL_POS_V0, 0x02000001, 0x800F000C, 0x90E40000, END}, "r12 is out of range for vs_2_0"},
    {"r32 in vs_3_0", {VS30, 0x02000001, 0x800F0020, 0xA0E40000, END}, "r32 is out of range for vs_3_0"},
    {"c256 in a vertex program", {VS20, 0x02000001, 0xC00F0000, 0xA0E40100, END}, "c256 is out of range"},
    {"c32 in ps_2_0", {PS20, 0x02000001, 0x800F0800, 0xA0E40020, END}, "c32 is out of range for ps_2_0"},
    {"c224 in ps_3_0", {PS30, 0x02000001, 0x800F0800, 0xA0E400E0, END}, "c224 is out of range for ps_3_0"},
    {"v16", {VS20, 0x0200001F, 0x80000000, 0x900F0010, END}, "v16 is out of range"},
    {"v2 in ps_2_0", {PS20, 0x0200001F, 0x80000000, 0x900F0002, END}, "v2 is out of range for ps_2_0"},
    {"t8", {PS20, 0x0200001F, 0x80000000, 0xB00F0008, END}, "t8 is out of range"},
    {"s16", {PS20, 0x0200001F, 0x90000000, 0xA00F0810, END}, "s16 is out of range"},
    {"s4 in vs_3_0", {VS30, 0x0200001F, 0x90000000, 0xA00F0804, END}, "s4 is out of range"},
    {"oT8", {VS20, 0x02000001, 0xE00F0008, 0xA0E40000, END}, "oT8 is out of range"},
    {"oD2", {VS20, 0x02000001, 0xD00F0002, 0xA0E40000, END}, "oD2 is out of range"},
    {"o12 in vs_3_0", {VS30, 0x0200001F, 0x80000005, 0xE00F000C, END}, "o12 is out of range"},
    {"oC4", {PS20, 0x02000001, 0x800F0804, 0xA0E40000, END}, "oC4 is out of range"},
    {"b16", {VS20, 0x01000028, 0xE0E40810, ENDIF, END}, "b16 is out of range"},
    {"i16", {VS20, 0x01000026, 0xF0E40010, ENDREP, END}, "i16 is out of range"},
    {"l16 in vs_2_0", {VS20, CALL(16), END}, "l16 is out of range for vs_2_0"},
    {"loop register 1", {VS20, 0x0200001B, 0xF0E40801, 0xF0E40000, 0x0000001D, END}, "out of range for vs_2_0 (1 registers from aL)"},
    {"oFog's neighbour", {VS20, 0x02000001, 0xC00F0003, 0xA0E40000, END}, "out of range for vs_2_0 (3 registers from oPos)"},
    {"integer registers in ps_2_0", {PS20, REP_I0, ENDREP, END}, "rep does not exist in ps_2_0"},
    {"oPos in vs_3_0", {VS30, 0x02000001, 0xC00F0000, 0xA0E40000, END}, "does not exist in vs_3_0"},
    {"register type 16", {VS20, 0x02000001, 0x800F1000, 0xA0E40000, END}, "register type 16"},
    // What may be read and written.
    {"write to a constant", {VS20, DCL_POS_V0, 0x02000001, 0xA00F0000, 0x90E40000, END}, "c0 cannot be written"},
    {"write to an input", {VS20, DCL_POS_V0, 0x02000001, 0x900F0000, 0x90E40000, END}, "v0 cannot be written"},
    {"read an output", {VS20, 0x02000001, 0x800F0000, 0xC0E40000, END}, "oPos cannot be read"},
    {"read a boolean as a value", {VS20, 0x02000001, 0x800F0000, 0xE0E40800, END}, "b0 cannot be read here"},
    {"read a0 as a value", {VS20, 0x02000001, 0x800F0000, 0xB0E40000, END}, "a0 can only be used as a relative address"},
    {"undeclared input", {VS20, DCL_POS_V0, 0x02000001, 0xC00F0000, 0x90E40001, END}, "v1 is read but not declared"},
    {"undeclared texture coordinate", {PS20, 0x02000001, 0x800F0800, 0xB0E40002, END}, "t2 is read but not declared"},
    {"undeclared sampler", {PS20, DCL_T0, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, END}, "s0 is used but not declared"},
    {"undeclared vFace", {PS30, 0x02000001, 0x800F0800, 0x90E41001, END}, "vFace is read but not declared"},
    {"mov to a0 in vs_2_0", {VS20, 0x02000001, 0xB0010000, 0xA0000000, END}, "a0 is written only by mova"},
    {"mova to a temporary", {VS20, 0x0200002E, 0x80010000, 0xA0000000, END}, "mova writes a0"},
    {"a0.y in vs_1_1", {VS11, 0x00000001, 0xB0020000, 0xA0550000, END}, "a0 has only the x component"},
    {"setp writing a temporary", {VS2X, 0x0301005E, 0x800F0000, 0xA0E40000, 0xA0E40000, END}, "setp writes p0"},
    {"predicate written by mov", {VS2X, 0x02000001, 0xB00F1000, 0xA0E40000, END}, "p0 is written only by setp"},
    {"predicate operand that is not p0", {VS2X, 0x13000001, 0x800F0000, 0x80E40001, 0xA0E40000, END}, "the predicate operand is r1"},
    {"if on an integer register", {VS20, 0x01000028, 0xF0E40000, ENDIF, END}, "expected a boolean or predicate register"},
    {"rep on a boolean", {VS20, 0x01000026, 0xE0E40800, ENDREP, END}, "expected an integer register"},
    {"texkill on a constant", {PS20, 0x01000041, 0xA00F0000, END}, "texkill on c0"},
    {"texld sampling from a temporary", {PS20, DCL_T0, 0x03000042, 0x800F0000, 0xB0E40000, 0x80E40000, END}, "expected a sampler"},
    // Operand tokens.
    {"empty write mask", {VS20, 0x02000001, 0x80000000, 0xA0E40000, END}, "empty write mask"},
    {"source without bit 31", {VS20, 0x02000001, 0x800F0000, 0x20E40000, END}, "lacks bit 31"},
    {"reserved source bits", {VS20, 0x02000001, 0x800F0000, 0xA0E44000, END}, "reserved bits 14-15"},
    {"reserved destination bits", {VS20, 0x02000001, 0x800F8000, 0xA0E40000, END}, "reserved bits 14-15"},
    {"result shift", {PS20, 0x02000001, 0x810F0000, 0xA0E40000, END}, "shift modifiers exist only in pixel version 1"},
    {"bias source modifier", {PS20, 0x02000001, 0x800F0000, 0xA2E40000, END}, "exists only in pixel version 1"},
    {"abs source modifier in vs_2_0", {VS20, 0x02000001, 0x800F0000, 0xABE40000, END}, "_abs source modifier does not exist in vs_2_0"},
    {"not on a temporary", {VS2X, 0x02000001, 0x800F0000, 0xADE40000, END}, "! applies only to the predicate"},
    {"_sat in vs_2_0", {VS20, 0x02000001, 0x801F0000, 0xA0E40000, END}, "_sat does not exist in vs_2_0"},
    {"_pp in a vertex program", {VS30, 0x02000001, 0x802F0000, 0xA0E40000, END}, "_pp exists only in pixel programs"},
    {"_centroid on arithmetic", {PS20, DCL_T0, 0x02000001, 0x804F0000, 0xB0E40000, END}, "_centroid only on declarations and texture loads"},
    {"unknown result modifier", {PS20, 0x02000001, 0x808F0000, 0xA0E40000, END}, "unknown result modifier"},
    {"scalar source without a replicate swizzle", {VS20, 0x02000006, 0x800F0000, 0xA0E40000, END}, "needs one component"},
    {"if_comp on several components", {VS2X, 0x02010029, 0xA0E40000, 0xA0000001, ENDIF, END}, "compares single components"},
    // Relative addressing.
    {"relative temporary", {VS20, 0x03000001, 0x800F0000, 0x80E42001, 0xB0000000, END}, "r1 cannot be addressed relatively"},
    {"relative through a temporary", {VS20, 0x03000001, 0x800F0000, 0xA0E42000, 0x80000000, END}, "relative addressing through r0"},
    {"relative address with several components", {VS20, 0x03000001, 0x800F0000, 0xA0E42000, 0xB0E40000, END}, "needs one component"},
    {"relative address with a modifier", {VS20, 0x03000001, 0x800F0000, 0xA0E42000, 0xB1000000, END}, "modifier or reserved bits"},
    {"relative address without bit 31", {VS20, 0x03000001, 0x800F0000, 0xA0E42000, 0x30000000, END}, "lacks bit 31"},
    {"aL in ps_2_0", {PS20, 0x03000001, 0x800F0800, 0xA0E42000, 0xF0E40800, END}, "aL does not exist in ps_2_0"},
    {"aL outside a loop", {VS20, 0x03000001, 0x800F0000, 0xA0E42000, 0xF0E40800, END}, "aL used outside a loop"},
    {"relative destination outside vs_3_0", {VS20, 0x03000001, 0xE00F2000, 0xF0E40800, 0xA0E40000, END}, "relative destination"},
    {"relative input in vs_2_0", {VS20, DCL_POS_V0, 0x0200001B, 0xF0E40800, 0xF0E40000, 0x03000001, 0x800F0000, 0x90E42000, 0xF0E40800, 0x0000001D, END}, "v0 cannot be addressed relatively"},
    {"matrix rows past the last register", {VS20, DCL_POS_V0, 0x03000014, 0xC00F0000, 0x90E40000, 0xA0E400FD, END}, "matrix rows c253.. run past"},
    {"matrix rows past the declared inputs", {VS20, DCL_POS_V0, 0x03000014, 0xC00F0000, 0x90E40000, 0x90E40000, END}, "v1 is read but not declared"},
    {"matrix rows past a declared vPos", {PS30, 0x0200001F, 0x80000000, 0x90031000, 0x03000018, 0x80030000, 0xA0E40000, 0x90E41000, END}, "vFace is read but not declared"},
    {"m4x3 writing w", {VS20, DCL_POS_V0, 0x03000015, 0x800F0000, 0x90E40000, 0xA0E40000, END}, "writes only the first 3"},
    {"sincos writing z", {VS30, 0x02000025, 0x80070000, 0xA0000000, END}, "sincos writes only x and y"},
    // Blocks.
    {"else without if", {VS20, 0x0000002A, END}, "else without if"},
    {"endif without if", {VS20, ENDIF, END}, "endif without if"},
    {"two elses", {VS20, IF_B0, 0x0000002A, 0x0000002A, ENDIF, END}, "second else"},
    {"endloop closing a rep", {VS20, REP_I0, 0x0000001D, END}, "endloop without loop"},
    {"endrep closing an if", {VS20, IF_B0, ENDREP, END}, "endrep without rep"},
    {"missing endif", {VS20, IF_B0, END}, "missing endif before the end token"},
    {"missing endrep", {VS20, REP_I0, END}, "missing endrep"},
    {"break outside a loop", {VS2X, 0x0000002C, END}, "break outside a loop"},
    {"breakc outside a loop", {VS2X, 0x0201002D, 0xA0000000, 0xA0000001, END}, "break outside a loop"},
    {"ret inside an if", {VS20, IF_B0, RET, ENDIF, END}, "ret inside an if"},
    {"code after the closing ret", {VS20, RET, 0x02000001, 0x800F0000, 0xA0E40000, END}, "instruction after the closing ret"},
    {"label inside an if", {VS20, IF_B0, LABEL(0), ENDIF, END}, "label inside"},
    {"call to an undefined label", {VS20, CALL(3), RET, END}, "call to l3, which is not defined"},
    {"recursion", {VS20, CALL(0), RET, LABEL(0), CALL(0), RET, END}, "calls itself"},
    {"mutual recursion", {VS20, CALL(0), RET, LABEL(0), CALL(1), RET, LABEL(1), CALL(0), RET, END}, "calls itself"},
    {"calls nested five deep", {VS20, CALL(0), RET, LABEL(0), CALL(1), RET, LABEL(1), CALL(2), RET, LABEL(2), CALL(3), RET, LABEL(3), CALL(4), RET, LABEL(4), RET, END}, "calls nested 5 deep (at most 4)"},
    {"if blocks nested 25 deep", Nested(VS20, {IF_B0}, {ENDIF}, 25), "if blocks nested deeper than 24"},
    {"loops nested five deep", {VS20, REP_I0, REP_I0, REP_I0, REP_I0, REP_I0, ENDREP, ENDREP, ENDREP, ENDREP, ENDREP, END}, "loops nested deeper than 4"},
    {"label defined twice", {VS20, RET, LABEL(0), RET, LABEL(0), RET, END}, "l0 defined twice"},
    {"subroutine without ret", {VS20, RET, LABEL(0), 0x02000001, 0x800F0000, 0xA0E40000, END}, "subroutine l0 does not end with ret"},
    {"subroutine running into the next label", {VS20, RET, LABEL(0), LABEL(1), RET, END}, "subroutine l0 does not end with ret"},
    // Declarations and definitions.
    {"declaration after an instruction", {VS20, 0x02000001, 0xC00F0000, 0xA0E40000, DCL_POS_V0, END}, "declarations must come before the first instruction"},
    {"declaration token without bit 31", {VS20, 0x0200001F, 0x00000000, 0x900F0000, END}, "lacks bit 31"},
    {"unknown usage", {VS20, 0x0200001F, 0x80000014, 0x900F0000, END}, "unknown declaration usage 20"},
    {"stray bits in a declaration", {VS20, 0x0200001F, 0x80000100, 0x900F0000, END}, "stray bits"},
    {"input declared twice", {VS20, DCL_POS_V0, 0x0200001F, 0x80000003, 0x900F0000, END}, "v0 declared twice"},
    {"one usage on two inputs", {VS20, DCL_POS_V0, 0x0200001F, 0x80000000, 0x900F0001, END}, "usage 0 index 0 declared twice"},
    {"one semantic on two outputs", {VS30, 0x0200001F, 0x80000005, 0xE00F0000, 0x0200001F, 0x80000005, 0xE00F0001, END}, "output usage 5 index 0 declared twice"},
    {"output components declared twice", {VS30, 0x0200001F, 0x80000005, 0xE0030000, 0x0200001F, 0x80010005, 0xE0060000, END}, "components of o0 declared twice"},
    {"sampler type 5", {PS20, 0x0200001F, 0xA8000000, 0xA00F0800, END}, "texture type 5"},
    {"sampler without a type", {PS20, 0x0200001F, 0x80000000, 0xA00F0800, END}, "texture type 0"},
    {"sampler declared twice", {PS20, DCL_2D_S0, DCL_2D_S0, END}, "s0 declared twice"},
    {"declaring a temporary", {VS20, 0x0200001F, 0x80000000, 0x800F0000, END}, "r0 cannot be declared"},
    {"centroid on a vertex input", {VS20, 0x0200001F, 0x80000000, 0x904F0000, END}, "_centroid exists only in pixel programs"},
    {"def twice", {VS20, 0x05000051, 0xA00F0000, 0, 0, 0, 0, 0x05000051, 0xA00F0000, 0, 0, 0, 0, END}, "c0 defined twice"},
    {"def with a partial mask", {VS20, 0x05000051, 0xA0070000, 0, 0, 0, 0, END}, "needs the full write mask"},
    {"def on an integer register", {VS20, 0x05000051, 0xF00F0000, 0, 0, 0, 0, END}, "def defines i0"},
    {"def cut short by the buffer", {VS20, 0x05000051, 0xA00F0000, 0, 0}, "run past the end"},
    {"defi in ps_2_0", {PS20, 0x05000030, 0xF00F0000, 1, 0, 0, 0, END}, "defi does not exist in ps_2_0"},
    // Controls.
    {"comparison 0", {VS2X, 0x02000029, 0xA0000000, 0xA0000001, ENDIF, END}, "comparison 0"},
    {"comparison 7", {VS2X, 0x02070029, 0xA0000000, 0xA0000001, ENDIF, END}, "comparison 7"},
    {"texld controls 3", {PS20, DCL_T0, DCL_2D_S0, 0x03030042, 0x800F0000, 0xB0E40000, 0xA0E40800, END}, "texld controls"},
    {"controls on mov", {VS20, 0x02010001, 0x800F0000, 0xA0E40000, END}, "unexpected controls"},
};

// Holds no state of its own; it only gives each test its Bad row. With one test per row, a failing
// row does not hide the ones after it and can be run alone by name.
class Refused : public ::testing::TestWithParam<Bad> {};

TEST_P(Refused, WithAReason) {
  const Bad& b = GetParam();
  // Refusal returns the reason as text, and an empty string means that the stream was accepted.
  std::string why = Refusal(b.tokens);
  // Stops the test here, because searching an empty reason would only add a second, less useful
  // failure.
  ASSERT_NE(why, "") << b.name << " was accepted";
  // A substring search leaves room for the rest of the message, such as its position in the
  // stream. For opcode 0x7F the row asks only for "unknown opcode 127".
  EXPECT_NE(why.find(b.reason), std::string::npos) << b.name << ": reason \"" << why << "\" lacks \"" << b.reason << "\"";
  // The disassembler must not fail in a worse way on the same stream (it either writes text or refuses).
  std::string text, err;
  // Neither the return value nor the text is checked; the call only has to come back without
  // crashing or reading out of bounds. The size here is a count of tokens, whereas Program::Create
  // takes bytes.
  DisassembleShader(b.tokens.data(), b.tokens.size(), &text, &err);
}

// Makes one test of each row in the table, so a new rule needs only a new row.
INSTANTIATE_TEST_SUITE_P(Corpus, Refused, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return ParamName(info.param.name); });

TEST(RefusedBuffer, TooShortOrMissing) {
  std::string why;
  // The size of 16 bytes is plausible on purpose: the refusal has to come from the null pointer
  // itself, before anything is read through it.
  EXPECT_FALSE(Program::Create(nullptr, 16, &why));
  EXPECT_NE(why, "");
  // A valid version token, so the two calls below differ only in the size they pass.
  uint32_t one = VS20;
  // Three bytes are less than one token, so even the version must not be read.
  EXPECT_FALSE(Program::Create(&one, 3, &why));
  EXPECT_NE(why.find("shorter than one token"), std::string::npos) << why;
  // With the fourth byte the version token is complete and accepted, and the refusal moves on to
  // the end token that never comes.
  EXPECT_FALSE(Program::Create(&one, 4, &why));
  EXPECT_NE(why.find("without an end token"), std::string::npos) << why;
}

TEST(RefusedBuffer, EveryTruncationOfAValidProgramIsRefused) {
  // Cutting a program anywhere before its end token must be refused, never read past.
  std::vector<uint32_t> t = Asm(R"(vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1.xy
def c200, 1, 2, 3, 4
defi i0, 3, 0, 1, 0
loop aL, i0
add r0, r0, c[aL + 10]
endloop
setp_gt p0, v0, c0
(p0.x) mov r1, c200
mov o0, v0
mov o1.xy, r0
)");
  // An empty stream would skip the loop below altogether, and the test would pass without having
  // cut anything.
  ASSERT_FALSE(t.empty());
  for (size_t n = 0; n + 1 < t.size(); ++n) {
    // A heap copy of exactly n tokens, so that a read past it is caught by the sanitizers.
    std::unique_ptr<uint32_t[]> cut(new uint32_t[n ? n : 1]);
    // For n = 0 nothing is copied, but the pointer is still valid, so a size of zero is tested
    // apart from the null pointer in the test above.
    std::memcpy(cut.get(), t.data(), n * 4);
    std::string why;
    // The reason is not compared because it depends on where the cut falls: no tokens is too short
    // for a version, one token lacks the end token, and a cut within an instruction leaves
    // operands out. A failure does not stop the loop, so every accepted length gets listed.
    EXPECT_FALSE(Program::Create(cut.get(), n * 4, &why)) << "accepted " << n << " tokens";
  }
  // Shows that the uncut program is valid; otherwise the refusals above could all stem from some
  // other fault in it.
  EXPECT_TRUE(Refusal(t).empty());
}

TEST(AcceptedStream, TrailingBytesAfterTheEndTokenAreIgnored) {
  // One version token, three for the declaration, three for the mov and END make eight, the count
  // expected below. The two tokens behind END are not valid instructions that a parser could pass
  // over by luck.
  std::vector<uint32_t> t = {VS20, DCL_POS_V0, MOV_OPOS_V0, END, 0xDEADBEEF, 0x12345678};
  std::string why;
  // The size comes to 42 bytes, which is not a whole number of tokens. A length that is not a
  // multiple of four is accepted as long as the end token lies within it.
  auto p = Program::Create(t.data(), t.size() * 4 + 2, &why);
  ASSERT_TRUE(p) << why;
  // The program keeps its tokens up to and including END and drops what follows, so code that
  // walks Tokens() can rely on END being the last one.
  EXPECT_EQ(p->Tokens().size(), 8u);
  EXPECT_EQ(p->Tokens().back(), END);
}

TEST(AcceptedStream, CommentsAreSkippedAnywhere) {
  // A comment has 0xFFFE in its low half and its length above that. 0x0002FFFE skips the next two
  // tokens, whatever they hold, 0x0000FFFE skips none, and 0x0001FFFE skips the first END, which
  // is comment data here; only the second END closes the program.
  std::vector<uint32_t> t = {VS20, 0x0002FFFE, 0x42415443, 0xFFFFFFFF, DCL_POS_V0, 0x0000FFFE, MOV_OPOS_V0, 0x0001FFFE, END, END};
  EXPECT_EQ(Refusal(t), "");
}

TEST(AcceptedStream, BlocksNestedToTheirLimits) {
  // The counterpart of the row with 25 nested ifs: 24 is the last depth accepted. A change to the
  // limit has to be made in both places, and in the message that row expects.
  EXPECT_EQ(Refusal(Nested(VS20, {IF_B0}, {ENDIF}, 24)), "");
  // Loops have their own, lower limit: four are accepted here and the row with five is refused.
  EXPECT_EQ(Refusal(Nested(VS20, {REP_I0}, {ENDREP}, 4)), "");
}

// Assembler errors name the line and what is wrong.
struct AsmError {
  const char* text;
  // A piece of the expected message, with the line number in front where the row checks it. The
  // row for a missing endif gives the message alone.
  const char* want;
};

TEST(AssemblerErrors, NameTheLineAndTheProblem) {
  const AsmError cases[] = {
      {"", "line 1: no version line"},
      {"// only a comment\n", "line 2: no version line"},
      {"vs_9_9\n", "line 1: expected a version"},
      {"ps_1_4\n", "line 1: pixel programs of version 1"},
      {"vs_2_0\nfoo r0, r1\n", "line 2: unknown instruction \"foo\""},
      {"vs_2_0\nmov r0\n", "line 2: mov takes 2 operands, found 1"},
      {"vs_2_0\n\nmov r0, q7\n", "line 3: unknown register \"q7\""},
      {"vs_2_0\nmov r0.xyzx, c0\n", "line 2: bad write mask"},
      {"vs_2_0\nmov r0.yx, c0\n", "line 2: bad write mask"},
      {"vs_2_0\nmov r0, c0.xyzwx\n", "line 2: bad swizzle"},
      {"vs_2_0\nmov r0, c0_bx2\n", "line 2: source modifier _bx2 exists only in pixel version 1"},
      {"vs_2_0\nmov_x2 r0, c0\n", "line 2: result shift _x2"},
      {"vs_2_0\nmov r0, c[r0.x]\n", "line 2: relative addresses use a0 or aL"},
      {"vs_2_0\nmov r0, c[a0]\n", "line 2: relative address a0 needs one component"},
      {"vs_2_0\nmov r0, c[a0.x\n", "line 2: missing ]"},
      {"vs_1_1\nmov r0, c[a0.y]\n", "line 2: vs_1_1 addresses relatively only through a0.x"},
      {"vs_2_0\ndcl_foo v0\n", "line 2: unknown declaration usage \"foo\""},
      {"vs_2_0\ndcl v0\n", "line 2: declaration of v0 needs a usage"},
      {"vs_2_0\ndcl_texcoord16 v0\n", "line 2: usage index 16 is out of range"},
      {"ps_2_0\ndcl_2d t0\n", "line 2: texture types are declared for samplers only"},
      {"vs_2_0\ndef c0, 1, 2, 3\n", "line 2: def takes a register and 4 values"},
      {"vs_2_0\ndef c0, 1, 2, x, 4\n", "line 2: bad number \"x\""},
      {"vs_2_0\ndefi i0, 1, 2, 3.5, 4\n", "line 2: bad integer"},
      {"vs_2_0\ndefb b0, maybe\n", "line 2: defb takes true or false"},
      {"vs_2_0\nsetp p0, c0, c1\n", "line 2: setp needs a comparison"},
      {"vs_2_0\nmov_gt r0, c0\n", "line 2: mov takes no comparison"},
      {"vs_2_0\n#define X 1\n", "line 2: preprocessor lines are not supported"},
      {"ps_2_0\nmov r0, a0.x\n", "line 2: a0 does not exist in pixel programs"},
      {"vs_2_0\nmov oC0, c0\n", "line 2: register type 8 (oC0) does not exist in vs_2_0"},
      {"vs_3_0\nmov oT0, c0\n", "line 2: oT registers exist only in vertex programs before vs_3_0"},
      // Validation errors come back with the line of the instruction at fault.
      {"vs_2_0\ndcl_position v0\n\n  // comment\nmov oPos, v0\nmov r40, v0\n", "line 6: r40 is out of range for vs_2_0"},
      {"ps_2_0\ndcl t0\ntexld r0, t0, s0\n", "line 3: s0 is used but not declared"},
      {"vs_2_0\nif b0\nmov r0, c0\n", "missing endif before the end token"},
      {"vs_2_0\n/* a\nblock */ mov r0, c0\nendif\n", "line 4: endif without if"},
  };
  for (const AsmError& c : cases) {
    // Declared inside the loop so that a message left over from one case cannot satisfy the next.
    std::vector<uint32_t> t;
    std::string err;
    // Both checks are EXPECT, so one wrong case does not stop the others. As they share a single
    // test, the source text is printed to tell which case failed.
    EXPECT_FALSE(AssembleShader(c.text, &t, &err)) << c.text;
    EXPECT_NE(err.find(c.want), std::string::npos) << "text:\n" << c.text << "\nerror: " << err << "\nwanted: " << c.want;
  }
}

}  // namespace
}  // namespace kyshader::test
