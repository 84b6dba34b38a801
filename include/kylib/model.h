// KyLib: Models: model files, model instances, animation and drawing.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"
