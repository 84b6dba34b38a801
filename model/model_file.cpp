/*
 * Loads a file whole, or probes for it by opening it, with all access going through
 * g_StreamFunctionTable.
 */
#include "model/model_file.h"

#include <cstdio>

#include "core/memory.h"
#include "file/stream.h"

void* ModelReadWholeFile(const char* path, size_t* size, bool* allocFailed) {
  *allocFailed = false;
  *size = 0;
  FileHandle f = g_StreamFunctionTable.Open(path, 0, 1, 0);
  if (f == 0) return nullptr;
  g_StreamFunctionTable.Seek(f, 0, SEEK_END);
  long length = g_StreamFunctionTable.Tell(f);
  g_StreamFunctionTable.Seek(f, 0, SEEK_SET);
  // The upper bound keeps length + 1 within MemAlloc's int argument; *allocFailed stays false
  // here.
  if (length < 0 || length > 0x7FFFFF00L) {
    g_StreamFunctionTable.Close(f);
    return nullptr;
  }
  unsigned char* data = static_cast<unsigned char*>(MemAlloc(static_cast<int>(length) + 1, __FILE__, __LINE__));
  if (!data) {
    g_StreamFunctionTable.Close(f);
    *allocFailed = true;
    return nullptr;
  }
  // An empty file skips the read and still yields a one-byte block.
  size_t got = length > 0 ? g_StreamFunctionTable.Read(data, 1, static_cast<size_t>(length), f) : 0;
  g_StreamFunctionTable.Close(f);
  // A short read is accepted; the clamp keeps the terminator in bounds, at most index 10 of 11
  // bytes for length 10.
  if (got > static_cast<size_t>(length)) got = static_cast<size_t>(length);
  data[got] = 0;
  *size = got;
  return data;
}

int ModelFileExists(const char* path) {
  FileHandle f = g_StreamFunctionTable.Open(path, 0, 1, 0);
  if (f == 0) return 0;
  // Only the open result matters, so the handle is released at once.
  g_StreamFunctionTable.Close(f);
  return 1;
}
