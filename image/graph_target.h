// What the graphics system asks of graphs beyond the handle type: the surfaces of a drawable
// graph for the draw screens, and the small graph the filter self-test makes, fills, reads back
// and deletes.
#pragma once

#include "graphics/graphics_clients.h"
#include "image/base_image.h"

// 0 and the graph's target (textureIndex selects the tile) when handle is a valid graph.
int DescribeGraphTarget(int handle, int textureIndex, GraphTargetInfo* out);
// A drawable graph of the size (with alpha when asked): handle or -1.
int MakeGraphForFilter(int width, int height, int alpha);
// The whole image into the graph at its top-left, without the transparent colour.
int TransferWholeImageToGraph(int graph, const BASEIMAGE* image);
// The graph's pixels (its first tile, up to the image's size) into the image, converted to its
// format: 0 or -1 (a graph whose textures cannot be read back).
int ReadGraphToImage(int graph, BASEIMAGE* image);
