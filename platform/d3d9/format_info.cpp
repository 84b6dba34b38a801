// Surface formats: sizes, uses, pixel decoding and encoding, DXT blocks.
#include "platform/d3d9/format_info.h"

#include <cmath>
#include <cstring>

namespace d3d9 {
namespace {

// Keeps one row per surface format in a constant table and turns pixels of those formats into
// colours and back. GetFormatInfo is the way into the table: the size functions and the device
// read sizes, uses and channel layouts through it. DecodePixels and EncodePixels go through RGBA
// floats, DecodeRowARGB8 is the shorter integer path for narrow formats, and DecodeDxtBlock
// expands compressed blocks. These functions switch on the format and take at most the byte size
// from the table, so a new format needs a row here and a case in each of them. The only state is
// constant data and a lookup array filled once.
struct Entry {
  D3DFORMAT format;
  const char* name;
  FormatInfo info;
};

// wide decides how TextureBase::PrepareTexels unpacks a texture: true goes through DecodePixels to
// floats, false through DecodeRowARGB8. A colour format added with wide false therefore needs a
// case in DecodeRowARGB8, or its texels come out as zero.
constexpr FormatInfo Color(uint8_t bytes, bool tex, bool rt, bool alpha, bool wide = false, bool display = false) {
  FormatInfo i;
  i.kind = FormatKind::kColor;
  i.bytes = bytes;
  i.texture = tex;
  i.renderTarget = rt;
  i.alpha = alpha;
  i.wide = wide;
  i.display = display;
  return i;
}
// A colour format whose channels are bit fields (or another fixed layout) as images hold them.
constexpr FormatInfo Laid(FormatInfo i, PixelLayout layout, uint32_t r = 0, uint32_t g = 0, uint32_t b = 0,
                          uint32_t a = 0) {
  // The info arrives by value, so the helpers nest: Color fills in size and uses, and only the
  // layout and masks change here.
  i.layout = layout;
  i.redMask = r;
  i.greenMask = g;
  i.blueMask = b;
  i.alphaMask = a;
  return i;
}
constexpr FormatInfo Masked(FormatInfo i, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return Laid(i, PixelLayout::kMasks, r, g, b, a);
}
// texture and renderTarget stay false for depth formats. The lockable flag alone decides whether
// Surface::Lockable lets such a surface be mapped.
constexpr FormatInfo Depth(uint8_t bytes, uint8_t depthBits, uint8_t stencilBits, bool lockable) {
  FormatInfo i;
  i.kind = FormatKind::kDepth;
  i.bytes = bytes;
  i.depthBits = depthBits;
  i.stencilBits = stencilBits;
  i.lockableDepth = lockable;
  return i;
}
// bytes counts a whole 4x4 block, not a pixel: 8 for DXT1, which is colour only, and 16 for the
// others, which put 8 bytes of alpha before the colour.
constexpr FormatInfo Dxt(uint8_t bytes, bool alpha) {
  FormatInfo i;
  i.kind = FormatKind::kCompressed;
  i.bytes = bytes;
  i.texture = true;
  i.alpha = alpha;
  i.layout = PixelLayout::kBlocks;
  return i;
}
constexpr FormatInfo Other(FormatKind kind, uint8_t bytes) {
  FormatInfo i;
  i.kind = kind;
  i.bytes = bytes;
  return i;
}

// The bare flags after the size are texture, renderTarget, alpha, wide and display, in that order.
// Masks apply to the pixel read as one little-endian number: red 0xFF0000 in D3DFMT_R8G8B8 is byte
// 2 in memory, which is where DecodePixels looks for it. Formats given by Color alone keep
// PixelLayout::kOther.
const Entry kFormats[] = {
    {D3DFMT_R8G8B8, "D3DFMT_R8G8B8", Masked(Color(3, false, false, false), 0xFF0000, 0xFF00, 0xFF, 0)},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", Masked(Color(4, true, true, true, false, true), 0xFF0000, 0xFF00, 0xFF, 0xFF000000)},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", Masked(Color(4, true, true, false, false, true), 0xFF0000, 0xFF00, 0xFF, 0)},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", Masked(Color(2, true, true, false, false, true), 0xF800, 0x7E0, 0x1F, 0)},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", Masked(Color(2, true, true, false, false, true), 0x7C00, 0x3E0, 0x1F, 0)},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", Masked(Color(2, true, true, true, false, true), 0x7C00, 0x3E0, 0x1F, 0x8000)},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", Masked(Color(2, true, true, true), 0xF00, 0xF0, 0xF, 0xF000)},
    {D3DFMT_R3G3B2, "D3DFMT_R3G3B2", Masked(Color(1, true, false, false), 0xE0, 0x1C, 0x3, 0)},
    {D3DFMT_A8, "D3DFMT_A8", Color(1, true, true, true)},
    {D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2", Masked(Color(2, true, false, true), 0xE0, 0x1C, 0x3, 0xFF00)},
    {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4", Masked(Color(2, true, true, false), 0xF00, 0xF0, 0xF, 0)},
    {D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10", Masked(Color(4, true, true, true, true), 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000)},
    {D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8", Masked(Color(4, true, true, true), 0xFF, 0xFF00, 0xFF0000, 0xFF000000)},
    {D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8", Masked(Color(4, true, true, false), 0xFF, 0xFF00, 0xFF0000, 0)},
    {D3DFMT_G16R16, "D3DFMT_G16R16", Color(4, true, true, false, true)},
    {D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10", Masked(Color(4, true, true, true, true, true), 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)},
    {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16", Color(8, true, true, true, true)},
    {D3DFMT_L8, "D3DFMT_L8", Color(1, true, true, false)},
    {D3DFMT_A8L8, "D3DFMT_A8L8", Color(2, true, false, true)},
    {D3DFMT_A4L4, "D3DFMT_A4L4", Color(1, true, false, true)},
    {D3DFMT_L16, "D3DFMT_L16", Laid(Color(2, true, true, false, true), PixelLayout::kInt16x1, 0xFFFF)},
    {D3DFMT_R16F, "D3DFMT_R16F", Laid(Color(2, true, true, false, true), PixelLayout::kFloat16x1)},
    {D3DFMT_G16R16F, "D3DFMT_G16R16F", Color(4, true, true, false, true)},
    {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", Laid(Color(8, true, true, true, true), PixelLayout::kFloat16x4)},
    {D3DFMT_R32F, "D3DFMT_R32F", Laid(Color(4, true, true, false, true), PixelLayout::kFloat32x1)},
    {D3DFMT_G32R32F, "D3DFMT_G32R32F", Color(8, true, true, false, true)},
    {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", Laid(Color(16, true, true, true, true), PixelLayout::kFloat32x4)},
    {D3DFMT_DXT1, "D3DFMT_DXT1", Dxt(8, true)},
    {D3DFMT_DXT2, "D3DFMT_DXT2", Dxt(16, true)},
    {D3DFMT_DXT3, "D3DFMT_DXT3", Dxt(16, true)},
    {D3DFMT_DXT4, "D3DFMT_DXT4", Dxt(16, true)},
    {D3DFMT_DXT5, "D3DFMT_DXT5", Dxt(16, true)},
    {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE", Depth(2, 16, 0, true)},
    {D3DFMT_D16, "D3DFMT_D16", Depth(2, 16, 0, false)},
    {D3DFMT_D32, "D3DFMT_D32", Depth(4, 32, 0, false)},
    {D3DFMT_D24X8, "D3DFMT_D24X8", Depth(4, 24, 0, false)},
    {D3DFMT_D24S8, "D3DFMT_D24S8", Depth(4, 24, 8, false)},
    {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE", Depth(4, 32, 0, true)},
    {D3DFMT_INDEX16, "D3DFMT_INDEX16", Other(FormatKind::kIndex, 2)},
    {D3DFMT_INDEX32, "D3DFMT_INDEX32", Other(FormatKind::kIndex, 4)},
    {D3DFMT_VERTEXDATA, "D3DFMT_VERTEXDATA", Other(FormatKind::kVertexData, 0)},
};

// The answer for a format without a row. Its bytes are 0, so RowBytes gives 0 and Image::Allocate
// refuses the format.
const FormatInfo kUnknownInfo{};

inline float Unorm(uint32_t v, uint32_t max) { return (float)v / (float)max; }
inline uint32_t ToUnorm(float c, uint32_t max) {
  if (!(c > 0.0f)) return 0;  // also NaN
  if (c >= 1.0f) return max;
  return (uint32_t)(c * (float)max + 0.5f);
}
// bits must stay below 32, since shifting 1u by 32 is undefined. The widest field read here has 10
// bits.
inline uint32_t Field(uint32_t v, int shift, int bits) { return (v >> shift) & ((1u << bits) - 1u); }
inline float FieldUnorm(uint32_t v, int shift, int bits) {
  return Unorm(Field(v, shift, bits), (1u << bits) - 1u);
}
inline uint32_t Load16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
// Copied with memcpy because a row pointer need not be aligned for a 32-bit read.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline float LoadF(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
inline void StoreF(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// Leaves the top byte 0, so callers must OR in their own alpha. 0xF800 has red 31 and gives
// 0xFF0000.
uint32_t Expand565(uint32_t c) {
  uint32_t r = Field(c, 11, 5), g = Field(c, 5, 6), b = Field(c, 0, 5);
  return (ExpandToByte(r, 5) << 16) | (ExpandToByte(g, 6) << 8) | ExpandToByte(b, 5);
}

}  // namespace

// The reference points into static data, so it stays valid and callers may keep it.
const FormatInfo& GetFormatInfo(D3DFORMAT format) {
  // Numbered formats through a table; the few four-character codes by search.
  static const FormatInfo* const* small = [] {
    // Filled by the lambda on the first call only; C++ makes other threads wait for that
    // initialisation. Every slot first points at kUnknownInfo, so a lookup never meets a null
    // pointer.
    static const FormatInfo* table[128];
    for (const FormatInfo*& t : table) t = &kUnknownInfo;
    for (const Entry& e : kFormats)
      if ((DWORD)e.format < 128) table[e.format] = &e.info;
    return table;
  }();
  // The unsigned cast also sends negative values to the search below instead of in front of the
  // table.
  if ((DWORD)format < 128) return *small[format];
  for (const Entry& e : kFormats)
    if (e.format == format) return e.info;
  return kUnknownInfo;
}

// Returns a string literal, which the caller must not free.
const char* FormatName(D3DFORMAT format) {
  for (const Entry& e : kFormats)
    if (e.format == format) return e.name;
  return nullptr;
}

uint32_t RowBytes(D3DFORMAT format, uint32_t width) {
  const FormatInfo& i = GetFormatInfo(format);
  // Rounds up to whole blocks: a DXT1 row 5 pixels wide takes (5 + 3) / 4 = 2 blocks, or 16 bytes.
  // A 1-pixel mip level still takes a full block.
  if (i.kind == FormatKind::kCompressed) return ((width + 3) / 4) * i.bytes;
  return width * i.bytes;
}

// For compressed formats a row is a row of blocks, so a height of 5 gives 2 rows. RowCount and
// RowBytes must agree on this, as their product sizes an image slice.
uint32_t RowCount(D3DFORMAT format, uint32_t height) {
  return IsCompressed(format) ? (height + 3) / 4 : height;
}

// Rebuilds the bits of a 32-bit float: the exponent moves from bias 15 to bias 127 and the
// mantissa grows from 10 to 23 bits. Every half fits exactly, so nothing is rounded.
float HalfToFloat(uint16_t h) {
  uint32_t sign = (uint32_t)(h >> 15) << 31;
  uint32_t exponent = (h >> 10) & 0x1f;
  uint32_t mantissa = h & 0x3ff;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      // Shifts the mantissa up until its top bit reaches the implicit-one position, with e
      // counting the extra steps. For 0x200 one shift is enough, e is 0 and the exponent is 112,
      // which is 2^-15. For mantissa 1 it takes ten shifts, e is 9 and the result is 2^-24. A zero
      // mantissa would never end the loop, so it is handled above.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400) == 0);
      bits = sign | ((uint32_t)(127 - 15 - e) << 23) | ((mantissa & 0x3ff) << 13);
    }
  } else if (exponent == 31) {
    // Exponent 31 is infinity with a zero mantissa and NaN otherwise; moving the mantissa up keeps
    // the two apart.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Rounds to nearest, with ties to the even neighbour, in both the normal and the subnormal range.
uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000;
  uint32_t exponent = (bits >> 23) & 0xff;
  uint32_t mantissa = bits & 0x7fffff;
  // A NaN must keep a nonzero mantissa, or it would turn into infinity; 0x200 makes sure of that.
  if (exponent == 0xff) return (uint16_t)(sign | 0x7c00 | (mantissa ? 0x200 : 0));
  int e = (int)exponent - 127 + 15;
  if (e >= 31) return (uint16_t)(sign | 0x7c00);
  // Too small for a normal half. Below 2^-25 (e under -10) the value is less than half the
  // smallest subnormal and becomes a signed zero.
  if (e <= 0) {
    if (e < -10) return (uint16_t)sign;
    // A subnormal has no implicit one, so it is written out before the shift. 2^-15 has e 0 and
    // shift 14, and 0x800000 >> 14 is 0x200.
    mantissa |= 0x800000;
    int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    uint32_t rest = mantissa & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return (uint16_t)(sign | half);
  }
  // The 13 mantissa bits that do not fit decide the rounding. 65520 gives 0x7BFF with rest 0x1000,
  // a tie on an odd value, so it goes up to 0x7C00, which is infinity.
  uint32_t half = sign | ((uint32_t)e << 10) | (mantissa >> 13);
  uint32_t rest = mantissa & 0x1fff;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent
  return (uint16_t)half;
}

// Steps through the source by the table's size per pixel, so each case must read exactly that many
// bytes. Rows are the caller's business: count pixels must lie next to each other.
void DecodePixels(D3DFORMAT format, const uint8_t* s, int count, float (*out)[4]) {
  const int bytes = GetFormatInfo(format).bytes;
  for (int i = 0; i < count; ++i, s += bytes) {
    float* o = out[i];
    // Channels a case does not set keep 1: D3DFMT_R16F reads as (r, 1, 1, 1), and the X formats
    // read alpha 1 whatever their spare bits hold.
    float r = 1, g = 1, b = 1, a = 1;
    switch (format) {
      case D3DFMT_R8G8B8: r = Unorm(s[2], 255); g = Unorm(s[1], 255); b = Unorm(s[0], 255); break;
      case D3DFMT_A8R8G8B8:
      case D3DFMT_X8R8G8B8: {
        uint32_t v = Load32(s);
        r = FieldUnorm(v, 16, 8); g = FieldUnorm(v, 8, 8); b = FieldUnorm(v, 0, 8);
        if (format == D3DFMT_A8R8G8B8) a = FieldUnorm(v, 24, 8);
        break;
      }
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8: {
        uint32_t v = Load32(s);
        r = FieldUnorm(v, 0, 8); g = FieldUnorm(v, 8, 8); b = FieldUnorm(v, 16, 8);
        if (format == D3DFMT_A8B8G8R8) a = FieldUnorm(v, 24, 8);
        break;
      }
      case D3DFMT_R5G6B5: {
        uint32_t v = Load16(s);
        r = FieldUnorm(v, 11, 5); g = FieldUnorm(v, 5, 6); b = FieldUnorm(v, 0, 5);
        break;
      }
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: {
        uint32_t v = Load16(s);
        r = FieldUnorm(v, 10, 5); g = FieldUnorm(v, 5, 5); b = FieldUnorm(v, 0, 5);
        if (format == D3DFMT_A1R5G5B5) a = (float)Field(v, 15, 1);
        break;
      }
      case D3DFMT_A4R4G4B4:
      case D3DFMT_X4R4G4B4: {
        uint32_t v = Load16(s);
        r = FieldUnorm(v, 8, 4); g = FieldUnorm(v, 4, 4); b = FieldUnorm(v, 0, 4);
        if (format == D3DFMT_A4R4G4B4) a = FieldUnorm(v, 12, 4);
        break;
      }
      case D3DFMT_R3G3B2: r = FieldUnorm(s[0], 5, 3); g = FieldUnorm(s[0], 2, 3); b = FieldUnorm(s[0], 0, 2); break;
      case D3DFMT_A8R3G3B2:
        r = FieldUnorm(s[0], 5, 3); g = FieldUnorm(s[0], 2, 3); b = FieldUnorm(s[0], 0, 2); a = Unorm(s[1], 255);
        break;
      case D3DFMT_A8: r = g = b = 0; a = Unorm(s[0], 255); break;
      case D3DFMT_L8: r = g = b = Unorm(s[0], 255); break;
      case D3DFMT_A8L8: r = g = b = Unorm(s[0], 255); a = Unorm(s[1], 255); break;
      case D3DFMT_A4L4: r = g = b = FieldUnorm(s[0], 0, 4); a = FieldUnorm(s[0], 4, 4); break;
      case D3DFMT_L16: r = g = b = Unorm(Load16(s), 65535); break;
      case D3DFMT_A2B10G10R10: {
        uint32_t v = Load32(s);
        r = FieldUnorm(v, 0, 10); g = FieldUnorm(v, 10, 10); b = FieldUnorm(v, 20, 10); a = FieldUnorm(v, 30, 2);
        break;
      }
      case D3DFMT_A2R10G10B10: {
        uint32_t v = Load32(s);
        b = FieldUnorm(v, 0, 10); g = FieldUnorm(v, 10, 10); r = FieldUnorm(v, 20, 10); a = FieldUnorm(v, 30, 2);
        break;
      }
      case D3DFMT_G16R16: r = Unorm(Load16(s), 65535); g = Unorm(Load16(s + 2), 65535); break;
      case D3DFMT_A16B16G16R16:
        r = Unorm(Load16(s), 65535); g = Unorm(Load16(s + 2), 65535);
        b = Unorm(Load16(s + 4), 65535); a = Unorm(Load16(s + 6), 65535);
        break;
      case D3DFMT_R16F: r = HalfToFloat((uint16_t)Load16(s)); break;
      case D3DFMT_G16R16F: r = HalfToFloat((uint16_t)Load16(s)); g = HalfToFloat((uint16_t)Load16(s + 2)); break;
      case D3DFMT_A16B16G16R16F:
        r = HalfToFloat((uint16_t)Load16(s)); g = HalfToFloat((uint16_t)Load16(s + 2));
        b = HalfToFloat((uint16_t)Load16(s + 4)); a = HalfToFloat((uint16_t)Load16(s + 6));
        break;
      case D3DFMT_R32F: r = LoadF(s); break;
      case D3DFMT_G32R32F: r = LoadF(s); g = LoadF(s + 4); break;
      case D3DFMT_A32B32G32R32F: r = LoadF(s); g = LoadF(s + 4); b = LoadF(s + 8); a = LoadF(s + 12); break;
      // Formats without a case, such as depth formats, decode to transparent black.
      default: r = g = b = 0; a = 0; break;
    }
    o[0] = r; o[1] = g; o[2] = b; o[3] = a;
  }
}

// The inverse of DecodePixels, with the same byte step. Integer channels are clamped by ToUnorm,
// while the float formats store values outside 0..1 as they are.
void EncodePixels(D3DFORMAT format, const float (*in)[4], int count, uint8_t* d) {
  const int bytes = GetFormatInfo(format).bytes;
  for (int i = 0; i < count; ++i, d += bytes) {
    const float r = in[i][0], g = in[i][1], b = in[i][2], a = in[i][3];
    switch (format) {
      case D3DFMT_R8G8B8: d[0] = (uint8_t)ToUnorm(b, 255); d[1] = (uint8_t)ToUnorm(g, 255); d[2] = (uint8_t)ToUnorm(r, 255); break;
      case D3DFMT_A8R8G8B8:
        Store32(d, (ToUnorm(a, 255) << 24) | (ToUnorm(r, 255) << 16) | (ToUnorm(g, 255) << 8) | ToUnorm(b, 255));
        break;
      case D3DFMT_X8R8G8B8:
        // The spare bits of the X formats are written as ones, so the same bits read as an alpha
        // format are opaque.
        Store32(d, 0xff000000u | (ToUnorm(r, 255) << 16) | (ToUnorm(g, 255) << 8) | ToUnorm(b, 255));
        break;
      case D3DFMT_A8B8G8R8:
        Store32(d, (ToUnorm(a, 255) << 24) | (ToUnorm(b, 255) << 16) | (ToUnorm(g, 255) << 8) | ToUnorm(r, 255));
        break;
      case D3DFMT_X8B8G8R8:
        Store32(d, 0xff000000u | (ToUnorm(b, 255) << 16) | (ToUnorm(g, 255) << 8) | ToUnorm(r, 255));
        break;
      case D3DFMT_R5G6B5: Store16(d, (ToUnorm(r, 31) << 11) | (ToUnorm(g, 63) << 5) | ToUnorm(b, 31)); break;
      case D3DFMT_X1R5G5B5: Store16(d, 0x8000u | (ToUnorm(r, 31) << 10) | (ToUnorm(g, 31) << 5) | ToUnorm(b, 31)); break;
      case D3DFMT_A1R5G5B5:
        Store16(d, (ToUnorm(a, 1) << 15) | (ToUnorm(r, 31) << 10) | (ToUnorm(g, 31) << 5) | ToUnorm(b, 31));
        break;
      case D3DFMT_A4R4G4B4:
        Store16(d, (ToUnorm(a, 15) << 12) | (ToUnorm(r, 15) << 8) | (ToUnorm(g, 15) << 4) | ToUnorm(b, 15));
        break;
      case D3DFMT_X4R4G4B4:
        Store16(d, 0xf000u | (ToUnorm(r, 15) << 8) | (ToUnorm(g, 15) << 4) | ToUnorm(b, 15));
        break;
      case D3DFMT_R3G3B2: d[0] = (uint8_t)((ToUnorm(r, 7) << 5) | (ToUnorm(g, 7) << 2) | ToUnorm(b, 3)); break;
      case D3DFMT_A8R3G3B2:
        d[0] = (uint8_t)((ToUnorm(r, 7) << 5) | (ToUnorm(g, 7) << 2) | ToUnorm(b, 3));
        d[1] = (uint8_t)ToUnorm(a, 255);
        break;
      case D3DFMT_A8: d[0] = (uint8_t)ToUnorm(a, 255); break;
      // Luminance comes from red alone, not from a weighted sum. DecodePixels copies luminance to
      // all three channels, so a round trip keeps it.
      case D3DFMT_L8: d[0] = (uint8_t)ToUnorm(r, 255); break;
      case D3DFMT_A8L8: d[0] = (uint8_t)ToUnorm(r, 255); d[1] = (uint8_t)ToUnorm(a, 255); break;
      case D3DFMT_A4L4: d[0] = (uint8_t)((ToUnorm(a, 15) << 4) | ToUnorm(r, 15)); break;
      case D3DFMT_L16: Store16(d, ToUnorm(r, 65535)); break;
      case D3DFMT_A2B10G10R10:
        Store32(d, (ToUnorm(a, 3) << 30) | (ToUnorm(b, 1023) << 20) | (ToUnorm(g, 1023) << 10) | ToUnorm(r, 1023));
        break;
      case D3DFMT_A2R10G10B10:
        Store32(d, (ToUnorm(a, 3) << 30) | (ToUnorm(r, 1023) << 20) | (ToUnorm(g, 1023) << 10) | ToUnorm(b, 1023));
        break;
      case D3DFMT_G16R16: Store16(d, ToUnorm(r, 65535)); Store16(d + 2, ToUnorm(g, 65535)); break;
      case D3DFMT_A16B16G16R16:
        Store16(d, ToUnorm(r, 65535)); Store16(d + 2, ToUnorm(g, 65535));
        Store16(d + 4, ToUnorm(b, 65535)); Store16(d + 6, ToUnorm(a, 65535));
        break;
      case D3DFMT_R16F: Store16(d, FloatToHalf(r)); break;
      case D3DFMT_G16R16F: Store16(d, FloatToHalf(r)); Store16(d + 2, FloatToHalf(g)); break;
      case D3DFMT_A16B16G16R16F:
        Store16(d, FloatToHalf(r)); Store16(d + 2, FloatToHalf(g));
        Store16(d + 4, FloatToHalf(b)); Store16(d + 6, FloatToHalf(a));
        break;
      case D3DFMT_R32F: StoreF(d, r); break;
      case D3DFMT_G32R32F: StoreF(d, r); StoreF(d + 4, g); break;
      case D3DFMT_A32B32G32R32F: StoreF(d, r); StoreF(d + 4, g); StoreF(d + 8, b); StoreF(d + 12, a); break;
      // Without a case nothing is written and the destination keeps its old bytes.
      default: break;
    }
  }
}

// Works in integers and skips the floats of DecodePixels. On false the output is untouched, so the
// caller has to fill the row itself, as PrepareTexels does.
bool DecodeRowARGB8(D3DFORMAT format, const uint8_t* s, int count, uint32_t* out) {
  switch (format) {
    case D3DFMT_A8R8G8B8: std::memcpy(out, s, (size_t)count * 4); return true;
    case D3DFMT_X8R8G8B8:
      for (int i = 0; i < count; ++i) out[i] = Load32(s + 4 * i) | 0xff000000u;
      return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      for (int i = 0; i < count; ++i) {
        uint32_t v = Load32(s + 4 * i);
        uint32_t a = format == D3DFMT_A8B8G8R8 ? (v & 0xff000000u) : 0xff000000u;
        // Swaps red and blue and leaves green in place: 0xFF112233 becomes 0xFF332211.
        out[i] = a | ((v & 0xff) << 16) | (v & 0xff00) | ((v >> 16) & 0xff);
      }
      return true;
    case D3DFMT_R8G8B8:
      for (int i = 0; i < count; ++i)
        out[i] = 0xff000000u | ((uint32_t)s[3 * i + 2] << 16) | ((uint32_t)s[3 * i + 1] << 8) | s[3 * i];
      return true;
    case D3DFMT_R5G6B5:
      for (int i = 0; i < count; ++i) out[i] = 0xff000000u | Expand565(Load16(s + 2 * i));
      return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      for (int i = 0; i < count; ++i) {
        uint32_t v = Load16(s + 2 * i);
        uint32_t r = Field(v, 10, 5), g = Field(v, 5, 5), b = Field(v, 0, 5);
        r = ExpandToByte(r, 5);
        g = ExpandToByte(g, 5);
        b = ExpandToByte(b, 5);
        // The single alpha bit becomes 0 or 255. The X format ignores its top bit and is opaque.
        uint32_t a = (format == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 0xff000000u : 0;
        out[i] = a | (r << 16) | (g << 8) | b;
      }
      return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      for (int i = 0; i < count; ++i) {
        uint32_t v = Load16(s + 2 * i);
        // Multiplying by 17 repeats a 4-bit value in both halves of the byte: 0xA becomes 0xAA and
        // 15 becomes 255.
        uint32_t a = format == D3DFMT_A4R4G4B4 ? Field(v, 12, 4) * 17 : 255;
        out[i] = (a << 24) | (Field(v, 8, 4) * 17 << 16) | (Field(v, 4, 4) * 17 << 8) | Field(v, 0, 4) * 17;
      }
      return true;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2: {
      const int step = format == D3DFMT_R3G3B2 ? 1 : 2;
      for (int i = 0; i < count; ++i) {
        uint32_t v = s[i * step];
        uint32_t r = Field(v, 5, 3), g = Field(v, 2, 3), b = Field(v, 0, 2);
        // ExpandToByte needs at least 4 bits, since its right shift would be negative for fewer.
        // These channels are scaled by division instead, where adding 3 rounds to nearest: 5 gives
        // 1278 / 7 = 182. Two bits scale exactly by 85.
        r = (r * 255 + 3) / 7;
        g = (g * 255 + 3) / 7;
        b = b * 85;
        uint32_t a = step == 2 ? s[i * 2 + 1] : 255;
        out[i] = (a << 24) | (r << 16) | (g << 8) | b;
      }
      return true;
    }
    case D3DFMT_A8:
      for (int i = 0; i < count; ++i) out[i] = (uint32_t)s[i] << 24;
      return true;
    case D3DFMT_L8:
      // The multiplication copies the byte into red, green and blue: 0x80 gives 0x808080.
      for (int i = 0; i < count; ++i) out[i] = 0xff000000u | s[i] * 0x010101u;
      return true;
    case D3DFMT_A8L8:
      for (int i = 0; i < count; ++i) out[i] = ((uint32_t)s[2 * i + 1] << 24) | s[2 * i] * 0x010101u;
      return true;
    case D3DFMT_A4L4:
      for (int i = 0; i < count; ++i) out[i] = (Field(s[i], 4, 4) * 17 << 24) | Field(s[i], 0, 4) * 17 * 0x010101u;
      return true;
    default: return false;
  }
}

// Reads 8 bytes for DXT1 and 16 for the others, and always writes all 16 texels. Cutting off
// texels beyond the image edge is left to the caller.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t texels[16]) {
  const uint8_t* colorBlock = format == D3DFMT_DXT1 ? block : block + 8;
  uint32_t c0 = Load16(colorBlock), c1 = Load16(colorBlock + 2);
  uint32_t e0 = Expand565(c0), e1 = Expand565(c1);
  uint32_t palette[4];
  palette[0] = 0xff000000u | e0;
  palette[1] = 0xff000000u | e1;
  // Weighted mean of each colour byte; div / 2 makes the division round. Between 255 and 0 with
  // weights 2 and 1 it is 511 / 3 = 170. The result is opaque.
  auto mix = [](uint32_t a, uint32_t b, int wa, int wb, int div) {
    uint32_t out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      uint32_t ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
      out |= ((ca * wa + cb * wb + div / 2) / div) << shift;
    }
    return out;
  };
  // In DXT1 the order of the two stored colours picks the mode: first greater means four opaque
  // colours, otherwise three and a transparent one. The raw 16-bit values must be compared, and
  // the other formats use four colours in either order.
  if (format != D3DFMT_DXT1 || c0 > c1) {
    palette[2] = mix(e0, e1, 2, 1, 3);
    palette[3] = mix(e0, e1, 1, 2, 3);
  } else {
    palette[2] = mix(e0, e1, 1, 1, 2);
    palette[3] = 0;  // transparent black
  }
  uint32_t indices = Load32(colorBlock + 4);
  // Two bits per texel, starting from the lowest, so texel 0 is the top left one and texel 15 uses
  // bits 30 and 31.
  for (int i = 0; i < 16; ++i) texels[i] = palette[(indices >> (2 * i)) & 3];
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      // Two texels share a byte, the even one in the low half. This alpha replaces the opaque one
      // from the palette.
      uint32_t a = (block[i / 2] >> ((i & 1) * 4)) & 0xf;
      texels[i] = (texels[i] & 0x00ffffffu) | ((a * 17) << 24);
    }
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    uint32_t a0 = block[0], a1 = block[1];
    uint32_t alpha[8];
    alpha[0] = a0;
    alpha[1] = a1;
    // The order of the end values again picks the mode. If the first is greater, six steps lie
    // between them: for 255 and 0, alpha[2] is (6 * 255 + 3) / 7 = 219.
    if (a0 > a1) {
      for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    } else {
      // Otherwise only four steps lie between, and the last two entries are exact 0 and 255. For 0
      // and 255, alpha[2] is 257 / 5 = 51.
      for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
      alpha[6] = 0;
      alpha[7] = 255;
    }
    uint64_t bits = 0;
    // Sixteen 3-bit indices fill 48 bits and cross byte borders, so the six bytes are joined into
    // one number first.
    for (int i = 0; i < 6; ++i) bits |= (uint64_t)block[2 + i] << (8 * i);
    for (int i = 0; i < 16; ++i) {
      uint32_t a = alpha[(bits >> (3 * i)) & 7];
      texels[i] = (texels[i] & 0x00ffffffu) | (a << 24);
    }
  }
}

// The two most direct formats skip the floats. Every other one takes a single pixel through
// EncodePixels, so it clamps and rounds in the same way.
void EncodeD3DColor(D3DFORMAT format, D3DCOLOR color, uint8_t* destination) {
  if (format == D3DFMT_A8R8G8B8) {
    Store32(destination, color);
    return;
  }
  if (format == D3DFMT_X8R8G8B8) {
    Store32(destination, color | 0xff000000u);
    return;
  }
  float rgba[1][4] = {{FieldUnorm(color, 16, 8), FieldUnorm(color, 8, 8), FieldUnorm(color, 0, 8), FieldUnorm(color, 24, 8)}};
  EncodePixels(format, rgba, 1, destination);
}

// Formats not listed, D3DFMT_D32F_LOCKABLE among them, get the 32-bit maximum. DepthToStored
// handles that float format before it asks for a maximum.
uint32_t StoredDepthMax(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: return 0xffffu;
    case D3DFMT_D24X8:
    case D3DFMT_D24S8: return 0xffffffu;
    case D3DFMT_D32: return 0xffffffffu;
    default: return 0xffffffffu;
  }
}

uint32_t DepthToStored(D3DFORMAT format, float depth) {
  // Written as a negated test so that NaN becomes 0 as well. It also turns -0.0 into +0.0, whose
  // bit pattern is the smallest; with the sign bit set it would sort above every valid depth.
  if (!(depth > 0.0f)) depth = 0.0f;
  if (depth > 1.0f) depth = 1.0f;
  if (format == D3DFMT_D32F_LOCKABLE) {
    uint32_t bits;
    std::memcpy(&bits, &depth, 4);
    return bits;  // non-negative floats order like their bit patterns
  }
  // Needs double: a float has 24 significant bits and cannot hold the 32-bit maximum. Depth 1 on
  // D3DFMT_D32 gives 4294967295.5, which still cuts down to the largest value, and 0.5 on
  // D3DFMT_D16 gives 32768.
  double max = (double)StoredDepthMax(format);
  return (uint32_t)((double)depth * max + 0.5);
}

}  // namespace d3d9
