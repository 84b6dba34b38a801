// Graphs from images: loading a file, a file image in memory, a bitmap or a base image into a
// new or existing graph, the remembered source of every graph, and the refill of all graphs
// from their sources once a lost device is back.
#include <algorithm>
#include <cstring>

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

// Keeps where a graph's image came from, for the device restore.
int RememberGraphSource(GraphRecord* g, const GraphLoadRequest& r) {
  ReleaseGraphSource(g);
  GraphRestoreSource* s =
      static_cast<GraphRestoreSource*>(MemAllocZeroed(sizeof(GraphRestoreSource), __FILE__, __LINE__));
  if (!s) return LogWrite("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
  s->refCount = 1;
  s->mirror = r.mirror;
  if (r.path) {
    s->kind = GRAPH_SOURCE_FILE;
    char full[kLayerPathSize];
    const char* path = GetFullPath(r.path, full) == 0 ? full : r.path;
    s->path = static_cast<char*>(CopyBytes(path, static_cast<int>(std::strlen(path)) + 1));
    if (!s->path) {
      FreeSource(s);
      return LogWrite("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
    }
  } else if (r.memory) {
    s->kind = GRAPH_SOURCE_MEMORY;
    s->memory = CopyBytes(r.memory, r.memorySize);
    s->memorySize = r.memorySize;
    if (r.alphaMemory) {
      s->alphaMemory = CopyBytes(r.alphaMemory, r.alphaMemorySize);
      s->alphaMemorySize = r.alphaMemorySize;
    }
    if (!s->memory || (r.alphaMemory && !s->alphaMemory)) {
      FreeSource(s);
      return LogWrite("転送する画像データを保存するメモリ領域の確保に失敗しました\n");
    }
  } else {
    return (MemFree(s), 0);
  }
  s->transparentOn = r.settings.transparentColorOff ? 0 : 1;
  s->bleed = r.settings.colorBleeding && s->transparentOn && !r.reuse;
  s->bleedKey = r.settings.transparentColor & 0xFFFFFF;  // bleeding takes the setting's colour
  g->source = s;
  return 0;
}

// A source of base images: the images themselves (not mirrored), copied.
int RememberGraphImageSource(GraphRecord* g, const BASEIMAGE* image, const BASEIMAGE* alpha, int mirror,
                              const GraphLoadRequest& r) {
  const int transparentOn = r.settings.transparentColorOff ? 0 : 1;
  ReleaseGraphSource(g);
  GraphRestoreSource* s =
      static_cast<GraphRestoreSource*>(MemAllocZeroed(sizeof(GraphRestoreSource), __FILE__, __LINE__));
  if (!s) return LogWrite("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
  s->refCount = 1;
  s->kind = GRAPH_SOURCE_IMAGE;
  s->mirror = 0;  // the copy is taken as it was transferred
  (void)mirror;
  if (CopyImageWithPixels(image, &s->image) != 0 || (alpha && CopyImageWithPixels(alpha, &s->alphaImage) != 0)) {
    FreeSource(s);
    return LogWrite("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
  }
  s->hasAlphaImage = alpha ? 1 : 0;
  s->transparentOn = transparentOn;
  s->bleed = r.settings.colorBleeding && transparentOn && !r.reuse;
  s->bleedKey = r.settings.transparentColor & 0xFFFFFF;
  g->source = s;
  return 0;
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

int CreateGraphFromImage(const GraphSettings& settingsIn, int reuse, int handle, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int fromLoadThread) {
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return -1;
  if (alphaImage && (!alphaImage->pixels || alphaImage->width != image->width || alphaImage->height != image->height))
    return -1;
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
  const GraphDeviceLimits limits = CurrentGraphDeviceLimits();
  int result = 0;
  if (!reuse) {
    // A DXT image keeps its blocks only when its size fills its tiles; else it is decoded here
    // once and the graph is made for the decoded image.
    int specialKind = 0;
    if (IsDxtKind(image->format.kind)) {
      if (limits.hardware && DxtFitsTiles(settings, limits, image->width, image->height) &&
          !(settings.mipLevels != 0 && image->mipLevels <= 1)) {
        specialKind = static_cast<int>(image->format.kind);
      } else {
        expanded = *image;
        expanded.sharedPixels = 0;
        if (CopyImageWithPixels(image, &expanded) != 0 || ExpandCompressedBaseImage(&expanded) != 0) {
          FreeBaseImage(&expanded);
          FreeBaseImage(&bled);
          return LogWrite("標準イメージ用のメモリ確保に失敗しました\n");
        }
        expanded.mipLevels = 0;
        image = &expanded;
      }
    }
    const int alpha = image->format.alphaWidth > 0 || alphaImage != nullptr;
    result = CreateGraphTextures(settings, handle, image->width, image->height, alpha, image->mipLevels, specialKind,
                                 fromLoadThread);
    if (result == 0) {
      GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
      if (g) g->set->transparentColor = settings.transparentColor & 0xFFFFFF;
    }
  } else {
    GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
    if (!g || !g->set || g->width != image->width || g->height != image->height) result = -1;
  }
  if (result == 0) {
    GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
    result = g ? TransferImageToGraph(image, alphaImage, handle, g->x, g->y, keyOn ? 1 : 0) : -1;
  }
  FreeBaseImage(&expanded);
  FreeBaseImage(&bled);
  return result;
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
  // Asynchronous loading enters here.
  auto fail = [&]() {
    if (made) DeleteGraphHandle(handle);
    return -1;
  };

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
      return fail();
    }
    if (loaded == 0) useAlpha = &alpha;
  } else if (r.dib) {
    if (BaseImageFromDIB(r.dib, r.dibBits, &image, 1) < 0) return fail();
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
    return fail();
  }

  // 2. The graph and its source.
  int result = CreateGraphFromImage(r.settings, r.reuse, handle, useImage, useAlpha, fromLoadThread);
  if (result == 0 && !r.settings.keepNoSource) {
    GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
    if (g) {
      if (r.path || r.memory) result = RememberGraphSource(g, r);
      else result = RememberGraphImageSource(g, useImage, useAlpha, r.mirror, r);
      g->sourceX = g->x;
      g->sourceY = g->y;
    }
  }
  // 3. A caller's base image is given back as it came.
  if (!owned && r.mirror) {
    MirrorBaseImageX(useImage);
    if (useAlpha) MirrorBaseImageX(useAlpha);
  }
  if (owned) {
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
  }
  if (result != 0) return fail();
  return made ? handle : 0;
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
