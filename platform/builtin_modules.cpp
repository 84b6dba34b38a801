// The built-in modules and COM classes of the platform layer. Each platform piece that brings
// a module ("d3d9.dll", "dinput8.dll", ...) or a creatable COM class adds one declaration and
// one call line here (see platform/win/modules.h and platform/win/ole32.h). The module table
// and the class registry run these functions once, before their first look-up.
#include "platform/win/modules.h"
#include "platform/win/ole32.h"
#include "platform/win/user32.h"

// Declarations of the pieces' registration functions.
void PlatformRegisterKernelModules();     // Kernel32, comctl32, dwmapi (platform/win)
void PlatformRegisterWinmmTimeEntries();  // winmm: time functions (platform/win)
void PlatformRegisterOle32Module();       // ole32 (platform/win)
void PlatformRegisterWs2_32Module();      // ws2_32 (platform/win)
void PlatformRegisterD3D9Module();        // d3d9 (platform/d3d9)
void PlatformRegisterDirectDrawModule();  // ddraw (platform/ddraw)
void PlatformRegisterDirectDrawClasses();  // DirectDraw COM classes (platform/ddraw)
void PlatformRegisterDirectInputModules();  // dinput, dinput8 (platform/dinput)
void PlatformRegisterDirectInputClasses();  // DirectInput 7 and 8 COM classes (platform/dinput)
void PlatformRegisterWinmmJoystickEntries();  // winmm: joysticks (platform/win)
void PlatformRegisterImm32Module();  // Imm32 (platform/win)
void PlatformRegisterDirectSoundModule();  // dsound (platform/dsound)
void PlatformRegisterDirectSoundClasses();  // DirectSound COM classes (platform/dsound)
void PlatformRegisterAcmModule();          // msacm32 (platform/acm)
void PlatformRegisterDirectShowClasses();  // DirectShow graph and null renderer (platform/dshow)

// The window layer's functions that the library looks up by name ("User32.dll" and "user32"
// are one module). Imm32 and UpdateLayeredWindow join here when the window layer has them.
static void RegisterWindowModules() {
  static const PlatformModuleEntry user32[] = {
      KY_MODULE_ENTRY(WINNLSEnableIME),
  };
  PlatformRegisterModule("User32.dll", user32, sizeof(user32) / sizeof(user32[0]));
}

void PlatformRegisterBuiltinModules() {
  RegisterWindowModules();
  PlatformRegisterKernelModules();
  PlatformRegisterWinmmTimeEntries();
  PlatformRegisterOle32Module();
  PlatformRegisterWs2_32Module();
  PlatformRegisterD3D9Module();
  PlatformRegisterDirectDrawModule();
  PlatformRegisterDirectInputModules();
  PlatformRegisterWinmmJoystickEntries();
  PlatformRegisterImm32Module();
  PlatformRegisterDirectSoundModule();
  PlatformRegisterAcmModule();
}

void PlatformRegisterBuiltinComClasses() {
  PlatformRegisterDirectDrawClasses();
  PlatformRegisterDirectInputClasses();
  PlatformRegisterDirectSoundClasses();
  PlatformRegisterDirectShowClasses();
}
