// The mixer's outputs: SDL2 audio, the silent sink and the WAV file sink on their own clock.
#include "platform/dsound/output.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dsound/mixer.h"
#include "platform/sdl_host.h"

namespace dsout {
namespace {

// The most frames the clock thread mixes in one call; it also sizes that thread's scratch buffer,
// so the two must stay equal.
constexpr int kChunkFrames = 512;

std::mutex g_lock;  // guards the state below (not the mixer)
int g_users = 0;
Kind g_kind = Kind::None;
std::atomic<bool> g_manual{false};
SDL_AudioDeviceID g_device = 0;
std::string g_deviceName;
int g_listener = 0;
// Stays true when the SDL device disappears, which is how OnAudioDevice tells that fall-back from
// a silent sink chosen in Acquire.
bool g_sdlAcquired = false;

// The clock thread of the silent and file sinks.
std::thread g_clock;
std::mutex g_clockLock;
std::condition_variable g_clockWake;
bool g_clockStop = false;

// The file sink.
std::mutex g_fileLock;
FILE* g_file = nullptr;
uint32_t g_fileDataBytes = 0;

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// A 44-byte WAVE header for 44100 Hz, 16-bit stereo PCM of dataBytes.
void WaveHeader(uint8_t* h, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  PutLE32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLE32(h + 16, 16);
  h[20] = 1, h[21] = 0, h[22] = 2, h[23] = 0;
  PutLE32(h + 24, dsmix::kOutputRate);
  PutLE32(h + 28, dsmix::kOutputRate * 4);
  h[32] = 4, h[33] = 0, h[34] = 16, h[35] = 0;
  std::memcpy(h + 36, "data", 4);
  PutLE32(h + 40, dataBytes);
}

// Writes a header for zero bytes to hold its place; FileClose goes back and puts in the real
// sizes.
bool FileOpen(const std::string& path) {
  std::lock_guard<std::mutex> g(g_fileLock);
  g_file = std::fopen(path.c_str(), "wb");
  if (!g_file) return false;
  uint8_t h[44];
  WaveHeader(h, 0);
  std::fwrite(h, 1, sizeof h, g_file);
  g_fileDataBytes = 0;
  return true;
}

void FileAppend(const int16_t* samples, int frames) {
  std::lock_guard<std::mutex> g(g_fileLock);
  if (!g_file) return;
  const size_t bytes = (size_t)frames * 4;
  // A block that would pass the limit is dropped whole. At the limit the header's 36 + 0xFFFFFFD0
  // is 0xFFFFFFF4, which still fits 32 bits.
  if ((uint64_t)g_fileDataBytes + bytes > 0xFFFFFFD0ull) return;  // a WAV file ends at 4 GiB
  // Little-endian 16-bit samples, as the machine stores them.
  std::fwrite(samples, 1, bytes, g_file);
  g_fileDataBytes += (uint32_t)bytes;
}

void FileClose() {
  std::lock_guard<std::mutex> g(g_fileLock);
  if (!g_file) return;
  uint8_t h[44];
  WaveHeader(h, g_fileDataBytes);
  std::fseek(g_file, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, g_file);
  std::fclose(g_file);
  g_file = nullptr;
}

void ClockMain() {
  using Clock = std::chrono::steady_clock;
  std::vector<int16_t> scratch(kChunkFrames * 2);
  const auto start = Clock::now();
  uint64_t done = 0;
  std::unique_lock<std::mutex> lk(g_clockLock);
  while (!g_clockStop) {
    g_clockWake.wait_for(lk, std::chrono::milliseconds(5));
    if (g_clockStop) break;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    // Reckoned from the start and not from the last wake, so rounding does not add up: at 5 ms 220
    // frames are due, at 10 ms 441.
    const uint64_t due = (uint64_t)elapsed * dsmix::kOutputRate / 1000000;
    // If done did not move along here, leaving manual mode would mix the whole time spent in it in
    // one burst.
    if (g_manual.load()) {
      done = due;  // the test drives the mixer; the clock keeps its place
      continue;
    }
    // Mixing runs without the lock so that StopClock can set its flag meanwhile; the loop test
    // sees it once the lock is back.
    lk.unlock();
    while (done < due) {
      const int n = (int)std::min<uint64_t>(due - done, kChunkFrames);
      dsmix::GlobalMixer().Mix(scratch.data(), n);
      FileAppend(scratch.data(), n);
      done += (uint64_t)n;
    }
    lk.lock();
  }
}

void StartClock() {
  std::lock_guard<std::mutex> g(g_clockLock);
  if (g_clock.joinable()) return;
  g_clockStop = false;
  g_clock = std::thread(ClockMain);
}

void StopClock() {
  {
    std::lock_guard<std::mutex> g(g_clockLock);
    if (!g_clock.joinable()) return;
    g_clockStop = true;
  }
  g_clockWake.notify_all();
  // Joined outside g_clockLock, since ClockMain needs that lock to leave its loop. The caller may
  // hold g_lock, which the clock thread does not take.
  g_clock.join();
}

void SdlCallback(void*, Uint8* stream, int length) {
  const int frames = length / 4;
  // SDL plays whatever the buffer holds, so it must be filled with silence when nothing is mixed.
  if (g_manual.load()) {
    std::memset(stream, 0, (size_t)length);
    return;
  }
  dsmix::GlobalMixer().Mix(reinterpret_cast<int16_t*>(stream), frames);
}

bool OpenSdl() {
  if (!g_sdlAcquired) {
    if (!SdlHostAcquire(SDL_INIT_AUDIO)) {
      SdlHostRelease(SDL_INIT_AUDIO);
      return false;
    }
    g_sdlAcquired = true;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = dsmix::kOutputRate;
  want.format = AUDIO_S16SYS;
  want.channels = dsmix::kOutputChannels;
  want.samples = 1024;
  want.callback = SdlCallback;
  // With 0 allowed changes SDL converts to the hardware's format itself, so the callback gets the
  // layout it assumes. On failure the audio subsystem stays acquired: Acquire then calls CloseSdl,
  // while OnAudioDevice keeps it for the next device.
  g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (g_device == 0) return false;
  const char* name = SDL_GetAudioDeviceName(0, 0);
  g_deviceName = name ? name : SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "SDL audio";
  SDL_PauseAudioDevice(g_device, 0);
  return true;
}

void CloseSdl() {
  // The device goes before the subsystem it belongs to is released.
  if (g_device) SDL_CloseAudioDevice(g_device);
  g_device = 0;
  if (g_sdlAcquired) SdlHostRelease(SDL_INIT_AUDIO);
  g_sdlAcquired = false;
}

// Audio devices coming and going: the output that disappears hands over to the silent clock so
// that cursors go on moving; a device that appears while on that fall-back is taken again.
void OnAudioDevice(const SDL_Event& e, void*) {
  std::lock_guard<std::mutex> g(g_lock);
  if (e.adevice.iscapture) return;
  if (e.type == SDL_AUDIODEVICEREMOVED && g_kind == Kind::Sdl && e.adevice.which == g_device) {
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    g_kind = Kind::Dummy;
    g_deviceName = "silent output";
    StartClock();
  } else if (e.type == SDL_AUDIODEVICEADDED && g_kind == Kind::Dummy && g_sdlAcquired) {
    // The clock must stop before SDL starts, or both would advance the voices at once.
    StopClock();
    if (OpenSdl()) {
      g_kind = Kind::Sdl;
    } else {
      StartClock();
    }
  }
}

}  // namespace

bool Acquire() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_users++ > 0) return true;
  const SdlAudioBackend backend = SdlHostAudioBackend();
  if (backend.kind == SdlAudioBackend::File && FileOpen(backend.path)) {
    g_kind = Kind::File;
    g_deviceName = "WAVE file " + backend.path;
    StartClock();
    return true;
  }
  if (backend.kind == SdlAudioBackend::Sdl) {
    if (OpenSdl()) {
      g_kind = Kind::Sdl;
      g_listener = SdlHostAddListener(SdlEventGroup::AudioDevice, OnAudioDevice, nullptr);
      return true;
    }
    CloseSdl();
  }
  // Reached when neither other output was chosen and when a file or SDL output could not be
  // opened, so each path of Acquire returns true.
  g_kind = Kind::Dummy;
  g_deviceName = "silent output";
  StartClock();
  return true;
}

void Release() {
  std::unique_lock<std::mutex> g(g_lock);
  if (g_users == 0 || --g_users > 0) return;
  const int listener = g_listener;
  g_listener = 0;
  g.unlock();
  // Called without g_lock because OnAudioDevice takes that lock, and a call already waiting for it
  // must be able to finish.
  if (listener) SdlHostRemoveListener(listener);
  g.lock();
  // The clock stops first so that its last frames are in the file before FileClose writes the
  // sizes. Whatever was not opened is passed over.
  StopClock();
  CloseSdl();
  FileClose();
  g_kind = Kind::None;
}

Kind CurrentKind() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_kind;
}

std::string DeviceName() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_deviceName.empty() ? std::string("silent output") : g_deviceName;
}

uint32_t SdlDevice() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_kind == Kind::Sdl ? g_device : 0;
}

void SetManualClock(bool manual) { g_manual.store(manual); }
bool ManualClock() { return g_manual.load(); }

// Mixes on the calling thread. Zero or fewer frames give an empty vector and move no voice.
std::vector<int16_t> RenderFrames(int frames) {
  std::vector<int16_t> out((size_t)(frames > 0 ? frames : 0) * 2);
  if (frames <= 0) return out;
  dsmix::GlobalMixer().Mix(out.data(), frames);
  FileAppend(out.data(), frames);
  return out;
}

}  // namespace dsout
