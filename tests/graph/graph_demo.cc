// kygraphdemo: graphs through the library's public API only, as an application uses them.
// Loads the image files named on the command line (PNG, JPEG, BMP, TGA, DDS, from disk or from
// a KYA archive standing for their folder), or makes two images itself when none is named, and
// draws each one plain, stretched, rotated, mirrored, clipped at the screen's edge, and in each
// of the 16 blend modes, presenting every frame. With KYLIB_EXIT_AFTER_FRAMES=N and
// KYLIB_CAPTURE=out.png the last frame is left as a picture; --software draws without the
// device.
#include <cmath>
#include <cstring>
#include <vector>

#include "kylib/KyLib.h"

namespace {

// A picture with a gradient, a checker and a round, soft-edged opaque core.
int MakeDemoGraph(int variant) {
  BASEIMAGE image{};
  if (AllocArgb32BaseImage(64, 48, &image) != 0) return -1;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const int dx = x - 32, dy = y - 24;
      const int d = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
      const uint32_t a = d < 16 ? 255 : d < 24 ? static_cast<uint32_t>(255 - (d - 16) * 28) : 40;
      const uint32_t check = ((x / 8 + y / 8) & 1) ? 60 : 0;
      const uint32_t r = variant ? 40 + check : static_cast<uint32_t>(x * 4), g = static_cast<uint32_t>(y * 5),
                     b = variant ? static_cast<uint32_t>(255 - x * 3) : 80 + check;
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch)[x] =
          a << 24 | r << 16 | g << 8 | b;
    }
  const int graph = CreateGraphFromBaseImage(&image, nullptr);
  FreeBaseImage(&image);
  return graph;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> files;
  bool software = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--software") == 0) software = true;
    else files.push_back(argv[i]);
  }
  ChangeWindowMode(1);
  SetMainWindowTitle("KyLib graph demo");
  SetAllowSecondInstance(1);
  SetScreenMode(640, 480, 32);
  if (software) SetUseHardware(0);
  if (StartLibrary() < 0) return 1;
  SelectDrawScreen(KY_SCREEN_BACK);
  SetBackgroundColour(30, 40, 60);
  std::vector<int> graphs;
  for (const char* f : files) {
    const int g = LoadGraph(f);
    if (g >= 0) graphs.push_back(g);
  }
  if (graphs.empty()) {
    graphs.push_back(MakeDemoGraph(0));
    graphs.push_back(MakeDemoGraph(1));
  }
  float angle = 0.0f;
  while (PumpMessages() == 0) {
    EraseDrawScreen(nullptr);
    const int count = static_cast<int>(graphs.size());
    for (int i = 0; i < count; ++i) {
      const int g = graphs[i];
      int w = 0, h = 0;
      GetGraphSize(g, &w, &h);
      const int x = 10 + (i % 4) * 150, y = 10 + (i / 4) * 70;
      ChangeBlendMode(0, 0);
      DrawGraphAt(x, y, g, 1);                                      // plain
      DrawGraphInRect(x + 70, y, x + 70 + w / 2, y + h / 2, g, 1);  // shrunk
      DrawGraphMirrored(x + 70, y + h / 2 + 2, g, 1);                // mirrored (clipped by its neighbour)
      DrawGraphInRect(-w / 2, 150 + i * 12, w * 3 / 2, 150 + i * 12 + h, g, 1);  // stretched, clipped left
      // Rotated about its centre.
      const float cx = 560.0f, cy = 200.0f + i * 30.0f, c = std::cos(angle + i), s = std::sin(angle + i);
      const float hw = w * 0.5f, hh = h * 0.5f;
      DrawGraphQuadF(cx - hw * c + hh * s, cy - hw * s - hh * c, cx + hw * c + hh * s, cy + hw * s - hh * c,
                     cx + hw * c - hh * s, cy + hw * s + hh * c, cx - hw * c - hh * s, cy - hw * s + hh * c, g, 1);
    }
    // Every blend mode over a stripe of the first picture.
    DrawGraphInRect(0, 300, 640, 480, graphs[0], 0);
    for (int mode = 0; mode < 16; ++mode) {
      ChangeBlendMode(mode, 200);
      DrawGraphAt(10 + (mode % 8) * 78, 310 + (mode / 8) * 80, graphs[graphs.size() > 1 ? 1 : 0], 1);
    }
    ChangeBlendMode(0, 0);
    PresentScreen();
    angle += 0.05f;
  }
  EndLibrary();
  return 0;
}
