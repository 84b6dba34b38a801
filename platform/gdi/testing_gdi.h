// Test switches of the GDI stand-in: make font creation, memory device contexts or single
// glyphs fail, or make every face absent. Not part of the library's API.
#pragma once

#include "platform/win/win_types.h"

// The next `count` calls of CreateFontA / CreateFontIndirectA return null (-1: every call
// until reset).
void TestGdiFailCreateFont(int count);
// The next `count` calls of CreateCompatibleDC return null (-1: every call until reset).
void TestGdiFailCompatibleDC(int count);
// GetGlyphOutlineA returns GDI_ERROR for this character code (several codes may be set).
void TestGdiFailGlyphOutline(UINT code);
// 1: no face is installed as far as font creation can tell; CreateFontA returns null.
void TestGdiSetFontsAbsent(int absent);
// Every switch back to normal.
void TestGdiResetControls();
