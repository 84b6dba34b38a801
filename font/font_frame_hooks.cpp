// The font subsystem's entries in the frame's table: fonts and the glyph cache.
#include "frame/subsystem_hooks.h"

void FillFontFrameHooks(FrameHooks& h) { (void)h; }
