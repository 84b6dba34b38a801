// The keyboard: its refresh (DirectInput, or the window system's key state on the thread that
// holds the main-thread lock), IsKeyDown, CheckAnyInput and WaitAnyKey.
#include <cstring>

#include "core/mainthread.h"
#include "frame/frame.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"

bool KeyboardUsesFallback() {
  const InputState& in = Input();
  const InputSettings& set = InputSettingsRecord();
  return in.mode != INPUT_DIRECTINPUT || set.keyboardWithoutDirectInput || !in.keyboard ||
         (GetOsCode() > 0x107 && !set.keyboardDirectInputOnVista);
}

int UpdateKeyboardState(int pumpFirst) {
  InputState& in = Input();
  // 1.
  if (in.updatingKeyboard || in.mode == INPUT_NOT_SET_UP) return 0;
  in.updatingKeyboard = 1;
  struct Done {
    ~Done() { Input().updatingKeyboard = 0; }
  } done;
  const int now = GetMillisecondCount();
  // 2. The window system's key state, once per millisecond, on the main-thread lock's holder.
  if (KeyboardUsesFallback()) {
    if (!MainThreadLockHeldByCaller() || now == in.keyboardTime) return 0;
    in.keyboardTime = now;
    if (pumpFirst && PumpMessages() != 0) return 0;
    BYTE state[256];
    if (!GetKeyboardState(state)) return 0;
    std::memset(in.keys, 0, sizeof in.keys);
    int rows = 0;
    const VirtualKeyRow* table = FallbackKeyTable(&rows);
    for (int i = 0; i < rows; ++i) in.keys[table[i].keyCode] = state[table[i].virtualKey];
    in.mouseLeft = (state[VK_LBUTTON] & 0x80) != 0;
    in.mouseRight = (state[VK_RBUTTON] & 0x80) != 0;
    in.mouseMiddle = (state[VK_MBUTTON] & 0x80) != 0;
    in.mouseValid = 1;
    return 1;
  }
  // 3. DirectInput.
  const bool signalled = in.keyboardEvent && WaitForSingleObject(in.keyboardEvent, 0) == WAIT_OBJECT_0;
  if (now == in.keyboardTime && !signalled) return 0;
  if (pumpFirst && PumpMessages() != 0) return 0;
  HRESULT r = in.keyboard->GetDeviceState(256, in.keys);
  if (FAILED(r)) {
    in.keyboard->Acquire();
    r = in.keyboard->GetDeviceState(256, in.keys);
  }
  if (FAILED(r)) return 0;
  in.keyboardTime = now;
  if (signalled) ResetEvent(in.keyboardEvent);
  return 1;
}

int IsKeyDown(int keyCode) {
  if (InputEnterPublicCall()) return 0;
  UpdateKeyboardState(1);
  // A code outside the table is never down.
  if (keyCode < 0 || keyCode > 255) return 0;
  return (Input().keys[keyCode] & 0x80) ? 1 : 0;
}

int CheckAnyInput(int flags) {
  if (!GetMainWindowHandle()) return -1;
  if (InputEnterPublicCall()) return 0;
  InputState& in = Input();
  if (flags & 1) {
    UpdateKeyboardState(1);
    for (int key = 0; key < 256; ++key) {
      if (key == 0x3A || key == 0x70 || key == 0x94) continue;  // Caps Lock, Kana, Kanji stay down
      if (in.keys[key] & 0x80) return key;
    }
    if (GetPrivateKeyFlag(0)) return 0x44;
    for (int pad = 1; pad <= in.joypadCount; ++pad)
      if (ReadJoypadButtons(pad) != 0) return -1;
  }
  if (flags & 4) {
    int x = 0, y = 0;
    GetMousePosition(&x, &y);
    HWND window = GetMainWindowHandle();
    RECT client{};
    if (window) GetClientRect(window, &client);
    const bool inside = x >= 0 && x <= client.right && y >= 0 && y <= client.bottom;
    if (inside && IsMainWindowActive() && ReadMouseButtons() != 0) return -1;
  }
  return 0;
}

int WaitAnyKey() {
  if (InputEnterPublicCall()) return 0;
  // Everything held is released first, so that the key that led here does not end the wait.
  while (PumpMessages() == 0 && CheckAnyInput(7) != 0) Sleep(1);
  while (PumpMessages() == 0) {
    const int input = CheckAnyInput(7);
    if (input != 0) return input;
    Sleep(1);
  }
  return 0;
}
