// Waits, events, mutexes, semaphores, critical sections, interlocked operations and
// thread-local slots.
//
// Every waitable object's state is guarded by one process-wide mutex. A waiting thread
// registers itself on each object it waits for; whoever changes an object's state hands the
// object to the waiters it now satisfies, oldest first (so an auto-reset event set once
// releases exactly one waiter, and a pulse releases only the threads waiting at that moment).
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/win/kernel32_internal.h"

namespace kernel {

// Lives on the stack of the waiting thread, while the objects hold plain pointers to it. It must
// therefore be off every object's list before WaitForObjects returns. All its fields are read and
// written under SyncMutex once it is registered.
struct Waiter {
  std::vector<WaitableObject*> objects;
  bool waitAll = false;
  DWORD threadId = 0;
  int result = -1;  // index of the object that satisfied an any-wait; 0 for an all-wait
  // One condition variable for each waiter, so a wake-up reaches exactly the thread whose wait was
  // satisfied.
  std::condition_variable wake;
};

std::mutex& SyncMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: threads may outlive exit
  return *mutex;
}

namespace {

// The caller holds SyncMutex. Returns -1 and changes nothing when the wait cannot be satisfied
// yet. With three objects of which the second and third are signaled, an any-wait acquires the
// second, returns 1 and leaves the third alone.
int TryAcquireLocked(Waiter& waiter) {
  if (waiter.waitAll) {
    for (WaitableObject* object : waiter.objects)
      if (!object->IsSignaledFor(waiter.threadId)) return -1;
    // Reached only when every object passed the test above, so a wait for all never holds some of
    // its objects while it waits for the rest. Each object occurs once in the list, so one Acquire
    // cannot undo the test of another.
    for (WaitableObject* object : waiter.objects) object->Acquire(waiter.threadId);
    return 0;
  }
  for (size_t i = 0; i < waiter.objects.size(); ++i) {
    if (waiter.objects[i]->IsSignaledFor(waiter.threadId)) {
      waiter.objects[i]->Acquire(waiter.threadId);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Removes every occurrence, since a wait for any may name the same object twice and is then on its
// list twice.
void UnregisterLocked(Waiter& waiter) {
  for (WaitableObject* object : waiter.objects) {
    auto& list = object->waiters;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
}

DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Shared ownership for the length of the wait: the waiter has only plain pointers, and another
  // thread may close the handles meanwhile.
  std::vector<std::shared_ptr<WaitableObject>> keep;
  keep.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<KernelObject> object = LookupObject(handles[i]);
    if (!object) return WAIT_FAILED;
    // Only these kinds derive from WaitableObject here, and the static cast below does not check
    // it.
    if (object->kind != ObjectKind::Thread && object->kind != ObjectKind::Event &&
        object->kind != ObjectKind::Mutex && object->kind != ObjectKind::Semaphore) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    keep.push_back(std::static_pointer_cast<WaitableObject>(object));
  }
  Waiter waiter;
  // With a single object both kinds of wait mean the same, so it is treated as a wait for any.
  waiter.waitAll = waitAll && count > 1;
  waiter.threadId = CurrentThreadId();
  for (auto& object : keep) {
    if (waiter.waitAll &&
        std::find(waiter.objects.begin(), waiter.objects.end(), object.get()) != waiter.objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait for all
      return WAIT_FAILED;
    }
    waiter.objects.push_back(object.get());
  }

  std::unique_lock<std::mutex> lock(SyncMutex());
  int got = TryAcquireLocked(waiter);
  if (got >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(got);
  // A zero timeout only tests the objects; the waiter is never registered.
  if (milliseconds == 0) return WAIT_TIMEOUT;
  // The lock has been held since the failed attempt and is released only inside the wait. No
  // change of state can slip in between and be missed.
  for (WaitableObject* object : waiter.objects) object->waiters.push_back(&waiter);
  if (milliseconds == INFINITE) {
    // The thread that sets result has already acquired the objects for this waiter and taken it
    // off the lists. The condition guards against spurious wake-ups, which leave result at -1.
    waiter.wake.wait(lock, [&] { return waiter.result >= 0; });
  } else {
    // A fixed deadline on a clock that is never set back, so neither spurious wake-ups nor a
    // change of the system time alter the length of the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested once more under the lock when time runs out, so an object handed
    // over at the last moment counts as success and is not lost. Only a false result means that
    // the waiter is still registered.
    if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.result >= 0; })) {
      UnregisterLocked(waiter);
      return WAIT_TIMEOUT;
    }
  }
  return WAIT_OBJECT_0 + static_cast<DWORD>(waiter.result);
}

// ---- events, mutexes, semaphores --------------------------------------------------------
struct EventObject : WaitableObject {
  EventObject(bool manual, bool initial) : WaitableObject(ObjectKind::Event), manualReset(manual), signaled(initial) {}
  bool IsSignaledFor(DWORD) const override { return signaled; }
  void Acquire(DWORD) override {
    // A manual-reset event stays signaled and lets every waiter through; an auto-reset one is used
    // up by the first.
    if (!manualReset) signaled = false;
  }
  const bool manualReset;
  bool signaled;
};

// Owner 0 means free, so thread ids must never be 0. The owner may wait again without blocking;
// each such wait raises recursion and needs its own ReleaseMutex.
struct MutexObject : WaitableObject {
  MutexObject() : WaitableObject(ObjectKind::Mutex) {}
  bool IsSignaledFor(DWORD thread) const override { return owner == 0 || owner == thread; }
  void Acquire(DWORD thread) override {
    owner = thread;
    recursion++;
  }
  DWORD owner = 0;
  unsigned recursion = 0;
};

// Count stays between 0 and maximum: Acquire runs only after IsSignaledFor has found it above 0,
// and ReleaseSemaphore refuses to exceed maximum.
struct SemaphoreObject : WaitableObject {
  SemaphoreObject(LONG initial, LONG maximum) : WaitableObject(ObjectKind::Semaphore), count(initial), maximum(maximum) {}
  bool IsSignaledFor(DWORD) const override { return count > 0; }
  void Acquire(DWORD) override { count--; }
  LONG count;
  const LONG maximum;
};

// Named objects share one name space, as on Windows.
std::mutex g_namesLock;
// To be used with g_namesLock held. Weak pointers let an object die with its last owner in spite
// of its name; the expired entry stays until the name is created again.
std::map<std::string, std::weak_ptr<KernelObject>>& Names() {
  static auto* names = new std::map<std::string, std::weak_ptr<KernelObject>>;
  return *names;
}

// Creates or opens a named object. Returns the handle; *existed tells whether the name was
// already taken by an object of the same kind.
template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, ObjectKind kind, Make make) {
  if (!name || !*name) {
    HANDLE handle = InsertObject(make());
    // Tells a new object apart from an existing one, for which the error is ERROR_ALREADY_EXISTS
    // although the handle is valid.
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
  }
  // Held from the search to the entry of the new name, so two threads that create the same name at
  // once end up with one object.
  std::lock_guard<std::mutex> guard(g_namesLock);
  auto& names = Names();
  auto it = names.find(name);
  if (it != names.end()) {
    // If the object is gone, the code goes on as for a new name and overwrites the entry.
    if (std::shared_ptr<KernelObject> existing = it->second.lock()) {
      if (existing->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // make is not called, so the caller's initial state or counts have no effect on an object
      // that exists.
      HANDLE handle = InsertObject(existing);
      if (handle) SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }
  std::shared_ptr<T> object = make();
  HANDLE handle = InsertObject(object);
  // The name is entered only once there is a handle, so a full handle table leaves no entry
  // behind.
  if (!handle) return nullptr;
  names[name] = object;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// ---- critical sections -------------------------------------------------------------------
struct CriticalSectionData {
  pthread_mutex_t mutex;
};
static_assert(sizeof(CriticalSectionData) <= sizeof(CRITICAL_SECTION::storage), "CRITICAL_SECTION storage");

// The pthread mutex lives inside the caller's CRITICAL_SECTION, so the structure must not be moved
// or copied while it is in use.
CriticalSectionData* Section(LPCRITICAL_SECTION section) {
  return reinterpret_cast<CriticalSectionData*>(section->storage);
}

// ---- thread-local slots ------------------------------------------------------------------
constexpr DWORD kTlsSlots = 1088;  // as many as Windows offers
std::mutex g_tlsLock;
bool g_tlsUsed[kTlsSlots];
// Each thread's own values, indexed by slot. No lock is needed, and the vector grows only when the
// thread stores something.
thread_local std::vector<LPVOID> t_tlsValues;

}  // namespace

// The caller holds SyncMutex and has already changed the object's state. With a semaphore count of
// 2 and three single waits, the first two bring it to 0 and wake up, while the third gets -1 and
// stays registered. A wait for all that still lacks another object is passed over.
void WakeWaitersLocked(WaitableObject* object) {
  // Each satisfied waiter removes itself from every list, so walk a copy.
  std::vector<Waiter*> waiting = object->waiters;
  for (Waiter* waiter : waiting) {
    // A waiter that named this object twice is in the copy twice; without this it would acquire a
    // second time.
    if (waiter->result >= 0) continue;
    int got = TryAcquireLocked(*waiter);
    if (got < 0) continue;
    waiter->result = got;
    UnregisterLocked(*waiter);
    // The waiter cannot return and destroy its condition variable before the lock is released, so
    // notifying under the lock keeps the pointer valid.
    waiter->wake.notify_one();
  }
}

}  // namespace kernel

using namespace kernel;

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  return WaitForObjects(count, objects, waitAll, milliseconds);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (ShouldFailEventCreation()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return CreateNamed<EventObject>(name, ObjectKind::Event, [&] {
    // BOOL is an integer, and any value but 0 counts as true.
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_namesLock);
  auto it = Names().find(name);
  // A name whose object has died counts as absent.
  std::shared_ptr<KernelObject> existing = it == Names().end() ? nullptr : it->second.lock();
  if (!existing || existing->kind != ObjectKind::Event) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return InsertObject(existing);
}

BOOL SetEvent(HANDLE event) {
  auto object = LookupAs<EventObject>(event, ObjectKind::Event);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(SyncMutex());
  object->signaled = true;
  WakeWaitersLocked(object.get());
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = LookupAs<EventObject>(event, ObjectKind::Event);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(SyncMutex());
  object->signaled = false;
  return TRUE;
}

// Setting, waking and clearing happen under one hold of the lock, so a thread that starts to wait
// later never sees the event signaled. Without waiters the only effect is that the event ends up
// reset.
BOOL PulseEvent(HANDLE event) {
  auto object = LookupAs<EventObject>(event, ObjectKind::Event);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(SyncMutex());
  object->signaled = true;
  WakeWaitersLocked(object.get());
  object->signaled = false;
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  HANDLE handle = CreateNamed<MutexObject>(name, ObjectKind::Mutex, [] { return std::make_shared<MutexObject>(); });
  // Relies on the last error CreateNamed leaves. An existing mutex is not acquired, even when
  // initialOwner is set, so the caller has to wait for it.
  if (handle && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    auto object = LookupAs<MutexObject>(handle, ObjectKind::Mutex);
    std::lock_guard<std::mutex> lock(SyncMutex());
    object->Acquire(CurrentThreadId());
    SetLastError(ERROR_SUCCESS);
  }
  return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = LookupAs<MutexObject>(mutex, ObjectKind::Mutex);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(SyncMutex());
  if (object->owner != CurrentThreadId() || object->recursion == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Three successful waits by the owner need three releases; only the third frees the mutex. The
  // owner is cleared before the waiters are tried, because their test looks at it.
  if (--object->recursion == 0) {
    object->owner = 0;
    WakeWaitersLocked(object.get());
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<SemaphoreObject>(name, ObjectKind::Semaphore, [&] {
    return std::make_shared<SemaphoreObject>(initialCount, maximumCount);
  });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto object = LookupAs<SemaphoreObject>(semaphore, ObjectKind::Semaphore);
  if (!object) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(SyncMutex());
  // Subtracting avoids an overflow that adding could cause: with maximum 2147483647 and count
  // 2147483646, a release of 2 is compared with 1 and refused. Nothing is changed then, and
  // previousCount is not written.
  if (releaseCount > object->maximum - object->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = object->count;
  object->count += releaseCount;
  WakeWaitersLocked(object.get());
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A thread may enter a section it already holds, as on Windows, and must leave it as often as it
  // entered.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&Section(section)->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&Section(section)->mutex); }
void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&Section(section)->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&Section(section)->mutex) == 0 ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&Section(section)->mutex); }

// Increment and Decrement return the new value, the exchange functions below the old one: from 5,
// InterlockedIncrement returns 6, while InterlockedExchangeAdd with 3 returns 5 and stores 8.
LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // On failure the builtin writes the value it found into comparand; on success comparand already
  // equals it. The false asks for the strong form, which does not fail without a reason.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found, whether or not it was replaced
}
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

DWORD TlsAlloc() {
  std::lock_guard<std::mutex> guard(g_tlsLock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!g_tlsUsed[i]) {
      g_tlsUsed[i] = true;
      return i;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  std::lock_guard<std::mutex> guard(g_tlsLock);
  if (index >= kTlsSlots || !g_tlsUsed[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_tlsUsed[index] = false;
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  if (index >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A stored null and a failure both return null, so the last error has to tell them apart.
  SetLastError(ERROR_SUCCESS);
  return index < t_tlsValues.size() ? t_tlsValues[index] : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (index >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Slots between the old end and index become null, which is also what TlsGetValue returns beyond
  // the end.
  if (t_tlsValues.size() <= index) t_tlsValues.resize(index + 1, nullptr);
  t_tlsValues[index] = value;
  return TRUE;
}
