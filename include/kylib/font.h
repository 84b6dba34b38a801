// KyLib: Font handles and string drawing.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"

// A font: a face (null or empty: the library's default gothic face) at a character height in
// pixels (-1: 16) and a thickness of 1..9 (-1: 6). fontType: 0 plain, 1 edged, 2 anti-aliased,
// 3 both (-1: 0); an edge size above 1 makes the font edged. charSet: the character set kind
// of the text (1 Shift-JIS, 2 Korean, 3 Big5, 4 simplified Chinese; -1: the library's).
// handle: a handle value to re-use, or -1. Returns the font handle or -1.
KYLIB_API int CreateFontToHandle(const char* name, int size, int thickness, int fontType = -1, int charSet = -1,
                                 int edgeSize = -1, int italic = 0, int handle = -1);
KYLIB_API int DeleteFont(int handle);
KYLIB_API int IsFontHandle(int handle);  // 1 or 0
// Pixels added to every character's advance.
KYLIB_API int SetFontSpacing(int spacing, int handle);
// *lostFlag is set to 0 now and to 1 when the font is deleted.
KYLIB_API int SetFontLostFlag(int handle, int* lostFlag);
// Any output may be null; name needs 64 bytes (empty for the default face).
KYLIB_API int GetFontState(char* name, int* size, int* thickness, int handle);
KYLIB_API int GetFontSize(int handle);  // -1 for a bad handle
KYLIB_API int GetDefaultFontHandle();
// The font DrawString uses: face (null: the default face), size (-1: 16), thickness (-1: 6).
KYLIB_API int ChangeDefaultFont(const char* name, int size, int thickness);
// How fonts made afterwards keep their glyphs: memoryCacheOnly 1 keeps them in system memory
// even with a drawing device; cachedCharCount the characters a cache holds (0: automatic,
// at most 2024). -1 for a negative count.
KYLIB_API int SetFontCacheSettings(int memoryCacheOnly, int cachedCharCount);
KYLIB_API int GetFontCacheSettings(int* memoryCacheOnly, int* cachedCharCount);

// Draws text at (x, y) of the draw screen in a colour of the screen (ScreenColor), with the
// default font; an edged font draws its edge in edgeColor. 0, or -1 for a bad font handle.
KYLIB_API int DrawString(int x, int y, const char* text, uint32_t color, uint32_t edgeColor = 0);
// The same top to bottom, every character turned a quarter turn clockwise.
KYLIB_API int DrawVerticalString(int x, int y, const char* text, uint32_t color, uint32_t edgeColor = 0);
KYLIB_API int DrawStringToHandle(int x, int y, const char* text, uint32_t color, int handle,
                                 uint32_t edgeColor = 0, int vertical = 0);
// The advance of the first byteCount bytes of text (-1: all of it) without drawing.
KYLIB_API int GetDrawStringWidth(const char* text, int byteCount = -1);
KYLIB_API int GetDrawStringWidthToHandle(const char* text, int byteCount, int handle, int vertical = 0);
