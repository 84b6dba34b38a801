// Face choice for GDI fonts: the face map and fontconfig.
#include "platform/gdi/font_face.h"

#include <cstdlib>
#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <tuple>

#include "platform/gdi/font.h"
#include "platform/win/kernel32.h"

namespace {

// Turns a requested GDI face into a font file and an index within it. GdiFindFaceFile normalises
// the name and looks it up in the table; a name not found there goes to fontconfig as given, and
// an empty one becomes a generic family. Mapped names are resolved by fontconfig as well, since
// the table yields families, not files. Results go into a cache which, like the fontconfig calls,
// is used under one lock.
struct MappedFace {
  const char16_t* name;  // normalised
  const char* family;
};

// Gothic and mincho, fixed and proportional, as programs for Japanese systems name them.
const MappedFace kFaceMap[] = {
    {u"MSゴシック", "IPAGothic"},     {u"MSGOTHIC", "IPAGothic"},     {u"MSPゴシック", "IPAPGothic"},
    {u"MSPGOTHIC", "IPAPGothic"},     {u"MSUIGOTHIC", "IPAPGothic"},  {u"MS明朝", "IPAMincho"},
    {u"MSMINCHO", "IPAMincho"},       {u"MSP明朝", "IPAPMincho"},     {u"MSPMINCHO", "IPAPMincho"},
    {u"ゴシック", "IPAGothic"},       {u"明朝", "IPAMincho"},         {u"GOTHIC", "IPAGothic"},
    {u"MINCHO", "IPAMincho"},
};

std::string Utf16ToUtf8(const std::u16string& text) {
  if (text.empty()) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()),
                                  nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()), out.data(),
                      bytes, nullptr, nullptr);
  return out;
}

// A length of -1 converts and counts the terminator too: a two-character name measures 3, so the
// buffer is made 3 long and then cut back to 2. A count of 1 or less means failure or an empty
// text, and the empty result is later treated as no name.
std::u16string Cp932ToUtf16(const char* text) {
  std::u16string out;
  if (!text || !*text) return out;
  int chars = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
  if (chars <= 1) return out;
  out.resize(static_cast<size_t>(chars));
  MultiByteToWideChar(932, 0, text, -1, reinterpret_cast<LPWSTR>(out.data()), chars);
  out.resize(static_cast<size_t>(chars - 1));
  return out;
}

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::u16string GdiNormalizeFaceName(const char* face) {
  std::u16string out;
  for (char16_t c : Cp932ToUtf16(face)) {
    // Width is folded before case, so a full-width a (0xFF41) becomes 0x61 here and 0x41 below.
    // The full-width space 0x3000 lies outside this range and needs its own test.
    if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<char16_t>(c - 0xFEE0);
    if (c == u' ' || c == 0x3000) continue;
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    out.push_back(c);
  }
  return out;
}

// The comparison is exact, so table entries must be written in normalised form; one with a space
// or a small letter would never match. The result points to a string literal and is not to be
// freed.
const char* GdiMappedFamily(const std::u16string& normalizedFace) {
  for (const MappedFace& m : kFaceMap)
    if (normalizedFace == m.name) return m.family;
  return nullptr;
}

const char* GdiCharSetLanguage(int charSet) {
  switch (charSet) {
    case ANSI_CHARSET: return "en";
    case HANGUL_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    default: return "ja";  // SHIFTJIS_CHARSET, and DEFAULT_CHARSET on this system
  }
}

UINT GdiCharSetCodePage(int charSet) {
  switch (charSet) {
    case ANSI_CHARSET: return 0;
    case HANGUL_CHARSET: return 949;
    case GB2312_CHARSET: return 936;
    case CHINESEBIG5_CHARSET: return 950;
    default: return 932;
  }
}

bool GdiFindFaceFile(const char* face, int charSet, int weight, bool italic, int pitchAndFamily, GdiFaceFile* out) {
  // Asked before the cache, so that faces found earlier do not hide the switch.
  if (GdiTestFontsAbsent()) return false;
  std::u16string normalized = GdiNormalizeFaceName(face);
  std::string family;
  if (const char* mapped = GdiMappedFamily(normalized)) {
    family = mapped;
  } else if (!normalized.empty()) {
    family = Utf16ToUtf8(Cp932ToUtf16(face));
  } else {
    // No name: the pitch and family bits choose the generic family.
    int familyBits = pitchAndFamily & 0xF0;
    // Roman is tested first and wins over fixed pitch: 0x11 gives serif, 0x01 and 0x31 give
    // monospace, 0 gives sans-serif.
    if (familyBits == FF_ROMAN) family = "serif";
    else if ((pitchAndFamily & 3) == FIXED_PITCH || familyBits == FF_MODERN) family = "monospace";
    else family = "sans-serif";
  }
  const char* language = GdiCharSetLanguage(charSet);
  // Weight counts only as bold or not, the same split as in the pattern below: 400 and 500 share
  // an entry, 600 starts the bold one.
  auto key = std::make_tuple(family, std::string(language), weight >= FW_SEMIBOLD, italic);

  std::lock_guard<std::mutex> guard(CacheLock());
  static std::map<decltype(key), GdiFaceFile> cache;
  auto it = cache.find(key);
  if (it != cache.end()) {
    *out = it->second;
    return true;
  }
  if (!FcInit()) return false;
  // fontconfig keeps its configuration until FcFini; it is handed back when the process ends,
  // so that leak checkers see nothing of it.
  static const bool releaseAtExit = std::atexit([] { FcFini(); }) == 0;
  (void)releaseAtExit;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcLangSet* languages = FcLangSetCreate();
  FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(language));
  FcPatternAddLangSet(pattern, FC_LANG, languages);
  FcLangSetDestroy(languages);
  FcPatternAddInteger(pattern, FC_WEIGHT, weight >= FW_SEMIBOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions must precede FcFontMatch, which relies on the configuration's rules and the
  // defaults they put into the pattern.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int index = 0;
  // The string belongs to the match, so the path is copied before the match is destroyed. A failed
  // search is not cached and is tried again next time.
  bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (found) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    out->path = reinterpret_cast<const char*>(file);
    out->index = index;
    cache[key] = *out;
  }
  FcPatternDestroy(match);
  return found;
}
