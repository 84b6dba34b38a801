// The "ファイル" handle type.
#include "file/file_handle.h"

// Registers a handle type whose delete callback closes the record's file through
// g_StreamFunctionTable.
HandleTypeTable g_FileHandleTable;

namespace {

int DeleteFileHandleRecord(HandleHeader* record) {
  // The cast relies on header being the record's first member.
  FileHandleRecord* r = reinterpret_cast<FileHandleRecord*>(record);
  if (r->file != 0) {
    g_StreamFunctionTable.Close(r->file);
    // Zeroed so that a repeated call closes nothing.
    r->file = 0;
  }
  return 0;
}

}  // namespace

int InitializeFileHandleType() {
  return HandleTypeInitialize(&g_FileHandleTable, FILE_HANDLE_TYPE_BITS, sizeof(FileHandleRecord), FILE_HANDLE_MAX,
                              nullptr, DeleteFileHandleRecord, "ファイル");
}

int TerminateFileHandleType() { return HandleTypeTerminate(&g_FileHandleTable); }
