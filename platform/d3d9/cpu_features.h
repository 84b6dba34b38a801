// Processor features the pixel loops choose their forms by, read once at start.
#pragma once

#include <atomic>

namespace d3d9 {

// 1 when the AVX2 forms run, 0 when not, -1 until first asked (a constant initial value, so
// the choice is there whenever a static constructor first draws).
extern std::atomic<int> g_avx2Choice;
int ChooseAvx2();

// KYLIB_NO_AVX2=1: the baseline instruction set everywhere (to compare the forms, or to run
// the suites on the baseline), for the pixel loops and for compiled shader code alike.
bool BaselineInstructionsOnly();

// Whether the AVX2 forms of the pixel loops run (the processor has AVX2 and nothing turned
// them off: KYLIB_NO_AVX2=1 or the test control). The forms compute the same values; only the instructions differ.
inline bool UseAvx2() {
  const int choice = g_avx2Choice.load(std::memory_order_relaxed);
  return (choice < 0 ? ChooseAvx2() : choice) != 0;
}

}  // namespace d3d9
