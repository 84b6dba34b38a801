// Windows paths on this OS: CP932 names become UTF-8, '\' becomes '/', "X:\" stands for the
// root, and a name that does not exist exactly is looked for component by component without
// regard to the case of a-z, as a Windows volume would find it. Also the current directory,
// full path names and temporary names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

// The entry of folder whose name equals name but for the case of a-z; the first in byte order
// when there are several. Empty when there is none.
std::string FindNoCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return std::string();
  std::string best;
  while (struct dirent* entry = readdir(dir)) {
    const char* entryName = entry->d_name;
    if (EqualNoCaseAscii(entryName, name) && (best.empty() || std::strcmp(entryName, best.c_str()) < 0))
      best = entryName;
  }
  closedir(dir);
  return best;
}

std::string HostCurrentDirectory() {
  std::vector<char> buffer(512);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    if (errno != ERANGE) return std::string(".");
    buffer.resize(buffer.size() * 2);
  }
}

// Copies text into a caller's buffer with the Windows convention: the length without the
// terminator when it fits, else the size needed with the terminator (buffer untouched).
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
  if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// "/a/./b/../c" -> "/a/c"; relative paths are made absolute first.
std::string Normalize(const std::string& path) {
  std::string absolute = (!path.empty() && path[0] == '/') ? path : Join(HostCurrentDirectory(), path);
  bool trailing = !absolute.empty() && absolute.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < absolute.size()) {
    size_t j = absolute.find('/', i);
    if (j == std::string::npos) j = absolute.size();
    std::string part = absolute.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty()) return "/";
  if (trailing) result += "/";
  return result;
}

}  // namespace

std::string AbsoluteHostPath(const std::string& path) { return Normalize(path); }

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return false;
  }
  return true;
}

void SplitHostPath(const std::string& path, std::string& dir, std::string& name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = path;
  } else if (slash == 0) {
    dir = "/";
    name = path.substr(1);
  } else {
    dir = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

bool ToHostSyntax(const char* windowsPath, std::string& out) {
  if (!Cp932ToUtf8(windowsPath, out)) return false;
  std::replace(out.begin(), out.end(), '\\', '/');
  // A drive "X:" stands for the root when a separator follows; "X:name" is relative.
  if (out.size() >= 2 && out[1] == ':' && ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')))
    out.erase(0, 2);
  return true;
}

std::string ResolveHostPathUtf8(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::string base = path[0] == '/' ? "/" : "";
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty()) {
      std::string candidate = Join(base, part);
      if (part == "." || part == ".." || Exists(candidate)) {
        base = candidate;
      } else {
        std::string match = FindNoCase(base, part);
        // Nothing matches: the rest is kept as written (a name to be created, or an error for
        // the caller to report).
        if (match.empty()) return candidate + path.substr(j);
        base = Join(base, match);
      }
    }
    i = j + 1;
  }
  if (path.back() == '/' && (base.empty() || base.back() != '/')) base += "/";
  return base;
}

bool ResolveHostPath(const char* windowsPath, std::string& hostPath, DWORD* error) {
  if (!windowsPath || !*windowsPath) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string syntax;
  if (!ToHostSyntax(windowsPath, syntax)) {
    if (error) *error = ERROR_INVALID_NAME;
    return false;
  }
  if (syntax.empty()) syntax = ".";  // "X:" alone: the current directory of that drive
  hostPath = ResolveHostPathUtf8(syntax);
  return true;
}

}  // namespace kernel

using namespace kernel;

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  return CopyOut(Utf8ToCp932(HostCurrentDirectory()), size, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  std::string host;
  DWORD error;
  if (!ResolveHostPath(path, host, &error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (chdir(host.c_str()) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* filePart) {
  std::string syntax;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (!ToHostSyntax(name, syntax)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string full = Utf8ToCp932(Normalize(syntax.empty() ? std::string(".") : syntax));
  DWORD result = CopyOut(full, size, buffer);
  if (filePart && result == full.size()) {
    size_t slash = full.find_last_of('/');
    *filePart = (slash + 1 < full.size()) ? buffer + slash + 1 : nullptr;
  }
  return result;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  std::string path = "/tmp";
  const char* tmpdir = std::getenv("TMPDIR");
  struct stat st;
  if (tmpdir && tmpdir[0] == '/' && stat(tmpdir, &st) == 0 && S_ISDIR(st.st_mode)) path = tmpdir;
  if (path.back() != '/') path += '/';
  return CopyOut(Utf8ToCp932(path), size, buffer);
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer) {
  if (!path || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Up to three characters of the prefix, never half of a double-byte one.
  std::string pre;
  if (prefix) {
    const char* p = prefix;
    for (int count = 0; count < 3 && *p; ++count) {
      const char* next = CharNextA(p);
      pre.append(p, next);
      p = next;
    }
  }
  std::string windowsDir = path;
  if (!windowsDir.empty() && windowsDir.back() != '\\' && windowsDir.back() != '/') {
    bool backslash = windowsDir.find('\\') != std::string::npos && windowsDir.find('/') == std::string::npos;
    windowsDir += backslash ? '\\' : '/';
  }
  std::string host;
  DWORD error;
  if (!ResolveHostPath(windowsDir.empty() ? "." : windowsDir.c_str(), host, &error)) {
    SetLastError(error);
    return 0;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (unique != 0) {
    char tail[16];
    std::snprintf(tail, sizeof(tail), "%X.TMP", unique & 0xFFFFu);
    std::string name = windowsDir + pre + tail;
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return unique;
  }
  std::string preUtf8;
  if (!Cp932ToUtf8(pre, preUtf8)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string pattern = Join(host, preUtf8 + "XXXXXX.tmp");
  std::vector<char> writable(pattern.begin(), pattern.end());
  writable.push_back('\0');
  int fd = mkstemps(writable.data(), 4);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, host);
    return 0;
  }
  close(fd);
  std::string created(writable.data());
  std::string uniquePart = created.substr(created.size() - 10, 6);
  std::string name = windowsDir + pre + uniquePart + ".tmp";
  if (name.size() >= MAX_PATH) {
    unlink(created.c_str());
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  UINT number = 0;
  for (char c : uniquePart) number = number * 31 + static_cast<unsigned char>(c);
  return number % 0xFFFFu + 1;  // never 0: 0 reports failure
}
