// String drawing: a multibyte text split into characters, each drawn from the font's glyph
// cache as a region of the cache graph (the edge first in the edge colour, the glyph over it
// in the text colour), or written into the software screen image for memory-cached fonts.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "font/font.h"
#include "font/font_device.h"
#include "frame/frame.h"
#include "kylib/font.h"

namespace {

// Both on-stack lists hold one entry more than this, because DrawStringCore reserves count + 1: a
// text of 256 bytes asks for 257 entries and still fits.
constexpr int kStaticListBytes = 256;  // texts up to this many bytes allocate nothing

struct Rgb {
  int r, g, b;
};

// A colour value of the screen times the draw brightness.
Rgb BrightColor(uint32_t color) {
  Rgb c;
  ScreenColorToRGB(color, &c.r, &c.g, &c.b);
  int br = 255, bg = 255, bb = 255;
  // Without a brightness getter the factors stay 255 and the colour passes unchanged. A component
  // of 200 at brightness 128 becomes 200 * 128 / 255 = 100.
  if (FontDeviceTable().getDrawBright) FontDeviceTable().getDrawBright(&br, &bg, &bb);
  c.r = c.r * br / 255;
  c.g = c.g * bg / 255;
  c.b = c.b * bb / 255;
  return c;
}

// The entry of a character, rendered now when it is not (or no longer) cached.
GlyphEntry* EntryOf(FontRecord* font, int handle, const uint8_t* character) {
  // The lead byte is the low half of the key and the trail byte the high half, so 0x82 0xA0 gives
  // 0xA082; a single-byte character has trail 0. PrepareStringGlyphs builds the same key, so both
  // look at the same cell.
  const int key = character[0] | (character[1] << 8);
  GlyphCodeCell& cell = font->codeMap[key];
  // The test is for exactly 1 because 2 is the temporary mark PrepareStringGlyphs puts on
  // collected characters. A text with more distinct characters than the cache has slots relies on
  // the single rendering below.
  if (cell.cached == 1 && cell.entry) return cell.entry;
  return RenderGlyphsToCache(handle, 1, character);
}

// The second key is the two-byte full-width space 0x81 0x40. Space keys skip the glyph drawing in
// DrawStringCore but still move the pen.
bool IsSpaceKey(int key) { return key == 0x20 || key == (0x81 | (0x40 << 8)); }

// ---- the software path --------------------------------------------------------------------------

struct SoftTarget {
  MEMIMG* image;
  // DrawStringCore lets only formats of 2 or 4 bytes per pixel reach the drawing, and the pixel
  // helpers below distinguish just these two.
  const ColorFormat* format;
  RECT clip;  // within the image
};

// Coordinates are not tested here and must not be negative, since they are cast to size_t.
// PlotSoft checks the clip first, and that clip lies within the image.
inline uint8_t* PixelAt(const SoftTarget& t, int x, int y) {
  return t.image->pixels + static_cast<size_t>(y) * t.image->base->pitch + static_cast<size_t>(x) * t.format->pixelBytes;
}

inline uint32_t ReadPixel(const SoftTarget& t, int x, int y) {
  const uint8_t* p = PixelAt(t, x, y);
  if (t.format->pixelBytes == 2) return static_cast<uint32_t>(p[0] | (p[1] << 8));
  uint32_t v;
  // The copy avoids reading a 32-bit value through a byte pointer, which would depend on
  // alignment.
  std::memcpy(&v, p, 4);
  return v;
}

inline void WritePixel(const SoftTarget& t, int x, int y, uint32_t v) {
  uint8_t* p = PixelAt(t, x, y);
  if (t.format->pixelBytes == 2) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// Mixes a colour into a pixel by level sixteenths (16: the colour itself).
void PlotSoft(const SoftTarget& t, int x, int y, const Rgb& c, int level) {
  // The right and bottom edges of the clip are exclusive, so an empty clip rejects each pixel.
  // Level 0 or less leaves the pixel as it is.
  if (level <= 0 || x < t.clip.left || x >= t.clip.right || y < t.clip.top || y >= t.clip.bottom) return;
  if (level >= 16) {
    WritePixel(t, x, y, PackColor(t.format, c.r, c.g, c.b, 255));
    return;
  }
  int r, g, b, a;
  UnpackColor(t.format, ReadPixel(t, x, y), &r, &g, &b, &a);
  // Each channel moves level/16 of the way to the new colour: from 100 towards 200 at level 8 it
  // becomes 100 + 100 * 8 / 16 = 150. The difference may be negative, which darkens the channel.
  r += (c.r - r) * level / 16;
  g += (c.g - g) * level / 16;
  b += (c.b - b) * level / 16;
  WritePixel(t, x, y, PackColor(t.format, r, g, b, 255));
}

// Writes one cached glyph (w x h from the slot's (1, 1)) at (px, py), or turned a quarter turn
// clockwise into the rectangle whose left edge is px and top py.
void DrawGlyphSoft(const SoftTarget& t, const FontRecord* font, const GlyphEntry* e, int px, int py, int vertical,
                   const Rgb& text, const Rgb& edge) {
  const int type = font->fontType & 3;
  int slotX, slotY;
  SlotPosition(font, e->slot, &slotX, &slotY);
  (void)slotX;
  // Slots of the memory cache are addressed by their row alone, so the x position from
  // SlotPosition takes no part here.
  const uint8_t* base = font->memoryCache + static_cast<size_t>(slotY) * font->memoryCachePitch;
  const int cell = font->cellWidth;
  for (int v = 0; v < e->height; ++v) {
    const int sy = 1 + v;
    // A glyph larger than the cell less its one-pixel margin is cut here, so the loop does not run
    // on into the rows of the next slot.
    if (sy >= cell) break;
    const uint8_t* row = base + static_cast<size_t>(sy) * font->memoryCachePitch;
    for (int u = 0; u < e->width; ++u) {
      const int sx = 1 + u;
      if (sx >= cell) break;
      int dx, dy;
      if (vertical) {
        // The top glyph row ends up rightmost. With height 10, row 0 goes to column px + 10 and
        // row 9 to px + 1, while the glyph's left-to-right direction becomes top to bottom.
        dx = px + 1 + (e->height - 1 - v);
        dy = py + u;
      } else {
        dx = px + u;
        dy = py + v;
      }
      if (font->memoryCacheBits == 1) {
        // The highest bit of a byte is its leftmost pixel: for sx = 10 the code reads byte 1 and
        // shifts by 7 - 2 = 5.
        if ((row[sx >> 3] >> (7 - (sx & 7))) & 1) PlotSoft(t, dx, dy, text, 16);
        continue;
      }
      const int b = row[sx];
      if (!b) continue;
      switch (type) {
        case 1:
          PlotSoft(t, dx, dy, b == 1 ? text : edge, 16);
          break;
        case 2:
          // Adding one makes the highest level, 15, reach 16, which PlotSoft writes as the plain
          // colour without reading the pixel.
          PlotSoft(t, dx, dy, text, b + 1);
          break;
        default: {  // 3: edge level in the high bits, glyph level in the low bits
          // Zero nibbles stay at level 0 so that they draw nothing. A byte of 0x3F gives edge
          // level 4 and glyph level 16, so the text colour covers the edge there; 0xF0 gives a
          // solid edge and no glyph.
          const int glyphLevel = (b & 0x0F) ? (b & 0x0F) + 1 : 0;
          const int edgeLevel = (b >> 4) ? (b >> 4) + 1 : 0;
          PlotSoft(t, dx, dy, edge, edgeLevel);
          PlotSoft(t, dx, dy, text, glyphLevel);
          break;
        }
      }
    }
  }
}

// ---- the texture path ---------------------------------------------------------------------------

// The blend image and the draw brightness around a string's texture draws: the blend image
// off while glyphs are drawn, both as they were when the string is done.
struct TextureDrawScope {
  int savedBlend = -1;
  int br = 255, bg = 255, bb = 255;
  TextureDrawScope() {
    const FontDevice& d = FontDeviceTable();
    savedBlend = d.getBlendImage ? d.getBlendImage() : -1;
    if (d.getDrawBright) d.getDrawBright(&br, &bg, &bb);
    if (d.changeBlendImage) d.changeBlendImage(-1);
  }
  // DrawGlyphTexture uses the draw brightness to colour the glyphs, so the caller's values have to
  // be put back here. As a destructor this also runs when DrawStringCore leaves its loop early
  // with -1.
  ~TextureDrawScope() {
    const FontDevice& d = FontDeviceTable();
    if (d.changeBlendImage) d.changeBlendImage(savedBlend);
    if (d.setDrawBright) d.setDrawBright(br, bg, bb);
  }
};

// The glyph colour is applied by setting it as the draw brightness before each region or quad is
// drawn. The caller must hold a TextureDrawScope, which restores the brightness afterwards.
void DrawGlyphTexture(FontRecord* font, const GlyphEntry* e, int px, int py, int vertical, const Rgb& text,
                      const Rgb& edge) {
  const FontDevice& d = FontDeviceTable();
  const bool edged = (font->fontType & FONT_TYPE_EDGE) != 0;
  int slotX, slotY;
  SlotPosition(font, e->slot, &slotX, &slotY);
  auto bright = [&](const Rgb& c) {
    if (d.setDrawBright) d.setDrawBright(c.r, c.g, c.b);
  };
  if (!vertical) {
    if (d.drawGraphRegion) {
      if (edged && font->edgeGraph >= 0) {
        bright(edge);
        d.drawGraphRegion(px, py, slotX + 1, slotY + 1, e->width, e->height, font->edgeGraph, TRUE);
      }
      bright(text);
      d.drawGraphRegion(px, py, slotX + 1, slotY + 1, e->width, e->height, font->cacheGraph, TRUE);
    }
  } else if (d.drawGraphQuad && d.getDrawRegion && d.setDrawRegion) {
    // The rectangle the turned glyph fills; px is its left edge, py its top.
    RECT glyphRect = {px, py, px + e->height + 2, py + e->width};
    RECT previous;
    d.getDrawRegion(&previous);
    // The turned drawing below lays the whole cache graph over the screen, and the draw region is
    // what cuts out the one glyph. Intersecting with the previous region keeps the glyph inside
    // the limits the caller had set.
    RECT narrowed = {std::max(glyphRect.left, previous.left), std::max(glyphRect.top, previous.top),
                     std::min(glyphRect.right, previous.right), std::min(glyphRect.bottom, previous.bottom)};
    if (narrowed.left < narrowed.right && narrowed.top < narrowed.bottom) {
      d.setDrawRegion(&narrowed);
      // Graph pixel (gx, gy) lands at x = right - (gy - slot y - 1), y = top + (gx - slot x - 1);
      // the quad drawing itself moves the corners by the half pixel of the pixel centres.
      const float right = static_cast<float>(px + 1 + e->height + slotY + 1);
      // With slotX 20, slotY 40, px 100, py 50 and height 10, right is 152 and top is 29. The
      // glyph's first graph column, 21, then lands on row 29 + 21 = 50, which is py.
      const float top = static_cast<float>(py - slotX - 1);
      // For an edged font the glyph graph is treated as two cache widths wide and the edge graph
      // as one: with cacheWidth 512 the quads get 1024 and 512.
      const float gw = static_cast<float>(edged ? 2 * font->cacheWidth : font->cacheWidth);
      const float gh = static_cast<float>(font->cacheHeight);
      auto quad = [&](int graph, float graphWidth) {
        // The graph's top edge runs down the right side and its bottom edge down the left side,
        // which is the clockwise quarter turn.
        d.drawGraphQuad(right, top, right, top + graphWidth, right - gh, top + graphWidth, right - gh, top, graph, TRUE);
      };
      if (edged && font->edgeGraph >= 0) {
        bright(edge);
        quad(font->edgeGraph, gw / 2);
      }
      bright(text);
      quad(font->cacheGraph, gw);
      // The next glyph intersects with the region it finds, so without this step the region would
      // shrink from glyph to glyph.
      d.setDrawRegion(&previous);
    }
  }
}

// The character list of a text: on the stack for short texts, else allocated.
struct CharacterList {
  uint8_t local[(kStaticListBytes + 1) * 3];
  uint8_t* data = local;
  int capacity = kStaticListBytes + 1;
  // Call this before the list is filled, because existing entries are not copied to the new block.
  // On failure data points at the local buffer again, so the destructor frees nothing.
  bool Reserve(int characters) {
    if (characters <= capacity) return true;
    data = static_cast<uint8_t*>(MemAlloc(characters * 3, __FILE__, __LINE__));
    if (!data) {
      data = local;
      return false;
    }
    capacity = characters;
    return true;
  }
  ~CharacterList() {
    if (data != local) MemFree(data);
  }
};

int DrawStringSoftware(int x, int y, const char* text, uint32_t color, FontRecord* font, int handle,
                       uint32_t edgeColor, int vertical) {
  const FontDevice& d = FontDeviceTable();
  MEMIMG* screen = d.softwareScreen ? d.softwareScreen() : nullptr;
  if (!screen || !IsValidMemImg(screen)) return 0;
  RECT region = {0, 0, screen->width, screen->height};
  if (d.getDrawRegion) d.getDrawRegion(&region);
  int param = 255;
  const int blend = d.blendMode ? d.blendMode(&param) : 0;
  SIZE size{};
  // This first pass only measures, giving the temporary image its size.
  DrawStringCore(0, x, y, text, color, nullptr, nullptr, handle, edgeColor, -1, vertical, &size);
  // Direct writing is kept for fonts without antialiasing when there is no blending, or when mode
  // 1 has parameter 255. Mode 1 with parameter 128, for example, goes through the temporary image
  // so that drawSoftImage does the mixing.
  const bool throughImage = ((font->fontType & FONT_TYPE_ANTIALIAS) || !(blend == 0 || (blend == 1 && param == 255)));
  if (throughImage && d.drawSoftImage && size.cx > 0 && size.cy > 0) {
    MEMIMG temporary{};
    const int formatIndex = screen->base->formatIndex;
    if (MakeScreenMemImg(&temporary, size.cx, size.cy, formatIndex) == 0) {
      uint32_t key = 0;
      if (!(font->fontType & FONT_TYPE_ANTIALIAS)) {
        // Pixels in the key colour count as background, so the loop moves the key on until it
        // differs from both passed colours. A key of 0 with color 0 and edgeColor 1 ends at 2.
        key = temporary.base->transparentColor;
        while (key == color || key == edgeColor) ++key;
      }
      ClearMemImg(&temporary, nullptr, key);
      // DrawStringCore subtracts topExtra / 2 across the line, so half is added here to start at
      // the image's edge and taken off again when the image is placed. With topExtra 4 the text
      // starts at 2 - 2 = 0 and the image goes to y - 2.
      const int half = font->topExtra / 2;
      RECT all = {0, 0, size.cx, size.cy};
      DrawStringCore(1, vertical ? half : 0, vertical ? 0 : half, text, color, &temporary, &all, handle, edgeColor, -1,
                     vertical, nullptr);
      d.drawSoftImage(vertical ? x - half : x, vertical ? y : y - half, &temporary, key);
      TerminateMemImg(&temporary);
      return 0;
    }
  }
  // This direct drawing also serves as the fallback when the temporary image could not be made.
  DrawStringCore(1, x, y, text, color, screen, &region, handle, edgeColor, -1, vertical, nullptr);
  return 0;
}

}  // namespace

// Splits the text into three-byte records and renders its missing glyphs in one batch, so that
// EntryOf finds them cached. A null text gives zero characters, and a negative count takes the
// whole text.
int PrepareStringGlyphs(int count, const char* text, int handle, uint8_t* list, int listCapacity,
                        int* characterCount) {
  FontRecord* font = GetFont(handle);
  if (!font) return -1;
  int length = text ? static_cast<int>(std::strlen(text)) : 0;
  if (count >= 0 && count < length) length = count;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  // The uncached characters, each once, at most as many as the cache holds.
  uint8_t localCollected[(kStaticListBytes + 1) * 3];
  uint8_t* collected = localCollected;
  // Each listed character is collected at most once, so a buffer with the list's own capacity
  // cannot overflow.
  if (listCapacity > kStaticListBytes + 1) {
    collected = static_cast<uint8_t*>(MemAlloc(listCapacity * 3, __FILE__, __LINE__));
    if (!collected) return -1;
  }
  int n = 0, collectedCount = 0;
  for (int pos = 0; pos < length && n < listCapacity;) {
    uint8_t lead = bytes[pos], trail = 0;
    if (IsLeadByteValue(lead, font->charSet)) {
      if (pos + 1 >= length) break;  // a lead byte cut by the end: not a character
      trail = bytes[pos + 1];
      pos += 2;
    } else {
      pos += 1;
    }
    uint8_t* c = list + n * 3;
    c[0] = lead;
    c[1] = trail;
    c[2] = 0;
    ++n;
    GlyphCodeCell& cell = font->codeMap[lead | (trail << 8)];
    // The mark 2 keeps a repeated character from being collected again: "ABA" collects A and B.
    // The slot limit keeps the batch from exceeding what the cache can hold.
    if (cell.cached == 0 && collectedCount < font->slotCount) {
      cell.cached = 2;
      std::memcpy(collected + collectedCount * 3, c, 3);
      ++collectedCount;
    }
  }
  for (int i = 0; i < collectedCount; ++i) {
    GlyphCodeCell& cell = font->codeMap[collected[i * 3] | (collected[i * 3 + 1] << 8)];
    // The marks must go before rendering. A cell left at 2 would be skipped by the collection of
    // later texts, which looks for 0.
    if (cell.cached == 2) cell.cached = 0;
  }
  // The result is not tested here. EntryOf tries a missing glyph again, and DrawStringCore decides
  // what a failure means.
  if (collectedCount > 0) RenderGlyphsToCache(handle, collectedCount, collected);
  if (collected != localCollected) MemFree(collected);
  if (characterCount) *characterCount = n;
  return 0;
}

int DrawStringCore(int draw, int x, int y, const char* text, uint32_t color, MEMIMG* image, const RECT* clip,
                   int handle, uint32_t edgeColor, int count, int vertical, SIZE* size) {
  FontRecord* font = GetFont(handle);
  if (!font) return -1;
  if (vertical) x -= font->topExtra / 2;
  else y -= font->topExtra / 2;
  // Both colours are worked out before the texture scope and the glyph drawing, because the latter
  // replaces the device's brightness with glyph colours.
  const Rgb textColor = BrightColor(color);
  const Rgb edgeRgb = BrightColor(edgeColor);
  if (size) *size = SIZE{0, 0};
  if (!text || !*text) return 0;
  const int length = static_cast<int>(std::strlen(text));
  if (count < 0 || count > length) count = length;
  CharacterList list;
  // A character takes at least one byte, so count entries are enough for the text and one is
  // spare.
  if (!list.Reserve(count + 1)) return -1;
  int characters = 0;
  if (PrepareStringGlyphs(count, text, handle, list.data, list.capacity, &characters) != 0) return -1;
  font = GetFont(handle);

  SoftTarget soft{};
  if (draw && !font->textureCached) {
    // Without a usable image the call turns into a measurement: the pen still runs and the width
    // is returned.
    if (!image || !IsValidMemImg(image)) draw = 0;
    else {
      soft.image = image;
      soft.format = image->base->format;
      RECT bounds = {0, 0, image->width, image->height};
      soft.clip = bounds;
      if (clip) {
        soft.clip.left = std::max(bounds.left, clip->left);
        soft.clip.top = std::max(bounds.top, clip->top);
        soft.clip.right = std::min(bounds.right, clip->right);
        soft.clip.bottom = std::min(bounds.bottom, clip->bottom);
      }
      if (soft.format->pixelBytes != 2 && soft.format->pixelBytes != 4) draw = 0;
    }
  }

  // The scope is opened only for real texture drawing, so measuring leaves the device state alone.
  std::optional<TextureDrawScope> textureScope;
  if (draw && font->textureCached) textureScope.emplace();
  double pen = 0;
  for (int i = 0; i < characters; ++i) {
    const uint8_t* c = list.data + i * 3;
    GlyphEntry* e = EntryOf(font, handle, c);
    if (!e) {
      if (draw) {
        LogWrite("テキストキャッシュの作成に失敗しました");
        return -1;
      }
      // While measuring, a character without a glyph adds no width; while drawing, it ends the
      // call.
      continue;
    }
    const int key = c[0] | (c[1] << 8);
    if (draw && !IsSpaceKey(key) && (e->width || e->height)) {
      const int along = static_cast<int>(pen) + e->originX;
      if (font->textureCached) {
        // With cellHeight 20, topOffset 3 and height 12 the left edge is x + 4. The glyph fills
        // columns x + 5 to x + 16, leaving the top offset of 3 columns at its right.
        if (vertical)
          DrawGlyphTexture(font, e, x + font->cellHeight - e->topOffset - e->height - 1, y + along, 1, textColor,
                           edgeRgb);
        else
          DrawGlyphTexture(font, e, x + along, y + e->topOffset, 0, textColor, edgeRgb);
      } else {
        if (vertical)
          DrawGlyphSoft(soft, font, e, x + font->cellHeight - e->topOffset - e->height - 1, y + along, 1, textColor,
                        edgeRgb);
        else
          DrawGlyphSoft(soft, font, e, x + along, y + e->topOffset, 0, textColor, edgeRgb);
      }
    }
    // Spacing follows the last character too: three advances of 10 with spacing 2 start at 0, 12
    // and 24 and return 36.
    pen += e->advance + font->spacing;
  }
  if (size) *size = vertical ? SIZE{font->cellHeight, static_cast<LONG>(pen)} : SIZE{static_cast<LONG>(pen), font->cellHeight};
  return static_cast<int>(pen);
}

// ---- public functions ------------------------------------------------------------------------------

int DrawStringToHandle(int x, int y, const char* text, uint32_t color, int handle, uint32_t edgeColor, int vertical) {
  const FontDevice& d = FontDeviceTable();
  if (!text || !*text) return 0;
  if (d.drawRegionEmpty && d.drawRegionEmpty()) return 0;
  FontRecord* font = GetFont(handle);
  if (!font) {
    LogWrite("フォントハンドル値が異常です\n");
    return -1;
  }
  WaitWhileInactive();
  // The wait pumps messages and can run the application's message hook, so the font record is
  // looked up again instead of being kept across it.
  font = GetFont(handle);
  if (!font) return -1;
  int param = 255;
  const int blend = d.blendMode ? d.blendMode(&param) : 0;
  const bool mask = d.maskInUse && d.maskInUse();
  const int screen = d.drawScreen ? d.drawScreen() : -2;
  RECT rect{};
  if ((blend == 3 && font->textureCached) || mask || screen == -4) {
    RECT region = {0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    if (d.getDrawRegion) d.getDrawRegion(&region);
    const int half = font->topExtra / 2;
    // The rectangle is an estimate from the font size that reaches to the region's far edge. For y
    // 50, topExtra 4 and size 16 it spans rows 48 to 67.
    if (!vertical) rect = RECT{x, y - half, region.right, y - half + font->size + 3};
    else rect = RECT{x + half, y, x + half + font->size + 3, region.bottom};
    // Leaving here is possible because the mask has not been prepared yet; after prepareMask the
    // code must reach completeMask.
    if (rect.left >= region.right) return 0;
    if (mask && d.prepareMask) d.prepareMask(&rect);
  }
  int result;
  if (font->textureCached) {
    if (font->cacheNeedsGraph) CreateFontCacheGraph(font);
    RECT region = {0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    if (d.getDrawRegion) d.getDrawRegion(&region);
    // Blend mode 3 is emulated only when the device does not report native support. The result is
    // held until the emulation has ended, so a failed drawing still closes it.
    const bool emulate = blend == 3 && !(d.nativeSubtract && d.nativeSubtract());
    if (emulate && d.beginSubtractEmulation) d.beginSubtractEmulation();
    result = DrawStringCore(1, x, y, text, color, nullptr, &region, handle, edgeColor,
                            static_cast<int>(std::strlen(text)), vertical, nullptr);
    if (emulate && d.endSubtractEmulation) d.endSubtractEmulation();
  } else {
    result = DrawStringSoftware(x, y, text, color, font, handle, edgeColor, vertical);
  }
  if (mask && d.completeMask) d.completeMask(&rect);
  // DrawStringCore returns the text width, which is reduced here to plain success or failure.
  return result < 0 ? -1 : 0;
}

int DrawString(int x, int y, const char* text, uint32_t color, uint32_t edgeColor) {
  ApplyDefaultFontSettings();
  return DrawStringToHandle(x, y, text, color, GetDefaultFontHandle(), edgeColor, 0);
}

int DrawVerticalString(int x, int y, const char* text, uint32_t color, uint32_t edgeColor) {
  ApplyDefaultFontSettings();
  return DrawStringToHandle(x, y, text, color, GetDefaultFontHandle(), edgeColor, 1);
}

int GetDrawStringWidthToHandle(const char* text, int byteCount, int handle, int vertical) {
  if (!GetFont(handle)) return -1;
  // Draw 0 runs the same pen as real drawing, so width and output agree. For vertical text the
  // result is the length downwards.
  return DrawStringCore(0, 0, 0, text, 0, nullptr, nullptr, handle, 0, byteCount, vertical, nullptr);
}

int GetDrawStringWidth(const char* text, int byteCount) {
  ApplyDefaultFontSettings();
  return GetDrawStringWidthToHandle(text, byteCount, GetDefaultFontHandle(), 0);
}

int DrawStringToMemImg(MEMIMG* image, int x, int y, const char* text, uint32_t color, int handle,
                       uint32_t edgeColor, int vertical) {
  FontRecord* font = GetFont(handle);
  // Drawing into an image reads the glyphs from the memory cache, so fonts cached in a texture are
  // refused.
  if (!font || !image || font->textureCached) return -1;
  RECT all = {0, 0, image->width, image->height};
  return DrawStringCore(1, x, y, text, color, image, &all, handle, edgeColor, -1, vertical, nullptr) < 0 ? -1 : 0;
}
