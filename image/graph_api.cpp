// The public graph functions: the graph settings, creation from files, memory and base
// images, sub-graphs, deletion and queries.
#include <algorithm>

#include "core/async.h"
#include "graphics/device_setup.h"
#include "graphics/screen.h"
#include "image/graph.h"
#include "kylib/graph.h"

namespace {

int Flag(int* field, int value) {
  if (value != 0 && value != 1) return -1;
  *field = value;
  return 0;
}

// A load request of the public loading functions: the graph settings and the asynchronous
// setting of the moment of the call, a new handle.
GraphLoadRequest PublicLoadRequest() {
  GraphLoadRequest r{};
  r.settings = g_GraphSettings;
  r.handle = -1;
  r.async = GetUseAsyncLoad();
  return r;
}

}  // namespace

int SetGraphTransparentColor(int red, int green, int blue) {
  if (red < 0 || red > 255 || green < 0 || green > 255 || blue < 0 || blue > 255) return -1;
  g_GraphSettings.transparentColor = static_cast<uint32_t>(red << 16 | green << 8 | blue);
  return 0;
}

int SetGraphBitDepth(int bits) {
  if (bits != 0 && bits != 16 && bits != 32) return -1;
  g_GraphSettings.bitDepth = bits;
  return 0;
}

int SetGraphTransparentColorTest(int on) { return Flag(&g_GraphSettings.transparentColorTest, on); }
int SetGraphAsBlendImage(int on) { return Flag(&g_GraphSettings.blendImage, on); }
int SetGraphWorkTextureTransfer(int on) { return Flag(&g_GraphSettings.workTextureTransfer, on); }
int SetGraphDrawable(int on) { return Flag(&g_GraphSettings.drawTarget, on); }
int SetDrawableGraphAlpha(int on) { return Flag(&g_GraphSettings.drawTargetAlpha, on); }

int SetDrawableGraphFloat(int bits) {
  if (bits != 0 && bits != 16 && bits != 32) return -1;
  g_GraphSettings.drawTargetFloat = bits == 0 ? 0 : bits == 16 ? 1 : 2;
  return 0;
}

int SetDrawableGraphSingleChannel(int on) { return Flag(&g_GraphSettings.drawTargetSingleChannel, on); }

int SetDrawableGraphMultiSample(int type, int quality) {
  if (type < 0 || type > 16 || quality < 0) return -1;
  g_GraphSettings.multiSampleType = type;
  g_GraphSettings.multiSampleQuality = quality;
  return 0;
}

int SetGraphMipLevels(int levels) {
  if (levels < -1 || levels > 16) return -1;
  g_GraphSettings.mipLevels = levels;
  return 0;
}

int SetGraphMaxTextureSize(int size) {
  if (size < 0) return -1;
  g_GraphSettings.maxTextureSize = size;
  return 0;
}

int SetGraphSingleTexture(int on) { return Flag(&g_GraphSettings.singleTexture, on); }
int SetGraphTransparentColorOff(int off) { return Flag(&g_GraphSettings.transparentColorOff, off); }
int SetGraphColorBleeding(int on) { return Flag(&g_GraphSettings.colorBleeding, on); }
int SetGraphColorFromCorner(int on) { return Flag(&g_GraphSettings.colorFromCorner, on); }
int SetGraphKeepNoSource(int on) { return Flag(&g_GraphSettings.keepNoSource, on); }

int ResetGraphSettingsToDefault() {
  ResetGraphSettings();
  return 0;
}

int MakeGraph(int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  return MakeGraph(g_GraphSettings, width, height, 0, GetUseAsyncLoad(), 0);
}

int LoadGraph(const char* path, int mirror) {
  if (!path || !*path) return -1;
  GraphLoadRequest r = PublicLoadRequest();
  r.path = path;
  r.mirror = mirror ? 1 : 0;
  return CreateGraph(r, nullptr, 0);
}

int LoadDivGraph(const char* path, int allNum, int xNum, int yNum, int xSize, int ySize, int* handles, int mirror) {
  if (!path || !*path) return -1;
  GraphLoadRequest r = PublicLoadRequest();
  r.path = path;
  r.mirror = mirror ? 1 : 0;
  return CreateDivGraph(r, allNum, xNum, yNum, xSize, ySize, handles);
}

int LoadGraphFromMemory(const void* data, int size, const void* alphaData, int alphaSize) {
  if (!data || size <= 0 || (alphaData && alphaSize <= 0)) return -1;
  GraphLoadRequest r = PublicLoadRequest();
  r.memory = data;
  r.memorySize = size;
  r.alphaMemory = alphaData;
  r.alphaMemorySize = alphaData ? alphaSize : 0;
  return CreateGraph(r, nullptr, 0);
}

int CreateGraphFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage) {
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return -1;
  GraphLoadRequest r = PublicLoadRequest();
  r.image = image;
  r.alphaImage = alphaImage;
  return CreateGraph(r, nullptr, 0);
}

int ReloadGraph(const char* path, int graph, int mirror) {
  if (!path || !*path || !GetGraph(graph)) return -1;
  GraphLoadRequest r = PublicLoadRequest();
  r.reuse = 1;
  r.handle = graph;
  r.path = path;
  r.mirror = mirror ? 1 : 0;
  return CreateGraph(r, nullptr, 0);
}

int TransferBaseImageToGraph(int graph, int x, int y, BASEIMAGE* image, BASEIMAGE* alphaImage) {
  GraphRecord* g = GetGraph(graph);
  if (!g || !image || !image->pixels || image->width <= 0 || image->height <= 0) return -1;
  if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
  // Only the graph's own rectangle is written: the image is cut to it.
  if (x >= g->width || y >= g->height || x + image->width <= 0 || y + image->height <= 0) return 0;
  if (x < 0 || y < 0 || x + image->width > g->width || y + image->height > g->height) {
    // A part outside the graph would reach into the texture set beyond it (into a parent
    // graph's pixels); such transfers are cut by copying the visible part.
    const int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
    const int w = std::min(image->width - left, g->width - std::max(x, 0));
    const int h = std::min(image->height - top, g->height - std::max(y, 0));
    BASEIMAGE part{}, partAlpha{};
    if (AllocBaseImage(w, h, &image->format, &part) != 0) return -1;
    CopyBaseImageRect(left, top, w, h, 0, 0, image, &part);
    if (alphaImage) {
      if (AllocBaseImage(w, h, &alphaImage->format, &partAlpha) != 0) {
        FreeBaseImage(&part);
        return -1;
      }
      CopyBaseImageRect(left, top, w, h, 0, 0, alphaImage, &partAlpha);
    }
    const int result = TransferImageToGraph(&part, alphaImage ? &partAlpha : nullptr, graph, g->x + std::max(x, 0),
                                            g->y + std::max(y, 0), !g_GraphSettings.transparentColorOff);
    FreeBaseImage(&part);
    FreeBaseImage(&partAlpha);
    return result;
  }
  return TransferImageToGraph(image, alphaImage, graph, g->x + x, g->y + y, !g_GraphSettings.transparentColorOff);
}

int DeleteGraph(int graph) {
  // A graph still loading is accepted: its queued load is withdrawn, a running one waited for.
  if (!HandleLookup(GraphTable(), graph, true)) return -1;
  // A graph being drawn into hands the drawing back to the back buffer before it goes, so
  // that no draw lands in a texture that no longer belongs to anything.
  if (GraphicsStarted() && SS().drawScreen == graph) SelectDrawScreen(DRAW_SCREEN_BACK);
  return DeleteGraphHandle(graph);
}

int DeleteAllGraphHandles() { return DeleteAllGraphs(); }

int GetGraphSize(int graph, int* width, int* height) {
  GraphRecord* g = GetGraph(graph);
  if (!g) return -1;
  if (width) *width = g->width;
  if (height) *height = g->height;
  return 0;
}
