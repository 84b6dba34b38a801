// The library's raw "BGRA" format: a 16-byte header ("BGRA", depth word, width, height) and
// the pixels, 8 or 16 bits per channel, blue, green, red, alpha.
#include "image/image_reader.h"
#include "image/reader_util.h"

using namespace image_reader;

namespace {
const char kReader[] = "BGRA";
}

int ReadBgraImage(StreamData* s, BASEIMAGE* image) {
  StreamReader in(s);
  uint8_t header[16];
  if (!in.Read(header, 4) || std::memcmp(header, "BGRA", 4) != 0) return -1;
  if (!in.Read(header + 4, 12)) return ReaderError(kReader, "ヘッダーが途中で切れています");
  FieldView fields(header, sizeof header);
  const uint32_t depth = fields.Le32(4);
  const int64_t width = fields.Le32(8), height = fields.Le32(12);
  if (depth != 0x08080808u && depth != 0x10101010u) return ReaderError(kReader, "ビット数が不正です");
  if (width == 0 || height == 0 || width > MaxPixelBytes() / 4 || height > MaxPixelBytes() ||
      width * 4 * height > MaxPixelBytes())
    return ReaderError(kReader, "幅か高さが不正です");
  // The file must hold every pixel before a block is made for them.
  const int64_t channelBytes = depth == 0x08080808u ? 1 : 2;
  if (in.Remaining() / (channelBytes * 4) / width < height) return ReaderError(kReader, "ピクセルデータが足りません");
  const int64_t bytes = width * 4 * height;
  MemBlock pixels(bytes);
  if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  if (channelBytes == 1) {
    if (!in.Read(pixels.Get(), bytes)) return ReaderError(kReader, "ピクセルデータが足りません");
  } else {
    // 16-bit little-endian channels keep their high byte; read row by row.
    const int64_t rowBytes = width * 8;
    MemBlock row(rowBytes);
    if (!row) return ReaderError(kReader, "メモリの確保に失敗しました");
    for (int64_t y = 0; y < height; ++y) {
      if (!in.Read(row.Get(), rowBytes)) return ReaderError(kReader, "ピクセルデータが足りません");
      uint8_t* out = pixels.Get() + y * width * 4;
      for (int64_t i = 0; i < width * 4; ++i) out[i] = row.Get()[i * 2 + 1];
    }
  }
  MakeArgb32Format(&image->format);
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(width * 4);
  image->pixels = pixels.Release();
  return 0;
}
