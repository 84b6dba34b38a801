// The TGA reader: raw and run-length coded true-colour and colour-mapped images of 16, 24
// or 32 bits, in any of the four row and column orders.
#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {

const char kReader[] = "TGA";

}  // namespace

int ReadTgaImage(StreamData* s, BASEIMAGE* image) {
  StreamReader in(s);
  const int64_t length = in.Length();
  if (length < 18) return -1;

  // A TGA 2.0 footer (without an extension area) ends the run-length data 26 bytes early.
  int64_t dataEnd = length;
  if (length >= 26) {
    uint8_t footer[26];
    FieldView f(footer, sizeof footer);
    if (in.Seek(length - 26) && in.Read(footer, 26) && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 &&
        f.Le32(0) == 0)
      dataEnd = length - 26;
  }
  uint8_t header[18];
  if (!in.Seek(0) || !in.Read(header, 18)) return -1;
  FieldView h(header, sizeof header);
  const int idLength = h.U8(0), mapType = h.U8(1), type = h.U8(2);
  const int mapFirst = h.Le16(3), mapLength = h.Le16(5), mapEntryBits = h.U8(7);
  const int originX = h.Le16(8), originY = h.Le16(10);
  const int width = h.Le16(12), height = h.Le16(14), pixelBits = h.U8(16), descriptor = h.U8(17);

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
      // Mapped images have entries of `bytes` bytes, and first + length <= 256 was checked.
      if (!in.Seek(at) || !in.Read(map + mapFirst * bytes, mapBytes))
        return ReaderError(kReader, "カラーマップが途中で切れています");
    }
    at += mapBytes;
  }
  if (at > dataEnd || !in.Seek(at)) return ReaderError(kReader, "ピクセルデータが足りません");

  const int64_t pixelCount = static_cast<int64_t>(width) * height;
  const int64_t imageBytes = pixelCount * bytes;
  if (imageBytes > MaxPixelBytes()) return ReaderError(kReader, "画像が大きすぎます");
  const int valueBytes = mapped ? 1 : bytes;
  // The data must be able to fill the image before a block is made for it: raw images hold
  // every value, run-length packets cover at most 128 pixels each.
  const int64_t available = dataEnd - at;
  const bool raw = type == 1 || type == 2;
  const int64_t least = raw ? pixelCount * valueBytes : (pixelCount + 127) / 128 * (1 + valueBytes);
  if (available < least)
    return ReaderError(kReader, raw ? "ピクセルデータが足りません" : "ランレングスデータが途中で切れています");
  MemBlock pixels(imageBytes);
  if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  auto store = [&](int64_t index, const uint8_t* value) {
    const uint8_t* src = mapped ? map + static_cast<size_t>(value[0]) * bytes : value;
    std::memcpy(pixels.Get() + index * bytes, src, bytes);
  };

  if (raw) {
    const int64_t need = pixelCount * valueBytes;
    if (!mapped) {
      if (!in.Read(pixels.Get(), need)) return ReaderError(kReader, "ピクセルデータが足りません");
    } else {
      MemBlock indices(need);
      if (!indices) return ReaderError(kReader, "メモリの確保に失敗しました");
      if (!in.Read(indices.Get(), need)) return ReaderError(kReader, "ピクセルデータが足りません");
      for (int64_t i = 0; i < pixelCount; ++i) store(i, indices.Get() + i);
    }
  } else {
    // Run-length packets; a packet that would run past the image is cut at its end, and data
    // that runs out before the image is full fails.
    MemBlock data(available);
    if (!data) return ReaderError(kReader, "メモリの確保に失敗しました");
    if (!in.Read(data.Get(), available)) return ReaderError(kReader, "ピクセルデータが足りません");
    const uint8_t* d = data.Get();
    int64_t pos = 0, done = 0;
    while (done < pixelCount) {
      if (pos >= available) break;
      const int packet = d[pos++];
      const int64_t count = (packet & 0x7F) + 1;
      const int64_t take = count < pixelCount - done ? count : pixelCount - done;
      if (packet & 0x80) {
        if (pos + valueBytes > available) break;
        for (int64_t i = 0; i < take; ++i) store(done + i, d + pos);
        pos += valueBytes;
      } else {
        if (pos + count * valueBytes > available) break;
        for (int64_t i = 0; i < take; ++i) store(done + i, d + pos + i * valueBytes);
        pos += count * valueBytes;
      }
      done += take;
    }
    if (done < pixelCount) return ReaderError(kReader, "ランレングスデータが途中で切れています");
  }

  // Into top-down, left-to-right order.
  const bool bottomUp = !(descriptor & 0x20), rightToLeft = (descriptor & 0x10) != 0;
  const int64_t pitch = static_cast<int64_t>(width) * bytes;
  if (bottomUp || rightToLeft) {
    MemBlock ordered(imageBytes);
    if (!ordered) return ReaderError(kReader, "メモリの確保に失敗しました");
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = pixels.Get() + (bottomUp ? height - 1 - y : y) * pitch;
      uint8_t* dst = ordered.Get() + y * pitch;
      if (!rightToLeft) {
        std::memcpy(dst, src, static_cast<size_t>(pitch));
      } else {
        for (int x = 0; x < width; ++x) std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
      }
    }
    pixels = std::move(ordered);
  }

  if (depth == 16) MakeMaskFormat(&image->format, 16, 0x7C00, 0x3E0, 0x1F, 0);  // top bit: filler
  else if (depth == 24) MakeRgb24Format(&image->format);
  else MakeArgb32Format(&image->format);
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels.Release();
  return 0;
}
