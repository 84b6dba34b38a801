// The process heap and global memory blocks. Heap blocks carry a 16-byte header with their
// requested size (HeapSize reports it, as Windows does) and a mark that catches frees of
// pointers the heap never gave out.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win/kernel32_internal.h"

namespace {

// HeapAlloc, HeapReAlloc, HeapFree and HeapSize work on blocks whose header sits just before the
// pointer handed out; they step back to that header and require this mark before going on. The
// Global functions use no header: they look their argument up in a mutex-guarded map, so a block
// from one family is not valid in the other.
constexpr uint64_t kLiveMark = 0x4B79486561704C76ull;   // "KyHeapLv"
constexpr uint64_t kFreedMark = 0x4B79486561704672ull;  // "KyHeapFr"
constexpr size_t kHeader = 16;

// The size of exactly 16 keeps the caller's data on the same 16-byte boundary as the raw
// allocation.
struct alignas(16) BlockHeader {
  uint64_t size;
  uint64_t mark;
};
static_assert(sizeof(BlockHeader) == kHeader, "heap header");

// Only the address is used, as the one heap handle that ValidHeap accepts.
int g_processHeapToken;

BlockHeader* HeaderOf(LPCVOID memory) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(memory)) - kHeader);
}

bool ValidHeap(HANDLE heap) { return heap == &g_processHeapToken; }

void* Allocate(size_t bytes, bool zero) {
  // Keeps kHeader + bytes from wrapping round to a small allocation.
  if (bytes > static_cast<size_t>(PTRDIFF_MAX) - kHeader - 16) return nullptr;
  void* raw = zero ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
  if (!raw) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  header->mark = kLiveMark;
  return static_cast<char*>(raw) + kHeader;
}

// Global memory blocks by the value given out: a fixed block's pointer, or a moveable block's
// handle.
struct GlobalBlock {
  void* data = nullptr;
  SIZE_T size = 0;
  bool moveable = false;
  unsigned locks = 0;
};
std::mutex g_globalLock;
// The map is never destroyed, so calls made during static destruction still find it. Callers hold
// g_globalLock for as long as they use the map or an entry in it.
std::map<void*, GlobalBlock>& GlobalBlocks() {
  static auto* blocks = new std::map<void*, GlobalBlock>;
  return *blocks;
}

}  // namespace

HANDLE GetProcessHeap() { return &g_processHeapToken; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (!ValidHeap(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (kernel::ShouldFailHeapAllocation()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A request for 0 bytes still allocates the header, so it yields a non-null pointer whose
  // HeapSize is 0.
  void* memory = Allocate(bytes, (flags & HEAP_ZERO_MEMORY) != 0);
  if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
  if (!ValidHeap(heap) || !memory) {
    SetLastError(ValidHeap(heap) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  BlockHeader* header = HeaderOf(memory);
  if (header->mark != kLiveMark) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t old = header->size;
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // The limit is the recorded size, not the original one: after shrinking 100 bytes to 40 in
    // place, growing to 60 in place is refused.
    if (bytes > old) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    header->size = bytes;
    return memory;
  }
  if (kernel::ShouldFailHeapAllocation() || bytes > static_cast<size_t>(PTRDIFF_MAX) - kHeader - 16) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;  // the old block stays valid
  }
  void* raw = std::realloc(header, kHeader + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  char* data = static_cast<char*>(raw) + kHeader;
  // Clears only the added tail: growing from 32 to 48 bytes zeroes 16 bytes at offset 32.
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(data + old, 0, bytes - old);
  return data;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (!ValidHeap(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!memory) return TRUE;
  BlockHeader* header = HeaderOf(memory);
  if (header->mark != kLiveMark) {
    SetLastError(ERROR_INVALID_PARAMETER);  // not a live block of this heap
    return FALSE;
  }
  header->mark = kFreedMark;
  std::free(header);
  return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD, LPCVOID memory) {
  if (!ValidHeap(heap) || !memory || HeaderOf(memory)->mark != kLiveMark) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // 0 is a valid size, so failure is reported as the largest SIZE_T.
    return static_cast<SIZE_T>(-1);
  }
  return static_cast<SIZE_T>(HeaderOf(memory)->size);
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > static_cast<size_t>(PTRDIFF_MAX) - 16) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // At least one byte is requested, so null can only mean failure and a fixed block has its own
  // address as key. The recorded size stays 0.
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalBlock block;
  block.data = data;
  block.size = bytes;
  block.moveable = (flags & GMEM_MOVEABLE) != 0;
  void* key = data;
  if (block.moveable) {
    key = std::malloc(1);  // the handle: a distinct address, never the data's
    if (!key) {
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(g_globalLock);
  GlobalBlocks()[key] = block;
  return key;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> guard(g_globalLock);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GlobalBlock& block = it->second;
  void* data = std::realloc(block.data, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // block.size still holds the old size here; the entry is updated only afterwards.
  if ((flags & GMEM_ZEROINIT) && bytes > block.size) std::memset(static_cast<char*>(data) + block.size, 0, bytes - block.size);
  GlobalBlock moved = block;
  moved.data = data;
  moved.size = bytes;
  if (moved.moveable) {
    // The handle and lock count survive, but the data may have moved, so pointers from an earlier
    // GlobalLock must be fetched again.
    block = moved;
    return memory;
  }
  // A fixed block is keyed by its data pointer, so it is entered again under the new one. The copy
  // in moved is needed because erase destroys the entry that block refers to.
  GlobalBlocks().erase(it);
  GlobalBlocks()[data] = moved;
  return data;
}

// Success returns null; an unknown handle is returned unchanged.
HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  std::lock_guard<std::mutex> guard(g_globalLock);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  std::free(it->second.data);
  // A moveable block's handle is its own allocation. For a fixed block, memory is the data pointer
  // just freed.
  if (it->second.moveable) std::free(memory);
  GlobalBlocks().erase(it);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(g_globalLock);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks are not counted, so GlobalUnlock on one reports ERROR_NOT_LOCKED.
  if (it->second.moveable) it->second.locks++;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(g_globalLock);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  GlobalBlock& block = it->second;
  if (!block.moveable || block.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // FALSE covers both the last unlock and failure, and the last error tells them apart. After two
  // locks, the first unlock returns TRUE, the second FALSE with ERROR_SUCCESS, a third FALSE with
  // ERROR_NOT_LOCKED.
  if (--block.locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;  // no longer locked
  }
  return TRUE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(g_globalLock);
  auto it = GlobalBlocks().find(memory);
  if (it == GlobalBlocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A block of zero bytes also gives 0, but leaves the last error untouched.
  return it->second.size;
}
