// Flow control: static (booleans, integer loop counts, calls) and dynamic (per-lane
// comparisons, predicates, breaks), nested, over enough vertices that lanes of one group
// take different paths.
#include <functional>

#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

// One program with its expected result per vertex. The body carries neither the version nor the
// declarations nor the final copy of r0, which FlowProgram adds; a new body must not define c1 or
// c2 again, since they are defined there.
struct FlowCase {
  const char* name;
  const char* body;  // vs_3_0 body: input v0 = (k, k mod 3, k / 2, 1) for vertex k; result in r0
  std::function<Vec4(int k)> want;
  // Called after the common constants are loaded, so it can replace them. It stays null when
  // nothing is needed and is tested before the call, because calling an empty std::function
  // throws.
  std::function<void(ConstantBlock&)> setup = nullptr;
};

constexpr int kVertices = 21;  // three lane groups, the last one partial

// Wraps a body into a whole vs_3_0 program. A body with subroutines has its first ret at the end
// of the main program, so the copy of r0 goes in front of that one; at the end of the text it
// would come after the ret of a subroutine and not be reached.
std::string FlowProgram(const FlowCase& c) {
  std::string body = c.body;
  // The result is written where the main program ends: before its ret, or at the end.
  size_t ret = body.find("\nret");
  if (ret != std::string::npos)
    body.insert(ret, "\nmov o0, r0");
  else
    body += "\nmov o0, r0";
  // The threshold c2.x = 4.5 lies between two vertex numbers, so no comparison of v0.x with it
  // meets a tie. The w of 0 is below v0.w = 1, which keeps that predicate component false in the
  // rows that compare all of v0 with c2.
  return std::string("vs_3_0\ndcl_texcoord0 v0\ndcl_texcoord0 o0\ndef c1, 1, 2, 3, 4\ndef c2, 4.5, 1, 0.5, 0\n") + body + "\n";
}

Vec4 Splat4(float f) { return {{f, f, f, f}}; }

class VertexFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(VertexFlow, Runs) {
  const FlowCase& c = GetParam();
  std::string text = FlowProgram(c);
  auto p = Build(text);
  ASSERT_TRUE(p) << text;
  ConstantBlock k = ZeroConstants();
  // A ramp in c10 to c73: c[aL + 10] reads back aL itself, so a sum in r0 tells which values the
  // loop counter took.
  for (int r = 0; r < 64; ++r) SetF(k, 10 + r, Splat4(float(r)));  // c10 + r = r
  if (c.setup) c.setup(k);
  std::vector<Vec4> in;
  // x differs in every lane, y repeats after three vertices and z, an integer division, is equal
  // for each pair. Comparisons on them split a lane group in different ways.
  for (int i = 0; i < kVertices; ++i) in.push_back({{float(i), float(i % 3), float(i / 2), 1}});
  auto out = RunVs(*p, k, {in}, in.size());
  for (int i = 0; i < kVertices; ++i) EXPECT_TRUE(SameVec(out[0][i], c.want(i))) << c.name << ", vertex " << i << "\n" << text;
}

// Fills an integer register. For loop the three values are the count, the first aL and the step;
// rep takes the count, and its rows leave the other two at 0.
void Int(ConstantBlock& k, int reg, int x, int y, int z) {
  k.i[reg][0] = x;
  k.i[reg][1] = y;
  k.i[reg][2] = z;
  k.i[reg][3] = 0;
}

// Count 3, start 4 and step 2 give aL = 4, 6, 8 and a sum of 18. In the nested loops each outer
// pass adds 10 + 20 from the inner aL and then the outer 1 or 2, 63 in all. Where the add comes
// before the break, vertex 0 still counts one pass, hence max(i, 1); breakc tests first and gives
// 0. The row with an inner break relies on c0.x being zero to clear r1.x for the next inner loop.
const FlowCase kFlow[] = {
    // Static flow control.
    {"if on a device boolean, true", "if b3\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif", [](int) { return Splat4(1); },
     [](ConstantBlock& k) { k.b[3] = 1; }},
    {"if on a device boolean, false", "if b3\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif", [](int) { return Splat4(2); }},
    {"defb wins over the device boolean", "defb b3, false\nif b3\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif",
     [](int) { return Splat4(2); }, [](ConstantBlock& k) { k.b[3] = 1; }},
    {"nested static ifs", "if b0\nif b1\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif\nelse\nmov r0, c1.z\nendif",
     [](int) { return Splat4(2); }, [](ConstantBlock& k) { k.b[0] = 1; }},
    {"rep counts from the integer register", "rep i0\nadd r0, r0, c1.x\nendrep", [](int) { return Splat4(3); },
     [](ConstantBlock& k) { Int(k, 0, 3, 0, 0); }},
    {"rep of 0 skips the body", "mov r0, c1.w\nrep i0\nadd r0, r0, c1.x\nendrep", [](int) { return Splat4(4); }},
    {"rep counts above 255 are clamped", "rep i0\nadd r0, r0, c1.x\nendrep", [](int) { return Splat4(255); },
     [](ConstantBlock& k) { Int(k, 0, 300, 0, 0); }},
    {"defi wins over the device integer", "defi i0, 2, 0, 0, 0\nrep i0\nadd r0, r0, c1.x\nendrep",
     [](int) { return Splat4(2); }, [](ConstantBlock& k) { Int(k, 0, 9, 0, 0); }},
    {"loop steps aL from its start", "loop aL, i1\nadd r0, r0, c[aL + 10]\nendloop", [](int) { return Splat4(4 + 6 + 8); },
     [](ConstantBlock& k) { Int(k, 1, 3, 4, 2); }},
    {"loop with a negative step", "loop aL, i1\nadd r0, r0, c[aL + 10]\nendloop", [](int) { return Splat4(9 + 6 + 3 + 0); },
     [](ConstantBlock& k) { Int(k, 1, 4, 9, -3); }},
    {"nested loops: the inner aL hides the outer, which comes back",
     "loop aL, i0\nloop aL, i1\nadd r0, r0, c[aL + 10]\nendloop\nadd r0, r0, c[aL + 10]\nendloop",
     [](int) { return Splat4((10 + 20 + 1) + (10 + 20 + 2)); },
     [](ConstantBlock& k) { Int(k, 0, 2, 1, 1); Int(k, 1, 2, 10, 10); }},
    {"input registers addressed through aL", "loop aL, i0\nadd r0, r0, v[aL]\nendloop", [](int i) { return Vec4{{float(i), float(i % 3), float(i / 2), 1}}; },
     [](ConstantBlock& k) { Int(k, 0, 1, 0, 1); }},
    {"call and ret", "call l0\nadd r0, r0, c1.x\nret\nlabel l0\nmov r0, c1.z\nret", [](int) { return Splat4(4); }},
    {"calls nested two deep", "call l0\nret\nlabel l0\ncall l1\nadd r0, r0, c1.x\nret\nlabel l1\nmov r0, c1.y\nret",
     [](int) { return Splat4(3); }},
    {"callnz on a boolean", "callnz l0, b2\nret\nlabel l0\nmov r0, c1.w\nret", [](int) { return Splat4(4); },
     [](ConstantBlock& k) { k.b[2] = 1; }},
    {"callnz on a false boolean", "mov r0, c1.x\ncallnz l0, b2\nret\nlabel l0\nmov r0, c1.w\nret", [](int) { return Splat4(1); }},
    {"loop inside a subroutine", "call l3\nret\nlabel l3\nloop aL, i0\nadd r0, r0, c[aL + 10]\nendloop\nret", [](int) { return Splat4(0 + 1 + 2); },
     [](ConstantBlock& k) { Int(k, 0, 3, 0, 1); }},
    // Dynamic flow control: lanes differ.
    {"if_gt per lane", "if_gt v0.x, c2.x\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif", [](int i) { return Splat4(i > 4.5f ? 1 : 2); }},
    {"nested dynamic ifs", "if_gt v0.x, c2.x\nif_lt v0.y, c2.y\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif\nelse\nmov r0, c1.z\nendif",
     [](int i) { return Splat4(i > 4.5f ? (i % 3 < 1 ? 1 : 2) : 3); }},
    {"dynamic if inside a static if", "if b0\nif_ge v0.x, c1.w\nmov r0, c1.x\nendif\nendif", [](int i) { return Splat4(i >= 4 ? 1 : 0); },
     [](ConstantBlock& k) { k.b[0] = 1; }},
    {"if on the predicate", "setp_lt p0.x, v0.x, c1.w\nif p0.x\nmov r0, c1.x\nelse\nmov r0, c1.y\nendif", [](int i) { return Splat4(i < 4 ? 1 : 2); }},
    {"if on the negated predicate", "setp_lt p0.x, v0.x, c1.w\nif !p0.x\nmov r0, c1.x\nendif", [](int i) { return Splat4(i < 4 ? 0 : 1); }},
    {"break in a dynamic if ends the loop per lane",
     "rep i0\nadd r0.x, r0.x, c1.x\nif_ge r0.x, v0.x\nbreak\nendif\nendrep",
     [](int i) { return Vec4{{float(std::min(std::max(i, 1), 10)), 0, 0, 0}}; }, [](ConstantBlock& k) { Int(k, 0, 10, 0, 0); }},
    {"breakc", "rep i0\nbreak_ge r0.x, v0.x\nadd r0.x, r0.x, c1.x\nendrep", [](int i) { return Vec4{{float(std::min(i, 10)), 0, 0, 0}}; },
     [](ConstantBlock& k) { Int(k, 0, 10, 0, 0); }},
    {"breakp", "rep i0\nsetp_ge p0.x, r0.x, v0.x\nbreakp p0.x\nadd r0.x, r0.x, c1.x\nendrep", [](int i) { return Vec4{{float(std::min(i, 7)), 0, 0, 0}}; },
     [](ConstantBlock& k) { Int(k, 0, 7, 0, 0); }},
    {"break leaves only the inner loop",
     "rep i0\nrep i1\nbreak_ge r1.x, v0.y\nadd r1.x, r1.x, c1.x\nendrep\nadd r0.x, r0.x, r1.x\nmov r1.x, c0.x\nadd r0.y, r0.y, c1.x\nendrep",
     [](int i) { return Vec4{{float(3 * std::min(i % 3, 5)), 3, 0, 0}}; },
     [](ConstantBlock& k) { Int(k, 0, 3, 0, 0); Int(k, 1, 5, 0, 0); }},
    {"lanes that broke stay off after the if ends",
     "rep i0\nif_ge r0.x, v0.z\nbreak\nendif\nadd r0.x, r0.x, c1.x\nadd r0.y, r0.y, c1.y\nendrep",
     [](int i) { int n = std::min(i / 2, 6); return Vec4{{float(n), float(2 * n), 0, 0}}; }, [](ConstantBlock& k) { Int(k, 0, 6, 0, 0); }},
    {"callnz on the predicate per lane", "setp_gt p0.x, v0.x, c2.x\ncallnz l0, p0.x\nadd r0.y, r0.y, c1.x\nret\nlabel l0\nmov r0.x, c1.w\nret",
     [](int i) { return Vec4{{i > 4.5f ? 4.0f : 0.0f, 1, 0, 0}}; }},
    {"predicated writes per component", "setp_lt p0, v0, c2\n(p0) mov r0, c1", [](int i) {
       // Vertex 1 gets 1, 0, 3, 0: 1 < 4.5 holds, 1 % 3 < 1 fails, 1 / 2 is 0 and below 0.5, and w
       // compares 1 < 0.
       return Vec4{{i < 4.5f ? 1.0f : 0.0f, (i % 3) < 1 ? 2.0f : 0.0f, (i / 2) < 0.5f ? 3.0f : 0.0f, 0}};
     }},
    {"negated predicate with a swizzle", "setp_lt p0, v0, c2\n(!p0.y) mov r0, c1", [](int i) { return (i % 3) < 1 ? Splat4(0) : Vec4{{1, 2, 3, 4}}; }},
    {"predicated write inside a dynamic if", "if_gt v0.x, c1.y\nsetp_eq p0.x, v0.y, c0.x\n(p0.x) mov r0, c1.w\nendif",
     [](int i) { return Splat4(i > 2 && i % 3 == 0 ? 4 : 0); }},
};

INSTANTIATE_TEST_SUITE_P(Table, VertexFlow, ::testing::ValuesIn(kFlow), CaseName<FlowCase>);

// Every pass writes r0 through o[aL + 1] and then adds c0, so each register shows which pass
// reached it: aL = 0, 1, 2 hit o1, o2, o3. The pass with aL = 3 must neither fail the run nor
// disturb the others.
TEST(VertexFlowRel, OutputRegistersAddressedThroughAL) {
  auto p = Build(R"(vs_3_0
dcl_position v0
dcl_position o0
dcl_texcoord0 o1
dcl_texcoord1 o2
dcl_texcoord2 o3
mov o0, v0
mov r0, v0
loop aL, i0
mov o[aL + 1], r0
add r0, r0, c0
endloop
)");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  SetF(k, 0, {{1, 1, 1, 1}});
  // Four iterations from 0: the fourth would write o4, which is not there (dropped).
  Int(k, 0, 4, 0, 1);
  std::vector<Vec4> in(3, Vec4{{1, 2, 3, 4}});
  auto out = RunVs(*p, k, {in}, 3);
  // Only the declared o0 to o3 are outputs; an address past them does not add one.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(SameVec(out[1][2], {{1, 2, 3, 4}}));
  EXPECT_TRUE(SameVec(out[2][2], {{2, 3, 4, 5}}));
  EXPECT_TRUE(SameVec(out[3][2], {{3, 4, 5, 6}}));
}

// The outcome is read from oPos alone. It starts as 0, 0, 0, 1, while a program that ran to its
// end would copy r0, whose components have all been counted up equally and so could not match.
TEST(VertexFlowBudget, RunawayLoopsStopAtTheInstructionBudget) {
  // Four nested loops of 255 would run 4 billion times; the executor stops the group at its
  // budget and the run returns quickly. The program never got to write oPos, which keeps its
  // starting value.
  auto p = Build(R"(vs_2_0
dcl_position v0
defi i0, 255, 0, 1, 0
rep i0
rep i0
rep i0
rep i0
add r0, r0, c0
endrep
endrep
endrep
endrep
mov oPos, r0
)");
  ASSERT_TRUE(p);
  ConstantBlock k = ZeroConstants();
  // Makes r0 grow on every pass of the innermost loop.
  SetF(k, 0, {{1, 1, 1, 1}});
  std::vector<Vec4> in(2, Vec4{{0, 0, 0, 1}});
  // A run that ignored the budget would not come back (the test's time-out reports it) or would
  // have written oPos; no clock is read, so a slow build (sanitizers, a loaded machine) passes
  // as well as a fast one.
  auto out = RunVs(*p, k, {in}, 2);
  EXPECT_TRUE(SameVec(out[0][1], {{0, 0, 0, 1}}));
}

}  // namespace
}  // namespace kyshader::test
