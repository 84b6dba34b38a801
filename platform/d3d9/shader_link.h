// The device's side of programmable shaders: byte code is checked and decoded by the shader
// runtime when a shader is created; draws run it through the vertex and pixel stage seams.
#pragma once

#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/shader/shader_runtime.h"

namespace d3d9 {

struct ShaderProgram {
  bool pixel = false;
  DWORD version = 0;  // the version token
  std::shared_ptr<const kyshader::Program> runtime;
};

// Finds the end of the byte code (bounded), refuses versions the caps do not offer, and
// hands the code to the shader runtime; refused code is D3DERR_INVALIDCALL. The copy of the
// code is returned for GetFunction.
HRESULT CompileShader(const DWORD* function, bool pixel, DWORD capsVersion, std::vector<DWORD>* code,
                      std::shared_ptr<ShaderProgram>* program);
// The same with the number of tokens the caller knows to be readable: code whose walk would
// go past them is refused (the fuzz target's way in; the API itself passes no size).
HRESULT CompileShader(const DWORD* function, size_t availableTokens, bool pixel, DWORD capsVersion,
                      std::vector<DWORD>* code, std::shared_ptr<ShaderProgram>* program);

inline bool ShaderRunnable(const ShaderProgram& program) { return program.runtime != nullptr; }

// The varying slot of an interpolated value with this meaning, or -1 when the pixel stage
// does not read it.
int VaryingSlot(const PixelState& state, uint8_t usage, uint8_t index);

// The pixel stage that runs a pixel shader.
const PixelStage& ShaderPixelStage();

// Texture lookups of shaders, over the samplers of a pixel state (and vertex samplers).
class DeviceSampler final : public kyshader::ShaderSampler {
 public:
  DeviceSampler(const SamplerView* pixel, const SamplerView* vertex) : pixel_(pixel), vertex_(vertex) {}
  void Sample(const kyshader::SampleRequest& request, float out[4][4]) override;
  void SamplePair(const kyshader::SampleRequest& a, const kyshader::SampleRequest& b, float outA[4][4],
                  float outB[4][4]) override;

 private:
  const SamplerView* ViewFor(const kyshader::SampleRequest& request) const;

  const SamplerView* pixel_;   // 16 or null
  const SamplerView* vertex_;  // 4 or null
};

}  // namespace d3d9
