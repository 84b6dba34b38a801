// The main thread's identity, the main-thread lock and the fatal-error path of the core.
#include "core/mainthread.h"

#include <atomic>

#include "core/log.h"
#include "core/process_lock.h"
#include "platform/win/windows.h"

namespace {

std::atomic<DWORD> mainThreadId{0};
std::atomic<FatalErrorHandler> fatalErrorHandler{nullptr};

const DWORD kNoOwner = static_cast<DWORD>(-1);

struct Waiter {
  DWORD thread;  // 0 for an unused entry
  HANDLE event;  // manual-reset, created once, moves with its thread as the queue advances
};

// The lock's fields are guarded by its critical section; the queue hands the lock over in
// the order of arrival.
struct MainThreadLock {
  CRITICAL_SECTION section;
  int locked;
  DWORD owner;
  int recursion;
  int waiting;
  Waiter queue[MAIN_THREAD_LOCK_WAITERS];
};

MainThreadLock mainLock;
std::atomic<int> mainLockCreated{0};

// Guards creating and releasing the lock itself.
CRITICAL_SECTION& CreationLock() {
  static ProcessLock lock;
  return lock.section;
}

// Threads inside Enter or Leave (or a query), that is, touching the lock's critical section
// and events. Raised only under the creation lock, so that a release, which holds that lock,
// sees every thread that could still touch them.
int lockUsers = 0;

void CreateLockLocked() {
  if (!mainLockCreated.load(std::memory_order_relaxed)) {
    InitializeCriticalSection(&mainLock.section);
    mainLock.locked = 0;
    mainLock.owner = kNoOwner;
    mainLock.recursion = 0;
    mainLock.waiting = 0;
    for (Waiter& waiter : mainLock.queue) {
      waiter.thread = 0;
      waiter.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    mainLockCreated.store(1, std::memory_order_release);
  }
}

// Marks the calling thread as a user of the lock's resources for its lifetime; with create,
// creates them first. Without create, and with nothing created, there is nothing to use.
struct LockUse {
  explicit LockUse(bool create) {
    EnterCriticalSection(&CreationLock());
    if (create) CreateLockLocked();
    usable = mainLockCreated.load(std::memory_order_relaxed) != 0;
    if (usable) ++lockUsers;
    LeaveCriticalSection(&CreationLock());
  }
  ~LockUse() {
    if (!usable) return;
    EnterCriticalSection(&CreationLock());
    --lockUsers;
    LeaveCriticalSection(&CreationLock());
  }
  LockUse(const LockUse&) = delete;
  LockUse& operator=(const LockUse&) = delete;
  bool usable = false;
};

void TakeLocked(DWORD self) {
  mainLock.recursion += 1;
  mainLock.locked = 1;
  mainLock.owner = self;
}

}  // namespace

void SetMainThreadId(DWORD threadId) { mainThreadId.store(threadId); }
DWORD GetMainThreadId() { return mainThreadId.load(); }
int IsMainThread() {
  DWORD id = mainThreadId.load();
  return id != 0 && id == GetCurrentThreadId();
}

void MainThreadLockEnter() {
  LockUse use(true);
  DWORD self = GetCurrentThreadId();
  for (;;) {
    EnterCriticalSection(&mainLock.section);
    if (mainLock.locked) {
      if (mainLock.owner == self) {
        TakeLocked(self);
        LeaveCriticalSection(&mainLock.section);
        return;
      }
    } else if (mainLock.waiting == 0) {
      TakeLocked(self);
      LeaveCriticalSection(&mainLock.section);
      return;
    } else if (mainLock.queue[0].thread == self) {
      // First in the queue: leave it; the later entries move up, and this thread's event goes
      // to the entry that became free.
      HANDLE event = mainLock.queue[0].event;
      for (int i = 1; i < mainLock.waiting; ++i) mainLock.queue[i - 1] = mainLock.queue[i];
      mainLock.queue[mainLock.waiting - 1].thread = 0;
      mainLock.queue[mainLock.waiting - 1].event = event;
      mainLock.waiting -= 1;
      TakeLocked(self);
      LeaveCriticalSection(&mainLock.section);
      return;
    }

    // Wait: join the queue (once), then sleep on this thread's event.
    int entry = -1;
    for (int i = 0; i < mainLock.waiting; ++i)
      if (mainLock.queue[i].thread == self) entry = i;
    if (entry < 0) {
      if (mainLock.waiting == MAIN_THREAD_LOCK_WAITERS) {
        LeaveCriticalSection(&mainLock.section);
        Sleep(1);
        continue;
      }
      entry = mainLock.waiting++;
      mainLock.queue[entry].thread = self;
    }
    HANDLE event = mainLock.queue[entry].event;
    LeaveCriticalSection(&mainLock.section);
    WaitForSingleObject(event, INFINITE);
    ResetEvent(event);
  }
}

void MainThreadLockLeave() {
  LockUse use(false);
  if (!use.usable) return;
  DWORD self = GetCurrentThreadId();
  HANDLE wake = nullptr;
  EnterCriticalSection(&mainLock.section);
  if (!mainLock.locked || mainLock.owner != self) {
    LeaveCriticalSection(&mainLock.section);
    return;
  }
  if (mainLock.recursion == 1) {
    mainLock.locked = 0;
    mainLock.owner = kNoOwner;
    if (mainLock.waiting > 0) wake = mainLock.queue[0].event;
  }
  mainLock.recursion -= 1;
  LeaveCriticalSection(&mainLock.section);
  if (wake != nullptr) {
    SetEvent(wake);
    Sleep(0);
  }
}

void MainThreadLockRelease() {
  EnterCriticalSection(&CreationLock());
  // Only a lock that nobody holds, waits for or is entering or leaving is taken down: a
  // thread that called PumpMessages while EndLibrary ran still waits on its event and then
  // takes the lock. Such a lock stays as it is and goes at a later release.
  bool idle = lockUsers == 0;
  if (idle && mainLockCreated.load(std::memory_order_relaxed)) {
    EnterCriticalSection(&mainLock.section);
    idle = !mainLock.locked && mainLock.waiting == 0;
    LeaveCriticalSection(&mainLock.section);
  }
  if (idle && mainLockCreated.load(std::memory_order_relaxed)) {
    mainLockCreated.store(0, std::memory_order_release);
    for (Waiter& waiter : mainLock.queue) {
      if (waiter.event != nullptr) CloseHandle(waiter.event);
      waiter.event = nullptr;
      waiter.thread = 0;
    }
    DeleteCriticalSection(&mainLock.section);
  }
  LeaveCriticalSection(&CreationLock());
}

int MainThreadLockHeldByCaller() {
  LockUse use(false);
  if (!use.usable) return 0;
  EnterCriticalSection(&mainLock.section);
  int held = mainLock.locked && mainLock.owner == GetCurrentThreadId();
  LeaveCriticalSection(&mainLock.section);
  return held;
}

int MainThreadLockWaitingCount() {
  LockUse use(false);
  if (!use.usable) return 0;
  EnterCriticalSection(&mainLock.section);
  int waiting = mainLock.waiting;
  LeaveCriticalSection(&mainLock.section);
  return waiting;
}

void SetFatalErrorHandler(FatalErrorHandler handler) { fatalErrorHandler.store(handler); }

void CoreFatalError(const char* message) {
  FatalErrorHandler handler = fatalErrorHandler.load();
  if (handler != nullptr) handler(message);
  // Without a handler, or should it return: log the message and end with exit code -1.
  LogWrite(message);
  LogWrite("\n");
  ExitProcess(static_cast<UINT>(-1));
  for (;;) Sleep(INFINITE);  // ExitProcess does not return
}
