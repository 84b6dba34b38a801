// libFuzzer target for the KYA reader: header, tables, names, searches and compressed blocks.
//
// The input is taken as the deciphered archive (it is enciphered with the built-in key first,
// so the fuzzer works on the layout itself). The first byte chooses what is run besides the
// memory-image reader: bit 0 the file reader with its streams, bit 1 the raw block decoder.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "file/kya_reader.h"

namespace {

struct Budget {
  int entries = 256;
};

// Searches a folder and everything below it, looking each file up and reading it.
void Walk(ArchiveReader* reader, const std::string& folder, int depth, Budget& budget, bool streams) {
  if (depth > 4 || budget.entries <= 0) return;
  std::string pattern = folder.empty() ? "*" : folder + "\\*";
  FileFindInfo info;
  ArchiveFind* find = ArchiveFindFirst(reader, pattern.c_str(), &info);
  if (!find) return;
  std::vector<FileFindInfo> found;
  do {
    if (--budget.entries <= 0) break;
    found.push_back(info);
  } while (ArchiveFindNext(find, &info) == 0);
  ArchiveFindClose(find);
  for (const FileFindInfo& entry : found) {
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
    std::string path = folder.empty() ? entry.name : folder + "\\" + entry.name;
    if (entry.isDirectory) {
      Walk(reader, path, depth + 1, budget, streams);
      continue;
    }
    uint32_t position = 0, size = 0, stored = 0;
    if (ArchiveGetFileInfo(reader, path.c_str(), &position, &size, &stored) == 0 && reader->memoryImage &&
        stored != kStoredAsIs && size <= (1u << 20)) {
      std::vector<uint8_t> out(size);
      ArchiveDecode(reader->image + position, reader->imageSize - position, out.data(), out.size());
    }
    if (!streams) continue;
    for (int deferred = 0; deferred < 2; ++deferred) {
      ArchiveStream s;
      if (ArchiveStreamOpen(&s, reader, path.c_str(), deferred) != 0) continue;
      uint8_t buffer[4096];
      size_t total = 0;
      while (total < (1u << 16)) {
        size_t got = ArchiveStreamRead(&s, buffer, sizeof(buffer));
        ArchiveStreamComplete(&s);
        if (got == 0) break;
        total += got;
      }
      ArchiveStreamSeek(&s, -7, 2);
      ArchiveStreamRead(&s, buffer, 16);
      ArchiveStreamClose(&s);
    }
  }
}

std::string ScratchFile() {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/kya_fuzz_" + std::to_string(getpid()) + ".kya";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> image(data + 1, data + size);
  uint8_t key[kArchiveKeySize];
  ArchiveMakeKey(nullptr, key);
  ArchiveCipher(image.data(), image.size(), 0, key);
  const std::vector<uint8_t> original = image;

  ArchiveReader reader{};
  if (!image.empty() && ArchiveOpenMemory(&reader, image.data(), image.size(), nullptr) == 0) {
    Budget budget;
    Walk(&reader, "", 0, budget, false);
    ArchiveFindEntry(&reader, "A\\B");
    ArchiveFindEntry(&reader, "..");
    ArchiveClose(&reader);
  }
  if (image != original) __builtin_trap();  // a memory image must come back unchanged

  if (mode & 1) {
    static const std::string path = ScratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(image.data(), 1, image.size(), f);
      std::fclose(f);
      if (ArchiveOpenFile(&reader, path.c_str(), nullptr) == 0) {
        Budget budget;
        Walk(&reader, "", 0, budget, true);
        ArchiveClose(&reader);
      }
    }
  }
  if (mode & 2) {
    // The input as a compressed block, decoded into at most 1 MiB.
    int64_t decoded = ArchiveDecode(data + 1, size - 1, nullptr, 0);
    if (decoded >= 0 && decoded <= (1 << 20)) {
      std::vector<uint8_t> out(static_cast<size_t>(decoded));
      ArchiveDecode(data + 1, size - 1, out.data(), out.size());
    }
  }
  return 0;
}
