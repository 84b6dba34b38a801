// Graphs as the graphics system sees them: drawable graphs' surfaces, and the filter
// self-test's graph (see graph_target.h).
#include "image/graph_target.h"

#include <algorithm>

#include "image/graph.h"
#include "image/graph_device.h"

// Connects graph handles to the graphics system and to plain images. Functions that take a handle
// resolve it through GetGraph and return -1 when that fails. A graph's pixels live either in the
// set's software image, when desc.device is zero, or in device tiles, so describing and reading
// back both branch on that flag. A described software image points into the set itself and is
// valid only as long as the set is.
int DescribeGraphTarget(int handle, int textureIndex, GraphTargetInfo* out) {
  GraphRecord* g = GetGraph(handle);
  if (!g || !g->set || !out) return -1;
  GraphTextureSet* set = g->set;
  *out = GraphTargetInfo{};
  out->width = g->width;
  out->height = g->height;
  out->drawable = set->desc.drawTarget;
  out->formatClass = set->formatClass;
  if (!set->desc.device) {
    out->image = &set->softImage;
    return 0;
  }
  // An index outside the set falls back to tile 0 instead of failing: with 4 tiles, index 5
  // describes tile 0.
  if (textureIndex < 0 || textureIndex >= set->tileCount) textureIndex = 0;
  const GraphTile& t = set->tiles[textureIndex];
  out->surface = t.surface;
  out->multiSampleSurface = t.drawSurface;
  out->depthSurface = t.depthSurface;
  out->texture = t.texture;
  return 0;
}

int MakeGraphForFilter(int width, int height, int alpha) {
  GraphSettings s{};
  s.drawTarget = 1;
  s.drawTargetAlpha = alpha ? 1 : 0;
  s.keepNoSource = 1;
  return MakeGraph(s, width, height, 0, 0, 0);
}

int TransferWholeImageToGraph(int graph, const BASEIMAGE* image) {
  GraphRecord* g = GetGraph(graph);
  if (!g || !image) return -1;
  return TransferImageToGraph(image, nullptr, graph, g->x, g->y, 0);
}

int ReadGraphToImage(int graph, BASEIMAGE* image) {
  GraphRecord* g = GetGraph(graph);
  if (!g || !g->set || !image || !image->pixels) return -1;
  GraphTextureSet* set = g->set;
  // Clips to the smaller size on each axis: a 64x64 graph read into a 100x50 image gives 64x50.
  const int w = std::min(image->width, g->width), h = std::min(image->height, g->height);
  if (!set->desc.device) {
    const MEMIMG& m = set->softImage;
    PixelBlock from{m.pixels, m.base->pitch, m.base->format, m.width, m.height};
    RECT r{g->x, g->y, g->x + w, g->y + h};
    return ConvertBlt(PixelBlockOf(*image), from, nullptr, 0, 0, r, ConvertBltOptions{}) < 0 ? -1 : 0;
  }
  const GraphTile& t = set->tiles[0];
  IDirect3DDevice9* device = GraphDevice();
  const ColorFormat* format = FormatOfD3DFormat(GraphDeviceFormat(set->formatClass));
  if (!device || !t.surface || !format) return -1;
  IDirect3DSurface9* readable = nullptr;
  IDirect3DSurface9* source = t.surface;
  // GetRenderTargetData needs a system-memory surface matching the target's size and format, so
  // the whole texture is copied, not just the graph's part.
  if (set->desc.drawTarget) {
    // A render target is copied to system memory first.
    if (device->CreateOffscreenPlainSurface(t.textureWidth, t.textureHeight,
                                            static_cast<D3DFORMAT>(GraphDeviceFormat(set->formatClass)),
                                            D3DPOOL_SYSTEMMEM, &readable, nullptr) != D3D_OK)
      return -1;
    if (device->GetRenderTargetData(t.surface, readable) != D3D_OK) {
      readable->Release();
      return -1;
    }
    source = readable;
  }
  D3DLOCKED_RECT locked;
  int result = -1;
  if (source->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    PixelBlock from{locked.pBits, locked.Pitch, format, t.textureWidth, t.textureHeight};
    // Graph positions are relative to the set, locked pixels to the tile: x 40 in a tile starting
    // at 32 reads from column 8.
    RECT r{g->x - t.x, g->y - t.y, g->x - t.x + w, g->y - t.y + h};
    result = ConvertBlt(PixelBlockOf(*image), from, nullptr, 0, 0, r, ConvertBltOptions{}) < 0 ? -1 : 0;
    source->UnlockRect();
  }
  // Only the temporary copy is released; the tile's surface stays with the set.
  if (readable) readable->Release();
  return result;
}
