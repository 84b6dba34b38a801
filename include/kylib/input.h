// KyLib: Input: keyboard, mouse, joypads, typed characters and the input method.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"
