// Frames and placement, showing and activation, and SDL events turned into messages.
#include <SDL_scancode.h>

#include <cstring>

#include "window_test_support.h"

// Checks window geometry, activation and input by comparing what the calls return and what
// messages reach the window procedure. The frame table is pure arithmetic; the fixture tests make
// real windows and read the shared message log. Input tests inject an event, pump it with Drain or
// PeekMessageA, then inspect the log. Log entries marked as dispatched came through the queue,
// while the others were sent straight to the procedure. The log accumulates, so it is cleared
// before a step whose exact messages matter.
TEST(WindowFrames, AdjustWindowRectExAddsTheFrameOfEachStyle) {
  struct Case {
    DWORD style, ex;
    BOOL menu;
    // The rows differ by one feature at a time, so the parts can be read off. The client edge adds
    // 2 on each side (3 to 5), WS_THICKFRAME 5 more (5 to 10), and the menu bar 20 at the top only
    // (27 to 47).
    RECT expected;  // around the client rectangle (0, 0, 640, 480)
  } cases[] = {
      {0x80CA0000, 0x300, FALSE, {-5, -27, 645, 485}},   // caption, fixed frame, client edge
      {0x80080000, 0x300, FALSE, {-2, -2, 642, 482}},    // popup: only the client edge
      {0x80080000, 0, FALSE, {0, 0, 640, 480}},          // bare popup
      {0x80CA0000, 0x80, FALSE, {-3, -19, 643, 483}},    // tool window: small caption
      {0x80C80000, 0x100, FALSE, {-3, -25, 643, 483}},   // window edge adds nothing by itself
      {0x80CA0000 | WS_THICKFRAME, 0x300, FALSE, {-10, -32, 650, 490}},
      {0x80CA0000, 0x300, TRUE, {-5, -47, 645, 485}},    // menu bar
      {WS_OVERLAPPED, 0, FALSE, {-3, -25, 643, 483}},    // overlapped windows always have a caption
      {WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 641, 481}},
  };
  for (const Case& c : cases) {
    // The call rewrites the rectangle in place, so each row has to start from a fresh client
    // rectangle.
    RECT r{0, 0, 640, 480};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.ex));
    EXPECT_EQ(r.left, c.expected.left) << std::hex << c.style << " " << c.ex;
    EXPECT_EQ(r.top, c.expected.top) << std::hex << c.style << " " << c.ex;
    EXPECT_EQ(r.right, c.expected.right) << std::hex << c.style << " " << c.ex;
    EXPECT_EQ(r.bottom, c.expected.bottom) << std::hex << c.style << " " << c.ex;
  }
}

TEST_F(WindowTest, PlacementKeepsWindowAndClientRectanglesInStep) {
  const DWORD style = 0x80CA0000, ex = 0x300;
  RECT r{0, 0, 640, 480};
  AdjustWindowRectEx(&r, style, FALSE, ex);
  // The outer size is 645 + 5 = 650 by 485 + 27 = 512, which must give back a client area of
  // exactly 640 by 480.
  HWND w = Make(style, ex, 200, 100, r.right - r.left, r.bottom - r.top);
  RECT client, window;
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  GetWindowRect(w, &window);
  EXPECT_EQ(window.left, 200);
  EXPECT_EQ(window.top, 100);
  // A client point is offset by the window origin and the left and top frame, so (10, 20) becomes
  // (215, 147) on the screen.
  POINT p{10, 20};
  ClientToScreen(w, &p);
  EXPECT_EQ(p.x, 200 + 5 + 10);
  EXPECT_EQ(p.y, 100 + 27 + 20);
  ScreenToClient(w, &p);
  EXPECT_EQ(p.x, 10);

  // Drops the messages of creation so that the exact comparison below sees the move alone.
  Log().clear();
  // SWP_NOSIZE makes the two zero sizes ignored; without it the window would also be resized.
  ASSERT_TRUE(SetWindowPos(w, HWND_TOP, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOVE})) << "a move without a size change sends WM_MOVE only";
  Log().clear();
  // The position repeats the current one, so only the size differs and no WM_MOVE is due. The
  // frame takes 10 and 32 off, so WM_SIZE reports a client area of 320 by 225.
  ASSERT_TRUE(MoveWindow(w, 50, 60, 330, 257, TRUE));
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_SIZE}));
  EXPECT_EQ(LOWORD(Log()[0].lParam), 320);
  EXPECT_EQ(HIWORD(Log()[0].lParam), 225);
  Log().clear();
  MoveWindow(w, 50, 60, 330, 257, TRUE);
  EXPECT_TRUE(Messages().empty()) << "no change, no message";

  // A style change keeps the window rectangle; the client area follows the new frame.
  SetWindowLongA(w, GWL_STYLE, (LONG)0x80080000);
  // The client edge goes only with this second call. With both styles changed no frame is left, so
  // the client area equals the whole 330 by 257 window.
  SetWindowLongA(w, GWL_EXSTYLE, 0);
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 330);
  EXPECT_EQ(client.bottom, 257);
  // Only the upper half of the style is compared, where the general window style bits live.
  EXPECT_EQ((DWORD)GetWindowLongA(w, GWL_STYLE) & 0xFFFF0000u, 0x80080000u);
  // Topmost state is set through the z-order argument but read back as an extended style bit, even
  // though that style was just set to 0. The zero coordinates are ignored because of the two
  // flags.
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE((DWORD)GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE((DWORD)GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

// Follows the foreground from no window to a, from a to b, to none by minimising, and back to b.
// Each step relies on the state the one before it left.
TEST_F(WindowTest, ShowingActivatesWithSentActivateThenActivateApp) {
  HWND a = Make(), b = Make();
  Log().clear();
  ShowWindow(a, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(a));
  EXPECT_EQ(GetForegroundWindow(), a);
  // The application had no active window, so it becomes active as a whole and WM_ACTIVATEAPP
  // follows the window's own message.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATEAPP}));
  EXPECT_EQ(Log()[0].wParam, (WPARAM)WA_ACTIVE);
  EXPECT_EQ(Log()[1].wParam, (WPARAM)TRUE);
  Log().clear();
  ShowWindow(b, SW_SHOW);  // switching inside the application: no WM_ACTIVATEAPP
  // The window losing activation is told before the one gaining it, hence a first and b second.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATE}));
  EXPECT_EQ(Log()[0].window, a);
  EXPECT_EQ(Log()[0].wParam, (WPARAM)WA_INACTIVE);
  EXPECT_EQ(Log()[1].window, b);
  Log().clear();
  ShowWindow(b, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(b));
  // Guards the indexing below. More than three messages are accepted, but the first three must
  // come in this order.
  ASSERT_GE(Log().size(), 3u);
  EXPECT_EQ(Log()[0].message, (UINT)WM_SIZE);
  EXPECT_EQ(Log()[0].wParam, (WPARAM)SIZE_MINIMIZED);
  EXPECT_EQ(Log()[1].message, (UINT)WM_ACTIVATE);
  // The high word of wParam is nonzero because the window is minimised at the time it is
  // deactivated.
  EXPECT_EQ(Log()[1].wParam, (WPARAM)MAKELONG(WA_INACTIVE, 1));
  EXPECT_EQ(Log()[2].message, (UINT)WM_ACTIVATEAPP);
  EXPECT_EQ(Log()[2].wParam, (WPARAM)FALSE);
  RECT client;
  GetClientRect(b, &client);
  EXPECT_EQ(client.right, 0) << "a minimised window has no client area";
  Log().clear();
  ShowWindow(b, SW_RESTORE);
  EXPECT_FALSE(IsIconic(b));
  // Looks the message up by kind, since the order of messages on restoring is not part of this
  // check.
  const Seen* size = FindSeen(WM_SIZE);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->wParam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(GetForegroundWindow(), b);
}

// ---- SDL events -------------------------------------------------------------------------------

class EventTest : public WindowTest {
 protected:
  // The outer size of 650 by 512 gives a 640 by 480 client area for this style. A skip or fatal
  // failure here keeps the test body from running, so the bodies can use window_ without checking
  // it.
  void SetUp() override {
    WindowTest::SetUp();
    window_ = Make(0x80CA0000, 0x300, 100, 100, 650, 512);
    ASSERT_NE(window_, nullptr);
    if (PlatformGetSDLWindow(window_) == nullptr) GTEST_SKIP() << "no SDL video in this process";
    ShowWindow(window_, SW_SHOW);
    // Pumps out whatever creation and showing left behind, so each test starts with an empty log.
    Drain();
    Log().clear();
  }
  // Keeps only messages that came through the queue. WM_PAINT is left out because a repaint may
  // fall between input messages and would upset exact counts and positions.
  std::vector<Seen> Posted() {
    std::vector<Seen> out;
    for (const Seen& s : Log())
      if (s.dispatched && s.message != WM_PAINT) out.push_back(s);
    return out;
  }
  HWND window_ = nullptr;
};

TEST_F(EventTest, KeysBecomeWindowsKeyCodesAtJapanesePositions) {
  struct Case {
    int scancode;
    UINT vk;
    int scan;
    // Separates keys that share a scan code: keypad Enter gives 0x1C like the main Enter key, and
    // only the extended bit tells them apart.
    bool extended;
  } cases[] = {
      {SDL_SCANCODE_A, 'A', 0x1E, false},
      {SDL_SCANCODE_0, '0', 0x0B, false},
      {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
      {SDL_SCANCODE_LEFTBRACKET, VK_OEM_3, 0x1A, false},   // @ on a JIS keyboard
      {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_4, 0x1B, false},  // [
      {SDL_SCANCODE_BACKSLASH, VK_OEM_6, 0x2B, false},     // ]
      {SDL_SCANCODE_EQUALS, VK_OEM_7, 0x0D, false},        // ^
      {SDL_SCANCODE_SEMICOLON, VK_OEM_PLUS, 0x27, false},  // ;
      {SDL_SCANCODE_APOSTROPHE, VK_OEM_1, 0x28, false},    // :
      {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5, 0x7D, false},  // yen
      {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102, 0x73, false},  // ro
      {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
      {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
      {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, 0x47, false},
      {SDL_SCANCODE_F11, VK_F1 + 10, 0x57, false},
  };
  for (const Case& c : cases) {
    Log().clear();
    // Press and release are injected together, so every row leaves its key up for the next one.
    ASSERT_TRUE(TestWindowInjectScancode(window_, c.scancode, true));
    ASSERT_TRUE(TestWindowInjectScancode(window_, c.scancode, false));
    Drain();
    // Filters by message because keys such as Escape and Enter also produce a WM_CHAR, which would
    // break the count of two.
    std::vector<Seen> keys;
    for (const Seen& s : Posted())
      if (s.message == WM_KEYDOWN || s.message == WM_KEYUP) keys.push_back(s);
    ASSERT_EQ(keys.size(), 2u) << c.scancode;
    EXPECT_EQ(keys[0].message, (UINT)WM_KEYDOWN);
    EXPECT_EQ(keys[0].wParam, (WPARAM)c.vk) << c.scancode;
    // The scan code is in bits 16 to 23, the extended flag in bit 24, the previous state in bit 30
    // and the transition in bit 31. For the right arrow the press is 0x014D0001.
    const DWORD down = (DWORD)keys[0].lParam, up = (DWORD)keys[1].lParam;
    EXPECT_EQ((down >> 16) & 0xFF, (DWORD)c.scan) << c.scancode;
    EXPECT_EQ(((down >> 24) & 1) != 0, c.extended) << c.scancode;
    // The mask keeps the repeat count and the top two bits, so the result is 1 only if both of
    // those bits are clear.
    EXPECT_EQ(down & 0xC000FFFFu, 1u) << "repeat count 1, first press";
    EXPECT_EQ(up & 0xC0000000u, 0xC0000000u) << "a release has the previous-state and transition bits";
    EXPECT_FALSE(GetKeyState((int)c.vk) & 0x8000);
  }
}

TEST_F(EventTest, KeyboardStateFollowsKeysAndModifierSides) {
  BYTE state[256];
  // Pressing one side must set both the generic VK_SHIFT and the matching side, and leave the
  // other side alone.
  TestWindowInjectKey(window_, VK_RSHIFT, true);
  TestWindowInjectKey(window_, 'Z', true);
  Drain();
  GetKeyboardState(state);
  EXPECT_TRUE(state['Z'] & 0x80);
  EXPECT_TRUE(state[VK_SHIFT] & 0x80);
  EXPECT_TRUE(state[VK_RSHIFT] & 0x80);
  EXPECT_FALSE(state[VK_LSHIFT] & 0x80);
  TestWindowInjectKey(window_, VK_RSHIFT, false);
  TestWindowInjectKey(window_, 'Z', false);
  TestWindowInjectKey(window_, VK_CAPITAL, true);
  TestWindowInjectKey(window_, VK_CAPITAL, false);
  Drain();
  // GetKeyboardState fills a copy, so it has to be read again after the new events are pumped.
  GetKeyboardState(state);
  EXPECT_FALSE(state[VK_SHIFT] & 0x80);
  EXPECT_FALSE(state['Z'] & 0x80);
  EXPECT_EQ(state[VK_CAPITAL] & 1, 1) << "each press toggles bit 0";
  // The second press turns the toggle off again, which also keeps Caps Lock from staying on for
  // later tests in the process.
  TestWindowInjectKey(window_, VK_CAPITAL, true);
  TestWindowInjectKey(window_, VK_CAPITAL, false);
  Drain();
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
}

TEST_F(EventTest, TranslateMessageBuildsControlCharacters) {
  struct Case {
    // Modifiers pressed before the key and released after it, so they are down when the character
    // is built.
    std::vector<UINT> held;
    UINT vk;
    UINT message;  // 0: no character
    // With Control held a letter gives its code minus 64: 'A' is 65 and gives 1, 'Z' is 90 and
    // gives 26. Control turns Enter from 13 into 10.
    int ch;
  } cases[] = {
      {{VK_CONTROL}, 'A', WM_CHAR, 1},
      {{VK_CONTROL}, 'Z', WM_CHAR, 26},
      {{}, VK_BACK, WM_CHAR, 8},
      {{}, VK_TAB, WM_CHAR, 9},
      {{}, VK_RETURN, WM_CHAR, 13},
      {{VK_CONTROL}, VK_RETURN, WM_CHAR, 10},
      {{}, VK_ESCAPE, WM_CHAR, 27},
      {{}, 'A', 0, 0},  // printable characters come from text input, not from keys
      {{VK_MENU}, VK_RETURN, WM_SYSCHAR, 13},
  };
  for (const Case& c : cases) {
    for (UINT h : c.held) TestWindowInjectKey(window_, h, true);
    TestWindowInjectKey(window_, c.vk, true);
    TestWindowInjectKey(window_, c.vk, false);
    for (UINT h : c.held) TestWindowInjectKey(window_, h, false);
    // Nothing is lost by clearing after the injection, because the messages Posted returns are
    // logged when Drain dispatches them.
    Log().clear();
    Drain();
    std::vector<Seen> chars;
    // Positions count from 1, so 0 means not seen. A missing release therefore fails the order
    // check below.
    UINT keyUpAt = 0, charAt = 0, index = 0;
    for (const Seen& s : Posted()) {
      ++index;
      if (s.message == WM_CHAR || s.message == WM_SYSCHAR) {
        chars.push_back(s);
        charAt = index;
      }
      // Matching wParam leaves out the release of a held modifier. Both kinds of release count
      // because a key pressed with Alt arrives as a system key.
      if ((s.message == WM_KEYUP || s.message == WM_SYSKEYUP) && s.wParam == c.vk) keyUpAt = index;
    }
    if (c.message == 0) {
      EXPECT_TRUE(chars.empty()) << c.vk;
      continue;
    }
    ASSERT_EQ(chars.size(), 1u) << c.vk;
    EXPECT_EQ(chars[0].message, c.message) << c.vk;
    EXPECT_EQ(chars[0].wParam, (WPARAM)c.ch) << c.vk;
    // Press and release are both injected before pumping, so the character has to get ahead of a
    // release that is already waiting.
    EXPECT_LT(charAt, keyUpAt) << "the character comes before the key's release";
  }
}

TEST_F(EventTest, TextBecomesCp932CharacterBytes) {
  ASSERT_TRUE(TestWindowInjectText(window_, reinterpret_cast<const char*>(u8"aあ漢")));
  // One WM_CHAR is sent per byte, not per character: 'a' gives one and each Japanese character
  // two, five in all.
  Drain();
  std::string bytes;
  for (const Seen& s : Posted())
    if (s.message == WM_CHAR) bytes.push_back((char)s.wParam);
  EXPECT_EQ(bytes, std::string("a\x82\xA0\x8A\xBF"));
  Log().clear();
  // Longer than one SDL text event: split on character boundaries, nothing lost.
  std::string longText;
  // Twenty characters of three UTF-8 bytes make 60 bytes, more than the 32 an SDL2 text event
  // holds. In CP932 each takes two bytes, hence the 40 messages expected.
  for (int i = 0; i < 20; ++i) longText += reinterpret_cast<const char*>(u8"あ");
  ASSERT_TRUE(TestWindowInjectText(window_, longText.c_str()));
  Drain();
  int count = 0;
  for (const Seen& s : Posted()) count += s.message == WM_CHAR;
  EXPECT_EQ(count, 40);
}

TEST_F(EventTest, MouseMovesButtonsAndWheel) {
  // Buttons use SDL numbering, 1 for left and 3 for right. The button events at (31, 41) must not
  // add a WM_MOUSEMOVE of their own, or the count of six fails.
  TestWindowInjectMouseMove(window_, 30, 40);
  TestWindowInjectMouseButton(window_, 1, true, 30, 40);
  TestWindowInjectMouseButton(window_, 3, true, 31, 41);
  TestWindowInjectMouseButton(window_, 1, false, 31, 41);
  TestWindowInjectWheel(window_, 0, 3);
  TestWindowInjectWheel(window_, -1, 0);
  Drain();
  std::vector<Seen> posted = Posted();
  ASSERT_EQ(posted.size(), 6u);
  EXPECT_EQ(posted[0].message, (UINT)WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(posted[0].lParam), 30);
  EXPECT_EQ(GET_Y_LPARAM(posted[0].lParam), 40);
  EXPECT_EQ(posted[1].message, (UINT)WM_LBUTTONDOWN);
  EXPECT_EQ(posted[1].wParam & MK_LBUTTON, (WPARAM)MK_LBUTTON);
  EXPECT_EQ(posted[2].message, (UINT)WM_RBUTTONDOWN);
  // The left button is still held when the right one goes down, so both flags must be present.
  EXPECT_EQ(posted[2].wParam & (MK_LBUTTON | MK_RBUTTON), (WPARAM)(MK_LBUTTON | MK_RBUTTON));
  EXPECT_EQ(posted[3].message, (UINT)WM_LBUTTONUP);
  EXPECT_EQ(posted[4].message, (UINT)WM_MOUSEWHEEL);
  // The wheel distance is signed, so the cast is needed for the negative case below. Three notches
  // give 3 * 120 = 360.
  EXPECT_EQ((SHORT)HIWORD(posted[4].wParam), 3 * WHEEL_DELTA) << "one message for three notches";
  EXPECT_EQ(posted[5].message, (UINT)WM_MOUSEHWHEEL);
  EXPECT_EQ((SHORT)HIWORD(posted[5].wParam), -WHEEL_DELTA);
  EXPECT_TRUE(GetKeyState(VK_RBUTTON) & 0x8000);
  POINT p;
  GetCursorPos(&p);
  POINT expected{31, 41};
  // The cursor position is in screen coordinates, so the client point is converted first; for a
  // window still at (100, 100) it becomes (136, 168).
  ClientToScreen(window_, &expected);
  EXPECT_EQ(p.x, expected.x);
  EXPECT_EQ(p.y, expected.y);
  // Releases the right button so that its state does not carry over into later tests.
  TestWindowInjectMouseButton(window_, 3, false, 31, 41);
  Drain();
  bool setCursor = false;
  for (const Seen& s : Log()) setCursor = setCursor || (s.message == WM_SETCURSOR && !s.dispatched && LOWORD(s.lParam) == HTCLIENT);
  EXPECT_TRUE(setCursor) << "mouse input sends WM_SETCURSOR first";
}

TEST_F(EventTest, FocusChangesAreSentInsidePeekMessage) {
  ASSERT_TRUE(TestWindowInjectActivation(window_, false));
  MSG m;
  // This call does the pumping: the activation messages are sent while it runs. The check passes
  // whether it finds nothing or some other message.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE) && m.message == WM_ACTIVATE) << "not posted";
  std::vector<Seen> sent;
  for (const Seen& s : Log())
    if (!s.dispatched) sent.push_back(s);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message, (UINT)WM_ACTIVATE);
  EXPECT_EQ(sent[0].wParam, (WPARAM)WA_INACTIVE);
  EXPECT_EQ(sent[1].message, (UINT)WM_ACTIVATEAPP);
  EXPECT_EQ(sent[1].wParam, (WPARAM)FALSE);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  Log().clear();
  TestWindowInjectActivation(window_, true);
  // Only one pair of messages may come out of the two identical events.
  TestWindowInjectActivation(window_, true);  // a repeated focus event changes nothing
  Drain();
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_ACTIVATE, WM_ACTIVATEAPP}));
  EXPECT_EQ(GetForegroundWindow(), window_);
}

TEST_F(EventTest, MinimiseRestoreExposeAndClose) {
  ASSERT_TRUE(TestWindowInjectMinimize(window_, true));
  Drain();
  EXPECT_TRUE(IsIconic(window_));
  const Seen* size = FindSeen(WM_SIZE);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->wParam, (WPARAM)SIZE_MINIMIZED);
  // Minimising the only active window also deactivates the application.
  EXPECT_NE(FindSeen(WM_ACTIVATEAPP), nullptr);
  Log().clear();
  TestWindowInjectMinimize(window_, false);
  Drain();
  EXPECT_FALSE(IsIconic(window_));
  size = FindSeen(WM_SIZE);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->wParam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(LOWORD(size->lParam), 640);
  EXPECT_EQ(HIWORD(size->lParam), 480);
  EXPECT_EQ(GetForegroundWindow(), window_);

  // Clears any pending repaint, so a WM_PAINT found below must come from the expose event.
  ValidateRect(window_, nullptr);
  Log().clear();
  TestWindowInjectExpose(window_);
  Drain();
  EXPECT_NE(FindSeen(WM_PAINT), nullptr);

  Log().clear();
  TestWindowInjectClose(window_);
  MSG m;
  // The message is taken from the queue but not dispatched, so the window procedure does not act
  // on the close request.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_CLOSE) << "the close button posts WM_CLOSE";
  EXPECT_EQ(m.hwnd, window_);
}

TEST_F(EventTest, DroppedFilesArriveAsOneWmDropFiles) {
  const char* paths[] = {"/tmp/a.png", reinterpret_cast<const char*>(u8"/tmp/日本語.txt"), "/tmp/c"};
  ASSERT_TRUE(TestWindowInjectDrop(window_, paths, 3));
  MSG m;
  bool got = false;
  // Messages are pulled by hand and not dispatched. The drop is added to the log so that FindSeen
  // can fetch its handle below.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_DROPFILES) got = true, Log().push_back(Seen{m.hwnd, m.message, m.wParam, m.lParam, true});
  ASSERT_TRUE(got);
  HDROP drop = reinterpret_cast<HDROP>(FindSeen(WM_DROPFILES)->wParam);
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 3u);
  // Five bytes for "/tmp/", two for each of the three characters and four for ".txt" make 15;
  // UTF-8 would give 18.
  EXPECT_EQ(DragQueryFileA(drop, 1, nullptr, 0), 15u) << "length without the terminator, CP932 bytes";
  char name[64];
  EXPECT_EQ(DragQueryFileA(drop, 1, name, sizeof name), 15u);
  // The name holds CP932 bytes, so this plain literal has to be compiled as CP932 too. The u8
  // literal above is UTF-8 regardless of that setting.
  EXPECT_STREQ(name, "/tmp/日本語.txt");
  char small[5];
  // Five bytes hold four characters and the terminator, and the return value counts only the
  // characters copied.
  EXPECT_EQ(DragQueryFileA(drop, 0, small, sizeof small), 4u) << "never past the buffer";
  EXPECT_STREQ(small, "/tmp");
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(DragQueryFileA(drop, 3, name, sizeof name), 0u);
  DragFinish(drop);
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 0u) << "a finished drop is gone";
}
