// The sound subsystem's entries in the frame's table: the sound system and stream sounds.
#include "frame/subsystem_hooks.h"

void FillSoundFrameHooks(FrameHooks& h) { (void)h; }
