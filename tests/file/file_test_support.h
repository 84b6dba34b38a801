// Helpers of the file tests: a scratch folder, files written and read back, trees of files
// generated from a seed, and a capture of the log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/testing.h"

namespace filetest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kylib-file-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    char* made = mkdtemp(buffer.data());
    if (made) path_ = made;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Makes the current directory dir for as long as the object lives.
class ChangeCurrentDir {
 public:
  explicit ChangeCurrentDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ChangeCurrentDir() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
  }

 private:
  fs::path saved_;
};

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Bytes of a mixed kind: noise, text-like, runs, or a mix; all from the seed.
inline std::vector<uint8_t> GeneratedBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  int kind = static_cast<int>(seed % 4);
  const char* words[] = {"vertex ", "normal ", "0.5, ", "-1.25; ", "{\r\n", "}\r\n", "Material ", "texture.png "};
  size_t i = 0;
  while (i < size) {
    switch (kind) {
      case 0: out[i++] = static_cast<uint8_t>(rng()); break;
      case 1: {
        const char* w = words[rng() % 8];
        while (*w && i < size) out[i++] = static_cast<uint8_t>(*w++);
        break;
      }
      case 2: {
        uint8_t v = static_cast<uint8_t>(rng());
        size_t run = 1 + rng() % 300;
        while (run-- && i < size) out[i++] = v;
        break;
      }
      default: {
        // Repeats of earlier bytes at random distances, with some noise.
        if (i > 16 && rng() % 3) {
          size_t distance = 1 + rng() % i;
          size_t run = 4 + rng() % 200;
          while (run-- && i < size) {
            out[i] = out[i - distance];
            ++i;
          }
        } else {
          out[i++] = static_cast<uint8_t>(rng());
        }
      }
    }
  }
  return out;
}

// A tree of files: relative path (UTF-8, '/') to contents.
using Tree = std::map<std::string, std::vector<uint8_t>>;

inline void WriteTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [name, bytes] : tree) WriteBytes(root / fs::path(name), bytes);
}

// Every file under root, as a Tree (folders without files are not listed).
inline Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    tree[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path());
  }
  return tree;
}

inline std::string Utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

// The log as text, from the moment the capture starts: every line the library writes goes
// to the debugger output too.
class LogCapture {
 public:
  LogCapture() {
    PlatformTestSetDebugOutputSink(&LogCapture::Sink, this);
    LogSetTimeFunction(&LogCapture::Clock);
    LogResetSettings();
    LogSetDefaultFolder(dir_.str().c_str());
    StartLogFile();
  }
  ~LogCapture() {
    PlatformTestSetDebugOutputSink(nullptr, nullptr);
    LogSetTimeFunction(nullptr);
    LogResetSettings();
  }
  const std::string& text() const { return text_; }
  // Whether a line of the log holds message (library text, CP932).
  bool Contains(const char* message) const {
    std::string m = message;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    return text_.find(m) != std::string::npos;
  }
  void Clear() { text_.clear(); }

 private:
  static void Sink(const char* text, void* user) { static_cast<LogCapture*>(user)->text_ += text; }
  static DWORD Clock() { return 0; }
  ScratchDir dir_;
  std::string text_;
};

}  // namespace filetest
