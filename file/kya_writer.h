// The KYA archive writer: packs a tree of files into one archive that the reader opens, to a
// file or into memory. Used by the archiver tool and by the build (the built-in shader packs).
//
// Names are stored in the library's multibyte text (CP932 by default). Two names of one
// folder that differ only in the case of a to z cannot both be found by the reader, so the
// writer refuses the second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/kya_format.h"

struct ArchiveWriteOptions {
  const char* keyString = nullptr;  // null or empty: no key string (the built-in fill)
  bool fallbackKey = false;         // encipher with the fallback key instead
  bool compress = true;             // compress files where that makes them smaller
  int version = 4;                  // 0 to 4; versions 0 and 1 cannot compress
  uint32_t codePage = 932;          // code page of the names (stored by version 4 only)
};

// Operating-system file times (100 ns units since 1601, UTC).
struct ArchiveFileTimes {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t write = 0;
};

class ArchiveWriter {
 public:
  ArchiveWriter();
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Starts an archive written to path (library text), or kept in memory.
  bool Begin(const char* path, const ArchiveWriteOptions& options);
  bool BeginMemory(const ArchiveWriteOptions& options);
  // Paths inside the archive use '\' or '/'; missing folders are made on the way.
  bool AddDirectory(const char* pathInArchive, const ArchiveFileTimes* times = nullptr);
  bool AddFile(const char* pathInArchive, const void* data, size_t size, const ArchiveFileTimes* times = nullptr);
  // Writes the tables and the header and closes the output.
  bool Finish();
  // Drops an unfinished archive (and the file it was writing).
  void Abandon();

  const std::vector<uint8_t>& Image() const { return image_; }  // memory mode, after Finish
  const std::string& Error() const { return error_; }
  uint64_t StoredBytes() const { return storedBytes_; }  // file data written so far
  uint64_t DataBytes() const { return dataBytes_; }      // file data before compression

 private:
  struct Node;
  Node* Resolve(const char* pathInArchive, bool lastIsFile, std::string* leafName);
  Node* Child(Node* dir, const std::string& name, bool isDirectory, const ArchiveFileTimes* times);
  bool Write(const void* data, size_t size);
  bool Fail(const std::string& message);

  ArchiveWriteOptions options_;
  std::string key_;
  uint8_t cipher_[kArchiveKeySize];
  int kind_ = 0;
  bool open_ = false;
  bool memory_ = false;
  void* file_ = nullptr;  // HANDLE
  std::string path_;
  uint64_t position_ = 0;
  uint32_t headerSize_ = 0;
  std::unique_ptr<Node> root_;
  std::vector<uint8_t> image_;
  std::string error_;
  uint64_t storedBytes_ = 0;
  uint64_t dataBytes_ = 0;
};

// Packs the contents of directory (library text) into an archive file.
bool ArchivePackDirectory(const char* directory, const char* archivePath, const ArchiveWriteOptions& options,
                          std::string* error);
// The same into memory.
bool ArchivePackDirectoryToMemory(const char* directory, const ArchiveWriteOptions& options,
                                  std::vector<uint8_t>* image, std::string* error);
