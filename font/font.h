// Font handles and their glyph caches: the records shared by the handle code, the glyph
// cache and string drawing.
//
// A font handle owns one GDI font and a glyph cache of square slots, each holding one
// rendered character: in a texture (characters are drawn as textured quads) or, without a
// texture, in a block of system memory (the software path). Characters are rendered into the
// cache on first use; when it is full the slot after the most recently filled one is reused.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "image/base_image.h"
#include "image/memimg.h"
#include "platform/gdi/font.h"

#define FONT_MAX_SLOTS 2024
#define FONT_GLYPH_ENTRIES (FONT_MAX_SLOTS + 1)
#define FONT_CODE_MAP_CELLS 65536
#define FONT_FACE_NAME_BYTES 64

#define FONT_TYPE_EDGE 1
#define FONT_TYPE_ANTIALIAS 2

struct GlyphCodeCell;

struct GlyphEntry {
  int16_t originX;    // GDI glyph origin x
  int16_t topOffset;  // text ascent - glyph origin y
  int16_t advance;    // cell increment x + 2 x edge size
  int32_t slot;
  int16_t width, height;  // black box + 2 x edge size
  GlyphCodeCell* cell;
  int32_t inUse;
};

// One cell per 16-bit character key (a single byte c: c; lead L and trail T: L + 256 x T).
struct GlyphCodeCell {
  int32_t cached;  // 1 cached; 2 only while a string collects its uncached characters
  GlyphEntry* entry;
};

struct FontCacheSettings {
  int memoryCacheOnly;  // 1: the memory cache even with a Direct3D device
  int cachedCharCount;  // 0: automatic
};

struct FontRecord {
  HandleHeader header;
  int* lostFlag;  // set to 1 when the font is deleted
  GlyphEntry entries[FONT_GLYPH_ENTRIES];
  GlyphCodeCell codeMap[FONT_CODE_MAP_CELLS];
  int slotCount;
  int nextSlot;
  uint8_t* memoryCache;
  int memoryCachePitch;
  int memoryCacheBits;
  char faceName[FONT_FACE_NAME_BYTES];  // empty: the library's default face
  int thickness;
  int size;
  int cellHeight;
  int topExtra;
  int italic;
  int spacing;
  int cellWidth;
  HFONT gdiFont;
  int fontType;  // FONT_TYPE_EDGE | FONT_TYPE_ANTIALIAS
  int charSet;   // CharCodeKind
  int edgeSize;
  int cacheWidth, cacheHeight;
  int cacheGraph, edgeGraph;
  int cacheNeedsGraph;
  int slotsPerColumn;
  BASEIMAGE staging;
  int textureCached;
  int ascent;  // of the GDI font's text metrics
};

// The font handle table; a valid font whose load has finished (or any valid font with
// acceptLoading), else null.
HandleTypeTable* FontTable();
FontRecord* GetFont(int handle, bool acceptLoading = false);

// The library's cache settings (both 0 by default).
const FontCacheSettings& LibraryFontCacheSettings();

// Creation with explicit cache settings; async 1 queues the creation on a load thread.
int CreateFontToHandleWith(const FontCacheSettings& settings, const char* name, int size, int thickness,
                           int fontType, int charSet, int edgeSize, int italic, int wantedHandle, int async);
int MakeFont(int edgeSize, const FontCacheSettings& settings, int handle, const char* name, int size,
             int thickness, int fontType, int charSet, int italic, bool acceptLoading);
int ApplyDefaultFontSettings();
int StartFontSystem();
int EndFontSystem();
int FontSystemStarted();
int RecreateAllFonts();

// ---- the glyph cache (font/glyph_cache.cpp) ----
int ClearFontCache(int handle, bool acceptLoading);
void ClearFontCacheOf(FontRecord* font);
int CreateFontCacheGraph(FontRecord* font);
// Renders the characters (3 bytes each: the two key bytes and 0) into the cache; the entry
// of the last one, or null.
GlyphEntry* RenderGlyphsToCache(int handle, int count, const uint8_t* characters);
// The slot's top-left corner in the cache.
inline void SlotPosition(const FontRecord* font, int slot, int* x, int* y) {
  *x = (slot / font->slotsPerColumn) * font->cellWidth;
  *y = (slot % font->slotsPerColumn) * font->cellWidth;
}
// The kernel of an edge size: 1 where the edge covers, (2e + 1) x (2e + 1), rows top first.
bool EdgeKernelCovers(int edgeSize, int dx, int dy);

// ---- string drawing (font/string_draw.cpp) ----
int PrepareStringGlyphs(int count, const char* text, int handle, uint8_t* characterList, int listCapacity,
                        int* characterCount);
int DrawStringCore(int draw, int x, int y, const char* text, uint32_t color, MEMIMG* image, const RECT* clip,
                   int handle, uint32_t edgeColor, int count, int vertical, SIZE* size);

// Draws into a software image with a memory-cached font (clipped to the image); 0 or -1.
int DrawStringToMemImg(MEMIMG* image, int x, int y, const char* text, uint32_t color, int handle,
                       uint32_t edgeColor, int vertical);
// The on-screen log's font, made with the library's cache settings and the default face.
int CreateOnScreenLogFont(int size, int thickness, int fontType, int* lostFlag);
int DrawOnScreenLogLine(int x, int y, const char* text, int fontHandle);
