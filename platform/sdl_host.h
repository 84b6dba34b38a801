// The one owner of SDL inside the platform layer. Every stand-in that needs SDL (the window
// layer, the input and sound stand-ins) goes through it:
// - SdlHostAcquire / SdlHostRelease count SDL's subsystems (video, events, joystick, game
//   controller, haptic, audio) per user, so that one stand-in's shut-down never takes down a
//   subsystem another still uses.
// - SdlHostPumpEvents is the only place that takes events off SDL's queue. It hands each event
//   to the listeners of its group, in the order they were added. The window layer calls it from
//   its message pump on the video thread (the thread that started SDL's video), as SDL
//   requires; no other stand-in polls the queue.
// - SdlHostVideoBackend / SdlHostAudioBackend are the one reading of KYLIB_VIDEO and
//   KYLIB_AUDIO (and of DISPLAY / WAYLAND_DISPLAY for the automatic choice).
//
// Every function may be called from any thread; listeners run on the pumping thread, outside
// the host's lock (a listener may add or remove listeners, and may pump again: a nested pump
// returns at once).
#pragma once

#include <cstdint>
#include <string>

union SDL_Event;

// SDL_INIT_* flags. True when every subsystem asked for is running (those that started are
// counted even when another failed, and the caller releases what it acquired in either case).
bool SdlHostAcquire(uint32_t sdlInitFlags);
void SdlHostRelease(uint32_t sdlInitFlags);
// How many users hold the subsystem of one SDL_INIT_* flag.
int SdlHostUseCount(uint32_t sdlInitFlag);

enum class SdlEventGroup {
  Window,       // window, keyboard, mouse, wheel, text input and editing, drop, quit, the rest
  Joystick,     // SDL_JOY*, SDL_CONTROLLER* (devices added and removed included)
  AudioDevice,  // SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED
};

// The group an event type belongs to.
SdlEventGroup SdlEventGroupOf(uint32_t sdlEventType);

typedef void (*SdlEventListener)(const SDL_Event& event, void* user);
// Returns an id (> 0) for SdlHostRemoveListener.
int SdlHostAddListener(SdlEventGroup group, SdlEventListener listener, void* user);
void SdlHostRemoveListener(int id);

// Takes every event off SDL's queue and hands it on. Returns the number of events taken.
int SdlHostPumpEvents();

enum class SdlVideoBackend { Sdl, Dummy };
// KYLIB_VIDEO=sdl|dummy; otherwise Sdl when DISPLAY or WAYLAND_DISPLAY is set, else Dummy.
SdlVideoBackend SdlHostVideoBackend();
// True when the choice was made by KYLIB_VIDEO rather than by the automatic rule (an automatic
// Sdl that cannot reach its display goes on with Dummy).
bool SdlHostVideoBackendForced();

struct SdlAudioBackend {
  enum Kind { Sdl, Dummy, File } kind = Sdl;
  std::string path;  // File: the WAV file to write
};
// KYLIB_AUDIO=sdl|dummy|file:PATH.wav; otherwise Sdl (the caller goes on with Dummy when SDL's
// audio cannot be opened).
SdlAudioBackend SdlHostAudioBackend();
