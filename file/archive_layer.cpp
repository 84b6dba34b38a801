// The archive-aware file layer.
#include "file/archive_layer.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"

// Resolves each path that is opened or searched to an archive beside one of its folders or to a
// plain disk file, and sends later calls on the handle to the matching reader. MapPathToArchive
// finds the archive and takes a reference, OpenArchiveCached shares readers through a table, and
// closing the file or search gives the reference back. Opening, closing and starting or ending a
// search run under one lock, while reading and positioning look up their slot without it.
int g_DiskFirstMode = 0;

namespace {

// Settings.
int g_ArchiveKeySet = 0;
char g_ArchiveKey[kArchiveKeySize + 1];  // only the first 12 characters matter
int g_ArchiveExtensionLength = 0;
char g_ArchiveExtension[kArchiveExtensionMax + 1];

// Tables.
ArchiveSlot* g_Archives[kArchiveTableSize];
int g_ArchiveCount = 0;
FileSlot* g_Files[kFileTableSize];
int g_FileCount = 0;
int g_FirstFreeFile = 0;  // no free slot lies below this index
LastArchiveCache g_LastArchive;

CRITICAL_SECTION g_Lock;
int g_Initialised = 0;

const char* ArchiveExtension() { return g_ArchiveExtensionLength ? g_ArchiveExtension : "KYA"; }
const char* ArchiveKey() { return g_ArchiveKeySet ? g_ArchiveKey : nullptr; }

inline bool IsSep(char c) { return c == '\\' || c == '/'; }

// The file slot a handle names, or null.
FileSlot* SlotOf(FileHandle file) {
  // Both tests are needed: the bits above the index must equal the layer mark, and the index must
  // lie in the table. 0xF0000005 gives slot 5, while 0xF0008000 gives index 32768 and is refused.
  if ((file & ~static_cast<FileHandle>(kLayerHandleIndexMask)) != kLayerHandleBits) return nullptr;
  FileHandle index = file & kLayerHandleIndexMask;
  if (index >= static_cast<FileHandle>(kFileTableSize)) return nullptr;
  return g_Files[index];
}

// Holds the layer lock for a scope, so that each early return gives it up. The critical section
// must exist first, which is why the operations call ArchiveLayerInit before they declare one. The
// table functions below take no lock themselves.
class LayerLock {
 public:
  LayerLock() { EnterCriticalSection(&g_Lock); }
  ~LayerLock() { LeaveCriticalSection(&g_Lock); }
};

// Opens a stream on a file of the archive at index; on failure gives the reference back and
// writes why.
bool OpenInArchive(FileSlot* slot, int index, const char* pathInArchive, int asyncRead) {
  // The caller has already taken a reference through MapPathToArchive. On success it stays with
  // the slot until ArchiveLayerClose; on failure it is returned here, so the caller only has to
  // free the slot.
  slot->inArchive = 1;
  slot->archiveIndex = index;
  int result = ArchiveStreamOpen(&slot->stream, &g_Archives[index]->reader, pathInArchive, asyncRead);
  if (result == 0) return true;
  ReleaseArchive(index);
  if (result == -2)
    LogWriteFormat("ＫＹＡファイルの中のファイルのデータが壊れています：%s\n", pathInArchive);
  else
    LogWrite("ＫＹＡファイルの中に指定のファイルは見つかりませんでした\n");
  return false;
}

}  // namespace

// ---- settings -------------------------------------------------------------------------------

int SetDiskFirstMode(int diskFirst) {
  // Only the value 1 puts the disk first; with other values ArchiveLayerOpen tries the archives
  // first. ArchiveLayerFindFirst does not look at the mode.
  g_DiskFirstMode = diskFirst;
  return 0;
}

// The key is read when OpenArchiveCached opens a new archive, so a change leaves the archives
// already in the table as they are.
int SetArchiveKeyString(const char* key) {
  if (!key) {
    g_ArchiveKeySet = 0;
    g_ArchiveKey[0] = 0;
    return 0;
  }
  // The key takes at most the first 12 characters of the string.
  std::strncpy(g_ArchiveKey, key, kArchiveKeySize);
  g_ArchiveKey[kArchiveKeySize] = 0;
  g_ArchiveKeySet = 1;
  return 0;
}

int SetArchiveExtension(const char* extension) {
  if (!extension || !*extension) {
    g_ArchiveExtensionLength = 0;
    g_ArchiveExtension[0] = 0;
    return 0;
  }
  size_t n = std::strlen(extension);
  if (n > static_cast<size_t>(kArchiveExtensionMax)) return -1;
  std::memcpy(g_ArchiveExtension, extension, n + 1);
  g_ArchiveExtensionLength = static_cast<int>(n);
  return 0;
}

namespace {

// Size and last write time of the file at path; false when it cannot be found.
bool ArchiveFileStamp(const char* path, uint64_t* size, uint64_t* writeTime) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  *writeTime = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// The caller makes sure that no file or search still uses the archive. g_LastArchive may go on
// naming this index, because OpenArchiveCached checks a hint against the path before using it.
void FreeArchiveSlot(int index) {
  ArchiveClose(&g_Archives[index]->reader);
  MemFree(g_Archives[index]);
  g_Archives[index] = nullptr;
  --g_ArchiveCount;
}

// The slot at index when it holds archivePath as it is on disk now. A slot whose file changed
// (or went) since it was opened is let go, or marked stale while files still use it.
bool CurrentSlotFor(int index, const char* archivePath) {
  ArchiveSlot* slot = g_Archives[index];
  // The cheap checks come first, so the disk is asked only about a slot with the right path.
  // Passing over stale slots here keeps them from gaining new users.
  if (!slot || slot->stale || std::strcmp(slot->path, archivePath) != 0) return false;
  uint64_t size = 0, writeTime = 0;
  if (ArchiveFileStamp(slot->reader.path, &size, &writeTime) && size == slot->fileSize &&
      writeTime == slot->writeTime)
    return true;
  // Current users still read through this reader, so the slot is only marked and ReleaseArchive
  // frees it with the last reference.
  if (slot->refCount > 0) slot->stale = 1;
  else FreeArchiveSlot(index);
  return false;
}

}  // namespace

// ---- the archive table ----------------------------------------------------------------------

int ArchiveLayerInit() {
  if (g_Initialised) return -1;
  InitializeCriticalSection(&g_Lock);
  ReleaseUnusedArchives();
  g_Initialised = 1;
  return 0;
}

int ArchiveLayerEnd() {
  if (!g_Initialised) return -1;
  ReleaseUnusedArchives();
  DeleteCriticalSection(&g_Lock);
  g_Initialised = 0;
  return 0;
}

int ReleaseUnusedArchives() {
  for (int i = 0; i < kArchiveTableSize; ++i) {
    ArchiveSlot* slot = g_Archives[i];
    if (!slot || slot->refCount > 0) continue;
    FreeArchiveSlot(i);
  }
  return 0;
}

int OpenArchiveCached(int indexHint, const char* archivePath, const char* openPath) {
  if (indexHint >= 0 && indexHint < kArchiveTableSize && CurrentSlotFor(indexHint, archivePath)) {
    ++g_Archives[indexHint]->refCount;
    return indexHint;
  }
  for (int i = 0; i < kArchiveTableSize; ++i) {
    if (CurrentSlotFor(i, archivePath)) {
      ++g_Archives[i]->refCount;
      return i;
    }
  }
  // Archives without users are thrown out only when all 4096 entries are taken. If each one is
  // still in use, the open fails.
  if (g_ArchiveCount >= kArchiveTableSize) {
    ReleaseUnusedArchives();
    if (g_ArchiveCount >= kArchiveTableSize) return -1;
  }
  if (std::strlen(archivePath) >= kLayerPathSize) return -1;
  ArchiveSlot* slot = static_cast<ArchiveSlot*>(MemAllocZeroed(sizeof(ArchiveSlot), __FILE__, __LINE__));
  if (!slot) return -1;
  // The stamp is taken before the archive is read, so that a rewrite during the open shows
  // as a change on the next use.
  const char* diskPath = openPath ? openPath : archivePath;
  ArchiveFileStamp(diskPath, &slot->fileSize, &slot->writeTime);
  ArchiveOpenResult result = ArchiveOpenFileChecked(&slot->reader, diskPath, ArchiveKey());
  if (result != kArchiveOpenOk) {
    MemFree(slot);
    // Only damage is logged. A missing archive is the normal case, since MapPathToArchive tries
    // one for each folder of a path.
    if (result == kArchiveOpenDamaged)
      LogWriteFormat("ＫＹＡファイルが壊れているかキーが違うため開けませんでした：%s\n", archivePath);
    return -1;
  }
  int index = 0;
  while (g_Archives[index]) ++index;
  slot->refCount = 1;
  std::strcpy(slot->path, archivePath);
  g_Archives[index] = slot;
  ++g_ArchiveCount;
  return index;
}

void ReleaseArchive(int index) {
  if (index < 0 || index >= kArchiveTableSize || !g_Archives[index]) return;
  // A current archive stays open at 0 references so that the next use finds it; only a stale one
  // is freed at that point.
  if (g_Archives[index]->refCount > 0) --g_Archives[index]->refCount;
  if (g_Archives[index]->stale && g_Archives[index]->refCount == 0) FreeArchiveSlot(index);
}

// Tries an archive name for each folder of the upper-case absolute path, outermost first, and
// stops at the first one that opens. With the extension KYA, \HOME\ME\GAME\A.PNG tries \HOME.KYA,
// then \HOME\ME.KYA, then \HOME\ME\GAME.KYA; if the last opens, the prefix is 13 characters and
// the path inside is A.PNG. A result of 0 means that the archive exists, not that it contains the
// file. The caller must later give the reference back through ReleaseArchive.
int MapPathToArchive(const char* path, char* archivePath, int* index, char* pathInArchive) {
  char full[kLayerPathSize];
  if (!path || GetUpperAbsolutePath(path, full, sizeof(full)) != 0) return -1;
  const int kind = GetCharCodeKind();
  const char* ext = ArchiveExtension();
  size_t extLength = std::strlen(ext);

  int found = -1;
  size_t prefix = 0;
  // The archive found last time, when the path lies below its folder.
  size_t n = static_cast<size_t>(g_LastArchive.prefixLength);
  // The separator test keeps a remembered folder \GAME from matching \GAME2\A.PNG.
  if (n > 0 && std::strncmp(full, g_LastArchive.path, n) == 0 && IsSep(full[n])) {
    found = OpenArchiveCached(g_LastArchive.index, g_LastArchive.path, g_LastArchive.openPath);
    if (found >= 0) prefix = n;
  }
  if (found < 0) {
    // Archives not yet open are opened by the path with the caller's letter case.
    char kept[kLayerPathSize];
    // Both paths are cut at the same offsets, so a version of another length is replaced by the
    // upper-case one.
    if (GetProcessAbsolutePath(path, kept, sizeof(kept)) != 0 || std::strlen(kept) != std::strlen(full))
      std::strcpy(kept, full);
    // Walk the folder prefixes from the shallowest: a leading "\\" (or the root '\') belongs
    // to the first one; the last component (the file name) is never a prefix.
    size_t i = 0;
    if (IsSep(full[0]) && IsSep(full[1])) i = 2;
    else if (IsSep(full[0])) i = 1;
    char candidate[kLayerPathSize], openCandidate[kLayerPathSize];
    for (;;) {
      // Stepping by whole characters matters in Shift_JIS, where the second byte of a character
      // can have the value of '\' and would pass for a separator.
      size_t componentStart = i;
      while (full[i] && !IsSep(full[i])) i += CharByteCount(full + i, kind);
      if (!full[i]) return -1;             // reached the file name
      if (i == componentStart) return -1;  // an empty component
      if (i + 1 + extLength >= sizeof(candidate)) return -1;
      std::memcpy(candidate, full, i);
      candidate[i] = '.';
      std::memcpy(candidate + i + 1, ext, extLength + 1);
      std::memcpy(openCandidate, kept, i);
      std::memcpy(openCandidate + i, candidate + i, extLength + 2);
      int opened = OpenArchiveCached(-1, candidate, openCandidate);
      if (opened >= 0) {
        found = opened;
        prefix = i;
        std::strcpy(g_LastArchive.path, candidate);
        std::strcpy(g_LastArchive.openPath, openCandidate);
        g_LastArchive.prefixLength = static_cast<int>(i);
        g_LastArchive.index = opened;
        break;
      }
      ++i;  // the separator
    }
  }
  if (index) *index = found;
  if (archivePath) std::strcpy(archivePath, g_Archives[found]->path);
  if (pathInArchive) std::strcpy(pathInArchive, full + prefix + 1);
  return 0;
}

// ---- the twelve operations ------------------------------------------------------------------

FileHandle ArchiveLayerOpen(const char* path, int useCache, int blockRead, int asyncRead) {
  if (!g_Initialised) ArchiveLayerInit();
  if (!path) return 0;
  LayerLock lock;
  // This test also guarantees that the search for a free slot below ends inside the table.
  if (g_FileCount >= kFileTableSize) {
    LogWrite("同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  if (std::strlen(path) >= kLayerPathSize) {
    LogWriteFormat("ファイルのパスが長すぎます：%s\n", path);
    return 0;
  }
  int index = g_FirstFreeFile;
  while (g_Files[index]) ++index;
  FileSlot* slot = static_cast<FileSlot*>(MemAllocZeroed(sizeof(FileSlot), __FILE__, __LINE__));
  if (!slot) {
    LogWrite("ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }

  bool ok = false;
  int archive = -1;
  char inside[kLayerPathSize];
  // With archives first, an archive beside a folder hides that folder on disk: when
  // MapPathToArchive succeeds but the archive lacks the file, the open fails without trying the
  // disk. With the disk first, archives are tried after a failed disk open.
  if (g_DiskFirstMode == 1) {
    slot->diskFile = DiskOpen(path, useCache, 1, asyncRead);
    if (slot->diskFile)
      ok = true;
    else if (MapPathToArchive(path, nullptr, &archive, inside) == 0)
      ok = OpenInArchive(slot, archive, inside, asyncRead);
  } else if (MapPathToArchive(path, nullptr, &archive, inside) == 0) {
    ok = OpenInArchive(slot, archive, inside, asyncRead);
  } else {
    slot->diskFile = DiskOpen(path, useCache, 1, asyncRead);
    ok = slot->diskFile != 0;
  }
  if (!ok) {
    MemFree(slot);
    return 0;
  }
  // The table changes only after the open has worked. Every entry up to this index is now filled,
  // which keeps the rule of g_FirstFreeFile.
  g_Files[index] = slot;
  ++g_FileCount;
  g_FirstFreeFile = index + 1;
  return static_cast<FileHandle>(index) | kLayerHandleBits;
}

int ArchiveLayerClose(FileHandle file) {
  if (!g_Initialised) ArchiveLayerInit();
  LayerLock lock;
  FileSlot* slot = SlotOf(file);
  if (!slot) return -1;
  int index = static_cast<int>(file & kLayerHandleIndexMask);
  if (slot->inArchive) {
    ReleaseArchive(slot->archiveIndex);
    ArchiveStreamClose(&slot->stream);
  } else {
    DiskClose(slot->diskFile);
  }
  MemFree(slot);
  g_Files[index] = nullptr;
  --g_FileCount;
  if (index < g_FirstFreeFile) g_FirstFreeFile = index;
  return 0;
}

int ArchiveLayerTell(FileHandle file) {
  FileSlot* slot = SlotOf(file);
  if (!slot) return -1;
  return slot->inArchive ? ArchiveStreamTell(&slot->stream) : DiskTell(slot->diskFile);
}

int ArchiveLayerSeek(FileHandle file, int32_t offset, int origin) {
  FileSlot* slot = SlotOf(file);
  if (!slot) return -1;
  return slot->inArchive ? ArchiveStreamSeek(&slot->stream, offset, origin) : DiskSeek(slot->diskFile, offset, origin);
}

size_t ArchiveLayerRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle file) {
  FileSlot* slot = SlotOf(file);
  if (!slot) return 0;  // nothing was read
  if (blockSize == 0) return 0;
  if (!slot->inArchive) return DiskRead(buffer, blockSize, blockCount, slot->diskFile);
  // The stream cuts the request to what remains, so a product that overflows can be capped.
  size_t bytes = blockCount > SIZE_MAX / blockSize ? SIZE_MAX : blockSize * blockCount;
  // Only whole blocks are counted: 10 bytes delivered in blocks of 4 give 2.
  return ArchiveStreamRead(&slot->stream, buffer, bytes) / blockSize;
}

int ArchiveLayerEof(FileHandle file) {
  FileSlot* slot = SlotOf(file);
  if (!slot) return -1;
  return slot->inArchive ? ArchiveStreamEof(&slot->stream) : DiskEof(slot->diskFile);
}

int ArchiveLayerIdleCheck(FileHandle file) {
  FileSlot* slot = SlotOf(file);
  if (!slot) return -1;
  return slot->inArchive ? ArchiveStreamComplete(&slot->stream) : DiskIdleCheck(slot->diskFile);
}

int ArchiveLayerChangeDir(const char* path) { return path && SetCurrentDirectoryA(path) ? 0 : -1; }

int ArchiveLayerGetDir(char* buffer) { return DiskGetDir(buffer); }

// The handle is the address of the ArchiveSearch, which ArchiveLayerFindClose frees. When an
// archive is found for the pattern, the disk is not searched, even if nothing inside matches.
FileFindHandle ArchiveLayerFindFirst(const char* pattern, FileFindInfo* info) {
  if (!g_Initialised) ArchiveLayerInit();
  if (!pattern) return -1;
  LayerLock lock;
  ArchiveSearch* search = static_cast<ArchiveSearch*>(MemAllocZeroed(sizeof(ArchiveSearch), __FILE__, __LINE__));
  if (!search) return -1;
  char inside[kLayerPathSize];
  int archive = -1;
  if (MapPathToArchive(pattern, nullptr, &archive, inside) == 0) {
    search->inArchive = 1;
    search->archiveIndex = archive;
    search->find = ArchiveFindFirst(&g_Archives[archive]->reader, inside, info);
    if (!search->find) {
      ReleaseArchive(archive);
      MemFree(search);
      return -1;
    }
  } else {
    search->diskFind = DiskFindFirst(pattern, info);
    if (search->diskFind == -1) {
      MemFree(search);
      return -1;
    }
  }
  return reinterpret_cast<FileFindHandle>(search);
}

int ArchiveLayerFindNext(FileFindHandle find, FileFindInfo* info) {
  ArchiveSearch* search = reinterpret_cast<ArchiveSearch*>(find);
  if (!search || find == -1) return -1;
  return search->inArchive ? ArchiveFindNext(search->find, info) : DiskFindNext(search->diskFind, info);
}

int ArchiveLayerFindClose(FileFindHandle find) {
  ArchiveSearch* search = reinterpret_cast<ArchiveSearch*>(find);
  if (!search || find == -1) return -1;
  if (!g_Initialised) ArchiveLayerInit();
  LayerLock lock;
  if (search->inArchive) {
    // The search ends while its archive is still referenced, since ReleaseArchive can free a stale
    // archive.
    ArchiveFindClose(search->find);
    ReleaseArchive(search->archiveIndex);
  } else {
    DiskFindClose(search->diskFind);
  }
  MemFree(search);
  return 0;
}

// The entries are matched by position. Close, Tell, Eof and IdleCheck have the same signature, so
// swapping them would compile without an error.
const StreamFunctionTable ArchiveStreamFunctions = {
    ArchiveLayerOpen,   ArchiveLayerClose,     ArchiveLayerTell,     ArchiveLayerSeek,
    ArchiveLayerRead,   ArchiveLayerEof,       ArchiveLayerIdleCheck, ArchiveLayerChangeDir,
    ArchiveLayerGetDir, ArchiveLayerFindFirst, ArchiveLayerFindNext, ArchiveLayerFindClose,
};

// ---- inspection -----------------------------------------------------------------------------

int ArchiveLayerOpenFileCount() { return g_FileCount; }
int ArchiveLayerArchiveCount() { return g_ArchiveCount; }
ArchiveSlot* ArchiveLayerSlot(int index) {
  return index >= 0 && index < kArchiveTableSize ? g_Archives[index] : nullptr;
}
const LastArchiveCache* ArchiveLayerLastArchive() { return &g_LastArchive; }
void ArchiveLayerForgetLastArchive() { std::memset(&g_LastArchive, 0, sizeof(g_LastArchive)); }
