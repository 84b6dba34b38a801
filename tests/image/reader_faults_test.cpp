// Reader behaviour that hostile files probe: the checked reads the readers share, sizes that
// are checked against the file before anything is allocated for them, and the log line of a
// file that is not there.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/memory.h"
#include "image/reader_util.h"
#include "image_test_util.h"

using namespace image_test;

namespace {

TEST(ReaderUtil, StreamReaderNeverReadsPastTheEnd) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
  MemStream* m = MemStreamOpen(bytes.data(), bytes.size());
  StreamData s = MakeMemStreamData(m);
  {
    image_reader::StreamReader in(&s);
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.Length(), 7);
    uint8_t out[8] = {};
    EXPECT_TRUE(in.Read(out, 3));
    EXPECT_EQ(in.Remaining(), 4);
    EXPECT_FALSE(in.Read(out, 5));  // more than is left: refused, nothing consumed
    EXPECT_EQ(in.Offset(), 3);
    EXPECT_FALSE(in.Read(out, -1));
    EXPECT_TRUE(in.Read(out, 4));
    EXPECT_EQ(out[3], 7);
    EXPECT_FALSE(in.Read(out, 1));
    EXPECT_TRUE(in.Read(out, 0));
    EXPECT_FALSE(in.Seek(8));
    EXPECT_FALSE(in.Seek(-1));
    EXPECT_TRUE(in.Seek(7));
    EXPECT_TRUE(in.Seek(2));
    EXPECT_FALSE(in.Skip(6));
    EXPECT_TRUE(in.Skip(5));
    EXPECT_EQ(in.ReadSome(out, 8), 0u);
    ASSERT_TRUE(in.Seek(5));
    EXPECT_EQ(in.ReadSome(out, 8), 2u);
  }
  MemStreamClose(s.handle);
}

TEST(ReaderUtil, FieldViewFailsFieldsOutsideItsBlock) {
  const uint8_t block[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  image_reader::FieldView v(block, sizeof block);
  EXPECT_EQ(v.Le32(0), 0x04030201u);
  EXPECT_EQ(v.Le16(4), 0x0605u);
  EXPECT_EQ(v.U8(5), 6u);
  EXPECT_FALSE(v.Failed());
  EXPECT_EQ(v.Le32(3), 0u);  // one byte short
  EXPECT_TRUE(v.Failed());
  image_reader::FieldView w(block, sizeof block);
  EXPECT_EQ(w.Le16(static_cast<size_t>(-1)), 0u);  // an offset that would wrap
  EXPECT_EQ(w.Bytes(6, 1), nullptr);
  EXPECT_NE(w.Bytes(6, 0), nullptr);
  EXPECT_TRUE(w.Failed());
}

TEST(ReaderUtil, MemBlockFreesItselfUnlessReleased) {
  const int before = LiveBlocks();
  {
    image_reader::MemBlock a(16);
    ASSERT_TRUE(a);
    image_reader::MemBlock b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(LiveBlocks(), before + 1);
    image_reader::MemBlock zero(0), huge(int64_t{1} << 40), negative(-4);
    EXPECT_FALSE(zero);
    EXPECT_FALSE(huge);
    EXPECT_FALSE(negative);
  }
  EXPECT_EQ(LiveBlocks(), before);
  image_reader::MemBlock kept(8, true);
  uint8_t* p = kept.Release();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[7], 0);
  EXPECT_EQ(LiveBlocks(), before + 1);
  MemFree(p);
}

// Memory-stream operations that note the tracked allocator's live bytes on every call, so a
// test sees whether a reader made a large block before it read from the stream.
int64_t g_peakLiveBytes = 0;
void NoteLiveBytes() {
  int64_t bytes = 0;
  int blocks = 0;
  MemGetTotals(&bytes, &blocks);
  if (bytes > g_peakLiveBytes) g_peakLiveBytes = bytes;
}
int SpyTell(FileHandle h) {
  NoteLiveBytes();
  return MemStreamDataOps.Tell(h);
}
int SpySeek(FileHandle h, int32_t offset, int origin) {
  NoteLiveBytes();
  return MemStreamDataOps.Seek(h, offset, origin);
}
size_t SpyRead(void* buffer, size_t size, size_t count, FileHandle h) {
  NoteLiveBytes();
  return MemStreamDataOps.Read(buffer, size, count, h);
}

// Loads through the reader table with the spying memory operations: the result and the most
// bytes that were live at any stream call, above those live before the load.
int LoadSpied(const Bytes& bytes, int64_t* peakAbove) {
  StreamDataOps spy = MemStreamDataOps;
  spy.Tell = SpyTell;
  spy.Seek = SpySeek;
  spy.Read = SpyRead;
  ImageLoadParams params;
  MakeImageLoadParams(&params);
  params.memOps = &spy;
  int64_t before = 0;
  int blocks = 0;
  MemGetTotals(&before, &blocks);
  g_peakLiveBytes = 0;
  BASEIMAGE image{};
  const int result = LoadImageCore(&params, nullptr, bytes.data(), static_cast<int>(bytes.size()), 1, 0, 0, &image,
                                   nullptr, nullptr);
  if (result == 0) FreeBaseImage(&image);
  *peakAbove = g_peakLiveBytes - before;
  return result;
}

TEST(ReaderSizes, ClaimedSizeIsCheckedAgainstTheFileBeforeAllocating) {
  auto tgaRle = [](int width, int height) {
    TgaSpec s;
    s.type = 10;
    s.width = width;
    s.height = height;
    s.depth = 32;
    s.descriptor = 0x20;
    s.data = {0xFF, 1, 2, 3, 4};  // one packet of 128 pixels
    return WriteTga(s);
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"BGRA 32-byte file claiming 16384 x 32767", WriteBgra(0x08080808, 16384, 32767, Bytes(16, 7))},
      {"16-bit BGRA claiming 8192 x 8192", WriteBgra(0x10101010, 8192, 8192, Bytes(64, 7))},
      {"run-length TGA claiming 8192 x 8192", tgaRle(8192, 8192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    int64_t peak = 0;
    EXPECT_EQ(LoadSpied(c.file, &peak), -1);
    EXPECT_LT(peak, 1 << 20);
    EXPECT_NE(log.Text().find("Load Image Error"), std::string::npos) << log.Text();
  }
  // Files that hold their data still load through the same checks.
  int64_t peak = 0;
  EXPECT_EQ(LoadSpied(WriteBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), &peak), 0);
  EXPECT_EQ(LoadSpied(tgaRle(128, 1), &peak), 0);
}

TEST(ReaderSizes, MissingFileIsLogged) {
  LogCapture log;
  BASEIMAGE image{};
  EXPECT_EQ(LoadBaseImage("no_such_folder_kylib/no_such_image.png", &image), -1);
  EXPECT_NE(log.Text().find("Load Image Error"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("no_such_image.png"), std::string::npos) << log.Text();
  // An image without its optional "_a" alpha file is no failure and writes nothing.
  char folder[] = "/tmp/kylib_alpha_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/plain.bmp";
  BmpFields bmp;
  bmp.pixels = {1, 2, 3, 0};
  const Bytes file = WriteBmp(bmp);
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  log.Take();
  BASEIMAGE alpha{};
  EXPECT_EQ(LoadImageWithAlpha(path.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0), 1);
  EXPECT_EQ(log.Take(), "");
  FreeBaseImage(&image);
  std::remove(path.c_str());
  rmdir(folder);
}

}  // namespace
