// The Direct3D 9 object (the adapter) and the device.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/objects.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/renderer.h"

namespace d3d9 {

class Adapter final : public IDirect3D9Ex, public Counted {
 public:
  explicit Adapter(bool ex) : ex_(ex) {}
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefExternal(); }
  ULONG Release() override { return ReleaseExternal(); }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                          D3DFORMAT backBufferFormat, BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat,
                                     BOOL windowed, D3DMULTISAMPLE_TYPE multiSampleType,
                                     DWORD* qualityLevels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                 D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) override;
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT sourceFormat,
                                      D3DFORMAT targetFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;
  UINT GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) override;
  HRESULT EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                             D3DDISPLAYMODEEX* displayMode) override;
  HRESULT GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) override;
  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenDisplayMode,
                         IDirect3DDevice9Ex** device) override;

  bool ex() const { return ex_; }
  // Display modes of the adapter (the SDL display's, or a fixed list headless).
  static std::vector<D3DDISPLAYMODE> Modes(D3DFORMAT format);
  static D3DDISPLAYMODE DesktopMode();
  // A mode in its Ex form (progressive scan).
  static void ModeEx(const D3DDISPLAYMODE& mode, D3DDISPLAYMODEEX* out);
  static void FillCaps(D3DCAPS9* caps);
  static bool UsableFormat(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type);

 private:
  HRESULT Create(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                 D3DPRESENT_PARAMETERS* parameters, bool ex, IDirect3DDevice9Ex** device);
  bool ex_;
};

struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

// The vertex bytes a draw reads: per stream, the first byte, the stride, and the bytes there.
struct VertexStreams {
  const uint8_t* data[16] = {};
  UINT stride[16] = {};
  UINT size[16] = {};
};

class Device final : public IDirect3DDevice9Ex, public Counted {
 public:
  Device(Adapter* adapter, bool ex, UINT adapterIndex, D3DDEVTYPE type, HWND focus, DWORD flags);
  ~Device() override;
  HRESULT Init(D3DPRESENT_PARAMETERS* parameters);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return AddRefExternal(); }
  ULONG Release() override { return ReleaseExternal(); }
  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT SetCursorProperties(UINT xHotSpot, UINT yHotSpot, IDirect3DSurface9* bitmap) override;
  void SetCursorPosition(int x, int y, DWORD flags) override {}
  BOOL ShowCursor(BOOL show) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** backBuffer) override;
  HRESULT GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) override;
  HRESULT SetDialogBoxMode(BOOL enable) override { return D3D_OK; }
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                             HANDLE* sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* sharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const POINT* destPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) override;
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* destSurface) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                      const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* depthStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** depthStencil) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* numPasses) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL software) override;
  BOOL GetSoftwareVertexProcessing() override { return softwareVP_; }
  HRESULT SetNPatchMode(float segments) override;
  float GetNPatchMode() override { return 0.0f; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                          UINT vertexStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                 UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                 const void* vertexData, UINT vertexStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** data, UINT* offset, UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indexData) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  // IDirect3DDevice9Ex
  HRESULT PresentEx(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const void* dirtyRegion, DWORD flags) override;
  HRESULT GetGPUThreadPriority(INT* priority) override;
  HRESULT SetGPUThreadPriority(INT priority) override;
  HRESULT WaitForVBlank(UINT swapChain) override;
  HRESULT SetMaximumFrameLatency(UINT maxLatency) override;
  HRESULT GetMaximumFrameLatency(UINT* maxLatency) override;
  HRESULT CheckDeviceState(HWND destinationWindow) override;
  HRESULT CreateRenderTargetEx(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle,
                               DWORD usage) override;
  HRESULT CreateOffscreenPlainSurfaceEx(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* sharedHandle, DWORD usage) override;
  HRESULT CreateDepthStencilSurfaceEx(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                      HANDLE* sharedHandle, DWORD usage) override;
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenDisplayMode) override;
  HRESULT GetDisplayModeEx(UINT swapChain, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) override;

  // Internal.
  void FlushIfUsing(const void* object);  // before a lock or copy touches pixels
  void FlushAll();
  // A texture's own state the pixel state copies (its level of detail) changed.
  void TextureChanged(const TextureBase* texture);
  void CountDefaultPool(int delta) { defaultPoolLive_ += delta; }
  HRESULT PresentFrom(SwapChain* chain, const RECT* sourceRect, const RECT* destRect, HWND window);
  void Lose(bool resettable);
  bool lost() const { return lost_ != 0; }
  Adapter* adapter() const { return adapter_; }
  const D3DCAPS9& caps() const { return caps_; }

 protected:
  void OnLastExternal() override;

 private:
  friend struct DrawContext;
  void SetDefaultStates();
  void ReleaseBindings();
  HRESULT CreateSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                        D3DMULTISAMPLE_TYPE ms, DWORD quality, bool lockable, Surface** out);
  HRESULT CreateImplicit(const D3DPRESENT_PARAMETERS& parameters);
  std::shared_ptr<PixelState> CurrentPixelState();
  RECT DrawArea() const;
  // Any input of the pixel state other than the render states and the pixel textures: the
  // remembered states no longer apply.
  void StateChanged() {
    pixelStateDirty_ = true;
    stateMemo_.clear();
    drawState_ = nullptr;
  }
  // The pixel state of the next draw: a remembered one when the render states and textures are
  // those it was made from, else the one CurrentPixelState makes (then remembered). The
  // reference is the remembered entry's: good until the next state change.
  const std::shared_ptr<PixelState>& DrawPixelState();
  // Texture t is no longer bound to any pixel stage: remembered states that hold it are dropped,
  // so that nothing keeps an unbound texture alive.
  void ForgetStatesWith(const TextureBase* t);
  // Indexed draws (indices set) refuse vertex numbers (index + base vertex) below lowestVertex;
  // every draw refuses vertices whose bytes lie outside their stream.
  HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const VertexStreams& streams, const void* indices,
               D3DFORMAT indexFormat, UINT indexCount, INT baseVertex, UINT lowestVertex, UINT startVertex);
  VertexStreams BoundStreams() const;
  // After a draw from user memory: no stream 0 (and no indices when they were the caller's).
  void UnsetUserStreams(bool indices);

  Adapter* adapter_;
  bool ex_;
  UINT adapterIndex_;
  D3DDEVTYPE deviceType_;
  HWND focusWindow_;
  DWORD behaviorFlags_;
  D3DCAPS9 caps_{};
  bool softwareVP_ = false;
  int lost_ = 0;  // 0 fine, 1 lost, 2 lost and resettable
  int defaultPoolLive_ = 0;
  UINT maxFrameLatency_ = 3;
  INT gpuPriority_ = 0;
  BOOL cursorShown_ = FALSE;
  bool inScene_ = false;
  D3DGAMMARAMP gamma_{};

  SwapChain* swapChain_ = nullptr;   // bound
  Surface* autoDepth_ = nullptr;     // bound
  Surface* renderTarget_ = nullptr;  // bound
  Surface* depthStencil_ = nullptr;  // bound

 public:
  // State (read by the draw path).
  DWORD rs[D3DRS_MAX_STATE]{};
  DWORD tss[8][D3DTSS_MAX_STATE]{};
  DWORD samp[20][D3DSAMP_MAX_STATE]{};
  TextureBase* textures[20]{};  // bound
  D3DMATRIX world[256];
  D3DMATRIX view, projection, textureMatrix[8];
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  D3DMATERIAL9 material{};
  std::map<DWORD, LightSlot> lights;
  float clipPlanes[6][4]{};
  VertexDeclaration* declaration = nullptr;  // bound
  DWORD fvf = 0;
  struct Stream {
    VertexBuffer* buffer = nullptr;  // bound
    UINT offset = 0, stride = 0, frequency = 1;
  } streams[16];
  IndexBuffer* indices = nullptr;  // bound
  VertexShader* vertexShader = nullptr;  // bound
  PixelShader* pixelShader = nullptr;    // bound
  float vsConstF[256][4]{};
  int vsConstI[16][4]{};
  BOOL vsConstB[16]{};
  float psConstF[224][4]{};
  int psConstI[16][4]{};
  BOOL psConstB[16]{};
  Surface* renderTarget() const { return renderTarget_; }
  Surface* depthStencil() const { return depthStencil_; }

 private:
  Renderer renderer_;
  std::shared_ptr<PixelState> pixelState_;
  bool pixelStateDirty_ = true;
  // The last few pixel states, reused when a state change comes back to one of them.
  std::vector<std::shared_ptr<PixelState>> recentPixelStates_;
  std::shared_ptr<PixelState> spareState_;  // a clean state to fill next (see CurrentPixelState)
  // Pixel states made since the last StateChanged, by the render states and
  // pixel textures they were made from: 2D drawing that flips a blend state per sprite finds
  // its state with one compare instead of building and matching a 10 KB one.
  struct StateMemo {
    DWORD rs[D3DRS_MAX_STATE];
    // How many of the device's render states differ from rs now, kept by SetRenderState (rs
    // is written there alone, and by SetDefaultStates, which forgets every entry).
    int differing;
    TextureBase* textures[16];
    std::shared_ptr<PixelState> state;
  };
  std::vector<StateMemo> stateMemo_;
  size_t stateMemoNext_ = 0;  // the entry a new state replaces once all are in use
  // The entry of the last draw's state while no state changed since: the next draw takes it
  // without a compare. (Held by pointer: copying the shared pointer per draw is an atomic
  // operation, which waits for the draw's stores to reach the cache.)
  const std::shared_ptr<PixelState>* drawState_ = nullptr;

  std::vector<VertexDeclaration*> fvfDeclarations_;  // cache of SetFVF declarations
};

// Binds `next` in `slot` (and unbinds what was there).
template <typename T>
void Rebind(T*& slot, T* next) {
  if (slot == next) return;
  if (next) next->Bind();
  T* old = slot;
  slot = next;
  if (old) old->Unbind();
}

// The objects behind the interfaces the application passes back (null for foreign ones).
Surface* AsSurface(IDirect3DSurface9* surface);
TextureBase* AsTexture(IDirect3DBaseTexture9* texture);

}  // namespace d3d9
