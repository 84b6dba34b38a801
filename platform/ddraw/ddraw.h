// DirectDraw 7 as far as the library uses it: an object that waits for the vertical blank and
// reports the raster position, on the clock of platform/ddraw/vblank_clock.h.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/win_types.h"

#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, 0x876, code)
#define DD_OK S_OK
#define DD_FALSE S_FALSE
#define DDERR_ALREADYINITIALIZED MAKE_DDHRESULT(5)
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(564)
#define DDERR_VERTICALBLANKINPROGRESS MAKE_DDHRESULT(537)
#define DDERR_NOTINITIALIZED CO_E_NOTINITIALIZED
#define DDERR_HWNDALREADYSET MAKE_DDHRESULT(562)

// Cooperative levels.
#define DDSCL_FULLSCREEN 0x00000001L
#define DDSCL_ALLOWREBOOT 0x00000002L
#define DDSCL_NOWINDOWCHANGES 0x00000004L
#define DDSCL_NORMAL 0x00000008L
#define DDSCL_EXCLUSIVE 0x00000010L
#define DDSCL_ALLOWMODEX 0x00000040L
#define DDSCL_SETFOCUSWINDOW 0x00000080L
#define DDSCL_SETDEVICEWINDOW 0x00000100L
#define DDSCL_CREATEDEVICEWINDOW 0x00000200L
#define DDSCL_MULTITHREADED 0x00000400L
#define DDSCL_FPUSETUP 0x00000800L
#define DDSCL_FPUPRESERVE 0x00001000L

// WaitForVerticalBlank flags.
#define DDWAITVB_BLOCKBEGIN 0x00000001L
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002L
#define DDWAITVB_BLOCKEND 0x00000004L

// DirectDrawEnumerateEx flags.
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001L
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002L
#define DDENUM_NONDISPLAYDEVICES 0x00000004L
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

DEFINE_GUID(CLSID_DirectDraw7, 0x4b1a6e40, 0xdd07, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x40);
DEFINE_GUID(CLSID_DirectDraw, 0x4b1a6e41, 0xdd07, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x41);
DEFINE_GUID(IID_IDirectDraw7, 0x4b1a6e42, 0xdd07, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x42);

struct IDirectDraw7 : IUnknown {
  // For an object made through CoCreateInstance: binds it to a display device (null = the
  // primary display). Objects from DirectDrawCreateEx are initialised already.
  virtual HRESULT Initialize(GUID* driver) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  // DDWAITVB_BLOCKBEGIN: returns when the next vertical blank begins; DDWAITVB_BLOCKEND: when
  // the current (or next) one ends. Never waits longer than two refresh periods.
  virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
  // The raster's scan line; DDERR_VERTICALBLANKINPROGRESS while in the vertical blank.
  virtual HRESULT GetScanLine(LPDWORD scanLine) = 0;
  virtual HRESULT GetVerticalBlankStatus(LPBOOL inVerticalBlank) = 0;
  virtual HRESULT GetMonitorFrequency(LPDWORD frequency) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

typedef BOOL (*LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR name, LPVOID context, HMONITOR monitor);

// The entry points of "ddraw.dll".
HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* object, REFIID iid, IUnknown* outer);
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
