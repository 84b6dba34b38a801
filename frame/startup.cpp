// Start-up and shut-down of the library in their fixed order: the system libraries, the log
// and the system description, COM, the window system, the subsystems, and the termination
// steps that end with the memory dump.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/async.h"
#include "core/handle.h"
#include "core/log.h"
#include "core/mainthread.h"
#include "core/memory.h"
#include "core/text.h"
#include "frame/frame_state.h"
#include "kylib/KyLib.h"
#include "platform/win/ole32.h"
#include "platform/win/winmm.h"

namespace {

const char kVersion[] = "3.07e";

template <class F>
F Entry(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return PlatformProcAs<F>(GetProcAddress(module, name));
}

void LoadEntries(HMODULE module, const char* const* names, FARPROC* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = module ? GetProcAddress(module, names[i]) : nullptr;
}

const char* const kWs2Names[22] = {"WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect", "getaddrinfo",
                                   "gethostbyaddr", "gethostbyname", "gethostname", "ntohs", "htons", "connect",
                                   "socket", "send", "sendto", "recvfrom", "accept", "closesocket", "shutdown",
                                   "listen", "bind", "inet_addr", "recv"};
const char* const kImmNames[9] = {"ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus", "ImmGetConversionStatus",
                                  "ImmNotifyIME", "ImmSetOpenStatus", "ImmGetCandidateListA",
                                  "ImmGetCompositionStringA", "ImmSetCompositionStringA"};
const char* const kWinmmOther[5] = {"timeSetEvent", "timeKillEvent", "joyGetPosEx", "joyGetDevCapsA", "mciSendCommandA"};
const char* const kOleOther[4] = {"CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree", "CoFreeUnusedLibraries"};

int WsaLastError() {
  auto f = PlatformProcAs<int (*)()>(Libs().wsa[0]);
  return f ? f() : 0;
}

// Step 2: ws2_32, Imm32, winmm, ole32, comctl32, each only while not loaded.
void LoadSystemLibraries() {
  SystemLibraries& l = Libs();
  if (!l.ws2) {
    l.ws2 = LoadLibraryA("ws2_32.dll");
    LoadEntries(l.ws2, kWs2Names, l.wsa, 22);
    LogSetNetworkErrorFunction(l.wsa[0] ? WsaLastError : nullptr);
  }
  if (!l.imm) {
    l.imm = LoadLibraryA("Imm32.dll");
    LoadEntries(l.imm, kImmNames, l.immEntries, 9);
  }
  if (!l.winmm) {
    l.winmm = LoadLibraryA("winmm.dll");
    l.timeGetTime = Entry<DWORD (*)()>(l.winmm, "timeGetTime");
    l.timeGetDevCaps = Entry<UINT (*)(void*, UINT)>(l.winmm, "timeGetDevCaps");
    l.timeBeginPeriod = Entry<UINT (*)(UINT)>(l.winmm, "timeBeginPeriod");
    l.timeEndPeriod = Entry<UINT (*)(UINT)>(l.winmm, "timeEndPeriod");
    LoadEntries(l.winmm, kWinmmOther, l.winmmOther, 5);
    LogSetTimeFunction(l.timeGetTime);  // from here on the log writes
  }
  if (!l.ole) {
    l.ole = LoadLibraryA("ole32.dll");
    l.coInitializeEx = Entry<HRESULT (*)(LPVOID, DWORD)>(l.ole, "CoInitializeEx");
    l.coUninitialize = Entry<void (*)()>(l.ole, "CoUninitialize");
    LoadEntries(l.ole, kOleOther, l.oleOther, 4);
  }
  if (!l.comctl) {
    l.comctl = LoadLibraryA("comctl32.dll");
    l.initCommonControls = Entry<void (*)()>(l.comctl, "InitCommonControls");
  }
}

// Step 10: dwmapi and the two user32 entries looked up at run time.
void LoadLateLibraries() {
  SystemLibraries& l = Libs();
  if (!l.dwm) {
    l.dwm = LoadLibraryA("dwmapi.dll");
    l.dwmEnableComposition = Entry<HRESULT (*)(UINT)>(l.dwm, "DwmEnableComposition");
  }
  if (!l.user) {
    l.user = LoadLibraryA("User32.dll");
    l.winnlsEnableIme = Entry<BOOL (*)(HWND, BOOL)>(l.user, "WINNLSEnableIME");
  }
  if (HMODULE user32 = LoadLibraryA("user32")) {  // freed again at once; the pointer stays
    l.updateLayeredWindow = Entry<BOOL (*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, void*, DWORD)>(
        user32, "UpdateLayeredWindow");
    FreeLibrary(user32);
  }
}

void FreeOne(HMODULE& module) {
  if (module) FreeLibrary(module);
  module = nullptr;
}

// Termination step 17, in this order: dwmapi, User32.dll, ws2_32, Imm32, winmm, ole32, comctl32.
void FreeSystemLibraries() {
  SystemLibraries& l = Libs();
  FreeOne(l.dwm);
  l.dwmEnableComposition = nullptr;
  FreeOne(l.user);
  l.winnlsEnableIme = nullptr;
  FreeOne(l.ws2);
  for (FARPROC& f : l.wsa) f = nullptr;
  LogSetNetworkErrorFunction(nullptr);
  FreeOne(l.imm);
  for (FARPROC& f : l.immEntries) f = nullptr;
  FreeOne(l.winmm);
  l.timeGetTime = nullptr;
  l.timeGetDevCaps = nullptr;
  l.timeBeginPeriod = l.timeEndPeriod = nullptr;
  for (FARPROC& f : l.winmmOther) f = nullptr;
  LogSetTimeFunction(nullptr);  // from here on the log writes nothing again
  FreeOne(l.ole);
  l.coInitializeEx = nullptr;
  l.coUninitialize = nullptr;
  for (FARPROC& f : l.oleOther) f = nullptr;
  FreeOne(l.comctl);
  l.initCommonControls = nullptr;
}

int CallHook(int (*hook)()) { return hook ? hook() : 0; }

void RaiseTimerPeriod() {
  SystemLibraries& l = Libs();
  LibraryState& s = Lib();
  if (s.periodRaised || !l.timeGetDevCaps || !l.timeBeginPeriod) return;
  TIMECAPS caps{};
  if (l.timeGetDevCaps(&caps, sizeof caps) != 0) return;
  s.periodMin = caps.wPeriodMin;
  if (l.timeBeginPeriod(s.periodMin) == 0) s.periodRaised = 1;
}

void LowerTimerPeriod() {
  LibraryState& s = Lib();
  if (s.periodRaised && Libs().timeEndPeriod) Libs().timeEndPeriod(s.periodMin);
  s.periodRaised = 0;
}

void LogSystemInformation() {
  LibraryState& s = Lib();
  LogWrite("システムの情報を出力します\n");
  LogIndent();
  LogWriteFormat("ＫＹライブラリ Ver%s", kVersion);

  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  s.processors = info.dwNumberOfProcessors > 0 ? (int)info.dwNumberOfProcessors : 1;
  LogWriteFormat("論理プロセッサの数 : %d", s.processors);

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  char name[64] = "Windows";
  const char* suffix = "";
  if (version.dwPlatformId == 0) {  // Win32s
    suffix = "3.1";
    s.osCode = 0;
  } else if (version.dwPlatformId == 1) {  // 9x
    if (version.dwMinorVersion == 0) {
      suffix = version.szCSDVersion[0] == 'C' ? "95OSR2" : "95";
      s.osCode = 1;
    } else if (version.dwMinorVersion == 10) {
      suffix = version.szCSDVersion[0] == 'A' ? "98SE" : "98";
      s.osCode = 2;
    } else if (version.dwMinorVersion == 90) {
      suffix = "Me";
      s.osCode = 3;
    }
  } else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    const DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion;
    if (major == 3) suffix = "NT 3.51", s.osCode = 0x104;
    else if (major == 4) suffix = "4.0", s.osCode = 0x105;
    else if (major == 5 && minor == 0) suffix = "2000", s.osCode = 0x106;
    else if (major == 5 && minor == 1) suffix = "XP", s.osCode = 0x107;
    else if (major == 6 && minor == 0) suffix = "Vista", s.osCode = 0x108;
    else if (major == 6 && minor == 1) suffix = "7", s.osCode = 0x109;
  }
  std::snprintf(name, sizeof name, "Windows%s", suffix);
  char line[256];
  version.szCSDVersion[sizeof version.szCSDVersion - 1] = 0;
  std::snprintf(line, sizeof line, "%s ( Build %d %s )", name, (int)version.dwBuildNumber, version.szCSDVersion);
  LogWrite("ＯＳ  ");
  LogWriteFormat("%s", line);

  RaiseTimerPeriod();

  // The processor: vendor, features and brand from CPUID.
  int level = 0;
  s.cpuIdUsable = CpuIdSupported() ? 1 : 0;
  s.mmx = s.sse = s.sse2 = s.hasTimeStampCounter = 0;
  s.cpuMHz = 0;
  s.cpuClockHz = 0;
  s.cpuVendor[0] = s.cpuName[0] = 0;
  if (s.cpuIdUsable) {
    int r[4];
    CpuId(0, 0, r);
    std::memcpy(s.cpuVendor, &r[1], 4);
    std::memcpy(s.cpuVendor + 4, &r[3], 4);
    std::memcpy(s.cpuVendor + 8, &r[2], 4);
    s.cpuVendor[12] = 0;
    CpuId(1, 0, r);
    const unsigned edx = (unsigned)r[3];
    s.hasTimeStampCounter = (edx >> 4) & 1;
    const int mmx = (edx >> 23) & 1, sse = (edx >> 25) & 1, sse2 = (edx >> 26) & 1;
    level = !mmx ? 1 : (sse && sse2) ? 5 : sse ? 4 : 3;
    CpuId((int)0x80000000u, 0, r);
    if ((unsigned)r[0] >= 0x80000004u) {
      for (int i = 0; i < 3; ++i) {
        CpuId((int)(0x80000002u + (unsigned)i), 0, r);
        std::memcpy(s.cpuName + 16 * i, r, 16);
      }
      s.cpuName[48] = 0;
    }
  }
  // The speed is measured over 100 milliseconds of the multimedia clock; without that clock
  // there is nothing to measure against (and the count would never advance). Differences
  // are taken modulo 2^31, so that the clock's 31-bit wrap cannot stretch the wait.
  // The counter is read right after a tick of the clock at the start, and between two
  // readings of the clock at the end; the time is the clock's, read after the counter. A
  // thread held up between its last look at the clock and the counter (a loaded machine)
  // thus has that time counted on both sides, and the speed stays right.
  const int startMs = GetMillisecondCount();
  if (s.hasTimeStampCounter && startMs >= 0) {
    auto since = [](int from) { return (GetMillisecondCount() - from) & 0x7FFFFFFF; };
    int edge = startMs;
    uint64_t start = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int before = edge;
      while ((edge = GetMillisecondCount()) == before) {
      }
      start = ReadTimeStampCounter();
      if (since(edge) == 0) break;  // still on the tick just seen
    }
    while (since(edge) < 100) {
    }
    uint64_t end = 0;
    int elapsed = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int before = since(edge);
      end = ReadTimeStampCounter();
      elapsed = since(edge);
      if (elapsed - before <= 1) break;
    }
    if (elapsed <= 0) elapsed = 100;
    const uint64_t diff = end - start;
    s.cpuClockHz = (int64_t)(diff * 1000 / (uint64_t)elapsed);
    s.cpuMHz = (int)(s.cpuClockHz / 1000000);
    LogWriteFormat("ＣＰＵ動作速度：大体%.2fGHz", s.cpuMHz / 1000.0);
  }
  switch (level) {
    case 0: LogWrite("ＣＰＵＩＤ命令は使えません\n"); break;
    case 1: LogWrite("ＭＭＸは使えません\n"); break;
    case 3: LogWrite("ＭＭＸ命令を使用します\n"); break;
    case 4:
      LogWrite("ＭＭＸ命令を使用します\n");
      LogWrite("ＳＳＥ命令が使用可能です\n");
      break;
    case 5:
      LogWrite("ＭＭＸ命令を使用します\n");
      LogWrite("ＳＳＥ命令が使用可能です\n");
      LogWrite("ＳＳＥ２命令が使用可能です\n");
      break;
  }
  s.mmx = level >= 3;
  s.sse = level >= 4;
  s.sse2 = level >= 5;
  if (level > 0) {
    LogWrite("ＣＰＵベンダ：");
    for (int i = 0; i < 3; ++i) {
      char part[5] = {};
      std::memcpy(part, s.cpuVendor + 4 * i, 4);
      LogWrite(part);
    }
    LogWrite("\n");
    if (s.cpuName[0]) LogWriteFormat("ＣＰＵ名：%s", s.cpuName);
  }
  LogUnindent();
}

// Counts for at most one second how often the performance counter and the millisecond clock
// change, stopping when either has changed 60 times.
void TimerTest() {
  LibraryState& s = Lib();
  LogWrite("タイマーの精度を検査します\n");
  int multimedia = 0, performance = 0;
  LARGE_INTEGER last{}, now{};
  QueryPerformanceCounter(&last);
  DWORD lastMs = Libs().timeGetTime ? Libs().timeGetTime() : 0;
  const DWORD startMs = lastMs;
  while (multimedia < 60 && performance < 60) {
    QueryPerformanceCounter(&now);
    if (now.QuadPart != last.QuadPart) {
      ++performance;
      last = now;
    }
    const DWORD ms = Libs().timeGetTime ? Libs().timeGetTime() : 0;
    if (ms != lastMs) {
      ++multimedia;
      lastMs = ms;
    }
    if (ms - startMs >= 1000 || !Libs().timeGetTime) break;
  }
  LogWriteFormat("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", multimedia, performance);
  LogWrite(" ");
  if (multimedia > performance) {
    LogWriteFormat("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", (int)s.periodMin);
    s.timerChoice = 0;
  } else {
    LogWriteFormat("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", (double)s.performanceFrequency / 1000.0);
  }
  LogWrite(" ");
}

int InitializeWindowSystem() {
  FrameSettings& set = Settings();
  LibraryState& s = Lib();
  // 1. A fresh window-data record; the settings live apart and are kept.
  WD() = WindowData{};
  WindowData& wd = WD();
  // 2. The global handle lock and the file handle type.
  HandleGlobalLockInitialize();
  CallHook(FrameHooksTable().registerFileHandleType);
  // 3. The class name in effect: the setting, else the title, else "D123987X".
  std::snprintf(wd.className, sizeof wd.className, "%s",
                set.className[0] ? set.className : set.title[0] ? set.title : "D123987X");
  std::snprintf(wd.title, sizeof wd.title, "%s", set.title);
  // 4. Module instance and main thread.
  wd.instance = GetModuleHandleA(nullptr);
  wd.mainThread = GetCurrentThreadId();
  SetMainThreadId(wd.mainThread);
  // 5. Memory.
  s.totalMemory = s.availableMemory = 0;
  if (s.osCode >= 0x106) {
    if (HMODULE kernel = LoadLibraryA("Kernel32.dll")) {
      auto statusEx = PlatformProcAs<BOOL (*)(LPMEMORYSTATUSEX)>(GetProcAddress(kernel, "GlobalMemoryStatusEx"));
      MEMORYSTATUSEX ex{};
      ex.dwLength = sizeof ex;
      if (statusEx && statusEx(&ex)) {
        s.totalMemory = ex.ullTotalPhys;
        s.availableMemory = ex.ullAvailPhys;
      }
      FreeLibrary(kernel);
    }
  }
  if (s.totalMemory == 0) {
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    s.totalMemory = status.dwTotalPhys;
    s.availableMemory = status.dwAvailPhys;
  }
  LogWriteFormat("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", s.totalMemory / 1048576.0, s.availableMemory / 1048576.0);
  // 6. The desktop.
  s.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
  s.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  s.desktopBits = EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) ? (int)mode.dmBitsPerPel : 32;
  // 7. The counter frequency again and the timer resolution (raised once per run).
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  s.performanceFrequency = frequency.QuadPart;
  RaiseTimerPeriod();
  // 8. Timer test.
  if (s.performanceFrequency != 0) TimerTest();
  // 9. Random numbers.
  FrameRandomSeed((uint32_t)GetMillisecondCount());
  // 10. No screen saver while the library runs.
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
  // 11. The character set.
  CharSetInitialize();
  // 12. The window.
  if (!set.noWindow) {
    LogWrite("ソフトの二重起動検査... ");
    if (FindWindowA(wd.className, nullptr)) {
      if (!set.allowSecondInstance) {
        LogWrite("二重起動されています、ソフトを終了します\n");
        wd.quit = 1;
        return -1;
      }
      LogWrite("二重起動されていますが続行します\n");
    } else {
      LogWrite("二重起動はされていませんでした\n");
    }
    if (CreateMainWindow() < 0) {
      wd.quit = 1;
      return -1;
    }
    wd.closePosted = 0;
    wd.windowDestroyed = 0;
    wd.active = 1;
    if (!set.windowMode) {
      LogWrite("カーソルを不可視にしました\n");
      ForceCursorCount(0);
    }
    LogWrite("ＩＭＥを無効にしました\n");
    const FrameHooks& h = FrameHooksTable();
    const bool imeWanted = h.inputMethodWanted && h.inputMethodWanted();
    if (!imeWanted && Libs().winnlsEnableIme) Libs().winnlsEnableIme(wd.mainWindow, FALSE);
    if (set.windowMode) {
      RECT c{};
      GetClientRect(wd.mainWindow, &c);
      POINT origin{0, 0};
      ClientToScreen(wd.mainWindow, &origin);
      wd.clientScreen = RECT{origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
    }
    SetCursorVisible(set.windowMode ? 1 : 0);
    wd.ending = 0;
    if (!set.hiddenWindow) {
      BringWindowToTop(wd.mainWindow);
      UpdateWindowPlacement();
    }
    wd.beingCreated = 0;
  }
  // 13. The load threads.
  if (LoadThreadsStart(s.processors) != 0) {
    wd.quit = 1;
    return -1;
  }
  return 0;
}

void TerminateWindowSystem() {
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  if (wd.mainWindow || set.noWindow) {
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    if (set.noWindow) {
      wd.quit = 1;
    } else {
      if (Libs().winnlsEnableIme) Libs().winnlsEnableIme(wd.mainWindow, TRUE);
      wd.cursorRequest = 1;
      if (!wd.cursorShown) {
        ForceCursorCount(1);
        PostMessageA(wd.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(wd.mainWindow), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
        wd.cursorShown = 1;
      }
      if (!wd.closePosted) {
        wd.closePosted = 1;
        PostMessageA(wd.mainWindow, WM_CLOSE, 0, 0);
      }
      while (PumpMessagesInternal() == 0 && !wd.windowDestroyed) {
        MSG pending;
        if (PeekMessageA(&pending, wd.mainWindow, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) continue;
        // The close was answered and the window kept (an application's message hook took
        // it): during shut-down the window goes all the same, or this loop would never end.
        if (IsWindow(wd.mainWindow)) DestroyWindow(wd.mainWindow);
        if (!IsWindow(wd.mainWindow)) wd.windowDestroyed = 1;
      }
      if (UnregisterClassA(wd.className, wd.instance)) wd.classRegistered = 0;
      CallHook(FrameHooksTable().deleteKeyInputHandles);
      ClearDroppedFilesInternal();
    }
  }
  // The load threads, the file handle type and the global lock, and the timer period are
  // taken down whether or not a window was made.
  LoadThreadsStop();
  CallHook(FrameHooksTable().unregisterFileHandleType);
  HandleGlobalLockTerminate();
  LowerTimerPeriod();
}

int StartLibraryLocked() {
  LibraryState& s = Lib();
  FrameSettings& set = Settings();
  const FrameHooks& h = FrameHooksTable();
  // 1.
  if (s.initialised) return 0;
#ifndef NDEBUG
  // A subsystem that exists but left an entry of a documented step empty would have that step
  // pass silently: a debug build refuses to start instead.
  if (const char* missing = MissingFrameHooks(); *missing && !ScopedFrameHooks::AnyActive()) {
    std::fprintf(stderr, "StartLibrary: frame entries not filled: %s\n", missing);
    return -1;
  }
#endif
  s.starting = 1;
  SetFatalErrorHandler(ExitWithError);
  // 2.
  LoadSystemLibraries();
  // 3. Full screen needs a display mode of the requested size.
  if (!set.windowMode) {
    int width = 640, height = 480;
    if (h.getLogicalScreenSize) h.getLogicalScreenSize(&width, &height);
    const bool is320 = width == 320 && height == 240;
    if (!DisplayOffersMode(width, height) && !(is320 && !set.windowFor320)) ChangeWindowMode(1);
    if (is320 && !set.windowMode) {
      if (h.setScreen320Doubled) h.setScreen320Doubled(1);
      if (h.setLogicalScreenSize) h.setLogicalScreenSize(640, 480);
    }
  }
  // 4.
  CallHook(h.buildMovieColorTables);
  CallHook(h.initializeFileLayer);
  CallHook(h.selectDefaultFileAccess);
  GetCurrentDirectoryA(sizeof s.currentDirectory, s.currentDirectory);
  LogSetDefaultFolder(s.currentDirectory);
  // 5.
  StartLogFile();
  // 6. A 24-bit desktop (in a window) or a 24-bit screen cannot be used.
  if (!set.noWindow) {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    const int desktopBits = EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) ? (int)mode.dmBitsPerPel : 32;
    const int depth = h.getColorBitDepth ? h.getColorBitDepth() : 16;
    if ((desktopBits == 24 && set.windowMode) || depth == 24) {
      LogWrite("ＫＹライブラリは２４ビットカラーモードに対応していません\n");
      s.starting = 0;
      return -1;
    }
  }
  // 7.
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  s.performanceFrequency = frequency.QuadPart;
  s.timerChoice = frequency.QuadPart != 0 ? 1 : 0;
  // 8.-11.
  LogSystemInformation();
  CallHook(h.installStreamTables);
  LoadLateLibraries();
  CallHook(h.resetDeviceRestore);
  // 12. COM.
  if (!s.comInitialised) {
    LogWrite("ＣＯＭの初期化... ");
    const HRESULT r = Libs().coInitializeEx ? Libs().coInitializeEx(nullptr, 0) : E_FAIL;
    if (r < 0) {
      LogWrite("ＣＯＭの初期化に失敗しました\n");
    } else {
      LogWrite("成功しました\n");
      s.comInitialised = 1;
    }
  }
  // 13.-17.
  bool failed = InitializeWindowSystem() < 0;
  if (!failed && !set.leaveOutInput && h.startInput && h.startInput() == -1) failed = true;
  if (!failed && !set.leaveOutSound) CallHook(h.startSound);
  if (!failed && !set.leaveOutGraphics) {
    CallHook(h.registerSoftImageType);
    CallHook(h.registerMovieType);
    if (h.startGraphics && h.startGraphics() < 0) failed = true;
  }
  if (failed) {
    RunTerminationSteps();
    s.starting = 0;
    return -1;
  }
  CallHook(h.initializeCharacterInput);
  // 18.
  s.initialised = 1;
  WindowData& wd = WD();
  if (!set.windowMode && wd.mainWindow) {  // full screen: in front of everything
    SetForegroundWindow(wd.mainWindow);
    SetWindowPos(wd.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  // 19.-21.
  CallHook(h.initializeOnScreenLog);
  if (h.selectDrawScreen) {
    h.selectDrawScreen(-2);
    h.selectDrawScreen(-4);
  }
  if (!set.leaveOutGraphics) CallHook(h.registerModelTypes);
  // 22.
  s.starting = 0;
  if (wd.dropWindowSizeAtEnd) {
    set.windowSizeSet = 0;
    wd.dropWindowSizeAtEnd = 0;
  }
  return 0;
}

}  // namespace

// ---- records -----------------------------------------------------------------------------------

FrameSettings& Settings() {
  static FrameSettings settings;
  return settings;
}
WindowData& WD() {
  static WindowData* data = new WindowData;
  return *data;
}
LibraryState& Lib() {
  static LibraryState state;
  return state;
}
SystemLibraries& Libs() {
  static SystemLibraries libraries;
  return libraries;
}

// ---- termination ----------------------------------------------------------------------------------

void RunTerminationSteps() {
  LibraryState& s = Lib();
  FrameSettings& set = Settings();
  WindowData& wd = WD();
  const FrameHooks& h = FrameHooksTable();
  wd.ending = 1;
  CallHook(h.deleteSoftImages);
  CallHook(h.terminateOnScreenLog);
  // The network layer is never started in this library: only its lines are written.
  LogWrite("ネットワーク関連の終了処理を行います \n");
  LogWrite("ネットワーク関連の終了処理は完了しました\n");
  CallHook(h.stopMusic);
  CallHook(h.terminateModels);
  CallHook(h.terminateGraphics);
  CallHook(h.unregisterSoftImageType);
  CallHook(h.unregisterMovieType);
  CallHook(h.terminateInput);
  CallHook(h.terminateSound);
  TerminateWindowSystem();
  if (s.comInitialised) {
    if (Libs().coUninitialize) Libs().coUninitialize();
    LogWrite("ＣＯＭを終了... 完了\n");
    s.comInitialised = 0;
  }
  s.initialised = 0;
  // Without a window (a fatal error before it was made) the pump has nothing that could end
  // this loop: it returns 0 at once.
  if (!set.noWindow && wd.mainWindow) {
    while (PumpMessagesInternal() == 0 && !wd.quit && !wd.windowDestroyed) {
    }
  }
  if (wd.classRegistered && UnregisterClassA(wd.className, wd.instance)) wd.classRegistered = 0;
  if (!set.noWindow) {
    while (wd.mainWindow && FindWindowA(wd.className, nullptr) == wd.mainWindow) {
      DestroyWindow(wd.mainWindow);
      Sleep(100);
    }
  }
  // A class that still had its window above goes now, so that the next start-up can
  // register it again.
  if (wd.classRegistered && UnregisterClassA(wd.className, wd.instance)) wd.classRegistered = 0;
  // The quit message of the destroyed window would end the next run at its first pump.
  MSG leftover;
  while (PeekMessageA(&leftover, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  wd.mainWindow = nullptr;
  if (s.currentDirectory[0]) SetCurrentDirectoryA(s.currentDirectory);
  CallHook(h.terminateFileLayer);
  DumpAllocatedMemory();
  FreeSystemLibraries();
  SetMainThreadId(0);
}

// ---- public entry points -----------------------------------------------------------------------------

int StartLibrary() {
  MainThreadLockEnter();
  const int result = StartLibraryLocked();
  MainThreadLockLeave();
  return result;
}

int EndLibrary() {
  MainThreadLockEnter();
  if (!Lib().initialised) {
    MainThreadLockLeave();
    return 0;
  }
  RunTerminationSteps();
  MainThreadLockLeave();
  MainThreadLockRelease();
  return 0;
}

void ExitWithError(const char* message) {
  LogWrite(message ? message : "");
  LogWrite("\n");
  const DWORD main = WD().mainThread;
  if (main != 0 && GetCurrentThreadId() != main) {
    // Not the main thread: the window and the device are not this thread's to take down.
    std::_Exit(-1);
  }
  if (Lib().initialised || Lib().starting) RunTerminationSteps();
  MainThreadLockRelease();
  ExitProcess((UINT)-1);
}

void ExitWithErrorFormat(const char* format, ...) {
  // Bounded like every formatted log line: a long text (a file name, say) is cut at a
  // character boundary. ExitWithError adds the line feed itself.
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = LogFormatLine(text, sizeof text, format, args);
  va_end(args);
  if (length > 0) text[length - 1] = '\0';
  ExitWithError(text);
}

// ---- time -----------------------------------------------------------------------------------------

int GetMillisecondCount() {
  if (!Libs().timeGetTime) return -1;
  return (int)(Libs().timeGetTime() & 0x7FFFFFFF);
}

int64_t GetMicrosecondCount(int useTimeStampCounter) {
  const LibraryState& s = Lib();
  if (useTimeStampCounter && s.hasTimeStampCounter && s.initialised && s.cpuClockHz > 0) {
    const unsigned __int128 t = (unsigned __int128)ReadTimeStampCounter() * 1000000u;
    return (int64_t)(t / (unsigned __int128)s.cpuClockHz);
  }
  LARGE_INTEGER frequency{};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) {
    if (!Libs().timeGetTime) return -1;
    return (int64_t)Libs().timeGetTime() * 1000;
  }
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const __int128 t = (__int128)count.QuadPart * 1000000;
  return (int64_t)(t / frequency.QuadPart);
}

// ---- random numbers (xoshiro128**, seeded at start-up) ----------------------------------------------

void FrameRandomSeed(uint32_t seed) {
  uint32_t* st = Lib().randomState;
  uint32_t z = seed;
  for (int i = 0; i < 4; ++i) {  // splitmix32 spreads the seed over the four words
    z += 0x9E3779B9u;
    uint32_t x = z;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    st[i] = x ^ (x >> 16);
  }
  if (!(st[0] | st[1] | st[2] | st[3])) st[0] = 1;
}

int GetRandomNumber(int maximum) {
  uint32_t* st = Lib().randomState;
  if (!(st[0] | st[1] | st[2] | st[3])) FrameRandomSeed(1);
  auto rotl = [](uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
  const uint32_t result = rotl(st[1] * 5, 7) * 9;
  const uint32_t t = st[1] << 9;
  st[2] ^= st[0];
  st[3] ^= st[1];
  st[1] ^= st[2];
  st[0] ^= st[3];
  st[2] ^= t;
  st[3] = rotl(st[3], 11);
  if (maximum <= 0) return 0;
  return (int)(((uint64_t)result * ((uint64_t)maximum + 1)) >> 32);
}
