// Lights: light handles with their own table of 4096 slots, the default light, the
// assignment of enabled lights to device light indices before a 3D lighting draw, the device
// light, material and ambient setters and the constants they write. Main thread only.
#pragma once

#include "graphics/math.h"
#include "platform/d3d9/d3d9.h"

#define LIGHT_TABLE_SIZE 4096
#define LIGHT_TYPE_BITS 0x2C000000

struct LightRecord {
  int checkValue;
  int handle;
  D3DLIGHT9 light;
  int deviceIndex;
  int enabled;
  int dirty;
};

int ApplyLights();
int SetDeviceLight(int index, const D3DLIGHT9& light);
int EnableDeviceLight(int index, int enable);
int SetDeviceMaterial(const D3DMATERIAL9& material);
int SetDeviceAmbient(uint32_t argb);
int RefreshLightAmbientConstants();
// The view-space light constants of device lights 0..3 again (after the view changed).
void RefreshLightViewConstants();
int LightSetChanged();
void MarkLightSetChanged();
void SetLightsForceResend();
int LightingSwitchedOff();
// Creates the default light (graphics start-up) / deletes every light (graphics end).
int CreateDefaultLight();
int TerminateLights();
int DefaultLightHandle();
LightRecord* LookupLight(int handle);
// The device light mirror (index 0..255) and its enabled flag; the highest enabled index.
const D3DLIGHT9& DeviceLightMirror(int index);
int DeviceLightEnabled(int index);
int HighestEnabledDeviceLight();
int ReapplyDeviceLights();
// Forget the device light mirror (a new device has no lights).
void ResetDeviceLightMirror();
