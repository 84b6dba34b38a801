// SDL's video and its events: starting video (a real display or the dummy driver), turning SDL
// events into window messages with Windows key codes, the test controls that inject events,
// and the presentation seam (KYLIB_EXIT_AFTER_FRAMES).
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/sdl_host.h"
#include "platform/win/testing_window.h"
#include "platform/win/window_internal.h"
#include "platform/win/window_sdl.h"

namespace kywin {

namespace {

// Leaves 0 once, in EnsureVideo, and nothing here sets it back, so a failed start is not retried.
int g_videoState = 0;  // 0 not tried, 1 running, -1 failed
bool g_videoDummy = true;
// The thread that started video. PumpSdlEvents returns at once on any other thread.
DWORD g_videoThread = 0;
// Set while PumpSdlEvents runs, so that a pump started from inside an event handler does nothing.
bool g_pumping = false;

// Files of a drop in progress (between SDL_DROPBEGIN and SDL_DROPCOMPLETE).
uint32_t g_dropWindow = 0;
// Names already converted by Utf8ToCp932, kept until FinishDrop swaps them out.
std::vector<std::string> g_dropNames;
bool g_dropOpen = false;

// An entry with vk 0 stands for a scancode that has no Windows key; OnKey and TestWindowInjectKey
// skip it.
struct KeyInfo {
  BYTE vk;        // Windows virtual key (generic for Shift, Control, Alt)
  BYTE side;      // left/right virtual key for the modifiers, else 0
  BYTE scan;      // set-1 scan code
  bool extended;  // E0 prefix
};

// SDL scancodes (USB positions) to Windows keys as on a Japanese (JIS) keyboard.
const KeyInfo* KeyTable() {
  // Static storage starts out zeroed, so each scancode not set below keeps vk 0.
  static KeyInfo table[SDL_NUM_SCANCODES];
  static bool built = false;
  if (built) return table;
  built = true;
  auto set = [](int sc, int vk, int scan, bool ext = false, int side = 0) {
    table[sc] = KeyInfo{(BYTE)vk, (BYTE)side, (BYTE)scan, ext};
  };
  // Indexed by letter, because SDL and Windows both number A to Z in sequence while scan codes do
  // not: 'B' is i = 1 and gets 0x30.
  static const BYTE letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) set(SDL_SCANCODE_A + i, 'A' + i, letterScan[i]);
  // SDL places 0 after 9, but '0' comes before '1' in Windows codes, so the loop covers 1 to 9
  // (scan 0x02 to 0x0A) and 0 is set by itself.
  for (int i = 0; i < 9; ++i) set(SDL_SCANCODE_1 + i, '1' + i, 0x02 + i);
  set(SDL_SCANCODE_0, '0', 0x0B);
  set(SDL_SCANCODE_RETURN, VK_RETURN, 0x1C);
  set(SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01);
  set(SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E);
  set(SDL_SCANCODE_TAB, VK_TAB, 0x0F);
  set(SDL_SCANCODE_SPACE, VK_SPACE, 0x39);
  set(SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C);
  set(SDL_SCANCODE_EQUALS, VK_OEM_7, 0x0D);         // ^
  set(SDL_SCANCODE_LEFTBRACKET, VK_OEM_3, 0x1A);    // @
  set(SDL_SCANCODE_RIGHTBRACKET, VK_OEM_4, 0x1B);   // [
  set(SDL_SCANCODE_BACKSLASH, VK_OEM_6, 0x2B);      // ]
  set(SDL_SCANCODE_NONUSHASH, VK_OEM_6, 0x2B);
  set(SDL_SCANCODE_SEMICOLON, VK_OEM_PLUS, 0x27);   // ;
  set(SDL_SCANCODE_APOSTROPHE, VK_OEM_1, 0x28);     // :
  set(SDL_SCANCODE_GRAVE, VK_OEM_AUTO, 0x29);       // hankaku/zenkaku
  set(SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33);
  set(SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34);
  set(SDL_SCANCODE_SLASH, VK_OEM_2, 0x35);
  set(SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A);
  // The scan codes run on from 0x3B to 0x44 for F1 to F10. F11 and F12 fall outside that run and
  // need their own lines.
  for (int i = 0; i < 10; ++i) set(SDL_SCANCODE_F1 + i, VK_F1 + i, 0x3B + i);
  set(SDL_SCANCODE_F11, VK_F1 + 10, 0x57);
  set(SDL_SCANCODE_F12, VK_F1 + 11, 0x58);
  // A table rather than a sum, because the last entry breaks the run: 0x6E is followed by 0x76.
  static const BYTE f13Scan[12] = {0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};
  for (int i = 0; i < 12; ++i) set(SDL_SCANCODE_F13 + i, VK_F1 + 12 + i, f13Scan[i]);
  set(SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true);
  set(SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46);
  set(SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45);
  set(SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true);
  set(SDL_SCANCODE_HOME, VK_HOME, 0x47, true);
  set(SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true);
  set(SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true);
  set(SDL_SCANCODE_END, VK_END, 0x4F, true);
  set(SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true);
  set(SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true);
  set(SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true);
  set(SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true);
  set(SDL_SCANCODE_UP, VK_UP, 0x48, true);
  set(SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true);
  set(SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true);
  set(SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37);
  set(SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A);
  set(SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E);
  set(SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true);
  // In order of the digits 1 to 9. Scan codes rise within a keypad row but fall from the bottom
  // row to the top one: 1 is 0x4F, 4 is 0x4B, 7 is 0x47.
  static const BYTE padScan[9] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int i = 0; i < 9; ++i) set(SDL_SCANCODE_KP_1 + i, VK_NUMPAD0 + 1 + i, padScan[i]);
  set(SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52);
  set(SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53);
  set(SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56);
  set(SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true);
  set(SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102, 0x73);  // ro (\ _)
  set(SDL_SCANCODE_INTERNATIONAL2, VK_OEM_COPY, 0x70);  // katakana/hiragana
  set(SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5, 0x7D);     // yen
  set(SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT, 0x79);   // henkan
  set(SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT, 0x7B);  // muhenkan
  set(SDL_SCANCODE_LANG1, VK_KANA, 0x72);
  set(SDL_SCANCODE_LANG2, VK_KANJI, 0x71);
  set(SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false, VK_LCONTROL);
  set(SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false, VK_LSHIFT);
  set(SDL_SCANCODE_LALT, VK_MENU, 0x38, false, VK_LMENU);
  set(SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true);
  set(SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true, VK_RCONTROL);
  set(SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false, VK_RSHIFT);
  set(SDL_SCANCODE_RALT, VK_MENU, 0x38, true, VK_RMENU);
  set(SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true);
  return table;
}

// Going through SHORT and WORD keeps a negative coordinate inside its own half: (-1, 5) becomes
// 0x0005FFFF, and the receiver gets -1 back by reading the low word as signed.
LPARAM PackPoint(int x, int y) { return MAKELONG((WORD)(SHORT)x, (WORD)(SHORT)y); }

// Built from the tracked key state, so a caller must record its own button change first.
// OnMouseButton does: a left press carries MK_LBUTTON and its release does not.
WPARAM MouseKeyFlags() {
  WPARAM flags = 0;
  if (KeyIsDown(VK_LBUTTON)) flags |= MK_LBUTTON;
  if (KeyIsDown(VK_RBUTTON)) flags |= MK_RBUTTON;
  if (KeyIsDown(VK_MBUTTON)) flags |= MK_MBUTTON;
  if (KeyIsDown(VK_XBUTTON1)) flags |= MK_XBUTTON1;
  if (KeyIsDown(VK_XBUTTON2)) flags |= MK_XBUTTON2;
  if (KeyIsDown(VK_SHIFT)) flags |= MK_SHIFT;
  if (KeyIsDown(VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

// An id that matches no window falls back to the active window. The result can still be null when
// none is active, so callers that post to it check first.
HWND TargetOf(uint32_t sdlId) {
  Guard g(Lock());
  if (Window* w = FindWindowBySdlId(sdlId)) return ToHandle(w);
  return ActiveWindow();
}

// Updates the key state first and looks for a window second, so a key released while no window can
// take the message does not stay marked as down.
void OnKey(const SDL_KeyboardEvent& e) {
  // The clamp keeps an out-of-range scancode from indexing outside the table.
  const KeyInfo& k = KeyTable()[std::clamp<int>(e.keysym.scancode, 0, SDL_NUM_SCANCODES - 1)];
  if (k.vk == 0) return;
  const bool down = e.type == SDL_KEYDOWN;
  // Must be read before the state changes below. For a modifier it is the left or right key that
  // counts, since the generic key may be down because of the other side.
  const bool wasDown = KeyIsDown(k.side ? k.side : k.vk);
  if (k.side) SetKeyDown(k.side, down);
  SetKeyDown(k.vk, down);
  if (k.side) {  // the generic key stays down while either side is
    // The left and right codes of each modifier differ in the lowest bit alone (VK_LSHIFT 0xA0,
    // VK_RSHIFT 0xA1). With both Shifts held, releasing the left one finds 0xA1 still down and
    // marks VK_SHIFT down again.
    const BYTE other = (BYTE)(k.side ^ 1);
    if (!down && KeyIsDown(other)) SetKeyDown(k.vk, true);
  }
  HWND window = TargetOf(e.windowID);
  if (!window) return;
  const bool alt = KeyIsDown(VK_MENU), ctrl = KeyIsDown(VK_CONTROL);
  // Alt without Ctrl makes a system key, and F10 (VK_F1 + 9) is one by itself. The last test is
  // for releasing Alt: the state is already up by then, so alt is false, yet the message must
  // still be WM_SYSKEYUP.
  const bool system = (alt && !ctrl) || k.vk == VK_F1 + 9 || (k.vk == VK_MENU && !ctrl);
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // The low word is the repeat count, and the scan code sits in bits 16 to 23. Pressing A gives
  // 0x001E0001 and releasing it gives 0xC01E0001.
  DWORD lp = 1u | ((DWORD)k.scan << 16);
  if (k.extended) lp |= 1u << 24;
  if (alt) lp |= 1u << 29;
  // Bit 30 says that the key was down before this message, which holds for every release and for
  // auto-repeat. Bit 31 marks the release itself.
  if (!down || e.repeat || wasDown) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  PostTo(window, message, k.vk, (LPARAM)lp);
}

void OnText(const SDL_TextInputEvent& e) {
  HWND window = TargetOf(e.windowID);
  if (!window) return;
  if (ImmOnTextInput(window, e.text)) return;  // the input method's finished text
  std::string bytes = Utf8ToCp932(e.text, std::strlen(e.text));
  // One message per byte, so a double-byte character arrives as two WM_CHARs, lead byte first. The
  // unsigned type keeps bytes from 0x80 up from turning negative in the wParam.
  for (unsigned char c : bytes) PostTo(window, WM_CHAR, c, 1);
}

void OnMouseMotion(const SDL_MouseMotionEvent& e) {
  HWND window = TargetOf(e.windowID);
  if (!window) return;
  POINT p{e.x, e.y};
  ClientToScreen(window, &p);
  // The cursor position is stored before any message goes out, so that a WM_SETCURSOR handler
  // asking for it gets the new point.
  SetCursorScreenPosition(p.x, p.y);
  Send(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
  PostTo(window, WM_MOUSEMOVE, MouseKeyFlags(), PackPoint(e.x, e.y));
}

void OnMouseButton(const SDL_MouseButtonEvent& e) {
  HWND window = TargetOf(e.windowID);
  const bool down = e.type == SDL_MOUSEBUTTONDOWN;
  UINT vk = 0, message = 0;
  // Both X buttons share one message pair, so the high word of wParam has to say which of them it
  // was.
  WPARAM extra = 0;
  switch (e.button) {
    case SDL_BUTTON_LEFT: vk = VK_LBUTTON; message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case SDL_BUTTON_MIDDLE: vk = VK_MBUTTON; message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    case SDL_BUTTON_RIGHT: vk = VK_RBUTTON; message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case SDL_BUTTON_X1: vk = VK_XBUTTON1; message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; extra = (WPARAM)XBUTTON1 << 16; break;
    case SDL_BUTTON_X2: vk = VK_XBUTTON2; message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP; extra = (WPARAM)XBUTTON2 << 16; break;
    // Returns before vk is used, so an unknown button changes no state and sends nothing.
    default: return;
  }
  // Comes before the window check so that a release is recorded even without a window, and before
  // MouseKeyFlags so that the flags include this change.
  SetMouseButtonDown(vk, down);
  if (!window) return;
  POINT p{e.x, e.y};
  ClientToScreen(window, &p);
  SetCursorScreenPosition(p.x, p.y);
  Send(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELONG(HTCLIENT, message));
  PostTo(window, message, MouseKeyFlags() | extra, PackPoint(e.x, e.y));
}

void OnWheel(const SDL_MouseWheelEvent& e) {
  HWND window = TargetOf(e.windowID);
  if (!window) return;
  int x = e.x, y = e.y;
  // A flipped device reports the opposite signs; negating them restores the usual direction.
  if (e.direction == SDL_MOUSEWHEEL_FLIPPED) {
    x = -x;
    y = -y;
  }
  POINT p{};
  GetCursorPos(&p);
  // Wheel messages carry screen coordinates, unlike the client coordinates of the other mouse
  // messages. The signed distance goes in the high word: y = -1 gives -120, stored as 0xFF88.
  if (y != 0) PostTo(window, WM_MOUSEWHEEL, MouseKeyFlags() | ((WPARAM)(WORD)(SHORT)(y * WHEEL_DELTA) << 16), PackPoint(p.x, p.y));
  if (x != 0) PostTo(window, WM_MOUSEHWHEEL, MouseKeyFlags() | ((WPARAM)(WORD)(SHORT)(x * WHEEL_DELTA) << 16), PackPoint(p.x, p.y));
}

// Unlike TargetOf, this ignores an unknown id: a move or a close must not land on whichever window
// is active. The cases that change the record look it up again under the lock and release it
// before sending messages or calling SyncGeometry.
void OnWindowEvent(const SDL_WindowEvent& e) {
  HWND window = nullptr;
  {
    Guard g(Lock());
    Window* w = FindWindowBySdlId(e.windowID);
    if (!w) return;
    window = ToHandle(w);
  }
  switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED: InvalidateRect(window, nullptr, TRUE); break;
    case SDL_WINDOWEVENT_MOVED: {
      {
        Guard g(Lock());
        Window* w = FindWindowRecord(window);
        // This break leaves the whole switch, so SyncGeometry is skipped too. The rectangle of a
        // minimized window is left alone.
        if (!w || w->minimized) break;
        RECT c = ClientScreenRect(*w);
        // The event gives the new client origin, while the record holds the outer rectangle, so
        // the difference is applied. If the client area was at x = 100 and the event says 130,
        // both sides move by 30 and the size stays.
        const LONG dx = e.data1 - c.left, dy = e.data2 - c.top;
        w->windowRect.left += dx;
        w->windowRect.right += dx;
        w->windowRect.top += dy;
        w->windowRect.bottom += dy;
      }
      SyncGeometry(window);
      break;
    }
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      {
        Guard g(Lock());
        Window* w = FindWindowRecord(window);
        if (!w || w->minimized || e.data1 <= 0 || e.data2 <= 0) break;
        RECT c = ClientScreenRect(*w);
        // Only the right and bottom edges move, by the change in client size, so the frame around
        // it keeps its width: from 640 to 800 adds 160. SDL can send both event kinds for one
        // resize; once the client area matches, the difference is 0.
        w->windowRect.right += e.data1 - (c.right - c.left);
        w->windowRect.bottom += e.data2 - (c.bottom - c.top);
      }
      SyncGeometry(window);
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED: {
      bool changed = false;
      {
        Guard g(Lock());
        Window* w = FindWindowRecord(window);
        // Sends WM_SIZE and deactivates only when the state really changes, so a repeated event,
        // or one for a window already marked minimized, has no effect.
        if (w && !w->minimized) {
          w->minimized = true;
          w->notifiedMinimized = true;
          changed = true;
        }
      }
      if (changed) {
        Send(window, WM_SIZE, SIZE_MINIMIZED, 0);
        ActivateWindow(window, false, true);
      }
      break;
    }
    case SDL_WINDOWEVENT_MAXIMIZED: {
      {
        Guard g(Lock());
        Window* w = FindWindowRecord(window);
        if (!w || w->maximized) break;
        w->maximized = true;
        w->minimized = false;
        w->notified = false;
      }
      SyncGeometry(window);
      break;
    }
    case SDL_WINDOWEVENT_RESTORED: {
      bool wasMinimized = false;
      {
        Guard g(Lock());
        Window* w = FindWindowRecord(window);
        if (!w || (!w->minimized && !w->maximized)) break;
        // Remembered before the flags are cleared, because coming back from minimized also needs a
        // repaint and activation, while coming back from maximized does not.
        wasMinimized = w->minimized;
        w->minimized = false;
        w->maximized = false;
        w->notified = false;
      }
      SyncGeometry(window);
      if (wasMinimized) {
        InvalidateRect(window, nullptr, TRUE);
        ActivateWindow(window, true, false);
      }
      break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      // Focus alone does not activate a minimized window; the restore event has to clear the flag
      // first.
      if (!IsIconic(window)) ActivateWindow(window, true, false);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST: ActivateWindow(window, false, IsIconic(window) != FALSE); break;
    case SDL_WINDOWEVENT_CLOSE: PostTo(window, WM_CLOSE, 0, 0); break;
    default: break;
  }
}

// Ends a drop either on SDL_DROPCOMPLETE or straight after a file that came without SDL_DROPBEGIN.
// The shared state is emptied before anything else, so the next drop starts fresh even when this
// one is discarded for lack of a window or names.
void FinishDrop() {
  HWND window = TargetOf(g_dropWindow);
  std::vector<std::string> names;
  names.swap(g_dropNames);
  g_dropOpen = false;
  if (!window || names.empty()) return;
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  HDROP drop = MakeDrop(names, p, true);
  // Once posted, the handle belongs to whoever receives WM_DROPFILES. If posting fails nobody will
  // get it, so it is freed here.
  if (!PostTo(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) DragFinish(drop);
}

void Translate(SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: OnKey(e.key); break;
    case SDL_TEXTINPUT: OnText(e.text); break;
    case SDL_TEXTEDITING: ImmOnTextEditing(TargetOf(e.edit.windowID), e.edit.text, e.edit.start, e.edit.length); break;
    case SDL_TEXTEDITING_EXT:
      if (e.editExt.text) {
        ImmOnTextEditing(TargetOf(e.editExt.windowID), e.editExt.text, e.editExt.start, e.editExt.length);
        // The extended event carries a heap string that the receiver must free, unlike the fixed
        // buffer of SDL_TEXTEDITING.
        SDL_free(e.editExt.text);
      }
      break;
    case SDL_MOUSEMOTION: OnMouseMotion(e.motion); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: OnMouseButton(e.button); break;
    case SDL_MOUSEWHEEL: OnWheel(e.wheel); break;
    case SDL_WINDOWEVENT: OnWindowEvent(e.window); break;
    case SDL_DROPBEGIN:
      g_dropOpen = true;
      g_dropWindow = e.drop.windowID;
      g_dropNames.clear();
      break;
    case SDL_DROPFILE:
      if (e.drop.file) {
        std::string name = Utf8ToCp932(e.drop.file, std::strlen(e.drop.file));
        SDL_free(e.drop.file);
        // Without an open drop, each file counts as a complete drop of its own and takes its
        // window from its own event.
        if (!g_dropOpen) g_dropWindow = e.drop.windowID;
        g_dropNames.push_back(std::move(name));
        if (!g_dropOpen) FinishDrop();
      }
      break;
    case SDL_DROPTEXT:
      // Dropped text is not passed on, but its string still has to be freed.
      if (e.drop.file) SDL_free(e.drop.file);
      break;
    case SDL_DROPCOMPLETE: FinishDrop(); break;
    default: break;
  }
}

void TranslateListener(const SDL_Event& e, void*) {
  // The copy is shallow: strings that Translate frees are those of the original event, so they
  // must not be used after this listener.
  SDL_Event copy = e;
  Translate(copy);
}

}  // namespace

bool EnsureVideo() {
  Guard g(Lock());
  if (g_videoState != 0) return g_videoState > 0;
  const bool automatic = !SdlHostVideoBackendForced();
  const bool dummy = SdlHostVideoBackend() == SdlVideoBackend::Dummy;
  // The hints must be set before SDL video starts. Among them, these keep SDL from installing its
  // own signal handlers and from raising a quit event when the last window closes.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Override priority is needed because an SDL_VIDEODRIVER environment variable would win over a
  // hint of normal priority.
  if (dummy) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
  bool started = SdlHostAcquire(SDL_INIT_VIDEO);
  // The fallback applies when the backend was not forced; a forced one that fails is reported as a
  // failure.
  if (!started && !dummy && automatic) {
    // A display was named but cannot be reached: go on headless.
    SdlHostRelease(SDL_INIT_VIDEO);
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    started = SdlHostAcquire(SDL_INIT_VIDEO);
  }
  if (!started) {
    SdlHostRelease(SDL_INIT_VIDEO);
    g_videoState = -1;
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  // The driver SDL really started decides, not the one requested. The offscreen driver counts as
  // dummy as well, since it shows nothing.
  g_videoDummy = !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
  g_videoThread = CurrentThread();
  g_videoState = 1;
  // The window layer takes the window, keyboard, mouse, text and drop events of the one pump.
  SdlHostAddListener(SdlEventGroup::Window, TranslateListener, nullptr);
  return true;
}

bool IsVideoThread() {
  Guard g(Lock());
  return g_videoState > 0 && g_videoThread == CurrentThread();
}

// Also true while video has not started or has failed.
bool VideoIsDummy() {
  Guard g(Lock());
  return g_videoState <= 0 || g_videoDummy;
}

// Drops the names gathered for a window that is going away. Otherwise FinishDrop would find the id
// unknown and hand the files to the active window.
void ForgetSdlWindow(uint32_t sdlId) {
  if (g_dropWindow == sdlId) {
    g_dropWindow = 0;
    g_dropNames.clear();
    g_dropOpen = false;
  }
}

void PumpSdlEvents() {
  // Handlers called from the pump send window messages, and a window procedure may pump again;
  // that inner call returns here.
  if (g_pumping || !IsVideoThread()) return;
  g_pumping = true;
  ApplyCursor();
  SdlHostPumpEvents();
  g_pumping = false;
}

}  // namespace kywin

using namespace kywin;

// Starts video if needed, then gives -1 for failure, 0 for a driver without a display and 1 for a
// real one.
int PlatformVideoMode() {
  if (!EnsureVideo()) return -1;
  return VideoIsDummy() ? 0 : 1;
}

// ---- the presentation seam ----------------------------------------------------------------------

namespace {
long g_frames = 0;
bool g_presentSeen = false;
bool g_exitPosted = false;

long ExitLimit() {
  Guard g(Lock());
  long& limit = Testing().exitAfterFrames;
  // A negative limit means that the environment has not been read yet. Storing 0 first makes this
  // happen once, and 0 stands for no limit.
  if (limit < 0) {
    limit = 0;
    if (const char* v = std::getenv("KYLIB_EXIT_AFTER_FRAMES")) {
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      // end equals v when there were no digits, so "abc" leaves the limit at 0, while "60" sets it
      // to 60.
      if (end != v && n > 0) limit = n;
    }
  }
  return limit;
}

// Posts one WM_CLOSE when the count reaches the limit: with a limit of 3, the third frame does it,
// and g_exitPosted silences later ones. If the given window has no record, the first visible
// top-level window gets the message.
void CountFrame(HWND window) {
  const long limit = ExitLimit();
  Guard g(Lock());
  ++g_frames;
  if (limit <= 0 || g_exitPosted || g_frames < limit) return;
  g_exitPosted = true;
  HWND target = FindWindowRecord(window) ? window : nullptr;
  if (!target) {
    for (HWND h : TopLevelWindows()) {
      if (IsWindowVisible(h)) {
        target = h;
        break;
      }
    }
  }
  if (target) PostTo(target, WM_CLOSE, 0, 0);
}
}  // namespace

SDL_Window* PlatformGetSDLWindow(HWND window) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  return w ? w->sdl : nullptr;
}

void PlatformNotifyFramePresented(HWND window) {
  {
    Guard g(Lock());
    if (!g_presentSeen) {
      g_presentSeen = true;
      // Frames pumped before this are forgotten: after five pumped frames, the first present
      // counts as frame 1.
      g_frames = 0;  // from the first present on, frames are presents
    }
  }
  CountFrame(window);
}

void PlatformNotifyFramePumped(HWND window) {
  {
    Guard g(Lock());
    // Once a program presents, its pumped frames no longer count, so a frame that is both
    // presented and pumped is not counted twice.
    if (g_presentSeen) return;
  }
  CountFrame(window);
}

void TestWindowSetExitAfterFrames(long frames) {
  Guard g(Lock());
  // Storing 0 for a negative value turns the limit off and also keeps ExitLimit from reading the
  // environment, which it does for negative values.
  Testing().exitAfterFrames = frames < 0 ? 0 : frames;
  g_frames = 0;
  g_presentSeen = false;
  g_exitPosted = false;
}

// ---- test injection -----------------------------------------------------------------------------

namespace {

// A null window means the active one. A result of 0 tells the inject functions that there is no
// target, and they return false.
uint32_t SdlIdFor(HWND window) {
  Guard g(Lock());
  if (!window) window = ActiveWindow();
  Window* w = FindWindowRecord(window);
  return w ? w->sdlId : 0;
}

// SDL_PushEvent gives 1 when queued, 0 when filtered out and a negative value on error, so both of
// the latter count as failure.
bool Push(SDL_Event& e) { return SDL_PushEvent(&e) == 1; }

bool PushWindowEvent(HWND window, Uint8 kind, int a = 0, int b = 0) {
  uint32_t id = SdlIdFor(window);
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.event = kind;
  e.window.data1 = a;
  e.window.data2 = b;
  return Push(e);
}

}  // namespace

// Queues the event as SDL would, so key state and messages change when the queue is pumped, not
// when this returns.
bool TestWindowInjectScancode(HWND window, int sdlScancode, bool down, bool repeat) {
  uint32_t id = SdlIdFor(window);
  if (!id || sdlScancode <= 0 || sdlScancode >= SDL_NUM_SCANCODES) return false;
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = (SDL_Scancode)sdlScancode;
  e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)sdlScancode);
  return Push(e);
}

bool TestWindowInjectKey(HWND window, UINT virtualKey, bool down) {
  const KeyInfo* table = KeyTable();
  // The lowest matching scancode wins. VK_RETURN therefore means the main Return key rather than
  // the keypad one, and VK_SHIFT the left Shift; VK_RSHIFT is found through side.
  for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc) {
    if (table[sc].vk == 0) continue;
    if (table[sc].vk == virtualKey || (table[sc].side && table[sc].side == virtualKey))
      return TestWindowInjectScancode(window, sc, down);
  }
  return false;
}

bool TestWindowInjectText(HWND window, const char* utf8) {
  uint32_t id = SdlIdFor(window);
  if (!id || !utf8) return false;
  const size_t length = std::strlen(utf8);
  size_t at = 0;
  while (at < length) {
    // Each event holds 31 bytes and a closing zero. With 36 bytes of three-byte characters, byte
    // 31 lies inside a character, so the first piece shrinks to 30 and the second takes the
    // remaining 6.
    size_t n = std::min<size_t>(length - at, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
    while (n > 0 && at + n < length && ((unsigned char)utf8[at + n] & 0xC0) == 0x80) --n;  // whole characters
    // Reached when the bytes hold no character start to cut at; without this the loop would not
    // advance. Pieces already pushed stay queued.
    if (n == 0) return false;
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    std::memcpy(e.text.text, utf8 + at, n);
    if (!Push(e)) return false;
    at += n;
  }
  return true;
}

// x and y are client coordinates; OnMouseMotion converts them to the screen.
bool TestWindowInjectMouseMove(HWND window, int x, int y) {
  uint32_t id = SdlIdFor(window);
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  return Push(e);
}

bool TestWindowInjectMouseButton(HWND window, int button, bool down, int x, int y) {
  uint32_t id = SdlIdFor(window);
  // The numbers are SDL's: 1 left, 2 middle, 3 right, 4 and 5 the X buttons, the same five that
  // OnMouseButton handles.
  if (!id || button < 1 || button > 5) return false;
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = id;
  e.button.button = (Uint8)button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  return Push(e);
}

bool TestWindowInjectWheel(HWND window, int horizontal, int vertical) {
  uint32_t id = SdlIdFor(window);
  if (!id) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = id;
  e.wheel.x = horizontal;
  e.wheel.y = vertical;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  return Push(e);
}

bool TestWindowInjectActivation(HWND window, bool active) {
  return PushWindowEvent(window, active ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}

bool TestWindowInjectMinimize(HWND window, bool minimized) {
  // The order matters: focus is lost when the window is already marked minimized, and in the line
  // below it is restored first because OnWindowEvent ignores focus gained by a minimized window.
  if (minimized) return PushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED) && PushWindowEvent(window, SDL_WINDOWEVENT_FOCUS_LOST);
  return PushWindowEvent(window, SDL_WINDOWEVENT_RESTORED) && PushWindowEvent(window, SDL_WINDOWEVENT_FOCUS_GAINED);
}

bool TestWindowInjectClose(HWND window) { return PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE); }
bool TestWindowInjectExpose(HWND window) { return PushWindowEvent(window, SDL_WINDOWEVENT_EXPOSED); }

bool TestWindowInjectDrop(HWND window, const char* const* utf8Paths, int count) {
  uint32_t id = SdlIdFor(window);
  if (!id || count < 0 || (count > 0 && !utf8Paths)) return false;
  SDL_Event e{};
  e.type = SDL_DROPBEGIN;
  e.drop.windowID = id;
  if (!Push(e)) return false;
  for (int i = 0; i < count; ++i) {
    SDL_Event f{};
    f.type = SDL_DROPFILE;
    f.drop.windowID = id;
    // Copied with SDL's allocator because Translate releases the string with SDL_free. If the push
    // fails, the copy is still owned here and is freed below.
    f.drop.file = SDL_strdup(utf8Paths[i] ? utf8Paths[i] : "");
    if (!Push(f)) {
      SDL_free(f.drop.file);
      return false;
    }
  }
  SDL_Event c{};
  c.type = SDL_DROPCOMPLETE;
  c.drop.windowID = id;
  return Push(c);
}

void TestWindowFailCreations(int count) {
  Guard g(Lock());
  Testing().failCreations = std::max(0, count);
}

void TestWindowSetDesktop(int width, int height, int bits) {
  Guard g(Lock());
  TestState& t = Testing();
  // A width or height of 0 or less turns the override off.
  t.desktopOverride = width > 0 && height > 0;
  t.desktopWidth = width;
  t.desktopHeight = height;
  t.desktopBits = bits > 0 ? bits : 32;
}
