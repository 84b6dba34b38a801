// The mouse: buttons (DirectInput, or the window system's key state), the cursor position in
// the draw area's coordinates, the wheel counters and the click log of the window procedure.
#include "frame/frame.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"

// Answers polling calls for the buttons, the cursor and the wheel. Buttons come from the
// DirectInput device when the mode, settings and system version allow it; otherwise
// UpdateKeyboardState refreshes the shared input state, whose mouse flags are used once valid,
// with a direct key state read as the last resort. The position is read afresh on each call, while
// the wheel and click calls pass straight on.
int ReadMouseButtons() {
  if (InputEnterPublicCall()) return 0;
  InputState& in = Input();
  const InputSettings& set = InputSettingsRecord();
  if (in.mode == INPUT_DIRECTINPUT && in.mouse && (set.keyboardDirectInputOnVista || GetOsCode() < 0x108)) {
    DIMOUSESTATE2 state{};
    HRESULT r = in.mouse->GetDeviceState(sizeof state, &state);
    if (FAILED(r)) {
      // A failed read is tried once more after acquiring the device again; a second failure
      // reports no buttons.
      in.mouse->Acquire();
      r = in.mouse->GetDeviceState(sizeof state, &state);
    }
    if (FAILED(r)) return 0;
    int buttons = 0;
    for (int i = 0; i < 8; ++i)
      if (state.rgbButtons[i] & 0x80) buttons |= 1 << i;
    return buttons;
  }
  UpdateKeyboardState(1);
  int left, right, middle;
  if (in.mouseValid) {
    left = in.mouseLeft;
    right = in.mouseRight;
    middle = in.mouseMiddle;
  } else {
    BYTE state[256] = {};
    GetKeyboardState(state);
    left = (state[VK_LBUTTON] & 0x80) != 0;
    right = (state[VK_RBUTTON] & 0x80) != 0;
    middle = (state[VK_MBUTTON] & 0x80) != 0;
  }
  return (left ? 1 : 0) | (right ? 2 : 0) | (middle ? 4 : 0);
}

int GetMousePosition(int* x, int* y) {
  if (InputEnterPublicCall()) {
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
  }
  POINT p{};
  GetCursorPos(&p);
  int px = p.x, py = p.y;
  if (IsWindowModeActive()) {
    double zoomX = 1.0, zoomY = 1.0;
    GetWindowZoom(&zoomX, &zoomY);
    if (zoomX <= 0) zoomX = 1.0;
    if (zoomY <= 0) zoomY = 1.0;
    const RECT client = GetMainClientScreenRect();
    const int toolBar = 0;  // this library's windows carry no tool bar
    // With the client area's left edge at 100 and a zoom of 2, a cursor at 300 gives 100.
    px = (int)((p.x - client.left) / zoomX);
    py = (int)((p.y - toolBar - client.top) / zoomY);
  }
  if (x) *x = px;
  if (y) *y = py;
  return 0;
}

int GetMouseWheel(int reset) { return GetMouseWheelCounter(0, reset); }
int GetMouseHorizontalWheel(int reset) { return GetMouseWheelCounter(1, reset); }
int TakeMouseClickLog(int* button, int* x, int* y) { return TakeMouseClick(button, x, y); }
