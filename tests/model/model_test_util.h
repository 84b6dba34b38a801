// Helpers of the model tests: a log in a temporary folder, temporary folders with files, and
// small image files written here.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/image/image_test_util.h"

namespace model_test {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/kylib_modelXXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~TempFolder() {
    for (const std::string& f : files_) std::remove(f.c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) rmdir(it->c_str());
    rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << bytes;
    files_.push_back(full);
    return full;
  }
  // A file someone else writes, removed with the folder.
  std::string Track(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  std::string Folder(const std::string& name) {
    std::string full = path_ + "/" + name;
    mkdir(full.c_str(), 0700);
    folders_.push_back(full);
    return full;
  }

 private:
  std::string path_;
  std::vector<std::string> files_, folders_;
};

using image_test::LogCapture;

// A 24-bit bottom-up BMP of one colour.
inline std::string Bmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  const int pitch = (width * 3 + 3) & ~3;
  const uint32_t dataSize = static_cast<uint32_t>(pitch * height);
  std::string s(54 + dataSize, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  s[0] = 'B', s[1] = 'M';
  put32(2, 54 + dataSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  s[26] = 1;
  s[28] = 24;
  put32(34, dataSize);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      size_t at = 54 + static_cast<size_t>(y) * pitch + x * 3;
      s[at] = static_cast<char>(b), s[at + 1] = static_cast<char>(g), s[at + 2] = static_cast<char>(r);
    }
  return s;
}

// A DirectX text model: one frame with a quad in the XY plane facing -Z, one material with
// the given texture file (none when empty).
inline std::string QuadModel(const std::string& texture, float size = 1.0f) {
  std::ostringstream x;
  x << "xof 0303txt 0032\n"
       "Frame Root {\n"
       " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
       " Mesh Quad {\n  4;\n"
    << "  " << -size << ";" << -size << ";0;,\n  " << -size << ";" << size << ";0;,\n  " << size << ";" << size
    << ";0;,\n  " << size << ";" << -size << ";0;;\n"
       "  2;\n  3;0,1,2;,\n  3;0,2,3;;\n"
       "  MeshNormals { 1; 0;0;-1;; 2; 3;0,0,0;, 3;0,0,0;; }\n"
       "  MeshTextureCoords { 4; 0;1;, 0;0;, 1;0;, 1;1;; }\n"
       "  MeshMaterialList { 1; 2; 0, 0;;\n"
       "   Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;\n";
  if (!texture.empty()) x << "    TextureFilename { \"" << texture << "\"; }\n";
  x << "   }\n  }\n }\n}\n";
  return x.str();
}

}  // namespace model_test
