// The archive's block compression: an LZ code stream with one escape byte.
//
// A block is: decoded size (4 bytes), block size including the 9 header bytes (4), escape
// byte E (1), codes. A byte other than E is a literal; E E is a literal E; E t (t != E) is a
// match, t taken one lower when it is above E:
//   length - 4 = (t >> 3) | (bit 2 of t ? next byte << 5 : 0)      4 .. 8195
//   distance - 1 = the next (t & 3) + 1 bytes, little-endian        1 .. 2^24
// and a match copies forward byte by byte (it may overlap what it writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes block (blockCapacity bytes available) into destination (destinationCapacity bytes).
// Without a destination it only returns the decoded size. Returns the decoded size, or -1
// when the block is damaged: a header that does not fit, a block size below 9 or beyond the
// bytes given, a decoded size beyond the destination, codes that run past the block,
// distances before the start of the output, the distance size code 3, or a code stream that
// does not produce exactly the decoded size.
int64_t ArchiveDecode(const void* block, size_t blockCapacity, void* destination, size_t destinationCapacity);

// Encodes size bytes into a block (hash-chain match search with one step of lazy matching;
// the escape byte is the rarest byte of the data). Fails (false) for data of 2 GiB or more.
bool ArchiveEncode(const void* data, size_t size, std::vector<uint8_t>* block);
