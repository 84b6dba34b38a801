// The software mixer behind every DirectSound secondary buffer. Each buffer is a voice: PCM
// bytes (shared between a buffer and its duplicates), a format, a play position in sample
// frames with a 32-bit fraction, a playing and a looping flag, the gains that volume and pan
// give, and the frequency it plays at. Mix() adds every playing voice into the output: stereo,
// 16-bit signed, at the output rate, with linear interpolation when a voice's frequency
// differs from that rate.
//
// Contract:
// - Voices are added and removed by their buffers; every field of a voice is read and written
//   under Mixer::Lock() only (the mixer's thread reads it while mixing).
// - Formats: PCM with 8 (unsigned), 16, 24 or 32 (signed) bits and 1 to 8 channels. One
//   channel goes to both sides; two are left and right; more are folded: even channels to the
//   left, odd ones to the right, each side the mean of its channels.
// - A voice without looping that reaches its end stops, and its position goes back to 0.
// - At unity gain and a frequency equal to the output rate, 16-bit stereo PCM comes out
//   sample for sample; two such voices come out as their sum, clamped to 16 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dsound/dsound.h"

namespace dsmix {

constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

// PCM shared by a buffer and its duplicates.
struct PcmData {
  std::vector<uint8_t> bytes;
};

struct Voice {
  std::shared_ptr<PcmData> data;
  WAVEFORMATEX format{};
  uint32_t frames = 0;         // whole sample frames in the data
  uint64_t position = 0;       // 32.32 fixed point, in frames
  bool playing = false;
  bool looping = false;
  uint32_t frequency = 0;      // Hz the voice plays at (its format's rate when 0)
  float gainLeft = 1.0f, gainRight = 1.0f;
};

// True for a format the mixer can play (see the contract above).
bool FormatIsPlayable(const WAVEFORMATEX& format);

// Gains for a volume and pan in hundredths of a decibel (DirectSound's scale: a volume of
// -10000 and a pan of +-10000 are silence on a side).
void GainsFor(LONG volume, LONG pan, float* left, float* right);

class Mixer {
 public:
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  // With the lock held.
  void AddVoice(Voice* voice);
  void RemoveVoice(Voice* voice);
  size_t PlayingVoiceCount() const;

  // Takes the lock and mixes frames of stereo 16-bit output into out (frames x 2 values).
  void Mix(int16_t* out, int frames);

 private:
  void MixVoice(Voice& voice, float* accumulator, int frames);
  std::mutex mutex_;
  std::vector<Voice*> voices_;
  std::vector<float> accumulator_;
};

// The one mixer of the process.
Mixer& GlobalMixer();

}  // namespace dsmix
