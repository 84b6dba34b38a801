// What the graphics system needs of the subsystems drawn through it: graph handles (image/),
// fonts (font/), models (model/), the mask layer and the image filters. Each subsystem fills
// its own entries from its own folder, in its Fill...FrameHooks function (the frame builds its
// table before any start-up runs, so the entries are in place when StartGraphics reads them):
//   GraphicsClients& c = GraphicsClientsMutable();
//   c.registerGraphType = InitializeGraphHandles;
// An empty entry is passed over: its step does nothing (and a query reports "none").
#pragma once

#include "image/memimg.h"
#include "platform/d3d9/d3d9.h"

// One drawable graph as the draw screens see it.
struct GraphTargetInfo {
  int width, height;
  int drawable;                          // a render-target graph
  IDirect3DSurface9* surface;            // its texture's surface (render target)
  IDirect3DSurface9* multiSampleSurface; // null without multi-sampling
  IDirect3DSurface9* depthSurface;       // its own depth surface, or null
  IDirect3DBaseTexture9* texture;
  int formatClass;                       // DeviceFormatTable class of the surface
  MEMIMG* image;                         // software mode: the graph's image
};

struct GraphicsClients {
  // ---- graphs (Part of image/) ----
  // Registers the graph handle type (0x04000000, 32768, "グラフィック") with its record;
  // null: the graphics system registers the type with a plain record.
  int (*registerGraphType)();
  int (*terminateGraphType)();
  int (*deleteAllGraphs)();
  int (*deleteMemoryTextures)();
  int (*releaseGraphTextures)();      // before the device goes
  int (*recreateGraphTextures)();     // after it is made again (textures only)
  int (*defaultGraphRestore)();       // refills the graphs' pixels (the default restore)
  // 0 and the graph's target when handle is a valid graph (textureIndex selects the tile).
  int (*describeGraph)(int handle, int textureIndex, GraphTargetInfo* out);
  // The filter self-test: a graph of 8 x 8 and the colour-inversion filter in place.
  int (*makeGraph)(int width, int height, int alpha);
  int (*transferImageToGraph)(int graph, const BASEIMAGE* image);
  int (*readGraphToImage)(int graph, BASEIMAGE* image);
  int (*deleteGraph)(int graph);
  int (*invertGraphColours)(int graph);  // the colour-inversion image filter, in place
  // ---- masks (the mask layer) ----
  int (*registerMaskType)();
  int (*deleteAllMasks)();
  int (*releaseMaskSurfaces)();
  int (*recreateMaskSurfaces)();
  // ---- fonts ----
  int (*startFonts)();
  int (*endFonts)();
  int (*restoreGlyphCaches)();
  int (*rememberDefaultFont)();
  int (*recreateDefaultFont)();
  // ---- models ----
  int (*deleteAllModels)();            // instances and bases
  int (*releaseModelBuffers)();
  int (*setUpModelBuffers)();
  int (*restoreModelTextures)();
  // ---- movies ----
  int (*restoreMovieSurfaces)();
  int (*pauseMedia)();
  int (*resumeMedia)();
  // ---- input ----
  int (*restartInput)();
};
GraphicsClients& GraphicsClientsMutable();
const GraphicsClients& GraphicsClientsTable();
