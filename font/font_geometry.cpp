// Cell and cache sizes of fonts.
#include "font/font_geometry.h"

#include <algorithm>
#include <cmath>

#include "font/font.h"

// Works out how large a font's glyph cells are and how many of them a cache holds. The cell width
// computed first is the input of both cache functions, which treat a cell as a square of that
// side. A positive character count sizes the cache to hold that many, and zero or less picks a
// size automatically. Slot counts stop at FONT_MAX_SLOTS, the bound of the font record's entry
// array.
void FontCellSize(int maxCharWidth, int textHeight, int edge, int* cellWidth, int* cellHeight) {
  // In 64 bits: an absurd edge size makes a cell too large for any cache, never a wrapped one.
  constexpr long long kLargest = 1 << 24;
  long long width = std::max(0, maxCharWidth) + 2 + 2LL * std::max(0, edge);
  width = (width + 7) / 8 * 8;
  long long height = std::max(0, textHeight) + 2LL * std::max(0, edge);
  if (height & 1) ++height;
  // Slots are spaced by the width on both axes, so a taller cell would run into the slot below.
  if (width < height) width = height;
  *cellWidth = static_cast<int>(std::min(width, kLargest));
  *cellHeight = static_cast<int>(std::min(height, kLargest));
}

void FontTextureCacheGeometry(int cellWidth, int cachedCharCount, int* width, int* height, int* slots) {
  long long w, h;
  if (cachedCharCount > 0) {
    // The + 1 makes up for the truncated root: 100 characters at cell width 24 give 11 * 24 = 264,
    // so a side of 512 and 21 * 21 = 441 slots.
    const long long side = (static_cast<long long>(std::sqrt(static_cast<double>(cachedCharCount))) + 1) * cellWidth;
    long long size = 8;
    while (size < side && size < (1LL << 28)) size *= 2;
    w = h = size;
  } else {
    w = h = 512;
    // Doubles width and height in turn until 10 cells fit: width 200 holds 2 * 2 in 512 x 512,
    // then 5 * 2 in 1024 x 512.
    while ((w / cellWidth) * (h / cellWidth) < 10 && w < (1LL << 28)) {
      if (h < w) h *= 2;
      else w *= 2;
    }
  }
  long long count = (w / cellWidth) * (h / cellWidth);
  if (count > FONT_MAX_SLOTS) count = FONT_MAX_SLOTS;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *slots = static_cast<int>(count);
}

int FontMemoryCacheSlots(int cellWidth, int cachedCharCount) {
  long long count = cachedCharCount;
  if (count <= 0) {
    const long long area = static_cast<long long>(cellWidth) * cellWidth;
    // Cell width 24 gives 327680 / 576 = 568 slots; width 200 gives 8, raised to 20.
    count = area > 0 ? 0x50000 / area : FONT_MAX_SLOTS;
    if (count < 20) count = 20;
  }
  if (count > FONT_MAX_SLOTS) count = FONT_MAX_SLOTS;
  return static_cast<int>(count);
}
