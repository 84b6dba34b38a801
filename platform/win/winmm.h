// winmm: millisecond time, timer resolution and multimedia timer events. (Joysticks and MCI
// are added beside these by the pieces that own them.)
#pragma once

#include "platform/win/win_types.h"

typedef UINT MMRESULT;
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_INVALPARAM 11
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define TIMERR_STRUCT 129

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *LPTIMECAPS;

// Milliseconds of the monotonic clock, wrapping at 32 bits.
DWORD timeGetTime();
// 1 ms to 1000000 ms; size must be sizeof(TIMECAPS) (else TIMERR_STRUCT).
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
// Periods outside the device range give TIMERR_NOCANDO; every timeBeginPeriod is matched by a
// timeEndPeriod of the same period (an unmatched end gives TIMERR_NOCANDO). The host's
// timers are already fine-grained, so the requests are counted, not applied.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// Multimedia timer events, served by one timer thread in order of their due times.
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIME_CALLBACK_EVENT_SET 0x0010u
#define TIME_CALLBACK_EVENT_PULSE 0x0020u
#define TIME_KILL_SYNCHRONOUS 0x0100u
typedef void (*LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);
// delay in ms (1..1000000); callback is the function, or with TIME_CALLBACK_EVENT_SET/PULSE
// an event handle. Returns the timer's identifier (never 0), or 0 on failure.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// Stops the timer; when its callback is running on the timer thread, waits until it returns
// (unless called from that callback). MMSYSERR_INVALPARAM for an unknown identifier.
MMRESULT timeKillEvent(UINT timerId);

// ---- joysticks (platform/win/winmm_joystick.cpp) ---------------------------------------------
// Joystick ids 0, 1, ... are SDL's joysticks in device order. Positions run 0..65535 (an SDL
// axis value v is v + 32768); axes 0..5 are X, Y, Z, R, U, V; the first hat is the POV.
#define JOYERR_NOERROR 0
#define JOYERR_PARMS 165
#define JOYERR_NOCANDO 166
#define JOYERR_UNPLUGGED 167
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NODRIVER 6
#define JOYSTICKID1 0
#define JOYSTICKID2 1
#define MAXPNAMELEN 32
#define MAX_JOYSTICKOEMVXDNAME 260

#define JOYCAPS_HASZ 0x0001
#define JOYCAPS_HASR 0x0002
#define JOYCAPS_HASU 0x0004
#define JOYCAPS_HASV 0x0008
#define JOYCAPS_HASPOV 0x0010
#define JOYCAPS_POV4DIR 0x0020
#define JOYCAPS_POVCTS 0x0040

typedef struct tagJOYCAPSA {
  WORD wMid;
  WORD wPid;
  CHAR szPname[MAXPNAMELEN];
  UINT wXmin, wXmax, wYmin, wYmax, wZmin, wZmax;
  UINT wNumButtons;
  UINT wPeriodMin, wPeriodMax;
  UINT wRmin, wRmax, wUmin, wUmax, wVmin, wVmax;
  UINT wCaps;
  UINT wMaxAxes, wNumAxes, wMaxButtons;
  CHAR szRegKey[MAXPNAMELEN];
  CHAR szOEMVxD[MAX_JOYSTICKOEMVXDNAME];
} JOYCAPSA, *LPJOYCAPSA;

#define JOY_RETURNX 0x00000001
#define JOY_RETURNY 0x00000002
#define JOY_RETURNZ 0x00000004
#define JOY_RETURNR 0x00000008
#define JOY_RETURNU 0x00000010
#define JOY_RETURNV 0x00000020
#define JOY_RETURNPOV 0x00000040
#define JOY_RETURNBUTTONS 0x00000080
#define JOY_RETURNALL 0x000000FF
#define JOY_POVCENTERED 0xFFFF

typedef struct joyinfoex_tag {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwXpos, dwYpos, dwZpos, dwRpos, dwUpos, dwVpos;
  DWORD dwButtons;
  DWORD dwButtonNumber;
  DWORD dwPOV;
  DWORD dwReserved1, dwReserved2;
} JOYINFOEX, *LPJOYINFOEX;

// size must be sizeof(JOYCAPSA) (else JOYERR_PARMS); an id without a joystick gives
// JOYERR_PARMS (or MMSYSERR_NODRIVER when joysticks cannot be used at all).
MMRESULT joyGetDevCapsA(UINT_PTR id, LPJOYCAPSA caps, UINT size);
// info->dwSize must be sizeof(JOYINFOEX); JOYERR_UNPLUGGED for an id without a joystick.
MMRESULT joyGetPosEx(UINT id, LPJOYINFOEX info);
