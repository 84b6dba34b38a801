// The window layer's services: cursor, keyboard state, clipboard text and global blocks,
// dropped files, display modes and desktop metrics, the screen-saver switch, the input method
// switch, and the per-user class locks behind FindWindowA across processes.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/testing_window.h"
#include "platform/win/window_internal.h"

namespace kywin {

// The state is created on first use and never freed, so references to it stay valid even while
// static objects are being destroyed at exit.
TestState& Testing() {
  static TestState* state = new TestState;
  return *state;
}

// ---- text conversion ----------------------------------------------------------------------------

namespace {

// Converts in one growing buffer and trims it to the bytes written. Null or empty text gives an
// empty string, and an encoding pair that iconv cannot open gives the input bytes back
// unconverted.
std::string Convert(const char* to, const char* from, const char* text, size_t length) {
  std::string out;
  if (!text || length == 0) return out;
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return std::string(text, length);
  // A first guess of four output bytes per input byte plus 16, so 10 bytes get 56. The E2BIG
  // branch below covers the case where that is too little.
  out.resize(length * 4 + 16);
  char* in = const_cast<char*>(text);
  size_t inLeft = length;
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    if (r != (size_t)-1) break;
    if (errno == E2BIG) {
      // The write position is kept as an offset because resize may move the buffer, which would
      // leave dst pointing into freed memory.
      size_t used = (size_t)(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // An invalid or incomplete sequence: one '?' for it, and go on after its first byte (or,
    // for UTF-8, after the whole character).
    if (outLeft == 0) continue;
    *dst++ = '?';
    --outLeft;
    size_t skip = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx. A three-byte character that CP932 lacks
    // moves skip from 1 to 3, so it becomes one '?' instead of three.
    if (std::strcmp(from, "UTF-8") == 0) {
      while (skip < inLeft && ((unsigned char)in[skip] & 0xC0) == 0x80) ++skip;
    }
    in += skip;
    inLeft -= skip;
  }
  out.resize((size_t)(dst - out.data()));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Cp932ToUtf8(const char* text, size_t length) { return Convert("UTF-8", "CP932", text, length); }
std::string Utf8ToCp932(const char* text, size_t length) { return Convert("CP932", "UTF-8", text, length); }

// ---- keyboard state -------------------------------------------------------------------------------

namespace {
// Two views, as on Windows: the asynchronous state follows the devices at once; the state of
// the thread follows the input messages as they are taken from the queue.
BYTE g_async[256];
// In both tables bit 0x80 means the key is down and bit 0 is the toggle. They are read and written
// under Lock().
BYTE g_sync[256];
POINT g_cursor{};

// Updates one key's down and toggle bits. Starting at 0x00, press, release, press, release gives
// 0x81, 0x01, 0x80, 0x00. A repeated key-down while 0x80 is set leaves the toggle alone, so
// auto-repeat does not flip it.
void SetIn(BYTE* keys, UINT vk, bool down) {
  vk &= 0xFF;
  if (down) {
    if (!(keys[vk] & 0x80)) keys[vk] ^= 1;  // toggled by each new press
    keys[vk] |= 0x80;
  } else {
    keys[vk] &= (BYTE)~0x80;
  }
}
}  // namespace

// Changes the asynchronous table only; the thread's view follows when the matching message goes
// through ApplyMessageToKeyState.
void SetKeyDown(UINT vk, bool down) {
  Guard g(Lock());
  SetIn(g_async, vk, down);
}

bool KeyIsDown(UINT vk) {
  Guard g(Lock());
  return (g_async[vk & 0xFF] & 0x80) != 0;
}

bool KeyIsDownSync(UINT vk) {
  Guard g(Lock());
  return (g_sync[vk & 0xFF] & 0x80) != 0;
}

// Brings g_sync up to date from one input message. It has to see messages in the order they are
// taken from the queue, or GetKeyState would report a key state that does not fit the message
// being handled. Other messages change nothing.
void ApplyMessageToKeyState(const MSG& m) {
  Guard g(Lock());
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      const UINT vk = (UINT)m.wParam & 0xFF;
      // In a key message's lParam, bits 16 to 23 hold the scan code and bit 24 the extended-key
      // flag.
      const UINT scan = ((DWORD)m.lParam >> 16) & 0xFF;
      const bool extended = ((DWORD)m.lParam >> 24) & 1;
      UINT side = 0;
      // Messages carry only the generic modifier code, so the side is worked out here. Right Shift
      // is told by its scan code 0x36, while right Ctrl and right Alt are told by the extended
      // flag.
      if (vk == VK_SHIFT) side = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
      if (vk == VK_CONTROL) side = extended ? VK_RCONTROL : VK_LCONTROL;
      if (vk == VK_MENU) side = extended ? VK_RMENU : VK_LMENU;
      if (side) {
        SetIn(g_sync, side, down);
        // Left and right codes differ only in the lowest bit (VK_LSHIFT is 0xA0, VK_RSHIFT 0xA1),
        // so side ^ 1 is the other one. The generic key is down while either side is: releasing
        // right Shift with left Shift still held leaves VK_SHIFT down.
        const bool either = (g_sync[side] & 0x80) || (g_sync[side ^ 1] & 0x80);
        if (either != ((g_sync[vk] & 0x80) != 0)) SetIn(g_sync, vk, either);
      } else {
        SetIn(g_sync, vk, down);
      }
      break;
    }
    case WM_LBUTTONDOWN: SetIn(g_sync, VK_LBUTTON, true); break;
    case WM_LBUTTONUP: SetIn(g_sync, VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: SetIn(g_sync, VK_RBUTTON, true); break;
    case WM_RBUTTONUP: SetIn(g_sync, VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: SetIn(g_sync, VK_MBUTTON, true); break;
    case WM_MBUTTONUP: SetIn(g_sync, VK_MBUTTON, false); break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      SetIn(g_sync, (HIWORD(m.wParam) & XBUTTON2) ? VK_XBUTTON2 : VK_XBUTTON1, m.message == WM_XBUTTONDOWN);
      break;
  }
}

void SetMouseButtonDown(UINT vk, bool down) { SetKeyDown(vk, down); }

// Stores the position that GetCursorPos answers with when it cannot ask SDL, that is, off the
// video thread or under the dummy driver.
void SetCursorScreenPosition(int x, int y) {
  Guard g(Lock());
  g_cursor = POINT{x, y};
}

// ---- cursor ---------------------------------------------------------------------------------------

namespace {

int g_cursorCount = 0;
HCURSOR g_currentCursor = nullptr;
bool g_cursorInitialised = false;
// Starts true so that the first ApplyCursor on the video thread pushes the state to SDL.
bool g_cursorDirty = true;
bool g_clipped = false;
RECT g_clip{};
// System cursors by resource id, created on first use and kept for reuse.
std::map<int, SDL_Cursor*> g_sdlCursors;

// Cursor and icon handles are plain numbers, a base plus a 16-bit resource id. The bases are
// 0x10000 apart, so the two ranges cannot overlap and no handle is null.
constexpr uintptr_t kCursorBase = 0x20000;
constexpr uintptr_t kIconBase = 0x30000;

// Maps the stock cursor ids to SDL's shapes. Any id not listed, 32512 included, gets the arrow.
SDL_SystemCursor SystemCursorFor(int id) {
  switch (id) {
    case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
    case 32514: return SDL_SYSTEM_CURSOR_WAIT;
    case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32648: return SDL_SYSTEM_CURSOR_NO;
    case 32649: return SDL_SYSTEM_CURSOR_HAND;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

}  // namespace

// Pushes the current cursor and its visibility to SDL, which is done on the video thread only. A
// call from another thread just leaves the state marked dirty for a later call on the video
// thread. ShowCursor and SetCursor call this while they hold the guard, so Lock() must be
// re-entrant.
void ApplyCursor() {
  Guard g(Lock());
  if (!IsVideoThread()) {
    g_cursorDirty = true;
    return;
  }
  // The default arrow is filled in once only. After that a null cursor is a choice made through
  // SetCursor and must stay null.
  if (!g_cursorInitialised) {
    g_cursorInitialised = true;
    if (!g_currentCursor) g_currentCursor = reinterpret_cast<HCURSOR>(kCursorBase + 32512);
  }
  if (!g_cursorDirty) return;
  g_cursorDirty = false;
  // Both conditions are needed: a null cursor hides the pointer even when the show count is 0 or
  // more, and a count of -1 hides any cursor.
  const bool visible = g_cursorCount >= 0 && g_currentCursor != nullptr;
  if (g_currentCursor) {
    // Undoes the handle arithmetic: kCursorBase + 32514 gives id 32514, the wait cursor.
    int id = (int)(reinterpret_cast<uintptr_t>(g_currentCursor) - kCursorBase);
    SDL_Cursor*& c = g_sdlCursors[id];
    if (!c) c = SDL_CreateSystemCursor(SystemCursorFor(id));
    if (c) SDL_SetCursor(c);
  }
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// Declared ahead because GetClipCursor needs it before its definition in the display section.
void DesktopSize(int* width, int* height, int* bits);

}  // namespace kywin

using namespace kywin;

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  // Only stock cursors can be loaded, so a module handle or a string name fails. The numeric id is
  // not checked here; an unknown one ends up as the arrow in SystemCursorFor.
  if (instance || !IS_INTRESOURCE(name)) {  // no cursor resources exist in this process
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(kCursorBase + (uintptr_t)name);
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (!IS_INTRESOURCE(name) || id < 32512 || id > 32518) {  // only the stock icons exist
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HICON>(kIconBase + id);
}

// The count starts at 0 and has no limits. Two calls with FALSE bring it to -2, and it takes two
// calls with TRUE to show the cursor again.
int ShowCursor(BOOL show) {
  Guard g(Lock());
  g_cursorCount += show ? 1 : -1;
  g_cursorDirty = true;
  ApplyCursor();
  return g_cursorCount;
}

HCURSOR SetCursor(HCURSOR cursor) {
  Guard g(Lock());
  // The very first call reports the arrow as the previous cursor, the same answer GetCursor gives
  // before any cursor is set.
  if (!g_cursorInitialised && !g_currentCursor) g_currentCursor = reinterpret_cast<HCURSOR>(kCursorBase + 32512);
  g_cursorInitialised = true;
  HCURSOR previous = g_currentCursor;
  // Programs may set the same cursor on every mouse move, so an unchanged handle skips the SDL
  // work.
  if (cursor != previous) {
    g_currentCursor = cursor;
    g_cursorDirty = true;
    ApplyCursor();
  }
  return previous;
}

HCURSOR GetCursor() {
  Guard g(Lock());
  return g_cursorInitialised ? g_currentCursor : reinterpret_cast<HCURSOR>(kCursorBase + 32512);
}

int TestWindowCursorCount() {
  Guard g(Lock());
  return g_cursorCount;
}

// Records the clip rectangle, then confines the mouse in SDL. The record comes first so that
// GetCursorPos clamps to it even when the call comes from a thread that may not touch the windows.
BOOL ClipCursor(const RECT* rect) {
  Guard g(Lock());
  g_clipped = rect != nullptr;
  if (rect) g_clip = *rect;
  if (!IsVideoThread()) return TRUE;
  for (HWND h : TopLevelWindows()) {
    Window* w = FindWindowRecord(h);
    if (!w || !w->sdl) continue;
    RECT c = ClientScreenRect(*w);
    // SDL confines the mouse relative to a window, so only a rectangle wholly inside the client
    // area can be passed on. With the client area at (100, 50), a clip of (110, 60) to (210, 160)
    // becomes x 10, y 10, width 100, height 100. Otherwise the window's confinement is removed.
    if (rect && rect->left >= c.left && rect->top >= c.top && rect->right <= c.right && rect->bottom <= c.bottom) {
      SDL_Rect r{rect->left - c.left, rect->top - c.top, rect->right - rect->left, rect->bottom - rect->top};
      SDL_SetWindowMouseRect(w->sdl, &r);
    } else {
      SDL_SetWindowMouseRect(w->sdl, nullptr);
    }
  }
  return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
  if (!rect) return FALSE;
  Guard g(Lock());
  if (g_clipped) {
    *rect = g_clip;
  } else {
    // With no clip set, the answer is the whole desktop.
    int w, h, b;
    DesktopSize(&w, &h, &b);
    *rect = RECT{0, 0, w, h};
  }
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  Guard g(Lock());
  // Elsewhere the last stored position is used, whether it came from SDL, SetCursorPos or
  // SetCursorScreenPosition.
  if (IsVideoThread() && !VideoIsDummy()) {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    g_cursor = POINT{x, y};
  }
  POINT p = g_cursor;
  if (g_clipped) {
    // Right and bottom edges are exclusive, so a clip from 0 to 640 allows x up to 639. std::max
    // keeps the upper bound from falling below the lower one for an empty rectangle, which
    // std::clamp requires.
    p.x = std::clamp<LONG>(p.x, g_clip.left, std::max(g_clip.left, g_clip.right - 1));
    p.y = std::clamp<LONG>(p.y, g_clip.top, std::max(g_clip.top, g_clip.bottom - 1));
  }
  *point = p;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  Guard g(Lock());
  g_cursor = POINT{x, y};
  if (IsVideoThread() && !VideoIsDummy()) SDL_WarpMouseGlobal(x, y);
  return TRUE;
}

// ---- keyboard ---------------------------------------------------------------------------------------

BOOL GetKeyboardState(LPBYTE state) {
  if (!state) return FALSE;
  Guard g(Lock());
  std::memcpy(state, g_sync, 256);
  return TRUE;
}

SHORT GetKeyState(int vk) {
  Guard g(Lock());
  BYTE k = g_sync[vk & 0xFF];
  // A key that is down and toggled, 0x81, becomes 0x8001, which is negative as a SHORT; callers
  // often test just the sign.
  return (SHORT)(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Reports the down bit only; the low bit stays 0 whatever the toggle is.
SHORT GetAsyncKeyState(int vk) {
  Guard g(Lock());
  return (SHORT)((g_async[vk & 0xFF] & 0x80) ? 0x8000 : 0);
}

// ---- clipboard ---------------------------------------------------------------------------------------

namespace {
// Id of the thread that has the clipboard open, 0 when it is closed.
DWORD g_clipboardThread = 0;
HGLOBAL g_clipboardData = nullptr;  // the last block GetClipboardData handed out

void DropClipboardData() {
  if (g_clipboardData) GlobalFree(g_clipboardData);
  g_clipboardData = nullptr;
}

// Checks that the calling thread is the one that opened the clipboard, and sets the last error if
// not. The caller must hold Lock().
bool ClipboardOpenHere() {
  if (g_clipboardThread != CurrentThread()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
  }
  return true;
}
}  // namespace

// The owning thread may open it again, but there is no nesting count: one CloseClipboard ends it.
// Ownership is taken after EnsureVideo, so a failed start leaves the clipboard closed.
BOOL OpenClipboard(HWND) {
  Guard g(Lock());
  if (g_clipboardThread && g_clipboardThread != CurrentThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!EnsureVideo()) return FALSE;
  g_clipboardThread = CurrentThread();
  return TRUE;
}

BOOL CloseClipboard() {
  Guard g(Lock());
  if (!ClipboardOpenHere()) return FALSE;
  g_clipboardThread = 0;
  // The block from GetClipboardData belongs to the clipboard and dies here, so callers must copy
  // the text before closing.
  DropClipboardData();
  return TRUE;
}

BOOL EmptyClipboard() {
  Guard g(Lock());
  if (!ClipboardOpenHere()) return FALSE;
  DropClipboardData();
  SDL_SetClipboardText("");
  return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Guard g(Lock());
  if (format != CF_TEXT || !EnsureVideo()) return FALSE;
  return SDL_HasClipboardText() ? TRUE : FALSE;
}

// Builds a new CP932 block from SDL's UTF-8 text on each call. The clipboard keeps ownership, and
// the next successful call frees the block handed out before.
HANDLE GetClipboardData(UINT format) {
  Guard g(Lock());
  if (!ClipboardOpenHere()) return nullptr;
  if (format != CF_TEXT || !SDL_HasClipboardText()) return nullptr;
  char* utf8 = SDL_GetClipboardText();
  if (!utf8) return nullptr;
  std::string text = Utf8ToCp932(utf8, std::strlen(utf8));
  SDL_free(utf8);
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8 + 1);
  for (size_t i = 0; i < text.size(); ++i) {  // Windows text uses CR LF line ends
    // Only a bare LF gains a CR: "a\nb" becomes "a\r\nb", while text that already has CR LF is not
    // doubled.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf.push_back('\r');
    crlf.push_back(text[i]);
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, crlf.size() + 1);
  if (!block) return nullptr;
  char* p = static_cast<char*>(GlobalLock(block));
  std::memcpy(p, crlf.data(), crlf.size());
  p[crlf.size()] = 0;
  GlobalUnlock(block);
  // The old block is freed only once the new one is complete, so a failed allocation leaves the
  // earlier handle valid.
  DropClipboardData();
  g_clipboardData = block;
  return block;
}

// Takes CP932 text, stores it in SDL's clipboard as UTF-8 and frees the block. The returned handle
// is therefore only a sign of success and must not be locked or read afterwards.
HANDLE SetClipboardData(UINT format, HANDLE data) {
  Guard g(Lock());
  if (!ClipboardOpenHere()) return nullptr;
  const char* p = format == CF_TEXT && data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t size = GlobalSize(data);
  const size_t length = strnlen(p, size);  // never past the block, terminated or not
  std::string utf8 = Cp932ToUtf8(p, length);
  GlobalUnlock(data);
  std::string lf;
  // CR is dropped only where LF follows, so a lone CR survives. This is the reverse of the step in
  // GetClipboardData.
  lf.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i)
    if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) lf.push_back(utf8[i]);
  const int result = SDL_SetClipboardText(lf.c_str());
  GlobalFree(data);  // the clipboard owns the block now; its text lives in SDL's clipboard
  return result == 0 ? data : nullptr;
}

// ---- dropped files ------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kDropMagic = 0x44524F50;  // "DROP"
struct DropRecord {
  uint32_t magic = kDropMagic;
  std::vector<std::string> names;
  POINT point{};
  bool client = true;
};
// Addresses of the drops that are still open. Handles are looked up here by value, so a finished
// or made-up handle is rejected without being dereferenced.
std::set<const void*>& LiveDrops() {
  static auto* drops = new std::set<const void*>;
  return *drops;
}
DropRecord* DropOf(HDROP drop) {
  Guard g(Lock());
  if (!LiveDrops().count(drop)) return nullptr;
  return reinterpret_cast<DropRecord*>(drop);
}
}  // namespace

// The record lives until DragFinish is called on the handle; whoever receives the handle has to do
// that.
HDROP kywin::MakeDrop(const std::vector<std::string>& names, POINT point, bool client) {
  auto* d = new DropRecord;
  d->names = names;
  d->point = point;
  d->client = client;
  Guard g(Lock());
  LiveDrops().insert(d);
  return reinterpret_cast<HDROP>(d);
}

void DragAcceptFiles(HWND window, BOOL accept) {
  Guard g(Lock());
  if (Window* w = FindWindowRecord(window)) w->acceptFiles = accept != FALSE;
}

// Index 0xFFFFFFFF asks for the number of files, and a null buffer asks for a name's length
// without its terminator. Otherwise the name is cut to fit: a 10-byte name with size 5 copies 4
// bytes and a zero, and returns 4.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size) {
  DropRecord* d = DropOf(drop);
  if (!d) return 0;
  if (index == 0xFFFFFFFFu) return (UINT)d->names.size();
  if (index >= d->names.size()) return 0;
  const std::string& name = d->names[index];
  if (!buffer) return (UINT)name.size();
  if (size == 0) return 0;
  const UINT n = (UINT)std::min<size_t>(name.size(), size - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = 0;
  return n;
}

// The result tells whether the drop fell in the client area. The point is filled in either way, so
// FALSE with a valid handle is not a failure.
BOOL DragQueryPoint(HDROP drop, LPPOINT point) {
  DropRecord* d = DropOf(drop);
  if (!d || !point) return FALSE;
  *point = d->point;
  return d->client ? TRUE : FALSE;
}

void DragFinish(HDROP drop) {
  DropRecord* d = DropOf(drop);
  if (!d) return;
  {
    Guard g(Lock());
    // Taken off the list before the delete, so later lookups fail and a second DragFinish on the
    // handle does nothing.
    LiveDrops().erase(d);
  }
  d->magic = 0;
  delete d;
}

// ---- display ------------------------------------------------------------------------------------------

namespace {

struct Mode {
  int width, height, bits, rate;
};
bool g_modeChanged = false;
Mode g_currentMode{};

// Lists the modes that EnumDisplaySettingsA numbers and ChangeDisplaySettingsA accepts. Both rely
// on the same list, so a mode found by enumeration can also be set.
std::vector<Mode> DisplayModes() {
  std::vector<Mode> base;
  if (EnsureVideo() && !VideoIsDummy()) {
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
      SDL_DisplayMode m{};
      if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
      Mode mode{m.w, m.h, 32, m.refresh_rate > 0 ? m.refresh_rate : 60};
      bool dup = false;
      // SDL can list one size and rate several times for different pixel formats. Since the depth
      // is forced to 32 here, those entries would be identical.
      for (const Mode& b : base) dup = dup || (b.width == mode.width && b.height == mode.height && b.rate == mode.rate);
      if (!dup) base.push_back(mode);
    }
  }
  if (base.empty()) {  // no real display: a fixed list
    static const int sizes[][2] = {{640, 480},  {800, 600},  {1024, 768}, {1280, 720}, {1280, 800},
                                   {1280, 1024}, {1366, 768}, {1600, 900}, {1920, 1080}};
    for (auto& s : sizes) base.push_back(Mode{s[0], s[1], 32, 60});
  }
  std::vector<Mode> modes;
  // All 32-bit modes come first, then the same sizes at 16 bits. The fixed list of 9 sizes gives
  // 18 modes, with index 9 being 640x480 at 16 bits.
  for (int bits : {32, 16})
    for (Mode m : base) {
      m.bits = bits;
      modes.push_back(m);
    }
  return modes;
}

// The desktop as it is without a mode change of this process.
void RegistryDesktop(int* width, int* height, int* bits) {
  // The changed flag is cleared for the length of one DesktopSize call. The guard must span all of
  // it, or another thread could see the unchanged desktop in between.
  Guard g(Lock());
  const bool changed = g_modeChanged;
  g_modeChanged = false;
  DesktopSize(width, height, bits);
  g_modeChanged = changed;
}

}  // namespace

// The first source that applies wins: a mode set by this process, the test override, the real
// display, and last 1920x1080. The depth is 32 unless one of the first two says otherwise.
void kywin::DesktopSize(int* width, int* height, int* bits) {
  Guard g(Lock());
  const TestState& t = Testing();
  if (g_modeChanged) {
    *width = g_currentMode.width;
    *height = g_currentMode.height;
    *bits = g_currentMode.bits;
    return;
  }
  if (t.desktopOverride) {
    *width = t.desktopWidth;
    *height = t.desktopHeight;
    *bits = t.desktopBits;
    return;
  }
  *width = 1920;
  *height = 1080;
  *bits = 32;
  if (EnsureVideo() && !VideoIsDummy()) {
    SDL_DisplayMode m{};
    if (SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0) {
      *width = m.w;
      *height = m.h;
    }
  }
}

int GetSystemMetrics(int index) {
  int w = 0, h = 0, b = 0;
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN: DesktopSize(&w, &h, &b); return w;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: DesktopSize(&w, &h, &b); return h;
    // The full-screen client height leaves out the 22-pixel caption, so a 1080-line desktop gives
    // 1058.
    case SM_CYFULLSCREEN: DesktopSize(&w, &h, &b); return h - 22;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CYCAPTION: return 22;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return 3;
    case SM_CYMENU: return 20;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME: return 8;
    case SM_CMOUSEBUTTONS: return 5;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CYSMCAPTION: return 16;
    case SM_MOUSEWHEELPRESENT: return 1;
    case SM_CMONITORS: return 1;
  }
  // Metrics not listed above report 0.
  return 0;
}

// Two special indexes ask for the current and the unchanged desktop. Other values count up from 0
// through DisplayModes(), and FALSE past the end is what stops a caller's loop.
BOOL EnumDisplaySettingsA(LPCSTR, DWORD index, LPDEVMODEA mode) {
  if (!mode) return FALSE;
  Mode m{};
  if (index == ENUM_CURRENT_SETTINGS) {
    DesktopSize(&m.width, &m.height, &m.bits);
    m.rate = 60;
  } else if (index == ENUM_REGISTRY_SETTINGS) {
    RegistryDesktop(&m.width, &m.height, &m.bits);
    m.rate = 60;
  } else {
    std::vector<Mode> modes = DisplayModes();
    if (index >= modes.size()) return FALSE;
    m = modes[index];
  }
  // Saved before the memset wipes it, so the caller's structure size is kept; a zero becomes the
  // full size.
  WORD size = mode->dmSize;
  std::memset(mode, 0, sizeof(*mode));
  mode->dmSize = size ? size : (WORD)sizeof(DEVMODEA);
  mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  mode->dmBitsPerPel = (DWORD)m.bits;
  mode->dmPelsWidth = (DWORD)m.width;
  mode->dmPelsHeight = (DWORD)m.height;
  mode->dmDisplayFrequency = (DWORD)m.rate;
  return TRUE;
}

// Changes only what this process reports as its desktop; no SDL mode switch is made here. A null
// mode returns to the unchanged desktop, and windows are told only if the size or depth really
// differs.
LONG ChangeDisplaySettingsA(LPDEVMODEA mode, DWORD flags) {
  Mode target{};
  if (mode) {
    int w, h, b;
    RegistryDesktop(&w, &h, &b);
    // Fields not flagged in dmFields come from the unchanged desktop, not from an earlier mode
    // change. The rate is set to 60 and plays no part in the search below.
    target = Mode{(mode->dmFields & DM_PELSWIDTH) ? (int)mode->dmPelsWidth : w,
                  (mode->dmFields & DM_PELSHEIGHT) ? (int)mode->dmPelsHeight : h,
                  (mode->dmFields & DM_BITSPERPEL) ? (int)mode->dmBitsPerPel : b, 60};
    bool found = false;
    for (const Mode& m : DisplayModes())
      found = found || (m.width == target.width && m.height == target.height && m.bits == target.bits);
    if (!found) return DISP_CHANGE_BADMODE;
    // A test stops here, before any state is touched.
    if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  }
  // Read before the switch, so that setting the same mode twice posts no second WM_DISPLAYCHANGE.
  int oldW, oldH, oldB;
  DesktopSize(&oldW, &oldH, &oldB);
  {
    Guard g(Lock());
    g_modeChanged = mode != nullptr;
    if (mode) g_currentMode = target;
  }
  int w, h, b;
  DesktopSize(&w, &h, &b);
  if (w != oldW || h != oldH || b != oldB) {
    // The handles are copied under the guard and the messages posted after it is released, so the
    // list cannot change during the loop.
    std::vector<HWND> windows;
    {
      Guard g(Lock());
      windows = TopLevelWindows();
    }
    for (HWND window : windows) PostMessageA(window, WM_DISPLAYCHANGE, (WPARAM)b, MAKELONG(w, h));
  }
  return DISP_CHANGE_SUCCESSFUL;
}

// ---- screen saver and input method ----------------------------------------------------------------------

namespace {
bool g_screenSaver = true;
bool g_imeEnabled = true;
}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT) {
  Guard g(Lock());
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      if (!pvParam) return FALSE;
      *static_cast<BOOL*>(pvParam) = g_screenSaver ? TRUE : FALSE;
      return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
      // The flag is recorded from any thread, but SDL is told only when the call comes from the
      // video thread.
      g_screenSaver = uiParam != 0;
      if (EnsureVideo() && IsVideoThread()) {
        if (g_screenSaver) SDL_EnableScreenSaver();
        else SDL_DisableScreenSaver();
      }
      return TRUE;
    case SPI_GETWORKAREA: {
      if (!pvParam) return FALSE;
      int w, h, b;
      // No taskbar is modelled, so the work area is the whole desktop.
      DesktopSize(&w, &h, &b);
      *static_cast<RECT*>(pvParam) = RECT{0, 0, w, h};
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

bool TestWindowScreenSaverActive() {
  Guard g(Lock());
  return g_screenSaver;
}

// One switch for the whole process; the window argument is ignored. The previous state is returned
// so the caller can restore it.
BOOL WINNLSEnableIME(HWND, BOOL enable) {
  Guard g(Lock());
  BOOL previous = g_imeEnabled ? TRUE : FALSE;
  g_imeEnabled = enable != FALSE;
  return previous;
}

bool kywin::InputMethodEnabled() {
  Guard g(Lock());
  return g_imeEnabled;
}

// ---- class locks ------------------------------------------------------------------------------------------

namespace {

// One entry per class name in this process. A positive count with fd at -1 means the class is in
// use here but the file lock was not obtained.
struct HeldLock {
  int fd = -1;
  int count = 0;
};
std::map<std::string, HeldLock>& HeldLocks() {
  static auto* locks = new std::map<std::string, HeldLock>;
  return *locks;
}

// Lowers ASCII letters only and ignores the locale, so every process derives the same name.
std::string Lowered(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

// A folder only this user can write to: $XDG_RUNTIME_DIR, else /tmp/kylib-<uid>.
std::string LockFolder() {
  const uid_t uid = getuid();
  struct stat st{};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    if (*runtime == '/' && lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && !(st.st_mode & 022))
      return runtime;
  }
  std::string folder = "/tmp/kylib-" + std::to_string(uid);
  // An existing folder is accepted at this point, because the checks on the next line decide
  // whether it can be used. They use lstat, so a symbolic link does not pass as a directory.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 022)) return "";
  return folder;
}

}  // namespace

// Gives the lock file path for a class, or an empty string when there is no usable folder. "My
// Game" becomes kylib-class-my%20game.lock. Processes must agree on this name, or they would not
// see each other's windows.
std::string kywin::ClassLockPath(const std::string& className) {
  const std::string folder = LockFolder();
  if (folder.empty()) return "";
  // Class names compare without case; every byte outside [A-Za-z0-9_-] is written as %XX so
  // that any CP932 name makes one safe file name. Long names keep a prefix and a hash.
  const std::string name = Lowered(className);
  std::string safe;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      safe.push_back((char)c);
    } else {
      safe.push_back('%');
      safe.push_back(hex[c >> 4]);
      safe.push_back(hex[c & 15]);
    }
  }
  // The shortened name is 140 characters plus a 17-character tail, 157 in all. The hash runs over
  // the whole lowered name, so long names with the same beginning still get different files.
  if (safe.size() > 160) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof tail, "-%016llx", (unsigned long long)h);
    safe = safe.substr(0, 140) + tail;
  }
  return folder + "/kylib-class-" + safe + ".lock";
}

void kywin::ClassLockAcquire(const std::string& className) {
  Guard g(Lock());
  HeldLock& held = HeldLocks()[Lowered(className)];
  // Later windows of the same class only raise the count. It rises even when the lock is not
  // obtained below, so each acquire still pairs with one release.
  if (held.count++ > 0) return;
  const std::string path = ClassLockPath(className);
  if (path.empty()) return;
  // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
  // after this process let go. O_NOFOLLOW refuses a symbolic link in the file's place.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // A probe of another process holds the lock for a moment only: try a few times.
  bool locked = false;
  // At most five tries with 2 ms pauses, about 10 ms in all, during which Lock() stays held.
  for (int attempt = 0; attempt < 5 && !locked; ++attempt) {
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) usleep(2000);
  }
  if (!locked) {  // another process has a window of this class: nothing to hold here
    close(fd);
    return;
  }
  held.fd = fd;
}

// The file lock goes when the last window of the class does. The file itself stays on disk for the
// next user, and releasing an unknown class does nothing.
void kywin::ClassLockRelease(const std::string& className) {
  Guard g(Lock());
  auto& locks = HeldLocks();
  auto it = locks.find(Lowered(className));
  if (it == locks.end()) return;
  if (--it->second.count > 0) return;
  if (it->second.fd >= 0) close(it->second.fd);  // closing releases the lock
  locks.erase(it);
}

bool kywin::ClassLockHeldElsewhere(const std::string& className) {
  {
    Guard g(Lock());
    auto it = HeldLocks().find(Lowered(className));
    // flock treats two separate opens of a file as rivals even within one process, so without this
    // check our own lock would look like another process's.
    if (it != HeldLocks().end() && it->second.fd >= 0) return false;
  }
  const std::string path = ClassLockPath(className);
  if (path.empty()) return false;
  // Opened without O_CREAT: if the file does not exist, no process has locked this class, and a
  // probe should not leave a file behind.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = false;
  // Only EWOULDBLOCK means that someone holds the lock; other errors count as not held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
  close(fd);  // also drops the probe's own lock
  return held;
}

bool TestWindowClassLockPath(const char* className, char* buffer, int size) {
  if (!className || !buffer || size <= 0) return false;
  std::string path = ClassLockPath(className);
  // The path must fit with its terminator: 40 characters need a size of at least 41. It is never
  // cut short.
  if (path.empty() || (int)path.size() >= size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

