// Asynchronous loading: the request table that load threads take work from oldest first, the
// 32 load-thread slots, and the queue through which a load thread hands work that needs the
// drawing device to the main thread.
//
// The pattern of a loading function with the asynchronous setting on:
//   1. HandleCreate the handle.
//   2. Compute the argument size with the ParamWrite* functions and a null area;
//      AsyncLoadRequestCreate; set loadFunction; write the arguments (the handle first, file
//      names already made absolute).
//   3. Holding the global handle lock: AsyncLoadRequestAdd and HandleAsyncLoadBegin with the
//      request number, so that no load thread starts the request before the handle is marked.
//   4. If the request cannot be created, delete the handle and return -1.
//   5. On the load thread, the load function reads its arguments, loads, and calls
//      HandleAsyncLoadEnd; when the load failed it deletes the handle.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"

// ---- the use-asynchronous-loading setting -------------------------------------------------------

// SetUseAsyncLoad (public) sets it; the loading functions pass it to their workers.
int GetUseAsyncLoad();

// ---- requests -----------------------------------------------------------------------------------

#define ASYNC_REQUEST_MAX 32768
#define ASYNC_FUNCTION_NAME_BYTES 32

struct AsyncLoadRequest;
typedef void (*AsyncLoadFunction)(AsyncLoadRequest* request);

// One tracked allocation: these fields, then the argument area.
struct AsyncLoadRequest {
  int requestNumber;  // its index in the table
  int running;        // 1 while a load thread runs it
  int timeStamp;      // millisecond count when it was added
  char functionName[ASYNC_FUNCTION_NAME_BYTES];  // the public loading function, e.g. "LoadShader"
  AsyncLoadFunction loadFunction;
  int argumentSize;   // bytes of the argument area
};

inline unsigned char* AsyncLoadRequestArguments(AsyncLoadRequest* request) {
  return reinterpret_cast<unsigned char*>(request + 1);
}

// A request with an argument area of argumentSize bytes, or null (logged).
AsyncLoadRequest* AsyncLoadRequestCreate(int argumentSize);
// Frees a request that was never added.
void AsyncLoadRequestFree(AsyncLoadRequest* request);
// Call with the global handle lock held (the pattern above). Ends the process when the table
// is full. Returns 0.
int AsyncLoadRequestAdd(AsyncLoadRequest* request, const char* functionName);
// 0 removed and freed, -1 no such request, -2 running and refuseIfRunning set.
int AsyncLoadRequestWithdraw(int requestNumber, int refuseIfRunning);
// Requests in the table.
int PendingAsyncLoadCount();

// Argument writers: with a null area they only advance the position, so that a first pass
// computes the size and a second one writes. A block or text takes a 16-bit length field
// (its length + 2); one that does not fit (more than 65533 bytes) is refused with -1 and
// nothing is written or counted. Otherwise 0.
int ParamWriteInt(void* area, int* position, int value);
int ParamWriteBlock(void* area, int* position, const void* bytes, int length);
int ParamWriteString(void* area, int* position, const char* text);  // null: the length 2 alone
// Readers advance the position in the same way.
int ParamReadInt(const void* area, int* position);
const void* ParamReadBlock(const void* area, int* position, int* length = nullptr);
const char* ParamReadString(const void* area, int* position);  // null for a null text

// ---- load threads -------------------------------------------------------------------------------

#define LOAD_THREAD_SLOTS 32

// Creates the 32 load threads, suspended, at the lowest priority; allowed to run at once:
// logicalProcessors - 1, at least 1. On failure logs "非同期読み込み処理を行うスレッドの立ち上げに
// 失敗しました", stops what was created and returns -1. Returns 0 when already running.
int LoadThreadsStart(int logicalProcessors);
// Shut-down: sets the end flag and, for each thread, serves main-thread requests and wakes it
// until it has left its loop; then joins it and closes its handle. Returns 0.
int LoadThreadsStop();
int LoadThreadsRunning();
int LoadThreadsAllowed();
int LoadThreadsAwake();
// Call with the global handle lock held: wakes a load thread unless at least allowed + extra
// are awake (extra is 0 or 1).
void WakeLoadThread(int extra);
// The slot of the calling thread, or -1 when it is not a load thread.
int CurrentLoadThreadSlot();

// ---- main-thread requests -----------------------------------------------------------------------

#define MAIN_THREAD_QUEUE_SIZE LOAD_THREAD_SLOTS

// A request of the caller's making; its own arguments follow these fields (derive from it).
struct MainThreadRequest {
  int (*function)(MainThreadRequest* request);  // run on the main thread
  int slot;    // the requesting load thread
  int result;  // function's result
};

// On a load thread: queues the request, suspends until the main thread has run it, returns
// its result. From any other thread, or with a full queue, the process ends.
int RunOnMainThread(MainThreadRequest* request);
// On the main thread: runs queued requests for up to 2 milliseconds (at least one) and wakes
// load threads that are wanted; returns 0. Elsewhere returns -1 and serves nothing.
int ServeMainThreadRequests();
int QueuedMainThreadRequestCount();

// The millisecond count the request time stamps and the 2 ms budget use.
DWORD AsyncMilliseconds();
