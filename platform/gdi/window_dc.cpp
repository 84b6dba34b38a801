// Window device contexts and DIB copies into them (see window_dc.h).
#include "platform/gdi/window_dc.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/d3d9/controls.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/win/user32.h"
#include "platform/win/window_sdl.h"

namespace {

// The picture of each window's client area, as 0xAARRGGBB words.
struct WindowPicture {
  // The initial 0 x 0 never equals a real client size, so the first copy into a window always
  // allocates its picture.
  int width = 0, height = 0;
  // Rows from the top without padding: pixel (x, y) is at y * width + x.
  std::vector<uint32_t> pixels;
};
// Guards the map and the pictures in it; hold it for as long as a reference into the map is used.
std::mutex& PicturesLock() {
  static std::mutex lock;
  return lock;
}
std::map<HWND, WindowPicture>& Pictures() {
  static std::map<HWND, WindowPicture> pictures;
  return pictures;
}

// The DIB's pixels as top-down 0xAARRGGBB rows (through SetDIBits, which reads every layout);
// false for one it cannot read.
bool DibToArgb(const void* bits, const BITMAPINFO* info, UINT usage, int* width, int* height,
               std::vector<uint32_t>* out) {
  if (!bits || !info) return false;
  // A negative height marks a top-down DIB, so only its magnitude counts. It is widened first
  // because the most negative 32-bit value has no positive counterpart.
  const long long w = info->bmiHeader.biWidth, h = std::llabs(static_cast<long long>(info->bmiHeader.biHeight));
  // At the limit of 16384 x 16384 the 32-bit copy already takes 1 GiB.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  BITMAPINFO target{};
  target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  target.bmiHeader.biWidth = static_cast<LONG>(w);
  // Negative asks for top-down rows, the order in which the window's picture is kept.
  target.bmiHeader.biHeight = -static_cast<LONG>(h);
  target.bmiHeader.biPlanes = 1;
  target.bmiHeader.biBitCount = 32;
  target.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &target, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!section) return false;
  const bool ok = SetDIBits(nullptr, section, 0, static_cast<UINT>(h), bits, info, usage) > 0;
  if (ok) {
    const uint32_t* p = static_cast<const uint32_t*>(pixels);
    // The pixels belong to the section, so they are copied before DeleteObject. Rows of 32-bit
    // pixels need no padding, which makes w * h words one unbroken block.
    out->assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h));
    for (uint32_t& v : *out) v |= 0xFF000000u;  // the window shows no alpha
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
  }
  DeleteObject(section);
  return ok;
}

// Copies the source rectangle, stretched to the destination rectangle, into the window's
// picture, and shows it. Returns the number of destination lines drawn.
int CopyToWindow(HWND window, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                 int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage) {
  // The destination sizes are divisors below. Negative sizes, which would mean mirroring, are
  // refused as well.
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  int w = 0, h = 0;
  std::vector<uint32_t> source;
  if (!DibToArgb(bits, info, usage, &w, &h, &source)) return 0;
  RECT client{};
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return 0;
  std::vector<uint32_t> shown;
  int shownW, shownH;
  {
    std::lock_guard<std::mutex> guard(PicturesLock());
    WindowPicture& picture = Pictures()[window];
    // A changed client size drops the old picture and starts again from opaque black.
    if (picture.width != client.right || picture.height != client.bottom) {
      picture.width = client.right;
      picture.height = client.bottom;
      picture.pixels.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height), 0xFF000000u);
    }
    // Nearest source pixel for each destination pixel inside the client area and the source.
    const int x0 = std::max(xDest, 0), y0 = std::max(yDest, 0);
    // Added in 64 bits, as xDest + destWidth may exceed an int. With xDest -10 and destWidth 100
    // in a 640-wide picture, x runs from 0 to 89.
    const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(xDest) + destWidth, picture.width));
    const int y1 = static_cast<int>(std::min<long long>(static_cast<long long>(yDest) + destHeight, picture.height));
    for (int y = y0; y < y1; ++y) {
      // Multiplied before dividing to keep the fraction: from 240 source rows to 480, with both
      // origins 0, row 101 reads source row 50. Counting from yDest rather than y0 keeps the scale
      // right when the top is clipped.
      const long long sy = ySrc + (static_cast<long long>(y - yDest) * srcHeight) / destHeight;
      // Destination pixels that fall outside the source keep what the picture showed before.
      if (sy < 0 || sy >= h) continue;
      const uint32_t* row = source.data() + static_cast<size_t>(sy) * static_cast<size_t>(w);
      uint32_t* out = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.width);
      for (int x = x0; x < x1; ++x) {
        const long long sx = xSrc + (static_cast<long long>(x - xDest) * srcWidth) / destWidth;
        if (sx >= 0 && sx < w) out[x] = row[sx];
      }
    }
    // A copy is taken so that the drawing and recording below run without the lock and do not see
    // another thread's changes.
    shown = picture.pixels;
    shownW = picture.width;
    shownH = picture.height;
  }
  // Without an SDL window nothing is drawn, but the frame is still recorded and announced below.
  if (SDL_Window* sdl = PlatformGetSDLWindow(window)) {
    SDL_Surface* screen = SDL_GetWindowSurface(sdl);
    // The surface uses the memory of shown without copying it, so shown must outlive it; freeing
    // the surface leaves the pixels alone.
    SDL_Surface* frame =
        SDL_CreateRGBSurfaceWithFormatFrom(shown.data(), shownW, shownH, 32, shownW * 4, SDL_PIXELFORMAT_ARGB8888);
    if (screen && frame) {
      SDL_BlitSurface(frame, nullptr, screen, nullptr);
      SDL_UpdateWindowSurface(sdl);
    }
    if (frame) SDL_FreeSurface(frame);
  }
  d3d9::RecordPresentedFrame(shownW, shownH, shown.data());
  PlatformNotifyFramePresented(window);
  return destHeight;
}

// Null for a memory context, which is why both copy functions return 0 for one.
HWND WindowOf(HDC dc) {
  GdiDeviceContext* context = GdiContextFromHandle(dc);
  return context ? context->window : nullptr;
}

}  // namespace

// Each call makes a new context. The picture is kept per window, not per context, so it survives
// ReleaseDC.
HDC GetDC(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (GdiDeviceContext* context = GdiContextFromHandle(dc)) context->window = window;
  return dc;
}

int ReleaseDC(HWND window, HDC dc) {
  GdiDeviceContext* context = GdiContextFromHandle(dc);
  if (!context || context->window != window) return 0;
  return DeleteDC(dc) ? 1 : 0;
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  HWND window = WindowOf(dc);
  // The limit on width and height also keeps their casts to int positive.
  if (!window || !info || startScan != 0 || width > 65536 || height > 65536) return 0;
  // The whole DIB must be supplied: a height of 480 or -480 needs at least 480 lines.
  if (lines < static_cast<UINT>(std::llabs(static_cast<long long>(info->bmiHeader.biHeight)))) return 0;
  return CopyToWindow(window, xDest, yDest, static_cast<int>(width), static_cast<int>(height), xSrc, ySrc,
                      static_cast<int>(width), static_cast<int>(height), bits, info, usage);
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  HWND window = WindowOf(dc);
  if (!window || rop != SRCCOPY) return 0;
  return CopyToWindow(window, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, info, usage);
}
