// The sampler's fast fetch: one 2D level of 32-bit 0xAARRGGBB texels (A8R8G8B8 as stored, and
// every other 8-bit-per-channel, 16-bit or DXT format as the texture's decoded copy) with
// wrap, mirror or clamp addressing, for one 2x2 quad or two. It computes exactly what the
// general per-texel path computes - the same texel addresses, the same byte-to-float unpack
// (byte * (1/255)) and the same float lerps in the same order - only several lanes at a time.
//
// The baseline forms live in sampler.cpp, the AVX2 forms in sampler_avx2.cpp; SampleQuad and
// SampleQuadPair choose between them with UseAvx2(). Tests reach the forms directly through
// this header to compare them with the general path bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/d3d9/render.h"
#include "platform/d3d9/texel_address.h"

namespace d3d9 {

struct FastLevel {
  const uint32_t* data = nullptr;
  int width = 0, height = 0;
  int stride = 0;        // texels from one row to the next
  int strideShift = -1;  // log2(stride) when stride is a power of two, else -1
  int maskU = -1, maskV = -1;  // size - 1 for a power-of-two size, else -1
  DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
};

// Fills `level` and returns true when the fast fetch serves this level and these states.
inline bool FastLevelFor(const SamplerView& s, const TextureBase::Texels& t, FastLevel* level) {
  if (t.floats || t.depth > 1 || !FastAddressable(s.address[0]) || !FastAddressable(s.address[1])) return false;
  FastLevel& L = *level;
  L.data = static_cast<const uint32_t*>(t.data);
  L.width = (int)t.width;
  L.height = (int)t.height;
  L.stride = (int)t.rowStride;
  L.strideShift = L.stride > 0 && (L.stride & (L.stride - 1)) == 0 ? __builtin_ctz((unsigned)L.stride) : -1;
  L.maskU = (L.width & (L.width - 1)) == 0 ? L.width - 1 : -1;
  L.maskV = (L.height & (L.height - 1)) == 0 ? L.height - 1 : -1;
  L.addressU = s.address[0];
  L.addressV = s.address[1];
  return true;
}

// The one level and filter a sampler reads whatever the level of detail, if it has one.
inline bool SingleLevel(const SamplerView& s, uint32_t* level, bool* linear) {
  const uint32_t base = std::min<uint32_t>(s.maxMipLevel, s.levelCount - 1);
  if (!((s.mipFilter == D3DTEXF_NONE || base == s.levelCount - 1) && s.magFilter == s.minFilter)) return false;
  const DWORD f = s.magFilter;
  *level = base;
  *linear = f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC || f == D3DTEXF_PYRAMIDALQUAD || f == D3DTEXF_GAUSSIANQUAD;
  return true;
}

// The fast fetch's level when a sampler reads one level with one filter whatever the level of
// detail (the common 2D and model case), so that the quad needs no level of detail at all.
__attribute__((always_inline)) inline bool FastSingleLevel(const SamplerView& s, FastLevel* fast, bool* linear) {
  uint32_t base;
  return s.texture && s.levelCount != 0 && s.kind != D3DRTYPE_VOLUMETEXTURE && SingleLevel(s, &base, linear) &&
         FastLevelFor(s, s.levels[base], fast);
}

// SampleQuad and SampleQuadPair in AVX2 for a sampler with a fast single level (false, and
// nothing written, for any other).
bool SampleQuadFastAvx2(const SamplerView& s, const f4 coord[2], f4 out[4]);
bool SampleQuadPairFastAvx2(const SamplerView& s, const f4 coordA[2], const f4 coordB[2], f4 outA[4], f4 outB[4]);

// One quad (coord[0] = u, coord[1] = v for the four lanes); out: red, green, blue, alpha.
void FetchQuadFast(const FastLevel& level, bool linear, const f4 coord[2], f4 out[4]);
void FetchQuadFastAvx2(const FastLevel& level, bool linear, const f4 coord[2], f4 out[4]);
// Two quads at once (eight lanes: a's four, then b's four); the same values as two calls of
// FetchQuadFast.
void FetchQuadPairFastAvx2(const FastLevel& level, bool linear, const f4 coordA[2], const f4 coordB[2], f4 outA[4],
                           f4 outB[4]);

// The general path for every lane of a quad: the reference the fast forms are tested against.
void SampleQuadReference(const SamplerView& s, const f4 coord[3], LodMode mode, f4 lodValue, f4 out[4]);

// Texel positions of a bilinear fetch for four or eight lanes (F = f4 or f8): the offsets of
// the rows above and below the sample point and the columns left and right of it, after
// addressing, and the weights between them. Shared by the baseline and AVX2 forms so that
// both address alike.
template <class F>
struct BilinearTaps {
  LanesOf<F> rowA, rowB;  // row offsets (row * stride)
  LanesOf<F> xa, xb;      // columns
  F ax, ay;               // weights of the right column and of the lower row
};

template <class I>
__attribute__((always_inline)) inline I RowOffset(const FastLevel& L, I row) {
  return L.strideShift >= 0 ? row << L.strideShift : row * L.stride;
}

template <class F>
__attribute__((always_inline)) inline BilinearTaps<F> BilinearTapsFor(const FastLevel& L, F u, F v) {
  using I = LanesOf<F>;
  // Coordinates in texels, kept finite and inside the range integers hold; texel centres at
  // half-integer coordinates.
  const F x = TexelCoordinate(u, L.width) - 0.5f, y = TexelCoordinate(v, L.height) - 0.5f;
  const I x0 = FloorToInt(x), y0 = FloorToInt(y);
  BilinearTaps<F> t;
  t.ax = x - __builtin_convertvector(x0, F);
  t.ay = y - __builtin_convertvector(y0, F);
  t.xa = FastAddressQ(L.addressU, x0, L.width, L.maskU);
  t.xb = FastAddressQ(L.addressU, x0 + 1, L.width, L.maskU);
  t.rowA = RowOffset(L, FastAddressQ(L.addressV, y0, L.height, L.maskV));
  t.rowB = RowOffset(L, FastAddressQ(L.addressV, y0 + 1, L.height, L.maskV));
  return t;
}

// Whether every lane's right texel follows its left one in memory (no wrap or clamp between
// them), so that one 8-byte load per row and lane reads both.
template <class F>
__attribute__((always_inline)) inline bool AllAdjacent(const BilinearTaps<F>& t) {
  const LanesOf<F> apart = t.xb - t.xa - 1;
  if constexpr (sizeof(F) == 32) {
    const i4 either = __builtin_shufflevector(apart, apart, 0, 1, 2, 3) | __builtin_shufflevector(apart, apart, 4, 5, 6, 7);
    return NoLane(either);
  } else {
    return NoLane(apart);
  }
}

// The texel index of a point fetch, per lane.
template <class F>
__attribute__((always_inline)) inline LanesOf<F> PointTexels(const FastLevel& L, F u, F v) {
  const LanesOf<F> x = FastAddressQ(L.addressU, FloorToInt(TexelCoordinate(u, L.width)), L.width, L.maskU);
  const LanesOf<F> y = FastAddressQ(L.addressV, FloorToInt(TexelCoordinate(v, L.height)), L.height, L.maskV);
  return RowOffset(L, y) + x;
}

}  // namespace d3d9
