// Character sets and text helpers.
#include "core/text.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace {

// Chosen once at start-up or by the application; read by every text walker.
std::atomic<int> charCodeKind{CHARSET_NONE};
// Stays 0 while no set is chosen, and also when CharSetInitialize falls back to Shift-JIS, so kind
// 1 can go with page 0 or 932.
std::atomic<int> charCodePage{0};

// The 0 for an unknown kind is what SetCharCodeKind takes as a refusal. CHARSET_NONE gives 0 too,
// so a choice is undone through CharSetReset.
int CodePageOfKind(int kind) {
  switch (kind) {
    case CHARSET_SHIFTJIS: return 932;
    case CHARSET_HANGUL: return 949;
    case CHARSET_BIG5: return 950;
    case CHARSET_GB2312: return 936;
    default: return 0;
  }
}

// Walkers read the kind once per call and keep it in a local, so one pass uses one set even if
// another thread changes it. Kind 0 is read by the Shift-JIS rule of IsLeadByteValue, so text can
// be walked before a set is chosen.
inline int CurrentCharSet() { return charCodeKind.load(std::memory_order_relaxed); }

}  // namespace

int GetCharCodeKind() { return charCodeKind.load(); }
int GetCharCodePage() { return charCodePage.load(); }

// Replaces an earlier choice, unlike CharSetInitialize. A refused kind returns before either store
// and leaves the old pair in place. The page is stored first, so a thread that sees the new kind
// through GetCharCodeKind finds that kind's page or a later one.
int SetCharCodeKind(int kind) {
  int codePage = CodePageOfKind(kind);
  if (codePage == 0) return -1;
  charCodePage.store(codePage);
  charCodeKind.store(kind);
  return 0;
}

void CharSetInitialize() {
  if (charCodeKind.load() != CHARSET_NONE) return;
  // These values stand for every code page without a case below: 437, for example, ends as kind 1
  // with page 0.
  int kind = CHARSET_SHIFTJIS, codePage = 0;
  switch (GetOEMCP()) {
    case 932: kind = CHARSET_SHIFTJIS; codePage = 932; break;
    case 936: kind = CHARSET_GB2312; codePage = 936; break;
    case 949: kind = CHARSET_HANGUL; codePage = 949; break;
    case 950: kind = CHARSET_BIG5; codePage = 950; break;
    default: break;
  }
  charCodePage.store(codePage);
  charCodeKind.store(kind);
}

// With the kind back at CHARSET_NONE, the next CharSetInitialize reads the system's code page
// again.
void CharSetReset() {
  charCodeKind.store(CHARSET_NONE);
  charCodePage.store(0);
}

// ---- walking ----------------------------------------------------------------------------------

int CharKindAt(const char* text, int offset, int charSet) {
  // The walk starts at the beginning of the text because a trail byte can have the value of a
  // letter or of a lead byte and can't be told by itself. For 83 41 62 in Shift-JIS, offsets 0, 1
  // and 2 give 1, 2 and 0; offset 3, the terminator itself, gives 0, and offset 4 gives -1.
  if (offset < 0) return -1;
  int position = 0;
  while (position < offset) {
    if (text[position] == '\0') return -1;
    int step = CharByteCount(text + position, charSet);
    // The offset falls inside this character. Without this test the step would jump past the
    // offset and the trail byte would be judged as a character of its own.
    if (step == 2 && position + 1 == offset) return 2;
    position += step;
  }
  return IsLeadByte(text + position, charSet) ? 1 : 0;
}

// A character that straddles the limit is counted: for 83 41 62 in Shift-JIS, a byteCount of 1 or
// 2 gives 1, and 3 gives 2.
int CountCharsInBytes(const char* text, int byteCount) {
  if (byteCount < 1) return 0;
  int charSet = CurrentCharSet();
  int position = 0, chars = 0;
  while (position < byteCount && text[position] != '\0') {
    position += CharByteCount(text + position, charSet);
    ++chars;
  }
  return chars;
}

// A plain byte search would find '\\' (5C) inside the Shift-JIS character 83 5C; stepping by whole
// characters avoids that. Just the low byte of character is compared. Searching for 0 gives null,
// since the loop ends at the terminator before comparing it.
char* FindChar(const char* text, int character) {
  int charSet = CurrentCharSet();
  char wanted = static_cast<char>(character);
  for (const char* p = text; *p != '\0'; p += CharByteCount(p, charSet)) {
    if (!IsLeadByte(p, charSet) && *p == wanted) return const_cast<char*>(p);
  }
  return nullptr;
}

// Walks forward to the end and keeps the latest match, because going backwards it could not tell a
// trail byte from a single-byte character.
char* FindLastChar(const char* text, int character) {
  int charSet = CurrentCharSet();
  char wanted = static_cast<char>(character);
  const char* found = nullptr;
  for (const char* p = text; *p != '\0'; p += CharByteCount(p, charSet)) {
    if (!IsLeadByte(p, charSet) && *p == wanted) found = p;
  }
  return const_cast<char*>(found);
}

void UpperCaseText(char* text) {
  int charSet = CurrentCharSet();
  for (char* p = text; *p != '\0';) {
    // Trail bytes may lie in 0x61..0x7A, so folding them would turn one double-byte character into
    // another.
    if (IsLeadByte(p, charSet)) {
      p += CharByteCount(p, charSet);
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    ++p;
  }
}

// ---- comparison -------------------------------------------------------------------------------

int TextEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

int TextEqualNoCase(const char* a, const char* b) {
  // Trail bytes are compared exactly: 0x61..0x7A are trail bytes too, and "ャ" (83 61) is not
  // "ア" (83 41).
  int charSet = CurrentCharSet();
  for (;;) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    // Testing a alone is enough. If just b has a lead byte here, the single-byte path below finds
    // the two bytes different, as folding changes nothing but ASCII letters.
    if (IsLeadByteValue(ca, charSet) && ca != 0) {
      if (ca != cb) return 1;
      // Stepping by two would pass the terminator when a lead byte is the last byte of a text.
      // Such texts are equal when both end here.
      if (a[1] == '\0' || b[1] == '\0') return a[1] == b[1] ? 0 : 1;
      if (a[1] != b[1]) return 1;
      a += 2;
      b += 2;
      continue;
    }
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
    if (ca != cb) return 1;
    // The bytes are known to be equal at this point, so a zero means that both texts end together.
    if (ca == 0) return 0;
    ++a;
    ++b;
  }
}

// strncmp stops at a terminator found in both texts, so bytes behind it are not compared even when
// n reaches further.
int TextEqualN(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  return std::strncmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : 1;
}

// The early return keeps memcmp from being called for an empty range, so the pointers may be null
// then.
int MemEqual(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  return std::memcmp(a, b, n) == 0 ? 0 : 1;
}

// ---- copies -----------------------------------------------------------------------------------

int TextLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// The length is taken before the first write and memmove does the copying, so the two ranges may
// overlap. The destination needs room for the terminator as well.
void TextCopy(char* destination, const char* source) {
  std::memmove(destination, source, std::strlen(source) + 1);
}

void TextCopyN(char* destination, const char* source, int n) {
  int charSet = CurrentCharSet();
  int length = 0;
  while (length < n && source[length] != '\0') {
    int step = CharByteCount(source + length, charSet);
    // For 61 83 41 with n = 2 in Shift-JIS, the first byte brings length to 1, and the next step
    // of 2 would reach 3, so only 61 is copied.
    if (length + step > n) break;
    length += step;
  }
  std::memmove(destination, source, static_cast<size_t>(length));
  // Written after the move, because with overlapping ranges this byte may belong to the source.
  destination[length] = '\0';
}

// Source may be destination itself, which doubles the text: TextCopy measures the source before it
// overwrites the old terminator. The caller provides room for both texts and one terminator.
void TextConcat(char* destination, const char* source) {
  TextCopy(destination + std::strlen(destination), source);
}

void MemFill(void* destination, int value, size_t n) {
  if (n != 0) std::memset(destination, value, n);
}

void MemMove(void* destination, const void* source, size_t n) {
  if (n != 0) std::memmove(destination, source, n);
}

// Counts code units, so a surrogate pair counts as 2.
int WideLength(const char16_t* text) {
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void WideCopy(char16_t* destination, const char16_t* source) {
  std::memmove(destination, source, (static_cast<size_t>(WideLength(source)) + 1) * sizeof(char16_t));
}

// A nonzero source[length] shows that the text was cut. For D83D DE00 with n = 1, length drops
// from 1 to 0. A text that fits whole keeps even an unpaired high surrogate at its end.
void WideCopyN(char16_t* destination, const char16_t* source, int n) {
  int length = 0;
  while (length < n && source[length] != 0) ++length;
  // Leave out a high surrogate whose low half was cut off.
  if (length > 0 && source[length] != 0 && source[length - 1] >= 0xD800 && source[length - 1] <= 0xDBFF)
    --length;
  std::memmove(destination, source, static_cast<size_t>(length) * sizeof(char16_t));
  destination[length] = 0;
}

void WideConcat(char16_t* destination, const char16_t* source) {
  WideCopy(destination + WideLength(destination), source);
}

// The difference is tested first, so a zero in a is reached as equal only when b ends there too.
int WideEqual(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return 1;
    if (*a == 0) return 0;
  }
}

// ---- numbers ----------------------------------------------------------------------------------

int TextToInt(const char* text) {
  const char* p = text;
  while (*p != '\0' && *p != '-' && !(*p >= '0' && *p <= '9')) ++p;
  // A result of -1 can thus mean "no number" as well as a parsed "-1".
  if (*p == '\0') return -1;
  bool negative = false;
  // The first '-' ends the search even when no digit follows it: "x-y7" gives 0, and the 7 is not
  // reached.
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Unsigned arithmetic makes the wrap-around well defined: "4294967297" gives 1. It also lets
  // "-2147483648" through, whose magnitude does not fit an int.
  uint32_t value = 0;
  for (int digits = 0; digits < 32 && *p >= '0' && *p <= '9'; ++digits, ++p)
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// Works in two passes: the first checks the syntax and sorts the digits into three parts, the
// second computes the value. A stray character makes the whole result 0 instead of ending the
// number, so " 1", "+1" and "1.0f" all give 0. The decimal point is '.' whatever the locale.
float TextToFloat(const char* text) {
  const char* p = text;
  if (*p == '\0') return 0.0f;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // The part moves forward only, which is how a '.' after the exponent letter or a second '.' is
  // caught.
  enum { kInteger, kFraction, kExponent } part = kInteger;
  char integerDigits[128], fractionDigits[128], exponentDigits[128];
  int integerCount = 0, fractionCount = 0, exponentCount = 0;
  bool exponentNegative = false;
  // True just after the exponent letter. A digit or a sign clears it, so "1e5-2" and "1e+-5" are
  // refused.
  bool exponentSignAllowed = false;
  for (; *p != '\0'; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      exponentSignAllowed = false;
      switch (part) {
        case kInteger:
          if (integerCount == 127) return 0.0f;
          integerDigits[integerCount++] = static_cast<char>(c - '0');
          break;
        case kFraction:
          if (fractionCount == 127) return 0.0f;
          fractionDigits[fractionCount++] = static_cast<char>(c - '0');
          break;
        case kExponent:
          if (exponentCount == 127) return 0.0f;
          exponentDigits[exponentCount++] = static_cast<char>(c - '0');
          break;
      }
    } else if (c == '.') {
      if (part != kInteger) return 0.0f;
      part = kFraction;
      exponentSignAllowed = false;
    } else if (c == 'e' || c == 'E') {
      if (part == kExponent) return 0.0f;
      part = kExponent;
      exponentSignAllowed = true;
    } else if ((c == '+' || c == '-') && exponentSignAllowed) {
      exponentNegative = (c == '-');
      exponentSignAllowed = false;
    } else {
      return 0.0f;
    }
  }
  // Refuses texts such as ".", "-" and "e5". One of the two parts is enough, so ".5" and "5." are
  // accepted, and "1e" reads as 1 with exponent 0.
  if (integerCount == 0 && fractionCount == 0) return 0.0f;

  // Sums from the last digit upwards: "125" gives 5 + 20 + 100. The order of these steps decides
  // the rounding of long numbers, so changing it can change the last bits of a result.
  double integerValue = 0.0, place = 1.0;
  for (int i = integerCount - 1; i >= 0; --i) {
    integerValue += integerDigits[i] * place;
    place *= 10.0;
  }
  double fractionValue = 0.0;
  place = 0.1;
  for (int i = 0; i < fractionCount; ++i) {
    fractionValue += fractionDigits[i] * place;
    place /= 10.0;
  }

  // The exponent as a 64-bit integer (two's complement wrap-around for absurd digit counts).
  uint64_t exponentBits = 0;
  for (int i = 0; i < exponentCount; ++i) exponentBits = exponentBits * 10u + static_cast<uint64_t>(exponentDigits[i]);
  if (exponentNegative) exponentBits = 0u - exponentBits;
  int64_t exponent = static_cast<int64_t>(exponentBits);
  // Once the scale is infinite or zero, further steps cannot change it.
  double scale = 1.0;
  // "1.5e3" multiplies the scale three times to 1000 and gives 1500; "2.5e-1" divides once and
  // gives 0.25.
  if (exponent > 0) {
    for (int64_t i = 0; i < exponent && !std::isinf(scale); ++i) scale *= 10.0;
  } else {
    for (int64_t i = 0; i > exponent && scale != 0.0; --i) scale /= 10.0;
  }

  double mantissa = fractionValue + integerValue;
  if (negative) mantissa = -mantissa;
  return static_cast<float>(scale * mantissa);
}

int IntToText(int value, char* buffer, size_t bufferSize, int base) {
  if (buffer == nullptr || bufferSize == 0) return -1;
  // Done before the other checks, so each later failure leaves an empty text.
  buffer[0] = '\0';
  if (base < 2 || base > 36) return -1;
  // Base 2 needs the most room, 32 digits for a 32-bit magnitude.
  char digits[40];
  int count = 0;
  // Negating as unsigned gives INT_MIN its magnitude of 2147483648, which an int cannot hold.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Digits come out lowest first and are reversed when copied. The body runs at least once, so 0
  // gives "0".
  do {
    uint32_t digit = magnitude % static_cast<uint32_t>(base);
    digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    magnitude /= static_cast<uint32_t>(base);
  } while (magnitude != 0);
  // Digits, sign and terminator: -255 in base 16 is "-ff" and needs 4 bytes, so a buffer of 3
  // fails before any digit is written.
  size_t needed = static_cast<size_t>(count) + (value < 0 ? 1 : 0) + 1;
  if (needed > bufferSize) return -1;
  size_t out = 0;
  if (value < 0) buffer[out++] = '-';
  while (count > 0) buffer[out++] = digits[--count];
  buffer[out] = '\0';
  return 0;
}

// The range test is written as a negation so that NaN, for which both comparisons are false, takes
// the INT_MIN path too.
int FloatToInt(float value) {
  // Values in [-2^31, 2^31) convert; everything else is the processor's "integer indefinite".
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT_MIN;
  return static_cast<int>(value);
}

void FloatToInt4(const float in[4], int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = FloatToInt(in[i]);
}

// ---- UTF-16 formatting ------------------------------------------------------------------------

namespace {

// The bounded output of WideFormatV. Once a unit has been refused, full stays set and later units
// are dropped, so the result is a prefix of the whole text and no shorter piece slips in behind a
// gap.
struct WideOut {
  char16_t* buffer;
  int capacity;  // code units including the terminator
  int length;
  bool full;
  void Put(char16_t c) {
    if (full) return;
    // Keeps one unit back for the terminator: with capacity 4, three units are stored and the
    // fourth sets full. A text that fits exactly therefore doesn't count as cut.
    if (length + 1 >= capacity) {
      full = true;
      return;
    }
    buffer[length++] = c;
  }
  void PutRun(const char16_t* text, int count) {
    for (int i = 0; i < count; ++i) Put(text[i]);
  }
  // Must run after the last Put and before length is read, since it can shorten the text by one.
  void Finish() {
    if (capacity <= 0) return;
    // A high surrogate whose low half did not fit is dropped.
    if (full && length > 0 && buffer[length - 1] >= 0xD800 && buffer[length - 1] <= 0xDBFF) --length;
    buffer[length] = 0;
  }
};

// Pads with spaces, counting code units: width 5 and count 3 give two. A width of -1, meaning
// none, gives no padding.
void PutPadded(WideOut& out, const char16_t* text, int count, int width, bool leftAlign) {
  int pad = width > count ? width - count : 0;
  if (!leftAlign)
    for (int i = 0; i < pad; ++i) out.Put(u' ');
  out.PutRun(text, count);
  if (leftAlign)
    for (int i = 0; i < pad; ++i) out.Put(u' ');
}

}  // namespace

// Numbers are formatted by rebuilding each conversion as a narrow directive for snprintf and
// widening the result; texts and characters are padded here by PutPadded. When the buffer is full
// the loop goes on and drops its output. Unlike snprintf, the return value is the count stored,
// not the length the whole text would have had.
int WideFormatV(char16_t* buffer, int capacity, const char16_t* format, va_list args) {
  // With no capacity the output starts full, so buffer is not touched and may be null.
  WideOut out{buffer, capacity, 0, capacity <= 0};
  const char16_t* f = format;
  while (*f != 0) {
    if (*f != u'%') {
      out.Put(*f++);
      continue;
    }
    // Remembered so that an unknown or unfinished directive can be written out unchanged.
    const char16_t* start = f++;
    if (*f == u'%') {
      out.Put(u'%');
      ++f;
      continue;
    }
    // Flags, width, precision, length: gathered into a narrow printf conversion directive.
    std::string directive = "%";
    bool leftAlign = false;
    while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'#' || *f == u'0') {
      if (*f == u'-') leftAlign = true;
      directive += static_cast<char>(*f++);
    }
    // Widths and precisions are held to 4096, from the format as from the arguments: a field
    // can never be wider than the buffer anyway, and a width near INT_MAX would make the
    // narrow formatting below allocate gigabytes (INT_MIN could not even be negated).
    const int kMaxField = 4096;
    int width = -1;
    if (*f == u'*') {
      long long given = va_arg(args, int);
      // A negative width argument means left alignment with the positive width, as in printf. The
      // '-' goes in ahead of the digits, where flags belong.
      if (given < 0) {
        leftAlign = true;
        directive += '-';
        given = -given;
      }
      width = given > kMaxField ? kMaxField : static_cast<int>(given);
      ++f;
    } else {
      while (*f >= u'0' && *f <= u'9') {
        width = (width < 0 ? 0 : width) * 10 + (*f - u'0');
        // Clamping after each digit keeps the next multiplication by 10 far from overflow.
        if (width > kMaxField) width = kMaxField;
        ++f;
      }
    }
    // The width goes in as digits, even when it came from '*', so snprintf later takes a single
    // argument, the value.
    if (width >= 0) directive += std::to_string(width);
    int precision = -1;
    if (*f == u'.') {
      ++f;
      // A '.' without digits means precision 0, which differs from no precision (-1).
      precision = 0;
      if (*f == u'*') {
        precision = va_arg(args, int);  // a negative one counts as none
        if (precision > kMaxField) precision = kMaxField;
        ++f;
      } else {
        while (*f >= u'0' && *f <= u'9') {
          precision = precision * 10 + (*f - u'0');
          if (precision > kMaxField) precision = kMaxField;
          ++f;
        }
      }
      if (precision >= 0) directive += "." + std::to_string(precision);
    }
    enum { kNone, kShort, kChar, kLong, kLongLong, kSize, kMax, kPtrDiff, kLongDouble, kWide } length = kNone;
    if (*f == u'h') {
      ++f;
      length = kShort;
      if (*f == u'h') {
        ++f;
        length = kChar;
      }
    } else if (*f == u'l') {
      ++f;
      length = kLong;
      if (*f == u'l') {
        ++f;
        length = kLongLong;
      }
    } else if (*f == u'w') {
      ++f;
      length = kWide;
    } else if (*f == u'z') {
      ++f;
      length = kSize;
    } else if (*f == u'j') {
      ++f;
      length = kMax;
    } else if (*f == u't') {
      ++f;
      length = kPtrDiff;
    } else if (*f == u'L') {
      ++f;
      length = kLongDouble;
    } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
      f += 3;
      length = kLongLong;
    }
    char16_t conversion = *f;
    if (conversion == 0) {
      // A lone '%' at the end is written as it stands.
      out.PutRun(start, static_cast<int>(f - start));
      break;
    }
    ++f;
    std::string narrow;
    // Calls snprintf once to measure and once to write, with a byte added for the terminator and
    // then removed. The type of value must agree with lengthText, hence the casts at the calls:
    // the z, j, t and I64 lengths all arrive as long long with "ll".
    auto formatNarrow = [&](auto value, const char* lengthText) {
      std::string full = directive + lengthText + static_cast<char>(conversion);
      int needed = std::snprintf(nullptr, 0, full.c_str(), value);
      if (needed <= 0) return;
      narrow.resize(static_cast<size_t>(needed) + 1);
      std::snprintf(narrow.data(), narrow.size(), full.c_str(), value);
      narrow.resize(static_cast<size_t>(needed));
    };
    switch (conversion) {
      case u'd':
      case u'i':
        switch (length) {
          case kLong: formatNarrow(va_arg(args, long), "l"); break;
          case kLongLong: formatNarrow(va_arg(args, long long), "ll"); break;
          case kSize: formatNarrow(static_cast<long long>(va_arg(args, ptrdiff_t)), "ll"); break;
          case kMax: formatNarrow(static_cast<long long>(va_arg(args, intmax_t)), "ll"); break;
          case kPtrDiff: formatNarrow(static_cast<long long>(va_arg(args, ptrdiff_t)), "ll"); break;
          // A short arrives widened to int, so it is cut back here: "%hd" with 65537 prints 1, and
          // "%hhd" with 255 prints -1.
          case kShort: formatNarrow(static_cast<int>(static_cast<short>(va_arg(args, int))), ""); break;
          case kChar: formatNarrow(static_cast<int>(static_cast<signed char>(va_arg(args, int))), ""); break;
          default: formatNarrow(va_arg(args, int), ""); break;
        }
        break;
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        switch (length) {
          case kLong: formatNarrow(va_arg(args, unsigned long), "l"); break;
          case kLongLong: formatNarrow(va_arg(args, unsigned long long), "ll"); break;
          case kSize: formatNarrow(static_cast<unsigned long long>(va_arg(args, size_t)), "ll"); break;
          case kMax: formatNarrow(static_cast<unsigned long long>(va_arg(args, uintmax_t)), "ll"); break;
          case kPtrDiff: formatNarrow(static_cast<unsigned long long>(va_arg(args, ptrdiff_t)), "ll"); break;
          case kShort: formatNarrow(static_cast<unsigned>(static_cast<unsigned short>(va_arg(args, unsigned))), ""); break;
          case kChar: formatNarrow(static_cast<unsigned>(static_cast<unsigned char>(va_arg(args, unsigned))), ""); break;
          default: formatNarrow(va_arg(args, unsigned), ""); break;
        }
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (length == kLongDouble)
          formatNarrow(va_arg(args, long double), "L");
        else
          formatNarrow(va_arg(args, double), "");
        break;
      case u'p':
        formatNarrow(va_arg(args, void*), "");
        break;
      case u'c':
      case u'C': {
        char16_t c;
        // %c is UTF-16 unless marked h; %C is narrow unless marked l or w. The same rule picks the
        // text type for %s and %S.
        bool narrowChar = (conversion == u'C') ? length != kLong && length != kWide : length == kShort;
        int raw = va_arg(args, int);
        if (narrowChar) {
          char byte = static_cast<char>(raw);
          char16_t converted[2] = {0, 0};
          // Code page 932 is fixed here and for narrow texts below, whatever set SetCharCodeKind
          // has chosen. A byte that does not convert is written by its own value.
          if (MultiByteToWideChar(932, 0, &byte, 1, converted, 2) == 1)
            c = converted[0];
          else
            c = static_cast<char16_t>(static_cast<unsigned char>(byte));
        } else {
          c = static_cast<char16_t>(raw);
        }
        PutPadded(out, &c, 1, width, leftAlign);
        continue;
      }
      case u's':
      case u'S': {
        bool narrowText = (conversion == u'S') ? length != kLong && length != kWide : length == kShort;
        std::u16string converted;
        const char16_t* text;
        int count;
        if (narrowText) {
          const char* source = va_arg(args, const char*);
          if (source == nullptr) source = "(null)";
          int sourceBytes = static_cast<int>(std::strlen(source));
          // MultiByteToWideChar reports failure for a length of 0, so an empty text skips it and
          // stays empty.
          if (sourceBytes > 0) {
            // The first call asks for the size. The byte count leaves out the terminator, so units
            // does not include one either.
            int units = MultiByteToWideChar(932, 0, source, sourceBytes, nullptr, 0);
            if (units > 0) {
              converted.resize(static_cast<size_t>(units));
              units = MultiByteToWideChar(932, 0, source, sourceBytes, converted.data(), units);
              converted.resize(units > 0 ? static_cast<size_t>(units) : 0);
            }
          }
          text = converted.c_str();
          count = static_cast<int>(converted.size());
        } else {
          text = va_arg(args, const char16_t*);
          if (text == nullptr) text = u"(null)";
          count = WideLength(text);
        }
        // Precision counts UTF-16 units, for narrow texts after conversion. The whole text was
        // measured before this, so it must be terminated even when a precision is given.
        if (precision >= 0 && count > precision) count = precision;
        PutPadded(out, text, count, width, leftAlign);
        continue;
      }
      case u'n':
        (void)va_arg(args, void*);  // never written through
        continue;
      default:
        // An unknown conversion is written as it stands.
        out.PutRun(start, static_cast<int>(f - start));
        continue;
    }
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended. Text and
    // character conversions have already continued the loop and don't come here.
    for (char c : narrow) out.Put(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  out.Finish();
  return capacity > 0 ? out.length : 0;
}

int WideFormat(char16_t* buffer, int capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int written = WideFormatV(buffer, capacity, format, args);
  va_end(args);
  return written;
}
