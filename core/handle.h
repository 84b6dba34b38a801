// The handle manager: one table per resource type; a handle encodes the type (bits 26..30),
// a check value that changes on every reuse of a slot (bits 16..25) and the slot (bits 0..15).
#pragma once

#include "platform/win/windows.h"

#define HANDLE_TYPE_MASK 0x7C000000
#define HANDLE_CHECK_MASK 0x03FF0000
#define HANDLE_INDEX_MASK 0x0000FFFF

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
  int reserved;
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

int HandleTypeInitialize(HandleTypeTable* table, int typeBits, int recordSize, int maximum,
                         int (*createCallback)(HandleHeader*), int (*deleteCallback)(HandleHeader*),
                         const char* typeName);
int HandleCreate(HandleTypeTable* table, int wantedHandle = -1);
HandleHeader* HandleLookup(HandleTypeTable* table, int handle, bool acceptLoading = false);
int HandleDelete(HandleTypeTable* table, int handle);
// With a predicate, a record is deleted when the predicate returns 0.
int HandleDeleteAll(HandleTypeTable* table, int (*predicate)(HandleHeader*) = nullptr);
int HandleTypeTerminate(HandleTypeTable* table);
int HandleResize(HandleTypeTable* table, int handle, int newRecordSize);
int HandleAsyncLoadBegin(HandleTypeTable* table, int handle, int requestNumber);
int HandleAsyncLoadEnd(HandleTypeTable* table, int handle);
int HandleListInit(HandleListNode* head, HandleListNode* tail);
int HandleListAdd(HandleListNode* head, HandleListNode* node, int handle, void* record);
int HandleListRemove(HandleListNode* node);
