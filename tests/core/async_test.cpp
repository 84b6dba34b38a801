// Asynchronous load requests, their arguments, the load threads and the main-thread queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/handle.h"
#include "core/mainthread.h"
#include "core_test_support.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"

namespace {

using coretest::LogTest;

// The same six writes run twice, first with a null area, which only adds up the size, then into a
// real buffer. The reads must follow the order of the writes, because the area holds values and
// lengths but no type marks.
TEST(AsyncParams, WritersAndReadersAgree) {
  const unsigned char block[5] = {1, 2, 3, 0, 5};
  // First pass: sizes only.
  int size = 0;
  ParamWriteInt(nullptr, &size, -7);
  ParamWriteBlock(nullptr, &size, block, 5);
  ParamWriteString(nullptr, &size, "ファイル.x");
  ParamWriteString(nullptr, &size, nullptr);
  ParamWriteBlock(nullptr, &size, nullptr, 0);
  ParamWriteInt(nullptr, &size, INT_MAX);
  // An int takes 4 bytes, and a block or string a 2-byte length field plus its data. The string
  // counts as 11 bytes: four kana of two bytes each, ".x" and the terminator. The null string and
  // the empty block are a length field alone, so the sum is 32.
  EXPECT_EQ(size, 4 + (2 + 5) + (2 + 11) + 2 + 2 + 4);

  std::vector<unsigned char> area(static_cast<size_t>(size) + 1, 0xEE);
  int position = 1;  // an odd start: the area need not be aligned
  ParamWriteInt(area.data(), &position, -7);
  ParamWriteBlock(area.data(), &position, block, 5);
  ParamWriteString(area.data(), &position, "ファイル.x");
  ParamWriteString(area.data(), &position, nullptr);
  ParamWriteBlock(area.data(), &position, nullptr, 0);
  ParamWriteInt(area.data(), &position, INT_MAX);
  EXPECT_EQ(position, size + 1);
  // The block begins at offset 5, after the odd start byte and the 4-byte int. Its field holds 5 +
  // 2 = 7, low byte first.
  EXPECT_EQ(area[5], 7);  // the block's length field holds length + 2
  EXPECT_EQ(area[6], 0);

  position = 1;
  EXPECT_EQ(ParamReadInt(area.data(), &position), -7);
  int length = -1;
  const void* readBlock = ParamReadBlock(area.data(), &position, &length);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::memcmp(readBlock, block, 5), 0);
  EXPECT_STREQ(ParamReadString(area.data(), &position), "ファイル.x");
  // A null string comes back as null, not as an empty string.
  EXPECT_EQ(ParamReadString(area.data(), &position), nullptr);
  // length still holds 5 from the first block, so the 0 expected below must have been written by
  // this call.
  ParamReadBlock(area.data(), &position, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(ParamReadInt(area.data(), &position), INT_MAX);
  EXPECT_EQ(position, size + 1);
}

// The 16-bit field stores the length plus 2, so 65533 is the longest data that fits: 65533 + 2 =
// 65535. A refused write must leave the running size as it was, or the size pass and the write
// pass would disagree.
TEST(AsyncParams, LengthsBeyondTheFieldAreRefused) {
  std::string big(65534, 'x');
  int size = 0;
  EXPECT_EQ(ParamWriteBlock(nullptr, &size, big.data(), 65534), -1);
  EXPECT_EQ(ParamWriteString(nullptr, &size, big.c_str()), -1);  // 65535 with its terminator
  EXPECT_EQ(ParamWriteBlock(nullptr, &size, big.data(), -1), -1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ParamWriteBlock(nullptr, &size, big.data(), 65533), 0);
  EXPECT_EQ(size, 65535);
}

using AsyncTest = LogTest;

// Makes a request with room for 8 argument bytes and no load function. Neither test that uses it
// starts load threads, so nothing tries to run it.
AsyncLoadRequest* NewRequest() {
  AsyncLoadRequest* request = AsyncLoadRequestCreate(8);
  EXPECT_NE(request, nullptr);
  return request;
}

TEST_F(AsyncTest, RequestTableNumbersAndWithdrawal) {
  std::vector<AsyncLoadRequest*> requests;
  HandleGlobalLockEnter();
  for (int i = 0; i < 4; ++i) {
    requests.push_back(NewRequest());
    AsyncLoadRequestAdd(requests.back(), "LoadSomethingWithAVeryLongFunctionName");
    EXPECT_EQ(requests.back()->requestNumber, i);
  }
  HandleGlobalLockLeave();
  EXPECT_STREQ(requests[0]->functionName, "LoadSomethingWithAVeryLongFunct");  // 31 characters
  EXPECT_EQ(PendingAsyncLoadCount(), 4);

  // The second argument asks for a running request to be refused. The result is 0 when withdrawn,
  // -1 for an empty entry or a number outside the table, and -2 for a running request that was
  // refused.
  EXPECT_EQ(AsyncLoadRequestWithdraw(1, 1), 0);
  EXPECT_EQ(AsyncLoadRequestWithdraw(1, 1), -1);
  EXPECT_EQ(AsyncLoadRequestWithdraw(-1, 0), -1);
  EXPECT_EQ(AsyncLoadRequestWithdraw(ASYNC_REQUEST_MAX, 0), -1);
  // The end mark stays behind the highest request: the next one gets number 4.
  AsyncLoadRequest* next = NewRequest();
  AsyncLoadRequestAdd(next, "Next");
  EXPECT_EQ(next->requestNumber, 4);
  // Withdrawing the highest ones lowers the end mark past the empty entries.
  EXPECT_EQ(AsyncLoadRequestWithdraw(4, 0), 0);
  EXPECT_EQ(AsyncLoadRequestWithdraw(3, 0), 0);
  // Entries 0 and 2 are still in use and 1 is free. The new request gets 3, just behind the
  // highest one in use; the gap at 1 is not filled.
  next = NewRequest();
  AsyncLoadRequestAdd(next, "Again");
  EXPECT_EQ(next->requestNumber, 3);

  // A running request is refused only when asked.
  requests[2]->running = 1;
  EXPECT_EQ(AsyncLoadRequestWithdraw(2, 1), -2);
  EXPECT_EQ(AsyncLoadRequestWithdraw(2, 0), 0);
  EXPECT_EQ(AsyncLoadRequestWithdraw(0, 0), 0);
  EXPECT_EQ(AsyncLoadRequestWithdraw(3, 0), 0);
  EXPECT_EQ(PendingAsyncLoadCount(), 0);
  // An empty table starts numbering at 0 again.
  next = NewRequest();
  AsyncLoadRequestAdd(next, "First");
  EXPECT_EQ(next->requestNumber, 0);
  // The request table outlives the test, so it is left empty for the tests that follow.
  AsyncLoadRequestWithdraw(0, 0);
}

TEST_F(AsyncTest, RequestAllocationFailureIsLogged) {
  EXPECT_EQ(AsyncLoadRequestCreate(INT_MAX), nullptr);
  EXPECT_EQ(AsyncLoadRequestCreate(-1), nullptr);
  std::string log = Log();
  char expected[128];
  // The size in the message is the argument bytes plus the request's own header. With INT_MAX that
  // sum does not fit an int, hence the 64-bit arithmetic below.
  std::snprintf(expected, sizeof(expected), "0:非同期読み込みデータを格納するメモリ領域 %lldByte の確保に失敗しました\r\n",
                static_cast<long long>(INT_MAX) + static_cast<long long>(sizeof(AsyncLoadRequest)));
  EXPECT_EQ(log.find(expected), 0u) << log;
  // A request that never entered the table is freed directly; withdrawing works by table number,
  // which this one does not have.
  AsyncLoadRequestFree(AsyncLoadRequestCreate(0));
}

// The loop adds one request more than ASYNC_REQUEST_MAX, and the last one ends the process. The
// flood runs in the death test's child process, so this process's table stays empty, while the log
// the child wrote can be read here.
TEST_F(AsyncTest, AFullRequestTableEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i <= ASYNC_REQUEST_MAX; ++i) AsyncLoadRequestAdd(NewRequest(), "Flood");
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_NE(Log().find("0:非同期読み込みデータの数が許容量を越えました終了します\r\n"), std::string::npos);
}

TEST(AsyncThreads, AllowedThreadsFollowTheProcessorCount) {
  // One processor is left free for the main thread's work, but at least one load thread is
  // allowed: 16 gives 15, while 1 and 0 both give 1.
  struct {
    int processors, allowed;
  } cases[] = {{1, 1}, {2, 1}, {4, 3}, {16, 15}, {0, 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(LoadThreadsStart(c.processors), 0);
    EXPECT_EQ(LoadThreadsStart(c.processors + 5), 0);  // already running: unchanged
    EXPECT_EQ(LoadThreadsAllowed(), c.allowed) << c.processors;
    // This is a yes-or-no state, not a count: it is 1 even in the row that allows 15 threads.
    EXPECT_EQ(LoadThreadsRunning(), 1);
    EXPECT_EQ(LoadThreadsAwake(), 0);
    EXPECT_EQ(LoadThreadsStop(), 0);
    EXPECT_EQ(LoadThreadsRunning(), 0);
  }
  EXPECT_EQ(LoadThreadsStop(), 0);
  EXPECT_EQ(SetUseAsyncLoad(1), 0);
  EXPECT_EQ(GetUseAsyncLoad(), 1);
  SetUseAsyncLoad(0);
  EXPECT_EQ(GetUseAsyncLoad(), 0);
}

TEST(AsyncThreads, StartAndStopLeaveNoThreadBehind) {
  size_t before = PlatformTestOpenHandleCount();
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(LoadThreadsStart(3), 0);
    // Three processors allow two threads, yet a start creates a thread for every slot. The limit
    // governs how many are awake, not how many exist.
    EXPECT_EQ(PlatformTestOpenHandleCount(), before + LOAD_THREAD_SLOTS);
    LoadThreadsStop();
    EXPECT_EQ(PlatformTestOpenHandleCount(), before);
  }
}

TEST_F(AsyncTest, AThreadThatCannotBeCreatedFailsTheStart) {
  size_t before = PlatformTestOpenHandleCount();
  PlatformTestFailCreateThread(5, 1);
  EXPECT_EQ(LoadThreadsStart(4), -1);
  PlatformTestFailCreateThread(0, 0);
  EXPECT_EQ(LoadThreadsRunning(), 0);
  EXPECT_EQ(PlatformTestOpenHandleCount(), before);  // the five made are joined and closed
  EXPECT_EQ(Log(), "0:非同期読み込み処理を行うスレッドの立ち上げに失敗しました\r\n");
  ASSERT_EQ(LoadThreadsStart(4), 0);
  LoadThreadsStop();
}

// Guards order while load threads append to it. The test reads it without the lock, which is sound
// because LoadThreadsStop has joined the threads by then.
std::mutex orderLock;
std::vector<int> order;

void RecordOrder(AsyncLoadRequest* request) {
  int position = 0;
  int tag = ParamReadInt(AsyncLoadRequestArguments(request), &position);
  std::lock_guard<std::mutex> guard(orderLock);
  order.push_back(tag);
}

// Waits without a time limit and serves no main-thread requests, so call it only when no
// outstanding load still needs the main thread; otherwise it would never return.
void WaitForIdle() {
  while (PendingAsyncLoadCount() != 0) Sleep(1);
}

// Sorted by stamp the tags are 4 (5), then 1 and 3 (both 10), 2 (20) and 0 (30). The tie goes to
// the higher table index, so 3 runs before 1.
TEST(AsyncThreads, OldestRequestFirstAndTheHigherIndexOnEqualStamps) {
  order.clear();
  ASSERT_EQ(LoadThreadsStart(1), 0);  // one thread at a time: the order is visible
  struct {
    int tag, timeStamp;
  } cases[] = {{0, 30}, {1, 10}, {2, 20}, {3, 10}, {4, 5}};
  HandleGlobalLockEnter();  // no thread can pick a request before the stamps are set
  std::vector<AsyncLoadRequest*> added;
  for (const auto& c : cases) {
    int size = 0;
    ParamWriteInt(nullptr, &size, c.tag);
    AsyncLoadRequest* request = AsyncLoadRequestCreate(size);
    request->loadFunction = RecordOrder;
    int position = 0;
    ParamWriteInt(AsyncLoadRequestArguments(request), &position, c.tag);
    AsyncLoadRequestAdd(request, "Ordered");
    added.push_back(request);
  }
  int base = added[0]->timeStamp;
  for (size_t i = 0; i < added.size(); ++i) added[i]->timeStamp = base + cases[i].timeStamp;
  HandleGlobalLockLeave();
  WaitForIdle();
  LoadThreadsStop();
  EXPECT_EQ(order, (std::vector<int>{4, 3, 1, 2, 0}));
}

// ---- main-thread requests ---------------------------------------------------------------------

struct EchoRequest : MainThreadRequest {
  int input;
  DWORD ranOn;
};

// Runs on the thread that serves the request. It leaves that thread's id in ranOn, so the load
// thread can check where the work was done once its call returns.
int Echo(MainThreadRequest* base) {
  EchoRequest* request = static_cast<EchoRequest*>(base);
  request->ranOn = GetCurrentThreadId();
  return request->input * 2;
}

// Load threads only count here and the main thread checks the totals. maxActive is the highest
// value active has reached, and wrong counts failed checks inside loads.
std::atomic<int> active{0}, maxActive{0}, finished{0}, wrong{0};
DWORD mainThread;

void NoteActive(int delta) {
  int now = active += delta;
  int seen = maxActive.load();
  // A failed exchange reloads seen, so the loop ends either when this thread has stored its count
  // or when another has recorded one at least as high.
  while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
  }
}

// A load that needs the main thread once in its middle.
void LoadWithDeviceWork(AsyncLoadRequest* request) {
  int position = 0;
  int input = ParamReadInt(AsyncLoadRequestArguments(request), &position);
  NoteActive(1);
  Sleep(1);
  EchoRequest echo;
  echo.function = Echo;
  echo.input = input;
  echo.ranOn = 0;
  // The thread leaves the count before it blocks, because a thread waiting for the main thread
  // does not use up the limit.
  NoteActive(-1);
  int result = RunOnMainThread(&echo);
  NoteActive(1);
  if (result != input * 2 || echo.ranOn != mainThread || echo.slot != CurrentLoadThreadSlot()) wrong++;
  if (ServeMainThreadRequests() != -1) wrong++;  // a load thread serves nothing
  NoteActive(-1);
  finished++;
}

// Queues loads whose only argument is their index. Holding the handle lock throughout keeps the
// threads from picking any up until the whole batch is in the table.
void AddLoads(int count, AsyncLoadFunction function) {
  HandleGlobalLockEnter();
  for (int i = 0; i < count; ++i) {
    int size = 0;
    ParamWriteInt(nullptr, &size, i);
    AsyncLoadRequest* request = AsyncLoadRequestCreate(size);
    request->loadFunction = function;
    int position = 0;
    ParamWriteInt(AsyncLoadRequestArguments(request), &position, i);
    AsyncLoadRequestAdd(request, "Load");
  }
  HandleGlobalLockLeave();
}

class MainThreadRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainThread = GetCurrentThreadId();
    SetMainThreadId(mainThread);
    active = maxActive = finished = wrong = 0;
  }
  void TearDown() override {
    // The threads stop before the main thread id is cleared: stopping may have to serve a waiting
    // load, and with the id at 0 serving does nothing.
    LoadThreadsStop();
    SetMainThreadId(0);
  }
};

TEST_F(MainThreadRequestTest, LoadThreadsHandDeviceWorkToTheMainThread) {
  for (int processors : {1, 4}) {
    active = maxActive = finished = wrong = 0;
    ASSERT_EQ(LoadThreadsStart(processors), 0);
    int allowed = LoadThreadsAllowed();
    AddLoads(40, LoadWithDeviceWork);
    while (finished.load() < 40) {
      EXPECT_EQ(ServeMainThreadRequests(), 0);
      Sleep(0);
    }
    // A load raises finished just before it returns, so its request can still be in the table
    // here. All 40 are past their main-thread call, so waiting without serving cannot hang.
    WaitForIdle();
    EXPECT_EQ(wrong.load(), 0);
    // Threads waiting for the main thread do not count; the others never exceed the limit
    // by more than the one thread that may be woken in a waiting thread's place.
    EXPECT_LE(maxActive.load(), allowed + 1) << processors;
    EXPECT_EQ(QueuedMainThreadRequestCount(), 0);
    LoadThreadsStop();
  }
}

void PlainLoad(AsyncLoadRequest*) {
  NoteActive(1);
  // The pause makes loads overlap, so that too many running threads would show in maxActive.
  Sleep(2);
  NoteActive(-1);
  finished++;
}

TEST_F(MainThreadRequestTest, NoMoreThreadsRunThanAllowed) {
  for (int processors : {1, 2, 4}) {
    active = maxActive = finished = 0;
    ASSERT_EQ(LoadThreadsStart(processors), 0);
    int allowed = LoadThreadsAllowed();
    AddLoads(24, PlainLoad);
    while (finished.load() < 24) {
      ServeMainThreadRequests();
      Sleep(1);
    }
    WaitForIdle();
    // These loads never wait for the main thread, so no extra thread can be woken and the limit
    // holds exactly.
    EXPECT_LE(maxActive.load(), allowed) << processors;
    EXPECT_GE(maxActive.load(), 1);
    LoadThreadsStop();
  }
}

TEST_F(MainThreadRequestTest, ServingOffTheMainThreadDoesNothing) {
  int result = 0;
  std::thread other([&] { result = ServeMainThreadRequests(); });
  other.join();
  EXPECT_EQ(result, -1);
  SetMainThreadId(0);
  EXPECT_EQ(ServeMainThreadRequests(), -1);
  EXPECT_EQ(IsMainThread(), 0);
}

TEST_F(MainThreadRequestTest, ShutDownServesAThreadThatWaitsForTheMainThread) {
  ASSERT_EQ(LoadThreadsStart(2), 0);
  AddLoads(3, LoadWithDeviceWork);
  while (QueuedMainThreadRequestCount() == 0) Sleep(1);
  // Nobody pumps: stopping must serve the waiting thread, let it finish and join it.
  EXPECT_EQ(LoadThreadsStop(), 0);
  EXPECT_EQ(LoadThreadsRunning(), 0);
  // Two processors allow one running thread, so some of the three loads may not have started when
  // the stop comes; only the waiting one is certain to finish.
  EXPECT_GE(finished.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
  // Requests that never started stay in the table; withdraw them.
  for (int i = 0; i < ASYNC_REQUEST_MAX && PendingAsyncLoadCount() > 0; ++i) AsyncLoadRequestWithdraw(i, 0);
  // The threads can be started again after a stop.
  ASSERT_EQ(LoadThreadsStart(2), 0);
  finished = 0;
  AddLoads(2, LoadWithDeviceWork);
  while (finished.load() < 2) {
    ServeMainThreadRequests();
    Sleep(0);
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MainThreadRequestTest, StoppingFromInsideAHeldHandleLockStillJoinsTheThreads) {
  // A fatal error can end the library while its caller holds the global handle lock (adding
  // to a full request table does). The running load needs that lock to finish.
  ASSERT_EQ(LoadThreadsStart(2), 0);
  AddLoads(1, PlainLoad);
  while (active.load() == 0 && finished.load() == 0) Sleep(0);
  HandleGlobalLockEnter();
  // Held twice on purpose: the stop must let go of the lock at its full depth for the load to
  // finish, and hold it twice again afterwards so that the two leaves below balance.
  HandleGlobalLockEnter();
  EXPECT_EQ(LoadThreadsStop(), 0);
  EXPECT_EQ(LoadThreadsRunning(), 0);
  EXPECT_EQ(finished.load(), 1);
  HandleGlobalLockLeave();
  HandleGlobalLockLeave();
}

using MainThreadRequestDeathTest = LogTest;

TEST_F(MainThreadRequestDeathTest, OnlyLoadThreadsMayAskTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EchoRequest echo;
  echo.function = Echo;
  // The caller is the test's own thread, not a load thread, so the process ends before Echo runs;
  // that is why input is left unset.
  EXPECT_EXIT(RunOnMainThread(&echo), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(Log(), "0:非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\r\n");
}

}  // namespace
