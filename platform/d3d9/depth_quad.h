// The depth test of a whole 2x2 quad, inlined where quads are shaded: the stored form of four
// depths at once, and the test and write of a quad on a 24-bit depth surface without stencil
// work. Both give what the per-pixel forms in output_merger.cpp and format_info.cpp give.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/d3d9/pixel_pipeline.h"

namespace d3d9 {

// DepthToStored for the four lanes of z. For 16- and 24-bit depth the lanes take the same
// steps in the same order as the scalar form - clamped to 0..1 (NaN to 0), widened to double,
// times the largest stored value, plus one half, truncated - so each lane is that form's
// value; other formats go through it lane by lane.
__attribute__((always_inline)) inline void StoredDepths(D3DFORMAT format, f4 z, uint32_t out[4]) {
  double max;
  switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: max = 65535.0; break;
    case D3DFMT_D24X8:
    case D3DFMT_D24S8: max = 16777215.0; break;
    default:
      for (int lane = 0; lane < 4; ++lane) out[lane] = DepthToStored(format, z[lane]);
      return;
  }
  typedef double d4 __attribute__((vector_size(32)));
  const f4 zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
  z = z > zero ? z : zero;  // !(z > 0) -> 0, NaN included
  z = z > one ? one : z;
  const d4 scaled = __builtin_convertvector(z, d4) * max + 0.5;
  // (At most 2^24: exact as a signed 32-bit truncation, as the scalar form's unsigned one.)
  const i4 stored = __builtin_convertvector(scaled, i4);
  std::memcpy(out, &stored, 16);
}

// The depth test of a whole quad on a 24-bit depth surface without stencil work: both rows
// in one load each, the test on four lanes, the write masked to the passing lanes (the
// surface's low byte kept). Values are below 2^24, so signed comparisons order them. Only for
// quads on even positions wholly inside the depth surface (see DepthQuadFits24).
__attribute__((always_inline)) inline uint32_t DepthQuad24(const TileTarget& t, const PixelState& st, int qx, int qy,
                                                           const uint32_t stored[4], uint32_t lanes, bool write) {
  uint8_t* rows[2] = {t.depth->Row((uint32_t)qy) + (size_t)qx * 4, t.depth->Row((uint32_t)qy + 1) + (size_t)qx * 4};
  uint32_t words[4];
  std::memcpy(words, rows[0], 8);
  std::memcpy(words + 2, rows[1], 8);
  u4 w;
  std::memcpy(&w, words, 16);
  const i4 old = (i4)(w >> 8);
  i4 z;
  std::memcpy(&z, stored, 16);
  i4 pass;
  switch (st.zFunc) {
    case D3DCMP_NEVER: pass = i4{0, 0, 0, 0}; break;
    case D3DCMP_LESS: pass = z < old; break;
    case D3DCMP_EQUAL: pass = z == old; break;
    case D3DCMP_LESSEQUAL: pass = z <= old; break;
    case D3DCMP_GREATER: pass = z > old; break;
    case D3DCMP_NOTEQUAL: pass = z != old; break;
    case D3DCMP_GREATEREQUAL: pass = z >= old; break;
    default: pass = i4{-1, -1, -1, -1}; break;
  }
  const i4 bits = {1, 2, 4, 8};  // each lane's bit of a lane mask
  const i4 picked = pass & bits;
  const uint32_t passed = lanes & (uint32_t)(picked[0] | picked[1] | picked[2] | picked[3]);
  if (write && st.zWrite && passed) {
    const i4 keep = (bits & (int32_t)passed) == 0;  // the lanes that keep their stored value
    const u4 next = (u4)keep ? w : (((u4)z << 8) | (w & 0xffu));
    std::memcpy(words, &next, 16);
    std::memcpy(rows[0], words, 8);
    std::memcpy(rows[1], words + 2, 8);
  }
  return passed;
}

// Whether DepthQuad24 serves the quad at (qx, qy) for a state without stencil work. It reads
// and writes back all four pixels of the 2 x 2 block, so it takes only quads on even
// positions: those never straddle a tile, whose pixels another thread may be writing.
inline bool DepthQuadFits24(const TileTarget& t, int qx, int qy) {
  return (t.depthFormat == D3DFMT_D24X8 || t.depthFormat == D3DFMT_D24S8) && ((qx | qy) & 1) == 0 &&
         qy + 1 < t.depthH && qx + 1 < t.depthW;
}

// The depth test and write of a quad for a state with the depth test and no stencil work.
__attribute__((always_inline)) inline uint32_t DepthOnlyQuad(const TileTarget& t, const PixelState& st, int qx, int qy,
                                                             const uint32_t stored[4], uint32_t lanes, bool front) {
  if (DepthQuadFits24(t, qx, qy)) return DepthQuad24(t, st, qx, qy, stored, lanes, true);
  return DepthStencilQuad(t, st, qx, qy, stored, lanes, front, true);
}

}  // namespace d3d9
