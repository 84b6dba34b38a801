// Graphs loaded with the asynchronous setting on, through the whole library started headless
// on the software device: files (whole, divided, mirrored), file images in memory, base
// images, empty graphs and refills. A graph load needs the main thread for its textures, so
// until the test pumps its handles are still loading: the states below do not depend on
// timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/archive_layer.h"
#include "file/kya_writer.h"
#include "file/path.h"
#include "kylib/KyLib.h"
#include "platform/d3d9/testing_d3d9.h"
#include "platform/testing.h"
#include "tests/async/async_library_test.h"
#include "tests/image/image_test_util.h"

namespace {

using image_test::Bytes;

// The colour of pixel (x, y) of the test pattern, 0xRRGGBB; never black, so that drawn
// pixels stand out from the cleared screen.
uint32_t PatternColor(int x, int y, int seed) {
  const uint32_t r = static_cast<uint32_t>((x * 37 + seed * 50) & 0xFF) | 0x08;
  const uint32_t g = static_cast<uint32_t>((y * 23 + seed * 90) & 0xFF) | 0x08;
  const uint32_t b = static_cast<uint32_t>(((x + y) * 11 + seed) & 0xFF) | 0x08;
  return r << 16 | g << 8 | b;
}

// A 24-bit bottom-up BMP of the pattern.
Bytes PatternBmp(int width, int height, int seed = 0) {
  image_test::BmpFields f;
  f.width = width;
  f.height = height;
  const int pitch = (width * 3 + 3) & ~3;
  f.pixels.assign(static_cast<size_t>(pitch) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = PatternColor(x, y, seed);
      uint8_t* p = &f.pixels[static_cast<size_t>(height - 1 - y) * pitch + x * 3];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c >> 16);
    }
  return image_test::WriteBmp(f);
}

class GraphAsyncTest : public AsyncLibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AsyncLibraryTest::SetUp());
    if (IsSkipped()) return;
    // Frames are drawn into the back buffer, chosen once.
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    image_ = Write("pattern.bmp", PatternBmp(kWidth, kHeight));
    other_ = Write("other.bmp", PatternBmp(kWidth, kHeight, 3));
  }
  void TearDown() override {
    D3D9TestResetControls();
    AsyncLibraryTest::TearDown();
  }
  using AsyncLibraryTest::Write;
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // A path as the library writes it once made absolute.
  static std::string FullPath(const std::string& path) {
    char full[kLayerPathSize];
    EXPECT_EQ(GetFullPath(path.c_str(), full), 0);
    return full;
  }
  static int Blocks() {
    int64_t size = 0;
    int blocks = 0;
    MemGetTotals(&size, &blocks);
    return blocks;
  }
  // The presented frame after draw() on a cleared back buffer.
  static std::vector<uint32_t> FrameOf(const std::function<void()>& draw) {
    EraseDrawScreen(nullptr);
    draw();
    EXPECT_EQ(PresentScreen(), 0);
    D3D9TestFrame frame;
    EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
    return frame.pixels;
  }
  static std::vector<uint32_t> FrameOfGraph(int graph) {
    return FrameOf([&] { EXPECT_EQ(DrawGraphAt(10, 20, graph, 0), 0); });
  }
  static int ScreenWidth() {
    D3D9TestFrame frame;
    EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
    return frame.width;
  }
  static int Lit(const std::vector<uint32_t>& pixels) {
    int lit = 0;
    for (uint32_t p : pixels) lit += (p & 0xFFFFFF) != 0;
    return lit;
  }

  static constexpr int kWidth = 40, kHeight = 24;
  std::string image_, other_;
};

// Every way of making a graph, asynchronously: the handle comes at once, drawing and changing
// it is refused while it loads, and once loaded it draws the pixels of the graph made at once.
// The caller's file image and base image are gone before the load runs.
TEST_F(GraphAsyncTest, EachGraphIsRefusedUntilLoadedThenDrawsAsTheSynchronousOne) {
  const int direct = LoadGraph(image_.c_str());
  const int directMirrored = LoadGraph(image_.c_str(), 1);
  ASSERT_GE(direct, 0);
  ASSERT_GE(directMirrored, 0);
  const std::vector<uint32_t> expected = FrameOfGraph(direct);
  const std::vector<uint32_t> expectedMirrored = FrameOfGraph(directMirrored);
  ASSERT_EQ(Lit(expected), kWidth * kHeight);
  ASSERT_FALSE(expected == expectedMirrored);

  SetUseAsyncLoad(1);
  Bytes fileImage = PatternBmp(kWidth, kHeight);
  BASEIMAGE base{};
  ASSERT_EQ(LoadBaseImage(image_.c_str(), &base), 0);
  struct Row {
    const char* what;
    int handle;
    const std::vector<uint32_t>* frame;
  };
  std::vector<Row> rows;
  rows.push_back({"file", LoadGraph(image_.c_str()), &expected});
  rows.push_back({"mirrored file", LoadGraph(image_.c_str(), 1), &expectedMirrored});
  rows.push_back({"memory", LoadGraphFromMemory(fileImage.data(), static_cast<int>(fileImage.size())), &expected});
  std::fill(fileImage.begin(), fileImage.end(), 0);  // the caller's bytes change and go at once
  fileImage = Bytes();
  rows.push_back({"base image", CreateGraphFromBaseImage(&base, nullptr), &expected});
  FreeBaseImage(&base);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_GE(r.handle, 0);
    EXPECT_EQ(GetHandleLoadState(r.handle), 1);
    EXPECT_EQ(DrawGraphAt(0, 0, r.handle, 0), -1) << "refused while it loads";
    EXPECT_EQ(GetGraphSize(r.handle, nullptr, nullptr), -1);
    EXPECT_EQ(CreateSubGraph(0, 0, 4, 4, r.handle), -1);
    EXPECT_EQ(ReloadGraph(other_.c_str(), r.handle), -1);
  }
  EXPECT_GE(GetAsyncLoadCount(), 1);
  WaitForLoads();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(GetHandleLoadState(r.handle), 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(r.handle, &w, &h), 0);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    EXPECT_TRUE(FrameOfGraph(r.handle) == *r.frame) << "the same pixels as the graph loaded at once";
    EXPECT_EQ(DeleteGraph(r.handle), 0);
    EXPECT_EQ(GetHandleLoadState(r.handle), -1);
  }

  // A file image larger than a request's 16-bit argument blocks: copied whole all the same.
  SetUseAsyncLoad(0);
  Bytes large = PatternBmp(200, 120, 5);
  ASSERT_GT(large.size(), 0xFFFFu);
  const int largeDirect = LoadGraphFromMemory(large.data(), static_cast<int>(large.size()));
  ASSERT_GE(largeDirect, 0);
  SetUseAsyncLoad(1);
  const int largeLoaded = LoadGraphFromMemory(large.data(), static_cast<int>(large.size()));
  ASSERT_GE(largeLoaded, 0);
  large = Bytes();
  WaitForLoads();
  ASSERT_EQ(GetHandleLoadState(largeLoaded), 0);
  EXPECT_TRUE(FrameOfGraph(largeLoaded) == FrameOfGraph(largeDirect));

  // An empty graph: made on a load thread, of its size once loaded.
  const int empty = MakeGraph(16, 8);
  ASSERT_GE(empty, 0);
  EXPECT_EQ(GetHandleLoadState(empty), 1);
  EXPECT_EQ(GetGraphSize(empty, nullptr, nullptr), -1);
  WaitForLoads();
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphSize(empty, &w, &h), 0);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(DeleteGraph(empty), 0);
}

// A refill of an existing graph: refused while it runs, then the new pixels; a refill that
// fails keeps the graph as it was.
TEST_F(GraphAsyncTest, AReloadRefillsTheGraphOnALoadThreadAndAFailedOneKeepsIt) {
  const int reference = LoadGraph(other_.c_str());
  const int graph = LoadGraph(image_.c_str());
  ASSERT_GE(reference, 0);
  ASSERT_GE(graph, 0);
  const std::vector<uint32_t> before = FrameOfGraph(graph), after = FrameOfGraph(reference);
  ASSERT_FALSE(before == after);
  SetUseAsyncLoad(1);
  EXPECT_EQ(ReloadGraph(other_.c_str(), graph), 0);
  EXPECT_EQ(GetHandleLoadState(graph), 1);
  EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(graph), 0);
  EXPECT_TRUE(FrameOfGraph(graph) == after);

  const std::string smaller = Write("small.bmp", PatternBmp(8, 8));
  EXPECT_EQ(ReloadGraph(smaller.c_str(), graph), 0);
  EXPECT_EQ(ReloadGraph((folder_ + "/none.bmp").c_str(), reference), 0);
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(graph), 0) << "a refill of another size fails and keeps the graph";
  EXPECT_EQ(GetHandleLoadState(reference), 0);
  EXPECT_TRUE(FrameOfGraph(graph) == after);
  EXPECT_TRUE(FrameOfGraph(reference) == after);
}

// Failed loads leave their handles deleted, with the loader's line, and nothing allocated:
// a missing file, a file that is no image, a damaged file image in memory, and textures the
// device refuses on the main thread.
TEST_F(GraphAsyncTest, FailedLoadsLeaveTheHandleDeletedWithTheLoadersLineAndNoBlock) {
  const std::string junk = Write("junk.png", Bytes(64, 0x5A));
  const std::string missing = folder_ + "/none.png";
  const Bytes damaged = Bytes(48, 0x33);
  const int blocks = Blocks();
  SetUseAsyncLoad(1);
  struct Row {
    const char* what;
    int handle;
  };
  const Row rows[] = {
      {"missing file", LoadGraph(missing.c_str())},
      {"not an image", LoadGraph(junk.c_str())},
      {"damaged memory", LoadGraphFromMemory(damaged.data(), static_cast<int>(damaged.size()))},
  };
  for (const Row& r : rows) ASSERT_GE(r.handle, 0) << r.what << ": the handle comes at once";
  WaitForLoads();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(GetHandleLoadState(r.handle), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, r.handle, 0), -1);
    EXPECT_EQ(DeleteGraph(r.handle), -1);
  }
  EXPECT_TRUE(LogHas("画像ファイル " + FullPath(missing) + " がありません")) << "named by its absolute path";
  EXPECT_TRUE(LogHas("右記のグラフィックファイルのロードに失敗しました：" + FullPath(junk)));
  EXPECT_TRUE(LogHas("Load Image Error : 画像の形式が判別できないか、データが壊れています"));

  // The file reads, but the device refuses its textures: the main thread's step fails.
  D3D9TestFaults faults;
  faults.refuseResources = true;
  D3D9TestSetFaults(faults);
  const int refused = LoadGraph(image_.c_str());
  int pieces[4] = {-1, -1, -1, -1};
  ASSERT_EQ(LoadDivGraph(image_.c_str(), 4, 2, 2, 20, 12, pieces), 0);
  const int empty = MakeGraph(32, 32);
  ASSERT_GE(refused, 0);
  ASSERT_GE(empty, 0);
  WaitForLoads();
  D3D9TestResetControls();
  EXPECT_EQ(GetHandleLoadState(refused), -1);
  EXPECT_EQ(GetHandleLoadState(empty), -1);
  for (int p : pieces) EXPECT_EQ(GetHandleLoadState(p), -1);
  EXPECT_TRUE(LogHas("テクスチャの作成に失敗しました"));
  EXPECT_EQ(Blocks(), blocks) << "no block left by the failed loads";
}

// 32 loads occupy every load thread, each waiting for the main thread; a 33rd cannot start
// until the test pumps, so deleting it withdraws it, with the copy of the caller's image it
// holds. A load whose thread waits for the main thread is running: deleting it serves it and
// waits for its end.
TEST_F(GraphAsyncTest, DeletingAQueuedLoadWithdrawsItAndARunningOneIsWaitedFor) {
  SetUseAsyncLoad(1);
  std::vector<int> graphs;
  for (int i = 0; i < LOAD_THREAD_SLOTS; ++i) graphs.push_back(LoadGraph(image_.c_str()));
  for (int g : graphs) ASSERT_GE(g, 0);
  ASSERT_TRUE(WaitForMainThreadRequests(LOAD_THREAD_SLOTS)) << "every load thread waits for the main thread";
  const int blocks = Blocks();
  const Bytes fileImage = PatternBmp(kWidth, kHeight);
  const int queued = LoadGraphFromMemory(fileImage.data(), static_cast<int>(fileImage.size()));
  ASSERT_GE(queued, 0);
  EXPECT_GT(Blocks(), blocks);
  EXPECT_EQ(GetAsyncLoadCount(), LOAD_THREAD_SLOTS + 1);
  EXPECT_EQ(DeleteGraph(queued), 0);
  EXPECT_EQ(GetAsyncLoadCount(), LOAD_THREAD_SLOTS) << "withdrawn without running; nothing else could finish";
  EXPECT_EQ(GetHandleLoadState(queued), -1);
  EXPECT_EQ(Blocks(), blocks) << "the request and its copy went with the withdrawal";
  WaitForLoads();
  for (int g : graphs) EXPECT_EQ(GetHandleLoadState(g), 0);
  for (int g : graphs) EXPECT_EQ(DeleteGraph(g), 0);

  const int running = LoadGraph(image_.c_str());
  ASSERT_GE(running, 0);
  ASSERT_TRUE(WaitForMainThreadRequests(1));
  EXPECT_EQ(GetHandleLoadState(running), 1);
  EXPECT_EQ(DeleteGraph(running), 0);
  EXPECT_EQ(GetHandleLoadState(running), -1);
  EXPECT_EQ(GetAsyncLoadCount(), 0);
  EXPECT_EQ(QueuedMainThreadRequestCount(), 0);
}

// A graph deleted from another thread while its load runs: the deleter waits while the main
// thread serves the load, and the handle is gone afterwards.
TEST_F(GraphAsyncTest, AGraphDeletedFromAnotherThreadWhileItLoadsGoesOnceTheLoadEnds) {
  SetUseAsyncLoad(1);
  const int graph = LoadGraph(image_.c_str());
  ASSERT_GE(graph, 0);
  ASSERT_TRUE(WaitForMainThreadRequests(1));
  int deleted = 1;
  std::atomic<bool> done{false};
  std::thread deleter([&] {
    deleted = DeleteGraph(graph);
    done.store(true);
  });
  for (int i = 0; i < 2000000 && !done.load(); ++i) {
    PumpMessages();
    Sleep(0);
  }
  deleter.join();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(GetHandleLoadState(graph), -1);
  WaitForLoads();
}

// The pieces of a divided image: each the same pixels as its part of the image, whether
// loaded at once or on a load thread, mirrored each in its place with the mirror flag.
TEST_F(GraphAsyncTest, DividedGraphsLoadAsOneAndEachPieceShowsItsPart) {
  constexpr int kPieces = 6, kXNum = 3, kYNum = 2, kXSize = 12, kYSize = 10;
  int direct[kPieces], loaded[kPieces], mirrored[kPieces];
  ASSERT_EQ(LoadDivGraph(image_.c_str(), kPieces, kXNum, kYNum, kXSize, kYSize, direct), 0);
  SetUseAsyncLoad(1);
  ASSERT_EQ(LoadDivGraph(image_.c_str(), kPieces, kXNum, kYNum, kXSize, kYSize, loaded), 0);
  ASSERT_EQ(LoadDivGraph(image_.c_str(), kPieces, kXNum, kYNum, kXSize, kYSize, mirrored, 1), 0);
  EXPECT_EQ(GetAsyncLoadCount(), 2) << "one load for all the pieces of a call";
  for (int k = 0; k < kPieces; ++k) {
    EXPECT_EQ(GetHandleLoadState(loaded[k]), 1);
    EXPECT_EQ(DrawGraphAt(0, 0, loaded[k], 0), -1);
  }
  WaitForLoads();
  for (int k = 0; k < kPieces; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(GetHandleLoadState(loaded[k]), 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(loaded[k], &w, &h), 0);
    EXPECT_EQ(w, kXSize);
    EXPECT_EQ(h, kYSize);
    const std::vector<uint32_t> frame = FrameOfGraph(direct[k]);
    EXPECT_TRUE(FrameOfGraph(loaded[k]) == frame);
    // The piece's own pixels, read back from the screen (drawn at (10, 20)), and its mirror.
    const std::vector<uint32_t> flipped = FrameOfGraph(mirrored[k]);
    const int width = ScreenWidth();
    const int i = k % kXNum, j = k / kXNum;
    int wrong = 0, wrongMirror = 0;
    for (int y = 0; y < kYSize; ++y)
      for (int x = 0; x < kXSize; ++x) {
        const uint32_t want = PatternColor(i * kXSize + x, j * kYSize + y, 0);
        wrong += (frame[static_cast<size_t>(20 + y) * width + 10 + x] & 0xFFFFFF) != want;
        wrongMirror += (flipped[static_cast<size_t>(20 + y) * width + 10 + kXSize - 1 - x] & 0xFFFFFF) != want;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongMirror, 0);
    EXPECT_EQ(Lit(frame), kXSize * kYSize);
  }
  for (int k = 0; k < kPieces; ++k) {
    EXPECT_EQ(DeleteGraph(direct[k]), 0);
    EXPECT_EQ(DeleteGraph(loaded[k]), 0);
    EXPECT_EQ(DeleteGraph(mirrored[k]), 0);
  }

  // Pieces that do not fit in the image: nothing made, at once or on a load thread.
  int tooMany[4] = {7, 7, 7, 7};
  SetUseAsyncLoad(0);
  EXPECT_EQ(LoadDivGraph(image_.c_str(), 4, 4, 1, 11, 10, tooMany), -1);
  for (int h : tooMany) EXPECT_EQ(h, -1);
  EXPECT_EQ(LoadDivGraph(image_.c_str(), 5, 2, 2, 10, 10, tooMany), -1) << "more pieces than the grid holds";
  SetUseAsyncLoad(1);
  ASSERT_EQ(LoadDivGraph(image_.c_str(), 4, 4, 1, 11, 10, tooMany), 0);
  WaitForLoads();
  for (int h : tooMany) EXPECT_EQ(GetHandleLoadState(h), -1);
  EXPECT_TRUE(LogHas("の大きさが分割の指定に足りません"));
}

// Deleting pieces of a divided load, before it starts and while it runs, leaves the other
// pieces loading; deleting every piece leaves nothing behind.
TEST_F(GraphAsyncTest, DeletingPiecesOfADividedLoadLeavesTheOthersLoading) {
  constexpr int kPieces = 4;
  int pieces[kPieces];
  const int blocks = Blocks();
  SetUseAsyncLoad(1);
  ASSERT_EQ(LoadDivGraph(image_.c_str(), kPieces, 2, 2, 20, 12, pieces), 0);
  EXPECT_EQ(DeleteGraph(pieces[1]), 0) << "before or while the load starts";
  EXPECT_EQ(GetHandleLoadState(pieces[1]), -1);
  ASSERT_TRUE(WaitForMainThreadRequests(1));
  EXPECT_EQ(DeleteGraph(pieces[2]), 0) << "while the load waits for the main thread";
  EXPECT_EQ(GetHandleLoadState(pieces[2]), -1);
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(pieces[0]), 0);
  EXPECT_EQ(GetHandleLoadState(pieces[3]), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, pieces[0], 0), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, pieces[3], 0), 0);
  EXPECT_EQ(DeleteGraph(pieces[0]), 0);
  EXPECT_EQ(DeleteGraph(pieces[3]), 0);
  EXPECT_EQ(Blocks(), blocks) << "the shared textures went with the last piece";

  // Every piece deleted at once: the load has nothing to make.
  ASSERT_EQ(LoadDivGraph(image_.c_str(), kPieces, 2, 2, 20, 12, pieces), 0);
  for (int p : pieces) EXPECT_EQ(DeleteGraph(p), 0);
  WaitForLoads();
  EXPECT_EQ(Blocks(), blocks);

  // Every graph deleted while a divided load waits for the main thread (the library's own
  // graphs too, so the count to come back to is that of no graph at all).
  EXPECT_EQ(DeleteAllGraphHandles(), 0);
  const int noGraph = Blocks();
  ASSERT_EQ(LoadDivGraph(image_.c_str(), kPieces, 2, 2, 20, 12, pieces), 0);
  ASSERT_TRUE(WaitForMainThreadRequests(1));
  ASSERT_GE(LoadGraph(image_.c_str()), 0);
  EXPECT_EQ(DeleteAllGraphHandles(), 0);
  for (int p : pieces) EXPECT_EQ(GetHandleLoadState(p), -1);
  WaitForLoads();
  EXPECT_EQ(Blocks(), noGraph);
}

// Many loads of the same file at once on every load thread, while the main loop presents.
TEST_F(GraphAsyncTest, ConcurrentLoadsOfTheSameFileAllSucceed) {
  SetUseAsyncLoad(1);
  std::vector<int> graphs;
  for (int i = 0; i < 48; ++i) graphs.push_back(LoadGraph(image_.c_str()));
  int pieces[8];
  ASSERT_EQ(LoadDivGraph(image_.c_str(), 8, 4, 2, 10, 12, pieces), 0);
  for (int i = 0; i < 200000 && GetAsyncLoadCount() > 0; ++i) {
    PumpMessages();
    EraseDrawScreen(nullptr);
    PresentScreen();
  }
  WaitForLoads();
  for (int g : graphs) EXPECT_EQ(GetHandleLoadState(g), 0);
  for (int p : pieces) EXPECT_EQ(GetHandleLoadState(p), 0);
  for (int g : graphs) EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);
}

// Sources with alpha images, a file image and its alpha file image in memory, or a base image
// and its alpha base image: copied whole, drawn with the same transparency as at once.
TEST_F(GraphAsyncTest, SourcesWithAlphaImagesLoadAsAtOnce) {
  const Bytes color = PatternBmp(kWidth, kHeight, 2), alpha = PatternBmp(kWidth, kHeight, 9);
  BASEIMAGE colorImage{}, alphaImage{};
  ASSERT_EQ(LoadBaseImageFromMemory(color.data(), static_cast<int>(color.size()), &colorImage), 0);
  ASSERT_EQ(LoadBaseImageFromMemory(alpha.data(), static_cast<int>(alpha.size()), &alphaImage), 0);
  auto drawn = [&](int graph) { return FrameOf([&] { EXPECT_EQ(DrawGraphAt(10, 20, graph, 1), 0); }); };
  const int direct = LoadGraphFromMemory(color.data(), static_cast<int>(color.size()), alpha.data(),
                                         static_cast<int>(alpha.size()));
  ASSERT_GE(direct, 0);
  const std::vector<uint32_t> expected = drawn(direct);
  SetUseAsyncLoad(1);
  Bytes colorCopy = color, alphaCopy = alpha;
  const int fromMemory = LoadGraphFromMemory(colorCopy.data(), static_cast<int>(colorCopy.size()), alphaCopy.data(),
                                             static_cast<int>(alphaCopy.size()));
  colorCopy = Bytes();
  alphaCopy = Bytes();
  const int fromImages = CreateGraphFromBaseImage(&colorImage, &alphaImage);
  FreeBaseImage(&colorImage);
  FreeBaseImage(&alphaImage);
  ASSERT_GE(fromMemory, 0);
  ASSERT_GE(fromImages, 0);
  WaitForLoads();
  EXPECT_TRUE(drawn(fromMemory) == expected);
  EXPECT_TRUE(drawn(fromImages) == expected);
  EXPECT_FALSE(FrameOfGraph(direct) == expected) << "the alpha image makes a difference";
}

// Graphs read on the load threads from an archive standing for their folder, with the "_a"
// alpha image beside the file: the same pixels as the graphs read at once.
TEST_F(GraphAsyncTest, GraphsFromAnArchiveLoadOnTheLoadThreadsAsAtOnce) {
  const Bytes sprite = PatternBmp(kWidth, kHeight, 1), alpha = PatternBmp(kWidth, kHeight, 7);
  ArchiveWriter writer;
  ASSERT_TRUE(writer.Begin((folder_ + "/pack.kya").c_str(), ArchiveWriteOptions{}));
  ASSERT_TRUE(writer.AddFile("sprite.bmp", sprite.data(), sprite.size()));
  ASSERT_TRUE(writer.AddFile("sprite_a.bmp", alpha.data(), alpha.size()));
  ASSERT_TRUE(writer.Finish());
  ArchiveLayerForgetLastArchive();
  const std::string path = folder_ + "/pack/sprite.bmp";  // there is no folder "pack"
  const int direct = LoadGraph(path.c_str());
  int directPieces[2];
  ASSERT_GE(direct, 0);
  ASSERT_EQ(LoadDivGraph(path.c_str(), 2, 2, 1, 20, 24, directPieces), 0);
  SetUseAsyncLoad(1);
  std::vector<int> graphs;
  for (int i = 0; i < 8; ++i) graphs.push_back(LoadGraph(path.c_str()));
  int pieces[2];
  ASSERT_EQ(LoadDivGraph(path.c_str(), 2, 2, 1, 20, 24, pieces), 0);
  WaitForLoads();
  auto drawn = [&](int graph) { return FrameOf([&] { EXPECT_EQ(DrawGraphAt(10, 20, graph, 1), 0); }); };
  const std::vector<uint32_t> expected = drawn(direct);
  const std::vector<uint32_t> opaque = FrameOfGraph(direct);
  EXPECT_FALSE(expected == opaque) << "drawn with the alpha image's transparency";
  for (int g : graphs) {
    ASSERT_EQ(GetHandleLoadState(g), 0);
    EXPECT_TRUE(drawn(g) == expected);
  }
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(drawn(pieces[k]) == drawn(directPieces[k])) << "piece " << k;
  ReleaseUnusedArchives();
}

// Ending the library with graph loads queued and running (files, divided files, memory and
// base images, empty graphs, refills) withdraws or waits for them all and frees everything.
TEST_F(GraphAsyncTest, EndLibraryWithGraphLoadsOutstandingLeavesTheBlocksAsBeforeStartUp) {
  const Bytes fileImage = PatternBmp(kWidth, kHeight);
  BASEIMAGE base{};
  ASSERT_EQ(LoadBaseImage(image_.c_str(), &base), 0);
  const int existing = LoadGraph(image_.c_str());
  ASSERT_GE(existing, 0);
  SetUseAsyncLoad(1);
  for (int i = 0; i < 10; ++i) {
    ASSERT_GE(LoadGraph(image_.c_str(), i & 1), 0);
    ASSERT_GE(LoadGraphFromMemory(fileImage.data(), static_cast<int>(fileImage.size())), 0);
    ASSERT_GE(CreateGraphFromBaseImage(&base, nullptr), 0);
    ASSERT_GE(MakeGraph(8 + i, 8), 0);
    int pieces[4];
    ASSERT_EQ(LoadDivGraph(image_.c_str(), 4, 2, 2, 20, 12, pieces), 0);
  }
  EXPECT_EQ(ReloadGraph(other_.c_str(), existing), 0);
  FreeBaseImage(&base);
  for (int i = 0; i < 20; ++i) PumpMessages();  // a few finish, others start
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(GetAsyncLoadCount(), 0);
  ExpectTrackedAsBeforeStart();
}

}  // namespace
