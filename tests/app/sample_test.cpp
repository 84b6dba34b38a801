// The sample program as a user meets it: headless runs of the built binary that capture its
// frames, its run inside this process for the cases that need the test controls, and a run in
// a real window under Xvfb that a real X client ends with Escape.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/sample.h"
#include "app/sample_clock.h"
#include "frame/frame.h"
#include "frame/subsystem_hooks.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"
#include "platform/win/user32.h"
#include "tests/common/png_picture.h"
#include "tests/common/xvfb.h"

namespace {

// A folder of its own with a copy of the sample's assets; removed at the end.
class SampleFolder {
 public:
  SampleFolder() {
    char pattern[] = "/tmp/kysample-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
    const std::string copy = "cp '" KYSAMPLE_ASSETS "'/* '" + path_ + "'";
    ok_ = !path_.empty() && std::system(copy.c_str()) == 0;
  }
  ~SampleFolder() {
    if (!path_.empty()) (void)!std::system(("rm -rf '" + path_ + "'").c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The log as written: CP932 text, which is what this file's literals are compiled to.
  std::string Log() const {
    std::ifstream in(path_ + "/Log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  bool ok_ = false;
};

// Runs the built sample in folder with the given settings; returns its exit status (-1 when
// it did not end by itself).
int RunSample(const SampleFolder& folder, const std::string& settings) {
  const std::string command = "cd '" + folder.path() + "' && XDG_RUNTIME_DIR='" + folder.path() +
                              "' KYLIB_VIDEO=dummy KYLIB_AUDIO=dummy " + settings + " timeout 120 '" KYSAMPLE_BINARY
                              "' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Picture : kytest::PngPicture {
  bool Lit(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return p[0] + p[1] + p[2] > 24;
  }
};

// Where the drawn (not black) pixels are: their share of the frame and their centre.
struct Silhouette {
  double share = 0, centreX = 0, centreY = 0;
};
Silhouette SilhouetteOf(const Picture& p) {
  Silhouette s;
  long count = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.Lit(x, y)) {
        ++count;
        s.centreX += x;
        s.centreY += y;
      }
  if (count) {
    s.centreX /= count;
    s.centreY /= count;
  }
  s.share = static_cast<double>(count) / (static_cast<double>(p.width) * p.height);
  return s;
}

TEST(SampleRun, HeadlessFramesShowTheCharacterMovingNearTheCentre) {
  SampleFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(RunSample(folder, "KYLIB_EXIT_AFTER_FRAMES=40 KYLIB_CAPTURE=" + folder.path() + "/frame%04d.png,10"), 0);
  Picture early, late;
  ASSERT_TRUE(early.Load(folder.path() + "/frame0010.png"));
  ASSERT_TRUE(late.Load(folder.path() + "/frame0030.png"));
  ASSERT_EQ(early.width, 640);
  ASSERT_EQ(early.height, 480);
  for (const Picture* p : {&early, &late}) {
    const Silhouette s = SilhouetteOf(*p);
    EXPECT_GT(s.share, 0.03) << "the character covers a plausible share of the screen";
    EXPECT_LT(s.share, 0.5);
    EXPECT_NEAR(s.centreX, 320, 60) << "the character stands in the middle";
    EXPECT_NEAR(s.centreY, 240, 100);
  }
  long changed = 0;
  for (size_t i = 0; i < early.rgba.size(); i += 4)
    if (std::abs(early.rgba[i] - late.rgba[i]) + std::abs(early.rgba[i + 1] - late.rgba[i + 1]) > 24) ++changed;
  EXPECT_GT(changed, 500) << "twenty frames later the character has moved";

  const std::string log = folder.Log();
  EXPECT_NE(log.find("プログラマブルシェーダーを使用します"), std::string::npos);
  EXPECT_NE(log.find("Alloc num:0"), std::string::npos) << "every block is freed by the end:\n" << log;
}

TEST(SampleRun, WithoutShadersItShowsTheMessageAndEndsWhenTheWindowCloses) {
  SampleFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_EQ(RunSample(folder, "KYLIB_SHADER_MODEL=0 KYLIB_EXIT_AFTER_FRAMES=20 KYLIB_CAPTURE=" + folder.path() +
                                  "/message.png"),
            0);
  Picture p;
  ASSERT_TRUE(p.Load(folder.path() + "/message.png")) << "the message was presented";
  long white = 0, elsewhere = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      if (px[0] > 200 && px[1] > 200 && px[2] > 200) (y < 32 ? white : elsewhere)++;
    }
  EXPECT_GT(white, 100) << "white text along the top";
  EXPECT_EQ(elsewhere, 0) << "nothing but the one line";
  EXPECT_NE(folder.Log().find("プログラマブルシェーダーを使用しません"), std::string::npos);
}

// ---- the run inside this process ----------------------------------------------------------------

class SampleInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    PlatformTestResetAll();
  }
  void TearDown() override {
    PlatformTestResetAll();
    (void)!chdir(previous_);
  }
  SampleFolder folder_;
  char previous_[4096] = {};
};

TEST_F(SampleInProcess, EscapeBeforeTheFirstFrameStillDeletesEverythingAndEndsWithZero) {
  // Escape goes down as the last start-up step ends, before the loop's first key check.
  static int (*registerModelTypes)() = FrameHooksTable().registerModelTypes;
  ScopedFrameHooks hooks;
  hooks->registerModelTypes = +[]() -> int {
    const int result = registerModelTypes ? registerModelTypes() : 0;
    TestWindowInjectKey(GetMainWindowHandle(), VK_ESCAPE, true);
    return result;
  };
  TestWindowSetExitAfterFrames(600);  // a safety net: the loop must not get that far
  EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
  // The key's message waits in the queue behind the start-up's own, which the pump hands on a
  // few at a time, so the loop may run a frame or two before the key state shows it.
  EXPECT_LE(D3D9TestGetPresentCount(), 3u) << "the loop ended on the key, not on the safety net";
  const std::string log = folder_.Log();
  EXPECT_NE(log.find("Direct3DDevice9 の解放"), std::string::npos) << "the library was shut down";
  EXPECT_NE(log.find("Alloc num:0"), std::string::npos) << "the shaders and the model were deleted";
}

TEST_F(SampleInProcess, ClosingTheWindowEndsTheLoopAtTheNextPump) {
  // The count of presents restarts as start-up ends (start-up presents a few black frames of
  // its own); the close request follows the loop's third present.
  static uint64_t presentsAtStart = 0;
  static int (*registerModelTypes)() = FrameHooksTable().registerModelTypes;
  ScopedFrameHooks hooks;
  hooks->registerModelTypes = +[]() -> int {
    const int result = registerModelTypes ? registerModelTypes() : 0;
    presentsAtStart = D3D9TestGetPresentCount();
    TestWindowSetExitAfterFrames(3);
    return result;
  };
  EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(D3D9TestGetPresentCount() - presentsAtStart, 3u) << "the frame in progress is finished, no other begins";
  EXPECT_NE(folder_.Log().find("Alloc num:0"), std::string::npos);
}

TEST(SampleClock, WrapsOnceWhenTheTotalTimeIsStrictlyBelowTheClock) {
  struct Case {
    float clock, total, expected;
  } cases[] = {
      {0.0f, 9600.0f, 100.0f},      // far from the end
      {9500.0f, 9600.0f, 9600.0f},  // equal: no wrap
      {9550.0f, 9600.0f, 50.0f},    // past the end: one wrap
      {250.0f, 100.0f, 250.0f},     // more than one length past: still one wrap only
      {0.0f, -1.0f, 101.0f},        // a missing animation's total time of -1
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdvanceAnimationClock(c.clock, c.total), c.expected) << c.clock << " of " << c.total;
}

// ---- a real window ----------------------------------------------------------------------------

TEST(SampleXvfb, EscapeFromARealXClientEndsTheProgramWithZero) {
  if (!kytest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!kytest::ProgramExists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  kytest::XvfbServer server;
  ASSERT_TRUE(server.Start("1024x768x24"));
  SampleFolder folder;
  ASSERT_TRUE(folder.ok());
  std::string settings = "DISPLAY=" + server.name() + " KYLIB_VIDEO=sdl SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0";
  const std::string command = "cd '" + folder.path() + "' && XDG_RUNTIME_DIR='" + folder.path() + "' " + settings +
                              " timeout 60 '" KYSAMPLE_BINARY "' > /dev/null 2>&1; echo $? > status";
  kytest::ChildProcess shell(fork());
  if (shell.pid() == 0) {
    kytest::DetachForkedChild(true);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    _exit(127);
  }
  std::string out, id;
  for (int i = 0; i < 100 && id.empty(); ++i) {
    kytest::RunCommand("DISPLAY=" + server.name() + " xdotool search --name '^KyLib$' 2>/dev/null", &out);
    id = out.substr(0, out.find('\n'));
    if (id.empty()) usleep(100000);
  }
  ASSERT_FALSE(id.empty()) << "the sample's window did not appear";
  // Escape held down as a person would hold it, until the program has ended.
  kytest::RunCommand("DISPLAY=" + server.name() + " xdotool keydown --window " + id + " Escape 2>&1", &out);
  for (int i = 0; i < 200 && access((folder.path() + "/status").c_str(), F_OK) != 0; ++i) usleep(50000);
  kytest::RunCommand("DISPLAY=" + server.name() + " xdotool keyup --window " + id + " Escape 2>&1", &out);
  shell.Wait();
  std::ifstream status(folder.path() + "/status");
  int code = -2;
  status >> code;
  EXPECT_EQ(code, 0) << "the program ends by itself with 0 (124: it had to be stopped)";
}

}  // namespace
