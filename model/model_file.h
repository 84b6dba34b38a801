// Whole-file reads of the model loader through the stream function table (the archive-aware
// file layer by default).
#pragma once

#include <cstddef>

// The file's bytes in a MemAlloc block with one zero byte after them, or null: *allocFailed
// tells a failed allocation from a file that cannot be opened or read.
void* ModelReadWholeFile(const char* path, size_t* size, bool* allocFailed);
// 1 when the file can be opened.
int ModelFileExists(const char* path);
