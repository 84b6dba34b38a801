// What the device knows about each surface format: its size, what it may be used for, and how
// its pixels turn into colours and back. Colours in this module are RGBA floats.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

enum class FormatKind : uint8_t { kUnknown, kColor, kDepth, kCompressed, kIndex, kVertexData };

// How a pixel of a colour format holds its channels, for code that reads pixels outside the
// device (images in system memory): bit fields given by masks, or one of the fixed layouts.
enum class PixelLayout : uint8_t {
  kOther,      // none of the below (luminance, two-channel, 16-bit integer RGBA, ...)
  kMasks,      // red, green, blue and alpha bit fields of one 8- to 32-bit value
  kInt16x1,    // one 16-bit integer channel (its mask is the red one)
  kFloat16x1,  // one 16-bit float
  kFloat16x4,  // four 16-bit floats
  kFloat32x1,  // one 32-bit float
  kFloat32x4,  // four 32-bit floats
  kBlocks,     // 4x4 compressed blocks
};

struct FormatInfo {
  FormatKind kind = FormatKind::kUnknown;
  uint8_t bytes = 0;       // per pixel, or per 4x4 block for compressed formats
  bool texture = false;    // may be a texture / off-screen surface
  bool renderTarget = false;
  bool display = false;    // may be a back buffer / display mode format
  bool alpha = false;      // has an alpha channel
  bool wide = false;       // more than 8 bits in some channel: sampled through float texels
  bool lockableDepth = false;
  uint8_t depthBits = 0;
  uint8_t stencilBits = 0;
  PixelLayout layout = PixelLayout::kOther;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;  // kMasks and kInt16x1
};

const FormatInfo& GetFormatInfo(D3DFORMAT format);
inline bool IsCompressed(D3DFORMAT f) { return GetFormatInfo(f).kind == FormatKind::kCompressed; }
inline bool IsDepth(D3DFORMAT f) { return GetFormatInfo(f).kind == FormatKind::kDepth; }
// The printable name of a format ("D3DFMT_A8R8G8B8"), or null.
const char* FormatName(D3DFORMAT format);

// Bytes of one row of a surface (of blocks for compressed formats) and the number of rows.
uint32_t RowBytes(D3DFORMAT format, uint32_t width);
uint32_t RowCount(D3DFORMAT format, uint32_t height);
// The pitch the device uses: row bytes rounded up to four.
inline uint32_t SurfacePitch(D3DFORMAT format, uint32_t width) { return (RowBytes(format, width) + 3u) & ~3u; }

// A row of pixels to RGBA floats and back. Channels a format lacks read as D3D9 reads them
// (colour 1 except luminance, alpha 1). Encoding clamps and rounds to nearest.
void DecodePixels(D3DFORMAT format, const uint8_t* source, int count, float (*rgba)[4]);
void EncodePixels(D3DFORMAT format, const float (*rgba)[4], int count, uint8_t* destination);
// Formats of at most 8 bits per channel, to 0xAARRGGBB. False for any other format.
bool DecodeRowARGB8(D3DFORMAT format, const uint8_t* source, int count, uint32_t* argb);
// A channel of 4 to 8 bits widened to 8 by repeating its top bits below it, which maps 0 to 0,
// the largest value to 255 and every value to the nearest of v * 255 / max (5 bits: 16 -> 132).
constexpr uint32_t ExpandToByte(uint32_t value, int bits) {
  return bits >= 8 ? value : (value << (8 - bits)) | (value >> (2 * bits - 8));
}
// A 4x4 block of DXT1..5 to 0xAARRGGBB texels, row by row; DXT2 and DXT4 colours stay as stored
// (multiplied by alpha). The one decoder of these blocks: the device samples them and the image
// code expands them through it.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t texels[16]);
// A D3DCOLOR written to a surface of any colour format (ColorFill, Clear).
void EncodeD3DColor(D3DFORMAT format, D3DCOLOR color, uint8_t* destination);

float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);

// Depth values: float depth 0..1 to the stored integer of a depth format and back.
uint32_t DepthToStored(D3DFORMAT format, float depth);
uint32_t StoredDepthMax(D3DFORMAT format);

}  // namespace d3d9
