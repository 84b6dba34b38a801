// The fixed-function pixel stage: the texture stage cascade (every colour and alpha operation,
// arguments with complement and alpha replicate, the temporary register, the result
// argument), then the specular add.
#include <cmath>

#include "platform/d3d9/render.h"

namespace d3d9 {
namespace {

// Colours a quad of four pixels by running a chain of texture stages over its interpolated
// colours. Each stage refreshes the texture and constant sources, resolves its arguments from a
// table of sources, applies one colour and one alpha operation, and stores the clamped result in
// the current or the temporary register. Later stages read those registers, so stage order
// matters. After the last stage the specular colour may be added, and the current register becomes
// the quad's output.
struct Color4 {
  f4 c[4];  // r, g, b, a
};

inline Color4 Argument(DWORD arg, const Color4& diffuse, const Color4& specular, const Color4& current,
                       const Color4& texture, const Color4& temp, const Color4& factor, const Color4& constant) {
  Color4 r;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: r = diffuse; break;
    case D3DTA_CURRENT: r = current; break;
    case D3DTA_TEXTURE: r = texture; break;
    case D3DTA_TFACTOR: r = factor; break;
    case D3DTA_SPECULAR: r = specular; break;
    case D3DTA_TEMP: r = temp; break;
    case D3DTA_CONSTANT: r = constant; break;
    default: r = current; break;
  }
  if (arg & D3DTA_COMPLEMENT)
    for (f4& v : r.c) v = Splat(1.0f) - v;
  if (arg & D3DTA_ALPHAREPLICATE) r.c[0] = r.c[1] = r.c[2] = r.c[3];
  return r;
}

// One operation on one channel group: ch = 0..2 (colour) or 3 (alpha).
inline f4 Operate(DWORD op, const Color4& a0, const Color4& a1, const Color4& a2, int ch, f4 diffuseA, f4 textureA,
                  f4 factorA, f4 currentA) {
  // Both are read whatever the operation, so the caller must bind a1 and a2 even when the
  // operation ignores one.
  const f4 x = a1.c[ch], y = a2.c[ch];
  const f4 one = Splat(1.0f), half = Splat(0.5f);
  switch (op) {
    case D3DTOP_SELECTARG1: return x;
    case D3DTOP_SELECTARG2: return y;
    case D3DTOP_MODULATE: return x * y;
    case D3DTOP_MODULATE2X: return x * y * 2.0f;
    case D3DTOP_MODULATE4X: return x * y * 4.0f;
    case D3DTOP_ADD: return x + y;
    // The half makes the second argument a signed offset: x = 0.75 with y = 0.25 gives 0.5.
    case D3DTOP_ADDSIGNED: return x + y - half;
    case D3DTOP_ADDSIGNED2X: return (x + y - half) * 2.0f;
    case D3DTOP_SUBTRACT: return x - y;
    case D3DTOP_ADDSMOOTH: return x + y - x * y;
    case D3DTOP_BLENDDIFFUSEALPHA: return x * diffuseA + y * (one - diffuseA);
    case D3DTOP_BLENDTEXTUREALPHA: return x * textureA + y * (one - textureA);
    case D3DTOP_BLENDFACTORALPHA: return x * factorA + y * (one - factorA);
    // The first argument is taken as already multiplied by the texture alpha, so only the second
    // is scaled.
    case D3DTOP_BLENDTEXTUREALPHAPM: return x + y * (one - textureA);
    case D3DTOP_BLENDCURRENTALPHA: return x * currentA + y * (one - currentA);
    case D3DTOP_PREMODULATE: return x;
    // These four mix the first argument's alpha into the colour channels; on the alpha channel
    // they just pass the first argument through.
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return ch == 3 ? x : x + a1.c[3] * y;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return ch == 3 ? x : x * y + a1.c[3];
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return ch == 3 ? x : (one - a1.c[3]) * y + x;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return ch == 3 ? x : (one - x) * y + a1.c[3];
    case D3DTOP_MULTIPLYADD: return a0.c[ch] + x * y;
    case D3DTOP_LERP: return a0.c[ch] * x + (one - a0.c[ch]) * y;
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE: return currentA * 0.0f + a2.c[ch];  // bump mapping is not offered
    default: return x;
  }
}

// Stretches each channel from 0..1 to -1..1 before multiplying, hence the factor 4 (2 times 2).
// Red 1 against red 0, the others at 0.5, gives -1, which the caller clamps to 0.
inline f4 Dot3(const Color4& a, const Color4& b) {
  f4 s = Splat(0.0f);
  for (int c = 0; c < 3; ++c) s += (a.c[c] - 0.5f) * (b.c[c] - 0.5f) * 4.0f;
  return s;
}

// Which arguments an operation reads: bit 0 arg0, bit 1 arg1, bit 2 arg2.
inline int ArgumentsOf(DWORD op) {
  switch (op) {
    case D3DTOP_SELECTARG1:
    case D3DTOP_PREMODULATE: return 2;
    case D3DTOP_SELECTARG2: return 4;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: return 7;
    default: return 6;
  }
}

// An argument: a source as it is, or a modified copy in `scratch`.
inline const Color4& Resolve(DWORD arg, const Color4* const sources[8], Color4& scratch) {
  const Color4& base = *sources[(arg & D3DTA_SELECTMASK) <= D3DTA_CONSTANT ? (arg & D3DTA_SELECTMASK) : D3DTA_CURRENT];
  if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return base;
  scratch = base;
  // Complement comes before replicate, so with both flags an alpha of 0.25 puts 0.75 in every
  // channel.
  if (arg & D3DTA_COMPLEMENT)
    for (f4& v : scratch.c) v = Splat(1.0f) - v;
  if (arg & D3DTA_ALPHAREPLICATE) scratch.c[0] = scratch.c[1] = scratch.c[2] = scratch.c[3];
  return scratch;
}

class FixedFunction final : public PixelStage {
 public:
  void Shade(const PixelState& st, Quad& q) const override {
    Color4 diffuse, specular, current, temp, factor, texture, constant;
    const bool haveSpecular = (st.varyingMask >> kVarColor1) & 1;
    for (int c = 0; c < 4; ++c) {
      diffuse.c[c] = q.v[kVarColor0][c];
      specular.c[c] = haveSpecular ? q.v[kVarColor1][c] : Splat(0.0f);
      // A stage that reads the temporary register before one has written it gets zero.
      temp.c[c] = Splat(0.0f);
      factor.c[c] = Splat(st.textureFactor[c]);
    }
    // The first stage sees diffuse as its current colour, and with no stages diffuse is the
    // output.
    current = diffuse;
    // Indexed by D3DTA_DIFFUSE .. D3DTA_CONSTANT.
    const Color4* const sources[8] = {&diffuse, &current, &texture, &factor, &specular, &temp, &constant, &current};
    bool premodulate = false;
    Color4 premodulated, scratch[3];
    static const Color4 kZero = {};
    for (int i = 0; i < st.stageCount; ++i) {
      const StageState& s = st.stages[i];
      for (int c = 0; c < 4; ++c) constant.c[c] = Splat(s.constant[c]);
      // The stage's texture: white when none is bound.
      if ((st.varyingMask >> (kVarTex0 + i)) & 1) {
        f4 coord[3] = {q.v[kVarTex0 + i][0], q.v[kVarTex0 + i][1], q.v[kVarTex0 + i][2]};
        if (st.projected[i]) {
          const f4 d = q.v[kVarTex0 + i][st.projectedComponent[i]];
          for (f4& c : coord) c = c / d;
        }
        SampleQuad(st.samplers[i], coord, LodMode::kQuad, Splat(0.0f), texture.c);
      } else {
        for (f4& c : texture.c) c = Splat(1.0f);
      }
      // Must follow sampling and precede argument lookup, so that both the texture argument and
      // the texture alpha used for blending carry the factor. The flag is cleared, so it affects
      // one stage only.
      if (premodulate) {
        for (int c = 0; c < 4; ++c) texture.c[c] = texture.c[c] * premodulated.c[c];
        premodulate = false;
      }
      // Kept apart from the current register because the alpha operation still reads the old value
      // after the colour is done.
      Color4 result;
      const int colorArgs = s.colorOp == D3DTOP_DOTPRODUCT3 ? 6 : ArgumentsOf(s.colorOp);
      const Color4& c0 = (colorArgs & 1) ? Resolve(s.colorArg[0], sources, scratch[0]) : kZero;
      const Color4& c1 = (colorArgs & 2) ? Resolve(s.colorArg[1], sources, scratch[1]) : kZero;
      const Color4& c2 = (colorArgs & 4) ? Resolve(s.colorArg[2], sources, scratch[2]) : kZero;
      if (s.colorOp == D3DTOP_DOTPRODUCT3) {
        const f4 d = Clamp01(Dot3(c1, c2));
        // A colour dot product fills alpha too, and the stage's alpha operation is skipped.
        result.c[0] = result.c[1] = result.c[2] = result.c[3] = d;
      } else {
        for (int c = 0; c < 3; ++c)
          result.c[c] = Clamp01(Operate(s.colorOp, c0, c1, c2, c, diffuse.c[3], texture.c[3], factor.c[3], current.c[3]));
        if (s.alphaOp == D3DTOP_DISABLE) {
          result.c[3] = current.c[3];
        } else {
          const int alphaArgs = s.alphaOp == D3DTOP_DOTPRODUCT3 ? 6 : ArgumentsOf(s.alphaOp);
          // The scratch slots can be reused here because the colour channels are already computed.
          const Color4& a0 = (alphaArgs & 1) ? Resolve(s.alphaArg[0], sources, scratch[0]) : kZero;
          const Color4& a1 = (alphaArgs & 2) ? Resolve(s.alphaArg[1], sources, scratch[1]) : kZero;
          const Color4& a2 = (alphaArgs & 4) ? Resolve(s.alphaArg[2], sources, scratch[2]) : kZero;
          if (s.alphaOp == D3DTOP_DOTPRODUCT3)
            result.c[3] = Clamp01(Dot3(a1, a2));
          else
            result.c[3] = Clamp01(Operate(s.alphaOp, a0, a1, a2, 3, diffuse.c[3], texture.c[3], factor.c[3], current.c[3]));
        }
      }
      // The result is also stored as usual below; the copy waits to multiply the next stage's
      // texture.
      if (s.colorOp == D3DTOP_PREMODULATE) {
        premodulate = true;
        premodulated = result;
      }
      if (s.resultArg == D3DTA_TEMP)
        temp = result;
      else
        current = result;
    }
    // Alpha is left alone; a colour of 0.8 plus specular 0.5 clamps to 1.
    if (st.specularAdd)
      for (int c = 0; c < 3; ++c) current.c[c] = Clamp01(current.c[c] + specular.c[c]);
    for (int c = 0; c < 4; ++c) q.color[c] = current.c[c];
  }
};

}  // namespace

const PixelStage& FixedFunctionPixelStage() {
  // One shared instance serves every caller, since the class has no fields and Shade works in
  // locals and the quad.
  static const FixedFunction stage;
  return stage;
}

}  // namespace d3d9
