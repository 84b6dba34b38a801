// Building the pixel state of a draw from the device's render, stage and sampler states.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/device.h"
#include "platform/d3d9/pixel_key.h"
#include "platform/d3d9/shader_link.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace d3d9 {

PixelState::~PixelState() {
  for (SamplerView& s : samplers)
    if (s.texture) s.texture->Unbind();
}

// Makes a state as a new one is, ready to be filled again: its values back to their defaults,
// its textures let go of. (The samplers' other fields are all set when a state is filled; the
// texel caches are filled at the flush.)
static void Clean(PixelState& s) {
  static_cast<PixelStateValues&>(s) = PixelStateValues();
  for (SamplerView& v : s.samplers) {
    if (v.texture) v.texture->Unbind();
    v.texture = nullptr;
    v.kind = D3DRTYPE_TEXTURE;
  }
}

static bool UsesArg(const StageState& s, DWORD arg) {
  auto uses = [&](DWORD a) { return (a & D3DTA_SELECTMASK) == arg; };
  auto colorUses = [&]() {
    switch (s.colorOp) {
      case D3DTOP_SELECTARG1: return uses(s.colorArg[1]);
      case D3DTOP_SELECTARG2: return uses(s.colorArg[2]);
      case D3DTOP_MULTIPLYADD:
      case D3DTOP_LERP: return uses(s.colorArg[0]) || uses(s.colorArg[1]) || uses(s.colorArg[2]);
      default: return uses(s.colorArg[1]) || uses(s.colorArg[2]);
    }
  };
  auto alphaUses = [&]() {
    switch (s.alphaOp) {
      case D3DTOP_DISABLE: return false;
      case D3DTOP_SELECTARG1: return uses(s.alphaArg[1]);
      case D3DTOP_SELECTARG2: return uses(s.alphaArg[2]);
      case D3DTOP_MULTIPLYADD:
      case D3DTOP_LERP: return uses(s.alphaArg[0]) || uses(s.alphaArg[1]) || uses(s.alphaArg[2]);
      default: return uses(s.alphaArg[1]) || uses(s.alphaArg[2]);
    }
  };
  bool implicitTexture = arg == D3DTA_TEXTURE &&
                         (s.colorOp == D3DTOP_BLENDTEXTUREALPHA || s.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
                          s.alphaOp == D3DTOP_BLENDTEXTUREALPHA || s.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM ||
                          s.colorOp == D3DTOP_PREMODULATE);
  bool implicitDiffuse = arg == D3DTA_DIFFUSE &&
                         (s.colorOp == D3DTOP_BLENDDIFFUSEALPHA || s.alphaOp == D3DTOP_BLENDDIFFUSEALPHA);
  return colorUses() || alphaUses() || implicitTexture || implicitDiffuse;
}

void SamplerFromStates(const DWORD* st, SamplerView& v) {
  v.address[0] = st[D3DSAMP_ADDRESSU];
  v.address[1] = st[D3DSAMP_ADDRESSV];
  v.address[2] = st[D3DSAMP_ADDRESSW];
  v.magFilter = st[D3DSAMP_MAGFILTER];
  v.minFilter = st[D3DSAMP_MINFILTER];
  v.mipFilter = st[D3DSAMP_MIPFILTER];
  v.maxMipLevel = st[D3DSAMP_MAXMIPLEVEL];
  ColorToFloats(st[D3DSAMP_BORDERCOLOR], v.border);
}

// Bitwise equality of a few values (floats compared by their bits).
template <typename T>
static bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Whether two pixel states shade alike: every field a draw reads (the texel caches filled at
// the flush are not part of it).
static bool SameShading(const PixelState& a, const PixelState& b) {
  if (!SameBits(a.projected, b.projected) || !SameBits(a.projectedComponent, b.projectedComponent) ||
      a.shadeMode != b.shadeMode || a.clipLeft != b.clipLeft || a.clipTop != b.clipTop ||
      a.clipRight != b.clipRight || a.clipBottom != b.clipBottom)
    return false;
  if (a.zEnable != b.zEnable || a.zWrite != b.zWrite || a.zFunc != b.zFunc || !SameBits(a.depthBias, b.depthBias) ||
      !SameBits(a.slopeScaleDepthBias, b.slopeScaleDepthBias) || a.stencilEnable != b.stencilEnable ||
      a.twoSidedStencil != b.twoSidedStencil || a.stencilFail != b.stencilFail || a.stencilZFail != b.stencilZFail ||
      a.stencilPass != b.stencilPass || a.stencilFunc != b.stencilFunc || a.ccwStencilFail != b.ccwStencilFail ||
      a.ccwStencilZFail != b.ccwStencilZFail || a.ccwStencilPass != b.ccwStencilPass ||
      a.ccwStencilFunc != b.ccwStencilFunc || a.stencilRef != b.stencilRef || a.stencilMask != b.stencilMask ||
      a.stencilWriteMask != b.stencilWriteMask)
    return false;
  if (a.alphaTest != b.alphaTest || a.alphaFunc != b.alphaFunc || a.alphaRef != b.alphaRef || a.blend != b.blend ||
      a.separateAlpha != b.separateAlpha || a.srcBlend != b.srcBlend || a.destBlend != b.destBlend ||
      a.blendOp != b.blendOp || a.srcBlendAlpha != b.srcBlendAlpha || a.destBlendAlpha != b.destBlendAlpha ||
      a.blendOpAlpha != b.blendOpAlpha || !SameBits(a.blendFactor, b.blendFactor) ||
      a.colorWriteMask != b.colorWriteMask)
    return false;
  if (a.fogKind != b.fogKind || a.fogTableMode != b.fogTableMode || a.fogFromW != b.fogFromW ||
      !SameBits(a.fogColor, b.fogColor) || !SameBits(a.fogStart, b.fogStart) || !SameBits(a.fogEnd, b.fogEnd) ||
      !SameBits(a.fogDensity, b.fogDensity))
    return false;
  if (!SameBits(a.stages, b.stages) || a.stageCount != b.stageCount || !SameBits(a.textureFactor, b.textureFactor) ||
      a.specularAdd != b.specularAdd || a.usesTemp != b.usesTemp)
    return false;
  if (a.pixelProgram != b.pixelProgram || (a.psConstants == nullptr) != (b.psConstants == nullptr) ||
      (a.psConstants && !SameBits(*a.psConstants, *b.psConstants)) || !SameBits(a.psInputSlot, b.psInputSlot) ||
      a.extraCount != b.extraCount || !SameBits(a.extraUsage, b.extraUsage) || !SameBits(a.extraIndex, b.extraIndex) ||
      a.shaderFog != b.shaderFog)
    return false;
  for (int i = 0; i < 16; ++i) {
    const SamplerView &x = a.samplers[i], &y = b.samplers[i];
    if (x.texture != y.texture || x.kind != y.kind || !SameBits(x.address, y.address) || x.magFilter != y.magFilter ||
        x.minFilter != y.minFilter || x.mipFilter != y.mipFilter || !SameBits(x.lodBias, y.lodBias) ||
        x.maxMipLevel != y.maxMipLevel || !SameBits(x.border, y.border))
      return false;
  }
  return a.varyingMask == b.varyingMask && a.canDiscard == b.canDiscard && a.writesDepth == b.writesDepth;
}

std::shared_ptr<PixelState> Device::CurrentPixelState() {
  if (!pixelStateDirty_ && pixelState_) return pixelState_;
  // A state is filled in the one left over from the last call when that one matched a recent
  // state: most state changes come back to a state seen a moment ago, and a new 10 KB state
  // (its texel caches zeroed) for each would cost more than filling it.
  std::shared_ptr<PixelState> p = std::move(spareState_);
  const D3DFORMAT targetFormat = renderTarget_ ? renderTarget_->format() : D3DFMT_UNKNOWN;
  if (!p) p = std::make_shared<PixelState>();
  PixelState& s = *p;
  s.shadeMode = rs[D3DRS_SHADEMODE];
  // The pixels a primitive may touch: viewport and scissor, within the render target.
  const RECT area = DrawArea();
  int left = area.left, top = area.top, right = area.right, bottom = area.bottom;
  if (renderTarget_) {
    right = std::min(right, (int)renderTarget_->width());
    bottom = std::min(bottom, (int)renderTarget_->height());
  }
  s.clipLeft = left;
  s.clipTop = top;
  s.clipRight = std::max(left, right);
  s.clipBottom = std::max(top, bottom);

  const bool haveDepth = depthStencil_ != nullptr;
  s.zEnable = haveDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  s.zWrite = s.zEnable && rs[D3DRS_ZWRITEENABLE] != 0;
  s.zFunc = rs[D3DRS_ZFUNC];
  s.depthBias = StateFloat(rs[D3DRS_DEPTHBIAS]);
  s.slopeScaleDepthBias = StateFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  const bool haveStencil = haveDepth && GetFormatInfo(depthStencil_->format()).stencilBits > 0;
  s.stencilEnable = haveStencil && rs[D3DRS_STENCILENABLE] != 0;
  s.twoSidedStencil = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
  s.stencilFail = rs[D3DRS_STENCILFAIL];
  s.stencilZFail = rs[D3DRS_STENCILZFAIL];
  s.stencilPass = rs[D3DRS_STENCILPASS];
  s.stencilFunc = rs[D3DRS_STENCILFUNC];
  s.ccwStencilFail = rs[D3DRS_CCW_STENCILFAIL];
  s.ccwStencilZFail = rs[D3DRS_CCW_STENCILZFAIL];
  s.ccwStencilPass = rs[D3DRS_CCW_STENCILPASS];
  s.ccwStencilFunc = rs[D3DRS_CCW_STENCILFUNC];
  s.stencilRef = rs[D3DRS_STENCILREF];
  s.stencilMask = rs[D3DRS_STENCILMASK];
  s.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK];

  s.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  s.alphaFunc = rs[D3DRS_ALPHAFUNC];
  s.alphaRef = rs[D3DRS_ALPHAREF] & 0xff;
  s.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  s.separateAlpha = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
  s.srcBlend = rs[D3DRS_SRCBLEND];
  s.destBlend = rs[D3DRS_DESTBLEND];
  s.blendOp = rs[D3DRS_BLENDOP];
  s.srcBlendAlpha = rs[D3DRS_SRCBLENDALPHA];
  s.destBlendAlpha = rs[D3DRS_DESTBLENDALPHA];
  s.blendOpAlpha = rs[D3DRS_BLENDOPALPHA];
  // Both-alpha factors stand for a source and destination pair.
  auto both = [](DWORD& src, DWORD& dst) {
    if (src == D3DBLEND_BOTHSRCALPHA) {
      src = D3DBLEND_SRCALPHA;
      dst = D3DBLEND_INVSRCALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
      src = D3DBLEND_INVSRCALPHA;
      dst = D3DBLEND_SRCALPHA;
    }
  };
  both(s.srcBlend, s.destBlend);
  both(s.srcBlendAlpha, s.destBlendAlpha);
  ColorToFloats(rs[D3DRS_BLENDFACTOR], s.blendFactor);
  s.colorWriteMask = rs[D3DRS_COLORWRITEENABLE] & 0xf;

  if (rs[D3DRS_FOGENABLE]) {
    s.fogTableMode = rs[D3DRS_FOGTABLEMODE];
    s.fogKind = s.fogTableMode != D3DFOG_NONE ? 2 : 1;
    float fc[4];
    ColorToFloats(rs[D3DRS_FOGCOLOR], fc);
    std::memcpy(s.fogColor, fc, sizeof(s.fogColor));
    s.fogStart = StateFloat(rs[D3DRS_FOGSTART]);
    s.fogEnd = StateFloat(rs[D3DRS_FOGEND]);
    s.fogDensity = StateFloat(rs[D3DRS_FOGDENSITY]);
    // Table fog reads eye distance (w) under a perspective projection, depth otherwise.
    s.fogFromW = projection._34 != 0.0f && projection._44 != 1.0f;
  }

  ColorToFloats(rs[D3DRS_TEXTUREFACTOR], s.textureFactor);
  s.specularAdd = rs[D3DRS_SPECULARENABLE] != 0;

  // Samplers: the sixteen pixel samplers (stages 0..7 for fixed function).
  for (int i = 0; i < 16; ++i) {
    SamplerView& v = s.samplers[i];
    SamplerFromStates(samp[i], v);
    v.lodBias = StateFloat(samp[i][D3DSAMP_MIPMAPLODBIAS]);
    v.texture = textures[i];
    if (v.texture) {
      v.texture->Bind();
      v.kind = v.texture->Kind();
      v.maxMipLevel = std::max(v.maxMipLevel, v.texture->lod());
    }
  }

  uint32_t mask = 1u << kVarColor0;
  if (pixelShader) {
    const kyshader::Program& program = *pixelShader->program->runtime;
    s.pixelProgram = pixelShader->program->runtime;
    s.psConstants = std::make_shared<kyshader::ConstantBlock>();
    std::memset(s.psConstants.get(), 0, sizeof(kyshader::ConstantBlock));
    std::memcpy(s.psConstants->f, psConstF, sizeof(psConstF));
    std::memcpy(s.psConstants->i, psConstI, sizeof(psConstI));
    for (int i = 0; i < 16; ++i) s.psConstants->b[i] = psConstB[i] ? 1 : 0;
    const auto& inputs = program.PixelInputs();
    for (size_t i = 0; i < inputs.size() && i < 16; ++i) {
      const kyshader::PixelInputDecl& in = inputs[i];
      int slot = VaryingSlot(s, in.usage, in.usageIndex);
      if (slot < 0 && s.extraCount < kMaxVaryings - kVarExtra) {
        s.extraUsage[s.extraCount] = in.usage;
        s.extraIndex[s.extraCount] = in.usageIndex;
        slot = kVarExtra + s.extraCount++;
      }
      s.psInputSlot[i] = (int8_t)slot;
      if (slot >= 0) mask |= 1u << slot;
    }
    s.writesDepth = program.WritesDepth();
    s.canDiscard = program.UsesKill() || s.alphaTest;
    s.shaderFog = program.MajorVersion() < 3;
    if (!s.shaderFog) s.fogKind = 0;
  } else {
    // The texture stage cascade up to the first disabled colour operation.
    int count = 0;
    bool usesSpecular = false;
    for (int i = 0; i < 8; ++i) {
      const DWORD* t = tss[i];
      if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
      StageState& stage = s.stages[i];
      stage.colorOp = t[D3DTSS_COLOROP];
      stage.colorArg[0] = t[D3DTSS_COLORARG0];
      stage.colorArg[1] = t[D3DTSS_COLORARG1];
      stage.colorArg[2] = t[D3DTSS_COLORARG2];
      stage.alphaOp = t[D3DTSS_ALPHAOP];
      stage.alphaArg[0] = t[D3DTSS_ALPHAARG0];
      stage.alphaArg[1] = t[D3DTSS_ALPHAARG1];
      stage.alphaArg[2] = t[D3DTSS_ALPHAARG2];
      stage.resultArg = t[D3DTSS_RESULTARG];
      stage.texCoordIndex = t[D3DTSS_TEXCOORDINDEX];
      stage.transformFlags = t[D3DTSS_TEXTURETRANSFORMFLAGS];
      stage.bumpMat[0] = StateFloat(t[D3DTSS_BUMPENVMAT00]);
      stage.bumpMat[1] = StateFloat(t[D3DTSS_BUMPENVMAT01]);
      stage.bumpMat[2] = StateFloat(t[D3DTSS_BUMPENVMAT10]);
      stage.bumpMat[3] = StateFloat(t[D3DTSS_BUMPENVMAT11]);
      stage.bumpScale = StateFloat(t[D3DTSS_BUMPENVLSCALE]);
      stage.bumpOffset = StateFloat(t[D3DTSS_BUMPENVLOFFSET]);
      ColorToFloats(t[D3DTSS_CONSTANT], stage.constant);
      if (stage.resultArg == D3DTA_TEMP) s.usesTemp = true;
      if (UsesArg(stage, D3DTA_TEXTURE) && textures[i]) mask |= 1u << (kVarTex0 + i);
      if (UsesArg(stage, D3DTA_SPECULAR)) usesSpecular = true;
      const DWORD flags = stage.transformFlags;
      if (flags & D3DTTFF_PROJECTED) {
        // Divided by the last of the COUNTn components; other counts project nothing.
        const DWORD n = flags & 0xff;
        s.projected[i] = n >= 2 && n <= 4;
        s.projectedComponent[i] = s.projected[i] ? (int)n - 1 : 3;
      }
      ++count;
    }
    s.stageCount = count;
    if (s.specularAdd || usesSpecular) mask |= 1u << kVarColor1;
    s.canDiscard = s.alphaTest;
  }
  if (s.fogKind == 1) mask |= 1u << kVarFog;
  s.varyingMask = mask;
  // A state seen a moment ago is shared rather than kept twice: draws that alternate between
  // a few states then shade from a few warm copies.
  for (size_t i = 0; i < recentPixelStates_.size(); ++i) {
    // (Equal states drawn into targets of one format have one key, so the same routines.)
    const PixelRoutines* r = recentPixelStates_[i]->routines;
    if ((r ? r->key.targetFormat != (uint32_t)targetFormat : renderTarget_ != nullptr) ||
        !SameShading(*recentPixelStates_[i], s))
      continue;
    Clean(s);
    spareState_ = std::move(p);
    p = recentPixelStates_[i];
    std::rotate(recentPixelStates_.begin(), recentPixelStates_.begin() + (ptrdiff_t)i,
                recentPixelStates_.begin() + (ptrdiff_t)i + 1);
    pixelState_ = p;
    pixelStateDirty_ = false;
    return p;
  }
  // A new state: its routines by its key.
  if (renderTarget_) s.routines = RoutinesFor(MakePixelKey(s, targetFormat));
  constexpr size_t kRecentStates = 4;
  if (recentPixelStates_.size() == kRecentStates) recentPixelStates_.pop_back();
  recentPixelStates_.insert(recentPixelStates_.begin(), p);
  pixelState_ = p;
  pixelStateDirty_ = false;
  return p;
}

}  // namespace d3d9
