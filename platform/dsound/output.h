// Where the mixer's output goes. The choice is the SDL host's (KYLIB_AUDIO): SDL2 audio (its
// callback pulls the mix), a silent sink or a WAV file. The silent and the file sink run on a
// clock of their own: a thread that mixes as many frames as the wall clock says are due, so
// buffer cursors move as they would on a sound card. SDL audio that cannot be opened, or an
// output device that goes away, falls back to the silent sink.
//
// Tests switch to a manual clock (testing_dsound.h): nothing is mixed until the test asks for
// frames, which also go to the file sink, so what a test hears and what the file holds are the
// same samples and every cursor is where the test put it.
//
// The output is opened by the first initialised DirectSound object and closed by the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dsout {

enum class Kind { None, Sdl, Dummy, File };

// Counted: the first call opens the output, later ones only count. False when nothing opened.
bool Acquire();
void Release();
Kind CurrentKind();
// The device name to report (SDL's device, or the sink's).
std::string DeviceName();

uint32_t SdlDevice();

// Manual clock (tests): while on, no sink mixes by itself.
void SetManualClock(bool manual);
bool ManualClock();
// Mixes frames now (stereo 16-bit, 44100 Hz), appends them to the file sink when that is the
// output, and returns them. Works with the manual clock on or off.
std::vector<int16_t> RenderFrames(int frames);

}  // namespace dsout
