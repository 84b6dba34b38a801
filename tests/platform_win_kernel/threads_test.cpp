// Threads and synchronisation: suspend counts as the load threads use them, exit codes,
// events of both kinds, waits on several objects, mutexes, semaphores, critical sections,
// interlocked operations and thread-local slots.
#include <atomic>
#include <set>
#include <vector>

#include "platform/win/kernel32_internal.h"
#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformTestResetKernel(); }
  void TearDown() override { PlatformTestResetKernel(); }
};

// Blocks until n threads wait on the object (white-box: the waits register with it), so that
// a pulse or a single set is tested against threads that are really waiting.
void WaitForWaiters(HANDLE handle, size_t n) {
  auto object = std::static_pointer_cast<kernel::WaitableObject>(kernel::LookupObject(handle));
  ASSERT_TRUE(object);
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard<std::mutex> lock(kernel::SyncMutex());
      if (object->waiters.size() >= n) return;
    }
    Sleep(1);
  }
  FAIL() << "waiters did not arrive";
}

struct Shared {
  std::atomic<int> value{0};
  std::atomic<DWORD> id{0};
  HANDLE event = nullptr;
};

DWORD StoreIdAndReturn7(LPVOID p) {
  auto* shared = static_cast<Shared*>(p);
  shared->id = GetCurrentThreadId();
  shared->value = 1;
  return 7;
}

TEST_F(ThreadsTest, RunningThreadEndsWithItsExitCode) {
  Shared shared;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, StoreIdAndReturn7, &shared, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.id.load(), id);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  // A finished thread stays signalled.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ThreadsTest, SuspendCountsOfACreatedSuspendedThread) {
  Shared shared;
  HANDLE thread = CreateThread(nullptr, 0, StoreIdAndReturn7, &shared, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(shared.value.load(), 0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // Not yet running: suspending it further is allowed, and each resume returns the count
  // before it.
  EXPECT_EQ(SuspendThread(thread), 1u);
  EXPECT_EQ(ResumeThread(thread), 2u);
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.value.load(), 1);
  EXPECT_EQ(ResumeThread(thread), 0u);  // not suspended: nothing to do
  CloseHandle(thread);
}

// A load-thread style worker: marks itself idle, suspends itself, and counts each wake-up.
struct Worker {
  std::atomic<int> wakeups{0};
  std::atomic<bool> stop{false};
};

DWORD SelfSuspendingWorker(LPVOID p) {
  auto* worker = static_cast<Worker*>(p);
  while (!worker->stop) {
    EXPECT_EQ(SuspendThread(GetCurrentThread()), 0u);
    worker->wakeups++;
  }
  return 3;
}

TEST_F(ThreadsTest, ThreadSuspendsItselfAndResumeReportsWhetherItWasSuspended) {
  Worker worker;
  HANDLE thread = CreateThread(nullptr, 0, SelfSuspendingWorker, &worker, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
  EXPECT_EQ(ResumeThread(thread), 1u);
  for (int round = 1; round <= 5; ++round) {
    if (round == 5) worker.stop = true;
    // As the library does: a previous count of 0 means the thread has not suspended itself
    // yet, so try again.
    DWORD previous;
    while ((previous = ResumeThread(thread)) == 0) Sleep(0);
    EXPECT_EQ(previous, 1u);
    if (round < 5) {
      while (worker.wakeups.load() < round) Sleep(0);
    }
  }
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(worker.wakeups.load(), 5);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(thread);
}

DWORD WaitOnEvent(LPVOID p) {
  auto* shared = static_cast<Shared*>(p);
  shared->value = 1;
  WaitForSingleObject(shared->event, INFINITE);
  return 0;
}

TEST_F(ThreadsTest, RunningThreadsCannotBeStoppedFromOutside) {
  Shared shared;
  shared.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  while (shared.value.load() == 0) Sleep(0);
  EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(TerminateThread(thread, 1));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetEvent(shared.event);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));  // finished
  CloseHandle(thread);
  CloseHandle(shared.event);
}

struct Unwound {
  std::atomic<bool>* flag;
  ~Unwound() { *flag = true; }
};

DWORD ExitsEarly(LPVOID p) {
  Unwound guard{static_cast<std::atomic<bool>*>(p)};
  ExitThread(42);
}

TEST_F(ThreadsTest, ExitThreadEndsTheThreadWithItsCodeAndUnwinds) {
  std::atomic<bool> unwound{false};
  HANDLE thread = CreateThread(nullptr, 0, ExitsEarly, &unwound, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 42u);
  // The thread is signalled from inside its unwinding; give it the moment to finish.
  for (int i = 0; i < 1000 && !unwound; ++i) Sleep(1);
  EXPECT_TRUE(unwound.load());
  CloseHandle(thread);
}

DWORD ReportId(LPVOID p) {
  static_cast<std::atomic<DWORD>*>(p)->store(GetCurrentThreadId());
  return 0;
}

TEST_F(ThreadsTest, ThreadIdsAreNeverZeroAndDistinct) {
  std::set<DWORD> ids{GetCurrentThreadId()};
  EXPECT_NE(GetCurrentThreadId(), 0u);
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  for (int i = 0; i < 8; ++i) {
    std::atomic<DWORD> id{0};
    HANDLE thread = CreateThread(nullptr, 0, ReportId, &id, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_NE(id.load(), 0u);
    ids.insert(id.load());
  }
  EXPECT_EQ(ids.size(), 9u);
}

TEST_F(ThreadsTest, ClosingTheHandleLeavesTheThreadRunning) {
  Shared shared;
  shared.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  HANDLE watch = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(WaitForSingleObject(watch, 10), WAIT_TIMEOUT);
  SetEvent(shared.event);
  EXPECT_EQ(WaitForSingleObject(watch, INFINITE), WAIT_OBJECT_0);
  CloseHandle(watch);
  CloseHandle(shared.event);
}

TEST_F(ThreadsTest, CreationFailureSwitch) {
  Shared shared;
  PlatformTestFailCreateThread(1, 1);
  HANDLE first = CreateThread(nullptr, 0, StoreIdAndReturn7, &shared, 0, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CreateThread(nullptr, 0, StoreIdAndReturn7, &shared, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HANDLE third = CreateThread(nullptr, 0, StoreIdAndReturn7, &shared, 0, nullptr);
  EXPECT_NE(third, nullptr);
  for (HANDLE h : {first, third}) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  PlatformTestFailCreateEvent(0, 1);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  CloseHandle(event);
}

TEST_F(ThreadsTest, ManualAndAutoResetEvents) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // Created set: one wait takes it.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  SetEvent(automatic);
  SetEvent(automatic);  // setting a set event changes nothing
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  // A time-out waits at least as long as asked.
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(manual, 30), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - start, 29u);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(manual);
  CloseHandle(automatic);
}

struct EventWaiters {
  HANDLE event;
  std::atomic<int> released{0};
};

DWORD WaitAndCount(LPVOID p) {
  auto* w = static_cast<EventWaiters*>(p);
  if (WaitForSingleObject(w->event, INFINITE) == WAIT_OBJECT_0) w->released++;
  return 0;
}

TEST_F(ThreadsTest, SetAndPulseReleaseTheRightNumberOfWaiters) {
  struct Case {
    BOOL manual;
    bool pulse;
    int releasedAfterOne;  // of three waiting threads
    bool signalledAfter;
  } cases[] = {
      {FALSE, false, 1, false},
      {TRUE, false, 3, true},
      {FALSE, true, 1, false},
      {TRUE, true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " pulse " << c.pulse);
    EventWaiters waiters;
    waiters.event = CreateEventA(nullptr, c.manual, FALSE, nullptr);
    HANDLE threads[3];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, WaitAndCount, &waiters, 0, nullptr);
    WaitForWaiters(waiters.event, 3);
    if (c.pulse) PulseEvent(waiters.event);
    else SetEvent(waiters.event);
    if (c.releasedAfterOne == 3) {
      EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    } else {
      while (waiters.released.load() < 1) Sleep(0);
      WaitForWaiters(waiters.event, 2);  // the other two still wait
    }
    EXPECT_EQ(waiters.released.load(), c.releasedAfterOne);
    EXPECT_EQ(WaitForSingleObject(waiters.event, 0) == WAIT_OBJECT_0, c.signalledAfter);
    // Release the rest.
    while (WaitForMultipleObjects(3, threads, TRUE, 0) == WAIT_TIMEOUT) {
      SetEvent(waiters.event);
      Sleep(1);
    }
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(waiters.event);
  }
  // A pulse with nobody waiting leaves the event as it was: not signalled.
  HANDLE lonely = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PulseEvent(lonely);
  EXPECT_EQ(WaitForSingleObject(lonely, 0), WAIT_TIMEOUT);
  CloseHandle(lonely);
}

TEST_F(ThreadsTest, WaitForMultipleObjectsAnyAndAll) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[2] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);  // the lowest index wins
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Waiting for all takes nothing until all are set.
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // still set: the wait took nothing
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);  // both taken

  HANDLE same[2] = {a, a};
  EXPECT_EQ(WaitForMultipleObjects(2, same, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, a);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(ThreadsTest, NamedEventsAreShared) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "KyTestEvent");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, "KyTestEvent");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);  // the existing event's state counts
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "KyTestEvent");
  EXPECT_NE(opened, nullptr);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "KyTestEvent"), nullptr);  // one name space for all
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "KyTestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

struct MutexShared {
  HANDLE mutex;
  std::atomic<int> state{0};
};

DWORD TakeMutex(LPVOID p) {
  auto* s = static_cast<MutexShared*>(p);
  EXPECT_FALSE(ReleaseMutex(s->mutex));  // not the owner
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  s->state = 1;
  EXPECT_EQ(WaitForSingleObject(s->mutex, INFINITE), WAIT_OBJECT_0);
  s->state = 2;
  ReleaseMutex(s->mutex);
  return 0;
}

TEST_F(ThreadsTest, MutexesAndSemaphores) {
  MutexShared shared;
  shared.mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(shared.mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(shared.mutex, 0), WAIT_OBJECT_0);  // the owner enters again
  HANDLE thread = CreateThread(nullptr, 0, TakeMutex, &shared, 0, nullptr);
  WaitForWaiters(shared.mutex, 1);
  EXPECT_TRUE(ReleaseMutex(shared.mutex));
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);  // still held once
  EXPECT_EQ(shared.state.load(), 1);
  EXPECT_TRUE(ReleaseMutex(shared.mutex));
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.state.load(), 2);
  EXPECT_FALSE(ReleaseMutex(shared.mutex));
  CloseHandle(thread);
  CloseHandle(shared.mutex);

  HANDLE semaphore = CreateSemaphoreA(nullptr, 2, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(semaphore);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 4, 3, nullptr), nullptr);
}

struct CounterShared {
  CRITICAL_SECTION section;
  long plain = 0;
  LONG volatile atomic = 0;
};

DWORD CountMany(LPVOID p) {
  auto* s = static_cast<CounterShared*>(p);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&s->section);
    EnterCriticalSection(&s->section);  // re-entered by its owner
    s->plain++;
    LeaveCriticalSection(&s->section);
    LeaveCriticalSection(&s->section);
    InterlockedIncrement(&s->atomic);
  }
  return 0;
}

DWORD TryFromOutside(LPVOID p) {
  auto* s = static_cast<CounterShared*>(p);
  BOOL got = TryEnterCriticalSection(&s->section);
  if (got) LeaveCriticalSection(&s->section);
  return got ? 1 : 0;
}

TEST_F(ThreadsTest, CriticalSectionsAreReentrantAndExclusive) {
  CounterShared shared;
  InitializeCriticalSection(&shared.section);
  HANDLE threads[4];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, CountMany, &shared, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(shared.plain, 80000);
  EXPECT_EQ(shared.atomic, 80000);

  EnterCriticalSection(&shared.section);
  EXPECT_TRUE(TryEnterCriticalSection(&shared.section));  // the owner may always enter
  LeaveCriticalSection(&shared.section);
  DWORD code = 9;
  HANDLE outside = CreateThread(nullptr, 0, TryFromOutside, &shared, 0, nullptr);
  WaitForSingleObject(outside, INFINITE);
  GetExitCodeThread(outside, &code);
  CloseHandle(outside);
  EXPECT_EQ(code, 0u);
  LeaveCriticalSection(&shared.section);
  outside = CreateThread(nullptr, 0, TryFromOutside, &shared, 0, nullptr);
  WaitForSingleObject(outside, INFINITE);
  GetExitCodeThread(outside, &code);
  CloseHandle(outside);
  EXPECT_EQ(code, 1u);
  DeleteCriticalSection(&shared.section);
}

TEST_F(ThreadsTest, InterlockedResults) {
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged, old value back
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
  EXPECT_EQ(v, 11);
  int a = 0, b = 0;
  PVOID volatile p = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
}

DWORD UseSlot(LPVOID p) {
  DWORD slot = *static_cast<DWORD*>(p);
  EXPECT_EQ(TlsGetValue(slot), nullptr);  // every thread starts empty
  int local = 0;
  TlsSetValue(slot, &local);
  return TlsGetValue(slot) == &local ? 1 : 0;
}

TEST_F(ThreadsTest, ThreadLocalSlots) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 0;
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  HANDLE thread = CreateThread(nullptr, 0, UseSlot, &slot, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
}

TEST_F(ThreadsTest, SleepWaitsAtLeastAsLongAsAsked) {
  ULONGLONG start = GetTickCount64();
  Sleep(20);
  EXPECT_GE(GetTickCount64() - start, 19u);
  Sleep(0);
}

}  // namespace
