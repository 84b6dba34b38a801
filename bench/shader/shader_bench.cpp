// Shader runtime benchmarks.
//
//   Skinning/*  the four-bone, directionally lit skinning vertex shader (the sample's kind)
//               over 50,000 vertices: through the runtime, as plain C++, and on llvmpipe
//               (GLSL with transform feedback) when OSMesa is available.
//   Pixels/*    a textured, per-pixel lit ps_2_0 shader over 640x480 (76,800 quads) with a
//               bilinear sampler: through the runtime (one thread, and split over threads),
//               as plain C++, and on llvmpipe (GLSL, full-screen quad).
#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/shader/shader_asm.h"
#include "platform/d3d9/shader/shader_jit.h"
#include "platform/d3d9/shader/shader_runtime.h"
#include "bench/shader/bench_shaders.h"

#if KYSHADER_BENCH_OSMESA
// Has to come before the GL headers, since glext.h declares functions such as glCreateShader only
// when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glext.h>
#endif

namespace {

using kyshader::ConstantBlock;
using kyshader::InStream;
using kyshader::OutStream;
using kyshader::Program;
using kyshader::ShaderExecutor;

constexpr int kVertexCount = 50000;
// Bones take three registers each from c94 on, so 54 of them end exactly at c255 (94 + 3 * 54 =
// 256). One more would run past the 256 registers that the GLSL form declares.
constexpr int kBones = 54;
constexpr int kWidth = 640, kHeight = 480;

// Assembles the text to 32-bit tokens and builds a program from them; the size passed on is in
// bytes, hence the times 4. A failed assembly prints its message and gives null, so callers test
// the result before using it.
std::shared_ptr<const Program> Make(const char* text) {
  std::vector<uint32_t> t;
  std::string err;
  if (!kyshader::AssembleShader(text, &t, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return nullptr;
  }
  return Program::Create(t.data(), t.size() * 4, &err);
}

// Input shared by the skinning benchmarks. The bone matrices are held twice, in bones for the
// plain C++ loop and in k for the shader forms, and both copies must stay equal for the forms to
// do the same work.
struct Scene {
  std::vector<float> pos, idx, wgt, nrm, uv;  // four floats a vertex each
  float bones[kBones][3][4];                   // transposed 4x3: three column registers
  ConstantBlock k;
  Scene() {
    // The fixed seed repeats the same vertices from run to run, so timings are taken on equal
    // data.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> bone(0, kBones - 1);
    for (int i = 0; i < kVertexCount; ++i) {
      float p[4] = {u(rng) * 100, u(rng) * 100 + 300, u(rng) * 100, 1};
      float w[4] = {std::fabs(u(rng)), std::fabs(u(rng)), std::fabs(u(rng)), std::fabs(u(rng))};
      // The small term keeps the division below defined even if all four weights come out as zero.
      float s = w[0] + w[1] + w[2] + w[3] + 1e-6f;
      float n[4] = {u(rng), u(rng), u(rng), 0};
      for (int c = 0; c < 4; ++c) {
        pos.push_back(p[c]);
        // Each of the four influences draws its own bone, stored as a float because the shader
        // reads it from a float register. A bone may occur twice in one vertex; its weights then
        // simply add up.
        idx.push_back(float(bone(rng)));
        wgt.push_back(w[c] / s);
        nrm.push_back(n[c]);
      }
      uv.push_back(u(rng));
      uv.push_back(u(rng));
      uv.push_back(0);
      uv.push_back(1);
    }
    std::memset(&k, 0, sizeof k);
    // The shader takes its constants 0 and 1 from c0.x and c0.y: the lower clamp of the light
    // term, the w of the skinned position and the upper clamp of the colour.
    float c0[4] = {0, 1, 0, 0}, c1[4] = {0.2f, 0.2f, 0.2f, 0}, c11[4] = {1, 0.9f, 0.8f, 1};
    float c15[4] = {0.3f, -0.8f, 0.5f, 0}, c16[4] = {1, 1, 1, 1}, c18[4] = {0.1f, 0.1f, 0.1f, 0};
    std::memcpy(k.f[0], c0, 16);
    std::memcpy(k.f[1], c1, 16);
    std::memcpy(k.f[11], c11, 16);
    std::memcpy(k.f[15], c15, 16);
    std::memcpy(k.f[16], c16, 16);
    std::memcpy(k.f[18], c18, 16);
    // Projection and view, transposed (columns in registers).
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // The last diagonal entry of the projection is 0 because w is taken from z, through the
        // entry set after the loop.
        k.f[2 + r][c] = (r == c) ? (r == 2 ? 1.001f : r == 3 ? 0.0f : 1.5f) : 0.0f;
        k.f[6 + r][c] = (r == c) ? 1.0f : 0.0f;
      }
    k.f[5][2] = 1.0f;  // w = z
    k.f[4][3] = -1.0f;
    // Moves the scene 1100 units along z. A skinned point at z = 0 gets view z = 1100 and
    // therefore w = 1100; the bones turn and shift points by far less than that, so w stays
    // positive.
    k.f[8][3] = 1100.0f;
    for (int b = 0; b < kBones; ++b) {
      // Bone b turns by 0.1 * b radians about the y axis and moves by (b, 2b, -b), with the
      // translation in the fourth column of each row.
      float a = 0.1f * b, ca = std::cos(a), sa = std::sin(a);
      float m[3][4] = {{ca, 0, sa, float(b)}, {0, 1, 0, 2.0f * b}, {-sa, 0, ca, -float(b)}};
      std::memcpy(bones[b], m, sizeof m);
      std::memcpy(k.f[94 + 3 * b], m, sizeof m);
    }
  }
};

// Built on first use, outside the timed loops, and then shared read-only by the skinning
// benchmarks.
const Scene& TheScene() {
  static Scene s;
  return s;
}

// Worker threads kept for a whole benchmark, as llvmpipe and the device keep theirs: each
// frame hands every thread its share and waits for all of them. (Starting and joining 15
// threads a frame costs 0.8-1.0 ms here, about what llvmpipe takes for the whole frame.)
class WorkerPool {
 public:
  // Only threads - 1 workers are started, because the caller of Run does share 0. They start in
  // the constructor body, when the mutex and condition variables declared after workers_ already
  // exist; starting them in the initialiser list would let Work use members not yet constructed.
  explicit WorkerPool(int threads) : count_(threads) {
    for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t] { Work(t); });
  }
  ~WorkerPool() {
    {
      // Setting the flag under the mutex closes the gap between a worker's test of it and its
      // sleep, where the wake-up could otherwise be lost. The joins then finish before the mutex
      // and condition variables are destroyed.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }
  // Runs job(t) for t in 0..threads-1, share 0 on the calling thread; returns when all are done.
  void Run(const std::function<void(int)>& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the address is kept, so the caller's function must live until Run returns. Run waits
      // for every worker to finish the job, which guarantees that.
      job_ = &job;
      pending_ = count_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    // Runs without the lock, so the workers can pick up their shares meanwhile.
    job(0);
    std::unique_lock<std::mutex> lock(mutex_);
    // With no workers pending_ is already 0 and this returns at once.
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Work(int t) {
    // The last generation this worker ran. Comparing it with generation_ makes each worker run a
    // job exactly once, and a worker that reaches the wait after the notification still sees the
    // change and goes on. Run does not start a new generation before all have finished, so none
    // can be skipped.
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(t);
      std::lock_guard<std::mutex> lock(mutex_);
      // The count changes under the mutex, so the waiting Run cannot miss the step to 0. Only the
      // last worker notifies, and one waiter is expected.
      if (--pending_ == 0) done_.notify_one();
    }
  }
  int count_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int pending_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

// ---- Skinning ----

void SkinningRuntime(benchmark::State& state) {
  const Scene& s = TheScene();
  auto p = Make(kSkinVs);
  if (!p) {
    state.SkipWithError("assembly failed");
    return;
  }
  InStream in[5];
  // The order follows the shader's input registers v0 to v4: position, bone indices, weights,
  // normal, texture coordinate.
  const std::vector<float>* src[5] = {&s.pos, &s.idx, &s.wgt, &s.nrm, &s.uv};
  for (int i = 0; i < 5; ++i) in[i].data = src[i]->data();
  std::vector<float> out[3];
  OutStream os[3];
  for (int i = 0; i < 3; ++i) {
    out[i].resize(kVertexCount * 4);
    os[i].data = out[i].data();
  }
  // Arguments: compiled (1) or interpreted (0), threads (the vertices split in equal runs).
  kyshader::SetShaderJitEnabled(state.range(0) != 0);
  // Without this check a program that could not be compiled would be timed under the "compiled"
  // label. The early return leaves the switch on, as it is reached only when it was just turned
  // on.
  if (state.range(0) && !kyshader::CompiledCode(*p)) {
    state.SkipWithError("not compiled");
    return;
  }
  const int threads = int(state.range(1));
  // Shades one run of vertices with streams moved forward by four floats a vertex. Each call has
  // its own stream structs, and the runs do not overlap, so threads write to separate parts of the
  // outputs without locking.
  auto runRange = [&](size_t first, size_t count) {
    // One executor per thread, kept between frames, so that its construction is not paid in every
    // iteration.
    thread_local ShaderExecutor ex;
    InStream tin[5];
    OutStream tout[3];
    for (int i = 0; i < 5; ++i) tin[i].data = in[i].data + first * 4;
    for (int i = 0; i < 3; ++i) tout[i].data = os[i].data + first * 4;
    kyshader::VertexRun run;
    run.count = count;
    run.inputs = tin;
    run.outputs = tout;
    ex.RunVertices(*p, s.k, run);
  };
  WorkerPool pool(threads);
  // Rounds the share up, then to a multiple of 8. With 4 threads that is 12,500 and then 12,504
  // vertices: three full shares and a last one of 12,488.
  size_t per = (size_t(kVertexCount) + threads - 1) / threads;
  per = (per + 7) & ~size_t(7);
  const std::function<void(int)> share = [&](int t) {
    size_t first = per * size_t(t);
    // Rounding up can leave the last shares short or entirely past the end. The test comes first
    // because the subtraction is unsigned and would wrap.
    if (first < size_t(kVertexCount)) runRange(first, std::min(per, size_t(kVertexCount) - first));
  };
  for (auto _ : state) {
    // The single-thread row calls the work directly and so carries no cost of waking or waiting.
    if (threads <= 1) {
      runRange(0, kVertexCount);
    } else {
      pool.Run(share);
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  // The switch is not tied to this benchmark's program, so it is turned on again for whatever runs
  // next.
  kyshader::SetShaderJitEnabled(true);
  state.SetItemsProcessed(state.iterations() * kVertexCount);
}
// Wall time is used because the default CPU time counts only the calling thread, which would hide
// the work done by the pool.
BENCHMARK(SkinningRuntime)
    ->Name("Skinning/runtime")
    ->ArgNames({"compiled", "threads"})
    ->ArgsProduct({{0, 1}, {1, int(std::thread::hardware_concurrency())}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same work written directly, as CPU skinning and fixed-function lighting would do it.
void SkinningCpp(benchmark::State& state) {
  const Scene& s = TheScene();
  std::vector<float> outPos(kVertexCount * 4), outCol(kVertexCount * 4), outUv(kVertexCount * 4);
  const float(*k)[4] = s.k.f;
  for (auto _ : state) {
    for (int i = 0; i < kVertexCount; ++i) {
      const float* p = &s.pos[i * 4];
      const float* n = &s.nrm[i * 4];
      float wp[3] = {0, 0, 0}, wn[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j) {
        // The truncation is exact, since the indices were stored from whole numbers between 0 and
        // 53.
        const float(*m)[4] = s.bones[int(s.idx[i * 4 + j])];
        float w = s.wgt[i * 4 + j];
        for (int r = 0; r < 3; ++r) {
          // The input w is 1, so the translation m[r][3] is added as it is. The normal on the next
          // line leaves it out, because directions turn but do not move.
          wp[r] += w * (p[0] * m[r][0] + p[1] * m[r][1] + p[2] * m[r][2] + m[r][3]);
          wn[r] += w * (n[0] * m[r][0] + n[1] * m[r][1] + n[2] * m[r][2]);
        }
      }
      float v[4], c[4];
      // The skinned position counts as having w = 1, as the shader sets it from c0.y, so the view
      // translation is added whole.
      for (int r = 0; r < 4; ++r) v[r] = wp[0] * k[6 + r][0] + wp[1] * k[6 + r][1] + wp[2] * k[6 + r][2] + k[6 + r][3];
      for (int r = 0; r < 4; ++r) c[r] = v[0] * k[2 + r][0] + v[1] * k[2 + r][1] + v[2] * k[2 + r][2] + v[3] * k[2 + r][3];
      float vn[3];
      for (int r = 0; r < 3; ++r) vn[r] = wn[0] * k[6 + r][0] + wn[1] * k[6 + r][1] + wn[2] * k[6 + r][2];
      float len = 1.0f / std::sqrt(vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2]);
      // c15 points the way the light travels, hence the minus sign: a view normal of (0, 1, 0)
      // against its y of -0.8 gives 0.8. Multiplying by len here replaces normalising the three
      // components first.
      float ndl = -(vn[0] * k[15][0] + vn[1] * k[15][1] + vn[2] * k[15][2]) * len;
      if (ndl < 0) ndl = 0;
      for (int r = 0; r < 4; ++r) {
        outPos[i * 4 + r] = c[r];
        // Light times material, plus two constant terms, capped at 1. For red, an unlit vertex
        // gets 0.1 + 0.2 = 0.3, and a fully lit one reaches 1.3 and is cut to 1.
        float col = k[16][r] * k[11][r] * ndl + k[18][r] + k[1][r];
        outCol[i * 4 + r] = col < 1 ? col : 1;
        outUv[i * 4 + r] = s.uv[i * 4 + r];
      }
      // Replaces the alpha computed in the loop, since the shader too takes alpha from c11.w and
      // not from the lighting.
      outCol[i * 4 + 3] = k[11][3];
    }
    benchmark::DoNotOptimize(outPos.data());
    benchmark::DoNotOptimize(outCol.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertexCount);
}
BENCHMARK(SkinningCpp)->Name("Skinning/cpp")->Unit(benchmark::kMillisecond);

// ---- Pixels ----

constexpr int kTex = 256;

// Red and green are ramps over x and y, and blue switches between 1 and 0.25 in 16-texel squares.
// The wrapping by mask in both samplers relies on kTex being a power of two.
struct Texture {
  std::vector<float> texels;  // RGBA
  Texture() : texels(kTex * kTex * 4) {
    for (int y = 0; y < kTex; ++y)
      for (int x = 0; x < kTex; ++x) {
        float* t = &texels[(y * kTex + x) * 4];
        t[0] = float(x) / kTex;
        t[1] = float(y) / kTex;
        t[2] = ((x ^ y) & 16) ? 1.0f : 0.25f;
        t[3] = 1.0f;
      }
  }
  // Bilinear, wrapping.
  void Bilinear(float u, float v, float out[4]) const {
    // Texel centres lie at half positions, hence the shift by 0.5. At u = 0, fx is -0.5, its floor
    // is -1 and ax is 0.5; the mask turns -1 into 255 and x1 into 0, so the last and first columns
    // are blended equally.
    float fx = u * kTex - 0.5f, fy = v * kTex - 0.5f;
    float x0f = std::floor(fx), y0f = std::floor(fy);
    float ax = fx - x0f, ay = fy - y0f;
    int x0 = int(x0f) & (kTex - 1), y0 = int(y0f) & (kTex - 1);
    int x1 = (x0 + 1) & (kTex - 1), y1 = (y0 + 1) & (kTex - 1);
    const float* a = &texels[(y0 * kTex + x0) * 4];
    const float* b = &texels[(y0 * kTex + x1) * 4];
    const float* c = &texels[(y1 * kTex + x0) * 4];
    const float* d = &texels[(y1 * kTex + x1) * 4];
    for (int k = 0; k < 4; ++k) {
      float top = a[k] + (b[k] - a[k]) * ax, bottom = c[k] + (d[k] - c[k]) * ax;
      out[k] = top + (bottom - top) * ay;
    }
  }
};

const Texture& TheTexture() {
  static Texture t;
  return t;
}

// The same filter four lookups at a time, as a device sampler works on a quad: the texel
// positions and weights in four-wide vectors, each pixel's four RGBA texels loaded whole and
// blended as vectors (the same operations per channel as Texture::Bilinear).
typedef float BF4 __attribute__((vector_size(16)));
typedef int32_t BI4 __attribute__((vector_size(16)));

class BilinearSampler : public kyshader::ShaderSampler {
 public:
  // The request holds four u values and then four v values, one lane per pixel of the quad.
  // Positions and weights are computed for all four at once, then each pixel gathers its own
  // texels.
  void Sample(const kyshader::SampleRequest& rq, float out[4][4]) override {
    const Texture& t = TheTexture();
    BF4 u, v;
    std::memcpy(&u, rq.coord[0], 16);
    std::memcpy(&v, rq.coord[1], 16);
    BF4 fx = u * float(kTex) - 0.5f, fy = v * float(kTex) - 0.5f;
    BF4 x0f = Floor(fx), y0f = Floor(fy);
    BF4 ax = fx - x0f, ay = fy - y0f;
    BI4 x0 = __builtin_convertvector(x0f, BI4) & (kTex - 1), y0 = __builtin_convertvector(y0f, BI4) & (kTex - 1);
    BI4 x1 = (x0 + 1) & (kTex - 1), y1 = (y0 + 1) & (kTex - 1);
    BF4 texel[4];
    for (int p = 0; p < 4; ++p) {
      const float* base = t.texels.data();
      BF4 a = Load(base + (y0[p] * kTex + x0[p]) * 4), b = Load(base + (y0[p] * kTex + x1[p]) * 4);
      BF4 c = Load(base + (y1[p] * kTex + x0[p]) * 4), d = Load(base + (y1[p] * kTex + x1[p]) * 4);
      BF4 top = a + (b - a) * ax[p], bottom = c + (d - c) * ax[p];
      texel[p] = top + (bottom - top) * ay[p];
    }
    // The texels are held by pixel, but the result is wanted by channel, so this transposes them.
    for (int c = 0; c < 4; ++c)
      for (int p = 0; p < 4; ++p) out[c][p] = texel[p][c];
  }

 private:
  static BF4 Load(const float* p) {
    BF4 v;
    // The copy makes no demand on alignment; a float pointer into the vector need not suit a
    // direct 16-byte vector load.
    std::memcpy(&v, p, 16);
    return v;
  }
  // floor for the small values here: truncation, one less where that went up.
  static BF4 Floor(BF4 f) {
    // Conversion to int cuts towards zero, so -0.5 becomes 0. As 0 > -0.5, that lane of the
    // comparison is all ones and keeps the bits of 1.0f, giving -1; for 2.3 the mask is 0 and 2
    // stays. Values must fit in 32-bit integers.
    BF4 t = __builtin_convertvector(__builtin_convertvector(f, BI4), BF4);
    return t - (BF4)((BI4)(t > f) & (BI4)(BF4{} + 1.0f));
  }
};

// Interpolated inputs of every pixel, in quad order (as the device hands them over).
struct Screen {
  // Must stay declared before uv and normal, whose initialisers use it to size themselves at 16
  // floats a quad.
  size_t quads = size_t(kWidth / 2) * (kHeight / 2);
  std::vector<float> uv, normal;
  Screen() : uv(quads * 16), normal(quads * 16) {
    size_t q = 0;
    for (int qy = 0; qy < kHeight / 2; ++qy)
      for (int qx = 0; qx < kWidth / 2; ++qx, ++q)
        for (int p = 0; p < 4; ++p) {
          // Pixels within a quad go left to right, then down. For qx = 1, qy = 1 and p = 3 this
          // gives x = 3, y = 3.
          float x = float(qx * 2 + p % 2), y = float(qy * 2 + p / 2);
          float* t = &uv[(q * 4 + p) * 4];
          // The coordinates run from 0 to almost 2, so the texture repeats twice each way and the
          // wrap is exercised.
          t[0] = x / kWidth * 2;
          t[1] = y / kHeight * 2;
          t[2] = 0;
          t[3] = 1;
          float* n = &normal[(q * 4 + p) * 4];
          // These normals are not of unit length; each form of the pixel work normalises them
          // itself.
          n[0] = x / kWidth - 0.5f;
          n[1] = y / kHeight - 0.5f;
          n[2] = -1.0f;
          n[3] = 0;
        }
  }
};

const Screen& TheScreen() {
  static Screen s;
  return s;
}

// Registers as kLitPs reads them: c0 towards the light, c1 diffuse, c2 ambient. The GLSL form
// uploads the same three.
ConstantBlock PixelConstants() {
  ConstantBlock k;
  std::memset(&k, 0, sizeof k);
  float l[4] = {0.2f, 0.3f, -0.93f, 0}, d[4] = {0.9f, 0.85f, 0.8f, 1}, a[4] = {0.1f, 0.1f, 0.12f, 0};
  std::memcpy(k.f[0], l, 16);
  std::memcpy(k.f[1], d, 16);
  std::memcpy(k.f[2], a, 16);
  return k;
}

// Shades count quads beginning at quad first, with 16 floats a quad in each stream. The sampler
// and executor are local, so threads share only data they read and write to separate ranges of
// color.
void ShadeRange(const Program& p, const ConstantBlock& k, size_t first, size_t count, std::vector<float>& color) {
  const Screen& s = TheScreen();
  InStream in[2];
  in[0].data = &s.uv[first * 16];
  in[1].data = &s.normal[first * 16];
  kyshader::PixelRun run;
  run.quads = count;
  run.inputs = in;
  run.color[0].data = &color[first * 16];
  BilinearSampler sampler;
  run.sampler = &sampler;
  ShaderExecutor ex;
  // The device shades tiles; a row of quads at a time stands for that here.
  const size_t kChunk = kWidth / 2;
  for (size_t q = 0; q < count; q += kChunk) {
    // The last piece takes what is left when count is not a multiple of 320.
    run.quads = std::min(kChunk, count - q);
    in[0].data = &s.uv[(first + q) * 16];
    in[1].data = &s.normal[(first + q) * 16];
    run.color[0].data = &color[(first + q) * 16];
    ex.RunPixels(p, k, run);
  }
}

void PixelsRuntime(benchmark::State& state) {
  auto p = Make(kLitPs);
  if (!p) {
    state.SkipWithError("assembly failed");
    return;
  }
  const Screen& s = TheScreen();
  ConstantBlock k = PixelConstants();
  std::vector<float> color(s.quads * 16);
  int threads = int(state.range(0));
  kyshader::SetShaderJitEnabled(state.range(1) != 0);
  if (state.range(1) && !kyshader::CompiledCode(*p)) {
    state.SkipWithError("not compiled");
    return;
  }
  WorkerPool pool(threads);
  // Rounded up so that the shares cover every quad: 4 threads get 19,200 each, while 7 get 10,972
  // with 10,968 for the last.
  const size_t per = (s.quads + threads - 1) / threads;
  const std::function<void(int)> share = [&](int t) {
    size_t first = per * size_t(t);
    if (first < s.quads) ShadeRange(*p, k, first, std::min(per, s.quads - first), color);
  };
  for (auto _ : state) {
    if (threads <= 1) {
      ShadeRange(*p, k, 0, s.quads, color);
    } else {
      pool.Run(share);
    }
    benchmark::DoNotOptimize(color.data());
  }
  kyshader::SetShaderJitEnabled(true);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(PixelsRuntime)
    ->Name("Pixels/runtime")
    ->ArgNames({"threads", "compiled"})
    ->ArgsProduct({{1, 4, int(std::thread::hardware_concurrency())}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PixelsCpp(benchmark::State& state) {
  const Screen& s = TheScreen();
  const Texture& tex = TheTexture();
  ConstantBlock k = PixelConstants();
  std::vector<float> color(s.quads * 16);
  for (auto _ : state) {
    // Walks the pixels in the quad order of Screen, not by rows, so that input and output are laid
    // out as in the runtime form.
    for (size_t i = 0; i < s.quads * 4; ++i) {
      const float* uv = &s.uv[i * 4];
      const float* n = &s.normal[i * 4];
      float t[4];
      tex.Bilinear(uv[0], uv[1], t);
      float len = 1.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      float ndl = (n[0] * k.f[0][0] + n[1] * k.f[0][1] + n[2] * k.f[0][2]) * len;
      // Clamped at both ends, as dp3_sat does in the shader.
      ndl = ndl < 0 ? 0 : ndl > 1 ? 1 : ndl;
      for (int c = 0; c < 4; ++c) color[i * 4 + c] = t[c] * (k.f[1][c] * ndl + k.f[2][c]);
    }
    benchmark::DoNotOptimize(color.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(PixelsCpp)->Name("Pixels/cpp")->Unit(benchmark::kMillisecond);

#if KYSHADER_BENCH_OSMESA

// ---- llvmpipe through OSMesa ----

struct GlContext {
  OSMesaContext ctx = nullptr;
  // OSMesa draws into this memory, so it has to outlive the context. The destructor body destroys
  // the context before the members are released.
  std::vector<unsigned char> buffer;
  bool ok = false;
  GlContext() : buffer(size_t(kWidth) * kHeight * 4) {
    // The attribute list ends with 0. No depth buffer is requested, as neither benchmark uses a
    // depth test.
    const int attribs[] = {OSMESA_FORMAT, OSMESA_RGBA, OSMESA_DEPTH_BITS, 0, OSMESA_PROFILE, OSMESA_CORE_PROFILE,
                           OSMESA_CONTEXT_MAJOR_VERSION, 3, OSMESA_CONTEXT_MINOR_VERSION, 3, 0};
    ctx = OSMesaCreateContextAttribs(attribs, nullptr);
    ok = ctx && OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight);
  }
  ~GlContext() {
    if (ctx) OSMesaDestroyContext(ctx);
  }
};

// Builds a program from a vertex shader and, if fs is not null, a fragment shader. A stage that
// fails to compile only prints its log here; the link then fails too, and the caller gets 0.
GLuint CompileProgram(const char* vs, const char* fs, const char* const* feedback, int feedbackCount) {
  auto stage = [](GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetShaderInfoLog(s, sizeof log, nullptr, log);
      std::fprintf(stderr, "GLSL: %s\n", log);
    }
    return s;
  };
  GLuint prog = glCreateProgram();
  glAttachShader(prog, stage(GL_VERTEX_SHADER, vs));
  if (fs) glAttachShader(prog, stage(GL_FRAGMENT_SHADER, fs));
  // The captured outputs take effect at link time, so they must be named before glLinkProgram.
  if (feedbackCount) glTransformFeedbackVaryings(prog, feedbackCount, feedback, GL_SEPARATE_ATTRIBS);
  glLinkProgram(prog);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  return ok ? prog : 0;
}

// The GLSL form of kSkinVs, with the same register numbers so that Scene's constant block can be
// uploaded unchanged. Bone 2, for example, is read from c[100] to c[102].
const char kSkinGlsl[] = R"(#version 330 core
uniform vec4 c[256];
layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 idx;
layout(location = 2) in vec4 wgt;
layout(location = 3) in vec3 nrm;
layout(location = 4) in vec2 uv;
out vec4 oColor;
out vec2 oUv;
void main() {
  ivec4 b = ivec4(idx) * 3 + 94;
  vec3 p = vec3(0.0), n = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    vec4 r0 = c[b[j]], r1 = c[b[j] + 1], r2 = c[b[j] + 2];
    p += wgt[j] * vec3(dot(pos, r0), dot(pos, r1), dot(pos, r2));
    n += wgt[j] * vec3(dot(nrm, r0.xyz), dot(nrm, r1.xyz), dot(nrm, r2.xyz));
  }
  vec4 w = vec4(p, 1.0);
  vec4 v = vec4(dot(w, c[6]), dot(w, c[7]), dot(w, c[8]), dot(w, c[9]));
  gl_Position = vec4(dot(v, c[2]), dot(v, c[3]), dot(v, c[4]), dot(v, c[5]));
  vec3 vn = normalize(vec3(dot(n, c[6].xyz), dot(n, c[7].xyz), dot(n, c[8].xyz)));
  float ndl = max(dot(vn, -c[15].xyz), 0.0);
  vec4 col = c[16] * c[11] * ndl + c[18] + c[1];
  col.w = c[11].w;
  oColor = min(col, vec4(1.0));
  oUv = uv;
}
)";

void SkinningLlvmpipe(benchmark::State& state) {
  // Declared first, so that the context is current for all the GL calls below and is destroyed
  // last.
  GlContext gl;
  if (!gl.ok) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  const Scene& s = TheScene();
  // With separate attributes, the position in this list is the binding index, so it must match the
  // buffers and the sizes in outSize.
  const char* feedback[] = {"gl_Position", "oColor", "oUv"};
  GLuint prog = CompileProgram(kSkinGlsl, nullptr, feedback, 3);
  if (!prog) {
    state.SkipWithError("GLSL program failed");
    return;
  }
  glUseProgram(prog);
  // Uploads the whole register block at once; this acts on the program in use, so glUseProgram has
  // to come first.
  glUniform4fv(glGetUniformLocation(prog, "c"), 256, &s.k.f[0][0]);
  GLuint vao, vbo[5], tfo[3];
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(5, vbo);
  const std::vector<float>* src[5] = {&s.pos, &s.idx, &s.wgt, &s.nrm, &s.uv};
  // Every stream holds four floats a vertex, so the stride is 16 bytes throughout; normals and
  // texture coordinates read only their first three and two.
  const int comps[5] = {4, 4, 4, 3, 2};
  for (int i = 0; i < 5; ++i) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo[i]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(src[i]->size() * 4), src[i]->data(), GL_STATIC_DRAW);
    glVertexAttribPointer(GLuint(i), comps[i], GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(GLuint(i));
  }
  glGenBuffers(3, tfo);
  // Bytes a vertex for each captured output: two vec4 and one vec2.
  const int outSize[3] = {16, 16, 8};
  for (int i = 0; i < 3; ++i) {
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, tfo[i]);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(kVertexCount) * outSize[i], nullptr, GL_DYNAMIC_COPY);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, GLuint(i), tfo[i]);
  }
  // Drops the primitives after the vertex stage, so that no pixel work enters the skinning time.
  glEnable(GL_RASTERIZER_DISCARD);
  for (auto _ : state) {
    // Points make each vertex a primitive of its own, so each is captured once and the buffers
    // hold exactly kVertexCount entries.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kVertexCount);
    glEndTransformFeedback();
    // GL calls may return before the work is done; waiting here puts the whole frame inside the
    // timed iteration.
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kVertexCount);
  glDeleteBuffers(3, tfo);
  glDeleteBuffers(5, vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(prog);
}
BENCHMARK(SkinningLlvmpipe)->Name("Skinning/llvmpipe")->Unit(benchmark::kMillisecond)->UseRealTime();

// GL's y axis points up while Screen counts rows from the top, so y is flipped. The corner (-1, 1)
// gives t = (0, 1), uv (0, 0) and normal (-0.5, -0.5, -1), as for the first pixel of Screen.
const char kQuadGlsl[] = R"(#version 330 core
layout(location = 0) in vec2 pos;
out vec2 uv;
out vec3 normal;
void main() {
  vec2 t = pos * 0.5 + 0.5;
  uv = vec2(t.x, 1.0 - t.y) * 2.0;
  normal = vec3(t.x - 0.5, 0.5 - t.y, -1.0);
  gl_Position = vec4(pos, 0.0, 1.0);
}
)";
const char kLitGlsl[] = R"(#version 330 core
uniform sampler2D tex;
uniform vec4 c[3];
in vec2 uv;
in vec3 normal;
out vec4 color;
void main() {
  vec4 t = texture(tex, uv);
  float ndl = clamp(dot(normalize(normal), c[0].xyz), 0.0, 1.0);
  color = t * (c[1] * ndl + c[2]);
}
)";

void PixelsLlvmpipe(benchmark::State& state) {
  GlContext gl;
  if (!gl.ok) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  GLuint prog = CompileProgram(kQuadGlsl, kLitGlsl, nullptr, 0);
  if (!prog) {
    state.SkipWithError("GLSL program failed");
    return;
  }
  glUseProgram(prog);
  ConstantBlock k = PixelConstants();
  glUniform4fv(glGetUniformLocation(prog, "c"), 3, &k.f[0][0]);
  glUniform1i(glGetUniformLocation(prog, "tex"), 0);
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kTex, kTex, 0, GL_RGBA, GL_FLOAT, TheTexture().texels.data());
  // The default minifying filter needs mipmaps, and only level 0 is uploaded, so without this the
  // texture would be incomplete. Wrapping stays at GL's default, repeat, which agrees with the
  // masks of the CPU samplers.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Four corners in strip order make two triangles that cover the whole viewport.
  const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  glEnableVertexAttribArray(0);
  glViewport(0, 0, kWidth, kHeight);
  for (auto _ : state) {
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  // These deletions need the context to be current, so they come before gl goes out of scope.
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteTextures(1, &tex);
  glDeleteProgram(prog);
}
BENCHMARK(PixelsLlvmpipe)->Name("Pixels/llvmpipe")->Unit(benchmark::kMillisecond)->UseRealTime();

#endif  // KYSHADER_BENCH_OSMESA

}  // namespace

BENCHMARK_MAIN();
