// Stream sounds: the ring's fills as the description numbers them, playing once, looping
// sample-exact without a gap, stopping and resuming, sources added, shared rings, the sound
// thread, and the short-data fault that once hung the refresh.
#include "tests/sound/sound_test_support.h"

#include <thread>

namespace soundtest {
namespace {

class StreamSound : public SoundTest {
 protected:
  static std::vector<int16_t> Pull(int frames) { return soundtest::PullMixed(frames); }
};

TEST_F(StreamSound, FirstFillAndStepsFollowTheRingArithmetic) {
  const auto pcm = Signal(44100 * 3, 2);
  const int h = Load(Write("s.wav", Wave16(2, 44100, pcm)), 3);
  ASSERT_GE(h, 0);
  SoundRecord* r = SoundLookup(h);
  EXPECT_EQ(r->streamFlag, 1);
  EXPECT_EQ(r->ringSize, 176400);
  EXPECT_EQ(r->writePosition, 132300);  // the first fill
  EXPECT_EQ(r->refillBoundary, 0);
  EXPECT_EQ(GetSoundLengthTime(h), 3000);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  // A cursor already 0.125 s in: the lead is 0.625 s, topped up to 0.75 s.
  DSoundTestRender(5512);
  ASSERT_EQ(RefreshStreamSound(h, 0), 0);
  const int w = r->writePosition;
  EXPECT_EQ(w, 132300 + 22048);
  EXPECT_EQ(r->refillBoundary, w - 132300);
  // No cursor movement: a full lead gets one normal step of an eighth of a second.
  ASSERT_EQ(RefreshStreamSound(h, 0), 0);
  EXPECT_EQ(r->writePosition, w + 22048);
  EXPECT_EQ(r->refillBoundary, w + 22048 - 132300);
  // Ahead of the zone (more than 0.75 s written): nothing is written.
  ASSERT_EQ(RefreshStreamSound(h, 0), -1);
}

TEST_F(StreamSound, PlaysOnceSampleExactAndStopsAfterTheEnd) {
  for (int kind : {2, 3}) {
    const auto pcm = Signal(22050, 2);  // half a second
    const int h = Load(Write("half.wav", Wave16(2, 44100, pcm)), kind);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
    const auto out = Pull(44100 * 2);
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << "kind " << kind << " at " << i;
    for (size_t i = pcm.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "kind " << kind << " at " << i;
    EXPECT_EQ(IsStreamSoundPlaying(h), 0) << kind;
    EXPECT_EQ(CheckSoundHandlePlaying(h), 0) << kind;
    DeleteSoundHandle(h);
  }
}

TEST_F(StreamSound, LoopsWithoutAGapAndTheTimeStartsAgain) {
  const auto pcm = Signal(30000, 2);  // 0.68 s: shorter than the ring, longer than a step
  const int h = Load(Write("loop.wav", Wave16(2, 44100, pcm)), 3);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_LOOP, 1), 0);
  std::vector<int16_t> out;
  int lastTime = -1;
  bool restarted = false;
  const int length = GetSoundLengthTime(h);
  for (int n = 0; n < 100; ++n) {
    const auto part = Pull(1323);
    out.insert(out.end(), part.begin(), part.end());
    const int t = GetSoundHandleTime(h);
    EXPECT_LE(t, length);
    if (t < lastTime) restarted = true;
    lastTime = t;
  }
  EXPECT_TRUE(restarted);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pcm[i % pcm.size()]) << i;
  EXPECT_EQ(IsStreamSoundPlaying(h), 1);
}

TEST_F(StreamSound, StopResumeAndFromTheTop) {
  const auto pcm = Signal(44100 * 2, 2);
  const int h = Load(Write("s.wav", Wave16(2, 44100, pcm)), 3);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  auto first = Pull(10000);
  EXPECT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 0), -1);  // already playing
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(h), 0);
  const auto quiet = Pull(2000);
  EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 0), 0);
  const auto next = Pull(50000);
  first.insert(first.end(), next.begin(), next.end());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], pcm[i]) << i;
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  const auto again = Pull(5000);
  for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], pcm[i]) << i;
}

TEST_F(StreamSound, PausedWithTheWindowItGoesOnWhereItWas) {
  const auto pcm = Signal(44100 * 2, 2);
  const int h = Load(Write("p.wav", Wave16(2, 44100, pcm)), 3);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  auto out = Pull(20000);
  FrameHooksTable().pauseMedia();
  EXPECT_EQ(CheckSoundHandlePlaying(h), 0);
  const auto quiet = Pull(5000);
  EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0);
  FrameHooksTable().resumeMedia();
  EXPECT_EQ(CheckSoundHandlePlaying(h), 1);
  const auto rest = Pull(30000);
  out.insert(out.end(), rest.begin(), rest.end());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << i;
}

// Streams of compressed files sound exactly as their whole decode, from a file (kind 3) and
// from the file kept in memory (kind 2).
TEST_F(StreamSound, OggVorbisAndMp3StreamAsTheirDecode) {
  const std::string wav = Write("src.wav", Wave16(2, 44100, Signal(44100, 2)));
  std::vector<std::string> files;
  if (HaveTool("oggenc") && RunTool("oggenc -Q " + wav + " -o " + (folder_ / "s.ogg"))) files.push_back(folder_ / "s.ogg");
  if (HaveTool("lame") && RunTool("lame --quiet -b 128 " + wav + " " + (folder_ / "s.mp3"))) files.push_back(folder_ / "s.mp3");
  if (files.empty()) GTEST_SKIP() << "oggenc and lame missing";
  for (const std::string& file : files) {
    MemConverter whole(ReadBytes(file));
    ASSERT_TRUE(whole.opened()) << file;
    const auto expected = whole.DecodeAll();
    for (int kind : {2, 3}) {
      const int h = Load(file, kind);
      ASSERT_GE(h, 0) << file;
      ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
      const auto out = Pull((int)expected.size() / 2 + 30000);
      for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << file << " kind " << kind << " at " << i;
      EXPECT_EQ(IsStreamSoundPlaying(h), 0);
      DeleteSoundHandle(h);
    }
  }
}

TEST_F(StreamSound, SourcesAddedInOrderAndWhatIsRefused) {
  const auto a = Signal(8000, 2), b = Signal(6000, 2, 44100, 3000);
  const std::string fa = Write("a.wav", Wave16(2, 44100, a)), fb = Write("b.wav", Wave16(2, 44100, b));
  const std::string other = Write("c.wav", Wave16(2, 22050, b));
  const int h = Load(fa, 3);
  SoundCreateSettings s;
  GetDefaultSoundSettings(&s);
  ASSERT_EQ(LoadStreamSoundFile(&s, fb.c_str(), 1, h, 3, -1, 0), 0);  // b plays twice
  EXPECT_EQ(LoadStreamSoundFile(&s, other.c_str(), 0, h, 3, -1, 0), -1);
  EXPECT_TRUE(LogHas("フォーマットの違う音声データは同時に使うことは出来ません"));
  ASSERT_EQ(LoadStreamSoundFile(&s, fa.c_str(), 0, h, 2, -1, 0), 0);
  EXPECT_EQ(LoadStreamSoundFile(&s, fa.c_str(), 0, h, 3, -1, 0), -1);
  EXPECT_TRUE(LogHas("ストリーム風サウンドの制御データ領域がいっぱいです"));
  SoundRecord* r = SoundLookup(h);
  EXPECT_EQ(r->sourceCount, 3);
  EXPECT_EQ(r->totalLength, 8000 + 6000 + 8000);
  // A memory sound takes no sources.
  const int m = Load(fa);
  EXPECT_EQ(LoadStreamSoundFile(&s, fa.c_str(), 0, m, 3, -1, 0), -1);
  EXPECT_TRUE(LogHas("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound"));

  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(LoadStreamSoundFile(&s, fa.c_str(), 0, h, 3, -1, 0), -1);
  EXPECT_TRUE(LogHas("既に再生中のストリームサウンドデータにデータを追加しようとしました"));
  std::vector<int16_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), a.begin(), a.end());
  const auto out = Pull(44100);
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(out[expected.size()], 0);
}

TEST_F(StreamSound, EightBitSilenceIs127) {
  std::string data(4000, '\x90');
  const std::string wav = Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8000, 1, 8)) + Chunk("data", data));
  const int h = Load(Write("e.wav", wav), 3);
  SoundRecord* r = SoundLookup(h);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  Pull(10000);  // past the end of the data: silence written behind it
  SoundBuffer* ring = &r->buffers[0];
  void *r1, *r2;
  DWORD l1, l2;
  ASSERT_EQ(SoundBufferLock(ring, 4000, 500, &r1, &l1, &r2, &l2), 0);
  EXPECT_EQ(static_cast<uint8_t*>(r1)[0], 127);
  EXPECT_EQ(static_cast<uint8_t*>(r1)[499], 127);
  SoundBufferUnlock(ring, r1, l1, r2, l2);
}

TEST_F(StreamSound, SharedRingOnePlayerAtATimeAndDeletePending) {
  const auto a = Signal(44100, 2), b = Signal(44100, 2, 44100, 2000);
  const int owner = Load(Write("a.wav", Wave16(2, 44100, a)), 3);
  const int sharer = Load(Write("b.wav", Wave16(2, 44100, b)), 3, 1, owner);
  ASSERT_GE(sharer, 0);
  EXPECT_EQ(SoundLookup(sharer)->sharedHandle, owner);
  EXPECT_EQ(SoundLookup(owner)->shareCount, 1);
  const int buffers = DSoundTestBufferCount();
  ASSERT_EQ(PlaySoundHandle(owner, KY_PLAYTYPE_BACK, 1), 0);
  auto out = Pull(3000);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], a[i]) << i;
  // The sharer takes the ring: the owner stops, and the sharer's own data sounds from its start.
  ASSERT_EQ(PlaySoundHandle(sharer, KY_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(owner), 0);
  EXPECT_EQ(CheckSoundHandlePlaying(sharer), 1);
  out = Pull(3000);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], b[i]) << i;
  // Deleting the owner keeps its record while the sharer lives; the last sharer takes it along.
  EXPECT_EQ(DeleteSoundHandle(owner), 0);
  ASSERT_NE(SoundLookup(owner), nullptr);
  EXPECT_EQ(SoundLookup(owner)->deletePending, 1);
  EXPECT_EQ(DSoundTestBufferCount(), buffers);
  EXPECT_EQ(DeleteSoundHandle(sharer), 0);
  EXPECT_EQ(SoundLookup(owner), nullptr);
  EXPECT_EQ(DSoundTestBufferCount(), buffers - 1);
}

// A data chunk that claims more than the file holds, or a header with 0 bytes per second,
// once made the refresh read nothing for ever under the sound lock.
TEST_F(StreamSound, ShortDataAndZeroBytesPerSecondEndTheStream) {
  const auto pcm = Signal(5000, 2);
  std::string data(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  const std::string lying = Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16)) + "data" +
                                 std::string("\x00\x00\x10\x00", 4) + data);  // 1 MiB claimed
  const std::string zeroRate = Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 0, 4, 16)) + Chunk("data", data));
  for (const std::string* wav : {&lying, &zeroRate}) {
    const int h = Load(Write("short.wav", *wav), 3);
    ASSERT_GE(h, 0);
    ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
    const auto out = Pull(44100);
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << i;
    EXPECT_EQ(IsStreamSoundPlaying(h), 0);
    DeleteSoundHandle(h);
  }
}

// The whole library on a two-processor machine: the sound thread keeps the stream filled,
// and termination waits for it even when the pump already reports the end.
TEST(StreamSoundThread, TheThreadFillsAndTerminationJoinsIt) {
  PlatformTestResetAll();
  Folder folder;
  const auto pcm = Signal(44100 * 2, 2);
  WriteBytes(folder / "t.wav", Wave16(2, 44100, pcm));
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  PlatformTestSetProcessorCount(2);
  DSoundTestSetManualClock(true);
  // No window: tests running side by side would otherwise meet as second instances.
  SetNoWindowMode(1);
  SetLeaveOutGraphics(1);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_NE(Snd().thread, nullptr);
  SoundCreateSettings s;
  GetDefaultSoundSettings(&s);
  s.streamKind = 3;
  const int h = LoadSoundMemBase(&s, (folder / "t.wav").c_str(), 1, -1, 0, 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(PlaySoundHandle(h, KY_PLAYTYPE_BACK, 1), 0);
  std::vector<int16_t> out;
  for (int n = 0; n < 40; ++n) {  // 40 steps of 30 ms of audio
    const auto part = DSoundTestRender(1323);
    out.insert(out.end(), part.begin(), part.end());
    // The thread refreshes every 30 ms; the ring's lead (0.75 s, 25 steps) carries the stream
    // over a thread that is held up now and then.
    Sleep(35);
  }
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pcm[i]) << i;
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(Snd().thread, nullptr);
  EXPECT_EQ(Snd().threadStop.load(), 2);
  PlatformTestResetAll();
}

}  // namespace
}  // namespace soundtest
