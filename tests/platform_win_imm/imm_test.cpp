// Imm32 over SDL's text editing events: the messages a window gets for a composition, the
// composition string, attributes, clauses and cursor in CP932, the finished text as the
// result string (not as WM_CHAR), the open status, and the input method switched off.
#include <cstring>
#include <string>

#include "platform/win/imm32.h"
#include "tests/platform_win_window/window_test_support.h"

namespace {

// u8 literals are char8_t arrays in C++20 and do not convert to const char*; the cast leaves the
// UTF-8 bytes as they are.
const char* Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Asks for the size first, then copies. Errors are negative, so a failed query and an empty part
// both come back as "".
std::string CompositionPart(HIMC context, DWORD part) {
  const LONG size = ImmGetCompositionStringA(context, part, nullptr, 0);
  if (size <= 0) return "";
  std::string out((size_t)size, '\0');
  EXPECT_EQ(ImmGetCompositionStringA(context, part, out.data(), (DWORD)size), size);
  return out;
}

class ImmTest : public WindowTest {
 protected:
  // Showing a window produces messages of its own. They are drained before the log is cleared, so
  // a test sees only what it causes itself.
  HWND Shown() {
    HWND w = Make();
    ShowWindow(w, SW_SHOW);
    Drain();
    Log().clear();
    return w;
  }
  void TearDown() override {
    // Undoes the FALSE of the switched-off test even if that test ends early, so the next one
    // starts with the input method on.
    WINNLSEnableIME(nullptr, TRUE);
    WindowTest::TearDown();
  }
};

}  // namespace

TEST_F(ImmTest, CompositionArrivesAsSentMessagesWithItsParts) {
  HWND w = Shown();
  // The four characters take two bytes each in CP932. The cursor is expected after the second, at
  // byte 4, and the last two characters form the converted part.
  ASSERT_TRUE(TestImmInjectComposition(w, Utf8(u8"にほんご"), 2, 2));
  Drain();
  const Seen* start = FindSeen(WM_IME_STARTCOMPOSITION);
  const Seen* composition = FindSeen(WM_IME_COMPOSITION);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(composition, nullptr);
  EXPECT_FALSE(composition->dispatched) << "sent, as the input method sends it";
  EXPECT_TRUE(composition->lParam & GCS_COMPSTR);
  EXPECT_TRUE(composition->lParam & GCS_CURSORPOS);
  EXPECT_FALSE(composition->lParam & GCS_RESULTSTR);
  HIMC context = ImmGetContext(w);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(CompositionPart(context, GCS_COMPSTR), "\x82\xC9\x82\xD9\x82\xF1\x82\xB2");
  EXPECT_EQ(ImmGetCompositionStringA(context, GCS_CURSORPOS, nullptr, 0), 4) << "bytes before the third character";
  const std::string attributes = CompositionPart(context, GCS_COMPATTR);
  // There is one attribute for each byte, not each character, so two characters give four equal
  // values. The length is given because the string holds zero bytes.
  EXPECT_EQ(attributes, std::string("\0\0\0\0\1\1\1\1", 8)) << "the last two characters are converted";
  // Clause offsets list the start of each clause and then the total length: 0 and 4 begin the two
  // clauses, 8 is the end.
  const std::string clauses = CompositionPart(context, GCS_COMPCLAUSE);
  ASSERT_EQ(clauses.size(), 3 * sizeof(DWORD));
  DWORD offsets[3];
  // Copied out because the bytes of a std::string need not be aligned for a DWORD.
  std::memcpy(offsets, clauses.data(), sizeof offsets);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 4u);
  EXPECT_EQ(offsets[2], 8u);
  // Three bytes end in the middle of the second character: the copy is cut by bytes and does not
  // keep characters whole.
  char small[3];
  EXPECT_EQ(ImmGetCompositionStringA(context, GCS_COMPSTR, small, sizeof small), 3) << "copies what fits";

  // The finished text: the result string and the end, no WM_CHAR.
  Log().clear();
  // Text that arrives while a composition is open finishes it, and the result may differ from what
  // was being composed.
  ASSERT_TRUE(TestWindowInjectText(w, Utf8(u8"日本語")));
  Drain();
  const Seen* result = FindSeen(WM_IME_COMPOSITION);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->lParam & GCS_RESULTSTR);
  EXPECT_NE(FindSeen(WM_IME_ENDCOMPOSITION), nullptr);
  EXPECT_EQ(FindSeen(WM_CHAR), nullptr);
  EXPECT_EQ(CompositionPart(context, GCS_RESULTSTR), "\x93\xFA\x96\x7B\x8C\xEA");
  EXPECT_EQ(CompositionPart(context, GCS_COMPSTR), "");
  // Without a composition, typed text is characters again.
  Log().clear();
  // The same injection as above now gives WM_CHAR, because the composition has ended.
  ASSERT_TRUE(TestWindowInjectText(w, "k"));
  Drain();
  const Seen* ch = FindSeen(WM_CHAR);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->wParam, (WPARAM)'k');
  EXPECT_TRUE(ImmReleaseContext(w, context));
}

TEST_F(ImmTest, CompositionEndsByCancelCompletionOrAnEmptyEdit) {
  HWND w = Shown();
  HIMC context = ImmGetContext(w);
  ASSERT_TRUE(TestImmInjectComposition(w, Utf8(u8"か"), 1, 0));
  Drain();
  Log().clear();
  // Completing turns the current composition into the result. The messages are looked up without a
  // Drain, so they must be sent during the call.
  EXPECT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
  EXPECT_EQ(CompositionPart(context, GCS_RESULTSTR), "\x82\xA9");
  EXPECT_NE(FindSeen(WM_IME_ENDCOMPOSITION), nullptr);
  // Takes CP932 bytes and a length in bytes: two characters are 4, and the cursor is expected
  // behind them.
  ASSERT_TRUE(ImmSetCompositionStringA(context, SCS_SETSTR, (void*)"\x82\xA0\x82\xA2", 4, nullptr, 0));
  EXPECT_EQ(CompositionPart(context, GCS_COMPSTR), "\x82\xA0\x82\xA2");
  EXPECT_EQ(ImmGetCompositionStringA(context, GCS_CURSORPOS, nullptr, 0), 4);
  Log().clear();
  EXPECT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
  EXPECT_EQ(CompositionPart(context, GCS_COMPSTR), "");
  EXPECT_NE(FindSeen(WM_IME_ENDCOMPOSITION), nullptr);
  EXPECT_EQ(FindSeen(WM_IME_COMPOSITION), nullptr) << "a cancel gives no result";
  ASSERT_TRUE(TestImmInjectComposition(w, Utf8(u8"か"), 1, 0));
  ASSERT_TRUE(TestImmInjectComposition(w, "", 0, 0));
  // Cleared after both injections but before the Drain, so the end message must come from handling
  // the queued empty edit.
  Log().clear();
  Drain();
  EXPECT_NE(FindSeen(WM_IME_ENDCOMPOSITION), nullptr);
  // The open status: a change is notified; closing drops a composition.
  EXPECT_TRUE(ImmGetOpenStatus(context));
  Log().clear();
  EXPECT_TRUE(ImmSetOpenStatus(context, FALSE));
  // Also found without a Drain: the notification is sent from inside ImmSetOpenStatus.
  const Seen* notify = FindSeen(WM_IME_NOTIFY);
  ASSERT_NE(notify, nullptr);
  EXPECT_EQ(notify->wParam, (WPARAM)IMN_SETOPENSTATUS);
  EXPECT_FALSE(ImmGetOpenStatus(context));
  EXPECT_TRUE(ImmSetOpenStatus(context, TRUE));
  EXPECT_EQ(ImmGetContext(reinterpret_cast<HWND>((uintptr_t)0xDEAD)), nullptr);
  // A null context gives a negative error code, which a caller can tell from the 0 of an empty
  // string.
  EXPECT_EQ(ImmGetCompositionStringA(nullptr, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
}

TEST_F(ImmTest, CandidateListIsHandedOutWholeOrNotAtAll) {
  HWND w = Shown();
  HIMC context = ImmGetContext(w);
  EXPECT_EQ(ImmGetCandidateListA(context, 0, nullptr, 0), 0u) << "no list";
  const char* texts[] = {Utf8(u8"日本"), "ab"};
  // Two candidates with the second one, index 1, selected.
  ASSERT_TRUE(TestImmSetCandidates(w, texts, 2, 1));
  const Seen* open = FindSeen(WM_IME_NOTIFY);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->wParam, (WPARAM)IMN_OPENCANDIDATE);
  const DWORD size = ImmGetCandidateListA(context, 0, nullptr, 0);
  // The texts lie behind the structure in the same block, so the size must exceed the structure
  // alone.
  ASSERT_GT(size, sizeof(CANDIDATELIST));
  std::string bytes(size, '\0');
  // One byte short gives 0 instead of a shortened list, unlike the composition string, which
  // copies what fits.
  EXPECT_EQ(ImmGetCandidateListA(context, 0, reinterpret_cast<LPCANDIDATELIST>(bytes.data()), size - 1), 0u);
  ASSERT_EQ(ImmGetCandidateListA(context, 0, reinterpret_cast<LPCANDIDATELIST>(bytes.data()), size), size);
  const CANDIDATELIST* list = reinterpret_cast<const CANDIDATELIST*>(bytes.data());
  EXPECT_EQ(list->dwCount, 2u);
  EXPECT_EQ(list->dwSelection, 1u);
  // Offsets count bytes from the start of the block, so the block can be copied as a whole and
  // stay valid.
  EXPECT_STREQ(bytes.data() + list->dwOffset[0], "\x93\xFA\x96\x7B");
  EXPECT_STREQ(bytes.data() + list->dwOffset[1], "ab");
}

TEST_F(ImmTest, SwitchedOffTheInputMethodShowsNoComposition) {
  HWND w = Shown();
  WINNLSEnableIME(w, FALSE);
  // The injection itself still succeeds; what must be absent is the composition messages.
  ASSERT_TRUE(TestImmInjectComposition(w, Utf8(u8"にほん"), 3, 0));
  ASSERT_TRUE(TestWindowInjectText(w, Utf8(u8"日")));
  Drain();
  EXPECT_EQ(FindSeen(WM_IME_STARTCOMPOSITION), nullptr);
  EXPECT_EQ(FindSeen(WM_IME_COMPOSITION), nullptr);
  std::string chars;
  // WM_CHAR carries one CP932 byte at a time, so the single character arrives as two messages,
  // 0x93 and then 0xFA, joined here in log order.
  for (const Seen& s : Log())
    if (s.message == WM_CHAR) chars += (char)s.wParam;
  EXPECT_EQ(chars, "\x93\xFA");
}
