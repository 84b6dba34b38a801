// Light handles, the device light assignment, materials, ambient and their constants.
#include "graphics/lights.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/shader_constants.h"
#include "graphics/shaders.h"
#include "kylib/KyLib.h"

D3DMATERIAL9& MaterialMirrorMutable();

namespace {

// The handle side of the lights. Slots own their records; setChanged and forceResend tell
// ApplyLights that there is work, and lastIndex is the highest device index it gave out last time,
// -1 for none.
struct LightTable {
  LightRecord* slots[LIGHT_TABLE_SIZE] = {};
  int count = 0;
  int highWater = 0;
  int nextCheck = 0;
  int defaultLight = -1;
  int lightingOff = 0;
  int setChanged = 1;
  int forceResend = 0;
  int indexCount = 0;
  int lastIndex = -1;
};
LightTable g_lights;

// A copy of what was sent to the device, from which constants are recomputed and lights sent
// again. The value of highest is 0 both when only light 0 is on and when none is, so readers must
// look at enabled too.
struct DeviceLights {
  D3DLIGHT9 light[256];
  int enabled[256];
  int highest;
};
DeviceLights g_device;

bool HasDevice() { return GetD3DDevice() != nullptr && HardwareMode(); }

// Writes the constants of one device light from the mirror, with position and direction in view
// space. Each light takes seven vertex registers from 14 and three pixel registers from 9, so
// light 1 starts at 21 and 12.
void WriteLightConstants(int i) {
  const D3DLIGHT9& l = g_device.light[i];
  const MAT44F& v = TS().view;
  VEC3F p{l.Position.x, l.Position.y, l.Position.z};
  VEC3F d{l.Direction.x, l.Direction.y, l.Direction.z};
  VEC3F vp, vd;
  VecTransform(&vp, &p, &v);
  MAT44F rotation = v;
  // A direction must turn with the view but not shift with it, so the translation row is cleared.
  rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
  VecTransform(&vd, &d, &rotation);
  const float cosPhi = std::cos(l.Phi / 2.0f);
  const float c[7][4] = {
      {vp.x, vp.y, vp.z, 1.0f},
      {vd.x, vd.y, vd.z, 0.0f},
      {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Diffuse.a},
      {l.Specular.r, l.Specular.g, l.Specular.b, l.Specular.a},
      {0, 0, 0, 0},  // ambient x material ambient: RefreshLightAmbientConstants
      {l.Range * l.Range, l.Falloff, l.Attenuation0, l.Attenuation1},
      // With the default angles theta and phi are equal: 1 / 0 is +inf, as the shaders expect.
      {l.Attenuation2, cosPhi, 1.0f / (std::cos(l.Theta / 2.0f) - cosPhi), 0.0f},
  };
  // Row 4 is skipped because RefreshLightAmbientConstants owns that register. For light 2 the rows
  // go to 28..31 and 33..34, and 32 is left alone.
  SetShaderConstants(kConstVertexFloat, kAreaLibrary, 14 + 7 * i, c[0], 4, 1);
  SetShaderConstants(kConstVertexFloat, kAreaLibrary, 19 + 7 * i, c[5], 2, 1);
  const float pc[2][4] = {{l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Diffuse.a},
                          {l.Specular.r, l.Specular.g, l.Specular.b, l.Specular.a}};
  SetShaderConstants(kConstPixelFloat, kAreaLibrary, 9 + 3 * i, pc, 2, 1);
}

// Turns a handle into its slot, or -1. The low 16 bits are the slot, bits 16 to 25 the check value
// and the bits above them the type. A handle kept after its light was deleted fails on the empty
// slot, or on the different check value of the light that took the slot over.
int Validate(int handle) {
  if (handle < 0) return -1;
  if ((handle & 0x7C000000) != LIGHT_TYPE_BITS) return -1;
  const int slot = handle & 0xFFFF;
  if (slot >= LIGHT_TABLE_SIZE) return -1;
  LightRecord* r = g_lights.slots[slot];
  if (!r) return -1;
  if ((r->checkValue << 16) != (handle & 0x03FF0000)) return -1;
  return slot;
}

}  // namespace

LightRecord* LookupLight(int handle) {
  const int slot = Validate(handle);
  return slot < 0 ? nullptr : g_lights.slots[slot];
}

// Returns the new handle, or -1 when all slots are taken. Nothing is sent to the device here; the
// marks set below make the next ApplyLights do it.
int CreateDirectionalLight(VEC3F direction) {
  LightTable& t = g_lights;
  // 1. A slot: past the high-water mark, else the first free one; none when all are used.
  int slot = -1;
  if (t.highWater < LIGHT_TABLE_SIZE) {
    slot = t.highWater;
  } else {
    for (int i = 0; i < LIGHT_TABLE_SIZE; ++i)
      if (!t.slots[i]) {
        slot = i;
        break;
      }
    if (slot < 0) return -1;
  }
  // 2.
  LightRecord* r = static_cast<LightRecord*>(MemAllocZeroed(sizeof(LightRecord), __FILE__, __LINE__));
  if (!r) ExitWithError("ライト用のメモリの確保に失敗しました");
  r->light.Diffuse = {1, 1, 1, 1};
  r->light.Specular = {1, 1, 1, 1};
  r->light.Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
  r->light.Range = 2000.0f;
  r->light.Falloff = 1.0f;
  r->light.Attenuation0 = 0.1f;
  r->light.Theta = 2.0f;
  r->light.Phi = 2.0f;
  r->deviceIndex = -1;
  // 3.
  r->checkValue = t.nextCheck;
  // The value runs from 0 to 1022 and then starts again, so it fits the ten bits the handle has
  // for it.
  t.nextCheck = t.nextCheck >= 1022 ? 0 : t.nextCheck + 1;
  // For example, slot 5 with check value 3 gives 0x2C030005.
  r->handle = slot | r->checkValue << 16 | LIGHT_TYPE_BITS;
  t.slots[slot] = r;
  ++t.count;
  if (slot == t.highWater) ++t.highWater;
  // 4.
  r->enabled = 1;
  r->dirty = 1;
  t.setChanged = 1;
  // 5.
  r->light.Type = D3DLIGHT_DIRECTIONAL;
  const float length = std::sqrt(VecDot(&direction, &direction));
  r->light.Direction = {direction.x / length, direction.y / length, direction.z / length};
  return r->handle;
}

// Frees the record and leaves the device alone: setChanged makes the next ApplyLights renumber the
// remaining lights and switch off an index left over. The high-water mark drops to 0 only when the
// last remaining light sat in the topmost used slot.
int DeleteLight(int handle) {
  LightTable& t = g_lights;
  const int slot = Validate(handle);
  if (slot < 0) return -1;
  LightRecord* r = t.slots[slot];
  if (r->deviceIndex >= 0) t.setChanged = 1;
  --t.count;
  if (slot == t.highWater - 1 && t.count == 0) t.highWater = 0;
  MemFree(r);
  t.slots[slot] = nullptr;
  t.setChanged = 1;
  if (handle == t.defaultLight) t.defaultLight = -1;
  return 0;
}

int DeleteAllLights() {
  LightTable& t = g_lights;
  // DeleteLight may set highWater to 0 during this loop, but only once no light is left, so ending
  // early skips nothing. The default light is spared; TerminateLights deletes it separately.
  for (int i = 0; i < t.highWater; ++i)
    if (t.slots[i] && t.slots[i]->handle != t.defaultLight) DeleteLight(t.slots[i]->handle);
  return 0;
}

// The choice is stored even without a device, and ApplyLights then turns lighting on by it before
// a draw.
int SetUseLighting(int use) {
  g_lights.lightingOff = use ? 0 : 1;
  if (HasDevice()) SetLightingCached(use ? 1 : 0);
  g_lights.setChanged = 1;
  return 0;
}

int LightSetChanged() { return g_lights.setChanged; }
void MarkLightSetChanged() { g_lights.setChanged = 1; }
// Makes the next ApplyLights send every enabled light, even those whose index and values are
// unchanged.
void SetLightsForceResend() { g_lights.forceResend = 1; }
int LightingSwitchedOff() { return g_lights.lightingOff; }
int DefaultLightHandle() { return g_lights.defaultLight; }

int CreateDefaultLight() {
  g_lights.defaultLight = CreateDirectionalLight(VEC3F{1.0f, -1.0f, 1.0f});
  return g_lights.defaultLight;
}

int TerminateLights() {
  DeleteAllLights();
  if (g_lights.defaultLight >= 0) DeleteLight(g_lights.defaultLight);
  g_lights.defaultLight = -1;
  return 0;
}

// Numbers the enabled lights from 0 without gaps and sends those whose index or values changed.
// With directional A at 0 and point B at 1, a new spot light takes 1 and moves B to 2: the spot
// light and B are sent, A is not.
int ApplyLights() {
  LightTable& t = g_lights;
  // 1.
  if (!t.lightingOff) SetLightingCached(1);
  // 2.
  if (!t.setChanged && !t.forceResend) return 0;
  // 3.
  const int previousLast = t.lastIndex;
  t.indexCount = 0;
  t.lastIndex = -1;
  int n = 0;
  // 4. Directional lights first, then spot, then point lights.
  for (int type : {3, 2, 1}) {
    // Counting occupied slots ends the scan after the last record instead of walking the whole
    // table for each type.
    int seen = 0;
    for (int i = 0; i < LIGHT_TABLE_SIZE && seen < t.count; ++i) {
      LightRecord* r = t.slots[i];
      if (!r) continue;
      ++seen;
      if (!r->enabled || (int)r->light.Type != type) continue;
      // A light sent at the same index is sent again when its values changed (dirty).
      if (r->deviceIndex != n || r->dirty || t.forceResend) {
        r->deviceIndex = n;
        r->dirty = 0;
        SetDeviceLight(n, r->light);
        EnableDeviceLight(n, 1);
      }
      t.lastIndex = n;
      t.indexCount = n + 1;
      ++n;
    }
  }
  // 5.
  for (int i = t.lastIndex + 1; i <= previousLast; ++i) EnableDeviceLight(i, 0);
  // 6.
  t.setChanged = 0;
  t.forceResend = 0;
  return 0;
}

// Updates the mirror, the shader constants of lights 0..3 and the device light. The batch is
// flushed first so that vertices already queued are drawn with the old values.
int SetDeviceLight(int index, const D3DLIGHT9& light) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d || index < 0) return 0;
  FlushVertexBatch();
  // The mirror comes first, because WriteLightConstants and the ambient refresh read the light
  // from it and not from the argument.
  if (index <= 255) g_device.light[index] = light;
  if (index < 4) {
    WriteLightConstants(index);
    RefreshLightAmbientConstants();
    // Three flags per light start at 4: enabled (set by EnableDeviceLight), has a position, and is
    // a spot light. Light 1 uses 7, 8 and 9.
    SetLibraryVertexBool(5 + 3 * index, light.Type == D3DLIGHT_POINT || light.Type == D3DLIGHT_SPOT);
    SetLibraryVertexBool(6 + 3 * index, light.Type == D3DLIGHT_SPOT);
  }
  UpdateModelShaderCodes();
  return d->SetLight(index, &light) == D3D_OK ? 0 : -1;
}

int EnableDeviceLight(int index, int enable) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d || index < 0) return 0;
  FlushVertexBatch();
  if (index < 256) {
    g_device.enabled[index] = enable ? 1 : 0;
    if (enable && index > g_device.highest) g_device.highest = index;
    // When the highest light goes off, the next lower enabled one takes its place: with 0, 1 and 4
    // on, disabling 4 gives 1. If none is left, the result is 0.
    if (!enable && index == g_device.highest) {
      int h = 0;
      for (int i = index - 1; i >= 0; --i)
        if (g_device.enabled[i]) {
          h = i;
          break;
        }
      g_device.highest = h;
    }
    // The refresh skips disabled lights, so a light sent while off gets its ambient constant only
    // here.
    RefreshLightAmbientConstants();
  }
  if (ProgrammableShadersInUse() && index < 4) SetLibraryVertexBool(4 + 3 * index, enable);
  UpdateModelShaderCodes();
  return d->LightEnable(index, enable ? TRUE : FALSE) == D3D_OK ? 0 : -1;
}

int SetDeviceMaterial(const D3DMATERIAL9& material) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return 0;
  D3DMATERIAL9& mirror = MaterialMirrorMutable();
  // An identical material costs nothing, unless states are being forced, when it must reach the
  // device regardless.
  if (!ForceStates() && std::memcmp(&mirror, &material, sizeof material) == 0) return 0;
  FlushVertexBatch();
  mirror = material;
  const float c[3][4] = {{material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a},
                         {material.Specular.r, material.Specular.g, material.Specular.b, material.Specular.a},
                         {material.Power, 0, 0, 0}};
  SetShaderConstants(kConstVertexFloat, kAreaLibrary, 11, c, 3, 1);
  SetShaderConstants(kConstPixelFloat, kAreaLibrary, 2, c, 3, 1);
  // The ambient constants are products with the material, so they are out of date as soon as it
  // changes.
  RefreshLightAmbientConstants();
  return d->SetMaterial(&material) == D3D_OK ? 0 : -1;
}

int SetDeviceAmbient(uint32_t argb) {
  if (!GetD3DDevice()) return 0;
  SetAmbientCached(argb);
  RefreshLightAmbientConstants();
  return 0;
}

int RefreshLightAmbientConstants() {
  const D3DMATERIAL9& m = MaterialMirror();
  for (int i = 0; i <= g_device.highest && i < 4; ++i) {
    if (!g_device.enabled[i]) continue;
    const D3DCOLORVALUE& a = g_device.light[i].Ambient;
    const float v[4] = {a.r * m.Ambient.r, a.g * m.Ambient.g, a.b * m.Ambient.b, a.a * m.Ambient.a};
    SetShaderConstants(kConstVertexFloat, kAreaLibrary, 18 + 7 * i, v, 1, 1);
    SetShaderConstants(kConstPixelFloat, kAreaLibrary, 11 + 3 * i, v, 1, 1);
  }
  // Emissive is added to the global term only, so it counts once however many lights are on.
  const float* g = AmbientMirror();
  const float v[4] = {g[0] * m.Ambient.r + m.Emissive.r, g[1] * m.Ambient.g + m.Emissive.g, g[2] * m.Ambient.b + m.Emissive.b,
                      g[3] * m.Ambient.a + m.Emissive.a};
  SetShaderConstants(kConstVertexFloat, kAreaLibrary, 1, v, 1, 1);
  SetShaderConstants(kConstPixelFloat, kAreaLibrary, 1, v, 1, 1);
  return 0;
}

// Disabled lights are included, because EnableDeviceLight does not write positions: a light
// switched on later must already match the current view.
void RefreshLightViewConstants() {
  for (int i = 0; i < 4; ++i) {
    const D3DLIGHT9& l = g_device.light[i];
    const MAT44F& v = TS().view;
    VEC3F p{l.Position.x, l.Position.y, l.Position.z}, d{l.Direction.x, l.Direction.y, l.Direction.z}, vp, vd;
    VecTransform(&vp, &p, &v);
    MAT44F rotation = v;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    VecTransform(&vd, &d, &rotation);
    const float c[2][4] = {{vp.x, vp.y, vp.z, 1.0f}, {vd.x, vd.y, vd.z, 0.0f}};
    SetShaderConstants(kConstVertexFloat, kAreaLibrary, 14 + 7 * i, c, 2, 1);
  }
}

// The mask wraps the index, so 256 reads entry 0 and the reference stays inside the array.
// DeviceLightEnabled returns 0 for such an index instead.
const D3DLIGHT9& DeviceLightMirror(int index) { return g_device.light[index & 255]; }
int DeviceLightEnabled(int index) { return index >= 0 && index < 256 ? g_device.enabled[index] : 0; }
int HighestEnabledDeviceLight() { return g_device.highest; }

int ReapplyDeviceLights() {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return 0;
  // Each light is sent with its own flag, so disabled entries below the highest stay off.
  for (int i = 0; i <= g_device.highest; ++i) {
    SetDeviceLight(i, g_device.light[i]);
    EnableDeviceLight(i, g_device.enabled[i]);
  }
  return 0;
}

// The handles and their records survive. A deviceIndex of -1 matches no index, so the next
// ApplyLights sends every enabled light, and lastIndex of -1 leaves nothing to switch off.
void ResetDeviceLightMirror() {
  std::memset(&g_device, 0, sizeof g_device);
  g_lights.lastIndex = -1;
  g_lights.indexCount = 0;
  for (LightRecord* r : g_lights.slots)
    if (r) r->deviceIndex = -1;
  g_lights.setChanged = 1;
}

// ---- changing a light --------------------------------------------------------------------------
// Each marks the light dirty and the light set changed, so that the next 3D lighting draw
// sends its new values even when its device index stays the same.
static void MarkLightChanged(LightRecord* r) {
  r->dirty = 1;
  g_lights.setChanged = 1;
}

int SetLightDirection(int light, VEC3F direction) {
  LightRecord* r = LookupLight(light);
  if (!r) return -1;
  const float length = std::sqrt(VecDot(&direction, &direction));
  // Written as a negated test so that a NaN length is refused as well as zero. A direction of (3,
  // 0, 4) has length 5 and is stored as (0.6, 0, 0.8).
  if (!(length > 0.0f)) return -1;
  r->light.Direction = {direction.x / length, direction.y / length, direction.z / length};
  MarkLightChanged(r);
  return 0;
}

int SetLightDiffuseColour(int light, float red, float green, float blue, float alpha) {
  LightRecord* r = LookupLight(light);
  if (!r) return -1;
  r->light.Diffuse = {red, green, blue, alpha};
  MarkLightChanged(r);
  return 0;
}

int SetLightAmbientColour(int light, float red, float green, float blue, float alpha) {
  LightRecord* r = LookupLight(light);
  if (!r) return -1;
  r->light.Ambient = {red, green, blue, alpha};
  MarkLightChanged(r);
  return 0;
}

int SetLightEnable(int light, int enable) {
  LightRecord* r = LookupLight(light);
  if (!r) return -1;
  // Only a real change is marked. Switching on must set dirty: the record may still hold its old
  // deviceIndex although that device light was since turned off or given to another light.
  if (r->enabled != (enable ? 1 : 0)) {
    r->enabled = enable ? 1 : 0;
    MarkLightChanged(r);
  }
  return 0;
}
