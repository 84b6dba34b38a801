// Shader handles, user shader switches, the usable shader version, model shader codes,
// model vertex declarations and the default model shaders.
#include "graphics/shaders.h"

#include <cstdio>
#include <cstring>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/path.h"
#include "file/stream.h"
#include "graphics/device_buffers.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/graphics_clients.h"
#include "graphics/lights.h"
#include "graphics/shader_constants.h"
#include "kylib/KyLib.h"

namespace {

// Turns shader byte code into handles and manages the built-in shaders and vertex layouts for
// models. LoadShader and CreateShader make a handle, then either build the shader at once or queue
// a request that ends in the same MakeShaderFromCode. That function keeps a copy of the code, so
// ReleaseShaderObjects can drop the Direct3D objects and RecreateShaderObjects can make them again
// under the same handles. Default model shaders are created on first bind from a numeric code, and
// SetUpProgrammableShaders decides by trial whether programmable shaders are used. Binding goes
// through the state cache, so a bound shader is unbound before its release.
int g_userVertex = 0, g_userPixel = 0;
// Graph handle per stage; 0 means none.
int g_userTextures[16] = {};
ModelShaderCodes g_codes{};
// 2 tangent choices x 3 skin choices x 9 texture coordinate counts. A null entry is a layout that
// was not created.
IDirect3DVertexDeclaration9* g_declarations[54] = {};
// Slot arrays indexed by model shader code, allocated at the first bind. A null slot has not been
// created yet.
IDirect3DVertexShader9** g_defaultVertex = nullptr;
IDirect3DPixelShader9** g_defaultPixel = nullptr;

HandleTypeTable* Table() { return HandleTableOf(HANDLETYPE_SHADER); }

void ReleaseObjectsOf(ShaderRecord* r) {
  // On a load thread the object was made by this load and never bound; the device and its
  // state cache belong to the main thread, so the release goes there.
  const int fromOtherThread = CurrentLoadThreadSlot() >= 0;
  if (r->vertexShader) {
    if (!fromOtherThread && BoundVertexShader() == r->vertexShader) SetVertexShaderCached(nullptr);
    DeviceRelease(r->vertexShader, fromOtherThread);
    r->vertexShader = nullptr;
  }
  if (r->pixelShader) {
    if (!fromOtherThread && BoundPixelShader() == r->pixelShader) SetPixelShaderCached(nullptr);
    DeviceRelease(r->pixelShader, fromOtherThread);
    r->pixelShader = nullptr;
  }
}

// Clears the user switches first, so that they do not go on naming a deleted handle. The cast
// relies on the header being at the start of ShaderRecord.
int DeleteCallback(HandleHeader* header) {
  ShaderRecord* r = reinterpret_cast<ShaderRecord*>(header);
  if (g_userVertex == r->header.handle) g_userVertex = 0;
  if (g_userPixel == r->header.handle) g_userPixel = 0;
  // A bound shader is unbound first, so that the state cache never compares with a freed one.
  ReleaseObjectsOf(r);
  if (r->code) {
    MemFree(r->code);
    r->code = nullptr;
  }
  // A creation withdrawn before it ran still owns the caller's code.
  if (r->pendingCode) {
    MemFree(r->pendingCode);
    r->pendingCode = nullptr;
  }
  return 0;
}

// Creates the object of a record from its code (kind, byte code).
int CreateObject(ShaderRecord* r, const void* code, int fromOtherThread) {
  HRESULT hr;
  if (r->kind == 1) hr = DeviceCreateVertexShader(static_cast<const DWORD*>(code), &r->vertexShader, fromOtherThread);
  else hr = DeviceCreatePixelShader(static_cast<const DWORD*>(code), &r->pixelShader, fromOtherThread);
  if (hr != D3D_OK) {
    // Both stay null after a failure, which is also the state RecreateShaderObjects looks for when
    // it picks records to build.
    r->vertexShader = nullptr;
    r->pixelShader = nullptr;
    return -1;
  }
  return 0;
}

// The device is given byte code without its size and finds its end by walking its tokens; a
// step of that walk is at most 32,768 tokens (a comment's length field). Code from a file or
// a caller's block is therefore handed over followed by that many end tokens, so that no walk
// reads past what we have, and code whose end the device found beyond `size` bytes (none of its
// own) is refused. Returns 0, or -1 (nothing is left created).
constexpr int kShaderWalkGuardTokens = 32768 + 16;

// Expects size to be a positive multiple of 4, which MakeShaderFromCode checks. For 400 bytes the
// guarded block holds 100 + 32,784 tokens, or 131,536 bytes.
int CreateObjectFromBytes(ShaderRecord* r, const void* code, int size, int fromOtherThread) {
  const size_t tokens = (size_t)size / 4;
  DWORD* guarded = static_cast<DWORD*>(MemAlloc((int)((tokens + kShaderWalkGuardTokens) * 4), __FILE__, __LINE__));
  if (!guarded) return -1;
  std::memcpy(guarded, code, tokens * 4);
  for (size_t i = tokens; i < tokens + kShaderWalkGuardTokens; ++i) guarded[i] = 0x0000FFFFu;
  int result = CreateObject(r, guarded, fromOtherThread);
  // Direct3D keeps its own copy of the byte code, so the guarded block can go whether or not
  // creation succeeded.
  MemFree(guarded);
  if (result < 0) return -1;
  // Stays 0 if GetFunction fails, which counts as a refusal. If 400 bytes of code have no end
  // token, the device stops at the first guard token and reports 404, more than size, so the
  // object is released.
  UINT taken = 0;
  AsyncRunOnMainThread([&]() -> int {  // the device is the main thread's
    return r->kind == 1 ? r->vertexShader->GetFunction(nullptr, &taken) : r->pixelShader->GetFunction(nullptr, &taken);
  });
  if (taken == 0 || taken > (UINT)size) {
    ReleaseObjectsOf(r);
    return -1;
  }
  return 0;
}

// With freeCode set this function owns the code and frees it on every path, even when the handle
// is not found. Callers must not touch the block afterwards.
int MakeShaderFromCode(int handle, int acceptLoading, int size, int kind, void* code, int freeCode) {
  ShaderRecord* r = LookupShader(handle, acceptLoading != 0);
  int result = -1;
  // Byte code is made of whole 32-bit tokens, so an odd size is refused before anything is
  // created.
  if (r && code && size >= 4 && (size & 3) == 0) {
    // Set before creation, because the record's kind selects both the device call and the pointer
    // that is filled.
    r->kind = kind ? 1 : 0;
    if (CreateObjectFromBytes(r, code, size, CurrentLoadThreadSlot() >= 0) < 0) {
      LogWrite("頂点シェーダーの作成に失敗しました\n");
    } else {
      void* copy = MemAlloc(size, __FILE__, __LINE__);
      if (!copy) {
        LogWrite("メモリの確保に失敗しました");
        // Without the copy the shader could not be made again after a device loss, so the finished
        // object is given up as well.
        ReleaseObjectsOf(r);
      } else {
        std::memcpy(copy, code, (size_t)size);
        r->code = copy;
        r->codeSize = size;
        result = 0;
      }
    }
  } else if (r) {
    LogWrite("頂点シェーダーの作成に失敗しました\n");
  }
  if (freeCode && code) MemFree(code);
  return result;
}

// Reads the whole file into memory and hands it on. The handle must already exist and is left
// alive on failure; deleting it is up to the caller.
int LoadShaderFromFile(int handle, int kind, const char* fileName, int acceptLoading) {
  if (!LookupShader(handle, acceptLoading != 0) || !fileName) return -1;
  const StreamFunctionTable* t = &g_StreamFunctionTable;
  FileHandle file = t->Open(fileName, 0, 1, 0);
  if (!file) return -1;
  // The size is found by seeking to the end and asking for the position, then the file is rewound
  // for the read.
  t->Seek(file, 0, 2);
  const int size = t->Tell(file);
  t->Seek(file, 0, 0);
  if (size <= 0) {
    t->Close(file);
    return -1;
  }
  void* buffer = MemAlloc(size, __FILE__, __LINE__);
  if (!buffer) {
    t->Close(file);
    return LogWrite("シェーダーのバイナリデータを格納するメモリ領域の確保に失敗しました\n");
  }
  const size_t read = t->Read(buffer, (size_t)size, 1, file);
  t->Close(file);
  // The read asks for one item of size bytes, so 1 means that the whole file arrived and a short
  // read fails.
  if (read != 1) {
    MemFree(buffer);
    return -1;
  }
  // The final 1 passes ownership of the buffer on, so it is not freed here.
  return MakeShaderFromCode(handle, acceptLoading, size, kind, buffer, 1);
}

bool ShaderFunctionsUsable() {
  return GetD3DDevice() && ProgrammableShadersInUse() && GraphicsStarted() && Table()->initialised;
}

// The arguments are read in the order LoadShader queued them: kind, then name. The handle is still
// loading at this point, hence acceptLoading 1, and the result is reported on failure too.
void LoadShaderRequest(AsyncLoadRequest* request) {
  AsyncLoadReader r(request);
  const int handle = r.Handle();
  const int kind = r.Int();
  const char* name = r.String();
  AsyncLoadFinish(Table(), handle, LoadShaderFromFile(handle, kind, name, 1));
}

// The caller keeps the code valid until the load ran.
void CreateShaderRequest(AsyncLoadRequest* request) {
  AsyncLoadReader r(request);
  const int handle = r.Handle();
  const int kind = r.Int();
  void* code = r.Pointer();
  const int size = r.Int();
  const int freeCode = r.Int();
  // Ownership moves from the record to MakeShaderFromCode. Were the pointer left in place,
  // DeleteCallback would free the same block a second time.
  if (ShaderRecord* record = LookupShader(handle, true)) record->pendingCode = nullptr;
  AsyncLoadFinish(Table(), handle, MakeShaderFromCode(handle, 1, size, kind, code, freeCode));
}

}  // namespace

int InitializeShaderHandles() {
  g_userVertex = g_userPixel = 0;
  std::memset(g_userTextures, 0, sizeof g_userTextures);
  return HandleTypeRegister(HANDLETYPE_SHADER, sizeof(ShaderRecord), nullptr, DeleteCallback);
}

int TerminateShaderHandles() {
  if (Table()->initialised) HandleTypeTerminate(Table());
  return 0;
}

int DeleteAllShaders() {
  if (Table()->initialised) HandleDeleteAll(Table());
  return 0;
}

// Drops only the Direct3D objects; handles, kinds and byte code stay for RecreateShaderObjects.
int ReleaseShaderObjects() {
  HandleTypeTable* t = Table();
  if (!t->initialised) return 0;
  for (HandleListNode* n = t->listHead.next; n && n != &t->listTail; n = n->next)
    ReleaseObjectsOf(static_cast<ShaderRecord*>(n->record));
  return 0;
}

int RecreateShaderObjects() {
  HandleTypeTable* t = Table();
  if (!t->initialised || !GetD3DDevice()) return 0;
  for (HandleListNode* n = t->listHead.next; n && n != &t->listTail; n = n->next) {
    ShaderRecord* r = static_cast<ShaderRecord*>(n->record);
    // Records without code have nothing to build from, and those that still have an object are
    // skipped. The stored code was accepted only with its end inside its size, so it goes over
    // without the guard tokens.
    if (r->code && !r->vertexShader && !r->pixelShader) CreateObject(r, r->code, 0);
  }
  return 0;
}

ShaderRecord* LookupShader(int handle, bool acceptLoading) {
  if (!Table()->initialised) return nullptr;
  return reinterpret_cast<ShaderRecord*>(HandleLookup(Table(), handle, acceptLoading));
}

// Fails on a handle of the other kind, and also while the object is released, when the handle is
// valid but has nothing to bind.
int BindShaderHandle(int handle, int kind) {
  ShaderRecord* r = LookupShader(handle);
  if (!r || r->kind != (kind ? 1 : 0)) return -1;
  if (r->kind == 1) return r->vertexShader ? SetVertexShaderCached(r->vertexShader) : -1;
  return r->pixelShader ? SetPixelShaderCached(r->pixelShader) : -1;
}

int GetUserVertexShader() { return g_userVertex; }
int GetUserPixelShader() { return g_userPixel; }
int GetUserShaderTexture(int stage) { return stage >= 0 && stage < 16 ? g_userTextures[stage] : 0; }

void SaveUserShaderState(UserShaderState* state) {
  state->vertexShader = g_userVertex;
  state->pixelShader = g_userPixel;
  std::memcpy(state->textures, g_userTextures, sizeof g_userTextures);
}
// Writes the switches back as saved, without the checks of the setters, and then refreshes the
// model shader codes.
void RestoreUserShaderState(const UserShaderState* state) {
  g_userVertex = state->vertexShader;
  g_userPixel = state->pixelShader;
  std::memcpy(g_userTextures, state->textures, sizeof g_userTextures);
  UpdateModelShaderCodes();
}

const ModelShaderCodes& GetModelShaderCodes() { return g_codes; }

// Packs lighting, fog and the types of lights 0 to 2 into one number per shader kind. With
// lighting on, fog off and just light 0 enabled as directional (type 3), the vertex code is 24576
// + 4096 + 384 = 29056 and the pixel code 1728 + 432 + 144 = 2304. Without programmable shaders
// the old codes stay.
void UpdateModelShaderCodes() {
  if (!ProgrammableShadersInUse()) return;
  const int l = LightingMirror() ? 1 : 0;
  const int f = FogEnableMirror() ? FogModeMirror() : 0;
  int t[3], u[3];
  int any = 0;
  for (int i = 0; i < 3; ++i) {
    t[i] = DeviceLightEnabled(i) ? (int)DeviceLightMirror(i).Type : 0;
    if (DeviceLightEnabled(i)) any = 1;
    // The pixel code does not tell point from spot lights: 0 is off, 1 is either of those, 2 is
    // directional.
    u[i] = t[i] == D3DLIGHT_DIRECTIONAL ? 2 : t[i] == D3DLIGHT_POINT || t[i] == D3DLIGHT_SPOT ? 1 : 0;
  }
  // Each weight exceeds the largest sum of the light terms below it: types reach 3, so 8 x 3 = 24
  // fits under 32, and 32 x 3 + 24 = 120 under 128. The lowest 8 values stay free in both codes.
  g_codes.vertexCode = 24576 * l + 4096 * any + 512 * f + 128 * t[0] + 32 * t[1] + 8 * t[2];
  g_codes.pixelCode = 1728 * l + 432 * any + 72 * u[0] + 24 * u[1] + 8 * u[2];
}

// Returns 1 once the shader is bound and 0 when it cannot be, which is not an error code. The
// first use of a code creates its shader; later calls only bind it.
int BindDefaultModelVertexShader(int code) {
  if (!ProgrammableShadersInUse() || code < 0 || code >= MODEL_VERTEX_SLOTS) return 0;
  if (!g_defaultVertex) {
    // Zeroed memory matters here, because a null slot is what triggers creation below.
    g_defaultVertex = static_cast<IDirect3DVertexShader9**>(MemAllocZeroed(sizeof(void*) * MODEL_VERTEX_SLOTS, __FILE__, __LINE__));
    if (!g_defaultVertex) return 0;
  }
  if (!g_defaultVertex[code]) {
    int size = 0;
    const void* bytes = ModelPackVertexCode(code, &size);
    if (!bytes) return 0;
    if (DeviceCreateVertexShader(static_cast<const DWORD*>(bytes), &g_defaultVertex[code], 0) != D3D_OK) {
      // A null slot means that the next call with this code tries again.
      g_defaultVertex[code] = nullptr;
      return 0;
    }
  }
  SetVertexShaderCached(g_defaultVertex[code]);
  return 1;
}

// Works like the vertex version, with its own slot array and the pixel code range.
int BindDefaultModelPixelShader(int code) {
  if (!ProgrammableShadersInUse() || code < 0 || code >= MODEL_PIXEL_SLOTS) return 0;
  if (!g_defaultPixel) {
    g_defaultPixel = static_cast<IDirect3DPixelShader9**>(MemAllocZeroed(sizeof(void*) * MODEL_PIXEL_SLOTS, __FILE__, __LINE__));
    if (!g_defaultPixel) return 0;
  }
  if (!g_defaultPixel[code]) {
    int size = 0;
    const void* bytes = ModelPackPixelCode(code, &size);
    if (!bytes) return 0;
    if (DeviceCreatePixelShader(static_cast<const DWORD*>(bytes), &g_defaultPixel[code], 0) != D3D_OK) {
      g_defaultPixel[code] = nullptr;
      return 0;
    }
  }
  SetPixelShaderCached(g_defaultPixel[code]);
  return 1;
}

// Clearing the array pointers as well lets the next bind allocate and create everything afresh.
int ReleaseDefaultModelShaders() {
  if (g_defaultVertex) {
    for (int i = 0; i < MODEL_VERTEX_SLOTS; ++i)
      if (g_defaultVertex[i]) {
        if (BoundVertexShader() == g_defaultVertex[i]) SetVertexShaderCached(nullptr);
        g_defaultVertex[i]->Release();
      }
    MemFree(g_defaultVertex);
    g_defaultVertex = nullptr;
  }
  if (g_defaultPixel) {
    for (int i = 0; i < MODEL_PIXEL_SLOTS; ++i)
      if (g_defaultPixel[i]) {
        if (BoundPixelShader() == g_defaultPixel[i]) SetPixelShaderCached(nullptr);
        g_defaultPixel[i]->Release();
      }
    MemFree(g_defaultPixel);
    g_defaultPixel = nullptr;
  }
  return 0;
}

// Splits index as tangent x 27 + skin x 9 + count and lays the elements out without gaps. Index 40
// gives tangent 1, skin 1, count 4: position at 0, blend indices at 12, weights at 16, normals at
// 32, 44 and 56, colours at 68 and 72, coordinates from 76. It returns 12, which leaves out the
// end marker.
int ModelVertexDeclarationElements(int index, D3DVERTEXELEMENT9* out) {
  if (index < 0 || index >= 54) return -1;
  const int tangent = index / 27, skin = (index / 9) % 3, count = index % 9;
  int n = 0;
  auto add = [&](int offset, BYTE type, BYTE usage, BYTE usageIndex) {
    out[n++] = D3DVERTEXELEMENT9{0, (WORD)offset, type, D3DDECLMETHOD_DEFAULT, usage, usageIndex};
  };
  int at = 0;
  add(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
  at = 12;
  // Skin 2 doubles both blend elements. The indices come together before the weights, at 12 and
  // 16, then 20 and 36, which moves the normal to 52.
  if (skin >= 1) {
    add(at, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
    at += 4;
    if (skin == 2) {
      add(at, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 1);
      at += 4;
    }
    add(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0);
    at += 16;
    if (skin == 2) {
      add(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1);
      at += 16;
    }
  }
  add(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  at += 12;
  // The two extra vectors are declared as normals 1 and 2, so a vertex shader has to read them by
  // that usage.
  if (tangent) {
    add(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 1);
    at += 12;
    add(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 2);
    at += 12;
  }
  add(at, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  at += 4;
  add(at, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  at += 4;
  for (int k = 0; k < count; ++k) add(at + 16 * k, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, (BYTE)k);
  // The end marker is required by Direct3D, so out needs room for one element more than the
  // returned count.
  out[n] = D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  return n;
}

int CreateModelVertexDeclarations() {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return -1;
  // The loop overwrites every slot, so declarations from an earlier call must be released first.
  ReleaseModelVertexDeclarations();
  for (int i = 0; i < 54; ++i) {
    // The largest layout, skin 2 with tangents and 8 coordinate sets, takes 18 elements plus the
    // end marker.
    D3DVERTEXELEMENT9 elements[20];
    ModelVertexDeclarationElements(i, elements);
    // One failed layout does not stop the rest. Its slot stays null, and SetModelVertexDeclaration
    // then returns -1 for it.
    if (d->CreateVertexDeclaration(elements, &g_declarations[i]) != D3D_OK) g_declarations[i] = nullptr;
  }
  return 0;
}

int ReleaseModelVertexDeclarations() {
  for (auto& decl : g_declarations)
    if (decl) {
      decl->Release();
      decl = nullptr;
    }
  return 0;
}

// Expects skin in 0..2 and count in 0..8. Only the combined index is checked, and (0, 0, 9) gives
// 9, the same slot as (0, 1, 0).
int SetModelVertexDeclaration(int tangent, int skin, int count) {
  const int index = tangent * 27 + skin * 9 + count;
  if (index < 0 || index >= 54 || !g_declarations[index]) return -1;
  return SetVertexDeclarationCached(g_declarations[index]);
}

IDirect3DVertexDeclaration9* ModelVertexDeclaration(int index) {
  return index >= 0 && index < 54 ? g_declarations[index] : nullptr;
}

// ---- public ------------------------------------------------------------------------------------

int LoadShader(int kind, const char* fileName, int async) {
  if (!ShaderFunctionsUsable() || !fileName) return -1;
  const int handle = HandleCreate(Table());
  if (handle < 0) return -1;
  // On a load thread the work is already in the background, so the file is loaded directly instead
  // of being queued again.
  if (async && CurrentLoadThreadSlot() < 0) {
    char full[1024];
    // The path is made absolute now, since the current directory may have changed by the time the
    // request runs. If that fails, the name is used as given.
    if (GetFullPath(fileName, full, nullptr, sizeof full) < 0) std::snprintf(full, sizeof full, "%s", fileName);
    return AsyncLoadQueue(Table(), handle, "LoadShader", LoadShaderRequest, [&](AsyncLoadArgs& a) {
             a.Int(kind);
             a.String(full);
           }) < 0
               ? -1
               : handle;
  }
  if (LoadShaderFromFile(handle, kind, fileName, 0) < 0) {
    HandleDelete(Table(), handle);
    return -1;
  }
  return handle;
}

int LoadVertexShader(const char* fileName) { return LoadShader(1, fileName, GetUseAsyncLoad()); }
int LoadPixelShader(const char* fileName) { return LoadShader(0, fileName, GetUseAsyncLoad()); }

// With freeCode set the block is consumed whatever the outcome, so the early exits free it too.
// Without it, an asynchronous caller must keep the block alive until the request has run.
int CreateShader(int kind, const void* code, int size, int freeCode, int async, int onLoadThread) {
  if (!ShaderFunctionsUsable()) {
    if (freeCode && code) MemFree(const_cast<void*>(code));
    return -1;
  }
  const int handle = HandleCreate(Table());
  if (handle < 0) {
    if (freeCode && code) MemFree(const_cast<void*>(code));
    return -1;
  }
  if (async && !onLoadThread && CurrentLoadThreadSlot() < 0) {
    // Set before the request exists, so that a withdrawal or a refusal frees it.
    if (freeCode && code) LookupShader(handle, true)->pendingCode = const_cast<void*>(code);
    if (AsyncLoadQueue(Table(), handle, "CreateShader", CreateShaderRequest, [&](AsyncLoadArgs& a) {
          a.Int(kind);
          a.Pointer(code);
          a.Int(size);
          a.Int(freeCode);
        }) < 0) {
      return -1;  // the handle went with the refusal, and the code with it when asked

    }
    return handle;
  }
  if (MakeShaderFromCode(handle, onLoadThread ? 1 : 0, size, kind, const_cast<void*>(code), freeCode) < 0) {
    // Only the handle is left to clean up, as MakeShaderFromCode has already freed the code if
    // asked to.
    HandleDelete(Table(), handle);
    return -1;
  }
  return handle;
}

int DeleteShader(int shader) {
  // Handles that are still loading are accepted, so a pending creation can be withdrawn.
  if (!Table()->initialised || !LookupShader(shader, true)) return -1;
  return HandleDelete(Table(), shader);
}

// Only records the handle and binds nothing. Values below 1 switch the user shader off, and a
// pixel shader handle is refused without changing the current choice.
int SetUserVertexShader(int shader) {
  if (shader >= 1) {
    ShaderRecord* r = LookupShader(shader);
    if (!r || r->kind != 1) return -1;
    g_userVertex = shader;
  } else {
    g_userVertex = 0;
  }
  return 0;
}

int SetUserPixelShader(int shader) {
  if (shader >= 1) {
    ShaderRecord* r = LookupShader(shader);
    if (!r || r->kind != 0) return -1;
    g_userPixel = shader;
  } else {
    g_userPixel = 0;
  }
  return 0;
}

int SetUserShaderTexture(int stage, int graph) {
  // Stages 0..15: a negative stage is refused as well as one above 15.
  if (stage < 0 || stage > 15) return -1;
  // Callers clear a stage with -1, but it is stored as 0, the value GetUserShaderTexture returns
  // for none.
  if (graph == -1) {
    g_userTextures[stage] = 0;
    return 0;
  }
  GraphTargetInfo info{};
  const auto describe = GraphicsClientsTable().describeGraph;
  // The graph must be one that the graphics client can describe; otherwise the stage keeps its
  // earlier texture.
  if (!describe || describe(graph, 0, &info) != 0) return -1;
  g_userTextures[stage] = graph;
  return 0;
}

// Returns 0 for none, 200 or 300. With a device present, 0 also means that programmable shaders
// are switched off, whatever the adapter supports.
int GetUsableShaderVersion() {
  GraphicsDevice& g = GD();
  if (g.device && !g.programmableShaders) return 0;
  // Before any Direct3D object exists there is no adapter to ask.
  if (!g.d3d) return 0;
  D3DCAPS9 caps{};
  const UINT adapter = GraphicsConfig().useAdapterIndex ? (UINT)GraphicsConfig().adapterIndex : 0;
  if (g.d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps) != D3D_OK) return 0;
  // The low word holds major and minor version, so 0x0300 is 3.0. Both kinds must reach it: vertex
  // 3.0 with pixel 2.0 gives 200.
  if ((caps.VertexShaderVersion & 0xFFFF) < 0x0300 || (caps.PixelShaderVersion & 0xFFFF) < 0x0300) return 200;
  return 300;
}

int SetUpProgrammableShaders() {
  GraphicsDevice& g = GD();
  // 1.
  ReleaseDefaultModelShaders();
  // 2.
  g.programmableShaders = 0;
  if (g.caps.vertexShader20 && g.caps.pixelShader20) {
    // Raised before the pack is loaded and the trial binds are made; each later failure takes it
    // down again.
    g.programmableShaders = 1;
    if (!ModelPackLoaded()) {
      LoadBuiltInShaderPacks();
      if (!ModelPackLoaded()) {
        LogWrite("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        g.programmableShaders = 0;
      }
    }
  }
  // 3.
  if (g.programmableShaders && !BindDefaultModelVertexShader(32774)) {
    // A failed trial lowers the flag, which also skips the pixel trial that follows.
    LogWrite("頂点シェーダーオブジェクトの作成に失敗しました\n");
    g.programmableShaders = 0;
  }
  if (g.programmableShaders && !BindDefaultModelPixelShader(2454)) {
    LogWrite("ピクセルシェーダーオブジェクトの作成に失敗しました\n");
    g.programmableShaders = 0;
  }
  if (g.device) {
    // The trial shaders were bound only to prove that they can be created, so drawing starts with
    // none bound.
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
  }
  // 4.
  LogWrite(g.programmableShaders ? "プログラマブルシェーダーを使用します\n" : "プログラマブルシェーダーを使用しません\n");
  // 5.
  SetLibraryVertexFloat(0, 0.0f, 1.0f, 0.0f, 0.0f);
  SetLibraryPixelFloat(0, 0.0f, 0.5f, 1.0f, 2.0f);
  return 0;
}
