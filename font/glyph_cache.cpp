// The glyph cache: slots in a texture (rendered through a staging image) or in system memory,
// filled on first use with GDI glyph bitmaps and an optional edge around them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "font/font.h"
#include "font/font_device.h"
#include "frame/frame.h"

namespace {

// Edge kernels of sizes 2 to 4, rows top to bottom; 1 = part of the edge.
const char* const kEdgeKernel2[] = {"01110", "11111", "11111", "11111", "01110"};
const char* const kEdgeKernel3[] = {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"};
const char* const kEdgeKernel4[] = {"001111100", "011111110", "111111111", "111111111", "111111111",
                                    "111111111", "111111111", "011111110", "001111100"};

// A glyph's rendered pixels: levels 0..16 (1-bit bitmaps give 0 or 16), black box sized.
struct GlyphPixels {
  // An empty glyph keeps both at 0, and the drawing loops then do nothing. Level does not check
  // its arguments.
  int width = 0, height = 0;
  uint8_t* levels = nullptr;  // width x height, owned by the caller's buffer
  int Level(int x, int y) const { return levels[y * width + x]; }
};

// Writes one pixel of a 16- or 32-bit staging image (bounds checked by the caller).
inline void PutPixel(BASEIMAGE& image, int x, int y, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch +
               static_cast<size_t>(x) * image.format.pixelBytes;
  // Images of other pixel sizes are left untouched. The copy through memcpy does not depend on the
  // alignment of the row.
  if (image.format.pixelBytes == 2) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else if (image.format.pixelBytes == 4) {
    std::memcpy(p, &value, 4);
  }
}

// White with an alpha field that grows with the level: (v << (alpha shift + alpha width - 4)) - 1,
// computed unsigned and kept to the format's bits (a 32-bit format's alpha at bit 24 puts
// level 16 at bit 32).
uint32_t WhiteWithLevel(const ColorFormat& format, int level) {
  const uint32_t white = format.redMask | format.greenMask | format.blueMask;
  if (level <= 0) return white;
  // With alpha in the top 4 of 16 bits the shift is 12: level 16 gives 0xFFFF and level 8 gives
  // 0x7FFF, an alpha of 7. With a single alpha bit at 15 the shift is again 12, and the bit is set
  // from level 9 on, where 9 x 4096 - 1 is 0x8FFF.
  const int shift = format.alphaShift + format.alphaWidth - 4;
  const uint64_t value = (static_cast<uint64_t>(level) << std::max(0, shift)) - 1;
  const uint64_t all = format.bitDepth >= 32 ? 0xFFFFFFFFull : ((1ull << format.bitDepth) - 1);
  return static_cast<uint32_t>(value & all) | white;
}

uint32_t OpaqueWhite(const ColorFormat& format) {
  return format.redMask | format.greenMask | format.blueMask | format.alphaMask;
}

// Clipped on all four sides, so the rectangle may reach beyond the image.
void ClearStagingRect(BASEIMAGE& image, int x0, int y0, int width, int height, uint32_t value) {
  for (int y = std::max(0, y0); y < std::min(image.height, y0 + height); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x0 + width); ++x) PutPixel(image, x, y, value);
}

// Renders one glyph into a texture cache slot of the staging image. Every write is clipped to
// the slot: a glyph whose box (with its edge) is larger than the slot loses what is outside.
void DrawIntoStaging(FontRecord* font, int slotX, int slotY, int edge, const GlyphPixels& glyph) {
  BASEIMAGE& staging = font->staging;
  const ColorFormat& format = staging.format;
  const int cell = font->cellWidth;
  const int type = font->fontType & 3;
  // One free pixel and then room for the edge. In a slot at 40 with edge 2 the glyph starts at 43,
  // and its edge reaches back to 41, still inside the slot.
  const int ox = slotX + 1 + edge, oy = slotY + 1 + edge;
  auto inSlot = [&](int x, int y) { return x >= slotX && x < slotX + cell && y >= slotY && y < slotY + cell; };

  if (!(type & FONT_TYPE_EDGE)) {
    // This layout gets a shorter formula with the same result as WhiteWithLevel: v x 4096 - 1
    // already has all colour bits set, so level 8 gives 0x7FFF.
    const bool a4r4g4b4 = format.pixelBytes == 2 && format.alphaMask == 0xF000 && format.redMask == 0x0F00 &&
                          format.greenMask == 0x00F0 && format.blueMask == 0x000F;
    for (int y = 0; y < glyph.height; ++y)
      for (int x = 0; x < glyph.width; ++x) {
        if (!inSlot(ox + x, oy + y)) continue;
        const int v = glyph.Level(x, y);
        uint32_t pixel;
        // Unlit pixels are written as white with alpha 0, not as 0, so the colour is the same over
        // the whole slot.
        if (type == 0) pixel = v ? OpaqueWhite(format) : (format.redMask | format.greenMask | format.blueMask);
        else if (a4r4g4b4) pixel = v ? static_cast<uint32_t>(v) * 4096 - 1 : 0x0FFF;
        else pixel = WhiteWithLevel(format, v);
        PutPixel(staging, ox + x, oy + y, pixel);
      }
    return;
  }

  // Edged: glyph levels in the left half, edge levels in the right half, then both to white
  // with alpha.
  const int w = cell, h = cell;
  // Levels are gathered in buffers the size of one slot first, because the edges of neighbouring
  // glyph pixels overlap and have to be combined before they become colours.
  std::vector<uint8_t> glyphLevels(static_cast<size_t>(w) * h, 0), edgeLevels(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < glyph.height; ++y)
    for (int x = 0; x < glyph.width; ++x) {
      const int v = glyph.Level(x, y);
      if (!v) continue;
      const int gx = 1 + edge + x, gy = 1 + edge + y;  // in the slot
      if (gx < w && gy < h) glyphLevels[gy * w + gx] = static_cast<uint8_t>(std::max<int>(glyphLevels[gy * w + gx], type == 1 ? 16 : v));
      // Each lit pixel stamps the edge kernel around itself. The glyph is not cut out of the edge,
      // so edge levels also lie beneath it.
      for (int dy = -edge; dy <= edge; ++dy)
        for (int dx = -edge; dx <= edge; ++dx) {
          if (!EdgeKernelCovers(edge, dx, dy)) continue;
          const int ex = gx + dx, ey = gy + dy;
          if (ex < 0 || ey < 0 || ex >= w || ey >= h) continue;
          uint8_t& e = edgeLevels[ey * w + ex];
          if (type == 1) {
            e = 16;
          } else {
            // Two overlapping coverages: 1 - (1 - p)(1 - v), in sixteenths.
            const int p = e;
            // Two half coverages give (256 - 8 x 8) / 16 = 12. An empty pixel just takes v, and a
            // full one stays at 16, so the level cannot pass 16.
            e = static_cast<uint8_t>((256 - (16 - p) * (16 - v)) / 16);
          }
        }
    }
  // The edge half begins one cache width to the right, where the edge sub graph starts.
  const int edgeX = slotX + font->cacheWidth;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      PutPixel(staging, slotX + x, slotY + y, WhiteWithLevel(format, glyphLevels[y * w + x]));
      PutPixel(staging, edgeX + x, slotY + y, WhiteWithLevel(format, edgeLevels[y * w + x]));
    }
}

// Renders one glyph into a memory cache slot (one slot wide, slot s at row s x cell width).
void DrawIntoMemory(FontRecord* font, int slotY, int edge, const GlyphPixels& glyph) {
  const int cell = font->cellWidth;
  const int type = font->fontType & 3;
  const int pitch = font->memoryCachePitch;
  uint8_t* base = font->memoryCache + static_cast<size_t>(slotY) * pitch;
  const int ox = 1 + edge, oy = 1 + edge;
  // Bits run from the high end of each byte: x = 10 is bit 0x20 of byte 1. They are only ever set
  // here, so the slot must have been cleared before.
  if (font->memoryCacheBits == 1) {
    for (int y = 0; y < glyph.height; ++y)
      for (int x = 0; x < glyph.width; ++x)
        if (glyph.Level(x, y) && ox + x < cell && oy + y < cell)
          base[(oy + y) * pitch + ((ox + x) >> 3)] |= static_cast<uint8_t>(0x80 >> ((ox + x) & 7));
    return;
  }
  // Levels 1 to 16 are stored as 0 to 15 to fit four bits, so level 1 is stored like an empty
  // pixel.
  if (type == 2) {
    for (int y = 0; y < glyph.height; ++y)
      for (int x = 0; x < glyph.width; ++x) {
        const int v = glyph.Level(x, y);
        if (v && ox + x < cell && oy + y < cell) base[(oy + y) * pitch + ox + x] = static_cast<uint8_t>(v - 1);
      }
    return;
  }
  // Edged: type 1 marks 1 for glyph and 2 for edge pixels; type 3 keeps the glyph level - 1 in
  // the low four bits and the largest covering glyph level - 1 in the high four.
  for (int y = 0; y < glyph.height; ++y)
    for (int x = 0; x < glyph.width; ++x) {
      const int v = glyph.Level(x, y);
      if (!v) continue;
      const int gx = ox + x, gy = oy + y;
      for (int dy = -edge; dy <= edge; ++dy)
        for (int dx = -edge; dx <= edge; ++dx) {
          if (!EdgeKernelCovers(edge, dx, dy)) continue;
          const int ex = gx + dx, ey = gy + dy;
          if (ex < 0 || ey < 0 || ex >= cell || ey >= cell) continue;
          uint8_t& b = base[ey * pitch + ex];
          if (type == 1) {
            // Leaves a pixel alone that is already marked, so overlapping edges cause no change.
            if (b == 0) b = 2;
          } else {
            // The strongest neighbour wins here, where the texture path combines coverages. A
            // glyph pixel of level 16 gives its edge 15 in the high four bits.
            const int high = std::max(b >> 4, v - 1);
            b = static_cast<uint8_t>((high << 4) | (b & 0x0F));
          }
        }
    }
  // The glyph comes in a second pass because it must win over edges stamped by later pixels. For
  // type 1 it overwrites the 2 with 1; for type 3 it fills the low bits, so level 8 over a full
  // edge gives 0xF7.
  for (int y = 0; y < glyph.height; ++y)
    for (int x = 0; x < glyph.width; ++x) {
      const int v = glyph.Level(x, y);
      const int gx = ox + x, gy = oy + y;
      if (!v || gx >= cell || gy >= cell) continue;
      uint8_t& b = base[gy * pitch + gx];
      if (type == 1) b = 1;
      else b = static_cast<uint8_t>((b & 0xF0) | (v - 1));
    }
}

// Wipes one slot before a new glyph goes in. The drawing code writes little more than the glyph
// itself in most modes, so pixels of a larger earlier glyph would otherwise remain.
void ClearSlot(FontRecord* font, int slot, int edge) {
  int x, y;
  SlotPosition(font, slot, &x, &y);
  if (font->textureCached) {
    const ColorFormat& f = font->staging.format;
    const uint32_t clear = (f.redMask | f.greenMask | f.blueMask);
    ClearStagingRect(font->staging, x, y, font->cellWidth, font->cellWidth, clear);
    if (edge) ClearStagingRect(font->staging, x + font->cacheWidth, y, font->cellWidth, font->cellWidth, clear);
  } else if (font->memoryCache) {
    std::memset(font->memoryCache + static_cast<size_t>(y) * font->memoryCachePitch, 0,
                static_cast<size_t>(font->cellWidth) * font->memoryCachePitch);
  }
}

}  // namespace

// Tells whether the pixel at (dx, dy) from a glyph pixel belongs to its edge. The tables are
// indexed from their middle: size 2 with (0, 2) reads row 4, column 2, a 1, while the corner (2,
// 2) is a 0. Offsets beyond the edge size are refused first, which keeps the indexes in range.
bool EdgeKernelCovers(int edgeSize, int dx, int dy) {
  if (dx < -edgeSize || dx > edgeSize || dy < -edgeSize || dy > edgeSize) return false;
  switch (edgeSize) {
    case 0: return false;
    case 1: return (dx == 0) != (dy == 0);  // the four direct neighbours
    case 2: return kEdgeKernel2[dy + 2][dx + 2] == '1';
    case 3: return kEdgeKernel3[dy + 3][dx + 3] == '1';
    case 4: return kEdgeKernel4[dy + 4][dx + 4] == '1';
    default: return true;  // the full square
  }
}

// Forgets all cached characters without touching any pixels; a slot is wiped when it is next used.
// Afterwards entry i stands for slot i, and an entry with slot -1 closes the list, so entries
// needs room for slotCount + 1. Entry pointers obtained earlier no longer describe a glyph.
void ClearFontCacheOf(FontRecord* font) {
  std::memset(font->codeMap, 0, sizeof font->codeMap);
  std::memset(font->entries, 0, sizeof font->entries);
  for (int i = 0; i < font->slotCount; ++i) font->entries[i].slot = i;
  font->entries[font->slotCount].slot = -1;
  font->nextSlot = 0;
}

int ClearFontCache(int handle, bool acceptLoading) {
  FontRecord* font = GetFont(handle, acceptLoading);
  if (!font) return -1;
  ClearFontCacheOf(font);
  return 0;
}

// Makes the cache texture, and for edged fonts the sub graph over its right half, but only if
// cacheNeedsGraph is set. That makes it cheap to call again: with the flag clear it returns 0 at
// once.
int CreateFontCacheGraph(FontRecord* font) {
  if (!font->cacheNeedsGraph) return 0;
  // Cleared before the attempt, so after a failure the next call returns 0 without trying again
  // until something sets the flag.
  font->cacheNeedsGraph = 0;
  const FontDevice& device = FontDeviceTable();
  if (!device.makeCacheGraph) return -1;
  const bool edged = (font->fontType & FONT_TYPE_EDGE) != 0;
  if (font->edgeGraph >= 0 && device.deleteGraph) device.deleteGraph(font->edgeGraph);
  if (font->cacheGraph >= 0 && device.deleteGraph) device.deleteGraph(font->cacheGraph);
  font->cacheGraph = font->edgeGraph = -1;
  const int alpha = (font->fontType & FONT_TYPE_ANTIALIAS) ? 1 : 0;
  font->cacheGraph = device.makeCacheGraph((edged ? 2 : 1) * font->cacheWidth, font->cacheHeight, alpha);
  if (font->cacheGraph < 0) return -1;
  if (edged) {
    font->edgeGraph = device.makeSubGraph
                          ? device.makeSubGraph(font->cacheWidth, 0, font->cacheWidth, font->cacheHeight, font->cacheGraph)
                          : -1;
    // An edged font needs both graphs, so the cache graph is given up as well when the sub graph
    // fails.
    if (font->edgeGraph < 0) {
      if (device.deleteGraph) device.deleteGraph(font->cacheGraph);
      font->cacheGraph = -1;
      return -1;
    }
  }
  // A lost texture is made again before the next draw.
  if (device.setGraphLostFlag) device.setGraphLostFlag(font->cacheGraph, &font->cacheNeedsGraph);
  // White of alpha 0 everywhere: the cleared staging image.
  if (font->staging.pixels && device.transferToGraph) {
    const ColorFormat& f = font->staging.format;
    ClearStagingRect(font->staging, 0, 0, font->staging.width, font->staging.height,
                     f.redMask | f.greenMask | f.blueMask);
    RECT all = {0, 0, font->staging.width, font->staging.height};
    device.transferToGraph(font->cacheGraph, 0, 0, &font->staging, &all);
  }
  // The new texture holds no glyphs, so the entries must not go on claiming that it does.
  ClearFontCacheOf(font);
  return 0;
}

// Renders count characters into the next slots and returns the entry of the last one that
// succeeded, or null if none did. Each character takes three bytes in the input, of which the
// first two are read. Each takes a new slot even if it is already cached, and with more characters
// than slots the later ones replace the earlier.
GlyphEntry* RenderGlyphsToCache(int handle, int count, const uint8_t* characters) {
  FontRecord* font = GetFont(handle);
  if (!font || count <= 0 || !characters) return nullptr;
  if (font->textureCached ? !font->staging.pixels : !font->memoryCache) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = dc ? SelectObject(dc, font->gdiFont) : nullptr;
  if (!dc || GetCurrentObject(dc, OBJ_FONT) != static_cast<HGDIOBJ>(font->gdiFont)) {
    if (dc) DeleteDC(dc);
    ExitWithError("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
  }
  const FontDevice& device = FontDeviceTable();
  const int edge = (font->fontType & FONT_TYPE_EDGE) ? font->edgeSize : 0;
  const int type = font->fontType & 3;
  // GGO_GRAY4_BITMAP delivers one byte per pixel with levels 0 to 16, GGO_BITMAP one bit per
  // pixel.
  const UINT format = (type & FONT_TYPE_ANTIALIAS) ? GGO_GRAY4_BITMAP : GGO_BITMAP;
  // Each FIXED is written as fraction, then whole part, so {0, 1} is 1.0 and the glyph is neither
  // scaled nor turned.
  const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GlyphEntry* last = nullptr;
  bool flushed = false;

  for (int i = 0; i < count; ++i) {
    const uint8_t* c = characters + i * 3;
    // The key has the first byte in its low half, while GDI wants the lead byte on top. The bytes
    // 0x81 0x40 give key 0x4081 but code 0x8140.
    const int key = c[0] | (c[1] << 8);
    // Slots are used in turn, so once the cache is full the character rendered longest ago makes
    // way.
    GlyphEntry* entry = &font->entries[font->nextSlot];
    if (entry->inUse) {
      // The old character leaves the cache. Quads already queued may still sample its slot:
      // the batch is drawn before the slot is written again.
      if (font->textureCached && !flushed && device.flushBatch) {
        // Once per call is enough, since nothing in this loop adds quads to the batch.
        device.flushBatch();
        flushed = true;
      }
      // The code cell of the old character is cut loose, or a lookup would find the new glyph
      // under the old code.
      if (entry->cell) {
        entry->cell->cached = 0;
        entry->cell->entry = nullptr;
      }
      entry->inUse = 0;
      entry->cell = nullptr;
    }
    ClearSlot(font, entry->slot, edge);
    const UINT code = c[1] ? (static_cast<UINT>(c[0]) << 8) | c[1] : c[0];

    GLYPHMETRICS gm{};
    if (key == 0x20 || key == (0x81 | (0x40 << 8))) {
      // Spaces: only their advance.
      GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &identity);
      entry->originX = 0;
      entry->topOffset = 0;
      entry->advance = static_cast<int16_t>(gm.gmCellIncX);
      // With an empty box a space has nothing to draw, and the edge is not added to its size
      // below.
      entry->width = entry->height = 0;
    } else {
      // Without a buffer the call only returns the size needed. A size of 0 means a glyph without
      // pixels, for which the box is taken as 0 by 0.
      const DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &identity);
      if (size == GDI_ERROR) {
        LogWrite("GetGlyphOutline 関数が失敗しました\n");
        // The slot is already cleared and marked free, and nextSlot has not moved, so the next
        // character is tried in the same slot.
        continue;
      }
      const int boxW = size ? static_cast<int>(gm.gmBlackBoxX) : 0;
      const int boxH = size ? static_cast<int>(gm.gmBlackBoxY) : 0;
      // GDI rows are padded to four bytes: a box 21 wide takes 4 bytes a row as bits and 24 as
      // grey levels.
      const int pitch = format == GGO_BITMAP ? (boxW + 31) / 32 * 4 : (boxW + 3) / 4 * 4;
      // One spare row before and one after the bitmap, which is why it starts at buffer + pitch.
      const long long bytes = static_cast<long long>(size) + 2LL * pitch;
      uint8_t* buffer = static_cast<uint8_t*>(MemAllocZeroed(static_cast<int>(std::min<long long>(bytes, 0x7FFFFFFF)), __FILE__, __LINE__));
      // At least one byte, so that an empty glyph does not look like a failed allocation.
      uint8_t* levels = static_cast<uint8_t*>(MemAllocZeroed(std::max(1, boxW * boxH), __FILE__, __LINE__));
      if (!buffer || !levels) ExitWithError("アンチエイリアス文字取得用バッファの確保に失敗しました");
      uint8_t* bitmap = buffer + pitch;
      if (size && GetGlyphOutlineA(dc, code, format, &gm, size, bitmap, &identity) == GDI_ERROR) {
        LogWrite("GetGlyphOutline 関数が失敗しました\n");
        MemFree(levels);
        MemFree(buffer);
        continue;
      }
      GlyphPixels glyph;
      glyph.width = boxW;
      glyph.height = boxH;
      glyph.levels = levels;
      for (int y = 0; y < boxH; ++y)
        for (int x = 0; x < boxW; ++x) {
          const uint8_t* row = bitmap + static_cast<size_t>(y) * pitch;
          levels[y * boxW + x] =
              format == GGO_BITMAP ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 16 : 0) : std::min<uint8_t>(row[x], 16);
        }
      entry->originX = static_cast<int16_t>(gm.gmptGlyphOrigin.x);
      // GDI measures the top of the box upwards from the baseline; this turns it into a distance
      // down from the top of the line. With ascent 14 and origin 11 the glyph starts 3 rows down.
      entry->topOffset = static_cast<int16_t>(font->ascent - gm.gmptGlyphOrigin.y);
      entry->advance = static_cast<int16_t>(gm.gmCellIncX);
      entry->width = static_cast<int16_t>(boxW);
      entry->height = static_cast<int16_t>(boxH);
      int slotX, slotY;
      SlotPosition(font, entry->slot, &slotX, &slotY);
      if (font->textureCached) {
        DrawIntoStaging(font, slotX, slotY, edge, glyph);
        // The staging image is already up to date at this point; without a graph or a transfer
        // function only the upload is left out.
        if (device.transferToGraph && font->cacheGraph >= 0) {
          // The whole slot of both halves.
          RECT slotRect = {slotX, slotY, slotX + font->cellWidth, slotY + font->cellWidth};
          device.transferToGraph(font->cacheGraph, slotX, slotY, &font->staging, &slotRect);
          if (edge) {
            RECT edgeRect = {slotX + font->cacheWidth, slotY, slotX + font->cacheWidth + font->cellWidth,
                             slotY + font->cellWidth};
            device.transferToGraph(font->cacheGraph, slotX + font->cacheWidth, slotY, &font->staging, &edgeRect);
          }
        }
      } else {
        DrawIntoMemory(font, slotY, edge, glyph);
      }
      MemFree(levels);
      MemFree(buffer);
    }
    // The edge adds its width on both sides, for spaces too: an advance of 16 with edge 2 becomes
    // 20.
    entry->advance = static_cast<int16_t>(entry->advance + 2 * edge);
    if (entry->width || entry->height) {
      entry->width = static_cast<int16_t>(entry->width + 2 * edge);
      entry->height = static_cast<int16_t>(entry->height + 2 * edge);
    }
    // The entry is linked to its character only after rendering has succeeded, so a failed glyph
    // is not marked as cached. Entry and cell point at each other, which lets a later reuse of the
    // slot undo the link.
    GlyphCodeCell* cell = &font->codeMap[key];
    cell->cached = 1;
    cell->entry = entry;
    entry->cell = cell;
    entry->inUse = 1;
    last = entry;
    font->nextSlot = (font->nextSlot + 1) % font->slotCount;
  }
  // The font belongs to the FontRecord and is selected out first, so that it can be deleted later.
  if (previous) SelectObject(dc, previous);
  DeleteDC(dc);
  return last;
}
