// The ring of typed characters: filled by the main window's WM_KEYDOWN and WM_CHAR (and the
// input method's finished text), read by key input and the application. A lead byte and its
// trail byte always travel together.
#include <cstring>

#include "core/log.h"
#include "core/text.h"
#include "input/input_internal.h"
#include "kylib/KyLib.h"

namespace {

CharInputState g_chars;
CharInputSettings g_charSettings;

struct ControlKey {
  UINT virtualKey;
  unsigned char code;
};
const ControlKey kControlKeys[] = {
    {0x2E, 0x10},  // Delete
    {0x25, 0x1D},  // cursor left
    {0x27, 0x1C},  // cursor right
    {0x26, 0x1E},  // cursor up
    {0x28, 0x1F},  // cursor down
    {0x24, 0x1A},  // Home
    {0x23, 0x19},  // End
    {0x21, 0x17},  // Page Up
    {0x22, 0x15},  // Page Down
};

int Used() { return (g_chars.write - g_chars.read + CHAR_RING_SIZE) % CHAR_RING_SIZE; }

void Put(unsigned char byte) {
  g_chars.ring[g_chars.write] = byte;
  g_chars.write = (g_chars.write + 1) % CHAR_RING_SIZE;
}

bool IsLead(unsigned char byte) { return !IsRingControlCode(byte) && IsLeadByteValue(byte, GetCharCodeKind()); }

// One byte; a lead byte only when its trail byte will fit after it (its place is kept).
int PushByte(unsigned char byte) {
  if (g_chars.trailReserved) {
    g_chars.trailReserved = 0;
    Put(byte);
    return 0;
  }
  const int needed = IsLead(byte) ? 2 : 1;
  if (CharRingFree() < needed) return -1;
  Put(byte);
  if (needed == 2) g_chars.trailReserved = 1;
  return 0;
}

// WM_CHAR brings a double-byte character as two messages: the lead byte waits for its trail.
void PushTypedByte(unsigned char byte) {
  CharInputState& c = g_chars;
  if (c.pendingLead != 0) {
    const unsigned char lead = (unsigned char)c.pendingLead;
    c.pendingLead = 0;
    if (byte >= 0x40) {  // a trail byte: the character goes in whole or not at all
      const unsigned char pair[2] = {lead, byte};
      PushInputCharacter(pair, 2);
      return;
    }
    // Not a trail byte: the lone lead byte is dropped, the byte goes on by itself.
  }
  if (IsLead(byte)) {
    c.pendingLead = byte;
    return;
  }
  PushInputCharacter(&byte, 1);
}

}  // namespace

CharInputState& CharInput() { return g_chars; }
CharInputSettings& CharInputSettingsRecord() { return g_charSettings; }

int IsRingControlCode(unsigned char byte) {
  for (const ControlKey& k : kControlKeys)
    if (k.code == byte) return 1;
  return 0;
}

int CharRingFree() { return CHAR_RING_SIZE - 1 - Used() - (g_chars.trailReserved ? 1 : 0); }

int PushInputCharacter(const unsigned char* bytes, int count) {
  if (count < 1 || count > 2) return -1;
  if (count == 2) {
    if (CharRingFree() < 2) return -1;
    Put(bytes[0]);
    Put(bytes[1]);
    return 0;
  }
  return PushByte(bytes[0]);
}

void PushTextIntoRing(const char* text, size_t length) {
  const int charSet = GetCharCodeKind();
  size_t at = 0;
  while (at < length) {
    const unsigned char b = (unsigned char)text[at];
    if (b < 0x20) {  // control bytes of pasted text are not editing commands
      ++at;
      continue;
    }
    if (IsLeadByteValue(b, charSet) && at + 1 < length) {
      const unsigned char pair[2] = {b, (unsigned char)text[at + 1]};
      PushInputCharacter(pair, 2);
      at += 2;
      continue;
    }
    if (!IsLeadByteValue(b, charSet)) PushInputCharacter(&b, 1);
    ++at;  // a lead byte at the very end has no trail: dropped
  }
}

int PushInputChar(int byte) { return PushByte((unsigned char)byte); }

int PopInputChar(char* buffer, int remove) {
  if (!buffer) return 0;
  CharInputState& c = g_chars;
  buffer[0] = 0;
  if (Used() == 0) return 0;
  const unsigned char first = c.ring[c.read];
  if (IsLead(first)) {
    if (Used() < 2) return 0;  // its trail byte has not come yet: both wait
    buffer[0] = (char)first;
    buffer[1] = (char)c.ring[(c.read + 1) % CHAR_RING_SIZE];
    buffer[2] = 0;
    if (remove) c.read = (c.read + 2) % CHAR_RING_SIZE;
    return 2;
  }
  buffer[0] = (char)first;
  buffer[1] = 0;
  if (remove) c.read = (c.read + 1) % CHAR_RING_SIZE;
  return 1;
}

void ClearCharacterRing() {
  g_chars.read = g_chars.write = 0;
  g_chars.trailReserved = 0;
  g_chars.pendingLead = 0;
}

int InitializeCharacterInput() {
  LogWrite("文字コードバッファの初期化を行います... ");
  CharInputState& c = g_chars;
  ClearCharacterRing();
  static const uint8_t colors[15][3] = {{255, 255, 255}, {255, 255, 0}, {255, 255, 255}, {0, 255, 255}, {255, 255, 255},
                                        {255, 0, 0},     {255, 255, 20}, {0, 0, 0},      {0, 0, 0},     {0, 0, 0},
                                        {255, 255, 0},   {0, 0, 0},      {255, 255, 255}, {0, 0, 0},    {128, 128, 128}};
  for (int i = 0; i < 15; ++i) c.colors[i] = (uint32_t)colors[i][0] << 16 | (uint32_t)colors[i][1] << 8 | colors[i][2];
  c.blinkPeriod = 500;
  c.active = -1;
  LogWrite("完了しました\n");
  return 0;
}

int CharacterInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      if (CharRingFree() <= 0) break;
      for (const ControlKey& k : kControlKeys) {
        if (k.virtualKey == (UINT)wParam) {
          PushByte(k.code);
          break;
        }
      }
      break;
    case WM_CHAR: {
      const unsigned code = (unsigned)wParam & 0xFF;
      if (code == 10) {
        PushTypedByte(13);  // Ctrl+Enter's line feed finishes an entry as Return does
      } else if (code >= 32 || code == 1 || code == 3 || code == 8 || code == 9 || code == 13 || code == 16 ||
                 code == 22 || code == 24 || code == 27) {
        PushTypedByte((unsigned char)code);
      }
      break;
    }
    default: return (int)InputMethodMessage(window, message, wParam, lParam);
  }
  return 0;
}
