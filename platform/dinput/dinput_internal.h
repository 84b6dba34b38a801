// Internal pieces of the DirectInput stand-in, shared by its source files (not for the library).
//
// Model: the DirectInput objects hold the SDL host's joystick subsystem while they live, and
// one set of SDL listeners (window group: keys, mouse; joystick group: controllers) feeds
// every device that is alive. The keyboard's key array and the mouse buttons are kept for
// the whole process; relative mouse motion and buffered records are kept per device. One
// lock guards the device list and all of that state; it is never held while calling SDL's
// event functions or the window layer.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dinput/dinput.h"

struct _SDL_Joystick;
typedef struct _SDL_Joystick SDL_Joystick;
struct _SDL_Haptic;
typedef struct _SDL_Haptic SDL_Haptic;

namespace kydi {

std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

enum class DeviceKind { Keyboard, Mouse, Joystick };

// What every device shares with the listeners (the device object is in dinput_device.cpp).
struct DeviceState {
  DeviceKind kind = DeviceKind::Keyboard;
  int32_t joystickId = -1;  // SDL_JoystickID of a controller
  bool acquired = false;
  HANDLE event = nullptr;
  DWORD bufferSize = 0;  // DIPROP_BUFFERSIZE; 0: not buffered
  std::deque<DIDEVICEOBJECTDATA> buffer;
  bool overflow = false;
  LONG mouseDx = 0, mouseDy = 0, mouseDz = 0;  // motion since the last read
};

// Devices that receive input (the lock is held by the caller).
void AddDeviceState(DeviceState* state);
void RemoveDeviceState(DeviceState* state);

// The listeners and the joystick subsystem: held by every DirectInput object while it lives.
void RetainInput();
void ReleaseInput();
bool JoysticksAvailable();

// An SDL hat's direction as a POV value: hundredths of a degree, 0xFFFFFFFF when centred.
DWORD HatToPov(uint8_t hat);

// The shared key array (256 bytes, bit 7 down) and the mouse buttons (8 bytes, bit 7 down).
void CopyKeys(BYTE keys[256]);
void CopyMouseButtons(BYTE buttons[8]);

// Attached controllers, in SDL's device order.
struct ControllerInfo {
  int32_t joystickId;
  int deviceIndex;
  GUID instance;
  GUID product;
  char name[MAX_PATH];
};
std::vector<ControllerInfo> ListControllers();
// The controller whose instance identifier this is; false when none is attached.
bool FindController(REFGUID instance, ControllerInfo* out);
GUID InstanceGuidOf(int32_t joystickId);

// DirectInput key code of an SDL scancode (0: none), and the first scancode of a key code.
int DinputKeyFromScancode(int sdlScancode);
int ScancodeFromDinputKey(int key);

// Time stamps of buffered records (milliseconds).
DWORD NowMs();

// Test switches (testing_dinput.h).
struct TestSwitches {
  HRESULT failSetEventNotification = S_OK;
  HRESULT failKeyboardAcquire = S_OK;
  int keyboardAcquireFailures = 0;
};
TestSwitches& Testing();

// Effects of a controller (dinput_effect.cpp). The device gives its joystick and whether it is
// acquired exclusively; effects end with their device.
struct EffectHost {
  SDL_Joystick* joystick = nullptr;
  SDL_Haptic* haptic = nullptr;
  bool hapticTried = false;  // SDL_INIT_HAPTIC asked of the host once (released with the device)
  bool hapticHeld = false;
  bool exclusive = false;  // acquired with DISCL_EXCLUSIVE
  std::vector<struct EffectObject*> effects;
  // The rumble now asked of the pad (the sum of the rumble-backed effects playing).
  uint16_t rumbleLow = 0, rumbleHigh = 0;
  DWORD rumbleIssued = 0;
  bool rumbleOn = false;
};
HRESULT CreateEffectOn(EffectHost* host, REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* out);
// The device is gone, unacquired or lost: every effect stops; Detach also cuts the tie.
void StopAllEffects(EffectHost* host);
void DetachEffects(EffectHost* host);
// Keeps an endless rumble going (SDL bounds each request).
void RefreshEffects(EffectHost* host);

}  // namespace kydi
