// The log: "Log.txt" (or a dated name) in the log folder, CP932 text with CR LF line ends,
// each line starting with the milliseconds since the log was started and the tab depth.
#pragma once

#include <cstdarg>

int StartLogFile();
// Every writer returns -1, so that a caller logs a failure and returns it in one statement.
int LogWrite(const char* text);
int LogWriteFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogWriteWide(const char16_t* text);
int LogWriteWideFormat(const char16_t* format, ...);
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogIndent();
int LogUnindent();
