// The loaders' one path onto the load threads: arguments written and read back in order, the
// handle refused while it loads, accepted after, and deleted when its load fails.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/async_load.h"
#include "core/handle.h"
#include "core/mainthread.h"
#include "core_test_support.h"
#include "platform/testing.h"

namespace {

struct Record {
  HandleHeader header;
  int value;
};

HandleTypeTable g_table;
std::atomic<int> g_seen{0};
std::string g_path;

void LoadOnThread(AsyncLoadRequest* request) {
  AsyncLoadReader r(request);
  const int handle = r.Handle();
  const int value = r.Int();
  g_path = r.String();
  // Still loading while the load runs: refused unless loading is accepted.
  const bool refusedWhileLoading = HandleLookup(&g_table, handle) == nullptr;
  Record* record = reinterpret_cast<Record*>(HandleLookup(&g_table, handle, true));
  if (record) record->value = value;
  g_seen = refusedWhileLoading ? 1 : 2;
  AsyncLoadFinish(&g_table, handle, value < 0 ? -1 : 0);
}

class AsyncLoadTest : public coretest::LogTest {
 protected:
  void SetUp() override {
    coretest::LogTest::SetUp();
    g_table = HandleTypeTable{};
    ASSERT_EQ(HandleTypeInitialize(&g_table, HANDLE_TYPE_BITS(HANDLETYPE_GRAPH), sizeof(Record), 16, nullptr,
                                   nullptr, "テスト"),
              0);
    // This thread is the main one: a failed load's handle is deleted through it.
    SetMainThreadId(GetCurrentThreadId());
    ASSERT_EQ(LoadThreadsStart(2), 0);
  }
  void TearDown() override {
    LoadThreadsStop();
    SetMainThreadId(0);
    HandleTypeTerminate(&g_table);
    coretest::LogTest::TearDown();
  }
  // Serves the load threads' main-thread requests as a program's pump does.
  void WaitForLoads() {
    while (PendingAsyncLoadCount() != 0) {
      ServeMainThreadRequests();
      Sleep(1);
    }
  }
};

TEST_F(AsyncLoadTest, ALoadRunsOnALoadThreadAndItsHandleWorksAfterwards) {
  const int handle = HandleCreate(&g_table);
  ASSERT_NE(handle, -1);
  g_seen = 0;
  ASSERT_EQ(AsyncLoadQueue(&g_table, handle, "LoadTest", LoadOnThread,
                           [](AsyncLoadArgs& a) {
                             a.Int(41);
                             a.String("/data/image.png");
                           }),
            0);
  WaitForLoads();
  EXPECT_EQ(g_seen.load(), 1) << "the handle is refused while its load runs";
  EXPECT_EQ(g_path, "/data/image.png");
  Record* record = reinterpret_cast<Record*>(HandleLookup(&g_table, handle));
  ASSERT_NE(record, nullptr) << "accepted once loaded";
  EXPECT_EQ(record->value, 41);
  HandleDelete(&g_table, handle);
}

TEST_F(AsyncLoadTest, AFailedLoadDeletesItsHandleAndArgumentsThatDoNotFitAreRefused) {
  const int failing = HandleCreate(&g_table);
  ASSERT_EQ(AsyncLoadQueue(&g_table, failing, "LoadTest", LoadOnThread,
                           [](AsyncLoadArgs& a) {
                             a.Int(-1);
                             a.String("x");
                           }),
            0);
  WaitForLoads();
  EXPECT_EQ(HandleLookup(&g_table, failing, true), nullptr);

  const int tooBig = HandleCreate(&g_table);
  const std::string big(70000, 'a');
  EXPECT_EQ(AsyncLoadQueue(&g_table, tooBig, "LoadTest", LoadOnThread,
                           [&](AsyncLoadArgs& a) { a.String(big.c_str()); }),
            -1);
  EXPECT_EQ(HandleLookup(&g_table, tooBig, true), nullptr) << "the handle is deleted with the refusal";
  EXPECT_EQ(PendingAsyncLoadCount(), 0);
}

}  // namespace
