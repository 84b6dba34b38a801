// KyLib: Sound: sound handles, memory and stream sounds.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"
