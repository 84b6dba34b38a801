// The main window: its creation, its window procedure and the activation handling.
#include <cstdio>
#include <cstring>

#include "core/async.h"
#include "core/log.h"
#include "core/memory.h"
#include "frame/frame_state.h"
#include "kylib/KyLib.h"

namespace {

// Hooks are optional: one that is not set counts as returning 0.
int CallHook(int (*hook)()) { return hook ? hook() : 0; }

void PostCloseOnce() {
  WindowData& wd = WD();
  // One close message is enough, and closePosted also makes OnActivationMessage ignore further
  // activation changes.
  if (wd.closePosted || !wd.mainWindow) return;
  wd.closePosted = 1;
  PostMessageA(wd.mainWindow, WM_CLOSE, 0, 0);
}

void LogWindowRect(HWND window) {
  RECT r{};
  // If the query fails, the last known rectangle stays.
  if (GetWindowRect(window, &r)) WD().windowRect = r;
}

void OnActivationMessage(UINT message, WPARAM wParam) {
  WindowData& wd = WD();
  if (wd.quit || wd.closePosted) return;
  // Load threads waiting for the device are served first.
  while (QueuedMainThreadRequestCount() > 0) {
    ServeMainThreadRequests();
    // With several processors, giving up the time slice is enough; with one, a real pause lets the
    // waiting threads run and finish their requests.
    Sleep(Lib().processors > 1 ? 0 : 2);
  }
  const int fromApp = message == WM_ACTIVATEAPP;
  // Messages that arrive inside the pump are queued rather than applied in the middle of it.
  // During creation, or with a full queue, they are applied at once so that none is lost.
  if (wd.inPump && !wd.beingCreated && wd.activationCount < FRAME_ACTIVATION_QUEUE) {
    // The queue is a ring: read position 510 with 4 entries waiting gives 514 % 512 = 2.
    const int at = (wd.activationRead + wd.activationCount) % FRAME_ACTIVATION_QUEUE;
    wd.activations[at] = ActivationEntry{wParam, fromApp};
    ++wd.activationCount;
  } else {
    ApplyActivation(wParam, fromApp);
  }
}

void OnPaint(HWND window) {
  PAINTSTRUCT ps;
  RECT client{};
  GetClientRect(window, &client);
  RECT update{};
  // The update area must be read before BeginPaint, which clears it. No update rectangle is
  // treated like a full repaint.
  const bool whole = !GetUpdateRect(window, &update, FALSE) ||
                     (update.left <= 0 && update.top <= 0 && update.right >= client.right && update.bottom >= client.bottom);
  BeginPaint(window, &ps);
  const FrameSettings& set = Settings();
  WindowData& wd = WD();
  const FrameHooks& h = FrameHooksTable();
  // No pause picture exists here, so the frame is shown again whether active or not.
  if (set.windowMode && Lib().initialised && h.backBufferIsDrawScreen && h.backBufferIsDrawScreen()) {
    const DWORD now = (DWORD)GetMillisecondCount();
    // Partial repaints within 64 ms of the last one are only noted in paintPending, which limits
    // how often the frame is shown again. The unsigned difference stays right when the millisecond
    // counter wraps.
    if (whole || now - wd.paintTime >= 64) {
      CallHook(h.refreshLastFrame);
      wd.paintTime = now;
      wd.paintPending = 0;
    } else {
      wd.paintPending = 1;
    }
  }
  EndPaint(window, &ps);
}

// Keeps the client area at the screen's aspect ratio while the frame is dragged.
void OnSizing(WPARAM edge, RECT* r) {
  const FrameSettings& set = Settings();
  WindowData& wd = WD();
  if (!set.windowMode || !r || !wd.mainWindow) return;
  int sw, sh;
  ScreenSizeForWindow(&sw, &sh);
  RECT wr{}, cr{};
  GetWindowRect(wd.mainWindow, &wr);
  GetClientRect(wd.mainWindow, &cr);
  // A client rectangle starts at 0, 0, so its right and bottom are its size; the rest of the
  // window rectangle is the frame.
  const int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
  int cw = (r->right - r->left) - frameW, ch = (r->bottom - r->top) - frameH;
  // With a set or fixed size the client area is only capped at screen size times zoom, and the
  // aspect ratio is not enforced.
  if (set.windowSizeSet || set.fixedClientSize) {
    const int maxW = (int)(sw * set.zoomX), maxH = (int)(sh * set.zoomY);
    if (cw > maxW) cw = maxW;
    if (ch > maxH) ch = maxH;
  } else {
    const bool horizontalEdge = edge == 3 || edge == 6;  // WMSZ_TOP, WMSZ_BOTTOM
    // Dragging the top or bottom edge makes the height lead; otherwise the width does. For a 640 x
    // 480 screen a height of 600 gives a width of 800.
    if (horizontalEdge) cw = ch * sw / sh;
    else ch = cw * sh / sw;
    const int minimum = 128;
    // The shorter side is held at 128 or more and the other one recomputed: on a 640 x 480 screen
    // 133 x 100 becomes 170 x 128.
    if (cw < ch && cw < minimum) {
      cw = minimum;
      ch = cw * sh / sw;
    } else if (ch <= cw && ch < minimum) {
      ch = minimum;
      cw = ch * sw / sh;
    }
    const int dw = GetSystemMetrics(SM_CXSCREEN), dh = GetSystemMetrics(SM_CYSCREEN);
    // The window, frame included, may not exceed the desktop. Each cut recomputes the other side
    // to keep the ratio.
    if (cw + frameW > dw) {
      cw = dw - frameW;
      ch = cw * sh / sw;
    }
    if (ch + frameH > dh) {
      ch = dh - frameH;
      cw = ch * sw / sh;
    }
    // The dragged size becomes the new zoom: a client width of 800 on a 640-wide screen stores
    // 1.25 for both directions.
    Settings().zoomX = Settings().zoomY = (double)cw / sw;
  }
  const bool fromLeft = edge == 1 || edge == 4 || edge == 7;  // WMSZ_LEFT, TOPLEFT, BOTTOMLEFT
  const bool fromTop = edge == 3 || edge == 4 || edge == 5;   // WMSZ_TOP, TOPLEFT, TOPRIGHT
  // The edge being dragged takes up the correction, so the opposite edge stays in place.
  if (fromLeft) r->left = r->right - (cw + frameW);
  else r->right = r->left + cw + frameW;
  if (fromTop) r->top = r->bottom - (ch + frameH);
  else r->bottom = r->top + ch + frameH;
}

void HideCursorForMouse() {
  WindowData& wd = WD();
  if (wd.cursorShown) return;
  SetCursor(nullptr);
  ForceCursorCount(0);
}

}  // namespace

// ---- creation -------------------------------------------------------------------------------------

int CreateMainWindow() {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  // While this is set, ApplyActivation just records the active flag and runs no hooks, because
  // creating and showing the window already sends messages. It is still set when this function
  // returns.
  wd.beingCreated = 1;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = wd.instance;
  wc.hIcon = LoadIconA(wd.instance, MAKEINTRESOURCEA(set.iconId));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // the null brush: the library paints the client area itself
  wc.lpszClassName = wd.className;
  LogWrite("ウインドウクラスを登録します... ");
  if (RegisterClassExA(&wc)) {
    wd.classRegistered = 1;
    LogWrite("登録に成功しました\n");
  } else {
    wd.quit = 1;
  }
  if (!wd.title[0]) std::snprintf(wd.title, sizeof wd.title, "KyLib");
  int sw, sh;
  ScreenSizeForWindow(&sw, &sh);
  HWND window = nullptr;
  if (set.windowMode) {
    LogWrite("ウインドウモード起動用のウインドウを作成します\n");
    wd.cursorRequest = 1;
    const DWORD style = WindowModeStyle(), ex = WindowModeExStyle();
    RECT r{};
    // The frame size depends on both styles, so they are settled first. The title-bar height is
    // filled in by the same call.
    ComputeWindowModeRect(style, ex, 0, &r, &wd.titleBarHeight);
    window = CreateWindowExA(ex, wd.className, wd.title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             nullptr, nullptr, wd.instance, nullptr);
  } else {
    LogWrite("フルスクリーンモード用のウインドウを作成します\n");
    wd.cursorRequest = 0;
    window = CreateWindowExA(WS_EX_TOPMOST, wd.className, wd.title, WS_POPUP, 0, 0, sw, sh, nullptr, nullptr,
                             wd.instance, nullptr);
  }
  if (!window) {
    LogWrite("ウインドウの作成に失敗しました\n");
    wd.quit = 1;
    return -1;
  }
  // Messages sent during CreateWindowExA reach the procedure before this assignment, so
  // PostCloseOnce and OnSizing test for a null window.
  wd.mainWindow = window;
  LogWrite("ウインドウの作成に成功しました\n");
  LogWindowRect(window);
  if (set.hiddenWindow) {
    ShowWindow(window, SW_HIDE);
    LogWrite("ウインドウを表示します\n");
  } else {
    ShowWindow(window, SW_SHOW);
    // UpdateWindow sends the first WM_PAINT straight to the procedure without waiting for the
    // message pump.
    UpdateWindow(window);
  }
  return 0;
}

// ---- the window procedure ------------------------------------------------------------------------

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  const FrameHooks& h = FrameHooksTable();
  // The application's hook sees each message first. Once it sets handled, the library's own
  // bookkeeping for that message, such as the active flag or the click log, does not happen.
  if (set.messageHook) {
    int handled = 0;
    const LRESULT result = set.messageHook(static_cast<void*>(window), message, wParam, lParam, &handled);
    if (handled) return result;
  }
  switch (message) {
    case WM_CREATE: break;  // no window region is ever set here
    case WM_DESTROY:
      LogWrite("ウインドウが破棄されようとしています\n");
      wd.windowDestroyed = 1;
      PostQuitMessage(0);
      wd.quit = 1;
      LogWrite("ソフトを終了する準備が整いました\n");
      break;
    case WM_CLOSE:
      LogWrite("ウインドウを閉じようとしています\n");
      // With closeByApplication set the window stays open and only the request is recorded, unless
      // the termination steps are already running. Returning 0 keeps the default handler from
      // destroying it anyway.
      if (!set.closeByApplication || wd.ending == 1) DestroyWindow(window);
      // Only state 0 changes to 4, so a close during the termination steps does not overwrite
      // their state 1.
      if (wd.ending == 0) wd.ending = 4;
      return 0;
    case WM_MOVE:
      LogWindowRect(window);
      if (set.windowMode && !wd.modeChange) {
        RECT c{};
        GetClientRect(window, &c);
        // The message carries the client area's top-left corner as signed values, which can be
        // negative on a monitor left of or above the main one.
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        wd.clientScreen = RECT{x, y, x + c.right, y + c.bottom};
      }
      break;
    case WM_SIZE:
      LogWindowRect(window);
      // WaitWhileInactive reads this flag, so an active but minimised window still holds back
      // drawing.
      wd.minimized = wParam == SIZE_MINIMIZED;
      if (wParam != SIZE_MAXIMIZED) {
        UpdateWindowPlacement();
      } else if (set.windowMode && !wd.modeChange && !wd.beingCreated && set.toggleAllowed) {
        wd.toggleRequest = 1;  // the maximize box switches to full screen
      }
      break;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_ACTIVATEAPP:
      // Only the loss of activation is taken from this message; gaining it is left to WM_ACTIVATE.
      if (wParam != 0) break;
      OnActivationMessage(message, wParam);
      break;
    case WM_ACTIVATE: OnActivationMessage(message, wParam); break;
    case WM_SETCURSOR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: {
      int button = message == WM_LBUTTONDOWN ? 1 : message == WM_RBUTTONDOWN ? 2 : message == WM_MBUTTONDOWN ? 4 : 0;
      // Only presses are logged, with their position. When the log is full, new clicks are dropped
      // and the older ones stay.
      if (button && wd.clickCount < FRAME_CLICK_LOG)
        wd.clicks[wd.clickCount++] = ClickEntry{button, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (!wd.cursorShown) HideCursorForMouse();
      break;
    }
    case WM_DISPLAYCHANGE: {
      if (!set.windowMode || wd.modeChange) break;
      const int bits = (int)wParam, width = LOWORD(lParam), height = HIWORD(lParam);
      int sw = 640, sh = 480;
      if (h.getLogicalScreenSize) h.getLogicalScreenSize(&sw, &sh);
      const int depth = h.getColorBitDepth ? h.getColorBitDepth() : 16;
      if (width != sw || height != sh || bits != depth) {
        // A missing hook counts as restorable.
        const bool restorable = !h.restoreFunctionRegistered || h.restoreFunctionRegistered();
        const bool depthTo8 = bits == 8 && depth != 8;
        // The program closes when the screen cannot be restored, the depth is 24 bits or has
        // fallen to 8, or the desktop is smaller than the screen. A 640 x 480 screen at 16 bits
        // survives a change to 1024 x 768 at 32 bits and goes on to the hooks below.
        if (!restorable || bits == 24 || depthTo8 || width < sw || height < sh) {
          LogWrite("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
          LogWrite("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
          PostCloseOnce();
        } else {
          if (h.displayChanged) h.displayChanged(width, height, bits);
          CallHook(h.resumeMedia);
        }
      }
      wd.displayChanged = 1;
      break;
    }
    case WM_NCHITTEST:
      // The high word of lParam is y, so values up to 0x7FFFF are rows 0 to 7 at whatever x. The
      // value 5 is HTMENU, reported for this strip in full screen.
      if (!set.windowMode && h.hasDirect3DDevice && h.hasDirect3DDevice() && (DWORD)lParam <= 0x7FFFF) return 5;
      break;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
      // The message still goes on to the default handler afterwards, which the input method needs.
      if (h.characterInputMessage) h.characterInputMessage(window, message, wParam, lParam);
      break;
    case WM_SYSCHAR:
      // Character 13 in this message is Alt+Enter. Returning 0 keeps it from the default handler,
      // which would beep.
      if (wParam == 13 && set.toggleAllowed) {
        wd.toggleRequest = 1;
        return 0;
      }
      break;
    case WM_COMMAND: break;  // no menu or tool bar is ever made here
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing. Returning here keeps the screen saver and monitor power-off from starting.
      if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 1;
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The cast keeps the sign of the movement. Each message counts as one step whatever its
      // size, so a delta of 240 also adds 1.
      const SHORT delta = (SHORT)HIWORD(wParam);
      int& counter = message == WM_MOUSEWHEEL ? wd.wheel : wd.horizontalWheel;
      if (delta > 0) ++counter;
      else if (delta < 0) --counter;
      break;
    }
    case WM_SIZING:
      OnSizing(wParam, reinterpret_cast<RECT*>(lParam));
      return TRUE;
    case WM_MOVING:
      if (!set.windowMode && lParam) {
        // In full screen the proposed rectangle is replaced by the current one, so the window
        // cannot be dragged away.
        RECT* r = reinterpret_cast<RECT*>(lParam);
        GetWindowRect(window, r);
      }
      return TRUE;
    case WM_DROPFILES:
      AddDroppedFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case 0x3B9:  // MM_MCINOTIFY
      if (h.musicNotify) h.musicNotify(wParam, lParam);
      break;
    case 0x46F:
    case 0x470: wd.keyFlags[message - 0x46F] = wParam == 1 ? 1 : 0; break;
    case 0x505: break;  // socket notifications: the network layer is never started
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ---- activation ------------------------------------------------------------------------------------

void ApplyActivation(WPARAM wParam, int fromActivateApp) {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  const FrameHooks& h = FrameHooksTable();
  if (wd.beingCreated) {
    wd.active = LOWORD(wParam) != 0;
    return;
  }
  // WM_ACTIVATE puts the minimised state in the high word: 0x00000001 is active, while 0x00010001
  // exceeds 0xFFFF and counts as inactive.
  const int active = wParam > 0 && wParam <= 0xFFFF;  // a minimised activation counts as inactive
  // Losing focus can bring both WM_ACTIVATEAPP and WM_ACTIVATE; the second finds the state
  // unchanged, so media and device hooks do not run twice.
  if (active == wd.active) return;
  wd.active = active;
  if (active) {
    if (!set.windowMode) {
      if (Lib().initialised) {
        CallHook(h.restoreGraphicsDevice);
        wd.needsRestore = 0;
        CallHook(h.resumeMedia);
      }
    } else {
      if (h.hasDirect3DDevice && h.hasDirect3DDevice() && h.deviceCooperativeLevelLost && h.deviceCooperativeLevelLost())
        CallHook(h.restoreGraphicsDevice);
      // With alwaysRun the media were not paused on deactivation, so there is nothing to resume.
      if (!set.alwaysRun) CallHook(h.resumeMedia);
    }
    CallHook(h.reacquireInput);
  } else {
    if (set.windowMode) {
      if (!set.alwaysRun) CallHook(h.pauseMedia);
      CallHook(h.reacquireInput);
    } else if (!set.leaveOutGraphics) {
      CallHook(h.releaseGraphicsDevice);
      // A null mode returns the display to the settings stored in the registry, after the graphics
      // device has been released.
      ChangeDisplaySettingsA(nullptr, 0);
      if ((Lib().osCode > 0x107 || (h.usesSoftwareRendering && h.usesSoftwareRendering())) && wd.mainWindow)
        ShowWindow(wd.mainWindow, SW_MINIMIZE);
      if (h.hasDirectDraw && h.hasDirectDraw()) {
        CallHook(h.enableDesktopComposition);
        // Without a restore function the graphics could not be rebuilt later, so the program asks
        // to close and skips the remaining steps, including the callback.
        if (h.restoreFunctionRegistered && !h.restoreFunctionRegistered()) {
          LogWrite("復元関数が登録されていないため終了します\n");
          PostCloseOnce();
          return;
        }
        CallHook(h.pauseMedia);
        wd.needsRestore = 1;
      } else {
        if (!set.alwaysRun) CallHook(h.pauseMedia);
        CallHook(h.reacquireInput);
      }
    }
    // The cursor must be freed from the window's area, or the user could not reach other windows.
    if (wd.cursorClipped) {
      ClipCursor(nullptr);
      wd.cursorClipped = 0;
    }
  }
  CallHook(h.updateForceFeedback);
  if (!fromActivateApp && set.activationCallback) set.activationCallback(active, set.activationUser);
}

void WaitWhileInactive() {
  const FrameSettings& set = Settings();
  WindowData& wd = WD();
  // In window mode alwaysRun prevents the stop; in full screen it has no influence here. Without a
  // window there is no activation to wait for.
  const bool stops = (!wd.active || wd.minimized) && !set.noWindow && (!set.windowMode || !set.alwaysRun);
  if (!stops || wd.quit || !wd.mainWindow) return;
  wd.inactiveStart = (DWORD)GetMillisecondCount();
  wd.inactiveStartRecorded = 1;
  // The pump delivers the activation messages that end this wait. A nonzero result means the
  // library must end, so callers have to expect a return with the window still inactive.
  while (PumpMessages() == 0) {
    if (wd.active && !wd.minimized) break;
  }
}

// ---- state for the rest of the library -----------------------------------------------------------

int LibraryIsInitialised() { return Lib().initialised; }
int LibraryIsStarting() { return Lib().starting; }
int LibraryQuitRequested() { return WD().quit; }
int LibraryEndingState() { return WD().ending; }
HWND GetMainWindowHandle() { return WD().mainWindow; }
int IsWindowModeActive() { return Settings().windowMode; }
int IsMainWindowActive() { return WD().active; }
int IsMainWindowMinimized() { return WD().minimized; }
int IsNoWindowMode() { return Settings().noWindow; }
int IsAlwaysRun() { return Settings().alwaysRun; }
int IsWindowCloseRequested() { return WD().ending == 4 ? 1 : 0; }
int GetLogicalProcessorCount() { return Lib().processors; }
int GetOsCode() { return Lib().osCode; }
RECT GetMainClientScreenRect() { return WD().clientScreen; }
int GetTitleBarHeight() { return WD().titleBarHeight; }
// Other values of which give 0 instead of indexing outside the two flags.
int GetPrivateKeyFlag(int which) { return (which == 0 || which == 1) ? WD().keyFlags[which] : 0; }

int TakeMouseClick(int* button, int* x, int* y) {
  WindowData& wd = WD();
  if (wd.clickCount == 0) return -1;
  // Clicks come out oldest first. The rest move down one place, so the window procedure can keep
  // appending at clickCount; with a single click the move covers 0 bytes.
  const ClickEntry c = wd.clicks[0];
  std::memmove(wd.clicks, wd.clicks + 1, sizeof(ClickEntry) * (size_t)(wd.clickCount - 1));
  --wd.clickCount;
  if (button) *button = c.button;
  if (x) *x = c.x;
  if (y) *y = c.y;
  return 0;
}

int GetMouseWheelCounter(int horizontal, int reset) {
  // The reference lets the read and the reset act on the same counter. Without a reset the steps
  // keep adding up across calls.
  int& counter = horizontal ? WD().horizontalWheel : WD().wheel;
  const int value = counter;
  if (reset) counter = 0;
  return value;
}
