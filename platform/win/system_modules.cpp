// The modules that the kernel piece brings: Kernel32 (the functions that the library looks
// up by name), comctl32 and dwmapi.
#include <atomic>

#include "platform/win/comctl32.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/modules.h"

namespace {
// Publishes the functions of Kernel32, comctl32 and dwmapi by name: PlatformRegisterKernelModules
// hands one table for each to PlatformRegisterModule, from which LoadLibraryA and GetProcAddress
// serve them. The two Dwm functions share this flag, which starts as on; one sets it and the other
// reports it, with no other effect. It is atomic because threads may call them at the same time.
std::atomic<bool> g_composition{true};
}

// The empty body still gives comctl32 an entry whose look-up succeeds.
void InitCommonControls() {}

HRESULT DwmEnableComposition(UINT action) {
  // Any other action is refused before the store, so the flag keeps its last value.
  if (action != DWM_EC_DISABLECOMPOSITION && action != DWM_EC_ENABLECOMPOSITION) return E_INVALIDARG;
  g_composition = action == DWM_EC_ENABLECOMPOSITION;
  return S_OK;
}

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  *enabled = g_composition ? TRUE : FALSE;
  return S_OK;
}

void PlatformRegisterKernelModules() {
  static const PlatformModuleEntry kernel32[] = {
      KY_MODULE_ENTRY(GlobalMemoryStatusEx),
      KY_MODULE_ENTRY(GlobalMemoryStatus),
      KY_MODULE_ENTRY(GetSystemInfo),
      KY_MODULE_ENTRY(GetVersionExA),
      KY_MODULE_ENTRY(QueryPerformanceCounter),
      KY_MODULE_ENTRY(QueryPerformanceFrequency),
      KY_MODULE_ENTRY(GetTickCount),
      KY_MODULE_ENTRY(GetTickCount64),
      KY_MODULE_ENTRY(Sleep),
      KY_MODULE_ENTRY(GetLastError),
      KY_MODULE_ENTRY(SetLastError),
      KY_MODULE_ENTRY(CloseHandle),
      KY_MODULE_ENTRY(CreateFileA),
      KY_MODULE_ENTRY(LoadLibraryA),
      KY_MODULE_ENTRY(FreeLibrary),
      KY_MODULE_ENTRY(GetProcAddress),
      KY_MODULE_ENTRY(GetModuleHandleA),
      KY_MODULE_ENTRY(MultiByteToWideChar),
      KY_MODULE_ENTRY(WideCharToMultiByte),
      KY_MODULE_ENTRY(IsDBCSLeadByte),
      KY_MODULE_ENTRY(IsDBCSLeadByteEx),
      KY_MODULE_ENTRY(OutputDebugStringA),
      KY_MODULE_ENTRY(GetCurrentThreadId),
      KY_MODULE_ENTRY(GetCurrentProcessId),
  };
  PlatformRegisterModule("Kernel32.dll", kernel32, sizeof(kernel32) / sizeof(kernel32[0]));
  static const PlatformModuleEntry comctl32[] = {KY_MODULE_ENTRY(InitCommonControls)};
  // The literal counts here and for dwmapi must match their arrays: an entry added without raising
  // the count would not be registered.
  PlatformRegisterModule("comctl32.dll", comctl32, 1);
  static const PlatformModuleEntry dwmapi[] = {KY_MODULE_ENTRY(DwmEnableComposition),
                                               KY_MODULE_ENTRY(DwmIsCompositionEnabled)};
  PlatformRegisterModule("dwmapi.dll", dwmapi, 2);
}
