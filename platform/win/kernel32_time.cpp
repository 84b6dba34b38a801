// Time: the performance counter (10 MHz, monotonic), tick counts, local and system time, and
// FILETIME conversions.
#include <time.h>

#include <cstring>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

// Converts between three clocks' forms: the host's timespec, the split SYSTEMTIME fields, and
// FILETIME, a 64-bit count of 100 ns units from 1601 held in two 32-bit halves. FILETIME
// arithmetic is done on the joined 64-bit value and split again at the end. Counter and tick
// readings come from the monotonic clock, so setting the system date does not move them, while the
// date functions read the realtime clock. The functions keep no state of their own between calls.
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;  // 1970-01-01 as a FILETIME
constexpr int64_t kPerformanceFrequency = 10000000;

// The halves are joined before any arithmetic so that carries cross the 32-bit boundary; high
// 0x019DB1DE with low 0xD53E8000 gives 0x019DB1DED53E8000, the Unix epoch constant.
uint64_t Join(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME Split(uint64_t v) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return t;
}

int64_t MonotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// struct tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 1 becomes
// February 2000. It has no milliseconds, hence the separate argument.
void FromTm(const struct tm& tm, WORD milliseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = milliseconds;
}

// The offset of local time from UTC now, in 100 ns units (Windows converts file times with
// the current bias).
int64_t CurrentBias100ns() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC, daylight saving included: UTC+9 gives 32400, which
  // becomes 324000000000 units.
  return static_cast<int64_t>(local.tm_gmtoff) * 10000000LL;
}

}  // namespace

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  int64_t value = seconds * 10000000LL + nanoseconds / 100 + kUnixEpochIn100ns;
  // Times before 1601 have no FILETIME and are clamped to 0, which keeps the unsigned cast from
  // turning them into huge values.
  if (value < 0) value = 0;
  return Split(static_cast<uint64_t>(value));
}

}  // namespace kernel

using namespace kernel;

BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (PerformanceCounterAbsent()) {
    frequency->QuadPart = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

BOOL QueryPerformanceCounter(PLARGE_INTEGER count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (PerformanceCounterAbsent()) {
    count->QuadPart = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The divisor is 100 ns per count, so 1.5 s of monotonic time reads as 15000000. It must stay a
  // whole number if the frequency changes.
  count->QuadPart = MonotonicNanoseconds() / (1000000000LL / kPerformanceFrequency);
  return TRUE;
}

// Keeps the low 32 bits, so the value wraps to 0 after about 49.7 days; compare ticks by unsigned
// subtraction.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(MonotonicNanoseconds() / 1000000LL); }

void GetLocalTime(LPSYSTEMTIME out) {
  if (!out) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  FromTm(tm, static_cast<WORD>(ts.tv_nsec / 1000000), out);
}

void GetSystemTime(LPSYSTEMTIME out) {
  if (!out) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  FromTm(tm, static_cast<WORD>(ts.tv_nsec / 1000000), out);
}

void GetSystemTimeAsFileTime(LPFILETIME out) {
  if (!out) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *out = FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localTime) {
  if (!fileTime || !localTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Input with the top bit set turns negative in the signed cast and is refused below. The input
  // is read in full before the result is stored, so both pointers may name the same FILETIME.
  int64_t value = static_cast<int64_t>(Join(*fileTime)) + CurrentBias100ns();
  if (value < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *localTime = Split(static_cast<uint64_t>(value));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localTime, LPFILETIME fileTime) {
  if (!fileTime || !localTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Subtracts what FileTimeToLocalFileTime adds, so a round trip is exact while the current bias
  // stays the same.
  int64_t value = static_cast<int64_t>(Join(*localTime)) - CurrentBias100ns();
  if (value < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = Split(static_cast<uint64_t>(value));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t value = Join(*fileTime);
  if (value > 0x7FFFFFFFFFFFFFFFull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t sinceUnix = static_cast<int64_t>(value) - kUnixEpochIn100ns;
  int64_t seconds = sinceUnix / 10000000LL;
  int64_t rest = sinceUnix % 10000000LL;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. One unit
  // before the epoch gives seconds 0 and rest -1, corrected to -1 and 9999999, that is
  // 23:59:59.999 on 1969-12-31.
  if (rest < 0) {
    rest += 10000000LL;
    seconds -= 1;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FromTm(tm, static_cast<WORD>(rest / 10000), systemTime);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (!systemTime || !fileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& s = *systemTime;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (s.wYear % 4 == 0 && s.wYear % 100 != 0) || s.wYear % 400 == 0;
  // The month is tested before it indexes kDays; short-circuit evaluation makes that order
  // necessary. wDayOfWeek is not looked at.
  if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
      s.wDay > kDays[s.wMonth - 1] + ((s.wMonth == 2 && leap) ? 1 : 0) || s.wHour > 23 || s.wMinute > 59 ||
      s.wSecond > 59 || s.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = s.wYear - 1900;
  tm.tm_mon = s.wMonth - 1;
  tm.tm_mday = s.wDay;
  tm.tm_hour = s.wHour;
  tm.tm_min = s.wMinute;
  tm.tm_sec = s.wSecond;
  // timegm reads the fields as UTC, whatever the host's time zone; mktime would shift the result
  // by the local offset.
  time_t t = timegm(&tm);
  // 1601-01-01 00:00 gives t = -11644473600, whose product cancels the epoch constant exactly, so
  // the result is 0, the lowest this function can return.
  int64_t value = static_cast<int64_t>(t) * 10000000LL + static_cast<int64_t>(s.wMilliseconds) * 10000LL + kUnixEpochIn100ns;
  *fileTime = Split(static_cast<uint64_t>(value));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  // Compares the joined values as unsigned, so the high half decides first. Both pointers must be
  // non-null.
  uint64_t x = Join(*a), y = Join(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
