// What other platform pieces need of the window layer's SDL side: the device presents into a
// window's SDL window, and every present counts toward KYLIB_EXIT_AFTER_FRAMES.
#pragma once

#include "platform/win/win_types.h"

struct SDL_Window;

// The SDL window behind a top-level window, or null (no such window, or it has none).
SDL_Window* PlatformGetSDLWindow(HWND window);
// Called by the device after each present into a window; after the N-th present of the run
// (KYLIB_EXIT_AFTER_FRAMES=N) the main window gets a close request.
void PlatformNotifyFramePresented(HWND window);
