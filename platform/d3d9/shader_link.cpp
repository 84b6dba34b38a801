// Shader byte code intake.
#include "platform/d3d9/shader_link.h"

namespace d3d9 {

HRESULT CompileShader(const DWORD* function, bool pixel, DWORD capsVersion, std::vector<DWORD>* code,
                      std::shared_ptr<ShaderProgram>* program) {
  const DWORD version = function[0];
  const DWORD type = version >> 16;
  if (type != (pixel ? 0xFFFFu : 0xFFFEu)) return D3DERR_INVALIDCALL;
  const DWORD shaderVersion = version & 0xffff;
  if (shaderVersion < 0x0200 || shaderVersion > (capsVersion & 0xffff)) return D3DERR_INVALIDCALL;
  // Walk the tokens to the end token: comments carry their length in bits 16..30, every other
  // instruction (2.0 and later) in bits 24..27. A bound keeps a missing end token from running
  // past any sane program.
  const size_t kMaxTokens = 1u << 20;
  size_t i = 1;
  for (;;) {
    if (i >= kMaxTokens) return D3DERR_INVALIDCALL;
    DWORD token = function[i];
    if (token == 0x0000FFFFu) break;
    if ((token & 0xffff) == 0xFFFEu) {
      i += 1 + ((token >> 16) & 0x7fff);
    } else {
      i += 1 + ((token >> 24) & 0xf);
    }
  }
  code->assign(function, function + i + 1);
  auto p = std::make_shared<ShaderProgram>();
  p->pixel = pixel;
  p->version = version;
  p->code = *code;
  *program = std::move(p);
  return D3D_OK;
}

bool ShaderRunnable(const ShaderProgram& program) { return program.runtime != nullptr; }

}  // namespace d3d9
