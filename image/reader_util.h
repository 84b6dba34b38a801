// What the image readers share: a stream reader that knows how many bytes are left and fails
// any read past them, checked little-endian fields of blocks in memory, memory that frees
// itself, and the one way a reader reports broken data.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/memory.h"
#include "file/stream.h"
#include "image/image_reader.h"

namespace image_reader {

// The largest pixel block a reader allocates: g_ImageReaderByteLimit, never more than the
// allocator's int sizes allow.
inline int64_t MaxPixelBytes() {
  return g_ImageReaderByteLimit < 0x7FFFFF00 ? g_ImageReaderByteLimit : 0x7FFFFF00;
}

// A block from the tracked allocator, freed when the owner goes (or handed on by Release).
// Sizes outside 1..MaxPixelBytes() (or int) are not allocated: the block is then empty.
class MemBlock {
 public:
  MemBlock() = default;
  explicit MemBlock(int64_t bytes, bool zeroed = false) {
    if (bytes <= 0 || bytes > 0x7FFFFF00) return;
    void* p = zeroed ? MemAllocZeroed(static_cast<int>(bytes), nullptr, 0) : MemAlloc(static_cast<int>(bytes), nullptr, 0);
    data_ = static_cast<uint8_t*>(p);
  }
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;
  MemBlock(MemBlock&& other) noexcept : data_(other.Release()) {}
  MemBlock& operator=(MemBlock&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~MemBlock() { MemFree(data_); }

  uint8_t* Get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  // The block is the caller's from now on.
  uint8_t* Release() { return std::exchange(data_, nullptr); }
  void Reset(uint8_t* data = nullptr) { MemFree(std::exchange(data_, data)); }

 private:
  uint8_t* data_ = nullptr;
};

// Reads a stream whose length is measured once: every read and seek is checked against the
// bytes that are there, so a short file shows as a failed read, never as a read past its end.
class StreamReader {
 public:
  // Measures the stream and leaves it at offset 0; Valid() is false when it cannot be measured.
  explicit StreamReader(StreamData* stream) : stream_(stream) {
    if (stream_->ops.Seek(stream_->handle, 0, 2) == 0) length_ = stream_->ops.Tell(stream_->handle);
    if (stream_->ops.Seek(stream_->handle, 0, 0) != 0) length_ = -1;
  }

  bool Valid() const { return length_ >= 0; }
  int64_t Length() const { return length_; }
  int64_t Offset() const { return offset_; }
  int64_t Remaining() const { return length_ > offset_ ? length_ - offset_ : 0; }
  StreamData* Stream() const { return stream_; }

  // Moves to an offset inside the stream (its end included).
  bool Seek(int64_t offset) {
    if (offset < 0 || offset > length_ || offset > 0x7FFFFFFF) return false;
    if (stream_->ops.Seek(stream_->handle, static_cast<int32_t>(offset), 0) != 0) return false;
    offset_ = offset;
    return true;
  }
  bool Skip(int64_t count) { return count >= 0 && count <= Remaining() && Seek(offset_ + count); }

  // Exactly `count` bytes, or false (and nothing promised about `out`) when fewer remain.
  bool Read(void* out, int64_t count) {
    if (count == 0) return true;
    if (count < 0 || count > Remaining()) return false;
    const size_t got = stream_->ops.Read(out, 1, static_cast<size_t>(count), stream_->handle);
    if (got > static_cast<size_t>(count)) return false;
    offset_ += static_cast<int64_t>(got);
    return got == static_cast<size_t>(count);
  }
  // Up to `count` bytes: how many were read (0 at the end).
  size_t ReadSome(void* out, size_t count) {
    const int64_t left = Remaining();
    if (static_cast<int64_t>(count) > left) count = static_cast<size_t>(left);
    if (count == 0) return 0;
    const size_t got = stream_->ops.Read(out, 1, count, stream_->handle);
    if (got > count) return 0;
    offset_ += static_cast<int64_t>(got);
    return got;
  }

 private:
  StreamData* stream_;
  int64_t length_ = -1;
  int64_t offset_ = 0;
};

// Little-endian fields of a block in memory. A field that does not lie wholly inside the block
// reads as 0 and marks the view as failed, so a reader checks Failed() once after its fields.
class FieldView {
 public:
  FieldView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  bool Failed() const { return failed_; }

  uint8_t U8(size_t offset) { return Has(offset, 1) ? data_[offset] : Fail<uint8_t>(); }
  uint16_t Le16(size_t offset) {
    if (!Has(offset, 2)) return Fail<uint16_t>();
    return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  uint32_t Le32(size_t offset) {
    if (!Has(offset, 4)) return Fail<uint32_t>();
    const uint8_t* p = data_ + offset;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  // `count` bytes at `offset`, or null (and failed) when they are not all there.
  const uint8_t* Bytes(size_t offset, size_t count) { return Has(offset, count) ? data_ + offset : Fail<const uint8_t*>(); }

 private:
  template <typename T>
  T Fail() {
    failed_ = true;
    return T{};
  }

  const uint8_t* data_;
  size_t size_;
  bool failed_ = false;
};

// A recognised file that cannot be read: one log line naming the reader, then -1.
inline int ReaderError(const char* reader, const char* detail) {
  return LogWriteFormat("Load Image Error : %s : %s", reader, detail);
}

}  // namespace image_reader
