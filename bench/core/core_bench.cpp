// Costs of the core services on their hot paths: a tracked allocation and release, a short
// log line (one open, seek, write and close), a handle's life, a lookup, and number parsing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/handle.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace {

void BM_MemAllocFree(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    void* p = MemAlloc(size, "bench", 1);
    benchmark::DoNotOptimize(p);
    MemFree(p);
  }
}
BENCHMARK(BM_MemAllocFree)->Arg(16)->Arg(4096);

// Releases in the middle of many live blocks: the work stays constant per operation.
void BM_MemFreeAmongLiveBlocks(benchmark::State& state) {
  std::vector<void*> live;
  for (int i = 0; i < state.range(0); ++i) live.push_back(MemAlloc(32, "live", 1));
  for (auto _ : state) {
    void* p = MemAlloc(32, "bench", 1);
    MemFree(p);
  }
  for (void* p : live) MemFree(p);
}
BENCHMARK(BM_MemFreeAmongLiveBlocks)->Arg(10)->Arg(100000);

DWORD Clock() { return timeGetTime(); }

void BM_LogWriteShortLine(benchmark::State& state) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "kylib-core-bench";
  std::filesystem::create_directories(folder);
  LogSetTimeFunction(Clock);
  SetLogFolder(folder.string().c_str());
  StartLogFile();
  for (auto _ : state) LogWrite("ＫＹライブラリの初期化... 成功しました\n");
  LogSetTimeFunction(nullptr);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogWriteShortLine);

void BM_HandleCreateDelete(benchmark::State& state) {
  HandleTypeTable table{};
  HandleTypeInitialize(&table, HANDLE_TYPE_BITS(1), 64, 32768, nullptr, nullptr, "bench");
  for (auto _ : state) {
    int handle = HandleCreate(&table);
    HandleDelete(&table, handle);
  }
  HandleTypeTerminate(&table);
}
BENCHMARK(BM_HandleCreateDelete);

void BM_HandleLookup(benchmark::State& state) {
  HandleTypeTable table{};
  HandleTypeInitialize(&table, HANDLE_TYPE_BITS(1), 64, 32768, nullptr, nullptr, "bench");
  int handle = HandleCreate(&table);
  for (auto _ : state) benchmark::DoNotOptimize(HandleLookup(&table, handle));
  HandleTypeTerminate(&table);
}
BENCHMARK(BM_HandleLookup);

void BM_TextToFloat(benchmark::State& state) {
  const char* texts[] = {"0.125", "-12.5e-3", "1024", "3.14159265"};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(TextToFloat(texts[i++ & 3]));
}
BENCHMARK(BM_TextToFloat);

}  // namespace

BENCHMARK_MAIN();
