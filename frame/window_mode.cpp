// Window mode and full screen, the window's styles, size, zoom and placement, the cursor
// display, clipboard text, dropped files and the layered-window update.
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "frame/frame_state.h"
#include "kylib/KyLib.h"

namespace {

// Base bits of one window style. WindowModeStyle and WindowModeExStyle OR the bits of the settings
// onto them.
struct StyleRow {
  DWORD style, exStyle;
};
const StyleRow kStyles[10] = {
    {0x80CA0000, 0x300}, {0x80080000, 0x300}, {0x80080000, 0},     {0x80CA0000, 0x80},  {0x80080000, 0x80},
    {0x80C80000, 0x100}, {0x80CA0000, 0x300}, {0x80CB0000, 0x300}, {0x81CB0000, 0x300}, {0x80CA0000, 0x100},
};

// An empty entry counts as success, so ChangeWindowMode returns 0 when no subsystem recreates the
// screen.
int CallHook(int (*hook)()) { return hook ? hook() : 0; }

bool Screen320() {
  const FrameHooks& h = FrameHooksTable();
  return (h.getScreen320Doubled && h.getScreen320Doubled()) || (h.getScreen320Emulated && h.getScreen320Emulated());
}

// The defaults go in first because the table's entry may be empty.
void LogicalScreenSize(int* width, int* height) {
  *width = 640;
  *height = 480;
  if (FrameHooksTable().getLogicalScreenSize) FrameHooksTable().getLogicalScreenSize(width, height);
}

// GetClientRect gives only a size, its corner being 0,0, so the corner comes from ClientToScreen.
// A 640 x 480 client area at (100, 130) is stored as {100, 130, 740, 610}. If the size can't be
// read, the old rectangle stays.
void StoreClientScreenRect() {
  WindowData& wd = WD();
  RECT c{};
  if (!GetClientRect(wd.mainWindow, &c)) return;
  POINT origin{0, 0};
  ClientToScreen(wd.mainWindow, &origin);
  wd.clientScreen = RECT{origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
}

// Null until SetLayeredConvertFunction is called; until then ConvertLayeredPixels accepts only its
// two built-in formats.
LayeredConvertFunction g_convert = nullptr;

}  // namespace

// ---- sizes and styles -------------------------------------------------------------------------------

void ScreenSizeForWindow(int* width, int* height) {
  // Either 320 mode gives a 640 x 480 window, whatever the logical size says.
  if (Screen320()) {
    *width = 640;
    *height = 480;
    return;
  }
  LogicalScreenSize(width, height);
}

DWORD WindowModeStyle() {
  const FrameSettings& set = Settings();
  // An index outside 0 to 9 falls back to row 0, here and in WindowModeExStyle; both must pick the
  // same row.
  const int index = (set.styleIndex >= 0 && set.styleIndex < 10) ? set.styleIndex : 0;
  DWORD style = kStyles[index].style;
  if (set.toggleAllowed) style |= WS_MAXIMIZEBOX;
  if (set.visibleStyle) style |= WS_VISIBLE;
  if (set.sizableFrame) style |= WS_THICKFRAME;
  return style;
}

DWORD WindowModeExStyle() {
  const FrameSettings& set = Settings();
  const int index = (set.styleIndex >= 0 && set.styleIndex < 10) ? set.styleIndex : 0;
  DWORD ex = kStyles[index].exStyle;
  if (set.hiddenWindow) ex |= WS_EX_TRANSPARENT;
  if (set.layeredWindow) ex |= WS_EX_LAYERED;
  return ex;
}

// The window-mode window rectangle: client size from the window-size setting or the screen
// size times the zoom, the frame of the style around it, centred on the desktop (or at the
// window-position setting). keepClient uses the window's current client size instead.
void ComputeWindowModeRect(DWORD style, DWORD exStyle, int keepClient, RECT* rect, int* titleBar) {
  FrameSettings& set = Settings();
  int sw, sh;
  ScreenSizeForWindow(&sw, &sh);
  int cw, ch;
  // The current client size wins over the window-size setting, but only once a window exists;
  // before that the settings decide.
  if (keepClient && WD().mainWindow) {
    RECT c{};
    GetClientRect(WD().mainWindow, &c);
    cw = c.right;
    ch = c.bottom;
  } else if (set.windowSizeSet) {
    if (set.fixedClientSize) {
      cw = set.windowWidth;
      ch = set.windowHeight;
    } else {
      // The requested size is turned into a zoom and written back to the settings, so this
      // calculation also changes what GetWindowZoom reports. A window size of 960 x 720 over a 640
      // x 480 screen stores 1.5 for both.
      set.zoomX = (double)set.windowWidth / sw;
      set.zoomY = (double)set.windowHeight / sh;
      cw = (int)(sw * set.zoomX);
      ch = (int)(sh * set.zoomY);
    }
  } else {
    cw = (int)(sw * set.zoomX);
    ch = (int)(sh * set.zoomY);
  }
  RECT r{0, 0, cw, ch};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  // The client area began at 0,0 and AdjustWindowRectEx grows the rectangle outwards, so top is
  // now negative by the height of the caption and upper frame: a top of -31 gives 31.
  if (titleBar) *titleBar = -r.top;
  const int ww = r.right - r.left, wh = r.bottom - r.top;
  // These are the sizes of the primary monitor. The client corner, at 0,0 until now, lands on (dx,
  // dy).
  const int dx = (GetSystemMetrics(SM_CXSCREEN) - ww) / 2, dy = (GetSystemMetrics(SM_CYSCREEN) - wh) / 2;
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
  // The position setting names the outer corner of the window, not of its client area; the
  // computed outer size is kept.
  if (set.windowPositionSet) {
    r = RECT{set.windowX, set.windowY, set.windowX + ww, set.windowY + wh};
  }
  *rect = r;
}

int DisplayOffersMode(int width, int height) {
  const FrameHooks& h = FrameHooksTable();
  if (h.displayOffersMode) return h.displayOffersMode(width, height);
  // Without the entry, the display's modes are searched for this exact size; colour depth and
  // refresh rate are not compared. dmSize must be set before the call, and the loop ends when the
  // index passes the last mode.
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i)
    if ((int)mode.dmPelsWidth == width && (int)mode.dmPelsHeight == height) return 1;
  return 0;
}

// Brings the display count to 0 (shown) or -1 (hidden), however far it had drifted.
void ForceCursorCount(int show) {
  // ShowCursor moves the count by one and returns the new value; its result is what the loops
  // steer by. Showing from -3 gives -2, then two more calls reach 0; showing from 3 gives 4, then
  // four hiding calls reach 0.
  int count = ShowCursor(show ? TRUE : FALSE);
  if (show) {
    while (count < 0) count = ShowCursor(TRUE);
    while (count > 0) count = ShowCursor(FALSE);
  } else {
    while (count >= 0) count = ShowCursor(FALSE);
    while (count < -1) count = ShowCursor(TRUE);
  }
}

int ApplyWindowStyle() {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  if (!wd.mainWindow) return -1;
  if (set.windowMode) {
    LogWrite("ウインドウスタイルをウインドウモード用に変更します... ");
    const DWORD style = WindowModeStyle(), ex = WindowModeExStyle();
    SetWindowLongA(wd.mainWindow, GWL_EXSTYLE, (LONG)ex);
    SetWindowLongA(wd.mainWindow, GWL_STYLE, (LONG)style);
    RECT r{};
    // With fixedClientSize the present client size is kept across the style change. The title bar
    // height is stored for UpdateWindowPlacement, which needs it for layered windows.
    ComputeWindowModeRect(style, ex, set.fixedClientSize, &r, &wd.titleBarHeight);
    // HWND_NOTOPMOST removes the topmost state that full screen sets, but does nothing to a window
    // without it; the second call then raises the window among the normal ones.
    SetWindowPos(wd.mainWindow, HWND_NOTOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
    SetWindowPos(wd.mainWindow, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
    if (!set.windowPositionSet) {  // keep the client area on the screen
      POINT origin{0, 0};
      ClientToScreen(wd.mainWindow, &origin);
      // Only the left and upper edges are corrected: a client corner at (-320, 10) moves the
      // window 320 to the right and leaves its height on the screen alone.
      int mx = origin.x < 0 ? -origin.x : 0, my = origin.y < 0 ? -origin.y : 0;
      if (mx || my) SetWindowPos(wd.mainWindow, nullptr, r.left + mx, r.top + my, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    // This must follow the last move, or the stored rectangle would describe the earlier position.
    StoreClientScreenRect();
    SetCursorVisible(1);
    LogWrite("完了\n");
  } else {
    LogWrite("ウインドウスタイルをフルスクリーンモード用に変更します... ");
    SetWindowLongA(wd.mainWindow, GWL_EXSTYLE, (LONG)WS_EX_TOPMOST);
    // Setting GWL_STYLE replaces the whole style, so the visible bit of a window already shown has
    // to be carried over.
    SetWindowLongA(wd.mainWindow, GWL_STYLE, (LONG)(WS_POPUP | (IsWindowVisible(wd.mainWindow) ? WS_VISIBLE : 0)));
    int sw, sh;
    ScreenSizeForWindow(&sw, &sh);
    wd.clientScreen = RECT{0, 0, sw, sh};
    ShowWindow(wd.mainWindow, SW_SHOW);
    UpdateWindow(wd.mainWindow);
    SetWindowPos(wd.mainWindow, HWND_TOPMOST, 0, 0, sw, sh, SWP_NOREDRAW);
    SetCursorVisible(0);
    LogWrite("完了\n");
  }
  SetActiveWindow(wd.mainWindow);
  // The posted message lets the window choose its cursor again without waiting for the mouse to
  // move.
  PostMessageA(wd.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(wd.mainWindow), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
  return 0;
}

int UpdateWindowPlacement() {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  // A minimised window keeps its placement: its client area is empty until it is restored.
  if (!wd.mainWindow || IsIconic(wd.mainWindow)) return -1;
  int sw, sh;
  if (!set.windowMode && Screen320()) {
    sw = 640;
    sh = 480;
  } else {
    LogicalScreenSize(&sw, &sh);
  }
  // The zoom applies in window mode only; full screen uses 1.0 and leaves the stored zoom alone.
  const double zx = set.windowMode ? set.zoomX : 1.0, zy = set.windowMode ? set.zoomY : 1.0;
  const int targetW = (int)(sw * zx), targetH = (int)(sh * zy);
  RECT wr{}, cr{};
  if (!GetWindowRect(wd.mainWindow, &wr) || !GetClientRect(wd.mainWindow, &cr)) return -1;
  wd.clientScreen.right = wd.clientScreen.left + cr.right;
  wd.clientScreen.bottom = wd.clientScreen.top + cr.bottom;
  // The frame's share is the outer size less the client size: 656 x 519 around 640 x 480 gives 16
  // and 39, added back to the new client size below.
  const int frameW = (wr.right - wr.left) - cr.right, frameH = (wr.bottom - wr.top) - cr.bottom;
  int cw, ch;
  if (set.windowSizeSet) {
    cw = set.windowWidth;
    ch = set.windowHeight;
    if (set.sizableFrame || set.fixedClientSize) {
      // For these windows the size setting is used once. During start-up it stays in force and
      // only the request to drop it is noted.
      if (Lib().starting) wd.dropWindowSizeAtEnd = 1;
      else set.windowSizeSet = 0;
    }
    // The requested size is capped at the zoomed screen: 800 x 600 with a target of 640 x 480
    // becomes 640 x 480.
    if (cw > targetW) cw = targetW;
    if (ch > targetH) ch = targetH;
  } else if (set.fixedClientSize) {
    // A fixed client area may shrink to the zoomed screen but is not enlarged to it.
    cw = cr.right < targetW ? cr.right : targetW;
    ch = cr.bottom < targetH ? cr.bottom : targetH;
  } else {
    cw = targetW;
    ch = targetH;
  }
  int x = wr.left, y = wr.top;
  int ww = cw + frameW, wh = ch + frameH;
  if (set.windowPositionSet) {
    x = set.windowX;
    y = set.windowY;
    // After start-up a position is used once, so later calls leave the window where the user has
    // moved it.
    if (!Lib().starting) set.windowPositionSet = 0;
  }
  if (set.layeredWindow) {
    // A layered window ignores the zoom and the size worked out above: it takes the screen size
    // plus the title bar height.
    ww = sw;
    wh = sh + wd.titleBarHeight;
  }
  MoveWindow(wd.mainWindow, x, y, ww, wh, TRUE);
  if (set.windowMode && !set.visibleStyle) {
    // The flag must be set first, since WindowModeStyle reads it to add WS_VISIBLE. It also keeps
    // this step from running again on the next call.
    set.visibleStyle = 1;
    ApplyWindowStyle();
  }
  return 0;
}

// ---- the public window functions -------------------------------------------------------------------

int ChangeWindowMode(int windowed) {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  const FrameHooks& h = FrameHooksTable();
  LogWrite("ChangeWindowMode実行 \n");
  windowed = windowed ? 1 : 0;
  if (windowed == set.windowMode) return 0;
  if (!windowed && wd.mainWindow) {
    int width, height;
    LogicalScreenSize(&width, &height);
    const bool is320 = width == 320 && height == 240;
    // Full screen is refused before any setting changes, so a failure leaves the mode as it was. A
    // 320 x 240 screen may pass without a matching mode, unless windowFor320 is set, because it is
    // doubled to 640 x 480 next.
    if (!DisplayOffersMode(width, height) && !(is320 && !set.windowFor320)) return -1;
    if (is320) {
      if (h.setScreen320Doubled) h.setScreen320Doubled(1);
      if (h.setLogicalScreenSize) h.setLogicalScreenSize(640, 480);
    }
  }
  set.visibleStyle = 1;
  set.windowMode = windowed;
  LogWrite(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
  // Before the window exists, recording the mode is enough.
  if (!wd.mainWindow) return 0;
  // The flag covers both steps, so messages sent while the style changes are handled with it set.
  // The style comes first, so that the screen is recreated for the window's new shape.
  wd.modeChange = 1;
  ApplyWindowStyle();
  const int result = CallHook(h.recreateScreen);
  wd.modeChange = 0;
  return result;
}

int SetWindowZoom(double x, double y) {
  FrameSettings& set = Settings();
  // A y of zero or less means the same zoom as x: (2, 0) becomes 2 by 2, while (0, 0) ends as 1.0
  // by 1.0.
  if (y <= 0) y = x;
  if (x == set.zoomX && y == set.zoomY) return 0;
  set.zoomX = x > 0 ? x : 1.0;
  set.zoomY = y > 0 ? y : 1.0;
  // A remaining window size would make ComputeWindowModeRect overwrite the new zoom.
  set.windowSizeSet = 0;
  if (set.windowMode && WD().mainWindow) ApplyWindowStyle();
  return 0;
}

double GetWindowZoom(double* x, double* y) {
  FrameSettings& set = Settings();
  if (set.zoomX <= 0) set.zoomX = 1.0;
  if (set.zoomY <= 0) set.zoomY = 1.0;
  const double zx = set.windowMode ? set.zoomX : 1.0, zy = set.windowMode ? set.zoomY : 1.0;
  if (x) *x = zx;
  if (y) *y = zy;
  return zx;
}

int SetCursorVisible(int flag) {
  WindowData& wd = WD();
  // A flag of -1 keeps the last request but applies it again, passing the early return below,
  // which corrects a display count changed elsewhere.
  if (flag != -1) wd.cursorRequest = flag ? 1 : 0;
  const int shown = wd.cursorRequest == 1;
  if (flag != -1 && shown == wd.cursorShown) return 0;
  ForceCursorCount(shown);
  if (wd.mainWindow)
    PostMessageA(wd.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(wd.mainWindow), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
  wd.cursorShown = shown;
  return 0;
}

// ---- clipboard ---------------------------------------------------------------------------------------

int ReadClipboardText(char* buffer, int bufferSize) {
  if (buffer && bufferSize <= 0) return -1;
  if (!OpenClipboard(WD().mainWindow)) return -1;
  // The clipboard keeps ownership of this handle: it is unlocked here, not freed, and its text
  // must be copied before CloseClipboard.
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* text = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (!text) {
    CloseClipboard();
    return -1;
  }
  const size_t blockSize = GlobalSize(data);
  // The search stops at the block's end, in case the text has no terminator.
  const size_t length = strnlen(text, blockSize);
  int result = 0;
  if (!buffer) {
    // A null buffer asks for a sufficient size. It comes from the block, which may be larger than
    // the text; a copy returns 0, not a length.
    result = (int)(blockSize + 1);
  } else {
    // At most bufferSize - 1 bytes, never half of a double-byte character.
    size_t n = 0;
    const int charSet = GetCharCodeKind();
    while (n < length) {
      const size_t step = (IsLeadByteValue((unsigned char)text[n], charSet) && n + 1 < length) ? 2 : 1;
      // With a bufferSize of 4 and two double-byte characters, the first fits, the second would
      // need 4 of the 3 usable bytes, so 2 bytes and the terminator are written.
      if (n + step > (size_t)bufferSize - 1) break;
      n += step;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
  }
  GlobalUnlock(data);
  CloseClipboard();
  return result;
}

int WriteClipboardText(const char* text) {
  if (!text) return -1;
  const size_t length = std::strlen(text);
  // The clipboard requires a movable block. It is filled before the clipboard is opened, so other
  // programs are locked out only briefly.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length + 1);
  if (!block) return -1;
  char* p = static_cast<char*>(GlobalLock(block));
  std::memcpy(p, text, length + 1);
  GlobalUnlock(block);
  if (!OpenClipboard(WD().mainWindow)) {
    // The clipboard has not taken the block over yet, so it is still this function's to free.
    GlobalFree(block);
    return -1;
  }
  EmptyClipboard();
  const bool ok = SetClipboardData(CF_TEXT, block) != nullptr;
  CloseClipboard();
  return ok ? 0 : -1;
}

// ---- dropped files ----------------------------------------------------------------------------------

void AddDroppedFiles(HDROP drop) {
  WindowData& wd = WD();
  // The index 0xFFFFFFFF asks for the number of files. Names are added after those of earlier
  // drops until the table is full; further ones are left out.
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count && wd.droppedCount < FRAME_DROPPED_FILES_MAX; ++i) {
    const UINT length = DragQueryFileA(drop, i, nullptr, 0);
    char* name = static_cast<char*>(MemAlloc((int)length + 1, "", 0));
    if (!name) break;  // this name and the rest of the drop are left out
    DragQueryFileA(drop, i, name, length + 1);
    wd.droppedFiles[wd.droppedCount++] = name;
  }
  // This releases the drop handle even when the loop stopped early, so the caller must not use it
  // afterwards.
  DragFinish(drop);
}

void ClearDroppedFilesInternal() {
  WindowData& wd = WD();
  for (int i = 0; i < wd.droppedCount; ++i) {
    MemFree(wd.droppedFiles[i]);
    wd.droppedFiles[i] = nullptr;
  }
  wd.droppedCount = 0;
}

int ClearDroppedFiles() {
  ClearDroppedFilesInternal();
  return 0;
}

int GetDroppedFileCount() { return WD().droppedCount; }

int GetDroppedFileName(int index, char* buffer, int bufferSize) {
  WindowData& wd = WD();
  if (index < 0 || index >= wd.droppedCount) return -1;
  const int length = (int)std::strlen(wd.droppedFiles[index]);
  if (!buffer) return length;
  // The terminator needs a byte too: a name of 10 bytes needs a buffer of 11. A smaller one is
  // left untouched, not filled with a shortened name.
  if (bufferSize <= length) return -1;
  std::memcpy(buffer, wd.droppedFiles[index], (size_t)length + 1);
  return length;
}

// ---- layered window --------------------------------------------------------------------------------

void SetLayeredConvertFunction(LayeredConvertFunction convert) { g_convert = convert; }

int ConvertLayeredPixels(const LayeredImage& image, uint32_t colorKey, uint32_t* out, int outPitch) {
  if (!image.pixels || !out || image.width <= 0 || image.height <= 0) return -1;
  // Both pitches are in bytes. A negative one is refused because the row offsets are computed
  // unsigned.
  if (image.pitch < 0 || outPitch < image.width * 4) return -1;
  const uint32_t key = colorKey & 0xFFFFFF;
  const unsigned char* src = static_cast<const unsigned char*>(image.pixels);
  auto row = [&](int y) { return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(out) + (size_t)y * outPitch); };
  if (image.bitsPerPixel == 32 && image.redMask == 0xFF0000 && image.greenMask == 0xFF00 && image.blueMask == 0xFF &&
      image.alphaMask == 0) {
    if (image.pitch < image.width * 4) return -1;
    for (int y = 0; y < image.height; ++y) {
      const uint32_t* s = reinterpret_cast<const uint32_t*>(src + (size_t)y * image.pitch);
      uint32_t* d = row(y);
      // Pixels of the key colour become 0, fully transparent; the others get full alpha.
      for (int x = 0; x < image.width; ++x) d[x] = (s[x] & 0xFFFFFF) == key ? 0 : (s[x] | 0xFF000000u);
    }
    return 0;
  }
  if (image.bitsPerPixel == 16 && image.redMask == 0xF800 && image.greenMask == 0x7E0 && image.blueMask == 0x1F &&
      image.alphaMask == 0) {
    if (image.pitch < image.width * 2) return -1;
    // The key is cut to the image's 5, 6 and 5 bits, so 0xFF00FF becomes 0xF81F. Keys that differ
    // only in the lost low bits match the same pixels.
    const uint16_t key565 = (uint16_t)(((key >> 19) & 0x1F) << 11 | ((key >> 10) & 0x3F) << 5 | ((key >> 3) & 0x1F));
    for (int y = 0; y < image.height; ++y) {
      const uint16_t* s = reinterpret_cast<const uint16_t*>(src + (size_t)y * image.pitch);
      uint32_t* d = row(y);
      for (int x = 0; x < image.width; ++x) {
        const uint32_t p = s[x];
        if (p == key565) {
          d[x] = 0;
          continue;
        }
        const uint32_t r5 = (p >> 11) & 0x1F, g6 = (p >> 5) & 0x3F, b5 = p & 0x1F;
        // The low bits stay zero, so white, 0xFFFF, becomes 0xFFF8FCF8.
        d[x] = 0xFF000000u + (r5 << 19) + (g6 << 10) + (b5 << 3);
      }
    }
    return 0;
  }
  // Other formats need the registered function, which must return 0 after writing 32-bit pixels to
  // out. The pass below applies the key in place and replaces whatever alpha it wrote.
  if (!g_convert || g_convert(image, out, outPitch) != 0) return -1;
  for (int y = 0; y < image.height; ++y) {
    uint32_t* d = row(y);
    for (int x = 0; x < image.width; ++x) d[x] = (d[x] & 0xFFFFFF) == key ? 0 : (d[x] | 0xFF000000u);
  }
  return 0;
}

int UpdateLayeredWindowImage(const LayeredImage& image, uint32_t colorKey) {
  // The window layer of this platform offers no layered windows: "user32" has no
  // UpdateLayeredWindow entry, so the window shows nothing of the image, as the library does
  // wherever that entry is missing. The pixel rules the update would use are
  // ConvertLayeredPixels above.
  (void)image;
  (void)colorKey;
  // Every call gets this result, so -1 here says nothing about the image's format.
  return -1;
}
