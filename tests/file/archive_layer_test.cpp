// The archive-aware file layer: which of archive and disk a path is read from, reads through
// the layer against the disk, handles, limits, searches, and the path functions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "file/archive_layer.h"
#include "file/file_handle.h"
#include "file/kya_format.h"
#include "file/kya_writer.h"
#include "file/path.h"
#include "file_test_support.h"

namespace {

using namespace filetest;

// Packs a folder into an archive file with the writer.
void Pack(const fs::path& folder, const fs::path& archive, const char* key = nullptr, bool compress = true) {
  ArchiveWriteOptions options;
  options.keyString = key;
  options.compress = compress;
  std::string error;
  ASSERT_TRUE(ArchivePackDirectory(folder.c_str(), archive.c_str(), options, &error)) << error;
}

// Each test starts the layer fresh (as a start-up does) and ends it.
class ArchiveLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiskFirstMode(0);
    SetArchiveKeyString(nullptr);
    SetArchiveExtension(nullptr);
    SetStreamFunctionTable(nullptr);
    ArchiveLayerForgetLastArchive();
    ArchiveLayerInit();
    cwd_ = std::make_unique<ChangeCurrentDir>(dir_.path());
  }
  void TearDown() override {
    cwd_.reset();
    ArchiveLayerEnd();
  }
  // Opens, reads whole and closes a file through the layer; "<none>" when it does not open.
  std::string ReadThrough(const std::string& path) {
    FileHandle f = ArchiveLayerOpen(path.c_str(), 0, 1, 0);
    if (!f) return "<none>";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = ArchiveLayerRead(buffer, 1, sizeof(buffer), f)) > 0 && n != static_cast<size_t>(-1)) out.append(buffer, n);
    EXPECT_EQ(ArchiveLayerClose(f), 0);
    return out;
  }
  ScratchDir dir_;
  std::unique_ptr<ChangeCurrentDir> cwd_;
};

TEST_F(ArchiveLayer, WithoutArchivesEverythingIsReadFromDisk) {
  WriteTree(dir_.path() / "data", {{"a.png", Bytes("disk a")}, {"sub/b.txt", Bytes("disk b")}});
  EXPECT_EQ(ReadThrough("data\\a.png"), "disk a");
  EXPECT_EQ(ReadThrough("DATA/SUB/B.TXT"), "disk b");
  EXPECT_EQ(ReadThrough((dir_.path() / "data/sub/b.txt").string()), "disk b");
  EXPECT_EQ(ReadThrough("data\\none.png"), "<none>");
  EXPECT_EQ(ArchiveLayerArchiveCount(), 0);
  FileFindInfo info;
  FileFindHandle f = ArchiveLayerFindFirst("data\\*.png", &info);
  ASSERT_NE(f, -1);
  EXPECT_STREQ(info.name, "a.png");
  EXPECT_EQ(ArchiveLayerFindNext(f, &info), -1);
  EXPECT_EQ(ArchiveLayerFindClose(f), 0);
}

TEST_F(ArchiveLayer, ArchiveBesideTheFolderStandsForIt) {
  WriteTree(dir_.path() / "packed", {{"a.png", Bytes("archive a")}, {"img/c.png", Bytes("archive c")}});
  Pack(dir_.path() / "packed", dir_.path() / "data.kya");
  WriteTree(dir_.path() / "data", {{"a.png", Bytes("disk a")}, {"b.png", Bytes("disk b")}});
  LogCapture log;
  // Archive first: the archive's copy, and a file the archive lacks is not found at all.
  EXPECT_EQ(ReadThrough("data\\a.png"), "archive a");
  EXPECT_EQ(ReadThrough("Data/IMG/c.PNG"), "archive c");
  EXPECT_EQ(ReadThrough("data\\b.png"), "<none>");
  EXPECT_TRUE(log.Contains("ＫＹＡファイルの中に指定のファイルは見つかりませんでした\n"));
  EXPECT_EQ(ArchiveLayerArchiveCount(), 1);
  EXPECT_EQ(ArchiveLayerSlot(0)->refCount, 0);  // every reference given back, the archive kept
  // Disk first: the plain file where there is one, the archive where there is not.
  SetDiskFirstMode(1);
  EXPECT_EQ(ReadThrough("data\\a.png"), "disk a");
  EXPECT_EQ(ReadThrough("data\\b.png"), "disk b");
  EXPECT_EQ(ReadThrough("data\\img\\c.png"), "archive c");
}

TEST_F(ArchiveLayer, ShallowestArchiveWinsAndAbsolutePathsWork) {
  WriteTree(dir_.path() / "src1", {{"data/a.png", Bytes("from game.kya")}});
  Pack(dir_.path() / "src1", dir_.path() / "game.kya");
  WriteTree(dir_.path() / "src2", {{"a.png", Bytes("from data.kya")}});
  fs::create_directories(dir_.path() / "game");
  Pack(dir_.path() / "src2", dir_.path() / "game" / "data.kya");
  const std::string absolute = (dir_.path() / "game/data/a.png").string();
  EXPECT_EQ(ReadThrough(absolute), "from game.kya");
  EXPECT_EQ(ReadThrough("game\\data\\a.png"), "from game.kya");
  // The Windows form of the same path (a drive stands for the root) finds the same archive.
  std::string windows = "C:" + absolute;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  EXPECT_EQ(ReadThrough(windows), "from game.kya");
  char archive[kLayerPathSize], inside[kLayerPathSize];
  int index = -1;
  ASSERT_EQ(MapPathToArchive("game/data/a.png", archive, &index, inside), 0);
  EXPECT_STREQ(inside, "DATA\\A.PNG");
  std::string expected = (dir_.path() / "GAME.KYA").string();
  std::transform(expected.begin(), expected.end(), expected.begin(), [](char c) {
    return c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  });
  EXPECT_STREQ(archive, expected.c_str());
  ReleaseArchive(index);
  // The last archive found is remembered with its folder prefix.
  const LastArchiveCache* last = ArchiveLayerLastArchive();
  EXPECT_STREQ(last->path, expected.c_str());
  EXPECT_EQ(last->prefixLength, static_cast<int>(expected.size() - 4));
}

TEST_F(ArchiveLayer, ReadsMatchTheDiskAtRandomOffsets) {
  Tree tree;
  for (int i = 0; i < 12; ++i)
    tree["d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"] = GeneratedBytes(1000 + i * 9000, i);
  tree["empty.bin"] = {};
  WriteTree(dir_.path() / "plain", tree);
  struct Case {
    const char* key;
    bool compress;
  };
  const Case cases[] = {{nullptr, true}, {"key!", true}, {nullptr, false}, {"another", false}};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "-") + (c.compress ? " compressed" : " stored"));
    fs::remove_all(dir_.path() / "data.kya");
    ArchiveLayerEnd();  // let go of the archive of the previous case
    ArchiveLayerForgetLastArchive();
    ArchiveLayerInit();
    Pack(dir_.path() / "plain", dir_.path() / "data.kya", c.key, c.compress);
    SetArchiveKeyString(c.key);
    for (const auto& [name, bytes] : tree) {
      for (int async = 0; async < 2; ++async) {
        FileHandle a = ArchiveLayerOpen(("data/" + name).c_str(), 0, 1, async);
        ASSERT_NE(a, 0u) << name;
        FileHandle d = DiskOpen(("plain/" + name).c_str(), 0, 1, 0);
        ASSERT_NE(d, 0u);
        for (int step = 0; step < 40; ++step) {
          int32_t offset = static_cast<int32_t>(rng() % (bytes.size() + 10));
          ASSERT_EQ(ArchiveLayerSeek(a, offset, 0), 0);
          DiskSeek(d, std::min<int32_t>(offset, static_cast<int32_t>(bytes.size())), 0);
          size_t blockSize = 1 + rng() % 8, count = rng() % 5000;
          std::vector<uint8_t> x(blockSize * count + 8, 0), y(blockSize * count + 8, 0);
          size_t gotA = ArchiveLayerRead(x.data(), blockSize, count, a);
          while (!ArchiveLayerIdleCheck(a)) Sleep(1);
          size_t gotD = DiskRead(y.data(), blockSize, count, d);
          ASSERT_EQ(gotA, gotD) << name << " at " << offset;
          ASSERT_TRUE(std::equal(x.begin(), x.begin() + gotA * blockSize, y.begin())) << name << " at " << offset;
          ASSERT_EQ(ArchiveLayerTell(a) >= DiskTell(d), true);
        }
        ArchiveLayerClose(a);
        DiskClose(d);
      }
    }
  }
}

TEST_F(ArchiveLayer, HandlesCarryTheTopBitsAndBadHandlesAreRefused) {
  WriteTree(dir_.path() / "src", {{"ten.bin", Bytes("0123456789")}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya", nullptr, false);
  WriteBytes(dir_.path() / "plain.bin", Bytes("0123456789"));
  for (const char* path : {"data/ten.bin", "plain.bin"}) {
    SCOPED_TRACE(path);
    FileHandle f = ArchiveLayerOpen(path, 0, 1, 0);
    ASSERT_NE(f, 0u);
    EXPECT_EQ(f & 0xF0000000u, 0xF0000000u);
    EXPECT_EQ(f >> 32, 0u);
    // Four-byte blocks with 10 bytes left: 10 bytes copied from an archive (2 whole blocks
    // are reported), 8 from disk.
    char out[16] = {};
    EXPECT_EQ(ArchiveLayerRead(out, 4, 3, f), 2u);
    EXPECT_EQ(ArchiveLayerTell(f), std::string(path) == "plain.bin" ? 8 : 10);
    EXPECT_EQ(ArchiveLayerRead(out, 0, 3, f), 0u);
    EXPECT_EQ(ArchiveLayerClose(f), 0);
    EXPECT_EQ(ArchiveLayerClose(f), -1);
    EXPECT_EQ(ArchiveLayerTell(f), -1);
  }
  const FileHandle bad[] = {0, 0xF0000000u | 5, 0xF0000000u | 0x0FFFFFFFu, 0x70000001u, 12345};
  for (FileHandle h : bad) {
    char b;
    EXPECT_EQ(ArchiveLayerTell(h), -1);
    EXPECT_EQ(ArchiveLayerSeek(h, 0, 0), -1);
    EXPECT_EQ(ArchiveLayerRead(&b, 1, 1, h), 0u);  // nothing read: a count, never SIZE_MAX
    EXPECT_EQ(FileRead(&b, 1, 1, h), 0u);
    EXPECT_EQ(ArchiveLayerEof(h), -1);
    EXPECT_EQ(ArchiveLayerIdleCheck(h), -1);
    EXPECT_EQ(ArchiveLayerClose(h), -1);
  }
}

TEST_F(ArchiveLayer, OpenFileLimit) {
  // One small compressible file: a stream of it holds no file of its own once decoded, so
  // the limit is reached without running out of the system's file handles.
  WriteTree(dir_.path() / "src", {{"z.bin", std::vector<uint8_t>(64, 0)}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya");
  LogCapture log;
  std::vector<FileHandle> open;
  for (int i = 0; i < kFileTableSize; ++i) {
    FileHandle f = ArchiveLayerOpen("data\\z.bin", 0, 1, 0);
    ASSERT_NE(f, 0u) << i;
    ASSERT_EQ(f & kLayerHandleIndexMask, static_cast<FileHandle>(i));
    open.push_back(f);
  }
  EXPECT_EQ(ArchiveLayerOpen("data\\z.bin", 0, 1, 0), 0u);
  EXPECT_TRUE(log.Contains("同時に開けるファイルの数が限界を超えました\n"));
  EXPECT_EQ(ArchiveLayerSlot(0)->refCount, kFileTableSize);
  // Closing one lets the next open succeed in the lowest free slot.
  ASSERT_EQ(ArchiveLayerClose(open[1000]), 0);
  ASSERT_EQ(ArchiveLayerClose(open[77]), 0);
  FileHandle again = ArchiveLayerOpen("data\\z.bin", 0, 1, 0);
  EXPECT_EQ(again & kLayerHandleIndexMask, 77u);
  open[77] = again;
  open[1000] = 0;
  for (FileHandle f : open)
    if (f) ArchiveLayerClose(f);
  EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
  EXPECT_EQ(ArchiveLayerSlot(0)->refCount, 0);
}

TEST_F(ArchiveLayer, DamagedArchivesAreSkippedWithALogLine) {
  WriteTree(dir_.path() / "src", {{"a.txt", Bytes("archive")}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya");
  auto image = ReadBytes(dir_.path() / "data.kya");
  image.resize(image.size() - 5);
  WriteBytes(dir_.path() / "data.kya", image);
  WriteTree(dir_.path() / "data", {{"a.txt", Bytes("disk")}});
  LogCapture log;
  EXPECT_EQ(ReadThrough("data/a.txt"), "disk");
  EXPECT_TRUE(log.Contains("ＫＹＡファイルが壊れているかキーが違うため開けませんでした"));
  // A key that is not the archive's makes it unreadable the same way.
  log.Clear();
  Pack(dir_.path() / "src", dir_.path() / "data.kya", "right key");
  SetArchiveKeyString("wrong key");
  EXPECT_EQ(ReadThrough("data/a.txt"), "disk");
  EXPECT_TRUE(log.Contains("ＫＹＡファイルが壊れているかキーが違うため開けませんでした"));
  SetArchiveKeyString("right key");
  EXPECT_EQ(ReadThrough("data/a.txt"), "archive");
}

TEST_F(ArchiveLayer, ExtensionSettingAndTheArchiveAfterARestart) {
  WriteTree(dir_.path() / "src", {{"a.txt", Bytes("archive")}});
  Pack(dir_.path() / "src", dir_.path() / "data.pak");
  WriteTree(dir_.path() / "data", {{"a.txt", Bytes("disk")}});
  EXPECT_EQ(ReadThrough("data/a.txt"), "disk");
  EXPECT_EQ(SetArchiveExtension("PAK"), 0);
  EXPECT_EQ(ReadThrough("data/a.txt"), "archive");
  EXPECT_EQ(SetArchiveExtension(std::string(40, 'X').c_str()), -1);
  // With the archive removed, a restart of the layer lets it go and the disk is read again.
  fs::remove(dir_.path() / "data.pak");
  ArchiveLayerEnd();
  ArchiveLayerInit();
  EXPECT_EQ(ArchiveLayerArchiveCount(), 0);
  EXPECT_EQ(ReadThrough("data/a.txt"), "disk");
}

TEST_F(ArchiveLayer, SearchesLookIntoArchives) {
  WriteTree(dir_.path() / "src", {{"a.png", Bytes("1")}, {"b.png", Bytes("22")}, {"sub/c.txt", Bytes("333")}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya");
  std::vector<std::string> names;
  FileFindInfo info;
  FileFindHandle f = ArchiveLayerFindFirst("data\\*", &info);
  ASSERT_NE(f, -1);
  do names.push_back(info.name);
  while (ArchiveLayerFindNext(f, &info) == 0);
  EXPECT_EQ(ArchiveLayerSlot(0)->refCount, 1);
  EXPECT_EQ(ArchiveLayerFindClose(f), 0);
  EXPECT_EQ(ArchiveLayerSlot(0)->refCount, 0);
  EXPECT_EQ(names, (std::vector<std::string>{".", "a.png", "b.png", "sub"}));
  f = ArchiveLayerFindFirst("data\\sub\\*.TXT", &info);
  ASSERT_NE(f, -1);
  EXPECT_STREQ(info.name, "c.txt");
  EXPECT_EQ(info.sizeLow, 3u);
  ArchiveLayerFindClose(f);
  EXPECT_EQ(ArchiveLayerFindFirst("data\\*.none", &info), -1);
  EXPECT_EQ(ArchiveLayerSlot(0)->refCount, 0);
}

TEST_F(ArchiveLayer, DirectoryFunctionsAndLongPaths) {
  fs::create_directories(dir_.path() / "sub");
  char buffer[300];
  EXPECT_EQ(ArchiveLayerChangeDir("sub"), 0);
  EXPECT_EQ(ArchiveLayerGetDir(buffer), 0);
  EXPECT_EQ(fs::path(buffer), dir_.path() / "sub");
  EXPECT_EQ(ArchiveLayerChangeDir("no such folder"), -1);
  EXPECT_EQ(ArchiveLayerChangeDir(".."), 0);
  LogCapture log;
  std::string longPath = std::string(300, 'a') + ".txt";
  EXPECT_EQ(ArchiveLayerOpen(longPath.c_str(), 0, 1, 0), 0u);
  EXPECT_TRUE(log.Contains("ファイルのパスが長すぎます"));
}

// ---- path functions ---------------------------------------------------------------------------

// Both function sets answer the current directory alike: 0 with the directory, or -1 with the
// buffer emptied when it is longer than the layer's paths hold.
TEST_F(ArchiveLayer, BothFunctionSetsGiveTheCurrentDirectoryAlike) {
  fs::path deep = dir_.path();
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  struct Case {
    const char* what;
    fs::path dir;
    int result;
  };
  const Case cases[] = {{"short", dir_.path(), 0}, {"longer than 259 characters", deep, -1}};
  const StreamFunctionTable* sets[] = {&ArchiveStreamFunctions, &DiskStreamFunctions};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChangeCurrentDir here(c.dir);
    for (const StreamFunctionTable* set : sets) {
      SCOPED_TRACE(set == &DiskStreamFunctions ? "disk set" : "archive set");
      char buffer[300];
      std::memset(buffer, 'x', sizeof buffer);
      EXPECT_EQ(set->GetDir(buffer), c.result);
      if (c.result == 0) {
        EXPECT_EQ(fs::path(buffer), c.dir);
      } else {
        EXPECT_EQ(buffer[0], 0);
      }
      SetStreamFunctionTable(set);
      std::memset(buffer, 'x', sizeof buffer);
      EXPECT_EQ(FileGetDir(buffer), c.result);
      SetStreamFunctionTable(nullptr);
    }
  }
}

// An archive whose data-start field was set to 0 after it was written: the file whose bytes
// now fall on the header is refused as damaged with a log line, never read back as header.
TEST_F(ArchiveLayer, FileOverlappingTheArchiveHeaderIsDamaged) {
  WriteTree(dir_.path() / "src", {{"a.txt", Bytes("first file")}, {"b.txt", Bytes("second file")}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya", nullptr, false);
  auto image = ReadBytes(dir_.path() / "data.kya");
  uint8_t key[12];
  ArchiveMakeKey(nullptr, key);
  ArchiveCipher(image.data(), image.size(), 0, key);
  ASSERT_NE(ArchiveRead32(&image[8]), 0u);
  ArchiveWrite32(&image[8], 0);
  ArchiveCipher(image.data(), image.size(), 0, key);
  WriteBytes(dir_.path() / "data.kya", image);
  LogCapture log;
  const std::string a = ReadThrough("data/a.txt"), b = ReadThrough("data/b.txt");
  EXPECT_TRUE(a == "<none>" || a == "first file") << a;
  EXPECT_TRUE(b == "<none>" || b == "second file" || b.find("KY") == std::string::npos) << b;
  EXPECT_TRUE(a == "<none>" || b == "<none>");
  EXPECT_TRUE(log.Contains("ＫＹＡファイルの中のファイルのデータが壊れています"));
}

// An archive rewritten while the layer runs is read afresh: its size or its write time tells.
TEST_F(ArchiveLayer, ArchiveRewrittenOnDiskIsOpenedAfresh) {
  WriteTree(dir_.path() / "src", {{"a.txt", Bytes("version one")}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya");
  EXPECT_EQ(ReadThrough("data/a.txt"), "version one");
  // A file kept open on the old archive while it is replaced.
  FileHandle open = ArchiveLayerOpen("data/a.txt", 0, 1, 0);
  ASSERT_NE(open, 0u);

  // Replaced by a new file under the same name, as tools that write a copy and rename it do.
  WriteTree(dir_.path() / "src", {{"a.txt", Bytes("version two, longer")}});
  Pack(dir_.path() / "src", dir_.path() / "new.kya");
  fs::rename(dir_.path() / "new.kya", dir_.path() / "data.kya");
  EXPECT_EQ(ReadThrough("data/a.txt"), "version two, longer");
  char buffer[32] = {};
  EXPECT_EQ(ArchiveLayerRead(buffer, 1, sizeof buffer, open), 11u);
  EXPECT_STREQ(buffer, "version one");
  EXPECT_EQ(ArchiveLayerClose(open), 0);
  EXPECT_EQ(ArchiveLayerArchiveCount(), 1);  // the old archive went with its last file

  // Overwritten in place with an archive of the same size: the write time tells.
  WriteTree(dir_.path() / "src", {{"a.txt", Bytes("version 3, longer!!")}});
  Pack(dir_.path() / "src", dir_.path() / "new.kya");
  const auto rewritten = ReadBytes(dir_.path() / "new.kya");
  ASSERT_EQ(rewritten.size(), fs::file_size(dir_.path() / "data.kya"));
  const auto stamp = fs::last_write_time(dir_.path() / "data.kya");
  WriteBytes(dir_.path() / "data.kya", rewritten);
  fs::last_write_time(dir_.path() / "data.kya", stamp + std::chrono::seconds(2));
  EXPECT_EQ(ReadThrough("data/a.txt"), "version 3, longer!!");
  // Removed: the disk is read again.
  fs::remove(dir_.path() / "data.kya");
  WriteTree(dir_.path() / "data", {{"a.txt", Bytes("disk")}});
  EXPECT_EQ(ReadThrough("data/a.txt"), "disk");
  EXPECT_EQ(ArchiveLayerArchiveCount(), 0);
}

TEST(PathFunctions, FullPaths) {
  struct Case {
    const char* path;
    const char* base;
    const char* full;
  };
  const Case cases[] = {
      {"x.png", "C:\\A", "C:\\A\\x.png"},
      {"..\\B\\.\\x.png", "C:\\A\\C", "C:\\A\\B\\x.png"},
      {"..\\..\\..\\x", "C:\\A", "C:\\x"},  // ".." stops at the drive
      {"d:/y/z", "C:\\A", "d:\\y\\z"},      // the drive letter as written
      {"D:y", "C:\\A", "D:\\y"},
      {"\\top", "C:\\A", "C:\\top"},        // the base's drive
      {"\\\\server\\share\\f", "C:\\A", "\\\\server\\share\\f"},
      {"data/a.png", "/home/me", "\\home\\me\\data\\a.png"},  // the root stands for a drive
      {"/etc/x", "/home/me", "\\etc\\x"},
      {"../../..", "/home/me", "\\"},
      {"a//b/", "/r", "\\r\\a\\b"},
      {"\x95\x5C\\x", "/r", "\\r\\\x95\x5C\\x"},  // the trail byte 0x5C is no separator
  };
  for (const Case& c : cases) {
    char out[kLayerPathSize];
    ASSERT_EQ(GetFullPath(c.path, out, c.base), 0) << c.path;
    EXPECT_STREQ(out, c.full) << c.path << " against " << c.base;
  }
  char small[8];
  EXPECT_EQ(GetFullPath("long name", small, "C:\\A", sizeof(small)), -1);
  EXPECT_STREQ(small, "");
}

TEST(PathFunctions, UpperCaseAbsolutePath) {
  ScratchDir dir;
  ChangeCurrentDir cwd(dir.path());
  std::string prefix = dir.str();
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](char c) {
    return c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  });
  char out[kLayerPathSize];
  ASSERT_EQ(GetUpperAbsolutePath("data/./x/../\x82\x61" "b.png", out), 0);
  EXPECT_EQ(std::string(out), prefix + "\\DATA\\\x82\x61" "B.PNG");  // the double-byte character kept
  ASSERT_EQ(GetUpperAbsolutePath("c:\\Game\\a", out), 0);
  EXPECT_STREQ(out, "C:\\GAME\\A");
}

TEST(PathFunctions, SplitPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* directory;
  };
  const Case cases[] = {
      {"C:\\A\\B.PNG", "B.PNG", "C:\\A"}, {"a/b/c", "c", "a/b"}, {"C:x", "x", "C"},
      {"name", "name", ""},              {"dir\\", "", "dir"},  {"\\\x95\x5C", "\x95\x5C", ""},
  };
  for (const Case& c : cases) {
    char name[kLayerPathSize], directory[kLayerPathSize];
    ASSERT_EQ(SplitPath(c.path, name, directory), 0);
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(directory, c.directory) << c.path;
  }
  char16_t name[16], directory[16];
  ASSERT_EQ(SplitPathWide(u"C:\\A\\B.PNG", name, directory, 16), 0);
  EXPECT_EQ(std::u16string(name), u"B.PNG");
  EXPECT_EQ(std::u16string(directory), u"C:\\A");
}

TEST(PathFunctions, RelativePaths) {
  struct Case {
    const char* file;
    const char* base;
    const char* relative;
  };
  const Case cases[] = {
      {"C:\\A\\B\\x.png", "C:\\A", "B\\x.png"},
      {"C:\\A\\B\\x.png", "C:\\A\\C", "..\\B\\x.png"},
      {"C:\\A\\B\\x.png", "D:\\A", "C:\\A\\B\\x.png"},
      {"C:\\A\\x.png", "C:\\A\\", "x.png"},
      {"C:\\A\\x.png", "C:\\A\\C\\D", "..\\..\\x.png"},  // a single separator after the ".."
      {"C:\\A\\BC\\x.png", "C:\\A\\B", "..\\BC\\x.png"},
      {"/home/me/data/a.png", "/home/me", "data\\a.png"},
      {"/home/x.png", "/home/me/game", "..\\..\\x.png"},
      {"\\\\srv\\s\\f.txt", "\\\\other\\s", "\\\\srv\\s\\f.txt"},
  };
  for (const Case& c : cases) {
    char out[kLayerPathSize];
    ASSERT_EQ(GetRelativePath(c.file, c.base, out), 0);
    EXPECT_STREQ(out, c.relative) << c.file << " against " << c.base;
  }
  char16_t out[kLayerPathSize];
  ASSERT_EQ(GetRelativePathWide(u"C:\\A\\B\\x.png", u"C:\\A\\C", out), 0);
  EXPECT_EQ(std::u16string(out), u"..\\B\\x.png");
}

TEST(PathFunctions, CreateTempFile) {
  char name[MAX_PATH] = {};
  HANDLE h = CreateTempFile(name);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  fs::path made(name);
  EXPECT_TRUE(made.is_absolute());
  EXPECT_EQ(made.filename().string().rfind("tmp", 0), 0u);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(made), Bytes("abc"));
  fs::remove(made);
}

}  // namespace

namespace {

using namespace filetest;

TEST_F(ArchiveLayer, LastArchiveFoundIsTriedFirstAndItsLossFallsBackToTheWalk) {
  WriteTree(dir_.path() / "src1", {{"data/a.txt", Bytes("outer")}, {"data/b.txt", Bytes("outer b")}});
  Pack(dir_.path() / "src1", dir_.path() / "game.kya");
  WriteTree(dir_.path() / "src2", {{"a.txt", Bytes("inner")}});
  fs::create_directories(dir_.path() / "game");
  Pack(dir_.path() / "src2", dir_.path() / "game" / "data.kya");
  EXPECT_EQ(ReadThrough("game/data/a.txt"), "outer");
  const LastArchiveCache* last = ArchiveLayerLastArchive();
  const std::string remembered = last->path;
  EXPECT_EQ(ReadThrough("GAME\\DATA\\B.TXT"), "outer b");  // served by the remembered archive
  EXPECT_EQ(std::string(last->path), remembered);
  EXPECT_EQ(ArchiveLayerArchiveCount(), 1);             // no other archive was opened
  // The remembered archive gone (and let go by a restart): the walk finds the deeper one.
  fs::remove(dir_.path() / "game.kya");
  ArchiveLayerEnd();
  ArchiveLayerInit();
  EXPECT_EQ(ReadThrough("game/data/a.txt"), "inner");
}

// A stored file whose archive is cut short after it was opened: reads give what arrived.
TEST_F(ArchiveLayer, ReadsReportTheBytesThatArrived) {
  WriteTree(dir_.path() / "src", {{"big.bin", GeneratedBytes(100000, 0)}});
  Pack(dir_.path() / "src", dir_.path() / "data.kya", nullptr, false);
  FileHandle f = ArchiveLayerOpen("data/big.bin", 0, 1, 0);
  ASSERT_NE(f, 0u);
  fs::resize_file(dir_.path() / "data.kya", 50000);
  std::vector<uint8_t> out(100000);
  size_t got = ArchiveLayerRead(out.data(), 1, out.size(), f);
  EXPECT_LT(got, 50000u);
  EXPECT_GT(got, 0u);
  EXPECT_EQ(ArchiveLayerTell(f), static_cast<int>(got));
  std::vector<uint8_t> expected = GeneratedBytes(100000, 0);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(got), expected.begin()));
  ArchiveLayerClose(f);
}

TEST(FileHandleType, DeletingAHandleClosesItsFile) {
  ScratchDir dir;
  WriteBytes(dir.path() / "f.txt", Bytes("x"));
  SetStreamFunctionTable(nullptr);
  HandleGlobalLockInitialize();
  ASSERT_EQ(InitializeFileHandleType(), 0);
  EXPECT_EQ(std::string(g_FileHandleTable.typeName), "ファイル");
  int handle = HandleCreate(&g_FileHandleTable);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(handle & HANDLE_TYPE_MASK, 0x44000000);
  auto* record = reinterpret_cast<FileHandleRecord*>(HandleLookup(&g_FileHandleTable, handle));
  ASSERT_NE(record, nullptr);
  record->file = FileOpen((dir.path() / "f.txt").c_str(), 0, 1, 0);
  ASSERT_NE(record->file, 0u);
  EXPECT_EQ(ArchiveLayerOpenFileCount(), 1);
  EXPECT_EQ(HandleDelete(&g_FileHandleTable, handle), 0);
  EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
  // A record without a file is deleted without a close; terminating deletes what is left.
  int empty = HandleCreate(&g_FileHandleTable);
  int open = HandleCreate(&g_FileHandleTable);
  reinterpret_cast<FileHandleRecord*>(HandleLookup(&g_FileHandleTable, open))->file =
      FileOpen((dir.path() / "f.txt").c_str(), 0, 1, 0);
  EXPECT_EQ(HandleDelete(&g_FileHandleTable, empty), 0);
  EXPECT_EQ(TerminateFileHandleType(), 0);
  EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
  HandleGlobalLockTerminate();
}

}  // namespace

namespace {

using namespace filetest;

TEST_F(ArchiveLayer, SlotAllocationFailureIsLogged) {
  WriteBytes(dir_.path() / "f.bin", Bytes("x"));
  LogCapture log;
  PlatformTestFailHeapAlloc(0, 1);
  EXPECT_EQ(ArchiveLayerOpen("f.bin", 0, 1, 0), 0u);
  PlatformTestFailHeapAlloc(0, 0);
  EXPECT_TRUE(log.Contains("ファイルの情報を格納するメモリの確保に失敗しました\n"));
  EXPECT_EQ(ArchiveLayerOpenFileCount(), 0);
  EXPECT_EQ(ReadThrough("f.bin"), "x");
}

}  // namespace
