// The font system wired to the graphics system: LinkFontsToGraphics fills the font device
// table, the graphics system's font steps and the on-screen log's font hooks (the frame's
// table set-up calls it through FillFontFrameHooks).
#pragma once

#include "font/font_device.h"

// The device table over the graphics functions (tests put it back after using their own).
FontDevice GraphicsFontDevice();
void LinkFontsToGraphics();
