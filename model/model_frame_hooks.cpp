// The model subsystem's entries in the frame's table: the model handle types.
#include "frame/subsystem_hooks.h"

void FillModelFrameHooks(FrameHooks& h) { (void)h; }
