/*
 * Decides whether the AVX2 loops run and keeps the answer in an atomic: the first asker settles it
 * from the environment and the processor, and the test control can overwrite it.
 */
#include "platform/d3d9/cpu_features.h"

#include <cstdlib>

#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {
namespace {

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool Avx2Wanted() { return !BaselineInstructionsOnly() && ProcessorHasAvx2(); }

}  // namespace

bool BaselineInstructionsOnly() {
  const char* off = std::getenv("KYLIB_NO_AVX2");
  return off && off[0] == '1';
}

std::atomic<int> g_avx2Choice{-1};

int ChooseAvx2() {
  const int choice = Avx2Wanted() ? 1 : 0;
  // A failed exchange loads the stored value into expected, so the choice already made is
  // returned.
  int expected = -1;
  // A test's choice made meanwhile stays.
  return g_avx2Choice.compare_exchange_strong(expected, choice, std::memory_order_relaxed) ? choice : expected;
}

}  // namespace d3d9

bool D3D9TestUseAvx2(bool enable) {
  d3d9::g_avx2Choice.store(enable && d3d9::ProcessorHasAvx2() ? 1 : 0);
  return d3d9::UseAvx2();
}
