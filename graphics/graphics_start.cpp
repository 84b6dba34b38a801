// Start-up and end of the graphics system, its handle types, the start-up settings an
// application changes, and the filter self-test.
#include <cstring>

#include "core/handle.h"
#include "core/log.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/device_buffers.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/graphics_clients.h"
#include "graphics/image_filter.h"
#include "graphics/lights.h"
#include "graphics/screen.h"
#include "graphics/shader_constants.h"
#include "graphics/shaders.h"
#include "kylib/KyLib.h"

namespace {

// Filled by the other subsystems before start-up. StartGraphics, EndGraphics and the self-test
// read it, and the self-test may add the default inversion filter.
GraphicsClients g_clients;
// 1 while the graph handle type is the plain one registered by StartGraphics, so that EndGraphics
// ends it itself instead of calling the client's terminateGraphType.
int g_plainGraphType = 0;

template <typename F>
int CallClient(F f) {
  // An empty entry gives 0, the same as success, so a subsystem that is not present never stops
  // start-up or shutdown.
  return f ? f() : 0;
}

// The filter self-test: four diagonal pixels inverted in place must come back as 255 minus
// themselves (within one step).
void RunFilterSelfTest() {
  GraphicsDevice& g = GD();
  GraphicsClients& c = g_clients;
  // Starts at 0 so that every early return below leaves the test failed.
  g.filterSelfTestPassed = 0;
  if (!c.invertGraphColours) c.invertGraphColours = InvertGraphColours;
  if (!c.makeGraph || !c.transferImageToGraph || !c.readGraphToImage || !c.deleteGraph) return;
  const int graph = c.makeGraph(8, 8, 1);
  if (graph < 0) return;
  BASEIMAGE source{}, readBack{};
  if (AllocArgb32BaseImage(8, 8, &source) < 0 || AllocArgb32BaseImage(8, 8, &readBack) < 0) {
    // If the second allocation failed, the first image already owns pixels and must be freed; if
    // the first failed, there is nothing to free.
    if (source.pixels) FreeBaseImage(&source);
    c.deleteGraph(graph);
    return;
  }
  static const int kPixels[4][3] = {{204, 168, 80}, {128, 100, 245}, {66, 222, 143}, {34, 255, 78}};
  ZeroBaseImageRect(&source, 0, 0, 8, 8);
  for (int i = 0; i < 4; ++i) PutBaseImagePixel(&source, i, i, kPixels[i][0], kPixels[i][1], kPixels[i][2], 255);
  int matches = 0;
  if (c.transferImageToGraph(graph, &source) == 0) {
    // Raised only while the filter runs, so the filter sees the state it would have after a passed
    // test; lowered again until the pixels have been compared.
    g.filterSelfTestPassed = 1;
    const int inverted = c.invertGraphColours(graph);
    g.filterSelfTestPassed = 0;
    if (inverted == 0 && c.readGraphToImage(graph, &readBack) == 0) {
      for (int i = 0; i < 4; ++i) {
        int r = 0, gg = 0, b = 0, a = 0;
        ReadBaseImagePixel(&readBack, i, i, &r, &gg, &b, &a);
        const int got[3] = {r, gg, b};
        for (int k = 0; k < 3; ++k) {
          // An exact inversion sums to 255: red 204 must come back as 51, and 50 or 52 still pass
          // as rounding.
          const int sum = kPixels[i][k] + got[k];
          if (sum >= 254 && sum <= 256) ++matches;
        }
      }
    }
  }
  // Four pixels with three channels each give 12 matches; one channel out of range fails the test.
  g.filterSelfTestPassed = matches == 12 ? 1 : 0;
  c.deleteGraph(graph);
  FreeBaseImage(&source);
  FreeBaseImage(&readBack);
}

}  // namespace

GraphicsClients& GraphicsClientsMutable() { return g_clients; }
const GraphicsClients& GraphicsClientsTable() { return g_clients; }

// The order matters: settings are completed first, then the device is made, then the handle types,
// and only then the states, fonts, masks and self-test that build on them. A second call while
// started returns 0 and changes nothing.
int StartGraphics() {
  GraphicsDevice& g = GD();
  GraphicsSettings& s = GraphicsConfig();
  // 1.
  if (g.graphicsStarted) return 0;
  // 2.
  if (s.screenWidth <= 0) s.screenWidth = 640;
  if (s.screenHeight <= 0) s.screenHeight = 480;
  if (s.colorBitDepth <= 0) s.colorBitDepth = 16;
  // A full-screen 320 x 240 request runs as 640 x 480 with the doubled flag set; in window mode
  // the size stays as asked.
  if (!IsWindowModeActive() && s.screenWidth == 320 && s.screenHeight == 240) {
    s.screenWidth = 640;
    s.screenHeight = 480;
    s.screen320Doubled = 1;
  }
  // 3.
  InitShaderConstantStore();
  DS() = DrawSettings{};
  ResetScreenState();
  ResetTransformState();
  // 4.
  if (SetUpGraphicsDevice() < 0) {
    // graphicsStarted is still 0 here, so EndGraphics skips the handle deletions, whose types are
    // not registered yet, and releases only what the device set-up left behind.
    EndGraphics();
    return -1;
  }
  // 5. The four handle types: graph, shader, vertex buffer, index buffer.
  if (g_clients.registerGraphType) {
    g_clients.registerGraphType();
  } else {
    HandleTypeRegister(HANDLETYPE_GRAPH, sizeof(HandleHeader), nullptr, nullptr);
    g_plainGraphType = 1;
  }
  InitializeShaderHandles();
  InitializeDeviceBufferHandles();
  // Set only after the handle types exist, because EndGraphics takes this flag as proof that they
  // can be deleted and terminated.
  g.graphicsStarted = 1;
  // 6.
  if (g.hardwareMode) {
    InitDeviceStates();
  } else {
    // Software mode draws into a memory image instead of a device: 16-bit colour passes 0 as the
    // last argument, any other depth passes 1. It is then cleared to the background colour.
    if (MakeScreenMemImg(&g.screenImage, GraphicsScreenWidth(), GraphicsScreenHeight(),
                         GraphicsColorBitDepth() == 16 ? 0 : 1) < 0)
      ExitWithError("プライマリサーフェス用の MEMIMG の作成に失敗しました");
    const RECT all{0, 0, GraphicsScreenWidth(), GraphicsScreenHeight()};
    const ColorFormat* f = g.screenImage.base ? g.screenImage.base->format : nullptr;
    const GraphicsSettings& cs = GraphicsConfig();
    ClearMemImg(&g.screenImage, &all,
                f ? PackColor(f, cs.backgroundRed, cs.backgroundGreen, cs.backgroundBlue, 255) : 0);
  }
  // 7.
  ResetDrawSettings();
  CallClient(g_clients.startFonts);
  CallClient(g_clients.registerMaskType);
  // 8.
  if (g.hardwareMode && g.programmableShaders) RunFilterSelfTest();
  return 0;
}

// Also serves as the clean-up of a failed start, so the steps outside the graphicsStarted blocks
// must cope with a system that is only partly set up.
int EndGraphics() {
  GraphicsDevice& g = GD();
  CallClient(g_clients.endFonts);
  if (g.graphicsStarted) {
    // Handles are deleted while the device and the handle tables still exist; the device goes
    // further down and the tables last.
    CallClient(g_clients.deleteAllMasks);
    CallClient(g_clients.deleteAllModels);
    CallClient(g_clients.deleteAllGraphs);
    CallClient(g_clients.deleteMemoryTextures);
    DeleteAllDeviceBuffers();
    DeleteAllShaders();
    TerminateLights();
  }
  StopFrontScreenTimer();
  UnlockScreenForRead();
  ReleaseShaderObjects();
  ReleaseAllDeviceBufferObjects();
  ReleaseImageFilterShaders();
  ReleaseGraphicsDevice();
  // The marker tells whether a screen image was made; hardware mode does not make one in
  // StartGraphics.
  if (g.screenImage.marker == kMemImgMarker) TerminateMemImg(&g.screenImage);
  std::memset(&g.screenImage, 0, sizeof g.screenImage);
  FreeBuiltInShaderPacks();
  if (g.graphicsStarted) {
    TerminateDeviceBufferHandles();
    TerminateShaderHandles();
    // The client ends only a type it registered itself. Otherwise the table is ended here,
    // provided it was initialised.
    if (g_clients.terminateGraphType && !g_plainGraphType) {
      g_clients.terminateGraphType();
    } else if (HandleTableOf(HANDLETYPE_GRAPH)->initialised) {
      HandleTypeTerminate(HandleTableOf(HANDLETYPE_GRAPH));
    }
    g_plainGraphType = 0;
  }
  g.graphicsStarted = 0;
  g.programmableShaders = 0;
  g.filterSelfTestPassed = 0;
  return 0;
}

// ---- public settings ---------------------------------------------------------------------------

int SetScreenMode(int width, int height, int colorBitDepth) {
  // A depth of 0 is accepted beside 16 and 32, and 0 is also allowed for width and height, meaning
  // no particular value.
  if (width < 0 || height < 0 || (colorBitDepth != 0 && colorBitDepth != 16 && colorBitDepth != 32)) return -1;
  GraphicsSettings& s = GraphicsConfig();
  if (!GD().graphicsStarted) {
    // Zeros are stored as they are; StartGraphics later replaces them with 640, 480 and 16.
    s.screenWidth = width;
    s.screenHeight = height;
    s.colorBitDepth = colorBitDepth;
    return 0;
  }
  // On a running screen each 0 becomes -1, so (800, 600, 0) is passed on as 800, 600, -1.
  return ReapplyScreenMode(width ? width : -1, height ? height : -1, colorBitDepth ? colorBitDepth : -1, 0, -1);
}

int SetScreenRefreshRate(int hertz) {
  if (hertz < 0) return -1;
  // Stored only; a running screen is not reapplied here.
  GraphicsConfig().refreshRate = hertz;
  return 0;
}

int SetUseHardware(int use) {
  // Refused once the library is starting or initialised, since the mode is chosen during start-up.
  if (LibraryIsInitialised() || LibraryIsStarting()) return -1;
  GraphicsConfig().useHardware = use ? 1 : 0;
  return 0;
}

int SetPreserveFpuState(int preserve) {
  GraphicsConfig().preserveFpuState = preserve ? 1 : 0;
  return 0;
}

int SetScreenMultiSample(int type, int quality) {
  // 0 to 16 is the range of D3DMULTISAMPLE_TYPE, from none to 16 samples.
  if (type < 0 || type > 16 || quality < 0) return -1;
  GraphicsConfig().multiSampleType = type;
  GraphicsConfig().multiSampleQuality = quality;
  return 0;
}

int SetBackgroundColour(int red, int green, int blue) {
  // Out-of-range values are clamped, not refused: 300 becomes 255 and -5 becomes 0.
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  GraphicsSettings& s = GraphicsConfig();
  s.backgroundRed = clamp(red);
  s.backgroundGreen = clamp(green);
  s.backgroundBlue = clamp(blue);
  return 0;
}

int GetHardwareMode() { return GD().hardwareMode; }
