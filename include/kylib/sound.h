// KyLib: Sound: sound handles, memory and stream sounds.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"

// How a sound is loaded (the first argument of LoadSoundMemBase).
struct SoundCreateSettings {
  // 0: a memory sound (decoded once; data over 180 seconds, or whose buffers cannot be made,
  // becomes a kind-2 stream); 2: a stream from the compressed file kept in memory; 3: a
  // stream read from the open file while it plays.
  int32_t streamKind;
  // A set bit skips a decoder: 0x1 PCM WAV, 0x2 compressed WAV, 0x4 Ogg Vorbis, 0x8 MP3 through
  // the codec manager, 0x10 MP3 through the fall-back graph.
  int32_t decoderDisableFlags;
  // Ogg Vorbis output: 1 (unsigned 8-bit) or 2 (signed 16-bit) bytes per sample.
  int32_t oggBytesPerSample;
  // 1: Ogg data may be a movie file that also carries video.
  int32_t movieAudioReader;
};

// The library's defaults (stream kind 0, no decoder disabled, 2 bytes per Ogg sample).
KYLIB_API int GetDefaultSoundSettings(SoundCreateSettings* settings);
// Loads a WAV (PCM or compressed), MP3 or Ogg Vorbis file. bufferCount: how many plays of a
// memory sound may sound at once (1..10; more are taken as 10). sharedBufferHandle: a stream
// sound whose ring buffer this stream plays through (-1: its own). Returns the sound handle.
// useAsync 1: the handle comes at once and the file loads on a load thread with the settings,
// buffer count and shared handle of the call; until it has loaded the handle is refused
// (GetHandleLoadState gives 1), and a load that fails deletes it. inLoadThread is 0 for
// applications.
KYLIB_API int LoadSoundMemBase(SoundCreateSettings* settings, const char* fileName, int bufferCount,
                               int sharedBufferHandle, int useAsync, int inLoadThread);
// Play types: 0 play once and return when it has ended; 1 play once in the background;
// 3 loop in the background. fromTheTop 1 starts at the beginning; 0 goes on where the sound
// stopped (a sound that is sounding is left as it is).
#define KY_PLAYTYPE_NORMAL 0
#define KY_PLAYTYPE_BACK 1
#define KY_PLAYTYPE_LOOP 3
KYLIB_API int PlaySoundHandle(int handle, int playType, int fromTheTop);
KYLIB_API int StopSoundHandle(int handle);
// 1 playing, 0 not, -1 for an invalid handle.
KYLIB_API int CheckSoundHandlePlaying(int handle);
// Milliseconds played, and the sound's length; -1 for an invalid handle.
KYLIB_API int GetSoundHandleTime(int handle);
KYLIB_API int GetSoundLengthTime(int handle);
KYLIB_API int DeleteSoundHandle(int handle);
// Applied at every play from then on: volume and pan in hundredths of a decibel (volume
// -10000..0, pan -10000 left .. 10000 right), frequency in Hz (0: the data's own).
KYLIB_API int SetSoundHandleVolume(int handle, int volume);
KYLIB_API int SetSoundHandlePan(int handle, int pan);
KYLIB_API int SetSoundHandleFrequency(int handle, int frequency);
