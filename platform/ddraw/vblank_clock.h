// The display's vertical blank as a clock: a fixed refresh rate (the SDL display's, or 60 Hz
// headless), with the raster position derived from the time. Waits never block for more than
// one refresh period.
#pragma once

#include <cstdint>

namespace vblank {

// Microseconds of a steady clock.
uint64_t NowMicros();
// Refresh rate in Hz and the period in microseconds.
int RefreshRate();
uint64_t PeriodMicros();
// Where the raster is now: inside the vertical blank or on a visible scan line.
struct Raster {
  bool inVBlank;
  unsigned scanLine;  // 0 while in the vertical blank
};
Raster RasterNow();
// Sleeps until the next vertical blank begins (at most one period).
void WaitForBlankStart();
// Sleeps until the current vertical blank ends, or returns at once outside one.
void WaitForBlankEnd();

}  // namespace vblank
