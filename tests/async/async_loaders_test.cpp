// The loaders on the load threads: shaders, fonts and models loaded with the asynchronous
// setting on, through the whole library started headless on the software device. A load
// that needs the device waits for the main thread, so until the test pumps, its handle is
// still loading: the states below do not depend on timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "graphics/shaders.h"
#include "kylib/KyLib.h"
#include "platform/d3d9/testing_d3d9.h"
#include "platform/testing.h"
#include "tests/async/async_library_test.h"
#include "tests/frame/frame_test_support.h"
#include "tests/model/model_test_util.h"

namespace {

class AsyncLoadersTest : public AsyncLibraryTest {
 protected:
  void BeforeStart() override { D3D9TestSetShaderVersions(0x0200, 0x0200); }
  static const void* VertexCode(int* size) { return ModelPackVertexCode(32774, size); }
  static void* CopyOf(const void* code, int size) {
    void* copy = MemAlloc(size, __FILE__, __LINE__);
    std::memcpy(copy, code, static_cast<size_t>(size));
    return copy;
  }
};

TEST_F(AsyncLoadersTest, AShaderFileIsRefusedUntilLoadedThenWorks) {
  int size = 0;
  const void* code = VertexCode(&size);
  ASSERT_NE(code, nullptr);
  const std::string path = Write("shader.vso", code, static_cast<size_t>(size));
  SetUseAsyncLoad(1);
  const int shader = LoadVertexShader(path.c_str());
  ASSERT_GE(shader, 0);
  EXPECT_EQ(GetHandleLoadState(shader), 1);
  EXPECT_GE(GetAsyncLoadCount(), 1);
  EXPECT_EQ(SetUserVertexShader(shader), -1) << "refused while it loads";
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(shader), 0);
  EXPECT_EQ(SetUserVertexShader(shader), 0);
  EXPECT_EQ(GetUserVertexShader(), shader);
  EXPECT_EQ(DeleteShader(shader), 0);
  EXPECT_EQ(GetHandleLoadState(shader), -1);
}

TEST_F(AsyncLoadersTest, FailedLoadsLeaveTheirHandlesDeletedWithTheLoadersLogLine) {
  const uint32_t junk[4] = {0x12345678, 1, 2, 3};
  const std::string damaged = Write("damaged.vso", junk, sizeof junk);
  SetUseAsyncLoad(1);
  struct Row {
    const char* what;
    int handle;
  };
  const Row rows[] = {
      {"damaged file", LoadVertexShader(damaged.c_str())},
      {"missing file", LoadPixelShader((folder_ + "/none.pso").c_str())},
      {"damaged code", CreateShader(1, CopyOf(junk, sizeof junk), sizeof junk, 1, 1, 0)},
  };
  for (const Row& r : rows) ASSERT_GE(r.handle, 0) << r.what << ": the handle comes at once";
  WaitForLoads();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(GetHandleLoadState(r.handle), -1);
    EXPECT_EQ(SetUserVertexShader(r.handle), -1);
    EXPECT_EQ(DeleteShader(r.handle), -1);
  }
  EXPECT_TRUE(LogHas("頂点シェーダーの作成に失敗しました"));
}

// A failed load ends on the main thread together with the deletion of its handle: while the
// deletion waits to be served, the handle still reports that it is loading, never loaded.
TEST_F(AsyncLoadersTest, AFailedLoadIsNeverReportedAsLoaded) {
  SetUseAsyncLoad(1);
  const int missing = LoadPixelShader((folder_ + "/none.pso").c_str());
  ASSERT_GE(missing, 0);
  for (int i = 0; i < 2000000 && QueuedMainThreadRequestCount() == 0; ++i) Sleep(0);
  ASSERT_EQ(QueuedMainThreadRequestCount(), 1) << "the failed load waits for the main thread to delete its handle";
  EXPECT_EQ(GetHandleLoadState(missing), 1);
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(missing), -1);
}

// 32 creations occupy every load thread, each waiting for the main thread; a 33rd cannot
// start until the test pumps, so deleting it withdraws it, and its code (to be freed by the
// load) is freed with the handle.
TEST_F(AsyncLoadersTest, DeletingAQueuedLoadWithdrawsItAndARunningOneIsWaitedFor) {
  int size = 0;
  const void* code = VertexCode(&size);
  SetUseAsyncLoad(1);
  std::vector<int> shaders;
  for (int i = 0; i < LOAD_THREAD_SLOTS; ++i) shaders.push_back(CreateShader(1, CopyOf(code, size), size, 1, 1, 0));
  for (int s : shaders) ASSERT_GE(s, 0);
  for (int i = 0; i < 2000000 && QueuedMainThreadRequestCount() < LOAD_THREAD_SLOTS; ++i) Sleep(0);
  ASSERT_EQ(QueuedMainThreadRequestCount(), LOAD_THREAD_SLOTS) << "every load thread waits for the main thread";
  const int queued = CreateShader(1, CopyOf(code, size), size, 1, 1, 0);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(GetAsyncLoadCount(), LOAD_THREAD_SLOTS + 1);
  EXPECT_EQ(DeleteShader(queued), 0);
  EXPECT_EQ(GetAsyncLoadCount(), LOAD_THREAD_SLOTS) << "withdrawn without running; nothing else could finish";
  EXPECT_EQ(GetHandleLoadState(queued), -1);
  WaitForLoads();
  for (int s : shaders) EXPECT_EQ(GetHandleLoadState(s), 0);
  for (int s : shaders) EXPECT_EQ(DeleteShader(s), 0);

  // One creation whose load thread waits for the main thread: running, so its deletion
  // serves it, waits for the end of the load and then deletes.
  const int running = CreateShader(1, code, size, 0, 1, 0);
  ASSERT_GE(running, 0);
  for (int i = 0; i < 200000 && QueuedMainThreadRequestCount() == 0; ++i) Sleep(0);
  ASSERT_EQ(QueuedMainThreadRequestCount(), 1);
  EXPECT_EQ(GetHandleLoadState(running), 1);
  EXPECT_EQ(DeleteShader(running), 0);
  EXPECT_EQ(GetHandleLoadState(running), -1);
  EXPECT_EQ(GetAsyncLoadCount(), 0);
  EXPECT_EQ(QueuedMainThreadRequestCount(), 0);
}

TEST_F(AsyncLoadersTest, AFontDrawsOnceLoadedAsTheSynchronousOneDoes) {
  const int plain = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2);
  ASSERT_GE(plain, 0);
  SetUseAsyncLoad(1);
  const int font = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2);
  ASSERT_GE(font, 0);
  EXPECT_EQ(GetHandleLoadState(font), 1);
  const uint32_t white = ScreenColor(255, 255, 255), red = ScreenColor(255, 0, 0);
  EXPECT_EQ(DrawStringToHandle(10, 10, "Ky", white, font, red), -1) << "refused while it loads";
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(font), 0);
  auto frameOf = [&](int handle) {
    EXPECT_EQ(SelectDrawScreen(-2), 0);
    EraseDrawScreen(nullptr);
    EXPECT_EQ(DrawStringToHandle(20, 30, "Ky 文字 Ag", white, handle, red), 0);
    EXPECT_EQ(PresentScreen(), 0);
    D3D9TestFrame frame;
    EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
    return frame.pixels;
  };
  const std::vector<uint32_t> loaded = frameOf(font), direct = frameOf(plain);
  EXPECT_TRUE(loaded == direct) << "the same pixels as the font made at once";
  int lit = 0;
  for (uint32_t p : loaded) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 50);
  EXPECT_EQ(DeleteFont(font), 0);
}

TEST_F(AsyncLoadersTest, AModelAndItsTextureLoadOnALoadThreadAndDrawAsTheSynchronousOne) {
  Write("tex.bmp", model_test::Bmp(8, 8, 200, 40, 90));
  const std::string model = Write("quad.x", model_test::QuadModel("tex.bmp", 3.0f));
  const int direct = MV1LoadModel(model.c_str());
  ASSERT_GE(direct, 0);
  SetUseAsyncLoad(1);
  const int loaded = MV1LoadModel(model.c_str());
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(GetHandleLoadState(loaded), 1);
  EXPECT_EQ(MV1DrawModel(loaded), -1) << "refused while it loads";
  WaitForLoads();
  ASSERT_EQ(GetHandleLoadState(loaded), 0);
  auto frameOf = [&](int handle) {
    EXPECT_EQ(SelectDrawScreen(-2), 0);  // a change of screen sets the camera back
    SetCameraNearFar(1.0f, 100.0f);
    SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0});
    EraseDrawScreen(nullptr);
    EXPECT_EQ(MV1DrawModel(handle), 0);
    EXPECT_EQ(PresentScreen(), 0);
    D3D9TestFrame frame;
    EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
    return frame.pixels;
  };
  const std::vector<uint32_t> a = frameOf(loaded), b = frameOf(direct);
  EXPECT_TRUE(a == b) << "the same pixels as the model loaded at once";
  int lit = 0;
  for (uint32_t p : a) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 1000);

  // A model file that is not there: the handle goes, with the loader's line.
  const std::string missing = folder_ + "/none.x";
  const int failed = MV1LoadModel(missing.c_str());
  ASSERT_GE(failed, 0);
  WaitForLoads();
  EXPECT_EQ(GetHandleLoadState(failed), -1);
  EXPECT_EQ(MV1DeleteModel(failed), -1);
  // The queued load names the file by its absolute path.
  EXPECT_TRUE(LogHas("none.x が読み込めませんでした"));
  // A model still loading can be deleted: its load is withdrawn or waited for.
  const int early = MV1LoadModel(model.c_str());
  ASSERT_GE(early, 0);
  EXPECT_EQ(MV1DeleteModel(early), 0);
  EXPECT_EQ(GetHandleLoadState(early), -1);
  WaitForLoads();
}

// Many loads of the same files at once, on every load thread, while the main loop presents.
TEST_F(AsyncLoadersTest, ConcurrentLoadsOfTheSameFilesAllSucceed) {
  int size = 0;
  const void* code = VertexCode(&size);
  const std::string shaderPath = Write("shader.vso", code, static_cast<size_t>(size));
  Write("tex.bmp", model_test::Bmp(8, 8, 60, 60, 200));
  const std::string modelPath = Write("quad.x", model_test::QuadModel("tex.bmp"));
  SetUseAsyncLoad(1);
  std::vector<int> shaders, models, fonts;
  for (int i = 0; i < 16; ++i) shaders.push_back(LoadVertexShader(shaderPath.c_str()));
  for (int i = 0; i < 6; ++i) models.push_back(MV1LoadModel(modelPath.c_str()));
  for (int i = 0; i < 4; ++i) fonts.push_back(CreateFontToHandle(nullptr, 14, 6, 1, -1, 2));
  for (int i = 0; i < 200000 && GetAsyncLoadCount() > 0; ++i) {
    PumpMessages();
    EraseDrawScreen(nullptr);
    PresentScreen();
  }
  WaitForLoads();
  for (int h : shaders) EXPECT_EQ(GetHandleLoadState(h), 0);
  for (int h : models) EXPECT_EQ(GetHandleLoadState(h), 0);
  for (int h : fonts) EXPECT_EQ(GetHandleLoadState(h), 0);
  for (int h : models) EXPECT_EQ(MV1DrawModel(h), 0);
  for (int h : models) EXPECT_EQ(MV1DeleteModel(h), 0);
}

// Ending the library with loads queued and running (shaders, fonts, models) withdraws or
// waits for them all and frees everything they made.
TEST_F(AsyncLoadersTest, EndLibraryWithLoadsOutstandingLeavesNoBlock) {
  int size = 0;
  const void* code = VertexCode(&size);
  Write("tex.bmp", model_test::Bmp(8, 8, 10, 200, 90));
  const std::string model = Write("quad.x", model_test::QuadModel("tex.bmp"));
  SetUseAsyncLoad(1);
  for (int i = 0; i < 12; ++i) {
    ASSERT_GE(CreateShader(1, CopyOf(code, size), size, 1, 1, 0), 0);
    ASSERT_GE(CreateFontToHandle(nullptr, 12 + i, 6, 1, -1, 2), 0);
    ASSERT_GE(MV1LoadModel(model.c_str()), 0);
  }
  // Let a few loads finish and others start.
  for (int i = 0; i < 20; ++i) PumpMessages();
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(GetAsyncLoadCount(), 0);
  ExpectTrackedAsBeforeStart();
}

}  // namespace
