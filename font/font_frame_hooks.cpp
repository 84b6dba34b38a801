// The font subsystem's entries in the frame's table: fonts and the glyph cache. Fonts start
// and end with the graphics system (StartFontSystem / EndFontSystem, called by its start-up
// and termination, through the graphics client table), and are made again after a device
// re-creation (RecreateAllFonts); the frame's own table has no step of theirs. The on-screen
// log's font functions live here too.
#include "core/log.h"
#include "font/font.h"
#include "font/font_graphics_link.h"
#include "frame/subsystem_hooks.h"
#include "kylib/font.h"

int CreateOnScreenLogFont(int size, int thickness, int fontType, int* lostFlag) {
  int handle = CreateFontToHandleWith(LibraryFontCacheSettings(), nullptr, size, thickness, fontType, -1, -1, 0, -1, 0);
  if (handle >= 0) SetFontLostFlag(handle, lostFlag);
  return handle;
}

int DrawOnScreenLogLine(int x, int y, const char* text, int fontHandle) {
  return DrawStringToHandle(x, y, text, ScreenColor(255, 255, 255), fontHandle, ScreenColor(0, 0, 0), 0);
}

void FillFontFrameHooks(FrameHooks& h) {
  (void)h;  // no step of the frame's own: fonts come and go with the graphics system
  LinkFontsToGraphics();
}
