// The tracked allocator: block headers and their copies, the list, the traces and the dump,
// refused sizes, and damaged blocks (which end the process).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "core_test_support.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"

namespace {

using coretest::LogTest;

using MemoryTest = LogTest;

// Formats a pointer the way the dump prints it, so a test can search the log for it: "addr:" and
// 16 lower-case hex digits, padded with zeros. 0x1234 becomes "addr:0000000000001234".
std::string Address(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "addr:%016llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

// The search resumes one character behind the start of the last match, so overlapping matches
// count too: "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Allocates one 24-byte block per case, keeps them all alive, and reads the headers directly. The
// totals are compared as differences, so blocks that were live before the test do not matter.
TEST_F(MemoryTest, BlocksCarryTheirCallerAndGuardCopies) {
  int64_t sizeBefore;
  int blocksBefore;
  MemGetTotals(&sizeBefore, &blocksBefore);
  struct {
    const char* file;
    int line;
    const char* stored;
  } cases[] = {
      {"short.cpp", 12, "short.cpp"},
      {"abcdefghijklmnopqrst", 7, "fghijklmnopqrst"},  // 20 characters: the last 15
      {"abcdefghijklmno", 3, "abcdefghijklmno"},       // 15 characters
      {nullptr, -1, ""},
      {"wrap.cpp", 70000, "wrap.cpp"},
  };
  std::vector<void*> blocks;
  for (const auto& c : cases) {
    void* p = MemAlloc(24, c.file, c.line);
    ASSERT_NE(p, nullptr);
    // Data must start on a 16-byte boundary although two headers lie in front of it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    MemBlockHeader* header = MemBlockOf(p);
    EXPECT_STREQ(header->fileName, c.stored);
    // The header keeps 16 bits of the line number: 70000 is stored as 70000 - 65536 = 4464, and -1
    // as 65535.
    EXPECT_EQ(header->line, static_cast<uint16_t>(c.line));
    EXPECT_EQ(header->size, 24);
    // Copy 1 right behind the header, copy 2 right behind the data.
    EXPECT_EQ(std::memcmp(header, reinterpret_cast<char*>(header) + MEM_HEADER_BYTES, MEM_HEADER_BYTES), 0);
    // The trailer starts at the first byte behind the requested 24, with no padding, so an overrun
    // by a single byte already hits it.
    EXPECT_EQ(std::memcmp(header, static_cast<char*>(p) + 24, MEM_HEADER_BYTES), 0);
    if (!blocks.empty()) {
      // The sum is cut to 16 bits before comparing, since 65535 is followed by 0. No other tracked
      // allocation may come between two rounds, or the serials would not be consecutive.
      EXPECT_EQ(header->serial, static_cast<uint16_t>(MemBlockOf(blocks.back())->serial + 1));
    }
    blocks.push_back(p);
  }
  int64_t size;
  int count;
  MemGetTotals(&size, &count);
  // The total counts the requested data bytes, 24 * 5 = 120, without the headers and trailers.
  EXPECT_EQ(size, sizeBefore + 24 * 5);
  EXPECT_EQ(count, blocksBefore + 5);
  CheckAllMemoryBlocks();
  for (void* p : blocks) MemFree(p);
  // Freeing null must leave the totals alone; the comparison below would show a block counted off
  // twice.
  MemFree(nullptr);
  MemGetTotals(&size, &count);
  EXPECT_EQ(size, sizeBefore);
  EXPECT_EQ(count, blocksBefore);
}

TEST_F(MemoryTest, ZeroedAllocation) {
  unsigned char* p = static_cast<unsigned char*>(MemAllocZeroed(300, "z", 1));
  ASSERT_NE(p, nullptr);
  // ASSERT ends the test at the first byte that is not zero, instead of reporting up to 300
  // failures.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
  MemFree(p);
}

TEST_F(MemoryTest, RefusedSizes) {
  int64_t sizeBefore;
  int blocksBefore;
  MemGetTotals(&sizeBefore, &blocksBefore);
  // The last value is the smallest size that no longer fits: with MEM_BLOCK_OVERHEAD added it
  // comes to INT_MAX + 1, which would overflow an int. The same limit has to hold for all three
  // entry points.
  for (int size : {-1, INT_MIN, INT_MAX, INT_MAX - MEM_BLOCK_OVERHEAD + 1}) {
    EXPECT_EQ(MemAlloc(size, "bad", 1), nullptr) << size;
    EXPECT_EQ(MemAllocZeroed(size, "bad", 1), nullptr) << size;
    EXPECT_EQ(MemRealloc(nullptr, size, "bad", 1), nullptr) << size;
  }
  char* p = static_cast<char*>(MemAlloc(8, "keep", 1));
  // Eight bytes take in the terminator, so the text can be compared as a string after the refused
  // call.
  std::memcpy(p, "1234567", 8);
  EXPECT_EQ(MemRealloc(p, -8, "bad", 2), nullptr);
  EXPECT_STREQ(p, "1234567");  // the old block stays valid
  CheckAllMemoryBlocks();
  MemFree(p);
  int64_t size;
  int count;
  MemGetTotals(&size, &count);
  // A refused request must not have been counted before it was turned down.
  EXPECT_EQ(size, sizeBefore);
  EXPECT_EQ(count, blocksBefore);
}

TEST_F(MemoryTest, Reallocation) {
  SetMemoryTraceSize(1000000);  // nothing traced
  char* a = static_cast<char*>(MemAlloc(10, "a", 1));
  char* b = static_cast<char*>(MemAlloc(10, "b", 2));
  // The ten digits fill the block without a terminator, which is why the checks below use memcmp
  // and not a string comparison.
  std::memcpy(b, "0123456789", 10);
  // Copied out now, because the reallocation rewrites this very header in place and the old serial
  // would be gone.
  uint16_t serial = MemBlockOf(b)->serial;

  // Same size: same address, new serial, new name and line.
  char* same = static_cast<char*>(MemRealloc(b, 10, "same", 3));
  EXPECT_EQ(same, b);
  EXPECT_NE(MemBlockOf(same)->serial, serial);
  EXPECT_STREQ(MemBlockOf(same)->fileName, "same");
  EXPECT_EQ(MemBlockOf(same)->line, 3);

  // Growing keeps the data and clears what was added (where the old trailer lay).
  char* grown = static_cast<char*>(MemRealloc(same, 5000, "grow", 4));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  for (int i = 10; i < 5000; ++i) ASSERT_EQ(grown[i], 0) << i;
  EXPECT_EQ(MemBlockOf(grown)->size, 5000);
  // The neighbours were re-linked to the moved block.
  EXPECT_EQ(MemBlockOf(grown)->older, MemBlockOf(a));
  // Links run both ways: the older neighbour must point at the new address as well, or walking the
  // list would enter freed memory.
  EXPECT_EQ(MemBlockOf(a)->newer, MemBlockOf(grown));
  CheckAllMemoryBlocks();

  char* shrunk = static_cast<char*>(MemRealloc(grown, 4, "shrink", 5));
  EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
  // Until now the resized block was the newest and had a neighbour on one side only. This block
  // gives it a newer one, so the next move has to mend the links on both sides.
  char* c = static_cast<char*>(MemAlloc(1, "c", 6));
  char* moved = static_cast<char*>(MemRealloc(shrunk, 100000, "again", 7));
  EXPECT_EQ(MemBlockOf(c)->older, MemBlockOf(moved));
  EXPECT_EQ(MemBlockOf(moved)->newer, MemBlockOf(c));
  CheckAllMemoryBlocks();
  int64_t size;
  int count;
  // Taken before the three frees, so the difference is what the blocks counted for: 10 + 100000 +
  // 1 bytes. The intermediate sizes 5000 and 4 must have dropped out again.
  MemGetTotals(&size, &count);
  MemFree(a);
  MemFree(moved);
  MemFree(c);
  int64_t sizeAfter;
  int countAfter;
  MemGetTotals(&sizeAfter, &countAfter);
  EXPECT_EQ(size - sizeAfter, 10 + 100000 + 1);
  EXPECT_EQ(count - countAfter, 3);
}

TEST_F(MemoryTest, HeapFailureWritesTheDumpAndReturnsNull) {
  void* live = MemAlloc(5, "live", 1);
  int64_t sizeBefore;
  int blocksBefore;
  MemGetTotals(&sizeBefore, &blocksBefore);
  // Starts the log afresh so that the dump stands at its very beginning, which the check for
  // position 0 relies on.
  StartLogFile();
  // Makes the next heap allocation fail, once: the allocation of "kept" further down succeeds
  // without the setting being cleared.
  PlatformTestFailHeapAlloc(0, 1);
  EXPECT_EQ(MemAlloc(10, "fails", 2), nullptr);
  std::string log = Log();
  EXPECT_EQ(log.find("0:\r\n0:Alloc memory dump\r\n"), 0u) << log;
  EXPECT_NE(log.find("file:live"), std::string::npos) << log;
  // The failed block must not be in the list that the dump walks.
  EXPECT_EQ(log.find("file:fails"), std::string::npos) << log;

  // A failed reallocation keeps the old block as it was.
  char* kept = static_cast<char*>(MemAlloc(8, "kept", 3));
  std::memcpy(kept, "abcdefg", 8);
  PlatformTestFailHeapAlloc(0, 1);
  EXPECT_EQ(MemRealloc(kept, 4000, "grow", 4), nullptr);
  PlatformTestFailHeapAlloc(0, 0);
  EXPECT_STREQ(kept, "abcdefg");
  EXPECT_STREQ(MemBlockOf(kept)->fileName, "kept");
  CheckAllMemoryBlocks();
  MemFree(kept);
  int64_t size;
  int count;
  MemGetTotals(&size, &count);
  // "live" is still allocated here and was already counted in the first totals, so equal values
  // mean that neither failed call left anything behind.
  EXPECT_EQ(size, sizeBefore);
  EXPECT_EQ(count, blocksBefore);
  MemFree(live);
}

TEST_F(MemoryTest, SerialNumbersWrapAt16Bits) {
  // Only blocks of exactly this size are traced. The loop below allocates 2 bytes at a time, so
  // its 65535 rounds write no trace lines.
  SetMemoryTraceSize(1);
  void* first = MemAlloc(1, "w", 1);
  uint16_t start = MemBlockOf(first)->serial;
  // One serial is used per allocation and none per free. With a start of 100 the loop uses 101 to
  // 65535 and then 0 to 99, so the next block gets 100 again.
  for (int i = 0; i < 65535; ++i) MemFree(MemAlloc(2, "w", 1));
  void* last = MemAlloc(1, "w", 1);
  EXPECT_EQ(MemBlockOf(last)->serial, start);
  MemFree(first);
  MemFree(last);
}

TEST_F(MemoryTest, DumpListsLiveBlocksNewestFirst) {
  void* a = MemAlloc(1, "fileA", 10);
  void* b = MemAlloc(2, "fileB", 20);
  void* c = MemAlloc(3, "fileC", 30);
  // Takes the block out of the middle of the list; the dump must get from the third block straight
  // to the first.
  MemFree(b);
  StartLogFile();
  DumpAllocatedMemory();
  std::string log = Log();
  size_t atA = log.find("fileA"), atC = log.find("fileC");
  ASSERT_NE(atA, std::string::npos);
  ASSERT_NE(atC, std::string::npos);
  EXPECT_LT(atC, atA);
  EXPECT_EQ(log.find("fileB"), std::string::npos);
  EXPECT_EQ(log.find("0:\r\n0:Alloc memory dump\r\n"), 0u);
  EXPECT_NE(log.find(Address(a)), std::string::npos);  // the whole 64-bit address
  EXPECT_NE(log.find(Address(c)), std::string::npos);
  EXPECT_NE(log.find("\tTotal size:"), std::string::npos);
  // The last six characters are the end of the totals line and an empty log line, "0:" being the
  // prefix the log puts before a line.
  EXPECT_EQ(log.substr(log.size() - 6), "\r\n0:\r\n");
  MemFree(a);
  MemFree(c);
}

TEST_F(MemoryTest, BlockLineShowsTheFirstSixteenBytes) {
  SetMemoryTraceSize(200);
  unsigned char* p = static_cast<unsigned char*>(MemAlloc(200, "dump.cpp", 42));
  // Bytes 14 and 15, 0x01 and 0x80, are not printable: the text part shows dots for them while the
  // hex part keeps their values. 'Z' is the 16th byte and the last one shown.
  std::memcpy(p, "ABCDEFGHIJKLM\x01\x80Z-rest-is-not-shown", 33);
  // Started after the allocation, so the trace of the free is the only line in the log.
  StartLogFile();
  MemFree(p);
  std::string log = Log();
  // One trace: "mem free  " and the block line, with the serial and address in it.
  std::regex line(
      "0:mem free  \tsize:       200\\(     0\\.195kb\\)  file:dump\\.cpp {18}  line:42     ID:"
      "[0-9]+ *  addr:[0-9a-f]{16}  data:<ABCDEFGHIJKLM\\.\\.Z> \\[41 42 43 44 45 46 47 48 49 4a 4b 4c "
      "4d 01 80 5a\\]\r\n");
  // regex_match has to cover the whole log, so a second line would fail the test too. The size
  // part follows from 200 / 1024 = 0.195.
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(MemoryTest, ZeroSizedBlocksAreTracedByDefault) {
  void* p = MemAlloc(0, "empty", 1);
  ASSERT_NE(p, nullptr);
  MemFree(p);
  std::string log = Log();
  EXPECT_EQ(Count(log, "mem alloc  \tsize:         0"), 1) << log;
  EXPECT_EQ(Count(log, "mem free  \tsize:         0"), 1) << log;
  EXPECT_NE(log.find("data:<> ]\r\n"), std::string::npos) << log;  // "]" over the "["
  void* q = MemAlloc(5, "five", 1);
  MemFree(q);
  // The log must be unchanged after a block of 5 bytes came and went.
  EXPECT_EQ(Log(), log);  // other sizes are not traced
}

TEST_F(MemoryTest, TracingEverythingEndsAndCountsEachOperationOnce) {
  SetMemoryTraceAll(1);
  SetMemoryPrintTotals(1);
  SetMemoryCheckEachTime(1);
  // Trace lines are longer than the log's internal buffer; writing them must not allocate
  // (and trace, and write, and allocate ...).
  void* p = MemAlloc(64, "traced", 1);
  // The trace shows one reallocation; it must not also appear as an allocation and a free, which
  // the counts below would reveal.
  p = MemRealloc(p, 128, "traced", 2);
  MemFree(p);
  std::string log = Log();
  EXPECT_EQ(Count(log, "mem alloc  "), 1) << log;
  EXPECT_EQ(Count(log, "mem realloc  "), 1) << log;
  EXPECT_EQ(Count(log, "mem free  "), 1) << log;
  EXPECT_EQ(Count(log, "\tTotal size:"), 3) << log;
  EXPECT_EQ(Count(log, "file:traced"), 3) << log;
  // Three operations with two lines apiece, the trace and the totals.
  EXPECT_EQ(Count(log, "\r\n"), 6) << log;

  // A long line of someone else takes a tracked work buffer: traced like any block.
  StartLogFile();
  std::string longLine(300, 'L');
  LogWrite((longLine + "\n").c_str());
  // Switched off before the log is read, so nothing allocated from here on can add to the counts.
  SetMemoryTraceAll(0);
  SetMemoryPrintTotals(0);
  SetMemoryCheckEachTime(0);
  log = Log();
  EXPECT_EQ(Count(log, "mem alloc  \tsize:       603"), 1) << log;  // 301 bytes, twice, and one
  EXPECT_EQ(Count(log, "mem free  \tsize:       603"), 1) << log;
  EXPECT_EQ(Count(log, longLine + "\r\n"), 1) << log;
}

TEST_F(MemoryTest, BlocksFromManyThreads) {
  // No block here has this size, so the threads run without writing traces.
  SetMemoryTraceSize(1 << 30);
  int64_t sizeBefore;
  int blocksBefore;
  MemGetTotals(&sizeBefore, &blocksBefore);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([t] {
      std::vector<void*> held;
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 1 to 100 and differ between threads: round 15 of thread 3 asks for 1 +
        // (105 + 3) % 100 = 9 bytes.
        held.push_back(MemAlloc(1 + (i * 7 + t) % 100, "thread", t));
        if (i % 3 == 0) held.back() = MemRealloc(held.back(), 50, "thread", t);
        if (held.size() > 16) {
          // Freeing the oldest of about 16 held blocks unlinks it from between blocks that may
          // belong to other threads, so the list is changed in many places at once.
          MemFree(held.front());
          held.erase(held.begin());
        }
      }
      for (void* p : held) MemFree(p);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Checked after the threads have ended: a link or copy written without the lock would show up
  // here, and a lost update in the totals below.
  CheckAllMemoryBlocks();
  int64_t size;
  int count;
  MemGetTotals(&size, &count);
  EXPECT_EQ(size, sizeBefore);
  EXPECT_EQ(count, blocksBefore);
}

// ---- damaged blocks ---------------------------------------------------------------------------

class MemoryDeathTest : public LogTest {
 protected:
  void SetUp() override {
    // In this style the death test starts the program anew and runs the test again up to the
    // statement. The child therefore has blocks of its own, and damage done inside the statement
    // does not reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogTest::SetUp();
    SetMemoryTraceSize(1 << 30);
  }
  // The log the dead child left behind.
  void ExpectReport(const std::string& log) {
    // Holds what the damage cases share: the message that the block information below is broken
    // and the program is being ended, then the front header and copy 1. The trailer's dump, HEAD
    // TEMP2, is checked by the tests that expect it.
    EXPECT_NE(log.find("以下のメモリ確保情報が破損しました、強制終了します\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HEAD  BASE:"), std::string::npos) << log;
    EXPECT_NE(log.find("HEAD TEMP1:"), std::string::npos) << log;
  }
};

TEST_F(MemoryDeathTest, OneBytePastTheEndIsReportedAtFree) {
  char* p = static_cast<char*>(MemAlloc(10, "over", 1));
  // Index 10 is the first byte behind the data and so the first byte of the trailer, where the
  // copied file name begins.
  EXPECT_DEATH(
      {
        p[10] = 0x5A;
        MemFree(p);
      },
      "");
  std::string log = Log();
  ExpectReport(log);
  // Three hex lines of the header's bytes, groups of four bytes, four spaces every 16.
  std::regex hex("0:HEAD TEMP2:([0-9a-f]{8}  [0-9a-f]{8}  [0-9a-f]{8}  [0-9a-f]{8}    ){2}"
                 "[0-9a-f]{8}  [0-9a-f]{8}  [0-9a-f]{8}  [0-9a-f]{8}\r\n");
  EXPECT_TRUE(std::regex_search(log, hex)) << log;
  // The overwritten byte leads the trailer's hex dump, and the same byte turns "over" into "Zver"
  // in the text line below.
  EXPECT_NE(log.find("HEAD TEMP2:5a"), std::string::npos) << log;
  // The block line and the lines of the two copies, the trailer's with its damaged name.
  EXPECT_EQ(Count(log, "file:over"), 2) << log;
  EXPECT_EQ(Count(log, "file:Zver"), 1) << log;
  MemFree(p);  // in this process the block is intact
}

// The header in front still says 10 bytes, but copy 1 claims almost 2 GB. Looking for the trailer
// by that size would read far outside the block, so the mismatch must be noticed first.
TEST_F(MemoryDeathTest, UnderrunThatChangesTheCopiedSizeIsReportedNotFollowed) {
  char* p = static_cast<char*>(MemAlloc(10, "under", 1));
  // Copy 1's size field lies MEM_HEADER_BYTES - offsetof(size) bytes in front of the data.
  EXPECT_DEATH(
      {
        int32_t huge = 0x7FFFFF00;
        std::memcpy(p - MEM_HEADER_BYTES + offsetof(MemBlockHeader, size), &huge, sizeof(huge));
        MemFree(p);
      },
      "");
  std::string log = Log();
  ExpectReport(log);
  EXPECT_NE(log.find("HEAD TEMP2:"), std::string::npos) << log;
}

// Here the front header itself is damaged. A trailer sought with its size of -5 would lie in front
// of the data, while copy 1 still holds the right size, 10.
TEST_F(MemoryDeathTest, DamagedFrontSizeFallsBackToTheCopy) {
  char* p = static_cast<char*>(MemAlloc(10, "front", 1));
  EXPECT_DEATH(
      {
        int32_t huge = -5;
        std::memcpy(reinterpret_cast<char*>(MemBlockOf(p)) + offsetof(MemBlockHeader, size), &huge, sizeof(huge));
        MemFree(p);
      },
      "");
  ExpectReport(Log());
}

TEST_F(MemoryDeathTest, TheNextAllocationDoesNotHideAnOverrunOfTheNewestBlock) {
  // Linking a new block refreshes the previous newest block's copies; that block is checked
  // first, so its damaged trailer is reported instead of being rewritten.
  char* newest = static_cast<char*>(MemAlloc(6, "newest", 1));
  // Flipping a bit changes the byte whatever it held. It is the first letter of the trailer's file
  // name, so "file:newest" in the log comes from a copy that is still whole.
  EXPECT_DEATH(
      {
        newest[6] ^= 0x40;
        MemAlloc(1, "next", 2);
      },
      "");
  ExpectReport(Log());
  EXPECT_NE(Log().find("file:newest"), std::string::npos);
  struct Case {
    const char* name;
    void (*operation)(char* neighbour, char* target);
  } cases[] = {
      {"free", [](char*, char* target) { MemFree(target); }},
      {"realloc", [](char*, char* target) { MemRealloc(target, 500, "grown", 3); }},
      {"realloc-self", [](char* neighbour, char*) { MemRealloc(neighbour, 9, "self", 3); }},
  };
  for (const Case& c : cases) {
    // A fresh log per case, so that "file:neighbour" cannot be left over from the round before.
    StartLogFile();
    // Allocated just before the target, so it is the target's older neighbour. Freeing or moving
    // the target rewrites the neighbour's links and copies; the third case resizes the damaged
    // block itself.
    char* neighbour = static_cast<char*>(MemAlloc(3, "neighbour", 1));
    char* target = static_cast<char*>(MemAlloc(3, "target", 1));
    EXPECT_DEATH(
        {
          neighbour[3] ^= 0x40;
          c.operation(neighbour, target);
        },
        "")
        << c.name;
    EXPECT_NE(Log().find("file:neighbour"), std::string::npos) << c.name;
    MemFree(target);
    MemFree(neighbour);
  }
  MemFree(newest);
}

TEST_F(MemoryDeathTest, CheckingEveryTimeFindsDamageInAnotherBlock) {
  char* damaged = static_cast<char*>(MemAlloc(4, "victim", 1));
  // Separates the victim from the newest end of the list. A new block is linked to the spacer, so
  // the victim is neither rewritten nor checked on the way.
  char* spacer = static_cast<char*>(MemAlloc(4, "spacer", 1));
  // Without the setting, damage in a block that no operation touches goes unseen.
  damaged[4] ^= 0x01;
  // Must pass although the victim's trailer is damaged at this moment. The same flip on the next
  // line restores the byte, since x ^ 1 ^ 1 = x.
  MemFree(MemAlloc(8, "innocent", 2));
  damaged[4] ^= 0x01;
  SetMemoryCheckEachTime(1);
  EXPECT_DEATH(
      {
        damaged[4] ^= 0x01;
        MemFree(MemAlloc(8, "innocent", 2));
      },
      "");
  std::string log = Log();
  ExpectReport(log);
  EXPECT_NE(log.find("file:victim"), std::string::npos) << log;
  SetMemoryCheckEachTime(0);
  // The flip inside the statement happened in the child, so both blocks are whole here and can be
  // freed normally.
  MemFree(spacer);
  MemFree(damaged);
}

}  // namespace
