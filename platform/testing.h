// Test controls of the platform layer: inject input, read back frames and audio, make a
// substitute fail or be absent. Not part of the library's API; tests and tools only.
#pragma once

#if __has_include("platform/win/testing_kernel.h")
#include "platform/win/testing_kernel.h"
#endif
#if __has_include("platform/win/testing_window.h")
#include "platform/win/testing_window.h"
#endif
#if __has_include("platform/d3d9/testing_d3d9.h")
#include "platform/d3d9/testing_d3d9.h"
#endif
#if __has_include("platform/dinput/testing_dinput.h")
#include "platform/dinput/testing_dinput.h"
#endif
#include "platform/gdi/testing_gdi.h"
#if __has_include("platform/dsound/testing_dsound.h")
#include "platform/dsound/testing_dsound.h"
#endif
