#!/bin/sh
# Writes a seed corpus for fuzz_shader_validate: small programs of every version, assembled
# from text with the project's own assembler (no byte code is kept in the tree). The version 1
# seeds hold negated sources and def constants, whose tokens carry bits 24..27.
#   tests/fuzz/make_shader_seeds.sh build/tools/kyshader/kyshader OUT_DIR
set -eu
assembler=$1
out=$2
mkdir -p "$out"
n=0
while IFS= read -r source; do
  n=$((n + 1))
  printf '%b' "$source" > "$out/seed$n.txt"
  "$assembler" asm "$out/seed$n.txt" -o "$out/seed$n.bin" > /dev/null
  rm "$out/seed$n.txt"
done <<'SOURCES'
vs_1_1\ndcl_position v0\nmov oPos, -v0\n
vs_1_1\ndef c0, 1, 0, 0, 0\ndcl_position v0\nadd oPos, v0, c0\n
vs_1_1\ndef c1, 1, 1, 1, 1\ndcl_position v0\ndcl_color v1\ndp4 oPos.x, v0, c4\nmul oD0, -v1, c1\nmov oT0, v0\n
vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nmov oPos, c[a0.x + 3]\n
vs_2_0\ndcl_position v0\ndcl_texcoord v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n
vs_2_0\ndefi i0, 3, 0, 1, 0\ndcl_position v0\nmov r0, v0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov oPos, r0\n
vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1, -v0.yxzw\n
ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n
ps_2_0\ndef c0, 1, 0.5, 0, 1\ndcl v0\nmad r0, v0, c0, -c0\nmov oC0, r0\n
ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\nif b0\ntexld r0, v0, s0\nelse\nmov r0, c0\nendif\nmov oC0, r0\n
SOURCES
echo "$n seeds in $out"
