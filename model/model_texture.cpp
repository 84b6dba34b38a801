// Model textures: the fall-back image and the release of a base's texture graphs.
#include "model/model_texture.h"

#include "core/memory.h"
#include "model/model_graph_link.h"

// 8 x 8, 32 bits, run-length coded: one packet of 8 white opaque pixels per row, then the
// file footer.
const unsigned char kModelFallbackTga[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 8,
    0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
    0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
    0, 0, 0, 0, 0, 0, 0, 0,
    'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

void ModelReleaseBaseTextures(ModelBase* base) {
  for (int i = 0; i < base->textureCount; ++i) {
    ModelBaseTexture& t = base->textures[i];
    if (t.graph >= 0) ModelGraphDelete(t.graph);
    t.graph = -1;
    if (t.colorFile) MemFree(t.colorFile);
    if (t.alphaFile) MemFree(t.alphaFile);
    t.colorFile = t.alphaFile = nullptr;
    t.colorFileSize = t.alphaFileSize = 0;
  }
}
