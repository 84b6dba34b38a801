// The main thread: its identity, the main-thread lock that makes the public entry points
// StartLibrary, EndLibrary and PumpMessages mutually exclusive (first come, first served,
// re-enterable), and the way the core ends the process when it cannot go on.
#pragma once

#include "platform/win/win_types.h"

// The thread that ran StartLibrary; 0 while there is none.
void SetMainThreadId(DWORD threadId);
DWORD GetMainThreadId();
// 1 on the main thread.
int IsMainThread();

#define MAIN_THREAD_LOCK_WAITERS 4096

void MainThreadLockEnter();
void MainThreadLockLeave();
// Closes the waiting events and deletes the lock's critical section (end of EndLibrary and of
// the fatal-error path). The lock is created again on its next use. A lock that a thread
// still holds, waits for, enters or leaves is left as it is (a later release takes it down).
void MainThreadLockRelease();
// 1 when the calling thread holds the lock; for tests and assertions.
int MainThreadLockHeldByCaller();
// Threads queued for the lock; for tests.
int MainThreadLockWaitingCount();

// A condition the library cannot go on from (a request queue overflow, say). Start-up installs
// its ExitWithError; without one the message and a line feed are logged and the process ends
// with exit code -1. The handler does not return.
typedef void (*FatalErrorHandler)(const char* message);
void SetFatalErrorHandler(FatalErrorHandler handler);
[[noreturn]] void CoreFatalError(const char* message);
