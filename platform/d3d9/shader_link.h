// The device's side of programmable shaders: byte code is checked and decoded when a shader
// is created, and draws run it through the vertex and pixel stage interfaces.
#pragma once

#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/render.h"

namespace d3d9 {

struct ShaderProgram {
  bool pixel = false;
  DWORD version = 0;  // the version token
  std::vector<DWORD> code;
  std::shared_ptr<void> runtime;  // the shader runtime's decoded program, when it has one
};

// Checks byte code (version token, instruction lengths, end token, a version the caps allow)
// and hands it to the shader runtime; the copy of the code is returned for GetFunction.
HRESULT CompileShader(const DWORD* function, bool pixel, DWORD capsVersion, std::vector<DWORD>* code,
                      std::shared_ptr<ShaderProgram>* program);

// Whether draws can run this program (the shader runtime decoded it).
bool ShaderRunnable(const ShaderProgram& program);

}  // namespace d3d9
