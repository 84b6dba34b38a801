// Base images: allocation, pixel access, the rectangle operations and bitmaps.
#include <cstring>

#include "core/handle.h"
#include "core/log.h"
#include "core/memory.h"
#include "image/base_image.h"
#include "image/dxt.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

// Sizes are computed in 64 bits and compared with this limit before the cast to int; 50000 x 50000
// pixels of 4 bytes give 10,000,000,000 and are refused instead of wrapping.
constexpr int64_t kMaxBlock = 0x7FFFFF00;  // the allocator takes int sizes

// The range test relies on the DXT kinds being numbered without a gap from DXT1 to DXT5.
bool IsDxt(const ColorFormat& f) { return f.kind >= COLOR_FORMAT_DXT1 && f.kind <= COLOR_FORMAT_DXT5; }

// Joins the bytes lowest first, so 11 22 33 (hex) becomes 0x332211. Going byte by byte handles
// 3-byte pixels and unaligned addresses and reads nothing past the pixel.
inline uint32_t ReadValue(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

inline void WriteValue(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes && i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Does no bounds check; callers clip or test x and y first. The casts come before the products so
// that a large y times the pitch is not computed in int.
uint8_t* PixelAt(const BASEIMAGE* image, int x, int y) {
  return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch +
         static_cast<ptrdiff_t>(x) * image->format.pixelBytes;
}

// The pixel (x, y) of an image of 1 to 4 bytes per pixel for reading or writing it (a DXT
// image is expanded first), or null when there is none.
uint8_t* AccessiblePixel(BASEIMAGE* image, int x, int y) {
  // Expansion replaces the pixel buffer, pitch and format, so even a read can change the image,
  // and pixel pointers taken earlier must not be used afterwards.
  if (IsDxt(image->format) && ExpandCompressedBaseImage(image) != 0) return nullptr;
  // As unsigned, a negative coordinate turns into a huge one (-1 becomes 4294967295), so one
  // comparison covers both ends of the range.
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height))
    return nullptr;
  const int bytes = image->format.pixelBytes;
  if (!image->pixels || bytes < 1 || bytes > 4) return nullptr;
  return PixelAt(image, x, y);
}

// The buffer holds 4 bytes, so callers must have checked that bytes is 1 to 4. The two pixels must
// be different ones, as memcpy does not allow overlap.
void SwapPixels(uint8_t* p, uint8_t* q, int bytes) {
  uint8_t t[4];
  std::memcpy(t, p, bytes);
  std::memcpy(p, q, bytes);
  std::memcpy(q, t, bytes);
}

// The pixels of one row in reverse order.
void ReverseRow(uint8_t* row, int width, int bytes) {
  // Width 5 swaps columns 0 and 4, then 1 and 3, and leaves 2 in place; width 0 or 1 swaps
  // nothing.
  for (int a = 0, b = width - 1; a < b; ++a, --b) SwapPixels(row + a * bytes, row + b * bytes, bytes);
}

// Shared pixels belong to someone else and are just let go. Clearing the pointer and the flag
// means that a second call frees nothing and that a buffer stored afterwards counts as the image's
// own.
void FreePixels(BASEIMAGE* image) {
  if (image->pixels && !image->sharedPixels) MemFree(image->pixels);
  image->pixels = nullptr;
  image->sharedPixels = 0;
}

}  // namespace

// The 64-bit result lets callers compare it with their limit before narrowing. DXT sizes round up
// to whole blocks and ignore the pitch: 5 x 5 pixels take 2 x 2 blocks. A pitch of 0 or less means
// rows without padding.
int64_t MipLevelByteSize(const ColorFormat* f, int width, int height, int pitch) {
  if (width < 0 || height < 0) return -1;
  if (IsDxt(*f)) return static_cast<int64_t>((width + 3) / 4) * ((height + 3) / 4) * DxtBlockBytes(f->kind);
  int64_t rowBytes = pitch > 0 ? pitch : static_cast<int64_t>(width) * f->pixelBytes;
  return rowBytes * height;
}

// Writes to the image only once the memory is there, so a failed call leaves it as it was. Pixels
// the image already holds are not freed but overwritten by the new pointer; release them first.
int AllocBaseImage(int width, int height, const ColorFormat* format, BASEIMAGE* image) {
  if (!format || !image || width < 0 || height < 0) return -1;
  int64_t pitch = 0, bytes;
  if (IsDxt(*format)) {
    bytes = MipLevelByteSize(format, width, height, 0);
  } else {
    if (format->pixelBytes == 0) return -1;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15 bytes and get a pitch
    // of 16. A DXT image keeps pitch 0, because it is stored in blocks and not in pixel rows.
    pitch = (static_cast<int64_t>(width) * format->pixelBytes + 3) & ~static_cast<int64_t>(3);
    bytes = pitch * height;
  }
  if (bytes > kMaxBlock) return -1;
  void* pixels = MemAlloc(static_cast<int>(bytes), nullptr, 0);
  if (!pixels) return -1;
  // The caller may pass the image's own format, which is then already in place.
  if (&image->format != format) image->format = *format;
  image->width = width;
  image->height = height;
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels;
  image->mipLevels = 0;
  image->sharedPixels = 0;
  return 0;
}

int AllocArgb32BaseImage(int width, int height, BASEIMAGE* image) {
  ColorFormat f;
  MakeArgb32Format(&f);
  return AllocBaseImage(width, height, &f, image);
}

int AllocXrgb32BaseImage(int width, int height, BASEIMAGE* image) {
  ColorFormat f;
  MakeXrgb32Format(&f);
  return AllocBaseImage(width, height, &f, image);
}

// Clears the size and format along with the pixels, but does not free the structure itself. Shared
// pixels stay with their owner.
int FreeBaseImage(BASEIMAGE* image) {
  if (!image) return -1;
  FreePixels(image);
  std::memset(image, 0, sizeof *image);
  return 0;
}

int BaseImageByteSize(const BASEIMAGE* image) {
  // Each level's size comes from its own width and height (DXT in whole blocks); levels after
  // the first are packed without row padding.
  int levels = image->mipLevels >= 2 ? image->mipLevels : 1;
  // For a 4 x 4 image with 4 bytes per pixel, pitch 16 and three levels, the sum is 64 + 16 + 4 =
  // 84. Each side halves, rounding down, but never goes below 1.
  int64_t total = 0;
  int w = image->width, h = image->height;
  for (int i = 0; i < levels; ++i) {
    total += MipLevelByteSize(&image->format, w, h, i == 0 ? image->pitch : 0);
    // Tested after each level, so the total fits the int returned at the end.
    if (total > kMaxBlock) return -1;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return static_cast<int>(total);
}

// Turns a DXT image into a 32-bit ARGB one in place; any other image is left alone and counts as
// success. On failure the image keeps its compressed pixels and format.
int ExpandCompressedBaseImage(BASEIMAGE* image) {
  if (!IsDxt(image->format)) return 0;
  int64_t bytes = static_cast<int64_t>(image->width) * 4 * image->height;
  if (bytes > kMaxBlock || !image->pixels) return -1;
  uint8_t* pixels = static_cast<uint8_t*>(MemAlloc(static_cast<int>(bytes), nullptr, 0));
  if (!pixels) return -1;
  // Decoding has to come before FreePixels and MakeArgb32Format, since it reads the old pixels and
  // the old kind.
  DecodeDxt(image->format.kind, static_cast<const uint8_t*>(image->pixels), image->width, image->height, pixels,
            image->width * 4);
  FreePixels(image);
  image->pixels = pixels;
  image->pitch = image->width * 4;
  // The new buffer has room for the top level alone, so the mip chain is dropped.
  image->mipLevels = 0;
  MakeArgb32Format(&image->format);
  return 0;
}

int PutBaseImagePixel(BASEIMAGE* image, int x, int y, int r, int g, int b, int a) {
  uint8_t* p = AccessiblePixel(image, x, y);
  if (!p) return -1;
  // The format is read after AccessiblePixel, which may have changed it from DXT to ARGB.
  WriteValue(p, image->format.pixelBytes, PackColor(&image->format, r, g, b, a));
  return 0;
}

// The image is not const because a DXT image gets expanded by the read. On -1 none of the outputs
// is written.
int ReadBaseImagePixel(BASEIMAGE* image, int x, int y, int* r, int* g, int* b, int* a) {
  const uint8_t* p = AccessiblePixel(image, x, y);
  if (!p) return -1;
  const int bytes = image->format.pixelBytes;
  uint32_t v = ReadValue(p, bytes);
  // A one-byte pixel is an index into the palette, whose 4-byte entries are in the order blue,
  // green, red, alpha. Each output may be null here.
  if (bytes == 1) {
    const uint8_t* e = image->format.palette + v * 4;
    if (r) *r = e[2];
    if (g) *g = e[1];
    if (b) *b = e[0];
    if (a) *a = e[3];
    return 0;
  }
  UnpackColor(&image->format, v, r, g, b, a);
  return 0;
}

// Unlike ReadBaseImagePixel it leaves the image unchanged, so a DXT image gives 0 instead of being
// expanded. A position outside also gives 0, which cannot be told from a transparent black pixel.
uint32_t ReadPixelAsArgb(const BASEIMAGE* image, int x, int y) {
  if (!image->pixels || IsDxt(image->format)) return 0;
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height))
    return 0;
  const ColorFormat& f = image->format;
  int bytes = f.pixelBytes;
  if (bytes < 1 || bytes > 4) return 0;
  uint32_t v = ReadValue(PixelAt(image, x, y), bytes);
  if (bytes == 1) {  // the palette entry
    const uint8_t* e = f.palette + v * 4;
    return static_cast<uint32_t>(e[3]) << 24 | static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
  }
  // Each channel left-aligned in its byte, not scaled.
  auto place = [v](uint32_t mask, int shift, int width, int at) -> uint32_t {
    // A channel the format lacks gives 0, so a format without alpha reads as alpha 0. A full 5-bit
    // channel, 31, becomes 31 << 3 = 248, and a full 10-bit one, 1023, becomes 255.
    if (width == 0) return 0;
    uint32_t c = (v & mask) >> shift;
    c = width <= 8 ? c << (8 - width) : c >> (width - 8);
    return (c & 0xFF) << at;
  };
  return place(f.blueMask, f.blueShift, f.blueWidth, 0) | place(f.greenMask, f.greenShift, f.greenWidth, 8) |
         place(f.redMask, f.redShift, f.redWidth, 16) | place(f.alphaMask, f.alphaShift, f.alphaWidth, 24);
}

int ZeroBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height) {
  if (!image->pixels || IsDxt(image->format)) return -1;
  // Only the part inside the image is touched.
  int x1 = x + width, y1 = y + height;
  // The far edges were computed before this, so moving the near edge to 0 does not shift the
  // rectangle: x = -3 with width 5 ends at column 2 and clears columns 0 and 1.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x1 > image->width) x1 = image->width;
  if (y1 > image->height) y1 = image->height;
  // A rectangle wholly outside is a success with nothing to do. On a palette image the cleared
  // pixels become index 0, whatever colour that entry has.
  if (x1 <= x || y1 <= y) return 0;
  for (int row = y; row < y1; ++row)
    std::memset(PixelAt(image, x, row), 0, static_cast<size_t>(x1 - x) * image->format.pixelBytes);
  return 0;
}

// Moves raw pixel values, so palette indices work as well as colours. DXT images are refused here,
// not expanded, and an empty image gives -1.
int MirrorBaseImageX(BASEIMAGE* image) {
  if (image->width == 0 || image->height == 0 || !image->pixels) return -1;
  int bytes = image->format.pixelBytes;
  if (IsDxt(image->format) || bytes < 1 || bytes > 4) return -1;
  for (int y = 0; y < image->height; ++y) ReverseRow(PixelAt(image, 0, y), image->width, bytes);
  return 0;
}

int RotateBaseImage180(BASEIMAGE* image) {
  if (image->format.kind != COLOR_FORMAT_MASKED || !image->pixels) return -1;
  int bytes = image->format.pixelBytes;
  if (bytes < 1 || bytes > 4) return -1;
  const int w = image->width, h = image->height;
  // Each row is exchanged with its counterpart from the other end while the columns run in
  // opposite directions, so one pass does both flips. In a 3 x 2 image (0, 0) trades places with
  // (2, 1).
  for (int i = 0; i < h / 2; ++i) {
    uint8_t* top = PixelAt(image, 0, i);
    uint8_t* bottom = PixelAt(image, 0, h - 1 - i);
    for (int x = 0; x < w; ++x) SwapPixels(top + x * bytes, bottom + (w - 1 - x) * bytes, bytes);
  }
  // This row is its own partner; the loop above would swap each of its pairs twice and so restore
  // it, which is why it is reversed separately.
  if (h & 1) ReverseRow(PixelAt(image, 0, h / 2), w, bytes);  // the middle row of an odd height
  return 0;
}

// Returns 0 without an alpha channel or readable pixels, 1 when every pixel is opaque, 2 when
// alpha is either zero or full with at least one zero, 3 when some value lies between, and -1 for
// a format that is not of the masked kind. An image with no pixels to scan counts as 1.
int ClassifyBaseImageAlpha(const BASEIMAGE* image) {
  const ColorFormat& f = image->format;
  if (f.kind != COLOR_FORMAT_MASKED) return -1;
  if (f.alphaWidth == 0) return 0;
  int bytes = f.pixelBytes;
  if (!image->pixels || bytes < 1 || bytes > 4) return 0;
  // Full alpha depends on the layout: 255 for a palette entry, 15 for a 4-bit channel, 1 for a
  // single bit.
  const uint32_t max = bytes == 1 ? 255 : f.alphaMask >> f.alphaShift;
  bool anyClear = false;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = PixelAt(image, 0, y);
    for (int x = 0; x < image->width; ++x) {
      uint32_t v = ReadValue(row + x * bytes, bytes);
      uint32_t a = bytes == 1 ? f.palette[v * 4 + 3] : (v & f.alphaMask) >> f.alphaShift;
      // One value in between settles the answer, so the scan stops here.
      if (a != 0 && a != max) return 3;
      if (a == 0) anyClear = true;
    }
  }
  return anyClear ? 2 : 1;
}

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMAGE* source,
                      BASEIMAGE* dest) {
  // Either image may be changed by this call, the source too, because a DXT image is expanded in
  // place first.
  if (IsDxt(source->format) && ExpandCompressedBaseImage(source) != 0) return -1;
  if (IsDxt(dest->format) && ExpandCompressedBaseImage(dest) != 0) return -1;
  // Cutting columns off the source's left moves the destination by the same number, so the rest
  // lands where it would have: srcX = -2, destX = 0, width 10 becomes srcX = 0, destX = 2, width
  // 8.
  if (srcX < 0) { destX -= srcX; width += srcX; srcX = 0; }
  if (srcY < 0) { destY -= srcY; height += srcY; srcY = 0; }
  // Runs after the source was clipped and can only raise srcX, so srcX stays at 0 or above.
  if (destX < 0) { srcX -= destX; width += destX; destX = 0; }
  if (destY < 0) { srcY -= destY; height += destY; destY = 0; }
  if (destX + width > dest->width) width = dest->width - destX;
  if (srcX + width > source->width) width = source->width - srcX;
  if (destY + height > dest->height) height = dest->height - destY;
  if (srcY + height > source->height) height = source->height - srcY;
  // Must come before ConvertBlt, which reports an empty rectangle as an error, whereas here it is
  // a success.
  if (width <= 0 || height <= 0) return 0;
  RECT rect{srcX, srcY, srcX + width, srcY + height};
  ConvertBltOptions options;
  options.paletteRemap = 1;
  int result = ConvertBlt(PixelBlockOf(*dest), PixelBlockOf(*source), nullptr, destX, destY, rect, options);
  // A palette index copy returns the largest index it copied, so just negative results mean
  // failure.
  return result < 0 ? -1 : 0;
}

int CopyBaseImageWhole(int destX, int destY, BASEIMAGE* source, BASEIMAGE* dest) {
  return CopyBaseImageRect(0, 0, source->width, source->height, destX, destY, source, dest);
}

int ResampleBaseImageRect(int sx1, int sy1, int sx2, int sy2, BASEIMAGE* source, int dx1, int dy1, int dx2, int dy2,
                          BASEIMAGE* dest, int bilinear) {
  // The rectangles are not clipped; they must lie inside their images and be non-empty, which also
  // keeps dw and dh from being 0 in the divisions below.
  if (!(0 <= sx1 && sx1 < sx2 && sx2 <= source->width && 0 <= sy1 && sy1 < sy2 && sy2 <= source->height)) return -1;
  if (!(0 <= dx1 && dx1 < dx2 && dx2 <= dest->width && 0 <= dy1 && dy1 < dy2 && dy2 <= dest->height)) return -1;
  const int sw = sx2 - sx1, sh = sy2 - sy1, dw = dx2 - dx1, dh = dy2 - dy1;
  // Equal sizes need no resampling, so the bilinear flag has no effect on them.
  if (sw == dw && sh == dh) return CopyBaseImageRect(sx1, sy1, sw, sh, dx1, dy1, source, dest);
  if (IsDxt(source->format) && ExpandCompressedBaseImage(source) != 0) return -1;
  // Positions are 16.16 fixed point: 100 columns stretched to 200 give a step of 0x8000, half a
  // pixel, so without filtering each column is used twice. The division rounds down, so the last
  // position stays inside the source rectangle. The shift needs source sizes below 65536.
  const uint32_t stepX = (static_cast<uint32_t>(sw) << 16) / static_cast<uint32_t>(dw);
  const uint32_t stepY = (static_cast<uint32_t>(sh) << 16) / static_cast<uint32_t>(dh);
  uint32_t py = static_cast<uint32_t>(sy1) << 16;
  for (int i = 0; i < dh; ++i, py += stepY) {
    uint32_t px = static_cast<uint32_t>(sx1) << 16;
    for (int j = 0; j < dw; ++j, px += stepX) {
      int x = static_cast<int>(px >> 16), y = static_cast<int>(py >> 16);
      int r, g, b, a;
      if (!bilinear) {
        if (ReadBaseImagePixel(source, x, y, &r, &g, &b, &a) != 0) continue;
      } else {
        // Neighbours past the right column or the bottom row repeat the last one.
        int x1 = x + 1 < source->width ? x + 1 : x, y1 = y + 1 < source->height ? y + 1 : y;
        // The neighbours are limited by the image and not by the source rectangle, so its last
        // column and row can blend with pixels just outside it.
        int c[4][4];
        ReadBaseImagePixel(source, x, y, &c[0][0], &c[0][1], &c[0][2], &c[0][3]);
        ReadBaseImagePixel(source, x1, y, &c[1][0], &c[1][1], &c[1][2], &c[1][3]);
        ReadBaseImagePixel(source, x, y1, &c[2][0], &c[2][1], &c[2][2], &c[2][3]);
        ReadBaseImagePixel(source, x1, y1, &c[3][0], &c[3][1], &c[3][2], &c[3][3]);
        uint32_t u = px & 0xFFFF, v = py & 0xFFFF;
        // Using 65535 and not 65536 keeps the largest product, 65535 x 65535, within 32 bits. The
        // weights add up to slightly less than 65536: with u = v = 0 the first is 65534 and the
        // rest 0, so a value of 255 comes out as 254.
        uint32_t w[4] = {((65535 - u) * (65535 - v)) >> 16, (u * (65535 - v)) >> 16, ((65535 - u) * v) >> 16,
                         (u * v) >> 16};
        int out[4];
        for (int k = 0; k < 4; ++k) {
          uint64_t sum = 0;
          for (int n = 0; n < 4; ++n) sum += static_cast<uint64_t>(w[n]) * static_cast<uint32_t>(c[n][k]);
          out[k] = static_cast<int>(sum >> 16);
        }
        r = out[0]; g = out[1]; b = out[2]; a = out[3];
      }
      PutBaseImagePixel(dest, dx1 + j, dy1 + i, r, g, b, a);
    }
  }
  return 0;
}

int HalveImageRect(const ColorFormat* f, void* destPixels, int destPitch, const void* sourcePixels, int sourcePitch,
                   int destX, int sourceX, int sourceY, int sourceWidth, int sourceHeight) {
  const int bytes = f->pixelBytes;
  if (bytes != 2 && bytes != 4) return -1;
  if (sourceWidth <= 0 || sourceHeight <= 0) return -1;
  // Each side must be even or exactly 1; a side of 1 stays 1 and is not averaged in that
  // direction.
  if ((sourceWidth & 1 && sourceWidth != 1) || (sourceHeight & 1 && sourceHeight != 1)) return -1;
  const uint32_t masks[4] = {f->redMask, f->greenMask, f->blueMask, f->alphaMask};
  const int shifts[4] = {f->redShift, f->greenShift, f->blueShift, f->alphaShift};
  const int outW = sourceWidth > 1 ? sourceWidth / 2 : 1, outH = sourceHeight > 1 ? sourceHeight / 2 : 1;
  const int stepX = sourceWidth > 1 ? 1 : 0, stepY = sourceHeight > 1 ? 1 : 0;
  // The shift divides by the number of distinct pixels: 2 for a 2 x 2 box, 1 for a pair, 0 for a
  // single pixel.
  const int shift = stepX + stepY;
  const uint8_t* src = static_cast<const uint8_t*>(sourcePixels);
  uint8_t* dst = static_cast<uint8_t*>(destPixels);
  for (int j = 0; j < outH; ++j) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(sourceY + j * 2 * stepY) * sourcePitch;
    const uint8_t* r1 = r0 + (stepY ? sourcePitch : 0);
    // There is a destination column but no destination row, so destPixels must point at the first
    // row to write.
    uint8_t* out = dst + static_cast<ptrdiff_t>(j) * destPitch;
    for (int i = 0; i < outW; ++i) {
      int x0 = sourceX + i * 2 * stepX, x1 = x0 + stepX;
      uint32_t p[4] = {ReadValue(r0 + x0 * bytes, bytes), ReadValue(r0 + x1 * bytes, bytes),
                       ReadValue(r1 + x0 * bytes, bytes), ReadValue(r1 + x1 * bytes, bytes)};
      int count = (stepX ? 2 : 1) * (stepY ? 2 : 1);
      uint32_t value = 0;
      for (int c = 0; c < 4; ++c) {
        // Channels are averaged one at a time, so that a sum cannot carry into its neighbour. Four
        // 5-bit values 31, 31, 30, 30 add up to 122, and 122 >> 2 gives 30.
        if (!masks[c]) continue;
        uint64_t sum = 0;
        // Without a step the same pixel is read twice; take the distinct ones only.
        if (count == 4) for (int n = 0; n < 4; ++n) sum += (p[n] & masks[c]) >> shifts[c];
        else if (stepX) sum = ((p[0] & masks[c]) >> shifts[c]) + ((p[1] & masks[c]) >> shifts[c]);
        else if (stepY) sum = ((p[0] & masks[c]) >> shifts[c]) + ((p[2] & masks[c]) >> shifts[c]);
        else sum = (p[0] & masks[c]) >> shifts[c];
        value |= (static_cast<uint32_t>(sum >> shift) << shifts[c]) & masks[c];
      }
      // Bits that belong to no channel cannot be averaged and come from the top left pixel.
      value |= p[0] & f->fillerMask;
      WriteValue(out + static_cast<ptrdiff_t>(destX + i) * bytes, bytes, value);
    }
  }
  return 0;
}

int BaseImageFromDIB(const BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy) {
  if (!info || !bits || !image) return -1;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Whatever the image held is forgotten without being freed, so it must not own pixels on entry.
  std::memset(image, 0, sizeof *image);
  // The header size is tested first because a 12-byte core header lays out its fields differently.
  // A negative height marks a top-down bitmap; INT32_MIN has no positive counterpart, so it takes
  // the other path and is refused there.
  const bool topDown = h.biSize >= 40 && h.biHeight < 0 && h.biHeight != INT32_MIN && h.biWidth > 0;
  const bool direct = topDown && (h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32) &&
                      (h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && h.biBitCount != 24));
  if (direct) {
    if (h.biCompression == BI_BITFIELDS) {
      DWORD masks[3];
      // With BI_BITFIELDS the three colour masks follow the first 40 bytes of the header.
      std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + 40, sizeof masks);
      MakeMaskFormat(&image->format, h.biBitCount, masks[0], masks[1], masks[2], 0);
    } else if (h.biBitCount == 16) {
      // An uncompressed 16-bit bitmap without masks is 5-5-5 by definition.
      image->format = *FormatOfD3DFormat(D3DFMT_X1R5G5B5);
    } else if (h.biBitCount == 24) {
      MakeRgb24Format(&image->format);
    } else {
      MakeXrgb32Format(&image->format);  // the fourth byte of a 32-bit bitmap is unused
    }
    long long pitch = DibRowPitch(h.biWidth, h.biBitCount);
    long long height = -static_cast<long long>(h.biHeight);
    if (pitch < 0 || pitch * height > kMaxBlock) return -1;
    image->width = h.biWidth;
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(pitch);
    if (copy) {
      image->pixels = MemAlloc(static_cast<int>(pitch * height), nullptr, 0);
      if (!image->pixels)
        return LogWrite("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
      std::memcpy(image->pixels, bits, static_cast<size_t>(pitch * height));
    } else {
      // The image now works directly on the caller's memory: changing its pixels changes the
      // bitmap, and the bitmap must outlive the image.
      image->pixels = const_cast<void*>(bits);
      image->sharedPixels = 1;  // the bitmap's owner frees them
    }
    return 0;
  }

  // Every other bitmap is redrawn as a top-down 24-bit one.
  long long width = h.biSize == 12 ? reinterpret_cast<const BITMAPCOREHEADER*>(info)->bcWidth : h.biWidth;
  long long height = h.biSize == 12 ? reinterpret_cast<const BITMAPCOREHEADER*>(info)->bcHeight : h.biHeight;
  // The direction of the rows no longer matters, as the redrawn image is top-down either way.
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || height > 0x7FFFFFFF) return LogWrite("ＤＩＢの作成に失敗しました3\n");
  size_t infoBytes, bitsBytes;
  DibSizesFromHeader(info, &infoBytes, &bitsBytes);
  // Success becomes 1 here, to tell the caller that the pixels are a converted copy. The copy flag
  // plays no part on this path; the image owns its pixels in any case.
  return RedrawDibAs24Bit(info, infoBytes, bits, bitsBytes, static_cast<int>(width), static_cast<int>(height), image)
             == 0 ? 1 : -1;
}

// Lets GDI do the decoding: the bitmap is drawn into a temporary 24-bit section, whose rows are
// then copied into a newly allocated image.
int RedrawDibAs24Bit(const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes, int width,
                     int height, BASEIMAGE* image) {
  const long long pitch = DibRowPitch(width, 24);
  BITMAPINFO target{};
  target.bmiHeader.biSize = 40;
  target.bmiHeader.biWidth = width;
  // The negative height makes the section top-down, matching the row order of a base image.
  target.bmiHeader.biHeight = -height;
  target.bmiHeader.biPlanes = 1;
  target.bmiHeader.biBitCount = 24;
  target.bmiHeader.biCompression = BI_RGB;
  void* targetBits = nullptr;
  HBITMAP section = width > 0 && height > 0 && pitch >= 0 && pitch * height <= kMaxBlock
                        ? CreateDIBSection(nullptr, &target, DIB_RGB_COLORS, &targetBits, nullptr, 0)
                        : nullptr;
  if (!section) return LogWrite("ＤＩＢの作成に失敗しました3\n");
  // Anything but the full number of rows counts as failure, so a partly drawn bitmap is never
  // returned.
  if (SetDIBitsChecked(nullptr, section, 0, static_cast<UINT>(height), bits, bitsBytes, info, infoBytes,
                       DIB_RGB_COLORS) != height) {
    DeleteObject(section);
    return LogWrite("ＤＩＢの作成に失敗しました3\n");
  }
  ColorFormat rgb;
  MakeRgb24Format(&rgb);
  if (AllocBaseImage(width, height, &rgb, image) != 0) {
    DeleteObject(section);
    std::memset(image, 0, sizeof *image);
    return LogWrite("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
  }
  // One copy is enough because both sides pad 24-bit rows to 4 bytes; width 5 gives 16 on each. It
  // must precede DeleteObject, which frees the section's bits.
  std::memcpy(image->pixels, targetBits, static_cast<size_t>(pitch * height));
  DeleteObject(section);
  return 0;
}

int BaseImageToDIB(const BASEIMAGE* image, BITMAPINFO* info, void** bits, int forceCopy, int force24) {
  if (!image || !info || !bits || !image->pixels) return -1;
  const ColorFormat& f = image->format;
  if (f.kind != COLOR_FORMAT_MASKED || f.pixelBytes < 1 || f.pixelBytes > 4) return -1;
  // Clears the header and all 256 colours even when the result has 24 bits, so the caller's buffer
  // must have that room every time.
  std::memset(info, 0, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = 40;
  h.biWidth = image->width;
  h.biHeight = -image->height;
  h.biPlanes = 1;
  h.biCompression = BI_RGB;
  // Palette images stay 8-bit unless force24 is set; every other layout goes out as 24-bit, which
  // drops any alpha.
  const bool eightBit = f.pixelBytes == 1 && !force24;
  const int bitCount = eightBit ? 8 : 24;
  h.biBitCount = static_cast<WORD>(bitCount);
  const long long pitch = DibRowPitch(image->width, bitCount);
  if (pitch < 0 || pitch * image->height > kMaxBlock) return -1;
  h.biSizeImage = static_cast<DWORD>(pitch * image->height);
  if (eightBit) {
    RGBQUAD* colors = info->bmiColors;
    for (int i = 0; i < 256; ++i) {
      colors[i].rgbBlue = f.palette[i * 4];
      colors[i].rgbGreen = f.palette[i * 4 + 1];
      colors[i].rgbRed = f.palette[i * 4 + 2];
      colors[i].rgbReserved = 0;
    }
  }
  // The masks are compared as well as the depth, since 24-bit pixels with another channel order
  // have to be converted.
  const bool isRgb24 = f.bitDepth == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
  // The image's own pixels can serve only if its rows are padded as a bitmap's are: an 8-bit image
  // 5 pixels wide needs pitch 8. The caller must not free bits obtained this way, and they last no
  // longer than the image's pixels.
  if ((eightBit || isRgb24) && !forceCopy && pitch == image->pitch) {
    *bits = image->pixels;
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(MemAlloc(static_cast<int>(pitch * image->height), nullptr, 0));
  if (!out) return -1;
  if (eightBit || isRgb24) {
    const size_t rowBytes = static_cast<size_t>(image->width) * (eightBit ? 1 : 3);
    for (int y = 0; y < image->height; ++y) {
      std::memcpy(out + y * pitch, static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch,
                  rowBytes);
      // Zeroes the row padding, which would otherwise keep whatever the new memory contained.
      std::memset(out + y * pitch + rowBytes, 0, static_cast<size_t>(pitch) - rowBytes);
    }
  } else {
    ColorFormat rgb;
    MakeRgb24Format(&rgb);
    PixelBlock dest{out, static_cast<int>(pitch), &rgb, image->width, image->height};
    RECT rect{0, 0, image->width, image->height};
    // ConvertBlt fails on an empty rectangle, so an empty image skips it and still succeeds.
    if (image->width > 0 && image->height > 0 &&
        ConvertBlt(dest, PixelBlockOf(*image), nullptr, 0, 0, rect, ConvertBltOptions{}) < 0) {
      MemFree(out);
      return -1;
    }
  }
  *bits = out;
  return 1;
}

// ---- the soft-image handle type ----------------------------------------------------------

namespace {
// The cast works because the header is the first member of SoftImageRecord. This releases the
// pixels and not the record.
int DeleteSoftImageRecord(HandleHeader* header) {
  FreeBaseImage(&reinterpret_cast<SoftImageRecord*>(header)->image);
  return 0;
}
HandleTypeTable* SoftImageTable() { return HandleTableOf(HANDLETYPE_SOFTIMAGE); }
}  // namespace

int InitializeSoftImageHandles() {
  // Has to run before the first soft image is created, as it registers the record size and the
  // function that frees the pixels.
  return HandleTypeRegister(HANDLETYPE_SOFTIMAGE, sizeof(SoftImageRecord), nullptr, DeleteSoftImageRecord);
}

int DeleteAllSoftImages() { return HandleDeleteAll(SoftImageTable()); }

int TerminateSoftImageHandles() { return HandleTypeTerminate(SoftImageTable()); }

int CreateSoftImage(int width, int height, const ColorFormat* format) {
  int handle = HandleCreate(SoftImageTable());
  if (handle < 0) return -1;
  BASEIMAGE* image = GetSoftImage(handle);
  // If the allocation fails the new handle is deleted again, so the caller gets either a handle
  // with pixels or -1 and nothing to clean up.
  if (!image || AllocBaseImage(width, height, format, image) != 0) {
    HandleDelete(SoftImageTable(), handle);
    return -1;
  }
  return handle;
}

// The pointer leads into the handle's record, so it must not be kept after the handle is deleted.
BASEIMAGE* GetSoftImage(int handle) {
  HandleHeader* header = HandleLookup(SoftImageTable(), handle);
  return header ? &reinterpret_cast<SoftImageRecord*>(header)->image : nullptr;
}

int DeleteSoftImage(int handle) { return HandleDelete(SoftImageTable(), handle); }
