// The skinned model vertex (skin type 1 with one texture coordinate set) as the device tests
// and the device benchmarks draw it: the vertex, its declaration for the skinning shader, the
// vertex the fixed-function comparison draws, and CPU skinning as model drawing does it
// without programmable shaders.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/d3d9/d3d9.h"

namespace skin_model {

struct SkinVertex {
  float pos[3];
  uint8_t index[4];
  float weight[4];
  float normal[3];
  DWORD diffuse, specular;
  float uv[4];
};
static_assert(sizeof(SkinVertex) == 68, "the model vertex layout of skin type 1");

// The declaration of SkinVertex for the skinning shader.
inline const D3DVERTEXELEMENT9 kSkinElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                  {0, 12, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
                                                  {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                                  {0, 32, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                                  {0, 44, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                                  {0, 48, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
                                                  {0, 52, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                  D3DDECL_END()};

struct FixedVertex {  // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1
  float pos[3];
  float normal[3];
  float uv[2];
};

// Row-vector matrices, as the device's transforms.
struct Mat {
  float m[4][4];
};
inline Mat Identity() {
  Mat r{};
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
  return r;
}
inline D3DMATRIX ToD3D(const Mat& m) {
  D3DMATRIX d;
  std::memcpy(d.m, m.m, sizeof d.m);
  return d;
}

// The position and normal of a vertex blended over its four bones.
inline void Skin(const SkinVertex& v, const Mat* bones, float pos[3], float normal[3]) {
  for (int c = 0; c < 3; ++c) pos[c] = normal[c] = 0;
  for (int j = 0; j < 4; ++j) {
    const Mat& m = bones[v.index[j]];
    float w = v.weight[j];
    for (int c = 0; c < 3; ++c) {
      pos[c] += w * (v.pos[0] * m.m[0][c] + v.pos[1] * m.m[1][c] + v.pos[2] * m.m[2][c] + m.m[3][c]);
      normal[c] += w * (v.normal[0] * m.m[0][c] + v.normal[1] * m.m[1][c] + v.normal[2] * m.m[2][c]);
    }
  }
}

}  // namespace skin_model
