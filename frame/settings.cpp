// The start-up settings of the frame: set before StartLibrary, kept across EndLibrary.
#include <cstring>

#include "frame/frame_state.h"
#include "kylib/KyLib.h"

namespace {
// Null counts as empty text. A text of FRAME_TEXT_BYTES or more bytes is refused whole and leaves
// the target as it was, so the terminator always fits; the target must hold FRAME_TEXT_BYTES.
int SetText(char* target, const char* text) {
  if (!text) text = "";
  const size_t n = std::strlen(text);
  if (n >= FRAME_TEXT_BYTES) return -1;
  std::memcpy(target, text, n + 1);
  return 0;
}
int Flag(int value) { return value ? 1 : 0; }
}  // namespace

// A title that is too long returns before the window is touched. An empty one shows as "KyLib" on
// an open window, but the setting stays empty, so start-up's choice of a class name still falls
// through to its default.
int SetMainWindowTitle(const char* title) {
  if (SetText(Settings().title, title) != 0) return -1;
  if (HWND w = WD().mainWindow) {
    SetText(WD().title, title && *title ? title : "KyLib");
    SetWindowTextA(w, WD().title);
  }
  return 0;
}

// Read when the window system starts; a window already open keeps its class.
int SetMainWindowClassName(const char* className) { return SetText(Settings().className, className); }
int SetNoWindowMode(int noWindow) {
  Settings().noWindow = Flag(noWindow);
  return 0;
}
int SetLeaveOutInput(int leaveOut) {
  Settings().leaveOutInput = Flag(leaveOut);
  return 0;
}
int SetLeaveOutSound(int leaveOut) {
  Settings().leaveOutSound = Flag(leaveOut);
  return 0;
}
int SetLeaveOutGraphics(int leaveOut) {
  Settings().leaveOutGraphics = Flag(leaveOut);
  return 0;
}
int SetAllowSecondInstance(int allow) {
  Settings().allowSecondInstance = Flag(allow);
  return 0;
}
// Matters when full screen at 320x240 is asked for and the display lacks that mode: 1 switches to
// a window, 0 stays full screen with the screen doubled to 640x480.
int SetWindowForUnsupported320x240(int window) {
  Settings().windowFor320 = Flag(window);
  return 0;
}
int SetAlwaysRun(int alwaysRun) {
  Settings().alwaysRun = Flag(alwaysRun);
  return 0;
}
int SetClipCursorToWindow(int clip) {
  Settings().clipCursor = Flag(clip);
  // The pump only ever sets the clip, so switching it off has to release the cursor here.
  if (!clip && WD().cursorClipped) {
    ClipCursor(nullptr);
    WD().cursorClipped = 0;
  }
  return 0;
}
int SetWindowStyleIndex(int index) {
  if (index < 0 || index > 9) return -1;
  Settings().styleIndex = index;
  // In full screen the index is just stored.
  if (WD().mainWindow && Settings().windowMode) ApplyWindowStyle();
  return 0;
}
int SetWindowSizableFrame(int sizable) {
  Settings().sizableFrame = Flag(sizable);
  return 0;
}
int SetWindowHidden(int hidden) {
  Settings().hiddenWindow = Flag(hidden);
  return 0;
}
int SetWindowLayered(int layered) {
  Settings().layeredWindow = Flag(layered);
  return 0;
}
int SetWindowClientSize(int width, int height) {
  FrameSettings& set = Settings();
  // One bad dimension is enough: (800, 0) drops the requested size, reports success and leaves an
  // open window alone.
  if (width <= 0 || height <= 0) {
    set.windowSizeSet = 0;
    return 0;
  }
  set.windowSizeSet = 1;
  set.windowWidth = width;
  set.windowHeight = height;
  if (WD().mainWindow && set.windowMode) ApplyWindowStyle();
  return 0;
}
int SetWindowFixedClientSize(int fixed) {
  Settings().fixedClientSize = Flag(fixed);
  return 0;
}
int SetWindowPosition(int x, int y) {
  FrameSettings& set = Settings();
  set.windowPositionSet = 1;
  set.windowX = x;
  set.windowY = y;
  if (WD().mainWindow && set.windowMode) UpdateWindowPlacement();
  return 0;
}
int SetWindowModeToggleAllowed(int allowed) {
  Settings().toggleAllowed = Flag(allowed);
  return 0;
}
// The pump calls this after the mode has changed; null removes it.
int SetWindowModeToggleCallback(void (*callback)(void* user), void* user) {
  Settings().toggleCallback = callback;
  Settings().toggleUser = user;
  return 0;
}
int SetWindowCloseByApplication(int byApplication) {
  Settings().closeByApplication = Flag(byApplication);
  return 0;
}
int GetWindowCloseRequested() { return IsWindowCloseRequested(); }
int SetActivationCallback(int (*callback)(int active, void* user), void* user) {
  Settings().activationCallback = callback;
  Settings().activationUser = user;
  return 0;
}
int SetWindowMessageHook(intptr_t (*hook)(void*, unsigned, uintptr_t, intptr_t, int*)) {
  Settings().messageHook = hook;
  return 0;
}

// Leaves the window record alone, including a cursor clip in force.
void FrameTestResetSettings() { Settings() = FrameSettings{}; }
int FrameTestActivationQueueCount() { return WD().activationCount; }
