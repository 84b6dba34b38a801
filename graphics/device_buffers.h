// User vertex and index buffer handles: a system-memory copy of every element and, where the
// adapter or the device runs vertex shaders 2.0, a device buffer made from it (and made again
// after the device was lost). Also the device calls a load thread hands to the main thread.
#pragma once

#include "core/handle.h"
#include "platform/d3d9/d3d9.h"

struct DeviceBufferRecord {
  HandleHeader header;
  int indexFormat;   // index buffers: 0 16-bit indices, else 32-bit
  int elementSize;
  int elementCount;
  void* systemCopy;
  IDirect3DResource9* deviceBuffer;  // IDirect3DVertexBuffer9 or IDirect3DIndexBuffer9
};

int InitializeDeviceBufferHandles();
int TerminateDeviceBufferHandles();
int DeleteAllDeviceBuffers();
int ReleaseAllDeviceBufferObjects();
int RecreateAllDeviceBufferObjects();

// Handles (elementSize bytes per element, count elements).
int CreateVertexBufferHandle(int elementSize, int count);
int CreateIndexBufferHandle(int indexFormat, int count);
int DeleteVertexBufferHandle(int handle);
int DeleteIndexBufferHandle(int handle);
DeviceBufferRecord* LookupVertexBuffer(int handle);
DeviceBufferRecord* LookupIndexBuffer(int handle);
// -1 for a bad handle, a negative first or count, or a range past the element count.
int UploadVertexBufferData(int first, const void* data, int count, int handle);
int UploadIndexBufferData(int first, const void* data, int count, int handle);
int RecreateVertexBuffer(DeviceBufferRecord* record);
int RecreateIndexBuffer(DeviceBufferRecord* record);

// Device calls with a trailing from-other-thread flag: with it the call runs on the main
// thread (the caller is a load thread) and its result comes back.
HRESULT DeviceCreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out, int fromOtherThread);
HRESULT DeviceCreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out, int fromOtherThread);
HRESULT DeviceLockTextureLevel(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags, int fromOtherThread);
HRESULT DeviceUnlockTextureLevel(IDirect3DTexture9* texture, UINT level, int fromOtherThread);
ULONG DeviceRelease(IUnknown* object, int fromOtherThread);
HRESULT DeviceUpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination, int fromOtherThread);
HRESULT DeviceUpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination, const POINT* point, int fromOtherThread);
HRESULT DeviceLockSurface(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags, int fromOtherThread);
HRESULT DeviceUnlockSurface(IDirect3DSurface9* surface, int fromOtherThread);
HRESULT DeviceCreateOffscreenSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out, int fromOtherThread);
HRESULT DeviceColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color, int fromOtherThread);
HRESULT DeviceTextureSurface(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** out, int fromOtherThread);
HRESULT DeviceCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out, int fromOtherThread);
HRESULT DeviceCreateDepthStencil(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality, BOOL discard, IDirect3DSurface9** out, int fromOtherThread);
HRESULT DeviceCreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality, BOOL lockable, IDirect3DSurface9** out, int fromOtherThread);
