// The drawing machinery behind the device: the state a draw is shaded with, the vertex and
// pixel stages (fixed function, or the shader runtime behind the same interface), and the
// deferred renderer that bins primitives into screen tiles and shades them on worker threads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/objects.h"
#include "platform/d3d9/simd.h"

namespace d3d9 {

// A float render, stage or sampler state from the DWORD that holds its bits.
inline float StateFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A D3DCOLOR as red, green, blue and alpha in 0..1.
inline void ColorToFloats(D3DCOLOR c, float out[4]) {
  out[0] = (float)((c >> 16) & 0xff) / 255.0f;
  out[1] = (float)((c >> 8) & 0xff) / 255.0f;
  out[2] = (float)(c & 0xff) / 255.0f;
  out[3] = (float)(c >> 24) / 255.0f;
}

// a x b, row vectors on the left (as Direct3D multiplies its transforms).
inline D3DMATRIX MatrixProduct(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Interpolated values between the vertex and the pixel stage, by meaning.
enum VaryingSlot : int {
  kVarColor0 = 0,
  kVarColor1 = 1,
  kVarTex0 = 2,  // .. kVarTex0 + 7
  kVarFog = 10,  // x: the fog factor (fixed function) or fog coordinate (shaders)
  kVarExtra = 11,  // further semantics a 3.0 shader pair links by name
  kMaxVaryings = 16
};

// A vertex after the vertex stage: clip-space position and its varyings.
struct ClipVertex {
  float pos[4];
  float v[kMaxVaryings][4];
  float pointSize;
  // Made once per vertex by the draw's vertex processing, for the triangles that share it: the
  // clip planes the position is outside of (a bit each), and its place on the screen (x, y,
  // z, 1/w) when it is inside them all.
  uint32_t outside;
  float screen[4];
};

// One sampler as a draw sees it: the texture (bound while the draw is pending) and the
// sampler states that matter.
struct SamplerView {
  TextureBase* texture = nullptr;
  D3DRESOURCETYPE kind = D3DRTYPE_TEXTURE;
  DWORD address[3] = {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP};
  DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT, mipFilter = D3DTEXF_NONE;
  float lodBias = 0.0f;
  uint32_t maxMipLevel = 0;  // the most detailed level used
  float border[4] = {0, 0, 0, 0};
  // Filled before the pass is shaded.
  uint32_t levelCount = 0;
  TextureBase::Texels levels[16];
};
// Addressing, filters, most detailed level and border colour from one sampler's states.
void SamplerFromStates(const DWORD* states, SamplerView& view);

// A texture lookup for four lanes (a 2x2 quad: lane 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right). The level of detail comes from the differences between the lanes unless
// lodMode says otherwise.
enum class LodMode { kQuad, kBias, kExplicit };
void SampleQuad(const SamplerView& sampler, const f4 coord[3], LodMode mode, f4 lodValue, f4 out[4]);
// The level of detail for the larger squared texel-space derivative (very large for an
// infinite one, very small for none).
inline float LodFromSquaredRate(float rho2) {
  return rho2 > 0.0f && std::isfinite(rho2) ? 0.5f * std::log2(rho2) : (rho2 > 0.0f ? 32.0f : -32.0f);
}
// The same with a level of detail given for each lane (before the sampler's bias).
void SampleAtLod(const SamplerView& sampler, const f4 coord[3], const float lod[4], f4 out[4]);
// Two quads of one primitive at once (each with its own level of detail): the values of two
// SampleQuad calls, eight lanes at a time where the processor has them.
void SampleQuadPair(const SamplerView& sampler, const f4 coordA[3], const f4 coordB[3], LodMode mode, f4 lodA, f4 lodB,
                    f4 outA[4], f4 outB[4]);

// Fixed-function texture stage.
struct StageState {
  DWORD colorOp, colorArg[3], alphaOp, alphaArg[3], resultArg, texCoordIndex;
  DWORD transformFlags;
  float bumpMat[4], bumpScale, bumpOffset;
  float constant[4];
};

}  // namespace d3d9
namespace kyshader {
class Program;
struct ConstantBlock;
}  // namespace kyshader
namespace d3d9 {

struct PixelRoutines;

// Everything a primitive is shaded with after its vertices were processed. Made once per
// state change and shared by the primitives drawn under it.
// The values of a pixel state other than its samplers (plain values, so that a state can be
// made afresh in place).
struct PixelStateValues {
  // Per stage: coordinates divided by their last component (D3DTTFF_PROJECTED), and which.
  bool projected[8]{};
  int projectedComponent[8]{};
  // Rasterization.
  DWORD shadeMode = D3DSHADE_GOURAUD;
  int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // viewport and scissor
  // Depth and stencil.
  bool zEnable = false, zWrite = false;
  DWORD zFunc = D3DCMP_LESSEQUAL;
  float depthBias = 0.0f, slopeScaleDepthBias = 0.0f;
  bool stencilEnable = false, twoSidedStencil = false;
  DWORD stencilFail = 1, stencilZFail = 1, stencilPass = 1, stencilFunc = D3DCMP_ALWAYS;
  DWORD ccwStencilFail = 1, ccwStencilZFail = 1, ccwStencilPass = 1, ccwStencilFunc = D3DCMP_ALWAYS;
  DWORD stencilRef = 0, stencilMask = 0xffffffff, stencilWriteMask = 0xffffffff;
  // Alpha test and blending.
  bool alphaTest = false;
  DWORD alphaFunc = D3DCMP_ALWAYS, alphaRef = 0;
  bool blend = false, separateAlpha = false;
  DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
  DWORD srcBlendAlpha = D3DBLEND_ONE, destBlendAlpha = D3DBLEND_ZERO, blendOpAlpha = D3DBLENDOP_ADD;
  float blendFactor[4] = {1, 1, 1, 1};
  DWORD colorWriteMask = 0xf;
  // Fog: 0 off, 1 from the interpolated factor, 2 table fog computed per pixel.
  int fogKind = 0;
  DWORD fogTableMode = D3DFOG_NONE;
  bool fogFromW = false;
  float fogColor[3] = {0, 0, 0};
  float fogStart = 0, fogEnd = 1, fogDensity = 1;
  // Fixed-function pixel stage.
  StageState stages[8]{};
  int stageCount = 0;
  float textureFactor[4] = {1, 1, 1, 1};
  bool specularAdd = false;
  bool usesTemp = false;
  // Pixel shader (null = fixed function) with its constants, and where each of its inputs
  // comes from. Semantics beyond colours, texture coordinates and fog (3.0 shaders) get the
  // extra varying slots in the order the pixel shader declares them.
  std::shared_ptr<const kyshader::Program> pixelProgram;
  std::shared_ptr<kyshader::ConstantBlock> psConstants;
  int8_t psInputSlot[16]{};
  int extraCount = 0;
  uint8_t extraUsage[kMaxVaryings - kVarExtra]{}, extraIndex[kMaxVaryings - kVarExtra]{};
  bool shaderFog = true;  // fixed fog after the shader (not for 3.0 pixel shaders)
  uint32_t varyingMask = 0;   // which varyings the pixel stage reads
  bool canDiscard = false;    // alpha test or texkill: depth written after shading
  bool writesDepth = false;
  // The routines the state's key selects (pixel_key.h), for the target it was made for; null
  // when it was made without one.
  const PixelRoutines* routines = nullptr;
};

struct PixelState : PixelStateValues {
  PixelState() = default;
  PixelState(const PixelState&) = delete;
  PixelState& operator=(const PixelState&) = delete;
  ~PixelState();  // lets go of the sampled textures
  SamplerView samplers[16];
};

// A 2x2 quad in the pixel stage.
struct Quad {
  int x = 0, y = 0;
  uint32_t mask = 0;     // covered lanes
  bool front = true;
  f4 v[kMaxVaryings][4];  // varyings, [slot][component], lanes
  f4 z, rhw;
  // Outputs.
  f4 color[4];            // r, g, b, a
  f4 depth;               // when the stage writes depth
  uint32_t kill = 0;      // lanes discarded by the stage
};

// The pixel stage seam: fixed function, or a pixel shader through the shader runtime.
class PixelStage {
 public:
  virtual ~PixelStage() = default;
  virtual void Shade(const PixelState& state, Quad& quad) const = 0;
  // Several quads of one primitive at once (they cover distinct pixels).
  virtual void ShadeBatch(const PixelState& state, Quad* quads, int count) const {
    for (int i = 0; i < count; ++i) Shade(state, quads[i]);
  }
};
const PixelStage& FixedFunctionPixelStage();

}  // namespace d3d9
