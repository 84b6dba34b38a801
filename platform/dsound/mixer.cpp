// The software mixer: every playing voice is resampled, scaled and added into a float
// accumulator, which is then clamped to 16 bits.
#include "platform/dsound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsmix {

bool FormatIsPlayable(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 8) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
    return false;
  // Rows carry no padding: 24-bit stereo needs exactly 2 * 3 = 6 bytes a frame. FrameAt steps
  // through the data by that product and does not read nBlockAlign.
  if (f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8)) return false;
  if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
  return true;
}

// Turns hundredths of a decibel into an amplitude factor, 10^(h / 2000): -600 gives 10^-0.3, about
// 0.5. At or below the minimum it is exactly 0, and values above 0 are held at 1, so a voice is
// never amplified.
static float DecibelsToGain(LONG hundredths) {
  if (hundredths <= DSBVOLUME_MIN) return 0.0f;
  if (hundredths >= 0) return 1.0f;
  return (float)std::pow(10.0, hundredths / 2000.0);
}

// Pan only turns down the side it moves away from: pan 600 multiplies left by about 0.5 and leaves
// right at v, and a negative pan does the reverse.
void GainsFor(LONG volume, LONG pan, float* left, float* right) {
  const float v = DecibelsToGain(volume);
  *left = v * (pan > 0 ? DecibelsToGain(-pan) : 1.0f);
  *right = v * (pan < 0 ? DecibelsToGain(pan) : 1.0f);
}

void Mixer::AddVoice(Voice* voice) { voices_.push_back(voice); }

// Drops each entry equal to voice; one that is not in the list changes nothing. The list holds
// bare pointers, so a voice must be removed before it is destroyed.
void Mixer::RemoveVoice(Voice* voice) {
  voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
}

size_t Mixer::PlayingVoiceCount() const {
  size_t n = 0;
  for (const Voice* v : voices_) n += v->playing ? 1 : 0;
  return n;
}

namespace {

// One sample frame as a left/right pair on the 16-bit scale.
struct Frame {
  float l, r;
};

inline float SampleAt(const uint8_t* p, int bits) {
  switch (bits) {
    case 8: return (float)((int)p[0] - 128) * 256.0f;
    case 16: {
      int16_t s;
      std::memcpy(&s, p, 2);
      return (float)s;
    }
    case 24: {
      // The three bytes go to the top of the word so that the sign bit falls in place; bytes 00 00
      // 40 give 0x40000000, which scales to 16384.
      int32_t s = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24);
      return (float)s * (1.0f / 65536.0f);
    }
    default: {
      int32_t s;
      std::memcpy(&s, p, 4);
      return (float)s * (1.0f / 65536.0f);
    }
  }
}

// Channels of 0 means that the count comes from the argument at run time; otherwise it is a
// constant known to the compiler.
template <int Bits, int Channels>
inline Frame FrameAt(const uint8_t* data, uint32_t index, int channels) {
  const int bytes = Bits / 8;
  const int ch = Channels > 0 ? Channels : channels;
  const uint8_t* p = data + (size_t)index * (size_t)(bytes * ch);
  if (ch == 1) {
    const float s = SampleAt(p, Bits);
    return {s, s};
  }
  if (ch == 2) return {SampleAt(p, Bits), SampleAt(p + bytes, Bits)};
  float l = 0, r = 0;
  for (int c = 0; c < ch; ++c) (c & 1 ? r : l) += SampleAt(p + c * bytes, Bits);
  // With three channels, left is the mean of channels 0 and 2, and right is channel 1 alone.
  const int nl = (ch + 1) / 2, nr = ch / 2;
  return {l / (float)nl, r / (float)nr};
}

// Mixes up to frames output frames of one voice; returns the frames done (fewer when a voice
// without looping ends).
template <int Bits, int Channels>
int MixRun(Voice& v, float* acc, int frames, uint64_t step) {
  const uint8_t* data = v.data->bytes.data();
  const uint32_t n = v.frames;
  const int channels = v.format.nChannels;
  const float gl = v.gainLeft, gr = v.gainRight;
  const uint64_t end = (uint64_t)n << 32;
  int i = 0;
  while (i < frames) {
    if (v.position >= end) {
      if (!v.looping) {
        v.playing = false;
        v.position = 0;
        return i;
      }
      // Keeps the overshoot instead of going back to 0, so a loop stays in step: with 4 frames,
      // 4.5 becomes 0.5.
      v.position %= end;
    }
    // Frames whose interpolation partner lies inside the data: no checks needed.
    const uint64_t limit = (uint64_t)(n - 1) << 32;
    int run = 0;
    if (v.position < limit) {
      // Rounded up to count each position below limit: with 4 frames and a step of 0.5 from 0, (3
      // - 0) / 0.5 gives 6 reads, at 0 to 2.5. A one-frame voice has limit 0 and skips this run.
      const uint64_t count = (limit - v.position + step - 1) / step;
      run = (int)std::min<uint64_t>(count, (uint64_t)(frames - i));
    }
    uint64_t pos = v.position;
    // A whole-frame step from a whole-frame position keeps the fraction at 0, so samples are added
    // without interpolation.
    if (step == (1ull << 32) && (pos & 0xFFFFFFFFull) == 0) {
      uint32_t idx = (uint32_t)(pos >> 32);
      for (int k = 0; k < run; ++k, ++idx) {
        const Frame f = FrameAt<Bits, Channels>(data, idx, channels);
        acc[2 * (i + k)] += f.l * gl;
        acc[2 * (i + k) + 1] += f.r * gr;
      }
      pos += (uint64_t)run << 32;
    } else {
      for (int k = 0; k < run; ++k) {
        const uint32_t idx = (uint32_t)(pos >> 32);
        const float t = (float)(uint32_t)pos * (1.0f / 4294967296.0f);
        const Frame a = FrameAt<Bits, Channels>(data, idx, channels);
        const Frame b = FrameAt<Bits, Channels>(data, idx + 1, channels);
        acc[2 * (i + k)] += (a.l + (b.l - a.l) * t) * gl;
        acc[2 * (i + k) + 1] += (a.r + (b.r - a.r) * t) * gr;
        pos += step;
      }
    }
    v.position = pos;
    i += run;
    if (i >= frames) break;
    // The last frame of the data: its partner is the first frame (looping) or itself.
    if (v.position < end) {
      const uint32_t idx = (uint32_t)(v.position >> 32);
      const float t = (float)(uint32_t)v.position * (1.0f / 4294967296.0f);
      const Frame a = FrameAt<Bits, Channels>(data, idx, channels);
      const Frame b = v.looping ? FrameAt<Bits, Channels>(data, 0, channels) : a;
      acc[2 * i] += (a.l + (b.l - a.l) * t) * gl;
      acc[2 * i + 1] += (a.r + (b.r - a.r) * t) * gr;
      v.position += step;
      ++i;
    }
  }
  // A voice that has just read its last frame ends now, not at the next mix, so that its
  // cursor never shows the end of the buffer.
  if (v.position >= end) {
    if (v.looping) {
      v.position %= end;
    } else {
      v.playing = false;
      v.position = 0;
    }
  }
  return i;
}

}  // namespace

void Mixer::MixVoice(Voice& v, float* acc, int frames) {
  if (!v.data || v.frames == 0) {
    v.playing = false;
    return;
  }
  const uint32_t rate = v.frequency ? v.frequency : v.format.nSamplesPerSec;
  // Source frames per output frame in 32.32 fixed point: 22050 Hz gives 0x80000000, half a frame.
  const uint64_t step = ((uint64_t)rate << 32) / (uint64_t)kOutputRate;
  const int bits = v.format.wBitsPerSample, ch = v.format.nChannels;
  // Common layouts get a channel count fixed at compile time; the rest pass 0 and use the count in
  // the format.
  if (bits == 16 && ch == 2) MixRun<16, 2>(v, acc, frames, step);
  else if (bits == 16 && ch == 1) MixRun<16, 1>(v, acc, frames, step);
  else if (bits == 8 && ch == 1) MixRun<8, 1>(v, acc, frames, step);
  else if (bits == 8 && ch == 2) MixRun<8, 2>(v, acc, frames, step);
  else if (bits == 8) MixRun<8, 0>(v, acc, frames, step);
  else if (bits == 16) MixRun<16, 0>(v, acc, frames, step);
  else if (bits == 24) MixRun<24, 0>(v, acc, frames, step);
  else MixRun<32, 0>(v, acc, frames, step);
}

void Mixer::Mix(int16_t* out, int frames) {
  // The mutex is not recursive: a caller that still holds Lock() must let it go first.
  std::lock_guard<std::mutex> lock(mutex_);
  if ((int)accumulator_.size() < frames * 2) accumulator_.resize((size_t)frames * 2);
  float* acc = accumulator_.data();
  std::fill(acc, acc + (size_t)frames * 2, 0.0f);
  for (Voice* v : voices_)
    if (v->playing) MixVoice(*v, acc, frames);
  for (int i = 0; i < frames * 2; ++i) {
    const float s = std::nearbyint(acc[i]);
    // Clamped after the sum, so voices that pass the range together are held at the limit rather
    // than wrapping: 30000 + 10000 gives 32767.
    out[i] = (int16_t)(s > 32767.0f ? 32767 : s < -32768.0f ? -32768 : (int)s);
  }
}

Mixer& GlobalMixer() {
  static Mixer mixer;
  return mixer;
}

}  // namespace dsmix
