// KyLib: The drawing device, draw screens, render states and blend modes, shaders and their
// constants, transforms, camera and lights.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"
