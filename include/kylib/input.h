// KyLib: Input: keyboard, mouse, joypads, typed characters and the input method.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
//
// Keys are named by key code (the DirectInput keyboard scan code, 1..255; KEY_INPUT_* below).
// Every reading function first waits while the window is inactive (unless always-run), and
// sets the input devices up when they are not (that call then returns 0 without reading).
#pragma once

#include "kylib/KyLib.h"

// A few key codes.
#define KEY_INPUT_ESCAPE 0x01
#define KEY_INPUT_RETURN 0x1C
#define KEY_INPUT_SPACE 0x39
#define KEY_INPUT_LSHIFT 0x2A
#define KEY_INPUT_RSHIFT 0x36
#define KEY_INPUT_LCONTROL 0x1D
#define KEY_INPUT_Z 0x2C
#define KEY_INPUT_X 0x2D
#define KEY_INPUT_C 0x2E
#define KEY_INPUT_A 0x1E
#define KEY_INPUT_UP 0xC8
#define KEY_INPUT_DOWN 0xD0
#define KEY_INPUT_LEFT 0xCB
#define KEY_INPUT_RIGHT 0xCD
#define KEY_INPUT_F10 0x44

// Joypad input types and input bits.
#define PAD_INPUT_KEYBOARD 0x1000  // or-ed with a joypad number 1..16: add the pad key assignment
#define PAD_INPUT_DOWN 0x00000001
#define PAD_INPUT_LEFT 0x00000002
#define PAD_INPUT_RIGHT 0x00000004
#define PAD_INPUT_UP 0x00000008
#define PAD_INPUT_BUTTON(i) (0x10 << (i))  // button i = 0..23 of the device

// Mouse buttons.
#define MOUSE_INPUT_LEFT 0x01
#define MOUSE_INPUT_RIGHT 0x02
#define MOUSE_INPUT_MIDDLE 0x04

#ifdef __cplusplus
extern "C++" {
#endif

// ---- settings (before StartLibrary; kept across EndLibrary) ----------------------------------
// 0: do not use DirectInput (keyboard state of the window system, multimedia joysticks).
KYLIB_API int SetUseDirectInput(int use);
// 1: read the keyboard from the window system even when DirectInput is used.
KYLIB_API int SetKeyboardWithoutDirectInput(int without);
// 1: read the keyboard and the mouse through DirectInput also on Windows Vista and later.
KYLIB_API int SetKeyboardDirectInputOnVista(int use);
// 0: no force-feedback effects.
KYLIB_API int SetUseForceFeedback(int use);
// The keys (key codes; 0 or -1 for none) that press input bit `bit` (0..31) of joypad `pad`
// (1..16) when read with PAD_INPUT_KEYBOARD. -1 for a pad, bit or key code outside the range.
KYLIB_API int SetJoypadKeyAssignment(int pad, int bit, int key1, int key2, int key3, int key4);

// ---- keyboard, mouse, joypads ------------------------------------------------------------------
// 1 while the key is down, else 0 (also for a code outside 0..255).
KYLIB_API int IsKeyDown(int keyCode);
// flags: 1 keyboard and joypads, 4 mouse. The key code of a pressed key (the smallest; Caps
// Lock, Kana and Kanji do not count), -1 for joypad or mouse input (or no window), else 0.
KYLIB_API int CheckAnyInput(int flags);
// Waits until everything is released, then for a new input: returns CheckAnyInput(7) of it,
// or 0 when the library must end first.
KYLIB_API int WaitAnyKey();
// inputType: joypad 1..16, or-ed with PAD_INPUT_KEYBOARD to add the pad key assignment
// (PAD_INPUT_KEYBOARD alone: the keyboard with joypad 1's assignment). The PAD_INPUT_* bits.
KYLIB_API int ReadJoypadButtons(int inputType);
// The number of joypads read (DirectInput: attached when the input started; otherwise 16).
KYLIB_API int GetJoypadCount();
// The joypad's axes in -1000..1000 (x right, y down). -1 for no such joypad.
KYLIB_API int GetJoypadAnalogInput(int* x, int* y, int inputType);
// Vibration of a joypad with force feedback: power 0..10000, duration in milliseconds (-1:
// until stopped). 0, or -1 for no such joypad.
KYLIB_API int StartJoypadVibration(int inputType, int power, int duration);
KYLIB_API int StopJoypadVibration(int inputType);
// MOUSE_INPUT_* bits (with DirectInput also 0x08 .. 0x80 for the fourth to eighth buttons).
KYLIB_API int ReadMouseButtons();
// The cursor in screen coordinates of the draw area (window mode: client origin and zoom).
KYLIB_API int GetMousePosition(int* x, int* y);
// Wheel notches since the last reset (+1 away from the user); reset 1 clears the counter.
KYLIB_API int GetMouseWheel(int reset);
KYLIB_API int GetMouseHorizontalWheel(int reset);
// The oldest recorded click: button 1 left, 2 right, 4 middle and its client position; -1
// when none is left.
KYLIB_API int TakeMouseClickLog(int* button, int* x, int* y);

// ---- typed characters -------------------------------------------------------------------------------
// The ring of typed bytes (CP932). Push: 0, or -1 when it is full (a lead byte is taken only
// when its trail byte fits too). Pop: 0 nothing, 1 or 2 bytes into buffer (terminated; 3
// bytes); remove 0 leaves the character in the ring. Editing keys arrive as control codes:
// Delete 0x10, left 0x1D, right 0x1C, up 0x1E, down 0x1F, Home 0x1A, End 0x19, Page Up 0x17,
// Page Down 0x15.
KYLIB_API int PushInputChar(int byte);
KYLIB_API int PopInputChar(char* buffer, int remove);

// ---- the input method -----------------------------------------------------------------------------
// 1: the input method is used for the main window (before StartLibrary: whether start-up
// leaves it on). 0 turns it off and drops the composition and the candidate list.
KYLIB_API int SetInputMethodEnabled(int enabled);
// The longest composition in bytes that key input takes (0: only the handle's maximum).
KYLIB_API int SetInputMethodCompositionLimit(int bytes);
// The composition now typed (CP932, terminated within size) and its cursor in characters;
// returns its length in bytes, 0 when there is none.
KYLIB_API int GetInputMethodComposition(char* buffer, int size, int* cursor);
// The clause offsets (bytes; count returned, at most max) and the attribute bytes.
KYLIB_API int GetInputMethodClauses(int* offsets, int max);
KYLIB_API int GetInputMethodAttributes(unsigned char* attributes, int max);
// The candidates shown: their count (0 none) and the selected one; one candidate's text.
KYLIB_API int GetInputMethodCandidateCount(int* selection);
KYLIB_API int GetInputMethodCandidate(int index, char* buffer, int size);

// ---- key-input handles (text-entry fields) -------------------------------------------------------
// maxLength in bytes (at least 1); cancelAllowed: Escape cancels; the three character
// classes restrict what is accepted. Returns the handle or -1.
KYLIB_API int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly);
// The field that takes the typed characters from now on (-1: none). Typed characters still in
// the ring are dropped when a field becomes active.
KYLIB_API int SetActiveKeyInput(int handle);
KYLIB_API int GetActiveKeyInput();
// 0 while editing, 1 finished (Return), 2 cancelled (Escape), -1 for a bad handle.
KYLIB_API int CheckKeyInput(int handle);
// The string (CP932, terminated within size); returns its length, -1 for a bad handle.
KYLIB_API int GetKeyInputString(int handle, char* buffer, int size);
// Replaces the string (cut at a character boundary to the maximum length), cursor at its end.
KYLIB_API int SetKeyInputString(int handle, const char* text);
// Cursor (byte offset) and selection (-1, -1 when none).
KYLIB_API int GetKeyInputCursor(int handle, int* cursor, int* selectionStart, int* selectionEnd);
// Starts editing again (not finished, not cancelled).
KYLIB_API int ReopenKeyInput(int handle);
KYLIB_API int DeleteKeyInputHandle(int handle);
KYLIB_API int DeleteAllKeyInputHandles();

#ifdef __cplusplus
}
#endif
