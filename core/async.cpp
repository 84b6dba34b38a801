// Asynchronous load requests, the load threads and the main-thread request queue. The global
// handle lock guards the request table, the thread slots and the queue.
#include "core/async.h"

#include <atomic>
#include <cstring>

#include "core/handle.h"
#include "core/log.h"
#include "core/mainthread.h"
#include "core/memory.h"
#include "kylib/KyLib.h"
#include "platform/win/windows.h"

namespace {

struct LoadThreadSlot {
  HANDLE thread;
  DWORD threadId;
  int exited;
  int busy;            // running a request
  int waitingForMain;  // has a main-thread request outstanding
  int suspended;
  DWORD suspendTime;
  AsyncLoadRequest* request;
};

struct AsyncState {
  AsyncLoadRequest* table[ASYNC_REQUEST_MAX];
  int count;
  int endMark;  // highest used index + 1

  LoadThreadSlot slots[LOAD_THREAD_SLOTS];
  int running;  // the threads exist
  int allowed;  // threads allowed to run at once
  int awake;

  MainThreadRequest* queue[MAIN_THREAD_QUEUE_SIZE];
  int queueCount;
};

AsyncState async = {};
std::atomic<int> endFlag{0};
std::atomic<int> useAsyncLoad{0};
thread_local int currentSlot = -1;

struct HandleLockScope {
  HandleLockScope() { HandleGlobalLockEnter(); }
  ~HandleLockScope() {
    if (held) HandleGlobalLockLeave();
  }
  void Release() {
    HandleGlobalLockLeave();
    held = false;
  }
  void Take() {
    HandleGlobalLockEnter();
    held = true;
  }
  bool held = true;
};

void WakeThread(int extra, bool servedOnly);

// Marks the calling load thread suspended and suspends it. Called with the global lock held
// once; returns with it released.
void SuspendSelf(HandleLockScope& lock, LoadThreadSlot* slot) {
  slot->suspended = 1;
  slot->suspendTime = AsyncMilliseconds();
  async.awake -= 1;
  HANDLE self = slot->thread;
  lock.Release();
  SuspendThread(self);
}

DWORD LoadThreadMain(LPVOID parameter) {
  int index = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  currentSlot = index;
  LoadThreadSlot* slot = &async.slots[index];
  while (!endFlag.load()) {
    HandleLockScope lock;
    if (async.count > 0) {
      // The oldest request nobody runs yet; on equal time stamps the higher index.
      AsyncLoadRequest* chosen = nullptr;
      for (int i = 0; i < async.endMark; ++i) {
        AsyncLoadRequest* request = async.table[i];
        if (request == nullptr || request->running) continue;
        if (chosen == nullptr || request->timeStamp <= chosen->timeStamp) chosen = request;
      }
      if (chosen != nullptr) {
        chosen->running = 1;
        slot->busy = 1;
        slot->request = chosen;
        lock.Release();
        if (chosen->loadFunction != nullptr) chosen->loadFunction(chosen);
        lock.Take();
        AsyncLoadRequestWithdraw(chosen->requestNumber, 0);
        slot->busy = 0;
        slot->request = nullptr;
        continue;
      }
      // Nothing left to start: hand the turn to a thread whose main-thread request has been
      // served. An idle thread would find nothing either and wake the next, round and round
      // for as long as the running loads take.
      WakeThread(1, true);
    }
    SuspendSelf(lock, slot);
  }
  HandleLockScope lock;
  slot->exited = 1;
  async.awake -= 1;
  return 0;
}

// The thread WakeLoadThread would choose, or -1: first a suspended busy thread whose
// main-thread request has been served (the oldest request first), then the idle thread that
// has slept longest. Ties go to the lower slot.
int ChooseThreadToWake(bool servedOnly) {
  int chosen = -1;
  for (int i = 0; i < LOAD_THREAD_SLOTS; ++i) {
    const LoadThreadSlot& slot = async.slots[i];
    if (slot.thread == nullptr || !slot.suspended || slot.exited || !slot.busy || slot.waitingForMain ||
        slot.request == nullptr)
      continue;
    if (chosen < 0 || slot.request->timeStamp < async.slots[chosen].request->timeStamp) chosen = i;
  }
  if (chosen >= 0 || servedOnly) return chosen;
  for (int i = 0; i < LOAD_THREAD_SLOTS; ++i) {
    const LoadThreadSlot& slot = async.slots[i];
    if (slot.thread == nullptr || !slot.suspended || slot.exited || slot.waitingForMain) continue;
    if (chosen < 0 || static_cast<int>(slot.suspendTime - async.slots[chosen].suspendTime) < 0) chosen = i;
  }
  return chosen;
}

void StopThreadsLocked(HandleLockScope& lock);

}  // namespace

// ---- settings and time ------------------------------------------------------------------------

int SetUseAsyncLoad(int use) {
  useAsyncLoad.store(use != 0);
  return 0;
}

int GetUseAsyncLoad() { return useAsyncLoad.load(); }

DWORD AsyncMilliseconds() { return timeGetTime(); }

// ---- requests ---------------------------------------------------------------------------------

AsyncLoadRequest* AsyncLoadRequestCreate(int argumentSize) {
  long long total = static_cast<long long>(sizeof(AsyncLoadRequest)) + (argumentSize > 0 ? argumentSize : 0);
  AsyncLoadRequest* request = nullptr;
  if (argumentSize >= 0 && total <= INT32_MAX)
    request = static_cast<AsyncLoadRequest*>(MemAllocZeroed(static_cast<int>(total), nullptr, 0));
  if (request == nullptr) {
    LogWriteFormat("非同期読み込みデータを格納するメモリ領域 %lldByte の確保に失敗しました", total);
    return nullptr;
  }
  request->requestNumber = -1;
  request->argumentSize = argumentSize;
  return request;
}

void AsyncLoadRequestFree(AsyncLoadRequest* request) { MemFree(request); }

int AsyncLoadRequestAdd(AsyncLoadRequest* request, const char* functionName) {
  HandleLockScope lock;
  if (async.count == ASYNC_REQUEST_MAX) {
    lock.Release();
    CoreFatalError("非同期読み込みデータの数が許容量を越えました終了します");
  }
  int index;
  if (async.endMark < ASYNC_REQUEST_MAX) {
    index = async.endMark;
  } else {
    for (index = 0; index < ASYNC_REQUEST_MAX && async.table[index] != nullptr; ++index) {
    }
  }
  request->requestNumber = index;
  request->running = 0;
  request->timeStamp = static_cast<int>(AsyncMilliseconds());
  std::memset(request->functionName, 0, sizeof(request->functionName));
  if (functionName != nullptr) {
    size_t length = std::strlen(functionName);
    if (length > sizeof(request->functionName) - 1) length = sizeof(request->functionName) - 1;
    std::memcpy(request->functionName, functionName, length);
  }
  if (index == async.endMark) async.endMark += 1;
  async.table[index] = request;
  async.count += 1;
  WakeLoadThread(0);
  return 0;
}

int AsyncLoadRequestWithdraw(int requestNumber, int refuseIfRunning) {
  HandleLockScope lock;
  if (requestNumber < 0 || requestNumber >= ASYNC_REQUEST_MAX) return -1;
  AsyncLoadRequest* request = async.table[requestNumber];
  if (request == nullptr) return -1;
  if (request->running && refuseIfRunning) return -2;
  async.table[requestNumber] = nullptr;
  async.count -= 1;
  if (async.count == 0) {
    async.endMark = 0;
  } else if (requestNumber == async.endMark - 1) {
    while (async.endMark > 0 && async.table[async.endMark - 1] == nullptr) async.endMark -= 1;
  }
  MemFree(request);
  return 0;
}

int PendingAsyncLoadCount() {
  HandleLockScope lock;
  return async.count;
}

// ---- argument area ----------------------------------------------------------------------------

int ParamWriteInt(void* area, int* position, int value) {
  if (area != nullptr) std::memcpy(static_cast<unsigned char*>(area) + *position, &value, sizeof(value));
  *position += static_cast<int>(sizeof(value));
  return 0;
}

int ParamWriteBlock(void* area, int* position, const void* bytes, int length) {
  if (length < 0 || length > 0xFFFF - 2) return -1;
  uint16_t field = static_cast<uint16_t>(length + 2);
  if (area != nullptr) {
    unsigned char* out = static_cast<unsigned char*>(area) + *position;
    std::memcpy(out, &field, sizeof(field));
    if (length > 0) std::memcpy(out + sizeof(field), bytes, static_cast<size_t>(length));
  }
  *position += static_cast<int>(sizeof(field)) + length;
  return 0;
}

int ParamWriteString(void* area, int* position, const char* text) {
  if (text == nullptr) {
    uint16_t field = 2;
    if (area != nullptr) std::memcpy(static_cast<unsigned char*>(area) + *position, &field, sizeof(field));
    *position += static_cast<int>(sizeof(field));
    return 0;
  }
  size_t length = std::strlen(text) + 1;
  if (length > 0xFFFF - 2) return -1;
  return ParamWriteBlock(area, position, text, static_cast<int>(length));
}

int ParamReadInt(const void* area, int* position) {
  int value;
  std::memcpy(&value, static_cast<const unsigned char*>(area) + *position, sizeof(value));
  *position += static_cast<int>(sizeof(value));
  return value;
}

const void* ParamReadBlock(const void* area, int* position, int* length) {
  const unsigned char* in = static_cast<const unsigned char*>(area) + *position;
  uint16_t field;
  std::memcpy(&field, in, sizeof(field));
  int bytes = field >= 2 ? field - 2 : 0;
  *position += static_cast<int>(sizeof(field)) + bytes;
  if (length != nullptr) *length = bytes;
  return in + sizeof(field);
}

const char* ParamReadString(const void* area, int* position) {
  int length = 0;
  const void* text = ParamReadBlock(area, position, &length);
  return length == 0 ? nullptr : static_cast<const char*>(text);
}

// ---- load threads -----------------------------------------------------------------------------

int LoadThreadsStart(int logicalProcessors) {
  HandleLockScope lock;
  if (async.running) return 0;
  std::memset(async.slots, 0, sizeof(async.slots));
  async.allowed = logicalProcessors - 1 < 1 ? 1 : logicalProcessors - 1;
  async.awake = 0;
  endFlag.store(0);
  async.running = 1;
  for (int i = 0; i < LOAD_THREAD_SLOTS; ++i) {
    LoadThreadSlot& slot = async.slots[i];
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, LoadThreadMain, reinterpret_cast<LPVOID>(static_cast<intptr_t>(i)),
                                 CREATE_SUSPENDED, &id);
    if (thread == nullptr) {
      LogWrite("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
      StopThreadsLocked(lock);
      return -1;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    slot.thread = thread;
    slot.threadId = id;
    slot.suspended = 1;
    slot.suspendTime = AsyncMilliseconds();
  }
  return 0;
}

namespace {

// Sets the end flag, wakes every thread until it has left its loop (serving the main-thread
// requests it may wait for), then joins and closes them. Called and returns with the lock
// held; gives it up while it waits.
void StopThreadsLocked(HandleLockScope& lock) {
  endFlag.store(1);
  // The threads need the lock to leave: every level this thread holds is given up while it
  // waits, also those of its callers (a fatal error may end the library from inside a hold).
  lock.Release();
  int outerLevels = HandleGlobalLockReleaseAll();
  for (;;) {
    bool allExited = true;
    HandleGlobalLockEnter();
    for (LoadThreadSlot& slot : async.slots) {
      if (slot.thread == nullptr || slot.exited) continue;
      allExited = false;
      if (slot.suspended && !slot.waitingForMain) {
        DWORD previous = ResumeThread(slot.thread);
        if (previous != 0 && previous != static_cast<DWORD>(-1)) {
          slot.suspended = 0;
          async.awake += 1;
        }
      }
    }
    HandleGlobalLockLeave();
    if (allExited) break;
    ServeMainThreadRequests();
    Sleep(1);
  }
  for (LoadThreadSlot& slot : async.slots) {
    HandleGlobalLockEnter();
    HANDLE thread = slot.thread;
    slot.thread = nullptr;
    HandleGlobalLockLeave();
    if (thread == nullptr) continue;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  HandleGlobalLockRetake(outerLevels);
  lock.Take();
  async.running = 0;
  async.awake = 0;
}

}  // namespace

int LoadThreadsStop() {
  HandleLockScope lock;
  if (!async.running) return 0;
  StopThreadsLocked(lock);
  return 0;
}

int LoadThreadsRunning() {
  HandleLockScope lock;
  return async.running;
}

int LoadThreadsAllowed() {
  HandleLockScope lock;
  return async.allowed;
}

int LoadThreadsAwake() {
  HandleLockScope lock;
  return async.awake;
}

int CurrentLoadThreadSlot() { return currentSlot; }

void WakeLoadThread(int extra) { WakeThread(extra, false); }

namespace {

void WakeThread(int extra, bool servedOnly) {
  HandleLockScope lock;
  if (!async.running || endFlag.load()) return;
  if (async.awake >= async.allowed + extra) return;
  for (;;) {
    int chosen = ChooseThreadToWake(servedOnly);
    if (chosen < 0) return;
    LoadThreadSlot& slot = async.slots[chosen];
    DWORD previous = ResumeThread(slot.thread);
    if (previous == static_cast<DWORD>(-1)) {
      slot.suspended = 0;  // not a thread any more; never chosen again
      continue;
    }
    if (previous == 0) {
      // Marked suspended but not suspended yet: it gets there without this lock.
      Sleep(0);
      continue;
    }
    slot.suspended = 0;
    async.awake += 1;
    return;
  }
}

}  // namespace

// ---- main-thread requests ---------------------------------------------------------------------

int RunOnMainThread(MainThreadRequest* request) {
  HandleLockScope lock;
  if (async.queueCount == MAIN_THREAD_QUEUE_SIZE) {
    lock.Release();
    CoreFatalError("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
  }
  int index = currentSlot;
  if (index < 0 || !async.running || async.slots[index].threadId != GetCurrentThreadId()) {
    lock.Release();
    CoreFatalError("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
  }
  LoadThreadSlot* slot = &async.slots[index];
  request->result = 0;
  request->slot = index;
  async.queue[async.queueCount++] = request;
  slot->waitingForMain = 1;
  WakeLoadThread(1);  // another thread may work meanwhile
  for (;;) {
    SuspendSelf(lock, slot);
    lock.Take();
    if (!slot->waitingForMain) break;
  }
  return request->result;
}

int ServeMainThreadRequests() {
  if (!IsMainThread()) return -1;
  HandleLockScope lock;
  if (async.queueCount > 0) {
    DWORD start = AsyncMilliseconds();
    int served = 0;
    while (async.queueCount > 0 && (served == 0 || AsyncMilliseconds() - start <= 2)) {
      MainThreadRequest* request = async.queue[0];
      std::memmove(&async.queue[0], &async.queue[1], sizeof(async.queue[0]) * (async.queueCount - 1));
      async.queueCount -= 1;
      async.queue[async.queueCount] = nullptr;
      // The device work runs without the handle lock, so that it may take table locks itself.
      lock.Release();
      int result = request->function != nullptr ? request->function(request) : -1;
      lock.Take();
      request->result = result;
      if (request->slot >= 0 && request->slot < LOAD_THREAD_SLOTS) async.slots[request->slot].waitingForMain = 0;
      WakeLoadThread(0);
      ++served;
    }
  }
  int wanted = async.allowed - 1;
  if (wanted < 1) wanted = 1;
  if (wanted > async.count) wanted = async.count;
  if (async.count > 0)
    for (int missing = wanted - async.awake; missing > 0; --missing) WakeLoadThread(0);
  return 0;
}

int QueuedMainThreadRequestCount() {
  HandleLockScope lock;
  return async.queueCount;
}
