// The frame's table of subsystem entries: each subsystem fills its own, in the fixed order
// below, and the list of entries that documented steps need.
#include "frame/subsystem_hooks.h"

#include <cstddef>
#include <string>

namespace {

FrameHooks MakeDefaults() {
  FrameHooks h{};
  FillCoreFrameHooks(h);
  FillFileFrameHooks(h);
  FillImageFrameHooks(h);
  FillGraphicsFrameHooks(h);
  FillFontFrameHooks(h);
  FillModelFrameHooks(h);
  FillInputFrameHooks(h);
  FillSoundFrameHooks(h);
  FillMovieFrameHooks(h);
  return h;
}

FrameHooks& Table() {
  static FrameHooks table = MakeDefaults();
  return table;
}

// An entry of the table, by name, for the check of needed entries.
struct NeededEntry {
  const char* name;
  bool (*empty)(const FrameHooks& h);
};

#define KY_NEEDED(entry) {#entry, [](const FrameHooks& h) { return h.entry == nullptr; }}

// The entries whose steps start-up, shut-down and the pump document, for the subsystems that
// exist. A subsystem that arrives adds its entries here.
const NeededEntry kNeeded[] = {
    // Core services.
    KY_NEEDED(initializeOnScreenLog),
    KY_NEEDED(terminateOnScreenLog),
    // Files.
    KY_NEEDED(initializeFileLayer),
    KY_NEEDED(selectDefaultFileAccess),
    KY_NEEDED(registerFileHandleType),
    KY_NEEDED(unregisterFileHandleType),
    KY_NEEDED(terminateFileLayer),
    // Images.
    KY_NEEDED(registerSoftImageType),
    KY_NEEDED(deleteSoftImages),
    KY_NEEDED(unregisterSoftImageType),
    // Input.
    KY_NEEDED(startInput),
    KY_NEEDED(terminateInput),
    KY_NEEDED(updateKeyboardState),
    KY_NEEDED(reacquireInput),
    KY_NEEDED(initializeCharacterInput),
    KY_NEEDED(processKeyInput),
    KY_NEEDED(characterInputMessage),
    KY_NEEDED(deleteKeyInputHandles),
    // Sound.
    KY_NEEDED(startSound),
    KY_NEEDED(terminateSound),
    KY_NEEDED(stopMusic),
    // Graphics.
    KY_NEEDED(getLogicalScreenSize),
    KY_NEEDED(setLogicalScreenSize),
    KY_NEEDED(getColorBitDepth),
    KY_NEEDED(resetDeviceRestore),
    KY_NEEDED(startGraphics),
    KY_NEEDED(selectDrawScreen),
    KY_NEEDED(terminateGraphics),
    KY_NEEDED(restoreGraphicsDevice),
    KY_NEEDED(deviceCooperativeLevelLost),
    KY_NEEDED(releaseGraphicsDevice),
    KY_NEEDED(refreshLastFrame),
    KY_NEEDED(recreateScreen),
};

#undef KY_NEEDED

}  // namespace

const FrameHooks& FrameHooksTable() { return Table(); }
FrameHooks& FrameHooksMutable() { return Table(); }

const char* MissingFrameHooks() {
  static std::string missing;
  missing.clear();
  for (const NeededEntry& e : kNeeded) {
    if (!e.empty(Table())) continue;
    if (!missing.empty()) missing += ", ";
    missing += e.name;
  }
  return missing.c_str();
}
