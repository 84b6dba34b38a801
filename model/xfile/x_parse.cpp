// DirectX model files, stage one: the header, the text and binary token readers, the template
// readers and the parse loop that builds the object tree, then the resolution of references.
//
// Every count read from the file is checked against the bytes that are left before anything
// is allocated for it, and every binary token's length against the end of the data, so that a
// damaged or hostile file fails with a log line and never reads outside its bytes.
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "model/xfile/x_objects.h"

namespace {

// ---- templates --------------------------------------------------------------------------------

const char* const kTemplateNames[kXTemplateSlots] = {
    nullptr,           nullptr,         "Coords2d",          "Matrix4x4",         "ColorRGBA",
    "ColorRGB",        "Material",      "TextureFilename",   "MeshFace",          "MeshTextureCoords",
    "MeshNormals",     "MeshMaterialList", "IndexedColor",   "MeshVertexColors",  "Mesh",
    "FrameTransformMatrix", "Frame",    "FloatKeys",         "TimedFloatKeys",    "AnimationKey",
    "AnimationOption", "Animation",     "AnimationSet",      "XSkinMeshHeader",   "SkinWeights",
    nullptr,           nullptr,         nullptr,             nullptr};

// ---- binary tokens ----------------------------------------------------------------------------

enum : uint16_t {
  // Sixteen-bit codes that begin the binary tokens. BinPeek reads a code not listed here as a
  // token without a payload.
  kTokName = 1,
  kTokString = 2,
  kTokInteger = 3,
  kTokGuid = 5,
  kTokIntList = 6,
  kTokFloatList = 7,
  kTokOpenBrace = 10,
  kTokCloseBrace = 11,
};

// A decoded token that still lies in the file's bytes. The payload is not terminated and may be
// unaligned. The count has no meaning for a GUID. Storing end in the reader's position is what
// consumes the token.
struct BinToken {
  uint16_t code;
  const uint8_t* payload;  // name or string text, integer, list elements
  uint32_t count;          // text length or list count
  size_t end;              // offset just past the token
};

// ---- separator tables -------------------------------------------------------------------------

// Byte classes of the text tokenizer: a byte of a token, a separator (or a brace that ends a
// token written against it), the lead byte of a two-byte character, and a byte that may begin
// a comment where a token could start.
enum : uint8_t { kByteToken = 0, kByteSeparator = 1, kByteLead = 2, kByteComment = 3 };
struct SeparatorTable {
  uint8_t is[256];
};
// Later assignments override earlier ones, so the order matters if a byte is ever put in two
// classes. The lead-byte ranges are those of Shift-JIS and must stay the same as in IsLead.
SeparatorTable MakeTable(const char* extra) {
  SeparatorTable t{};
  for (int b = 0; b < 256; ++b)
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) t.is[b] = kByteLead;
  t.is[static_cast<uint8_t>('#')] = t.is[static_cast<uint8_t>('/')] = kByteComment;
  for (const char* c = " \r\n\t,;"; *c; ++c) t.is[static_cast<uint8_t>(*c)] = kByteSeparator;
  for (const char* c = extra; *c; ++c) t.is[static_cast<uint8_t>(*c)] = kByteSeparator;
  return t;
}
// Braces are ordinary token bytes in this table, so "{Name}" written without spaces comes out as
// one token and ParseBody looks at its first byte.
const SeparatorTable kSeparators = MakeTable("");
// Ends a keyword or name at a brace written against it: "Frame{" gives "Frame".
const SeparatorTable kSeparatorsOpen = MakeTable("{");
// Does the same for a reference, where "Bone01}" gives "Bone01".
const SeparatorTable kSeparatorsClose = MakeTable("}");

inline bool IsLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Points into the file's bytes and has no terminator, so it has to be used with its length.
struct Span {
  const char* text;
  size_t length;
};

// The position counts from the byte after the file header. When a binary list is entered, the
// position moves past the whole list at once and the elements are then drawn through the cursors.
// Integers and floats have separate cursors, so a reader can alternate between an integer list and
// a float list without losing its place in either.
struct XReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool binary;
  bool float64;
  ReadModelPool* pool;
  XTree* tree;
  // Binary list cursors: elements left in the integer or float list being walked.
  uint32_t intLeft;
  const uint8_t* intNext;
  uint32_t floatLeft;
  const uint8_t* floatNext;
  bool tokenError;  // a binary token ran past the end of the data
};

// The position must not be beyond the size, or the unsigned subtraction would wrap to a huge
// number. The scanners that step two bytes at a time therefore pull it back to the end.
size_t Remaining(const XReader& r) { return r.size - r.pos; }

// ---- text tokens ------------------------------------------------------------------------------

// Steps over separators and comments; false at the end of the data.
bool SkipSeparators(XReader& r, const SeparatorTable& table) {
  const uint8_t* data = r.data;
  size_t pos = r.pos;
  const size_t size = r.size;
  while (pos < size) {
    const uint8_t b = data[pos];
    const uint8_t kind = table.is[b];
    if (kind == kByteSeparator) {
      ++pos;
    } else if (kind == kByteComment && (b == '#' || (pos + 1 < size && data[pos + 1] == '/'))) {
      while (pos < size && data[pos] != '\n') ++pos;
    } else {
      // A '/' without a second one after it is not a comment and starts a token like other bytes.
      r.pos = pos;
      return true;
    }
  }
  r.pos = pos;
  return false;
}

// A token: separators are skipped, then the token runs up to the next byte of `stop` (the
// separators, or the separators and a brace the token may be written against).
bool TextToken(XReader& r, const SeparatorTable& stop, Span* out) {
  // Skips with the plain table whatever the stop table is. With the stop table a brace would be
  // skipped as a separator; this way a brace standing here gives an empty token whose text points
  // at it, and ParseBody tests that byte.
  if (!SkipSeparators(r, kSeparators)) return false;
  const uint8_t* data = r.data;
  const size_t size = r.size;
  const size_t start = r.pos;
  size_t pos = start;
  while (pos < size) {
    const uint8_t kind = stop.is[data[pos]];
    if (kind == kByteSeparator) break;
    // Comment marks inside a token are part of it; a two-byte character is taken whole.
    pos += kind == kByteLead ? 2 : 1;
  }
  // A lead byte as the last byte of the data steps one past the end.
  if (pos > size) pos = size;
  r.pos = pos;
  out->text = reinterpret_cast<const char*>(data + start);
  out->length = pos - start;
  return true;
}

// The span stays usable after the position is put back, because it points at the data and not at
// the reader.
bool TextPeek(XReader& r, const SeparatorTable& table, Span* out) {
  const size_t saved = r.pos;
  const bool ok = TextToken(r, table, out);
  r.pos = saved;
  return ok;
}

// Advances to the first byte of the set (not consumed), stepping over "//" comments and
// two-byte characters; false at the end of the data.
bool SkipToAny(XReader& r, const char* set) {
  while (r.pos < r.size) {
    const uint8_t b = r.data[r.pos];
    // The second byte of such a character can have the value of '{' or '}', so testing it on its
    // own would find a brace inside a name.
    if (IsLead(b)) {
      r.pos += 2;
      continue;
    }
    if (b == '/' && r.pos + 1 < r.size && r.data[r.pos + 1] == '/') {
      while (r.pos < r.size && r.data[r.pos] != '\n') ++r.pos;
      continue;
    }
    // strchr also finds the terminator of the set, so a zero byte in the data would count as a
    // match without the second test.
    if (std::strchr(set, b) && b != 0) return true;
    ++r.pos;
  }
  // Stepping over a lead byte at the very end can leave the position one too far.
  r.pos = r.size;
  return false;
}

// Integers: leading bytes that are neither digits nor '-' are skipped, then an optional '-'
// and decimal digits. No digit, or a value outside the 32-bit range, is refused.
bool ParseInt(Span s, int* value) {
  // What follows the digits is ignored, so "1.5" gives 1, while "--5" is refused because no digit
  // follows the first '-'.
  size_t i = 0;
  while (i < s.length && s.text[i] != '-' && (s.text[i] < '0' || s.text[i] > '9')) ++i;
  bool negative = false;
  if (i < s.length && s.text[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t v = 0;
  size_t digits = 0;
  while (i < s.length && s.text[i] >= '0' && s.text[i] <= '9') {
    v = v * 10 + (s.text[i] - '0');
    // Stopping here keeps the 64-bit value from overflowing on a long run of digits. One more than
    // INT_MAX is let through for the sake of "-2147483648"; without the minus sign the last test
    // refuses it.
    if (v > static_cast<int64_t>(INT_MAX) + 1) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *value = static_cast<int>(v);
  return true;
}

// Decimal text to float, correctly rounded as the C library's conversion does. The common
// exporter form, [-]digits[.digits] whose digits make an integer of at most 2^24, is that
// exact integer divided by an exact power of ten in float arithmetic (one rounding, the right
// one); anything else goes through std::from_chars.
float ParseFloat(Span s) {
  // Powers up to 10^10 are exact in a float, since 5^10 is 9765625 and thus below 2^24. This is
  // why the table ends there.
  static const float kPowers[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  const char* p = s.text;
  const char* end = s.text + s.length;
  // from_chars accepts a leading '-' but not a '+', so the plus sign is stepped over for both
  // paths.
  if (p < end && *p == '+') ++p;
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (negative) ++q;
  uint32_t mantissa = 0;
  int digits = 0, fraction = 0, pendingZeros = 0, seen = 0;
  bool point = false, fast = q < end;
  for (; q < end && fast; ++q) {
    const char c = *q;
    if (c >= '0' && c <= '9') {
      ++seen;
      if (point) {
        ++fraction;
        if (c == '0') {
          // Zeros after the point are held back until another digit follows. In "1.05" the zero is
          // put in when the 5 arrives, giving 105 with scale 2; in "1.250" the last zero stays
          // held, giving 125 with scale 2.
          ++pendingZeros;  // trailing zeros of the fraction change nothing
          continue;
        }
        for (; pendingZeros > 0; --pendingZeros) mantissa *= 10, ++digits;
      }
      if (mantissa == 0 && c == '0') continue;  // leading zeros
      mantissa = mantissa * 10 + static_cast<uint32_t>(c - '0');
      // Eight digits fit in 32 bits. A longer number may wrap the mantissa, but the slow path then
      // parses the text afresh and the mantissa is not used.
      if (++digits > 8) fast = false;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      fast = false;
    }
  }
  const int scale = fraction - pendingZeros;
  if (fast && seen > 0 && scale <= 10 && mantissa <= (1u << 24)) {
    const float value = static_cast<float>(mantissa) / kPowers[scale];
    // The sign is applied after the division, so "-0.0" gives negative zero.
    return negative ? -value : value;
  }
  float value = 0.0f;
  // Takes care of exponents and long numbers. Text that is not a number, or is out of range,
  // leaves the value at 0, so a bad float does not fail the load.
  std::from_chars(p, end, value, std::chars_format::general);
  return value;
}

// ---- binary tokens ----------------------------------------------------------------------------

void LogTokenError(XReader& r) {
  // Logs once however often the bad token is peeked at. The flag lets ParseBody tell a cut-off
  // token from the plain end of the data, since BinPeek returns false for both.
  if (!r.tokenError) LogWrite("Load XFile : バイナリトークンがファイルの終端を越えています\n");
  r.tokenError = true;
}

// Decodes the token at the position without consuming it. False at the end of the data or
// when the token does not fit (tokenError set).
bool BinPeek(XReader& r, BinToken* t) {
  // No bytes left is a normal end; a single byte left is half a token code and counts as an error.
  if (r.pos + 2 > r.size) {
    if (r.pos < r.size) LogTokenError(r);
    return false;
  }
  const uint8_t* p = r.data + r.pos;
  t->code = static_cast<uint16_t>(p[0] | (p[1] << 8));
  const size_t left = r.size - r.pos - 2;
  auto u32 = [](const uint8_t* q) { return static_cast<uint32_t>(q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24)); };
  // Kept in 64 bits because the count comes straight from the file. A list of 0x40000000 integers
  // takes 2^32 bytes, which would wrap to 0 in 32 bits and pass the test against the bytes left.
  uint64_t length = 0;
  switch (t->code) {
    case kTokName:
    case kTokString:
      if (left < 4) return LogTokenError(r), false;
      t->count = u32(p + 2);
      // The four bytes are the length field itself, and a string has two more bytes after its
      // text, which are stepped over here but not counted in the text.
      length = 4ull + t->count + (t->code == kTokString ? 2 : 0);
      t->payload = p + 6;
      break;
    case kTokInteger:
      length = 4;
      t->count = 1;
      t->payload = p + 2;
      break;
    case kTokGuid:
      length = 16;
      t->payload = p + 2;
      break;
    case kTokIntList:
    case kTokFloatList:
      if (left < 4) return LogTokenError(r), false;
      t->count = u32(p + 2);
      length = 4ull + static_cast<uint64_t>(t->count) * (t->code == kTokFloatList && r.float64 ? 8 : 4);
      t->payload = p + 6;
      break;
    default:
      length = 0;
      t->payload = p + 2;
      t->count = 0;
      break;
  }
  // Callers rely on this test: once a token has been returned, its whole payload can be read
  // without further checks.
  if (length > left) return LogTokenError(r), false;
  t->end = r.pos + 2 + static_cast<size_t>(length);
  return true;
}

// Leaves the position where it was when it fails.
bool BinNext(XReader& r, BinToken* t) {
  if (!BinPeek(r, t)) return false;
  r.pos = t->end;
  return true;
}

// Put together from single bytes, so neither alignment nor the host's byte order matters.
inline int32_t LoadInt(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
// Copied with memcpy because list elements need not be aligned. The bytes are taken as they stand,
// so the host must be little-endian like the file. Doubles are narrowed to float.
inline float LoadFloat(const uint8_t* p, bool float64) {
  if (float64) {
    double d;
    std::memcpy(&d, p, 8);
    return static_cast<float>(d);
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Drops what is left of a half-read list. The position is already behind that list, so reading
// goes on at the next token.
void ResetLists(XReader& r) {
  r.intLeft = r.floatLeft = 0;
}

// ---- values for the template readers ----------------------------------------------------------

bool GetInt(XReader& r, int* value) {
  if (!r.binary) {
    Span s;
    return TextToken(r, kSeparators, &s) && ParseInt(s, value);
  }
  // With no list in progress, the next token must be a single integer or an integer list. Another
  // token is refused and stays unconsumed.
  if (r.intLeft == 0) {
    BinToken t;
    if (!BinPeek(r, &t)) return false;
    if (t.code == kTokInteger) {
      r.pos = t.end;
      *value = LoadInt(t.payload);
      return true;
    }
    // An empty list must not be entered: the element count would be lowered from 0 and wrap.
    if (t.code != kTokIntList || t.count == 0) return false;
    r.pos = t.end;
    r.intLeft = t.count;
    r.intNext = t.payload;
  }
  *value = LoadInt(r.intNext);
  r.intNext += 4;
  --r.intLeft;
  return true;
}

bool GetFloat(XReader& r, float* value) {
  if (!r.binary) {
    Span s;
    if (!TextToken(r, kSeparators, &s)) return false;
    *value = ParseFloat(s);
    return true;
  }
  // Stricter than GetInt: in the binary form the values have to come from a float list.
  if (r.floatLeft == 0) {
    BinToken t;
    if (!BinPeek(r, &t) || t.code != kTokFloatList || t.count == 0) return false;
    r.pos = t.end;
    r.floatLeft = t.count;
    r.floatNext = t.payload;
  }
  *value = LoadFloat(r.floatNext, r.float64);
  r.floatNext += r.float64 ? 8 : 4;
  --r.floatLeft;
  return true;
}

// The caller provides the room in out. A count of 0 succeeds without touching the input.
bool GetFloats(XReader& r, float* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (!GetFloat(r, out + i)) return false;
  return true;
}

// Binary: the float list a section starts with. With no list being walked, the next token
// must be a float list (else "<what> FloadList"); when expected >= 0 its count must be that
// (else "<what> Not <expected> ( <found> )"). Text: nothing to check.
bool BeginFloatSection(XReader& r, const char* what, int64_t expected) {
  // Peeks without consuming, so the GetFloat that follows enters the list itself. While a list is
  // still being walked the check is passed over, since that list supplies the next floats.
  if (!r.binary || r.floatLeft > 0) return true;
  BinToken t;
  if (!BinPeek(r, &t) || t.code != kTokFloatList) {
    LogWriteFormat("Load XFile : %s FloadList\n", what);
    return false;
  }
  if (expected >= 0 && t.count != static_cast<uint64_t>(expected)) {
    LogWriteFormat("Load XFile : %s Not %lld ( %u )\n", what, static_cast<long long>(expected), t.count);
    return false;
  }
  return true;
}

// A count is refused when negative or when its items (of at least `values` values each)
// cannot all be in the bytes that are left: a value takes at least one byte in text and four
// in binary.
bool CheckCount(XReader& r, int count, int64_t values, const char* what) {
  // In binary, four bytes is a lower bound, as 64-bit floats take eight. The elements left in
  // entered lists are added because the position is already past them: after the count at the head
  // of an integer list is read, the rest of that list no longer shows in Remaining.
  const int64_t bytesPerValue = r.binary ? 4 : 1;
  const int64_t needed = static_cast<int64_t>(count) * values * bytesPerValue;
  if (count < 0 || needed > static_cast<int64_t>(Remaining(r)) + (r.binary ? static_cast<int64_t>(r.intLeft + r.floatLeft) * 4 : 0)) {
    LogWriteFormat("Load XFile : %s の数 %d が不正です( ファイルの残りは %lld バイト )\n", what, count,
                   static_cast<long long>(Remaining(r)));
    return false;
  }
  return true;
}

bool GetString(XReader& r, Span* out) {
  if (!r.binary) {
    // The text form skips ahead to the next quote and takes the bytes up to the closing one as
    // they are, without escape sequences. A missing closing quote is a failure.
    if (!SkipToAny(r, "\"")) return false;
    const size_t start = ++r.pos;
    while (r.pos < r.size && r.data[r.pos] != '"') ++r.pos;
    if (r.pos >= r.size) return false;
    out->text = reinterpret_cast<const char*>(r.data + start);
    out->length = r.pos - start;
    ++r.pos;
    return true;
  }
  BinToken t;
  // A name token is accepted in place of a string. Any terminator bytes after a string are already
  // included in the token's end.
  if (!BinPeek(r, &t) || (t.code != kTokString && t.code != kTokName)) return false;
  r.pos = t.end;
  out->text = reinterpret_cast<const char*>(t.payload);
  out->length = t.count;
  return true;
}

// ---- template readers -------------------------------------------------------------------------

bool ReadFaces(XReader& r, XObject* o, XFaces* faces, bool single) {
  // A single face has no count in front of it and is stored as a table of one face.
  int count = 1;
  if (!single) {
    if (!GetInt(r, &count)) return false;
    if (!CheckCount(r, count, 1, "面")) return false;
  }
  faces->count = count;
  faces->start = PoolAllocArray<int>(r.pool, static_cast<size_t>(count) + 1);
  // Sized for triangles, with four corners to spare. Six quads start with room for 22 corners; at
  // the sixth face 20 + 4 exceeds that, and the array grows to 22 * 2 + 4 = 48.
  size_t capacity = static_cast<size_t>(count) * 3 + 4;
  int* index = PoolAllocArray<int>(r.pool, capacity);
  if (!faces->start || !index) {
    LogWrite(o->templ == kXMeshNormals ? "Load XFile : 法線面情報を格納するメモリ領域の確保に失敗しました\n"
                                      : "Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  size_t used = 0;
  int triangles = 0;
  for (int f = 0; f < count; ++f) {
    if (!r.binary && !SkipToAny(r, "-0123456789.")) return false;
    int n;
    if (!GetInt(r, &n)) return false;
    // Tested before the corners are read, so one face can add at most 32 to the room needed.
    if (n > kXMaxFaceCorners) {
      LogWriteFormat("Load XFile : 一つの面で使用できる頂点数の最大数 %d を超えた面がありました( %d 個の頂点 )",
                     kXMaxFaceCorners, n);
      return false;
    }
    if (n < 0) {
      LogWriteFormat("Load XFile : 面の頂点数 %d が不正です\n", n);
      return false;
    }
    if (used + n > capacity) {
      // Makes sure the corners beyond the present room can still be in the file before a larger
      // array is allocated for them.
      if (!CheckCount(r, static_cast<int>(used + n - capacity), 1, "面の頂点")) return false;
      const size_t grown = capacity * 2 + n;
      int* bigger = PoolAllocArray<int>(r.pool, grown);
      if (!bigger) {
        LogWrite("Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
        return false;
      }
      std::memcpy(bigger, index, used * sizeof(int));
      PoolFree(r.pool, index);
      index = bigger;
      capacity = grown;
    }
    // The offset is stored before the corners are added, and the entry after the last face closes
    // the table. A face without corners gets two equal offsets.
    faces->start[f] = static_cast<int>(used);
    for (int c = 0; c < n; ++c)
      if (!GetInt(r, &index[used + c])) return false;
    used += n;
    triangles += n == 4 ? 2 : 1;
  }
  faces->start[count] = static_cast<int>(used);
  faces->index = index;
  faces->triangleCount = triangles;
  return true;
}

bool ReadMaterial(XReader& r, XObject* o) {
  if (!BeginFloatSection(r, "Material", 11)) return false;
  if (r.binary) {
    BinToken t;
    BinPeek(r, &t);
    if (t.count != 11) {
      LogWriteFormat("Load XFile : Material Not 11\n");
      return false;
    }
  }
  // AddMaterials reads these floats by fixed position, so the order in the file is the order kept
  // here.
  return GetFloats(r, o->floats, 11);
}

bool ReadTextureFilename(XReader& r, XObject* o) {
  Span s;
  if (!GetString(r, &s)) return false;
  o->text = PoolCopyTextN(r.pool, s.text, s.length);
  if (!o->text) {
    LogWriteFormat("Load XFile : 文字列 %.*s を格納するメモリ領域の確保に失敗しました\n", static_cast<int>(s.length), s.text);
    return false;
  }
  XTree* tree = r.tree;
  // The object keeps its own text either way; this list just records each distinct name once,
  // compared with case.
  for (int i = 0; i < tree->textureNameCount; ++i)
    if (std::strcmp(tree->textureNames[i], o->text) == 0) return true;
  if (tree->textureNameCount == tree->textureNameCapacity) {
    // The room grows from 0 to 16, 48, 112 and so on. The copy is guarded because there is no old
    // array the first time.
    const int capacity = tree->textureNameCapacity * 2 + 16;
    auto* names = PoolAllocArray<const char*>(r.pool, static_cast<size_t>(capacity));
    if (!names) {
      LogWrite("Load XFile : テクスチャファイルネームリストオブジェクトを格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    if (tree->textureNameCount) std::memcpy(names, tree->textureNames, sizeof(const char*) * tree->textureNameCount);
    PoolFree(r.pool, tree->textureNames);
    tree->textureNames = names;
    tree->textureNameCapacity = capacity;
  }
  tree->textureNames[tree->textureNameCount++] = o->text;
  return true;
}

// Count, then count items of `per` floats: texture coordinates, normals and positions.
bool ReadVectors(XReader& r, XObject* o, int per, const char* what, const char* failure) {
  // The count is checked against the bytes left before it sizes an allocation.
  if (!GetInt(r, &o->count) || !CheckCount(r, o->count, per, what)) return false;
  // In binary the whole section has to be one list of the right length: 8 positions need a list of
  // 24 floats.
  if (!BeginFloatSection(r, what, static_cast<int64_t>(o->count) * per)) return false;
  o->values = PoolAllocArray<float>(r.pool, static_cast<size_t>(o->count) * per);
  if (!o->values) {
    LogWrite(failure);
    return false;
  }
  return GetFloats(r, o->values, static_cast<int64_t>(o->count) * per);
}

bool ReadMeshMaterialList(XReader& r, XObject* o) {
  if (r.binary && r.intLeft == 0) {
    BinToken t;
    if (!BinPeek(r, &t) || t.code != kTokIntList) {
      LogWrite("Load XFile : MeshMaterialList IntergerList\n");
      return false;
    }
  }
  if (!GetInt(r, &o->materialCount) || !GetInt(r, &o->count)) return false;
  if (o->materialCount < 0) {
    LogWriteFormat("Load XFile : マテリアルの数 %d が不正です\n", o->materialCount);
    return false;
  }
  if (!CheckCount(r, o->count, 1, "マテリアルインデックス")) return false;
  o->indices = PoolAllocArray<int>(r.pool, static_cast<size_t>(o->count));
  if (!o->indices) {
    LogWrite("Load XFile : マテリアルと面の関係情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  // Starts at 0, so a list without indices still has to declare one material. With 2 materials
  // declared, index 1 passes and index 2 fails the load.
  int largest = 0;
  for (int i = 0; i < o->count; ++i) {
    if (!GetInt(r, &o->indices[i])) return false;
    if (o->indices[i] < 0) {
      LogWriteFormat("Load XFile : 負のマテリアルインデックス %d がありました\n", o->indices[i]);
      return false;
    }
    if (o->indices[i] > largest) largest = o->indices[i];
  }
  if (o->materialCount < largest + 1) {
    LogWrite("Load XFile : nMaterials より大きいマテリアルインデックスがありました\n");
    return false;
  }
  return true;
}

// The list length is not fixed here, hence the -1: colours may come in lists of four or run on in
// one longer list that is still being walked.
bool ReadIndexedColor(XReader& r, int* index, float* rgba) {
  if (!GetInt(r, index)) return false;
  if (!BeginFloatSection(r, "IndexedColor", -1)) return false;
  return GetFloats(r, rgba, 4);
}

bool ReadMeshVertexColors(XReader& r, XObject* o) {
  // An entry has five values, its vertex index and four colour components. The vertex index is not
  // compared with the mesh here, because the positions belong to another object; AddMesh does it.
  if (!GetInt(r, &o->count) || !CheckCount(r, o->count, 5, "頂点カラー")) return false;
  o->indices = PoolAllocArray<int>(r.pool, static_cast<size_t>(o->count));
  o->values = PoolAllocArray<float>(r.pool, static_cast<size_t>(o->count) * 4);
  if (!o->indices || !o->values) {
    LogWrite("Load XFile : 頂点カラーを格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  // Colours are kept as written: every exporter writes components from 0 to 1.
  for (int i = 0; i < o->count; ++i)
    if (!ReadIndexedColor(r, &o->indices[i], o->values + i * 4)) return false;
  return true;
}

bool ReadFrameTransformMatrix(XReader& r, XObject* o) {
  if (!r.binary) return GetFloats(r, o->floats, 16);
  BinToken t;
  if (!BinPeek(r, &t) || t.code != kTokFloatList) {
    LogWrite("Load XFile : FrameTransformMatrix FloadList\n");
    return false;
  }
  // One list of 16 is read in one go. A list of 4 means that the matrix comes as four lists, one
  // for each row.
  if (t.count == 16) return GetFloats(r, o->floats, 16);
  if (t.count != 4) {
    LogWriteFormat("Load XFile : FrameTransformMatrix Not 16 ( %u )\n", t.count);
    return false;
  }
  // The first row is peeked again, since nothing has been consumed yet. Reading exactly four
  // floats empties the cursor, so the next peek sees the following row's list.
  for (int row = 0; row < 4; ++row) {
    if (!BinPeek(r, &t) || t.code != kTokFloatList) {
      LogWriteFormat("Load XFile : FrameTransformMatrix MatrixLine No.%d FloadList\n", row);
      return false;
    }
    if (t.count != 4) {
      LogWriteFormat("Load XFile : FrameTransformMatrix MatrixLine No.%d Not 4 ( %u )\n", row, t.count);
      return false;
    }
    if (!GetFloats(r, o->floats + row * 4, 4)) return false;
  }
  return true;
}

// The values are laid out as they come, without a list check of their own; in binary GetFloat
// refuses tokens that are not float lists.
bool ReadFloatKeys(XReader& r, XObject* o, const char* failure) {
  if (!GetInt(r, &o->count) || !CheckCount(r, o->count, 1, "浮動小数点値")) return false;
  o->values = PoolAllocArray<float>(r.pool, static_cast<size_t>(o->count));
  if (!o->values) {
    LogWrite(failure);
    return false;
  }
  return GetFloats(r, o->values, o->count);
}

bool ReadAnimationKey(XReader& r, XObject* o) {
  // The key type goes into materialCount, which AddAnimationSet later reads as such.
  if (!GetInt(r, &o->materialCount) || !GetInt(r, &o->count)) return false;
  // A key takes at least two values, its time and its own value count.
  if (!CheckCount(r, o->count, 2, "アニメーションキー")) return false;
  o->keyTimes = PoolAllocArray<int>(r.pool, static_cast<size_t>(o->count));
  o->keyValueCounts = PoolAllocArray<int>(r.pool, static_cast<size_t>(o->count));
  o->keyValues = PoolAllocArray<float*>(r.pool, static_cast<size_t>(o->count));
  if (!o->keyTimes || !o->keyValueCounts || !o->keyValues) {
    LogWrite("Load XFile : アニメーションキーリストを格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  std::vector<float> values;
  // Offsets are kept instead of pointers, because the vector moves its contents as it grows. The
  // pointers are formed once the final block exists.
  std::vector<size_t> offsets(static_cast<size_t>(o->count));
  for (int k = 0; k < o->count; ++k) {
    int n;
    // In binary these integers may alternate with float lists, key by key, which works because the
    // two list cursors are independent.
    if (!GetInt(r, &o->keyTimes[k]) || !GetInt(r, &n)) return false;
    // Must come before the resize, which a negative or huge count would turn into an enormous
    // request.
    if (!CheckCount(r, n, 1, "アニメーションキーの値")) return false;
    o->keyValueCounts[k] = n;
    offsets[k] = values.size();
    values.resize(values.size() + n);
    if (!GetFloats(r, values.data() + offsets[k], n)) return false;
  }
  float* block = PoolAllocArray<float>(r.pool, values.size());
  if (!block) {
    LogWrite("Load XFile : アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  if (!values.empty()) std::memcpy(block, values.data(), values.size() * sizeof(float));
  for (int k = 0; k < o->count; ++k) o->keyValues[k] = block + offsets[k];
  return true;
}

bool ReadSkinMeshHeader(XReader& r, XObject* o) {
  if (r.binary && r.intLeft == 0) {
    BinToken t;
    if (!BinPeek(r, &t) || t.code != kTokIntList) {
      LogWrite("Load XFile : XSkinMeshHeader IntergerList\n");
      return false;
    }
    if (t.count != 3) {
      LogWriteFormat("Load XFile : XSkinMeshHeader Not 3 ( %u )\n", t.count);
      return false;
    }
  }
  // The three numbers are read to check the object's form and are then dropped.
  int values[3];
  for (int& v : values)
    if (!GetInt(r, &v)) return false;
  return true;
}

bool ReadSkinWeights(XReader& r, XObject* o) {
  Span name;
  if (!GetString(r, &name)) return false;
  o->text = PoolCopyTextN(r.pool, name.text, name.length);
  if (!o->text) return false;
  uint32_t listCount = 0;
  if (r.binary) {
    BinToken t;
    if (!BinPeek(r, &t) || t.code != kTokIntList || t.count == 0) {
      LogWrite("Load XFile : SkinWeights TargetVertex IntegerList\n");
      return false;
    }
    // Remembered before GetInt enters the list, as the number of indices is not known until its
    // first element has been read.
    listCount = t.count;
  }
  if (!GetInt(r, &o->count) || !CheckCount(r, o->count, 2, "スキンウエイト")) return false;
  // The count itself is the first element of the list, so 5 weights need an integer list of 6.
  if (r.binary && static_cast<uint64_t>(listCount) != static_cast<uint64_t>(o->count) + 1) {
    LogWriteFormat("Load XFile : SkinWeights TargetVertex Not %lld ( %u )\n", static_cast<long long>(o->count) + 1,
                   listCount);
    return false;
  }
  o->indices = PoolAllocArray<int>(r.pool, static_cast<size_t>(o->count) + 1);
  if (!o->indices) {
    LogWrite("Load XFile : スキンメッシュのウエイト値情報のターゲット頂点インデックスを格納するためのメモリ領域の確保に失敗しました\n");
    return false;
  }
  o->values = PoolAllocArray<float>(r.pool, static_cast<size_t>(o->count) + 1);
  if (!o->values) {
    LogWrite("Load XFile : スキンメッシュのウエイト値情報のウエイト値を格納するためのメモリ領域の確保に失敗しました\n");
    return false;
  }
  for (int i = 0; i < o->count; ++i)
    if (!GetInt(r, &o->indices[i])) return false;
  if (r.binary) {
    BinToken t;
    if (r.floatLeft == 0 && (!BinPeek(r, &t) || t.code != kTokFloatList)) {
      LogWrite("Load XFile : SkinWeights WeightValue FloatList\n");
      return false;
    }
    // The 16 floats of the offset matrix follow the weights in the same list, so 5 weights need a
    // list of 21.
    if (r.floatLeft == 0 && static_cast<uint64_t>(t.count) != static_cast<uint64_t>(o->count) + 16) {
      LogWriteFormat("Load XFile : SkinWeights WeightValue Not %lld ( %u )\n", static_cast<long long>(o->count) + 16,
                     t.count);
      return false;
    }
  }
  // The order matters: the weights come first, and the matrix is taken from what remains of the
  // list.
  return GetFloats(r, o->values, o->count) && GetFloats(r, o->floats, 16);
}

bool ReadTemplateData(XReader& r, XObject* o) {
  // An object starts with no list in progress, so elements that the object before it left over
  // cannot be taken for its values.
  ResetLists(r);
  bool ok = true;
  switch (o->templ) {
    case kXMaterial: ok = ReadMaterial(r, o); break;
    case kXTextureFilename: ok = ReadTextureFilename(r, o); break;
    case kXMeshFace: ok = ReadFaces(r, o, &o->faces, true); break;
    case kXMeshTextureCoords:
      ok = ReadVectors(r, o, 2, "MeshTextureCorrds", "Load XFile : UV座標を格納するメモリ領域の確保に失敗しました\n");
      break;
    case kXMeshNormals:
      ok = ReadVectors(r, o, 3, "MeshNormals", "Load XFile : 法線を格納するメモリ領域の確保に失敗しました\n") &&
           ReadFaces(r, o, &o->faces, false);
      break;
    case kXMeshMaterialList: ok = ReadMeshMaterialList(r, o); break;
    // An indexed colour that stands as an object of its own is read for its form and not stored.
    case kXIndexedColor: {
      int index;
      float rgba[4];
      ok = ReadIndexedColor(r, &index, rgba);
      break;
    }
    case kXMeshVertexColors: ok = ReadMeshVertexColors(r, o); break;
    case kXMesh:
      ok = ReadVectors(r, o, 3, "Mesh", "Load XFile : 頂点座標を格納するメモリ領域の確保に失敗しました\n") &&
           ReadFaces(r, o, &o->faces, false);
      break;
    case kXFrameTransformMatrix: ok = ReadFrameTransformMatrix(r, o); break;
    case kXFloatKeys: ok = ReadFloatKeys(r, o, "Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n"); break;
    // The time is read to get to the values behind it and is not kept.
    case kXTimedFloatKeys: {
      int time;
      ok = GetInt(r, &time) &&
           ReadFloatKeys(r, o, "Load XFile : 浮動小数点キーデータを格納するメモリ領域の確保に失敗しました\n");
      break;
    }
    case kXAnimationKey: ok = ReadAnimationKey(r, o); break;
    case kXAnimationOption: {
      int a, b;
      ok = GetInt(r, &a) && GetInt(r, &b);
      break;
    }
    case kXSkinMeshHeader: ok = ReadSkinMeshHeader(r, o); break;
    case kXSkinWeights: ok = ReadSkinWeights(r, o); break;
    default: break;
  }
  // Values the reader did not want are dropped here, and ParseBody goes on with the token after
  // the list.
  ResetLists(r);
  return ok;
}

// ---- tree -------------------------------------------------------------------------------------

XObject* NewObject(XTree* tree, int templ, const char* name, size_t nameLength, XObject* parent) {
  // Links, counts and arrays are not set here but read later as empty, so the pool must hand out
  // zeroed memory.
  auto* o = PoolAllocArray<XObject>(tree->pool, 1);
  if (!o) {
    LogWrite("Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
    return nullptr;
  }
  o->templ = templ;
  o->name = PoolCopyTextN(tree->pool, name, nameLength);
  if (!o->name) {
    LogWrite("Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
    return nullptr;
  }
  o->targetFrameIndex = -1;
  o->parent = parent;
  // An object joins two chains: its parent's children in file order, and the list of the whole
  // tree in creation order. Objects are made when their opening brace is met, so a parent stands
  // before its children in the second chain, which AddFrames depends on.
  if (parent) {
    if (parent->lastChild) parent->lastChild->nextSibling = o;
    else parent->firstChild = o;
    parent->lastChild = o;
  }
  if (tree->last) tree->last->nextObject = o;
  else tree->first = o;
  tree->last = o;
  ++tree->objectCount;
  return o;
}

bool AddReference(XTree* tree, XObject* o, const char* name, size_t length, XObject* resolved) {
  // The array grows by 32 entries into a new block and the old one is freed, so no pointer into
  // refs may be kept across this call.
  if (o->refCount == o->refCapacity) {
    const int capacity = o->refCapacity + 32;
    auto* refs = PoolAllocArray<XReference>(tree->pool, static_cast<size_t>(capacity));
    if (!refs) {
      LogWrite("Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    if (o->refCount) std::memcpy(refs, o->refs, sizeof(XReference) * o->refCount);
    PoolFree(tree->pool, o->refs);
    o->refs = refs;
    o->refCapacity = capacity;
  }
  XReference& ref = o->refs[o->refCount];
  // A link that is already resolved uses the target's own name; one from the file has its name
  // stored until ResolveReferences looks it up.
  ref.name = resolved ? resolved->name : PoolCopyTextN(tree->pool, name, length);
  if (!ref.name) {
    LogWrite("Load XFile : 間接参照のオブジェクト名を保存するメモリ領域の確保に失敗しました");
    return false;
  }
  ref.object = resolved;
  ++o->refCount;
  return true;
}

bool ResolveReferences(XTree* tree) {
  std::unordered_map<std::string_view, XObject*> byName;
  byName.reserve(static_cast<size_t>(tree->objectCount));
  // Names of objects of every template share this map, and the first object created with a name
  // keeps it. References are resolved after the whole file is read, so they may point forward.
  for (XObject* o = tree->first; o; o = o->nextObject)
    if (o->name[0]) byName.emplace(std::string_view(o->name), o);
  for (XObject* o = tree->first; o; o = o->nextObject) {
    for (int i = 0; i < o->refCount; ++i) {
      // Skips the back links added during this same walk, which would otherwise be looked up by
      // name and answered with links of their own.
      if (o->refs[i].object) continue;
      auto found = byName.find(std::string_view(o->refs[i].name));
      // A name that is not found is logged, and the link stays null; the load goes on.
      if (found == byName.end()) {
        LogWrite("Load XFile : 間接参照が失敗しました\n");
        continue;
      }
      o->refs[i].object = found->second;
      // Adds the link in the other direction, so that a frame named inside a mesh finds that mesh
      // in its own relations.
      if (!AddReference(tree, found->second, nullptr, 0, o)) return false;
    }
  }
  return true;
}

// Used where a keyword could stand, so a word beginning with a digit there is taken as a left-over
// value.
bool IsDataStart(uint8_t b) { return (b >= '0' && b <= '9') || b == '-' || b == '+' || b == '.' || b == '"'; }

// Skips an object of a template this reader does not know: up to its opening brace and on to
// the matching closing brace. False when the data ends first.
bool SkipUnknownText(XReader& r) {
  if (!SkipToAny(r, "{")) return false;
  ++r.pos;
  int depth = 1;
  // Nested braces are counted: in "A { B { } }" the depth goes 1, 2, 1, 0, and reading resumes
  // after the last brace.
  while (depth > 0) {
    if (!SkipToAny(r, "{}")) return false;
    depth += r.data[r.pos] == '{' ? 1 : -1;
    ++r.pos;
  }
  return true;
}

bool SkipUnknownBinary(XReader& r) {
  BinToken t;
  // Tokens before the opening brace are passed over, whatever they are. After it the loop counts
  // braces as the text form does, and since BinNext steps over payloads, brace codes inside them
  // are not counted.
  do {
    if (!BinNext(r, &t)) return false;
  } while (t.code != kTokOpenBrace);
  int depth = 1;
  while (depth > 0) {
    if (!BinNext(r, &t)) return false;
    if (t.code == kTokOpenBrace) ++depth;
    else if (t.code == kTokCloseBrace) --depth;
  }
  return true;
}

int ParseBody(XReader& r) {
  XTree* tree = r.tree;
  // The open objects, innermost last. The root sits at the bottom and is not popped, so a surplus
  // closing brace is ignored.
  XObject* stack[kXMaxDepth];
  int depth = 1;
  stack[0] = tree->root;
  for (;;) {
    XObject* current = stack[depth - 1];
    int templ = 0;
    Span keyword{}, name{"", 0};
    bool known = false;
    if (!r.binary) {
      Span token;
      // A break in this loop means that the data has ended. Whether that is an error is decided
      // after the loop, by the objects still open.
      if (!TextPeek(r, kSeparators, &token)) break;
      const uint8_t first = static_cast<uint8_t>(token.text[0]);
      if (first == '}') {
        // Goes one byte past the brace and not past the token, because "}}" or "{Name}" may be a
        // single token.
        r.pos = static_cast<size_t>(reinterpret_cast<const uint8_t*>(token.text) - r.data) + 1;
        if (depth > 1) --depth;
        continue;
      }
      // A brace with no keyword before it encloses a reference to an object by name.
      if (first == '{') {
        r.pos = static_cast<size_t>(reinterpret_cast<const uint8_t*>(token.text) - r.data) + 1;
        Span ref;
        if (!TextPeek(r, kSeparatorsClose, &ref)) break;
        // Empty braces give an empty token that points at the closing brace, and no reference is
        // added.
        if (ref.text[0] != '}') {
          TextToken(r, kSeparatorsClose, &ref);
          if (!AddReference(tree, current, ref.text, ref.length, nullptr)) return -1;
        }
        if (!SkipToAny(r, "}")) break;
        ++r.pos;
        continue;
      }
      if (IsDataStart(first)) {  // values the template reader did not take
        TextToken(r, kSeparators, &token);
        continue;
      }
      TextToken(r, kSeparatorsOpen, &keyword);
      templ = XFindTemplate(keyword.text, keyword.length);
      // This is also how template definitions are passed over, since their keyword is not in the
      // name table.
      if (templ == 0) {
        if (!SkipUnknownText(r)) break;
        continue;
      }
      Span next;
      // The name is optional. In "Mesh {" the peeked token is empty and points at the brace, so
      // the name stays empty; in "Frame Arm{" it is "Arm".
      if (TextPeek(r, kSeparatorsOpen, &next) && next.text[0] != '{') TextToken(r, kSeparatorsOpen, &name);
      if (!SkipToAny(r, "{")) break;
      ++r.pos;
      known = true;
    } else {
      BinToken t;
      if (!BinPeek(r, &t)) {
        if (r.tokenError) return -1;
        break;
      }
      if (t.code == kTokCloseBrace) {
        r.pos = t.end;
        if (depth > 1) --depth;
        continue;
      }
      if (t.code == kTokOpenBrace) {
        r.pos = t.end;
        BinToken ref;
        // Without a name token the braces add no reference, and the loop below still consumes the
        // tokens up to the closing brace.
        if (BinPeek(r, &ref) && ref.code == kTokName) {
          r.pos = ref.end;
          if (!AddReference(tree, current, reinterpret_cast<const char*>(ref.payload), ref.count, nullptr)) return -1;
        }
        do {
          if (!BinNext(r, &ref)) break;
        } while (ref.code != kTokCloseBrace);
        // The inner loop ends the same way for a closing brace and for a failed read, so the flag
        // is what tells a cut-off token apart.
        if (r.tokenError) return -1;
        continue;
      }
      if (t.code == kTokInteger || t.code == kTokIntList || t.code == kTokFloatList || t.code == kTokString ||
          t.code == kTokGuid) {
        r.pos = t.end;  // values the template reader did not take
        continue;
      }
      if (t.code == kTokName) templ = XFindTemplate(reinterpret_cast<const char*>(t.payload), t.count);
      // The position is still at the unknown token itself, so the skip covers that token, its
      // braces and what they enclose.
      if (templ == 0) {
        if (!SkipUnknownBinary(r)) {
          if (r.tokenError) return -1;
          break;
        }
        continue;
      }
      r.pos = t.end;
      BinToken n;
      if (BinPeek(r, &n) && n.code == kTokName) {
        name = {reinterpret_cast<const char*>(n.payload), n.count};
        r.pos = n.end;
      }
      bool opened = false;
      // Tokens between the name and the opening brace are passed over.
      while (BinNext(r, &n)) {
        if (n.code == kTokOpenBrace) {
          opened = true;
          break;
        }
      }
      if (!opened) {
        if (r.tokenError) return -1;
        break;
      }
      known = true;
    }
    if (!known) continue;
    const char* templateName = XTemplateName(templ);
    // Tested before the object is pushed, so the stack cannot overflow. The root takes one of the
    // 64 places, which leaves 63 levels for the file's objects.
    if (depth >= kXMaxDepth) {
      LogWriteFormat("階層構造の限界数 %d を超えました", kXMaxDepth);
      LogWriteFormat("Load XFile : オブジェクト %.*s ( %s ) のネストが深すぎます", static_cast<int>(name.length), name.text,
                     templateName);
      return -1;
    }
    XObject* o = NewObject(tree, templ, name.text, name.length, current);
    if (!o) {
      LogWriteFormat("Load XFile : オブジェクト %.*s ( %s ) の追加に失敗しました", static_cast<int>(name.length), name.text,
                     templateName);
      return -1;
    }
    // The object is opened before its data is read. Its reader stops after the values, and this
    // loop then handles nested objects, references and the closing brace with the object as
    // current.
    stack[depth++] = o;
    // Templates in lower slots are opened without a reader; their values are stepped over as
    // left-over data by the loop.
    if (templ >= kXMaterial && !ReadTemplateData(r, o)) {
      LogWriteFormat("Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", o->name, templateName);
      return -1;
    }
  }
  if (r.tokenError) return -1;
  // Just the root may still be open at the end of the data.
  if (depth > 1) {
    LogWrite("予期しない EOF です\n");
    return -1;
  }
  return 0;
}

}  // namespace

// The slot returned is used as an XTemplate value, so the name table and the enum must keep the
// same order. Lengths are compared first, which keeps "Mesh" from matching "MeshFace". Slots
// without a name are skipped.
int XFindTemplate(const char* keyword, size_t length) {
  for (int slot = 0; slot < kXTemplateSlots; ++slot) {
    const char* name = kTemplateNames[slot];
    if (!name || std::strlen(name) != length) continue;
    size_t i = 0;
    for (; i < length; ++i) {
      char a = keyword[i], b = name[i];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      if (a != b) break;
    }
    if (i == length) return slot;
  }
  return 0;
}

// Gives an empty text and not null for a slot without a name, as the result goes into %s in log
// lines.
const char* XTemplateName(int slot) {
  return slot > 0 && slot < kXTemplateSlots && kTemplateNames[slot] ? kTemplateNames[slot] : "";
}

int XParse(const uint8_t* data, size_t size, XTree* tree) {
  // Returns before anything is logged or allocated, so a caller can go on to try the bytes as
  // another format.
  if (size < 4 || std::memcmp(data, "xof ", 4) != 0) return -2;
  // The header has 16 bytes: the mark, a version that is not looked at, the form at offset 8 and
  // the float size at offset 12. Compressed forms are refused here.
  if (size < 16 || (std::memcmp(data + 8, "txt ", 4) != 0 && std::memcmp(data + 8, "bin ", 4) != 0)) {
    LogWrite("対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです\n");
    return -1;
  }
  // The root is the first object in creation order and carries the frame template, so top-level
  // objects have a parent like the others. The tree must arrive with its pool set and its lists
  // empty.
  tree->root = NewObject(tree, kXFrame, "XTopFrame", 9, nullptr);
  if (!tree->root) return -1;
  XReader r{};
  r.data = data + 16;
  r.size = size - 16;
  r.binary = std::memcmp(data + 8, "bin ", 4) == 0;
  // "0064" selects 64-bit floats in binary lists; other values are read as 32-bit. The text form
  // does not use this.
  r.float64 = std::memcmp(data + 12, "0064", 4) == 0;
  r.pool = tree->pool;
  r.tree = tree;
  // References are resolved only after the whole body has been read, when an object defined after
  // its first mention is also known.
  if (ParseBody(r) != 0) return -1;
  return ResolveReferences(tree) ? 0 : -1;
}
