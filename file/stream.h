// Streams: the library-wide table of twelve file operations, and the six stream operations
// from which every loader reads, over a file of the table or over a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kylib/KyLib.h"

// The table every file of the library is opened through. Start-up fills it with the default
// set (SetStreamFunctionTable(nullptr)); an application may copy its own over it.
extern StreamFunctionTable g_StreamFunctionTable;

// 1 when the default table is the plain disk set instead of the archive-aware set.
extern int g_DiskOnlyMode;

// Start-up: the default table (SetStreamFunctionTable(nullptr)). Returns 0.
int SelectDefaultFileAccess();

// Six stream operations, each with the arguments of the table operation of the same name.
struct StreamDataOps {
  int (*Tell)(FileHandle handle);
  int (*Seek)(FileHandle handle, int32_t offset, int origin);
  size_t (*Read)(void* buffer, size_t blockSize, size_t blockCount, FileHandle handle);
  int (*Eof)(FileHandle handle);
  int (*IdleCheck)(FileHandle handle);
  int (*Close)(FileHandle handle);
};

// What a loader reads from: the operations and the handle they act on.
struct StreamData {
  StreamDataOps ops;
  FileHandle handle;
};

// Forward to the current StreamFunctionTable (the handle is a table file handle).
extern const StreamDataOps FileStreamDataOps;
// Act on a MemStream (the handle is a MemStream pointer).
extern const StreamDataOps MemStreamDataOps;

// A read position over caller-owned memory.
struct MemStream {
  const unsigned char* data;
  int32_t size;
  int32_t position;
  int32_t endFlag;
};

// A new MemStream at position 0, or null when allocation fails (or size is 2 GiB or more).
MemStream* MemStreamOpen(const void* data, size_t size);
int MemStreamTell(FileHandle stream);
int MemStreamSeek(FileHandle stream, int32_t offset, int origin);
size_t MemStreamRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle stream);
int MemStreamEof(FileHandle stream);
int MemStreamIdleCheck(FileHandle stream);
int MemStreamClose(FileHandle stream);  // frees the record, not the memory

inline StreamData MakeFileStreamData(FileHandle file) { return StreamData{FileStreamDataOps, file}; }
inline StreamData MakeMemStreamData(MemStream* stream) {
  return StreamData{MemStreamDataOps, reinterpret_cast<FileHandle>(stream)};
}
