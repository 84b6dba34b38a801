// The sample's animation clock: a fixed step per drawn frame, wrapped once at the animation's
// length.
#pragma once

// The clock after one frame: 100 time units more, the sum formed in double precision and
// kept in single precision; when the animation's total time is strictly below the new clock
// (compared in double precision) it is taken off once. A clock equal to the total time stays.
inline float AdvanceAnimationClock(float clock, float totalTime) {
  clock = static_cast<float>(static_cast<double>(clock) + 100.0);
  if (static_cast<double>(totalTime) < static_cast<double>(clock))
    clock = static_cast<float>(static_cast<double>(clock) - static_cast<double>(totalTime));
  return clock;
}
