// Graph handles for model textures (see model_graph_link.h).
#include "model/model_graph_link.h"

// Graph handles are not part of this tree yet: textures make no graph and draw with the
// default white texture. The graph subsystem's creation and lookup take these places.
int ModelGraphCreate(const BASEIMAGE* color, const BASEIMAGE* alpha, int async) { return -1; }
void ModelGraphDelete(int graph) {}
IDirect3DBaseTexture9* ModelGraphTexture(int graph) { return nullptr; }
int ModelGraphSize(int graph, int* width, int* height) { return -1; }
