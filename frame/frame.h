// The application frame as the rest of the library sees it: the library's state, the main
// window, the activation handling, the time base and the fatal-error exit.
#pragma once

#include <cstdint>

#include "platform/win/windows.h"

// ---- library state -----------------------------------------------------------------------------
int LibraryIsInitialised();   // between a successful StartLibrary and the termination steps
int LibraryIsStarting();      // while StartLibrary runs
int LibraryQuitRequested();   // the quit flag: PumpMessages returns -1
int LibraryEndingState();     // 0 normally, 1 during the termination steps, 4 after a close request
HWND GetMainWindowHandle();
int IsWindowModeActive();     // the window mode flag (1 windowed)
int IsMainWindowActive();     // the active flag
int IsMainWindowMinimized();
int IsNoWindowMode();
int IsAlwaysRun();
int IsWindowCloseRequested();
int GetLogicalProcessorCount();
int GetOsCode();
// The client rectangle in screen coordinates (window mode) and the title-bar height.
RECT GetMainClientScreenRect();
int GetTitleBarHeight();
// The two key flags of the private messages 0x46F (0) and 0x470 (1).
int GetPrivateKeyFlag(int which);
// Mouse clicks recorded by the window procedure (at most 32) and the wheel counters, for the
// input subsystem. TakeMouseClick returns 0 and fills the entry, or -1 when none is left.
int TakeMouseClick(int* button, int* x, int* y);
int GetMouseWheelCounter(int horizontal, int reset);

// ---- activation ---------------------------------------------------------------------------------
// What the window procedure does with WM_ACTIVATE / WM_ACTIVATEAPP (deferred or at once).
void ApplyActivation(WPARAM wParam, int fromActivateApp);
// Drawing and input functions call this first: while the library stops while inactive, pump
// until the window is active and not minimised (or the library must end).
void WaitWhileInactive();

// ---- window services used inside the library ----------------------------------------------------
int ApplyWindowStyle();
int UpdateWindowPlacement();

// The screen image handed to UpdateLayeredWindowImage (what a BASEIMAGE says about it).
struct LayeredImage {
  int width, height, pitch;  // pitch in bytes
  int bitsPerPixel;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  const void* pixels;
};
// Converts any other format to A8R8G8B8 (the image subsystem's ConvertBlt); null: such images
// are not shown. Returns 0 on success.
typedef int (*LayeredConvertFunction)(const LayeredImage& image, uint32_t* out, int outPitch);
void SetLayeredConvertFunction(LayeredConvertFunction convert);
// Per-pixel transparency (Vista and later): one image row into ARGB pixels; pixels of the
// colour key (0xRRGGBB) become 0, all others opaque. X8R8G8B8 and R5G6B5 directly, other
// formats through the convert function. Returns 0, or -1 for an unconvertible format.
int ConvertLayeredPixels(const LayeredImage& image, uint32_t colorKey, uint32_t* out, int outPitch);
// The flip calls this instead of presenting with the layered-window setting on. Without the
// UpdateLayeredWindow entry point this shows nothing and returns -1.
int UpdateLayeredWindowImage(const LayeredImage& image, uint32_t colorKey);

// ---- time and the end -----------------------------------------------------------------------------
int GetMillisecondCount();
int64_t GetMicrosecondCount(int useTimeStampCounter);
// Writes the message and a line feed to the log, runs the termination steps (on the main
// thread) and ends the process with exit code -1.
[[noreturn]] void ExitWithError(const char* message);
[[noreturn]] void ExitWithErrorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- tests only ------------------------------------------------------------------------------------
// Puts every start-up setting of the frame back to its default.
void FrameTestResetSettings();
// Entries waiting in the deferred activation queue.
int FrameTestActivationQueueCount();
