// The input subsystem's records and internal operations, shared by its files (not public).
//
// Keyboard, mouse and joypads (input_setup.cpp, keyboard.cpp, mouse.cpp, joypad.cpp) read
// DirectInput 7 or 8 when they can and fall back to the window system's key state and the
// multimedia joystick functions. Character input (char_ring.cpp, input_method.cpp,
// key_input.cpp) fills one ring of typed bytes from the window procedure and edits the
// strings of key-input handles from it once per pump. Everything runs on the main thread.
#pragma once

#include <cstdint>

#include "platform/dinput/dinput.h"
#include "platform/win/imm32.h"
#include "platform/win/windows.h"
#include "platform/win/winmm.h"

#define INPUT_MAX_JOYPADS 16
#define INPUT_PAD_BUTTONS 32
#define INPUT_PAD_KEYS 4

// ---- keyboard, mouse and joypads ------------------------------------------------------------

struct JoypadRecord {
  IDirectInputDevice7A* device;
  IDirectInputEffect* constantEffect;
  IDirectInputEffect* sineEffect;
  HANDLE event;
  DIJOYSTATE state;
  int hasZAndR;  // multimedia joysticks: both a Z and an R axis
  int lastRefresh;
  char instanceName[MAX_PATH];
  char productName[MAX_PATH];
  int vibrationPlaying, vibrationPower, vibrationDuration, vibrationElapsed, vibrationLastTime;
  int constantRunning, sineRunning;  // what the effects are doing now
};

enum InputMode { INPUT_NOT_SET_UP = 0, INPUT_FALLBACK = 1, INPUT_DIRECTINPUT = 2 };

struct InputSettings {
  int noDirectInput = 0;
  int keyboardWithoutDirectInput = 0;
  int keyboardDirectInputOnVista = 0;
  int noForceFeedback = 0;
};

struct InputState {
  int mode;
  IDirectInput7A* directInput7;
  IDirectInput8A* directInput8;
  int directInput8Flag;
  IDirectInputDevice7A* mouse;
  IDirectInputDevice7A* keyboard;
  HANDLE keyboardEvent;
  BYTE keys[256];
  int keyboardTime;
  int mouseLeft, mouseRight, mouseMiddle, mouseValid;
  int joypadCount;
  JoypadRecord pads[INPUT_MAX_JOYPADS];
  int settingUp, updatingKeyboard;
};

InputState& Input();
InputSettings& InputSettingsRecord();
// The pad key assignment: survives a new set-up of the devices.
int (&PadKeyAssignment())[INPUT_MAX_JOYPADS][INPUT_PAD_BUTTONS][INPUT_PAD_KEYS];
int& PadKeyAssignmentInitialised();
void SetDefaultPadKeyAssignment();

// The fall-back mapping from Windows virtual keys to key codes (100 rows, Return twice).
struct VirtualKeyRow {
  uint8_t virtualKey;
  uint8_t keyCode;
  uint8_t flag;  // carried by the table, not used by the refresh
};
const VirtualKeyRow* FallbackKeyTable(int* count);
// The key code of a virtual key in that table (the first row), or 0.
int KeyCodeOfVirtualKey(int virtualKey);

int InitializeInput();
int TerminateInput();
int SetupJoypads();
int TerminateJoypads();
int UpdateKeyboardState(int pumpFirst);
int UpdateJoypadState(int pad);
int ReacquireInputDevices();
int RefreshVibration(int pad);
int ProcessVibration();
int StopVibration(int inputType);
// winmm's joystick functions, looked up by name (missing: no joysticks).
void InputLoadJoystickFunctions();
void InputFreeJoystickFunctions();
MMRESULT InputJoyGetDevCaps(UINT id, JOYCAPSA* caps);
MMRESULT InputJoyGetPosEx(UINT id, JOYINFOEX* info);
// True when the keyboard is read through GetKeyboardState (the fall-back refresh).
bool KeyboardUsesFallback();

// What every public input function does first: waits while the window is inactive, sets the
// devices up when they are not (returns true: the caller returns its "nothing" value).
bool InputEnterPublicCall();

// ---- character input and the input method ------------------------------------------------------

#define CHAR_RING_SIZE 1025
#define IME_COMPOSITION_BYTES 1024
#define IME_CLAUSE_BYTES 4096
#define IME_ATTRIBUTE_BYTES 1024
#define KEY_INPUT_MAX 256

struct KeyInputRecord {
  int inUse, checkValue, cancelled;
  int maxLength;
  int selectionStart, selectionEnd;  // -1: no selection (start is the anchor)
  int cursor;
  int finished, cancelAllowed, singleByteOnly, numbersOnly, doubleByteOnly;
  char* string;
  int length;
};

struct CharInputState {
  unsigned char ring[CHAR_RING_SIZE];
  int write, read;
  int trailReserved;     // a lead byte went in; its trail byte has its place kept
  int pendingLead;       // WM_CHAR: a lead byte waiting for its trail byte (0 none)
  int open, composing;
  char composition[IME_COMPOSITION_BYTES];
  int cursorChars;
  DWORD clauses[IME_CLAUSE_BYTES / 4];
  int clauseCount;
  BYTE attributes[IME_ATTRIBUTE_BYTES];
  int attributeCount;
  CANDIDATELIST* candidates;
  int candidateSize;
  int inOpenStatus;
  int restartStep;
  char savedComposition[IME_COMPOSITION_BYTES];
  int blinkTime, blinkReset;
  KeyInputRecord handles[KEY_INPUT_MAX];
  int nextCheck;
  int active = -1;  // the active key-input handle, -1 none
  uint32_t colors[15];  // 0xRRGGBB of the text-entry colours
  int blinkPeriod;
};

struct CharInputSettings {
  int useInputMethod = 0;
  int maxCompositionBytes = 0;  // 0: only the handle's maximum length limits it
};

CharInputState& CharInput();
CharInputSettings& CharInputSettingsRecord();

int InitializeCharacterInput();
int CharacterInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT InputMethodMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int ProcessKeyInput();
void RunInputMethodRestart();
void RequestInputMethodRestart();
void ClearComposition();
void FreeCandidateList();
int CharRingFree();
void ClearCharacterRing();
int TestJoystickPositionToAxis(unsigned position);
// Pushes a whole character (one or two bytes) or nothing; -1 when it does not fit.
int PushInputCharacter(const unsigned char* bytes, int count);
// Pastes text into the ring: bytes below 0x20 are dropped, double-byte characters go in whole.
void PushTextIntoRing(const char* text, size_t length);
int IsRingControlCode(unsigned char byte);
