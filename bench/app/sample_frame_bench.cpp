// The sample program's own frame, timed: erase the back buffer, advance the animation clock and
// set the play time, draw the character through the sample's shaders, present. Headless, with
// the vertical-blank wait off, the sample's character and shaders from the build's app/assets,
// the sample's camera, 640 x 480.
//
//   SampleFrame/device/threads:1      the software device with one worker thread
//   SampleFrame/device/threads:all    one worker per core
//   SampleFrame/llvmpipe/threads:1    Mesa llvmpipe (OSMesa) on one rasterizer thread, drawing
//   SampleFrame/llvmpipe/threads:all  the same triangles with the same bone matrices, taken from
//                                     the library's model after setting the same animation time,
//                                     through GLSL equivalents of the sample's shaders
//   SampleFrame/*/empty/threads:*     the erase and the present alone (no model), the frame's
//                                     fixed cost on each
//
// The llvmpipe runs measure the frame as the library's animation update plus the child's GL
// time (llvmpipe_peer.h); the device runs measure wall-clock time. After each llvmpipe run
// the device draws the same pose once and the two pictures are compared (counters), and at the
// end a summary gives milliseconds per frame and the ratio device / llvmpipe.
//
// SAMPLE_BENCH_IMAGES=FOLDER writes the compared pictures there as PPM files.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/sample_clock.h"
#include "graphics/device_setup.h"
#include "kylib/KyLib.h"
#include "model/model.h"
#include "model/model_draw.h"
#include "model/model_math.h"
#include "platform/testing.h"

#if KYAPP_BENCH_OSMESA
#include "bench/app/llvmpipe_peer.h"
#endif

namespace {

constexpr const char kAssets[] = KYSAMPLE_ASSETS_DIR;

// A monotonic clock in seconds (<chrono> does not build with the library's execution
// character set).
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Milliseconds per frame of every run of each benchmark, with its iteration count.
struct RunResult {
  int64_t iterations;
  double ms;
};
std::map<std::string, std::vector<RunResult>>& Results() {
  static std::map<std::string, std::vector<RunResult>> results;
  return results;
}
void Record(const std::string& key, int64_t iterations, double msPerFrame) { Results()[key].push_back({iterations, msPerFrame}); }

// The median of the runs at the largest iteration count (the repetitions; the shorter runs
// are the library's own estimates of how many iterations to make), or -1.
double MedianMs(const std::string& key) {
  const auto found = Results().find(key);
  if (found == Results().end() || found->second.empty()) return -1.0;
  int64_t most = 0;
  for (const RunResult& r : found->second) most = std::max(most, r.iterations);
  std::vector<double> ms;
  for (const RunResult& r : found->second)
    if (r.iterations == most) ms.push_back(r.ms);
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  return n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
}

// The sample's start-up and per-frame calls, in its order (app/sample.cpp), with the device's
// worker count chosen first and the vertical-blank wait turned off.
struct SampleRun {
  int vertexShader = -1, pixelShader = -1, model = -1, attachIndex = -1;
  float clock = 0.0f;
  bool started = false;
  std::string error;

  explicit SampleRun(int workerThreads) {
    setenv("KYLIB_VIDEO", "dummy", 1);
    setenv("KYLIB_AUDIO", "dummy", 1);
    PlatformTestResetAll();
    D3D9TestSetWorkerThreads(workerThreads);
    ChangeWindowMode(1);
    ChangeVSyncWait(0);
    if (StartLibrary() < 0) {
      error = "the library did not start";
      return;
    }
    started = true;
    if (!GetHardwareMode() || GetUsableShaderVersion() < 200) {
      error = "no drawing device with shader model 2.0";
      return;
    }
    const std::string folder = std::string(kAssets) + "/";
    vertexShader = LoadVertexShader((folder + "SkinMesh4_DirLightVS.vso").c_str());
    pixelShader = LoadPixelShader((folder + "SkinMesh4_DirLightPS.pso").c_str());
    model = MV1LoadModel((folder + "KyChara.x").c_str());
    if (vertexShader < 0 || pixelShader < 0 || model < 0) {
      error = "the sample's assets did not load from " + folder;
      return;
    }
    attachIndex = MV1AttachAnim(model, 0, -1, 1);
    SelectDrawScreen(-2);
    MV1SetUseUserShader(1);
    SetUserVertexShader(vertexShader);
    SetUserPixelShader(pixelShader);
    SetCameraPositionAndTarget(VEC3F{0.0f, 700.0f, -1100.0f}, VEC3F{0.0f, 350.0f, 0.0f});
  }
  ~SampleRun() {
    if (started) {
      DeleteShader(vertexShader);
      DeleteShader(pixelShader);
      MV1DeleteModel(model);
      EndLibrary();
    }
    PlatformTestResetAll();
    D3D9TestSetWorkerThreads(0);
  }
  bool ok() const { return error.empty(); }
  int Triangles() const {
    const Model* m = ModelLookup(model);
    int n = 0;
    for (int i = 0; m && i < m->base->triangleListCount; ++i) n += m->base->triangleLists[i].indexCount / 3;
    return n;
  }

  void Advance() {
    clock = AdvanceAnimationClock(clock, MV1GetAnimTotalTime(model, 0));
    MV1SetAttachAnimTime(model, attachIndex, clock);
  }
  // The model at the current pose, erased before and presented after.
  void Draw() {
    EraseDrawScreen(nullptr);
    MV1DrawModel(model);
    PresentScreen();
  }
  // True when the model's lists go through the user shaders, as in the sample.
  bool DrawsThroughUserShaders() {
    ModelDrawTraceEnable(true);
    Draw();
    ModelDrawTraceEnable(false);
    if (ModelDrawTraceCount() < 1) return false;
    for (int i = 0; i < ModelDrawTraceCount(); ++i)
      if (ModelDrawTraceAt(i)->path != 0) return false;
    return true;
  }
};

int Covered(const std::vector<uint32_t>& pixels) {
  int n = 0;
  for (uint32_t p : pixels) n += (p & 0xFFFFFFu) != 0;
  return n;
}

int ThreadCount(int requested) {
  D3D9TestSetWorkerThreads(requested);
  const int n = D3D9TestGetWorkerThreads();
  D3D9TestSetWorkerThreads(0);
  return n;
}

void DeviceFrame(benchmark::State& state, int workerThreads, bool drawModel, const std::string& key) {
  SampleRun run(workerThreads);
  if (!run.ok()) {
    state.SkipWithError(run.error.c_str());
    return;
  }
  if (!run.DrawsThroughUserShaders()) {
    state.SkipWithError("the model was not drawn through the sample's shaders");
    return;
  }
  D3D9TestFrame shown;
  if (D3D9TestGetLastPresentedFrame(&shown)) state.counters["covered_px"] = Covered(shown.pixels);
  state.counters["workers"] = D3D9TestGetWorkerThreads();
  state.counters["triangles"] = run.Triangles();
  // Where the frame's time goes, on the calling thread: the clear and the draw only queue
  // work; the present runs the queued tiles on the workers, waits for them and hands the
  // frame on.
  double phase[4] = {0, 0, 0, 0};
  const double start = Now();
  for (auto _ : state) {
    const double t0 = Now();
    EraseDrawScreen(nullptr);
    const double t1 = Now();
    if (drawModel) run.Advance();
    const double t2 = Now();
    if (drawModel) MV1DrawModel(run.model);
    const double t3 = Now();
    PresentScreen();
    const double t4 = Now();
    phase[0] += t1 - t0, phase[1] += t2 - t1, phase[2] += t3 - t2, phase[3] += t4 - t3;
  }
  const double ms = (Now() - start) * 1e3;
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  Record(key, state.iterations(), ms / n);
  state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["erase_ms"] = phase[0] * 1e3 / n;
  if (drawModel) {
    state.counters["anim_ms"] = phase[1] * 1e3 / n;
    state.counters["draw_ms"] = phase[2] * 1e3 / n;
  }
  state.counters["present_ms"] = phase[3] * 1e3 / n;
}

#if KYAPP_BENCH_OSMESA

// The four bone columns of a 4 x 3 matrix, as the library fills registers 94 on.
void Columns(const MAT43F& m, float* out) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 4; ++r) out[c * 4 + r] = m.m[r][c];
}

void BoneColumns(const Model* model, std::vector<std::vector<float>>* out) {
  const ModelBase* base = model->base;
  out->resize(static_cast<size_t>(base->triangleListCount));
  for (int i = 0; i < base->triangleListCount; ++i) {
    const ModelBaseTriangleList& list = base->triangleLists[i];
    std::vector<float>& columns = (*out)[static_cast<size_t>(i)];
    columns.resize(static_cast<size_t>(list.boneCount) * 12);
    for (int k = 0; k < list.boneCount; ++k) {
      const int b = list.bones[k];
      Columns(b >= 0 && b < base->skinBoneCount ? model->skinMatrices[b] : Mat43Identity(), columns.data() + 12 * k);
    }
  }
}

// The device's draw of the sample, turned into the peer's scene: constants, states and texture
// as the device holds them after a frame, and the model's lists.
bool MakePeerScene(const SampleRun& run, PeerScene* scene, std::string* error) {
  IDirect3DDevice9* device = GetD3DDevice();
  const Model* model = ModelLookup(run.model);
  if (!device || !model) return *error = "no device or model", false;
  const ModelBase* base = model->base;
  if (base->materialCount != 1) return *error = "the peer draws a character of one material", false;
  device->GetVertexShaderConstantF(0, &scene->constants[0][0], 19);
  if (scene->constants[0][1] != 1.0f) return *error = "the device's constant c0 is not the library's", false;

  IDirect3DSurface9* target = nullptr;
  D3DSURFACE_DESC desc{};
  if (FAILED(device->GetRenderTarget(0, &target)) || !target) return *error = "no render target", false;
  target->GetDesc(&desc);
  target->Release();
  scene->width = static_cast<int>(desc.Width);
  scene->height = static_cast<int>(desc.Height);
  scene->rgb565 = desc.Format == D3DFMT_R5G6B5;
  IDirect3DSurface9* depth = nullptr;
  scene->depthBits = 24;
  if (SUCCEEDED(device->GetDepthStencilSurface(&depth)) && depth) {
    depth->GetDesc(&desc);
    if (desc.Format == D3DFMT_D16 || desc.Format == D3DFMT_D16_LOCKABLE) scene->depthBits = 16;
    depth->Release();
  }
  DWORD v = 0;
  device->GetRenderState(D3DRS_CULLMODE, &v), scene->cullMode = static_cast<int>(v);
  device->GetRenderState(D3DRS_ZFUNC, &v), scene->depthFunc = static_cast<int>(v);
  device->GetSamplerState(0, D3DSAMP_MINFILTER, &v), scene->minFilter = static_cast<int>(v);
  device->GetSamplerState(0, D3DSAMP_MAGFILTER, &v), scene->magFilter = static_cast<int>(v);
  device->GetSamplerState(0, D3DSAMP_MIPFILTER, &v), scene->mipFilter = static_cast<int>(v);
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v), scene->addressU = static_cast<int>(v);
  device->GetSamplerState(0, D3DSAMP_ADDRESSV, &v), scene->addressV = static_cast<int>(v);

  IDirect3DBaseTexture9* bound = nullptr;
  if (FAILED(device->GetTexture(0, &bound)) || !bound) return *error = "no texture on stage 0", false;
  if (bound->GetType() != D3DRTYPE_TEXTURE) {
    bound->Release();
    return *error = "stage 0 holds no 2D texture", false;
  }
  IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(bound);
  const DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    IDirect3DSurface9* surface = nullptr;
    D3D9TestFrame pixels;
    if (FAILED(texture->GetSurfaceLevel(level, &surface)) || !surface) break;
    const bool read = D3D9TestReadSurface(surface, &pixels);
    surface->Release();
    if (!read) break;
    if (level == 0) scene->textureWidth = pixels.width, scene->textureHeight = pixels.height;
    scene->textureLevels.push_back(std::move(pixels.pixels));
  }
  bound->Release();
  if (scene->textureLevels.empty()) return *error = "the texture could not be read", false;

  for (int i = 0; i < base->triangleListCount; ++i) {
    const ModelBaseTriangleList& list = base->triangleLists[i];
    if (list.skinType != MODEL_SKIN_FOUR) return *error = "the peer draws four-bone lists only", false;
    PeerList out;
    out.boneCount = list.boneCount;
    for (int k = 0; k < list.vertexCount; ++k) {
      const auto* r = reinterpret_cast<const ModelSkin4Vertex*>(static_cast<const unsigned char*>(list.vertexData) +
                                                                static_cast<size_t>(k) * list.vertexStride);
      const ModelBaseMeshVertex* mv = ModelBaseMeshVertexAt(list.mesh, list.meshVertices ? list.meshVertices[k] : k);
      PeerVertex p{};
      std::memcpy(p.position, r->position, sizeof p.position);
      std::memcpy(p.weights, r->weights, sizeof p.weights);
      std::memcpy(p.normal, r->normal, sizeof p.normal);
      p.uv[0] = mv->uv[0][0], p.uv[1] = mv->uv[0][1];
      std::memcpy(p.bones, r->bones, sizeof p.bones);
      out.vertices.push_back(p);
    }
    out.indices.assign(list.indices, list.indices + list.indexCount);
    scene->lists.push_back(std::move(out));
  }
  return true;
}

void WritePpm(const std::string& path, int width, int height, const std::vector<uint32_t>& argb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (uint32_t p : argb) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

// How far the two pictures of one pose are apart: pixels of which a channel differs by more
// than 32 (edges, where the two rasterizers' rounding differs, and any real mismatch).
int DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a[i] >> shift) & 255) - static_cast<int>((b[i] >> shift) & 255);
      if (d > 32 || d < -32) {
        ++n;
        break;
      }
    }
  return n;
}

void LlvmpipeFrame(benchmark::State& state, int threads, bool drawModel, const std::string& key) {
  SampleRun run(0);
  if (!run.ok()) {
    state.SkipWithError(run.error.c_str());
    return;
  }
  if (!run.DrawsThroughUserShaders()) {
    state.SkipWithError("the model was not drawn through the sample's shaders");
    return;
  }
  PeerScene scene;
  std::string error;
  if (!MakePeerScene(run, &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  LlvmpipePeer peer;
  if (!peer.Start(threads) || !peer.Setup(scene)) {
    state.SkipWithError(peer.Error().c_str());
    return;
  }
  state.SetLabel(peer.Renderer());
  state.counters["threads"] = threads;
  Model* model = ModelLookup(run.model);
  std::vector<std::vector<float>> columns;
  double totalMs = 0.0;
  for (auto _ : state) {
    const double start = Now();
    if (drawModel) {
      run.Advance();
      ModelUpdateFrames(model);
      BoneColumns(model, &columns);
    }
    const double posed = Now();
    const int64_t glNs = drawModel ? peer.Frame(columns) : peer.EmptyFrame();
    if (glNs < 0) {
      state.SkipWithError(peer.Error().c_str());
      break;
    }
    const double seconds = (posed - start) + static_cast<double>(glNs) * 1e-9;
    state.SetIterationTime(seconds);
    totalMs += seconds * 1e3;
  }
  if (state.iterations() == 0) return;
  Record(key, state.iterations(), totalMs / static_cast<double>(state.iterations()));
  state.counters["fps"] = static_cast<double>(state.iterations()) / (totalMs * 1e-3);

  if (!drawModel) return;
  // The same pose drawn by both, compared.
  std::vector<uint32_t> drawn;
  D3D9TestFrame shown;
  run.Draw();
  if (peer.ReadBack(&drawn) && D3D9TestGetLastPresentedFrame(&shown)) {
    state.counters["covered_px"] = Covered(drawn);
    state.counters["device_covered_px"] = Covered(shown.pixels);
    state.counters["differing_px"] = DifferingPixels(drawn, shown.pixels);
    if (const char* folder = std::getenv("SAMPLE_BENCH_IMAGES")) {
      WritePpm(std::string(folder) + "/llvmpipe.ppm", scene.width, scene.height, drawn);
      WritePpm(std::string(folder) + "/device.ppm", shown.width, shown.height, shown.pixels);
    }
  }
}

#endif

void PrintSummary(int allThreads) {
  auto ms = MedianMs;
  std::printf("\nSample frame, milliseconds per frame, median of the repetitions (640 x 480, vertical-blank wait off):\n");
  for (const char* frame : {"", "empty/"}) {
    for (const char* threads : {"1", "all"}) {
      std::string label = std::string(threads) == "1" ? "1 thread" : "all (" + std::to_string(allThreads) + ")";
      if (*frame) label = "erase and present only, " + label;
      const double d = ms(std::string("device/") + frame + threads), l = ms(std::string("llvmpipe/") + frame + threads);
      if (d < 0 && l < 0) continue;
      std::printf("  %-36s device %8.3f  llvmpipe %8.3f", label.c_str(), d, l);
      if (d > 0 && l > 0) std::printf("  ratio device / llvmpipe %.2f", d / l);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#if KYAPP_BENCH_OSMESA
  if (argc >= 2 && std::strcmp(argv[1], kLlvmpipePeerFlag) == 0) return LlvmpipePeerMain();
#endif
  // A stopped peer shows up as a failed write, not as the end of the benchmark.
  signal(SIGPIPE, SIG_IGN);
  // Frame captures and a frame limit would change what is measured.
  unsetenv("KYLIB_CAPTURE");
  unsetenv("KYLIB_EXIT_AFTER_FRAMES");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int all = ThreadCount(0);
  for (bool drawModel : {true, false}) {
    const std::string frame = drawModel ? "" : "empty/";
    for (int threads : {1, 0}) {
      const std::string which = threads == 1 ? "1" : "all";
      benchmark::RegisterBenchmark(("SampleFrame/device/" + frame + "threads:" + which).c_str(),
                                   [=](benchmark::State& s) { DeviceFrame(s, threads, drawModel, "device/" + frame + which); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
#if KYAPP_BENCH_OSMESA
    for (int threads : {1, all}) {
      const std::string which = threads == 1 ? "1" : "all";
      benchmark::RegisterBenchmark(("SampleFrame/llvmpipe/" + frame + "threads:" + which).c_str(),
                                   [=](benchmark::State& s) { LlvmpipeFrame(s, threads, drawModel, "llvmpipe/" + frame + which); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    }
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary(all);
  benchmark::Shutdown();
  return 0;
}
