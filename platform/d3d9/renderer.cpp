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
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/d3d9/pixel_pipeline.h"
#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {

// ---- asking for memory to write -------------------------------------------------------------

namespace {

bool ProcessorHasPrefetchW() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) && ((c >> 8) & 1);
#else
  return false;
#endif
}

// (False until set at start-up: a draw from a static constructor before then goes without.)
const bool g_prefetchW = ProcessorHasPrefetchW();

// Asks for the cache line at p to be written soon. The primitives and tile lists of a frame
// are read by the workers when it is shaded, so the next frame's stores to the same memory
// find the lines in the workers' caches; each store then waits for its line to come over,
// and a draw's stores, one after another, would wait in turn. Asked for a few primitives
// ahead, the lines come over while the draws before them are set up. (A hint only: nothing
// is read or written.)
inline void PrefetchForWrite(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  if (g_prefetchW) asm volatile("prefetchw (%0)" ::"r"(p));
#else
  __builtin_prefetch(p, 1);
#endif
}

// Asks for the cache line `ahead` elements past the end of v, to be written (when v has room
// for it; see PrefetchForWrite).
template <typename T>
inline void PrefetchAhead(const std::vector<T>& v, size_t ahead) {
  if (v.size() + ahead <= v.capacity()) PrefetchForWrite(v.data() + v.size() + ahead);
}

// The first bytes of a set-up primitive (a triangle's edges, planes and first varyings), to
// be read soon.
inline void PrefetchPrim(const Prim* p) {
  // (Past a small primitive this asks for whatever follows it: a hint, which never faults.)
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  for (uintptr_t offset = 0; offset < 320; offset += 64)
    __builtin_prefetch(reinterpret_cast<const void*>(at + offset), 0, 3);
}

}  // namespace

// ---- worker pool ----------------------------------------------------------------------------

namespace {
thread_local int workerIndex = 0;
}  // namespace

int WorkerPool::Index() { return workerIndex; }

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
  for (int i = 1; i < threads_; ++i)
    workers_.emplace_back([this, i] {
      workerIndex = i;
      Loop();
    });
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
    prefetched_ = 0;
  }
  if (chunk_ == chunks_.size()) {
    size_t size = std::max(bytes, chunkBytes_);
    chunks_.push_back(Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
    used_ = 0;
    prefetched_ = 0;
  }
  uint8_t* base = chunks_[chunk_].data.get();
  void* p = base + used_;
  used_ += bytes;
  // The memory a few primitives on, asked for ahead of its stores (see PrefetchForWrite).
  const size_t ahead = std::min(used_ + kPrefetchBytes, chunks_[chunk_].size);
  if (prefetched_ < used_) prefetched_ = used_;
  for (; prefetched_ < ahead; prefetched_ += 64) PrefetchForWrite(base + prefetched_);
  return p;
}

void PrimArena::Reset(size_t keepBytes) {
  size_t kept = 0, n = 0;
  while (n < chunks_.size() && kept + chunks_[n].size <= keepBytes) kept += chunks_[n++].size;
  chunks_.resize(n);
  chunk_ = used_ = prefetched_ = 0;
}

int64_t TileGrid::Pixels(int minX, int minY, int maxX, int maxY) const {
  const int x0 = std::max(minX, 0), x1 = std::min(maxX, width - 1);
  const int y0 = std::max(minY, 0), y1 = std::min(maxY, height - 1);
  if (x0 > x1 || y0 > y1) return 0;
  return (int64_t)(x1 - x0 + 1) * (y1 - y0 + 1);
}

namespace {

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
  {
    // Orient every triangle the same way; the facing was decided before. (Selects rather
    // than a branch: with culling off, half of a model's triangles turn each way.)
    const bool flip = area < 0;
    const ScreenVertex* v1 = flip ? v[2] : v[1];
    const ScreenVertex* v2 = flip ? v[1] : v[2];
    const int64_t x1 = flip ? X[2] : X[1], x2 = flip ? X[1] : X[2];
    const int64_t y1 = flip ? Y[2] : Y[1], y2 = flip ? Y[1] : Y[2];
    v[1] = v1;
    v[2] = v2;
    X[1] = x1;
    X[2] = x2;
    Y[1] = y1;
    Y[2] = y2;
    area = flip ? -area : area;
  }
  // Pixel bounds: centres inside the snapped box, confined to the clip rectangle.
  int64_t minXs = std::min({X[0], X[1], X[2]}), maxXs = std::max({X[0], X[1], X[2]});
  int64_t minYs = std::min({Y[0], Y[1], Y[2]}), maxYs = std::max({Y[0], Y[1], Y[2]});
  // (An arithmetic shift right is the floor of the quotient, for either sign.)
  auto ceilDiv = [](int64_t n) { return (n + kSubPixel - 1) >> kSubPixelBits; };
  auto floorDiv = [](int64_t n) { return n >> kSubPixelBits; };
  int minX = (int)std::max<int64_t>(ceilDiv(minXs), st.clipLeft);
  int maxX = (int)std::min<int64_t>(floorDiv(maxXs), st.clipRight - 1);
  int minY = (int)std::max<int64_t>(ceilDiv(minYs), st.clipTop);
  int maxY = (int)std::min<int64_t>(floorDiv(maxYs), st.clipBottom - 1);
  if (minX > maxX || minY > maxY) return nullptr;

  // The varyings the pixel stage reads, in slot order (a bit scan: baseline x86-64 has no
  // population count instruction).
  const uint32_t mask = st.varyingMask;
  int8_t slots[kMaxVaryings];
  int count = 0;
  for (uint32_t m = mask; m; m &= m - 1) slots[count++] = (int8_t)__builtin_ctz(m);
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
  t->slotCount = count;
  std::memcpy(t->slots, slots, sizeof(slots));
  t->affine = v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw;
  float* out = t->attr;
  // A varying's four components at once (the same products and differences per component).
  const f4 k0 = Splat(t->affine ? 1.0f : v[0]->rhw), k1 = Splat(t->affine ? 1.0f : v[1]->rhw),
           k2 = Splat(t->affine ? 1.0f : v[2]->rhw);
  for (int i = 0; i < count; ++i) {
    const int slot = slots[i];
    f4 c0, c1, c2;
    std::memcpy(&c0, v[0]->source->v[slot], 16);
    std::memcpy(&c1, v[1]->source->v[slot], 16);
    std::memcpy(&c2, v[2]->source->v[slot], 16);
    const f4 a0 = c0 * k0, d1 = c1 * k1 - a0, d2 = c2 * k2 - a0;
    // Stored per component (value, difference to 1, difference to 2): the three vectors
    // interleaved by shuffles, three stores.
    const f4 lo = __builtin_shufflevector(a0, d1, 0, 4, 1, 5), hi = __builtin_shufflevector(a0, d1, 2, 6, 3, 7);
    const f4 o0 = __builtin_shufflevector(lo, d2, 0, 1, 4, 2);
    const f4 o1 = __builtin_shufflevector(__builtin_shufflevector(lo, d2, 3, 5, 3, 5), hi, 0, 1, 4, 5);
    const f4 o2 = __builtin_shufflevector(hi, d2, 6, 2, 3, 7);
    std::memcpy(out, &o0, 16);
    std::memcpy(out + 4, &o1, 16);
    std::memcpy(out + 8, &o2, 16);
    out += 12;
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

// Copies a triangle's vertices (and the varyings in mask) into the pairing's hold.
void Hold(RectPairing& p, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front,
          uint32_t mask) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    p.v[i] = *v[i];
    p.v[i].source = &p.c[i];
    for (uint32_t m = mask; m; m &= m - 1) {
      const int slot = __builtin_ctz(m);
      std::memcpy(p.c[i].v[slot], v[i]->source->v[slot], sizeof(p.c[i].v[slot]));
    }
  }
  p.front = front;
  p.held = true;
}

// A triangle offered to a sink that pairs them: it becomes the second half of a rectangle
// with the held one, or is held as the first half of one, or goes on as a triangle (after the
// held one, which then goes first). addTriangle(a, b, c, front) and addRect(rect) set up and
// bin.
template <class AddTriangle, class AddRect>
void OfferTriangle(RectPairing& p, const PixelState& st, D3DFORMAT format, PrimArena& arena, const ScreenVertex& a,
                   const ScreenVertex& b, const ScreenVertex& c, bool front, AddTriangle&& addTriangle,
                   AddRect&& addRect) {
  if (!p.known || p.format != format) {
    p.setUp = RectSetUpFor(st, format);
    p.format = format;
    p.known = true;
  }
  if (p.held) {
    p.held = false;
    const ScreenVertex second[3] = {a, b, c};
    if (RectPrim* r = SetUpRect(st, p.setUp, p.v, p.front, second, front, arena)) {
      addRect(r);
      return;
    }
    addTriangle(p.v[0], p.v[1], p.v[2], p.front);
  }
  if (p.setUp.usable && UseRectangles() && MayStartRect(a, b, c)) {
    Hold(p, a, b, c, front, st.varyingMask);
    return;
  }
  addTriangle(a, b, c, front);
}

// A rectangle the rectangle path does not draw in a tile: its two triangles, set up again from
// the vertices it keeps (the same set-up of the same values, so the same triangles).
void DrawRectAsTriangles(const TileTarget& t, const RectPrim& r, int x0, int y0, int x1, int y1) {
  constexpr size_t kArena = 16 << 10;
  thread_local PrimArena arena(kArena);
  for (int i = 0; i < 2; ++i) {
    ClipVertex c[3];
    ScreenVertex v[3];
    for (int k = 0; k < 3; ++k) {
      const float* f = r.vertices[i * 3 + k];
      v[k] = ScreenVertex{f[0], f[1], f[2], f[3], &c[k]};
      std::memcpy(c[k].v[kVarColor0], f + 4, 16);
      std::memcpy(c[k].v[kVarTex0], f + 8, 16);
    }
    if (TriPrim* tri = SetUpTriangle(*r.state, v[0], v[1], v[2], r.front[i], arena))
      DrawTriangleInTile(t, *tri, x0, y0, x1, y1);
  }
  // (A quad the small triangles held must not outlive the triangles' memory.)
  FlushHeldQuad();
  arena.Reset(kArena);
}

}  // namespace

// ---- the renderer's own lists ---------------------------------------------------------------

Renderer::Renderer() = default;

Renderer::~Renderer() { Flush(); }

void Renderer::Target(Surface* renderTarget, Surface* depthStencil) {
  if (renderTarget != target_ || depthStencil != depth_) Release();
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
  if (state_ == state.get()) return;
  Release();
  pairing_.Forget();
  state_ = state.get();
  if (!state) return;
  // Held once each: draws that flip between a few states (2D drawing does, sprite by sprite)
  // would otherwise hold one entry a draw, and the flush prepares the textures of every entry.
  const size_t recent = std::min<size_t>(states_.size(), 8);
  for (size_t k = states_.size() - recent; k < states_.size(); ++k)
    if (states_[k].get() == state_) return;
  states_.push_back(state);
}

void Renderer::Bin(Prim* prim, int minX, int minY, int maxX, int maxY) {
  Pass* pass = passes_.back().get();
  const uint32_t index = (uint32_t)pass->prims.size();
  pass->prims.push_back(prim);
  pass->pixels += pass->grid.Pixels(minX, minY, maxX, maxY);
  if ((index & 7) == 0) PrefetchAhead(pass->prims, 64);
  pass->grid.ForTiles(minX, minY, maxX, maxY, [&](uint32_t tile) {
    std::vector<uint32_t>& bin = pass->bins[tile];
    bin.push_back(index);
    PrefetchAhead(bin, 16);
  });
}

void Renderer::KeepOnlyCurrentState() {
  std::shared_ptr<PixelState> current;
  for (auto& state : states_)
    if (state.get() == state_) current = std::move(state);
  states_.clear();
  if (current) states_.push_back(std::move(current));
}

void Renderer::AddClear(const RECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  Release();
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
  OfferTriangle(
      pairing_, *state_, pass->target->format(), arena_, a, b, c, front,
      [&](const ScreenVertex& p, const ScreenVertex& q, const ScreenVertex& r, bool f) { AddTriangleNow(p, q, r, f); },
      [&](RectPrim* rect) {
        trianglesPending_ += 2;
        ++rectsPending_;
        Bin(rect, rect->minX, rect->minY, rect->maxX, rect->maxY);
      });
}

void Renderer::Release() {
  if (!pairing_.held) return;
  pairing_.held = false;
  AddTriangleNow(pairing_.v[0], pairing_.v[1], pairing_.v[2], pairing_.front);
}

void Renderer::AddTriangleNow(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) {
  if (!Current() || !state_) return;
  TriPrim* t = SetUpTriangle(*state_, a, b, c, front, arena_);
  if (!t) return;
  ++trianglesPending_;
  Bin(t, t->minX, t->minY, t->maxX, t->maxY);
}

void Renderer::AddLine(const ScreenVertex& a, const ScreenVertex& b) {
  Release();
  Pass* pass = Current();
  if (!pass || !state_) return;
  LinePrim* l = SetUpLine(*state_, a, b, arena_);
  if (l) Bin(l, l->minX, l->minY, l->maxX, l->maxY);
}

// ---- batches set up on the workers ----------------------------------------------------------

void PrimBatch::Begin(const PixelState* state, const TileGrid& grid, D3DFORMAT format) {
  state_ = state;
  grid_ = grid;
  format_ = format;
  pairing_.held = false;
  pairing_.Forget();
  prims_.clear();
  entries_.clear();
  pixels_ = 0;
  triangles_ = 0;
  rects_ = 0;
}

void PrimBatch::Bin(Prim* prim, int minX, int minY, int maxX, int maxY) {
  const uint32_t index = (uint32_t)prims_.size();
  prims_.push_back(prim);
  pixels_ += grid_.Pixels(minX, minY, maxX, maxY);
  grid_.ForTiles(minX, minY, maxX, maxY, [&](uint32_t tile) { entries_.push_back(Entry{tile, index}); });
}

void PrimBatch::AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) {
  if (!state_) return;
  OfferTriangle(
      pairing_, *state_, format_, arena_, a, b, c, front,
      [&](const ScreenVertex& p, const ScreenVertex& q, const ScreenVertex& r, bool f) { AddTriangleNow(p, q, r, f); },
      [&](RectPrim* rect) {
        triangles_ += 2;
        ++rects_;
        Bin(rect, rect->minX, rect->minY, rect->maxX, rect->maxY);
      });
}

void PrimBatch::Finish() {
  if (!pairing_.held) return;
  pairing_.held = false;
  AddTriangleNow(pairing_.v[0], pairing_.v[1], pairing_.v[2], pairing_.front);
}

void PrimBatch::AddTriangleNow(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) {
  TriPrim* t = SetUpTriangle(*state_, a, b, c, front, arena_);
  if (!t) return;
  ++triangles_;
  Bin(t, t->minX, t->minY, t->maxX, t->maxY);
}

void PrimBatch::AddLine(const ScreenVertex& a, const ScreenVertex& b) {
  if (!state_) return;
  Finish();
  LinePrim* l = SetUpLine(*state_, a, b, arena_);
  if (l) Bin(l, l->minX, l->minY, l->maxX, l->maxY);
}

bool Renderer::AddBatches(int count, const std::function<bool(int, PrimSink&)>& work) {
  Release();
  Pass* pass = Current();
  if (count <= 0) return true;
  while (batches_.size() < (size_t)count) batches_.push_back(std::make_unique<PrimBatch>());
  batchesUsed_ = std::max(batchesUsed_, (size_t)count);
  // Without a target or a state nothing is drawn, but the work still runs (it checks the
  // vertices the draw reads).
  std::atomic<bool> ok{true};
  for (int i = 0; i < count; ++i)
    batches_[(size_t)i]->Begin(pass ? state_ : nullptr, pass ? pass->grid : TileGrid(),
                               pass ? pass->target->format() : D3DFMT_UNKNOWN);
  WorkerPool::Get().Run(count, [&](int i) {
    if (!work(i, *batches_[(size_t)i])) ok = false;
    batches_[(size_t)i]->Finish();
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
    rectsPending_ += b.rects_;
    b.prims_.clear();
    b.entries_.clear();
  }
  return true;
}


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
    for (size_t k = 0; k < bin.size(); ++k) {
      const Prim* p = pass.prims[bin[k]];
      // The primitive after next asked for now: it was set up on the submitting thread, and
      // its lines come from that thread's cache while this one is shaded.
      if (k + 2 < bin.size()) PrefetchPrim(pass.prims[bin[k + 2]]);
      if (p->type != kPrimTriangle) FlushHeldQuad();  // (see SimpleTriangleSmallAvx2)
      switch (p->type) {
        case kPrimClear: ClearTile(t, *static_cast<const ClearPrim*>(p), x0, y0, x1, y1); break;
        case kPrimTriangle: DrawTriangleInTile(t, *static_cast<const TriPrim*>(p), x0, y0, x1, y1); break;
        case kPrimLine: DrawLineInTile(t, *static_cast<const LinePrim*>(p), x0, y0, x1, y1); break;
        case kPrimRect:
          if (!DrawRectInTile(t, *static_cast<const RectPrim*>(p), x0, y0, x1, y1))
            DrawRectAsTriangles(t, *static_cast<const RectPrim*>(p), x0, y0, x1, y1);
          break;
      }
    }
    FlushHeldQuad();
  };
  if (pass.pixels < kSerialPixels) {
    for (int i = 0; i < (int)busyTiles.size(); ++i) work(i);
  } else {
    // Each thread shades the same tiles frame after frame (tile number modulo the threads),
    // so a tile's pixels stay in the cache of the core that shaded them last, then helps with
    // the others' that are left. (Tiles are independent: who shades one changes nothing.)
    const int threads = WorkerPool::Get().Threads();
    thread_local std::vector<std::vector<int>> partList;
    std::vector<std::vector<int>>& parts = partList;  // (the workers see this thread's lists)
    parts.resize((size_t)threads);
    for (std::vector<int>& part : parts) part.clear();
    for (int i = 0; i < (int)busyTiles.size(); ++i) parts[(size_t)(busyTiles[(size_t)i] % threads)].push_back(i);
    std::unique_ptr<std::atomic<int>[]> taken(new std::atomic<int>[(size_t)threads]);
    for (int p = 0; p < threads; ++p) taken[p].store(0);
    WorkerPool::Get().Run(threads, [&](int) {
      const int own = WorkerPool::Index() % threads;
      for (int q = 0; q < threads; ++q) {
        const int p = (own + q) % threads;
        const std::vector<int>& part = parts[(size_t)p];
        for (int k; (k = taken[p].fetch_add(1)) < (int)part.size();) work(part[(size_t)k]);
      }
    });
  }
  pass.target->MarkWritten();
  if (pass.depth) pass.depth->MarkWritten();
}

void Renderer::Flush() {
  Release();
  if (passes_.empty()) {
    KeepOnlyCurrentState();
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
  // Primitive memory kept for the next frame: up to 64 MB of the renderer's own, and 32 MB
  // split between the batches.
  constexpr size_t kKeep = 64 << 20;
  arena_.Reset(kKeep);
  for (size_t i = 0; i < batchesUsed_; ++i) batches_[i]->arena_.Reset(kKeep / 2 / batches_.size());
  batchesUsed_ = 0;
  trianglesPending_ = 0;
  CountRectangles((uint64_t)rectsPending_);
  rectsPending_ = 0;
  KeepOnlyCurrentState();
}

}  // namespace d3d9

void D3D9TestSetWorkerThreads(int count) { d3d9::WorkerPool::Get().SetThreads(count); }
int D3D9TestGetWorkerThreads() { return d3d9::WorkerPool::Get().Threads(); }
