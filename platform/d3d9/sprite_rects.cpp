// Rectangles of the direct 2D path: two triangles of a draw that make an axis-aligned screen
// rectangle (a sprite), point-sampled from one level of 32-bit texels under a white diffuse
// colour, set up and binned as one primitive and drawn row by row with straight copies or
// byte blends, without edge tests or per-pixel float work.
//
// The image is the triangles' own, pixel for pixel:
// - Coverage. With the corners snapped as the triangle set-up snaps them, a pixel centre is
//   inside the left and top edges when on them and outside the right and bottom ones (the
//   top-left rule), and one on the shared diagonal belongs to exactly one of the triangles
//   (the diagonal is a left or top edge of one and not of the other). So the two cover the
//   pixels x with left <= 256 x < right and y with top <= 256 y < bottom, once each.
// - Texels. The coordinate u depends on x alone and v on y alone; each pixel column's texel
//   column (and each row's texel row) is found once, from the exact value of the coordinate,
//   and only where that value is proven to floor to the texel the triangle path's float
//   interpolation picks (AxisTexels); where it is not, the two stay triangles.
// - Colour. The texel with the stage's constant channels, then the direct quad's copy or its
//   byte blend (BlendSrcAlphaBytes; in the AVX2 form BlendSrcAlphaBytes8, the same bytes).
// A rectangle keeps its triangles' vertices: where the rectangle path does not apply when a
// tile is shaded, the renderer sets the triangles up again and draws them.
#pragma GCC diagnostic ignored "-Wpsabi"  // eight-lane values stay inside the AVX2 routines

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/format_info.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/pixel_key.h"
#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/testing_d3d9.h"
#include "platform/d3d9/texel_address.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace d3d9 {
namespace {

std::atomic<bool>& RectFlag() {
  static std::atomic<bool> flag{true};
  return flag;
}

std::atomic<uint64_t>& RectCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}

constexpr uint32_t kRectVaryings = (1u << kVarColor0) | (1u << kVarTex0);

// The texel index along one axis for `count` pixels from pixel `first`: the triangles'
// coordinate is `lo` at the rectangle's snapped side s0 and `hi` at its side s1 (in 1/256
// pixels), over a texture of `size` texels addressed by `mode`. False when some pixel's texel
// is not proven to be the one the triangle path picks.
//
// The exact value. The triangle path interpolates a0 + b1 d1 + b2 d2: a0 its vertex 0's value,
// d = fl(value - a0) at vertices 1 and 2, b their barycentrics (of the snapped vertices). The
// vertices at s0 carry lo and those at s1 hi, so each d is 0 or +-D with D = fl(hi - lo)
// (rounding is symmetric), and the weight of the vertices at s1 is t = (256 x - s0) / (s1 - s0)
// exactly. The texel coordinate is T = size (lo + D t) for a triangle whose vertex 0 lies at
// s0, and T + size (hi - lo - D) for one whose vertex 0 lies at s1: within size 2^-24
// (|lo| + |hi|) of T.
//
// The float path's error. With e = 2^-24: 1/area and E are rounded once each and their product
// once more, so b = b (1 + 3.01 e); each b d then within 4.01 e |b d|; the two sums and the
// scaling by size add e of the running value each; inside the triangle the weights are at
// most 1 in all. So the float value is within 7.1 e size (|a0| + |D|) of the exact one (taken
// as 16 e, for room). T here is computed in doubles, within six roundings of 2^-53 of its
// value (taken as 2^-49). Where T is farther than the sum of these from every integer, the
// float path's value floors to the integer T floors to. |T| below 2^22 also keeps the float
// path's value inside the range its texel conversion keeps (2^23).
//
// Texels that run one by one are given by the first (*run, out untouched); else out holds them
// and *run is -1.
bool AxisTexels(DWORD mode, int size, int mask, float lo, float hi, int64_t s0, int64_t s1, int first, int count,
                int32_t* out, int32_t* run) {
  const float d = hi - lo;  // the set-up's float difference
  const double fsize = (double)size, D = (double)d;
  const double a = std::max(std::fabs((double)lo), std::fabs((double)hi));
  const double margin = fsize * ((a + std::fabs(D)) * (16.0 * 0x1p-24 + 0x1p-49) +
                                 (std::fabs((double)lo) + std::fabs((double)hi)) * 0x1p-24) +
                        0x1p-100;
  const double den = (double)(s1 - s0);
  auto at = [&](int64_t x) { return fsize * ((double)lo + D * ((double)(x * kSubPixel - s0) / den)); };
  // The floor of a value proven clear of every integer by the margin, or false.
  auto floorOf = [&](double value, int32_t* result) {
    if (!(std::fabs(value) < 4194304.0)) return false;
    int64_t i = (int64_t)value;  // truncated
    if ((double)i > value) --i;
    if (value - (double)i <= margin || (double)(i + 1) - value <= margin) return false;
    *result = (int32_t)i;
    return true;
  };
  // A step of a whole number of texels per pixel (one texel per pixel, the usual sprite):
  // every pixel's value has the first one's fraction, so one test holds for all of them.
  // (size D 256 and the product below are exact in doubles at these magnitudes.)
  const double num = fsize * D * (double)kSubPixel;
  if (std::fabs(num) < 0x1p50) {
    // (One texel per pixel either way round needs no division to see.)
    const double q = num == den ? 1.0 : num == -den ? -1.0 : num / den;  // a candidate, checked exactly below
    const double step = (double)(int64_t)(q < 0 ? q - 0.5 : q + 0.5);
    if (std::fabs(q) < 0x1p24 && step * den == num) {
      // Then size D / (s1 - s0) is step / 256, and T = size lo + step (256 x - s0) / 256: the
      // product size lo exact, the second term and the sum rounded once each.
      auto atStep = [&](int64_t x) { return fsize * (double)lo + step * ((double)(x * kSubPixel - s0) * (1.0 / kSubPixel)); };
      int32_t f0, f1;
      if (!floorOf(atStep(first), &f0) || !floorOf(atStep((int64_t)first + count - 1), &f1)) return false;
      const int32_t m = (int32_t)step;
      // Inside the texture every addressing mode leaves the texels as they are, and wrapping
      // moves a run that stays inside one repeat as a whole.
      const int32_t start = mode == D3DTADDRESS_WRAP ? FastAddress(mode, f0, size, mask) : f0;
      if (m == 1 && start >= 0 && start + (f1 - f0) < size) {
        *run = start;
        return true;
      }
      for (int k = 0; k < count; ++k) out[k] = FastAddress(mode, f0 + m * k, size, mask);
      *run = -1;
      return true;
    }
  }
  *run = -1;
  for (int k = 0; k < count; ++k) {
    int32_t f;
    if (!floorOf(at((int64_t)first + k), &f)) return false;
    out[k] = FastAddress(mode, f, size, mask);
  }
  return true;
}

// What a tile needs of the state to draw a rectangle: the level's texels and how the pixel is
// made (SimpleShadingFor and DirectShadingFor's choices for such a state).
struct RectShading {
  const uint32_t* texels = nullptr;
  size_t stride = 0;
  bool blend = false, argb = false;
  uint32_t ones = 0;
};

bool RectShadingFor(const TileTarget& t, const RectPrim& r, RectShading& s) {
  // The state's routines, sampler and level choice were checked at set-up (a state does not
  // change once made, nor a texture's size); what is left is whether the switches are still
  // on and the level's texels as the pass prepared them.
  if (!UseRectangles()) return false;
  const PixelState& st = *r.state;
  const PixelRoutines* pr = st.routines;
  const SamplerView& v = st.samplers[0];
  if (pr->key.targetFormat != (uint32_t)t.colorFormat || r.level >= v.levelCount) return false;
  const TextureBase::Texels& level = v.levels[r.level];
  if (level.floats || !level.data || (int)level.width != r.texW || (int)level.height != r.texH) return false;
  s.texels = static_cast<const uint32_t*>(level.data);
  s.stride = level.rowStride;
  s.blend = pr->blend;
  s.argb = pr->argb;
  s.ones = pr->ones;
  return true;
}

// The rows [top, bottom] of pixels [left, right], four pixels at a time (the baseline form).
template <bool kBlend, bool kUnit>
void RectRows4(const TileTarget& t, const RectPrim& r, const RectShading& s, int left, int top, int right,
               int bottom) {
  const int n = right - left + 1;
  const int32_t* cols = kUnit ? nullptr : r.columns + (left - r.minX);
  const int32_t firstColumn = r.firstColumn + (left - r.minX);
  // The opaque copy of an XRGB target writes alpha 255, as the direct quad does.
  const uint32_t bits = kBlend || s.argb ? s.ones : s.ones | 0xff000000u;
  for (int y = top; y <= bottom; ++y) {
    const int32_t row = r.rows ? r.rows[y - r.minY] : r.firstRow + (y - r.minY);
    const uint32_t* src = s.texels + (size_t)row * s.stride;
    uint32_t* dst = reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y)) + left;
    for (int i = 0; i < n; i += 4) {
      const int count = std::min(4, n - i);
      u4 texel = {0, 0, 0, 0}, old = {0, 0, 0, 0};
      if (kUnit) {
        if (count == 4)
          std::memcpy(&texel, src + firstColumn + i, sizeof(texel));
        else
          for (int l = 0; l < count; ++l) texel[l] = src[firstColumn + i + l];
      } else {
        for (int l = 0; l < count; ++l) texel[l] = src[cols[i + l]];
      }
      texel |= bits;
      u4 out = texel;
      if (kBlend) {
        if (count == 4)
          std::memcpy(&old, dst + i, sizeof(old));
        else
          for (int l = 0; l < count; ++l) old[l] = dst[i + l];
        out = BlendSrcAlphaBytes(texel, old, !s.argb);
      }
      if (count == 4)
        std::memcpy(dst + i, &out, sizeof(out));
      else
        for (int l = 0; l < count; ++l) dst[i + l] = out[l];
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same eight pixels at a time: neighbouring texels by one load, others by a gather. A row
// of eight pixels or more ends with the eight that end it, made from the row as it was before
// any store (where they overlap the whole groups before them, with the same values); a
// shorter one goes by masked loads and stores. The same values as the baseline form (the byte
// blend on 16-bit lanes is the same arithmetic).
// Eight texels of a row from column i on, with the stage's constant channels: from the run
// that starts at src, or by the table cols.
template <bool kUnit>
__attribute__((target("avx2"), always_inline)) inline __m256i RowTexels8(const int* src, const int32_t* cols, int i,
                                                                        __m256i bits) {
  const __m256i v = kUnit ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i))
                          : _mm256_i32gather_epi32(src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i)), 4);
  return _mm256_or_si256(v, bits);
}

template <bool kBlend, bool kUnit>
__attribute__((target("avx2"))) void RectRows8(const TileTarget& t, const RectPrim& r, const RectShading& s, int left,
                                               int top, int right, int bottom) {
  const i8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const int n = right - left + 1;
  const int32_t* cols = kUnit ? nullptr : r.columns + (left - r.minX);
  const int32_t firstColumn = kUnit ? r.firstColumn + (left - r.minX) : 0;
  const int32_t* rowTexels = r.rows ? r.rows + (top - r.minY) : nullptr;
  const int32_t firstRow = r.firstRow + (top - r.minY);
  const __m256i bits = _mm256_set1_epi32((int)(kBlend || s.argb ? s.ones : s.ones | 0xff000000u));
  const bool keepDestAlpha = !s.argb;
  const int* texels = reinterpret_cast<const int*>(s.texels);
  const size_t pitch = t.color->pitch;
  uint8_t* dstRow = t.color->Row((uint32_t)top) + (size_t)left * 4;
  if (n < 8) {
    const __m256i mask = (__m256i)(lane < n);
    for (int y = top; y <= bottom; ++y, dstRow += pitch) {
      const int* src = texels + (size_t)(rowTexels ? rowTexels[y - top] : firstRow + (y - top)) * s.stride + firstColumn;
      int* dst = reinterpret_cast<int*>(dstRow);
      __m256i v = kUnit ? _mm256_maskload_epi32(src, mask)
                        : _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), src,
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols)), mask, 4);
      v = _mm256_or_si256(v, bits);
      if (kBlend) v = BlendSrcAlphaBytes8(v, _mm256_maskload_epi32(dst, mask), keepDestAlpha);
      _mm256_maskstore_epi32(dst, mask, v);
    }
    return;
  }
  for (int y = top; y <= bottom; ++y, dstRow += pitch) {
    const int* src = texels + (size_t)(rowTexels ? rowTexels[y - top] : firstRow + (y - top)) * s.stride + firstColumn;
    __m256i* dst = reinterpret_cast<__m256i*>(dstRow);
    __m256i* last = reinterpret_cast<__m256i*>(reinterpret_cast<uint32_t*>(dstRow) + n - 8);
    const __m256i lastOld = kBlend ? _mm256_loadu_si256(last) : _mm256_setzero_si256();
    for (int i = 0; i < n - 8; i += 8) {
      __m256i v = RowTexels8<kUnit>(src, cols, i, bits);
      __m256i* p = reinterpret_cast<__m256i*>(reinterpret_cast<uint32_t*>(dst) + i);
      if (kBlend) v = BlendSrcAlphaBytes8(v, _mm256_loadu_si256(p), keepDestAlpha);
      _mm256_storeu_si256(p, v);
    }
    __m256i v = RowTexels8<kUnit>(src, cols, n - 8, bits);
    if (kBlend) v = BlendSrcAlphaBytes8(v, lastOld, keepDestAlpha);
    _mm256_storeu_si256(last, v);
  }
}
#endif

typedef void (*RectRowsFn)(const TileTarget&, const RectPrim&, const RectShading&, int, int, int, int);

}  // namespace

bool UseRectangles() { return RectFlag().load(std::memory_order_relaxed) && UseSpecialisedPixelRoutines(); }

RectSetUp RectSetUpFor(const PixelState& st, D3DFORMAT targetFormat) {
  RectSetUp s;
  const PixelRoutines* r = st.routines;
  if (!r || !r->simple || !r->direct || r->key.targetFormat != (uint32_t)targetFormat || r->coordCount != 2) return s;
  if (st.varyingMask != kRectVaryings) return s;
  const SamplerView& v = st.samplers[0];
  if (!v.texture || v.kind != D3DRTYPE_TEXTURE) return s;
  // The level the direct path reads when the pass is shaded (see DirectShadingFor).
  const uint32_t levels = std::min<uint32_t>(v.texture->Levels(), 16);
  if (levels == 0) return s;
  const uint32_t base = std::min<uint32_t>(v.maxMipLevel, levels - 1);
  if (!(v.mipFilter == D3DTEXF_NONE || base == levels - 1)) return s;
  const Image& image = v.texture->LevelImage(base);
  // (Formats wider than 8 bits a channel are sampled from float texels: not the direct path.)
  if (image.format != D3DFMT_A8R8G8B8 && GetFormatInfo(image.format).wide) return s;
  if (image.depth > 1 || image.width == 0 || image.height == 0 || image.width > (1u << 16) ||
      image.height > (1u << 16))
    return s;
  s.level = base;
  s.texW = (int)image.width;
  s.texH = (int)image.height;
  s.maskU = (s.texW & (s.texW - 1)) == 0 ? s.texW - 1 : -1;
  s.maskV = (s.texH & (s.texH - 1)) == 0 ? s.texH - 1 : -1;
  s.addressU = v.address[0];
  s.addressV = v.address[1];
  s.usable = true;
  return s;
}

bool MayStartRect(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  if (a.rhw != b.rhw || a.rhw != c.rhw) return false;
  // One pair of vertices shares x and another pair shares y: the right angle at the vertex
  // in both pairs, its legs along the axes.
  const int sameX = (a.x == b.x) | (a.x == c.x) << 1 | (b.x == c.x) << 2;
  const int sameY = (a.y == b.y) | (a.y == c.y) << 1 | (b.y == c.y) << 2;
  auto single = [](int m) { return m == 1 || m == 2 || m == 4; };
  return single(sameX) && single(sameY) && sameX != sameY;
}

RectPrim* SetUpRect(const PixelState& st, const RectSetUp& setUp, const ScreenVertex first[3], bool firstFront,
                    const ScreenVertex second[3], bool secondFront, PrimArena& arena) {
  if (!setUp.usable || !UseRectangles()) return nullptr;
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return nullptr;
  const ScreenVertex* v[6] = {&first[0], &first[1], &first[2], &second[0], &second[1], &second[2]};
  // One 1/w (affine triangles), positions the triangle set-up takes, two values of x and two
  // of y.
  const float rhw = v[0]->rhw, xa = v[0]->x, ya = v[0]->y;
  float xb = xa, yb = ya;
  for (const ScreenVertex* p : v) {
    if (p->rhw != rhw || !(std::fabs(p->x) < 1e7f) || !(std::fabs(p->y) < 1e7f) || !std::isfinite(p->z) ||
        !std::isfinite(p->rhw))
      return nullptr;
    if (p->x != xa) xb = p->x;
    if (p->y != ya) yb = p->y;
  }
  if (xb == xa || yb == ya) return nullptr;
  const float right = std::max(xa, xb), bottom = std::max(ya, yb);
  // Each vertex a corner (bit 0: the right side, bit 1: the bottom); each triangle three
  // distinct corners, the two leaving out opposite ones: the rectangle split along a diagonal.
  int corner[6];
  for (int i = 0; i < 6; ++i) {
    const ScreenVertex& p = *v[i];
    if ((p.x != xa && p.x != xb) || (p.y != ya && p.y != yb)) return nullptr;
    corner[i] = (p.x == right ? 1 : 0) | (p.y == bottom ? 2 : 0);
  }
  auto missing = [](const int* c) { return c[0] == c[1] || c[0] == c[2] || c[1] == c[2] ? -1 : 6 - c[0] - c[1] - c[2]; };
  const int m1 = missing(corner), m2 = missing(corner + 3);
  if (m1 < 0 || m2 < 0 || (m1 ^ m2) != 3) return nullptr;
  // The diffuse colour white at every vertex; u the same along each side, v along each row.
  float u[2] = {0, 0}, w[2] = {0, 0};
  bool haveU[2] = {false, false}, haveV[2] = {false, false};
  for (int i = 0; i < 6; ++i) {
    const float* color = v[i]->source->v[kVarColor0];
    if (color[0] != 1.0f || color[1] != 1.0f || color[2] != 1.0f || color[3] != 1.0f) return nullptr;
    const float* tex = v[i]->source->v[kVarTex0];
    const int sx = corner[i] & 1, sy = corner[i] >> 1;
    if (haveU[sx] && !(tex[0] == u[sx])) return nullptr;
    if (haveV[sy] && !(tex[1] == w[sy])) return nullptr;
    u[sx] = tex[0];
    w[sy] = tex[1];
    haveU[sx] = haveV[sy] = true;
  }
  // The pixels: centres from the snapped left and top sides (included) to the right and
  // bottom ones (not), inside the clip rectangle.
  const int64_t X0 = Snap(std::min(xa, xb)), X1 = Snap(right), Y0 = Snap(std::min(ya, yb)), Y1 = Snap(bottom);
  if (X0 >= X1 || Y0 >= Y1) return nullptr;  // no area: the triangles draw nothing
  auto ceilDiv = [](int64_t n) { return n >= 0 ? (n + kSubPixel - 1) / kSubPixel : -((-n) / kSubPixel); };
  const int minX = (int)std::max<int64_t>(ceilDiv(X0), st.clipLeft);
  const int maxX = (int)std::min<int64_t>(ceilDiv(X1) - 1, st.clipRight - 1);
  const int minY = (int)std::max<int64_t>(ceilDiv(Y0), st.clipTop);
  const int maxY = (int)std::min<int64_t>(ceilDiv(Y1) - 1, st.clipBottom - 1);
  if (minX > maxX || minY > maxY) return nullptr;
  const int width = maxX - minX + 1, height = maxY - minY + 1;
  if (width > (1 << 14) || height > (1 << 14)) return nullptr;
  // The tables, first here; those that are runs are not kept.
  thread_local std::vector<int32_t> scratch;
  if (scratch.size() < (size_t)width + 8 + height) scratch.resize((size_t)width + 8 + height);
  int32_t* columns = scratch.data();
  int32_t* rows = columns + width + 8;
  int32_t firstColumn = -1, firstRow = -1;
  if (!AxisTexels(setUp.addressU, setUp.texW, setUp.maskU, u[0], u[1], X0, X1, minX, width, columns, &firstColumn) ||
      !AxisTexels(setUp.addressV, setUp.texH, setUp.maskV, w[0], w[1], Y0, Y1, minY, height, rows, &firstRow))
    return nullptr;
  const size_t keptColumns = firstColumn < 0 ? (size_t)width + 8 : 0, keptRows = firstRow < 0 ? (size_t)height : 0;
  // On a cache line of its own start (the tiles' threads read the first 64 bytes; the set-up
  // thread writes the next primitive without taking back a line they read).
  uint8_t* memory = static_cast<uint8_t*>(arena.Allocate(sizeof(RectPrim) + 48 + sizeof(int32_t) * (keptColumns + keptRows)));
  RectPrim* r = reinterpret_cast<RectPrim*>(memory + ((64 - (reinterpret_cast<uintptr_t>(memory) & 63)) & 63));
  int32_t* tables = reinterpret_cast<int32_t*>(r + 1);
  if (keptColumns) {
    for (int k = 0; k < 8; ++k) columns[width + k] = 0;  // (read past the row's end by gathers' idle lanes)
    std::memcpy(tables, columns, sizeof(int32_t) * keptColumns);
  }
  if (keptRows) std::memcpy(tables + keptColumns, rows, sizeof(int32_t) * keptRows);
  r->type = kPrimRect;
  r->front[0] = firstFront;
  r->front[1] = secondFront;
  r->state = &st;
  r->minX = minX;
  r->minY = minY;
  r->maxX = maxX;
  r->maxY = maxY;
  r->level = (uint8_t)setUp.level;
  r->texW = setUp.texW;
  r->texH = setUp.texH;
  r->columns = keptColumns ? tables : nullptr;
  r->rows = keptRows ? tables + keptColumns : nullptr;
  r->firstColumn = firstColumn;
  r->firstRow = firstRow;
  for (int i = 0; i < 6; ++i) {
    float* f = r->vertices[i];
    f[0] = v[i]->x;
    f[1] = v[i]->y;
    f[2] = v[i]->z;
    f[3] = v[i]->rhw;
    std::memcpy(f + 4, v[i]->source->v[kVarColor0], 16);
    std::memcpy(f + 8, v[i]->source->v[kVarTex0], 16);
  }
  return r;
}

void CountRectangles(uint64_t count) {
  if (count) RectCount().fetch_add(count, std::memory_order_relaxed);
}

bool DrawRectInTile(const TileTarget& t, const RectPrim& r, int x0, int y0, int x1, int y1) {
  const int left = std::max(x0, r.minX), top = std::max(y0, r.minY);
  const int right = std::min({x1 - 1, r.maxX, t.colorW - 1}), bottom = std::min({y1 - 1, r.maxY, t.colorH - 1});
  if (left > right || top > bottom) return true;
  RectShading s;
  if (!RectShadingFor(t, r, s)) return false;
  static const RectRowsFn kBaseline[2][2] = {{RectRows4<false, false>, RectRows4<false, true>},
                                             {RectRows4<true, false>, RectRows4<true, true>}};
#if defined(__x86_64__) || defined(__i386__)
  static const RectRowsFn kAvx2[2][2] = {{RectRows8<false, false>, RectRows8<false, true>},
                                         {RectRows8<true, false>, RectRows8<true, true>}};
  const RectRowsFn(&table)[2][2] = UseAvx2() ? kAvx2 : kBaseline;
#else
  const RectRowsFn(&table)[2][2] = kBaseline;
#endif
  table[s.blend][r.columns == nullptr](t, r, s, left, top, right, bottom);
  return true;
}

}  // namespace d3d9

void D3D9TestUseSpriteRectangles(bool enable) { d3d9::RectFlag().store(enable); }
uint64_t D3D9TestSpriteRectangleCount() { return d3d9::RectCount().load(); }
