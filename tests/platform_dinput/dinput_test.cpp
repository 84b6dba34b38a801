// The DirectInput stand-in: creation through COM, the key code table, the keyboard and the
// mouse from the window's SDL events, virtual controllers with range and dead zone, the
// cooperative levels, buffered data, effects; and winmm's joysticks over the same pads.
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dinput/dinput.h"
#include "platform/win/winmm.h"
#include "tests/platform_win_window/window_test_support.h"

namespace {

// Fixture for the tests that need COM, a window or a device. SetUp resets the platform and enters
// COM on top of the window fixture. A test then makes a DirectInput object, takes devices from it,
// injects SDL or pad input, and calls Drain where window events must be processed before it reads
// state. Interfaces passed through Keep hold one reference each, which TearDown gives back before
// the DirectInput state, COM and the window go away.
class DinputTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    PlatformTestResetAll();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    // Objects go in the order they were kept, so a DirectInput object loses the test's reference
    // before the devices made from it, and a device before its effects. This has to happen before
    // the resets and CoUninitialize below, while the code behind the interfaces is still up.
    for (IUnknown* o : objects_) o->Release();
    objects_.clear();
    TestDinputReset();
    PlatformTestResetAll();
    CoUninitialize();
    WindowTest::TearDown();
  }
  // Takes over the caller's reference, so a test must not also call Release on a kept object. Null
  // passes through unrecorded, which lets helpers wrap a result without checking it first.
  template <class T>
  T* Keep(T* object) {
    if (object) objects_.push_back(object);
    return object;
  }
  IDirectInput8A* Make8() {
    IDirectInput8A* di = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&di)),
              S_OK);
    if (!di) return nullptr;
    // An object made by CoCreateInstance refuses to create devices until Initialize has given it a
    // version, so the helper does this before handing it out. The version has to suit the
    // interface: 0x0800 here, 0x0700 in Make7.
    EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DI_OK);
    return Keep(di);
  }
  IDirectInput7A* Make7() {
    IDirectInput7A* di = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                               reinterpret_cast<void**>(&di)),
              S_OK);
    if (!di) return nullptr;
    EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0700), DI_OK);
    return Keep(di);
  }
  // Drains after showing so that the window's show and focus events are handled before the test
  // goes on. Devices at the foreground level can be acquired only while this window has the focus.
  HWND ShownWindow() {
    HWND w = Make();
    ShowWindow(w, SW_SHOW);
    Drain();
    return w;
  }
  IDirectInputDevice8A* Controller(IDirectInput8A* di, int id) {
    std::vector<DIDEVICEINSTANCEA> found;
    di->EnumDevices(
        DI8DEVCLASS_GAMECTRL,
        [](LPCDIDEVICEINSTANCEA i, LPVOID user) {
          // The instance is copied because DirectInput lends the pointer only for the duration of
          // the callback.
          static_cast<std::vector<DIDEVICEINSTANCEA>*>(user)->push_back(*i);
          return (BOOL)DIENUM_CONTINUE;
        },
        &found, DIEDFL_ATTACHEDONLY);
    (void)id;
    // With no pad attached the result is null and nothing is kept, so callers assert on it before
    // use.
    if (found.empty()) return nullptr;
    IDirectInputDevice8A* d = nullptr;
    // The device comes from the last instance enumerated, and only attached pads are listed. The
    // tests therefore keep a single pad attached when they call this.
    EXPECT_EQ(di->CreateDevice(found.back().guidInstance, &d, nullptr), DI_OK);
    return Keep(d);
  }
  std::vector<IUnknown*> objects_;
};

// Sets the range that one axis reports, naming the axis by its offset in the data format, so
// SetDataFormat has to come first. The device must not be acquired, or the property is refused.
// ASSERT_EQ in a helper returns from the helper only: the test is marked failed but carries on.
// Version 8 devices can be passed as well.
void SetRange(IDirectInputDevice7A* d, DWORD offset, LONG min, LONG max) {
  DIPROPRANGE r{};
  r.diph = DIPROPHEADER{sizeof r, sizeof r.diph, offset, DIPH_BYOFFSET};
  r.lMin = min;
  r.lMax = max;
  ASSERT_EQ(d->SetProperty(DIPROP_RANGE, &r.diph), DI_OK);
}

// Sets a property made of one DWORD. With DIPH_DEVICE it applies to the whole device and the
// offset is 0, as for the buffer size; with DIPH_BYOFFSET it applies to the object at that offset,
// as for a dead zone.
void SetDword(IDirectInputDevice7A* d, DIPROPERTY p, DWORD how, DWORD offset, DWORD value) {
  DIPROPDWORD v{};
  v.diph = DIPROPHEADER{sizeof v, sizeof v.diph, offset, how};
  v.dwData = value;
  ASSERT_EQ(d->SetProperty(p, &v.diph), DI_OK);
}

}  // namespace

// Each row is checked in both directions, so the table has to be one to one for these keys.
// Scancodes name positions on the keyboard, so the key right of P, SDL's left bracket, gives the
// code of @. Keys of the extended set have bit 0x80 added: Return is 0x1C and the pad's Enter is
// 0x9C.
TEST(DinputKeys, ScancodesGiveTheKeyCodesOfAJapaneseKeyboard) {
  struct Row {
    const char* name;
    int scancode;
    int key;
  };
  const Row rows[] = {
      {"A", SDL_SCANCODE_A, 0x1E},           {"Z", SDL_SCANCODE_Z, 0x2C},
      {"1", SDL_SCANCODE_1, 0x02},           {"0", SDL_SCANCODE_0, 0x0B},
      {"Escape", SDL_SCANCODE_ESCAPE, 0x01}, {"Return", SDL_SCANCODE_RETURN, 0x1C},
      {"pad Enter", SDL_SCANCODE_KP_ENTER, 0x9C}, {"right Control", SDL_SCANCODE_RCTRL, 0x9D},
      {"@", SDL_SCANCODE_LEFTBRACKET, 0x91}, {"[", SDL_SCANCODE_RIGHTBRACKET, 0x1A},
      {"]", SDL_SCANCODE_BACKSLASH, 0x1B},   {"^", SDL_SCANCODE_EQUALS, 0x90},
      {":", SDL_SCANCODE_APOSTROPHE, 0x92},  {"yen", SDL_SCANCODE_INTERNATIONAL3, 0x7D},
      {"Kanji", SDL_SCANCODE_GRAVE, 0x94},   {"up", SDL_SCANCODE_UP, 0xC8},
      {"Delete", SDL_SCANCODE_DELETE, 0xD3}, {"F10", SDL_SCANCODE_F10, 0x44},
      {"F12", SDL_SCANCODE_F12, 0x58},       {"pad 2", SDL_SCANCODE_KP_2, 0x50},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TestDinputKeyFromScancode(r.scancode), r.key) << r.name;
    EXPECT_EQ(TestDinputScancodeFromKey(r.key), r.scancode) << r.name;
  }
  // The edges: no scancode 0, none past the table, keys without a code.
  EXPECT_EQ(TestDinputKeyFromScancode(0), 0);
  // Both ends are probed just outside the valid indexes, -1 and SDL_NUM_SCANCODES, where a lookup
  // without a bounds check would read beyond the table. The answer 0 means that there is no such
  // key.
  EXPECT_EQ(TestDinputKeyFromScancode(-1), 0);
  EXPECT_EQ(TestDinputKeyFromScancode(SDL_NUM_SCANCODES), 0);
  EXPECT_EQ(TestDinputKeyFromScancode(SDL_SCANCODE_MUTE), 0);
  EXPECT_EQ(TestDinputScancodeFromKey(0), 0);
  EXPECT_EQ(TestDinputScancodeFromKey(256), 0);
}

TEST_F(DinputTest, ObjectsComeThroughComAndNeedTheirVersion) {
  IDirectInput7A* di = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                             reinterpret_cast<void**>(&di)),
            S_OK);
  Keep(di);
  IDirectInputDevice7A* d = nullptr;
  // Creating a device before Initialize must fail, and d must not be used after it.
  EXPECT_EQ(di->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A, reinterpret_cast<void**>(&d), nullptr),
            DIERR_NOTINITIALIZED);
  // The object answers to version 7, so 0x0800 is too new and 0x0200 too old. Neither refusal
  // spoils the object: the third call, with 0x0700, still succeeds.
  EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0200), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0700), DI_OK);
  // A version-7 object does not answer for version 8.
  void* other = nullptr;
  EXPECT_EQ(di->QueryInterface(IID_IDirectInput8A, &other), E_NOINTERFACE);
  EXPECT_EQ(di->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice8A, reinterpret_cast<void**>(&d), nullptr),
            DIERR_NOINTERFACE);
  // Keyboard and mouse exist without a display.
  ASSERT_EQ(di->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A, reinterpret_cast<void**>(&d), nullptr), DI_OK);
  Keep(d);
  IDirectInputDevice7A* mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  Keep(mouse);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(mouse->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwDevType, (DWORD)DIDEVTYPE_MOUSE);
  // An unknown device, an unregistered class, and the module's entry.
  const GUID nothing = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // A well-formed GUID that belongs to no device, so the refusal comes from the lookup and not
  // from a bad argument.
  EXPECT_EQ(di->CreateDevice(nothing, &d, nullptr), DIERR_DEVICENOTREG);
  // Unregistering the class closes only the way through COM. DirectInput8Create, fetched from the
  // module further down, still has to give an object while the switch is on.
  PlatformTestSetComClassUnregistered(CLSID_DirectInput8, true);
  IDirectInput8A* di8 = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A,
                             reinterpret_cast<void**>(&di8)),
            REGDB_E_CLASSNOTREG);
  HMODULE module = LoadLibraryA("dinput8.dll");
  ASSERT_NE(module, nullptr);
  auto create = PlatformProcAs<HRESULT (*)(HINSTANCE, DWORD, REFIID, LPVOID*, LPUNKNOWN)>(
      GetProcAddress(module, "DirectInput8Create"));
  ASSERT_NE(create, nullptr);
  ASSERT_EQ(create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di8), nullptr), DI_OK);
  // The object is released in TearDown, after FreeLibrary below, so it has to stay usable once the
  // module handle has been given back.
  Keep(di8);
  FreeLibrary(module);
}

TEST_F(DinputTest, KeyboardAndMouseFollowTheWindowsEvents) {
  HWND w = ShownWindow();
  IDirectInput8A* di = Make8();
  IDirectInputDevice8A* keyboard = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  Keep(keyboard);
  BYTE keys[256];
  EXPECT_EQ(keyboard->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
  // The order of setup matters: a data format first, then the cooperative level, the buffer size
  // and the event, and Acquire last. Without a format the device cannot know how to lay out the
  // state.
  EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM) << "no data format yet";
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIJoystick), DIERR_INVALIDPARAM) << "a keyboard takes the keyboard's format";
  ASSERT_EQ(keyboard->SetCooperativeLevel(w, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  // Room for four events. The buffer must be sized before Acquire, and the overflow check further
  // down depends on this number.
  SetDword(keyboard, DIPROP_BUFFERSIZE, DIPH_DEVICE, 0, 4);
  // Manual reset and initially unset, so the event stays signalled from the first input until the
  // test looks at it with a timeout of 0.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(keyboard->SetEventNotification(event), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  EXPECT_EQ(keyboard->GetDeviceState(100, keys), DIERR_INVALIDPARAM) << "the size of the format only";

  // Two keys go down and one comes up again. The state shows only what is held at the moment of
  // the read, while the buffer keeps all three changes. LEFTBRACKET arrives as DIK_AT through the
  // Japanese key table.
  ASSERT_TRUE(TestWindowInjectScancode(w, SDL_SCANCODE_ESCAPE, true));
  ASSERT_TRUE(TestWindowInjectScancode(w, SDL_SCANCODE_LEFTBRACKET, true));
  Drain();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "new input sets the notification event";
  ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_ESCAPE], 0x80);
  EXPECT_EQ(keys[DIK_AT], 0x80);
  EXPECT_EQ(keys[DIK_A], 0);
  ASSERT_TRUE(TestWindowInjectScancode(w, SDL_SCANCODE_ESCAPE, false));
  Drain();
  ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_ESCAPE], 0);
  // The buffer: press, press, release, in order.
  DIDEVICEOBJECTDATA data[8];
  DWORD count = 8;
  // On input count is the room in data, on return the number of events stored. Flags of 0 take the
  // events out of the buffer, so the overflow check below starts from an empty one.
  ASSERT_EQ(keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &count, 0), DI_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(data[0].dwOfs, (DWORD)DIK_ESCAPE);
  EXPECT_EQ(data[0].dwData, 0x80u);
  EXPECT_EQ(data[1].dwOfs, (DWORD)DIK_AT);
  EXPECT_EQ(data[2].dwOfs, (DWORD)DIK_ESCAPE);
  EXPECT_EQ(data[2].dwData, 0u);
  // Sequence numbers grow with each event, which lets a caller put events from several objects in
  // order.
  EXPECT_LT(data[0].dwSequence, data[1].dwSequence);
  // More than the buffer holds: the oldest go, and the read says so.
  for (int i = 0; i < 3; ++i) {
    TestWindowInjectScancode(w, SDL_SCANCODE_Z, true);
    TestWindowInjectScancode(w, SDL_SCANCODE_Z, false);
  }
  Drain();
  count = 8;
  // The older, shorter record size is used as the stride here, so the entries do not line up with
  // the elements of data. Only the count is looked at.
  EXPECT_EQ(keyboard->GetDeviceData(DIDEVICEOBJECTDATA_DX3_SIZE, data, &count, 0), DI_BUFFEROVERFLOW);
  EXPECT_EQ(count, 4u);
  // The @ key has been held since the first injection and is let go before the mouse part begins.
  TestWindowInjectScancode(w, SDL_SCANCODE_LEFTBRACKET, false);

  IDirectInputDevice8A* mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  Keep(mouse);
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
  // The foreground level works here because ShownWindow left the window with the focus.
  ASSERT_EQ(mouse->SetCooperativeLevel(w, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  // Relative motion is pushed as a raw SDL event so that xrel and yrel are exactly 7 and -3. The
  // window ID ties it to the test's window.
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = SDL_GetWindowID(PlatformGetSDLWindow(w));
  motion.motion.xrel = 7;
  motion.motion.yrel = -3;
  SDL_PushEvent(&motion);
  TestWindowInjectMouseButton(w, 3, true, 10, 10);  // right
  TestWindowInjectWheel(w, 0, 2);
  Drain();
  DIMOUSESTATE2 m{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.lX, 7);
  EXPECT_EQ(m.lY, -3);
  // Two wheel notches at 120 units each give 240.
  EXPECT_EQ(m.lZ, 240);
  EXPECT_EQ(m.rgbButtons[0], 0);
  EXPECT_EQ(m.rgbButtons[1], 0x80) << "DirectInput's second button is the right one";
  // Reading uses up the relative axes, so a second read with no new motion gives 0.
  ASSERT_EQ(mouse->GetDeviceState(sizeof m, &m), DI_OK);
  EXPECT_EQ(m.lX, 0) << "motion is relative to the last read";
  TestWindowInjectMouseButton(w, 3, false, 10, 10);
  Drain();
  CloseHandle(event);
}

TEST_F(DinputTest, ControllerAxesFollowRangeAndDeadZone) {
  // The numbers are six axes, twelve buttons and one hat; the last argument says whether the pad
  // has motors.
  const int pad = TestDinputAttachController("KyTest Pad", 6, 12, 1, false);
  ASSERT_GE(pad, 0);
  HWND w = ShownWindow();
  IDirectInput8A* di = Make8();
  std::vector<std::string> names;
  di->EnumDevices(
      DI8DEVCLASS_GAMECTRL,
      [](LPCDIDEVICEINSTANCEA i, LPVOID user) {
        static_cast<std::vector<std::string>*>(user)->push_back(i->tszInstanceName);
        return (BOOL)DIENUM_CONTINUE;
      },
      &names, DIEDFL_ATTACHEDONLY);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "KyTest Pad");
  IDirectInputDevice8A* d = Controller(di, pad);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->SetDataFormat(&c_dfDIJoystick), DI_OK);
  ASSERT_EQ(d->SetCooperativeLevel(w, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  SetRange(d, DIJOFS_X, -1000, 1000);
  SetRange(d, DIJOFS_Y, -1000, 1000);
  // Dead zones are counted in ten-thousandths of the way from the centre to the end, so 3500 is 35
  // percent. Only X gets one, which lets the rows below compare it with Y.
  SetDword(d, DIPROP_DEADZONE, DIPH_BYOFFSET, DIJOFS_X, 3500);
  DIPROPDWORD bad{};
  // DIJOFS_SLIDER(1) comes after X, Y, Z, the three rotations and the first slider, so a pad with
  // six axes has nothing at that offset.
  bad.diph = DIPROPHEADER{sizeof bad, sizeof bad.diph, DIJOFS_SLIDER(1), DIPH_BYOFFSET};
  bad.dwData = 100;
  EXPECT_EQ(d->SetProperty(DIPROP_DEADZONE, &bad.diph), DIERR_OBJECTNOTFOUND) << "the pad has no eighth axis";
  bad.diph.dwObj = DIJOFS_Y;
  // One more than the largest dead zone, 10000. The axis itself is valid this time, so only the
  // value can be the reason for the refusal.
  bad.dwData = 10001;
  EXPECT_EQ(d->SetProperty(DIPROP_DEADZONE, &bad.diph), DIERR_INVALIDPARAM);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // DI_POLLEDDEVICE is a success code: the event is accepted, but the pad has to be polled for new
  // data.
  EXPECT_EQ(d->SetEventNotification(event), DI_POLLEDDEVICE);
  ASSERT_EQ(d->Acquire(), DI_OK);
  DIPROPRANGE range{};
  range.diph = DIPROPHEADER{sizeof range, sizeof range.diph, DIJOFS_X, DIPH_BYOFFSET};
  // The range 0 to 1 must be refused while the device is acquired. GetProperty then overwrites the
  // same structure with -1000 and 1000, which shows that the refused call changed nothing.
  range.lMin = 0;
  range.lMax = 1;
  EXPECT_EQ(d->SetProperty(DIPROP_RANGE, &range.diph), DIERR_ACQUIRED);
  ASSERT_EQ(d->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  EXPECT_EQ(range.lMin, -1000);
  EXPECT_EQ(range.lMax, 1000);

  struct Row {
    const char* name;
    int rawX, rawY;
    LONG x, y;
  };
  // Raw values run from -32768 to 32767. A raw -8000 is within 35 percent of 32768, about 11469,
  // so X reads 0, while Y scales straight to about -244. Outside the zone the rest of the travel
  // is stretched over the full half range: for -24576 that is (24576 - 11469) / (32768 - 11469),
  // about 0.615, giving -615. The ends still reach -1000 and 1000.
  const Row rows[] = {
      {"at rest", 0, 0, 0, 0},
      {"inside the dead zone of X only", -8000, -8000, 0, -244},
      {"three quarters left", -24576, 0, -615, 0},
      {"full right and down", 32767, 32767, 1000, 1000},
      {"full left and up", -32768, -32768, -1000, -1000},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(TestDinputSetAxis(pad, 0, r.rawX));
    ASSERT_TRUE(TestDinputSetAxis(pad, 1, r.rawY));
    ASSERT_EQ(d->Poll(), DI_OK);
    DIJOYSTATE s{};
    ASSERT_EQ(d->GetDeviceState(sizeof s, &s), DI_OK) << r.name;
    EXPECT_EQ(s.lX, r.x) << r.name;
    // Y and Z allow a difference of 1 for rounding, since the raw range has no exact middle.
    EXPECT_NEAR(s.lY, r.y, 1) << r.name;
    EXPECT_NEAR(s.lZ, 32767, 1) << r.name << ": an axis left alone keeps the default range's centre";
  }
  ASSERT_TRUE(TestDinputSetButton(pad, 2, true));
  ASSERT_TRUE(TestDinputSetHat(pad, 0, SDL_HAT_RIGHT));
  DIJOYSTATE s{};
  // There is no Poll between setting the button and this read, so GetDeviceState itself has to
  // pick up the pad's current state.
  ASSERT_EQ(d->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.rgbButtons[2], 0x80);
  EXPECT_EQ(s.rgbButtons[1], 0);
  // A POV is given in hundredths of a degree clockwise from up, so right is 9000. All bits set
  // means centred.
  EXPECT_EQ(s.rgdwPOV[0], 9000u);
  EXPECT_EQ(s.rgdwPOV[1], 0xFFFFFFFFu) << "a POV the pad lacks is centred";
  ASSERT_TRUE(TestDinputSetHat(pad, 0, SDL_HAT_CENTERED));
  ASSERT_EQ(d->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);
  // Unplugged: lost.
  ASSERT_TRUE(TestDinputDetachController(pad));
  EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  CloseHandle(event);
}

TEST_F(DinputTest, ForegroundDeviceReadsOnlyWhileItsWindowHasTheFocus) {
  const int pad = TestDinputAttachController("Pad", 2, 4, 0, false);
  ASSERT_GE(pad, 0);
  HWND w = ShownWindow();
  // Version 7 is used here, so pads are enumerated by DIDEVTYPE_JOYSTICK and not by the device
  // class of version 8.
  IDirectInput7A* di = Make7();
  std::vector<GUID> found;
  di->EnumDevices(
      DIDEVTYPE_JOYSTICK,
      [](LPCDIDEVICEINSTANCEA i, LPVOID user) {
        static_cast<std::vector<GUID>*>(user)->push_back(i->guidInstance);
        return (BOOL)DIENUM_CONTINUE;
      },
      &found, DIEDFL_ATTACHEDONLY);
  ASSERT_EQ(found.size(), 1u);
  IDirectInputDevice7A* d = nullptr;
  ASSERT_EQ(di->CreateDeviceEx(found[0], IID_IDirectInputDevice7A, reinterpret_cast<void**>(&d), nullptr), DI_OK);
  Keep(d);
  ASSERT_EQ(d->SetDataFormat(&c_dfDIJoystick), DI_OK);
  // Without a window there is no focus to follow, so the level is refused.
  EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DIERR_INVALIDPARAM);
  ASSERT_EQ(d->SetCooperativeLevel(w, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);

  ASSERT_TRUE(TestWindowInjectActivation(w, false));
  Drain();
  // Makes sure that the injected event really took the foreground away; the results below would
  // mean nothing otherwise.
  ASSERT_NE(GetForegroundWindow(), w);
  EXPECT_EQ(d->Acquire(), DIERR_OTHERAPPHASPRIO);
  DIJOYSTATE s{};
  // The failed Acquire leaves the device unacquired, so the read reports that and not lost input.
  EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);

  ASSERT_TRUE(TestWindowInjectActivation(w, true));
  Drain();
  ASSERT_EQ(d->Acquire(), DI_OK);
  EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DI_OK);
  ASSERT_TRUE(TestWindowInjectActivation(w, false));
  Drain();
  // The loss is reported once. That read also drops the acquisition, so the next one says
  // DIERR_NOTACQUIRED, and the caller has to acquire again even when the focus comes back.
  EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST) << "the focus went: the device is lost";
  EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
  // Background access reads without the focus.
  ASSERT_EQ(d->SetCooperativeLevel(w, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  ASSERT_EQ(d->Acquire(), DI_OK);
  EXPECT_EQ(d->GetDeviceState(sizeof s, &s), DI_OK);
}

TEST_F(DinputTest, EffectsPlayOnThePadsMotorsOnlyWhenAcquiredExclusively) {
  const int rumble = TestDinputAttachController("Rumble Pad", 2, 4, 0, true);
  ASSERT_GE(rumble, 0);
  HWND w = ShownWindow();
  IDirectInput8A* di = Make8();
  IDirectInputDevice8A* d = Controller(di, rumble);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->SetDataFormat(&c_dfDIJoystick), DI_OK);
  // Effects can be created at this level; it is Start that requires an exclusive acquisition.
  ASSERT_EQ(d->SetCooperativeLevel(w, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  DWORD axes[1] = {DIJOFS_X};
  LONG direction[1] = {0};
  DICONSTANTFORCE force{5000};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  // An endless duration keeps the effects from running out between Start and the reading of the
  // motors.
  e.dwDuration = INFINITE;
  e.dwGain = DI_FFNOMINALMAX;
  e.cAxes = 1;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  IDirectInputEffect* constant = nullptr;
  ASSERT_EQ(d->CreateEffect(GUID_ConstantForce, &e, &constant, nullptr), DI_OK);
  Keep(constant);
  DIPERIODIC periodic{10000, 0, 0, 1500000};
  // The same DIEFFECT serves for the second effect with only its type-specific part replaced. The
  // size and the pointer have to change together.
  e.cbTypeSpecificParams = sizeof periodic;
  e.lpvTypeSpecificParams = &periodic;
  IDirectInputEffect* sine = nullptr;
  ASSERT_EQ(d->CreateEffect(GUID_Sine, &e, &sine, nullptr), DI_OK);
  Keep(sine);
  ASSERT_EQ(d->Acquire(), DI_OK);
  EXPECT_EQ(constant->Start(1, 0), DIERR_NOTEXCLUSIVEACQUIRED);
  // The level has to be changed while the device is released, hence Unacquire first and Acquire
  // again after.
  d->Unacquire();
  ASSERT_EQ(d->SetCooperativeLevel(w, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  ASSERT_EQ(d->Acquire(), DI_OK);
  ASSERT_EQ(constant->Start(1, 0), DI_OK);
  uint16_t low = 0, high = 0;
  ASSERT_TRUE(TestDinputRumble(rumble, &low, &high));
  // The constant force drives the low motor: 5000 of 10000 at full gain is half of 0xFFFF, cut
  // down to 0x7FFF. The sine effect has magnitude 10000 and drives the high motor at 0xFFFF. Each
  // motor can then be checked without disturbing the other.
  EXPECT_EQ(low, 0x7FFF);
  EXPECT_EQ(high, 0);
  ASSERT_EQ(sine->Start(1, 0), DI_OK);
  ASSERT_TRUE(TestDinputRumble(rumble, &low, &high));
  EXPECT_EQ(high, 0xFFFF);
  DWORD status = 0;
  ASSERT_EQ(constant->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, (DWORD)DIEGES_PLAYING);
  ASSERT_EQ(constant->Stop(), DI_OK);
  ASSERT_TRUE(TestDinputRumble(rumble, &low, &high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0xFFFF);
  d->Unacquire();  // effects stop with their device's acquisition
  ASSERT_TRUE(TestDinputRumble(rumble, &low, &high));
  EXPECT_EQ(high, 0);

  // A pad without motors has no effects.
  TestDinputDetachController(rumble);
  const int plain = TestDinputAttachController("Plain Pad", 2, 4, 0, false);
  IDirectInputDevice8A* p = Controller(di, plain);
  ASSERT_NE(p, nullptr);
  IDirectInputEffect* none = nullptr;
  EXPECT_EQ(p->CreateEffect(GUID_ConstantForce, &e, &none, nullptr), DIERR_DEVICENOTREG);
  // A refused creation must leave the output pointer null.
  EXPECT_EQ(none, nullptr);
}

TEST_F(DinputTest, MultimediaJoysticksReadTheSamePads) {
  JOYCAPSA caps{};
  EXPECT_EQ(joyGetDevCapsA(0, &caps, sizeof caps), (MMRESULT)JOYERR_PARMS) << "no joystick yet";
  const int pad = TestDinputAttachController("MM Pad", 4, 6, 1, false);
  ASSERT_GE(pad, 0);
  ASSERT_EQ(joyGetDevCapsA(0, &caps, sizeof caps), (MMRESULT)JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "MM Pad");
  EXPECT_EQ(caps.wNumButtons, 6u);
  EXPECT_EQ(caps.wNumAxes, 4u);
  EXPECT_TRUE((caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR));
  // Joysticks are numbered from 0, so with one pad attached number 1 does not exist.
  EXPECT_EQ(joyGetDevCapsA(1, &caps, sizeof caps), (MMRESULT)JOYERR_PARMS);
  EXPECT_EQ(joyGetDevCapsA(0, &caps, sizeof caps - 1), (MMRESULT)JOYERR_PARMS);
  // winmm positions run from 0 to 0xFFFF, the raw value plus 0x8000. The raw value here is -24576
  // and reads as 0x2000; the Y axis, left at 0, reads as 0x8000.
  ASSERT_TRUE(TestDinputSetAxis(pad, 0, 0x2000 - 0x8000));
  ASSERT_TRUE(TestDinputSetButton(pad, 0, true));
  ASSERT_TRUE(TestDinputSetButton(pad, 5, true));
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  ASSERT_EQ(joyGetPosEx(0, &info), (MMRESULT)JOYERR_NOERROR);
  EXPECT_EQ(info.dwXpos, 0x2000u);
  EXPECT_EQ(info.dwYpos, 0x8000u);
  // One bit per button: button 0 gives 0x01 and button 5 gives 0x20, together 0x21. dwButtonNumber
  // comes out as 2 with these two held.
  EXPECT_EQ(info.dwButtons, 0x21u);
  EXPECT_EQ(info.dwButtonNumber, 2u);
  EXPECT_EQ(info.dwPOV, (DWORD)JOY_POVCENTERED);
  EXPECT_EQ(joyGetPosEx(3, &info), (MMRESULT)JOYERR_UNPLUGGED);
  // A size too small for the structure must be refused, although the joystick itself is present.
  info.dwSize = 8;
  EXPECT_EQ(joyGetPosEx(0, &info), (MMRESULT)JOYERR_PARMS);
}
