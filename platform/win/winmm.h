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
