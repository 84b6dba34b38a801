// Test controls of the DirectSound stand-in: make a step fail, drive the mixer by hand and pull
// the mixed audio. Not part of the library's API; tests and tools only.
#pragma once

#include <cstdint>
#include <vector>

// Every switch is off by default.
struct DSoundTestFaults {
  bool failInitialize = false;          // IDirectSound::Initialize gives DSERR_NODRIVER
  bool failCooperativeLevel = false;    // SetCooperativeLevel gives DSERR_INVALIDPARAM
  bool failPrimaryBuffer = false;       // creating the primary buffer fails
  bool failPrimarySetFormat = false;    // the primary buffer's SetFormat gives DSERR_BADFORMAT
  int secondaryBuffersBeforeFailure = -1;  // >= 0: after that many, secondary buffers fail
  bool failDuplicate = false;           // DuplicateSoundBuffer fails
  bool failLock = false;                // Lock of a secondary buffer fails
  bool failUnlock = false;              // Unlock of a secondary buffer fails
  bool failEnumerate = false;           // DirectSoundEnumerateA fails
};
void DSoundTestSetFaults(const DSoundTestFaults& faults);
DSoundTestFaults DSoundTestGetFaults();

// Manual clock: while on, no output mixes by itself; DSoundTestRender mixes and returns the
// next frames (stereo interleaved 16-bit at 44100 Hz), which also go to a file sink
// (KYLIB_AUDIO=file:PATH.wav).
void DSoundTestSetManualClock(bool manual);
std::vector<int16_t> DSoundTestRender(int frames);

// Secondary buffers that exist, and those playing.
int DSoundTestBufferCount();
int DSoundTestPlayingCount();
// "sdl", "dummy", "file" or "none": the output in use.
const char* DSoundTestOutputKind();

// The SDL audio device the output plays on (0 when it is not SDL's).
uint32_t DSoundTestSdlDevice();

// Faults off and the manual clock off.
void DSoundTestReset();
