// The sound system and memory sounds through the mixer's manual clock: start-up and its log,
// what a play sounds like (volume, pan, frequency, loops, two sounds), buffers in turn, times,
// pausing with the window, and the fall-back to a stream for long data.
#include "tests/sound/sound_test_support.h"

#include <atomic>
#include <thread>

namespace soundtest {
namespace {

class MemorySound : public SoundTest {};

TEST_F(MemorySound, StartUpWritesItsReportAndTerminationItsLine) {
  const std::string log = Log();
  for (const char* line : {"DirectSound の初期化を行います", "DirectSound インターフェースの取得を行います....  成功",
                           "DirectSound デバイスを列挙します", "モジュール名:", "ドライバ記述:Primary Sound Driver",
                           "最大サンプリングレート:200.00KHz 最小サンプリングレート:0.10KHz",
                           "総サウンドメモリ領域:0.00KB 空きサウンドメモリ領域:0.00KB", "利用可能サンプリング精度",
                           " プライマリ １６bit = OK  ８bit = OK", " セカンダリ MONO = OK  STEREO = OK",
                           "DirectSound の初期化は正常に終了しました"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The silent buffer: 400 bytes looping, so one buffer plays before any sound does.
  EXPECT_EQ(DSoundTestPlayingCount(), 1);
  EXPECT_EQ(InitializeSound(), -1);  // already up
  EXPECT_EQ(TerminateSound(), 0);
  EXPECT_TRUE(LogHas("DirectSound の終了処理は正常に終了しました"));
  EXPECT_EQ(DSoundTestBufferCount(), 0);
  EXPECT_EQ(TerminateSound(), -1);
  EXPECT_EQ(PlaySoundHandle(0, 1, 1), -1);  // down: every public function fails
}

class MissingDirectSound : public SoundTest {
  bool StartSystem() override { return false; }
};

TEST_F(MissingDirectSound, EachStartUpFailureIsLoggedAndLeavesTheSystemDown) {
  struct Row {
    const char* name;
    void (*arrange)();
    const char* line;
  };
  const Row rows[] = {
      {"no class", [] { PlatformTestSetComClassUnregistered(CLSID_DirectSound, true); },
       "DirectSoundインターフェースの作成に失敗しました"},
      {"no device", [] { DSoundTestFaults f; f.failInitialize = true; DSoundTestSetFaults(f); },
       "初期化に失敗しました"},
      {"level", [] { DSoundTestFaults f; f.failCooperativeLevel = true; DSoundTestSetFaults(f); },
       "DirectSoundの協調レベルの設定に失敗しました"},
      {"primary", [] { DSoundTestFaults f; f.failPrimaryBuffer = true; DSoundTestSetFaults(f); },
       "DirectSoundのプライマリサウンドバッファの作成に失敗しました"},
  };
  for (const Row& row : rows) {
    PlatformTestResetAll();
    DSoundTestSetManualClock(true);
    row.arrange();
    EXPECT_EQ(InitializeSound(), -1) << row.name;
    EXPECT_TRUE(LogHas(row.line)) << row.name;
    EXPECT_FALSE(SoundSystemUp()) << row.name;
    EXPECT_EQ(DSoundTestBufferCount(), 0) << row.name;
  }
  // A failed SetFormat only logs.
  PlatformTestResetAll();
  DSoundTestSetManualClock(true);
  DSoundTestFaults f;
  f.failPrimarySetFormat = true;
  DSoundTestSetFaults(f);
  EXPECT_EQ(InitializeSound(), 0);
  EXPECT_TRUE(LogHas("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました"));
}

TEST_F(MissingDirectSound, DirectMusicIsNotAvailableAndMusicModeZeroIsTaken) {
  SndSettings().musicMode = 1;
  EXPECT_EQ(InitializeSound(), 0);
  EXPECT_TRUE(LogHas("DirectMusicLoader8 オブジェクトの作成に失敗しました"));
  EXPECT_TRUE(LogHas("前バージョンでの初期化処理に移ります"));
  EXPECT_EQ(SndSettings().musicMode, 0);
}

TEST_F(MemorySound, PlaysTheSamplesOfTheFile) {
  const auto pcm = Signal(4410, 2);
  const int h = Load(Write("a.wav", Wave16(2, 44100, pcm)));
  ASSERT_GE(h, 0);
  EXPECT_EQ(GetSoundLengthTime(h), 100);
  EXPECT_EQ(CheckSoundHandlePlaying(h), 0);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(h), 1);
  const auto out = DSoundTestRender(5000);
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << i;
  for (size_t i = pcm.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(CheckSoundHandlePlaying(h), 0);
  EXPECT_EQ(DeleteSoundHandle(h), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(h), -1);
  EXPECT_EQ(GetSoundHandleTime(h), -1);
}

TEST_F(MemorySound, VolumePanFrequencyAndTwoSoundsMixed) {
  std::vector<int16_t> flat(2000, 8000);  // mono, 2000 frames
  const int a = Load(Write("flat.wav", Wave16(1, 44100, flat)));
  const auto pcm = Signal(1000, 2);
  const int b = Load(Write("sig.wav", Wave16(2, 44100, pcm)));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  SetSoundHandleVolume(a, -1200);
  SetSoundHandlePan(a, -10000);  // all left
  PlaySoundHandle(a, KY_PLAYTYPE_BACK, 1);
  PlaySoundHandle(b, KY_PLAYTYPE_BACK, 1);
  const auto out = DSoundTestRender(1000);
  const double left = 8000 * std::pow(10.0, -1200 / 2000.0);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_NEAR(out[2 * i], std::clamp(std::lrint(left) + pcm[2 * i], -32768L, 32767L), 1) << i;
    ASSERT_EQ(out[2 * i + 1], pcm[2 * i + 1]) << i;
  }
  StopSoundHandle(a);
  // Twice the frequency: the sound lasts half as long and skips every other frame.
  SetSoundHandleFrequency(b, 88200);
  PlaySoundHandle(b, KY_PLAYTYPE_BACK, 1);
  const auto fast = DSoundTestRender(600);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(fast[2 * i], pcm[4 * i]) << i;
  for (int i = 500; i < 600; ++i) ASSERT_EQ(fast[2 * i], 0) << i;
  EXPECT_EQ(SetSoundHandleFrequency(b, 50), -1);
}

TEST_F(MemorySound, LoopsUntilStoppedAndResumesWhereItStopped) {
  const auto pcm = Signal(300, 2);
  const int h = Load(Write("loop.wav", Wave16(2, 44100, pcm)));
  PlaySoundHandle(h, KY_PLAYTYPE_LOOP, 1);
  auto out = DSoundTestRender(750);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(out[i], pcm[i % 600]) << i;
  EXPECT_EQ(GetSoundHandleTime(h), (int)(150 * 1000 / 44100));
  StopSoundHandle(h);
  EXPECT_EQ(CheckSoundHandlePlaying(h), 0);
  out = DSoundTestRender(10);
  EXPECT_EQ(out[0], 0);
  // One buffer: from-the-top 0 goes on at frame 150, from-the-top 1 at 0.
  PlaySoundHandle(h, KY_PLAYTYPE_BACK, 0);
  out = DSoundTestRender(10);
  EXPECT_EQ(out[0], pcm[300]);
  StopSoundHandle(h);
  PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1);
  out = DSoundTestRender(10);
  EXPECT_EQ(out[0], pcm[0]);
}

TEST_F(MemorySound, FifteenBuffersAreTenUsedInTurn) {
  const auto pcm = Signal(44100, 1);
  const int before = DSoundTestBufferCount();
  const int h = Load(Write("ten.wav", Wave16(1, 44100, pcm)), 0, 15);
  ASSERT_GE(h, 0);
  EXPECT_EQ(DSoundTestBufferCount() - before, 10);
  SoundRecord* r = SoundLookup(h);
  ASSERT_NE(r, nullptr);
  const int playing = DSoundTestPlayingCount();
  std::vector<int> used;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 0), 0);
    used.push_back(r->currentBuffer);
    DSoundTestRender(100);
  }
  EXPECT_EQ(used, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
  EXPECT_EQ(DSoundTestPlayingCount() - playing, 10);
  // The 11th play reaches buffer 1 again: left sounding with from-the-top 0 ...
  DWORD before1 = 0;
  r->buffers[1].buffer->GetCurrentPosition(&before1, nullptr);
  EXPECT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 0), 0);
  DWORD after1 = 0;
  r->buffers[1].buffer->GetCurrentPosition(&after1, nullptr);
  EXPECT_EQ(after1, before1);
  // ... restarted with from-the-top 1.
  EXPECT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  r->buffers[r->currentBuffer].buffer->GetCurrentPosition(&after1, nullptr);
  EXPECT_EQ(after1, 0u);
  DeleteSoundHandle(h);
  EXPECT_EQ(DSoundTestBufferCount(), before);
}

TEST_F(MemorySound, PausingWithTheWindowResumesExactlyWhatWasSounding) {
  const auto pcm = Signal(44100, 2);
  const int a = Load(Write("a.wav", Wave16(2, 44100, pcm)));
  const int b = Load(Write("b.wav", Wave16(2, 44100, pcm)));
  const int c = Load(Write("c.wav", Wave16(2, 44100, pcm)));
  PlaySoundHandle(a, KY_PLAYTYPE_LOOP, 1);
  PlaySoundHandle(b, KY_PLAYTYPE_BACK, 1);
  DSoundTestRender(100);
  ASSERT_NE(FrameHooksTable().pauseMedia, nullptr);
  FrameHooksTable().pauseMedia();
  EXPECT_EQ(CheckSoundHandlePlaying(a), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(b), 0);
  StopSoundHandle(b);  // stopped by the application while inactive: stays stopped
  FrameHooksTable().resumeMedia();
  EXPECT_EQ(CheckSoundHandlePlaying(a), 1);
  EXPECT_EQ(CheckSoundHandlePlaying(b), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(c), 0);
  // Resumed with its loop flag and where it was.
  SoundRecord* r = SoundLookup(a);
  EXPECT_EQ(r->buffers[r->currentBuffer].loop, 1);
  DWORD play = 0;
  r->buffers[r->currentBuffer].buffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 400u);
}

TEST_F(MemorySound, PlayTypeZeroReturnsWhenTheSoundHasEnded) {
  const int h = Load(Write("a.wav", Wave16(2, 44100, Signal(4410, 2))));
  // The mixer's clock is the test's: another thread plays the sound to its end.
  std::atomic<bool> rendered{false};
  std::thread clock([&] {
    while (CheckSoundHandlePlaying(h) != 1) std::this_thread::yield();
    DSoundTestRender(5000);
    rendered = true;
  });
  EXPECT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_NORMAL, 1), 0);
  // Only the render ends the sound, so it is over as the play returns; the render call itself
  // may still be on its way out, so its flag is read after the join.
  EXPECT_EQ(CheckSoundHandlePlaying(h), 0);
  clock.join();
  EXPECT_TRUE(rendered.load());
}

// Formats taken from files: 8/16/24/32-bit PCM with 1 to 8 channels play; others are refused
// at load with a log line instead of ending the process when their ring cannot be made.
TEST_F(MemorySound, PcmFormatsFromFiles) {
  struct Row {
    int channels, bits, rate;
    bool loads;
  };
  const Row rows[] = {{1, 8, 11025, true},  {2, 16, 22050, true}, {6, 24, 48000, true}, {8, 32, 44100, true},
                      {2, 12, 44100, false}, {9, 16, 44100, false}, {1, 16, 50, false}, {1, 64, 8000, false}};
  for (const Row& row : rows) {
    for (int kind : {0, 3}) {
      const int align = row.channels * row.bits / 8;
      std::string data((size_t)align * 200, '\x10');
      const std::string wav = Riff(Chunk("fmt ", FmtBody(1, row.channels, row.rate, row.rate * align, align, row.bits)) +
                                   Chunk("data", data));
      const std::string name = "f" + std::to_string(row.channels) + "_" + std::to_string(row.bits) + ".wav";
      const int h = Load(Write(name, wav), kind);
      EXPECT_EQ(h >= 0, row.loads) << row.channels << "ch " << row.bits << "bit kind " << kind;
      if (h >= 0) {
        EXPECT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
        DSoundTestRender(10);
        DeleteSoundHandle(h);
      }
    }
  }
  EXPECT_TRUE(LogHas("対応していないＰＣＭフォーマットです"));
}

TEST_F(MemorySound, LongDataBecomesAStreamOfItsFile) {
  // 8 kHz 8-bit mono keeps the files small; whole seconds are compared.
  auto wave = [](int frames) {
    return Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8000, 1, 8)) + Chunk("data", std::string((size_t)frames, '\x80')));
  };
  const int longer = Load(Write("181.wav", wave(181 * 8000)));
  const int shorter = Load(Write("180_9.wav", wave(180 * 8000 + 7200)));
  ASSERT_GE(longer, 0);
  ASSERT_GE(shorter, 0);
  EXPECT_EQ(SoundLookup(longer)->streamFlag, 1);
  EXPECT_EQ(SoundLookup(shorter)->streamFlag, 0);
  EXPECT_EQ(GetSoundLengthTime(longer), 181000);
  EXPECT_EQ(GetSoundLengthTime(shorter), 180900);
}

TEST_F(MemorySound, MissingAndUnreadableFilesAreLogged) {
  EXPECT_EQ(Load(folder_ / "none.wav"), -1);
  EXPECT_TRUE(LogHas("右記のファイルのオープンに失敗しました"));
  EXPECT_TRUE(LogHas("右記の音声ファイルのロードに失敗しました_1"));
  EXPECT_EQ(Load(Write("junk.wav", std::string(300, 'x'))), -1);
  EXPECT_TRUE(LogHas("音声ファイルのＰＣＭへの変換に失敗しました"));
  EXPECT_TRUE(LogHas("右記の音声ファイルのロードに失敗しました_2"));
  EXPECT_EQ(Load(folder_ / "none.wav", 3), -1);
  EXPECT_TRUE(LogHas("右記のＷＡＶファイルのロードに失敗しました"));
}

}  // namespace
}  // namespace soundtest
