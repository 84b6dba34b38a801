// The input method: the main window's WM_IME_* messages fill the composition, its clauses,
// attributes and cursor and the candidate list, and send finished text into the character
// ring. Every buffer is bounded by its size here; a longer text is cut at a character
// boundary.
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "frame/frame.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"
#include "platform/win/modules.h"

namespace {

// Imm32 and WINNLSEnableIME, looked up by name.
struct ImmFunctions {
  // Both handles stay null when a library fails to load, and a function that was not found stays
  // null too, so callers test a pointer before they call through it.
  HMODULE imm = nullptr, user = nullptr;
  // Set on the first attempt, whether it worked or not.
  bool loaded = false;
  HIMC (*getContext)(HWND) = nullptr;
  BOOL (*releaseContext)(HWND, HIMC) = nullptr;
  BOOL (*getOpenStatus)(HIMC) = nullptr;
  BOOL (*setOpenStatus)(HIMC, BOOL) = nullptr;
  BOOL (*notifyIme)(HIMC, DWORD, DWORD, DWORD) = nullptr;
  DWORD (*getCandidateList)(HIMC, DWORD, LPCANDIDATELIST, DWORD) = nullptr;
  LONG (*getCompositionString)(HIMC, DWORD, LPVOID, DWORD) = nullptr;
  BOOL (*setCompositionString)(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD) = nullptr;
  BOOL (*enableIme)(HWND, BOOL) = nullptr;
};

// The functions are looked up at the first call, and later calls return the same record.
// InputMethodReleaseFunctions resets it, after which the next call loads again.
ImmFunctions& Imm() {
  static ImmFunctions f;
  if (!f.loaded) {
    // Marked before the loading is tried, so a missing Imm32 is not searched for again at every
    // message.
    f.loaded = true;
    f.imm = LoadLibraryA("Imm32.dll");
    if (f.imm) {
      f.getContext = PlatformProcAs<HIMC (*)(HWND)>(GetProcAddress(f.imm, "ImmGetContext"));
      f.releaseContext = PlatformProcAs<BOOL (*)(HWND, HIMC)>(GetProcAddress(f.imm, "ImmReleaseContext"));
      f.getOpenStatus = PlatformProcAs<BOOL (*)(HIMC)>(GetProcAddress(f.imm, "ImmGetOpenStatus"));
      f.setOpenStatus = PlatformProcAs<BOOL (*)(HIMC, BOOL)>(GetProcAddress(f.imm, "ImmSetOpenStatus"));
      f.notifyIme = PlatformProcAs<BOOL (*)(HIMC, DWORD, DWORD, DWORD)>(GetProcAddress(f.imm, "ImmNotifyIME"));
      f.getCandidateList =
          PlatformProcAs<DWORD (*)(HIMC, DWORD, LPCANDIDATELIST, DWORD)>(GetProcAddress(f.imm, "ImmGetCandidateListA"));
      f.getCompositionString =
          PlatformProcAs<LONG (*)(HIMC, DWORD, LPVOID, DWORD)>(GetProcAddress(f.imm, "ImmGetCompositionStringA"));
      f.setCompositionString = PlatformProcAs<BOOL (*)(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD)>(
          GetProcAddress(f.imm, "ImmSetCompositionStringA"));
    }
    // Loaded apart from Imm32, so enableIme can be there even when the Imm functions are not.
    f.user = LoadLibraryA("User32.dll");
    if (f.user) f.enableIme = PlatformProcAs<BOOL (*)(HWND, BOOL)>(GetProcAddress(f.user, "WINNLSEnableIME"));
  }
  return f;
}

// The context of a window for one message, released when it goes.
struct ContextUse {
  HWND window;
  HIMC context;
  // The context is null when Imm32 is missing or the window has none. Users of this struct must
  // allow for that, and the destructor then releases nothing.
  explicit ContextUse(HWND w) : window(w), context(Imm().getContext ? Imm().getContext(w) : nullptr) {}
  ~ContextUse() {
    if (context && Imm().releaseContext) Imm().releaseContext(window, context);
  }
};

// Reads a composition-string part into buffer (capacity bytes, terminated for text); returns
// the bytes kept. Text longer than the buffer is cut at a character boundary.
int ReadPart(HIMC context, DWORD part, void* buffer, int capacity, bool text) {
  // The buffer is left untouched here, so a caller must go by the returned 0 and not by the
  // contents.
  if (!context || !Imm().getCompositionString) return 0;
  // Text gives up one byte for its terminator: a buffer of 1024 asks for at most 1023.
  const int room = text ? capacity - 1 : capacity;
  LONG n = Imm().getCompositionString(context, part, buffer, (DWORD)room);
  // Negative results are error codes and count as no data, so a text buffer then becomes the empty
  // string.
  if (n < 0) n = 0;
  // This must come before the terminator is written: t[n] is inside the buffer only while n is at
  // most capacity - 1.
  if (n > room) n = room;
  if (text) {
    char* t = static_cast<char*>(buffer);
    t[n] = 0;
    // A lead byte whose trail byte did not fit goes too.
    int at = 0;
    // The walk starts at the front because a trail byte may have a value that is also a lead
    // value, so the last byte alone does not tell. With n = 1023 and 511 pairs before it, the byte
    // at 1022 is a lone lead and n becomes 1022.
    const int charSet = GetCharCodeKind();
    while (at < n) {
      if (IsLeadByteValue((unsigned char)t[at], charSet)) {
        if (at + 1 >= n) {
          t[at] = 0;
          n = at;
          break;
        }
        at += 2;
      } else {
        ++at;
      }
    }
  }
  return (int)n;
}

// The byte count is not needed, since the text is terminated and its users measure it. Without a
// context the former composition stays as it was.
void ReadComposition(HIMC context) {
  CharInputState& c = CharInput();
  ReadPart(context, GCS_COMPSTR, c.composition, IME_COMPOSITION_BYTES, true);
}

// Sends finished text to the ring one character at a time. PushInputCharacter refuses a pair that
// does not fit as a whole, so a full ring never ends up with half of one from here.
void PushResult(HIMC context) {
  char result[IME_COMPOSITION_BYTES];
  const int n = ReadPart(context, GCS_RESULTSTR, result, IME_COMPOSITION_BYTES, true);
  const int charSet = GetCharCodeKind();
  for (int at = 0; at < n;) {
    const int size = IsLeadByteValue((unsigned char)result[at], charSet) && at + 1 < n ? 2 : 1;
    PushInputCharacter(reinterpret_cast<const unsigned char*>(result + at), size);
    at += size;
  }
}

void ReadCandidates(HWND window, HIMC context) {
  CharInputState& c = CharInput();
  // Called without a buffer, the function returns the bytes needed. The same size is then used for
  // the allocation and for the second call.
  const DWORD size = context && Imm().getCandidateList ? Imm().getCandidateList(context, 0, nullptr, 0) : 0;
  // Returning before FreeCandidateList keeps the list held so far.
  if (size == 0) {
    LogWriteFormat("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x", (unsigned)(uintptr_t)window,
                   (unsigned)(uintptr_t)context);
    return;
  }
  FreeCandidateList();
  // The size is kept as an int from here on; the bound keeps that cast from turning negative.
  if (size > 0x7FFFFFF0u) ExitWithErrorFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", (int)size);
  c.candidates = static_cast<CANDIDATELIST*>(MemAlloc((int)size, __FILE__, __LINE__));
  if (!c.candidates)
    ExitWithErrorFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", (int)size);
  c.candidateSize = (int)size;
  // When the fetch fails the new block is freed again, so a non-null candidates pointer stands for
  // a list that was really filled in.
  if (Imm().getCandidateList(context, 0, c.candidates, size) == 0) {
    FreeCandidateList();
    LogWriteFormat("漢字変換候補の取得に失敗しました  BufSize:%d", (int)size);
  }
}

void OpenStatusChanged(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CharInputState& c = CharInput();
  // The wait below pumps messages, so another status notification can arrive inside this call. It
  // is dropped at once instead of nesting a second wait; the outer call asks for the status
  // afterwards and so still sees its effect.
  if (c.inOpenStatus) return;
  c.inOpenStatus = 1;
  DefWindowProcA(window, message, wParam, lParam);
  // Give the input method a moment to settle before asking it.
  const int64_t start = GetMicrosecondCount(0);
  // 2000 microseconds, which is 2 ms. A nonzero result from PumpMessages ends the wait early.
  while (GetMicrosecondCount(0) - start < 2000) {
    if (PumpMessages() != 0) break;
  }
  ContextUse use(window);
  // Without a context or the function the input method counts as closed.
  c.open = use.context && Imm().getOpenStatus ? (Imm().getOpenStatus(use.context) ? 1 : 0) : 0;
  c.inOpenStatus = 0;
}

}  // namespace

// May be called with no list held; the pointer and size are reset together, because
// CheckedCandidateCount relies on both.
void FreeCandidateList() {
  CharInputState& c = CharInput();
  if (c.candidates) MemFree(c.candidates);
  c.candidates = nullptr;
  c.candidateSize = 0;
}

// Emptying the first byte and the counts is enough, since readers go by the terminator and the
// counts. The open flag and the candidate list are not touched; the list has its own
// FreeCandidateList.
void ClearComposition() {
  CharInputState& c = CharInput();
  c.composition[0] = 0;
  c.composing = 0;
  c.cursorChars = 0;
  c.clauseCount = 0;
  c.attributeCount = 0;
}

// CharacterInputMessage passes on what is neither WM_KEYDOWN nor WM_CHAR, and whatever arrives
// here restarts the cursor blink. The returned value becomes the answer to the message, cut to an
// int on the way.
LRESULT InputMethodMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CharInputState& c = CharInput();
  c.blinkReset = 1;
  c.blinkTime = GetMillisecondCount();
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      c.composing = 1;
      c.cursorChars = 0;
      // Above this OS code the open flag also follows the start and end of a composition, besides
      // IMN_SETOPENSTATUS.
      if (GetOsCode() > 0x108) c.open = 1;
      return 0;  // no default processing: the system draws no composition window
    case WM_IME_ENDCOMPOSITION:
      c.composition[0] = 0;
      c.composing = 0;
      c.clauseCount = c.attributeCount = 0;
      if (GetOsCode() > 0x108) c.open = 0;
      return 0;
    case WM_IME_COMPOSITION: {
      ContextUse use(window);
      // The string is read before the cursor, because the cursor's byte position is limited by and
      // counted in c.composition.
      if (lParam & GCS_COMPSTR) ReadComposition(use.context);
      if (lParam & GCS_RESULTSTR) {
        // Finished text goes to the ring, then the composition is read again: the message may
        // carry no GCS_COMPSTR, and the finished text would otherwise stay on as composition.
        PushResult(use.context);
        ReadComposition(use.context);
      }
      if (lParam & GCS_CURSORPOS) {
        // For GCS_CURSORPOS the position is the return value itself, in bytes. It is held within
        // the stored text, which may have been cut, and then turned into a count of characters.
        LONG bytes = use.context && Imm().getCompositionString ? Imm().getCompositionString(use.context, GCS_CURSORPOS, nullptr, 0) : 0;
        const int length = (int)std::strlen(c.composition);
        if (bytes < 0) bytes = 0;
        if (bytes > length) bytes = length;
        c.cursorChars = CountCharsInBytes(c.composition, (int)bytes);
      }
      // Clauses are DWORD byte offsets that include both ends, so 12 bytes give a clauseCount of
      // 3, which bounds two clauses.
      if (lParam & GCS_COMPCLAUSE)
        c.clauseCount = ReadPart(use.context, GCS_COMPCLAUSE, c.clauses, IME_CLAUSE_BYTES, false) / 4;
      // One attribute byte belongs to each byte of the composition. They are not text, so the
      // whole buffer may be filled and no terminator is added.
      if (lParam & GCS_COMPATTR) c.attributeCount = ReadPart(use.context, GCS_COMPATTR, c.attributes, IME_ATTRIBUTE_BYTES, false);
      return 0;
    }
    // Passing 0 for lParam clears the bits that ask the system to show its windows.
    case WM_IME_SETCONTEXT: return DefWindowProcA(window, message, wParam, 0);  // no input-method windows
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
        case IMN_SETCANDIDATEPOS: {
          ContextUse use(window);
          // Any of these three notifications fetches the whole list again, so the selection in it
          // is renewed as well.
          ReadCandidates(window, use.context);
          return 0;
        }
        case IMN_CLOSECANDIDATE: FreeCandidateList(); return 0;
        case IMN_SETOPENSTATUS: OpenStatusChanged(window, message, wParam, lParam); return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
      }
    default: return 0;
  }
}

void RequestInputMethodRestart() {
  CharInputState& c = CharInput();
  // Only marks the request; the work is done later by RunInputMethodRestart. A closed input method
  // needs no restart.
  if (CharInputSettingsRecord().useInputMethod && c.open) c.restartStep = 1;
}

void RunInputMethodRestart() {
  CharInputState& c = CharInput();
  if (c.restartStep == 0) return;
  HWND window = GetMainWindowHandle();
  ContextUse use(window);
  // Cleared before the context is tested, so a request that finds no context is dropped and not
  // tried again.
  c.restartStep = 0;
  if (!use.context) return;
  // Save the composition and cancel it; close the input method; open it; set it again.
  std::memcpy(c.savedComposition, c.composition, sizeof c.savedComposition);
  c.savedComposition[IME_COMPOSITION_BYTES - 1] = 0;
  // Cancelling can bring messages that empty c.composition, which is why the text was copied
  // first.
  if (Imm().notifyIme) Imm().notifyIme(use.context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  if (Imm().setOpenStatus) {
    Imm().setOpenStatus(use.context, FALSE);
    Imm().setOpenStatus(use.context, TRUE);
  }
  // An empty composition is not set again, so the input method is then simply left open.
  if (c.savedComposition[0] && Imm().setCompositionString)
    Imm().setCompositionString(use.context, SCS_SETSTR, c.savedComposition, (DWORD)std::strlen(c.savedComposition),
                               nullptr, 0);
}

// Cuts the composition to `bytes` at a character boundary and gives it back to the input
// method as the new composition (key input keeps it within the field's room).
void LimitComposition(int bytes) {
  CharInputState& c = CharInput();
  const int length = (int)std::strlen(c.composition);
  if (bytes < 0) bytes = 0;
  // Text that already fits is left alone, and the input method is not disturbed.
  if (length <= bytes) return;
  int cut = 0;
  const int charSet = GetCharCodeKind();
  // With bytes = 3 and two double-byte characters, cut becomes 2 and the next step would reach 4,
  // so 2 bytes stay.
  while (cut < bytes) {
    const int size = IsLeadByteValue((unsigned char)c.composition[cut], charSet) ? 2 : 1;
    if (cut + size > bytes) break;
    cut += size;
  }
  char kept[IME_COMPOSITION_BYTES];
  // A separate copy is needed, since the cancel below may change c.composition. It fits because
  // cut is below the length of the old text.
  std::memcpy(kept, c.composition, (size_t)cut);
  kept[cut] = 0;
  HWND window = GetMainWindowHandle();
  ContextUse use(window);
  // With no context to tell, only the stored text is shortened.
  if (!use.context) {
    c.composition[cut] = 0;
    return;
  }
  if (Imm().notifyIme) Imm().notifyIme(use.context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  if (Imm().setCompositionString) Imm().setCompositionString(use.context, SCS_SETSTR, kept, (DWORD)cut, nullptr, 0);
  // Written last, terminator included, so the stored text is the cut one whatever the messages of
  // the cancel left there.
  std::memcpy(c.composition, kept, (size_t)cut + 1);
}

int SetInputMethodEnabled(int enabled) {
  // The setting is kept even when there is no window yet; the frame reads it through its
  // inputMethodWanted hook.
  CharInputSettingsRecord().useInputMethod = enabled ? 1 : 0;
  HWND window = GetMainWindowHandle();
  if (window && Imm().enableIme) Imm().enableIme(window, enabled ? TRUE : FALSE);
  if (!enabled) {
    FreeCandidateList();
    ClearComposition();
  }
  return 0;
}

int SetInputMethodCompositionLimit(int bytes) {
  // Zero and negative values both mean that there is no limit of its own.
  CharInputSettingsRecord().maxCompositionBytes = bytes > 0 ? bytes : 0;
  return 0;
}

// Returns the full length in bytes even when less was copied, so a call with a null buffer tells
// the size needed, less the terminator. The cursor is in characters, not bytes.
int GetInputMethodComposition(char* buffer, int size, int* cursor) {
  const CharInputState& c = CharInput();
  const int length = (int)strnlen(c.composition, IME_COMPOSITION_BYTES);
  if (cursor) *cursor = c.cursorChars;
  if (buffer && size > 0) {
    // With size = 6 and three double-byte characters, n is 5, 4 bytes are copied and 6 is
    // returned.
    int n = length < size - 1 ? length : size - 1;
    // Cut at a character boundary when the buffer is shorter.
    int at = 0;
    const int charSet = GetCharCodeKind();
    while (at < n) {
      const int step = IsLeadByteValue((unsigned char)c.composition[at], charSet) ? 2 : 1;
      if (at + step > n) break;
      at += step;
    }
    std::memcpy(buffer, c.composition, (size_t)at);
    buffer[at] = 0;
  }
  return length;
}

// Without an array the number of stored offsets is returned, otherwise the number copied; a
// negative max copies nothing and gives 0.
int GetInputMethodClauses(int* offsets, int max) {
  const CharInputState& c = CharInput();
  const int n = c.clauseCount < max ? c.clauseCount : max;
  for (int i = 0; offsets && i < n; ++i) offsets[i] = (int)c.clauses[i];
  return offsets ? (n < 0 ? 0 : n) : c.clauseCount;
}

int GetInputMethodAttributes(unsigned char* attributes, int max) {
  const CharInputState& c = CharInput();
  const int n = c.attributeCount < max ? c.attributeCount : max;
  if (attributes && n > 0) std::memcpy(attributes, c.attributes, (size_t)n);
  return attributes ? (n < 0 ? 0 : n) : c.attributeCount;
}

namespace {
// The candidate list as the input method handed it over, checked against its size: the count
// must fit the offsets, every text must start inside and end before the end.
int CheckedCandidateCount() {
  const CharInputState& c = CharInput();
  // A smaller block does not hold the whole fixed part, so dwCount must not be read from it.
  if (!c.candidates || c.candidateSize < (int)sizeof(CANDIDATELIST)) return 0;
  // CANDIDATELIST ends in an array declared with one offset, so its size less one DWORD is where
  // the offsets begin: 28 - 4 = 24. A 40-byte list then has room for (40 - 24) / 4 = 4 offsets,
  // and a dwCount of 5 makes the whole list count as empty.
  const size_t headerBytes = sizeof(CANDIDATELIST) - sizeof(DWORD);
  const DWORD count = c.candidates->dwCount;
  if (count == 0 || count > ((size_t)c.candidateSize - headerBytes) / sizeof(DWORD)) return 0;
  return (int)count;
}

const char* CandidateText(int index) {
  const CharInputState& c = CharInput();
  // The count is 0 without a usable list, so this test also guards the null pointer.
  if (index < 0 || index >= CheckedCandidateCount()) return nullptr;
  const DWORD offset = c.candidates->dwOffset[index];
  if (offset >= (DWORD)c.candidateSize) return nullptr;
  const char* text = reinterpret_cast<const char*>(c.candidates) + offset;
  // A terminator must lie inside the block, so that the strlen in GetInputMethodCandidate cannot
  // run past its end.
  if (!memchr(text, 0, (size_t)c.candidateSize - offset)) return nullptr;
  return text;
}
}  // namespace

int GetInputMethodCandidateCount(int* selection) {
  const int count = CheckedCandidateCount();
  // The selection is passed on as the input method gave it; an index outside the list gets -1 from
  // GetInputMethodCandidate.
  if (selection) *selection = count > 0 ? (int)CharInput().candidates->dwSelection : -1;
  return count;
}

// Returns the bytes copied, not the full length as GetInputMethodComposition does, and -1 when
// there is no such text or no buffer. A size of 1 gives an empty string and 0.
int GetInputMethodCandidate(int index, char* buffer, int size) {
  const char* text = CandidateText(index);
  if (!text || !buffer || size <= 0) return -1;
  const int length = (int)std::strlen(text);
  int at = 0;
  const int charSet = GetCharCodeKind();
  while (at < length) {
    const int step = IsLeadByteValue((unsigned char)text[at], charSet) ? 2 : 1;
    if (at + step > size - 1) break;
    at += step;
  }
  std::memcpy(buffer, text, (size_t)at);
  buffer[at] = 0;
  return at;
}

void InputMethodReleaseFunctions() {
  ImmFunctions& f = Imm();
  if (f.imm) FreeLibrary(f.imm);
  if (f.user) FreeLibrary(f.user);
  // Resetting the record clears the pointers into the freed libraries together with the loaded
  // flag, so a later Imm() looks them up afresh.
  f = ImmFunctions{};
}
