// The built-in modules and COM classes of the platform layer. Each platform piece that brings
// a module ("d3d9.dll", "dinput8.dll", ...) or a creatable COM class adds one declaration and
// one call line here (see platform/win/modules.h and platform/win/ole32.h). The module table
// and the class registry run these functions once, before their first look-up.
#include "platform/win/modules.h"
#include "platform/win/ole32.h"

// Declarations of the pieces' registration functions.
void PlatformRegisterKernelModules();     // Kernel32, comctl32, dwmapi (platform/win)
void PlatformRegisterWinmmTimeEntries();  // winmm: time functions (platform/win)
void PlatformRegisterOle32Module();       // ole32 (platform/win)
void PlatformRegisterUser32Module();      // user32: the entries looked up at run time (platform/win)

void PlatformRegisterBuiltinModules() {
  PlatformRegisterKernelModules();
  PlatformRegisterWinmmTimeEntries();
  PlatformRegisterOle32Module();
  PlatformRegisterUser32Module();
}

void PlatformRegisterBuiltinComClasses() {
}
