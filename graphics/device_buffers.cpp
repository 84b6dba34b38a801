// User vertex and index buffer handles and the main-thread device calls.
#include "graphics/device_buffers.h"

#include <cstring>
#include <initializer_list>
#include <functional>

#include "core/async.h"
#include "core/log.h"
#include "core/memory.h"
#include "graphics/device_setup.h"

namespace {

// Keeps user vertex and index data in handle records and funnels single Direct3D calls to the main
// thread. Creating a handle allocates a zeroed system copy first, then builds the device buffer
// from it when a device and vertex shaders 2.0 are there. Uploads go through one routine that
// writes the device buffer, if present, and then the system copy. The release pass can therefore
// drop the device buffers around a device loss, and the recreate pass fills new ones from the
// copies. The handle types must be registered before a handle can be made or looked up.
struct DeviceCallRequest : MainThreadRequest {
  // Borrowed pointer to the std::function in DeviceCall's own frame. It stays valid because that
  // frame waits in RunOnMainThread for the result.
  std::function<HRESULT()>* call;
};

// Installed as the request's function by DeviceCall, so the cast back to the derived request
// holds. The HRESULT travels through int without losing bits, as both are 32 bits wide.
int RunDeviceCall(MainThreadRequest* request) {
  return (int)(*static_cast<DeviceCallRequest*>(request)->call)();
}

// Runs the call here, or on the main thread when a load thread asks with the flag.
HRESULT DeviceCall(int fromOtherThread, std::function<HRESULT()> call) {
  // Both conditions are needed: the flag alone, set by a caller that has no load thread slot,
  // still runs the call in place instead of queueing it.
  if (fromOtherThread && CurrentLoadThreadSlot() >= 0) {
    DeviceCallRequest request{};
    request.function = RunDeviceCall;
    request.call = &call;
    return (HRESULT)RunOnMainThread(&request);
  }
  return call();
}

// Either source is enough, the device's own flag or the version read from the adapter before the
// device was made. The mask drops the shader-type half of the version: 0xFFFE0300 becomes 0x0300,
// which passes the 0x0200 test.
bool VertexShaders20Available() {
  const DeviceCaps& c = GetDeviceCaps();
  return c.vertexShader20 || (c.adapterVertexShaderVersion & 0xFFFF) >= 0x0200;
}

// Registered as the delete callback of both buffer types. A handle given up after a failed
// allocation has a null systemCopy, so each pointer is tested before it is freed.
int DeleteBufferCallback(HandleHeader* header) {
  DeviceBufferRecord* r = reinterpret_cast<DeviceBufferRecord*>(header);
  if (r->deviceBuffer) {
    r->deviceBuffer->Release();
    r->deviceBuffer = nullptr;
  }
  if (r->systemCopy) {
    MemFree(r->systemCopy);
    r->systemCopy = nullptr;
  }
  return 0;
}

// Drops the device object and leaves systemCopy alone, since that copy is what
// RecreateAllDeviceBufferObjects fills the next buffer from. Clearing the pointer makes a second
// pass do nothing.
int ReleaseObjectOf(HandleHeader* header) {
  DeviceBufferRecord* r = reinterpret_cast<DeviceBufferRecord*>(header);
  if (r->deviceBuffer) {
    r->deviceBuffer->Release();
    r->deviceBuffer = nullptr;
  }
  return 1;  // keep every record
}

// Gives null for a type that is not registered yet. The cast relies on HandleHeader being the
// first member of DeviceBufferRecord.
DeviceBufferRecord* LookupIn(int type, int handle) {
  HandleTypeTable* t = HandleTableOf(type);
  if (!t || !t->initialised) return nullptr;
  return reinterpret_cast<DeviceBufferRecord*>(HandleLookup(t, handle));
}

int Upload(DeviceBufferRecord* r, int first, const void* data, int count, bool index) {
  if (!r || first < 0 || count < 0 || !data) return -1;
  // The sum is taken in 64 bits so that two large ints cannot wrap past the test. With 100
  // elements, first 90 and count 10 give 100 and pass, while count 11 is refused.
  if ((int64_t)first + count > r->elementCount) return -1;
  const size_t offset = (size_t)first * r->elementSize, bytes = (size_t)count * r->elementSize;
  // An empty range ends here because Direct3D 9 reads a lock of offset 0 and size 0 as the whole
  // buffer.
  if (bytes == 0) return 0;
  if (r->deviceBuffer) {
    void* locked = nullptr;
    HRESULT hr = index ? static_cast<IDirect3DIndexBuffer9*>(r->deviceBuffer)->Lock((UINT)offset, (UINT)bytes, &locked, 0)
                       : static_cast<IDirect3DVertexBuffer9*>(r->deviceBuffer)->Lock((UINT)offset, (UINT)bytes, &locked, 0);
    // A failed lock returns before the system copy is touched, so a refused upload leaves the
    // stored elements as they were.
    if (hr != D3D_OK || !locked)
      return LogWrite(index ? "インデックスバッファのロックに失敗しました\n" : "頂点バッファのロックに失敗しました\n");
    std::memcpy(locked, data, bytes);
    if (index) static_cast<IDirect3DIndexBuffer9*>(r->deviceBuffer)->Unlock();
    else static_cast<IDirect3DVertexBuffer9*>(r->deviceBuffer)->Unlock();
  }
  // Written even when there is no device buffer. The copy thus holds the latest data for a buffer
  // created later.
  std::memcpy(static_cast<uint8_t*>(r->systemCopy) + offset, data, bytes);
  return 0;
}

int CreateBufferHandle(int type, int elementSize, int count, int indexFormat) {
  // The product is tested in 64 bits, which keeps the int multiplications below and in the
  // recreate functions from overflowing. 32 bytes times 67108864 elements is 2147483648 and is
  // refused.
  if (elementSize <= 0 || count <= 0 || (int64_t)elementSize * count > 0x7FFFFFFF - 256) return -1;
  HandleTypeTable* t = HandleTableOf(type);
  if (!t || !t->initialised) return -1;
  const int handle = HandleCreate(t);
  if (handle < 0) return -1;
  DeviceBufferRecord* r = reinterpret_cast<DeviceBufferRecord*>(HandleLookup(t, handle));
  r->indexFormat = indexFormat;
  r->elementSize = elementSize;
  r->elementCount = count;
  // Zeroed memory gives elements that were never uploaded a defined value, and they reach the
  // device buffer as zeros.
  r->systemCopy = MemAllocZeroed(elementSize * count, __FILE__, __LINE__);
  if (!r->systemCopy) {
    HandleDelete(t, handle);
    return -1;
  }
  // The result of the recreate call does not decide the outcome: the handle is returned with its
  // system copy even if no device buffer could be made, and the next recreate pass tries again.
  if (GetD3DDevice() && VertexShaders20Available()) {
    if (type == HANDLETYPE_VERTEX_BUFFER) RecreateVertexBuffer(r);
    else RecreateIndexBuffer(r);
  }
  return handle;
}

}  // namespace

// Gives both types the same record size and delete callback. Until this has run, creation and
// deletion answer -1 and lookups answer null.
int InitializeDeviceBufferHandles() {
  HandleTypeRegister(HANDLETYPE_VERTEX_BUFFER, sizeof(DeviceBufferRecord), nullptr, DeleteBufferCallback);
  HandleTypeRegister(HANDLETYPE_INDEX_BUFFER, sizeof(DeviceBufferRecord), nullptr, DeleteBufferCallback);
  return 0;
}

int TerminateDeviceBufferHandles() {
  if (HandleTableOf(HANDLETYPE_VERTEX_BUFFER)->initialised) HandleTypeTerminate(HandleTableOf(HANDLETYPE_VERTEX_BUFFER));
  if (HandleTableOf(HANDLETYPE_INDEX_BUFFER)->initialised) HandleTypeTerminate(HandleTableOf(HANDLETYPE_INDEX_BUFFER));
  return 0;
}

// Deletes the handles of both types without terminating the types themselves, which is left to
// TerminateDeviceBufferHandles.
int DeleteAllDeviceBuffers() {
  if (HandleTableOf(HANDLETYPE_VERTEX_BUFFER)->initialised) HandleDeleteAll(HandleTableOf(HANDLETYPE_VERTEX_BUFFER));
  if (HandleTableOf(HANDLETYPE_INDEX_BUFFER)->initialised) HandleDeleteAll(HandleTableOf(HANDLETYPE_INDEX_BUFFER));
  return 0;
}

// Buffers in D3DPOOL_DEFAULT must be gone before a Direct3D 9 device can be reset, so this belongs
// before the reset and RecreateAllDeviceBufferObjects after it.
int ReleaseAllDeviceBufferObjects() {
  for (int type : {HANDLETYPE_VERTEX_BUFFER, HANDLETYPE_INDEX_BUFFER}) {
    HandleTypeTable* t = HandleTableOf(type);
    if (!t->initialised) continue;
    // The walk starts behind the head node and stops at the tail node, as these two are list ends
    // and not records.
    for (HandleListNode* n = t->listHead.next; n && n != &t->listTail; n = n->next)
      ReleaseObjectOf(static_cast<HandleHeader*>(n->record));
  }
  return 0;
}

int RecreateAllDeviceBufferObjects() {
  // Having no device or no 2.0 vertex shaders counts as success with nothing to do, because the
  // system copies remain usable.
  if (!GetD3DDevice() || !VertexShaders20Available()) return 0;
  for (int type : {HANDLETYPE_VERTEX_BUFFER, HANDLETYPE_INDEX_BUFFER}) {
    HandleTypeTable* t = HandleTableOf(type);
    if (!t->initialised) continue;
    for (HandleListNode* n = t->listHead.next; n && n != &t->listTail; n = n->next) {
      DeviceBufferRecord* r = static_cast<DeviceBufferRecord*>(n->record);
      if (type == HANDLETYPE_VERTEX_BUFFER) RecreateVertexBuffer(r);
      else RecreateIndexBuffer(r);
    }
  }
  return 0;
}

int CreateVertexBufferHandle(int elementSize, int count) {
  return CreateBufferHandle(HANDLETYPE_VERTEX_BUFFER, elementSize, count, 0);
}
int CreateIndexBufferHandle(int indexFormat, int count) {
  // The element size follows the format: 0 gives 2 bytes per index, anything else 4, matching the
  // INDEX16 or INDEX32 choice in RecreateIndexBuffer. 300 indices of format 0 take 600 bytes.
  return CreateBufferHandle(HANDLETYPE_INDEX_BUFFER, indexFormat == 0 ? 2 : 4, count, indexFormat);
}
int DeleteVertexBufferHandle(int handle) {
  HandleTypeTable* t = HandleTableOf(HANDLETYPE_VERTEX_BUFFER);
  return t->initialised ? HandleDelete(t, handle) : -1;
}
int DeleteIndexBufferHandle(int handle) {
  HandleTypeTable* t = HandleTableOf(HANDLETYPE_INDEX_BUFFER);
  return t->initialised ? HandleDelete(t, handle) : -1;
}
DeviceBufferRecord* LookupVertexBuffer(int handle) { return LookupIn(HANDLETYPE_VERTEX_BUFFER, handle); }
DeviceBufferRecord* LookupIndexBuffer(int handle) { return LookupIn(HANDLETYPE_INDEX_BUFFER, handle); }

// A bad handle becomes a null record, which Upload turns into -1.
int UploadVertexBufferData(int first, const void* data, int count, int handle) {
  return Upload(LookupVertexBuffer(handle), first, data, count, false);
}
int UploadIndexBufferData(int first, const void* data, int count, int handle) {
  return Upload(LookupIndexBuffer(handle), first, data, count, true);
}

// The old buffer is released before the new one is requested, so a failure leaves deviceBuffer
// null and systemCopy intact.
int RecreateVertexBuffer(DeviceBufferRecord* r) {
  IDirect3DDevice9* device = GetD3DDevice();
  if (!r) return -1;
  if (r->deviceBuffer) {
    r->deviceBuffer->Release();
    r->deviceBuffer = nullptr;
  }
  IDirect3DVertexBuffer9* buffer = nullptr;
  // A write-only buffer in the default pool is not meant to be read back and does not survive a
  // device loss, which is why the refill comes from systemCopy.
  if (!device || device->CreateVertexBuffer((UINT)(r->elementSize * r->elementCount), D3DUSAGE_WRITEONLY, 0,
                                            D3DPOOL_DEFAULT, &buffer, nullptr) != D3D_OK)
    return LogWrite("頂点バッファの作成に失敗しました\n");
  // Must be stored before Upload runs, as Upload locks whatever deviceBuffer points to.
  r->deviceBuffer = buffer;
  return Upload(r, 0, r->systemCopy, r->elementCount, false);
}

// Same sequence as for vertices, with the index width taken from indexFormat. It has to agree with
// elementSize, which CreateIndexBufferHandle sets from the same value.
int RecreateIndexBuffer(DeviceBufferRecord* r) {
  IDirect3DDevice9* device = GetD3DDevice();
  if (!r) return -1;
  if (r->deviceBuffer) {
    r->deviceBuffer->Release();
    r->deviceBuffer = nullptr;
  }
  IDirect3DIndexBuffer9* buffer = nullptr;
  if (!device || device->CreateIndexBuffer((UINT)(r->elementSize * r->elementCount), D3DUSAGE_WRITEONLY,
                                           r->indexFormat == 0 ? D3DFMT_INDEX16 : D3DFMT_INDEX32, D3DPOOL_DEFAULT,
                                           &buffer, nullptr) != D3D_OK)
    return LogWrite("インデックスバッファの作成に失敗しました\n");
  r->deviceBuffer = buffer;
  return Upload(r, 0, r->systemCopy, r->elementCount, true);
}

// ---- main-thread device calls -------------------------------------------------------------------

HRESULT DeviceCreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out, int fromOtherThread) {
  // Capturing by reference works because DeviceCall returns after the call has run. The device is
  // fetched inside the lambda, so it is read on the thread that uses it, and a missing device
  // yields D3DERR_INVALIDCALL.
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->CreateVertexShader(code, out) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceCreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->CreatePixelShader(code, out) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceLockTextureLevel(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                               int fromOtherThread) {
  // Calls on an existing object need no device lookup. The texture pointer is used unchecked, so
  // the caller must pass a live one.
  return DeviceCall(fromOtherThread, [&] { return texture->LockRect(level, locked, rect, flags); });
}
HRESULT DeviceUnlockTextureLevel(IDirect3DTexture9* texture, UINT level, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] { return texture->UnlockRect(level); });
}
ULONG DeviceRelease(IUnknown* object, int fromOtherThread) {
  // The value passed through the HRESULT is the remaining reference count, not a status, so it
  // must not be tested as an error code.
  return (ULONG)DeviceCall(fromOtherThread, [&] { return (HRESULT)object->Release(); });
}
HRESULT DeviceUpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->UpdateTexture(source, destination) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceUpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const POINT* point, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->UpdateSurface(source, sourceRect, destination, point) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceLockSurface(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                          int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] { return surface->LockRect(locked, rect, flags); });
}
HRESULT DeviceUnlockSurface(IDirect3DSurface9* surface, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] { return surface->UnlockRect(); });
}
HRESULT DeviceCreateOffscreenSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out,
                                     int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->CreateOffscreenPlainSurface(width, height, format, pool, out, nullptr) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->ColorFill(surface, rect, color) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceTextureSurface(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** out, int fromOtherThread) {
  // GetSurfaceLevel adds a reference to the surface, which the caller has to give back, for
  // example through DeviceRelease.
  return DeviceCall(fromOtherThread, [&] { return texture->GetSurfaceLevel(level, out); });
}
HRESULT DeviceCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DTexture9** out, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->CreateTexture(width, height, levels, usage, format, pool, out, nullptr) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceCreateDepthStencil(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality,
                                 BOOL discard, IDirect3DSurface9** out, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->CreateDepthStencilSurface(width, height, format, type, quality, discard, out, nullptr) : D3DERR_INVALIDCALL;
  });
}
HRESULT DeviceCreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality,
                                 BOOL lockable, IDirect3DSurface9** out, int fromOtherThread) {
  return DeviceCall(fromOtherThread, [&] {
    IDirect3DDevice9* d = GetD3DDevice();
    return d ? d->CreateRenderTarget(width, height, format, type, quality, lockable, out, nullptr) : D3DERR_INVALIDCALL;
  });
}
