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

#include "platform/d3d9/pixel_pipeline.h"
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


struct Renderer::Pass {
  Surface* target = nullptr;
  Surface* depth = nullptr;
  int width = 0, height = 0;
  int tilesX = 0, tilesY = 0;
  std::vector<std::vector<uint32_t>> bins;
  std::vector<Prim*> prims;
  int64_t pixels = 0;  // the binned primitives' boxes, in pixels: the work the pass holds
};

Renderer::Renderer() = default;

Renderer::~Renderer() { Flush(); }

void* Renderer::Allocate(size_t bytes) {
  bytes = (bytes + 15) & ~(size_t)15;
  while (chunk_ < chunks_.size() && chunkUsed_ + bytes > chunks_[chunk_].size) {
    ++chunk_;
    chunkUsed_ = 0;
  }
  if (chunk_ == chunks_.size()) {
    size_t size = std::max<size_t>(bytes, 1 << 20);
    chunks_.push_back(Chunk{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size});
    chunkUsed_ = 0;
  }
  void* p = chunks_[chunk_].data.get() + chunkUsed_;
  chunkUsed_ += bytes;
  return p;
}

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
  pass->width = (int)target_->width();
  pass->height = (int)target_->height();
  if (depth_) {
    pass->width = std::max(pass->width, (int)depth_->width());
    pass->height = std::max(pass->height, (int)depth_->height());
  }
  pass->tilesX = (pass->width + kTileSize - 1) >> kTileShift;
  pass->tilesY = (pass->height + kTileSize - 1) >> kTileShift;
  pass->bins.resize((size_t)pass->tilesX * pass->tilesY);  // emptied bins keep their room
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
  const int tx0 = std::max(0, minX >> kTileShift), ty0 = std::max(0, minY >> kTileShift);
  const int tx1 = std::min(pass->tilesX - 1, maxX >> kTileShift), ty1 = std::min(pass->tilesY - 1, maxY >> kTileShift);
  if (tx0 <= tx1 && ty0 <= ty1)
    pass->pixels += (int64_t)(std::min(maxX, pass->width - 1) - std::max(minX, 0) + 1) *
                    (std::min(maxY, pass->height - 1) - std::max(minY, 0) + 1);
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx) pass->bins[(size_t)ty * pass->tilesX + tx].push_back(index);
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

static inline int64_t Snap(float v) {
  // Round to the 1/256 pixel grid (ties to even, as the FPU does). Adding and taking away
  // 1.5 x 2^52 leaves the double's integer part: nearbyint without the library call (SSE2
  // has no rounding instruction). |v| < 1e7 keeps the product far inside 2^51.
  const double kRound = 6755399441055744.0;
  const double shifted = (double)v * kSubPixel + kRound;  // (not folded: no fast-math)
  return (int64_t)(shifted - kRound);
}

void Renderer::AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) {
  Pass* pass = Current();
  if (!pass || !state_) return;
  const PixelState& st = *state_;
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return;
  const ScreenVertex* v[3] = {&a, &b, &c};
  // Positions far past any guard band (only degenerate input gets there) are not drawn; they
  // would not fit the fixed-point edge arithmetic.
  const float kLimit = 1e7f;
  for (const ScreenVertex* p : v)
    if (!(std::fabs(p->x) < kLimit) || !(std::fabs(p->y) < kLimit) || !std::isfinite(p->z) || !std::isfinite(p->rhw))
      return;
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = Snap(v[i]->x);
    Y[i] = Snap(v[i]->y);
  }
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return;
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
  if (minX > maxX || minY > maxY) return;

  const uint32_t mask = st.varyingMask;
  const int count = __builtin_popcount(mask);
  TriPrim* t = static_cast<TriPrim*>(Allocate(sizeof(TriPrim) + sizeof(float) * (size_t)(count * 12)));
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
  ++trianglesPending_;
  Bin(t, minX, minY, maxX, maxY);
}

void Renderer::AddLine(const ScreenVertex& a, const ScreenVertex& b) {
  Pass* pass = Current();
  if (!pass || !state_) return;
  const PixelState& st = *state_;
  if (st.clipLeft >= st.clipRight || st.clipTop >= st.clipBottom) return;
  const float kLimit = 1e7f;
  if (!(std::fabs(a.x) < kLimit) || !(std::fabs(a.y) < kLimit) || !(std::fabs(b.x) < kLimit) ||
      !(std::fabs(b.y) < kLimit))
    return;
  const uint32_t mask = st.varyingMask;
  const int count = __builtin_popcount(mask);
  LinePrim* l = static_cast<LinePrim*>(Allocate(sizeof(LinePrim) + sizeof(float) * (size_t)(count * 8)));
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
  l->minX = std::max(st.clipLeft, (int)std::floor(std::min(a.x, b.x) - 1.0f));
  l->maxX = std::min(st.clipRight - 1, (int)std::ceil(std::max(a.x, b.x) + 1.0f));
  l->minY = std::max(st.clipTop, (int)std::floor(std::min(a.y, b.y) - 1.0f));
  l->maxY = std::min(st.clipBottom - 1, (int)std::ceil(std::max(a.y, b.y) + 1.0f));
  if (l->minX > l->maxX || l->minY > l->maxY) return;
  Bin(l, l->minX, l->minY, l->maxX, l->maxY);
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
  for (int i = 0; i < pass.tilesX * pass.tilesY; ++i)
    if (!pass.bins[(size_t)i].empty()) busyTiles.push_back(i);
  constexpr int64_t kSerialPixels = 16 * 1024;
  auto work = [&](int item) {
    const int index = busyTiles[(size_t)item];
    const std::vector<uint32_t>& bin = pass.bins[(size_t)index];
    const int tx = index % pass.tilesX, ty = index / pass.tilesX;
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
  if (chunks_.size() > 64) chunks_.resize(64);  // more than 64 MB of primitives is not kept
  chunk_ = chunkUsed_ = 0;
  trianglesPending_ = 0;
  states_.clear();
  if (state_) states_.push_back(state_);
}

}  // namespace d3d9

void D3D9TestSetWorkerThreads(int count) { d3d9::WorkerPool::Get().SetThreads(count); }
int D3D9TestGetWorkerThreads() { return d3d9::WorkerPool::Get().Threads(); }
