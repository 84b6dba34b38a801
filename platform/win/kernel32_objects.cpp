// The handle table that every kernel object lives in, the per-thread last error, and the
// translation of errno values to Windows error codes.
#include <cerrno>
#include <sys/stat.h>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

// Handle values: (generation << 26 | (index + 1)) << 2, so that a handle is never 0, never one
// of the pseudo-handles (-1, -2), a multiple of 4 as on Windows, and a closed handle whose
// slot was reused is recognised as stale.
constexpr uint64_t kIndexBits = 26;
// Slot numbers are stored as index + 1 in 26 bits. The limit is 67108862 slots, so the last index
// is 67108861 and its stored number 67108862 still fits below the field's largest value, 67108863.
constexpr uint64_t kMaxSlots = (uint64_t(1) << kIndexBits) - 2;

struct Slot {
  std::shared_ptr<KernelObject> object;
  // Goes up each time the slot is emptied, so a handle carries the generation its slot had when
  // the handle was made. It is never 0.
  uint32_t generation = 1;
};

// The lock guards all the other fields. Slots are never erased, only emptied, so an index stays
// valid for good, and slots.size() equals used plus freeSlots.size().
struct HandleTable {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  size_t used = 0;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive exit
  return *table;
}

// Checks only the form of the value; callers must still compare index and generation with the
// table under its lock. 0x10000004 becomes 0x4000001 after the shift, which gives index 0 and
// generation 1. The pseudo-handles -1 and -2 fail the test of the low two bits.
bool DecodeHandle(HANDLE handle, uint32_t& index, uint32_t& generation) {
  uint64_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & 3) != 0) return false;
  value >>= 2;
  uint64_t slot = value & ((uint64_t(1) << kIndexBits) - 1);
  if (slot == 0) return false;
  index = static_cast<uint32_t>(slot - 1);
  generation = static_cast<uint32_t>(value >> kIndexBits);
  return true;
}

HANDLE EncodeHandle(uint32_t index, uint32_t generation) {
  uint64_t value = ((uint64_t(generation) << kIndexBits) | (uint64_t(index) + 1)) << 2;
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

// One value for each thread, so a failing call in one thread cannot disturb the error another
// thread is about to read.
thread_local DWORD t_lastError = 0;

}  // namespace

// Object must not be null. Each call takes a new slot, even for an object that is already in the
// table, and handleCount tells how many slots hold it.
HANDLE InsertObject(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uint32_t index;
  if (!table.freeSlots.empty()) {
    // The slot emptied last is used first. RemoveObject has already raised its generation, so the
    // new handle differs from the one just closed.
    index = table.freeSlots.back();
    table.freeSlots.pop_back();
  } else {
    if (table.slots.size() >= kMaxSlots) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    table.slots.emplace_back();
    index = static_cast<uint32_t>(table.slots.size() - 1);
  }
  Slot& slot = table.slots[index];
  // Has to come before the move, which leaves object null.
  object->handleCount++;
  slot.object = std::move(object);
  table.used++;
  return EncodeHandle(index, slot.generation);
}

// The result shares ownership, so the object stays alive for the caller even if another thread
// closes the handle as soon as the lock is released.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  if (handle == GetCurrentThread()) {
    return CurrentThreadObject();
  }
  uint32_t index, generation;
  if (DecodeHandle(handle, index, generation)) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (index < table.slots.size() && table.slots[index].object &&
        table.slots[index].generation == generation)
      return table.slots[index].object;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// A null kind accepts every object. When the kind differs, the slot is left as it was and the
// handle is reported as invalid.
std::shared_ptr<KernelObject> RemoveObject(HANDLE handle, const ObjectKind* kind) {
  uint32_t index, generation;
  std::shared_ptr<KernelObject> object;
  bool last = false;
  if (DecodeHandle(handle, index, generation)) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (index < table.slots.size() && table.slots[index].object &&
        table.slots[index].generation == generation &&
        (!kind || table.slots[index].object->kind == *kind)) {
      Slot& slot = table.slots[index];
      object = std::move(slot.object);
      slot.object.reset();
      // Generations keep to 24 bits: 0xFFFFFF is followed by 0, which is replaced by 1.
      slot.generation = (slot.generation + 1) & 0xFFFFFFu;
      if (slot.generation == 0) slot.generation = 1;
      table.freeSlots.push_back(index);
      table.used--;
      // Counted down under the table lock, so just one of several threads closing handles to the
      // same object sees zero.
      last = --object->handleCount == 0;
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Called after the table lock is released, so the object's own cleanup can use the handle table
  // without a deadlock.
  if (last) object->LastHandleClosed();
  return object;
}

// Counts handles, not objects: an object with two handles counts twice.
size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.used;
}

DWORD ErrorFromErrno(int error, const std::string& hostPath) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: {
      if (!hostPath.empty()) {
        std::string dir, name;
        SplitHostPath(hostPath, dir, name);
        struct stat st;
        // ENOENT does not tell which part is missing. For "/a/b/c", a missing "/a/b" gives path
        // not found; if "/a/b" is a directory, only "c" is missing and the answer is file not
        // found.
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
      }
      return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EFAULT: return ERROR_NOACCESS;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error, const std::string& hostPath) {
  SetLastError(ErrorFromErrno(error, hostPath));
}

}  // namespace kernel

DWORD GetLastError() { return kernel::t_lastError; }
void SetLastError(DWORD error) { kernel::t_lastError = error; }

BOOL CloseHandle(HANDLE object) {
  // Searches are closed with FindClose, as on Windows.
  std::shared_ptr<kernel::KernelObject> found = kernel::LookupObject(object);
  if (!found || found->kind == kernel::ObjectKind::Find || object == GetCurrentThread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  found.reset();
  // Looks the handle up again under the lock, so if another thread closed it in the meantime this
  // call fails instead of closing it twice.
  return kernel::RemoveObject(object) ? TRUE : FALSE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<kernel::KernelObject> object = kernel::LookupObject(source);
  if (!object || object->kind == kernel::ObjectKind::Find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The copy is a second slot for the same object, not a new object. For the GetCurrentThread
  // pseudo-handle this yields a real handle that other threads can use.
  HANDLE copy = kernel::InsertObject(object);
  if (!copy) return FALSE;
  // The source is closed only after the copy exists, so handleCount does not drop to zero in
  // between and LastHandleClosed is not run.
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != GetCurrentThread()) kernel::RemoveObject(source);
  *target = copy;
  return TRUE;
}
