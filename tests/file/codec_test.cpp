// The archive's block compression: hand-built blocks at the length and distance boundaries,
// damaged blocks, and encoder round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/kya_codec.h"
#include "file/kya_format.h"

namespace {

std::vector<uint8_t> MakeBlock(uint32_t decodedSize, uint8_t escape, const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> block(kBlockHeaderSize + codes.size());
  ArchiveWrite32(block.data(), decodedSize);
  ArchiveWrite32(block.data() + 4, static_cast<uint32_t>(block.size()));
  block[8] = escape;
  for (size_t i = 0; i < codes.size(); ++i) block[kBlockHeaderSize + i] = codes[i];
  return block;
}

// The codes of one match, written the way the format defines them (t shifted past E).
std::vector<uint8_t> MatchCodes(uint8_t escape, uint32_t length, uint32_t distance, int distanceBytes = 0) {
  uint32_t l = length - 4, d = distance - 1;
  if (distanceBytes == 0) distanceBytes = d < 256 ? 1 : d < 65536 ? 2 : 3;
  uint32_t t = ((l & 31) << 3) | (l >= 32 ? 4u : 0u) | static_cast<uint32_t>(distanceBytes - 1);
  std::vector<uint8_t> codes{escape, static_cast<uint8_t>(t >= escape ? t + 1 : t)};
  if (l >= 32) codes.push_back(static_cast<uint8_t>(l >> 5));
  for (int k = 0; k < distanceBytes; ++k) codes.push_back(static_cast<uint8_t>(d >> (8 * k)));
  return codes;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& block, int64_t* result) {
  int64_t size = ArchiveDecode(block.data(), block.size(), nullptr, 0);
  std::vector<uint8_t> out(size > 0 ? static_cast<size_t>(size) : 0);
  *result = ArchiveDecode(block.data(), block.size(), out.data(), out.size());
  return out;
}

// Expected output of literals followed by a match, by a byte-by-byte forward copy.
std::vector<uint8_t> Reference(std::vector<uint8_t> prefix, uint32_t length, uint32_t distance) {
  for (uint32_t i = 0; i < length; ++i) prefix.push_back(prefix[prefix.size() - distance]);
  return prefix;
}

TEST(ArchiveDecode, EscapeTwiceIsOneLiteralEscape) {
  auto block = MakeBlock(3, 0x7E, {0x41, 0x7E, 0x7E, 0x42});
  int64_t result;
  auto out = Decode(block, &result);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x41, 0x7E, 0x42}));
}

TEST(ArchiveDecode, DistanceOneLengthTenRepeatsTheLastByte) {
  std::vector<uint8_t> codes{'Z'};
  auto m = MatchCodes(0x00, 10, 1);
  codes.insert(codes.end(), m.begin(), m.end());
  int64_t result;
  auto out = Decode(MakeBlock(11, 0x00, codes), &result);
  EXPECT_EQ(result, 11);
  EXPECT_EQ(out, std::vector<uint8_t>(11, 'Z'));
}

// Every length and distance boundary of the code: length bits without and with the extension
// byte, the three distance sizes, overlapping and far copies, escape bytes below and above
// the code byte (so the shift past E is exercised both ways).
TEST(ArchiveDecode, LengthAndDistanceBoundaries) {
  struct Case {
    uint32_t length, distance;
  };
  const Case cases[] = {{4, 1},     {35, 1},     {36, 1},      {37, 3},     {8195, 1},      {8195, 7},
                        {4, 256},   {4, 257},    {100, 65536}, {5, 65537},  {4, 1u << 24},  {8195, 1u << 24},
                        {300, 255}, {2000, 999}, {36, 32},     {12, 12},    {17, 16}};
  const uint8_t escapes[] = {0x00, 0x23, 0x80, 0xFE, 0xFF};
  uint32_t state = 7;
  for (uint8_t escape : escapes) {
    for (const Case& c : cases) {
      if (c.distance > 65537 && escape != 0x23) continue;  // the 16 MiB distances once
      SCOPED_TRACE("escape " + std::to_string(escape) + " length " + std::to_string(c.length) + " distance " +
                   std::to_string(c.distance));
      // Literals (none of them the escape byte) enough for the distance, then the match.
      std::vector<uint8_t> prefix(c.distance);
      for (auto& b : prefix) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
        if (b == escape) b ^= 1;
      }
      std::vector<uint8_t> codes = prefix;
      auto m = MatchCodes(escape, c.length, c.distance);
      codes.insert(codes.end(), m.begin(), m.end());
      auto expected = Reference(prefix, c.length, c.distance);
      int64_t result;
      auto out = Decode(MakeBlock(static_cast<uint32_t>(expected.size()), escape, codes), &result);
      ASSERT_EQ(result, static_cast<int64_t>(expected.size()));
      ASSERT_EQ(out, expected);
    }
  }
}

TEST(ArchiveDecode, ReturnsDecodedSizeWithoutDestination) {
  auto block = MakeBlock(123456, 0x00, std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(ArchiveDecode(block.data(), block.size(), nullptr, 0), 123456);
  // No block of 100 code bytes can produce more than 100 * 2049 bytes: refused unread.
  block = MakeBlock(100 * 2049 + 1, 0x00, std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(ArchiveDecode(block.data(), block.size(), nullptr, 0), -1);
}

// Damaged blocks are refused, never read or written past their ends.
TEST(ArchiveDecode, RefusesDamagedBlocks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    size_t destination;  // capacity given
  };
  auto withSize = [](std::vector<uint8_t> b, uint32_t blockSize) {
    ArchiveWrite32(b.data() + 4, blockSize);
    return b;
  };
  auto match1 = MatchCodes(0x00, 4, 1);
  std::vector<uint8_t> a_then_match{'A'};
  a_then_match.insert(a_then_match.end(), match1.begin(), match1.end());
  std::vector<uint8_t> ds3{'A', 0x00, static_cast<uint8_t>(3 + 1), 0, 0, 0, 0};  // t = 3, shifted past E = 0
  const Case cases[] = {
      {"header cut", std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0}, 16},
      {"block size below the header", withSize(MakeBlock(0, 0, {}), 8), 16},
      {"block size beyond the bytes", withSize(MakeBlock(1, 0, {'A'}), 11), 16},
      {"decoded size beyond the destination", MakeBlock(5, 0x00, a_then_match), 4},
      {"escape at the end of the codes", MakeBlock(2, 0x00, {'A', 0x00}), 16},
      {"length extension missing", MakeBlock(40, 0x00, {'A', 0x00, 0x05}), 64},
      {"distance bytes missing", MakeBlock(40, 0x00, {'A', 0x00, 0x02, 0x01}), 64},
      {"distance before the start", MakeBlock(5, 0x00, MatchCodes(0x00, 5, 1)), 16},
      {"distance one beyond the output", MakeBlock(6, 0x00, [] {
         std::vector<uint8_t> c{'A'};
         auto m = MatchCodes(0x00, 5, 2);
         c.insert(c.end(), m.begin(), m.end());
         return c;
       }()), 16},
      {"distance size code 3", MakeBlock(5, 0x00, ds3), 16},
      {"match longer than the decoded size", MakeBlock(3, 0x00, a_then_match), 16},
      {"literals beyond the decoded size", MakeBlock(2, 0x00, {'A', 'B', 'C'}), 16},
      {"codes end before the decoded size", MakeBlock(4, 0x00, {'A', 'B'}), 16},
      {"literal escape beyond the decoded size", MakeBlock(1, 0x00, {'A', 0x00, 0x00}), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.destination);
    EXPECT_EQ(ArchiveDecode(c.block.data(), c.block.size(), out.data(), out.size()), -1);
  }
  EXPECT_EQ(ArchiveDecode(nullptr, 0, nullptr, 0), -1);
}

// ---- encoder --------------------------------------------------------------------------------

std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& data, size_t* blockSize) {
  std::vector<uint8_t> block;
  EXPECT_TRUE(ArchiveEncode(data.data(), data.size(), &block));
  *blockSize = block.size();
  EXPECT_EQ(ArchiveRead32(block.data()), data.size());
  EXPECT_EQ(ArchiveRead32(block.data() + 4), block.size());
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(ArchiveDecode(block.data(), block.size(), out.data(), out.size()), static_cast<int64_t>(data.size()));
  return out;
}

TEST(ArchiveEncode, RoundTripsAndCompressesWhatRepeats) {
  std::mt19937 rng(11);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    double maxRatio;  // block size / data size at most (0: no bound)
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 0});
  cases.push_back({"one byte", {0x42}, 0});
  cases.push_back({"three bytes", {1, 2, 3}, 0});
  cases.push_back({"zeros", std::vector<uint8_t>(100000, 0), 0.01});
  {
    std::vector<uint8_t> noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    cases.push_back({"noise", noise, 1.01});
  }
  {
    // Every byte value present, so the escape byte itself must be written as E E.
    std::vector<uint8_t> all;
    for (int r = 0; r < 40; ++r)
      for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v));
    cases.push_back({"every byte value, repeated", all, 0.1});
  }
  {
    std::string text;
    const char* words[] = {"frame ", "matrix ", "mesh ", "{ ", "} ", "0.000000, ", "1.000000; ", "\r\n"};
    while (text.size() < 200000) text += words[rng() % 8];
    cases.push_back({"text", std::vector<uint8_t>(text.begin(), text.end()), 0.45});
  }
  {
    // A 1 MiB random block seen twice: matches at distances near 2^20, three distance bytes.
    std::vector<uint8_t> twice(1 << 20);
    for (auto& b : twice) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> copy = twice;
    twice.insert(twice.end(), copy.begin(), copy.end());
    cases.push_back({"far repeat", twice, 0.52});
  }
  {
    // Long runs and short periods: maximal lengths and overlapping copies.
    std::vector<uint8_t> runs;
    for (int r = 0; r < 50; ++r) runs.insert(runs.end(), 10000 + r, static_cast<uint8_t>(r * 5));
    for (int r = 0; r < 3000; ++r) runs.push_back(static_cast<uint8_t>("abc"[r % 3]));
    cases.push_back({"runs", runs, 0.01});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t blockSize = 0;
    EXPECT_EQ(RoundTrip(c.data, &blockSize), c.data);
    if (c.maxRatio > 0) {
      EXPECT_LE(static_cast<double>(blockSize), c.maxRatio * static_cast<double>(c.data.size()));
    }
  }
}

TEST(ArchiveEncode, ChoosesTheRarestByteAsEscape) {
  std::vector<uint8_t> data(5000, 'a');
  for (int v = 0; v < 256; ++v)
    if (v != 0x37) data.push_back(static_cast<uint8_t>(v));
  std::vector<uint8_t> block;
  ASSERT_TRUE(ArchiveEncode(data.data(), data.size(), &block));
  EXPECT_EQ(block[8], 0x37);
}

}  // namespace
