// The message pump: draining, the deferred activation queue, waiting while inactive, the
// close rules, re-entry, and the window services that arrive as messages.
#include <atomic>
#include <thread>

#include "frame_test_support.h"

namespace {

// Shared at file scope because the hook is a plain function that gets nothing of the test; the
// test resets it before use.
int g_userMessages = 0;
intptr_t CountingHook(void*, unsigned message, uintptr_t, intptr_t, int* handled) {
  // The hook counts and claims nothing: *handled stays 0 for each message, so the window procedure
  // goes on with its own work.
  if (message == WM_USER + 1) ++g_userMessages;
  *handled = 0;
  return 0;
}

class PumpTest : public FrameTest {
 protected:
  // The base SetUp comes first because it resets the settings; window mode must then be chosen
  // before StartLibrary reads it.
  void SetUp() override {
    FrameTest::SetUp();
    ChangeWindowMode(1);
    ASSERT_EQ(StartLibrary(), 0);
    window_ = GetMainWindowHandle();
    ASSERT_NE(window_, nullptr);
    while (FrameTestActivationQueueCount() > 0 || PumpMessages() != 0) {
    }
    // A pump on an inactive window may wait for its activation, so a test that began inactive
    // could hang instead of failing.
    ASSERT_TRUE(IsMainWindowActive());
  }
  HWND window_ = nullptr;
};

}  // namespace

TEST_F(PumpTest, OneCallDrainsEveryQueuedMessageFiveAtATime) {
  g_userMessages = 0;
  SetWindowMessageHook(CountingHook);
  // Seven is more than one round of five: the pump needs a second round for the remaining two. A
  // pump that stopped after its first round would leave the count at 5.
  for (int i = 0; i < 7; ++i) PostMessageA(window_, WM_USER + 1, 0, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(g_userMessages, 7);
  MSG m;
  // PM_NOREMOVE with the filter set to this one message looks for a leftover without disturbing
  // other messages.
  EXPECT_FALSE(PeekMessageA(&m, window_, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
  SetWindowMessageHook(nullptr);
}

namespace {
std::vector<int> g_callbacks;
// Stores each reported state in order, so the vector shows both how often the callback ran and
// with what.
int RecordActivation(int active, void*) {
  g_callbacks.push_back(active);
  return 0;
}
int g_sentDuringDispatch = 0;
intptr_t FloodingHook(void* window, unsigned message, uintptr_t, intptr_t, int* handled) {
  *handled = 0;
  // The flood starts on one private message. The WM_ACTIVATE messages sent below come back through
  // this hook and return here, so they do not start another flood.
  if (message != WM_USER + 2) return 0;
  // Inside the pump: 512 activation changes are queued, the 513th is applied at once.
  for (int i = 0; i < 513; ++i)
    SendMessageA(static_cast<HWND>(window), WM_ACTIVATE, (i % 2) ? WA_ACTIVE : WA_INACTIVE, 0);
  // Taken while the pump is still dispatching, so it counts the changes applied at once and none
  // of the deferred ones.
  g_sentDuringDispatch = (int)g_callbacks.size();
  return 0;
}
}  // namespace

TEST_F(PumpTest, ActivationsAreDeferredUntilTheQueueIsFull) {
  g_callbacks.clear();
  SetActivationCallback(RecordActivation, nullptr);
  SetWindowMessageHook(FloodingHook);
  PostMessageA(window_, WM_USER + 2, 0, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(g_sentDuringDispatch, 1) << "only the change that found the queue full was applied at once";
  ASSERT_FALSE(g_callbacks.empty());
  // Even values of i deactivate. The change that meets the full queue is i = 512, which is even,
  // so the first callback reports inactive.
  EXPECT_EQ(g_callbacks[0], 0);
  // The 512 queued ones follow in order: the first (inactive) changes nothing, then every
  // entry alternates.
  EXPECT_EQ(g_callbacks.size(), 1u + 511u);
  // The last queued entry is i = 511, an odd one, so the run ends active and the next pump does
  // not wait.
  EXPECT_EQ(g_callbacks.back(), 1);
  EXPECT_TRUE(IsMainWindowActive());
  EXPECT_EQ(FrameTestActivationQueueCount(), 0);
  SetWindowMessageHook(nullptr);
  SetActivationCallback(nullptr, nullptr);
}

TEST_F(PumpTest, FocusLossIsAppliedAfterTheMessageLoop) {
  g_callbacks.clear();
  SetActivationCallback(RecordActivation, nullptr);
  TestWindowInjectActivation(window_, false);
  TestWindowInjectActivation(window_, true);
  EXPECT_EQ(PumpMessages(), 0);
  // Both changes must be reported although they cancel out. A pump that compared just the first
  // and last state would report nothing.
  EXPECT_EQ(g_callbacks, (std::vector<int>{0, 1}));
  EXPECT_TRUE(IsMainWindowActive());
  SetActivationCallback(nullptr, nullptr);
}

TEST_F(PumpTest, MinimisedWindowBlocksThePumpUnlessAlwaysRun) {
  ASSERT_TRUE(TestWindowInjectMinimize(window_, true));
  EXPECT_EQ(PumpMessages(), 0);  // takes the minimise in; its deactivation is applied at the end
  EXPECT_TRUE(IsMainWindowMinimized());
  EXPECT_FALSE(IsMainWindowActive());
  // The restore comes from another thread a while later; the pump returns only after it
  // was sent (the flag is set before the restore goes out).
  std::atomic<bool> restoreSent{false};
  // The pump below blocks the main thread, so the restore has to come from a second thread. The
  // 150 ms give the pump time to start waiting.
  std::thread restorer([this, &restoreSent] {
    usleep(150000);
    restoreSent = true;
    TestWindowInjectMinimize(window_, false);
  });
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_TRUE(restoreSent.load()) << "the pump waited for the restore";
  restorer.join();
  EXPECT_FALSE(IsMainWindowMinimized());
  EXPECT_TRUE(IsMainWindowActive());

  SetAlwaysRun(1);
  ASSERT_TRUE(TestWindowInjectMinimize(window_, true));
  // Takes the minimise in, so that the pump under test further down starts with a window that is
  // already minimised.
  EXPECT_EQ(PumpMessages(), 0);
  // A pump that waited for a restore would be freed by the rescuer after 5 s; always-run
  // returns without it.
  std::atomic<bool> returned{false}, rescued{false};
  std::thread rescuer([this, &returned, &rescued] {
    // 5000 naps of 1 ms make the 5 s limit; the flag is polled so that a passing run does not
    // spend that time.
    for (int i = 0; i < 5000 && !returned.load(); ++i) usleep(1000);
    if (returned.load()) return;
    rescued = true;
    TestWindowInjectMinimize(window_, false);
  });
  EXPECT_EQ(PumpMessages(), 0);
  returned = true;
  rescuer.join();
  EXPECT_FALSE(rescued.load()) << "always-run returns at once";
  EXPECT_TRUE(IsMainWindowMinimized());
  TestWindowInjectMinimize(window_, false);
  // Takes the restore in while always-run is still on; turning it off first could leave this pump
  // waiting on an inactive window.
  EXPECT_EQ(PumpMessages(), 0);
  SetAlwaysRun(0);
}

TEST_F(PumpTest, ClosingTheWindowMakesEveryFurtherPumpReturnMinusOne) {
  ASSERT_TRUE(TestWindowInjectClose(window_));
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_FALSE(IsWindow(window_));
  // The window is gone by now, so this -1 cannot come from a new close message: the pump remembers
  // the end of the run.
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(EndLibrary(), 0);
  // Read after EndLibrary, because the memory dump looked for below is written during shut-down.
  std::vector<std::string> lines = LogLines();
  const size_t at = FindLine(lines, "ウインドウを閉じようとしています");
  // Must stop the test: npos + 1 wraps to 0, and the next check would compare the log's first
  // line.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(lines[at + 1], "ウインドウが破棄されようとしています");
  EXPECT_NE(FindLine(lines, "Alloc memory dump", at), std::string::npos);
}

TEST_F(PumpTest, CloseByApplicationOnlyRecordsTheRequest) {
  SetWindowCloseByApplication(1);
  TestWindowInjectClose(window_);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_EQ(GetWindowCloseRequested(), 1);
  EXPECT_EQ(EndLibrary(), 0) << "shut-down still destroys the window";
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(PumpTest, ExitAfterFramesClosesTheWindow) {
  // Three pumps still return 0. The third raises the close request and the fourth takes it in,
  // which gives -1.
  TestWindowSetExitAfterFrames(3);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(PumpMessages(), -1) << "the third frame's close request ends the run";
  TestWindowSetExitAfterFrames(0);
}

TEST_F(PumpTest, PumpInsideKeyInputProcessingReturnsAtOnce) {
  // Static because the hook is a plain function pointer, so its lambda cannot capture a local. The
  // value -2 is none of the pump's results here and shows whether the hook ran at all.
  static int inner = -2;
  ScopedFrameHooks hooks;
  hooks->processKeyInput = +[]() -> int {
    inner = PumpMessages();
    return 0;
  };
  inner = -2;
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(inner, 0);
}

TEST_F(PumpTest, MainThreadLockIsReleasedOnEveryReturn) {
  EXPECT_EQ(PumpMessages(), 0);
  std::atomic<int> result{-2};
  // The second call comes from another thread because a lock that its owner may take again would
  // hide a missing release on the main thread.
  std::thread other([&] { result = PumpMessages(); });  // would wait forever on a held lock
  other.join();
  EXPECT_EQ(result.load(), 0);
  TestWindowInjectClose(window_);
  EXPECT_EQ(PumpMessages(), -1);
  // The same check for the path that returns -1, which leaves the pump by another way than a
  // normal frame.
  std::thread again([&] { result = PumpMessages(); });
  again.join();
  EXPECT_EQ(result.load(), -1);
}

TEST_F(PumpTest, WheelCountsNotchesByMessage) {
  // The second argument 1 clears the counter after reading, so the test starts from zero.
  GetMouseWheelCounter(0, 1);
  TestWindowInjectWheel(window_, 0, 3);
  TestWindowInjectWheel(window_, 0, -1);
  TestWindowInjectWheel(window_, 2, 0);
  PumpMessages();
  EXPECT_EQ(GetMouseWheelCounter(0, 0), 0) << "+1 for three notches, then -1";
  // The first argument picks the wheel: 1 is the sideways one, where two notches in one message
  // again count as 1.
  EXPECT_EQ(GetMouseWheelCounter(1, 1), 1);
  TestWindowInjectMouseButton(window_, 1, true, 5, 6);
  TestWindowInjectMouseButton(window_, 3, true, 7, 8);
  PumpMessages();
  int button, x, y;
  ASSERT_EQ(TakeMouseClick(&button, &x, &y), 0);
  EXPECT_EQ(button, 1);
  EXPECT_EQ(x, 5);
  ASSERT_EQ(TakeMouseClick(&button, &x, &y), 0);
  // The injected button 3 comes back as 2: the window side and the library number the buttons
  // differently. Clicks are handed out oldest first.
  EXPECT_EQ(button, 2);
  EXPECT_EQ(TakeMouseClick(&button, &x, &y), -1);
}

TEST_F(PumpTest, DroppedFilesAreKeptUpToAThousand) {
  std::vector<std::string> names;
  for (int i = 0; i < 1001; ++i) names.push_back("/tmp/file" + std::to_string(i));
  // Holds pointers into the strings of names, so names must not change while paths is in use.
  std::vector<const char*> paths;
  for (auto& n : names) paths.push_back(n.c_str());
  ASSERT_TRUE(TestWindowInjectDrop(window_, paths.data(), 3));
  PumpMessages();
  EXPECT_EQ(GetDroppedFileCount(), 3);
  char name[64];
  // The result is the length without the terminator: "/tmp/file1" has 10 characters and needs a
  // buffer of 11.
  EXPECT_EQ(GetDroppedFileName(1, name, sizeof name), 10);
  EXPECT_STREQ(name, "/tmp/file1");
  EXPECT_EQ(GetDroppedFileName(1, name, 5), -1) << "a buffer too small is refused";
  // Indexes start at 0, so with three files 3 is the first one out of range.
  EXPECT_EQ(GetDroppedFileName(3, name, sizeof name), -1);
  ClearDroppedFiles();
  EXPECT_EQ(GetDroppedFileCount(), 0);
  ASSERT_TRUE(TestWindowInjectDrop(window_, paths.data(), 1001));
  while (GetDroppedFileCount() == 0) PumpMessages();
  EXPECT_EQ(GetDroppedFileCount(), 1000) << "the 1001st name is ignored";
  ClearDroppedFiles();
}

TEST_F(PumpTest, ClipboardTextNeverOverrunsTheBuffer) {
  ASSERT_EQ(WriteClipboardText("ab漢字"), 0);
  // Counted in bytes: 2 for "ab", 4 for the two double-byte characters and 1 for the terminator
  // make 7, plus one gives 8.
  EXPECT_EQ(ReadClipboardText(nullptr, 0), 8) << "the block's size (text and terminator) plus one";
  char big[16];
  ASSERT_EQ(ReadClipboardText(big, sizeof big), 0);
  EXPECT_STREQ(big, "ab漢字");
  // One byte larger than the size passed below, and filled with a marker, so a write past the end
  // shows up.
  char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  ASSERT_EQ(ReadClipboardText(small, 5), 0);
  EXPECT_STREQ(small, "ab漢") << "4 bytes fit, half a character does not";
  EXPECT_EQ(small[5], 'x') << "nothing written past the given size";
  // A size of 0 with a real buffer is an error; a null buffer is what asks for the size.
  EXPECT_EQ(ReadClipboardText(small, 0), -1);
}

TEST_F(PumpTest, TimeCountsRun) {
  const int ms = GetMillisecondCount();
  EXPECT_GE(ms, 0);
  const int64_t us = GetMicrosecondCount(0), tsc = GetMicrosecondCount(1);
  EXPECT_GT(us, 0);
  EXPECT_GT(tsc, 0);
  Sleep(20);
  // Lower bounds alone, with 5 ms of slack for coarse clocks: a sleep may last longer on a busy
  // machine, so an upper bound would fail at random.
  EXPECT_GE(GetMicrosecondCount(0) - us, 15000);
  EXPECT_GE(GetMicrosecondCount(1) - tsc, 15000);
  EXPECT_GE(GetMillisecondCount() - ms, 15);
  const int a = GetRandomNumber(10);
  EXPECT_GE(a, 0);
  // The upper end is included: an argument of 10 allows eleven values, 0 to 10.
  EXPECT_LE(a, 10);
}
