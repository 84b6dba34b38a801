// Helpers of the DirectX model tests: a log read back by the test, reading a text into a read
// model, a writer of the binary token form, and the fixtures folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "core/memory.h"
#include "model/convert.h"
#include "model/model_base_build.h"
#include "model/model_load.h"
#include "model/read_model.h"
#include "model/xfile/x_reader.h"
#include "tests/image/image_test_util.h"

namespace x_test {

using image_test::LiveBlocks;
using image_test::LogCapture;

// A read model of the text; the result of ReadXFile.
inline int ReadText(const std::string& text, ReadModel* model) {
  // The file name and base name are fixed. A model is left for the caller to release only when the
  // result is 0.
  return ReadXFile(text.data(), text.size(), "test.x", "test", model);
}
// The header is 16 characters, and the line break after it keeps the body's first word apart from
// the float size.
inline std::string TextFile(const std::string& body) { return "xof 0303txt 0032\n" + body; }

// The binary token form, token by token.
class BinaryWriter {
 public:
  // Copies the 16 header characters without the terminating zero. The flag also sets the width
  // that Floats writes, so header and data agree.
  explicit BinaryWriter(bool float64 = false) : float64_(float64) {
    const char* header = float64 ? "xof 0303bin 0064" : "xof 0303bin 0032";
    bytes_.assign(header, header + 16);
  }
  // A name token is code 1, a 32-bit length and the bytes, with no terminator.
  BinaryWriter& Name(const std::string& name) {
    Code(1);
    U32(static_cast<uint32_t>(name.size()));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    return *this;
  }
  BinaryWriter& String(const std::string& text) {
    Code(2);
    U32(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    Code(20);  // ';' ends the string
    return *this;
  }
  BinaryWriter& Int(int32_t v) {
    Code(3);
    U32(static_cast<uint32_t>(v));
    return *this;
  }
  // One token carries the whole list: the count, then each value in 32 bits.
  BinaryWriter& Ints(const std::vector<int32_t>& values) {
    Code(6);
    U32(static_cast<uint32_t>(values.size()));
    for (int32_t v : values) U32(static_cast<uint32_t>(v));
    return *this;
  }
  BinaryWriter& Floats(const std::vector<float>& values) {
    Code(7);
    U32(static_cast<uint32_t>(values.size()));
    for (float v : values) {
      if (float64_) {
        double d = v;
        Raw(&d, 8);
      } else {
        Raw(&v, 4);
      }
    }
    return *this;
  }
  BinaryWriter& Open() { return Code(10); }
  BinaryWriter& Close() { return Code(11); }
  // Leaves the object open, so each call needs a matching Close after its contents.
  BinaryWriter& Object(const std::string& keyword, const std::string& name = "") {
    Name(keyword);
    if (!name.empty()) Name(name);
    return Open();
  }
  BinaryWriter& Reference(const std::string& name) { return Open().Name(name).Close(); }
  // Low byte first. Code and U32 are public so that a test can also write tokens whose counts do
  // not match their data.
  BinaryWriter& Code(uint16_t code) {
    bytes_.push_back(static_cast<uint8_t>(code));
    bytes_.push_back(static_cast<uint8_t>(code >> 8));
    return *this;
  }
  BinaryWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The reference is good while the writer lives, and it shows later writes too.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  bool float64_;
  std::vector<uint8_t> bytes_;
};

// Without the folder macro the bare name is used, relative to the working directory.
inline std::string FixturePath(const char* name) {
#ifdef KYLIB_FIXTURES_DIR
  return std::string(KYLIB_FIXTURES_DIR) + "/x/" + name;
#else
  return name;
#endif
}
// False means the file could not be opened; an empty file gives true and no bytes.
inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A load request over the bytes with the default settings.
struct Request {
  // Holds pointers into bytes and folder below, so a copied Request would still point at the
  // original's data.
  ModelLoadRequest request{};
  std::vector<uint8_t> bytes;
  std::string folder;
  Request(const void* data, size_t size, const std::string& folderPath = "") : folder(folderPath) {
    bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // A zero follows the data but is not counted in size. It is added before data() is taken,
    // since growing the vector may move it.
    bytes.push_back(0);
    ModelLoadSettingsDefault(&request.settings);
    request.data = bytes.data();
    request.size = size;
    request.fileName = "test.x";
    request.baseName = "test";
    request.folderPath = folder.c_str();
  }
};

}  // namespace x_test
