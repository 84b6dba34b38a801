// Resources: lock layouts in every format, UpdateTexture and UpdateSurface, GetRenderTargetData,
// StretchRect, ColorFill, buffer byte ranges, and the errors of each.
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

// Clamps each channel to 0..1, scales it by 255 and rounds to nearest before packing alpha, red,
// green and blue from the top byte down. For example a 5-bit 16 passed as 16 / 31.0 gives 131.6,
// stored as 132.
uint32_t Argb(double r, double g, double b, double a) {
  auto q = [](double v) { return (uint32_t)std::lround(std::min(std::max(v, 0.0), 1.0) * 255); };
  return (q(a) << 24) | (q(r) << 16) | (q(g) << 8) | q(b);
}

// Decodes a 16-bit float: one sign bit, five exponent bits with a bias of 15, ten mantissa bits.
// 0x3800 has e = 14 and m = 0, so 1024 * 2^-11 = 0.5. A zero exponent takes the subnormal branch
// without the implied 1024, which is what makes 0x0000 come out as 0. Exponent 31 gets no special
// treatment, so pass finite values.
double Half(uint16_t h) {
  int e = (h >> 10) & 0x1f, m = h & 0x3ff;
  double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
  return (h & 0x8000) ? -v : v;
}

// One call both stores a texel and returns the colour expected for it, so the encoding and its
// reference stay together in one lambda. p must have room for one whole texel of the format.
struct FormatCase {
  D3DFORMAT format;
  int bytes;  // per texel (0 for DXT)
  // Writes texel (x, y) of a 4x4 image at p and returns what sampling it shows as 0xAARRGGBB.
  std::function<uint32_t(int x, int y, uint8_t* p)> texel;
};

// Stores the low byte first, whatever the host order, and returns the value cut to 16 bits, so
// callers derive the expected colour from what was really stored.
uint16_t Put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  return (uint16_t)v;
}
// memcpy keeps this valid at any address, such as the index word four bytes into a DXT1 block.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutF(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// Builds the table that drives the format test. Each lambda varies its channels with the texel's
// position while keeping every value inside its bit field, so the packing needs no masks; a change
// to the factors has to keep that true for k up to 15.
std::vector<FormatCase> Formats() {
  // Numbers the texels down the columns: (1, 0) is 4 while (0, 1) is 1. The number is unique
  // within the 4x4 image.
  auto k = [](int x, int y) { return (uint32_t)(x * 4 + y); };  // 0..15
  return {
      {D3DFMT_A8R8G8B8, 4, [=](int x, int y, uint8_t* p) {
         // The colour factor stops at 5 because 0x33 * 5 = 0xff is the most blue can hold without
         // carrying into green. Texel 6 gives 0x60000000 + 2 * 0x00112233 = 0x60224466.
         uint32_t v = 0x10000000u * (k(x, y) % 16) + 0x00112233u * (1 + k(x, y) % 5);
         Put32(p, v);
         return v;
       }},
      {D3DFMT_X8R8G8B8, 4, [=](int x, int y, uint8_t* p) {
         // From k = 12 on blue carries into green (12 * 15 + 80 = 260). That is harmless, since
         // the same integer is stored and expected, and the largest sum, 0x7bd731, stays clear of
         // the top byte.
         uint32_t v = 0x00304050u + 0x00050a0fu * k(x, y);
         Put32(p, v | 0x5a000000u);  // the X byte is not alpha
         return v | 0xff000000u;
       }},
      {D3DFMT_A8B8G8R8, 4, [=](int x, int y, uint8_t* p) {
         uint8_t r = (uint8_t)(10 * k(x, y)), g = (uint8_t)(200 - 5 * k(x, y)), b = 77, a = (uint8_t)(16 * k(x, y));
         // Red comes first in memory here, whereas a little-endian A8R8G8B8 texel starts with
         // blue. Writing single bytes spells that order out, and the four channels differ enough
         // for a swap to show.
         p[0] = r, p[1] = g, p[2] = b, p[3] = a;
         return ((uint32_t)a << 24) | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
       }},
      {D3DFMT_R5G6B5, 2, [=](int x, int y, uint8_t* p) {
         // At k = 15 this is r = 30, g = 18, b = 16, and at k = 0 it is 0, 63, 31, all within 5, 6
         // and 5 bits.
         uint32_t r = k(x, y) * 2, g = 63 - k(x, y) * 3, b = 31 - k(x, y);
         Put16(p, (r << 11) | (g << 5) | b);
         return Argb(r / 31.0, g / 63.0, b / 31.0, 1);
       }},
      {D3DFMT_X1R5G5B5, 2, [=](int x, int y, uint8_t* p) {
         uint32_t r = k(x, y) * 2, g = 31 - k(x, y), b = 7;
         Put16(p, (r << 10) | (g << 5) | b);  // top bit clear: still opaque
         return Argb(r / 31.0, g / 31.0, b / 31.0, 1);
       }},
      {D3DFMT_A1R5G5B5, 2, [=](int x, int y, uint8_t* p) {
         // The low bit of k is the low bit of y, so whole rows alternate between transparent and
         // opaque. Transparent texels still have to show their red, green and blue.
         uint32_t a = k(x, y) & 1, r = k(x, y) * 2, g = 9, b = 31 - k(x, y);
         Put16(p, (a << 15) | (r << 10) | (g << 5) | b);
         return Argb(r / 31.0, g / 31.0, b / 31.0, a);
       }},
      {D3DFMT_A4R4G4B4, 2, [=](int x, int y, uint8_t* p) {
         uint32_t a = k(x, y), r = 15 - k(x, y), g = 5, b = k(x, y) / 2;
         Put16(p, (a << 12) | (r << 8) | (g << 4) | b);
         return Argb(r / 15.0, g / 15.0, b / 15.0, a / 15.0);
       }},
      {D3DFMT_L8, 1, [=](int x, int y, uint8_t* p) {
         // Luminance is one stored value that sampling repeats in red, green and blue, with alpha
         // 1. The largest byte is 15 * 16 + 3 = 243.
         p[0] = (uint8_t)(k(x, y) * 16 + 3);
         double l = p[0] / 255.0;
         return Argb(l, l, l, 1);
       }},
      {D3DFMT_A8, 1, [=](int x, int y, uint8_t* p) {
         // An alpha-only format samples as black, so just the alpha channel carries the stored
         // byte.
         p[0] = (uint8_t)(k(x, y) * 16 + 3);
         return Argb(0, 0, 0, p[0] / 255.0);
       }},
      {D3DFMT_L16, 2, [=](int x, int y, uint8_t* p) {
         uint16_t v = Put16(p, k(x, y) * 4000 + 77);
         return Argb(v / 65535.0, v / 65535.0, v / 65535.0, 1);
       }},
      {D3DFMT_G16R16, 4, [=](int x, int y, uint8_t* p) {
         // Blue and alpha are not stored and read as 1. Both stored channels fit 16 bits: red ends
         // at 60000 and green falls no lower than 65535 - 45000 = 20535.
         uint16_t r = Put16(p, k(x, y) * 4000), g = Put16(p + 2, 65535 - k(x, y) * 3000);
         return Argb(r / 65535.0, g / 65535.0, 1, 1);
       }},
      {D3DFMT_A16B16G16R16, 8, [=](int x, int y, uint8_t* p) {
         uint16_t r = Put16(p, k(x, y) * 4000), g = Put16(p + 2, 1234), b = Put16(p + 4, 60000 - k(x, y) * 100);
         // 15 * 4369 = 65535, so alpha runs over the whole range from 0 to 1 in steps of 1/15.
         uint16_t a = Put16(p + 6, k(x, y) * 4369);
         return Argb(r / 65535.0, g / 65535.0, b / 65535.0, a / 65535.0);
       }},
      {D3DFMT_R16F, 2, [=](int x, int y, uint8_t* p) {
         // With the exponent fixed, 32 mantissa units are 1/64, so the values run from 0.5 to
         // 0.734 and stay below the clamp in Argb. The channels that are not stored read as 1.
         uint16_t h = Put16(p, 0x3800 + k(x, y) * 32);  // 0.5 and up
         return Argb(Half(h), 1, 1, 1);
       }},
      {D3DFMT_G16R16F, 4, [=](int x, int y, uint8_t* p) {
         // Red starts at 0.25 and rises by 1/256 per texel; 0x3a00 is 1536 / 2048 = 0.75.
         uint16_t r = Put16(p, 0x3400 + k(x, y) * 16), g = Put16(p + 2, 0x3a00);
         return Argb(Half(r), Half(g), 1, 1);
       }},
      {D3DFMT_A16B16G16R16F, 8, [=](int x, int y, uint8_t* p) {
         // Red starts at 0.125 and rises by 1/128 per texel, green is exactly 1 and blue exactly
         // 0. The alpha pattern 0x3555 is 1365 / 4096, about a third.
         uint16_t r = Put16(p, 0x3000 + k(x, y) * 64), g = Put16(p + 2, 0x3c00), b = Put16(p + 4, 0x0000);
         uint16_t a = Put16(p + 6, 0x3555);
         return Argb(Half(r), Half(g), Half(b), Half(a));
       }},
      {D3DFMT_R32F, 4, [=](int x, int y, uint8_t* p) {
         float f = k(x, y) / 15.0f;
         PutF(p, f);
         return Argb(f, 1, 1, 1);
       }},
      {D3DFMT_G32R32F, 8, [=](int x, int y, uint8_t* p) {
         float r = k(x, y) / 15.0f, g = 1 - r;
         PutF(p, r);
         PutF(p + 4, g);
         return Argb(r, g, 1, 1);
       }},
      {D3DFMT_A32B32G32R32F, 16, [=](int x, int y, uint8_t* p) {
         // All four channels stay within 0..1, alpha between 0.5 and 0.75, so the 8-bit target
         // shows them without clamping.
         float r = k(x, y) / 15.0f, g = 0.25f, b = 1 - r, a = 0.5f + r / 4;
         PutF(p, r);
         PutF(p + 4, g);
         PutF(p + 8, b);
         PutF(p + 12, a);
         return Argb(r, g, b, a);
       }},
  };
}

}  // namespace

// Every format: written through a lock of a system-memory texture (whose sub-rectangle
// pointer and pitch follow the layout), copied to the device with UpdateTexture, and drawn
// point-sampled; each texel shows the colour its bytes stand for.
TEST(D3D9Resources, LockLayoutsAndUpdateTextureInEveryFormat) {
  for (const FormatCase& f : Formats()) {
    // A fresh device per format keeps texture and stage state from leaking between cases. The
    // target has an alpha channel because the comparison below covers alpha too.
    Device d(4, 4, D3DFMT_A8R8G8B8);
    // Two textures of the same size and format: sys can be locked and takes the bytes, gpu is the
    // one drawn from and is reached through UpdateTexture.
    IDirect3DTexture9 *sys = nullptr, *gpu = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, f.format, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK) << f.format;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, f.format, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK) << f.format;
    D3DLOCKED_RECT whole, part;
    ASSERT_EQ(sys->LockRect(0, &whole, nullptr, 0), D3D_OK);
    // The pitch may be larger than a row of texels, which is why every address below steps by
    // Pitch rather than by 4 * bytes.
    EXPECT_GE(whole.Pitch, 4 * f.bytes);
    // Indexed y * 4 + x, in the order Pixels() returns the target, although the lambdas number
    // their texels by column.
    uint32_t expected[16];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        expected[y * 4 + x] = f.texel(x, y, static_cast<uint8_t*>(whole.pBits) + y * whole.Pitch + x * f.bytes);
    ASSERT_EQ(sys->UnlockRect(0), D3D_OK);
    // Left 1, top 2: the pointer must lie two rows and one texel into the level, for a 4-byte
    // format 2 * Pitch + 4 bytes.
    RECT r{1, 2, 3, 4};
    ASSERT_EQ(sys->LockRect(0, &part, &r, D3DLOCK_READONLY), D3D_OK);
    // whole.pBits is used here after its unlock, purely as an address. The check relies on the
    // level keeping its memory in place between two locks.
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits), 2 * whole.Pitch + f.bytes)
        << f.format;
    sys->UnlockRect(0);
    // The default-pool texture cannot be locked; it is filled by the update.
    D3DLOCKED_RECT none;
    EXPECT_EQ(gpu->LockRect(0, &none, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->UpdateTexture(sys, gpu), D3D_OK);
    d->SetTexture(0, gpu);
    // SELECTARG1 passes the first argument, by default the texture, straight through. The default
    // colour operation would multiply it by the vertex colour.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // One texel per pixel.
    ASSERT_EQ(d.TexturedQuad(4, 4), D3D_OK);
    auto px = d.Pixels();
    // A difference of 1 is accepted, because Argb rounds to nearest and another conversion to 8
    // bits may land one step away.
    for (int i = 0; i < 16; ++i)
      EXPECT_LE(ColorDistance(px[i], expected[i], true), 1)
          << "format " << f.format << " texel " << i << std::hex << " got " << px[i] << " expected " << expected[i];
    // The device holds a reference to a bound texture, so it is unbound before the test gives up
    // its own references.
    d->SetTexture(0, nullptr);
    sys->Release();
    gpu->Release();
  }
}

// DXT blocks: four-colour and three-colour DXT1, explicit DXT3 alpha, interpolated DXT5 alpha,
// locked by blocks (a pitch of one block row).
TEST(D3D9Resources, CompressedBlocks) {
  // Colour endpoints: c0 = pure red (0xf800), c1 = pure blue (0x001f); indices run 0,1,2,3 per row.
  const uint16_t red = 0xf800, blue = 0x001f;
  // The lowest two bits belong to the leftmost texel, so byte 0xe4 gives column x the code x in
  // each of the four rows. The expected colour therefore depends on x alone.
  const uint32_t indices = 0xe4e4e4e4u;  // 0b11100100 per row: 0, 1, 2, 3
  // Codes 2 and 3 are the blends (2 * c0 + c1) / 3 and (c0 + 2 * c1) / 3, here red 170 with blue
  // 85 and the reverse.
  const uint32_t four[4] = {Argb(1, 0, 0, 1), Argb(0, 0, 1, 1), Argb(2 / 3.0, 0, 1 / 3.0, 1), Argb(1 / 3.0, 0, 2 / 3.0, 1)};
  // This block stores the endpoints the other way round, so code 0 is blue and code 1 red. Code 2
  // is their average and code 3 is zero in all channels, alpha included.
  const uint32_t three[4] = {Argb(0, 0, 1, 1), Argb(1, 0, 0, 1), Argb(0.5, 0, 0.5, 1), 0};
  // write fills one block, 8 bytes for DXT1 and 16 for the other two; expected takes coordinates
  // within that 4x4 block.
  struct Case {
    D3DFORMAT format;
    std::function<void(uint8_t*)> write;
    std::function<uint32_t(int x, int y)> expected;
  } cases[] = {
      {D3DFMT_DXT1,
       [&](uint8_t* b) {
         // As numbers 0xf800 > 0x001f, and in DXT1 that order of the endpoints is what selects the
         // four-colour mode.
         Put16(b, red);
         Put16(b + 2, blue);
         Put32(b + 4, indices);
       },
       [&](int x, int) { return four[x]; }},
      {D3DFMT_DXT1,
       [&](uint8_t* b) {  // c0 <= c1: three colours and transparent black
         Put16(b, blue);
         Put16(b + 2, red);
         Put32(b + 4, indices);
       },
       [&](int x, int) { return three[x]; }},
      {D3DFMT_DXT3,
       [&](uint8_t* b) {
         // The lower nibble belongs to the earlier texel: i = 1 gives 0x30 + 2 = 0x32, so texel 2
         // has alpha 2 and texel 3 has alpha 3.
         for (int i = 0; i < 8; ++i) b[i] = (uint8_t)(0x10 * (2 * i + 1) + 2 * i);  // alpha nibbles 2i, 2i+1
         Put16(b + 8, red);
         Put16(b + 10, blue);
         Put32(b + 12, indices);
       },
       [&](int x, int y) {
         int i = y * 4 + x;
         // Multiplying by 17 widens a 4-bit alpha to 8 bits exactly: 15 * 17 = 255.
         return (four[x] & 0xffffffu) | ((uint32_t)(i * 17) << 24);
       }},
      {D3DFMT_DXT5,
       [&](uint8_t* b) {
         // The first alpha being larger than the second selects the mode with six blends. In the
         // other order there would be four, plus fixed 0 and 255.
         b[0] = 240;
         b[1] = 16;  // eight alphas: 240, 16, and six between
         uint64_t bits = 0;
         // Sixteen 3-bit codes make 48 bits, with texel i at bit 3 * i. The next line stores them
         // as six bytes, lowest first, after the two alpha endpoints.
         for (int i = 0; i < 16; ++i) bits |= (uint64_t)(i % 8) << (3 * i);
         for (int i = 0; i < 6; ++i) b[2 + i] = (uint8_t)(bits >> (8 * i));
         Put16(b + 8, red);
         Put16(b + 10, blue);
         Put32(b + 12, indices);
       },
       [&](int x, int y) {
         int code = (y * 4 + x) % 8;
         // The blends fall in even steps of 32, so no rounding is involved: code 2 is (6 * 240 +
         // 16) / 7 = 208 and code 7 is (240 + 6 * 16) / 7 = 48.
         double a = code == 0 ? 240 : code == 1 ? 16 : ((8 - code) * 240 + (code - 1) * 16) / 7.0;
         return (four[x] & 0xffffffu) | ((uint32_t)std::lround(a) << 24);
       }},
  };
  for (const Case& c : cases) {
    Device d(8, 4, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(d->CreateTexture(8, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, c.format == D3DFMT_DXT1 ? 16 : 32);  // two blocks
    c.write(static_cast<uint8_t*>(lr.pBits));
    // Half the pitch is one block further right. Both blocks hold the same data, which is why the
    // comparison below asks for x % 4.
    c.write(static_cast<uint8_t*>(lr.pBits) + lr.Pitch / 2);
    tex->UnlockRect(0);
    // Rectangles off the block grid are refused; on it the pointer is the block's.
    RECT off{1, 0, 4, 4}, second{4, 0, 8, 4};
    EXPECT_EQ(tex->LockRect(0, &lr, &off, 0), D3DERR_INVALIDCALL);
    // This lock is taken and dropped at once just to learn the base address, because a level has
    // to be unlocked before it can be locked again.
    D3DLOCKED_RECT whole;
    tex->LockRect(0, &whole, nullptr, D3DLOCK_READONLY);
    tex->UnlockRect(0);
    ASSERT_EQ(tex->LockRect(0, &lr, &second, D3DLOCK_READONLY), D3D_OK);
    // Column 4 is the start of the second block, so the pointer moves by one block: 8 bytes for
    // DXT1, 16 for DXT3 and DXT5.
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits) - static_cast<uint8_t*>(whole.pBits), lr.Pitch / 2);
    tex->UnlockRect(0);
    d->SetTexture(0, tex);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.TexturedQuad(8, 4);
    auto px = d.Pixels();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_LE(ColorDistance(px[y * 8 + x], c.expected(x % 4, y), true), 1)
            << "format " << std::hex << c.format << " texel " << std::dec << x << "," << y << std::hex << " got "
            << px[y * 8 + x] << " expected " << c.expected(x % 4, y);
    d->SetTexture(0, nullptr);
    tex->Release();
  }
}

// The steps build on each other: the green, blue and red picture made in rt by the fills and the
// quad is what the StretchRect checks expect, and rt is filled with black before the UpdateSurface
// checks. Moving a step changes the colours the later ones see.
TEST(D3D9Resources, SurfaceCopies) {
  Device d(16, 16, D3DFMT_X8R8G8B8);
  IDirect3DSurface9 *rt = nullptr, *sys = nullptr, *plain = nullptr;
  // The FALSE makes rt unlockable, so its pixels are read by copying them into sys, which matches
  // it in size and format.
  ASSERT_EQ(d->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  // ColorFill, then a draw into the render target, read back with GetRenderTargetData.
  RECT left{0, 0, 4, 8};
  ASSERT_EQ(d->ColorFill(rt, nullptr, 0xff0000ff), D3D_OK);
  // The order matters: the whole surface turns blue first, then columns 0 to 3 turn green over it.
  ASSERT_EQ(d->ColorFill(rt, &left, 0xff00ff00), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  // GetRenderTarget adds a reference to the back buffer. It is dropped in the release loop at the
  // end of the test.
  d->GetRenderTarget(0, &bb);
  d->SetRenderTarget(0, rt);
  d->SetDepthStencilSurface(nullptr);
  // Covers pixels 6 and 7 in both directions, the bottom-right corner of rt.
  d.Quad(6, 6, 8, 8, 0xffff0000);
  ASSERT_EQ(d->GetRenderTargetData(rt, sys), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Captures lr by reference, so it reads whichever surface was locked last. Call it just while
  // sys is locked through lr; the later checks lock sys again first because lr has served sysSmall
  // in between. The mask drops the unused X byte.
  auto at = [&](int x, int y) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] & 0xffffff; };
  EXPECT_EQ(at(0, 0), 0x00ff00u);
  EXPECT_EQ(at(5, 0), 0x0000ffu);
  EXPECT_EQ(at(7, 7), 0xff0000u);
  sys->UnlockRect();
  // The render target itself is not lockable; a lockable one is.
  EXPECT_EQ(rt->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  d->SetRenderTarget(0, bb);
  // StretchRect into the back buffer: point doubles each pixel, linear blends.
  RECT dst{0, 0, 16, 16};
  // At twice the size, column 7 takes source column 3, still green, column 8 takes source column
  // 4, blue, and pixel 15 takes the red source pixel 7.
  ASSERT_EQ(d->StretchRect(rt, nullptr, bb, &dst, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(d.At(7, 0), 0x00ff00u);
  EXPECT_EQ(d.At(8, 0), 0x0000ffu);
  EXPECT_EQ(d.At(15, 15), 0xff0000u);
  ASSERT_EQ(d->StretchRect(rt, nullptr, bb, &dst, D3DTEXF_LINEAR), D3D_OK);
  // The centre of pixel 0 maps to source position -0.25. Held at the edge, both neighbours are
  // green, so nothing else may blend in.
  EXPECT_EQ(d.At(0, 0), 0x00ff00u);
  // Between the green and blue columns: pixel 8 samples at source 3.75 -> 1/4 green, 3/4 blue.
  EXPECT_LE(ColorDistance(d.At(8, 0), 0x0040bf), 1);
  // A sub-rectangle copied one to one, and into an off-screen plain surface.
  RECT src{4, 4, 8, 8}, small{0, 0, 4, 4};
  ASSERT_EQ(d->StretchRect(rt, &src, plain, &small, D3DTEXF_NONE), D3D_OK);
  // Refusals: a system-memory source, overlapping rectangles of one surface.
  EXPECT_EQ(d->StretchRect(sys, nullptr, bb, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  // The two squares share the pixels from (2, 2) to (3, 3).
  RECT a{0, 0, 4, 4}, b{2, 2, 6, 6};
  EXPECT_EQ(d->StretchRect(rt, &a, rt, &b, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  // UpdateSurface of a part to a point.
  IDirect3DSurface9* sysSmall = nullptr;
  ASSERT_EQ(d->CreateOffscreenPlainSurface(2, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sysSmall, nullptr), D3D_OK);
  d->ColorFill(rt, nullptr, 0);
  ASSERT_EQ(sysSmall->LockRect(&lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xff112233;
  sysSmall->UnlockRect();
  // A 2x2 source placed at (5, 6) covers columns 5 and 6 and rows 6 and 7, just inside the 8x8
  // surface. At (7, 7) it would reach 9.
  POINT p{5, 6};
  ASSERT_EQ(d->UpdateSurface(sysSmall, nullptr, rt, &p), D3D_OK);
  POINT outside{7, 7};
  EXPECT_EQ(d->UpdateSurface(sysSmall, nullptr, rt, &outside), D3DERR_INVALIDCALL);
  ASSERT_EQ(d->GetRenderTargetData(rt, sys), D3D_OK);
  sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  EXPECT_EQ(at(5, 6), 0x112233u);
  EXPECT_EQ(at(6, 7), 0x112233u);
  // The pixel just left of the copy keeps the black fill, so the copy starts at the requested
  // column.
  EXPECT_EQ(at(4, 6), 0u);
  sys->UnlockRect();
  // GetRenderTargetData needs the same size and format.
  IDirect3DSurface9* other = nullptr;
  d->CreateOffscreenPlainSurface(8, 8, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &other, nullptr);
  EXPECT_EQ(d->GetRenderTargetData(rt, other), D3DERR_INVALIDCALL);
  for (IDirect3DSurface9* s : {rt, sys, plain, bb, sysSmall, other}) s->Release();
}

// Rectangles, points and boxes that leave their surface, however far (up to the largest
// coordinates, where sums would wrap), are refused by every call that takes one.
TEST(D3D9Resources, RectanglesOutsideTheSurfaceAreRefused) {
  Device d(8, 8, D3DFMT_X8R8G8B8);
  IDirect3DSurface9 *rt = nullptr, *sys = nullptr, *sysDxt = nullptr, *dxt = nullptr;
  // Created lockable, unlike the target in SurfaceCopies, so a refused lock in the table is down
  // to its rectangle.
  ASSERT_EQ(d->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &sysDxt, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxt, nullptr), D3D_OK);
  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(d->CreateVolumeTexture(4, 4, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  // The smallest value is written as a subtraction because 0x80000000 does not fit a signed 32-bit
  // int and the literal would be unsigned.
  const LONG kMax = 0x7fffffff, kMin = -0x7fffffff - 1;
  // Unlocks after each success. A surface left locked would refuse the next lock, and a case
  // expecting a refusal would then pass for the wrong reason.
  auto lock = [](IDirect3DSurface9* s, RECT r) {
    D3DLOCKED_RECT lr;
    HRESULT hr = s->LockRect(&lr, &r, 0);
    if (SUCCEEDED(hr)) s->UnlockRect();
    return hr;
  };
  // The same for volumes. A D3DBOX lists left, top, right, bottom, front, back, so {0, 0, 4, 4, 1,
  // 2} is the second of the two slices and a back of 3 is past the end.
  auto lockBox = [&](D3DBOX b) {
    D3DLOCKED_BOX lb;
    HRESULT hr = volume->LockBox(0, &lb, &b, 0);
    if (SUCCEEDED(hr)) volume->UnlockBox(0);
    return hr;
  };
  // A null r means the whole source. With the 4x4 sys, point (4, 4) ends exactly at 8, while (5,
  // 4) would end at column 9.
  auto update = [&](IDirect3DSurface9* src, const RECT* r, IDirect3DSurface9* dst, POINT p) {
    return d->UpdateSurface(src, r, dst, &p);
  };
  // The calls are stored and run later in the loop below. Their lambdas capture the surfaces by
  // reference, so nothing may be released before that loop is done.
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  } cases[] = {
      {"lock inside", [&] { return lock(rt, RECT{0, 0, 8, 8}); }, D3D_OK},
      {"lock past the right edge", [&] { return lock(rt, RECT{4, 0, 9, 8}); }, D3DERR_INVALIDCALL},
      {"lock left of the surface", [&] { return lock(rt, RECT{-1, 0, 4, 4}); }, D3DERR_INVALIDCALL},
      {"lock upside down", [&] { return lock(rt, RECT{0, 4, 4, 2}); }, D3DERR_INVALIDCALL},
      {"lock empty", [&] { return lock(rt, RECT{2, 2, 2, 4}); }, D3DERR_INVALIDCALL},
      {"lock at the extremes", [&] { return lock(rt, RECT{kMin, kMin, kMax, kMax}); }, D3DERR_INVALIDCALL},
      {"lock off the block grid", [&] { return lock(sysDxt, RECT{2, 0, 8, 4}); }, D3DERR_INVALIDCALL},
      {"lock on the block grid", [&] { return lock(sysDxt, RECT{4, 4, 8, 8}); }, D3D_OK},
      {"box inside", [&] { return lockBox(D3DBOX{0, 0, 4, 4, 1, 2}); }, D3D_OK},
      {"box past the back", [&] { return lockBox(D3DBOX{0, 0, 4, 4, 1, 3}); }, D3DERR_INVALIDCALL},
      {"box without depth", [&] { return lockBox(D3DBOX{0, 0, 4, 4, 1, 1}); }, D3DERR_INVALIDCALL},
      {"box at the largest edges", [&] { return lockBox(D3DBOX{0, 0, 0xffffffffu, 4, 0, 0xffffffffu}); },
       D3DERR_INVALIDCALL},
      {"update to a point inside", [&] { return update(sys, nullptr, rt, POINT{4, 4}); }, D3D_OK},
      {"update past the corner", [&] { return update(sys, nullptr, rt, POINT{5, 4}); }, D3DERR_INVALIDCALL},
      {"update to a negative point", [&] { return update(sys, nullptr, rt, POINT{-1, 0}); }, D3DERR_INVALIDCALL},
      {"update to the largest point", [&] { return update(sys, nullptr, rt, POINT{kMax - 1, kMax - 1}); },
       D3DERR_INVALIDCALL},
      {"update to the smallest point", [&] { return update(sys, nullptr, rt, POINT{kMin, kMin}); },
       D3DERR_INVALIDCALL},
      {"update from outside the source",
       [&] {
         // The source is 4x4, so this rectangle starts inside it and ends two pixels outside, even
         // though the destination has room.
         RECT r{2, 2, 6, 6};
         return update(sys, &r, rt, POINT{0, 0});
       },
       D3DERR_INVALIDCALL},
      {"update blocks to a point off the grid", [&] { return update(sysDxt, nullptr, dxt, POINT{0, 0}); }, D3D_OK},
      {"update blocks past the edge",
       [&] {
         // Both rectangle and point lie on the block grid, so the size alone decides: 4 + 8 = 12
         // is past the width of 8.
         RECT r{0, 0, 8, 4};
         return update(sysDxt, &r, dxt, POINT{4, 0});
       },
       D3DERR_INVALIDCALL},
      {"stretch from outside",
       [&] {
         RECT r{0, 0, 9, 8};
         return d->StretchRect(rt, &r, rt, nullptr, D3DTEXF_NONE);
       },
       D3DERR_INVALIDCALL},
      {"stretch to the extremes",
       [&] {
         RECT src{0, 0, 4, 4}, dst{kMin, kMin, kMax, kMax};
         return d->StretchRect(rt, &src, rt, &dst, D3DTEXF_LINEAR);
       },
       D3DERR_INVALIDCALL},
      {"stretch upside down",
       [&] {
         // The top of dst is 8 and its bottom 4. Every edge lies within the surface and the area
         // is apart from src, which leaves the reversed order as the reason to refuse.
         RECT src{0, 0, 4, 4}, dst{4, 8, 8, 4};
         return d->StretchRect(rt, &src, rt, &dst, D3DTEXF_POINT);
       },
       D3DERR_INVALIDCALL},
      {"fill past the bottom",
       [&] {
         RECT r{0, 4, 8, 9};
         return d->ColorFill(rt, &r, 0xffffffff);
       },
       D3DERR_INVALIDCALL},
      {"fill at the extremes",
       [&] {
         // The width kMax - kMin is 2^32 - 1, which would wrap to -1 in signed 32-bit arithmetic;
         // the edges have to be checked one by one.
         RECT r{kMin, kMin, kMax, kMax};
         return d->ColorFill(rt, &r, 0xffffffff);
       },
       D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  volume->Release();
  for (IDirect3DSurface9* s : {rt, sys, sysDxt, dxt}) s->Release();
}

TEST(D3D9Resources, DepthSurfacesAndLockability) {
  Device d(8, 8);
  for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}) {
    IDirect3DSurface9* z = nullptr;
    // The TRUE here is the discard flag, not a lockable flag as in CreateRenderTarget. For depth
    // surfaces the format decides whether a lock is allowed.
    ASSERT_EQ(d->CreateDepthStencilSurface(8, 8, f, D3DMULTISAMPLE_NONE, 0, TRUE, &z, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(z->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << f;
    z->Release();
  }
  IDirect3DSurface9* lockable = nullptr;
  ASSERT_EQ(d->CreateDepthStencilSurface(4, 4, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &lockable, nullptr),
            D3D_OK);
  d->SetDepthStencilSurface(lockable);
  // The depth surface is 4x4 under an 8x8 target, so the viewport is cut down to the area both
  // have before clearing.
  D3DVIEWPORT9 vp{0, 0, 4, 4, 0, 1};
  d->SetViewport(&vp);
  d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(lockable->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(*static_cast<uint16_t*>(lr.pBits), 32768);  // 0.5 of 65535, rounded
  lockable->UnlockRect();
  // Clearing depth or stencil without a depth surface (or without stencil bits) is refused.
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  d->SetDepthStencilSurface(nullptr);
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  // The colour clear still works with no depth surface bound, so the refusal above comes from the
  // depth flag alone.
  EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
  lockable->Release();
  // A lockable render target and a dynamic texture can be locked.
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(d->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
  EXPECT_EQ(rt->LockRect(&lr, nullptr, 0), D3D_OK);
  // A surface takes one lock at a time, and the unlock below succeeds once: a second one, with no
  // lock open, is an error.
  EXPECT_EQ(rt->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  rt->UnlockRect();
  EXPECT_EQ(rt->UnlockRect(), D3DERR_INVALIDCALL);
  RECT outside{2, 2, 5, 3};
  EXPECT_EQ(rt->LockRect(&lr, &outside, 0), D3DERR_INVALIDCALL);
  rt->Release();
  IDirect3DTexture9* dyn = nullptr;
  ASSERT_EQ(d->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dyn, nullptr), D3D_OK);
  EXPECT_EQ(dyn->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  dyn->UnlockRect(0);
  EXPECT_EQ(dyn->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // no such level
  dyn->Release();
  // Render-target textures: levels are render targets, not lockable.
  IDirect3DTexture9* rtt = nullptr;
  ASSERT_EQ(d->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rtt, nullptr), D3D_OK);
  EXPECT_EQ(rtt->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  IDirect3DTexture9* managed = nullptr;
  EXPECT_EQ(d->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr),
            D3DERR_INVALIDCALL);
  // The refused creation must also leave no object behind in the output pointer.
  EXPECT_EQ(managed, nullptr);
  rtt->Release();
}

TEST(D3D9Resources, MipChainsAndVolumes) {
  Device d(4, 4);
  IDirect3DTexture9* t = nullptr;
  // A level count of 0 asks for the full chain down to 1x1.
  ASSERT_EQ(d->CreateTexture(64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 7u);  // 64x16 .. 1x1
  D3DSURFACE_DESC desc;
  // Each dimension is halved per level but stops at 1: 64 >> 5 is 2, while 16 >> 5 would be 0 and
  // is held at 1.
  t->GetLevelDesc(5, &desc);
  EXPECT_EQ(desc.Width, 2u);
  EXPECT_EQ(desc.Height, 1u);
  EXPECT_EQ(t->GetLevelDesc(7, &desc), D3DERR_INVALIDCALL);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(2, &level), D3D_OK);
  IDirect3DTexture9* container = nullptr;
  // GetContainer adds a reference to the texture. Both container and level have to be released
  // before the check that the last Release returns 0.
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), D3D_OK);
  EXPECT_EQ(container, t);
  container->Release();
  level->Release();
  EXPECT_EQ(t->Release(), 0u);

  IDirect3DVolumeTexture9* v = nullptr;
  ASSERT_EQ(d->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &v, nullptr), D3D_OK);
  // The longest side sets the count: 8x4x2, 4x2x1, 2x1x1, 1x1x1.
  EXPECT_EQ(v->GetLevelCount(), 4u);
  D3DLOCKED_BOX box;
  D3DBOX b{1, 1, 3, 2, 1, 2};
  ASSERT_EQ(v->LockBox(0, &box, nullptr, 0), D3D_OK);
  // Kept beyond the unlock for its address alone; the second lock overwrites box, and the offset
  // is measured from here.
  uint8_t* base = static_cast<uint8_t*>(box.pBits);
  // Eight texels of four bytes make at least 32 bytes per row, and a slice holds at least four
  // such rows.
  EXPECT_GE(box.RowPitch, 32);
  EXPECT_GE(box.SlicePitch, box.RowPitch * 4);
  v->UnlockBox(0);
  ASSERT_EQ(v->LockBox(0, &box, &b, 0), D3D_OK);
  // The box starts at (1, 1, 1): one slice, one row and one 4-byte texel into the level.
  EXPECT_EQ(static_cast<uint8_t*>(box.pBits) - base, box.SlicePitch + box.RowPitch + 4);
  v->UnlockBox(0);
  IDirect3DVolumeTexture9* gpu = nullptr;
  ASSERT_EQ(d->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  EXPECT_EQ(d->UpdateTexture(v, gpu), D3D_OK);
  EXPECT_EQ(gpu->LockBox(0, &box, nullptr, 0), D3DERR_INVALIDCALL);
  gpu->Release();
  v->Release();
}

// SetLOD on a bound managed texture applies to the draws after it, not to those before.
TEST(D3D9Resources, LevelOfDetailOfABoundTexture) {
  Device d(4, 4);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(d->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  const uint32_t colors[2] = {0xffff0000, 0xff00ff00};  // level 0 red, level 1 green
  for (UINT level = 0; level < 2; ++level) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
    // Level 0 is 4x4 and level 1 is 2x2; each is filled with a single colour, so the colour drawn
    // tells which level was sampled.
    for (UINT y = 0; y < (4u >> level); ++y)
      for (UINT x = 0; x < (4u >> level); ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colors[level];
    t->UnlockRect(level);
  }
  d->SetTexture(0, t);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // Draws one strip over columns x0 to x1 with u from 0 to 0.5. The ASSERT inside leaves just this
  // lambda, so a failed draw does not stop the test itself.
  auto quad = [&](float x0, float x1) {
    // Half the texture over two pixels: one texel per pixel, no minification.
    TLTexVertex v[4] = {{x0, 0, 0.5f, 1, 0xffffffff, 0, 0}, {x1, 0, 0.5f, 1, 0xffffffff, 0.5f, 0},
                        {x0, 4, 0.5f, 1, 0xffffffff, 0, 1}, {x1, 4, 0.5f, 1, 0xffffffff, 0.5f, 1}};
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex)), D3D_OK);
  };
  d->SetFVF(kTLTexFVF);
  quad(0, 2);  // drawn before the change: level 0
  // SetLOD returns the previous setting, which is 0 for a new texture.
  EXPECT_EQ(t->SetLOD(1), 0u);
  quad(2, 4);  // drawn after it: level 1 is the most detailed
  // The pixels are read after both draws and the change, so a draw that has been queued has to
  // keep the level of detail in force when it was issued.
  EXPECT_EQ(d.At(0, 1), 0xff0000u);
  EXPECT_EQ(d.At(3, 1), 0x00ff00u);
  d->SetTexture(0, nullptr);
  t->Release();
}

TEST(D3D9Resources, BuffersAndIndexedDraws) {
  Device d(8, 8);
  d.Clear(0);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(10 * sizeof(TLVertex), D3DUSAGE_WRITEONLY, kTLFVF, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateIndexBuffer(12 * 4, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
  void* p = nullptr;
  // Byte ranges: inside, to the end, past the end.
  EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  vb->Unlock();
  // These are the last four bytes, ending exactly at the buffer's end. Asking for eight from the
  // same offset would go four bytes too far.
  EXPECT_EQ(vb->Lock(10 * sizeof(TLVertex) - 4, 4, &p, 0), D3D_OK);
  vb->Unlock();
  EXPECT_EQ(vb->Lock(10 * sizeof(TLVertex) - 4, 8, &p, 0), D3DERR_INVALIDCALL);
  // Vertices 4..7 hold a quad over the right half; indices 6.. use base vertex 4.
  TLVertex quad[4] = {{4, 0, 0.5f, 1, 0xff00ff00}, {8, 0, 0.5f, 1, 0xff00ff00}, {4, 8, 0.5f, 1, 0xff00ff00},
                      {8, 8, 0.5f, 1, 0xff00ff00}};
  // The returned pointer already includes the offset, so the quad is copied to p itself and lands
  // in vertices 4 to 7.
  ASSERT_EQ(vb->Lock(4 * sizeof(TLVertex), sizeof(quad), &p, 0), D3D_OK);
  std::memcpy(p, quad, sizeof(quad));
  vb->Unlock();
  // The six leading 9s must not be used: with base vertex 4 they would mean vertex 13 of a buffer
  // that holds ten.
  uint32_t idx[12] = {9, 9, 9, 9, 9, 9, 0, 1, 2, 2, 1, 3};
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, idx, sizeof(idx));
  ib->Unlock();
  d->SetFVF(kTLFVF);
  d->SetStreamSource(0, vb, 0, sizeof(TLVertex));
  d->SetIndices(ib);
  // Starts at index 6 and adds 4 to each index, so 0, 1, 2 and 2, 1, 3 become 4, 5, 6 and 6, 5, 7.
  ASSERT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 6, 2), D3D_OK);
  EXPECT_EQ(d.At(2, 2), 0u);
  EXPECT_EQ(d.At(6, 2), 0x00ff00u);
  // Indices that reach past the vertex buffer, and counts past the index buffer, are refused.
  EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 8, 0, 4, 6, 2), D3DERR_INVALIDCALL);
  // Three triangles need nine indices, and 6 + 9 = 15 is more than the 12 in the buffer.
  EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 6, 3), D3DERR_INVALIDCALL);
  // Vertices 8, 9 and 10 are needed, but the last one is 9.
  EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 8, 1), D3DERR_INVALIDCALL);
  // 16-bit user-memory indices with DrawIndexedPrimitiveUP.
  uint16_t small[6] = {0, 1, 2, 2, 1, 3};
  TLVertex red[4] = {{0, 0, 0.5f, 1, 0xffff0000}, {4, 0, 0.5f, 1, 0xffff0000}, {0, 8, 0.5f, 1, 0xffff0000},
                     {4, 8, 0.5f, 1, 0xffff0000}};
  ASSERT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, small, D3DFMT_INDEX16, red, sizeof(TLVertex)), D3D_OK);
  EXPECT_EQ(d.At(2, 2), 0xff0000u);
  // Indexed drawing from user memory leaves no index buffer and no stream 0 behind.
  IDirect3DIndexBuffer9* current = reinterpret_cast<IDirect3DIndexBuffer9*>(1);
  d->GetIndices(&current);
  EXPECT_EQ(current, nullptr);
  vb->Release();
  ib->Release();
}

// Draws whose vertex or index ranges leave the memory they were given are refused, whatever
// the base vertex, start index, stride or count; none reads past a buffer's end.
TEST(D3D9Resources, DrawRangesOutsideTheirMemoryAreRefused) {
  Device d(8, 8);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib16 = nullptr;
  IDirect3DIndexBuffer9* ib32 = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(4 * sizeof(TLVertex), 0, kTLFVF, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib16, nullptr), D3D_OK);
  ASSERT_EQ(d->CreateIndexBuffer(3 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib32, nullptr), D3D_OK);
  const TLVertex quad[4] = {{0, 0, 0.5f, 1, 0xff00ff00}, {8, 0, 0.5f, 1, 0xff00ff00}, {0, 8, 0.5f, 1, 0xff00ff00},
                            {8, 8, 0.5f, 1, 0xff00ff00}};
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, quad, sizeof(quad));
  vb->Unlock();
  const uint16_t idx16[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(ib16->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, idx16, sizeof(idx16));
  ib16->Unlock();
  // 0xffffffff plus a base vertex of 1 is vertex 2^32, not vertex 0.
  const uint32_t idx32[3] = {0xffffffffu, 0, 1};
  ASSERT_EQ(ib32->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, idx32, sizeof(idx32));
  ib32->Unlock();
  // User memory: four vertices, with one more vertex's worth of room on either side.
  std::vector<uint8_t> user(6 * sizeof(TLVertex), 0);
  std::memcpy(user.data() + sizeof(TLVertex), quad, sizeof(quad));
  // The quad can be reached in two ways: from userQuad as vertices 0 to 3, or from user.data()
  // through the indices in wide as vertices 1 to 4.
  const void* userQuad = user.data() + sizeof(TLVertex);
  const uint16_t wide[6] = {1, 2, 3, 3, 2, 4};  // vertices 1..4: minimum 1, four vertices
  d->SetFVF(kTLFVF);
  // Binds both again before each buffer draw, because a draw from user memory unsets stream 0.
  // Without this, a case's result would depend on the ones before it.
  auto streams = [&](UINT offset, IDirect3DIndexBuffer9* indices) {
    d->SetStreamSource(0, vb, offset, sizeof(TLVertex));
    d->SetIndices(indices);
  };
  struct Case {
    const char* what;
    std::function<HRESULT()> draw;
    HRESULT expected;
  } cases[] = {
      {"whole buffer", [&] { streams(0, ib16); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2); },
       D3D_OK},
      {"base vertex past the end",
       [&] { streams(0, ib16); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2); },
       D3DERR_INVALIDCALL},
      {"negative base vertex",
       [&] { streams(0, ib16); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2); },
       D3DERR_INVALIDCALL},
      {"start index past the end",
       [&] { streams(0, ib16); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 7, 1); },
       D3DERR_INVALIDCALL},
      {"indices past the end",
       [&] { streams(0, ib16); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 4, 1); },
       D3DERR_INVALIDCALL},
      {"huge start index",
       [&] { streams(0, ib16); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0xfffffffeu, 1); },
       D3DERR_INVALIDCALL},
      {"index plus base vertex beyond 32 bits",
       [&] { streams(0, ib32); return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 3, 0, 1); },
       D3DERR_INVALIDCALL},
      {"stream offset past the end",
       [&] { streams(4 * sizeof(TLVertex) + 4, ib16); return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); },
       D3DERR_INVALIDCALL},
      {"vertices past the end", [&] { streams(0, ib16); return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2); },
       D3DERR_INVALIDCALL},
      {"huge start vertex", [&] { streams(0, ib16); return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0xfffffffeu, 1); },
       D3DERR_INVALIDCALL},
      {"user vertices", [&] { return d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, userQuad, sizeof(TLVertex)); },
       D3D_OK},
      {"user stride above the stream stride limit",
       [&] { return d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, userQuad, 0x40000000u); }, D3DERR_INVALIDCALL},
      {"user stride of 256", [&] { return d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, userQuad, 256); },
       D3DERR_INVALIDCALL},
      {"indexed user vertices",
       [&] {
         // Minimum 1 and count 4 allow indices 1 to 4, exactly those in wide. The cases below
         // narrow the range from either end.
         return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 4, 2, wide, D3DFMT_INDEX16, user.data(),
                                          sizeof(TLVertex));
       },
       D3D_OK},
      {"indexed user stride above the limit",
       [&] {
         return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 4, 2, wide, D3DFMT_INDEX16, user.data(),
                                          0x20000000u);
       },
       D3DERR_INVALIDCALL},
      {"user index below the minimum",
       [&] {
         // Minimum 2 with three vertices allows 2 to 4, so index 1 falls below the range although
         // its memory exists.
         return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 3, 2, wide, D3DFMT_INDEX16, user.data(),
                                          sizeof(TLVertex));
       },
       D3DERR_INVALIDCALL},
      {"user index past minimum plus count",
       [&] {
         // Minimum 1 with three vertices allows 1 to 3, so index 4 falls above it.
         return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 2, wide, D3DFMT_INDEX16, user.data(),
                                          sizeof(TLVertex));
       },
       D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    // Clearing for each case removes what an accepted draw left, so the black pixel checked below
    // speaks for the current case.
    d.Clear(0);
    const HRESULT hr = c.draw();
    EXPECT_EQ(hr, c.expected) << c.what;
    // A refused draw leaves nothing behind.
    if (c.expected != D3D_OK) {
      // The quad covers the whole 8x8 target and its diagonal runs through the middle, so this
      // pixel is one a drawn quad would turn green.
      EXPECT_EQ(d.At(4, 4), 0u) << c.what;
    }
  }
  d->SetStreamSource(0, nullptr, 0, 0);
  d->SetIndices(nullptr);
  vb->Release();
  ib16->Release();
  ib32->Release();
}

TEST(D3D9Resources, DeclarationsAndFVFCodes) {
  Device d(4, 4);
  IDirect3DVertexDeclaration9* decl = nullptr;
  // Describes the layout of TLVertex: a four-float transformed position of 16 bytes, then the
  // colour at offset 16.
  D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                              {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                              D3DDECL_END()};
  ASSERT_EQ(d->CreateVertexDeclaration(good, &decl), D3D_OK);
  UINT n = 0;
  // A null array asks for the element count alone, and the count includes the end marker: two
  // elements and the end make 3.
  decl->GetDeclaration(nullptr, &n);
  EXPECT_EQ(n, 3u);
  d->SetVertexDeclaration(decl);
  TLVertex v[3] = {{0, 0, 0.5f, 1, 0xff0000ff}, {4, 0, 0.5f, 1, 0xff0000ff}, {0, 4, 0.5f, 1, 0xff0000ff}};
  EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3D_OK);
  EXPECT_EQ(d.At(0, 0), 0x0000ffu);
  // The device still has this declaration set and holds its own reference, so the test can drop
  // its one here.
  decl->Release();
  struct Bad {
    D3DVERTEXELEMENT9 e[3];
  } bad[] = {
      {{{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END(), D3DDECL_END()}},   // unaligned
      {{{16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END(), D3DDECL_END()}},  // stream
      {{{0, 0, 40, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END(), D3DDECL_END()}},                   // type
      {{{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()}},  // duplicate
  };
  // decl serves as a mere output slot here; its value is not read again after these refused calls.
  for (const Bad& b : bad) EXPECT_EQ(d->CreateVertexDeclaration(b.e, &decl), D3DERR_INVALIDCALL);
  // FVF codes: good ones decode (and SetFVF reports them back), bad ones are refused.
  for (DWORD fvf : {(DWORD)(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1)), (DWORD)D3DFVF_XYZB3,
                    (DWORD)(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4), (DWORD)(D3DFVF_XYZW | D3DFVF_PSIZE)}) {
    EXPECT_EQ(d->SetFVF(fvf), D3D_OK) << std::hex << fvf;
    DWORD back = 0;
    d->GetFVF(&back);
    // SetFVF has to report back the exact code it was given, including the flags for blend weights
    // and texture coordinate sizes.
    EXPECT_EQ(back, fvf);
  }
  for (DWORD fvf : {(DWORD)(D3DFVF_XYZRHW | D3DFVF_NORMAL), (DWORD)(D3DFVF_XYZ | D3DFVF_LASTBETA_UBYTE4), 0x1u,
                    (DWORD)(D3DFVF_XYZ | 0x900), (DWORD)(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(2))})
    EXPECT_EQ(d->SetFVF(fvf), D3DERR_INVALIDCALL) << std::hex << fvf;
  // Drawing without any layout is refused.
  Device e(4, 4);
  // Uses the fresh device e because d already has a vertex layout from the calls above. The
  // vertices and stride are the ones d accepted, which leaves the missing layout as the reason to
  // refuse.
  EXPECT_EQ(e->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3DERR_INVALIDCALL);
}
