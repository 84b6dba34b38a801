// Imm32: the input method's context of a window, its composition string, clauses,
// attributes, cursor and result string, and the candidate list. The composition comes from
// SDL's text editing events (the desktop's input method): the window receives
// WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION (with the GCS_* flags of what changed) and
// WM_IME_ENDCOMPOSITION as sent messages, all text in CP932. SDL reports no candidate lists;
// the list stays empty unless a test sets one (testing_imm.h).
#pragma once

#include "platform/win/win_types.h"

#define GCS_COMPREADSTR 0x0001
#define GCS_COMPREADATTR 0x0002
#define GCS_COMPREADCLAUSE 0x0004
#define GCS_COMPSTR 0x0008
#define GCS_COMPATTR 0x0010
#define GCS_COMPCLAUSE 0x0020
#define GCS_CURSORPOS 0x0080
#define GCS_DELTASTART 0x0100
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTREADCLAUSE 0x0400
#define GCS_RESULTSTR 0x0800
#define GCS_RESULTCLAUSE 0x1000
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02
#define ATTR_TARGET_NOTCONVERTED 0x03

#define IMN_CLOSESTATUSWINDOW 0x0001
#define IMN_OPENSTATUSWINDOW 0x0002
#define IMN_CHANGECANDIDATE 0x0003
#define IMN_CLOSECANDIDATE 0x0004
#define IMN_OPENCANDIDATE 0x0005
#define IMN_SETCONVERSIONMODE 0x0006
#define IMN_SETSENTENCEMODE 0x0007
#define IMN_SETOPENSTATUS 0x0008
#define IMN_SETCANDIDATEPOS 0x0009

#define NI_COMPOSITIONSTR 0x0015
#define CPS_COMPLETE 0x0001
#define CPS_CONVERT 0x0002
#define CPS_REVERT 0x0003
#define CPS_CANCEL 0x0004
#define SCS_SETSTR 0x0009

#define IME_CMODE_NATIVE 0x0001
#define IME_CMODE_FULLSHAPE 0x0008
#define IME_SMODE_PHRASEPREDICT 0x0008

// The list: this header, then dwCount offsets (from the list's start) of zero-terminated texts.
typedef struct tagCANDIDATELIST {
  DWORD dwSize;
  DWORD dwStyle;
  DWORD dwCount;
  DWORD dwSelection;
  DWORD dwPageStart;
  DWORD dwPageSize;
  DWORD dwOffset[1];
} CANDIDATELIST, *LPCANDIDATELIST;
#define IME_CAND_READ 0x0001

// One context per top-level window; null for a window that does not exist.
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
BOOL ImmGetOpenStatus(HIMC context);
// Sends WM_IME_NOTIFY with IMN_SETOPENSTATUS to the window when the status changes; closing
// also cancels the composition.
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence);
// NI_COMPOSITIONSTR with CPS_CANCEL (drops the composition) or CPS_COMPLETE (makes it the
// result string); each ends the composition as the input method would.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// Size 0: the bytes needed; else copies what fits (the bytes copied). 0 when there is no list.
DWORD ImmGetCandidateListA(HIMC context, DWORD index, LPCANDIDATELIST list, DWORD size);
// GCS_COMPSTR, GCS_COMPATTR, GCS_COMPCLAUSE (32-bit offsets), GCS_RESULTSTR: size 0 gives the
// bytes there are, else the bytes copied (at most size); GCS_CURSORPOS gives the cursor (bytes).
LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD size);
// SCS_SETSTR: the composition becomes this text (the cursor at its end); the window gets
// WM_IME_STARTCOMPOSITION when none was going and WM_IME_COMPOSITION.
BOOL ImmSetCompositionStringA(HIMC context, DWORD index, LPVOID composition, DWORD compositionSize, LPVOID reading,
                              DWORD readingSize);
