// Test controls of the DirectInput stand-in and the multimedia joysticks: virtual game
// controllers (SDL's virtual joysticks, seen by both like a plugged-in pad) and failure
// switches. Keys and the mouse are injected through the window layer (testing_window.h):
// the devices read the same SDL events. Not part of the library's API.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"

// A virtual controller with the given axes, buttons and hats (POVs); with rumble it can play
// force-feedback effects on its motors. Returns its SDL joystick instance (>= 0), or -1.
// The joystick subsystem is held until the controller is detached.
int TestDinputAttachController(const char* name, int axes, int buttons, int hats, bool rumble);
bool TestDinputDetachController(int controller);
// Raw SDL values: axes -32768..32767; hats SDL_HAT_* bits (1 up, 2 right, 4 down, 8 left).
bool TestDinputSetAxis(int controller, int axis, int value);
bool TestDinputSetButton(int controller, int button, bool down);
bool TestDinputSetHat(int controller, int hat, int value);
// The motors' last request (0..65535 each) of a controller with rumble; false without one.
bool TestDinputRumble(int controller, uint16_t* low, uint16_t* high);
// DirectInput key code of an SDL scancode (0: none), for tests of the key table.
int TestDinputKeyFromScancode(int sdlScancode);
int TestDinputScancodeFromKey(int key);

// SetEventNotification of every device fails with this result (S_OK: normal).
void TestDinputFailEventNotification(HRESULT result);
// The next `count` Acquire calls of keyboards fail with result.
void TestDinputFailKeyboardAcquire(int count, HRESULT result);
// Every control above back to normal (virtual controllers are detached).
void TestDinputReset();
