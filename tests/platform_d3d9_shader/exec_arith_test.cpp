// Arithmetic instructions, one table row per behaviour: known inputs, known result, through
// the whole path (assembler, validator, decoder, executor).
#include <limits>

#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One device float constant for a row; reg is the number n of register cn. Registers a row does
// not list stay as ZeroConstants left them.
struct ConstValue {
  int reg;
  Vec4 value;
};

// One row of the table, filled by position, so the order of the fields is part of every row. The
// last two have defaults: a row that needs only its own tolerance still has to write an empty list
// for the constants before it.
struct ArithCase {
  const char* name;
  const char* version;  // vs_1_1 .. vs_3_0
  const char* body;     // writes r0 (defs may come first)
  Vec4 v0, v1, v2;
  // All four components are compared, the ones the body leaves alone included. The dp4 r0.x row
  // expects 70, 0, 0, 0 and so also relies on temporaries starting at zero.
  Vec4 want;
  std::vector<ConstValue> constants = {};
  // Handed to SameVec. The expp and logp rows and the one for the clamped lit power loosen it; the
  // others keep this default.
  float tol = 1e-5f;
};

// The program around a case: three inputs, r0 copied to the first texture coordinate output.
std::string VertexProgram(const ArithCase& c) {
  std::string v = c.version;
  // All three inputs are declared whether the body reads them or not, so that each program lines
  // up with the same three streams, in the order v0, v1, v2. The version has to be the first line
  // of the text.
  std::string s = v + "\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\n";
  // Shader model 3 vertex outputs are o registers that need a declaration; the older versions
  // write the fixed name oT0 and declare nothing.
  bool v3 = v == "vs_3_0";
  if (v3) s += "dcl_texcoord0 o0\n";
  s += c.body;
  // The newline in front closes the body, whose last line has none. Copying the whole of r0 brings
  // unwritten components out for the comparison too.
  s += v3 ? "\nmov o0, r0\n" : "\nmov oT0, r0\n";
  return s;
}

class VertexArith : public ::testing::TestWithParam<ArithCase> {};

// Each row is a test of its own, so one failing row does not hide the others. The failure message
// prints the whole text, because the row alone does not show the declarations and the copy added
// around its body.
TEST_P(VertexArith, Computes) {
  const ArithCase& c = GetParam();
  std::string text = VertexProgram(c);
  auto p = Build(text);
  ASSERT_TRUE(p) << text;
  ConstantBlock k = ZeroConstants();
  for (const ConstValue& cv : c.constants) SetF(k, cv.reg, cv.value);
  // Nine vertices (one more than a lane group), all alike: every lane must agree.
  std::vector<Vec4> in0(9, c.v0), in1(9, c.v1), in2(9, c.v2);
  auto out = RunVs(*p, k, {in0, in1, in2}, 9);
  // The program has the single output oT0 or o0, so out[0] below is the copy of r0. The check is
  // fatal, since out[0] would be out of bounds on an empty result.
  ASSERT_EQ(out.size(), 1u);
  // Vertices 0 to 7 fill the first lane group and vertex 8 is alone in the second, so a partly
  // filled group is covered as well.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(SameVec(out[0][i], c.want, c.tol)) << c.name << " vertex " << i << "\n" << text;
}

// Four different values, so that a component taken from or written to the wrong place shows up in
// the result.
const Vec4 k1234 = {{1, 2, 3, 4}};
const Vec4 kZero = {{0, 0, 0, 0}};

// Some rows by the numbers. In m4x4 the row c13 of ones gives 1 + 2 + 3 + 4 = 10, while m3x4
// leaves out w and gives 6. For matrix rows past the end, a0.x = 4 makes c254 the first row: 254
// and 255 give 1 and 2, 256 and 257 read 0. An address of -0.5 becomes 0 through mova and reads
// c10, but -1 through the vs_1_1 mov and reads c9. For logp, 12 is 1.5 * 2^3, hence exponent 3 and
// mantissa 1.5.
const ArithCase kArith[] = {
    // Swizzles, masks and source modifiers.
    {"swizzle", "vs_2_0", "mov r0, v0.wzyx", k1234, kZero, kZero, {{4, 3, 2, 1}}},
    {"short swizzle repeats its last letter", "vs_2_0", "mov r0, v0.yx", k1234, kZero, kZero, {{2, 1, 1, 1}}},
    {"replicate swizzle", "vs_2_0", "mov r0, v0.z", k1234, kZero, kZero, {{3, 3, 3, 3}}},
    {"colour letters", "vs_2_0", "mov r0, v0.abgr", k1234, kZero, kZero, {{4, 3, 2, 1}}},
    {"negate", "vs_2_0", "mov r0, -v0", k1234, kZero, kZero, {{-1, -2, -3, -4}}},
    {"write mask keeps the other components", "vs_2_0", "mov r0, v1\nmov r0.yw, v0", k1234, {{9, 9, 9, 9}}, kZero, {{9, 2, 9, 4}}},
    {"abs", "vs_3_0", "mov r0, v0_abs.zyxw", {{-1, 2, -3, -4}}, kZero, kZero, {{3, 2, 1, 4}}},
    {"negated abs", "vs_3_0", "mov r0, -v0_abs", {{-1, 2, -3, 4}}, kZero, kZero, {{-1, -2, -3, -4}}},
    {"saturate clamps and turns NaN into 0", "vs_3_0", "mov_sat r0, v0", {{-1, 0.25f, 2, kNaN}}, kZero, kZero, {{0, 0.25f, 1, 0}}},
    // Basic arithmetic.
    {"add with a replicated operand", "vs_2_0", "add r0, v0, v1.x", k1234, {{10, 0, 0, 0}}, kZero, {{11, 12, 13, 14}}},
    {"sub of a negation", "vs_2_0", "sub r0, v0, -v1", k1234, {{1, 1, 1, 1}}, kZero, {{2, 3, 4, 5}}},
    {"mul", "vs_2_0", "mul r0, v0, v1", k1234, {{2, 3, 4, 5}}, kZero, {{2, 6, 12, 20}}},
    {"mul: zero times infinity or NaN is zero", "vs_2_0", "mul r0, v0, v1", {{0, kInf, 2, kNaN}}, {{kInf, 0, kInf, 0}}, kZero, {{0, 0, kInf, 0}}},
    {"mad", "vs_2_0", "mad r0, v0, v1, v2", k1234, {{2, 2, 2, 2}}, {{1, 1, 1, -8}}, {{3, 5, 7, 0}}},
    {"mad: zero times infinity adds nothing", "vs_2_0", "mad r0, v0, v1, v2", {{0, 0, 0, 0}}, {{kInf, -kInf, kNaN, 1}}, {{1, 2, 3, 4}}, {{1, 2, 3, 4}}},
    {"dp3", "vs_2_0", "dp3 r0, v0, v1", k1234, {{5, 6, 7, 8}}, kZero, {{38, 38, 38, 38}}},
    {"dp4", "vs_2_0", "dp4 r0.x, v0, v1", k1234, {{5, 6, 7, 8}}, kZero, {{70, 0, 0, 0}}},
    {"dp3 with an infinite term against zero", "vs_2_0", "dp3 r0, v0, v1", {{0, 1, 0, 0}}, {{kInf, 2, kNaN, 0}}, kZero, {{2, 2, 2, 2}}},
    {"min keeps the second on ties", "vs_2_0", "min r0, v0, v1", {{1, 5, -3, 7}}, {{2, 4, -3, -9}}, kZero, {{1, 4, -3, -9}}},
    {"max", "vs_2_0", "max r0, v0, v1", {{1, 5, -3, 7}}, {{2, 4, -3, -9}}, kZero, {{2, 5, -3, 7}}},
    {"slt", "vs_2_0", "slt r0, v0, v1", {{1, 5, 3, 0}}, {{2, 4, 3, 1}}, kZero, {{1, 0, 0, 1}}},
    {"sge", "vs_2_0", "sge r0, v0, v1", {{1, 5, 3, 0}}, {{2, 4, 3, 1}}, kZero, {{0, 1, 1, 0}}},
    {"frc of negative values", "vs_2_0", "frc r0, v0", {{-1.25f, 2.5f, 0, 3}}, kZero, kZero, {{0.75f, 0.5f, 0, 0}}},
    {"frc of large values", "vs_2_0", "frc r0, v0", {{1e10f, -3e9f, 8388607.5f, -8388607.5f}}, kZero, kZero, {{0, 0, 0.5f, 0.5f}}},
    {"lrp", "vs_2_0", "lrp r0, v0, v1, v2", {{0.25f, 0, 1, 0.5f}}, {{4, 4, 4, 4}}, {{0, 8, 2, 2}}, {{1, 8, 4, 3}}},
    {"crs", "vs_2_0", "crs r0.xyz, v0, v1", {{1, 0, 0, 9}}, {{0, 1, 0, 9}}, kZero, {{0, 0, 1, 0}}},
    {"crs of general vectors", "vs_2_0", "crs r0.xyz, v0, v1", {{1, 2, 3, 0}}, {{4, 5, 6, 0}}, kZero, {{-3, 6, -3, 0}}},
    {"sgn", "vs_2_0", "sgn r0, v0, r1, r2", {{-3, 0, 2, -0.0f}}, kZero, kZero, {{-1, 0, 1, 0}}},
    {"abs instruction", "vs_2_0", "abs r0, v0", {{-1, 2, -0.5f, -kInf}}, kZero, kZero, {{1, 2, 0.5f, kInf}}},
    // Scalar instructions: rcp and rsq edge rules, exp and log.
    {"rcp", "vs_2_0", "rcp r0, v0.x", {{2, 9, 9, 9}}, kZero, kZero, {{0.5f, 0.5f, 0.5f, 0.5f}}},
    {"rcp of 0 is +infinity", "vs_2_0", "rcp r0.x, v0.x\nrcp r0.y, v0.y\nrcp r0.z, v0.z\nrcp r0.w, v0.w", {{0, -0.0f, kInf, 1}}, kZero, kZero, {{kInf, kInf, 0, 1}}},
    {"rsq takes the absolute value", "vs_2_0", "rsq r0.x, v0.x\nrsq r0.y, v0.y\nrsq r0.z, v0.z\nrsq r0.w, v0.w", {{4, -4, 0, kInf}}, kZero, kZero, {{0.5f, 0.5f, kInf, 0}}},
    {"vs_1_1 rcp without a swizzle uses w", "vs_1_1", "rcp r0, v0", {{1, 1, 1, 4}}, kZero, kZero, {{0.25f, 0.25f, 0.25f, 0.25f}}},
    {"exp", "vs_2_0", "exp r0.x, v0.x\nexp r0.y, v0.y\nexp r0.z, v0.z", {{3, -1, 200, 0}}, kZero, kZero, {{8, 0.5f, kInf, 0}}},
    {"log of the absolute value; log 0 is -infinity", "vs_2_0", "log r0.x, v0.x\nlog r0.y, v0.y\nlog r0.z, v0.z", {{8, -8, 0, 0}}, kZero, kZero, {{3, 3, -kInf, 0}}},
    {"expp in vs_2_0 is exp", "vs_2_0", "expp r0, v0.y", {{0, 3, 0, 0}}, kZero, kZero, {{8, 8, 8, 8}}, {}, 1e-3f},
    {"vs_1_1 expp gives four parts", "vs_1_1", "expp r0, v0.w", {{0, 0, 0, 2.5f}}, kZero, kZero, {{4, 0.5f, 5.656854f, 1}}, {}, 1e-4f},
    {"vs_1_1 logp gives exponent and mantissa", "vs_1_1", "logp r0, v0.x", {{-12, 0, 0, 0}}, kZero, kZero, {{3, 1.5f, 3.5849625f, 1}}, {}, 1e-4f},
    {"pow of the absolute base", "vs_2_0", "pow r0, v0.x, v1.x", {{-2, 0, 0, 0}}, {{3, 0, 0, 0}}, kZero, {{8, 8, 8, 8}}},
    {"pow 0 ^ 0 is 1", "vs_2_0", "pow r0, v0.x, v1.x", kZero, kZero, kZero, {{1, 1, 1, 1}}},
    {"nrm", "vs_2_0", "nrm r0.xyz, v0", {{3, 4, 0, 9}}, kZero, kZero, {{0.6f, 0.8f, 0, 0}}},
    {"nrm of the zero vector stays zero", "vs_2_0", "nrm r0, v0", kZero, kZero, kZero, {{0, 0, 0, 0}}},
    {"sincos with its two constants (vs_2_0)", "vs_2_0", "def c20, -1.5500992e-006, -2.1701389e-005, 0.0026041667, 0.00026041668\ndef c21, -0.020833334, -0.125, 1, 0.5\nsincos r0.xy, v0.x, c20, c21", {{0.5f, 0, 0, 0}}, kZero, kZero, {{0.87758256f, 0.47942554f, 0, 0}}},
    {"sincos writing only sin", "vs_3_0", "sincos r0.y, v0.w", {{0, 0, 0, -2}}, kZero, kZero, {{0, -0.9092974f, 0, 0}}},
    // Lighting helpers.
    {"lit", "vs_2_0", "lit r0, v0", {{0.5f, 0.8f, 0, 2}}, kZero, kZero, {{1, 0.5f, 0.64f, 1}}},
    {"lit facing away", "vs_2_0", "lit r0, v0", {{-0.5f, 0.8f, 0, 2}}, kZero, kZero, {{1, 0, 0, 1}}},
    {"lit without a highlight", "vs_2_0", "lit r0, v0", {{0.5f, -0.1f, 0, 2}}, kZero, kZero, {{1, 0.5f, 0, 1}}},
    {"lit with power 0 and a tiny highlight is 1, not NaN", "vs_2_0", "lit r0, v0", {{1, 1e-30f, 0, 0}}, kZero, kZero, {{1, 1, 1, 1}}},
    {"lit clamps the power", "vs_2_0", "lit r0, v0", {{1, 2, 0, 1000}}, kZero, kZero, {{1, 1, 3.3935e38f, 1}}, {}, 1e-3f},
    {"dst", "vs_2_0", "dst r0, v0, v1", {{9, 2, 3, 9}}, {{9, 4, 9, 5}}, kZero, {{1, 8, 3, 5}}},
    // Matrices read the registers after the one named.
    {"m4x4", "vs_2_0", "def c10, 1, 0, 0, 0\ndef c11, 0, 2, 0, 0\ndef c12, 0, 0, 3, 0\ndef c13, 1, 1, 1, 1\nm4x4 r0, v0, c10", k1234, kZero, kZero, {{1, 4, 9, 10}}},
    {"m4x3 leaves w", "vs_2_0", "def c10, 1, 0, 0, 0\ndef c11, 0, 2, 0, 0\ndef c12, 0, 0, 3, 0\nmov r0, v1\nm4x3 r0.xyz, v0, c10", k1234, {{7, 7, 7, 7}}, kZero, {{1, 4, 9, 7}}},
    {"m3x4", "vs_2_0", "def c10, 1, 0, 0, 0\ndef c11, 0, 2, 0, 0\ndef c12, 0, 0, 3, 0\ndef c13, 1, 1, 1, 1\nm3x4 r0, v0, c10", k1234, kZero, kZero, {{1, 4, 9, 6}}},
    {"m3x3", "vs_2_0", "def c10, 1, 0, 0, 0\ndef c11, 0, 2, 0, 0\ndef c12, 0, 0, 3, 0\nm3x3 r0.xyz, v0, c10", k1234, kZero, kZero, {{1, 4, 9, 0}}},
    {"m3x2", "vs_2_0", "def c10, 1, 0, 0, 0\ndef c11, 0, 2, 0, 0\nm3x2 r0.xy, v0, c10", k1234, kZero, kZero, {{1, 4, 0, 0}}},
    {"matrix rows mixing def and device constants", "vs_2_0", "def c11, 0, 2, 0, 0\nm3x2 r0.xy, v0, c10", k1234, kZero, kZero, {{3, 4, 0, 0}}, {{10, {{0, 0, 1, 0}}}, {11, {{9, 9, 9, 9}}}}},
    {"matrix from temporaries", "vs_2_0", "mov r4, v1\nmov r5, v2\nm3x2 r0.xy, v0, r4", k1234, {{1, 1, 1, 0}}, {{0, 0, 0, 1}}, {{6, 0, 0, 0}}},
    // Constants: def values win over the device's.
    {"def overrides the device constant", "vs_2_0", "def c7, 5, 6, 7, 8\nmov r0, c7", kZero, kZero, kZero, {{5, 6, 7, 8}}, {{7, {{1, 1, 1, 1}}}}},
    {"device constant where there is no def", "vs_2_0", "def c7, 5, 6, 7, 8\nmov r0, c8", kZero, kZero, kZero, {{1, 2, 3, 4}}, {{8, {{1, 2, 3, 4}}}}},
    // Address register rounding and relative addressing.
    {"mova rounds to nearest", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 10]", {{1.5f, 0, 0, 0}}, kZero, kZero, {{12, 12, 12, 12}}, {{11, {{11, 11, 11, 11}}}, {12, {{12, 12, 12, 12}}}}},
    {"mova: 1.49 rounds down", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 10]", {{1.49f, 0, 0, 0}}, kZero, kZero, {{11, 11, 11, 11}}, {{11, {{11, 11, 11, 11}}}, {12, {{12, 12, 12, 12}}}}},
    {"mova: -0.5 rounds to 0", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 10]", {{-0.5f, 0, 0, 0}}, kZero, kZero, {{10, 10, 10, 10}}, {{9, {{9, 9, 9, 9}}}, {10, {{10, 10, 10, 10}}}}},
    {"vs_1_1 mov to a0 rounds down", "vs_1_1", "mov a0.x, v0.x\nmov r0, c[a0.x + 10]", {{-0.5f, 0, 0, 0}}, kZero, kZero, {{9, 9, 9, 9}}, {{9, {{9, 9, 9, 9}}}, {10, {{10, 10, 10, 10}}}}},
    {"relative read of a def constant", "vs_2_0", "def c12, 4, 3, 2, 1\nmova a0.x, v0.x\nmov r0, c[a0.x + 10]", {{2, 0, 0, 0}}, kZero, kZero, {{4, 3, 2, 1}}},
    {"relative through a0.y with a swizzle", "vs_2_0", "mova a0.xy, v0\nmov r0, c[a0.y + 2].wzyx", {{0, 3, 0, 0}}, kZero, kZero, {{4, 3, 2, 1}}, {{5, k1234}}},
    {"relative: the last register", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 200]", {{55, 0, 0, 0}}, kZero, kZero, {{7, 7, 7, 7}}, {{255, {{7, 7, 7, 7}}}}},
    {"relative: one past the last register reads 0", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 200]", {{56, 0, 0, 0}}, kZero, kZero, kZero, {{255, {{7, 7, 7, 7}}}, {0, {{1, 1, 1, 1}}}}},
    {"relative: below the first register reads 0", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x]", {{-1, 0, 0, 0}}, kZero, kZero, kZero, {{0, {{1, 1, 1, 1}}}, {255, {{7, 7, 7, 7}}}}},
    {"relative: a huge address reads 0", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 3]", {{3e9f, 0, 0, 0}}, kZero, kZero, kZero, {{0, {{1, 1, 1, 1}}}}},
    {"relative: NaN address reads 0", "vs_2_0", "mova a0.x, v0.x\nmov r0, c[a0.x + 3]", {{kNaN, 0, 0, 0}}, kZero, kZero, kZero, {{0, {{1, 1, 1, 1}}}}},
    {"relative matrix rows past the end read 0", "vs_2_0", "mova a0.x, v0.x\nm4x4 r0, v1, c[a0.x + 250]", {{4, 0, 0, 0}}, {{1, 1, 1, 1}}, kZero, {{1, 2, 0, 0}}, {{254, {{1, 0, 0, 0}}}, {255, {{1, 1, 0, 0}}}}},
    {"vs_1_1 relative addressing", "vs_1_1", "mov a0.x, v0.x\nmov r0, c[a0.x + 250]", {{5, 0, 0, 0}}, kZero, kZero, {{3, 3, 3, 3}}, {{255, {{3, 3, 3, 3}}}}},
};

// googletest wants the names within a suite to be unique and built from letters, digits and
// underscores, so two rows must not end up with the same name after CaseName.
INSTANTIATE_TEST_SUITE_P(Table, VertexArith, ::testing::ValuesIn(kArith), CaseName<ArithCase>);

// Nineteen vertices pick nineteen different bones, so an address shared by the lanes of a group,
// or kept from the group before, gives a wrong x. The shader turns the bone number into a
// register: 7 times c0.x = 3 is 21, so the rows of bone 7 are c115 to c117.
TEST(VertexRelative, EachLaneUsesItsOwnAddress) {
  // Skinning style: every vertex picks its own bone through a0.
  auto p = Build(R"(vs_2_0
dcl_position v0
dcl_blendindices v1
mul r1, v1, c0.x
mova a0.x, r1.x
m4x3 r0.xyz, v0, c[a0.x + 94]
mov r0.w, v0.w
mov oPos, r0
)");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  SetF(k, 0, {{3, 0, 0, 0}});
  // Bone b translates x by 10 * b (rows hold the transposed 4x3 columns).
  for (int b = 0; b < 54; ++b) {
    // The 10 * b sits in w of the row, so it counts only because the positions have w = 1. With b
    // = 53 the rows end at 96 + 159 = 255, the last constant register.
    SetF(k, 94 + 3 * b, {{1, 0, 0, 10.0f * b}});
    SetF(k, 95 + 3 * b, {{0, 1, 0, 0}});
    SetF(k, 96 + 3 * b, {{0, 0, 1, 0}});
  }
  std::vector<Vec4> pos, idx;
  for (int i = 0; i < 19; ++i) {
    pos.push_back({{float(i), 2, 3, 1}});
    idx.push_back({{float((i * 7) % 54), 0, 0, 0}});
  }
  auto out = RunVs(*p, k, {pos, idx}, pos.size());
  // For vertex 8 the bone is 56 % 54 = 2, so x is 8 + 20 = 28; y, z and w pass through unchanged.
  for (int i = 0; i < 19; ++i)
    EXPECT_TRUE(SameVec(out[0][i], {{float(i) + 10.0f * float((i * 7) % 54), 2, 3, 1}})) << "vertex " << i;
}

// Fills VertexRun by hand, because one of the declared inputs has to have no data. The program
// sends v1 straight to oPos and also adds it to v0 for oD0, so the default is seen both as read
// and in arithmetic.
TEST(VertexRun, MissingInputsReadAsZeroZeroZeroOne) {
  auto p = Build("vs_2_0\ndcl_position v0\ndcl_color v1\nadd oD0, v0, v1\nmov oPos, v1\n");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  std::vector<Vec4> pos(3, Vec4{{1, 2, 3, 4}});
  // The colour stream is absent (null data).
  std::vector<InStream> in(2);
  // Only the first stream gets a pointer; in[1] stays as constructed. The stride is left alone
  // too, which suits tightly packed Vec4 values.
  in[0].data = pos.data()->v;
  std::vector<Vec4> o0(3), o1(3);
  OutStream os[2];
  // Outputs are listed oPos, then oD0.
  ASSERT_EQ(p->VertexOutputs().size(), 2u);
  // The streams go by the position in VertexOutputs, not by the order of the writes: the program
  // writes oD0 first, yet oPos is slot 0.
  os[0].data = o0.data()->v;
  os[1].data = o1.data()->v;
  VertexRun run;
  run.count = 3;
  run.inputs = in.data();
  run.outputs = os;
  ShaderExecutor ex;
  ex.RunVertices(*p, k, run);
  EXPECT_TRUE(SameVec(o0[2], {{0, 0, 0, 1}}));
  // The last component is 4 + 1 = 5, which shows that the missing w counts as 1.
  EXPECT_TRUE(SameVec(o1[2], {{1, 2, 3, 5}}));
}

// Runs over interleaved records on both sides. The program writes only x and y of oT1, so z and w
// must come out as 0 and 1. oT1 takes output slot 1 here because slots number the outputs in use.
TEST(VertexRun, OutputsNotWrittenStartAsZeroZeroZeroOneAndStridesAreHonoured) {
  auto p = Build("vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oT1.xy, v0\n");
  ASSERT_TRUE(p);
  // Interleaved input: position in the second slot of a 32-byte record.
  struct Rec {
    // Set to -1 so that a read from the start of the record, not from pos, is noticed.
    float pad[4];
    float pos[4];
  } recs[10];
  for (int i = 0; i < 10; ++i) {
    for (int c = 0; c < 4; ++c) recs[i].pad[c] = -1;
    recs[i].pos[0] = float(i);
    recs[i].pos[1] = float(i * 2);
    recs[i].pos[2] = 5;
    recs[i].pos[3] = 6;
  }
  InStream in;
  // Data points at the first pos, not at the record; adding the stride then lands on the next pos.
  in.data = recs[0].pos;
  in.stride = sizeof(Rec);
  struct Out {
    // The guard follows tex directly, so storing more than four floats per vertex would overwrite
    // it. The nine floats also make a stride of 36 bytes, which is no multiple of 16.
    float pos[4], tex[4], guard;
  } outs[10];
  // With everything at zero beforehand, the w of 1 expected in tex can only come from the run.
  std::memset(outs, 0, sizeof outs);
  OutStream os[2];
  os[0].data = outs[0].pos;
  os[0].stride = sizeof(Out);
  os[1].data = outs[0].tex;
  os[1].stride = sizeof(Out);
  VertexRun run;
  run.count = 10;
  run.inputs = &in;
  run.outputs = os;
  ShaderExecutor ex;
  ConstantBlock k = ZeroConstants();
  ex.RunVertices(*p, k, run);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(SameVec({{outs[i].pos[0], outs[i].pos[1], outs[i].pos[2], outs[i].pos[3]}}, {{float(i), float(i * 2), 5, 6}}));
    EXPECT_TRUE(SameVec({{outs[i].tex[0], outs[i].tex[1], outs[i].tex[2], outs[i].tex[3]}}, {{float(i), float(i * 2), 0, 1}}));
    EXPECT_EQ(outs[i].guard, 0.0f);
  }
}

}  // namespace
}  // namespace kyshader::test
