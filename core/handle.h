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
