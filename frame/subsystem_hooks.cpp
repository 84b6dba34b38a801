// The frame's table of subsystem entries: each subsystem fills its own, in the fixed order
// below, and the list of entries that documented steps need.
#include "frame/subsystem_hooks.h"

#include <cstddef>
#include <cstring>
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

// An entry of the table, by name and subsystem, for the check of needed entries.
struct NeededEntry {
  const char* subsystem;
  const char* name;
  bool (*empty)(const FrameHooks& h);
};

#define KY_NEEDED_IN(group, entry) {group, #entry, [](const FrameHooks& h) { return h.entry == nullptr; }}

// The entries whose steps start-up, shut-down and the pump document, by subsystem. A subsystem
// that arrives adds its entries here. A subsystem that fills none of its entries is absent (a
// test may run the frame without it); one that fills some of them must fill them all.
const NeededEntry kNeeded[] = {
    // Core services.
    KY_NEEDED_IN("core", initializeOnScreenLog),
    KY_NEEDED_IN("core", terminateOnScreenLog),
    // Files.
    KY_NEEDED_IN("file", initializeFileLayer),
    KY_NEEDED_IN("file", selectDefaultFileAccess),
    KY_NEEDED_IN("file", registerFileHandleType),
    KY_NEEDED_IN("file", unregisterFileHandleType),
    KY_NEEDED_IN("file", terminateFileLayer),
    // Images.
    KY_NEEDED_IN("image", registerSoftImageType),
    KY_NEEDED_IN("image", deleteSoftImages),
    KY_NEEDED_IN("image", unregisterSoftImageType),
    // Input.
    KY_NEEDED_IN("input", startInput),
    KY_NEEDED_IN("input", terminateInput),
    KY_NEEDED_IN("input", updateKeyboardState),
    KY_NEEDED_IN("input", reacquireInput),
    KY_NEEDED_IN("input", initializeCharacterInput),
    KY_NEEDED_IN("input", processKeyInput),
    KY_NEEDED_IN("input", characterInputMessage),
    KY_NEEDED_IN("input", deleteKeyInputHandles),
    // Sound.
    KY_NEEDED_IN("sound", startSound),
    KY_NEEDED_IN("sound", terminateSound),
    KY_NEEDED_IN("sound", stopMusic),
    // Graphics.
    KY_NEEDED_IN("graphics", getLogicalScreenSize),
    KY_NEEDED_IN("graphics", setLogicalScreenSize),
    KY_NEEDED_IN("graphics", getColorBitDepth),
    KY_NEEDED_IN("graphics", resetDeviceRestore),
    KY_NEEDED_IN("graphics", startGraphics),
    KY_NEEDED_IN("graphics", selectDrawScreen),
    KY_NEEDED_IN("graphics", terminateGraphics),
    KY_NEEDED_IN("graphics", restoreGraphicsDevice),
    KY_NEEDED_IN("graphics", deviceCooperativeLevelLost),
    KY_NEEDED_IN("graphics", releaseGraphicsDevice),
    KY_NEEDED_IN("graphics", refreshLastFrame),
    KY_NEEDED_IN("graphics", recreateScreen),
};

#undef KY_NEEDED_IN

}  // namespace

const FrameHooks& FrameHooksTable() { return Table(); }
FrameHooks& FrameHooksMutable() { return Table(); }

const char* MissingFrameHooks() {
  static std::string missing;
  missing.clear();
  const FrameHooks& h = Table();
  for (const NeededEntry& e : kNeeded) {
    if (!e.empty(h)) continue;
    // Only a subsystem that is there (fills at least one of its entries) can miss one.
    bool present = false;
    for (const NeededEntry& other : kNeeded)
      present = present || (std::strcmp(other.subsystem, e.subsystem) == 0 && !other.empty(h));
    if (!present) continue;
    if (!missing.empty()) missing += ", ";
    missing += e.name;
  }
  return missing.c_str();
}
