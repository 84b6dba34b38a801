// The BMP reader: palette, 24-bit and 32-bit images as they are, RLE and 4-bit images into
// one index byte per pixel, and every other layout redrawn as a 24-bit image.
#include <utility>

#include "image/image_reader.h"
#include "image/reader_util.h"
#include "platform/gdi/dib.h"

using namespace image_reader;

std::atomic<int> g_BmpAlphaCheck{0};

namespace {

const char kReader[] = "BMP";

// Rows of a bottom-up block turned into top-down order, in place.
void FlipRows(uint8_t* pixels, int64_t pitch, int64_t height) {
  MemBlock row(pitch);
  for (int64_t a = 0, b = height - 1; a < b; ++a, --b) {
    uint8_t* pa = pixels + a * pitch;
    uint8_t* pb = pixels + b * pitch;
    if (row) {
      std::memcpy(row.Get(), pa, pitch);
      std::memcpy(pa, pb, pitch);
      std::memcpy(pb, row.Get(), pitch);
    } else {
      for (int64_t i = 0; i < pitch; ++i) std::swap(pa[i], pb[i]);
    }
  }
}

}  // namespace

int ReadBmpImage(StreamData* s, BASEIMAGE* image) {
  return ReadBmpImageChecked(s, image, g_BmpAlphaCheck.load(std::memory_order_relaxed));
}

int ReadBmpImageChecked(StreamData* s, BASEIMAGE* image, int alphaCheck) {
  StreamReader in(s);
  const int64_t length = in.Length();
  uint8_t fileHeader[14];
  if (length < 14 || !in.Read(fileHeader, 14)) return -1;
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;
  const int64_t pixelOffset = FieldView(fileHeader, sizeof fileHeader).Le32(10);

  // Header, bit-field masks and palette: everything up to the pixel data.
  uint8_t sizeBytes[4];
  if (!in.Read(sizeBytes, 4)) return ReaderError(kReader, "ヘッダーが途中で切れています");
  const uint32_t headerSize = FieldView(sizeBytes, sizeof sizeBytes).Le32(0);
  if (headerSize != 12 && (headerSize < 16 || headerSize > 1024))
    return ReaderError(kReader, "ヘッダーのサイズが不正です");
  if (pixelOffset < 14 + headerSize || pixelOffset > length)
    return ReaderError(kReader, "ピクセルデータの位置が不正です");
  const int64_t infoBytes = pixelOffset - 14;
  if (infoBytes > 64 * 1024 + 1024) return ReaderError(kReader, "ピクセルデータの位置が不正です");
  // At least room for a 40-byte header and its masks (zeros where the file has fewer bytes).
  const int64_t infoRoom = infoBytes < 56 ? 56 : infoBytes;
  MemBlock infoBlock(infoRoom, true);
  if (!infoBlock) return ReaderError(kReader, "メモリの確保に失敗しました");
  uint8_t* const info = infoBlock.Get();
  std::memcpy(info, sizeBytes, 4);
  if (!in.Read(info + 4, infoBytes - 4)) return ReaderError(kReader, "ヘッダーが途中で切れています");
  FieldView fields(info, static_cast<size_t>(infoRoom));

  // The fields of either header kind.
  int64_t width, height;
  int bitCount;
  uint32_t compression = BI_RGB, colorsUsed = 0;
  size_t paletteOffset;
  int entryBytes = 4;
  if (headerSize == 12) {
    width = fields.Le16(4);
    height = fields.Le16(6);
    bitCount = fields.Le16(10);
    paletteOffset = 12;
    entryBytes = 3;
  } else {
    width = static_cast<int32_t>(fields.Le32(4));
    height = static_cast<int32_t>(fields.Le32(8));
    bitCount = fields.Le16(14);
    if (headerSize >= 20) compression = fields.Le32(16);
    if (headerSize >= 36) colorsUsed = fields.Le32(32);
    paletteOffset = headerSize;
    if (headerSize == 40 && compression == BI_BITFIELDS) paletteOffset += 12;
    if (headerSize == 40 && compression == BI_ALPHABITFIELDS) paletteOffset += 16;
  }
  // The palette, 2^bits entries (fewer when the header says so); missing ones stay black and
  // every alpha byte is 0.
  ColorFormat palette;
  std::memset(palette.palette, 0, sizeof palette.palette);
  if (bitCount <= 8) {
    int count = 1 << bitCount;
    if (colorsUsed != 0 && colorsUsed < static_cast<uint32_t>(count)) count = static_cast<int>(colorsUsed);
    for (int i = 0; i < count; ++i) {
      const size_t at = paletteOffset + static_cast<size_t>(i) * entryBytes;
      if (at + entryBytes > static_cast<size_t>(infoBytes)) break;
      const uint8_t* entry = fields.Bytes(at, 3);
      palette.palette[i * 4] = entry[0];
      palette.palette[i * 4 + 1] = entry[1];
      palette.palette[i * 4 + 2] = entry[2];
    }
  }
  // The bit-field masks, at offset 40 with every header kind. That is all the header gives.
  uint8_t masks[16];
  std::memcpy(masks, fields.Bytes(40, sizeof masks), sizeof masks);
  infoBlock.Reset();

  const bool bottomUp = height > 0;
  const int64_t rows = height < 0 ? -height : height;
  bool badSize = width <= 0 || rows == 0 || rows > 0x7FFFFFFF || width > 0x7FFFFFFF;
  bool badBits = bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32;
  if (badSize || badBits) return ReaderError(kReader, badSize ? "幅か高さが不正です" : "ビット数が不正です");
  const int64_t filePitch = DibRowPitch(width, bitCount);
  if (filePitch < 0 || filePitch * rows > MaxPixelBytes()) return ReaderError(kReader, "画像が大きすぎます");

  // The pixel data.
  const int64_t available = length - pixelOffset;
  const bool rle = (compression == BI_RLE8 && bitCount == 8) || (compression == BI_RLE4 && bitCount == 4);
  const bool plain = compression == BI_RGB && (bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32);
  if (rle) {
    // Each code covers a bounded number of pixels: a header whose size its data cannot reach
    // is broken, and is refused before a block of that size is made.
    if (available <= 0) return ReaderError(kReader, "ピクセルデータがありません");
    if (!DibRleCanDescribe(static_cast<size_t>(available), width, rows))
      return ReaderError(kReader, "圧縮データに対して画像が大きすぎます");
  }
  int64_t dataBytes = rle ? available : filePitch * rows;
  if (!rle && dataBytes > available) {
    // Other layouts are checked against what is there by the conversion.
    if (plain) return ReaderError(kReader, "ピクセルデータが足りません");
    dataBytes = available;
  }
  if (dataBytes > MaxPixelBytes()) dataBytes = MaxPixelBytes();
  MemBlock data(dataBytes);
  if (!data) return ReaderError(kReader, dataBytes <= 0 ? "ピクセルデータが足りません" : "メモリの確保に失敗しました");
  if (!in.Seek(pixelOffset) || !in.Read(data.Get(), dataBytes)) return ReaderError(kReader, "ピクセルデータが足りません");

  const int w = static_cast<int>(width), h = static_cast<int>(rows);
  auto deliver = [&](MemBlock& pixels, int64_t pitch) {
    image->width = w;
    image->height = h;
    image->pitch = static_cast<int32_t>(pitch);
    image->pixels = pixels.Release();
    return 0;
  };
  if (rle || (compression == BI_RGB && bitCount == 4)) {
    // One index byte per pixel, rows rounded up to 4 bytes.
    const int64_t pitch = (width + 3) & ~static_cast<int64_t>(3);
    MemBlock pixels(pitch * rows <= MaxPixelBytes() ? pitch * rows : 0, true);
    if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
    if (rle) {
      const DibRleEnd end = DibExpandRle(data.Get(), static_cast<size_t>(dataBytes), compression == BI_RLE4, width,
                                         rows, pixels.Get(), pitch);
      if (end == DibRleEnd::kEmpty) return ReaderError(kReader, "圧縮データが途中で切れていて、画像がありません");
      // Windows shows what a cut file holds, with the rest of the rows left at index 0.
      if (end == DibRleEnd::kTruncated)
        LogWriteFormat("Load Image : %s : 圧縮データが途中で切れています。読めた部分までを使います", kReader);
    } else {
      for (int64_t y = 0; y < rows; ++y) {
        const uint8_t* src = data.Get() + y * filePitch;
        uint8_t* dst = pixels.Get() + y * pitch;
        for (int64_t x = 0; x < width; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
      }
    }
    data.Reset();
    if (bottomUp) FlipRows(pixels.Get(), pitch, rows);
    MakePaletteFormat(&palette);
    image->format = palette;
    return deliver(pixels, pitch);
  }

  if (plain) {
    if (bottomUp) FlipRows(data.Get(), filePitch, rows);
    if (bitCount == 8) {
      MakePaletteFormat(&palette);
      image->format = palette;
    } else if (bitCount == 24) {
      MakeRgb24Format(&image->format);
    } else {
      bool allZero = true;
      if (alphaCheck) {
        for (int64_t y = 0; y < rows && allZero; ++y)
          for (int64_t x = 0; x < width; ++x)
            if (data.Get()[y * filePitch + x * 4 + 3] != 0) {
              allZero = false;
              break;
            }
      }
      if (alphaCheck && allZero) MakeXrgb32Format(&image->format);
      else MakeArgb32Format(&image->format);
    }
    return deliver(data, filePitch);
  }

  // 1 bit, 16 bits, bit fields and the rest: redrawn as a top-down 24-bit image.
  if (DibRowPitch(width, 24) * rows > MaxPixelBytes()) return LogWrite("ＤＩＢの作成に失敗しました3\n");
  // The source described the plain way, whatever header the file had: a 40-byte header, the
  // masks and the palette read above.
  uint8_t source[40 + 16 + 1024] = {};
  BITMAPINFOHEADER plainHeader{};
  plainHeader.biSize = 40;
  plainHeader.biWidth = w;
  plainHeader.biHeight = static_cast<LONG>(height);
  plainHeader.biPlanes = 1;
  plainHeader.biBitCount = static_cast<WORD>(bitCount);
  plainHeader.biCompression = compression;
  plainHeader.biClrUsed = bitCount <= 8 ? 1u << bitCount : 0;
  std::memcpy(source, &plainHeader, 40);
  const bool bitFields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  const size_t maskBytes = bitFields ? (compression == BI_ALPHABITFIELDS ? 16 : 12) : 0;
  std::memcpy(source + 40, masks, maskBytes);
  std::memcpy(source + 40 + maskBytes, palette.palette, 1024);
  return RedrawDibAs24Bit(reinterpret_cast<const BITMAPINFO*>(source), 40 + maskBytes + 1024, data.Get(),
                          static_cast<size_t>(dataBytes), w, h, image);
}
