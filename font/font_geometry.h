// The sizes of a font's cells and glyph cache, as pure functions of the font's metrics and
// the cache settings.
#pragma once

// Cell width: maximum character width + 2 (+ 2 x edge), rounded up to a multiple of 8. Cell
// height: text height (+ 2 x edge), made even. The cell width is at least the cell height.
void FontCellSize(int maxCharWidth, int textHeight, int edge, int* cellWidth, int* cellHeight);
// The texture cache for a cell width and a cached character count (0: automatic): its side
// lengths and slot count (at most 2024).
void FontTextureCacheGeometry(int cellWidth, int cachedCharCount, int* width, int* height, int* slots);
// The memory cache's slot count: the count asked for, or 0x50000 / cell width squared but at
// least 20; at most 2024.
int FontMemoryCacheSlots(int cellWidth, int cachedCharCount);
