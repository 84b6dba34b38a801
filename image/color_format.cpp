// The predefined colour formats, the colour formats of Direct3D formats and colour packing.
#include <cstring>
#include <mutex>

#include "image/base_image.h"
#include "platform/d3d9/format_info.h"

namespace {

// Position of the lowest set bit and the number of consecutive set bits from there.
void MaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width) {
  *shift = 0;
  *width = 0;
  // A zero mask ends here with shift and width 0, since the search below would never meet a set
  // bit.
  if (mask == 0) return;
  int s = 0;
  while (!((mask >> s) & 1u)) ++s;
  // The bound s + w < 32 is tested before the shift, because shifting a 32-bit value by 32 is
  // undefined. Mask 0x07E0 gives s = 5 and w = 6.
  int w = 0;
  while (s + w < 32 && ((mask >> (s + w)) & 1u)) ++w;
  *shift = static_cast<uint8_t>(s);
  *width = static_cast<uint8_t>(w);
}

// Depth 32 is answered apart because 1u << 32 is undefined; depth 16 gives 0xFFFF.
uint32_t AllBits(int bitDepth) { return bitDepth >= 32 ? 0xFFFFFFFFu : (1u << bitDepth) - 1u; }

void ClearFormat(ColorFormat* f) { std::memset(f, 0, sizeof *f); }

// Only the pointer is kept, so a format passed to SetScreenColorFormat must outlive its use here.
const ColorFormat* g_screenFormat = nullptr;

uint32_t ColorKindOfLayout(d3d9::PixelLayout layout) {
  switch (layout) {
    case d3d9::PixelLayout::kInt16x1: return COLOR_FORMAT_INT16X1;
    case d3d9::PixelLayout::kFloat16x1: return COLOR_FORMAT_FLOAT16X1;
    case d3d9::PixelLayout::kFloat16x4: return COLOR_FORMAT_FLOAT16X4;
    case d3d9::PixelLayout::kFloat32x1: return COLOR_FORMAT_FLOAT32X1;
    case d3d9::PixelLayout::kFloat32x4: return COLOR_FORMAT_FLOAT32X4;
    default: return COLOR_FORMAT_MASKED;
  }
}

}  // namespace

// Sets the fields one by one rather than through MakeMaskFormat, which would wipe the palette. An
// entry holds blue, green, red and a fourth byte, which puts red at 0xFF0000 of its word.
void MakePaletteFormat(ColorFormat* f) {
  // The palette is left as it is; the masks describe its entries read as little-endian words.
  f->bitDepth = 8;
  f->pixelBytes = 1;
  f->redWidth = f->greenWidth = f->blueWidth = 8;
  f->redShift = 16;
  f->greenShift = 8;
  f->blueShift = 0;
  f->redMask = 0xFF0000;
  f->greenMask = 0xFF00;
  f->blueMask = 0xFF;
  f->alphaWidth = 0;
  f->alphaShift = 0;
  f->alphaMask = 0;
  f->fillerMask = 0xFF000000;
  f->fillerShift = 0;
  f->fillerWidth = 0;
  f->kind = COLOR_FORMAT_MASKED;
}

// With no alpha mask the top byte becomes filler, fillerMask 0xFF000000, and PackColor sets it to
// ones.
void MakeXrgb32Format(ColorFormat* f) { MakeMaskFormat(f, 32, 0xFF0000, 0xFF00, 0xFF, 0); }

void MakeArgb32Format(ColorFormat* f) { MakeMaskFormat(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); }

void MakeRgb24Format(ColorFormat* f) { MakeMaskFormat(f, 24, 0xFF0000, 0xFF00, 0xFF, 0); }

// Builds a grey ramp: entry i has blue, green and red equal to i, so a pixel value is its own
// brightness.
void MakeGrayFormat(ColorFormat* f) {
  ClearFormat(f);
  MakePaletteFormat(f);
  for (int i = 0; i < 256; ++i) {
    f->palette[i * 4] = f->palette[i * 4 + 1] = f->palette[i * 4 + 2] = static_cast<uint8_t>(i);
    f->palette[i * 4 + 3] = 0;
  }
}

// Shifts, widths and filler are all derived from the masks. The whole structure is cleared first,
// palette included, so a palette has to be filled in after this call.
void MakeMaskFormat(ColorFormat* f, int bitDepth, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                    uint32_t alphaMask) {
  ClearFormat(f);
  f->bitDepth = static_cast<uint16_t>(bitDepth);
  f->pixelBytes = static_cast<uint16_t>(bitDepth / 8);
  f->redMask = redMask;
  f->greenMask = greenMask;
  f->blueMask = blueMask;
  f->alphaMask = alphaMask;
  MaskShiftWidth(redMask, &f->redShift, &f->redWidth);
  MaskShiftWidth(greenMask, &f->greenShift, &f->greenWidth);
  MaskShiftWidth(blueMask, &f->blueShift, &f->blueWidth);
  MaskShiftWidth(alphaMask, &f->alphaShift, &f->alphaWidth);
  // Filler is what no channel claims: 16 bits with masks 0x7C00, 0x03E0 and 0x001F and no alpha
  // leave 0x8000.
  f->fillerMask = AllBits(bitDepth) & ~(redMask | greenMask | blueMask | alphaMask);
  MaskShiftWidth(f->fillerMask, &f->fillerShift, &f->fillerWidth);
  f->kind = COLOR_FORMAT_MASKED;
}

void ComputeFillerMask(ColorFormat* f) {
  // Widths that add up to the whole depth leave no filler, as with 5 + 6 + 5 = 16.
  if (f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth == f->bitDepth)
    f->fillerMask = 0;
  else
    f->fillerMask = AllBits(f->bitDepth) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
}

// The result points into a static table, so it stays valid and the same code gives the same
// pointer again. A code outside the list gives null.
const ColorFormat* FormatOfD3DFormat(uint32_t code) {
  // The formats described here; their layouts come from the device's format table.
  static const D3DFORMAT kDescribed[] = {
      D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8,    D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,
      D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,    D3DFMT_R3G3B2,   D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4,
      D3DFMT_A2B10G10R10, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_L16,      D3DFMT_R16F,
      D3DFMT_A16B16G16R16F, D3DFMT_R32F,   D3DFMT_A32B32G32R32F,
  };
  constexpr int count = sizeof kDescribed / sizeof kDescribed[0];
  static ColorFormat formats[count];
  static std::once_flag built;
  // The first call fills the table; call_once makes concurrent callers wait until it is complete.
  std::call_once(built, [] {
    for (int i = 0; i < count; ++i) {
      const d3d9::FormatInfo& info = d3d9::GetFormatInfo(kDescribed[i]);
      MakeMaskFormat(&formats[i], info.bytes * 8, info.redMask, info.greenMask, info.blueMask, info.alphaMask);
      // This has to follow MakeMaskFormat, which sets the kind to COLOR_FORMAT_MASKED.
      formats[i].kind = ColorKindOfLayout(info.layout);
    }
  });
  for (int i = 0; i < count; ++i)
    if (kDescribed[i] == code) return &formats[i];
  return nullptr;
}

// Compares unweighted squared distances. The strict comparison lets the lowest index win among
// equally near entries, and an exact match ends the search.
int NearestPaletteIndex(const ColorFormat* f, int r, int g, int b) {
  int best = 0;
  long bestDistance = 0x7FFFFFFF;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = f->palette + i * 4;
    long db = e[0] - b, dg = e[1] - g, dr = e[2] - r;
    long d = db * db + dg * dg + dr * dr;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

// A one-byte format yields a palette index and ignores a. Otherwise the channels are shifted into
// place: with 5-6-5 masks, (255, 128, 0) gives 31 << 11 | 32 << 5 = 0xFC00.
uint32_t PackColor(const ColorFormat* f, int r, int g, int b, int a) {
  if (f->pixelBytes == 1) return static_cast<uint32_t>(NearestPaletteIndex(f, r, g, b));
  auto put = [](int v, int width, int shift) -> uint32_t {
    if (width == 0) return 0;
    v &= 0xFF;
    // Channels wider than 8 bits take the 8-bit value at their top.
    uint32_t value = width <= 8 ? static_cast<uint32_t>(v) >> (8 - width) : static_cast<uint32_t>(v) << (width - 8);
    return value << shift;
  };
  // Filler bits are written as ones, so black in a 32-bit format without alpha is 0xFF000000.
  uint32_t value = put(b, f->blueWidth, f->blueShift) | put(g, f->greenWidth, f->greenShift) |
                   put(r, f->redWidth, f->redShift) | f->fillerMask;
  if (f->alphaWidth != 0) value |= put(a, f->alphaWidth, f->alphaShift);
  return value;
}

// Null result pointers are skipped. A channel the format lacks reads as 0, so alpha is 0 rather
// than 255 for formats without it.
void UnpackColor(const ColorFormat* f, uint32_t value, int* r, int* g, int* b, int* a) {
  auto scaled = [value](uint32_t mask, int shift, int width) -> int {
    if (width == 0) return 0;
    // 64 bits hold v * 255 even for a 32-bit channel. A 5-bit 16 becomes 16 * 255 / 31 = 131,
    // rounded down.
    uint64_t v = (value & mask) >> shift;
    uint64_t max = (width >= 32) ? 0xFFFFFFFFull : ((1ull << width) - 1);
    return static_cast<int>(v * 255 / max);
  };
  // At 8 bits the scaling would change nothing, so the division is saved. Alpha is tested on its
  // own because its width may differ, as in A8R3G3B2 or A2B10G10R10.
  if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
    if (r) *r = static_cast<int>((value & f->redMask) >> f->redShift);
    if (g) *g = static_cast<int>((value & f->greenMask) >> f->greenShift);
    if (b) *b = static_cast<int>((value & f->blueMask) >> f->blueShift);
    if (a) {
      if (f->alphaWidth == 8) *a = static_cast<int>((value & f->alphaMask) >> f->alphaShift);
      else *a = scaled(f->alphaMask, f->alphaShift, f->alphaWidth);
    }
    return;
  }
  if (r) *r = scaled(f->redMask, f->redShift, f->redWidth);
  if (g) *g = scaled(f->greenMask, f->greenShift, f->greenWidth);
  if (b) *b = scaled(f->blueMask, f->blueShift, f->blueWidth);
  if (a) *a = scaled(f->alphaMask, f->alphaShift, f->alphaWidth);
}

void SetScreenColorFormat(const ColorFormat* format) { g_screenFormat = format; }

const ColorFormat* GetScreenColorFormat() {
  // Until a format is set, or after null is set, the screen counts as X8R8G8B8.
  return g_screenFormat ? g_screenFormat : FormatOfD3DFormat(D3DFMT_X8R8G8B8);
}

uint32_t ScreenColor(int r, int g, int b) {
  // Alpha 0 leaves the alpha bits clear: the value is packed without alpha.
  return PackColor(GetScreenColorFormat(), r, g, b, 0);
}

// Reads the value in the current screen format, so it must have been packed under that same
// format. Channels scale to 0..255 rounded down: a 6-bit 32 gives 129.
void ScreenColorToRGB(uint32_t value, int* r, int* g, int* b) {
  const ColorFormat* f = GetScreenColorFormat();
  auto scaled = [value](uint32_t mask, int shift, int width) -> int {
    if (width == 0) return 0;
    uint64_t max = (width >= 32) ? 0xFFFFFFFFull : ((1ull << width) - 1);
    return static_cast<int>(((value & mask) >> shift) * 255 / max);
  };
  if (r) *r = scaled(f->redMask, f->redShift, f->redWidth);
  if (g) *g = scaled(f->greenMask, f->greenShift, f->greenWidth);
  if (b) *b = scaled(f->blueMask, f->blueShift, f->blueWidth);
}
