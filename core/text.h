// Character sets and text helpers. The library walks multibyte text (Shift-JIS by default,
// or Korean, Big5, simplified Chinese) so that a double-byte character is never cut, compares
// texts only for equality, and parses numbers by fixed rules that the model readers rely on.
#pragma once

#include <cstdarg>
#include <cstddef>

// The library-wide character set (CharCodeKind) and its code page.
#define CHARSET_NONE 0       // not yet chosen
#define CHARSET_SHIFTJIS 1   // code page 932
#define CHARSET_HANGUL 2     // code page 949
#define CHARSET_BIG5 3       // code page 950
#define CHARSET_GB2312 4     // code page 936

int GetCharCodeKind();
int GetCharCodePage();
// Chooses the character set from the system's OEM code page unless one is chosen already:
// 932 gives (1, 932), 936 (4, 936), 949 (2, 949), 950 (3, 950), anything else (1, 0).
void CharSetInitialize();
// Forgets the choice (kind 0, code page 0); for tests.
void CharSetReset();

// 1 when the byte at the address begins a double-byte character of the character set.
// Character sets 2, 3 and 4: any byte with its top bit set. Every other value (Shift-JIS):
// 0x81..0x9F and 0xE0..0xFC.
inline int IsLeadByteValue(unsigned char byte, int charSet) {
  if (charSet == CHARSET_HANGUL || charSet == CHARSET_BIG5 || charSet == CHARSET_GB2312)
    return (byte & 0x80) != 0;
  return static_cast<unsigned char>((byte ^ 0x20) + 0x5F) < 0x3C;
}
inline int IsLeadByte(const void* byteAddress, int charSet) {
  return IsLeadByteValue(*static_cast<const unsigned char*>(byteAddress), charSet);
}
// The byte count of the character at text (1 or 2), with the current character set. A lead
// byte directly before the terminator counts as one byte, so that no walker steps over the
// terminator.
inline int CharByteCount(const char* text, int charSet) {
  return (IsLeadByte(text, charSet) && text[1] != '\0') ? 2 : 1;
}

// What lies at a byte offset of text: 0 a single-byte character, 1 a lead byte, 2 the trail
// byte of a double-byte character, -1 the terminator comes before the offset.
int CharKindAt(const char* text, int offset, int charSet);
// The number of characters, counted from the start, that cover at least byteCount bytes
// (a double-byte character counts once); 0 for a count below 1; stops at the terminator.
int CountCharsInBytes(const char* text, int byteCount);
// First or last position of a single-byte character, skipping both bytes of every double-byte
// character (current character set); null when absent.
char* FindChar(const char* text, int character);
char* FindLastChar(const char* text, int character);
// 'a'..'z' become 'A'..'Z' in place; double-byte characters are left as they are.
void UpperCaseText(char* text);

// Equality tests: 0 when equal, 1 otherwise (no ordering).
int TextEqual(const char* a, const char* b);
int TextEqualNoCase(const char* a, const char* b);    // ASCII letters of either case alike
int TextEqualN(const char* a, const char* b, int n);   // exactly n bytes
int MemEqual(const void* a, const void* b, size_t n);  // 0 also for n == 0

// Copies. A zero (or negative) length does nothing unless said otherwise.
int TextLength(const char* text);
void TextCopy(char* destination, const char* source);
// Copies at most n bytes of source and always terminates: destination holds n + 1 bytes.
// A double-byte character that does not fit whole is left out. n <= 0 gives an empty text.
void TextCopyN(char* destination, const char* source, int n);
void TextConcat(char* destination, const char* source);
void MemFill(void* destination, int value, size_t n);
void MemMove(void* destination, const void* source, size_t n);  // overlap-safe

// UTF-16 counterparts.
int WideLength(const char16_t* text);
void WideCopy(char16_t* destination, const char16_t* source);
// At most n code units and a terminator (destination holds n + 1); a surrogate pair that
// does not fit whole is left out.
void WideCopyN(char16_t* destination, const char16_t* source, int n);
void WideConcat(char16_t* destination, const char16_t* source);
int WideEqual(const char16_t* a, const char16_t* b);

// Numbers.
// Skips to the first digit or '-' (-1 if there is none), reads up to 32 digits with unsigned
// 32-bit wrap-around, negates after a leading '-'.
int TextToInt(const char* text);
// The model readers' float syntax: [-]digits[.digits][(e|E)[+|-]digits]; any other character,
// a second '.' or exponent letter, a misplaced sign or more than 127 digits in a part gives 0.
float TextToFloat(const char* text);
// Writes value in base 2..36 (digits above 9 as 'a', 'b', ...) with a '-' for negative
// values. Returns 0, or -1 (and an empty text when bufferSize >= 1) when the buffer is too
// small or the base is out of range.
int IntToText(int value, char* buffer, size_t bufferSize, int base);

// Float to int, truncating toward zero. NaN and values outside the int range give
// 0x80000000, as the processor's truncating conversion does.
int FloatToInt(float value);
void FloatToInt4(const float in[4], int out[4]);

// A printf for UTF-16 texts: %s takes a UTF-16 text, %S a CP932 text, %c a UTF-16 code
// unit; numbers and their flags, widths, precisions and length modifiers as printf. Writes
// at most capacity - 1 code units and a terminator (never cutting a surrogate pair); returns
// the number of code units written.
int WideFormatV(char16_t* buffer, int capacity, const char16_t* format, va_list args);
int WideFormat(char16_t* buffer, int capacity, const char16_t* format, ...);
