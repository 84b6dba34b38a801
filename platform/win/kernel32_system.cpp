// System identity: processors, memory, the Windows version the library is told it runs on
// (Windows 7 SP1), the CPU through cpuid and rdtsc, environment settings and debugger output.
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define KY_X86 1
#endif

#include "platform/win/kernel32_internal.h"

namespace {

// Prefers the processors this thread may run on to those of the machine, so a restricted affinity
// lowers the count. The number online is used when the mask cannot be read, and the result is at
// least 1.
DWORD RealProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<DWORD>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<DWORD>(online) : 1;
}

// All figures are in bytes.
struct MemoryFigures {
  ULONGLONG total = 0, available = 0, swapTotal = 0, swapFree = 0;
};

// /proc/meminfo's figures (MemAvailable is what a new program can have without swapping);
// sysinfo when the file cannot be read.
MemoryFigures ReadMemory() {
  MemoryFigures figures;
  bool haveAvailable = false;
  if (FILE* file = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), file)) {
      char key[64];
      unsigned long long kib = 0;
      // The width 63 leaves room for the terminator in key. Lines without a name, a colon and a
      // number are skipped, and the unit after the number is not read.
      if (std::sscanf(line, "%63[^:]: %llu", key, &kib) != 2) continue;
      // The file's kB are units of 1024 bytes: 16384 becomes 16777216.
      ULONGLONG bytes = kib * 1024ull;
      if (!std::strcmp(key, "MemTotal")) figures.total = bytes;
      else if (!std::strcmp(key, "MemAvailable")) { figures.available = bytes; haveAvailable = true; }
      else if (!std::strcmp(key, "SwapTotal")) figures.swapTotal = bytes;
      else if (!std::strcmp(key, "SwapFree")) figures.swapFree = bytes;
    }
    std::fclose(file);
  }
  // haveAvailable tells a missing MemAvailable line from a true value of 0. Figures that were read
  // are kept; only the missing ones are filled in, apart from swap, which is taken from sysinfo as
  // a whole.
  if (figures.total == 0 || !haveAvailable) {
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
      // sysinfo counts in blocks of mem_unit bytes; a unit of 0 is taken as bytes.
      ULONGLONG unit = info.mem_unit ? info.mem_unit : 1;
      if (figures.total == 0) figures.total = info.totalram * unit;
      if (!haveAvailable) figures.available = (info.freeram + info.bufferram) * unit;
      figures.swapTotal = info.totalswap * unit;
      figures.swapFree = info.freeswap * unit;
    }
  }
  ULONGLONG total, available;
  // An override replaces only the physical memory; the swap figures stay real.
  if (kernel::MemoryStatusOverride(&total, &available)) {
    figures.total = total;
    figures.available = available;
  }
  // The load is computed as 100 minus the available percentage in unsigned arithmetic. With 10
  // available of 8 that would be 100 - 125 and wrap to a huge number.
  if (figures.available > figures.total) figures.available = figures.total;
  return figures;
}

// A 64-bit process on Windows has 128 TiB of user address space.
constexpr ULONGLONG kVirtualTotal = 0x7FFFFFFE0000ull;

std::string ToUtf8ForTerminal(const char* text) {
  std::string utf8;
  if (!kernel::Cp932ToUtf8(text, utf8)) utf8 = text;  // not CP932: pass the bytes on
  return utf8;
}

void WriteDebugText(const std::string& text) {
  const char* setting = std::getenv("KYLIB_DEBUG_OUTPUT");
  // Output is on as soon as the variable exists, whatever its value.
  if (!setting) return;
  size_t done = 0;
  // write may take only part of the text, so the rest is offered again. An error ends the loop and
  // drops what is left.
  while (done < text.size()) {
    ssize_t n = write(2, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  DWORD count = RealProcessorCount();
  // An override of 0 means that the real count is used.
  if (int forced = kernel::ProcessorCountOverride()) count = static_cast<DWORD>(forced);
#if defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
#endif
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
  // One bit for each processor: 4 gives 0xF. Shifting a 64-bit value by 64 is undefined, so 64 or
  // more processors get a full mask.
  info->dwActiveProcessorMask = count >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << count) - 1);
  info->dwNumberOfProcessors = count;
  info->dwAllocationGranularity = 65536;
  int regs[4];
  // CpuId gives zeros on processors other than x86, and level and revision are then 0.
  CpuId(1, 0, regs);
  unsigned eax = static_cast<unsigned>(regs[0]);
  // For eax 0x000906EA the family is 6, the low model digit 0xE and the stepping 0xA. The extended
  // model digit 9 goes in front, which makes the model 0x9E.
  unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF, stepping = eax & 0xF;
  // The extended family counts only when the base field is full: 0xF plus 8 gives family 23.
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  if (family >= 6) model |= ((eax >> 16) & 0xF) << 4;
  info->wProcessorLevel = static_cast<WORD>(family);
  // The model is in the high byte and the stepping in the low one: model 0x9E with stepping 0xA
  // gives 0x9E0A.
  info->wProcessorRevision = static_cast<WORD>((model << 8) | stepping);
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  MemoryFigures figures = ReadMemory();
  status->dwLength = sizeof(MEMORYSTATUS);
  // The available share is rounded down, so the load is rounded up: 5 available of 16 is 31
  // percent, which gives a load of 69. A total of 0 would divide by zero and is reported as load
  // 0.
  status->dwMemoryLoad = figures.total ? static_cast<DWORD>(100 - figures.available * 100 / figures.total) : 0;
  status->dwTotalPhys = static_cast<SIZE_T>(figures.total);
  status->dwAvailPhys = static_cast<SIZE_T>(figures.available);
  // The page file figures include physical memory, as on Windows, where they mean the commit limit
  // and not the size of a file.
  status->dwTotalPageFile = static_cast<SIZE_T>(figures.total + figures.swapTotal);
  status->dwAvailPageFile = static_cast<SIZE_T>(figures.available + figures.swapFree);
  status->dwTotalVirtual = static_cast<SIZE_T>(kVirtualTotal);
  status->dwAvailVirtual = static_cast<SIZE_T>(kVirtualTotal);
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must set dwLength beforehand, unlike GlobalMemoryStatus, which fills it in itself.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MemoryFigures figures = ReadMemory();
  status->dwMemoryLoad = figures.total ? static_cast<DWORD>(100 - figures.available * 100 / figures.total) : 0;
  status->ullTotalPhys = figures.total;
  status->ullAvailPhys = figures.available;
  status->ullTotalPageFile = figures.total + figures.swapTotal;
  status->ullAvailPageFile = figures.available + figures.swapFree;
  status->ullTotalVirtual = kVirtualTotal;
  // The address space in use is not measured, so all of it is reported as available.
  status->ullAvailVirtual = kVirtualTotal;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // The size the caller enters selects the short or the extended structure; any other size is
  // refused before anything is written.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  // Clears everything behind the size field, which keeps the caller's value.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof(version));
  if (!kernel::VersionOverride(&version)) {
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 1;
    version.dwBuildNumber = 7601;
    version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::strcpy(version.szCSDVersion, "Service Pack 1");
  }
  info->dwMajorVersion = version.dwMajorVersion;
  info->dwMinorVersion = version.dwMinorVersion;
  info->dwBuildNumber = version.dwBuildNumber;
  info->dwPlatformId = version.dwPlatformId;
  std::memcpy(info->szCSDVersion, version.szCSDVersion, sizeof(info->szCSDVersion));
  // The text may come from an override that fills the whole array, and the search for digits below
  // needs a terminator.
  info->szCSDVersion[sizeof(info->szCSDVersion) - 1] = '\0';
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    // "Service Pack N" gives the major number.
    const char* digits = std::strpbrk(info->szCSDVersion, "0123456789");
    // "Service Pack 1" gives 1; a text without digits gives 0.
    ex->wServicePackMajor = digits ? static_cast<WORD>(std::atoi(digits)) : 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    ex->wProductType = VER_NT_WORKSTATION;
  }
  return TRUE;
}

BOOL CpuIdSupported() {
#ifdef KY_X86
  return TRUE;
#else
  return FALSE;
#endif
}

void CpuId(int leaf, int subleaf, int registers[4]) {
  registers[0] = registers[1] = registers[2] = registers[3] = 0;
#ifdef KY_X86
  unsigned a, b, c, d;
  // Basic and extended leaves have separate upper limits, and the top bit selects which one is
  // asked for: leaf 7 is checked against the limit of leaf 0, leaf 0x80000002 against that of
  // 0x80000000. Leaves above their limit return zeros.
  unsigned maximum = __get_cpuid_max(static_cast<unsigned>(leaf) & 0x80000000u, nullptr);
  if (static_cast<unsigned>(leaf) > maximum) return;  // as the instruction would not define
  __cpuid_count(static_cast<unsigned>(leaf), static_cast<unsigned>(subleaf), a, b, c, d);
  registers[0] = static_cast<int>(a);
  registers[1] = static_cast<int>(b);
  registers[2] = static_cast<int>(c);
  registers[3] = static_cast<int>(d);
#else
  (void)leaf;
  (void)subleaf;
#endif
}

// The unit depends on the processor: time stamp ticks on x86, nanoseconds elsewhere. Only
// differences between two readings on the same machine mean anything.
uint64_t ReadTimeStampCounter() {
#ifdef KY_X86
  return __rdtsc();
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  std::string key;
  if (!name || !kernel::Cp932ToUtf8(name, key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = std::getenv(key.c_str());
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::string text = kernel::Utf8ToCp932(value);
  // size counts the terminator, the result on success does not. A value of 5 bytes with size 5
  // returns 6 and leaves the buffer alone; with size 6 it is copied and 5 is returned.
  if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  // An empty value returns 0 just as a failure does, so the last error must show that the variable
  // exists.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  std::string key, text;
  if (!name || !*name || std::strchr(name, '=') || !kernel::Cp932ToUtf8(name, key) ||
      (value && !kernel::Cp932ToUtf8(value, text))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null value removes the variable, while an empty string keeps it with an empty value.
  int result = value ? setenv(key.c_str(), text.c_str(), 1) : unsetenv(key.c_str());
  if (result != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  // The sink gets the text as CP932, before any conversion; when it takes the text, nothing is
  // written to standard error.
  if (kernel::DebugOutputToSink(text)) return;
  WriteDebugText(ToUtf8ForTerminal(text));
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  // The first call only measures. The length -1 includes the terminator, so size counts it too and
  // is at least 1 when the call succeeds.
  int size = WideCharToMultiByte(932, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(932, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  // Going through the narrow version lets the sink and the environment setting apply to wide text
  // as well.
  OutputDebugStringA(bytes.c_str());
}
