// Texture sampling: addressing (wrap, mirror, clamp, border, mirror once), point and linear
// filters, mipmaps (none, point, linear) with the level of detail from the 2x2 quad, and
// anisotropic filtering taken as trilinear. Texel centres lie at half-integer coordinates.
#include <algorithm>
#include <cmath>

#include "platform/d3d9/render.h"

namespace d3d9 {
namespace {

inline int Address(DWORD mode, int i, int size, bool* border) {
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      int m = i % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      int period = size * 2;
      int m = i % period;
      if (m < 0) m += period;
      return m >= size ? period - 1 - m : m;
    }
    case D3DTADDRESS_BORDER:
      if (i < 0 || i >= size) {
        *border = true;
        return 0;
      }
      return i;
    case D3DTADDRESS_MIRRORONCE:
      if (i < 0) i = -1 - i;
      return i >= size ? size - 1 : i;
    default:  // clamp
      return i < 0 ? 0 : (i >= size ? size - 1 : i);
  }
}

// A coordinate scaled to texels, kept finite and within a range integer conversion handles.
inline float Sane(float v) {
  if (!(v > -8388608.0f && v < 8388608.0f)) return 0.0f;
  return v;
}

inline void Fetch(const TextureBase::Texels& t, const SamplerView& s, int x, int y, int z, float out[4]) {
  bool border = false;
  x = Address(s.address[0], x, (int)t.width, &border);
  y = Address(s.address[1], y, (int)t.height, &border);
  if (t.depth > 1 || s.kind == D3DRTYPE_VOLUMETEXTURE) z = Address(s.address[2], z, (int)t.depth, &border);
  else z = 0;
  if (border) {
    out[0] = s.border[0];
    out[1] = s.border[1];
    out[2] = s.border[2];
    out[3] = s.border[3];
    return;
  }
  const size_t index = (size_t)z * t.sliceStride + (size_t)y * t.rowStride + (size_t)x;
  if (t.floats) {
    const float* p = static_cast<const float*>(t.data) + index * 4;
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = p[3];
  } else {
    const uint32_t c = static_cast<const uint32_t*>(t.data)[index];
    const float k = 1.0f / 255.0f;
    out[0] = (float)((c >> 16) & 0xff) * k;
    out[1] = (float)((c >> 8) & 0xff) * k;
    out[2] = (float)(c & 0xff) * k;
    out[3] = (float)(c >> 24) * k;
  }
}

void SampleLevel(const SamplerView& s, const TextureBase::Texels& t, bool linear, float u, float v, float w,
                 bool volume, float out[4]) {
  const float fu = Sane(u * (float)t.width), fv = Sane(v * (float)t.height);
  const float fw = volume ? Sane(w * (float)t.depth) : 0.0f;
  if (!linear) {
    Fetch(t, s, (int)std::floor(fu), (int)std::floor(fv), (int)std::floor(fw), out);
    return;
  }
  const float x = fu - 0.5f, y = fv - 0.5f, z = fw - 0.5f;
  const float x0f = std::floor(x), y0f = std::floor(y), z0f = std::floor(z);
  const int x0 = (int)x0f, y0 = (int)y0f, z0 = (int)z0f;
  const float ax = x - x0f, ay = y - y0f, az = z - z0f;
  float c00[4], c10[4], c01[4], c11[4];
  auto bilinear = [&](int zi, float r[4]) {
    Fetch(t, s, x0, y0, zi, c00);
    Fetch(t, s, x0 + 1, y0, zi, c10);
    Fetch(t, s, x0, y0 + 1, zi, c01);
    Fetch(t, s, x0 + 1, y0 + 1, zi, c11);
    for (int c = 0; c < 4; ++c) {
      float top = c00[c] + (c10[c] - c00[c]) * ax;
      float bottom = c01[c] + (c11[c] - c01[c]) * ax;
      r[c] = top + (bottom - top) * ay;
    }
  };
  if (!volume || t.depth <= 1) {
    bilinear(z0, out);
    return;
  }
  float a[4], b[4];
  bilinear(z0, a);
  bilinear(z0 + 1, b);
  for (int c = 0; c < 4; ++c) out[c] = a[c] + (b[c] - a[c]) * az;
}

}  // namespace

void SampleQuad(const SamplerView& s, const f4 coord[3], LodMode mode, f4 lodValue, f4 out[4]) {
  if (!s.texture || s.levelCount == 0) {
    out[0] = out[1] = out[2] = Splat(0.0f);
    out[3] = Splat(1.0f);
    return;
  }
  const bool volume = s.kind == D3DRTYPE_VOLUMETEXTURE;
  const TextureBase::Texels& top = s.levels[0];
  // Level of detail of the quad from the texel-space differences between its lanes.
  float lod[4];
  if (mode == LodMode::kExplicit) {
    for (int l = 0; l < 4; ++l) lod[l] = lodValue[l];
  } else {
    const float W = (float)top.width, H = (float)top.height, D = (float)top.depth;
    const float dudx = (coord[0][1] - coord[0][0]) * W, dvdx = (coord[1][1] - coord[1][0]) * H;
    const float dudy = (coord[0][2] - coord[0][0]) * W, dvdy = (coord[1][2] - coord[1][0]) * H;
    float dx2 = dudx * dudx + dvdx * dvdx, dy2 = dudy * dudy + dvdy * dvdy;
    if (volume) {
      const float dwdx = (coord[2][1] - coord[2][0]) * D, dwdy = (coord[2][2] - coord[2][0]) * D;
      dx2 += dwdx * dwdx;
      dy2 += dwdy * dwdy;
    }
    const float rho2 = std::max(dx2, dy2);
    const float l = rho2 > 0.0f && std::isfinite(rho2) ? 0.5f * std::log2(rho2) : (rho2 > 0.0f ? 32.0f : -32.0f);
    for (int i = 0; i < 4; ++i) lod[i] = l + (mode == LodMode::kBias ? lodValue[i] : 0.0f);
  }
  SampleAtLod(s, coord, lod, out);
}

void SampleAtLod(const SamplerView& s, const f4 coord[3], const float lodIn[4], f4 out[4]) {
  if (!s.texture || s.levelCount == 0) {
    out[0] = out[1] = out[2] = Splat(0.0f);
    out[3] = Splat(1.0f);
    return;
  }
  const bool volume = s.kind == D3DRTYPE_VOLUMETEXTURE;
  const uint32_t base = std::min<uint32_t>(s.maxMipLevel, s.levelCount - 1);
  const uint32_t last = s.levelCount - 1;
  for (int lane = 0; lane < 4; ++lane) {
    const float u = coord[0][lane], v = coord[1][lane], w = coord[2][lane];
    float l = lodIn[lane] + s.lodBias;
    if (!(l > -64.0f)) l = -64.0f;  // also NaN
    if (l > 64.0f) l = 64.0f;
    const bool magnify = !(l > 0.0f);
    const DWORD filter = magnify ? s.magFilter : s.minFilter;
    const bool linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC ||
                        filter == D3DTEXF_PYRAMIDALQUAD || filter == D3DTEXF_GAUSSIANQUAD;
    float c[4];
    if (s.mipFilter == D3DTEXF_NONE || magnify || last == base) {
      SampleLevel(s, s.levels[base], linear, u, v, w, volume, c);
    } else if (s.mipFilter == D3DTEXF_POINT) {
      float sel = std::floor(l + 0.5f);
      uint32_t level = sel <= 0.0f ? base : (uint32_t)std::min<float>((float)base + sel, (float)last);
      SampleLevel(s, s.levels[level], linear, u, v, w, volume, c);
    } else {
      const float fl = std::floor(l);
      const float frac = l - fl;
      uint32_t l0 = (uint32_t)std::min<float>((float)base + fl, (float)last);
      uint32_t l1 = std::min(l0 + 1, last);
      float a[4], b[4];
      SampleLevel(s, s.levels[l0], linear, u, v, w, volume, a);
      if (l1 != l0 && frac > 0.0f) {
        SampleLevel(s, s.levels[l1], linear, u, v, w, volume, b);
        for (int i = 0; i < 4; ++i) c[i] = a[i] + (b[i] - a[i]) * frac;
      } else {
        for (int i = 0; i < 4; ++i) c[i] = a[i];
      }
    }
    for (int i = 0; i < 4; ++i) out[i][lane] = c[i];
  }
}

}  // namespace d3d9
