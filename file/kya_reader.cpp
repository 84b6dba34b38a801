// The KYA archive reader.
#include "file/kya_reader.h"

#include <cstring>

#include "core/memory.h"
#include "core/text.h"
#include "file/disk_file.h"

namespace {

// ---- bytes of a file-mode archive -----------------------------------------------------------

// Reads n bytes of the archive file at position through file and deciphers them with that
// position. Returns the bytes that arrived.
uint32_t ReadArchiveBytes(FileHandle file, const uint8_t key[kArchiveKeySize], uint32_t position, void* destination,
                          uint32_t n) {
  // An empty request succeeds with 0 bytes before the file is touched, so callers that compare the
  // result with the size they asked for also accept a length of 0.
  if (n == 0) return 0;
  // Reads that follow one another skip the seek, because the file already stands at the position.
  if (static_cast<uint32_t>(DiskTell(file)) != position && DiskSeek(file, static_cast<int32_t>(position), 0) != 0)
    return 0;
  uint32_t got = static_cast<uint32_t>(DiskRead(destination, 1, n, file));
  while (!DiskIdleCheck(file)) Sleep(0);
  // The cipher depends on the archive position, so a piece from the middle can be deciphered
  // alone. Only the bytes that arrived are changed; the rest of destination stays as it was.
  ArchiveCipher(destination, got, position, key);
  return got;
}

// ---- the tables, every access checked against the table block -------------------------------

const uint8_t* DirEntry(const ArchiveReader* r, uint32_t offset) {
  // The sum is taken in 64 bits so that a damaged offset cannot wrap: 0xFFFFFFF0 + 0x20 would
  // become 0x10 in 32 bits and pass the check below.
  uint64_t at = static_cast<uint64_t>(r->dirTableOffset) + offset;
  if (at + kDirEntrySize > r->tableBlockSize) return nullptr;
  return r->tableBlock + at;
}

// The offset is 64 bits wide because DirFile multiplies an index from the archive by the entry
// size, which can exceed 32 bits.
const uint8_t* FileEntry(const ArchiveReader* r, uint64_t offset) {
  uint64_t at = static_cast<uint64_t>(r->fileTableOffset) + offset;
  if (at + r->fileEntrySize > r->tableBlockSize) return nullptr;
  return r->tableBlock + at;
}

// The k-th file entry of a directory, or null when k is beyond its count or its table.
const uint8_t* DirFile(const ArchiveReader* r, const uint8_t* dir, uint32_t k) {
  // The count comes from the archive too and may be too large, so FileEntry still checks each
  // entry against the block. Loops over k rely on the null from either check to end.
  if (k >= ArchiveRead32(dir + kDirEntryFileCount)) return nullptr;
  // With a first file at 80 and 44-byte entries, k = 2 gives 80 + 2 * 44 = 168, relative to the
  // file table.
  return FileEntry(r, ArchiveRead32(dir + kDirEntryFirstFile) + static_cast<uint64_t>(k) * r->fileEntrySize);
}

// The name entry at offset, with its length in units; null when it does not fit the block.
const uint8_t* NameEntry(const ArchiveReader* r, uint32_t offset, uint32_t* units) {
  uint64_t at = offset;
  if (at + kNameEntryHeader > r->tableBlockSize) return nullptr;
  const uint8_t* entry = r->tableBlock + at;
  uint32_t u = ArchiveRead16(entry);
  // Two copies of the name follow the header, each 4 * units bytes: upper case first, then with
  // its letter case kept. A name of 3 units thus needs 24 bytes behind the header.
  if (at + kNameEntryHeader + 8ull * u > r->tableBlockSize) return nullptr;
  *units = u;
  return entry;
}

// Compares the cheap fields first and the bytes last. The bytes are those of the upper-case copy,
// and equal unit counts must be established before memcmp may use the count for both sides.
bool NameEquals(const ArchiveReader* r, const uint8_t* fileEntry, const PackedName& name) {
  uint32_t units = 0;
  const uint8_t* entry = NameEntry(r, ArchiveRead32(fileEntry + kFileEntryNameOffset), &units);
  if (!entry || units != name.units) return false;
  if (ArchiveRead16(entry + 2) != name.checkSum) return false;
  return std::memcmp(entry + kNameEntryHeader, name.bytes, 4u * units) == 0;
}

// Copies the upper-case (which 0) or letter-case-kept (which 1) name of a file entry into out
// (capacity bytes, terminated). Returns false when the name entry is damaged.
bool CopyEntryName(const ArchiveReader* r, const uint8_t* fileEntry, int which, char* out, size_t capacity) {
  uint32_t units = 0;
  const uint8_t* entry = NameEntry(r, ArchiveRead32(fileEntry + kFileEntryNameOffset), &units);
  if (!entry || capacity == 0) return false;
  // For 3 units the upper-case copy starts right behind the header and the letter-case-kept copy
  // 12 bytes later.
  const uint8_t* name = entry + kNameEntryHeader + (which ? 4u * units : 0u);
  size_t n = 0;
  // A name that fills its units has no zero behind it, so the scan is bounded by the field as well
  // as by the terminator and the capacity. A longer name is cut to capacity - 1 bytes.
  size_t limit = 4u * units;
  while (n < limit && name[n] != 0 && n + 1 < capacity) ++n;
  std::memcpy(out, name, n);
  out[n] = 0;
  return true;
}

bool IsDirectoryEntry(const uint8_t* fileEntry) {
  return (ArchiveRead32(fileEntry + kFileEntryAttributes) & kArchiveAttributeDirectory) != 0;
}

// Whether text holds a separator outside double-byte characters.
bool HasSeparator(const char* text, int kind) {
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    // The second byte of a double-byte character can have the value of a backslash (0x5C in
    // Shift-JIS), so the pair is skipped whole. Testing p[1] keeps a lone lead byte at the end
    // from carrying the loop past the terminator.
    if (ArchiveIsLeadByte(*p, kind) && p[1]) {
      ++p;
      continue;
    }
    if (ArchiveIsSeparator(*p)) return true;
  }
  return false;
}

// Makes the sub-directory of the current directory with that name current.
bool EnterDirectory(ArchiveReader* r, const PackedName& name) {
  const uint8_t* dir = DirEntry(r, r->currentDir);
  if (!dir) return false;
  for (uint32_t k = 0;; ++k) {
    const uint8_t* entry = DirFile(r, dir, k);
    if (!entry) return false;
    if (!IsDirectoryEntry(entry) || !NameEquals(r, entry, name)) continue;
    // In a directory's file entry the data address is an offset into the directory table, not a
    // position of stored bytes.
    uint32_t target = ArchiveRead32(entry + kFileEntryDataAddress);
    // The target is checked before it becomes current, so a damaged entry leaves currentDir where
    // it was.
    if (!DirEntry(r, target)) return false;
    r->currentDir = target;
    return true;
  }
}

// Changes the current directory by a path. On failure the directory reached so far stays
// current; stop receives the component that could not be entered (units 0 when it could not
// be packed) and stopEnd the byte behind it.
bool ChangeDirectory(ArchiveReader* r, const char* path, PackedName* stop, const char** stopEnd) {
  // These defaults describe a failure without a component, as for ".." at the root.
  // ArchiveFindEntry tests units to tell that from a component that was read but not entered.
  stop->units = 0;
  *stopEnd = path + std::strlen(path);
  // The forms ".", ".." and a lone separator are special only as the whole path. Inside a longer
  // path, ".." is looked up as an ordinary name.
  if (std::strcmp(path, ".") == 0) return true;
  if (std::strcmp(path, "\\") == 0 || std::strcmp(path, "/") == 0) {
    r->currentDir = 0;
    return true;
  }
  if (std::strcmp(path, "..") == 0) {
    const uint8_t* dir = DirEntry(r, r->currentDir);
    if (!dir) return false;
    uint32_t parent = ArchiveRead32(dir + kDirEntryParent);
    // The root has no parent, so going up from it fails instead of staying there.
    if (parent == kNoParent || !DirEntry(r, parent)) return false;
    r->currentDir = parent;
    return true;
  }
  const char* p = path;
  while (*p) {
    // For "\A\B" the leading separator selects the root, then A and B are entered in turn. For
    // "A\\B" the first separator is consumed with A, and the second one returns to the root, where
    // B is looked up.
    if (ArchiveIsSeparator(static_cast<uint8_t>(*p))) {
      r->currentDir = 0;  // an empty component before a separator: the root
      ++p;
      continue;
    }
    PackedName name;
    const char* end = nullptr;
    if (!ArchivePackName(p, r->charCodeKind, &name, &end)) return false;
    if (!EnterDirectory(r, name)) {
      *stop = name;
      *stopEnd = end;
      return false;
    }
    p = end;
    if (*p) ++p;  // the separator behind the component
  }
  return true;
}

// Finds a non-directory entry of the current directory by name.
const uint8_t* FindFileInCurrent(ArchiveReader* r, const PackedName& name) {
  const uint8_t* dir = DirEntry(r, r->currentDir);
  if (!dir) return nullptr;
  for (uint32_t k = 0;; ++k) {
    const uint8_t* entry = DirFile(r, dir, k);
    if (!entry) return nullptr;
    // Directories are passed over, so a sub-directory with the wanted name does not hide a file
    // further on in the table.
    if (!IsDirectoryEntry(entry) && NameEquals(r, entry, name)) return entry;
  }
}

// The path of an open archive with the letter case its name has on disk, so that the
// streams that open it again find it at once. Unchanged when that cannot be told.
void TakeNameFromDisk(char* path, size_t capacity) {
  // With a wildcard, FindFirstFileA could return a different file than the one that was opened.
  if (std::strpbrk(path, "*?")) return;
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof(data));
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  const int kind = GetCharCodeKind();
  size_t nameStart = 0;
  // Steps by whole characters, so that a trail byte equal to a separator is not taken for the
  // start of the name.
  for (size_t i = 0; path[i];) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') nameStart = i + 1;
    i += static_cast<size_t>(CharByteCount(path + i, kind));
  }
  size_t nameLength = std::strlen(data.cFileName);
  if (nameLength == 0 || nameStart + nameLength + 1 > capacity) return;
  if (nameLength != std::strlen(path + nameStart)) return;  // a short name or another file
  // Both names have the same length here, so the file name is replaced in place and the directory
  // part stays as given.
  std::memcpy(path + nameStart, data.cFileName, nameLength + 1);
}

// Because this looks at the fields themselves, a reader must be zeroed before its first open;
// leftover values would make it count as open. Failed file opens and ArchiveClose zero it again.
bool ReaderIsOpen(const ArchiveReader* r) { return r->file != 0 || r->image != nullptr; }

// Checks the header fields against the archive size and sets the derived fields.
bool CheckHeader(ArchiveReader* r) {
  // Runs after ParseHeader and before any table access: DirEntry and FileEntry trust the table
  // offsets and block size checked here, and FileEntry needs the entry size set below.
  if (r->version > kArchiveMaxVersion) return false;
  uint64_t size = r->archiveSize;
  if (r->dataStart > size) return false;
  if (static_cast<uint64_t>(r->tableBlockStart) + r->tableBlockSize > size) return false;
  // MemAlloc takes its size as an int, so a larger block could not be requested.
  if (r->tableBlockSize > 0x7FFFFFFFu) return false;
  // An offset equal to the block size passes, since it describes an empty table. The entry checks
  // then refuse every access to it.
  if (r->fileTableOffset > r->tableBlockSize || r->dirTableOffset > r->tableBlockSize) return false;
  r->fileEntrySize = ArchiveFileEntrySize(r->version);
  r->charCodeKind = ArchiveCharCodeKind(r->codePage);
  return true;
}

void ParseHeader(ArchiveReader* r, const uint8_t* h) {
  r->magic = ArchiveRead16(h + kHeaderMagic);
  r->version = ArchiveRead16(h + kHeaderVersion);
  r->tableBlockSize = ArchiveRead32(h + kHeaderTableBlockSize);
  r->dataStart = ArchiveRead32(h + kHeaderDataStart);
  r->tableBlockStart = ArchiveRead32(h + kHeaderTableBlockStart);
  r->fileTableOffset = ArchiveRead32(h + kHeaderFileTableOffset);
  r->dirTableOffset = ArchiveRead32(h + kHeaderDirTableOffset);
  // For versions below 4 no code page is read, and CheckHeader derives the character kind from 0.
  r->codePage = r->version >= 4 ? ArchiveRead32(h + kHeaderCodePage) : 0;
}

bool MagicMatches(const uint8_t* h) { return h[0] == kArchiveMagic0 && h[1] == kArchiveMagic1; }

// Deciphers a copy of the first 8 bytes with the key; on a wrong magic switches the key to
// the fallback key and tries again. False when neither gives the magic.
bool ChooseKey(const uint8_t raw[kArchiveHeaderPrefix], uint8_t key[kArchiveKeySize]) {
  // Each try works on a fresh copy, since deciphering with a wrong key spoils the bytes. The raw
  // bytes stay enciphered, and the caller deciphers them with the key that is left in key.
  uint8_t copy[kArchiveHeaderPrefix];
  std::memcpy(copy, raw, sizeof(copy));
  ArchiveCipher(copy, sizeof(copy), 0, key);
  if (MagicMatches(copy)) return true;
  // The fallback overwrites the caller's key, so later reads of the archive use the key that
  // matched.
  ArchiveMakeFallbackKey(key);
  std::memcpy(copy, raw, sizeof(copy));
  ArchiveCipher(copy, sizeof(copy), 0, key);
  return MagicMatches(copy);
}

}  // namespace

// ---- open and close -------------------------------------------------------------------------

ArchiveOpenResult ArchiveOpenFileChecked(ArchiveReader* reader, const char* path, const char* keyString) {
  if (!reader || !path || ReaderIsOpen(reader)) return kArchiveOpenFailed;
  if (std::strlen(path) >= sizeof(reader->path)) return kArchiveOpenFailed;
  std::memset(reader, 0, sizeof(*reader));
  ArchiveMakeKey(keyString, reader->key);

  FileHandle file = DiskOpen(path, 0, 1, 0);
  if (!file) return kArchiveOpenFailed;
  // From here on the file exists, so a failure counts as damage, except for the allocation below,
  // which sets its own result.
  ArchiveOpenResult failure = kArchiveOpenDamaged;
  std::strcpy(reader->path, path);
  TakeNameFromDisk(reader->path, sizeof(reader->path));
  reader->archiveSize = reinterpret_cast<DiskFile*>(file)->size;

  uint8_t header[kArchiveHeaderSizeV4];
  uint32_t headerSize = 0;
  // The prefix is read without deciphering because the right key is not known until ChooseKey has
  // tried it.
  if (DiskRead(header, 1, kArchiveHeaderPrefix, file) != kArchiveHeaderPrefix) goto fail;
  if (!ChooseKey(header, reader->key)) goto fail;
  ArchiveCipher(header, kArchiveHeaderPrefix, 0, reader->key);
  headerSize = ArchiveHeaderSize(ArchiveRead16(header + kHeaderVersion));
  // The version must be accepted before headerSize is used, as the remaining header bytes go into
  // a fixed array.
  if (ArchiveRead16(header + kHeaderVersion) > kArchiveMaxVersion) goto fail;
  if (ReadArchiveBytes(file, reader->key, kArchiveHeaderPrefix, header + kArchiveHeaderPrefix,
                       headerSize - kArchiveHeaderPrefix) != headerSize - kArchiveHeaderPrefix)
    goto fail;
  ParseHeader(reader, header);
  if (!CheckHeader(reader)) goto fail;

  // At least one byte is requested, so an empty block is not mistaken for a failed allocation. It
  // is refused later, when the root directory is missing.
  reader->tableBlock = static_cast<uint8_t*>(MemAlloc(static_cast<int>(reader->tableBlockSize ? reader->tableBlockSize : 1),
                                                      __FILE__, __LINE__));
  if (!reader->tableBlock) {
    failure = kArchiveOpenFailed;
    goto fail;
  }
  if (ReadArchiveBytes(file, reader->key, reader->tableBlockStart, reader->tableBlock, reader->tableBlockSize) !=
      reader->tableBlockSize)
    goto fail;
  reader->nameTable = reader->tableBlock;
  reader->fileTable = reader->tableBlock + reader->fileTableOffset;
  reader->dirTable = reader->tableBlock + reader->dirTableOffset;
  reader->currentDir = 0;
  if (!DirEntry(reader, 0)) goto fail;  // no root directory
  // Set last, so the reader does not count as open until everything has been checked. Until then
  // the local handle owns the file and the failure path closes it.
  reader->file = file;
  return kArchiveOpenOk;

fail:
  DiskClose(file);
  // The reader was zeroed at the start, so tableBlock is null unless the allocation succeeded.
  if (reader->tableBlock) MemFree(reader->tableBlock);
  std::memset(reader, 0, sizeof(*reader));
  return failure;
}

int ArchiveOpenFile(ArchiveReader* reader, const char* path, const char* keyString) {
  return ArchiveOpenFileChecked(reader, path, keyString) == kArchiveOpenOk ? 0 : -1;
}

int ArchiveOpenMemory(ArchiveReader* reader, void* image, size_t imageSize, const char* keyString) {
  if (!reader || !image || ReaderIsOpen(reader)) return -1;
  // ChooseKey reads the whole prefix, so a smaller image must be refused before it is called.
  if (imageSize < kArchiveHeaderPrefix || imageSize > 0x7FFFFFFFu) return -1;
  uint8_t key[kArchiveKeySize];
  ArchiveMakeKey(keyString, key);
  uint8_t* bytes = static_cast<uint8_t*>(image);
  if (!ChooseKey(bytes, key)) return -1;

  // Check the header on a deciphered copy first, so that a refused image is never touched.
  uint8_t header[kArchiveHeaderSizeV4];
  std::memcpy(header, bytes, kArchiveHeaderPrefix);
  ArchiveCipher(header, kArchiveHeaderPrefix, 0, key);
  uint16_t version = ArchiveRead16(header + kHeaderVersion);
  if (version > kArchiveMaxVersion) return -1;
  uint32_t headerSize = ArchiveHeaderSize(version);
  if (imageSize < headerSize) return -1;
  // The header is copied again from the raw image and deciphered from position 0. Applying the
  // cipher to the prefix deciphered above would encipher it again.
  std::memcpy(header, bytes, headerSize);
  ArchiveCipher(header, headerSize, 0, key);

  // The checks fill a local reader, so the caller's reader stays unchanged when the image is
  // refused.
  ArchiveReader r;
  std::memset(&r, 0, sizeof(r));
  r.archiveSize = static_cast<uint32_t>(imageSize);
  ParseHeader(&r, header);
  if (!CheckHeader(&r)) return -1;
  r.tableBlock = bytes + r.tableBlockStart;
  // DirEntry compares offsets without reading the entry, so it works while the image is still
  // enciphered.
  if (!DirEntry(&r, 0)) return -1;

  // No step after this one can fail, so the image is not left deciphered without an open reader
  // that will encipher it again.
  ArchiveCipher(bytes, imageSize, 0, key);
  *reader = r;
  std::memcpy(reader->key, key, sizeof(key));
  // A non-null image is what marks the reader as open in memory mode. The file handle stays 0,
  // which is why ArchiveStreamOpen turns such a reader down.
  reader->image = bytes;
  reader->imageSize = static_cast<uint32_t>(imageSize);
  reader->nameTable = reader->tableBlock;
  reader->fileTable = reader->tableBlock + reader->fileTableOffset;
  reader->dirTable = reader->tableBlock + reader->dirTableOffset;
  reader->currentDir = 0;
  reader->memoryImage = 1;
  reader->callerMemory = 1;
  return 0;
}

int ArchiveClose(ArchiveReader* reader) {
  if (!reader || !ReaderIsOpen(reader)) return 0;
  if (reader->memoryImage) {
    // The cipher is its own inverse: the same key and start position turn the deciphered image
    // back into its enciphered form. The caller must keep the image alive until then.
    ArchiveCipher(reader->image, reader->imageSize, 0, reader->key);
  } else {
    DiskClose(reader->file);
    if (reader->tableBlock) MemFree(reader->tableBlock);
  }
  // Zeroing makes a second close do nothing; otherwise it would decipher the image again or free
  // the tables twice.
  std::memset(reader, 0, sizeof(*reader));
  return 0;
}

// ---- look-up --------------------------------------------------------------------------------

const uint8_t* ArchiveFindEntry(ArchiveReader* reader, const char* path) {
  if (!reader || !path || !ReaderIsOpen(reader)) return nullptr;
  // The walk below moves currentDir, and it is put back on success and failure alike.
  uint32_t saved = reader->currentDir;
  const uint8_t* result = nullptr;
  PackedName name;
  // For "DATA\A.PNG" the walk enters DATA and fails at A.PNG, which is no directory. That stop at
  // the end of the path is the normal case, and the file is then searched in DATA. For
  // "A.PNG\B.PNG" the walk stops with text left over, so the result is null.
  if (!HasSeparator(path, reader->charCodeKind)) {
    if (ArchivePackName(path, reader->charCodeKind, &name)) result = FindFileInCurrent(reader, name);
  } else {
    const char* stopEnd = nullptr;
    // A walk that succeeds names a directory. One that stops must stop at the last component:
    // a component in the middle that is not a directory (a file, or nothing) means not found.
    if (!ChangeDirectory(reader, path, &name, &stopEnd) && name.units != 0 && *stopEnd == 0)
      result = FindFileInCurrent(reader, name);
  }
  reader->currentDir = saved;
  return result;
}

namespace {

// A file's bytes lie inside the archive and clear of its header and of its table block. Where
// the data sits otherwise is the writer's choice: a data start of 0 with absolute addresses,
// the tables before or after the data, gaps between the parts.
bool FileBytesInPlace(const ArchiveReader* r, uint64_t start, uint64_t bytes) {
  const uint64_t end = start + bytes;
  if (end > r->archiveSize) return false;
  // An empty file occupies nothing, so its address may lie on the header or the tables, as long as
  // it is not beyond the end of the archive.
  if (bytes == 0) return true;
  if (start < ArchiveHeaderSize(r->version)) return false;
  const uint64_t tableStart = r->tableBlockStart, tableEnd = tableStart + r->tableBlockSize;
  // Both ranges exclude their end. With tables at 100 to 200, a file of 50 bytes at 50 ends at 100
  // and passes, while one of 51 bytes overlaps and is refused.
  return !(start < tableEnd && tableStart < end);
}

}  // namespace

int ArchiveGetFileInfo(ArchiveReader* reader, const char* path, uint32_t* position, uint32_t* size,
                       uint32_t* storedSize) {
  const uint8_t* entry = ArchiveFindEntry(reader, path);
  if (!entry) return -1;
  uint64_t at = static_cast<uint64_t>(reader->dataStart) + ArchiveRead32(entry + kFileEntryDataAddress);
  uint32_t dataSize = ArchiveRead32(entry + kFileEntryDataSize);
  // Entries before version 2 are treated as stored as is, so their size in the archive is the data
  // size.
  uint32_t stored = reader->version >= 2 ? ArchiveRead32(entry + kFileEntryStoredSize) : kStoredAsIs;
  uint64_t bytes = stored == kStoredAsIs ? dataSize : stored;
  // The outputs are written after this last check, so they keep their values on failure. The
  // position fits 32 bits because it cannot exceed the archive size.
  if (!FileBytesInPlace(reader, at, bytes)) return -1;
  if (position) *position = static_cast<uint32_t>(at);
  if (size) *size = dataSize;
  if (storedSize) *storedSize = stored;
  return 0;
}

void* ArchiveGetImage(ArchiveReader* reader) {
  return reader && reader->memoryImage ? reader->image : nullptr;
}

// ---- streams --------------------------------------------------------------------------------

namespace {

// Works at any stage of opening, because members not yet acquired are still zero. Clearing the
// reader pointer also tells ArchiveStreamClose that nothing is left to wait for.
void ReleaseStream(ArchiveStream* s) {
  if (s->decoded) MemFree(s->decoded);
  if (s->stored) MemFree(s->stored);
  if (s->file) DiskClose(s->file);
  std::memset(s, 0, sizeof(*s));
}

// Deciphers and decodes the stored bytes of a compressed file, then lets the archive file go.
bool DecodeStored(ArchiveStream* s) {
  ArchiveCipher(s->stored, s->storedSize, s->pendingArchivePosition, s->reader->key);
  // Any count other than the exact data size is a failure, including a decoder that stops early.
  bool ok = ArchiveDecode(s->stored, s->storedSize, s->decoded, s->dataSize) == static_cast<int64_t>(s->dataSize);
  MemFree(s->stored);
  s->stored = nullptr;
  DiskClose(s->file);
  s->file = 0;
  return ok;
}

// Blocks until the pending step is done. Reads, seeks and closes call it first, so a stream has at
// most one step pending and its buffers are not replaced or freed under it.
void FinishPending(ArchiveStream* s) {
  while (ArchiveStreamComplete(s) == 0) Sleep(1);
}

}  // namespace

int ArchiveStreamOpen(ArchiveStream* stream, ArchiveReader* reader, const char* path, int deferred) {
  if (!stream || !reader) return -1;
  // Old contents are dropped without being released, so a stream in use must be closed before it
  // is opened again.
  std::memset(stream, 0, sizeof(*stream));
  if (!reader->file) return -1;  // only readers opened from a file can stream
  const uint8_t* entry = ArchiveFindEntry(reader, path);
  if (!entry) return -1;

  ArchiveStream& s = *stream;
  // The stream keeps using the reader's key and data start, so the reader must stay open until the
  // stream is closed.
  s.reader = reader;
  s.dataAddress = ArchiveRead32(entry + kFileEntryDataAddress);
  s.dataSize = ArchiveRead32(entry + kFileEntryDataSize);
  s.storedSize = reader->version >= 2 ? ArchiveRead32(entry + kFileEntryStoredSize) : kStoredAsIs;
  s.deferred = deferred ? 1 : 0;
  uint64_t start = static_cast<uint64_t>(reader->dataStart) + s.dataAddress;
  bool compressed = s.storedSize != kStoredAsIs;
  uint64_t bytes = compressed ? s.storedSize : s.dataSize;
  if (!FileBytesInPlace(reader, start, bytes) || s.dataSize > 0x7FFFFFFFu ||
      (compressed && s.storedSize < kBlockHeaderSize)) {
    std::memset(stream, 0, sizeof(*stream));
    return -2;
  }

  // Each stream has its own handle, so several streams on one archive do not disturb each other's
  // file position.
  s.file = DiskOpen(reader->path, 0, 1, 0);
  if (!s.file) {
    std::memset(stream, 0, sizeof(*stream));
    return -1;
  }
  // A file stored as is needs no preparation; ArchiveStreamRead fetches its bytes on demand.
  if (!compressed) return 0;

  s.stored = static_cast<uint8_t*>(MemAlloc(static_cast<int>(s.storedSize), __FILE__, __LINE__));
  if (!s.stored) {
    ReleaseStream(stream);
    return -1;
  }
  s.pendingArchivePosition = static_cast<uint32_t>(start);
  if (DiskSeek(s.file, static_cast<int32_t>(start), 0) != 0 ||
      DiskRead(s.stored, 1, s.storedSize, s.file) != s.storedSize) {
    ReleaseStream(stream);
    return -2;
  }
  // The block's header must agree with the entry, and its size must be able to produce the
  // data size, before memory for the data is taken.
  uint8_t header[kBlockHeaderSize];
  std::memcpy(header, s.stored, sizeof(header));
  // The header is deciphered in a copy because DecodeStored deciphers the whole stored block
  // later, and a second pass would undo the first.
  ArchiveCipher(header, sizeof(header), start, reader->key);
  uint32_t blockSize = ArchiveRead32(header + 4);
  // The lower bound on blockSize is tested before the subtraction, which would otherwise wrap.
  // With 10 bytes behind the block header, a data size above 10 * kMaxExpansionPerCodeByte is
  // refused.
  if (ArchiveRead32(header) != s.dataSize || blockSize < kBlockHeaderSize || blockSize > s.storedSize ||
      s.dataSize > static_cast<uint64_t>(blockSize - kBlockHeaderSize) * kMaxExpansionPerCodeByte) {
    ReleaseStream(stream);
    return -2;
  }
  // An empty file still gets one byte, because ArchiveStreamRead takes a non-null decoded pointer
  // as the sign of a compressed file.
  s.decoded = static_cast<uint8_t*>(MemAlloc(static_cast<int>(s.dataSize ? s.dataSize : 1), __FILE__, __LINE__));
  if (!s.decoded) {
    ReleaseStream(stream);
    return -1;
  }
  // A block that fails to decode after this return can no longer be reported as -2; it sets
  // damaged, and later reads give 0 bytes.
  if (s.deferred) {
    s.pendingState = 1;  // deciphering and decoding wait for ArchiveStreamComplete
    return 0;
  }
  if (!DecodeStored(stream)) {
    ReleaseStream(stream);
    return -2;
  }
  return 0;
}

int ArchiveStreamComplete(ArchiveStream* stream) {
  ArchiveStream* s = stream;
  if (!s->deferred) return 1;
  switch (s->pendingState) {
    case 1:
      if (s->file && !DiskIdleCheck(s->file)) return 0;
      // The state is cleared even when decoding fails, since DecodeStored has already freed the
      // stored bytes and closed the file.
      if (!DecodeStored(s)) s->damaged = 1;
      s->pendingState = 0;
      return 1;
    case 2:
      if (!DiskIdleCheck(s->file)) return 0;
      // The destination of a deferred read must stay valid until here, and its contents are still
      // enciphered before this step.
      ArchiveCipher(s->pendingDestination, s->pendingCount, s->pendingArchivePosition, s->reader->key);
      s->pendingState = 0;
      return 1;
    default:
      return 1;
  }
}

size_t ArchiveStreamRead(ArchiveStream* stream, void* destination, size_t bytes) {
  ArchiveStream* s = stream;
  FinishPending(s);
  if (s->endFlag || s->damaged) return 0;
  // The end is flagged by a read that starts there, not by the one that reaches it. Reading 10
  // bytes of a 10-byte file returns 10 with no flag; the next read returns 0 and sets it.
  if (s->position >= s->dataSize) {
    s->endFlag = 1;
    return 0;
  }
  // At position 90 of 100, a request for 20 bytes is cut to 10.
  size_t remaining = s->dataSize - s->position;
  if (bytes > remaining) bytes = remaining;
  if (bytes == 0) return 0;
  uint32_t n = static_cast<uint32_t>(bytes);
  if (s->decoded) {
    std::memcpy(destination, s->decoded + s->position, n);
  } else {
    // The sum cannot wrap, because the whole range of the file was checked against the archive
    // size at open.
    uint32_t at = s->reader->dataStart + s->dataAddress + s->position;
    if (static_cast<uint32_t>(DiskTell(s->file)) != at && DiskSeek(s->file, static_cast<int32_t>(at), 0) != 0) return 0;
    n = static_cast<uint32_t>(DiskRead(destination, 1, n, s->file));
    // The count is returned at once, but the caller may not use the bytes until
    // ArchiveStreamComplete returns 1 or another stream call has waited for it.
    if (s->deferred) {
      s->pendingDestination = destination;
      s->pendingCount = n;
      s->pendingArchivePosition = at;
      s->pendingState = 2;
    } else {
      ArchiveCipher(destination, n, at, s->reader->key);
    }
  }
  // The position advances by what arrived, so after a short read the next one continues at the
  // first missing byte.
  s->position += n;
  s->endFlag = 0;
  return n;
}

int ArchiveStreamSeek(ArchiveStream* stream, int32_t offset, int origin) {
  ArchiveStream* s = stream;
  FinishPending(s);
  // The target is computed in 64 bits and then clamped to the file: from position 90 of 100, an
  // offset of 50 with origin 1 gives 140 and ends at 100. An origin other than 1 or 2 counts from
  // the start.
  int64_t target = offset;
  if (origin == 1) target += s->position;
  else if (origin == 2) target += s->dataSize;
  if (target < 0) target = 0;
  if (target > s->dataSize) target = s->dataSize;
  // Only the stream position changes here; the next read moves the archive file if it has to.
  s->position = static_cast<uint32_t>(target);
  s->endFlag = 0;
  return 0;
}

int ArchiveStreamTell(ArchiveStream* stream) {
  FinishPending(stream);
  return static_cast<int>(stream->position);
}

int ArchiveStreamEof(ArchiveStream* stream) {
  FinishPending(stream);
  return stream->endFlag ? -1 : 0;
}

int ArchiveStreamClose(ArchiveStream* stream) {
  if (!stream) return 0;
  // A pending step still uses the stored bytes, the destination and the file, so it is finished
  // before they are released. A zeroed stream has no reader and skips the wait.
  if (stream->reader) FinishPending(stream);
  ReleaseStream(stream);
  return 0;
}

// ---- search ---------------------------------------------------------------------------------

int ArchiveWildcardMatch(const char* pattern, const char* name, int kind) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pattern);
  const uint8_t* n = reinterpret_cast<const uint8_t*>(name);
  for (;;) {
    if (*p == 0 && *n == 0) return 1;
    if (*p == 0 || *n == 0) return 0;
    // A double-byte character matches only as a pair, so its second byte is not taken for '?' or
    // '*'.
    if (ArchiveIsLeadByte(*p, kind) && p[1] != 0) {
      if (n[0] != p[0] || n[1] != p[1]) return 0;
      p += 2;
      n += 2;
      continue;
    }
    if (*p == '?') {
      ++p;
      ++n;
      continue;
    }
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == 0) return 1;
      // The first occurrence is final. "*.PNG" matches "A.PNG", but in "A.B.PNG" the run ends at
      // the first dot, P then meets B, and the match fails.
      const uint8_t* found = reinterpret_cast<const uint8_t*>(std::strchr(reinterpret_cast<const char*>(n), *p));
      if (!found) return 0;
      n = found + 1;
      ++p;
      continue;
    }
    if (*p != *n) return 0;
    ++p;
    ++n;
  }
}

namespace {

// The last '\\', '/' or ':' of text outside double-byte characters, or null.
const char* LastSplitPoint(const char* text, int kind) {
  const char* last = nullptr;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    if (ArchiveIsLeadByte(*p, kind) && p[1]) {
      ++p;
      continue;
    }
    if (*p == '\\' || *p == '/' || *p == ':') last = reinterpret_cast<const char*>(p);
  }
  return last;
}

}  // namespace

ArchiveFind* ArchiveFindFirst(ArchiveReader* reader, const char* path, FileFindInfo* info) {
  if (!reader || !path || !ReaderIsOpen(reader)) return nullptr;
  ArchiveFind* find = static_cast<ArchiveFind*>(MemAllocZeroed(sizeof(ArchiveFind), __FILE__, __LINE__));
  if (!find) return nullptr;
  find->reader = reader;

  const char* split = LastSplitPoint(path, reader->charCodeKind);
  // "DATA\*.PNG" splits into the directory "DATA" and the pattern "*.PNG". Without a split point
  // the whole path is the pattern, and the current directory is searched.
  const char* pattern = split ? split + 1 : path;
  size_t dirLength = split ? static_cast<size_t>(split - path) : 0;
  char directory[kArchivePathSize];
  if (std::strlen(pattern) >= sizeof(find->pattern) || dirLength >= sizeof(directory)) {
    MemFree(find);
    return nullptr;
  }
  std::strcpy(find->pattern, pattern);
  // Upper case is required because ArchiveFindNext matches against the upper-case copy of each
  // name.
  UpperCaseText(find->pattern);
  find->dir = reader->currentDir;
  if (dirLength > 0) {
    std::memcpy(directory, path, dirLength);
    directory[dirLength] = 0;
    UpperCaseText(directory);
    uint32_t saved = reader->currentDir;
    PackedName stop;
    const char* stopEnd = nullptr;
    // Here the walk has to succeed completely, unlike in ArchiveFindEntry. The directory is kept
    // in the search and the reader's own is restored, so look-ups between two steps do not affect
    // the search.
    bool entered = ChangeDirectory(reader, directory, &stop, &stopEnd);
    find->dir = reader->currentDir;
    reader->currentDir = saved;
    if (!entered) {
      MemFree(find);
      return nullptr;
    }
  }
  find->next = 0;
  // The first match comes from the same code as the later ones. Without a match the search is
  // freed here, and the caller has nothing to close.
  if (ArchiveFindNext(find, info) != 0) {
    MemFree(find);
    return nullptr;
  }
  return find;
}

int ArchiveFindNext(ArchiveFind* find, FileFindInfo* info) {
  if (!find) return -1;
  ArchiveReader* r = find->reader;
  const uint8_t* dir = DirEntry(r, find->dir);
  if (!dir) return -1;
  // The pseudo entries take the first indexes. In a sub-directory index 2 is file entry 0, while
  // in the root that is index 1.
  const uint32_t pseudo = find->dir == 0 ? 1 : 2;  // "." always, ".." outside the root
  char upper[kPackedNameMax + 1];
  for (uint32_t index = find->next;; ++index) {
    const uint8_t* entry = nullptr;
    const char* name;
    if (index < pseudo) {
      name = index == 0 ? "." : "..";
    } else {
      entry = DirFile(r, dir, index - pseudo);
      // The end of the directory and a damaged name both end the search. The index is kept, so a
      // further call stops at the same place.
      if (!entry || !CopyEntryName(r, entry, 0, upper, sizeof(upper))) {
        find->next = index;
        return -1;
      }
      name = upper;
    }
    if (!ArchiveWildcardMatch(find->pattern, name, r->charCodeKind)) continue;
    // Stored before returning, so the next call resumes behind this match.
    find->next = index + 1;
    if (info) {
      std::memset(info, 0, sizeof(*info));
      if (!entry) {
        std::strcpy(info->name, name);
        info->isDirectory = 1;
      } else {
        // The match used the upper-case name, but the caller receives the one with its letter case
        // kept.
        CopyEntryName(r, entry, 1, info->name, sizeof(info->name));
        info->isDirectory = IsDirectoryEntry(entry) ? 1 : 0;
        // This is the size after decoding, not the stored size. It has 32 bits in the archive,
        // hence the high part of 0.
        info->sizeLow = ArchiveRead32(entry + kFileEntryDataSize);
        info->sizeHigh = 0;
        FileTimeToDateTimeInfo(ArchiveRead64(entry + kFileEntryCreationTime), &info->creationTime);
        FileTimeToDateTimeInfo(ArchiveRead64(entry + kFileEntryWriteTime), &info->lastWriteTime);
      }
    }
    return 0;
  }
}

int ArchiveFindClose(ArchiveFind* find) {
  if (find) MemFree(find);
  return 0;
}
