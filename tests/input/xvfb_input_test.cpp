// Input end to end on a real X server (Xvfb, started here on a free display): a program in a
// process of its own, in a real window, sees the keys, the typed text, the mouse button and
// position that xdotool sends as an X client, and a virtual joypad's axes and buttons; Escape
// sent by xdotool ends its loop.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input_test_support.h"
#include "tests/common/xvfb.h"

using kytest::RunCommand;

namespace {

void Report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
}

// One line from the child, waiting at most timeoutMs; empty when none came.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return line;
    char c;
    if (read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

// Reads lines until one starts with prefix; returns it (empty after a timeout).
std::string WaitFor(int fd, const std::string& prefix, int timeoutMs = 20000) {
  for (int i = 0; i < 50; ++i) {
    const std::string line = ReadLine(fd, timeoutMs);
    if (line.empty()) return line;
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  }
  return "";
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

}  // namespace

// The program side, run by the test below in a process of its own with the real display.
TEST_F(InputTest, XvfbChildRunsAProgram) {
  if (!std::getenv("KYTEST_XVFB_INPUT_CHILD")) GTEST_SKIP() << "only run as the other process";
  const int out = std::atoi(std::getenv("KYTEST_READY_FD"));
  const int pad = TestDinputAttachController("Xvfb Pad", 4, 8, 0, false);
  ASSERT_GE(pad, 0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(PlatformVideoMode(), 1) << "a real display";
  Report(out, "R");
  bool keySeen = false, mouseSeen = false, padSeen = false, padAsked = false;
  std::string typed;
  int frames = 0;
  // (The frame limit only ends a program whose parent has gone: about two minutes.)
  while (PumpMessages() == 0 && !IsKeyDown(KEY_INPUT_ESCAPE) && frames < 60000) {
    ++frames;
    if (!keySeen && IsKeyDown(KEY_INPUT_A)) {
      keySeen = true;
      Report(out, "K");
    }
    char c[3];
    int n;
    while ((n = PopInputChar(c, 1)) > 0) {
      typed.append(c, (size_t)n);
      Report(out, "T " + Hex(typed));
    }
    if (!mouseSeen && (ReadMouseButtons() & MOUSE_INPUT_LEFT)) {
      mouseSeen = true;
      int x = 0, y = 0;
      GetMousePosition(&x, &y);
      Report(out, "M " + std::to_string(x) + " " + std::to_string(y));
    }
    // The parent asks for the joypad through standard input.
    pollfd p{0, POLLIN, 0};
    if (!padAsked && poll(&p, 1, 0) > 0) {
      char request;
      if (read(0, &request, 1) == 1 && request == 'J') {
        padAsked = true;
        TestDinputSetAxis(pad, 0, 32767);
        TestDinputSetButton(pad, 2, true);
      }
    }
    if (padAsked && !padSeen) {
      const int bits = ReadJoypadButtons(1);
      int x = 0, y = 0;
      GetJoypadAnalogInput(&x, &y, 1);
      if (bits == (PAD_INPUT_RIGHT | PAD_INPUT_BUTTON(2))) {
        padSeen = true;
        Report(out, "J " + std::to_string(x));
      }
    }
    Sleep(2);
  }
  Report(out, frames < 60000 ? "E" : "timeout");
  EndLibrary();
}

TEST(XvfbInput, AProgramSeesWhatAnXClientSends) {
  // A child that has already ended makes a write to it fail with an error the test reports,
  // not a signal that ends the test without a word.
  signal(SIGPIPE, SIG_IGN);
  if (!kytest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!kytest::ProgramExists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  kytest::XvfbServer server;
  ASSERT_TRUE(server.Start("1024x768x24"));
  const std::string display = "DISPLAY=" + server.name() + " ";
  char folder[] = "/tmp/kyxinput-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  kytest::Environment environment = server.ChildEnvironment();
  environment.push_back({"KYTEST_XVFB_INPUT_CHILD", "1"});
  environment.push_back({"XDG_RUNTIME_DIR", folder});
  int toChild = -1, fromChild = -1;
  kytest::ChildProcess child(
      kytest::SpawnSelf("InputTest.XvfbChildRunsAProgram", environment, &toChild, &fromChild, folder));
  ASSERT_GT(child.pid(), 0);
  ASSERT_EQ(WaitFor(fromChild, "R"), "R") << "the program did not start";

  std::string out, id;
  for (int i = 0; i < 50 && id.empty(); ++i) {
    RunCommand(display + "xdotool search --name '^KyLib$' 2>/dev/null", &out);
    id = out.substr(0, out.find('\n'));
    if (id.empty()) usleep(100000);
  }
  ASSERT_FALSE(id.empty()) << "no window titled KyLib";
  RunCommand(display + "xdotool windowfocus --sync " + id + " 2>&1", &out);

  RunCommand(display + "xdotool keydown a 2>&1", &out);
  EXPECT_EQ(WaitFor(fromChild, "K"), "K") << "the A key was not seen";
  RunCommand(display + "xdotool keyup a 2>&1", &out);
  // Types text and reads the program's reports until the characters' codes (hex) appear. A
  // character that has no key in the server's map is typed through a key that xdotool maps for
  // the moment; a client that reads the key before it has seen the map change gets no
  // character, so the text is typed again (the codes are looked for anywhere in what was typed).
  std::string typed;
  auto typeUntilSeen = [&](const std::string& text, const std::string& hex) {
    for (int attempt = 0; attempt < 5 && typed.find(hex) == std::string::npos; ++attempt) {
      RunCommand(display + "xdotool type --delay 20 '" + text + "' 2>&1", &out);
      for (std::string line; typed.find(hex) == std::string::npos;) {
        line = WaitFor(fromChild, "T ", 3000);
        if (line.empty()) break;
        typed = line;
      }
    }
  };
  // The key typed above and this text arrive as characters (CP932).
  typeUntilSeen("x!", "7821");
  EXPECT_NE(typed.find("617821"), std::string::npos) << typed << " (a, x, ! as CP932)";
  // Japanese text typed by the X client (UTF-8 on the X side) arrives in CP932.
  typeUntilSeen(reinterpret_cast<const char*>(u8"日本"), "93FA967B");
  EXPECT_NE(typed.find("93FA967B"), std::string::npos) << typed << " (日本 as CP932)";

  // Held while the program looks (a click shorter than a frame is not a held button).
  RunCommand(display + "xdotool mousemove --window " + id + " 120 90 mousedown 1 2>&1", &out);
  const std::string mouse = WaitFor(fromChild, "M ");
  EXPECT_EQ(mouse, "M 120 90") << "the button and the position in the client area";
  RunCommand(display + "xdotool mouseup 1 2>&1", &out);

  ASSERT_EQ(write(toChild, "J", 1), 1);
  const std::string pad = WaitFor(fromChild, "J ");
  EXPECT_EQ(pad, "J 1000") << "the joypad's axis and button";

  // Held until the program has seen it: a press and release that both arrive within one
  // frame leave the key up when the program looks.
  RunCommand(display + "xdotool keydown Escape 2>&1", &out);
  EXPECT_EQ(WaitFor(fromChild, "E"), "E") << "Escape ended the program's loop";
  RunCommand(display + "xdotool keyup Escape 2>&1", &out);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(toChild);
  close(fromChild);
  (void)!std::system((std::string("rm -rf '") + folder + "'").c_str());
}
