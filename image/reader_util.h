// Small helpers shared by the image readers: exact reads and the stream length.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "file/stream.h"
#include "image/image_reader.h"

namespace image_reader {

// The largest pixel block a reader allocates: g_ImageReaderByteLimit, never more than the
// allocator's int sizes allow.
inline int64_t MaxPixelBytes() {
  return g_ImageReaderByteLimit < 0x7FFFFF00 ? g_ImageReaderByteLimit : 0x7FFFFF00;
}

inline int64_t StreamLength(StreamData* s) {
  if (s->ops.Seek(s->handle, 0, 2) != 0) return -1;
  int64_t length = s->ops.Tell(s->handle);
  s->ops.Seek(s->handle, 0, 0);
  return length;
}

// Reads exactly n bytes (byte-sized blocks, so that a short read shows as one).
inline bool ReadExact(StreamData* s, void* buffer, size_t n) {
  if (n == 0) return true;
  return s->ops.Read(buffer, 1, n, s->handle) == n;
}

inline bool SeekTo(StreamData* s, int64_t offset) {
  if (offset < 0 || offset > 0x7FFFFFFF) return false;
  return s->ops.Seek(s->handle, static_cast<int32_t>(offset), 0) == 0 && s->ops.Tell(s->handle) == offset;
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A recognised file that cannot be read: one log line naming the reader, then -1.
inline int ReaderError(const char* reader, const char* detail) {
  return LogWriteFormat("Load Image Error : %s : %s", reader, detail);
}

}  // namespace image_reader
