// Shared helpers of the GDI font tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/gdi/font.h"
#include "platform/gdi/testing_gdi.h"

// Each FIXED is fraction, then whole part: eM11 and eM22 are 1, so the glyph stays upright and
// unscaled.
inline MAT2 IdentityMatrix() { return MAT2{{0, 1}, {0, 0}, {0, 0}, {0, 1}}; }

// A font selected into a memory context for the length of a test.
struct SelectedFont {
  HFONT font = nullptr;
  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
  // A failed step leaves its member null and later steps are skipped, so tests must assert ok()
  // before using dc.
  SelectedFont(int height, int weight, const char* face, int charSet = SHIFTJIS_CHARSET, int italic = 0) {
    font = CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, charSet, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       NONANTIALIASED_QUALITY, FIXED_PITCH, face);
    dc = CreateCompatibleDC(nullptr);
    if (font && dc) previous = SelectObject(dc, font);
  }
  // Selects the old font back before deleting ours, since a font that is still selected would
  // outlive its delete.
  ~SelectedFont() {
    if (dc) {
      if (previous) SelectObject(dc, previous);
      DeleteDC(dc);
    }
    if (font) DeleteObject(font);
  }
  bool ok() const { return font && dc && previous; }
  TEXTMETRICA Metrics() const {
    TEXTMETRICA m{};
    GetTextMetricsA(dc, &m);
    return m;
  }
  std::string Face() const {
    // Zeroed, so the result is an empty string if nothing is written.
    char name[64] = {};
    GetTextFaceA(dc, sizeof name, name);
    return name;
  }
};

// Clears the switches at both ends, so a test that returns early from an ASSERT does not pass its
// failures on to the next.
struct GdiSwitchesReset {
  GdiSwitchesReset() { TestGdiResetControls(); }
  ~GdiSwitchesReset() { TestGdiResetControls(); }
};
