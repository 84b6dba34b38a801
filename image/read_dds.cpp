// The DDS reader: DXT1 to DXT5 blocks, masked RGB pixels and Direct3D format numbers given
// as four-character codes, with their mip chains.
#include "core/memory.h"
#include "image/dxt.h"
#include "image/image_reader.h"
#include "image/reader_util.h"
#include "platform/d3d9/d3d9_formats.h"

using namespace image_reader;

namespace {

const char kReader[] = "DDS";

constexpr uint32_t kFlagPitch = 0x8, kFlagMipCount = 0x20000;
constexpr uint32_t kCapsMipComplex = 0x400008;
constexpr uint32_t kPixelFourCC = 0x4, kPixelRgb = 0x40;
constexpr int kMaxSide = 65536;

struct D3DRow {
  uint32_t code;
  int bits;
  uint32_t r, g, b, a;
};

const D3DRow kD3DFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
};

}  // namespace

int ReadDdsImage(StreamData* s, BASEIMAGE* image) {
  uint8_t magic[4];
  if (!ReadExact(s, magic, 4) || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S') return -1;
  uint8_t h[124];
  if (!ReadExact(s, h, 124)) return ReaderError(kReader, "ヘッダーが途中で切れています");
  const uint32_t flags = Le32(h + 4);
  const int64_t height = Le32(h + 8), width = Le32(h + 12);
  const uint32_t pitchOrSize = Le32(h + 16);
  const uint32_t mipCount = Le32(h + 24);
  const uint8_t* pf = h + 72;  // the pixel format
  const uint32_t pixelFlags = Le32(pf + 4), fourCC = Le32(pf + 8), bitCount = Le32(pf + 12);
  const uint32_t caps = Le32(h + 104);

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
      const D3DRow* row = nullptr;
      if (pixelFlags == kPixelFourCC)
        for (const D3DRow& r : kD3DFormats)
          if (r.code == fourCC) row = &r;
      if (!row) return ReaderError(kReader, "対応していないフォーマットです");
      MakeMaskFormat(&f, row->bits, row->r, row->g, row->b, row->a);
      pixelBits = row->bits;
    }
  } else if (pixelFlags & kPixelRgb) {
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
      return ReaderError(kReader, "ビット数が不正です");
    MakeMaskFormat(&f, static_cast<int>(bitCount), Le32(pf + 16), Le32(pf + 20), Le32(pf + 24), Le32(pf + 28));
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
  const int64_t length = StreamLength(s);
  if (length < 128 + total || !SeekTo(s, 128)) return ReaderError(kReader, "ピクセルデータが足りません");
  uint8_t* pixels = static_cast<uint8_t*>(MemAlloc(static_cast<int>(total), nullptr, 0));
  if (!pixels) return ReaderError(kReader, "メモリの確保に失敗しました");
  if (!ReadExact(s, pixels, static_cast<size_t>(total))) {
    MemFree(pixels);
    return ReaderError(kReader, "ピクセルデータが足りません");
  }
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
  image->pixels = pixels;
  image->mipLevels = levels;
  return 0;
}
