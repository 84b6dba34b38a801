// The archive's block compression: decoder (used by the reader) and encoder (used by the
// archive writer).
#include "file/kya_codec.h"

#include <cstring>

#include "file/kya_format.h"

namespace {

// Copies length bytes from distance bytes behind out, with the result of a byte-by-byte
// forward copy. The caller has checked that both ends lie inside the output.
inline void CopyMatch(uint8_t* out, size_t distance, size_t length, size_t slack) {
  const uint8_t* from = out - distance;
  // The last eight-byte store may run up to 7 bytes past length (length 9 writes 16), so slack
  // must cover the overshoot; later codes overwrite those bytes.
  if (distance >= 8 && slack >= length + 8) {
    // Eight bytes at a time never reads what this copy has not written yet.
    for (size_t done = 0; done < length; done += 8) {
      uint64_t v;
      std::memcpy(&v, from + done, 8);
      std::memcpy(out + done, &v, 8);
    }
    return;
  }
  if (distance >= length) {
    std::memcpy(out, from, length);
    return;
  }
  // Overlapping: the bytes behind from repeat with period distance; copy distance bytes,
  // then twice as many from the same start, and so on, each piece clear of its source.
  size_t piece = distance;
  // With distance 3 and length 10 the pieces are 3, 6 and a final 1.
  while (length > piece) {
    std::memcpy(out, from, piece);
    out += piece;
    length -= piece;
    piece *= 2;
  }
  std::memcpy(out, from, length);
}

}  // namespace

int64_t ArchiveDecode(const void* block, size_t blockCapacity, void* destination, size_t destinationCapacity) {
  if (!block || blockCapacity < kBlockHeaderSize) return -1;
  const uint8_t* b = static_cast<const uint8_t*>(block);
  uint32_t decodedSize = ArchiveRead32(b);
  uint32_t blockSize = ArchiveRead32(b + 4);
  const uint8_t escape = b[8];
  // Has to precede the expansion check below, whose subtraction would wrap for a block size under
  // 9.
  if (blockSize < kBlockHeaderSize || blockSize > blockCapacity) return -1;
  if (decodedSize > 0x7FFFFFFFu) return -1;
  // Also guards the size-only call: a 10-byte block has one code byte and so cannot claim more
  // than 2049 decoded bytes.
  if (decodedSize > static_cast<uint64_t>(blockSize - kBlockHeaderSize) * kMaxExpansionPerCodeByte) return -1;
  if (!destination) return decodedSize;
  if (decodedSize > destinationCapacity) return -1;

  const uint8_t* src = b + kBlockHeaderSize;
  const uint8_t* const srcEnd = b + blockSize;
  uint8_t* const outStart = static_cast<uint8_t*>(destination);
  uint8_t* out = outStart;
  uint8_t* const outEnd = outStart + decodedSize;

  while (src < srcEnd) {
    // A run of literals up to the next escape byte.
    const uint8_t* esc = static_cast<const uint8_t*>(std::memchr(src, escape, static_cast<size_t>(srcEnd - src)));
    const uint8_t* runEnd = esc ? esc : srcEnd;
    size_t run = static_cast<size_t>(runEnd - src);
    if (run) {
      if (run > static_cast<size_t>(outEnd - out)) return -1;
      std::memcpy(out, src, run);
      out += run;
      src = runEnd;
      // Without another escape the run reached the block's end; otherwise src now stands on the
      // escape byte.
      if (!esc) break;
    }
    if (srcEnd - src < 2) return -1;
    uint32_t t = src[1];
    src += 2;
    if (t == escape) {
      if (out == outEnd) return -1;
      *out++ = escape;
      continue;
    }
    // Undoes the encoder's shift, which keeps a match code from looking like a doubled escape.
    // With escape 0x20, a stored 0x21 means 0x20.
    if (t > escape) --t;
    size_t length = t >> 3;
    if (t & 4) {
      if (src >= srcEnd) return -1;
      length |= static_cast<size_t>(*src++) << 5;
    }
    // For t = 0x2D and a next byte of 2, the length is (5 | 64) + 4 = 73, followed by two distance
    // bytes.
    length += kMatchMinLength;
    uint32_t distanceBytes = (t & 3) + 1;
    if (distanceBytes == 4) return -1;
    if (static_cast<size_t>(srcEnd - src) < distanceBytes) return -1;
    size_t distance = src[0];
    if (distanceBytes >= 2) distance |= static_cast<size_t>(src[1]) << 8;
    if (distanceBytes >= 3) distance |= static_cast<size_t>(src[2]) << 16;
    src += distanceBytes;
    distance += 1;
    // Only bytes already produced can be a source, so a block cannot begin with a match.
    if (distance > static_cast<size_t>(out - outStart)) return -1;
    size_t slack = static_cast<size_t>(outEnd - out);
    if (length > slack) return -1;
    CopyMatch(out, distance, length, slack);
    out += length;
  }
  // A stream that ends early fails here, with the destination already partly written.
  if (out != outEnd) return -1;
  return decodedSize;
}

// ---- encoder --------------------------------------------------------------------------------
namespace {

constexpr int kHashBits = 17;
constexpr uint32_t kWindowBits = 22;  // searches reach back at most 4 MiB
constexpr int kChainDepth = 48;
constexpr size_t kNiceLength = 258;

inline uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  // The top 17 bits of the product index head_.
  return (v * 2654435761u) >> (32 - kHashBits);
}

inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    uint64_t d = x ^ y;
    // The lowest set bit lies in the first differing byte on a little-endian machine: bit 19 gives
    // 19 >> 3 = 2 more equal bytes. The zero test matters because the count is undefined for 0.
    if (d) return n + (static_cast<size_t>(__builtin_ctzll(d)) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Bytes a match takes: escape, t, an extra length byte from length 36 up, and the distance. Four
// bytes at distance 300 cost 4, a gain of 0, so they stay literals.
inline int MatchCost(size_t length, size_t distance) {
  size_t d = distance - 1;
  return 2 + (length - kMatchMinLength >= 32 ? 1 : 0) + (d < 256 ? 1 : d < 65536 ? 2 : 3);
}

struct Match {
  size_t length = 0;
  size_t distance = 0;
  int gain = 0;  // bytes saved against literals
};

// Hash-chain search: head_ holds the newest position for each hash and prev_, a ring indexed by
// position, links to older ones. Positions must be inserted in rising order, and Find(i) must run
// before Insert(i), or it meets itself at distance 0 and stops.
class Encoder {
 public:
  Encoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
    uint32_t bits = 1;
    while (bits < kWindowBits && (size_t{1} << bits) < size) ++bits;
    // A power of two, so that window_ - 1 works as the ring mask; 1000 bytes of input give 1024.
    window_ = size_t{1} << bits;
    head_.assign(size_t{1} << kHashBits, -1);
    prev_.assign(window_, -1);
  }

  void Insert(size_t i) {
    // The last three positions have no four bytes to hash.
    if (i + 4 > size_) return;
    uint32_t h = Hash4(in_ + i);
    prev_[i & (window_ - 1)] = head_[h];
    head_[h] = static_cast<int32_t>(i);
  }

  Match Find(size_t i) const {
    Match best;
    if (i + kMatchMinLength > size_) return best;
    size_t limit = size_ - i;
    if (limit > kMatchMaxLength) limit = kMatchMaxLength;
    int32_t candidate = head_[Hash4(in_ + i)];
    for (int depth = 0; depth < kChainDepth && candidate >= 0; ++depth) {
      size_t c = static_cast<size_t>(candidate);
      size_t distance = i - c;
      // A position's ring slot is reused window_ positions later, so links that far back are
      // stale; older candidates would only be farther.
      if (distance == 0 || distance >= window_ || distance > kMatchMaxDistance) break;
      // A longer match must also agree at this byte, so one comparison discards most hopeless
      // candidates.
      if (best.length < limit && in_[c + best.length] == in_[i + best.length]) {
        size_t length = MatchLength(in_ + c, in_ + i, limit);
        if (length >= kMatchMinLength) {
          int gain = static_cast<int>(length) - MatchCost(length, distance);
          // Candidates come newest first, so a tie keeps the nearer one.
          if (gain > best.gain) {
            best.length = length;
            best.distance = distance;
            best.gain = gain;
            if (length >= kNiceLength) break;
          }
        }
      }
      int32_t next = prev_[c & (window_ - 1)];
      if (next >= candidate) break;  // the ring has been overwritten further back
      candidate = next;
    }
    return best;
  }

 private:
  const uint8_t* in_;
  size_t size_;
  size_t window_;
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;
};

}  // namespace

bool ArchiveEncode(const void* data, size_t size, std::vector<uint8_t>* block) {
  // The limit also keeps every position within the int32_t chains.
  if (size > 0x7FFFFFFFu || !block) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);

  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[in[i]];
  uint8_t escape = 0;
  for (int c = 1; c < 256; ++c)
    if (counts[c] < counts[escape]) escape = static_cast<uint8_t>(c);

  std::vector<uint8_t>& out = *block;
  out.clear();
  out.reserve(size + size / 32 + kBlockHeaderSize + 16);
  // Space for the header, filled in at the end once the block size is known.
  out.resize(kBlockHeaderSize);

  Encoder encoder(in, size);
  auto literal = [&](uint8_t c) {
    out.push_back(c);
    if (c == escape) out.push_back(escape);
  };

  size_t i = 0;
  Match pending;  // the match found at i by the previous look-ahead, if any
  bool havePending = false;
  while (i < size) {
    // The look-ahead result is still valid, as nothing has been inserted since it was found.
    Match m = havePending ? pending : encoder.Find(i);
    havePending = false;
    if (m.gain <= 0) {
      literal(in[i]);
      encoder.Insert(i);
      ++i;
      continue;
    }
    // One step of lazy matching: a better match one byte later wins over this one.
    encoder.Insert(i);
    // Position i is already inserted, so the look-ahead can match at distance 1, as in a run of
    // equal bytes.
    if (m.length < kNiceLength && i + 1 < size) {
      Match next = encoder.Find(i + 1);
      if (next.gain > m.gain + 1) {
        literal(in[i]);
        ++i;
        pending = next;
        havePending = true;
        continue;
      }
    }
    size_t l = m.length - kMatchMinLength;
    size_t d = m.distance - 1;
    uint32_t distanceCode = d < 256 ? 0 : d < 65536 ? 1 : 2;
    // Length 73 at distance 300 gives l = 69, d = 299 and t = 40 | 4 | 1 = 0x2D, then length byte
    // 2 and distance bytes 43 and 1.
    uint32_t t = static_cast<uint32_t>(((l & 31) << 3) | (l >= 32 ? 4 : 0) | distanceCode);
    out.push_back(escape);
    // Distance code 3 is never produced, so t is at most 254 and the increment still fits a byte.
    out.push_back(static_cast<uint8_t>(t >= escape ? t + 1 : t));
    if (l >= 32) out.push_back(static_cast<uint8_t>(l >> 5));
    for (uint32_t k = 0; k <= distanceCode; ++k) out.push_back(static_cast<uint8_t>(d >> (8 * k)));
    // Starts at 1 because i itself was inserted before the look-ahead.
    for (size_t k = 1; k < m.length; ++k) encoder.Insert(i + k);
    i += m.length;
  }
  if (out.size() > 0xFFFFFFFFu) return false;
  ArchiveWrite32(out.data(), static_cast<uint32_t>(size));
  ArchiveWrite32(out.data() + 4, static_cast<uint32_t>(out.size()));
  out[8] = escape;
  return true;
}
