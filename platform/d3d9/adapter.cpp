// The Direct3D 9 object: one adapter, its display modes, capabilities and format support,
// device creation, and the process-wide controls.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/controls.h"
#include "platform/d3d9/device.h"
#include "platform/win/modules.h"

namespace d3d9 {

// ---- controls -----------------------------------------------------------------------------

Controls& GetControls() {
  // Built on the first call. The reference is to shared state, so a caller must hold
  // ControlsMutex() for as long as it uses it; this function does not lock.
  static Controls controls;
  return controls;
}

std::mutex& ControlsMutex() {
  // The mutex is not recursive. Code that holds it must not call Faults(), FormatRefused(),
  // ShaderVersions() or DesktopMode(), since each of them locks it again.
  static std::mutex mutex;
  return mutex;
}

// Rounds a decimal version down to a supported one: 300 and above give 0x0300, 200 to 299 give
// 0x0200, and anything lower gives 0, no shaders. strtol stops at the first character that is not
// a digit, so "300,200" reads as 300. ok is false only when no number was found.
static DWORD ParseVersion(const char* text, bool* ok) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  *ok = end != text;
  if (v >= 300) return 0x0300;
  if (v >= 200) return 0x0200;
  return 0;
}

// The versions are picked in a fixed order: an override set by D3D9TestSetShaderVersions, then the
// environment variable, then 2.0 for both. The result has the major version in the high byte and
// the minor in the low one, which FillCaps relies on.
void ShaderVersions(DWORD* vertexVersion, DWORD* pixelVersion) {
  {
    std::lock_guard<std::mutex> lock(ControlsMutex());
    const Controls& c = GetControls();
    if (c.shaderOverride) {
      *vertexVersion = c.vertexShaderVersion;
      *pixelVersion = c.pixelShaderVersion;
      return;
    }
  }
  *vertexVersion = *pixelVersion = 0x0200;
  // KYLIB_SHADER_MODEL=N sets both (0, 200 or 300); "V,P" sets them apart.
  const char* env = std::getenv("KYLIB_SHADER_MODEL");
  if (!env || !*env) return;
  bool ok = false;
  DWORD first = ParseVersion(env, &ok);
  // Text that does not start with a number, such as ",300", is ignored as a whole and both
  // versions stay at 0x0200.
  if (!ok) return;
  *vertexVersion = *pixelVersion = first;
  // The first number has already been given to both, so "300,200" ends as vertex 0x0300 and pixel
  // 0x0200, while "300," fails to parse after the comma and leaves both at 0x0300.
  if (const char* comma = std::strchr(env, ',')) {
    DWORD second = ParseVersion(comma + 1, &ok);
    if (ok) *pixelVersion = second;
  }
}

// A refusal applies to one kind of use: plain, render target or depth-stencil. A format refused
// with usage 0 can still be a render target. Other usage bits are masked off before the
// comparison, so they cannot hide a match.
bool FormatRefused(D3DFORMAT format, DWORD usage) {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  for (const auto& r : GetControls().refused) {
    if (r.first != format) continue;
    DWORD kind = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
    if (r.second == kind) return true;
  }
  return false;
}

// Hands out a copy taken under the lock, so callers see one consistent set of faults and may go on
// to call functions that take the lock themselves.
static D3D9TestFaults Faults() {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  return GetControls().faults;
}

// ---- entry points ---------------------------------------------------------------------------

}  // namespace d3d9

using namespace d3d9;

// There is no error code here, so a wrong SDK version and the simulated absence of Direct3D 9 both
// come back as null.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION || Faults().noDirect3D9) return nullptr;
  return new Adapter(false);
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
  // noDirect3D9 takes away both entry points, noDirect3D9Ex only this one, which lets a caller's
  // fallback to Direct3DCreate9 be exercised. The output is already null by now, so it is null
  // after each failure.
  D3D9TestFaults faults = Faults();
  if (faults.noDirect3D9 || faults.noDirect3D9Ex) return D3DERR_NOTAVAILABLE;
  *out = new Adapter(true);
  return D3D_OK;
}

// Run from PlatformRegisterBuiltinModules, this makes both creation functions available to
// look-ups by name in "d3d9.dll".
void PlatformRegisterD3D9Module() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(Direct3DCreate9),
      KY_MODULE_ENTRY(Direct3DCreate9Ex),
  };
  PlatformRegisterModule("d3d9.dll", entries, sizeof(entries) / sizeof(entries[0]));
}

// Replaces the whole set. To change one fault and keep the others, start from what
// D3D9TestGetFaults returns. The creation functions read the set on each call, so a change counts
// from the next one.
void D3D9TestSetFaults(const D3D9TestFaults& faults) {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  GetControls().faults = faults;
}

D3D9TestFaults D3D9TestGetFaults() { return Faults(); }

void D3D9TestRefuseFormat(D3DFORMAT format, DWORD usage) {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  // Only the two bits that FormatRefused compares are stored; any other bit kept here would stop
  // the entry from ever matching. Entries add up until D3D9TestResetControls.
  GetControls().refused.emplace_back(format, usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
}

void D3D9TestSetDesktopFormat(D3DFORMAT format) {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  // Affects the format that DesktopMode reports, not its size or refresh rate, and not which
  // formats Modes lists.
  GetControls().desktopFormat = format;
}

// Modes returns an empty list for a removed format, so its mode count becomes 0 and each
// enumeration index for it is refused.
void D3D9TestRemoveModeFormat(D3DFORMAT format) {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  GetControls().removedModeFormats.push_back(format);
}

void D3D9TestSetShaderVersions(DWORD vertexVersion, DWORD pixelVersion) {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  Controls& c = GetControls();
  c.shaderOverride = true;
  // The mask drops the shader type tag in the high word: 0xFFFE0300, as D3DVS_VERSION(3, 0) makes
  // it, becomes 0x0300, the form ShaderVersions returns. Unlike the environment variable, the
  // value is not rounded to a supported version.
  c.vertexShaderVersion = vertexVersion & 0xffff;
  c.pixelShaderVersion = pixelVersion & 0xffff;
}

void D3D9TestResetControls() {
  std::lock_guard<std::mutex> lock(ControlsMutex());
  // Assigning a fresh object clears refusals, removed formats, faults and versions in one step, so
  // a newly added field is reset without a change here.
  GetControls() = Controls();
}

namespace d3d9 {

// ---- the adapter ----------------------------------------------------------------------------

HRESULT Adapter::QueryInterface(REFIID riid, void** object) {
  // The Ex interface is admitted only when ex_ is set; a plain object must not answer for it, as
  // callers use this query to find out whether Ex is there. One pointer serves all three, because
  // IDirect3D9Ex derives from IDirect3D9 and that from IUnknown.
  return AnswerQuery(static_cast<IDirect3D9Ex*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3D9 || (ex_ && riid == IID_IDirect3D9Ex), object);
}

HRESULT Adapter::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
  if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
  std::memset(id, 0, sizeof(*id));
  std::strcpy(id->Driver, "kylib_d3d9.dll");
  std::strcpy(id->Description, "KyLib Software Direct3D 9 Device");
  std::strcpy(id->DeviceName, "\\\\.\\DISPLAY1");
  // Four 16-bit parts, highest first: 9, 18, 0 and 1, so the version reads as 9.18.0.1.
  id->DriverVersion.QuadPart = ((LONGLONG)9 << 48) | ((LONGLONG)18 << 32) | 1;
  id->VendorId = 0x4b59;
  id->DeviceId = 0x0009;
  id->DeviceIdentifier = GUID{0x4b1a6e7f, 0x0001, 0x0009, {0x4b, 0x79, 0x4c, 0x69, 0x62, 0x00, 0x00, 0x01}};
  id->WHQLLevel = (flags & D3DENUM_WHQL_LEVEL) ? 1 : 0;
  return D3D_OK;
}

// True only when SDL drives a real display. The "dummy" and "offscreen" drivers count as none,
// which makes Modes and DesktopMode use their built-in values, for example in a run without a
// screen.
static bool VideoUp() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Builds the list anew on each call, sorted and without duplicates. The count and enumeration
// methods both depend on it, so an index stays good between two calls as long as the controls and
// the display do not change.
std::vector<D3DDISPLAYMODE> Adapter::Modes(D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> modes;
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_R5G6B5 && format != D3DFMT_X1R5G5B5 &&
      format != D3DFMT_A8R8G8B8 && format != D3DFMT_A1R5G5B5)
    return modes;
  if (format == D3DFMT_A8R8G8B8 || format == D3DFMT_A1R5G5B5) return modes;  // not display formats
  {
    // This block ends the lock before DesktopMode is called below; that function takes the same
    // mutex, and holding it until then would deadlock.
    std::lock_guard<std::mutex> lock(ControlsMutex());
    for (D3DFORMAT removed : GetControls().removedModeFormats)
      if (removed == format) return modes;
  }
  // X1R5G5B5 modes are not listed by current drivers; R5G6B5 stands for 16 bits.
  if (format == D3DFMT_X1R5G5B5) return modes;
  if (VideoUp()) {
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
      // SDL reports 0 for an unknown refresh rate, which becomes 60. The requested format is
      // written into each entry whatever pixel format SDL names for the mode.
      D3DDISPLAYMODE d{(UINT)m.w, (UINT)m.h, (UINT)(m.refresh_rate ? m.refresh_rate : 60), format};
      modes.push_back(d);
    }
  }
  // The usual sizes are offered as well, up to the desktop's (a full-screen mode is shown in
  // the window at that size, so any size up to the display works).
  {
    static const UINT kSizes[][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768},
                                     {1280, 720}, {1280, 1024}, {1920, 1080}};
    const D3DDISPLAYMODE desktop = DesktopMode();
    // Taken before any usual size is added, since the loop would make the list non-empty. With no
    // real modes, all the sizes are offered at 60 Hz. With real ones, a 1366x768 desktop admits
    // the sizes up to 1280x720 and leaves out 1280x1024 and 1920x1080.
    const bool real = !modes.empty();
    for (const auto& s : kSizes)
      if (!real || (s[0] <= desktop.Width && s[1] <= desktop.Height))
        modes.push_back(D3DDISPLAYMODE{s[0], s[1], real ? desktop.RefreshRate : 60, format});
  }
  // Ascending by width, then height, then refresh rate. The sort must come before std::unique,
  // which removes only equal neighbours.
  std::sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    if (a.Width != b.Width) return a.Width < b.Width;
    if (a.Height != b.Height) return a.Height < b.Height;
    return a.RefreshRate < b.RefreshRate;
  });
  // SDL can list one size several times with different pixel formats, and a usual size may repeat
  // a real mode. Such entries are now identical, since all carry the same format, and one of each
  // is kept.
  modes.erase(std::unique(modes.begin(), modes.end(),
                          [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
                            return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate;
                          }),
              modes.end());
  return modes;
}

// Starts from 1920x1080 at 60 Hz and replaces size and rate only if SDL has a real display and
// answers. The format always comes from the controls, never from SDL.
D3DDISPLAYMODE Adapter::DesktopMode() {
  D3DDISPLAYMODE mode{1920, 1080, 60, D3DFMT_X8R8G8B8};
  {
    std::lock_guard<std::mutex> lock(ControlsMutex());
    mode.Format = GetControls().desktopFormat;
  }
  if (VideoUp()) {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
      mode.Width = (UINT)m.w;
      mode.Height = (UINT)m.h;
      mode.RefreshRate = (UINT)(m.refresh_rate ? m.refresh_rate : 60);
    }
  }
  return mode;
}

UINT Adapter::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter != 0) return 0;
  return (UINT)Modes(format).size();
}

// Indexes run from 0 to GetAdapterModeCount minus 1. A format without modes has an empty list, so
// even index 0 is an invalid call, and out is not written.
HRESULT Adapter::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
  std::vector<D3DDISPLAYMODE> modes = Modes(format);
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  *out = modes[mode];
  return D3D_OK;
}

HRESULT Adapter::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  *mode = DesktopMode();
  return D3D_OK;
}

void Adapter::ModeEx(const D3DDISPLAYMODE& m, D3DDISPLAYMODEEX* out) {
  out->Size = sizeof(D3DDISPLAYMODEEX);
  out->Width = m.Width;
  out->Height = m.Height;
  out->RefreshRate = m.RefreshRate;
  out->Format = m.Format;
  out->ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
}

UINT Adapter::GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter) {
  if (adapter != 0 || !filter) return 0;
  // Only the filter's Format selects the list, the same way as in EnumAdapterModesEx, so the count
  // and the indexes agree.
  return (UINT)Modes(filter->Format).size();
}

HRESULT Adapter::EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER* filter, UINT mode,
                                    D3DDISPLAYMODEEX* out) {
  if (adapter != 0 || !filter || !out) return D3DERR_INVALIDCALL;
  std::vector<D3DDISPLAYMODE> modes = Modes(filter->Format);
  if (mode >= modes.size()) return D3DERR_INVALIDCALL;
  ModeEx(modes[mode], out);
  return D3D_OK;
}

HRESULT Adapter::GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* out, D3DDISPLAYROTATION* rotation) {
  if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
  ModeEx(DesktopMode(), out);
  // The rotation is optional, and the display is always reported as unrotated.
  if (rotation) *rotation = D3DDISPLAYROTATION_IDENTITY;
  return D3D_OK;
}

// Formats the screen itself may have, so none with alpha. X1R5G5B5 is accepted here even though
// Modes lists no modes for it.
static bool DisplayFormat(D3DFORMAT f) {
  return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5;
}
// A back buffer may also carry alpha, which the display formats leave out.
static bool BackBufferFormat(D3DFORMAT f) {
  return DisplayFormat(f) || f == D3DFMT_A8R8G8B8 || f == D3DFMT_A1R5G5B5;
}

HRESULT Adapter::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                 D3DFORMAT backBufferFormat, BOOL windowed) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!DisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format means "same as the display", but only in a window. In full
  // screen it stays unknown and fails the next check.
  if (backBufferFormat == D3DFMT_UNKNOWN && windowed) backBufferFormat = adapterFormat;
  if (!BackBufferFormat(backBufferFormat)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// The order of the tests matters: a refusal set by a test wins over everything, depth-stencil use
// is settled before the resource type is looked at, and buffers are settled before the texture
// rules, which would judge them by the wrong property.
bool Adapter::UsableFormat(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  const FormatInfo& info = GetFormatInfo(format);
  if (FormatRefused(format, usage)) return false;
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    // Depth formats are usable as plain surfaces only; asking for a depth texture gets false.
    return info.kind == FormatKind::kDepth && (type == D3DRTYPE_SURFACE);
  }
  // No cube textures at all, in step with FillCaps, whose TextureCaps has no cube map bit.
  // Changing one means changing the other.
  if (type == D3DRTYPE_CUBETEXTURE) return false;
  if (type == D3DRTYPE_VERTEXBUFFER) return format == D3DFMT_VERTEXDATA;
  if (type == D3DRTYPE_INDEXBUFFER) return info.kind == FormatKind::kIndex;
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (!info.renderTarget) return false;
    // Volumes cannot be rendered to, even in a format that is otherwise a render target.
    return type == D3DRTYPE_SURFACE || type == D3DRTYPE_TEXTURE;
  }
  if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE) {
    return info.kind == FormatKind::kColor && info.texture;
  }
  if (type == D3DRTYPE_VOLUMETEXTURE || type == D3DRTYPE_VOLUME)
    return info.texture && info.kind == FormatKind::kColor;
  return info.texture;
}

HRESULT Adapter::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                   D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL || !DisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
  if (!UsableFormat(checkFormat, usage, resourceType)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_SRGBWRITE) && !GetFormatInfo(checkFormat).renderTarget) return D3DERR_NOTAVAILABLE;
  // D3DOK_NOAUTOGEN is a success code: the format is usable, but its mip levels will not be
  // generated. Callers that test only with SUCCEEDED do not see the difference, so it comes after
  // all the refusals.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) return D3DOK_NOAUTOGEN;
  return D3D_OK;
}

HRESULT Adapter::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                            D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  // Cleared ahead of the remaining checks, so a refused type reports 0 quality levels instead of
  // leaving the caller's value in place.
  if (qualityLevels) *qualityLevels = 0;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const FormatInfo& info = GetFormatInfo(format);
  if (!info.renderTarget && info.kind != FormatKind::kDepth) return D3DERR_NOTAVAILABLE;
  // The device renders one sample per pixel.
  if (multiSample != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  // The number of levels, not the highest one: 1 means that quality 0 is the sole valid choice.
  if (qualityLevels) *qualityLevels = 1;
  return D3D_OK;
}

HRESULT Adapter::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                        D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!GetFormatInfo(renderTargetFormat).renderTarget) return D3DERR_NOTAVAILABLE;
  // Going through UsableFormat makes refusals set by tests count here too. The two formats are
  // judged separately; no pairing of their bit depths is required.
  if (!UsableFormat(depthFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Adapter::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const FormatInfo& s = GetFormatInfo(source);
  const FormatInfo& t = GetFormatInfo(target);
  // The source must be a colour format and the target one that can be rendered to; the two need
  // not be related in size or layout.
  if (s.kind != FormatKind::kColor || !t.renderTarget) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

void Adapter::FillCaps(D3DCAPS9* c) {
  // Whatever is not set below stays 0, which a caller reads as unsupported or as a limit of zero.
  std::memset(c, 0, sizeof(*c));
  DWORD vs = 0, ps = 0;
  ShaderVersions(&vs, &ps);
  c->DeviceType = D3DDEVTYPE_HAL;
  c->AdapterOrdinal = 0;
  c->Caps = D3DCAPS_READ_SCANLINE;
  c->Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_DYNAMICTEXTURES;
  c->Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
               D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
               D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
  c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                         D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                         D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                         D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_FOGVERTEXCLAMPED;
  c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                  D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                  D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                  D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  // One bit for each of the eight comparison functions, so all of them are offered for depth and
  // alpha tests.
  c->ZCmpCaps = c->AlphaCmpCaps = 0xff;
  c->SrcBlendCaps = c->DestBlendCaps = 0x3fff;
  c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                 D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
  c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                   D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP;
  c->TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                         D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                         D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c->VolumeTextureFilterCaps = c->TextureFilterCaps;
  c->TextureAddressCaps = c->VolumeTextureAddressCaps =
      D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
      D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c->MaxTextureWidth = c->MaxTextureHeight = 4096;
  c->MaxVolumeExtent = 512;
  c->MaxTextureRepeat = 8192;
  c->MaxTextureAspectRatio = 4096;
  c->MaxAnisotropy = 16;
  c->MaxVertexW = 1e10f;
  c->GuardBandLeft = c->GuardBandTop = -16384.0f;
  c->GuardBandRight = c->GuardBandBottom = 16384.0f;
  c->ExtentsAdjust = 0.0f;
  c->StencilCaps = 0xff | D3DSTENCILCAPS_TWOSIDED;
  // The low part of FVFCaps is a count, not a set of flags: up to 8 sets of texture coordinates.
  c->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  // The texture operations are offered except the two bump mapping ones, which are taken out of
  // the mask.
  c->TextureOpCaps = 0x03ffffff & ~(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);
  c->MaxTextureBlendStages = 8;
  c->MaxSimultaneousTextures = 8;
  c->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                            D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
  c->MaxActiveLights = 8;
  c->MaxUserClipPlanes = 0;
  c->MaxVertexBlendMatrices = 4;
  c->MaxVertexBlendMatrixIndex = 0;
  c->MaxPointSize = 256.0f;
  c->MaxPrimitiveCount = 0xfffff;
  c->MaxVertexIndex = 0xffffff;
  c->MaxStreams = 16;
  c->MaxStreamStride = 255;
  // Splits the version into its bytes: 0x0300 gives major 3 and minor 0. With shaders turned off
  // this yields version 0.0, and the constant count and pixel value range below drop to 0 with it.
  c->VertexShaderVersion = D3DVS_VERSION(vs >> 8, vs & 0xff);
  c->MaxVertexShaderConst = vs ? 256 : 0;
  c->PixelShaderVersion = D3DPS_VERSION(ps >> 8, ps & 0xff);
  c->PixelShader1xMaxValue = ps ? 65504.0f : 0.0f;
  c->DevCaps2 = 0;
  c->MasterAdapterOrdinal = 0;
  c->AdapterOrdinalInGroup = 0;
  c->NumberOfAdaptersInGroup = 1;
  c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                 D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N |
                 D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
  c->NumSimultaneousRTs = 1;
  c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                             D3DPTFILTERCAPS_MAGFLINEAR;
  // The 2.x blocks are filled for 3.0 as well, since a 3.0 device also runs 2.0 shaders. Dynamic
  // flow control is announced from 3.0 on; below 2.0 everything here stays 0.
  if (vs >= 0x0200) {
    c->VS20Caps.DynamicFlowControlDepth = vs >= 0x0300 ? 24 : 0;
    c->VS20Caps.NumTemps = 32;
    c->VS20Caps.StaticFlowControlDepth = 4;
    c->MaxVShaderInstructionsExecuted = 65535;
  }
  if (ps >= 0x0200) {
    c->PS20Caps.DynamicFlowControlDepth = ps >= 0x0300 ? 24 : 0;
    c->PS20Caps.NumTemps = 32;
    c->PS20Caps.StaticFlowControlDepth = ps >= 0x0300 ? 4 : 0;
    c->PS20Caps.NumInstructionSlots = 512;
    c->MaxPShaderInstructionsExecuted = 65535;
  }
  if (vs >= 0x0300) c->MaxVertexShader30InstructionSlots = 32768;
  if (ps >= 0x0300) c->MaxPixelShader30InstructionSlots = 32768;
  // Vertex textures come with vertex shader 3.0, and only point filtering is offered for them.
  c->VertexTextureFilterCaps = vs >= 0x0300 ? (D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT) : 0;
}

HRESULT Adapter::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  FillCaps(caps);
  return D3D_OK;
}

HMONITOR Adapter::GetAdapterMonitor(UINT adapter) {
  // A fixed non-null token for the one adapter, not a handle obtained from the window system;
  // other adapters get null.
  return adapter == 0 ? reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(1)) : nullptr;
}

HRESULT Adapter::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                              D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  // Create writes an Ex pointer, and the address of a plain device pointer cannot stand in for
  // one, hence the local. It stays null if Create fails, so the caller then gets null too.
  IDirect3DDevice9Ex* out = nullptr;
  HRESULT hr = Create(adapter, type, focus, flags, parameters, false, &out);
  *device = out;
  return hr;
}

HRESULT Adapter::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                                IDirect3DDevice9Ex** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!ex_) return D3DERR_INVALIDCALL;
  // The mode must be given for full screen and must be null in a window. Null parameters with a
  // null mode pass this point and are turned down by Create.
  if (parameters && !parameters->Windowed) {
    if (!fullscreenMode || fullscreenMode->Size != sizeof(D3DDISPLAYMODEEX)) return D3DERR_INVALIDCALL;
  } else if (fullscreenMode) {
    return D3DERR_INVALIDCALL;
  }
  // This fault closes only the Ex route; CreateDevice still works, so a fallback from one to the
  // other can be tried out.
  if (Faults().refuseDeviceEx) return D3DERR_NOTAVAILABLE;
  return Create(adapter, type, focus, flags, parameters, true, device);
}

HRESULT Adapter::Create(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                        bool ex, IDirect3DDevice9Ex** device) {
  if (adapter != 0 || !parameters) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  const DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                            D3DCREATE_MIXED_VERTEXPROCESSING);
  // Exactly one vertex processing flag must be set. Two together, such as software and hardware,
  // equal none of the three values and are refused, as is none at all.
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if ((flags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING) return D3DERR_INVALIDCALL;
  // Full screen needs a window from either the focus argument or the parameters. A windowed device
  // with neither gets past this check.
  if (!focus && !parameters->hDeviceWindow && !parameters->Windowed) return D3DERR_INVALIDCALL;
  // Simulated faults come after the argument checks, so an invalid call still reports
  // D3DERR_INVALIDCALL while they are active.
  D3D9TestFaults faults = Faults();
  if (faults.refuseDevice) return D3DERR_NOTAVAILABLE;
  // Mixed processing counts as hardware here, which leaves software as the only way through.
  if (faults.refuseHardwareVertexProcessing && vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING) return D3DERR_NOTAVAILABLE;
  Device* d = new (std::nothrow) Device(this, ex, adapter, type, focus, flags);
  if (!d) return E_OUTOFMEMORY;
  HRESULT hr = d->Init(parameters);
  if (FAILED(hr)) {
    // The device is COM counted, so it is given up with Release, not delete. The output is written
    // only on success; both callers have set theirs to null beforehand.
    d->Release();
    return hr;
  }
  *device = d;
  return D3D_OK;
}

}  // namespace d3d9
