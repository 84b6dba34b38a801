// KYTEST_D3D9_THREADS=N runs every test of the device suites with N worker threads (unset:
// one per core), so that the reference images are checked with one thread as well:
//   KYTEST_D3D9_THREADS=1 ctest -R <pattern>
// Tests that choose a count themselves still do.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing.h"

namespace {

class WorkerThreadsFromEnvironment : public ::testing::EmptyTestEventListener {
 public:
  explicit WorkerThreadsFromEnvironment(int threads) : threads_(threads) {}
  void OnTestStart(const ::testing::TestInfo&) override { D3D9TestSetWorkerThreads(threads_); }

 private:
  int threads_;
};

const bool kRegistered = [] {
  const char* value = std::getenv("KYTEST_D3D9_THREADS");
  if (!value || !*value) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new WorkerThreadsFromEnvironment(std::atoi(value)));
  return true;
}();

}  // namespace
