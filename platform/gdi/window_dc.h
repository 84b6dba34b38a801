// Device contexts of windows and the copies of DIBs into them: what the library uses to show
// its screen image in the window when it draws without a Direct3D device. A window's context
// keeps a picture of the client area; every copy into it converts the DIB's pixels (any
// layout SetDIBits reads), scales them (nearest pixel) into the picture, shows the picture in
// the window's SDL window, and counts as a presented frame (KYLIB_CAPTURE, the frame record
// of the test controls, KYLIB_EXIT_AFTER_FRAMES).
#pragma once

#include "platform/gdi/dib.h"
#include "platform/win/win_types.h"

// The context of a window's client area (null for a window that is not one); ReleaseDC ends it.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Copies a width x height rectangle of a DIB, from (xSrc, ySrc) counted from its top row, to
// (xDest, yDest). Lines of the DIB are [startScan, startScan + lines) as Windows counts them;
// the whole DIB is what the library passes. Returns the number of lines copied, 0 on failure.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
// Copies a rectangle of a DIB stretched to a rectangle of the context (SRCCOPY only). Returns
// the number of lines copied, 0 on failure.
#define SRCCOPY 0x00CC0020
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
