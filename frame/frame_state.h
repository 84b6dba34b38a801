// The frame's own records (private to frame/): the start-up settings, the library state and
// the window-data record that start-up clears.
#pragma once

#include <cstdint>

#include "frame/frame.h"
#include "frame/subsystem_hooks.h"
#include "platform/win/modules.h"
#include "platform/win/windows.h"
#include "platform/win/winmm.h"

#define FRAME_ACTIVATION_QUEUE 512
#define FRAME_CLICK_LOG 32
#define FRAME_DROPPED_FILES_MAX 1000
#define FRAME_TEXT_BYTES 256

// The application's message hook, in the plain types of the public header.
typedef intptr_t (*FrameMessageHook)(void* window, unsigned message, uintptr_t wParam, intptr_t lParam, int* handled);

// Start-up settings: set before StartLibrary, kept across EndLibrary.
struct FrameSettings {
  int windowMode = 0;
  int visibleStyle = 0;  // the visible style is part of every window-mode style once set
  int noWindow = 0;
  int leaveOutInput = 0, leaveOutSound = 0, leaveOutGraphics = 0;
  int allowSecondInstance = 0;
  int windowFor320 = 0;
  char title[FRAME_TEXT_BYTES] = {};
  char className[FRAME_TEXT_BYTES] = {};
  int iconId = 32512;
  int alwaysRun = 0;
  int clipCursor = 0;
  int styleIndex = 0;
  int sizableFrame = 0, hiddenWindow = 0, layeredWindow = 0;
  double zoomX = 1.0, zoomY = 1.0;
  int windowSizeSet = 0, windowWidth = 0, windowHeight = 0;
  int fixedClientSize = 0;
  int windowPositionSet = 0, windowX = 0, windowY = 0;
  int toggleAllowed = 0;
  int closeByApplication = 0;
  FrameMessageHook messageHook = nullptr;
  int (*activationCallback)(int active, void* user) = nullptr;
  void* activationUser = nullptr;
  void (*toggleCallback)(void* user) = nullptr;
  void* toggleUser = nullptr;
};

struct ActivationEntry {
  WPARAM wParam;
  int fromActivateApp;
};

struct ClickEntry {
  int button, x, y;
};

// The window-data record: cleared at the start of the window-system initialisation.
struct WindowData {
  HWND mainWindow = nullptr;
  HINSTANCE instance = nullptr;
  DWORD mainThread = 0;
  char title[FRAME_TEXT_BYTES] = {};      // in effect ("KyLib" when none is set)
  char className[FRAME_TEXT_BYTES] = {};  // in effect ("D123987X" when none is set)
  int classRegistered = 0;
  int active = 0, minimized = 0, beingCreated = 0;
  int quit = 0, closePosted = 0, windowDestroyed = 0, ending = 0;
  int inPump = 0, reentryGuard = 0;
  int modeChange = 0;
  int toggleRequest = 0;
  RECT clientScreen{};
  RECT windowRect{};
  int titleBarHeight = 0;
  ActivationEntry activations[FRAME_ACTIVATION_QUEUE] = {};
  int activationCount = 0, activationRead = 0;
  ClickEntry clicks[FRAME_CLICK_LOG] = {};
  int clickCount = 0;
  int wheel = 0, horizontalWheel = 0;
  int inactiveStartRecorded = 0;
  DWORD inactiveStart = 0;
  int paintPending = 0;
  DWORD paintTime = 0;
  int cursorRequest = 1, cursorShown = 0;
  int cursorClipped = 0;
  int keyFlags[2] = {};
  int displayChanged = 0;
  int needsRestore = 0;
  int dropWindowSizeAtEnd = 0;
  char* droppedFiles[FRAME_DROPPED_FILES_MAX] = {};
  int droppedCount = 0;
};

// Process-wide library state.
struct LibraryState {
  int initialised = 0;
  int starting = 0;
  int timerChoice = 0;  // 1 performance counter, 0 multimedia timer
  int64_t performanceFrequency = 0;
  int osCode = 0;
  int processors = 1;
  int cpuMHz = 0;
  int64_t cpuClockHz = 0;
  int hasTimeStampCounter = 0, cpuIdUsable = 0, mmx = 0, sse = 0, sse2 = 0;
  char cpuVendor[16] = {};
  char cpuName[64] = {};
  uint64_t totalMemory = 0, availableMemory = 0;
  int desktopWidth = 0, desktopHeight = 0, desktopBits = 0;
  int comInitialised = 0;
  int periodRaised = 0;
  UINT periodMin = 1;
  char currentDirectory[MAX_PATH] = {};
  uint32_t randomState[4] = {};
};

// The system libraries the frame loads by name, and the entries it calls.
struct SystemLibraries {
  HMODULE ws2 = nullptr, imm = nullptr, winmm = nullptr, ole = nullptr, comctl = nullptr, dwm = nullptr, user = nullptr;
  FARPROC wsa[22] = {};
  FARPROC immEntries[9] = {};
  DWORD (*timeGetTime)() = nullptr;
  MMRESULT (*timeGetDevCaps)(LPTIMECAPS caps, UINT size) = nullptr;
  UINT (*timeBeginPeriod)(UINT period) = nullptr;
  UINT (*timeEndPeriod)(UINT period) = nullptr;
  FARPROC winmmOther[5] = {};
  HRESULT (*coInitializeEx)(LPVOID reserved, DWORD flags) = nullptr;
  void (*coUninitialize)() = nullptr;
  FARPROC oleOther[4] = {};
  void (*initCommonControls)() = nullptr;
  HRESULT (*dwmEnableComposition)(UINT action) = nullptr;
  BOOL (*winnlsEnableIme)(HWND window, BOOL enable) = nullptr;
  BOOL (*updateLayeredWindow)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, void*, DWORD) = nullptr;
  int (*wsaGetLastError)() = nullptr;
};

FrameSettings& Settings();
WindowData& WD();
LibraryState& Lib();
SystemLibraries& Libs();

// Start-up and shut-down pieces (frame/startup.cpp, frame/main_window.cpp).
int CreateMainWindow();
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RunTerminationSteps();
int PumpMessagesInternal();
void ScreenSizeForWindow(int* width, int* height);
void ComputeWindowModeRect(DWORD style, DWORD exStyle, int keepClient, RECT* rect, int* titleBar);
DWORD WindowModeStyle();
DWORD WindowModeExStyle();
int DisplayOffersMode(int width, int height);
void ForceCursorCount(int show);
void FrameRandomSeed(uint32_t seed);
void ClearDroppedFilesInternal();
void AddDroppedFiles(HDROP drop);
