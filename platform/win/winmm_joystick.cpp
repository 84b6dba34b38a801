// winmm's joystick functions over SDL's joysticks: capabilities and positions of joystick ids
// 0, 1, ... (SDL's device order). The joystick subsystem is started at the first call and kept
// for the rest of the process, as the multimedia driver would be.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/sdl_hat.h"
#include "platform/sdl_host.h"
#include "platform/win/modules.h"
#include "platform/win/winmm.h"

namespace {

// Answers winmm joystick queries by reading SDL joysticks on demand. Both entry points check the
// caller's structure, take this lock, start the joystick subsystem if needed, fetch an open handle
// through Open and translate its state. The lock must be held across all of that, because the
// start-up state and the table of open handles are plain statics.
std::mutex& JoyLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Start-up is tried once and a failure is remembered, so later calls fail at once without trying
// again.
bool JoysticksReady() {
  static int state = 0;  // 0 not tried, 1 running, -1 not available
  if (state == 0) {
  // Pads are read whether or not an SDL window has the keyboard focus: the cooperative level
  // decides that, not SDL.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    state = SdlHostAcquire(SDL_INIT_JOYSTICK) ? 1 : -1;
    if (state < 0) SdlHostRelease(SDL_INIT_JOYSTICK);
  }
  return state > 0;
}

// The opened joystick of an id, kept open while it stays attached.
SDL_Joystick* Open(UINT id) {
  // Keyed by instance id because device indices shift: when pad 0 is unplugged, pad 1 becomes
  // index 0 yet still finds its own handle.
  static auto* open = new std::map<SDL_JoystickID, SDL_Joystick*>;
  // Refreshes SDL's state, without which the readings could be stale when nobody pumps events.
  SDL_JoystickUpdate();
  if ((int)id >= SDL_NumJoysticks()) return nullptr;
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID((int)id);
  auto it = open->find(instance);
  if (it != open->end()) {
    if (SDL_JoystickGetAttached(it->second)) return it->second;
    // A detached handle never comes back to life, so it is closed and dropped before the device is
    // opened anew.
    SDL_JoystickClose(it->second);
    open->erase(it);
  }
  SDL_Joystick* j = SDL_JoystickOpen((int)id);
  if (j) (*open)[instance] = j;
  return j;
}

// Shifts SDL's signed range to start at 0: -32768 gives 0, 0 gives 32768 and 32767 gives 65535. A
// missing axis reads as about the centre, 32767.
DWORD Position(SDL_Joystick* j, int axis) {
  if (axis >= SDL_JoystickNumAxes(j)) return 0x7FFF;
  return (DWORD)(SDL_JoystickGetAxis(j, axis) + 32768);
}

}  // namespace

MMRESULT joyGetDevCapsA(UINT_PTR id, LPJOYCAPSA caps, UINT size) {
  if (!caps || size != sizeof(JOYCAPSA)) return JOYERR_PARMS;
  std::lock_guard<std::mutex> g(JoyLock());
  if (!JoysticksReady()) return MMSYSERR_NODRIVER;
  // Checked at full width, before the cast below could cut a large id down to a small valid one.
  if (id > 15) return JOYERR_PARMS;
  SDL_Joystick* j = Open((UINT)id);
  if (!j) return JOYERR_PARMS;
  // Also sets all the axis minimums to 0, matching the low end of Position.
  std::memset(caps, 0, sizeof *caps);
  caps->wMid = SDL_JoystickGetVendor(j);
  caps->wPid = SDL_JoystickGetProduct(j);
  const char* name = SDL_JoystickName(j);
  // Cuts a long name to 31 characters plus the terminator.
  std::snprintf(caps->szPname, sizeof caps->szPname, "%s", name ? name : "Joystick");
  const int axes = std::min(6, SDL_JoystickNumAxes(j));
  caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
  caps->wNumButtons = (UINT)std::min(32, SDL_JoystickNumButtons(j));
  caps->wMaxButtons = 32;
  caps->wPeriodMin = 10;
  caps->wPeriodMax = 1000;
  caps->wMaxAxes = 6;
  caps->wNumAxes = (UINT)axes;
  // X and Y have no capability bit. Four axes, for example, set the Z and R bits only.
  if (axes > 2) caps->wCaps |= JOYCAPS_HASZ;
  if (axes > 3) caps->wCaps |= JOYCAPS_HASR;
  if (axes > 4) caps->wCaps |= JOYCAPS_HASU;
  if (axes > 5) caps->wCaps |= JOYCAPS_HASV;
  if (SDL_JoystickNumHats(j) > 0) caps->wCaps |= JOYCAPS_HASPOV | JOYCAPS_POV4DIR;
  std::snprintf(caps->szRegKey, sizeof caps->szRegKey, "DINPUT.DLL");
  return JOYERR_NOERROR;
}

MMRESULT joyGetPosEx(UINT id, LPJOYINFOEX info) {
  if (!info || info->dwSize != sizeof(JOYINFOEX)) return JOYERR_PARMS;
  std::lock_guard<std::mutex> g(JoyLock());
  if (!JoysticksReady()) return MMSYSERR_NODRIVER;
  if (id > 15) return JOYERR_PARMS;
  SDL_Joystick* j = Open(id);
  if (!j) return JOYERR_UNPLUGGED;
  // Just the fields asked for are written; the others keep what the caller had in them.
  const DWORD flags = info->dwFlags;
  if (flags & JOY_RETURNX) info->dwXpos = Position(j, 0);
  if (flags & JOY_RETURNY) info->dwYpos = Position(j, 1);
  if (flags & JOY_RETURNZ) info->dwZpos = Position(j, 2);
  if (flags & JOY_RETURNR) info->dwRpos = Position(j, 3);
  if (flags & JOY_RETURNU) info->dwUpos = Position(j, 4);
  if (flags & JOY_RETURNV) info->dwVpos = Position(j, 5);
  if (flags & JOY_RETURNBUTTONS) {
    DWORD mask = 0, count = 0;
    // The limit of 32 keeps the shift below within the mask's width.
    const int buttons = std::min(32, SDL_JoystickNumButtons(j));
    for (int i = 0; i < buttons; ++i) {
      if (SDL_JoystickGetButton(j, i)) {
        // Button i sets bit i, while count is how many are down: buttons 0 and 3 give mask 9 and
        // count 2.
        mask |= 1u << i;
        ++count;
      }
    }
    info->dwButtons = mask;
    info->dwButtonNumber = count;
  }
  if (flags & JOY_RETURNPOV) {
    // -1 stands for no hat, and any negative angle is reported as centred.
    const int angle = SDL_JoystickNumHats(j) > 0 ? SdlHatHundredthsOfDegree(SDL_JoystickGetHat(j, 0)) : -1;
    info->dwPOV = angle < 0 ? JOY_POVCENTERED : (DWORD)angle;
  }
  return JOYERR_NOERROR;
}

void PlatformRegisterWinmmJoystickEntries() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(joyGetDevCapsA),
      KY_MODULE_ENTRY(joyGetPosEx),
  };
  PlatformRegisterModule("winmm.dll", entries, sizeof(entries) / sizeof(entries[0]));
}
