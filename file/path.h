// Path functions of the file layer: absolute paths, splitting, relative paths, temporary files.
//
// Paths follow the library's rules: both separators, drive letters ("C:") and "\\server"
// forms parse as written. On this system the root "/" stands where a drive "X:" stands: a path
// that starts with one separator is absolute below the root. Results use '\' as separator
// (the platform layer turns it into '/' when a file is opened). Every output has a capacity;
// a result that does not fit is refused (-1, empty output), never cut or overflowed.
#pragma once

#include <cstddef>

#include "platform/win/windows.h"

constexpr size_t kLayerPathSize = 256;  // the file layer's path buffers

// The absolute form of path against base (the current directory of the stream function table
// when null): "." components dropped, ".." taken back, drive letters kept as written.
int GetFullPath(const char* path, char* out, const char* base = nullptr, size_t outSize = kLayerPathSize);
int GetFullPathWide(const char16_t* path, char16_t* out, const char16_t* base = nullptr,
                    size_t outSize = kLayerPathSize);
// The upper-case absolute path used to match archives (a to z only; double-byte characters
// kept), against the process's current directory.
int GetUpperAbsolutePath(const char* path, char* out, size_t outSize = kLayerPathSize);
// The same path with its letter case kept: byte for byte the same length and separators as
// the upper-case form, apart from the case of a to z.
int GetProcessAbsolutePath(const char* path, char* out, size_t outSize = kLayerPathSize);

// Splits at the last '\', '/' or ':' (double-byte aware): the file name follows it, the
// directory part is what lies before it (empty when there is none). Either output may be null.
int SplitPath(const char* path, char* fileName, char* directory, size_t outSize = kLayerPathSize);
int SplitPathWide(const char16_t* path, char16_t* fileName, char16_t* directory, size_t outSize = kLayerPathSize);

// The path of file relative to the directory base: "B\x.png", "..\B\x.png", or the absolute
// path when the two lie on different drives (or servers).
int GetRelativePath(const char* filePath, const char* base, char* out, size_t outSize = kLayerPathSize);
int GetRelativePathWide(const char16_t* filePath, const char16_t* base, char16_t* out,
                        size_t outSize = kLayerPathSize);

// Creates a new empty file for writing in the system's temporary folder (name prefix "tmp").
// Returns its handle (INVALID_HANDLE_VALUE on failure); its absolute name goes to name
// (MAX_PATH bytes) when given.
HANDLE CreateTempFile(char* name);
