// The kernel test switches and the checks that kernel32's functions make of them.
#include "platform/win/testing_kernel.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

// Holds the switches that tests set and answers the kernel functions' questions about them:
// whether this call should fail, and which figure to report instead of the real one. The
// PlatformTest functions write the switches and the functions in namespace kernel read them. This
// one lock guards the state that is not atomic; armed and g_anyFileFailure let the usual case
// return without taking it. It is not recursive, so code holding it must not call
// FailureCountdown's Set or Next.
std::mutex g_lock;

// "After skip successes, fail count times." The armed flag keeps the normal path to one
// atomic load.
struct FailureCountdown {
  std::atomic<bool> armed{false};
  int skip = 0;
  int count = 0;  // -1: without end
  void Set(int s, int c) {
    std::lock_guard<std::mutex> guard(g_lock);
    skip = s < 0 ? 0 : s;
    count = c;
    armed = c != 0;
  }
  // With skip 1 and count 2 the calls give false, true, true, false: the first uses up skip, the
  // next two bring count to 0 and clear armed. A count of -1 is never lowered, so calls go on
  // failing until Set is called again.
  bool Next() {
    if (!armed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    // Another thread may have used up the last failure between the load above and the lock.
    if (count == 0) return false;
    if (skip > 0) {
      --skip;
      return false;
    }
    if (count > 0 && --count == 0) armed = false;
    return true;
  }
};

FailureCountdown g_threadFailures, g_eventFailures, g_heapFailures;
std::map<std::string, DWORD>& FileFailures() {
  static auto* failures = new std::map<std::string, DWORD>;
  return *failures;
}
std::atomic<bool> g_anyFileFailure{false};
std::atomic<int> g_processorCount{0};
std::atomic<bool> g_noPerformanceCounter{false};
ULONGLONG g_memoryTotal = 0, g_memoryAvailable = 0;
bool g_versionSet = false;
OSVERSIONINFOA g_version;
PlatformDebugOutputSink g_sink = nullptr;
void* g_sinkUser = nullptr;

// The form in which two names of one file compare equal: absolute, '/', upper-case a-z.
std::string FailureKey(const std::string& hostPath) {
  std::string key = AbsoluteHostPath(hostPath);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return key;
}

}  // namespace

DWORD CreateFileFailureFor(const std::string& hostPath) {
  if (!g_anyFileFailure.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(g_lock);
  auto& failures = FileFailures();
  auto all = failures.find("*");
  // The entry for every path wins over one for this path.
  if (all != failures.end()) return all->second;
  auto it = failures.find(FailureKey(hostPath));
  return it == failures.end() ? 0 : it->second;
}

bool ShouldFailThreadCreation() { return g_threadFailures.Next(); }
bool ShouldFailEventCreation() { return g_eventFailures.Next(); }
bool ShouldFailHeapAllocation() { return g_heapFailures.Next(); }
int ProcessorCountOverride() { return g_processorCount.load(); }
bool PerformanceCounterAbsent() { return g_noPerformanceCounter.load(); }

bool MemoryStatusOverride(ULONGLONG* total, ULONGLONG* available) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Only both figures at 0 mean no override; a total of 0 with a non-zero available figure is
  // still reported.
  if (g_memoryTotal == 0 && g_memoryAvailable == 0) return false;
  *total = g_memoryTotal;
  *available = g_memoryAvailable;
  return true;
}

bool VersionOverride(OSVERSIONINFOA* info) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_versionSet) return false;
  *info = g_version;
  return true;
}

bool DebugOutputToSink(const char* text) {
  PlatformDebugOutputSink sink;
  void* user;
  {
    // Copying the pair under the lock keeps sink and user matched, and calling after it is
    // released lets the sink use the test switches itself.
    std::lock_guard<std::mutex> guard(g_lock);
    sink = g_sink;
    user = g_sinkUser;
  }
  if (!sink) return false;
  sink(text, user);
  return true;
}

}  // namespace kernel

using namespace kernel;

void PlatformTestResetKernel() {
  // Set takes g_lock itself, so these calls stay outside the block below.
  g_threadFailures.Set(0, 0);
  g_eventFailures.Set(0, 0);
  g_heapFailures.Set(0, 0);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    FileFailures().clear();
    g_anyFileFailure = false;
    g_memoryTotal = g_memoryAvailable = 0;
    g_versionSet = false;
    g_sink = nullptr;
    g_sinkUser = nullptr;
  }
  g_processorCount = 0;
  g_noPerformanceCounter = false;
  ResetModuleTestSwitches();
  ResetComTestSwitches();
}

void PlatformTestFailCreateFile(const char* path, DWORD error) {
  if (!path) return;
  std::string key;
  // The wildcard is stored as it is, because CreateFileFailureFor looks for the bare "*" and not
  // for a key made by FailureKey.
  if (std::string(path) == "*") {
    key.assign(1, '*');
  } else {
    std::string syntax;
    if (!ToHostSyntax(path, syntax)) return;
    key = FailureKey(syntax);
  }
  std::lock_guard<std::mutex> guard(g_lock);
  if (error) FileFailures()[key] = error;
  else FileFailures().erase(key);
  g_anyFileFailure = !FileFailures().empty();
}

void PlatformTestFailCreateThread(int skip, int count) { g_threadFailures.Set(skip, count); }
void PlatformTestFailCreateEvent(int skip, int count) { g_eventFailures.Set(skip, count); }
void PlatformTestFailHeapAlloc(int skip, int count) { g_heapFailures.Set(skip, count); }
void PlatformTestSetProcessorCount(int count) { g_processorCount = count < 0 ? 0 : count; }

void PlatformTestSetMemoryStatus(ULONGLONG totalBytes, ULONGLONG availableBytes) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_memoryTotal = totalBytes;
  g_memoryAvailable = availableBytes;
}

void PlatformTestSetVersion(const OSVERSIONINFOA* version) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_versionSet = version != nullptr;
  if (version) {
    g_version = *version;
    // Ends the text within its array even when the caller filled it to the last byte.
    g_version.szCSDVersion[sizeof(g_version.szCSDVersion) - 1] = '\0';
  }
}

void PlatformTestSetPerformanceCounterAbsent(bool absent) { g_noPerformanceCounter = absent; }

void PlatformTestSetDebugOutputSink(PlatformDebugOutputSink sink, void* user) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sink = sink;
  g_sinkUser = user;
}

size_t PlatformTestOpenHandleCount() { return OpenHandleCount(); }
