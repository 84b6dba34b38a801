// What the graph code asks of the drawing device: the device itself, the Direct3D format of
// each texture class and the limits a tiling obeys. Everything the graph files need of the
// graphics set-up goes through here, so that they read one place.
#pragma once

#include <cstdint>

#include "image/graph.h"

// The device in hardware mode, else null.
IDirect3DDevice9* GraphDevice();
// The Direct3D format chosen for a class (GraphFormatClass), 0 when none is usable.
uint32_t GraphDeviceFormat(int formatClass);
GraphDeviceLimits CurrentGraphDeviceLimits();

// Tests and tools without the graphics start-up: a device (or null for software mode), its
// format table (23 codes) and limits to use instead of the graphics system's. Null device and
// null formats with `active` 0 go back to the graphics system.
struct GraphDeviceOverride {
  int active;
  IDirect3DDevice9* device;
  uint32_t formats[GRAPH_FORMAT_CLASS_COUNT];
  GraphDeviceLimits limits;
};
void SetGraphDeviceOverride(const GraphDeviceOverride* override);
