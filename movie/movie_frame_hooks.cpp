// The movie subsystem's entries in the frame's table: movies in graphs.
#include "frame/subsystem_hooks.h"

void FillMovieFrameHooks(FrameHooks& h) { (void)h; }
