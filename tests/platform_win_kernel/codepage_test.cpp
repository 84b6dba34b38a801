// Code page conversions: the four double-byte pages and UTF-8, invalid input, characters a
// page lacks, and Windows' conventions for sizes, terminators and small buffers.
#include <cstring>
#include <string>

#include "platform/win/kernel32_internal.h"
#include "tests/platform_win_kernel/kernel_test_util.h"

namespace {

struct Decoded {
  int result;
  DWORD error;  // 0 when result > 0
  std::u16string text;
};

Decoded Decode(UINT codePage, DWORD flags, const std::string& bytes) {
  SetLastError(0);
  int size = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (size <= 0) return {size, GetLastError(), u""};
  std::u16string text(static_cast<size_t>(size), u'\0');
  int written = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  EXPECT_EQ(written, size);
  return {written, 0, text};
}

struct Encoded {
  int result;
  DWORD error;
  std::string bytes;
  BOOL usedDefault;
};

Encoded Encode(UINT codePage, DWORD flags, const std::u16string& text, const char* defaultChar = nullptr,
               bool askUsed = true) {
  SetLastError(0);
  BOOL used = 7;
  BOOL* usedPointer = askUsed ? &used : nullptr;
  int size = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 defaultChar, usedPointer);
  if (size <= 0) return {size, GetLastError(), "", used};
  std::string bytes(static_cast<size_t>(size), '\0');
  int written = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                                    defaultChar, usedPointer);
  EXPECT_EQ(written, size);
  return {written, 0, bytes, used};
}

TEST(CodePageTest, DecodesEachPage) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {932, "ABC", u"ABC"},
      {932, "日本語", u"日本語"},                       // CP932 literal bytes
      {932, "\xB1\xDF", u"\uFF71\uFF9F"},              // half-width katakana
      {932, "\x81\x60", u"\uFF5E"},                    // Windows' wave dash: the full-width tilde
      {932, "\x81\x5F\x5C", u"\uFF3C\\"},              // 0x5C as a trail byte and as a character
      {932, "\x87\x40\xED\x40\xFA\x40", u"\u2460\u7E8A\u2170"},  // NEC and IBM extensions
      {932, "\xF0\x40", u"\uE000"},                    // user-defined area
      {932, "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},  // Windows' single bytes
      {CP_ACP, "\x82\xA0", u"\u3042"},
      {CP_OEMCP, "\x82\xA0", u"\u3042"},
      {936, "\xD6\xD0\xCE\xC4\x80", u"中文\u20AC"},
      {949, "\xB0\xA1\x81\x41", u"\uAC00\uAC02"},      // KS X 1001 and the UHC extension
      {950, "\xA4\x40\xA2\x46", u"\u4E00\uFFE0"},
      {CP_UTF8, "\xE6\x97\xA5\xF0\x9F\x98\x80", u"\u65E5\U0001F600"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.codePage, 0, c.bytes);
    EXPECT_EQ(d.text, c.text) << c.codePage << " " << c.bytes;
    EXPECT_EQ(d.result, static_cast<int>(c.text.size()));
  }
}

TEST(CodePageTest, InvalidBytesAreReplacedOrRefused) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string replaced;
  } cases[] = {
      {932, "\x85\x40", u"\u30FB"},           // an undefined pair: one replacement
      {932, "\x81\x20", u"\u30FB "},          // a lead byte before a non-trail byte
      {932, "A\x81", u"A\u30FB"},             // a lead byte cut off at the end
      {936, "\xFF", u"\u30FB"},
      {949, "\xC9\x20", u"\u30FB "},
      {950, "\xA1\x30", u"\u30FB0"},
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},  // an overlong form
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {CP_UTF8, "a\xE6\x97", u"a\uFFFD"},      // a cut sequence: one replacement
      {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {CP_UTF8, "\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.codePage, 0, c.bytes).text, c.replaced) << c.codePage;
    Decoded strict = Decode(c.codePage, MB_ERR_INVALID_CHARS, c.bytes);
    EXPECT_EQ(strict.result, 0) << c.codePage;
    EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.codePage;
  }
}

TEST(CodePageTest, EncodesEachPageAndReportsDefaults) {
  struct Case {
    UINT codePage;
    std::u16string text;
    const char* defaultChar;
    std::string bytes;
    BOOL usedDefault;
  } cases[] = {
      {932, u"日本語abc", nullptr, "日本語abc", FALSE},
      {932, u"\uFF71\\", nullptr, "\xB1\\", FALSE},
      {932, u"\uF8F0\u0080", nullptr, "\xA0\x80", FALSE},
      {932, u"\u00E9x", nullptr, "?x", TRUE},             // é is not in CP932
      {932, u"\u00E9", "*", "*", TRUE},
      {932, u"\u00E9", "\x81\x40", "\x81\x40", TRUE},     // a double-byte default
      {932, u"\U0001F600", nullptr, "?", TRUE},           // one default for the whole pair
      {932, std::u16string(1, u'\xD800') + u"a", nullptr, "?a", TRUE},  // an unpaired surrogate
      {936, u"\u20AC中", nullptr, "\x80\xD6\xD0", FALSE},
      {949, u"\uAC00", nullptr, "\xB0\xA1", FALSE},
      {950, u"\u4E00", nullptr, "\xA4\x40", FALSE},
  };
  for (const Case& c : cases) {
    Encoded e = Encode(c.codePage, 0, c.text, c.defaultChar);
    EXPECT_EQ(e.bytes, c.bytes) << c.codePage;
    EXPECT_EQ(e.usedDefault, c.usedDefault) << c.codePage;
  }
  // UTF-8: surrogates as U+FFFD, or refused on request; no default character is allowed.
  EXPECT_EQ(Encode(CP_UTF8, 0, u"\u65E5\U0001F600", nullptr, false).bytes, "\xE6\x97\xA5\xF0\x9F\x98\x80");
  EXPECT_EQ(Encode(CP_UTF8, 0, std::u16string(1, u'\xDC00'), nullptr, false).bytes, "\xEF\xBF\xBD");
  Encoded refused = Encode(CP_UTF8, WC_ERR_INVALID_CHARS, std::u16string(1, u'\xDC00'), nullptr, false);
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(Encode(CP_UTF8, 0, u"a", nullptr, true).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Encode(932, WC_ERR_INVALID_CHARS, u"a", nullptr, false).error, static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(CodePageTest, SizesTerminatorsAndBuffers) {
  // -1: the input ends at its terminator, which is converted and counted.
  char16_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(932, 0, "日本", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "日本", -1, wide, 8), 3);
  EXPECT_EQ(wide[2], u'\0');
  // An explicit length converts exactly that and adds no terminator.
  wide[2] = u'X';
  EXPECT_EQ(MultiByteToWideChar(932, 0, "日本", 4, wide, 8), 2);
  EXPECT_EQ(wide[2], u'X');
  // A buffer that is too small: 0 and ERROR_INSUFFICIENT_BUFFER.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "日本", -1, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"日本", -1, nullptr, 0, nullptr, nullptr), 5);
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"日本", -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"日本", -1, narrow, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(narrow, "日本");

  struct Bad {
    UINT codePage;
    int length;
    int outSize;
    bool nullOut;
    DWORD error;
  } bad[] = {
      {932, 0, 8, false, ERROR_INVALID_PARAMETER},    // empty input
      {932, -2, 8, false, ERROR_INVALID_PARAMETER},
      {932, 2, -1, false, ERROR_INVALID_PARAMETER},
      {932, 2, 8, true, ERROR_INVALID_PARAMETER},     // a size without a buffer
      {1252, 2, 8, false, ERROR_INVALID_PARAMETER},   // a page this platform has not
  };
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.codePage, 0, "ab", b.length, b.nullOut ? nullptr : wide, b.outSize), 0);
    EXPECT_EQ(GetLastError(), b.error);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(b.codePage, 0, u"ab", b.length, b.nullOut ? nullptr : narrow, b.outSize, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), b.error);
  }
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(CodePageTest, EveryCp932PairDecodesToWhatEncodesBack) {
  // Across the whole lead and trail range: a defined pair decodes to one character whose
  // encoding decodes to the same character again (duplicated codes such as the NEC-selected
  // IBM rows encode to their preferred twin); the JIS X 0208 kanji rows round-trip exactly.
  int defined = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char16_t unit[2] = {};
      ASSERT_EQ(MultiByteToWideChar(932, 0, bytes, 2, unit, 2), 1) << std::hex << lead << trail;
      if (unit[0] == 0x30FB && !(lead == 0x81 && trail == 0x45)) continue;  // undefined (0x8145 is ・ itself)
      ++defined;
      char back[4] = {};
      BOOL used = FALSE;
      int n = WideCharToMultiByte(932, 0, unit, 1, back, 4, nullptr, &used);
      ASSERT_GE(n, 1);
      EXPECT_FALSE(used) << std::hex << lead << trail;
      char16_t again = 0;
      ASSERT_EQ(MultiByteToWideChar(932, 0, back, n, &again, 1), 1);
      EXPECT_EQ(again, unit[0]) << std::hex << lead << trail;
      if (lead >= 0x88 && lead <= 0x9F) {
        EXPECT_EQ(std::string(back, static_cast<size_t>(n)), std::string(bytes, 2)) << std::hex << lead << trail;
      }
    }
  }
  EXPECT_GT(defined, 7000);  // JIS X 0208 alone has 6879 characters, plus the extensions
}

TEST(CodePageTest, LeadBytesAndCharacterSteps) {
  struct Case {
    UINT codePage;
    BYTE byte;
    BOOL lead;
  } cases[] = {
      {932, 0x80, FALSE}, {932, 0x81, TRUE},  {932, 0x9F, TRUE},  {932, 0xA0, FALSE}, {932, 0xDF, FALSE},
      {932, 0xE0, TRUE},  {932, 0xFC, TRUE},  {932, 0xFD, FALSE}, {932, 'A', FALSE},  {936, 0xFE, TRUE},
      {949, 0x81, TRUE},  {950, 0x80, FALSE}, {CP_ACP, 0xE0, TRUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDBCSLeadByteEx(c.codePage, c.byte), c.lead) << c.codePage << " " << int(c.byte);
    if (c.codePage == 932) {
      EXPECT_EQ(IsDBCSLeadByte(c.byte), c.lead);
    }
  }
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(GetOEMCP(), 932u);
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.LeadByte[0], 0x81);
  EXPECT_EQ(info.LeadByte[3], 0xFC);
  EXPECT_EQ(info.LeadByte[4], 0);

  // Steps never pass the terminator, even after a lone lead byte.
  const char text[] = "a\x82\xA0\x81";
  const char* p = text;
  p = CharNextA(p);
  EXPECT_EQ(p, text + 1);
  p = CharNextA(p);
  EXPECT_EQ(p, text + 3);
  p = CharNextA(p);
  EXPECT_EQ(p, text + 4);
  EXPECT_EQ(CharNextA(p), text + 4);
  EXPECT_EQ(CharPrevA(text, text + 3), text + 1);
  EXPECT_EQ(CharPrevA(text, text), text);
  EXPECT_EQ(lstrcmpiA("KyChara.X", "kychara.x"), 0);
  EXPECT_LT(lstrcmpiA("a", "B"), 0);
  EXPECT_EQ(lstrlenA("日本"), 4);
  EXPECT_EQ(lstrlenW(u"日本"), 2);
}

TEST(CodePageTest, OsNameConversionRoundTrips) {
  std::string utf8;
  ASSERT_TRUE(kernel::Cp932ToUtf8("表示\\ソ.txt", utf8));
  EXPECT_EQ(utf8, kytest::U8(u8"表示\\ソ.txt"));  // the trail bytes 0x5C are not separators
  EXPECT_EQ(kernel::Utf8ToCp932(utf8), "表示\\ソ.txt");
  EXPECT_FALSE(kernel::Cp932ToUtf8("\x85\x40", utf8));
  bool lossy = false;
  const std::string accented = kytest::U8(u8"é");
  EXPECT_EQ(kernel::Utf8ToCp932(accented, &lossy), "?");
  EXPECT_TRUE(lossy);
  EXPECT_EQ(kernel::Utf8ToCp932("\xFF", &lossy), "?");
}

}  // namespace
