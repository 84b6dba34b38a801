// Shader assembler and disassembler: Direct3D 9 shader assembly text to byte code and back.
//
// The text is the usual shader assembly: a version line (vs_1_1, vs_2_0, vs_2_x, vs_3_0,
// ps_2_0, ps_2_x, ps_3_0; "vs.2.0" also works), then one instruction per line:
//
//   dcl_position v0              dcl_texcoord1 v3.xy        dcl_2d s0     dcl t0.xy
//   def c42, 3, 0, 0.5, -1       defi i0, 4, 0, 1, 0        defb b0, true
//   m4x4 oPos, v0, c2            mad_sat r0.xyz, r1, -r2_abs.x, c[a0.x + 94]
//   texld r0, t0, s0             texldp_pp r1, t1, s1       if_gt r0.x, c0.x
//   (!p0.y) mov oC0, r0          loop aL, i0                mov r0, c10[aL]
//
// Comments run from "//" or ";" to the end of the line, or between "/*" and "*/". Names are
// not case sensitive. Assembly writes the tokens the published encoding defines (the length
// field from version 2 on, the register type split over bits 28-30 and 11-12, the end token
// 0x0000FFFF) and then validates the result; errors name the line and what is wrong.
//
// A def value that is not a finite number is written by the disassembler as its bit pattern
// in hexadecimal (def c0, 0x7F800000, ...), which the assembler takes as bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyshader {

// Assembles `text`. On failure returns false with *error = "line N: what is wrong".
bool AssembleShader(std::string_view text, std::vector<uint32_t>* tokens, std::string* error);

// Disassembles byte code (comments are skipped). The text assembles back to the same tokens,
// comments aside. On malformed code returns false with *error naming the token at fault.
bool DisassembleShader(const uint32_t* tokens, size_t count, std::string* text, std::string* error);

}  // namespace kyshader
