// Shared pieces of the window-layer tests: a window procedure that records what it gets.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win/window_sdl.h"
#include "platform/win/windows.h"

struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool dispatched;  // arrived through DispatchMessageA (posted) rather than sent
};

inline std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}
inline bool& InDispatch() {
  static bool flag = false;
  return flag;
}
inline LRESULT& CreateResult() {  // what WM_CREATE answers
  static LRESULT r = 0;
  return r;
}

inline LRESULT RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Log().push_back(Seen{w, m, wp, lp, InDispatch()});
  if (m == WM_CREATE) return CreateResult();
  return DefWindowProcA(w, m, wp, lp);
}

inline std::vector<UINT> Messages(bool onlyInteresting = true) {
  std::vector<UINT> out;
  for (const Seen& s : Log()) {
    if (onlyInteresting && (s.message == WM_SETCURSOR || s.message == WM_PAINT || s.message == WM_NCHITTEST)) continue;
    out.push_back(s.message);
  }
  return out;
}

inline const Seen* FindSeen(UINT message) {
  for (const Seen& s : Log())
    if (s.message == message) return &s;
  return nullptr;
}

// Takes every queued message, translating and dispatching it; returns how many.
inline int Drain(HWND filter = nullptr) {
  int n = 0;
  MSG m;
  while (PeekMessageA(&m, filter, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) break;
    TranslateMessage(&m);
    InDispatch() = true;
    DispatchMessageA(&m);
    InDispatch() = false;
    if (++n > 10000) break;
  }
  return n;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The per-user class locks that let other processes find a window live in a folder of
    // this test's own: tests running side by side make windows of the same class names and
    // would otherwise find each other's.
    char pattern[] = "/tmp/kywindow-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockFolder_ = pattern;
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previousRuntimeDir_ = previous;
    else previousRuntimeDir_.reset();
    setenv("XDG_RUNTIME_DIR", lockFolder_.c_str(), 1);
    Log().clear();
    CreateResult() = 0;
    className_ = "KyTestClass" + std::to_string(counter_++);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = RecordingProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = className_.c_str();
    ASSERT_NE(RegisterClassExA(&wc), 0);
  }
  void TearDown() override {
    for (HWND w : windows_)
      if (IsWindow(w)) DestroyWindow(w);
    UnregisterClassA(className_.c_str(), nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (previousRuntimeDir_) setenv("XDG_RUNTIME_DIR", previousRuntimeDir_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    if (!lockFolder_.empty()) (void)!std::system(("rm -rf '" + lockFolder_ + "'").c_str());
  }
  HWND Make(DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU, DWORD ex = 0, int x = 100, int y = 80, int w = 400, int h = 300) {
    HWND window = CreateWindowExA(ex, className_.c_str(), "Test", style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    if (window) windows_.push_back(window);
    return window;
  }
  std::string className_;
  std::vector<HWND> windows_;
  std::string lockFolder_;
  std::optional<std::string> previousRuntimeDir_;
  static inline int counter_ = 0;
};
