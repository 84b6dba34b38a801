// Shared pieces of the input tests: a started library in a window (the frame tests' fixture),
// pumping that lets the once-per-millisecond refreshes happen, and key injection.
#pragma once

#include <SDL.h>

#include "input/input_internal.h"
#include "tests/frame/frame_test_support.h"

class InputTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // The frame with the input subsystem plugged in.
    FillInputFrameHooks(**savedHooks_);
    PlatformTestResetAll();
    SetUseDirectInput(1);
    SetKeyboardWithoutDirectInput(0);
    SetKeyboardDirectInputOnVista(0);
    SetUseForceFeedback(1);
    SetInputMethodEnabled(0);
    SetInputMethodCompositionLimit(0);
    ChangeWindowMode(1);
  }
  void TearDown() override {
    FrameTest::TearDown();
    TestDinputReset();
    PlatformTestResetAll();
    SetUseDirectInput(1);
    SetKeyboardDirectInputOnVista(0);
  }
  HWND Window() { return GetMainWindowHandle(); }
  // A few pumps, each in a millisecond of its own (the key state is refreshed once per ms).
  int Pump(int times = 3) {
    int result = 0;
    for (int i = 0; i < times && result == 0; ++i) {
      Sleep(2);
      result = PumpMessages();
    }
    return result;
  }
  void Key(int sdlScancode, bool down) { ASSERT_TRUE(TestWindowInjectScancode(Window(), sdlScancode, down)); }
};
