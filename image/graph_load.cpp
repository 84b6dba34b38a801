// Graphs from images: loading a file, a file image in memory, a bitmap or a base image into a
// new or existing graph, the remembered source of every graph, and the refill of all graphs
// from their sources once a lost device is back.
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/path.h"
#include "image/graph.h"
#include "image/graph_device.h"

namespace {

bool IsDxtKind(uint32_t kind) { return kind >= COLOR_FORMAT_DXT1 && kind <= COLOR_FORMAT_DXT5; }

// Colour bleeding: an A8R8G8B8 copy in which the transparent colour has alpha 0 and each
// opaque pixel lends its colour (with alpha 0) to its transparent neighbours, so that filtering
// at the edge of a cut-out does not bring in the transparent colour.
int BleedColors(const BASEIMAGE* image, uint32_t key, BASEIMAGE* out) {
  if (AllocArgb32BaseImage(image->width, image->height, out) != 0) return -1;
  const int w = image->width, h = image->height;
  const bool hasAlpha = image->format.alphaWidth > 0;
  ConvertBltOptions o;
  RECT all{0, 0, w, h};
  if (ConvertBlt(PixelBlockOf(*out), PixelBlockOf(*image), nullptr, 0, 0, all, o) != 0) {
    FreeBaseImage(out);
    return -1;
  }
  auto at = [&](int x, int y) -> uint32_t& {
    return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) + static_cast<ptrdiff_t>(y) * out->pitch +
                                        x * 4);
  };
  // Which pixels hold the transparent colour, before any of them is changed.
  uint8_t* keyed = static_cast<uint8_t*>(MemAllocZeroed(w * h, __FILE__, __LINE__));
  if (!keyed) {
    FreeBaseImage(out);
    return -1;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t& p = at(x, y);
      if ((p & 0xFFFFFF) == key) {
        keyed[y * w + x] = 1;
        p &= 0xFFFFFF;
      } else if (!hasAlpha) {
        p |= 0xFF000000u;
      }
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (keyed[y * w + x]) continue;
      const uint32_t color = at(x, y) & 0xFFFFFF;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k)
        if (nx[k] >= 0 && nx[k] < w && ny[k] >= 0 && ny[k] < h && keyed[ny[k] * w + nx[k]]) at(nx[k], ny[k]) = color;
    }
  MemFree(keyed);
  return 0;
}

// Whether a DXT image of this size fills the tiles a graph of its size gets exactly, so that
// its blocks can be copied as they are. Otherwise it is decoded and made a plain graph.
bool DxtFitsTiles(const GraphSettings& s, const GraphDeviceLimits& limits, int width, int height) {
  if (limits.squareOnly || (width & 3) || (height & 3)) return false;
  int xs[kMaxTileLengths], ys[kMaxTileLengths];
  const int single = s.singleTexture || s.blendImage;
  const int nx = SplitTextureLength(s.maxTextureSize, width, single, 0, limits, xs);
  const int ny = SplitTextureLength(s.maxTextureSize, height, single, 0, limits, ys);
  int sx = 0, sy = 0;
  for (int i = 0; i < nx; ++i) sx += xs[i];
  for (int j = 0; j < ny; ++j) sy += ys[j];
  return sx == width && sy == height;
}

void* CopyBytes(const void* data, int size) {
  void* p = MemAlloc(std::max(size, 1), __FILE__, __LINE__);
  if (p && size > 0) std::memcpy(p, data, static_cast<size_t>(size));
  return p;
}

void FreeSource(GraphRestoreSource* s) {
  MemFree(s->path);
  MemFree(s->memory);
  MemFree(s->alphaMemory);
  FreeBaseImage(&s->image);
  FreeBaseImage(&s->alphaImage);
  MemFree(s);
}

// A new restore source of a load: the settings the load applied, for the refill.
GraphRestoreSource* NewGraphSource(int kind, const GraphLoadRequest& r) {
  GraphRestoreSource* s =
      static_cast<GraphRestoreSource*>(MemAllocZeroed(sizeof(GraphRestoreSource), __FILE__, __LINE__));
  if (!s) return nullptr;
  s->refCount = 1;
  s->kind = kind;
  s->transparentOn = r.settings.transparentColorOff ? 0 : 1;
  s->bleed = r.settings.colorBleeding && s->transparentOn && !r.reuse;
  s->bleedKey = r.settings.transparentColor & 0xFFFFFF;  // bleeding takes the setting's colour
  return s;
}

// Where a graph's image came from, for the device restore: its file or a copy of its memory
// image. Null after a log line when memory is short. Made before the graph is, so that the
// load can be made on a load thread and only handed over on the main thread.
GraphRestoreSource* MakeFileOrMemorySource(const GraphLoadRequest& r) {
  GraphRestoreSource* s = NewGraphSource(r.path ? GRAPH_SOURCE_FILE : GRAPH_SOURCE_MEMORY, r);
  if (!s) return LogWrite("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"), nullptr;
  s->mirror = r.mirror;
  if (r.path) {
    char full[kLayerPathSize];
    const char* path = GetFullPath(r.path, full) == 0 ? full : r.path;
    s->path = static_cast<char*>(CopyBytes(path, static_cast<int>(std::strlen(path)) + 1));
    if (!s->path) {
      FreeSource(s);
      return LogWrite("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"), nullptr;
    }
  } else {
    s->memory = CopyBytes(r.memory, r.memorySize);
    s->memorySize = r.memorySize;
    if (r.alphaMemory) {
      s->alphaMemory = CopyBytes(r.alphaMemory, r.alphaMemorySize);
      s->alphaMemorySize = r.alphaMemorySize;
    }
    if (!s->memory || (r.alphaMemory && !s->alphaMemory)) {
      FreeSource(s);
      return LogWrite("転送する画像データを保存するメモリ領域の確保に失敗しました\n"), nullptr;
    }
  }
  return s;
}

// A source of base images: a copy of the images as they are transferred (mirrored already).
GraphRestoreSource* MakeImageSource(const BASEIMAGE* image, const BASEIMAGE* alpha, const GraphLoadRequest& r) {
  GraphRestoreSource* s = NewGraphSource(GRAPH_SOURCE_IMAGE, r);
  if (!s) return LogWrite("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n"), nullptr;
  s->mirror = 0;  // the copy is taken as it was transferred
  if (CopyImageWithPixels(image, &s->image) != 0 || (alpha && CopyImageWithPixels(alpha, &s->alphaImage) != 0)) {
    FreeSource(s);
    return LogWrite("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n"), nullptr;
  }
  s->hasAlphaImage = alpha ? 1 : 0;
  return s;
}

// The graph takes the source in place of the one it had, remembered at its place in the set.
void AttachGraphSource(GraphRecord* g, GraphRestoreSource* s) {
  ReleaseGraphSource(g);
  g->source = s;
  g->sourceX = g->x;
  g->sourceY = g->y;
}

}  // namespace

int CopyImageWithPixels(const BASEIMAGE* from, BASEIMAGE* to) {
  *to = *from;
  to->sharedPixels = 0;
  to->pixels = nullptr;
  const int bytes = BaseImageByteSize(from);
  if (bytes < 0) return -1;
  to->pixels = MemAlloc(std::max(bytes, 1), __FILE__, __LINE__);
  if (!to->pixels) return -1;
  std::memcpy(to->pixels, from->pixels, static_cast<size_t>(bytes));
  return 0;
}

void ReleaseGraphSource(GraphRecord* g) {
  if (!g->source) return;
  if (--g->source->refCount <= 0) FreeSource(g->source);
  g->source = nullptr;
}

namespace {

// CreateGraphFromImage, and on success the graph takes source (which is freed otherwise).
// The image work (bleeding, DXT decoding) runs on the calling thread; the graph's textures,
// its transfer and the source change hands on the main thread, in one step.
int CreateGraphFromImageWithSource(const GraphSettings& settingsIn, int reuse, int handle, BASEIMAGE* image,
                                   BASEIMAGE* alphaImage, int fromLoadThread, GraphRestoreSource* source) {
  auto fail = [&]() {
    if (source) FreeSource(source);
    return -1;
  };
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return fail();
  if (alphaImage && (!alphaImage->pixels || alphaImage->width != image->width || alphaImage->height != image->height))
    return fail();
  GraphSettings settings = settingsIn;
  const bool keyOn = !settings.transparentColorOff;
  BASEIMAGE bled{}, expanded{};
  // 1. Colour bleeding.
  if (!reuse && settings.colorBleeding && keyOn && !IsDxtKind(image->format.kind)) {
    if (BleedColors(image, settings.transparentColor & 0xFFFFFF, &bled) == 0) image = &bled;
  }
  // 2. Filler masks.
  ComputeFillerMask(&image->format);
  if (alphaImage) ComputeFillerMask(&alphaImage->format);
  // 3. The transparent colour from the corner.
  if (settings.colorFromCorner) {
    const uint32_t corner = IsDxtKind(image->format.kind) ? 0 : ReadPixelAsArgb(image, 0, 0) & 0xFFFFFF;
    settings.transparentColor = corner;
  }
  int specialKind = 0;
  if (!reuse && IsDxtKind(image->format.kind)) {
    // A DXT image keeps its blocks only when its size fills its tiles; else it is decoded here
    // once and the graph is made for the decoded image.
    GraphDeviceLimits limits{};
    AsyncRunOnMainThread([&] {
      limits = CurrentGraphDeviceLimits();
      return 0;
    });
    if (limits.hardware && DxtFitsTiles(settings, limits, image->width, image->height) &&
        !(settings.mipLevels != 0 && image->mipLevels <= 1)) {
      specialKind = static_cast<int>(image->format.kind);
    } else {
      expanded = *image;
      expanded.sharedPixels = 0;
      if (CopyImageWithPixels(image, &expanded) != 0 || ExpandCompressedBaseImage(&expanded) != 0) {
        FreeBaseImage(&expanded);
        FreeBaseImage(&bled);
        LogWrite("標準イメージ用のメモリ確保に失敗しました\n");
        return fail();
      }
      expanded.mipLevels = 0;
      image = &expanded;
    }
  }
  const int result = AsyncRunOnMainThread([&]() -> int {
    int r = 0;
    if (!reuse) {
      const int alpha = image->format.alphaWidth > 0 || alphaImage != nullptr;
      r = CreateGraphTextures(settings, handle, image->width, image->height, alpha, image->mipLevels, specialKind,
                              fromLoadThread);
      if (r == 0) {
        GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
        if (g) g->set->transparentColor = settings.transparentColor & 0xFFFFFF;
      }
    } else {
      GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
      if (!g || !g->set || g->width != image->width || g->height != image->height) r = -1;
    }
    GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
    if (r == 0) r = g ? TransferImageToGraph(image, alphaImage, handle, g->x, g->y, keyOn ? 1 : 0) : -1;
    if (r == 0 && source) {
      AttachGraphSource(g, source);
      source = nullptr;
    }
    return r;
  });
  FreeBaseImage(&expanded);
  FreeBaseImage(&bled);
  if (source) FreeSource(source);
  return result;
}

// The load of a graph from the request's source into handle (a new graph, or with reuse the
// refill of one): 0 or -1 after the loader's log line. The handle is the caller's to delete.
int LoadGraphSource(const GraphLoadRequest& r, int handle, int fromLoadThread) {
  // 1. The source images.
  BASEIMAGE image{}, alpha{};
  BASEIMAGE* useImage = &image;
  BASEIMAGE* useAlpha = nullptr;
  bool owned = true;
  if (r.path || r.memory) {
    const int fromMemory = r.path ? 0 : 1;
    const int alphaMode = r.path ? 0 : (r.alphaMemory ? 1 : 2);
    const int loaded = LoadImageWithAlpha(r.path, r.memory, r.memorySize, fromMemory, r.alphaMemory,
                                          r.alphaMemorySize, alphaMode, &image, &alpha, r.mirror);
    if (loaded < 0) {
      if (r.path) {
        ImageLoadParams params;
        MakeImageLoadParams(&params);
        FileHandle file = params.table.Open ? params.table.Open(r.path, 0, 0, 0) : 0;
        if (file) {
          params.table.Close(file);
          // A file that is not an image plays as a movie in its graph: the movie layer enters here.
          LogWriteFormat("右記のグラフィックファイルのロードに失敗しました：%s \n", r.path);
        } else {
          LogWriteFormat("画像ファイル %s がありません", r.path);
        }
      }
      return -1;
    }
    if (loaded == 0) useAlpha = &alpha;
  } else if (r.dib) {
    if (BaseImageFromDIB(r.dib, r.dibBits, &image, 1) < 0) return -1;
    if (r.alphaDib && BaseImageFromDIB(r.alphaDib, r.alphaDibBits, &alpha, 1) >= 0) useAlpha = &alpha;
    if (r.mirror) {
      MirrorBaseImageX(&image);
      if (useAlpha) MirrorBaseImageX(&alpha);
    }
  } else if (r.image) {
    useImage = r.image;
    useAlpha = r.alphaImage;
    owned = false;
    if (r.mirror) {
      MirrorBaseImageX(useImage);
      if (useAlpha) MirrorBaseImageX(useAlpha);
    }
  } else {
    return -1;
  }

  // 2. The graph and its source (made first, handed to the graph with its transfer).
  int result = 0;
  GraphRestoreSource* source = nullptr;
  if (!r.settings.keepNoSource) {
    source = (r.path || r.memory) ? MakeFileOrMemorySource(r) : MakeImageSource(useImage, useAlpha, r);
    if (!source) result = -1;
  }
  if (result == 0)
    result = CreateGraphFromImageWithSource(r.settings, r.reuse, handle, useImage, useAlpha, fromLoadThread, source);
  // 3. A caller's base image is given back as it came.
  if (!owned && r.mirror) {
    MirrorBaseImageX(useImage);
    if (useAlpha) MirrorBaseImageX(useAlpha);
  }
  if (owned) {
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
  }
  return result;
}

// ---- asynchronous loads ---------------------------------------------------------------------------
// A queued load carries copies of everything it reads: the settings, the absolute path, the
// file images in memory and the base images with their pixels, so that the caller may free
// its own at once. The copies live in the request and go with it, also when it is withdrawn.

enum { kSourceNone = 0, kSourcePath = 1, kSourceMemory = 2, kSourceImage = 3 };

void WriteImage(AsyncLoadArgs& a, const BASEIMAGE* image) {
  a.Block(image, static_cast<int>(sizeof(BASEIMAGE)));
  a.Bytes(image->pixels, BaseImageByteSize(image));
}

void ReadImage(AsyncLoadReader& rd, BASEIMAGE* image) {
  std::memcpy(image, rd.Block(), sizeof(BASEIMAGE));
  image->pixels = rd.Bytes(nullptr);
  image->sharedPixels = 1;  // the request's bytes
}

bool ImageCopyable(const BASEIMAGE* image) {
  return image && image->pixels && image->width > 0 && image->height > 0 && BaseImageByteSize(image) >= 0;
}

// The request's arguments, after the handle. fullPath replaces the request's path; image and
// alpha are the base images to send (the request's, or those made from its bitmaps).
void WriteGraphLoad(AsyncLoadArgs& a, const GraphLoadRequest& r, const char* fullPath, const BASEIMAGE* image,
                    const BASEIMAGE* alpha) {
  a.Block(&r.settings, static_cast<int>(sizeof r.settings));
  a.Int(r.reuse);
  a.Int(r.mirror);
  if (r.path) {
    a.Int(kSourcePath);
    a.String(fullPath);
  } else if (r.memory) {
    a.Int(kSourceMemory);
    a.Bytes(r.memory, r.memorySize);
    a.Int(r.alphaMemory ? 1 : 0);
    if (r.alphaMemory) a.Bytes(r.alphaMemory, r.alphaMemorySize);
  } else if (image) {
    a.Int(kSourceImage);
    WriteImage(a, image);
    a.Int(alpha ? 1 : 0);
    if (alpha) WriteImage(a, alpha);
  } else {
    a.Int(kSourceNone);
  }
}

// Reads what WriteGraphLoad wrote; the images are filled for a base image source.
void ReadGraphLoad(AsyncLoadReader& rd, GraphLoadRequest* r, BASEIMAGE* image, BASEIMAGE* alpha) {
  *r = GraphLoadRequest{};
  std::memcpy(&r->settings, rd.Block(), sizeof r->settings);
  r->reuse = rd.Int();
  r->mirror = rd.Int();
  switch (rd.Int()) {
    case kSourcePath: r->path = rd.String(); break;
    case kSourceMemory:
      r->memory = rd.Bytes(&r->memorySize);
      if (rd.Int()) r->alphaMemory = rd.Bytes(&r->alphaMemorySize);
      break;
    case kSourceImage:
      ReadImage(rd, image);
      r->image = image;
      if (rd.Int()) {
        ReadImage(rd, alpha);
        r->alphaImage = alpha;
      }
      break;
    default: break;
  }
}

// Queues the load of r into handle (made: a new graph) as the request `name`, whose load
// function is load; extra writes further arguments after the load's. 0, or -1 with a made
// handle deleted.
int QueueGraphLoad(const GraphLoadRequest& r, int handle, bool made, const char* name, AsyncLoadFunction load,
                   const std::function<void(AsyncLoadArgs&)>& extra) {
  char full[kLayerPathSize] = {};
  if (r.path && GetFullPath(r.path, full) != 0) {
    if (std::strlen(r.path) >= sizeof full) {
      if (made) DeleteGraphHandle(handle);
      return -1;
    }
    std::memcpy(full, r.path, std::strlen(r.path) + 1);
  }
  // Bitmaps are sent as the base images they make.
  BASEIMAGE dibImage{}, dibAlpha{};
  const BASEIMAGE* image = r.image;
  const BASEIMAGE* alpha = r.alphaImage;
  if (!r.path && !r.memory && r.dib) {
    image = BaseImageFromDIB(r.dib, r.dibBits, &dibImage, 1) >= 0 ? &dibImage : nullptr;
    alpha = r.alphaDib && BaseImageFromDIB(r.alphaDib, r.alphaDibBits, &dibAlpha, 1) >= 0 ? &dibAlpha : nullptr;
  }
  int queued = -1;
  const bool imageSource = !r.path && !r.memory;
  if (!imageSource || (ImageCopyable(image) && (!alpha || ImageCopyable(alpha)))) {
    auto write = [&](AsyncLoadArgs& a) {
      WriteGraphLoad(a, r, full, image, alpha);
      if (extra) extra(a);
    };
    queued = made ? AsyncLoadQueue(GraphTable(), handle, name, load, write)
                  : AsyncLoadQueueExisting(GraphTable(), handle, name, load, write);
  } else if (made) {
    DeleteGraphHandle(handle);
  }
  FreeBaseImage(&dibImage);
  FreeBaseImage(&dibAlpha);
  return queued;
}

// On a load thread: CreateGraph's load. A new graph whose load failed is deleted; a refilled
// one stays as it was.
void CreateGraphRequest(AsyncLoadRequest* request) {
  AsyncLoadReader rd(request);
  const int handle = rd.Handle();
  GraphLoadRequest r{};
  BASEIMAGE image{}, alpha{};
  ReadGraphLoad(rd, &r, &image, &alpha);
  r.handle = handle;
  const int result = LoadGraphSource(r, handle, 1);
  if (r.reuse) HandleAsyncLoadEnd(GraphTable(), handle);
  else AsyncLoadFinish(GraphTable(), handle, result);
}

}  // namespace

int CreateGraphFromImage(const GraphSettings& settings, int reuse, int handle, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int fromLoadThread) {
  return CreateGraphFromImageWithSource(settings, reuse, handle, image, alphaImage, fromLoadThread, nullptr);
}

int CreateGraph(const GraphLoadRequest& r, void* asyncData, int fromLoadThread) {
  (void)asyncData;
  int handle = r.handle;
  const bool made = !r.reuse;
  if (made) {
    handle = NewGraphHandle();
    if (handle < 0) return -1;
  } else if (!GetGraph(handle)) {
    return -1;
  }
  if (r.async && !fromLoadThread && CurrentLoadThreadSlot() < 0) {
    if (QueueGraphLoad(r, handle, made, "CreateGraph", CreateGraphRequest, nullptr) < 0) return -1;
    return made ? handle : 0;
  }
  if (LoadGraphSource(r, handle, fromLoadThread) != 0) {
    if (made) DeleteGraphHandle(handle);
    return -1;
  }
  return made ? handle : 0;
}

namespace {

struct DivLayout {
  int allNum, xNum, yNum, xSize, ySize;
};

// Whether the pieces lie inside the image (logged when not).
bool DivFits(const GraphRecord* base, const DivLayout& d, const char* path) {
  if (static_cast<int64_t>(d.xNum) * d.xSize <= base->width && static_cast<int64_t>(d.yNum) * d.ySize <= base->height)
    return true;
  LogWriteFormat("画像 %s の大きさが分割の指定に足りません\n", path ? path : "");
  return false;
}

// Makes piece k of the loaded base graph the graph `handle`: 0 or -1.
int FillDivPiece(int handle, const GraphRecord* base, const DivLayout& d, int k, int mirror) {
  const int i = k % d.xNum, j = k / d.xNum;
  // A mirrored image holds each piece mirrored at the mirrored place, so that piece k is the
  // mirror of the same part of the image.
  const int x = mirror ? base->width - (i + 1) * d.xSize : i * d.xSize;
  return FillSubGraph(handle, base, x, j * d.ySize, d.xSize, d.ySize);
}

// On a load thread: LoadDivGraph's one load into the base graph, then, on the main thread,
// the pieces still waiting for it. The base graph goes afterwards (the pieces keep its
// textures); pieces deleted meanwhile are passed over.
void LoadDivGraphRequest(AsyncLoadRequest* request) {
  AsyncLoadReader rd(request);
  const int base = rd.Handle();
  GraphLoadRequest r{};
  BASEIMAGE image{}, alpha{};
  ReadGraphLoad(rd, &r, &image, &alpha);
  DivLayout d{};
  d.allNum = rd.Int();
  d.xNum = rd.Int();
  d.yNum = rd.Int();
  d.xSize = rd.Int();
  d.ySize = rd.Int();
  const int* pieces = reinterpret_cast<const int*>(rd.Bytes(nullptr));
  HandleTypeTable* table = GraphTable();
  auto waiting = [&](int k) {
    const HandleHeader* h = HandleLookup(table, pieces[k], true);
    return h && __atomic_load_n(&h->asyncLoadCount, __ATOMIC_ACQUIRE) != 0;
  };
  bool anyWaiting = false;
  HandleGlobalLockEnter();  // a record is only freed with it held
  for (int k = 0; k < d.allNum && !anyWaiting; ++k) anyWaiting = waiting(k);
  HandleGlobalLockLeave();
  // Every piece deleted before the load began: nothing to load for.
  int result = anyWaiting ? LoadGraphSource(r, base, 1) : -1;
  AsyncRunOnMainThread([&] {
    // Under the table's lock: a piece deleted from another thread is either gone before it is
    // looked at or deleted after it is complete.
    EnterCriticalSection(&table->lock);
    const GraphRecord* loaded = reinterpret_cast<GraphRecord*>(HandleLookup(table, base, true));
    const bool fits = result == 0 && loaded && DivFits(loaded, d, r.path);
    for (int k = 0; k < d.allNum; ++k) {
      if (!waiting(k)) continue;
      const bool made = fits && FillDivPiece(pieces[k], loaded, d, k, r.mirror) == 0;
      HandleAsyncLoadEnd(table, pieces[k]);
      if (!made) HandleDelete(table, pieces[k]);
    }
    LeaveCriticalSection(&table->lock);
    return 0;
  });
  AsyncLoadFinish(table, base, -1);
}

}  // namespace

int CreateDivGraph(const GraphLoadRequest& r, int allNum, int xNum, int yNum, int xSize, int ySize, int* handles) {
  if (!handles || allNum <= 0 || xNum <= 0 || yNum <= 0 || xSize <= 0 || ySize <= 0 ||
      static_cast<int64_t>(xNum) * yNum < allNum || !GraphSizeAcceptable(xSize, ySize))
    return -1;
  const DivLayout d{allNum, xNum, yNum, xSize, ySize};
  for (int k = 0; k < allNum; ++k) handles[k] = -1;
  auto deletePieces = [&] {
    for (int k = 0; k < allNum; ++k)
      if (handles[k] >= 0) DeleteGraphHandle(handles[k]);
    for (int k = 0; k < allNum; ++k) handles[k] = -1;
  };
  GraphLoadRequest load = r;
  load.reuse = 0;
  load.handle = -1;
  if (r.async && CurrentLoadThreadSlot() < 0) {
    // The base graph and the pieces exist at once. Only the base graph carries the request:
    // the pieces are marked as loading without one, so that deleting a piece never withdraws
    // the load the others wait for (it goes at once; the load passes over it).
    const int base = NewGraphHandle();
    if (base < 0) return -1;
    for (int k = 0; k < allNum; ++k) {
      handles[k] = NewGraphHandle();
      if (handles[k] < 0 || HandleAsyncLoadBegin(GraphTable(), handles[k], -1) != 0) {
        deletePieces();
        DeleteGraphHandle(base);
        return -1;
      }
    }
    const int queued = QueueGraphLoad(load, base, true, "LoadDivGraph", LoadDivGraphRequest, [&](AsyncLoadArgs& a) {
      a.Int(allNum);
      a.Int(xNum);
      a.Int(yNum);
      a.Int(xSize);
      a.Int(ySize);
      a.Bytes(handles, static_cast<int>(sizeof(int)) * allNum);
    });
    if (queued < 0) {
      deletePieces();
      return -1;
    }
    return 0;
  }
  load.async = 0;
  const int base = CreateGraph(load, nullptr, 0);
  if (base < 0) return -1;
  const GraphRecord* loaded = GetGraph(base);
  int result = loaded && DivFits(loaded, d, r.path) ? 0 : -1;
  for (int k = 0; k < allNum && result == 0; ++k) {
    handles[k] = NewGraphHandle();
    if (handles[k] < 0 || FillDivPiece(handles[k], GetGraph(base), d, k, r.mirror) != 0) result = -1;
  }
  DeleteGraphHandle(base);
  if (result != 0) deletePieces();
  return result;
}

// Transfers a restore source's images into the graph as its load did.
static void TransferSourceImages(GraphRecord* g, const BASEIMAGE* image, const BASEIMAGE* alpha) {
  const GraphRestoreSource* s = g->source;
  BASEIMAGE bled{};
  if (s->bleed && image->format.kind == 0 && BleedColors(image, s->bleedKey, &bled) == 0) image = &bled;
  TransferImageToGraph(image, alpha, g->header.handle, g->sourceX, g->sourceY, s->transparentOn);
  FreeBaseImage(&bled);
}

int RestoreGraphs() {
  HandleTypeTable* table = GraphTable();
  LogWrite("グラフィックを復帰します\n");
  BASEIMAGE image{}, alpha{};
  int haveAlpha = 0;
  const char* lastPath = nullptr;
  int lastMirror = 0;
  bool loaded = false;
  if (table->initialised && table->count > 0) {
    for (int i = table->lowestUsed; i <= table->highestUsed && i < table->maximum; ++i) {
      GraphRecord* g = reinterpret_cast<GraphRecord*>(table->slots[i]);
      if (!g || !g->source || !g->set) continue;
      GraphRestoreSource* s = g->source;
      if (s->kind == GRAPH_SOURCE_IMAGE) {
        TransferSourceImages(g, &s->image, s->hasAlphaImage ? &s->alphaImage : nullptr);
        continue;
      }
      if (s->kind == GRAPH_SOURCE_FILE) {
        // Graphs of one file in a row are refilled from one load.
        if (!(loaded && lastPath && std::strcmp(lastPath, s->path) == 0 && lastMirror == s->mirror)) {
          FreeBaseImage(&image);
          FreeBaseImage(&alpha);
          loaded = false;
          lastPath = nullptr;
          const int r = LoadImageWithAlpha(s->path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, s->mirror);
          if (r < 0) {
            LogWriteFormat("ファイル:%s がロードできませんでした", s->path);
            continue;
          }
          haveAlpha = r == 0;
          loaded = true;
          lastPath = s->path;
          lastMirror = s->mirror;
        }
      } else {
        FreeBaseImage(&image);
        FreeBaseImage(&alpha);
        loaded = false;
        lastPath = nullptr;
        const int r = LoadImageWithAlpha(nullptr, s->memory, s->memorySize, 1, s->alphaMemory, s->alphaMemorySize,
                                         s->alphaMemory ? 1 : 2, &image, &alpha, s->mirror);
        if (r < 0) {
          LogWrite("メモリからの画像データのローができませんでした");
          continue;
        }
        haveAlpha = r == 0;
      }
      TransferSourceImages(g, &image, haveAlpha ? &alpha : nullptr);
    }
  }
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  LogWrite("グラフィックの復帰が完了しました\n");
  return 0;
}
