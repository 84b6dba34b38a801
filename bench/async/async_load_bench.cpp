// A loading screen, timed: 200 PNG images (256 x 256) and 20 copies of the sample's character
// (each its own file, with its texture) loaded from disk synchronously and with the
// asynchronous setting on, on two cores and on every core of the machine.
//
//   decode the 200 images read and decoded into base images on the main thread, without the
//          device, and (decodeN) the same on as many plain threads as the library runs load
//          threads: the part of the work the load threads can take over. The textures are
//          made and filled on the main thread in either mode (sync - decode is that part).
//   sync   the loads one after another on the main thread, which draws nothing meanwhile:
//          the wait is one frame as long as the whole load
//   async  the loading calls queue their loads and return; the main loop pumps, draws a small
//          animation (a turning square and a bar) and presents until nothing is left to load
//   idle   the same animation with nothing loading: the frame's own cost
//
// "Two cores" pins the process to the first two processors of its affinity set and tells the
// library it has two (one load thread at once, two drawing-device workers); "all cores" leaves
// the affinity alone (processors - 1 load threads). Each run is repeated (ASYNC_BENCH_REPEAT,
// default 3) and the table gives the median wall time, and the median and worst frame of the
// run with the median wall time. Headless, vertical-blank wait off, 640 x 480.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/frame_time.h"
#include "core/async.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"
#include "tests/async/mixed_assets.h"

namespace {

constexpr int kImages = 200, kModels = 20;

struct RunResult {
  double queueMs = 0;  // until the last loading call returned
  double wallMs = 0;   // until everything had loaded
  int frames = 0;
  double medianFrameMs = 0, worstFrameMs = 0;
  bool ok = false;
};

struct Files {
  std::vector<std::string> images, models;
};

Files MakeFiles(const std::string& folder) {
  Files f;
  for (int i = 0; i < kImages; ++i) {
    const std::string path = folder + "/img" + std::to_string(i) + ".png";
    mixed_assets::WriteFile(path, mixed_assets::Png(256, 256, i, i % 2 == 0));
    f.images.push_back(path);
  }
  const std::string character = mixed_assets::ReadFile(KYSAMPLE_ASSETS_DIR "/KyChara.x");
  const std::string texture = mixed_assets::ReadFile(KYSAMPLE_ASSETS_DIR "/KyChara.bmp");
  if (character.empty() || texture.empty()) return {};
  mixed_assets::WriteFile(folder + "/KyChara.bmp", texture);
  for (int i = 0; i < kModels; ++i) {
    const std::string path = folder + "/chara" + std::to_string(i) + ".x";
    mixed_assets::WriteFile(path, character);
    f.models.push_back(path);
  }
  return f;
}

// One frame of the loading screen: a square turning by a fixed step and a bar, presented.
void AnimationFrame(int frame) {
  SelectDrawScreen(-2);
  EraseDrawScreen(nullptr);
  const float angle = frame * 0.05f, cx = 320, cy = 240, r = 60;
  KyVertex2D v[6];
  const float c = std::cos(angle) * r, s = std::sin(angle) * r;
  const KyVertex2D corners[4] = {{cx + c, cy + s, 0xFF40C0FF}, {cx - s, cy + c, 0xFF40C0FF},
                                 {cx - c, cy - s, 0xFFFFFFFF}, {cx + s, cy - c, 0xFFFFFFFF}};
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) v[i] = corners[order[i]];
  DrawVertices2D(v, 6, 4);
  const float w = static_cast<float>(frame % 100) * 5.0f;
  const KyVertex2D bar[6] = {{70, 400, 0xFF80FF40}, {70 + w, 400, 0xFF80FF40}, {70 + w, 420, 0xFF80FF40},
                             {70, 400, 0xFF80FF40}, {70 + w, 420, 0xFF80FF40}, {70, 420, 0xFF80FF40}};
  DrawVertices2D(bar, 6, 4);
  PresentScreen();
}

bool Start(int cores, const cpu_set_t& all) {
  cpu_set_t set = all;
  if (cores > 0) {
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &set), ++taken;
  }
  // Threads made from here on (load threads, device workers) inherit the set.
  sched_setaffinity(0, sizeof set, &set);
  PlatformTestResetAll();
  if (cores > 0) {
    PlatformTestSetProcessorCount(cores);
    D3D9TestSetWorkerThreads(cores);
  }
  SetLogOff(1);
  ChangeWindowMode(1);
  ChangeVSyncWait(0);
  if (StartLibrary() < 0 || !GetHardwareMode()) return false;
  SelectDrawScreen(-2);
  return true;
}

void Stop() {
  SetUseAsyncLoad(0);
  EndLibrary();
}

RunResult Run(const Files& files, const char* mode) {
  RunResult r;
  std::vector<int> graphs, models;
  std::vector<double> frameTimes;
  const std::string m = mode;
  if (m == "idle") {
    double last = kybench::Now();
    for (int i = 0; i < 120; ++i) {
      PumpMessages();
      AnimationFrame(i);
      const double now = kybench::Now();
      frameTimes.push_back((now - last) * 1000.0);
      last = now;
    }
    for (double ms : frameTimes) r.wallMs += ms;
  } else if (m == "decode" || m == "decodeN") {
    const int threads = m == "decode" ? 1 : std::max(1, LoadThreadsAllowed());
    const double start = kybench::Now();
    std::atomic<int> next{0}, failed{0};
    auto decode = [&] {
      for (int i; (i = next++) < static_cast<int>(files.images.size());) {
        BASEIMAGE image{};
        failed += LoadBaseImage(files.images[i].c_str(), &image) != 0;
        FreeBaseImage(&image);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(decode);
    decode();
    for (std::thread& t : pool) t.join();
    r.queueMs = r.wallMs = r.medianFrameMs = r.worstFrameMs = (kybench::Now() - start) * 1000.0;
    r.frames = 1;
    r.ok = failed == 0;
    return r;
  } else {
    SetUseAsyncLoad(m == "async" ? 1 : 0);
    const double start = kybench::Now();
    for (size_t i = 0; i < files.images.size(); ++i) {
      graphs.push_back(LoadGraph(files.images[i].c_str()));
      if (i % 10 == 9 && i / 10 < files.models.size()) models.push_back(MV1LoadModel(files.models[i / 10].c_str()));
    }
    r.queueMs = (kybench::Now() - start) * 1000.0;
    double last = kybench::Now();
    if (m == "sync") frameTimes.push_back(r.queueMs);
    for (int frame = 0; GetAsyncLoadCount() > 0 && frame < 1000000; ++frame) {
      PumpMessages();
      AnimationFrame(frame);
      const double now = kybench::Now();
      frameTimes.push_back((now - last) * 1000.0);
      last = now;
    }
    r.wallMs = (kybench::Now() - start) * 1000.0;
    SetUseAsyncLoad(0);
  }
  r.ok = true;
  for (int h : graphs) r.ok = r.ok && h >= 0 && GetHandleLoadState(h) == 0 && DeleteGraph(h) == 0;
  for (int h : models) r.ok = r.ok && h >= 0 && GetHandleLoadState(h) == 0 && MV1DeleteModel(h) == 0;
  r.frames = static_cast<int>(frameTimes.size());
  if (!frameTimes.empty()) {
    std::vector<double> sorted = frameTimes;
    std::sort(sorted.begin(), sorted.end());
    r.medianFrameMs = sorted[sorted.size() / 2];
    r.worstFrameMs = sorted.back();
  }
  return r;
}

}  // namespace

int main() {
  setenv("KYLIB_VIDEO", "dummy", 1);
  setenv("KYLIB_AUDIO", "dummy", 1);
  char pattern[] = "/tmp/kyasyncbench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  const Files files = MakeFiles(folder);
  if (files.images.empty()) {
    std::fprintf(stderr, "async bench: the sample's character is missing from %s\n", KYSAMPLE_ASSETS_DIR);
    return 1;
  }
  const int repeat = std::max(1, std::getenv("ASYNC_BENCH_REPEAT") ? std::atoi(std::getenv("ASYNC_BENCH_REPEAT")) : 3);
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  const int allCores = CPU_COUNT(&all);

  std::printf("Asynchronous loading: %d PNG images (256 x 256) and %d models (the sample's character), "
              "headless, 640 x 480, vertical-blank wait off, median of %d runs\n\n",
              kImages, kModels, repeat);
  std::printf("%-10s %-7s %10s %10s %8s %12s %12s %s\n", "cores", "mode", "queued ms", "wall ms", "frames",
              "median frame", "worst frame", "");
  int status = 0;
  for (int cores : {2, allCores}) {
    if (!Start(cores == allCores ? 0 : cores, all)) {
      std::fprintf(stderr, "async bench: the library did not start with a drawing device\n");
      return 1;
    }
    Run(files, "async");  // warm: the file cache, the glyphs, the device's code paths
    for (const char* mode : {"idle", "decode", "decodeN", "sync", "async"}) {
      std::vector<RunResult> runs;
      for (int i = 0; i < repeat; ++i) runs.push_back(Run(files, mode));
      std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.wallMs < b.wallMs; });
      const RunResult& r = runs[runs.size() / 2];
      bool ok = true;
      for (const RunResult& x : runs) ok = ok && x.ok;
      if (!ok) status = 1;
      char label[32];
      std::snprintf(label, sizeof label, "%d%s", cores, cores == allCores ? " (all)" : "");
      std::printf("%-10s %-7s %10.1f %10.1f %8d %9.2f ms %9.2f ms %s\n", label, mode, r.queueMs, r.wallMs, r.frames,
                  r.medianFrameMs, r.worstFrameMs, ok ? "" : "LOAD FAILED");
    }
    Stop();
  }
  sched_setaffinity(0, sizeof all, &all);
  (void)!std::system(("rm -rf '" + folder + "'").c_str());
  return status;
}
