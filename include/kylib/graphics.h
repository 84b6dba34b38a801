// KyLib: The drawing device, draw screens, render states and blend modes, shaders and their
// constants, transforms, camera and lights.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"

// A rectangle in pixels: left and top inclusive, right and bottom exclusive.
struct ScreenRect {
  int32_t left, top, right, bottom;
};

// ---- start-up settings of the drawing device (set before StartLibrary) -------------------------
// Screen size and colour depth (16 or 32; 0 keeps the default 640 x 480, 16 bits). After
// start-up the screen is made again in the new mode.
KYLIB_API int SetScreenMode(int width, int height, int colorBitDepth);
KYLIB_API int SetScreenRefreshRate(int hertz);
// 0: no drawing device, the library draws into software images. -1 once the library started.
KYLIB_API int SetUseHardware(int use);
// 1: the device keeps the floating-point unit's state (Direct3D and DirectDraw flags).
KYLIB_API int SetPreserveFpuState(int preserve);
// Anti-aliasing of the back buffer (lowered to what the device offers).
KYLIB_API int SetScreenMultiSample(int type, int quality);
// The colour of every clear (0..255 each).
KYLIB_API int SetBackgroundColour(int red, int green, int blue);
// 1 (default): the flip waits for the vertical blank.
KYLIB_API int ChangeVSyncWait(int wait);
KYLIB_API int GetVSyncWait();
// 1 with a Direct3D 9 device, 0 in software mode.
KYLIB_API int GetHardwareMode();
// 0 (no programmable shaders), 200 (shader model 2.0) or 300.
KYLIB_API int GetUsableShaderVersion();
// The screen size the application draws to (320 x 240 on a doubled screen).
KYLIB_API int GetLogicalScreenSize(int* width, int* height);
KYLIB_API int IsDisplayModeAvailable(int width, int height, int bitsPerPixel);

// ---- draw settings -----------------------------------------------------------------------------
// Blend modes 0..15: 0 opaque, 1 alpha, 2 add, 3 subtract, 4 multiply, 5 add (emulation), 6 as 0,
// 7 keep factors, 8 destination kept, 9 invert, 10 alpha of the complement, 11 multiply toward
// white, 12 alpha x4, 13 add x4, 14 replace, 15 reverse subtract. -1 for another mode.
KYLIB_API int ChangeBlendMode(int mode, int param);
// mode -1: the library decides; 1..8 a comparison function with the reference param.
KYLIB_API int ChangeAlphaTest(int mode, int param);
KYLIB_API int ChangeBrightness(int red, int green, int blue);
// 0 nearest, 1 bilinear, 2 anisotropic.
KYLIB_API int ChangeFilterMode(int mode);
KYLIB_API int ChangeAnisotropy(int value);
// A graph whose alpha blends drawn images in (border parameter and range 0..255); -1 off.
KYLIB_API int ChangeBlendImage(int graph, int borderParam, int borderRange);
// 0 none, 1 exponential, 2 exponential squared, 3 linear.
KYLIB_API int ChangeFogKind(int kind);
KYLIB_API int ChangeFogColour(int red, int green, int blue);
KYLIB_API int ChangeFogRange(float start, float end);
// 1 / 0: fog on draws that allow it (3D).
KYLIB_API int ChangeFogEnable(int on);

// ---- draw screens, clear, flip -----------------------------------------------------------------
#define KY_SCREEN_BACK (-2)
#define KY_SCREEN_FRONT (-4)
// -2 the back buffer, -4 the front screen (flipped every 32 ms), or a drawable graph.
KYLIB_API int SelectDrawScreen(int screen);
KYLIB_API int SelectExtraRenderTarget(int index, int graph);
KYLIB_API int SelectDepthGraph(int graph);
KYLIB_API int ChangeDrawRegion(int left, int top, int right, int bottom);
// Clears the draw screen (or the rectangle) to the background colour.
KYLIB_API int EraseDrawScreen(const ScreenRect* rect);
KYLIB_API int PresentScreen();
// Presents the part of the screen that lands in the client rectangle (window coordinates).
KYLIB_API int PresentScreenRect(const ScreenRect* rect);
// The screen's pixels in a base image (its pixels point into the locked surface) until
// UnlockScreenForRead. screen -1: the current one.
KYLIB_API int LockScreenForRead(const ScreenRect* rect, BASEIMAGE* image, int screen, int readOnly, int textureIndex);
KYLIB_API int UnlockScreenForRead();
KYLIB_API int WaitVBlank();
KYLIB_API int UseSubBackBuffer();
// The function that refills graphs after the device was made again (null: the library's).
KYLIB_API int SetGraphRestoreFunction(int (*restore)());
// Called with their argument before and after the device is made again.
KYLIB_API int SetDeviceRestoreCallbacks(void (*before)(int), int beforeArg, void (*after)(int), int afterArg);
// Loses and restores the device as a full-screen switch would (0 on success).
KYLIB_API int RestoreGraphicsDevice();

// ---- shaders ------------------------------------------------------------------------------------
// Compiled shader byte code (.vso / .pso). kind 1 vertex, 0 pixel.
KYLIB_API int LoadShader(int kind, const char* fileName, int async);
KYLIB_API int LoadVertexShader(const char* fileName);
KYLIB_API int LoadPixelShader(const char* fileName);
KYLIB_API int CreateShader(int kind, const void* code, int size, int freeCode, int async, int onLoadThread);
KYLIB_API int DeleteShader(int shader);
// Handles below 1 switch the user shader off.
KYLIB_API int SetUserVertexShader(int shader);
KYLIB_API int SetUserPixelShader(int shader);
KYLIB_API int SetUserShaderTexture(int stage, int graph);
// Register type 0 vertex float, 1 vertex int, 2 vertex bool, 3 pixel float, 4 pixel int,
// 5 pixel bool; area 0 library, 1 filters, 2 models, 3 application. Registers first ..
// first + count - 1 (count x 16 bytes for float and int registers, count x 4 for bool).
KYLIB_API int SetShaderConstants(int type, int area, int first, const void* values, int count, int recordRange);

// ---- camera, transforms --------------------------------------------------------------------------
KYLIB_API int SetCameraPositionAndTarget(VEC3F position, VEC3F target);
KYLIB_API int SetCameraScreenCentre(float x, float y);
KYLIB_API int SetCameraNearFar(float nearZ, float farZ);
KYLIB_API int SetCameraPerspective(float fov);
KYLIB_API int SetCameraProjectionMatrix(MAT44F matrix);
KYLIB_API int SetWorldMatrix(MAT44F matrix);
KYLIB_API VEC3F ConvertWorldToScreen(VEC3F world);
KYLIB_API VEC3F ConvertScreenToWorld(VEC3F screen);

// ---- lights ------------------------------------------------------------------------------------
KYLIB_API int CreateDirectionalLight(VEC3F direction);
KYLIB_API int DeleteLight(int light);
KYLIB_API int DeleteAllLights();
KYLIB_API int SetUseLighting(int use);
// A light's direction (not zero), colours (0..1 each) and switch; sent with the next lit draw.
KYLIB_API int SetLightDirection(int light, VEC3F direction);
KYLIB_API int SetLightDiffuseColour(int light, float red, float green, float blue, float alpha);
KYLIB_API int SetLightAmbientColour(int light, float red, float green, float blue, float alpha);
KYLIB_API int SetLightEnable(int light, int enable);

// ---- primitives through the batch ----------------------------------------------------------------
// Screen-space vertices (pixel centres on integer coordinates) and world-space vertices.
struct KyVertex2D {
  float x, y;
  uint32_t color;  // 0xAARRGGBB
};
struct KyVertex3D {
  VEC3F position;
  uint32_t color;
};
struct KyLitVertex3D {
  VEC3F position;
  VEC3F normal;
  uint32_t color;
};
// type: 1 points, 2 line list, 3 line strip, 4 triangle list, 5 strip, 6 fan.
KYLIB_API int DrawVertices2D(const KyVertex2D* vertices, int count, int type);
KYLIB_API int DrawVertices3D(const KyVertex3D* vertices, int count, int type);
// Triangles lit by the enabled lights (vertex colour as diffuse and ambient), depth-tested.
KYLIB_API int DrawLitTriangles3D(const KyLitVertex3D* vertices, int triangleCount);
