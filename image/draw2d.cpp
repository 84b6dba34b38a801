// 2D drawing of graphs: each draw piece of a graph becomes a quad of two triangles (or, on a
// free quadrilateral that is no parallelogram, a 7 x 7 grid) with the piece's texture
// coordinates, queued in the vertex batch after the draw preparation, or, in software mode,
// drawn into the software screen by the software renderer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/screen.h"
#include "image/draw2d.h"
#include "image/graph.h"
#include "image/soft_draw.h"
#include "kylib/graph.h"

namespace {

// A corner of a quad on the screen: position and texture coordinates.
using Corner = Draw2DCorner;

Draw2DCaptureSink* g_capture = nullptr;

// One draw call's target and state: the common steps of every draw function, then quads and
// triangles of the graph's pieces into the batch or the software screen.
class DrawSession {
 public:
  GraphRecord* graph = nullptr;

  ~DrawSession() {
    if (subtracting_) EndSubtraction();
  }

  // The common steps; 0 to go on, 1 when nothing is to be drawn (success), -1 on error.
  // bounds: the draw's integer bounding rectangle (for the subtraction emulation).
  int Begin(int handle, int transparent, int flags, const RECT& bounds) {
    graph = GetGraph(handle);
    if (!graph || !graph->set) return -1;
    // A graph cannot be drawn onto itself (nor onto a graph sharing its textures).
    const int screen = SS().drawScreen;
    if (screen >= 0) {
      if (screen == handle) return -1;
      GraphRecord* target = GetGraph(screen);
      if (target && target->set == graph->set) return -1;
    }
    if (SS().regionEmpty) return 1;
    // A graph that shows a movie is brought up to the movie's current frame here.
    transparent_ = transparent ? 1 : 0;
    flags_ = flags | (transparent ? DRAW_TRANSPARENT : 0);
    if (g_capture) return 0;
    hardware_ = HardwareMode() != 0 && graph->set->desc.device;
    if (hardware_) {
      if (!GetD3DDevice()) return -1;
      info_.hasAlpha = graph->set->desc.alpha;
      info_.colorKeyed = graph->set->desc.transparentTest;
      BeginDeviceScene();
      // Subtraction on a device without the reverse-subtract operation: invert the
      // destination, add the image, invert again.
      if (DS().blendMode == 3 && !GetDeviceCaps().nativeBlendOp) BeginSubtraction(bounds);
      const GraphTile* first = graph->pieceCount ? &graph->set->tiles[graph->pieces[0].tileIndex] : nullptr;
      bound_ = first ? first->texture : nullptr;
      PrepareDrawState(&info_, bound_, flags_);
      kind_ = CurrentVertexKind();
      return 0;
    }
    if (graph->set->desc.device) return -1;  // a device graph without the device
    target_ = SoftwareTarget();
    if (!target_) return -1;
    clip_ = RECT{SS().regionLeft, SS().regionTop, SS().regionRight, SS().regionBottom};
    const DrawSettings& d = DS();
    soft_.blendMode = d.blendMode;
    soft_.blendParam = d.blendParam;
    soft_.red = d.brightR;
    soft_.green = d.brightG;
    soft_.blue = d.brightB;
    soft_.transparent = transparent_;
    soft_.colorKeyed = graph->set->desc.transparentTest;
    soft_.bilinear = d.filterMode == 1 && !(flags & DRAW_KEEP_COLOR_KEY_TEST);
    soft_.alphaTestMode = d.alphaTestMode;
    soft_.alphaTestParam = d.alphaTestParam;
    return 0;
  }

  // An axis-aligned quad: corners top-left, top-right, bottom-left, bottom-right.
  void RectQuad(const GraphDrawPiece& p, const Corner c[4]) {
    const Corner tri[6] = {c[0], c[1], c[2], c[3], c[2], c[1]};
    if (!hardware_ && !g_capture) {
      SoftVertex v[4];
      for (int k = 0; k < 4; ++k) v[k] = SoftVertex{c[k].x, c[k].y, c[k].u, c[k].v};
      SoftDrawRectQuad(target_, clip_, &graph->set->softImage, v, soft_);
      return;
    }
    Triangles(p, tri, 6);
  }

  void Triangles(const GraphDrawPiece& p, const Corner* v, int n) {
    if (g_capture) {
      g_capture->Triangles(p.tileIndex, v, n);
      return;
    }
    if (!hardware_) {
      SoftVertex buffer[6 * 49];
      for (int done = 0; done < n;) {
        const int m = std::min(n - done, 6 * 49);
        for (int k = 0; k < m; ++k) buffer[k] = SoftVertex{v[done + k].x, v[done + k].y, v[done + k].u, v[done + k].v};
        SoftDrawTriangles(target_, clip_, &graph->set->softImage, buffer, m, soft_);
        done += m;
      }
      return;
    }
    IDirect3DTexture9* texture = graph->set->tiles[p.tileIndex].texture;
    if (texture != bound_) {
      bound_ = texture;
      PrepareDrawState(&info_, bound_, flags_);
      kind_ = CurrentVertexKind();
    }
    const uint32_t diffuse = DrawColour();
    const float z = DS().depth2D;
    if (kind_ == 2) {
      const DrawSettings& d = DS();
      Vertex2DBlend* out = static_cast<Vertex2DBlend*>(BatchReserve2D(2, D3DPT_TRIANGLELIST, n));
      if (!out) return;
      for (int k = 0; k < n; ++k)
        out[k] = Vertex2DBlend{v[k].x, v[k].y, z, 1.0f, diffuse, 0xFFFFFFFFu, v[k].u, v[k].v,
                               v[k].x * d.blendGraphInvWidth, v[k].y * d.blendGraphInvHeight};
      return;
    }
    Vertex2DTex* out = static_cast<Vertex2DTex*>(BatchReserve2D(1, D3DPT_TRIANGLELIST, n));
    if (!out) return;
    for (int k = 0; k < n; ++k) out[k] = Vertex2DTex{v[k].x, v[k].y, z, 1.0f, diffuse, v[k].u, v[k].v};
  }

 private:
  // Fills the rectangle (cut to the draw area) with white times the draw colour, in the
  // current blend mode, as two untextured triangles.
  static void FillWhite(const RECT& r) {
    const ScreenState& ss = SS();
    const int64_t left = std::max<int64_t>(r.left, ss.regionLeft), top = std::max<int64_t>(r.top, ss.regionTop);
    const int64_t right = std::min<int64_t>(r.right, ss.regionRight), bottom = std::min<int64_t>(r.bottom, ss.regionBottom);
    if (right <= left || bottom <= top) return;
    PrepareDrawState(nullptr, nullptr, 0);
    Vertex2D* v = static_cast<Vertex2D*>(BatchReserve2D(0, D3DPT_TRIANGLELIST, 6));
    if (!v) return;
    const float l = static_cast<float>(left) - 0.5f, t = static_cast<float>(top) - 0.5f;
    const float rr = static_cast<float>(right) - 0.5f, b = static_cast<float>(bottom) - 0.5f;
    const uint32_t c = DrawColour();
    const float z = DS().depth2D;
    const Vertex2D quad[6] = {{l, t, z, 1.0f, c},  {rr, t, z, 1.0f, c}, {l, b, z, 1.0f, c},
                              {rr, b, z, 1.0f, c}, {l, b, z, 1.0f, c}, {rr, t, z, 1.0f, c}};
    std::memcpy(v, quad, sizeof quad);
  }
  void BeginSubtraction(const RECT& bounds) {
    DrawSettings& d = DS();
    subtracting_ = true;
    bounds_ = bounds;
    param_ = d.blendParam;
    red_ = d.brightR;
    green_ = d.brightG;
    blue_ = d.brightB;
    d.brightR = d.brightG = d.brightB = 255;
    d.blendParam = 255;
    FillWhite(bounds_);
    d.blendMode = 5;
    d.blendParam = param_;
    d.brightR = red_;
    d.brightG = green_;
    d.brightB = blue_;
  }
  void EndSubtraction() {
    DrawSettings& d = DS();
    subtracting_ = false;
    d.blendMode = 3;
    d.blendParam = 255;
    d.brightR = d.brightG = d.brightB = 255;
    FillWhite(bounds_);
    d.blendParam = param_;
    d.brightR = red_;
    d.brightG = green_;
    d.brightB = blue_;
  }

  static MEMIMG* SoftwareTarget() {
    const int screen = SS().drawScreen;
    if (screen >= 0) {
      GraphRecord* target = GetGraph(screen);
      return target && target->set && !target->set->desc.device ? &target->set->softImage : nullptr;
    }
    MEMIMG* image = &GD().screenImage;
    return IsValidMemImg(image) ? image : nullptr;
  }

  int transparent_ = 0, flags_ = 0;
  bool hardware_ = false;
  DrawImageInfo info_{};
  IDirect3DBaseTexture9* bound_ = nullptr;
  int kind_ = 1;
  MEMIMG* target_ = nullptr;
  RECT clip_{};
  SoftDrawState soft_{};
  bool subtracting_ = false;
  RECT bounds_{};
  int param_ = 0, red_ = 255, green_ = 255, blue_ = 255;
};

// The integer rectangle that holds the float one (far values kept within int's range).
RECT BoundsOf(float x0, float y0, float x1, float y1) {
  auto lo = [](float v) { return !(v > -1.0e9f) ? -1000000000 : v > 1.0e9f ? 1000000000 : static_cast<int>(std::floor(v)); };
  auto hi = [](float v) { return !(v > -1.0e9f) ? -1000000000 : v > 1.0e9f ? 1000000000 : static_cast<int>(std::ceil(v)); };
  return RECT{lo(std::min(x0, x1)), lo(std::min(y0, y1)), hi(std::max(x0, x1)), hi(std::max(y0, y1))};
}

struct AreaF {
  float left, top, right, bottom;
};

AreaF CurrentAreaF() {
  const ScreenState& s = SS();
  return AreaF{s.regionLeftF, s.regionTopF, s.regionRightF, s.regionBottomF};
}

// Clamps an axis-aligned quad (possibly mirrored) to the area. Each clamped corner's texture
// coordinate follows the texture's span over the quad's screen span, so that the picture stays
// where it was and only its outside part is cut away.
void ClampRectQuad(Corner c[4], const AreaF& a) {
  const float xa = c[0].x, xb = c[1].x, ua = c[0].u, ub = c[1].u;
  const float ya = c[0].y, yb = c[2].y, va = c[0].v, vb = c[2].v;
  for (int k = 0; k < 4; ++k) {
    if (xb != xa) {
      const float x = std::clamp(c[k].x, a.left, a.right);
      if (x != c[k].x) {
        c[k].u = ua + (x - xa) * (ub - ua) / (xb - xa);
        c[k].x = x;
      }
    }
    if (yb != ya) {
      const float y = std::clamp(c[k].y, a.top, a.bottom);
      if (y != c[k].y) {
        c[k].v = va + (y - ya) * (vb - va) / (yb - ya);
        c[k].y = y;
      }
    }
  }
}

// The graph's pieces placed with scale (sx, sy) from (x0, y0), all drawn as rectangles.
void DrawPiecesScaled(DrawSession& s, const GraphRecord* g, float x0, float y0, float sx, float sy, bool inside) {
  const AreaF area = CurrentAreaF();
  for (int i = 0; i < g->pieceCount; ++i) {
    const GraphDrawPiece& p = g->pieces[i];
    Corner c[4];
    for (int k = 0; k < 4; ++k)
      c[k] = Corner{x0 + sx * p.corners[k].x, y0 + sy * p.corners[k].y, p.corners[k].u, p.corners[k].v};
    if (!inside) ClampRectQuad(c, area);
    s.RectQuad(p, c);
  }
}

int DrawAtCore(int x, int y, int handle, int transparent) {
  DrawSession s;
  const GraphRecord* probe = GetGraph(handle);
  const RECT bounds = probe ? BoundsOf(static_cast<float>(x), static_cast<float>(y),
                                       static_cast<float>(static_cast<int64_t>(x) + probe->width),
                                       static_cast<float>(static_cast<int64_t>(y) + probe->height))
                            : RECT{};
  const int begin = s.Begin(handle, transparent, DRAW_KEEP_COLOR_KEY_TEST, bounds);
  if (begin) return begin < 0 ? -1 : 0;
  const GraphRecord* g = s.graph;
  const ScreenState& ss = SS();
  const bool inside = x >= ss.regionLeft && y >= ss.regionTop && static_cast<int64_t>(x) + g->width <= ss.regionRight &&
                      static_cast<int64_t>(y) + g->height <= ss.regionBottom;
  DrawPiecesScaled(s, g, static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, 1.0f, 1.0f, inside);
  return 0;
}

int DrawInRectCore(GraphRecord* fixed, float x1, float y1, float x2, float y2, int handle, int transparent,
                   int flags) {
  if (x1 == x2 || y1 == y2) return -1;
  DrawSession s;
  const int begin = s.Begin(handle, transparent, flags, BoundsOf(x1, y1, x2, y2));
  if (begin) return begin < 0 ? -1 : 0;
  const GraphRecord* g = fixed ? fixed : s.graph;
  if (fixed) s.graph = fixed;
  const float sx = (x2 - x1) / static_cast<float>(g->width), sy = (y2 - y1) / static_cast<float>(g->height);
  const ScreenState& ss = SS();
  const bool inside = std::min(x1, x2) >= ss.regionLeftF && std::min(y1, y2) >= ss.regionTopF &&
                      std::max(x1, x2) <= ss.regionRightF && std::max(y1, y2) <= ss.regionBottomF;
  DrawPiecesScaled(s, g, x1 - 0.5f, y1 - 0.5f, sx, sy, inside);
  return 0;
}

// The result of a draw of which nothing can show: the checks of a draw on the graph, no pixels.
int NothingVisible(int handle) {
  GraphRecord* g = GetGraph(handle);
  if (!g || !g->set) return -1;
  const int screen = SS().drawScreen;
  if (screen >= 0) {
    GraphRecord* target = GetGraph(screen);
    if (screen == handle || (target && target->set == g->set)) return -1;
  }
  return 0;
}

int PixelAlignedFlag() { return DS().filterMode == 1 ? 0 : DRAW_KEEP_COLOR_KEY_TEST; }

struct P2 {
  float x, y;
};
inline P2 Lerp(P2 a, P2 b, float t) { return P2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

}  // namespace

void SetDraw2DCapture(Draw2DCaptureSink* sink) { g_capture = sink; }

int DrawGraphAt(int x, int y, int graph, int transparent) { return DrawAtCore(x, y, graph, transparent); }

int DrawGraphInRect(int x1, int y1, int x2, int y2, int graph, int transparent) {
  if (x1 == x2 || y1 == y2) return -1;
  return DrawInRectCore(nullptr, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                        static_cast<float>(y2), graph, transparent, PixelAlignedFlag());
}

int DrawGraphInRectF(float x1, float y1, float x2, float y2, int graph, int transparent) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return -1;
  return DrawInRectCore(nullptr, x1, y1, x2, y2, graph, transparent, 0);
}

int DrawGraphMirrored(int x, int y, int graph, int transparent) {
  GraphRecord* g = GetGraph(graph);
  if (!g) return -1;
  // (The far corner in 64 bits: a position near the end of int's range must not wrap.)
  const float left = static_cast<float>(x), right = static_cast<float>(static_cast<int64_t>(x) + g->width);
  const float top = static_cast<float>(y), bottom = static_cast<float>(static_cast<int64_t>(y) + g->height);
  // So far out that the corners meet in floats: nothing of it can show.
  if (left == right || top == bottom) return NothingVisible(graph);
  return DrawInRectCore(nullptr, right, top, left, bottom, graph, transparent, PixelAlignedFlag());
}

int DrawGraphRegion(int x, int y, int regionX, int regionY, int regionWidth, int regionHeight, int graph,
                    int transparent, int mirror) {
  if (regionWidth <= 0 || regionHeight <= 0) return -1;
  GraphRecord* g = GetGraph(graph);
  if (!g) return -1;
  ScreenState& ss = SS();
  const int savedLeft = ss.regionLeft, savedTop = ss.regionTop, savedRight = ss.regionRight,
            savedBottom = ss.regionBottom;
  const int64_t left = std::max<int64_t>(savedLeft, x), top = std::max<int64_t>(savedTop, y);
  const int64_t right = std::min<int64_t>(savedRight, static_cast<int64_t>(x) + regionWidth);
  const int64_t bottom = std::min<int64_t>(savedBottom, static_cast<int64_t>(y) + regionHeight);
  if (right <= left || bottom <= top) return NothingVisible(graph);
  ChangeDrawRegion(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right), static_cast<int>(bottom));
  int result;
  const int64_t at = mirror ? static_cast<int64_t>(x) + regionX + regionWidth - g->width : static_cast<int64_t>(x) - regionX;
  const int64_t atY = static_cast<int64_t>(y) - regionY;
  if (at < INT32_MIN || at > INT32_MAX || atY < INT32_MIN || atY > INT32_MAX) {
    result = NothingVisible(graph);  // the graph lies far outside
  } else if (mirror) {
    result = DrawGraphMirrored(static_cast<int>(at), static_cast<int>(atY), graph, transparent);
  } else {
    result = DrawGraphAt(static_cast<int>(at), static_cast<int>(atY), graph, transparent);
  }
  ChangeDrawRegion(savedLeft, savedTop, savedRight, savedBottom);
  return result;
}

int DrawGraphRegionInRectF(float x1, float y1, float x2, float y2, int regionX, int regionY, int regionWidth,
                           int regionHeight, int graph, int transparent) {
  if (regionWidth <= 0 || regionHeight <= 0) return -1;
  GraphRecord* g = GetGraph(graph);
  if (!g || !g->set) return -1;
  // The region as a graph of its own that shares the textures, held here for the one draw.
  if (regionX < 0 || regionY < 0 || regionX >= g->width || regionY >= g->height) return -1;
  GraphRecord region = *g;
  region.x = g->x + regionX;
  region.y = g->y + regionY;
  region.width = std::min(regionWidth, g->width - regionX);
  region.height = std::min(regionHeight, g->height - regionY);
  GraphDrawPiece local[16];
  const int capacity = std::max(g->set->tileCount, 1);
  GraphDrawPiece* pieces =
      capacity <= 16 ? local
                     : static_cast<GraphDrawPiece*>(MemAlloc(static_cast<int>(sizeof(GraphDrawPiece)) * capacity,
                                                             __FILE__, __LINE__));
  if (!pieces) return -1;
  const int count = ComputeGraphDrawPieces(g->set, region.x, region.y, region.width, region.height, pieces, capacity);
  region.pieces = pieces;
  region.pieceCount = count < 0 ? 0 : count;
  const int result = DrawInRectCore(&region, x1, y1, x2, y2, graph, transparent, 0);
  if (pieces != local) MemFree(pieces);
  return result < 0 ? -1 : 0;
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int transparent) {
  for (float f : {x1, y1, x2, y2, x3, y3, x4, y4})
    if (!std::isfinite(f)) return -1;
  DrawSession s;
  RECT bounds = BoundsOf(x1, y1, x3, y3);
  const RECT other = BoundsOf(x2, y2, x4, y4);
  bounds = RECT{std::min(bounds.left, other.left), std::min(bounds.top, other.top), std::max(bounds.right, other.right),
                std::max(bounds.bottom, other.bottom)};
  const int begin = s.Begin(graph, transparent, 0, bounds);
  if (begin) return begin < 0 ? -1 : 0;
  const GraphRecord* g = s.graph;
  // Corners of the graph: top-left, top-right, bottom-right, bottom-left as passed.
  const P2 tl{x1 - 0.5f, y1 - 0.5f}, tr{x2 - 0.5f, y2 - 0.5f}, br{x3 - 0.5f, y3 - 0.5f}, bl{x4 - 0.5f, y4 - 0.5f};
  const float W = static_cast<float>(g->width), H = static_cast<float>(g->height);
  auto place = [&](float cx, float cy) {
    const float sx = cx / W, sy = cy / H;
    const P2 left = Lerp(tl, bl, sy), right = Lerp(tr, br, sy);
    return Lerp(left, right, sx);
  };
  for (int i = 0; i < g->pieceCount; ++i) {
    const GraphDrawPiece& p = g->pieces[i];
    P2 q[4];  // top-left, top-right, bottom-left, bottom-right of the piece
    if (g->pieceCount == 1) {
      q[0] = tl;
      q[1] = tr;
      q[2] = bl;
      q[3] = br;
    } else {
      for (int k = 0; k < 4; ++k) q[k] = place(p.corners[k].x, p.corners[k].y);
    }
    const float ex = (q[1].x - q[0].x) - (q[3].x - q[2].x), ey = (q[1].y - q[0].y) - (q[3].y - q[2].y);
    const float fx = (q[2].x - q[0].x) - (q[3].x - q[1].x), fy = (q[2].y - q[0].y) - (q[3].y - q[1].y);
    const bool parallelogram = std::fabs(ex) < 1.0f && std::fabs(ey) < 1.0f && std::fabs(fx) < 1.0f && std::fabs(fy) < 1.0f;
    if (parallelogram) {
      Corner c[4];
      for (int k = 0; k < 4; ++k) c[k] = Corner{q[k].x, q[k].y, p.corners[k].u, p.corners[k].v};
      const float cross = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
      if (cross >= 0) {
        const Corner tri[6] = {c[0], c[1], c[2], c[3], c[2], c[1]};
        s.Triangles(p, tri, 6);
      } else {
        // Mirrored on the screen: both triangles keep the same winding.
        const Corner tri[6] = {c[0], c[2], c[1], c[3], c[1], c[2]};
        s.Triangles(p, tri, 6);
      }
      continue;
    }
    // Any other quadrilateral: 8 x 8 vertices, 7 x 7 cells. Texture coordinates at the piece's
    // inner edges are pulled in a little so that a neighbouring tile does not bleed in.
    float u0 = p.corners[0].u, u1 = p.corners[1].u, v0 = p.corners[0].v, v1 = p.corners[2].v;
    const float pullU = 0.001f * (u1 - u0) / static_cast<float>(p.width);
    const float pullV = 0.001f * (v1 - v0) / static_cast<float>(p.height);
    if (u0 != 0.0f) u0 += pullU;
    if (u1 != 1.0f) u1 -= pullU;
    if (v0 != 0.0f) v0 += pullV;
    if (v1 != 1.0f) v1 -= pullV;
    Corner grid[8][8];
    for (int j = 0; j < 8; ++j) {
      const float t = static_cast<float>(j) / 7.0f;
      const P2 left = Lerp(q[0], q[2], t), right = Lerp(q[1], q[3], t);
      for (int k = 0; k < 8; ++k) {
        const float sk = static_cast<float>(k) / 7.0f;
        const P2 at = Lerp(left, right, sk);
        grid[j][k] = Corner{at.x, at.y, u0 + (u1 - u0) * sk, v0 + (v1 - v0) * t};
      }
    }
    Corner tri[6 * 7];
    for (int j = 0; j < 7; ++j) {
      int n = 0;
      for (int k = 0; k < 7; ++k) {
        const Corner &a = grid[j][k], &b = grid[j][k + 1], &c = grid[j + 1][k], &d = grid[j + 1][k + 1];
        tri[n++] = a;
        tri[n++] = b;
        tri[n++] = c;
        tri[n++] = d;
        tri[n++] = c;
        tri[n++] = b;
      }
      s.Triangles(p, tri, n);
    }
  }
  return 0;
}
