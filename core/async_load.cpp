// Queuing a loader's work on the load threads, and ending it there.
#include "core/async_load.h"

#include "kylib/KyLib.h"

int AsyncLoadQueue(HandleTypeTable* table, int handle, const char* functionName, AsyncLoadFunction load,
                   const std::function<void(AsyncLoadArgs&)>& writeArguments) {
  if (AsyncLoadQueueExisting(table, handle, functionName, load, writeArguments) < 0) {
    HandleDelete(table, handle);
    return -1;
  }
  return 0;
}

int AsyncLoadQueueExisting(HandleTypeTable* table, int handle, const char* functionName, AsyncLoadFunction load,
                           const std::function<void(AsyncLoadArgs&)>& writeArguments) {
  AsyncLoadArgs sizing(nullptr);
  sizing.Int(handle);
  writeArguments(sizing);
  AsyncLoadRequest* request = sizing.Failed() ? nullptr : AsyncLoadRequestCreate(sizing.Size());
  if (!request) return -1;
  request->loadFunction = load;
  AsyncLoadArgs writing(AsyncLoadRequestArguments(request));
  writing.Int(handle);
  writeArguments(writing);
  // The handle is marked as loading before any load thread can take the request.
  HandleGlobalLockEnter();
  AsyncLoadRequestAdd(request, functionName);
  HandleAsyncLoadBegin(table, handle, request->requestNumber);
  HandleGlobalLockLeave();
  return 0;
}

int AsyncLoadFinish(HandleTypeTable* table, int handle, int result) {
  if (result >= 0) {
    HandleAsyncLoadEnd(table, handle);
    return result;
  }
  // A failed load's handle goes on the main thread: its delete callback may release device
  // objects or delete graphs, which belong to the main thread. The load ends there too, right
  // before the deletion, so that a program polling the handle's state on the main thread never
  // sees a failed handle reported as loaded.
  AsyncRunOnMainThread([&] {
    HandleAsyncLoadEnd(table, handle);
    return HandleDelete(table, handle);
  });
  return result;
}

namespace {

struct FunctionRequest : MainThreadRequest {
  const std::function<int()>* work;
};

int RunFunctionRequest(MainThreadRequest* request) { return (*static_cast<FunctionRequest*>(request)->work)(); }

}  // namespace

int AsyncRunOnMainThread(const std::function<int()>& work) {
  if (CurrentLoadThreadSlot() < 0) return work();
  FunctionRequest request{};
  request.function = RunFunctionRequest;
  request.slot = -1;
  request.result = 0;
  request.work = &work;
  return RunOnMainThread(&request);
}

int HandleLoadState(int handle) {
  if (handle < 0) return -1;
  HandleTypeTable* table = HandleTableOf((handle & HANDLE_TYPE_MASK) >> HANDLE_TYPE_SHIFT);
  if (table == nullptr) return -1;
  // Under the global lock: a record is only freed with it held.
  HandleGlobalLockEnter();
  const HandleHeader* record = HandleLookup(table, handle, true);
  const int state = record == nullptr ? -1 : (__atomic_load_n(&record->asyncLoadCount, __ATOMIC_ACQUIRE) != 0 ? 1 : 0);
  HandleGlobalLockLeave();
  return state;
}

// ---- the public queries ---------------------------------------------------------------------

int GetAsyncLoadCount() { return PendingAsyncLoadCount(); }

int GetHandleLoadState(int handle) { return HandleLoadState(handle); }
