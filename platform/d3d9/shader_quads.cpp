// The quads of a pixel-shader draw, from the triangle walk to the shader's batch and on to the
// target. The walk hands over each covered quad; two at a time, their depth, 1/w and varyings
// are interpolated eight lanes at once straight into the batch the shader runs on (no quad
// record copied per quad), and after shading the common target - 32-bit ARGB/XRGB, no blend, a
// full write mask, no fog, alpha test or late depth work - is written directly.
//
// Why the pixels are those of the general path (the walk's own interpolation, PreShade,
// PostShade): every lane takes the same operations in the same order. Eight-lane vectors do
// per lane what four-lane vectors do (the build never contracts a * b + c into one rounding),
// the quads go through PreShade in the walk's order, one at a time, and the batches are as
// large as the general path's, so shading sees the same quads; the direct write is the plain
// branch of the general colour write (clamp, the bytes, the packed pixels, the store).
#pragma GCC diagnostic ignored "-Wpsabi"  // eight-lane values stay inside this file
#include <atomic>
#include <memory>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/depth_quad.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {
namespace {

std::atomic<bool>& ShaderQuadsFlag() {
  static std::atomic<bool> flag{true};
  return flag;
}

__attribute__((always_inline)) inline f8 Join(f4 a, f4 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
__attribute__((always_inline)) inline f4 Low(f8 a) { return __builtin_shufflevector(a, a, 0, 1, 2, 3); }
__attribute__((always_inline)) inline f4 High(f8 a) { return __builtin_shufflevector(a, a, 4, 5, 6, 7); }

// Whether PostShade for the state comes down to the plain colour write of a 32-bit target.
bool DirectWrite(const TileTarget& t, const PixelState& st) {
  const bool late = st.canDiscard || st.writesDepth || st.stencilEnable;
  return !late && st.fogKind == 0 && !st.alphaTest && !st.blend && st.colorWriteMask == 0xf &&
         (t.colorFormat == D3DFMT_A8R8G8B8 || t.colorFormat == D3DFMT_X8R8G8B8);
}

// Depth, 1/w and varyings of two quads of a triangle, eight lanes at once (the first quad's
// lanes first).
__attribute__((always_inline)) inline void InterpolatePair(const TriPrim& tri, f4 b1a, f4 b1b, f4 b2a, f4 b2b,
                                                           Quad* const pair[2]) {
  const f8 c1 = Join(b1a, b1b), c2 = Join(b2a, b2b);
  const f8 z = PlaneAt(tri.z0, tri.dz1, tri.dz2, c1, c2) + tri.zBias;
  const f8 rhw = tri.affine ? SplatLanes<f8>(tri.r0) : PlaneAt(tri.r0, tri.dr1, tri.dr2, c1, c2);
  const f8 w = tri.affine ? f8{} : SplatLanes<f8>(1.0f) / rhw;
  for (int i = 0; i < tri.slotCount; ++i) {
    f8 v[4];
    InterpolateComponents(tri, tri.attr + i * 12, 4, c1, c2, w, v);
    const int slot = tri.slots[i];
    for (int c = 0; c < 4; ++c) {
      pair[0]->v[slot][c] = Low(v[c]);
      pair[1]->v[slot][c] = High(v[c]);
    }
  }
  pair[0]->z = Low(z);
  pair[0]->rhw = Low(rhw);
  pair[1]->z = High(z);
  pair[1]->rhw = High(rhw);
}

void InterpolatePairBase(const TriPrim& tri, f4 b1a, f4 b1b, f4 b2a, f4 b2b, Quad* const pair[2]) {
  InterpolatePair(tri, b1a, b1b, b2a, b2b, pair);
}

// (The same operations in AVX2's eight-lane registers.)
__attribute__((target("avx2"))) void InterpolatePairAvx2(const TriPrim& tri, f4 b1a, f4 b1b, f4 b2a, f4 b2b,
                                                         Quad* const pair[2]) {
  InterpolatePair(tri, b1a, b1b, b2a, b2b, pair);
}

}  // namespace

bool UseShaderQuads() { return ShaderQuadsFlag().load(std::memory_order_relaxed); }

struct ShaderQuads::Batch {
  static constexpr int kSize = 16;  // as the walk's own batch
  Quad quads[kSize];
  uint32_t depth[kSize][4];
  int count = 0;
};

ShaderQuads::ShaderQuads(const TileTarget& t, const TriPrim& tri) : t_(t), tri_(tri), st_(*tri.state) {
  thread_local std::unique_ptr<Batch> batch;
  if (!batch) batch = std::make_unique<Batch>();
  batch_ = batch.get();
  batch_->count = 0;
  direct_ = DirectWrite(t, st_);
  earlyDepth_ = !(st_.canDiscard || st_.writesDepth || st_.stencilEnable) && st_.zEnable;
  argb_ = t.colorFormat == D3DFMT_A8R8G8B8;
}

void ShaderQuads::Add(int qx, int qy, uint32_t mask, f4 b1, f4 b2) {
  if (!pending_) {
    held_ = PendingQuad{qx, qy, mask, b1, b2};
    pending_ = true;
    return;
  }
  pending_ = false;
  // Both quads' varyings go to the batch's next two slots (the second to a spare when the
  // first takes the last slot); neither is read by the first one's depth test.
  Batch& b = *batch_;
  thread_local Quad spare;
  Quad* pair[2] = {&b.quads[b.count], b.count + 1 < Batch::kSize ? &b.quads[b.count + 1] : &spare};
  (UseAvx2() ? InterpolatePairAvx2 : InterpolatePairBase)(tri_, held_.b1, b1, held_.b2, b2, pair);
  Place(held_.x, held_.y, held_.lanes);
  // The second belongs in the batch's next slot: where it is unless the first was rejected
  // (one back) or filled the batch (then it is the spare and the batch starts again).
  Quad& next = b.quads[b.count];
  if (pair[1] != &next) next = *pair[1];
  Place(qx, qy, mask);
}

// The depth test of one of the walk's quads, whose depth, 1/w and varyings are in the batch's
// next slot; the slot is kept when a lane is left.
void ShaderQuads::Place(int qx, int qy, uint32_t mask) {
  Batch& b = *batch_;
  Quad& q = b.quads[b.count];
  q.x = qx;
  q.y = qy;
  q.mask = mask;
  q.front = tri_.front;
  uint32_t* depth = b.depth[b.count];
  depth[0] = depth[1] = depth[2] = depth[3] = 0;
  if (st_.zEnable) StoredDepths(t_.depthFormat, q.z, depth);
  if (earlyDepth_ && DepthQuadFits24(t_, qx, qy)) {
    // PreShade's early test for this state, inlined: DepthStencilQuad takes these quads to
    // the whole-quad 24-bit form, with the depth write.
    q.mask = DepthQuad24(t_, st_, qx, qy, depth, mask, true);
    q.kill = 0;
    if (!q.mask) return;
  } else if (!PreShade(t_, st_, q, depth)) {
    return;
  }
  if (++b.count == Batch::kSize) Flush();
}

// A lone quad left at the end (the walk's quads came in an odd number).
void ShaderQuads::Single(const PendingQuad& p) {
  const TriPrim& tri = tri_;
  Batch& b = *batch_;
  Quad& q = b.quads[b.count];
  q.z = PlaneAt(tri.z0, tri.dz1, tri.dz2, p.b1, p.b2) + tri.zBias;
  q.rhw = tri.affine ? Splat(tri.r0) : PlaneAt(tri.r0, tri.dr1, tri.dr2, p.b1, p.b2);
  const f4 w = tri.affine ? f4{} : Splat(1.0f) / q.rhw;
  for (int i = 0; i < tri.slotCount; ++i) InterpolateComponents(tri, tri.attr + i * 12, 4, p.b1, p.b2, w, q.v[tri.slots[i]]);
  Place(p.x, p.y, p.lanes);
}

void ShaderQuads::Flush() {
  Batch& b = *batch_;
  if (!b.count) return;
  StageFor(st_).ShadeBatch(st_, b.quads, b.count);
  for (int i = 0; i < b.count; ++i) {
    Quad& q = b.quads[i];
    if (!direct_) {
      PostShade(t_, st_, q, b.depth[i]);
      continue;
    }
    // PostShade's steps for this state: the lanes left, then the plain 32-bit write.
    const uint32_t lanes = q.mask & ~q.kill;
    if (!lanes) continue;
    uint32_t* rows[2];
    QuadRows(t_, q.x, q.y, rows);
    f4 src[4];
    for (int c = 0; c < 4; ++c) src[c] = Clamp01(q.color[c]);
    StoreQuadPixels(rows, PackPixels(argb_ ? ToBytes(src[3]) : u4{255, 255, 255, 255}, src), lanes);
  }
  b.count = 0;
}

void ShaderQuads::Finish() {
  if (pending_) {
    pending_ = false;
    Single(held_);
  }
  Flush();
}

}  // namespace d3d9

void D3D9TestUseShaderQuads(bool enable) { d3d9::ShaderQuadsFlag().store(enable); }
