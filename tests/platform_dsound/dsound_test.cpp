// DirectSound over the mixer: buffers, cursors, locks, duplicates, controls and the mix, with
// the manual clock so that every sample is where the test put it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/testing.h"

namespace {

// Builds a PCM format whose block size and byte rate follow from the other fields. It checks
// nothing, so the creation test can ask for 12 bits or nine channels and leave the refusal to
// DirectSound.
WAVEFORMATEX Pcm(int channels, int rate, int bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = (WORD)channels;
  f.nSamplesPerSec = (DWORD)rate;
  f.wBitsPerSample = (WORD)bits;
  f.nBlockAlign = (WORD)(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  return f;
}

// Gives each test a DirectSound object on the manual clock, where time moves only when
// DSoundTestRender is called. The clock is set before the object is created so that no other
// output starts mixing. Tests release their own buffers; TearDown releases only ds_, which is null
// if creation failed.
class DSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformTestResetAll();
    DSoundTestSetManualClock(true);
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    if (ds_) ds_->Release();
    PlatformTestResetAll();
  }

  // A buffer holding these bytes.
  IDirectSoundBuffer* Make(const WAVEFORMATEX& f, const void* bytes, DWORD size,
                           DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC) {
    DSBUFFERDESC d{};
    d.dwSize = DSBUFFERDESC_SIZE_32BIT;
    d.dwFlags = flags;
    d.dwBufferBytes = size;
    // The descriptor wants a pointer to a format that is not const, so it gets a local copy.
    WAVEFORMATEX copy = f;
    d.lpwfxFormat = &copy;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    if (!b) return nullptr;
    void *r1, *r2;
    DWORD l1, l2;
    EXPECT_EQ(b->Lock(0, size, &r1, &l1, &r2, &l2, 0), DS_OK);
    // Locking the whole buffer from offset 0 never crosses the end, so the first region covers
    // everything and the second needs no copy.
    std::memcpy(r1, bytes, l1);
    EXPECT_EQ(b->Unlock(r1, l1, r2, l2), DS_OK);
    return b;
  }

  IDirectSound* ds_ = nullptr;
};

// Makes samples that differ from their neighbours, so a dropped or swapped sample is noticed. With
// step 7 they go -15000, -14993 and so on, and start over after 30000, staying between -15000 and
// 14999, well inside 16 bits.
std::vector<int16_t> Ramp(int frames, int channels, int step = 7) {
  std::vector<int16_t> v((size_t)frames * channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (int16_t)((int)(i * step) % 30000 - 15000);
  return v;
}

TEST_F(DSoundTest, EnumerationListsThePrimaryDriverFirst) {
  std::vector<std::pair<bool, std::string>> list;
  DirectSoundEnumerateA(
      [](GUID* guid, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
        auto* v = static_cast<std::vector<std::pair<bool, std::string>>*>(context);
        // The primary driver is the entry with a null GUID, so the flag records that. The
        // description is copied into a string during the callback.
        v->push_back({guid == nullptr, description});
        return TRUE;
      },
      &list);
  ASSERT_GE(list.size(), 2u);
  EXPECT_TRUE(list[0].first);
  EXPECT_EQ(list[0].second, "Primary Sound Driver");
  EXPECT_FALSE(list[1].first);
}

TEST_F(DSoundTest, CreationRefusesWhatDirectSoundRefuses) {
  struct Row {
    const char* name;
    WAVEFORMATEX format;
    DWORD bytes;
    HRESULT expected;
  };
  // 16-bit stereo needs 4 bytes a block, so 3 contradicts the other fields.
  WAVEFORMATEX badAlign = Pcm(2, 44100, 16);
  badAlign.nBlockAlign = 3;
  WAVEFORMATEX adpcm = Pcm(1, 22050, 16);
  adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
  // Each refused row has one thing wrong. The last two rows guard the other side: 24-bit
  // six-channel sound, 18 bytes a block, and 32-bit mono must both be accepted.
  const Row rows[] = {
      {"12-bit", Pcm(1, 44100, 12), 1000, DSERR_BADFORMAT},
      {"nine channels", Pcm(9, 44100, 16), 1800, DSERR_BADFORMAT},
      {"block align", badAlign, 1000, DSERR_BADFORMAT},
      {"compressed", adpcm, 1000, DSERR_BADFORMAT},
      {"rate 50 Hz", Pcm(1, 50, 16), 1000, DSERR_BADFORMAT},
      {"no bytes", Pcm(2, 44100, 16), 0, DSERR_INVALIDPARAM},
      {"24-bit six channels", Pcm(6, 48000, 24), 1800, DS_OK},
      {"32-bit mono", Pcm(1, 8000, 32), 400, DS_OK},
  };
  for (const Row& row : rows) {
    DSBUFFERDESC d{};
    d.dwSize = DSBUFFERDESC_SIZE_32BIT;
    d.dwFlags = DSBCAPS_STATIC;
    d.dwBufferBytes = row.bytes;
    WAVEFORMATEX f = row.format;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), row.expected) << row.name;
    if (b) b->Release();
  }
  // The primary buffer takes no size and no format.
  DSBUFFERDESC p{};
  p.dwSize = DSBUFFERDESC_SIZE_32BIT;
  p.dwFlags = DSBCAPS_PRIMARYBUFFER;
  // A primary buffer with a size is refused even though its flags are valid.
  p.dwBufferBytes = 100;
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(&p, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DSoundTest, UnityGainStereoComesOutSampleForSample) {
  const auto pcm = Ramp(1000, 2);
  // 1000 stereo frames of 4 bytes each. Rendering 1200 frames leaves 200 frames, or 400 samples,
  // that must be silent.
  IDirectSoundBuffer* b = Make(Pcm(2, 44100, 16), pcm.data(), 4000);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  const auto out = DSoundTestRender(1200);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], pcm[i]) << i;
  for (int i = 2000; i < 2400; ++i) ASSERT_EQ(out[i], 0) << i;
  // It ended: not playing, and its position is back at the start.
  DWORD status = 1, play = 1, write = 1;
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(play, 0u);
  b->Release();
}

TEST_F(DSoundTest, LoopingWrapsWithoutAGap) {
  const auto pcm = Ramp(300, 2);
  IDirectSoundBuffer* b = Make(Pcm(2, 44100, 16), pcm.data(), 1200);
  b->Play(0, 0, DSBPLAY_LOOPING);
  const auto out = DSoundTestRender(1000);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(out[i], pcm[i % 600]) << i;
  DWORD status = 0, play = 0;
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(status, (DWORD)(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  // 1000 frames are three rounds of 300 and 100 more, so the play cursor stands at 100 * 4 = 400
  // bytes.
  EXPECT_EQ(play, (1000u % 300u) * 4u);
  b->Release();
}

TEST_F(DSoundTest, VolumePanAndFrequency) {
  std::vector<int16_t> pcm(2000, 10000);
  IDirectSoundBuffer* b = Make(Pcm(1, 44100, 16), pcm.data(), 4000);
  ASSERT_EQ(b->SetVolume(-600), DS_OK);
  ASSERT_EQ(b->SetPan(2000), DS_OK);  // right: the left side loses 20 dB more
  b->Play(0, 0, 0);
  auto out = DSoundTestRender(10);
  // Volume and pan are in hundredths of a decibel, so the factor is 10 to the power of value /
  // 2000. At -600 the 10000 becomes about 5012 on the right, and the further 20 dB take the left
  // down to about 501.
  const double v = 10000 * std::pow(10.0, -600 / 2000.0);
  EXPECT_NEAR(out[0], v * std::pow(10.0, -2000 / 2000.0), 1.0);
  EXPECT_NEAR(out[1], v, 1.0);
  // Volume can only attenuate, so anything above 0 is refused. Pan goes from -10000 to 10000.
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetPan(-10001), DSERR_INVALIDPARAM);
  b->Stop();
  b->Release();

  // Half the rate: every source frame lasts two output frames, the odd ones halfway between.
  std::vector<int16_t> ramp(400);
  for (int i = 0; i < 400; ++i) ramp[i] = (int16_t)(i * 10);
  b = Make(Pcm(1, 44100, 16), ramp.data(), 800);
  ASSERT_EQ(b->SetFrequency(22050), DS_OK);
  DWORD f = 0;
  b->GetFrequency(&f);
  EXPECT_EQ(f, 22050u);
  b->Play(0, 0, 0);
  out = DSoundTestRender(100);
  for (int k = 0; k < 50; ++k) {
    // Output is stereo, so source frame k lands at index 4 * k and the interpolated one after it
    // at 4 * k + 2. For k = 3 these are 30 and 35, halfway to the next sample, 40.
    EXPECT_EQ(out[4 * k], k * 10) << k;
    EXPECT_EQ(out[4 * k + 2], k * 10 + 5) << k;
  }
  // DSBFREQUENCY_ORIGINAL goes back to the rate of the buffer's own format, which GetFrequency
  // then reports as 44100.
  ASSERT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  b->GetFrequency(&f);
  EXPECT_EQ(f, 44100u);
  EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(DSoundTest, ControlsTheBufferWasNotMadeWithAreRefused) {
  std::vector<int16_t> pcm(100);
  IDirectSoundBuffer* b = Make(Pcm(1, 44100, 16), pcm.data(), 200, DSBCAPS_STATIC);
  // The values are all valid ones, so each refusal can only come from the flag missing at
  // creation.
  EXPECT_EQ(b->SetVolume(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(b->SetPan(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(b->SetFrequency(0), DSERR_CONTROLUNAVAIL);
  b->Release();
}

TEST_F(DSoundTest, EightBitMonoAndTwoBuffersMixed) {
  std::vector<uint8_t> eight = {128, 129, 127, 255, 0};
  IDirectSoundBuffer* a = Make(Pcm(1, 44100, 8), eight.data(), 5);
  std::vector<int16_t> other = {100, -100, 1000, -1000, 32000, 32000, 0, 0, 5, 5};
  IDirectSoundBuffer* b = Make(Pcm(2, 44100, 16), other.data(), 20);
  a->Play(0, 0, 0);
  b->Play(0, 0, 0);
  const auto out = DSoundTestRender(5);
  // 8-bit samples are unsigned with silence at 128, so each becomes (value - 128) * 256: 129 gives
  // 256 and 0 gives -32768. The mono buffer goes to both sides; in frame 1 that makes 256 + 1000 =
  // 1256 on the left and 256 - 1000 = -744 on the right.
  const int expected8[5] = {0, 256, -256, 127 * 256, -128 * 256};
  for (int i = 0; i < 5; ++i) {
    const int l = std::clamp(expected8[i] + other[2 * i], -32768, 32767);
    const int r = std::clamp(expected8[i] + other[2 * i + 1], -32768, 32767);
    EXPECT_EQ(out[2 * i], l) << i;
    EXPECT_EQ(out[2 * i + 1], r) << i;
  }
  a->Release();
  b->Release();
}

TEST_F(DSoundTest, LockGivesTwoRegionsAcrossTheEnd) {
  std::vector<int16_t> zero(200);
  IDirectSoundBuffer* b = Make(Pcm(2, 44100, 16), zero.data(), 400);
  void *r1, *r2;
  DWORD l1, l2;
  // 100 bytes from offset 360 in a buffer of 400: 40 fit before the end and the other 60 continue
  // at the start.
  ASSERT_EQ(b->Lock(360, 100, &r1, &l1, &r2, &l2, 0), DS_OK);
  EXPECT_EQ(l1, 40u);
  EXPECT_EQ(l2, 60u);
  std::memset(r1, 0x11, l1);
  std::memset(r2, 0x22, l2);
  ASSERT_EQ(b->Unlock(r1, l1, r2, l2), DS_OK);
  ASSERT_EQ(b->Lock(0, 400, &r1, &l1, &r2, &l2, 0), DS_OK);
  const uint8_t* p = static_cast<uint8_t*>(r1);
  // Reading the whole buffer back shows where the two regions landed: bytes 0 to 59 came from the
  // second, 360 onward from the first, and byte 60 was not touched.
  EXPECT_EQ(p[0], 0x22);
  EXPECT_EQ(p[59], 0x22);
  EXPECT_EQ(p[60], 0);
  EXPECT_EQ(p[360], 0x11);
  EXPECT_EQ(r2, nullptr);
  b->Unlock(r1, l1, r2, l2);
  // An offset equal to the size is already outside, and a length may not exceed the buffer even
  // though locks wrap.
  EXPECT_EQ(b->Lock(400, 4, &r1, &l1, &r2, &l2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 401, &r1, &l1, &r2, &l2, 0), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(DSoundTest, CursorsAndSetCurrentPosition) {
  std::vector<int16_t> zero(44100 * 2);
  IDirectSoundBuffer* b = Make(Pcm(2, 44100, 16), zero.data(), 44100 * 4);
  // A block is 4 bytes, so 1001 comes down to 1000 and the cursor never points into the middle of
  // a frame.
  ASSERT_EQ(b->SetCurrentPosition(1001), DS_OK);  // rounded down to a block
  DWORD play = 0, write = 0;
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 1000u);
  EXPECT_EQ(write, 1000u);  // stopped: nothing is being mixed
  b->Play(0, 0, DSBPLAY_LOOPING);
  DSoundTestRender(441);
  b->GetCurrentPosition(&play, &write);
  // 441 frames are 10 ms at 44100 Hz, or 1764 bytes, so play is at 2764 and write at 4528.
  EXPECT_EQ(play, 1000u + 441u * 4u);
  EXPECT_EQ(write, play + 441u * 4u);  // the write cursor is 10 ms ahead while playing
  EXPECT_EQ(b->SetCurrentPosition(44100 * 4), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(DSoundTest, DuplicatesShareThePcmAndKeepTheirOwnPosition) {
  const auto pcm = Ramp(100, 2);
  IDirectSoundBuffer* a = Make(Pcm(2, 44100, 16), pcm.data(), 400);
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &b), DS_OK);
  // The volume is changed after duplicating, so the duplicate keeps full volume.
  a->SetVolume(DSBVOLUME_MIN);  // only the duplicate is heard
  // Byte 200 is frame 50, or sample 100 counted over both channels, which is why the output is
  // compared from pcm[100] on.
  b->SetCurrentPosition(200);
  a->Play(0, 0, 0);
  b->Play(0, 0, 0);
  const auto out = DSoundTestRender(50);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], pcm[100 + i]) << i;
  DWORD pa = 0, pb = 0;
  a->GetCurrentPosition(&pa, nullptr);
  b->GetCurrentPosition(&pb, nullptr);
  EXPECT_EQ(pa, 200u);
  EXPECT_EQ(pb, 0u);  // it ended at 50 frames: back to the start
  a->Release();
  // The PCM lives on in the duplicate.
  b->Play(0, 0, 0);
  const auto again = DSoundTestRender(10);
  EXPECT_EQ(again[0], pcm[0]);
  b->Release();
  // With both buffers released nothing may remain, which catches shared PCM that still counts as a
  // buffer.
  EXPECT_EQ(DSoundTestBufferCount(), 0);
}

TEST_F(DSoundTest, FaultSwitches) {
  DSoundTestFaults faults;
  // One secondary buffer may still be created, so Make succeeds and the next creation fails. The
  // duplicate has a switch of its own.
  faults.secondaryBuffersBeforeFailure = 1;
  faults.failDuplicate = true;
  DSoundTestSetFaults(faults);
  std::vector<int16_t> pcm(10);
  IDirectSoundBuffer* a = Make(Pcm(1, 44100, 16), pcm.data(), 20);
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE_32BIT;
  d.dwBufferBytes = 20;
  WAVEFORMATEX f = Pcm(1, 44100, 16);
  d.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  EXPECT_NE(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  EXPECT_NE(ds_->DuplicateSoundBuffer(a, &b), DS_OK);
  a->Release();
  DSoundTestReset();
  // Starts from a fresh structure so that the earlier switches are off and only initialization
  // fails.
  faults = DSoundTestFaults{};
  faults.failInitialize = true;
  DSoundTestSetFaults(faults);
  IDirectSound* other = nullptr;
  EXPECT_EQ(DirectSoundCreate(nullptr, &other, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(other, nullptr);
}

// A writer locking and unlocking while the mixer runs on another thread: every block the
// mixer reads is whole (written under its lock), never a torn mixture.
TEST_F(DSoundTest, LockAndUnlockDoNotRaceTheMixer) {
  std::vector<int16_t> zero(4410 * 2);
  IDirectSoundBuffer* b = Make(Pcm(2, 44100, 16), zero.data(), 4410 * 4);
  b->Play(0, 0, DSBPLAY_LOOPING);
  std::atomic<bool> stop{false};
  std::thread mixer([&] {
    while (!stop.load()) {
      const auto out = DSoundTestRender(256);
      // The writer gives both channels of a frame the same number, so a frame whose sides differ
      // was read in the middle of a write. A failed ASSERT ends only this thread's function.
      for (size_t i = 0; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
    }
  });
  for (int n = 0; n < 300; ++n) {
    void *r1, *r2;
    DWORD l1, l2;
    // The offset moves by 400 bytes, a whole number of frames, and wraps at 17640. For n = 35 it
    // is 14000, so the 4000 bytes split into 3640 at the end and 360 at the start, which exercises
    // the second region too.
    ASSERT_EQ(b->Lock((DWORD)((n * 400) % (4410 * 4)), 4000, &r1, &l1, &r2, &l2, 0), DS_OK);
    auto fill = [n](void* p, DWORD bytes) {
      int16_t* s = static_cast<int16_t*>(p);
      for (DWORD i = 0; i < bytes / 2; ++i) s[i] = (int16_t)n;
    };
    fill(r1, l1);
    if (r2) fill(r2, l2);
    ASSERT_EQ(b->Unlock(r1, l1, r2, l2), DS_OK);
  }
  stop = true;
  // The mixer thread is told to stop and joined before the buffer is released, so it cannot be
  // rendering from it at that point.
  mixer.join();
  b->Release();
}

// The file sink writes a WAVE file of exactly what was mixed.
TEST(DSoundFileSink, WritesTheMixedSamples) {
  PlatformTestResetAll();
  char pattern[] = "/tmp/kysink-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/out.wav";
  const char* old = std::getenv("KYLIB_AUDIO");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // The variable has to be set before DirectSoundCreate, where the output is opened.
  setenv("KYLIB_AUDIO", ("file:" + path).c_str(), 1);
  DSoundTestSetManualClock(true);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  EXPECT_STREQ(DSoundTestOutputKind(), "file");
  const auto pcm = Ramp(500, 2, 13);
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE_32BIT;
  d.dwBufferBytes = 2000;
  WAVEFORMATEX f = Pcm(2, 44100, 16);
  d.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  void *r1, *r2;
  DWORD l1, l2;
  b->Lock(0, 2000, &r1, &l1, &r2, &l2, 0);
  std::memcpy(r1, pcm.data(), 2000);
  b->Unlock(r1, l1, r2, l2);
  b->Play(0, 0, 0);
  const auto rendered = DSoundTestRender(600);
  b->Release();
  ds->Release();  // the last user closes the file
  if (old) setenv("KYLIB_AUDIO", saved.c_str(), 1);
  else unsetenv("KYLIB_AUDIO");
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 600 rendered frames of 4 bytes are 2400, after a WAVE header of 44 bytes. In that header the
  // data chunk's name is at 36 and its length at 40.
  ASSERT_EQ(bytes.size(), 44u + 2400u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  uint32_t dataBytes;
  // Copied out with memcpy because the string's bytes need not be aligned for a 32-bit read.
  std::memcpy(&dataBytes, bytes.data() + 40, 4);
  EXPECT_EQ(dataBytes, 2400u);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, rendered.data(), 2400), 0);
  // The first 500 frames are the buffer's own PCM; the 100 after them were rendered once it had
  // ended.
  EXPECT_EQ(std::memcmp(bytes.data() + 44, pcm.data(), 2000), 0);
  // The file has to go first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(pattern);
  PlatformTestResetAll();
}

}  // namespace

#include <SDL.h>

#include "platform/sdl_host.h"

namespace {

// The output device going away hands the mixer to the silent clock; a device coming back is
// taken again. Events reach the output through the SDL host's audio-device group.
TEST(DSoundOutput, DeviceRemovedAndAddedAgain) {
  PlatformTestResetAll();
  const char* old = std::getenv("KYLIB_AUDIO");
  const std::string saved = old ? old : "";
  setenv("KYLIB_AUDIO", "sdl", 1);
  // SDL's dummy driver lets the SDL output open without any sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  if (std::string(DSoundTestOutputKind()) != "sdl") {
    ds->Release();
    GTEST_SKIP() << "SDL's dummy audio driver does not open here";
  }
  const uint32_t device = DSoundTestSdlDevice();
  ASSERT_NE(device, 0u);
  SDL_Event e{};
  e.type = SDL_AUDIODEVICEREMOVED;
  // For a removal, which is the ID of the open device, so it must match the one the output uses.
  e.adevice.which = device;
  e.adevice.iscapture = 0;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // Pushing only queues the event; the output sees it when the host pumps, so the check has to
  // come after this.
  SdlHostPumpEvents();
  EXPECT_STREQ(DSoundTestOutputKind(), "dummy");
  e.type = SDL_AUDIODEVICEADDED;
  // For an added device, which is an index into SDL's device list and not an ID, so 0 is the first
  // device.
  e.adevice.which = 0;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  SdlHostPumpEvents();
  EXPECT_STREQ(DSoundTestOutputKind(), "sdl");
  ds->Release();
  // Releasing the last DirectSound object closes the output altogether, so not even the silent
  // clock is left.
  EXPECT_STREQ(DSoundTestOutputKind(), "none");
  if (old) setenv("KYLIB_AUDIO", saved.c_str(), 1);
  else unsetenv("KYLIB_AUDIO");
  PlatformTestResetAll();
}

}  // namespace
