// What the model runtime asks of graph handles: making a graph of a texture's images,
// deleting it, and the device texture to bind for it.
#pragma once

#include "image/base_image.h"
#include "platform/d3d9/d3d9.h"

// A graph of the colour image with the alpha image (or none), or -1.
int ModelGraphCreate(const BASEIMAGE* color, const BASEIMAGE* alpha, int async);
void ModelGraphDelete(int graph);
// The texture of the graph's first tile, or null (a bad handle, no device, a loading graph).
IDirect3DBaseTexture9* ModelGraphTexture(int graph);
// The graph's size, 0 or -1.
int ModelGraphSize(int graph, int* width, int* height);
