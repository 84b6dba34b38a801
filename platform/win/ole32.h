// ole32: COM start-up per thread, object creation over a class registry, task memory and
// GUID helpers. Platform pieces register their creatable classes with a factory function; a
// class can be left unregistered (testing_kernel.h), and CoCreateInstance then fails with
// REGDB_E_CLASSNOTREG as on a machine without it.
//
// Registering a class (for the pieces that bring DirectInput, DirectSound, DirectMusic,
// DirectDraw, DirectShow, ...): as with modules (modules.h), no static initialisers. Write a
// function that calls PlatformRegisterComClass for your classes and add one declaration and
// one call line for it to PlatformRegisterBuiltinComClasses in platform/builtin_modules.cpp;
// the registry runs that once, before its first look-up.
#pragma once

#include <cstddef>

#include "platform/win/win_types.h"

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)

// A GUID constant usable in every translation unit: DEFINE_GUID(IID_IFoo, 0x..., ...).
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters and the terminator); returns the
// characters written with the terminator, or 0 when size is below 39.
int StringFromGUID2(REFGUID guid, LPWSTR text, int size);
// The same in narrow text (buffer of at least 39 bytes); false when it is too small.
bool GuidToString(REFGUID guid, char* text, size_t size);
// Parses the braced form; false (guid untouched) when the text is not one.
bool GuidFromString(const char* text, GUID* guid);
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);

// COM is initialised per thread: the first call on a thread returns S_OK, further calls with
// the same apartment S_FALSE, with another apartment RPC_E_CHANGED_MODE (which counts no
// call). Each successful call is matched by a CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
void CoFreeUnusedLibraries();

// Creates an object of a registered class; the calling thread must have initialised COM
// (else CO_E_NOTINITIALIZED). Aggregation is not offered (CLASS_E_NOAGGREGATION).
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);

LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

// A class factory: creates an object of the class and returns the interface iid of it in
// *object (S_OK), or fails with E_NOINTERFACE, E_OUTOFMEMORY, ...
typedef HRESULT (*PlatformComFactory)(REFIID iid, void** object);
// Registers (or replaces) the factory of a class.
void PlatformRegisterComClass(REFCLSID clsid, PlatformComFactory factory);
// Defined in platform/builtin_modules.cpp: registers every built-in class. Run once by the
// registry itself.
void PlatformRegisterBuiltinComClasses();
