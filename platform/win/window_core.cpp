// Window classes and windows: creation and destruction, styles and geometry, showing and
// activation, window data, the default window procedure and painting.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/win/window_internal.h"

namespace kywin {

namespace {

// Keeps the process's window classes and windows in one registry and emulates the Windows calls on
// them, with SDL windows behind top-level ones. A class is registered first; creating a window
// copies the class's procedure into a new record, and the handle given out is merely the key to
// that record. Calls look the record up under one recursive lock, change it, and send the
// resulting messages after their own guarded block has closed, so handlers can call back in. Since
// a handler may destroy the window, code looks the handle up again after sending. SyncGeometry
// carries a changed rectangle to SDL and to the window procedure.
struct Registry {
  // Keyed by the handle's integer value. The records sit behind unique_ptr, so a Window pointer
  // stays valid while other entries come and go, until its own entry is erased.
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<WindowClass>> classes;
  // The first handle is 0x10010 and the next 0x10020, which keeps them clear of the 0x10000 that
  // GetDesktopWindow returns.
  uintptr_t nextId = 0x10010;
  ATOM nextAtom = 0xC001;
  HWND active = nullptr;
};

// Takes no lock itself. Helpers such as FindClass and FindWindowRecord don't either, and are
// called here with Lock() held.
Registry& Reg() {
  static Registry* registry = new Registry;  // never destroyed: other threads may outlive exit
  return *registry;
}

// The name may be a string or an atom packed into the pointer value; an atom is compared by its
// low 16 bits. The result stays valid until UnregisterClassA erases the class.
WindowClass* FindClass(LPCSTR name) {
  auto& reg = Reg();
  for (auto& c : reg.classes) {
    if (IS_INTRESOURCE(name)) {
      if (c->atom == (ATOM)(uintptr_t)name) return c.get();
    } else if (SameName(c->name, name)) {
      return c.get();
    }
  }
  return nullptr;
}

// A popup created with a parent fails this test as well, so CreateWindowExA gives it no SDL
// window.
bool IsTopLevel(const Window& w) { return w.parent == nullptr && !(w.style & WS_CHILD); }

DWORD EffectiveStyle(DWORD style) {
  // An overlapped window always has a caption.
  if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CAPTION;
  return style;
}

// Each coordinate is cut to 16 bits, which keeps the sign for values from -32768 to 32767.
// PackPoint(-10, 20) gives 0x0014FFF6, and GET_X_LPARAM reads -10 back.
LPARAM PackPoint(int x, int y) { return MAKELONG((WORD)(SHORT)x, (WORD)(SHORT)y); }

// Handles are counted up and not recycled on destruction, so a stale handle finds no record
// instead of hitting a newer window. The counter is unguarded, so the caller must hold Lock().
HWND NewHandle() {
  auto& reg = Reg();
  uintptr_t id = reg.nextId;
  reg.nextId += 0x10;
  return reinterpret_cast<HWND>(id);
}

}  // namespace

// Recursive because locked functions call each other: SetWindowLongPtrA, for one, calls
// GetWindowLongPtrA while holding it.
std::recursive_mutex& Lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// Unaffected by changes to the wall clock. 5 s and 250000000 ns give 5250.
uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

DWORD CurrentThread() { return GetCurrentThreadId(); }

// Folds ASCII letters alone, so "Main" equals "MAIN" while bytes above 0x7F must match exactly. A
// null name matches nothing.
bool SameName(const std::string& a, const char* b) {
  if (!b) return false;
  size_t n = std::strlen(b);
  if (n != a.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Placeholders for windows of other processes are reported as missing, which keeps callers from
// treating them as real windows. Use the pointer only while Lock() is held; another thread may
// erase the record afterwards.
Window* FindWindowRecord(HWND window) {
  auto& reg = Reg();
  auto it = reg.windows.find(reinterpret_cast<uintptr_t>(window));
  if (it == reg.windows.end() || it->second->foreign) return nullptr;
  return it->second.get();
}

Window* WindowRecordOrError(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// SDL uses 0 for "no window", so it must not match records that have no SDL window.
Window* FindWindowBySdlId(uint32_t sdlId) {
  if (sdlId == 0) return nullptr;
  for (auto& [id, w] : Reg().windows)
    if (w->sdlId == sdlId && !w->foreign) return w.get();
  return nullptr;
}

// Returns handles, not pointers, so the caller can look each one up again after windows have gone.
// Windows in the middle of destruction are included, unlike in TopLevelWindows.
std::vector<HWND> WindowsOfThread(DWORD thread) {
  std::vector<HWND> out;
  for (auto& [id, w] : Reg().windows)
    if (!w->foreign && w->thread == thread) out.push_back(ToHandle(w.get()));
  return out;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> out;
  for (auto& [id, w] : Reg().windows)
    if (!w->foreign && !w->destroying && IsTopLevel(*w)) out.push_back(ToHandle(w.get()));
  return out;
}

HWND ActiveWindow() {
  Guard g(Lock());
  return Reg().active;
}

// Compares and clears under one lock, so a window activated in the meantime is not lost. No
// activation message is sent.
void ClearActiveIf(HWND window) {
  Guard g(Lock());
  if (Reg().active == window) Reg().active = nullptr;
}

// ---- geometry ---------------------------------------------------------------------------------

RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
  // The returned RECT holds the thickness of the frame on each side, not coordinates.
  style = EffectiveStyle(style);
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared. A plain
  // non-zero test would take a bordered window for a captioned one.
  const bool caption = (style & WS_CAPTION) == WS_CAPTION;
  int border = 0;
  // One base border is chosen, the sizing frame winning over the fixed one and that over the thin
  // one; the edge styles below add to it.
  if (style & WS_THICKFRAME)
    border = GetSystemMetrics(SM_CXSIZEFRAME);
  else if (caption || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    border = GetSystemMetrics(SM_CXFIXEDFRAME);
  else if (style & WS_BORDER)
    border = GetSystemMetrics(SM_CXBORDER);
  if (exStyle & WS_EX_CLIENTEDGE) border += GetSystemMetrics(SM_CXEDGE);
  if (exStyle & WS_EX_STATICEDGE) border += GetSystemMetrics(SM_CXBORDER);
  int top = border;
  // Caption and menu add to the top alone. With a border of 3 and a caption of 20 and no menu, the
  // insets are 3, 23, 3, 3.
  if (caption) top += (exStyle & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
  if (menu) top += GetSystemMetrics(SM_CYMENU);
  return RECT{border, top, border, border};
}

// Subtracts the frame from the window rectangle, in screen coordinates. A window at 100,100 to
// 740,580 with insets 3, 23, 3, 3 has its client area at 103,123 to 737,577.
RECT ClientScreenRect(const Window& w) {
  RECT in = FrameInsets(w.style, w.exStyle, w.menu != nullptr);
  RECT r{w.windowRect.left + in.left, w.windowRect.top + in.top, w.windowRect.right - in.right,
         w.windowRect.bottom - in.bottom};
  // A window smaller than its frame gets an empty client area instead of a negative size.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// SDL is touched on the video thread only. Elsewhere the call does nothing and the record alone
// holds the new style.
void ApplySdlStyle(Window& w) {
  if (!w.sdl || !IsVideoThread()) return;
  DWORD style = EffectiveStyle(w.style);
  SDL_SetWindowBordered(w.sdl, ((style & WS_CAPTION) == WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(w.sdl, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowAlwaysOnTop(w.sdl, w.topmost ? SDL_TRUE : SDL_FALSE);
}

// Callers change windowRect or the state flags first and then call this. It brings the SDL window
// into line, compares the result with what the window was last told, and sends WM_SIZE and WM_MOVE
// for the differences; a second call without changes sends nothing.
void SyncGeometry(HWND window) {
  bool sendSize = false, sendMove = false;
  WPARAM sizeKind = SIZE_RESTORED;
  SIZE size{};
  POINT position{};
  {
    Guard g(Lock());
    Window* w = FindWindowRecord(window);
    if (!w || w->destroying) return;
    RECT client = ClientScreenRect(*w);
    size = SIZE{client.right - client.left, client.bottom - client.top};
    position = POINT{client.left, client.top};
    // WM_MOVE reports a child's position relative to its parent's client area. With the parent's
    // client origin at 103,123, a child client area at 113,143 is reported as 10,20.
    if (w->parent) {
      if (Window* p = FindWindowRecord(w->parent)) {
        RECT pc = ClientScreenRect(*p);
        position.x -= pc.left;
        position.y -= pc.top;
      }
    }
    if (w->sdl && IsVideoThread() && !w->minimized) {
      int sx = 0, sy = 0, sw = 0, sh = 0;
      SDL_GetWindowPosition(w->sdl, &sx, &sy);
      SDL_GetWindowSize(w->sdl, &sw, &sh);
      // The record may hold an empty client area, but SDL needs a size of at least 1 by 1.
      const int cw = std::max<int>(1, size.cx), ch = std::max<int>(1, size.cy);
      // Only a popup without a caption may turn into an SDL full-screen window, and not under the
      // dummy video driver.
      const bool fullDesktop = !VideoIsDummy() && (w->style & WS_POPUP) &&
                               (EffectiveStyle(w->style) & WS_CAPTION) != WS_CAPTION;
      int dw = 0, dh = 0, db = 0;
      DesktopSize(&dw, &dh, &db);
      const bool coversDesktop = fullDesktop && client.left == 0 && client.top == 0 && size.cx == dw && size.cy == dh;
      const bool isFull = (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
      // Switches only when the wanted mode differs from the current one, so repeated syncs leave
      // the screen mode alone.
      if (coversDesktop != isFull) SDL_SetWindowFullscreen(w->sdl, coversDesktop ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      // In full-screen mode SDL sets the size and position itself, so they are pushed only for a
      // normal window.
      if (!coversDesktop) {
        if (sw != cw || sh != ch) SDL_SetWindowSize(w->sdl, cw, ch);
        if (sx != client.left || sy != client.top) SDL_SetWindowPosition(w->sdl, client.left, client.top);
      }
    }
    if (w->minimized) return;  // WM_SIZE for minimising is sent by ShowWindow / the events
    sizeKind = w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    // After a minimize the window last heard SIZE_MINIMIZED, so it needs a WM_SIZE even when the
    // size is the same as before.
    if (!w->notified || w->notifiedMinimized || w->notifiedSize.cx != size.cx || w->notifiedSize.cy != size.cy) sendSize = true;
    if (!w->notified || w->notifiedPosition.x != position.x || w->notifiedPosition.y != position.y) sendMove = true;
    // The window record keeps its class by name, so the class style has to be looked up here.
    UINT classStyle = 0;
    for (auto& c : Reg().classes)
      if (SameName(c->name, w->className.c_str())) classStyle = c->style;
    // Either redraw flag marks the whole client area for painting, whichever dimension changed.
    // The first notification is left out.
    if (sendSize && w->notified && (classStyle & (CS_HREDRAW | CS_VREDRAW))) {
      w->invalid = true;
      w->invalidRect = RECT{0, 0, size.cx, size.cy};
    }
    // The new values are stored before the messages go out. A handler that calls back into
    // SyncGeometry then finds nothing changed and does not start an endless round.
    w->notified = true;
    w->notifiedMinimized = false;
    w->notifiedSize = size;
    w->notifiedPosition = position;
  }
  if (sendSize) Send(window, WM_SIZE, sizeKind, PackPoint(size.cx, size.cy));
  if (sendMove) Send(window, WM_MOVE, 0, PackPoint(position.x, position.y));
}

// ---- activation -------------------------------------------------------------------------------

void ActivateWindow(HWND window, bool active, bool minimized) {
  // Activating the window that is already active, or deactivating one that is not, returns below
  // without a message. Callers can therefore call this freely.
  HWND previous = nullptr;
  DWORD thread = 0;
  {
    Guard g(Lock());
    Window* w = FindWindowRecord(window);
    if (!w || w->destroying) return;
    thread = w->thread;
    auto& reg = Reg();
    if (active) {
      if (reg.active == window) return;
      previous = reg.active;
      // Changed before the messages are sent, so a handler asking GetActiveWindow already sees the
      // new window.
      reg.active = window;
    } else {
      if (reg.active != window) return;
      reg.active = nullptr;
    }
  }
  if (active) {
    // The old window hears of its loss before the new one hears of its gain. WM_ACTIVATEAPP
    // follows only when no window was active before, as a switch between two own windows does not
    // activate the application.
    if (previous) Send(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    Send(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    if (!previous) Send(window, WM_ACTIVATEAPP, TRUE, 0);
  } else {
    // The high word tells whether the window is minimized: MAKELONG(0, 1) gives 0x00010000.
    Send(window, WM_ACTIVATE, MAKELONG(WA_INACTIVE, minimized ? 1 : 0), 0);
    Send(window, WM_ACTIVATEAPP, FALSE, (LPARAM)thread);
  }
}

}  // namespace kywin

using namespace kywin;

// ---- classes ------------------------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // The name must be a real string, not an atom, and cbSize must match this structure exactly. A
  // return of 0 means failure, with the reason in the last error.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc ||
      wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Guard g(Lock());
  // The comparison ignores case, so "MAIN" is refused once "Main" is registered.
  if (FindClass(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_unique<WindowClass>();
  // The name is copied, so the caller's buffer may go away after registration.
  c->name = wc->lpszClassName;
  c->atom = Reg().nextAtom++;
  c->style = wc->style;
  c->procedure = wc->lpfnWndProc;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  ATOM atom = c->atom;
  Reg().classes.push_back(std::move(c));
  return atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Positional initialization, so the values must follow the field order of WNDCLASSEXA. The size
  // is filled in to pass the check there, and the small icon is null.
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                 wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                 wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  Guard g(Lock());
  WindowClass* c = FindClass(className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // CreateWindowExA raises this count and DestroyWindow lowers it. Removing a class in use would
  // leave its windows without a class to look up for style and cursor.
  if (c->windowCount > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& classes = Reg().classes;
  // Frees the class object, so c must not be used after this line.
  classes.erase(std::remove_if(classes.begin(), classes.end(), [c](auto& p) { return p.get() == c; }), classes.end());
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, LPWNDCLASSEXA out) {
  Guard g(Lock());
  WindowClass* c = FindClass(className);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->style;
  out->lpfnWndProc = c->procedure;
  // Registration does not record the extra byte counts or the menu name, so they are reported as
  // zero and null.
  out->cbClsExtra = out->cbWndExtra = 0;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = nullptr;
  // Hands back the caller's own pointer, not a copy, so it lives as long as the caller's string
  // does.
  out->lpszClassName = className;
  out->hIconSm = nullptr;
  return TRUE;
}

int GetClassNameA(HWND window, LPSTR buffer, int size) {
  Guard g(Lock());
  auto& reg = Reg();
  // Searches the registry directly instead of using FindWindowRecord, so a placeholder handle from
  // FindWindowA also yields its class name.
  auto it = reg.windows.find(reinterpret_cast<uintptr_t>(window));
  if (it == reg.windows.end() || !buffer || size <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const std::string& name = it->second->className;
  // One byte is kept for the terminator. "Window" with a size of 5 gives "Wind" and returns 4.
  int n = std::min<int>((int)name.size(), size - 1);
  std::memcpy(buffer, name.data(), (size_t)n);
  buffer[n] = 0;
  return n;
}

// ---- windows ------------------------------------------------------------------------------------

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Works in two phases: the record and its SDL window are made under the lock, then the creation
  // messages run without it. Null is returned on failure.
  HWND handle = nullptr;
  std::string classNameCopy;
  {
    Guard g(Lock());
    WindowClass* c = FindClass(className);
    if (!c) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && !FindWindowRecord(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Test hook: while the counter is above zero, a creation uses up one count and fails as if
    // memory had run out. It comes before the record is made, so there is nothing to undo.
    if (Testing().failCreations > 0) {
      --Testing().failCreations;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    handle = NewHandle();
    w->id = reinterpret_cast<uintptr_t>(handle);
    w->thread = CurrentThread();
    w->className = c->name;
    w->title = title ? title : "";
    // Visible, minimized and maximized live in separate fields, and GetWindowLongPtrA adds the
    // bits back. Keeping them here too would give two sources that can disagree.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    if (!(style & (WS_POPUP | WS_CHILD))) w->style |= WS_CAPTION | WS_CLIPSIBLINGS;
    w->exStyle = exStyle & ~WS_EX_TOPMOST;
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
    w->acceptFiles = (exStyle & WS_EX_ACCEPTFILES) != 0;
    w->procedure = c->procedure;
    w->parent = parent;
    // The menu argument has two meanings: for a child window it carries the control id, otherwise
    // a menu.
    w->menu = (style & WS_CHILD) ? nullptr : menu;
    w->controlId = (style & WS_CHILD) ? (LONG_PTR)(uintptr_t)menu : 0;
    w->instance = instance;
    // A default x replaces y as well, and a default width replaces the height, whatever the caller
    // passed for them.
    if (x == CW_USEDEFAULT) x = y = 64;
    if (width == CW_USEDEFAULT) {
      width = 640;
      height = 480;
    }
    width = std::max(0, width);
    height = std::max(0, height);
    // The record keeps screen coordinates, while the caller gives them relative to the parent's
    // client area. 10,20 in a parent whose client origin is 103,123 becomes 113,143.
    if (parent) {
      RECT pc = ClientScreenRect(*FindWindowRecord(parent));
      x += pc.left;
      y += pc.top;
    }
    w->windowRect = RECT{x, y, x + width, y + height};
    c->windowCount++;
    classNameCopy = c->name;
    // Moving the unique_ptr into the map leaves the object where it is, so this pointer stays
    // good.
    Window* raw = w.get();
    Reg().windows[w->id] = std::move(w);

    // Child windows, and windows created off the video thread or without video, exist as records
    // alone.
    if (IsTopLevel(*raw) && EnsureVideo() && IsVideoThread()) {
      RECT client = ClientScreenRect(*raw);
      // Created hidden, so nothing appears before the window procedure has handled WM_CREATE;
      // ShowWindow reveals it.
      Uint32 flags = SDL_WINDOW_HIDDEN;
      DWORD es = EffectiveStyle(raw->style);
      if ((es & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
      if (es & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
      if (raw->topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
      std::string utf8 = Cp932ToUtf8(raw->title.data(), raw->title.size());
      // SDL positions and sizes describe the area inside the frame, hence the client rectangle and
      // not windowRect.
      raw->sdl = SDL_CreateWindow(utf8.c_str(), client.left, client.top, std::max<int>(1, client.right - client.left),
                                  std::max<int>(1, client.bottom - client.top), flags);
      // Undoes the count and the record made above. The class lock is not taken until after this
      // point, so it needs no release.
      if (!raw->sdl) {
        c->windowCount--;
        Reg().windows.erase(raw->id);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      raw->sdlId = SDL_GetWindowID(raw->sdl);
    }
    // Paired with ClassLockRelease in DestroyWindow, which tests for a top-level window in the
    // same way. FindWindowA uses the class lock to notice windows of other processes.
    if (IsTopLevel(*raw)) ClassLockAcquire(classNameCopy);
  }

  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, (LONG)style, title, className, exStyle};
  // A zero answer refuses the window. DefWindowProcA answers TRUE, so a procedure that forwards
  // the message lets creation go on.
  if (Send(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
    DestroyWindow(handle);
    return nullptr;
  }
  // Here -1 refuses, and 0 means continue, the reverse of WM_NCCREATE.
  if (Send(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // The handler may have destroyed its own window during WM_CREATE.
  if (!IsWindow(handle)) return nullptr;
  if (style & WS_MAXIMIZE) {
    Guard g(Lock());
    if (Window* w = FindWindowRecord(handle)) {
      int dw, dh, db;
      DesktopSize(&dw, &dh, &db);
      w->maximized = true;
      w->windowRect = RECT{0, 0, dw, dh};
    }
  }
  SyncGeometry(handle);
  // Showing comes after the sync, so the window has been told its size by the time it appears.
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return handle;
}

// Children go first, then the window is hidden, told WM_DESTROY, cut off from its queues, told
// WM_NCDESTROY and finally erased. The record outlives both messages, so handlers can still read
// the window's data.
BOOL DestroyWindow(HWND window) {
  std::vector<HWND> children;
  {
    Guard g(Lock());
    Window* w = WindowRecordOrError(window);
    if (!w) return FALSE;
    // A window can be destroyed only by the thread that created it.
    if (w->thread != CurrentThread()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Covers a handler that calls DestroyWindow again during WM_NCDESTROY.
    if (w->destroying) return TRUE;
    // Handles are collected first because the recursive calls erase entries from the map being
    // walked.
    for (auto& [id, other] : Reg().windows)
      if (!other->foreign && other->parent == window) children.push_back(ToHandle(other.get()));
  }
  for (HWND child : children) DestroyWindow(child);
  {
    Guard g(Lock());
    Window* w = FindWindowRecord(window);
    // A child's handler may already have destroyed this window, which counts as success.
    if (!w) return TRUE;
    if (w->sdl && IsVideoThread()) SDL_HideWindow(w->sdl);
    w->visible = false;
    if (Reg().active == window) Reg().active = nullptr;
  }
  Send(window, WM_DESTROY, 0, 0);
  {
    Guard g(Lock());
    // From here on SyncGeometry, ActivateWindow, SetWindowPos and ShowWindow turn the window away.
    if (Window* w = FindWindowRecord(window)) w->destroying = true;
    RemoveWindowFromQueues(window);
  }
  Send(window, WM_NCDESTROY, 0, 0);
  {
    Guard g(Lock());
    Window* w = FindWindowRecord(window);
    if (!w) return TRUE;
    // Once the count is back to zero the class can be unregistered.
    if (WindowClass* c = FindClass(w->className.c_str())) c->windowCount--;
    if (IsTopLevel(*w)) ClassLockRelease(w->className);
    if (w->sdl) {
      ForgetSdlWindow(w->sdlId);
      if (IsVideoThread()) SDL_DestroyWindow(w->sdl);
    }
    // Frees the record, so w is dangling after this line.
    Reg().windows.erase(w->id);
  }
  return TRUE;
}

// A placeholder counts as a window for as long as another process holds its class lock. The name
// is copied so that this check runs without holding Lock().
BOOL IsWindow(HWND window) {
  std::string foreignClass;
  {
    Guard g(Lock());
    auto& reg = Reg();
    auto it = reg.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == reg.windows.end()) return FALSE;
    if (!it->second->foreign) return TRUE;
    foreignClass = it->second->className;
  }
  return ClassLockHeldElsewhere(foreignClass) ? TRUE : FALSE;
}

// Looks at the window's own flag and not at its parents'.
BOOL IsWindowVisible(HWND window) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  return (w && w->visible) ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  return (w && w->minimized) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND window) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  return (w && w->maximized) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  Guard g(Lock());
  Window* w = WindowRecordOrError(window);
  if (!w) return 0;
  // Placeholders have been rejected above, so the window belongs to this process.
  if (processId) *processId = GetCurrentProcessId();
  return w->thread;
}

// Searches this process's top-level windows first, lowest handle and so oldest first, then asks
// whether another process has a window of that class. A null class or title matches anything.
HWND FindWindowA(LPCSTR className, LPCSTR title) {
  {
    Guard g(Lock());
    for (auto& [id, w] : Reg().windows) {
      if (w->foreign || w->destroying || !IsTopLevel(*w)) continue;
      if (className && !IS_INTRESOURCE(className) && !SameName(w->className, className)) continue;
      // An atom is turned into the class name first, since window records store the name.
      if (className && IS_INTRESOURCE(className)) {
        WindowClass* c = FindClass(className);
        if (!c || !SameName(w->className, c->name.c_str())) continue;
      }
      if (title && w->title != title) continue;
      return ToHandle(w.get());
    }
  }
  // Other processes can be probed by class name alone. A title could not be checked there, so such
  // a search ends here.
  if (!className || IS_INTRESOURCE(className) || title) return nullptr;
  if (!ClassLockHeldElsewhere(className)) return nullptr;
  // A window of this class lives in another process: hand out a handle that stands for it.
  Guard g(Lock());
  // A placeholder made earlier is reused, so repeated searches return the same handle.
  for (auto& [id, w] : Reg().windows)
    if (w->foreign && SameName(w->className, className)) return ToHandle(w.get());
  auto w = std::make_unique<Window>();
  HWND handle = NewHandle();
  w->id = reinterpret_cast<uintptr_t>(handle);
  w->foreign = true;
  w->className = className;
  Reg().windows[w->id] = std::move(w);
  return handle;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>((uintptr_t)0x10000); }

// ---- window data ----------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  Guard g(Lock());
  Window* w = WindowRecordOrError(window);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: {
      DWORD s = w->style;
      if (w->visible) s |= WS_VISIBLE;
      if (w->minimized) s |= WS_MINIMIZE;
      if (w->maximized) s |= WS_MAXIMIZE;
      // Going through LONG extends the sign, as the 32-bit call would: WS_POPUP, 0x80000000, comes
      // back as a negative number.
      return (LONG_PTR)(LONG)s;
    }
    case GWL_EXSTYLE: {
      DWORD s = w->exStyle;
      if (w->topmost) s |= WS_EX_TOPMOST;
      if (w->acceptFiles) s |= WS_EX_ACCEPTFILES;
      return (LONG_PTR)(LONG)s;
    }
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->procedure);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->controlId;
  }
  // Zero can also be a genuine value, so the last error is what marks an unknown index.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  bool show = false, hide = false;
  LONG_PTR previous = 0;
  {
    Guard g(Lock());
    Window* w = WindowRecordOrError(window);
    if (!w) return 0;
    // Read before the switch overwrites the field, with the state bits already merged in for the
    // styles.
    previous = GetWindowLongPtrA(window, index);
    switch (index) {
      case GWL_STYLE: {
        DWORD s = (DWORD)value;
        bool visible = (s & WS_VISIBLE) != 0;
        // Minimized and maximized bits in the new value are dropped; those states change through
        // ShowWindow.
        w->style = s & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        if (!(w->style & (WS_POPUP | WS_CHILD))) w->style |= WS_CAPTION;
        // Both are worked out before the flag is overwritten, so SDL is called only on a real
        // change.
        show = visible && !w->visible;
        hide = !visible && w->visible;
        w->visible = visible;
        ApplySdlStyle(*w);
        break;
      }
      case GWL_EXSTYLE:
        w->exStyle = (DWORD)value & ~WS_EX_TOPMOST;  // top-most changes go through SetWindowPos
        w->acceptFiles = ((DWORD)value & WS_EX_ACCEPTFILES) != 0;
        break;
      case GWLP_WNDPROC: w->procedure = reinterpret_cast<WNDPROC>(value); break;
      case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); break;
      case GWLP_USERDATA: w->userData = value; break;
      case GWLP_ID: w->controlId = value; break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    // Visibility changed through the style sends no messages and does not activate, unlike
    // ShowWindow.
    if (w->sdl && IsVideoThread()) {
      if (show) SDL_ShowWindow(w->sdl);
      if (hide) SDL_HideWindow(w->sdl);
    }
  }
  return previous;
}

LONG GetWindowLongA(HWND window, int index) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE) {  // pointers do not fit 32 bits here
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return (LONG)GetWindowLongPtrA(window, index);
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Style bits are widened without sign, so 0x80000000 stays that value. The other indexes keep
  // their sign, and -1 stays -1.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return (LONG)SetWindowLongPtrA(window, index, (LONG_PTR)(DWORD)value);
  return (LONG)SetWindowLongPtrA(window, index, value);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  Guard g(Lock());
  Window* w = WindowRecordOrError(window);
  if (!w) return FALSE;
  // The title is kept in its original CP932 bytes and converted for SDL alone, so GetWindowTextA
  // returns what was set.
  w->title = text ? text : "";
  if (w->sdl && IsVideoThread()) SDL_SetWindowTitle(w->sdl, Cp932ToUtf8(w->title.data(), w->title.size()).c_str());
  return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !buffer || size <= 0) {
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  int n = std::min<int>((int)w->title.size(), size - 1);
  std::memcpy(buffer, w->title.data(), (size_t)n);
  buffer[n] = 0;
  return n;
}

// Counts bytes without the terminator, so a buffer for GetWindowTextA needs one more.
int GetWindowTextLengthA(HWND window) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  return w ? (int)w->title.size() : 0;
}

// ---- placement ----------------------------------------------------------------------------------

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The reverse of ClientScreenRect: a client area of 0,0 to 640,480 with insets 3, 23, 3, 3 grows
  // to -3,-23 to 643,483.
  RECT in = FrameInsets(style, exStyle, menu != FALSE);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Updates the record under the lock and notes what else is needed, then shows or hides, syncs and
// activates without it, because those steps send messages.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  bool activate = false, show = false, hide = false;
  {
    Guard g(Lock());
    Window* w = FindWindowRecord(window);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!(flags & SWP_NOMOVE)) {
      if (w->parent) {
        if (Window* p = FindWindowRecord(w->parent)) {
          RECT pc = ClientScreenRect(*p);
          x += pc.left;
          y += pc.top;
        }
      }
      // Moving keeps the current size, so a move without a resize shifts all four edges.
      LONG wdt = w->windowRect.right - w->windowRect.left, hgt = w->windowRect.bottom - w->windowRect.top;
      w->windowRect = RECT{x, y, x + wdt, y + hgt};
    }
    if (!(flags & SWP_NOSIZE)) {
      w->windowRect.right = w->windowRect.left + std::max(0, width);
      w->windowRect.bottom = w->windowRect.top + std::max(0, height);
      // Giving a size explicitly ends the maximized state.
      if (w->maximized) w->maximized = false;
    }
    if (!(flags & SWP_NOZORDER)) {
      // Top-most is the only lasting order kept. Other insertAfter values, except HWND_BOTTOM,
      // just raise a visible window, and not with SWP_NOACTIVATE.
      if (insertAfter == HWND_TOPMOST) w->topmost = true;
      else if (insertAfter == HWND_NOTOPMOST) w->topmost = false;
      ApplySdlStyle(*w);
      if (insertAfter != HWND_BOTTOM && w->sdl && w->visible && IsVideoThread() && !(flags & SWP_NOACTIVATE))
        SDL_RaiseWindow(w->sdl);
    }
    if (flags & SWP_SHOWWINDOW) show = !w->visible;
    if (flags & SWP_HIDEWINDOW) hide = w->visible;
    // The window has not been shown yet at this point, so a pending show counts as visible.
    activate = !(flags & SWP_NOACTIVATE) && IsTopLevel(*w) && (w->visible || show) && !w->minimized && !hide;
  }
  if (show) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (hide) ShowWindow(window, SW_HIDE);
  SyncGeometry(window);
  if (activate) ActivateWindow(window, true, false);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  if (!SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE)) return FALSE;
  // Marks the client area as needing paint; nothing is painted during this call.
  if (repaint) InvalidateRect(window, nullptr, TRUE);
  return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = w->windowRect;
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A minimized window reports an empty client area although its record keeps the normal
  // rectangle.
  if (w->minimized) {
    *rect = RECT{0, 0, 0, 0};
    return TRUE;
  }
  RECT c = ClientScreenRect(*w);
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !point) return FALSE;
  // With the client origin at 103,123, the client point 10,20 becomes 113,143; ScreenToClient
  // subtracts the same origin.
  RECT c = ClientScreenRect(*w);
  point->x += c.left;
  point->y += c.top;
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !point) return FALSE;
  RECT c = ClientScreenRect(*w);
  point->x -= c.left;
  point->y -= c.top;
  return TRUE;
}

// Returns whether the window was visible before, not whether the call worked. State changes happen
// under the lock, and messages follow in a fixed order: minimize, deactivation, size and move,
// activation.
BOOL ShowWindow(HWND window, int command) {
  bool wasVisible = false, sendMinimized = false, sendRestore = false, activate = false, deactivate = false;
  bool maximize = false;
  {
    Guard g(Lock());
    Window* w = FindWindowRecord(window);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = w->visible;
    const bool sdl = w->sdl && IsVideoThread();
    switch (command) {
      case SW_HIDE:
        if (sdl) SDL_HideWindow(w->sdl);
        w->visible = false;
        deactivate = Reg().active == window;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        if (sdl) {
          if (!w->visible) SDL_ShowWindow(w->sdl);
          SDL_MinimizeWindow(w->sdl);
        }
        w->visible = true;
        // Minimizing again sends no second WM_SIZE.
        if (!w->minimized) {
          w->minimized = true;
          sendMinimized = true;
        }
        deactivate = Reg().active == window;
        break;
      case SW_MAXIMIZE:
        if (sdl) {
          if (!w->visible) SDL_ShowWindow(w->sdl);
          SDL_MaximizeWindow(w->sdl);
        }
        w->visible = true;
        sendRestore = w->minimized;
        w->minimized = false;
        // Skipped when already maximized, so the rectangle is not set again.
        maximize = !w->maximized;
        activate = true;
        break;
      default: {  // the showing commands
        const bool noActivate = command == SW_SHOWNA || command == SW_SHOWNOACTIVATE;
        if (sdl) {
          if (!w->visible) SDL_ShowWindow(w->sdl);
          if (w->minimized || (command == SW_RESTORE && w->maximized)) SDL_RestoreWindow(w->sdl);
        }
        if (!w->visible) {
          // A window that was hidden has nothing drawn yet, so its whole client area is marked for
          // painting.
          RECT c = ClientScreenRect(*w);
          w->invalid = true;
          w->invalidRect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
        }
        w->visible = true;
        if (w->minimized) {
          w->minimized = false;
          sendRestore = true;
        }
        if (command == SW_RESTORE && w->maximized) w->maximized = false;
        activate = !noActivate && IsTopLevel(*w);
        break;
      }
    }
    if (maximize) {
      int dw, dh, db;
      DesktopSize(&dw, &dh, &db);
      w->maximized = true;
      w->windowRect = RECT{0, 0, dw, dh};
    }
  }
  if (sendMinimized) {
    {
      Guard g(Lock());
      // Noted before sending, so the next SyncGeometry after a restore sends WM_SIZE even if the
      // size is unchanged.
      if (Window* w = FindWindowRecord(window)) w->notifiedMinimized = true;
    }
    Send(window, WM_SIZE, SIZE_MINIMIZED, 0);
  }
  // IsIconic covers a window that was already minimized and so sent nothing above.
  if (deactivate) ActivateWindow(window, false, sendMinimized || IsIconic(window));
  if (sendRestore || maximize) {
    Guard g(Lock());
    if (Window* w = FindWindowRecord(window)) w->notified = false;  // send WM_SIZE again
  }
  // For a minimized window this returns before sending anything.
  SyncGeometry(window);
  // Comes last, so the window knows its size when it learns that it is active.
  if (activate) ActivateWindow(window, true, false);
  return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  bool paint = false;
  {
    Guard g(Lock());
    Window* w = WindowRecordOrError(window);
    if (!w) return FALSE;
    // WM_PAINT goes straight to the procedure, and only when something is waiting to be painted.
    // The mark is cleared by BeginPaint or ValidateRect, not here.
    paint = w->invalid && w->visible && !w->minimized;
  }
  if (paint) Send(window, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL BringWindowToTop(HWND window) {
  {
    Guard g(Lock());
    Window* w = WindowRecordOrError(window);
    if (!w) return FALSE;
    if (w->sdl && w->visible && IsVideoThread()) SDL_RaiseWindow(w->sdl);
    // A hidden, minimized or non-top-level window is not activated, yet the call still succeeds.
    if (!w->visible || w->minimized || !IsTopLevel(*w)) return TRUE;
  }
  ActivateWindow(window, true, false);
  return TRUE;
}

BOOL SetForegroundWindow(HWND window) { return BringWindowToTop(window); }
// Knows this process's windows only, so null is returned while another program is in front.
HWND GetForegroundWindow() { return ActiveWindow(); }

HWND SetActiveWindow(HWND window) {
  // Read before activation replaces it. Null can mean failure or that no window was active.
  HWND previous = ActiveWindow();
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!IsIconic(window) && IsWindowVisible(window)) ActivateWindow(window, true, false);
  return previous;
}

HWND GetActiveWindow() { return ActiveWindow(); }
// Keyboard focus is not tracked apart from activation, so both calls share one state.
HWND SetFocus(HWND window) { return SetActiveWindow(window); }
HWND GetFocus() { return ActiveWindow(); }

BOOL EnableWindow(HWND window, BOOL enable) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  BOOL wasDisabled = !w->enabled;
  w->enabled = enable != FALSE;
  // Reports whether the window was disabled before the call, not success.
  return wasDisabled;
}

// ---- painting -----------------------------------------------------------------------------------

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
  Guard g(Lock());
  Window* w = WindowRecordOrError(window);
  if (!w) return FALSE;
  RECT c = ClientScreenRect(*w);
  RECT whole{0, 0, c.right - c.left, c.bottom - c.top};
  RECT r = rect ? *rect : whole;
  // Clipped to the client area, so a rectangle wholly outside it changes nothing and still returns
  // TRUE.
  r.left = std::max(r.left, whole.left);
  r.top = std::max(r.top, whole.top);
  r.right = std::min(r.right, whole.right);
  r.bottom = std::min(r.bottom, whole.bottom);
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  if (!w->invalid) {
    w->invalidRect = r;
  } else {
    // One bounding rectangle is kept, not a list. 0,0 to 10,10 joined with 50,50 to 60,60 becomes
    // 0,0 to 60,60, including the space between.
    w->invalidRect.left = std::min(w->invalidRect.left, r.left);
    w->invalidRect.top = std::min(w->invalidRect.top, r.top);
    w->invalidRect.right = std::max(w->invalidRect.right, r.right);
    w->invalidRect.bottom = std::max(w->invalidRect.bottom, r.bottom);
  }
  w->invalid = true;
  return TRUE;
}

// The rectangle is ignored, and the whole window counts as painted.
BOOL ValidateRect(HWND window, const RECT*) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  w->invalid = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !w->invalid) {
    if (rect) *rect = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (rect) *rect = w->invalidRect;
  return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  if (!w || !paint) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::memset(paint, 0, sizeof(*paint));
  RECT c = ClientScreenRect(*w);
  // Without a pending area the whole client area is offered for painting.
  paint->rcPaint = w->invalid ? w->invalidRect : RECT{0, 0, c.right - c.left, c.bottom - c.top};
  paint->fErase = w->invalid ? TRUE : FALSE;
  // The device context is the window handle's own value, so nothing is allocated and EndPaint has
  // nothing to release.
  paint->hdc = reinterpret_cast<HDC>(w->id);
  // Cleared after the rectangle is read. An InvalidateRect made while painting therefore counts
  // towards the next WM_PAINT.
  w->invalid = false;
  return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

// ---- window procedures ----------------------------------------------------------------------------

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!procedure) return 0;
  return procedure(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // A zero here would make CreateWindowExA give up the window.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Done for its side effect: it clears the pending area, which would otherwise keep asking
      // for paint.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_MOUSEACTIVATE: return 1;  // MA_ACTIVATE
    case WM_SETCURSOR: {
      // The low word holds the hit-test code; outside the client area the class cursor does not
      // apply.
      if (LOWORD(lParam) != HTCLIENT) return FALSE;
      HCURSOR cursor = nullptr;
      {
        Guard g(Lock());
        Window* w = FindWindowRecord(window);
        if (!w) return FALSE;
        if (WindowClass* c = FindClass(w->className.c_str())) cursor = c->cursor;
      }
      if (!cursor) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_NCHITTEST: {
      // Screen coordinates, read with their sign because a window may lie left of or above the
      // origin.
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Guard g(Lock());
      Window* w = FindWindowRecord(window);
      if (!w) return HTNOWHERE;
      RECT c = ClientScreenRect(*w);
      if (p.x >= c.left && p.x < c.right && p.y >= c.top && p.y < c.bottom) return HTCLIENT;
      const RECT& r = w->windowRect;
      // The whole strip between the window's top and the client area counts as caption, menu and
      // border included.
      if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < c.top) return HTCAPTION;
      return HTNOWHERE;
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are reserved by Windows, so they are masked off: 0xF063
      // is treated as 0xF060, SC_CLOSE.
      switch (wParam & 0xFFF0) {
        // Sent as a message instead of destroying directly, so the window's own procedure can
        // refuse to close.
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); return 0;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 says that Alt is held. The key becomes SC_CLOSE, then WM_CLOSE, and each step can
      // be intercepted by the window procedure.
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_GETTEXTLENGTH: return GetWindowTextLengthA(window);
    // wParam is the buffer size including the terminator, and the result is the number of bytes
    // copied without it.
    case WM_GETTEXT: return GetWindowTextA(window, reinterpret_cast<LPSTR>(lParam), (int)wParam);
    case WM_SETTEXT: return SetWindowTextA(window, reinterpret_cast<LPCSTR>(lParam));
  }
  return 0;
}
