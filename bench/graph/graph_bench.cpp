// Whole-frame benchmark of 2D drawing: 10,000 alpha-blended 32 x 32 sprites per frame on a
// 640 x 480 screen through DrawGraphAt, from one graph and from 16 graphs interleaved, with one
// device worker thread and with one per core; and SDL2's software renderer drawing the same
// sprites (SDL_RenderCopy with blending into a 640 x 480 surface) in the same run.
//   bench_graph            the table
//   KYBENCH_SCENE=one|16   one scene of the library alone (for profiling)
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/frame_time.h"
#include "kylib/KyLib.h"
#include "platform/d3d9/testing_d3d9.h"

namespace {

// Times the same 10,000 sprites on two renderers and prints the cost side by side. LibraryScene
// and SdlScene both offer Init and Frame, take their pixels from SpriteTexel and their places from
// one Positions object, and are driven by Time. main measures SDL2 first in its own block, so that
// scene is gone before the library starts, then runs the library once per worker-thread setting.
// LibraryScene also sums the time spent queueing, which main collects with TakeIssueMs after each
// measurement.
constexpr int kWidth = 640, kHeight = 480, kSprites = 10000, kSize = 32, kGraphs = 16;

using kybench::Now;
using kybench::Time;

// A round, half-transparent sprite; variant tints it.
uint32_t SpriteTexel(int x, int y, int variant) {
  // Doubled coordinates put the centre between pixels 15 and 16: x = 0 gives -31 and x = 31 gives
  // 31.
  const int dx = x * 2 - kSize + 1, dy = y * 2 - kSize + 1;
  const int d2 = dx * dx + dy * dy;
  // Alpha falls from 255 at the centre (d2 = 2) to 96 at the rim (d2 = 1018: 1018 * 160 / 1024 =
  // 159). A corner has d2 = 1922, above 1024, and is fully transparent.
  const uint32_t a = d2 > kSize * kSize ? 0 : 255 - static_cast<uint32_t>(d2 * 160 / (kSize * kSize));
  const uint32_t r = static_cast<uint32_t>(60 + variant * 12) & 0xFF, g = static_cast<uint32_t>(x * 8), b = static_cast<uint32_t>(y * 8);
  return a << 24 | r << 16 | g << 8 | b;
}

// Sprite positions: the same pseudo-random walk for both renderers.
struct Positions {
  std::vector<int> x, y;
  Positions() {
    uint32_t s = 12345;
    for (int i = 0; i < kSprites; ++i) {
      // The fixed seed and unsigned wrap-around repeat the same walk on every run. The shift drops
      // the low bits, which have short periods in such a generator, and the remainder (0 to 607
      // for x) keeps the whole sprite on the screen.
      s = s * 1664525u + 1013904223u;
      x.push_back(static_cast<int>((s >> 8) % (kWidth - kSize)));
      s = s * 1664525u + 1013904223u;
      y.push_back(static_cast<int>((s >> 8) % (kHeight - kSize)));
    }
  }
};

struct LibraryScene {
  int graphs[kGraphs] = {};
  bool Init() {
    ChangeWindowMode(1);
    SetLogOff(1);
    SetLeaveOutSound(1);
    SetScreenMode(kWidth, kHeight, 32);
    if (StartLibrary() != 0) return false;
    ChangeVSyncWait(0);
    SelectDrawScreen(KY_SCREEN_BACK);
    for (int g = 0; g < kGraphs; ++g) {
      // Pitch is in bytes, so the row address is computed on a byte pointer before the cast to
      // texels.
      BASEIMAGE image{};
      AllocArgb32BaseImage(kSize, kSize, &image);
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch)[x] = SpriteTexel(x, y, g);
      graphs[g] = CreateGraphFromBaseImage(&image, nullptr);
      // Released before the handle is tested, so a failed graph does not leak the image.
      FreeBaseImage(&image);
      if (graphs[g] < 0) return false;
    }
    // Set once here; Frame relies on it and does not set it again.
    ChangeBlendMode(1, 255);
    return GetHardwareMode() == 1;
  }
  // graphCount must be 1 to kGraphs: it is a divisor, and its remainder indexes graphs. With 16,
  // neighbouring draws use different graphs.
  void Frame(const Positions& p, int graphCount) {
    EraseDrawScreen(nullptr);
    const double start = Now();
    for (int i = 0; i < kSprites; ++i) DrawGraphAt(p.x[i], p.y[i], graphs[i % graphCount], 1);
    issueSeconds += Now() - start;
    ++frames;
    PresentScreen();
  }
  // Milliseconds per frame spent queueing the draws (the 2D layer, the batch and the device's
  // vertex stage and binning), since the last call.
  double TakeIssueMs() {
    // Time's three warm-up frames are counted here too, so 10 timed frames are averaged over 13.
    // With no frames the result is 0.
    const double ms = frames ? issueSeconds * 1000.0 / frames : 0.0;
    issueSeconds = 0;
    frames = 0;
    return ms;
  }
  double issueSeconds = 0;
  int frames = 0;
  ~LibraryScene() { EndLibrary(); }
};

struct SdlScene {
  SDL_Surface* target = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* textures[kGraphs] = {};
  bool Init() {
    target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!target) return false;
    renderer = SDL_CreateSoftwareRenderer(target);
    if (!renderer) return false;
    for (int g = 0; g < kGraphs; ++g) {
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kSize, kSize, 32, SDL_PIXELFORMAT_ARGB8888);
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] = SpriteTexel(x, y, g);
      textures[g] = SDL_CreateTextureFromSurface(renderer, s);
      SDL_FreeSurface(s);
      if (!textures[g]) return false;
      SDL_SetTextureBlendMode(textures[g], SDL_BLENDMODE_BLEND);
    }
    return true;
  }
  void Frame(const Positions& p, int graphCount) {
    // SDL_RenderClear fills with the current draw colour.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (int i = 0; i < kSprites; ++i) {
      SDL_Rect r{p.x[i], p.y[i], kSize, kSize};
      SDL_RenderCopy(renderer, textures[i % graphCount], nullptr, &r);
    }
    SDL_RenderPresent(renderer);
  }
  // Textures go before their renderer, and the surface it draws into goes last. The null tests
  // allow for an Init that stopped halfway.
  ~SdlScene() {
    for (SDL_Texture* t : textures)
      if (t) SDL_DestroyTexture(t);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (target) SDL_FreeSurface(target);
  }
};

}  // namespace

int main() {
  // The final 0 keeps a value already set in the environment.
  setenv("KYLIB_VIDEO", "dummy", 0);
  setenv("KYLIB_AUDIO", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  const Positions positions;
  if (const char* scene = std::getenv("KYBENCH_SCENE")) {
    LibraryScene lib;
    if (!lib.Init()) return 1;
    // A value other than "16" selects one graph.
    const int count = std::strcmp(scene, "16") == 0 ? kGraphs : 1;
    std::printf("%s graph(s): %.2f ms\n", count == 1 ? "one" : "16", Time([&](int) { lib.Frame(positions, count); }));
    return 0;
  }
  double sdl1 = 0, sdl16 = 0;
  {
    SdlScene sdl;
    if (!sdl.Init()) {
      std::printf("SDL2 software renderer not available: %s\n", SDL_GetError());
      return 1;
    }
    sdl1 = Time([&](int) { sdl.Frame(positions, 1); });
    sdl16 = Time([&](int) { sdl.Frame(positions, kGraphs); });
  }
  // First index: one worker, then one per core. Second index: one graph, then 16.
  double ours[2][2] = {}, issue[2][2] = {};
  {
    LibraryScene lib;
    if (!lib.Init()) {
      std::printf("the library did not start with a drawing device\n");
      return 1;
    }
    for (int threads = 0; threads < 2; ++threads) {
      D3D9TestSetWorkerThreads(threads == 0 ? 1 : 0);
      lib.TakeIssueMs();
      ours[threads][0] = Time([&](int) { lib.Frame(positions, 1); });
      issue[threads][0] = lib.TakeIssueMs();
      ours[threads][1] = Time([&](int) { lib.Frame(positions, kGraphs); });
      issue[threads][1] = lib.TakeIssueMs();
    }
    D3D9TestSetWorkerThreads(0);
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::printf("10,000 alpha-blended 32x32 sprites per frame, %dx%d, %d cores (SDL2's software renderer is single-threaded)\n",
              kWidth, kHeight, cores);
  std::printf("%-26s %8s %12s %12s %12s %14s\n", "scene", "threads", "library ms", "queueing ms", "SDL2 ms",
              "library/SDL2");
  // A ratio below 1 means the library is faster: 2 ms against 4 ms prints 0.50.
  auto row = [](const char* scene, const char* threads, double lib, double queue, double sdl) {
    std::printf("%-26s %8s %12.2f %12.2f %12.2f %14.2f\n", scene, threads, lib, queue, sdl, sdl > 0 ? lib / sdl : 0.0);
  };
  row("one graph", "1", ours[0][0], issue[0][0], sdl1);
  row("one graph", "all", ours[1][0], issue[1][0], sdl1);
  row("16 graphs interleaved", "1", ours[0][1], issue[0][1], sdl16);
  row("16 graphs interleaved", "all", ours[1][1], issue[1][1], sdl16);
  std::printf("queueing: the draw calls up to the present (the 2D layer, the batch, the device's vertex stage and\n"
              "binning); the rest of a library frame is the device shading the pixels at the present.\n");
  return 0;
}
