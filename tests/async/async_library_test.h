// The library started headless in a folder of the test's own (its log there too), for the
// tests of loads on the load threads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/async.h"
#include "core/log.h"
#include "core/memory.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"

class AsyncLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kyasync-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("KYLIB_AUDIO", "dummy", 1);
    ASSERT_NO_FATAL_FAILURE(BeforeReset());
    PlatformTestResetAll();
    LogResetSettings();  // the log in this test's folder
    PlatformTestSetProcessorCount(4);  // three load threads at once
    BeforeStart();
    ChangeWindowMode(1);
    MemGetTotals(&sizeBefore_, &blocksBefore_);
    ASSERT_EQ(StartLibrary(), 0);
    if (!GetHardwareMode()) GTEST_SKIP() << "no drawing device";
  }
  void TearDown() override {
    SetUseAsyncLoad(0);
    EndLibrary();
    PlatformTestResetAll();
    (void)!chdir(previous_);
    const std::string command = "rm -rf '" + folder_ + "'";
    (void)!std::system(command.c_str());
  }
  // Work of a fixture in the test's folder before the controls are reset.
  virtual void BeforeReset() {}
  // Test controls set before the library starts.
  virtual void BeforeStart() {}

  // Pumps until nothing is left to load (bounded, so that a fault fails instead of hanging).
  static void WaitForLoads() {
    for (int i = 0; i < 200000 && GetAsyncLoadCount() > 0; ++i) {
      PumpMessages();
      Sleep(0);
    }
    ASSERT_EQ(GetAsyncLoadCount(), 0) << "loads left outstanding";
  }
  // Waits (without pumping) until `count` load threads wait for the main thread.
  static bool WaitForMainThreadRequests(int count) {
    for (int i = 0; i < 2000000 && QueuedMainThreadRequestCount() < count; ++i) Sleep(0);
    return QueuedMainThreadRequestCount() == count;
  }
  std::string Write(const std::string& name, const void* bytes, size_t size) {
    const std::string path = folder_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return path;
  }
  std::string Write(const std::string& name, const std::string& bytes) { return Write(name, bytes.data(), bytes.size()); }
  static bool LogHas(const std::string& text) {
    std::ifstream in("Log.txt", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.find(text) != std::string::npos;
  }

  // After EndLibrary: the tracked blocks and bytes are those before the start. `what` says
  // more about a difference.
  void ExpectTrackedAsBeforeStart(const std::string& what = "") const {
    int64_t sizeAfter = 0;
    int blocksAfter = 0;
    MemGetTotals(&sizeAfter, &blocksAfter);
    EXPECT_EQ(blocksAfter, blocksBefore_) << "blocks left after the end" << what;
    EXPECT_EQ(sizeAfter, sizeBefore_);
  }

  std::string folder_;
  char previous_[4096] = {};
  int64_t sizeBefore_ = 0;
  int blocksBefore_ = 0;
};
