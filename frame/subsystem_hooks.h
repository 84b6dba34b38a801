// The one registry through which the frame reaches the other subsystems' start-up,
// termination, per-frame and activation work. The frame calls every entry at its fixed place
// in StartLibrary, EndLibrary, PumpMessages and the activation handling. Each subsystem fills
// its own entries from its own folder, in its Fill...FrameHooks function (for example
// graphics/graphics_frame_hooks.cpp); frame/subsystem_hooks.cpp calls those functions in one
// fixed order and holds the list of entries that a documented step needs. An empty entry of a
// subsystem that does not exist yet is passed over at its place; an empty entry that the list
// marks as needed is an error at start-up in a debug build (CheckFrameHooks).
//
// Entries that return int follow the library's convention (0 success, -1 failure); where
// the frame tests a result it says so below. Per-frame and activation entries may be called
// while their subsystem is not set up (before start-up, after its termination during
// EndLibrary's last pumps); they must then do nothing. The frame also stops calling the
// per-frame entries once the termination steps have begun.
#pragma once

#include "platform/win/win_types.h"

struct FrameHooks {
  // ---- queries of the drawing device and screens (null: the defaults named) -----------------
  // The requested screen size (GetLogicalScreenSize); default 640 x 480.
  void (*getLogicalScreenSize)(int* width, int* height);
  // Replaces the requested screen size (start-up turns a doubled 320 x 240 into 640 x 480).
  void (*setLogicalScreenSize)(int width, int height);
  // The requested colour depth; default 16.
  int (*getColorBitDepth)();
  // 1 when the drawing device offers a full-screen mode of exactly this size; default: the
  // window layer's display modes (EnumDisplaySettingsA).
  int (*displayOffersMode)(int width, int height);
  int (*getScreen320Doubled)();
  void (*setScreen320Doubled)(int on);
  int (*getScreen320Emulated)();
  int (*hasDirect3DDevice)();
  int (*hasDirectDraw)();
  int (*usesSoftwareRendering)();
  // 1 when a device-restore function is registered; default 1 (start-up installs the graph
  // restore of the graph subsystem).
  int (*restoreFunctionRegistered)();
  // 1 when the back buffer is the current draw screen.
  int (*backBufferIsDrawScreen)();
  // 1 when the application switched the input method on (character input).
  int (*inputMethodWanted)();

  // ---- start-up, in the order StartLibrary runs them ---------------------------------------
  int (*buildMovieColorTables)();       // colour conversion tables of the movies
  int (*initializeFileLayer)();         // the archive-aware file layer
  int (*selectDefaultFileAccess)();     // the default file-access functions
  int (*installStreamTables)();         // the two built-in stream-function tables
  int (*resetDeviceRestore)();          // the device-restore callback to the graph restore
  int (*registerFileHandleType)();      // window-system start: the file handle type
  int (*startInput)();                  // -1 fails the start-up
  int (*startSound)();                  // result not tested
  int (*registerSoftImageType)();
  int (*registerMovieType)();
  int (*startGraphics)();               // negative fails the start-up
  int (*initializeCharacterInput)();
  int (*initializeOnScreenLog)();       // default: the core's on-screen log
  int (*selectDrawScreen)(int screen);  // -2 back buffer, -4 front screen
  int (*registerModelTypes)();

  // ---- termination, in the order EndLibrary runs them --------------------------------------
  int (*deleteSoftImages)();
  int (*terminateOnScreenLog)();        // default: the core's on-screen log
  int (*stopMusic)();
  int (*terminateModels)();
  int (*terminateGraphics)();
  int (*unregisterSoftImageType)();
  int (*unregisterMovieType)();
  int (*terminateInput)();
  int (*terminateSound)();
  int (*deleteKeyInputHandles)();       // window-system end
  int (*unregisterFileHandleType)();    // window-system end
  int (*terminateFileLayer)();

  // ---- per frame, in the order PumpMessages runs them --------------------------------------
  int (*updateStreamSounds)();          // only on single-processor machines
  int (*updateSoundSystem)();
  int (*updateKeyboardState)();
  int (*updateForceFeedback)();
  int (*processNetworkEvents)();
  int (*processKeyInput)();             // run with the pump's re-entry guard set

  // ---- activation and window events --------------------------------------------------------
  int (*restoreGraphicsDevice)();       // full screen regained, or a failed cooperative test
  int (*deviceCooperativeLevelLost)();  // 1 when the window-mode device must be restored
  int (*releaseGraphicsDevice)();       // full screen lost: textures, surfaces, the device
  int (*enableDesktopComposition)();    // when the library had switched it off
  int (*pauseMedia)();                  // movies and sounds
  int (*resumeMedia)();
  int (*reacquireInput)();
  int (*refreshLastFrame)();            // show the last presented frame again (WM_PAINT)
  int (*recreateScreen)();              // after a window-mode change; its result is returned
  int (*displayChanged)(int width, int height, int bits);  // restore after a display change
  int (*musicNotify)(WPARAM wParam, LPARAM lParam);        // MM_MCINOTIFY
  // Character input and the input method (WM_KEYDOWN, WM_CHAR, WM_IME_*).
  int (*characterInputMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

const FrameHooks& FrameHooksTable();
// The table itself, to replace entries. Tests use ScopedFrameHooks, which puts every entry
// back when it ends.
FrameHooks& FrameHooksMutable();

// Each subsystem's entries, filled by the subsystem in its own folder. The frame calls them
// in this order when it builds the table.
void FillCoreFrameHooks(FrameHooks& hooks);      // core/core_frame_hooks.cpp
void FillFileFrameHooks(FrameHooks& hooks);      // file/file_frame_hooks.cpp
void FillImageFrameHooks(FrameHooks& hooks);     // image/image_frame_hooks.cpp
void FillGraphicsFrameHooks(FrameHooks& hooks);  // graphics/graphics_frame_hooks.cpp
void FillFontFrameHooks(FrameHooks& hooks);      // font/font_frame_hooks.cpp
void FillModelFrameHooks(FrameHooks& hooks);     // model/model_frame_hooks.cpp
void FillInputFrameHooks(FrameHooks& hooks);     // input/input_frame_hooks.cpp
void FillSoundFrameHooks(FrameHooks& hooks);     // sound/sound_frame_hooks.cpp
void FillMovieFrameHooks(FrameHooks& hooks);     // movie/movie_frame_hooks.cpp

// The names of the entries that a documented step needs and that are empty, comma-separated
// (an empty text when none is). StartLibrary fails with a log line in a debug build when the
// text is not empty.
const char* MissingFrameHooks();

// Replaces entries for the length of a scope and restores the whole table at its end:
//   ScopedFrameHooks hooks;
//   hooks->startInput = +[]() { return -1; };
// While one is alive the table is a test's own, which may leave a subsystem half filled on
// purpose: the debug build's check of needed entries is not made then.
class ScopedFrameHooks {
 public:
  ScopedFrameHooks() : saved_(FrameHooksMutable()) { ++Active(); }
  ~ScopedFrameHooks() {
    FrameHooksMutable() = saved_;
    --Active();
  }
  static bool AnyActive() { return Active() > 0; }
  ScopedFrameHooks(const ScopedFrameHooks&) = delete;
  ScopedFrameHooks& operator=(const ScopedFrameHooks&) = delete;
  FrameHooks* operator->() { return &FrameHooksMutable(); }
  FrameHooks& operator*() { return FrameHooksMutable(); }

 private:
  static int& Active() {
    static int active = 0;
    return active;
  }
  FrameHooks saved_;
};
