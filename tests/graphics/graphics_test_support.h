// Shared pieces of the graphics tests: a library started in a window on the headless display,
// with the device's test controls put back after each test.
#pragma once

#include "graphics/device_setup.h"
#include "platform/d3d9/testing_d3d9.h"
#include "tests/frame/frame_test_support.h"

class GraphicsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // The frame's own services plus the graphics system (no input or sound devices).
    FillGraphicsFrameHooks(**savedHooks_);
    D3D9TestResetControls();
    GraphicsConfig() = GraphicsSettings{};
    GD().noDirect3D9Ex = 0;  // kept for a run; each test is a run of its own
    ChangeWindowMode(1);
  }
  void TearDown() override {
    FrameTest::TearDown();
    D3D9TestResetControls();
    GraphicsConfig() = GraphicsSettings{};
  }
  // The log lines from the first one that starts with text.
  static size_t FindPrefix(const std::vector<std::string>& lines, const char* text, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].compare(0, std::strlen(text), text) == 0) return i;
    return std::string::npos;
  }
};
