// Files through the Windows-style layer: path resolution (separators, drive letters, case of
// a-z, CP932 names), creation dispositions, share modes, reads, writes, file pointers, names.
#include <cstring>
#include <vector>

#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

using kytest::ReadThroughLayer;
using kytest::U8;

// Gives each test the same small tree: an ASCII file, nested folders, a Japanese folder and file,
// and two names that differ only in case. The tests change this tree freely, since googletest runs
// SetUp again before the next one.
class FilesTest : public kytest::ScratchTest {
 protected:
  void SetUp() override {
    // The base set-up comes before the tree is built, and folders are made before the entries
    // inside them.
    ScratchTest::SetUp();
    MakeFile("KyChara.x", "chara");
    MakeDir("Data");
    MakeDir("Data/Img");
    MakeFile("Data/Img/A.png", "png");
    // Plain literals here hold CP932 bytes while names on disk are UTF-8, so names given to the
    // host side go through U8.
    MakeDir(U8(u8"日本語"));
    MakeFile(U8(u8"日本語/ファイル.txt"), "jp");
    // These two names need a host file system that tells case apart; on one that does not, the
    // second call would land on the first file and "lower" would be lost.
    MakeFile("both.txt", "lower");
    // In byte order 'B' (0x42) comes before 'b' (0x62), so a lookup that matches neither name
    // exactly, such as Both.Txt, settles on this file.
    MakeFile("BOTH.TXT", "upper");
  }
};

TEST_F(FilesTest, ResolvesWindowsPathsToTheFileTheyName) {
  const std::string absolute = root_;  // "/tmp/kylib_kernel_..."
  // The same absolute path with backslashes: "/tmp/x" becomes "\tmp\x", and with "C:" in front it
  // must still lead to /tmp/x.
  std::string backslashed = absolute;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  struct Case {
    std::string path;
    std::string content;
  } cases[] = {
      {"KyChara.x", "chara"},
      {"KYCHARA.X", "chara"},                 // case of a-z ignored when the exact name is missing
      {"kychara.x", "chara"},
      {"Data\\Img\\A.png", "png"},            // backslash separators
      {"DATA\\IMG\\a.PNG", "png"},            // every component matched without case
      {"data/img\\A.png", "png"},             // mixed separators
      {".\\Data\\..\\Data\\Img\\A.png", "png"},
      {absolute + "/Data/Img/A.png", "png"},
      {backslashed + "\\DATA\\Img\\A.PNG", "png"},
      {"C:" + backslashed + "\\KyChara.x", "chara"},  // a drive stands for the root
      {"日本語\\ファイル.txt", "jp"},         // CP932 names reach the UTF-8 name on disk
      {"日本語\\ファイル.TXT", "jp"},
      {"both.txt", "lower"},                  // an exact name wins over a case variant
      {"BOTH.TXT", "upper"},
      {"Both.Txt", "upper"},                  // several variants: the first in byte order
  };
  // ReadThroughLayer returns the content, or a text such as "<open failed: 5>", so a row that
  // fails to open shows its error code in the mismatch.
  for (const Case& c : cases) EXPECT_EQ(ReadThroughLayer(c.path), c.content) << c.path;
}

TEST_F(FilesTest, ReportsMissingNamesWithWindowsErrors) {
  // The error depends on which component is missing: the last one gives ERROR_FILE_NOT_FOUND, an
  // earlier one that is absent or not a folder gives ERROR_PATH_NOT_FOUND.
  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {
      {"missing.x", ERROR_FILE_NOT_FOUND},
      {"Data\\missing.png", ERROR_FILE_NOT_FOUND},
      {"NoDir\\A.png", ERROR_PATH_NOT_FOUND},
      {"Data\\NoDir\\A.png", ERROR_PATH_NOT_FOUND},
      {"KyChara.x\\inside", ERROR_PATH_NOT_FOUND},  // a file used as a folder
      {"", ERROR_PATH_NOT_FOUND},
      {"bad\x81", ERROR_INVALID_NAME},              // a lead byte without its trail byte
  };
  for (const Case& c : cases) {
    // Neighbouring rows expect the same code, so the last error is cleared to keep a value left by
    // the previous row from passing for this one.
    SetLastError(0);
    HANDLE file = CreateFileA(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST_F(FilesTest, CreationDispositionsFollowWindows) {
  // Success and error code are separate columns because an open can succeed and still report
  // something: CREATE_ALWAYS and OPEN_ALWAYS on an existing file return a handle together with
  // ERROR_ALREADY_EXISTS.
  struct Case {
    DWORD creation;
    bool exists;
    bool opens;
    DWORD error;
    std::string contentAfter;  // "<missing>" when no file is left
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},  // truncated
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "creation " << c.creation << " exists " << c.exists);
    ::unlink(Host("target.bin").c_str());
    // The target was just unlinked, so a row starts either with no file or with exactly "old",
    // whatever the row before it left behind.
    if (c.exists) MakeFile("target.bin", "old");
    // A non-zero start value makes the ERROR_SUCCESS rows meaningful: a successful open has to set
    // the last error to 0, not merely leave it alone.
    SetLastError(12345);
    HANDLE file = CreateFileA("target.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.creation,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    // The handle is closed before the content check so that none stays open into the next row,
    // which asks for share mode 0 on the same name.
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    // Read straight from the host, so the result does not rest on the layer under test.
    // CREATE_ALWAYS over "old" must leave "", OPEN_ALWAYS must leave "old".
    EXPECT_EQ(kytest::ReadHostFile(Host("target.bin")), c.contentAfter);
  }
  // A new name that only differs in case from an existing file names that file, as on a
  // Windows volume.
  SetLastError(0);
  EXPECT_EQ(CreateFileA("KYCHARA.X", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Unknown dispositions and truncation without write access are refused.
  EXPECT_EQ(CreateFileA("x.bin", GENERIC_WRITE, 0, nullptr, 9, 0, nullptr), INVALID_HANDLE_VALUE);
  // The dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 9 is out of range.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileA("KyChara.x", GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused truncation must fail before it touches the file.
  EXPECT_EQ(kytest::ReadHostFile(Host("KyChara.x")), "chara");
}

TEST_F(FilesTest, NewFilesInCaseInsensitiveFoldersKeepTheirWrittenName) {
  // The existing folders are matched without case and lead to Data/Img, but the last component has
  // no match, so it is created exactly as written.
  HANDLE file = CreateFileA("DATA\\IMG\\New.bmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  CloseHandle(file);
  EXPECT_EQ(kytest::ReadHostFile(Host("Data/Img/New.bmp")), "abc");
  // A CP932 name is created as its UTF-8 form.
  file = CreateFileA("日本語\\新規.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(kytest::HostExists(Host(U8(u8"日本語/新規.txt"))));
}

TEST_F(FilesTest, ShareModesBetweenOpensOfOneFile) {
  // Sharing is checked in both directions: the first open's share mode must permit the second's
  // access, and the second's share mode must permit the access the first already holds. With a
  // first open that writes and shares reading, a second reader gets in if it shares writing, but
  // is refused if it shares only reading.
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      // The log's open: writing without sharing; nothing else gets in.
      {GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_WRITE, 0, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},  // the second would lock out the first
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
                                    << c.secondShare);
    HANDLE first = CreateFileA("KyChara.x", c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The other spelling shows that share modes belong to the file itself and not to the name used
    // to open it.
    HANDLE second = CreateFileA("KYCHARA.X", c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    // EXPECT_EQ expands to a statement with its own else, so the else that follows pairs with this
    // if and closes only a handle that was really opened.
    if (second == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    else CloseHandle(second);
    CloseHandle(first);
  }
  // Closing the exclusive open lets the next one in; deleting needs FILE_SHARE_DELETE.
  HANDLE log = CreateFileA("Log.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA("Log.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(log);
  EXPECT_TRUE(DeleteFileA("Log.txt"));
  // With FILE_SHARE_DELETE the delete succeeds although this handle is still open.
  HANDLE shared = CreateFileA("KyChara.x", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileA("KyChara.x"));
  CloseHandle(shared);
}

TEST_F(FilesTest, ReadWriteAndFilePointers) {
  HANDLE file = CreateFileA("rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(GetFileSize(file, nullptr), 10u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 10);

  // The rows form a chain, each starting where the last one ended: 2, then 2+3=5, then 10-3=7 from
  // the end, then 10, then 10-10=0. Reordering them breaks the FILE_CURRENT rows.
  struct Seek {
    LONG distance;
    DWORD method;
    DWORD position;
  } seeks[] = {{2, FILE_BEGIN, 2}, {3, FILE_CURRENT, 5}, {-3, FILE_END, 7}, {0, FILE_END, 10}, {-10, FILE_CURRENT, 0}};
  for (const Seek& s : seeks) EXPECT_EQ(SetFilePointer(file, s.distance, nullptr, s.method), s.position);

  char buffer[16] = {};
  SetFilePointer(file, 4, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
  EXPECT_EQ(done, 4u);
  // The pointer now stands at 8 of 10, so the next request for 16 bytes gets 2 and the one after
  // it gets none.
  EXPECT_EQ(std::string(buffer, 4), "4567");
  // A read past the end delivers what is there; at the end it succeeds with 0 bytes.
  ASSERT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));
  EXPECT_EQ(done, 2u);
  ASSERT_TRUE(ReadFile(file, buffer, 16, &done, nullptr));
  EXPECT_EQ(done, 0u);

  // Before the start: refused, the pointer stays.
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A move of 0 from FILE_CURRENT only asks for the position; 10 is where the reads stopped, so
  // the refused seek changed nothing.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // 64-bit positions through the high part; past 4 GiB a 32-bit call cannot report it.
  LONG high = 1;
  // The two halves form one offset, high 1 and low 16 giving 0x100000010. The low half is returned
  // and the high half is written back through the pointer.
  EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  // With a high part, 0xFFFFFFFF can be a genuine low half, so callers tell failure by the last
  // error. The call before left ERROR_INVALID_PARAMETER, so success has to clear it.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  LARGE_INTEGER move, now;
  move.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(file, move, &now, FILE_CURRENT));
  // The Ex form returns the whole 64-bit position, which confirms that the high part was really
  // applied.
  EXPECT_EQ(now.QuadPart, 0x100000010LL);
  // The same query without a high pointer has nowhere to put the upper half, so it fails instead
  // of returning a truncated 16.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // SetEndOfFile cuts (or extends) at the pointer.
  SetFilePointer(file, 3, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(file));
  // The file held 10 bytes and the pointer stood at 3, so the last seven are cut off.
  EXPECT_EQ(GetFileSize(file, nullptr), 3u);
  EXPECT_TRUE(FlushFileBuffers(file));

  FILETIME created, accessed, written;
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
  FILETIME now_ft;
  GetSystemTimeAsFileTime(&now_ft);
  // A FILETIME counts 100 ns units in two 32-bit halves. The high half is widened before the
  // shift, because shifting a 32-bit value by 32 is undefined.
  ULONGLONG w = (ULONGLONG(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  ULONGLONG n = (ULONGLONG(now_ft.dwHighDateTime) << 32) | now_ft.dwLowDateTime;
  // One second is 10000000 units, so the write time may lie up to a second ahead of the system
  // clock. Both limits add to one side instead of subtracting, which keeps the unsigned values
  // from wrapping.
  EXPECT_LE(w, n + 10000000ull);
  EXPECT_GE(w + 600ull * 10000000ull, n);  // written within the last ten minutes
  EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
  CloseHandle(file);
}

TEST_F(FilesTest, AccessRightsAndHandlesAreChecked) {
  HANDLE reader = CreateFileA("KyChara.x", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Starts at 99 so that the 0 expected below proves the failed write stored a count.
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  HANDLE writer = CreateFileA("w.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char c;
  EXPECT_FALSE(ReadFile(writer, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);

  // A closed handle is refused, also after its slot was given to a new object.
  size_t before = PlatformTestOpenHandleCount();
  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_EQ(PlatformTestOpenHandleCount(), before - 1);
  EXPECT_FALSE(CloseHandle(reader));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE reused = CreateFileA("KyChara.x", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reused, INVALID_HANDLE_VALUE);
  // The new handle must differ in value from the closed one, otherwise the stale copy in reader
  // would silently reach the new file.
  EXPECT_NE(reused, reader);
  EXPECT_FALSE(ReadFile(reader, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(nullptr, nullptr), INVALID_FILE_SIZE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  CloseHandle(reused);

  // Folders open only with backup semantics, never for writing.
  EXPECT_EQ(CreateFileA("Data", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE folder = CreateFileA("DATA", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
}

TEST_F(FilesTest, NamesDirectoriesAndAttributes) {
  // A folder is compared as a whole value, so no other bit may be set; for the file below only the
  // directory bit is tested.
  EXPECT_EQ(GetFileAttributesA("DATA"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("kychara.X") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesA("nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("nodir\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // The trailing backslash is accepted and is not part of the name: the folder is then found as
  // NEW and removed as new.
  EXPECT_TRUE(CreateDirectoryA("New\\", nullptr));
  EXPECT_FALSE(CreateDirectoryA("NEW", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("none\\deeper", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(RemoveDirectoryA("Data"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryA("KyChara.x"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryA("new"));
  EXPECT_FALSE(kytest::HostExists(Host("New")));

  // The read-only attribute keeps writers and deleters out, as on Windows.
  ASSERT_TRUE(SetFileAttributesA("KyChara.x", FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesA("KyChara.x") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(CreateFileA("KyChara.x", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("KyChara.x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Clears the read-only bit again, since the file serves as the source of the copy below.
  ASSERT_TRUE(SetFileAttributesA("KyChara.x", FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(DeleteFileA("Data"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("gone.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Copy and move refuse to overwrite where Windows does; a move may change only the case.
  EXPECT_TRUE(CopyFileA("KyChara.x", "copy.x", TRUE));
  EXPECT_EQ(kytest::ReadHostFile(Host("copy.x")), "chara");
  // TRUE means fail if the target exists, and COPY.X counts as the existing copy.x. With FALSE the
  // same call replaces the content, and the file keeps its old spelling on disk.
  EXPECT_FALSE(CopyFileA("Data\\Img\\A.png", "COPY.X", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_TRUE(CopyFileA("Data\\Img\\A.png", "COPY.X", FALSE));
  EXPECT_EQ(kytest::ReadHostFile(Host("copy.x")), "png");
  // MoveFileA has no overwrite option, so a target that matches another file without case is
  // refused.
  EXPECT_FALSE(MoveFileA("copy.x", "kychara.x"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileA("copy.x", "Data\\Moved.X"));
  EXPECT_EQ(kytest::ReadHostFile(Host("Data/Moved.X")), "png");
  // Source and target resolve to the same file here. That must not count as an existing target,
  // unlike the move onto kychara.x above; the entry is renamed to the new spelling.
  EXPECT_TRUE(MoveFileA("data\\moved.x", "DATA\\moved.x"));
  EXPECT_TRUE(kytest::HostExists(Host("Data/moved.x")));
  EXPECT_FALSE(kytest::HostExists(Host("Data/Moved.X")));
  EXPECT_TRUE(DeleteFileA("DATA\\MOVED.X"));
  EXPECT_FALSE(kytest::HostExists(Host("Data/moved.x")));
}

TEST_F(FilesTest, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
  HANDLE file = CreateFileA("scratch.tmp", GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE copy = nullptr;
  // The duplicate is a second handle to the same open file, so closing the first leaves one
  // reference and the file stays on disk until the second is closed. DUPLICATE_SAME_ACCESS makes
  // the access argument of 0 irrelevant.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  CloseHandle(file);
  EXPECT_TRUE(kytest::HostExists(Host("scratch.tmp")));
  CloseHandle(copy);
  EXPECT_FALSE(kytest::HostExists(Host("scratch.tmp")));
}

TEST_F(FilesTest, CreateFileFailureSwitchNamesOneFileInAnyForm) {
  // The switch is set with one spelling but has to catch the file under others, including its
  // absolute path. Error 5 is ERROR_ACCESS_DENIED, and other files still open.
  PlatformTestFailCreateFile("Data\\Img\\A.png", ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadThroughLayer("DATA/IMG/A.PNG"), "<open failed: 5>");
  EXPECT_EQ(ReadThroughLayer(root_ + "/Data/Img/A.png"), "<open failed: 5>");
  EXPECT_EQ(ReadThroughLayer("KyChara.x"), "chara");
  // An error of 0 lifts the failure for that name.
  PlatformTestFailCreateFile("Data\\Img\\A.png", 0);
  EXPECT_EQ(ReadThroughLayer("Data\\Img\\A.png"), "png");
  // "*" applies without naming a file, and error 4 is ERROR_TOO_MANY_OPEN_FILES. The kernel reset
  // then removes it.
  PlatformTestFailCreateFile("*", ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(ReadThroughLayer("KyChara.x"), "<open failed: 4>");
  PlatformTestResetKernel();
  EXPECT_EQ(ReadThroughLayer("KyChara.x"), "chara");
}

TEST_F(FilesTest, CurrentDirectoryAndFullPathNames) {
  ASSERT_TRUE(SetCurrentDirectoryA("DATA\\img"));
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof(buffer), buffer);
  // The folder is reported in its on-disk spelling with forward slashes, not as it was typed.
  EXPECT_EQ(std::string(buffer), root_ + "/Data/Img");
  EXPECT_EQ(length, std::strlen(buffer));
  // Too small: the size needed, terminator included, and the buffer untouched.
  char small[4] = "abc";
  // The two return values differ by one on purpose: on success the terminator is not counted, but
  // for a buffer that is too small it is.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof(small), small), length + 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(ReadThroughLayer("a.png"), "png");
  EXPECT_FALSE(SetCurrentDirectoryA("A.png"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryA("none"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Back to the root, because the relative names below are expanded against the current directory.
  ASSERT_TRUE(SetCurrentDirectoryA(root_.c_str()));

  // Expansion works on the text alone, so a\b need not exist. The drive is dropped, ".." at the
  // root stays at the root, and a trailing separator is kept and means there is no file part.
  struct Case {
    std::string name;
    std::string full;
    const char* filePart;  // null: none
  } cases[] = {
      {"a\\b\\..\\c.txt", root_ + "/a/c.txt", "c.txt"},
      {".\\x.png", root_ + "/x.png", "x.png"},
      {"\\top\\y", "/top/y", "y"},
      {"C:\\top\\.\\dir\\", "/top/dir/", nullptr},
      {"/a/../../..", "/", nullptr},
      {"日本語\\ファイル.txt", root_ + "/日本語/ファイル.txt", "ファイル.txt"},
  };
  for (const Case& c : cases) {
    char out[MAX_PATH];
    // A non-null start value shows that the call itself stores null when the name has no file
    // part.
    LPSTR part = reinterpret_cast<LPSTR>(1);
    DWORD n = GetFullPathNameA(c.name.c_str(), sizeof(out), out, &part);
    EXPECT_EQ(std::string(out), c.full) << c.name;
    EXPECT_EQ(n, c.full.size()) << c.name;
    if (c.filePart) {
      ASSERT_NE(part, nullptr) << c.name;
      EXPECT_STREQ(part, c.filePart) << c.name;
    } else {
      EXPECT_EQ(part, nullptr) << c.name;
    }
  }
  char tiny[3];
  // "/ab/cd" is six characters, and the terminator makes seven.
  EXPECT_EQ(GetFullPathNameA("\\ab\\cd", sizeof(tiny), tiny, nullptr), 7u);
  EXPECT_EQ(GetFullPathNameA("", sizeof(tiny), tiny, nullptr), 0u);
}

TEST_F(FilesTest, TemporaryPathAndNames) {
  // The temporary folder comes from TMPDIR, so pointing it at the scratch root keeps the created
  // files inside the test's own tree.
  ASSERT_EQ(::setenv("TMPDIR", root_.c_str(), 1), 0);
  char path[MAX_PATH];
  DWORD n = GetTempPathA(sizeof(path), path);
  EXPECT_EQ(std::string(path), root_ + "/");
  EXPECT_EQ(n, root_.size() + 1);
  char tiny[2];
  // The size needed is the root plus the added slash and the terminator, hence 2 more.
  EXPECT_EQ(GetTempPathA(sizeof(tiny), tiny), root_.size() + 2);

  char first[MAX_PATH], second[MAX_PATH];
  // A unique number of 0 asks the call to choose one and create the file, so two calls in a row
  // must give different names.
  EXPECT_NE(GetTempFileNameA(path, "tmp", 0, first), 0u);
  EXPECT_NE(GetTempFileNameA(path, "tmpLONGER", 0, second), 0u);
  EXPECT_STRNE(first, second);
  for (const char* name : {first, second}) {
    std::string s = name;
    EXPECT_EQ(s.rfind(root_ + "/tmp", 0), 0u) << s;
    EXPECT_EQ(s.substr(s.size() - 4), ".tmp") << s;
    // After the root come a slash (1), the prefix (3), the generated part (6) and ".tmp" (4).
    EXPECT_EQ(s.size(), root_.size() + 1 + 3 + 6 + 4) << s;  // prefix cut to three characters
    EXPECT_TRUE(kytest::HostExists(s)) << s;                 // created, empty
    EXPECT_EQ(kytest::ReadHostFile(s), "");
  }
  // The file can be opened by its name for writing, as the movie fall-back does.
  HANDLE file = CreateFileA(first, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  // A given unique number only forms the name.
  char formed[MAX_PATH];
  // The number is written in upper-case hexadecimal without padding, so 0x1F2E gives 1F2E and 7
  // gives just 7. The separator added follows the style of the given path: a slash after "Data", a
  // backslash after "Data\Img".
  EXPECT_EQ(GetTempFileNameA("Data", "ab", 0x1F2E, formed), 0x1F2Eu);
  EXPECT_STREQ(formed, "Data/ab1F2E.TMP");
  EXPECT_FALSE(kytest::HostExists(Host("Data/ab1F2E.TMP")));
  EXPECT_EQ(GetTempFileNameA("Data\\Img", "", 7, formed), 7u);
  EXPECT_STREQ(formed, "Data\\Img\\7.TMP");
  // With 0 the file would have to be created, so a missing folder makes the call fail.
  EXPECT_EQ(GetTempFileNameA("NoSuchDir", "tmp", 0, formed), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  ::unsetenv("TMPDIR");
}

TEST_F(FilesTest, StandardHandlesWrite) {
  HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  // Repeated calls hand out the same handle rather than a new one each time.
  EXPECT_EQ(out, GetStdHandle(STD_ERROR_HANDLE));
  DWORD written = 0;
  // Writing zero bytes exercises the handle without putting anything into the test's output.
  EXPECT_TRUE(WriteFile(out, "", 0, &written, nullptr));
  // 5 is none of the STD_ constants, which are -10, -11 and -12.
  EXPECT_EQ(GetStdHandle(5), INVALID_HANDLE_VALUE);
}

}  // namespace
