// Character input: the ring of typed bytes (double-byte characters whole), the bytes that
// WM_CHAR and WM_KEYDOWN put in it, typed text as CP932, key-input handles and their editing,
// the clipboard, and the input method's composition and candidates.
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/text.h"
#include "input_test_support.h"

namespace {

// UTF-8 text as a desktop types it (narrow literals of this program are CP932).
const char* Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Pop() {
  std::string out;
  char buffer[3];
  int n;
  while ((n = PopInputChar(buffer, 1)) > 0) out.append(buffer, (size_t)n);
  return out;
}

void PushText(const char* text) {
  for (const char* p = text; *p; ++p) ASSERT_EQ(PushInputChar((unsigned char)*p), 0);
}

std::string Text(int handle) {
  char buffer[256];
  if (GetKeyInputString(handle, buffer, sizeof buffer) < 0) return "<bad handle>";
  return buffer;
}

void SetClipboardText(const char* text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
  std::memcpy(GlobalLock(block), text, std::strlen(text) + 1);
  GlobalUnlock(block);
  ASSERT_NE(SetClipboardData(CF_TEXT, block), nullptr);
  CloseClipboard();
}

std::string ClipboardText() {
  std::string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE block = GetClipboardData(CF_TEXT)) {
    out = static_cast<const char*>(GlobalLock(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return out;
}

}  // namespace

class CharRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CharSetReset();
    CharSetInitialize();
    ClearCharacterRing();
  }
  void TearDown() override { ClearCharacterRing(); }
};

TEST_F(CharRingTest, HoldsTenTwentyFourBytesAndKeepsDoubleByteCharactersWhole) {
  for (int i = 0; i < 1023; ++i) ASSERT_EQ(PushInputChar('a'), 0) << i;
  // One place left: a lead byte does not go in without its trail byte.
  EXPECT_EQ(PushInputChar(0x93), -1);
  EXPECT_EQ(PushInputChar('b'), 0);
  EXPECT_EQ(PushInputChar('c'), -1) << "full at 1024 bytes";
  const std::string all = Pop();
  EXPECT_EQ(all.size(), 1024u);
  EXPECT_EQ(all.back(), 'b');
  // A lead byte whose trail has not come yet waits with it.
  ASSERT_EQ(PushInputChar(0x93), 0);
  char buffer[3] = {'x', 'x', 'x'};
  EXPECT_EQ(PopInputChar(buffer, 1), 0);
  ASSERT_EQ(PushInputChar(0xFA), 0);
  EXPECT_EQ(PopInputChar(buffer, 0), 2) << "peeking";
  EXPECT_EQ(PopInputChar(buffer, 1), 2);
  EXPECT_EQ(std::string(buffer), "\x93\xFA");
  EXPECT_EQ(PopInputChar(buffer, 1), 0);
  // Control codes are single bytes whatever the character set says.
  ASSERT_EQ(PushInputChar(0x1D), 0);
  EXPECT_EQ(PopInputChar(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 0x1D);
}

TEST_F(CharRingTest, WindowMessagesPushTheBytesOfTheTable) {
  struct Row {
    const char* name;
    UINT message;
    WPARAM wParam;
    const char* pushed;  // "" for nothing
  };
  const Row rows[] = {
      {"Delete key", WM_KEYDOWN, 0x2E, "\x10"},   {"Ctrl+P", WM_CHAR, 16, "\x10"},
      {"Ctrl+Q is dropped", WM_CHAR, 17, ""},     {"line feed (Ctrl+Enter)", WM_CHAR, 10, "\r"},
      {"Return", WM_CHAR, 13, "\r"},              {"Escape", WM_CHAR, 27, "\x1B"},
      {"Ctrl+V", WM_CHAR, 22, "\x16"},            {"letter", WM_CHAR, 'q', "q"},
      {"cursor left", WM_KEYDOWN, 0x25, "\x1D"},  {"Page Down", WM_KEYDOWN, 0x22, "\x15"},
      {"F1 key", WM_KEYDOWN, 0x70, ""},           {"code 2 is dropped", WM_CHAR, 2, ""},
  };
  for (const Row& r : rows) {
    CharacterInputMessage(nullptr, r.message, r.wParam, 0);
    EXPECT_EQ(Pop(), r.pushed) << r.name;
  }
  // A double-byte character arrives as two WM_CHAR: nothing is readable in between, and a
  // full ring takes both or neither.
  CharacterInputMessage(nullptr, WM_CHAR, 0x93, 0);
  char buffer[3];
  EXPECT_EQ(PopInputChar(buffer, 1), 0);
  CharacterInputMessage(nullptr, WM_CHAR, 0xFA, 0);
  EXPECT_EQ(Pop(), "\x93\xFA");
  for (int i = 0; i < 1023; ++i) PushInputChar('a');
  CharacterInputMessage(nullptr, WM_CHAR, 0x93, 0);
  CharacterInputMessage(nullptr, WM_CHAR, 0xFA, 0);
  const std::string all = Pop();
  EXPECT_EQ(all.size(), 1023u) << "the character that did not fit is not split";
  EXPECT_EQ(all.find('\x93'), std::string::npos);
}

TEST_F(InputTest, TypedAsciiAndJapaneseTextArriveAsCp932) {
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_TRUE(TestWindowInjectText(Window(), "aB1"));
  Pump();
  EXPECT_EQ(Pop(), "aB1");
  ASSERT_TRUE(TestWindowInjectText(Window(), Utf8(u8"日本語")));
  Pump();
  EXPECT_EQ(Pop(), "\x93\xFA\x96\x7B\x8C\xEA") << "CP932 of 日本語";
  // Keys typed become characters too (through TranslateMessage).
  Key(SDL_SCANCODE_DELETE, true);
  Key(SDL_SCANCODE_DELETE, false);
  Pump();
  EXPECT_EQ(Pop(), "\x10");
}

TEST_F(InputTest, KeyInputEditsItsStringFromTheRing) {
  ASSERT_EQ(StartLibrary(), 0);
  const int h = MakeKeyInput(4, 1, 0, 0, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(h & 0x7C000000, 0x24000000) << "type 9";
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  PushText("abcd");
  Pump(1);
  EXPECT_EQ(Text(h), "abcd");
  PushText("e");
  Pump(1);
  EXPECT_EQ(Text(h), "abce") << "at the maximum, the last character makes room";
  // Left twice, Backspace, then a character in the middle.
  PushText("\x1D\x1D\x08X");
  Pump(1);
  EXPECT_EQ(Text(h), "aXce");
  int cursor = -1;
  GetKeyInputCursor(h, &cursor, nullptr, nullptr);
  EXPECT_EQ(cursor, 2);
  PushText("\x1A\x10");  // Home, Delete
  Pump(1);
  EXPECT_EQ(Text(h), "Xce");
  PushText("\x19\x1C");  // End, right (nothing further right)
  Pump(1);
  GetKeyInputCursor(h, &cursor, nullptr, nullptr);
  EXPECT_EQ(cursor, 3);
  // Control codes that edit nothing are not text.
  PushText("\x09\x17\x15\x01");
  Pump(1);
  EXPECT_EQ(Text(h), "Xce");
  EXPECT_EQ(CheckKeyInput(h), 0);
  PushText("\r");
  Pump(1);
  EXPECT_EQ(CheckKeyInput(h), 1);
  EXPECT_EQ(GetActiveKeyInput(), -1) << "a finished entry is no longer active";
  // Escape cancels where that is allowed.
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  PushText("\x1B");
  Pump(1);
  EXPECT_EQ(CheckKeyInput(h), 2);
  const int noCancel = MakeKeyInput(8, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(noCancel), 0);
  PushText("\x1B");
  Pump(1);
  EXPECT_EQ(CheckKeyInput(noCancel), 0);
  // Ctrl+Enter's line feed finishes an entry.
  CharacterInputMessage(Window(), WM_CHAR, 10, 0);
  Pump(1);
  EXPECT_EQ(CheckKeyInput(noCancel), 1);
  EXPECT_EQ(DeleteKeyInputHandle(h), 0);
  EXPECT_EQ(DeleteKeyInputHandle(h), -1) << "a deleted handle is refused";
  EXPECT_EQ(CheckKeyInput(h), -1);
  EXPECT_EQ(CheckKeyInput(0x24000000 | 300), -1) << "slot outside the table";
  EXPECT_EQ(CheckKeyInput(0x04000000), -1) << "another type";
}

TEST_F(InputTest, KeyInputCharacterClassesAndDoubleByteCharacters) {
  ASSERT_EQ(StartLibrary(), 0);
  const int numbers = MakeKeyInput(16, 0, 0, 1, 0);
  ASSERT_EQ(SetActiveKeyInput(numbers), 0);
  PushText("1-2.3.4x-");
  Pump(1);
  EXPECT_EQ(Text(numbers), "12.34") << "'-' only at position 0, one '.', digits";
  PushText("\x1A-");
  Pump(1);
  EXPECT_EQ(Text(numbers), "-12.34");
  PushText("\x1A-");
  Pump(1);
  EXPECT_EQ(Text(numbers), "-12.34") << "not a second one";

  const int single = MakeKeyInput(16, 0, 1, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(single), 0);
  PushText("a\x93\xFA" "b");
  Pump(1);
  EXPECT_EQ(Text(single), "ab");
  const int dbcs = MakeKeyInput(16, 0, 0, 0, 1);
  ASSERT_EQ(SetActiveKeyInput(dbcs), 0);
  PushText("a\x93\xFA" "b\x96\x7B");
  Pump(1);
  EXPECT_EQ(Text(dbcs), "\x93\xFA\x96\x7B");
  PushText("\x08");  // Backspace takes the whole character
  Pump(1);
  EXPECT_EQ(Text(dbcs), "\x93\xFA");
  PushText("\x1D");
  Pump(1);
  int cursor = -1;
  GetKeyInputCursor(dbcs, &cursor, nullptr, nullptr);
  EXPECT_EQ(cursor, 0) << "left moves over both bytes";

  // A double-byte character in a field of one byte: no room can be made; it is refused and
  // the edit ends.
  const int tiny = MakeKeyInput(1, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(tiny), 0);
  PushText("\x93\xFA");
  Pump(1);
  EXPECT_EQ(Text(tiny), "");
  PushText("z\x93\xFA");
  Pump(1);
  EXPECT_EQ(Text(tiny), "z");
  EXPECT_EQ(MakeKeyInput(0, 0, 0, 0, 0), -1);
}

TEST_F(InputTest, KeyInputSelectionAndClipboard) {
  ASSERT_EQ(StartLibrary(), 0);
  const int h = MakeKeyInput(32, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  PushText("hello");
  Pump(1);
  // Shift + Home selects back to the start; copy; cut.
  Key(SDL_SCANCODE_LSHIFT, true);
  Pump();
  PushText("\x1D\x1D");
  Pump(1);
  int cursor, from, to;
  GetKeyInputCursor(h, &cursor, &from, &to);
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 5);
  PushText("\x03");
  Pump(1);
  EXPECT_EQ(ClipboardText(), "lo");
  PushText("\x10");  // Delete with Shift held cuts
  Pump(1);
  EXPECT_EQ(Text(h), "hel");
  Key(SDL_SCANCODE_LSHIFT, false);
  Pump();
  // Pasting: the bytes below 0x20 of the clipboard (Ctrl+V's own code among them) are dropped.
  SetClipboardText("A\x16" "B\r\nC");
  PushText("\x16");
  Pump(1);
  EXPECT_EQ(Text(h), "helABC");
  PushText("\x1A\x18");  // Home, cut without a selection: nothing
  Pump(1);
  EXPECT_EQ(Text(h), "helABC");
}

TEST_F(InputTest, CompositionTextReachesTheActiveKeyInput) {
  ASSERT_EQ(StartLibrary(), 0);
  const int h = MakeKeyInput(32, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  EXPECT_EQ(CharInputSettingsRecord().useInputMethod, 1) << "an active text field uses the input method";
  ASSERT_TRUE(TestImmInjectComposition(Window(), Utf8(u8"にほん"), 3, 0));
  Pump();
  char composition[64];
  int cursor = -1;
  EXPECT_EQ(GetInputMethodComposition(composition, sizeof composition, &cursor), 6);
  EXPECT_EQ(std::string(composition), "\x82\xC9\x82\xD9\x82\xF1");
  EXPECT_EQ(cursor, 3);
  EXPECT_EQ(Text(h), "") << "a composition is not yet text";
  ASSERT_TRUE(TestImmInjectComposition(Window(), Utf8(u8"日本"), 0, 2));
  Pump();
  unsigned char attributes[8];
  ASSERT_EQ(GetInputMethodAttributes(attributes, 8), 4);
  EXPECT_EQ(attributes[0], ATTR_TARGET_CONVERTED);
  const char* candidates[] = {Utf8(u8"日本"), Utf8(u8"二本")};
  ASSERT_TRUE(TestImmSetCandidates(Window(), candidates, 2, 1));
  int selection = -1;
  EXPECT_EQ(GetInputMethodCandidateCount(&selection), 2);
  EXPECT_EQ(selection, 1);
  char text[16];
  EXPECT_EQ(GetInputMethodCandidate(1, text, sizeof text), 4);
  EXPECT_EQ(std::string(text), "\x93\xF1\x96\x7B");
  EXPECT_EQ(GetInputMethodCandidate(2, text, sizeof text), -1);
  EXPECT_EQ(GetInputMethodCandidate(0, text, 3), 2) << "cut at a character boundary";
  ASSERT_TRUE(TestImmSetCandidates(Window(), nullptr, 0, 0));
  EXPECT_EQ(GetInputMethodCandidateCount(nullptr), 0);
  // The finished text goes into the field, not as WM_CHAR bytes twice.
  ASSERT_TRUE(TestWindowInjectText(Window(), Utf8(u8"日本")));
  Pump();
  EXPECT_EQ(Text(h), "\x93\xFA\x96\x7B");
  EXPECT_EQ(GetInputMethodComposition(composition, sizeof composition, nullptr), 0);
}

TEST_F(InputTest, CompositionIsKeptWithinTheFieldsRoom) {
  ASSERT_EQ(StartLibrary(), 0);
  const int h = MakeKeyInput(6, 0, 0, 0, 0);
  ASSERT_EQ(SetActiveKeyInput(h), 0);
  PushText("ab");
  Pump(1);
  ASSERT_TRUE(TestImmInjectComposition(Window(), Utf8(u8"にほんご"), 4, 0));
  Pump();
  char composition[64];
  EXPECT_EQ(GetInputMethodComposition(composition, sizeof composition, nullptr), 4) << "room for 4 bytes";
  EXPECT_EQ(std::string(composition), "\x82\xC9\x82\xD9");
  SetInputMethodCompositionLimit(3);
  ASSERT_TRUE(TestImmInjectComposition(Window(), Utf8(u8"にほ"), 2, 0));
  Pump();
  EXPECT_EQ(GetInputMethodComposition(composition, sizeof composition, nullptr), 2) << "never half a character";
}

TEST_F(InputTest, InputMethodOffSendsTypedTextAsCharacters) {
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_TRUE(TestImmInjectComposition(Window(), Utf8(u8"にほん"), 3, 0));
  Pump();
  EXPECT_EQ(GetInputMethodComposition(nullptr, 0, nullptr), 0) << "the input method is off at start-up";
  ASSERT_TRUE(TestWindowInjectText(Window(), Utf8(u8"日")));
  Pump();
  EXPECT_EQ(Pop(), "\x93\xFA");
}

TEST_F(InputTest, LongCompositionAndBrokenCandidateListsStayWithinTheirBuffers) {
  ASSERT_EQ(StartLibrary(), 0);
  WINNLSEnableIME(Window(), TRUE);
  // 600 double-byte characters: 1200 bytes for a buffer of 1024 (with its terminator).
  std::string longText;
  for (int i = 0; i < 600; ++i) longText += "\x82\xA0";
  HIMC context = ImmGetContext(Window());
  ASSERT_TRUE(ImmSetCompositionStringA(context, SCS_SETSTR, longText.data(), (DWORD)longText.size(), nullptr, 0));
  static char composition[2048];
  EXPECT_EQ(GetInputMethodComposition(composition, sizeof composition, nullptr), 1022)
      << "cut at the last whole character that fits";
  EXPECT_EQ(std::string(composition), longText.substr(0, 1022));
  ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
  ImmReleaseContext(Window(), context);

  // A list whose count runs past its size, and one whose text runs past its end.
  CharInputState& c = CharInput();
  FreeCandidateList();
  const int size = (int)sizeof(CANDIDATELIST) + 8;
  c.candidates = static_cast<CANDIDATELIST*>(MemAllocZeroed(size, __FILE__, __LINE__));
  c.candidateSize = size;
  c.candidates->dwSize = (DWORD)size;
  c.candidates->dwCount = 1000;
  EXPECT_EQ(GetInputMethodCandidateCount(nullptr), 0);
  c.candidates->dwCount = 1;
  c.candidates->dwOffset[0] = (DWORD)size - 2;
  std::memset(reinterpret_cast<char*>(c.candidates) + size - 2, 'x', 2);  // no terminator
  char text[16];
  EXPECT_EQ(GetInputMethodCandidate(0, text, sizeof text), -1);
  c.candidates->dwOffset[0] = 0x7FFFFFFF;
  EXPECT_EQ(GetInputMethodCandidate(0, text, sizeof text), -1);
  FreeCandidateList();
}
