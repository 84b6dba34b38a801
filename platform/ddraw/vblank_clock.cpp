// The vertical-blank clock.
#include "platform/ddraw/vblank_clock.h"

#include <SDL.h>

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace vblank {
namespace {

// Simulates a display's raster from elapsed monotonic time, without asking any hardware for its
// position. Time since the first use, modulo the refresh period, is the phase: the first 1080/1125
// of it covers the visible lines and the rest is the blank. At 60 Hz the period is 16666
// microseconds and the blank starts at 15999.
constexpr unsigned kVisibleLines = 1080;
constexpr unsigned kTotalLines = 1125;  // visible lines plus the blanking interval

uint64_t Monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint64_t Start() {
  static const uint64_t start = Monotonic();
  return start;
}

void SleepMicros(uint64_t micros) {
  timespec ts{(time_t)(micros / 1000000u), (long)(micros % 1000000u) * 1000};
  // An interrupted nanosleep writes the remaining time back into ts, so the loop resumes rather
  // than restarts the sleep.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

uint64_t NowMicros() {
  // Fixed before the clock is read again; in the other order the first call could subtract a later
  // time and wrap around.
  const uint64_t start = Start();
  return Monotonic() - start;
}

int RefreshRate() {
  // Stays 0 until video is up, so earlier calls answer 60 without making it permanent.
  static int rate = 0;
  if (rate) return rate;
  int hz = 60;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const char* driver = SDL_GetCurrentVideoDriver();
    SDL_DisplayMode mode;
    if (driver && std::strcmp(driver, "dummy") != 0 && SDL_GetCurrentDisplayMode(0, &mode) == 0 &&
        mode.refresh_rate >= 24 && mode.refresh_rate <= 360)
      hz = mode.refresh_rate;
    rate = hz;  // decided once video is up
  }
  return hz;
}

uint64_t PeriodMicros() { return 1000000u / (uint64_t)RefreshRate(); }

Raster RasterNow() {
  const uint64_t period = PeriodMicros();
  const uint64_t phase = NowMicros() % period;
  unsigned line = (unsigned)(phase * kTotalLines / period);
  if (line >= kVisibleLines) return Raster{true, 0};
  return Raster{false, line};
}

void WaitForBlankStart() {
  const uint64_t period = PeriodMicros();
  const uint64_t blankStart = period * kVisibleLines / kTotalLines;
  const uint64_t now = NowMicros();
  const uint64_t phase = now % period;
  // Inside a blank this aims at the next one: at phase 16200 the wait is 466 + 15999 = 16465.
  uint64_t wait = phase < blankStart ? blankStart - phase : period - phase + blankStart;
  if (wait > period) wait = period;
  const uint64_t target = now + wait;
  // Sleep most of the way, then yield until the blank begins, so the return lands inside it.
  if (wait > 1500) SleepMicros(wait - 1000);
  while (NowMicros() < target) sched_yield();
}

void WaitForBlankEnd() {
  const uint64_t period = PeriodMicros();
  const uint64_t blankStart = period * kVisibleLines / kTotalLines;
  const uint64_t phase = NowMicros() % period;
  if (phase < blankStart) return;
  SleepMicros(period - phase);
}

}  // namespace vblank
