// Program creation. Interim: the validator and decoder are being written; every program is
// refused with a reason until then, so the device's refusal path is what runs.
#include "platform/d3d9/shader/shader_runtime.h"

#include "platform/d3d9/shader/shader_decoded.h"

namespace kyshader {

Program::Program() = default;
Program::~Program() = default;

std::shared_ptr<const Program> Program::Create(const void* code, size_t sizeBytes, std::string* reason) {
  if (reason) *reason = "shader byte code is not supported yet";
  return nullptr;
}

void Program::ApplyDefinitions(ConstantBlock& block) const {}

struct ShaderExecutor::State {};

ShaderExecutor::ShaderExecutor() : state_(new State) {}
ShaderExecutor::~ShaderExecutor() = default;
void ShaderExecutor::RunVertices(const Program&, const ConstantBlock&, const VertexRun&) {}
void ShaderExecutor::RunPixels(const Program&, const ConstantBlock&, const PixelRun&) {}

}  // namespace kyshader
