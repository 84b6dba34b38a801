// Pixel keys, the choice of routines they make, and the cache that keeps each choice.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/d3d9/pixel_key.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {

bool PixelKey::operator==(const PixelKey& o) const { return std::memcmp(this, &o, sizeof(PixelKey)) == 0; }

size_t PixelKey::Hash() const {
  // Over the key's 64-bit words (every byte is set: the key is zeroed before it is filled).
  static_assert(sizeof(PixelKey) % 8 == 0, "the key is hashed in 64-bit words");
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i < sizeof(PixelKey); i += 8) {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const uint8_t*>(this) + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return (size_t)h;
}

namespace {

// A state value in a byte of the key. Values past 254 are no value any routine is chosen for,
// and all become 255, so that no unknown value reads as a known one.
inline uint8_t Small(DWORD v) { return v > 254 ? 255 : (uint8_t)v; }

}  // namespace

PixelKey MakePixelKey(const PixelState& st, D3DFORMAT targetFormat) {
  PixelKey k;
  std::memset(&k, 0, sizeof(k));  // padding included, for the byte comparison and the hash
  k.targetFormat = (uint32_t)targetFormat;
  k.shader = st.pixelProgram != nullptr;
  if (!k.shader) {
    k.stageCount = Small(st.stageCount);
    k.specularAdd = st.specularAdd;
    k.factorWhite = st.textureFactor[0] == 1.0f && st.textureFactor[1] == 1.0f && st.textureFactor[2] == 1.0f &&
                    st.textureFactor[3] == 1.0f;
    for (int i = 0; i < st.stageCount; ++i) {
      const StageState& s = st.stages[i];
      PixelKey::Stage& ks = k.stages[i];
      ks.colorOp = Small(s.colorOp);
      ks.alphaOp = Small(s.alphaOp);
      for (int a = 0; a < 3; ++a) {
        ks.colorArg[a] = Small(s.colorArg[a]);
        ks.alphaArg[a] = Small(s.alphaArg[a]);
      }
      ks.resultArg = Small(s.resultArg);
      ks.projected = st.projected[i];
    }
  }
  for (int i = 0; i < 16; ++i) {
    const SamplerView& v = st.samplers[i];
    if (!v.texture) continue;
    PixelKey::Sampler& ks = k.samplers[i];
    ks.format = (uint32_t)v.texture->format();
    ks.kind = Small(v.kind);
    ks.magFilter = Small(v.magFilter);
    ks.minFilter = Small(v.minFilter);
    ks.mipFilter = Small(v.mipFilter);
    for (int a = 0; a < 3; ++a) ks.address[a] = Small(v.address[a]);
  }
  k.alphaTest = st.alphaTest;
  k.alphaFunc = Small(st.alphaFunc);
  k.zEnable = st.zEnable;
  k.zWrite = st.zWrite;
  k.zFunc = Small(st.zFunc);
  k.stencilEnable = st.stencilEnable;
  k.blend = st.blend;
  k.separateAlpha = st.separateAlpha;
  k.srcBlend = Small(st.srcBlend);
  k.destBlend = Small(st.destBlend);
  k.blendOp = Small(st.blendOp);
  k.srcBlendAlpha = Small(st.srcBlendAlpha);
  k.destBlendAlpha = Small(st.destBlendAlpha);
  k.blendOpAlpha = Small(st.blendOpAlpha);
  k.colorWriteMask = Small(st.colorWriteMask);
  k.fogKind = Small(st.fogKind);
  k.fogTableMode = Small(st.fogTableMode);
  return k;
}

namespace {

inline bool SimpleOp(DWORD op) {
  return op == D3DTOP_MODULATE || op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2;
}

// An argument without modifiers among diffuse, current (the diffuse colour in stage 0),
// texture and texture factor; -1 otherwise.
inline int SimpleArg(DWORD arg) {
  if (arg & ~(DWORD)D3DTA_SELECTMASK) return -1;
  if (arg == D3DTA_CURRENT) return D3DTA_DIFFUSE;
  return arg <= D3DTA_TFACTOR ? (int)arg : -1;
}

// Where one operation of the stage leads in the direct routine: 1 the texel's byte, 0 255, -1
// not direct. White stands for the diffuse colour and for a texture factor of 1.
inline int DirectOperation(DWORD op, int arg1, int arg2, bool factorWhite) {
  auto kind = [&](int arg) {
    return arg == D3DTA_TEXTURE ? 1 : (arg == D3DTA_DIFFUSE || (arg == D3DTA_TFACTOR && factorWhite)) ? 0 : -1;
  };
  if (op == D3DTOP_SELECTARG1) return kind(arg1);
  if (op == D3DTOP_SELECTARG2) return kind(arg2);
  const int a = kind(arg1), b = kind(arg2);  // modulate
  if (a < 0 || b < 0 || a + b > 1) return -1;
  return a + b;
}

inline bool FilterIsPoint(uint8_t f) {
  return f != D3DTEXF_LINEAR && f != D3DTEXF_ANISOTROPIC && f != D3DTEXF_PYRAMIDALQUAD && f != D3DTEXF_GAUSSIANQUAD;
}

inline bool FastAddressMode(uint8_t mode) {
  return mode == D3DTADDRESS_WRAP || mode == D3DTADDRESS_MIRROR || mode == D3DTADDRESS_CLAMP;
}

PixelRoutines Select(const PixelKey& k) {
  PixelRoutines r;
  r.key = k;
  // The simple routine: one fixed-function stage, no specular, fog, alpha test, stencil,
  // projection or write mask, a 32-bit target.
  if (k.shader || k.stageCount != 1 || k.specularAdd || k.fogKind != 0 || k.alphaTest || k.stencilEnable ||
      k.stages[0].projected || k.colorWriteMask != 0xf)
    return r;
  if (k.targetFormat != D3DFMT_A8R8G8B8 && k.targetFormat != D3DFMT_X8R8G8B8) return r;
  // Blending: none, or an addition of the source times its alpha or one and the destination
  // times one minus the source alpha or one (the alpha blend and the additive blend).
  const uint8_t srcA = k.separateAlpha ? k.srcBlendAlpha : k.srcBlend;
  const uint8_t destA = k.separateAlpha ? k.destBlendAlpha : k.destBlend;
  const uint8_t opA = k.separateAlpha ? k.blendOpAlpha : k.blendOp;
  auto srcOk = [](uint8_t f) { return f == D3DBLEND_SRCALPHA || f == D3DBLEND_ONE; };
  auto destOk = [](uint8_t f) { return f == D3DBLEND_INVSRCALPHA || f == D3DBLEND_ONE; };
  if (k.blend && (!srcOk(k.srcBlend) || !destOk(k.destBlend) || k.blendOp != D3DBLENDOP_ADD || !srcOk(srcA) ||
                  !destOk(destA) || opA != D3DBLENDOP_ADD))
    return r;
  const PixelKey::Stage& stage = k.stages[0];
  if (stage.resultArg == D3DTA_TEMP || !SimpleOp(stage.colorOp)) return r;
  DWORD alphaOp = stage.alphaOp;
  int a1 = SimpleArg(stage.alphaArg[1]), a2 = SimpleArg(stage.alphaArg[2]);
  if (alphaOp == D3DTOP_DISABLE) {
    // The alpha of the current colour (the diffuse alpha) goes through unchanged.
    alphaOp = D3DTOP_SELECTARG1;
    a1 = D3DTA_DIFFUSE;
    a2 = D3DTA_DIFFUSE;
  } else if (!SimpleOp(alphaOp)) {
    return r;
  }
  const int c1 = SimpleArg(stage.colorArg[1]), c2 = SimpleArg(stage.colorArg[2]);
  if ((stage.colorOp != D3DTOP_SELECTARG2 && c1 < 0) || (stage.colorOp != D3DTOP_SELECTARG1 && c2 < 0)) return r;
  if ((alphaOp != D3DTOP_SELECTARG2 && a1 < 0) || (alphaOp != D3DTOP_SELECTARG1 && a2 < 0)) return r;
  r.colorOp = stage.colorOp;
  r.alphaOp = alphaOp;
  r.colorArg1 = c1 < 0 ? 0 : c1;
  r.colorArg2 = c2 < 0 ? 0 : c2;
  r.alphaArg1 = a1 < 0 ? 0 : a1;
  r.alphaArg2 = a2 < 0 ? 0 : a2;
  r.coordCount = k.samplers[0].kind == D3DRTYPE_TEXTURE ? 2 : 3;
  r.blend = k.blend;
  r.argb = k.targetFormat == D3DFMT_A8R8G8B8;
  r.depth = k.zEnable;
  r.simple = true;
  // The direct routine: no depth, no blending or the alpha blend (its byte form is proven for
  // that one), a 2D texture sampled with one point filter and fast addressing, and operations
  // that make each channel the texel's byte or 255.
  const bool alphaBlend = k.srcBlend == D3DBLEND_SRCALPHA && k.destBlend == D3DBLEND_INVSRCALPHA &&
                          srcA == D3DBLEND_SRCALPHA && destA == D3DBLEND_INVSRCALPHA;
  const PixelKey::Sampler& smp = k.samplers[0];
  if (k.zEnable || (k.blend && !alphaBlend) || smp.format == 0 || smp.kind != D3DRTYPE_TEXTURE || smp.magFilter != smp.minFilter ||
      !FilterIsPoint(smp.magFilter) || !FastAddressMode(smp.address[0]) || !FastAddressMode(smp.address[1]))
    return r;
  const int color = DirectOperation(r.colorOp, r.colorArg1, r.colorArg2, k.factorWhite);
  const int alpha = DirectOperation(r.alphaOp, r.alphaArg1, r.alphaArg2, k.factorWhite);
  if (color < 0 || alpha < 0) return r;
  r.ones = (color ? 0u : 0x00ffffffu) | (alpha ? 0u : 0xff000000u);
  r.direct = true;
  return r;
}

struct KeyHash {
  size_t operator()(const PixelKey& k) const { return k.Hash(); }
};

struct Cache {
  std::mutex mutex;
  std::unordered_map<PixelKey, std::unique_ptr<PixelRoutines>, KeyHash> routines;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // lives to the end of the process: states may outlive statics
  return *cache;
}

std::atomic<bool>& SpecialisedFlag() {
  static std::atomic<bool> flag{true};
  return flag;
}

}  // namespace

const PixelRoutines* RoutinesFor(const PixelKey& key) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.routines.find(key);
  if (it != c.routines.end()) return it->second.get();
  auto made = std::make_unique<PixelRoutines>(Select(key));
  const PixelRoutines* p = made.get();
  c.routines.emplace(key, std::move(made));
  return p;
}

size_t PixelRoutineCacheSize() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.routines.size();
}

bool UseSpecialisedPixelRoutines() { return SpecialisedFlag().load(std::memory_order_relaxed); }

}  // namespace d3d9

void D3D9TestUseSpecialisedPixelRoutines(bool enable) { d3d9::SpecialisedFlag().store(enable); }
