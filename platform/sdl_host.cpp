// SDL's subsystems counted per user, the one event pump with its listeners, and the backend
// choice of KYLIB_VIDEO and KYLIB_AUDIO.
#include "platform/sdl_host.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Shares SDL between several users in one process. Acquire and release keep a count per subsystem
// next to SDL's own, and the pump takes events off SDL's queue, sorts each into a group and calls
// the listeners of that group. Counts and listeners are guarded by one lock, which is not held
// while listeners run. The remaining functions read the environment to choose the video and audio
// backends.
std::mutex& HostLock() {
  static std::mutex lock;
  return lock;
}

// The subsystems that are counted, each with its own flag. (SDL starts events with video and
// joystick, and joystick with game controller; counting each flag the caller names and handing
// the same flags to SDL keeps SDL's own reference counts in step with ours.)
const uint32_t kFlags[] = {SDL_INIT_VIDEO,          SDL_INIT_EVENTS, SDL_INIT_JOYSTICK,
                           SDL_INIT_GAMECONTROLLER, SDL_INIT_HAPTIC, SDL_INIT_AUDIO,
                           SDL_INIT_TIMER};
// Runs parallel to kFlags: entry i counts the successful starts of kFlags[i].
int g_counts[sizeof kFlags / sizeof kFlags[0]] = {};

int FlagIndex(uint32_t flag) {
  for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i)
    if (kFlags[i] == flag) return static_cast<int>(i);
  return -1;
}

struct Listener {
  int id;
  SdlEventGroup group;
  SdlEventListener function;
  void* user;
};
std::vector<Listener> g_listeners;
// Ids start at 1 and are not reused after removal, so an old id cannot remove a later listener; -1
// is left to mean refusal.
int g_nextListenerId = 1;
// Kept per thread, so it stops a listener from pumping again inside its own call without blocking
// other threads.
thread_local bool t_pumping = false;

const char* EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

// Flags are started one by one, and a failure does not undo the others: if video starts and audio
// fails, the result is false but video stays counted.
bool SdlHostAcquire(uint32_t flags) {
  std::lock_guard<std::mutex> g(HostLock());
  bool all = true;
  for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
    if (!(flags & kFlags[i])) continue;
    if (SDL_InitSubSystem(kFlags[i]) == 0) {
      ++g_counts[i];
    } else {
      all = false;
    }
  }
  return all;
}

void SdlHostRelease(uint32_t flags) {
  std::lock_guard<std::mutex> g(HostLock());
  for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
    // A subsystem with a count of 0 is skipped, so SDL is not asked to quit more often than it was
    // started here.
    if (!(flags & kFlags[i]) || g_counts[i] == 0) continue;
    --g_counts[i];
    SDL_QuitSubSystem(kFlags[i]);
  }
}

int SdlHostUseCount(uint32_t flag) {
  std::lock_guard<std::mutex> g(HostLock());
  const int i = FlagIndex(flag);
  return i < 0 ? 0 : g_counts[i];
}

SdlEventGroup SdlEventGroupOf(uint32_t type) {
  // Relies on SDL's numbering, where joystick and game controller events lie between these two
  // types. Whatever neither test catches, such as keys or quit, goes to Window.
  if (type >= SDL_JOYAXISMOTION && type < SDL_FINGERDOWN) return SdlEventGroup::Joystick;
  if (type == SDL_AUDIODEVICEADDED || type == SDL_AUDIODEVICEREMOVED) return SdlEventGroup::AudioDevice;
  return SdlEventGroup::Window;
}

int SdlHostAddListener(SdlEventGroup group, SdlEventListener listener, void* user) {
  if (!listener) return -1;
  std::lock_guard<std::mutex> g(HostLock());
  const int id = g_nextListenerId++;
  g_listeners.push_back(Listener{id, group, listener, user});
  return id;
}

void SdlHostRemoveListener(int id) {
  std::lock_guard<std::mutex> g(HostLock());
  for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it) {
    if (it->id == id) {
      g_listeners.erase(it);
      return;
    }
  }
}

int SdlHostPumpEvents() {
  if (t_pumping) return 0;
  t_pumping = true;
  int taken = 0;
  SDL_Event e;
  std::vector<Listener> targets;
  while (SDL_PollEvent(&e)) {
    ++taken;
    const SdlEventGroup group = SdlEventGroupOf(e.type);
    targets.clear();
    {
      std::lock_guard<std::mutex> g(HostLock());
      for (const Listener& l : g_listeners)
        if (l.group == group) targets.push_back(l);
    }
    for (const Listener& l : targets) l.function(e, l.user);
  }
  t_pumping = false;
  return taken;
}

SdlVideoBackend SdlHostVideoBackend() {
  const char* forced = EnvValue("KYLIB_VIDEO");
  if (forced && std::strcmp(forced, "dummy") == 0) return SdlVideoBackend::Dummy;
  if (forced && std::strcmp(forced, "sdl") == 0) return SdlVideoBackend::Sdl;
  // Reached also when KYLIB_VIDEO holds some other word, which SdlHostVideoBackendForced likewise
  // reports as not forced.
  return (EnvValue("DISPLAY") || EnvValue("WAYLAND_DISPLAY")) ? SdlVideoBackend::Sdl : SdlVideoBackend::Dummy;
}

bool SdlHostVideoBackendForced() {
  const char* forced = EnvValue("KYLIB_VIDEO");
  return forced && (std::strcmp(forced, "dummy") == 0 || std::strcmp(forced, "sdl") == 0);
}

SdlAudioBackend SdlHostAudioBackend() {
  SdlAudioBackend b;
  const char* v = EnvValue("KYLIB_AUDIO");
  if (!v) return b;
  if (std::strcmp(v, "dummy") == 0) {
    b.kind = SdlAudioBackend::Dummy;
  } else if (std::strncmp(v, "file:", 5) == 0 && v[5]) {
    b.kind = SdlAudioBackend::File;
    b.path = v + 5;
  }
  return b;
}
