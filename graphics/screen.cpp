// Draw screens, the draw region, clear, flip, read-back, vertical-blank waits and device
// restore.
#include "graphics/screen.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/async.h"
#include "core/log.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/device_buffers.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/graphics_clients.h"
#include "graphics/image_filter.h"
#include "graphics/lights.h"
#include "graphics/shader_constants.h"
#include "graphics/shaders.h"
#include "kylib/KyLib.h"
#include "platform/gdi/window_dc.h"
#include "platform/win/windows.h"

namespace {

// Holds the current draw target, region and cached device surfaces in one shared state, and
// carries a frame from target selection to the window. Selecting a screen binds its surface, picks
// a depth surface that fits, then sets the region and view; presenting flushes the batch, ends the
// scene and shows the result through the swap chain, or through GDI in software mode. Read-back
// locks a rectangle of a screen until it is unlocked, one lock at a time. When the device is lost
// or the mode changes, dependent objects are released before the device and rebuilt after it, with
// graphs, fonts and models reached through the client table.
ScreenState g_screen;
std::vector<int> g_displayModes;  // width, height, bits, frequency per mode
bool g_displayModesBuilt = false;
constexpr UINT_PTR kFrontTimerId = 0x4B59;

// Both tests are needed: the mode can be hardware while no device exists, as between the release
// and the set-up in RecreateGraphicsDevice.
bool Hardware() { return HardwareMode() && GetD3DDevice(); }

int CallClient(int (*f)()) { return f ? f() : 0; }

void FrontTimerProc(HWND, UINT, UINT_PTR, DWORD);

// The callback arrives through the window's message loop, so the front screen is refreshed only
// while messages are being dispatched.
void StartFrontTimer() {
  HWND window = GetMainWindowHandle();
  if (!window) return;
  g_screen.frontTimer = SetTimer(window, kFrontTimerId, 32, FrontTimerProc);
}

// The timer works as a one-shot: it is killed first and armed again after the present, so a slow
// present cannot pile up ticks. drawScreen is tested again at the end because the refresh must
// stop once another screen is selected.
void FrontTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  g_screen.frontTimer = 0;
  if (g_screen.drawScreen != DRAW_SCREEN_FRONT) return;
  if (IsMainWindowActive()) {
    // In full screen the picture is kept in a separate surface that each present copies into the
    // back buffer, so drawing can go on building on the same image.
    if (!IsWindowModeActive() && Hardware()) UseSubBackBuffer();
    PresentScreenRect(static_cast<const RECT*>(nullptr));
  }
  if (g_screen.drawScreen == DRAW_SCREEN_FRONT) StartFrontTimer();
}

// Once a sub back buffer exists it stands in for the back buffer as the drawing target;
// PresentScreenRect copies it across.
IDirect3DSurface9* ScreenSurface() {
  GraphicsDevice& g = GD();
  return g.subBackBuffer ? g.subBackBuffer : g.backBuffer;
}

// False when no client has registered a describer or when the describer reports an error, so
// callers must not use info unless they cleared it beforehand.
bool DescribeGraph(int graph, int index, GraphTargetInfo* info) {
  const auto describe = GraphicsClientsTable().describeGraph;
  return describe && describe(graph, index, info) == 0;
}

// Enumerates once and keeps the result until FreeDisplayModeList drops it. Modes below 16 bits are
// left out, and the loop ends when Windows has no mode for the next index.
void BuildDisplayModes() {
  if (g_displayModesBuilt) return;
  g_displayModes.clear();
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
    if (mode.dmBitsPerPel < 16) continue;
    g_displayModes.insert(g_displayModes.end(), {(int)mode.dmPelsWidth, (int)mode.dmPelsHeight, (int)mode.dmBitsPerPel,
                                                 (int)mode.dmDisplayFrequency});
  }
  g_displayModesBuilt = true;
}

}  // namespace

ScreenState& SS() { return g_screen; }

// Returns the state to its defaults but carries the restore callbacks over, since the application
// registers them once and expects them to outlast a restart of the graphics. The region becomes
// the whole screen, in both its integer and float copies.
void ResetScreenState() {
  const auto graphRestore = g_screen.graphRestore;
  const auto before = g_screen.beforeRestore, after = g_screen.afterRestore;
  const int beforeArg = g_screen.beforeRestoreArg, afterArg = g_screen.afterRestoreArg;
  const int hookSet = g_screen.restoreHookSet;
  g_screen = ScreenState{};
  g_screen.graphRestore = graphRestore;
  g_screen.beforeRestore = before;
  g_screen.beforeRestoreArg = beforeArg;
  g_screen.afterRestore = after;
  g_screen.afterRestoreArg = afterArg;
  g_screen.restoreHookSet = hookSet;
  g_screen.width = GraphicsScreenWidth();
  g_screen.height = GraphicsScreenHeight();
  g_screen.regionRight = g_screen.width;
  g_screen.regionBottom = g_screen.height;
  g_screen.regionRightF = (float)g_screen.width;
  g_screen.regionBottomF = (float)g_screen.height;
}

void StopFrontScreenTimer() {
  if (g_screen.frontTimer) {
    KillTimer(GetMainWindowHandle(), kFrontTimerId);
    g_screen.frontTimer = 0;
  }
}

// Skips the device call when the same surface is already bound at that index, unless states are
// being forced. A null surface is always passed on, because null in the cache can also mean that
// the binding is unknown.
int SetRenderTargetCached(IDirect3DSurface9* surface, int index) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d || index < 0 || index > 15) return -1;
  if (!ForceStates() && g_screen.renderTargets[index] == surface && surface) return 0;
  // Queued vertices belong to the old target, so they must be drawn before it is replaced.
  FlushVertexBatch();
  d->SetRenderTarget(index, surface);
  g_screen.renderTargets[index] = surface;
  // Direct3D 9 opens the viewport to the full surface when target 0 changes. The same rectangle is
  // sent through ApplyViewport, and SelectDrawScreen later narrows it to the draw region.
  if (index == 0 && surface) {
    g_screen.renderTarget0 = surface;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    D3DVIEWPORT9 vp{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    ApplyViewport(vp);
  }
  return 0;
}

// Needed when surfaces are released: a new surface could get the address of an old one, and the
// cache would then wrongly skip binding it.
void ForgetRenderTargetCache() {
  for (auto& t : g_screen.renderTargets) t = nullptr;
  g_screen.renderTarget0 = nullptr;
  g_screen.depthStencil = nullptr;
}

// Direct3D 9 needs a depth surface at least as large as the render target. For a graph the order
// is the chosen depth graph if it is large enough, the graph's own depth surface, then the
// screen's. A 1024 x 1024 graph without its own, against a 640 x 480 screen depth surface, ends up
// with none.
int SelectDepthSurface() {
  IDirect3DDevice9* d = GetD3DDevice();
  GraphicsDevice& g = GD();
  if (!d) return -1;
  IDirect3DSurface9* chosen = g.depthSurface;
  GraphTargetInfo depth{};
  const bool haveDepthGraph = g_screen.depthGraph >= 0 && DescribeGraph(g_screen.depthGraph, 0, &depth) && depth.depthSurface;
  if (g_screen.drawScreen < 0) {
    if (haveDepthGraph && depth.width >= g_screen.width && depth.height >= g_screen.height) chosen = depth.depthSurface;
  } else {
    GraphTargetInfo target{};
    DescribeGraph(g_screen.drawScreen, 0, &target);
    if (haveDepthGraph && depth.width >= target.width && depth.height >= target.height) chosen = depth.depthSurface;
    else if (target.depthSurface) chosen = target.depthSurface;
    else if (target.width > g.depthWidth || target.height > g.depthHeight) chosen = nullptr;
  }
  if (chosen == g_screen.depthStencil && !ForceStates()) return 0;
  FlushVertexBatch();
  d->SetDepthStencilSurface(chosen);
  g_screen.depthStencil = chosen;
  return 0;
}

// Switches drawing to the screen or to a drawable graph. An unknown or undrawable handle returns
// -1 before anything is changed, so the previous target stays in use.
int SelectDrawScreen(int screen) {
  if (!GraphicsStarted()) return -1;
  WaitWhileInactive();
  GraphTargetInfo info{};
  int width, height;
  if (screen == DRAW_SCREEN_BACK || screen == DRAW_SCREEN_FRONT) {
    width = GraphicsScreenWidth();
    height = GraphicsScreenHeight();
  } else if (screen == -3 || screen == -5) {
    // Accepted as the back buffer, without updating the screen size.
    width = g_screen.width;
    height = g_screen.height;
  } else {
    if (screen < 0 || !DescribeGraph(screen, 0, &info) || !info.drawable) return -1;
    width = info.width;
    height = info.height;
  }
  const int previous = g_screen.drawScreen;
  const int previousWidth = g_screen.width, previousHeight = g_screen.height;
  // Stored before the surfaces are bound, because SelectDepthSurface and ChangeDrawRegion read the
  // screen and its size from here.
  g_screen.drawScreen = screen;
  g_screen.width = width;
  g_screen.height = height;
  if (Hardware()) {
    FlushVertexBatch();
    EndDeviceScene();
    // The new target may be the very texture bound to stage 0, and Direct3D 9 does not support
    // sampling a texture while rendering to it.
    SetTextureCached(0, nullptr);
    GraphTargetInfo old{};
    // A multisampled graph is drawn in a surface of its own; on leaving it, the picture is
    // resolved into the plain surface so that it can be used as an image.
    if (previous >= 0 && DescribeGraph(previous, 0, &old) && old.multiSampleSurface && old.surface)
      GetD3DDevice()->StretchRect(old.multiSampleSurface, nullptr, old.surface, nullptr, D3DTEXF_NONE);
    IDirect3DSurface9* target = screen >= 0 ? (info.multiSampleSurface ? info.multiSampleSurface : info.surface) : ScreenSurface();
    SetRenderTargetCached(target, 0);
    SelectDepthSurface();
  }
  if (screen == DRAW_SCREEN_FRONT) {
    StopFrontScreenTimer();
    StartFrontTimer();
  }
  // A target of equal size keeps the draw region, any other size resets it to the whole target.
  // The region is applied again even when it is unchanged, because binding target 0 opened the
  // viewport to the full surface.
  if (previousWidth == width && previousHeight == height) {
    ChangeDrawRegion(g_screen.regionLeft, g_screen.regionTop, g_screen.regionRight, g_screen.regionBottom);
  } else {
    ChangeDrawRegion(0, 0, width, height);
  }
  ResetViewToScreen(width, height);
  return 0;
}

// Swaps reversed edges first, then clamps them to the current screen: on a 640-wide screen, left
// 700 and right 100 become 100 and 640. The float copies are kept in step with the integers.
int ChangeDrawRegion(int left, int top, int right, int bottom) {
  ScreenState& s = g_screen;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  left = clamp(left, s.width);
  right = clamp(right, s.width);
  top = clamp(top, s.height);
  bottom = clamp(bottom, s.height);
  s.regionLeft = left;
  s.regionTop = top;
  s.regionRight = right;
  s.regionBottom = bottom;
  s.regionLeftF = (float)left;
  s.regionTopF = (float)top;
  s.regionRightF = (float)right;
  s.regionBottomF = (float)bottom;
  // An empty region is a valid request, but no viewport of zero area is sent. The device keeps its
  // old viewport, and the drawing code has to test regionEmpty instead.
  if (left == right || top == bottom) {
    s.regionEmpty = 1;
    return 0;
  }
  s.regionEmpty = 0;
  if (HardwareMode()) {
    if (!GetD3DDevice()) return -1;
    D3DVIEWPORT9 vp{(DWORD)left, (DWORD)top, (DWORD)(right - left), (DWORD)(bottom - top), 0.0f, 1.0f};
    ApplyViewport(vp);
    RECT scissor{left, top, right, bottom};
    ApplyScissor(scissor);
  }
  // Passes centre and size: edges 100 and 300 give a centre of 200 and a width of 200.
  SetRegionViewport((right - left) / 2.0f + left, (bottom - top) / 2.0f + top, (float)(right - left), (float)(bottom - top));
  return 0;
}

// Clears to the background colour regardless of the draw region. A rectangle with a negative left
// or top counts as no rectangle, so the whole screen is cleared.
int EraseDrawScreen(const RECT* rect) {
  GraphicsDevice& g = GD();
  ScreenState& s = g_screen;
  if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  if (!HardwareMode()) {
    MEMIMG* image = &g.screenImage;
    GraphTargetInfo info{};
    if (s.drawScreen >= 0 && DescribeGraph(s.drawScreen, 0, &info) && info.image) image = info.image;
    if (!IsValidMemImg(image)) return 0;
    // The rectangle is clipped to the image before it is cleared.
    RECT r{0, 0, image->width, image->height};
    if (rect) {
      r.left = rect->left > 0 ? rect->left : 0;
      r.top = rect->top > 0 ? rect->top : 0;
      r.right = rect->right < image->width ? rect->right : image->width;
      r.bottom = rect->bottom < image->height ? rect->bottom : image->height;
      if (r.left >= r.right || r.top >= r.bottom) return 0;
    }
    const GraphicsSettings& cs = GraphicsConfig();
    const ColorFormat* f = image->base ? image->base->format : nullptr;
    ClearMemImg(image, &r, f ? PackColor(f, cs.backgroundRed, cs.backgroundGreen, cs.backgroundBlue, 255) : 0);
    return 0;
  }
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return 0;
  FlushVertexBatch();
  EndDeviceScene();
  // Clear is limited to the current viewport, so the viewport is opened to the whole screen here
  // and narrowed back to the draw region at the end.
  D3DVIEWPORT9 whole{0, 0, (DWORD)s.width, (DWORD)s.height, 0.0f, 1.0f};
  ApplyViewport(whole);
  const D3DCOLOR colour = 0xFF000000u | BackgroundColor();
  D3DRECT area{};
  if (rect) area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
  d->Clear(rect ? 1 : 0, rect ? &area : nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
  // Kept apart from the colour clear: Direct3D 9 fails a Clear that names a depth buffer when none
  // is bound, as SelectDepthSurface may leave it, and a combined call would then lose the colour
  // clear too.
  if (g.depthSurface) d->Clear(rect ? 1 : 0, rect ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  if (!s.regionEmpty) {
    D3DVIEWPORT9 vp{(DWORD)s.regionLeft, (DWORD)s.regionTop, (DWORD)(s.regionRight - s.regionLeft),
                    (DWORD)(s.regionBottom - s.regionTop), 0.0f, 1.0f};
    ApplyViewport(vp);
  }
  return 0;
}

namespace {

// Software mode's flip: the screen image, described to GDI as a top-down bitmap with the
// image's channel masks, copied into the window: doubled, its top-left quarter stretched to
// 640 x 480; with a rectangle, the mapped source stretched to it; else copied as it is when
// the destination has the screen's size, stretched to the destination otherwise.
int PaintWindowFromScreenImage(const MEMIMG& image, bool doubled, const RECT* mapped, const RECT* rect,
                               const RECT& source, const RECT& dest) {
  HWND window = GetMainWindowHandle();
  if (!window || !image.base || !image.base->format) return 0;
  const ColorFormat& f = *image.base->format;
  // BI_BITFIELDS makes GDI read three channel masks directly after the header, so the two must
  // stay adjacent and in this order.
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  // The width comes from the pitch, not from the image, so that padding at the end of a row is
  // stepped over: a pitch of 2560 with 4-byte pixels gives 640. The negative height below marks
  // the rows as running from top to bottom.
  info.header.biWidth = image.base->pitch / (f.pixelBytes ? f.pixelBytes : 1);
  info.header.biHeight = -image.height;
  info.header.biPlanes = 1;
  info.header.biBitCount = f.bitDepth;
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = f.redMask;
  info.masks[1] = f.greenMask;
  info.masks[2] = f.blueMask;
  const BITMAPINFO* bitmap = reinterpret_cast<const BITMAPINFO*>(&info);
  HDC dc = GetDC(window);
  if (!dc) return 0;
  const void* bits = image.base->pixels;
  if (doubled) {
    StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, bits, bitmap, DIB_RGB_COLORS, SRCCOPY);
  } else if (mapped && rect) {
    StretchDIBits(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, mapped->left,
                  mapped->top, mapped->right - mapped->left, mapped->bottom - mapped->top, bits, bitmap,
                  DIB_RGB_COLORS, SRCCOPY);
  } else {
    const int sw = source.right - source.left, sh = source.bottom - source.top;
    const int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    // The plain copy needs source, destination and image to agree in size; a present rectangle
    // smaller than the image therefore goes through the stretch.
    if (dw == image.width && dh == image.height && sw == image.width && sh == image.height)
      SetDIBitsToDevice(dc, dest.left, dest.top, (DWORD)dw, (DWORD)dh, 0, 0, 0, (UINT)image.height, bits, bitmap,
                        DIB_RGB_COLORS);
    else
      StretchDIBits(dc, dest.left, dest.top, dw, dh, source.left, source.top, sw, sh, bits, bitmap, DIB_RGB_COLORS,
                    SRCCOPY);
  }
  ReleaseDC(window, dc);
  return 0;
}

}  // namespace

// Shows the finished frame. A null rectangle presents everything; otherwise rect is in window
// coordinates and is traced back to the screen area it shows. The on-screen log is drawn after the
// checks and before the flush, so that it is part of the same frame.
int PresentScreenRect(const RECT* rect) {
  GraphicsDevice& g = GD();
  ScreenState& s = g_screen;
  if (s.inPresent) return 0;
  if (!LibraryIsInitialised() && !LibraryIsStarting()) return -1;
  if (LibraryQuitRequested()) return -1;
  const GraphicsSettings& cs = GraphicsConfig();
  // In the doubled modes the program draws into the top-left 320 x 240 of a 640 x 480 screen, and
  // that quarter is what gets shown.
  const bool doubled = (cs.screen320Doubled || cs.screen320Emulated) && GraphicsScreenWidth() == 640 && GraphicsScreenHeight() == 480;
  RECT mapped{};
  if (rect) {
    // The mapping comes from the last full present in window mode on the device; until there has
    // been one, a partial present fails.
    if (!s.mappingValid) return -1;
    const RECT& src = s.lastSource;
    const RECT& dst = s.lastDest;
    const int64_t dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    if (dw <= 0 || dh <= 0) return -1;
    // Scales from window to screen: with a 640-wide source shown 1280 wide, edges 200 and 600 map
    // to 100 and 300. The 64-bit product avoids overflow, and dw and dh were checked above to rule
    // out a division by zero.
    mapped.left = (LONG)(src.left + (int64_t)(rect->left - dst.left) * (src.right - src.left) / dw);
    mapped.right = (LONG)(src.left + (int64_t)(rect->right - dst.left) * (src.right - src.left) / dw);
    mapped.top = (LONG)(src.top + (int64_t)(rect->top - dst.top) * (src.bottom - src.top) / dh);
    mapped.bottom = (LONG)(src.top + (int64_t)(rect->bottom - dst.top) * (src.bottom - src.top) / dh);
    if (mapped.left < src.left) mapped.left = src.left;
    if (mapped.top < src.top) mapped.top = src.top;
    if (mapped.right > src.right) mapped.right = src.right;
    if (mapped.bottom > src.bottom) mapped.bottom = src.bottom;
    if (mapped.left >= mapped.right || mapped.top >= mapped.bottom) return -1;
  }
  if (OnScreenLogIsEnabled()) {
    // Drawing the log could lead back into a present; while the flag is set, such a call returns 0
    // at once.
    s.inPresent = 1;
    DrawOnScreenLog();
    s.inPresent = 0;
  }
  RECT source{0, 0, GraphicsScreenWidth(), GraphicsScreenHeight()};
  if (cs.presentRectSet) source = cs.presentRect;
  if (doubled) source = RECT{0, 0, 320, 240};
  RECT dest{};
  if (IsWindowModeActive()) {
    // The window zoom scales the destination, so 640 x 480 at 1.5 fills 960 x 720. The doubled
    // case uses the logical size as it is.
    double zx = 1.0, zy = 1.0;
    GetWindowZoom(&zx, &zy);
    int lw = GraphicsScreenWidth(), lh = GraphicsScreenHeight();
    GetLogicalScreenSize(&lw, &lh);
    if (doubled) dest = RECT{0, 0, lw, lh};
    else dest = RECT{0, 0, (LONG)(lw * zx), (LONG)(lh * zy)};
  } else {
    dest = doubled ? RECT{0, 0, 640, 480} : RECT{0, 0, GraphicsScreenWidth(), GraphicsScreenHeight()};
  }
  if (!Hardware()) {
    if (!IsValidMemImg(&g.screenImage)) return 0;
    // GDI copying does not wait for the display, so the wait for the vertical blank is done here
    // before the window is painted.
    if (!cs.vsyncWaitOff) WaitVBlank();
    return PaintWindowFromScreenImage(g.screenImage, doubled, rect ? &mapped : nullptr, rect, source, dest);
  }
  IDirect3DDevice9* d = GetD3DDevice();
  FlushVertexBatch();
  EndDeviceScene();
  if (g.subBackBuffer && g.backBuffer) {
    // With a sub back buffer in use, the drawing went there, and the back buffer must receive it
    // before the swap chain shows it.
    if (d->StretchRect(g.subBackBuffer, nullptr, g.backBuffer, nullptr, D3DTEXF_NONE) != D3D_OK) return -1;
  }
  if (!g.swapChain) return 0;
  const int64_t start = GetMicrosecondCount(0);
  // A minimised window is skipped and still counts as success.
  if (!IsMainWindowMinimized()) {
    HRESULT hr;
    if (IsWindowModeActive()) {
      if (rect) {
        hr = g.swapChain->Present(&mapped, rect, nullptr, nullptr, 0);
      } else {
        hr = g.swapChain->Present(&source, &dest, nullptr, nullptr, 0);
        s.lastSource = source;
        s.lastDest = dest;
        s.mappingValid = 1;
      }
    } else if (doubled || cs.presentRectSet) {
      // Full screen shows the whole source even when a rectangle was passed; partial presents
      // exist for window mode.
      hr = g.swapChain->Present(&source, &dest, nullptr, nullptr, 0);
    } else {
      hr = g.swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (hr < 0) return -1;
  }
  // A present that returned in under 500 microseconds is taken as not having waited for the
  // display, so the wait is made here to hold the frame rate.
  if (IsAlwaysRun() && !cs.vsyncWaitOff && GetMicrosecondCount(0) - start < 500) WaitVBlank();
  return 0;
}

// Gives the caller a BASEIMAGE that points into locked pixels. The pointer holds until
// UnlockScreenForRead, and a second lock before that is refused. A rectangle that is empty or
// reaches outside the chosen screen fails; it is not clipped.
int LockScreenForRead(const RECT* rect, BASEIMAGE* image, int screen, int readOnly, int textureIndex) {
  GraphicsDevice& g = GD();
  ScreenState& s = g_screen;
  if (!rect || !image || s.locked) return -1;
  // Everything queued has to be drawn first, or the pixels read would miss the latest drawing.
  FlushVertexBatch();
  EndDeviceScene();
  if (screen == -1) screen = s.drawScreen;
  // The rectangle is checked against the screen that is read, not the current one.
  int width, height;
  GraphTargetInfo info{};
  if (screen >= 0) {
    if (textureIndex < 0 || !DescribeGraph(screen, textureIndex, &info)) return -1;
    width = info.width;
    height = info.height;
  } else if (screen == DRAW_SCREEN_BACK || screen == DRAW_SCREEN_FRONT) {
    width = GraphicsScreenWidth();
    height = GraphicsScreenHeight();
  } else {
    return -1;
  }
  if (!(0 <= rect->left && rect->left < rect->right && rect->right <= width && 0 <= rect->top && rect->top < rect->bottom &&
        rect->bottom <= height))
    return -1;
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (!Hardware()) {
    MEMIMG* source = screen >= 0 ? info.image : &g.screenImage;
    if (!source || !IsValidMemImg(source)) return -1;
    std::memset(image, 0, sizeof *image);
    image->format = *source->base->format;
    image->width = w;
    image->height = h;
    image->pitch = source->base->pitch;
    // Points straight into the screen image and keeps its pitch: top 10, left 20, pitch 2560 and
    // 4-byte pixels give an offset of 25600 + 80 bytes.
    image->pixels = source->pixels + (size_t)rect->top * source->base->pitch + (size_t)rect->left * source->base->format->pixelBytes;
    image->sharedPixels = 1;
    s.locked = 1;
    // A null surface tells UnlockScreenForRead that there is nothing to unlock on the device.
    s.lockedSurface = nullptr;
    s.lockedTemporary = 0;
    return 0;
  }
  IDirect3DDevice9* d = GetD3DDevice();
  IDirect3DSurface9* surface = screen >= 0 ? (info.multiSampleSurface ? info.multiSampleSurface : info.surface) : ScreenSurface();
  if (!surface) return -1;
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  D3DLOCKED_RECT locked{};
  IDirect3DSurface9* lockedSurface = nullptr;
  int temporary = 0;
  // The direct lock is tried only when the back buffer lock is in use; if it fails, the copy below
  // takes over.
  if (g.backBufferLockInUse && surface->LockRect(&locked, rect, readOnly ? D3DLOCK_READONLY : 0) == D3D_OK) {
    lockedSurface = surface;
  } else {
    // GetRenderTargetData needs a source without multisampling and a system memory surface of
    // equal size and format. The rectangle is therefore first copied into a plain render target,
    // which also resolves multisampling, and from there into memory.
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* memory = nullptr;
    if (d->CreateRenderTarget(w, h, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) != D3D_OK)
      return LogWrite("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
    if (d->CreateOffscreenPlainSurface(w, h, desc.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr) != D3D_OK) {
      target->Release();
      return LogWrite("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
    }
    RECT all{0, 0, w, h};
    d->StretchRect(surface, rect, target, &all, D3DTEXF_NONE);
    d->GetRenderTargetData(target, memory);
    target->Release();
    if (memory->LockRect(&locked, nullptr, readOnly ? D3DLOCK_READONLY : 0) != D3D_OK) {
      memory->Release();
      return -1;
    }
    lockedSurface = memory;
    temporary = 1;
  }
  std::memset(image, 0, sizeof *image);
  if (const ColorFormat* f = FormatOfD3DFormat(desc.Format)) image->format = *f;
  image->width = w;
  image->height = h;
  image->pitch = locked.Pitch;
  image->pixels = locked.pBits;
  image->sharedPixels = 1;
  s.locked = 1;
  s.lockedSurface = lockedSurface;
  s.lockedTemporary = temporary;
  return 0;
}

// Does nothing when no lock is held, which lets RecreateGraphicsDevice call it unconditionally. A
// temporary copy is released here, while the screen's own surface is just unlocked.
int UnlockScreenForRead() {
  ScreenState& s = g_screen;
  if (!s.locked) return 0;
  if (s.lockedSurface) {
    s.lockedSurface->UnlockRect();
    if (s.lockedTemporary) s.lockedSurface->Release();
  }
  s.lockedSurface = nullptr;
  s.lockedTemporary = 0;
  s.locked = 0;
  return 0;
}

int WaitVBlank() {
  GraphicsDevice& g = GD();
  ScreenState& s = g_screen;
  const int64_t interval = g.caps.vblankMeasured ? g.caps.vblankIntervalUs : 0;
  // Sleeps to about 3 ms before the next blank, then blocks for the rest: a measured interval of
  // 16667 gives 13667 microseconds. Without a measurement, 4000 is used. The minimum distance from
  // the last blank also stops two quick calls from passing on the same one.
  const int64_t t = g.caps.vblankMeasured ? interval - 3000 : 4000;
  const int64_t now = GetMicrosecondCount(0);
  if (now - s.lastVBlankUs >= t) {
    if (g.directDraw) g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    s.lastVBlankUs = GetMicrosecondCount(0);
    Sleep(0);
    return 0;
  }
  Sleep(0);
  while (GetMicrosecondCount(0) - s.lastVBlankUs < t) Sleep(1);
  if (g.directDraw) g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
  s.lastVBlankUs = GetMicrosecondCount(0);
  return 0;
}

// Creates the surface that replaces the back buffer as drawing target and copies the current
// picture into it, so nothing drawn so far is lost. Further calls return at once.
int UseSubBackBuffer() {
  GraphicsDevice& g = GD();
  if (!Hardware()) return -1;
  if (g.subBackBuffer) return 0;
  FlushVertexBatch();
  EndDeviceScene();
  if (CreateSubBackBuffer() < 0) return -1;
  GetD3DDevice()->StretchRect(g.backBuffer, nullptr, g.subBackBuffer, nullptr, D3DTEXF_NONE);
  // Forcing makes sure the bind reaches the device whatever the target cache holds.
  SetForceStates(1);
  SetRenderTargetCached(g.subBackBuffer, 0);
  SetForceStates(0);
  return 0;
}

int IsDisplayModeAvailable(int width, int height, int bits) {
  BuildDisplayModes();
  // Each mode takes four entries; the fourth, the frequency, is not compared, so a match says
  // nothing about the refresh rate.
  for (size_t i = 0; i + 3 < g_displayModes.size(); i += 4)
    if (g_displayModes[i] == width && g_displayModes[i + 1] == height && g_displayModes[i + 2] == bits) return 1;
  return 0;
}

void FreeDisplayModeList() {
  g_displayModes.clear();
  g_displayModes.shrink_to_fit();
  g_displayModesBuilt = false;
}

// Sends the mirrored state to the device with the cache checks switched off, since a new device
// starts from defaults that the mirrors do not reflect.
int ReapplyDeviceStates() {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return 0;
  SetForceStates(1);
  ResendDeviceStates();
  // Set again so that the transforms are forced whatever ResendDeviceStates left in the flag.
  SetForceStates(1);
  ReapplyTransforms();
  SetDeviceMaterial(MaterialMirror());
  SetDeviceAmbient(0);
  ReapplyDeviceLights();
  ResendShaderConstants();
  SetForceStates(0);
  SetLightsForceResend();
  MarkLightSetChanged();
  UpdateModelShaderCodes();
  return 0;
}

// Replaces the device and all that depends on it. Objects go first and the device last; the
// rebuild runs the other way, and the restore callbacks come once the graph textures exist again.
// A nonzero modeChange takes the new size, depth and refresh rate and leaves the region and view
// at the defaults for that size.
int RecreateGraphicsDevice(int modeChange, int width, int height, int bits, int refresh) {
  GraphicsSettings& cs = GraphicsConfig();
  ScreenState& s = g_screen;
  const GraphicsClients& c = GraphicsClientsTable();
  // Background loads may be waiting for this thread to serve a request, so requests are served
  // while waiting; sleeping alone could hang.
  while (PendingAsyncLoadCount() > 0) {
    ServeMainThreadRequests();
    Sleep(GetLogicalProcessorCount() > 1 ? 0 : 2);
  }
  if (s.beforeRestore) s.beforeRestore(s.beforeRestoreArg);
  if (HardwareMode()) {
    CallClient(c.releaseMaskSurfaces);
    CallClient(c.releaseGraphTextures);
  }
  UnlockScreenForRead();
  ReleaseShaderObjects();
  ReleaseAllDeviceBufferObjects();
  ReleaseImageFilterShaders();
  ReleaseGraphicsDevice();
  if (modeChange) {
    cs.screenWidth = width;
    cs.screenHeight = height;
    cs.colorBitDepth = bits;
    cs.refreshRate = refresh;
  } else {
    CallClient(c.restartInput);
  }
  // Copied now, because selecting the screen during the rebuild resets both the region and the
  // view.
  const TransformState saved = TS();
  const int regionLeft = s.regionLeft, regionTop = s.regionTop, regionRight = s.regionRight, regionBottom = s.regionBottom;
  if (SetUpGraphicsDevice() < 0) return -1;
  if (HardwareMode()) {
    ResetDeviceLightMirror();
    InitDeviceStates();
    CallClient(c.recreateGraphTextures);
    RecreateAllDeviceBufferObjects();
    RecreateShaderObjects();
    CallClient(c.recreateMaskSurfaces);
    const int screen = s.drawScreen;
    // With the back buffer recorded as the previous screen, SelectDrawScreen does not try to
    // resolve the old graph's multisampled picture, which went with the old device.
    s.drawScreen = DRAW_SCREEN_BACK;
    SelectDrawScreen(screen);
    ReapplyDeviceStates();
    IDirect3DDevice9* d = GetD3DDevice();
    // Two rounds, so that with two buffers in the chain both hold the background before the images
    // are restored.
    for (int i = 0; i < 2; ++i) {
      d->Clear(0, nullptr, D3DCLEAR_TARGET | (GD().depthSurface ? D3DCLEAR_ZBUFFER : 0), 0xFF000000u | BackgroundColor(), 1.0f, 0);
      d->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // The application's function replaces the default reload of graphs; the two are not run
    // together.
    if (s.graphRestore) s.graphRestore();
    else CallClient(c.defaultGraphRestore);
    CallClient(c.restoreModelTextures);
    CallClient(c.restoreGlyphCaches);
    if (s.afterRestore) s.afterRestore(s.afterRestoreArg);
    // The restore functions may have drawn or changed states, so the states are sent once more.
    ResendDeviceStates();
    CallClient(c.setUpModelBuffers);
    if (!modeChange) {
      ChangeDrawRegion(regionLeft, regionTop, regionRight, regionBottom);
      TransformState& t = TS();
      t.screenCentreX = saved.screenCentreX;
      t.screenCentreY = saved.screenCentreY;
      t.projectionSettings = saved.projectionSettings;
      SetWorldTransform(&saved.world);
      SetViewTransform(&saved.view);
      SetScreenViewportTransform(&saved.screenViewport);
      SetProjectionTransform(&saved.projection);
    }
  }
  CallClient(c.restoreMovieSurfaces);
  return 0;
}

int RestoreGraphicsDevice() {
  if (!GraphicsStarted()) return -1;
  // With modeChange 0 the remaining arguments are not read, so the zeros do not alter the screen
  // settings.
  return RecreateGraphicsDevice(0, 0, 0, 0, 0);
}

// Frees the device and what depends on it when the window loses it, in the same order as
// RecreateGraphicsDevice.
int ReleaseDeviceOnDeactivation() {
  const GraphicsClients& c = GraphicsClientsTable();
  CallClient(c.releaseMaskSurfaces);
  CallClient(c.releaseGraphTextures);
  ReleaseShaderObjects();
  ReleaseAllDeviceBufferObjects();
  ReleaseImageFilterShaders();
  ReleaseGraphicsDevice();
  // Without a registered restore function the images could not be brought back, so the window is
  // asked to close. Otherwise needsRestore records that the device has to be rebuilt later.
  if (!g_screen.restoreHookSet) {
    LogWrite("復元関数が登録されていないため終了します\n");
    PostMessageA(GetMainWindowHandle(), WM_CLOSE, 0, 0);
    return -1;
  }
  CallClient(c.pauseMedia);
  g_screen.needsRestore = 1;
  return 0;
}

// Restarts the graphics with a new mode. Negative arguments keep the current value, and a nonzero
// afterSwitch forces the restart even when the mode itself is the same.
int ReapplyScreenMode(int width, int height, int bits, int afterSwitch, int refresh) {
  GraphicsSettings& cs = GraphicsConfig();
  FlushVertexBatch();
  int w = width < 0 ? GraphicsScreenWidth() : width, h = height < 0 ? GraphicsScreenHeight() : height;
  const int b = bits < 0 ? GraphicsColorBitDepth() : bits, r = refresh < 0 ? cs.refreshRate : refresh;
  if (IsWindowModeActive()) {
    // Undoes the full-screen doubling on the way back to a window: a program that asked for 320 x
    // 240 was running at 640 x 480 and gets its own size again.
    if (afterSwitch && cs.screen320Doubled && w == 640 && h == 480) {
      w = 320;
      h = 240;
    }
    cs.screen320Doubled = 0;
  } else if (w == 320 && h == 240) {
    w = 640;
    h = 480;
    cs.screen320Doubled = 1;
  } else {
    cs.screen320Doubled = 0;
  }
  if (!afterSwitch && w == GraphicsScreenWidth() && h == GraphicsScreenHeight() && b == GraphicsColorBitDepth() &&
      r == cs.refreshRate)
    return 0;
  LogWrite("画面モード変更処理を開始します\n");
  LogIndent();
  CallClient(GraphicsClientsTable().rememberDefaultFont);
  const GraphicsSettings previous = cs;
  if (!LibraryIsInitialised() && !LibraryIsStarting()) {
    LogUnindent();
    return 0;
  }
  // Full screen needs a mode the display really offers; a window can take any size.
  if (!IsWindowModeActive() && !IsDisplayModeAvailable(w, h, b)) {
    LogUnindent();
    return 0;
  }
  const bool started = GraphicsStarted() != 0;
  if (started) EndGraphics();
  cs.screenWidth = w;
  cs.screenHeight = h;
  cs.colorBitDepth = b;
  cs.refreshRate = r;
  // Falls back in steps: the new mode, then the previous settings, then 640 x 480 at 16 bits, and
  // the program ends if that fails as well.
  if (StartGraphics() < 0) {
    cs = previous;
    if (StartGraphics() < 0) {
      cs.screenWidth = 640;
      cs.screenHeight = 480;
      cs.colorBitDepth = 16;
      cs.refreshRate = 0;
      if (StartGraphics() < 0) ExitWithError("予期せぬ画面モード変更不能現象が起きました2");
    }
  }
  CallClient(GraphicsClientsTable().recreateDefaultFont);
  LogUnindent();
  LogWrite("画面モード変更処理は正常に終了しました\n");
  PumpMessages();
  // Binds the target again and refits region and view to the new screen size.
  SelectDrawScreen(g_screen.drawScreen);
  return 0;
}

// ---- public ------------------------------------------------------------------------------------

int ChangeVSyncWait(int wait) {
  // The setting is stored inverted: wait 1 writes vsyncWaitOff 0, and GetVSyncWait turns it back.
  GraphicsConfig().vsyncWaitOff = wait ? 0 : 1;
  return 0;
}
int GetVSyncWait() { return GraphicsConfig().vsyncWaitOff ? 0 : 1; }

// Reports the size the program draws in, so a doubled 640 x 480 screen counts as 320 x 240. Either
// pointer may be null.
int GetLogicalScreenSize(int* width, int* height) {
  const GraphicsSettings& cs = GraphicsConfig();
  int w = GraphicsScreenWidth(), h = GraphicsScreenHeight();
  if ((cs.screen320Doubled || cs.screen320Emulated) && w == 640 && h == 480) {
    w = 320;
    h = 240;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

// Index 0 is the ordinary draw screen and goes to SelectDrawScreen. Higher indices need hardware
// mode with programmable shaders and an index the device supports; a graph that cannot be
// described, or -1, unbinds the target.
int SelectExtraRenderTarget(int index, int graph) {
  ScreenState& s = g_screen;
  const int count = GetDeviceCaps().renderTargets > 0 ? GetDeviceCaps().renderTargets : 1;
  if (index < 0 || index >= count || index > 15) return -1;
  if (s.extraTargets[index] == graph && index != 0) return 0;
  if (index == 0 || !Hardware() || !ProgrammableShadersInUse()) return index == 0 ? SelectDrawScreen(graph) : -1;
  GraphTargetInfo info{};
  IDirect3DSurface9* surface = nullptr;
  if (graph != -1 && DescribeGraph(graph, 0, &info)) {
    if (!info.drawable) return -1;
    surface = info.multiSampleSurface ? info.multiSampleSurface : info.surface;
  }
  FlushVertexBatch();
  EndDeviceScene();
  SetTextureCached(0, nullptr);
  GraphTargetInfo old{};
  // The graph being replaced gets its multisampled picture resolved, as SelectDrawScreen does for
  // target 0.
  if (s.extraTargets[index] > 0 && DescribeGraph(s.extraTargets[index], 0, &old) && old.multiSampleSurface && old.surface)
    GetD3DDevice()->StretchRect(old.multiSampleSurface, nullptr, old.surface, nullptr, D3DTEXF_NONE);
  s.extraTargets[index] = surface ? graph : 0;
  SetRenderTargetCached(surface, index);
  return 0;
}

// The choice is remembered and weighed again at each screen change; SelectDepthSurface passes over
// it when it is smaller than the target. In software mode it is just stored.
int SelectDepthGraph(int graph) {
  GraphTargetInfo info{};
  if (!DescribeGraph(graph, 0, &info) || !info.drawable || !info.depthSurface) return -1;
  g_screen.depthGraph = graph;
  return Hardware() ? SelectDepthSurface() : 0;
}

int EraseDrawScreen(const ScreenRect* rect) {
  // The cast picks the RECT overload; a bare nullptr would fit both overloads and not compile.
  if (!rect) return EraseDrawScreen(static_cast<const RECT*>(nullptr));
  const RECT r{rect->left, rect->top, rect->right, rect->bottom};
  return EraseDrawScreen(&r);
}

int PresentScreen() { return PresentScreenRect(static_cast<const RECT*>(nullptr)); }

int PresentScreenRect(const ScreenRect* rect) {
  if (!rect) return PresentScreenRect(static_cast<const RECT*>(nullptr));
  const RECT r{rect->left, rect->top, rect->right, rect->bottom};
  return PresentScreenRect(&r);
}

int LockScreenForRead(const ScreenRect* rect, BASEIMAGE* image, int screen, int readOnly, int textureIndex) {
  if (!rect) return -1;
  const RECT r{rect->left, rect->top, rect->right, rect->bottom};
  return LockScreenForRead(&r, image, screen, readOnly, textureIndex);
}

// Passing null still counts as registering: the default graph reload is used, and losing the
// device no longer closes the window.
int SetGraphRestoreFunction(int (*restore)()) {
  g_screen.graphRestore = restore;
  g_screen.restoreHookSet = 1;
  return 0;
}

// The first callback runs before anything is released. The second runs in hardware mode after the
// graphs, model textures and glyph caches are back, and each gets its own argument.
int SetDeviceRestoreCallbacks(void (*before)(int), int beforeArg, void (*after)(int), int afterArg) {
  g_screen.beforeRestore = before;
  g_screen.beforeRestoreArg = beforeArg;
  g_screen.afterRestore = after;
  g_screen.afterRestoreArg = afterArg;
  return 0;
}
