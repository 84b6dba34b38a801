// The KYA archive reader: opens one archive from a file or from memory, looks paths up in
// its tables, streams the files inside and searches its directories.
//
// Everything read from an archive is checked against the bytes it has: table offsets, entry
// counts, name lengths, parent offsets, data addresses and sizes. A damaged archive is
// refused, never read past its end. The reader writes no log lines; its callers do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/kya_codec.h"
#include "file/kya_format.h"
#include "file/stream.h"

constexpr int kArchivePathSize = 1024;

struct ArchiveReader {
  // Deciphered header.
  uint16_t magic;
  uint16_t version;
  uint32_t tableBlockSize;
  uint32_t dataStart;
  uint32_t tableBlockStart;
  uint32_t fileTableOffset;
  uint32_t dirTableOffset;
  uint32_t codePage;
  int charCodeKind;  // of the names, from the code page

  FileHandle file;     // file mode: a synchronous, uncached DiskFile on the archive
  uint8_t* image;      // memory mode: the caller's image, deciphered while open
  uint8_t* tableBlock; // file mode: allocated; memory mode: inside the image
  uint8_t* nameTable;
  uint8_t* fileTable;
  uint8_t* dirTable;
  uint32_t currentDir;  // offset of the current directory entry (the root outside operations)

  char path[kArchivePathSize];
  uint8_t key[kArchiveKeySize];
  int memoryImage;
  int callerMemory;
  uint32_t imageSize;
  uint32_t archiveSize;    // bytes of the archive (file size or image size)
  uint32_t fileEntrySize;  // 40 or 44 by version
};

struct ArchiveStream {
  ArchiveReader* reader;
  // The file's entry, copied at open.
  uint32_t dataAddress;
  uint32_t dataSize;
  uint32_t storedSize;  // kStoredAsIs when not compressed
  uint8_t* decoded;     // a compressed file, decoded whole
  uint8_t* stored;      // stored bytes of a compressed file while a deferred read is pending
  FileHandle file;      // own DiskFile on the archive; released once a compressed file is decoded
  int endFlag;
  uint32_t position;    // 0 .. dataSize
  int deferred;
  int pendingState;     // 0 none, 1 stored bytes of a compressed file, 2 a plain read
  uint32_t pendingArchivePosition;
  void* pendingDestination;
  uint32_t pendingCount;
  int damaged;          // a deferred compressed file that did not decode: reads give nothing
};

struct ArchiveFind {
  ArchiveReader* reader;
  char pattern[256];  // upper case
  uint32_t dir;       // offset of the directory searched
  uint32_t next;      // index of the next candidate
};

// Results of ArchiveOpenFileChecked.
enum ArchiveOpenResult {
  kArchiveOpenOk = 0,
  kArchiveOpenFailed = -1,   // no such file, the reader is open, or out of memory
  kArchiveOpenDamaged = -2,  // the file exists but is not a readable archive
};

// 0 or -1. The key string may be null (no key).
int ArchiveOpenFile(ArchiveReader* reader, const char* path, const char* keyString);
// As ArchiveOpenFile, telling a damaged archive from a missing one.
ArchiveOpenResult ArchiveOpenFileChecked(ArchiveReader* reader, const char* path, const char* keyString);
// The image stays the caller's: deciphered in place while open, enciphered again by
// ArchiveClose. Refused (image unchanged) when it does not hold a whole header and tables.
int ArchiveOpenMemory(ArchiveReader* reader, void* image, size_t imageSize, const char* keyString);
int ArchiveClose(ArchiveReader* reader);

// The file entry (inside the reader's tables) of a file of the archive, or null: also for a
// directory, and for a path that passes through a file ("A.PNG\B.PNG").
const uint8_t* ArchiveFindEntry(ArchiveReader* reader, const char* path);
// -1 when path is not a file of the archive. Else 0, the position of its stored bytes (in the
// archive file, or within the image) and its data size; the stored size (kStoredAsIs for a
// file kept as is) when asked.
int ArchiveGetFileInfo(ArchiveReader* reader, const char* path, uint32_t* position, uint32_t* size,
                       uint32_t* storedSize = nullptr);
void* ArchiveGetImage(ArchiveReader* reader);

// 0, -1 when the path is not a file of the archive (or the reader is a memory image), -2 when
// its stored bytes are damaged or out of the archive.
int ArchiveStreamOpen(ArchiveStream* stream, ArchiveReader* reader, const char* path, int deferred);
// The bytes actually read.
size_t ArchiveStreamRead(ArchiveStream* stream, void* destination, size_t bytes);
int ArchiveStreamSeek(ArchiveStream* stream, int32_t offset, int origin);
int ArchiveStreamTell(ArchiveStream* stream);
int ArchiveStreamEof(ArchiveStream* stream);
int ArchiveStreamComplete(ArchiveStream* stream);
int ArchiveStreamClose(ArchiveStream* stream);

// A new search (MemAlloc) positioned on its first match, or null.
ArchiveFind* ArchiveFindFirst(ArchiveReader* reader, const char* path, FileFindInfo* info);
int ArchiveFindNext(ArchiveFind* find, FileFindInfo* info);
int ArchiveFindClose(ArchiveFind* find);  // frees the search

// Wild-card matching of upper-case texts: '?' one byte, '*' a run (no backtracking: the run
// ends at the first occurrence of the byte that follows the star). 1 on a match.
int ArchiveWildcardMatch(const char* pattern, const char* name, int kind);
