// What the kernel32 pieces share among themselves: the one handle table of kernel objects,
// the wait machinery, errno translation, CP932 <-> UTF-8 text for the OS and the resolution
// of Windows paths to host paths. Not for the library's code.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/kernel32.h"

namespace kernel {

// ---- kernel objects and the handle table ----------------------------------------------------
enum class ObjectKind { File, Find, Thread, Event, Mutex, Semaphore };

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  // Called when the last handle to the object is closed (not when the object dies: a running
  // thread keeps its own record).
  virtual void LastHandleClosed() {}
  const ObjectKind kind;
  int handleCount = 0;  // guarded by the handle table's lock
};

struct Waiter;

// An object that WaitForSingleObject/WaitForMultipleObjects accept. Its state is guarded by
// SyncMutex(); a change that may satisfy waiters calls WakeWaitersLocked.
struct WaitableObject : KernelObject {
  using KernelObject::KernelObject;
  // True when a wait on the object would be satisfied now by the calling thread.
  virtual bool IsSignaledFor(DWORD threadId) const = 0;
  // Takes what a satisfied wait takes (an auto-reset event's signal, a semaphore count, mutex
  // ownership).
  virtual void Acquire(DWORD threadId) {}
  std::vector<Waiter*> waiters;  // in arrival order
};

std::mutex& SyncMutex();
// Hands the object to the waiters that it now satisfies, oldest first. Lock held.
void WakeWaitersLocked(WaitableObject* object);

// Inserts an object and returns its new handle (null with ERROR_NOT_ENOUGH_MEMORY when full).
HANDLE InsertObject(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null with ERROR_INVALID_HANDLE. The current thread's
// pseudo-handle resolves to the calling thread's record.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = LookupObject(handle);
  if (!object) return nullptr;
  if (object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}
// Removes a handle from the table; returns the object it named, or null (ERROR_INVALID_HANDLE).
// When kind is given the handle must name an object of that kind.
std::shared_ptr<KernelObject> RemoveObject(HANDLE handle, const ObjectKind* kind = nullptr);
size_t OpenHandleCount();

// ---- threads --------------------------------------------------------------------------------
// The calling thread's identifier (never 0; given out in steps of 4 as Windows does).
DWORD CurrentThreadId();
std::shared_ptr<WaitableObject> CurrentThreadObject();

// ---- errors ---------------------------------------------------------------------------------
// Windows error code for an errno value; ENOENT becomes ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND when the folder of hostPath is missing.
DWORD ErrorFromErrno(int error, const std::string& hostPath = std::string());
void SetLastErrorFromErrno(int error, const std::string& hostPath = std::string());

// ---- text -----------------------------------------------------------------------------------
// CP932 to UTF-8; false (nothing guaranteed in out) when the bytes are not valid CP932.
bool Cp932ToUtf8(std::string_view text, std::string& out);
// UTF-8 to CP932; characters that CP932 lacks (and bytes that are not UTF-8) become '?'.
std::string Utf8ToCp932(std::string_view text, bool* lossy = nullptr);

// ---- paths ----------------------------------------------------------------------------------
// A Windows-style path of the library (CP932, either separator) as the host path to use:
// UTF-8, '/' separators, a leading "X:\" taken as the root, and, where the exact name does not
// exist, each component matched against the folder's entries without regard to the case of
// a-z. Components that match nothing are kept as written (a file to be created). False with
// *error set when the name cannot be converted (ERROR_INVALID_NAME) or is empty
// (ERROR_PATH_NOT_FOUND).
bool ResolveHostPath(const char* windowsPath, std::string& hostPath, DWORD* error);
// The same on a UTF-8 path that already uses '/'.
std::string ResolveHostPathUtf8(const std::string& path);
// UTF-8, '/'-separated form of a Windows path without touching the disk (false: bad CP932).
bool ToHostSyntax(const char* windowsPath, std::string& out);
// Splits "dir/name" at the last '/': dir is "." when there is none, "/" for the root.
void SplitHostPath(const std::string& path, std::string& dir, std::string& name);
// Case-insensitive comparison of a-z only.
bool EqualNoCaseAscii(std::string_view a, std::string_view b);

// FILETIME (100 ns since 1601-01-01 UTC) from a Unix time.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// ---- test switches (set through testing_kernel.h) -------------------------------------------
// The error CreateFileA must fail with for this host path, or 0.
DWORD CreateFileFailureFor(const std::string& hostPath);
bool ShouldFailThreadCreation();
bool ShouldFailEventCreation();
bool ShouldFailHeapAllocation();
int ProcessorCountOverride();  // 0: none
bool PerformanceCounterAbsent();
bool MemoryStatusOverride(ULONGLONG* total, ULONGLONG* available);
bool VersionOverride(OSVERSIONINFOA* info);
// Debugger output sink; true when a sink took the text.
bool DebugOutputToSink(const char* text);
// The switches kept by the module table and the COM registry.
void ResetModuleTestSwitches();
void ResetComTestSwitches();
// "/a/./b/../c" -> "/a/c"; relative paths are made absolute against the current directory.
std::string AbsoluteHostPath(const std::string& path);

}  // namespace kernel
