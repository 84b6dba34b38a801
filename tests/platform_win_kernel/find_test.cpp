// Searches: wild cards, the "." and ".." entries, order, the data of each entry, CP932 names,
// and the end and error codes.
#include <string>
#include <vector>

#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

using kytest::U8;

class FindTest : public kytest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    MakeDir("dir");
    MakeFile("dir/a.png", "12345");
    MakeFile("dir/B.PNG", "");
    MakeFile("dir/c.txt", "x");
    MakeFile("dir/ab", "xy");
    MakeDir("dir/sub");
    MakeFile(U8(u8"dir/日本語.png"), "jp");
  }

  // Every name that a search of pattern yields, in order; "ERROR n" when it fails.
  std::vector<std::string> Search(const std::string& pattern) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return {"ERROR " + std::to_string(GetLastError())};
    std::vector<std::string> names;
    do {
      names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
  }
};

using NameList = std::vector<std::string>;

TEST_F(FindTest, PatternsMatchLikeWindows) {
  struct Case {
    std::string pattern;
    NameList names;
  } cases[] = {
      {"dir\\*", {".", "..", "a.png", "ab", "B.PNG", "c.txt", "sub", "日本語.png"}},
      {"dir\\*.*", {".", "..", "a.png", "ab", "B.PNG", "c.txt", "sub", "日本語.png"}},
      {"dir\\*.png", {"a.png", "B.PNG", "日本語.png"}},  // letters match either case
      {"dir\\?.png", {"a.png", "B.PNG"}},
      {"dir\\???.png", {"日本語.png"}},                  // '?' takes a whole character
      {"dir\\A*", {"a.png", "ab"}},
      {"dir\\*b*", {"ab", "B.PNG", "sub"}},
      {"dir\\*.", {"ab", "sub"}},                         // names without an extension
      {"dir\\a?", {"ab"}},
      {"dir\\c.txt", {"c.txt"}},
      {"dir\\C.TXT", {"c.txt"}},
      {"dir\\SUB", {"sub"}},
      {"DIR\\*.TXT", {"c.txt"}},                         // the folder is found without case too
      {"dir/*.txt", {"c.txt"}},
      {"dir\\*.bmp", {"ERROR 2"}},
      {"dir\\missing", {"ERROR 2"}},
      {"nodir\\*", {"ERROR 3"}},
      {"dir\\", {"ERROR 2"}},
      {"", {"ERROR 3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.pattern), c.names) << c.pattern;
}

TEST_F(FindTest, EntriesCarryAttributesSizesAndTimes) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA("dir\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULONGLONG nowValue = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  int seen = 0;
  do {
    std::string name = data.cFileName;
    bool folder = name == "." || name == ".." || name == "sub";
    EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, folder) << name;
    if (name == "a.png") {
      EXPECT_EQ(data.nFileSizeLow, 5u);
      EXPECT_EQ(data.nFileSizeHigh, 0u);
      ULONGLONG written = (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
      EXPECT_LE(written, nowValue + 10000000ull);
      EXPECT_GE(written + 600ull * 10000000ull, nowValue);
      EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);
      // The local calendar time of the entry, as the library turns it into its own record.
      FILETIME local;
      SYSTEMTIME calendar;
      ASSERT_TRUE(FileTimeToLocalFileTime(&data.ftLastWriteTime, &local));
      ASSERT_TRUE(FileTimeToSystemTime(&local, &calendar));
      SYSTEMTIME today;
      GetLocalTime(&today);
      EXPECT_EQ(calendar.wYear, today.wYear);
    }
    if (name == "日本語.png") {
      EXPECT_EQ(data.nFileSizeLow, 2u);
    }
    EXPECT_EQ(data.cAlternateFileName[0], '\0');
    ++seen;
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(seen, 8);
  // Past the end it stays at the end.
  EXPECT_FALSE(FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  // A search handle is closed by FindClose only, and only once.
  EXPECT_FALSE(CloseHandle(find));
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindClose(find));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, Cp932FolderNamesRoundTrip) {
  MakeDir(U8(u8"表示"));  // 表 has 0x5C ('\') as its CP932 trail byte
  MakeFile(U8(u8"表示/ソ.txt"), "so");  // so does ソ
  EXPECT_EQ(Search("表示\\*.txt"), NameList{"ソ.txt"});
  EXPECT_EQ(kytest::ReadThroughLayer("表示\\ソ.txt"), "so");
  // A name that CP932 cannot hold comes back with '?' for the missing character.
  MakeFile(U8(u8"dir/é.dat"), "");
  EXPECT_EQ(Search("dir\\*.dat"), NameList{"?.dat"});
}

TEST_F(FindTest, RootHasNoDotEntries) {
  NameList names = Search("/*");
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
  }
}

TEST_F(FindTest, BadArgumentsAndNamesFail) {
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA(nullptr, &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FindFirstFileA("dir\\*", nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFileA("dir\\\x81", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_FALSE(FindNextFileA(nullptr, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
