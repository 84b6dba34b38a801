// Test controls of the DirectInput stand-in (testing_dinput.h).
#include <SDL.h>

#include <map>

#include "platform/dinput/dinput_internal.h"
#include "platform/dinput/testing_dinput.h"
#include "platform/sdl_host.h"

namespace {

// State of one virtual controller. The map in Controllers() owns it, while SDL holds its address
// as the callback's user data.
struct Virtual {
  int deviceIndex;  // at attachment
  SDL_Joystick* joystick = nullptr;
  // The motors' last request, written in Rumble and read in TestDinputRumble, both under
  // kydi::Lock().
  uint16_t low = 0, high = 0;
  bool rumble = false;
};

// Keyed by SDL instance ID. The map is allocated once and not freed, so it stays usable whatever
// the order of static destruction at exit.
std::map<int, Virtual*>& Controllers() {
  static auto* controllers = new std::map<int, Virtual*>;
  return *controllers;
}

// SDL calls this with the userdata set at attachment. It just records the two strengths; returning
// 0 tells SDL that the request succeeded.
int SDLCALL Rumble(void* user, Uint16 low, Uint16 high) {
  Virtual* v = static_cast<Virtual*>(user);
  kydi::Guard g(kydi::Lock());
  v->low = low;
  v->high = high;
  return 0;
}

Virtual* Find(int controller) {
  auto it = Controllers().find(controller);
  return it == Controllers().end() ? nullptr : it->second;
}

}  // namespace

int TestDinputAttachController(const char* name, int axes, int buttons, int hats, bool rumble) {
  // Pads are read whether or not an SDL window has the keyboard focus: the cooperative level
  // decides that, not SDL.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (!SdlHostAcquire(SDL_INIT_JOYSTICK)) {
    SdlHostRelease(SDL_INIT_JOYSTICK);
    return -1;
  }
  Virtual* v = new Virtual;
  v->rumble = rumble;
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = (Uint16)axes;
  desc.nbuttons = (Uint16)buttons;
  desc.nhats = (Uint16)hats;
  desc.name = name ? name : "Virtual Pad";
  desc.userdata = v;
  // Without the callback SDL reports no rumble for this joystick.
  if (rumble) desc.Rumble = Rumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) {
    delete v;
    SdlHostRelease(SDL_INIT_JOYSTICK);
    return -1;
  }
  v->deviceIndex = index;
  // The instance ID stays the same for as long as the joystick is attached, whereas a device index
  // can shift when others come or go; so the ID is the handle given to tests.
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  // The test's own handle: SDL sets virtual values only on an opened joystick.
  v->joystick = SDL_JoystickOpen(index);
  Controllers()[id] = v;
  return id;
}

bool TestDinputDetachController(int controller) {
  Virtual* v = Find(controller);
  if (!v) return false;
  // The index is looked up afresh, since it may have moved since attachment. If SDL no longer
  // lists the joystick, the detach call is skipped but the bookkeeping is still undone.
  int index = -1;
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == controller) index = i;
  if (v->joystick) SDL_JoystickClose(v->joystick);
  if (index >= 0) SDL_JoystickDetachVirtual(index);
  Controllers().erase(controller);
  // Deleted after the detach, because until then SDL can still pass this pointer to Rumble.
  delete v;
  SdlHostRelease(SDL_INIT_JOYSTICK);
  return true;
}

bool TestDinputSetAxis(int controller, int axis, int value) {
  Virtual* v = Find(controller);
  if (!v || SDL_JoystickSetVirtualAxis(v->joystick, axis, (Sint16)value) != 0) return false;
  // SDL applies a virtual value to the joystick's state at the next update, so without this call
  // the new value would not be seen yet. Buttons and hats follow the same two steps.
  SDL_JoystickUpdate();
  return true;
}

bool TestDinputSetButton(int controller, int button, bool down) {
  Virtual* v = Find(controller);
  if (!v || SDL_JoystickSetVirtualButton(v->joystick, button, down ? 1 : 0) != 0) return false;
  SDL_JoystickUpdate();
  return true;
}

bool TestDinputSetHat(int controller, int hat, int value) {
  Virtual* v = Find(controller);
  if (!v || SDL_JoystickSetVirtualHat(v->joystick, hat, (Uint8)value) != 0) return false;
  SDL_JoystickUpdate();
  return true;
}

bool TestDinputRumble(int controller, uint16_t* low, uint16_t* high) {
  Virtual* v = Find(controller);
  if (!v || !v->rumble) return false;
  kydi::Guard g(kydi::Lock());
  // Either pointer may be null when a test wants just one motor.
  if (low) *low = v->low;
  if (high) *high = v->high;
  return true;
}

int TestDinputKeyFromScancode(int sdlScancode) { return kydi::DinputKeyFromScancode(sdlScancode); }
int TestDinputScancodeFromKey(int key) { return kydi::ScancodeFromDinputKey(key); }

void TestDinputFailEventNotification(HRESULT result) { kydi::Testing().failSetEventNotification = result; }

void TestDinputFailKeyboardAcquire(int count, HRESULT result) {
  kydi::Testing().keyboardAcquireFailures = count;
  kydi::Testing().failKeyboardAcquire = result;
}

void TestDinputReset() {
  // The switches go back to their defaults first. The loop below then ends because each detach
  // erases the entry it was given.
  kydi::Testing() = kydi::TestSwitches{};
  while (!Controllers().empty()) TestDinputDetachController(Controllers().begin()->first);
}
