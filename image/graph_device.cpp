// The graph code's view of the drawing device (see graph_device.h).
#include "image/graph_device.h"

#include "graphics/device_setup.h"

#include <cstring>

namespace {

// Static storage starts it zeroed, so `active` is 0 and the functions below ask the graphics
// system until an override is set.
GraphDeviceOverride g_override;

}  // namespace

// The override is copied, so the caller's struct need not outlive the call. Null zeroes the copy,
// which also clears `active`.
void SetGraphDeviceOverride(const GraphDeviceOverride* override) {
  if (override) g_override = *override;
  else std::memset(&g_override, 0, sizeof g_override);
}

// An active override is answered with its device even when that is null: null then means software
// mode, not a fall back to the graphics system.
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
    // A limit the device reports as 0 or less is taken as 256, the size software mode also gets.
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
