// The KYA archive writer.
#include "file/kya_writer.h"

#include <algorithm>
#include <cstring>

#include "file/kya_codec.h"
#include "platform/win/windows.h"

namespace {

// Builds an archive by writing each file's enciphered data as it is added, while names, sizes and
// addresses wait in a tree of nodes. Begin prepares the key and reserves the header, AddDirectory
// and AddFile grow the tree through Resolve and Child, and Finish writes the tables after the data
// and then fills in the header. position_ supplies both the recorded addresses and the cipher
// position, so data has to pass through Write in order. The first error is kept in error_ and
// makes Finish drop the archive. The packing functions at the end feed a disk folder to a writer.
constexpr uint64_t kMaxArchiveSize = 0x7FFFFFFFu;  // archive positions are 32-bit and signed
constexpr size_t kMaxNameBytes = 259;              // a search result holds 259 bytes of name

// Gives the form in which names are compared and sorted. It is cut from the packed name up to its
// first zero byte, so the padding does not take part.
std::string UpperName(const std::string& name, int kind) {
  PackedName packed;
  ArchivePackName(name.c_str(), kind, &packed);
  return std::string(reinterpret_cast<const char*>(packed.bytes));
}

}  // namespace

struct ArchiveWriter::Node {
  std::string name;   // as given (letter case kept)
  std::string upper;  // as compared
  bool isDirectory = false;
  ArchiveFileTimes times;
  // Counted from the end of the header, not from the start of the archive.
  uint32_t dataAddress = 0;
  uint32_t dataSize = 0;
  uint32_t storedSize = kStoredAsIs;
  std::vector<std::unique_ptr<Node>> children;
  // Filled while the tables are laid out.
  uint32_t nameOffset = 0;
  // The root is nobody's child and gets no file entry, so it keeps kNoParent and Finish writes
  // that into its directory entry.
  uint32_t fileEntryOffset = kNoParent;
  uint32_t dirEntryOffset = 0;
  // Stays valid while siblings are added or sorted, because each node is its own heap object and
  // just the unique_ptrs move.
  Node* parent = nullptr;
};

ArchiveWriter::ArchiveWriter() = default;

// A writer destroyed before Finish deletes its partial file. After Finish open_ is false, so the
// finished archive stays.
ArchiveWriter::~ArchiveWriter() {
  if (open_) Abandon();
}

// Keeps the first message, since later failures are often its consequences. The message stays
// until the next Begin, so one failed add is enough to make Finish abandon the whole archive.
// Returns false so that callers can return the call itself.
bool ArchiveWriter::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
  return false;
}

bool ArchiveWriter::BeginMemory(const ArchiveWriteOptions& options) { return Begin(nullptr, options); }

bool ArchiveWriter::Begin(const char* path, const ArchiveWriteOptions& options) {
  // Checked before any state changes, so the archive in progress keeps its key and position, but
  // the recorded error will still make its Finish fail.
  if (open_) return Fail("the writer is already writing an archive");
  error_.clear();
  options_ = options;
  if (options_.version < 0 || options_.version > kArchiveMaxVersion) return Fail("unsupported archive version");
  // The key string is copied and the caller's pointer cleared, so nothing here refers to the
  // caller's memory once Begin returns.
  key_ = options_.keyString ? options_.keyString : "";
  options_.keyString = nullptr;
  // The fallback key takes precedence: a key string given along with it is not used.
  if (options_.fallbackKey)
    ArchiveMakeFallbackKey(cipher_);
  else
    ArchiveMakeKey(key_.empty() ? nullptr : key_.c_str(), cipher_);
  // Versions below 4 have no code page field in their header, so their names are handled with kind
  // 0 whatever codePage says.
  kind_ = options_.version >= 4 ? ArchiveCharCodeKind(options_.codePage) : 0;
  headerSize_ = ArchiveHeaderSize(static_cast<unsigned>(options_.version));
  root_ = std::make_unique<Node>();
  root_->isDirectory = true;
  image_.clear();
  position_ = 0;
  storedBytes_ = dataBytes_ = 0;
  memory_ = path == nullptr;
  if (!memory_) {
    path_ = path;
    // An existing file at this path is emptied at once, and the share mode of 0 keeps others from
    // opening it until it is closed.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot create " + path_);
    file_ = file;
  }
  // Set before the first write, so that if the header space cannot be written the destructor still
  // closes and deletes the file. The failures above return with it false and leave nothing to
  // clean up.
  open_ = true;
  // Room for the header; it is written last, once the tables are known.
  std::vector<uint8_t> zeros(headerSize_, 0);
  return Write(zeros.data(), zeros.size());
}

// Enciphers size bytes and appends them to the file or the image. The limit is tested before
// anything is written, which also lets the casts of position_ to 32 bits elsewhere hold. A size of
// 0 succeeds without touching data.
bool ArchiveWriter::Write(const void* data, size_t size) {
  if (position_ + size > kMaxArchiveSize) return Fail("the archive would reach 2 GiB");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint8_t chunk[1 << 16];
  while (size > 0) {
    size_t n = std::min(size, sizeof(chunk));
    // The cipher works in place and the caller's data is const, so each piece of up to 64 KiB is
    // enciphered in a copy.
    std::memcpy(chunk, p, n);
    // Takes the chunk's position in the whole archive, so position_ may advance only after this
    // call.
    ArchiveCipher(chunk, n, position_, cipher_);
    if (memory_) {
      image_.insert(image_.end(), chunk, chunk + n);
    } else {
      DWORD written = 0;
      if (!WriteFile(static_cast<HANDLE>(file_), chunk, static_cast<DWORD>(n), &written, nullptr) || written != n)
        return Fail("cannot write " + path_);
    }
    position_ += n;
    p += n;
    size -= n;
  }
  return true;
}

// Finds or makes one entry of dir. A folder asked for again is returned as it is, with new times
// if given; a file that meets any entry of the same compared name, or a folder that meets a file,
// is an error. Returns null on failure, with the message set.
ArchiveWriter::Node* ArchiveWriter::Child(Node* dir, const std::string& name, bool isDirectory,
                                          const ArchiveFileTimes* times) {
  // "." and ".." are refused rather than resolved, so a path cannot climb out of its folder.
  if (name.empty() || name == "." || name == "..") {
    Fail("invalid name \"" + name + "\"");
    return nullptr;
  }
  if (name.size() > kMaxNameBytes) {
    Fail("name too long: " + name);
    return nullptr;
  }
  std::string upper = UpperName(name, kind_);
  for (auto& child : dir->children) {
    if (child->upper != upper) continue;
    if (child->isDirectory && isDirectory) {
      if (times) child->times = *times;
      return child.get();
    }
    Fail(child->name == name ? "\"" + name + "\" is added twice"
                             : "\"" + name + "\" and \"" + child->name + "\" differ only in letter case");
    return nullptr;
  }
  auto node = std::make_unique<Node>();
  node->name = name;
  node->upper = upper;
  node->isDirectory = isDirectory;
  if (times) node->times = *times;
  node->parent = dir;
  dir->children.push_back(std::move(node));
  return dir->children.back().get();
}

// Walks the folders of a path inside the archive, making them as needed. With lastIsFile the
// last component is left for the caller (leafName) and its folder is returned.
ArchiveWriter::Node* ArchiveWriter::Resolve(const char* pathInArchive, bool lastIsFile, std::string* leafName) {
  std::vector<std::string> parts;
  std::string current;
  for (const char* p = pathInArchive; *p;) {
    // A double-byte character is taken whole, because its second byte can have the value of '\'
    // and would otherwise split the name.
    if (ArchiveIsLeadByte(static_cast<uint8_t>(*p), kind_) && p[1]) {
      current.append(p, 2);
      p += 2;
    } else if (ArchiveIsSeparator(static_cast<uint8_t>(*p))) {
      // Empty components are skipped: "/a//b/" gives the parts "a" and "b".
      if (!current.empty()) parts.push_back(current);
      current.clear();
      ++p;
    } else {
      current.push_back(*p++);
    }
  }
  if (!current.empty()) parts.push_back(current);
  if (parts.empty()) {
    Fail("empty path inside the archive");
    return nullptr;
  }
  Node* dir = root_.get();
  // For "ui/icons/a.png" with lastIsFile there are three parts and two folders to walk; "a.png"
  // goes to leafName.
  size_t folders = lastIsFile ? parts.size() - 1 : parts.size();
  for (size_t i = 0; i < folders && dir; ++i) dir = Child(dir, parts[i], true, nullptr);
  if (lastIsFile && leafName) *leafName = parts.back();
  return dir;
}

// The last component is resolved like a file name so that times reach that folder alone; folders
// made on the way keep zero times.
bool ArchiveWriter::AddDirectory(const char* pathInArchive, const ArchiveFileTimes* times) {
  if (!open_) return Fail("no archive is being written");
  std::string leaf;
  Node* parent = Resolve(pathInArchive, true, &leaf);
  return parent && Child(parent, leaf, true, times) != nullptr;
}

bool ArchiveWriter::AddFile(const char* pathInArchive, const void* data, size_t size, const ArchiveFileTimes* times) {
  if (!open_) return Fail("no archive is being written");
  if (size > 0x7FFFFFFFu) return Fail(std::string("file of 2 GiB or more: ") + pathInArchive);
  std::string leaf;
  Node* parent = Resolve(pathInArchive, true, &leaf);
  if (!parent) return false;
  Node* node = Child(parent, leaf, false, times);
  if (!node) return false;
  // Taken before the data is written, while position_ still points at where the first byte will
  // go.
  node->dataAddress = static_cast<uint32_t>(position_ - headerSize_);
  node->dataSize = static_cast<uint32_t>(size);
  node->storedSize = kStoredAsIs;
  dataBytes_ += size;
  if (options_.compress && options_.version >= 2 && size > 0) {
    std::vector<uint8_t> block;
    // The compressed block is used only when strictly smaller: 1000 bytes that encode to 1000 are
    // stored as they are, and storedSize keeps kStoredAsIs.
    if (ArchiveEncode(data, size, &block) && block.size() < size) {
      node->storedSize = static_cast<uint32_t>(block.size());
      storedBytes_ += block.size();
      return Write(block.data(), block.size());
    }
  }
  storedBytes_ += size;
  return Write(data, size);
}

// Lays out all offsets first and fills the entries in a second pass, because a folder's entries
// refer to tables that are not complete until every folder has been visited. On failure the output
// is removed and the writer is closed.
bool ArchiveWriter::Finish() {
  if (!open_) return Fail("no archive is being written");
  if (!error_.empty()) {
    Abandon();
    return false;
  }
  // Folders breadth first, the root first; the entries of each folder sorted by their
  // compared names, one after another in the file table.
  std::vector<Node*> dirs{root_.get()};
  // dirs grows during the loop, so it is walked by index; an iterator would be invalidated by
  // push_back.
  for (size_t i = 0; i < dirs.size(); ++i) {
    auto& children = dirs[i]->children;
    std::sort(children.begin(), children.end(),
              [](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) { return a->upper < b->upper; });
    for (auto& child : children)
      if (child->isDirectory) dirs.push_back(child.get());
  }
  const uint32_t entrySize = ArchiveFileEntrySize(static_cast<unsigned>(options_.version));
  std::vector<uint8_t> names, files, dirTable(dirs.size() * kDirEntrySize, 0);
  std::vector<uint32_t> firstFile(dirs.size(), 0);
  for (size_t i = 0; i < dirs.size(); ++i) dirs[i]->dirEntryOffset = static_cast<uint32_t>(i * kDirEntrySize);
  uint32_t fileOffset = 0;
  for (size_t i = 0; i < dirs.size(); ++i) {
    // A folder's entries are contiguous, so first offset and count describe them. With folder a
    // and file b in the root, and c inside a, the entries are a at 0, b at one entrySize and c at
    // two; a's first file is then two entrySizes.
    firstFile[i] = fileOffset;
    for (auto& child : dirs[i]->children) {
      child->fileEntryOffset = fileOffset;
      fileOffset += entrySize;
      // The name entry: units, check sum, compared name, name as given, each zero-padded.
      PackedName packed;
      ArchivePackName(child->name.c_str(), kind_, &packed);
      child->nameOffset = static_cast<uint32_t>(names.size());
      size_t at = names.size();
      // Each of the two names gets 4 bytes per unit. With 2 units, the compared name takes 8 bytes
      // after the entry header and the given name the next 8. The zero fill supplies the padding,
      // as no terminator is copied.
      names.resize(at + kNameEntryHeader + 8u * packed.units, 0);
      ArchiveWrite16(&names[at], packed.units);
      ArchiveWrite16(&names[at + 2], packed.checkSum);
      std::memcpy(&names[at + kNameEntryHeader], packed.bytes, 4u * packed.units);
      std::memcpy(&names[at + kNameEntryHeader + 4u * packed.units], child->name.data(), child->name.size());
    }
  }
  files.resize(fileOffset, 0);
  for (size_t i = 0; i < dirs.size(); ++i) {
    Node* dir = dirs[i];
    uint8_t* d = &dirTable[dir->dirEntryOffset];
    ArchiveWrite32(d + kDirEntrySelf, dir->fileEntryOffset);
    ArchiveWrite32(d + kDirEntryParent, dir->parent ? dir->parent->dirEntryOffset : kNoParent);
    ArchiveWrite32(d + kDirEntryFileCount, static_cast<uint32_t>(dir->children.size()));
    ArchiveWrite32(d + kDirEntryFirstFile, firstFile[i]);
    for (auto& child : dir->children) {
      uint8_t* e = &files[child->fileEntryOffset];
      ArchiveWrite32(e + kFileEntryNameOffset, child->nameOffset);
      ArchiveWrite32(e + kFileEntryAttributes,
                     child->isDirectory ? kArchiveAttributeDirectory : 0x20u /* archive bit of a file */);
      ArchiveWrite64(e + kFileEntryCreationTime, child->times.creation);
      ArchiveWrite64(e + kFileEntryAccessTime, child->times.access);
      ArchiveWrite64(e + kFileEntryWriteTime, child->times.write);
      // One field with two meanings: for a folder it is the offset of its directory entry, for a
      // file the address of its data.
      ArchiveWrite32(e + kFileEntryDataAddress, child->isDirectory ? child->dirEntryOffset : child->dataAddress);
      ArchiveWrite32(e + kFileEntryDataSize, child->isDirectory ? 0 : child->dataSize);
      // Entries of versions without this field end before it, and writing it would run past the
      // entry.
      if (entrySize > kFileEntryStoredSize)
        ArchiveWrite32(e + kFileEntryStoredSize, child->isDirectory ? kStoredAsIs : child->storedSize);
    }
  }
  // The table block: names, file table, directory table, each on a 4-byte boundary (the
  // name entries are multiples of 4 already).
  std::vector<uint8_t> block = names;
  // Rounds the size up to the next multiple: with an alignment of 4, 13 becomes 16 and 16 stays.
  auto align = [&block] { block.resize((block.size() + kArchiveTableAlign - 1) / kArchiveTableAlign * kArchiveTableAlign, 0); };
  align();
  // Both table offsets count from the start of the block, where the names begin, unlike
  // tableBlockStart, which is an archive position.
  uint32_t fileTableOffset = static_cast<uint32_t>(block.size());
  block.insert(block.end(), files.begin(), files.end());
  align();
  uint32_t dirTableOffset = static_cast<uint32_t>(block.size());
  block.insert(block.end(), dirTable.begin(), dirTable.end());

  // Start the table block on a 4-byte boundary of the archive too.
  size_t pad = static_cast<size_t>((kArchiveTableAlign - position_ % kArchiveTableAlign) % kArchiveTableAlign);
  if (pad) {
    uint8_t zeros[kArchiveTableAlign] = {};
    if (!Write(zeros, pad)) {
      Abandon();
      return false;
    }
  }
  uint32_t tableBlockStart = static_cast<uint32_t>(position_);
  if (!Write(block.data(), block.size())) {
    Abandon();
    return false;
  }

  // Sized for the version 4 header; just the first headerSize_ bytes are enciphered and written.
  uint8_t header[kArchiveHeaderSizeV4] = {};
  header[0] = kArchiveMagic0;
  header[1] = kArchiveMagic1;
  ArchiveWrite16(header + kHeaderVersion, static_cast<uint16_t>(options_.version));
  ArchiveWrite32(header + kHeaderTableBlockSize, static_cast<uint32_t>(block.size()));
  ArchiveWrite32(header + kHeaderDataStart, headerSize_);
  ArchiveWrite32(header + kHeaderTableBlockStart, tableBlockStart);
  ArchiveWrite32(header + kHeaderFileTableOffset, fileTableOffset);
  ArchiveWrite32(header + kHeaderDirTableOffset, dirTableOffset);
  if (options_.version >= 4) ArchiveWrite32(header + kHeaderCodePage, options_.codePage);
  // Enciphered here for position 0, since the header replaces the reserved bytes directly and does
  // not go through Write, which would append it.
  ArchiveCipher(header, headerSize_, 0, cipher_);
  if (memory_) {
    std::memcpy(image_.data(), header, headerSize_);
  } else {
    HANDLE file = static_cast<HANDLE>(file_);
    DWORD written = 0;
    bool ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
              WriteFile(file, header, headerSize_, &written, nullptr) && written == headerSize_;
    // CloseHandle comes first in the expression so that the handle is closed even when the write
    // has failed.
    ok = CloseHandle(file) && ok;
    file_ = nullptr;
    if (!ok) {
      // The handle is already closed, so the file is deleted here instead of through Abandon,
      // which skips the deletion once file_ is null.
      open_ = false;
      DeleteFileA(path_.c_str());
      return Fail("cannot write " + path_);
    }
  }
  open_ = false;
  root_.reset();
  return true;
}

// Closes before deleting, because the file was opened without sharing. error_ is kept for the
// caller to read, and a second call does nothing more.
void ArchiveWriter::Abandon() {
  if (!memory_ && file_) {
    CloseHandle(static_cast<HANDLE>(file_));
    DeleteFileA(path_.c_str());
  }
  file_ = nullptr;
  open_ = false;
  root_.reset();
  image_.clear();
}

// ---- packing a folder -----------------------------------------------------------------------

namespace {

uint64_t Join(const FILETIME& t) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
  return static_cast<uint64_t>(t.dwLowDateTime) | (static_cast<uint64_t>(t.dwHighDateTime) << 32);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path;
    return false;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  // The limit also catches 0xFFFFFFFF, which GetFileSize returns on failure.
  if (high != 0 || size > 0x7FFFFFFFu) {
    CloseHandle(file);
    *error = "file of 2 GiB or more: " + path;
    return false;
  }
  data->resize(size);
  DWORD got = 0;
  // An empty file is not read at all; for others a short read counts as failure.
  bool ok = size == 0 || (ReadFile(file, data->data(), size, &got, nullptr) && got == size);
  CloseHandle(file);
  if (!ok) *error = "cannot read " + path;
  return ok;
}

// Adds the contents of folder under the archive path inside, which is empty at the top, and calls
// itself for subfolders. Stops at the first failure.
bool PackFolder(ArchiveWriter& writer, const std::string& folder, const std::string& inside, std::string* error) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof(data));
  std::string pattern = folder + "\\*";
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;  // an empty folder
  struct Item {
    std::string name;
    bool isDirectory;
    ArchiveFileTimes times;
  };
  std::vector<Item> items;
  do {
    std::string name = data.cFileName;
    // In a do-while loop, continue goes to the condition, so the search still advances.
    if (name == "." || name == "..") continue;
    ArchiveFileTimes times;
    times.creation = Join(data.ftCreationTime);
    times.access = Join(data.ftLastAccessTime);
    times.write = Join(data.ftLastWriteTime);
    items.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, times});
  } while (FindNextFileA(find, &data));
  // The list is complete before any item is packed, so no search handle stays open during the
  // recursion or leaks on an early return.
  FindClose(find);

  for (const Item& item : items) {
    std::string source = folder + "\\" + item.name;
    std::string target = inside.empty() ? item.name : inside + "\\" + item.name;
    if (item.isDirectory) {
      // The folder is added before its contents, so that it gets its own times and exists in the
      // archive even when empty.
      if (!writer.AddDirectory(target.c_str(), &item.times) || !PackFolder(writer, source, target, error)) {
        // A nested call may already have reported a disk error that the writer knows nothing
        // about, so the writer's message is used only if there is none.
        if (error->empty()) *error = writer.Error();
        return false;
      }
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(source, &bytes, error)) return false;
    if (!writer.AddFile(target.c_str(), bytes.data(), bytes.size(), &item.times)) {
      *error = writer.Error();
      return false;
    }
  }
  return true;
}

bool Pack(const char* directory, const char* archivePath, const ArchiveWriteOptions& options,
          std::vector<uint8_t>* image, std::string* error) {
  std::string message;
  // Lets the code below write messages without testing for a null error.
  std::string* err = error ? error : &message;
  err->clear();
  DWORD attributes = GetFileAttributesA(directory);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = std::string("not a folder: ") + directory;
    return false;
  }
  ArchiveWriter writer;
  bool ok = archivePath ? writer.Begin(archivePath, options) : writer.BeginMemory(options);
  if (!ok) {
    *err = writer.Error();
    return false;
  }
  std::string folder = directory;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!PackFolder(writer, folder, "", err)) {
    writer.Abandon();
    return false;
  }
  if (!writer.Finish()) {
    *err = writer.Error();
    return false;
  }
  // Copied because the writer and its image end with this function.
  if (image) *image = writer.Image();
  return true;
}

}  // namespace

bool ArchivePackDirectory(const char* directory, const char* archivePath, const ArchiveWriteOptions& options,
                          std::string* error) {
  return Pack(directory, archivePath, options, nullptr, error);
}

// The null path selects memory mode. image is assigned only on success and otherwise keeps its old
// contents.
bool ArchivePackDirectoryToMemory(const char* directory, const ArchiveWriteOptions& options,
                                  std::vector<uint8_t>* image, std::string* error) {
  return Pack(directory, nullptr, options, image, error);
}
