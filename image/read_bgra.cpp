// The library's raw "BGRA" format: a 16-byte header ("BGRA", depth word, width, height) and
// the pixels, 8 or 16 bits per channel, blue, green, red, alpha.
#include "core/memory.h"
#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {
const char kReader[] = "BGRA";
}

int ReadBgraImage(StreamData* s, BASEIMAGE* image) {
  uint8_t header[16];
  if (!ReadExact(s, header, 4) || std::memcmp(header, "BGRA", 4) != 0) return -1;
  if (!ReadExact(s, header + 4, 12)) return ReaderError(kReader, "ヘッダーが途中で切れています");
  const uint32_t depth = Le32(header + 4);
  const int64_t width = Le32(header + 8), height = Le32(header + 12);
  if (depth != 0x08080808u && depth != 0x10101010u) return ReaderError(kReader, "ビット数が不正です");
  if (width == 0 || height == 0 || width > MaxPixelBytes() / 4 || height > MaxPixelBytes() ||
      width * 4 * height > MaxPixelBytes())
    return ReaderError(kReader, "幅か高さが不正です");
  const int64_t bytes = width * 4 * height;
  uint8_t* pixels = static_cast<uint8_t*>(MemAlloc(static_cast<int>(bytes), nullptr, 0));
  if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  if (depth == 0x08080808u) {
    if (!ReadExact(s, pixels, static_cast<size_t>(bytes))) {
      MemFree(pixels);
      return ReaderError(kReader, "ピクセルデータが足りません");
    }
  } else {
    // 16-bit little-endian channels keep their high byte; read row by row.
    const size_t rowBytes = static_cast<size_t>(width) * 8;
    uint8_t* row = static_cast<uint8_t*>(rowBytes <= static_cast<size_t>(MaxPixelBytes())
                                             ? MemAlloc(static_cast<int>(rowBytes), nullptr, 0)
                                             : nullptr);
    if (!row) {
      MemFree(pixels);
      return ReaderError(kReader, "メモリの確保に失敗しました");
    }
    for (int64_t y = 0; y < height; ++y) {
      if (!ReadExact(s, row, rowBytes)) {
        MemFree(row);
        MemFree(pixels);
        return ReaderError(kReader, "ピクセルデータが足りません");
      }
      uint8_t* out = pixels + y * width * 4;
      for (int64_t i = 0; i < width * 4; ++i) out[i] = row[i * 2 + 1];
    }
    MemFree(row);
  }
  MakeArgb32Format(&image->format);
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(width * 4);
  image->pixels = pixels;
  return 0;
}
