// The graphics subsystem's entries in the frame's table: the drawing device, screens and their restore.
#include "frame/frame.h"
#include "frame/subsystem_hooks.h"
#include "graphics/device_setup.h"
#include "graphics/screen.h"
#include "kylib/KyLib.h"

namespace {

void LogicalScreenSize(int* width, int* height) { GetLogicalScreenSize(width, height); }
// Only the stored settings change here; unlike SetScreenMode, no running screen is rebuilt.
void SetLogicalSize(int width, int height) {
  GraphicsConfig().screenWidth = width;
  GraphicsConfig().screenHeight = height;
}
int ColorBitDepth() { return GraphicsColorBitDepth(); }
int Screen320Doubled() { return GraphicsConfig().screen320Doubled; }
void SetScreen320Doubled(int on) { GraphicsConfig().screen320Doubled = on ? 1 : 0; }
int Screen320Emulated() { return GraphicsConfig().screen320Emulated; }
int HasDevice() { return GetD3DDevice() ? 1 : 0; }
int HasDirectDraw() { return GD().directDraw ? 1 : 0; }
// Before StartGraphics the answer is 0 as well, so 0 alone does not prove that hardware mode is
// on.
int Software() { return GraphicsStarted() && !HardwareMode() ? 1 : 0; }
int RestoreRegistered() { return SS().restoreHookSet; }
int BackBufferIsDrawScreen() { return SS().drawScreen == DRAW_SCREEN_BACK ? 1 : 0; }
// Drops the registered restore function but leaves the hook flag at 1, so RestoreRegistered still
// reports a restore afterwards.
int ResetDeviceRestore() {
  SS().graphRestore = nullptr;
  SS().restoreHookSet = 1;
  return 0;
}
int Restore() {
  if (!GraphicsStarted()) return 0;
  // Cleared before the restore runs, so a request raised during it would not be wiped out on
  // return.
  SS().needsRestore = 0;
  return RestoreGraphicsDevice();
}
// Every result other than D3D_OK counts as lost, including D3DERR_DEVICENOTRESET, where the device
// is back but still needs a reset. Without a device the answer is 0.
int CooperativeLost() {
  IDirect3DDevice9* d = GetD3DDevice();
  return d && d->TestCooperativeLevel() != D3D_OK ? 1 : 0;
}
int Release() { return GraphicsStarted() ? ReleaseDeviceOnDeactivation() : 0; }
int RefreshLastFrame() {
  GraphicsDevice& g = GD();
  // Software mode or a released device may leave no swap chain; that counts as success, and -1 is
  // kept for a failed Present.
  if (!g.swapChain) return 0;
  return g.swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0) < 0 ? -1 : 0;
}
int RecreateScreen() { return ReapplyScreenMode(-1, -1, -1, 1, -1); }
// The three arguments are ignored: a started hardware screen goes through the whole device
// restore, anything else returns 0.
int DisplayChanged(int, int, int) { return GraphicsStarted() && HardwareMode() ? RestoreGraphicsDevice() : 0; }

}  // namespace

// Only stores function pointers, so it can run before StartGraphics. That is why the wrappers
// above that release or restore the device test GraphicsStarted first.
void FillGraphicsFrameHooks(FrameHooks& h) {
  h.getLogicalScreenSize = LogicalScreenSize;
  h.setLogicalScreenSize = SetLogicalSize;
  h.getColorBitDepth = ColorBitDepth;
  h.getScreen320Doubled = Screen320Doubled;
  h.setScreen320Doubled = SetScreen320Doubled;
  h.getScreen320Emulated = Screen320Emulated;
  h.hasDirect3DDevice = HasDevice;
  h.hasDirectDraw = HasDirectDraw;
  h.usesSoftwareRendering = Software;
  h.restoreFunctionRegistered = RestoreRegistered;
  h.backBufferIsDrawScreen = BackBufferIsDrawScreen;
  h.resetDeviceRestore = ResetDeviceRestore;
  h.startGraphics = StartGraphics;
  h.selectDrawScreen = SelectDrawScreen;
  h.terminateGraphics = EndGraphics;
  h.restoreGraphicsDevice = Restore;
  h.deviceCooperativeLevelLost = CooperativeLost;
  h.releaseGraphicsDevice = Release;
  h.refreshLastFrame = RefreshLastFrame;
  h.recreateScreen = RecreateScreen;
  h.displayChanged = DisplayChanged;
}
