// Files: CreateFileA with Windows' creation dispositions and share modes (enforced between the
// opens of this process: a file opened without sharing cannot be opened again or deleted
// until it is closed), reads, writes, file pointers, sizes, times, and the operations on
// names (delete, copy, move, directories, attributes).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

// Implements the Windows file calls over POSIX descriptors, with a FileObject behind each file
// handle. CreateFileA resolves the name, checks it against the opens already registered, opens it
// and registers the new object by device and inode, all under g_filesLock; the object's destructor
// unregisters and closes it. DeleteFileA and MoveFileA hold the same lock while they check and
// act, so no open in this process can slip in between. Reads, writes and seeks do not take that
// lock: they look the object up and use the position kept by its descriptor.
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kFileReadData = 0x0001u;
constexpr DWORD kFileWriteData = 0x0002u;
constexpr DWORD kFileAppendData = 0x0004u;
constexpr DWORD kDelete = 0x00010000u;

// Access that satisfies neither this nor WantsWrite is legal: it opens a file only to query it.
bool WantsRead(DWORD access) { return (access & (GENERIC_READ | kGenericAll | kFileReadData)) != 0; }
bool WantsWrite(DWORD access) {
  return (access & (GENERIC_WRITE | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
}

struct FileObject;
using FileId = std::pair<dev_t, ino_t>;

// Every open file of this process by identity, for the share checks.
std::mutex g_filesLock;
// The caller holds g_filesLock. The map is never destroyed, so file objects released during
// program exit can still unregister. Its pointers do not own: each object removes itself in its
// destructor.
std::map<FileId, std::vector<FileObject*>>& OpenFiles() {
  static auto* files = new std::map<FileId, std::vector<FileObject*>>;
  return *files;
}

struct FileObject : KernelObject {
  FileObject() : KernelObject(ObjectKind::File) {}
  ~FileObject() override {
    // False for standard handles and for opens that failed early, which have no entry to remove.
    if (registered) {
      std::lock_guard<std::mutex> guard(g_filesLock);
      auto it = OpenFiles().find(id);
      if (it != OpenFiles().end()) {
        auto& list = it->second;
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i] == this) { list.erase(list.begin() + static_cast<long>(i)); break; }
        // Dropping the empty list keeps the map limited to files that are open now.
        if (list.empty()) OpenFiles().erase(it);
      }
      if (deleteOnClose) {
        struct stat st;
        // The name may have been moved or reused since the open, so it is removed only if it still
        // leads to the same file. The descriptor is still open at this point, so the inode number
        // cannot have been given to another file.
        if (lstat(hostPath.c_str(), &st) == 0 && st.st_dev == id.first && st.st_ino == id.second)
          unlink(hostPath.c_str());
      }
    }
    if (ownsFd && fd >= 0) close(fd);
  }
  int fd = -1;
  // False for descriptors 0 to 2, which belong to the process and outlive the object.
  bool ownsFd = true;
  bool registered = false;
  bool deleteOnClose = false;
  DWORD access = 0;
  DWORD share = 0;
  // Taken from fstat after the open. It is the key in OpenFiles, so it must not change while the
  // object is registered.
  FileId id{};
  // Kept for deletion on close.
  std::string hostPath;
};

// The shared pointer keeps the descriptor open for the length of a call even if another thread
// closes the handle. Callers that were given a handle treat an empty result as failure and set no
// error themselves.
std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
  return LookupAs<FileObject>(handle, ObjectKind::File);
}

// Whether a new open with this access and share mode conflicts with the opens already there.
// Lock held.
bool ShareConflict(const FileId& id, DWORD access, DWORD share) {
  auto it = OpenFiles().find(id);
  if (it == OpenFiles().end()) return false;
  for (const FileObject* open : it->second) {
    // The rule works both ways: these three tests ask whether the earlier opens allow the new
    // access, the next three whether the new open tolerates the access already granted. If a file
    // is open for writing with read sharing, a reader that shares only reading passes here but
    // fails on the earlier write access.
    if (WantsRead(access) && !(open->share & FILE_SHARE_READ)) return true;
    if (WantsWrite(access) && !(open->share & FILE_SHARE_WRITE)) return true;
    if ((access & kDelete) && !(open->share & FILE_SHARE_DELETE)) return true;
    if (WantsRead(open->access) && !(share & FILE_SHARE_READ)) return true;
    if (WantsWrite(open->access) && !(share & FILE_SHARE_WRITE)) return true;
    if ((open->access & kDelete) && !(share & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

// Whether a file may lose its name now (every open of it allows deletion). Lock held.
bool DeleteConflict(const FileId& id) {
  // Unlike ShareConflict, what the opens may do does not matter, only whether they share deletion.
  // No entry means this process has no registered open of the file.
  auto it = OpenFiles().find(id);
  if (it == OpenFiles().end()) return false;
  for (const FileObject* open : it->second)
    if (!(open->share & FILE_SHARE_DELETE)) return true;
  return false;
}

DWORD AttributesOf(const struct stat& st) {
  // A folder reports this attribute alone, whatever its write permission.
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  // The owner's write bit stands for the read-only attribute; group and others are not considered.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Sets the last error itself, so callers just return their own failure value.
bool ResolveOrFail(LPCSTR name, std::string& host) {
  DWORD error;
  if (!ResolveHostPath(name, host, &error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

// write may accept only part of the data, so it is repeated until all is out. On failure written
// still tells how much went through, and errno is left for the caller.
bool WriteAll(int fd, const char* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t n = write(fd, data + written, size - written);
    if (n < 0) {
      // Interrupted by a signal before any data moved, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file is a success with a short count, possibly zero.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool MoveTo(std::shared_ptr<FileObject>& file, int64_t position) {
  if (position < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Only computes the position and does not move the file, so a caller can still refuse the result.
bool NewPosition(std::shared_ptr<FileObject>& file, int64_t distance, DWORD method, int64_t& position) {
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    // Fails on a pipe; the test for a negative base below then reports errno.
    case FILE_CURRENT: base = lseek(file->fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      if (fstat(file->fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
      }
      // Taking the size from fstat leaves the current position undisturbed.
      base = st.st_size;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return false;
  }
  if (base < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // Only a positive distance can overflow, since the base is not negative here. The test is
  // arranged so that it cannot overflow itself.
  if ((distance > 0 && base > INT64_MAX - distance)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  position = base + distance;
  // From position 10, a distance of -20 gives -10 and ends here, with the file not moved.
  if (position < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  return true;
}

// The descriptor, 0 to 2, is also the index. The object is made on first use and the same handle
// is returned afterwards. It is never registered in OpenFiles, so it takes no part in the share
// checks.
HANDLE StandardHandle(int fd) {
  static std::mutex lock;
  static HANDLE handles[3];
  std::lock_guard<std::mutex> guard(lock);
  if (!handles[fd]) {
    auto file = std::make_shared<FileObject>();
    file->fd = fd;
    file->ownsFd = false;
    file->access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
    file->share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    handles[fd] = InsertObject(file);
  }
  return handles[fd];
}

}  // namespace
}  // namespace kernel

using namespace kernel;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flags, HANDLE) {
  std::string host;
  if (!ResolveOrFail(name, host)) return INVALID_HANDLE_VALUE;
  if (DWORD failure = CreateFileFailureFor(host)) {
    SetLastError(failure);
    return INVALID_HANDLE_VALUE;
  }
  // The range test relies on the five dispositions being consecutive numbers. Truncating needs
  // write access.
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !WantsWrite(access))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  // Declared before the guard, so on an early return the lock is released before this object is
  // destroyed.
  std::shared_ptr<FileObject> file = std::make_shared<FileObject>();
  // Held from the first look at the file until registration; otherwise two threads could both pass
  // the share check.
  std::unique_lock<std::mutex> guard(g_filesLock);
  struct stat st;
  // Follows links, so the identity checked for sharing is that of the file that open will reach.
  bool existed = stat(host.c_str(), &st) == 0;
  // Only ENOENT means that the file is absent; any other error says nothing about it.
  if (!existed && errno != ENOENT) {
    SetLastErrorFromErrno(errno, host);
    return INVALID_HANDLE_VALUE;
  }
  if (existed) {
    if (creation == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // A folder can be opened only with backup semantics, and never for writing.
    if (S_ISDIR(st.st_mode) && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || WantsWrite(access))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // CREATE_ALWAYS empties the file, so it needs a writable one even if no write access was asked
    // for.
    if ((WantsWrite(access) || creation == CREATE_ALWAYS) && !(st.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);  // the read-only attribute
      return INVALID_HANDLE_VALUE;
    }
    // Must come before the open, because O_TRUNC would already have destroyed the contents.
    if (ShareConflict(FileId(st.st_dev, st.st_ino), access, share)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
    SetLastErrorFromErrno(ENOENT, host);
    return INVALID_HANDLE_VALUE;
  }

  int openFlags = O_CLOEXEC;
  if (WantsRead(access) && WantsWrite(access)) openFlags |= O_RDWR;
  else if (WantsWrite(access)) openFlags |= O_WRONLY;
  else openFlags |= O_RDONLY;
  switch (creation) {
    // O_EXCL catches a file that another process creates after the stat above.
    case CREATE_NEW: openFlags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: openFlags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: openFlags |= O_CREAT; break;
    case TRUNCATE_EXISTING: openFlags |= O_TRUNC; break;
    default: break;
  }
  // Replaces the flags entirely, which drops any creation or truncation bits.
  if (existed && S_ISDIR(st.st_mode)) openFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Applies only to a file created here. Its descriptor can still write, as permissions are
  // checked when a file is opened.
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(host.c_str(), openFlags, mode);
  // Without read or write access the handle serves only for queries, so an unreadable file can
  // still be opened.
  if (fd < 0 && errno == EACCES && !WantsRead(access) && !WantsWrite(access))
    fd = open(host.c_str(), O_PATH | O_CLOEXEC);  // attribute-only access
  if (fd < 0) {
    SetLastErrorFromErrno(errno, host);
    return INVALID_HANDLE_VALUE;
  }
  // The mode given to open does not touch an existing file, so the write bits are removed here. It
  // uses the mode from before the open and so must precede the fstat below.
  if (existed && creation == CREATE_ALWAYS && (flags & FILE_ATTRIBUTE_READONLY)) fchmod(fd, st.st_mode & ~0222);
  // A file just created has no identity in st yet, so it is read again from the descriptor.
  if (fstat(fd, &st) != 0) {
    // Saved because close may change errno. The object does not own the descriptor yet, so it is
    // closed by hand.
    int error = errno;
    close(fd);
    SetLastErrorFromErrno(error, host);
    return INVALID_HANDLE_VALUE;
  }
  // From here on the object's destructor closes the descriptor.
  file->fd = fd;
  file->access = access;
  file->share = share;
  file->id = FileId(st.st_dev, st.st_ino);
  file->hostPath = host;
  file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  OpenFiles()[file->id].push_back(file.get());
  // Goes together with the entry just added: without it the destructor would leave a dangling
  // pointer in the map.
  file->registered = true;
  // Must be released before InsertObject: if that fails, the object is destroyed on return, and
  // its destructor takes this same lock.
  guard.unlock();

  HANDLE handle = InsertObject(file);
  if (!handle) return INVALID_HANDLE_VALUE;
  // A success also sets the last error: OPEN_ALWAYS on an existing file returns a valid handle
  // together with ERROR_ALREADY_EXISTS.
  SetLastError(existed && (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  // Cleared first, so every failure before the read reports zero bytes.
  if (read) *read = 0;
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  // Tests the access asked for at the open, not what the descriptor would permit.
  if (!WantsRead(file->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (toRead > 0 && !buffer) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  size_t got = 0;
  bool ok = ReadAll(file->fd, static_cast<char*>(buffer), toRead, got);
  // Set before the result is examined, so a read that fails midway still tells how much arrived.
  // At the end of the file the call succeeds with zero.
  if (read) *read = static_cast<DWORD>(got);
  if (!ok) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  if (!WantsWrite(file->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A null buffer is accepted when there is nothing to write.
  if (toWrite > 0 && !buffer) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  size_t done = 0;
  bool ok = WriteAll(file->fd, static_cast<const char*>(buffer), toWrite, done);
  // Bytes written before an error are reported as well.
  if (written) *written = static_cast<DWORD>(done);
  if (!ok) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // Both halves go through unsigned types so that the sign of the low one does not spill into the
  // high one. High 0 with low 0xFFFFFFF0 is 4294967280, while high -1 with the same low part is
  // -16. Without a high part the distance is an ordinary signed number.
  int64_t offset = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                                : static_cast<int64_t>(distance);
  int64_t position;
  if (!NewPosition(file, offset, method, position)) return INVALID_SET_FILE_POINTER;
  // The limit is one below 0xFFFFFFFF, which is the failure value. This is tested before the move,
  // so a refused seek leaves the position as it was.
  if (!distanceHigh && position > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);  // does not fit the 32-bit result
    return INVALID_SET_FILE_POINTER;
  }
  if (!MoveTo(file, position)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);  // callers tell a low part of 0xFFFFFFFF from a failure by this
  return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  int64_t position;
  // The move is tried only if the position could be computed; both steps set their own error.
  if (!NewPosition(file, distance.QuadPart, method, position) || !MoveTo(file, position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file of 5 GiB gives 1 here and 0x40000000 as the result.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // A low part of 0xFFFFFFFF equals INVALID_FILE_SIZE, so callers need a cleared error to tell
  // them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  struct stat st;
  // The null test comes first, so errno is consulted only if fstat really ran.
  if (!size || fstat(file->fd, &st) != 0) {
    SetLastError(size ? ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  if (!WantsWrite(file->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The current position becomes the new end: the file is cut there, or extended with zeros if the
  // position lies beyond its end. The position itself does not move.
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  if (!WantsWrite(file->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // EINVAL and EROFS mean that the descriptor does not support syncing, as with a pipe, and count
  // as success.
  if (fdatasync(file->fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FALSE;
  struct statx sx;
  // The empty path with AT_EMPTY_PATH makes statx query the descriptor itself.
  if (statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // Not every file system records a creation time; the mask tells whether one was returned, and
  // the modification time stands in otherwise.
  const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (creation) *creation = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  if (access) *access = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  if (write) *write = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  std::shared_ptr<FileObject> file = LookupFile(handle);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return FILE_TYPE_UNKNOWN;
  // Clears any older error, so that it is not mistaken for a failure of this call.
  SetLastError(ERROR_SUCCESS);
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;
}

HANDLE GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return StandardHandle(0);
  if (which == STD_OUTPUT_HANDLE) return StandardHandle(1);
  if (which == STD_ERROR_HANDLE) return StandardHandle(2);
  SetLastError(ERROR_INVALID_HANDLE);
  return INVALID_HANDLE_VALUE;
}

BOOL DeleteFileA(LPCSTR name) {
  std::string host;
  if (!ResolveOrFail(name, host)) return FALSE;
  std::lock_guard<std::mutex> guard(g_filesLock);
  struct stat st;
  // lstat looks at a link itself, which is also what unlink removes.
  if (lstat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  // The permission bits of a link carry no meaning, so links skip the read-only test.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    SetLastError(ERROR_ACCESS_DENIED);  // a folder, or the read-only attribute
    return FALSE;
  }
  if (DeleteConflict(FileId(st.st_dev, st.st_ino))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(host.c_str()) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  // Both files are opened through CreateFileA, so the share rules hold for the copy too. Copying a
  // file onto itself fails before anything is truncated, because this open does not share writing.
  HANDLE source = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  std::shared_ptr<FileObject> in = LookupFile(source);
  struct stat st;
  if (fstat(in->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    CloseHandle(source);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HANDLE target = CreateFileA(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    // Saved because closing the source may change the last error.
    DWORD error = GetLastError();
    CloseHandle(source);
    SetLastError(error);
    return FALSE;
  }
  std::shared_ptr<FileObject> out = LookupFile(target);
  char buffer[65536];
  bool ok = true;
  for (;;) {
    size_t got = 0, written = 0;
    if (!ReadAll(in->fd, buffer, sizeof(buffer), got)) { ok = false; break; }
    // ReadAll fills the buffer except at the end, so 150000 bytes arrive as 65536, 65536 and
    // 18928, and then 0 ends the loop.
    if (got == 0) break;
    if (!WriteAll(out->fd, buffer, got, written)) { ok = false; break; }
  }
  // Captured before the closing calls below can overwrite it.
  int error = errno;
  if (ok) {
    // Set after the last write, which would otherwise renew the modification time.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out->fd, times);
    fchmod(out->fd, st.st_mode & 07777);
  }
  // The files are closed and unregistered by the object's destructor, which cannot run while these
  // references exist. Without this both would still count as open after their handles are closed.
  in.reset();
  out.reset();
  CloseHandle(source);
  CloseHandle(target);
  if (!ok) {
    SetLastErrorFromErrno(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
  std::string source;
  if (!ResolveOrFail(from, source)) return FALSE;
  std::string syntax;
  if (!to || !ToHostSyntax(to, syntax) || syntax.empty()) {
    // A missing name and a malformed one give different errors.
    SetLastError(to ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  while (syntax.size() > 1 && syntax.back() == '/') syntax.pop_back();
  // The folder of the target is found as any path; its name is used as written, so that a
  // move may change only the case of a name.
  std::string dir, name;
  SplitHostPath(syntax, dir, name);
  std::string target = ResolveHostPathUtf8(dir);
  // The root already ends in a slash, so none is added: "/" gives "/name" and "/a" gives
  // "/a/name".
  target = (target == "/" ? target : target + "/") + name;

  std::lock_guard<std::mutex> guard(g_filesLock);
  struct stat from_st, to_st;
  if (lstat(source.c_str(), &from_st) != 0) {
    SetLastErrorFromErrno(errno, source);
    return FALSE;
  }
  std::string existing = ResolveHostPathUtf8(target);
  // rename would silently replace an existing target, so one is refused here. A match with the
  // source's own identity is let through, as when only the case of the name changes.
  if (lstat(existing.c_str(), &to_st) == 0 &&
      !(to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // The move takes the old name away, so it needs the same consent from the open handles as a
  // deletion.
  if (DeleteConflict(FileId(from_st.st_dev, from_st.st_ino))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (rename(source.c_str(), target.c_str()) != 0) {
    SetLastErrorFromErrno(errno, target);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  std::string host;
  if (!ResolveOrFail(name, host)) return FALSE;
  struct stat st;
  // lstat also finds a link whose target is missing, which occupies the name all the same.
  if (lstat(host.c_str(), &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (mkdir(host.c_str(), 0777) != 0) {
    // EEXIST is still possible here if another process makes the folder after the check. ENOENT
    // means that the parent is missing.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : (errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno)));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  std::string host;
  if (!ResolveOrFail(name, host)) return FALSE;
  if (rmdir(host.c_str()) != 0) {
    // The name leads to something that is not a folder.
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno, host));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  std::string host;
  if (!ResolveOrFail(name, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Follows links, so the attributes are those of the target.
  if (stat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, host);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  std::string host;
  if (!ResolveOrFail(name, host)) return FALSE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  // Folders accept the call without any change.
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Only the read-only attribute has an effect. Setting it clears all three write bits, but
  // clearing it restores only the owner's: 0666 becomes 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
  if (chmod(host.c_str(), mode) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  return TRUE;
}
