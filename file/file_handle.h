// The "ファイル" handle type: a handle whose record holds a file handle of the stream function
// table; deleting the handle closes the file.
#pragma once

#include "core/handle.h"
#include "file/stream.h"

#define FILE_HANDLE_TYPE_BITS 0x44000000  // type number 17
#define FILE_HANDLE_MAX 32768

struct FileHandleRecord {
  HandleHeader header;
  FileHandle file;  // a table file handle, 0 when none; the record's last field
};

extern HandleTypeTable g_FileHandleTable;

// Registers and unregisters the type (window-system start-up and shut-down).
int InitializeFileHandleType();
int TerminateFileHandleType();
