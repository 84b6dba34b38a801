// Model drawing (see model_draw.h).
#include "model/model_draw.h"

namespace {
int g_useUserShaders = 0;
}

int ModelSetUseUserShaders(int flag) {
  g_useUserShaders = flag ? 1 : 0;
  return 0;
}
int ModelGetUseUserShaders() { return g_useUserShaders; }

int ModelDraw(int modelHandle) {
  Model* model = ModelLookup(modelHandle);
  if (!model || !model->base) return -1;
  if (!model->visible) return 0;
  ModelUpdateFrames(model);
  return 0;
}

int ModelSetUpBaseBuffers(ModelBase* base) { return 0; }
void ModelReleaseBaseBuffers(ModelBase* base) {}
int ModelSetUpAllBaseBuffers() { return 0; }
int ModelReleaseAllBaseBuffers() { return 0; }
void ModelDrawTerminate() {}
void ModelSystemResetSettings() { g_useUserShaders = 0; }
