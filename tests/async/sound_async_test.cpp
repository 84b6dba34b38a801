// Sounds loaded on the load threads: memory sounds, stream sounds and a stream that plays
// through another's ring, through the whole library started headless with the mixer on its
// manual clock. A load makes its DirectSound buffers on the main thread, so until the test
// pumps, its handle is still loading: the states below do not depend on timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "kylib/KyLib.h"
#include "platform/dsound/testing_dsound.h"
#include "platform/testing.h"
#include "platform/win/testing_kernel.h"
#include "sound/sound_system.h"
#include "tests/sound/sound_test_support.h"

namespace {

using soundtest::Signal;
using soundtest::Wave16;

class SoundAsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    setenv("KYLIB_AUDIO", "dummy", 1);
    PlatformTestResetAll();
    LogResetSettings();  // the log in this test's folder
    PlatformTestSetProcessorCount(Processors());
    DSoundTestSetManualClock(true);
    ChangeWindowMode(1);
    MemGetTotals(&sizeBefore_, &blocksBefore_);
    ASSERT_EQ(StartLibrary(), 0);
    if (!SoundSystemUp()) GTEST_SKIP() << "no sound system";
    buffersBefore_ = DSoundTestBufferCount();
  }
  void TearDown() override {
    EndLibrary();
    PlatformTestResetAll();
    (void)!chdir(previous_);
  }

  // Four: three load threads at once, and the sound thread. One: one load thread, and the
  // pump keeps the streams filled.
  virtual int Processors() const { return 4; }
  // Pumps until nothing is left to load (bounded, so that a fault fails instead of hanging).
  void WaitForLoads() {
    for (int i = 0; i < 200000 && GetAsyncLoadCount() > 0; ++i) {
      PumpMessages();
      Sleep(0);
    }
    ASSERT_EQ(GetAsyncLoadCount(), 0) << "loads left outstanding";
  }
  // Waits (bounded) until this many load threads wait for the main thread.
  static void WaitForMainThreadRequests(int count) {
    for (int i = 0; i < 2000000 && QueuedMainThreadRequestCount() < count; ++i) Sleep(0);
    ASSERT_EQ(QueuedMainThreadRequestCount(), count);
  }
  static int Load(const std::string& path, int streamKind, int async, int buffers = 1, int shared = -1) {
    SoundCreateSettings s;
    GetDefaultSoundSettings(&s);
    s.streamKind = streamKind;
    return LoadSoundMemBase(&s, path.c_str(), buffers, shared, async, 0);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    soundtest::WriteBytes(folder_ / name, bytes);
    return folder_ / name;
  }
  bool LogHas(const std::string& text) {
    return soundtest::ReadBytes(folder_ / "Log.txt").find(text) != std::string::npos;
  }
  static std::vector<int16_t> Pull(int frames) { return soundtest::PullMixed(frames); }
  // Plays the sound once in the background and gives what the output sounds meanwhile.
  static std::vector<int16_t> PlayAndPull(int handle, int frames) {
    EXPECT_EQ(PlaySoundHandle(handle, KY_PLAYTYPE_BACK, 1), 0);
    auto out = Pull(frames);
    EXPECT_EQ(StopSoundHandle(handle), 0);
    return out;
  }
  static void ExpectSounds(const std::vector<int16_t>& out, const std::vector<int16_t>& pcm, const char* what) {
    ASSERT_GE(out.size(), pcm.size()) << what;
    size_t differ = 0;
    for (size_t i = 0; i < pcm.size(); ++i) differ += out[i] != pcm[i];
    EXPECT_EQ(differ, 0u) << what << ": samples that differ from the file's";
  }
  void ExpectNothingLeft() {
    EXPECT_EQ(DSoundTestBufferCount(), buffersBefore_) << "buffers left behind";
  }

  soundtest::Folder folder_;
  char previous_[4096] = {};
  int64_t sizeBefore_ = 0;
  int blocksBefore_ = 0;
  int buffersBefore_ = 0;
};

// Every use of a sound that is still loading, and whether each one refuses it.
void ExpectRefused(int h, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(GetHandleLoadState(h), 1);
  EXPECT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), -1);
  EXPECT_EQ(StopSoundHandle(h), -1);
  EXPECT_EQ(CheckSoundHandlePlaying(h), -1);
  EXPECT_EQ(GetSoundHandleTime(h), -1);
  EXPECT_EQ(GetSoundLengthTime(h), -1);
  EXPECT_EQ(SetSoundHandleVolume(h, -100), -1);
  EXPECT_EQ(SetSoundHandlePan(h, 100), -1);
  EXPECT_EQ(SetSoundHandleFrequency(h, 22050), -1);
}

TEST_F(SoundAsyncTest, AMemorySoundIsRefusedUntilLoadedThenSoundsAsTheSynchronousOne) {
  const auto pcm = Signal(22050, 2);
  Write("tone.wav", Wave16(2, 44100, pcm));
  const int direct = Load("tone.wav", 0, 0, 3);
  ASSERT_GE(direct, 0);

  // The request carries the settings and the buffer count of the moment of the call: a
  // change of the caller's record afterwards changes nothing.
  SoundCreateSettings s;
  GetDefaultSoundSettings(&s);
  const int loaded = LoadSoundMemBase(&s, "tone.wav", 3, -1, 1, 0);
  ASSERT_GE(loaded, 0);
  s.streamKind = 3;
  ASSERT_NO_FATAL_FAILURE(WaitForMainThreadRequests(1));
  ExpectRefused(loaded, "waiting for its buffers");
  EXPECT_EQ(GetAsyncLoadCount(), 1);
  WaitForLoads();
  ASSERT_EQ(GetHandleLoadState(loaded), 0);

  const SoundRecord* a = SoundLookup(loaded);
  const SoundRecord* b = SoundLookup(direct);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->streamFlag, 0);
  EXPECT_EQ(a->bufferCount, 3);
  EXPECT_EQ(a->frequency, 44100);
  ASSERT_EQ(a->dataSize, b->dataSize);
  EXPECT_EQ(std::memcmp(a->pcm, b->pcm, (size_t)a->dataSize), 0) << "the same decoded data";
  EXPECT_EQ(GetSoundLengthTime(loaded), GetSoundLengthTime(direct));

  const auto fromLoaded = PlayAndPull(loaded, 30000);
  const auto fromDirect = PlayAndPull(direct, 30000);
  ExpectSounds(fromLoaded, pcm, "loaded on a load thread");
  EXPECT_TRUE(fromLoaded == fromDirect);
  EXPECT_EQ(SetSoundHandleVolume(loaded, -100), 0);
  EXPECT_EQ(DeleteSoundHandle(loaded), 0);
  EXPECT_EQ(GetHandleLoadState(loaded), -1);
}

TEST_F(SoundAsyncTest, AStreamSoundLoadedOnALoadThreadPlaysSampleExact) {
  const auto pcm = Signal(22050, 2);
  const std::string path = Write("half.wav", Wave16(2, 44100, pcm));
  for (int kind : {2, 3}) {
    SCOPED_TRACE(kind);
    const int h = Load(path, kind, 1);
    ASSERT_GE(h, 0);
    ASSERT_NO_FATAL_FAILURE(WaitForMainThreadRequests(1));
    ExpectRefused(h, "waiting for its ring");
    WaitForLoads();
    ASSERT_EQ(GetHandleLoadState(h), 0);
    const SoundRecord* r = SoundLookup(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->streamFlag, 1);
    EXPECT_NE(r->writePosition, SOUND_STREAM_FIRST_FILL) << "the first fill was made on the load thread";
    EXPECT_EQ(GetSoundLengthTime(h), 500);
    const auto out = PlayAndPull(h, 44100);
    ExpectSounds(out, pcm, "stream");
    for (size_t i = pcm.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "at " << i;
    EXPECT_EQ(DeleteSoundHandle(h), 0);
  }
  ExpectNothingLeft();
}

// A stream queued with a shared handle plays through that sound's ring once it has loaded.
TEST_F(SoundAsyncTest, AStreamThatSharesARingLoadsOnALoadThread) {
  const auto pcm = Signal(22050, 2);
  const std::string path = Write("s.wav", Wave16(2, 44100, pcm));
  const int owner = Load(path, 3, 0);
  ASSERT_GE(owner, 0);
  const int sharer = Load(path, 3, 1, 1, owner);
  ASSERT_GE(sharer, 0);
  WaitForLoads();
  ASSERT_EQ(GetHandleLoadState(sharer), 0);
  const SoundRecord* r = SoundLookup(sharer);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sharedHandle, owner);
  EXPECT_FALSE(r->buffers[0].created) << "no ring of its own";
  EXPECT_EQ(SoundLookup(owner)->shareCount, 1);
  ExpectSounds(PlayAndPull(sharer, 30000), pcm, "through the shared ring");
  EXPECT_EQ(DeleteSoundHandle(sharer), 0);
  EXPECT_EQ(DeleteSoundHandle(owner), 0);
  ExpectNothingLeft();
}

TEST_F(SoundAsyncTest, AFailedLoadLeavesItsHandleDeletedWithTheLoadersLineAndNothingBehind) {
  int64_t size = 0;
  int blocks = 0;
  MemGetTotals(&size, &blocks);
  const std::string damaged = Write("damaged.wav", std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
  // The missing file is named relative to the current folder: the queued load names it by
  // the absolute path made at the call.
  auto windowsForm = [](std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  };
  const std::string missing = windowsForm(folder_ / "none.wav");
  struct Row {
    const char* what;
    int handle;
    std::string line;
  };
  const Row rows[] = {
      {"missing memory sound", Load("none.wav", 0, 1), "右記の音声ファイルのロードに失敗しました_1：" + missing},
      {"damaged memory sound", Load(damaged, 0, 1), "右記の音声ファイルのロードに失敗しました_2：" + windowsForm(damaged)},
      {"missing stream", Load("none.wav", 3, 1), "右記のＷＡＶファイルのロードに失敗しました：" + missing},
      {"damaged stream", Load(damaged, 2, 1), "右記のＷＡＶファイルのセットアップに失敗しました：" + windowsForm(damaged)},
  };
  for (const Row& r : rows) ASSERT_GE(r.handle, 0) << r.what << ": the handle comes at once";
  WaitForLoads();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(GetHandleLoadState(r.handle), -1);
    EXPECT_EQ(PlaySoundHandle(r.handle, KY_PLAYTYPE_BACK, 1), -1);
    EXPECT_EQ(DeleteSoundHandle(r.handle), -1);
    EXPECT_TRUE(LogHas(r.line));
  }
  EXPECT_TRUE(LogHas("音声ファイルのＰＣＭへの変換に失敗しました"));
  ExpectNothingLeft();
  int64_t sizeAfter = 0;
  int blocksAfter = 0;
  MemGetTotals(&sizeAfter, &blocksAfter);
  EXPECT_EQ(blocksAfter, blocks) << "blocks left by the failed loads";
  EXPECT_EQ(sizeAfter, size);
}

// 32 loads occupy every load thread, each waiting for the main thread to make its buffers; a
// 33rd cannot start until the test pumps, so deleting it withdraws it. Deleting one of the 32
// serves it, waits for the end of its load and then deletes it.
TEST_F(SoundAsyncTest, DeletingAQueuedLoadWithdrawsItAndARunningOneIsWaitedFor) {
  const std::string path = Write("tone.wav", Wave16(1, 22050, Signal(2205, 1, 22050)));
  std::vector<int> sounds;
  for (int i = 0; i < LOAD_THREAD_SLOTS; ++i) sounds.push_back(Load(path, 0, 1, 2));
  for (int s : sounds) ASSERT_GE(s, 0);
  ASSERT_NO_FATAL_FAILURE(WaitForMainThreadRequests(LOAD_THREAD_SLOTS));
  const int queued = Load(path, 0, 1);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(GetAsyncLoadCount(), LOAD_THREAD_SLOTS + 1);
  EXPECT_EQ(DeleteSoundHandle(queued), 0);
  EXPECT_EQ(GetAsyncLoadCount(), LOAD_THREAD_SLOTS) << "withdrawn without running; nothing else could finish";
  EXPECT_EQ(GetHandleLoadState(queued), -1);

  const int running = sounds.back();
  sounds.pop_back();
  EXPECT_EQ(GetHandleLoadState(running), 1);
  EXPECT_EQ(DeleteSoundHandle(running), 0);
  EXPECT_EQ(GetHandleLoadState(running), -1);

  WaitForLoads();
  for (int s : sounds) EXPECT_EQ(GetHandleLoadState(s), 0);
  for (int s : sounds) EXPECT_EQ(CheckSoundHandlePlaying(s), 0);
  for (int s : sounds) EXPECT_EQ(DeleteSoundHandle(s), 0);
  EXPECT_EQ(QueuedMainThreadRequestCount(), 0);
  ExpectNothingLeft();
}

class SoundAsyncProcessorsTest : public SoundAsyncTest, public ::testing::WithParamInterface<int> {
 protected:
  int Processors() const override { return GetParam(); }
};

// Loads of the same file at once, memory sounds and streams, while another thread deletes
// half of them (queued, running or loaded) and the main loop pumps and plays one.
TEST_P(SoundAsyncProcessorsTest, ConcurrentLoadsOfOneFileAndDeletionsFromAnotherThreadAreSafe) {
  const auto pcm = Signal(11025, 2);
  const std::string path = Write("c.wav", Wave16(2, 44100, pcm));
  const int playing = Load(path, 3, 0);
  ASSERT_EQ(PlaySoundHandle(playing, KY_PLAYTYPE_LOOP, 1), 0);
  std::vector<int> sounds;
  for (int i = 0; i < 24; ++i) sounds.push_back(Load(path, i % 3 == 0 ? 0 : i % 3 + 1, 1, 2));
  for (int s : sounds) ASSERT_GE(s, 0);
  std::atomic<bool> done{false};
  std::vector<int> results(sounds.size(), 1);
  std::thread deleter([&] {
    for (size_t i = 0; i < sounds.size(); i += 2) results[i] = DeleteSoundHandle(sounds[i]);
    done = true;
  });
  for (int i = 0; i < 2000000 && (!done || GetAsyncLoadCount() > 0); ++i) {
    PumpMessages();
    DSoundTestRender(64);
    Sleep(0);
  }
  deleter.join();
  WaitForLoads();
  for (size_t i = 0; i < sounds.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(results[i], 0);
      EXPECT_EQ(GetHandleLoadState(sounds[i]), -1);
    } else {
      EXPECT_EQ(GetHandleLoadState(sounds[i]), 0);
      EXPECT_EQ(GetSoundLengthTime(sounds[i]), 250);
      EXPECT_EQ(DeleteSoundHandle(sounds[i]), 0);
    }
  }
  EXPECT_EQ(DeleteSoundHandle(playing), 0);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Processors, SoundAsyncProcessorsTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// Ending the library with sound loads queued and running withdraws or waits for them all and
// frees everything they made.
TEST_F(SoundAsyncTest, EndLibraryWithSoundLoadsOutstandingLeavesNoBlock) {
  const std::string path = Write("e.wav", Wave16(2, 44100, Signal(4410, 2)));
  for (int i = 0; i < 36; ++i) ASSERT_GE(Load(path, i % 3 == 0 ? 0 : i % 3 + 1, 1, 1 + i % 4), 0);
  // Let a few loads finish and others start.
  for (int i = 0; i < 10; ++i) PumpMessages();
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(GetAsyncLoadCount(), 0);
  EXPECT_EQ(DSoundTestBufferCount(), 0);
  int64_t sizeAfter = 0;
  int blocksAfter = 0;
  MemGetTotals(&sizeAfter, &blocksAfter);
  EXPECT_EQ(blocksAfter, blocksBefore_) << "blocks left after the end";
  EXPECT_EQ(sizeAfter, sizeBefore_);
}

}  // namespace
