// DIB sections and the conversion of BMP-style DIBs between layouts.
#include "platform/gdi/dib.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

DibSection* SectionOf(HBITMAP bitmap) { return GdiObjectAs<DibSection>(reinterpret_cast<HGDIOBJ>(bitmap)); }

// One channel of a bit-field pixel brought to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;
  // Scales the field so that 0 stays 0 and the largest value becomes 255: with 5 bits, 31 gives
  // 248 + 31 * 7 / 31 = 255 and 16 gives 128 + 3 = 131. Without a mask it is 0.
  uint8_t Value(uint32_t pixel) const {
    if (width == 0) return 0;
    uint32_t v = (pixel & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
    // Widen as the image code does: (v << (8 - w)) + v * (2^(8 - w) - 1) / (2^w - 1).
    uint32_t extra = (1u << (8 - width)) - 1;
    return static_cast<uint8_t>((v << (8 - width)) + v * extra / ((1u << width) - 1));
  }
};

// Finds where the field starts and how many bits it spans: 0x7E0 gives shift 5 and width 6. Gaps
// inside a mask count toward the width.
Channel MakeChannel(uint32_t mask) {
  Channel c;
  c.mask = mask;
  // An empty mask has no set bit for the shift loop to stop at.
  if (mask == 0) return c;
  while (!((mask >> c.shift) & 1)) ++c.shift;
  uint32_t v = mask >> c.shift;
  while (v) {
    ++c.width;
    v >>= 1;
  }
  return c;
}

// The source layout, read from a header of either kind.
struct SourceLayout {
  long long width = 0, height = 0;  // height > 0: bottom-up
  int bitCount = 0;
  uint32_t compression = BI_RGB;
  uint32_t sizeImage = 0;
  RGBQUAD palette[256];  // black past the entries the source has
  Channel red, green, blue;
};

// Brings either header kind to one form. The palette is filled last, so the layout may be used
// only when this returns true.
bool ReadLayout(const BITMAPINFO* info, size_t infoBytes, SourceLayout* layout) {
  if (!info || infoBytes < 12) return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(info);
  DWORD size;
  std::memcpy(&size, base, 4);
  size_t colorOffset;
  int entryBytes = 4;
  int paletteCount = 0;  // 0: as many as the bit count allows
  // The old header has 16-bit sizes, no compression field and 3-byte palette entries; its height
  // is unsigned, so such a picture is bottom-up.
  if (size == 12) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, base, sizeof core);
    layout->width = core.bcWidth;
    layout->height = core.bcHeight;
    layout->bitCount = core.bcBitCount;
    colorOffset = 12;
    entryBytes = 3;
  } else {
    if (size < 40 || infoBytes < 40) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, base, sizeof h);
    layout->width = h.biWidth;
    layout->height = h.biHeight;
    layout->bitCount = h.biBitCount;
    layout->compression = h.biCompression;
    layout->sizeImage = h.biSizeImage;
    colorOffset = size;
    if (h.biCompression == BI_BITFIELDS || h.biCompression == BI_ALPHABITFIELDS) {
      // The masks are at offset 40 in both cases: after a 40-byte header or inside a longer one.
      if (infoBytes < 52) return false;
      DWORD masks[3];
      std::memcpy(masks, base + 40, 12);
      layout->red = MakeChannel(masks[0]);
      layout->green = MakeChannel(masks[1]);
      layout->blue = MakeChannel(masks[2]);
      // Only after a 40-byte header do the masks push the palette back, by 12 bytes or by 16 with
      // an alpha mask, which is not read.
      if (size == 40) colorOffset += h.biCompression == BI_BITFIELDS ? 12 : 16;
    }
    // Only a count below the full table is taken over; 0 or a larger number means the full table,
    // so 4 bits give at most 16 entries.
    if (layout->bitCount <= 8 && h.biClrUsed != 0 && h.biClrUsed < (1u << layout->bitCount))
      paletteCount = static_cast<int>(h.biClrUsed);
  }
  // A negative height is top-down. The lowest 32-bit value is refused, as its positive counterpart
  // does not fit 32 signed bits.
  if (layout->width <= 0 || layout->height == 0 || layout->height < -0x7FFFFFFFLL) return false;
  switch (layout->bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  switch (layout->compression) {
    case BI_RGB:
      if (layout->bitCount == 16) {
        layout->red = MakeChannel(0x7C00);
        layout->green = MakeChannel(0x3E0);
        layout->blue = MakeChannel(0x1F);
      } else if (layout->bitCount == 32) {
        layout->red = MakeChannel(0xFF0000);
        layout->green = MakeChannel(0xFF00);
        layout->blue = MakeChannel(0xFF);
      }
      break;
    case BI_RLE8:
      if (layout->bitCount != 8 || layout->height < 0) return false;
      break;
    case BI_RLE4:
      if (layout->bitCount != 4 || layout->height < 0) return false;
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (layout->bitCount != 16 && layout->bitCount != 32) return false;
      break;
    default:
      return false;  // JPEG and PNG inside a DIB are for printers
  }
  std::memset(layout->palette, 0, sizeof layout->palette);
  if (layout->bitCount <= 8) {
    const int wanted = paletteCount ? paletteCount : (1 << layout->bitCount);
    for (int i = 0; i < wanted; ++i) {
      size_t at = colorOffset + static_cast<size_t>(i) * entryBytes;
      if (at + entryBytes > infoBytes) break;  // entries that are not there stay black
      layout->palette[i].rgbBlue = base[at];
      layout->palette[i].rgbGreen = base[at + 1];
      layout->palette[i].rgbRed = base[at + 2];
    }
  }
  return true;
}

}  // namespace

// An upper bound on the picture that size bytes can describe, tested before WriteSection allocates
// width * height. Two bytes give at most a run of 255 pixels; a move of up to 255 rows takes four,
// so under 128 rows for each two. Ten bytes allow 641 rows and 1276 columns.
bool DibRleCanDescribe(size_t size, long long width, long long height) {
  if (width <= 0 || height <= 0) return false;
  const unsigned long long codes = size / 2;
  return static_cast<unsigned long long>(height) <= codes * 128 + 1 &&
         static_cast<unsigned long long>(width) <= codes * 255 + 1;
}

// Decodes to one index byte per pixel, row 0 being the first in the data. Pixels skipped or not
// reached are not written, so out must be filled beforehand. The result is kComplete at an end
// code or once y reaches height; otherwise it tells whether a pixel was written before the data
// ran out.
DibRleEnd DibExpandRle(const BYTE* data, size_t size, bool four, long long width, long long height, BYTE* out,
                       long long outPitch) {
  size_t at = 0;
  long long x = 0, y = 0;
  bool wrote = false;
  auto put = [&](BYTE index) {
    // Pixels past the right edge are dropped but still move x; a row ends at its code, not at
    // width.
    if (x < width && y < height) {
      out[y * outPitch + x] = index;
      wrote = true;
    }
    ++x;
  };
  auto ranOut = [&] { return wrote ? DibRleEnd::kTruncated : DibRleEnd::kEmpty; };
  while (y < height) {
    if (at + 1 >= size) return ranOut();
    BYTE count = data[at], value = data[at + 1];
    at += 2;
    // For 4 bits the two halves of value alternate: count 3 with 0x5A gives 5, A, 5.
    if (count > 0) {
      for (int i = 0; i < count; ++i)
        put(four ? static_cast<BYTE>((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {  // end of row
      x = 0;
      ++y;
    } else if (value == 1) {  // end of image
      return DibRleEnd::kComplete;
    } else if (value == 2) {  // delta
      if (at + 2 > size) return ranOut();
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {  // absolute run of `value` pixels
      size_t bytes = four ? (value + 1u) / 2 : value;
      // Runs are padded to an even number of bytes: 5 pixels at 4 bits take 3 bytes and move on by
      // 4.
      size_t padded = (bytes + 1) & ~static_cast<size_t>(1);
      // The pad byte is left out of this test, so a last run without it is still decoded; the next
      // pass then finds no data and stops.
      if (at + bytes > size) return ranOut();
      for (int i = 0; i < value; ++i) {
        BYTE b = data[at + (four ? i / 2 : i)];
        put(four ? static_cast<BYTE>((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
      }
      at += padded;
    }
  }
  return DibRleEnd::kComplete;
}

namespace {

// Lines [start, start + lines) of the source (fewer at its end) into the section: how many
// were set, 0 on failure.
int WriteSection(DibSection* target, const SourceLayout& layout, UINT start, UINT lines, const BYTE* bits,
                 size_t bitsBytes) {
  const long long width = layout.width;
  const long long height = layout.height < 0 ? -layout.height : layout.height;
  const bool bottomUp = layout.height > 0;
  const long long targetHeight = target->header.biHeight < 0 ? -static_cast<long long>(target->header.biHeight)
                                                             : target->header.biHeight;
  if (target->header.biWidth != width || targetHeight != height) return 0;
  const int targetBytes = target->header.biBitCount / 8;
  if (targetBytes != 3 && targetBytes != 4) return 0;
  if (start >= height) return 0;
  // After this, start + lines is at most height, so the sums below cannot wrap.
  if (lines > height - start) lines = static_cast<UINT>(height - start);
  const bool targetBottomUp = target->header.biHeight > 0;

  std::vector<BYTE> indices;
  const BYTE* rowData = bits;
  long long pitch = 0;
  bool rle = layout.compression == BI_RLE8 || layout.compression == BI_RLE4;
  if (rle) {
    // The whole picture is expanded even for a few lines, since a compressed row has no fixed
    // place in the data.
    if (width * height > 0x7FFFFFFFLL || !DibRleCanDescribe(bitsBytes, width, height)) return 0;
    try {
      indices.assign(static_cast<size_t>(width * height), 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    // The result is not looked at: if the data ends early, what was decoded is shown and the rest
    // keeps index 0.
    DibExpandRle(bits, bitsBytes, layout.compression == BI_RLE4, width, height, indices.data(), width);
    pitch = width;
    rowData = indices.data();
  } else {
    pitch = DibRowPitch(width, layout.bitCount);
    if (pitch < 0) return 0;
    // Lines [start, start + lines) of the file must all be there.
    if (static_cast<unsigned long long>(pitch) * (start + lines) > bitsBytes) return 0;
  }

  for (UINT line = start; line < start + lines; ++line) {
    // `line` counts in file order; its place in the image from the top:
    long long imageRow = bottomUp ? height - 1 - line : line;
    long long targetRow = targetBottomUp ? height - 1 - imageRow : imageRow;
    const BYTE* src = rowData + static_cast<size_t>(line) * pitch;
    BYTE* dst = target->bits + static_cast<size_t>(targetRow) * target->pitch;
    for (long long x = 0; x < width; ++x) {
      BYTE r, g, b;
      if (layout.bitCount <= 8) {
        int index;
        // The leftmost pixel is in the high bits: at 4 bits, byte 0x5A holds 5, then A.
        if (rle || layout.bitCount == 8) index = src[x];
        else if (layout.bitCount == 4) index = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        else index = (src[x >> 3] >> (7 - (x & 7))) & 1;
        const RGBQUAD& e = layout.palette[index];  // black past the entries the source has
        r = e.rgbRed;
        g = e.rgbGreen;
        b = e.rgbBlue;
      } else if (layout.bitCount == 24) {
        b = src[x * 3];
        g = src[x * 3 + 1];
        r = src[x * 3 + 2];
      } else {
        uint32_t p;
        if (layout.bitCount == 16) p = src[x * 2] | (src[x * 2 + 1] << 8);
        else p = src[x * 4] | (src[x * 4 + 1] << 8) | (src[x * 4 + 2] << 16) | (static_cast<uint32_t>(src[x * 4 + 3]) << 24);
        r = layout.red.Value(p);
        g = layout.green.Value(p);
        b = layout.blue.Value(p);
      }
      BYTE* d = dst + x * targetBytes;
      d[0] = b;
      d[1] = g;
      d[2] = r;
      if (targetBytes == 4) d[3] = 0;
    }
  }
  return static_cast<int>(lines);
}

}  // namespace

// Rows end on a 4-byte boundary: 5 pixels of 24 bits are 120 bits, rounded up to 16 bytes. -1
// stands for bad input or a pitch that does not fit a signed 32-bit int.
long long DibRowPitch(long long width, int bitCount) {
  if (width < 0 || bitCount <= 0) return -1;
  long long bitsPerRow = width * bitCount;
  long long pitch = ((bitsPerRow + 31) / 32) * 4;
  if (pitch > 0x7FFFFFFFLL) return -1;
  return pitch;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // Cleared first so that each failure below leaves the caller a null pointer.
  if (bits) *bits = nullptr;
  if (!info) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < 40 || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return nullptr;
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 &&
      h.biBitCount != 32)
    return nullptr;
  long long pitch = DibRowPitch(h.biWidth, h.biBitCount);
  long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  if (pitch < 0 || pitch * height > 0x7FFFFFFFLL) return nullptr;
  DibSection* section = new (std::nothrow) DibSection();
  if (!section) return nullptr;
  section->header = h;
  section->header.biSize = 40;
  section->header.biSizeImage = static_cast<DWORD>(pitch * height);
  section->pitch = static_cast<int>(pitch);
  section->bits = new (std::nothrow) BYTE[static_cast<size_t>(pitch * height)]();
  if (!section->bits) {
    delete section;
    return nullptr;
  }
  if (h.biBitCount <= 8) {
    int count = (h.biClrUsed && h.biClrUsed <= (1u << h.biBitCount)) ? static_cast<int>(h.biClrUsed) : 1 << h.biBitCount;
    std::memcpy(section->colors, info->bmiColors, sizeof(RGBQUAD) * count);
  }
  if (h.biCompression == BI_BITFIELDS) std::memcpy(section->masks, info->bmiColors, sizeof section->masks);
  // The caller gets the section's own memory, so lines set by SetDIBits appear there without a
  // copy.
  if (bits) *bits = section->bits;
  return reinterpret_cast<HBITMAP>(GdiRegisterObject(section));
}

int SetDIBitsChecked(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, size_t bitsBytes,
                     const BITMAPINFO* info, size_t infoBytes, UINT usage) {
  DibSection* target = SectionOf(bitmap);
  if (!target || !bits || usage != DIB_RGB_COLORS) return 0;
  SourceLayout layout;
  if (!ReadLayout(info, infoBytes, &layout)) return 0;
  return WriteSection(target, layout, start, lines, static_cast<const BYTE*>(bits), bitsBytes);
}

// Works out the two sizes SetDIBitsChecked needs, with the same palette and mask offsets as
// ReadLayout. info must not be null.
void DibSizesFromHeader(const BITMAPINFO* info, size_t* outInfoBytes, size_t* outBitsBytes) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  size_t infoBytes, bitsBytes;
  if (h.biSize == 12) {
    BITMAPCOREHEADER core;
    std::memcpy(&core, info, sizeof core);
    infoBytes = 12 + (core.bcBitCount <= 8 ? 3u << core.bcBitCount : 0);
    long long pitch = DibRowPitch(core.bcWidth, core.bcBitCount);
    bitsBytes = pitch < 0 ? 0 : static_cast<size_t>(pitch) * core.bcHeight;
  } else {
    infoBytes = h.biSize;
    // 52 is the header plus three masks; the 56 below has room for a fourth.
    if (h.biCompression == BI_BITFIELDS) infoBytes = h.biSize == 40 ? 52 : h.biSize;
    if (h.biCompression == BI_ALPHABITFIELDS) infoBytes = h.biSize == 40 ? 56 : h.biSize;
    if (h.biBitCount <= 8) {
      size_t count = (h.biClrUsed && h.biClrUsed <= (1u << h.biBitCount)) ? h.biClrUsed : 1u << h.biBitCount;
      infoBytes += count * 4;
    }
    // A compressed length cannot be worked out from width and height, so the header must state it.
    // With 0 there, DibRleCanDescribe refuses anything larger than one pixel.
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
      bitsBytes = h.biSizeImage;
    } else {
      long long pitch = DibRowPitch(h.biWidth, h.biBitCount);
      long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
      bitsBytes = pitch < 0 ? 0 : static_cast<size_t>(pitch * height);
    }
  }
  *outInfoBytes = infoBytes;
  *outBitsBytes = bitsBytes;
}

int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
  // Tested here because DibSizesFromHeader reads the header straight away.
  if (!info) return 0;
  // The caller's own bitmap in memory: its sizes come from its header.
  size_t infoBytes, bitsBytes;
  DibSizesFromHeader(info, &infoBytes, &bitsBytes);
  return SetDIBitsChecked(hdc, bitmap, start, lines, bits, bitsBytes, info, infoBytes, usage);
}
