// The deferred renderer: primitives are set up when drawn, binned into screen tiles of the
// render target, and shaded later (present, lock, read-back) by one worker per core, each tile
// in submission order. Passes (one per render target and depth surface pair) run in order.
#pragma once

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

constexpr int kTileShift = 6;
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

class Renderer {
 public:
  Renderer();
  ~Renderer();
  // Makes (rt, ds) the target of what is added next. The renderer binds both until flushed.
  void Target(Surface* renderTarget, Surface* depthStencil);
  void AddClear(const RECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
  // Holds a pixel state for the primitives that follow; kept until the flush.
  void UseState(const std::shared_ptr<PixelState>& state);
  void AddTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool front);
  void AddLine(const ScreenVertex& a, const ScreenVertex& b);
  bool HasWork() const { return !passes_.empty(); }
  bool Uses(const void* object) const;
  // Shades everything pending. After it, every bound object has been released.
  void Flush();
  int TrianglesPending() const { return trianglesPending_; }
  // Lets go of the held pixel state (only with nothing pending).
  void DropState() {
    state_.reset();
    states_.clear();
  }

 private:
  struct Pass;
  Pass* Current();
  void Bin(Prim* prim, int minX, int minY, int maxX, int maxY);
  void* Allocate(size_t bytes);
  void RunPass(Pass& pass);
  std::vector<std::unique_ptr<Pass>> passes_;
  Surface* target_ = nullptr;
  Surface* depth_ = nullptr;
  std::shared_ptr<PixelState> state_;
  std::vector<std::shared_ptr<PixelState>> states_;
  // Primitive memory, kept from flush to flush: chunks_[chunk_] is being filled.
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size;
  };
  std::vector<Chunk> chunks_;
  size_t chunk_ = 0, chunkUsed_ = 0;
  std::vector<std::unique_ptr<Pass>> spare_;  // passes kept for reuse, bins emptied
  int trianglesPending_ = 0;
};

}  // namespace d3d9
