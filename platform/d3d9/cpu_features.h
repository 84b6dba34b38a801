// Processor features the pixel loops choose their forms by, read once at start.
#pragma once

namespace d3d9 {

// Whether the AVX2 forms of the pixel loops run (the processor has AVX2 and nothing turned
// them off: KYLIB_NO_AVX2=1 or the test control). The forms compute the same values; only the instructions differ.
bool UseAvx2();

}  // namespace d3d9
