// The graph code's view of the drawing device (see graph_device.h).
#include "image/graph_device.h"

#include "graphics/device_setup.h"

#include <cstring>
#include <initializer_list>

namespace {

GraphDeviceOverride g_override;

}  // namespace

void SetGraphDeviceOverride(const GraphDeviceOverride* override) {
  if (override) g_override = *override;
  else std::memset(&g_override, 0, sizeof g_override);
}

IDirect3DDevice9* GraphDevice() {
  if (g_override.active) return g_override.device;
  return HardwareMode() ? GetD3DDevice() : nullptr;
}

uint32_t GraphDeviceFormat(int formatClass) {
  if (formatClass < 0 || formatClass >= GRAPH_FORMAT_CLASS_COUNT) return 0;
  if (g_override.active) return g_override.formats[formatClass];
  return HardwareMode() ? static_cast<uint32_t>(DeviceFormatOfClass(formatClass)) : 0;
}

GraphDeviceLimits CurrentGraphDeviceLimits() {
  if (g_override.active) return g_override.limits;
  GraphDeviceLimits l{};
  l.hardware = HardwareMode() && GetD3DDevice() ? 1 : 0;
  if (l.hardware) {
    const DeviceCaps& caps = GetDeviceCaps();
    l.maxTextureWidth = caps.maxTextureWidth > 0 ? caps.maxTextureWidth : 256;
    l.maxTextureHeight = caps.maxTextureHeight > 0 ? caps.maxTextureHeight : 256;
    l.pow2Required = caps.pow2Only;
    l.nonPow2Conditional = caps.nonPow2Conditional;
    l.squareOnly = (caps.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;
  } else {
    l.maxTextureWidth = l.maxTextureHeight = 256;
  }
  l.screenWidth = GraphicsScreenWidth();
  l.screenHeight = GraphicsScreenHeight();
  l.screenBitDepth = GraphicsColorBitDepth() == 32 ? 32 : 16;
  return l;
}

void ChooseGraphDeviceFormats(IDirect3DDevice9* device, int screenBitDepth, uint32_t* formats) {
  std::memset(formats, 0, sizeof(uint32_t) * GRAPH_FORMAT_CLASS_COUNT);
  if (!device) return;
  IDirect3D9* d3d = nullptr;
  if (device->GetDirect3D(&d3d) != D3D_OK || !d3d) return;
  D3DDISPLAYMODE mode{};
  device->GetDisplayMode(0, &mode);
  IDirect3DSurface9* back = nullptr;
  D3DFORMAT screen = mode.Format ? mode.Format : D3DFMT_X8R8G8B8;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK && back) {
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    screen = desc.Format;
    back->Release();
  }
  auto pick = [&](DWORD usage, std::initializer_list<D3DFORMAT> candidates) -> uint32_t {
    for (D3DFORMAT f : candidates)
      if (d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, screen, usage, D3DRTYPE_TEXTURE, f) == D3D_OK) return f;
    return 0;
  };
  const DWORD rt = D3DUSAGE_RENDERTARGET;
  formats[0] = screen;
  formats[1] = pick(0, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5});
  formats[2] = pick(0, {D3DFMT_X8R8G8B8});
  if (!formats[2]) formats[2] = formats[1];
  formats[3] = pick(0, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8});
  formats[4] = pick(0, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  formats[5] = pick(0, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  formats[6] = pick(0, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4});
  formats[7] = pick(0, {D3DFMT_DXT1});
  if (!formats[7]) formats[7] = formats[5];
  const D3DFORMAT dxt[4] = {D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  for (int i = 0; i < 4; ++i) {
    formats[8 + i] = pick(0, {dxt[i]});
    if (!formats[8 + i]) formats[8 + i] = formats[4];
  }
  if (screen == D3DFMT_R5G6B5) formats[12] = pick(rt, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8});
  else formats[12] = pick(rt, {D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8});
  formats[13] = pick(rt, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5});
  formats[14] = pick(rt, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  formats[15] = pick(rt, {D3DFMT_A16B16G16R16F});
  formats[16] = pick(rt, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F});
  formats[17] = pick(rt, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16, D3DFMT_A8B8G8R8});
  formats[18] = pick(rt, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F});
  formats[19] = pick(rt, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F});
  formats[20] = screenBitDepth == 32 ? formats[13] : formats[12];
  formats[21] = screenBitDepth == 32 ? formats[6] : formats[5];
  d3d->Release();
}
