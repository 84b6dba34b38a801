// The input subsystem's entries in the frame's table: keyboard, mouse, joypads and character input.
#include "frame/subsystem_hooks.h"

void FillInputFrameHooks(FrameHooks& h) { (void)h; }
