// The shader sources the shader benchmarks run (through the runtime and through the device).
#pragma once

namespace {

// The skinning shader of the shader tests (the sample's kind), for the library's constants.
[[maybe_unused]] const char kSkinVs[] = R"(vs_2_0
def c90, 3, 0, 0, 0
dcl_position v0
dcl_blendindices v1
dcl_blendweight v2
dcl_normal v3
dcl_texcoord v4
mul r0, v1, c90.x
mova a0, r0
m4x3 r1.xyz, v0, c[a0.x + 94]
m3x3 r2.xyz, v3, c[a0.x + 94]
mul r1.xyz, r1, v2.x
mul r2.xyz, r2, v2.x
m4x3 r3.xyz, v0, c[a0.y + 94]
m3x3 r4.xyz, v3, c[a0.y + 94]
mad r1.xyz, r3, v2.y, r1
mad r2.xyz, r4, v2.y, r2
m4x3 r3.xyz, v0, c[a0.z + 94]
m3x3 r4.xyz, v3, c[a0.z + 94]
mad r1.xyz, r3, v2.z, r1
mad r2.xyz, r4, v2.z, r2
m4x3 r3.xyz, v0, c[a0.w + 94]
m3x3 r4.xyz, v3, c[a0.w + 94]
mad r1.xyz, r3, v2.w, r1
mad r2.xyz, r4, v2.w, r2
mov r1.w, c0.y
m4x4 r5, r1, c6
m4x4 oPos, r5, c2
m3x3 r6.xyz, r2, c6
nrm r7.xyz, r6
dp3 r8.x, r7, -c15
max r8.x, r8.x, c0.x
mul r9, c16, c11
mad r10, r9, r8.x, c18
add r10, r10, c1
mov r10.w, c11.w
min oD0, r10, c0.y
mov oT0.xy, v4
)";

// Textured, per-pixel lit: c0 light direction (towards the light), c1 diffuse, c2 ambient.
[[maybe_unused]] const char kLitPs[] = R"(ps_2_0
dcl t0.xy
dcl t1.xyz
dcl_2d s0
texld r0, t0, s0
nrm r1.xyz, t1
dp3_sat r2.x, r1, c0
mad r3, c1, r2.x, c2
mul r0, r0, r3
mov oC0, r0
)";

// Texture times the lit vertex colour (the skinning shader's partner).
[[maybe_unused]] const char kSkinPs[] = R"(ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
mov oC0, r0
)";

// Passes position, normal and texture coordinate through to the lit pixel shader.
[[maybe_unused]] const char kPassVs[] = R"(vs_2_0
dcl_position v0
dcl_normal v1
dcl_texcoord v2
mov oPos, v0
mov oT0.xy, v2
mov oT1.xyz, v1
)";

}  // namespace
