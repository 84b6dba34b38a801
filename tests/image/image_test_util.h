// Helpers of the image tests: small writers for the file formats the readers take, and
// loading from bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/base_image.h"
#include "image/image_reader.h"

namespace image_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t Le32Of(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP file: header of headerSize bytes (12, 16 to 40 or more), the palette (BGRA quads, or BGR
// triples for the 12-byte header), masks for bit fields, and the pixel data as given.
struct BmpFields {
  int headerSize = 40;
  int width = 1;
  int height = 1;  // negative: top-down
  int bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  uint32_t masks[4] = {0, 0, 0, 0};
  Bytes pixels;
  int64_t pixelOffset = -1;  // -1: right behind the palette
};

inline Bytes WriteBmp(const BmpFields& s) {
  Bytes info;
  if (s.headerSize == 12) {
    Put32(info, 12);
    Put16(info, static_cast<uint32_t>(s.width));
    Put16(info, static_cast<uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<uint32_t>(s.bitCount));
    for (uint32_t c : s.palette) {
      info.push_back(static_cast<uint8_t>(c));
      info.push_back(static_cast<uint8_t>(c >> 8));
      info.push_back(static_cast<uint8_t>(c >> 16));
    }
  } else {
    Put32(info, static_cast<uint32_t>(s.headerSize));
    Put32(info, static_cast<uint32_t>(s.width));
    Put32(info, static_cast<uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<uint32_t>(s.bitCount));
    Put32(info, s.compression);
    Put32(info, static_cast<uint32_t>(s.pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, s.colorsUsed);
    Put32(info, 0);
    const bool fields = s.compression == 3 || s.compression == 6;
    if (s.headerSize < 40) {
      info.resize(static_cast<size_t>(s.headerSize));  // a short header: its first fields only
    } else if (s.headerSize > 40) {
      for (int i = 0; i < 4; ++i) Put32(info, s.masks[i]);
      while (info.size() < static_cast<size_t>(s.headerSize)) info.push_back(0);
    } else if (fields) {
      for (int i = 0; i < (s.compression == 6 ? 4 : 3); ++i) Put32(info, s.masks[i]);
    }
    for (uint32_t c : s.palette) Put32(info, c);
  }
  Bytes file;
  file.push_back('B');
  file.push_back('M');
  const uint32_t offset = s.pixelOffset >= 0 ? static_cast<uint32_t>(s.pixelOffset) : static_cast<uint32_t>(14 + info.size());
  Put32(file, static_cast<uint32_t>(14 + info.size() + s.pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  file.insert(file.end(), info.begin(), info.end());
  while (file.size() < offset) file.push_back(0);
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

// A TGA file (18-byte header, optional colour map, the data as given, optional footer).
struct TgaSpec {
  int type = 2;
  int width = 1, height = 1;
  int depth = 24;        // pixel depth
  int descriptor = 0x20; // top-down by default
  int mapType = 0, mapFirst = 0, mapLength = 0, mapEntryBits = 0;
  int originX = 0;
  Bytes id;
  Bytes map;
  Bytes data;
  bool footer = false;
  uint32_t extensionOffset = 0;
};

inline Bytes WriteTga(const TgaSpec& s) {
  Bytes b;
  b.push_back(static_cast<uint8_t>(s.id.size()));
  b.push_back(static_cast<uint8_t>(s.mapType));
  b.push_back(static_cast<uint8_t>(s.type));
  Put16(b, static_cast<uint32_t>(s.mapFirst));
  Put16(b, static_cast<uint32_t>(s.mapLength));
  b.push_back(static_cast<uint8_t>(s.mapEntryBits));
  Put16(b, static_cast<uint32_t>(s.originX));
  Put16(b, 0);
  Put16(b, static_cast<uint32_t>(s.width));
  Put16(b, static_cast<uint32_t>(s.height));
  b.push_back(static_cast<uint8_t>(s.depth));
  b.push_back(static_cast<uint8_t>(s.descriptor));
  b.insert(b.end(), s.id.begin(), s.id.end());
  b.insert(b.end(), s.map.begin(), s.map.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  if (s.footer) {
    Put32(b, s.extensionOffset);
    Put32(b, 0);
    const char* sig = "TRUEVISION-XFILE.";
    b.insert(b.end(), sig, sig + 17);
    b.push_back(0);
  }
  return b;
}

// A DDS file with the given header fields and data.
struct DdsSpec {
  uint32_t flags = 0x1007;
  uint32_t width = 4, height = 4;
  uint32_t pitch = 0;
  uint32_t mipCount = 0;
  uint32_t pixelFlags = 0x4;
  uint32_t fourCC = 0;
  uint32_t bitCount = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  uint32_t caps = 0x1000;
  Bytes data;
};

inline uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) | (static_cast<uint32_t>(s[2]) << 16) |
         (static_cast<uint32_t>(s[3]) << 24);
}

inline Bytes WriteDds(const DdsSpec& s) {
  Bytes b;
  b.push_back('D'); b.push_back('D'); b.push_back('S'); b.push_back(' ');
  Put32(b, 124);
  Put32(b, s.flags);
  Put32(b, s.height);
  Put32(b, s.width);
  Put32(b, s.pitch);
  Put32(b, 0);
  Put32(b, s.mipCount);
  for (int i = 0; i < 11; ++i) Put32(b, 0);
  Put32(b, 32);
  Put32(b, s.pixelFlags);
  Put32(b, s.fourCC);
  Put32(b, s.bitCount);
  for (int i = 0; i < 4; ++i) Put32(b, s.masks[i]);
  Put32(b, s.caps);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

inline Bytes WriteBgra(uint32_t depth, uint32_t width, uint32_t height, const Bytes& data) {
  Bytes b{'B', 'G', 'R', 'A'};
  Put32(b, depth);
  Put32(b, width);
  Put32(b, height);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// PNG and JPEG through their libraries (png_jpeg_writers.cpp).
struct PngDescription {
  int width = 1, height = 1;
  int colorType = 2;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlace = false;
  Bytes rows;  // packed rows as libpng takes them (no filter byte)
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  Bytes trns;                      // raw tRNS chunk contents
};
Bytes WritePng(const PngDescription& desc);
// JPEG of 1 or 3 components (RGB order for 3), or 4 for an Adobe CMYK file.
Bytes WriteJpeg(int width, int height, int components, const Bytes& pixels, int quality = 95);

// Loads bytes through the reader table; the image is freed by the holder.
struct Loaded {
  BASEIMAGE image{};
  int result = -1;
  Loaded() = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded() {
    if (result == 0) FreeBaseImage(&image);
  }
};

inline void LoadBytes(const Bytes& bytes, Loaded* out) {
  out->result = LoadImageFromMemory(bytes.data(), static_cast<int>(bytes.size()), &out->image, 0);
}

// Runs one reader directly over the bytes.
inline int RunReader(ImageReader reader, const Bytes& bytes, BASEIMAGE* image) {
  std::memset(image, 0, sizeof *image);
  MemStream* m = MemStreamOpen(bytes.data(), bytes.size());
  StreamData s = MakeMemStreamData(m);
  int r = reader(&s, image);
  MemStreamClose(s.handle);
  return r;
}

// Pixel (x, y) of an image as r, g, b, a through ReadBaseImagePixel.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
inline Rgba PixelOf(BASEIMAGE* image, int x, int y) {
  Rgba p{-1, -1, -1, -1};
  ReadBaseImagePixel(image, x, y, &p.r, &p.g, &p.b, &p.a);
  return p;
}

}  // namespace image_test

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/log.h"
#include "core/memory.h"

namespace image_test {

// Starts a log in a fresh temporary folder so that a test can read the lines it wrote.
class LogCapture {
 public:
  LogCapture() {
    char pattern[] = "/tmp/kylib_image_logXXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "/tmp";
    LogResetSettings();
    LogSetTimeFunction(&Clock);
    LogSetDefaultFolder(folder_.c_str());
    StartLogFile();
  }
  ~LogCapture() {
    LogSetTimeFunction(nullptr);
    LogResetSettings();
    std::remove((folder_ + "/Log.txt").c_str());
    rmdir(folder_.c_str());
  }
  std::string Text() const {
    std::ifstream in(folder_ + "/Log.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Has(const char* text) const { return Text().find(text) != std::string::npos; }
  // Lines written since the last call.
  std::string Take() {
    std::string all = Text();
    std::string fresh = all.substr(seen_ < all.size() ? seen_ : all.size());
    seen_ = all.size();
    return fresh;
  }

 private:
  static DWORD Clock() { return 0; }
  std::string folder_;
  size_t seen_ = 0;
};

// Live blocks of the tracked allocator (for "leaves nothing allocated").
inline int LiveBlocks() {
  int64_t size = 0;
  int count = 0;
  MemGetTotals(&size, &count);
  return count;
}

}  // namespace image_test
