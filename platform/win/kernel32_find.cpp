// Searches: FindFirstFileA/FindNextFileA/FindClose. A pattern's folder is found as any path
// (case-insensitively where needed); its name part is matched without regard to the case of
// a-z, '*' standing for any run of characters and '?' for one character. A search of a
// folder other than the root yields "." and ".." first, then the names in upper-case order,
// as an NTFS volume does. Names cross back to CP932.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

struct FindObject : KernelObject {
  FindObject() : KernelObject(ObjectKind::Find) {}
  std::string folder;
  std::vector<std::string> names;  // UTF-8, in the order they are given out
  size_t next = 0;
  std::mutex lock;
};

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

size_t Utf8Length(const std::string& s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Wildcard match over UTF-8 text: '?' takes one character, '*' any run, letters a-z match
// either case.
bool Match(const std::string& pattern, size_t p, const std::string& name, size_t n) {
  size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      p++;
      n += Utf8Length(name, n);
    } else if (p < pattern.size() && Fold(static_cast<unsigned char>(pattern[p])) ==
                                         Fold(static_cast<unsigned char>(name[n]))) {
      p++;
      n++;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      starN += Utf8Length(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

bool NameMatches(std::string pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;
  // A final '.' asks for names without an extension ("*." and "README.").
  if (pattern.size() > 1 && pattern.back() == '.' && pattern != "..") {
    pattern.pop_back();
    if (name.find('.') != std::string::npos) return false;
  }
  return Match(pattern, 0, name, 0);
}

bool NtfsOrder(const std::string& a, const std::string& b) {
  auto rank = [](const std::string& s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = Fold(static_cast<unsigned char>(a[i])), cb = Fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Fills data for the entry; false when it is gone or its name does not fit.
bool Fill(const std::string& folder, const std::string& name, LPWIN32_FIND_DATAA data) {
  std::string path = folder == "/" ? "/" + name : folder + "/" + name;
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    // A dangling link is still a name in the folder.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  }
  std::string cp932 = Utf8ToCp932(name);
  if (cp932.size() >= MAX_PATH) return false;
  std::memset(data, 0, sizeof(*data));
  if (S_ISDIR(sx.stx_mode)) {
    data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    data->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    if (!(sx.stx_mode & S_IWUSR)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    data->nFileSizeHigh = static_cast<DWORD>(sx.stx_size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(sx.stx_size & 0xFFFFFFFFu);
  }
  const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  data->ftCreationTime = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  data->ftLastAccessTime = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data->ftLastWriteTime = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  std::memcpy(data->cFileName, cp932.c_str(), cp932.size() + 1);
  return true;
}

bool NextEntry(FindObject& find, LPWIN32_FIND_DATAA data) {
  std::lock_guard<std::mutex> guard(find.lock);
  while (find.next < find.names.size()) {
    const std::string& name = find.names[find.next++];
    if (Fill(find.folder, name, data)) return true;
  }
  return false;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  std::string syntax;
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!*pattern) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!ToHostSyntax(pattern, syntax)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  if (syntax.empty() || syntax.back() == '/') {
    SetLastError(ERROR_FILE_NOT_FOUND);  // "dir\" names no entry
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  std::string dir, name;
  SplitHostPath(syntax, dir, name);
  find->folder = ResolveHostPathUtf8(dir);
  DIR* folder = opendir(find->folder.c_str());
  if (!folder) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool wild = name.find_first_of("*?") != std::string::npos;
  bool root = find->folder == "/";
  std::string exact;
  while (struct dirent* entry = readdir(folder)) {
    std::string entryName = entry->d_name;
    bool dots = entryName == "." || entryName == "..";
    if (dots && root) continue;  // the root of a volume has no "." or ".."
    if (wild) {
      if (NameMatches(name, entryName)) find->names.push_back(entryName);
    } else if (entryName == name) {
      exact = entryName;
    } else if (EqualNoCaseAscii(entryName, name)) {
      find->names.push_back(entryName);
    }
  }
  closedir(folder);
  if (!wild) {
    // One name: the exact one when it exists, else the first case-insensitive match.
    std::sort(find->names.begin(), find->names.end());
    if (!exact.empty()) find->names.assign(1, exact);
    else if (find->names.size() > 1) find->names.resize(1);
  } else {
    std::sort(find->names.begin(), find->names.end(), NtfsOrder);
  }
  if (!NextEntry(*find, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertObject(find);
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  auto find = LookupAs<FindObject>(handle, ObjectKind::Find);
  if (!find) return FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!NextEntry(*find, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  const ObjectKind kind = ObjectKind::Find;
  return RemoveObject(handle, &kind) ? TRUE : FALSE;
}
