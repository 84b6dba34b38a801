// The DirectDraw 7 object: vertical-blank waits and raster status.
#include "platform/ddraw/ddraw.h"

#include <atomic>
#include <new>

#include "platform/d3d9/testing_d3d9.h"
#include "platform/ddraw/vblank_clock.h"
#include "platform/win/modules.h"

namespace {

// Implements a reference-counted DirectDraw object whose timing answers come from the vblank
// clock, plus the two ways to obtain one. DirectDrawCreateEx hands out an object that is ready to
// use, while the registered COM classes hand out one that needs Initialize first. Until then its
// display calls return DDERR_NOTINITIALIZED. The two registration functions at the end publish
// these routes and must run before either can be found by module or class.
class DirectDraw final : public IDirectDraw7 {
 public:
  explicit DirectDraw(bool initialised) : initialised_(initialised) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirectDraw7) {
      // The returned pointer carries its own reference, which the caller must release.
      AddRef();
      *object = static_cast<IDirectDraw7*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone after the delete; the atomic
    // decrement lets only one caller see zero.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Initialize(GUID* driver) override {
    if (initialised_) return DDERR_ALREADYINITIALIZED;
    if (driver) return DDERR_INVALIDPARAMS;  // only the primary display is offered
    // A refusal leaves the object uninitialised, so a later call can still succeed.
    if (D3D9TestGetFaults().refuseDirectDrawInitialize) return DDERR_NODIRECTDRAWHW;
    initialised_ = true;
    return DD_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    const bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0, full = (flags & DDSCL_FULLSCREEN) != 0;
    // Exclusive and full-screen must come together: 0x11 passes this check, 0x10 or 0x01 alone
    // does not.
    if (exclusive != full) return DDERR_INVALIDPARAMS;
    // Modifier flags are not enough by themselves; DDSCL_MULTITHREADED alone is refused.
    if (!(flags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE | DDSCL_SETFOCUSWINDOW | DDSCL_SETDEVICEWINDOW)))
      return DDERR_INVALIDPARAMS;
    if ((flags & DDSCL_NORMAL) && exclusive) return DDERR_INVALIDPARAMS;
    if (exclusive && !window) return DDERR_INVALIDPARAMS;
    // Stored only after every check, so a refused call keeps the previous window and level.
    window_ = window;
    level_ = flags;
    return DD_OK;
  }

  HRESULT WaitForVerticalBlank(DWORD flags, HANDLE) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    // The whole value is compared, not single bits, so BLOCKBEGIN combined with BLOCKEND is
    // invalid.
    switch (flags) {
      case DDWAITVB_BLOCKBEGIN: vblank::WaitForBlankStart(); return DD_OK;
      case DDWAITVB_BLOCKEND:
        // WaitForBlankEnd returns at once outside a blank, so from a visible line the next blank
        // must be reached first.
        if (!vblank::RasterNow().inVBlank) vblank::WaitForBlankStart();
        vblank::WaitForBlankEnd();
        return DD_OK;
      case DDWAITVB_BLOCKBEGINEVENT: return DDERR_UNSUPPORTED;
      default: return DDERR_INVALIDPARAMS;
    }
  }

  HRESULT GetScanLine(LPDWORD scanLine) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (!scanLine) return DDERR_INVALIDPARAMS;
    // One snapshot supplies both the line and the status, so the two cannot disagree.
    vblank::Raster r = vblank::RasterNow();
    *scanLine = r.scanLine;
    // The blank is reported through a failure code, yet the line has been written by then, as 0.
    return r.inVBlank ? DDERR_VERTICALBLANKINPROGRESS : DD_OK;
  }

  HRESULT GetVerticalBlankStatus(LPBOOL inVerticalBlank) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (!inVerticalBlank) return DDERR_INVALIDPARAMS;
    *inVerticalBlank = vblank::RasterNow().inVBlank ? TRUE : FALSE;
    return DD_OK;
  }

  HRESULT GetMonitorFrequency(LPDWORD frequency) override {
    if (!initialised_) return DDERR_NOTINITIALIZED;
    if (!frequency) return DDERR_INVALIDPARAMS;
    *frequency = (DWORD)vblank::RefreshRate();
    return DD_OK;
  }

  HRESULT RestoreDisplayMode() override { return initialised_ ? DD_OK : DDERR_NOTINITIALIZED; }

 private:
  std::atomic<ULONG> refs_{1};
  bool initialised_;
  HWND window_ = nullptr;
  DWORD level_ = 0;
};

HRESULT CreateDirectDrawObject(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  DirectDraw* dd = new (std::nothrow) DirectDraw(false);
  if (!dd) return E_OUTOFMEMORY;
  // The new object starts with one reference and a successful query adds another. Releasing the
  // first leaves the caller with exactly one, or deletes the object if the interface was refused.
  HRESULT hr = dd->QueryInterface(iid, object);
  dd->Release();
  return hr;
}

}  // namespace

HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer) {
  if (!object) return DDERR_INVALIDPARAMS;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  if (guid) return DDERR_INVALIDPARAMS;
  // The same test switch that makes Initialize fail, since this route never calls Initialize.
  if (D3D9TestGetFaults().refuseDirectDrawInitialize) return DDERR_NODIRECTDRAWHW;
  *object = static_cast<IDirectDraw7*>(new (std::nothrow) DirectDraw(true));
  return *object ? DD_OK : E_OUTOFMEMORY;
}

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // The callback takes non-const strings, so it gets writable local arrays; it must copy them to
  // keep them past the call.
  char description[] = "Primary Display Driver";
  char name[] = "display";
  // The null GUID stands for the primary display, the only value DirectDrawCreateEx accepts. With
  // a single device to report, the callback's answer to stop or continue changes nothing.
  callback(nullptr, description, name, context, reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(1)));
  return DD_OK;
}

void PlatformRegisterDirectDrawModule() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(DirectDrawCreateEx),
      KY_MODULE_ENTRY(DirectDrawEnumerateExA),
  };
  PlatformRegisterModule("ddraw.dll", entries, sizeof(entries) / sizeof(entries[0]));
}

void PlatformRegisterDirectDrawClasses() {
  // Both class identifiers create the same object, which answers only to IUnknown and
  // IDirectDraw7.
  PlatformRegisterComClass(CLSID_DirectDraw7, &CreateDirectDrawObject);
  PlatformRegisterComClass(CLSID_DirectDraw, &CreateDirectDrawObject);
}
