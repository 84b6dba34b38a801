// Test controls of the platform layer: inject input, read back presented frames and mixed
// audio, make a substitute fail or be absent. Not part of the library's API; tests and tools
// only. Every control header is included here by its path, so that a wrong path fails the
// build; PlatformTestResetAll puts every control of every piece back to normal.
#pragma once

#include "platform/d3d9/testing_d3d9.h"
#include "platform/gdi/testing_gdi.h"
#include "platform/dinput/testing_dinput.h"
#include "platform/win/testing_imm.h"
#include "platform/dsound/testing_dsound.h"
#include "platform/win/testing_kernel.h"
#include "platform/win/testing_window.h"

// Every switch, failure count and injected figure of every platform piece back to normal (the
// state a test starts from). Call it from a fixture's SetUp and TearDown.
void PlatformTestResetAll();
