// The stream function table, the disk set (synchronous and through the file access thread)
// and the memory stream.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "file/archive_layer.h"
#include "file/disk_file.h"
#include "file/stream.h"
#include "file_test_support.h"

namespace {

using namespace filetest;

// ---- memory stream ----------------------------------------------------------------------------

TEST(MemStream, ShortReadRuleAndEndFlag) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemStream* s = MemStreamOpen(data, sizeof(data));
  ASSERT_NE(s, nullptr);
  FileHandle h = reinterpret_cast<FileHandle>(s);
  uint8_t out[16] = {};
  // Whole blocks while they fit.
  EXPECT_EQ(MemStreamRead(out, 4, 2, h), 2u);
  EXPECT_EQ(MemStreamTell(h), 8);
  // Fewer than one block left: those 2 bytes are copied and count as one block.
  std::memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(MemStreamRead(out, 4, 1, h), 1u);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(out[2], 0xEE);
  EXPECT_EQ(MemStreamTell(h), 10);
  EXPECT_EQ(MemStreamEof(h), 0);
  // At the end: nothing, and the end flag.
  EXPECT_EQ(MemStreamRead(out, 4, 1, h), 0u);
  EXPECT_EQ(MemStreamEof(h), 1);
  // Zero blocks read nothing.
  MemStreamSeek(h, 0, 0);
  EXPECT_EQ(MemStreamRead(out, 4, 0, h), 0u);
  EXPECT_EQ(MemStreamRead(out, 0, 4, h), 0u);
  EXPECT_EQ(MemStreamTell(h), 0);
  // A count cut to what remains.
  MemStreamSeek(h, 3, 0);
  EXPECT_EQ(MemStreamRead(out, 2, 100, h), 3u);
  EXPECT_EQ(MemStreamTell(h), 9);
  EXPECT_EQ(MemStreamIdleCheck(h), 1);
  EXPECT_EQ(MemStreamClose(h), 0);
}

TEST(MemStream, SeekClampsAndClearsTheEndFlag) {
  const uint8_t data[10] = {};
  MemStream* s = MemStreamOpen(data, sizeof(data));
  FileHandle h = reinterpret_cast<FileHandle>(s);
  struct Case {
    int32_t offset;
    int origin;
    int expected;
  };
  const Case cases[] = {{-5, 0, 0}, {15, 0, 10}, {4, 0, 4}, {3, 1, 7}, {-100, 1, 0}, {-3, 2, 7}, {5, 2, 10}};
  for (const Case& c : cases) {
    uint8_t b;
    MemStreamSeek(h, 10, 0);
    MemStreamRead(&b, 1, 1, h);  // sets the end flag
    ASSERT_EQ(MemStreamEof(h), 1);
    if (c.origin == 1) MemStreamSeek(h, 4, 0);
    EXPECT_EQ(MemStreamSeek(h, c.offset, c.origin), 0);
    EXPECT_EQ(MemStreamTell(h), c.expected) << c.offset << " from " << c.origin;
    EXPECT_EQ(MemStreamEof(h), 0);
  }
  EXPECT_EQ(MemStreamSeek(h, 1, 7), -1);  // an unknown origin changes nothing
  EXPECT_EQ(MemStreamTell(h), 10);
  MemStreamClose(h);
}

TEST(MemStream, StreamDataOperationsAct) {
  const char text[] = "memory";
  MemStream* s = MemStreamOpen(text, 6);
  StreamData d = MakeMemStreamData(s);
  char out[8] = {};
  EXPECT_EQ(d.ops.Read(out, 1, 6, d.handle), 6u);
  EXPECT_STREQ(out, "memory");
  EXPECT_EQ(d.ops.Tell(d.handle), 6);
  EXPECT_EQ(d.ops.Close(d.handle), 0);
}

// ---- disk set -----------------------------------------------------------------------------------

struct DiskMode {
  const char* name;
  int useCache, asyncRead;
};
const DiskMode kModes[] = {{"synchronous", 0, 0}, {"thread", 0, 1}, {"thread with cache", 1, 0}, {"cache, async", 1, 1}};

// Waits for an asynchronous read to finish.
void WaitIdle(FileHandle f) {
  while (!DiskIdleCheck(f)) Sleep(1);
}

// Runs body on the ten-byte file "0123456789", opened anew in every mode; body closes it.
template <class Body>
void OnTenByteFileInEveryMode(Body body) {
  ScratchDir dir;
  fs::path file = dir.path() / "ten.bin";
  WriteBytes(file, Bytes("0123456789"));
  for (const DiskMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    FileHandle f = DiskOpen(file.c_str(), mode.useCache, 1, mode.asyncRead);
    ASSERT_NE(f, 0u);
    body(f);
  }
}

TEST(DiskFile, TenByteFileInEveryMode) {
  OnTenByteFileInEveryMode([](FileHandle f) {
    char out[16] = {};
    // Block size 0 reads nothing and leaves the end flag alone.
    EXPECT_EQ(DiskRead(out, 0, 3, f), 0u);
    EXPECT_EQ(DiskEof(f), 0);
    // Four-byte blocks: two whole ones of the ten bytes; the position moves by 8.
    EXPECT_EQ(DiskRead(out, 4, 3, f), 2u);
    WaitIdle(f);
    EXPECT_EQ(std::string(out, 8), "01234567");
    EXPECT_EQ(DiskTell(f), 8);
    EXPECT_EQ(DiskEof(f), 0);
    // Less than one block left: nothing, and the end flag.
    EXPECT_EQ(DiskRead(out, 4, 1, f), 0u);
    EXPECT_EQ(DiskEof(f), -1);
    // A seek clears the end flag, also a seek to the end.
    EXPECT_EQ(DiskSeek(f, 0, 2), 0);
    EXPECT_EQ(DiskEof(f), 0);
    EXPECT_EQ(DiskTell(f), 10);
    EXPECT_EQ(DiskRead(out, 1, 1, f), 0u);
    EXPECT_EQ(DiskEof(f), -1);
    // Relative seeks, and a read that ends exactly at the end leaves the flag clear.
    EXPECT_EQ(DiskSeek(f, -4, 1), 0);
    EXPECT_EQ(DiskTell(f), 6);
    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(DiskRead(out, 2, 2, f), 2u);
    WaitIdle(f);
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_EQ(DiskEof(f), 0);
    EXPECT_EQ(DiskClose(f), 0);
  });
}

// A seek past the end must not make the remaining count wrap around, and a block count whose
// product with the block size overflows is cut like any other.
TEST(DiskFile, SeekPastTheEndAndHugeCountsAreCut) {
  OnTenByteFileInEveryMode([](FileHandle f) {
    char out[16] = {};
    EXPECT_EQ(DiskSeek(f, 100, 0), 0);
    EXPECT_EQ(DiskTell(f), 100);
    EXPECT_EQ(DiskRead(out, 1, 5, f), 0u);
    EXPECT_EQ(DiskEof(f), -1);
    EXPECT_EQ(DiskTell(f), 100);
    // Negative positions are refused and change nothing.
    EXPECT_EQ(DiskSeek(f, -1, 0), -1);
    EXPECT_EQ(DiskSeek(f, -200, 1), -1);
    EXPECT_EQ(DiskTell(f), 100);
    EXPECT_EQ(DiskSeek(f, 1, 9), -1);  // unknown origin
    EXPECT_EQ(DiskSeek(f, 2, 0), 0);
    EXPECT_EQ(DiskRead(out, SIZE_MAX / 2, 4, f), 0u);  // one block would pass the end
    EXPECT_EQ(DiskRead(out, 3, SIZE_MAX / 2, f), 2u);  // 6 of the 8 bytes left
    WaitIdle(f);
    EXPECT_EQ(std::string(out, 6), "234567");
    EXPECT_EQ(DiskTell(f), 8);
    DiskClose(f);
  });
}

// The file access thread with and without its cache gives what direct reads give, for reads
// and seeks at random places and of random sizes (across the 128 KiB cache boundary).
TEST(DiskFile, FileAccessThreadMatchesDirectReads) {
  ScratchDir dir;
  fs::path file = dir.path() / "data.bin";
  const std::vector<uint8_t> data = GeneratedBytes(600000, 3);
  WriteBytes(file, data);
  std::mt19937 rng(5);
  for (const DiskMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    FileHandle f = DiskOpen(file.c_str(), mode.useCache, 1, mode.asyncRead);
    ASSERT_NE(f, 0u);
    uint32_t position = 0;
    std::vector<uint8_t> out;
    for (int step = 0; step < 200; ++step) {
      if (mode.useCache && step % 100 == 50) {
        Sleep(120);  // the read-ahead fills the cache; the next read starts at its start
      } else if (rng() % 4 == 0) {
        position = rng() % (data.size() + 100);
        ASSERT_EQ(DiskSeek(f, static_cast<int32_t>(position), 0), 0);
      }
      size_t blockSize = 1 + rng() % 7;
      size_t count = rng() % 40000;
      out.assign(blockSize * count + 1, 0xCD);
      size_t expected = position >= data.size() ? 0 : std::min(count, (data.size() - position) / blockSize);
      size_t got = DiskRead(out.data(), blockSize, count, f);
      WaitIdle(f);
      ASSERT_EQ(got, expected) << "step " << step;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + got * blockSize, data.begin() + position)) << "step " << step;
      position += static_cast<uint32_t>(got * blockSize);
      ASSERT_EQ(DiskTell(f), static_cast<int>(position));
    }
    EXPECT_EQ(DiskClose(f), 0);
  }
}

TEST(DiskFile, AsynchronousReadArrivesBehindTheCall) {
  ScratchDir dir;
  fs::path file = dir.path() / "data.bin";
  const std::vector<uint8_t> data = GeneratedBytes(1 << 20, 8);
  WriteBytes(file, data);
  FileHandle f = DiskOpen(file.c_str(), 0, 1, 1);
  ASSERT_NE(f, 0u);
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(DiskRead(out.data(), out.size(), 1, f), 1u);
  EXPECT_EQ(DiskTell(f), static_cast<int>(data.size()));  // counted as done at once
  WaitIdle(f);
  EXPECT_EQ(DiskIdleCheck(f), 1);
  EXPECT_EQ(out, data);
  DiskClose(f);
}

TEST(DiskFile, OpenFailures) {
  ScratchDir dir;
  LogCapture log;
  const std::string missing = (dir.path() / "missing.bin").string();
  for (const DiskMode& mode : kModes) EXPECT_EQ(DiskOpen(missing.c_str(), mode.useCache, 1, mode.asyncRead), 0u);
  // A missing file already fails the size probe of a threaded open, which writes nothing.
  EXPECT_FALSE(log.Contains("ファイルのオープンに失敗しました\n"));

  fs::path file = dir.path() / "there.bin";
  WriteBytes(file, Bytes("x"));
  size_t handles = PlatformTestOpenHandleCount();
  PlatformTestFailCreateThread(0, 1);
  EXPECT_EQ(DiskOpen(file.c_str(), 0, 1, 1), 0u);
  PlatformTestFailCreateThread(0, 0);
  EXPECT_TRUE(log.Contains("ファイルアクセス専用スレッドの作成に失敗しました\n"));
  PlatformTestFailCreateEvent(1, 1);
  EXPECT_EQ(DiskOpen(file.c_str(), 1, 1, 0), 0u);
  PlatformTestFailCreateEvent(0, 0);
  EXPECT_EQ(PlatformTestOpenHandleCount(), handles);  // nothing left behind

  // A path that does not fit the thread's 260-byte field is refused, never copied.
  std::string longPath = dir.str() + "/" + std::string(300, 'a');
  EXPECT_EQ(DiskOpen(longPath.c_str(), 1, 1, 0), 0u);
}

TEST(DiskFile, FindFillsTheInfo) {
  ScratchDir dir;
  WriteBytes(dir.path() / "a.txt", Bytes("12345"));
  fs::create_directories(dir.path() / "sub");
  FileFindInfo info;
  std::string pattern = dir.str() + "/*.TXT";
  FileFindHandle find = DiskFindFirst(pattern.c_str(), &info);
  ASSERT_NE(find, -1);
  EXPECT_STREQ(info.name, "a.txt");
  EXPECT_EQ(info.isDirectory, 0);
  EXPECT_EQ(info.sizeLow, 5u);
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_GE(info.lastWriteTime.year, 2020);
  EXPECT_EQ(DiskFindNext(find, nullptr), -1);
  EXPECT_EQ(DiskFindClose(find), 0);
  pattern = dir.str() + "/s*";
  find = DiskFindFirst(pattern.c_str(), &info);
  ASSERT_NE(find, -1);
  EXPECT_EQ(info.isDirectory, 1);
  DiskFindClose(find);
  EXPECT_EQ(DiskFindFirst((dir.str() + "/none*").c_str(), nullptr), -1);
}

// ---- the table ----------------------------------------------------------------------------------

int g_customOpens = 0;
FileHandle CustomOpen(const char*, int, int, int) {
  ++g_customOpens;
  return 0;
}

TEST(StreamFunctionTable, NullRestoresTheDefaultSet) {
  StreamFunctionTable custom = DiskStreamFunctions;
  custom.Open = CustomOpen;
  SetStreamFunctionTable(&custom);
  EXPECT_EQ(FileOpen("anything", 0, 1, 0), 0u);
  EXPECT_EQ(g_customOpens, 1);
  SetStreamFunctionTable(nullptr);
  EXPECT_EQ(g_StreamFunctionTable.Open, ArchiveStreamFunctions.Open);
  SetDiskOnlyMode(1);
  SetStreamFunctionTable(nullptr);
  EXPECT_EQ(g_StreamFunctionTable.Open, DiskStreamFunctions.Open);
  SetDiskOnlyMode(0);
  SetStreamFunctionTable(nullptr);
  EXPECT_EQ(g_StreamFunctionTable.Open, ArchiveStreamFunctions.Open);
  EXPECT_EQ(g_customOpens, 1);
}

TEST(StreamFunctionTable, FileFunctionsForwardAndFileStreamDataFollowsTheTable) {
  ScratchDir dir;
  fs::path file = dir.path() / "f.bin";
  WriteBytes(file, Bytes("stream data"));
  SetStreamFunctionTable(nullptr);
  FileHandle f = FileOpen(file.c_str(), 0, 1, 0);
  ASSERT_NE(f, 0u);
  StreamData d = MakeFileStreamData(f);
  char out[16] = {};
  EXPECT_EQ(d.ops.Seek(d.handle, 7, 0), 0);
  EXPECT_EQ(d.ops.Read(out, 1, 4, d.handle), 4u);
  EXPECT_STREQ(out, "data");
  EXPECT_EQ(FileTell(f), 11);
  EXPECT_EQ(d.ops.IdleCheck(d.handle), 1);
  EXPECT_EQ(FileRead(out, 1, 1, f), 0u);
  EXPECT_NE(FileEof(f), 0);
  EXPECT_EQ(d.ops.Close(d.handle), 0);
}

}  // namespace

namespace {

using namespace filetest;

TEST(DiskFile, CacheAllocationFailureIsLoggedAndLeavesNothing) {
  ScratchDir dir;
  fs::path file = dir.path() / "f.bin";
  WriteBytes(file, Bytes("cached"));
  LogCapture log;
  size_t handles = PlatformTestOpenHandleCount();
  PlatformTestFailHeapAlloc(1, 1);  // the record is allocated, the cache is not
  EXPECT_EQ(DiskOpen(file.c_str(), 1, 1, 0), 0u);
  PlatformTestFailHeapAlloc(0, 0);
  EXPECT_TRUE(log.Contains("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n"));
  EXPECT_EQ(PlatformTestOpenHandleCount(), handles);
  PlatformTestFailHeapAlloc(0, 1);  // no record at all: no message
  log.Clear();
  EXPECT_EQ(DiskOpen(file.c_str(), 0, 1, 0), 0u);
  PlatformTestFailHeapAlloc(0, 0);
  EXPECT_FALSE(log.Contains("ファイル"));
}

}  // namespace
