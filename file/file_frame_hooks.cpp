// The file layer's entries in the frame's table: the archive-aware layer, the default
// file-access functions and the file handle type. (The two stream operation sets are constant
// tables: nothing to install.)
#include "file/archive_layer.h"
#include "file/file_handle.h"
#include "file/stream.h"
#include "frame/subsystem_hooks.h"

void FillFileFrameHooks(FrameHooks& h) {
  h.initializeFileLayer = ArchiveLayerInit;
  h.selectDefaultFileAccess = SelectDefaultFileAccess;
  h.registerFileHandleType = InitializeFileHandleType;
  h.unregisterFileHandleType = TerminateFileHandleType;
  h.terminateFileLayer = ArchiveLayerEnd;
}
