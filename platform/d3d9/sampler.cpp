// Texture sampling: addressing (wrap, mirror, clamp, border, mirror once), point and linear
// filters, mipmaps (none, point, linear) with the level of detail from the 2x2 quad, and
// anisotropic filtering taken as trilinear. Texel centres lie at half-integer coordinates.
// The general path below fetches texel by texel; the fast fetch of sampler_fast.h (here in
// its baseline form, in sampler_avx2.cpp in AVX2) takes the common 2D case with the same
// values, several lanes at a time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/sampler_fast.h"
#include "platform/d3d9/texel_address.h"

namespace d3d9 {
namespace {

// Maps a texel index that may lie outside the level to one in [0, size). `size` must be above zero
// because two modes divide by it. `*border` is written only when border mode misses, so the caller
// clears it first and may pass the same flag for several axes.
inline int Address(DWORD mode, int i, int size, bool* border) {
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      // The remainder takes the sign of `i`, so a negative one is moved up by one size: with size
      // 4, -1 gives -1 and then 3.
      int m = i % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      // One period is the level followed by its reflection. With size 4 the period is 8: index 4
      // gives 3, index 7 gives 0, and -1 becomes 7 and so also 0. The edge texel therefore appears
      // twice in a row.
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
      // Reflects once around zero, then clamps: with size 4, -1 gives 0, -4 gives 3, and -5 gives
      // 4, which is held at 3.
      if (i < 0) i = -1 - i;
      return i >= size ? size - 1 : i;
    default:  // clamp
      return i < 0 ? 0 : (i >= size ? size - 1 : i);
  }
}

// A coordinate scaled to texels, kept finite and within a range integer conversion handles.
inline float Sane(float v) {
  // The test is negated so that NaN, which fails both comparisons, also returns 0. The limit of
  // 2^23 leaves room for the +1 neighbours in an int.
  if (!(v > -8388608.0f && v < 8388608.0f)) return 0.0f;
  return v;
}

// Reads one texel as red, green, blue, alpha floats. The coordinates may lie outside the level;
// addressing is resolved here, separately for each axis.
inline void Fetch(const TextureBase::Texels& t, const SamplerView& s, int x, int y, int z, float out[4]) {
  bool border = false;
  x = Address(s.address[0], x, (int)t.width, &border);
  y = Address(s.address[1], y, (int)t.height, &border);
  // A level one slice deep that isn't a volume ignores z, so the -1 that SampleLevel derives for
  // it in the linear case does no harm.
  if (t.depth > 1 || s.kind == D3DRTYPE_VOLUMETEXTURE) z = Address(s.address[2], z, (int)t.depth, &border);
  else z = 0;
  // A miss on a single axis is enough to replace the whole texel with the border colour.
  if (border) {
    out[0] = s.border[0];
    out[1] = s.border[1];
    out[2] = s.border[2];
    out[3] = s.border[3];
    return;
  }
  // Strides count texels, not bytes: the index is scaled by four for float texels and used
  // directly for packed ones.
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

// Samples one level at one point. This scalar arithmetic is what the fast fetches have to match,
// so a change in the order of its operations must be made there too.
void SampleLevel(const SamplerView& s, const TextureBase::Texels& t, bool linear, float u, float v, float w,
                 bool volume, float out[4]) {
  const float fu = Sane(u * (float)t.width), fv = Sane(v * (float)t.height);
  const float fw = volume ? Sane(w * (float)t.depth) : 0.0f;
  if (!linear) {
    // Floor, not a plain cast, picks the texel: a cast would round -0.25 to 0, while floor gives
    // -1 and leaves it to the address mode.
    Fetch(t, s, (int)std::floor(fu), (int)std::floor(fv), (int)std::floor(fw), out);
    return;
  }
  // Moving by half a texel measures from texel centres. With width 4, u = 0.5 scales to 2 and
  // becomes 1.5, so texels 1 and 2 are blended with weight 0.5. At u = 0 the left texel is -1,
  // which Address resolves.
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

// Which fetch runs: the general per-texel path (the reference), or the fast one in its
// baseline or AVX2 form where it applies. The fast fetch (sampler_fast.h) takes the common
// case, four or eight lanes at once: a 2D level of 0xAARRGGBB texels with wrap, mirror or
// clamp addressing, the same arithmetic as SampleLevel without its per-texel dispatch.
enum class Form { kGeneral, kBaseline, kAvx2 };

// Never yields kGeneral; that form is requested only by SampleQuadReference.
inline Form ChosenForm() { return UseAvx2() ? Form::kAvx2 : Form::kBaseline; }

// One level for all four lanes.
__attribute__((always_inline)) inline void SampleLevelQuad(const SamplerView& s, const TextureBase::Texels& t,
                                                           bool linear, bool volume, const f4 coord[3], f4 out[4],
                                                           Form form) {
  FastLevel fast;
  // Volumes are excluded because the fast fetch reads just the first two coordinates. FastLevelFor
  // fills `fast` and tells whether this level qualifies.
  if (form != Form::kGeneral && !volume && FastLevelFor(s, t, &fast)) {
    (form == Form::kAvx2 ? FetchQuadFastAvx2 : FetchQuadFast)(fast, linear, coord, out);
    return;
  }
  for (int lane = 0; lane < 4; ++lane) {
    float c[4];
    SampleLevel(s, t, linear, coord[0][lane], coord[1][lane], coord[2][lane], volume, c);
    // SampleLevel returns the channels of one lane, while `out` holds one vector per channel, so
    // the result is transposed here.
    for (int i = 0; i < 4; ++i) out[i][lane] = c[i];
  }
}

void SampleAtLodWith(const SamplerView& s, const f4 coord[3], const float lodIn[4], f4 out[4], Form form);

void SampleQuadWith(const SamplerView& s, const f4 coord[3], LodMode mode, f4 lodValue, f4 out[4], Form form) {
  // Without a texture or levels the result is opaque black. Returning here also protects the
  // `levelCount - 1` and level lookups further down.
  if (!s.texture || s.levelCount == 0) {
    out[0] = out[1] = out[2] = Splat(0.0f);
    out[3] = Splat(1.0f);
    return;
  }
  const bool volume = s.kind == D3DRTYPE_VOLUMETEXTURE;
  const TextureBase::Texels& top = s.levels[0];
  // One level and one filter whatever the level of detail: no need to compute it.
  uint32_t base;
  bool linear;
  if (SingleLevel(s, &base, &linear)) {
    SampleLevelQuad(s, s.levels[base], linear, volume, coord, out, form);
    return;
  }
  // Level of detail of the quad from the texel-space differences between its lanes.
  float lod[4];
  if (mode == LodMode::kExplicit) {
    for (int l = 0; l < 4; ++l) lod[l] = lodValue[l];
  } else {
    const float W = (float)top.width, H = (float)top.height, D = (float)top.depth;
    // Lane 1 minus lane 0 is the step in x, and lane 2 minus lane 0 the step in y; lane 3 isn't
    // read. The differences are scaled by the size of level 0.
    const float dudx = (coord[0][1] - coord[0][0]) * W, dvdx = (coord[1][1] - coord[1][0]) * H;
    const float dudy = (coord[0][2] - coord[0][0]) * W, dvdy = (coord[1][2] - coord[1][0]) * H;
    float dx2 = dudx * dudx + dvdx * dvdx, dy2 = dudy * dudy + dvdy * dvdy;
    if (volume) {
      const float dwdx = (coord[2][1] - coord[2][0]) * D, dwdy = (coord[2][2] - coord[2][0]) * D;
      dx2 += dwdx * dwdx;
      dy2 += dwdy * dwdy;
    }
    // The faster-changing direction decides the level. Comparing squared lengths avoids two square
    // roots.
    const float rho2 = std::max(dx2, dy2);
    const float l = LodFromSquaredRate(rho2);
    // The computed value is shared by the quad, but the bias is per lane, so lanes can still end
    // up on different levels.
    for (int i = 0; i < 4; ++i) lod[i] = l + (mode == LodMode::kBias ? lodValue[i] : 0.0f);
  }
  SampleAtLodWith(s, coord, lod, out, form);
}

void SampleAtLodWith(const SamplerView& s, const f4 coord[3], const float lodIn[4], f4 out[4], Form form) {
  if (!s.texture || s.levelCount == 0) {
    out[0] = out[1] = out[2] = Splat(0.0f);
    out[3] = Splat(1.0f);
    return;
  }
  const bool volume = s.kind == D3DRTYPE_VOLUMETEXTURE;
  // A maxMipLevel beyond the chain falls back to the last level.
  const uint32_t base = std::min<uint32_t>(s.maxMipLevel, s.levelCount - 1);
  const uint32_t last = s.levelCount - 1;
  // Per lane: the filter, the level (or two levels and the weight between them).
  struct Pick {
    bool linear;
    uint32_t l0, l1;
    float frac;
  } pick[4];
  for (int lane = 0; lane < 4; ++lane) {
    // The sampler's own bias is added here for explicit levels of detail as well as computed ones.
    float l = lodIn[lane] + s.lodBias;
    if (!(l > -64.0f)) l = -64.0f;  // also NaN
    if (l > 64.0f) l = 64.0f;
    // Exactly 0 counts as magnification, so the minification branches below can rely on `l` being
    // positive.
    const bool magnify = !(l > 0.0f);
    const DWORD filter = magnify ? s.magFilter : s.minFilter;
    Pick& p = pick[lane];
    p.linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC || filter == D3DTEXF_PYRAMIDALQUAD ||
               filter == D3DTEXF_GAUSSIANQUAD;
    p.frac = 0.0f;
    // Magnification ignores the mip filter and stays on the base level.
    if (s.mipFilter == D3DTEXF_NONE || magnify || last == base) {
      p.l0 = p.l1 = base;
    } else if (s.mipFilter == D3DTEXF_POINT) {
      // Rounds to the nearest level: with base 0, 1.4 selects level 1 and 1.5 selects level 2,
      // limited to the last one.
      const float sel = std::floor(l + 0.5f);
      p.l0 = p.l1 = sel <= 0.0f ? base : (uint32_t)std::min<float>((float)base + sel, (float)last);
    } else {
      const float fl = std::floor(l);
      // With base 0 and l = 1.25 this blends levels 1 and 2 with weight 0.25. Past the end of the
      // chain both become the last level.
      p.l0 = (uint32_t)std::min<float>((float)base + fl, (float)last);
      p.l1 = std::min(p.l0 + 1, last);
      p.frac = l - fl;
      // Equal levels mark a lane that needs no second fetch, so a zero weight is turned into that
      // case.
      if (p.l1 == p.l0 || !(p.frac > 0.0f)) {
        p.l1 = p.l0;
        p.frac = 0.0f;
      }
    }
  }
  // The weights are deliberately not compared: lanes that share filter and levels can be fetched
  // together, and each lane's own `frac` is applied in the blend below.
  const bool same = pick[1].linear == pick[0].linear && pick[2].linear == pick[0].linear &&
                    pick[3].linear == pick[0].linear && pick[1].l0 == pick[0].l0 && pick[2].l0 == pick[0].l0 &&
                    pick[3].l0 == pick[0].l0 && pick[1].l1 == pick[0].l1 && pick[2].l1 == pick[0].l1 &&
                    pick[3].l1 == pick[0].l1;
  if (same) {
    SampleLevelQuad(s, s.levels[pick[0].l0], pick[0].linear, volume, coord, out, form);
    if (pick[0].l1 != pick[0].l0) {
      f4 b[4];
      SampleLevelQuad(s, s.levels[pick[0].l1], pick[0].linear, volume, coord, b, form);
      const f4 frac = f4{pick[0].frac, pick[1].frac, pick[2].frac, pick[3].frac};
      for (int i = 0; i < 4; ++i) out[i] = out[i] + (b[i] - out[i]) * frac;
    }
    return;
  }
  // Lanes that disagree go one by one through the general path, whatever `form` says.
  for (int lane = 0; lane < 4; ++lane) {
    const Pick& p = pick[lane];
    float a[4], b[4];
    SampleLevel(s, s.levels[p.l0], p.linear, coord[0][lane], coord[1][lane], coord[2][lane], volume, a);
    if (p.l1 != p.l0) {
      SampleLevel(s, s.levels[p.l1], p.linear, coord[0][lane], coord[1][lane], coord[2][lane], volume, b);
      for (int i = 0; i < 4; ++i) a[i] = a[i] + (b[i] - a[i]) * p.frac;
    }
    for (int i = 0; i < 4; ++i) out[i][lane] = a[i];
  }
}

}  // namespace

void SampleQuad(const SamplerView& s, const f4 coord[3], LodMode mode, f4 lodValue, f4 out[4]) {
  if (UseAvx2()) {
    // A false return means the sampler isn't a fast single-level case; the full path then fills
    // `out`.
    if (SampleQuadFastAvx2(s, coord, out)) return;
    SampleQuadWith(s, coord, mode, lodValue, out, Form::kAvx2);
    return;
  }
  FastLevel fast;
  bool linear;
  if (FastSingleLevel(s, &fast, &linear)) {
    FetchQuadFast(fast, linear, coord, out);
    return;
  }
  SampleQuadWith(s, coord, mode, lodValue, out, Form::kBaseline);
}

void SampleAtLod(const SamplerView& s, const f4 coord[3], const float lod[4], f4 out[4]) {
  SampleAtLodWith(s, coord, lod, out, ChosenForm());
}

// Forces the general path for every fetch, giving results the fast forms can be compared with.
void SampleQuadReference(const SamplerView& s, const f4 coord[3], LodMode mode, f4 lodValue, f4 out[4]) {
  SampleQuadWith(s, coord, mode, lodValue, out, Form::kGeneral);
}

// Both quads share one sampler, so a single check decides the fast path for the two of them.
// Otherwise each quad is sampled with its own level-of-detail values.
void SampleQuadPair(const SamplerView& s, const f4 coordA[3], const f4 coordB[3], LodMode mode, f4 lodA, f4 lodB,
                    f4 outA[4], f4 outB[4]) {
  const Form form = ChosenForm();
  if (form == Form::kAvx2) {
    if (SampleQuadPairFastAvx2(s, coordA, coordB, outA, outB)) return;
  } else {
    FastLevel fast;
    bool linear;
    if (FastSingleLevel(s, &fast, &linear)) {
      FetchQuadFast(fast, linear, coordA, outA);
      FetchQuadFast(fast, linear, coordB, outB);
      return;
    }
  }
  SampleQuadWith(s, coordA, mode, lodA, outA, form);
  SampleQuadWith(s, coordB, mode, lodB, outB, form);
}

// The baseline form: four lanes in SSE2.
void FetchQuadFast(const FastLevel& L, bool linear, const f4 coord[2], f4 out[4]) {
  const uint32_t* data = L.data;
  if (!linear) {
    const i4 at = PointTexels(L, coord[0], coord[1]);
    u4 c;
    // SSE2 has no gather instruction, so the four texels are loaded one at a time.
    for (int l = 0; l < 4; ++l) c[l] = data[at[l]];
    out[0] = TexelChannel(c, 16);
    out[1] = TexelChannel(c, 8);
    out[2] = TexelChannel(c, 0);
    out[3] = TexelChannel(c, 24);
    return;
  }
  const BilinearTaps<f4> t = BilinearTapsFor(L, coord[0], coord[1]);
  u4 c00, c10, c01, c11;
  // Holds when the right texel directly follows the left one in memory in each lane. Wrapping
  // breaks this: at the edge of a level of width 4, column 3 pairs with column 0, and the taps
  // need separate loads.
  if (AllAdjacent(t)) {
    // One 8-byte load per row and lane reads the left and the right texel.
    const i4 top = t.rowA + t.xa, bottom = t.rowB + t.xa;
    uint64_t tp[4], bt[4];
    for (int l = 0; l < 4; ++l) {
      // memcpy because a pair can start at an odd texel, where the address isn't aligned for a
      // 64-bit load.
      std::memcpy(&tp[l], data + top[l], 8);
      std::memcpy(&bt[l], data + bottom[l], 8);
    }
    typedef uint64_t u2 __attribute__((vector_size(16)));
    // Each register now reads left, right, left, right for two lanes. Taking the even elements of
    // both registers gives the left texels of lanes 0 to 3, and the odd elements the right ones.
    const u4 t01 = (u4)(u2{tp[0], tp[1]}), t23 = (u4)(u2{tp[2], tp[3]});
    const u4 b01 = (u4)(u2{bt[0], bt[1]}), b23 = (u4)(u2{bt[2], bt[3]});
    c00 = __builtin_shufflevector(t01, t23, 0, 2, 4, 6);
    c10 = __builtin_shufflevector(t01, t23, 1, 3, 5, 7);
    c01 = __builtin_shufflevector(b01, b23, 0, 2, 4, 6);
    c11 = __builtin_shufflevector(b01, b23, 1, 3, 5, 7);
  } else {
    for (int l = 0; l < 4; ++l) {
      c00[l] = data[t.rowA[l] + t.xa[l]];
      c10[l] = data[t.rowA[l] + t.xb[l]];
      c01[l] = data[t.rowB[l] + t.xa[l]];
      c11[l] = data[t.rowB[l] + t.xb[l]];
    }
  }
  // Bit positions of red, green, blue and alpha in a 0xAARRGGBB texel, in output order.
  static const int kShift[4] = {16, 8, 0, 24};
  for (int c = 0; c < 4; ++c) {
    const int sh = kShift[c];
    const f4 v00 = TexelChannel(c00, sh), v10 = TexelChannel(c10, sh), v01 = TexelChannel(c01, sh),
             v11 = TexelChannel(c11, sh);
    // Across first, then down, in the same form as the lerps in SampleLevel, so that rounding
    // agrees.
    const f4 top = v00 + (v10 - v00) * t.ax;
    const f4 bottom = v01 + (v11 - v01) * t.ax;
    out[c] = top + (bottom - top) * t.ay;
  }
}

}  // namespace d3d9
