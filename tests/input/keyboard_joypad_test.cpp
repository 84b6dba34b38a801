// Keyboard, mouse and joypads of the library: the start-up with its log lines and fall-backs,
// the key code tables, IsKeyDown, CheckAnyInput, WaitAnyKey, joypads through DirectInput and
// the multimedia joysticks, the pad key assignment, the mouse, vibration.
#include <atomic>
#include <set>
#include <thread>

#include "input_test_support.h"

namespace {

// Matches text anywhere in a line, not only at its start, and returns the index of the first line
// that holds it, or npos when none does.
size_t FindPrefix(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return std::string::npos;
}

}  // namespace

TEST(InputTables, FallbackKeyTableMapsVirtualKeysToKeyCodes) {
  int rows = 0;
  const VirtualKeyRow* table = FallbackKeyTable(&rows);
  ASSERT_EQ(rows, 100);
  // insert returns false in second for a code already in the set, so a key code given to two rows
  // fails here. Virtual keys may repeat, which is why Return is counted apart.
  std::set<int> codes;
  int returnRows = 0;
  for (int i = 0; i < rows; ++i) {
    EXPECT_TRUE(codes.insert(table[i].keyCode).second) << "key code 0x" << std::hex << (int)table[i].keyCode << " twice";
    if (table[i].virtualKey == 0x0D) ++returnRows;
  }
  EXPECT_EQ(returnRows, 2) << "Return feeds the main and the numeric pad's Enter";
  struct Row {
    int virtualKey, keyCode;
  };
  // Each pair is a virtual key and the key code the lookup must give, such as 'A' to 0x1E. Return
  // has two rows in the table, so its pair also fixes which one the lookup picks: 0x1C, the main
  // Enter key.
  const Row expected[] = {{'A', 0x1E}, {'Z', 0x2C}, {'0', 0x0B}, {'9', 0x0A}, {0x25, 0xCB}, {0x28, 0xD0},
                          {0xDE, 0x90}, {0xC0, 0x91}, {0xBA, 0x92}, {0xE2, 0x2B}, {0xDC, 0x7D}, {0x1B, 0x01},
                          {0x0D, 0x1C}, {0x6F, 0xB5}, {0xA3, 0x9D}, {0xA5, 0xB8}, {0x13, 0xC5}, {0x79, 0x44},
                          {0x7A, 0x57}, {0x7B, 0x58}};
  for (const Row& r : expected) EXPECT_EQ(KeyCodeOfVirtualKey(r.virtualKey), r.keyCode) << std::hex << r.virtualKey;
  EXPECT_EQ(KeyCodeOfVirtualKey(0x5B), 0) << "the Windows key has no row";
}

TEST(InputTables, MultimediaPositionsBecomeAxisValues) {
  struct Row {
    unsigned position;
    int axis;
  };
  // The outer quarters of 0 to 0xFFFF carry the movement and the middle half is at rest. Position
  // 0x2000 lies half way through the lower quarter and gives -500. Fractions are cut towards zero:
  // position 1 would be about -999.94 and gives -999, and 0x3FFF, about -0.06, gives 0.
  const Row rows[] = {{0, -1000},      {1, -999},     {0x2000, -500}, {0x3FFF, 0}, {0x4000, 0}, {0x7FFF, 0},
                      {0xC000, 0},     {0xC001, 0},   {0xE000, 500},  {0xFFFE, 999}, {0xFFFF, 1000}};
  for (const Row& r : rows) EXPECT_EQ(TestJoystickPositionToAxis(r.position), r.axis) << std::hex << r.position;
}

TEST_F(InputTest, StartUpUsesDirectInputSevenAndKeepsIt) {
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(Input().mode, INPUT_DIRECTINPUT) << "DirectInput is in use after a normal start";
  EXPECT_NE(Input().directInput7, nullptr);
  EXPECT_EQ(Input().directInput8Flag, 0);
  EXPECT_NE(Input().keyboard, nullptr);
  EXPECT_NE(Input().mouse, nullptr);
  EndLibrary();
  const std::vector<std::string> lines = LogLines();
  const size_t at = FindLine(lines, "DirectInput関係初期化処理");
  // npos + 1 would wrap to 0 as the start index below, so a missing heading has to stop the test
  // here.
  ASSERT_NE(at, std::string::npos);
  ExpectLinesInOrder(lines,
                     {{"\tDirectInput7 の取得中... 成功"},
                      {"\t\t引き続き初期化処理... 初期化成功"},
                      {"\tジョイパッドの初期化... "},
                      {"\tジョイパッドの初期化は正常に終了しました"},
                      {"\tマウスデバイスの初期化... 初期化成功"},
                      {"\tキーボードデバイスの初期化... 初期化成功"},
                      {"DirectInput 関連の初期化は正常に終了しました"}},
                     at + 1);
  EXPECT_NE(FindLine(lines, "文字コードバッファの初期化を行います... 完了しました"), std::string::npos);
  EXPECT_NE(FindLine(lines, "DirectInput 関連の終了処理... 完了"), std::string::npos);
  EXPECT_EQ(FindLine(lines, "DirectInput を使用しません。"), std::string::npos);
}

TEST_F(InputTest, StartUpFallsBackToDirectInputEightThenToTheWindowSystem) {
  // Only the DirectInput 7 class is made unavailable here. It stays so for the second start below,
  // where version 8 goes as well and the window system is what remains. Each setting has to come
  // before StartLibrary, which chooses the input mode.
  PlatformTestSetComClassUnregistered(CLSID_DirectInput, true);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(Input().mode, INPUT_DIRECTINPUT);
  EXPECT_NE(Input().directInput8, nullptr);
  EXPECT_EQ(Input().directInput8Flag, 1);
  EndLibrary();
  std::vector<std::string> lines = LogLines();
  EXPECT_NE(FindPrefix(lines, "DirectInput7 の取得中... 取得に失敗。"), std::string::npos);
  EXPECT_NE(FindLine(lines, "\tエラーコード 0x80040154"), std::string::npos);
  EXPECT_NE(FindPrefix(lines, "DirectInput8 の取得を試みます...成功"), std::string::npos);

  PlatformTestSetComClassUnregistered(CLSID_DirectInput8, true);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(Input().mode, INPUT_FALLBACK);
  // The count is of ids, not of devices found: it is 16 here while the log reports 0 pads.
  EXPECT_EQ(Input().joypadCount, 16) << "every multimedia joystick id is polled";
  EndLibrary();
  lines = LogLines();
  EXPECT_NE(FindPrefix(lines, "DirectInput8 の取得を試みます...取得に失敗。DirectInput を使用しません。"), std::string::npos);
  EXPECT_NE(FindLine(lines, "\tパッドの数は 0 個です"), std::string::npos);
  EXPECT_NE(FindLine(lines, "入力関連の初期化をしました"), std::string::npos);
  EXPECT_NE(FindLine(lines, "入力関連の終了処理... 完了"), std::string::npos);
}

TEST_F(InputTest, FailedKeyboardNotificationFailsTheStartUp) {
  TestDinputFailEventNotification(E_FAIL);
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_FALSE(LibraryIsInitialised());
  EXPECT_EQ(Input().mode, INPUT_NOT_SET_UP) << "the termination steps took the devices down";
  EXPECT_NE(FindPrefix(LogLines(), "キーボードデバイスの初期化... キーボードイベントのセットアップが失敗しました"), std::string::npos);
  // The first failure is lifted so that the start can get past the notification. Acquiring the
  // keyboard is then set to fail with DIERR_OTHERAPPHASPRIO, which must not fail the start as the
  // notification error did.
  TestDinputFailEventNotification(S_OK);
  TestDinputFailKeyboardAcquire(1, DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(StartLibrary(), 0) << "a second attempt to acquire the keyboard is made";
}

TEST_F(InputTest, IsKeyDownFollowsTheKeysOfBothKeyboardPaths) {
  // The path is chosen by the setting before each start, and KeyboardUsesFallback confirms the
  // choice, so the loop cannot test one path twice unnoticed.
  for (int throughDirectInput = 0; throughDirectInput < 2; ++throughDirectInput) {
    SCOPED_TRACE(throughDirectInput ? "DirectInput keyboard" : "window system's key state");
    SetKeyboardDirectInputOnVista(throughDirectInput);
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(KeyboardUsesFallback(), !throughDirectInput);
    EXPECT_EQ(IsKeyDown(KEY_INPUT_ESCAPE), 0);
    Key(SDL_SCANCODE_ESCAPE, true);
    Pump();
    EXPECT_EQ(IsKeyDown(KEY_INPUT_ESCAPE), 1);
    EXPECT_EQ(IsKeyDown(KEY_INPUT_Z), 0);
    // Codes outside the table are never down (and read nothing outside it).
    EXPECT_EQ(IsKeyDown(256), 0);
    // A negative code needs a check of its own: a comparison with the upper limit alone would let
    // it through.
    EXPECT_EQ(IsKeyDown(-1), 0);
    EXPECT_EQ(IsKeyDown(0x7FFFFFFF), 0);
    Key(SDL_SCANCODE_ESCAPE, false);
    Pump();
    EXPECT_EQ(IsKeyDown(KEY_INPUT_ESCAPE), 0);
    EndLibrary();
  }
}

TEST_F(InputTest, CheckAnyInputReportsTheSmallestKeyAndSkipsLockKeys) {
  ASSERT_EQ(StartLibrary(), 0);
  // The argument is a set of flags: 1 covers keys and joypad buttons, 4 the mouse. The result is
  // the code of a pressed key, -1 for a mouse or joypad button, or 0 when nothing counts.
  EXPECT_EQ(CheckAnyInput(7), 0);
  Key(SDL_SCANCODE_CAPSLOCK, true);
  Pump();
  EXPECT_EQ(CheckAnyInput(1), 0) << "Caps Lock alone does not count";
  Key(SDL_SCANCODE_X, true);  // 0x2D
  Key(SDL_SCANCODE_Q, true);  // 0x10
  Pump();
  EXPECT_EQ(CheckAnyInput(1), 0x10);
  EXPECT_EQ(CheckAnyInput(4), 0) << "keys are not the mouse";
  Key(SDL_SCANCODE_X, false);
  Key(SDL_SCANCODE_Q, false);
  Key(SDL_SCANCODE_CAPSLOCK, false);
  ASSERT_TRUE(TestWindowInjectMouseButton(Window(), 1, true, 20, 20));
  Pump();
  EXPECT_EQ(CheckAnyInput(1), 0);
  EXPECT_EQ(CheckAnyInput(4), -1);
  EXPECT_EQ(ReadMouseButtons(), MOUSE_INPUT_LEFT);
  ASSERT_TRUE(TestWindowInjectMouseButton(Window(), 1, false, 20, 20));
  Pump();
  EXPECT_EQ(ReadMouseButtons(), 0);
  // The private message's key flag reads as F10.
  SendMessageA(Window(), 0x46F, 1, 0);
  // SendMessageA returns after the window procedure has run, so the flag is read back without a
  // pump between. 0x44 is the code the table test gives for virtual key 0x79, F10.
  EXPECT_EQ(CheckAnyInput(1), 0x44);
  SendMessageA(Window(), 0x46F, 0, 0);
  EXPECT_EQ(CheckAnyInput(1), 0);
}

TEST_F(InputTest, EscapeInjectedIntoARunningProgramEndsItsLoop) {
  ASSERT_EQ(StartLibrary(), 0);
  int frames = 0;
  bool injected = false;
  // The loop can end through a non-zero pump result, through Escape or after 2000 passes. The
  // checks after it tell these apart: frames below 2000 rules out the limit, and Escape must still
  // read as down.
  while (PumpMessages() == 0 && !IsKeyDown(KEY_INPUT_ESCAPE) && frames < 2000) {
    if (++frames == 5) {
      Key(SDL_SCANCODE_ESCAPE, true);
      injected = true;
    }
    Sleep(1);
  }
  EXPECT_TRUE(injected);
  EXPECT_LT(frames, 2000) << "Escape never ended the loop";
  EXPECT_EQ(IsKeyDown(KEY_INPUT_ESCAPE), 1);
  Key(SDL_SCANCODE_ESCAPE, false);
  Pump();
}

namespace {
std::atomic<int> g_pumps{0};
int CountPump() {
  ++g_pumps;
  return 0;
}
// Waits (for a bounded while) until the main thread has pumped `count` more times.
bool WaitForPumps(int count) {
  const int target = g_pumps + count;
  for (int i = 0; i < 20000 && g_pumps < target; ++i) Sleep(1);
  return g_pumps >= target;
}
}  // namespace

// WaitAnyKey holds the main thread, so a second thread has to inject the keys and uses the pump
// count to tell when the waiting thread has seen them. The first wait starts with Z held and must
// return X; the second has no key pressed and ends with 0 when the window closes.
TEST_F(InputTest, WaitAnyKeyWaitsForTheReleaseFirstAndEndsWithTheWindow) {
  ScopedFrameHooks hooks;
  hooks->updateSoundSystem = CountPump;  // counts the pumps of the waiting thread
  ASSERT_EQ(StartLibrary(), 0);
  HWND window = Window();
  Key(SDL_SCANCODE_Z, true);
  Pump();
  ASSERT_EQ(IsKeyDown(KEY_INPUT_Z), 1);
  std::atomic<bool> returned{false};
  std::thread user([window, &returned] {
    // Z is still held while the wait begins: it must not end it.
    WaitForPumps(10);
    TestWindowInjectScancode(window, SDL_SCANCODE_Z, false);
    WaitForPumps(10);  // the release has been seen
    TestWindowInjectScancode(window, SDL_SCANCODE_X, true);
    // A wait that never ends is ended by closing the window (the test then fails).
    for (int i = 0; i < 10000 && !returned; ++i) Sleep(1);
    if (!returned) TestWindowInjectClose(window);
  });
  EXPECT_EQ(WaitAnyKey(), KEY_INPUT_X);
  // Set before the join: the helper leaves its loop at the next look instead of waiting on and
  // closing the window.
  returned = true;
  user.join();
  Key(SDL_SCANCODE_X, false);
  Pump();

  std::thread closer([window] {
    WaitForPumps(10);
    TestWindowInjectClose(window);
  });
  EXPECT_EQ(WaitAnyKey(), 0) << "the window closed first";
  closer.join();
}

TEST_F(InputTest, PadKeyAssignmentReadsTheKeyboardWithOrWithoutJoypads) {
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetJoypadCount(), 0);
  Key(SDL_SCANCODE_Z, true);
  Pump();
  // The joypad number is in the low bits and 0x1000 adds the keyboard. So 0x1001 is joypad 1 with
  // the keyboard, 0x1000 names no joypad, and 1 leaves the keyboard out.
  EXPECT_EQ(ReadJoypadButtons(0x1001), 0x10) << "Z is button 1 of joypad 1";
  EXPECT_EQ(ReadJoypadButtons(0x1000), 0x10) << "the keyboard alone with joypad 1's assignment";
  EXPECT_EQ(ReadJoypadButtons(1), 0) << "no joypad 1 without the keyboard flag";
  EXPECT_EQ(ReadJoypadButtons(0x1002), 0) << "joypad 2 has no keys assigned";
  // Pads outside the assignment table are refused, not read past it.
  EXPECT_EQ(ReadJoypadButtons(0x1000 | 17), 0);
  EXPECT_EQ(ReadJoypadButtons(0x1000 | 0xFFF), 0);
  EXPECT_EQ(ReadJoypadButtons(-1), 0);
  Key(SDL_SCANCODE_Z, false);
  Key(SDL_SCANCODE_DOWN, true);
  Key(SDL_SCANCODE_ESCAPE, true);
  Pump();
  EXPECT_EQ(ReadJoypadButtons(0x1001), PAD_INPUT_DOWN | (1 << 12));
  // A new assignment, kept across a new start.
  EXPECT_EQ(SetJoypadKeyAssignment(2, 5, 0x01, -1, 0, 0), 0);
  // Each of these calls has one argument out of range: joypad 17, bit 32, which a 32-bit mask
  // cannot hold, and key code 256, one past the last code.
  EXPECT_EQ(SetJoypadKeyAssignment(17, 0, 1, 0, 0, 0), -1);
  EXPECT_EQ(SetJoypadKeyAssignment(1, 32, 1, 0, 0, 0), -1);
  EXPECT_EQ(SetJoypadKeyAssignment(1, 0, 256, 0, 0, 0), -1);
  EndLibrary();
  ASSERT_EQ(StartLibrary(), 0);
  Key(SDL_SCANCODE_ESCAPE, true);
  Pump();
  // 0x01 is Escape's key code, assigned above to bit 5 of joypad 2. It answers here after the
  // library was ended and started again, so the assignment outlives a run.
  EXPECT_EQ(ReadJoypadButtons(0x1002), 1 << 5);
  Key(SDL_SCANCODE_DOWN, false);
  Key(SDL_SCANCODE_ESCAPE, false);
  Pump();
}

TEST_F(InputTest, JoypadThroughDirectInputGivesDirectionsAndButtons) {
  const int pad = TestDinputAttachController("KyLib Test Pad", 6, 16, 1, false);
  ASSERT_GE(pad, 0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_STREQ(Input().pads[0].instanceName, "KyLib Test Pad");
  EXPECT_NE(FindLine(LogLines(), "\t\tデバイスの登録名:KyLib Test Pad"), std::string::npos);
  EXPECT_EQ(ReadJoypadButtons(1), 0);
  // Raw axis values run from -32768 to 32767 and become -1000 to 1000: -24576 is -750. With 350
  // taken off for the dead zone and the remaining 650 stretched to 1000, that is 400 * 1000 / 650,
  // or 615 on the negative side.
  ASSERT_TRUE(TestDinputSetAxis(pad, 0, -24576));
  ASSERT_TRUE(TestDinputSetAxis(pad, 1, 32767));
  ASSERT_TRUE(TestDinputSetButton(pad, 0, true));
  ASSERT_TRUE(TestDinputSetButton(pad, 3, true));
  Pump();
  EXPECT_EQ(ReadJoypadButtons(1), PAD_INPUT_LEFT | PAD_INPUT_DOWN | PAD_INPUT_BUTTON(0) | PAD_INPUT_BUTTON(3));
  int x = 0, y = 0;
  ASSERT_EQ(GetJoypadAnalogInput(&x, &y, 1), 0);
  EXPECT_EQ(x, -615) << "35% dead zone on -1000..1000";
  EXPECT_EQ(y, 1000);
  // Inside the dead zone the pad is at rest.
  ASSERT_TRUE(TestDinputSetAxis(pad, 0, -8000));
  // A raw 8000 is about 244 of 1000, below the 350 of the dead zone, so it sets no direction bit.
  ASSERT_TRUE(TestDinputSetAxis(pad, 1, 8000));
  ASSERT_TRUE(TestDinputSetButton(pad, 0, false));
  ASSERT_TRUE(TestDinputSetButton(pad, 3, false));
  Pump();
  EXPECT_EQ(ReadJoypadButtons(1), 0);
  EXPECT_EQ(CheckAnyInput(1), 0);
  ASSERT_TRUE(TestDinputSetButton(pad, 15, true));
  Pump();
  EXPECT_EQ(CheckAnyInput(1), -1) << "a joypad button";
  EXPECT_EQ(ReadJoypadButtons(2), 0) << "no second joypad";
}

TEST_F(InputTest, JoypadThroughTheMultimediaJoysticks) {
  const int pad = TestDinputAttachController("MM Pad", 4, 8, 0, false);
  ASSERT_GE(pad, 0);
  SetUseDirectInput(0);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(Input().mode, INPUT_FALLBACK);
  EXPECT_NE(FindLine(LogLines(), "\tパッドの数は 1 個です"), std::string::npos);
  EXPECT_EQ(Input().pads[0].hasZAndR, 1);
  int x = 1, y = 1;
  ASSERT_TRUE(TestDinputSetAxis(pad, 0, -1));  // 0x7FFF: at rest
  Pump();
  ASSERT_EQ(GetJoypadAnalogInput(&x, &y, 1), 0);
  EXPECT_EQ(x, 0);
  // The simulated axis is signed and the joystick position is that value plus 0x8000, so this one
  // stands at 0x2000, half way into the lower quarter: -500. The same raw value through
  // DirectInput is -750 before its dead zone.
  ASSERT_TRUE(TestDinputSetAxis(pad, 0, 0x2000 - 0x8000));  // 0x2000
  ASSERT_TRUE(TestDinputSetButton(pad, 1, true));
  Pump();
  ASSERT_EQ(GetJoypadAnalogInput(&x, &y, 1), 0);
  EXPECT_EQ(x, -500);
  EXPECT_EQ(ReadJoypadButtons(1), PAD_INPUT_LEFT | PAD_INPUT_BUTTON(1));
  EXPECT_EQ(ReadJoypadButtons(2), 0) << "an id without a joystick reads as at rest";
  // The keyboard flag adds the assignment, also for the joystick.
  Key(SDL_SCANCODE_Z, true);
  Pump();
  EXPECT_EQ(ReadJoypadButtons(0x1001), PAD_INPUT_LEFT | PAD_INPUT_BUTTON(1) | PAD_INPUT_BUTTON(0));
  Key(SDL_SCANCODE_Z, false);
  Pump();
}

TEST_F(InputTest, MousePositionIsInDrawAreaCoordinates) {
  SetWindowZoom(2.0, 2.0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_TRUE(TestWindowInjectMouseMove(Window(), 101, 41));
  Pump();
  int x = -1, y = -1;
  ASSERT_EQ(GetMousePosition(&x, &y), 0);
  // With a zoom of 2 the window position (101, 41) is halved to (50.5, 20.5) and the fraction is
  // dropped.
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 20);
  ASSERT_TRUE(TestWindowInjectWheel(Window(), 0, 3));
  Pump();
  // The argument 1 clears the count after reading it, which is why the second call finds 0.
  EXPECT_EQ(GetMouseWheel(1), 1) << "one message of three notches counts once";
  EXPECT_EQ(GetMouseWheel(0), 0);
  // Press and release both arrive before the pump, and the click log still keeps the click, in
  // window coordinates: 5 stays 5 under the zoom of 2.
  ASSERT_TRUE(TestWindowInjectMouseButton(Window(), 3, true, 5, 6));
  ASSERT_TRUE(TestWindowInjectMouseButton(Window(), 3, false, 5, 6));
  Pump();
  int button = 0, cx = 0, cy = 0;
  ASSERT_EQ(TakeMouseClickLog(&button, &cx, &cy), 0);
  EXPECT_EQ(button, 2);
  EXPECT_EQ(cx, 5);
  // Taking a click removes it, and an empty log answers -1. The release has added no entry of its
  // own.
  EXPECT_EQ(TakeMouseClickLog(&button, &cx, &cy), -1);
  SetWindowZoom(1.0, 1.0);
}

TEST_F(InputTest, VibrationDrivesTheEffectsAndEndsAfterItsDuration) {
  const int pad = TestDinputAttachController("Rumble Pad", 2, 4, 0, true);
  ASSERT_GE(pad, 0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetJoypadCount(), 1);
  ASSERT_NE(Input().pads[0].constantEffect, nullptr);
  ASSERT_NE(Input().pads[0].sineEffect, nullptr);
  uint16_t low = 0, high = 0;
  ASSERT_EQ(StartJoypadVibration(1, 8000, -1), 0);
  ASSERT_TRUE(TestDinputRumble(pad, &low, &high));
  // Power runs to 10000 and the motor value to 0xFFFF, so 8000 becomes 8000 * 65535 / 10000, cut
  // to 52428.
  EXPECT_EQ(low, 8000 * 0xFFFF / 10000) << "the constant force at the power asked";
  EXPECT_EQ(high, 0xFFFF) << "above half power the sine runs too";
  Pump();
  EXPECT_EQ(Input().pads[0].vibrationPlaying, 1) << "no duration: until stopped";
  ASSERT_EQ(StopJoypadVibration(1), 0);
  ASSERT_TRUE(TestDinputRumble(pad, &low, &high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
  ASSERT_EQ(StartJoypadVibration(1, 3000, 0), 0);
  // Read before any pump: with a duration of 0 the next pump already stops the effect.
  ASSERT_TRUE(TestDinputRumble(pad, &low, &high));
  EXPECT_EQ(high, 0) << "at low power only the constant force";
  EXPECT_GT(low, 0);
  Pump();
  EXPECT_EQ(Input().pads[0].vibrationPlaying, 0) << "a duration of 0 ends at the next pump";
  ASSERT_TRUE(TestDinputRumble(pad, &low, &high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(StartJoypadVibration(2, 1000, 10), -1) << "no such joypad";
}

TEST_F(InputTest, JoypadWithoutEffectsLogsAndStillReads) {
  const int pad = TestDinputAttachController("Plain Pad", 2, 4, 0, false);
  ASSERT_GE(pad, 0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetJoypadCount(), 1);
  EXPECT_EQ(Input().pads[0].constantEffect, nullptr);
  EXPECT_NE(FindPrefix(LogLines(), "周期的エフェクトの作成に失敗しました。"), std::string::npos);
  // The call succeeds with no effect to play, so a program need not ask first whether the pad can
  // vibrate.
  EXPECT_EQ(StartJoypadVibration(1, 8000, -1), 0) << "nothing to play, nothing fails";
  ASSERT_TRUE(TestDinputSetButton(pad, 0, true));
  Pump();
  EXPECT_EQ(ReadJoypadButtons(1), PAD_INPUT_BUTTON(0));
}
