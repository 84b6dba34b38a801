// The default registry: each subsystem names its functions here as it arrives.
#include "frame/subsystem_hooks.h"

#include "core/log.h"

namespace {

FrameHooks MakeDefaults() {
  FrameHooks h{};
  // Core services.
  h.initializeOnScreenLog = InitializeOnScreenLog;
  h.terminateOnScreenLog = TerminateOnScreenLog;
  // Files, graphics, images, fonts, models, input, sound and movies fill theirs here.
  return h;
}

FrameHooks& Table() {
  static FrameHooks table = MakeDefaults();
  return table;
}

}  // namespace

const FrameHooks& FrameHooksTable() { return Table(); }
FrameHooks& FrameHooksMutable() { return Table(); }
