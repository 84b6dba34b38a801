// The handle manager: handle values, check values, slot choice, validation, callbacks,
// resizing, lists, and deletion while a load is pending or running.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/handle.h"
#include "core/mainthread.h"
#include "core_test_support.h"
#include "platform/testing.h"

namespace {

using coretest::LogTest;

// Drives the handle manager with small test records and checks the handles, records, list links
// and log lines it gives back. HandleTest registers tables and terminates them after each test.
// HandleLoadTest adds a main thread id, one shared load table and a set of atomic flags through
// which a test and a load function on another thread signal each other. StartLoad packs a handle
// into a load request, and HeldLoad stops in the middle of its load until the test sets
// releaseLoad. The header must stay the first member of the record, because the tests cast between
// the two pointer types.
struct TestRecord {
  HandleHeader header;
  int value;
};

class HandleTest : public LogTest {
 protected:
  // The tables are terminated while their memory still exists, since tables_ frees them only when
  // the fixture is destroyed, after TearDown. The base TearDown comes last because it resets the
  // log and memory settings the tables were used under.
  void TearDown() override {
    for (HandleTypeTable* table : registered_) HandleTypeTerminate(table);
    LogTest::TearDown();
  }
  HandleTypeTable* Register(int typeNumber, int maximum, int (*create)(HandleHeader*) = nullptr,
                            int (*destroy)(HandleHeader*) = nullptr) {
    auto* table = new HandleTypeTable{};
    // The vector holds pointers, so a table keeps its address when tables_ grows. That matters
    // because registered_ and the tests hold on to the raw pointer.
    tables_.emplace_back(table);
    EXPECT_EQ(HandleTypeInitialize(table, HANDLE_TYPE_BITS(typeNumber), sizeof(TestRecord), maximum, create, destroy,
                                   "テスト"),
              0);
    registered_.push_back(table);
    return table;
  }
  // tables_ owns the tables made by Register, while registered_ lists what TearDown must
  // terminate. The second list also takes tables from HandleTableOf, which belong to the library
  // and must not be deleted here.
  std::vector<std::unique_ptr<HandleTypeTable>> tables_;
  std::vector<HandleTypeTable*> registered_;
};

// A handle is the type number shifted left by 26, a ten-bit check value from bit 16 and the slot
// in the low 16 bits. The second graph handle, 0x04010001, is therefore type bits 0x04000000,
// check value 1 and slot 1.
TEST_F(HandleTest, HandleValuesEncodeTypeCheckValueAndSlot) {
  ASSERT_EQ(HandleTypeRegister(HANDLETYPE_GRAPH, sizeof(TestRecord), nullptr, nullptr), 0);
  registered_.push_back(HandleTableOf(HANDLETYPE_GRAPH));
  HandleTypeTable* graphs = HandleTableOf(HANDLETYPE_GRAPH);
  EXPECT_EQ(HandleTypeRegister(HANDLETYPE_GRAPH, sizeof(TestRecord), nullptr, nullptr), -1);  // registered already
  EXPECT_EQ(HandleCreate(graphs), 0x04000000);
  EXPECT_EQ(HandleCreate(graphs), 0x04010001);
  HandleHeader* second = HandleLookup(graphs, 0x04010001);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->checkValue, 1);
  EXPECT_EQ(second->handle, 0x04010001);
  EXPECT_EQ(second->recordSize, static_cast<int>(sizeof(TestRecord)));
  EXPECT_EQ(second->asyncLoadCount, 0);
  EXPECT_EQ(second->reserved, 0);
  EXPECT_EQ(HandleTypeRegister(HANDLETYPE_KEYINPUT, sizeof(TestRecord), nullptr, nullptr), -1);  // not managed here
  EXPECT_EQ(HandleTypeRegister(10, sizeof(TestRecord), nullptr, nullptr), -1);
}

// Each refused handle differs from the good 0x0C000000 in one part, so each row exercises one test
// of the lookup. Adding 8 gives slot 8 in a table whose slots run from 0 to 7, and adding 1 << 16
// gives check value 1 where slot 0 holds 0.
TEST_F(HandleTest, LookupRefusesForeignStaleAndOutOfRangeHandles) {
  HandleTypeTable* table = Register(3, 8);
  HandleTypeTable* other = Register(4, 8);
  int handle = HandleCreate(table);
  int foreign = HandleCreate(other);
  ASSERT_EQ(handle, 0x0C000000);
  ASSERT_EQ(foreign, 0x10000000);
  struct {
    int handle;
    bool found;
  } cases[] = {
      {handle, true},
      {-1, false},
      {handle | static_cast<int>(0x80000000u), false},
      {foreign, false},                      // right slot and check value, other type
      {(handle & ~HANDLE_TYPE_MASK) | HANDLE_TYPE_BITS(5), false},
      {handle + 1, false},                   // empty slot
      {handle + 8, false},                   // slot beyond the maximum
      {handle + (1 << 16), false},           // wrong check value
  };
  for (const auto& c : cases) EXPECT_EQ(HandleLookup(table, c.handle) != nullptr, c.found) << std::hex << c.handle;
  // A table that is only zeroed counts as not registered, and every operation tried on it refuses
  // with -1 or a null pointer.
  HandleTypeTable unregistered{};
  EXPECT_EQ(HandleLookup(&unregistered, handle), nullptr);
  EXPECT_EQ(HandleCreate(&unregistered), -1);
  EXPECT_EQ(HandleDelete(&unregistered, handle), -1);
  EXPECT_EQ(HandleDeleteAll(&unregistered), -1);
  EXPECT_EQ(HandleTypeTerminate(&unregistered), -1);
}

// A new handle in the same slot takes the next check value, which is what tells it from the old
// one. Here the slot is 0 both times, so 0x08000000 is followed by 0x08010000, and the first value
// no longer matches the record.
TEST_F(HandleTest, DeletedAndReusedSlotsRefuseTheOldHandle) {
  HandleTypeTable* table = Register(2, 4);
  int first = HandleCreate(table);
  EXPECT_EQ(HandleDelete(table, first), 0);
  EXPECT_EQ(HandleDelete(table, first), -1);
  int reused = HandleCreate(table);
  EXPECT_EQ(reused & HANDLE_INDEX_MASK, first & HANDLE_INDEX_MASK);
  EXPECT_NE(reused, first);
  EXPECT_EQ(HandleLookup(table, first), nullptr);
  EXPECT_NE(HandleLookup(table, reused), nullptr);
}

// Check values run from 0 to 1022 and then start again at 0, so 1023, which would still fit the
// ten bits, is not reached. Each handle is deleted at once, which lets a table of four slots serve
// all 1024 creations.
TEST_F(HandleTest, CheckValuesCycleThrough1023Values) {
  HandleTypeTable* table = Register(2, 4);
  for (int i = 0; i < 1023; ++i) {
    int handle = HandleCreate(table);
    ASSERT_EQ((handle & HANDLE_CHECK_MASK) >> 16, i);
    HandleDelete(table, handle);
  }
  int handle = HandleCreate(table);
  EXPECT_EQ(handle & HANDLE_CHECK_MASK, 0);
}

TEST_F(HandleTest, SlotChoice) {
  // Each case: the slots to fill (in order), then the slots to free; the next handle's slot.
  struct {
    std::vector<int> filled, freed;
    int next;
  } cases[] = {
      {{}, {}, 0},
      {{0, 1}, {}, 2},
      {{0, 1, 2, 3}, {0, 1}, 1},     // highest is the last slot: just below the lowest used
      {{0, 1, 2, 3}, {0}, 0},        // ... unless that is slot 0: first free from 0
      {{0, 1, 2, 3}, {1, 0, 2}, 2},  // only slot 3 is left: the slot below it
      {{0, 1, 2, 3}, {2}, 2},        // a hole in the middle
      {{0, 1}, {1}, 1},
  };
  int round = 0;
  for (const auto& c : cases) {
    // Each case gets an empty table under its own type number, 6 to 12 for the seven cases,
    // because the earlier tables stay registered until TearDown.
    HandleTypeTable* table = Register(6 + round++ % 20, 4);
    std::vector<int> handles(4, -1);
    // A plain creation cannot ask for a slot, so the filled lists follow the order in which an
    // empty table hands slots out. The assertion stops the test if that order changes, since the
    // freed slots would then mean something else.
    for (int slot : c.filled) {
      int handle = HandleCreate(table);
      ASSERT_EQ(handle & HANDLE_INDEX_MASK, slot);
      handles[slot] = handle;
    }
    for (int slot : c.freed) ASSERT_EQ(HandleDelete(table, handles[slot]), 0);
    EXPECT_EQ(HandleCreate(table) & HANDLE_INDEX_MASK, c.next) << "case " << round;
  }
}

TEST_F(HandleTest, WantedHandles) {
  HandleTypeTable* table = Register(5, 8);
  // The wanted value is 0x144D0003: type 5, check value 77 (0x4D) and slot 3. The second request
  // for it ends up in slot 4 as 0x144D0004.
  int wanted = HANDLE_TYPE_BITS(5) | (77 << 16) | 3;
  EXPECT_EQ(HandleCreate(table, wanted), wanted);
  // The slot is taken: another slot, with the wanted check value all the same.
  int second = HandleCreate(table, wanted);
  EXPECT_EQ(second, HANDLE_TYPE_BITS(5) | (77 << 16) | 4);
  // The table's own check values are not used up by wanted handles.
  EXPECT_EQ(HandleCreate(table) & HANDLE_CHECK_MASK, 0);
}

TEST_F(HandleTest, TypeFullIsLoggedWithTheTypeName) {
  ASSERT_EQ(HandleTypeRegister(HANDLETYPE_FONT, sizeof(TestRecord), nullptr, nullptr), 0);
  HandleTypeTable* fonts = HandleTableOf(HANDLETYPE_FONT);
  // The library's own font table must be listed for TearDown, or its 40 handles and its
  // registration would last into later tests.
  registered_.push_back(fonts);
  for (int i = 0; i < 40; ++i) ASSERT_GE(HandleCreate(fonts), 0);
  // Restarting the log empties it, so the comparison below sees the message of the 41st creation
  // and nothing written before.
  StartLogFile();
  EXPECT_EQ(HandleCreate(fonts), -1);
  EXPECT_EQ(Log(), "0:フォントハンドルの数が限界数( 40 )に達していて新たなハンドルを作成できません\r\n");
}

TEST_F(HandleTest, AllocationFailuresAreRefused) {
  // This table lives on the stack. It is terminated and taken off registered_ before the test
  // returns, because TearDown runs after the function has ended and would otherwise follow a
  // dangling pointer.
  HandleTypeTable table{};
  PlatformTestFailHeapAlloc(0, 1);
  EXPECT_EQ(HandleTypeInitialize(&table, HANDLE_TYPE_BITS(3), sizeof(TestRecord), 16, nullptr, nullptr, "サウンド"), -1);
  PlatformTestFailHeapAlloc(0, 0);
  // A registration that fails must leave the table unregistered, so that the same table can be
  // initialised again on the next line.
  EXPECT_EQ(table.initialised, 0);
  ASSERT_EQ(HandleTypeInitialize(&table, HANDLE_TYPE_BITS(3), sizeof(TestRecord), 16, nullptr, nullptr, "サウンド"), 0);
  registered_.push_back(&table);
  StartLogFile();
  PlatformTestFailHeapAlloc(0, 1);
  EXPECT_EQ(HandleCreate(&table), -1);
  PlatformTestFailHeapAlloc(0, 0);
  std::string log = Log();
  EXPECT_NE(log.find("0:サウンドハンドルのデータを格納するメモリ領域の確保に失敗しました\r\n"), std::string::npos) << log;
  EXPECT_EQ(table.count, 0);
  // The failed creation used no check value and no slot.
  EXPECT_EQ(HandleCreate(&table), HANDLE_TYPE_BITS(3));
  HandleTypeTerminate(&table);
  registered_.pop_back();
  // Bad registrations.
  HandleTypeTable bad{};
  // The refused values are, in order, a record size of 4, which is smaller than the header, a
  // maximum of 0, a maximum of 65537, one more than a 16-bit slot number can address, and type
  // bits that reach into the check value and slot fields.
  EXPECT_EQ(HandleTypeInitialize(&bad, HANDLE_TYPE_BITS(3), 4, 16, nullptr, nullptr, "x"), -1);
  EXPECT_EQ(HandleTypeInitialize(&bad, HANDLE_TYPE_BITS(3), sizeof(TestRecord), 0, nullptr, nullptr, "x"), -1);
  EXPECT_EQ(HandleTypeInitialize(&bad, HANDLE_TYPE_BITS(3), sizeof(TestRecord), 65537, nullptr, nullptr, "x"), -1);
  EXPECT_EQ(HandleTypeInitialize(&bad, 0x12345, sizeof(TestRecord), 16, nullptr, nullptr, "x"), -1);
}

// CountCreate numbers the records from 100 in order of creation, so a record's parity follows its
// position: handles[0] holds 100 and is even, handles[1] holds 101 and is odd. The test sets the
// counters back to 0 first, as they outlive it.
int createdCount, deletedCount;
int CountCreate(HandleHeader* record) {
  reinterpret_cast<TestRecord*>(record)->value = 100 + createdCount++;
  return 0;
}
// A delete callback that returns nonzero keeps its record alive, while HandleDelete still reports
// 0. A caller that needs to know whether the record is gone has to look it up again.
int KeepOdd(HandleHeader* record) {
  ++deletedCount;
  return reinterpret_cast<TestRecord*>(record)->value % 2;  // 1 keeps the record
}
// The predicate has the opposite sense to a usual one: 0 selects the record for deletion. Values
// 100, 102 and 104 give 0, and their delete callback gives 0 as well, so they go. That leaves
// slots 1, 3 and 5, which is why the lowest used slot becomes 1 and the highest 5.
int SelectEven(HandleHeader* record) { return reinterpret_cast<TestRecord*>(record)->value % 2; }

TEST_F(HandleTest, CallbacksAndDeleteAll) {
  createdCount = deletedCount = 0;
  HandleTypeTable* table = Register(7, 16, CountCreate, KeepOdd);
  std::vector<int> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(HandleCreate(table));
  EXPECT_EQ(createdCount, 6);
  EXPECT_EQ(reinterpret_cast<TestRecord*>(HandleLookup(table, handles[2]))->value, 102);
  // An odd record is kept by its delete callback; the delete still succeeds.
  EXPECT_EQ(HandleDelete(table, handles[1]), 0);
  EXPECT_NE(HandleLookup(table, handles[1]), nullptr);
  // Only the records the predicate selects (returns 0 for) are deleted.
  EXPECT_EQ(HandleDeleteAll(table, SelectEven), 0);
  EXPECT_EQ(table->count, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(HandleLookup(table, handles[i]) != nullptr, i % 2 == 1) << i;
  EXPECT_EQ(table->lowestUsed, 1);
  EXPECT_EQ(table->highestUsed, 5);
}

TEST_F(HandleTest, ResizeKeepsTheRecordReachable) {
  HandleTypeTable* table = Register(8, 8);
  int a = HandleCreate(table), b = HandleCreate(table), c = HandleCreate(table);
  reinterpret_cast<TestRecord*>(HandleLookup(table, b))->value = 4242;
  // Asking for the size the record already has succeeds.
  EXPECT_EQ(HandleResize(table, b, sizeof(TestRecord)), 0);
  // Growing a record this far may move it to another address. The slot, the node's own record
  // pointer and both neighbours' links then have to name the new place, so the test takes the
  // middle record of three and walks the list both ways. A pointer looked up before a resize must
  // not be used after it.
  ASSERT_EQ(HandleResize(table, b, 100000), 0);
  HandleHeader* resized = HandleLookup(table, b);
  ASSERT_NE(resized, nullptr);
  EXPECT_EQ(resized->recordSize, 100000);
  EXPECT_EQ(reinterpret_cast<TestRecord*>(resized)->value, 4242);
  EXPECT_EQ(resized->node.record, resized);
  // The list runs newest first: c, b, a, and back again.
  std::vector<int> forward, backward;
  for (HandleListNode* n = table->listHead.next; n != &table->listTail; n = n->next) forward.push_back(n->handle);
  for (HandleListNode* n = table->listTail.prev; n != &table->listHead; n = n->prev) backward.push_back(n->handle);
  EXPECT_EQ(forward, (std::vector<int>{c, b, a}));
  EXPECT_EQ(backward, (std::vector<int>{a, b, c}));
  EXPECT_EQ(HandleResize(table, b, 4), -1);  // smaller than the header
  // b is slot 1 with check value 1, so b + 1 names slot 2 with check value 1. Slot 2 belongs to c,
  // whose check value is 2, and the resize is refused.
  EXPECT_EQ(HandleResize(table, b + 1, 64), -1);
  EXPECT_EQ(HandleDelete(table, b), 0);
  forward.clear();
  for (HandleListNode* n = table->listHead.next; n != &table->listTail; n = n->next) forward.push_back(n->handle);
  EXPECT_EQ(forward, (std::vector<int>{c, a}));
}

// HandleListAdd puts a node directly behind the one it is given, so adding twice behind the head
// leaves the newest first. The head and tail are sentinels that hold no record, which is why
// removing a node needs no special case at either end.
TEST(HandleLists, InitAddRemove) {
  HandleListNode head, tail, one, two;
  HandleListInit(&head, &tail);
  EXPECT_EQ(head.handle, -1);
  EXPECT_EQ(head.next, &tail);
  int record1 = 0, record2 = 0;
  HandleListAdd(&head, &one, 11, &record1);
  HandleListAdd(&head, &two, 22, &record2);
  EXPECT_EQ(head.next, &two);
  EXPECT_EQ(two.next, &one);
  EXPECT_EQ(one.next, &tail);
  EXPECT_EQ(tail.prev, &one);
  EXPECT_EQ(two.record, &record2);
  HandleListRemove(&two);
  EXPECT_EQ(head.next, &one);
  EXPECT_EQ(one.prev, &head);
}

TEST_F(HandleTest, LoadingHandlesAreRefusedUntilTheirLoadEnds) {
  HandleTypeTable* table = Register(9, 8);
  int handle = HandleCreate(table);
  EXPECT_EQ(HandleAsyncLoadBegin(table, handle, 5), 0);
  EXPECT_EQ(HandleLookup(table, handle), nullptr);
  // The third argument lets a lookup through while the handle is loading. The load itself needs it
  // to reach the record that everybody else is refused.
  ASSERT_NE(HandleLookup(table, handle, true), nullptr);
  EXPECT_EQ(HandleLookup(table, handle, true)->requestNumber, 5);
  EXPECT_EQ(HandleAsyncLoadEnd(table, handle), 0);
  EXPECT_NE(HandleLookup(table, handle), nullptr);
  EXPECT_EQ(HandleAsyncLoadBegin(table, handle + 1, 5), -1);
  EXPECT_EQ(HandleAsyncLoadEnd(table, handle + 1), -1);
}

// ---- deletion against asynchronous loads ------------------------------------------------------

HandleTypeTable* loadTable;
// These are atomic because the load threads and the test thread both touch them. HandleLoadTest
// sets them to 0 before each test.
std::atomic<int> loadsRun{0};
std::atomic<int> loadStarted{0};
std::atomic<int> releaseLoad{0};
std::atomic<int> loadFinished{0};
std::atomic<int> loadWrote{0};  // set just before the load gives its handle back
std::atomic<int> loadDeleteResult{0};

void NeverRuns(AsyncLoadRequest*) { loadsRun++; }

// Waits until the test lets it go, then ends its handle's load (or deletes the handle, as a
// failed load does).
void HeldLoad(AsyncLoadRequest* request) {
  // The arguments are read in the order StartLoad wrote them, handle first and fail second, with
  // position moved along by each read.
  int position = 0;
  int handle = ParamReadInt(AsyncLoadRequestArguments(request), &position);
  int fail = ParamReadInt(AsyncLoadRequestArguments(request), &position);
  loadStarted = 1;
  while (!releaseLoad.load()) Sleep(1);
  // The handle still counts as loading here, so a lookup without the last argument would return
  // null.
  reinterpret_cast<TestRecord*>(HandleLookup(loadTable, handle, true))->value = 77;
  loadWrote = 1;
  // From this call on, a HandleDelete that waits in another thread may free the record, so the
  // record must be written and loadWrote set before it. The record is not touched again
  // afterwards.
  HandleAsyncLoadEnd(loadTable, handle);
  if (fail) loadDeleteResult = HandleDelete(loadTable, handle);
  // This is set last, after loadDeleteResult, so a test that has seen loadFinished can read the
  // result of the load's own delete.
  loadFinished = 1;
}

// The loading pattern of the library's loaders.
int StartLoad(HandleTypeTable* table, AsyncLoadFunction function, int fail) {
  int handle = HandleCreate(table);
  // With a null buffer ParamWriteInt only adds to size. The first pass measures the arguments and
  // the second writes them, so both must list the same values in the same order.
  int size = 0;
  ParamWriteInt(nullptr, &size, handle);
  ParamWriteInt(nullptr, &size, fail);
  AsyncLoadRequest* request = AsyncLoadRequestCreate(size);
  request->loadFunction = function;
  int position = 0;
  ParamWriteInt(AsyncLoadRequestArguments(request), &position, handle);
  ParamWriteInt(AsyncLoadRequestArguments(request), &position, fail);
  // Queuing the request and marking the handle as loading happen under one hold of the global
  // lock. Otherwise a load thread could take the request and end the load before the handle had
  // been marked.
  HandleGlobalLockEnter();
  AsyncLoadRequestAdd(request, "TestLoad");
  HandleAsyncLoadBegin(table, handle, request->requestNumber);
  HandleGlobalLockLeave();
  return handle;
}

class HandleLoadTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    SetMainThreadId(GetCurrentThreadId());
    loadTable = Register(10, 16);
    loadsRun = loadStarted = releaseLoad = loadFinished = loadWrote = loadDeleteResult = 0;
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave HeldLoad waiting. Releasing it first
    // lets LoadThreadsStop finish, and the threads must be stopped before the base TearDown
    // terminates the table they use.
    releaseLoad = 1;
    LoadThreadsStop();
    SetMainThreadId(0);
    HandleTest::TearDown();
  }
};

TEST_F(HandleLoadTest, DeletingAHandleWhoseLoadHasNotStartedWithdrawsIt) {
  // No load threads: the request stays pending.
  int handle = StartLoad(loadTable, NeverRuns, 0);
  EXPECT_EQ(PendingAsyncLoadCount(), 1);
  EXPECT_EQ(HandleLookup(loadTable, handle), nullptr);
  EXPECT_EQ(HandleDelete(loadTable, handle), 0);
  EXPECT_EQ(PendingAsyncLoadCount(), 0);
  // Threads are started only now, after the delete. Had the request survived in the queue, one of
  // them could run NeverRuns and loadsRun would no longer be 0.
  ASSERT_EQ(LoadThreadsStart(2), 0);
  LoadThreadsStop();
  EXPECT_EQ(loadsRun, 0);

  // Delete-all withdraws pending requests the same way.
  for (int i = 0; i < 3; ++i) StartLoad(loadTable, NeverRuns, 0);
  EXPECT_EQ(HandleDeleteAll(loadTable), 0);
  EXPECT_EQ(PendingAsyncLoadCount(), 0);
  EXPECT_EQ(loadTable->count, 0);
}

TEST_F(HandleLoadTest, AHandleIsRefusedUntilItsLoadHasFinished) {
  ASSERT_EQ(LoadThreadsStart(2), 0);
  int handle = StartLoad(loadTable, HeldLoad, 0);
  ASSERT_GE(handle, 0);
  while (!loadStarted.load()) Sleep(1);
  // The load has started and cannot go on before releaseLoad is set, so both lookups surely fall
  // inside the load.
  EXPECT_EQ(HandleLookup(loadTable, handle), nullptr);
  EXPECT_NE(HandleLookup(loadTable, handle, true), nullptr);
  releaseLoad = 1;
  while (!loadFinished.load()) Sleep(1);
  while (PendingAsyncLoadCount() != 0) Sleep(1);
  HandleHeader* record = HandleLookup(loadTable, handle);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(reinterpret_cast<TestRecord*>(record)->value, 77);
}

TEST_F(HandleLoadTest, DeletingAHandleWhoseLoadRunsWaitsForIt) {
  ASSERT_EQ(LoadThreadsStart(2), 0);
  int handle = StartLoad(loadTable, HeldLoad, 0);
  while (!loadStarted.load()) Sleep(1);
  // The release has to come from another thread, because HandleDelete blocks this one until the
  // load has ended. The 20 ms give the delete time to begin its wait.
  std::thread releaser([] {
    Sleep(20);
    releaseLoad = 1;
  });
  EXPECT_EQ(HandleDelete(loadTable, handle), 0);
  // The load had written its record and given the handle back before the record was freed.
  // (The load thread may still be on its last line: wait for it before the next test.)
  EXPECT_EQ(loadWrote.load(), 1);
  EXPECT_EQ(HandleLookup(loadTable, handle, true), nullptr);
  while (!loadFinished.load()) Sleep(1);
  releaser.join();
}

TEST_F(HandleLoadTest, ALoadThatDeletesItsHandleWhileDeleteWaitsIsNoDoubleFree) {
  ASSERT_EQ(LoadThreadsStart(2), 0);
  int handle = StartLoad(loadTable, HeldLoad, 1);
  while (!loadStarted.load()) Sleep(1);
  std::thread releaser([] {
    Sleep(20);
    releaseLoad = 1;
  });
  // Whichever delete comes second finds the handle gone (it is checked again after the wait)
  // and refuses it; the record is freed once.
  int mainResult = HandleDelete(loadTable, handle);
  while (!loadFinished.load()) Sleep(1);
  // One delete must give 0 and the other -1, in either order, so the sum is -1. Two successes
  // would add up to 0 and two refusals to -2.
  EXPECT_EQ(mainResult + loadDeleteResult.load(), -1) << mainResult;
  EXPECT_EQ(loadTable->count, 0);
  releaser.join();
}

}  // namespace
