// Direct3D 9 shader programs in the software device.
//
// What the device does with a shader, in order:
//   1. CreateVertexShader / CreatePixelShader: Program::Create(tokens, size, &reason). The byte
//      code is parsed, validated for its version and decoded once into a compact internal form.
//      Refused code returns nullptr and a one-line reason; the device then returns an error.
//   2. SetVertexDeclaration + SetVertexShader: match the declaration's elements to
//      Program::VertexInputs() by usage and usage index, and decode each element into four
//      floats per vertex (FLOAT1-4, D3DCOLOR, UBYTE4, SHORT2/4 and their normalised forms are
//      the device's job; a missing component reads as 0, a missing w as 1).
//   3. Draw: one ShaderExecutor per worker thread. RunVertices() over the vertices the draw
//      needs; the outputs (Program::VertexOutputs(), by semantic) go to clipping and the
//      rasterizer. RunPixels() over 2x2 quads of pixels; the inputs are the attributes the
//      pixel shader declares (Program::PixelInputs(), by semantic), interpolated per pixel.
//      Texture instructions call the device's ShaderSampler, four pixels at a time.
//
// Everything is thread-safe in this sense: a Program is immutable after Create and may be
// shared by every thread; a ConstantBlock is only read while shaders run; a ShaderExecutor
// holds the scratch registers of one thread and must not be used by two threads at once.
//
// Numbers used here are those of the byte code: register numbers, declaration usages
// (D3DDECLUSAGE: position 0, blend weight 1, blend indices 2, normal 3, point size 4,
// texture coordinate 5, tangent 6, binormal 7, tessellation factor 8, transformed position 9,
// colour 10, fog 11, depth 12, sample 13) and sampler texture types (2D 2, cube 3, volume 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kyshader {

struct DecodedProgram;  // the compact internal form (shader_decoded.h)
class CompiledShader;   // the program as machine code (shader_jit.h)

enum class ShaderKind : uint8_t { Vertex = 0, Pixel = 1 };

// Declaration usages, as numbered in vertex declarations and in dcl tokens.
enum DeclUsage : uint8_t {
  kUsagePosition = 0,
  kUsageBlendWeight = 1,
  kUsageBlendIndices = 2,
  kUsageNormal = 3,
  kUsagePointSize = 4,
  kUsageTexCoord = 5,
  kUsageTangent = 6,
  kUsageBinormal = 7,
  kUsageTessFactor = 8,
  kUsagePositionT = 9,
  kUsageColor = 10,
  kUsageFog = 11,
  kUsageDepth = 12,
  kUsageSample = 13,
};

// Texture type of a sampler declaration (dcl_2d, dcl_cube, dcl_volume). Unknown only in
// programs that sample without declaring, which validation refuses, so in practice never.
enum class TextureType : uint8_t { Unknown = 0, Texture2D = 2, Cube = 3, Volume = 4 };

// Register counts of the constant block.
constexpr int kVertexFloatConstants = 256;
constexpr int kPixelFloatConstants = 224;
constexpr int kIntConstants = 16;
constexpr int kBoolConstants = 16;

// The constants a shader runs with: the device's SetVertexShaderConstantF/I/B (or the pixel
// ones) values. The program's own def/defi/defb values take precedence over these while the
// program runs (the device never has to merge them, and GetXxxShaderConstant still reports
// the device's values, as Direct3D does). Pixel programs use f[0..223].
struct ConstantBlock {
  float f[kVertexFloatConstants][4];
  int32_t i[kIntConstants][4];
  int32_t b[kBoolConstants];  // 0 false, anything else true
};

// One vertex input: "dcl_<usage><index> v<reg>[.mask]". The device feeds register `reg`
// from the declaration element with the same usage and usage index.
struct VertexInputDecl {
  uint8_t usage;       // DeclUsage
  uint8_t usageIndex;  // 0..15
  uint8_t reg;         // v register, 0..15
  uint8_t mask;        // components declared (bit 0 x .. bit 3 w)
};

// One vertex output, described by its semantic for every version:
//   vs_1_1 .. vs_2_x: the fixed registers the code writes: oPos (position 0), oD0/oD1
//     (colour 0/1), oT0..oT7 (texture coordinate 0..7), oFog (fog 0, in x), oPts (point
//     size 0, in x). Listed in that order; `reg` is their slot in that order (0 oPos,
//     1..2 oD, 3..10 oT, 11 oFog, 12 oPts). The mask is the union of the written components.
//   vs_3_0: every "dcl_<usage><index> o<reg>[.mask]"; `reg` is o0..o11. Two entries may share
//     a register with different masks (packed outputs); each entry receives the whole register.
// Components keep their positions: an entry with mask .zw carries its values in z and w.
struct VertexOutputDecl {
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t reg;
  uint8_t mask;
};

// One pixel input, described by its semantic:
//   ps_2_0 / ps_2_x: "dcl v0|v1" (colour 0/1, reg 0..1) and "dcl t<n>" (texture coordinate n,
//     reg 2+n). Colour inputs are expected clamped to [0, 1] by the device, as Direct3D does.
//   ps_3_0: "dcl_<usage><index> v<reg>[.mask]" (reg 0..9).
// `centroid` asks for centroid sampling of the attribute (the device may treat it as centre
// sampling when there is no multisampling).
struct PixelInputDecl {
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t reg;
  uint8_t mask;
  bool centroid;
};

// One sampler the program declares: "dcl_2d s<index>" and so on.
struct SamplerDecl {
  uint8_t index;  // s register: 0..15 pixel, 0..3 vertex (device sampler 257 + index)
  TextureType type;
};

// Constants the program defines for itself (def, defi, defb).
struct FloatDef {
  uint16_t reg;
  float value[4];
};
struct IntDef {
  uint16_t reg;
  int32_t value[4];
};
struct BoolDef {
  uint16_t reg;
  bool value;
};

// A validated, decoded shader program. Immutable; share it freely between threads.
class Program {
 public:
  // Parses, validates and decodes `sizeBytes` bytes of byte code (a version token, then
  // instructions, comments and declarations, then the 0x0000FFFF end token; bytes after the
  // end token are ignored). Returns nullptr and sets *reason (when not null) to a short
  // English sentence naming the first problem, e.g. "token 12 (mad): r40 is out of range for
  // vs_2_0 (r0..r11)". Never reads outside the buffer.
  static std::shared_ptr<const Program> Create(const void* code, size_t sizeBytes, std::string* reason);

  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ShaderKind Kind() const { return kind_; }
  int MajorVersion() const { return major_; }
  int MinorVersion() const { return minor_; }  // 1 for the 2_x profiles
  uint32_t VersionToken() const { return versionToken_; }
  // The byte code as given, up to and including the end token (what GetFunction returns).
  const std::vector<uint32_t>& Tokens() const { return tokens_; }

  const std::vector<VertexInputDecl>& VertexInputs() const { return vertexInputs_; }
  const std::vector<VertexOutputDecl>& VertexOutputs() const { return vertexOutputs_; }
  const std::vector<PixelInputDecl>& PixelInputs() const { return pixelInputs_; }
  const std::vector<SamplerDecl>& Samplers() const { return samplers_; }
  const std::vector<FloatDef>& FloatDefs() const { return floatDefs_; }
  const std::vector<IntDef>& IntDefs() const { return intDefs_; }
  const std::vector<BoolDef>& BoolDefs() const { return boolDefs_; }

  // Pixel programs: the colour outputs written (bit n = oCn), whether oDepth is written,
  // whether texkill occurs, whether vPos / vFace are read.
  uint8_t ColorOutputMask() const { return colorOutputs_; }
  bool WritesDepth() const { return writesDepth_; }
  bool UsesKill() const { return usesKill_; }
  bool UsesPosition() const { return usesVPos_; }
  bool UsesFace() const { return usesVFace_; }

  // Writes the program's def/defi/defb values over `block` (for a device that wants to show
  // the effective values; running does not need it).
  void ApplyDefinitions(ConstantBlock& block) const;

  const DecodedProgram& Decoded() const { return *decoded_; }

 private:
  Program();
  friend struct ProgramBuilder;
  friend struct CreateResult CreateProgramFromTokens(const uint32_t* tokens, size_t count);
  friend struct JitCache;

  ShaderKind kind_ = ShaderKind::Vertex;
  int major_ = 0, minor_ = 0;
  uint32_t versionToken_ = 0;
  std::vector<uint32_t> tokens_;
  std::vector<VertexInputDecl> vertexInputs_;
  std::vector<VertexOutputDecl> vertexOutputs_;
  std::vector<PixelInputDecl> pixelInputs_;
  std::vector<SamplerDecl> samplers_;
  std::vector<FloatDef> floatDefs_;
  std::vector<IntDef> intDefs_;
  std::vector<BoolDef> boolDefs_;
  uint8_t colorOutputs_ = 0;
  bool writesDepth_ = false, usesKill_ = false, usesVPos_ = false, usesVFace_ = false;
  std::unique_ptr<DecodedProgram> decoded_;
  // The compiled code, made on first use by any thread and freed with the program.
  mutable std::once_flag compileOnce_;
  mutable std::unique_ptr<CompiledShader> compiled_;
  mutable std::string compileNote_;  // why the program stays interpreted
};

// ---- Texture sampling, implemented by the device ----

enum class SampleMode : uint8_t {
  Implicit,  // texld, texldp: level from the quad's derivatives (ddx, ddy)
  Bias,      // texldb: derivatives as Implicit, plus lod[p] as a level bias
  Level,     // texldl: lod[p] is the level; derivatives are zero
  Gradient,  // texldd: the program's own derivatives in ddx, ddy
};

// Four lookups at once: the four pixels of a 2x2 quad (pixel order below), or four vertices
// for vertex texturing (always SampleMode::Level). Arrays are [component][pixel]; components
// are u, v, w (w for volume and cube lookups), q unused. texldp coordinates arrive divided by
// their w already (derivatives of the divided coordinates).
struct SampleRequest {
  unsigned sampler;   // 0..15 pixel samplers; 257..260 vertex samplers (D3DVERTEXTEXTURESAMPLER0 + n)
  TextureType type;   // as declared by the program
  SampleMode mode;
  float coord[4][4];
  float ddx[4][4];    // d coord / d x per pixel (change from the left to the right pixel)
  float ddy[4][4];    // d coord / d y per pixel (change from the upper to the lower pixel)
  float lod[4];       // Bias: bias; Level: level of detail
};

class ShaderSampler {
 public:
  virtual ~ShaderSampler() = default;
  // Writes the filtered texel of each of the four lookups to out[component][pixel]
  // (r, g, b, a). The device applies its sampler states (addressing, filters, border colour,
  // sRGB, LOD bias and clamps) and its texture format's defaults for missing channels; an
  // unbound stage reads as (0, 0, 0, 1).
  virtual void Sample(const SampleRequest& request, float out[4][4]) = 0;
  // The two quads of a lane group at once (compiled code asks this way): the same answers as
  // Sample(a, outA) then Sample(b, outB). The two requests differ only in their coordinates,
  // derivatives and levels.
  virtual void SamplePair(const SampleRequest& a, const SampleRequest& b, float outA[4][4], float outB[4][4]) {
    Sample(a, outA);
    Sample(b, outB);
  }
};

// ---- Running ----

// How the elements of a stream lie in memory.
enum class StreamLayout : uint8_t {
  Elements,  // element k (vertex k, or pixel k) at `data + k * stride` bytes: x, y, z, w
  Quads,     // pixel runs: quad q at `data + q * stride` bytes, its four components of its
             // four pixels in [component][pixel] order (16 floats; the device's own quads).
             // Vertex runs read and write every stream as Elements.
};

// An input attribute stream. A null `data` reads as (0, 0, 0, 1) for every element.
// `saturate` clamps every value to [0, 1] as it is read (NaN reads as 0): the colour inputs of
// pixel programs, which Direct3D hands over clamped.
struct InStream {
  const float* data = nullptr;
  size_t stride = 4 * sizeof(float);
  StreamLayout layout = StreamLayout::Elements;
  bool saturate = false;
};
// An output stream: element k gets four floats at `data + k * stride` bytes (or, in the Quads
// layout, quad q its 16 at `data + q * stride`). A null `data` drops that output.
struct OutStream {
  float* data = nullptr;
  size_t stride = 4 * sizeof(float);
  StreamLayout layout = StreamLayout::Elements;
};

struct VertexRun {
  size_t count = 0;                   // vertices
  const InStream* inputs = nullptr;   // one per Program::VertexInputs() entry, same order
  const OutStream* outputs = nullptr; // one per Program::VertexOutputs() entry, same order
  ShaderSampler* sampler = nullptr;   // vs_3_0 texldl; null reads (0, 0, 0, 1)
};

// Pixels come in 2x2 quads; pixel p of quad q is element 4q + p of every stream, with
// p = 0 upper left (x, y), 1 upper right (x + 1, y), 2 lower left (x, y + 1), 3 lower right.
// Every pixel of a quad runs, covered or not (uncovered "helper" pixels feed derivatives and
// texture levels); the device keeps the results of the covered ones.
struct PixelRun {
  size_t quads = 0;
  const InStream* inputs = nullptr;  // one per Program::PixelInputs() entry, same order
  InStream position;                 // vPos (ps_3_0): x, y of each pixel (z, w ignored)
  InStream face;                     // vFace (ps_3_0): x > 0 front face, < 0 back face
  OutStream color[4];                // oC0..oC3, four floats per pixel
  float* depth = nullptr;            // oDepth, one float per pixel (when WritesDepth())
  uint8_t* killed = nullptr;         // one byte per quad: bit p set when pixel p was killed
  ShaderSampler* sampler = nullptr;  // null reads (0, 0, 0, 1)
};

// Scratch state for running programs on one thread.
class ShaderExecutor {
 public:
  ShaderExecutor();
  ~ShaderExecutor();
  ShaderExecutor(const ShaderExecutor&) = delete;
  ShaderExecutor& operator=(const ShaderExecutor&) = delete;

  // Runs a vertex program over run.count vertices (internally several at a time). Output
  // registers start as (0, 0, 0, 1) for every vertex.
  void RunVertices(const Program& program, const ConstantBlock& constants, const VertexRun& run);
  // Runs a pixel program over run.quads quads. Colour outputs start as (0, 0, 0, 0); the
  // depth output is only written by programs that write oDepth.
  void RunPixels(const Program& program, const ConstantBlock& constants, const PixelRun& run);

  // The most instructions one group of lanes may execute before the program is stopped where
  // it is (a guard against loops that Direct3D would not finish either; far above any real
  // shader). Outputs not yet written keep their starting values.
  static constexpr uint32_t kInstructionBudget = 1u << 20;
  // Changes the budget of this executor (at least 1; tests and fuzzing use small ones).
  void SetInstructionBudget(uint32_t budget) { budget_ = budget ? budget : 1; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t budget_ = kInstructionBudget;
};

}  // namespace kyshader
