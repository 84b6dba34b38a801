// Queuing a loader's work on the load threads, and ending it there.
#include "core/async_load.h"

int AsyncLoadQueue(HandleTypeTable* table, int handle, const char* functionName, AsyncLoadFunction load,
                   const std::function<void(AsyncLoadArgs&)>& writeArguments) {
  AsyncLoadArgs sizing(nullptr);
  sizing.Int(handle);
  writeArguments(sizing);
  AsyncLoadRequest* request = sizing.Failed() ? nullptr : AsyncLoadRequestCreate(sizing.Size());
  if (!request) {
    HandleDelete(table, handle);
    return -1;
  }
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
  HandleAsyncLoadEnd(table, handle);
  if (result < 0) HandleDelete(table, handle);
  return result;
}
