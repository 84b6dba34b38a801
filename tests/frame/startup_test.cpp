// Start-up and shut-down: the log sequences of a normal run and of the refusals, the guards,
// the order of the subsystem steps, and starting again.
#include <sys/wait.h>

#include <string>
#include <thread>

#include "frame_test_support.h"
#include "tests/common/xvfb.h"

namespace {

// Tells whether the processor has a name to report, so that the expected log has the name line
// exactly when the real machine can supply one.
bool CpuHasBrand() {
  int r[4];
  CpuId((int)0x80000000u, 0, r);
  // Function 0x80000000 returns the highest extended function, and the name is spread over
  // 0x80000002 to 0x80000004, so the last of these must exist. The comparison is unsigned because
  // these values are negative as int.
  if ((unsigned)r[0] < 0x80000004u) return false;
  CpuId((int)0x80000002u, 0, r);
  // The low byte of the first register is the first character of the name; zero there means an
  // empty name.
  return (r[0] & 0xFF) != 0;
}

// The four processors are the count set in FrameTest::SetUp. Lines whose ending depends on the
// real machine, such as speed and vendor, are compared by their start.
std::vector<Expect> SystemInformationLines() {
  std::vector<Expect> e = {
      {"システムの情報を出力します"},
      {"\tＫＹライブラリ Ver3.07e"},
      {"\t論理プロセッサの数 : 4"},
      {"\tＯＳ  Windows7 ( Build 7601 Service Pack 1 )"},
      {"\tＣＰＵ動作速度：大体", true},
      {"\tＭＭＸ命令を使用します"},
      {"\tＳＳＥ命令が使用可能です"},
      {"\tＳＳＥ２命令が使用可能です"},
      {"\tＣＰＵベンダ：", true},
  };
  if (CpuHasBrand()) e.push_back({"\tＣＰＵ名：", true});
  return e;
}

// Start-up as far as the timer check, the same with and without a window.
std::vector<Expect> StartLinesToTheTimer() {
  // The memory figures come from the fixture too: it reports 2048 MB in total and 1024 MB free.
  // Changing them there means changing them here.
  std::vector<Expect> e = SystemInformationLines();
  std::vector<Expect> rest = {
      {"ＣＯＭの初期化... 成功しました"},
      {"メモリ総量:2048.00MB  空きメモリ領域:1024.00MB "},
      {"タイマーの精度を検査します"},
      {"精度結果 更新回数 マルチメディアタイマー：", true},
      {" パフォーマンスカウンターを使用します タイマー精度 : 10000.000000 KHz "},
  };
  e.insert(e.end(), rest.begin(), rest.end());
  return e;
}

// The caller passes the one line that depends on the window mode. Expect keeps the pointer and not
// a copy, so the text must outlive the list; the caller passes a literal.
std::vector<Expect> StartLines(const char* windowLine) {
  std::vector<Expect> e = StartLinesToTheTimer();
  std::vector<Expect> rest = {
      {" ソフトの二重起動検査... 二重起動はされていませんでした"},
      {"ウインドウクラスを登録します... 登録に成功しました"},
      {windowLine},
      {"ウインドウの作成に成功しました"},
      {"ＩＭＥを無効にしました"},
  };
  e.insert(e.end(), rest.begin(), rest.end());
  return e;
}

// The lines of a shut-down with a window. The dump must report zero bytes in zero blocks, so a
// counted block that the library leaves allocated makes the comparison fail.
const std::vector<Expect> kEndLines = {
    {"ネットワーク関連の終了処理を行います "},
    {"ネットワーク関連の終了処理は完了しました"},
    {"ウインドウを閉じようとしています"},
    {"ウインドウが破棄されようとしています"},
    {"ソフトを終了する準備が整いました"},
    {"ＣＯＭを終了... 完了"},
    {""},
    {"Alloc memory dump"},
    {"\tTotal size:0(0.000kb)  Alloc num:0"},
    {""},
};

}  // namespace

TEST_F(FrameTest, NormalRunLogsStartUpAndShutDownInOrder) {
  // The frame's own lines: the input subsystem's are checked by its own tests.
  ScopedFrameHooks hooks;
  // One do-nothing step that reports success serves the three input entries, because they share a
  // type.
  hooks->startInput = hooks->terminateInput = hooks->initializeCharacterInput = +[]() { return 0; };
  EXPECT_EQ(ChangeWindowMode(1), 0);
  ASSERT_EQ(StartLibrary(), 0);
  // Kept to show that the second StartLibrary adds no line; its return value of 0 alone would not
  // tell a repeated start-up from an ignored one.
  const size_t linesAfterStart = LogLines().size();
  EXPECT_EQ(StartLibrary(), 0) << "a second start-up does nothing";
  EXPECT_EQ(LogLines().size(), linesAfterStart) << "and logs nothing";
  EXPECT_TRUE(LibraryIsInitialised());
  HWND window = GetMainWindowHandle();
  ASSERT_NE(window, nullptr);
  char title[32];
  GetWindowTextA(window, title, sizeof title);
  EXPECT_STREQ(title, "KyLib");
  char cls[32];
  GetClassNameA(window, cls, sizeof cls);
  EXPECT_STREQ(cls, "D123987X");
  RECT client;
  GetClientRect(window, &client);
  // The client area is measured, not the whole window, because a frame and title bar would make
  // the window larger than 640 by 480.
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(LibraryIsInitialised());

  std::vector<std::string> lines = LogLines();
  std::vector<Expect> all = StartLines("ウインドウモード起動用のウインドウを作成します");
  all.insert(all.end(), kEndLines.begin(), kEndLines.end());
  // Compares from the first line on, so an extra line at the start or in the middle breaks the
  // match.
  ExpectLinesInOrder(lines, all);
  // ExpectLinesInOrder stops after its last expected line, so extra lines at the end show up just
  // here.
  EXPECT_EQ(lines.size(), all.size());
  const size_t before = LogLines().size();
  EXPECT_EQ(EndLibrary(), 0);
  // A second EndLibrary and a late write must both leave the log as it is: shut-down closes the
  // log for the run, and a write does not open it again.
  LogWrite("after the end\n");
  EXPECT_EQ(LogLines().size(), before) << "nothing is written after the end";
}

TEST_F(FrameTest, EndWithoutStartDoesNothing) {
  // Ending a library that never started succeeds, and creates no log file on the way.
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_FALSE(FileExists("Log.txt"));
  EXPECT_EQ(GetMillisecondCount(), -1) << "no multimedia library before start-up";
}

TEST_F(FrameTest, StartsAgainAfterTheEnd) {
  ChangeWindowMode(1);
  // No class name is set here, so the class takes the title. That is why the window is looked up
  // by class below.
  SetMainWindowTitle("Again");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(StartLibrary(), 0) << round;
    EXPECT_NE(FindWindowA("Again", nullptr), nullptr) << "the title names the class";
    EXPECT_GE(GetMillisecondCount(), 0);
    EXPECT_EQ(EndLibrary(), 0);
    std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "システムの情報を出力します") << "the log starts anew each time";
    // The dump heading is followed by the totals and an empty line, so its index is the size minus
    // 3. Had the second round appended to the first log, the search would stop at the older
    // heading and give a smaller index.
    EXPECT_EQ(FindLine(lines, "Alloc memory dump"), lines.size() - 3);
  }
}

TEST_F(FrameTest, TwentyFourBitDesktopIsRefusedAndStartUpCanBeTriedAgain) {
  ChangeWindowMode(1);
  // Sets the colour depth of the pretended desktop to 24 bits; the width and height are ordinary
  // ones.
  TestWindowSetDesktop(1920, 1080, 24);
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_FALSE(LibraryIsStarting()) << "a refused start-up is not left half-way";
  EXPECT_FALSE(LibraryIsInitialised());
  std::vector<std::string> lines = LogLines();
  // A single line means the refusal comes before the system information is written and before
  // anything is started that would log its own end.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ＫＹライブラリは２４ビットカラーモードに対応していません");
  EXPECT_EQ(GetMainWindowHandle(), nullptr);

  // Back to the values of SetUp. The refusal must leave nothing behind that stops a second attempt
  // in the same process.
  TestWindowSetDesktop(0, 0, 0);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(LogLines().front(), "システムの情報を出力します");
  EXPECT_EQ(EndLibrary(), 0);
}

TEST_F(FrameTest, SecondInstanceIsRefusedWithTheTerminationLines) {
  ChangeWindowMode(1);
  // Another window of the library's class: the double-start test finds it.
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "KySecond";
  // A failed registration would leave no window to find, and the test would then blame the
  // double-start check.
  ASSERT_NE(RegisterClassExA(&wc), 0);
  HWND other = CreateWindowExA(0, "KySecond", "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The check looks for a window of the library's own class name, so the library takes the name of
  // the class just registered.
  SetMainWindowClassName("KySecond");
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_FALSE(LibraryIsStarting());
  std::vector<std::string> lines = LogLines();
  const size_t at = FindLine(lines, " ソフトの二重起動検査... 二重起動されています、ソフトを終了します");
  ASSERT_NE(at, std::string::npos);
  // The search starts right behind the refusal. No window lines appear among these, because the
  // check runs before the library registers its class and creates its window.
  ExpectLinesInOrder(lines,
                     {{"ネットワーク関連の終了処理を行います "},
                      {"ネットワーク関連の終了処理は完了しました"},
                      {"ＣＯＭを終了... 完了"},
                      {""},
                      {"Alloc memory dump"},
                      {"\tTotal size:0(0.000kb)  Alloc num:0"},
                      {""}},
                     at + 1);
  EXPECT_TRUE(IsWindow(other)) << "the other instance's window is left alone";

  // The same window is still open, so the check finds it again; the setting changes what follows
  // from the find, not the find itself.
  SetAllowSecondInstance(1);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_NE(FindLine(LogLines(), " ソフトの二重起動検査... 二重起動されていますが続行します"), std::string::npos);
  // The order matters: the library ends first, then the window is destroyed, since a class cannot
  // be unregistered while a window of it exists.
  EndLibrary();
  DestroyWindow(other);
  UnregisterClassA("KySecond", nullptr);
}

// The other process of the test below: runs the library until its standard input closes.
TEST(FrameChild, RunLibrary) {
  // A plain TEST without the FrameTest fixture, which would point XDG_RUNTIME_DIR at a new folder
  // and so hide this instance's lock from the other process. Without the class name in the
  // environment it skips, so an ordinary run of the program passes over it.
  const char* cls = std::getenv("KYTEST_FRAME_CLASS");
  if (!cls) GTEST_SKIP() << "only run as the other process";
  ChangeWindowMode(1);
  SetMainWindowClassName(cls);
  ASSERT_EQ(StartLibrary(), 0);
  // The byte goes out after StartLibrary has succeeded, so the waiting process cannot start its
  // own attempt too early.
  const int ready = std::atoi(std::getenv("KYTEST_READY_FD"));
  (void)!write(ready, "R", 1);
  char c;
  // Blocks until the other end of the pipe is closed, when read returns 0; bytes that arrive
  // before that are ignored.
  while (read(0, &c, 1) > 0) {
  }
  EndLibrary();
}

TEST_F(FrameTest, SecondInstanceInAnotherProcessIsRefused) {
  // The process id keeps the name apart from that of another run of this test on the same machine.
  const std::string cls = "KyFrameInstance" + std::to_string(getpid());
  int toChild = -1, fromChild = -1;
  kytest::ChildProcess child(
      kytest::SpawnSelf("FrameChild.RunLibrary", {{"KYTEST_FRAME_CLASS", cls}}, &toChild, &fromChild));
  ASSERT_GT(child.pid(), 0);
  char c = 0;
  // Waits for the child's ready byte. Without it the two start-ups would race, and this process
  // might be the first instance.
  ASSERT_EQ(read(fromChild, &c, 1), 1);
  ChangeWindowMode(1);
  // Both processes must use the same class name, or neither would count as a second instance of
  // the other.
  SetMainWindowClassName(cls.c_str());
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_NE(FindLine(LogLines(), " ソフトの二重起動検査... 二重起動されています、ソフトを終了します"), std::string::npos);
  // Closing the pipe is what ends the child's read loop, so it must come before Wait; the other
  // way round both processes would wait for each other.
  close(toChild);
  const int status = child.Wait();
  close(fromChild);
  // A normal exit with 0 shows that the child's own checks passed and that it was not ended by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(StartLibrary(), 0) << "once the other instance has ended";
}

TEST_F(FrameTest, NoWindowModeHasNoWindowLines) {
  // The frame's own lines: the input subsystem's are checked by its own tests.
  ScopedFrameHooks hooks;
  hooks->startInput = hooks->terminateInput = hooks->initializeCharacterInput = +[]() { return 0; };
  SetNoWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetMainWindowHandle(), nullptr);
  // Without a window the pump has no close or activation to wait for and still reports a normal
  // frame.
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(EndLibrary(), 0);
  std::vector<std::string> lines = LogLines();
  std::vector<Expect> expected = StartLinesToTheTimer();
  // Written out instead of reusing kEndLines: the window lines are missing, and the first line has
  // a leading space here that the windowed run does not have.
  std::vector<Expect> rest = {
      {" ネットワーク関連の終了処理を行います "},
      {"ネットワーク関連の終了処理は完了しました"},
      {"ＣＯＭを終了... 完了"},
      {""},
      {"Alloc memory dump"},
      {"\tTotal size:0(0.000kb)  Alloc num:0"},
      {""},
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  ExpectLinesInOrder(lines, expected);
}

TEST_F(FrameTest, ComFailureIsLoggedAndStartUpGoesOn) {
  ChangeWindowMode(1);
  // Makes the platform layer report failure for COM, so that the start-up goes through its error
  // path on a healthy system.
  PlatformTestSetCoInitializeResult(E_FAIL);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_NE(FindLine(LogLines(), "ＣＯＭの初期化... ＣＯＭの初期化に失敗しました"), std::string::npos);
  EndLibrary();
  // The closing line must go with a successful start: ending COM after a failed start would be an
  // unmatched call.
  EXPECT_EQ(FindLine(LogLines(), "ＣＯＭを終了... 完了"), std::string::npos) << "COM was never started";
}

// Without the multimedia clock the library still starts and ends (it writes no log, having
// no time stamps): the processor speed, measured against that clock, is left unmeasured
// instead of waiting for a count that never moves. The alarm turns such a wait into a failure.
TEST_F(FrameTest, StartsWithoutTheMultimediaClock) {
  ChangeWindowMode(1);
  // Hides one function of the multimedia library, so the lookup at start-up fails while the rest
  // of the library stays in place.
  PlatformTestSetModuleEntryMissing("winmm.dll", "timeGetTime", true);
  alarm(60);
  EXPECT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetMillisecondCount(), -1);
  EXPECT_GT(GetMicrosecondCount(1), 0) << "the performance counter stands in for the unmeasured clock";
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(EndLibrary(), 0);
  // Cancels the pending alarm; left running, it would end the whole test program during a later
  // test.
  alarm(0);
  EXPECT_TRUE(LogLines().empty()) << "nothing is written without time stamps";
}

namespace {
intptr_t KeepWindowOnClose(void*, unsigned message, uintptr_t, intptr_t, int* handled) {
  // Setting *handled claims the message, so the default handling that would destroy the window
  // does not run.
  if (message == WM_CLOSE) *handled = 1;  // "are you sure?": the window stays
  return 0;
}
}  // namespace

// An application's message hook that answers WM_CLOSE itself keeps the window while the
// application runs, but not through EndLibrary: shut-down destroys the window all the same
// and ends. The alarm turns a hang into a failure.
TEST_F(FrameTest, EndLibraryEndsWhenTheMessageHookKeepsTheWindowOnClose) {
  ChangeWindowMode(1);
  SetWindowMessageHook(KeepWindowOnClose);
  ASSERT_EQ(StartLibrary(), 0);
  HWND window = GetMainWindowHandle();
  // Posted, not sent, so the close goes through the pump like a user's click and the pump's return
  // value can be checked too.
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_TRUE(IsWindow(window)) << "the hook kept the window";
  alarm(60);
  EXPECT_EQ(EndLibrary(), 0);
  alarm(0);
  EXPECT_FALSE(IsWindow(window));
  std::vector<std::string> lines = LogLines();
  const size_t destroyed = FindLine(lines, "ウインドウが破棄されようとしています");
  ASSERT_NE(destroyed, std::string::npos);
  // Searching from the destroy line shows the order: the window goes first, and the termination
  // steps then run to their end.
  EXPECT_NE(FindLine(lines, "Alloc memory dump", destroyed), std::string::npos);
  ASSERT_EQ(StartLibrary(), 0) << "nothing of the run is left over";
  // A quit message left from the first run would make this pump return -1. This second run is
  // ended by TearDown.
  EXPECT_EQ(PumpMessages(), 0);
}

TEST_F(FrameTest, WindowCreationFailureFailsTheStartUp) {
  ChangeWindowMode(1);
  // One creation fails and the next works again, so the retry at the end needs no reset.
  TestWindowFailCreations(1);
  EXPECT_EQ(StartLibrary(), -1);
  std::vector<std::string> lines = LogLines();
  const size_t at = FindLine(lines, "ウインドウの作成に失敗しました");
  ASSERT_NE(at, std::string::npos);
  // A failed creation still runs the termination steps, down to the memory dump after the error
  // line.
  EXPECT_NE(FindLine(lines, "Alloc memory dump", at), std::string::npos);
  EXPECT_EQ(StartLibrary(), 0) << "the class was unregistered again";
}

TEST_F(FrameTest, LoadThreadFailureFailsTheStartUp) {
  ChangeWindowMode(1);
  // Makes the creation of the load thread fail; the log line checked below shows that it was this
  // thread and not another.
  PlatformTestFailCreateThread(3, 1);
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_NE(FindLine(LogLines(), "非同期読み込み処理を行うスレッドの立ち上げに失敗しました"), std::string::npos);
  // Takes the injected failure away before the retry, which has to create the same thread again.
  PlatformTestFailCreateThread(0, 0);
  EXPECT_EQ(StartLibrary(), 0);
  EXPECT_EQ(PumpMessages(), 0) << "nothing of the failed run (its class, its quit message) is left over";
}

// ---- the subsystem steps -------------------------------------------------------------------------

namespace {
// The hooks are plain function pointers and cannot carry state of their own, so what they record
// and what they return is kept at file scope. Each test sets the values it uses before it starts
// the library.
std::vector<std::string> g_steps;
int g_inputResult = 0;
bool g_inputEnded = false;
int g_keyboardAfterEnd = 0;
// The plus sign turns the lambda into a function pointer. That works because it captures nothing:
// the name is a literal and g_steps is global.
#define STEP(name) +[]() -> int { g_steps.push_back(name); return 0; }
}  // namespace

TEST_F(FrameTest, SubsystemStepsRunInTheirFixedOrder) {
  g_steps.clear();
  // Writes straight into the live table. The fixture's savedHooks_ puts the old entries back, and
  // TearDown does that after EndLibrary, so shut-down still sees the entries set here.
  FrameHooks& h = FrameHooksMutable();
  h.buildMovieColorTables = STEP("movie tables");
  h.initializeFileLayer = STEP("file layer");
  h.selectDefaultFileAccess = STEP("file access");
  h.installStreamTables = STEP("stream tables");
  h.resetDeviceRestore = STEP("device restore");
  h.registerFileHandleType = STEP("file type");
  h.startInput = STEP("input");
  h.startSound = STEP("sound");
  h.registerSoftImageType = STEP("soft image type");
  h.registerMovieType = STEP("movie type");
  h.startGraphics = STEP("graphics");
  h.initializeCharacterInput = STEP("character input");
  h.initializeOnScreenLog = STEP("on-screen log");
  // Records its argument as well, because start-up calls this step twice and the order of the two
  // screens is part of what is checked.
  h.selectDrawScreen = +[](int screen) -> int {
    g_steps.push_back("draw screen " + std::to_string(screen));
    return 0;
  };
  h.registerModelTypes = STEP("model types");
  h.deleteSoftImages = STEP("end soft images");
  h.terminateOnScreenLog = STEP("end on-screen log");
  h.stopMusic = STEP("end music");
  h.terminateModels = STEP("end models");
  h.terminateGraphics = STEP("end graphics");
  h.unregisterSoftImageType = STEP("end soft image type");
  h.unregisterMovieType = STEP("end movie type");
  h.terminateInput = STEP("end input");
  h.terminateSound = STEP("end sound");
  h.deleteKeyInputHandles = STEP("end key input");
  h.unregisterFileHandleType = STEP("end file type");
  h.terminateFileLayer = STEP("end file layer");
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  EndLibrary();
  // Shut-down is not the mirror image of start-up: graphics ends before input, but input also ends
  // before sound although it started first. The file layer goes last, after the steps that may
  // still use files. Comparing whole lists also catches a step that is missing or runs twice.
  const std::vector<std::string> expected = {
      "movie tables", "file layer", "file access", "stream tables", "device restore", "file type", "input",
      "sound", "soft image type", "movie type", "graphics", "character input", "on-screen log", "draw screen -2",
      "draw screen -4", "model types", "end soft images", "end on-screen log", "end music", "end models",
      "end graphics", "end soft image type", "end movie type", "end input", "end sound", "end key input",
      "end file type", "end file layer"};
  EXPECT_EQ(g_steps, expected);

  // Leaving subsystems out skips exactly their steps.
  g_steps.clear();
  // The hooks stay in place, so a missing step below is the work of these settings and not of an
  // empty entry.
  SetLeaveOutInput(1);
  SetLeaveOutSound(1);
  SetLeaveOutGraphics(1);
  ASSERT_EQ(StartLibrary(), 0);
  // Runs before EndLibrary, so g_steps holds start-up steps alone. The model types are checked
  // too, because leaving out graphics leaves them out as well.
  for (const std::string& s : g_steps) {
    EXPECT_NE(s, "input");
    EXPECT_NE(s, "sound");
    EXPECT_NE(s, "graphics");
    EXPECT_NE(s, "model types");
  }
  EndLibrary();
}

TEST_F(FrameTest, FailingSubsystemTakesEverythingDown) {
  g_steps.clear();
  FrameHooks& h = FrameHooksMutable();
  // Reads the result at each call, so the same hook fails the first start-up and lets the second
  // one pass.
  h.startInput = +[]() -> int { return g_inputResult; };
  h.startGraphics = STEP("graphics");
  h.terminateInput = STEP("end input");
  h.terminateFileLayer = STEP("end file layer");
  g_inputResult = -1;
  ChangeWindowMode(1);
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_FALSE(LibraryIsStarting());
  // The input's end step runs although its start failed, so an end step has to cope with a
  // subsystem that is not fully started.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"end input", "end file layer"})) << "no graphics after the failure";
  // The handle may still hold its old value after the failure, so what counts is that no live
  // window stands behind it.
  EXPECT_EQ(GetMainWindowHandle() ? IsWindow(GetMainWindowHandle()) : FALSE, FALSE);
  g_inputResult = 0;
  EXPECT_EQ(StartLibrary(), 0);
}

TEST_F(FrameTest, PerFrameWorkStopsOnceTheTerminationStepsBegin) {
  FrameHooks& h = FrameHooksMutable();
  g_inputEnded = false;
  g_keyboardAfterEnd = 0;
  static int keyboardCalls;
  // Assigned apart from the declaration, since a static's initialiser runs once per process and
  // the test may be repeated in it.
  keyboardCalls = 0;
  h.updateKeyboardState = +[]() -> int {
    ++keyboardCalls;
    // Counts the calls that come after the input has ended, when the keyboard step would touch
    // what was already taken down.
    if (g_inputEnded) ++g_keyboardAfterEnd;
    return 0;
  };
  h.terminateInput = +[]() -> int {
    g_inputEnded = true;
    return 0;
  };
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(PumpMessages(), 0);
  // Guards the last check: had the hook never been called, a count of zero after the end would
  // prove nothing.
  EXPECT_GE(keyboardCalls, 1);
  EndLibrary();  // pumps until the window is gone, after input has ended
  EXPECT_EQ(g_keyboardAfterEnd, 0);
}

// ---- fatal errors ---------------------------------------------------------------------------------

TEST_F(FrameTest, ExitWithErrorLogsAndEndsWithMinusOne) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The two cases differ in the thread that reports the error, and with it in how the process
  // ends.
  struct Case {
    const char* name;
    bool offMainThread;
  } cases[] = {{"main thread", false}, {"load thread", true}};
  // The dying process is this program run again (from the start of this test): it takes the
  // folder of this test's process (see FrameTest::SetUp) and writes its log there.
  setenv("KYTEST_LOG_FOLDER", folder_.c_str(), 0);
  for (const Case& c : cases) {
    ChangeWindowMode(1);
    // The code for -1 arrives as 255, since an exit status keeps 8 bits. The codes 3 and 4 stand
    // for a failed start-up and for an error call that returned, so neither can pass as the
    // expected end.
    EXPECT_EXIT(
        {
          if (StartLibrary() != 0) std::_Exit(3);
          if (c.offMainThread) {
            // The error comes from a second thread while the main one waits in join, so the
            // process has to end without the main thread's help.
            std::thread t([] { ExitWithError("致命的な誤りです"); });
            t.join();
          } else {
            ExitWithErrorFormat("致命的な誤り %d", 7);
          }
          std::_Exit(4);
        },
        ::testing::ExitedWithCode(255), "")
        << c.name;
    std::vector<std::string> lines = LogLines();
    const char* message = c.offMainThread ? "致命的な誤りです" : "致命的な誤り 7";
    const size_t at = FindLine(lines, message);
    ASSERT_NE(at, std::string::npos) << c.name;
    // On the main thread the termination steps follow; elsewhere the process just ends.
    const bool dumped = FindLine(lines, "Alloc memory dump", at) != std::string::npos;
    // Checks both ways: the dump must be there for the main thread and must be missing for the
    // other one.
    EXPECT_EQ(dumped, !c.offMainThread) << c.name;
  }
  // Left set, it would send later tests of this process into this folder, which TearDown removes.
  unsetenv("KYTEST_LOG_FOLDER");
}

namespace {
void FatalInStartUp() { ExitWithError("起動中の致命的な誤りです"); }
// The hook entry takes a function that returns int, so this wraps the fatal call; the return is
// not reached when the process ends as it should.
int FatalBeforeTheWindow() {
  FatalInStartUp();
  return 0;
}
}  // namespace

// A fatal error before the window exists (a start-up step after the log has started) still
// runs the termination steps to their end and leaves the process; and a formatted fatal
// message too long for its buffer is cut at a character boundary. The alarm turns a hang
// into a failure of the dying process.
TEST_F(FrameTest, ExitWithErrorBeforeTheWindowAndWithALongMessage) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  setenv("KYTEST_LOG_FOLDER", folder_.c_str(), 0);
  ChangeWindowMode(1);
  // The fatal call sits in the device-restore step, which runs inside StartLibrary. Exit code 4
  // would mean that start-up came back to its caller.
  EXPECT_EXIT(
      {
        alarm(30);
        FrameHooksMutable().resetDeviceRestore = FatalBeforeTheWindow;
        StartLibrary();
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(255), "");
  std::vector<std::string> lines = LogLines();
  const size_t at = FindLine(lines, "起動中の致命的な誤りです");
  ASSERT_NE(at, std::string::npos);
  // The dump after the message shows that the termination steps got through without a window to
  // destroy.
  EXPECT_NE(FindLine(lines, "Alloc memory dump", at), std::string::npos);

  std::string many;
  for (int i = 0; i < 700; ++i) many += "あ";  // 1400 bytes of two-byte characters
  EXPECT_EXIT(
      {
        alarm(30);
        if (StartLibrary() != 0) std::_Exit(3);
        ExitWithErrorFormat("%s", many.c_str());
      },
      ::testing::ExitedWithCode(255), "");
  // Read again, because the second dying process started the log anew.
  lines = LogLines();
  const std::string two = "あ";
  // Looks for the longest line that begins with the repeated character, since the cut message is
  // the one long line of that kind.
  size_t longest = 0;
  for (const std::string& line : lines)
    if (line.compare(0, two.size(), two) == 0 && line.size() > longest) longest = line.size();
  // The lower bound shows that the text was cut near the limit and not dropped or cut early.
  EXPECT_GT(longest, 1000u);
  EXPECT_LE(longest, 1023u);
  // With the limit of 1023 bytes a plain cut could keep 511 whole characters and half of the next.
  // An even length, 1022 at most, shows that the half was dropped.
  EXPECT_EQ(longest % 2, 0u) << "no lead byte is left without its trail byte";
  unsetenv("KYTEST_LOG_FOLDER");
}

TEST(FrameHooksTable, ScopedOverridesAreUndoneAndTheNeededEntriesAreFilled) {
  // A copy of the table's entries, so that it keeps the old values while the table itself is
  // changed below.
  const FrameHooks before = FrameHooksTable();
  {
    ScopedFrameHooks hooks;
    hooks->startInput = +[]() -> int { return -1; };
    // Emptied on purpose. The start-up needs this entry, whereas the input entry above is replaced
    // and stays filled.
    hooks->initializeFileLayer = nullptr;
    EXPECT_NE(FrameHooksTable().startInput, nullptr);
    EXPECT_STREQ(MissingFrameHooks(), "initializeFileLayer") << "an emptied needed entry is named";
  }
  // The inner block has ended by now, and the destructor of hooks has put both entries back, the
  // replaced one and the emptied one.
  EXPECT_EQ(FrameHooksTable().startInput, before.startInput);
  EXPECT_EQ(FrameHooksTable().initializeFileLayer, before.initializeFileLayer);
  EXPECT_STREQ(MissingFrameHooks(), "") << "every subsystem that exists fills what the frame needs";
  {
    // A subsystem left out as a whole is absent, not incomplete (the frame's own tests run so).
    ScopedFrameHooks hooks;
    // The braces set the entries to null, and the three calls then fill the frame's own; what
    // stays null belongs to the subsystems left out.
    FrameHooks frameOnly{};
    FillCoreFrameHooks(frameOnly);
    FillFileFrameHooks(frameOnly);
    FillImageFrameHooks(frameOnly);
    *hooks = frameOnly;
    EXPECT_STREQ(MissingFrameHooks(), "");
  }
}
