// The drawing device: start-up and end of the graphics system, creation of the Direct3D 9
// device with its fall-backs, the format chosen for each class of texture and render target,
// the device's capabilities, and the objects every other graphics file draws through.
//
// Order of calls: StartGraphics (once, from the library start-up) runs SetUpGraphicsDevice,
// which loads "d3d9.dll", makes the DirectDraw object for vertical-blank waits, the Direct3D
// object (9Ex first) and the device; EndGraphics takes it all down. A screen-mode change or a
// lost device goes through ReleaseGraphicsDevice and SetUpGraphicsDevice again while handles
// stay valid. Main thread only.
//
// Without a device (none could be made, or SetUseHardware(0)) the library is in software
// mode: HardwareMode() is 0, GetD3DDevice() is null, and drawing goes to MEMIMG images.
#pragma once

#include <cstdint>

#include "image/memimg.h"
#include "platform/d3d9/d3d9.h"
#include "platform/ddraw/ddraw.h"

// ---- format classes -------------------------------------------------------------------------
enum DeviceFormatClass {
  kFormatScreen = 0,
  kFormatColor16 = 1,
  kFormatColor32 = 2,
  kFormatAlpha16 = 3,
  kFormatAlpha32 = 4,
  kFormatAlphaTest16 = 5,
  kFormatAlphaTest32 = 6,
  kFormatDxt1 = 7,  // 8..11: DXT2..DXT5
  kFormatDraw16 = 12,
  kFormatDraw32 = 13,
  kFormatDrawAlpha32 = 14,
  kFormatDrawAbgrFloat16 = 15,
  kFormatDrawAbgrFloat32 = 16,
  kFormatDrawInt16x1 = 17,
  kFormatDrawFloat16x1 = 18,
  kFormatDrawFloat32x1 = 19,
  kFormatDrawCurrent = 20,
  kFormatAlphaTestCurrent = 21,
  kFormatZBuffer = 22,
  kFormatClassCount = 23
};

// The Direct3D format chosen for each class; 0 means no format of the class is usable.
struct DeviceFormatTable {
  D3DFORMAT format[kFormatClassCount];
};

// The device's capability record and the values derived from it at device creation.
struct DeviceCaps {
  D3DCAPS9 caps;
  int renderTargets;        // simultaneous render targets, at most 16
  int tempRegister;         // texture-stage temporary register usable
  int nativeBlendOp;        // the blend operation is the device's (else subtraction is emulated)
  int pow2Only;             // textures must be powers of two
  int nonPow2Conditional;
  int maxTextureWidth, maxTextureHeight, maxTextureSize;
  DWORD adapterVertexShaderVersion;  // read from the adapter before the device existed
  DWORD vertexShaderVersion, pixelShaderVersion;  // low 16 bits, 0x0200 = 2.0
  int vertexShader20, pixelShader20;
  int refreshPeriodMs;        // from raster polling; 0 when never measured
  int vblankMeasured;
  int64_t vblankIntervalUs;   // MeasureVBlankInterval
};

// Start-up settings of the graphics system (kept across EndLibrary), and the values the
// set-up derives from them.
struct GraphicsSettings {
  int screenWidth = 0, screenHeight = 0;  // 0: 640 x 480
  int colorBitDepth = 0;                  // 0: 16
  int refreshRate = 0;
  int multiSampleType = 0, multiSampleQuality = 0;
  int useAdapterIndex = 0, adapterIndex = 0;
  int forceSoftwareVertexProcessing = 0;
  int multithreadedDevice = 0;
  int preserveFpuState = 0;
  int vsyncWaitOff = 0;  // ChangeVSyncWait(0) sets it
  int dwmControl = 0;
  int useHardware = 1;
  int presentRectSet = 0;
  RECT presentRect{};
  int zSizeExplicit = 0, zWidth = 0, zHeight = 0;
  int backgroundRed = 0, backgroundGreen = 0, backgroundBlue = 0;
  int screen320Doubled = 0, screen320Emulated = 0;
};
GraphicsSettings& GraphicsConfig();

// The device objects and the flags of the set-up. Cleared by EndGraphics.
struct GraphicsDevice {
  HMODULE d3d9Module = nullptr;
  IDirectDraw7* directDraw = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3D9Ex* d3dEx = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DDevice9Ex* deviceEx = nullptr;
  IDirect3DSurface9* backBuffer = nullptr;
  IDirect3DSwapChain9* swapChain = nullptr;
  IDirect3DSurface9* depthSurface = nullptr;
  int depthWidth = 0, depthHeight = 0;
  IDirect3DSurface9* subBackBuffer = nullptr;
  IDirect3DVolumeTexture9* maxBrightnessVolume = nullptr;
  D3DPRESENT_PARAMETERS presentParameters{};
  int hardwareMode = 0;
  int programmableShaders = 0;
  int backBufferLockInUse = 0;
  int filterSelfTestPassed = 0;
  int graphicsStarted = 0;
  int noDirect3D9Ex = 0;  // never cleared during the run
  int shaderCapableAdapter = 0;
  int compositionOff = 0;
  int desktopFullScreen = 0;
  int directTimeUs = -1, indirectTimeUs = -1;  // the back buffer read timings
  DeviceCaps caps{};
  DeviceFormatTable formats{};
  MEMIMG screenImage{};  // software mode: the screen
};
GraphicsDevice& GD();

// ---- access for the other subsystems ----------------------------------------------------------
IDirect3DDevice9* GetD3DDevice();  // null in software mode
IDirect3D9* GetD3DObject();
int HardwareMode();
int ProgrammableShadersInUse();
int GraphicsStarted();
const DeviceCaps& GetDeviceCaps();
const DeviceFormatTable& GetDeviceFormatTable();
D3DFORMAT DeviceFormatOfClass(int formatClass);
// The screen size in effect (640 x 480 when unset) and the colour depth (16 when unset).
int GraphicsScreenWidth();
int GraphicsScreenHeight();
int GraphicsColorBitDepth();
// The background colour as 0x00RRGGBB (the colour of every clear).
uint32_t BackgroundColor();

// ---- start-up and the set-up steps -----------------------------------------------------------
int StartGraphics();
int EndGraphics();
int SetUpGraphicsDevice();
int CreateVBlankDirectDraw();
int CreateDirect3DObject();
int CreateGraphicsDevice();  // 0, -1, or -2: the 9Ex device failed, make the object again
int CreateZBuffer();
int CreateSubBackBuffer();
int SetUpProgrammableShaders();
int CreateMaxBrightnessVolume();
int ReleaseGraphicsDevice();
int ChangeDisplayMode();
int MeasureVBlankInterval();
int FitMultiSampleType(D3DFORMAT format, int* type, int* quality, int failIfUnsupported, int onMainThread);
// The colour with the largest channel raised to 255, hue and saturation kept.
void MaxBrightnessColour(int r, int g, int b, int* outR, int* outG, int* outB);
// The names the log uses for the three screen formats.
const char* ScreenFormatName(D3DFORMAT format);
