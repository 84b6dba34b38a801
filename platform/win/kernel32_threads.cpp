// Threads: creation (running or suspended), suspend counts, priorities, exit codes, waits on
// thread handles, Sleep.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

constexpr DWORD kMaximumSuspendCount = 127;
constexpr DWORD kErrorSignalRefused = 156;

struct ThreadObject : WaitableObject {
  ThreadObject() : WaitableObject(ObjectKind::Thread) {}
  bool IsSignaledFor(DWORD) const override { return finished; }

  DWORD id = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  // Guarded by SyncMutex():
  DWORD suspendCount = 0;
  bool started = false;   // the start routine has been entered (or the thread is not ours)
  bool finished = false;  // the start routine has returned or the thread has exited
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  std::condition_variable resumed;
};

std::atomic<DWORD> g_nextThreadId{4};
thread_local std::shared_ptr<ThreadObject> t_self;

DWORD NewThreadId() {
  DWORD id;
  do {
    id = g_nextThreadId.fetch_add(4);
  } while (id == 0 || id == 0xFFFFFFFCu);  // 0 means "no thread"; -4 wraps near -1
  return id;
}

// The record of the calling thread; threads that this layer did not create get one on first
// use.
const std::shared_ptr<ThreadObject>& Self() {
  if (!t_self) {
    auto self = std::make_shared<ThreadObject>();
    self->id = NewThreadId();
    self->started = true;
    t_self = self;
  }
  return t_self;
}

void FinishThread(ThreadObject& thread, DWORD code) {
  std::lock_guard<std::mutex> lock(SyncMutex());
  if (thread.finished) return;
  thread.exitCode = code;
  thread.finished = true;
  WakeWaitersLocked(&thread);
}

// Marks the thread finished however it leaves its start routine (return or ExitThread, whose
// pthread_exit unwinds through here).
struct FinishGuard {
  ThreadObject& thread;
  DWORD code = STILL_ACTIVE;
  ~FinishGuard() { FinishThread(thread, code); }
};

void* ThreadMain(void* argument) {
  auto* handoff = static_cast<std::shared_ptr<ThreadObject>*>(argument);
  std::shared_ptr<ThreadObject> self = std::move(*handoff);
  delete handoff;
  t_self = self;
  {
    std::unique_lock<std::mutex> lock(SyncMutex());
    self->resumed.wait(lock, [&] { return self->suspendCount == 0; });
    self->started = true;
  }
  FinishGuard guard{*self};
  guard.code = self->start(self->parameter);
  return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  return LookupAs<ThreadObject>(handle, ObjectKind::Thread);
}

bool ValidPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
  }
}

}  // namespace

DWORD CurrentThreadId() { return Self()->id; }
std::shared_ptr<WaitableObject> CurrentThreadObject() { return Self(); }

}  // namespace kernel

using namespace kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (ShouldFailThreadCreation()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->id = NewThreadId();
  thread->start = start;
  thread->parameter = parameter;
  thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE handle = InsertObject(thread);
  if (!handle) return nullptr;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Windows' default stack is 1 MiB and the usual request smaller; only a request above the
  // host's default (8 MiB) changes anything here, so no thread gets less than it expects.
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&attributes, &defaultSize);
  if (stackSize > defaultSize) pthread_attr_setstacksize(&attributes, (stackSize + 0xFFFF) & ~size_t(0xFFFF));
  auto* handoff = new std::shared_ptr<ThreadObject>(thread);
  pthread_t native;
  int result = pthread_create(&native, &attributes, ThreadMain, handoff);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete handoff;
    RemoveObject(handle);
    SetLastError(result == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(result));
    return nullptr;
  }
  if (threadId) *threadId = thread->id;
  return handle;
}

DWORD ResumeThread(HANDLE handle) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> lock(SyncMutex());
  DWORD previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) thread->resumed.notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE handle) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  if (!thread) return static_cast<DWORD>(-1);
  std::unique_lock<std::mutex> lock(SyncMutex());
  if (thread->finished) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  if (thread->suspendCount >= kMaximumSuspendCount) {
    SetLastError(kErrorSignalRefused);
    return static_cast<DWORD>(-1);
  }
  DWORD previous = thread->suspendCount;
  if (thread.get() == Self().get()) {
    thread->suspendCount++;
    thread->resumed.wait(lock, [&] { return thread->suspendCount == 0; });
    return previous;
  }
  if (!thread->started) {
    // Not yet running: it holds before its start routine until the count is back to 0.
    thread->suspendCount++;
    return previous;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return static_cast<DWORD>(-1);
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  if (!thread) return FALSE;
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Accepted and reported back; scheduling stays with the host (raising a thread's priority
  // needs privileges that a game should not ask for, and lowering it cannot be undone).
  std::lock_guard<std::mutex> lock(SyncMutex());
  thread->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> lock(SyncMutex());
  return thread->priority;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  if (!thread) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(SyncMutex());
  *exitCode = thread->exitCode;
  return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  return thread ? thread->id : 0;
}

[[noreturn]] void ExitThread(DWORD exitCode) {
  const std::shared_ptr<ThreadObject>& self = Self();
  FinishThread(*self, exitCode);  // the guard of ThreadMain then finds it finished
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
  std::shared_ptr<ThreadObject> thread = LookupThread(handle);
  if (!thread) return FALSE;
  if (thread.get() == Self().get()) ExitThread(exitCode);
  {
    std::lock_guard<std::mutex> lock(SyncMutex());
    if (thread->finished) return TRUE;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
DWORD GetCurrentThreadId() { return CurrentThreadId(); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void ExitProcess(UINT exitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(exitCode));
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  struct timespec remaining;
  remaining.tv_sec = milliseconds / 1000;
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }
