// The swap chain and presentation: into the window's SDL window when there is one, into the
// KYLIB_CAPTURE file when asked, and always into the count of presented frames.
#include <SDL.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/d3d9/controls.h"
#include "platform/d3d9/device.h"
#include "platform/ddraw/vblank_clock.h"
#include "platform/win/window_sdl.h"


namespace d3d9 {
namespace {

// Carries a finished back buffer to its outputs and keeps a copy of the last frame for later
// readers. The Present entry points of the device and the swap chain meet in PresentFrom, which
// flushes pending drawing, reads the pixels, blits them to a window if there is one, and records
// them. The record is a single one for the process, shared by all chains and guarded by its mutex.
// GetFrontBufferData and the D3D9Test functions answer from that record, not from the window.
struct FrameRecord {
  std::mutex mutex;
  D3D9TestFrame last;
  uint64_t count = 0;
};

FrameRecord& Frames() {
  static FrameRecord record;
  return record;
}

// Writes 8-bit RGB and drops the alpha byte. The result is false when the file can't be opened,
// when libpng fails or when closing fails; a failure midway leaves a partial file behind.
bool WritePng(const std::string& path, int width, int height, const uint32_t* argb) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    if (png) png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return false;
  }
  // Made before setjmp, so that an error jump out of libpng lands where the row still exists and
  // is freed by the return.
  std::vector<uint8_t> row((size_t)width * 3);
  // libpng reports errors by jumping back here, so this branch must release everything acquired so
  // far.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = argb + (size_t)y * width;
    for (int x = 0; x < width; ++x) {
      row[(size_t)x * 3 + 0] = (uint8_t)(src[x] >> 16);
      row[(size_t)x * 3 + 1] = (uint8_t)(src[x] >> 8);
      row[(size_t)x * 3 + 2] = (uint8_t)src[x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so a write error can first show up here.
  return std::fclose(file) == 0;
}

// KYLIB_CAPTURE=PATH.png writes every presented frame over the same file; PATH%04d.png,K
// writes every K-th frame under its number.
void Capture(uint64_t number, int width, int height, const uint32_t* argb) {
  const char* env = std::getenv("KYLIB_CAPTURE");
  if (!env || !*env) return;
  std::string setting = env;
  uint64_t every = 1;
  // With "out%04d.png,10" the path is "out%04d.png" and every is 10. A missing or zero number
  // counts as 1, which also keeps the modulo below from dividing by zero.
  size_t comma = setting.rfind(',');
  if (comma != std::string::npos) {
    every = std::strtoull(setting.c_str() + comma + 1, nullptr, 10);
    if (every == 0) every = 1;
    setting.resize(comma);
  }
  // Frames are skipped only when the path has a percent sign. Numbers start at 1, so with K = 10
  // the first file written is that of frame 10.
  if (number % every != 0 && setting.find('%') != std::string::npos) return;
  std::string path = setting;
  size_t percent = setting.find('%');
  if (percent != std::string::npos) {
    // One integer conversion (%d, %04d, ...) is allowed; anything else is taken literally.
    size_t end = percent + 1;
    while (end < setting.size() && (std::isdigit((unsigned char)setting[end]) != 0)) ++end;
    if (end < setting.size() && (setting[end] == 'd' || setting[end] == 'u')) {
      // The number is 64 bits wide, so the conversion letter is replaced: "%04d" becomes "%04llu",
      // and frame 7 gives "0007".
      std::string format = setting.substr(percent, end - percent) + "llu";
      char number_text[64];
      std::snprintf(number_text, sizeof(number_text), format.c_str(), (unsigned long long)number);
      path = setting.substr(0, percent) + number_text + setting.substr(end + 1);
    }
  }
  WritePng(path, width, height, argb);
}

}  // namespace

// Expects width * height tightly packed pixels. The number is taken under the lock together with
// the copy, but the capture runs after the lock is released, so readers of the record don't wait
// for the file.
void RecordPresentedFrame(int width, int height, const uint32_t* argb) {
  FrameRecord& r = Frames();
  uint64_t number;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    number = ++r.count;
    r.last.width = width;
    r.last.height = height;
    r.last.pixels.assign(argb, argb + (size_t)width * height);
  }
  Capture(number, width, height, argb);
}

// Reads a rectangle of a surface as 0xAARRGGBB words.
static bool ReadArgb(Surface* s, const RECT& r, std::vector<uint32_t>* out) {
  const D3DFORMAT f = s->format();
  const FormatInfo& info = GetFormatInfo(f);
  // Depth and other non-colour formats are refused before the output is touched.
  if (info.kind != FormatKind::kColor) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  out->resize((size_t)w * h);
  std::vector<float> row;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = s->image().Row((uint32_t)(r.top + y)) + (size_t)r.left * info.bytes;
    uint32_t* dst = out->data() + (size_t)y * w;
    // Formats without a direct conversion to 8-bit words go through floats, one row at a time.
    if (!DecodeRowARGB8(f, src, w, dst)) {
      row.resize((size_t)w * 4);
      DecodePixels(f, src, w, reinterpret_cast<float(*)[4]>(row.data()));
      for (int x = 0; x < w; ++x) {
        uint32_t c = 0;
        for (int ch = 0; ch < 4; ++ch) {
          float v = row[(size_t)x * 4 + ch];
          // The negated comparison sends NaN to 0 along with zero and negative values. Others
          // round to nearest: 0.5 gives 127.5 + 0.5 = 128.
          uint32_t b = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : (uint32_t)(v * 255.0f + 0.5f);
          static const int kShift[4] = {16, 8, 0, 24};
          c |= b << kShift[ch];
        }
        dst[x] = c;
      }
    }
  }
  return true;
}

// A null source means the whole back buffer, a null destination the whole window surface, and a
// null override the chain's own window or else the focus window. Having no SDL window isn't an
// error: the frame is still recorded and the call succeeds.
HRESULT Device::PresentFrom(SwapChain* chain, const RECT* sourceRect, const RECT* destRect, HWND override) {
  if (lost_) return D3DERR_DEVICELOST;
  // Drawing is deferred, so the back buffer holds the finished picture only after this flush.
  renderer_.Flush();
  Surface* bb = chain->backBuffer();
  RECT src{0, 0, (LONG)bb->width(), (LONG)bb->height()};
  if (sourceRect) {
    // The source is clipped to the back buffer: -10..100 on a 64-pixel width becomes 0..64. If
    // nothing remains, the call fails without recording a frame.
    src.left = std::max<LONG>(sourceRect->left, 0);
    src.top = std::max<LONG>(sourceRect->top, 0);
    src.right = std::min<LONG>(sourceRect->right, (LONG)bb->width());
    src.bottom = std::min<LONG>(sourceRect->bottom, (LONG)bb->height());
    if (src.left >= src.right || src.top >= src.bottom) return D3DERR_INVALIDCALL;
  }
  std::vector<uint32_t> pixels;
  if (!ReadArgb(bb, src, &pixels)) return D3DERR_INVALIDCALL;
  const int w = src.right - src.left, h = src.bottom - src.top;
  for (uint32_t& p : pixels) p |= 0xff000000u;  // the screen shows no alpha
  const D3DPRESENT_PARAMETERS& params = chain->parameters();
  HWND window = override ? override : (params.hDeviceWindow ? params.hDeviceWindow : focusWindow_);
  SDL_Window* sdl = window ? PlatformGetSDLWindow(window) : nullptr;
  bool shown = false;
  if (sdl) {
    SDL_Surface* screen = SDL_GetWindowSurface(sdl);
    // This surface uses the vector's memory directly, so the pixels must stay in place until it is
    // freed below.
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (screen && frame) {
      SDL_Rect dst{0, 0, screen->w, screen->h};
      if (destRect) {
        // Sizes in 64 bits: a rectangle spanning more than an int shows nothing.
        const int64_t dw = (int64_t)destRect->right - destRect->left;
        const int64_t dh = (int64_t)destRect->bottom - destRect->top;
        dst.x = destRect->left;
        dst.y = destRect->top;
        dst.w = dw <= INT32_MAX ? (int)dw : 0;
        dst.h = dh <= INT32_MAX ? (int)dh : 0;
      }
      if (dst.w > 0 && dst.h > 0) {
        // Equal sizes are copied pixel for pixel; other sizes are stretched to the destination.
        if (dst.w == w && dst.h == h)
          SDL_BlitSurface(frame, nullptr, screen, &dst);
        else
          SDL_BlitScaled(frame, nullptr, screen, &dst);
        SDL_UpdateWindowSurface(sdl);
        shown = true;
      }
    }
    // Only the wrapper is freed here; the window surface belongs to SDL.
    if (frame) SDL_FreeSurface(frame);
  }
  // The frame is recorded at the source rectangle's size, before any stretching, and also when
  // nothing was shown.
  RecordPresentedFrame(w, h, pixels.data());
  if (window) PlatformNotifyFramePresented(window);
  // A frame shown in a real window waits for the vertical blank unless presents are immediate.
  if (shown && params.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
    const char* driver = SDL_GetCurrentVideoDriver();
    // SDL's dummy driver has no real display, so there is no blank to wait for.
    if (driver && std::strcmp(driver, "dummy") != 0) vblank::WaitForBlankStart();
  }
  return D3D_OK;
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND window, const void*) {
  return PresentFrom(swapChain_, sourceRect, destRect, window);
}

HRESULT Device::PresentEx(const RECT* sourceRect, const RECT* destRect, HWND window, const void*, DWORD flags) {
  if (!ex_) return D3DERR_INVALIDCALL;
  return PresentFrom(swapChain_, sourceRect, destRect, window);
}

HRESULT Device::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) {
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return swapChain_->GetFrontBufferData(dest);
}

// ---- the swap chain -------------------------------------------------------------------------

SwapChain::SwapChain(Device* device) : device_(device) { device_->AddRef(); }

SwapChain::~SwapChain() {
  if (backBuffer_) backBuffer_->Unbind();
}

// Takes a device reference, as the constructor does; OnLastExternal gives one back.
void SwapChain::OnFirstExternal() { device_->AddRef(); }
void SwapChain::OnLastExternal() { device_->Release(); }

bool SwapChain::Init(const D3DPRESENT_PARAMETERS& p) {
  parameters_ = p;
  Surface* s = new (std::nothrow) Surface(device_, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, nullptr, 0);
  if (!s) return false;
  if (!s->Init(p.BackBufferFormat, p.BackBufferWidth, p.BackBufferHeight, D3DMULTISAMPLE_NONE, 0,
               (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0)) {
    s->Release();
    return false;
  }
  // Binding comes before dropping the creation reference, so the surface is held throughout. The
  // destructor undoes the bind; after a failed Init there is none to undo.
  s->Bind();
  s->Release();
  backBuffer_ = s;
  return true;
}

HRESULT SwapChain::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DSwapChain9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9, object);
}

HRESULT SwapChain::Present(const RECT* sourceRect, const RECT* destRect, HWND window, const void*, DWORD) {
  return device_->PresentFrom(this, sourceRect, destRect, window);
}

// Copies the last recorded frame, whichever chain presented it, into a system-memory A8R8G8B8
// surface.
HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* destSurface) {
  Surface* d = AsSurface(destSurface);
  if (!d || d->pool() != D3DPOOL_SYSTEMMEM || d->format() != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
  D3D9TestFrame frame;
  // Before the first present the call succeeds and leaves the destination as it was.
  if (!D3D9TestGetLastPresentedFrame(&frame)) return D3D_OK;
  // Only the overlap is copied, without scaling: a 640x480 frame in an 800x600 surface fills the
  // top-left 640x480 and leaves the rest unchanged.
  const int w = std::min<int>(frame.width, (int)d->width()), h = std::min<int>(frame.height, (int)d->height());
  for (int y = 0; y < h; ++y)
    std::memcpy(d->image().Row((uint32_t)y), frame.pixels.data() + (size_t)y * frame.width, (size_t)w * 4);
  d->MarkWritten();
  return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // A back buffer count of 0 is taken as 1. Each index in range yields the same surface, with a
  // reference the caller must release.
  if (index >= std::max<UINT>(parameters_.BackBufferCount, 1) || type != D3DBACKBUFFER_TYPE_MONO)
    return D3DERR_INVALIDCALL;
  backBuffer_->AddRef();
  *out = backBuffer_;
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) {
  if (!status) return D3DERR_INVALIDCALL;
  vblank::Raster r = vblank::RasterNow();
  status->InVBlank = r.inVBlank ? TRUE : FALSE;
  status->ScanLine = r.scanLine;
  return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  // A windowed chain reports the desktop's mode; a full-screen one reports its own parameters.
  if (parameters_.Windowed) {
    *mode = Adapter::DesktopMode();
  } else {
    mode->Width = parameters_.BackBufferWidth;
    mode->Height = parameters_.BackBufferHeight;
    // A refresh rate of 0 in the parameters is answered with the vblank clock's rate.
    mode->RefreshRate = parameters_.FullScreen_RefreshRateInHz ? parameters_.FullScreen_RefreshRateInHz
                                                               : (UINT)vblank::RefreshRate();
    // Display modes carry no alpha, so A8R8G8B8 is reported as X8R8G8B8.
    mode->Format = parameters_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : parameters_.BackBufferFormat;
  }
  return D3D_OK;
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *out = device_;
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = parameters_;
  return D3D_OK;
}

}  // namespace d3d9

// A null frame just asks whether anything was presented. Otherwise the caller gets its own copy,
// made under the lock, which later presents don't alter.
bool D3D9TestGetLastPresentedFrame(D3D9TestFrame* frame) {
  d3d9::FrameRecord& r = d3d9::Frames();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.count == 0) return false;
  if (frame) *frame = r.last;
  return true;
}

uint64_t D3D9TestGetPresentCount() {
  d3d9::FrameRecord& r = d3d9::Frames();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.count;
}

bool D3D9TestReadSurface(IDirect3DSurface9* surface, D3D9TestFrame* out) {
  d3d9::Surface* s = d3d9::AsSurface(surface);
  if (!s || !out) return false;
  // Pending draws that involve this surface's owner must finish before its pixels are read.
  s->device()->FlushIfUsing(s->owner());
  std::vector<uint32_t> pixels;
  RECT r{0, 0, (LONG)s->width(), (LONG)s->height()};
  // On failure the output is left unchanged, since it is filled only after the read succeeds.
  if (!d3d9::ReadArgb(s, r, &pixels)) return false;
  out->width = (int)s->width();
  out->height = (int)s->height();
  out->pixels = std::move(pixels);
  return true;
}
