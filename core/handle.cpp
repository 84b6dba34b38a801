// The handle manager.
#include "core/handle.h"

#include <atomic>
#include <cstring>

#include "core/async.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/process_lock.h"

namespace {

const HandleTypeInfo kHandleTypes[] = {
    {HANDLETYPE_GRAPH, "グラフィック", 32768, 1},
    {HANDLETYPE_SOFTIMAGE, "ソフトイメージ", 8192, 1},
    {HANDLETYPE_SOUND, "サウンド", 32768, 1},
    {HANDLETYPE_SOFTSOUND, "ソフトサウンド", 8192, 1},
    {HANDLETYPE_MUSIC, "ミュージック", 256, 1},
    {HANDLETYPE_MOVIE, "ムービー", 100, 1},
    {HANDLETYPE_MASK, "マスク", 512, 1},
    {HANDLETYPE_FONT, "フォント", 40, 1},
    {HANDLETYPE_KEYINPUT, "キー入力", 256, 0},
    {HANDLETYPE_LIGHT, "ライト", 4096, 0},
    {HANDLETYPE_SHADER, "シェーダー", 4096, 1},
    {HANDLETYPE_MODEL_BASE, "３Ｄモデル", 32768, 1},
    {HANDLETYPE_MODEL, "３Ｄモデル", 32768, 1},
    {HANDLETYPE_VERTEX_BUFFER, "頂点バッファ", 16384, 1},
    {HANDLETYPE_INDEX_BUFFER, "インデックスバッファ", 16384, 1},
    {HANDLETYPE_FILE, "ファイル", 32768, 1},
};

HandleTypeTable handleTables[HANDLETYPE_COUNT];

// The global handle lock. Creating and deleting it is itself guarded, so that a first use
// from any thread is safe.
CRITICAL_SECTION globalLock;
std::atomic<int> globalLockCreated{0};

CRITICAL_SECTION& CreationLock() {
  static ProcessLock lock;
  return lock.section;
}

// Slots and load counts are read without a lock by lookups; they are written under the locks
// with release stores so that a lookup sees a record only after it is filled in.
HandleHeader* LoadSlot(const HandleTypeTable* table, int index) {
  return __atomic_load_n(&table->slots[index], __ATOMIC_ACQUIRE);
}
void StoreSlot(HandleTypeTable* table, int index, HandleHeader* record) {
  __atomic_store_n(&table->slots[index], record, __ATOMIC_RELEASE);
}
int LoadCount(const HandleHeader* record) { return __atomic_load_n(&record->asyncLoadCount, __ATOMIC_ACQUIRE); }
void StoreCount(HandleHeader* record, int count) { __atomic_store_n(&record->asyncLoadCount, count, __ATOMIC_RELEASE); }

struct BothLocks {
  explicit BothLocks(HandleTypeTable* t) : table(t) { Take(); }
  ~BothLocks() {
    if (held) Release();
  }
  void Take() {
    EnterCriticalSection(&table->lock);
    HandleGlobalLockEnter();
    held = true;
  }
  // The table's lock was taken first and is released first.
  void Release() {
    LeaveCriticalSection(&table->lock);
    HandleGlobalLockLeave();
    held = false;
  }
  HandleTypeTable* table;
  bool held = false;
};

int SlotOf(int handle) { return handle & HANDLE_INDEX_MASK; }

void UnlinkNode(HandleListNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

}  // namespace

const HandleTypeInfo* HandleTypeInfoOf(int typeNumber) {
  for (const HandleTypeInfo& info : kHandleTypes)
    if (info.typeNumber == typeNumber) return &info;
  return nullptr;
}

HandleTypeTable* HandleTableOf(int typeNumber) {
  if (typeNumber < 1 || typeNumber >= HANDLETYPE_COUNT) return nullptr;
  return &handleTables[typeNumber];
}

// ---- the global lock --------------------------------------------------------------------------

void HandleGlobalLockInitialize() {
  EnterCriticalSection(&CreationLock());
  if (!globalLockCreated.load()) {
    InitializeCriticalSection(&globalLock);
    globalLockCreated.store(1);
  }
  LeaveCriticalSection(&CreationLock());
}

void HandleGlobalLockTerminate() {
  EnterCriticalSection(&CreationLock());
  if (globalLockCreated.load()) {
    globalLockCreated.store(0);
    DeleteCriticalSection(&globalLock);
  }
  LeaveCriticalSection(&CreationLock());
}

thread_local int globalLockLevels = 0;

void HandleGlobalLockEnter() {
  if (!globalLockCreated.load()) HandleGlobalLockInitialize();
  EnterCriticalSection(&globalLock);
  ++globalLockLevels;
}

void HandleGlobalLockLeave() {
  --globalLockLevels;
  LeaveCriticalSection(&globalLock);
}

int HandleGlobalLockReleaseAll() {
  int levels = globalLockLevels;
  for (int i = 0; i < levels; ++i) HandleGlobalLockLeave();
  return levels;
}

void HandleGlobalLockRetake(int levels) {
  for (int i = 0; i < levels; ++i) HandleGlobalLockEnter();
}

// ---- types ------------------------------------------------------------------------------------

int HandleTypeInitialize(HandleTypeTable* table, int typeBits, int recordSize, int maximum,
                         int (*createCallback)(HandleHeader*), int (*deleteCallback)(HandleHeader*),
                         const char* typeName) {
  if (table == nullptr || table->initialised) return -1;
  if (maximum < 1 || maximum > HANDLE_INDEX_MASK + 1 || recordSize < static_cast<int>(sizeof(HandleHeader)) ||
      (typeBits & ~HANDLE_TYPE_MASK) != 0)
    return -1;
  HandleGlobalLockInitialize();
  std::memset(table, 0, sizeof(*table));
  table->slots = static_cast<HandleHeader**>(
      MemAllocZeroed(static_cast<int>(sizeof(HandleHeader*)) * maximum, nullptr, 0));
  if (table->slots == nullptr) return -1;
  HandleListInit(&table->listHead, &table->listTail);
  table->typeBits = typeBits;
  table->recordSize = recordSize;
  table->maximum = maximum;
  table->createCallback = createCallback;
  table->deleteCallback = deleteCallback;
  table->typeName = typeName != nullptr ? typeName : "";
  InitializeCriticalSection(&table->lock);
  __atomic_store_n(&table->initialised, 1, __ATOMIC_RELEASE);
  return 0;
}

int HandleTypeRegister(int typeNumber, int recordSize, int (*createCallback)(HandleHeader*),
                       int (*deleteCallback)(HandleHeader*)) {
  const HandleTypeInfo* info = HandleTypeInfoOf(typeNumber);
  if (info == nullptr || !info->managed) return -1;
  return HandleTypeInitialize(HandleTableOf(typeNumber), HANDLE_TYPE_BITS(typeNumber), recordSize, info->maximum,
                              createCallback, deleteCallback, info->name);
}

int HandleTypeTerminate(HandleTypeTable* table) {
  if (table == nullptr || !table->initialised) return -1;
  HandleDeleteAll(table);
  EnterCriticalSection(&table->lock);
  __atomic_store_n(&table->initialised, 0, __ATOMIC_RELEASE);
  // Records that a delete callback chose to keep stay allocated (and show in the memory dump).
  MemFree(table->slots);
  table->slots = nullptr;
  LeaveCriticalSection(&table->lock);
  DeleteCriticalSection(&table->lock);
  std::memset(table, 0, sizeof(*table));
  return 0;
}

// ---- handles ----------------------------------------------------------------------------------

HandleHeader* HandleLookup(HandleTypeTable* table, int handle, bool acceptLoading) {
  if (table == nullptr || !__atomic_load_n(&table->initialised, __ATOMIC_ACQUIRE)) return nullptr;
  if (handle < 0 || (handle & HANDLE_TYPE_MASK) != table->typeBits) return nullptr;
  int index = SlotOf(handle);
  if (index >= table->maximum) return nullptr;
  HandleHeader* record = LoadSlot(table, index);
  if (record == nullptr) return nullptr;
  if ((record->checkValue << HANDLE_CHECK_SHIFT) != (handle & HANDLE_CHECK_MASK)) return nullptr;
  if (!acceptLoading && LoadCount(record) != 0) return nullptr;
  return record;
}

int HandleCreate(HandleTypeTable* table, int wantedHandle) {
  if (table == nullptr || !table->initialised) return -1;
  BothLocks locks(table);
  if (table->count == table->maximum) {
    locks.Release();
    LogWriteFormat("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", table->typeName,
                   table->maximum);
    return -1;
  }

  int index = -1;
  if (wantedHandle >= 0) {
    int wanted = SlotOf(wantedHandle);
    if (wanted < table->maximum && table->slots[wanted] == nullptr) index = wanted;
  }
  if (index < 0) {
    if (table->count == 0) {
      index = 0;
    } else if (table->highestUsed + 1 < table->maximum) {
      index = table->highestUsed + 1;
    } else if (table->lowestUsed - 1 > 0) {
      index = table->lowestUsed - 1;
    } else {
      for (index = 0; index < table->maximum && table->slots[index] != nullptr; ++index) {
      }
    }
  }

  HandleHeader* record = static_cast<HandleHeader*>(MemAllocZeroed(table->recordSize, nullptr, 0));
  if (record == nullptr) {
    locks.Release();
    LogWriteFormat("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", table->typeName);
    return -1;
  }

  int checkValue;
  if (wantedHandle >= 0) {
    checkValue = (wantedHandle & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT;
  } else {
    checkValue = table->nextCheckValue;
    table->nextCheckValue = (table->nextCheckValue + 1) % HANDLE_CHECK_CYCLE;
  }
  record->checkValue = checkValue;
  record->recordSize = table->recordSize;
  record->handle = (checkValue << HANDLE_CHECK_SHIFT) | table->typeBits | index;

  table->count += 1;
  if (table->count == 1) {
    table->lowestUsed = table->highestUsed = index;
  } else {
    if (index < table->lowestUsed) table->lowestUsed = index;
    if (index > table->highestUsed) table->highestUsed = index;
  }
  HandleListAdd(&table->listHead, &record->node, record->handle, record);
  StoreSlot(table, index, record);

  if (table->createCallback != nullptr) table->createCallback(record);
  return record->handle;
}

int HandleDelete(HandleTypeTable* table, int handle) {
  if (table == nullptr || !table->initialised) return -1;
  BothLocks locks(table);
  HandleHeader* record = HandleLookup(table, handle, true);
  if (record == nullptr) return -1;

  while (LoadCount(record) != 0) {
    int withdrawn = AsyncLoadRequestWithdraw(record->requestNumber, 1);
    if (withdrawn != -2) {
      // Withdrawn before it ran, or gone already: no load is left for this handle.
      StoreCount(record, 0);
      break;
    }
    // The load is running: let it finish, serving what it asks of the main thread. It needs
    // the global lock to finish, so both locks are given up meanwhile.
    locks.Release();
    int outerLevels = HandleGlobalLockReleaseAll();  // a caller's hold would stall the load too
    for (;;) {
      // Looked at under the global lock: the load thread may delete the record meanwhile.
      HandleGlobalLockEnter();
      HandleHeader* current = HandleLookup(table, handle, true);
      bool loading = current != nullptr && LoadCount(current) != 0;
      HandleGlobalLockLeave();
      if (!loading) break;
      ServeMainThreadRequests();
      Sleep(0);
    }
    HandleGlobalLockRetake(outerLevels);
    locks.Take();
    // The load may have deleted the handle (a failed load does), or the slot may hold a new
    // record by now: look again.
    record = HandleLookup(table, handle, true);
    if (record == nullptr) return -1;
  }

  if (table->deleteCallback != nullptr) {
    // The callback may delete handles of other types (a font its cache graphs, a model base
    // its textures), which takes their table's lock. Every other path takes a table's lock
    // before the global one, so the global lock is given up meanwhile (the table's lock
    // stays held: nobody else deletes this record, and its load count is 0); holding it here
    // would deadlock against a load thread creating a graph.
    const int globalLevels = HandleGlobalLockReleaseAll();
    const int kept = table->deleteCallback(record);
    HandleGlobalLockRetake(globalLevels);
    if (kept == 1) return 0;
  }
  // The callback may delete further handles of this table (both locks are re-entrant); this
  // record's slot is still its own.
  int index = SlotOf(handle);
  UnlinkNode(&record->node);
  StoreSlot(table, index, nullptr);
  MemFree(record);
  table->count -= 1;
  if (table->count == 0) {
    table->lowestUsed = table->highestUsed = 0;
  } else {
    if (index == table->highestUsed)
      while (table->highestUsed > 0 && table->slots[table->highestUsed] == nullptr) --table->highestUsed;
    if (index == table->lowestUsed)
      while (table->lowestUsed < table->maximum - 1 && table->slots[table->lowestUsed] == nullptr) ++table->lowestUsed;
  }
  return 0;
}

int HandleDeleteAll(HandleTypeTable* table, int (*predicate)(HandleHeader*)) {
  if (table == nullptr || !table->initialised) return -1;
  int lowest, highest;
  {
    BothLocks locks(table);
    if (table->count == 0) return 0;
    lowest = table->lowestUsed;
    highest = table->highestUsed;
    for (int i = lowest; i <= highest; ++i) {
      HandleHeader* record = table->slots[i];
      if (record == nullptr || (predicate != nullptr && predicate(record) != 0)) continue;
      if (LoadCount(record) != 0) {
        int withdrawn = AsyncLoadRequestWithdraw(record->requestNumber, 1);
        if (withdrawn == 0 || withdrawn == -1) StoreCount(record, 0);
      }
    }
  }
  for (int i = lowest; i <= highest; ++i) {
    int handle;
    {
      BothLocks locks(table);
      if (i >= table->maximum) break;
      HandleHeader* record = table->slots[i];
      if (record == nullptr || (predicate != nullptr && predicate(record) != 0)) continue;
      handle = record->handle;
    }
    HandleDelete(table, handle);
  }
  return 0;
}

int HandleResize(HandleTypeTable* table, int handle, int newRecordSize) {
  if (table == nullptr || !table->initialised || newRecordSize < static_cast<int>(sizeof(HandleHeader))) return -1;
  HandleHeader* record = HandleLookup(table, handle, true);
  if (record == nullptr) return -1;
  if (record->recordSize == newRecordSize) return 0;
  BothLocks locks(table);
  record = HandleLookup(table, handle, true);
  if (record == nullptr) return -1;
  HandleHeader* moved = static_cast<HandleHeader*>(MemRealloc(record, newRecordSize, nullptr, 0));
  if (moved == nullptr) return -1;
  if (moved != record) {
    moved->node.record = moved;
    moved->node.prev->next = &moved->node;
    moved->node.next->prev = &moved->node;
    StoreSlot(table, SlotOf(handle), moved);
  }
  moved->recordSize = newRecordSize;
  return 0;
}

// The load count changes under the global lock alone: the loading pattern calls this with the
// global lock held, and taking the table's lock after it would invert the lock order. A
// record is only deleted with both locks held, so the global one is enough here.
int HandleAsyncLoadBegin(HandleTypeTable* table, int handle, int requestNumber) {
  if (table == nullptr || !table->initialised) return -1;
  HandleGlobalLockEnter();
  HandleHeader* record = HandleLookup(table, handle, true);
  if (record != nullptr) {
    StoreCount(record, LoadCount(record) + 1);
    record->requestNumber = requestNumber;
  }
  HandleGlobalLockLeave();
  return record != nullptr ? 0 : -1;
}

int HandleAsyncLoadEnd(HandleTypeTable* table, int handle) {
  if (table == nullptr || !table->initialised) return -1;
  HandleGlobalLockEnter();
  HandleHeader* record = HandleLookup(table, handle, true);
  if (record != nullptr && LoadCount(record) > 0) StoreCount(record, LoadCount(record) - 1);
  HandleGlobalLockLeave();
  return record != nullptr ? 0 : -1;
}

// ---- handle lists -----------------------------------------------------------------------------

int HandleListInit(HandleListNode* head, HandleListNode* tail) {
  head->handle = -1;
  head->record = nullptr;
  head->prev = nullptr;
  head->next = tail;
  tail->handle = -1;
  tail->record = nullptr;
  tail->prev = head;
  tail->next = nullptr;
  return 0;
}

int HandleListAdd(HandleListNode* head, HandleListNode* node, int handle, void* record) {
  node->handle = handle;
  node->record = record;
  node->prev = head;
  node->next = head->next;
  head->next->prev = node;
  head->next = node;
  return 0;
}

int HandleListRemove(HandleListNode* node) {
  UnlinkNode(node);
  return 0;
}
