// The clock and the per-frame timing loop shared by the whole-frame benchmarks.
#pragma once

#include <time.h>

#include <type_traits>

namespace kybench {

// Seconds on the monotonic clock.
inline double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs frame() (given the frame's number when it takes one) until at least a second and ten
// frames have passed, after three warm-up frames; milliseconds per frame.
template <typename F>
double Time(F frame) {
  auto run = [&](int i) {
    if constexpr (std::is_invocable_v<F&, int>)
      frame(i);
    else
      frame();
  };
  for (int i = 0; i < 3; ++i) run(i);
  int frames = 0;
  double start = Now(), elapsed = 0;
  do {
    run(frames++);
    elapsed = Now() - start;
  } while (elapsed < 1.0 || frames < 10);
  return elapsed * 1000.0 / frames;
}

}  // namespace kybench
