// Software drawing of graphs into software images (see soft_draw.h). The colour arithmetic is
// the device's: channels as bytes / 255 in floats, the texture stage's modulation, the blend
// factors of the mode, and the result rounded back to bytes, so that a 32-bit software screen
// holds what the device's back buffer holds for the same point-sampled draw.
#include "image/soft_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/draw_state.h"

namespace {

inline uint32_t ToByte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The channels of a raw pixel value in 0..1, as the device's format decoding gives them (each
// field over its maximum); alpha 1 when the image has none.
inline void DecodePixel(const MemImgBase* base, uint32_t v, float t[4]) {
  const bool alpha = base->alphaFlag != 0;
  if (base->formatIndex == 0) {
    t[0] = static_cast<float>((v >> 11) & 31) / 31.0f;
    t[1] = static_cast<float>((v >> 5) & 63) / 63.0f;
    t[2] = static_cast<float>(v & 31) / 31.0f;
    t[3] = alpha ? static_cast<float>((v >> 16) & 0xFF) / 255.0f : 1.0f;
  } else {
    t[0] = static_cast<float>((v >> 16) & 0xFF) / 255.0f;
    t[1] = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
    t[2] = static_cast<float>(v & 0xFF) / 255.0f;
    t[3] = alpha ? static_cast<float>(v >> 24) / 255.0f : 1.0f;
  }
}

struct SourceReader {
  const MEMIMG* image;
  const MemImgBase* base;
  int bytes;
  bool alpha;

  explicit SourceReader(const MEMIMG* img) : image(img), base(img->base) {
    bytes = MemImgPixelBytes(base->formatIndex, base->alphaFlag, base->paletteFlag);
    alpha = base->alphaFlag != 0;
  }
  uint32_t Raw(int x, int y) const {
    const uint8_t* p = image->pixels + static_cast<ptrdiff_t>(y) * base->pitch + static_cast<ptrdiff_t>(x) * bytes;
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
  }
  void Channels(uint32_t v, float t[4]) const { DecodePixel(base, v, t); }
};

struct DestWriter {
  MEMIMG* image;
  MemImgBase* base;
  int bytes;
  explicit DestWriter(MEMIMG* img) : image(img), base(img->base) {
    bytes = MemImgPixelBytes(base->formatIndex, base->alphaFlag, base->paletteFlag);
  }
  uint8_t* At(int x, int y) const {
    return image->pixels + static_cast<ptrdiff_t>(y) * base->pitch + static_cast<ptrdiff_t>(x) * bytes;
  }
  void Read(int x, int y, float d[4]) const {
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), static_cast<size_t>(bytes));
    DecodePixel(base, v, d);
  }
  void Write(int x, int y, const float o[4]) const {
    uint32_t v;
    uint8_t* p = At(x, y);
    if (base->formatIndex == 0) {
      auto q = [](float c, int max) { return static_cast<uint32_t>(Clamp01(c) * static_cast<float>(max) + 0.5f); };
      v = q(o[0], 31) << 11 | q(o[1], 63) << 5 | q(o[2], 31);
      if (base->alphaFlag) v |= ToByte(o[3]) << 16;
    } else {
      uint32_t old = 0;
      std::memcpy(&old, p, 4);
      const uint32_t a = base->alphaFlag ? ToByte(o[3]) : (old >> 24);
      v = a << 24 | ToByte(o[0]) << 16 | ToByte(o[1]) << 8 | ToByte(o[2]);
    }
    std::memcpy(p, &v, static_cast<size_t>(bytes));
  }
};

// The resolved pipeline of one draw: what the device's preparation would choose.
struct Pipeline {
  int alphaFunc;     // the alpha test's comparison (D3DCMP_*), 0 without a test
  uint32_t alphaRef;
  bool blend;
  int srcFactor, destFactor, op;
  int group;
  bool useTextureAlpha;
  bool colorModulate, alphaModulate;
  float diffuse[4];

  explicit Pipeline(const SoftDrawState& s, bool imageAlpha) {
    const int mode = s.blendMode >= 0 && s.blendMode < BLEND_MODE_COUNT ? s.blendMode : 0;
    const BlendModeEntry& e = kBlendModeTable[mode];
    bool tested = false, blended = false;
    if (s.transparent) {
      tested = s.colorKeyed != 0;
      if (tested || imageAlpha) {
        if ((mode != 0 && mode != 8) || s.bilinear) {
          tested = false;
          blended = true;
        } else {
          blended = imageAlpha;
        }
      }
    }
    useTextureAlpha = tested || blended;
    // A colour-keyed texture is cut by "alpha greater than 16"; an alpha test mode of the
    // application's replaces that.
    alphaFunc = tested ? static_cast<int>(D3DCMP_GREATER) : 0;
    alphaRef = 16;
    if (s.alphaTestMode >= 1 && s.alphaTestMode <= 8) {
      alphaFunc = s.alphaTestMode;
      alphaRef = static_cast<uint32_t>(std::clamp(s.alphaTestParam, 0, 255));
    }
    blend = e.alphaBlend != 0;
    srcFactor = e.source >= 0 ? e.source : static_cast<int>(D3DBLEND_SRCALPHA);
    destFactor = e.destination >= 0 ? e.destination : static_cast<int>(D3DBLEND_INVSRCALPHA);
    op = e.operation;
    group = e.stageGroup;
    if (mode == 3) {  // subtraction by the blend operation
      destFactor = D3DBLEND_ONE;
      srcFactor = D3DBLEND_SRCALPHA;
      op = D3DBLENDOP_REVSUBTRACT;
    }
    if (blended && (mode == 0 || mode == 6)) {
      srcFactor = D3DBLEND_SRCALPHA;
      destFactor = D3DBLEND_INVSRCALPHA;
      blend = true;
    }
    colorModulate = !(s.red == 255 && s.green == 255 && s.blue == 255);
    alphaModulate = mode != 0;
    diffuse[0] = static_cast<float>(s.red) / 255.0f;
    diffuse[1] = static_cast<float>(s.green) / 255.0f;
    diffuse[2] = static_cast<float>(s.blue) / 255.0f;
    diffuse[3] = static_cast<float>(mode != 0 ? s.blendParam : 255) / 255.0f;
  }

  static bool AlphaPasses(int func, uint32_t a, uint32_t ref) {
    switch (func) {
      case D3DCMP_NEVER: return false;
      case D3DCMP_LESS: return a < ref;
      case D3DCMP_EQUAL: return a == ref;
      case D3DCMP_LESSEQUAL: return a <= ref;
      case D3DCMP_GREATER: return a > ref;
      case D3DCMP_NOTEQUAL: return a != ref;
      case D3DCMP_GREATEREQUAL: return a >= ref;
      default: return true;
    }
  }
  static float Factor(int f, int ch, const float src[4], const float dst[4]) {
    switch (f) {
      case D3DBLEND_ZERO: return 0.0f;
      case D3DBLEND_ONE: return 1.0f;
      case D3DBLEND_SRCCOLOR: return src[ch];
      case D3DBLEND_INVSRCCOLOR: return 1.0f - src[ch];
      case D3DBLEND_SRCALPHA: return src[3];
      case D3DBLEND_INVSRCALPHA: return 1.0f - src[3];
      case D3DBLEND_DESTALPHA: return dst[3];
      case D3DBLEND_INVDESTALPHA: return 1.0f - dst[3];
      case D3DBLEND_DESTCOLOR: return dst[ch];
      case D3DBLEND_INVDESTCOLOR: return 1.0f - dst[ch];
      default: return 0.0f;
    }
  }
  static float Op(int op, float s, float fs, float d, float fd) {
    switch (op) {
      case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
      case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
      case D3DBLENDOP_MIN: return std::min(s, d);
      case D3DBLENDOP_MAX: return std::max(s, d);
      default: return s * fs + d * fd;
    }
  }

  // One pixel: the texel's channels into the destination pixel at (x, y).
  void Shade(const DestWriter& dest, int x, int y, const float t[4]) const {
    float src[4];
    // Colour: the texture (complemented in group 2), modulated by the draw colour when the
    // brightness is not white, four times in group 3.
    for (int c = 0; c < 3; ++c) {
      float tc = group == 2 ? 1.0f - t[c] : t[c];
      if (group == 3) src[c] = Clamp01(tc * diffuse[c] * 4.0f);
      else src[c] = colorModulate ? tc * diffuse[c] : tc;
    }
    // Alpha: the texture's when its transparency is used, modulated by the draw colour's.
    if (useTextureAlpha) src[3] = alphaModulate ? t[3] * diffuse[3] : t[3];
    else src[3] = diffuse[3];
    if (group == 1) {
      // Pulled toward white by the transparency: lerp by alpha between the colour and white.
      for (int c = 0; c < 3; ++c) src[c] = src[c] * src[3] + 1.0f * (1.0f - src[3]);
    }
    for (float& v : src) v = Clamp01(v);
    if (alphaFunc && !AlphaPasses(alphaFunc, ToByte(src[3]), alphaRef)) return;
    float out[4];
    if (!blend) {
      std::memcpy(out, src, sizeof out);
    } else {
      float dst[4];
      dest.Read(x, y, dst);
      for (int c = 0; c < 4; ++c) {
        const float fs = Factor(srcFactor, c, src, dst), fd = Factor(destFactor, c, src, dst);
        out[c] = Op(op, src[c], fs, dst[c], fd);
      }
    }
    dest.Write(x, y, out);
  }
};

// The source texel at (tx, ty); the transparent colour has alpha 0 when it is cut out.
inline void FetchTexel(const SourceReader& src, bool keyTest, int tx, int ty, float t[4]) {
  const uint32_t raw = src.Raw(tx, ty);
  src.Channels(raw, t);
  if (keyTest && raw == src.base->transparentColor) t[3] = 0.0f;
}

// The texel a coordinate in 0..1 falls on (point sampling), clamped to the image.
inline int TexelIndex(double t, int size) {
  const double at = std::floor(t * size);
  if (!(at > 0.0)) return 0;
  if (at >= size - 1) return size - 1;
  return static_cast<int>(at);
}

// The pixel column or row of the first centre at or after v, kept far inside int's range
// (the clip bounds the loops in any case).
inline int CeilToPixel(float v) {
  if (!(v > -1.0e8f)) return -100000000;
  if (v > 1.0e8f) return 100000000;
  return static_cast<int>(std::ceil(v));
}

}  // namespace

bool SoftQuadIsAxisAligned(const SoftVertex c[4]) {
  return c[0].y == c[1].y && c[2].y == c[3].y && c[0].x == c[2].x && c[1].x == c[3].x && c[0].u == c[2].u &&
         c[1].u == c[3].u && c[0].v == c[1].v && c[2].v == c[3].v;
}

void SoftDrawRectQuad(MEMIMG* dest, const RECT& clip, const MEMIMG* source, const SoftVertex c[4],
                      const SoftDrawState& state) {
  if (!IsValidMemImg(dest) || !IsValidMemImg(source)) return;
  const SourceReader src(source);
  const DestWriter dst(dest);
  const Pipeline pipe(state, src.alpha);
  const bool keyTest = state.transparent && state.colorKeyed && !src.alpha;
  const float x0 = c[0].x, x1 = c[1].x, y0 = c[0].y, y1 = c[2].y;
  const float u0 = c[0].u, u1 = c[1].u, v0 = c[0].v, v1 = c[2].v;
  if (x0 == x1 || y0 == y1) return;
  // Covered pixel centres: min <= centre < max on each axis.
  const float minX = std::min(x0, x1), maxX = std::max(x0, x1), minY = std::min(y0, y1), maxY = std::max(y0, y1);
  const int left = std::max<int>(CeilToPixel(minX), std::max<int>(clip.left, 0));
  const int right = std::min<int>(CeilToPixel(maxX), std::min<int>(clip.right, dest->width));
  const int top = std::max<int>(CeilToPixel(minY), std::max<int>(clip.top, 0));
  const int bottom = std::min<int>(CeilToPixel(maxY), std::min<int>(clip.bottom, dest->height));
  if (right <= left || bottom <= top) return;
  const int tw = source->width, th = source->height;
  // The texel column of every covered pixel, then the rows.
  int stackColumns[1024];
  int* columns = right - left <= 1024 ? stackColumns : new int[static_cast<size_t>(right - left)];
  const double du = (static_cast<double>(u1) - u0) / (static_cast<double>(x1) - x0);
  const double dv = (static_cast<double>(v1) - v0) / (static_cast<double>(y1) - y0);
  for (int x = left; x < right; ++x) {
    const double u = u0 + (x - static_cast<double>(x0)) * du;
    columns[x - left] = TexelIndex(u, tw);
  }
  for (int y = top; y < bottom; ++y) {
    const double v = v0 + (y - static_cast<double>(y0)) * dv;
    const int ty = TexelIndex(v, th);
    for (int x = left; x < right; ++x) {
      float t[4];
      FetchTexel(src, keyTest, columns[x - left], ty, t);
      pipe.Shade(dst, x, y, t);
    }
  }
  if (columns != stackColumns) delete[] columns;
}

void SoftDrawTriangles(MEMIMG* dest, const RECT& clip, const MEMIMG* source, const SoftVertex* v, int count,
                       const SoftDrawState& state) {
  if (!IsValidMemImg(dest) || !IsValidMemImg(source)) return;
  const SourceReader src(source);
  const DestWriter dst(dest);
  const Pipeline pipe(state, src.alpha);
  const bool keyTest = state.transparent && state.colorKeyed && !src.alpha;
  const int tw = source->width, th = source->height;
  for (int t = 0; t + 2 < count; t += 3) {
    SoftVertex a = v[t], b = v[t + 1], c = v[t + 2];
    double area = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                  (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
    if (area == 0.0) continue;
    if (area < 0) {
      std::swap(b, c);
      area = -area;
    }
    const int left = std::max<int>(CeilToPixel(std::min({a.x, b.x, c.x})), std::max<int>(clip.left, 0));
    const int right = std::min<int>(CeilToPixel(std::max({a.x, b.x, c.x})), std::min<int>(clip.right, dest->width));
    const int top = std::max<int>(CeilToPixel(std::min({a.y, b.y, c.y})), std::max<int>(clip.top, 0));
    const int bottom = std::min<int>(CeilToPixel(std::max({a.y, b.y, c.y})), std::min<int>(clip.bottom, dest->height));
    // Edge functions with the top-left rule: a centre on a top or left edge is inside.
    auto edge = [](const SoftVertex& p, const SoftVertex& q, double x, double y) {
      return (static_cast<double>(q.x) - p.x) * (y - p.y) - (static_cast<double>(q.y) - p.y) * (x - p.x);
    };
    auto topLeft = [](const SoftVertex& p, const SoftVertex& q) {
      return (p.y == q.y && q.x > p.x) || q.y < p.y;  // the winding made positive above
    };
    const bool tl0 = topLeft(b, c), tl1 = topLeft(c, a), tl2 = topLeft(a, b);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const double w0 = edge(b, c, x, y), w1 = edge(c, a, x, y), w2 = edge(a, b, x, y);
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
        const double u = (w0 * a.u + w1 * b.u + w2 * c.u) / area;
        const double vv = (w0 * a.v + w1 * b.v + w2 * c.v) / area;
        const int tx = TexelIndex(u, tw);
        const int ty = TexelIndex(vv, th);
        float t[4];
        FetchTexel(src, keyTest, tx, ty, t);
        pipe.Shade(dst, x, y, t);
      }
  }
}
