// Helpers shared by the core tests: a temporary folder, a clock the tests move by hand, and a
// log written into the temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/memory.h"
#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace coretest {

inline std::atomic<DWORD> fakeMilliseconds{0};
inline DWORD FakeClock() { return fakeMilliseconds.load(); }

// A fresh folder under the system's temporary folder, removed again with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kylib-core-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A started log in a temporary folder with the fake clock at 1000 ms. A death test's child
// process runs the test again from its start; it finds the parent's folder in the
// environment and writes its log there, where the parent reads it after the child has died.
inline const char kLogDirVariable[] = "KYLIB_CORE_TEST_LOG_DIR";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogResetSettings();
    MemResetSettings();
    if (const char* inherited = std::getenv(kLogDirVariable)) {
      folder_ = inherited;
    } else {
      owned_ = std::make_unique<TempDir>();
      folder_ = owned_->path();
      setenv(kLogDirVariable, folder_.c_str(), 1);
    }
    fakeMilliseconds = 1000;
    LogSetTimeFunction(FakeClock);
    ASSERT_EQ(SetLogFolder(folder_.string().c_str()), 0);
    StartLogFile();
  }
  void TearDown() override {
    LogSetTimeFunction(nullptr);
    LogResetSettings();
    MemResetSettings();
    if (owned_) unsetenv(kLogDirVariable);
  }
  std::filesystem::path LogPath() const { return folder_ / LogGetFileName(); }
  std::string Log() const { return ReadFile(LogPath()); }
  const std::filesystem::path& folder() const { return folder_; }

  std::unique_ptr<TempDir> owned_;
  std::filesystem::path folder_;
};

}  // namespace coretest
