// The sampler's fetch forms, per 2x2 quad: the baseline four lanes, the AVX2 four lanes and
// the AVX2 two-quad form, bilinear and point, over the fill scene's texture walk (a 256x256
// ARGB texture stretched 2.5 times across 640 pixels, wrapped).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/sampler_fast.h"

namespace {

using namespace d3d9;

// The wrap masks and shift in Scene need kTexture to be a power of two, and the quad loops need
// kWidth to be a multiple of 4 and kHeight a multiple of 2.
constexpr int kWidth = 640, kHeight = 480, kTexture = 256;

struct Scene {
  std::vector<uint32_t> texels;
  FastLevel level;
  Scene() : texels((size_t)kTexture * kTexture) {
    // Alpha runs from 96 to 223 along the diagonals, red holds x, green holds y, and blue
    // alternates between 220 and 40 in 16-texel squares.
    for (int y = 0; y < kTexture; ++y)
      for (int x = 0; x < kTexture; ++x)
        texels[(size_t)y * kTexture + x] = (uint32_t)(96 + ((x + y) & 127)) << 24 | (uint32_t)x << 16 | (uint32_t)y << 8 |
                                           (((x >> 4) ^ (y >> 4)) & 1 ? 220u : 40u);
    level.data = texels.data();
    level.width = level.height = level.stride = kTexture;
    // The shift has to agree with the stride, 1 << 8 = 256.
    level.strideShift = 8;
    level.maskU = level.maskV = kTexture - 1;
  }
};

// Coordinates of the quad at (qx, qy) of the screen.
inline void QuadCoords(int qx, int qy, f4 coord[2]) {
  // Both steps come to 1/256, so neighbouring pixels are one texel apart. The offset of 0.05 is
  // 12.8 texels, which keeps the samples off texel centres and gives the bilinear form real
  // fractions to blend.
  const float du = 2.5f / kWidth, dv = 1.875f / kHeight, o = 0.05f;
  const f4 x = Splat((float)qx) + f4{0, 1, 0, 1}, y = Splat((float)qy) + f4{0, 0, 1, 1};
  coord[0] = x * du + o;
  coord[1] = y * dv + o;
}

template <bool kLinear>
void Fetch4(benchmark::State& state, void (*fetch)(const FastLevel&, bool, const f4*, f4*)) {
  static Scene scene;
  f4 sum = Splat(0.0f);
  for (auto _ : state) {
    for (int qy = 0; qy < kHeight; qy += 2)
      for (int qx = 0; qx < kWidth; qx += 2) {
        f4 coord[2], out[4];
        QuadCoords(qx, qy, coord);
        fetch(scene.level, kLinear, coord, out);
        // Folding results into a sum that is handed to DoNotOptimize keeps the fetches from being
        // dropped as unused.
        sum += out[0] + out[3];
      }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * (kWidth / 2) * (kHeight / 2));
}

template <bool kLinear>
void FetchPair(benchmark::State& state) {
  static Scene scene;
  f4 sum = Splat(0.0f);
  for (auto _ : state) {
    for (int qy = 0; qy < kHeight; qy += 2)
      for (int qx = 0; qx < kWidth; qx += 4) {
        // One step covers two neighbouring quads, so a frame makes 160 x 240 pair calls. That is
        // still 76,800 quads, the same item count as Fetch4, and the rates compare directly.
        f4 a[2], b[2], outA[4], outB[4];
        QuadCoords(qx, qy, a);
        QuadCoords(qx + 2, qy, b);
        FetchQuadPairFastAvx2(scene.level, kLinear, a, b, outA, outB);
        sum += outA[0] + outA[3] + outB[0] + outB[3];
      }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * (kWidth / 2) * (kHeight / 2));
}

void BilinearBaseline(benchmark::State& s) { Fetch4<true>(s, FetchQuadFast); }
void BilinearAvx2(benchmark::State& s) { Fetch4<true>(s, FetchQuadFastAvx2); }
void PointBaseline(benchmark::State& s) { Fetch4<false>(s, FetchQuadFast); }
void PointAvx2(benchmark::State& s) { Fetch4<false>(s, FetchQuadFastAvx2); }

}  // namespace

// Items are quads.
BENCHMARK(BilinearBaseline)->Name("Sampler/bilinear/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BilinearAvx2)->Name("Sampler/bilinear/avx2")->Unit(benchmark::kMicrosecond);
BENCHMARK(FetchPair<true>)->Name("Sampler/bilinear/avx2-two-quads")->Unit(benchmark::kMicrosecond);
BENCHMARK(PointBaseline)->Name("Sampler/point/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(PointAvx2)->Name("Sampler/point/avx2")->Unit(benchmark::kMicrosecond);
BENCHMARK(FetchPair<false>)->Name("Sampler/point/avx2-two-quads")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!UseAvx2()) std::printf("(no AVX2 here: the AVX2 rows run the baseline form)\n");
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
