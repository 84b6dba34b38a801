// Graph handles for model textures (see model_graph_link.h).
#include "model/model_graph_link.h"

#include "core/async_load.h"
#include "image/graph.h"
#include "kylib/graph.h"

int ModelGraphCreate(const BASEIMAGE* color, const BASEIMAGE* alpha, int async) {
  // The graph is made on the main thread: on a load thread (an asynchronous model load) the
  // creation is handed there and waited for.
  (void)async;
  return AsyncRunOnMainThread([&] {
  GraphLoadRequest r{};
  r.settings = g_GraphSettings;
  r.settings.transparentColorOff = 1;  // a model texture has no colour key
  r.settings.singleTexture = 1;        // one texture for the whole image: the model binds it
  r.handle = -1;
  r.image = const_cast<BASEIMAGE*>(color);
  r.alphaImage = const_cast<BASEIMAGE*>(alpha);
  return CreateGraph(r, nullptr, 0);
  });
}

void ModelGraphDelete(int graph) {
  if (GetGraph(graph)) DeleteGraph(graph);
}

IDirect3DBaseTexture9* ModelGraphTexture(int graph) {
  GraphRecord* g = GetGraph(graph);
  if (!g || !g->set || g->set->tileCount < 1) return nullptr;
  return g->set->tiles[0].texture;
}

int ModelGraphSize(int graph, int* width, int* height) { return GetGraphSize(graph, width, height); }
