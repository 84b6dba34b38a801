// DirectInput devices: the system keyboard, the system mouse and game controllers. One class
// serves all three; the kind decides which data format fits and what a read returns.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/dinput/dinput_device.h"
#include "platform/win/user32.h"

namespace kydi {

namespace {

// Calibration of one controller axis. The defaults pass the full travel through as 0..65535, with
// no dead zone and full output reached only at the end of the travel.
struct AxisSettings {
  LONG min = 0, max = 65535;
  DWORD deadZone = 0;       // 0..10000 of the distance from the centre
  DWORD saturation = 10000;
};

// The six axes and two sliders of DIJOYSTATE, by their offset.
int AxisIndexOfOffset(DWORD offset) {
  // Offsets 0, 4 .. 28 give indexes 0..7, the last two being the sliders. Offset 32 is where the
  // POV hats begin, so hats, buttons and unaligned offsets give -1.
  if (offset % 4 != 0 || offset >= 32) return -1;
  return (int)(offset / 4);
}

LONG ScaleAxis(int raw, const AxisSettings& a) {
  // raw -32768..32767 around the centre; the dead zone and saturation act on the distance
  // from the centre as a fraction of the half range.
  const double centre = 32767.5;
  // The centre lies between two raw values, so that -32768 maps to exactly -1 and 32767 to exactly
  // 1. Raw 0 is therefore a hair above the centre and gives 32768 in the default range.
  const double position = ((double)raw + 32768.0 - centre) / centre;  // -1..1
  const double distance = std::fabs(position);
  // A saturation below the dead zone is raised to it. The axis then jumps from 0 to full at that
  // point, and the division below is reached only when saturated is greater than dead.
  const double dead = a.deadZone / 10000.0, saturated = std::max(dead, a.saturation / 10000.0);
  double scaled;
  if (distance <= dead) scaled = 0;
  else if (distance >= saturated) scaled = 1;
  else scaled = (distance - dead) / (saturated - dead);
  if (position < 0) scaled = -scaled;
  const double mid = ((double)a.min + (double)a.max) / 2.0, half = ((double)a.max - (double)a.min) / 2.0;
  double value = mid + scaled * half;
  value = std::clamp(value, (double)a.min, (double)a.max);
  return (LONG)std::lround(value);
}

// Compares only the total size and the object count, not the individual objects, so a caller's own
// copy of a standard format matches too.
bool SameLayout(LPCDIDATAFORMAT a, const DIDATAFORMAT& b) {
  return a->dwDataSize == b.dwDataSize && a->dwNumObjs == b.dwNumObjs;
}

bool WindowHasFocus(HWND window) {
  if (!window) return true;
  return GetForegroundWindow() == window;
}

}  // namespace

// A caller sets the data format, and if needed the cooperative level, buffer size and axis
// properties, then acquires, then reads. The setters refuse while acquired, so reads can rely on
// those settings staying put. state_ is registered by address through AddDeviceState, so its
// changing fields are used under Lock(); its kind is set once in the constructor and read freely.
class Device final : public IDirectInputDevice8A {
 public:
  // The new object carries one reference, owned by the creator. Opening the controller can fail
  // and leave joystick_ null, so Valid() must be checked before the object is used. The state is
  // registered last, once its kind and joystick id are filled in.
  Device(DeviceKind kind, int version, const ControllerInfo* controller) : version_(version) {
    state_.kind = kind;
    if (controller) {
      info_ = *controller;
      state_.joystickId = controller->joystickId;
      joystick_ = SDL_JoystickOpen(controller->deviceIndex);
      effects_.joystick = joystick_;
    }
    for (AxisSettings& a : axes_) a = AxisSettings{};
    Guard g(Lock());
    AddDeviceState(&state_);
  }
  // The order matters: the state leaves the shared registration before its memory goes, and the
  // effects are detached before the joystick handle they hold is closed.
  ~Device() override {
    {
      Guard g(Lock());
      RemoveDeviceState(&state_);
    }
    DetachEffects(&effects_);
    if (joystick_) SDL_JoystickClose(joystick_);
  }
  bool Valid() const { return state_.kind != DeviceKind::Joystick || joystick_ != nullptr; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Each version exposes only its own interface: below 0x0800 the version 7 one, otherwise
    // version 8. The same pointer serves both because the version 8 interface starts with the
    // methods of version 7.
    const bool ok = iid == IID_IUnknown || (version_ < 0x0800 && iid == IID_IDirectInputDevice7A) ||
                    (version_ >= 0x0800 && iid == IID_IDirectInputDevice8A);
    if (!ok) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDirectInputDevice8A*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the members no longer exist after the delete. Unacquire
    // runs first, so running effects are stopped while the object is still whole.
    const ULONG left = --references_;
    if (left == 0) {
      Unacquire();
      delete this;
    }
    return left;
  }

  HRESULT GetCapabilities(LPDIDEVCAPS caps) override {
    if (!caps || caps->dwSize < sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    // The memset below also clears dwSize, so the caller's value is saved and put back. A larger
    // structure is accepted, but only the part known here is written.
    const DWORD size = caps->dwSize;
    std::memset(caps, 0, sizeof(DIDEVCAPS));
    caps->dwSize = size;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = DeviceType();
    switch (state_.kind) {
      case DeviceKind::Keyboard: caps->dwButtons = 128; break;
      case DeviceKind::Mouse: caps->dwAxes = 3; caps->dwButtons = 5; break;
      case DeviceKind::Joystick:
        caps->dwFlags |= DIDC_POLLEDDEVICE;
        // SDL reports a negative count on failure, which becomes 0. The upper limits 8, 32 and 4
        // are what DIJOYSTATE can hold, so the capabilities never promise more than a read can
        // return.
        caps->dwAxes = (DWORD)std::min(8, std::max(0, SDL_JoystickNumAxes(joystick_)));
        caps->dwButtons = (DWORD)std::min(32, std::max(0, SDL_JoystickNumButtons(joystick_)));
        caps->dwPOVs = (DWORD)std::min(4, std::max(0, SDL_JoystickNumHats(joystick_)));
        // SDL_JoystickIsHaptic returns -1 on error, so it is compared with 1 rather than tested
        // for nonzero.
        if (SDL_JoystickHasRumble(joystick_) || SDL_JoystickIsHaptic(joystick_) == 1) caps->dwFlags |= DIDC_FORCEFEEDBACK;
        break;
    }
    return DI_OK;
  }

  HRESULT GetProperty(DIPROPERTY property, LPDIPROPHEADER header) override {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    Guard g(Lock());
    if (property == DIPROP_BUFFERSIZE) {
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = state_.bufferSize;
      return DI_OK;
    }
    // Keyboard and mouse have no axis settings, so for them everything but the buffer size ends
    // here as not found. A header that addresses the whole device is answered from the first axis.
    AxisSettings* a = AxisOf(header);
    if (!a) return DIERR_OBJECTNOTFOUND;
    if (property == DIPROP_RANGE && header->dwSize == sizeof(DIPROPRANGE)) {
      reinterpret_cast<DIPROPRANGE*>(header)->lMin = a->min;
      reinterpret_cast<DIPROPRANGE*>(header)->lMax = a->max;
      return DI_OK;
    }
    if ((property == DIPROP_DEADZONE || property == DIPROP_SATURATION) && header->dwSize == sizeof(DIPROPDWORD)) {
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = property == DIPROP_DEADZONE ? a->deadZone : a->saturation;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT SetProperty(DIPROPERTY property, LPCDIPROPHEADER header) override {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    Guard g(Lock());
    if (property == DIPROP_BUFFERSIZE) {
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      if (state_.acquired) return DIERR_ACQUIRED;
      // Larger requests are cut to 65536 records without an error; GetProperty then reports the
      // reduced size. Records still waiting are dropped with the change.
      state_.bufferSize = std::min<DWORD>(reinterpret_cast<const DIPROPDWORD*>(header)->dwData, 1u << 16);
      state_.buffer.clear();
      return DI_OK;
    }
    if (property == DIPROP_AUTOCENTER || property == DIPROP_FFGAIN) {
      if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
      return state_.kind == DeviceKind::Joystick ? DI_OK : DIERR_UNSUPPORTED;
    }
    if (property != DIPROP_RANGE && property != DIPROP_DEADZONE && property != DIPROP_SATURATION)
      return DIERR_UNSUPPORTED;
    if (state_.kind != DeviceKind::Joystick) return DIERR_UNSUPPORTED;
    if (state_.acquired) return DIERR_ACQUIRED;
    // By offset names one axis (which must exist on the controller); the device, all of them.
    int first = 0, last = 7;
    if (header->dwHow == DIPH_BYOFFSET) {
      const int index = AxisIndexOfOffset(header->dwObj);
      // Setting by offset is refused for an axis the controller lacks. Setting for the whole
      // device covers all eight entries, and the range of a missing axis still counts, since
      // ReadJoystick reports its middle.
      if (index < 0 || index >= SDL_JoystickNumAxes(joystick_)) return DIERR_OBJECTNOTFOUND;
      first = last = index;
    } else if (header->dwHow != DIPH_DEVICE) {
      return DIERR_UNSUPPORTED;
    }
    if (property == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      const DIPROPRANGE* r = reinterpret_cast<const DIPROPRANGE*>(header);
      // An empty or reversed range is refused, which ScaleAxis needs: its final clamp requires min
      // not to exceed max.
      if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
      for (int i = first; i <= last; ++i) axes_[i].min = r->lMin, axes_[i].max = r->lMax;
      return DI_OK;
    }
    if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
    const DWORD value = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    if (value > 10000) return DIERR_INVALIDPARAM;
    // Dead zone and saturation are not checked against each other here; ScaleAxis copes with a
    // dead zone larger than the saturation.
    for (int i = first; i <= last; ++i) (property == DIPROP_DEADZONE ? axes_[i].deadZone : axes_[i].saturation) = value;
    return DI_OK;
  }

  HRESULT Acquire() override {
    // Without a chosen format the device can't be acquired. That is why the read methods may use
    // format_ without a null check once CheckReadable has succeeded.
    if (!format_) return DIERR_INVALIDPARAM;
    if (foreground_ && !WindowHasFocus(window_)) return DIERR_OTHERAPPHASPRIO;
    // Test hook: each attempt uses up one of the requested failures and returns the configured
    // code, after which acquiring works normally again.
    if (state_.kind == DeviceKind::Keyboard && Testing().keyboardAcquireFailures > 0) {
      --Testing().keyboardAcquireFailures;
      return Testing().failKeyboardAcquire;
    }
    Guard g(Lock());
    // Acquiring twice is harmless and keeps the mouse movement gathered so far, because the reset
    // below is not reached.
    if (state_.acquired) return S_FALSE;
    if (state_.kind == DeviceKind::Joystick && !SDL_JoystickGetAttached(joystick_)) return DIERR_UNPLUGGED;
    state_.acquired = true;
    // Movement gathered before the acquire is dropped, so the first read doesn't report a jump.
    state_.mouseDx = state_.mouseDy = state_.mouseDz = 0;
    lost_ = false;
    // The effects see exclusive access only while the device is acquired; Unacquire and
    // CheckReadable take it away again.
    effects_.exclusive = exclusive_;
    return DI_OK;
  }

  HRESULT Unacquire() override {
    bool was;
    {
      Guard g(Lock());
      // The old state is remembered so that only the call that really ends the acquisition stops
      // the effects. A second call returns DI_NOEFFECT, which is a success code, so Release can
      // call this unconditionally.
      was = state_.acquired;
      state_.acquired = false;
      effects_.exclusive = false;
    }
    if (was) StopAllEffects(&effects_);
    return was ? DI_OK : DI_NOEFFECT;
  }

  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    if (!data) return DIERR_INVALIDPARAM;
    const HRESULT ready = CheckReadable();  // (an acquired device has its data format)
    if (FAILED(ready)) return ready;
    // The size must equal that of the chosen format exactly. The copies below depend on it, as
    // they write into the caller's memory by that layout.
    if (size != format_->dwDataSize) return DIERR_INVALIDPARAM;
    switch (state_.kind) {
      case DeviceKind::Keyboard: CopyKeys(static_cast<BYTE*>(data)); break;
      case DeviceKind::Mouse: {
        DIMOUSESTATE2 m{};
        {
          Guard g(Lock());
          m.lX = state_.mouseDx;
          m.lY = state_.mouseDy;
          m.lZ = state_.mouseDz;
          // Mouse axes are relative: each read takes the movement since the previous one. After a
          // movement of 5, one read returns 5 and the next returns 0. Reading and clearing under
          // one lock keeps movement from being lost in between.
          state_.mouseDx = state_.mouseDy = state_.mouseDz = 0;
        }
        CopyMouseButtons(m.rgbButtons);
        std::memcpy(data, &m, size);  // DIMOUSESTATE is the first 16 bytes of it
        break;
      }
      case DeviceKind::Joystick: ReadJoystick(static_cast<DIJOYSTATE*>(data)); break;
    }
    return DI_OK;
  }

  HRESULT GetDeviceData(DWORD recordSize, LPDIDEVICEOBJECTDATA data, LPDWORD count, DWORD flags) override {
    if (!count || (recordSize != sizeof(DIDEVICEOBJECTDATA) && recordSize != DIDEVICEOBJECTDATA_DX3_SIZE))
      return DIERR_INVALIDPARAM;
    if (version_ < 0x0800 && recordSize != DIDEVICEOBJECTDATA_DX3_SIZE && recordSize != sizeof(DIDEVICEOBJECTDATA))
      return DIERR_INVALIDPARAM;
    const HRESULT ready = CheckReadable();
    if (FAILED(ready)) return ready;
    Guard g(Lock());
    if (state_.bufferSize == 0) return DIERR_NOTBUFFERED;
    const bool peek = (flags & DIGDD_PEEK) != 0;
    const DWORD room = *count;
    // Example: with 10 records waiting and room for 4, the oldest 4 are handed out, 6 stay and the
    // count becomes 4. A null data pointer copies nothing but still counts, and without DIGDD_PEEK
    // still removes, so it can be used to flush the buffer.
    DWORD n = std::min<DWORD>(room, (DWORD)state_.buffer.size());
    if (data) {
      for (DWORD i = 0; i < n; ++i) {
        // Works on a copy, so a peek leaves the unscaled value in the buffer and a later read
        // doesn't scale it twice.
        DIDEVICEOBJECTDATA record = state_.buffer[i];
        if (state_.kind == DeviceKind::Joystick) {
          const int axis = AxisIndexOfOffset(record.dwOfs);
          // Buffered axis values are 0..65535 and are shifted to the signed form ScaleAxis takes:
          // 40000 becomes 7232, which the default settings turn back into 40000. Hat and button
          // records have offsets from 32 up and pass unchanged.
          if (axis >= 0) record.dwData = (DWORD)ScaleAxis((int)record.dwData - 32768, axes_[axis]);
        }
        // Records are spaced by the caller's size. The older, shorter record is the beginning of
        // the current one, so copying fewer bytes just leaves out the last field.
        std::memcpy(reinterpret_cast<BYTE*>(data) + (size_t)i * recordSize, &record, recordSize);
      }
    }
    if (!peek) state_.buffer.erase(state_.buffer.begin(), state_.buffer.begin() + n);
    *count = n;
    // DI_BUFFEROVERFLOW is a success code: the records are still delivered and the caller learns
    // that some were lost. A peek leaves the flag set for the next real read.
    const bool overflow = state_.overflow;
    if (!peek) state_.overflow = false;
    return overflow ? DI_BUFFEROVERFLOW : DI_OK;
  }

  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
    if (!format || format->dwSize != sizeof(DIDATAFORMAT) || format->dwObjSize != sizeof(DIOBJECTDATAFORMAT))
      return DIERR_INVALIDPARAM;
    Guard g(Lock());
    if (state_.acquired) return DIERR_ACQUIRED;
    // What is kept is a pointer to the matching standard format, not to the caller's structure,
    // which may go away after the call. Custom layouts are refused because the read methods can
    // fill only these structures.
    const DIDATAFORMAT* chosen = nullptr;
    switch (state_.kind) {
      case DeviceKind::Keyboard:
        if (SameLayout(format, c_dfDIKeyboard)) chosen = &c_dfDIKeyboard;
        break;
      case DeviceKind::Mouse:
        if (SameLayout(format, c_dfDIMouse)) chosen = &c_dfDIMouse;
        else if (SameLayout(format, c_dfDIMouse2)) chosen = &c_dfDIMouse2;
        break;
      case DeviceKind::Joystick:
        if (SameLayout(format, c_dfDIJoystick)) chosen = &c_dfDIJoystick;
        break;
    }
    if (!chosen) return DIERR_INVALIDPARAM;
    format_ = chosen;
    return DI_OK;
  }

  HRESULT SetEventNotification(HANDLE event) override {
    // Test hook: a configured failure code is returned before anything is changed.
    if (FAILED(Testing().failSetEventNotification)) return Testing().failSetEventNotification;
    Guard g(Lock());
    if (state_.acquired) return DIERR_ACQUIRED;
    state_.event = event;
    // DI_POLLEDDEVICE is a success code: the event has been stored, but the caller is told that a
    // controller needs Poll.
    return state_.kind == DeviceKind::Joystick ? DI_POLLEDDEVICE : DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    const DWORD access = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD place = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    // Exactly one flag of each pair must be given. With both or neither, the masked value equals
    // neither constant and the call is refused.
    if ((access != DISCL_EXCLUSIVE && access != DISCL_NONEXCLUSIVE) ||
        (place != DISCL_FOREGROUND && place != DISCL_BACKGROUND))
      return DIERR_INVALIDPARAM;
    // Exclusive or foreground access needs the top-level window it belongs to.
    if ((access == DISCL_EXCLUSIVE || place == DISCL_FOREGROUND) && (!window || !IsWindow(window)))
      return DIERR_INVALIDPARAM;
    // What is left is non-exclusive background access, the one combination that may come without a
    // window; a window that is given must still exist.
    if (window && !IsWindow(window)) return DIERR_INVALIDPARAM;
    // Exclusive background access to the system keyboard or mouse is not given.
    if (state_.kind != DeviceKind::Joystick && access == DISCL_EXCLUSIVE && place == DISCL_BACKGROUND)
      return DIERR_UNSUPPORTED;
    Guard g(Lock());
    if (state_.acquired) return DIERR_ACQUIRED;
    // Acquire and CheckReadable test the focus against this window when foreground access was
    // chosen. If this method is never called, the device works as non-exclusive and background.
    window_ = window;
    exclusive_ = access == DISCL_EXCLUSIVE;
    foreground_ = place == DISCL_FOREGROUND;
    return DI_OK;
  }

  HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA instance) override {
    if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
    FillInstance(instance);
    return DI_OK;
  }

  HRESULT Initialize(HINSTANCE, DWORD version, REFGUID) override {
    if (version < 0x0300) return DIERR_OLDDIRECTINPUTVERSION;
    return DI_OK;  // created initialised
  }

  HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    if (state_.kind != DeviceKind::Joystick) return DIERR_DEVICENOTREG;
    return CreateEffectOn(&effects_, effect, parameters, out);
  }

  HRESULT Poll() override {
    // The acquired check comes first, so polling an unacquired keyboard or mouse is an error,
    // while polling an acquired one is a successful no-op.
    const HRESULT ready = CheckReadable();
    if (FAILED(ready)) return ready;
    if (state_.kind != DeviceKind::Joystick) return DI_NOEFFECT;
    SDL_JoystickUpdate();
    RefreshEffects(&effects_);
    return DI_OK;
  }

  void FillInstance(LPDIDEVICEINSTANCEA instance) const {
    std::memset(instance, 0, sizeof(DIDEVICEINSTANCEA));
    instance->dwSize = sizeof(DIDEVICEINSTANCEA);
    instance->dwDevType = DeviceType();
    switch (state_.kind) {
      case DeviceKind::Keyboard:
        instance->guidInstance = instance->guidProduct = GUID_SysKeyboard;
        std::snprintf(instance->tszInstanceName, MAX_PATH, "Keyboard");
        std::snprintf(instance->tszProductName, MAX_PATH, "Keyboard");
        break;
      case DeviceKind::Mouse:
        instance->guidInstance = instance->guidProduct = GUID_SysMouse;
        std::snprintf(instance->tszInstanceName, MAX_PATH, "Mouse");
        std::snprintf(instance->tszProductName, MAX_PATH, "Mouse");
        break;
      case DeviceKind::Joystick:
        instance->guidInstance = info_.instance;
        instance->guidProduct = info_.product;
        // The name goes through "%s" so that a percent sign in it isn't taken as a format, and a
        // long name is cut to fit with its terminator.
        std::snprintf(instance->tszInstanceName, MAX_PATH, "%s", info_.name);
        std::snprintf(instance->tszProductName, MAX_PATH, "%s", info_.name);
        break;
    }
  }

 private:
  DWORD DeviceType() const {
    // DirectInput 8 renumbered the device types, so the value depends on the version the device
    // was created for.
    const bool eight = version_ >= 0x0800;
    switch (state_.kind) {
      case DeviceKind::Keyboard: return eight ? DI8DEVTYPE_KEYBOARD : DIDEVTYPE_KEYBOARD;
      case DeviceKind::Mouse: return eight ? DI8DEVTYPE_MOUSE : DIDEVTYPE_MOUSE;
      case DeviceKind::Joystick: return (eight ? DI8DEVTYPE_GAMEPAD : DIDEVTYPE_JOYSTICK) | DIDEVTYPE_HID;
    }
    return 0;
  }

  AxisSettings* AxisOf(LPCDIPROPHEADER header) {
    if (state_.kind != DeviceKind::Joystick) return nullptr;
    // The first axis stands for the whole device. Once axes have been set one by one, it no longer
    // speaks for the others.
    if (header->dwHow == DIPH_DEVICE) return &axes_[0];
    if (header->dwHow != DIPH_BYOFFSET) return nullptr;
    const int index = AxisIndexOfOffset(header->dwObj);
    return index >= 0 ? &axes_[index] : nullptr;
  }

  // Acquired, and (foreground) still in front; a lost foreground device stays lost until it
  // is acquired again; an unplugged controller is lost for good.
  HRESULT CheckReadable() {
    // The lock is released on return, so callers take it again for their own work. Loss of focus
    // or of the controller is noticed here, at the next read or poll, and ends the acquisition.
    Guard g(Lock());
    if (!state_.acquired) {
      if (lost_) {
        lost_ = false;
        return DIERR_INPUTLOST;
      }
      return DIERR_NOTACQUIRED;
    }
    const bool unplugged = state_.kind == DeviceKind::Joystick && !SDL_JoystickGetAttached(joystick_);
    if ((foreground_ && !WindowHasFocus(window_)) || unplugged) {
      state_.acquired = false;
      effects_.exclusive = false;
      StopAllEffects(&effects_);
      return DIERR_INPUTLOST;
    }
    return DI_OK;
  }

  void ReadJoystick(DIJOYSTATE* s) {
    // Buttons the controller lacks are never written below and so read as released.
    std::memset(s, 0, sizeof *s);
    SDL_JoystickUpdate();
    Guard g(Lock());
    // The pointers follow the member order of DIJOYSTATE, so index i here means the same axis as
    // in axes_ and AxisIndexOfOffset. A change of order would apply the settings to the wrong
    // axis.
    LONG* axes[8] = {&s->lX, &s->lY, &s->lZ, &s->lRx, &s->lRy, &s->lRz, &s->rglSlider[0], &s->rglSlider[1]};
    // A negative count from a failed SDL call needs no check of its own: every axis then takes the
    // centre branch, and the same holds for hats and buttons below.
    const int axisCount = std::min(8, SDL_JoystickNumAxes(joystick_));
    for (int i = 0; i < 8; ++i) {
      // An axis the controller lacks reads as its centre.
      const int raw = i < axisCount ? SDL_JoystickGetAxis(joystick_, i) : 0;
      *axes[i] = i < axisCount ? ScaleAxis(raw, axes_[i]) : (axes_[i].min + axes_[i].max) / 2;
    }
    const int hats = std::min(4, SDL_JoystickNumHats(joystick_));
    for (int i = 0; i < 4; ++i)
      s->rgdwPOV[i] = i < hats ? HatToPov(SDL_JoystickGetHat(joystick_, i)) : 0xFFFFFFFFu;
    const int buttons = std::min(32, SDL_JoystickNumButtons(joystick_));
    // DirectInput marks a pressed button by the high bit of its byte, hence 0x80 instead of 1.
    for (int i = 0; i < buttons; ++i) s->rgbButtons[i] = SDL_JoystickGetButton(joystick_, i) ? 0x80 : 0;
    RefreshEffects(&effects_);
  }

  std::atomic<ULONG> references_{1};
  int version_;
  DeviceState state_;
  ControllerInfo info_{};
  SDL_Joystick* joystick_ = nullptr;
  EffectHost effects_;
  AxisSettings axes_[8];
  // Points at one of the library's constant formats, never at caller memory, and is not freed.
  // Null until SetDataFormat succeeds.
  const DIDATAFORMAT* format_ = nullptr;
  HWND window_ = nullptr;
  bool exclusive_ = false, foreground_ = false;
  bool lost_ = false;
};

HRESULT CreateDeviceObject(int version, REFGUID device, REFIID iid, void** out) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  Device* d = nullptr;
  if (device == GUID_SysKeyboard) {
    d = new Device(DeviceKind::Keyboard, version, nullptr);
  } else if (device == GUID_SysMouse) {
    d = new Device(DeviceKind::Mouse, version, nullptr);
  } else {
    ControllerInfo c{};
    if (!FindController(device, &c)) return DIERR_DEVICENOTREG;
    d = new Device(DeviceKind::Joystick, version, &c);
    // The controller was found but couldn't be opened. Release drops the only reference and so
    // destroys the object.
    if (!d->Valid()) {
      d->Release();
      return DIERR_DEVICENOTREG;
    }
  }
  // On success the caller's pointer holds a second reference and the Release below drops the
  // creator's. If the interface is refused, that Release destroys the device and out stays null.
  const HRESULT r = d->QueryInterface(iid, out);
  d->Release();
  return r;
}

// Describes a controller without opening it. The fields match what FillInstance reports for an
// open one, so a change to either belongs in both, or the two descriptions of one controller would
// differ.
void FillControllerInstance(int version, const ControllerInfo& c, DIDEVICEINSTANCEA* instance) {
  std::memset(instance, 0, sizeof *instance);
  instance->dwSize = sizeof *instance;
  instance->guidInstance = c.instance;
  instance->guidProduct = c.product;
  instance->dwDevType = (version >= 0x0800 ? DI8DEVTYPE_GAMEPAD : DIDEVTYPE_JOYSTICK) | DIDEVTYPE_HID;
  std::snprintf(instance->tszInstanceName, MAX_PATH, "%s", c.name);
  std::snprintf(instance->tszProductName, MAX_PATH, "%s", c.name);
}

}  // namespace kydi
