// Internal state of the window layer, shared by its source files (not for the library).
//
// Model: every window is a record in one table, named by an HWND that is never reused. A
// top-level window made on the video thread (the thread that started SDL's video) owns an SDL
// window, which is its client area; the frame around it is a computed one (AdjustWindowRectEx)
// so that window and client rectangles relate as on Windows whatever the desktop draws. Posted
// messages, the quit request and timers live in a queue per thread. One recursive lock guards
// all of it; it is never held while a window procedure runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/user32.h"

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace kywin {

struct WindowClass {
  std::string name;  // as registered (CP932)
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windowCount = 0;
};

struct Window {
  uintptr_t id = 0;
  DWORD thread = 0;
  std::string className;  // CP932
  std::string title;      // CP932
  DWORD style = 0, exStyle = 0;
  WNDPROC procedure = nullptr;
  HWND parent = nullptr;
  HMENU menu = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR controlId = 0;
  RECT windowRect{};  // screen coordinates, frame included
  bool visible = false, minimized = false, maximized = false, enabled = true, topmost = false;
  bool destroying = false;
  bool foreign = false;  // a window of another process, known only through its class lock
  bool acceptFiles = false;
  bool invalid = false;
  RECT invalidRect{};
  bool notified = false;  // WM_SIZE / WM_MOVE sent for the geometry below
  SIZE notifiedSize{};
  POINT notifiedPosition{};
  bool notifiedMinimized = false;
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
};

struct Timer {
  HWND window = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC procedure = nullptr;
  uint64_t due = 0;  // milliseconds (MonotonicMs)
};

struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool taken = false;  // the owner thread has taken it and runs (or ran) the procedure
  bool done = false;
};

struct ThreadQueue {
  DWORD thread = 0;
  std::deque<MSG> posted;
  bool quitPosted = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  std::deque<SentMessage*> sent;  // sent from other threads, waiting for this one
  std::condition_variable_any wake;
  DWORD lastMessageTime = 0;
};

// The one lock of the layer.
std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

uint64_t MonotonicMs();
DWORD CurrentThread();

// Windows table (caller holds the lock).
Window* FindWindowRecord(HWND window);
// The same, setting the last error to ERROR_INVALID_WINDOW_HANDLE when there is no such window.
Window* WindowRecordOrError(HWND window);
Window* FindWindowBySdlId(uint32_t sdlId);
inline HWND ToHandle(const Window* w) { return reinterpret_cast<HWND>(w->id); }
std::vector<HWND> WindowsOfThread(DWORD thread);
std::vector<HWND> TopLevelWindows();
ThreadQueue& QueueOf(DWORD thread);
ThreadQueue* FindQueue(DWORD thread);
void RemoveWindowFromQueues(HWND window);

// Geometry.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);
RECT ClientScreenRect(const Window& w);
// After any change of a window's geometry: move the SDL window to match and send WM_MOVE and
// WM_SIZE for what changed (lock not held by the caller).
void SyncGeometry(HWND window);
void ApplySdlStyle(Window& w);

// Sending without the lock held: the procedure runs on this thread when the window is this
// thread's, else on the owner's thread.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the sent messages that other threads queued for this one.
void ProcessIncomingSent();
// Post to a window's thread (lock may be held).
bool PostTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Video (SDL). EnsureVideo starts it on first use: driver from KYLIB_VIDEO ("sdl", "dummy")
// or, unset, dummy when neither DISPLAY nor WAYLAND_DISPLAY is set.
bool EnsureVideo();
bool IsVideoThread();
bool VideoIsDummy();
void PumpSdlEvents();  // video thread only; turns SDL events into messages
void ForgetSdlWindow(uint32_t sdlId);

// Activation bookkeeping shared by ShowWindow and the event translation.
void ActivateWindow(HWND window, bool active, bool minimized);
HWND ActiveWindow();
void ClearActiveIf(HWND window);

// Keyboard state (256 bytes, bit 7 down, bit 0 toggled) and modifiers.
void SetKeyDown(UINT virtualKey, bool down);
bool KeyIsDown(UINT virtualKey);  // asynchronous state (the devices, at once)
bool KeyIsDownSync(UINT virtualKey);  // the thread's state (messages taken so far)
void ApplyMessageToKeyState(const MSG& message);
void SetMouseButtonDown(UINT virtualKey, bool down);
void SetCursorScreenPosition(int x, int y);

// Dropped files.
HDROP MakeDrop(const std::vector<std::string>& namesCp932, POINT point, bool client);

// The input method's switch (WINNLSEnableIME) and its composition, fed by SDL's text editing
// events (platform/win/imm32.cpp). OnTextEditing: the composition now shown (UTF-8, cursor and
// selected span in characters; empty text ends it). OnTextInput: true when the text finished
// a composition (it then went to the window as the result string, not as WM_CHAR).
bool InputMethodEnabled();
void ImmOnTextEditing(HWND window, const char* utf8, int start, int length);
bool ImmOnTextInput(HWND window, const char* utf8);

// Cursor visibility: applies the display count and the current cursor to SDL.
void ApplyCursor();

// Text conversion (iconv): CP932 to UTF-8 and back; unconvertible characters become '?'.
std::string Cp932ToUtf8(const char* text, size_t length);
std::string Utf8ToCp932(const char* text, size_t length);

// Class locks for the double-start test across processes.
bool ClassLockHeldElsewhere(const std::string& className);
void ClassLockAcquire(const std::string& className);
void ClassLockRelease(const std::string& className);
std::string ClassLockPath(const std::string& className);

// Test switches.
struct TestState {
  int failCreations = 0;
  bool desktopOverride = false;
  int desktopWidth = 0, desktopHeight = 0, desktopBits = 0;
  long exitAfterFrames = -1;  // -1: from the environment
};
TestState& Testing();

// Display.
void DesktopSize(int* width, int* height, int* bits);

// Case-insensitive (ASCII) name comparison, as class names compare on Windows.
bool SameName(const std::string& a, const char* b);

}  // namespace kywin
