// Modules: LoadLibraryA, GetProcAddress and FreeLibrary over a table of built-in modules. The
// library loads its system libraries by name and looks their functions up by name; here each
// such "DLL" is a named table of function pointers that the platform pieces register.
//
// Names: case-insensitive (a-z), with or without ".dll", and any folder in front is ignored
// ("WINMM", "winmm.dll" and "C:\Windows\System32\WinMM.dll" are one module). An unknown or
// missing module fails with ERROR_MOD_NOT_FOUND, an unknown or missing entry with
// ERROR_PROC_NOT_FOUND (testing_kernel.h marks modules and entries missing).
//
// Adding a module (for the pieces that bring d3d9, ddraw, dinput8, dsound, msacm32, user32,
// imm32, ...): static initialisers are not used, since a static library drops the objects
// that nothing refers to. Instead:
//   1. In your piece, write a function that registers your entries, e.g.
//        void PlatformRegisterD3D9Module() {
//          static const PlatformModuleEntry entries[] = {
//            KY_MODULE_ENTRY(Direct3DCreate9),
//            KY_MODULE_ENTRY(Direct3DCreate9Ex),
//          };
//          PlatformRegisterModule("d3d9.dll", entries, sizeof(entries) / sizeof(entries[0]));
//        }
//   2. Add one declaration and one call line for it to platform/builtin_modules.cpp.
// LoadLibraryA runs PlatformRegisterBuiltinModules() once, before its first look-up. A module
// may be registered by several calls (their entries are merged; a later entry of the same
// name replaces the earlier one), so two pieces can contribute to one module.
#pragma once

#include <cstddef>

#include "platform/win/win_types.h"

typedef INT_PTR (*FARPROC)();

struct PlatformModuleEntry {
  const char* name;
  FARPROC function;
};
// (The detour through void (*)() is the cast between function types that compilers accept
// without a warning.)
#define KY_MODULE_ENTRY(fn) PlatformModuleEntry{#fn, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&fn))}
#define KY_MODULE_ENTRY_AS(name, fn) \
  PlatformModuleEntry{name, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&fn))}

// Registers (or extends) a module. The entry names are copied; the functions must stay valid.
void PlatformRegisterModule(const char* name, const PlatformModuleEntry* entries, size_t count);
// Defined in platform/builtin_modules.cpp: registers every built-in module. Run once by the
// module table itself; other code does not call it.
void PlatformRegisterBuiltinModules();

// Each LoadLibraryA of a module raises its reference count; FreeLibrary lowers it. A module
// whose count is 0 is not loaded: GetProcAddress on it fails (ERROR_MOD_NOT_FOUND), and
// FreeLibrary of it fails. Function pointers taken earlier stay callable (the functions are
// part of this program).
HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null names the program itself (always there); a name, a loaded module (no count change).
HMODULE GetModuleHandleA(LPCSTR name);

// Casts a looked-up entry to the function type the caller declares.
template <class Function>
Function PlatformProcAs(FARPROC entry) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}
