// The font system's connection to the graphics system and the graph handles: the device
// table fonts draw through (font/font_device.h) filled with the graphics functions, the
// graphics system's font steps (start, end, re-creation after a device loss, the default font
// around a screen-mode change) and the on-screen log's font.
#include "font/font_graphics_link.h"

#include <cstring>

#include "core/log.h"
#include "font/font.h"
#include "font/font_device.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/graphics_clients.h"
#include "graphics/screen.h"
#include "image/graph.h"
#include "image/graph_device.h"
#include "image/soft_draw.h"
#include "kylib/font.h"
#include "kylib/graph.h"
#include "kylib/graphics.h"

namespace {

int g_savedBorderParam = 0, g_savedBorderRange = 0;

int MakeCacheGraph(int width, int height, int alpha) {
  // 16-bit colour; an alpha channel for anti-aliased fonts, the transparent-colour test
  // otherwise. The graph is made on a device whenever there is one.
  GraphSettings settings = g_GraphSettings;
  settings.bitDepth = 16;
  settings.transparentColorTest = alpha ? 0 : 1;
  settings.blendImage = 0;
  settings.drawTarget = 0;
  settings.mipLevels = 0;
  settings.maxTextureSize = 0;
  settings.singleTexture = 1;
  settings.keepNoSource = 1;
  GraphicsSettings& graphics = GraphicsConfig();
  const int useHardware = graphics.useHardware;
  graphics.useHardware = 1;
  int handle = NewGraphHandle();
  if (handle >= 0 && CreateGraphTextures(settings, handle, width, height, alpha, 1, 0, 0) != 0) {
    DeleteGraphHandle(handle);
    handle = -1;
  }
  graphics.useHardware = useHardware;
  return handle;
}

const ColorFormat* CacheGraphFormat(int graph) {
  GraphRecord* record = GetGraph(graph);
  if (!record || !record->set) return nullptr;
  return FormatOfD3DFormat(GraphDeviceFormat(record->set->formatClass));
}

int TransferRect(int graph, int destX, int destY, const BASEIMAGE* image, const RECT* rect) {
  // A view of the rectangle, sharing the staging pixels.
  BASEIMAGE view = *image;
  view.pixels = static_cast<uint8_t*>(image->pixels) + static_cast<size_t>(rect->top) * image->pitch +
                static_cast<size_t>(rect->left) * image->format.pixelBytes;
  view.width = rect->right - rect->left;
  view.height = rect->bottom - rect->top;
  view.sharedPixels = 1;
  view.mipLevels = 0;
  return TransferImageToGraph(&view, nullptr, graph, destX, destY, 0);
}

void GetRegion(RECT* r) {
  const ScreenState& s = SS();
  *r = RECT{s.regionLeft, s.regionTop, s.regionRight, s.regionBottom};
}

int SetRegion(const RECT* r) { return ChangeDrawRegion(r->left, r->top, r->right, r->bottom); }

int BlendModeOf(int* param) {
  *param = DS().blendParam;
  return DS().blendMode;
}

void GetBright(int* r, int* g, int* b) {
  *r = DS().brightR;
  *g = DS().brightG;
  *b = DS().brightB;
}

void SetBright(int r, int g, int b) { ChangeBrightness(r, g, b); }

void SwitchBlendImage(int graph) {
  if (graph < 0) {
    g_savedBorderParam = DS().blendBorderParam;
    g_savedBorderRange = DS().blendBorderRange;
    if (DS().blendGraph >= 0) ChangeBlendImage(-1, 0, 0);
  } else if (DS().blendGraph != graph) {
    ChangeBlendImage(graph, g_savedBorderParam, g_savedBorderRange);
  }
}

int DrawRegionOfGraph(int x, int y, int srcX, int srcY, int w, int h, int graph, int transparent) {
  return DrawGraphRegion(x, y, srcX, srcY, w, h, graph, transparent, 0);
}

MEMIMG* SoftwareScreen() {
  if (HardwareMode()) return nullptr;
  MEMIMG* image = &GD().screenImage;
  return IsValidMemImg(image) ? image : nullptr;
}

// A string drawn into a temporary image goes onto the software screen with the current blend
// mode, its key colour cut out, clipped to the draw region.
int DrawSoftImage(int x, int y, const MEMIMG* image, uint32_t keyColor) {
  MEMIMG* screen = SoftwareScreen();
  if (!screen || !IsValidMemImg(image)) return -1;
  image->base->transparentColor = keyColor;
  const ScreenState& s = SS();
  const RECT clip = {s.regionLeft, s.regionTop, s.regionRight, s.regionBottom};
  const float left = static_cast<float>(x) - 0.5f, top = static_cast<float>(y) - 0.5f;
  const float right = left + static_cast<float>(image->width), bottom = top + static_cast<float>(image->height);
  const SoftVertex corners[4] = {{left, top, 0, 0}, {right, top, 1, 0}, {left, bottom, 0, 1}, {right, bottom, 1, 1}};
  SoftDrawState state{};
  state.blendMode = DS().blendMode;
  state.blendParam = DS().blendParam;
  state.red = state.green = state.blue = 255;  // the text colours already carry the brightness
  state.transparent = 1;
  state.colorKeyed = 1;
  SoftDrawRectQuad(screen, clip, image, corners, state);
  return 0;
}

// The default font around a screen-mode change.
char g_rememberedName[FONT_FACE_NAME_BYTES];
int g_rememberedSize = -1, g_rememberedThickness = -1, g_remembered = 0;

int RememberDefaultFont() {
  g_remembered = GetFontState(g_rememberedName, &g_rememberedSize, &g_rememberedThickness, GetDefaultFontHandle()) == 0;
  return 0;
}

int RecreateDefaultFont() {
  if (g_remembered) ChangeDefaultFont(g_rememberedName, g_rememberedSize, g_rememberedThickness);
  g_remembered = 0;
  return 0;
}

int OnScreenLogCanSetUp() { return GraphicsStarted() && GetMainWindowHandle() != nullptr ? 1 : 0; }
int OnScreenLogScreenHeight() { return GraphicsScreenHeight(); }

}  // namespace

FontDevice GraphicsFontDevice() {
  FontDevice d{};
  d.hardwareMode = HardwareMode;
  d.screenBitDepth = GraphicsColorBitDepth;
  d.makeCacheGraph = MakeCacheGraph;
  d.graphFormat = CacheGraphFormat;
  d.makeSubGraph = CreateSubGraph;
  d.deleteGraph = DeleteGraph;
  d.transferToGraph = TransferRect;
  d.flushBatch = [] { return FlushVertexBatch(); };
  d.drawRegionEmpty = [] { return SS().regionEmpty; };
  d.getDrawRegion = GetRegion;
  d.setDrawRegion = SetRegion;
  d.drawScreen = [] { return SS().drawScreen; };
  d.blendMode = BlendModeOf;
  d.getDrawBright = GetBright;
  d.setDrawBright = SetBright;
  d.getBlendImage = [] { return DS().blendGraph; };
  d.changeBlendImage = SwitchBlendImage;
  d.drawGraphRegion = DrawRegionOfGraph;
  d.drawGraphQuad = DrawGraphQuadF;
  d.softwareScreen = SoftwareScreen;
  d.drawSoftImage = DrawSoftImage;
  return d;
}

void LinkFontsToGraphics() {
  FontDeviceMutable() = GraphicsFontDevice();
  GraphicsClients& c = GraphicsClientsMutable();
  c.startFonts = StartFontSystem;
  c.endFonts = EndFontSystem;
  c.restoreGlyphCaches = RecreateAllFonts;
  c.rememberDefaultFont = RememberDefaultFont;
  c.recreateDefaultFont = RecreateDefaultFont;
  OnScreenLogHooks hooks{};
  hooks.canSetUp = OnScreenLogCanSetUp;
  hooks.createFont = CreateOnScreenLogFont;
  hooks.deleteFont = DeleteFont;
  hooks.screenHeight = OnScreenLogScreenHeight;
  hooks.drawLine = DrawOnScreenLogLine;
  SetOnScreenLogHooks(&hooks);
}
