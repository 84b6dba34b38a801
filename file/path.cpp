// Path functions of the file layer.
#include "file/path.h"

#include <cstring>
#include <string>

#include "core/text.h"
#include "file/stream.h"

namespace {

// ---- characters ---------------------------------------------------------------------------

inline bool IsSep(char16_t c) { return c == '\\' || c == '/'; }

// The byte count of the character at p: 2 for a double-byte character of the library's
// character set (never stepping over the terminator), else 1. Wide text is one unit a step.
inline size_t Step(const char* p) { return static_cast<size_t>(CharByteCount(p, GetCharCodeKind())); }
inline size_t Step(const char16_t*) { return 1; }

template <class Ch>
size_t Length(const Ch* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Upper-cases a to z of [begin, end), leaving double-byte characters alone.
template <class Ch>
void UpperRange(Ch* begin, Ch* end) {
  for (Ch* p = begin; p < end;) {
    size_t n = Step(p);
    if (n == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<Ch>(*p - 'a' + 'A');
    p += n;
  }
}

// A bounded text builder: every append checks the capacity (terminator included).
template <class Ch>
struct Builder {
  Ch* out;
  size_t capacity;
  size_t length = 0;
  bool overflow = false;

  void Append(const Ch* s, size_t n) {
    if (overflow) return;
    if (length + n + 1 > capacity) {
      overflow = true;
      return;
    }
    for (size_t i = 0; i < n; ++i) out[length + i] = s[i];
    length += n;
    out[length] = 0;
  }
  void Append(Ch c) { Append(&c, 1); }
  void AppendText(const Ch* s) { Append(s, Length(s)); }
  bool Finish() {
    if (overflow || capacity == 0) {
      if (capacity) out[0] = 0;
      return false;
    }
    out[length] = 0;
    return true;
  }
};

// ---- the absolute form ----------------------------------------------------------------------

// Appends the components of [p, end) to result: "." dropped, ".." removes the last component
// (never the first `floor` characters: the drive or the root), empty components skipped.
template <class Ch>
void AppendComponents(Builder<Ch>& b, size_t floor, const Ch* p, bool upper) {
  while (*p) {
    if (IsSep(*p)) {
      ++p;
      continue;
    }
    const Ch* start = p;
    while (*p && !IsSep(*p)) p += Step(p);
    size_t n = static_cast<size_t>(p - start);
    if (n == 1 && start[0] == '.') continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // Walk back to the previous separator, double-byte aware.
      size_t last = static_cast<size_t>(-1);
      for (size_t i = floor; i < b.length;) {
        if (IsSep(b.out[i])) last = i;
        i += Step(b.out + i);
      }
      if (last != static_cast<size_t>(-1) && last >= floor) {
        b.length = last;
        b.out[last] = 0;
      }
      continue;
    }
    b.Append('\\');
    size_t at = b.length;
    b.Append(start, n);
    if (upper && !b.overflow) UpperRange(b.out + at, b.out + b.length);
  }
}

// Starts the result with the directory dir (already absolute): its drive or root, then its
// components, so that it uses '\' throughout and ends without a separator. Returns the floor
// (the length of the drive or root part).
template <class Ch>
size_t AppendDirectory(Builder<Ch>& b, const Ch* dir, bool upper) {
  size_t floor = 0;
  if (IsSep(dir[0]) && IsSep(dir[1])) {
    const Ch unc[2] = {'\\', 0};
    b.Append(unc, 1);
    floor = 1;
    dir += 2;
  } else if (dir[0] && dir[1] == ':') {
    Ch drive[2] = {dir[0], ':'};
    if (upper && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<Ch>(drive[0] - 'a' + 'A');
    b.Append(drive, 2);
    floor = 2;
    dir += 2;
  }
  AppendComponents(b, floor, dir, upper);
  return floor;
}

// The steps shared by the upper-case archive path and GetFullPath.
template <class Ch>
bool BuildAbsolute(const Ch* path, const Ch* currentDir, bool upper, Ch* out, size_t outSize) {
  Builder<Ch> b{out, outSize};
  if (outSize) out[0] = 0;
  size_t floor = 0;
  if (IsSep(path[0]) && IsSep(path[1])) {
    // "\\server\share...": a '\' and then the rest as components.
    b.Append('\\');
    floor = 1;
    AppendComponents(b, floor, path + 2, upper);
  } else if (IsSep(path[0])) {
    // Rooted: the current directory's drive, or on this system the root itself.
    if (currentDir[0] && currentDir[1] == ':') {
      Ch drive[2] = {currentDir[0], ':'};
      if (upper && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<Ch>(drive[0] - 'a' + 'A');
      b.Append(drive, 2);
      floor = 2;
    }
    AppendComponents(b, floor, path + 1, upper);
  } else if (path[0] && path[1] == ':') {
    Ch drive[2] = {path[0], ':'};
    if (upper && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<Ch>(drive[0] - 'a' + 'A');
    b.Append(drive, 2);
    floor = 2;
    const Ch* rest = path + 2;
    if (IsSep(*rest)) ++rest;
    AppendComponents(b, floor, rest, upper);
  } else {
    floor = AppendDirectory(b, currentDir, upper);
    AppendComponents(b, floor, path, upper);
  }
  if (b.length == 0 && !b.overflow) b.Append('\\');  // the root itself
  return b.Finish();
}

template <class Ch>
const Ch* LastSplit(const Ch* path) {
  const Ch* last = nullptr;
  for (const Ch* p = path; *p; p += Step(p))
    if (IsSep(*p) || *p == ':') last = p;
  return last;
}

template <class Ch>
bool Split(const Ch* path, Ch* fileName, Ch* directory, size_t outSize) {
  const Ch* split = LastSplit(path);
  const Ch* name = split ? split + 1 : path;
  size_t dirLength = split ? static_cast<size_t>(split - path) : 0;
  size_t nameLength = Length(name);
  bool ok = true;
  if (fileName) {
    Builder<Ch> b{fileName, outSize};
    if (outSize) fileName[0] = 0;
    b.Append(name, nameLength);
    ok = b.Finish() && ok;
  }
  if (directory) {
    Builder<Ch> b{directory, outSize};
    if (outSize) directory[0] = 0;
    b.Append(path, dirLength);
    ok = b.Finish() && ok;
  }
  return ok;
}

// The first component of an absolute path: "X:", "\\server", or the root (empty). Returns its
// length.
template <class Ch>
size_t FirstComponentLength(const Ch* p) {
  if (p[0] && p[1] == ':') return 2;
  if (IsSep(p[0]) && IsSep(p[1])) {
    size_t n = 2;
    while (p[n] && !IsSep(p[n])) n += Step(p + n);
    return n;
  }
  return 0;
}

template <class Ch>
bool Relative(const Ch* fileFull, const Ch* baseFull, Ch* out, size_t outSize) {
  Builder<Ch> b{out, outSize};
  if (outSize) out[0] = 0;
  Ch fileDir[kLayerPathSize];
  Ch fileName[kLayerPathSize];
  if (!Split(fileFull, fileName, fileDir, kLayerPathSize)) return false;

  Ch base[kLayerPathSize];
  size_t baseLength = Length(baseFull);
  if (baseLength >= kLayerPathSize) return false;
  for (size_t i = 0; i <= baseLength; ++i) base[i] = baseFull[i];
  if (baseLength > 0 && IsSep(base[baseLength - 1])) {
    // Drop one trailing separator, unless it is the trail byte of a double-byte character.
    size_t i = 0, lastStart = 0;
    while (i < baseLength) {
      lastStart = i;
      i += Step(base + i);
    }
    if (lastStart == baseLength - 1) base[--baseLength] = 0;
  }

  size_t fileFirst = FirstComponentLength(fileDir);
  size_t baseFirst = FirstComponentLength(base);
  bool sameFirst = fileFirst == baseFirst;
  for (size_t i = 0; sameFirst && i < fileFirst; ++i) sameFirst = fileDir[i] == base[i];
  if (!sameFirst) {
    b.AppendText(fileFull);
    return b.Finish();
  }

  const Ch* f = fileDir + fileFirst;
  const Ch* d = base + baseFirst;
  for (;;) {
    while (IsSep(*f)) ++f;
    while (IsSep(*d)) ++d;
    if (!*f || !*d) break;
    const Ch* fe = f;
    while (*fe && !IsSep(*fe)) fe += Step(fe);
    const Ch* de = d;
    while (*de && !IsSep(*de)) de += Step(de);
    if (fe - f != de - d) break;
    bool equal = true;
    for (const Ch *x = f, *y = d; x < fe; ++x, ++y) equal = equal && *x == *y;
    if (!equal) break;
    f = fe;
    d = de;
  }
  if (!*f && !*d) {
    b.AppendText(fileName);
    return b.Finish();
  }
  // One "..\" for every component left in the base.
  while (*d) {
    while (IsSep(*d)) ++d;
    if (!*d) break;
    while (*d && !IsSep(*d)) d += Step(d);
    const Ch up[3] = {'.', '.', '\\'};
    b.Append(up, 3);
  }
  // The rest of the file's directory and the file name, with a single separator between.
  if (*f) {
    b.AppendText(f);
    b.Append('\\');
  }
  b.AppendText(fileName);
  return b.Finish();
}

// The current directory of the stream function table, in the library's text.
bool TableCurrentDirectory(char* out, size_t size) {
  char buffer[MAX_PATH + 1] = {};
  g_StreamFunctionTable.GetDir(buffer);
  buffer[MAX_PATH] = 0;
  size_t n = std::strlen(buffer);
  if (n + 1 > size) return false;
  std::memcpy(out, buffer, n + 1);
  return true;
}

UINT LibraryCodePage() {
  int codePage = GetCharCodePage();
  return codePage ? static_cast<UINT>(codePage) : 932;
}

bool WideCurrentDirectory(char16_t* out, size_t size) {
  char narrow[MAX_PATH + 1];
  if (!TableCurrentDirectory(narrow, sizeof(narrow))) return false;
  int n = MultiByteToWideChar(LibraryCodePage(), 0, narrow, -1, out, static_cast<int>(size));
  return n > 0;
}

}  // namespace

int GetFullPath(const char* path, char* out, const char* base, size_t outSize) {
  if (!path || !out) return -1;
  char current[MAX_PATH + 1];
  if (!base) {
    if (!TableCurrentDirectory(current, sizeof(current))) {
      if (outSize) out[0] = 0;
      return -1;
    }
    base = current;
  }
  return BuildAbsolute(path, base, false, out, outSize) ? 0 : -1;
}

int GetFullPathWide(const char16_t* path, char16_t* out, const char16_t* base, size_t outSize) {
  if (!path || !out) return -1;
  char16_t current[MAX_PATH + 1];
  if (!base) {
    if (!WideCurrentDirectory(current, MAX_PATH + 1)) {
      if (outSize) out[0] = 0;
      return -1;
    }
    base = current;
  }
  return BuildAbsolute(path, base, false, out, outSize) ? 0 : -1;
}

namespace {

int ProcessAbsolutePath(const char* path, char* out, size_t outSize, bool upper) {
  if (!path || !out) return -1;
  char current[MAX_PATH + 1] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, current);
  if (n == 0 || n >= MAX_PATH) {
    if (outSize) out[0] = 0;
    return -1;
  }
  return BuildAbsolute(path, static_cast<const char*>(current), upper, out, outSize) ? 0 : -1;
}

}  // namespace

int GetUpperAbsolutePath(const char* path, char* out, size_t outSize) {
  return ProcessAbsolutePath(path, out, outSize, true);
}

int GetProcessAbsolutePath(const char* path, char* out, size_t outSize) {
  return ProcessAbsolutePath(path, out, outSize, false);
}

int SplitPath(const char* path, char* fileName, char* directory, size_t outSize) {
  if (!path) return -1;
  return Split(path, fileName, directory, outSize) ? 0 : -1;
}

int SplitPathWide(const char16_t* path, char16_t* fileName, char16_t* directory, size_t outSize) {
  if (!path) return -1;
  return Split(path, fileName, directory, outSize) ? 0 : -1;
}

int GetRelativePath(const char* filePath, const char* base, char* out, size_t outSize) {
  if (!filePath || !base || !out) return -1;
  char fileFull[kLayerPathSize], baseFull[kLayerPathSize];
  if (GetFullPath(filePath, fileFull, nullptr, sizeof(fileFull)) != 0 ||
      GetFullPath(base, baseFull, nullptr, sizeof(baseFull)) != 0) {
    if (outSize) out[0] = 0;
    return -1;
  }
  return Relative<char>(fileFull, baseFull, out, outSize) ? 0 : -1;
}

int GetRelativePathWide(const char16_t* filePath, const char16_t* base, char16_t* out, size_t outSize) {
  if (!filePath || !base || !out) return -1;
  char16_t fileFull[kLayerPathSize], baseFull[kLayerPathSize];
  if (GetFullPathWide(filePath, fileFull, nullptr, kLayerPathSize) != 0 ||
      GetFullPathWide(base, baseFull, nullptr, kLayerPathSize) != 0) {
    if (outSize) out[0] = 0;
    return -1;
  }
  return Relative<char16_t>(fileFull, baseFull, out, outSize) ? 0 : -1;
}

HANDLE CreateTempFile(char* name) {
  char folder[MAX_PATH + 1] = {};
  char file[MAX_PATH + 1] = {};
  if (name) name[0] = 0;
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return INVALID_HANDLE_VALUE;
  if (GetTempFileNameA(folder, "tmp", 0, file) == 0) return INVALID_HANDLE_VALUE;
  HANDLE handle = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(file);
    return INVALID_HANDLE_VALUE;
  }
  if (name) {
    char full[MAX_PATH + 1];
    if (GetFullPathNameA(file, MAX_PATH, full, nullptr) - 1u < MAX_PATH - 1u)
      std::strcpy(name, full);
    else
      std::strcpy(name, file);
  }
  return handle;
}
