// Window classes, creation and destruction, the per-thread queue, sending, timers, painting.
#include <atomic>
#include <thread>

#include "window_test_support.h"

// SetUp has already registered className_, so the first registration here is the duplicate. By the
// end the class is gone, and the UnregisterClassA in TearDown then finds nothing, which is fine
// because its result is ignored.
TEST_F(WindowTest, ClassRegistrationRules) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = className_.c_str();
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);
  std::string upper = className_;
  // toupper takes an int that must fit an unsigned char, hence the inner cast for chars that may
  // be negative.
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  wc.lpszClassName = upper.c_str();
  EXPECT_EQ(RegisterClassExA(&wc), 0) << "class names compare without case";

  HWND w = Make();
  ASSERT_NE(w, nullptr);
  // A class with a live window cannot be removed. The three unregister calls step through the
  // states: refused while w exists, accepted once it is destroyed, refused again because the class
  // is gone.
  EXPECT_FALSE(UnregisterClassA(className_.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA(className_.c_str(), nullptr));
  EXPECT_FALSE(UnregisterClassA(className_.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(CreateWindowExA(0, className_.c_str(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, CreationSendsCreateSizeMoveAtOnceAndDestroySendsDestroy) {
  HWND w = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE, 100, 80, 400, 300);
  ASSERT_NE(w, nullptr);
  std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(Messages(), expected);
  for (const Seen& s : Log()) EXPECT_FALSE(s.dispatched) << "creation messages are sent, not posted";
  // The window has a caption and edges, so its client area need not be 400 by 300. WM_SIZE is
  // therefore checked against what GetClientRect reports, and WM_MOVE against the client origin on
  // the screen.
  RECT client;
  ASSERT_TRUE(GetClientRect(w, &client));
  // FindSeen returns a pointer into the vector behind Log(), so it holds only until another
  // message is recorded or the log is cleared.
  const Seen* size = FindSeen(WM_SIZE);
  EXPECT_EQ(size->wParam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(LOWORD(size->lParam), client.right);
  EXPECT_EQ(HIWORD(size->lParam), client.bottom);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  const Seen* move = FindSeen(WM_MOVE);
  EXPECT_EQ(GET_X_LPARAM(move->lParam), origin.x);
  EXPECT_EQ(GET_Y_LPARAM(move->lParam), origin.y);
  EXPECT_FALSE(IsWindowVisible(w));

  Log().clear();
  // This post is deliberately left undispatched. DestroyWindow must discard it, so neither the log
  // nor the peek over WM_USER to WM_USER + 10 may show WM_USER + 1.
  PostMessageA(w, WM_USER + 1, 0, 0);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE)) << "posts to a destroyed window are dropped";
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
}

TEST_F(WindowTest, CreationFailures) {
  // RecordingProc answers WM_CREATE with this value. A refused window comes back from Make as null
  // and is not added to windows_, so TearDown does not touch it.
  CreateResult() = -1;
  EXPECT_EQ(Make(), nullptr) << "WM_CREATE answering -1 refuses the window";
  EXPECT_NE(FindSeen(WM_DESTROY), nullptr);
  // Back to 0, so that the next failure can come only from the injected one and the Make after it
  // can succeed.
  CreateResult() = 0;
  TestWindowFailCreations(1);
  EXPECT_EQ(Make(), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_NE(Make(), nullptr) << "only the requested number of creations fail";
}

TEST_F(WindowTest, PeekMessageFiltersAndRemoveFlag) {
  HWND a = Make(), b = Make();
  ASSERT_TRUE(a && b);
  PostMessageA(a, WM_USER + 1, 1, 0);
  PostMessageA(b, WM_USER + 2, 2, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 3, 0);
  PostMessageA(a, WM_APP, 4, 0);
  MSG m;
  struct Case {
    HWND filter;
    UINT low, high;
    UINT expected;  // 0: none
  } cases[] = {
      {nullptr, 0, 0, WM_USER + 1},
      {b, 0, 0, WM_USER + 2},
      {reinterpret_cast<HWND>((intptr_t)-1), 0, 0, WM_USER + 3},
      {a, WM_APP, WM_APP, WM_APP},
      {a, WM_USER + 2, WM_USER + 3, 0},
      {nullptr, WM_USER + 2, WM_USER + 3, WM_USER + 2},
  };
  // Peeking with PM_NOREMOVE keeps the rows independent of each other. A range of 0, 0 means no
  // range, and the filter -1 picks only messages without a window. Window a holds WM_USER + 1 and
  // WM_APP, so asking it for WM_USER + 2 to WM_USER + 3 finds none, while a null filter finds b's
  // WM_USER + 2 first.
  for (const Case& c : cases) {
    BOOL got = PeekMessageA(&m, c.filter, c.low, c.high, PM_NOREMOVE);
    EXPECT_EQ(got != FALSE, c.expected != 0) << std::hex << c.low;
    if (got) {
      EXPECT_EQ(m.message, c.expected);
    }
  }
  // Without PM_REMOVE nothing was taken: all four are still there, in posting order.
  std::vector<UINT> order;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_APP}));
  // The peek that ended the loop found nothing and must leave m alone, so m still holds the last
  // message taken, the WM_APP posted to a.
  EXPECT_EQ(m.hwnd, a);
}

TEST_F(WindowTest, QuitComesAfterPostedMessagesAndOnlyOnce) {
  HWND w = Make();
  // Quit is requested before the post, yet WM_USER must come out first: WM_QUIT is given only when
  // no posted message is waiting.
  PostQuitMessage(7);
  PostMessageA(w, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  // GetMessageA returns FALSE for WM_QUIT and takes it, so the final peek finds an empty queue.
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.wParam, (WPARAM)7);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, QueuesArePerThreadAndSendsRunOnTheOwnerThread) {
  std::atomic<HWND> other{nullptr};
  std::atomic<DWORD> otherThread{0};
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::atomic<DWORD> ranOn{0};
  // A lambda turned into a WNDPROC cannot capture, so it reaches the local ranOn through this
  // static pointer, which is set before the thread starts.
  static std::atomic<DWORD>* ranOnPtr;
  ranOnPtr = &ranOn;
  std::string name = className_ + "T";
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER + 5) {
      *ranOnPtr = GetCurrentThreadId();
      return (LRESULT)wp * 2;
    }
    // This procedure does not call RecordingProc, so the second thread never writes to the
    // unguarded vector behind Log().
    return DefWindowProcA(w, m, wp, lp);
  };
  wc.lpszClassName = name.c_str();
  ASSERT_NE(RegisterClassExA(&wc), 0);
  PlatformVideoMode();  // video belongs to this thread: the other thread's window has no SDL window
  std::thread t([&] {
    HWND w = CreateWindowExA(0, name.c_str(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Stored before other, because the main thread waits for other to become non-null and then
    // uses otherThread.
    otherThread = GetCurrentThreadId();
    other = w;
    MSG m;
    while (!stop) {
      // Peeking also runs messages sent from other threads, so this loop must keep turning for the
      // main thread's SendMessageA to return.
      if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        // Counted here rather than in the procedure, since the thread message has no window and
        // would not reach one.
        if (m.message == WM_USER + 9) ++received;
        DispatchMessageA(&m);
      } else {
        Sleep(1);
      }
    }
    DestroyWindow(w);
  });
  while (!other) Sleep(1);
  // A post to the other thread's window lands in that thread's queue, not in this one's.
  EXPECT_TRUE(PostMessageA(other, WM_USER + 9, 0, 0));
  EXPECT_TRUE(PostThreadMessageA(otherThread, WM_USER + 9, 0, 0));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
  // A send waits for the owner thread to run the procedure and returns its result.
  EXPECT_EQ(SendMessageA(other, WM_USER + 5, 21, 0), 42);
  EXPECT_EQ(ranOn.load(), otherThread.load());
  // The wait is bounded, so a lost message fails the check below instead of hanging the test.
  for (int i = 0; i < 1000 && received < 2; ++i) Sleep(1);
  EXPECT_EQ(received.load(), 2);
  EXPECT_FALSE(DestroyWindow(other)) << "a window belongs to the thread that made it";
  stop = true;
  // Joined before the class is removed: the thread destroys its window on the way out, and a class
  // with windows cannot be unregistered.
  t.join();
  UnregisterClassA(name.c_str(), nullptr);
}

// A procedure that destroys its own window while another thread's send waits for it: the
// sender still gets the procedure's result (and the record the owner writes it into is
// still the sender's).
TEST_F(WindowTest, SendAcrossThreadsToAProcedureThatDestroysItsWindow) {
  std::string name = className_ + "D";
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER + 6) {
      DestroyWindow(w);
      Sleep(50);  // the sender looks at the window meanwhile
      return 1234;
    }
    return DefWindowProcA(w, m, wp, lp);
  };
  wc.lpszClassName = name.c_str();
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HWND w = CreateWindowExA(0, name.c_str(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    result = SendMessageA(w, WM_USER + 6, 0, 0);
    sent = true;
  });
  MSG m;
  // This thread owns the window, so it has to keep peeking or the sender would stay blocked. The
  // initial -1 in result cannot be mistaken for the 1234 expected.
  for (int i = 0; i < 5000 && !sent; ++i) {
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);  // runs the messages sent to this thread
    Sleep(1);
  }
  sender.join();
  EXPECT_EQ(result.load(), 1234);
  EXPECT_FALSE(IsWindow(w));
  UnregisterClassA(name.c_str(), nullptr);
}

TEST_F(WindowTest, TimersGiveWmTimerUntilKilled) {
  HWND w = Make();
  EXPECT_EQ(SetTimer(w, 5, 10, nullptr), (UINT_PTR)5);
  MSG m{};
  bool got = false;
  for (int i = 0; i < 200 && !got; ++i) {
    got = PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE);
    if (!got) Sleep(2);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(m.wParam, (WPARAM)5);
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_FALSE(KillTimer(w, 5));
  // Three periods of the 10 ms timer, long enough for a timer that survived KillTimer to show
  // itself.
  Sleep(30);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));

  static int calls;
  calls = 0;
  // Without a window the requested id is ignored and a new one is returned, which is the one
  // KillTimer needs later.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  EXPECT_NE(id, 0u);
  for (int i = 0; i < 200 && calls == 0; ++i) {
    if (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) DispatchMessageA(&m);
    else Sleep(2);
  }
  EXPECT_GE(calls, 1) << "a timer procedure runs from DispatchMessageA";
  KillTimer(nullptr, id);
}

TEST_F(WindowTest, PaintIsSynthesizedForInvalidVisibleWindowsUntilValidated) {
  HWND w = Make();
  MSG m;
  // The default style of Make lacks WS_VISIBLE, so the window starts hidden though it has an
  // invalid area.
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_NOREMOVE)) << "a hidden window gets no WM_PAINT";
  ShowWindow(w, SW_SHOW);
  ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE)) << "PM_REMOVE does not take WM_PAINT away";
  DispatchMessageA(&m);  // DefWindowProcA paints (validates)
  EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
  // Cleared so that FindSeen cannot match the WM_PAINT dispatched just above.
  Log().clear();
  InvalidateRect(w, nullptr, FALSE);
  UpdateWindow(w);
  EXPECT_NE(FindSeen(WM_PAINT), nullptr) << "UpdateWindow sends WM_PAINT at once";
  EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(WindowTest, DefWindowProcClosesAndCallWindowProcForwards) {
  HWND w = Make();
  EXPECT_EQ(CallWindowProcA(RecordingProc, w, WM_USER + 7, 1, 2), 0);
  EXPECT_NE(FindSeen(WM_USER + 7), nullptr);
  SendMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w)) << "WM_CLOSE reaching DefWindowProcA destroys the window";
  HWND v = Make();
  SendMessageA(v, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(v));
  MSG dialogMessage{};
  EXPECT_FALSE(IsDialogMessageA(nullptr, &dialogMessage));
  EXPECT_EQ(TranslateAcceleratorA(nullptr, nullptr, &dialogMessage), 0);
}

TEST_F(WindowTest, WindowDataAndProcedureReplacement) {
  HWND w = Make();
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
  // Static because the lambda cannot capture, and also because TearDown destroys the window after
  // this body has returned, when the replacement procedure still forwards through previous.
  static WNDPROC previous;
  static int seen;
  seen = 0;
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(
      +[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER) ++seen;
        return CallWindowProcA(previous, h, m, wp, lp);
      })));
  EXPECT_EQ(previous, &RecordingProc);
  SendMessageA(w, WM_USER, 0, 0);
  EXPECT_EQ(seen, 1);
  EXPECT_NE(FindSeen(WM_USER), nullptr);
  SetWindowLongPtrA(w, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 1234);
  char title[16];
  SetWindowTextA(w, "ＫＹ");
  // The result counts bytes without the terminator: two full-width characters of two bytes each
  // give 4.
  EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 4);
  EXPECT_STREQ(title, "ＫＹ");
  // A buffer of 3 leaves room for 2 bytes and the terminator, here exactly one full-width
  // character.
  EXPECT_EQ(GetWindowTextA(w, title, 3), 2) << "the text is cut to the buffer";
}
