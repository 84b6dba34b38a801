// Shader byte code intake, the linking of vertex outputs to pixel inputs, the pixel shader
// stage and the shaders' texture lookups.
#include "platform/d3d9/shader_link.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/sampler_fast.h"
#include "platform/d3d9/shader/shader_tokens.h"

namespace d3d9 {
namespace {

constexpr size_t kNotAnInstruction = ~size_t{0};

// The tokens that follow a version 1 instruction token: dcl has its usage and register, def
// its register and four values, the rest their destination and sources.
size_t VersionOneOperandCount(DWORD token) {
  if (token & 0x80000000u) return kNotAnInstruction;  // an operand where an instruction belongs
  const uint16_t opcode = static_cast<uint16_t>(token & 0xffff);
  if (opcode == kyshader::kOpDcl) return 2;
  if (opcode == kyshader::kOpDef) return 5;
  const kyshader::OpcodeInfo* info = kyshader::FindOpcode(opcode);
  if (!info) return kNotAnInstruction;
  return static_cast<size_t>(info->dst) + info->src;
}

}  // namespace

HRESULT CompileShader(const DWORD* function, bool pixel, DWORD capsVersion, std::vector<DWORD>* code,
                      std::shared_ptr<ShaderProgram>* program) {
  return CompileShader(function, ~size_t{0}, pixel, capsVersion, code, program);
}

HRESULT CompileShader(const DWORD* function, size_t availableTokens, bool pixel, DWORD capsVersion,
                      std::vector<DWORD>* code, std::shared_ptr<ShaderProgram>* program) {
  if (!function || availableTokens == 0) return D3DERR_INVALIDCALL;
  const DWORD version = function[0];
  if ((version >> 16) != (pixel ? 0xFFFFu : 0xFFFEu)) return D3DERR_INVALIDCALL;
  if ((version & 0xffff) > (capsVersion & 0xffff) || (capsVersion & 0xffff) == 0) return D3DERR_INVALIDCALL;
  // The API passes no size: walk the tokens to the end token. Comments carry their length in
  // bits 16..30; instructions of version 2 and later carry theirs in bits 24..27. Version 1 has
  // no length field there (operand tokens use those bits for modifiers, def's constants are
  // raw floats), so its instructions are stepped over by their opcode's operand count, as the
  // validator reads them. The bound keeps code without an end token from running on.
  const size_t limit = availableTokens < (1u << 20) ? availableTokens : (1u << 20);
  const bool counted = ((version >> 8) & 0xff) < 2;
  size_t i = 1;
  for (;;) {
    if (i >= limit) return D3DERR_INVALIDCALL;
    const DWORD token = function[i];
    if (token == 0x0000FFFFu) break;
    if ((token & 0x8000ffffu) == 0xFFFEu) {
      i += 1 + ((token >> 16) & 0x7fff);
    } else if (counted) {
      const size_t operands = VersionOneOperandCount(token);
      if (operands == kNotAnInstruction) return D3DERR_INVALIDCALL;
      i += 1 + operands;
    } else {
      i += 1 + ((token >> 24) & 0xf);
    }
  }
  std::string reason;
  std::shared_ptr<const kyshader::Program> runtime = kyshader::Program::Create(function, (i + 1) * sizeof(DWORD), &reason);
  if (!runtime || runtime->Kind() != (pixel ? kyshader::ShaderKind::Pixel : kyshader::ShaderKind::Vertex))
    return D3DERR_INVALIDCALL;
  code->assign(function, function + i + 1);
  auto p = std::make_shared<ShaderProgram>();
  p->pixel = pixel;
  p->version = version;
  p->runtime = std::move(runtime);
  *program = std::move(p);
  return D3D_OK;
}

int VaryingSlot(const PixelState& state, uint8_t usage, uint8_t index) {
  if (usage == kyshader::kUsageColor && index < 2) return kVarColor0 + index;
  if (usage == kyshader::kUsageTexCoord && index < 8) return kVarTex0 + index;
  if (usage == kyshader::kUsageFog && index == 0) return kVarFog;
  for (int i = 0; i < state.extraCount; ++i)
    if (state.extraUsage[i] == usage && state.extraIndex[i] == index) return kVarExtra + i;
  return -1;
}

// ---- texture lookups ----------------------------------------------------------------------

// The bound sampler a request reads, or null when none is bound there or its texture is not
// of the type the program declared.
const SamplerView* DeviceSampler::ViewFor(const kyshader::SampleRequest& r) const {
  const SamplerView* view = nullptr;
  if (r.sampler < 16) {
    view = pixel_ ? &pixel_[r.sampler] : nullptr;
  } else if (r.sampler >= D3DVERTEXTEXTURESAMPLER0 && r.sampler <= D3DVERTEXTEXTURESAMPLER3) {
    view = vertex_ ? &vertex_[r.sampler - D3DVERTEXTEXTURESAMPLER0] : nullptr;
  }
  const bool volume = view && view->kind == D3DRTYPE_VOLUMETEXTURE;
  const bool typeMatches = view && view->texture &&
                           ((r.type == kyshader::TextureType::Volume) == volume) &&
                           r.type != kyshader::TextureType::Cube;
  return typeMatches ? view : nullptr;
}

void DeviceSampler::SamplePair(const kyshader::SampleRequest& a, const kyshader::SampleRequest& b, float outA[4][4],
                               float outB[4][4]) {
  const SamplerView* view = ViewFor(a);
  FastLevel fast;
  bool linear;
  if (view && a.sampler == b.sampler && a.type == b.type && FastSingleLevel(*view, &fast, &linear)) {
    // One level and one filter of the fast fetch: Sample would take that level for every
    // lane whatever its level of detail, and the eight-lane fetch of the pair gives what two
    // four-lane fetches give.
    f4 ca[3], cb[3], ra[4], rb[4];
    for (int c = 0; c < 3; ++c) {
      std::memcpy(&ca[c], a.coord[c], sizeof(f4));
      std::memcpy(&cb[c], b.coord[c], sizeof(f4));
    }
    SampleQuadPair(*view, ca, cb, LodMode::kQuad, f4{}, f4{}, ra, rb);
    for (int c = 0; c < 4; ++c) {
      std::memcpy(outA[c], &ra[c], sizeof(f4));
      std::memcpy(outB[c], &rb[c], sizeof(f4));
    }
    return;
  }
  Sample(a, outA);
  Sample(b, outB);
}

void DeviceSampler::Sample(const kyshader::SampleRequest& r, float out[4][4]) {
  const SamplerView* view = ViewFor(r);
  const bool volume = view && view->kind == D3DRTYPE_VOLUMETEXTURE;
  if (!view) {
    for (int p = 0; p < 4; ++p) {
      out[0][p] = out[1][p] = out[2][p] = 0.0f;
      out[3][p] = 1.0f;
    }
    return;
  }
  f4 coord[3];
  for (int c = 0; c < 3; ++c) coord[c] = f4{r.coord[c][0], r.coord[c][1], r.coord[c][2], r.coord[c][3]};
  float lod[4];
  uint32_t single;
  bool singleLinear;
  if (view->levelCount != 0 && SingleLevel(*view, &single, &singleLinear)) {
    // One level and one filter whatever the level of detail: SampleAtLod takes them for any
    // value, so the derivatives' level is not worked out.
    for (int p = 0; p < 4; ++p) lod[p] = 0.0f;
  } else if (r.mode == kyshader::SampleMode::Level) {
    for (int p = 0; p < 4; ++p) lod[p] = r.lod[p];
  } else {
    const TextureBase::Texels& top = view->levels[0];
    const float size[3] = {(float)top.width, (float)top.height, (float)top.depth};
    const int dims = volume ? 3 : 2;
    for (int p = 0; p < 4; ++p) {
      float dx2 = 0, dy2 = 0;
      for (int c = 0; c < dims; ++c) {
        const float a = r.ddx[c][p] * size[c], b = r.ddy[c][p] * size[c];
        dx2 += a * a;
        dy2 += b * b;
      }
      const float rho2 = dx2 > dy2 ? dx2 : dy2;
      lod[p] = LodFromSquaredRate(rho2);
      if (r.mode == kyshader::SampleMode::Bias) lod[p] += r.lod[p];
    }
  }
  f4 result[4];
  SampleAtLod(*view, coord, lod, result);
  for (int c = 0; c < 4; ++c)
    for (int p = 0; p < 4; ++p) out[c][p] = result[c][p];
}

// ---- the pixel shader stage -----------------------------------------------------------------

namespace {

class ShaderStage final : public PixelStage {
 public:
  void Shade(const PixelState& st, Quad& q) const override { ShadeBatch(st, &q, 1); }

  void ShadeBatch(const PixelState& st, Quad* quads, int count) const override {
    thread_local kyshader::ShaderExecutor executor;
    thread_local std::vector<float> position, face, depth;
    thread_local std::vector<uint8_t> killed;
    const kyshader::Program& program = *st.pixelProgram;
    const auto& decls = program.PixelInputs();
    const size_t inputs = decls.size() < 16 ? decls.size() : 16;
    const size_t pixels = (size_t)count * 4;
    killed.assign((size_t)count, 0);
    // The inputs are read from the quads' own varyings and the colour goes straight back
    // into them: the runtime takes streams of whole quads.
    kyshader::InStream streams[16];
    for (size_t i = 0; i < inputs; ++i) {
      const int slot = st.psInputSlot[i];
      if (slot < 0) continue;  // not fed: (0, 0, 0, 1)
      streams[i].data = reinterpret_cast<const float*>(&quads[0].v[slot][0]);
      streams[i].stride = sizeof(Quad);
      streams[i].layout = kyshader::StreamLayout::Quads;
      streams[i].saturate = decls[i].usage == kyshader::kUsageColor;
    }
    kyshader::PixelRun run;
    run.quads = (size_t)count;
    run.inputs = streams;
    if (program.UsesPosition()) {
      position.resize(pixels * 4);
      for (int qi = 0; qi < count; ++qi)
        for (int p = 0; p < 4; ++p) {
          float* pos = &position[((size_t)qi * 4 + p) * 4];
          pos[0] = (float)(quads[qi].x + (p & 1));
          pos[1] = (float)(quads[qi].y + (p >> 1));
          pos[2] = pos[3] = 0.0f;
        }
      run.position.data = position.data();
    }
    if (program.UsesFace()) {
      face.resize(pixels * 4);
      for (int qi = 0; qi < count; ++qi)
        for (int p = 0; p < 4; ++p) {
          float* f = &face[((size_t)qi * 4 + p) * 4];
          f[0] = quads[qi].front ? 1.0f : -1.0f;
          f[1] = f[2] = f[3] = 0.0f;
        }
      run.face.data = face.data();
    }
    const bool writesDepth = program.WritesDepth();
    if (writesDepth) {
      depth.resize(pixels);
      for (int qi = 0; qi < count; ++qi)
        for (int p = 0; p < 4; ++p) depth[(size_t)qi * 4 + p] = quads[qi].z[p];
      run.depth = depth.data();
    }
    run.color[0].data = reinterpret_cast<float*>(&quads[0].color[0]);
    run.color[0].stride = sizeof(Quad);
    run.color[0].layout = kyshader::StreamLayout::Quads;
    run.killed = killed.data();
    DeviceSampler sampler(st.samplers, nullptr);
    run.sampler = &sampler;
    executor.RunPixels(program, *st.psConstants, run);
    for (int qi = 0; qi < count; ++qi) {
      Quad& q = quads[qi];
      if (writesDepth) {
        const float* d = &depth[(size_t)qi * 4];
        q.depth = f4{d[0], d[1], d[2], d[3]};
      } else {
        q.depth = q.z;
      }
      q.kill = killed[(size_t)qi] & 0xf;
    }
  }
};

}  // namespace

const PixelStage& ShaderPixelStage() {
  static const ShaderStage stage;
  return stage;
}

}  // namespace d3d9
