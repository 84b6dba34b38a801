// Code pages: the double-byte pages 932 (Shift-JIS), 936 (GBK), 949 (UHC) and 950 (Big5)
// over glibc's iconv tables, and UTF-8, with Windows' conventions for sizes, terminators,
// invalid input and characters that a page lacks. The ANSI and OEM page is 932.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/win/kernel32_internal.h"

namespace kernel {
namespace {

// Converts text between UTF-16 and either UTF-8 or a double-byte page. MultiByteToWideChar and
// WideCharToMultiByte resolve the page, check the arguments, convert the whole input into a
// growable string with the decoder or encoder for that page, and only then apply the rules for
// output size. The double-byte converters borrow per-thread iconv descriptors, which are opened on
// first use and reset before each conversion. The lead-byte test is also used by the functions
// that step through strings, so both agree on where a character starts.
constexpr char16_t kDbcsDefaultUnicode = 0x30FB;  // what Windows gives for a bad DBCS sequence
constexpr char16_t kReplacement = 0xFFFD;

// The index picks the slot in IconvCache's arrays, so it must be unique and stay between 0 and 3.
struct PageInfo {
  UINT codePage;
  const char* iconvName;
  int index;
};

// A new row needs larger IconvCache arrays and a case in IsTrail, whose default accepts no trail
// byte.
const PageInfo kPages[] = {
    {932, "CP932", 0},
    {936, "CP936", 1},
    {949, "CP949", 2},
    {950, "CP950", 3},
};

// Must run before FindPage, because the table holds real page numbers and not the aliases. Other
// values pass through unchanged, known or not.
UINT RealCodePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP) return 932;
  return codePage;
}

// Returns a pointer into the static table. CP_UTF8 also gives null, so callers test for it
// separately.
const PageInfo* FindPage(UINT codePage) {
  for (const PageInfo& page : kPages)
    if (page.codePage == codePage) return &page;
  return nullptr;
}

// In page 932 the gap from 0xA0 to 0xDF holds single bytes, such as the half-width katakana, so it
// needs two ranges where the other pages need one.
bool IsLead(UINT codePage, unsigned char b) {
  if (codePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

// These ranges overlap ASCII and the lead bytes: in page 932, 0x5C is a backslash alone but the
// second half of a character after 0x83. A byte can therefore be classified only by walking from a
// known character start.
bool IsTrail(UINT codePage, unsigned char b) {
  switch (codePage) {
    case 932: return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
    case 936: return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
    case 949: return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || (b >= 0x81 && b <= 0xFE);
    case 950: return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
    default: return false;
  }
}

// Single bytes that Windows' 932 table maps but glibc's does not.
bool Cp932ExtraByte(unsigned char b, char16_t& unit) {
  // The unit is written only when the result is true.
  switch (b) {
    case 0x80: unit = 0x0080; return true;
    case 0xA0: unit = 0xF8F0; return true;
    case 0xFD: unit = 0xF8F1; return true;
    case 0xFE: unit = 0xF8F2; return true;
    case 0xFF: unit = 0xF8F3; return true;
    default: return false;
  }
}

// The inverse of Cp932ExtraByte. The two lists must stay in step, or these bytes no longer survive
// a round trip.
bool Cp932ExtraUnit(char16_t unit, unsigned char& b) {
  switch (unit) {
    case 0x0080: b = 0x80; return true;
    case 0xF8F0: b = 0xA0; return true;
    case 0xF8F1: b = 0xFD; return true;
    case 0xF8F2: b = 0xFE; return true;
    case 0xF8F3: b = 0xFF; return true;
    default: return false;
  }
}

// iconv descriptors are not shareable between threads: each thread keeps its own.
struct IconvCache {
  // A slot of -1 is not open. A failed iconv_open also leaves -1, so the next use tries again.
  iconv_t decode[4];
  iconv_t encode[4];
  IconvCache() {
    for (int i = 0; i < 4; ++i) decode[i] = encode[i] = reinterpret_cast<iconv_t>(-1);
  }
  // Runs when the owning thread ends. Slots still at -1 were never opened and must not reach
  // iconv_close.
  ~IconvCache() {
    for (int i = 0; i < 4; ++i) {
      if (decode[i] != reinterpret_cast<iconv_t>(-1)) iconv_close(decode[i]);
      if (encode[i] != reinterpret_cast<iconv_t>(-1)) iconv_close(encode[i]);
    }
  }
  iconv_t Decoder(const PageInfo& page) {
    iconv_t& cd = decode[page.index];
    // Naming the byte order keeps iconv from adding a byte order mark, and lets DecodeDbcs read
    // the result directly as char16_t on a little-endian host.
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-16LE", page.iconvName);
    return cd;
  }
  iconv_t Encoder(const PageInfo& page) {
    iconv_t& cd = encode[page.index];
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open(page.iconvName, "UTF-16LE");
    return cd;
  }
};
thread_local IconvCache t_iconv;

// Appends to out. When strict, it stops at the first bad sequence and leaves the units decoded so
// far in out.
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int length;
    char32_t cp, minimum;
    // The minimum is the smallest code point that needs this length. 0xC0 and 0xC1 could only
    // start overlong forms, and 0xF5 and above would pass U+10FFFF, so neither is accepted as a
    // lead.
    if (b >= 0xC2 && b <= 0xDF) { length = 2; cp = b & 0x1F; minimum = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { length = 3; cp = b & 0x0F; minimum = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { length = 4; cp = b & 0x07; minimum = 0x10000; }
    else {
      if (strict) return false;
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Counts the accepted bytes, lead included; on an error it becomes the number of bytes to
    // skip.
    int taken = 1;
    bool bad = false;
    while (taken < length) {
      // The offending byte is not counted, so it is decoded again as a possible start. E3 81 41
      // gives one U+FFFD for the first two bytes and then 'A'.
      if (i + taken >= n || (s[i + taken] & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (s[i + taken] & 0x3F);
      ++taken;
      // Reject overlong forms, surrogates and values past U+10FFFF as early as they show.
      if (taken == 2 && length >= 3) {
        // Fills the missing low bits with zeros to get the first code point this prefix can reach.
        // ED A0 gives 0xD800, a surrogate, so only ED is skipped and A0 then earns its own
        // replacement.
        char32_t top = cp << (6 * (length - 2));
        if (top < minimum || (top >= 0xD800 && top <= 0xDFFF) || top > 0x10FFFF) { bad = true; taken = 1; break; }
      }
    }
    if (!bad && (cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) bad = true;
    if (bad) {
      if (strict) return false;
      out.push_back(kReplacement);  // one replacement for the longest broken prefix
      i += taken;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction. U+1F600 leaves 0xF600, whose upper ten bits
      // give D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return true;
}

bool EncodeUtf8(const char16_t* s, size_t n, bool strict, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    // The bound check comes before the read of the next unit, so a high surrogate at the very end
    // counts as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // Consumes the low half as well as the loop's own step.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Reached by a lone half of either kind. When strict, out keeps what was encoded before it.
      if (strict) return false;
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+3042 splits into 3, 1 and 2, which gives E3 81 82.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// A double-byte page to UTF-16. A sequence that the page does not define becomes U+30FB (a
// lead byte with a byte of the trail range counts as one sequence), or fails when strict.
bool DecodeDbcs(const PageInfo& page, const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  iconv_t cd = t_iconv.Decoder(page);
  // Fails even when not strict, since nothing can be decoded without a table.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The descriptor is reused between calls, and an earlier one may have stopped midway, so it
  // returns to its initial state first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(s));
  size_t inLeft = n;
  char16_t chunk[256];
  while (inLeft > 0) {
    // ASCII runs need no table.
    while (inLeft > 0 && static_cast<unsigned char>(*in) < 0x80) {
      out.push_back(static_cast<unsigned char>(*in));
      ++in;
      --inLeft;
    }
    if (inLeft == 0) break;
    char* outPtr = reinterpret_cast<char*>(chunk);
    size_t outLeft = sizeof(chunk);
    // iconv advances all four arguments even when it fails, so the units converted before a bad
    // sequence are in chunk and the input pointer rests on that sequence.
    size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Read errno at once, before the append below can change it.
    int error = result == static_cast<size_t>(-1) ? errno : 0;
    out.append(chunk, (sizeof(chunk) - outLeft) / sizeof(char16_t));
    // E2BIG only means that chunk is full; the next turn goes on with an empty one.
    if (error == 0 || error == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut at the end).
    unsigned char b = static_cast<unsigned char>(*in);
    char16_t extra;
    // Tested before strict, so these bytes count as valid in strict mode too.
    if (page.codePage == 932 && Cp932ExtraByte(b, extra)) {
      out.push_back(extra);
      ++in;
      --inLeft;
    } else {
      if (strict) return false;
      // The length test guards the read of the second byte. In page 932 an undefined pair 0x81
      // 0x41 would be skipped whole, but with 0x81 0x20 only the lead goes and the space is
      // decoded next.
      size_t skip = (IsLead(page.codePage, b) && inLeft >= 2 && IsTrail(page.codePage, static_cast<unsigned char>(in[1]))) ? 2 : 1;
      out.push_back(kDbcsDefaultUnicode);
      in += skip;
      inLeft -= skip;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// UTF-16 to a double-byte page; what the page lacks (and unpaired surrogates) becomes the
// default character.
bool EncodeDbcs(const PageInfo& page, const char16_t* s, size_t n, const std::string& defaultChar,
                bool* usedDefault, std::string& out) {
  iconv_t cd = t_iconv.Encoder(page);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(s));
  // iconv counts bytes, so the input shrinks by two for each unit.
  size_t inLeft = n * sizeof(char16_t);
  char chunk[512];
  while (inLeft > 0) {
    // Units below 0x80 are copied as they are, so a backslash stays 0x5C whatever the page's table
    // says.
    while (inLeft > 0 && *reinterpret_cast<const char16_t*>(in) < 0x80) {
      out.push_back(static_cast<char>(*reinterpret_cast<const char16_t*>(in)));
      in += 2;
      inLeft -= 2;
    }
    if (inLeft == 0) break;
    char* outPtr = chunk;
    size_t outLeft = sizeof(chunk);
    size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    int error = result == static_cast<size_t>(-1) ? errno : 0;
    out.append(chunk, sizeof(chunk) - outLeft);
    if (error == 0 || error == E2BIG) continue;
    char16_t unit = *reinterpret_cast<const char16_t*>(in);
    unsigned char extra;
    // One unit, unless a full surrogate pair is found below.
    size_t skip = 2;
    if (page.codePage == 932 && Cp932ExtraUnit(unit, extra)) {
      out.push_back(static_cast<char>(extra));
    } else {
      // At least four bytes must remain before the second unit may be read.
      if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
        char16_t next = *reinterpret_cast<const char16_t*>(in + 2);
        if (next >= 0xDC00 && next <= 0xDFFF) skip = 4;  // one character, one default
      }
      // The default is already in the target page's bytes and is appended unconverted. The flag is
      // only ever raised here, so the caller must clear it first.
      out += defaultChar;
      if (usedDefault) *usedDefault = true;
    }
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

// Decoding is strict: the first undefined sequence gives false, with out left empty.
bool Cp932ToUtf8(std::string_view text, std::string& out) {
  out.clear();
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) {
    out.assign(text);
    return true;
  }
  std::u16string units;
  if (!DecodeDbcs(*FindPage(932), reinterpret_cast<const unsigned char*>(text.data()), text.size(), true, units))
    return false;
  return EncodeUtf8(units.data(), units.size(), false, out);
}

// Unlike Cp932ToUtf8 this does not reject bad input: malformed UTF-8 becomes U+FFFD, and
// characters the page lacks become '?', which sets lossy.
std::string Utf8ToCp932(std::string_view text, bool* lossy) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (lossy) *lossy = false;
  if (ascii) return std::string(text);
  std::u16string units;
  bool valid = DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, units);
  std::string out;
  bool used = false;
  EncodeDbcs(*FindPage(932), units.data(), units.size(), "?", &used, out);
  if (lossy) *lossy = used || !valid;
  return out;
}

}  // namespace kernel

using namespace kernel;

UINT GetACP() { return 932; }
UINT GetOEMCP() { return 932; }

// Aliases are not resolved here, so CP_ACP itself gives FALSE.
BOOL IsValidCodePage(UINT codePage) { return codePage == CP_UTF8 || FindPage(codePage) ? TRUE : FALSE; }

// Looks at the value alone. A trail byte can lie in the same range, so the caller must know that
// the byte starts a character.
BOOL IsDBCSLeadByte(BYTE byte) { return IsLead(932, byte) ? TRUE : FALSE; }

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte) {
  codePage = RealCodePage(codePage);
  if (!FindPage(codePage)) {
    // UTF-8 is a known page without lead bytes in this sense, so it gives FALSE and leaves the
    // last error alone.
    if (codePage != CP_UTF8) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return IsLead(codePage, byte) ? TRUE : FALSE;
}

BOOL GetCPInfo(UINT codePage, LPCPINFO info) {
  codePage = RealCodePage(codePage);
  if (!info || (!FindPage(codePage) && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The zeros also end the list of lead-byte ranges filled in below.
  std::memset(info, 0, sizeof(*info));
  info->DefaultChar[0] = '?';
  if (codePage == CP_UTF8) {
    info->MaxCharSize = 4;
    return TRUE;
  }
  info->MaxCharSize = 2;
  if (codePage == 932) {
    // Inclusive pairs of first and last byte; they must match IsLead.
    const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC};
    std::memcpy(info->LeadByte, ranges, sizeof(ranges));
  } else {
    info->LeadByte[0] = 0x81;
    info->LeadByte[1] = 0xFE;
  }
  return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int outChars) {
  codePage = RealCodePage(codePage);
  const PageInfo* page = FindPage(codePage);
  // An outChars of zero asks for the size, so out may be null then. A byte count of zero is an
  // error, not an empty conversion.
  if ((!page && codePage != CP_UTF8) || !text || bytes == 0 || bytes < -1 || outChars < 0 ||
      (outChars > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (codePage == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted: "ab" gives 3. With an explicit count none is
  // added, and zeros inside the text are ordinary characters.
  size_t length = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::u16string units;
  units.reserve(length);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  bool ok = page ? DecodeDbcs(*page, s, length, strict, units) : DecodeUtf8(s, length, strict, units);
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (units.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The size is known only after a full conversion, so invalid input fails a size query too.
  if (outChars == 0) return static_cast<int>(units.size());
  if (units.size() > static_cast<size_t>(outChars)) {
    // The part that fits is still written, without a terminator, although the call fails.
    std::memcpy(out, units.data(), static_cast<size_t>(outChars) * sizeof(char16_t));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, units.data(), units.size() * sizeof(char16_t));
  return static_cast<int>(units.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int chars, LPSTR out, int outBytes,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
  codePage = RealCodePage(codePage);
  const PageInfo* page = FindPage(codePage);
  // UTF-8 can encode any character, so it refuses a default character and the flag that reports
  // its use.
  if ((!page && codePage != CP_UTF8) || !text || chars == 0 || chars < -1 || outBytes < 0 ||
      (outBytes > 0 && !out) || (codePage == CP_UTF8 && (defaultChar || usedDefault))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((codePage == CP_UTF8 && (flags & ~WC_ERR_INVALID_CHARS) != 0) ||
      (page && (flags & WC_ERR_INVALID_CHARS) != 0)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = 0;
  if (chars == -1) {
    while (text[length]) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(chars);
  }
  std::string bytes;
  // Only a first guess: UTF-8 may need three bytes for one unit, and the string then grows.
  bytes.reserve(length * 2);
  if (usedDefault) *usedDefault = FALSE;
  bool ok;
  if (page) {
    // One character of the page: a lead byte brings its trail byte.
    char fallbackBytes[2] = {'?', 0};
    size_t fallbackLength = 1;
    // A null or empty default falls back to '?'.
    if (defaultChar && defaultChar[0]) {
      fallbackBytes[0] = defaultChar[0];
      // A lead byte with nothing after it is kept as a single byte.
      if (IsLead(codePage, static_cast<unsigned char>(defaultChar[0])) && defaultChar[1]) {
        fallbackBytes[1] = defaultChar[1];
        fallbackLength = 2;
      }
    }
    const std::string fallback(fallbackBytes, fallbackLength);
    bool used = false;
    ok = EncodeDbcs(*page, text, length, fallback, &used, bytes);
    if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  } else {
    ok = EncodeUtf8(text, length, (flags & WC_ERR_INVALID_CHARS) != 0, bytes);
  }
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (bytes.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (outBytes == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<size_t>(outBytes)) {
    // The cut is made by bytes, so the last character written may be incomplete.
    std::memcpy(out, bytes.data(), static_cast<size_t>(outBytes));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

// Counts bytes, so a double-byte character counts as two.
int lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

int lstrlenW(LPCWSTR text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

LPSTR CharNextA(LPCSTR text) {
  // Stays on the terminator, so repeated calls cannot run past the end.
  if (!text || !*text) return const_cast<LPSTR>(text);
  // A lead byte right before the terminator moves one byte only, or the terminator would be
  // skipped.
  if (IsLead(932, static_cast<unsigned char>(text[0])) && text[1]) return const_cast<LPSTR>(text + 2);
  return const_cast<LPSTR>(text + 1);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
  if (!start || !current || current <= start) return const_cast<LPSTR>(start);
  // Walks forward from the start because a byte cannot be classified backwards. For 0x83 0x5C 'A'
  // with current on the 'A', the first step lands on it, so the start is returned and not the
  // 0x5C.
  LPCSTR p = start;
  for (;;) {
    LPCSTR next = CharNextA(p);
    // When next equals p, the text ended before current.
    if (next >= current || next == p) return const_cast<LPSTR>(p);
    p = next;
  }
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  // Null sorts before any string, and two nulls are equal.
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    // The bytes are unsigned, so values from 0x80 up sort after ASCII.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}
