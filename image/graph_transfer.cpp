// Transfer of base images into a graph's textures: per tile, with format conversion, the
// transparent colour as alpha, DXT blocks copied as they are, mip levels copied or built with a
// box filter, the edge column and row repeated for filtering, and the pool of system-memory
// work textures for graphs whose textures cannot be locked.
#include <algorithm>
#include <cstring>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "image/dxt.h"
#include "image/graph.h"
#include "image/graph_device.h"

namespace {

bool IsDxtKind(uint32_t kind) { return kind >= COLOR_FORMAT_DXT1 && kind <= COLOR_FORMAT_DXT5; }

uint32_t DxtKindOfD3DFormat(uint32_t format) {
  switch (format) {
    case D3DFMT_DXT1: return COLOR_FORMAT_DXT1;
    case D3DFMT_DXT2: return COLOR_FORMAT_DXT2;
    case D3DFMT_DXT3: return COLOR_FORMAT_DXT3;
    case D3DFMT_DXT4: return COLOR_FORMAT_DXT4;
    case D3DFMT_DXT5: return COLOR_FORMAT_DXT5;
    default: return 0;
  }
}

// ---- work textures ------------------------------------------------------------------------------

struct WorkTexture {
  IDirect3DTexture9* texture;
  int width, height, levels;
  uint32_t format;
  int busy;
  uint64_t lastUse;
};
constexpr int kWorkTexturePool = 8;
WorkTexture g_work[kWorkTexturePool];
uint64_t g_workClock;

IDirect3DTexture9* TakeWorkTexture(IDirect3DDevice9* device, int width, int height, int levels, uint32_t format,
                                   int* slot) {
  int freeSlot = -1, oldest = -1;
  for (int i = 0; i < kWorkTexturePool; ++i) {
    WorkTexture& w = g_work[i];
    if (w.busy) continue;
    if (w.texture && w.width == width && w.height == height && w.levels == levels && w.format == format) {
      w.busy = 1;
      w.lastUse = ++g_workClock;
      *slot = i;
      return w.texture;
    }
    if (!w.texture && freeSlot < 0) freeSlot = i;
    if (w.texture && (oldest < 0 || w.lastUse < g_work[oldest].lastUse)) oldest = i;
  }
  // Every work texture is in use only while a transfer nests in another, which the
  // main-thread transfers here never do; a full pool of other sizes gives up its oldest.
  int i = freeSlot >= 0 ? freeSlot : oldest;
  if (i < 0) return nullptr;
  WorkTexture& w = g_work[i];
  if (w.texture) w.texture->Release();
  w = WorkTexture{};
  if (device->CreateTexture(width, height, levels, 0, static_cast<D3DFORMAT>(format), D3DPOOL_SYSTEMMEM, &w.texture,
                            nullptr) != D3D_OK) {
    w.texture = nullptr;
    return nullptr;
  }
  w.width = width;
  w.height = height;
  w.levels = levels;
  w.format = format;
  w.busy = 1;
  w.lastUse = ++g_workClock;
  *slot = i;
  return w.texture;
}

void GiveBackWorkTexture(int slot) {
  if (slot >= 0 && slot < kWorkTexturePool) g_work[slot].busy = 0;
}

// ---- per tile -------------------------------------------------------------------------------------

struct TilePart {
  int imageX, imageY;  // top-left of the part in the image
  int tileX, tileY;    // and in the tile
  int width, height;
  bool rightEdge, bottomEdge;  // the image ends inside the tile on that side
};

struct TransferContext {
  const BASEIMAGE* image;
  const BASEIMAGE* alpha;
  const ColorFormat* tileFormat;
  uint32_t tileFormatCode;
  ConvertBltOptions options;
};

PixelBlock LockedBlock(const D3DLOCKED_RECT& locked, const ColorFormat* format, int width, int height) {
  return PixelBlock{locked.pBits, locked.Pitch, format, width, height};
}

// Repeats the last column, row and corner of the part into the extra column and row.
void RepeatEdges(uint8_t* bits, int pitch, int bytes, int x, int y, int w, int h, bool right, bool bottom) {
  if (right)
    for (int j = 0; j < h; ++j) {
      uint8_t* row = bits + static_cast<ptrdiff_t>(y + j) * pitch;
      std::memcpy(row + static_cast<ptrdiff_t>(x + w) * bytes, row + static_cast<ptrdiff_t>(x + w - 1) * bytes, bytes);
    }
  if (bottom) {
    uint8_t* last = bits + static_cast<ptrdiff_t>(y + h - 1) * pitch + static_cast<ptrdiff_t>(x) * bytes;
    std::memcpy(last + pitch, last, static_cast<size_t>(w + (right ? 1 : 0)) * bytes);
  }
}

// DXT blocks of a rectangle of level `level` of a DXT image (all in whole blocks).
void CopyDxtBlocks(const BASEIMAGE* image, int level, int x, int y, int w, int h, uint8_t* dest, int destPitch) {
  const int blockBytes = DxtBlockBytes(image->format.kind);
  const uint8_t* src = static_cast<const uint8_t*>(image->pixels);
  int lw = image->width, lh = image->height;
  for (int k = 0; k < level; ++k) {
    src += std::max(1, (lw + 3) / 4) * std::max(1, (lh + 3) / 4) * blockBytes;
    lw = std::max(lw / 2, 1);
    lh = std::max(lh / 2, 1);
  }
  const int rowBlocks = std::max(1, (lw + 3) / 4);
  const int bx = x / 4, by = y / 4;
  const int bw = std::max(1, (w + 3) / 4), bh = std::max(1, (h + 3) / 4);
  for (int j = 0; j < bh; ++j)
    std::memcpy(dest + static_cast<ptrdiff_t>(j) * destPitch,
                src + (static_cast<ptrdiff_t>(by + j) * rowBlocks + bx) * blockBytes, static_cast<size_t>(bw) * blockBytes);
}

// Level `level` of a non-DXT image with its own mip chain, as a block.
PixelBlock ImageLevel(const BASEIMAGE* image, int level) {
  const uint8_t* p = static_cast<const uint8_t*>(image->pixels);
  int w = image->width, h = image->height, pitch = image->pitch;
  for (int k = 0; k < level; ++k) {
    p += MipLevelByteSize(&image->format, w, h, pitch);
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
    pitch = w * image->format.pixelBytes;
  }
  return PixelBlock{p, pitch, &image->format, w, h};
}

int TransferTile(IDirect3DTexture9* texture, const GraphTile& tile, const TilePart& part, const TransferContext& c) {
  const BASEIMAGE* image = c.image;
  const uint32_t tileDxt = DxtKindOfD3DFormat(c.tileFormatCode);
  if (tileDxt) {
    // A DXT tile takes only its own DXT blocks covering it whole.
    if (image->format.kind != tileDxt || part.width != tile.textureWidth || part.height != tile.textureHeight)
      return LogWrite("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
    D3DLOCKED_RECT locked;
    if (texture->LockRect(0, &locked, nullptr, 0) != D3D_OK) return LogWrite("テクスチャのロックに失敗しました\n");
    CopyDxtBlocks(image, 0, part.imageX, part.imageY, part.width, part.height, static_cast<uint8_t*>(locked.pBits),
                  locked.Pitch);
    texture->UnlockRect(0);
    return 0;
  }
  const int extraX = part.rightEdge ? 1 : 0, extraY = part.bottomEdge ? 1 : 0;
  RECT lockRect{part.tileX, part.tileY, part.tileX + part.width + extraX, part.tileY + part.height + extraY};
  D3DLOCKED_RECT locked;
  if (texture->LockRect(0, &locked, &lockRect, 0) != D3D_OK) return LogWrite("テクスチャのロックに失敗しました\n");
  PixelBlock dest = LockedBlock(locked, c.tileFormat, part.width + extraX, part.height + extraY);
  PixelBlock source = PixelBlockOf(*image);
  PixelBlock alphaBlock = c.alpha ? PixelBlockOf(*c.alpha) : PixelBlock{};
  RECT sourceRect{part.imageX, part.imageY, part.imageX + part.width, part.imageY + part.height};
  ConvertBlt(dest, source, c.alpha ? &alphaBlock : nullptr, 0, 0, sourceRect, c.options);
  RepeatEdges(static_cast<uint8_t*>(locked.pBits), locked.Pitch, c.tileFormat->pixelBytes, 0, 0, part.width,
              part.height, part.rightEdge, part.bottomEdge);
  texture->UnlockRect(0);
  return 0;
}

int TransferTileMipmapped(IDirect3DTexture9* texture, const GraphTile& tile, const TilePart& part,
                          const TransferContext& c) {
  const BASEIMAGE* image = c.image;
  const int levels = static_cast<int>(texture->GetLevelCount());
  const uint32_t tileDxt = DxtKindOfD3DFormat(c.tileFormatCode);
  const bool whole = part.width == tile.textureWidth && part.height == tile.textureHeight;
  if (tileDxt) {
    if (image->format.kind != tileDxt || !whole || image->mipLevels < levels)
      return LogWrite("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
    for (int k = 0; k < levels; ++k) {
      D3DLOCKED_RECT locked;
      if (texture->LockRect(k, &locked, nullptr, 0) != D3D_OK)
        return LogWrite("ミップマップテクスチャのロックに失敗しました\n");
      CopyDxtBlocks(image, k, part.imageX >> k, part.imageY >> k, std::max(tile.textureWidth >> k, 1),
                    std::max(tile.textureHeight >> k, 1), static_cast<uint8_t*>(locked.pBits), locked.Pitch);
      texture->UnlockRect(k);
    }
    return 0;
  }
  PixelBlock alphaBlock = c.alpha ? PixelBlockOf(*c.alpha) : PixelBlock{};
  if (whole && image->mipLevels >= levels && !IsDxtKind(image->format.kind)) {
    // The image brings its own levels: each one converted into the tile's level.
    for (int k = 0; k < levels; ++k) {
      D3DLOCKED_RECT locked;
      if (texture->LockRect(k, &locked, nullptr, 0) != D3D_OK)
        return LogWrite("ミップマップテクスチャのロックに失敗しました\n");
      const int w = std::max(tile.textureWidth >> k, 1), h = std::max(tile.textureHeight >> k, 1);
      PixelBlock level = ImageLevel(image, k);
      RECT r{part.imageX >> k, part.imageY >> k, (part.imageX >> k) + w, (part.imageY >> k) + h};
      ConvertBlt(LockedBlock(locked, c.tileFormat, w, h), level, nullptr, 0, 0, r, c.options);
      texture->UnlockRect(k);
    }
    return 0;
  }
  // Levels built from level 0 with a 2 x 2 box filter in two buffers of the part's size
  // rounded up to powers of two.
  int bw = 1, bh = 1;
  while (bw < part.width) bw <<= 1;
  while (bh < part.height) bh <<= 1;
  const int bytes = c.tileFormat->pixelBytes;
  const int bufferPitch = bw * bytes;
  uint8_t* buffers[2];
  buffers[0] = static_cast<uint8_t*>(MemAlloc(bufferPitch * bh, __FILE__, __LINE__));
  buffers[1] = static_cast<uint8_t*>(MemAlloc(bufferPitch * bh, __FILE__, __LINE__));
  if (!buffers[0] || !buffers[1]) {
    MemFree(buffers[0]);
    MemFree(buffers[1]);
    return LogWrite("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
  }
  // Level 0 of the part, with the area up to the power-of-two size repeating the edges so that
  // the halving never reads undefined bytes.
  std::memset(buffers[0], 0, static_cast<size_t>(bufferPitch) * bh);
  RECT sourceRect{part.imageX, part.imageY, part.imageX + part.width, part.imageY + part.height};
  ConvertBlt(PixelBlock{buffers[0], bufferPitch, c.tileFormat, bw, bh}, PixelBlockOf(*image),
             c.alpha ? &alphaBlock : nullptr, 0, 0, sourceRect, c.options);
  for (int x = part.width; x < bw; ++x)
    for (int y = 0; y < part.height; ++y)
      std::memcpy(buffers[0] + y * bufferPitch + x * bytes, buffers[0] + y * bufferPitch + (part.width - 1) * bytes, bytes);
  for (int y = part.height; y < bh; ++y)
    std::memcpy(buffers[0] + y * bufferPitch, buffers[0] + (part.height - 1) * bufferPitch, bufferPitch);
  int result = 0;
  int w = part.width, h = part.height, sw = bw, sh = bh;
  int tx = part.tileX, ty = part.tileY;
  for (int k = 0, cur = 0; k < levels; ++k) {
    if (k > 0) {
      HalveImageRect(c.tileFormat, buffers[cur ^ 1], bufferPitch, buffers[cur], bufferPitch, 0, 0, 0, sw, sh);
      cur ^= 1;
      sw = std::max(sw / 2, 1);
      sh = std::max(sh / 2, 1);
      w = std::max(w / 2, 1);
      h = std::max(h / 2, 1);
      tx >>= 1;
      ty >>= 1;
    }
    const int lw = std::max(tile.textureWidth >> k, 1), lh = std::max(tile.textureHeight >> k, 1);
    const int cw = std::min(w, lw - tx), ch = std::min(h, lh - ty);
    if (cw <= 0 || ch <= 0) continue;
    RECT lockRect{tx, ty, tx + cw, ty + ch};
    D3DLOCKED_RECT locked;
    if (texture->LockRect(k, &locked, &lockRect, 0) != D3D_OK) {
      result = LogWrite("ミップマップテクスチャのロックに失敗しました\n");
      break;
    }
    RECT r{0, 0, cw, ch};
    ConvertBltOptions plain;
    ConvertBlt(LockedBlock(locked, c.tileFormat, cw, ch), PixelBlock{buffers[cur], bufferPitch, c.tileFormat, sw, sh},
               nullptr, 0, 0, r, plain);
    texture->UnlockRect(k);
  }
  MemFree(buffers[0]);
  MemFree(buffers[1]);
  return result;
}

// Copies what a transfer wrote into a work texture to the tile: the whole texture when the
// part covers the tile, else the part's rectangle (with its edge column and row) of every
// level, so that the rest of the tile keeps what it holds.
int UpdateFromWorkTexture(IDirect3DDevice9* device, IDirect3DTexture9* work, const GraphTile& tile,
                          const TilePart& part, int levels) {
  if (part.tileX == 0 && part.tileY == 0 && part.width == tile.textureWidth && part.height == tile.textureHeight)
    return device->UpdateTexture(work, tile.texture) == D3D_OK ? 0 : -1;
  const int right = part.tileX + part.width + (part.rightEdge ? 1 : 0);
  const int bottom = part.tileY + part.height + (part.bottomEdge ? 1 : 0);
  for (int k = 0; k < levels; ++k) {
    const int lw = std::max(tile.textureWidth >> k, 1), lh = std::max(tile.textureHeight >> k, 1);
    RECT r{part.tileX >> k, part.tileY >> k, std::min(std::max((right + (1 << k) - 1) >> k, 1), lw),
           std::min(std::max((bottom + (1 << k) - 1) >> k, 1), lh)};
    if (r.right <= r.left || r.bottom <= r.top) continue;
    IDirect3DSurface9 *from = nullptr, *to = nullptr;
    work->GetSurfaceLevel(k, &from);
    tile.texture->GetSurfaceLevel(k, &to);
    POINT at{r.left, r.top};
    const HRESULT hr = from && to ? device->UpdateSurface(from, &r, to, &at) : D3DERR_INVALIDCALL;
    if (from) from->Release();
    if (to) to->Release();
    if (hr != D3D_OK) return -1;
  }
  return 0;
}

}  // namespace

void ReleaseGraphWorkTextures() {
  for (WorkTexture& w : g_work) {
    if (w.texture) w.texture->Release();
    w = WorkTexture{};
  }
}

int TransferImageToGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int handle, int x, int y,
                         int useTransparentColor) {
  // The textures are locked and the work textures taken on the main thread only.
  if (CurrentLoadThreadSlot() >= 0)
    return AsyncRunOnMainThread([&] { return TransferImageToGraph(image, alphaImage, handle, x, y, useTransparentColor); });
  GraphRecord* g = reinterpret_cast<GraphRecord*>(HandleLookup(GraphTable(), handle, true));
  if (!g || !g->set || !image || !image->pixels || image->width <= 0 || image->height <= 0) return -1;
  GraphTextureSet* set = g->set;
  if (alphaImage && (!alphaImage->pixels || alphaImage->width != image->width || alphaImage->height != image->height))
    alphaImage = nullptr;
  // The destination: the image's size at (x, y), cut to the set.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + image->width, set->width), bottom = std::min(y + image->height, set->height);
  if (right <= left || bottom <= top) return 0;

  // Working copies of DXT images unless the tiles hold the same DXT format.
  BASEIMAGE decoded{}, decodedAlpha{};
  const uint32_t tileFormatCode = set->desc.device ? GraphDeviceFormat(set->formatClass) : 0;
  const uint32_t tileDxt = DxtKindOfD3DFormat(tileFormatCode);
  auto workingCopy = [](const BASEIMAGE* from, BASEIMAGE* to) -> int {
    if (CopyImageWithPixels(from, to) != 0) return -1;
    to->mipLevels = 0;
    return ExpandCompressedBaseImage(to);
  };
  if (IsDxtKind(image->format.kind) && image->format.kind != tileDxt) {
    if (workingCopy(image, &decoded) != 0) {
      FreeBaseImage(&decoded);
      return LogWrite("標準イメージ用のメモリ確保に失敗しました\n");
    }
    image = &decoded;
  }
  if (alphaImage && IsDxtKind(alphaImage->format.kind)) {
    if (workingCopy(alphaImage, &decodedAlpha) != 0) {
      FreeBaseImage(&decoded);
      FreeBaseImage(&decodedAlpha);
      return LogWrite("標準イメージ用のメモリ確保に失敗しました\n");
    }
    alphaImage = &decodedAlpha;
  }

  int result = 0;
  const uint32_t key = set->transparentColor;
  if (!set->desc.device) {
    // Software image: a plain copy; the transparent colour becomes the image's pixel value.
    MemImgBase* base = set->softImage.base;
    const int keyToAlpha = useTransparentColor && base->alphaFlag && !alphaImage && image->format.alphaWidth == 0;
    if (BltBaseImageToMemImg(image, alphaImage, &set->softImage, left - x, top - y, right - left, bottom - top, left,
                             top, keyToAlpha) < 0)
      result = -1;
    base->transparentColor = PackColor(base->format, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 255) &
                             ~base->format->alphaMask;
  } else {
    IDirect3DDevice9* device = GraphDevice();
    const ColorFormat* tileFormat = FormatOfD3DFormat(tileFormatCode);
    if (!device || (!tileFormat && !tileDxt)) {
      result = -1;
    } else {
      TransferContext c{};
      c.image = image;
      c.alpha = alphaImage;
      c.tileFormat = tileFormat;
      c.tileFormatCode = tileFormatCode;
      c.options.keyToAlpha = useTransparentColor && tileFormat && tileFormat->alphaWidth > 0 && !alphaImage;
      c.options.key = key;
      for (int i = 0; i < set->tileCount && result == 0; ++i) {
        const GraphTile& t = set->tiles[i];
        const int l = std::max(left, t.x), tp = std::max(top, t.y);
        const int r = std::min(right, t.x + t.usedWidth), b = std::min(bottom, t.y + t.usedHeight);
        if (r <= l || b <= tp || !t.texture) continue;
        TilePart part{l - x, tp - y, l - t.x, tp - t.y, r - l, b - tp, false, false};
        // The edge is repeated where the image in the set ends inside the tile (a part ending
        // before that is followed by pixels of the image, which stay as they are).
        part.rightEdge = r == t.x + t.usedWidth && t.usedWidth < t.textureWidth;
        part.bottomEdge = b == t.y + t.usedHeight && t.usedHeight < t.textureHeight;
        const int levels = static_cast<int>(t.texture->GetLevelCount());
        IDirect3DTexture9* target = t.texture;
        int slot = -1;
        if (!set->desc.lockable) {
          target = TakeWorkTexture(device, t.textureWidth, t.textureHeight, levels, tileFormatCode, &slot);
          if (!target) {
            result = LogWrite("テクスチャの作成に失敗しました\n");
            break;
          }
        }
        result = levels > 1 ? TransferTileMipmapped(target, t, part, c) : TransferTile(target, t, part, c);
        if (slot >= 0) {
          if (result == 0 && UpdateFromWorkTexture(device, target, t, part, levels) != 0) result = -1;
          GiveBackWorkTexture(slot);
        }
      }
    }
  }
  FreeBaseImage(&decoded);
  FreeBaseImage(&decodedAlpha);
  return result;
}
