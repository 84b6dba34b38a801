// Texel addressing for four or eight lanes (wrap, mirror, clamp), shared by the sampler and
// the renderer's direct fetch for point-sampled 2D textures.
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

template <class F>
__attribute__((always_inline)) inline LanesOf<F> FloorToInt(F v) {
  const LanesOf<F> t = __builtin_convertvector(v, LanesOf<F>);  // truncates toward zero
  return t + (v < __builtin_convertvector(t, F));  // a true comparison is -1
}

// mask: size - 1 for a power-of-two size, else -1.
template <class I>
__attribute__((always_inline)) inline I FastAddressQ(DWORD mode, I i, int size, int mask) {
  if (mode == D3DTADDRESS_WRAP && mask >= 0) return i & mask;
  if (mode == D3DTADDRESS_MIRROR && mask >= 0) {
    // The place in the two-size period; its second half counts back down.
    const I period = I{} + (2 * size - 1);
    const I m = i & period;
    return (m & size) ? period - m : m;
  }
  if (mode == D3DTADDRESS_CLAMP) {
    const I zero = I{}, top = I{} + (size - 1);
    i = i < zero ? zero : i;
    return i > top ? top : i;
  }
  I r;
  for (int l = 0; l < (int)(sizeof(I) / sizeof(int32_t)); ++l) r[l] = FastAddress(mode, i[l], size, mask);
  return r;
}

// Texture coordinates in 0..1 scaled to texels, kept finite and inside the range integers hold.
template <class F>
__attribute__((always_inline)) inline F TexelCoordinate(F c, int size) {
  const F f = c * (float)size;
  const F big = F{} + 8388608.0f;
  return (f > -big && f < big) ? f : F{};
}

}  // namespace d3d9
