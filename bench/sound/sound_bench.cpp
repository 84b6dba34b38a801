// Sound benchmarks, each beside its peer in the same run:
// - the mixer's cost for 32 voices at 44.1 kHz stereo as a share of one core (the time to mix
//   one second of output), against SDL_mixer mixing the same 32 voices on SDL's disk driver
//   with no delay (its audio thread then mixes as fast as it can);
// - decoding MP3 and Ogg Vorbis files to PCM, against ffmpeg's command-line decode of the same
//   files (one thread, to /dev/null), as multiples of real time.
// Fixtures are made at start with sox, lame and oggenc in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef KYLIB_HAVE_SDL_MIXER
#include <SDL.h>
#include <SDL_mixer.h>
#endif

#include "core/memory.h"
#include "file/stream.h"
#include "platform/dsound/dsound.h"
#include "platform/testing.h"
#include "sound/sound_converter.h"

namespace {

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

constexpr int kVoices = 32;
constexpr int kRate = 44100;

std::vector<int16_t> VoicePcm(int voice) {
  std::vector<int16_t> v((size_t)kRate * 2);  // one second, stereo
  for (int i = 0; i < kRate; ++i) {
    const double s = 800.0 * std::sin(2 * M_PI * (200.0 + 37 * voice) * i / kRate);
    v[2 * (size_t)i] = (int16_t)s;
    v[2 * (size_t)i + 1] = (int16_t)(-s);
  }
  return v;
}

// Our mixer: 32 looping DirectSound buffers, each with its own volume and pan; frequency the
// output's (resampled: half of them at a different rate).
void MixerCost(benchmark::State& state, bool resampled) {
  DSoundTestSetManualClock(true);
  IDirectSound* ds = nullptr;
  if (DirectSoundCreate(nullptr, &ds, nullptr) != DS_OK) {
    state.SkipWithError("no DirectSound");
    return;
  }
  std::vector<IDirectSoundBuffer*> buffers;
  for (int v = 0; v < kVoices; ++v) {
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    DSBUFFERDESC d{};
    d.dwSize = DSBUFFERDESC_SIZE_32BIT;
    d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC;
    d.dwBufferBytes = kRate * 4;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    ds->CreateSoundBuffer(&d, &b, nullptr);
    const auto pcm = VoicePcm(v);
    void *r1, *r2;
    DWORD l1, l2;
    b->Lock(0, d.dwBufferBytes, &r1, &l1, &r2, &l2, 0);
    std::memcpy(r1, pcm.data(), l1);
    b->Unlock(r1, l1, r2, l2);
    b->SetVolume(-300 - 20 * v);
    b->SetPan(-2000 + 125 * v);
    if (resampled && (v & 1)) b->SetFrequency(kRate - 3000 + 97 * v);
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  double seconds = 0;
  const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int done = 0; done < kRate; done += 1024) benchmark::DoNotOptimize(DSoundTestRender(std::min(1024, kRate - done)));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Seconds of mixing per second of audio: the share of one core, by the wall clock and by the
  // mixing thread's own processor time.
  state.counters["core_share_pct"] = 100.0 * seconds / (double)state.iterations();
  state.counters["cpu_share_pct"] = 100.0 * (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) / (double)state.iterations();
  for (auto* b : buffers) b->Release();
  ds->Release();
}
void BM_KyMixer32Voices(benchmark::State& state) { MixerCost(state, false); }
void BM_KyMixer32VoicesResampled(benchmark::State& state) { MixerCost(state, true); }
BENCHMARK(BM_KyMixer32Voices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KyMixer32VoicesResampled)->Unit(benchmark::kMillisecond);

#ifdef KYLIB_HAVE_SDL_MIXER
std::atomic<int64_t> g_mixedBytes{0};
void CountMixed(void*, Uint8*, int length) { g_mixedBytes += length; }

// SDL_mixer with the same 32 voices (volume as a 0..128 factor, pan as its panning effect).
void BM_SdlMixer32Voices(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(kRate, AUDIO_S16SYS, 2, 1024) != 0) {
    state.SkipWithError("SDL_mixer cannot open the disk driver");
    return;
  }
  Mix_AllocateChannels(kVoices);
  std::vector<std::vector<int16_t>> pcm;
  std::vector<Mix_Chunk*> chunks;
  for (int v = 0; v < kVoices; ++v) {
    pcm.push_back(VoicePcm(v));
    Mix_Chunk* c = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(pcm.back().data()), kRate * 4);
    Mix_VolumeChunk(c, 100 - v);
    chunks.push_back(c);
  }
  Mix_SetPostMix(CountMixed, nullptr);
  for (int v = 0; v < kVoices; ++v) {
    Mix_PlayChannel(v, chunks[(size_t)v], -1);
    Mix_SetPanning(v, (Uint8)(200 - 2 * v), (Uint8)(150 + 3 * v));
  }
  double seconds = 0;
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    // One second of output mixed by SDL_mixer's thread, timed by the wall clock.
    const int64_t target = g_mixedBytes.load() + kRate * 4;
    const auto start = std::chrono::steady_clock::now();
    while (g_mixedBytes.load() < target) std::this_thread::yield();
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    seconds += t;
  }
  state.counters["core_share_pct"] = 100.0 * seconds / (double)state.iterations();
  // The audio thread's processor time: the process's, less this (waiting) thread's.
  const double audioCpu = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0);
  state.counters["cpu_share_pct"] = 100.0 * audioCpu / (double)state.iterations();
  Mix_HaltChannel(-1);
  Mix_SetPostMix(nullptr, nullptr);
  for (Mix_Chunk* c : chunks) Mix_FreeChunk(c);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
BENCHMARK(BM_SdlMixer32Voices)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// ---- decoding ------------------------------------------------------------------------------------

struct Fixtures {
  std::string folder, mp3, ogg;
  bool ok = false;
  Fixtures() {
    char pattern[] = "/tmp/kysoundbench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    const std::string wav = folder + "/src.wav";
    mp3 = folder + "/a.mp3";
    ogg = folder + "/a.ogg";
    ok = std::system(("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 60 sine 300-3000 sine 440 >/dev/null 2>&1").c_str()) == 0 &&
         std::system(("lame --quiet -b 192 " + wav + " " + mp3).c_str()) == 0 &&
         std::system(("oggenc -Q -q 5 " + wav + " -o " + ogg).c_str()) == 0;
  }
  ~Fixtures() {
    if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
  }
};
Fixtures& Files() {
  static Fixtures f;
  return f;
}
constexpr double kSeconds = 60.0;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Decode(benchmark::State& state, const std::string& path) {
  if (!Files().ok) {
    state.SkipWithError("sox, lame or oggenc missing");
    return;
  }
  SoundAcmLoad();
  const std::string bytes = ReadAll(path);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    MemStream* s = MemStreamOpen(bytes.data(), bytes.size());
    SoundConverter c{};
    SoundConverterSettings settings{SOUND_DECODER_MP3_DSHOW, 2, 0};
    if (ConverterOpen(settings, MakeMemStreamData(s), &c) != 0) {
      state.SkipWithError("does not open");
      MemStreamClose(reinterpret_cast<FileHandle>(s));
      return;
    }
    WAVEFORMATEX f;
    void* pcm = nullptr;
    int size = 0;
    ConverterDecodeAll(&c, &f, &pcm, &size);
    MemFree(pcm);
    ConverterClose(&c);
    MemStreamClose(reinterpret_cast<FileHandle>(s));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_realtime"] = kSeconds * (double)state.iterations() / seconds;
}

void FfmpegDecode(benchmark::State& state, const std::string& path) {
  if (!Files().ok || std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg or fixtures missing");
    return;
  }
  const std::string cmd = "ffmpeg -v quiet -threads 1 -i " + path + " -f s16le -y /dev/null";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    seconds += t;
  }
  state.counters["x_realtime"] = kSeconds * (double)state.iterations() / seconds;
}

void BM_KyDecodeMp3(benchmark::State& state) { Decode(state, Files().mp3); }
void BM_FfmpegDecodeMp3(benchmark::State& state) { FfmpegDecode(state, Files().mp3); }
void BM_KyDecodeVorbis(benchmark::State& state) { Decode(state, Files().ogg); }
void BM_FfmpegDecodeVorbis(benchmark::State& state) { FfmpegDecode(state, Files().ogg); }
BENCHMARK(BM_KyDecodeMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecodeMp3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KyDecodeVorbis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecodeVorbis)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
