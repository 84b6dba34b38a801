// Font handles: creation over GDI fonts, deletion, settings, the default font and the
// re-creation of every font after the device was made again.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "font/font.h"
#include "font/font_device.h"
#include "font/font_geometry.h"
#include "frame/frame.h"
#include "frame/frame_state.h"
#include "kylib/font.h"

namespace {

// The settings the default font is built from. They are kept apart from its FontRecord because
// that record goes away with the handle whenever the default font is replaced.
struct DefaultFontSettings {
  char name[FONT_FACE_NAME_BYTES];
  int size, thickness, fontType, charSet, edgeSize, italic, spacing;
};

struct FontSystem {
  int started;
  // -1 while there is no default font. GetFont answers null for a negative handle, so the code
  // here can look it up without a test of its own.
  int defaultHandle;
  DefaultFontSettings defaults;
};

FontSystem g_fonts = {0, -1, {}};
FontCacheSettings g_cacheSettings = {0, 0};  // a start-up setting: survives a shut-down

// Size 16 and thickness 6 are also what MakeFont puts in for negative arguments, and the character
// set comes from the same GetCharCodeKind call. A font made with defaulted arguments therefore
// carries the values held here.
void SetDefaultFontSettings() {
  DefaultFontSettings& d = g_fonts.defaults;
  std::memset(&d, 0, sizeof d);
  d.size = 16;
  d.thickness = 6;
  d.fontType = 0;
  d.charSet = GetCharCodeKind();
  d.edgeSize = 1;
  d.italic = 0;
  d.spacing = 0;
}

// Copies a face name into a record field, never past it (a double-byte character is not cut).
void CopyFaceName(char* field, const char* name) {
  // A null name is stored as an empty one, which MakeGdiFontWithFallbacks takes as a request for
  // the default face.
  if (name == nullptr) name = "";
  TextCopyN(field, name, FONT_FACE_NAME_BYTES - 1);
}

// The delete callback of the font handle type, registered in StartFontSystem. It must cope with
// half-built records, since a failed MakeFont ends here too, so each resource is tested before it
// is released.
int DeleteFontRecord(HandleHeader* header) {
  FontRecord* font = reinterpret_cast<FontRecord*>(header);
  const FontDevice& device = FontDeviceTable();
  if (font->gdiFont) {
    DeleteObject(font->gdiFont);
    font->gdiFont = nullptr;
  }
  if (font->memoryCache) {
    MemFree(font->memoryCache);
    font->memoryCache = nullptr;
  }
  // The edge graph goes first: it is a sub graph cut from the cache graph, which has to be there
  // until its part is gone.
  if (font->edgeGraph >= 0 && device.deleteGraph) device.deleteGraph(font->edgeGraph);
  if (font->cacheGraph >= 0 && device.deleteGraph) device.deleteGraph(font->cacheGraph);
  font->edgeGraph = font->cacheGraph = -1;
  if (font->staging.pixels) FreeBaseImage(&font->staging);
  // Tells the owner of the flag that the font is gone. The pointer is written through here, so the
  // variable must live as long as the font or be detached with SetFontLostFlag and null.
  if (font->lostFlag) *font->lostFlag = 1;
  font->lostFlag = nullptr;
  return 0;
}

int CreateFontRecord(HandleHeader* header) {
  FontRecord* font = reinterpret_cast<FontRecord*>(header);
  // Graph handles from 0 up count as real in DeleteFontRecord and CreateFontCacheGraph, so a new
  // record must start at -1 or it would seem to own graph 0.
  font->cacheGraph = font->edgeGraph = -1;
  return 0;
}

int WindowsCharSetOf(int kind) {
  switch (kind) {
    case CHARSET_SHIFTJIS: return SHIFTJIS_CHARSET;
    case CHARSET_HANGUL: return HANGUL_CHARSET;
    case CHARSET_BIG5: return CHINESEBIG5_CHARSET;
    case CHARSET_GB2312: return GB2312_CHARSET;
    default: return DEFAULT_CHARSET;
  }
}

// Thickness is in hundreds of GDI weight, so the usual 6 asks for weight 600. A positive height is
// the height of the whole cell with its internal leading, not of the character body, which is why
// MakeFont may need a second pass.
HFONT MakeGdiFont(int height, int thickness, int italic, int charSet, const char* face) {
  return CreateFontA(height, 0, 0, 0, thickness * 100, italic ? TRUE : FALSE, FALSE, FALSE, charSet,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// One pass of the GDI font: a named face in its character set, then DEFAULT_CHARSET, then
// SHIFTJIS_CHARSET; the default face as "ＭＳ ゴシック", then without italic in DEFAULT_CHARSET,
// then no face name at all. Null (after the log line) when every try fails.
HFONT MakeGdiFontWithFallbacks(const FontRecord* font, int height, int windowsCharSet) {
  HFONT gdi;
  if (font->faceName[0] != '\0') {
    gdi = MakeGdiFont(height, font->thickness, font->italic, windowsCharSet, font->faceName);
    if (!gdi) gdi = MakeGdiFont(height, font->thickness, font->italic, DEFAULT_CHARSET, font->faceName);
    if (!gdi) gdi = MakeGdiFont(height, font->thickness, font->italic, SHIFTJIS_CHARSET, font->faceName);
    if (!gdi) LogWrite("指定のフォントの作成に失敗しました\n");
  } else {
    gdi = MakeGdiFont(height, font->thickness, font->italic, windowsCharSet, "ＭＳ ゴシック");
    if (!gdi) gdi = MakeGdiFont(height, font->thickness, 0, DEFAULT_CHARSET, "ＭＳ ゴシック");
    if (!gdi) gdi = MakeGdiFont(height, font->thickness, 0, DEFAULT_CHARSET, "");
    if (!gdi) LogWrite("フォントの作成に失敗しました\n");
  }
  return gdi;
}

// Allocation sizes are computed in 64 bits; a cache that does not fit an int cannot be made.
bool FitsInt(long long value) { return value >= 0 && value <= INT_MAX; }

// Deletes every font and, unless the system is ending, makes a default font again. An existing
// default font passes its settings on to the new one; without one the stored defaults are used
// with the face name emptied.
void ResetFonts(int ending) {
  LogWrite("フォントの初期化を行います\n");
  LogIndent();
  DefaultFontSettings remembered = g_fonts.defaults;
  bool haveDefault = false;
  // The settings are copied out before HandleDeleteAll, which destroys the record they are read
  // from.
  if (FontRecord* old = GetFont(g_fonts.defaultHandle)) {
    CopyFaceName(remembered.name, old->faceName);
    remembered.size = old->size;
    remembered.thickness = old->thickness;
    remembered.fontType = old->fontType;
    remembered.charSet = old->charSet;
    remembered.edgeSize = old->edgeSize;
    remembered.italic = old->italic;
    haveDefault = true;
  }
  HandleDeleteAll(FontTable());
  g_fonts.defaultHandle = -1;
  if (!ending) {
    if (!haveDefault) {
      remembered = g_fonts.defaults;
      remembered.name[0] = '\0';
    }
    // Async is 0, so the font is complete, or has failed and left -1, when the call returns. A
    // plain font has edge size 1 on record, and that does not turn the edge on in MakeFont.
    g_fonts.defaultHandle =
        CreateFontToHandleWith(g_cacheSettings, remembered.name, remembered.size, remembered.thickness,
                               remembered.fontType, remembered.charSet, remembered.edgeSize, remembered.italic, -1, 0);
  }
  LogUnindent();
  LogWrite("フォントの初期化は正常に終了しました\n");
}

}  // namespace

HandleTypeTable* FontTable() { return HandleTableOf(HANDLETYPE_FONT); }

// Finds the record behind a handle, or null for a negative handle or a table that is not set up.
// With acceptLoading the lookup also takes a font whose queued creation is not finished, as
// MakeFontRequest needs. The pointer is good only until the handle is deleted.
FontRecord* GetFont(int handle, bool acceptLoading) {
  HandleTypeTable* table = FontTable();
  if (!table || !table->initialised || handle < 0) return nullptr;
  return reinterpret_cast<FontRecord*>(HandleLookup(table, handle, acceptLoading));
}

const FontCacheSettings& LibraryFontCacheSettings() { return g_cacheSettings; }

// Builds the font in the record of an existing handle: first the GDI font and its cell size, then
// a texture cache, or a memory cache if textures are not wanted or cannot be made. It returns -1
// on failure and leaves what was built so far in the record, for the deletion of the handle to
// release.
int MakeFont(int edgeSize, const FontCacheSettings& settings, int handle, const char* name, int size, int thickness,
             int fontType, int charSet, int italic, bool acceptLoading) {
  if (WD().windowDestroyed) return -1;
  FontRecord* font = GetFont(handle, acceptLoading);
  if (!font) return -1;
  if (fontType < 0) fontType = 0;
  // An edge size of 2 or more turns the edge on even if the type did not ask for it. Size 1 leaves
  // the type as given, so a one pixel edge needs the type bit.
  if (edgeSize > 1) fontType |= FONT_TYPE_EDGE;
  if (charSet < 0) charSet = GetCharCodeKind();
  // The type is recorded without the bit, so the cache layout and the glyph rendering later follow
  // the reduced type as well.
  if (FontScreenBitDepth() == 8) fontType &= ~FONT_TYPE_ANTIALIAS;
  CopyFaceName(font->faceName, name);
  font->thickness = thickness < 0 ? 6 : thickness;
  font->size = size < 0 ? 16 : size;
  font->fontType = fontType;
  font->edgeSize = edgeSize < 0 ? 1 : edgeSize;  // every negative size as -1
  font->italic = italic ? 1 : 0;
  font->spacing = 0;
  font->textureCached = FontHardwareMode() && !settings.memoryCacheOnly;
  const int windowsCharSet = WindowsCharSetOf(charSet);
  // The edge width that counts for layout: 0 for a plain font, although its record still holds an
  // edge size.
  const int edge = (fontType & FONT_TYPE_EDGE) ? font->edgeSize : 0;

  // The GDI font, in two passes: a face whose cell is taller than its characters is made
  // again with a larger height, so that the character body is about the requested size.
  TEXTMETRICA metrics{};
  HFONT gdi = nullptr;
  int topExtra = 0;
  int firstHeight = 0;
  for (int pass = 1; pass <= 2; ++pass) {
    int height = font->size;
    if (pass == 2) {
      const int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
      // With size 16, a first cell height of 16 and a leading of 2, this is 16 / (1 - 2/16) =
      // 18.28, cut to 18. The metrics are still those of pass 1 here.
      height += static_cast<int>(font->size / (1.0 - static_cast<double>(leading) / firstHeight)) - font->size;
    }
    gdi = MakeGdiFontWithFallbacks(font, height, windowsCharSet);
    if (!gdi) return -1;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
      LogWrite("ＤＣの取得に失敗しました\n");
      DeleteObject(gdi);
      return -1;
    }
    // The font must be out of the device context again before the context is deleted, or a later
    // DeleteObject on the font could fail.
    HGDIOBJ previous = SelectObject(dc, gdi);
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    DeleteDC(dc);
    if (pass == 1) {
      // Without leading the first font already has the requested body height, so it is kept and
      // topExtra stays 0. The height test also keeps a zero out of the division in pass 2.
      if (metrics.tmInternalLeading + metrics.tmExternalLeading <= 0 || metrics.tmHeight <= 0) break;
      firstHeight = metrics.tmHeight;
      DeleteObject(gdi);
      gdi = nullptr;
    } else {
      // How much taller the cell became through the second pass: 2 if it grew from 16 to 18.
      topExtra = metrics.tmHeight - firstHeight;
    }
  }
  font->topExtra = topExtra;
  font->ascent = metrics.tmAscent;
  FontCellSize(metrics.tmMaxCharWidth, metrics.tmHeight, edge, &font->cellWidth, &font->cellHeight);
  // The old GDI font is released only now that a new one exists, so a failure above leaves the
  // record with the font it had.
  if (font->gdiFont) DeleteObject(font->gdiFont);
  font->gdiFont = gdi;

  if (font->textureCached) {
    FontTextureCacheGeometry(font->cellWidth, settings.cachedCharCount, &font->cacheWidth, &font->cacheHeight,
                             &font->slotCount);
    // Slots are square, with cellWidth as their height too, so this is the number of whole slots
    // in a column: a cache 256 high with cells of 20 holds 12.
    font->slotsPerColumn = font->cacheHeight / font->cellWidth;
    // CreateFontCacheGraph does nothing unless this is set.
    font->cacheNeedsGraph = 1;
    // A cell larger than any texture holds no slot: that is a cache that cannot be made.
    // The cache graphs belong to the main thread: a creation on a load thread makes them there.
    const ColorFormat* format = nullptr;
    // The slot tests come first, so nothing is sent to the main thread for a cache without slots.
    // The format is read in the same call, as it belongs to the graph just made.
    const bool made = font->slotCount >= 1 && font->slotsPerColumn >= 1 && AsyncRunOnMainThread([&] {
                        if (CreateFontCacheGraph(font) != 0) return -1;
                        const FontDevice& device = FontDeviceTable();
                        format = device.graphFormat ? device.graphFormat(font->cacheGraph) : nullptr;
                        return 0;
                      }) == 0;
    if (!made) {
      LogWrite("テクスチャ文字キャッシュの作成に失敗しました\n");
      // Not an error for the caller: control falls through to the memory cache, which replaces the
      // texture geometry set above.
      font->textureCached = 0;
    } else {
      ColorFormat fallback;
      if (!format) {
        // The texture classes' usual layouts: A4R4G4B4 with alpha, A1R5G5B5 with the key test.
        if (fontType & FONT_TYPE_ANTIALIAS) MakeMaskFormat(&fallback, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
        else MakeMaskFormat(&fallback, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        format = &fallback;
      }
      // An edged font keeps glyphs in the left half and edges in the right, so a cache width of
      // 256 needs a staging image 512 wide. This matches the width CreateFontCacheGraph asks for.
      const int stagingWidth = (edge ? 2 : 1) * font->cacheWidth;
      if (font->staging.pixels) FreeBaseImage(&font->staging);
      if (AllocBaseImage(stagingWidth, font->cacheHeight, format, &font->staging) != 0) {
        LogWrite("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
      }
      ClearFontCacheOf(font);
      font->charSet = charSet;
      font->lostFlag = nullptr;
      return 0;
    }
  }

  // The memory cache: one slot wide, 1 bit per pixel for plain fonts, a byte otherwise.
  font->memoryCacheBits = (fontType & 3) == 0 ? 1 : 8;
  font->slotCount = FontMemoryCacheSlots(font->cellWidth, settings.cachedCharCount);
  font->cacheWidth = font->cellWidth;
  font->cacheHeight = font->cellWidth * font->slotCount;
  font->slotsPerColumn = font->slotCount;
  // Rounded up to whole bytes: a cell of 20 takes (20 + 7) / 8 = 3 bytes a row at 1 bit and 20
  // bytes at 8 bits.
  font->memoryCachePitch = (font->memoryCacheBits * font->cellWidth + 7) / 8;
  // The cast has to come before the multiplication, or the product could overflow before FitsInt
  // sees it. With 100 slots of 20 rows at 3 bytes this is 6000.
  const long long bytes = static_cast<long long>(font->cacheHeight) * font->memoryCachePitch;
  if (font->memoryCache) MemFree(font->memoryCache);
  font->memoryCache = FitsInt(bytes) ? static_cast<uint8_t*>(MemAllocZeroed(static_cast<int>(bytes), __FILE__, __LINE__))
                                     : nullptr;
  if (!font->memoryCache) {
    LogWrite("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
    return -1;
  }
  // This must follow the slot count, by which the entries are numbered.
  ClearFontCacheOf(font);
  font->charSet = charSet;
  font->lostFlag = nullptr;
  return 0;
}

namespace {

// A queued creation on its load thread: the arguments in the order CreateFontToHandleWith
// wrote them.
void MakeFontRequest(AsyncLoadRequest* request) {
  AsyncLoadReader r(request);
  const int handle = r.Handle();
  FontCacheSettings settings{};
  int length = 0;
  const void* block = r.Block(&length);
  // A block of any other length is ignored, and the settings stay zero.
  if (length == static_cast<int>(sizeof settings)) std::memcpy(&settings, block, sizeof settings);
  const char* name = r.String();
  const int size = r.Int();
  const int thickness = r.Int();
  const int fontType = r.Int();
  const int charSet = r.Int();
  const int edgeSize = r.Int();
  const int italic = r.Int();
  AsyncLoadFinish(FontTable(), handle,
                  MakeFont(edgeSize, settings, handle, name, size, thickness, fontType, charSet, italic, true) != 0 ? -1 : 0);
}

}  // namespace

// Reserves the handle first, then builds the font in it, either at once or through the load queue.
// In the queued case the handle is returned before the font exists, and a failure shows only in
// the result given to AsyncLoadFinish.
int CreateFontToHandleWith(const FontCacheSettings& settings, const char* name, int size, int thickness, int fontType,
                           int charSet, int edgeSize, int italic, int wantedHandle, int async) {
  WaitWhileInactive();
  int handle = HandleCreate(FontTable(), wantedHandle);
  if (handle < 0) return -1;
  // A call that already runs on a load thread builds the font directly and does not queue a second
  // request.
  if (async && CurrentLoadThreadSlot() < 0) {
    return AsyncLoadQueue(FontTable(), handle, "CreateFontToHandle", MakeFontRequest, [&](AsyncLoadArgs& a) {
             a.Block(&settings, static_cast<int>(sizeof settings));
             a.String(name);
             a.Int(size);
             a.Int(thickness);
             a.Int(fontType);
             a.Int(charSet);
             a.Int(edgeSize);
             a.Int(italic);
           }) < 0
               ? -1
               : handle;
  }
  if (MakeFont(edgeSize, settings, handle, name, size, thickness, fontType, charSet, italic, false) != 0) {
    HandleDelete(FontTable(), handle);
    return -1;
  }
  return handle;
}

// The handle type must be registered and the defaults filled in before ResetFonts, which creates
// the first font from both. A second start without an end gives -1.
int StartFontSystem() {
  if (g_fonts.started) return -1;
  if (HandleTypeRegister(HANDLETYPE_FONT, sizeof(FontRecord), CreateFontRecord, DeleteFontRecord) != 0) return -1;
  g_fonts.started = 1;
  g_fonts.defaultHandle = -1;
  SetDefaultFontSettings();
  ResetFonts(0);
  return 0;
}

// The fonts are deleted while their handle type still exists, since the table's delete callback
// releases their GDI and graph resources.
int EndFontSystem() {
  if (!g_fonts.started) return -1;
  ResetFonts(1);
  if (g_fonts.defaultHandle >= 0) HandleDelete(FontTable(), g_fonts.defaultHandle);
  g_fonts.defaultHandle = -1;
  HandleTypeTerminate(FontTable());
  g_fonts.started = 0;
  return 0;
}

int FontSystemStarted() { return g_fonts.started; }

// Brings the default font in line with the stored settings. If the record already agrees, the font
// and its handle are kept; otherwise it is deleted and made again, and the handle may change.
int ApplyDefaultFontSettings() {
  const DefaultFontSettings& d = g_fonts.defaults;
  if (FontRecord* font = GetFont(g_fonts.defaultHandle)) {
    if (TextEqual(font->faceName, d.name) == 0 && font->fontType == d.fontType && font->size == d.size &&
        font->thickness == d.thickness && font->charSet == d.charSet && font->edgeSize == d.edgeSize &&
        font->italic == d.italic)
      return 0;
    HandleDelete(FontTable(), g_fonts.defaultHandle);
  }
  // A font without the edge bit gets -1, because a stored edge size above 1 would turn the edge on
  // in MakeFont. MakeFont records -1 as 1, the same as the initial default.
  g_fonts.defaultHandle = CreateFontToHandleWith(g_cacheSettings, d.name, d.size, d.thickness, d.fontType, d.charSet,
                                                 (d.fontType & FONT_TYPE_EDGE) ? d.edgeSize : -1, d.italic, -1, 0);
  if (FontRecord* font = GetFont(g_fonts.defaultHandle)) font->spacing = d.spacing;
  return 0;
}

// Makes each font again under its old handle, so handles held by callers stay good. Settings are
// taken from the record, but the cache settings are the library's current ones. A font that cannot
// be made again loses its handle and has its lost flag set.
int RecreateAllFonts() {
  HandleTypeTable* table = FontTable();
  if (!table || !table->initialised) return 0;
  // The handles first: deleting and re-creating changes the list being walked.
  int count = 0;
  for (HandleListNode* node = table->listHead.next; node && node != &table->listTail; node = node->next) ++count;
  if (count == 0) return 0;
  int* handles = static_cast<int*>(MemAlloc(static_cast<int>(sizeof(int)) * count, __FILE__, __LINE__));
  if (!handles) return 0;
  int n = 0;
  for (HandleListNode* node = table->listHead.next; node && node != &table->listTail && n < count; node = node->next)
    handles[n++] = node->handle;
  for (int i = 0; i < n; ++i) {
    FontRecord* font = GetFont(handles[i], true);
    if (!font) continue;
    char name[FONT_FACE_NAME_BYTES];
    // The name needs a copy of its own, because the record it sits in is destroyed by HandleDelete
    // below.
    CopyFaceName(name, font->faceName);
    const int size = font->size, thickness = font->thickness, type = font->fontType, charSet = font->charSet,
              edgeSize = font->edgeSize, italic = font->italic, spacing = font->spacing;
    int* lostFlag = font->lostFlag;
    // With the pointer left in place, DeleteFontRecord would report the font as lost.
    font->lostFlag = nullptr;  // the font lives on under the same handle
    HandleDelete(table, handles[i]);
    int handle = HandleCreate(table, handles[i]);
    if (handle < 0) {
      if (lostFlag) *lostFlag = 1;
      continue;
    }
    if (MakeFont(edgeSize, g_cacheSettings, handle, name, size, thickness, type, charSet, italic, false) != 0) {
      HandleDelete(table, handle);
      if (lostFlag) *lostFlag = 1;
      continue;
    }
    FontRecord* made = GetFont(handle);
    // MakeFont resets both the spacing and the lost flag, so they are put back only after it has
    // succeeded.
    made->spacing = spacing;
    made->lostFlag = lostFlag;
  }
  MemFree(handles);
  return 0;
}

// ---- public functions ------------------------------------------------------------------------------

int CreateFontToHandle(const char* name, int size, int thickness, int fontType, int charSet, int edgeSize, int italic,
                       int handle) {
  return CreateFontToHandleWith(g_cacheSettings, name, size, thickness, fontType, charSet, edgeSize, italic, handle,
                                GetUseAsyncLoad());
}

int DeleteFont(int handle) {
  if (!GetFont(handle, true)) return -1;
  // Forgets the default handle first, so that it does not go on naming a deleted font.
  if (handle == g_fonts.defaultHandle) g_fonts.defaultHandle = -1;
  return HandleDelete(FontTable(), handle);
}

int SetFontSpacing(int spacing, int handle) {
  FontRecord* font = GetFont(handle);
  if (!font) return -1;
  font->spacing = spacing;
  return 0;
}

// The flag is set to 0 now and to 1 when the font is deleted. Only the pointer is kept, one per
// font, so a second call replaces the first and null detaches it.
int SetFontLostFlag(int handle, int* lostFlag) {
  FontRecord* font = GetFont(handle, true);
  if (!font) return -1;
  font->lostFlag = lostFlag;
  if (lostFlag) *lostFlag = 0;
  return 0;
}

// Each output pointer may be null. The name buffer needs room for FONT_FACE_NAME_BYTES, since up
// to one byte less than that is copied and a terminator added.
int GetFontState(char* name, int* size, int* thickness, int handle) {
  FontRecord* font = GetFont(handle);
  if (!font) return -1;
  if (name) {
    // No more than the field holds, whatever is in it.
    size_t n = strnlen(font->faceName, FONT_FACE_NAME_BYTES - 1);
    std::memcpy(name, font->faceName, n);
    name[n] = '\0';
  }
  if (size) *size = font->size;
  if (thickness) *thickness = font->thickness;
  return 0;
}

int GetFontSize(int handle) {
  FontRecord* font = GetFont(handle);
  return font ? font->size : -1;
}

int GetDefaultFontHandle() { return g_fonts.defaultHandle; }

int IsFontHandle(int handle) { return GetFont(handle, true) ? 1 : 0; }

// Applies to fonts made from now on, including those RecreateAllFonts makes again; the caches of
// existing fonts stay as they are. A negative count is refused and changes nothing.
int SetFontCacheSettings(int memoryCacheOnly, int cachedCharCount) {
  if (cachedCharCount < 0) return -1;
  g_cacheSettings.memoryCacheOnly = memoryCacheOnly ? 1 : 0;
  g_cacheSettings.cachedCharCount = cachedCharCount;
  return 0;
}

int GetFontCacheSettings(int* memoryCacheOnly, int* cachedCharCount) {
  if (memoryCacheOnly) *memoryCacheOnly = g_cacheSettings.memoryCacheOnly;
  if (cachedCharCount) *cachedCharCount = g_cacheSettings.cachedCharCount;
  return 0;
}

int ChangeDefaultFont(const char* name, int size, int thickness) {
  CopyFaceName(g_fonts.defaults.name, name);
  // Negative values are replaced here as MakeFont would do it, so that ApplyDefaultFontSettings
  // can compare them with the record of the current font.
  g_fonts.defaults.size = size < 0 ? 16 : size;
  g_fonts.defaults.thickness = thickness < 0 ? 6 : thickness;
  if (g_fonts.started) ApplyDefaultFontSettings();
  return 0;
}
