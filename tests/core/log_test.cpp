// The log file: bytes on disk (CP932, CR LF, time stamps, tabs), settings, bounds, threads.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "core_test_support.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"

namespace {

using coretest::fakeMilliseconds;
using coretest::LogTest;
using coretest::ReadFile;
using coretest::TempDir;

// Checks the log by comparing the bytes in the file, then the on-screen log through a set of fake
// hooks. The LogTest cases get a started log and a clock standing at 1000 ms, so time stamps count
// from there and read 0 until a test moves the clock. The LogFile cases choose folder, name and
// switches themselves, and have to set the clock and reset the settings on their own. The
// OnScreenLog cases record what is drawn in one global FakeScreen, which each of them replaces at
// its start.
TEST_F(LogTest, StartCreatesAnEmptyFileAndWritesContinueALine) {
  EXPECT_EQ(Log(), "");
  fakeMilliseconds = 1005;
  // The write functions return -1 even when the text reaches the file, so the return value does
  // not tell success from failure and the file has to be read.
  EXPECT_EQ(LogWrite("A"), -1);
  fakeMilliseconds = 1010;
  EXPECT_EQ(LogWrite("B\n"), -1);
  // The stamp is the time since the log was started, 1234 - 1000 = 234, and is taken when a line
  // begins. The B written at 1010 continued a line begun at 1005, so that line keeps its 5.
  fakeMilliseconds = 1234;
  LogWrite("next\n");
  EXPECT_EQ(Log(), "5:AB\r\n234:next\r\n");
}

TEST_F(LogTest, LineEndConversion) {
  struct {
    std::string text, written;
  } cases[] = {
      {"x\n", "0:x\r\n"},
      {"\n", "0:\r\n"},                         // a line feed at the very start
      {"a\r\nb\nc\n", "0:a\r\nb\nc\n"},         // stops at the first CR LF
      {"a\nb\r\nc\n", "0:a\r\nb\r\nc\n"},       // converts up to it
      {"a\nb\n", "0:a\r\nb\r\n"},
      {"ログ\n", "0:ログ\r\n"},                 // CP932 bytes as they are
      {std::string("x\x81\n"), std::string("0:x\x81\n")},  // the line feed is a trail byte here
  };
  for (const auto& c : cases) {
    // Each case needs a fresh log, as a text without a converted line end would otherwise run into
    // the next case.
    StartLogFile();
    LogWrite(c.text.c_str());
    EXPECT_EQ(Log(), c.written) << c.text;
  }
  StartLogFile();
  LogWrite("ログ\n");
  // The literals above are compared with literals, which would hold in any source encoding.
  // Spelling out the bytes here pins the text to CP932.
  EXPECT_EQ(Log(), "0:\x83\x8D\x83\x4F\r\n");
}

TEST_F(LogTest, AllLineFeedsFitTheWorkBuffer) {
  // Every line feed grows to two bytes, the worst case for the converted length: 127 feeds need
  // 254 bytes, 128 need 256, 255 need 510 and 4000 need 8000, each with the two bytes of the stamp
  // in front.
  for (int count : {127, 128, 255, 4000}) {
    StartLogFile();
    std::string feeds(static_cast<size_t>(count), '\n');
    int64_t sizeBefore;
    int blocksBefore;
    MemGetTotals(&sizeBefore, &blocksBefore);
    LogWrite(feeds.c_str());
    int64_t sizeAfter;
    int blocksAfter;
    MemGetTotals(&sizeAfter, &blocksAfter);
    std::string expected = "0:";
    for (int i = 0; i < count; ++i) expected += "\r\n";
    EXPECT_EQ(Log(), expected) << count;
    EXPECT_EQ(blocksAfter, blocksBefore);  // a long text's buffer is given back
    EXPECT_EQ(sizeAfter, sizeBefore);
  }
}

TEST_F(LogTest, TimeStampsTabsAndTheirSettings) {
  LogIndent();
  LogIndent();
  fakeMilliseconds = 1017;
  LogWrite("two\n");
  LogUnindent();
  // LogWriteFormat ends the line by itself, so the next write starts a new one with its own stamp
  // and the tab depth of that moment.
  LogWriteFormat("%s", "one");
  LogUnindent();
  LogUnindent();  // stays at 0
  EXPECT_EQ(LogGetTabDepth(), 0);
  LogWrite("zero\n");
  // Switching the time stamp off removes the number and its colon but leaves the tabs.
  SetLogNoTimeStamp(1);
  LogIndent();
  LogWrite("bare\n");
  EXPECT_EQ(Log(), "17:\t\ttwo\r\n17:\tone\r\n17:zero\r\n\tbare\r\n");
  LogSetTabDepth(-3);
  EXPECT_EQ(LogGetTabDepth(), 0);
}

TEST_F(LogTest, FormattedWritesEndTheLine) {
  EXPECT_EQ(LogWriteFormat("%d", 5), -1);
  LogWriteFormat("%s:%03d", "値", 7);
  EXPECT_EQ(Log(), "0:5\r\n0:値:007\r\n");
}

TEST_F(LogTest, LongFormattedTextsAreCutAtACharacterBoundary) {
  std::string longText(3000, 'z');
  LogWriteFormat("%s", longText.c_str());
  // 1022 bytes of text, the line feed (as CR LF) and nothing behind it.
  EXPECT_EQ(Log(), "0:" + std::string(1022, 'z') + "\r\n");

  StartLogFile();
  // The two-byte character would take bytes 1022 and 1023, across the limit of 1022. It is dropped
  // whole, leaving 1021 bytes rather than half a character before the line end.
  std::string straddling = std::string(1021, 'a') + "あ";
  LogWriteFormat("%s", straddling.c_str());
  EXPECT_EQ(Log(), "0:" + std::string(1021, 'a') + "\r\n");

  char line[16];
  // LogFormatLine takes a va_list, so a variadic lambda is needed to call it with plain arguments.
  auto format = [&](int size, const char* f, ...) {
    va_list args;
    va_start(args, f);
    int length = LogFormatLine(line, size, f, args);
    va_end(args);
    return length;
  };
  // Two bytes of the size are kept for the line feed and the terminating zero, so 6 leaves 4 for
  // text, and the returned length counts the line feed: 4 + 1 = 5. With "abcあ" the fourth byte
  // would be half a character, so three bytes stay and the length is 4.
  EXPECT_EQ(format(6, "%s", "abcdefgh"), 5);
  EXPECT_STREQ(line, "abcd\n");
  EXPECT_EQ(format(6, "%s", "abcあ"), 4);
  EXPECT_STREQ(line, "abc\n");
  EXPECT_EQ(format(16, "%d", 12), 3);
  EXPECT_STREQ(line, "12\n");
}

TEST_F(LogTest, WideTexts) {
  LogWriteWide(u"ログ\n");
  LogWriteWideFormat(u"%s=%d", u"値", 3);
  EXPECT_EQ(Log(), "0:ログ\r\n0:値=3\r\n");

  // Every code unit becomes two bytes: 1500 of them need a buffer of 3000 bytes and more.
  StartLogFile();
  std::u16string wide(1500, u'あ');
  wide += u"\n";
  LogWriteWide(wide.c_str());
  std::string expected = "0:";
  for (int i = 0; i < 1500; ++i) expected += "あ";
  EXPECT_EQ(Log(), expected + "\r\n");

  // A formatted wide text is cut to 1022 code units (2044 bytes) and ends its line.
  StartLogFile();
  // The text passed in already ends in a line feed, but that lies beyond the cut at 1022 units.
  // The line end in the file is the one the formatted write adds.
  LogWriteWideFormat(u"%s", wide.c_str());
  expected = "0:";
  for (int i = 0; i < 1022; ++i) expected += "あ";
  EXPECT_EQ(Log(), expected + "\r\n");
}

int FakeSocketError() { return 10061; }

TEST_F(LogTest, NetworkErrorsCarryTheSocketLibrarysCode) {
  // Without a registered function the code in brackets is 0.
  LogNetworkError("connect %s", "host");
  LogSetNetworkErrorFunction(FakeSocketError);
  LogNetworkError("send");
  // The function pointer outlives the test, so it is taken out again before another test logs a
  // network error.
  LogSetNetworkErrorFunction(nullptr);
  EXPECT_EQ(Log(), "0:ネットワークログ。connect host[0]\r\n0:ネットワークログ。send[10061]\r\n");
}

TEST_F(LogTest, NothingIsWrittenWhileTheMultimediaLibraryIsNotLoaded) {
  // Without a time function there is no stamp to write, and each kind of write drops its text.
  // They return the same -1 as a written text does, so the proof is the file, which holds only the
  // line written after the clock is back.
  LogSetTimeFunction(nullptr);
  EXPECT_EQ(LogWrite("lost\n"), -1);
  EXPECT_EQ(LogWriteFormat("%d", 1), -1);
  EXPECT_EQ(LogWriteWide(u"lost\n"), -1);
  EXPECT_EQ(LogWriteWideFormat(u"%d", 1), -1);
  EXPECT_EQ(LogNetworkError("x"), -1);
  // The start time taken in SetUp is still in force, so the stamp is 0 again.
  LogSetTimeFunction(coretest::FakeClock);
  LogWrite("kept\n");
  EXPECT_EQ(Log(), "0:kept\r\n");
}

void CollectDebugOutput(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

TEST_F(LogTest, EveryWriteAlsoGoesToTheDebuggerOutput) {
  std::string debug;
  PlatformTestSetDebugOutputSink(CollectDebugOutput, &debug);
  LogIndent();
  fakeMilliseconds = 1002;
  LogWrite("a\n");
  // The b opens a line and carries the stamp and tab, while the c only continues it. The debugger
  // output gets the same pieces as the file, converted line ends included.
  LogWrite("b");
  LogWrite("c\n");
  // The sink writes into a local string, so it has to be removed before that string goes out of
  // scope.
  PlatformTestSetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(debug, "2:\ta\r\n2:\tbc\r\n");
  EXPECT_EQ(Log(), debug);
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsSkippedSilently) {
  // Opening any file now fails until the same call is made with error 0. The texts written
  // meanwhile are not kept for later.
  PlatformTestFailCreateFile("*", ERROR_SHARING_VIOLATION);
  EXPECT_EQ(LogWrite("lost\n"), -1);
  EXPECT_EQ(LogWriteFormat("%s", "lost"), -1);
  PlatformTestFailCreateFile("*", 0);
  LogWrite("kept\n");
  EXPECT_EQ(Log(), "0:kept\r\n");
}

TEST_F(LogTest, EmptyTextsWriteNothing) {
  // An empty text neither opens a line nor ends one: there is no stray stamp at the start, and the
  // b still joins the a.
  LogWrite("");
  LogWrite("a");
  LogWrite("");
  LogWrite("b\n");
  EXPECT_EQ(Log(), "0:ab\r\n");
}

TEST(LogFile, LogOffCreatesNoFile) {
  TempDir dir;
  LogResetSettings();
  LogSetTimeFunction(coretest::FakeClock);
  SetLogFolder(dir.str().c_str());
  // The switch is set before StartLogFile, because starting the log is what would create the file.
  SetLogOff(1);
  StartLogFile();
  EXPECT_EQ(LogWrite("x\n"), -1);
  EXPECT_EQ(LogWriteFormat("%d", 3), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Log.txt"));
  LogSetTimeFunction(nullptr);
  LogResetSettings();
}

TEST(LogFile, StartClearsTheFileThatIsWrittenNotTheCurrentDirectorysOne) {
  TempDir folder, current;
  std::filesystem::path previous = std::filesystem::current_path();
  // Both folders hold a file of the same name, so a start that cleared a relative path would hit
  // the one in the current directory.
  std::filesystem::current_path(current.path());
  coretest::WriteFile(folder.path() / "Log.txt", "old lines\r\n");
  coretest::WriteFile(current.path() / "Log.txt", "another program's log\r\n");
  LogResetSettings();
  LogSetTimeFunction(coretest::FakeClock);
  SetLogFolder(folder.str().c_str());
  StartLogFile();
  EXPECT_EQ(ReadFile(folder.path() / "Log.txt"), "");
  EXPECT_EQ(ReadFile(current.path() / "Log.txt"), "another program's log\r\n");
  LogWrite("new\n");
  EXPECT_EQ(ReadFile(folder.path() / "Log.txt"), "0:new\r\n");
  LogSetTimeFunction(nullptr);
  LogResetSettings();
  // The working directory is put back before the two TempDir objects remove their folders at the
  // end of the scope. Otherwise the process would be left in a directory that no longer exists.
  std::filesystem::current_path(previous);
}

TEST(LogFile, FolderFormsAndTheDefaultFolder) {
  TempDir dir;
  // A folder whose last character is "ソ" (trail byte 0x5C) still gets a separator.
  std::filesystem::path sjisFolder = dir.path() / u8"ソ";
  // The directory is made under its UTF-8 name, while the case below passes the folder as CP932
  // bytes. That case passes only if the folder is converted on its way to the file system.
  std::filesystem::create_directory(sjisFolder);
  struct {
    std::string folder;
    std::filesystem::path file;
  } cases[] = {
      {dir.str(), dir.path() / "Log.txt"},
      {dir.str() + "/", dir.path() / "Log.txt"},
      {dir.str() + "\\", dir.path() / "Log.txt"},
      {dir.str() + "/ソ", sjisFolder / "Log.txt"},
  };
  for (const auto& c : cases) {
    // Three of the cases lead to the same file. Removing it first keeps a line left by the case
    // before from passing for this one.
    std::filesystem::remove(c.file);
    LogResetSettings();
    LogSetTimeFunction(coretest::FakeClock);
    SetLogFolder(c.folder.c_str());
    StartLogFile();
    LogWrite("here\n");
    EXPECT_EQ(ReadFile(c.file), "0:here\r\n") << c.folder;
  }

  // Start-up fills the folder in only when the application left it empty.
  LogResetSettings();
  LogSetDefaultFolder("/somewhere");
  EXPECT_STREQ(LogGetFolder(), "/somewhere");
  LogSetDefaultFolder("/elsewhere");
  EXPECT_STREQ(LogGetFolder(), "/somewhere");
  // Without a folder nothing is written.
  LogResetSettings();
  EXPECT_EQ(LogWrite("nowhere\n"), -1);
  char path[8];
  EXPECT_EQ(LogBuildPath(path, sizeof(path)), -1);
  std::string tooLong(1024, 'd');
  // A folder of 1024 characters is refused instead of being cut short.
  EXPECT_EQ(SetLogFolder(tooLong.c_str()), -1);
  LogSetTimeFunction(nullptr);
  LogResetSettings();
}

TEST(LogFile, DatedName) {
  SYSTEMTIME time = {};
  time.wYear = 2012;
  time.wMonth = 4;
  time.wDay = 5;
  time.wHour = 9;
  time.wMinute = 5;
  time.wSecond = 30;
  char name[64];
  LogDatedFileName(time, name, sizeof(name));
  // The numbers are not padded: month 4 gives 4 and not 04, and a second of 0 still gives one
  // digit.
  EXPECT_STREQ(name, "Log2012_4_5_9_5_30.txt");
  time.wMonth = 12;
  time.wDay = 31;
  time.wHour = 23;
  time.wMinute = 59;
  time.wSecond = 0;
  LogDatedFileName(time, name, sizeof(name));
  EXPECT_STREQ(name, "Log2012_12_31_23_59_0.txt");

  TempDir dir;
  LogResetSettings();
  LogSetTimeFunction(coretest::FakeClock);
  SetLogFolder(dir.str().c_str());
  SetLogDatedName(1);
  StartLogFile();
  std::string fileName = LogGetFileName();
  // The name comes from the real time here, so only its form can be checked: a four-digit year and
  // five fields that are a lone 0 or do not start with 0. A field of _5 matches and _05 does not.
  EXPECT_TRUE(std::regex_match(fileName, std::regex("Log[0-9]{4}(_[1-9][0-9]?|_0){5}\\.txt"))) << fileName;
  LogWrite("dated\n");
  EXPECT_EQ(ReadFile(dir.path() / fileName), "0:dated\r\n");
  LogSetTimeFunction(nullptr);
  LogResetSettings();
}

TEST_F(LogTest, LinesFromSeveralThreadsStayWhole) {
  const int threads = 4, lines = 150;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < lines; ++i) {
        // Two writes per line, and an indent that other threads see: the lock keeps each
        // write whole and each file open exclusive.
        LogWrite("thread ");
        LogWriteFormat("%d line %d", t, i);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::string log = Log();
  std::istringstream in(log);
  std::string line;
  int count = 0;
  const std::regex whole("0:(thread |[0-3] line [0-9]+)+");
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    // The file is read in binary, so getline removes the line feed and the carriage return is
    // still there to be checked.
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  // A write of one thread may continue another's open line, but no byte is lost and every
  // line has its one time stamp.
  EXPECT_EQ(count, threads * lines);
  size_t expectedBytes = 0;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < lines; ++i) expectedBytes += 15 + std::to_string(t).size() + std::to_string(i).size();
  EXPECT_EQ(log.size(), expectedBytes + 2 * static_cast<size_t>(count));
}

}  // namespace

namespace {

// A stand-in for the window, the device and the font system.
struct FakeScreen {
  int canSetUp = 1;
  int fontsCreated = 0, fontsDeleted = 0;
  // Points at the flag handed to createFont. A test sets it to 1 to act as a font system that has
  // deleted the font.
  int* lostFlag = nullptr;
  int height = 48;
  // drawn and drawnAt grow together, one entry for each drawn line.
  std::vector<std::string> drawn;
  std::vector<int> drawnAt;
} screen;

// The lambdas capture nothing and reach their state through the global screen.
OnScreenLogHooks FakeHooks() {
  OnScreenLogHooks hooks{};
  hooks.canSetUp = [] { return screen.canSetUp; };
  hooks.createFont = [](int size, int thickness, int fontType, int* lost) {
    EXPECT_EQ(size, 16);
    EXPECT_EQ(thickness, 4);
    EXPECT_EQ(fontType, 1);
    screen.lostFlag = lost;
    return 0x20000000 | screen.fontsCreated++;
  };
  hooks.deleteFont = [](int) {
    ++screen.fontsDeleted;
    return 0;
  };
  hooks.screenHeight = [] { return screen.height; };
  hooks.drawLine = [](int x, int y, const char* text, int font) {
    EXPECT_EQ(x, 0);
    // Fonts from createFont start at 0x20000000, so this refuses a missing font such as -1.
    EXPECT_GE(font, 0x20000000);
    screen.drawn.push_back(text);
    screen.drawnAt.push_back(y);
    return 0;
  };
  return hooks;
}

TEST(OnScreenLog, SetUpDrawAndShutDown) {
  screen = FakeScreen{};
  SetOnScreenLogHooks(nullptr);
  EXPECT_EQ(InitializeOnScreenLog(), -1);  // no font system yet
  OnScreenLogHooks hooks = FakeHooks();
  SetOnScreenLogHooks(&hooks);
  screen.canSetUp = 0;
  EXPECT_EQ(InitializeOnScreenLog(), -1);  // no device or no window
  screen.canSetUp = 1;
  // Enabled on purpose before set-up, so that the check below shows set-up itself turning it off.
  SetOnScreenLogEnabled(1);
  ASSERT_EQ(InitializeOnScreenLog(), 0);
  EXPECT_EQ(OnScreenLogIsSetUp(), 1);
  EXPECT_EQ(OnScreenLogIsEnabled(), 0);  // set-up leaves it disabled
  // A second set-up succeeds without doing anything, as the font count of 1 shows.
  EXPECT_EQ(InitializeOnScreenLog(), 0);
  EXPECT_EQ(screen.fontsCreated, 1);

  // The first text ends in an open line, which the next call continues: "second ロ" and "グ" become
  // one line. Both CR LF and a bare line feed end a line.
  OnScreenLogAddText("first\r\nsecond ロ");
  OnScreenLogAddText("グ\nthird\nfourth\n");
  EXPECT_STREQ(OnScreenLogLine(1), "second ログ");
  DrawOnScreenLog();
  // 48 pixels of screen show three 16-pixel lines.
  EXPECT_EQ(screen.drawn, (std::vector<std::string>{"first", "second ログ", "third"}));
  EXPECT_EQ(screen.drawnAt, (std::vector<int>{0, 16, 32}));

  // The font system deleted the font: drawing makes it again.
  *screen.lostFlag = 1;
  screen.drawn.clear();
  DrawOnScreenLog();
  EXPECT_EQ(screen.fontsCreated, 2);
  EXPECT_EQ(screen.drawn.size(), 3u);

  EXPECT_EQ(TerminateOnScreenLog(), 0);
  // Two fonts were made but only one is deleted, because the lost one was already gone and must
  // not be deleted again.
  EXPECT_EQ(screen.fontsDeleted, 1);
  EXPECT_EQ(OnScreenLogIsSetUp(), 0);
  EXPECT_EQ(OnScreenLogAddText("x"), -1);
  EXPECT_EQ(OnScreenLogLine(0), nullptr);
  SetOnScreenLogHooks(nullptr);
}

TEST(OnScreenLog, LongLinesWrapAndOldLinesScrollOut) {
  screen = FakeScreen{};
  OnScreenLogHooks hooks = FakeHooks();
  SetOnScreenLogHooks(&hooks);
  ASSERT_EQ(InitializeOnScreenLog(), 0);
  // 253 bytes, then a double-byte character that does not fit the 254 of a line.
  std::string wide = std::string(253, 'w') + "ロ" + "tail";
  OnScreenLogAddText(wide.c_str());
  EXPECT_EQ(std::string(OnScreenLogLine(0)), std::string(253, 'w'));
  EXPECT_STREQ(OnScreenLogLine(1), "ロtail");
  for (int i = 0; i < 100; ++i) OnScreenLogAddText(("\nline " + std::to_string(i)).c_str());
  EXPECT_STREQ(OnScreenLogLine(0), "line 20");
  EXPECT_STREQ(OnScreenLogLine(ONSCREEN_LOG_LINES - 1), "line 99");
  EXPECT_EQ(OnScreenLogLine(ONSCREEN_LOG_LINES), nullptr);
  // A tall screen shows at most the 80 lines.
  screen.height = 16 * 200;
  DrawOnScreenLog();
  EXPECT_EQ(screen.drawn.size(), static_cast<size_t>(ONSCREEN_LOG_LINES));
  TerminateOnScreenLog();
  SetOnScreenLogHooks(nullptr);
}

}  // namespace
