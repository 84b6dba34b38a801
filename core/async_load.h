// The one way a loading function runs its load on a load thread. A loader with the
// asynchronous setting on calls AsyncLoadQueue with the new handle, its public name, the
// function that does the load and a writer of its arguments; the writer runs twice (once to
// size the argument area, once to fill it) through an AsyncLoadArgs, and the handle is
// written first for it. On the load thread the load function gets the request, reads its
// arguments back in the same order with AsyncLoadReader, loads, and calls AsyncLoadFinish
// with the result, which ends the handle's load and deletes the handle when the load failed.
//
//   int LoadThing(const char* path) {
//     int handle = HandleCreate(table);
//     if (GetUseAsyncLoad()) {
//       return AsyncLoadQueue(table, handle, "LoadThing", LoadThingOnThread,
//                             [&](AsyncLoadArgs& a) { a.String(fullPath); }) < 0 ? -1 : handle;
//     }
//     ...
//   }
//   void LoadThingOnThread(AsyncLoadRequest* request) {
//     AsyncLoadReader r(request);
//     const int handle = r.Handle();
//     const char* path = r.String();
//     AsyncLoadFinish(table, handle, DoLoad(handle, path));
//   }
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "core/async.h"
#include "core/handle.h"

// Writes arguments into a request's area; with no area it only counts their size. A value
// that does not fit (a block or text over 65533 bytes) marks the writer as failed.
class AsyncLoadArgs {
 public:
  explicit AsyncLoadArgs(void* area) : area_(area) {}
  void Int(int value) { Check(ParamWriteInt(area_, &position_, value)); }
  void Block(const void* bytes, int length) { Check(ParamWriteBlock(area_, &position_, bytes, length)); }
  void String(const char* text) { Check(ParamWriteString(area_, &position_, text)); }
  // A caller's pointer, as two ints: what it points to must stay valid until the load ran.
  void Pointer(const void* pointer) {
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    Int(static_cast<int>(static_cast<uint32_t>(address)));
    Int(static_cast<int>(static_cast<uint32_t>(address >> 32)));
  }
  // A copy of bytes of any length (the 16-bit length of Block does not limit it): an int
  // length, then the bytes at the next multiple of 8 in the area, so that pixels read back in
  // place keep their alignment. For what the caller may free as soon as the load is queued.
  void Bytes(const void* bytes, int length) {
    Int(length);
    const int64_t start = (static_cast<int64_t>(position_) + 7) & ~int64_t{7};
    if (length < 0 || start + length > INT32_MAX) {
      failed_ = true;
      return;
    }
    if (area_ && length > 0) std::memcpy(static_cast<unsigned char*>(area_) + start, bytes, static_cast<size_t>(length));
    position_ = static_cast<int>(start + length);
  }
  int Size() const { return position_; }
  bool Failed() const { return failed_; }

 private:
  void Check(int result) { failed_ = failed_ || result < 0; }
  void* area_;
  int position_ = 0;
  bool failed_ = false;
};

// Reads a request's arguments back in the order they were written.
class AsyncLoadReader {
 public:
  explicit AsyncLoadReader(AsyncLoadRequest* request) : area_(AsyncLoadRequestArguments(request)) {}
  int Handle() { return Int(); }
  int Int() { return ParamReadInt(area_, &position_); }
  const void* Block(int* length = nullptr) { return ParamReadBlock(area_, &position_, length); }
  const char* String() { return ParamReadString(area_, &position_); }
  void* Pointer() {
    const uint64_t low = static_cast<uint32_t>(Int());
    const uint64_t high = static_cast<uint32_t>(Int());
    return reinterpret_cast<void*>(static_cast<uintptr_t>(low | (high << 32)));
  }
  // What AsyncLoadArgs::Bytes wrote: its place in the request's area (the load may change it
  // there; the area lives until the load function returns).
  unsigned char* Bytes(int* length) {
    const int bytes = Int();
    position_ = (position_ + 7) & ~7;
    unsigned char* at = const_cast<unsigned char*>(static_cast<const unsigned char*>(area_)) + position_;
    position_ += bytes;
    if (length) *length = bytes;
    return at;
  }

 private:
  const void* area_;
  int position_ = 0;
};

// Queues the load of handle: 0 queued, -1 (the handle deleted) when the arguments do not fit
// or the request cannot be made.
int AsyncLoadQueue(HandleTypeTable* table, int handle, const char* functionName, AsyncLoadFunction load,
                   const std::function<void(AsyncLoadArgs&)>& writeArguments);
// The same for a handle that was there before the load (a refill of an existing resource):
// when the request cannot be made the handle stays as it was. 0 queued, -1 not.
int AsyncLoadQueueExisting(HandleTypeTable* table, int handle, const char* functionName, AsyncLoadFunction load,
                           const std::function<void(AsyncLoadArgs&)>& writeArguments);
// On the load thread, at the end of the load: result 0 ends the handle's load; a negative
// result deletes the handle. Returns result.
int AsyncLoadFinish(HandleTypeTable* table, int handle, int result);

// Runs work on the main thread and returns its result: from a load thread through a
// main-thread request (the load thread waits until the main thread has served it), from any
// other thread at once. A loader wraps every step that touches the drawing device or the
// graph tables' device objects in it.
int AsyncRunOnMainThread(const std::function<int()>& work);

// The public state of a handle of any type: 1 while its load is queued or running, 0 once it
// has finished, -1 when the handle is not valid (never made, deleted, or deleted by a load
// that failed).
int HandleLoadState(int handle);
