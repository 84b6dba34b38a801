// DirectX model files: the library's reader and conversion (file read, parse, collect,
// preparation, packing into a model base) against libassimp's Importer::ReadFile on the same
// file, in the same run. Two files: a generated 1 MB text file of a skinned, animated
// character, and the largest shared fixture (a skinned, animated cylinder from an exporter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <unistd.h>

#include "model/convert.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model/xfile/x_reader.h"
#include "x_character.h"

namespace {

std::string WriteTemp(const std::string& bytes) {
  static int serial = 0;
  const std::string path = "/tmp/kylib_x_bench_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".x";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

const std::string& GeneratedPath() {
  static const std::string path = WriteTemp(x_test::GenerateCharacter());
  return path;
}
std::string FixtureFile() { return std::string(KYLIB_FIXTURES_DIR) + "/x/anim_test.x"; }

// The library: read the file into memory with one zero byte after it, then read and convert.
void RunLibrary(benchmark::State& state, const std::string& path) {
  if (ModelSystemInitialize() != 0) {
    state.SkipWithError("model system did not start");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      file.resize(static_cast<size_t>(std::ftell(f)) + 1);
      std::fseek(f, 0, SEEK_SET);
      file.resize(std::fread(file.data(), 1, file.size() - 1, f));
      std::fclose(f);
    }
    if (file.empty()) {
      state.SkipWithError("file missing");
      return;
    }
    const size_t size = file.size();
    bytes = size;
    file.push_back(0);
    ModelLoadRequest request{};
    ModelLoadSettingsDefault(&request.settings);
    request.data = file.data();
    request.size = size;
    request.fileName = "bench.x";
    request.baseName = "bench";
    request.folderPath = "/tmp/";
    const int handle = LoadXModelToModelBase(&request);
    if (handle < 0) {
      state.SkipWithError("the library failed to load the file");
      return;
    }
    ModelBaseDeleteHandle(handle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void RunAssimp(benchmark::State& state, const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    state.SkipWithError("file missing");
    return;
  }
  probe.seekg(0, std::ios::end);
  const int64_t bytes = probe.tellg();
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) {
      state.SkipWithError(std::string(importer.GetErrorString()).substr(0, 160).c_str());
      return;
    }
    benchmark::DoNotOptimize(scene->mNumMeshes);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The reader alone (parse and collect into a read model), without the conversion.
void BM_LibraryRead_Generated(benchmark::State& state) {
  std::ifstream in(GeneratedPath(), std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    ReadModel model;
    if (ReadXFile(file.data(), file.size(), "bench.x", "bench", &model) != 0) {
      state.SkipWithError("the reader failed");
      return;
    }
    ReadModelRelease(&model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BM_Library_Generated(benchmark::State& state) { RunLibrary(state, GeneratedPath()); }
void BM_Assimp_Generated(benchmark::State& state) { RunAssimp(state, GeneratedPath()); }
void BM_Library_Fixture(benchmark::State& state) { RunLibrary(state, FixtureFile()); }
void BM_Assimp_Fixture(benchmark::State& state) { RunAssimp(state, FixtureFile()); }

BENCHMARK(BM_LibraryRead_Generated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_Generated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assimp_Generated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library_Fixture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Assimp_Fixture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
