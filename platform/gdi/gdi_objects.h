// GDI's objects: the object table behind every HGDIOBJ (bitmaps, fonts), memory device
// contexts and the selection of objects into them. The DIB code and the fonts both build on
// these; each kind of object derives from GdiObject and is registered here when it is made.
//
// Objects may be made and deleted on any thread (fonts are made on load threads); the table
// has one lock. A device context belongs to the thread that uses it, as on Windows.
#pragma once

#include "platform/win/win_types.h"

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

// Every GDI object of the platform layer derives from this, so that DeleteObject can release
// any of them. An object selected into a device context when DeleteObject is called is
// released when it is deselected or its context is deleted, never while the context uses it.
struct GdiObject {
  virtual ~GdiObject() = default;
  virtual DWORD ObjectType() const = 0;
  int selections = 0;         // device contexts it is selected into
  bool deletePending = false; // DeleteObject came while it was selected
  bool stock = false;         // stock objects are never deleted
};

// Adds an object to the table and returns it as a handle (null for a null object).
HGDIOBJ GdiRegisterObject(GdiObject* object);
// The live object behind a handle, or null for a handle that is not (or no longer) one.
GdiObject* GdiObjectFromHandle(HGDIOBJ handle);
template <typename T>
T* GdiObjectAs(HGDIOBJ handle) {
  return dynamic_cast<T*>(GdiObjectFromHandle(handle));
}
// The number of live objects (stock objects not counted); for tests.
int GdiLiveObjectCount();

struct GdiFont;
struct DibSection;

// A memory device context: what is selected into it. A new context holds the stock system
// font and no bitmap (a 1 x 1 monochrome one on Windows; nothing here draws into it).
struct GdiDeviceContext {
  GdiFont* font = nullptr;
  DibSection* bitmap = nullptr;
  HWND window = nullptr;  // a window's context (GetDC): what it draws shows in the window
};
GdiDeviceContext* GdiContextFromHandle(HDC dc);

// The stock system font, made on first use.
GdiFont* GdiStockSystemFont();

#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

HDC CreateCompatibleDC(HDC dc);  // dc is accepted and ignored (the screen)
BOOL DeleteDC(HDC dc);
// Selects a font or a bitmap; returns the object of the same kind it replaces, or null when
// the handle is not an object that can be selected.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
HGDIOBJ GetStockObject(int which);
DWORD GetObjectType(HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
BOOL GdiFlush();
