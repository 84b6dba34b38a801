// The disk set: plain files through the operating system, synchronously or through a file
// access thread with an optional read-ahead cache.
#include "file/disk_file.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "file/path.h"

namespace {

// Serves files directly on the caller's thread or, when a cache or asynchronous reading is asked
// for, through one thread per file. In the threaded case the caller fills in a request,
// IssueCommand signals it, and FileAccessThread carries it out and sets the done event; a set done
// event means that the request fields may be written again. The cache contents belong to the
// thread alone while it runs. The caller's side keeps its own position and sends it with each
// read. Directory searches go straight to the operating system.
constexpr uint32_t kMaxFileSize = 0x7FFFFFFFu;  // positions and sizes are 32-bit and signed

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The size of an open file, or false when it is 2 GiB or more or cannot be taken.
bool TakeFileSize(HANDLE file, uint32_t* size) {
  DWORD high = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD low = GetFileSize(file, &high);
  // 0xFFFFFFFF can be a real low half as well as the failure value, so the last error, cleared
  // before the call, tells them apart.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
  if (high != 0 || low > kMaxFileSize) return false;
  *size = low;
  return true;
}

bool MoveTo(HANDLE file, uint32_t position) {
  SetLastError(ERROR_SUCCESS);
  DWORD result = SetFilePointer(file, static_cast<LONG>(position), nullptr, FILE_BEGIN);
  return !(result == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

inline DiskFile* ToDiskFile(FileHandle file) { return reinterpret_cast<DiskFile*>(file); }

// ---- the file access thread -----------------------------------------------------------------

// Serves one read: from the cache when the read starts at its start, the rest directly from
// the file, after which the cache restarts right behind the read.
void ThreadRead(DiskFileThreadData* t) {
  uint8_t* destination = static_cast<uint8_t*>(t->readDestination);
  uint32_t position = t->readPosition;
  uint32_t bytes = t->readBytes;
  // With 50 bytes cached from position 100, a read of 80 at 100 takes 50 from the cache and 30
  // from the file at 150, and the cache restarts at 180. A read that starts elsewhere does not use
  // the cache, even when its bytes lie inside.
  if (t->cache && position == t->cacheStart && t->cacheFill != 0) {
    uint32_t n = bytes < t->cacheFill ? bytes : t->cacheFill;
    std::memcpy(destination, t->cache, n);
    destination += n;
    position += n;
    bytes -= n;
    t->cacheFill -= n;
    t->cacheStart += n;
    if (t->cacheFill) std::memmove(t->cache, t->cache + n, t->cacheFill);
  }
  if (bytes == 0) return;
  DWORD got = 0;
  if (t->threadFile && MoveTo(t->threadFile, position)) ReadFile(t->threadFile, destination, bytes, &got, nullptr);
  if (t->cache) {
    t->cacheFill = 0;
    t->cacheStart = position + got;
  }
}

// Fills the free part of the cache in one read, behind the bytes already there.
void ThreadReadAhead(DiskFileThreadData* t) {
  if (!t->threadFile || t->cacheFill >= kDiskFileCacheSize) return;
  // Direct reads and seeks move the same file pointer, so it has to be set behind the cached bytes
  // before each fill.
  if (!MoveTo(t->threadFile, t->cacheStart + t->cacheFill)) return;
  DWORD got = 0;
  if (ReadFile(t->threadFile, t->cache + t->cacheFill, kDiskFileCacheSize - t->cacheFill, &got, nullptr))
    t->cacheFill += got;
}

DWORD FileAccessThread(LPVOID parameter) {
  DiskFileThreadData* t = static_cast<DiskFileThreadData*>(parameter);
  for (;;) {
    // With a cache, 100 ms without a request count as idle time and are used to read ahead;
    // without one the thread sleeps until it is called.
    DWORD wait = WaitForSingleObject(t->requestEvent, t->cache ? 100 : INFINITE);
    if (wait == WAIT_TIMEOUT) {
      if (t->cache) ThreadReadAhead(t);
      continue;
    }
    if (wait != WAIT_OBJECT_0) break;
    // The event is a manual-reset one: left set, it would make the loop carry out the same command
    // again.
    ResetEvent(t->requestEvent);
    ResetEvent(t->doneEvent);
    switch (t->command) {
      case kDiskCommandOpen:
        t->threadFile = OpenForReading(t->path);
        if (t->threadFile == INVALID_HANDLE_VALUE) {
          t->threadFile = nullptr;
          t->openFailed = 1;
          goto end;
        }
        t->cacheStart = 0;
        t->cacheFill = 0;
        break;
      case kDiskCommandCloseFile:
        if (t->threadFile) CloseHandle(t->threadFile);
        t->threadFile = nullptr;
        break;
      case kDiskCommandRead:
        ThreadRead(t);
        break;
      case kDiskCommandSeek:
        if (t->threadFile) MoveTo(t->threadFile, t->seekPosition);
        if (t->cache) {
          t->cacheFill = 0;
          t->cacheStart = t->seekPosition;
        }
        break;
      case kDiskCommandEnd:
        if (t->threadFile) CloseHandle(t->threadFile);
        t->threadFile = nullptr;
        goto end;
      default:
        break;
    }
    SetEvent(t->doneEvent);
  }
end:
  // Also set on the way out, since OpenThreaded and DiskClose wait for it after a failed open or
  // an end command.
  SetEvent(t->doneEvent);
  __atomic_store_n(&t->threadEnded, 1, __ATOMIC_RELEASE);
  return 1;
}

// Waits for the previous command to finish, then hands the next one over.
void IssueCommand(DiskFileThreadData* t, int command) {
  WaitForSingleObject(t->doneEvent, INFINITE);
  t->command = command;
  // The done event must be cleared before the request is set. In the other order the thread could
  // finish in between, its signal would be wiped out and the next wait would not return.
  ResetEvent(t->doneEvent);
  SetEvent(t->requestEvent);
}

// Polls until the thread has left, yielding (sleepMs 0) or sleeping between polls.
void WaitForThreadExit(HANDLE thread, DWORD sleepMs) {
  for (;;) {
    DWORD code = 0;
    if (!GetExitCodeThread(thread, &code) || code != STILL_ACTIVE) return;
    Sleep(sleepMs);
  }
}

// The thread must have ended or never been started, because it uses the cache and both events. The
// thread handle and the DiskFile itself are left to the caller.
void ReleaseThreadResources(DiskFile* f) {
  if (f->thread.cache) MemFree(f->thread.cache);
  f->thread.cache = nullptr;
  if (f->thread.requestEvent) CloseHandle(f->thread.requestEvent);
  if (f->thread.doneEvent) CloseHandle(f->thread.doneEvent);
  f->thread.requestEvent = f->thread.doneEvent = nullptr;
}

// Takes over f and frees it on each failure, so DiskOpen only passes the result on.
FileHandle OpenThreaded(DiskFile* f, const char* path) {
  DiskFileThreadData* t = &f->thread;
  if (std::strlen(path) >= sizeof(t->path)) {
    MemFree(f);
    return 0;
  }
  // A short trial open on the caller's thread finds a missing file and takes the size before a
  // thread is made; the thread later opens the file by itself from the path.
  HANDLE probe = OpenForReading(path);
  if (probe == INVALID_HANDLE_VALUE) {
    MemFree(f);
    return 0;
  }
  bool sized = TakeFileSize(probe, &f->size);
  CloseHandle(probe);
  if (!sized) {
    MemFree(f);
    return 0;
  }
  if (f->useCache) {
    t->cache = static_cast<uint8_t*>(MemAlloc(kDiskFileCacheSize, __FILE__, __LINE__));
    if (!t->cache) {
      MemFree(f);
      LogWrite("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      return 0;
    }
  }
  t->requestEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  t->doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (t->requestEvent && t->doneEvent)
    t->thread = CreateThread(nullptr, 0, FileAccessThread, t, 0, &t->threadId);
  if (!t->requestEvent || !t->doneEvent || !t->thread) {
    ReleaseThreadResources(f);
    MemFree(f);
    LogWrite("ファイルアクセス専用スレッドの作成に失敗しました\n");
    return 0;
  }
  SetThreadPriority(t->thread, THREAD_PRIORITY_LOWEST);

  std::strcpy(t->path, path);
  t->command = kDiskCommandOpen;
  ResetEvent(t->doneEvent);
  SetEvent(t->requestEvent);
  // The open is waited for even with asynchronous reads, so that a failure can be returned here.
  WaitForSingleObject(t->doneEvent, INFINITE);

  if (t->openFailed) {
    // The thread has signalled its last event; wait for it to leave before closing them.
    WaitForThreadExit(t->thread, 0);
    ReleaseThreadResources(f);
    CloseHandle(t->thread);
    MemFree(f);
    LogWrite("ファイルのオープンに失敗しました\n");
    return 0;
  }
  f->position = 0;
  f->endFlag = 0;
  return reinterpret_cast<FileHandle>(f);
}

// A read of blockCount blocks from position, cut to the whole blocks that remain before the
// end; 0 (with the end flag set) when not one whole block remains.
size_t CutToRemaining(DiskFile* f, size_t blockSize, size_t blockCount) {
  if (f->position >= f->size) {
    f->endFlag = 1;
    return 0;
  }
  size_t remaining = f->size - f->position;
  // Dividing avoids an overflow of blockSize * blockCount. With 10 bytes left, blocks of 4 and a
  // count of 5, the count becomes 2; the next read finds 2 bytes, less than a block, and sets the
  // end flag. A read that stops exactly at the end leaves the flag clear.
  if (blockCount > remaining / blockSize) blockCount = remaining / blockSize;
  if (blockCount == 0) f->endFlag = 1;
  return blockCount;
}

}  // namespace

// ---- the twelve operations ------------------------------------------------------------------

FileHandle DiskOpen(const char* path, int useCache, int blockRead, int asyncRead) {
  if (!path) return 0;
  DiskFile* f = static_cast<DiskFile*>(MemAllocZeroed(sizeof(DiskFile), __FILE__, __LINE__));
  if (!f) return 0;
  f->useCache = useCache;
  f->asyncRead = asyncRead;
  f->threaded = (useCache != 0 || asyncRead != 0) ? 1 : 0;
  if (f->threaded) return OpenThreaded(f, path);

  f->file = OpenForReading(path);
  if (f->file == INVALID_HANDLE_VALUE) {
    MemFree(f);
    return 0;
  }
  if (!TakeFileSize(f->file, &f->size)) {
    CloseHandle(f->file);
    MemFree(f);
    return 0;
  }
  f->position = 0;
  f->endFlag = 0;
  return reinterpret_cast<FileHandle>(f);
}

int DiskClose(FileHandle file) {
  DiskFile* f = ToDiskFile(file);
  if (!f) return -1;
  if (!f->threaded) {
    BOOL closed = CloseHandle(f->file);
    MemFree(f);
    return closed ? 0 : -1;
  }
  DiskFileThreadData* t = &f->thread;
  // IssueCommand waits for a read still under way, so the caller's buffer must stay valid until
  // this returns.
  IssueCommand(t, kDiskCommandEnd);
  WaitForSingleObject(t->doneEvent, INFINITE);
  // After its last signal the thread still writes to the DiskFile, so the memory may be freed only
  // when it has left.
  WaitForThreadExit(t->thread, 1);
  CloseHandle(t->thread);
  ReleaseThreadResources(f);
  MemFree(f);
  return 0;
}

int DiskTell(FileHandle file) {
  DiskFile* f = ToDiskFile(file);
  return f ? static_cast<int>(f->position) : -1;
}

int DiskSeek(FileHandle file, int32_t offset, int origin) {
  DiskFile* f = ToDiskFile(file);
  if (!f) return -1;
  // The sum is taken in 64 bits so that it cannot wrap. From the end of a 100-byte file, -10 gives
  // 90, and +5 gives 105, which is accepted; the next read there returns 0 and sets the end flag.
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(f->position) + offset; break;
    case 2: target = static_cast<int64_t>(f->size) + offset; break;
    default: return -1;
  }
  // Positions are 32-bit and never negative: such a move fails and changes nothing.
  if (target < 0 || target > static_cast<int64_t>(kMaxFileSize)) return -1;
  uint32_t position = static_cast<uint32_t>(target);
  if (f->threaded) {
    DiskFileThreadData* t = &f->thread;
    WaitForSingleObject(t->doneEvent, INFINITE);  // the thread may still use the fields
    t->seekPosition = position;
    IssueCommand(t, kDiskCommandSeek);
  } else if (!MoveTo(f->file, position)) {
    return -1;
  }
  f->position = position;
  f->endFlag = 0;
  return 0;
}

size_t DiskRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle file) {
  DiskFile* f = ToDiskFile(file);
  if (!f || blockSize == 0) return 0;
  blockCount = CutToRemaining(f, blockSize, blockCount);
  if (blockCount == 0) return 0;
  uint32_t bytes = static_cast<uint32_t>(blockSize * blockCount);  // at most size - position

  if (f->threaded) {
    DiskFileThreadData* t = &f->thread;
    WaitForSingleObject(t->doneEvent, INFINITE);
    t->readDestination = buffer;
    t->readPosition = f->position;
    t->readBytes = bytes;
    IssueCommand(t, kDiskCommandRead);
    // An asynchronous read returns the planned block count and moves the position on without
    // waiting for the data. The buffer may be used only when DiskIdleCheck gives 1.
    if (!f->asyncRead) WaitForSingleObject(t->doneEvent, INFINITE);
    f->position += bytes;
    return blockCount;
  }

  DWORD got = 0;
  BOOL ok = ReadFile(f->file, buffer, bytes, &got, nullptr);
  if (!ok) got = 0;
  // The position follows the bytes that really arrived, so that it stays where the file
  // pointer is and a later read delivers the right bytes.
  f->position += got;
  if (got < bytes) {
    // Bring the file pointer back to the position should the read have moved it otherwise.
    MoveTo(f->file, f->position);
  }
  return ok ? got / blockSize : 0;
}

int DiskEof(FileHandle file) {
  DiskFile* f = ToDiskFile(file);
  if (!f) return -1;
  return f->endFlag ? -1 : 0;
}

int DiskIdleCheck(FileHandle file) {
  DiskFile* f = ToDiskFile(file);
  if (!f) return -1;
  if (!f->threaded) return 1;
  // A timeout of 0 only looks at the event, and being manual-reset it stays set for the next wait.
  return WaitForSingleObject(f->thread.doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int DiskChangeDir(const char* path) { return SetCurrentDirectoryA(path); }

int DiskGetDir(char* buffer) {
  if (!buffer) return -1;
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(kLayerPathSize), buffer);
  // On success the count excludes the terminator; for a buffer that is too small it is the size
  // needed. A value of kLayerPathSize or more therefore means that the path did not fit.
  if (n == 0 || n >= kLayerPathSize) {
    buffer[0] = 0;
    return -1;
  }
  return 0;
}

void FileTimeToDateTimeInfo(uint64_t fileTime, DateTimeInfo* out) {
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
    *out = DateTimeInfo{};
    return;
  }
  out->year = st.wYear;
  out->month = st.wMonth;
  out->day = st.wDay;
  out->hour = st.wHour;
  out->minute = st.wMinute;
  out->second = st.wSecond;
}

namespace {

uint64_t JoinFileTime(const FILETIME& t) {
  return static_cast<uint64_t>(t.dwLowDateTime) | (static_cast<uint64_t>(t.dwHighDateTime) << 32);
}

void FillFindInfo(const WIN32_FIND_DATAA& data, FileFindInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
  size_t n = strnlen(data.cFileName, sizeof(data.cFileName));
  if (n > sizeof(info->name) - 1) n = sizeof(info->name) - 1;
  std::memcpy(info->name, data.cFileName, n);
  info->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  // The size stays split in halves: 5 GiB gives high 1 and low 1073741824.
  info->sizeLow = data.nFileSizeLow;
  info->sizeHigh = data.nFileSizeHigh;
  FileTimeToDateTimeInfo(JoinFileTime(data.ftCreationTime), &info->creationTime);
  FileTimeToDateTimeInfo(JoinFileTime(data.ftLastWriteTime), &info->lastWriteTime);
}

}  // namespace

FileFindHandle DiskFindFirst(const char* pattern, FileFindInfo* info) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof(data));
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  FillFindInfo(data, info);
  return reinterpret_cast<FileFindHandle>(find);
}

int DiskFindNext(FileFindHandle find, FileFindInfo* info) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof(data));
  // The end of the search and an error give the same -1, and info is left unchanged.
  if (!FindNextFileA(reinterpret_cast<HANDLE>(find), &data)) return -1;
  FillFindInfo(data, info);
  return 0;
}

int DiskFindClose(FileFindHandle find) { return FindClose(reinterpret_cast<HANDLE>(find)) ? 0 : -1; }

const StreamFunctionTable DiskStreamFunctions = {
    DiskOpen, DiskClose, DiskTell, DiskSeek, DiskRead, DiskEof,
    DiskIdleCheck, DiskChangeDir, DiskGetDir, DiskFindFirst, DiskFindNext, DiskFindClose,
};
