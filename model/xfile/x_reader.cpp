// Reading a DirectX model file into a read model: parse, then collect.
#include "model/xfile/x_reader.h"

#include "model/xfile/x_objects.h"

int ReadXFile(const void* data, size_t size, const char* fileName, const char* baseName, ReadModel* model) {
  if (ReadModelCreate(model, fileName, baseName) != 0) return -1;
  // The tree lives in the read model's pool, so that one release frees both.
  XTree tree{};
  tree.pool = &model->pool;
  const int parsed = XParse(static_cast<const unsigned char*>(data), size, &tree);
  if (parsed != 0) {
    ReadModelRelease(model);
    return parsed == -2 ? kXNotXFile : -1;
  }
  if (XCollect(&tree, model) != 0) {
    ReadModelRelease(model);
    return -1;
  }
  return 0;
}
