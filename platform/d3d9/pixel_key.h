// The pixel routines of a draw, chosen by a small key of the states they read.
//
// A pixel state (render.h) holds every value a draw is shaded with; its key holds only what
// decides which routine shades it (operations and arguments, texture formats, filters and
// addressing, alpha test, depth and stencil functions, blending, the write mask, fog, a shader
// or not, the target's format). The key is made once when a state is made, and the routines
// for it are looked up by value in a cache kept for the life of the process, so a draw under
// a new state costs a lookup, not a new selection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

struct PixelState;

// Plain bytes (no member initialisers): made by MakePixelKey, which zeroes it whole first, so
// that comparing and hashing its bytes is comparing and hashing its values.
struct PixelKey {
  uint32_t targetFormat;
  uint8_t shader;  // a pixel shader runs (the rest of the stage part is then zero)
  uint8_t stageCount, specularAdd, factorWhite;  // factorWhite: texture factor exactly 1
  struct Stage {
    uint8_t colorOp, colorArg[3], alphaOp, alphaArg[3], resultArg, projected;
  } stages[8];
  struct Sampler {
    uint32_t format;  // 0 when no texture is bound
    uint8_t kind, magFilter, minFilter, mipFilter, address[3], pad;
  } samplers[16];
  uint8_t alphaTest, alphaFunc;
  uint8_t zEnable, zWrite, zFunc, stencilEnable;
  uint8_t blend, separateAlpha, srcBlend, destBlend, blendOp;
  uint8_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  uint8_t colorWriteMask, fogKind, fogTableMode;
  uint8_t pad[7];  // to whole 64-bit words

  bool operator==(const PixelKey& o) const;
  size_t Hash() const;
};

// The key of a state drawn into a target of this format.
PixelKey MakePixelKey(const PixelState& state, D3DFORMAT targetFormat);

// What the key selects. The simple routine shades one texture stage under modulate/select
// operations (with or without depth; no blending, the alpha blend or the additive one); the direct
// routine, a refinement of it, makes point-sampled 2D sprites from bytes when the triangle's
// diffuse colour is white. Every other state takes the general path.
struct PixelRoutines {
  PixelKey key;
  bool simple = false;
  bool direct = false;  // the state allows the direct routine (the triangle and texture decide)
  bool depth = false;   // the simple routine runs the depth test
  bool blend = false;   // source factor SRCALPHA or ONE, destination INVSRCALPHA or ONE, ADD
  bool argb = false;    // else XRGB
  DWORD colorOp = 0, alphaOp = 0;
  int colorArg1 = 0, colorArg2 = 0, alphaArg1 = 0, alphaArg2 = 0;
  int coordCount = 3;  // the coordinates the texture reads (two for 2D textures)
  uint32_t ones = 0;   // the direct routine: the channels (as pixel bits) that come out as 255
};

// The routines for a key, from the cache (made on first use; never freed while the process
// runs, so the pointer stays good for every state that holds it). Thread-safe.
const PixelRoutines* RoutinesFor(const PixelKey& key);
// How many keys the cache holds (for tests).
size_t PixelRoutineCacheSize();

// Whether the specialised routines run (the test control turns them off to compare them with
// the general path).
bool UseSpecialisedPixelRoutines();

}  // namespace d3d9
