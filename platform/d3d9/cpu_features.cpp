#include "platform/d3d9/cpu_features.h"

#include <atomic>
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

// KYLIB_NO_AVX2=1 keeps the baseline forms (to compare them, or to run the suites on them).
bool Avx2Wanted() {
  const char* off = std::getenv("KYLIB_NO_AVX2");
  return !(off && off[0] == '1') && ProcessorHasAvx2();
}

std::atomic<bool>& Avx2Flag() {
  static std::atomic<bool> flag{Avx2Wanted()};
  return flag;
}

}  // namespace

bool UseAvx2() { return Avx2Flag().load(std::memory_order_relaxed); }

}  // namespace d3d9

bool D3D9TestUseAvx2(bool enable) {
  d3d9::Avx2Flag().store(enable && d3d9::ProcessorHasAvx2());
  return d3d9::UseAvx2();
}
