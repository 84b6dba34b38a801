// Graphics pipeline benchmarks on a started library (headless, window mode, 640 x 480):
//   EmptyErasePresent      one EraseDrawScreen + PresentScreen per iteration, vertical-sync
//                          wait off (frames per second = items per second)
//   Batch2DPrimitives      10,000 coloured triangles through DrawVertices2D, then one flush
//   Direct2DPrimitives     the same 10,000 triangles as DrawPrimitiveUP calls of one triangle
//                          each, the way a program without a batch sends them
//   Direct2DOneCall        the same triangles in a single DrawPrimitiveUP (the device's floor)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "graphics/batch.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "kylib/KyLib.h"
#include "platform/d3d9/d3d9.h"

namespace {

constexpr int kPrimitives = 10000;

bool StartOnce() {
  static bool started = false;
  if (!started) {
    setenv("KYLIB_VIDEO", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("KYLIB_AUDIO", "dummy", 0);
    SetLogOff(1);
    ChangeWindowMode(1);
    SetAllowSecondInstance(1);
    SetMainWindowTitle("KyLib graphics bench");
    ChangeVSyncWait(0);
    SetLeaveOutSound(1);
    started = StartLibrary() == 0;
    SelectDrawScreen(KY_SCREEN_BACK);
  }
  return started;
}

std::vector<KyVertex2D> Triangles() {
  std::vector<KyVertex2D> v;
  v.reserve(kPrimitives * 3);
  for (int i = 0; i < kPrimitives; ++i) {
    const float x = (float)(i % 100) * 6.0f, y = (float)(i / 100) * 4.5f;
    v.push_back({x, y, 0xFFFF0000u});
    v.push_back({x + 5, y, 0xFF00FF00u});
    v.push_back({x, y + 4, 0xFF0000FFu});
  }
  return v;
}

void Finish() {
  // Drawing is deferred until a read-back: present so that the frame's pixels are made.
  PresentScreen();
}

void EmptyErasePresent(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("StartLibrary failed");
  for (auto _ : state) {
    EraseDrawScreen(nullptr);
    PresentScreen();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EmptyErasePresent)->Unit(benchmark::kMicrosecond);

void Batch2DPrimitives(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("StartLibrary failed");
  const std::vector<KyVertex2D> v = Triangles();
  for (auto _ : state) {
    EraseDrawScreen(nullptr);
    for (int i = 0; i < kPrimitives; ++i) DrawVertices2D(&v[3 * i], 3, 4);
    Finish();
  }
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(Batch2DPrimitives)->Unit(benchmark::kMillisecond);

void DirectSetUp(IDirect3DDevice9* d) {
  BeginDeviceScene();
  PrepareDrawState(nullptr, nullptr, DRAW_GOURAUD | DRAW_TRANSPARENT);
  FlushVertexBatch();
  d->SetFVF(BatchFVF(kBatch2D, 0));
}

void Direct2DPrimitives(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("StartLibrary failed");
  const std::vector<KyVertex2D> src = Triangles();
  std::vector<Vertex2D> v;
  for (const KyVertex2D& s : src) v.push_back(Vertex2D{s.x - 0.5f, s.y - 0.5f, 0.2f, 1.0f, s.color});
  IDirect3DDevice9* d = GetD3DDevice();
  for (auto _ : state) {
    EraseDrawScreen(nullptr);
    DirectSetUp(d);
    for (int i = 0; i < kPrimitives; ++i) d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, &v[3 * i], sizeof(Vertex2D));
    Finish();
  }
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(Direct2DPrimitives)->Unit(benchmark::kMillisecond);

void Direct2DOneCall(benchmark::State& state) {
  if (!StartOnce()) return state.SkipWithError("StartLibrary failed");
  const std::vector<KyVertex2D> src = Triangles();
  std::vector<Vertex2D> v;
  for (const KyVertex2D& s : src) v.push_back(Vertex2D{s.x - 0.5f, s.y - 0.5f, 0.2f, 1.0f, s.color});
  IDirect3DDevice9* d = GetD3DDevice();
  for (auto _ : state) {
    EraseDrawScreen(nullptr);
    DirectSetUp(d);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kPrimitives, v.data(), sizeof(Vertex2D));
    Finish();
  }
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(Direct2DOneCall)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  EndLibrary();
  benchmark::Shutdown();
  return 0;
}
