// Test controls of the window layer. Injected input goes through the same path as a real
// display's: each call queues an SDL event for the window's SDL window, and the next
// PeekMessageA on the video thread turns it into messages. A null window means the active one.
#pragma once

#include "platform/win/win_types.h"

// Keys by Windows virtual key (the first key that produces it: VK_SHIFT is the left Shift) or
// by SDL scancode (to test the positional mapping).
bool TestWindowInjectKey(HWND window, UINT virtualKey, bool down);
bool TestWindowInjectScancode(HWND window, int sdlScancode, bool down, bool repeat = false);
// UTF-8 text as typed (becomes WM_CHAR bytes in CP932).
bool TestWindowInjectText(HWND window, const char* utf8);
// Mouse in client coordinates; button 1 left, 2 middle, 3 right, 4 and 5 the side buttons.
bool TestWindowInjectMouseMove(HWND window, int x, int y);
bool TestWindowInjectMouseButton(HWND window, int button, bool down, int x, int y);
// Wheel notches (positive: away from the user / to the right), as one event.
bool TestWindowInjectWheel(HWND window, int horizontal, int vertical);
// The desktop gives the window the focus (true) or takes it away (false).
bool TestWindowInjectActivation(HWND window, bool active);
// The user minimises (true) or restores (false) the window.
bool TestWindowInjectMinimize(HWND window, bool minimized);
// The user closes the window with its close button.
bool TestWindowInjectClose(HWND window);
// The desktop exposes the window (it must be painted again).
bool TestWindowInjectExpose(HWND window);
// Files (UTF-8 paths) dropped on the window, in this order.
bool TestWindowInjectDrop(HWND window, const char* const* utf8Paths, int count);

// The next `count` CreateWindowExA calls fail (ERROR_NOT_ENOUGH_MEMORY).
void TestWindowFailCreations(int count);
// Desktop size and depth reported instead of the display's (bits 24 makes a 24-bit desktop);
// width 0 returns to the display's.
void TestWindowSetDesktop(int width, int height, int bits);
// Restart the frame count of KYLIB_EXIT_AFTER_FRAMES with a new limit (0: never).
void TestWindowSetExitAfterFrames(long frames);
// The cursor display count, unchanged.
int TestWindowCursorCount();
// The SPI screen-saver switch as last set.
bool TestWindowScreenSaverActive();
// The per-user lock file that stands for windows of a class in this process.
bool TestWindowClassLockPath(const char* className, char* buffer, int size);
