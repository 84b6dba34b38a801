// The SDL host: one pump that hands each event to the listeners of its group while the window
// layer takes its own, counted subsystems, and the one reading of the backend settings.
#include <SDL.h>

#include "platform/sdl_host.h"
#include "window_test_support.h"

namespace {

// Checks how SDL events are shared out, how subsystem use is counted and how environment variables
// select the backends. Events pushed into the SDL queue are pumped by Drain, and Record notes the
// type of each one a listener is given. The counting test compares against the count it starts
// with. The backend test rewrites process-wide variables and puts the saved values back at the
// end.
struct Received {
  std::vector<uint32_t> types;
};

void Record(const SDL_Event& e, void* user) { static_cast<Received*>(user)->types.push_back(e.type); }

}  // namespace

TEST_F(WindowTest, EventsReachTheListenersOfTheirGroupWhileTheWindowLayerPumps) {
  HWND w = Make();
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  ASSERT_TRUE(SdlHostAcquire(SDL_INIT_JOYSTICK));
  // The listeners keep pointers to these locals, so both must be removed before the test returns.
  Received joystick, audio;
  const int j = SdlHostAddListener(SdlEventGroup::Joystick, Record, &joystick);
  const int a = SdlHostAddListener(SdlEventGroup::AudioDevice, Record, &audio);
  Drain();
  Log().clear();

  SDL_Event e{};
  e.type = SDL_JOYAXISMOTION;
  e.jaxis.axis = 0;
  e.jaxis.value = 0x2000;
  // SDL_PushEvent returns 1 when the event was queued; 0 would mean a filter dropped it.
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // SDL_Event is a union, so it is cleared before reuse to keep the axis fields from showing
  // through as audio data.
  e = SDL_Event{};
  e.type = SDL_AUDIODEVICEADDED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  e = SDL_Event{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  ASSERT_TRUE(TestWindowInjectKey(w, 'A', true));
  Drain();

  // Compares content and order: controller events belong to the joystick group, and the audio
  // event pushed between the two must not appear.
  EXPECT_EQ(joystick.types, (std::vector<uint32_t>{SDL_JOYAXISMOTION, SDL_CONTROLLERBUTTONDOWN}));
  EXPECT_EQ(audio.types, (std::vector<uint32_t>{SDL_AUDIODEVICEADDED}));
  EXPECT_NE(FindSeen(WM_KEYDOWN), nullptr) << "the window layer still gets its keys";

  // A removed listener hears nothing more.
  SdlHostRemoveListener(j);
  e = SDL_Event{};
  e.type = SDL_JOYBUTTONDOWN;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  Drain();
  // Still the two events from before; the button event would have made it three.
  EXPECT_EQ(joystick.types.size(), 2u);
  SdlHostRemoveListener(a);
  SdlHostRelease(SDL_INIT_JOYSTICK);
}

TEST(SdlHost, SubsystemsAreCountedPerUser) {
  // Other users in the process may already hold the subsystem, so the checks are relative to this
  // count.
  const int before = SdlHostUseCount(SDL_INIT_JOYSTICK);
  ASSERT_TRUE(SdlHostAcquire(SDL_INIT_JOYSTICK));
  // A combined mask counts once for each subsystem in it, so the joystick count still rises by
  // one.
  ASSERT_TRUE(SdlHostAcquire(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS));
  EXPECT_EQ(SdlHostUseCount(SDL_INIT_JOYSTICK), before + 2);
  SdlHostRelease(SDL_INIT_JOYSTICK);
  EXPECT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u) << "one user still holds it";
  SdlHostRelease(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
  EXPECT_EQ(SdlHostUseCount(SDL_INIT_JOYSTICK), before);
}

TEST(SdlHost, BackendsAreChosenInOnePlace) {
  struct Case {
    const char* video;
    const char* display;
    SdlVideoBackend expected;
  } videoCases[] = {
      {"dummy", ":0", SdlVideoBackend::Dummy},
      {"sdl", nullptr, SdlVideoBackend::Sdl},
      {nullptr, nullptr, SdlVideoBackend::Dummy},
      {nullptr, ":0", SdlVideoBackend::Sdl},
  };
  // The values are copied into strings because later setenv and unsetenv calls may invalidate what
  // getenv returned.
  const std::string savedVideo = getenv("KYLIB_VIDEO") ? getenv("KYLIB_VIDEO") : "";
  const std::string savedDisplay = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  const std::string savedWayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
  // Removed so that DISPLAY alone tells the rows below whether a display is present.
  unsetenv("WAYLAND_DISPLAY");
  // An explicit KYLIB_VIDEO wins over DISPLAY: "dummy" holds even with ":0", and "sdl" even
  // without a display. Only when it is unset does DISPLAY decide.
  for (const Case& c : videoCases) {
    c.video ? setenv("KYLIB_VIDEO", c.video, 1) : unsetenv("KYLIB_VIDEO");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    EXPECT_EQ(SdlHostVideoBackend(), c.expected) << (c.video ? c.video : "(none)") << " " << (c.display ? c.display : "");
  }
  struct AudioCase {
    const char* value;
    SdlAudioBackend::Kind kind;
    const char* path;
  } audioCases[] = {
      {nullptr, SdlAudioBackend::Sdl, ""},
      {"sdl", SdlAudioBackend::Sdl, ""},
      {"dummy", SdlAudioBackend::Dummy, ""},
      {"file:/tmp/out.wav", SdlAudioBackend::File, "/tmp/out.wav"},
      {"file:", SdlAudioBackend::Sdl, ""},
  };
  const std::string savedAudio = getenv("KYLIB_AUDIO") ? getenv("KYLIB_AUDIO") : "";
  // The path is what follows "file:". With nothing after the prefix there is no file to write, and
  // the choice falls back to Sdl.
  for (const AudioCase& c : audioCases) {
    c.value ? setenv("KYLIB_AUDIO", c.value, 1) : unsetenv("KYLIB_AUDIO");
    const SdlAudioBackend b = SdlHostAudioBackend();
    EXPECT_EQ(b.kind, c.kind) << (c.value ? c.value : "(none)");
    EXPECT_EQ(b.path, c.path);
  }
  auto restore = [](const char* name, const std::string& value) {
    value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
  };
  // Reached even when a row failed, because EXPECT checks do not leave the test.
  restore("KYLIB_VIDEO", savedVideo);
  restore("DISPLAY", savedDisplay);
  restore("WAYLAND_DISPLAY", savedWayland);
  restore("KYLIB_AUDIO", savedAudio);
}
