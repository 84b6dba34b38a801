// The deferred renderer: primitives are set up when drawn, binned into screen tiles of the
// render target, and shaded later (present, lock, read-back) by one worker per core, each tile
// in submission order. Passes (one per render target and depth surface pair) run in order.
//
// Small draws are set up on the submitting thread, straight into the pass's tile lists. A
// large draw is cut into batches of primitives that run on the workers: each batch processes
// the vertices it reads, clips and sets up its primitives into memory of its own and records,
// in order, the tiles each one touches; the draw then appends the batches to the pass in batch
// order. Every tile so sees the primitives in submission order, and the draw is done with its
// vertices when it returns (buffers may change right after it).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d9/render.h"

namespace d3d9 {

constexpr int kTileShift = 5;
constexpr int kTileSize = 1 << kTileShift;
constexpr int kSubPixelBits = 8;
constexpr int kSubPixel = 1 << kSubPixelBits;

// A vertex in screen space, ready for set-up: position in pixels, depth, 1/w and the
// varyings (not yet divided by w).
struct ScreenVertex {
  float x, y, z, rhw;
  const ClipVertex* source;
};

// Runs a job on every worker and the calling thread; workers take items until none is left.
class WorkerPool {
 public:
  static WorkerPool& Get();
  int Threads() const { return threads_; }
  // The calling thread's place in the pool: 1 .. Threads() - 1 for the workers, 0 for any
  // other thread.
  static int Index();
  void SetThreads(int count);  // 0 = one per core
  // Calls work(item) for item in [0, count) spread over the threads; returns when all are done.
  void Run(int count, const std::function<void(int)>& work);

 private:
  WorkerPool();
  ~WorkerPool();
  void Start(int threads);
  void Stop();
  void Loop();
  int threads_ = 1;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::mutex runMutex_;  // one job at a time (devices on several threads take turns)
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int jobCount_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

struct Prim;

// Memory for set-up primitives, kept from flush to flush: chunks are reused, not freed.
class PrimArena {
 public:
  explicit PrimArena(size_t chunkBytes = 1 << 20) : chunkBytes_(chunkBytes) {}
  void* Allocate(size_t bytes);
  // Everything allocated is dropped; chunks past the first keepBytes are freed.
  void Reset(size_t keepBytes);

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size;
  };
  size_t chunkBytes_;
  std::vector<Chunk> chunks_;
  size_t chunk_ = 0, used_ = 0;
  // Asked for, to be written, up to here: some primitives past what is handed out (see
  // PrefetchForWrite in renderer.cpp).
  static constexpr size_t kPrefetchBytes = 4096;
  size_t prefetched_ = 0;
};

// The tiles of a pass: which a pixel box touches, and how many of the pass's pixels it covers.
struct TileGrid {
  int width = 0, height = 0;
  int tilesX = 0, tilesY = 0;
  int64_t Pixels(int minX, int minY, int maxX, int maxY) const;
  template <typename F>
  void ForTiles(int minX, int minY, int maxX, int maxY, F&& f) const {
    const int tx0 = std::max(0, minX >> kTileShift), ty0 = std::max(0, minY >> kTileShift);
    const int tx1 = std::min(tilesX - 1, maxX >> kTileShift), ty1 = std::min(tilesY - 1, maxY >> kTileShift);
    for (int ty = ty0; ty <= ty1; ++ty)
      for (int tx = tx0; tx <= tx1; ++tx) f((uint32_t)(ty * tilesX + tx));
  }
};

// What the rectangle set-up (sprite_rects.cpp) needs of a state: whether its triangles may
// become rectangles of the direct 2D path, and the texture level and addressing they sample.
struct RectSetUp {
  bool usable = false;
  uint32_t level = 0;
  int texW = 0, texH = 0, maskU = -1, maskV = -1;
  DWORD addressU = 0, addressV = 0;
};

// Two consecutive triangles that make an axis-aligned rectangle of the direct 2D path become
// one rectangle primitive: a triangle that may be the first half of one is held (its vertices
// and the state's varyings copied) until the next triangle arrives, or anything else is added.
struct RectPairing {
  bool held = false;
  ScreenVertex v[3];
  ClipVertex c[3];  // only the varyings the state reads are copied
  bool front = true;
  // The set-up of the current state for targets of `format`, made on first use.
  bool known = false;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  RectSetUp setUp;
  void Forget() { known = false; }
};

// Where the draw calls hand their screen-space primitives: the renderer itself, or a batch of
// a large draw set up on a worker. The varyings a primitive needs are copied before returning.
class PrimSink {
 public:
  virtual void AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) = 0;
  virtual void AddLine(const ScreenVertex& a, const ScreenVertex& b) = 0;

 protected:
  ~PrimSink() = default;
};

// One batch of a draw's primitives, set up on whichever thread runs it: its own memory, the
// primitives in the order they were added and, per primitive, the tiles it touches. The
// renderer joins the batches to the pass in batch order.
class PrimBatch final : public PrimSink {
 public:
  void AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) override;
  void AddLine(const ScreenVertex& a, const ScreenVertex& b) override;

 private:
  friend class Renderer;
  struct Entry {
    uint32_t tile, prim;
  };
  void Begin(const PixelState* state, const TileGrid& grid, D3DFORMAT format);
  void Bin(Prim* prim, int minX, int minY, int maxX, int maxY);
  void AddTriangleNow(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front);
  // The held triangle, if any, as a triangle (the batch's work is done).
  void Finish();
  const PixelState* state_ = nullptr;
  TileGrid grid_;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  RectPairing pairing_;
  PrimArena arena_{256 << 10};  // lives until the renderer flushes
  std::vector<Prim*> prims_;
  std::vector<Entry> entries_;  // in submission order
  int64_t pixels_ = 0;
  int triangles_ = 0;
  int rects_ = 0;
};

class Renderer final : public PrimSink {
 public:
  Renderer();
  ~Renderer();
  // Makes (rt, ds) the target of what is added next. The renderer binds both until flushed.
  void Target(Surface* renderTarget, Surface* depthStencil);
  void AddClear(const RECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
  // Holds a pixel state for the primitives that follow; kept until the flush.
  void UseState(const std::shared_ptr<PixelState>& state);
  void AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front) override;
  void AddLine(const ScreenVertex& a, const ScreenVertex& b) override;
  // Sets up a draw's primitives in `count` batches spread over the workers: work(i, sink)
  // hands batch i's primitives to sink, under the held state. The batches then join the
  // current pass in batch order, so every tile still sees the primitives in submission order.
  // Returns when all are binned; the work must not touch the renderer. When a batch fails
  // (returns false) none of the draw's primitives are kept, and the result is false.
  bool AddBatches(int count, const std::function<bool(int, PrimSink&)>& work);
  bool HasWork() const { return !passes_.empty(); }
  bool Uses(const void* object) const;
  // Shades everything pending. After it, every bound object has been released.
  void Flush();
  int TrianglesPending() const { return trianglesPending_; }
  // Lets go of the held pixel state (only with nothing pending).
  void DropState() {
    Release();
    pairing_.Forget();
    state_ = nullptr;
    states_.clear();
  }

 private:
  struct Pass;
  Pass* Current();
  void Bin(Prim* prim, int minX, int minY, int maxX, int maxY);
  void* Allocate(size_t bytes) { return arena_.Allocate(bytes); }
  void AddTriangleNow(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front);
  // Adds the held triangle, if any, before anything else is added.
  void Release();
  void RunPass(Pass& pass);
  // After a flush: states_ holds the current state alone.
  void KeepOnlyCurrentState();
  std::vector<std::unique_ptr<Pass>> passes_;
  Surface* target_ = nullptr;
  Surface* depth_ = nullptr;
  // The state of what is added next, held in states_ (by pointer: a shared pointer copied per
  // draw is an atomic operation, which waits for the draw's stores to reach the cache).
  const PixelState* state_ = nullptr;
  std::vector<std::shared_ptr<PixelState>> states_;
  PrimArena arena_;
  // Batches of large draws; batch i of every draw until the flush uses batches_[i].
  std::vector<std::unique_ptr<PrimBatch>> batches_;
  size_t batchesUsed_ = 0;
  std::vector<std::unique_ptr<Pass>> spare_;  // passes kept for reuse, bins emptied
  RectPairing pairing_;
  int trianglesPending_ = 0;
  int rectsPending_ = 0;
};

}  // namespace d3d9
