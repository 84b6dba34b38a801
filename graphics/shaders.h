// Shader handles (compiled byte code from files or memory), the user shader switches, the
// usable shader version, the model shader selection codes, the 54 model vertex declarations
// and the default model shaders of the built-in pack. Main thread only, except that a load
// thread may create a shader through the main-thread device calls.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "platform/d3d9/d3d9.h"

struct ShaderRecord {
  HandleHeader header;
  int kind;  // 1 vertex, 0 pixel
  void* code;
  int codeSize;
  IDirect3DVertexShader9* vertexShader;
  IDirect3DPixelShader9* pixelShader;
  void* pendingCode;  // a queued creation's caller code to free, until its load takes it
};

int InitializeShaderHandles();
int TerminateShaderHandles();
int DeleteAllShaders();
// Releases every shader object (the code copies stay) / makes them again from the copies.
int ReleaseShaderObjects();
int RecreateShaderObjects();
ShaderRecord* LookupShader(int handle, bool acceptLoading = false);
int BindShaderHandle(int handle, int kind);

// User shader state read by model drawing and the image filters.
int GetUserVertexShader();
int GetUserPixelShader();
int GetUserShaderTexture(int stage);
struct UserShaderState {
  int vertexShader, pixelShader;
  int textures[16];
};
void SaveUserShaderState(UserShaderState* state);
void RestoreUserShaderState(const UserShaderState* state);

// Model shader selection codes: the light and fog part computed from the device mirrors.
struct ModelShaderCodes {
  int vertexCode, pixelCode;
};
const ModelShaderCodes& GetModelShaderCodes();
void UpdateModelShaderCodes();

#define MODEL_VERTEX_SLOTS 98304
#define MODEL_PIXEL_SLOTS 41472
#define RGBA_MIX_SLOTS 256
int BindDefaultModelVertexShader(int code);
int BindDefaultModelPixelShader(int code);
// The default model shader objects made from the pack (released with the device).
int ReleaseDefaultModelShaders();
int CreateModelVertexDeclarations();
int ReleaseModelVertexDeclarations();
int SetModelVertexDeclaration(int tangent, int skin, int count);
IDirect3DVertexDeclaration9* ModelVertexDeclaration(int index);
// The vertex elements of declaration index (tangent x 27 + skin x 9 + count), ending with
// D3DDECL_END; returns the element count without the end.
int ModelVertexDeclarationElements(int index, D3DVERTEXELEMENT9* out /* at least 18 */);

// The built-in packs (graphics/builtin_shader_packs.cpp).
int LoadBuiltInShaderPacks();  // 1 when the model pack is loaded
void FreeBuiltInShaderPacks();
int ModelPackLoaded();
// Byte code of a slot (null when empty).
const void* ModelPackVertexCode(int slot, int* size);
const void* ModelPackPixelCode(int slot, int* size);
const void* RgbaMixPackCode(int slot, int* size);
// The colour-inversion filter's pixel shader (null when the packs are not loaded).
const void* InvertFilterCode(int* size);
