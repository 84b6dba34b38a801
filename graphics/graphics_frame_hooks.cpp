// The graphics subsystem's entries in the frame's table: the drawing device, screens and their restore.
#include "frame/subsystem_hooks.h"

void FillGraphicsFrameHooks(FrameHooks& h) { (void)h; }
