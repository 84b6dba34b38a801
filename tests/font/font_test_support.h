// Shared set-up of the font tests: a log in a temporary folder, the font system started on
// a device table of the test's choice, and a recorder standing in for the graphs and the 2D
// drawing of the texture path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "font/font.h"
#include "font/font_device.h"
#include "font/font_graphics_link.h"
#include "frame/frame_state.h"
#include "kylib/font.h"
#include "platform/testing.h"
#include "tests/core/core_test_support.h"

namespace fonttest {

// What the texture path asked of the device, in order.
struct DeviceEvent {
  // Only kind lacks a default, so DeviceEvent{DeviceEvent::Flush} is a complete event. The other
  // fields keep their defaults unless the recording lambda fills them.
  enum Kind { MakeGraph, SubGraph, Transfer, Flush, DrawRegion, DrawQuad, Bright, BlendImage, SetRegion } kind;
  int graph = -1;
  int x = 0, y = 0, srcX = 0, srcY = 0, width = 0, height = 0;
  // Four corners as x, y pairs in the order the draw call gives them, so q[2], q[3] is the second
  // corner.
  float quad[8] = {};
  // For Bright the new setting; for DrawRegion a copy of the brightness in force when the draw was
  // asked for.
  int r = 0, g = 0, b = 0;
  // The source rectangle of a Transfer, the new region of a SetRegion, and for a DrawQuad the draw
  // region in force at that moment.
  RECT rect{};
};

struct FakeDevice {
  // 0 leads to the software path. A test must change it before the font is created, because the
  // font record keeps the choice in textureCached.
  int hardware = 0;
  int bitDepth = 32;
  // While nonzero, makeCacheGraph returns -1 and records no event.
  int failGraphs = 0;
  // Cache graphs and sub graphs take their handles from this one counter, so no two share a
  // handle: the first is 100, the next 101.
  int nextGraph = 100;
  // A bitDepth of zero means no format, and graphFormat then returns null.
  ColorFormat format{};  // of the cache graphs
  RECT region{0, 0, 640, 480};
  int bright[3] = {255, 255, 255};
  int blendImage = -1;
  int blend = 0, blendParam = 255;
  int screen = -2;
  MEMIMG* software = nullptr;
  std::vector<DeviceEvent> events;
};

// The lambdas of the device table capture nothing, so they reach the running test's state through
// this pointer. It is set from SetUp to TearDown and null outside it; calling the table then would
// dereference null.
inline FakeDevice* g_fake = nullptr;

inline FontDevice FakeDeviceTable() {
  FontDevice d{};
  d.hardwareMode = [] { return g_fake->hardware; };
  d.screenBitDepth = [] { return g_fake->bitDepth; };
  d.makeCacheGraph = [](int w, int h, int) {
    if (g_fake->failGraphs) return -1;
    DeviceEvent e{DeviceEvent::MakeGraph};
    e.graph = g_fake->nextGraph++;
    e.width = w;
    e.height = h;
    g_fake->events.push_back(e);
    return e.graph;
  };
  d.graphFormat = [](int) -> const ColorFormat* { return g_fake->format.bitDepth ? &g_fake->format : nullptr; };
  d.makeSubGraph = [](int x, int y, int w, int h, int graph) {
    DeviceEvent e{DeviceEvent::SubGraph};
    e.graph = g_fake->nextGraph++;
    e.x = x;
    e.y = y;
    e.width = w;
    e.height = h;
    g_fake->events.push_back(e);
    return e.graph;
  };
  d.deleteGraph = [](int) { return 0; };
  d.setGraphLostFlag = [](int, int*) { return 0; };
  // The rectangle is copied by value, so the event stays valid after the caller's RECT is gone. It
  // must not be null.
  d.transferToGraph = [](int graph, int x, int y, const BASEIMAGE*, const RECT* r) {
    DeviceEvent e{DeviceEvent::Transfer};
    e.graph = graph;
    e.x = x;
    e.y = y;
    e.rect = *r;
    g_fake->events.push_back(e);
    return 0;
  };
  d.flushBatch = [] {
    g_fake->events.push_back(DeviceEvent{DeviceEvent::Flush});
    return 0;
  };
  d.drawRegionEmpty = [] { return g_fake->region.left >= g_fake->region.right ? 1 : 0; };
  d.getDrawRegion = [](RECT* r) { *r = g_fake->region; };
  // The region is stored as well as recorded, so a quad drawn afterwards picks up the narrowed
  // region in its own event.
  d.setDrawRegion = [](const RECT* r) {
    g_fake->region = *r;
    DeviceEvent e{DeviceEvent::SetRegion};
    e.rect = *r;
    g_fake->events.push_back(e);
    return 0;
  };
  d.drawScreen = [] { return g_fake->screen; };
  d.blendMode = [](int* p) {
    *p = g_fake->blendParam;
    return g_fake->blend;
  };
  d.getDrawBright = [](int* r, int* g, int* b) {
    *r = g_fake->bright[0];
    *g = g_fake->bright[1];
    *b = g_fake->bright[2];
  };
  d.setDrawBright = [](int r, int g, int b) {
    g_fake->bright[0] = r;
    g_fake->bright[1] = g;
    g_fake->bright[2] = b;
    DeviceEvent e{DeviceEvent::Bright};
    e.r = r;
    e.g = g;
    e.b = b;
    g_fake->events.push_back(e);
  };
  d.getBlendImage = [] { return g_fake->blendImage; };
  // The change is stored without an event; tests compare the value before and after a draw.
  d.changeBlendImage = [](int graph) { g_fake->blendImage = graph; };
  // The current brightness goes into the event, so a test can check the colour of one draw without
  // replaying the Bright events before it.
  d.drawGraphRegion = [](int x, int y, int sx, int sy, int w, int h, int graph, int) {
    DeviceEvent e{DeviceEvent::DrawRegion};
    e.graph = graph;
    e.x = x;
    e.y = y;
    e.srcX = sx;
    e.srcY = sy;
    e.width = w;
    e.height = h;
    e.r = g_fake->bright[0];
    e.g = g_fake->bright[1];
    e.b = g_fake->bright[2];
    g_fake->events.push_back(e);
    return 0;
  };
  d.drawGraphQuad = [](float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph, int) {
    DeviceEvent e{DeviceEvent::DrawQuad};
    e.graph = graph;
    float q[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    std::copy(q, q + 8, e.quad);
    e.rect = g_fake->region;
    g_fake->events.push_back(e);
    return 0;
  };
  d.softwareScreen = [] { return g_fake->software; };
  return d;
}

// The font system on a fake device; hardware selects the texture path.
class FontTest : public coretest::LogTest {
 protected:
  // The font system is deliberately not started here. A test first sets the cache size, the
  // hardware flag or the graph format and then calls Start, so that fonts are created with those
  // settings.
  void SetUp() override {
    coretest::LogTest::SetUp();
    PlatformTestResetAll();
    // A library run earlier in this process leaves its window marked destroyed, which makes
    // every font creation fail; these tests run without a window.
    WD().windowDestroyed = 0;
    CharSetReset();
    CharSetInitialize();
    SetFontCacheSettings(0, 0);
    g_fake = &fake_;
    FontDeviceMutable() = FakeDeviceTable();
  }
  // The font system must end while the fake table and g_fake are still in place, since its
  // clean-up may call the device. Only then does the real table return and the pointer become
  // null.
  void TearDown() override {
    if (FontSystemStarted()) EndFontSystem();
    FontDeviceMutable() = GraphicsFontDevice();
    g_fake = nullptr;
    SetFontCacheSettings(0, 0);
    PlatformTestResetAll();
    coretest::LogTest::TearDown();
  }
  // A failed ASSERT leaves just this helper; the calling test goes on, already marked as failed.
  void Start() { ASSERT_EQ(StartFontSystem(), 0); }
  bool LogHas(const std::string& cp932) const { return Log().find(cp932) != std::string::npos; }
  int FontCount() const { return FontTable()->count; }

  // The test framework builds a new fixture for each test, so events and settings start from the
  // defaults above.
  FakeDevice fake_;
};

// A software screen image: X8R8G8B8 (format index 1) or R5G6B5 (0), cleared to a colour.
struct SoftScreen {
  MEMIMG image{};
  // The destructor releases the image, so the object must outlive the draws made through
  // fake_.software and is passed by reference, not copied.
  SoftScreen(int width, int height, int formatIndex = 1, uint32_t clear = 0) {
    MakeScreenMemImg(&image, width, height, formatIndex);
    ClearMemImg(&image, nullptr, clear);
  }
  ~SoftScreen() { TerminateMemImg(&image); }
  // Rows are pitch bytes apart, which may be more than width times pixel size. Bytes are joined
  // low first: 00 F8 in a 16-bit image reads as 0xF800. Coordinates are not checked against the
  // image size.
  uint32_t Pixel(int x, int y) const {
    const uint8_t* p = image.pixels + static_cast<size_t>(y) * image.base->pitch + x * image.base->format->pixelBytes;
    if (image.base->format->pixelBytes == 2) return p[0] | (p[1] << 8);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
};

}  // namespace fonttest
