// Rasterization of binned triangles and lines inside one tile.
//
// Rules it follows (Direct3D 9's): pixel centres lie on integer coordinates; a pixel is inside
// a triangle when its centre is, and a centre exactly on an edge belongs to the triangle only
// for top and left edges; attributes are interpolated with perspective correction, depth
// linearly in screen space. Every value of a pixel is computed from the primitive and the
// pixel's own coordinates, so the image does not depend on how tiles are spread over threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/depth_quad.h"
#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/shader_link.h"

namespace d3d9 {
namespace {

// Quads of one primitive gathered for stages that shade several at once.
struct QuadBatch {
  static constexpr int kSize = 16;
  Quad quads[kSize];
  uint32_t depth[kSize][4];
  int count = 0;

  void Flush(const TileTarget& t, const PixelState& st) {
    if (!count) return;
    StageFor(st).ShadeBatch(st, quads, count);
    for (int i = 0; i < count; ++i) PostShade(t, st, quads[i], depth[i]);
    count = 0;
  }
  void Add(const TileTarget& t, const PixelState& st, const Quad& q, const uint32_t d[4]) {
    quads[count] = q;
    std::memcpy(depth[count], d, sizeof(depth[count]));
    if (!PreShade(t, st, quads[count], depth[count])) return;
    if (++count == kSize) Flush(t, st);
  }
};



typedef double d4 __attribute__((vector_size(32)));
typedef int64_t l4 __attribute__((vector_size(32)));

}  // namespace


void DrawTriangleInTile(const TileTarget& t, const TriPrim& tri, int x0, int y0, int x1, int y1) {
  const PixelState& st = *tri.state;
  int left = std::max(x0, tri.minX), top = std::max(y0, tri.minY);
  int right = std::min(x1 - 1, tri.maxX), bottom = std::min(y1 - 1, tri.maxY);
  if (st.zEnable || st.stencilEnable) {
    right = std::min(right, t.depthW - 1);
    bottom = std::min(bottom, t.depthH - 1);
  }
  right = std::min(right, t.colorW - 1);
  bottom = std::min(bottom, t.colorH - 1);
  if (left > right || top > bottom) return;
  Quad q;
  q.front = tri.front;
  // Pixel shaders run many quads at a time.
  thread_local std::unique_ptr<QuadBatch> batches;
  QuadBatch* batch = nullptr;
  std::optional<ShaderQuads> shaderQuads;
  if (st.pixelProgram && UseShaderQuads()) shaderQuads.emplace(t, tri);
  if (st.pixelProgram && !shaderQuads) {
    if (!batches) batches = std::make_unique<QuadBatch>();
    batch = batches.get();
  }
  static const SimpleShading kNoShading;
  const SimpleShading& simple = st.pixelProgram ? kNoShading : SimpleShadingKept(t, st, tri);
  const bool avx2 = UseAvx2();
  // Rows of quads inside every edge go to the simple routine as a whole.
  const bool runs = avx2 && simple.active && !simple.direct;
  // Most triangles of a model are a few pixels: those go to a routine of their own.
  if (runs && right - left < 16 && bottom - top < 16 && SimpleTriangleSmallAvx2(t, st, tri, simple, left, top, right, bottom))
    return;
  // (Every other path writes its pixels after the quad the small triangles may hold.)
  FlushHeldQuad();
  if (simple.direct && DrawDirectRows(t, tri, simple, left, top, right, bottom)) return;
  int64_t stepX[3], stepY[3];
  for (int k = 0; k < 3; ++k) {
    stepX[k] = -tri.edy[k] * kSubPixel;  // one pixel to the right
    stepY[k] = tri.edx[k] * kSubPixel;   // one pixel down
  }
  int64_t bias[3];
  for (int k = 0; k < 3; ++k) bias[k] = tri.topLeft[k] ? 0 : 1;
  // Within a block, edge values move by at most this much from the block's first quad
  // (twenty pixels each way covers the lanes of a block's quads and one step past the last).
  int64_t reach = 0;
  for (int k = 0; k < 3; ++k) reach = std::max(reach, 20 * ((stepX[k] < 0 ? -stepX[k] : stepX[k]) + (stepY[k] < 0 ? -stepY[k] : stepY[k])));
  const bool narrowSteps = reach < (int64_t)1 << 29;

  PendingQuad held{};
  bool pending = false;
  auto shade = [&](int qx, int qy, uint32_t mask, f4 b1, f4 b2) {
    if (simple.direct) {
      (avx2 ? DirectQuadAvx2 : DirectQuad)(t, tri, simple, qx, qy, mask, b1, b2);
      return;
    }
    if (shaderQuads) {
      shaderQuads->Add(qx, qy, mask, b1, b2);
      return;
    }
    if (simple.active) {
      // Quads go in pairs, so the sampler fetches eight lanes at once.
      if (!pending) {
        held = PendingQuad{qx, qy, mask, b1, b2};
        pending = true;
        return;
      }
      (avx2 ? SimpleQuadPairAvx2 : SimpleQuadPair)(t, st, tri, simple, held, PendingQuad{qx, qy, mask, b1, b2});
      pending = false;
      return;
    }
    q.x = qx;
    q.y = qy;
    q.mask = mask;
    q.z = PlaneAt(tri.z0, tri.dz1, tri.dz2, b1, b2) + tri.zBias;
    // 1/w is the same at every vertex of an affine triangle: its attributes were divided at
    // set-up.
    q.rhw = tri.affine ? Splat(tri.r0) : PlaneAt(tri.r0, tri.dr1, tri.dr2, b1, b2);
    const f4 w = tri.affine ? f4{} : Splat(1.0f) / q.rhw;
    for (int i = 0; i < tri.slotCount; ++i) InterpolateComponents(tri, tri.attr + i * 12, 4, b1, b2, w, q.v[tri.slots[i]]);
    uint32_t depth[4] = {0, 0, 0, 0};
    if (st.zEnable) StoredDepths(t.depthFormat, q.z, depth);
    if (batch)
      batch->Add(t, st, q, depth);
    else
      ShadeAndWrite(t, st, q, depth);
  };

  // The box is walked in blocks of 8 x 8 pixels (aligned, so quads never straddle two). The
  // edge values at a block's covered corners place it: a block outside some edge is skipped,
  // one inside every edge is shaded without edge tests. Every lane's values are still those
  // of its own pixel, so the walk order changes nothing in the image.
  // A box of at most 16 x 16 pixels (the common small triangle) is one block of its own.
  constexpr int kBlock = 8;
  const float invArea = tri.invArea;
  const bool oneBlock = right - left < 16 && bottom - top < 16;
  for (int by = oneBlock ? top : top & ~(kBlock - 1); by <= bottom; by = oneBlock ? bottom + 1 : by + kBlock) {
    const int bTop = std::max(by, top), bBottom = oneBlock ? bottom : std::min(by + kBlock - 1, bottom);
    for (int bx = oneBlock ? left : left & ~(kBlock - 1); bx <= right; bx = oneBlock ? right + 1 : bx + kBlock) {
      const int bLeft = std::max(bx, left), bRight = oneBlock ? right : std::min(bx + kBlock - 1, right);
      // Which edges need testing in this block.
      uint32_t testEdges = 0;
      bool outside = false;
      for (int k = 0; k < 3 && !outside; ++k) {
        const int64_t c0 = EdgeAt(tri, k, bLeft, bTop) - bias[k];
        const int64_t c1 = c0 + stepX[k] * (bRight - bLeft);
        const int64_t c2 = c0 + stepY[k] * (bBottom - bTop);
        const int64_t c3 = c1 + stepY[k] * (bBottom - bTop);
        const int64_t lo = std::min(std::min(c0, c1), std::min(c2, c3));
        const int64_t hi = std::max(std::max(c0, c1), std::max(c2, c3));
        if (hi < 0) outside = true;
        else if (lo < 0) testEdges |= 1u << k;
      }
      if (outside) continue;
      const int qx0 = bLeft & ~1, qy0 = bTop & ~1;
      // Edge values of the four lanes at the block's first quad.
      int64_t base[3][4];
      for (int lane = 0; lane < 4; ++lane)
        for (int k = 0; k < 3; ++k) base[k][lane] = EdgeAt(tri, k, qx0 + (lane & 1), qy0 + (lane >> 1));
      // Lane values in 32 bits when the whole block keeps them there (small triangles, and
      // large ones near their edges); else in 64 bits.
      bool narrow = narrowSteps, exactInDouble = reach < ((int64_t)1 << 50);
      for (int k = 0; k < 3; ++k) {
        const int64_t magnitude = base[k][0] < 0 ? -base[k][0] : base[k][0];
        narrow = narrow && magnitude < ((int64_t)1 << 29);
        exactInDouble = exactInDouble && magnitude < ((int64_t)1 << 50);
      }
      if (!testEdges && runs && !narrow && exactInDouble) {
        // A block inside every edge of a large triangle: all its rows of quads in one call.
        // (Edge values and their steps below 2^51, so stepping them in doubles is exact.)
        const double n1[4] = {(double)base[1][0], (double)base[1][1], (double)base[1][2], (double)base[1][3]};
        const double n2[4] = {(double)base[2][0], (double)base[2][1], (double)base[2][2], (double)base[2][3]};
        SimpleQuadBlockWideAvx2(t, st, tri, simple, qx0, qy0, (bRight - qx0) / 2 + 1, bBottom, left, top, right,
                                bottom, n1, n2, (double)(2 * stepX[1]), (double)(2 * stepX[2]),
                                (double)(2 * stepY[1]), (double)(2 * stepY[2]));
        continue;
      }
      for (int qy = qy0; qy <= bBottom; qy += 2) {
        const uint32_t rowMask = (qy >= top ? 0x3u : 0u) | (qy + 1 <= bottom ? 0xcu : 0u);
        const int64_t dy = (int64_t)(qy - qy0);
        if (narrow) {
          i4 e[3], sx[3], bi[3];
          for (int k = 0; k < 3; ++k) {
            const int64_t rowStart = base[k][0] + stepY[k] * dy;
            const int32_t r0 = (int32_t)rowStart, dx = (int32_t)stepX[k], dyp = (int32_t)stepY[k];
            e[k] = i4{r0, r0 + dx, r0 + dyp, r0 + dx + dyp};
            sx[k] = i4{2 * dx, 2 * dx, 2 * dx, 2 * dx};
            bi[k] = i4{(int32_t)bias[k], (int32_t)bias[k], (int32_t)bias[k], (int32_t)bias[k]};
          }
          if (!testEdges && runs) {
            // Every lane of the row inside the triangle: the quads in pairs, with no test.
            SimpleQuadRunAvx2(t, st, tri, simple, qx0, qy, (bRight - qx0) / 2 + 1, rowMask, left, right, e[1], e[2],
                              sx[1][0], sx[2][0]);
            continue;
          }
          for (int qx = qx0; qx <= bRight; qx += 2) {
            uint32_t mask = rowMask & ((qx >= left ? 0x5u : 0u) | (qx + 1 <= right ? 0xau : 0u));
            if (testEdges) {
              i4 m = {0, 0, 0, 0};
              for (int k = 0; k < 3; ++k)
                if ((testEdges >> k) & 1) m |= e[k] - bi[k];
              const i4 neg = m < 0;
              mask &= ~((uint32_t)(neg[0] & 1) | (uint32_t)(neg[1] & 2) | (uint32_t)(neg[2] & 4) |
                        (uint32_t)(neg[3] & 8));
            }
            if (mask) {
              const f4 b1 = __builtin_convertvector(e[1], f4) * invArea;
              const f4 b2 = __builtin_convertvector(e[2], f4) * invArea;
              shade(qx, qy, mask, b1, b2);
            }
            for (int k = 0; k < 3; ++k) e[k] += sx[k];
          }
          continue;
        }
        if (exactInDouble) {
          // Doubles hold these integers exactly, and a double rounded to float is the
          // integer rounded to float: the same barycentrics with vector arithmetic.
          d4 e[3], sx[3], bi[3];
          for (int k = 0; k < 3; ++k) {
            for (int lane = 0; lane < 4; ++lane) e[k][lane] = (double)(base[k][lane] + stepY[k] * dy);
            const double step = (double)(2 * stepX[k]), b = (double)bias[k];
            sx[k] = d4{step, step, step, step};
            bi[k] = d4{b, b, b, b};
          }
          if (!testEdges && runs) {
            const double n1[4] = {e[1][0], e[1][1], e[1][2], e[1][3]}, n2[4] = {e[2][0], e[2][1], e[2][2], e[2][3]};
            SimpleQuadRunWideAvx2(t, st, tri, simple, qx0, qy, (bRight - qx0) / 2 + 1, rowMask, left, right, n1, n2,
                                  sx[1][0], sx[2][0]);
            continue;
          }
          for (int qx = qx0; qx <= bRight; qx += 2) {
            uint32_t mask = rowMask & ((qx >= left ? 0x5u : 0u) | (qx + 1 <= right ? 0xau : 0u));
            if (testEdges) {
              l4 out = {0, 0, 0, 0};
              for (int k = 0; k < 3; ++k)
                if ((testEdges >> k) & 1) out |= e[k] < bi[k];
              mask &= ~((uint32_t)(out[0] & 1) | (uint32_t)(out[1] & 2) | (uint32_t)(out[2] & 4) |
                        (uint32_t)(out[3] & 8));
            }
            if (mask) {
              const f4 b1 = __builtin_convertvector(e[1], f4) * invArea;
              const f4 b2 = __builtin_convertvector(e[2], f4) * invArea;
              shade(qx, qy, mask, b1, b2);
            }
            for (int k = 0; k < 3; ++k) e[k] += sx[k];
          }
          continue;
        }
        int64_t e[3][4];
        for (int k = 0; k < 3; ++k)
          for (int lane = 0; lane < 4; ++lane) e[k][lane] = base[k][lane] + stepY[k] * dy;
        for (int qx = qx0; qx <= bRight; qx += 2) {
          // A lane is inside when every edge value is positive, or zero on a top or left
          // edge: E - bias >= 0 with bias 0 for those edges and 1 for the others.
          uint32_t mask = rowMask & ((qx >= left ? 0x5u : 0u) | (qx + 1 <= right ? 0xau : 0u));
          for (int lane = 0; lane < 4; ++lane) {
            int64_t m = 0;
            for (int k = 0; k < 3; ++k)
              if ((testEdges >> k) & 1) m |= e[k][lane] - bias[k];
            mask &= ~((uint32_t)((uint64_t)m >> 63) << lane);
          }
          if (mask) {
            f4 b1, b2;
            for (int lane = 0; lane < 4; ++lane) {
              b1[lane] = (float)e[1][lane] * invArea;
              b2[lane] = (float)e[2][lane] * invArea;
            }
            shade(qx, qy, mask, b1, b2);
          }
          for (int k = 0; k < 3; ++k)
            for (int lane = 0; lane < 4; ++lane) e[k][lane] += 2 * stepX[k];
        }
      }
    }
  }
  if (pending) (avx2 ? SimpleQuadAvx2 : SimpleQuad)(t, st, tri, simple, held.x, held.y, held.lanes, held.b1, held.b2);
  if (batch) batch->Flush(t, st);
  if (shaderQuads) shaderQuads->Finish();
}

void DrawLineInTile(const TileTarget& t, const LinePrim& line, int x0, int y0, int x1, int y1) {
  const PixelState& st = *line.state;
  // Diamond-exit approximation: along the major axis, pixels from the one holding the start
  // up to (not including) the one holding the end; across it, the nearest pixel centre.
  const float a0 = line.xMajor ? line.x0 : line.y0, a1 = line.xMajor ? line.x1 : line.y1;
  const float b0 = line.xMajor ? line.y0 : line.x0, b1 = line.xMajor ? line.y1 : line.x1;
  const int s = (int)std::floor(a0 + 0.5f), e = (int)std::floor(a1 + 0.5f);
  if (s == e) return;
  // Only the steps along the major axis that fall inside this tile.
  const int lo = std::max(s < e ? s : e + 1, line.xMajor ? x0 : y0);
  const int hi = std::min(s < e ? e - 1 : s, (line.xMajor ? x1 : y1) - 1);
  const float len = a1 - a0;
  Quad q;
  q.front = true;
  for (int m = lo; m <= hi; ++m) {
    float tt = ((float)m - a0) / len;
    tt = tt < 0.0f ? 0.0f : (tt > 1.0f ? 1.0f : tt);
    const int n = (int)std::ceil(b0 + (b1 - b0) * tt - 0.5f);  // halfway belongs to the upper or left pixel
    const int px = line.xMajor ? m : n, py = line.xMajor ? n : m;
    if (px < x0 || px >= x1 || py < y0 || py >= y1) continue;
    if (px < st.clipLeft || px >= st.clipRight || py < st.clipTop || py >= st.clipBottom) continue;
    if (px >= t.colorW || py >= t.colorH) continue;
    if ((st.zEnable || st.stencilEnable) && (px >= t.depthW || py >= t.depthH)) continue;
    q.x = px;
    q.y = py;
    q.mask = 1;
    const float rhw = line.r0 + (line.r1 - line.r0) * tt;
    q.rhw = Splat(rhw);
    q.z = Splat(line.z0 + (line.z1 - line.z0) * tt + st.depthBias);
    const float w = 1.0f / rhw;
    const float* a = line.attr;
    for (int slot = 0; slot < kMaxVaryings; ++slot) {
      if (!((line.mask >> slot) & 1)) continue;
      for (int comp = 0; comp < 4; ++comp, a += 2) q.v[slot][comp] = Splat((a[0] + (a[1] - a[0]) * tt) * w);
    }
    uint32_t depth[4] = {0, 0, 0, 0};
    if (st.zEnable) depth[0] = DepthToStored(t.depthFormat, q.z[0]);
    // The quad's lane 0 is this pixel; the pixel's own position is what is written.
    ShadeAndWrite(t, st, q, depth);
  }
}


}  // namespace d3d9
