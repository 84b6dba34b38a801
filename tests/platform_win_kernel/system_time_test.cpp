// Time (counters, calendar and file times, the multimedia timer), system identity, heaps,
// environment settings and debugger output.
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

// Checks clocks, date conversion, timers, system facts, heaps, environment settings and debugger
// output, against fixed numbers, the host's own answers or a second call. The fixture resets the
// kernel before and after each test, so forced values such as a processor count or a version last
// for one test only. Plain literals here are CP932 text as the Windows calls expect it, while U8
// gives the UTF-8 bytes that the host sees; the environment and debug output tests compare the
// two.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformTestResetKernel(); }
  void TearDown() override { PlatformTestResetKernel(); }
};

TEST_F(SystemTest, CountersAndTheirAbsence) {
  LARGE_INTEGER frequency, first, second;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // Ten million ticks a second, which makes a tick 100 ns, the same unit as a file time.
  EXPECT_EQ(frequency.QuadPart, 10000000);
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  Sleep(2);
  ASSERT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GE(second.QuadPart - first.QuadPart, 20000);  // at least 2 ms of 100 ns ticks
  // The millisecond clocks agree with each other: read one after the other, each lies
  // between the readings around it (however long the thread was held up in between).
  DWORD mm = timeGetTime();
  DWORD tick = GetTickCount();
  DWORD tick64 = static_cast<DWORD>(GetTickCount64());
  DWORD mmAfter = timeGetTime();
  // Distances from the first reading are compared, not the readings, so a wrap does no harm:
  // readings 0xFFFFFFFE, 1 and 3 give 3 <= 5.
  EXPECT_LE(tick - mm, mmAfter - mm);
  EXPECT_LE(tick64 - tick, mmAfter - tick);

  PlatformTestSetPerformanceCounterAbsent(true);
  // A value other than zero, to show that the failing call writes 0 to the output.
  frequency.QuadPart = 99;
  EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 0);
  EXPECT_FALSE(QueryPerformanceCounter(&first));
  PlatformTestSetPerformanceCounterAbsent(false);
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
}

TEST_F(SystemTest, TimerResolutionRequests) {
  TIMECAPS caps;
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 1000u);
  // 4 bytes cannot hold the two fields of the structure, so the size is refused.
  EXPECT_EQ(timeGetDevCaps(&caps, 4), static_cast<MMRESULT>(TIMERR_STRUCT));
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), static_cast<MMRESULT>(TIMERR_STRUCT));
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  // Requests for one period are counted: two begins allow two ends, and the third end has nothing
  // left to undo.
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOCANDO));  // not begun
  EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
}

// Written by the timer callback while the test polls it, hence the atomic fields.
struct TimerCount {
  std::atomic<int> calls{0};
  std::atomic<UINT> lastId{0};
};

void CountCalls(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* count = reinterpret_cast<TimerCount*>(user);
  // The id is stored before the count goes up, so a test that has seen a call also finds its id.
  count->lastId = id;
  count->calls++;
}

TEST_F(SystemTest, MultimediaTimerEvents) {
  // One-shot, signalling an event.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // With the event flag the third argument is an event handle, not a function, which is why it is
  // cast. The event resets itself, so the first wait uses up the signal and the second would
  // notice another one.
  UINT oneShot = timeSetEvent(5, 1, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(oneShot, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);  // once only
  // A one-shot timer gives up its id once it has fired, so there is nothing left to kill.
  EXPECT_EQ(timeKillEvent(oneShot), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));  // already over
  CloseHandle(event);

  // Periodic with a callback; after timeKillEvent returns no call follows.
  TimerCount count;
  // The callback writes to a counter on this stack frame. The synchronous flag makes the kill wait
  // for a running callback, so none can write after the test has returned.
  UINT periodic = timeSetEvent(2, 1, CountCalls, reinterpret_cast<DWORD_PTR>(&count), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
  ASSERT_NE(periodic, 0u);
  // Polls with a generous limit instead of sleeping for a fixed time, so a busy machine delays the
  // test but does not fail it.
  for (int i = 0; i < 5000 && count.calls.load() < 3; ++i) Sleep(1);
  EXPECT_GE(count.calls.load(), 3);
  EXPECT_EQ(count.lastId.load(), periodic);
  EXPECT_EQ(timeKillEvent(periodic), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  int after = count.calls.load();
  // Ten periods of 2 ms, long enough for a surviving timer to show itself.
  Sleep(20);
  EXPECT_EQ(count.calls.load(), after);
  EXPECT_EQ(timeKillEvent(periodic), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  EXPECT_EQ(timeSetEvent(0, 1, CountCalls, 0, TIME_ONESHOT), 0u);
  EXPECT_EQ(timeSetEvent(5, 1, nullptr, 0, TIME_ONESHOT), 0u);
}

TEST_F(SystemTest, CalendarAndFileTimes) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  EXPECT_GE(local.wYear, 2024);
  EXPECT_GE(local.wMonth, 1);
  EXPECT_LE(local.wMonth, 12);
  EXPECT_LE(local.wHour, 23);
  EXPECT_LE(local.wMilliseconds, 999);
  EXPECT_LE(local.wDayOfWeek, 6);

  // The fields run year, month, day of the week (0 is Sunday), day, hour, minute, second,
  // millisecond. File times count 100 ns units from 1601: 1970 lies 134774 days later, and 134774
  // * 86400 * 10000000 gives the number in its row.
  struct Case {
    SYSTEMTIME time;
    ULONGLONG fileTime;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ull},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},           // a Thursday
      {{2012, 4, 0, 15, 9, 5, 30, 250}, 129789543302500000ull},        // a Sunday
      {{2000, 2, 2, 29, 23, 59, 59, 999}, 125963423999990000ull},      // leap day, a Tuesday
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    EXPECT_EQ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime) << c.time.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // The structure is eight 16-bit fields without padding, so comparing bytes is sound. It also
    // checks that the day of the week is worked out on the way back.
    EXPECT_EQ(std::memcmp(&back, &c.time, sizeof(back)), 0) << c.time.wYear;
  }
  // Each entry breaks one limit: 29 February outside a leap year, month 13, day 0, hour 24,
  // millisecond 1000, and a year before the 1601 start.
  SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0}, {2000, 1, 0, 0, 0, 0, 0, 0},
                      {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000}, {1600, 1, 0, 1, 0, 0, 0, 0}};
  for (const SYSTEMTIME& s : bad) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&s, &ft)) << s.wYear << "-" << s.wMonth << "-" << s.wDay;
  }
  // The top bit is set, which puts the value outside the range that the conversion accepts.
  FILETIME huge{0xFFFFFFFFu, 0xFFFFFFFFu};
  SYSTEMTIME out;
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &out));
  // Local and back is the identity.
  FILETIME now, local_ft, again;
  GetSystemTimeAsFileTime(&now);
  ASSERT_TRUE(FileTimeToLocalFileTime(&now, &local_ft));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local_ft, &again));
  EXPECT_EQ(CompareFileTime(&now, &again), 0);
}

TEST_F(SystemTest, ProcessorsAndTheirOverride) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The expected count is the processors this process may run on, which can be fewer than the
  // machine has.
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));
  EXPECT_EQ(info.dwPageSize, 4096u);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
  // Two different values, so at least one of them differs from the real count on any host.
  for (int forced : {1, 4}) {
    PlatformTestSetProcessorCount(forced);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(forced));
  }
}

TEST_F(SystemTest, MemoryStatus) {
  MEMORYSTATUSEX ex;
  // Too small for the structure. The caller must state the size before the call, and a wrong one
  // is refused.
  ex.dwLength = 12;
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ex.dwLength = sizeof(ex);
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_GT(ex.ullTotalPhys, 64ull << 20);
  EXPECT_GT(ex.ullAvailPhys, 0u);
  EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
  EXPECT_LE(ex.dwMemoryLoad, 100u);
  MEMORYSTATUS plain;
  GlobalMemoryStatus(&plain);
  EXPECT_EQ(plain.dwLength, sizeof(plain));
  // Only the total is compared between the two calls, since the available amount can change from
  // one to the next.
  EXPECT_EQ(plain.dwTotalPhys, ex.ullTotalPhys);

  PlatformTestSetMemoryStatus(2048ull << 20, 1024ull << 20);
  ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
  EXPECT_EQ(ex.ullTotalPhys, 2048ull << 20);
  EXPECT_EQ(ex.ullAvailPhys, 1024ull << 20);
  // The load is the used share in percent: (2048 - 1024) / 2048 is 50.
  EXPECT_EQ(ex.dwMemoryLoad, 50u);
}

TEST_F(SystemTest, VersionIsWindows7ServicePack1) {
  OSVERSIONINFOA info;
  // Filled with junk so that a field the call leaves out does not pass as zero. The size has to be
  // set after this, or it would be overwritten.
  std::memset(&info, 0xCC, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(info.szCSDVersion, "Service Pack 1");
  OSVERSIONINFOEXA ex;
  ex.dwOSVersionInfoSize = sizeof(ex);
  // The same call fills the longer structure; the size field tells it which of the two it was
  // given.
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 1);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  info.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  OSVERSIONINFOA xp{};
  xp.dwMajorVersion = 5;
  xp.dwMinorVersion = 1;
  xp.dwBuildNumber = 2600;
  xp.dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strcpy(xp.szCSDVersion, "Service Pack 3");
  PlatformTestSetVersion(&xp);
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.dwBuildNumber, 2600u);
  // The structure that sets the override has no number for the service pack, only the text
  // "Service Pack 3", so the 3 has to be taken from there.
  EXPECT_EQ(ex.wServicePackMajor, 3);
}

TEST_F(SystemTest, CpuIdentification) {
#if defined(__x86_64__) || defined(__i386__)
  ASSERT_TRUE(CpuIdSupported());
  int regs[4];
  CpuId(0, 0, regs);
  // Register 0 of leaf 0 is the highest leaf available. It must reach 1 because leaf 1 is read
  // below.
  EXPECT_GE(regs[0], 1);
  char vendor[13];
  // The vendor text is spread over EBX, EDX and ECX in that order, hence the indexes 1, 3, 2.
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  vendor[12] = '\0';
  for (char c : std::string(vendor)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << vendor;
  CpuId(1, 0, regs);
  EXPECT_NE(regs[3] & (1 << 4), 0);   // time-stamp counter
  EXPECT_NE(regs[3] & (1 << 26), 0);  // SSE2: every x86-64 has it
  CpuId(0x7FFFFFFF, 0, regs);         // beyond the maximum: zeros
  EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0);
#endif
  uint64_t t1 = ReadTimeStampCounter();
  Sleep(1);
  EXPECT_GT(ReadTimeStampCounter(), t1);
}

TEST_F(SystemTest, HeapBlocks) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0);
  // The size is the one asked for, not a rounded one.
  EXPECT_EQ(HeapSize(heap, 0, zeroed), 100u);
  std::memset(zeroed, 0x5A, 100);
  // Growing with the zero flag clears only the new part: bytes 0 to 99 keep 0x5A and 100 to 299
  // are 0. From here on only the new pointer may be used.
  auto* grown = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, zeroed, 300));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[99], 0x5A);
  EXPECT_EQ(grown[100], 0);
  EXPECT_EQ(grown[299], 0);
  EXPECT_EQ(HeapSize(heap, 0, grown), 300u);
  // A refused growth in place leaves the block valid and still owned by the caller, as the next
  // lines rely on.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 400), nullptr);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, grown, 50), grown);
  EXPECT_EQ(HeapSize(heap, 0, grown), 50u);
  EXPECT_TRUE(HeapFree(heap, 0, grown));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  // So close to the largest size that adding any bookkeeping of more than 8 bytes would wrap to a
  // small number.
  EXPECT_EQ(HeapAlloc(heap, 0, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(HeapAlloc(nullptr, 0, 8), nullptr);
  // A request for zero bytes still gives a real block, which has to be freed.
  void* empty = HeapAlloc(heap, 0, 0);
  EXPECT_NE(empty, nullptr);
  HeapFree(heap, 0, empty);

  // The failure switch: skip one, fail two; a failed reallocation keeps the old block.
  PlatformTestFailHeapAlloc(1, 2);
  void* first = HeapAlloc(heap, 0, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Reallocation draws on the same switch as allocation: the first call passes, the allocation
  // after it and this one fail, and the next allocation works again.
  EXPECT_EQ(HeapReAlloc(heap, 0, first, 64), nullptr);
  EXPECT_EQ(HeapSize(heap, 0, first), 8u);
  void* fine = HeapAlloc(heap, 0, 8);
  EXPECT_NE(fine, nullptr);
  HeapFree(heap, 0, first);
  HeapFree(heap, 0, fine);
}

TEST_F(SystemTest, GlobalMemoryBlocks) {
  HGLOBAL moveable = GlobalAlloc(GHND, 10);
  ASSERT_NE(moveable, nullptr);
  EXPECT_EQ(GlobalSize(moveable), 10u);
  auto* bytes = static_cast<char*>(GlobalLock(moveable));
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(static_cast<void*>(bytes), moveable);  // a handle, not the bytes
  EXPECT_EQ(bytes[9], 0);
  // Nine letters and the terminator fill the 10 bytes exactly.
  std::memcpy(bytes, "clipboard", 10);
  // A second lock returns the same address and raises the lock count to 2.
  EXPECT_EQ(GlobalLock(moveable), bytes);
  EXPECT_TRUE(GlobalUnlock(moveable));    // still locked once
  EXPECT_FALSE(GlobalUnlock(moveable));   // now unlocked
  // FALSE alone does not mean failure: the error code tells "just unlocked" from "was not locked".
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(GlobalUnlock(moveable));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  HGLOBAL same = GlobalReAlloc(moveable, 20, GMEM_ZEROINIT);
  EXPECT_EQ(same, moveable);
  // Locked again after the resize, because the handle stays the same but the bytes may have moved.
  EXPECT_STREQ(static_cast<char*>(GlobalLock(moveable)), "clipboard");
  GlobalUnlock(moveable);
  EXPECT_EQ(GlobalFree(moveable), nullptr);
  EXPECT_EQ(GlobalFree(moveable), moveable);  // already freed: handed back
  HGLOBAL fixed = GlobalAlloc(GPTR, 4);
  // For a fixed block the handle is the address itself, so locking returns it unchanged.
  EXPECT_EQ(GlobalLock(fixed), fixed);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
}

TEST_F(SystemTest, EnvironmentSettings) {
  ASSERT_TRUE(SetEnvironmentVariableA("KYLIB_TEST_SETTING", "日本"));
  char buffer[16];
  // Two characters of two CP932 bytes each; the terminator is not counted.
  EXPECT_EQ(GetEnvironmentVariableA("KYLIB_TEST_SETTING", buffer, sizeof(buffer)), 4u);
  EXPECT_STREQ(buffer, "日本");
  EXPECT_STREQ(std::getenv("KYLIB_TEST_SETTING"), kytest::U8(u8"日本").c_str());  // UTF-8 for the OS
  char small[2];
  // When the buffer is too small the result is the size needed, this time with the terminator: 4 +
  // 1.
  EXPECT_EQ(GetEnvironmentVariableA("KYLIB_TEST_SETTING", small, sizeof(small)), 5u);
  ASSERT_TRUE(SetEnvironmentVariableA("KYLIB_TEST_SETTING", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("KYLIB_TEST_SETTING", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // The equals sign separates name and value in the environment, so a name cannot contain one.
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

// The sink's user pointer carries the string that collects the output.
void Collect(const char* text, void* user) { static_cast<std::string*>(user)->append(text); }

TEST_F(SystemTest, DebugOutputGoesToStandardErrorOnlyWhenAsked) {
  ::unsetenv("KYLIB_DEBUG_OUTPUT");
  // The setting is removed before this point because the test process may have inherited it.
  testing::internal::CaptureStderr();
  OutputDebugStringA("silent\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ::setenv("KYLIB_DEBUG_OUTPUT", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringA("成功しました\n");  // CP932 in, UTF-8 on the terminal
  OutputDebugStringW(u"幅\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kytest::U8(u8"成功しました\n幅\n"));
  ::unsetenv("KYLIB_DEBUG_OUTPUT");

  std::string captured;
  PlatformTestSetDebugOutputSink(Collect, &captured);
  OutputDebugStringA("123:");
  OutputDebugStringA("\t完了\n");
  // The sink works without the environment setting and gets the CP932 bytes unconverted, with
  // nothing added between two calls.
  EXPECT_EQ(captured, "123:\t完了\n");
}

}  // namespace
