// PumpMessages: the call an application makes once per frame. It drains the window messages,
// applies deferred activations, sleeps while the window is inactive (unless always-run), and
// keeps the library's background work going.
#include "core/async.h"
#include "core/mainthread.h"
#include "frame/frame_state.h"
#include "kylib/KyLib.h"
#include "platform/win/window_sdl.h"

namespace {

int CallHook(int (*hook)()) { return hook ? hook() : 0; }

bool Inactive() {
  const WindowData& wd = WD();
  return (!wd.active || wd.minimized) && !Settings().alwaysRun;
}

void ClipCursorIntoClient() {
  const FrameSettings& set = Settings();
  WindowData& wd = WD();
  if (!set.clipCursor || !set.windowMode || !wd.active || wd.minimized || wd.cursorClipped) return;
  POINT p{};
  GetCursorPos(&p);
  const RECT& c = wd.clientScreen;
  if (c.left < p.x && p.x <= c.right && c.top < p.y && p.y <= c.bottom) {
    ClipCursor(&c);
    wd.cursorClipped = 1;
  }
}

// Step 5: passes of at most five messages each until a pass finds the queue empty; while
// inactive the loop keeps the window alive and does not return.
void MessageLoop() {
  WindowData& wd = WD();
  const FrameHooks& h = FrameHooksTable();
  const bool mainThread = GetCurrentThreadId() == wd.mainThread;
  int previousHandled = -1;  // no pass yet
  for (;;) {
    const bool inactive = Inactive();
    if ((!inactive || wd.closePosted || wd.activationCount > 0) && (previousHandled == 0 || wd.quit)) break;
    if (inactive && !wd.inactiveStartRecorded) {
      wd.inactiveStart = (DWORD)GetMillisecondCount();
      wd.inactiveStartRecorded = 1;
    }
    if (!inactive) wd.inactiveStartRecorded = 0;
    if (inactive) {
      Sleep(1);
      const DWORD now = (DWORD)GetMillisecondCount();
      if (wd.paintPending && now - wd.paintTime > 64) {
        CallHook(h.refreshLastFrame);
        wd.paintTime = now;
        wd.paintPending = 0;
      }
    }
    int taken = 0;
    bool leave = false;
    MSG msg;
    while (taken < 5 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_ACTIVATEAPP && Settings().windowMode) wd.active = LOWORD(msg.wParam) != 0;
      if (wd.quit) {
        leave = true;
        break;
      }
      if (msg.message == WM_QUIT) wd.quit = 1;
      if (!TranslateAcceleratorA(wd.mainWindow, nullptr, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      ++taken;
    }
    if (leave) break;
    // A pass that stopped at five messages is followed by another; a pass counts as having
    // handled nothing once it found the queue empty.
    previousHandled = taken;
    if (Inactive()) {
      if (wd.ending != 1) {
        CallHook(h.processNetworkEvents);
        if (Lib().processors <= 1) CallHook(h.updateStreamSounds);
      }
      ServeMainThreadRequests();
      Sleep(24);
    }
    if (wd.quit || !mainThread) break;
  }
}

}  // namespace

int PumpMessagesInternal() {
  WindowData& wd = WD();
  const FrameSettings& set = Settings();
  const FrameHooks& h = FrameHooksTable();
  // 1. A pump inside the key-input processing returns at once.
  if (wd.reentryGuard) return 0;
  const int outerInPump = wd.inPump;
  wd.inPump = 1;
  struct Restore {  // every return leaves the in-pump flag as it found it
    int value;
    ~Restore() { WD().inPump = value; }
  } restore{outerInPump};
  // 2.
  ClipCursorIntoClient();
  if (!set.noWindow) {
    // 3.
    if (!wd.mainWindow) return wd.quit ? -1 : 0;
    // 4. A requested switch between window and full screen.
    if (wd.toggleRequest && set.toggleAllowed && GetCurrentThreadId() == wd.mainThread) {
      wd.toggleRequest = 0;
      ChangeWindowMode(set.windowMode ? 0 : 1);
      if (set.toggleCallback) set.toggleCallback(set.toggleUser);
    }
    // 5.
    MessageLoop();
    // 6. Deferred activations, in order.
    if (GetCurrentThreadId() == wd.mainThread) {
      if (!wd.closePosted) {
        while (wd.activationCount > 0) {
          const ActivationEntry e = wd.activations[wd.activationRead];
          wd.activationRead = (wd.activationRead + 1) % FRAME_ACTIVATION_QUEUE;
          --wd.activationCount;
          ApplyActivation(e.wParam, e.fromActivateApp);
        }
      }
      wd.activationRead = 0;
      wd.activationCount = 0;
    }
  }
  // 7. Background work. The subsystems' parts stop once the termination steps have begun:
  // by then their subsystems are being taken down.
  const bool subsystemsUp = wd.ending != 1;
  if (subsystemsUp && Lib().processors <= 1) CallHook(h.updateStreamSounds);
  if (!wd.quit) ServeMainThreadRequests();
  if (subsystemsUp) {
    CallHook(h.updateSoundSystem);
    CallHook(h.updateKeyboardState);
    CallHook(h.updateForceFeedback);
    CallHook(h.processNetworkEvents);
    wd.reentryGuard = 1;
    CallHook(h.processKeyInput);
    wd.reentryGuard = 0;
  }
  // 8.
  if (wd.quit) return -1;
  PlatformNotifyFramePumped(wd.mainWindow);
  return 0;
}

int PumpMessages() {
  MainThreadLockEnter();
  const int result = PumpMessagesInternal();
  MainThreadLockLeave();
  return result;
}
