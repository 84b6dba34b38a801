// The main-thread lock (first come, first served, re-enterable), the main thread's identity
// and the core's fatal-error path.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mainthread.h"
#include "core_test_support.h"
#include "platform/testing.h"

namespace {

void WaitForWaiters(int count) {
  while (MainThreadLockWaitingCount() < count) Sleep(1);
}

TEST(MainThreadLock, TheHolderEntersAgain) {
  MainThreadLockEnter();
  MainThreadLockEnter();
  EXPECT_EQ(MainThreadLockHeldByCaller(), 1);
  MainThreadLockLeave();
  EXPECT_EQ(MainThreadLockHeldByCaller(), 1);  // held until the outer call leaves
  std::atomic<int> entered{0};
  std::thread other([&] {
    MainThreadLockEnter();
    entered = 1;
    MainThreadLockLeave();
  });
  WaitForWaiters(1);
  EXPECT_EQ(entered.load(), 0);
  MainThreadLockLeave();
  EXPECT_EQ(MainThreadLockHeldByCaller(), 0);
  other.join();
  EXPECT_EQ(entered.load(), 1);
  MainThreadLockLeave();  // not held: ignored
  EXPECT_EQ(MainThreadLockHeldByCaller(), 0);
}

TEST(MainThreadLock, WaitersEnterInTheOrderOfArrival) {
  std::mutex orderLock;
  std::vector<int> order;
  MainThreadLockEnter();
  std::vector<std::thread> threads;
  const int kThreads = 5;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      MainThreadLockEnter();
      MainThreadLockEnter();  // re-entry while others wait
      {
        std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(i);
      }
      MainThreadLockLeave();
      MainThreadLockLeave();
    });
    WaitForWaiters(i + 1);  // queued before the next one arrives
  }
  MainThreadLockLeave();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(MainThreadLockWaitingCount(), 0);
}

TEST(MainThreadLock, ManyThreadsTakeTurns) {
  int inside = 0, maxInside = 0, total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        MainThreadLockEnter();
        ++inside;
        if (inside > maxInside) maxInside = inside;
        ++total;
        --inside;
        MainThreadLockLeave();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(maxInside, 1);
  EXPECT_EQ(total, 8 * 200);
}

TEST(MainThreadLock, ReleasedResourcesAreCreatedAgain) {
  MainThreadLockRelease();
  size_t before = PlatformTestOpenHandleCount();
  MainThreadLockEnter();
  EXPECT_EQ(PlatformTestOpenHandleCount(), before + MAIN_THREAD_LOCK_WAITERS);  // one event per waiter
  MainThreadLockLeave();
  MainThreadLockRelease();
  EXPECT_EQ(PlatformTestOpenHandleCount(), before);
  MainThreadLockEnter();
  MainThreadLockLeave();
  MainThreadLockRelease();
  EXPECT_EQ(MainThreadLockHeldByCaller(), 0);
  EXPECT_EQ(MainThreadLockWaitingCount(), 0);
  MainThreadLockEnter();
  EXPECT_EQ(MainThreadLockHeldByCaller(), 1);
  MainThreadLockLeave();
  MainThreadLockRelease();
  MainThreadLockRelease();  // twice is harmless
}

// EndLibrary releases the lock's resources right after leaving it, while threads that
// called PumpMessages meanwhile may still be queued for it: they must still get the lock in
// turn, and the resources go once the lock is idle.
TEST(MainThreadLock, ReleaseSparesThreadsStillQueued) {
  MainThreadLockRelease();
  const size_t before = PlatformTestOpenHandleCount();
  MainThreadLockEnter();
  std::atomic<int> firstInside{0}, gate{0}, done{0};
  std::thread first([&] {
    MainThreadLockEnter();
    firstInside = 1;
    while (!gate.load()) Sleep(1);
    MainThreadLockLeave();
    done += 1;
  });
  WaitForWaiters(1);
  std::thread second([&] {
    MainThreadLockEnter();
    MainThreadLockLeave();
    done += 1;
  });
  WaitForWaiters(2);
  MainThreadLockLeave();
  MainThreadLockRelease();  // the end of EndLibrary: one thread is let in, one still waits
  for (int i = 0; i < 10000 && !firstInside.load(); ++i) Sleep(1);
  MainThreadLockRelease();  // held and waited for: nothing to release yet
  gate = 1;
  for (int i = 0; i < 10000 && done.load() < 2; ++i) Sleep(1);
  if (done.load() < 2) {  // stuck for good: leave the threads behind
    first.detach();
    second.detach();
    FAIL() << "a queued thread never got the lock";
  }
  first.join();
  second.join();
  MainThreadLockRelease();  // idle now
  EXPECT_EQ(PlatformTestOpenHandleCount(), before);
  MainThreadLockEnter();
  EXPECT_EQ(MainThreadLockHeldByCaller(), 1);
  MainThreadLockLeave();
}

TEST(MainThread, Identity) {
  SetMainThreadId(0);
  EXPECT_EQ(IsMainThread(), 0);
  SetMainThreadId(GetCurrentThreadId());
  EXPECT_EQ(IsMainThread(), 1);
  EXPECT_EQ(GetMainThreadId(), GetCurrentThreadId());
  int onOther = -1;
  std::thread other([&] { onOther = IsMainThread(); });
  other.join();
  EXPECT_EQ(onOther, 0);
  SetMainThreadId(0);
}

void ExitWithThree(const char* message) {
  LogWrite(message);
  ExitProcess(3);
}

class FatalErrorTest : public coretest::LogTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogTest::SetUp();
  }
  void TearDown() override {
    SetFatalErrorHandler(nullptr);
    LogTest::TearDown();
  }
};

TEST_F(FatalErrorTest, WithoutAHandlerTheMessageIsLoggedAndTheProcessEnds) {
  EXPECT_EXIT(CoreFatalError("続行できません"), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(Log(), "0:続行できません\r\n");
}

TEST_F(FatalErrorTest, StartUpsHandlerTakesOver) {
  SetFatalErrorHandler(ExitWithThree);
  EXPECT_EXIT(CoreFatalError("handled"), ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(Log(), "0:handled");
}

}  // namespace
