// Reference token streams written out by hand from the byte-code encoding rules, next to the
// assembly they stand for. The assembler must reproduce each one bit for bit, the validator
// must accept it, and the disassembler's text must assemble back to it.
//
// Reminders for reading the streams:
//   instruction  opcode | controls << 16 | length << 24 (version 2 on) | predicated << 28
//   parameter    bit 31 | type low bits << 28 | type high bits << 11 | register number,
//                destination: write mask << 16, result modifiers << 20 (sat 1, pp 2, centroid 4)
//                source: swizzle << 16 (x in bits 16-17 ... w in 22-23, identity 0xE4),
//                        modifier << 24 (neg 1, abs 11, abs-neg 12, not 13), relative bit 13
//   dcl token    bit 31 | usage | usage index << 16, or bit 31 | texture type << 27

#include "tests/platform_d3d9_shader/shader_test_util.h"

namespace kyshader::test {
namespace {

struct Reference {
  const char* name;
  const char* text;
  std::vector<uint32_t> tokens;
};

const Reference kReferences[] = {
    {"vs_1_1 without length fields", R"(vs_1_1
dcl_position v0
dcl_color v1
def c90, 1, 0.5, 0, -2
m4x4 oPos, v0, c0
mov a0.x, c4.x
mov oD0, c[a0.x + 10]
rcp r0, v1
mul oT0.xy, r0.x, v1
mov oFog, -r0.w
mov oPts, c90.y
)",
     {
         0xFFFE0101,                                                  // vs_1_1
         0x0000001F, 0x80000000, 0x900F0000,                          // dcl_position v0
         0x0000001F, 0x8000000A, 0x900F0001,                          // dcl_color v1 (usage 10)
         0x00000051, 0xA00F005A, 0x3F800000, 0x3F000000, 0x00000000, 0xC0000000,  // def c90
         0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,              // m4x4 oPos (rast out 0), v0, c0
         0x00000001, 0xB0010000, 0xA0000004,                          // mov a0.x, c4.xxxx
         0x00000001, 0xD00F0000, 0xA0E4200A,                          // mov oD0, c10 relative (a0.x implied)
         0x00000006, 0x800F0000, 0x90E40001,                          // rcp r0, v1
         0x00000005, 0xE0030000, 0x80000000, 0x90E40001,              // mul oT0.xy, r0.xxxx, v1
         0x00000001, 0xC00F0001, 0x81FF0000,                          // mov oFog, -r0.wwww
         0x00000001, 0xC00F0002, 0xA055005A,                          // mov oPts, c90.yyyy
         0x0000FFFF,
     }},
    {"vs_2_0 skinning with static flow control", R"(vs_2_0
dcl_position v0
dcl_blendindices v1
dcl_blendweight v2
dcl_normal v3
dcl_texcoord1 v4
def c90, 3, 1, 0, 0
defi i0, 2, 0, 0, 0
defb b2, true
mul r0, v1, c90.x
mova a0, r0
m4x3 r1.xyz, v0, c[a0.x + 94]
m4x3 r2.xyz, v0, c94[a0.y]
mul r1.xyz, r1, v2.x
mad r1.xyz, r2, v2.y, r1
mov r1.w, c90.y
m4x4 oPos, r1, c2
rep i0
  add r3, r3, c90.y
endrep
if b2
  mov oD0, r3
else
  mov oD0, -r3.zyxw
endif
call l1
mov oT0.xy, v4
ret
label l1
  nrm r4.xyz, v3
  mov oT1.xyz, r4
ret
)",
     {
         0xFFFE0200,                                                  // vs_2_0
         0x0200001F, 0x80000000, 0x900F0000,                          // dcl_position v0
         0x0200001F, 0x80000002, 0x900F0001,                          // dcl_blendindices v1 (usage 2)
         0x0200001F, 0x80000001, 0x900F0002,                          // dcl_blendweight v2 (usage 1)
         0x0200001F, 0x80000003, 0x900F0003,                          // dcl_normal v3
         0x0200001F, 0x80010005, 0x900F0004,                          // dcl_texcoord1 v4 (index 1 << 16)
         0x05000051, 0xA00F005A, 0x40400000, 0x3F800000, 0x00000000, 0x00000000,  // def c90
         0x05000030, 0xF00F0000, 2, 0, 0, 0,                          // defi i0
         0x0200002F, 0xE00F0802, 1,                                   // defb b2 (type 14: 6 << 28, 1 << 11)
         0x03000005, 0x800F0000, 0x90E40001, 0xA000005A,              // mul r0, v1, c90.x
         0x0200002E, 0xB00F0000, 0x80E40000,                          // mova a0, r0
         0x04000015, 0x80070001, 0x90E40000, 0xA0E4205E, 0xB0000000,  // m4x3 r1.xyz, v0, c94[a0.x]
         0x04000015, 0x80070002, 0x90E40000, 0xA0E4205E, 0xB0550000,  // m4x3 r2.xyz, v0, c94[a0.y]
         0x03000005, 0x80070001, 0x80E40001, 0x90000002,              // mul r1.xyz, r1, v2.x
         0x04000004, 0x80070001, 0x80E40002, 0x90550002, 0x80E40001,  // mad r1.xyz, r2, v2.y, r1
         0x02000001, 0x80080001, 0xA055005A,                          // mov r1.w, c90.y
         0x03000014, 0xC00F0000, 0x80E40001, 0xA0E40002,              // m4x4 oPos, r1, c2
         0x01000026, 0xF0E40000,                                      // rep i0
         0x03000002, 0x800F0003, 0x80E40003, 0xA055005A,              //   add r3, r3, c90.y
         0x00000027,                                                  // endrep
         0x01000028, 0xE0E40802,                                      // if b2
         0x02000001, 0xD00F0000, 0x80E40003,                          //   mov oD0, r3
         0x0000002A,                                                  // else
         0x02000001, 0xD00F0000, 0x81C60003,                          //   mov oD0, -r3.zyxw (0xC6)
         0x0000002B,                                                  // endif
         0x01000019, 0xA0E41001,                                      // call l1 (label type 18)
         0x02000001, 0xE0030000, 0x90E40004,                          // mov oT0.xy, v4
         0x0000001C,                                                  // ret
         0x0100001E, 0xA0E41001,                                      // label l1
         0x02000024, 0x80070004, 0x90E40003,                          //   nrm r4.xyz, v3
         0x02000001, 0xE0070001, 0x80E40004,                          //   mov oT1.xyz, r4
         0x0000001C,                                                  // ret
         0x0000FFFF,
     }},
    {"vs_3_0 outputs, loops, predication", R"(vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1.xy
dcl_texcoord1 o1.zw
dcl_color o2
dcl_2d s0
defi i1, 3, 0, 1, 0
texldl r0, v1, s0
loop aL, i1
  add r1, r1, c[aL + 8]
  mov o[aL + 1], r1
  break_ge r1.x, c1.x
endloop
setp_gt p0, r0, c0
(p0.x) mov_sat r2, -r0_abs
(!p0.y) add r2.x, r2, c1
mov o0, v0
mov o1, r2
mov o2, r1
)",
     {
         0xFFFE0300,                                                  // vs_3_0
         0x0200001F, 0x80000000, 0x900F0000,                          // dcl_position v0
         0x0200001F, 0x80000005, 0x900F0001,                          // dcl_texcoord0 v1
         0x0200001F, 0x80000000, 0xE00F0000,                          // dcl_position o0 (output type 6)
         0x0200001F, 0x80000005, 0xE0030001,                          // dcl_texcoord0 o1.xy
         0x0200001F, 0x80010005, 0xE00C0001,                          // dcl_texcoord1 o1.zw
         0x0200001F, 0x8000000A, 0xE00F0002,                          // dcl_color o2
         0x0200001F, 0x90000000, 0xA00F0800,                          // dcl_2d s0 (2 << 27; sampler type 10)
         0x05000030, 0xF00F0001, 3, 0, 1, 0,                          // defi i1
         0x0300005F, 0x800F0000, 0x90E40001, 0xA0E40800,              // texldl r0, v1, s0
         0x0200001B, 0xF0E40800, 0xF0E40001,                          // loop aL (type 15), i1
         0x04000002, 0x800F0001, 0x80E40001, 0xA0E42008, 0xF0E40800,  //   add r1, r1, c8[aL]
         0x03000001, 0xE00F2001, 0xF0E40800, 0x80E40001,              //   mov o1[aL], r1
         0x0203002D, 0x80000001, 0xA0000001,                          //   break_ge (3) r1.x, c1.x
         0x0000001D,                                                  // endloop
         0x0301005E, 0xB00F1000, 0x80E40000, 0xA0E40000,              // setp_gt p0 (type 19), r0, c0
         0x13000001, 0x801F0002, 0xB0001000, 0x8CE40000,              // (p0.x) mov_sat r2, -r0_abs
         0x14000002, 0x80010002, 0xBD551000, 0x80E40002, 0xA0E40001,  // (!p0.y) add r2.x, r2, c1
         0x02000001, 0xE00F0000, 0x90E40000,                          // mov o0, v0
         0x02000001, 0xE00F0001, 0x80E40002,                          // mov o1, r2
         0x02000001, 0xE00F0002, 0x80E40001,                          // mov o2, r1
         0x0000FFFF,
     }},
    {"ps_2_0 textures and outputs", R"(ps_2_0
def c0, 0.5, 1, 0, 0
dcl t0.xy
dcl_centroid t1
dcl v0
dcl_pp v1.xyz
dcl_2d s0
dcl_cube s1
dcl_volume s2
texld r0, t0, s0
texldp r1, t1, s1
texldb_pp r2, t1, s2
texkill t1
mul_sat r0, r0, v0
cmp r3, r1, r0, c0.x
dp2add r4.x, t0, c0, c0.y
mov oC0, r0
mov_pp oC1, r3
mov oDepth, r4.x
)",
     {
         0xFFFF0200,                                                  // ps_2_0
         0x05000051, 0xA00F0000, 0x3F000000, 0x3F800000, 0x00000000, 0x00000000,  // def c0
         0x0200001F, 0x80000000, 0xB0030000,                          // dcl t0.xy (texture type 3)
         0x0200001F, 0x80000000, 0xB04F0001,                          // dcl_centroid t1
         0x0200001F, 0x80000000, 0x900F0000,                          // dcl v0
         0x0200001F, 0x80000000, 0x90270001,                          // dcl_pp v1.xyz
         0x0200001F, 0x90000000, 0xA00F0800,                          // dcl_2d s0
         0x0200001F, 0x98000000, 0xA00F0801,                          // dcl_cube s1 (3 << 27)
         0x0200001F, 0xA0000000, 0xA00F0802,                          // dcl_volume s2 (4 << 27)
         0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,              // texld r0, t0, s0
         0x03010042, 0x800F0001, 0xB0E40001, 0xA0E40801,              // texldp r1, t1, s1
         0x03020042, 0x802F0002, 0xB0E40001, 0xA0E40802,              // texldb_pp r2, t1, s2
         0x01000041, 0xB00F0001,                                      // texkill t1
         0x03000005, 0x801F0000, 0x80E40000, 0x90E40000,              // mul_sat r0, r0, v0
         0x04000058, 0x800F0003, 0x80E40001, 0x80E40000, 0xA0000000,  // cmp r3, r1, r0, c0.x
         0x0400005A, 0x80010004, 0xB0E40000, 0xA0E40000, 0xA0550000,  // dp2add r4.x, t0, c0, c0.y
         0x02000001, 0x800F0800, 0x80E40000,                          // mov oC0 (type 8), r0
         0x02000001, 0x802F0801, 0x80E40003,                          // mov_pp oC1, r3
         0x02000001, 0x900F0800, 0x80000004,                          // mov oDepth (type 9), r4.x
         0x0000FFFF,
     }},
    {"ps_3_0 derivatives, dynamic branch, subroutine", R"(ps_3_0
dcl_texcoord0_centroid v0.xy
dcl_color1 v1
dcl vFace
dcl vPos.xy
dcl_2d s3
dsx r0, v0
dsy r1, v0
texldd r2, v0, s3, r0, r1
if_gt vFace.x, c0.x
  callnz l2, b1
else
  mul r2, r2, vPos.xyxy
endif
mov oC0, r2
ret
label l2
  add r2, r2, v1
ret
)",
     {
         0xFFFF0300,                                                  // ps_3_0
         0x0200001F, 0x80000005, 0x90430000,                          // dcl_texcoord0_centroid v0.xy
         0x0200001F, 0x8001000A, 0x900F0001,                          // dcl_color1 v1
         0x0200001F, 0x80000000, 0x900F1001,                          // dcl vFace (misc type 17, 1)
         0x0200001F, 0x80000000, 0x90031000,                          // dcl vPos.xy (misc 0)
         0x0200001F, 0x90000000, 0xA00F0803,                          // dcl_2d s3
         0x0200005B, 0x800F0000, 0x90E40000,                          // dsx r0, v0
         0x0200005C, 0x800F0001, 0x90E40000,                          // dsy r1, v0
         0x0500005D, 0x800F0002, 0x90E40000, 0xA0E40803, 0x80E40000, 0x80E40001,  // texldd
         0x02010029, 0x90001001, 0xA0000000,                          // if_gt (1) vFace.x, c0.x
         0x0200001A, 0xA0E41002, 0xE0E40801,                          //   callnz l2, b1
         0x0000002A,                                                  // else
         0x03000005, 0x800F0002, 0x80E40002, 0x90441000,              //   mul r2, r2, vPos.xyxy (0x44)
         0x0000002B,                                                  // endif
         0x02000001, 0x800F0800, 0x80E40002,                          // mov oC0, r2
         0x0000001C,                                                  // ret
         0x0100001E, 0xA0E41002,                                      // label l2
         0x03000002, 0x800F0002, 0x80E40002, 0x90E40001,              //   add r2, r2, v1
         0x0000001C,                                                  // ret
         0x0000FFFF,
     }},
    {"ps_2_x predication and breakp", R"(ps_2_x
defi i0, 4, 0, 0, 0
dcl t0
setp_lt p0.xy, t0, c1
rep i0
  (p0.x) add r0, r0, c2
  breakp !p0.y
endrep
(p0) texkill t0
mov oC0, r0
)",
     {
         0xFFFF0201,                                                  // ps_2_x (version 2.1)
         0x05000030, 0xF00F0000, 4, 0, 0, 0,                          // defi i0
         0x0200001F, 0x80000000, 0xB00F0000,                          // dcl t0
         0x0304005E, 0xB0031000, 0xB0E40000, 0xA0E40001,              // setp_lt (4) p0.xy, t0, c1
         0x01000026, 0xF0E40000,                                      // rep i0
         0x14000002, 0x800F0000, 0xB0001000, 0x80E40000, 0xA0E40002,  //   (p0.x) add r0, r0, c2
         0x01000060, 0xBD551000,                                      //   breakp !p0.y
         0x00000027,                                                  // endrep
         0x12000041, 0xB00F0000, 0xB0E41000,                          // (p0) texkill t0
         0x02000001, 0x800F0800, 0x80E40000,                          // mov oC0, r0
         0x0000FFFF,
     }},
    {"def values that are not plain numbers", R"(vs_2_0
def c0, 0x7F800000, 0xFFC00000, -0, 1.40129846e-45
def c1, 3.40282347e+38, -1e-07, 0.1, 16777217
mov oPos, c0
)",
     {
         0xFFFE0200,
         0x05000051, 0xA00F0000, 0x7F800000, 0xFFC00000, 0x80000000, 0x00000001,  // +inf, NaN, -0, smallest subnormal
         0x05000051, 0xA00F0001, 0x7F7FFFFF, 0xB3D6BF95, 0x3DCCCCCD, 0x4B800000,  // max, -1e-7, 0.1, 2^24 (rounded)
         0x02000001, 0xC00F0000, 0xA0E40000,
         0x0000FFFF,
     }},
};

std::string Diff(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
  std::string s;
  char buf[96];
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    uint32_t g = i < got.size() ? got[i] : 0, w = i < want.size() ? want[i] : 0;
    if (i >= got.size() || i >= want.size() || g != w) {
      std::snprintf(buf, sizeof buf, "  token %zu: got 0x%08X, want 0x%08X\n", i, g, w);
      s += buf;
    }
  }
  return s;
}

class Encoding : public ::testing::TestWithParam<Reference> {};

TEST_P(Encoding, AssemblerWritesTheReferenceTokens) {
  const Reference& r = GetParam();
  std::vector<uint32_t> t = Asm(r.text);
  EXPECT_EQ(t, r.tokens) << r.name << "\n" << Diff(t, r.tokens);
}

TEST_P(Encoding, ValidatorAcceptsTheReferenceTokens) {
  const Reference& r = GetParam();
  EXPECT_EQ(Refusal(r.tokens), "") << r.name;
}

TEST_P(Encoding, DisassemblyAssemblesBackToTheSameTokens) {
  const Reference& r = GetParam();
  std::string text, err;
  ASSERT_TRUE(DisassembleShader(r.tokens.data(), r.tokens.size(), &text, &err)) << err;
  std::vector<uint32_t> back = Asm(text);
  EXPECT_EQ(back, r.tokens) << text << Diff(back, r.tokens);
  // And the text is stable: disassembling again gives the same text.
  std::string again;
  ASSERT_TRUE(DisassembleShader(back.data(), back.size(), &again, &err)) << err;
  EXPECT_EQ(again, text);
}

INSTANTIATE_TEST_SUITE_P(References, Encoding, ::testing::ValuesIn(kReferences),
                         [](const auto& info) { return ParamName(info.param.name); });

TEST(EncodingSyntax, EquivalentSpellingsGiveTheSameTokens) {
  // Each group assembles to one token stream.
  const std::vector<std::vector<const char*>> groups = {
      {"vs_2_0\nmov r0, c[a0.x + 5]", "VS_2_0\nMOV R0, C5[A0.X]", "vs.2.0\nmov r0, c[5 + a0.x] // comment", "vs_2_0 ; c\n  mov   r0 ,c5[a0.x]"},
      {"vs_2_0\nmov r0.xyz, c0.xyzw", "vs_2_0\nmov r0.rgb, c0", "vs_2_0\n/* x */ mov r0.xyz, c0"},
      {"ps_2_0\ndcl t0\nmov_sat_pp r0, -t0.xxxx\nmov oC0, r0", "ps_2_0\ndcl t0\nmov_pp_sat r0, -t0.x\nmov oC0, r0"},
      {"vs_3_0\nmov r0, -c0_abs.x", "vs_3_0\nmov r0, -c0.x_abs"},
      {"vs_2_0\ndcl_texcoord v0\nmov oPos, v0", "vs_2_0\ndcl_texcoord0 v0\nmov oPos, v0"},
      {"vs_2_0\ndefb b0, true\ndefb b1, false", "vs_2_0\ndefb b0, 1\ndefb b1, 0"},
      {"vs_2_0\ndef c0, 1, 0.5, 2.0f, -1", "vs_2_0\ndef c0, 1.0, .5, 2, -1.0"},
  };
  for (const auto& g : groups) {
    std::vector<uint32_t> first = Asm(g[0]);
    for (size_t i = 1; i < g.size(); ++i) EXPECT_EQ(Asm(g[i]), first) << g[i] << "\n" << Diff(Asm(g[i]), first);
  }
}

TEST(EncodingComments, DisassemblySkipsCommentBlocks) {
  std::vector<uint32_t> withComment = {0xFFFE0200, 0x0003FFFE, 0x42415443, 0x0000001C, 0x00000000,
                                       0x0200001F, 0x80000000, 0x900F0000, 0x0000FFFE,
                                       0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
  EXPECT_EQ(Refusal(withComment), "");
  std::string text, err;
  ASSERT_TRUE(DisassembleShader(withComment.data(), withComment.size(), &text, &err)) << err;
  EXPECT_EQ(Asm(text), (std::vector<uint32_t>{0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0xC00F0000,
                                              0x90E40000, 0x0000FFFF}));
}

// A constant table comment laid out by hand: 'CTAB', a 28-byte header (size, creator,
// version, count, info offset, flags, target), 20-byte entries (name, register set, index,
// count, reserved, type, default), then the strings. Offsets count from after 'CTAB'. The
// table's bytes start at token kTableStart of the program; the body follows the comment.
constexpr size_t kTableStart = 3;
const std::vector<uint32_t> kTableBody = {0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};

std::vector<uint32_t> ConstantTableProgram() {
  std::vector<uint8_t> table(108, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&table[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&table[at], &v, 2); };
  put32(0, 28);
  put32(4, 92);  // creator
  put32(8, 0xFFFE0200);
  put32(12, 2);  // constants
  put32(16, 28);  // entries
  put32(24, 92);
  put32(28, 68);  // "LightDir": float registers (set 2) from c4, one register
  put16(32, 2);
  put16(34, 4);
  put16(36, 1);
  put32(48, 80);  // "DiffuseMap": sampler (set 3) s0
  put16(52, 3);
  put16(54, 0);
  put16(56, 1);
  std::memcpy(&table[68], "LightDir", 9);
  std::memcpy(&table[80], "DiffuseMap", 11);
  std::memcpy(&table[92], "kyshader test", 14);
  std::vector<uint32_t> t = {0xFFFE0200, 0x0000FFFEu | (28u << 16), 0x42415443};  // comment of 28 tokens
  for (size_t k = 0; k < table.size(); k += 4) {
    uint32_t v;
    std::memcpy(&v, &table[k], 4);
    t.push_back(v);
  }
  t.insert(t.end(), kTableBody.begin(), kTableBody.end());
  return t;
}

TEST(EncodingComments, ConstantTableNamesAppearAsComments) {
  std::vector<uint32_t> t = ConstantTableProgram();
  const std::vector<uint32_t>& body = kTableBody;
  EXPECT_EQ(Refusal(t), "");
  std::string text, err;
  ASSERT_TRUE(DisassembleShader(t.data(), t.size(), &text, &err)) << err;
  EXPECT_NE(text.find("// Creator: kyshader test"), std::string::npos) << text;
  EXPECT_NE(text.find("//   c4   LightDir (1 register)"), std::string::npos) << text;
  EXPECT_NE(text.find("//   s0   DiffuseMap (1 register)"), std::string::npos) << text;
  std::vector<uint32_t> want = {0xFFFE0200};
  want.insert(want.end(), body.begin(), body.end());
  EXPECT_EQ(Asm(text), want);
  // A table whose offsets point outside it is listed as far as it is sound, never read past.
  std::vector<uint32_t> broken = t;
  broken[3 + 4] = 0x7FFFFFFF;  // the entries' offset
  ASSERT_TRUE(DisassembleShader(broken.data(), broken.size(), &text, &err)) << err;
  EXPECT_EQ(text.find("LightDir"), std::string::npos);
}

// Damaged tables: each one token of the table changed. The listing stops where the table
// stops being sound; the program itself is still written out whole.
struct BrokenTable {
  const char* name;
  size_t byte;     // offset in the table (after 'CTAB') of the 32-bit value changed
  uint32_t value;
  const char* shown;   // still listed
  const char* hidden;  // no longer listed
};

const BrokenTable kBrokenTables[] = {
    {"header smaller than a header", 0, 27, "mov oPos, v0", "Creator"},
    {"creator past the comment", 4, 108, "LightDir", "Creator"},
    {"creator far past the comment", 4, 0xFFFFFFF0u, "LightDir", "Creator"},
    {"entries starting inside the last entry's bytes", 16, 100, "mov oPos, v0", "LightDir"},
    {"entry count far beyond the table", 12, 0xFFFFFFFFu, "DiffuseMap", "DiffuseMap (1 register)\n//"},
    {"first name past the comment", 28, 108, "Creator", "LightDir"},
    {"first name on the comment's last byte, unterminated", 28, 107, "Parameters", "LightDir"},
    {"second name far past the comment", 48, 0x80000000u, "LightDir", "DiffuseMap"},
};

TEST(EncodingComments, DamagedConstantTablesAreReadOnlyWhereSound) {
  for (const BrokenTable& b : kBrokenTables) {
    std::vector<uint32_t> t = ConstantTableProgram();
    t[kTableStart + b.byte / 4] = b.value;
    // No terminator in the last bytes for the unterminated case (the creator loses its own).
    if (b.byte == 28 && b.value == 107) t[kTableStart + 104 / 4] = 0x41414141;
    std::string text, err;
    ASSERT_TRUE(DisassembleShader(t.data(), t.size(), &text, &err)) << b.name << ": " << err;
    EXPECT_NE(text.find(b.shown), std::string::npos) << b.name << "\n" << text;
    EXPECT_EQ(text.find(b.hidden), std::string::npos) << b.name << "\n" << text;
    EXPECT_NE(text.find("mov oPos, v0"), std::string::npos) << b.name << "\n" << text;
  }
}

TEST(EncodingRoundTrip, TextToTokensToTextToTokens) {
  const char* programs[] = {
      "vs_2_x\ndcl_position v0\ndefi i2, 4, 1, 2, 0\nloop aL, i2\nif_ne v0.x, c[aL + 3].y\nbreak\nendif\nendloop\nmov oPos, v0\n",
      "vs_3_0\ndcl_position v0\ndcl_position o0\ndefi i0, 1, 0, 1, 0\nloop aL, i0\nmov r0, c[aL.x + 1]\nendloop\nmov o0, r0\n",
      "ps_2_x\ndcl v0\ndcl_2d s15\nsetp_ne p0, v0, c31\n(p0.wzyx) texld r0, v0, s15.yzxw\ncallnz l5, !p0.z\nmov oC3, r0\nret\nlabel l5\nret\n",
      "vs_2_0\ndcl_fog v0\ndcl_psize v1\ndcl_tessfactor v2\ndcl_positiont v3\ndcl_depth v4\ndcl_sample v5\ndcl_tangent v6\ndcl_binormal15 v7\nmov oPos, v0\n",
      "ps_3_0\ndcl_texcoord9 v9.w\ndcl_2d s0\ntexkill v9.w\ntexldl r1, v9, s0\nmov oC0, r1\n",
  };
  for (const char* text : programs) {
    std::vector<uint32_t> t = Asm(text);
    std::string err, back;
    ASSERT_TRUE(DisassembleShader(t.data(), t.size(), &back, &err)) << err;
    EXPECT_EQ(Asm(back), t) << text << "\n---\n" << back;
  }
}

}  // namespace
}  // namespace kyshader::test
