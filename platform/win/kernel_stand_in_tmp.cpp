// Temporary: the few kernel32 calls the window layer makes, until the kernel layer lands.
#include "platform/win/kernel32.h"
#include <unistd.h>
#include <sys/syscall.h>
static thread_local DWORD g_error;
__attribute__((weak)) DWORD GetLastError() { return g_error; }
__attribute__((weak)) void SetLastError(DWORD e) { g_error = e; }
__attribute__((weak)) DWORD GetCurrentThreadId() { return (DWORD)syscall(SYS_gettid); }
__attribute__((weak)) DWORD GetCurrentProcessId() { return (DWORD)getpid(); }
__attribute__((weak)) void Sleep(DWORD ms) { usleep((useconds_t)ms * 1000); }
