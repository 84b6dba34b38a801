// The log file.
#include "core/log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/process_lock.h"
#include "core/text.h"
#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace {

#define LOG_FOLDER_BYTES 1024
#define LOG_NAME_BYTES 260
#define LOG_FORMAT_BYTES 1024
#define LOG_SMALL_BUFFER 256

// Start-up settings: set by the application before StartLibrary, kept across shut-down.
struct LogSettings {
  int off;
  int datedName;
  int noTimeStamp;
  char folder[LOG_FOLDER_BYTES];
};

// What the log keeps between writes. Everything below is guarded by the log lock; the time
// function pointer is read without it.
struct LogState {
  char fileName[LOG_NAME_BYTES];
  int tabDepth;
  int midLine;
  DWORD startTime;
};

LogSettings settings = {0, 0, 0, ""};
LogState state = {"Log.txt", 0, 0, 0};
std::atomic<LogTimeFunction> timeFunction{nullptr};
std::atomic<int (*)()> networkErrorFunction{nullptr};

// One lock serialises every write, so that lines from several threads neither interleave
// nor lose each other's time stamps and tabs, and no write meets the file opened by another.
// It is never held while memory is allocated (the allocator writes to the log under its own
// lock, so the order is always allocator lock, then log lock).
CRITICAL_SECTION& LogLock() {
  static ProcessLock lock;
  return lock.section;
}

struct LogLockGuard {
  LogLockGuard() { EnterCriticalSection(&LogLock()); }
  ~LogLockGuard() { LeaveCriticalSection(&LogLock()); }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;
};

void CopyBounded(char* destination, size_t size, const char* source) {
  size_t length = std::strlen(source);
  if (length >= size) length = size - 1;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

// True when the text's last character is a single-byte path separator (not the trail byte of
// a double-byte character such as "ソ", 0x83 0x5C).
bool EndsWithSeparator(const char* text) {
  int charSet = GetCharCodeKind();
  const char* last = nullptr;
  for (const char* p = text; *p != '\0'; p += CharByteCount(p, charSet)) last = p;
  if (last == nullptr || IsLeadByte(last, charSet)) return false;
  return *last == '\\' || *last == '/';
}

int BuildPathLocked(char* buffer, int bufferSize) {
  if (settings.folder[0] == '\0') return -1;
  const char* separator = EndsWithSeparator(settings.folder) ? "" : "\\";
  int written = std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s%s%s", settings.folder, separator, state.fileName);
  if (written < 0 || written >= bufferSize) return -1;
  return 0;
}

// Cuts a text that vsnprintf truncated at length so that no lead byte is left without its
// trail byte.
int TrimToCharBoundary(const char* text, int length) {
  int charSet = GetCharCodeKind();
  int position = 0;
  while (position < length) {
    int step = IsLeadByte(text + position, charSet) ? 2 : 1;
    if (position + step > length) break;
    position += step;
  }
  return position;
}

// Writes bytes to the open file and the debugger output.
void WriteOut(HANDLE file, const char* bytes, DWORD count) {
  if (count == 0) return;
  DWORD written = 0;
  WriteFile(file, bytes, count, &written, nullptr);
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

int SetLogOff(int off) {
  LogLockGuard guard;
  settings.off = off != 0;
  return 0;
}

int SetLogDatedName(int dated) {
  LogLockGuard guard;
  settings.datedName = dated != 0;
  return 0;
}

int SetLogNoTimeStamp(int noTimeStamp) {
  LogLockGuard guard;
  settings.noTimeStamp = noTimeStamp != 0;
  return 0;
}

int SetLogFolder(const char* folder) {
  if (folder == nullptr) folder = "";
  if (std::strlen(folder) >= LOG_FOLDER_BYTES) return -1;
  LogLockGuard guard;
  CopyBounded(settings.folder, sizeof(settings.folder), folder);
  return 0;
}

void LogResetSettings() {
  LogLockGuard guard;
  settings.off = 0;
  settings.datedName = 0;
  settings.noTimeStamp = 0;
  settings.folder[0] = '\0';
  CopyBounded(state.fileName, sizeof(state.fileName), "Log.txt");
  state.tabDepth = 0;
  state.midLine = 0;
}

void LogSetTimeFunction(LogTimeFunction function) { timeFunction.store(function); }
LogTimeFunction LogGetTimeFunction() { return timeFunction.load(); }
void LogSetNetworkErrorFunction(int (*lastError)()) { networkErrorFunction.store(lastError); }

void LogSetDefaultFolder(const char* currentDirectory) {
  if (currentDirectory == nullptr) return;
  LogLockGuard guard;
  if (settings.folder[0] == '\0') CopyBounded(settings.folder, sizeof(settings.folder), currentDirectory);
}

const char* LogGetFolder() { return settings.folder; }
const char* LogGetFileName() { return state.fileName; }

int LogBuildPath(char* buffer, int bufferSize) {
  LogLockGuard guard;
  return BuildPathLocked(buffer, bufferSize);
}

void LogDatedFileName(const SYSTEMTIME& time, char* buffer, int bufferSize) {
  if (buffer == nullptr || bufferSize <= 0) return;
  std::snprintf(buffer, static_cast<size_t>(bufferSize), "Log%u_%u_%u_%u_%u_%u.txt", time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond);
}

int StartLogFile() {
  LogLockGuard guard;
  if (settings.off) return 0;
  if (settings.datedName) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LogDatedFileName(now, state.fileName, sizeof(state.fileName));
  } else {
    CopyBounded(state.fileName, sizeof(state.fileName), "Log.txt");
  }
  // The file that is cleared is the one the writes go to: folder and name.
  char path[LOG_FOLDER_BYTES + LOG_NAME_BYTES + 2];
  if (BuildPathLocked(path, sizeof(path)) == 0) {
    DeleteFileA(path);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  state.tabDepth = 0;
  state.midLine = 0;
  LogTimeFunction clock = timeFunction.load();
  state.startTime = clock != nullptr ? clock() : 0;
  return 0;
}

// ---- writing ----------------------------------------------------------------------------------

int LogWrite(const char* text) {
  LogTimeFunction clock = timeFunction.load();
  if (clock == nullptr || text == nullptr) return -1;
  size_t length = std::strlen(text);
  if (length == 0) return -1;  // nothing to write: no time stamp, the line state stays

  // Line ends: every bare line feed up to the first CR LF becomes CR LF; the rest is copied as
  // it stands. Twice the length plus one is the most this can produce.
  char smallBuffer[LOG_SMALL_BUFFER];
  size_t capacity = length * 2 + 1;
  char* converted = smallBuffer;
  if (capacity > sizeof(smallBuffer)) {
    if (length > static_cast<size_t>(INT32_MAX / 2 - 256)) return -1;
    converted = static_cast<char*>(MemAlloc(static_cast<int>(capacity), nullptr, -1));
    if (converted == nullptr) return -1;
  }
  int charSet = GetCharCodeKind();
  size_t in = 0, out = 0;
  while (in < length) {
    if (text[in] == '\n') {
      if (in > 0 && text[in - 1] == '\r') {
        std::memcpy(converted + out, text + in, length - in);
        out += length - in;
        break;
      }
      converted[out++] = '\r';
      converted[out++] = '\n';
      ++in;
      continue;
    }
    int step = CharByteCount(text + in, charSet);
    for (int i = 0; i < step; ++i) converted[out++] = text[in++];
  }
  converted[out] = '\0';

  {
    LogLockGuard guard;
    char path[LOG_FOLDER_BYTES + LOG_NAME_BYTES + 2];
    if (!settings.off && BuildPathLocked(path, sizeof(path)) == 0) {
      HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        SetFilePointer(file, 0, nullptr, FILE_END);
        if (!state.midLine) {
          if (!settings.noTimeStamp) {
            char stamp[32];
            int stampLength = std::snprintf(stamp, sizeof(stamp), "%d:", static_cast<int>(clock() - state.startTime));
            WriteOut(file, stamp, static_cast<DWORD>(stampLength));
            OutputDebugStringA(stamp);
          }
          if (state.tabDepth > 0) {
            char tabs[64];
            int remaining = state.tabDepth;
            while (remaining > 0) {
              int chunk = remaining < static_cast<int>(sizeof(tabs)) - 1 ? remaining : static_cast<int>(sizeof(tabs)) - 1;
              std::memset(tabs, '\t', static_cast<size_t>(chunk));
              tabs[chunk] = '\0';
              WriteOut(file, tabs, static_cast<DWORD>(chunk));
              OutputDebugStringA(tabs);
              remaining -= chunk;
            }
          }
        }
        WriteOut(file, converted, static_cast<DWORD>(out));
        OutputDebugStringA(converted);
        state.midLine = converted[out - 1] != '\n';
        CloseHandle(file);
      }
    }
  }

  if (converted != smallBuffer) MemFree(converted);
  return -1;
}

int LogFormatLine(char* buffer, int bufferSize, const char* format, va_list args) {
  if (buffer == nullptr || bufferSize < 2) return 0;
  // Room for the line feed and the terminator.
  int written = std::vsnprintf(buffer, static_cast<size_t>(bufferSize - 1), format, args);
  if (written < 0) written = 0;
  if (written > bufferSize - 2) written = TrimToCharBoundary(buffer, bufferSize - 2);
  buffer[written] = '\n';
  buffer[written + 1] = '\0';
  return written + 1;
}

int LogWriteFormatV(const char* format, va_list args) {
  if (timeFunction.load() == nullptr) return -1;
  char buffer[LOG_FORMAT_BYTES];
  LogFormatLine(buffer, sizeof(buffer), format, args);
  return LogWrite(buffer);
}

int LogWriteFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWriteFormatV(format, args);
  va_end(args);
  return -1;
}

int LogWriteWide(const char16_t* text) {
  if (timeFunction.load() == nullptr || text == nullptr) return -1;
  // A UTF-16 code unit becomes at most two CP932 bytes: 1024 units need 2048 bytes and the
  // terminator. Longer texts get a tracked buffer of their exact size.
  char smallBuffer[LOG_FORMAT_BYTES * 2 + 1];
  char* converted = smallBuffer;
  int needed = WideCharToMultiByte(932, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return -1;
  if (needed > static_cast<int>(sizeof(smallBuffer))) {
    converted = static_cast<char*>(MemAlloc(needed, nullptr, -1));
    if (converted == nullptr) return -1;
  }
  int capacity = converted == smallBuffer ? static_cast<int>(sizeof(smallBuffer)) : needed;
  int bytes = WideCharToMultiByte(932, 0, text, -1, converted, capacity, nullptr, nullptr);
  if (bytes <= 0) bytes = 1;
  converted[bytes - 1] = '\0';
  LogWrite(converted);
  if (converted != smallBuffer) MemFree(converted);
  return -1;
}

int LogWriteWideFormat(const char16_t* format, ...) {
  if (timeFunction.load() == nullptr || format == nullptr) return -1;
  char16_t buffer[LOG_FORMAT_BYTES];
  va_list args;
  va_start(args, format);
  // Room for the line feed and the terminator.
  int length = WideFormatV(buffer, LOG_FORMAT_BYTES - 1, format, args);
  va_end(args);
  buffer[length] = u'\n';
  buffer[length + 1] = 0;
  return LogWriteWide(buffer);
}

int LogNetworkError(const char* format, ...) {
  if (timeFunction.load() == nullptr) return -1;
  char text[LOG_FORMAT_BYTES];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written >= static_cast<int>(sizeof(text))) text[TrimToCharBoundary(text, sizeof(text) - 1)] = '\0';
  int (*lastError)() = networkErrorFunction.load();
  return LogWriteFormat("ネットワークログ。%s[%d]", text, lastError != nullptr ? lastError() : 0);
}

int LogIndent() {
  LogLockGuard guard;
  ++state.tabDepth;
  return 0;
}

int LogUnindent() {
  LogLockGuard guard;
  if (state.tabDepth > 0) --state.tabDepth;
  return 0;
}

int LogGetTabDepth() {
  LogLockGuard guard;
  return state.tabDepth;
}

void LogSetTabDepth(int depth) {
  LogLockGuard guard;
  state.tabDepth = depth < 0 ? 0 : depth;
}
