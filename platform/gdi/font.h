// GDI fonts: CreateFontA, GetTextMetricsA and GetGlyphOutlineA over FreeType and fontconfig.
//
// A font is a face (chosen at creation: the usual Japanese face names map to Debian's IPA
// faces, any other name and an empty one go to fontconfig with the language of the character
// set) at a size. A positive height is the cell height (ascent + descent), a negative one the
// character height (the em), 0 a default of 16 cells. Metrics and bitmaps follow GDI: glyph
// origins are measured from the pen position with y up from the baseline, bitmaps are top-down
// rows padded to 4 bytes. A weight of 600 or more on a face with no bold of its own is
// emboldened (one pixel wider, and one more pixel of advance); italic on an upright face is
// slanted. Character codes are multibyte codes of the font's character set (lead byte in the
// high byte); a code that does not convert, or that the face lacks, gets the face's
// missing-glyph shape.
//
// Fonts may be made on any thread; FreeType is reached under one lock.
#pragma once

#include "platform/gdi/gdi_objects.h"
#include "platform/win/win_types.h"

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136

#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4

#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

// tmPitchAndFamily bits (TMPF_FIXED_PITCH set means a variable-pitch font, as GDI has it).
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04

#define GGO_METRICS 0
#define GGO_BITMAP 1
#define GGO_GRAY2_BITMAP 4
#define GGO_GRAY4_BITMAP 5
#define GGO_GRAY8_BITMAP 6
#define GGO_GLYPH_INDEX 0x80
#define GDI_ERROR 0xFFFFFFFFu

#define LF_FACESIZE 32

struct FIXED {
  WORD fract;
  short value;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX, gmBlackBoxY;
  POINT gmptGlyphOrigin;  // top left of the black box: x from the pen, y up from the baseline
  short gmCellIncX, gmCellIncY;
};
struct TEXTMETRICA {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
      tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  BYTE tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar, tmItalic, tmUnderlined, tmStruckOut,
      tmPitchAndFamily, tmCharSet;
};
struct LOGFONTA {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};

struct GdiFontImpl;  // the face and size behind a font (platform/gdi/font.cpp)
struct GdiFont : GdiObject {
  ~GdiFont() override;
  DWORD ObjectType() const override { return OBJ_FONT; }
  LOGFONTA request{};
  GdiFontImpl* impl = nullptr;
};

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face);
HFONT CreateFontIndirectA(const LOGFONTA* font);
// The metrics of the font selected into the context.
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
// The family name of the selected font's face (in the system code page); the bytes copied
// without the terminator, or with a null buffer the size needed with it.
int GetTextFaceA(HDC dc, int count, LPSTR face);
// One glyph of the selected font. GGO_METRICS: only the metrics; GGO_BITMAP: 1 bit per pixel,
// most significant first; GGO_GRAY2/4/8_BITMAP: a byte per pixel of 0..4, 0..16 or 0..64.
// With GGO_GLYPH_INDEX the code is a glyph index of the face. The result is the bitmap's size
// in bytes (0 for a blank glyph, whose black box is 1 x 1); with no buffer (or size 0) only
// the size and the metrics are returned. GDI_ERROR: no font context, no matrix, an unknown
// format or a buffer smaller than the bitmap.
DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* matrix);

// Internal to the platform layer: the test switches consulted by the GDI code.
bool GdiTestFailNextContext();
bool GdiTestFailNextFont();
bool GdiTestFontsAbsent();
bool GdiTestFailGlyph(UINT code);
