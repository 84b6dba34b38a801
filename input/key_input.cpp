// Key-input handles: text-entry fields that take their characters from the ring once per
// PumpMessages and edit their string (cursor, selection, clipboard, length limits and
// character classes). Handles are of type 9 in a fixed table of 256 records.
#include <cstring>
#include <utility>

#include "core/handle.h"
#include "core/memory.h"
#include "core/text.h"
#include "frame/frame.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"

// Edits the strings of text-entry fields held in a fixed table, where at most one field is active
// at a time. ProcessKeyInput pops characters from the shared ring and hands them to the active
// record: codes below 0x20 are editing commands, the rest are inserted if the field accepts them.
// Offsets, lengths and limits count bytes, while the cursor steps by whole characters of one or
// two bytes. A field must be made active with SetActiveKeyInput before it receives anything, and
// finishing it makes no field active.
void LimitComposition(int bytes);
void InputMethodReleaseFunctions();

namespace {

const int kTypeBits = HANDLE_TYPE_BITS(HANDLETYPE_KEYINPUT);

// The record of a valid handle (type 9, slot below 256, in use, check value), else null.
KeyInputRecord* RecordOf(int handle) {
  if (handle < 0 || (handle & HANDLE_TYPE_MASK) != kTypeBits) return nullptr;
  const int slot = handle & HANDLE_INDEX_MASK;
  if (slot >= KEY_INPUT_MAX) return nullptr;
  KeyInputRecord& r = CharInput().handles[slot];
  // The check value tells apart successive users of a slot: a handle kept after its field was
  // deleted no longer matches once the slot is taken by a new one.
  if (!r.inUse || r.checkValue != ((handle & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT)) return nullptr;
  return &r;
}

int CharSet() { return GetCharCodeKind(); }

// The byte size of the character that starts at offset (1 or 2).
int CharSizeAt(const KeyInputRecord& r, int offset) {
  // A lead byte with nothing after it counts as one byte, so stepping by this size never passes
  // the end of the string.
  if (offset < r.length && IsLeadByteValue((unsigned char)r.string[offset], CharSet()) && offset + 1 < r.length) return 2;
  return 1;
}

// The start of the character that ends at offset (walking from the string's start).
int PreviousCharStart(const KeyInputRecord& r, int offset) {
  // Stepping back one byte would not do, because the second byte of a character can itself have a
  // lead byte's value. With a one-byte and then a two-byte character, offset 3 is reached through
  // 0 and 1, and 1 is returned. Offset 0 gives 0.
  int at = 0, last = 0;
  while (at < offset) {
    last = at;
    at += CharSizeAt(r, at);
  }
  return last;
}

// A start of -1 means no selection. Equal ends are an empty one, which happens when Shift movement
// returns to its anchor.
bool HasSelection(const KeyInputRecord& r) { return r.selectionStart >= 0 && r.selectionStart != r.selectionEnd; }

void ClearSelection(KeyInputRecord& r) { r.selectionStart = r.selectionEnd = -1; }

// Removes the bytes from one offset up to but not including the other, in either order and clipped
// to the string. Both offsets must lie on character boundaries.
void DeleteRange(KeyInputRecord& r, int from, int to) {
  if (from > to) std::swap(from, to);
  if (from < 0) from = 0;
  if (to > r.length) to = r.length;
  if (from >= to) return;
  // The extra byte moves the terminating zero along.
  std::memmove(r.string + from, r.string + to, (size_t)(r.length - to + 1));
  r.length -= to - from;
  // A cursor behind the range keeps its place in the text, one inside it falls back to its start:
  // deleting 1 to 3 moves a cursor at 5 to 3, and one at 2 to 1.
  if (r.cursor > to) r.cursor -= to - from;
  else if (r.cursor > from) r.cursor = from;
}

void DeleteSelection(KeyInputRecord& r) {
  if (!HasSelection(r)) {
    ClearSelection(r);
    return;
  }
  // The selection's end may lie before its start, since the start is the anchor, so the two are
  // put in order first.
  const int from = r.selectionStart < r.selectionEnd ? r.selectionStart : r.selectionEnd;
  const int to = r.selectionStart < r.selectionEnd ? r.selectionEnd : r.selectionStart;
  DeleteRange(r, from, to);
  r.cursor = from;
  ClearSelection(r);
}

void CopySelection(const KeyInputRecord& r) {
  if (!HasSelection(r)) return;
  const int from = r.selectionStart < r.selectionEnd ? r.selectionStart : r.selectionEnd;
  const int to = r.selectionStart < r.selectionEnd ? r.selectionEnd : r.selectionStart;
  HWND window = GetMainWindowHandle();
  if (!OpenClipboard(window)) return;
  EmptyClipboard();
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)(to - from + 1))) {
    char* p = static_cast<char*>(GlobalLock(block));
    std::memcpy(p, r.string + from, (size_t)(to - from));
    p[to - from] = 0;
    GlobalUnlock(block);
    // Once SetClipboardData succeeds the system owns the block; it may be freed here only after a
    // failure.
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  }
  CloseClipboard();
}

void Paste() {
  HWND window = GetMainWindowHandle();
  if (!OpenClipboard(window)) return;
  if (HANDLE block = GetClipboardData(CF_TEXT)) {
    if (const char* text = static_cast<const char*>(GlobalLock(block))) {
      // The text goes into the ring and not straight into the field, so pasted characters pass
      // through the same filter and length limit as typed ones. The block's size bounds the search
      // for the terminator. The block belongs to the clipboard and is only unlocked.
      PushTextIntoRing(text, strnlen(text, GlobalSize(block)));
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
}

// The key state of this pump (key input runs inside the pump: no refresh, no waiting).
bool ShiftHeld() { return (Input().keys[0x2A] & 0x80) || (Input().keys[0x36] & 0x80); }

// Moves the cursor; with Shift the selection reaches from its anchor to the new place.
void MoveCursor(KeyInputRecord& r, int to, bool shift) {
  if (shift) {
    // The anchor is set on the first Shift movement only. From cursor 4, two steps left over
    // one-byte characters give start 4 and end 3, then end 2.
    if (r.selectionStart < 0) r.selectionStart = r.cursor;
    r.cursor = to;
    r.selectionEnd = to;
  } else {
    ClearSelection(r);
    r.cursor = to;
  }
}

bool Accepts(const KeyInputRecord& r, const char* ch, int size) {
  // A numeric field takes digits, a minus sign at the very front if none is there yet, and a
  // single point. The two width flags are not consulted for it.
  if (r.numbersOnly) {
    if (size != 1) return false;
    const char c = ch[0];
    if (c >= '0' && c <= '9') return true;
    if (c == '-') return r.cursor == 0 && !(r.length > 0 && r.string[0] == '-');
    if (c == '.') return !std::memchr(r.string, '.', (size_t)r.length);
    return false;
  }
  if (r.singleByteOnly && size == 2) return false;
  if (r.doubleByteOnly && size == 1) return false;
  return true;
}

// Replaces the selection with the character, or inserts it at the cursor. The selection goes first
// so that the checks and the room are judged on the text that remains.
void InsertCharacter(KeyInputRecord& r, const char* ch, int size) {
  DeleteSelection(r);
  if (!Accepts(r, ch, size)) return;
  // Room is made by dropping characters from the end; a character longer than the whole field
  // (a double-byte one in a field of one byte) cannot be made room for and is refused.
  if (size > r.maxLength) return;
  while (r.length + size > r.maxLength) {
    if (r.length == 0) return;
    const int last = PreviousCharStart(r, r.length);
    // A cursor at the end follows the shrinking text, so typing into a full field replaces its
    // last character: "abc" with a limit of 3 becomes "abd" after a d. With the cursor at 1 it
    // becomes "adb".
    const bool atEnd = r.cursor >= r.length;
    r.length = last;
    r.string[last] = 0;
    if (atEnd || r.cursor > r.length) r.cursor = r.length;
  }
  // Moves the tail together with its terminating zero, opening a gap of the character's size.
  std::memmove(r.string + r.cursor + size, r.string + r.cursor, (size_t)(r.length - r.cursor + 1));
  std::memcpy(r.string + r.cursor, ch, (size_t)size);
  r.length += size;
  r.cursor += size;
}

// Ends the entry and releases the active place; the text stays in the record and can still be
// read.
void Finish(KeyInputRecord& r, bool cancelled) {
  r.finished = 1;
  if (cancelled) r.cancelled = 1;
  CharInput().active = -1;
}

}  // namespace

int ProcessKeyInput() {
  CharInputState& c = CharInput();
  // 1.
  RunInputMethodRestart();
  // 2.
  if (c.active < 0) return 0;
  KeyInputRecord* r = RecordOf(c.active);
  // An active handle whose record is gone is not an error as long as its type and slot are
  // plausible; only a malformed one gives -1.
  if (!r) {
    const int slot = c.active & HANDLE_INDEX_MASK;
    if ((c.active & HANDLE_TYPE_MASK) != kTypeBits || slot >= KEY_INPUT_MAX) return -1;
    return 0;
  }
  if (r->finished) return 0;
  // 3. The composition never holds more than the field has room for.
  const int room = r->maxLength - r->length;
  // The smaller of the free room and the configured maximum applies, and a setting of 0 or less
  // adds no limit. With a maxLength of 20, 14 bytes used and a setting of 4, the limit is 4.
  int limit = room;
  const int maxComposition = CharInputSettingsRecord().maxCompositionBytes;
  if (maxComposition > 0 && maxComposition < limit) limit = maxComposition;
  if (c.composing && (int)std::strlen(c.composition) > limit) LimitComposition(limit);
  // 4.
  char ch[3];
  int size;
  // The loop stops as soon as the field is finished, so characters typed after Return are not
  // added to it.
  while (!r->finished && (size = PopInputChar(ch, 1)) > 0) {
    c.blinkTime = GetMillisecondCount();
    c.blinkReset = 1;
    const unsigned char code = (unsigned char)ch[0];
    if (size == 1 && code < 0x20) {
      switch (code) {
        case 3: CopySelection(*r); break;
        // Backspace removes the selection if there is one, otherwise the whole character before
        // the cursor.
        case 8:
          if (HasSelection(*r)) DeleteSelection(*r);
          else if (r->cursor > 0) DeleteRange(*r, PreviousCharStart(*r, r->cursor), r->cursor);
          ClearSelection(*r);
          break;
        case 13: Finish(*r, false); break;
        // Delete removes the selection or the character after the cursor. With Shift held and a
        // selection present it cuts, like code 24.
        case 16:
          if (!HasSelection(*r)) {
            if (r->cursor < r->length) DeleteRange(*r, r->cursor, r->cursor + CharSizeAt(*r, r->cursor));
            ClearSelection(*r);
          } else if (ShiftHeld()) {
            CopySelection(*r);
            DeleteSelection(*r);
          } else {
            DeleteSelection(*r);
          }
          break;
        case 24:
          CopySelection(*r);
          DeleteSelection(*r);
          break;
        case 22: Paste(); break;
        case 25: MoveCursor(*r, r->length, ShiftHeld()); break;
        case 26: MoveCursor(*r, 0, ShiftHeld()); break;
        case 28:
          MoveCursor(*r, r->cursor < r->length ? r->cursor + CharSizeAt(*r, r->cursor) : r->length, ShiftHeld());
          break;
        case 29: MoveCursor(*r, r->cursor > 0 ? PreviousCharStart(*r, r->cursor) : 0, ShiftHeld()); break;
        case 27:
          // Escape has no effect on a field created without cancelAllowed.
          if (r->cancelAllowed) Finish(*r, true);
          break;
        default: break;  // 9, 30, 31 and the other control codes edit nothing
      }
      continue;
    }
    InsertCharacter(*r, ch, size);
  }
  return 0;
}

// ---- handles ---------------------------------------------------------------------------------------

int MakeKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly) {
  // The limit is in bytes, not characters.
  if (maxLength < 1 || maxLength > 0x7FFFFF) return -1;
  CharInputState& c = CharInput();
  for (int slot = 0; slot < KEY_INPUT_MAX; ++slot) {
    KeyInputRecord& r = c.handles[slot];
    if (r.inUse) continue;
    // Allocated before the slot is touched, so a failure leaves the slot free. The zeroed memory
    // is also the empty, terminated starting string.
    char* string = static_cast<char*>(MemAllocZeroed(maxLength + 2, __FILE__, __LINE__));
    if (!string) return -1;
    std::memset(&r, 0, sizeof r);
    r.inUse = 1;
    // The counter is shared by all slots and wraps at HANDLE_CHECK_CYCLE; the new value becomes
    // part of the handle that RecordOf verifies.
    c.nextCheck = (c.nextCheck + 1) % HANDLE_CHECK_CYCLE;
    r.checkValue = c.nextCheck;
    r.maxLength = maxLength;
    ClearSelection(r);
    r.cancelAllowed = cancelAllowed ? 1 : 0;
    r.singleByteOnly = singleByteOnly ? 1 : 0;
    r.numbersOnly = numbersOnly ? 1 : 0;
    r.doubleByteOnly = doubleByteOnly ? 1 : 0;
    r.string = string;
    return kTypeBits | (r.checkValue << HANDLE_CHECK_SHIFT) | slot;
  }
  return -1;
}

int SetActiveKeyInput(int handle) {
  CharInputState& c = CharInput();
  // A negative handle deactivates whichever field is active without marking it finished.
  if (handle < 0) {
    c.active = -1;
    return 0;
  }
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  // What was typed before the field became active is not the field's.
  ClearCharacterRing();
  r->finished = 0;
  r->cancelled = 0;
  c.active = handle;
  // The input method is switched on only for fields that can take double-byte text.
  if (!r->singleByteOnly && !r->numbersOnly) SetInputMethodEnabled(1);
  return 0;
}

int GetActiveKeyInput() { return CharInput().active; }

int CheckKeyInput(int handle) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  // Cancelling also sets finished, so the cancelled flag has to be tested first: 2 is cancelled, 1
  // finished, 0 still open.
  return r->cancelled ? 2 : r->finished ? 1 : 0;
}

// Clears the result flags but does not make the field active; SetActiveKeyInput does both.
int ReopenKeyInput(int handle) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  r->finished = r->cancelled = 0;
  return 0;
}

int GetKeyInputString(int handle, char* buffer, int size) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  if (buffer && size > 0) {
    int n = 0;  // never half a character
    while (n < r->length && n + CharSizeAt(*r, n) <= size - 1) n += CharSizeAt(*r, n);
    std::memcpy(buffer, r->string, (size_t)n);
    buffer[n] = 0;
  }
  // Returns the full length even if the copy was cut short, so a caller can detect truncation or
  // pass a null buffer to ask for the size.
  return r->length;
}

int SetKeyInputString(int handle, const char* text) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  if (!text) text = "";
  const int charSet = CharSet();
  int n = 0;
  const int length = (int)std::strlen(text);
  while (n < length) {
    const int step = IsLeadByteValue((unsigned char)text[n], charSet) && n + 1 < length ? 2 : 1;
    // Stops before a character that would not fit whole. Only the length limit is applied here,
    // not the character classes.
    if (n + step > r->maxLength) break;
    n += step;
  }
  std::memcpy(r->string, text, (size_t)n);
  r->string[n] = 0;
  r->length = n;
  r->cursor = n;
  ClearSelection(*r);
  return 0;
}

int GetKeyInputCursor(int handle, int* cursor, int* selectionStart, int* selectionEnd) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  if (cursor) *cursor = r->cursor;
  const bool selected = HasSelection(*r);
  // Reported in ascending order, whichever way the selection was made.
  const int a = r->selectionStart < r->selectionEnd ? r->selectionStart : r->selectionEnd;
  const int b = r->selectionStart < r->selectionEnd ? r->selectionEnd : r->selectionStart;
  if (selectionStart) *selectionStart = selected ? a : -1;
  if (selectionEnd) *selectionEnd = selected ? b : -1;
  return 0;
}

int DeleteKeyInputHandle(int handle) {
  KeyInputRecord* r = RecordOf(handle);
  if (!r) return -1;
  CharInputState& c = CharInput();
  if (r->string) MemFree(r->string);
  // Clearing the record also clears inUse, which frees the slot and makes the old handle invalid.
  std::memset(r, 0, sizeof *r);
  if (c.active == handle) c.active = -1;
  // The input method is switched off only when the last field is gone.
  for (const KeyInputRecord& other : c.handles)
    if (other.inUse) return 0;
  SetInputMethodEnabled(0);
  return 0;
}

int DeleteAllKeyInputHandles() {
  CharInputState& c = CharInput();
  for (KeyInputRecord& r : c.handles) {
    if (!r.inUse) continue;
    if (r.string) MemFree(r.string);
    std::memset(&r, 0, sizeof r);
  }
  FreeCandidateList();
  c.active = -1;
  return 0;
}
