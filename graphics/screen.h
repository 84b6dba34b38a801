// Draw screens (the back buffer, the front screen, drawable graphs), the draw region, clears,
// the flip with its vertical-blank pacing, reading the screen back, and device restore.
// Main thread only; the front-screen flip runs from a window timer on the main thread.
#pragma once

#include <cstdint>

#include "image/base_image.h"
#include "platform/d3d9/d3d9.h"

#define DRAW_SCREEN_BACK (-2)
#define DRAW_SCREEN_FRONT (-4)

struct ScreenState {
  int drawScreen = DRAW_SCREEN_BACK;
  int width = 640, height = 480;
  int regionLeft = 0, regionTop = 0, regionRight = 640, regionBottom = 480;
  float regionLeftF = 0, regionTopF = 0, regionRightF = 640, regionBottomF = 480;
  int regionEmpty = 0;
  int extraTargets[16] = {};
  int depthGraph = -1;
  RECT lastSource{}, lastDest{};
  int mappingValid = 0;
  int locked = 0;
  IDirect3DSurface9* lockedSurface = nullptr;
  int lockedTemporary = 0;
  int64_t lastVBlankUs = 0;
  int needsRestore = 0;
  int inPresent = 0;
  UINT_PTR frontTimer = 0;
  IDirect3DSurface9* renderTarget0 = nullptr;  // the cached render target 0
  IDirect3DSurface9* renderTargets[16] = {};
  IDirect3DSurface9* depthStencil = nullptr;   // the cached depth-stencil surface
  int (*graphRestore)() = nullptr;             // null: the default graph restore
  void (*beforeRestore)(int) = nullptr;
  int beforeRestoreArg = 0;
  void (*afterRestore)(int) = nullptr;
  int afterRestoreArg = 0;
  int restoreHookSet = 1;                      // a graph-restore function is in force
};
ScreenState& SS();
void ResetScreenState();

int SelectDrawScreen(int screen);
int SelectDepthSurface();
int SetRenderTargetCached(IDirect3DSurface9* surface, int index);
void ForgetRenderTargetCache();
int ChangeDrawRegion(int left, int top, int right, int bottom);
int EraseDrawScreen(const RECT* rect);
int PresentScreenRect(const RECT* rect);
int LockScreenForRead(const RECT* rect, BASEIMAGE* image, int screen, int readOnly, int textureIndex);
int UnlockScreenForRead();
int WaitVBlank();
int UseSubBackBuffer();
int RestoreGraphicsDevice();
int RecreateGraphicsDevice(int modeChange, int width, int height, int bits, int refresh);
int ReapplyDeviceStates();
int ReapplyScreenMode(int width, int height, int bits, int afterSwitch, int refresh);
int IsDisplayModeAvailable(int width, int height, int bits);
void FreeDisplayModeList();
// The front-screen timer (-4): flips every 32 ms while -4 is the draw screen.
void StopFrontScreenTimer();
// Activation handling of the frame: full-screen deactivation releases the device.
int ReleaseDeviceOnDeactivation();
