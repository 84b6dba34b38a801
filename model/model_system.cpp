// The model system: its two handle types (model bases and models), the sine table, and the
// base handle's life (a base lives while a model uses it).
#include <cmath>
#include <cstring>

#include "core/async_load.h"
#include "core/handle.h"
#include "core/memory.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model/model_draw.h"
#include "model/model_texture.h"

void ModelReleaseInstance(Model* model);  // model_instance.cpp

namespace {

float g_sineTable[65536];
int g_sineTableReady = 0;

// The base's resources at its last use: buffers, textures, the two blocks.
void ReleaseBase(ModelBase* base) {
  ModelReleaseBaseBuffers(base);
  ModelReleaseBaseTextures(base);
  ModelBaseFreeBlocks(base);
}

int DeleteBaseRecord(HandleHeader* record) {
  ModelBase* base = reinterpret_cast<ModelBase*>(record);
  base->useCount -= 1;
  if (base->useCount > 0) return 1;  // still used by a model: keep the record
  ReleaseBase(base);
  return 0;
}

int DeleteModelRecord(HandleHeader* record) {
  ModelReleaseInstance(reinterpret_cast<Model*>(record));
  return 0;
}

}  // namespace

HandleTypeTable* ModelTable() { return HandleTableOf(HANDLETYPE_MODEL); }
HandleTypeTable* ModelBaseTable() { return HandleTableOf(HANDLETYPE_MODEL_BASE); }

int ModelSystemReady() { return ModelTable()->initialised && ModelBaseTable()->initialised; }

const float* ModelSineTable() { return g_sineTable; }

int ModelSystemInitialize() {
  if (ModelSystemReady()) return 0;
  if (!ModelBaseTable()->initialised &&
      HandleTypeRegister(HANDLETYPE_MODEL_BASE, sizeof(ModelBase), nullptr, DeleteBaseRecord) < 0)
    return -1;
  if (!ModelTable()->initialised && HandleTypeRegister(HANDLETYPE_MODEL, sizeof(Model), nullptr, DeleteModelRecord) < 0) {
    HandleTypeTerminate(ModelBaseTable());
    return -1;
  }
  if (!g_sineTableReady) {
    for (int i = 0; i < 65536; ++i)
      g_sineTable[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * i / 65536.0));
    g_sineTableReady = 1;
  }
  ModelSystemResetSettings();
  return 0;
}

int ModelDeleteAll() {
  if (!ModelTable()->initialised) return -1;
  return HandleDeleteAll(ModelTable());
}

int ModelDeleteAllWithBases() {
  if (ModelTable()->initialised) HandleDeleteAll(ModelTable());
  HandleTypeTable* table = ModelBaseTable();
  if (table->initialised) {
    // Bases no model uses any more go with their last use.
    while (table->count > 0) {
      int before = table->count;
      HandleDeleteAll(table);
      if (table->count == before) break;
    }
  }
  return 0;
}

int ModelSystemTerminate() {
  if (!ModelTable()->initialised && !ModelBaseTable()->initialised) return 0;
  // Models first: each drops its use of its base.
  if (ModelTable()->initialised) HandleTypeTerminate(ModelTable());
  if (ModelBaseTable()->initialised) {
    // Bases no model used any more (or whose load failed half way) go with their last use.
    HandleTypeTable* table = ModelBaseTable();
    while (table->count > 0) {
      int before = table->count;
      HandleDeleteAll(table);
      if (table->count == before) break;
    }
    HandleTypeTerminate(table);
  }
  ModelDrawTerminate();
  return 0;
}

int ModelCreateHandle() {
  if (!ModelTable()->initialised) return -1;
  return HandleCreate(ModelTable());
}

Model* ModelLookup(int handle, bool acceptLoading) {
  if (handle < 0 || !ModelTable()->initialised) return nullptr;
  return reinterpret_cast<Model*>(HandleLookup(ModelTable(), handle, acceptLoading));
}

int ModelDelete(int handle) {
  // A model still loading may be deleted too: its queued load is withdrawn, a running one
  // is waited for.
  if (!ModelLookup(handle, true)) return -1;
  return HandleDelete(ModelTable(), handle);
}

int ModelBaseCreateHandle() {
  if (!ModelBaseTable()->initialised) return -1;
  int handle = HandleCreate(ModelBaseTable());
  if (handle < 0) return -1;
  ModelBase* base = ModelBaseLookup(handle, true);
  base->useCount = 0;  // the first model that uses it raises it to 1
  return handle;
}

ModelBase* ModelBaseLookup(int handle, bool acceptLoading) {
  if (handle < 0 || !ModelBaseTable()->initialised) return nullptr;
  return reinterpret_cast<ModelBase*>(HandleLookup(ModelBaseTable(), handle, acceptLoading));
}

int ModelBaseDeleteHandle(int handle) {
  if (!ModelBaseLookup(handle, true)) return -1;
  // A base's graphs and device buffers belong to the main thread: a load that fails on a
  // load thread deletes its base there.
  return AsyncRunOnMainThread([&] { return HandleDelete(ModelBaseTable(), handle); });
}
