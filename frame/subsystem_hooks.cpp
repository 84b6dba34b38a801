// The default registry: each subsystem names its functions here as it arrives.
#include "frame/subsystem_hooks.h"

#include "core/log.h"
#include "file/archive_layer.h"
#include "file/file_handle.h"
#include "image/base_image.h"

namespace {

FrameHooks MakeDefaults() {
  FrameHooks h{};
  // Core services.
  h.initializeOnScreenLog = InitializeOnScreenLog;
  h.terminateOnScreenLog = TerminateOnScreenLog;
  // Images: the soft-image handle type.
  h.registerSoftImageType = InitializeSoftImageHandles;
  h.deleteSoftImages = DeleteAllSoftImages;
  h.unregisterSoftImageType = TerminateSoftImageHandles;
  // Files: the archive-aware layer, the default table, the file handle type. (The two stream
  // operation sets are constant tables: nothing to install.)
  h.initializeFileLayer = ArchiveLayerInit;
  h.selectDefaultFileAccess = SelectDefaultFileAccess;
  h.registerFileHandleType = InitializeFileHandleType;
  h.unregisterFileHandleType = TerminateFileHandleType;
  h.terminateFileLayer = ArchiveLayerEnd;
  // Graphics, fonts, models, input, sound and movies fill theirs here.
  return h;
}

FrameHooks& Table() {
  static FrameHooks table = MakeDefaults();
  return table;
}

}  // namespace

const FrameHooks& FrameHooksTable() { return Table(); }
FrameHooks& FrameHooksMutable() { return Table(); }
