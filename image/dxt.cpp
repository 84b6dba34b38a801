// Decoding of DXT1 to DXT5 blocks into A8R8G8B8 pixels.
#include <cstring>

#include "core/memory.h"
#include "image/base_image.h"
#include "image/dxt.h"

namespace {

void Color565(uint16_t v, int* r, int* g, int* b) {
  *r = ((v >> 11) & 31) * 255 / 31;
  *g = ((v >> 5) & 63) * 255 / 63;
  *b = (v & 31) * 255 / 31;
}

// The 16 colours of a colour block (BGRA bytes); `threeColor` allows the transparent mode.
void DecodeColorBlock(const uint8_t* block, bool allowThreeColor, uint8_t out[16][4]) {
  uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  int r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  Color565(c0, &r[0], &g[0], &b[0]);
  Color565(c1, &r[1], &g[1], &b[1]);
  if (c0 > c1 || !allowThreeColor) {
    r[2] = (2 * r[0] + r[1]) / 3; g[2] = (2 * g[0] + g[1]) / 3; b[2] = (2 * b[0] + b[1]) / 3;
    r[3] = (r[0] + 2 * r[1]) / 3; g[3] = (g[0] + 2 * g[1]) / 3; b[3] = (b[0] + 2 * b[1]) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2; g[2] = (g[0] + g[1]) / 2; b[2] = (b[0] + b[1]) / 2;
    r[3] = g[3] = b[3] = 0;
    a[3] = 0;
  }
  uint32_t bits = static_cast<uint32_t>(block[4]) | (block[5] << 8) | (block[6] << 16) | (static_cast<uint32_t>(block[7]) << 24);
  for (int i = 0; i < 16; ++i) {
    int k = (bits >> (2 * i)) & 3;
    out[i][0] = static_cast<uint8_t>(b[k]);
    out[i][1] = static_cast<uint8_t>(g[k]);
    out[i][2] = static_cast<uint8_t>(r[k]);
    out[i][3] = static_cast<uint8_t>(a[k]);
  }
}

void DecodeExplicitAlpha(const uint8_t* block, uint8_t out[16][4]) {
  for (int i = 0; i < 16; ++i) {
    int v = (block[i / 2] >> ((i & 1) * 4)) & 15;
    out[i][3] = static_cast<uint8_t>(v * 17);
  }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t out[16][4]) {
  int a[8];
  a[0] = block[0];
  a[1] = block[1];
  if (a[0] > a[1]) {
    for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7;
  } else {
    for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][3] = static_cast<uint8_t>(a[(bits >> (3 * i)) & 7]);
}

}  // namespace

int DxtBlockBytes(uint32_t kind) {
  if (kind == COLOR_FORMAT_DXT1) return 8;
  if (kind >= COLOR_FORMAT_DXT2 && kind <= COLOR_FORMAT_DXT5) return 16;
  return 0;
}

void DecodeDxt(uint32_t kind, const uint8_t* blocks, int width, int height, uint8_t* dest, int destPitch) {
  const int blockBytes = DxtBlockBytes(kind);
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  const bool premultiplied = kind == COLOR_FORMAT_DXT2 || kind == COLOR_FORMAT_DXT4;
  uint8_t texels[16][4];
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const uint8_t* block = blocks + (static_cast<size_t>(by) * bw + bx) * blockBytes;
      if (kind == COLOR_FORMAT_DXT1) {
        DecodeColorBlock(block, true, texels);
      } else {
        DecodeColorBlock(block + 8, false, texels);
        if (kind <= COLOR_FORMAT_DXT3) DecodeExplicitAlpha(block, texels);
        else DecodeInterpolatedAlpha(block, texels);
      }
      for (int i = 0; i < 16; ++i) {
        int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        if (x >= width || y >= height) continue;
        uint8_t* p = dest + static_cast<ptrdiff_t>(y) * destPitch + x * 4;
        std::memcpy(p, texels[i], 4);
        if (premultiplied) {
          // Colours were stored multiplied by alpha; a fully transparent texel keeps 0.
          int alpha = p[3];
          for (int c = 0; c < 3; ++c) {
            int v = alpha ? p[c] * 255 / alpha : 0;
            p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
          }
        }
      }
    }
  }
}
