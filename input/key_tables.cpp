// The input subsystem's fixed tables: virtual keys to key codes (the keyboard read through
// GetKeyboardState) and the default pad key assignment of joypad 1.
#include <cstring>

#include "input/input_internal.h"

namespace {

// 100 rows; every key code occurs once, only Return feeds two (0x1C and the numeric pad's 0x9C).
const VirtualKeyRow kFallbackKeys[] = {
    // letters 'A'..'Z'
    {0x41, 0x1E, 1}, {0x42, 0x30, 1}, {0x43, 0x2E, 1}, {0x44, 0x20, 1}, {0x45, 0x12, 1}, {0x46, 0x21, 1},
    {0x47, 0x22, 1}, {0x48, 0x23, 1}, {0x49, 0x17, 1}, {0x4A, 0x24, 1}, {0x4B, 0x25, 1}, {0x4C, 0x26, 1},
    {0x4D, 0x32, 1}, {0x4E, 0x31, 1}, {0x4F, 0x18, 1}, {0x50, 0x19, 1}, {0x51, 0x10, 1}, {0x52, 0x13, 1},
    {0x53, 0x1F, 1}, {0x54, 0x14, 1}, {0x55, 0x16, 1}, {0x56, 0x2F, 1}, {0x57, 0x11, 1}, {0x58, 0x2D, 1},
    {0x59, 0x15, 1}, {0x5A, 0x2C, 1},
    // digits '0'..'9'
    {0x30, 0x0B, 1}, {0x31, 0x02, 1}, {0x32, 0x03, 1}, {0x33, 0x04, 1}, {0x34, 0x05, 1}, {0x35, 0x06, 1},
    {0x36, 0x07, 1}, {0x37, 0x08, 1}, {0x38, 0x09, 1}, {0x39, 0x0A, 1},
    // cursor left, up, right, down
    {0x25, 0xCB, 0}, {0x26, 0xC8, 0}, {0x27, 0xCD, 0}, {0x28, 0xD0, 0},
    // punctuation of the Japanese layout
    {0xBB, 0x27, 1}, {0xBA, 0x92, 1}, {0xDB, 0x1A, 1}, {0xDD, 0x1B, 1}, {0xC0, 0x91, 1}, {0xE2, 0x2B, 1},
    {0xBC, 0x33, 1}, {0xDE, 0x90, 1}, {0xBD, 0x0C, 1}, {0xDC, 0x7D, 1}, {0xBE, 0x34, 1}, {0xBF, 0x35, 1},
    // editing keys
    {0x2E, 0xD3, 0}, {0x1B, 0x01, 0}, {0x20, 0x39, 1}, {0x08, 0x0E, 0}, {0x09, 0x0F, 0}, {0x0D, 0x1C, 0},
    {0x0D, 0x9C, 0},
    // numeric pad 0..9 and its operators
    {0x60, 0x52, 1}, {0x61, 0x4F, 1}, {0x62, 0x50, 1}, {0x63, 0x51, 1}, {0x64, 0x4B, 1}, {0x65, 0x4C, 1},
    {0x66, 0x4D, 1}, {0x67, 0x47, 1}, {0x68, 0x48, 1}, {0x69, 0x49, 1}, {0x6A, 0x37, 1}, {0x6B, 0x4E, 1},
    {0x6D, 0x4A, 1}, {0x6E, 0x53, 1}, {0x6F, 0xB5, 1},
    // left and right Shift, Control, Alt
    {0xA0, 0x2A, 0}, {0xA1, 0x36, 0}, {0xA2, 0x1D, 0}, {0xA3, 0x9D, 0}, {0xA4, 0x38, 0}, {0xA5, 0xB8, 0},
    // Page Up, Page Down, End, Home, Insert, Scroll Lock, Caps Lock, Pause
    {0x21, 0xC9, 0}, {0x22, 0xD1, 0}, {0x23, 0xCF, 0}, {0x24, 0xC7, 0}, {0x2D, 0xD2, 0}, {0x91, 0x46, 0},
    {0x14, 0x3A, 0}, {0x13, 0xC5, 0},
    // F1..F12
    {0x70, 0x3B, 0}, {0x71, 0x3C, 0}, {0x72, 0x3D, 0}, {0x73, 0x3E, 0}, {0x74, 0x3F, 0}, {0x75, 0x40, 0},
    {0x76, 0x41, 0}, {0x77, 0x42, 0}, {0x78, 0x43, 0}, {0x79, 0x44, 0}, {0x7A, 0x57, 0}, {0x7B, 0x58, 0},
};
static_assert(sizeof(kFallbackKeys) / sizeof(kFallbackKeys[0]) == 100, "the fall-back table has 100 rows");

// Joypad 1's default assignment: input bit -> key codes.
struct DefaultAssignment {
  int bit;
  int keys[2];
};
const DefaultAssignment kDefaults[] = {
    {0, {0x50, 0xD0}},  // down: numeric pad 2, cursor down
    {1, {0x4B, 0xCB}},  // left
    {2, {0x4D, 0xCD}},  // right
    {3, {0x48, 0xC8}},  // up
    {4, {0x2C, -1}},    // button 1: Z
    {5, {0x2D, -1}},    // button 2: X
    {6, {0x2E, -1}},    // button 3: C
    {7, {0x1E, -1}},    // button 4: A
    {8, {0x1F, -1}},    // button 5: S
    {9, {0x20, -1}},    // button 6: D
    {10, {0x10, -1}},   // button 7: Q
    {11, {0x11, -1}},   // button 8: W
    {12, {0x01, -1}},   // button 9: Escape
    {13, {0x39, -1}},   // button 10: Space
};

int g_assignment[INPUT_MAX_JOYPADS][INPUT_PAD_BUTTONS][INPUT_PAD_KEYS];
int g_assignmentInitialised = 0;

}  // namespace

const VirtualKeyRow* FallbackKeyTable(int* count) {
  if (count) *count = (int)(sizeof(kFallbackKeys) / sizeof(kFallbackKeys[0]));
  return kFallbackKeys;
}

int KeyCodeOfVirtualKey(int virtualKey) {
  for (const VirtualKeyRow& row : kFallbackKeys)
    if (row.virtualKey == virtualKey) return row.keyCode;
  return 0;
}

int (&PadKeyAssignment())[INPUT_MAX_JOYPADS][INPUT_PAD_BUTTONS][INPUT_PAD_KEYS] { return g_assignment; }
int& PadKeyAssignmentInitialised() { return g_assignmentInitialised; }

void SetDefaultPadKeyAssignment() {
  for (auto& pad : g_assignment)
    for (auto& button : pad)
      for (int& key : button) key = -1;
  for (const DefaultAssignment& d : kDefaults) {
    g_assignment[0][d.bit][0] = d.keys[0];
    g_assignment[0][d.bit][1] = d.keys[1];
  }
  g_assignmentInitialised = 1;
}

int SetJoypadKeyAssignment(int pad, int bit, int key1, int key2, int key3, int key4) {
  if (pad < 1 || pad > INPUT_MAX_JOYPADS || bit < 0 || bit >= INPUT_PAD_BUTTONS) return -1;
  const int keys[4] = {key1, key2, key3, key4};
  for (int k : keys)
    if (k < -1 || k > 255) return -1;
  if (!g_assignmentInitialised) SetDefaultPadKeyAssignment();
  for (int i = 0; i < 4; ++i) g_assignment[pad - 1][bit][i] = keys[i];
  return 0;
}
