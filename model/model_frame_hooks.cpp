// The model subsystem's entries in the frame's table (the model handle types) and in the
// graphics system's client table (buffers and textures around a device loss).
#include "frame/subsystem_hooks.h"
#include "graphics/graphics_clients.h"
#include "model/model.h"
#include "model/model_draw.h"
#include "model/model_texture.h"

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
  GraphicsClients& c = GraphicsClientsMutable();
  c.deleteAllModels = ModelDeleteAllWithBases;
  c.releaseModelBuffers = ModelReleaseAllBaseBuffers;
  c.setUpModelBuffers = ModelSetUpAllBaseBuffers;
  c.restoreModelTextures = ModelRestoreAllTextures;
}
