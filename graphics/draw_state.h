// Draw settings, the device state cache and the draw preparation.
//
// DrawSettings are the library-wide values the application changes (blend mode, brightness,
// alpha test, filter, fog, depth): plain values, free to change. The cache mirrors every
// device state the library sets: a cached setter returns -1 without a device, does nothing
// when the value equals the mirror (unless the force flag is raised), and otherwise flushes
// the vertex batch, sends the value and stores it. PrepareDrawState, which every drawing
// function calls before it queues vertices, turns the settings and the drawn image into
// cached states; ApplyBlendState picks the blend factors and the texture-stage program.
// Main thread only.
#pragma once

#include <cstdint>

#include "graphics/math.h"
#include "platform/d3d9/d3d9.h"

// ---- draw settings ----------------------------------------------------------------------------
struct DrawSettings {
  int blendMode = 0;
  int blendParam = 0;
  int alphaTestMode = -1;
  int alphaTestParam = 0;
  int brightR = 255, brightG = 255, brightB = 255;
  int filterMode = 0;
  int anisotropy = 1;
  int blendGraph = -1;
  int blendBorderParam = 0, blendBorderRange = 0;
  float blendGraphWidth = 0, blendGraphHeight = 0, blendGraphInvWidth = 0, blendGraphInvHeight = 0;
  IDirect3DBaseTexture9* blendTexture = nullptr;
  int fogOn = 0;
  int fogKind = 3;
  uint32_t fogColor = 0xFFFFFFFF;
  float fogStart = 0.0f, fogEnd = 1500.0f;
  float fogDensity = 0.0f;
  int depthTest2D = 0, depthWrite2D = 0, depthFunc2D = 4;
  int depthTest3D = 0, depthWrite3D = 0, depthFunc3D = 4, depthBias3D = 0;
  int fillMode = 3;
  int cullMode3D = 0;
  int addressU3D[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  int addressV3D[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  int addressW3D[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  float depth2D = 0.2f;
  D3DMATERIAL9 material{};
  int materialChanged = 1;
  int useVertexDiffuse = 1, useVertexSpecular = 1;
  int specularDisabled = 0;
};
DrawSettings& DS();
// The diffuse colour of every 2D vertex: alpha the blend parameter (255 in mode 0), colour the
// brightness.
uint32_t DrawColour();
// Puts the settings, the material and the camera and light defaults back (graphics start-up).
void ResetDrawSettings();

// ---- blend and stage tables -----------------------------------------------------------------
struct BlendModeEntry {
  int destination, source, stageGroup, operation, alphaBlend;  // -1: keep
};
#define BLEND_MODE_COUNT 16
extern const BlendModeEntry kBlendModeTable[BLEND_MODE_COUNT];

struct StageRecord {
  int32_t coordIndex;  // in a StageDescriptor: the texture (or graph handle) instead
  int32_t resultArg;   // 0 current, else temporary register
  int16_t alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;
  int32_t unused;
};
static_assert(sizeof(StageRecord) == 24, "stage record layout");

struct StageBlock {
  int32_t count;
  StageRecord stages[7];
};

// A caller's own stage program (model drawing, masks, software images).
struct StageDescriptorRecord {
  intptr_t texture;  // a texture pointer, or a graph handle with the handles flag
  int32_t coordIndex;
  int32_t resultArg;
  int16_t alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;
};
struct StageDescriptor {
  int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, textureFactor, sourceBlend,
      destinationBlend, blendOp;  // -1: leave
  int32_t unread[3];
  int32_t stageCount;
  StageDescriptorRecord stages[7];
};

// The block of the built-in table for a group (0..3), image flag, modulation flags and
// alpha source (0 vertex, 1 texture blended, 2 texture tested).
const StageBlock& StageBlockOf(int group, int image, int colorModulate, int alphaModulate, int alphaSource);

// ---- public setters (kylib/graphics.h) are in draw_state.cpp -----------------------------------

// ---- the cache ---------------------------------------------------------------------------------
// While set, every cached setter sends its value.
void SetForceStates(int force);
int ForceStates();
// Forgets the cached shaders, declaration and FVF (after the device was made or released).
void ForgetCachedDeviceObjects();

int SetZEnableCached(int on);
int SetZWriteCached(int on);
int SetZFuncCached(int func);
int SetDepthBiasCached(int bias);
int SetFillModeCached(int mode);
int SetShadeModeCached(int gouraud);
int SetCullModeCached(int mode);  // 0 none, 2 clockwise, else counter-clockwise
int SetLightingCached(int on);
int SetSpecularCached(int on);
int SetDiffuseSourceCached(int vertex);
int SetSpecularSourceCached(int vertex);
int SetAmbientCached(uint32_t argb);
int SetFogEnableCached(int on);
int SetAlphaBlendEnableCached(int on);
int SetAlphaTestEnableCached(int on);
int SetFogModeCached(int mode);
int SetFogColorCached(uint32_t color);
int SetFogStartCached(float start);
int SetFogEndCached(float end);
int SetFogDensityCached(float density);
int SetFilterModeCached(int mode);  // 0 point, 1 linear, 2 anisotropic; -1 otherwise
int SetAnisotropyCached(int value);
int SetSamplerAddressCached(int sampler, int u, int v, int w);
int SetTextureCached(int stage, IDirect3DBaseTexture9* texture);
int SetTextureStageStateCached(int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
int SetTextureTransformCached(int stage, int on, const MAT44F* matrix);
int SetVertexShaderCached(IDirect3DVertexShader9* shader);
int SetPixelShaderCached(IDirect3DPixelShader9* shader);
int SetVertexDeclarationCached(IDirect3DVertexDeclaration9* declaration);
int SetFVFCached(DWORD fvf);
int SetMaterialCached(const D3DMATERIAL9& material);
const D3DMATERIAL9& MaterialMirror();
const float* AmbientMirror();  // r, g, b, a
IDirect3DVertexShader9* BoundVertexShader();
IDirect3DPixelShader9* BoundPixelShader();
int LightingMirror();
int FogEnableMirror();
int FogModeMirror();
int ZEnableMirror();

// ---- draw preparation ------------------------------------------------------------------------
#define DRAW_TRANSPARENT 0x0001
#define DRAW_KEEP_COLOR_KEY_TEST 0x0002
#define DRAW_GOURAUD 0x0008
#define DRAW_MODULATE_COLOR 0x0020
#define DRAW_MODULATE_ALPHA 0x0040
#define DRAW_FOG 0x0080
#define DRAW_KEEP_BLEND 0x0100
#define DRAW_LIGHTING 0x0200
#define DRAW_SPECULAR 0x0400
#define DRAW_DEPTH_3D 0x0800
#define DRAW_ADDRESS_3D 0x1000
#define DRAW_KEEP_SHADERS 0x2000
#define DRAW_CULL_3D 0x4000

// What the drawn image tells the preparation.
struct DrawImageInfo {
  int hasAlpha;     // the texture has an alpha channel
  int colorKeyed;   // colour-key transparency through an alpha-test format
};

int PrepareDrawState(const DrawImageInfo* image, IDirect3DBaseTexture9* texture, int flags);
int ApplyBlendState();
int ApplyStageDescriptor(const StageDescriptor* descriptor, int texturesOnly, int handles);
// Copies the descriptor's layout (the caller's count is capped at seven stages); null ends
// the override.
int SetStageDescriptorOverride(const StageDescriptor* descriptor, int texturesOnly);
int ResendDeviceStates();
int InitDeviceStates();
// The vertex kind the last ApplyBlendState chose (0 untextured, 1 textured, 2 blend image).
int CurrentVertexKind();
// 1 while the blend image's border parameter is 255: the batch is discarded instead of drawn.
int DrawSuppressed();
// Model drawing raises it after it set a texture-coordinate transform.
void SetTextureTransformPending();
void ForgetLastPreparedDraw();
// Cached setters of the blend-related values (they only store and mark the state dirty).
void MarkBlendStateDirty();
