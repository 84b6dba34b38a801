// The archive cipher (see kya_format.h).
#include "file/kya_format.h"

// Exclusive-ors a buffer in place with the repeating key: single bytes up to a key boundary, then
// 48-byte blocks, then the remainder.
void ArchiveCipher(void* data, size_t size, uint64_t position, const uint8_t key[kArchiveKeySize]) {
  uint8_t* p = static_cast<uint8_t*>(data);
  uint32_t k = static_cast<uint32_t>(position % kArchiveKeySize);
  while (size > 0 && k != 0) {
    *p++ ^= key[k];
    k = (k + 1) % kArchiveKeySize;
    --size;
  }
  if (size >= 48) {
    uint64_t words[6];
    uint8_t wide[48];
    for (int i = 0; i < 48; ++i) wide[i] = key[i % kArchiveKeySize];
    std::memcpy(words, wide, sizeof(words));
    while (size >= 48) {
      uint64_t v[6];
      std::memcpy(v, p, 48);
      for (int i = 0; i < 6; ++i) v[i] ^= words[i];
      std::memcpy(p, v, 48);
      p += 48;
      size -= 48;
    }
  }
  // The blocks consumed whole key periods, so the remainder starts at key byte 0 again.
  for (size_t i = 0; i < size; ++i) p[i] ^= key[i % kArchiveKeySize];
}

