// Shared pieces of the sound tests: a temporary folder with fixtures made by Debian's tools
// (sox, lame, oggenc, ffmpeg) or written here, WAV writers for headers of every shape, and a
// fixture that brings the sound system up on the manual mixer clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "file/stream.h"
#include "frame/subsystem_hooks.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"
#include "platform/win/ole32.h"
#include "platform/win/windows.h"
#include "sound/sound_converter.h"
#include "sound/sound_system.h"

namespace soundtest {

inline bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline bool RunTool(const std::string& cmd) { return std::system(("( " + cmd + " ) >/dev/null 2>&1").c_str()) == 0; }

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline void Put16(std::string& s, uint32_t v) {
  s.push_back((char)(v & 0xFF));
  s.push_back((char)((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// One chunk: identifier, size field (the given one, or the body's), body, pad byte when odd.
inline std::string Chunk(const char* id, const std::string& body, int64_t sizeField = -1) {
  std::string s(id, 4);
  Put32(s, sizeField >= 0 ? (uint32_t)sizeField : (uint32_t)body.size());
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}

inline std::string FmtBody(int tag, int channels, int rate, int bytesPerSecond, int blockAlign, int bits,
                           int size = 16) {
  std::string s;
  Put16(s, (uint32_t)tag);
  Put16(s, (uint32_t)channels);
  Put32(s, (uint32_t)rate);
  Put32(s, (uint32_t)bytesPerSecond);
  Put16(s, (uint32_t)blockAlign);
  Put16(s, (uint32_t)bits);
  if (size >= 18) Put16(s, 0);
  while ((int)s.size() < size) s.push_back('\0');
  s.resize((size_t)size);
  return s;
}

inline std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  Put32(s, (uint32_t)(4 + chunks.size()));
  return s + "WAVE" + chunks;
}

// A PCM WAV of these samples (16-bit).
inline std::string Wave16(int channels, int rate, const std::vector<int16_t>& samples) {
  std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  return Riff(Chunk("fmt ", FmtBody(1, channels, rate, rate * channels * 2, channels * 2, 16)) + Chunk("data", data));
}

// A recognisable signal: a sum of two sines per channel, then a ramp, so that any shift shows.
inline std::vector<int16_t> Signal(int frames, int channels, int rate = 44100, double amplitude = 9000) {
  std::vector<int16_t> v((size_t)frames * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[(size_t)i * channels + c] = (int16_t)std::lrint(
          amplitude * std::sin(2 * M_PI * (440.0 + 110 * c) * i / rate) + 0.3 * amplitude * std::sin(2 * M_PI * 97.0 * i / rate));
  return v;
}

inline std::vector<int16_t> AsSamples(const void* pcm, int bytes) {
  std::vector<int16_t> v((size_t)bytes / 2);
  std::memcpy(v.data(), pcm, v.size() * 2);
  return v;
}

// The 16-bit samples of a WAV's data chunk (as sox or ffmpeg write it).
inline std::vector<int16_t> ReadWaveSamples(const std::string& path) {
  const std::string b = ReadBytes(path);
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t size;
    std::memcpy(&size, b.data() + at + 4, 4);
    if (b.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, b.size() - at - 8);
      return AsSamples(b.data() + at + 8, (int)n);
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// Raw 16-bit little-endian samples.
inline std::vector<int16_t> ReadRawSamples(const std::string& path) {
  const std::string b = ReadBytes(path);
  return AsSamples(b.data(), (int)b.size());
}

struct Comparison {
  int offset = 0;      // samples of ours that come before the reference's first (per channel frame)
  double rms = 1e9;    // root mean square difference on the 16-bit scale
  double signalRms = 0;
};

// Best alignment of two decodes within +-maxShift frames (decoders differ in how much delay
// they drop), and the difference there, over the frames both have.
inline Comparison Compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                          int maxShift) {
  Comparison best;
  const int64_t framesA = (int64_t)ours.size() / channels, framesB = (int64_t)ref.size() / channels;
  for (int shift = -maxShift; shift <= maxShift; ++shift) {
    double sum = 0, sig = 0;
    int64_t n = 0;
    for (int64_t i = 0; i < framesB; i += 7) {
      const int64_t j = i + shift;
      if (j < 0 || j >= framesA) continue;
      for (int c = 0; c < channels; ++c) {
        const double d = (double)ours[(size_t)(j * channels + c)] - ref[(size_t)(i * channels + c)];
        sum += d * d;
        sig += (double)ref[(size_t)(i * channels + c)] * ref[(size_t)(i * channels + c)];
        ++n;
      }
    }
    if (n == 0) continue;
    const double rms = std::sqrt(sum / n);
    if (rms < best.rms) best = Comparison{shift, rms, std::sqrt(sig / n)};
  }
  return best;
}

// A fresh folder with the test's fixtures.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/kysound-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Opens a converter over a memory copy of the bytes (kept alive by the object).
class MemConverter {
 public:
  MemConverter(const std::string& bytes, int disable = 0, int oggBytes = 2) : bytes_(bytes) {
    stream_ = MemStreamOpen(bytes_.data(), bytes_.size());
    SoundConverterSettings s{disable, oggBytes, 0};
    opened_ = ConverterOpen(s, MakeMemStreamData(stream_), &c_) == 0;
  }
  ~MemConverter() {
    if (opened_) ConverterClose(&c_);
    MemStreamClose(reinterpret_cast<FileHandle>(stream_));
  }
  bool opened() const { return opened_; }
  SoundConverter* get() { return &c_; }
  // Everything decoded, as 16-bit samples (or bytes for 8-bit output).
  std::vector<int16_t> DecodeAll(WAVEFORMATEX* format = nullptr) {
    WAVEFORMATEX f{};
    void* pcm = nullptr;
    int size = 0;
    EXPECT_EQ(ConverterDecodeAll(&c_, &f, &pcm, &size), 0);
    if (format) *format = f;
    std::vector<int16_t> v = AsSamples(pcm, size);
    lastBytes_.assign(static_cast<const char*>(pcm), (size_t)size);
    MemFree(pcm);
    return v;
  }
  const std::string& lastBytes() const { return lastBytes_; }

 private:
  std::string bytes_;
  MemStream* stream_ = nullptr;
  SoundConverter c_{};
  bool opened_ = false;
  std::string lastBytes_;
};

inline DWORD TestClock() { return 0; }

// The sound system up, as start-up would bring it, with the log in a temporary folder, one
// processor (no sound thread: streams refresh when the test says) and the manual mixer clock.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformTestResetAll();
    LogResetSettings();
    LogSetTimeFunction(TestClock);
    LogSetDefaultFolder(folder_.path().c_str());
    StartLogFile();
    SetDiskOnlyMode(1);
    SelectDefaultFileAccess();
    CoInitialize(nullptr);
    DSoundTestSetManualClock(true);
    if (StartSystem()) {
      ASSERT_EQ(InitializeSound(), 0);
    }
  }
  void TearDown() override {
    TerminateSound();
    CoUninitialize();
    LogSetTimeFunction(nullptr);
    SetDiskOnlyMode(0);
    PlatformTestResetAll();
  }
  virtual bool StartSystem() { return true; }

  std::string Log() { return ReadBytes(folder_ / "Log.txt"); }
  bool LogHas(const char* text) { return Log().find(text) != std::string::npos; }

  int Load(const std::string& path, int streamKind = 0, int buffers = 1, int shared = -1) {
    SoundCreateSettings s;
    GetDefaultSoundSettings(&s);
    s.streamKind = streamKind;
    return LoadSoundMemBase(&s, path.c_str(), buffers, shared, 0, 0);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteBytes(folder_ / name, bytes);
    return folder_ / name;
  }

  Folder folder_;
};

// Mixes frames as the output would, refreshing the streams every 30 milliseconds of audio
// as the sound thread does.
inline std::vector<int16_t> PullMixed(int frames) {
  std::vector<int16_t> out;
  while (frames > 0) {
    UpdateStreamSounds();
    const int n = std::min(frames, 1323);
    const auto part = DSoundTestRender(n);
    out.insert(out.end(), part.begin(), part.end());
    frames -= n;
  }
  return out;
}

}  // namespace soundtest
