// Character sets, text walking, comparisons, copies and number conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "core/text.h"
#include "kylib/KyLib.h"

namespace {

// "あ" is 0x82 0xA0 and "ソ" 0x83 0x5C in CP932: the trail byte of "ソ" is a backslash.
static_assert(sizeof("あ") == 3 && sizeof("ソ") == 3, "narrow literals must be CP932");

// Fixes the character set to Shift-JIS for tests whose texts contain double-byte characters, so
// the results do not depend on the machine's code page. TearDown drops the choice so that it
// cannot carry over into other tests.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SetCharCodeKind(CHARSET_SHIFTJIS), 0); }
  void TearDown() override { CharSetReset(); }
};

TEST(CharSet, StartUpChoiceFollowsTheOemCodePageUnlessSet) {
  CharSetReset();
  CharSetInitialize();
  EXPECT_EQ(GetCharCodeKind(), CHARSET_SHIFTJIS);
  EXPECT_EQ(GetCharCodePage(), 932);

  struct {
    int kind, codePage;
  } cases[] = {{CHARSET_HANGUL, 949}, {CHARSET_BIG5, 950}, {CHARSET_GB2312, 936}, {CHARSET_SHIFTJIS, 932}};
  for (const auto& c : cases) {
    // Forgets the choice of the previous round, so every kind is set from the same starting state.
    CharSetReset();
    ASSERT_EQ(SetCharCodeKind(c.kind), 0);
    CharSetInitialize();  // an application's choice is kept
    EXPECT_EQ(GetCharCodeKind(), c.kind);
    EXPECT_EQ(GetCharCodePage(), c.codePage);
  }
  EXPECT_EQ(SetCharCodeKind(0), -1);
  EXPECT_EQ(SetCharCodeKind(5), -1);
  // Refused values must leave the current choice alone. Shift-JIS is expected because it is the
  // last entry of the table above; reordering the table would break this line.
  EXPECT_EQ(GetCharCodeKind(), CHARSET_SHIFTJIS);
  CharSetReset();
}

// Tests both sides of the range limits. Shift-JIS leads are 0x81 to 0x9F and 0xE0 to 0xFC, so 0xA0
// and 0xDF between them are single bytes. For Hangul the limit lies between 0x7F and 0x80.
TEST(CharSet, LeadBytesOfEachCharacterSet) {
  struct {
    unsigned char byte;
    int charSet;
    int lead;
  } cases[] = {
      {0x81, CHARSET_SHIFTJIS, 1}, {0x9F, CHARSET_SHIFTJIS, 1}, {0xE0, CHARSET_SHIFTJIS, 1},
      {0xFC, CHARSET_SHIFTJIS, 1}, {0x80, CHARSET_SHIFTJIS, 0}, {0xA0, CHARSET_SHIFTJIS, 0},
      {0xDF, CHARSET_SHIFTJIS, 0}, {0xFD, CHARSET_SHIFTJIS, 0}, {0x41, CHARSET_SHIFTJIS, 0},
      {0x00, CHARSET_SHIFTJIS, 0}, {0x81, CHARSET_NONE, 1},     {0xA0, CHARSET_NONE, 0},
      {0x80, CHARSET_HANGUL, 1},   {0xFF, CHARSET_HANGUL, 1},   {0x7F, CHARSET_HANGUL, 0},
      {0xA0, CHARSET_BIG5, 1},     {0x40, CHARSET_BIG5, 0},     {0xFD, CHARSET_GB2312, 1},
  };
  for (const auto& c : cases) {
    // The cast prints the byte as a hex number; an unsigned char would go out as a character.
    EXPECT_EQ(IsLeadByte(&c.byte, c.charSet), c.lead) << std::hex << int(c.byte) << " in set " << c.charSet;
  }
}

// The answers are 0 for a single byte, 1 for a lead byte, 2 for a trail byte and -1 outside the
// text. The terminator at offset 4 still counts as a single byte, offset 5 is outside.
TEST_F(TextTest, CharKindAtWalksFromTheStart) {
  const char* text = "aあb";  // a, 82 A0, b
  struct {
    int offset, kind;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {5, -1}, {-1, -1}};
  // 0xA0 on its own would be a single byte in Shift-JIS. That it is a trail byte at offset 2 only
  // shows when the text is walked from its start.
  for (const auto& c : cases) EXPECT_EQ(CharKindAt(text, c.offset, CHARSET_SHIFTJIS), c.kind) << c.offset;
  // In Hangul every high byte leads, so 0xA0 is a trail byte there too.
  EXPECT_EQ(CharKindAt(text, 2, CHARSET_HANGUL), 2);
}

TEST_F(TextTest, WalkersStopAtTheTerminatorAfterALeadByte) {
  // A lead byte right before the terminator: no walker may step over the terminator. The
  // bytes after it in the buffer would otherwise be read as text.
  const char buffer[] = {'a', '\x81', '\0', 'x', '\\', 'y', '\0'};
  EXPECT_EQ(CharKindAt(buffer, 2, CHARSET_SHIFTJIS), 0);
  EXPECT_EQ(CharKindAt(buffer, 3, CHARSET_SHIFTJIS), -1);
  // The lone lead byte counts as one character, and the limit of 10 does not carry the count past
  // the terminator.
  EXPECT_EQ(CountCharsInBytes(buffer, 10), 2);
  EXPECT_EQ(FindChar(buffer, 'x'), nullptr);
  EXPECT_EQ(FindLastChar(buffer, '\\'), nullptr);
  char copy[8];
  // Copies all seven bytes, those behind the terminator included, so the test can see whether
  // UpperCaseText reached them.
  std::memcpy(copy, buffer, sizeof(buffer));
  UpperCaseText(copy);
  EXPECT_EQ(copy[4], '\\');
  EXPECT_EQ(copy[5], 'y');  // untouched: it lies behind the terminator
  // The limit of 5 would reach 'x' and the backslash; the copy has to end at the terminator and
  // keep the lead byte.
  TextCopyN(copy, buffer, 5);
  EXPECT_STREQ(copy, "a\x81");
}

TEST_F(TextTest, CountCharsInBytes) {
  const char* text = "aあb";
  struct {
    int bytes, chars;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {40, 3}};
  // A character cut by the limit counts as a whole one: 2 bytes cover 'a' and half of the next
  // character, which gives 2, the same as 3 bytes. A limit of 40 ends at the terminator.
  for (const auto& c : cases) EXPECT_EQ(CountCharsInBytes(text, c.bytes), c.chars) << c.bytes;
}

TEST_F(TextTest, FindCharSkipsTrailBytes) {
  const char* text = "ソ\\xソ\\y";  // 83 5C 5C 'x' 83 5C 5C 'y'
  // Offset 1 also holds 0x5C, but as a trail byte. Only the backslash at offset 2 is a character
  // of its own, and likewise offset 6 instead of 5.
  EXPECT_EQ(FindChar(text, '\\'), text + 2);
  EXPECT_EQ(FindLastChar(text, '\\'), text + 6);
  // Both 0x5C bytes are trail bytes, so there is no backslash to find.
  EXPECT_EQ(FindChar("ソソ", '\\'), nullptr);
  EXPECT_EQ(FindLastChar("abc", 'z'), nullptr);
  const char* plain = "abcabc";
  EXPECT_EQ(FindChar(plain, 'c'), plain + 2);
  EXPECT_EQ(FindLastChar(plain, 'c'), plain + 5);
}

TEST_F(TextTest, UpperCaseLeavesDoubleByteCharactersAlone) {
  // 0x82 0x61 is a full-width letter whose trail byte is 'a'.
  char text[] = "abz\x82\x61q";
  UpperCaseText(text);
  // The trail byte 0x61 stays, and the 'Q' behind it shows that the walk is back in step after the
  // pair.
  EXPECT_STREQ(text, "ABZ\x82\x61Q");
}

// The result is 0 for equal and 1 for different, without an order. '[' and '{' differ by 0x20 just
// as 'A' and 'a' do, but are not letters and must stay different even when case is ignored.
TEST_F(TextTest, EqualityAnswersOnlyEqualOrNot) {
  struct {
    const char *a, *b;
    int equal, equalNoCase;
  } cases[] = {
      {"abc", "abc", 0, 0}, {"abc", "abd", 1, 1}, {"abc", "ABC", 1, 0}, {"abc", "abcd", 1, 1},
      {"", "", 0, 0},       {"zZ", "Zz", 1, 0},   {"a[", "A{", 1, 1},    {"あ", "あ", 0, 0},
      {"ャ", "ア", 1, 1},    // 83 61 and 83 41: a trail byte is not a letter
      {"xャy", "XャY", 1, 0}, {"ア", "アa", 1, 1}, {"\x83", "\x83", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(TextEqualNoCase(c.a, c.b), c.equalNoCase) << c.a << " " << c.b;
  }
  EXPECT_EQ(TextEqualN("abcX", "abcY", 3), 0);
  EXPECT_EQ(TextEqualN("abcX", "abcY", 4), 1);
  // Both texts end before the limit of 10. Equal ends count as equal, while in the next line the
  // terminator meets a 'c'.
  EXPECT_EQ(TextEqualN("ab", "ab", 10), 0);
  EXPECT_EQ(TextEqualN("ab", "abc", 10), 1);
  EXPECT_EQ(TextEqualN("x", "y", 0), 0);
  // Unlike the text comparison, this one goes on past a zero byte: the first three bytes agree,
  // the fourth does not.
  EXPECT_EQ(MemEqual("ab\0c", "ab\0d", 3), 0);
  EXPECT_EQ(MemEqual("ab\0c", "ab\0d", 4), 1);
  EXPECT_EQ(MemEqual("a", "b", 0), 0);
  EXPECT_EQ(WideEqual(u"あい", u"あい"), 0);
  EXPECT_EQ(WideEqual(u"あい", u"あう"), 1);
  EXPECT_EQ(WideEqual(u"a", u"ab"), 1);
}

// The limit counts bytes, or 16-bit units for wide text, without the terminator, so a limit of 3
// may write 4. A negative limit gives an empty text.
TEST_F(TextTest, BoundedCopiesNeverCutACharacter) {
  struct {
    const char* source;
    int n;
    const char* expected;
  } cases[] = {
      {"abcdef", 3, "abc"}, {"abc", 10, "abc"}, {"abc", 0, ""}, {"abc", -5, ""},
      {"aあ", 2, "a"},      {"aあ", 3, "aあ"},  {"", 4, ""},
  };
  for (const auto& c : cases) {
    char out[16];
    // Filled with a visible letter so that a missing terminator shows up as trailing 'Z's.
    std::memset(out, 'Z', sizeof(out));
    TextCopyN(out, c.source, c.n);
    EXPECT_STREQ(out, c.expected) << c.source << " " << c.n;
  }
  char16_t wide[8];
  // U+1F600 takes two units, so the text is a, b, high, low, c. A limit of 3 would end between the
  // two halves; the copy stops after "ab" instead. A limit of 4 takes both.
  WideCopyN(wide, u"ab\U0001F600c", 3);  // the surrogate pair does not fit whole
  EXPECT_EQ(std::u16string(wide), u"ab");
  WideCopyN(wide, u"ab\U0001F600c", 4);
  EXPECT_EQ(std::u16string(wide), u"ab\U0001F600");
  WideCopyN(wide, u"abc", 0);
  EXPECT_EQ(std::u16string(wide), u"");
}

TEST_F(TextTest, CopyConcatFillMove) {
  char text[32] = "abc";
  TextConcat(text, "あd");
  EXPECT_STREQ(text, "abcあd");
  // The length is in bytes: three letters, two bytes for the Japanese character and one for 'd'.
  EXPECT_EQ(TextLength(text), 6);
  TextCopy(text, "xy");
  EXPECT_STREQ(text, "xy");
  char overlap[] = "0123456789";
  // Source and target overlap by three bytes. Copying upwards byte by byte would read digits
  // already overwritten and give "0101010789".
  MemMove(overlap + 2, overlap, 5);
  EXPECT_STREQ(overlap, "0101234789");
  MemMove(overlap, nullptr, 0);  // a zero length touches nothing
  MemFill(overlap, 'k', 3);
  EXPECT_STREQ(overlap, "kkk1234789");
  MemFill(overlap, 'z', 0);
  EXPECT_EQ(overlap[0], 'k');
  char16_t wide[16];
  WideCopy(wide, u"あ");
  WideConcat(wide, u"bc");
  EXPECT_EQ(std::u16string(wide), u"あbc");
  EXPECT_EQ(WideLength(wide), 3);
}

// Text before the first digit or minus sign is skipped and the number ends at the next other
// character. Text with neither gives -1, the same as a real "-1"; a minus sign without a digit
// right behind it gives 0.
TEST(TextNumbers, TextToInt) {
  struct {
    const char* text;
    int value;
  } cases[] = {
      {"x-12", -12},
      {"abc", -1},
      {"", -1},
      {"42", 42},
      {"  7 8", 7},
      {"12abc34", 12},
      {"-", 0},
      {"--5", 0},
      {"2147483647", 2147483647},
      {"2147483648", INT_MIN},  // 32-bit wrap-around, as unsigned arithmetic
      {"-2147483648", INT_MIN},
      {"4294967296", 0},
      {"4294967301", 5},
      // Only 32 digits are read: the 33rd ('9') is ignored.
      {"000000000000000000000000000000129", 12},
  };
  // The sum wraps at 2^32: 4294967301 is 2^32 + 5 and comes out as 5.
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
}

// Stricter than TextToInt: any character out of place makes the whole result 0, so "12a" gives 0
// and not 12. A leading plus or space is refused too, though a plus is allowed in the exponent.
TEST(TextNumbers, TextToFloat) {
  // 127 digits are the most that a part of the number may have. The tables below try 128 in the
  // whole part, the fraction and the exponent, and all three give 0.
  std::string digits127(127, '1'), digits128(128, '1');
  struct {
    std::string text;
    float value;
  } cases[] = {
      {"1.5e2", 150.0f},
      {"-0.25", -0.25f},
      {"12a", 0.0f},
      {"1e+3", 1000.0f},
      {"1E3", 1000.0f},
      {"1e-2", 0.01f},
      {"", 0.0f},
      {"-", 0.0f},
      {".", 0.0f},
      {"e5", 0.0f},
      {"-.5", -0.5f},
      {"3.", 3.0f},
      {"1.2.3", 0.0f},
      {"1e2e3", 0.0f},
      {"1e2.5", 0.0f},
      {"+1", 0.0f},
      {"1-2", 0.0f},
      {"1e+-2", 0.0f},
      {" 1", 0.0f},
      {"0.000001", 0.000001f},
      {"1e-999999999999999", 0.0f},
      {digits127 + ".5", INFINITY},  // 127 digits are read; the value is beyond a float
      {digits128, 0.0f},
      {"1." + digits128, 0.0f},
      {"1e" + digits128, 0.0f},
  };
  for (const auto& c : cases) {
    float value = TextToFloat(c.text.c_str());
    // EXPECT_FLOAT_EQ tolerates a few steps between neighbouring floats, and the largest finite
    // float lies one step below infinity, so infinity is asked for directly.
    if (std::isinf(c.value))
      EXPECT_TRUE(std::isinf(value)) << c.text;
    else
      EXPECT_FLOAT_EQ(value, c.value) << c.text;
  }
}

TEST(TextNumbers, HugeExponentsEndOnceTheScaleSaturates) {
  // Multiplying by ten once per unit of the exponent would take years here.
  EXPECT_TRUE(std::isinf(TextToFloat("1e999999999999999")));
  EXPECT_TRUE(std::isinf(TextToFloat("-1e999999999999999")));
  // isinf is true for both infinities; this line makes sure the sign survived.
  EXPECT_LT(TextToFloat("-1e999999999999999"), 0.0f);
  EXPECT_EQ(TextToFloat("5e-999999999999999"), 0.0f);
  // A 20-digit exponent wraps around in 64 bits as the digits are accumulated.
  float wrapped = TextToFloat("1e99999999999999999999");
  // Which way the wrapped exponent points is left open: the call has to return, with one of the
  // two saturated values.
  EXPECT_TRUE(wrapped == 0.0f || std::isinf(wrapped));
}

// Negative values are written as a minus sign and the magnitude in any base tried here, so -1 in
// base 16 is "-1" and not "ffffffff". INT_MIN needs care because its magnitude does not fit an
// int.
TEST(TextNumbers, IntToText) {
  struct {
    int value, base;
    const char* text;
  } cases[] = {
      {255, 16, "ff"}, {0, 10, "0"},      {-12, 10, "-12"}, {5, 2, "101"},
      {35, 36, "z"},   {INT_MIN, 10, "-2147483648"},        {INT_MAX, 16, "7fffffff"},
      {-1, 16, "-1"},
  };
  for (const auto& c : cases) {
    char buffer[40];
    ASSERT_EQ(IntToText(c.value, buffer, sizeof(buffer), c.base), 0);
    EXPECT_STREQ(buffer, c.text);
  }
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(IntToText(-12, small, sizeof(small), 10), -1);  // needs 4 bytes
  // A number that does not fit leaves an empty text, not its first digits or the old contents.
  EXPECT_STREQ(small, "");
  // Two digits and the terminator fill the three bytes exactly.
  EXPECT_EQ(IntToText(12, small, sizeof(small), 10), 0);
  EXPECT_STREQ(small, "12");
  // Bases run from 2 to 36, ten digits and 26 letters; 1 and 37 are the first values outside.
  EXPECT_EQ(IntToText(12, small, sizeof(small), 1), -1);
  EXPECT_EQ(IntToText(12, small, sizeof(small), 37), -1);
  EXPECT_EQ(IntToText(12, small, 0, 10), -1);
}

// 2147483520 is the largest float below 2^31. From 2^31 upwards, below -2^31 and for NaN the
// result is INT_MIN, which is also the proper result for -2^31 itself.
TEST(TextNumbers, FloatToIntTruncatesTowardZero) {
  struct {
    float value;
    int result;
  } cases[] = {
      {1.9f, 1},          {-1.9f, -1},          {0.0f, 0},          {-0.5f, 0},
      {2147483520.0f, 2147483520},              {-2147483648.0f, INT_MIN},
      {2147483648.0f, INT_MIN},                 {3e9f, INT_MIN},    {-3e9f, INT_MIN},
      {NAN, INT_MIN},     {INFINITY, INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToInt(c.value), c.result) << c.value;
  float four[4] = {1.5f, -2.5f, 7.99f, NAN};
  int out[4];
  // The four values are converted independently: the NaN in the last place must not disturb the
  // others.
  FloatToInt4(four, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 7);
  EXPECT_EQ(out[3], INT_MIN);
}

TEST(TextWideFormat, ConversionsFlagsAndWidths) {
  char16_t buffer[64];
  // The result is the number of units written, without the terminator.
  EXPECT_EQ(WideFormat(buffer, 64, u"%d-%s", 5, u"ab"), 4);
  EXPECT_EQ(std::u16string(buffer), u"5-ab");
  // In this wide format %s and %ls take 16-bit text, %S and %hs narrow text.
  WideFormat(buffer, 64, u"%S|%hs|%ls", "あ", "b", u"い");
  EXPECT_EQ(std::u16string(buffer), u"あ|b|い");
  WideFormat(buffer, 64, u"[%5d][%-4d][%04x][%X]", 42, 7, 255, 0xABu);
  EXPECT_EQ(std::u16string(buffer), u"[   42][7   ][00ff][AB]");
  // 1.005 is stored slightly below its written value and would round to 1.00; the added 0.001
  // takes it clear of the midpoint. The last two numbers do not fit a signed 32-bit int.
  WideFormat(buffer, 64, u"%.2f %c %% %lld %u", 1.005 + 0.001, u'ヤ', -5000000000LL, 4000000000u);
  EXPECT_EQ(std::u16string(buffer), u"1.01 ヤ % -5000000000 4000000000");
  // The star takes its width, 4, from the arguments ahead of the value 9. A precision shortens the
  // text, a width pads it on the left.
  WideFormat(buffer, 64, u"[%*d][%.1s][%3s]", 4, 9, u"xyz", u"a");
  EXPECT_EQ(std::u16string(buffer), u"[   9][x][  a]");
  // The casts give the null arguments the pointer types the two conversions read from the argument
  // list.
  WideFormat(buffer, 64, u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr));
  EXPECT_EQ(std::u16string(buffer), u"(null) (null)");
}

TEST(TextWideFormat, TruncatesWithoutCuttingASurrogatePair) {
  char16_t buffer[5];
  // The result is what was written, 4 units and a terminator in a buffer of 5, and not the 6 units
  // the full text would need.
  EXPECT_EQ(WideFormat(buffer, 5, u"%s", u"abcdef"), 4);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  // One unit is still free after "abc", but the pair needs two, so it is dropped whole and the
  // free unit stays unused.
  EXPECT_EQ(WideFormat(buffer, 5, u"abc\U0001F600"), 3);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(WideFormat(buffer, 1, u"abc"), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(WideFormat(buffer, 5, u"a%"), 2);  // a lone '%' at the end stays
  EXPECT_EQ(std::u16string(buffer), u"a%");
}

// Widths and precisions from the arguments are held to the same bound as written ones: the
// extreme values still format (padded, cut at the buffer) instead of overflowing or losing
// the number.
TEST(TextWideFormat, ExtremeStarWidthsAndPrecisionsAreBounded) {
  // Sixteen units hold 15 characters and the terminator, so the cut texts below are 15 long: '['
  // and '7' with 13 spaces in the first case.
  char16_t buffer[16];
  struct Case {
    int width;
    const char16_t* expected;
  } cases[] = {
      {INT_MIN, u"[7             "},  // left-aligned, cut at the buffer
      {INT_MAX, u"[              "},  // right-aligned: the padding fills the buffer
      {-3, u"[7  ]"},
      {3, u"[  7]"},
  };
  for (const Case& c : cases) {
    // A negative width means left-aligned with its magnitude. INT_MIN has no positive counterpart
    // in an int, so it cannot simply be negated.
    WideFormat(buffer, 16, u"[%*d]", c.width, 7);
    EXPECT_EQ(std::u16string(buffer), c.expected) << c.width;
  }
  WideFormat(buffer, 16, u"[%.*f]", INT_MAX, 0.5);
  EXPECT_EQ(std::u16string(buffer), u"[0.500000000000") << "a huge precision is cut at the buffer";
  WideFormat(buffer, 16, u"[%.*s]", -1, u"abc");
  EXPECT_EQ(std::u16string(buffer), u"[abc]") << "a negative precision counts as none";
}

}  // namespace
