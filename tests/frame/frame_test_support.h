// Shared pieces of the frame tests: a fresh folder per test (the log goes to the current
// directory), reading Log.txt back without its time stamps, and clean settings.
#pragma once

#include <optional>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "frame/frame.h"
#include "frame/subsystem_hooks.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"
#include "platform/win/windows.h"

// The log's lines without the "<milliseconds>:" prefix (tabs kept), split at CR LF.
inline std::vector<std::string> LogLines(const char* path = "Log.txt") {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > 0 && digits < line.size() && line[digits] == ':') line = line.substr(digits + 1);
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

inline bool FileExists(const char* path) { return access(path, F_OK) == 0; }

// One expected log line: the whole line, or (prefix) only its start.
struct Expect {
  const char* text;
  bool prefix = false;
};

// Checks that the expected lines appear in the log in this order, each one right after the
// one before (no other line in between).
inline void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<Expect>& expected, size_t from = 0) {
  size_t at = from;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(at, lines.size()) << "log ends before: " << expected[i].text;
    const std::string& line = lines[at];
    if (expected[i].prefix) EXPECT_EQ(line.compare(0, std::strlen(expected[i].text), expected[i].text), 0) << "line " << at << ": " << line;
    else EXPECT_EQ(line, expected[i].text) << "line " << at;
    ++at;
  }
}

inline size_t FindLine(const std::vector<std::string>& lines, const char* text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return std::string::npos;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* inherited = std::getenv("KYTEST_LOG_FOLDER")) {  // a death test's process
      folder_ = inherited;
      ownsFolder_ = false;
    } else {
      char pattern[] = "/tmp/kyframe-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      folder_ = pattern;
    }
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    // The per-user instance locks of this test's windows live in its own folder, so that
    // tests running side by side do not see each other as second instances.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    FrameTestResetSettings();
    LogResetSettings();
    PlatformTestResetKernel();
    PlatformTestSetProcessorCount(4);
    PlatformTestSetMemoryStatus(2048ull << 20, 1024ull << 20);
    TestWindowSetDesktop(0, 0, 0);
    TestWindowSetExitAfterFrames(0);
    savedHooks_.emplace();
    // The frame on its own: the services it is built on, without the subsystems that plug
    // into it (drawing, fonts, models, input, sound), whose steps their own tests check.
    FrameHooks frameOnly{};
    FillCoreFrameHooks(frameOnly);
    FillFileFrameHooks(frameOnly);
    FillImageFrameHooks(frameOnly);
    **savedHooks_ = frameOnly;
  }
  void TearDown() override {
    EndLibrary();
    savedHooks_.reset();
    FrameTestResetSettings();
    PlatformTestResetKernel();
    TestWindowSetDesktop(0, 0, 0);
    (void)!chdir(previous_);
    if (ownsFolder_) {
      std::string command = "rm -rf '" + folder_ + "'";
      (void)!std::system(command.c_str());
    }
  }
  std::string folder_;
  bool ownsFolder_ = true;
  char previous_[4096] = {};
  std::optional<ScopedFrameHooks> savedHooks_;
};
