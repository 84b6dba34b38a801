// Setting the input devices up and taking them down: DirectInput 7, else 8, with the system
// mouse, the keyboard and up to 16 joypads; without DirectInput the multimedia joysticks.
#include <cstring>

#include "core/log.h"
#include "core/mainthread.h"
#include "frame/frame.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"
#include "platform/win/modules.h"

namespace {

// Cleared with memset at set-up and at the end, so its members must stay plain data. What has to
// outlive that, such as the settings and the pad key assignment, is kept outside it.
InputState g_input;
// Survives InitializeInput and TerminateInput, so choices made before the set-up still hold when
// it runs.
InputSettings g_settings;

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

// CoCreateInstance of ole32, looked up by name as the library loads its system libraries.
HRESULT CreateComObject(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, void** object) {
  *object = nullptr;
  // A missing library or function is reported as an unregistered class, so callers have one kind
  // of failure to handle.
  HMODULE ole = LoadLibraryA("ole32.dll");
  auto create = PlatformProcAs<HRESULT (*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(
      ole ? GetProcAddress(ole, "CoCreateInstance") : nullptr);
  const HRESULT r = create ? create(clsid, outer, context, iid, object) : REGDB_E_CLASSNOTREG;
  // Gives back only the reference taken above.
  if (ole) FreeLibrary(ole);
  return r;
}

// Takes the pointer by reference and clears it, so a second call on the same pointer does nothing.
template <class T>
void ReleaseOne(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Creates a device of the DirectInput version in use.
HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7A** out) {
  *out = nullptr;
  InputState& in = Input();
  if (in.directInput8) {
    // The version 8 device is handed out through the version 7 pointer type, so the rest of the
    // input code handles one device type for both versions.
    IDirectInputDevice8A* device = nullptr;
    const HRESULT r = in.directInput8->CreateDevice(guid, &device, nullptr);
    *out = device;
    return r;
  }
  if (in.directInput7)
    return in.directInput7->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(out), nullptr);
  return DIERR_NOTINITIALIZED;
}

// `how` and `object` belong together: DIPH_BYOFFSET with an axis offset, or DIPH_DEVICE with 0 for
// the whole device.
int SetPropertyDword(IDirectInputDevice7A* device, DIPROPERTY property, DWORD how, DWORD object, DWORD value) {
  DIPROPDWORD p{};
  p.diph.dwSize = sizeof p;
  p.diph.dwHeaderSize = sizeof p.diph;
  p.diph.dwObj = object;
  p.diph.dwHow = how;
  p.dwData = value;
  return SUCCEEDED(device->SetProperty(property, &p.diph)) ? 0 : -1;
}

// The device scales its readings to min..max; like the other helper it returns 0 or -1.
int SetAxisRange(IDirectInputDevice7A* device, DWORD offset, LONG min, LONG max) {
  DIPROPRANGE p{};
  p.diph.dwSize = sizeof p;
  p.diph.dwHeaderSize = sizeof p.diph;
  p.diph.dwObj = offset;
  p.diph.dwHow = DIPH_BYOFFSET;
  p.lMin = min;
  p.lMax = max;
  return SUCCEEDED(device->SetProperty(DIPROP_RANGE, &p.diph)) ? 0 : -1;
}

// Makes both effects from one description: first the sine with its envelope, then the constant
// force after the envelope and the type-specific part are exchanged. Neither is started here.
void CreateEffects(JoypadRecord& pad) {
  DWORD axes[1] = {DIJOFS_X};
  LONG direction[1] = {0};
  // Times are in microseconds: the strength rises from 0 over 0.5 s and fades back to 0 over 1 s.
  DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
  // Full magnitude, no offset or phase, and a period of 1.5 s.
  DIPERIODIC periodic{10000, 0, 0, 1500000};
  DIEFFECT effect{};
  effect.dwSize = sizeof effect;
  effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  // The effects have no end of their own, so whoever starts one must also stop it.
  effect.dwDuration = INFINITE;
  effect.dwGain = DI_FFNOMINALMAX;
  effect.dwTriggerButton = DIEB_NOTRIGGER;
  effect.cAxes = 1;
  effect.rgdwAxes = axes;
  effect.rglDirection = direction;
  effect.lpEnvelope = &envelope;
  effect.cbTypeSpecificParams = sizeof periodic;
  effect.lpvTypeSpecificParams = &periodic;
  // A pad without this effect stays usable; the null pointer marks it as absent.
  if (FAILED(pad.device->CreateEffect(GUID_Sine, &effect, &pad.sineEffect, nullptr))) pad.sineEffect = nullptr;
  DICONSTANTFORCE constant{10000};
  effect.lpEnvelope = nullptr;
  effect.cbTypeSpecificParams = sizeof constant;
  effect.lpvTypeSpecificParams = &constant;
  if (FAILED(pad.device->CreateEffect(GUID_ConstantForce, &effect, &pad.constantEffect, nullptr))) {
    pad.constantEffect = nullptr;
    LogWrite("周期的エフェクトの作成に失敗しました。\n");
  }
}

// Called by DirectInput for each device found. It works in the first free slot and raises
// joypadCount only when everything succeeded, so a rejected device leaves its slot to the next and
// the used slots have no gaps.
BOOL EnumJoypad(LPCDIDEVICEINSTANCEA instance, LPVOID) {
  InputState& in = Input();
  LogWrite("入力装置を見つけました\n");
  JoypadRecord& pad = in.pads[in.joypadCount];
  std::memset(&pad, 0, sizeof pad);
  IDirectInputDevice7A* device = nullptr;
  if (FAILED(CreateDevice(instance->guidInstance, &device)) || !device) {
    LogWrite("入力装置の取得に失敗しました\n");
    return DIENUM_CONTINUE;
  }
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  device->GetDeviceInfo(&info);
  std::memcpy(pad.instanceName, info.tszInstanceName, MAX_PATH);
  std::memcpy(pad.productName, info.tszProductName, MAX_PATH);
  pad.instanceName[MAX_PATH - 1] = pad.productName[MAX_PATH - 1] = 0;
  LogIndent();
  LogWriteFormat("デバイスの登録名:%s", pad.instanceName);
  LogWriteFormat("デバイスの製品登録名:%s", pad.productName);
  LogUnindent();
  // For use only until the device is stored in the record: it releases the device and wipes the
  // names already filled in, but knows nothing of effects or the event.
  auto skip = [&](const char* message) {
    LogWrite(message);
    device->Release();
    std::memset(&pad, 0, sizeof pad);
    return DIENUM_CONTINUE;
  };
  if (FAILED(device->SetDataFormat(&c_dfDIJoystick)))
    return skip("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
  // Not fatal: the pad is kept, and ReacquireInputDevices sets the level again later.
  if (FAILED(device->SetCooperativeLevel(GetMainWindowHandle(), DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
    LogWrite("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
  const DWORD offsets[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
  // X and Y are required and a failure there rejects the device. The other four axes may be
  // missing, so their results are ignored.
  for (int i = 0; i < 6; ++i) {
    const int range = SetAxisRange(device, offsets[i], -1000, 1000);
    if (range != 0 && i == 0) return skip("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
    if (range != 0 && i == 1) return skip("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
    // The dead zone is in ten-thousandths of the way from centre to end, so 3500 is 35 percent:
    // with a range of 1000, a stick within about 350 of the centre reads as centred.
    const int dead = SetPropertyDword(device, DIPROP_DEADZONE, DIPH_BYOFFSET, offsets[i], 3500);
    if (dead != 0 && i == 0) return skip("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
    if (dead != 0 && i == 1) return skip("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
  }
  pad.device = device;
  // The force feedback setting is read only here, so a change takes effect when the joypads are
  // next set up.
  if (!InputSettingsRecord().noForceFeedback) CreateEffects(pad);
  pad.vibrationPlaying = 0;
  pad.vibrationPower = 10000;
  pad.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Must come before Acquire, since notification cannot be set on an acquired device.
  // DI_POLLEDDEVICE is a success too: it says that the device has to be polled for its data.
  const HRESULT notify = pad.event ? device->SetEventNotification(pad.event) : E_FAIL;
  if (notify == DI_OK || notify == DI_POLLEDDEVICE) {
    device->Acquire();
    std::memset(&pad.state, 0, sizeof pad.state);
    // All bits set means that the hat is centred; the 0 left by memset would mean that it is
    // pushed up.
    for (DWORD& pov : pad.state.rgdwPOV) pov = 0xFFFFFFFFu;
    ++in.joypadCount;
    LogWrite("ジョイパッドの追加は正常に終了しました\n");
  } else {
    LogWrite("ジョイパッドイベントのセットアップが失敗しました\n");
    ReleaseOne(pad.sineEffect);
    ReleaseOne(pad.constantEffect);
    device->Release();
    if (pad.event) CloseHandle(pad.event);
    std::memset(&pad, 0, sizeof pad);
  }
  // Stopping at the sixteenth pad keeps pads[joypadCount] inside the array at the next call.
  return in.joypadCount >= INPUT_MAX_JOYPADS ? DIENUM_STOP : DIENUM_CONTINUE;
}

// DirectInput 7, else 8: 0 when one is ready.
int CreateDirectInput() {
  InputState& in = Input();
  LogWrite("DirectInput7 の取得中... ");
  IDirectInput7A* di7 = nullptr;
  HRESULT r = CreateComObject(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                               reinterpret_cast<void**>(&di7));
  if (FAILED(r) || !di7) {
    LogWrite("取得に失敗。\n");
    LogWriteFormat("エラーコード 0x%x", (unsigned)r);
  } else {
    LogWrite("成功\n");
    LogIndent();
    LogWrite("引き続き初期化処理... ");
    // An object made through CoCreateInstance has to be initialized with the version before use;
    // if that fails it is released and version 8 is tried.
    if (SUCCEEDED(di7->Initialize(ModuleInstance(), 0x0700))) {
      LogWrite("初期化成功\n");
      in.directInput7 = di7;
      // Returns with the log indent still open, here and in the version 8 branch; InitializeInput
      // closes it along with its own. The failing branches close theirs before going on.
      return 0;
    }
    LogWrite("初期化に失敗。");
    di7->Release();
    LogUnindent();
  }
  LogWrite("DirectInput8 の取得を試みます...");
  IDirectInput8A* di8 = nullptr;
  r = CreateComObject(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A, reinterpret_cast<void**>(&di8));
  if (FAILED(r) || !di8) {
    LogWrite("取得に失敗。");
    return -1;
  }
  LogWrite("成功\n");
  LogIndent();
  LogWrite("引き続き初期化処理... ");
  if (SUCCEEDED(di8->Initialize(ModuleInstance(), 0x0800))) {
    LogWrite("初期化成功\n");
    in.directInput8 = di8;
    in.directInput8Flag = 1;
    return 0;
  }
  LogWrite("初期化に失敗。");
  di8->Release();
  LogUnindent();
  return -1;
}

void SetUpMouse() {
  InputState& in = Input();
  LogWrite("マウスデバイスの初期化... ");
  // Each failure in this function ends the program through ExitWithError, so the caller has no
  // result to check.
  if (FAILED(CreateDevice(GUID_SysMouse, &in.mouse)) || !in.mouse) ExitWithError("マウスデバイスの取得に失敗しました");
  if (FAILED(in.mouse->SetDataFormat(&c_dfDIMouse2))) ExitWithError("マウスデバイスのデータ形式の設定に失敗しました");
  // Non-exclusive and background: other programs keep the mouse, and it can be read while the
  // window is not in front.
  if (FAILED(in.mouse->SetCooperativeLevel(GetMainWindowHandle(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
    ExitWithError("マウスデバイスの協調レベルの設定に失敗しました");
  LogWrite("初期化成功\n");
}

// 0, or -1 when the keyboard's notification could not be set up.
int SetUpKeyboard() {
  InputState& in = Input();
  LogWrite("キーボードデバイスの初期化... ");
  if (FAILED(CreateDevice(GUID_SysKeyboard, &in.keyboard)) || !in.keyboard)
    ExitWithError("キーボードデバイスの取得に失敗しました");
  if (FAILED(in.keyboard->SetDataFormat(&c_dfDIKeyboard))) ExitWithError("キーボードデバイスのデータ形式の設定に失敗しました");
  if (FAILED(in.keyboard->SetCooperativeLevel(GetMainWindowHandle(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
    ExitWithError("キーボードデバイスの協調レベルの設定に失敗しました");
  // Buffer size is a property of the whole device and has to be set while it is not acquired. A
  // failure is only logged.
  if (SetPropertyDword(in.keyboard, DIPROP_BUFFERSIZE, DIPH_DEVICE, 0, 100) != 0)
    LogWrite("キーボードのプロパティ設定に失敗しました\n");
  in.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HRESULT notify = in.keyboardEvent ? in.keyboard->SetEventNotification(in.keyboardEvent) : E_FAIL;
  // The one failure that is returned instead of ending the program.
  if (notify != DI_OK && notify != DI_POLLEDDEVICE) {
    LogWrite("キーボードイベントのセットアップが失敗しました\n");
    return -1;
  }
  // The second Acquire runs only when the first failed, and only two failures in a row end the
  // program.
  if (FAILED(in.keyboard->Acquire()) && FAILED(in.keyboard->Acquire()))
    ExitWithError("キーボードデバイスの取得に失敗しました");
  LogWrite("初期化成功\n");
  in.keyboardTime = GetMillisecondCount();
  return 0;
}

void SetUpFallback() {
  InputState& in = Input();
  LogIndent();
  InputLoadJoystickFunctions();
  int count = 0;
  // Stops at the first id that gives an error, so the count is the number of pads in an unbroken
  // row from id 0. It is used for the log only.
  for (; count < INPUT_MAX_JOYPADS; ++count) {
    JOYCAPSA c{};
    if (InputJoyGetDevCaps((UINT)count, &c) != JOYERR_NOERROR) break;
    in.pads[count].hasZAndR = (c.wCaps & JOYCAPS_HASZ) && (c.wCaps & JOYCAPS_HASR) ? 1 : 0;
  }
  LogWriteFormat("パッドの数は %d 個です", count);
  LogUnindent();
  in.mode = INPUT_FALLBACK;
  LogWrite("入力関連の初期化をしました\n");
  in.joypadCount = INPUT_MAX_JOYPADS;  // every id 0..15 is polled from here on
}

}  // namespace

InputState& Input() { return g_input; }
InputSettings& InputSettingsRecord() { return g_settings; }

int InitializeInput() {
  InputState& in = Input();
  // 1.
  if (in.mode != INPUT_NOT_SET_UP || in.settingUp) return 0;
  std::memset(&in, 0, sizeof in);
  // Has to follow the memset, which would clear it again.
  in.settingUp = 1;
  struct Done {
    // Runs on every way out, including the early return when the keyboard fails.
    ~Done() { Input().settingUp = 0; }
  } done;
  int result = 0;
  bool directInput = false;
  // 2.
  if (!g_settings.noDirectInput) {
    LogWrite("DirectInput関係初期化処理\n");
    LogIndent();
    directInput = CreateDirectInput() == 0;
    if (!directInput) {
      // 2.3: neither version could be had.
      LogWrite("DirectInput を使用しません。\n");
      LogUnindent();
    } else {
      // 2.4: DirectInput is in use from here on.
      in.mode = INPUT_DIRECTINPUT;
      LogUnindent();
      // The joypads ask for the foreground level, and such a device can be acquired only while its
      // window is in front.
      if (HWND window = GetMainWindowHandle()) BringWindowToTop(window);
      PumpMessages();
      SetupJoypads();
      SetUpMouse();
      if (g_settings.keyboardWithoutDirectInput) {
        LogUnindent();
        LogWrite("DirectInput 関連の初期化は正常に終了しました\n");
      } else {
        // On this failure the mode stays INPUT_DIRECTINPUT, so TerminateInput still releases the
        // devices made so far.
        if (SetUpKeyboard() != 0) {
          LogUnindent();
          return -1;
        }
        LogUnindent();
        LogWrite("DirectInput 関連の初期化は正常に終了しました\n");
      }
    }
  }
  // 4.
  if (!directInput) SetUpFallback();
  // 5.
  if (!PadKeyAssignmentInitialised()) SetDefaultPadKeyAssignment();
  return result;
}

int SetupJoypads() {
  InputState& in = Input();
  if (in.mode != INPUT_DIRECTINPUT) return -1;
  // Releases the pads of an earlier set-up, so this may be called again to look for newly attached
  // ones.
  TerminateJoypads();
  LogWrite("ジョイパッドの初期化... \n");
  in.joypadCount = 0;
  if (in.directInput8) in.directInput8->EnumDevices(DI8DEVCLASS_GAMECTRL, EnumJoypad, nullptr, DIEDFL_ATTACHEDONLY);
  else if (in.directInput7) in.directInput7->EnumDevices(DIDEVTYPE_JOYSTICK, EnumJoypad, nullptr, DIEDFL_ATTACHEDONLY);
  LogWrite("ジョイパッドの初期化は正常に終了しました\n");
  return 0;
}

int TerminateJoypads() {
  InputState& in = Input();
  // Goes through all slots instead of trusting joypadCount; a non-null device marks a slot in use.
  for (int i = 0; i < INPUT_MAX_JOYPADS; ++i) {
    JoypadRecord& pad = in.pads[i];
    if (!pad.device) continue;
    // Effects are stopped and released before their device, and the event is closed only after the
    // device that signals it is gone.
    if (pad.sineEffect) pad.sineEffect->Stop();
    if (pad.constantEffect) pad.constantEffect->Stop();
    ReleaseOne(pad.sineEffect);
    ReleaseOne(pad.constantEffect);
    pad.device->Unacquire();
    ReleaseOne(pad.device);
    if (pad.event) CloseHandle(pad.event);
    std::memset(&pad, 0, sizeof pad);
  }
  // In the fallback mode the count stays at 16, because there every id is polled.
  if (in.mode == INPUT_DIRECTINPUT) in.joypadCount = 0;
  return 0;
}

int TerminateInput() {
  InputState& in = Input();
  if (in.mode == INPUT_NOT_SET_UP) return 0;
  if (in.mode == INPUT_FALLBACK) {
    LogWrite("入力関連の終了処理... 完了\n");
  } else {
    LogWrite("DirectInput 関連の終了処理... 完了\n");
    // The devices go first and the DirectInput objects that created them last.
    TerminateJoypads();
    if (in.keyboard) {
      in.keyboard->Unacquire();
      ReleaseOne(in.keyboard);
    }
    if (in.keyboardEvent) CloseHandle(in.keyboardEvent);
    in.keyboardEvent = nullptr;
    if (in.mouse) {
      in.mouse->Unacquire();
      ReleaseOne(in.mouse);
    }
    ReleaseOne(in.directInput7);
    ReleaseOne(in.directInput8);
  }
  InputFreeJoystickFunctions();
  // Puts the mode back to INPUT_NOT_SET_UP, so a second call does nothing and InitializeInput can
  // run again.
  std::memset(&in, 0, sizeof in);
  return 0;
}

int ReacquireInputDevices() {
  InputState& in = Input();
  if (in.mode != INPUT_DIRECTINPUT) return 0;
  const bool active = IsMainWindowActive() && !IsMainWindowMinimized();
  for (int i = 0; i < in.joypadCount; ++i) {
    IDirectInputDevice7A* d = in.pads[i].device;
    if (!d) continue;
    // The cooperative level can be changed only while the device is not acquired, hence the order
    // of these three calls. An active window gets the exclusive level, otherwise the pads fall
    // back to one that works in the background.
    d->Unacquire();
    d->SetCooperativeLevel(GetMainWindowHandle(), active ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND)
                                                         : (DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    d->Acquire();
  }
  // The keyboard keeps the level given in SetUpKeyboard and is only acquired anew.
  if (in.keyboard) {
    in.keyboard->Unacquire();
    in.keyboard->Acquire();
  }
  return 0;
}

bool InputEnterPublicCall() {
  WaitWhileInactive();
  if (Input().mode != INPUT_NOT_SET_UP) return false;
  // Set up on demand while the library runs (not before its start nor after its end: without
  // the main window there is nothing to read from), and not once a close was asked for.
  if (!LibraryIsInitialised() || LibraryQuitRequested() || IsWindowCloseRequested()) return true;
  // Even after a successful set-up the result is true, so this one public call returns its
  // "nothing" value and reading starts with the next.
  InitializeInput();
  return true;
}

// ---- settings ------------------------------------------------------------------------------------

int SetUseDirectInput(int use) {
  // Stored inverted, so the zero default means that DirectInput is used. It is read by
  // InitializeInput and does not change devices already set up.
  g_settings.noDirectInput = use ? 0 : 1;
  return 0;
}
int SetKeyboardWithoutDirectInput(int without) {
  // Also read during InitializeInput only; with it the mouse and joypads still use DirectInput and
  // no keyboard device is created.
  g_settings.keyboardWithoutDirectInput = without ? 1 : 0;
  return 0;
}
int SetKeyboardDirectInputOnVista(int use) {
  g_settings.keyboardDirectInputOnVista = use ? 1 : 0;
  return 0;
}
int SetUseForceFeedback(int use) {
  // Inverted like noDirectInput, so force feedback is on by default.
  g_settings.noForceFeedback = use ? 0 : 1;
  return 0;
}
