// Vertex layouts: FVF codes and vertex declarations, both checked the way Direct3D 9 checks
// them, decoded into one list of elements.
#include <algorithm>

#include "platform/d3d9/objects.h"

namespace d3d9 {

// Turns a Direct3D 9 vertex description into one VertexLayout, starting either from an FVF code or
// from an array of declaration elements. The FVF path invents the offsets, packing everything into
// stream 0 with the byte sizes from this table, while the declaration path takes streams and
// offsets as given and only validates them. Both paths clear the layout first and fill it as they
// go, so after a false return it may hold a partial list and must not be used.
uint32_t DeclTypeSize(uint8_t type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR: return 4;
    case D3DDECLTYPE_UBYTE4: return 4;
    case D3DDECLTYPE_SHORT2: return 4;
    case D3DDECLTYPE_SHORT4: return 8;
    case D3DDECLTYPE_UBYTE4N: return 4;
    case D3DDECLTYPE_SHORT2N: return 4;
    case D3DDECLTYPE_SHORT4N: return 8;
    case D3DDECLTYPE_USHORT2N: return 4;
    case D3DDECLTYPE_USHORT4N: return 8;
    case D3DDECLTYPE_UDEC3: return 4;
    case D3DDECLTYPE_DEC3N: return 4;
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

bool LayoutFromFVF(DWORD fvf, VertexLayout* layout, UINT* stride) {
  layout->elements.clear();
  layout->pretransformed = false;
  layout->streamMask = 0;
  if (fvf & (D3DFVF_RESERVED0 | 0xff000000u)) return false;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  const DWORD lastBeta = fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
  // The two flags name rival formats for the same last weight, so at most one may be set.
  if (lastBeta == (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) return false;
  const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (texCount > 8) return false;
  // Texture-coordinate size bits beyond the coordinate count must be clear.
  for (DWORD i = texCount; i < 8; ++i)
    if ((fvf >> (16 + 2 * i)) & 3) return false;
  uint16_t offset = 0;
  // Appends at the running offset, then advances it, so the order of the calls below is the order
  // in memory. XYZ, a normal and one two-float coordinate set land at 0, 12 and 24, and the stride
  // becomes 32.
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
    layout->elements.push_back(VertexElement{0, offset, type, usage, index});
    offset = (uint16_t)(offset + DeclTypeSize(type));
  };
  int weights = 0;
  switch (position) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZRHW:
      add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
      layout->pretransformed = true;
      break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZB1: weights = 1; break;
    case D3DFVF_XYZB2: weights = 2; break;
    case D3DFVF_XYZB3: weights = 3; break;
    case D3DFVF_XYZB4: weights = 4; break;
    case D3DFVF_XYZB5: weights = 5; break;
    default: return false;
  }
  // The last-beta flags reinterpret a blend weight, so they mean nothing for a position format
  // without weights.
  if (lastBeta && weights == 0) return false;
  if (weights) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    // With a last-beta flag the final weight slot holds packed indices instead of a float. XYZB3
    // with UBYTE4 gives a position at 0, two weights at 12 and indices at 20, 24 bytes in all;
    // XYZB1 with a flag leaves no weights, only indices.
    int plain = lastBeta ? weights - 1 : weights;
    if (plain > 4) return false;  // five floats of weights do not exist without indices
    // Relies on FLOAT1 to FLOAT4 being consecutive values: two weights give FLOAT1 + 1, which is
    // FLOAT2.
    if (plain > 0) add((uint8_t)(D3DDECLTYPE_FLOAT1 + plain - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
    if (lastBeta)
      add(lastBeta == D3DFVF_LASTBETA_UBYTE4 ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
          D3DDECLUSAGE_BLENDINDICES, 0);
  }
  if (fvf & D3DFVF_NORMAL) {
    if (position == D3DFVF_XYZRHW) return false;
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  }
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  for (DWORD i = 0; i < texCount; ++i) {
    // Indexed by the two size bits of each set; code 0 is two floats, so a set whose bits are left
    // clear gets FLOAT2.
    static const uint8_t kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    add(kTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, (uint8_t)i);
  }
  // An FVF of 0 succeeds with no elements, a zero mask and a zero stride.
  if (!layout->elements.empty()) layout->streamMask = 1;
  if (stride) *stride = offset;
  return true;
}

// The count must leave out the D3DDECL_END terminator, whose stream number and unused type would
// fail the checks below.
bool LayoutFromDeclaration(const D3DVERTEXELEMENT9* e, size_t count, VertexLayout* layout) {
  layout->elements.clear();
  layout->pretransformed = false;
  layout->streamMask = 0;
  for (size_t i = 0; i < count; ++i) {
    const D3DVERTEXELEMENT9& d = e[i];
    if (d.Stream >= 16 || d.Type >= D3DDECLTYPE_UNUSED || d.Usage > D3DDECLUSAGE_SAMPLE ||
        d.UsageIndex > MAXD3DDECLUSAGEINDEX || d.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED)
      return false;
    if (d.Offset & 3) return false;
    if (d.Usage == D3DDECLUSAGE_POSITIONT && d.UsageIndex != 0) return false;
    // A usage and index pair must be unique across the whole declaration, even when the two
    // elements sit in different streams.
    for (const VertexElement& other : layout->elements)
      if (other.usage == d.Usage && other.usageIndex == d.UsageIndex) return false;
    layout->elements.push_back(VertexElement{d.Stream, d.Offset, d.Type, d.Usage, d.UsageIndex});
    // The range check above keeps this shift below 16; streams 0 and 2 give a mask of 5.
    layout->streamMask |= 1u << d.Stream;
    if (d.Usage == D3DDECLUSAGE_POSITIONT) layout->pretransformed = true;
  }
  return true;
}

}  // namespace d3d9
