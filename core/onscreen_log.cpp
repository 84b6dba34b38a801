// The on-screen log: 80 lines of text with a font of their own, drawn over the screen by the
// flip while enabled. Set-up, drawing and shut-down run on the main thread; lines may be added
// from any thread.
#include <cstring>

#include "core/log.h"
#include "core/process_lock.h"
#include "core/text.h"
#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace {

// Keeps recent text in a fixed array of lines and paints it through hook functions that supply the
// font, the screen height and the line drawing. Added text goes to the end of the last line, and
// once the array is full the oldest line scrolls out. Drawing sets the log up on demand and
// replaces a lost font first. Text that arrives before set-up or after shut-down is refused with
// -1.
struct OnScreenLog {
  int setUp;
  int enabled;
  int fontHandle;
  int fontLost;  // set by the font system when it deletes the font
  int fontSize;
  int lineCount;    // lines in use, the last one being written
  int columnBytes;  // bytes in the last line
  char lines[ONSCREEN_LOG_LINES][ONSCREEN_LOG_LINE_BYTES];
};

OnScreenLog screenLog = {};
OnScreenLogHooks hooks = {};

CRITICAL_SECTION& LinesLock() {
  static ProcessLock lock;
  return lock.section;
}

struct LinesGuard {
  LinesGuard() { EnterCriticalSection(&LinesLock()); }
  ~LinesGuard() { LeaveCriticalSection(&LinesLock()); }
};

// The flag is cleared before the hook gets its address, so a loss reported later is not
// overwritten. Every failure leaves it at 1, which makes the next DrawOnScreenLog try again.
int CreateLogFont() {
  screenLog.fontLost = 0;
  if (hooks.createFont == nullptr) {
    screenLog.fontHandle = -1;
    screenLog.fontLost = 1;
    return -1;
  }
  screenLog.fontHandle = hooks.createFont(screenLog.fontSize, 4, 1, &screenLog.fontLost);
  if (screenLog.fontHandle < 0) screenLog.fontLost = 1;
  return screenLog.fontHandle < 0 ? -1 : 0;
}

void NewLineLocked() {
  if (screenLog.lineCount == ONSCREEN_LOG_LINES) {
    std::memmove(screenLog.lines[0], screenLog.lines[1], sizeof(screenLog.lines[0]) * (ONSCREEN_LOG_LINES - 1));
    std::memset(screenLog.lines[ONSCREEN_LOG_LINES - 1], 0, sizeof(screenLog.lines[0]));
  } else {
    ++screenLog.lineCount;
  }
  screenLog.columnBytes = 0;
}

}  // namespace

void SetOnScreenLogHooks(const OnScreenLogHooks* newHooks) {
  if (newHooks == nullptr)
    hooks = OnScreenLogHooks{};
  else
    hooks = *newHooks;
}

int SetOnScreenLogEnabled(int enabled) {
  screenLog.enabled = enabled != 0;
  return 0;
}

int OnScreenLogIsSetUp() { return screenLog.setUp; }
int OnScreenLogIsEnabled() { return screenLog.enabled; }

int InitializeOnScreenLog() {
  if (hooks.canSetUp == nullptr || !hooks.canSetUp()) return -1;
  if (screenLog.setUp) return 0;
  screenLog.fontSize = ONSCREEN_LOG_FONT_SIZE;
  screenLog.fontHandle = -1;
  screenLog.fontLost = 1;
  // The result is ignored on purpose of set-up: without a font the log still collects text, and
  // drawing retries the font.
  CreateLogFont();
  screenLog.enabled = 0;
  {
    LinesGuard guard;
    std::memset(screenLog.lines, 0, sizeof(screenLog.lines));
    screenLog.lineCount = 0;
    screenLog.columnBytes = 0;
  }
  screenLog.setUp = 1;
  return 0;
}

int DrawOnScreenLog() {
  if (!screenLog.setUp && InitializeOnScreenLog() != 0) return -1;
  if (screenLog.fontLost) CreateLogFont();
  if (hooks.drawLine == nullptr || hooks.screenHeight == nullptr || screenLog.fontHandle < 0) return -1;
  int shown = hooks.screenHeight() / screenLog.fontSize;
  if (shown > ONSCREEN_LOG_LINES) shown = ONSCREEN_LOG_LINES;
  char line[ONSCREEN_LOG_LINE_BYTES];
  for (int i = 0; i < shown; ++i) {
    {
      // The lock covers just the copy, so the drawing hook runs without it.
      LinesGuard guard;
      std::memcpy(line, screenLog.lines[i], sizeof(line));
    }
    line[ONSCREEN_LOG_LINE_BYTES - 1] = '\0';
    if (line[0] != '\0') hooks.drawLine(0, i * screenLog.fontSize, line, screenLog.fontHandle);
  }
  return 0;
}

int TerminateOnScreenLog() {
  if (!screenLog.setUp) return 0;
  // A font marked lost is already deleted, so its handle must not be passed on.
  if (screenLog.fontHandle >= 0 && !screenLog.fontLost && hooks.deleteFont != nullptr)
    hooks.deleteFont(screenLog.fontHandle);
  screenLog.fontHandle = -1;
  screenLog.fontLost = 1;
  screenLog.setUp = 0;
  screenLog.enabled = 0;
  return 0;
}

int OnScreenLogAddText(const char* text) {
  if (!screenLog.setUp || text == nullptr) return -1;
  LinesGuard guard;
  int charSet = GetCharCodeKind();
  // Without a first line, the index lineCount - 1 below would be -1.
  if (screenLog.lineCount == 0) NewLineLocked();
  for (const char* p = text; *p != '\0';) {
    if (*p == '\n') {
      NewLineLocked();
      ++p;
      continue;
    }
    if (*p == '\r') {
      ++p;
      continue;
    }
    int step = CharByteCount(p, charSet);
    // One byte stays reserved for the terminator. A two-byte character with only one byte left
    // moves whole to the next line.
    if (screenLog.columnBytes + step > ONSCREEN_LOG_LINE_BYTES - 1) NewLineLocked();
    char* line = screenLog.lines[screenLog.lineCount - 1];
    std::memcpy(line + screenLog.columnBytes, p, static_cast<size_t>(step));
    screenLog.columnBytes += step;
    line[screenLog.columnBytes] = '\0';
    p += step;
  }
  return 0;
}

// Index 0 is the oldest line. The result points into the live array, so later text can change it.
const char* OnScreenLogLine(int index) {
  if (!screenLog.setUp || index < 0 || index >= ONSCREEN_LOG_LINES) return nullptr;
  return screenLog.lines[index];
}
