// KyLib: Graph handles: images held as textures, and 2D drawing.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
#pragma once

#include "kylib/KyLib.h"

// ---- graph settings ------------------------------------------------------------------------------
// Each load copies the settings, so a change applies to the graphs made afterwards.

// The colour that becomes transparent (default black); each channel 0..255, else -1.
KYLIB_API int SetGraphTransparentColor(int red, int green, int blue);
// Texture bit depth of new graphs: 16, 32, or 0 (default) to choose by the image and screen.
KYLIB_API int SetGraphBitDepth(int bits);
// 1: graphs without alpha get a texture with one-bit alpha, so that the transparent colour is
// cut out by the alpha test.
KYLIB_API int SetGraphTransparentColorTest(int on);
// 1: new graphs are 32-bit textures with alpha (for use as blend images).
KYLIB_API int SetGraphAsBlendImage(int on);
// 1: transfers go through a system-memory work texture instead of locking the graph's textures.
KYLIB_API int SetGraphWorkTextureTransfer(int on);
// 1: new graphs can be drawn into (SelectDrawScreen); with alpha, float channels (0 none,
// 16 or 32 bits), one channel only, and a multisample type and quality.
KYLIB_API int SetGraphDrawable(int on);
KYLIB_API int SetDrawableGraphAlpha(int on);
KYLIB_API int SetDrawableGraphFloat(int bits);
KYLIB_API int SetDrawableGraphSingleChannel(int on);
KYLIB_API int SetDrawableGraphMultiSample(int type, int quality);
// Mip levels of new graphs: -1 a full chain, 0 or 1 (default) one level.
KYLIB_API int SetGraphMipLevels(int levels);
// The largest texture tile (0, the default: the device's limit); below 0 is -1.
KYLIB_API int SetGraphMaxTextureSize(int size);
// 1: prefer one power-of-two texture for the whole image.
KYLIB_API int SetGraphSingleTexture(int on);
// 1: the transparent colour is not applied.
KYLIB_API int SetGraphTransparentColorOff(int off);
// 1: before transfer, transparent pixels take the colour of an opaque neighbour.
KYLIB_API int SetGraphColorBleeding(int on);
// 1: the transparent colour of each image is its top-left pixel.
KYLIB_API int SetGraphColorFromCorner(int on);
// 1: new graphs keep no copy of their source, and are not refilled after a lost device.
KYLIB_API int SetGraphKeepNoSource(int on);
// Every graph setting back to its default.
KYLIB_API int ResetGraphSettingsToDefault();

// ---- graphs ---------------------------------------------------------------------------------------
// With SetUseAsyncLoad(1) the functions that make or refill graphs (MakeGraph, LoadGraph,
// LoadDivGraph, LoadGraphFromMemory, CreateGraphFromBaseImage, ReloadGraph) return at once and
// the load runs on a load thread; the file images and base images passed are copied, so the
// caller may free them on return. Until the load has ended (GetHandleLoadState 0) the graph is
// refused (-1) by the functions that draw, change or measure it; DeleteGraph takes it (a load
// not yet started is withdrawn, a running one waited for). A load that fails deletes its new
// graph, with a line in the log; a failed refill keeps the graph as it was.
// A graph of this size with undefined contents (a draw target with SetGraphDrawable(1)).
KYLIB_API int MakeGraph(int width, int height);
// Loads an image file (BMP, JPEG, PNG, TGA, DDS, "BGRA"; from disk or a KYA archive) with its
// "_a" alpha image when there is one. mirror 1 flips it left to right.
KYLIB_API int LoadGraph(const char* path, int mirror = 0);
// Cuts an image file into allNum graphs of xSize x ySize, xNum to a row and yNum rows, taken
// row by row from the top-left, into handles[0..allNum-1]; mirror 1 mirrors each piece in
// its place. 0, or -1 with no handle made (also when the pieces do not fit in the image).
KYLIB_API int LoadDivGraph(const char* path, int allNum, int xNum, int yNum, int xSize, int ySize, int* handles,
                           int mirror = 0);
// A file image in memory, with an optional alpha file image.
KYLIB_API int LoadGraphFromMemory(const void* data, int size, const void* alphaData = nullptr, int alphaSize = 0);
// A base image (and optional alpha image of the same size); the images stay the caller's.
KYLIB_API int CreateGraphFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage);
// Refills an existing graph from a file of exactly its size: 0 or -1.
KYLIB_API int ReloadGraph(const char* path, int graph, int mirror = 0);
// Copies a base image into the graph with its top-left at (x, y) of the graph.
KYLIB_API int TransferBaseImageToGraph(int graph, int x, int y, BASEIMAGE* image, BASEIMAGE* alphaImage);
// A graph showing the rectangle of another, sharing its textures. The rectangle must start
// inside the source and is cut to it.
KYLIB_API int CreateSubGraph(int x, int y, int width, int height, int graph);
KYLIB_API int DeleteGraph(int graph);
KYLIB_API int DeleteAllGraphHandles();
// Width and height (either may be null).
KYLIB_API int GetGraphSize(int graph, int* width, int* height);

// ---- 2D drawing ---------------------------------------------------------------------------------------
// transparent 1 draws with the graph's transparency (alpha, or the transparent colour). Each
// returns 0 (also when nothing is visible) or -1 (bad graph, the graph is the draw screen,
// degenerate rectangle or region, no device).

// Unscaled, top-left at (x, y).
KYLIB_API int DrawGraphAt(int x, int y, int graph, int transparent);
// Stretched: the top-left lands on (x1, y1), the bottom-right on (x2, y2); x2 < x1 or y2 < y1
// mirrors it.
KYLIB_API int DrawGraphInRect(int x1, int y1, int x2, int y2, int graph, int transparent);
KYLIB_API int DrawGraphInRectF(float x1, float y1, float x2, float y2, int graph, int transparent);
// Mirrored left to right, top-left at (x, y).
KYLIB_API int DrawGraphMirrored(int x, int y, int graph, int transparent);
// Only the region (regionX, regionY, regionWidth, regionHeight) of the graph, its top-left at (x, y).
KYLIB_API int DrawGraphRegion(int x, int y, int regionX, int regionY, int regionWidth, int regionHeight, int graph,
                              int transparent, int mirror);
KYLIB_API int DrawGraphRegionInRectF(float x1, float y1, float x2, float y2, int regionX, int regionY,
                                     int regionWidth, int regionHeight, int graph, int transparent);
// Mapped onto a quadrilateral: corners top-left, top-right, bottom-right, bottom-left.
KYLIB_API int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             int graph, int transparent);
