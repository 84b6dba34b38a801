// Graph handles: images held as device textures (or, without a device, as software images).
// An image larger than one texture, or of a size that is not a power of two, is cut into a
// grid of texture tiles; graphs made from a rectangle of another graph share its tiles. Each
// graph carries one draw piece per tile its rectangle overlaps: the unit 2D drawing turns into
// a quad. The records here are shared by the creation, transfer, restore and drawing files.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "image/base_image.h"
#include "image/image_reader.h"
#include "image/memimg.h"
#include "platform/d3d9/d3d9.h"

// ---- settings -----------------------------------------------------------------------------------

// Library-wide; every creation copies them, so a change applies to graphs made afterwards.
struct GraphSettings {
  uint32_t transparentColor;  // 0xRRGGBB that becomes transparent
  int bitDepth;               // 16 or 32; 0 = automatic
  int transparentColorTest;   // 1: graphs without alpha get a one-bit alpha format for the key
  int blendImage;             // 1: 32-bit texture with alpha
  int workTextureTransfer;    // 1: transfers go through a system-memory work texture
  int drawTarget;             // 1: the graph can be drawn into
  int drawTargetAlpha;
  int drawTargetFloat;        // 0 none, 1 16-bit floats, 2 32-bit floats
  int drawTargetSingleChannel;  // 0 four channels; 1 one channel (with float: a float channel)
  int multiSampleType, multiSampleQuality;
  int mipLevels;              // -1 a full chain; 0 = 1
  int maxTextureSize;         // 0 = the device's limit
  int singleTexture;          // 1: prefer one power-of-two texture for the whole image
  int transparentColorOff;    // 1: the transparent colour is not applied
  int colorBleeding;          // 1: transparent pixels take an opaque neighbour's colour first
  int colorFromCorner;        // 1: the transparent colour is pixel (0, 0) of each image
  int keepNoSource;           // 1: graphs remember no source for the device restore
};
extern GraphSettings g_GraphSettings;
void ResetGraphSettings();

// ---- format classes -------------------------------------------------------------------------------

// Indexes into the device's format table (one Direct3D format chosen per class at set-up).
enum GraphFormatClass {
  GRAPH_FORMAT_SCREEN = 0,
  GRAPH_FORMAT_COLOR16 = 1,
  GRAPH_FORMAT_COLOR32 = 2,
  GRAPH_FORMAT_ALPHA16 = 3,
  GRAPH_FORMAT_ALPHA32 = 4,
  GRAPH_FORMAT_ALPHATEST16 = 5,
  GRAPH_FORMAT_ALPHATEST32 = 6,
  GRAPH_FORMAT_DXT1 = 7,  // 7..11: DXT1 to DXT5
  GRAPH_FORMAT_DRAW16 = 12,
  GRAPH_FORMAT_DRAW32 = 13,
  GRAPH_FORMAT_DRAW_ALPHA32 = 14,
  GRAPH_FORMAT_DRAW_FLOAT16X4 = 15,
  GRAPH_FORMAT_DRAW_FLOAT32X4 = 16,
  GRAPH_FORMAT_DRAW_INT16X1 = 17,
  GRAPH_FORMAT_DRAW_FLOAT16X1 = 18,
  GRAPH_FORMAT_DRAW_FLOAT32X1 = 19,
  GRAPH_FORMAT_CLASS_COUNT = 23
};

// How one graph's textures are made.
struct GraphCreateDesc {
  int device;        // 1: Direct3D textures; 0: a software image
  int alpha;
  int drawTarget;
  int systemMemory;
  int lockable;      // the tile textures may be locked directly (dynamic textures)
  int specialKind;   // ColorFormatKind 1..10, or 0
  int mipLevels;
  int transparentTest;
  int bitDepth;
  int blendImage;
  int softParam;
  int multiSampleType, multiSampleQuality;
};

// What a creation needs to know of the device (hardware mode) or screen (software mode).
struct GraphDeviceLimits {
  int hardware;               // 1 with a Direct3D device
  int maxTextureWidth;        // 256 when the device reports 0
  int maxTextureHeight;
  int pow2Required;           // textures must have power-of-two sides
  int nonPow2Conditional;     // other sizes are allowed with conditions
  int squareOnly;             // textures must be square
  int screenWidth, screenHeight;
  int screenBitDepth;         // 16 or 32
};

// The mip level count for a chain down to 1 x 1: 1 plus the number of halvings.
int FullMipChainLength(int width, int height);
// The creation descriptor for an image of these properties under the settings.
GraphCreateDesc MakeGraphCreateDesc(const GraphSettings& settings, const GraphDeviceLimits& limits, int imageAlpha,
                                    int imageMipLevels, int specialKind);
int GraphFormatClassOf(const GraphCreateDesc& desc);

// Tile lengths for one side: maxSetting is the maximum-texture-size setting (0: the device's),
// length the side, single the single-texture flag, exact the exact-size flag (draw targets).
// Returns the tile count (at most kMaxTileLengths), 0 for a length below 1 or one that would
// need more tiles.
constexpr int kMaxTileLengths = 256;
// The largest graph: sides and pixel count beyond these are refused as bad sizes.
constexpr int kMaxGraphSide = 65536;
constexpr int64_t kMaxGraphPixels = int64_t{1} << 28;
inline bool GraphSizeAcceptable(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxGraphSide && height <= kMaxGraphSide &&
         static_cast<int64_t>(width) * height <= kMaxGraphPixels;
}
int SplitTextureLength(int maxSetting, int length, int single, int exact, const GraphDeviceLimits& limits,
                       int* out);

// ---- records ----------------------------------------------------------------------------------------

struct GraphTile {
  IDirect3DTexture9* texture;
  IDirect3DSurface9* surface;       // level 0 of the texture
  IDirect3DSurface9* drawSurface;   // multisampled draw targets: the surface drawn into
  IDirect3DSurface9* depthSurface;  // draw targets with multisampling
  int x, y;                         // the tile's place in the image
  int usedWidth, usedHeight;        // the part of the tile the image covers
  int textureWidth, textureHeight;
};

// The textures a graph and the graphs made from its rectangles share.
struct GraphTextureSet {
  int refCount;  // graph handles using the set
  int formatClass;
  GraphCreateDesc desc;
  uint32_t transparentColor;  // 0xRRGGBB
  int width, height;
  int mipLevels;
  int tileCount;
  MEMIMG softImage;  // software mode: the image instead of tiles
  GraphTile tiles[1];  // tileCount entries
};

// One quad of a graph: the part of the graph that one tile holds. Corners in the order
// top-left, top-right, bottom-left, bottom-right; positions in graph pixels.
struct GraphDrawPiece {
  int graphX, graphY;  // place of the piece in the graph
  int tileX, tileY;    // place of the piece in the tile texture
  int width, height;
  struct Corner {
    float x, y;
    float u, v;
  } corners[4];
  uint8_t aboveDiagonal[4];  // the corner lies on or above the graph's bottom-left to top-right line
  int tileIndex;
};

struct GraphRestoreSource {
  int refCount;
  int kind;  // GRAPH_SOURCE_*
  char* path;
  void* memory;
  int memorySize;
  void* alphaMemory;
  int alphaMemorySize;
  BASEIMAGE image, alphaImage;
  int hasAlphaImage;
  int mirror;
  int transparentOn;  // the transparent colour was applied
  int bleed;          // colour bleeding was applied (with the key below)
  uint32_t bleedKey;
};
enum { GRAPH_SOURCE_FILE = 1, GRAPH_SOURCE_MEMORY = 2, GRAPH_SOURCE_IMAGE = 3 };

constexpr int kGraphInlinePieces = 4;
struct GraphRecord {
  HandleHeader header;
  int movie;  // the movie shown in the graph, or -1
  GraphRestoreSource* source;
  int sourceX, sourceY;  // where the source is transferred in the set
  GraphTextureSet* set;
  int x, y, width, height;  // the graph's rectangle in the set
  int pieceCount;
  GraphDrawPiece* pieces;  // inlinePieces, or a block of its own for more
  GraphDrawPiece inlinePieces[kGraphInlinePieces];
};

// ---- handles -----------------------------------------------------------------------------------------

// The graph handle type ("グラフィック", HANDLETYPE_GRAPH). The graphics start-up registers it
// and its termination takes it down (every graph is deleted).
int InitializeGraphHandles();
int TerminateGraphHandles();
int DeleteAllGraphs();
HandleTypeTable* GraphTable();
// A valid graph whose load has finished, or null.
GraphRecord* GetGraph(int handle);
int NewGraphHandle();
int DeleteGraphHandle(int handle);

// The empty graph of a size: handle or -1.
int MakeGraph(const GraphSettings& settings, int width, int height, int reserved, int async, int fromLoadThread);
// Textures (or the software image) for a new graph of the size, and its draw pieces.
int CreateGraphTextures(const GraphSettings& settings, int handle, int width, int height, int alpha, int mipLevels,
                        int specialKind, int fromLoadThread);
// Draw pieces of the graph's rectangle in its set.
int BuildGraphDrawPieces(GraphRecord* graph);
// Computes the pieces of a rectangle of a set (for tests and the builder): returns the count.
int ComputeGraphDrawPieces(const GraphTextureSet* set, int x, int y, int width, int height, GraphDrawPiece* out,
                           int capacity);
// A graph showing the rectangle of another, sharing its textures: handle or -1.
int CreateSubGraph(int x, int y, int width, int height, int sourceHandle);
// Makes the graph `handle` (a new record without a set; loading ones accepted) show the
// rectangle (x, y, width, height) of src, which the caller has checked: 0 or -1.
int FillSubGraph(int handle, const GraphRecord* src, int x, int y, int width, int height);

// ---- transfer ----------------------------------------------------------------------------------------

// Copies the images into the graph's textures with the image's top-left at (x, y) of the set.
int TransferImageToGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int handle, int x, int y,
                         int useTransparentColor);
// A copy of the image with pixels of its own (not shared): 0, or -1 when they cannot be had.
int CopyImageWithPixels(const BASEIMAGE* from, BASEIMAGE* to);
// The work textures the transfers without locking use; released with the device.
void ReleaseGraphWorkTextures();

// ---- loading ------------------------------------------------------------------------------------------

struct GraphLoadRequest {
  GraphSettings settings;
  int reuse;       // 1: refill the graph `handle` instead of making one
  int handle;
  const char* path;  // one of the sources:
  const void* memory;
  int memorySize;
  const void* alphaMemory;
  int alphaMemorySize;
  const BITMAPINFO* dib;
  const void* dibBits;
  const BITMAPINFO* alphaDib;
  const void* alphaDibBits;
  BASEIMAGE* image;
  BASEIMAGE* alphaImage;
  int mirror;
  int async;  // 1: queue the load on the load threads (the sources are copied into the request)
};
// The new handle, 0 when an existing graph was refilled, or -1. With request.async the
// handle is returned at once and stays loading until a load thread has run the load.
int CreateGraph(const GraphLoadRequest& request, void* asyncData, int fromLoadThread);
// An image cut into allNum graphs of xSize x ySize, xNum to a row, taken row by row from the
// top-left (with request.mirror each piece is mirrored in its place). The handles go to
// handles[0..allNum-1]. 0 or -1 (no handle is left). Asynchronously the pieces exist at once
// and share one load; deleting some of them while it is queued or runs leaves the others
// loading.
int CreateDivGraph(const GraphLoadRequest& request, int allNum, int xNum, int yNum, int xSize, int ySize,
                   int* handles);
// Lets go of the graph's restore source (freed with its last graph).
void ReleaseGraphSource(GraphRecord* graph);
int CreateGraphFromImage(const GraphSettings& settings, int reuse, int handle, BASEIMAGE* image,
                         BASEIMAGE* alphaImage, int fromLoadThread);

// ---- device loss ---------------------------------------------------------------------------------------

// Releases every graph's textures (before the device goes); the records and sources stay.
int ReleaseAllGraphTextures();
// Makes the textures of every graph again (after the device is back); contents undefined.
int RecreateAllGraphTextures();
// Refills every graph that has a source; 0.
int RestoreGraphs();
