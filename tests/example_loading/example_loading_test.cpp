// The loading-screen program (examples/loading) as an application outside the tree: the
// library is installed into a prefix of its own, the program is configured against it with
// find_package(KyLib) and built, then run headless twice: with the asynchronous setting on,
// where it animates its loading screen while its assets load, and with it off. The final
// frames are the same picture, and the loading frames' intervals are recorded.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/png_picture.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command with its output into log; true when it exited with 0.
bool RunLogged(const std::string& command, const std::string& log) {
  return std::system(("( " + command + " ) > '" + log + "' 2>&1").c_str()) == 0;
}

using Picture = kytest::PngPicture;

class ExampleLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KYTEST_SANITIZE) != "")
      GTEST_SKIP() << "a sanitizer build: the installed library needs the sanitizer's flags in the program too";
    if (std::system("command -v c++ > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C++ compiler on the path";
    char pattern[] = "/tmp/kyloading-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty()) (void)!std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  // Runs the program in a folder of its own: its exit status, with the folder's path.
  int RunProgram(const std::string& name, const std::string& arguments, std::string* runFolder) {
    *runFolder = folder_ + "/" + name;
    const std::string command = "mkdir -p '" + *runFolder + "' && cd '" + *runFolder + "' && XDG_RUNTIME_DIR='" +
                                *runFolder + "' KYLIB_VIDEO=dummy KYLIB_AUDIO=dummy KYLIB_CAPTURE='" + *runFolder +
                                "/final.png' timeout 120 '" + folder_ + "/build/kyloading' " + arguments +
                                " > out.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string folder_;
};

TEST_F(ExampleLoading, BuiltAgainstTheInstalledLibraryItShowsTheSamePictureWithAndWithoutTheSetting) {
  const std::string cmake = KYTEST_CMAKE, prefix = folder_ + "/prefix", build = folder_ + "/build";
  ASSERT_TRUE(RunLogged("'" + cmake + "' --install '" KYTEST_BUILD_DIR "' --prefix '" + prefix + "'", folder_ + "/install.txt"))
      << ReadFile(folder_ + "/install.txt");
  ASSERT_TRUE(RunLogged("'" + cmake + "' -S '" KYTEST_EXAMPLE_DIR "' -B '" + build + "' -G '" KYTEST_GENERATOR
                  "' -DCMAKE_PREFIX_PATH='" + prefix + "'",
                  folder_ + "/configure.txt"))
      << ReadFile(folder_ + "/configure.txt");
  ASSERT_TRUE(RunLogged("'" + cmake + "' --build '" + build + "'", folder_ + "/build.txt")) << ReadFile(folder_ + "/build.txt");

  std::string async, sync;
  ASSERT_EQ(RunProgram("async", "--frames 8", &async), 0) << ReadFile(async + "/out.txt");
  ASSERT_EQ(RunProgram("sync", "--sync --frames 8", &sync), 0) << ReadFile(sync + "/out.txt");

  Picture a, s;
  ASSERT_TRUE(a.Load(async + "/final.png")) << "the asynchronous run presented its final frame";
  ASSERT_TRUE(s.Load(sync + "/final.png")) << "the synchronous run presented its final frame";
  ASSERT_EQ(a.width, 640);
  ASSERT_EQ(a.height, 480);
  ASSERT_EQ(s.width, a.width);
  ASSERT_EQ(s.height, a.height);
  long differing = 0, lit = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    differing += a.rgba[i] != s.rgba[i] || a.rgba[i + 1] != s.rgba[i + 1] || a.rgba[i + 2] != s.rgba[i + 2];
    lit += a.rgba[i] + a.rgba[i + 1] + a.rgba[i + 2] > 24;
  }
  EXPECT_EQ(differing, 0) << "pixels that differ between the two final frames";
  EXPECT_GT(lit, 640 * 480 / 4) << "the images, the text and the model are drawn";

  // The loading frames: at least one with the setting on (the model's texture waits for the
  // main thread, so the loads cannot be done before the first frame), none without it.
  auto framesOf = [](const std::string& runFolder, std::string* summary) {
    std::istringstream in(ReadFile(runFolder + "/loading_frames.txt"));
    std::vector<long long> intervals;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# ", 0) == 0) *summary = line;
      else if (!line.empty()) intervals.push_back(std::atoll(line.c_str()));
    }
    return intervals;
  };
  std::string asyncSummary, syncSummary;
  const std::vector<long long> asyncFrames = framesOf(async, &asyncSummary), syncFrames = framesOf(sync, &syncSummary);
  EXPECT_GE(asyncFrames.size(), 1u) << asyncSummary;
  for (long long us : asyncFrames) EXPECT_GT(us, 0);
  EXPECT_NE(asyncSummary.find("# async: " + std::to_string(asyncFrames.size()) + " loading frames"), std::string::npos)
      << asyncSummary;
  EXPECT_NE(asyncSummary.find("0 of 27 assets failed"), std::string::npos) << asyncSummary;
  EXPECT_TRUE(syncFrames.empty());
  EXPECT_NE(syncSummary.find("# sync: 0 loading frames"), std::string::npos) << syncSummary;
  EXPECT_NE(syncSummary.find("0 of 27 assets failed"), std::string::npos) << syncSummary;
}

}  // namespace
