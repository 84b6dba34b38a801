// KyLib: Graph handles: images held as textures, and 2D drawing.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"
