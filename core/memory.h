// The tracked allocator: every allocation of the library carries its caller's file name,
// line and a serial number, with guard copies of its header in front of and behind it, and
// all live blocks are chained so that they can be listed at shut-down ("Alloc memory dump").
//
// A block is one heap allocation of size + MEM_BLOCK_OVERHEAD bytes:
//
//   offset 0             MEM_HEADER_BYTES   block header (MemBlockHeader)
//   offset 48            MEM_HEADER_BYTES   copy 1 of the header
//   offset 96            size               user data; the pointer handed out points here
//   offset 96 + size     MEM_HEADER_BYTES   copy 2 of the header (trailer, unaligned)
//
// The header holds two pointers, so it is 48 bytes on a 64-bit machine; the user data stays
// 16-byte aligned. An overwrite in front of or behind the user data changes a copy and is
// caught when the block is freed, reallocated or checked, or when a neighbour's operation is
// about to refresh its copies: the three copies and the block are written to the log and the
// process ends at once.
#pragma once

#include <cstdint>

struct MemBlockHeader {
  char fileName[16];      // 0xA5 filler, then the caller's file name (its last 15 characters)
  uint16_t serial;        // allocation serial number, wraps at 65536
  uint16_t line;          // the caller's line, 16 bits
  int32_t size;           // requested size in bytes
  MemBlockHeader* older;  // next older block (toward the list anchor)
  MemBlockHeader* newer;  // next newer block, null for the newest
  uint64_t reserved;      // 0; keeps the header a multiple of 16 bytes
};
static_assert(sizeof(MemBlockHeader) % 16 == 0, "the user data must stay 16-byte aligned");

#define MEM_HEADER_BYTES ((int)sizeof(MemBlockHeader))
#define MEM_BLOCK_OVERHEAD (3 * MEM_HEADER_BYTES)

// Sizes below 0, or so large that the block would not fit in an int, are refused with null.
void* MemAlloc(int size, const char* file, int line);
void* MemAllocZeroed(int size, const char* file, int line);
// Null pointer: MemAlloc. Bytes added by growing are zero. On failure null is returned and
// the old block stays valid.
void* MemRealloc(void* pointer, int size, const char* file, int line);
void MemFree(void* pointer);
void DumpAllocatedMemory();
// Checks every live block; a damaged one is reported and ends the process. Returns 0.
int CheckAllMemoryBlocks();
void LogMemoryTotals();

// The header of the block that holds the user data at pointer.
inline MemBlockHeader* MemBlockOf(void* pointer) {
  return reinterpret_cast<MemBlockHeader*>(static_cast<unsigned char*>(pointer) - 2 * MEM_HEADER_BYTES);
}
// Live bytes and blocks.
void MemGetTotals(int64_t* totalSize, int* blockCount);
// The allocator's four settings back to their defaults (all 0); for tests.
void MemResetSettings();
