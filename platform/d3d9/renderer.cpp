// The deferred tile renderer.
//
// Rules it follows (Direct3D 9's): pixel centres lie on integer coordinates; a pixel is inside
// a triangle when its centre is, and a centre exactly on an edge belongs to the triangle only
// for top and left edges; positions are snapped to 1/256 pixel; attributes are interpolated
// with perspective correction, depth linearly in screen space. Every value of a pixel is
// computed from the primitive and the pixel's own coordinates, so the image does not depend on
// how tiles are spread over threads.
#include "platform/d3d9/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/shader_link.h"
#include "platform/d3d9/texel_address.h"
#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {

// ---- worker pool ----------------------------------------------------------------------------

WorkerPool& WorkerPool::Get() {
  static WorkerPool pool;
  return pool;
}

WorkerPool::WorkerPool() { Start(0); }

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Start(int threads) {
  if (threads <= 0) {
    threads = (int)std::thread::hardware_concurrency();
    if (threads <= 0) threads = 1;
  }
  if (threads > 64) threads = 64;
  threads_ = threads;
  stopping_ = false;
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { Loop(); });
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void WorkerPool::SetThreads(int count) {
  int wanted = count <= 0 ? (int)std::thread::hardware_concurrency() : count;
  if (wanted <= 0) wanted = 1;
  std::lock_guard<std::mutex> serial(runMutex_);
  if (wanted == threads_) return;
  Stop();
  Start(count);
}

void WorkerPool::Loop() {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job;
    int count;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      // A worker that wakes only after the job it was woken for has ended finds no job: it
      // must not start on that job's stale count, which the next job's counter would meet.
      if (job_ == nullptr) continue;
      job = job_;
      count = jobCount_;
      ++busy_;
    }
    for (int i; (i = next_.fetch_add(1)) < count;) (*job)(i);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    done_.notify_all();
  }
}

void WorkerPool::Run(int count, const std::function<void(int)>& work) {
  if (count <= 0) return;
  if (threads_ <= 1 || count == 1) {
    for (int i = 0; i < count; ++i) work(i);
    return;
  }
  std::lock_guard<std::mutex> serial(runMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &work;
    jobCount_ = count;
    next_.store(0);
    ++generation_;
  }
  wake_.notify_all();
  for (int i; (i = next_.fetch_add(1)) < count;) work(i);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0 && next_.load() >= count; });
  job_ = nullptr;
}

// ---- primitives -----------------------------------------------------------------------------

enum PrimType : uint8_t { kPrimClear, kPrimTriangle, kPrimLine };

struct Prim {
  PrimType type;
};

struct ClearPrim : Prim {
  RECT rect;
  DWORD flags;
  D3DCOLOR color;
  float z;
  DWORD stencil;
};

// Per varying component: value at vertex 0 and the differences to vertices 1 and 2, all
// multiplied by the vertex's 1/w.
struct TriPrim : Prim {
  bool front;
  bool affine;  // the same 1/w at every vertex
  bool topLeft[3];
  const PixelState* state;
  int64_t ex[3], ey[3];    // edge k from vertex a_k: start point
  int64_t edx[3], edy[3];  // edge direction
  int minX, minY, maxX, maxY;
  float invArea;
  float z0, dz1, dz2, zBias;
  float r0, dr1, dr2;
  uint32_t mask;
  int slotCount;
  int8_t slots[kMaxVaryings];  // the varyings of mask, in order
  float attr[1];  // [count][4][3]
};

struct LinePrim : Prim {
  const PixelState* state;
  float x0, y0, x1, y1;
  float z0, z1, r0, r1;
  bool xMajor;
  int minX, minY, maxX, maxY;
  uint32_t mask;
  float attr[1];  // [count][4][2]: value at each end, multiplied by 1/w
};

struct Renderer::Pass {
  Surface* target = nullptr;
  Surface* depth = nullptr;
  TileGrid grid;
  std::vector<std::vector<uint32_t>> bins;
  std::vector<Prim*> prims;
  int64_t pixels = 0;  // the binned primitives' boxes, in pixels: the work the pass holds
};

void* PrimArena::Allocate(size_t bytes) {
  bytes = (bytes + 15) & ~(size_t)15;
  while (chunk_ < chunks_.size() && used_ + bytes > chunks_[chunk_].size) {
    ++chunk_;
    used_ = 0;
  }
  if (chunk_ == chunks_.size()) {
    size_t size = std::max<size_t>(bytes, 1 << 20);
    chunks_.push_back(Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
    used_ = 0;
  }
  void* p = chunks_[chunk_].data.get() + used_;
  used_ += bytes;
  return p;
}

void PrimArena::Reset() {
  if (chunks_.size() > 64) chunks_.resize(64);
  chunk_ = used_ = 0;
}

int64_t TileGrid::Pixels(int minX, int minY, int maxX, int maxY) const {
  const int x0 = std::max(minX, 0), x1 = std::min(maxX, width - 1);
  const int y0 = std::max(minY, 0), y1 = std::min(maxY, height - 1);
  if (x0 > x1 || y0 > y1) return 0;
  return (int64_t)(x1 - x0 + 1) * (y1 - y0 + 1);
}

namespace {

inline int64_t Snap(float v) {
  // Round to the 1/256 pixel grid (ties to even, as the FPU does). Adding and taking away
  // 1.5 x 2^52 leaves the double's integer part: nearbyint without the library call (SSE2
  // has no rounding instruction). |v| < 1e7 keeps the product far inside 2^51.
  const double kRound = 6755399441055744.0;
  const double shifted = (double)v * kSubPixel + kRound;  // (not folded: no fast-math)
  return (int64_t)(shifted - kRound);
}

// Triangle set-up: snapped edges, the pixel box inside the clip rectangle, depth and 1/w
// planes and the varyings' differences. Null when no pixel centre can be inside. Reads only
// its arguments, so batches on several threads can run it at once.
TriPrim* SetUpTriangle(const PixelState& st, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       bool front, PrimArena& arena) {
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return nullptr;
  const ScreenVertex* v[3] = {&a, &b, &c};
  // Positions far past any guard band (only degenerate input gets there) are not drawn; they
  // would not fit the fixed-point edge arithmetic.
  const float kLimit = 1e7f;
  for (const ScreenVertex* p : v)
    if (!(std::fabs(p->x) < kLimit) || !(std::fabs(p->y) < kLimit) || !std::isfinite(p->z) || !std::isfinite(p->rhw))
      return nullptr;
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = Snap(v[i]->x);
    Y[i] = Snap(v[i]->y);
  }
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return nullptr;
  if (area < 0) {
    // Orient every triangle the same way; the facing was decided before.
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }
  // Pixel bounds: centres inside the snapped box, confined to the clip rectangle.
  int64_t minXs = std::min({X[0], X[1], X[2]}), maxXs = std::max({X[0], X[1], X[2]});
  int64_t minYs = std::min({Y[0], Y[1], Y[2]}), maxYs = std::max({Y[0], Y[1], Y[2]});
  auto ceilDiv = [](int64_t n) { return n >= 0 ? (n + kSubPixel - 1) / kSubPixel : -((-n) / kSubPixel); };
  auto floorDiv = [](int64_t n) { return n >= 0 ? n / kSubPixel : -((-n + kSubPixel - 1) / kSubPixel); };
  int minX = (int)std::max<int64_t>(ceilDiv(minXs), st.clipLeft);
  int maxX = (int)std::min<int64_t>(floorDiv(maxXs), st.clipRight - 1);
  int minY = (int)std::max<int64_t>(ceilDiv(minYs), st.clipTop);
  int maxY = (int)std::min<int64_t>(floorDiv(maxYs), st.clipBottom - 1);
  if (minX > maxX || minY > maxY) return nullptr;

  const uint32_t mask = st.varyingMask;
  const int count = __builtin_popcount(mask);
  TriPrim* t = static_cast<TriPrim*>(arena.Allocate(sizeof(TriPrim) + sizeof(float) * (size_t)(count * 12)));
  t->type = kPrimTriangle;
  t->front = front;
  t->state = &st;
  // Edge k is opposite vertex k: from vertex k+1 to vertex k+2.
  for (int k = 0; k < 3; ++k) {
    int a0 = (k + 1) % 3, a1 = (k + 2) % 3;
    t->ex[k] = X[a0];
    t->ey[k] = Y[a0];
    t->edx[k] = X[a1] - X[a0];
    t->edy[k] = Y[a1] - Y[a0];
    // Inside is E > 0 with E = dx (py - y) - dy (px - x): top edges run right (dy = 0,
    // dx > 0), left edges run up (dy < 0).
    t->topLeft[k] = t->edy[k] < 0 || (t->edy[k] == 0 && t->edx[k] > 0);
  }
  t->minX = minX;
  t->minY = minY;
  t->maxX = maxX;
  t->maxY = maxY;
  t->invArea = (float)(1.0 / (double)area);
  t->z0 = v[0]->z;
  t->dz1 = v[1]->z - v[0]->z;
  t->dz2 = v[2]->z - v[0]->z;
  t->r0 = v[0]->rhw;
  t->dr1 = v[1]->rhw - v[0]->rhw;
  t->dr2 = v[2]->rhw - v[0]->rhw;
  // Depth bias: constant plus slope-scaled by the larger depth gradient.
  float bias = st.depthBias;
  if (st.slopeScaleDepthBias != 0.0f) {
    // b1 = E1 / area with dE1/dx = -edy[1] * 256 per pixel, and so on.
    const double s = (double)kSubPixel / (double)area;
    double dzdx = (-(double)t->edy[1] * t->dz1 - (double)t->edy[2] * t->dz2) * s;
    double dzdy = ((double)t->edx[1] * t->dz1 + (double)t->edx[2] * t->dz2) * s;
    bias += st.slopeScaleDepthBias * (float)std::max(std::fabs(dzdx), std::fabs(dzdy));
  }
  t->zBias = bias;
  t->mask = mask;
  t->slotCount = 0;
  for (int slot = 0; slot < kMaxVaryings; ++slot)
    if ((mask >> slot) & 1) t->slots[t->slotCount++] = (int8_t)slot;
  t->affine = v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw;
  float* out = t->attr;
  // A varying's four components at once (the same products and differences per component).
  const f4 k0 = Splat(t->affine ? 1.0f : v[0]->rhw), k1 = Splat(t->affine ? 1.0f : v[1]->rhw),
           k2 = Splat(t->affine ? 1.0f : v[2]->rhw);
  for (int slot = 0; slot < kMaxVaryings; ++slot) {
    if (!((mask >> slot) & 1)) continue;
    f4 c0, c1, c2;
    std::memcpy(&c0, v[0]->source->v[slot], 16);
    std::memcpy(&c1, v[1]->source->v[slot], 16);
    std::memcpy(&c2, v[2]->source->v[slot], 16);
    const f4 a0 = c0 * k0, d1 = c1 * k1 - a0, d2 = c2 * k2 - a0;
    for (int comp = 0; comp < 4; ++comp, out += 3) {
      out[0] = a0[comp];
      out[1] = d1[comp];
      out[2] = d2[comp];
    }
  }
  return t;
}

// Line set-up: ends, depth, 1/w and the varyings at both ends, and the pixel box around it.
LinePrim* SetUpLine(const PixelState& st, const ScreenVertex& a, const ScreenVertex& b, PrimArena& arena) {
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return nullptr;
  const float kLimit = 1e7f;
  if (!(std::fabs(a.x) < kLimit) || !(std::fabs(a.y) < kLimit) || !(std::fabs(b.x) < kLimit) ||
      !(std::fabs(b.y) < kLimit))
    return nullptr;
  const int minX = std::max(st.clipLeft, (int)std::floor(std::min(a.x, b.x) - 1.0f));
  const int maxX = std::min(st.clipRight - 1, (int)std::ceil(std::max(a.x, b.x) + 1.0f));
  const int minY = std::max(st.clipTop, (int)std::floor(std::min(a.y, b.y) - 1.0f));
  const int maxY = std::min(st.clipBottom - 1, (int)std::ceil(std::max(a.y, b.y) + 1.0f));
  if (minX > maxX || minY > maxY) return nullptr;
  const uint32_t mask = st.varyingMask;
  const int count = __builtin_popcount(mask);
  LinePrim* l = static_cast<LinePrim*>(arena.Allocate(sizeof(LinePrim) + sizeof(float) * (size_t)(count * 8)));
  l->type = kPrimLine;
  l->state = &st;
  l->x0 = a.x;
  l->y0 = a.y;
  l->x1 = b.x;
  l->y1 = b.y;
  l->z0 = a.z;
  l->z1 = b.z;
  l->r0 = a.rhw;
  l->r1 = b.rhw;
  l->xMajor = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
  l->mask = mask;
  float* out = l->attr;
  for (int slot = 0; slot < kMaxVaryings; ++slot) {
    if (!((mask >> slot) & 1)) continue;
    for (int comp = 0; comp < 4; ++comp) {
      out[0] = a.source->v[slot][comp] * a.rhw;
      out[1] = b.source->v[slot][comp] * b.rhw;
      out += 2;
    }
  }
  l->minX = minX;
  l->maxX = maxX;
  l->minY = minY;
  l->maxY = maxY;
  return l;
}

}  // namespace

// ---- the renderer's own lists ---------------------------------------------------------------

Renderer::Renderer() = default;

Renderer::~Renderer() { Flush(); }

void Renderer::Target(Surface* renderTarget, Surface* depthStencil) {
  target_ = renderTarget;
  depth_ = depthStencil;
}

Renderer::Pass* Renderer::Current() {
  if (!target_) return nullptr;
  if (!passes_.empty() && passes_.back()->target == target_ && passes_.back()->depth == depth_)
    return passes_.back().get();
  std::unique_ptr<Pass> pass;
  if (!spare_.empty()) {
    pass = std::move(spare_.back());
    spare_.pop_back();
  } else {
    pass = std::make_unique<Pass>();
  }
  pass->target = target_;
  pass->depth = depth_;
  target_->Bind();
  if (depth_) depth_->Bind();
  TileGrid& g = pass->grid;
  g.width = (int)target_->width();
  g.height = (int)target_->height();
  if (depth_) {
    g.width = std::max(g.width, (int)depth_->width());
    g.height = std::max(g.height, (int)depth_->height());
  }
  g.tilesX = (g.width + kTileSize - 1) >> kTileShift;
  g.tilesY = (g.height + kTileSize - 1) >> kTileShift;
  pass->bins.resize((size_t)g.tilesX * g.tilesY);  // emptied bins keep their room
  passes_.push_back(std::move(pass));
  return passes_.back().get();
}

bool Renderer::Uses(const void* object) const {
  for (const auto& pass : passes_) {
    if (pass->target == object || pass->depth == object) return true;
    if (pass->target && pass->target->container() == object) return true;
  }
  for (const auto& state : states_)
    for (const SamplerView& s : state->samplers)
      if (s.texture == object) return true;
  return false;
}

void Renderer::UseState(const std::shared_ptr<PixelState>& state) {
  if (state_ == state) return;
  state_ = state;
  if (states_.empty() || states_.back() != state) states_.push_back(state);
}

void Renderer::Bin(Prim* prim, int minX, int minY, int maxX, int maxY) {
  Pass* pass = passes_.back().get();
  const uint32_t index = (uint32_t)pass->prims.size();
  pass->prims.push_back(prim);
  pass->pixels += pass->grid.Pixels(minX, minY, maxX, maxY);
  pass->grid.ForTiles(minX, minY, maxX, maxY, [&](uint32_t tile) { pass->bins[tile].push_back(index); });
}

void Renderer::AddClear(const RECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  Pass* pass = Current();
  if (!pass) return;
  ClearPrim* c = static_cast<ClearPrim*>(Allocate(sizeof(ClearPrim)));
  c->type = kPrimClear;
  c->rect = rect;
  c->flags = flags;
  c->color = color;
  c->z = z;
  c->stencil = stencil;
  Bin(c, rect.left, rect.top, rect.right - 1, rect.bottom - 1);
}

void Renderer::AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) {
  Pass* pass = Current();
  if (!pass || !state_) return;
  TriPrim* t = SetUpTriangle(*state_, a, b, c, front, arena_);
  if (!t) return;
  ++trianglesPending_;
  Bin(t, t->minX, t->minY, t->maxX, t->maxY);
}

void Renderer::AddLine(const ScreenVertex& a, const ScreenVertex& b) {
  Pass* pass = Current();
  if (!pass || !state_) return;
  LinePrim* l = SetUpLine(*state_, a, b, arena_);
  if (l) Bin(l, l->minX, l->minY, l->maxX, l->maxY);
}

// ---- batches set up on the workers ----------------------------------------------------------

void PrimBatch::Begin(const PixelState* state, const TileGrid& grid) {
  state_ = state;
  grid_ = grid;
  prims_.clear();
  entries_.clear();
  pixels_ = 0;
  triangles_ = 0;
}

void PrimBatch::Bin(Prim* prim, int minX, int minY, int maxX, int maxY) {
  const uint32_t index = (uint32_t)prims_.size();
  prims_.push_back(prim);
  pixels_ += grid_.Pixels(minX, minY, maxX, maxY);
  grid_.ForTiles(minX, minY, maxX, maxY, [&](uint32_t tile) { entries_.push_back(Entry{tile, index}); });
}

void PrimBatch::AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) {
  if (!state_) return;
  TriPrim* t = SetUpTriangle(*state_, a, b, c, front, arena_);
  if (!t) return;
  ++triangles_;
  Bin(t, t->minX, t->minY, t->maxX, t->maxY);
}

void PrimBatch::AddLine(const ScreenVertex& a, const ScreenVertex& b) {
  if (!state_) return;
  LinePrim* l = SetUpLine(*state_, a, b, arena_);
  if (l) Bin(l, l->minX, l->minY, l->maxX, l->maxY);
}

bool Renderer::AddBatches(int count, const std::function<bool(int, PrimSink&)>& work) {
  Pass* pass = Current();
  if (count <= 0) return true;
  while (batches_.size() < (size_t)count) batches_.push_back(std::make_unique<PrimBatch>());
  batchesUsed_ = std::max(batchesUsed_, (size_t)count);
  // Without a target or a state nothing is drawn, but the work still runs (it checks the
  // vertices the draw reads).
  std::atomic<bool> ok{true};
  for (int i = 0; i < count; ++i) batches_[(size_t)i]->Begin(pass ? state_.get() : nullptr, pass ? pass->grid : TileGrid());
  WorkerPool::Get().Run(count, [&](int i) {
    if (!work(i, *batches_[(size_t)i])) ok = false;
  });
  if (!ok || !pass || !state_) {
    for (int i = 0; i < count; ++i) {
      batches_[(size_t)i]->prims_.clear();
      batches_[(size_t)i]->entries_.clear();
    }
    return ok;
  }
  // Joined in batch order: within a tile, batch i's primitives come before batch i + 1's.
  for (int i = 0; i < count; ++i) {
    PrimBatch& b = *batches_[(size_t)i];
    const uint32_t base = (uint32_t)pass->prims.size();
    pass->prims.insert(pass->prims.end(), b.prims_.begin(), b.prims_.end());
    for (const PrimBatch::Entry& e : b.entries_) pass->bins[e.tile].push_back(base + e.prim);
    pass->pixels += b.pixels_;
    trianglesPending_ += b.triangles_;
    b.prims_.clear();
    b.entries_.clear();
  }
  return true;
}

// ---- shading a tile -------------------------------------------------------------------------

namespace {

struct TileTarget {
  Image* color;
  Image* depth;
  D3DFORMAT colorFormat, depthFormat;
  int colorW, colorH, depthW, depthH;
  uint32_t depthMax;
  int stencilBits;
  int depthBytes;
};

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

// Blend factor for one channel.
inline float Factor(DWORD f, int ch, const float src[4], const float dst[4], const float constant[4]) {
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
    case D3DBLEND_SRCALPHASAT: return ch == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]);
    case D3DBLEND_BLENDFACTOR: return constant[ch];
    case D3DBLEND_INVBLENDFACTOR: return 1.0f - constant[ch];
    case D3DBLEND_SRCCOLOR2: return src[ch];
    case D3DBLEND_INVSRCCOLOR2: return 1.0f - src[ch];
    default: return 0.0f;
  }
}

inline float BlendOp(DWORD op, float s, float fs, float d, float fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * fs + d * fd;
  }
}

inline uint32_t ToByte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return (uint32_t)(c * 255.0f + 0.5f);
}

// Writes one pixel's colour: blending, write mask, format conversion.
void WriteColor(const TileTarget& t, const PixelState& st, int x, int y, const float in[4]) {
  const FormatInfo& info = GetFormatInfo(t.colorFormat);
  uint8_t* p = t.color->Row((uint32_t)y) + (size_t)x * info.bytes;
  float src[4];
  const bool clamp = !info.wide || (t.colorFormat != D3DFMT_R16F && t.colorFormat != D3DFMT_G16R16F &&
                                    t.colorFormat != D3DFMT_A16B16G16R16F && t.colorFormat != D3DFMT_R32F &&
                                    t.colorFormat != D3DFMT_G32R32F && t.colorFormat != D3DFMT_A32B32G32R32F);
  for (int c = 0; c < 4; ++c) {
    float v = in[c];
    if (clamp) v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    src[c] = v;
  }
  const bool fast = t.colorFormat == D3DFMT_A8R8G8B8 || t.colorFormat == D3DFMT_X8R8G8B8;
  if (!st.blend && st.colorWriteMask == 0xf) {
    if (fast) {
      uint32_t a = t.colorFormat == D3DFMT_A8R8G8B8 ? ToByte(src[3]) : 255u;
      uint32_t v = (a << 24) | (ToByte(src[0]) << 16) | (ToByte(src[1]) << 8) | ToByte(src[2]);
      std::memcpy(p, &v, 4);
    } else {
      EncodePixels(t.colorFormat, reinterpret_cast<const float(*)[4]>(src), 1, p);
    }
    return;
  }
  float dst[4];
  DecodePixels(t.colorFormat, p, 1, reinterpret_cast<float(*)[4]>(dst));
  float out[4];
  if (st.blend) {
    for (int c = 0; c < 3; ++c) {
      float fs = Factor(st.srcBlend, c, src, dst, st.blendFactor);
      float fd = Factor(st.destBlend, c, src, dst, st.blendFactor);
      out[c] = BlendOp(st.blendOp, src[c], fs, dst[c], fd);
    }
    DWORD sa = st.separateAlpha ? st.srcBlendAlpha : st.srcBlend;
    DWORD da = st.separateAlpha ? st.destBlendAlpha : st.destBlend;
    DWORD oa = st.separateAlpha ? st.blendOpAlpha : st.blendOp;
    out[3] = BlendOp(oa, src[3], Factor(sa, 3, src, dst, st.blendFactor), dst[3], Factor(da, 3, src, dst, st.blendFactor));
  } else {
    std::memcpy(out, src, sizeof(out));
  }
  for (int c = 0; c < 4; ++c)
    if (!((st.colorWriteMask >> c) & 1)) out[c] = dst[c];
  if (fast) {
    uint32_t old;
    std::memcpy(&old, p, 4);
    uint32_t a = t.colorFormat == D3DFMT_A8R8G8B8 ? ToByte(out[3]) : (old >> 24);
    uint32_t v = (a << 24) | (ToByte(out[0]) << 16) | (ToByte(out[1]) << 8) | ToByte(out[2]);
    std::memcpy(p, &v, 4);
  } else {
    EncodePixels(t.colorFormat, reinterpret_cast<const float(*)[4]>(out), 1, p);
  }
}

inline f4 FactorQ(DWORD f, int ch, const f4 src[4], const f4 dst[4], const float constant[4]) {
  const f4 one = Splat(1.0f);
  switch (f) {
    case D3DBLEND_ZERO: return Splat(0.0f);
    case D3DBLEND_ONE: return one;
    case D3DBLEND_SRCCOLOR: return src[ch];
    case D3DBLEND_INVSRCCOLOR: return one - src[ch];
    case D3DBLEND_SRCALPHA: return src[3];
    case D3DBLEND_INVSRCALPHA: return one - src[3];
    case D3DBLEND_DESTALPHA: return dst[3];
    case D3DBLEND_INVDESTALPHA: return one - dst[3];
    case D3DBLEND_DESTCOLOR: return dst[ch];
    case D3DBLEND_INVDESTCOLOR: return one - dst[ch];
    case D3DBLEND_SRCALPHASAT: return ch == 3 ? one : Min(src[3], one - dst[3]);
    case D3DBLEND_BLENDFACTOR: return Splat(constant[ch]);
    case D3DBLEND_INVBLENDFACTOR: return one - Splat(constant[ch]);
    case D3DBLEND_SRCCOLOR2: return src[ch];
    case D3DBLEND_INVSRCCOLOR2: return one - src[ch];
    default: return Splat(0.0f);
  }
}

inline f4 BlendOpQ(DWORD op, f4 s, f4 fs, f4 d, f4 fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return Min(s, d);
    case D3DBLENDOP_MAX: return Max(s, d);
    default: return s * fs + d * fd;
  }
}

// Stores the covered lanes of a quad into two rows of 32-bit pixels; a whole quad in two
// 8-byte writes.
inline void StoreQuadPixels(uint32_t* const rows[2], u4 out, uint32_t lanes) {
  if (lanes == 0xf) {
    typedef uint64_t u2 __attribute__((vector_size(16)));
    const u2 pairs = (u2)out;
    const uint64_t upper = pairs[0], lower = pairs[1];
    std::memcpy(rows[0], &upper, 8);
    std::memcpy(rows[1], &lower, 8);
    return;
  }
  for (int lane = 0; lane < 4; ++lane)
    if ((lanes >> lane) & 1) rows[lane >> 1][lane & 1] = out[lane];
}

// The two rows of 32-bit target pixels under a quad (the second null below the last row).
inline void QuadRows(const TileTarget& t, int x, int y, uint32_t* rows[2]) {
  rows[0] = reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y)) + x;
  rows[1] = y + 1 < t.colorH ? reinterpret_cast<uint32_t*>(t.color->Row((uint32_t)y + 1)) + x : nullptr;
}

// The 32-bit pixels under the covered lanes of a quad (0 for the others); a whole quad in two
// 8-byte reads.
inline u4 LoadQuadPixels(uint32_t* const rows[2], uint32_t lanes) {
  u4 old = {0, 0, 0, 0};
  if (lanes == 0xf) {
    uint64_t upper, lower;
    std::memcpy(&upper, rows[0], 8);
    std::memcpy(&lower, rows[1], 8);
    typedef uint64_t u2 __attribute__((vector_size(16)));
    old = (u4)(u2{upper, lower});
  } else {
    for (int lane = 0; lane < 4; ++lane)
      if ((lanes >> lane) & 1) old[lane] = rows[lane >> 1][lane & 1];
  }
  return old;
}

// Writes the colour of a quad's lanes: 32-bit ARGB targets four lanes at a time (the same
// arithmetic as WriteColor), other formats pixel by pixel. The lanes lie inside the target:
// the triangle and line walkers keep to it.
void WriteQuadColor(const TileTarget& t, const PixelState& st, const Quad& q, uint32_t lanes) {
  if (!lanes) return;
  const bool argb = t.colorFormat == D3DFMT_A8R8G8B8, xrgb = t.colorFormat == D3DFMT_X8R8G8B8;
  if (!argb && !xrgb) {
    for (int lane = 0; lane < 4; ++lane) {
      if (!((lanes >> lane) & 1)) continue;
      float c[4] = {q.color[0][lane], q.color[1][lane], q.color[2][lane], q.color[3][lane]};
      WriteColor(t, st, q.x + (lane & 1), q.y + (lane >> 1), c);
    }
    return;
  }
  uint32_t* rows[2];
  QuadRows(t, q.x, q.y, rows);
  f4 src[4];
  for (int c = 0; c < 4; ++c) src[c] = Clamp01(q.color[c]);
  u4 out;
  if (!st.blend && st.colorWriteMask == 0xf) {
    out = PackPixels(argb ? ToBytes(src[3]) : u4{255, 255, 255, 255}, src);
  } else {
    const u4 old = LoadQuadPixels(rows, lanes);
    f4 dst[4];
    UnpackPixels(old, argb, dst);
    f4 res[4];
    if (st.blend) {
      for (int c = 0; c < 3; ++c)
        res[c] = BlendOpQ(st.blendOp, src[c], FactorQ(st.srcBlend, c, src, dst, st.blendFactor), dst[c],
                          FactorQ(st.destBlend, c, src, dst, st.blendFactor));
      const DWORD sa = st.separateAlpha ? st.srcBlendAlpha : st.srcBlend;
      const DWORD da = st.separateAlpha ? st.destBlendAlpha : st.destBlend;
      const DWORD oa = st.separateAlpha ? st.blendOpAlpha : st.blendOp;
      res[3] = BlendOpQ(oa, src[3], FactorQ(sa, 3, src, dst, st.blendFactor), dst[3], FactorQ(da, 3, src, dst, st.blendFactor));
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

const PixelStage& StageFor(const PixelState& st) {
  return st.pixelProgram ? ShaderPixelStage() : FixedFunctionPixelStage();
}

// The depth test of a whole quad on a 24-bit depth surface without stencil work: both rows
// in one load each, the test on four lanes, the write masked to the passing lanes (the
// surface's low byte kept). Values are below 2^24, so signed comparisons order them.
inline uint32_t DepthQuad24(const TileTarget& t, const PixelState& st, const Quad& q, const uint32_t stored[4],
                            uint32_t lanes, bool write) {
  uint8_t* rows[2] = {t.depth->Row((uint32_t)q.y) + (size_t)q.x * 4, t.depth->Row((uint32_t)q.y + 1) + (size_t)q.x * 4};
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
  const uint32_t passed = lanes & ((uint32_t)(pass[0] & 1) | (uint32_t)(pass[1] & 2) | (uint32_t)(pass[2] & 4) |
                                   (uint32_t)(pass[3] & 8));
  if (write && st.zWrite && passed) {
    const i4 keep = {(passed & 1) ? 0 : -1, (passed & 2) ? 0 : -1, (passed & 4) ? 0 : -1, (passed & 8) ? 0 : -1};
    const u4 next = (u4)keep ? w : (((u4)z << 8) | (w & 0xffu));
    std::memcpy(words, &next, 16);
    std::memcpy(rows[0], words, 8);
    std::memcpy(rows[1], words + 2, 8);
  }
  return passed;
}

// Depth and stencil for the lanes of a quad. Returns the lanes that survive; writes depth
// when `write` (the late pass, or the early pass for stages that never discard). With depth
// or stencil on, the walkers keep the lanes inside the depth surface too.
inline uint32_t DepthStencil(const TileTarget& t, const PixelState& st, const Quad& q, const uint32_t stored[4],
                             uint32_t lanes, bool front, bool write) {
  if (!st.zEnable && !st.stencilEnable) return lanes;
  if (!st.stencilEnable && (t.depthFormat == D3DFMT_D24X8 || t.depthFormat == D3DFMT_D24S8) && q.y + 1 < t.depthH &&
      q.x + 1 < t.depthW)
    return DepthQuad24(t, st, q, stored, lanes, write);
  uint32_t pass = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (!((lanes >> lane) & 1)) continue;
    const int x = q.x + (lane & 1), y = q.y + (lane >> 1);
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

// Before shading: the depth test where its result cannot change (early rejection, and the
// depth write for stages that never discard). False when no lane is left.
bool PreShade(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]) {
  uint32_t lanes = q.mask;
  const bool late = st.canDiscard || st.writesDepth || st.stencilEnable;
  if (!late) {
    lanes = DepthStencil(t, st, q, depth, lanes, q.front, true);
  } else if (st.zEnable && !st.stencilEnable && !st.writesDepth) {
    // Reject what the depth test will reject anyway; write after the alpha test.
    lanes = DepthStencil(t, st, q, depth, lanes, q.front, false);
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
    lanes = DepthStencil(t, st, q, stored, lanes, q.front, true);
  }
  WriteQuadColor(t, st, q, lanes);
}

// Shades the covered lanes of a quad whose varyings are set, and writes what passes.
void ShadeAndWrite(const TileTarget& t, const PixelState& st, Quad& q, const uint32_t depth[4]) {
  if (!PreShade(t, st, q, depth)) return;
  StageFor(st).Shade(st, q);
  PostShade(t, st, q, depth);
}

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

// The common fixed-function case in one pass per quad: one texture stage whose colour and
// alpha operations modulate or select among the diffuse colour, the texture and the texture
// factor, no fog, alpha, depth or stencil work, and either no blending or source-alpha
// blending into a 32-bit ARGB/XRGB target. The arithmetic is that of the general path (the
// same operations in the same order), so the pixels are the same; only the dispatch on
// states, the unused varyings and the quad record are left out.
struct SimpleShading {
  bool active = false;
  bool blend = false;        // SRCALPHA / INVSRCALPHA / ADD
  bool argb = false;         // else XRGB
  bool textured = false;     // stage 0 samples its texture
  int texOffset = 0;         // where stage 0's coordinates are in the triangle's attributes
  int coordCount = 3;        // the coordinates the texture reads (two for 2D textures)
  DWORD colorOp = 0, alphaOp = 0;
  int colorArg1 = 0, colorArg2 = 0, alphaArg1 = 0, alphaArg2 = 0;
  // The direct 2D path: a point-sampled 2D level of 32-bit texels under a diffuse colour that
  // is white over the whole triangle, so that each channel of the stage's result is either
  // the texel's byte or 255 and the pixel is made from bytes alone.
  bool direct = false;
  const uint32_t* texels = nullptr;
  int texW = 0, texH = 0, texStride = 0, maskU = -1, maskV = -1;
  DWORD addressU = 0, addressV = 0;
  uint32_t ones = 0;  // the channels (as pixel bits) that come out as 255
};

inline bool SimpleOp(DWORD op) {
  return op == D3DTOP_MODULATE || op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2;
}

// An argument without modifiers among diffuse, current (the diffuse colour in stage 0),
// texture and texture factor; -1 otherwise.
inline int SimpleArg(DWORD arg) {
  if (arg & ~(DWORD)D3DTA_SELECTMASK) return -1;
  if (arg == D3DTA_CURRENT) return D3DTA_DIFFUSE;
  return arg <= D3DTA_TFACTOR ? (int)arg : -1;
}

// Where one operation of the stage leads in the direct path: 1 the texel's byte, 0 255, -1
// not direct. White stands for the diffuse colour and for a texture factor of 1.
inline int DirectOperation(DWORD op, int arg1, int arg2, bool factorWhite) {
  auto kind = [&](int arg) { return arg == D3DTA_TEXTURE ? 1 : (arg == D3DTA_DIFFUSE || (arg == D3DTA_TFACTOR && factorWhite)) ? 0 : -1; };
  if (op == D3DTOP_SELECTARG1) return kind(arg1);
  if (op == D3DTOP_SELECTARG2) return kind(arg2);
  const int a = kind(arg1), b = kind(arg2);  // modulate
  if (a < 0 || b < 0 || a + b > 1) return -1;
  return a + b;
}

void DirectShadingFor(const PixelState& st, const TriPrim& tri, SimpleShading& s) {
  if (!s.textured || !tri.affine || s.coordCount != 2) return;
  // The diffuse colour (the triangle's first varying) is 1 at every vertex.
  for (int c = 0; c < 4; ++c)
    if (tri.attr[c * 3] != 1.0f || tri.attr[c * 3 + 1] != 0.0f || tri.attr[c * 3 + 2] != 0.0f) return;
  const bool factorWhite = st.textureFactor[0] == 1.0f && st.textureFactor[1] == 1.0f &&
                           st.textureFactor[2] == 1.0f && st.textureFactor[3] == 1.0f;
  const int color = DirectOperation(s.colorOp, s.colorArg1, s.colorArg2, factorWhite);
  const int alpha = DirectOperation(s.alphaOp, s.alphaArg1, s.alphaArg2, factorWhite);
  if (color < 0 || alpha < 0) return;
  // The sampler reads one level with one point filter (the sampler's own shortcut).
  const SamplerView& v = st.samplers[0];
  if (!v.texture || v.levelCount == 0 || v.kind != D3DRTYPE_TEXTURE) return;
  const uint32_t base = std::min<uint32_t>(v.maxMipLevel, v.levelCount - 1);
  if (!((v.mipFilter == D3DTEXF_NONE || base == v.levelCount - 1) && v.magFilter == v.minFilter)) return;
  const DWORD f = v.magFilter;
  if (f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC || f == D3DTEXF_PYRAMIDALQUAD || f == D3DTEXF_GAUSSIANQUAD) return;
  const TextureBase::Texels& level = v.levels[base];
  if (level.floats || level.depth > 1 || !FastAddressable(v.address[0]) || !FastAddressable(v.address[1])) return;
  s.texels = static_cast<const uint32_t*>(level.data);
  s.texW = (int)level.width;
  s.texH = (int)level.height;
  s.texStride = (int)level.rowStride;
  s.maskU = (s.texW & (s.texW - 1)) == 0 ? s.texW - 1 : -1;
  s.maskV = (s.texH & (s.texH - 1)) == 0 ? s.texH - 1 : -1;
  s.addressU = v.address[0];
  s.addressV = v.address[1];
  s.ones = (color ? 0u : 0x00ffffffu) | (alpha ? 0u : 0xff000000u);
  s.direct = true;
}

// The direct path for one quad: the same coordinates and texel as the general path, the
// pixel made of bytes (see BlendSrcAlphaBytes for why that is the same result).
__attribute__((always_inline)) inline void DirectQuadBody(const TileTarget& t, const TriPrim& tri,
                                                          const SimpleShading& s, int qx, int qy, uint32_t lanes,
                                                          f4 b1, f4 b2) {
  const float* tc = tri.attr + s.texOffset;
  const f4 u = Splat(tc[0]) + b1 * tc[1] + b2 * tc[2];
  const f4 v = Splat(tc[3]) + b1 * tc[4] + b2 * tc[5];
  const i4 x = FastAddressQ(s.addressU, FloorToInt(TexelCoordinate(u, s.texW)), s.texW, s.maskU);
  const i4 y = FastAddressQ(s.addressV, FloorToInt(TexelCoordinate(v, s.texH)), s.texH, s.maskV);
  u4 src;
  for (int l = 0; l < 4; ++l) src[l] = s.texels[y[l] * s.texStride + x[l]];
  src |= s.ones;
  uint32_t* rows[2];
  QuadRows(t, qx, qy, rows);
  u4 out;
  if (!s.blend) {
    out = s.argb ? src : (src | 0xff000000u);
  } else {
    out = BlendSrcAlphaBytes(src, LoadQuadPixels(rows, lanes), !s.argb);
  }
  StoreQuadPixels(rows, out, lanes);
}

void DirectQuad(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int qx, int qy, uint32_t lanes,
                f4 b1, f4 b2) {
  DirectQuadBody(t, tri, s, qx, qy, lanes, b1, b2);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
void DirectQuadAvx2(const TileTarget& t, const TriPrim& tri, const SimpleShading& s, int qx, int qy, uint32_t lanes,
                    f4 b1, f4 b2) {
  DirectQuadBody(t, tri, s, qx, qy, lanes, b1, b2);
}

SimpleShading SimpleShadingFor(const TileTarget& t, const PixelState& st, const TriPrim& tri) {
  SimpleShading s;
  if (st.pixelProgram || st.stageCount != 1 || st.specularAdd || st.fogKind != 0 || st.alphaTest || st.zEnable ||
      st.stencilEnable || st.projected[0] || st.colorWriteMask != 0xf)
    return s;
  if (t.colorFormat != D3DFMT_A8R8G8B8 && t.colorFormat != D3DFMT_X8R8G8B8) return s;
  if (st.blend) {
    if (st.srcBlend != D3DBLEND_SRCALPHA || st.destBlend != D3DBLEND_INVSRCALPHA || st.blendOp != D3DBLENDOP_ADD)
      return s;
    if (st.separateAlpha && (st.srcBlendAlpha != D3DBLEND_SRCALPHA || st.destBlendAlpha != D3DBLEND_INVSRCALPHA ||
                             st.blendOpAlpha != D3DBLENDOP_ADD))
      return s;
  }
  const StageState& stage = st.stages[0];
  if (stage.resultArg == D3DTA_TEMP || !SimpleOp(stage.colorOp)) return s;
  DWORD alphaOp = stage.alphaOp;
  int a1 = SimpleArg(stage.alphaArg[1]), a2 = SimpleArg(stage.alphaArg[2]);
  if (alphaOp == D3DTOP_DISABLE) {
    // The alpha of the current colour (the diffuse alpha) goes through unchanged.
    alphaOp = D3DTOP_SELECTARG1;
    a1 = D3DTA_DIFFUSE;
    a2 = D3DTA_DIFFUSE;
  } else if (!SimpleOp(alphaOp)) {
    return s;
  }
  const int c1 = SimpleArg(stage.colorArg[1]), c2 = SimpleArg(stage.colorArg[2]);
  if ((stage.colorOp != D3DTOP_SELECTARG2 && c1 < 0) || (stage.colorOp != D3DTOP_SELECTARG1 && c2 < 0)) return s;
  if ((alphaOp != D3DTOP_SELECTARG2 && a1 < 0) || (alphaOp != D3DTOP_SELECTARG1 && a2 < 0)) return s;
  s.colorOp = stage.colorOp;
  s.alphaOp = alphaOp;
  s.colorArg1 = c1 < 0 ? 0 : c1;
  s.colorArg2 = c2 < 0 ? 0 : c2;
  s.alphaArg1 = a1 < 0 ? 0 : a1;
  s.alphaArg2 = a2 < 0 ? 0 : a2;
  s.textured = (tri.mask >> kVarTex0) & 1;
  s.coordCount = st.samplers[0].kind == D3DRTYPE_TEXTURE ? 2 : 3;
  s.texOffset = __builtin_popcount(tri.mask & ((1u << kVarTex0) - 1)) * 12;
  s.blend = st.blend;
  s.argb = t.colorFormat == D3DFMT_A8R8G8B8;
  s.active = true;
  DirectShadingFor(st, tri, s);
  return s;
}

inline f4 SimpleOperate(DWORD op, f4 x, f4 y) {
  if (op == D3DTOP_MODULATE) return Clamp01(x * y);
  return Clamp01(op == D3DTOP_SELECTARG1 ? x : y);
}

// Shades and writes the covered lanes of one quad; b1, b2 are the lanes' barycentrics.
// (Inlined into a baseline and an AVX2 form: the same arithmetic in either instruction set.)
__attribute__((always_inline)) inline void SimpleQuadBody(const TileTarget& t, const PixelState& st, const TriPrim& tri,
                                                          const SimpleShading& s, int qx, int qy, uint32_t lanes,
                                                          f4 b1, f4 b2) {
  // Diffuse colour and stage 0's coordinates, interpolated as the general path does.
  f4 src[4][4];  // [source][channel]: diffuse, (current), texture, factor
  f4 coord[3] = {Splat(0.0f), Splat(0.0f), Splat(0.0f)};
  const float* a = tri.attr;
  if (tri.affine) {
    for (int c = 0; c < 4; ++c, a += 3) src[D3DTA_DIFFUSE][c] = Splat(a[0]) + b1 * a[1] + b2 * a[2];
    if (s.textured) {
      const float* tc = tri.attr + s.texOffset;
      for (int c = 0; c < s.coordCount; ++c, tc += 3) coord[c] = Splat(tc[0]) + b1 * tc[1] + b2 * tc[2];
    }
  } else {
    const f4 rhw = Splat(tri.r0) + b1 * tri.dr1 + b2 * tri.dr2;
    const f4 w = Splat(1.0f) / rhw;
    for (int c = 0; c < 4; ++c, a += 3) src[D3DTA_DIFFUSE][c] = (Splat(a[0]) + b1 * a[1] + b2 * a[2]) * w;
    if (s.textured) {
      const float* tc = tri.attr + s.texOffset;
      for (int c = 0; c < s.coordCount; ++c, tc += 3) coord[c] = (Splat(tc[0]) + b1 * tc[1] + b2 * tc[2]) * w;
    }
  }
  if (s.textured) {
    SampleQuad(st.samplers[0], coord, LodMode::kQuad, Splat(0.0f), src[D3DTA_TEXTURE]);
  } else {
    for (int c = 0; c < 4; ++c) src[D3DTA_TEXTURE][c] = Splat(1.0f);
  }
  for (int c = 0; c < 4; ++c) src[D3DTA_TFACTOR][c] = Splat(st.textureFactor[c]);
  f4 color[4];
  for (int c = 0; c < 3; ++c) color[c] = SimpleOperate(s.colorOp, src[s.colorArg1][c], src[s.colorArg2][c]);
  color[3] = SimpleOperate(s.alphaOp, src[s.alphaArg1][3], src[s.alphaArg2][3]);
  // The colour write (as WriteQuadColor does it for these states).
  uint32_t* rows[2];
  QuadRows(t, qx, qy, rows);
  // (The colour is already clamped to 0..1 by the stage.)
  u4 out;
  if (!s.blend) {
    out = PackPixels(s.argb ? ToBytes(color[3]) : u4{255, 255, 255, 255}, color);
  } else {
    const u4 old = LoadQuadPixels(rows, lanes);
    f4 dst[4];
    UnpackPixels(old, s.argb, dst);
    f4 res[4];
    for (int c = 0; c < 4; ++c) res[c] = BlendSrcAlpha(color[c], color[3], dst[c]);
    out = PackPixels(s.argb ? ToBytes(res[3]) : (old >> 24), res);
  }
  StoreQuadPixels(rows, out, lanes);
}

// Edge values at one pixel (centre on integer coordinates), exact.
inline int64_t EdgeAt(const TriPrim& tri, int k, int64_t px, int64_t py) {
  return tri.edx[k] * (py * kSubPixel - tri.ey[k]) - tri.edy[k] * (px * kSubPixel - tri.ex[k]);
}

void SimpleQuad(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx, int qy,
                uint32_t lanes, f4 b1, f4 b2) {
  SimpleQuadBody(t, st, tri, s, qx, qy, lanes, b1, b2);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2")))
#endif
void SimpleQuadAvx2(const TileTarget& t, const PixelState& st, const TriPrim& tri, const SimpleShading& s, int qx,
                    int qy, uint32_t lanes, f4 b1, f4 b2) {
  SimpleQuadBody(t, st, tri, s, qx, qy, lanes, b1, b2);
}

typedef double d4 __attribute__((vector_size(32)));
typedef int64_t l4 __attribute__((vector_size(32)));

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
  if (st.pixelProgram) {
    if (!batches) batches = std::make_unique<QuadBatch>();
    batch = batches.get();
  }
  const SimpleShading simple = batch ? SimpleShading() : SimpleShadingFor(t, st, tri);
  const bool avx2 = UseAvx2();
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

  auto shade = [&](int qx, int qy, uint32_t mask, f4 b1, f4 b2) {
    if (simple.direct) {
      (avx2 ? DirectQuadAvx2 : DirectQuad)(t, tri, simple, qx, qy, mask, b1, b2);
      return;
    }
    if (simple.active) {
      (avx2 ? SimpleQuadAvx2 : SimpleQuad)(t, st, tri, simple, qx, qy, mask, b1, b2);
      return;
    }
    q.x = qx;
    q.y = qy;
    q.mask = mask;
    q.z = Splat(tri.z0) + b1 * tri.dz1 + b2 * tri.dz2 + tri.zBias;
    const float* a = tri.attr;
    if (tri.affine) {
      // 1/w is the same at every vertex: the attributes were divided at set-up.
      q.rhw = Splat(tri.r0);
      for (int i = 0; i < tri.slotCount; ++i) {
        f4* out = q.v[tri.slots[i]];
        for (int comp = 0; comp < 4; ++comp, a += 3) out[comp] = Splat(a[0]) + b1 * a[1] + b2 * a[2];
      }
    } else {
      q.rhw = Splat(tri.r0) + b1 * tri.dr1 + b2 * tri.dr2;
      const f4 w = Splat(1.0f) / q.rhw;
      for (int i = 0; i < tri.slotCount; ++i) {
        f4* out = q.v[tri.slots[i]];
        for (int comp = 0; comp < 4; ++comp, a += 3) out[comp] = (Splat(a[0]) + b1 * a[1] + b2 * a[2]) * w;
      }
    }
    uint32_t depth[4] = {0, 0, 0, 0};
    if (st.zEnable)
      for (int lane = 0; lane < 4; ++lane) depth[lane] = DepthToStored(t.depthFormat, q.z[lane]);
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
  if (batch) batch->Flush(t, st);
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

}  // namespace

void Renderer::RunPass(Pass& pass) {
  // Texel caches of every texture the pending draws sample, made before any worker starts.
  for (const auto& state : states_)
    for (SamplerView& s : const_cast<PixelState&>(*state).samplers) {
      if (!s.texture) {
        s.levelCount = 0;
        continue;
      }
      s.levelCount = std::min<uint32_t>(s.texture->Levels(), 16);
      for (uint32_t i = 0; i < s.levelCount; ++i) s.levels[i] = s.texture->PrepareTexels(i);
    }
  TileTarget t{};
  t.color = &pass.target->image();
  t.colorFormat = pass.target->format();
  t.colorW = (int)pass.target->width();
  t.colorH = (int)pass.target->height();
  if (pass.depth) {
    t.depth = &pass.depth->image();
    t.depthFormat = pass.depth->format();
    t.depthW = (int)pass.depth->width();
    t.depthH = (int)pass.depth->height();
    t.depthMax = StoredDepthMax(t.depthFormat);
    t.stencilBits = GetFormatInfo(t.depthFormat).stencilBits;
    t.depthBytes = GetFormatInfo(t.depthFormat).bytes;
  }
  // Only the tiles something touches; a pass with little work in all is shaded on this
  // thread, where waking the workers would cost more than the pixels.
  thread_local std::vector<int> busyTileList;
  std::vector<int>& busyTiles = busyTileList;  // (the workers see this thread's list)
  busyTiles.clear();
  const TileGrid& grid = pass.grid;
  for (int i = 0; i < grid.tilesX * grid.tilesY; ++i)
    if (!pass.bins[(size_t)i].empty()) busyTiles.push_back(i);
  constexpr int64_t kSerialPixels = 16 * 1024;
  auto work = [&](int item) {
    const int index = busyTiles[(size_t)item];
    const std::vector<uint32_t>& bin = pass.bins[(size_t)index];
    const int tx = index % grid.tilesX, ty = index / grid.tilesX;
    const int x0 = tx << kTileShift, y0 = ty << kTileShift;
    const int x1 = x0 + kTileSize, y1 = y0 + kTileSize;
    for (uint32_t i : bin) {
      const Prim* p = pass.prims[i];
      switch (p->type) {
        case kPrimClear: ClearTile(t, *static_cast<const ClearPrim*>(p), x0, y0, x1, y1); break;
        case kPrimTriangle: DrawTriangleInTile(t, *static_cast<const TriPrim*>(p), x0, y0, x1, y1); break;
        case kPrimLine: DrawLineInTile(t, *static_cast<const LinePrim*>(p), x0, y0, x1, y1); break;
      }
    }
  };
  if (pass.pixels < kSerialPixels) {
    for (int i = 0; i < (int)busyTiles.size(); ++i) work(i);
  } else {
    WorkerPool::Get().Run((int)busyTiles.size(), work);
  }
  pass.target->MarkWritten();
  if (pass.depth) pass.depth->MarkWritten();
}

void Renderer::Flush() {
  if (passes_.empty()) {
    states_.clear();
    if (state_) states_.push_back(state_);
    return;
  }
  for (auto& pass : passes_) RunPass(*pass);
  for (auto& pass : passes_) {
    pass->target->Unbind();
    if (pass->depth) pass->depth->Unbind();
  }
  // Keep a few passes and the primitive memory for the next frame.
  for (auto& pass : passes_) {
    if (spare_.size() >= 4) break;
    for (auto& bin : pass->bins) bin.clear();
    pass->prims.clear();
    pass->pixels = 0;
    spare_.push_back(std::move(pass));
  }
  passes_.clear();
  arena_.Reset();
  for (size_t i = 0; i < batchesUsed_; ++i) batches_[i]->arena_.Reset();
  batchesUsed_ = 0;
  trianglesPending_ = 0;
  states_.clear();
  if (state_) states_.push_back(state_);
}

}  // namespace d3d9

void D3D9TestSetWorkerThreads(int count) { d3d9::WorkerPool::Get().SetThreads(count); }
int D3D9TestGetWorkerThreads() { return d3d9::WorkerPool::Get().Threads(); }
