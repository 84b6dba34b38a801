// The library's window on a real X server (Xvfb, started here on a free display): it appears
// titled "KyLib" with a 640 x 480 client area, and a close request from outside (the
// WM_DELETE_WINDOW message a window manager sends for the close button) ends the run.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "frame_test_support.h"
#include "tests/common/xvfb.h"

#ifdef KYTEST_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using kytest::RunCommand;

// The library side, run in a process of its own with the real display.
TEST(XvfbChild, RunWindow) {
  if (!std::getenv("KYTEST_XVFB_CHILD")) GTEST_SKIP() << "only run as the other process";
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(PlatformVideoMode(), 1) << "a real display";
  const int ready = std::atoi(std::getenv("KYTEST_READY_FD"));
  (void)!write(ready, "R", 1);
  int frames = 0;
  while (PumpMessages() == 0 && frames < 3000) {
    ++frames;
    Sleep(5);
  }
  ASSERT_LT(frames, 3000) << "the close request never came";
  EXPECT_EQ(PumpMessages(), -1);
  EndLibrary();
  (void)!write(ready, "C", 1);
}

TEST(XvfbWindow, AppearsWithItsTitleAndSizeAndClosesFromOutside) {
#ifndef KYTEST_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#else
  if (!kytest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!kytest::ProgramExists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  kytest::XvfbServer server;
  ASSERT_TRUE(server.Start("1280x1024x24"));
  const std::string& name = server.name();
  Display* x = kytest::WaitForConnection([&] { return XOpenDisplay(name.c_str()); });
  if (!x) GTEST_SKIP() << "Xvfb did not start";

  char folder[] = "/tmp/kyxvfb-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  kytest::Environment environment = server.ChildEnvironment();
  environment.push_back({"KYTEST_XVFB_CHILD", "1"});
  // The per-user instance lock of the library's window in the child's own folder: another
  // run of the library under this user (tests side by side, a sample program) must not make
  // the child a second instance.
  environment.push_back({"XDG_RUNTIME_DIR", folder});
  int toChild = -1, fromChild = -1;
  kytest::ChildProcess child(kytest::SpawnSelf("XvfbChild.RunWindow", environment, &toChild, &fromChild, folder));
  ASSERT_GT(child.pid(), 0);
  char c = 0;
  ASSERT_EQ(read(fromChild, &c, 1), 1);
  EXPECT_EQ(c, 'R');

  // Found from outside by its title; its geometry is the client area.
  std::string out;
  std::string id;
  for (int i = 0; i < 50 && id.empty(); ++i) {
    RunCommand("DISPLAY=" + name + " xdotool search --name '^KyLib$' 2>/dev/null", &out);
    id = out.substr(0, out.find('\n'));
    if (id.empty()) usleep(100000);
  }
  ASSERT_FALSE(id.empty()) << "no window titled KyLib";
  RunCommand("DISPLAY=" + name + " xdotool getwindowgeometry " + id, &out);
  EXPECT_NE(out.find("Geometry: 640x480"), std::string::npos) << out;
  RunCommand("DISPLAY=" + name + " xdotool getwindowname " + id, &out);
  EXPECT_EQ(out, "KyLib\n");

  // The close button's request, as a window manager sends it.
  const Window window = (Window)std::stoul(id);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &e);
  XFlush(x);
  c = 0;
  EXPECT_EQ(read(fromChild, &c, 1), 1);
  EXPECT_EQ(c, 'C') << "PumpMessages returned -1 after the close request";
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(toChild);
  close(fromChild);
  XCloseDisplay(x);
  std::string cleanup = std::string("rm -rf '") + folder + "'";
  (void)!std::system(cleanup.c_str());
#endif
}
