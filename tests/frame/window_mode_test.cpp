// Window mode, zoom and placement, styles, cursor display, and the layered-window pixels.
#include "frame_test_support.h"

namespace {

// Drives window mode through the library's own calls and checks the result from outside, by
// reading the window's styles and rectangles back with Win32 functions. Settings such as mode,
// zoom, size and position are made before StartLibrary builds the window, and some are changed
// again while it runs. Several tests call EndLibrary and start again within one test, so settings
// carried over from the earlier run matter. Hooks replace the logical screen size to reach the
// sizes a display does not offer. The layered-window test needs no window: it converts small pixel
// arrays directly.
RECT ClientOf(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

}  // namespace

TEST_F(FrameTest, ZoomRules) {
  struct Case {
    double x, y, expectX, expectY;
  } cases[] = {
      {2.0, 0.0, 2.0, 2.0},    // a y of 0 takes x
      {-1.0, -1.0, 1.0, 1.0},  // 0 or less becomes 1.0
      {1.5, 3.0, 1.5, 3.0},
  };
  ChangeWindowMode(1);
  for (const Case& c : cases) {
    EXPECT_EQ(SetWindowZoom(c.x, c.y), 0);
    double x = 0, y = 0;
    EXPECT_EQ(GetWindowZoom(&x, &y), c.expectX);
    EXPECT_EQ(x, c.expectX);
    EXPECT_EQ(y, c.expectY);
  }
  // Both pointers may be null. The return value is the x zoom alone, here still 1.5 from the last
  // case, whose y was 3.0.
  EXPECT_EQ(GetWindowZoom(nullptr, nullptr), 1.5);
  ChangeWindowMode(0);
  double x = 0, y = 0;
  EXPECT_EQ(GetWindowZoom(&x, &y), 1.0) << "full screen has no zoom";
  EXPECT_EQ(y, 1.0);
}

TEST_F(FrameTest, ZoomedWindowModeClientArea) {
  ChangeWindowMode(1);
  SetWindowZoom(1.5, 1.5);
  ASSERT_EQ(StartLibrary(), 0);
  RECT c = ClientOf(GetMainWindowHandle());
  // 640 * 1.5 = 960 and 480 * 1.5 = 720. A client rectangle starts at 0, 0, so right and bottom
  // are its width and height.
  EXPECT_EQ(c.right, 960);
  EXPECT_EQ(c.bottom, 720);
  SetWindowZoom(1.0, 1.0);
  c = ClientOf(GetMainWindowHandle());
  EXPECT_EQ(c.right, 640) << "a zoom change re-styles the window at once";
  EXPECT_EQ(c.bottom, 480);
}

TEST_F(FrameTest, WindowIsCentredOnTheDesktopWithTheStyleOfItsIndex) {
  struct Case {
    int index;
    DWORD style, ex;
  } cases[] = {{0, 0x80CA0000, 0x300}, {2, 0x80080000, 0}, {5, 0x80C80000, 0x100}, {7, 0x80CB0000, 0x300}};
  for (const Case& c : cases) {
    ChangeWindowMode(1);
    SetWindowStyleIndex(c.index);
    ASSERT_EQ(StartLibrary(), 0) << c.index;
    HWND w = GetMainWindowHandle();
    const DWORD style = (DWORD)GetWindowLongA(w, GWL_STYLE), ex = (DWORD)GetWindowLongA(w, GWL_EXSTYLE);
    // The expected styles leave out WS_VISIBLE, which the started window has, so it is masked here
    // and checked separately.
    EXPECT_EQ(style & ~WS_VISIBLE, c.style) << c.index;
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_EQ(ex, c.ex) << c.index;
    RECT frame{0, 0, 640, 480};
    AdjustWindowRectEx(&frame, c.style, FALSE, c.ex);
    // AdjustWindowRectEx grows the client rectangle outwards, so left and top are zero or
    // negative. With a 3 pixel side border on a 1280 wide desktop, ww is 646, half the spare width
    // is 317 and the window's left edge is -3 + 317 = 314.
    const int ww = frame.right - frame.left, wh = frame.bottom - frame.top;
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, ww) << c.index;
    // The adjusted rectangle is moved by half of what the desktop has to spare.
    EXPECT_EQ(r.left, frame.left + (GetSystemMetrics(SM_CXSCREEN) - ww) / 2) << c.index;
    EXPECT_EQ(r.top, frame.top + (GetSystemMetrics(SM_CYSCREEN) - wh) / 2) << c.index;
    EXPECT_EQ(GetTitleBarHeight(), -frame.top);
    RECT cs = GetMainClientScreenRect();
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(cs.left, origin.x);
    EXPECT_EQ(cs.top, origin.y);
    EXPECT_EQ(cs.right - cs.left, 640);
    // Ends the run so that the next index gets a window created with its own style.
    EndLibrary();
  }
}

TEST_F(FrameTest, ClientSizeAndPositionSettings) {
  ChangeWindowMode(1);
  SetWindowClientSize(800, 600);
  SetWindowPosition(10, 20);
  ASSERT_EQ(StartLibrary(), 0);
  HWND w = GetMainWindowHandle();
  RECT c = ClientOf(w);
  EXPECT_EQ(c.right, 800);
  EXPECT_EQ(c.bottom, 600);
  double x, y;
  GetWindowZoom(&x, &y);
  // No zoom was set: it follows from the client size, 800 / 640 = 1.25 and 600 / 480 = 1.25.
  EXPECT_DOUBLE_EQ(x, 1.25);
  EXPECT_DOUBLE_EQ(y, 1.25);
  RECT r;
  GetWindowRect(w, &r);
  // The position applies to the outer frame, not to the client area.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  // The fixed client size keeps a given size that is not a multiple of the screen.
  EndLibrary();
  // Window mode is not requested again, so this second start relies on the setting outliving
  // EndLibrary.
  SetWindowZoom(1.0, 1.0);
  SetWindowClientSize(500, 300);
  SetWindowFixedClientSize(1);
  ASSERT_EQ(StartLibrary(), 0);
  c = ClientOf(GetMainWindowHandle());
  EXPECT_EQ(c.right, 500);
  EXPECT_EQ(c.bottom, 300);
}

TEST_F(FrameTest, ChangeWindowModeRules) {
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  const size_t before = LogLines().size();
  EXPECT_EQ(ChangeWindowMode(1), 0);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), before + 1) << "already windowed: one line, nothing else";
  EXPECT_EQ(lines.back(), "ChangeWindowMode実行 ");

  // The handle is taken before the switch and used after it: changing mode restyles the same
  // window instead of creating another.
  HWND w = GetMainWindowHandle();
  EXPECT_EQ(ChangeWindowMode(0), 0);
  EXPECT_FALSE(IsWindowModeActive());
  EXPECT_EQ((DWORD)GetWindowLongA(w, GWL_STYLE) & ~WS_VISIBLE, WS_POPUP);
  EXPECT_TRUE((DWORD)GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 640);
  lines = LogLines();
  ExpectLinesInOrder(lines,
                     {{"ChangeWindowMode実行 "},
                      {"ウインドウモードフラグが倒されました"},
                      {"ウインドウスタイルをフルスクリーンモード用に変更します... 完了"}},
                     before + 1);
  // Win32 shows the cursor while its display count is 0 or more, so -1 means hidden by one step.
  EXPECT_EQ(TestWindowCursorCount(), -1) << "no cursor in full screen";
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(TestWindowCursorCount(), 0);
  EXPECT_EQ(ClientOf(w).right, 640);

  // A full-screen size the display does not offer is refused and changes nothing.
  FrameHooksMutable().getLogicalScreenSize = +[](int* width, int* height) {
    *width = 700;
    *height = 500;
  };
  EXPECT_EQ(ChangeWindowMode(0), -1);
  EXPECT_TRUE(IsWindowModeActive());
}

TEST_F(FrameTest, FullScreenStartFallsBackToAWindowForAnUnknownSize) {
  FrameHooksMutable().getLogicalScreenSize = +[](int* width, int* height) {
    *width = 700;
    *height = 500;
  };
  // Unlike ChangeWindowMode on a running library, which returns -1 for such a size, the start
  // succeeds and switches to window mode.
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_TRUE(IsWindowModeActive());
  EndLibrary();
  FrameHooksMutable().getLogicalScreenSize = nullptr;
  // The fallback left window mode on, so full screen has to be asked for again.
  ChangeWindowMode(0);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_FALSE(IsWindowModeActive()) << "640 x 480 is offered: full screen";
  EXPECT_NE(FindLine(LogLines(), "フルスクリーンモード用のウインドウを作成します"), std::string::npos);
  EXPECT_NE(FindLine(LogLines(), "カーソルを不可視にしました"), std::string::npos);
}

TEST_F(FrameTest, CursorDisplayCountStaysBounded) {
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(TestWindowCursorCount(), 0);
  SetCursorVisible(0);
  EXPECT_EQ(TestWindowCursorCount(), -1);
  // Mouse messages over a hidden cursor keep it hidden, without the count running away.
  for (int i = 0; i < 20; ++i) TestWindowInjectMouseMove(GetMainWindowHandle(), i, i);
  PumpMessages();
  EXPECT_EQ(TestWindowCursorCount(), -1);
  SetCursorVisible(1);
  EXPECT_EQ(TestWindowCursorCount(), 0);
  // -1 leaves the display state as it is.
  SetCursorVisible(-1);
  EXPECT_EQ(TestWindowCursorCount(), 0);
}

TEST(LayeredWindow, PixelsOfTheColourKeyBecomeTransparent) {
  const uint32_t key = 0x00FF00FF;
  const uint32_t x8r8g8b8[4] = {0x12FF00FF, 0x00123456, 0xFFFFFFFF, 0x00000000};
  uint32_t out[4];
  // The 16 is the row pitch: 4 pixels of 4 bytes. The alpha mask is 0, so the top byte of a pixel
  // carries no meaning, and 0x12FF00FF still matches the key.
  LayeredImage image{4, 1, 16, 32, 0xFF0000, 0xFF00, 0xFF, 0, x8r8g8b8};
  ASSERT_EQ(ConvertLayeredPixels(image, key, out, 16), 0);
  EXPECT_EQ(out[0], 0u) << "low 24 bits equal the key";
  EXPECT_EQ(out[1], 0xFF123456u);
  EXPECT_EQ(out[2], 0xFFFFFFFFu);
  EXPECT_EQ(out[3], 0xFF000000u);

  // Channels are widened by shifting, without filling the low bits: 31 << 3 = 0xF8 and 63 << 2 =
  // 0xFC, so white becomes F8FCF8. The key pixel would widen to F800F8, which differs from FF00FF,
  // so the key has to be compared in its 5-6-5 form.
  struct Case {
    uint16_t pixel;
    uint32_t expected;
  } cases[] = {
      {0xFFFF, 0xFFF8FCF8},
      {0x0000, 0xFF000000},
      {0xF800, 0xFFF80000},
      {0x07E0, 0xFF00FC00},
      {0xF81F, 0},  // the key (255, 0, 255) reduced to 5-6-5
  };
  for (const Case& c : cases) {
    const uint16_t p[1] = {c.pixel};
    LayeredImage i565{1, 1, 2, 16, 0xF800, 0x7E0, 0x1F, 0, p};
    // Starts at a value no case expects, so a call that writes nothing cannot pass for the
    // transparent 0.
    uint32_t o = 1;
    ASSERT_EQ(ConvertLayeredPixels(i565, key, &o, 4), 0);
    EXPECT_EQ(o, c.expected) << std::hex << c.pixel;
  }

  // Other formats need the converter; without one they are refused.
  const uint32_t argb[1] = {0x80FF00FF};
  LayeredImage withAlpha{1, 1, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, argb};
  SetLayeredConvertFunction(nullptr);
  EXPECT_EQ(ConvertLayeredPixels(withAlpha, key, out, 4), -1);
  // This converter copies the pixel unchanged. The 0 expected below therefore shows that the key
  // is applied to the converter's output as well, ignoring its alpha of 0x80.
  SetLayeredConvertFunction(+[](const LayeredImage& img, uint32_t* o, int) {
    o[0] = static_cast<const uint32_t*>(img.pixels)[0];
    return 0;
  });
  ASSERT_EQ(ConvertLayeredPixels(withAlpha, key, out, 4), 0);
  EXPECT_EQ(out[0], 0u);
  // The converter is shared state and would otherwise stay set for later tests.
  SetLayeredConvertFunction(nullptr);

  // Sizes are checked against what was given.
  LayeredImage narrow{4, 1, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0, x8r8g8b8};
  // A row needs 4 * 4 = 16 bytes, but the pitch is 8.
  EXPECT_EQ(ConvertLayeredPixels(narrow, key, out, 16), -1) << "pitch shorter than a row";
  EXPECT_EQ(ConvertLayeredPixels(image, key, out, 8), -1) << "output row too short";
  EXPECT_EQ(UpdateLayeredWindowImage(image, key), -1) << "no layered windows on this desktop";
}
