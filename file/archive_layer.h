// The archive-aware file layer: the default filling of the stream function table. A path such
// as /home/me/game/data/img/a.png is read from /home/me/game.kya (as data\img\a.png) or from
// /home/me/game/data.kya (as img\a.png) when such an archive exists beside an ancestor
// folder, else from the disk. Archives are opened on first use and kept in a table, shared by
// reference count between the files and searches that use them.
#pragma once

#include <cstdint>

#include "file/disk_file.h"
#include "file/kya_reader.h"
#include "file/path.h"
#include "file/stream.h"

constexpr int kArchiveTableSize = 4096;
constexpr int kFileTableSize = 32768;
constexpr uint32_t kLayerHandleBits = 0xF0000000u;   // set in every file handle of the layer
constexpr uint32_t kLayerHandleIndexMask = 0x0FFFFFFFu;
constexpr int kArchiveExtensionMax = 32;              // characters of ArchiveExtension

struct ArchiveSlot {
  int refCount;
  ArchiveReader reader;
  char path[kLayerPathSize];  // the upper-case absolute archive path it was opened with
  // The archive file's size and last write time when it was opened: a file rewritten since is
  // opened afresh. A replaced slot still in use is stale: no new use finds it, and it goes
  // when its last user gives it back.
  uint64_t fileSize;
  uint64_t writeTime;
  int stale;
};

struct FileSlot {
  int inArchive;
  FileHandle diskFile;  // a disk file
  int archiveIndex;     // a file in an archive
  ArchiveStream stream;
};

struct ArchiveSearch {
  int inArchive;
  int archiveIndex;
  FileFindHandle diskFind;
  ArchiveFind* find;
};

struct LastArchiveCache {
  char path[kLayerPathSize];  // archive path of the last archive found (upper case)
  char openPath[kLayerPathSize];  // the same with the letter case of the path it was found for
  int prefixLength;           // length of its directory prefix; 0 = nothing remembered
  int index;                  // its archive table index
};

// Library-wide settings, kept for the library's lifetime.
extern int g_DiskFirstMode;

// The twelve operations of the archive-aware set.
FileHandle ArchiveLayerOpen(const char* path, int useCache, int blockRead, int asyncRead);
int ArchiveLayerClose(FileHandle file);
int ArchiveLayerTell(FileHandle file);
int ArchiveLayerSeek(FileHandle file, int32_t offset, int origin);
size_t ArchiveLayerRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle file);
int ArchiveLayerEof(FileHandle file);
int ArchiveLayerIdleCheck(FileHandle file);
int ArchiveLayerChangeDir(const char* path);
int ArchiveLayerGetDir(char* buffer);
FileFindHandle ArchiveLayerFindFirst(const char* pattern, FileFindInfo* info);
int ArchiveLayerFindNext(FileFindHandle find, FileFindInfo* info);
int ArchiveLayerFindClose(FileFindHandle find);

extern const StreamFunctionTable ArchiveStreamFunctions;

// Start-up and shut-down of the layer: 0, or -1 when already initialised (not initialised).
int ArchiveLayerInit();
int ArchiveLayerEnd();
// Closes every archive no file or search uses any more.
int ReleaseUnusedArchives();
// An archive table index with one more reference, or -1. archivePath (upper case) names the
// archive in the table; a new archive is opened through openPath when given (the same path
// with the letter case of the caller's path, which the file system finds at once).
int OpenArchiveCached(int indexHint, const char* archivePath, const char* openPath = nullptr);
// Gives back one reference of an archive (never below 0).
void ReleaseArchive(int index);
// 0 when an archive holds path (one reference taken): its index, its archive path and the
// path inside it (kLayerPathSize bytes each, when given). -1 otherwise.
int MapPathToArchive(const char* path, char* archivePath, int* index, char* pathInArchive);

// For tests and tools: the number of open files and of archives in the table, the archive
// slot at an index (null when unused), the last archive found.
int ArchiveLayerOpenFileCount();
int ArchiveLayerArchiveCount();
ArchiveSlot* ArchiveLayerSlot(int index);
const LastArchiveCache* ArchiveLayerLastArchive();
// Forgets the last archive found (as a fresh start-up does).
void ArchiveLayerForgetLastArchive();
