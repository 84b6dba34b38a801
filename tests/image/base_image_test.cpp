// Base images: sizes, pixel access, the rectangle operations, DXT decoding and bitmaps.
#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "core/handle.h"
#include "core/memory.h"
#include "image/base_image.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

// Frees the image when the test's scope ends, also when a failed ASSERT leaves the test early. The
// image starts zeroed, so the destructor never sees indeterminate fields. Do not copy an Owned:
// both copies would free the same pixels.
struct Owned {
  BASEIMAGE image{};
  ~Owned() { FreeBaseImage(&image); }
};

// Takes the 32-bit format as a base and overrides what differs for blocks. A DXT1 block holds 16
// pixels in 8 bytes, so 4 bits each; the other kinds use 16 bytes, so 8 bits. A single pixel has
// no byte size of its own, hence 0.
ColorFormat DxtFormat(uint32_t kind) {
  ColorFormat f;
  MakeArgb32Format(&f);
  f.kind = kind;
  f.bitDepth = kind == COLOR_FORMAT_DXT1 ? 4 : 8;
  f.pixelBytes = 0;
  return f;
}

TEST(BaseImage, ByteSizeCountsEachLevelFromItsOwnSize) {
  struct Case {
    uint32_t kind;
    int width, height, levels;
    int expected;
  };
  // Sizes are counted in blocks of 4 x 4 pixels, rounded up on each side. 64 x 64 in DXT1 is 16 x
  // 16 blocks of 8 bytes, 2048; the next levels have 8 x 8 and 4 x 4 blocks. Levels smaller than a
  // block still take a whole one, so the DXT5 case is three times 16. A level count of 0 is
  // treated as one level.
  const Case cases[] = {
      {COLOR_FORMAT_DXT1, 64, 64, 3, 2048 + 512 + 128},
      {COLOR_FORMAT_DXT5, 4, 4, 3, 16 + 16 + 16},
      {COLOR_FORMAT_DXT1, 8, 8, 4, 32 + 8 + 8 + 8},
      {COLOR_FORMAT_DXT1, 2, 2, 0, 8},           // a 2 x 2 DXT image is one whole block
      {COLOR_FORMAT_DXT3, 6, 10, 0, 2 * 3 * 16},  // partial blocks count whole
      {COLOR_FORMAT_DXT1, 16, 4, 3, 32 + 16 + 8},  // 16x4, 8x2, 4x1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind " << c.kind);
    BASEIMAGE image{};
    // No pixels are allocated: the size comes from the format, the sides and the level count
    // alone.
    image.format = DxtFormat(c.kind);
    image.width = c.width;
    image.height = c.height;
    image.mipLevels = c.levels;
    EXPECT_EQ(BaseImageByteSize(&image), c.expected);
  }
  // Masked pixels: the first level with the pitch, the next ones packed; a side stays 1.
  BASEIMAGE image{};
  MakeArgb32Format(&image.format);
  image.width = 8;
  image.height = 2;
  // Wider than the 32 bytes that eight pixels need, to show that the first level counts its
  // padding: 40 * 2 = 80. The later levels have none: 4, 2 and 1 pixels of 4 bytes give 16, 8 and
  // 4.
  image.pitch = 40;
  image.mipLevels = 4;  // 8x2, 4x1, 2x1, 1x1
  EXPECT_EQ(BaseImageByteSize(&image), 80 + 16 + 8 + 4);
  // This format has 8 bytes a pixel, so the pitch of 64 set below is exactly one row of eight, and
  // two rows make 128.
  image.format = *FormatOfD3DFormat(D3DFMT_A16B16G16R16F);
  image.pitch = 64;
  image.mipLevels = 0;
  EXPECT_EQ(BaseImageByteSize(&image), 128);
}

TEST(BaseImage, AllocPutAndRead) {
  Owned o;
  ASSERT_EQ(AllocBaseImage(5, 3, FormatOfD3DFormat(D3DFMT_R8G8B8), &o.image), 0);
  // Five pixels of 3 bytes are 15, rounded up to a multiple of 4.
  EXPECT_EQ(o.image.pitch, 16);
  EXPECT_EQ(o.image.mipLevels, 0);
  EXPECT_EQ(PutBaseImagePixel(&o.image, 4, 2, 10, 20, 30, 0), 0);
  // Columns run from 0 to 4, so 5 is the first one outside. Both writes outside the image must be
  // refused, not wrapped into a neighbouring row.
  EXPECT_EQ(PutBaseImagePixel(&o.image, 5, 0, 1, 1, 1, 0), -1);
  EXPECT_EQ(PutBaseImagePixel(&o.image, -1, 0, 1, 1, 1, 0), -1);
  int r, g, b, a;
  EXPECT_EQ(ReadBaseImagePixel(&o.image, 4, 2, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(ReadBaseImagePixel(&o.image, 0, 3, &r, &g, &b, &a), -1);
  // The format has no alpha, so the top byte reads as 0; 10, 20 and 30 are 0A, 14 and 1E.
  EXPECT_EQ(ReadPixelAsArgb(&o.image, 4, 2), 0x0A141Eu);

  Owned p;
  ColorFormat gray;
  MakeGrayFormat(&gray);
  // Palette entries take 4 bytes, so this is the last byte of entry 7. It is set before the
  // allocation because the image gets its palette from the format passed in.
  gray.palette[7 * 4 + 3] = 99;
  ASSERT_EQ(AllocBaseImage(2, 2, &gray, &p.image), 0);
  // On a grey image the colour 7 is stored as palette index 7. The alpha passed here is 0, yet 99
  // is read back, because alpha comes from the entry.
  EXPECT_EQ(PutBaseImagePixel(&p.image, 1, 1, 7, 7, 7, 0), 0);
  EXPECT_EQ(ReadBaseImagePixel(&p.image, 1, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(a, 99);  // the entry's alpha byte

  Owned q;
  ASSERT_EQ(AllocBaseImage(1, 1, FormatOfD3DFormat(D3DFMT_A4R4G4B4), &q.image), 0);
  // Each channel keeps its upper four bits, and these values have nothing in the lower ones.
  // Scaling to the full range would turn F0 into FF and 80 into 88.
  PutBaseImagePixel(&q.image, 0, 0, 0xF0, 0x80, 0x10, 0x70);
  EXPECT_EQ(ReadPixelAsArgb(&q.image, 0, 0), 0x70F08010u);  // left-aligned, not scaled
}

TEST(BaseImage, MirrorRotateAndZero) {
  Owned o;
  ASSERT_EQ(AllocXrgb32BaseImage(3, 3, &o.image), 0);
  // Each pixel's red is its own index, 0 to 8, so every later check can tell where a pixel came
  // from.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) PutBaseImagePixel(&o.image, x, y, y * 3 + x, 0, 0, 0);
  // Reads the current state of the image at each call, so it stays valid across the operations
  // below. The channels that are not needed are passed as null.
  auto red = [&](int x, int y) {
    int r;
    ReadBaseImagePixel(&o.image, x, y, &r, nullptr, nullptr, nullptr);
    return r;
  };
  ASSERT_EQ(RotateBaseImage180(&o.image), 0);
  // The middle row of an odd height turns too.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(red(x, y), 8 - (y * 3 + x)) << x << "," << y;
  // Works on the rotated image: its top row is 8, 7, 6 and becomes 6, 7, 8, while the centre stays
  // 4.
  ASSERT_EQ(MirrorBaseImageX(&o.image), 0);
  EXPECT_EQ(red(0, 0), 6);
  EXPECT_EQ(red(2, 0), 8);
  EXPECT_EQ(red(1, 1), 4);
  ASSERT_EQ(ZeroBaseImageRect(&o.image, 1, 1, 5, 5), 0);  // clipped to the image
  EXPECT_EQ(ReadPixelAsArgb(&o.image, 2, 2), 0u);
  // The pixel left of the cleared area must survive. Its row was 5, 4, 3 after the rotation and is
  // 3, 4, 5 after the mirroring.
  EXPECT_EQ(ReadPixelAsArgb(&o.image, 0, 1) & 0xFF0000, 3u << 16);
  BASEIMAGE empty{};
  // A zeroed image is refused, and so is the DXT image without pixels below.
  EXPECT_EQ(MirrorBaseImageX(&empty), -1);
  BASEIMAGE dxt{};
  dxt.format = DxtFormat(COLOR_FORMAT_DXT1);
  EXPECT_EQ(RotateBaseImage180(&dxt), -1);
}

// The results seen here are 0 for a format without alpha, 1 when every alpha is at its maximum, 2
// when there are only zeros and maxima, 3 as soon as a value lies between, and -1 for a DXT image
// that has no pixels.
TEST(BaseImage, ClassifyAlpha) {
  Owned o;
  ASSERT_EQ(AllocArgb32BaseImage(2, 1, &o.image), 0);
  PutBaseImagePixel(&o.image, 0, 0, 1, 1, 1, 255);
  PutBaseImagePixel(&o.image, 1, 0, 1, 1, 1, 255);
  EXPECT_EQ(ClassifyBaseImageAlpha(&o.image), 1);
  PutBaseImagePixel(&o.image, 1, 0, 1, 1, 1, 0);
  EXPECT_EQ(ClassifyBaseImageAlpha(&o.image), 2);
  // The pixels now have alpha 128 and 0; the single value in between is enough for class 3.
  PutBaseImagePixel(&o.image, 0, 0, 1, 1, 1, 128);
  EXPECT_EQ(ClassifyBaseImageAlpha(&o.image), 3);
  Owned x;
  ASSERT_EQ(AllocXrgb32BaseImage(1, 1, &x.image), 0);
  EXPECT_EQ(ClassifyBaseImageAlpha(&x.image), 0);
  BASEIMAGE dxt{};
  dxt.format = DxtFormat(COLOR_FORMAT_DXT5);
  EXPECT_EQ(ClassifyBaseImageAlpha(&dxt), -1);
  Owned a1;
  ASSERT_EQ(AllocBaseImage(1, 1, FormatOfD3DFormat(D3DFMT_A1R5G5B5), &a1.image), 0);
  // 255 is stored as a single set bit, which left-aligned would be only 128, so the class has to
  // be judged by the format's own maximum.
  PutBaseImagePixel(&a1.image, 0, 0, 0, 0, 0, 255);
  EXPECT_EQ(ClassifyBaseImageAlpha(&a1.image), 1);  // the maximum of a 1-bit alpha
}

TEST(BaseImage, CopyRectClips) {
  Owned src, dst;
  ASSERT_EQ(AllocXrgb32BaseImage(8, 4, &src.image), 0);
  ASSERT_EQ(AllocXrgb32BaseImage(8, 4, &dst.image), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) PutBaseImagePixel(&src.image, x, y, x + 1, y + 1, 0, 0);
  // Clears the destination so that a pixel the copy did not reach reads as 0. No source pixel is
  // 0, since red is x + 1 and green is y + 1.
  ZeroBaseImageRect(&dst.image, 0, 0, 8, 4);
  // A source x of -3 copies from source x 0 into destination x + 3, 3 narrower.
  EXPECT_EQ(CopyBaseImageRect(-3, 0, 5, 1, 1, 0, &src.image, &dst.image), 0);
  // The width 5 from -3 leaves source columns 0 and 1. The destination start moves by the same 3,
  // from 1 to 4, so columns 4 and 5 are written and 3 and 6 stay empty.
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 3, 0), 0u);
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 4, 0) & 0xFFFFFF, 0x010100u);
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 5, 0) & 0xFFFFFF, 0x020100u);
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 6, 0), 0u);
  // Past the right and bottom edges of both images; nothing left is still success.
  EXPECT_EQ(CopyBaseImageRect(6, 2, 10, 10, 0, 3, &src.image, &dst.image), 0);
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 0, 3) & 0xFFFFFF, 0x070300u);
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 2, 3), 0u);
  // The destination starts just past the last column, 7, so nothing is copied.
  EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, 8, 0, &src.image, &dst.image), 0);
  // A negative destination moves the source start as well: (2, 2) lands at (0, 0), which gives red
  // 3 and green 3.
  EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, -2, -2, &src.image, &dst.image), 0);
  EXPECT_EQ(ReadPixelAsArgb(&dst.image, 0, 0) & 0xFFFFFF, 0x030300u);
}

TEST(BaseImage, ResampleAndHalve) {
  Owned src, dst;
  ASSERT_EQ(AllocXrgb32BaseImage(2, 1, &src.image), 0);
  ASSERT_EQ(AllocXrgb32BaseImage(4, 1, &dst.image), 0);
  PutBaseImagePixel(&src.image, 0, 0, 0, 0, 0, 0);
  PutBaseImagePixel(&src.image, 1, 0, 200, 0, 0, 0);
  // With a last argument of 0 the nearest source pixel is taken. Two columns spread over four give
  // the source positions 0, 0.5, 1 and 1.5, cut down to 0, 0, 1 and 1.
  ASSERT_EQ(ResampleBaseImageRect(0, 0, 2, 1, &src.image, 0, 0, 4, 1, &dst.image, 0), 0);
  int r[4];
  for (int i = 0; i < 4; ++i) ReadBaseImagePixel(&dst.image, i, 0, &r[i], nullptr, nullptr, nullptr);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 200);
  EXPECT_EQ(r[3], 200);
  // A last argument of 1 blends neighbours at those same positions: 0.5 lies midway between 0 and
  // 200 and gives 100.
  ASSERT_EQ(ResampleBaseImageRect(0, 0, 2, 1, &src.image, 0, 0, 4, 1, &dst.image, 1), 0);
  for (int i = 0; i < 4; ++i) ReadBaseImagePixel(&dst.image, i, 0, &r[i], nullptr, nullptr, nullptr);
  EXPECT_EQ(r[0], 0);
  EXPECT_NEAR(r[1], 100, 1);
  EXPECT_NEAR(r[2], 200, 1);
  EXPECT_NEAR(r[3], 200, 1);  // the right neighbour repeats the last column
  // A source area past the image is an error here, not clipped as in CopyBaseImageRect. The
  // rectangle is given by its right and bottom edges, not by width and height, so (1, 0, 1, 1) in
  // the next call has no width and is refused too.
  EXPECT_EQ(ResampleBaseImageRect(0, 0, 3, 1, &src.image, 0, 0, 4, 1, &dst.image, 0), -1);
  EXPECT_EQ(ResampleBaseImageRect(1, 0, 1, 1, &src.image, 0, 0, 4, 1, &dst.image, 0), -1);

  const ColorFormat& f = *FormatOfD3DFormat(D3DFMT_A8R8G8B8);
  uint32_t pixels[2][4] = {{0x10203040, 0x30405060, 0x00000000, 0xFFFFFFFF}, {0x50607080, 0x70809000, 0x00000000, 0xFFFFFFFF}};
  uint32_t out[2] = {0, 0};
  ASSERT_EQ(HalveImageRect(&f, out, 8, pixels, 16, 0, 0, 0, 4, 2), 0);
  // Alpha, for example, is (10 + 30 + 50 + 70) / 4 = 40 in hexadecimal. The second block has two
  // 00 and two FF per channel, a mean of 127.5, which is cut to 7F.
  EXPECT_EQ(out[0], 0x40506048u);  // each channel the mean of its 2 x 2 block
  EXPECT_EQ(out[1], 0x7F7F7F7Fu);
  // An odd width above 1 cannot be split into pairs and is refused.
  EXPECT_EQ(HalveImageRect(&f, out, 8, pixels, 16, 0, 0, 0, 3, 2), -1);
  uint32_t line[1];
  // With a height of 1 only the two pixels side by side are averaged: 10 and 30 give 20.
  ASSERT_EQ(HalveImageRect(&f, line, 4, pixels, 16, 0, 0, 0, 2, 1), 0);
  EXPECT_EQ(line[0], 0x20304050u);
  // A side of 1 is not halved, so the single pixel at (3, 1) is copied as it is.
  ASSERT_EQ(HalveImageRect(&f, line, 4, pixels, 16, 0, 3, 1, 1, 1), 0);
  EXPECT_EQ(line[0], 0xFFFFFFFFu);
  // The area itself would be fine; it is the 24-bit format that is refused.
  EXPECT_EQ(HalveImageRect(FormatOfD3DFormat(D3DFMT_R8G8B8), line, 4, pixels, 16, 0, 0, 0, 2, 2), -1);
}

TEST(BaseImage, DxtDecoding) {
  // DXT1, four-colour block: end points red and blue; indices 0, 1, 2, 3 along the row.
  const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  // DXT1, three-colour block (first end point not greater): index 3 is transparent black.
  const uint8_t dxt1t[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
  // DXT3: explicit alpha 0, 5, 10, 15 per row; colour white.
  const uint8_t dxt3[16] = {0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0x50, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // DXT5: alpha end points 255 and 0 (eight-value ramp), every index 1: the second end point.
  const uint8_t dxt5[16] = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // DXT2: premultiplied; colour end point (16,16,16) at alpha 8 * 17 is divided back.
  uint8_t dxt2[16] = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0, 0, 0, 0, 0, 0, 0, 0};
  // Packs red, green and blue into 5, 6 and 5 bits. Both end points get this value, low byte
  // first, after the 8 bytes of alpha, so the block has one colour throughout.
  const uint16_t c565 = (16 << 11) | (32 << 5) | 16;
  dxt2[8] = dxt2[10] = static_cast<uint8_t>(c565);
  dxt2[9] = dxt2[11] = static_cast<uint8_t>(c565 >> 8);
  struct Case {
    uint32_t kind;
    const uint8_t* block;
    int blockBytes;
    uint32_t expected[4];  // the first row
  };
  // Index 2 is two thirds of the first end point and one third of the second, here red 170 and
  // blue 85; index 3 is the reverse.
  const uint32_t mid1 = 0xFF000000 | ((2 * 255 + 0) / 3) << 16 | ((255 + 0) / 3);
  const uint32_t mid2 = 0xFF000000 | (255 / 3) << 16 | ((2 * 255) / 3);
  // Colour end points widen by repeating their top bits: the 5-bit 16 is 132, the nearest of
  // 16 * 255 / 31 = 131.6, as the device samples it.
  const int g16 = 132;
  // Undoes the multiplication by alpha: 132 * 255 / 136 is 247.5, cut to 247 by the integer
  // division.
  const int premultipliedBack = g16 * 255 / 136;
  // The 4-bit alphas of the DXT3 block widen by a factor of 17, so 5 becomes 55 and 10 becomes AA
  // in hexadecimal. The DXT2 block is tested on its own below, since its colours also have to be
  // divided by alpha.
  const Case cases[] = {
      {COLOR_FORMAT_DXT1, dxt1, 8, {0xFFFF0000, 0xFF0000FF, mid1, mid2}},
      {COLOR_FORMAT_DXT1, dxt1t, 8, {0xFF0000FF, 0xFFFF0000, 0xFF800080, 0x00000000}},  // halves round
      {COLOR_FORMAT_DXT3, dxt3, 16, {0x00FFFFFF, 0x55FFFFFF, 0xAAFFFFFF, 0xFFFFFFFF}},
      {COLOR_FORMAT_DXT5, dxt5, 16, {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    BASEIMAGE image{};
    image.format = DxtFormat(c.kind);
    image.width = 4;
    image.height = 4;
    // The block has to come from the library's allocator, because the image owns it and the
    // library's own functions release it.
    image.pixels = MemAlloc(c.blockBytes, nullptr, 0);
    std::memcpy(image.pixels, c.block, c.blockBytes);
    // Converts the image in place: the same structure afterwards describes 32-bit pixels, with a
    // pitch of 4 * 4 bytes.
    ASSERT_EQ(ExpandCompressedBaseImage(&image), 0);
    EXPECT_EQ(image.format.kind, 0u);
    EXPECT_EQ(image.pitch, 16);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ReadPixelAsArgb(&image, x, 0), c.expected[x]) << x;
    FreeBaseImage(&image);
  }
  // The pixel functions decode first; a 2 x 2 image is cut from its block.
  BASEIMAGE image{};
  image.format = DxtFormat(COLOR_FORMAT_DXT2);
  image.width = 2;
  image.height = 2;
  // One whole block is needed even for four pixels.
  image.pixels = MemAlloc(16, nullptr, 0);
  std::memcpy(image.pixels, dxt2, 16);
  int r, a;
  // Reading a pixel changes the image, which is decoded on the way. The width must stay 2 and not
  // grow to the 4 of the block.
  ASSERT_EQ(ReadBaseImagePixel(&image, 1, 1, &r, nullptr, nullptr, &a), 0);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(a, 136);
  EXPECT_EQ(r, premultipliedBack);
  FreeBaseImage(&image);
}

TEST(BaseImage, FromDibSharesWithoutTakingOwnership) {
  // A top-down 24-bit bitmap is used directly: the pixels stay the bitmap's.
  std::vector<uint8_t> infoBytes(sizeof(BITMAPINFOHEADER) + 16, 0);
  BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(infoBytes.data());
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biWidth = 2;
  // A negative height marks a bitmap whose first row in memory is the top one.
  info->bmiHeader.biHeight = -2;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 24;
  // Each row has 6 bytes of pixels and 2 of padding. The bytes of a pixel are blue, green, red, so
  // 10, 11, 12 reads as 0C0B0A.
  std::vector<uint8_t> bits = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  BASEIMAGE shared{};
  ASSERT_EQ(BaseImageFromDIB(info, bits.data(), &shared, 0), 0);
  EXPECT_EQ(shared.pixels, bits.data());
  EXPECT_EQ(shared.pitch, 8);
  EXPECT_EQ(ReadPixelAsArgb(&shared, 1, 1), 0x0C0B0Au);
  EXPECT_EQ(FreeBaseImage(&shared), 0);  // leaves the caller's pixels alone
  EXPECT_EQ(bits[0], 1);
  BASEIMAGE copied{};
  // The last argument of 1 asks for a copy, which is freed separately and leaves the vector alone.
  ASSERT_EQ(BaseImageFromDIB(info, bits.data(), &copied, 1), 0);
  EXPECT_NE(copied.pixels, bits.data());
  EXPECT_EQ(ReadPixelAsArgb(&copied, 0, 0), 0x030201u);
  FreeBaseImage(&copied);
  // 16-bit without compression is X1R5G5B5; bit fields give the masks.
  info->bmiHeader.biBitCount = 16;
  BASEIMAGE f16{};
  // The 24-bit rows are reused as they are: a 16-bit image of this size needs less than they hold,
  // and only the masks are checked.
  ASSERT_EQ(BaseImageFromDIB(info, bits.data(), &f16, 0), 0);
  EXPECT_EQ(f16.format.redMask, 0x7C00u);
  FreeBaseImage(&f16);
  info->bmiHeader.biCompression = BI_BITFIELDS;
  const uint32_t masks[3] = {0xF800, 0x7E0, 0x1F};
  // The three masks follow directly after the 40-byte header; the 16 extra bytes of the vector
  // leave room for them.
  std::memcpy(infoBytes.data() + 40, masks, 12);
  ASSERT_EQ(BaseImageFromDIB(info, bits.data(), &f16, 0), 0);
  EXPECT_EQ(f16.format.redMask, 0xF800u);
  EXPECT_EQ(f16.format.alphaWidth, 0);
  FreeBaseImage(&f16);
  // A bottom-up bitmap is redrawn as a new top-down 24-bit image.
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biBitCount = 24;
  info->bmiHeader.biHeight = 2;
  BASEIMAGE redrawn{};
  // Returns 1 instead of 0 because new pixels were made although no copy was asked for. They
  // belong to the image, as the cleared sharedPixels shows.
  ASSERT_EQ(BaseImageFromDIB(info, bits.data(), &redrawn, 0), 1);
  EXPECT_EQ(ReadPixelAsArgb(&redrawn, 0, 0), 0x090807u);  // the last file row is the top
  EXPECT_EQ(redrawn.sharedPixels, 0);
  FreeBaseImage(&redrawn);
}

TEST(BaseImage, ToDib) {
  Owned rgb;
  ASSERT_EQ(AllocBaseImage(3, 2, FormatOfD3DFormat(D3DFMT_R8G8B8), &rgb.image), 0);
  PutBaseImagePixel(&rgb.image, 2, 1, 9, 8, 7, 0);
  // 1024 bytes hold the 256 palette entries of 4 bytes that the grey image writes further down.
  std::vector<uint8_t> infoBytes(sizeof(BITMAPINFOHEADER) + 1024, 0);
  BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(infoBytes.data());
  void* bits = nullptr;
  // A result of 0 means that bits points into the image and must not be freed; 1 means a new
  // block, which the caller releases with MemFree.
  EXPECT_EQ(BaseImageToDIB(&rgb.image, info, &bits, 0, 0), 0);  // shared: pitch 12 fits
  EXPECT_EQ(bits, rgb.image.pixels);
  EXPECT_EQ(info->bmiHeader.biHeight, -2);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(BaseImageToDIB(&rgb.image, info, &bits, 1, 0), 1);  // forced copy
  EXPECT_NE(bits, rgb.image.pixels);
  // The second row starts at byte 12, its third pixel 6 bytes later, and red is the last of the
  // three bytes.
  EXPECT_EQ(static_cast<uint8_t*>(bits)[12 + 6 + 2], 9);
  MemFree(bits);
  Owned argb;
  ASSERT_EQ(AllocArgb32BaseImage(1, 1, &argb.image), 0);
  PutBaseImagePixel(&argb.image, 0, 0, 1, 2, 3, 4);
  EXPECT_EQ(BaseImageToDIB(&argb.image, info, &bits, 0, 0), 1);  // converted
  EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 3);
  EXPECT_EQ(static_cast<uint8_t*>(bits)[2], 1);
  MemFree(bits);
  Owned gray;
  ColorFormat g;
  MakeGrayFormat(&g);
  ASSERT_EQ(AllocBaseImage(5, 1, &g, &gray.image), 0);
  // An 8-bit image is shared as well, with its palette written after the header; entry 200 is the
  // grey 200.
  EXPECT_EQ(BaseImageToDIB(&gray.image, info, &bits, 0, 0), 0);
  EXPECT_EQ(info->bmiHeader.biBitCount, 8);
  EXPECT_EQ(info->bmiColors[200].rgbRed, 200);
  // The last argument forces 24 bits, which the shared 8-bit pixels cannot provide, so a new block
  // is made.
  EXPECT_EQ(BaseImageToDIB(&gray.image, info, &bits, 0, 1), 1);  // 24 bits forced
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  MemFree(bits);
}

}  // namespace

namespace {

TEST(SoftImage, HandlesHoldAndFreeTheirImages) {
  // Has to come before the first CreateSoftImage. The memory totals are taken after it, so they
  // already include what it allocated.
  ASSERT_EQ(InitializeSoftImageHandles(), 0);
  int64_t sizeBefore;
  int blocksBefore;
  MemGetTotals(&sizeBefore, &blocksBefore);
  const int a = CreateSoftImage(16, 8, FormatOfD3DFormat(D3DFMT_A8R8G8B8));
  const int b = CreateSoftImage(4, 4, FormatOfD3DFormat(D3DFMT_R5G6B5));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The handle carries its type in the bits from 26 upwards.
  EXPECT_EQ(a & HANDLE_TYPE_MASK, HANDLETYPE_SOFTIMAGE << 26);
  BASEIMAGE* image = GetSoftImage(a);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->pitch, 64);
  // Writes the last pixel, so an image smaller than requested would show here.
  EXPECT_EQ(PutBaseImagePixel(image, 15, 7, 1, 2, 3, 4), 0);
  EXPECT_EQ(DeleteSoftImage(a), 0);
  EXPECT_EQ(GetSoftImage(a), nullptr);
  // A deleted handle stays invalid: the lookup gives null and a second deletion fails without
  // touching anything else.
  EXPECT_EQ(DeleteSoftImage(a), -1);
  // A format that cannot be allocated leaves no handle behind.
  EXPECT_EQ(CreateSoftImage(-1, 4, FormatOfD3DFormat(D3DFMT_R5G6B5)), -1);
  // Shut-down deletes the rest with their pixels.
  EXPECT_EQ(TerminateSoftImageHandles(), 0);
  EXPECT_EQ(GetSoftImage(b), nullptr);
  int64_t sizeAfter;
  int blocksAfter;
  MemGetTotals(&sizeAfter, &blocksAfter);
  // At most, not equal: shut-down may also release blocks that already existed when the first
  // total was taken.
  EXPECT_LE(blocksAfter, blocksBefore);
}

}  // namespace
