// The stream function table, the public file functions that forward to it, the two stream
// operation sets and the memory stream.
#include "file/stream.h"

#include <cstring>

#include "core/memory.h"
#include "file/archive_layer.h"
#include "file/disk_file.h"

// Constant-initialised with the archive-aware set, so that it is usable before any start-up.
StreamFunctionTable g_StreamFunctionTable = {
    ArchiveLayerOpen,      ArchiveLayerClose,   ArchiveLayerTell,    ArchiveLayerSeek,
    ArchiveLayerRead,      ArchiveLayerEof,     ArchiveLayerIdleCheck, ArchiveLayerChangeDir,
    ArchiveLayerGetDir,    ArchiveLayerFindFirst, ArchiveLayerFindNext, ArchiveLayerFindClose,
};
int g_DiskOnlyMode = 0;

// The table is copied by value, so the caller's own may go away afterwards. With null, only a
// g_DiskOnlyMode of exactly 1 picks the disk set; any other value gives the archive-aware set.
int SetStreamFunctionTable(const StreamFunctionTable* table) {
  if (table)
    g_StreamFunctionTable = *table;
  else
    g_StreamFunctionTable = g_DiskOnlyMode == 1 ? DiskStreamFunctions : ArchiveStreamFunctions;
  return 0;
}

int SelectDefaultFileAccess() { return SetStreamFunctionTable(nullptr); }

// Only stores the flag. The table in use stays as it is until SetStreamFunctionTable(nullptr)
// runs, for instance through SelectDefaultFileAccess.
int SetDiskOnlyMode(int diskOnly) {
  g_DiskOnlyMode = diskOnly;
  return 0;
}

// The table is looked up on each call, not remembered in the handle. If it is replaced while a
// file is open, later reads and the close of that file go to the new functions, so swap tables
// only when no handle is open.
FileHandle FileOpen(const char* path, int useCache, int blockRead, int asyncRead) {
  return g_StreamFunctionTable.Open(path, useCache, blockRead, asyncRead);
}
int FileClose(FileHandle file) { return g_StreamFunctionTable.Close(file); }
int FileTell(FileHandle file) { return g_StreamFunctionTable.Tell(file); }
int FileSeek(FileHandle file, int32_t offset, int origin) { return g_StreamFunctionTable.Seek(file, offset, origin); }
size_t FileRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle file) {
  return g_StreamFunctionTable.Read(buffer, blockSize, blockCount, file);
}
int FileEof(FileHandle file) { return g_StreamFunctionTable.Eof(file); }
int FileIdleCheck(FileHandle file) { return g_StreamFunctionTable.IdleCheck(file); }
int FileChangeDir(const char* path) { return g_StreamFunctionTable.ChangeDir(path); }
int FileGetDir(char* buffer) { return g_StreamFunctionTable.GetDir(buffer); }
FileFindHandle FileFindFirst(const char* pattern, FileFindInfo* info) {
  return g_StreamFunctionTable.FindFirst(pattern, info);
}
int FileFindNext(FileFindHandle find, FileFindInfo* info) { return g_StreamFunctionTable.FindNext(find, info); }
int FileFindClose(FileFindHandle find) { return g_StreamFunctionTable.FindClose(find); }

// ---- stream operations over the table -------------------------------------------------------
// The public file functions already forward to the current table.
const StreamDataOps FileStreamDataOps = {FileTell, FileSeek, FileRead, FileEof, FileIdleCheck, FileClose};

// ---- the memory stream ----------------------------------------------------------------------
namespace {
inline MemStream* ToMemStream(FileHandle h) { return reinterpret_cast<MemStream*>(h); }
}  // namespace

MemStream* MemStreamOpen(const void* data, size_t size) {
  // Size and position are kept as int32_t, so a larger block could not be addressed.
  if (size > 0x7FFFFFFFu) return nullptr;
  MemStream* s = static_cast<MemStream*>(MemAlloc(sizeof(MemStream), __FILE__, __LINE__));
  if (!s) return nullptr;
  // The bytes are not copied: the caller's memory must stay valid until the last read.
  s->data = static_cast<const unsigned char*>(data);
  s->size = static_cast<int32_t>(size);
  s->position = 0;
  s->endFlag = 0;
  return s;
}

int MemStreamTell(FileHandle stream) { return ToMemStream(stream)->position; }

int MemStreamSeek(FileHandle stream, int32_t offset, int origin) {
  MemStream* s = ToMemStream(stream);
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    // Added in 64 bits: position 2,000,000,000 plus an offset just as large would overflow int32_t
    // before the clamp below could act.
    case 1: target = static_cast<int64_t>(s->position) + offset; break;
    case 2: target = static_cast<int64_t>(s->size) + offset; break;
    default: return -1;
  }
  // A target outside the block is clamped and still succeeds: with size 100, offset 10 from the
  // end gives position 100 and returns 0.
  if (target < 0) target = 0;
  if (target > s->size) target = s->size;
  s->position = static_cast<int32_t>(target);
  // Cleared even when the seek lands on the end; the next read there sets it again.
  s->endFlag = 0;
  return 0;
}

// Whole blocks while they fit; when less than one block remains, those bytes are copied and
// the read counts as one block.
size_t MemStreamRead(void* buffer, size_t blockSize, size_t blockCount, FileHandle stream) {
  MemStream* s = ToMemStream(stream);
  // Must come before the division by blockSize below.
  if (blockSize == 0 || blockCount == 0) return 0;
  // The end flag is set only by a read that starts at the end, not by the one that takes the last
  // byte.
  if (s->position >= s->size) {
    s->endFlag = 1;
    return 0;
  }
  size_t remaining = static_cast<size_t>(s->size - s->position);
  // Compared by division, since blockSize * blockCount could wrap for a huge count.
  if (blockCount > remaining / blockSize) blockCount = remaining / blockSize;
  // With 10 bytes and 5 blocks of 4 asked for, the first read copies 8 and returns 2, the second
  // copies the last 2 and returns 1, the third returns 0.
  size_t bytes = blockCount ? blockSize * blockCount : remaining;
  std::memcpy(buffer, s->data + s->position, bytes);
  s->position += static_cast<int32_t>(bytes);
  s->endFlag = 0;
  return blockCount ? blockCount : 1;
}

int MemStreamEof(FileHandle stream) { return ToMemStream(stream)->endFlag; }

// Reads finish within the call, so the stream is idle at any time.
int MemStreamIdleCheck(FileHandle) { return 1; }

int MemStreamClose(FileHandle stream) {
  MemFree(ToMemStream(stream));
  return 0;
}

const StreamDataOps MemStreamDataOps = {MemStreamTell, MemStreamSeek, MemStreamRead,
                                        MemStreamEof, MemStreamIdleCheck, MemStreamClose};
