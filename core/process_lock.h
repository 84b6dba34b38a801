// A critical section for state that lives as long as the process.
#pragma once

#include "platform/win/windows.h"

// Made on first use and never deleted, so that it serves any thread before start-up and after
// shut-down. Keep one as a function-local static: the language makes its construction safe
// when two threads use it first at the same time.
struct ProcessLock {
  ProcessLock() { InitializeCriticalSection(&section); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  CRITICAL_SECTION section;
};
