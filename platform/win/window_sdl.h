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
// Called by the library's message pump at the end of each frame it lets run. Until the first
// present of the run these count as the frames of KYLIB_EXIT_AFTER_FRAMES, so that a program
// that does not draw yet still ends by itself; from the first present on, only presents count.
void PlatformNotifyFramePumped(HWND window);
