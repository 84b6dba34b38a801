// Temporary: the few kernel32 calls the window layer makes, until the kernel layer lands.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include <unistd.h>
#include <sys/syscall.h>
// Supplies weak fallbacks for a handful of kernel32 calls, so an ordinary definition of the same
// function elsewhere in the link takes precedence. The last error is kept per thread. Global
// memory is one heap block with a header in front: the handle points to the header, and GlobalLock
// hands out the data behind it.
static thread_local DWORD g_error;
__attribute__((weak)) DWORD GetLastError() { return g_error; }
__attribute__((weak)) void SetLastError(DWORD e) { g_error = e; }
__attribute__((weak)) DWORD GetCurrentThreadId() { return (DWORD)syscall(SYS_gettid); }
__attribute__((weak)) DWORD GetCurrentProcessId() { return (DWORD)getpid(); }
__attribute__((weak)) void Sleep(DWORD ms) { usleep((useconds_t)ms * 1000); }

// ---- global blocks ------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kGlobalMagic = 0x474C4F42;  // "GLOB"

struct GlobalBlock {
  uint32_t magic;
  uint32_t locks;
  size_t size;
  alignas(16) unsigned char data[1];
};

// Turns a handle back into its block, or null if the handle is null or lacks the magic. The
// pointer GlobalLock returns is not a handle.
GlobalBlock* BlockOf(HGLOBAL handle) {
  static_assert(offsetof(GlobalBlock, data) % 16 == 0, "block data alignment");
  GlobalBlock* b = static_cast<GlobalBlock*>(handle);
  return (b && b->magic == kGlobalMagic) ? b : nullptr;
}

}  // namespace

__attribute__((weak)) HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // The 1 TiB cap also keeps the header addition below from overflowing.
  if (bytes > ((SIZE_T)1 << 40)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A request for 0 bytes still gets one data byte, while GlobalSize reports 0.
  const size_t total = offsetof(GlobalBlock, data) + std::max<size_t>(bytes, 1);
  void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GlobalBlock* b = static_cast<GlobalBlock*>(memory);
  b->magic = kGlobalMagic;
  b->locks = 0;
  b->size = bytes;
  return b;
}

__attribute__((weak)) LPVOID GlobalLock(HGLOBAL handle) {
  GlobalBlock* b = BlockOf(handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  return b->data;
}

__attribute__((weak)) BOOL GlobalUnlock(HGLOBAL handle) {
  GlobalBlock* b = BlockOf(handle);
  if (!b || b->locks == 0) return FALSE;
  // TRUE means still locked: with two locks, the first unlock returns TRUE and the second FALSE.
  return --b->locks > 0 ? TRUE : FALSE;
}

__attribute__((weak)) SIZE_T GlobalSize(HGLOBAL handle) {
  GlobalBlock* b = BlockOf(handle);
  return b ? b->size : 0;
}

// Success is null and failure returns the handle itself. The lock count is not consulted, so
// locked pointers die with the block.
__attribute__((weak)) HGLOBAL GlobalFree(HGLOBAL handle) {
  GlobalBlock* b = BlockOf(handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return handle;
  }
  b->magic = 0;
  std::free(b);
  return nullptr;
}

