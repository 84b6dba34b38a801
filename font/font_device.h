// What the font system needs of the drawing device, the graph handles and the 2D drawing, in
// one table. The graphics and graph subsystems fill its entries (FontDeviceMutable()) when
// they start; an empty entry means "not there": without hardwareMode every font keeps its
// glyph cache in system memory and strings are drawn by the software path into
// softwareScreen. Tests fill the table with their own recorders.
//
// All entries run on the main thread, except that makeCacheGraph may be reached from a load
// thread during an asynchronous font creation (the graph code routes device work to the main
// thread itself).
#pragma once

#include <cstdint>

#include "image/base_image.h"
#include "image/memimg.h"

struct FontDevice {
  // ---- the device and the screen ----
  int (*hardwareMode)();     // 1 when drawing goes through a Direct3D device
  int (*screenBitDepth)();   // 8, 16 or 32 (null: 32)
  // ---- graphs for the texture cache ----
  // An empty graph of width x height with 16-bit colour, with an alpha channel (alpha 1) or
  // the transparent-colour test (alpha 0), made with the use-hardware setting switched on for
  // the call. The graph handle or -1.
  int (*makeCacheGraph)(int width, int height, int alpha);
  // The colour format of the graph's texture (what glyphs are rendered in before transfer).
  const ColorFormat* (*graphFormat)(int graph);
  // A graph of a rectangle of another, sharing its texture.
  int (*makeSubGraph)(int x, int y, int width, int height, int graph);
  int (*deleteGraph)(int graph);
  // flag is set to 1 when the graph's texture is lost.
  int (*setGraphLostFlag)(int graph, int* flag);
  // Copies the rectangle of image to (destX, destY) of the graph's texture.
  int (*transferToGraph)(int graph, int destX, int destY, const BASEIMAGE* image, const RECT* sourceRect);
  // Draws the pending vertex batch (before a cache slot that batched quads use is rewritten).
  int (*flushBatch)();
  // ---- the drawing state ----
  int (*drawRegionEmpty)();
  void (*getDrawRegion)(RECT* region);
  int (*setDrawRegion)(const RECT* region);
  int (*drawScreen)();                       // the current draw screen (-4 the front screen)
  int (*blendMode)(int* param);              // the current blend mode and its parameter
  void (*getDrawBright)(int* r, int* g, int* b);
  void (*setDrawBright)(int r, int g, int b);
  int (*getBlendImage)();                    // the blend image graph, -1 none
  void (*changeBlendImage)(int graph);
  int (*maskInUse)();
  int (*prepareMask)(const RECT* rect);      // the mask layer around a string
  int (*completeMask)(const RECT* rect);
  int (*nativeSubtract)();                   // 1 when the device subtracts by itself
  void (*beginSubtractEmulation)();
  void (*endSubtractEmulation)();
  // ---- 2D drawing of graphs ----
  int (*drawGraphRegion)(int x, int y, int srcX, int srcY, int width, int height, int graph, int transparent);
  // The whole graph on a quad (corners top-left, top-right, bottom-right, bottom-left).
  int (*drawGraphQuad)(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int transparent);
  // ---- the software path ----
  MEMIMG* (*softwareScreen)();               // the software screen image, or null
  // Draws a software image onto the software screen at (x, y) with the current blend mode,
  // clipped to the draw region; null: strings are drawn straight into the screen image.
  int (*drawSoftImage)(int x, int y, const MEMIMG* image, uint32_t keyColor);
};

FontDevice& FontDeviceMutable();
const FontDevice& FontDeviceTable();

// The entries' results with their defaults.
int FontHardwareMode();
int FontScreenBitDepth();
