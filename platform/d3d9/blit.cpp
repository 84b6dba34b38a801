// Copies between surfaces: UpdateSurface, UpdateTexture, GetRenderTargetData, StretchRect
// (point and linear, with format conversion) and ColorFill, with Direct3D 9's pool, format and
// rectangle rules.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/device.h"

namespace d3d9 {
namespace {

// Copies a rectangle between images of one format (compressed formats by blocks).
void CopyRect(const Image& src, const RECT& r, Image& dst, LONG dx, LONG dy, uint32_t z = 0) {
  // Both images must share a format, since only the source's is looked up. Nothing is clipped here
  // either, so callers check both rectangles first.
  const FormatInfo& info = GetFormatInfo(src.format);
  if (info.kind == FormatKind::kCompressed) {
    // Offsets and sizes turn into counts of 4x4 blocks. The size rounds up so a partial block at
    // the edge is still copied: a width of 10 gives (10 + 3) / 4 = 3 blocks, and a 2x2 mip level
    // gives 1.
    const uint32_t bx = (uint32_t)r.left / 4, by = (uint32_t)r.top / 4;
    const uint32_t bw = ((uint32_t)(r.right - r.left) + 3) / 4, bh = ((uint32_t)(r.bottom - r.top) + 3) / 4;
    for (uint32_t y = 0; y < bh; ++y)
      std::memcpy(dst.Row((uint32_t)dy / 4 + y, z) + (size_t)((uint32_t)dx / 4) * info.bytes,
                  src.Row(by + y, z) + (size_t)bx * info.bytes, (size_t)bw * info.bytes);
  } else {
    // StretchRect's depth path lets a surface be copied onto itself, so source and destination
    // rows can be the same memory; memmove allows that, memcpy does not.
    const size_t bytes = (size_t)(r.right - r.left) * info.bytes;
    for (LONG y = 0; y < r.bottom - r.top; ++y)
      std::memmove(dst.Row((uint32_t)(dy + y), z) + (size_t)dx * info.bytes,
                   src.Row((uint32_t)(r.top + y), z) + (size_t)r.left * info.bytes, bytes);
  }
  // Counts calls, not surfaces: UpdateTexture copies slice by slice, so a volume level of depth 4
  // moves it on by 4.
  ++dst.version;
}

// Where a surface may be written by StretchRect and ColorFill: render targets (plain or texture
// levels) and off-screen plain surfaces of the default pool.
bool WritableByDevice(Surface* s) {
  if (s->pool() != D3DPOOL_DEFAULT || s->IsDepthStencil()) return false;
  // A surface with a container is a texture level and must be a render target; one without passes
  // as it is, render target or plain.
  if (s->container()) return s->IsRenderTarget();
  return true;
}

}  // namespace

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                              const POINT* destPoint) {
  Surface* src = AsSurface(source);
  Surface* dst = AsSurface(destination);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->format() != dst->format() || dst->IsDepthStencil() || src->IsDepthStencil()) return D3DERR_INVALIDCALL;
  if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
  RECT r = sourceRect ? *sourceRect : RECT{0, 0, (LONG)src->width(), (LONG)src->height()};
  // The block test matters because CopyRect's division by 4 drops the remainder: a left edge of 6
  // would start copying at pixel 4.
  if (!RectInImage(src->image(), r) || !RectOnBlocks(src->image(), r)) return D3DERR_INVALIDCALL;
  POINT p = destPoint ? *destPoint : POINT{0, 0};
  // (The far corner in 64 bits: a point near the largest coordinate must not wrap around.)
  const int64_t right = (int64_t)p.x + (r.right - r.left), bottom = (int64_t)p.y + (r.bottom - r.top);
  // Nothing is clipped to fit: a 64-wide rectangle placed at x = 200 on a 256-wide surface ends at
  // 264 and is refused.
  if (p.x < 0 || p.y < 0 || right > (int64_t)dst->width() || bottom > (int64_t)dst->height())
    return D3DERR_INVALIDCALL;
  // Narrowing back to LONG loses nothing, as both corners were just bounded by the surface's size.
  RECT d{p.x, p.y, (LONG)right, (LONG)bottom};
  if (!RectOnBlocks(dst->image(), d)) return D3DERR_INVALIDCALL;
  // The flush stands after the last refusal and before the first write, so a refused call flushes
  // nothing.
  FlushIfUsing(dst->owner());
  CopyRect(src->image(), r, dst->image(), d.left, d.top);
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
  TextureBase* src = AsTexture(source);
  TextureBase* dst = AsTexture(destination);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->Kind() != dst->Kind() || src->format() != dst->format()) return D3DERR_INVALIDCALL;
  // The destination's top level matches the source level of the same size.
  uint32_t first = 0;
  const Image& top = dst->LevelImage(0);
  // With source levels of 256, 128 and 64 and a destination top of 64, first ends at 2, and
  // destination level i then takes source level 2 + i.
  while (first < src->Levels() &&
         (src->LevelImage(first).width != top.width || src->LevelImage(first).height != top.height ||
          src->LevelImage(first).depth != top.depth))
    ++first;
  // The source must still have a level for each one in the destination: 5 levels with first at 2
  // leave 3, too few for a destination of 4.
  if (first == src->Levels() || src->Levels() - first < dst->Levels()) return D3DERR_INVALIDCALL;
  // This pass ends before the first copy, so a lock found here leaves no level updated. Source
  // levels above first are not looked at, as they are not copied.
  for (uint32_t i = 0; i < dst->Levels(); ++i) {
    if (src->Kind() == D3DRTYPE_TEXTURE && static_cast<Texture*>(src)->Level(first + i)->locked())
      return D3DERR_INVALIDCALL;
    if (src->Kind() == D3DRTYPE_VOLUMETEXTURE && static_cast<VolumeTexture*>(src)->Level(first + i)->locked())
      return D3DERR_INVALIDCALL;
  }
  FlushIfUsing(dst);
  for (uint32_t i = 0; i < dst->Levels(); ++i) {
    Image& s = src->LevelImage(first + i);
    Image& d = dst->LevelImage(i);
    RECT r{0, 0, (LONG)s.width, (LONG)s.height};
    for (uint32_t z = 0; z < s.depth; ++z) CopyRect(s, r, d, 0, 0, z);
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) {
  Surface* src = AsSurface(renderTarget);
  Surface* dst = AsSurface(destSurface);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (!src->IsRenderTarget() || src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  // No stretching or conversion happens on this path, which is what lets one CopyRect of the full
  // surface do the work.
  if (src->format() != dst->format() || src->width() != dst->width() || src->height() != dst->height())
    return D3DERR_INVALIDCALL;
  if (dst->locked()) return D3DERR_INVALIDCALL;
  // Tested after the parameters, so a bad call gets D3DERR_INVALIDCALL even while the device is
  // lost.
  if (lost_) return D3DERR_DEVICELOST;
  FlushIfUsing(src->owner());
  RECT r{0, 0, (LONG)src->width(), (LONG)src->height()};
  CopyRect(src->image(), r, dst->image(), 0, 0);
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  Surface* src = AsSurface(source);
  Surface* dst = AsSurface(destination);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect : RECT{0, 0, (LONG)src->width(), (LONG)src->height()};
  RECT dr = destRect ? *destRect : RECT{0, 0, (LONG)dst->width(), (LONG)dst->height()};
  if (!RectInImage(src->image(), sr) || !RectInImage(dst->image(), dr)) return D3DERR_INVALIDCALL;
  const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  if (src->IsDepthStencil() || dst->IsDepthStencil()) {
    // Depth copies: whole surfaces of one format and size, no filtering.
    if (!src->IsDepthStencil() || !dst->IsDepthStencil() || src->format() != dst->format() ||
        src->width() != dst->width() || src->height() != dst->height() || sourceRect || destRect ||
        filter != D3DTEXF_NONE)
      return D3DERR_INVALIDCALL;
    FlushIfUsing(src);
    FlushIfUsing(dst);
    CopyRect(src->image(), sr, dst->image(), 0, 0);
    return D3D_OK;
  }
  if (!WritableByDevice(dst)) return D3DERR_INVALIDCALL;
  // The source rule is looser than the destination's: a plain surface will do, but a texture level
  // must be a render target.
  if (src->container() && !src->IsRenderTarget()) return D3DERR_INVALIDCALL;
  const FormatInfo& si = GetFormatInfo(src->format());
  const FormatInfo& di = GetFormatInfo(dst->format());
  if (si.kind != FormatKind::kColor || di.kind != FormatKind::kColor) return D3DERR_INVALIDCALL;
  // Edges are half-open, so touching rectangles pass: 0..64 and 64..128 do not overlap. Being
  // disjoint, rows already written never feed the samples of later ones.
  if (src == dst) {
    // Overlapping rectangles of one surface are refused.
    if (sr.left < dr.right && dr.left < sr.right && sr.top < dr.bottom && dr.top < sr.bottom)
      return D3DERR_INVALIDCALL;
  }
  FlushIfUsing(src->owner());
  FlushIfUsing(dst->owner());
  Image& s = src->image();
  Image& d = dst->image();
  // Equal size and format need no decoding, so the bytes move unchanged whatever the filter;
  // CopyRect also advances the version.
  if (sw == dw && sh == dh && src->format() == dst->format()) {
    CopyRect(s, sr, d, dr.left, dr.top);
    return D3D_OK;
  }
  // The source buffers span the full surface width, not just the rectangle, so they are indexed by
  // absolute x. The output buffer starts at the destination rectangle's left edge.
  std::vector<float> srcRow((size_t)s.width * 4), out((size_t)dw * 4);
  std::vector<float> rows[2];
  rows[0].resize((size_t)s.width * 4);
  rows[1].resize((size_t)s.width * 4);
  // At equal size each sample falls exactly on a pixel centre, where linear weights would be zero,
  // so a pure format conversion takes the point path.
  const bool linear = filter == D3DTEXF_LINEAR && (sw != dw || sh != dh);
  const float scaleX = (float)sw / (float)dw, scaleY = (float)sh / (float)dh;
  for (LONG y = 0; y < dh; ++y) {
    if (!linear) {
      // Samples at the centre of the destination pixel: shrinking 4 rows to 2 gives a scale of 2,
      // so rows 0 and 1 read source rows 1 and 3. The clamp keeps float rounding from stepping
      // outside the rectangle.
      LONG syi = sr.top + (LONG)std::floor(((float)y + 0.5f) * scaleY);
      syi = std::min(std::max(syi, sr.top), sr.bottom - 1);
      DecodePixels(s.format, s.Row((uint32_t)syi), (int)s.width, reinterpret_cast<float(*)[4]>(srcRow.data()));
      for (LONG x = 0; x < dw; ++x) {
        LONG sxi = sr.left + (LONG)std::floor(((float)x + 0.5f) * scaleX);
        sxi = std::min(std::max(sxi, sr.left), sr.right - 1);
        std::memcpy(&out[(size_t)x * 4], &srcRow[(size_t)sxi * 4], sizeof(float) * 4);
      }
    } else {
      // The final half moves from pixel edges to pixel centres. Stretching 2 rows to 4, row 1
      // gives 1.5 * 0.5 - 0.5 = 0.25: source rows 0 and 1, with weight 0.25 on the second.
      const float fy = (float)sr.top + ((float)y + 0.5f) * scaleY - 0.5f;
      LONG y0 = (LONG)std::floor(fy);
      const float ay = fy - (float)y0;
      // Clamps to the source rectangle, not the surface, so neighbours outside it never bleed in.
      // In the same stretch row 0 gives -0.25, and both picks become row 0.
      LONG ya = std::min(std::max(y0, sr.top), sr.bottom - 1), yb = std::min(std::max(y0 + 1, sr.top), sr.bottom - 1);
      DecodePixels(s.format, s.Row((uint32_t)ya), (int)s.width, reinterpret_cast<float(*)[4]>(rows[0].data()));
      DecodePixels(s.format, s.Row((uint32_t)yb), (int)s.width, reinterpret_cast<float(*)[4]>(rows[1].data()));
      for (LONG x = 0; x < dw; ++x) {
        const float fx = (float)sr.left + ((float)x + 0.5f) * scaleX - 0.5f;
        LONG x0 = (LONG)std::floor(fx);
        const float ax = fx - (float)x0;
        LONG xa = std::min(std::max(x0, sr.left), sr.right - 1), xb = std::min(std::max(x0 + 1, sr.left), sr.right - 1);
        for (int c = 0; c < 4; ++c) {
          // Blends across in both rows, then down between them: a top of 0.2 and a bottom of 0.6
          // with ay = 0.25 give 0.3.
          float top = rows[0][(size_t)xa * 4 + c] + (rows[0][(size_t)xb * 4 + c] - rows[0][(size_t)xa * 4 + c]) * ax;
          float bottom = rows[1][(size_t)xa * 4 + c] + (rows[1][(size_t)xb * 4 + c] - rows[1][(size_t)xa * 4 + c]) * ax;
          out[(size_t)x * 4 + c] = top + (bottom - top) * ay;
        }
      }
    }
    // Writes dw pixels from the rectangle's left edge, leaving the rest of the row as it was.
    EncodePixels(d.format, reinterpret_cast<const float(*)[4]>(out.data()), (int)dw,
                 d.Row((uint32_t)(dr.top + y)) + (size_t)dr.left * di.bytes);
  }
  ++d.version;
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  Surface* s = AsSurface(surface);
  if (!s || !WritableByDevice(s) || s->locked()) return D3DERR_INVALIDCALL;
  const FormatInfo& info = GetFormatInfo(s->format());
  if (info.kind != FormatKind::kColor) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, (LONG)s->width(), (LONG)s->height()};
  if (!RectInImage(s->image(), r)) return D3DERR_INVALIDCALL;
  FlushIfUsing(s->owner());
  uint8_t pixel[16];
  // The colour is encoded once and its bytes repeated, which is why only formats of kind kColor
  // get this far; the buffer has room for four 32-bit channels.
  EncodeD3DColor(s->format(), color, pixel);
  Image& image = s->image();
  for (LONG y = r.top; y < r.bottom; ++y) {
    uint8_t* row = image.Row((uint32_t)y) + (size_t)r.left * info.bytes;
    for (LONG x = r.left; x < r.right; ++x, row += info.bytes) std::memcpy(row, pixel, info.bytes);
  }
  ++image.version;
  return D3D_OK;
}

}  // namespace d3d9
