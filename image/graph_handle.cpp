// The graph handle type: records, their texture sets and software images, creation of the
// textures for a size, graphs that show a rectangle of another, and the release and
// re-creation of every graph's textures around a lost device.
#include <algorithm>
#include <cstring>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "image/graph.h"
#include "image/graph_device.h"

namespace {

// Nulling the pointers matters as much as the releases: CreateTileTextures takes a tile with a
// null texture as one to make, and a second pass over a set shared by several graphs finds nothing
// left to release.
void ReleaseTileTextures(GraphTile& t) {
  if (t.surface) t.surface->Release();
  if (t.drawSurface) t.drawSurface->Release();
  if (t.depthSurface) t.depthSurface->Release();
  if (t.texture) t.texture->Release();
  t.surface = t.drawSurface = t.depthSurface = nullptr;
  t.texture = nullptr;
}

// Gives up one reference. Sub-graphs share the set of their source, so textures, software image
// and memory go when the last graph using them lets go. The caller must clear its own pointer.
void ReleaseSet(GraphTextureSet* set) {
  if (!set || --set->refCount > 0) return;
  for (int i = 0; i < set->tileCount; ++i) ReleaseTileTextures(set->tiles[i]);
  TerminateMemImg(&set->softImage);
  MemFree(set);
}

// Frees a separately allocated block but not the array inside the record. It leaves `pieces` null,
// so code that keeps the record in use points it back to inlinePieces afterwards.
void FreePieces(GraphRecord* g) {
  if (g->pieces && g->pieces != g->inlinePieces) MemFree(g->pieces);
  g->pieces = nullptr;
  g->pieceCount = 0;
}

// The record drops its own references to the set and the restore source; both live on while a
// sub-graph still holds them, which is how CreateDivGraph can delete its base graph once the
// pieces are made.
int DeleteGraphRecord(HandleHeader* header) {
  GraphRecord* g = reinterpret_cast<GraphRecord*>(header);
  FreePieces(g);
  ReleaseSet(g->set);
  g->set = nullptr;
  ReleaseGraphSource(g);
  return 0;
}

int CreateGraphRecord(HandleHeader* header) {
  GraphRecord* g = reinterpret_cast<GraphRecord*>(header);
  g->movie = -1;
  g->pieces = g->inlinePieces;
  return 0;
}

// The level count a tile texture of this size can hold of the wanted count (-1: a full chain).
int TileMipLevels(int wanted, int width, int height) {
  const int full = FullMipChainLength(width, height);
  if (wanted < 0) return full;
  // A wanted count of 0 becomes 1, and a count above the full chain is cut to it, so small tiles
  // of a set may hold fewer levels than large ones.
  return std::clamp(wanted, 1, full);
}

}  // namespace

HandleTypeTable* GraphTable() { return HandleTableOf(HANDLETYPE_GRAPH); }

int InitializeGraphHandles() {
  if (GraphTable()->initialised) return 0;
  return HandleTypeRegister(HANDLETYPE_GRAPH, sizeof(GraphRecord), CreateGraphRecord, DeleteGraphRecord);
}

int DeleteAllGraphs() {
  // The work textures go with the graphs, while the device that made them is still there.
  ReleaseGraphWorkTextures();
  if (!GraphTable()->initialised) return 0;
  return HandleDeleteAll(GraphTable());
}

int TerminateGraphHandles() {
  if (!GraphTable()->initialised) return 0;
  ReleaseGraphWorkTextures();
  return HandleTypeTerminate(GraphTable());
}

// For graphs that are ready to use. The creation code calls HandleLookup with true instead,
// because a graph still loading must be reachable there.
GraphRecord* GetGraph(int handle) {
  return reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle));
}

int NewGraphHandle() { return HandleCreate(GraphTable()); }

int DeleteGraphHandle(int handle) { return HandleDelete(GraphTable(), handle); }

// Creates the textures of every tile of a set (tiles without one only).
int CreateTileTextures(GraphTextureSet* set) {
  IDirect3DDevice9* device = GraphDevice();
  if (!device) return -1;
  const uint32_t format = GraphDeviceFormat(set->formatClass);
  if (format == 0) return LogWrite("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
  const GraphCreateDesc& d = set->desc;
  for (int i = 0; i < set->tileCount; ++i) {
    GraphTile& t = set->tiles[i];
    // Skipping finished tiles lets RecreateAllGraphTextures pass the same shared set several times
    // without making its textures twice.
    if (t.texture) continue;
    // CreateTexture takes no sample type, so a multisampled draw target gets a separate colour
    // surface and a depth surface with the same size and sample settings beside its texture.
    if (d.drawTarget && d.multiSampleType > 0) {
      if (device->CreateRenderTarget(t.textureWidth, t.textureHeight, static_cast<D3DFORMAT>(format),
                                     static_cast<D3DMULTISAMPLE_TYPE>(d.multiSampleType), d.multiSampleQuality,
                                     FALSE, &t.drawSurface, nullptr) != D3D_OK)
        return LogWrite("書き込み専用サーフェスの作成に失敗しました\n");
      // The depth format is that of class 22, or D16 when the device has none for that class.
      if (device->CreateDepthStencilSurface(t.textureWidth, t.textureHeight,
                                            static_cast<D3DFORMAT>(GraphDeviceFormat(22) ? GraphDeviceFormat(22)
                                                                                         : D3DFMT_D16),
                                            static_cast<D3DMULTISAMPLE_TYPE>(d.multiSampleType),
                                            d.multiSampleQuality, TRUE, &t.depthSurface, nullptr) != D3D_OK)
        return LogWrite("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
    }
    // Being a draw target wins over being lockable: the usage is one or the other, not both.
    DWORD usage = 0;
    if (d.drawTarget) usage = D3DUSAGE_RENDERTARGET;
    else if (d.lockable) usage = D3DUSAGE_DYNAMIC;
    const UINT levels = d.drawTarget ? 1 : TileMipLevels(set->mipLevels, t.textureWidth, t.textureHeight);
    if (device->CreateTexture(t.textureWidth, t.textureHeight, levels, usage, static_cast<D3DFORMAT>(format),
                              d.systemMemory ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT, &t.texture, nullptr) != D3D_OK) {
      t.texture = nullptr;
      return LogWrite("テクスチャの作成に失敗しました\n");
    }
    // GetSurfaceLevel adds a reference of its own, which is why ReleaseTileTextures releases the
    // surface as well as the texture.
    if (t.texture->GetSurfaceLevel(0, &t.surface) != D3D_OK) {
      t.surface = nullptr;
      return LogWrite("テクスチャのサーフェスアドレスの取得に失敗しました\n");
    }
  }
  return 0;
}

// Works out which parts of the set's tiles the record's rectangle covers. It first tries the array
// inside the record and takes a heap block when that is too small. On failure the record is left
// with the inline array and a count of 0, so it can still be deleted normally.
int BuildGraphDrawPieces(GraphRecord* g) {
  GraphTextureSet* set = g->set;
  FreePieces(g);
  g->pieces = g->inlinePieces;
  int count = ComputeGraphDrawPieces(set, g->x, g->y, g->width, g->height, g->inlinePieces, kGraphInlinePieces);
  if (count >= 0) {
    g->pieceCount = count;
    return 0;
  }
  // More pieces than the record holds: a block of their own.
  const int capacity = std::max(set->tileCount, 1);
  // The tile count is the capacity, so this relies on a rectangle needing no more than one piece
  // per tile.
  GraphDrawPiece* block =
      static_cast<GraphDrawPiece*>(MemAlloc(static_cast<int>(sizeof(GraphDrawPiece)) * capacity, __FILE__, __LINE__));
  if (!block) return LogWrite("画像描画情報格納用メモリの確保に失敗しました\n");
  count = ComputeGraphDrawPieces(set, g->x, g->y, g->width, g->height, block, capacity);
  if (count < 0) {
    MemFree(block);
    return LogWrite("テクスチャ描画情報の作成に失敗しました\n");
  }
  g->pieces = block;
  g->pieceCount = count;
  return 0;
}

// Gives an existing, still empty graph its texture set: one software image without a device, else
// a grid of tiles. On failure the record has no set again, and the handle stays for the caller to
// delete.
int CreateGraphTextures(const GraphSettings& settings, int handle, int width, int height, int alpha, int mipLevels,
                        int specialKind, int fromLoadThread) {
  // The textures, the set and the record's rectangle belong to the main thread: a load thread
  // hands the whole creation there and waits for it.
  if (CurrentLoadThreadSlot() >= 0) {
    // Capturing by reference works because the call waits for the result. On the main thread the
    // slot test fails, so the nested call goes on to the creation itself.
    return AsyncRunOnMainThread([&] {
      return CreateGraphTextures(settings, handle, width, height, alpha, mipLevels, specialKind, fromLoadThread);
    });
  }
  // True accepts a graph still loading, which this one is when MakeGraphRequest or a queued image
  // load calls here.
  GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
  if (!g || !GraphSizeAcceptable(width, height)) return -1;
  // Replacing a set here would lose this record's reference to it; a reload transfers into the
  // existing set instead.
  if (g->set) return -1;
  const GraphDeviceLimits limits = CurrentGraphDeviceLimits();
  GraphCreateDesc desc = MakeGraphCreateDesc(settings, limits, alpha, mipLevels, specialKind);
  if (!desc.device) {
    // Software mode: one software image of the screen's layout holds the whole graph.
    GraphTextureSet* set = static_cast<GraphTextureSet*>(MemAllocZeroed(sizeof(GraphTextureSet), __FILE__, __LINE__));
    if (!set) return LogWrite("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    set->refCount = 1;
    set->desc = desc;
    set->formatClass = GraphFormatClassOf(desc);
    set->transparentColor = settings.transparentColor & 0xFFFFFF;
    set->width = width;
    set->height = height;
    set->mipLevels = 1;
    const int index = desc.bitDepth == 16 ? 0 : 1;
    const int withAlpha = desc.alpha || settings.blendImage || (desc.drawTarget && settings.drawTargetAlpha);
    if (InitializeMemImg(&set->softImage, width, height, -1, 0, index, 0, withAlpha, 0, nullptr) != 0) {
      // The software image was not set up, so the bare block is freed rather than passed to
      // ReleaseSet.
      MemFree(set);
      return LogWrite(settings.blendImage ? "ブレンド画像用メモリイメージの作成に失敗しました\n"
                                          : "メモリイメージの作成に失敗しました\n");
    }
    // The setting is 0xRRGGBB and is packed into the image's own pixel format: 0xFF8000 is taken
    // apart as red 255, green 128, blue 0.
    set->softImage.base->transparentColor =
        PackColor(set->softImage.base->format, (set->transparentColor >> 16) & 0xFF,
                  (set->transparentColor >> 8) & 0xFF, set->transparentColor & 0xFF, 255);
    set->tileCount = 1;
    GraphTile& t = set->tiles[0];
    t.usedWidth = t.textureWidth = width;
    t.usedHeight = t.textureHeight = height;
    g->set = set;
    g->x = g->y = 0;
    g->width = width;
    g->height = height;
    if (BuildGraphDrawPieces(g) != 0) {
      // This is the set's sole reference, so the release frees the software image and the set.
      ReleaseSet(set);
      g->set = nullptr;
      return -1;
    }
    return 0;
  }

  // 1. Tile lengths of both sides; the tiles form a grid in row order.
  const int single = settings.singleTexture || desc.blendImage || desc.drawTarget;
  int xs[kMaxTileLengths], ys[kMaxTileLengths];
  const int nx = SplitTextureLength(settings.maxTextureSize, width, single, desc.drawTarget, limits, xs);
  const int ny = SplitTextureLength(settings.maxTextureSize, height, single, desc.drawTarget, limits, ys);
  if (nx <= 0 || ny <= 0) return -1;
  struct Cell {
    int x, y, w, h;
  };
  // 2. A device with square textures only: each tile becomes squares of its shorter side.
  int capacity = nx * ny;
  // A 256x64 tile counts as 256 / 64 = 4 squares, a 64x64 tile as 1. The sum must match what the
  // loop below writes, since it sizes the cell array.
  if (limits.squareOnly) {
    capacity = 0;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) capacity += std::max(xs[i], ys[j]) / std::min(xs[i], ys[j]);
  }
  Cell* cells = static_cast<Cell*>(MemAlloc(static_cast<int>(sizeof(Cell)) * capacity, __FILE__, __LINE__));
  if (!cells) return LogWrite("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
  int count = 0;
  {  // squares beyond the first of a tile go after the grid
    // For widths {256, 64} and height {64} the grid takes cells 0 and 1: the squares at x 0 and x
    // 256. The remaining squares of the wide tile, at x 64, 128 and 192, go to cells 2 to 4,
    // giving a count of 5.
    int first = 0, appended = nx * ny;
    for (int j = 0, y = 0; j < ny; y += ys[j++]) {
      for (int i = 0, x = 0; i < nx; x += xs[i++]) {
        const int w = xs[i], h = ys[j];
        if (!limits.squareOnly || w == h) {
          cells[first++] = {x, y, w, h};
          continue;
        }
        const int side = std::min(w, h);
        cells[first++] = {x, y, side, side};
        for (int k = 1; k < std::max(w, h) / side; ++k)
          cells[appended++] = w > h ? Cell{x + k * side, y, side, side} : Cell{x, y + k * side, side, side};
      }
    }
    count = limits.squareOnly ? appended : first;
  }

  // 3. The set.
  const size_t bytes = sizeof(GraphTextureSet) + sizeof(GraphTile) * static_cast<size_t>(count - 1);
  GraphTextureSet* set = static_cast<GraphTextureSet*>(MemAllocZeroed(static_cast<int>(bytes), __FILE__, __LINE__));
  if (!set) {
    MemFree(cells);
    return LogWrite("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
  }
  set->refCount = 1;
  set->desc = desc;
  set->formatClass = GraphFormatClassOf(desc);
  set->transparentColor = settings.transparentColor & 0xFFFFFF;
  set->width = width;
  set->height = height;
  // A negative count becomes the full chain for the whole graph; CreateTileTextures then limits it
  // again to what the single tile can hold.
  set->mipLevels = desc.mipLevels < 0 ? FullMipChainLength(width, height) : desc.mipLevels;
  set->tileCount = count;
  for (int i = 0; i < count; ++i) {
    GraphTile& t = set->tiles[i];
    t.x = cells[i].x;
    t.y = cells[i].y;
    t.textureWidth = cells[i].w;
    t.textureHeight = cells[i].h;
    // The used part stops at the graph's edge: with width 300, a 64 wide tile at x 256 uses 44. A
    // square lying wholly beyond the edge would come out negative and is held at 0.
    t.usedWidth = std::max(0, std::min(width - t.x, t.textureWidth));
    t.usedHeight = std::max(0, std::min(height - t.y, t.textureHeight));
  }
  MemFree(cells);
  // The record takes the set before the textures exist because BuildGraphDrawPieces reads the set
  // and the rectangle from the record.
  g->set = set;
  g->x = g->y = 0;
  g->width = width;
  g->height = height;
  // 4. Textures and draw pieces.
  if (CreateTileTextures(set) != 0 || BuildGraphDrawPieces(g) != 0) {
    // Either step may have failed, so both are undone: the pieces return to the inline array, and
    // releasing the set also releases textures already made for earlier tiles.
    FreePieces(g);
    g->pieces = g->inlinePieces;
    ReleaseSet(set);
    g->set = nullptr;
    return -1;
  }
  (void)fromLoadThread;
  return 0;
}

namespace {

// On a load thread: the settings and size of an empty graph, then its creation.
void MakeGraphRequest(AsyncLoadRequest* request) {
  AsyncLoadReader r(request);
  // The values are read in the order in which MakeGraph writes them: settings, width, height. A
  // change on one side needs the same change on the other.
  const int handle = r.Handle();
  GraphSettings settings{};
  std::memcpy(&settings, r.Block(), sizeof settings);
  const int width = r.Int();
  const int height = r.Int();
  AsyncLoadFinish(GraphTable(), handle, CreateGraphTextures(settings, handle, width, height, 0, 0, 0, 1));
}

}  // namespace

// Returns a new handle or -1. With async the handle comes back while its textures are still to be
// made by the queued request; otherwise they exist on return.
int MakeGraph(const GraphSettings& settings, int width, int height, int reserved, int async, int fromLoadThread) {
  if (!GraphSizeAcceptable(width, height)) return -1;
  const int handle = NewGraphHandle();
  if (handle < 0) return -1;
  (void)reserved;
  // Code already running on a load thread creates directly instead of queuing another request.
  if (async && !fromLoadThread && CurrentLoadThreadSlot() < 0) {
    return AsyncLoadQueue(GraphTable(), handle, "MakeGraph", MakeGraphRequest, [&](AsyncLoadArgs& a) {
             a.Block(&settings, static_cast<int>(sizeof settings));
             a.Int(width);
             a.Int(height);
           }) < 0
               ? -1
               : handle;
  }
  if (CreateGraphTextures(settings, handle, width, height, 0, 0, 0, fromLoadThread) != 0) {
    DeleteGraphHandle(handle);
    return -1;
  }
  return handle;
}

// Makes an empty graph show a rectangle of src by sharing its set and restore source, with a
// reference taken on both, so src may be deleted first. The rectangle is not checked here:
// CreateSubGraph cuts it and CreateDivGraph checks its layout beforehand.
int FillSubGraph(int handle, const GraphRecord* src, int x, int y, int width, int height) {
  GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
  if (!g || g->set || !src || !src->set) return -1;
  g->set = src->set;
  ++g->set->refCount;
  g->source = src->source;
  if (g->source) ++g->source->refCount;
  // The source keeps the place where its image was transferred, not this rectangle's corner, so a
  // restore through a sub-graph puts the whole image back where it was.
  g->sourceX = src->sourceX;
  g->sourceY = src->sourceY;
  // Positions are kept relative to the set, so nesting adds up: x 10 within a graph that itself
  // starts at 32 gives 42.
  g->x = src->x + x;
  g->y = src->y + y;
  g->width = width;
  g->height = height;
  return BuildGraphDrawPieces(g);
}

int CreateSubGraph(int x, int y, int width, int height, int sourceHandle) {
  GraphRecord* src = GetGraph(sourceHandle);
  if (!src || !src->set) return -1;
  // The rectangle must start inside the source; it is cut to it.
  if (x < 0 || y < 0 || x >= src->width || y >= src->height || width <= 0 || height <= 0) return -1;
  // With a source 100 wide, x 80 and width 50 leave a width of 20.
  width = std::min(width, src->width - x);
  height = std::min(height, src->height - y);
  const int handle = NewGraphHandle();
  if (handle < 0) return -1;
  // The source is looked up afresh after the new handle is made; FillSubGraph refuses a null one,
  // and the new handle is then deleted.
  src = GetGraph(sourceHandle);
  if (FillSubGraph(handle, src, x, y, width, height) != 0) {
    DeleteGraphHandle(handle);
    return -1;
  }
  return handle;
}


namespace {

// Walks the used range of the handle table and passes over empty slots. Graphs sharing a set are
// visited one by one, so f must cope with meeting the same set again.
template <typename F>
void ForEachGraph(F&& f) {
  HandleTypeTable* table = GraphTable();
  if (!table->initialised || table->count == 0) return;
  for (int i = table->lowestUsed; i <= table->highestUsed && i < table->maximum; ++i) {
    HandleHeader* h = table->slots[i];
    if (h) f(reinterpret_cast<GraphRecord*>(h));
  }
}

}  // namespace

// Direct3D 9 cannot reset a device while default pool textures exist, so they are released here.
// Records, sets and tile sizes stay for RecreateAllGraphTextures, and software images are left
// alone.
int ReleaseAllGraphTextures() {
  ReleaseGraphWorkTextures();
  ForEachGraph([](GraphRecord* g) {
    if (!g->set) return;
    for (int i = 0; i < g->set->tileCount; ++i) ReleaseTileTextures(g->set->tiles[i]);
  });
  return 0;
}

// Makes textures without their pixels; RestoreGraphs fills them from the remembered sources
// afterwards. Software sets are skipped, and a failure is reported at the end without keeping the
// remaining graphs from being tried.
int RecreateAllGraphTextures() {
  int result = 0;
  ForEachGraph([&](GraphRecord* g) {
    if (g->set && g->set->desc.device && CreateTileTextures(g->set) != 0) result = -1;
  });
  return result;
}
