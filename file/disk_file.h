// The disk set of the stream function table: plain files through the operating system, either
// synchronously or served by a file access thread of their own with an optional 128 KiB
// read-ahead cache.
#pragma once

#include <cstdint>

#include "file/stream.h"
#include "platform/win/windows.h"

constexpr uint32_t kDiskFileCacheSize = 131072;
constexpr int kDiskFilePathSize = 260;

// Commands handed to a file access thread.
enum DiskFileCommand : int {
  kDiskCommandOpen = 0,
  kDiskCommandCloseFile = 1,
  kDiskCommandRead = 2,
  kDiskCommandSeek = 3,
  kDiskCommandEnd = 4,
};

// The part of a DiskFile that its file access thread works on. The caller's position, size
// and end flag lie before it and are never touched by the thread.
struct DiskFileThreadData {
  DWORD threadId;
  HANDLE thread;
  HANDLE threadFile;    // owned by the thread
  HANDLE requestEvent;  // manual reset, set by the caller to hand over a command
  HANDLE doneEvent;     // manual reset, set by the thread while it is idle
  int command;
  int threadEnded;
  int openFailed;
  char path[kDiskFilePathSize];
  void* readDestination;
  uint32_t readPosition;
  uint32_t readBytes;
  uint32_t seekPosition;
  uint8_t* cache;       // kDiskFileCacheSize bytes, or null
  uint32_t cacheStart;  // file position of the cache's first byte
  uint32_t cacheFill;   // valid bytes from the start of the cache
};

struct DiskFile {
  HANDLE file;   // synchronous mode only
  int threaded;  // 1 when a file access thread serves the file
  int useCache;
  int asyncRead;
  int endFlag;        // set by a read that finds nothing more, cleared by Seek
  uint32_t position;  // read position, kept on the caller's side
  uint32_t size;      // taken at open
  DiskFileThreadData thread;
};

// The twelve operations of the disk set (their handles are DiskFile pointers).
FileHandle DiskOpen(const char* path, int useCache, int blockRead, int asyncRead);
int DiskClose(FileHandle file);
int DiskTell(FileHandle file);
int DiskSeek(FileHandle file, int32_t offset, int origin);
size_t DiskRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle file);
int DiskEof(FileHandle file);
int DiskIdleCheck(FileHandle file);
int DiskChangeDir(const char* path);
// The current directory into buffer (at least 260 bytes): 0, or -1 with the buffer emptied
// when it is longer than the file layer's paths hold. Both function sets answer through it.
int DiskGetDir(char* buffer);
FileFindHandle DiskFindFirst(const char* pattern, FileFindInfo* info);
int DiskFindNext(FileFindHandle find, FileFindInfo* info);
int DiskFindClose(FileFindHandle find);

extern const StreamFunctionTable DiskStreamFunctions;

// Calendar fields, in local time, of an operating-system file time.
void FileTimeToDateTimeInfo(uint64_t fileTime, DateTimeInfo* out);
