// The log: "Log.txt" (or a dated name) in the log folder, CP932 text with CR LF line ends,
// each line starting with the milliseconds since the log was started and the tab depth.
// The file is opened, appended to and closed for every write, so it survives a crash up to
// its last line. Every write also goes to the debugger output.
#pragma once

#include <cstdarg>

#include "platform/win/windows.h"

// ---- state shared with start-up and shut-down -----------------------------------------------

// The multimedia library's millisecond clock (timeGetTime). Start-up hands it over once it
// has loaded the library and shut-down takes it back (null) when it frees it: while it is
// null nothing is written at all. Tests install a clock of their own.
typedef DWORD (*LogTimeFunction)();
void LogSetTimeFunction(LogTimeFunction timeFunction);
LogTimeFunction LogGetTimeFunction();
// The socket library's last error (WSAGetLastError) for LogNetworkError; null reads as 0.
void LogSetNetworkErrorFunction(int (*lastError)());

// Start-up, step "store the current directory": sets the log folder to the current directory
// when the application has not chosen one.
void LogSetDefaultFolder(const char* currentDirectory);
const char* LogGetFolder();
// The file name the log writes to ("Log.txt" or the dated name of the last StartLogFile).
const char* LogGetFileName();
// The full path written to: folder, a separator when the folder has none at its end, file
// name. Returns 0, or -1 when the folder is empty or the path does not fit.
int LogBuildPath(char* buffer, int bufferSize);
// The dated file name for a local time: "Log" year_month_day_hour_minute_second ".txt", each in
// decimal without leading zeros (Log2012_4_5_9_5_30.txt).
void LogDatedFileName(const SYSTEMTIME& time, char* buffer, int bufferSize);
// Deletes the log file and creates it empty, chooses the file name, resets the tab depth and
// the mid-line state and notes the start time. Does nothing with the log switched off.
int StartLogFile();
// Start-up settings of the log back to their defaults (log on, "Log.txt", time stamps, no
// folder); for tests that need a clean state.
void LogResetSettings();

// ---- writing ----------------------------------------------------------------------------------

// Every writer returns -1, so that a caller logs a failure and returns it in one statement.
int LogWrite(const char* text);
// Formats into 1024 bytes (longer results are cut at a character boundary), ends the line.
int LogWriteFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogWriteFormatV(const char* format, va_list args);
// UTF-16 text, converted with code page 932.
int LogWriteWide(const char16_t* text);
// A UTF-16 printf format (see WideFormat in core/text.h) into 1024 code units, ends the line.
int LogWriteWideFormat(const char16_t* format, ...);
// "ネットワークログ。<text>[<socket library's last error>]".
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tab depth plus one; minus one while above 0. Both return 0.
int LogIndent();
int LogUnindent();
int LogGetTabDepth();
void LogSetTabDepth(int depth);  // negative values are taken as 0

// The bounded formatting behind the formatted writers, for other fatal-message writers too:
// formats into buffer (bufferSize bytes, at least 2), cuts the text at a character boundary
// so that "\n" and the terminator always fit, and appends "\n". Returns the length written.
int LogFormatLine(char* buffer, int bufferSize, const char* format, va_list args);

// ---- on-screen log ----------------------------------------------------------------------------

#define ONSCREEN_LOG_LINES 80
#define ONSCREEN_LOG_LINE_BYTES 255
#define ONSCREEN_LOG_FONT_SIZE 16

// What the on-screen log needs of the window, the drawing device and the font system. The
// font system fills these in once it exists; until then the on-screen log cannot be set up.
struct OnScreenLogHooks {
  // 1 when the DirectDraw interface and a main window exist.
  int (*canSetUp)();
  // Creates the log's font (size 16, thickness 4, font type 1, the default font name) and
  // registers lostFlag, which the font system sets to 1 when it deletes the font. Returns the
  // font handle or -1.
  int (*createFont)(int size, int thickness, int fontType, int* lostFlag);
  int (*deleteFont)(int fontHandle);
  int (*screenHeight)();
  // Draws one line at (x, y), white text with a black edge.
  int (*drawLine)(int x, int y, const char* text, int fontHandle);
};
void SetOnScreenLogHooks(const OnScreenLogHooks* hooks);  // null removes them

// Start-up: sets the on-screen log up (font, 80 empty lines, enabled flag 0); -1 when the
// device or the window are missing, 0 when it is already set up.
int InitializeOnScreenLog();
// Called by the flip while the enabled flag is 1: draws the lines that fit on the screen.
int DrawOnScreenLog();
// Shut-down: deletes the font and marks the on-screen log as not set up.
int TerminateOnScreenLog();
int OnScreenLogIsSetUp();
int OnScreenLogIsEnabled();
// Appends text to the on-screen lines: each line feed starts a new line, a line longer than
// 254 bytes wraps at a character boundary, and the oldest line scrolls out when all 80 are
// used. Carriage returns are dropped. Returns 0, -1 when not set up.
int OnScreenLogAddText(const char* text);
// The text of line i (0 = top), or null outside 0..79 or when not set up.
const char* OnScreenLogLine(int index);
