// The sound system inside the library: its state, the records of the sound, soft-sound and
// music handle types, the output buffer operations, and the functions the memory sounds
// (sound/sound_handle.cpp) and the stream sounds (sound/stream_sound.cpp) share.
//
// Locks: the sound lock is the critical section of the sound handle type (re-entrant); it
// guards every stream field of every sound record, and the sound thread takes it for each
// refresh. The soft-sound lock (the soft-sound type's critical section) guards the players.
// The sound thread takes the two one after the other, never both.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/handle.h"
#include "file/stream.h"
#include "kylib/sound.h"
#include "platform/dsound/dsound.h"
#include "sound/sound_converter.h"

#define SOUND_MAX_BUFFERS 10
#define SOUND_MAX_SOURCES 4
#define SOUND_STREAM_FIRST_FILL -800
#define SOUND_MEMORY_MAX_SECONDS 180

// One output buffer.
struct SoundBuffer {
  int created;
  IDirectSoundBuffer* buffer;
  int loop;  // the loop flag of the last play, to resume after a pause
  WAVEFORMATEX format;
};

// A ring range being written: two regions, as a DirectSound lock gives them.
struct LockedRegions {
  int start;
  uint8_t* region1;
  uint8_t* region2;
  int length1, length2;
  int done1, done2;
  int left1, left2;
};

struct StreamSource {
  int8_t repetitions;  // plays after the first; -1 for ever
  int kind;            // 0 PCM WAVE image decoded in advance, 2 compressed image, 3 the stream
  void* data;
  int dataSize;
  StreamData stream;
  MemStream* memStream;  // kinds 0 and 2: the stream over data
  int loopStart;         // sample frames
  int endPosition;       // sample frames; -1 = the end of the source
  SoundConverter converter;
};

struct SoundRecord {
  HandleHeader header;
  int pauseSaved[SOUND_MAX_BUFFERS];
  int wasPlaying[SOUND_MAX_BUFFERS];
  SoundBuffer buffers[SOUND_MAX_BUFFERS];
  WAVEFORMATEX format;
  int streamFlag;
  int playType;
  int sharedHandle;   // -1: own ring
  int shareCount;
  int currentPlayer;  // -1: none
  int deletePending;
  int ringSize;
  int writePosition;   // SOUND_STREAM_FIRST_FILL before the first fill
  int refillBoundary;  // -1 before the first fill
  StreamSource sources[SOUND_MAX_SOURCES];
  uint8_t openedByLoader[SOUND_MAX_SOURCES];
  int sourceCount;
  int currentSource;
  int repetitionsDone;
  int sourcePosition;
  int totalLength;  // sample frames
  int playedBytes;
  int lastPlayCursor;
  uint8_t streamingActive;  // read by the sound thread and the application: atomic access only
  uint8_t endReached;
  uint8_t wrapPending;
  uint8_t listFinished;
  int restartBytes;
  int endPosition, cursorAtEnd;
  int wrapPosition;
  HandleListNode streamNode;
  int streamListed;  // 1 while in the list of stream sounds
  int dataSize;
  void* pcm;
  int* dataReferenceCount;
  int dataPresent[SOUND_MAX_BUFFERS];
  int bufferCount;
  int currentBuffer;
  int volume, pan, frequency;
  uint8_t oneShotVolumeSet, oneShotPanSet, oneShotFrequencySet;
  int oneShotVolume, oneShotPan, oneShotFrequency;
};

struct SoftSoundRecord {
  HandleHeader header;
  int kind;  // 1 player, else a PCM data block
  void* pcm;
  HandleListNode playerNode;
  int playerListed;
  int queuedFrames;
  uint8_t* queue;
  int pauseSaved, wasPlaying;
  SoundBuffer buffer;
  int bufferSize, writePosition, endMarker, lastPlayCursor, passedEnd, lead, started;
};

struct MusicRecord {
  HandleHeader header;
  int playing, playRequested, volume;
  void* midiData;
  int midiSize;
};

// Library sound settings (none of them has a setter in this library yet).
struct SoundSettings {
  int softwareBuffers = 0;
  int emulatedBuffers = 0;
  int musicMode = 0;  // 0 MCI, 1 DirectMusic
  int defaultStreamKind = 0;
  int defaultDecoderDisableFlags = 0;
  int defaultOggBytesPerSample = 2;
  int defaultMovieAudioReader = 0;
};

struct SoundSystemState {
  std::atomic<int> initialised{0};
  IDirectSound* directSound = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  SoundBuffer silent{};
  int silentCreated = 0;
  HandleListNode streamHead{}, streamTail{};
  HandleListNode playerHead{}, playerTail{};
  HANDLE thread = nullptr;
  std::atomic<int> threadStop{0};  // 0 running, 1 stop requested, 2 ended
  int currentMusic = -1;
  int currentMusicIsSound = 0;
  int mciDevice = 0, mciLoop = 0, mciPlaying = 0;
  int recordingOpen = 0;
};

SoundSystemState& Snd();
SoundSettings& SndSettings();
HandleTypeTable* SoundTable();
HandleTypeTable* SoftSoundTable();
HandleTypeTable* MusicTable();
CRITICAL_SECTION* SoundLock();
CRITICAL_SECTION* SoftSoundLock();
// The sound lock as a scope.
struct SoundLockScope {
  SoundLockScope();
  ~SoundLockScope();
};
bool SoundSystemUp();

// The record of a sound handle; acceptLoading for a load running on a load thread.
SoundRecord* SoundLookup(int handle, bool acceptLoading = false);

// Atomic access to the streaming-active flag.
inline uint8_t StreamingActive(SoundRecord* r) {
  return std::atomic_ref<uint8_t>(r->streamingActive).load(std::memory_order_acquire);
}
inline void SetStreamingActive(SoundRecord* r, uint8_t on) {
  std::atomic_ref<uint8_t>(r->streamingActive).store(on, std::memory_order_release);
}

// ---- output buffer operations (-1 when the buffer is not created or DirectSound fails) ----------
int SoundBufferCreate(SoundBuffer* buffer, const DSBUFFERDESC* description);
int SoundBufferDuplicate(SoundBuffer* buffer, SoundBuffer* source);
int SoundBufferRelease(SoundBuffer* buffer);
int SoundBufferPlay(SoundBuffer* buffer, int loop);
int SoundBufferStop(SoundBuffer* buffer);
int SoundBufferGetStatus(SoundBuffer* buffer, DWORD* status);
int SoundBufferLock(SoundBuffer* buffer, int start, int bytes, void** region1, DWORD* length1, void** region2,
                    DWORD* length2);
int SoundBufferUnlock(SoundBuffer* buffer, void* region1, DWORD length1, void* region2, DWORD length2);
int SoundBufferSetFrequency(SoundBuffer* buffer, int frequency);
int SoundBufferSetPan(SoundBuffer* buffer, int pan);
int SoundBufferSetVolume(SoundBuffer* buffer, int volume);
int SoundBufferGetPosition(SoundBuffer* buffer, DWORD* play, DWORD* write);
int SoundBufferSetPosition(SoundBuffer* buffer, int bytes);

// ---- shared between memory and stream sounds ----------------------------------------------------
int CreateSoundBuffers(int sourceHandle, const WAVEFORMATEX* format, int size, int streamFlag, int count, int handle,
                       int accept);
int FramesToMilliseconds(int64_t frames, int rate);
// Volume, pan and frequency (the one-shot values when set, which are then cleared) onto a
// buffer.
void ApplySoundParameters(SoundRecord* record, SoundBuffer* buffer);
int SoundDeleteCallback(HandleHeader* record);
int SoftSoundDeleteCallback(HandleHeader* record);
int MusicDeleteCallback(HandleHeader* record);
SoundConverterSettings ConverterSettingsOf(const SoundCreateSettings& settings);

// ---- stream sounds (sound/stream_sound.cpp) --------------------------------------------------------
int LoadStreamSoundFile(SoundCreateSettings* settings, const char* path, int repetitions, int handle, int kind,
                        int shared, int accept);
int LoadStreamSoundMemory(SoundCreateSettings* settings, const void* image, int size, int repetitions, int handle,
                          int kind, int shared, int accept);
int StartStreamPlayback(int handle, int accept);
int PlayStreamSound(int handle, int playType, int fromTheTop);
int StopStreamSound(int handle);
int IsStreamSoundPlaying(int handle);
int GetStreamSoundTime(int handle);
int RefreshStreamSound(int handle, int accept);
int UpdateStreamSounds();
int UpdateSoftSoundPlayers();
// Releases a stream sound's sources and ring (the stream part of the delete callback);
// returns 1 when the record must be kept (others still share its ring).
int DeleteStreamSoundData(SoundRecord* record);
DWORD SoundThreadMain(LPVOID parameter);

// ---- the system (sound/sound_system.cpp) ---------------------------------------------------------
int InitializeSound();
int TerminateSound();
int StopMusic();
int UpdateMusicState();
int SetSoundsPaused(int paused);
int SetSoftSoundPlayersPaused(int paused);
int MusicMciNotify();
int FinishSoundRecording();

// Memory sounds (sound/sound_handle.cpp).
int LoadSoundCore(SoundCreateSettings* settings, const char* path, int count, int shared, int handle,
                  int inLoadThread);
int CreateMemorySound(SoundCreateSettings* settings, int handle, const void* image, int size, int count, int shared,
                      int inLoadThread);
