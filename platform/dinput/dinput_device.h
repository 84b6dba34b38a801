// Device objects of the DirectInput stand-in (dinput_device.cpp), for the DirectInput objects.
#pragma once

#include "platform/dinput/dinput_internal.h"

namespace kydi {

// A keyboard (GUID_SysKeyboard), a mouse (GUID_SysMouse) or an attached controller (its
// instance GUID); DIERR_DEVICENOTREG for anything else.
HRESULT CreateDeviceObject(int version, REFGUID device, REFIID iid, void** out);
// The enumeration record of a controller.
void FillControllerInstance(int version, const ControllerInfo& controller, DIDEVICEINSTANCEA* instance);

}  // namespace kydi
