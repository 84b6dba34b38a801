// Where the DirectInput stand-in's input comes from: the SDL host's listeners for keys, mouse
// and controllers, the key code table, the attached controllers, and the predefined data
// formats.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/dinput/dinput_internal.h"
#include "platform/sdl_hat.h"
#include "platform/sdl_host.h"
#include "platform/win/kernel32.h"

namespace kydi {

// Turns SDL events into DirectInput state and buffered records. RetainInput registers the two
// listeners; each takes the lock, updates the shared key and button arrays or the mouse motion of
// acquired devices, and lets Deliver append a record to each matching acquired device.
// Notification handles are gathered under the lock and set after it is released. The rest answers
// queries: snapshots of the arrays, the attached controllers with their identifiers, key codes in
// both directions, and the format tables whose offsets match those the listeners record.
DWORD HatToPov(uint8_t hat) {
  const int angle = SdlHatHundredthsOfDegree(hat);
  return angle < 0 ? 0xFFFFFFFFu : (DWORD)angle;
}

namespace {

// Allocated once and not freed, so the list stays usable for objects destroyed during process
// exit.
std::vector<DeviceState*>& Devices() {
  static auto* devices = new std::vector<DeviceState*>;
  return *devices;
}

// Indexed by DirectInput key code, not by scancode; an entry is 0x80 while the key is down, else
// 0.
BYTE g_keys[256];
BYTE g_mouseButtons[8];
int g_retainCount = 0;
int g_windowListener = 0, g_joystickListener = 0;
// True only while the joystick subsystem is held, which tells ReleaseInput whether to give it
// back.
bool g_joysticks = false;
// Shared by all devices, so records from the keyboard, the mouse and a controller can be put in
// one order.
DWORD g_sequence = 0;

// SDL scancodes (USB positions) to DirectInput key codes, as a Japanese (JIS) keyboard
// reports them: the key right of P is '@', the two keys right of L are ';' and ':', the key
// left of the yen key is '^', the zenkaku/hankaku key is Kanji.
const uint8_t* KeyTable() {
  // Starts zeroed, so a scancode without an entry below yields 0, which callers take as no key.
  static uint8_t table[SDL_NUM_SCANCODES];
  static bool built = false;
  if (built) return table;
  built = true;
  // In alphabetical order, because SDL's letter scancodes run from A to Z without a gap.
  static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) table[SDL_SCANCODE_A + i] = letters[i];
  // SDL places the digits as 1 to 9 and then 0. Key 5 has i = 4 and gets 0x06.
  for (int i = 0; i < 9; ++i) table[SDL_SCANCODE_1 + i] = (uint8_t)(0x02 + i);
  table[SDL_SCANCODE_0] = 0x0B;
  struct Row {
    int scancode;
    uint8_t key;
  };
  static const Row rows[] = {
      {SDL_SCANCODE_RETURN, DIK_RETURN},       {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
      {SDL_SCANCODE_BACKSPACE, DIK_BACK},      {SDL_SCANCODE_TAB, DIK_TAB},
      {SDL_SCANCODE_SPACE, DIK_SPACE},         {SDL_SCANCODE_MINUS, DIK_MINUS},
      {SDL_SCANCODE_EQUALS, DIK_CIRCUMFLEX},   {SDL_SCANCODE_LEFTBRACKET, DIK_AT},
      {SDL_SCANCODE_RIGHTBRACKET, DIK_LBRACKET}, {SDL_SCANCODE_BACKSLASH, DIK_RBRACKET},
      {SDL_SCANCODE_NONUSHASH, DIK_RBRACKET},  {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
      {SDL_SCANCODE_APOSTROPHE, DIK_COLON},    {SDL_SCANCODE_GRAVE, DIK_KANJI},
      {SDL_SCANCODE_COMMA, DIK_COMMA},         {SDL_SCANCODE_PERIOD, DIK_PERIOD},
      {SDL_SCANCODE_SLASH, DIK_SLASH},         {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
      {SDL_SCANCODE_F11, DIK_F11},             {SDL_SCANCODE_F12, DIK_F12},
      {SDL_SCANCODE_F13, DIK_F13},             {SDL_SCANCODE_F14, DIK_F14},
      {SDL_SCANCODE_F15, DIK_F15},             {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
      {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},   {SDL_SCANCODE_PAUSE, DIK_PAUSE},
      {SDL_SCANCODE_INSERT, DIK_INSERT},       {SDL_SCANCODE_HOME, DIK_HOME},
      {SDL_SCANCODE_PAGEUP, DIK_PRIOR},        {SDL_SCANCODE_DELETE, DIK_DELETE},
      {SDL_SCANCODE_END, DIK_END},             {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
      {SDL_SCANCODE_RIGHT, DIK_RIGHT},         {SDL_SCANCODE_LEFT, DIK_LEFT},
      {SDL_SCANCODE_DOWN, DIK_DOWN},           {SDL_SCANCODE_UP, DIK_UP},
      {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK}, {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
      {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY}, {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
      {SDL_SCANCODE_KP_PLUS, DIK_ADD},         {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
      {SDL_SCANCODE_KP_1, DIK_NUMPAD1},        {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
      {SDL_SCANCODE_KP_3, DIK_NUMPAD3},        {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
      {SDL_SCANCODE_KP_5, DIK_NUMPAD5},        {SDL_SCANCODE_KP_6, DIK_NUMPAD6},
      {SDL_SCANCODE_KP_7, DIK_NUMPAD7},        {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
      {SDL_SCANCODE_KP_9, DIK_NUMPAD9},        {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
      {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},   {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS},
      {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102}, {SDL_SCANCODE_APPLICATION, DIK_APPS},
      {SDL_SCANCODE_INTERNATIONAL1, DIK_BACKSLASH}, {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA},
      {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN},  {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT},
      {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT}, {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
      {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},       {SDL_SCANCODE_LALT, DIK_LMENU},
      {SDL_SCANCODE_LGUI, DIK_LWIN},           {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
      {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},       {SDL_SCANCODE_RALT, DIK_RMENU},
      {SDL_SCANCODE_RGUI, DIK_RWIN},
  };
  // Two scancodes may share a key code, as BACKSLASH and NONUSHASH do with DIK_RBRACKET.
  // ScancodeFromDinputKey then returns the lower one, BACKSLASH.
  for (const Row& r : rows) table[r.scancode] = r.key;
  // Only F1 to F10 have consecutive DirectInput codes; F11 and later need their own rows above.
  for (int i = 0; i < 10; ++i) table[SDL_SCANCODE_F1 + i] = (uint8_t)(DIK_F1 + i);
  return table;
}

// Appends to a device's buffer, for devices that asked for one. A full buffer loses its oldest
// record and is marked as overflowed: with a size of 16, the 17th unread record pushes out the
// first.
void Record(DeviceState* d, DWORD offset, DWORD data) {
  if (d->bufferSize == 0) return;
  if (d->buffer.size() >= d->bufferSize) {
    d->buffer.pop_front();
    d->overflow = true;
  }
  d->buffer.push_back(DIDEVICEOBJECTDATA{offset, data, NowMs(), ++g_sequence, 0});
}

// Hands one change to every acquired device of a kind (and of a controller), then sets the
// devices' notification events. Called with the lock held; the events are set after it.
void Deliver(DeviceKind kind, int32_t joystickId, DWORD offset, DWORD data, std::vector<HANDLE>* events) {
  for (DeviceState* d : Devices()) {
    // A device that is not acquired gets no record, so nothing piles up for it to read later.
    if (d->kind != kind || !d->acquired) continue;
    if (kind == DeviceKind::Joystick && d->joystickId != joystickId) continue;
    Record(d, offset, data);
    // The same handle can be listed twice, as when one motion moves both axes.
    if (d->event) events->push_back(d->event);
  }
}

void WindowListener(const SDL_Event& e, void*) {
  std::vector<HANDLE> events;
  {
    Guard g(Lock());
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // Auto-repeat is not a change of state, so a held key gives a single record.
        if (e.key.repeat) break;
        const int sc = e.key.keysym.scancode;
        // The scancode indexes the table, so it is checked against the table's bounds first.
        const int key = sc > 0 && sc < SDL_NUM_SCANCODES ? KeyTable()[sc] : 0;
        if (!key) break;
        const BYTE value = e.type == SDL_KEYDOWN ? 0x80 : 0;
        // Drops changes that change nothing. A key-up arriving after focus loss has already
        // released the key thus adds no second record.
        if (g_keys[key] == value) break;
        g_keys[key] = value;
        Deliver(DeviceKind::Keyboard, -1, (DWORD)key, value, &events);
        break;
      }
      case SDL_MOUSEMOTION:
        for (DeviceState* d : Devices()) {
          if (d->kind != DeviceKind::Mouse || !d->acquired) continue;
          // Kept per device, so one device reading its motion does not take it from another. Both
          // sums are updated before either axis is delivered.
          d->mouseDx += e.motion.xrel;
          d->mouseDy += e.motion.yrel;
        }
        // An axis that did not move gets no record. Negative motion is stored as the DWORD's two's
        // complement: -3 becomes 0xFFFFFFFD and reads back as -3 when cast to LONG.
        if (e.motion.xrel) Deliver(DeviceKind::Mouse, -1, DIMOFS_X, (DWORD)e.motion.xrel, &events);
        if (e.motion.yrel) Deliver(DeviceKind::Mouse, -1, DIMOFS_Y, (DWORD)e.motion.yrel, &events);
        break;
      case SDL_MOUSEWHEEL: {
        int notches = e.wheel.y;
        // SDL reports a flipped wheel with the opposite sign; negating it restores the usual
        // direction.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (!notches) break;
        for (DeviceState* d : Devices())
          if (d->kind == DeviceKind::Mouse && d->acquired) d->mouseDz += notches * 120;
        // One notch is 120 units, as in Windows wheel messages, so two notches up give 240.
        Deliver(DeviceKind::Mouse, -1, DIMOFS_Z, (DWORD)(notches * 120), &events);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        // DirectInput's order: left, right, middle, then the side buttons.
        int index = -1;
        // SDL numbers the middle button before the right one, so the numbers cannot be used
        // directly.
        switch (e.button.button) {
          case SDL_BUTTON_LEFT: index = 0; break;
          case SDL_BUTTON_RIGHT: index = 1; break;
          case SDL_BUTTON_MIDDLE: index = 2; break;
          case SDL_BUTTON_X1: index = 3; break;
          case SDL_BUTTON_X2: index = 4; break;
          // SDL buttons 6 to 8 fill indexes 5 to 7, the last of the eight slots; a higher number
          // has no slot and is ignored.
          default: index = e.button.button >= 6 && e.button.button <= 8 ? e.button.button - 1 : -1; break;
        }
        if (index < 0) break;
        const BYTE value = e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
        g_mouseButtons[index] = value;
        Deliver(DeviceKind::Mouse, -1, (DWORD)(DIMOFS_BUTTON0 + index), value, &events);
        break;
      }
      case SDL_WINDOWEVENT:
        // Keys held while the focus goes are released: the next window gets their key-ups.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // Acquired keyboards get a release record for each key that was down, so buffered
          // readers see the key-ups too.
          for (int k = 0; k < 256; ++k)
            if (g_keys[k]) {
              g_keys[k] = 0;
              Deliver(DeviceKind::Keyboard, -1, (DWORD)k, 0, &events);
            }
          std::memset(g_mouseButtons, 0, sizeof g_mouseButtons);
        }
        break;
      default: break;
    }
  }
  // The guard's scope has ended, so a thread woken here can take the lock at once.
  for (HANDLE h : events) SetEvent(h);
}

void JoystickListener(const SDL_Event& e, void*) {
  std::vector<HANDLE> events;
  {
    Guard g(Lock());
    switch (e.type) {
      case SDL_JOYAXISMOTION:
        // Axis n goes to offset n * 4: 0 to 5 are the six axes and 6 and 7 the two sliders. SDL's
        // -32768..32767 is shifted to 0..65535, so a centred stick records 32768.
        if (e.jaxis.axis < 8)
          Deliver(DeviceKind::Joystick, e.jaxis.which, (DWORD)(e.jaxis.axis * 4), (DWORD)(e.jaxis.value + 32768), &events);
        break;
      case SDL_JOYHATMOTION:
        // DIJOYSTATE has room for four hats and 32 buttons; input beyond that is dropped here and
        // below.
        if (e.jhat.hat < 4) Deliver(DeviceKind::Joystick, e.jhat.which, DIJOFS_POV(e.jhat.hat), HatToPov(e.jhat.value), &events);
        break;
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP:
        if (e.jbutton.button < 32)
          Deliver(DeviceKind::Joystick, e.jbutton.which, DIJOFS_BUTTON(e.jbutton.button),
                  e.jbutton.state == SDL_PRESSED ? 0x80 : 0, &events);
        break;
      case SDL_JOYDEVICEREMOVED:
        // Removal adds no record. Setting the event wakes a thread waiting for input, which would
        // otherwise hear nothing more from this controller.
        for (DeviceState* d : Devices())
          if (d->kind == DeviceKind::Joystick && d->joystickId == e.jdevice.which && d->event) events.push_back(d->event);
        break;
      default: break;
    }
  }
  for (HANDLE h : events) SetEvent(h);
}

}  // namespace

// Recursive because holders call functions that lock again, as when an effect's SetParameters
// calls Start. Like the device list, it is not destroyed at exit.
std::recursive_mutex& Lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Wraps after about 49.7 days, so compare times by unsigned difference and not by order.
DWORD NowMs() { return GetTickCount(); }

TestSwitches& Testing() {
  static TestSwitches switches;
  return switches;
}

void AddDeviceState(DeviceState* state) { Devices().push_back(state); }
void RemoveDeviceState(DeviceState* state) {
  auto& list = Devices();
  list.erase(std::remove(list.begin(), list.end(), state), list.end());
}

void RetainInput() {
  Guard g(Lock());
  // Only the first holder sets things up; later ones just raise the count, and each needs its own
  // ReleaseInput.
  if (g_retainCount++ > 0) return;
  g_windowListener = SdlHostAddListener(SdlEventGroup::Window, WindowListener, nullptr);
  g_joystickListener = SdlHostAddListener(SdlEventGroup::Joystick, JoystickListener, nullptr);
  // Without joysticks (no device access) the keyboard and the mouse still work.
  // Pads are read whether or not an SDL window has the keyboard focus: the cooperative level
  // decides that, not SDL.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  g_joysticks = SdlHostAcquire(SDL_INIT_JOYSTICK);
  // A failed acquire is given back at once, so ReleaseInput has to release only a successful one.
  if (!g_joysticks) SdlHostRelease(SDL_INIT_JOYSTICK);
}

void ReleaseInput() {
  Guard g(Lock());
  // A call without a matching RetainInput is ignored and does not take the count below zero.
  if (g_retainCount <= 0 || --g_retainCount > 0) return;
  SdlHostRemoveListener(g_windowListener);
  SdlHostRemoveListener(g_joystickListener);
  g_windowListener = g_joystickListener = 0;
  if (g_joysticks) SdlHostRelease(SDL_INIT_JOYSTICK);
  g_joysticks = false;
}

bool JoysticksAvailable() {
  Guard g(Lock());
  return g_joysticks;
}

void CopyKeys(BYTE keys[256]) {
  Guard g(Lock());
  std::memcpy(keys, g_keys, 256);
}

void CopyMouseButtons(BYTE buttons[8]) {
  Guard g(Lock());
  std::memcpy(buttons, g_mouseButtons, 8);
}

GUID InstanceGuidOf(int32_t joystickId) {
  // The controller's instance: GUID_Joystick's family with the SDL instance in its first word.
  GUID g = GUID_Joystick;
  // Different ids give different identifiers: id 3 yields 0x4B590003. SDL gives a controller a new
  // id when it is plugged in again, so an identifier saved earlier no longer finds it.
  g.Data1 = 0x4B590000u ^ (uint32_t)joystickId;
  g.Data4[7] = 0x4A;
  return g;
}

std::vector<ControllerInfo> ListControllers() {
  std::vector<ControllerInfo> list;
  if (!JoysticksAvailable()) return list;
  // Lets SDL notice controllers that came or went before they are counted.
  SDL_JoystickUpdate();
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    ControllerInfo c{};
    c.deviceIndex = i;
    c.joystickId = SDL_JoystickGetDeviceInstanceID(i);
    // SDL gives a negative id when the index is no longer valid; that entry is skipped.
    if (c.joystickId < 0) continue;
    c.instance = InstanceGuidOf(c.joystickId);
    const SDL_JoystickGUID product = SDL_JoystickGetDeviceGUID(i);
    static_assert(sizeof(product.data) == sizeof(GUID), "a joystick GUID fills a GUID");
    // SDL's identifier describes the model, so two pads of the same kind can share it; the
    // instance identifier tells them apart.
    std::memcpy(&c.product, product.data, sizeof(GUID));
    const char* name = SDL_JoystickNameForIndex(i);
    std::snprintf(c.name, sizeof c.name, "%s", name ? name : "Game Controller");
    list.push_back(c);
  }
  return list;
}

// Builds a fresh list on each call, so the answer follows what is attached now. The out record may
// be null and is left untouched when nothing matches.
bool FindController(REFGUID instance, ControllerInfo* out) {
  for (const ControllerInfo& c : ListControllers()) {
    if (c.instance == instance) {
      if (out) *out = c;
      return true;
    }
  }
  return false;
}

int DinputKeyFromScancode(int sdlScancode) {
  if (sdlScancode <= 0 || sdlScancode >= SDL_NUM_SCANCODES) return 0;
  return KeyTable()[sdlScancode];
}

int ScancodeFromDinputKey(int key) {
  // Key 0 has to be refused: it would match the first scancode that has no entry in the table.
  if (key <= 0 || key > 255) return 0;
  const uint8_t* table = KeyTable();
  for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc)
    if (table[sc] == key) return sc;
  return 0;
}

}  // namespace kydi

// ---- the predefined data formats -------------------------------------------------------------
// Their object lists are what DirectInput's carry (the stand-in recognises a format by record
// size and object count, see SetDataFormat).

namespace {
#define KY_OBJ(guid, offset, type, flags) DIOBJECTDATAFORMAT{guid, offset, type, flags}
// The type bits of each object joined with the bits for any instance; kOptional marks an object
// that a device may lack.
const DWORD kAnyAxis = 0x00FFFF03, kAnyButton = 0x00FFFF0C, kAnyPov = 0x00FFFF10, kOptional = 0x80000000;

struct KeyboardObjects {
  DIOBJECTDATAFORMAT o[256];
  KeyboardObjects() {
    // The key code serves as the byte offset and also as the instance number in bits 8 to 15: key
    // 0x1E gives type 0x80001E0C.
    for (int i = 0; i < 256; ++i) o[i] = KY_OBJ(&GUID_Key, (DWORD)i, 0x8000000C | ((DWORD)i << 8), 0);
  }
};
const KeyboardObjects kKeyboardObjects;

// The order matters, because both mouse formats share this array. The first seven entries, three
// axes and four buttons, describe DIMOUSESTATE; all eleven describe DIMOUSESTATE2 with its eight
// buttons.
const DIOBJECTDATAFORMAT kMouseObjects[11] = {
    KY_OBJ(&GUID_XAxis, DIMOFS_X, kAnyAxis, 0), KY_OBJ(&GUID_YAxis, DIMOFS_Y, kAnyAxis, 0),
    KY_OBJ(&GUID_ZAxis, DIMOFS_Z, kAnyAxis | kOptional, 0), KY_OBJ(nullptr, DIMOFS_BUTTON0, kAnyButton, 0),
    KY_OBJ(nullptr, DIMOFS_BUTTON0 + 1, kAnyButton, 0), KY_OBJ(nullptr, DIMOFS_BUTTON0 + 2, kAnyButton | kOptional, 0),
    KY_OBJ(nullptr, DIMOFS_BUTTON0 + 3, kAnyButton | kOptional, 0), KY_OBJ(nullptr, DIMOFS_BUTTON0 + 4, kAnyButton | kOptional, 0),
    KY_OBJ(nullptr, DIMOFS_BUTTON0 + 5, kAnyButton | kOptional, 0), KY_OBJ(nullptr, DIMOFS_BUTTON0 + 6, kAnyButton | kOptional, 0),
    KY_OBJ(nullptr, DIMOFS_BUTTON0 + 7, kAnyButton | kOptional, 0),
};

struct JoystickObjects {
  // Six axes, two sliders, four hats and 32 buttons make 44, the count c_dfDIJoystick states.
  DIOBJECTDATAFORMAT o[44];
  JoystickObjects() {
    const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    int n = 0;
    // The offsets equal those JoystickListener records, so a buffered record and the state
    // structure name the same object.
    for (int i = 0; i < 6; ++i) o[n++] = KY_OBJ(axes[i], (DWORD)(i * 4), kAnyAxis | kOptional, 0x100);
    for (int i = 0; i < 2; ++i) o[n++] = KY_OBJ(&GUID_Slider, DIJOFS_SLIDER(i), kAnyAxis | kOptional, 0x100);
    for (int i = 0; i < 4; ++i) o[n++] = KY_OBJ(&GUID_POV, DIJOFS_POV(i), kAnyPov | kOptional, 0);
    for (int i = 0; i < 32; ++i) o[n++] = KY_OBJ(nullptr, DIJOFS_BUTTON(i), kAnyButton | kOptional, 0);
  }
};
const JoystickObjects kJoystickObjects;
#undef KY_OBJ
}  // namespace

// One byte per key: the record is 256 bytes, the size CopyKeys fills.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
                                     kKeyboardObjects.o};
// Takes only the first seven shared objects; a larger count would describe buttons beyond the end
// of DIMOUSESTATE.
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE), 7,
                                  kMouseObjects};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 11,
                                   kMouseObjects};
// Axes are absolute here, unlike the keyboard and mouse formats above.
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE), 44,
                                     kJoystickObjects.o};
