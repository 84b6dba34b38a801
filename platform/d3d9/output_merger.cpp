// What follows the pixel stage: fog, alpha test, depth and stencil, blending, the write mask
// and the conversion to the target's format; and the clears of a tile.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/depth_quad.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/shader_link.h"

namespace d3d9 {
namespace {

inline uint32_t LoadDepth(const TileTarget& t, int x, int y) {
  const uint8_t* p = t.depth->Row((uint32_t)y) + (size_t)x * t.depthBytes;
  switch (t.depthFormat) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: return (uint32_t)(p[0] | (p[1] << 8));
    case D3DFMT_D24X8:
    case D3DFMT_D24S8: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v >> 8;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

inline void StoreDepth(const TileTarget& t, int x, int y, uint32_t value) {
  uint8_t* p = t.depth->Row((uint32_t)y) + (size_t)x * t.depthBytes;
  switch (t.depthFormat) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      p[0] = (uint8_t)value;
      p[1] = (uint8_t)(value >> 8);
      break;
    case D3DFMT_D24X8:
    case D3DFMT_D24S8: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      v = (value << 8) | (v & 0xff);
      std::memcpy(p, &v, 4);
      break;
    }
    default: std::memcpy(p, &value, 4); break;
  }
}

inline uint32_t LoadStencil(const TileTarget& t, int x, int y) {
  if (t.stencilBits == 0) return 0;
  return t.depth->Row((uint32_t)y)[(size_t)x * 4];
}

inline void StoreStencil(const TileTarget& t, int x, int y, uint32_t value) {
  if (t.stencilBits == 0) return;
  t.depth->Row((uint32_t)y)[(size_t)x * 4] = (uint8_t)value;
}

inline bool Compare(DWORD func, uint32_t a, uint32_t b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

inline uint32_t StencilOp(DWORD op, uint32_t value, uint32_t ref, uint32_t max) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref & max;
    case D3DSTENCILOP_INCRSAT: return value < max ? value + 1 : max;
    case D3DSTENCILOP_DECRSAT: return value > 0 ? value - 1 : 0;
    case D3DSTENCILOP_INVERT: return ~value & max;
    case D3DSTENCILOP_INCR: return (value + 1) & max;
    case D3DSTENCILOP_DECR: return (value - 1) & max;
    default: return value;
  }
}

}  // namespace

void ClearTile(const TileTarget& t, const ClearPrim& c, int x0, int y0, int x1, int y1) {
  int left = std::max<int>(x0, c.rect.left), top = std::max<int>(y0, c.rect.top);
  int right = std::min<int>(x1, c.rect.right), bottom = std::min<int>(y1, c.rect.bottom);
  if (left >= right || top >= bottom) return;
  if ((c.flags & D3DCLEAR_TARGET) && t.color) {
    const int r = std::min(right, t.colorW), b = std::min(bottom, t.colorH);
    const int bytes = GetFormatInfo(t.colorFormat).bytes;
    uint8_t pixel[16];
    EncodeD3DColor(t.colorFormat, c.color, pixel);
    for (int y = top; y < b; ++y) {
      uint8_t* row = t.color->Row((uint32_t)y) + (size_t)left * bytes;
      if (bytes == 4) {
        uint32_t v;
        std::memcpy(&v, pixel, 4);
        uint32_t* p = reinterpret_cast<uint32_t*>(row);
        std::fill(p, p + (r - left), v);
      } else {
        for (int x = left; x < r; ++x, row += bytes) std::memcpy(row, pixel, (size_t)bytes);
      }
    }
  }
  if ((c.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && t.depth) {
    const int r = std::min(right, t.depthW), b = std::min(bottom, t.depthH);
    const uint32_t z = DepthToStored(t.depthFormat, c.z);
    const DWORD both = D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    const bool d16 = t.depthFormat == D3DFMT_D16 || t.depthFormat == D3DFMT_D16_LOCKABLE;
    const bool d24 = t.depthFormat == D3DFMT_D24X8 || t.depthFormat == D3DFMT_D24S8;
    // Whole rows of one value where the clear sets every bit of the stored pixel: 16-bit depth,
    // or 24-bit depth with its stencil (or X) byte; the same bytes StoreDepth/StoreStencil write.
    if ((d16 && (c.flags & D3DCLEAR_ZBUFFER)) ||
        (d24 && ((c.flags & both) == both || (t.depthFormat == D3DFMT_D24X8 && (c.flags & D3DCLEAR_ZBUFFER))))) {
      const uint32_t low = t.depthFormat == D3DFMT_D24S8 ? (c.stencil & 0xff) : 0;
      for (int y = top; y < b; ++y) {
        uint8_t* row = t.depth->Row((uint32_t)y) + (size_t)left * t.depthBytes;
        if (d16) {
          const uint8_t pair[2] = {(uint8_t)z, (uint8_t)(z >> 8)};
          for (int x = left; x < r; ++x, row += 2) std::memcpy(row, pair, 2);
        } else {
          const uint32_t v = (z << 8) | low;
          if (t.depthFormat == D3DFMT_D24X8) {
            // The X byte is kept as StoreDepth keeps it.
            for (int x = left; x < r; ++x, row += 4) {
              uint32_t old;
              std::memcpy(&old, row, 4);
              const uint32_t nv = (z << 8) | (old & 0xff);
              std::memcpy(row, &nv, 4);
            }
          } else {
            for (int x = left; x < r; ++x, row += 4) std::memcpy(row, &v, 4);
          }
        }
      }
      return;
    }
    for (int y = top; y < b; ++y)
      for (int x = left; x < r; ++x) {
        if (c.flags & D3DCLEAR_ZBUFFER) StoreDepth(t, x, y, z);
        if (c.flags & D3DCLEAR_STENCIL) StoreStencil(t, x, y, c.stencil & 0xff);
      }
  }
}

namespace {

inline uint32_t ToByte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return (uint32_t)(c * 255.0f + 0.5f);
}


// Whether the target's format keeps colours in 0..1 (every format but the float ones).
inline bool ClampsColors(D3DFORMAT f) {
  return !GetFormatInfo(f).wide || (f != D3DFMT_R16F && f != D3DFMT_G16R16F && f != D3DFMT_A16B16G16R16F &&
                                    f != D3DFMT_R32F && f != D3DFMT_G32R32F && f != D3DFMT_A32B32G32R32F);
}

// Writes the colour of a quad's lanes: blending, write mask, format conversion. 32-bit ARGB
// and XRGB targets are read and written four lanes at a time; other formats are converted
// pixel by pixel around the same blend. The lanes lie inside the target: the triangle and
// line walkers keep to it.
void WriteQuadColor(const TileTarget& t, const PixelState& st, const Quad& q, uint32_t lanes) {
  if (!lanes) return;
  const bool argb = t.colorFormat == D3DFMT_A8R8G8B8, xrgb = t.colorFormat == D3DFMT_X8R8G8B8;
  const bool plain = !st.blend && st.colorWriteMask == 0xf;
  if (!argb && !xrgb) {
    const FormatInfo& info = GetFormatInfo(t.colorFormat);
    const bool clamp = ClampsColors(t.colorFormat);
    f4 src[4], dst[4] = {}, res[4];
    for (int c = 0; c < 4; ++c) src[c] = clamp ? Clamp01(q.color[c]) : q.color[c];
    uint8_t* pixel[4] = {};
    for (int lane = 0; lane < 4; ++lane) {
      if (!((lanes >> lane) & 1)) continue;
      pixel[lane] = t.color->Row((uint32_t)(q.y + (lane >> 1))) + (size_t)(q.x + (lane & 1)) * info.bytes;
      if (plain) continue;
      float d[4];
      DecodePixels(t.colorFormat, pixel[lane], 1, reinterpret_cast<float(*)[4]>(d));
      for (int c = 0; c < 4; ++c) dst[c][lane] = d[c];
    }
    if (st.blend)
      BlendQuadColors(st, src, dst, res);
    else
      for (int c = 0; c < 4; ++c) res[c] = src[c];
    for (int c = 0; c < 4; ++c)
      if (!((st.colorWriteMask >> c) & 1)) res[c] = dst[c];
    for (int lane = 0; lane < 4; ++lane) {
      if (!pixel[lane]) continue;
      const float out[4] = {res[0][lane], res[1][lane], res[2][lane], res[3][lane]};
      EncodePixels(t.colorFormat, reinterpret_cast<const float(*)[4]>(out), 1, pixel[lane]);
    }
    return;
  }
  uint32_t* rows[2];
  QuadRows(t, q.x, q.y, rows);
  f4 src[4];
  for (int c = 0; c < 4; ++c) src[c] = Clamp01(q.color[c]);
  u4 out;
  if (plain) {
    out = PackPixels(argb ? ToBytes(src[3]) : u4{255, 255, 255, 255}, src);
  } else {
    const u4 old = LoadQuadPixels(rows, lanes);
    f4 dst[4];
    UnpackPixels(old, argb, dst);
    f4 res[4];
    if (st.blend) {
      BlendQuadColors(st, src, dst, res);
    } else {
      for (int c = 0; c < 4; ++c) res[c] = src[c];
    }
    for (int c = 0; c < 4; ++c)
      if (!((st.colorWriteMask >> c) & 1)) res[c] = dst[c];
    out = PackPixels(argb ? ToBytes(res[3]) : (old >> 24), res);
  }
  StoreQuadPixels(rows, out, lanes);
}

inline float FogFactorPixel(const PixelState& st, float d) {
  float f = 1.0f;
  switch (st.fogTableMode) {
    case D3DFOG_LINEAR: f = st.fogEnd != st.fogStart ? (st.fogEnd - d) / (st.fogEnd - st.fogStart) : 1.0f; break;
    case D3DFOG_EXP: f = std::exp(-(st.fogDensity * d)); break;
    case D3DFOG_EXP2: {
      float x = st.fogDensity * d;
      f = std::exp(-(x * x));
      break;
    }
    default: break;
  }
  return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
}

}  // namespace

const PixelStage& StageFor(const PixelState& st) {
  return st.pixelProgram ? ShaderPixelStage() : FixedFunctionPixelStage();
}

namespace {

// Depth and stencil for the lanes of a quad. Returns the lanes that survive; writes depth
// when `write` (the late pass, or the early pass for stages that never discard). With depth
// or stencil on, the walkers keep the lanes inside the depth surface too.
inline uint32_t DepthStencil(const TileTarget& t, const PixelState& st, int qx, int qy, const uint32_t stored[4],
                             uint32_t lanes, bool front, bool write) {
  if (!st.zEnable && !st.stencilEnable) return lanes;
  // (A line's one-pixel quads sit anywhere: the whole-quad form takes only those it fits.)
  if (!st.stencilEnable && DepthQuadFits24(t, qx, qy)) return DepthQuad24(t, st, qx, qy, stored, lanes, write);
  uint32_t pass = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (!((lanes >> lane) & 1)) continue;
    const int x = qx + (lane & 1), y = qy + (lane >> 1);
    bool ok = true;
    uint32_t sval = 0;
    DWORD fail = 0, zfail = 0, spass = 0;
    if (st.stencilEnable) {
      const bool ccw = st.twoSidedStencil && !front;
      const DWORD func = ccw ? st.ccwStencilFunc : st.stencilFunc;
      fail = ccw ? st.ccwStencilFail : st.stencilFail;
      zfail = ccw ? st.ccwStencilZFail : st.stencilZFail;
      spass = ccw ? st.ccwStencilPass : st.stencilPass;
      sval = LoadStencil(t, x, y);
      const uint32_t m = st.stencilMask & 0xff;
      if (!Compare(func, st.stencilRef & m, sval & m)) {
        if (write) {
          uint32_t nv = StencilOp(fail, sval, st.stencilRef, 0xff);
          StoreStencil(t, x, y, (sval & ~st.stencilWriteMask) | (nv & st.stencilWriteMask));
        }
        continue;
      }
    }
    if (st.zEnable) {
      const uint32_t old = LoadDepth(t, x, y);
      ok = Compare(st.zFunc, stored[lane], old);
    }
    if (st.stencilEnable && write) {
      uint32_t nv = StencilOp(ok ? spass : zfail, sval, st.stencilRef, 0xff);
      StoreStencil(t, x, y, ((sval & ~st.stencilWriteMask) | (nv & st.stencilWriteMask)) & 0xff);
    }
    if (!ok) continue;
    if (write && st.zWrite) StoreDepth(t, x, y, stored[lane]);
    pass |= 1u << lane;
  }
  return pass;
}

}  // namespace

uint32_t DepthStencilQuad(const TileTarget& t, const PixelState& st, int x, int y, const uint32_t stored[4],
                          uint32_t lanes, bool front, bool write) {
  return DepthStencil(t, st, x, y, stored, lanes, front, write);
}

// Before shading: the depth test where its result cannot change (early rejection, and the
// depth write for stages that never discard). False when no lane is left.
bool PreShade(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]) {
  uint32_t lanes = q.mask;
  const bool late = st.canDiscard || st.writesDepth || st.stencilEnable;
  if (!late) {
    lanes = DepthStencil(t, st, q.x, q.y, depth, lanes, q.front, true);
  } else if (st.zEnable && !st.stencilEnable && !st.writesDepth) {
    // Reject what the depth test will reject anyway; write after the alpha test.
    lanes = DepthStencil(t, st, q.x, q.y, depth, lanes, q.front, false);
  }
  q.mask = lanes;
  q.kill = 0;
  return lanes != 0;
}

// After shading: kill, fog, alpha test, the late depth and stencil work, the colour write.
void PostShade(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]) {
  uint32_t lanes = q.mask & ~q.kill;
  const bool late = st.canDiscard || st.writesDepth || st.stencilEnable;
  if (st.fogKind != 0) {
    for (int lane = 0; lane < 4; ++lane) {
      float f;
      if (st.fogKind == 2) {
        float d = st.fogFromW ? 1.0f / q.rhw[lane] : q.z[lane];
        f = FogFactorPixel(st, d);
      } else {
        f = q.v[kVarFog][0][lane];
        f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
      }
      for (int c = 0; c < 3; ++c) q.color[c][lane] = f * q.color[c][lane] + (1.0f - f) * st.fogColor[c];
    }
  }
  if (st.alphaTest) {
    for (int lane = 0; lane < 4; ++lane) {
      if (!((lanes >> lane) & 1)) continue;
      if (!Compare(st.alphaFunc, ToByte(q.color[3][lane]), st.alphaRef)) lanes &= ~(1u << lane);
    }
  }
  if (!lanes) return;
  if (late) {
    uint32_t stored[4];
    std::memcpy(stored, depth, sizeof(stored));
    if (st.writesDepth)
      for (int lane = 0; lane < 4; ++lane) stored[lane] = DepthToStored(t.depthFormat, q.depth[lane]);
    lanes = DepthStencil(t, st, q.x, q.y, stored, lanes, q.front, true);
  }
  WriteQuadColor(t, st, q, lanes);
}

// Shades the covered lanes of a quad whose varyings are set, and writes what passes.
void ShadeAndWrite(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]) {
  if (!PreShade(t, st, q, depth)) return;
  StageFor(st).Shade(st, q);
  PostShade(t, st, q, depth);
}

}  // namespace d3d9
