// Software images: creation and release, views, clearing and copies with the palette table,
// premultiplied copy and run table they produce; the blender's lookup tables.
#include "image/memimg.h"

#include <cstring>
#include <mutex>

#include "core/memory.h"

// Pixel data sits in a MemImgBase that InitializeMemImg builds, while a MEMIMG is a window onto it
// with its own size and start pointer. DeriveMemImg adds a window and a reference, TerminateMemImg
// gives one back, and the last to go frees the base. BltBaseImageToMemImg converts loaded images
// into those pixels and rebuilds the derived data when the whole base is covered; BltMemImg and
// ClearMemImg write pixels alone. The blend tables share no state with the images and are filled
// by their own two functions.
MemImgTables g_MemImgTables;

namespace {

ColorFormat g_formats[4][3];  // [index][plain, alpha, palette]
std::once_flag g_formatsBuilt;

void BuildFormats() {
  // A palette layout keeps the colour masks of the layout it came from, because those describe its
  // table entries; only the pixel size drops to one index byte.
  auto indexed = [](ColorFormat* f, const ColorFormat& from) {
    *f = from;
    f->bitDepth = 8;
    f->pixelBytes = 1;
    f->fillerMask = 0;
    f->fillerShift = f->fillerWidth = 0;
  };
  MakeMaskFormat(&g_formats[0][0], 16, 0xF800, 0x7E0, 0x1F, 0);
  // With alpha, index 0 widens to 32 bits: the 16-bit colour stays in the low half and alpha takes
  // bits 16 to 23.
  MakeMaskFormat(&g_formats[0][1], 32, 0xF800, 0x7E0, 0x1F, 0xFF0000);
  indexed(&g_formats[0][2], g_formats[0][0]);
  MakeMaskFormat(&g_formats[1][0], 32, 0xFF0000, 0xFF00, 0xFF, 0);
  MakeMaskFormat(&g_formats[1][1], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  indexed(&g_formats[1][2], g_formats[1][0]);
  for (int index = 2; index < 4; ++index) {
    ColorFormat& f = g_formats[index][0];
    std::memset(&f, 0, sizeof f);
    const int bits = index == 2 ? 8 : 16;
    f.bitDepth = static_cast<uint16_t>(bits);
    f.pixelBytes = static_cast<uint16_t>(bits / 8);
    f.redWidth = f.greenWidth = f.blueWidth = f.alphaWidth = static_cast<uint8_t>(bits);
    // All four channels cover the whole pixel, so whichever one is read gives the single value:
    // 0xFF for index 2, 0xFFFF for index 3.
    f.redMask = f.greenMask = f.blueMask = f.alphaMask = (1u << bits) - 1;
    g_formats[index][1] = g_formats[index][2] = f;
  }
}

int BytesOf(const MemImgBase* base) { return MemImgPixelBytes(base->formatIndex, base->alphaFlag, base->paletteFlag); }

// Also runs on a half-built base when InitializeMemImg fails, so it depends on the zeroed
// allocation for pointers not set yet. Pixels supplied by the caller are left alone.
void FreeBase(MemImgBase* base) {
  if (!base->callerMemory) MemFree(base->pixels);
  MemFree(base->premultiplied);
  MemFree(base->runTable);
  MemFree(base->paletteTable);  // the copy lives in the same block
  MemFree(base);
}

PixelBlock BlockOf(const MEMIMG* image) {
  return PixelBlock{image->pixels, image->base->pitch, image->base->format, image->width, image->height};
}

// Appends the runs of n pixels of one kind, cut at 64 pixels each.
uint8_t* PutRuns(uint8_t* out, int n, uint8_t kind) {
  // The length is stored less one in the low six bits. 150 opaque pixels become 64, 64 and 22,
  // written as 0x7F, 0x7F and 0x55; a count of 0 writes nothing.
  while (n > 0) {
    int run = n > 64 ? 64 : n;
    *out++ = static_cast<uint8_t>((run - 1) | kind);
    n -= run;
  }
  return out;
}

// Walks the whole base, not a view. The worst row changes kind at each pixel and needs width + 1
// bytes with its end mark, which fits the width + 5 per row reserved by InitializeMemImg.
void BuildRunTable(MemImgBase* base) {
  const int bytes = BytesOf(base);
  uint8_t* out = base->runTable;
  for (int y = 0; y < base->height; ++y) {
    const uint8_t* row = base->pixels + static_cast<ptrdiff_t>(y) * base->pitch;
    uint8_t kind = 0;
    int count = 0;
    for (int x = 0; x < base->width; ++x) {
      const uint8_t* p = row + x * bytes;
      uint8_t k;
      if (base->paletteFlag) {
        k = p[0] == (base->transparentColor & 0xFF) ? kRunTransparent : kRunOpaque;
      } else if (base->alphaFlag) {
        // Alpha is the top byte of a pixel in index 1, but the third byte in index 0, above the
        // 16-bit colour.
        uint8_t a = p[base->formatIndex == 1 ? 3 : 2];
        k = a == 0 ? kRunTransparent : a == 255 ? kRunOpaque : kRunTranslucent;
      } else {
        uint32_t v = bytes == 2 ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : 0;
        if (bytes == 4) std::memcpy(&v, p, 4);
        k = v == base->transparentColor ? kRunTransparent : kRunOpaque;
      }
      // A count of 0 means the row has just begun, so there is no earlier run to write. Runs do
      // not cross rows.
      if (count && k != kind) {
        out = PutRuns(out, count, kind);
        count = 0;
      }
      kind = k;
      ++count;
    }
    out = PutRuns(out, count, kind);
    *out++ = kRunRowEnd;
  }
}

// Expects 4-byte pixels, which both alpha layouts have, and a destination with the same pitch as
// the pixels. Alpha itself is copied unchanged.
void BuildPremultiplied(MemImgBase* base) {
  for (int y = 0; y < base->height; ++y) {
    const uint8_t* src = base->pixels + static_cast<ptrdiff_t>(y) * base->pitch;
    uint8_t* dst = base->premultiplied + static_cast<ptrdiff_t>(y) * base->pitch;
    for (int x = 0; x < base->width; ++x) {
      uint32_t v;
      std::memcpy(&v, src + x * 4, 4);
      uint32_t out;
      if (base->formatIndex == 1) {
        // The shift divides by 256, not 255, so full alpha darkens slightly: 255 * 255 >> 8 is
        // 254.
        uint32_t a = v >> 24;
        out = (v & 0xFF000000u) | ((((v >> 16) & 0xFF) * a >> 8) << 16) | ((((v >> 8) & 0xFF) * a >> 8) << 8) |
              ((v & 0xFF) * a >> 8);
      } else {
        // The 16-bit colour in the low half, the alpha byte in bits 16..23.
        uint32_t a = (v >> 16) & 0xFF;
        uint32_t r = ((v >> 11) & 31) * a >> 8, g = ((v >> 5) & 63) * a >> 8, b = (v & 31) * a >> 8;
        out = (v & 0xFFFF0000u) | (r << 11) | (g << 5) | b;
      }
      std::memcpy(dst + x * 4, &out, 4);
    }
  }
}

}  // namespace

const ColorFormat* MemImgFormat(int index, int alpha, int palette) {
  if (index < 0 || index > 3) return nullptr;
  // The formats are built on first use, and call_once keeps simultaneous first callers from seeing
  // a half-filled table.
  std::call_once(g_formatsBuilt, BuildFormats);
  if (index >= 2) return &g_formats[index][0];
  if (palette) return &g_formats[index][2];
  return &g_formats[index][alpha ? 1 : 0];
}

// Must agree with the layouts in BuildFormats: row steps and allocation sizes are computed from
// this, while ConvertBlt is handed the format.
int MemImgPixelBytes(int index, int alpha, int palette) {
  if (index >= 2) return index == 2 ? 1 : 2;
  if (palette) return 1;
  if (index == 0) return alpha ? 4 : 2;
  return 4;
}

int InitializeMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor, int formatIndex,
                     int paletteFlag, int alphaFlag, int extraBuffers, void* callerPixels) {
  // A live marker is refused, as overwriting the image would lose its reference. The struct
  // therefore has to be zeroed or terminated beforehand.
  if (!image || image->marker == kMemImgMarker) return -1;
  if (formatIndex < 0 || formatIndex > 3 || width < 0 || height < 0) return -1;
  // Flags are normalised before any size is computed: single-channel layouts drop both, and a
  // palette wins over alpha.
  if (formatIndex >= 2) {
    alphaFlag = 0;
    paletteFlag = 0;
  } else if (paletteFlag) {
    alphaFlag = 0;
  }
  paletteFlag = paletteFlag ? 1 : 0;
  alphaFlag = alphaFlag ? 1 : 0;
  const int bytes = MemImgPixelBytes(formatIndex, alphaFlag, paletteFlag);
  const int64_t rowBytes = static_cast<int64_t>(width) * bytes;
  // A negative pitch asks for the default, the row rounded up to 16 bytes: 5 pixels of 2 bytes
  // take 10, giving 16. A given pitch is used as it is.
  const int64_t realPitch = pitch >= 0 ? pitch : (rowBytes + 15) & ~static_cast<int64_t>(15);
  // The products are checked in 64 bits so that the casts to int in the allocations below cannot
  // overflow.
  if (realPitch < rowBytes || realPitch * height > 0x7FFFFF00 || (static_cast<int64_t>(width) + 5) * height > 0x7FFFFF00)
    return -1;

  MemImgBase* base = static_cast<MemImgBase*>(MemAllocZeroed(sizeof(MemImgBase), nullptr, 0));
  if (!base) return -1;
  base->width = width;
  base->refCount = 1;
  base->height = height;
  base->transparentColor = transparentColor;
  base->formatIndex = formatIndex;
  base->paletteFlag = paletteFlag;
  base->alphaFlag = alphaFlag;
  // From here each failure frees what has been allocated so far; the image struct is still
  // untouched.
  auto fail = [&] {
    FreeBase(base);
    return -1;
  };
  if (paletteFlag) {
    base->paletteTable = static_cast<uint8_t*>(MemAllocZeroed(2048, nullptr, 0));
    if (!base->paletteTable) return fail();
    base->paletteCopy = base->paletteTable + 1024;
  }
  base->pitch = static_cast<int32_t>(realPitch);
  // Finds the first power of two not below the size and keeps its exponent only if it equals the
  // pitch. A 10-byte row with pitch 16 gives 4; a pitch of 1200 stops at 2048 and gives -1.
  const int64_t sizeForExponent = pitch >= 0 ? pitch : rowBytes;
  int64_t power = 1;
  int exponent = 0;
  while (power < sizeForExponent) {
    power <<= 1;
    ++exponent;
  }
  base->pitchExponent = power == realPitch ? exponent : -1;
  base->format = MemImgFormat(formatIndex, alphaFlag, paletteFlag);
  // The caller's block must hold pitch * height bytes and outlive each image that uses this base.
  if (callerPixels) {
    base->pixels = static_cast<uint8_t*>(callerPixels);
    base->callerMemory = 1;
  } else {
    base->pixels = static_cast<uint8_t*>(MemAlloc(static_cast<int>(realPitch * height), nullptr, 0));
    if (!base->pixels) return fail();
  }
  if (extraBuffers) {
    if (alphaFlag) {
      // Same pitch and size as the pixels, so one byte offset finds a pixel in both blocks;
      // DeriveMemImg relies on this.
      base->premultiplied = static_cast<uint8_t*>(MemAlloc(static_cast<int>(realPitch * height), nullptr, 0));
      if (!base->premultiplied) return fail();
    }
    if (formatIndex != 2) {
      base->runTable = static_cast<uint8_t*>(MemAlloc(static_cast<int>((static_cast<int64_t>(width) + 5) * height), nullptr, 0));
      if (!base->runTable) return fail();
    }
  }
  // The marker and pointers are set only once everything has succeeded.
  image->marker = kMemImgMarker;
  image->width = width;
  image->height = height;
  image->pixels = base->pixels;
  image->premultiplied = base->premultiplied;
  image->base = base;
  return 0;
}

int MakeScreenMemImg(MEMIMG* image, int width, int height, int formatIndex) {
  if (!image) return -1;
  if (formatIndex == -1) formatIndex = GetScreenColorFormat()->bitDepth == 16 ? 0 : 1;
  // Clears any old marker, which InitializeMemImg would otherwise refuse.
  std::memset(image, 0, sizeof *image);
  return InitializeMemImg(image, width, height, -1, 0, formatIndex, 0, 0, 0, nullptr);
}

void DeriveMemImg(MEMIMG* image, MEMIMG* source, int x, int y, int width, int height) {
  if (!image || !IsValidMemImg(source)) return;
  if (x < 0 || y < 0 || width < 0 || height < 0 || static_cast<int64_t>(x) + width > source->width ||
      static_cast<int64_t>(y) + height > source->height)
    return;
  MemImgBase* base = source->base;
  // The offset is added to the source's own pointers, so a view of a view lands in the right
  // place.
  const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * base->pitch + static_cast<ptrdiff_t>(x) * BytesOf(base);
  image->marker = kMemImgMarker;
  image->width = width;
  image->height = height;
  image->pixels = source->pixels + offset;
  image->premultiplied = base->premultiplied ? source->premultiplied + offset : nullptr;
  image->base = base;
  ++base->refCount;
}

int IsValidMemImg(const MEMIMG* image) { return image && image->marker == kMemImgMarker && image->base ? 1 : 0; }

void TerminateMemImg(MEMIMG* image) {
  if (!image || image->marker != kMemImgMarker) return;
  if (image->base && --image->base->refCount <= 0) FreeBase(image->base);
  image->base = nullptr;
  // Without the marker a second call does nothing, and InitializeMemImg accepts the struct again.
  image->marker = 0;
}

void ClearMemImg(MEMIMG* image, const RECT* rect, uint32_t value) {
  if (!IsValidMemImg(image)) return;
  int left = 0, top = 0, right = image->width, bottom = image->height;
  if (rect) {
    if (rect->left > left) left = rect->left;
    if (rect->top > top) top = rect->top;
    if (rect->right < right) right = rect->right;
    if (rect->bottom < bottom) bottom = rect->bottom;
    // An empty or fully clipped rectangle must stop here, since a negative width would become a
    // huge memset size.
    if (left >= right || top >= bottom) return;
  }
  const int bytes = BytesOf(image->base);
  for (int y = top; y < bottom; ++y) {
    uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->base->pitch + static_cast<ptrdiff_t>(left) * bytes;
    const int n = right - left;
    if (bytes == 1) {
      std::memset(row, static_cast<int>(value & 0xFF), n);
    } else if (bytes == 2) {
      const uint16_t v = static_cast<uint16_t>(value);
      for (int i = 0; i < n; ++i) std::memcpy(row + i * 2, &v, 2);
    } else {
      for (int i = 0; i < n; ++i) std::memcpy(row + i * 4, &value, 4);
    }
  }
}

int BltMemImg(MEMIMG* dest, const MEMIMG* source, const RECT* sourceRect, int destX, int destY) {
  if (!IsValidMemImg(dest) || !IsValidMemImg(source)) return -1;
  RECT whole{0, 0, source->width, source->height};
  return ConvertBlt(BlockOf(dest), BlockOf(source), nullptr, destX, destY, sourceRect ? *sourceRect : whole,
                    ConvertBltOptions{});
}

int BltBaseImageToMemImg(const BASEIMAGE* image, const BASEIMAGE* alphaImage, MEMIMG* dest, int sourceX, int sourceY,
                         int width, int height, int destX, int destY, int transparentToAlpha) {
  if (!image || !IsValidMemImg(dest)) return -1;
  MemImgBase* base = dest->base;
  ConvertBltOptions options;
  PixelBlock alphaBlock{};
  const PixelBlock* alpha = nullptr;
  if (base->formatIndex >= 2) {
    // The single channel receives the source's red channel.
    options.colorToBlack = 1;
    options.redToAlpha = 1;
  } else {
    if (alphaImage && alphaImage->pixels) {
      alphaBlock = PixelBlockOf(*alphaImage);
      alpha = &alphaBlock;
    }
    // Index 0 and 1 targets can turn pixels of the transparent colour into alpha, using the key
    // stored in the base.
    options.keyToAlpha = transparentToAlpha;
    options.key = base->transparentColor;
  }
  RECT rect{sourceX, sourceY, sourceX + width, sourceY + height};
  int result = ConvertBlt(BlockOf(dest), PixelBlockOf(*image), alpha, destX, destY, rect, options);
  if (result < 0) return result;
  // The result is taken as the highest index used, so 15 means 16 entries. With a separate alpha
  // image the old count stays.
  if (base->paletteFlag && !alpha) base->paletteUsed = result + 1;

  if (base->paletteFlag) {
    const uint8_t* p = image->format.palette;
    for (int i = 0; i < 256; ++i) {
      const uint32_t r = p[i * 4 + 2], g = p[i * 4 + 1], b = p[i * 4];
      if (base->formatIndex == 0) {
        // Entries are stored blue, green, red and packed to 5, 6 and 5 bits: red 255, green 128,
        // blue 0 gives 0xFC00. These 2-byte entries fill just the first 512 bytes of the table.
        const uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        std::memcpy(base->paletteTable + i * 2, &v, 2);
      } else {
        const uint32_t v = (r << 16) | (g << 8) | b;
        std::memcpy(base->paletteTable + i * 4, &v, 4);
      }
    }
    std::memcpy(base->paletteCopy, base->paletteTable, 1024);
  }

  // New pixels make both derived blocks stale, so the flags drop before the early return below can
  // be taken.
  base->premultipliedValid = 0;
  base->runTableValid = 0;
  // The derived data is rebuilt only for a copy the size of the whole base, and only if
  // InitializeMemImg was asked for the extra buffers.
  if (width != base->width || height != base->height || base->formatIndex > 1 || !base->runTable) return result;
  base->runTableValid = 1;
  if (base->alphaFlag && base->premultiplied) {
    base->premultipliedValid = 1;
    BuildPremultiplied(base);
  }
  BuildRunTable(base);
  return result;
}

void InitializeMemImgTables() {
  MemImgTables& t = g_MemImgTables;
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) t.product[i][j] = i * j / 255;
  // Column j stands for j - 255, covering -255 to 255. Division truncates toward zero, so for i =
  // 128 both -1 and 1 give 0.
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 511; ++j) t.signedProduct[i][j] = (j - 255) * i / 255;
  // Weight k = 63 gives r alone and k = 0 gives j alone. With r = 40, j = 10 and k = 21 the sum is
  // 840 + 420, and 1260 / 63 is 20.
  for (int k = 0; k < 64; ++k)
    for (int r = 0; r < 64; ++r)
      for (int j = 0; j < 64; ++j) t.blend6[k][r][j] = static_cast<uint8_t>((r * k + j * (63 - k)) / 63);
}

int SetBlendGraphTable(int border, int range) {
  if (range < 0) return -1;  // range + 1 divides
  // Builds a clamped ramp that moves up through the 256 inputs as border grows. Border 128 and
  // range 63 give t = 640 and v = 4 * i - 384: 0 up to i = 96, 252 at 159 and 255 from 160. Border
  // 0 makes the whole table 255.
  const int t = border * (65536 / (range + 1) + 256) / 256;
  for (int i = 0; i < 256; ++i) {
    int v = i * 256 / (range + 1) - t + 256;
    g_MemImgTables.blendGraph[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return 0;
}
