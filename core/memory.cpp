// The tracked allocator.
#include "core/memory.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/text.h"
#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace {

const unsigned char kNameFiller = 0xA5;

struct AllocatorState {
  MemBlockHeader* newest;  // null until the first allocation
  uint16_t serialCounter;
  int64_t totalSize;
  int blockCount;
  // Settings (start-up settings, kept across shut-down).
  int traceAll;
  int printTotals;
  int checkAllEachTime;
  int traceSize;
  // Above 0 while the allocator itself writes to the log. The log may allocate a work buffer
  // for a long line; that allocation is neither traced nor checked, which would recurse.
  int quiet;
};

AllocatorState allocator = {};

// The list anchor: a dummy block of size 0, laid out like a tracked block.
alignas(16) unsigned char anchorStorage[MEM_BLOCK_OVERHEAD];
MemBlockHeader* Anchor() { return reinterpret_cast<MemBlockHeader*>(anchorStorage); }

// Created on first use and never deleted, so that the allocator works before start-up and
// after shut-down. It is re-entrant: the log writes made under it may allocate.
CRITICAL_SECTION& AllocatorLock() {
  static CRITICAL_SECTION* lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    MemBlockHeader* anchor = Anchor();
    std::memset(anchor, 0, sizeof(MemBlockHeader));
    std::memset(anchor->fileName, kNameFiller, sizeof(anchor->fileName));
    anchor->fileName[0] = '\0';
    std::memcpy(anchorStorage + MEM_HEADER_BYTES, anchor, sizeof(MemBlockHeader));
    std::memcpy(anchorStorage + 2 * MEM_HEADER_BYTES, anchor, sizeof(MemBlockHeader));
    return &section;
  }();
  return *lock;
}

struct AllocatorGuard {
  AllocatorGuard() { EnterCriticalSection(&AllocatorLock()); }
  ~AllocatorGuard() { LeaveCriticalSection(&AllocatorLock()); }
  AllocatorGuard(const AllocatorGuard&) = delete;
  AllocatorGuard& operator=(const AllocatorGuard&) = delete;
};

struct QuietScope {
  QuietScope() { ++allocator.quiet; }
  ~QuietScope() { --allocator.quiet; }
};

// Writes a line of the allocator's own in pieces that fit the log's internal work buffer, so
// that reporting never allocates: an allocation would re-link (and refresh the copies of) the
// newest block, which may be the very block being reported. Pieces continue the line, so the
// bytes are those of one write.
void WriteLine(const char* text) {
  const int kPiece = 120;
  int charSet = GetCharCodeKind();
  char piece[kPiece + 2];
  while (*text != '\0') {
    int length = 0;
    while (text[length] != '\0') {
      int step = CharByteCount(text + length, charSet);
      if (length + step > kPiece) break;
      length += step;
    }
    std::memcpy(piece, text, static_cast<size_t>(length));
    piece[length] = '\0';
    LogWrite(piece);
    text += length;
  }
}

unsigned char* Bytes(MemBlockHeader* block) { return reinterpret_cast<unsigned char*>(block); }
unsigned char* UserData(MemBlockHeader* block) { return Bytes(block) + 2 * MEM_HEADER_BYTES; }
unsigned char* TrailerAt(MemBlockHeader* block, int32_t size) {
  return Bytes(block) + 2 * MEM_HEADER_BYTES + size;
}

// Copies the header to copy 1 and to the trailer.
void RefreshCopies(MemBlockHeader* block) {
  std::memcpy(Bytes(block) + MEM_HEADER_BYTES, block, sizeof(MemBlockHeader));
  std::memcpy(TrailerAt(block, block->size), block, sizeof(MemBlockHeader));
}

void SetName(MemBlockHeader* block, const char* file, int line) {
  std::memset(block->fileName, kNameFiller, sizeof(block->fileName));
  if (file == nullptr) {
    block->fileName[0] = '\0';
  } else {
    size_t length = std::strlen(file);
    if (length >= sizeof(block->fileName) - 1) {
      file += length - (sizeof(block->fileName) - 1);
      length = sizeof(block->fileName) - 1;
    }
    std::memcpy(block->fileName, file, length + 1);
  }
  block->line = static_cast<uint16_t>(line);
}

bool SizeAcceptable(int size) { return size >= 0 && size <= INT_MAX - MEM_BLOCK_OVERHEAD; }

bool Traced(int size) {
  return allocator.traceSize < 0 || allocator.traceSize == size || allocator.traceAll == 1;
}

// "\tsize:...  addr:...", with the first bytes of the user data when withData is set.
void LogBlockLine(const MemBlockHeader& header, const unsigned char* userData, int dataBytes, bool withData) {
  char name[sizeof(header.fileName) + 1];
  std::memcpy(name, header.fileName, sizeof(header.fileName));
  name[sizeof(header.fileName)] = '\0';
  char line[512];
  int length = std::snprintf(line, sizeof(line),
                             "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%016llx", header.size,
                             static_cast<double>(static_cast<uint32_t>(header.size)) / 1024.0, name,
                             static_cast<int>(header.line), static_cast<int>(header.serial),
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(userData)));
  if (withData) {
    int shown = dataBytes < 16 ? dataBytes : 16;
    if (shown < 0) shown = 0;
    length += std::snprintf(line + length, sizeof(line) - length, "  data:<");
    for (int i = 0; i < shown; ++i) {
      unsigned char c = userData[i];
      line[length++] = (c < 0x20 || c >= 0x80) ? '.' : static_cast<char>(c);
    }
    length += std::snprintf(line + length, sizeof(line) - length, "> [");
    for (int i = 0; i < shown; ++i) length += std::snprintf(line + length, sizeof(line) - length, "%02x ", userData[i]);
    // "]\n" goes over the last character: the space after the last byte, or the "[".
    std::snprintf(line + length - 1, sizeof(line) - (length - 1), "]\n");
  } else {
    std::snprintf(line + length, sizeof(line) - length, "\n");
  }
  WriteLine(line);
}

void LogHexLine(const char* title, const unsigned char* bytes) {
  char line[512];
  int length = std::snprintf(line, sizeof(line), "%s", title);
  for (int i = 0; i < MEM_HEADER_BYTES; ++i) {
    if (i > 0 && i % 16 == 0)
      length += std::snprintf(line + length, sizeof(line) - length, "    ");
    else if (i > 0 && i % 4 == 0)
      length += std::snprintf(line + length, sizeof(line) - length, "  ");
    length += std::snprintf(line + length, sizeof(line) - length, "%02x", bytes[i]);
  }
  std::snprintf(line + length, sizeof(line) - length, "\n");
  WriteLine(line);
}

// The bytes of the heap block, when the heap can tell.
bool HeapBytes(MemBlockHeader* block, SIZE_T* bytes) {
  SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
  if (size == static_cast<SIZE_T>(-1)) return false;
  *bytes = size;
  return true;
}

bool SizeFitsBlock(int32_t size, bool heapKnown, SIZE_T heapBytes) {
  if (size < 0 || size > INT_MAX - MEM_BLOCK_OVERHEAD) return false;
  return !heapKnown || static_cast<SIZE_T>(size) + MEM_BLOCK_OVERHEAD <= heapBytes;
}

[[noreturn]] void ReportDamagedBlock(MemBlockHeader* block, const unsigned char* trailer) {
  QuietScope quiet;
  // A snapshot first: what is reported is what was found.
  unsigned char base[MEM_HEADER_BYTES], temp1[MEM_HEADER_BYTES], temp2[MEM_HEADER_BYTES] = {};
  std::memcpy(base, block, sizeof(base));
  std::memcpy(temp1, Bytes(block) + MEM_HEADER_BYTES, sizeof(temp1));
  if (trailer != nullptr) std::memcpy(temp2, trailer, sizeof(temp2));
  MemBlockHeader header, copy1, copy2;
  std::memcpy(&header, base, sizeof(header));
  std::memcpy(&copy1, temp1, sizeof(copy1));
  std::memcpy(&copy2, temp2, sizeof(copy2));
  LogWrite("以下のメモリ確保情報が破損しました、強制終了します\n");
  LogHexLine("HEAD  BASE:", base);
  LogHexLine("HEAD TEMP1:", temp1);
  if (trailer != nullptr)
    LogHexLine("HEAD TEMP2:", temp2);
  else
    WriteLine("HEAD TEMP2: (the sizes of the header and its copy point outside the block)\n");
  int dataBytes = trailer != nullptr ? static_cast<int>(trailer - UserData(block)) : 0;
  LogBlockLine(header, UserData(block), dataBytes, true);
  LogBlockLine(copy1, UserData(block), 0, false);
  if (trailer != nullptr) LogBlockLine(copy2, UserData(block), 0, false);
  // Abnormal termination: nothing else may run on memory that is known to be damaged.
  std::abort();
}

// Compares the header with copy 1 and the trailer. The trailer is found through the front
// header's size; when that disagrees with copy 1 (an underrun may have changed either), the
// one that fits the heap block is used, so that a damaged size is reported, not followed.
void CheckBlock(MemBlockHeader* block) {
  int32_t frontSize, copySize;
  std::memcpy(&frontSize, Bytes(block) + offsetof(MemBlockHeader, size), sizeof(frontSize));
  std::memcpy(&copySize, Bytes(block) + MEM_HEADER_BYTES + offsetof(MemBlockHeader, size), sizeof(copySize));
  SIZE_T heapBytes = 0;
  bool heapKnown = HeapBytes(block, &heapBytes);
  const unsigned char* trailer = nullptr;
  if (SizeFitsBlock(frontSize, heapKnown, heapBytes))
    trailer = TrailerAt(block, frontSize);
  else if (SizeFitsBlock(copySize, heapKnown, heapBytes))
    trailer = TrailerAt(block, copySize);
  if (trailer != nullptr && frontSize == copySize &&
      std::memcmp(block, Bytes(block) + MEM_HEADER_BYTES, sizeof(MemBlockHeader)) == 0 &&
      std::memcmp(block, trailer, sizeof(MemBlockHeader)) == 0)
    return;
  ReportDamagedBlock(block, trailer);
}

// A neighbour's links change and its copies are refreshed from its header: it is checked
// first, or the refresh would wipe out the evidence of an overwrite of its copies.
void CheckNeighbour(MemBlockHeader* block) {
  if (block != nullptr && block != Anchor()) CheckBlock(block);
}

void CheckAllLocked() {
  for (MemBlockHeader* block = allocator.newest; block != nullptr && block != Anchor(); block = block->older)
    CheckBlock(block);
}

void LogTotalsLocked() {
  QuietScope quiet;
  char line[128];
  std::snprintf(line, sizeof(line), "\tTotal size:%lld(%.3fkb)  Alloc num:%d\n", static_cast<long long>(allocator.totalSize),
                static_cast<double>(allocator.totalSize) / 1024.0, allocator.blockCount);
  WriteLine(line);
}

void DumpLocked() {
  QuietScope quiet;
  LogWrite("\n");
  LogWrite("Alloc memory dump\n");
  for (MemBlockHeader* block = allocator.newest; block != nullptr && block != Anchor(); block = block->older)
    LogBlockLine(*block, UserData(block), block->size, true);
  LogTotalsLocked();
  LogWrite("\n");
}

void TraceLocked(const char* what, MemBlockHeader* block) {
  QuietScope quiet;
  LogWrite(what);
  LogBlockLine(*block, UserData(block), block->size, true);
}

// After an operation: the trace line, the totals and the full check that the settings ask for.
void AfterOperation(const char* what, MemBlockHeader* block, int size, bool check) {
  if (allocator.quiet > 0) return;
  if (block != nullptr && Traced(size)) TraceLocked(what, block);
  if (allocator.printTotals == 1) LogTotalsLocked();
  if (check && allocator.checkAllEachTime == 1) CheckAllLocked();
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

int SetMemoryTraceAll(int traceAll) {
  AllocatorGuard guard;
  allocator.traceAll = traceAll != 0;
  return 0;
}

int SetMemoryPrintTotals(int printTotals) {
  AllocatorGuard guard;
  allocator.printTotals = printTotals != 0;
  return 0;
}

int SetMemoryCheckEachTime(int checkEachTime) {
  AllocatorGuard guard;
  allocator.checkAllEachTime = checkEachTime != 0;
  return 0;
}

int SetMemoryTraceSize(int size) {
  AllocatorGuard guard;
  allocator.traceSize = size;
  return 0;
}

void MemResetSettings() {
  AllocatorGuard guard;
  allocator.traceAll = 0;
  allocator.printTotals = 0;
  allocator.checkAllEachTime = 0;
  allocator.traceSize = 0;
}

void MemGetTotals(int64_t* totalSize, int* blockCount) {
  AllocatorGuard guard;
  if (totalSize != nullptr) *totalSize = allocator.totalSize;
  if (blockCount != nullptr) *blockCount = allocator.blockCount;
}

// ---- allocation -------------------------------------------------------------------------------

void* MemAlloc(int size, const char* file, int line) {
  AllocatorGuard guard;
  if (!SizeAcceptable(size)) return nullptr;
  MemBlockHeader* block = static_cast<MemBlockHeader*>(
      HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size) + MEM_BLOCK_OVERHEAD));
  if (block == nullptr) {
    DumpLocked();
    CheckAllLocked();
    return nullptr;
  }
  std::memset(block, 0, sizeof(MemBlockHeader));
  SetName(block, file, line);
  block->serial = allocator.serialCounter++;
  block->size = size;

  if (allocator.newest == nullptr) allocator.newest = Anchor();
  MemBlockHeader* previous = allocator.newest;
  CheckNeighbour(previous);
  previous->newer = block;
  block->older = previous;
  block->newer = nullptr;
  allocator.newest = block;
  RefreshCopies(block);
  RefreshCopies(previous);

  allocator.totalSize += size;
  allocator.blockCount += 1;
  AfterOperation("mem alloc  ", block, size, true);
  return UserData(block);
}

void* MemAllocZeroed(int size, const char* file, int line) {
  void* pointer = MemAlloc(size, file, line);
  if (pointer != nullptr && size != 0) std::memset(pointer, 0, static_cast<size_t>(size));
  return pointer;
}

void MemFree(void* pointer) {
  if (pointer == nullptr) return;
  AllocatorGuard guard;
  MemBlockHeader* block = MemBlockOf(pointer);
  if (allocator.checkAllEachTime == 1 && allocator.quiet == 0)
    CheckAllLocked();
  else
    CheckBlock(block);
  allocator.totalSize -= block->size;
  allocator.blockCount -= 1;

  MemBlockHeader* older = block->older;
  MemBlockHeader* newer = block->newer;
  CheckNeighbour(older);
  CheckNeighbour(newer);
  older->newer = newer;
  if (newer != nullptr) newer->older = older;
  if (allocator.newest == block) allocator.newest = older;
  if (newer != nullptr) RefreshCopies(newer);
  RefreshCopies(older);

  AfterOperation("mem free  ", block, block->size, false);
  HeapFree(GetProcessHeap(), 0, block);
}

void* MemRealloc(void* pointer, int size, const char* file, int line) {
  if (pointer == nullptr) return MemAlloc(size, file, line);
  AllocatorGuard guard;
  if (!SizeAcceptable(size)) return nullptr;
  MemBlockHeader* block = MemBlockOf(pointer);
  // The block and its neighbours get new copies below: check them while the old ones tell.
  CheckBlock(block);
  CheckNeighbour(block->older);
  CheckNeighbour(block->newer);
  int32_t oldSize = block->size;
  bool wasNewest = allocator.newest == block;
  if (oldSize != size) {
    MemBlockHeader* moved = static_cast<MemBlockHeader*>(
        HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, block, static_cast<SIZE_T>(size) + MEM_BLOCK_OVERHEAD));
    if (moved == nullptr) {
      DumpLocked();
      return nullptr;
    }
    block = moved;
    // The old trailer lies where the added bytes begin: they are cleared too.
    if (size > oldSize) std::memset(UserData(block) + oldSize, 0, static_cast<size_t>(size - oldSize));
  }
  SetName(block, file, line);
  block->serial = allocator.serialCounter++;

  MemBlockHeader* older = block->older;
  MemBlockHeader* newer = block->newer;
  older->newer = block;
  if (newer != nullptr) newer->older = block;
  if (wasNewest) allocator.newest = block;

  allocator.totalSize += static_cast<int64_t>(size) - oldSize;
  block->size = size;
  RefreshCopies(block);
  RefreshCopies(older);
  if (newer != nullptr) RefreshCopies(newer);

  AfterOperation("mem realloc  ", block, size, true);
  return UserData(block);
}

// ---- reports ----------------------------------------------------------------------------------

void DumpAllocatedMemory() {
  AllocatorGuard guard;
  DumpLocked();
}

int CheckAllMemoryBlocks() {
  AllocatorGuard guard;
  CheckAllLocked();
  return 0;
}

void LogMemoryTotals() {
  AllocatorGuard guard;
  LogTotalsLocked();
}
