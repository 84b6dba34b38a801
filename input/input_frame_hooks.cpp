// The input subsystem's entries in the frame's table: keyboard, mouse, joypads and character input.
#include "frame/frame.h"
#include "frame/subsystem_hooks.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"

void InputMethodReleaseFunctions();

namespace {

int StartInput() { return InitializeInput(); }
// The pump's refresh: no pump of its own inside the pump.
int UpdateKeyboardInPump() {
  UpdateKeyboardState(0);
  return 0;
}
int UpdateForceFeedback() {
  if (Input().mode != INPUT_DIRECTINPUT) return 0;
  ProcessVibration();
  for (int pad = 0; pad < Input().joypadCount; ++pad) RefreshVibration(pad);
  return 0;
}
int Reacquire() {
  ReacquireInputDevices();
  if (IsMainWindowActive() && !IsMainWindowMinimized()) RequestInputMethodRestart();
  return 0;
}
int EndCharacterInput() {
  DeleteAllKeyInputHandles();
  ClearComposition();
  InputMethodReleaseFunctions();
  return 0;
}
int InputMethodWanted() { return CharInputSettingsRecord().useInputMethod; }

}  // namespace

void FillInputFrameHooks(FrameHooks& h) {
  h.startInput = StartInput;
  h.terminateInput = TerminateInput;
  h.updateKeyboardState = UpdateKeyboardInPump;
  h.updateForceFeedback = UpdateForceFeedback;
  h.reacquireInput = Reacquire;
  h.initializeCharacterInput = InitializeCharacterInput;
  h.processKeyInput = ProcessKeyInput;
  h.characterInputMessage = CharacterInputMessage;
  h.deleteKeyInputHandles = EndCharacterInput;
  h.inputMethodWanted = InputMethodWanted;
}
