// Joypads: their refresh (DirectInput or the multimedia joysticks), the input bits with the
// pad key assignment, the analog axes and the vibration.
#include <cstring>

#include "frame/frame.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"
#include "platform/win/modules.h"

namespace {

// Fills one DIJOYSTATE per pad, from a DirectInput device or from joyGetPosEx depending on the
// input mode, and answers button and axis queries from that record. UpdateJoypadState is the step
// both reads go through, so the readers need not know the source. ReadJoypadButtons merges the pad
// with the keys assigned to it. Vibration is kept as a wanted state in the same pad record:
// starting and stopping only change that state, and RefreshVibration brings the force effects into
// line with it. ProcessVibration has to be called repeatedly for timed vibrations to end.
HMODULE g_winmm = nullptr;
MMRESULT (*g_joyGetDevCaps)(UINT_PTR, LPJOYCAPSA, UINT) = nullptr;
MMRESULT (*g_joyGetPosEx)(UINT, LPJOYINFOEX) = nullptr;

// A multimedia position 0..65535 as -1000..1000, with the wide dead band around the centre.
LONG ConvertJoystickPosition(DWORD v) {
  if (v == 0) return -1000;
  if (v == 0x7FFF) return 0;
  if (v >= 0xFFFF) return 1000;
  // Each outer quarter is scaled linearly onto the range up to full deflection: 0x2000 gives -8192
  // * 1000 / 16384 = -500, and 0xE000 gives 500. Everything from 0x4000 to 0xC000 reads as 0.
  if (v < 0x4000) return (LONG)(((int)v - 0x4000) * 1000 / 0x4000);
  if (v <= 0xC000) return 0;
  return (LONG)(((int)v - 0xC000) * 1000 / 0x4000);
}

// The pad of an input type (joypad number, with or without the keyboard flag), or -1.
int PadOfType(int inputType) { return (inputType & ~0x1000) - 1; }

}  // namespace

void InputLoadJoystickFunctions() {
  // A loaded library is kept. After a failed load the handle is still null, so the next call tries
  // again.
  if (g_winmm) return;
  g_winmm = LoadLibraryA("winmm.dll");
  if (!g_winmm) return;
  g_joyGetDevCaps = PlatformProcAs<MMRESULT (*)(UINT_PTR, LPJOYCAPSA, UINT)>(GetProcAddress(g_winmm, "joyGetDevCapsA"));
  g_joyGetPosEx = PlatformProcAs<MMRESULT (*)(UINT, LPJOYINFOEX)>(GetProcAddress(g_winmm, "joyGetPosEx"));
}

void InputFreeJoystickFunctions() {
  if (g_winmm) FreeLibrary(g_winmm);
  g_winmm = nullptr;
  // The pointers lead into the library just released, so they are cleared with it; the wrappers
  // below then report MMSYSERR_NODRIVER instead of calling through them.
  g_joyGetDevCaps = nullptr;
  g_joyGetPosEx = nullptr;
}

MMRESULT InputJoyGetDevCaps(UINT id, JOYCAPSA* caps) {
  return g_joyGetDevCaps ? g_joyGetDevCaps(id, caps, sizeof *caps) : MMSYSERR_NODRIVER;
}
MMRESULT InputJoyGetPosEx(UINT id, JOYINFOEX* info) { return g_joyGetPosEx ? g_joyGetPosEx(id, info) : MMSYSERR_NODRIVER; }

int TestJoystickPositionToAxis(unsigned position) { return ConvertJoystickPosition(position); }

// Refreshes one pad's record, at most once per millisecond tick unless the device's event is
// signalled. Returns -1 for a pad that does not exist or has no device; a result of 0 does not
// mean that new data arrived.
int UpdateJoypadState(int pad) {
  InputState& in = Input();
  if (pad < 0 || pad >= INPUT_MAX_JOYPADS || pad >= in.joypadCount) return -1;
  JoypadRecord& p = in.pads[pad];
  const int now = GetMillisecondCount();
  if (in.mode == INPUT_DIRECTINPUT) {
    if (!p.device) return -1;
    // A timeout of 0 only tests the event and does not wait.
    const bool signalled = p.event && WaitForSingleObject(p.event, 0) == WAIT_OBJECT_0;
    if (now == p.lastRefresh && !signalled) return 0;
    p.lastRefresh = now;
    p.device->Poll();
    DIJOYSTATE state;
    HRESULT r = p.device->GetDeviceState(sizeof state, &state);
    // A failed read is usually a device that is no longer acquired: it is acquired again and read
    // once more. Messages are pumped on both sides, and a nonzero result there ends the refresh.
    if (FAILED(r)) {
      if (PumpMessages() != 0) return -1;
      p.device->Acquire();
      if (PumpMessages() != 0) return -1;
      r = p.device->GetDeviceState(sizeof state, &state);
    }
    // If the second read fails too, the previous state stays in place.
    if (SUCCEEDED(r)) p.state = state;
    if (signalled) ResetEvent(p.event);
    return 0;
  }
  if (in.mode != INPUT_FALLBACK) return -1;
  if (now == p.lastRefresh) return 0;
  p.lastRefresh = now;
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  std::memset(&p.state, 0, sizeof p.state);
  // In a DIJOYSTATE a centred hat is 0xFFFFFFFF; the zero left by the memset would mean "pressed
  // up".
  for (DWORD& pov : p.state.rgdwPOV) pov = 0xFFFFFFFFu;
  // The state is already neutral here, so a pad that cannot be read appears released instead of
  // keeping its last input.
  if (InputJoyGetPosEx((UINT)pad, &info) != JOYERR_NOERROR) return 0;
  p.state.lX = ConvertJoystickPosition(info.dwXpos);
  p.state.lY = ConvertJoystickPosition(info.dwYpos);
  if (p.hasZAndR) {
    p.state.lZ = ConvertJoystickPosition(info.dwZpos);
    p.state.lRz = ConvertJoystickPosition(info.dwRpos);
  }
  // Pressed buttons get the 0x80 that DirectInput uses, so that ReadJoypadButtons can test both
  // sources alike.
  for (int i = 0; i < 24; ++i)
    if (info.dwButtons & (1u << i)) p.state.rgbButtons[i] = 0x80;
  return 0;
}

int ReadJoypadButtons(int inputType) {
  if (InputEnterPublicCall()) return 0;
  InputState& in = Input();
  // The flag 0x1000 adds the keyboard. With the flag alone PadOfType gives -1, which means
  // keyboard only; 0x1001 is pad 0 together with the keyboard.
  const bool keyboard = (inputType & 0x1000) != 0;
  const int pad = PadOfType(inputType);
  const bool padExists = pad >= 0 && pad < in.joypadCount && pad < INPUT_MAX_JOYPADS;
  if (!padExists && !keyboard) return 0;
  // The assignment table has 16 pads: a keyboard read for another pad has no row to read.
  if (keyboard && pad >= INPUT_MAX_JOYPADS) return 0;
  if (keyboard && pad < -1) return 0;
  int bits = 0;
  if (padExists) {
    UpdateJoypadState(pad);
    const DIJOYSTATE& s = in.pads[pad].state;
    // Any deflection other than 0 counts as a direction, so a dead band must already be applied to
    // the state. Bits 0 to 3 are down, left, right and up.
    if (s.lX < 0) bits |= 2;
    if (s.lX > 0) bits |= 4;
    if (s.lY < 0) bits |= 8;
    if (s.lY > 0) bits |= 1;
    // Button i lands on bit 4 + i, so the 24 buttons fill bits 4 to 27.
    for (int i = 0; i < 24; ++i)
      if (s.rgbButtons[i] & 0x80) bits |= 1 << (4 + i);
  }
  if (keyboard) {
    UpdateKeyboardState(1);
    // A keyboard-only read uses the assignment of the first pad.
    const int row = pad < 0 ? 0 : pad;
    for (int button = 0; button < INPUT_PAD_BUTTONS; ++button) {
      for (int k = 0; k < INPUT_PAD_KEYS; ++k) {
        const int key = PadKeyAssignment()[row][button][k];
        // Unassigned entries hold -1 and are skipped; one held key is enough to set the button's
        // bit.
        if (key > 0 && key <= 255 && (in.keys[key] & 0x80)) {
          bits |= (int)(1u << button);
          break;
        }
      }
    }
  }
  return bits;
}

int GetJoypadCount() {
  if (InputEnterPublicCall()) return 0;
  return Input().joypadCount;
}

int GetJoypadAnalogInput(int* x, int* y, int inputType) {
  // Cleared before any check, so the caller gets 0 for both axes whenever the pad cannot be read.
  if (x) *x = 0;
  if (y) *y = 0;
  if (InputEnterPublicCall()) return 0;
  InputState& in = Input();
  const int pad = PadOfType(inputType);
  if (pad < 0 || pad >= in.joypadCount || pad >= INPUT_MAX_JOYPADS) return -1;
  UpdateJoypadState(pad);
  if (x) *x = in.pads[pad].state.lX;
  if (y) *y = in.pads[pad].state.lY;
  return 0;
}

// ---- vibration ---------------------------------------------------------------------------------

int RefreshVibration(int pad) {
  InputState& in = Input();
  if (pad < 0 || pad >= INPUT_MAX_JOYPADS || in.mode != INPUT_DIRECTINPUT) return -1;
  JoypadRecord& p = in.pads[pad];
  if (!p.device) return -1;
  // An inactive or minimized window silences the effects but leaves vibrationPlaying set, so a
  // later call resumes them once the window is active again.
  const bool active = IsMainWindowActive() && !IsMainWindowMinimized();
  const bool constantWanted = active && p.vibrationPlaying;
  const bool sineWanted = active && p.vibrationPlaying && p.vibrationPower > 5000;
  // The effect is touched only when the wanted and the running state differ, which makes repeated
  // calls harmless.
  if (p.constantEffect && constantWanted != (p.constantRunning != 0)) {
    if (constantWanted) {
      DICONSTANTFORCE force{p.vibrationPower};
      DIEFFECT e{};
      e.dwSize = sizeof e;
      e.cbTypeSpecificParams = sizeof force;
      e.lpvTypeSpecificParams = &force;
      // The force is written only here, just before a start. A running effect therefore has to be
      // stopped before a new power can take hold, as StartJoypadVibration does.
      p.constantEffect->SetParameters(&e, DIEP_TYPESPECIFICPARAMS);
      // After a failed start the flag stays 0, so the next refresh tries again.
      p.constantRunning = SUCCEEDED(p.constantEffect->Start(1, 0));
    } else {
      p.constantEffect->Stop();
      p.constantRunning = 0;
    }
  }
  // The second effect receives no power value; it is simply on above 5000 and off at 5000 or
  // below.
  if (p.sineEffect && sineWanted != (p.sineRunning != 0)) {
    if (sineWanted) {
      p.sineRunning = SUCCEEDED(p.sineEffect->Start(1, 0));
    } else {
      p.sineEffect->Stop();
      p.sineRunning = 0;
    }
  }
  return 0;
}

int StopVibration(int inputType) {
  InputState& in = Input();
  const int pad = PadOfType(inputType);
  if (pad < 0 || pad >= INPUT_MAX_JOYPADS || pad >= in.joypadCount) return -1;
  JoypadRecord& p = in.pads[pad];
  p.vibrationPlaying = 0;
  p.vibrationPower = 10000;
  RefreshVibration(pad);
  return 0;
}

int ProcessVibration() {
  InputState& in = Input();
  if (in.mode != INPUT_DIRECTINPUT) return 0;
  const int now = GetMillisecondCount();
  for (int i = 0; i < in.joypadCount && i < INPUT_MAX_JOYPADS; ++i) {
    JoypadRecord& p = in.pads[i];
    // A negative duration means no time limit, so only a stop call ends such a vibration.
    if (!p.device || !p.vibrationPlaying || p.vibrationDuration < 0) continue;
    if (now < p.vibrationLastTime) {
      p.vibrationLastTime = now;  // the clock went back: measure again from here
      continue;
    }
    // Time is summed from the steps between calls. With a duration of 500 and calls every 200 ms
    // the sums are 200, 400 and 600, and the third call stops it.
    p.vibrationElapsed += now - p.vibrationLastTime;
    p.vibrationLastTime = now;
    // StopVibration takes an input type, which is the pad index plus 1.
    if (p.vibrationElapsed >= p.vibrationDuration) StopVibration(i + 1);
  }
  return 0;
}

int StartJoypadVibration(int inputType, int power, int duration) {
  if (InputEnterPublicCall()) return 0;
  InputState& in = Input();
  const int pad = PadOfType(inputType);
  if (pad < 0 || pad >= INPUT_MAX_JOYPADS || pad >= in.joypadCount || in.mode != INPUT_DIRECTINPUT) return -1;
  JoypadRecord& p = in.pads[pad];
  if (!p.device) return -1;
  if (power < 0) power = 0;
  if (power > 10000) power = 10000;
  // A new power restarts the constant force with it.
  if (p.vibrationPlaying && p.vibrationPower != power && p.constantEffect && p.constantRunning) {
    p.constantEffect->Stop();
    p.constantRunning = 0;
  }
  p.vibrationPlaying = 1;
  p.vibrationPower = power;
  p.vibrationDuration = duration < 0 ? -1 : duration;
  // A repeated start measures its duration from zero again, even when a vibration is already
  // playing.
  p.vibrationElapsed = 0;
  p.vibrationLastTime = GetMillisecondCount();
  RefreshVibration(pad);
  return 0;
}

int StopJoypadVibration(int inputType) {
  if (InputEnterPublicCall()) return 0;
  return StopVibration(inputType);
}
