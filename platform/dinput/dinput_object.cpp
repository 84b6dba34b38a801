// The DirectInput 7 and 8 objects: created through COM (CLSID_DirectInput, CLSID_DirectInput8)
// or the modules' entries, initialised with a version, and the makers of devices and the
// enumeration of game controllers.
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "platform/dinput/dinput_device.h"
#include "platform/win/modules.h"

namespace kydi {

namespace {

// One implementation for both versions: the version decides the interface it answers to and
// the device types it reports.
class DirectInput final : public IDirectInput7A, public IDirectInput8A {
 public:
  // The family is 7 or 8 and is fixed here. No device can be made or enumerated until Initialize
  // has accepted a version.
  explicit DirectInput(int family) : family_(family) {}
  ~DirectInput() override {
    // Pairs with the single RetainInput in Initialize; an object that was not initialised has
    // nothing to give back.
    if (initialised_) ReleaseInput();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The two interfaces are separate bases of the object, so the pointer handed out must come
    // from the cast that matches the family. A family 7 object refuses the version 8 interface,
    // and the other way round.
    if (family_ == 7 && (iid == IID_IDirectInput7A || iid == IID_IUnknown)) {
      *object = static_cast<IDirectInput7A*>(this);
    } else if (family_ == 8 && (iid == IID_IDirectInput8A || iid == IID_IUnknown)) {
      *object = static_cast<IDirectInput8A*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Family 7 accepts versions 0x0300 to 0x0700, family 8 just 0x0800. A refused call leaves the
  // object's state as it was.
  HRESULT Initialize(HINSTANCE instance, DWORD version) override {
    if (!instance) return DIERR_INVALIDPARAM;
    if (family_ == 7 && (version < 0x0300 || version > 0x0700)) return version < 0x0300 ? DIERR_OLDDIRECTINPUTVERSION : DIERR_BETADIRECTINPUTVERSION;
    if (family_ == 8 && version != 0x0800) return version < 0x0800 ? DIERR_OLDDIRECTINPUTVERSION : DIERR_BETADIRECTINPUTVERSION;
    // A repeated call may change the version but must not retain the input again, because the
    // destructor releases it once.
    if (!initialised_) RetainInput();
    initialised_ = true;
    version_ = (int)version;
    return DI_OK;
  }

  // DirectInput 7
  HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICEA* out, LPUNKNOWN outer) override {
    return Create(device, family_ == 8 ? IID_IDirectInputDevice8A : IID_IDirectInputDevice7A, reinterpret_cast<void**>(out), outer);
  }
  HRESULT CreateDeviceEx(REFGUID device, REFIID iid, LPVOID* out, LPUNKNOWN outer) override {
    return Create(device, iid, out, outer);
  }
  // DirectInput 8
  HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
    return Create(device, IID_IDirectInputDevice8A, reinterpret_cast<void**>(out), outer);
  }

  HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID user, DWORD flags) override {
    if (!callback) return DIERR_INVALIDPARAM;
    if (!initialised_) return DIERR_NOTINITIALIZED;
    // Family 8 takes a device class here, family 7 a device type whose low byte selects the kind:
    // 0x0104, a joystick with a subtype, still selects the controllers. A type that matches none
    // of these tests gives an empty enumeration and DI_OK.
    const bool all = family_ == 8 ? type == DI8DEVCLASS_ALL : type == 0;
    const bool controllers = all || (family_ == 8 ? type == DI8DEVCLASS_GAMECTRL : GET_DIDEVICE_TYPE(type) == DIDEVTYPE_JOYSTICK);
    const bool keyboards = all || (family_ == 8 ? type == DI8DEVCLASS_KEYBOARD : GET_DIDEVICE_TYPE(type) == DIDEVTYPE_KEYBOARD);
    const bool mice = all || (family_ == 8 ? type == DI8DEVCLASS_POINTER : GET_DIDEVICE_TYPE(type) == DIDEVTYPE_MOUSE);
    const bool forceOnly = (flags & DIEDFL_FORCEFEEDBACK) != 0;
    DIDEVICEINSTANCEA instance;
    // Reports one system device and returns false once the callback asks to stop. An unwanted
    // device returns true, so the enumeration goes on to the next kind; with DIEDFL_FORCEFEEDBACK
    // the mouse and the keyboard are passed over this way.
    auto system = [&](bool wanted, REFGUID guid, DWORD type7, DWORD type8, const char* name) {
      if (!wanted || forceOnly) return true;
      std::memset(&instance, 0, sizeof instance);
      instance.dwSize = sizeof instance;
      instance.guidInstance = instance.guidProduct = guid;
      instance.dwDevType = family_ == 8 ? type8 : type7;
      std::snprintf(instance.tszInstanceName, MAX_PATH, "%s", name);
      std::snprintf(instance.tszProductName, MAX_PATH, "%s", name);
      return callback(&instance, user) != DIENUM_STOP;
    };
    // A stop asked for by the callback is not an error, so the caller gets DI_OK as after a full
    // run.
    if (!system(mice, GUID_SysMouse, DIDEVTYPE_MOUSE, DI8DEVTYPE_MOUSE, "Mouse")) return DI_OK;
    if (!system(keyboards, GUID_SysKeyboard, DIDEVTYPE_KEYBOARD, DI8DEVTYPE_KEYBOARD, "Keyboard")) return DI_OK;
    if (!controllers) return DI_OK;
    for (const ControllerInfo& c : ListControllers()) {
      if (forceOnly && !ControllerHasEffects(c)) continue;
      FillControllerInstance(version_, c, &instance);
      if (callback(&instance, user) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

  HRESULT GetDeviceStatus(REFGUID device) override {
    if (!initialised_) return DIERR_NOTINITIALIZED;
    if (device == GUID_SysKeyboard || device == GUID_SysMouse) return DI_OK;
    // DI_NOTATTACHED is a success code, so callers must compare the result with DI_OK; SUCCEEDED
    // would take a missing controller for an attached one.
    return FindController(device, nullptr) ? DI_OK : DI_NOTATTACHED;
  }
  HRESULT RunControlPanel(HWND, DWORD) override { return initialised_ ? DI_OK : DIERR_NOTINITIALIZED; }
  HRESULT FindDevice(REFGUID, LPCSTR, LPGUID) override { return DIERR_DEVICENOTREG; }

 private:
  // The common end of the three device makers. The result is cleared before the later checks, so a
  // caller finds null after a refusal made here, and the requested interface must be the one of
  // the object's own family.
  HRESULT Create(REFGUID device, REFIID iid, void** out, LPUNKNOWN outer) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    if (!initialised_) return DIERR_NOTINITIALIZED;
    const bool fits = family_ == 8 ? iid == IID_IDirectInputDevice8A : iid == IID_IDirectInputDevice7A;
    if (!fits) return DIERR_NOINTERFACE;
    return CreateDeviceObject(version_, device, iid, out);
  }

  static bool ControllerHasEffects(const ControllerInfo& c) {
    // SDL finds a joystick by its instance only while it is open. One that is open already is used
    // as it is and left open; otherwise it is opened for this question and closed again below.
    SDL_Joystick* j = SDL_JoystickFromInstanceID(c.joystickId);
    bool opened = false;
    if (!j) {
      j = SDL_JoystickOpen(c.deviceIndex);
      opened = j != nullptr;
    }
    // SDL_JoystickIsHaptic returns -1 on an error, which a plain truth test would count as yes.
    const bool effects = j && (SDL_JoystickHasRumble(j) || SDL_JoystickIsHaptic(j) == 1);
    if (opened) SDL_JoystickClose(j);
    return effects;
  }

  // Starts at 1 for the creator, which Make gives up again.
  std::atomic<ULONG> references_{1};
  int family_;
  int version_ = 0;
  bool initialised_ = false;
};

// The count goes from 1 to 2 in a successful QueryInterface and back to 1 in Release, so the
// caller holds the sole reference. When the interface is refused, the same Release brings it to 0
// and deletes the object.
HRESULT Make(int family, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  DirectInput* d = new DirectInput(family);
  const HRESULT r = family == 7 ? static_cast<IDirectInput7A*>(d)->QueryInterface(iid, object)
                                : static_cast<IDirectInput8A*>(d)->QueryInterface(iid, object);
  static_cast<IDirectInput7A*>(d)->Release();
  return r;
}

HRESULT Factory7(REFIID iid, void** object) { return Make(7, iid, object); }
HRESULT Factory8(REFIID iid, void** object) { return Make(8, iid, object); }

}  // namespace

}  // namespace kydi

using namespace kydi;

// Creates and initialises in one call, unlike the COM factory, whose object still needs
// Initialize. The local reference is dropped at the end in either case: after a failure that
// destroys the object, after a success the caller's reference remains.
HRESULT DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DIERR_NOAGGREGATION;
  IDirectInput7A* d = nullptr;
  HRESULT r = Make(7, IID_IDirectInput7A, reinterpret_cast<void**>(&d));
  if (FAILED(r)) return r;
  r = d->Initialize(instance, version);
  if (SUCCEEDED(r)) r = d->QueryInterface(iid, out);
  d->Release();
  return r;
}

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DIERR_NOAGGREGATION;
  IDirectInput8A* d = nullptr;
  HRESULT r = Make(8, IID_IDirectInput8A, reinterpret_cast<void**>(&d));
  if (FAILED(r)) return r;
  // For this family Initialize accepts version 0x0800 alone, and a null instance fails here too.
  r = d->Initialize(instance, version);
  if (SUCCEEDED(r)) r = d->QueryInterface(iid, out);
  d->Release();
  return r;
}

void PlatformRegisterDirectInputClasses() {
  // Objects made through these factories start uninitialised, so the client has to call Initialize
  // itself.
  PlatformRegisterComClass(CLSID_DirectInput, Factory7);
  PlatformRegisterComClass(CLSID_DirectInput8, Factory8);
}

void PlatformRegisterDirectInputModules() {
  static const PlatformModuleEntry dinput[] = {KY_MODULE_ENTRY(DirectInputCreateEx)};
  static const PlatformModuleEntry dinput8[] = {KY_MODULE_ENTRY(DirectInput8Create)};
  PlatformRegisterModule("dinput.dll", dinput, 1);
  PlatformRegisterModule("dinput8.dll", dinput8, 1);
}
