// The image subsystem's entries in the frame's table (the soft-image handle type) and in the
// graphics system's client table (graph handles, their textures around a lost device, the
// draw screens' view of drawable graphs and the filter self-test's graph).
#include "frame/subsystem_hooks.h"
#include "graphics/graphics_clients.h"
#include "image/base_image.h"
#include "image/graph.h"
#include "image/graph_target.h"
#include "kylib/graph.h"

void FillImageFrameHooks(FrameHooks& h) {
  h.registerSoftImageType = InitializeSoftImageHandles;
  h.deleteSoftImages = DeleteAllSoftImages;
  h.unregisterSoftImageType = TerminateSoftImageHandles;

  GraphicsClients& c = GraphicsClientsMutable();
  c.registerGraphType = InitializeGraphHandles;
  c.terminateGraphType = TerminateGraphHandles;
  c.deleteAllGraphs = DeleteAllGraphs;
  c.releaseGraphTextures = ReleaseAllGraphTextures;
  c.recreateGraphTextures = RecreateAllGraphTextures;
  c.defaultGraphRestore = RestoreGraphs;
  c.describeGraph = DescribeGraphTarget;
  c.makeGraph = MakeGraphForFilter;
  c.transferImageToGraph = TransferWholeImageToGraph;
  c.readGraphToImage = ReadGraphToImage;
  c.deleteGraph = DeleteGraph;
}
