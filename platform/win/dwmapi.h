// dwmapi: the desktop composition switch. This platform's windows have no composition to
// turn off, so the switch is accepted and remembered.
#pragma once

#include "platform/win/win_types.h"

#define DWM_EC_DISABLECOMPOSITION 0
#define DWM_EC_ENABLECOMPOSITION 1
HRESULT DwmEnableComposition(UINT action);     // E_INVALIDARG for another action
HRESULT DwmIsCompositionEnabled(BOOL* enabled);  // what was last asked (enabled at start)
