// kyarc: makes, lists and unpacks KYA archives.
//
//   kyarc pack DIR [-o FILE.kya] [--key K] [--no-compress] [--block]
//   kyarc list FILE [--key K]
//   kyarc extract FILE [-C DIR] [--key K]
//
// Paths and names on the command line and in the output are UTF-8; inside the archive names
// are CP932, as the library reads them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "file/kya_codec.h"
#include "file/kya_reader.h"
#include "file/kya_writer.h"
#include "platform/win/windows.h"

namespace {

// Parses a command line, then builds one KYA archive from a folder or walks an existing one to
// print or unpack its entries. Text arrives as UTF-8, is converted to CP932 before it reaches the
// archive library, and is converted back for messages. Listing and extracting share one recursive
// walk, which needs an opened reader and, for extracting, a destination set beforehand. Problems
// met during the walk are counted rather than ending it, and the count decides the exit status.
// That status is 0 for success, 1 for failed work and 2 for wrong usage.
const char kUsage[] =
    "usage:\n"
    "  kyarc pack DIR [-o FILE.kya] [--key K] [--no-compress] [--block]\n"
    "      pack the contents of DIR into an archive (default: DIR.kya beside DIR).\n"
    "      --key K        encipher with the key string K (at most its first 12 bytes count)\n"
    "      --no-compress  store every file as it is\n"
    "      --block        write the archive itself compressed as one block, the form a\n"
    "                     program carries in its data\n"
    "  kyarc list FILE [--key K]\n"
    "      list the folders and files of an archive: stored size, size, path.\n"
    "  kyarc extract FILE [-C DIR] [--key K]\n"
    "      unpack an archive into DIR (default: the current folder).\n"
    "  kyarc --help\n";

// Text conversion between the command line (UTF-8) and the library (CP932).
bool Convert(const std::string& text, UINT from, UINT to, std::string* out) {
  // Goes through UTF-16, calling each Windows conversion twice: once to learn the size, once to
  // fill the buffer. Returns false, leaving out untouched, when the input is not valid in the
  // source code page or a character had to be replaced by the default one.
  if (text.empty()) {
    out->clear();
    return true;
  }
  // Length -1 makes the count include the terminator, so "abc" gives 4. The later calls and the
  // final assign rely on that terminator. The flag makes malformed input fail instead of being
  // silently altered.
  int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
  if (wide <= 0) return false;
  std::vector<WCHAR> buffer(static_cast<size_t>(wide));
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.c_str(), -1, buffer.data(), wide);
  BOOL usedDefault = FALSE;
  // Windows rejects a used-default pointer when the target is UTF-8, so it is passed just for
  // other code pages; usedDefault then stays FALSE.
  BOOL* usedDefaultOut = to == CP_UTF8 ? nullptr : &usedDefault;
  int bytes = WideCharToMultiByte(to, 0, buffer.data(), -1, nullptr, 0, nullptr, usedDefaultOut);
  if (bytes <= 0) return false;
  std::vector<char> result(static_cast<size_t>(bytes));
  WideCharToMultiByte(to, 0, buffer.data(), -1, result.data(), bytes, nullptr, usedDefaultOut);
  if (usedDefault) return false;
  out->assign(result.data());
  return true;
}

// Ends the whole program with status 1 when the text has no CP932 form, so callers need no error
// path.
std::string ToLibrary(const std::string& utf8) {
  std::string out;
  if (!Convert(utf8, CP_UTF8, 932, &out)) {
    std::fprintf(stderr, "kyarc: \"%s\" cannot be written in CP932\n", utf8.c_str());
    std::exit(1);
  }
  return out;
}

// Falls back to the unconverted bytes, because a message with odd characters is still better than
// no message.
std::string ToConsole(const std::string& cp932) {
  std::string out;
  return Convert(cp932, 932, CP_UTF8, &out) ? out : cp932;
}

// The result is meant as the exit status: a null problem means help was asked for, which goes to
// stdout with 0; otherwise the text goes to stderr with 2.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "kyarc: %s\n", problem);
  std::fputs(kUsage, problem ? stderr : stdout);
  return problem ? 2 : 0;
}

// Replaces an existing file. A failed write can leave a partial file behind, as nothing is deleted
// here.
bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // With size 0 the write is skipped, since an empty vector may hand over a null pointer; the file
  // is still created, empty.
  bool ok = size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
  // CloseHandle stands first so that the handle is closed even when the write failed, and a failed
  // close also counts as failure.
  return CloseHandle(file) && ok;
}

// ---- pack -----------------------------------------------------------------------------------

int Pack(const std::string& dir, std::string output, const char* key, bool compress, bool block) {
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (output.empty()) output = folder + (block ? ".kyb" : ".kya");
  ArchiveWriteOptions options;
  // options.keyString points into keyText, so keyText has to live until packing is done. A null
  // keyString records that no key was given.
  std::string keyText = key ? ToLibrary(key) : std::string();
  options.keyString = key ? keyText.c_str() : nullptr;
  options.compress = compress;
  std::string error;
  std::string libraryFolder = ToLibrary(folder), libraryOutput = ToLibrary(output);
  if (!block) {
    if (!ArchivePackDirectory(libraryFolder.c_str(), libraryOutput.c_str(), options, &error)) {
      std::fprintf(stderr, "kyarc: %s\n", ToConsole(error).c_str());
      return 1;
    }
    return 0;
  }
  // The block form needs the finished archive in memory, because it is encoded as a whole before
  // anything is written to disk.
  std::vector<uint8_t> image, encoded;
  if (!ArchivePackDirectoryToMemory(libraryFolder.c_str(), options, &image, &error)) {
    std::fprintf(stderr, "kyarc: %s\n", ToConsole(error).c_str());
    return 1;
  }
  if (!ArchiveEncode(image.data(), image.size(), &encoded)) {
    std::fprintf(stderr, "kyarc: the archive is too large for one block\n");
    return 1;
  }
  if (!WriteWholeFile(libraryOutput, encoded.data(), encoded.size())) {
    std::fprintf(stderr, "kyarc: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

// ---- list and extract -------------------------------------------------------------------------

struct Walker {
  ArchiveReader reader{};
  std::string destination;  // extract: library text; empty for list
  bool extract = false;
  // Entries that were refused, damaged or not written. The walk goes on past them; a nonzero count
  // turns the exit status into 1.
  int failures = 0;
  // Directory entries already walked, by their offset in the directory table. A damaged
  // archive may list a folder twice or let a folder contain one of its ancestors; each
  // directory is walked once, so such an archive cannot make the walk endless.
  std::set<uint32_t> walked;

  // inside: the folder's path in the archive ("" for the root, else "A\B").
  void Walk(const std::string& inside) {
    std::string pattern = inside.empty() ? "*" : inside + "\\*";
    FileFindInfo info;
    ArchiveFind* find = ArchiveFindFirst(&reader, pattern.c_str(), &info);
    if (!find) {
      std::fprintf(stderr, "kyarc: cannot search %s\n", ToConsole(inside).c_str());
      ++failures;
      return;
    }
    // The directory offset comes from the search handle, so it must be read before the handle is
    // closed. insert reports false for an offset already present, which stops a cycle at its first
    // repeat.
    if (!walked.insert(find->dir).second) {
      ArchiveFindClose(find);
      std::fprintf(stderr, "kyarc: refused %s: the archive lists this folder more than once\n",
                   ToConsole(Slashes(inside)).c_str());
      ++failures;
      return;
    }
    // Entries are copied out and the search closed before any recursion, so deep nesting does not
    // pile up open searches. "." and ".." are dropped, as following them would revisit folders.
    std::vector<FileFindInfo> entries;
    do {
      if (std::strcmp(info.name, ".") != 0 && std::strcmp(info.name, "..") != 0) entries.push_back(info);
    } while (ArchiveFindNext(find, &info) == 0);
    ArchiveFindClose(find);

    for (const FileFindInfo& entry : entries) {
      std::string path = inside.empty() ? entry.name : inside + "\\" + entry.name;
      if (extract && !SafeName(entry.name)) {
        // A damaged or hostile archive: such a name could put a file outside the target.
        std::fprintf(stderr, "kyarc: refused %s: the name leaves the target folder\n", ToConsole(Slashes(path)).c_str());
        ++failures;
        continue;
      }
      if (entry.isDirectory) {
        if (extract) {
          std::string target = TargetOf(path);
          // The result is ignored because the call also fails when the folder already exists. The
          // attribute check decides instead, and it also catches a plain file of the same name.
          CreateDirectoryA(target.c_str(), nullptr);
          DWORD attributes = GetFileAttributesA(target.c_str());
          if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::fprintf(stderr, "kyarc: cannot make the folder %s\n", ToConsole(target).c_str());
            ++failures;
            continue;
          }
        } else {
          std::printf("%10s %10s  %s/\n", "-", "-", ToConsole(Slashes(path)).c_str());
        }
        Walk(path);
      } else if (extract) {
        ExtractFile(path);
      } else {
        uint32_t position = 0, size = 0, stored = 0;
        if (ArchiveGetFileInfo(&reader, path.c_str(), &position, &size, &stored) != 0) {
          // Its stored bytes would lie beyond the end of the archive.
          std::fprintf(stderr, "kyarc: %s is damaged\n", ToConsole(Slashes(path)).c_str());
          ++failures;
          continue;
        }
        // kStoredAsIs is a marker, not a length, so the real size is shown in the stored column
        // for such files.
        std::printf("%10u %10u  %s\n", stored == kStoredAsIs ? size : stored, size, ToConsole(Slashes(path)).c_str());
      }
    }
  }

  // One plain name: not empty, not "." or "..", and without a separator outside double-byte
  // characters (their trail bytes may be 0x5C).
  bool SafeName(const char* name) const {
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
      // Requiring p[1] keeps the skip from stepping over the terminator when the name ends in a
      // lone lead byte.
      if (ArchiveIsLeadByte(*p, reader.charCodeKind) && p[1]) {
        ++p;
        continue;
      }
      if (*p == '\\' || *p == '/') return false;
    }
    return true;
  }

  // The bytes 83 5C 5C 61 become 83 5C 2F 61: the first 5C belongs to the double-byte character
  // and stays, the second is a separator and changes.
  static std::string Slashes(std::string path) {
    // Names are CP932: a trail byte may be 0x5C, so only separators between names change.
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(path[i]);
      if (ArchiveIsLeadByte(c, 1) && i + 1 < path.size()) {
        out += path[i];
        out += path[++i];
      } else {
        out += c == '\\' ? '/' : path[i];
      }
    }
    return out;
  }

  std::string TargetOf(const std::string& path) const { return destination + "/" + Slashes(path); }

  // Loads the whole file into memory and writes it after a complete read, so a file that is cut
  // short leaves no partial output.
  void ExtractFile(const std::string& path) {
    ArchiveStream stream;
    if (ArchiveStreamOpen(&stream, &reader, path.c_str(), 0) != 0) {
      std::fprintf(stderr, "kyarc: %s is damaged\n", ToConsole(Slashes(path)).c_str());
      ++failures;
      return;
    }
    std::vector<uint8_t> data(stream.dataSize);
    // An empty file skips the read, counts as complete, and is still created.
    size_t got = data.empty() ? 0 : ArchiveStreamRead(&stream, data.data(), data.size());
    // Closed before the length check so that both outcomes release the stream.
    ArchiveStreamClose(&stream);
    if (got != data.size()) {
      std::fprintf(stderr, "kyarc: %s is cut short\n", ToConsole(Slashes(path)).c_str());
      ++failures;
      return;
    }
    std::string target = TargetOf(path);
    if (!WriteWholeFile(target, data.data(), data.size())) {
      std::fprintf(stderr, "kyarc: cannot write %s\n", ToConsole(target).c_str());
      ++failures;
    }
  }
};

int ListOrExtract(const std::string& archive, const char* key, const char* destination, bool extract) {
  Walker walker;
  std::string libraryArchive = ToLibrary(archive);
  std::string keyText = key ? ToLibrary(key) : std::string();
  ArchiveOpenResult result = ArchiveOpenFileChecked(&walker.reader, libraryArchive.c_str(), key ? keyText.c_str() : nullptr);
  if (result != kArchiveOpenOk) {
    std::fprintf(stderr, "kyarc: %s: %s\n", archive.c_str(),
                 result == kArchiveOpenDamaged ? "not a readable archive (damaged, or another key)" : "cannot open");
    return 1;
  }
  walker.extract = extract;
  if (extract) {
    std::string folder = destination ? destination : ".";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    walker.destination = ToLibrary(folder);
    // Makes just the last level of the path. The result is not checked, since the folder often
    // exists already.
    CreateDirectoryA(walker.destination.c_str(), nullptr);
  }
  walker.Walk("");
  ArchiveClose(&walker.reader);
  return walker.failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return Usage(nullptr);

  std::vector<std::string> operands;
  const char* output = nullptr;
  const char* key = nullptr;
  const char* directory = nullptr;
  bool compress = true, block = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // it again. The value may itself start with a dash.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kyarc: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") return Usage(nullptr);
    // Each option is matched together with its command, so "-o" given to list falls through to the
    // unknown option message.
    if (a == "-o" && command == "pack") output = value("-o");
    else if (a == "-C" && command == "extract") directory = value("-C");
    else if (a == "--key") key = value("--key");
    else if (a == "--no-compress" && command == "pack") compress = false;
    else if (a == "--block" && command == "pack") block = true;
    else if (!a.empty() && a[0] == '-') return Usage(("unknown option " + a).c_str());
    else operands.push_back(a);
  }
  if (command == "pack") {
    if (operands.size() != 1) return Usage("pack takes one folder");
    // An empty output string tells Pack to derive the name from the folder.
    return Pack(operands[0], output ? output : "", key, compress, block);
  }
  if (command == "list" || command == "extract") {
    if (operands.size() != 1) return Usage((command + " takes one archive").c_str());
    return ListOrExtract(operands[0], key, directory, command == "extract");
  }
  return Usage(("unknown command " + command).c_str());
}
