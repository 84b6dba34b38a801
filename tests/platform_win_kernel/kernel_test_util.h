// Helpers shared by the kernel platform tests: a scratch folder made and removed per test,
// and small file helpers that go straight to the OS (so that they check the layer, not use it).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win/windows.h"

namespace kytest {

// A UTF-8 literal as the host's char text (file names on this OS are UTF-8 bytes).
inline std::string U8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

inline void WriteHostFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

inline std::string ReadHostFile(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return content;
}

inline bool HostExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Reads a whole file through the layer; "<open failed: N>" with the error when it cannot.
inline std::string ReadThroughLayer(const std::string& windowsPath) {
  HANDLE file = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<open failed: " + std::to_string(GetLastError()) + ">";
  std::string content;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

// A fresh folder under /tmp that is the current directory during the test; the previous
// directory and the kernel switches are put back afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    previous_ = previous;
    char pattern[] = "/tmp/kylib_kernel_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    PlatformTestResetKernel();
  }
  void TearDown() override {
    PlatformTestResetKernel();
    ASSERT_EQ(::chdir(previous_.c_str()), 0);
    ::nftw(root_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
           16, FTW_DEPTH | FTW_PHYS);
  }
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  void MakeDir(const std::string& relative) { ASSERT_EQ(::mkdir(Host(relative).c_str(), 0755), 0) << relative; }
  void MakeFile(const std::string& relative, const std::string& content) { WriteHostFile(Host(relative), content); }

  std::string root_;
  std::string previous_;
};

}  // namespace kytest
