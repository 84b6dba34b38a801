// Test controls of the software Direct3D 9 device: make a creation step fail, change what the
// adapter reports, lose a device, choose the worker count, read back presented frames.
// Not part of the library's API; tests and tools only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

// Creation fall-backs the library walks; every switch is off by default.
struct D3D9TestFaults {
  bool noDirect3D9 = false;           // Direct3DCreate9 returns null
  bool noDirect3D9Ex = false;         // Direct3DCreate9Ex fails (D3DERR_NOTAVAILABLE)
  bool refuseHardwareVertexProcessing = false;  // HARDWARE/MIXED vertex processing refused
  bool refuseDeviceEx = false;        // every CreateDeviceEx fails
  bool refuseDevice = false;          // every CreateDevice and CreateDeviceEx fails
  bool refuseResources = false;       // every resource creation fails with out of video memory
  bool refuseDirectDrawInitialize = false;  // DirectDraw finds no display device
};
void D3D9TestSetFaults(const D3D9TestFaults& faults);
D3D9TestFaults D3D9TestGetFaults();

// Formats the adapter refuses for a kind of use: usage 0 = plain texture, or
// D3DUSAGE_RENDERTARGET / D3DUSAGE_DEPTHSTENCIL. Cleared by D3D9TestResetControls.
void D3D9TestRefuseFormat(D3DFORMAT format, DWORD usage);
// The desktop (windowed) display format; X8R8G8B8 by default.
void D3D9TestSetDesktopFormat(D3DFORMAT format);
// Removes every display mode of this format from the adapter's mode list.
void D3D9TestRemoveModeFormat(D3DFORMAT format);
// Shader versions in the 0x0200 form (0 = none); overrides KYLIB_SHADER_MODEL.
void D3D9TestSetShaderVersions(DWORD vertexVersion, DWORD pixelVersion);
// Everything above back to defaults (faults off, all formats usable, no override).
void D3D9TestResetControls();

// Worker threads that shade screen tiles: 0 = one per core (the default), else that many.
void D3D9TestSetWorkerThreads(int count);
int D3D9TestGetWorkerThreads();
// The pixel loops' AVX2 forms (chosen at start when the processor has AVX2): false keeps the
// baseline forms. Returns whether the AVX2 forms are in use afterwards.
bool D3D9TestUseAvx2(bool enable);
// The pixel loops' specialised routines for common states (the simple and direct quads, the
// row path for sprites): false shades every pixel through the general path, to compare the
// two. On by default.
void D3D9TestUseSpecialisedPixelRoutines(bool enable);
// Pixel-shader quads interpolated in pairs into the shader's batch and written directly to
// plain 32-bit targets (on by default): false sends them through the walk's general path, to
// compare the two.
void D3D9TestUseShaderQuads(bool enable);
// The vertex stage for pre-transformed vertices without a vertex shader checked against the
// general fixed-function stage: while on, each such draw runs both and compares the vertices
// they make, byte for byte. Turning it on or off clears the counts: vertices compared, and
// of those the ones that differ.
void D3D9TestCheckScreenVertexStage(bool enable);
void D3D9TestGetScreenVertexChecks(uint64_t* compared, uint64_t* differing);
// Two triangles of a draw that make an axis-aligned sprite rectangle of the direct 2D path
// drawn as one rectangle primitive (on by default): false keeps them two triangles, to
// compare the two. Read when the triangles are set up, and again when they are shaded.
void D3D9TestUseSpriteRectangles(bool enable);
// Rectangle primitives shaded since the process started (counted at each flush).
uint64_t D3D9TestSpriteRectangleCount();

// Loses the device as a full-screen switch would. resettable = false: TestCooperativeLevel
// reports D3DERR_DEVICELOST until D3D9TestLoseDevice is called again with true, after which it
// reports D3DERR_DEVICENOTRESET until Reset succeeds.
void D3D9TestLoseDevice(IDirect3DDevice9* device, bool resettable);

// The last frame presented by any device, as 0xAARRGGBB pixels, top row first.
struct D3D9TestFrame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};
bool D3D9TestGetLastPresentedFrame(D3D9TestFrame* frame);
// Presents since the process started (windowed, full screen and headless alike).
uint64_t D3D9TestGetPresentCount();

// Reads a surface of the device back as 0xAARRGGBB pixels, whatever its pool, format or
// lockability (pending drawing is executed first). False for depth and compressed surfaces.
bool D3D9TestReadSurface(IDirect3DSurface9* surface, D3D9TestFrame* out);
