// Graph settings, the creation descriptor and format class of a graph, how an image is cut
// into texture tiles, and the draw pieces of a graph's rectangle.
#include <algorithm>
#include <cstring>

#include "image/graph.h"

GraphSettings g_GraphSettings;

void ResetGraphSettings() {
  std::memset(&g_GraphSettings, 0, sizeof g_GraphSettings);
}

int FullMipChainLength(int width, int height) {
  int levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(width / 2, 1);
    height = std::max(height / 2, 1);
    ++levels;
  }
  return levels;
}

GraphCreateDesc MakeGraphCreateDesc(const GraphSettings& s, const GraphDeviceLimits& limits, int imageAlpha,
                                    int imageMipLevels, int specialKind) {
  GraphCreateDesc d{};
  d.device = limits.hardware ? 1 : 0;
  d.specialKind = specialKind;
  // Mip levels: the image's own, else the setting (-1 a full chain, 0 one level).
  if (imageMipLevels > 1) d.mipLevels = imageMipLevels;
  else if (s.mipLevels < 0) d.mipLevels = -1;  // resolved per size by the creation
  else d.mipLevels = s.mipLevels == 0 ? 1 : s.mipLevels;

  if (s.drawTarget) {
    d.drawTarget = 1;
    d.alpha = s.drawTargetAlpha ? 1 : 0;
    d.transparentTest = 0;
    d.mipLevels = 1;
    d.multiSampleType = s.multiSampleType;
    d.multiSampleQuality = s.multiSampleQuality;
  } else {
    d.alpha = imageAlpha ? 1 : 0;
    d.transparentTest = s.transparentColorTest ? 1 : 0;
  }
  if (limits.hardware) {
    d.bitDepth = s.bitDepth ? s.bitDepth : (d.alpha ? 32 : limits.screenBitDepth);
    if (d.bitDepth != 16 && d.bitDepth != 32) d.bitDepth = 32;
    if (d.alpha) d.transparentTest = 0;
    if (s.blendImage && !d.drawTarget) {
      d.blendImage = 1;
      d.bitDepth = 32;
      d.alpha = 1;
      d.transparentTest = 0;
    }
    if (d.drawTarget) {
      if (s.drawTargetSingleChannel) {
        if (s.drawTargetFloat) d.specialKind = s.drawTargetFloat == 2 ? COLOR_FORMAT_FLOAT32X1 : COLOR_FORMAT_FLOAT16X1;
        else d.specialKind = COLOR_FORMAT_INT16X1;
      } else if (s.drawTargetFloat) {
        d.specialKind = s.drawTargetFloat == 2 ? COLOR_FORMAT_FLOAT32X4 : COLOR_FORMAT_FLOAT16X4;
      }
    }
    // Transfers lock the tiles unless they go through work textures; draw targets cannot be
    // locked at all.
    d.lockable = !s.workTextureTransfer && !d.drawTarget ? 1 : 0;
  } else {
    // The software image keeps what the texture would: 32 bits for alpha, else the setting or
    // the screen's depth.
    d.bitDepth = s.bitDepth ? s.bitDepth : (d.alpha || s.blendImage ? 32 : limits.screenBitDepth);
    if (d.bitDepth != 16 && d.bitDepth != 32) d.bitDepth = 32;
  }
  return d;
}

int GraphFormatClassOf(const GraphCreateDesc& d) {
  const int kind = d.specialKind;
  if (kind >= static_cast<int>(COLOR_FORMAT_DXT1) && kind <= static_cast<int>(COLOR_FORMAT_DXT5))
    return GRAPH_FORMAT_DXT1 + (kind - static_cast<int>(COLOR_FORMAT_DXT1));
  if (kind >= static_cast<int>(COLOR_FORMAT_FLOAT16X4) && kind <= static_cast<int>(COLOR_FORMAT_FLOAT32X1))
    return GRAPH_FORMAT_DRAW_FLOAT16X4 + (kind - static_cast<int>(COLOR_FORMAT_FLOAT16X4));
  const bool b32 = d.bitDepth != 16;
  if (d.drawTarget) {
    if (d.alpha || d.transparentTest) return GRAPH_FORMAT_DRAW_ALPHA32;
    return b32 ? GRAPH_FORMAT_DRAW32 : GRAPH_FORMAT_DRAW16;
  }
  if (d.alpha) return b32 ? GRAPH_FORMAT_ALPHA32 : GRAPH_FORMAT_ALPHA16;
  if (d.transparentTest) return b32 ? GRAPH_FORMAT_ALPHATEST32 : GRAPH_FORMAT_ALPHATEST16;
  return b32 ? GRAPH_FORMAT_COLOR32 : GRAPH_FORMAT_COLOR16;
}

int SplitTextureLength(int maxSetting, int length, int single, int exact, const GraphDeviceLimits& limits,
                       int* out) {
  if (length < 1) return 0;
  int deviceMax = std::min(limits.maxTextureWidth > 0 ? limits.maxTextureWidth : 256,
                           limits.maxTextureHeight > 0 ? limits.maxTextureHeight : 256);
  int m = maxSetting > 0 ? maxSetting : deviceMax;
  if (m < 8) m = 8;
  int l = length;
  // 1. Draw targets of exactly their size where the device allows other sizes.
  if (exact && (!limits.pow2Required || limits.nonPow2Conditional) && l <= m) {
    out[0] = l;
    return 1;
  }
  // 2. Small images get one 8-pixel tile.
  if (l <= 8) {
    out[0] = 8;
    return 1;
  }
  // 3. The largest halving of the maximum that is not above the length.
  int e = m;
  while (e > 8 && e > l) e /= 2;
  // 4. One power-of-two texture for the whole side when asked or when it is not wider than
  //    the screen.
  if ((single || (maxSetting <= 0 && l <= limits.screenWidth)) && 2 * e <= m) {
    out[0] = e >= l ? e : 2 * e;
    return 1;
  }
  // 5. Tiles of falling size, each the largest that still fits; a rest of more than three
  //    quarters of a tile makes the tile just added twice as large instead.
  int n = 0;
  for (;;) {
    if (n == kMaxTileLengths) return 0;  // more tiles than one side may have
    out[n++] = e;
    l -= e;
    if (l <= 0) break;
    if (l > 3 * e / 4 && e < m) {
      out[n - 1] = 2 * e;
      break;
    }
    while (e > l && e > 8) e /= 2;
  }
  // 6. Two equal tiles at the end merge when they fit in one.
  if (n >= 2 && out[n - 1] == out[n - 2] && out[n - 1] + out[n - 2] <= m) {
    out[n - 2] *= 2;
    --n;
  }
  return n;
}

int ComputeGraphDrawPieces(const GraphTextureSet* set, int gx, int gy, int gw, int gh, GraphDrawPiece* out,
                           int capacity) {
  int count = 0;
  const float fw = static_cast<float>(gw), fh = static_cast<float>(gh);
  for (int i = 0; i < set->tileCount; ++i) {
    const GraphTile& t = set->tiles[i];
    // The overlap of the tile's used area and the graph's rectangle, in set coordinates.
    const int left = std::max(t.x, gx), top = std::max(t.y, gy);
    const int right = std::min(t.x + t.usedWidth, gx + gw), bottom = std::min(t.y + t.usedHeight, gy + gh);
    if (right <= left || bottom <= top) continue;
    if (count == capacity) return -1;
    GraphDrawPiece& p = out[count++];
    std::memset(&p, 0, sizeof p);
    p.graphX = std::max(t.x - gx, 0);
    p.graphY = std::max(t.y - gy, 0);
    p.tileX = std::max(gx - t.x, 0);
    p.tileY = std::max(gy - t.y, 0);
    p.width = right - left;
    p.height = bottom - top;
    p.tileIndex = i;
    const float tw = static_cast<float>(t.textureWidth), th = static_cast<float>(t.textureHeight);
    const float x0 = static_cast<float>(p.graphX), y0 = static_cast<float>(p.graphY);
    const float x1 = static_cast<float>(p.graphX + p.width), y1 = static_cast<float>(p.graphY + p.height);
    const float u0 = static_cast<float>(p.tileX) / tw, v0 = static_cast<float>(p.tileY) / th;
    const float u1 = static_cast<float>(p.tileX + p.width) / tw, v1 = static_cast<float>(p.tileY + p.height) / th;
    p.corners[0] = {x0, y0, u0, v0};
    p.corners[1] = {x1, y0, u1, v0};
    p.corners[2] = {x0, y1, u0, v1};
    p.corners[3] = {x1, y1, u1, v1};
    for (int c = 0; c < 4; ++c)
      p.aboveDiagonal[c] = p.corners[c].y <= fh - p.corners[c].x * fh / fw ? 1 : 0;
  }
  return count;
}
