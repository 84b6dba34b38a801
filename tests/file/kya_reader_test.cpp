// The KYA reader: key and names, archives built by hand to the documented layout, round trips
// through the writer over versions, keys and compression, look-up rules, streams, searches,
// memory images, and damaged archives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file/kya_reader.h"
#include "file/kya_writer.h"
#include "file_test_support.h"

namespace {

using namespace filetest;

// ---- key, cipher, names -----------------------------------------------------------------------

TEST(ArchiveKey, ShortStringsRepeatLongOnesAreCut) {
  // A key is 12 bytes whatever the string's length. The first two checks derive the expected key
  // from the string spelled out to 12 characters, so no key bytes are fixed here: "abcde" wraps
  // round to "abcdeabcdeab", and "0123456789ABCDEF" loses its last four characters.
  uint8_t a[12], b[12];
  ArchiveMakeKey("abcde", a);
  ArchiveMakeKey("abcdeabcdeab", b);
  EXPECT_EQ(std::memcmp(a, b, 12), 0);
  ArchiveMakeKey("0123456789ABCDEF", a);
  ArchiveMakeKey("0123456789AB", b);
  EXPECT_EQ(std::memcmp(a, b, 12), 0);
  // No key string and an empty one both give the fill.
  ArchiveMakeKey(nullptr, a);
  ArchiveMakeKey("", b);
  EXPECT_EQ(std::memcmp(a, b, 12), 0);
  ArchiveMakeKey("x", b);
  EXPECT_NE(std::memcmp(a, b, 12), 0);
}

// Deciphering a range from the middle of an archive works only if the key byte depends on the
// position and on nothing carried over from earlier calls. The run starts at position 5, so a
// cipher that restarted the key at the first byte of its buffer would fail.
TEST(ArchiveKey, CipherDependsOnlyOnPosition) {
  uint8_t key[12];
  ArchiveMakeKey("key", key);
  std::vector<uint8_t> data = GeneratedBytes(1000, 1), whole = data;
  ArchiveCipher(whole.data(), whole.size(), 5, key);
  // The same bytes enciphered in uneven pieces at their own positions give the same result.
  std::vector<uint8_t> pieces = data;
  // The pieces include single bytes and one of exactly 12, the key length. The piece at cut 13
  // starts at position 5 + 13 = 18 and so takes key byte 6 first.
  size_t cuts[] = {0, 1, 13, 14, 60, 61, 500, 1000};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i)
    ArchiveCipher(pieces.data() + cuts[i], cuts[i + 1] - cuts[i], 5 + cuts[i], key);
  EXPECT_EQ(pieces, whole);
  // Data byte 7 sits at position 12 and is the first to wrap round to key[0]. As the cipher is a
  // plain xor, the same call with the same start position undoes itself, which the rest of the
  // test and the damage tests below rely on.
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(whole[i], data[i] ^ key[(5 + i) % 12]);
  ArchiveCipher(whole.data(), whole.size(), 5, key);
  EXPECT_EQ(whole, data);
}

// The packed form is upper case and zero padded to whole 4-byte units, with at least one zero byte
// at the end: units = length / 4 + 1. Three characters take one unit, four take two, and the empty
// name still takes one.
TEST(PackedName, LengthPaddingCaseAndDoubleByteCharacters) {
  struct Case {
    const char* name;
    int kind;
    std::vector<uint8_t> packed;  // without the padding
    uint16_t units;
  };
  const Case cases[] = {
      {"abcd", 1, {'A', 'B', 'C', 'D'}, 2},  // 4 bytes: four zero bytes of padding
      {"abc", 1, {'A', 'B', 'C'}, 1},
      {"", 1, {}, 1},
      {"A.png", 1, {'A', '.', 'P', 'N', 'G'}, 2},
      // A double-byte character is copied as it is, even when its second byte is a letter.
      {"\x82\x61z", 1, {0x82, 0x61, 'Z'}, 1},
      // Korean: every byte from 0x80 starts a character.
      {"\xA1zq", 2, {0xA1, 'z', 'Q'}, 1},
      // A lead byte right before the end is a single byte.
      {"a\x82", 1, {'A', 0x82}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackedName p;
    ASSERT_TRUE(ArchivePackName(c.name, c.kind, &p));
    EXPECT_EQ(p.units, c.units);
    // The checksum adds up the packed bytes, after the change to upper case, and keeps the low 16
    // bits. For "abcd" that is 0x41 + 0x42 + 0x43 + 0x44 = 266.
    uint32_t sum = 0;
    for (uint8_t b : c.packed) sum += b;
    EXPECT_EQ(p.checkSum, static_cast<uint16_t>(sum));
    if (!c.packed.empty()) {
      ASSERT_EQ(std::memcmp(p.bytes, c.packed.data(), c.packed.size()), 0);
    }
    for (size_t i = c.packed.size(); i < 4u * p.units; ++i) EXPECT_EQ(p.bytes[i], 0) << i;
  }
  // A component ends at either separator; the rest is reported.
  PackedName p;
  const char* next = nullptr;
  // The reported rest starts at the separator itself, not behind it, so a caller walking a path
  // has to step over it before packing the next component.
  ASSERT_TRUE(ArchivePackName("dir/file", 1, &p, &next));
  EXPECT_STREQ(next, "/file");
  ASSERT_TRUE(ArchivePackName("\x95\x5C\\x", 1, &p, &next));  // the trail byte 0x5C is no separator
  EXPECT_STREQ(next, "\\x");
  EXPECT_EQ(p.units, 1);
  // Names that do not fit the 1024-byte packed form are refused.
  EXPECT_TRUE(ArchivePackName(std::string(1023, 'a').c_str(), 1, &p));
  // 1023 characters need 1023 / 4 + 1 = 256 units, exactly 1024 bytes with the final zero. One
  // character more needs 257 units and is refused.
  EXPECT_FALSE(ArchivePackName(std::string(1024, 'a').c_str(), 1, &p));
}

// ---- archives built by hand -------------------------------------------------------------------

// One file "DIR\A.TXT" holding text, and an empty root file "E", written byte by byte to the
// documented layout (not through the writer).
std::vector<uint8_t> HandBuiltArchive(unsigned version, const std::string& text, const char* keyString,
                                      bool fallbackKey = false) {
  // For version 4 and the 14 bytes of "hello, archive" the parts lie as follows: header from 0,
  // text from 28, two bytes of padding, names from 44, file entries from 88, directory entries
  // from 220, end at 252. The damage tests compute field offsets from this order and from A.TXT
  // being the third file entry, so a change here must be carried into them.
  const uint32_t entry = version >= 2 ? 44 : 40;
  const uint32_t header = version >= 4 ? 28 : 24;
  std::vector<uint8_t> out(header);
  auto put32 = [&out](size_t at, uint32_t v) {
    if (out.size() < at + 4) out.resize(at + 4);
    ArchiveWrite32(&out[at], v);
  };
  const uint32_t dataStart = header;
  out.insert(out.end(), text.begin(), text.end());
  while (out.size() % 4) out.push_back(0);
  const uint32_t tableStart = static_cast<uint32_t>(out.size());
  // Names: "DIR" at 0 (12 bytes), "a.txt" at 12 (20 bytes), "e" at 32 (12 bytes).
  auto name = [&](const char* upper, const char* kept) {
    // A name record is the unit count, the checksum, the upper-case form used for comparing, then
    // the name as it was written, both forms padded to the same number of units. "A.TXT" gives (5
    // + 4) / 4 = 2 units, so the record takes 4 + 2 * 8 = 20 bytes.
    size_t n = std::strlen(upper);
    uint16_t units = static_cast<uint16_t>((n + 4) / 4);
    uint16_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(upper[i]));
    size_t at = out.size();
    out.resize(at + 4 + 8u * units, 0);
    ArchiveWrite16(&out[at], units);
    ArchiveWrite16(&out[at + 2], sum);
    std::memcpy(&out[at + 4], upper, n);
    std::memcpy(&out[at + 4 + 4u * units], kept, n);
  };
  name("DIR", "Dir");
  name("A.TXT", "a.txt");
  name("E", "e");
  const uint32_t fileTable = static_cast<uint32_t>(out.size()) - tableStart;
  // File entries: root: DIR, E; DIR: A.TXT.
  auto file = [&](uint32_t nameOffset, uint32_t attributes, uint32_t address, uint32_t size) {
    // The name offset counts from the start of the tables, not of the archive. The 8 bytes at 16,
    // between the two times, stay zero from the resize.
    size_t at = out.size();
    out.resize(at + entry, 0);
    ArchiveWrite32(&out[at], nameOffset);
    ArchiveWrite32(&out[at + 4], attributes);
    ArchiveWrite64(&out[at + 8], 0x01D0000000000000ull);   // creation
    ArchiveWrite64(&out[at + 24], 0x01D1000000000000ull);  // last write
    ArchiveWrite32(&out[at + 32], address);
    ArchiveWrite32(&out[at + 36], size);
    // This field exists only in the 44-byte entries of version 2 and later. All ones goes with
    // data stored without compression, as the text is here; another value would be taken for the
    // size of a compressed block.
    if (entry == 44) ArchiveWrite32(&out[at + 40], 0xFFFFFFFFu);
  };
  // The address field has two meanings: for a directory it is the offset of its entry in the
  // directory table, for a file the offset of its data from the data start.
  file(0, 0x10, 16, 0);                                         // DIR -> directory entry 16
  // E's address is the end of the text, and with size 0 it covers no bytes.
  file(32, 0x20, static_cast<uint32_t>(text.size()), 0);         // E, empty
  file(12, 0x20, 0, static_cast<uint32_t>(text.size()));         // DIR\A.TXT
  const uint32_t dirTable = static_cast<uint32_t>(out.size()) - tableStart;
  auto dir = [&](uint32_t parent, uint32_t count, uint32_t first) {
    // The first field of a directory entry stays zero from the resize, for the root and for DIR
    // alike.
    size_t at = out.size();
    out.resize(at + 16, 0);
    ArchiveWrite32(&out[at + 4], parent);
    ArchiveWrite32(&out[at + 8], count);
    ArchiveWrite32(&out[at + 12], first);
  };
  // The entries of one directory must be adjacent, since a directory is described by a count and
  // the byte offset of its first entry. The root owns the first two, so DIR's single entry starts
  // at 2 * 44 = 88, or at 80 in versions 0 and 1. The root is at offset 0 and has all ones for its
  // parent.
  dir(0xFFFFFFFFu, 2, 0);    // root
  dir(0, 1, 2 * entry);      // DIR
  const uint32_t tableSize = static_cast<uint32_t>(out.size()) - tableStart;
  // The header was reserved at the beginning and is filled only now, when the table offsets are
  // known. The file and directory table offsets are relative to the table start, so the table
  // block can be moved by changing one header field.
  out[0] = 'K';
  out[1] = 'Y';
  ArchiveWrite16(&out[2], static_cast<uint16_t>(version));
  put32(4, tableSize);
  put32(8, dataStart);
  put32(12, tableStart);
  put32(16, fileTable);
  put32(20, dirTable);
  if (version >= 4) put32(24, 932);
  uint8_t key[12];
  if (fallbackKey)
    std::memset(key, kArchiveFallbackKeyByte, 12);
  else
    ArchiveMakeKey(keyString, key);
  // Enciphering must come last and in one run from position 0, over header, data and tables
  // together, because the key byte follows from the position in the archive.
  ArchiveCipher(out.data(), out.size(), 0, key);
  return out;
}

std::string ReadAll(ArchiveReader* reader, const char* path, int deferred = 0) {
  ArchiveStream s;
  // The marker text keeps a refused stream apart from an empty file, which opens and gives an
  // empty string.
  if (ArchiveStreamOpen(&s, reader, path, deferred) != 0) return "<no stream>";
  std::string out(s.dataSize, '\0');
  size_t got = out.empty() ? 0 : ArchiveStreamRead(&s, out.data(), out.size());
  out.resize(got);
  ArchiveStreamClose(&s);
  return out;
}

// Since the archives are not made by the writer, a mistake shared by reader and writer would show
// here although the round trips pass. The versions differ in two places: the stored size in file
// entries from version 2, and the code page in the header from version 4.
TEST(ArchiveReader, ReadsTheDocumentedLayoutOfEveryVersion) {
  ScratchDir dir;
  for (unsigned version = 0; version <= 4; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    auto image = HandBuiltArchive(version, "hello, archive", "k");
    fs::path file = dir.path() / ("v" + std::to_string(version) + ".kya");
    WriteBytes(file, image);
    ArchiveReader r{};
    ASSERT_EQ(ArchiveOpenFile(&r, file.c_str(), "k"), 0);
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.fileEntrySize, version >= 2 ? 44u : 40u);
    EXPECT_EQ(r.codePage, version >= 4 ? 932u : 0u);
    // Archives older than version 4 carry no code page, so the kind stays 0 for them; code page
    // 932 gives kind 1.
    EXPECT_EQ(r.charCodeKind, version >= 4 ? 1 : 0);
    EXPECT_EQ(ReadAll(&r, "dir\\A.txt"), "hello, archive");
    EXPECT_EQ(ReadAll(&r, "/DIR/a.TXT"), "hello, archive");
    EXPECT_EQ(ReadAll(&r, "e"), "");
    EXPECT_EQ(ArchiveFindEntry(&r, "DIR"), nullptr);  // a directory is no file
    uint32_t position = 0, size = 0;
    EXPECT_EQ(ArchiveGetFileInfo(&r, "DIR\\A.TXT", &position, &size), 0);
    // The position counts from the start of the archive: data start plus the entry's address. The
    // address is 0 here, so it equals the header size.
    EXPECT_EQ(position, version >= 4 ? 28u : 24u);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(ArchiveClose(&r), 0);
  }
}

TEST(ArchiveReader, FallbackKeyAndRefusedKeysAndVersions) {
  ScratchDir dir;
  // Gives the result code together with the text of DIR\A.TXT, so that one comparison covers both.
  // The reader is closed after a refused open as well.
  auto open = [&](const std::vector<uint8_t>& image, const char* key) {
    fs::path file = dir.path() / "a.kya";
    WriteBytes(file, image);
    ArchiveReader r{};
    ArchiveOpenResult result = ArchiveOpenFileChecked(&r, file.c_str(), key);
    std::string text = result == kArchiveOpenOk ? ReadAll(&r, "DIR\\A.TXT") : "";
    ArchiveClose(&r);
    return std::make_pair(result, text);
  };
  // Written with the fallback key: opens whatever key string the reader is given.
  auto fallback = HandBuiltArchive(4, "fallback", nullptr, true);
  EXPECT_EQ(open(fallback, nullptr), std::make_pair(kArchiveOpenOk, std::string("fallback")));
  EXPECT_EQ(open(fallback, "other"), std::make_pair(kArchiveOpenOk, std::string("fallback")));
  // Another key string than the writer's: neither key gives the magic.
  auto keyed = HandBuiltArchive(4, "keyed", "right");
  EXPECT_EQ(open(keyed, "right").first, kArchiveOpenOk);
  EXPECT_EQ(open(keyed, "wrong").first, kArchiveOpenDamaged);
  EXPECT_EQ(open(keyed, nullptr).first, kArchiveOpenDamaged);
  // A version 5 archive is refused.
  auto v5 = HandBuiltArchive(4, "x", nullptr);
  uint8_t key[12];
  // Deciphers the first four bytes, the magic and the version, changes the version in place and
  // enciphers them again. The magic stays valid, so the version is the sole reason left for the
  // refusal.
  ArchiveMakeKey(nullptr, key);
  ArchiveCipher(v5.data(), 4, 0, key);
  v5[2] = 5;
  ArchiveCipher(v5.data(), 4, 0, key);
  EXPECT_EQ(open(v5, nullptr).first, kArchiveOpenDamaged);
  // A missing file is not a damaged one.
  ArchiveReader r{};
  EXPECT_EQ(ArchiveOpenFileChecked(&r, (dir.str() + "/none.kya").c_str(), nullptr), kArchiveOpenFailed);
}

// ---- round trips through the writer -----------------------------------------------------------

struct Entry {
  // The text is CP932, where the second byte of a character can equal '\'. Splitting such a path
  // byte by byte would cut names in half.
  std::string path;  // library text, '\' or '/'
  std::vector<uint8_t> bytes;
};

std::vector<Entry> SampleEntries() {
  // The seed modulo 4 picks the kind of bytes: 0 noise, 1 words, 2 runs, 3 repeats mixed with
  // noise. The set therefore holds data that compresses well, data that does not, and an empty
  // file. Together they are 368019 bytes, most of them in large.dat.
  return {
      {"readme.txt", Bytes("a small text file\r\n")},
      {"empty.bin", {}},
      {"img/a.png", GeneratedBytes(5000, 2)},
      {"img/b.PNG", GeneratedBytes(3000, 0)},
      {"img/deep/er/still/model.x", GeneratedBytes(40000, 1)},
      {"sound/\x95\x5C\x8E\xA6/\x83\x5C\x83\x74\x83\x67.wav", GeneratedBytes(20000, 3)},  // 表示/ソフト.wav
      {"large.dat", GeneratedBytes(300000, 7)},
  };
}

std::vector<uint8_t> WriteArchive(const std::vector<Entry>& entries, const ArchiveWriteOptions& options) {
  ArchiveWriter w;
  EXPECT_TRUE(w.BeginMemory(options));
  // An empty folder has no file to create it along the way, so it is added by itself. LookupRules
  // below expects that its name is not found as a file.
  w.AddDirectory("empty folder");
  for (const Entry& e : entries) EXPECT_TRUE(w.AddFile(e.path.c_str(), e.bytes.data(), e.bytes.size())) << w.Error();
  EXPECT_TRUE(w.Finish()) << w.Error();
  return w.Image();
}

TEST(ArchiveReader, RoundTripsOverVersionsKeysAndCompression) {
  ScratchDir dir;
  const auto entries = SampleEntries();
  struct Options {
    int version;
    const char* key;
    bool compress;
  };
  const Options cases[] = {{4, nullptr, true}, {4, "secret", true}, {4, "a much longer key string", false},
                           {3, "k", true},     {2, nullptr, true},  {1, "v1", true},
                           {0, nullptr, false}};
  for (const Options& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " key " + (c.key ? c.key : "-") +
                 (c.compress ? " compressed" : " stored"));
    ArchiveWriteOptions options;
    options.version = c.version;
    options.keyString = c.key;
    options.compress = c.compress;
    std::vector<uint8_t> image = WriteArchive(entries, options);
    size_t total = 0;
    for (const Entry& e : entries) total += e.bytes.size();
    // Versions 0 and 1 have no field for a stored size, so their data stays uncompressed even when
    // compression is asked for, as in the "v1" case. Such an image must be larger than its
    // contents, because the header and tables come on top. With compression the bound here is
    // 368019 * 3 / 4 = 276014 bytes.
    if (c.compress && c.version >= 2)
      EXPECT_LT(image.size(), total * 3 / 4);
    else
      EXPECT_GT(image.size(), total);
    fs::path file = dir.path() / "round.kya";
    WriteBytes(file, image);
    // The same archive is read with immediate and with deferred streams, and both must give the
    // same bytes.
    for (int deferred = 0; deferred < 2; ++deferred) {
      ArchiveReader r{};
      ASSERT_EQ(ArchiveOpenFile(&r, file.c_str(), c.key), 0);
      for (const Entry& e : entries) {
        std::string got = ReadAll(&r, e.path.c_str(), deferred);
        ASSERT_EQ(got, std::string(e.bytes.begin(), e.bytes.end())) << e.path;
      }
      ArchiveClose(&r);
    }
  }
}

TEST(ArchiveReader, LookupRules) {
  std::vector<uint8_t> image = WriteArchive(SampleEntries(), ArchiveWriteOptions{});
  ArchiveReader r{};
  ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), nullptr), 0);
  struct Case {
    const char* path;
    bool found;
  };
  // The sound paths hold 0x5C both as a separator and as the second byte of a character, so they
  // are found only if the look-up steps by characters. In the refused variant that second byte is
  // 0x7C, which differs from 0x5C by the same bit as upper from lower case letters.
  const Case cases[] = {
      {"img\\a.png", true},
      {"IMG/A.PNG", true},        // a to z in either case
      {"\\img\\a.png", true},     // a leading separator is the root
      {"img\\deep\\er\\still\\model.x", true},
      {"img", false},             // a directory
      {"img\\", false},
      {"readme.txt\\a.png", false},  // a file in the middle of a path
      {"img\\a.png\\x", false},
      {"img\\none.png", false},
      {"none\\a.png", false},
      {"sound\\\x95\x5C\x8E\xA6\\\x83\x5C\x83\x74\x83\x67.wav", true},
      {"SOUND\\\x95\x5C\x8E\xA6\\\x83\x5C\x83\x74\x83\x67.WAV", true},
      {"sound\\\x95\x7C\x8E\xA6\\\x83\x5C\x83\x74\x83\x67.wav", false},  // double-byte characters compare exactly
      {"", false},
      {"empty folder", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveFindEntry(&r, c.path) != nullptr, c.found) << c.path;
  EXPECT_EQ(r.currentDir, 0u);  // every look-up puts the root back
  ArchiveClose(&r);
}

TEST(ArchiveStream, ReadsSeeksAndTheEndFlag) {
  ScratchDir dir;
  std::vector<Entry> entries = {{"plain.bin", GeneratedBytes(50000, 0)}, {"packed.txt", GeneratedBytes(50000, 1)}};
  fs::path file = dir.path() / "s.kya";
  WriteBytes(file, WriteArchive(entries, ArchiveWriteOptions{}));
  ArchiveReader r{};
  ASSERT_EQ(ArchiveOpenFile(&r, file.c_str(), nullptr), 0);
  std::mt19937 rng(3);
  for (int deferred = 0; deferred < 2; ++deferred) {
    for (const Entry& e : entries) {
      SCOPED_TRACE(e.path + (deferred ? " deferred" : ""));
      ArchiveStream s;
      ASSERT_EQ(ArchiveStreamOpen(&s, &r, e.path.c_str(), deferred), 0);
      // The two entries take different paths through the stream. Noise does not shrink and is
      // stored as it is, so nothing is decoded; the word text is compressed and is served from a
      // decoded buffer.
      EXPECT_EQ(s.decoded != nullptr, e.path == "packed.txt");
      std::vector<uint8_t> out;
      for (int step = 0; step < 200; ++step) {
        // Targets run from -1000 to 50999 for a file of 50000 bytes, so seeks before the start and
        // beyond the end both occur. The offset is worked out so that each origin (0 start, 1
        // current position, 2 end) leads to the same target: 49000 is offset -1000 from the end.
        int32_t target = static_cast<int32_t>(rng() % (e.bytes.size() + 2000)) - 1000;
        int origin = static_cast<int>(rng() % 3);
        int32_t offset = origin == 0 ? target
                         : origin == 1 ? target - ArchiveStreamTell(&s)
                                       : target - static_cast<int32_t>(e.bytes.size());
        ASSERT_EQ(ArchiveStreamSeek(&s, offset, origin), 0);
        int64_t clamped = std::clamp<int64_t>(target, 0, static_cast<int64_t>(e.bytes.size()));
        ASSERT_EQ(ArchiveStreamTell(&s), clamped);
        size_t n = rng() % 3000;
        out.assign(n, 0);
        // The count is known when the call returns, but with a deferred stream the bytes may still
        // be on their way. The loop below waits for completion, and only then may the buffer be
        // compared or reused.
        size_t got = ArchiveStreamRead(&s, out.data(), n);
        while (!ArchiveStreamComplete(&s)) Sleep(1);
        ASSERT_EQ(got, std::min<size_t>(n, e.bytes.size() - static_cast<size_t>(clamped)));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, e.bytes.begin() + clamped));
      }
      // Once a read has met the end, reads give nothing until a seek.
      ArchiveStreamSeek(&s, 0, 2);
      uint8_t b;
      EXPECT_EQ(ArchiveStreamRead(&s, &b, 1), 0u);
      EXPECT_EQ(ArchiveStreamEof(&s), -1);
      // Reaching the end is not the same as meeting it. From position 49999 a one-byte read
      // succeeds and leaves the flag at 0, though the position is now 50000; the next read finds
      // nothing and sets it to -1. A seek clears it.
      ArchiveStreamSeek(&s, -1, 2);
      EXPECT_EQ(ArchiveStreamEof(&s), 0);
      EXPECT_EQ(ArchiveStreamRead(&s, &b, 1), 1u);
      EXPECT_EQ(ArchiveStreamEof(&s), 0);
      EXPECT_EQ(ArchiveStreamRead(&s, &b, 1), 0u);
      EXPECT_EQ(ArchiveStreamEof(&s), -1);
      ArchiveStreamSeek(&s, 2, 2);  // past the end clamps to the end
      EXPECT_EQ(ArchiveStreamTell(&s), static_cast<int>(e.bytes.size()));
      EXPECT_EQ(ArchiveStreamClose(&s), 0);
    }
  }
  // Memory images cannot stream (their bytes are found with ArchiveGetFileInfo).
  ArchiveClose(&r);
  // The reader is closed before it is used again, as opening one that is still open is refused.
  // The image vector has to outlive the reader, which works on these very bytes.
  auto image = ReadBytes(file);
  ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), nullptr), 0);
  ArchiveStream s;
  EXPECT_EQ(ArchiveStreamOpen(&s, &r, "plain.bin", 0), -1);
  ArchiveClose(&r);
}

// ---- search -------------------------------------------------------------------------------------

std::vector<std::string> Search(ArchiveReader* r, const char* pattern) {
  std::vector<std::string> names;
  FileFindInfo info;
  // The first match is already in info when the search opens, hence the do loop; asking for the
  // next one first would lose it. A null result means that nothing matched and leaves nothing to
  // close.
  ArchiveFind* f = ArchiveFindFirst(r, pattern, &info);
  if (!f) return names;
  do names.push_back(std::string(info.name) + (info.isDirectory ? "/" : ""));
  while (ArchiveFindNext(f, &info) == 0);
  ArchiveFindClose(f);
  return names;
}

TEST(ArchiveFind, PseudoEntriesPatternsAndInfo) {
  ArchiveWriter w;
  ASSERT_TRUE(w.BeginMemory(ArchiveWriteOptions{}));
  ArchiveFileTimes times;
  // The times count steps of 100 nanoseconds from the year 1601: 132e15 steps are 1.32e10 seconds,
  // about 418.3 years. Both values fall well inside their year, so a conversion to local time
  // cannot change the year checked below.
  times.creation = 132000000000000000ull;  // 2019
  times.write = 133000000000000000ull;     // 2022
  for (const char* name : {"Sub/A.B.png", "Sub/ab", "Sub/x.PNG", "Sub/In/deep.txt", "Top.txt"})
    ASSERT_TRUE(w.AddFile(name, "12345", 5, &times));
  ASSERT_TRUE(w.Finish());
  std::vector<uint8_t> image = w.Image();
  ArchiveReader r{};
  ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), nullptr), 0);
  using V = std::vector<std::string>;
  EXPECT_EQ(Search(&r, "*"), (V{"./", "Sub/", "Top.txt"}));  // the root has no ".."
  // Entries come in order of their upper-case names, files and folders mixed, not in the order
  // they were added: "In" went in last of this folder and is listed before "x.PNG". Names are
  // reported as they were written.
  EXPECT_EQ(Search(&r, "sub\\*"), (V{"./", "../", "A.B.png", "ab", "In/", "x.PNG"}));
  EXPECT_EQ(Search(&r, "SUB/*.png"), (V{"x.PNG"}));  // *.PNG never reaches A.B.PNG: no backtracking
  // The star stops at the first B it meets, so A.B.PNG fails on the ".PNG" left over, while for AB
  // the star stands for nothing.
  EXPECT_EQ(Search(&r, "sub\\a*b"), (V{"ab"}));
  EXPECT_EQ(Search(&r, "sub\\?b"), (V{"ab"}));
  EXPECT_EQ(Search(&r, "sub\\in\\*.txt"), (V{"deep.txt"}));
  EXPECT_EQ(Search(&r, "none\\*"), V{});
  EXPECT_EQ(Search(&r, "sub\\*.none"), V{});
  FileFindInfo info;
  ArchiveFind* f = ArchiveFindFirst(&r, "top.TXT", &info);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(info.name, "Top.txt");
  EXPECT_EQ(info.sizeLow, 5u);
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_EQ(info.isDirectory, 0);
  EXPECT_EQ(info.creationTime.year, 2019);
  EXPECT_EQ(info.lastWriteTime.year, 2022);
  // A pattern without wildcards matches a single entry, so the search is exhausted at once; info
  // may be null in this call.
  EXPECT_EQ(ArchiveFindNext(f, nullptr), -1);
  ArchiveFindClose(f);
  EXPECT_EQ(r.currentDir, 0u);
  ArchiveClose(&r);
}

TEST(ArchiveFind, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  };
  // A star followed by another character runs to the first place where that character occurs and
  // never tries a later one: for "*X" and "AXBX" it stops at the first X, and "BX" is left over.
  // There it may stand for nothing, as in "A*B" and "AB", but at the end of a pattern it needs at
  // least one character, so "A*" refuses "A".
  const Case cases[] = {
      {"*", "A", 1},         {"*", "A.B.PNG", 1},  {"A*B", "AB", 1},        {"A*", "A", 0},
      {"A*", "AB", 1},       {"*.PNG", "X.PNG", 1}, {"*.PNG", "A.B.PNG", 0}, {"**.PNG", "X.PNG", 1},
      {"?", "A", 1},         {"?", "AB", 0},        {"A?C", "ABC", 1},       {"ABC", "AB", 0},
      {"AB", "ABC", 0},      {"", "", 1},           {"\x95\x5C*", "\x95\x5CX", 1},
      {"\x95\x5C", "\x95\x7C", 0},                  {"*X", "AXBX", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveWildcardMatch(c.pattern, c.name, 1), c.match) << c.pattern << " " << c.name;
}

// ---- memory images --------------------------------------------------------------------------------

TEST(ArchiveMemory, ImageComesBackUnchangedAndItsBytesAreFound) {
  ArchiveWriteOptions options;
  options.keyString = "mem";
  const auto entries = SampleEntries();
  const std::vector<uint8_t> original = WriteArchive(entries, options);
  std::vector<uint8_t> image = original;
  ArchiveReader r{};
  ASSERT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), "mem"), 0);
  // The reader makes no copy; the image it hands out is the caller's own buffer, which must stay
  // in place until the reader is closed.
  EXPECT_EQ(ArchiveGetImage(&r), image.data());
  // The refused second open must leave the first one working, since the loop below goes on using
  // it.
  EXPECT_EQ(ArchiveOpenMemory(&r, image.data(), image.size(), "mem"), -1);  // already open
  for (const Entry& e : entries) {
    uint32_t position = 0, size = 0, stored = 0;
    ASSERT_EQ(ArchiveGetFileInfo(&r, e.path.c_str(), &position, &size, &stored), 0) << e.path;
    ASSERT_EQ(size, e.bytes.size());
    // No cipher call is needed before the comparison although the archive was written with a key:
    // while the reader is open, the image lies deciphered in the caller's buffer.
    const uint8_t* at = static_cast<uint8_t*>(ArchiveGetImage(&r)) + position;
    std::vector<uint8_t> got(size);
    if (stored == kStoredAsIs) {
      if (size) std::memcpy(got.data(), at, size);
    } else {
      // The rest of the image is passed as the limit, which may be more than the block. The
      // block's own header says where it ends, and the return value is its decoded size.
      ASSERT_EQ(ArchiveDecode(at, image.size() - position, got.data(), got.size()), size);
    }
    EXPECT_EQ(got, e.bytes) << e.path;
  }
  // Closing enciphers the image again, so the buffer must equal the original only from here on.
  // The reader then no longer gives out an image.
  ArchiveClose(&r);
  EXPECT_EQ(image, original);
  EXPECT_EQ(ArchiveGetImage(&r), nullptr);
}

// ---- damaged archives ---------------------------------------------------------------------------

// Every cut of an archive, from a file and from memory, is refused (the tables come last);
// a refused memory image is left as it was.
TEST(ArchiveDamage, TruncatedArchivesAreRefused) {
  ScratchDir dir;
  std::vector<Entry> entries = {{"a\\b.txt", Bytes("bytes of b")}, {"c.bin", GeneratedBytes(300, 2)}};
  ArchiveWriteOptions options;
  const std::vector<uint8_t> image = WriteArchive(entries, options);
  fs::path file = dir.path() / "cut.kya";
  // Each length from 0 up to one byte short of the whole is tried, so even an archive that lacks
  // just the last byte of its tables has to be refused.
  for (size_t n = 0; n < image.size(); ++n) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(n));
    WriteBytes(file, cut);
    // One reader serves both attempts, so a refused file must leave it closed. A length of 0 is
    // tried from a file only, since an empty vector has no bytes to point at.
    ArchiveReader r{};
    ASSERT_NE(ArchiveOpenFile(&r, file.c_str(), nullptr), 0) << n;
    std::vector<uint8_t> copy = cut;
    if (!copy.empty()) {
      ASSERT_NE(ArchiveOpenMemory(&r, copy.data(), copy.size(), nullptr), 0) << n;
    }
    // Checking the header means deciphering it in the caller's buffer, so a refusal has to put the
    // bytes back.
    ASSERT_EQ(copy, cut) << n;
  }
}

// Archives whose tables point outside themselves, built from a good one by changing one
// deciphered field: opening may fail or succeed, but every look-up, stream and search stays
// inside the bytes and fails cleanly where the data is not there.
TEST(ArchiveDamage, OutOfRangeTableFieldsFailCleanly) {
  ScratchDir dir;
  const std::string text = "hello, archive";
  const std::vector<uint8_t> good = HandBuiltArchive(4, text, nullptr);
  uint8_t key[12];
  ArchiveMakeKey(nullptr, key);
  std::vector<uint8_t> plain = good;
  ArchiveCipher(plain.data(), plain.size(), 0, key);
  // For this archive the tables start at 44, the file entries at 88 and the directory entries at
  // 220. The offsets are read from the header, but the strides in the cases (44 per file entry, 16
  // per directory entry) are written out.
  const uint32_t tableStart = ArchiveRead32(&plain[12]);
  const uint32_t fileTable = tableStart + ArchiveRead32(&plain[16]);
  const uint32_t dirTable = tableStart + ArchiveRead32(&plain[20]);
  struct Case {
    const char* what;
    uint32_t at;  // offset in the deciphered archive
    uint32_t value;
    bool opens;
  };
  // The header fields are checked when the archive is opened, so damage there refuses it. Damage
  // inside the tables lets it open and must be caught when the entry is used. A stored size of 8
  // is too small even for a block's header, while 0x00FFFFFF runs past the end of the archive.
  const Case cases[] = {
      {"table block size", 4, 0x7FFFFFF0u, false},
      {"table block start", 12, 0xFFFFFF00u, false},
      {"data start", 8, 0x10000000u, false},
      {"file table offset", 16, 0xFFFFFFFFu, false},
      {"directory table offset", 20, 0xFFFFFF00u, false},
      {"root file count", dirTable + 8, 0xFFFFFFFFu, true},
      {"root first file", dirTable + 12, 0x7FFFFFFFu, true},
      {"DIR parent", dirTable + 16 + 4, 0x00FFFFFFu, true},
      {"DIR entry address", fileTable + 32, 0xFFFFFFF0u, true},
      {"name offset", fileTable + 44 * 2, 0xFFFFFFFEu, true},
      {"name units", tableStart, 0xFFFFu, true},
      {"data address", fileTable + 44 * 2 + 32, 0x7FFFFFF0u, true},
      {"data size", fileTable + 44 * 2 + 36, 0x7FFFFFF0u, true},
      {"stored size", fileTable + 44 * 2 + 40, 8u, true},
      {"stored size beyond", fileTable + 44 * 2 + 40, 0x00FFFFFFu, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = plain;
    // The unit count is 16 bits wide. A 32-bit write would also overwrite the checksum behind it,
    // and the look-up could then fail for that reason instead.
    if (std::string(c.what) == "name units")
      ArchiveWrite16(&bad[c.at], static_cast<uint16_t>(c.value));
    else
      ArchiveWrite32(&bad[c.at], c.value);
    ArchiveCipher(bad.data(), bad.size(), 0, key);
    fs::path file = dir.path() / "bad.kya";
    WriteBytes(file, bad);
    for (int memory = 0; memory < 2; ++memory) {
      ArchiveReader r{};
      std::vector<uint8_t> copy = bad;
      int opened = memory ? ArchiveOpenMemory(&r, copy.data(), copy.size(), nullptr)
                          : ArchiveOpenFile(&r, file.c_str(), nullptr);
      // A file and a memory image must agree on whether the damaged archive opens.
      ASSERT_EQ(opened == 0, c.opens);
      if (opened != 0) {
        EXPECT_EQ(copy, bad);
        continue;
      }
      // Whatever the damage, nothing reads outside the archive.
      ArchiveFindEntry(&r, "DIR\\A.TXT");
      ArchiveFindEntry(&r, "E");
      uint32_t position, size;
      // The result is ignored on purpose: which look-ups succeed depends on the damaged field.
      // What counts is that the call returns without leaving the archive's bytes.
      ArchiveGetFileInfo(&r, "DIR\\A.TXT", &position, &size);
      if (!memory) {
        std::string got = ReadAll(&r, "DIR\\A.TXT");
        // Depending on the field, the stream is refused, gives the whole text or gives less. More
        // than the text's 14 characters would mean that bytes from elsewhere came through.
        EXPECT_TRUE(got == "<no stream>" || got == text || got.size() <= text.size()) << got;
      }
      Search(&r, "*");
      Search(&r, "DIR\\*");
      Search(&r, "DIR\\..\\*");
      ArchiveClose(&r);
      // The caller's buffer must come back unchanged even when the damaged tables have been used
      // in between.
      EXPECT_EQ(copy, bad);
    }
  }
}


// Where file data may lie: anywhere the header and the table block are not. Layouts other
// writers use (a data start of 0 with absolute addresses, the tables first, gaps) read back;
// data that overlaps the header or the tables is damage, refused by streams and look-ups.
TEST(ArchiveDamage, FileDataMayNotOverlapTheHeaderOrTheTables) {
  ScratchDir dir;
  const std::string text = "hello, archive";
  uint8_t key[12];
  ArchiveMakeKey(nullptr, key);
  std::vector<uint8_t> plain = HandBuiltArchive(4, text, nullptr);
  ArchiveCipher(plain.data(), plain.size(), 0, key);
  const uint32_t header = 28;
  const uint32_t tableStart = ArchiveRead32(&plain[12]);
  const uint32_t tableSize = ArchiveRead32(&plain[4]);
  // The third file entry is DIR\A.TXT, and its address lies 32 bytes in. The check below makes
  // sure that the untouched address is 0, because the cases that move the data or the tables count
  // on it.
  const uint32_t addressField = tableStart + ArchiveRead32(&plain[16]) + 44 * 2 + 32;  // DIR\A.TXT
  ASSERT_EQ(ArchiveRead32(&plain[addressField]), 0u);

  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    bool readable;
  };
  // A file's data begins at data start + address, so the two fields together decide which bytes it
  // claims; the bytes themselves are not moved.
  auto withFields = [&](uint32_t dataStart, uint32_t address) {
    std::vector<uint8_t> a = plain;
    ArchiveWrite32(&a[8], dataStart);
    ArchiveWrite32(&a[addressField], address);
    return a;
  };
  // With the text's 14 bytes, header end 28 and table start 44, the refused cases claim bytes 0 to
  // 13, 26 to 39, 48 to 61 and 40 to 53. The last crosses the table start and the second touches
  // just two bytes of the header, so both ends of a range have to be checked.
  const Case cases[] = {
      {"as written", [&] { return plain; }, true},
      {"data start 0, addresses absolute", [&] { return withFields(0, header); }, true},
      {"data start 0, addresses relative", [&] { return withFields(0, 0); }, false},
      {"data reaching back into the header", [&] { return withFields(header - 2, 0); }, false},
      {"data inside the tables", [&] { return withFields(tableStart, 4); }, false},
      {"data running into the tables", [&] { return withFields(header, tableStart - header - 4); }, false},
      {"a gap before the tables",
       [&] {
         // The tables move 100 bytes up, from 44 to 144, and only the table start in the header
         // changes with them, since the offsets inside the tables are relative to it.
         std::vector<uint8_t> a(plain.begin(), plain.begin() + tableStart);
         a.resize(a.size() + 100, 0xEE);
         a.insert(a.end(), plain.begin() + tableStart, plain.end());
         ArchiveWrite32(&a[12], tableStart + 100);
         return a;
       },
       true},
      {"the tables before the data",
       [&] {
         // The tables now follow the header directly and the data comes last, at 28 + 208 = 236.
         // Both starts change, while A.TXT keeps its address 0.
         std::vector<uint8_t> a(plain.begin(), plain.begin() + header);
         a.insert(a.end(), plain.begin() + tableStart, plain.begin() + tableStart + tableSize);
         const uint32_t dataStart = static_cast<uint32_t>(a.size());
         a.insert(a.end(), plain.begin() + header, plain.begin() + tableStart);
         ArchiveWrite32(&a[8], dataStart);
         ArchiveWrite32(&a[12], header);
         return a;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = c.make();
    // The cases are put together from deciphered bytes and enciphered here at their final
    // positions. Moving enciphered bytes would spoil them: a shift by 100 puts them 100 % 12 = 4
    // key bytes out of step.
    ArchiveCipher(image.data(), image.size(), 0, key);
    const fs::path file = dir.path() / "layout.kya";
    WriteBytes(file, image);
    ArchiveReader r{};
    // The overlapping layouts open too. The overlap belongs to one entry and is refused when that
    // entry is used, so E stays readable in the same archive.
    ASSERT_EQ(ArchiveOpenFile(&r, file.c_str(), nullptr), 0);
    EXPECT_EQ(ReadAll(&r, "DIR\\A.TXT"), c.readable ? text : "<no stream>");
    EXPECT_EQ(ReadAll(&r, "E"), "");  // an empty file overlaps nothing
    uint32_t position = 0, size = 0;
    EXPECT_EQ(ArchiveGetFileInfo(&r, "DIR\\A.TXT", &position, &size) == 0, c.readable);
    ArchiveClose(&r);
    ArchiveReader m{};
    ASSERT_EQ(ArchiveOpenMemory(&m, image.data(), image.size(), nullptr), 0);
    EXPECT_EQ(ArchiveGetFileInfo(&m, "DIR\\A.TXT", &position, &size) == 0, c.readable);
    if (c.readable) {
      // The text can be compared in place because it is stored uncompressed and the image is
      // deciphered while the reader is open; after the close these bytes would be enciphered
      // again.
      EXPECT_EQ(std::string(static_cast<char*>(ArchiveGetImage(&m)) + position, size), text);
    }
    ArchiveClose(&m);
  }
}

}  // namespace
