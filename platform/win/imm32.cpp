// Imm32 over SDL's text editing events: each top-level window has one input context holding
// the composition as the desktop's input method shows it, in CP932.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win/imm32.h"
#include "platform/win/modules.h"
#include "platform/win/testing_imm.h"
#include "platform/win/window_internal.h"

namespace kywin {

namespace {

// Keeps one input method context per window and turns SDL's text editing and committed text into
// the WM_IME_* messages and the data that the Imm* calls read back. Editing text passes through
// ImmOnTextEditing, ShowComposition and SetComposition; committed text goes from ImmOnTextInput to
// EndComposition, and the Imm* setters use the same two ends. The contexts are shared state under
// Lock(). Each change is stored under the lock first and its messages are sent after the guard's
// scope closes, so a window procedure that calls back into Imm* finds the new state.
struct Context {
  // The value handed out as the HIMC; it is a number to look up, not a pointer to this record.
  uintptr_t id = 0;
  HWND window = nullptr;
  std::string composition;     // CP932
  // Must stay as long as the composition; SetComposition and EndComposition change both together.
  std::vector<BYTE> attributes;  // one per byte of the composition
  std::vector<DWORD> clauses;    // byte offsets: 0, ends of the clauses
  LONG cursor = 0;               // bytes
  // Survives later compositions and cancellations; only EndComposition with a finished text
  // replaces it.
  std::string result;            // the last finished text
  bool open = true, composing = false;
  std::vector<std::string> candidates;  // CP932
  DWORD selection = 0;
};

// Allocated once and not deleted, so no static destructor can remove the map while another thread
// still uses it at exit. Callers hold Lock().
std::map<HWND, Context>& Contexts() {
  static auto* contexts = new std::map<HWND, Context>;
  return *contexts;
}
uintptr_t g_nextId = 0x1C000;

// Searches by id, so a null or unknown handle gives null instead of being dereferenced. The
// pointer is for use under the caller's lock only.
Context* ContextOf(HIMC himc) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(himc);
  for (auto& [window, c] : Contexts())
    if (c.id == id) return &c;
  return nullptr;
}

Context* ContextOfWindow(HWND window, bool create) {
  auto it = Contexts().find(window);
  if (it != Contexts().end()) return &it->second;
  // A new context needs a window record; without one, nothing enters the map.
  if (!create || !FindWindowRecord(window)) return nullptr;
  Context& c = Contexts()[window];
  c.id = ++g_nextId;
  c.window = window;
  return &c;
}

// The byte offset of a character index in CP932 text (a lead byte and its trail byte count
// once).
LONG ByteOffsetOfChar(const std::string& text, int chars) {
  // Example: the CP932 bytes 61 82 A0 62 are three characters; for chars = 2 the offset goes 0, 1,
  // 3. An index past the end stops at the text's size.
  size_t at = 0;
  for (int i = 0; i < chars && at < text.size(); ++i) {
    const unsigned char b = (unsigned char)text[at];
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    // A lead byte that ends the text counts as one byte, so the offset cannot run past the end.
    at += (lead && at + 1 < text.size()) ? 2 : 1;
  }
  return (LONG)std::min(at, text.size());
}

// Fills the composition of a context from UTF-8 text; the span start..start+length (in
// characters) is the converted target, one clause each before, in and after it.
void SetComposition(Context& c, const char* utf8, int start, int length) {
  c.composition = Utf8ToCp932(utf8, std::strlen(utf8));
  const LONG total = (LONG)c.composition.size();
  start = std::max(0, start);
  const LONG from = ByteOffsetOfChar(c.composition, start);
  // Without a target, to equals from: no byte is marked as converted and no clause is split off.
  const LONG to = length > 0 ? ByteOffsetOfChar(c.composition, start + length) : from;
  c.cursor = from;
  // Example: for the bytes 61 82 A0 62 with start 1 and length 1, from is 1 and to is 3. The
  // attributes become 0, 1, 1, 0 and the clauses 0, 1, 3, 4.
  c.attributes.assign((size_t)total, ATTR_INPUT);
  for (LONG i = from; i < to; ++i) c.attributes[(size_t)i] = ATTR_TARGET_CONVERTED;
  c.clauses.clear();
  c.clauses.push_back(0);
  // Offsets are added only where they differ from the one before, so no clause is empty: a target
  // at the very start gives no second 0, and one that reaches the end gives no second total. An
  // empty text leaves the single 0.
  if (to > from) {
    if (from > 0) c.clauses.push_back((DWORD)from);
    c.clauses.push_back((DWORD)to);
  }
  if (c.clauses.back() != (DWORD)total) c.clauses.push_back((DWORD)total);
}

WPARAM LastCharacter(const std::string& text) {
  if (text.empty()) return 0;
  const size_t n = text.size();
  if (n >= 2) {
    const unsigned char b = (unsigned char)text[n - 2];
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return (WPARAM)(((b) << 8) | (unsigned char)text[n - 1]);
  }
  return (unsigned char)text[n - 1];
}

// Every update reports all parts of the composition as changed; there is no comparison with the
// previous text.
const LPARAM kCompositionFlags = GCS_COMPSTR | GCS_COMPATTR | GCS_COMPCLAUSE | GCS_CURSORPOS | GCS_DELTASTART;

// Ends a composition: as finished text (result) or dropped.
void EndComposition(HWND window, const std::string* result) {
  WPARAM last = 0;
  bool was;
  {
    Guard g(Lock());
    Context* c = ContextOfWindow(window, false);
    if (!c) return;
    // Read before the flag is cleared below; it decides whether the window is told of an end, so
    // ending twice sends WM_IME_ENDCOMPOSITION once.
    was = c->composing;
    c->composition.clear();
    c->attributes.clear();
    c->clauses.clear();
    c->cursor = 0;
    if (result) {
      c->result = *result;
      last = LastCharacter(*result);
    }
    c->composing = false;
  }
  // The composition flags go along with the result because the composition has just become empty
  // too. A dropped composition skips this message and gets only the end message.
  if (result) Send(window, WM_IME_COMPOSITION, last, GCS_RESULTSTR | kCompositionFlags);
  if (was) Send(window, WM_IME_ENDCOMPOSITION, 0, 0);
}

void ShowComposition(HWND window, const char* utf8, int start, int length) {
  bool starting = false;
  WPARAM last = 0;
  {
    Guard g(Lock());
    Context* c = ContextOfWindow(window, true);
    if (!c) return;
    // Only the first text of a composition sends WM_IME_STARTCOMPOSITION; later ones only update
    // it. The new text is already stored when the start message arrives.
    starting = !c->composing;
    c->composing = true;
    SetComposition(*c, utf8, start, length);
    last = LastCharacter(c->composition);
  }
  if (starting) Send(window, WM_IME_STARTCOMPOSITION, 0, 0);
  Send(window, WM_IME_COMPOSITION, last, kCompositionFlags);
}

LONG CopyOut(const void* data, size_t bytes, LPVOID buffer, DWORD size) {
  // Size 0 is a question for the length, answered before the buffer is looked at, so the buffer
  // may be null here.
  if (size == 0) return (LONG)bytes;
  if (!buffer) return IMM_ERROR_GENERAL;
  // A short buffer gets the first bytes only, which may cut a two-byte character, and no
  // terminator is added.
  const size_t n = std::min<size_t>(bytes, size);
  if (n) std::memcpy(buffer, data, n);
  return (LONG)n;
}

}  // namespace

void ImmOnTextEditing(HWND window, const char* utf8, int start, int length) {
  if (!window || !utf8 || !InputMethodEnabled()) return;
  // Empty editing text means that the composition is gone; it is dropped and the last result stays
  // as it was.
  if (!*utf8) {
    EndComposition(window, nullptr);
    return;
  }
  ShowComposition(window, utf8, start, length);
}

bool ImmOnTextInput(HWND window, const char* utf8) {
  if (!window || !utf8) return false;
  {
    Guard g(Lock());
    Context* c = ContextOfWindow(window, false);
    // False tells the caller that no composition was going and that nothing was sent or stored.
    if (!c || !c->composing) return false;
  }
  const std::string result = Utf8ToCp932(utf8, std::strlen(utf8));
  EndComposition(window, &result);
  return true;
}

}  // namespace kywin

using namespace kywin;

HIMC ImmGetContext(HWND window) {
  Guard g(Lock());
  Context* c = ContextOfWindow(window, true);
  return c ? reinterpret_cast<HIMC>(c->id) : nullptr;
}

BOOL ImmReleaseContext(HWND window, HIMC context) {
  Guard g(Lock());
  Context* c = ContextOf(context);
  // Nothing is freed: the context stays in the map with its text for the next ImmGetContext, and
  // the call only checks that handle and window belong together.
  return c && c->window == window ? TRUE : FALSE;
}

BOOL ImmGetOpenStatus(HIMC context) {
  Guard g(Lock());
  Context* c = ContextOf(context);
  return c && c->open ? TRUE : FALSE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
  HWND window = nullptr;
  bool changed = false, cancel = false;
  {
    Guard g(Lock());
    Context* c = ContextOf(context);
    if (!c) return FALSE;
    window = c->window;
    // Any non-zero BOOL counts as open, so comparing truth values avoids a notification when 1 is
    // followed by 2.
    changed = c->open != (open != FALSE);
    c->open = open != FALSE;
    cancel = !c->open && c->composing;
  }
  // The composition ends before the window hears of the new status.
  if (cancel) EndComposition(window, nullptr);
  if (changed) Send(window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  return TRUE;
}

BOOL ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) {
  Guard g(Lock());
  if (!ContextOf(context)) return FALSE;
  if (conversion) *conversion = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE;
  if (sentence) *sentence = IME_SMODE_PHRASEPREDICT;
  return TRUE;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
  HWND window = nullptr;
  std::string text;
  {
    Guard g(Lock());
    Context* c = ContextOf(context);
    if (!c || action != NI_COMPOSITIONSTR) return FALSE;
    if (index != CPS_CANCEL && index != CPS_COMPLETE) return FALSE;
    window = c->window;
    // With no composition going there is nothing to end: success, without messages.
    if (!c->composing) return TRUE;
    // A copy is needed, since EndComposition clears the context's composition before it stores the
    // result.
    text = c->composition;
  }
  if (index == CPS_CANCEL) EndComposition(window, nullptr);
  else EndComposition(window, &text);
  return TRUE;
}

DWORD ImmGetCandidateListA(HIMC context, DWORD index, LPCANDIDATELIST list, DWORD size) {
  Guard g(Lock());
  Context* c = ContextOf(context);
  if (!c || index != 0 || c->candidates.empty()) return 0;
  const DWORD count = (DWORD)c->candidates.size();
  // CANDIDATELIST already holds one offset, so one is taken off before count are added. With
  // 4-byte DWORDs and three candidates: 28 - 4 + 12 = 36.
  const DWORD header = (DWORD)(sizeof(CANDIDATELIST) - sizeof(DWORD) + sizeof(DWORD) * count);
  DWORD total = header;
  for (const std::string& s : c->candidates) total += (DWORD)s.size() + 1;
  if (size == 0) return total;
  // All or nothing: a buffer smaller than the total receives nothing and the result is 0.
  if (!list || size < total) return 0;
  std::vector<BYTE> bytes(total, 0);
  CANDIDATELIST* out = reinterpret_cast<CANDIDATELIST*>(bytes.data());
  out->dwSize = total;
  out->dwStyle = IME_CAND_READ;
  out->dwCount = count;
  out->dwSelection = c->selection;
  out->dwPageStart = 0;
  out->dwPageSize = std::min<DWORD>(count, 9);
  DWORD at = header;
  for (DWORD i = 0; i < count; ++i) {
    out = reinterpret_cast<CANDIDATELIST*>(bytes.data());
    // Example: three texts of 2, 4 and 1 bytes after a 36-byte header start at 36, 39 and 44, each
    // followed by its terminator; the total is 46.
    out->dwOffset[i] = at;
    std::memcpy(bytes.data() + at, c->candidates[i].c_str(), c->candidates[i].size() + 1);
    at += (DWORD)c->candidates[i].size() + 1;
  }
  std::memcpy(list, bytes.data(), total);
  return total;
}

LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD size) {
  Guard g(Lock());
  Context* c = ContextOf(context);
  if (!c) return IMM_ERROR_GENERAL;
  // The index is matched as one value, so several GCS_* flags combined give IMM_ERROR_NODATA.
  switch (index) {
    case GCS_COMPSTR: return CopyOut(c->composition.data(), c->composition.size(), buffer, size);
    case GCS_COMPATTR: return CopyOut(c->attributes.data(), c->attributes.size(), buffer, size);
    // The size is in bytes, not entries: the clauses 0, 1, 3, 4 give 16.
    case GCS_COMPCLAUSE: return CopyOut(c->clauses.data(), c->clauses.size() * sizeof(DWORD), buffer, size);
    case GCS_RESULTSTR: return CopyOut(c->result.data(), c->result.size(), buffer, size);
    case GCS_CURSORPOS: return c->cursor;
    case GCS_DELTASTART: return 0;
    default: return IMM_ERROR_NODATA;
  }
}

BOOL ImmSetCompositionStringA(HIMC context, DWORD index, LPVOID composition, DWORD compositionSize, LPVOID, DWORD) {
  HWND window = nullptr;
  std::string utf8;
  {
    Guard g(Lock());
    Context* c = ContextOf(context);
    if (!c || index != SCS_SETSTR) return FALSE;
    window = c->window;
    const char* text = static_cast<const char*>(composition);
    // Stops at a terminator or at the given size, whichever comes first, so the size may include
    // the terminator or not.
    const size_t length = text ? strnlen(text, compositionSize) : 0;
    utf8 = Cp932ToUtf8(text ? text : "", length);
  }
  if (utf8.empty()) {
    EndComposition(window, nullptr);
    return TRUE;
  }
  // The cursor at the end: as many characters as the text has.
  int chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes: 61 E3 81 82 gives 2. ShowComposition
  // wants characters, not bytes.
  for (unsigned char b : utf8)
    if ((b & 0xC0) != 0x80) ++chars;
  ShowComposition(window, utf8.c_str(), chars, 0);
  return TRUE;
}

// ---- test controls ---------------------------------------------------------------------------------

bool TestImmInjectComposition(HWND window, const char* utf8, int start, int length) {
  if (!utf8) return false;
  uint32_t id = 0;
  {
    Guard g(Lock());
    if (!window) window = ActiveWindow();
    Window* w = FindWindowRecord(window);
    if (!w) return false;
    id = w->sdlId;
  }
  // The text and its terminator must fit SDL's fixed array in the event; a longer one is refused,
  // not cut.
  if (!id || std::strlen(utf8) >= SDL_TEXTEDITINGEVENT_TEXT_SIZE) return false;
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = id;
  std::memcpy(e.edit.text, utf8, std::strlen(utf8) + 1);
  e.edit.start = start;
  e.edit.length = length;
  // This only queues the event; the composition changes once the queue is pumped and the event
  // reaches ImmOnTextEditing.
  return SDL_PushEvent(&e) == 1;
}

bool TestImmSetCandidates(HWND window, const char* const* utf8, int count, int selection) {
  bool wasOpen;
  {
    Guard g(Lock());
    if (!window) window = ActiveWindow();
    Context* c = ContextOfWindow(window, true);
    if (!c || count < 0 || (count > 0 && !utf8)) return false;
    // Noted before the list is replaced: it chooses between the open and the change notification
    // below.
    wasOpen = !c->candidates.empty();
    c->candidates.clear();
    for (int i = 0; i < count; ++i) c->candidates.push_back(Utf8ToCp932(utf8[i], std::strlen(utf8[i])));
    // Keeps the selection inside the list: 5 with three candidates becomes 2, and an empty list
    // gives 0.
    c->selection = (DWORD)std::clamp(selection, 0, std::max(0, count - 1));
  }
  if (count == 0) Send(window, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
  else Send(window, WM_IME_NOTIFY, wasOpen ? IMN_CHANGECANDIDATE : IMN_OPENCANDIDATE, 1);
  return true;
}

void PlatformRegisterImm32Module() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(ImmGetContext),          KY_MODULE_ENTRY(ImmReleaseContext),
      KY_MODULE_ENTRY(ImmGetOpenStatus),       KY_MODULE_ENTRY(ImmGetConversionStatus),
      KY_MODULE_ENTRY(ImmNotifyIME),           KY_MODULE_ENTRY(ImmSetOpenStatus),
      KY_MODULE_ENTRY(ImmGetCandidateListA),   KY_MODULE_ENTRY(ImmGetCompositionStringA),
      KY_MODULE_ENTRY(ImmSetCompositionStringA),
  };
  // The count comes from the array itself, so a new function needs only its entry in the table.
  PlatformRegisterModule("Imm32.dll", entries, sizeof(entries) / sizeof(entries[0]));
}
