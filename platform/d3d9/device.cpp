// The device: creation, state, resources, targets, clears, scenes, loss and reset.
#include "platform/d3d9/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/controls.h"
#include "platform/d3d9/shader_link.h"
#include "platform/ddraw/vblank_clock.h"
#include "platform/win/windows.h"

namespace d3d9 {

// Carries out the Direct3D 9 device calls: it checks arguments, keeps the application's state in
// plain arrays and bound-object slots, makes resources and hands clears to renderer_. Init checks
// the present parameters, builds the swap chain and optional depth surface, then fills in the
// default states; Reset goes through the same steps after dropping the old bindings. Setters whose
// values feed the pixel state call StateChanged or set pixelStateDirty_, and DrawPixelState later
// reuses one of up to eight remembered states or builds another. Objects the device holds carry
// bind references, separate from the references the application counts.
static D3DMATRIX Identity() {
  D3DMATRIX m;
  std::memset(&m, 0, sizeof(m));
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Float-valued render states live in the same DWORD array as the integer ones, so their bits are
// copied without conversion: 1.0f is stored as 0x3f800000, not as 1.
static inline DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// The downcast is unchecked and null stays null. Callers taking a surface from the application
// still have to test device(), the surface's kind and null themselves.
Surface* AsSurface(IDirect3DSurface9* surface) { return static_cast<Surface*>(surface); }

// The runtime type picks the concrete class, and the cast goes through that class's own interface
// before converting to TextureBase, so the pointer is adjusted correctly at each step. Types other
// than 2D and volume, cube textures among them, give null; SetTexture tells that apart from a null
// argument by looking at both pointers.
TextureBase* AsTexture(IDirect3DBaseTexture9* texture) {
  if (!texture) return nullptr;
  switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE: return static_cast<Texture*>(static_cast<IDirect3DTexture9*>(texture));
    case D3DRTYPE_VOLUMETEXTURE:
      return static_cast<VolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(texture));
    default: return nullptr;
  }
}

// Takes an object the device made for itself: bound by the device, counted by nobody.
template <typename T>
static T* Own(T* object) {
  // Bind comes before the release: the new object has just its creation reference, and giving that
  // up first would leave nothing holding it.
  object->Bind();
  object->ReleaseExternal();
  return object;
}

// The adapter reference taken here lasts until the destructor, which is why GetDirect3D can hand
// the adapter out at any time in the device's life.
Device::Device(Adapter* adapter, bool ex, UINT adapterIndex, D3DDEVTYPE type, HWND focus, DWORD flags)
    : adapter_(adapter), ex_(ex), adapterIndex_(adapterIndex), deviceType_(type), focusWindow_(focus),
      behaviorFlags_(flags) {
  adapter_->AddRef();
  Adapter::FillCaps(&caps_);
  softwareVP_ = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  // Identity gamma ramp. Multiplying by 257 spreads 8 bits over 16 exactly: 0 gives 0, 128 gives
  // 32896 and 255 gives 65535.
  for (int i = 0; i < 256; ++i) gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = (WORD)(i * 257);
}

Device::~Device() {
  // The declarations made by SetFVF hold a bind reference from Own. They outlast Reset and
  // ReleaseBindings, so this is where those references are given back.
  for (VertexDeclaration* d : fvfDeclarations_) d->Unbind();
  adapter_->Release();
}

// The Ex interface is admitted just for a device created as Ex; a plain device refuses that IID
// although the object derives from the Ex interface either way.
HRESULT Device::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DDevice9Ex*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DDevice9 ||
                     (ex_ && riid == IID_IDirect3DDevice9Ex), object);
}

// Runs when the application's last reference goes. The bindings are dropped before the swap chain
// and automatic depth surface, since the render target and depth slots may still refer to surfaces
// belonging to those two.
void Device::OnLastExternal() {
  renderer_.Flush();
  ReleaseBindings();
  Rebind(swapChain_, (SwapChain*)nullptr);
  Rebind(autoDepth_, (Surface*)nullptr);
}

// Empties the binding slots and the cached pixel states but leaves swapChain_ and autoDepth_
// alone; OnLastExternal and Reset drop those two afterwards. Recorded state values such as rs and
// samp are untouched, so a device that stays in use needs SetDefaultStates next.
void Device::ReleaseBindings() {
  // Queued work may refer to the objects about to be unbound, so it has to run while they are
  // still held.
  renderer_.Flush();
  renderer_.DropState();
  pixelState_.reset();
  recentPixelStates_.clear();
  stateMemo_.clear();
  // drawState_ points into stateMemo_, which was just cleared, so it must not survive the clear.
  drawState_ = nullptr;
  pixelStateDirty_ = true;
  Rebind(renderTarget_, (Surface*)nullptr);
  Rebind(depthStencil_, (Surface*)nullptr);
  for (TextureBase*& t : textures) Rebind(t, (TextureBase*)nullptr);
  for (Stream& s : streams) Rebind(s.buffer, (VertexBuffer*)nullptr);
  Rebind(indices, (IndexBuffer*)nullptr);
  Rebind(declaration, (VertexDeclaration*)nullptr);
  Rebind(vertexShader, (VertexShader*)nullptr);
  Rebind(pixelShader, (PixelShader*)nullptr);
}

// ---- creation and reset -----------------------------------------------------------------------

static HRESULT CheckPresentParameters(D3DPRESENT_PARAMETERS* p, HWND focus) {
  // Checks the parameters and also completes them in place: a zero buffer count, an unknown
  // windowed format and zero windowed sizes are replaced by real values. Init passes the caller's
  // own structure, so those edits can remain even when a later check fails; Reset passes a copy.
  if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_FLIPEX) return D3DERR_INVALIDCALL;
  if (p->BackBufferCount > 3) return D3DERR_INVALIDCALL;
  // Zero means one back buffer. Filling it in before the COPY test lets that test look just for
  // counts above one.
  if (p->BackBufferCount == 0) p->BackBufferCount = 1;
  if (p->SwapEffect == D3DSWAPEFFECT_COPY && p->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (p->MultiSampleQuality != 0) return D3DERR_INVALIDCALL;
  const UINT interval = p->PresentationInterval;
  if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
      interval != D3DPRESENT_INTERVAL_IMMEDIATE)
    return D3DERR_INVALIDCALL;
  if (p->Windowed) {
    if (p->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    D3DDISPLAYMODE desktop = Adapter::DesktopMode();
    if (p->BackBufferFormat == D3DFMT_UNKNOWN) p->BackBufferFormat = desktop.Format;
    // A size of 0 takes the window's client area (640 x 480 without a window).
    RECT client{0, 0, 0, 0};
    // The device window takes precedence over the focus window as the source of a default size.
    HWND window = p->hDeviceWindow ? p->hDeviceWindow : focus;
    if ((p->BackBufferWidth == 0 || p->BackBufferHeight == 0) && window && IsWindow(window))
      GetClientRect(window, &client);
    // Width and height default separately. With a client area of 800 x 450, a request of 0 x 600
    // becomes 800 x 600. A client rectangle starts at 0,0, so right and bottom are its size; a
    // minimised window reports 0 and gets the fixed fallback.
    if (p->BackBufferWidth == 0) p->BackBufferWidth = client.right > 0 ? (UINT)client.right : 640;
    if (p->BackBufferHeight == 0) p->BackBufferHeight = client.bottom > 0 ? (UINT)client.bottom : 480;
  } else {
    if (!p->hDeviceWindow && !focus) return D3DERR_INVALIDCALL;
    bool found = false;
    // Display modes are listed without alpha, so an A8R8G8B8 back buffer is looked up among the
    // X8R8G8B8 modes. Full screen has no size defaults: width and height must equal a listed mode,
    // while a refresh rate of 0 accepts whichever rate that mode has.
    for (const D3DDISPLAYMODE& m : Adapter::Modes(p->BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8
                                                                                       : p->BackBufferFormat))
      if (m.Width == p->BackBufferWidth && m.Height == p->BackBufferHeight &&
          (p->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == p->FullScreen_RefreshRateInHz))
        found = true;
    if (!found) return D3DERR_INVALIDCALL;
  }
  // Tested after the defaults are filled in, so a format taken from the desktop has to pass as
  // well.
  D3DFORMAT f = p->BackBufferFormat;
  if (f != D3DFMT_X8R8G8B8 && f != D3DFMT_A8R8G8B8 && f != D3DFMT_R5G6B5 && f != D3DFMT_X1R5G5B5 &&
      f != D3DFMT_A1R5G5B5)
    return D3DERR_INVALIDCALL;
  if (p->BackBufferWidth > 16384 || p->BackBufferHeight > 16384) return D3DERR_INVALIDCALL;
  if (p->EnableAutoDepthStencil && !Adapter::UsableFormat(p->AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL,
                                                          D3DRTYPE_SURFACE))
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// Expects swapChain_ and autoDepth_ to be null on entry, because both are assigned directly rather
// than through Rebind; an object already there would keep its bind reference for good. If the
// depth surface fails, the new chain stays in swapChain_ and no target is bound, and the next
// Reset drops it.
HRESULT Device::CreateImplicit(const D3DPRESENT_PARAMETERS& p) {
  SwapChain* chain = new (std::nothrow) SwapChain(this);
  if (!chain) return E_OUTOFMEMORY;
  if (!chain->Init(p)) {
    chain->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  swapChain_ = Own(chain);
  if (p.EnableAutoDepthStencil) {
    Surface* depth = nullptr;
    // Made through the internal CreateSurface and not counted in the default pool, so the device's
    // own depth buffer does not stop a later Reset.
    HRESULT hr = CreateSurface(p.BackBufferWidth, p.BackBufferHeight, p.AutoDepthStencilFormat, D3DPOOL_DEFAULT,
                               D3DUSAGE_DEPTHSTENCIL, D3DMULTISAMPLE_NONE, 0, false, &depth);
    if (FAILED(hr)) return hr;
    autoDepth_ = Own(depth);
  }
  Rebind(renderTarget_, swapChain_->backBuffer());
  // autoDepth_ is null when no automatic depth buffer was asked for, which leaves the depth slot
  // empty.
  Rebind(depthStencil_, autoDepth_);
  return D3D_OK;
}

// The default states come last because they read the results of CreateImplicit: depth testing
// depends on autoDepth_, and the viewport and scissor take the back buffer's size.
HRESULT Device::Init(D3DPRESENT_PARAMETERS* parameters) {
  HRESULT hr = CheckPresentParameters(parameters, focusWindow_);
  if (FAILED(hr)) return hr;
  hr = CreateImplicit(*parameters);
  if (FAILED(hr)) return hr;
  SetDefaultStates();
  return D3D_OK;
}

// Writes rs directly, without the bookkeeping SetRenderState does for the remembered states. That
// is sound because both callers arrive with stateMemo_ empty: Init on a new device, Reset after
// ReleaseBindings. A call from elsewhere would have to clear it first.
void Device::SetDefaultStates() {
  // Zero is the starting value for states not named below, such as the scissor test, alpha
  // blending, stencil and fog switches, so those begin turned off.
  std::memset(rs, 0, sizeof(rs));
  // Depth testing starts on exactly when the device made its own depth surface; a depth surface
  // bound later does not change this state.
  rs[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_ALPHATESTENABLE] = FALSE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGCOLOR] = 0;
  rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
  rs[D3DRS_FOGSTART] = FloatBits(0.0f);
  rs[D3DRS_FOGEND] = FloatBits(1.0f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xffffffff;
  rs[D3DRS_TEXTUREFACTOR] = 0xffffffff;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xffffffff;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xf;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = 3;
  rs[D3DRS_NORMALDEGREE] = 1;
  rs[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xffffffff;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (int s = 0; s < 8; ++s) {
    DWORD* t = tss[s];
    std::memset(t, 0, sizeof(tss[s]));
    // Stage 0 modulates its texture with the current colour and the later stages are off, so a new
    // device uses a single texture stage until told otherwise.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Stage s reads texture coordinate set s, so stage 3 begins with set 3.
    t[D3DTSS_TEXCOORDINDEX] = (DWORD)s;
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  // Twenty samplers: 0 to 15 are the pixel samplers and 16 to 19 the vertex ones, in the numbering
  // SamplerIndex produces.
  for (int s = 0; s < 20; ++s) {
    DWORD* p = samp[s];
    std::memset(p, 0, sizeof(samp[s]));
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (TextureBase*& t : textures) Rebind(t, (TextureBase*)nullptr);
  for (D3DMATRIX& m : world) m = Identity();
  view = projection = Identity();
  for (D3DMATRIX& m : textureMatrix) m = Identity();
  Surface* rt = renderTarget_;
  // Without a render target the viewport and scissor become empty rather than keeping old sizes.
  viewport = D3DVIEWPORT9{0, 0, rt ? rt->width() : 0, rt ? rt->height() : 0, 0.0f, 1.0f};
  scissor = RECT{0, 0, rt ? (LONG)rt->width() : 0, rt ? (LONG)rt->height() : 0};
  std::memset(&material, 0, sizeof(material));
  lights.clear();
  std::memset(clipPlanes, 0, sizeof(clipPlanes));
  fvf = 0;
  for (Stream& s : streams) {
    Rebind(s.buffer, (VertexBuffer*)nullptr);
    s.offset = s.stride = 0;
    s.frequency = 1;
  }
  Rebind(indices, (IndexBuffer*)nullptr);
  Rebind(declaration, (VertexDeclaration*)nullptr);
  Rebind(vertexShader, (VertexShader*)nullptr);
  Rebind(pixelShader, (PixelShader*)nullptr);
  std::memset(vsConstF, 0, sizeof(vsConstF));
  std::memset(vsConstI, 0, sizeof(vsConstI));
  std::memset(vsConstB, 0, sizeof(vsConstB));
  std::memset(psConstF, 0, sizeof(psConstF));
  std::memset(psConstI, 0, sizeof(psConstI));
  std::memset(psConstB, 0, sizeof(psConstB));
  inScene_ = false;
  StateChanged();
}

// lost_ has three values here: 0 is working, 1 is lost with Reset refused, and 2 is waiting for a
// successful Reset.
HRESULT Device::TestCooperativeLevel() {
  if (lost_ == 1) return D3DERR_DEVICELOST;
  if (lost_ == 2) return D3DERR_DEVICENOTRESET;
  return D3D_OK;
}

// Unlike TestCooperativeLevel, both kinds of loss give the same answer here, and the window is not
// consulted.
HRESULT Device::CheckDeviceState(HWND window) {
  if (lost_) return D3DERR_DEVICELOST;
  return D3D_OK;
}

// Work queued before the loss is still carried out. Afterwards Clear goes on checking its
// arguments but queues nothing.
void Device::Lose(bool resettable) {
  renderer_.Flush();
  lost_ = resettable ? 2 : 1;
}

// A failure after the null and lost tests leaves lost_ at 2, so even a device that was working
// must then be reset successfully before TestCooperativeLevel reports it usable. The two early
// returns leave lost_ as it was.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  if (lost_ == 1) return D3DERR_DEVICELOST;
  renderer_.Flush();
  // Every default-pool object the application made must be gone first.
  if (defaultPoolLive_ > 0) {
    // Nothing has been released yet at this point: the application can free its remaining objects
    // and call again.
    lost_ = 2;
    return D3DERR_INVALIDCALL;
  }
  // Checking a copy keeps the caller's structure unchanged on failure; the completed values, such
  // as a size taken from the window, are written back once the new chain exists.
  D3DPRESENT_PARAMETERS p = *parameters;
  HRESULT hr = CheckPresentParameters(&p, focusWindow_);
  if (FAILED(hr)) {
    lost_ = 2;
    return hr;
  }
  ReleaseBindings();
  // The old chain and depth surface go before their replacements are made, so the two sets need
  // not exist together and CreateImplicit finds its slots empty. It also means there is no going
  // back if creation then fails.
  Rebind(swapChain_, (SwapChain*)nullptr);
  Rebind(autoDepth_, (Surface*)nullptr);
  hr = CreateImplicit(p);
  if (FAILED(hr)) {
    lost_ = 2;
    return hr;
  }
  *parameters = p;
  SetDefaultStates();
  // Cleared after everything else has succeeded, so a device is not reported usable while half
  // rebuilt.
  lost_ = 0;
  return D3D_OK;
}

// The full-screen mode has to be present for a full-screen reset, but size and rate are taken from
// the present parameters. Null parameters pass the second test and are refused by Reset.
HRESULT Device::ResetEx(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode) {
  if (!ex_) return D3DERR_INVALIDCALL;
  if (parameters && !parameters->Windowed && !fullscreenMode) return D3DERR_INVALIDCALL;
  return Reset(parameters);
}

// ---- queries --------------------------------------------------------------------------------

UINT Device::GetAvailableTextureMem() { return 512u << 20; }

HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  // The caller receives its own reference and must release it, as with the other getters here that
  // return an object.
  adapter_->AddRef();
  *d3d = adapter_;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
  return swapChain_->GetDisplayMode(mode);
}

HRESULT Device::GetDisplayModeEx(UINT swapChain, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) {
  if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE m;
  swapChain_->GetDisplayMode(&m);
  // The chain reports a plain mode, which is then widened to the Ex structure. The picture is
  // reported as unrotated.
  Adapter::ModeEx(m, mode);
  if (rotation) *rotation = D3DDISPLAYROTATION_IDENTITY;
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  p->AdapterOrdinal = adapterIndex_;
  p->DeviceType = deviceType_;
  p->hFocusWindow = focusWindow_;
  p->BehaviorFlags = behaviorFlags_;
  return D3D_OK;
}

HRESULT Device::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap) {
  if (!bitmap) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// Returns the previous setting, as the API requires, so a caller can restore it later.
BOOL Device::ShowCursor(BOOL show) {
  BOOL old = cursorShown_;
  cursorShown_ = show;
  return old;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** swapChain) {
  if (swapChain) *swapChain = nullptr;
  return D3DERR_NOTAVAILABLE;
}

// Just the implicit chain exists, at index 0. The output is cleared before the index is checked,
// so a refused call leaves null rather than an old pointer.
HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  if (!swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;
  swapChain_->AddRef();
  *swapChain = swapChain_;
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return swapChain_->GetBackBuffer(index, type, out);
}

HRESULT Device::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
  if (swapChain != 0 || !status) return D3DERR_INVALIDCALL;
  return swapChain_->GetRasterStatus(status);
}

// This call returns nothing, so another chain index or a null ramp is ignored silently. The ramp
// is copied whole and need not outlive the call.
void Device::SetGammaRamp(UINT swapChain, DWORD, const D3DGAMMARAMP* ramp) {
  if (swapChain == 0 && ramp) gamma_ = *ramp;
}

void Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
  if (swapChain == 0 && ramp) *ramp = gamma_;
}

HRESULT Device::GetGPUThreadPriority(INT* priority) {
  if (!priority) return D3DERR_INVALIDCALL;
  *priority = gpuPriority_;
  return D3D_OK;
}

HRESULT Device::SetGPUThreadPriority(INT priority) {
  if (priority < -7 || priority > 7) return D3DERR_INVALIDCALL;
  gpuPriority_ = priority;
  return D3D_OK;
}

// Blocks the calling thread until the next vertical blank starts.
HRESULT Device::WaitForVBlank(UINT swapChain) {
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  vblank::WaitForBlankStart();
  return D3D_OK;
}

HRESULT Device::SetMaximumFrameLatency(UINT maxLatency) {
  if (maxLatency > 16) return D3DERR_INVALIDCALL;
  // 0 asks for the default of 3 frames, and GetMaximumFrameLatency then reports 3, not 0.
  maxFrameLatency_ = maxLatency == 0 ? 3 : maxLatency;
  return D3D_OK;
}

HRESULT Device::GetMaximumFrameLatency(UINT* maxLatency) {
  if (!maxLatency) return D3DERR_INVALIDCALL;
  *maxLatency = maxFrameLatency_;
  return D3D_OK;
}

// ---- resources ------------------------------------------------------------------------------

static bool Faulty() { return D3D9TestGetFaults().refuseResources; }

// Shared by the public surface calls and by CreateImplicit. It returns the surface with its
// creation reference and does not count it in the default pool: callers making one for the
// application do that themselves, while CreateImplicit leaves it out.
HRESULT Device::CreateSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                              D3DMULTISAMPLE_TYPE ms, DWORD quality, bool lockable, Surface** out) {
  *out = nullptr;
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;
  if (ms != D3DMULTISAMPLE_NONE || quality != 0) return D3DERR_INVALIDCALL;
  // A test switch that makes creation fail as if video memory had run out. It comes after the
  // argument checks, so a bad call reports D3DERR_INVALIDCALL even while the switch is on.
  if (Faulty()) return D3DERR_OUTOFVIDEOMEMORY;
  Surface* s = new (std::nothrow) Surface(this, pool, usage, nullptr, 0);
  if (!s) return E_OUTOFMEMORY;
  if (!s->Init(format, width, height, ms, quality, lockable)) {
    s->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = s;
  return D3D_OK;
}

// Checks run from the cheapest argument tests to the format test, and no object is made until they
// have passed. The output is nulled first, so every later failure leaves null there.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle) return D3DERR_INVALIDCALL;
  if (width == 0 || height == 0 || width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight)
    return D3DERR_INVALIDCALL;
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_WRITEONLY |
                D3DUSAGE_SOFTWAREPROCESSING))
    return D3DERR_INVALIDCALL;
  // Render targets and dynamic textures live in the default pool alone, and the next check stops a
  // texture from being both.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && (usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  if (pool != D3DPOOL_SCRATCH && !Adapter::UsableFormat(format, usage, D3DRTYPE_TEXTURE)) return D3DERR_INVALIDCALL;
  // Scratch textures are not used by the adapter, so its format test is skipped for them, but the
  // format still has to be a plain colour or compressed one.
  if (pool == D3DPOOL_SCRATCH && GetFormatInfo(format).kind != FormatKind::kColor && !IsCompressed(format))
    return D3DERR_INVALIDCALL;
  if (Faulty()) return D3DERR_OUTOFVIDEOMEMORY;
  Texture* t = new (std::nothrow) Texture(this, pool, usage);
  if (!t) return E_OUTOFMEMORY;
  if (!t->Init(width, height, levels, format)) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // Counted after Init succeeds, so a texture that failed half way does not add to the number that
  // holds up Reset.
  t->CountInDefaultPool();
  *texture = t;
  return D3D_OK;
}

// Differs from the 2D case in two ways: render target and automatic mipmap usage are refused, and
// even a scratch texture needs a format the adapter accepts for volumes.
HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle) return D3DERR_INVALIDCALL;
  if (width == 0 || height == 0 || depth == 0 || width > caps_.MaxVolumeExtent ||
      height > caps_.MaxVolumeExtent || depth > caps_.MaxVolumeExtent)
    return D3DERR_INVALIDCALL;
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (!Adapter::UsableFormat(format, 0, D3DRTYPE_VOLUMETEXTURE)) return D3DERR_INVALIDCALL;
  if (Faulty()) return D3DERR_OUTOFVIDEOMEMORY;
  VolumeTexture* t = new (std::nothrow) VolumeTexture(this, pool, usage);
  if (!t) return E_OUTOFMEMORY;
  if (!t->Init(width, height, depth, levels, format)) {
    t->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  t->CountInDefaultPool();
  *texture = t;
  return D3D_OK;
}

// Comparing the pool with D3DPOOL_SYSTEMMEM leaves out scratch, which the API does not allow for
// buffers.
HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvfCode, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (sharedHandle || length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (fvfCode) {
    VertexLayout layout;
    UINT stride = 0;
    // A buffer created with an FVF code must hold at least one whole vertex. Position plus diffuse
    // colour is 12 + 4 = 16 bytes, so a length of 12 is refused. With a code of 0 any nonzero
    // length passes.
    if (!LayoutFromFVF(fvfCode, &layout, &stride) || length < stride) return D3DERR_INVALIDCALL;
  }
  if (Faulty()) return D3DERR_OUTOFVIDEOMEMORY;
  VertexBuffer* b = new (std::nothrow) VertexBuffer(this, pool, usage);
  if (!b) return E_OUTOFMEMORY;
  if (!b->Init(length, fvfCode)) {
    b->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  b->CountInDefaultPool();
  *buffer = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (sharedHandle || length == 0 || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  // The element format is fixed at creation: 16-bit or 32-bit indices and nothing else.
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  if (Faulty()) return D3DERR_OUTOFVIDEOMEMORY;
  IndexBuffer* b = new (std::nothrow) IndexBuffer(this, pool, usage);
  if (!b) return E_OUTOFMEMORY;
  if (!b->Init(length, format)) {
    b->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  b->CountInDefaultPool();
  *buffer = b;
  return D3D_OK;
}

// Size and multisample arguments are not tested here; CreateSurface rejects zero or oversized
// dimensions and any multisampling, and its error is passed on unchanged.
HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle) return D3DERR_INVALIDCALL;
  if (!Adapter::UsableFormat(format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE)) return D3DERR_INVALIDCALL;
  Surface* s = nullptr;
  HRESULT hr = CreateSurface(width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, ms, quality,
                             lockable != FALSE, &s);
  if (FAILED(hr)) return hr;
  s->CountInDefaultPool();
  *surface = s;
  return D3D_OK;
}

// Adds the Ex test and otherwise behaves as CreateRenderTarget; the usage argument does not affect
// the surface.
HRESULT Device::CreateRenderTargetEx(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                     BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle, DWORD usage) {
  if (!ex_) return D3DERR_INVALIDCALL;
  return CreateRenderTarget(width, height, format, ms, quality, lockable, surface, sharedHandle);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                          DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                          HANDLE* sharedHandle) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (sharedHandle) return D3DERR_INVALIDCALL;
  if (!Adapter::UsableFormat(format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE)) return D3DERR_INVALIDCALL;
  Surface* s = nullptr;
  // The surface is created as not lockable whatever the format.
  HRESULT hr = CreateSurface(width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, ms, quality, false, &s);
  if (FAILED(hr)) return hr;
  s->CountInDefaultPool();
  *surface = s;
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurfaceEx(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                            DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                            HANDLE* sharedHandle, DWORD usage) {
  if (!ex_) return D3DERR_INVALIDCALL;
  return CreateDepthStencilSurface(width, height, format, ms, quality, discard, surface, sharedHandle);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // Managed plain surfaces are refused, as the API requires; default, system memory and scratch
  // remain.
  if (sharedHandle || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  const FormatInfo& info = GetFormatInfo(format);
  // Colour and compressed formats only (YUV surfaces are not offered).
  if (info.kind != FormatKind::kColor && info.kind != FormatKind::kCompressed && format != D3DFMT_R8G8B8)
    return D3DERR_INVALIDCALL;
  // R8G8B8 is let through without asking the adapter, in all three pools, and scratch surfaces
  // skip that question too.
  if (format != D3DFMT_R8G8B8 && pool != D3DPOOL_SCRATCH && !Adapter::UsableFormat(format, 0, D3DRTYPE_SURFACE))
    return D3DERR_INVALIDCALL;
  Surface* s = nullptr;
  // Usage is 0, so the surface is neither a render target nor a depth surface. It is made lockable
  // so that the application can reach its pixels.
  HRESULT hr = CreateSurface(width, height, format, pool, 0, D3DMULTISAMPLE_NONE, 0, true, &s);
  if (FAILED(hr)) return hr;
  s->CountInDefaultPool();
  *surface = s;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurfaceEx(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* sharedHandle, DWORD usage) {
  if (!ex_) return D3DERR_INVALIDCALL;
  return CreateOffscreenPlainSurface(width, height, format, pool, surface, sharedHandle);
}

// ---- targets --------------------------------------------------------------------------------

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
  if (index >= caps_.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  Surface* s = AsSurface(target);
  // Null is refused, so an application cannot leave the device without a target; renderTarget_
  // goes null through ReleaseBindings instead.
  if (!s || !s->IsRenderTarget() || s->device() != this) return D3DERR_INVALIDCALL;
  Rebind(renderTarget_, s);
  // Setting a target resets viewport and scissor to its full size, even when it is the target
  // already bound. A smaller viewport must therefore be set after this call, not before.
  viewport = D3DVIEWPORT9{0, 0, s->width(), s->height(), 0.0f, 1.0f};
  scissor = RECT{0, 0, (LONG)s->width(), (LONG)s->height()};
  StateChanged();
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** target) {
  if (!target) return D3DERR_INVALIDCALL;
  *target = nullptr;
  if (index >= caps_.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  if (!renderTarget_) return D3DERR_NOTFOUND;
  renderTarget_->AddRef();
  *target = renderTarget_;
  return D3D_OK;
}

// Null is valid and unbinds the depth surface. The size is not compared with the render target's;
// Clear does its own limiting when the two differ.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* depth) {
  Surface* s = AsSurface(depth);
  if (s && (!s->IsDepthStencil() || s->device() != this)) return D3DERR_INVALIDCALL;
  Rebind(depthStencil_, s);
  StateChanged();
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** depth) {
  if (!depth) return D3DERR_INVALIDCALL;
  *depth = nullptr;
  if (!depthStencil_) return D3DERR_NOTFOUND;
  depthStencil_->AddRef();
  *depth = depthStencil_;
  return D3D_OK;
}

// Scenes cannot be nested: a second begin, or an end without a begin, is refused and leaves the
// flag unchanged.
HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// Checks everything, works out the area that may be touched, then queues one clear for each
// rectangle that still has a size. The limits come from the viewport, the scissor and the sizes of
// the surfaces being cleared.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  // Count and rectangles must be given together or both left out; a count of 0 with no rectangles
  // clears the whole area.
  if ((count != 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
  // depthStencil_ is known to be set here, because the check above refuses a stencil clear without
  // one.
  if ((flags & D3DCLEAR_STENCIL) && GetFormatInfo(depthStencil_->format()).stencilBits == 0)
    return D3DERR_INVALIDCALL;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
  // A lost device accepts a valid clear and does nothing. Bad arguments were reported before this
  // point, so they fail whether or not the device is lost.
  if (lost_) return D3D_OK;
  RECT area = DrawArea();
  LONG limitW = (LONG)renderTarget_->width(), limitH = (LONG)renderTarget_->height();
  if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    // A clear without colour is bounded by the depth surface alone. With colour as well, the
    // smaller size counts: a 640 x 480 target and a 512 x 512 depth surface give 512 x 480.
    if (!(flags & D3DCLEAR_TARGET)) {
      limitW = (LONG)depthStencil_->width();
      limitH = (LONG)depthStencil_->height();
    } else {
      limitW = std::min(limitW, (LONG)depthStencil_->width());
      limitH = std::min(limitH, (LONG)depthStencil_->height());
    }
  }
  area.right = std::min(area.right, limitW);
  area.bottom = std::min(area.bottom, limitH);
  // The surfaces are chosen before any clear is queued, so the clears below apply to these two.
  renderer_.Target(renderTarget_, depthStencil_);
  // Trims a rectangle to the permitted area and drops it if nothing is left. In an area of 640 x
  // 480, {600, 400, 700, 500} becomes {600, 400, 640, 480}, while one starting at x = 700 ends up
  // with left beyond right and is skipped.
  auto add = [&](RECT r) {
    r.left = std::max(r.left, area.left);
    r.top = std::max(r.top, area.top);
    r.right = std::min(r.right, area.right);
    r.bottom = std::min(r.bottom, area.bottom);
    if (r.left < r.right && r.top < r.bottom) renderer_.AddClear(r, flags, color, z, stencil);
  };
  if (count == 0) {
    add(area);
  } else {
    for (DWORD i = 0; i < count; ++i) add(RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
  }
  return D3D_OK;
}

// Clears and primitives are confined to the viewport, and to the scissor rectangle while the
// scissor test is on.
RECT Device::DrawArea() const {
  // Edges are half open: a viewport at x = 10 with a width of 100 covers 10 to 109 and has right =
  // 110.
  RECT area{(LONG)viewport.X, (LONG)viewport.Y, (LONG)(viewport.X + viewport.Width),
            (LONG)(viewport.Y + viewport.Height)};
  // A scissor outside the viewport makes an inverted rectangle: a viewport ending at 640 and a
  // scissor from 700 to 800 give left 700 and right 640. Callers must treat left >= right or top
  // >= bottom as empty, as Clear does.
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, scissor.left);
    area.top = std::max(area.top, scissor.top);
    area.right = std::min(area.right, scissor.right);
    area.bottom = std::min(area.bottom, scissor.bottom);
  }
  return area;
}

// ---- transforms, viewport, material, lights -------------------------------------------------

static D3DMATRIX* TransformSlot(Device* d, D3DTRANSFORMSTATETYPE state) {
  // Maps a transform number to its matrix, or to null for numbers with no slot, which the callers
  // report as an invalid call. World matrices occupy 256 to 511, so D3DTS_WORLDMATRIX(3), number
  // 259, is world[3].
  DWORD s = (DWORD)state;
  if (s == D3DTS_VIEW) return &d->view;
  if (s == D3DTS_PROJECTION) return &d->projection;
  if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) return &d->textureMatrix[s - D3DTS_TEXTURE0];
  if (s >= 256 && s < 512) return &d->world[s - 256];
  return nullptr;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  D3DMATRIX* slot = TransformSlot(this, state);
  if (!slot || !matrix) return D3DERR_INVALIDCALL;
  *slot = *matrix;
  // Of the transforms, the pixel state reads only the projection (which table fog measures);
  // the others are read when a draw transforms its vertices.
  if (state == D3DTS_PROJECTION) StateChanged();
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  D3DMATRIX* slot = TransformSlot(this, state);
  if (!slot || !matrix) return D3DERR_INVALIDCALL;
  *matrix = *slot;
  return D3D_OK;
}

// The given matrix is the left operand. Direct3D multiplies row vectors from the left, so it takes
// effect on a vertex before the matrix already stored.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  D3DMATRIX* slot = TransformSlot(this, state);
  if (!slot || !matrix) return D3DERR_INVALIDCALL;
  *slot = MatrixProduct(*matrix, *slot);
  if (state == D3DTS_PROJECTION) StateChanged();
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp || !renderTarget_) return D3DERR_INVALIDCALL;
  // Summed in 64 bits so that a huge offset cannot wrap around: X = 0xFFFFFFFF with Width = 2
  // would come to 1 in 32 bits and seem to fit.
  if ((uint64_t)vp->X + vp->Width > renderTarget_->width() || (uint64_t)vp->Y + vp->Height > renderTarget_->height())
    return D3DERR_INVALIDCALL;
  if (vp->Width == 0 || vp->Height == 0) return D3DERR_INVALIDCALL;
  // Both depths must lie in 0 to 1, and NaN fails. MinZ may be above MaxZ, which reverses the
  // depth range.
  if (!(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f && vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  viewport = *vp;
  StateChanged();
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = viewport;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  // An empty rectangle is accepted and shuts out all drawing while the scissor test is on. The
  // rectangle is not compared with the target either, so code using it must clip, as DrawArea and
  // Clear do.
  if (rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
  scissor = *rect;
  StateChanged();
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = scissor;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  // The cached pixel state is not marked stale here, nor by the light and clip plane setters
  // below. If the pixel state ever comes to read one of these, its setter has to call
  // StateChanged.
  material = *m;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (!light) return D3DERR_INVALIDCALL;
  if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  if (light->Type != D3DLIGHT_DIRECTIONAL) {
    // The upper limit is the square root of the largest float, about 1.84e19, so that the range
    // squared stays finite. The negated first test also refuses NaN.
    if (!(light->Range >= 0.0f) || light->Range > std::sqrt(3.402823466e38f)) return D3DERR_INVALIDCALL;
    if (light->Attenuation0 < 0 || light->Attenuation1 < 0 || light->Attenuation2 < 0) return D3DERR_INVALIDCALL;
  }
  if (light->Type == D3DLIGHT_SPOT) {
    // The outer cone angle Phi goes up to pi, and the inner angle Theta may not exceed it.
    if (!(light->Phi >= 0.0f && light->Phi <= 3.14159266f) || !(light->Theta >= 0.0f && light->Theta <= light->Phi))
      return D3DERR_INVALIDCALL;
  }
  // Creates the slot on first use. In an existing slot just the light is replaced, so an enabled
  // light stays enabled when its values change.
  lights[index].light = *light;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  if (!light) return D3DERR_INVALIDCALL;
  auto it = lights.find(index);
  // Looked up with find rather than operator[], so asking about an unknown light does not create
  // one.
  if (it == lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto it = lights.find(index);
  if (it == lights.end()) {
    // A light enabled before it was set is a white directional light along +z.
    LightSlot slot;
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    slot.light.Direction = D3DVECTOR{0, 0, 1};
    it = lights.emplace(index, slot).first;
  }
  it->second.enabled = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  if (!enable) return D3DERR_INVALIDCALL;
  auto it = lights.find(index);
  if (it == lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  // Six planes are accepted; each is stored as four floats exactly as given.
  if (index >= 6 || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(clipPlanes[index], plane, sizeof(float) * 4);
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (index >= 6 || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(plane, clipPlanes[index], sizeof(float) * 4);
  return D3D_OK;
}

// ---- render, stage and sampler states -------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // State 0 does not exist, and the upper bound keeps the index inside rs.
  if ((DWORD)state >= D3DRS_MAX_STATE || (DWORD)state == 0) return D3DERR_INVALIDCALL;
  if (rs[state] != value) {
    // (Each remembered state's count of render states that differ from the ones it was made
    // from, kept exact: 0 is a match.)
    for (StateMemo& m : stateMemo_) m.differing += (int)(value != m.rs[state]) - (int)(rs[state] != m.rs[state]);
    // Stored after the loop, which needs the old value. Take a remembered state made with value 1:
    // going from 1 to 2 adds 1 to its count, 2 to 3 changes nothing, and 3 back to 1 takes the 1
    // off again, so it matches once more without comparing whole arrays.
    rs[state] = value;
    pixelStateDirty_ = true;  // (a key of the remembered states, which stay)
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if ((DWORD)state >= D3DRS_MAX_STATE || !value) return D3DERR_INVALIDCALL;
  *value = rs[state];
  return D3D_OK;
}

// Sampler numbers: 0..15 for pixels, D3DVERTEXTEXTURESAMPLER0..3 for vertices.
static int SamplerIndex(DWORD sampler) {
  // Vertex samplers follow the pixel ones: D3DVERTEXTEXTURESAMPLER0 is 257, so 257 to 260 become
  // 16 to 19. The number between the groups, 256, is the displacement map sampler and gives -1,
  // which callers refuse.
  if (sampler < 16) return (int)sampler;
  if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return 16 + (int)(sampler - D3DVERTEXTEXTURESAMPLER0);
  return -1;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  int i = SamplerIndex(stage);
  if (i < 0) return D3DERR_INVALIDCALL;
  if (textures[i]) {
    *texture = textures[i]->Interface();
    (*texture)->AddRef();
  }
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  int i = SamplerIndex(stage);
  if (i < 0) return D3DERR_INVALIDCALL;
  TextureBase* t = AsTexture(texture);
  // A texture was passed but its type is not one AsTexture knows, so it is refused rather than
  // taken as a request to unbind.
  if (texture && !t) return D3DERR_INVALIDCALL;
  // Textures in system memory or scratch cannot be drawn from; the application has to copy them
  // into another pool first.
  if (t && (t->device() != this || t->pool() == D3DPOOL_SYSTEMMEM || t->pool() == D3DPOOL_SCRATCH))
    return D3DERR_INVALIDCALL;
  if (textures[i] != t) {
    // After Rebind the old texture may already be gone, so this pointer serves purely as an
    // address to compare.
    TextureBase* const old = textures[i];
    Rebind(textures[i], t);
    if (i < 16) {
      // Pixel textures are a key of the remembered states; one no stage holds any longer is
      // let go of by them too.
      pixelStateDirty_ = true;
      // The search comes after the slot has changed, so it finds the old texture just when another
      // pixel stage still holds it. Remembered states are matched by address, so keeping such an
      // entry could let a later texture at the same address match it wrongly.
      if (old && std::find(textures, textures + 16, old) == textures + 16) ForgetStatesWith(old);
    } else {
      StateChanged();
    }
  }
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (stage >= 8 || (DWORD)type >= D3DTSS_MAX_STATE || !value) return D3DERR_INVALIDCALL;
  *value = tss[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= 8 || (DWORD)type >= D3DTSS_MAX_STATE || (DWORD)type == 0) return D3DERR_INVALIDCALL;
  // Setting the same value again is common and is skipped here, so it does not throw away a pixel
  // state that is still right.
  if (tss[stage][type] != value) {
    tss[stage][type] = value;
    StateChanged();
  }
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  int i = SamplerIndex(sampler);
  if (i < 0 || (DWORD)type >= D3DSAMP_MAX_STATE || !value) return D3DERR_INVALIDCALL;
  *value = samp[i][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  int i = SamplerIndex(sampler);
  if (i < 0 || (DWORD)type >= D3DSAMP_MAX_STATE || (DWORD)type == 0) return D3DERR_INVALIDCALL;
  if (samp[i][type] != value) {
    samp[i][type] = value;
    StateChanged();
  }
  return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* numPasses) {
  if (!numPasses) return D3DERR_INVALIDCALL;
  *numPasses = 0;
  // Walks the stages in order up to the first disabled colour operation, since later stages take
  // no part. The output stays 0 if an operation is out of range and becomes 1 when all active
  // stages pass.
  for (int s = 0; s < 8; ++s) {
    DWORD op = tss[s][D3DTSS_COLOROP];
    if (op == D3DTOP_DISABLE) break;
    if (op < D3DTOP_DISABLE || op > D3DTOP_LERP) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    DWORD aop = tss[s][D3DTSS_ALPHAOP];
    if (aop < D3DTOP_DISABLE || aop > D3DTOP_LERP) return D3DERR_UNSUPPORTEDALPHAOPERATION;
  }
  *numPasses = 1;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  // Just a device created for mixed processing may switch. Others accept a call that asks for the
  // mode they already have and refuse the opposite one.
  if (!(behaviorFlags_ & D3DCREATE_MIXED_VERTEXPROCESSING)) {
    return (software != FALSE) == ((behaviorFlags_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0)
               ? D3D_OK
               : D3DERR_INVALIDCALL;
  }
  softwareVP_ = software != FALSE;
  return D3D_OK;
}

// Up to 1 segment means no tessellation, which is all that is accepted. NaN fails the comparison
// and is refused.
HRESULT Device::SetNPatchMode(float segments) { return segments <= 1.0f ? D3D_OK : D3DERR_INVALIDCALL; }

// ---- declarations, streams and shaders -------------------------------------------------------
// (The vertex layout and the vertex shader are read when a draw runs; the pixel state does not
// depend on them, so setting them leaves it as it is.)

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!elements) return D3DERR_INVALIDCALL;
  // The end marker may stand at index 64 at the latest, after 64 elements (MAXD3DDECLLENGTH). If
  // no marker is found by then, count reaches 65 and the call fails, so reading stops within 65
  // entries.
  size_t count = 0;
  while (count <= MAXD3DDECLLENGTH && elements[count].Stream != 0xFF) ++count;
  if (count > MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;  // no end marker
  VertexLayout layout;
  if (!LayoutFromDeclaration(elements, count, &layout)) return D3DERR_INVALIDCALL;
  VertexDeclaration* d = new (std::nothrow) VertexDeclaration(this);
  if (!d) return E_OUTOFMEMORY;
  // The extra entry keeps the end marker, so the stored list has the same form the application
  // passed in.
  d->elements.assign(elements, elements + count + 1);
  d->layout = std::move(layout);
  *out = d;
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration_) {
  VertexDeclaration* d = static_cast<VertexDeclaration*>(declaration_);
  if (d == declaration) return D3D_OK;
  Rebind(declaration, d);
  // A declaration made by SetFVF brings its code along, so GetFVF stays in step when it is bound
  // through this call.
  fvf = d ? d->fvf : 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = declaration;
  if (declaration) declaration->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD code) {
  // Code 0 clears just the recorded code; the current declaration stays bound.
  if (code == 0) {
    fvf = 0;
    return D3D_OK;
  }
  // A code seen before was checked and decoded then.
  VertexDeclaration* found = nullptr;
  for (VertexDeclaration* d : fvfDeclarations_)
    if (d->fvf == code) found = d;
  if (!found) {
    VertexLayout layout;
    // A code that cannot be decoded fails here, before the binding or fvf has been touched.
    if (!LayoutFromFVF(code, &layout, nullptr)) return D3DERR_INVALIDCALL;
    found = new (std::nothrow) VertexDeclaration(this);
    if (!found) return E_OUTOFMEMORY;
    found->fvf = code;
    found->layout = std::move(layout);
    // Writes the decoded layout out as an ordinary element list with an end marker, so a
    // declaration made from a code has the same two parts as one from CreateVertexDeclaration. The
    // 0 is the default tessellation method.
    for (const VertexElement& e : found->layout.elements)
      found->elements.push_back(D3DVERTEXELEMENT9{e.stream, e.offset, e.type, 0, e.usage, e.usageIndex});
    found->elements.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
    // Kept by the device (a bind reference) for later SetFVF calls of the same code.
    Own(found);
    fvfDeclarations_.push_back(found);
  }
  Rebind(declaration, found);
  fvf = code;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* code) {
  if (!code) return D3DERR_INVALIDCALL;
  *code = fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!function) return D3DERR_INVALIDCALL;
  std::vector<DWORD> code;
  std::shared_ptr<ShaderProgram> program;
  // Compiling yields both the token code and the program, and the shader object is made after that
  // succeeds. The flag chooses the kind: false for vertex, true in CreatePixelShader, each with
  // the matching version from the caps.
  HRESULT hr = CompileShader(function, false, caps_.VertexShaderVersion, &code, &program);
  if (FAILED(hr)) return hr;
  VertexShader* s = new (std::nothrow) VertexShader(this);
  if (!s) return E_OUTOFMEMORY;
  s->code = std::move(code);
  s->program = std::move(program);
  *out = s;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  Rebind(vertexShader, static_cast<VertexShader*>(shader));
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = vertexShader;
  if (vertexShader) vertexShader->AddRef();
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!function) return D3DERR_INVALIDCALL;
  std::vector<DWORD> code;
  std::shared_ptr<ShaderProgram> program;
  HRESULT hr = CompileShader(function, true, caps_.PixelShaderVersion, &code, &program);
  if (FAILED(hr)) return hr;
  PixelShader* s = new (std::nothrow) PixelShader(this);
  if (!s) return E_OUTOFMEMORY;
  s->code = std::move(code);
  s->program = std::move(program);
  *out = s;
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  PixelShader* s = static_cast<PixelShader*>(shader);
  // Binding the same shader again keeps the current pixel state, so redundant calls do not cause a
  // rebuild.
  if (s != pixelShader) {
    Rebind(pixelShader, s);
    StateChanged();
  }
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = pixelShader;
  if (pixelShader) pixelShader->AddRef();
  return D3D_OK;
}

// N registers of M components each, both taken from the array's type. A start of 10 and a count of
// 2 on four-float registers copies 32 bytes into registers 10 and 11. The end is summed in 64 bits
// so that a large start cannot wrap past the check, and a range that does not fit is refused
// whole.
template <typename T, size_t N, size_t M>
static HRESULT SetConstants(T (&store)[N][M], UINT start, const T* data, UINT count) {
  if (!data || (uint64_t)start + count > N) return D3DERR_INVALIDCALL;
  std::memcpy(store[start], data, sizeof(T) * M * count);
  return D3D_OK;
}
template <typename T, size_t N, size_t M>
static HRESULT GetConstants(const T (&store)[N][M], UINT start, T* data, UINT count) {
  if (!data || (uint64_t)start + count > N) return D3DERR_INVALIDCALL;
  std::memcpy(data, store[start], sizeof(T) * M * count);
  return D3D_OK;
}
// Any nonzero BOOL is stored as TRUE, so a later read gives 1 even if the application passed
// another value.
template <size_t N>
static HRESULT SetBools(BOOL (&store)[N], UINT start, const BOOL* data, UINT count) {
  if (!data || (uint64_t)start + count > N) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) store[start + i] = data[i] ? TRUE : FALSE;
  return D3D_OK;
}
template <size_t N>
static HRESULT GetBools(const BOOL (&store)[N], UINT start, BOOL* data, UINT count) {
  if (!data || (uint64_t)start + count > N) return D3DERR_INVALIDCALL;
  std::memcpy(data, store + start, sizeof(BOOL) * count);
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT s, const float* d, UINT c) { return SetConstants(vsConstF, s, d, c); }
HRESULT Device::GetVertexShaderConstantF(UINT s, float* d, UINT c) { return GetConstants(vsConstF, s, d, c); }
HRESULT Device::SetVertexShaderConstantI(UINT s, const int* d, UINT c) { return SetConstants(vsConstI, s, d, c); }
HRESULT Device::GetVertexShaderConstantI(UINT s, int* d, UINT c) { return GetConstants(vsConstI, s, d, c); }
HRESULT Device::SetVertexShaderConstantB(UINT s, const BOOL* d, UINT c) { return SetBools(vsConstB, s, d, c); }
HRESULT Device::GetVertexShaderConstantB(UINT s, BOOL* d, UINT c) { return GetBools(vsConstB, s, d, c); }
HRESULT Device::SetPixelShaderConstantF(UINT s, const float* d, UINT c) {
  HRESULT hr = SetConstants(psConstF, s, d, c);
  // Pixel constants matter to the pixel state just while a pixel shader is bound. With none bound
  // the values are merely stored, and SetPixelShader marks the state stale when a shader arrives,
  // so they are picked up then. The integer and boolean setters follow the same rule.
  if (SUCCEEDED(hr) && pixelShader) StateChanged();
  return hr;
}
HRESULT Device::GetPixelShaderConstantF(UINT s, float* d, UINT c) { return GetConstants(psConstF, s, d, c); }
HRESULT Device::SetPixelShaderConstantI(UINT s, const int* d, UINT c) {
  HRESULT hr = SetConstants(psConstI, s, d, c);
  if (SUCCEEDED(hr) && pixelShader) StateChanged();
  return hr;
}
HRESULT Device::GetPixelShaderConstantI(UINT s, int* d, UINT c) { return GetConstants(psConstI, s, d, c); }
HRESULT Device::SetPixelShaderConstantB(UINT s, const BOOL* d, UINT c) {
  HRESULT hr = SetBools(psConstB, s, d, c);
  if (SUCCEEDED(hr) && pixelShader) StateChanged();
  return hr;
}
HRESULT Device::GetPixelShaderConstantB(UINT s, BOOL* d, UINT c) { return GetBools(psConstB, s, d, c); }

// A null buffer unbinds the stream, though offset and stride are still recorded. Whether they suit
// the buffer or the declaration is not checked here.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset, UINT stride) {
  if (stream >= 16 || stride > caps_.MaxStreamStride) return D3DERR_INVALIDCALL;
  VertexBuffer* b = static_cast<VertexBuffer*>(data);
  if (b && b->device() != this) return D3DERR_INVALIDCALL;
  Rebind(streams[stream].buffer, b);
  streams[stream].offset = offset;
  streams[stream].stride = stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** data, UINT* offset, UINT* stride) {
  if (stream >= 16 || !data || !offset || !stride) return D3DERR_INVALIDCALL;
  *data = streams[stream].buffer;
  if (*data) (*data)->AddRef();
  *offset = streams[stream].offset;
  *stride = streams[stream].stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  if (stream >= 16) return D3DERR_INVALIDCALL;
  // Instancing is not offered: only the plain frequency of 1 is accepted.
  if (setting != 1 && setting != 0) return D3DERR_INVALIDCALL;
  // 0 is accepted and stored as the plain frequency, so GetStreamSourceFreq then returns 1.
  streams[stream].frequency = 1;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream >= 16 || !setting) return D3DERR_INVALIDCALL;
  *setting = streams[stream].frequency;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* data) {
  IndexBuffer* b = static_cast<IndexBuffer*>(data);
  // A buffer from another device is refused; null passes and unbinds the index buffer.
  if (b && b->device() != this) return D3DERR_INVALIDCALL;
  Rebind(indices, b);
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** data) {
  if (!data) return D3DERR_INVALIDCALL;
  *data = indices;
  if (indices) indices->AddRef();
  return D3D_OK;
}

// ---- flushing ---------------------------------------------------------------------------------

void Device::FlushIfUsing(const void* object) {
  // Work already queued must run with the object's present contents, so this belongs before a
  // change to it. Objects the queue does not use cost no flush.
  if (renderer_.HasWork() && renderer_.Uses(object)) renderer_.Flush();
}

void Device::FlushAll() { renderer_.Flush(); }

void Device::TextureChanged(const TextureBase* texture) {
  // (A remembered state may hold a texture bound again later: none of them stays.)
  stateMemo_.clear();
  // The pointer led into the cleared list. Being null, it makes DrawPixelState build again even if
  // the texture is not bound now and nothing was marked stale.
  drawState_ = nullptr;
  for (const TextureBase* bound : textures)
    if (bound == texture) StateChanged();
}

// Drops the remembered states that list this texture in any of their 16 pixel slots. The pointer
// is compared but not followed, so the texture itself may already be destroyed.
void Device::ForgetStatesWith(const TextureBase* t) {
  std::erase_if(stateMemo_, [t](const StateMemo& m) { return std::find(m.textures, m.textures + 16, t) != m.textures + 16; });
  drawState_ = nullptr;  // (entries moved)
}

// Returns a reference into stateMemo_, which holds good until the entry is replaced or the list is
// cleared or trimmed. A caller that needs the state beyond that has to copy the shared_ptr.
const std::shared_ptr<PixelState>& Device::DrawPixelState() {
  // Quick path for draws with no state change between them. Both conditions are needed, because
  // trimming the list clears drawState_ without always marking the state stale.
  if (!pixelStateDirty_ && drawState_) return *drawState_;
  for (StateMemo& m : stateMemo_) {
    // A match needs a count of 0 and the same 16 pixel textures by address. The size is that of
    // the entry's array, so the vertex samplers after those 16 are not compared.
    if (m.differing != 0 || std::memcmp(m.textures, textures, sizeof(m.textures)) != 0) continue;
    drawState_ = &m.state;
    pixelStateDirty_ = false;
    return m.state;
  }
  // None remembered fits (or the one that did is gone): made from the states as they are.
  pixelStateDirty_ = true;
  std::shared_ptr<PixelState> state = CurrentPixelState();
  // (Entries stay where they are, each about 1 KB: the oldest made is the one replaced.)
  constexpr size_t kRemembered = 8;
  // While there is room a new entry is added, and stateMemoNext_ is pointed at it. This also
  // corrects the index after ForgetStatesWith has shortened the list.
  if (stateMemo_.size() < kRemembered) {
    // Room for all eight is reserved up front, so adding an entry does not move the others and
    // leave drawState_ dangling.
    stateMemo_.reserve(kRemembered);
    stateMemo_.emplace_back();
    stateMemoNext_ = stateMemo_.size() - 1;
  }
  StateMemo& m = stateMemo_[stateMemoNext_];
  // Wraps round the eight places: filling index 7 sets the next to 0, so the ninth state
  // overwrites the first one made.
  stateMemoNext_ = (stateMemoNext_ + 1) % kRemembered;
  // The entry records the render states as they are now, so its count starts at 0, and
  // SetRenderState keeps it right from here on.
  std::memcpy(m.rs, rs, sizeof(rs));
  m.differing = 0;
  std::memcpy(m.textures, textures, sizeof(m.textures));
  // In a reused entry this gives up its share of the earlier state; that state lives on if
  // something else still holds a share.
  m.state = std::move(state);
  drawState_ = &m.state;
  return m.state;
}

}  // namespace d3d9

// Lets tests put a device into the lost state: resettable chooses between waiting for Reset and
// refusing it. The casts are unchecked, so the pointer must come from this implementation; null is
// ignored.
void D3D9TestLoseDevice(IDirect3DDevice9* device, bool resettable) {
  if (device) static_cast<d3d9::Device*>(static_cast<IDirect3DDevice9Ex*>(device))->Lose(resettable);
}
