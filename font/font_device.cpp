// The table of what the font system uses of the device, graphs and 2D drawing.
#include "font/font_device.h"

namespace {
FontDevice g_device = {};
}

FontDevice& FontDeviceMutable() { return g_device; }
const FontDevice& FontDeviceTable() { return g_device; }

int FontHardwareMode() { return g_device.hardwareMode ? g_device.hardwareMode() : 0; }
int FontScreenBitDepth() { return g_device.screenBitDepth ? g_device.screenBitDepth() : 32; }
