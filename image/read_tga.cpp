// The TGA reader: raw and run-length coded true-colour and colour-mapped images of 16, 24
// or 32 bits, in any of the four row and column orders.
#include "core/memory.h"
#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {

const char kReader[] = "TGA";

}  // namespace

int ReadTgaImage(StreamData* s, BASEIMAGE* image) {
  const int64_t length = StreamLength(s);
  if (length < 18) return -1;

  // A TGA 2.0 footer (without an extension area) ends the run-length data 26 bytes early.
  int64_t dataEnd = length;
  if (length >= 26) {
    uint8_t footer[26];
    if (SeekTo(s, length - 26) && ReadExact(s, footer, 26) && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 &&
        Le32(footer) == 0)
      dataEnd = length - 26;
  }
  uint8_t h[18];
  if (!SeekTo(s, 0) || !ReadExact(s, h, 18)) return -1;
  const int idLength = h[0], mapType = h[1], type = h[2];
  const int mapFirst = Le16(h + 3), mapLength = Le16(h + 5), mapEntryBits = h[7];
  const int originX = Le16(h + 8), originY = Le16(h + 10);
  const int width = Le16(h + 12), height = Le16(h + 14), pixelBits = h[16], descriptor = h[17];

  // What this reader takes; anything else is not its format.
  if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
  const bool mapped = type == 1 || type == 9;
  const int depth = mapped ? mapEntryBits : pixelBits;
  if (originX != 0 || originY != 0 || width == 0 || height == 0 || width > 8192 || height > 8192) return -1;
  if (depth != 16 && depth != 24 && depth != 32) return -1;
  if (mapType > 1 || (mapped && (mapType != 1 || pixelBits != 8 || mapFirst + mapLength > 256))) return -1;

  const int bytes = depth / 8;
  int64_t at = 18 + idLength;
  // The colour map: entries read into a 256-entry table at their first index. A map given
  // for a true-colour image is skipped.
  uint8_t map[256 * 4] = {};
  if (mapType == 1) {
    const int entryBytes = (mapEntryBits + 7) / 8;
    const int64_t mapBytes = static_cast<int64_t>(mapLength) * entryBytes;
    if (mapped) {
      if (!SeekTo(s, at) || !ReadExact(s, map + mapFirst * bytes, static_cast<size_t>(mapBytes)))
        return ReaderError(kReader, "カラーマップが途中で切れています");
    }
    at += mapBytes;
  }
  if (!SeekTo(s, at) || at > dataEnd) return ReaderError(kReader, "ピクセルデータが足りません");

  const int64_t pixelCount = static_cast<int64_t>(width) * height;
  const int64_t imageBytes = pixelCount * bytes;
  if (imageBytes > MaxPixelBytes()) return ReaderError(kReader, "画像が大きすぎます");
  uint8_t* pixels = static_cast<uint8_t*>(MemAlloc(static_cast<int>(imageBytes), nullptr, 0));
  if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  const int valueBytes = mapped ? 1 : bytes;
  auto store = [&](int64_t index, const uint8_t* value) {
    const uint8_t* src = mapped ? map + static_cast<size_t>(value[0]) * bytes : value;
    std::memcpy(pixels + index * bytes, src, bytes);
  };

  const int64_t available = dataEnd - at;
  if (type == 1 || type == 2) {
    const int64_t need = pixelCount * valueBytes;
    if (need > available) {
      MemFree(pixels);
      return ReaderError(kReader, "ピクセルデータが足りません");
    }
    if (!mapped) {
      if (!ReadExact(s, pixels, static_cast<size_t>(need))) {
        MemFree(pixels);
        return ReaderError(kReader, "ピクセルデータが足りません");
      }
    } else {
      uint8_t* indices = static_cast<uint8_t*>(MemAlloc(static_cast<int>(need), nullptr, 0));
      if (!indices || !ReadExact(s, indices, static_cast<size_t>(need))) {
        MemFree(indices);
        MemFree(pixels);
        return ReaderError(kReader, indices ? "ピクセルデータが足りません" : "メモリの確保に失敗しました");
      }
      for (int64_t i = 0; i < pixelCount; ++i) store(i, indices + i);
      MemFree(indices);
    }
  } else {
    // Run-length packets; a packet that would run past the image is cut at its end, and data
    // that runs out before the image is full fails.
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<int>(available > 0 ? available : 1), nullptr, 0));
    if (!data || !ReadExact(s, data, static_cast<size_t>(available))) {
      MemFree(data);
      MemFree(pixels);
      return ReaderError(kReader, data ? "ピクセルデータが足りません" : "メモリの確保に失敗しました");
    }
    int64_t pos = 0, done = 0;
    while (done < pixelCount) {
      if (pos >= available) break;
      const int packet = data[pos++];
      const int64_t count = (packet & 0x7F) + 1;
      const int64_t take = count < pixelCount - done ? count : pixelCount - done;
      if (packet & 0x80) {
        if (pos + valueBytes > available) break;
        for (int64_t i = 0; i < take; ++i) store(done + i, data + pos);
        pos += valueBytes;
      } else {
        if (pos + count * valueBytes > available) break;
        for (int64_t i = 0; i < take; ++i) store(done + i, data + pos + i * valueBytes);
        pos += count * valueBytes;
      }
      done += take;
    }
    MemFree(data);
    if (done < pixelCount) {
      MemFree(pixels);
      return ReaderError(kReader, "ランレングスデータが途中で切れています");
    }
  }

  // Into top-down, left-to-right order.
  const bool bottomUp = !(descriptor & 0x20), rightToLeft = (descriptor & 0x10) != 0;
  const int64_t pitch = static_cast<int64_t>(width) * bytes;
  if (bottomUp || rightToLeft) {
    uint8_t* ordered = static_cast<uint8_t*>(MemAlloc(static_cast<int>(imageBytes), nullptr, 0));
    if (!ordered) {
      MemFree(pixels);
      return ReaderError(kReader, "メモリの確保に失敗しました");
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = pixels + (bottomUp ? height - 1 - y : y) * pitch;
      uint8_t* dst = ordered + y * pitch;
      if (!rightToLeft) {
        std::memcpy(dst, src, static_cast<size_t>(pitch));
      } else {
        for (int x = 0; x < width; ++x) std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
      }
    }
    MemFree(pixels);
    pixels = ordered;
  }

  if (depth == 16) MakeMaskFormat(&image->format, 16, 0x7C00, 0x3E0, 0x1F, 0);  // top bit: filler
  else if (depth == 24) MakeRgb24Format(&image->format);
  else MakeArgb32Format(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels;
  return 0;
}
