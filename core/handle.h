// The handle manager: one table per resource type; a handle encodes the type (bits 26..30),
// a check value that changes on every reuse of a slot (bits 16..25) and the slot (bits 0..15).
// -1 is the failure value of every creating function; a handle is never negative.
#pragma once

#include "platform/win/windows.h"

#define HANDLE_TYPE_MASK 0x7C000000
#define HANDLE_CHECK_MASK 0x03FF0000
#define HANDLE_INDEX_MASK 0x0000FFFF
#define HANDLE_TYPE_SHIFT 26
#define HANDLE_CHECK_SHIFT 16
#define HANDLE_CHECK_CYCLE 1023  // check values run 0..1022
#define HANDLE_TYPE_BITS(typeNumber) ((typeNumber) << HANDLE_TYPE_SHIFT)

// The handle types of the library (type numbers).
#define HANDLETYPE_GRAPH 1           // "グラフィック", 32768
#define HANDLETYPE_SOFTIMAGE 2       // "ソフトイメージ", 8192
#define HANDLETYPE_SOUND 3           // "サウンド", 32768
#define HANDLETYPE_SOFTSOUND 4       // "ソフトサウンド", 8192
#define HANDLETYPE_MUSIC 5           // "ミュージック", 256
#define HANDLETYPE_MOVIE 6           // "ムービー", 100
#define HANDLETYPE_MASK 7            // "マスク", 512
#define HANDLETYPE_FONT 8            // "フォント", 40
#define HANDLETYPE_KEYINPUT 9        // key-input handles: a fixed table of 256 of their own
#define HANDLETYPE_LIGHT 11          // light handles: a fixed table of 4096 of their own
#define HANDLETYPE_SHADER 12         // "シェーダー", 4096
#define HANDLETYPE_MODEL_BASE 13     // "３Ｄモデル" (model base data), 32768
#define HANDLETYPE_MODEL 14          // "３Ｄモデル" (model instances), 32768
#define HANDLETYPE_VERTEX_BUFFER 15  // "頂点バッファ", 16384
#define HANDLETYPE_INDEX_BUFFER 16   // "インデックスバッファ", 16384
#define HANDLETYPE_FILE 17           // "ファイル", 32768
#define HANDLETYPE_COUNT 32

struct HandleTypeInfo {
  int typeNumber;
  const char* name;  // used in the messages (CP932)
  int maximum;       // slots
  int managed;       // 1: a table of this manager; 0: the type keeps a fixed table of its own
};
// The entry of a type number, or null for a number the library does not use.
const HandleTypeInfo* HandleTypeInfoOf(int typeNumber);

struct HandleListNode {
  int handle;
  void* record;
  HandleListNode* prev;
  HandleListNode* next;
};

// Every handle record starts with this header; the type's own data follows.
struct HandleHeader {
  int checkValue;      // the handle's bits 16..25
  int handle;          // the full handle value
  int recordSize;      // the type's record size, header included
  int asyncLoadCount;  // non-zero while loads for this handle are pending or running
  int reserved;        // 0
  int requestNumber;   // asynchronous request of the last load started
  HandleListNode node;
};

struct HandleTypeTable {
  int initialised;
  HandleHeader** slots;
  HandleListNode listHead, listTail;
  int typeBits;
  int recordSize;
  int maximum;
  int count;
  int lowestUsed, highestUsed;
  int nextCheckValue;
  CRITICAL_SECTION lock;
  int (*createCallback)(HandleHeader* record);
  int (*deleteCallback)(HandleHeader* record);  // returns 1 to keep the record
  const char* typeName;
};

// The tables of the managed types, by type number; all zero while a type is not registered.
HandleTypeTable* HandleTableOf(int typeNumber);

// The global handle lock: guards all tables together with the asynchronous request table and
// the main-thread request queue. A change takes the table's lock first and this one second.
// Created by the window-system start-up (or on first use), deleted at its shut-down.
void HandleGlobalLockInitialize();
void HandleGlobalLockTerminate();
void HandleGlobalLockEnter();
void HandleGlobalLockLeave();
// For a thread that must wait for load threads (which need the lock to finish) while its
// callers may hold the lock: gives up every level this thread holds and returns their
// number; HandleGlobalLockRetake takes as many again.
int HandleGlobalLockReleaseAll();
void HandleGlobalLockRetake(int levels);

int HandleTypeInitialize(HandleTypeTable* table, int typeBits, int recordSize, int maximum,
                         int (*createCallback)(HandleHeader*), int (*deleteCallback)(HandleHeader*),
                         const char* typeName);
// HandleTypeInitialize of HandleTableOf(typeNumber) with the type's bits, maximum and name.
int HandleTypeRegister(int typeNumber, int recordSize, int (*createCallback)(HandleHeader*),
                       int (*deleteCallback)(HandleHeader*));
int HandleCreate(HandleTypeTable* table, int wantedHandle = -1);
// Takes no lock.
HandleHeader* HandleLookup(HandleTypeTable* table, int handle, bool acceptLoading = false);
// Waits for a running load of the handle (serving main-thread requests meanwhile) and checks
// the handle again afterwards: -1 when the load deleted it in the meantime.
int HandleDelete(HandleTypeTable* table, int handle);
// With a predicate, a record is deleted when the predicate returns 0.
int HandleDeleteAll(HandleTypeTable* table, int (*predicate)(HandleHeader*) = nullptr);
int HandleTypeTerminate(HandleTypeTable* table);
int HandleResize(HandleTypeTable* table, int handle, int newRecordSize);
// Raise and lower the handle's load count (validated, loading accepted). They take only the
// global lock, so the loading pattern may call Begin with the global lock held.
int HandleAsyncLoadBegin(HandleTypeTable* table, int handle, int requestNumber);
int HandleAsyncLoadEnd(HandleTypeTable* table, int handle);
int HandleListInit(HandleListNode* head, HandleListNode* tail);
int HandleListAdd(HandleListNode* head, HandleListNode* node, int handle, void* record);
int HandleListRemove(HandleListNode* node);
