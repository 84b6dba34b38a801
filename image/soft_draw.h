// Software drawing of graphs: without a Direct3D device, graphs are software images (MEMIMG)
// and the draw calls put their pixels into the software screen (or a graph drawn into) with
// the same rules as the device path: pixel centres on integer coordinates, left and top edges
// inclusive, point sampling, the blend modes' factors with the device's arithmetic.
#pragma once

#include <cstdint>

#include "image/memimg.h"

// How one draw blends (what the draw settings say, resolved for the drawn graph).
struct SoftDrawState {
  int blendMode;        // 0..15
  int blendParam;       // 0..255, the alpha of the draw colour when the mode is not 0
  int red, green, blue;  // brightness 0..255
  int transparent;      // the draw asked for the graph's transparency
  int colorKeyed;       // the graph cuts its transparent colour out (transparent-colour test)
  int bilinear;         // the filter mode asks for bilinear filtering (not done in software)
  int alphaTestMode;    // -1: the library decides; 1..8 a comparison of the pixel's alpha
  int alphaTestParam;   // with this reference
};

// One vertex of a software draw: screen position and texel coordinates in 0..1 of the image.
struct SoftVertex {
  float x, y, u, v;
};

// Draws an axis-aligned quad: corners top-left, top-right, bottom-left, bottom-right as the
// device path builds them (positions with its -0.5 offsets). Pixels outside clip (left, top
// inclusive; right, bottom exclusive) are left alone.
void SoftDrawRectQuad(MEMIMG* dest, const RECT& clip, const MEMIMG* source, const SoftVertex corners[4],
                      const SoftDrawState& state);
// Draws a triangle list (count a multiple of 3).
void SoftDrawTriangles(MEMIMG* dest, const RECT& clip, const MEMIMG* source, const SoftVertex* vertices, int count,
                       const SoftDrawState& state);
// Whether the four corners form an axis-aligned rectangle (possibly mirrored).
bool SoftQuadIsAxisAligned(const SoftVertex corners[4]);
