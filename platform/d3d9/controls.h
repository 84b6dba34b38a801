// Process-wide settings of the device layer: the test controls and the environment.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/d3d9/testing_d3d9.h"

namespace d3d9 {

struct Controls {
  D3D9TestFaults faults;
  std::vector<std::pair<D3DFORMAT, DWORD>> refused;
  std::vector<D3DFORMAT> removedModeFormats;
  D3DFORMAT desktopFormat = D3DFMT_X8R8G8B8;
  bool shaderOverride = false;
  DWORD vertexShaderVersion = 0x0200, pixelShaderVersion = 0x0200;
};

Controls& GetControls();
std::mutex& ControlsMutex();
// Shader versions the caps report (KYLIB_SHADER_MODEL or the test override), 0x0200 form.
void ShaderVersions(DWORD* vertexVersion, DWORD* pixelVersion);
bool FormatRefused(D3DFORMAT format, DWORD usage);

// Presentation bookkeeping shared by every device.
void RecordPresentedFrame(int width, int height, const uint32_t* argb);

}  // namespace d3d9
