// One decoder of DXT blocks: its 5- and 6-bit widening against values worked out by hand, and
// the colours a sampled DXT texture shows equal to those of the same block expanded as a base
// image.
#include <cstring>

#include "core/memory.h"
#include "image/base_image.h"
#include "platform/d3d9/format_info.h"
#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

TEST(DxtColors, ChannelsWidenByRepeatingTheirTopBits) {
  struct Row {
    uint32_t value;
    int bits;
    uint32_t expected;  // (v << (8 - bits)) | (v >> (2 * bits - 8)), worked out by hand
  };
  const Row rows[] = {
      {0, 5, 0},    {1, 5, 8},    {15, 5, 123}, {16, 5, 132}, {30, 5, 247}, {31, 5, 255},
      {0, 6, 0},    {1, 6, 4},    {31, 6, 125}, {32, 6, 130}, {62, 6, 251}, {63, 6, 255},
      {7, 4, 119},  {15, 4, 255}, {200, 8, 200},
  };
  for (const Row& r : rows) EXPECT_EQ(d3d9::ExpandToByte(r.value, r.bits), r.expected) << r.value << "/" << r.bits;
}

// A DXT1 block of one colour (both end points the same, every index 0).
void SolidBlock(uint16_t c565, uint8_t block[8]) {
  std::memset(block, 0, 8);
  block[0] = block[2] = static_cast<uint8_t>(c565);
  block[1] = block[3] = static_cast<uint8_t>(c565 >> 8);
}

TEST(DxtColors, SampledTextureAndExpandedImageAgree) {
  struct Case {
    uint16_t c565;
    uint32_t argb;  // by hand
  };
  const Case cases[] = {
      {(16 << 11) | (32 << 5) | 16, 0xFF848284},  // 132, 130, 132
      {(1 << 11) | (1 << 5) | 1, 0xFF080408},
      {(31 << 11) | (63 << 5) | 31, 0xFFFFFFFF},
      {(15 << 11) | (31 << 5) | 30, 0xFF7B7DF7},  // 123, 125, 247
  };
  Device d(4, 4, D3DFMT_A8R8G8B8);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.c565);
    uint8_t block[8];
    SolidBlock(c.c565, block);
    uint32_t texels[16];
    d3d9::DecodeDxtBlock(D3DFMT_DXT1, block, texels);
    EXPECT_EQ(texels[5], c.argb);

    BASEIMAGE image{};
    MakeArgb32Format(&image.format);
    image.format.kind = COLOR_FORMAT_DXT1;
    image.format.bitDepth = 4;
    image.format.pixelBytes = 0;
    image.width = image.height = 4;
    image.pixels = MemAlloc(8, nullptr, 0);
    std::memcpy(image.pixels, block, 8);
    ASSERT_EQ(ExpandCompressedBaseImage(&image), 0);
    uint32_t expanded;
    std::memcpy(&expanded, static_cast<uint8_t*>(image.pixels) + 2 * image.pitch + 8, 4);
    EXPECT_EQ(expanded, c.argb);
    FreeBaseImage(&image);

    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memcpy(lr.pBits, block, 8);
    tex->UnlockRect(0);
    d->SetTexture(0, tex);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.TexturedQuad(4, 4);
    EXPECT_EQ(d.Pixels()[2 * 4 + 2], c.argb);
    d->SetTexture(0, nullptr);
    tex->Release();
  }
}

}  // namespace
