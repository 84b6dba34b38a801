// The KYA archive format: every constant the reader and the writer must agree on, the key and
// the cipher, name packing and the character-set rule for names. One header, so that what the
// archiver writes is what the library reads.
//
// File layout (all numbers little-endian, every byte combined with the 12-byte key by its
// position in the file):
//   header (24 bytes, 28 for version 4) | file data | table block
// The table block holds the name table at its offset 0, then the file table, then the
// directory table, each starting on a 4-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- header -------------------------------------------------------------------------------
constexpr uint8_t kArchiveMagic0 = 'K';
constexpr uint8_t kArchiveMagic1 = 'Y';
constexpr uint16_t kArchiveMaxVersion = 4;
constexpr uint32_t kArchiveHeaderSizeV0 = 24;  // versions 0 to 3
constexpr uint32_t kArchiveHeaderSizeV4 = 28;  // version 4 adds the code page of the names
constexpr uint32_t kArchiveHeaderPrefix = 8;   // magic, version, table block size

// Header field offsets.
constexpr uint32_t kHeaderMagic = 0;
constexpr uint32_t kHeaderVersion = 2;
constexpr uint32_t kHeaderTableBlockSize = 4;
constexpr uint32_t kHeaderDataStart = 8;
constexpr uint32_t kHeaderTableBlockStart = 12;
constexpr uint32_t kHeaderFileTableOffset = 16;
constexpr uint32_t kHeaderDirTableOffset = 20;
constexpr uint32_t kHeaderCodePage = 24;

inline uint32_t ArchiveHeaderSize(unsigned version) {
  return version >= 4 ? kArchiveHeaderSizeV4 : kArchiveHeaderSizeV0;
}

// ---- tables -------------------------------------------------------------------------------
// Alignment of the name entries and of the starts of the file and directory tables.
constexpr uint32_t kArchiveTableAlign = 4;

// File entry: name offset, attributes, three file times, data address, data size and (from
// version 2) the stored size of a compressed file.
constexpr uint32_t kFileEntrySizeV0 = 40;  // versions 0 and 1: no compression
constexpr uint32_t kFileEntrySizeV2 = 44;  // versions 2 to 4
constexpr uint32_t kFileEntryNameOffset = 0;
constexpr uint32_t kFileEntryAttributes = 4;
constexpr uint32_t kFileEntryCreationTime = 8;
constexpr uint32_t kFileEntryAccessTime = 16;
constexpr uint32_t kFileEntryWriteTime = 24;
constexpr uint32_t kFileEntryDataAddress = 32;
constexpr uint32_t kFileEntryDataSize = 36;
constexpr uint32_t kFileEntryStoredSize = 40;
constexpr uint32_t kStoredAsIs = 0xFFFFFFFFu;  // stored size of a file kept uncompressed
constexpr uint32_t kArchiveAttributeDirectory = 0x10;

inline uint32_t ArchiveFileEntrySize(unsigned version) {
  return version >= 2 ? kFileEntrySizeV2 : kFileEntrySizeV0;
}

// Directory entry: (the directory's own file entry offset, unused by the reader), parent
// directory entry offset, number of file entries, offset of the first file entry.
constexpr uint32_t kDirEntrySize = 16;
constexpr uint32_t kDirEntrySelf = 0;
constexpr uint32_t kDirEntryParent = 4;
constexpr uint32_t kDirEntryFileCount = 8;
constexpr uint32_t kDirEntryFirstFile = 12;
constexpr uint32_t kNoParent = 0xFFFFFFFFu;  // parent offset of the root

// Name entry: length in 4-byte units, check sum, upper-case name, letter-case-kept name.
constexpr uint32_t kNameEntryHeader = 4;

// ---- compressed blocks --------------------------------------------------------------------
// decoded size (4), block size including this header (4), escape byte (1), code stream.
constexpr uint32_t kBlockHeaderSize = 9;
constexpr uint32_t kMatchMinLength = 4;
constexpr uint32_t kMatchMaxLength = 8195;       // 13 bits of length + 4
constexpr uint32_t kMatchMaxDistance = 1u << 24;  // three distance bytes
// No code byte yields more than this many bytes of output (a match of four code bytes yields
// at most 8195), so a block of S bytes never decodes to more than (S - 9) * 2049 bytes.
constexpr uint64_t kMaxExpansionPerCodeByte = 2049;

// ---- names --------------------------------------------------------------------------------
constexpr uint32_t kPackedNameMax = 1024;  // bytes of a packed name, padding included

// The names' character set, from the code page of a version 4 archive: 932 Shift-JIS (1),
// 949 Korean (2), 950 Big5 (3), 936 simplified Chinese (4); 0 for anything else.
inline int ArchiveCharCodeKind(uint32_t codePage) {
  switch (codePage) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    default: return 0;
  }
}

// Kinds 0 and 1: 0x81..0x9F and 0xE0..0xFC start a double-byte character; kinds 2 to 4:
// every byte from 0x80 up.
inline bool ArchiveIsLeadByte(uint8_t c, int kind) {
  if (kind >= 2 && kind <= 4) return c >= 0x80;
  return static_cast<uint8_t>((c ^ 0x20) + 0x5F) < 0x3C;
}

inline bool ArchiveIsSeparator(uint8_t c) { return c == '\\' || c == '/'; }

// A path component in the form names are compared in: a to z upper-cased (double-byte
// characters untouched), zero-padded with 1 to 4 bytes to a multiple of 4.
struct PackedName {
  uint8_t bytes[kPackedNameMax];
  uint16_t checkSum;  // sum of the name bytes (padding excluded), modulo 65536
  uint16_t units;     // length in 4-byte units
};

// Packs the component that starts at text and ends at the terminator or a separator. Sets
// *next (when given) to the byte that ended it. A lead byte directly before the terminator
// is taken as a single byte. Fails (false) when the packed form would exceed kPackedNameMax.
inline bool ArchivePackName(const char* text, int kind, PackedName* out, const char** next = nullptr) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t n = 0;
  uint32_t sum = 0;
  while (*p != 0 && !ArchiveIsSeparator(*p)) {
    if (ArchiveIsLeadByte(*p, kind) && p[1] != 0) {
      if (n + 2 > kPackedNameMax - 1) return false;
      out->bytes[n++] = p[0];
      out->bytes[n++] = p[1];
      sum += p[0] + p[1];
      p += 2;
    } else {
      if (n + 1 > kPackedNameMax - 1) return false;
      uint8_t c = *p++;
      if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
      out->bytes[n++] = c;
      sum += c;
    }
  }
  uint32_t units = (n + 4) / 4;
  std::memset(out->bytes + n, 0, units * 4 - n);
  out->units = static_cast<uint16_t>(units);
  out->checkSum = static_cast<uint16_t>(sum);
  if (next) *next = reinterpret_cast<const char*>(p);
  return true;
}

// ---- key and cipher -----------------------------------------------------------------------
constexpr uint32_t kArchiveKeySize = 12;
// The key bytes taken when no key string is given (before the per-position transforms).
constexpr uint8_t kArchiveKeyFill = 0xB7;
// The second key, tried when the first does not give the magic: twelve equal bytes, as is.
constexpr uint8_t kArchiveFallbackKeyByte = 0xE3;

// Each key position goes through one or two steps: invert, rotate left, exclusive-or.
enum : uint8_t { kKeyStepNone, kKeyStepNot, kKeyStepRotate, kKeyStepXor };
struct ArchiveKeyStep {
  uint8_t op1, arg1, op2, arg2;
};
constexpr ArchiveKeyStep kArchiveKeySteps[kArchiveKeySize] = {
    {kKeyStepNot, 0, kKeyStepNone, 0},       {kKeyStepRotate, 4, kKeyStepNone, 0},
    {kKeyStepXor, 0xC5, kKeyStepNone, 0},    {kKeyStepNot, 0, kKeyStepRotate, 3},
    {kKeyStepRotate, 2, kKeyStepXor, 0x5A},  {kKeyStepXor, 0x93, kKeyStepNone, 0},
    {kKeyStepRotate, 5, kKeyStepNone, 0},    {kKeyStepNot, 0, kKeyStepXor, 0x3C},
    {kKeyStepRotate, 1, kKeyStepNone, 0},    {kKeyStepXor, 0x6E, kKeyStepRotate, 6},
    {kKeyStepNot, 0, kKeyStepNone, 0},       {kKeyStepRotate, 7, kKeyStepXor, 0xA9},
};

inline uint8_t ArchiveKeyApplyStep(uint8_t b, uint8_t op, uint8_t arg) {
  switch (op) {
    case kKeyStepNot: return static_cast<uint8_t>(~b);
    case kKeyStepRotate: return static_cast<uint8_t>((b << (arg & 7)) | (b >> ((8 - (arg & 7)) & 7)));
    case kKeyStepXor: return static_cast<uint8_t>(b ^ arg);
    default: return b;
  }
}

// The key of a key string: its first 12 bytes, a shorter string repeated from its start; no
// string (or an empty one) gives the fill. Then each byte's transforms.
inline void ArchiveMakeKey(const char* keyString, uint8_t key[kArchiveKeySize]) {
  size_t length = keyString ? std::strlen(keyString) : 0;
  for (uint32_t i = 0; i < kArchiveKeySize; ++i) {
    uint8_t b = length ? static_cast<uint8_t>(keyString[i % length]) : kArchiveKeyFill;
    b = ArchiveKeyApplyStep(b, kArchiveKeySteps[i].op1, kArchiveKeySteps[i].arg1);
    b = ArchiveKeyApplyStep(b, kArchiveKeySteps[i].op2, kArchiveKeySteps[i].arg2);
    key[i] = b;
  }
}

inline void ArchiveMakeFallbackKey(uint8_t key[kArchiveKeySize]) {
  std::memset(key, kArchiveFallbackKeyByte, kArchiveKeySize);
}

// Enciphers or deciphers (the same operation) size bytes that sit at archive position
// position: byte i is combined with key byte (position + i) mod 12. Once aligned to the key,
// runs are processed 48 bytes (four key periods) at a time.
void ArchiveCipher(void* data, size_t size, uint64_t position, const uint8_t key[kArchiveKeySize]);

// ---- little-endian access -----------------------------------------------------------------
inline uint16_t ArchiveRead16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ArchiveRead32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ArchiveRead64(const uint8_t* p) {
  return static_cast<uint64_t>(ArchiveRead32(p)) | (static_cast<uint64_t>(ArchiveRead32(p + 4)) << 32);
}
inline void ArchiveWrite16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void ArchiveWrite32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void ArchiveWrite64(uint8_t* p, uint64_t v) {
  ArchiveWrite32(p, static_cast<uint32_t>(v));
  ArchiveWrite32(p + 4, static_cast<uint32_t>(v >> 32));
}
