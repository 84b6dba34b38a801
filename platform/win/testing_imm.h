// Test controls of the input method (Imm32): what a desktop input method would send.
#pragma once

#include "platform/win/win_types.h"

// The input method shows this composition (UTF-8; start and length: the cursor and the
// converted span, in characters), as SDL's text editing event; empty text ends it.
bool TestImmInjectComposition(HWND window, const char* utf8, int start, int length);
// The candidate window opens (or changes) with these texts (UTF-8), the selection at index;
// count 0 closes it.
bool TestImmSetCandidates(HWND window, const char* const* utf8, int count, int selection);
