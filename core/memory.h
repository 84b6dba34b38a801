// The tracked allocator: every allocation of the library carries its caller's file name,
// line and a serial number, with guard copies of its header in front of and behind it.
#pragma once

void* MemAlloc(int size, const char* file, int line);
void* MemAllocZeroed(int size, const char* file, int line);
void* MemRealloc(void* pointer, int size, const char* file, int line);
void MemFree(void* pointer);
void DumpAllocatedMemory();
int CheckAllMemoryBlocks();
void LogMemoryTotals();
