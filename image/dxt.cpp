// DXT1 to DXT5 images into A8R8G8B8 pixels, block by block through the device's decoder, so
// that an expanded image and a sampled texture show the same colours.
#include <cstring>

#include "image/base_image.h"
#include "image/dxt.h"
#include "platform/d3d9/format_info.h"

namespace {

D3DFORMAT DeviceFormatOfKind(uint32_t kind) {
  switch (kind) {
    case COLOR_FORMAT_DXT1: return D3DFMT_DXT1;
    case COLOR_FORMAT_DXT2: return D3DFMT_DXT2;
    case COLOR_FORMAT_DXT3: return D3DFMT_DXT3;
    case COLOR_FORMAT_DXT4: return D3DFMT_DXT4;
    case COLOR_FORMAT_DXT5: return D3DFMT_DXT5;
    default: return D3DFMT_UNKNOWN;
  }
}

}  // namespace

int DxtBlockBytes(uint32_t kind) {
  const D3DFORMAT format = DeviceFormatOfKind(kind);
  return format == D3DFMT_UNKNOWN ? 0 : d3d9::GetFormatInfo(format).bytes;
}

void DecodeDxt(uint32_t kind, const uint8_t* blocks, int width, int height, uint8_t* dest, int destPitch) {
  const D3DFORMAT format = DeviceFormatOfKind(kind);
  if (format == D3DFMT_UNKNOWN) return;
  const int blockBytes = d3d9::GetFormatInfo(format).bytes;
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  const bool premultiplied = kind == COLOR_FORMAT_DXT2 || kind == COLOR_FORMAT_DXT4;
  uint32_t texels[16];
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      d3d9::DecodeDxtBlock(format, blocks + (static_cast<size_t>(by) * bw + bx) * blockBytes, texels);
      for (int i = 0; i < 16; ++i) {
        int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        if (x >= width || y >= height) continue;
        uint8_t* p = dest + static_cast<ptrdiff_t>(y) * destPitch + x * 4;
        const uint32_t t = texels[i];
        p[0] = static_cast<uint8_t>(t);
        p[1] = static_cast<uint8_t>(t >> 8);
        p[2] = static_cast<uint8_t>(t >> 16);
        p[3] = static_cast<uint8_t>(t >> 24);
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
