// The compact internal form of a decoded shader program.
#pragma once

#include <cstdint>
#include <vector>

namespace kyshader {

struct DecodedProgram {
  std::vector<uint32_t> placeholder;
};

}  // namespace kyshader
