// The core services' entries in the frame's table: the on-screen log.
#include "core/log.h"
#include "frame/subsystem_hooks.h"

void FillCoreFrameHooks(FrameHooks& h) {
  h.initializeOnScreenLog = InitializeOnScreenLog;
  h.terminateOnScreenLog = TerminateOnScreenLog;
}
