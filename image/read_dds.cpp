// The DDS reader: DXT1 to DXT5 blocks, masked RGB pixels and Direct3D format numbers given
// as four-character codes, with their mip chains.
#include "image/image_reader.h"
#include "image/reader_util.h"
#include "platform/d3d9/format_info.h"

using namespace image_reader;

namespace {

const char kReader[] = "DDS";

constexpr uint32_t kFlagPitch = 0x8, kFlagMipCount = 0x20000;
constexpr uint32_t kCapsMipComplex = 0x400008;
constexpr uint32_t kPixelFourCC = 0x4, kPixelRgb = 0x40;
constexpr int kMaxSide = 65536;

}  // namespace

int ReadDdsImage(StreamData* s, BASEIMAGE* image) {
  StreamReader in(s);
  uint8_t magic[4];
  if (!in.Read(magic, 4) || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S') return -1;
  uint8_t header[124];
  if (!in.Read(header, 124)) return ReaderError(kReader, "ヘッダーが途中で切れています");
  FieldView h(header, sizeof header);
  const uint32_t flags = h.Le32(4);
  const int64_t height = h.Le32(8), width = h.Le32(12);
  const uint32_t pitchOrSize = h.Le32(16);
  const uint32_t mipCount = h.Le32(24);
  constexpr size_t pf = 72;  // the pixel format
  const uint32_t pixelFlags = h.Le32(pf + 4), fourCC = h.Le32(pf + 8), bitCount = h.Le32(pf + 12);
  const uint32_t masks[4] = {h.Le32(pf + 16), h.Le32(pf + 20), h.Le32(pf + 24), h.Le32(pf + 28)};
  const uint32_t caps = h.Le32(104);

  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return ReaderError(kReader, "幅か高さが不正です");
  int levels = 0;
  if ((flags & kFlagMipCount) && (caps & kCapsMipComplex) == kCapsMipComplex) {
    // More levels than halvings down to 1 x 1 cannot be stored; the chain stops there.
    int most = 1;
    for (int64_t side = width > height ? width : height; side > 1; side /= 2) ++most;
    levels = mipCount > static_cast<uint32_t>(most) ? most : static_cast<int>(mipCount);
  }

  ColorFormat& f = image->format;
  bool dxt = false;
  int pixelBits = 0;
  if (pixelFlags & kPixelFourCC) {
    const uint32_t digit = fourCC >> 24;
    if ((fourCC & 0xFFFFFF) == (MAKEFOURCC('D', 'X', 'T', 0) & 0xFFFFFF) && digit >= '1' && digit <= '5') {
      const uint32_t kind = COLOR_FORMAT_DXT1 + (digit - '1');
      MakeArgb32Format(&f);
      f.kind = kind;
      f.bitDepth = kind == COLOR_FORMAT_DXT1 ? 4 : 8;
      f.pixelBytes = 0;
      dxt = true;
    } else {
      // A Direct3D format number whose pixels are bit fields, with the device's layout of it.
      const d3d9::FormatInfo& info = d3d9::GetFormatInfo(static_cast<D3DFORMAT>(fourCC));
      if (pixelFlags != kPixelFourCC || info.layout != d3d9::PixelLayout::kMasks)
        return ReaderError(kReader, "対応していないフォーマットです");
      pixelBits = info.bytes * 8;
      MakeMaskFormat(&f, pixelBits, info.redMask, info.greenMask, info.blueMask, info.alphaMask);
    }
  } else if (pixelFlags & kPixelRgb) {
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
      return ReaderError(kReader, "ビット数が不正です");
    MakeMaskFormat(&f, static_cast<int>(bitCount), masks[0], masks[1], masks[2], masks[3]);
    pixelBits = static_cast<int>(bitCount);
  } else {
    return ReaderError(kReader, "対応していないフォーマットです");
  }

  // Each level's bytes from its own size: DXT in whole 4 x 4 blocks; other levels after the
  // first without row padding.
  int64_t pitch = 0;
  if (!dxt) {
    const int64_t tight = width * (pixelBits / 8);
    pitch = (flags & kFlagPitch) && pitchOrSize != 0 ? pitchOrSize : tight;
    if (pitch < tight || pitch > MaxPixelBytes()) return ReaderError(kReader, "ピッチが不正です");
  }
  int64_t total = 0;
  int64_t w = width, hh = height;
  for (int i = 0; i < (levels >= 2 ? levels : 1); ++i) {
    total += MipLevelByteSize(&f, static_cast<int>(w), static_cast<int>(hh), i == 0 ? static_cast<int>(pitch) : 0);
    if (total > MaxPixelBytes()) return ReaderError(kReader, "画像が大きすぎます");
    w = w > 1 ? w / 2 : 1;
    hh = hh > 1 ? hh / 2 : 1;
  }
  if (in.Length() < 128 + total || !in.Seek(128)) return ReaderError(kReader, "ピクセルデータが足りません");
  MemBlock pixels(total);
  if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  if (!in.Read(pixels.Get(), total)) return ReaderError(kReader, "ピクセルデータが足りません");
  if (pixelBits == 8) {
    // One byte per pixel is a palette index in a base image: the palette holds the colour of
    // each of the 256 values.
    const ColorFormat masked = f;
    MakePaletteFormat(&f);
    for (int v = 0; v < 256; ++v) {
      int r, g, b;
      UnpackColor(&masked, static_cast<uint32_t>(v), &r, &g, &b, nullptr);
      f.palette[v * 4] = static_cast<uint8_t>(b);
      f.palette[v * 4 + 1] = static_cast<uint8_t>(g);
      f.palette[v * 4 + 2] = static_cast<uint8_t>(r);
      f.palette[v * 4 + 3] = 0;
    }
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels.Release();
  image->mipLevels = levels;
  return 0;
}
