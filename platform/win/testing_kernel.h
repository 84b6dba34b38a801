// Test controls of the kernel pieces of the platform layer (kernel32, modules, COM, winmm):
// make a substitute fail or be absent so that the library's fall-back paths can be driven,
// and fix the figures that vary from machine to machine. Not part of the library's API.
#pragma once

#include "platform/win/win_types.h"
#include "platform/win/kernel32.h"

// Puts every switch below back to its normal state.
void PlatformTestResetKernel();

// ---- modules (LoadLibraryA / GetProcAddress) ------------------------------------------------
// A missing module fails LoadLibraryA with ERROR_MOD_NOT_FOUND; a missing entry fails
// GetProcAddress with ERROR_PROC_NOT_FOUND. Names as LoadLibraryA takes them ("winmm",
// "WINMM.DLL" and "winmm.dll" are one module).
void PlatformTestSetModuleMissing(const char* module, bool missing);
void PlatformTestSetModuleEntryMissing(const char* module, const char* entry, bool missing);

// ---- COM --------------------------------------------------------------------------------------
// An unregistered class makes CoCreateInstance fail with REGDB_E_CLASSNOTREG.
void PlatformTestSetComClassUnregistered(REFCLSID clsid, bool unregistered);
// What CoInitialize(Ex) returns from now on (S_OK: normal behaviour); a failure leaves COM
// uninitialised on the calling thread.
void PlatformTestSetCoInitializeResult(HRESULT result);

// ---- files ------------------------------------------------------------------------------------
// CreateFileA of this path (any form that names the same file: either separator, any case of
// a-z, relative or absolute) fails with error; "*" stands for every path; error 0 removes it.
void PlatformTestFailCreateFile(const char* path, DWORD error);

// ---- threads, events, heap --------------------------------------------------------------------
// After skip more successful calls, the next count calls fail (count -1: all of them); (0, 0)
// switches the failure off. CreateThread and CreateEventA fail with ERROR_NOT_ENOUGH_MEMORY
// and return null, HeapAlloc/HeapReAlloc return null.
void PlatformTestFailCreateThread(int skip, int count);
void PlatformTestFailCreateEvent(int skip, int count);
void PlatformTestFailHeapAlloc(int skip, int count);

// ---- system identity --------------------------------------------------------------------------
// GetSystemInfo's processor count (0: the real one).
void PlatformTestSetProcessorCount(int count);
// GlobalMemoryStatus(Ex)'s physical memory figures (0, 0: the real ones).
void PlatformTestSetMemoryStatus(ULONGLONG totalBytes, ULONGLONG availableBytes);
// What GetVersionExA reports (null: Windows 7 SP1). Only the fields of OSVERSIONINFOA count.
void PlatformTestSetVersion(const OSVERSIONINFOA* version);
// QueryPerformanceFrequency/Counter fail and report 0, as on a machine without the counter.
void PlatformTestSetPerformanceCounterAbsent(bool absent);

// ---- debugger output --------------------------------------------------------------------------
// Every OutputDebugStringA text (CP932 bytes) goes to sink instead of standard error; null
// puts standard error (under KYLIB_DEBUG_OUTPUT) back.
typedef void (*PlatformDebugOutputSink)(const char* text, void* user);
void PlatformTestSetDebugOutputSink(PlatformDebugOutputSink sink, void* user);

// ---- inspection -------------------------------------------------------------------------------
// Handles open in the kernel handle table (files, searches, threads, events, ...), to find
// leaks.
size_t PlatformTestOpenHandleCount();
