// comctl32: the common-controls start-up call that the library makes. The library uses no
// common control, so there is nothing for it to register.
#pragma once

#include "platform/win/win_types.h"

void InitCommonControls();
