// Cursor, clipboard, display modes and metrics, screen saver, FindWindowA within
// and across processes, and the frame count behind KYLIB_EXIT_AFTER_FRAMES.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "window_test_support.h"
#include "tests/common/xvfb.h"

// Exercises the process-wide services around windows: cursor, clipboard, display mode, screen
// saver, window lookup and the frame limit. Much of this state outlives a single test, so tests
// compare with a starting value or put the setting back before they end. The cross-process test
// runs HoldWindow in a second process and uses two pipes to control when its window appears and
// goes away.
TEST(WindowServices, ShowCursorKeepsARealCount) {
  const int start = TestWindowCursorCount();
  // ShowCursor returns the count after the change, so two hides and two shows must end at the
  // start value.
  EXPECT_EQ(ShowCursor(FALSE), start - 1);
  EXPECT_EQ(ShowCursor(FALSE), start - 2);
  EXPECT_EQ(ShowCursor(TRUE), start - 1);
  EXPECT_EQ(ShowCursor(TRUE), start);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  SetCursor(arrow);
  // SetCursor returns the cursor that was set before, which is how the arrow is read back.
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_EQ(GetCursor(), nullptr);
  SetCursor(arrow);
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(1), "none"), nullptr);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);

  RECT clip{10, 10, 20, 20}, got;
  ClipCursor(&clip);
  GetClipCursor(&got);
  EXPECT_EQ(got.right, 20);
  SetCursorPos(100, 100);
  POINT p;
  GetCursorPos(&p);
  // The right edge is exclusive, so 100 is held to 19. The requested position is kept, and
  // reappears as 100 once the clip is lifted.
  EXPECT_EQ(p.x, 19) << "a clipped cursor stays inside the rectangle";
  ClipCursor(nullptr);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 100);
}

TEST(WindowServices, ClipboardTextRoundTripsAsCp932WithCrLf) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  const char text[] = "一行目\r\n二行目 abc";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(block), text, sizeof text);
  GlobalUnlock(block);
  // On success the clipboard owns the block, so the test neither frees nor reuses it.
  EXPECT_NE(SetClipboardData(CF_TEXT, block), nullptr);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard()) << "not open any more";

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr) << "the clipboard must be open";
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), text);
  GlobalUnlock(data);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);

  // A block whose text is not terminated is read only up to its size.
  HGLOBAL raw = GlobalAlloc(GMEM_MOVEABLE, 3);
  // Exactly three bytes with no terminator. Reading the text back must still give a terminated
  // "xyz".
  std::memcpy(GlobalLock(raw), "xyz", 3);
  GlobalUnlock(raw);
  EXPECT_NE(SetClipboardData(CF_TEXT, raw), nullptr);
  data = GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "xyz");
  EXPECT_TRUE(CloseClipboard());
}

TEST(WindowServices, DisplayModesAndDesktopMetrics) {
  if (PlatformVideoMode() != 0) GTEST_SKIP() << "the fixed list is the dummy driver's";
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmBitsPerPel, 32u);
  EXPECT_EQ((int)mode.dmPelsWidth, GetSystemMetrics(SM_CXSCREEN));
  bool has640 = false, has640x16 = false;
  DWORD count = 0;
  // Modes are numbered from 0 and the call fails at the first index past the end, which ends the
  // loop with count as the total.
  while (EnumDisplaySettingsA(nullptr, count, &mode)) {
    has640 = has640 || (mode.dmPelsWidth == 640 && mode.dmPelsHeight == 480 && mode.dmBitsPerPel == 32);
    has640x16 = has640x16 || (mode.dmPelsWidth == 640 && mode.dmPelsHeight == 480 && mode.dmBitsPerPel == 16);
    ++count;
  }
  EXPECT_TRUE(has640 && has640x16);
  EXPECT_EQ(count, 18u);

  TestWindowSetDesktop(1280, 1024, 24);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
  EXPECT_EQ(mode.dmBitsPerPel, 24u);
  // Zeros bring back the default desktop, on which the 1920 check at the end relies.
  TestWindowSetDesktop(0, 0, 0);

  DEVMODEA wanted{};
  wanted.dmSize = sizeof wanted;
  wanted.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
  wanted.dmPelsWidth = 333;
  wanted.dmPelsHeight = 222;
  wanted.dmBitsPerPel = 32;
  // 333 by 222 is not in the mode list, so it is refused.
  EXPECT_EQ(ChangeDisplaySettingsA(&wanted, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
  wanted.dmPelsWidth = 800;
  wanted.dmPelsHeight = 600;
  EXPECT_EQ(ChangeDisplaySettingsA(&wanted, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_NE(GetSystemMetrics(SM_CXSCREEN), 800) << "a test changes nothing";
  EXPECT_EQ(ChangeDisplaySettingsA(&wanted, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  // A null mode returns to the desktop mode, so the 800 by 600 screen does not leak into later
  // tests.
  EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST(WindowServices, ScreenSaverSwitch) {
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE));
  BOOL active = TRUE;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_FALSE(active);
  EXPECT_FALSE(TestWindowScreenSaverActive());
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
  EXPECT_TRUE(TestWindowScreenSaverActive());
  // The return value is the previous state: enabled at first, then disabled by the first call.
  EXPECT_TRUE(WINNLSEnableIME(nullptr, FALSE));
  EXPECT_FALSE(WINNLSEnableIME(nullptr, TRUE));
}

TEST_F(WindowTest, FindWindowWithinTheProcess) {
  HWND w = Make();
  std::string upper = className_;
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  EXPECT_EQ(FindWindowA(className_.c_str(), nullptr), w);
  // Class names match without regard to case, so the upper-cased name finds the same window.
  EXPECT_EQ(FindWindowA(upper.c_str(), nullptr), w);
  EXPECT_EQ(FindWindowA(nullptr, "Test"), w);
  // Both conditions must hold; a matching class with a different title finds nothing.
  EXPECT_EQ(FindWindowA(className_.c_str(), "Other"), nullptr);
  DestroyWindow(w);
  EXPECT_EQ(FindWindowA(className_.c_str(), nullptr), nullptr);
}

TEST(WindowServices, ClassLockFileNamesAreSafe) {
  char path[512];
  ASSERT_TRUE(TestWindowClassLockPath("../a/B c:ＫＹ", path, sizeof path));
  // Only the part after the last slash comes from the class name, so the checks leave the
  // directory out.
  const char* name = std::strrchr(path, '/') + 1;
  EXPECT_EQ(std::string(name).find(".."), std::string::npos);
  for (const char* p = name; *p; ++p) EXPECT_TRUE(isalnum((unsigned char)*p) || strchr("%_-.", *p)) << name;
  char other[512];
  ASSERT_TRUE(TestWindowClassLockPath("../A/b C:ＫＹ", other, sizeof other));
  EXPECT_STREQ(path, other) << "class names compare without case";
  std::string longName(1000, 'x');
  ASSERT_TRUE(TestWindowClassLockPath(longName.c_str(), path, sizeof path));
  // A class name of 1000 characters must be shortened to fit the length limit of a file name.
  EXPECT_LT(std::strlen(std::strrchr(path, '/')), 200u);
}

// The other process of the test below: makes a window of the class named in the environment,
// then waits until its standard input closes.
TEST(WindowServicesChild, HoldWindow) {
  const char* cls = std::getenv("KYTEST_HOLD_CLASS");
  if (!cls) GTEST_SKIP() << "only run as the other process";
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = cls;
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HWND w = CreateWindowExA(0, cls, "held", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  const int ready = std::atoi(std::getenv("KYTEST_READY_FD"));
  (void)!write(ready, "R", 1);
  char c;
  // The read blocks while the other process keeps its end open and returns 0 once that is closed,
  // which ends the wait.
  while (read(0, &c, 1) > 0) {
  }
  DestroyWindow(w);
}

TEST(WindowServices, FindWindowSeesAWindowOfAnotherProcess) {
  // The process id keeps the class name apart from those of test runs going on at the same time.
  const std::string cls = "KyCrossProcess" + std::to_string(getpid());
  EXPECT_EQ(FindWindowA(cls.c_str(), nullptr), nullptr);
  int toChild = -1, fromChild = -1;
  kytest::ChildProcess child(kytest::SpawnSelf("WindowServicesChild.HoldWindow",
                                               {{"KYTEST_HOLD_CLASS", cls}}, &toChild, &fromChild));
  ASSERT_GT(child.pid(), 0);
  char c = 0;
  // Blocks until the child has made its window, so the lookup below cannot run too early. If the
  // child ends first, the read returns 0 and the test stops here.
  ASSERT_EQ(read(fromChild, &c, 1), 1);
  ASSERT_EQ(c, 'R');
  HWND found = FindWindowA(cls.c_str(), nullptr);
  EXPECT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  EXPECT_EQ(PlatformGetSDLWindow(found), nullptr);
  EXPECT_FALSE(PostMessageA(found, WM_CLOSE, 0, 0)) << "another process's window takes no messages";
  // Must come before Wait: the child leaves its loop only when this pipe closes, so the other
  // order would hang.
  close(toChild);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fromChild);
  EXPECT_FALSE(IsWindow(found)) << "gone with its process";
  EXPECT_EQ(FindWindowA(cls.c_str(), nullptr), nullptr);
}

TEST_F(WindowTest, ExitAfterFramesPostsOneCloseRequest) {
  HWND w = Make();
  TestWindowSetExitAfterFrames(3);
  MSG m;
  PlatformNotifyFramePumped(w);
  PlatformNotifyFramePumped(w);
  // The range filter looks for WM_CLOSE alone, so other queued messages do not affect the result.
  EXPECT_FALSE(PeekMessageA(&m, w, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  PlatformNotifyFramePumped(w);
  EXPECT_TRUE(PeekMessageA(&m, w, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  PlatformNotifyFramePumped(w);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "only once";

  // Once presents happen, they are what counts; pumping alone no longer does.
  TestWindowSetExitAfterFrames(2);
  PlatformNotifyFramePumped(w);
  PlatformNotifyFramePresented(w);
  PlatformNotifyFramePumped(w);
  PlatformNotifyFramePumped(w);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  // The second present reaches the limit of 2. The three pumps since it was set did not, although
  // they outnumber it.
  PlatformNotifyFramePresented(w);
  EXPECT_TRUE(PeekMessageA(&m, w, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  // Resets the limit so that it does not affect later tests in this process.
  TestWindowSetExitAfterFrames(0);
}
