// Texel addressing for four lanes (wrap, mirror, clamp), shared by the sampler and the
// renderer's direct fetch for point-sampled 2D textures.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/simd.h"

namespace d3d9 {

inline int FastAddress(DWORD mode, int i, int size, int mask) {
  if (mode == D3DTADDRESS_WRAP) {
    if (mask >= 0) return i & mask;
    int m = i % size;
    return m < 0 ? m + size : m;
  }
  if (mode == D3DTADDRESS_MIRROR) {
    int period = size * 2;
    int m = i % period;
    if (m < 0) m += period;
    return m >= size ? period - 1 - m : m;
  }
  return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

inline bool FastAddressable(DWORD mode) {
  return mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_MIRROR || mode == D3DTADDRESS_CLAMP;
}

inline i4 FloorToInt(f4 v) {
  i4 t = __builtin_convertvector(v, i4);  // truncates toward zero
  return t + (v < __builtin_convertvector(t, f4));  // a true comparison is -1
}

// mask: size - 1 for a power-of-two size, else -1.
inline i4 FastAddressQ(DWORD mode, i4 i, int size, int mask) {
  if (mode == D3DTADDRESS_WRAP && mask >= 0) return i & mask;
  if (mode == D3DTADDRESS_CLAMP) {
    const i4 zero = {0, 0, 0, 0}, top = {size - 1, size - 1, size - 1, size - 1};
    i = i < zero ? zero : i;
    return i > top ? top : i;
  }
  i4 r;
  for (int l = 0; l < 4; ++l) r[l] = FastAddress(mode, i[l], size, mask);
  return r;
}

// Texture coordinates in 0..1 scaled to texels, kept finite and inside the range integers hold.
inline f4 TexelCoordinate(f4 c, int size) {
  f4 f = c * (float)size;
  const f4 big = Splat(8388608.0f);
  return (f > -big && f < big) ? f : Splat(0.0f);
}

}  // namespace d3d9
