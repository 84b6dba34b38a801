// The sound subsystem's entries in the frame's table: the sound system's start-up and
// termination, music, stream sounds on single-processor machines, and pausing with the window.
//
// Pausing and resuming are shared with the movies: each subsystem that fills pauseMedia or
// resumeMedia calls the entry that was there before it, so movies and sounds both stop.
#include "frame/subsystem_hooks.h"
#include "sound/sound_system.h"

namespace {

int (*g_previousPause)() = nullptr;
int (*g_previousResume)() = nullptr;

int StartSoundHook() { return InitializeSound(); }
int TerminateSoundHook() { return TerminateSound(); }
int StopMusicHook() { return StopMusic(); }

int UpdateStreamSoundsHook() {
  if (!SoundSystemUp()) return 0;
  UpdateStreamSounds();
  UpdateSoftSoundPlayers();
  return 0;
}

int UpdateSoundSystemHook() { return SoundSystemUp() ? UpdateMusicState() : 0; }

// Sounds first, then soft-sound players.
int PauseMediaHook() {
  if (g_previousPause) g_previousPause();
  if (!SoundSystemUp()) return 0;
  SetSoundsPaused(1);
  SetSoftSoundPlayersPaused(1);
  return 0;
}

int ResumeMediaHook() {
  if (g_previousResume) g_previousResume();
  if (!SoundSystemUp()) return 0;
  SetSoundsPaused(0);
  SetSoftSoundPlayersPaused(0);
  return 0;
}

int MusicNotifyHook(WPARAM, LPARAM) { return SoundSystemUp() ? MusicMciNotify() : 0; }

}  // namespace

void FillSoundFrameHooks(FrameHooks& h) {
  h.startSound = StartSoundHook;
  h.terminateSound = TerminateSoundHook;
  h.stopMusic = StopMusicHook;
  h.updateStreamSounds = UpdateStreamSoundsHook;
  h.updateSoundSystem = UpdateSoundSystemHook;
  g_previousPause = h.pauseMedia;
  g_previousResume = h.resumeMedia;
  h.pauseMedia = PauseMediaHook;
  h.resumeMedia = ResumeMediaHook;
  h.musicNotify = MusicNotifyHook;
}
