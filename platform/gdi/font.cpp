// GDI fonts over FreeType: creation, text metrics and glyph bitmaps.
#include "platform/gdi/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/gdi/font_face.h"
#include "platform/win/kernel32.h"

// Fonts are built in two stages: creation finds a font file, opens or reuses its face, and works
// out the pixel size and all text metrics once, while glyph images are rendered on each request.
// This record holds what the first stage leaves for the second. Because the face is shared between
// fonts, so are its active size and its glyph slot, so a caller takes the FreeType lock, activates
// the font's own size, loads a glyph and finishes reading the slot before letting go. A device
// context without a font falls back to a stock one made on first use.
struct GdiFontImpl {
  FT_Face face = nullptr;  // shared with every font of the same file; never closed
  FT_Size size = nullptr;  // this font's own size object
  UINT codePage = 932;
  bool embolden = false;   // synthetic bold
  bool slant = false;      // synthetic italic
  TEXTMETRICA metrics{};
};

namespace {

// FreeType objects are not thread-safe; every use goes through this lock.
std::mutex& FreeTypeLock() {
  // Allocated and never deleted, so a font destroyed during static teardown at exit can still lock
  // it.
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// The library and the open faces; the lock is held.
FT_Library Library() {
  static FT_Library library = nullptr;
  if (!library && FT_Init_FreeType(&library) != 0) library = nullptr;
  return library;
}

// Opens a face once per path and index and hands the same one out afterwards. Failures are not
// cached, so a later request tries the file again. The caller holds FreeTypeLock, which also
// guards the map.
FT_Face OpenFace(const GdiFaceFile& file) {
  static std::map<std::pair<std::string, int>, FT_Face> faces;
  auto key = std::make_pair(file.path, file.index);
  auto it = faces.find(key);
  if (it != faces.end()) return it->second;
  FT_Library library = Library();
  if (!library) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.path.c_str(), file.index, &face) != 0) return nullptr;
  // Bitmap-only faces are refused: sizing works from units per em, and the synthetic styles need
  // outlines.
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  // GlyphIndexOf looks glyphs up by Unicode value, so this charmap is selected once, before the
  // face is shared.
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  faces[key] = face;
  return face;
}

// Vertical and horizontal measures in font units, not pixels; SetUpSize scales them by the pixel
// size over units per em. The weight is on the usual 1 to 1000 scale.
struct FaceUnits {
  long ascent, descent;  // the cell: GDI's ascent and descent in font units
  long lineGap;          // what the face asks between lines beyond the cell
  long averageWidth, maximumWidth;
  int weight;
};

// Gathers the measures from the OS/2 table where it is usable, else from hhea, else from
// FreeType's own face fields. FreeType marks a missing OS/2 table with version 0xFFFF, hence that
// test beside the null check.
FaceUnits UnitsOf(FT_Face face) {
  FaceUnits u{};
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  long hheaAscent = hhea ? hhea->Ascender : face->ascender;
  // Descenders are negative in hhea and FreeType, but GDI counts descent as a positive distance,
  // so the sign is turned here.
  long hheaDescent = hhea ? -hhea->Descender : -face->descender;
  long hheaGap = hhea ? hhea->Line_Gap : 0;
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    u.ascent = os2->usWinAscent;
    u.descent = os2->usWinDescent;
  } else {
    u.ascent = hheaAscent;
    u.descent = hheaDescent;
  }
  // The cell height is a divisor in SetUpSize, so a face with no usable height gets a cell of one
  // em, four fifths of it above the baseline.
  if (u.ascent + u.descent <= 0) {
    u.ascent = face->units_per_EM * 4 / 5;
    u.descent = face->units_per_EM - u.ascent;
  }
  // The leading outside the cell: what the face's line spacing has beyond the cell.
  u.lineGap = std::max(0L, hheaGap - ((u.ascent + u.descent) - (hheaAscent + hheaDescent)));
  // With no average width recorded, half an em stands in, so the width scaling has a positive
  // figure to work from.
  u.averageWidth = (os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0) ? os2->xAvgCharWidth
                                                                               : face->units_per_EM / 2;
  u.maximumWidth = hhea && hhea->advance_Width_Max > 0 ? hhea->advance_Width_Max : face->max_advance_width;
  u.weight = (os2 && os2->version != 0xFFFF && os2->usWeightClass) ? os2->usWeightClass
                                                                    : ((face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
  return u;
}

// Divides rounding to nearest, halves up, for non-negative numerators: 7 / 2 gives (14 + 2) / 4 =
// 4. A denominator of zero or less gives 0.
long RoundDiv(long long num, long long den) {
  if (den <= 0) return 0;
  return static_cast<long>((num * 2 + den) / (2 * den));
}

// Sizes the font and fills its metrics; the lock is held.
bool SetUpSize(GdiFont* font, int height, int width, int weight, int charSet, bool italic) {
  // Expects impl->face to be set. On false, impl->size may already hold a size object, which
  // MakeFontObject then releases.
  GdiFontImpl* impl = font->impl;
  FT_Face face = impl->face;
  const FaceUnits u = UnitsOf(face);
  const long em = face->units_per_EM;
  const long cellUnits = u.ascent + u.descent;
  long ppemY, ascent, descent;
  if (height == 0) height = 16;
  // A positive height is that of the whole cell, so the em comes out smaller. With em 1000, ascent
  // 880 and descent 220, height 16 gives ppemY 15, ascent 13 and descent 3; taking descent as the
  // remainder keeps the sum at exactly 16.
  if (height > 0) {
    ppemY = std::max(1L, RoundDiv(static_cast<long long>(height) * em, cellUnits));
    ascent = RoundDiv(static_cast<long long>(u.ascent) * height, cellUnits);
    descent = height - ascent;
  } else {
    // A negative height is that of the em itself, and the cell grows around it: with the same
    // face, -16 gives ppemY 16, ascent 14 and descent 4, a cell of 18.
    ppemY = -static_cast<long>(height);
    ascent = RoundDiv(static_cast<long long>(u.ascent) * ppemY, em);
    descent = RoundDiv(static_cast<long long>(u.descent) * ppemY, em);
  }
  long ppemX = ppemY;
  if (width != 0) {
    // A width asks for that average character width.
    long average = std::max(1L, RoundDiv(static_cast<long long>(u.averageWidth) * ppemY, em));
    // Only the horizontal size is stretched. If the average width at ppemY 16 is 8 pixels, a
    // requested width of 12 gives ppemX 24. The sign of the width is ignored.
    ppemX = std::max(1L, RoundDiv(static_cast<long long>(ppemY) * std::abs(width), average));
  }
  if (ppemX > 0x7FFF || ppemY > 0x7FFF) return false;
  if (FT_New_Size(face, &impl->size) != 0) return false;
  // FT_Set_Pixel_Sizes acts on the face's active size, so the new one must be activated first or
  // another font's size would be changed.
  FT_Activate_Size(impl->size);
  if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(ppemX), static_cast<FT_UInt>(ppemY)) != 0) return false;

  // Bold is synthesized only when the face is at least 200 lighter than asked: a request for 700
  // emboldens a 400 or 500 face but leaves a 600 one as it is.
  impl->embolden = weight >= FW_SEMIBOLD && u.weight <= weight - 200;
  impl->slant = italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  TEXTMETRICA& m = impl->metrics;
  m = TEXTMETRICA{};
  m.tmHeight = ascent + descent;
  m.tmAscent = ascent;
  m.tmDescent = descent;
  m.tmInternalLeading = std::max(0L, m.tmHeight - ppemY);
  m.tmExternalLeading = RoundDiv(static_cast<long long>(u.lineGap) * ppemY, em);
  m.tmAveCharWidth = RoundDiv(static_cast<long long>(u.averageWidth) * ppemX, em);
  // The extra pixel matches the one by which GetGlyphOutlineA widens emboldened glyphs.
  m.tmMaxCharWidth = RoundDiv(static_cast<long long>(u.maximumWidth) * ppemX, em) + (impl->embolden ? 1 : 0);
  m.tmWeight = weight == FW_DONTCARE ? u.weight : weight;
  m.tmOverhang = 0;
  m.tmDigitizedAspectX = m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x1E;
  m.tmLastChar = 0xFF;
  m.tmDefaultChar = 0x1F;
  m.tmBreakChar = 0x20;
  m.tmItalic = italic ? 1 : 0;
  m.tmUnderlined = font->request.lfUnderline;
  m.tmStruckOut = font->request.lfStrikeOut;
  // Despite its name, TMPF_FIXED_PITCH is set for variable-pitch fonts in GDI, so a fixed-width
  // face leaves it clear. The high four bits carry the requested family.
  m.tmPitchAndFamily = static_cast<BYTE>((FT_IS_FIXED_WIDTH(face) ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                         (font->request.lfPitchAndFamily & 0xF0));
  m.tmCharSet = static_cast<BYTE>(charSet == DEFAULT_CHARSET ? SHIFTJIS_CHARSET : charSet);
  return true;
}

// The glyph index of a multibyte code of the font's code page; 0 (the missing glyph) when the
// code does not convert or the face lacks it.
FT_UInt GlyphIndexOf(const GdiFontImpl* impl, UINT code) {
  if (code > 0xFFFF) return 0;
  uint32_t unicode;
  // Code page 0 means that codes up to 0xFF are taken directly as Unicode values, without
  // conversion.
  if (impl->codePage == 0) {
    if (code > 0xFF) return 0;
    unicode = code;
  } else {
    char bytes[2];
    int count;
    // Double-byte codes hold the lead byte in the high half, so 0x82A0 becomes the bytes 82 A0,
    // which code page 932 maps to U+3042.
    if (code > 0xFF) {
      bytes[0] = static_cast<char>(code >> 8);
      bytes[1] = static_cast<char>(code & 0xFF);
      count = 2;
    } else {
      bytes[0] = static_cast<char>(code);
      count = 1;
    }
    WCHAR wide[2];
    int chars = MultiByteToWideChar(impl->codePage, MB_ERR_INVALID_CHARS, bytes, count, wide, 2);
    if (chars == 1) unicode = wide[0];
    else if (chars == 2 && wide[0] >= 0xD800 && wide[0] < 0xDC00)
      unicode = 0x10000 + ((wide[0] - 0xD800) << 10) + (wide[1] - 0xDC00);
    else return 0;
  }
  return FT_Get_Char_Index(impl->face, unicode);
}

// May create the stock font, which takes FreeTypeLock inside, so it must be called before the
// caller locks. Null when the handle yields no context or no stock font can be made.
GdiFont* SelectedFont(HDC dc) {
  GdiDeviceContext* context = GdiContextFromHandle(dc);
  if (!context) return nullptr;
  return context->font ? context->font : GdiStockSystemFont();
}

// The value (0..255) of a pixel of a rendered bitmap of either depth.
inline int PixelValue(const FT_Bitmap& bitmap, int x, int y) {
  const unsigned char* row = bitmap.buffer + static_cast<long>(y) * bitmap.pitch;
  // With a negative pitch the rows are stored bottom-up, so row y is counted from the other end.
  if (bitmap.pitch < 0) row = bitmap.buffer + static_cast<long>(bitmap.rows - 1 - y) * -bitmap.pitch;
  // Mono pixels are packed with the leftmost in the high bit: x = 10 is bit 5 of byte 1. They are
  // widened to 0 or 255 so both depths share one scale.
  if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
  return row[x];
}

}  // namespace

// Only the size object belongs to the font; the face stays open in OpenFace's map. It takes
// FreeTypeLock itself, so a font with an impl must not be deleted while that lock is held.
GdiFont::~GdiFont() {
  if (!impl) return;
  {
    std::lock_guard<std::mutex> guard(FreeTypeLock());
    if (impl->size) FT_Done_Size(impl->size);
  }
  delete impl;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
  LOGFONTA request{};
  request.lfHeight = height;
  request.lfWidth = width;
  request.lfEscapement = escapement;
  request.lfOrientation = orientation;
  request.lfWeight = weight;
  request.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
  request.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
  request.lfStrikeOut = static_cast<BYTE>(strikeOut ? 1 : 0);
  request.lfCharSet = static_cast<BYTE>(charSet);
  request.lfOutPrecision = static_cast<BYTE>(outPrecision);
  request.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  request.lfQuality = static_cast<BYTE>(quality);
  request.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) {
    // GDI keeps at most 31 bytes of the name; a double-byte character is not cut.
    int n = 0;
    while (face[n] && n < LF_FACESIZE - 1) {
      // A lead byte with nothing after it counts as a single byte, so the scan cannot step over
      // the terminator. With 30 bytes taken, a double-byte character would make 32 and is left out
      // whole.
      int step = IsDBCSLeadByteEx(932, static_cast<BYTE>(face[n])) && face[n + 1] ? 2 : 1;
      if (n + step > LF_FACESIZE - 1) break;
      n += step;
    }
    std::memcpy(request.lfFaceName, face, static_cast<size_t>(n));
  }
  return CreateFontIndirectA(&request);
}

namespace {

HFONT MakeFontObject(const LOGFONTA* request);

}  // namespace

HFONT CreateFontIndirectA(const LOGFONTA* request) {
  if (!request || GdiTestFailNextFont()) return nullptr;
  return MakeFontObject(request);
}

namespace {

HFONT MakeFontObject(const LOGFONTA* request) {
  // SetUpSize negates negative heights, and this value has no 32-bit positive counterpart.
  if (request->lfHeight == INT32_MIN) return nullptr;
  char faceName[LF_FACESIZE];
  std::memcpy(faceName, request->lfFaceName, LF_FACESIZE);
  faceName[LF_FACESIZE - 1] = '\0';
  int weight = std::clamp(static_cast<int>(request->lfWeight), 0, 1000);
  GdiFaceFile file;
  // Weight 0 searches as normal, but SetUpSize still receives 0, so the metrics then report the
  // face's own weight and no bold is synthesized.
  if (!GdiFindFaceFile(faceName, request->lfCharSet, weight == 0 ? FW_NORMAL : weight, request->lfItalic != 0,
                       request->lfPitchAndFamily, &file))
    return nullptr;
  GdiFont* font = new (std::nothrow) GdiFont();
  if (!font) return nullptr;
  font->request = *request;
  std::memcpy(font->request.lfFaceName, faceName, LF_FACESIZE);
  font->impl = new (std::nothrow) GdiFontImpl();
  if (!font->impl) {
    delete font;
    return nullptr;
  }
  font->impl->codePage = GdiCharSetCodePage(request->lfCharSet);
  {
    std::lock_guard<std::mutex> guard(FreeTypeLock());
    font->impl->face = OpenFace(file);
    bool ok = font->impl->face &&
              SetUpSize(font, request->lfHeight, request->lfWidth, weight, request->lfCharSet, request->lfItalic != 0);
    if (!ok) {
      // Released by hand because the lock is held here and ~GdiFont would take it again. A null
      // size then marks the failure, impl is dropped, and the destructor has nothing left to do.
      if (font->impl->size) FT_Done_Size(font->impl->size);
      font->impl->size = nullptr;
    }
    if (!font->impl->size) {
      delete font->impl;
      font->impl = nullptr;
    }
  }
  if (!font->impl) {
    delete font;
    return nullptr;
  }
  return reinterpret_cast<HFONT>(GdiRegisterObject(font));
}

}  // namespace

GdiFont* GdiStockSystemFont() {
  // Made on first use; a try that finds no face is tried again next time.
  static std::mutex lock;
  // Guarded by its own mutex, because MakeFontObject takes FreeTypeLock; the order is this lock
  // first, then that one.
  static GdiFont* stock = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!stock) {
    // Not subject to the creation switches: tests count the fonts they ask for.
    LOGFONTA request{};
    request.lfHeight = 16;
    request.lfWeight = FW_BOLD;
    request.lfCharSet = SHIFTJIS_CHARSET;
    request.lfPitchAndFamily = VARIABLE_PITCH;
    HFONT handle = MakeFontObject(&request);
    stock = GdiObjectAs<GdiFont>(reinterpret_cast<HGDIOBJ>(handle));
    if (stock) stock->stock = true;
  }
  return stock;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  // No FreeType lock is needed: the metrics are filled during creation, before the font has a
  // handle, and only copied here.
  GdiFont* font = SelectedFont(dc);
  if (!font || !metrics) return FALSE;
  *metrics = font->impl->metrics;
  return TRUE;
}

int GetTextFaceA(HDC dc, int count, LPSTR face) {
  GdiFont* font = SelectedFont(dc);
  if (!font) return 0;
  std::string name;
  {
    std::lock_guard<std::mutex> guard(FreeTypeLock());
    name = font->impl->face->family_name ? font->impl->face->family_name : "";
  }
  // Without a buffer the result counts the terminator; with one it does not. For a five-letter
  // name that is 6 for the query and 5 for the copy, or 3 if count is 4.
  if (!face) return static_cast<int>(name.size()) + 1;
  if (count <= 0) return 0;
  int n = std::min(static_cast<int>(name.size()), count - 1);
  std::memcpy(face, name.data(), static_cast<size_t>(n));
  face[n] = '\0';
  return n;
}

DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2* matrix) {
  GdiFont* font = SelectedFont(dc);
  if (!font || !matrix || !metrics) return GDI_ERROR;
  const bool byIndex = (format & GGO_GLYPH_INDEX) != 0;
  format &= ~static_cast<UINT>(GGO_GLYPH_INDEX);
  int levels;
  // The number of levels is the highest value a pixel can take, so GGO_GRAY8_BITMAP yields 0 to
  // 64. Metrics requests are measured on the mono rendering.
  switch (format) {
    case GGO_METRICS: levels = 0; break;
    case GGO_BITMAP: levels = 1; break;
    case GGO_GRAY2_BITMAP: levels = 4; break;
    case GGO_GRAY4_BITMAP: levels = 16; break;
    case GGO_GRAY8_BITMAP: levels = 64; break;
    default: return GDI_ERROR;
  }
  if (GdiTestFailGlyph(code)) return GDI_ERROR;
  const bool mono = levels <= 1;

  std::lock_guard<std::mutex> guard(FreeTypeLock());
  GdiFontImpl* impl = font->impl;
  FT_Face face = impl->face;
  // Another font may have used this shared face since the last call, so its size is made active
  // again each time.
  FT_Activate_Size(impl->size);
  FT_UInt glyph = byIndex ? code : GlyphIndexOf(impl, code);
  if (byIndex && glyph >= static_cast<FT_UInt>(face->num_glyphs)) return GDI_ERROR;
  // Embedded bitmaps are skipped so that the slot holds an outline, which the slant, bold and
  // matrix steps can transform.
  FT_Int32 loadFlags = mono ? (FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) : (FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
  if (FT_Load_Glyph(face, glyph, loadFlags) != 0) return GDI_ERROR;
  FT_GlyphSlot slot = face->glyph;
  FT_Vector advance = slot->advance;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (impl->slant) {
      // Each point moves right by 0x3800 / 0x10000 = 0.21875 of its height, so one 32 pixels above
      // the baseline shifts by 7. The advance is left alone.
      FT_Matrix shear = {0x10000, 0x3800, 0, 0x10000};  // about 12 degrees
      FT_Outline_Transform(&slot->outline, &shear);
    }
    if (impl->embolden) {
      // Outline coordinates are in 1/64 pixel, so 64 thickens the glyph by one pixel horizontally,
      // and the advance grows by the same amount.
      FT_Outline_EmboldenXY(&slot->outline, 64, 0);
      advance.x += 64;
    }
  }
  const bool identity = matrix->eM11.value == 1 && matrix->eM11.fract == 0 && matrix->eM22.value == 1 &&
                        matrix->eM22.fract == 0 && matrix->eM12.value == 0 && matrix->eM12.fract == 0 &&
                        matrix->eM21.value == 0 && matrix->eM21.fract == 0;
  // Applied after the synthetic styles, so the caller's matrix scales or turns the slant and the
  // extra pixel along with the glyph.
  if (!identity && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // FIXED becomes 16.16: value 1 with fract 0x8000 gives 0x18000, or 1.5. The fraction adds
    // upward even for negative values, so -1 with 0x8000 is -0.5.
    auto fixed = [](const FIXED& f) { return static_cast<FT_Fixed>(f.value) * 65536 + f.fract; };
    FT_Matrix m = {fixed(matrix->eM11), fixed(matrix->eM21), fixed(matrix->eM12), fixed(matrix->eM22)};
    FT_Outline_Transform(&slot->outline, &m);
    FT_Vector_Transform(&advance, &m);
  }
  if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return GDI_ERROR;
  const FT_Bitmap& bitmap = slot->bitmap;

  // GDI's black box is tight around the inked pixels.
  int left = static_cast<int>(bitmap.width), right = -1, top = static_cast<int>(bitmap.rows), bottom = -1;
  for (int y = 0; y < static_cast<int>(bitmap.rows); ++y)
    for (int x = 0; x < static_cast<int>(bitmap.width); ++x)
      if (PixelValue(bitmap, x, y) * std::max(levels, 1) + 127 >= 255) {  // a level above 0
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  *metrics = GLYPHMETRICS{};
  // Rounds 1/64 pixels to whole ones: 608, which is 9.5 pixels, becomes 640 >> 6 = 10.
  metrics->gmCellIncX = static_cast<short>((advance.x + 32) >> 6);
  metrics->gmCellIncY = static_cast<short>((advance.y + 32) >> 6);
  if (right < 0) {  // a blank glyph
    metrics->gmBlackBoxX = metrics->gmBlackBoxY = 1;
    metrics->gmptGlyphOrigin.x = 0;
    metrics->gmptGlyphOrigin.y = 0;
    return 0;
  }
  const int boxWidth = right - left + 1, boxHeight = bottom - top + 1;
  metrics->gmBlackBoxX = static_cast<UINT>(boxWidth);
  metrics->gmBlackBoxY = static_cast<UINT>(boxHeight);
  // FreeType's offsets refer to the untrimmed bitmap, so the trimmed columns and rows are allowed
  // for; top is subtracted because the origin's y counts upward.
  metrics->gmptGlyphOrigin.x = slot->bitmap_left + left;
  metrics->gmptGlyphOrigin.y = slot->bitmap_top - top;
  if (format == GGO_METRICS) return 0;
  // Rows are padded to 4 bytes: a box 10 pixels wide takes 4 bytes per row in mono and 12 in gray.
  const size_t pitch = ((static_cast<size_t>(boxWidth) * (mono ? 1 : 8) + 31) / 32) * 4;
  const size_t size = pitch * static_cast<size_t>(boxHeight);
  // A size query; the metrics are already filled in by this point.
  if (!buffer || bufferSize == 0) return static_cast<DWORD>(size);
  if (bufferSize < size) return GDI_ERROR;
  BYTE* out = static_cast<BYTE*>(buffer);
  // Clears the row padding, and gives the mono branch zeros to OR its bits into.
  std::memset(out, 0, size);
  for (int y = 0; y < boxHeight; ++y) {
    BYTE* row = out + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < boxWidth; ++x) {
      int v = PixelValue(bitmap, left + x, top + y);
      if (mono) {
        if (v) row[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
      } else {
        // Scales 0..255 to 0..levels, rounding to nearest: with 16 levels, 128 gives (2048 + 127)
        // / 255 = 8, and 255 gives 16.
        row[x] = static_cast<BYTE>((v * levels + 127) / 255);
      }
    }
  }
  return static_cast<DWORD>(size);
}
