// The model subsystem's entries in the frame's table: the model handle types.
#include "frame/subsystem_hooks.h"
#include "model/model.h"

namespace {
// The model system starts only with a drawing device.
int RegisterModelTypes() {
  const FrameHooks& h = FrameHooksTable();
  if (h.hasDirect3DDevice && !h.hasDirect3DDevice()) return 0;
  return ModelSystemInitialize();
}
}  // namespace

void FillModelFrameHooks(FrameHooks& h) {
  h.registerModelTypes = RegisterModelTypes;
  h.terminateModels = ModelSystemTerminate;
}
