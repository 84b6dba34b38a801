// The library's view of Windows: one header that stands for <windows.h>. Each piece lives in
// its own header beside this one; only what the library calls is declared.
#pragma once

#include "platform/win/win_types.h"
#if __has_include("platform/win/kernel32.h")
#include "platform/win/kernel32.h"
#endif
#if __has_include("platform/win/user32.h")
#include "platform/win/user32.h"
#endif
#if __has_include("platform/win/winmm.h")
#include "platform/win/winmm.h"
#endif
#if __has_include("platform/win/ole32.h")
#include "platform/win/ole32.h"
#endif
#if __has_include("platform/win/imm32.h")
#include "platform/win/imm32.h"
#endif
#if __has_include("platform/win/modules.h")
#include "platform/win/modules.h"
#endif
#if __has_include("platform/win/comctl32.h")
#include "platform/win/comctl32.h"
#endif
#if __has_include("platform/win/dwmapi.h")
#include "platform/win/dwmapi.h"
#endif
