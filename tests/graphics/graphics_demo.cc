// kygraphicsdemo: lit, coloured 3D triangles and a 2D triangle drawn through the library's
// API, presented every frame. Run it with KYLIB_EXIT_AFTER_FRAMES=N and KYLIB_CAPTURE=out.png
// to get a picture of the last frame.
#include <cmath>

#include "kylib/KyLib.h"

int main() {
  ChangeWindowMode(1);
  SetMainWindowTitle("KyLib graphics demo");
  SetAllowSecondInstance(1);
  if (StartLibrary() < 0) return 1;
  SelectDrawScreen(KY_SCREEN_BACK);
  SetBackgroundColour(16, 24, 48);
  CreateDirectionalLight(VEC3F{-1.0f, -0.5f, 1.0f});
  float angle = 0.0f;
  while (PumpMessages() == 0) {
    EraseDrawScreen(nullptr);
    KyLitVertex3D tri[12];
    const uint32_t colours[4] = {0xFFFF5040, 0xFF50FF60, 0xFF5070FF, 0xFFFFE040};
    for (int k = 0; k < 4; ++k) {
      const float a = angle + k * 1.5707963f;
      const float cx = 320 + 170 * std::cos(a), cy = 240 + 120 * std::sin(a);
      const VEC3F n{std::cos(a) * 0.6f, std::sin(a) * 0.6f, -1.0f};
      tri[3 * k + 0] = {{cx - 70, cy - 50, 0}, n, colours[k]};
      tri[3 * k + 1] = {{cx, cy + 70, 0}, n, colours[k]};
      tri[3 * k + 2] = {{cx + 70, cy - 50, 0}, n, colours[k]};
    }
    DrawLitTriangles3D(tri, 4);
    const KyVertex2D flat[6] = {{20, 20, 0xFFFFFFFF}, {140, 20, 0xFF00C0FF}, {80, 120, 0xFFFF00FF},
                                {500, 440, 0xFFFFFFFF}, {620, 380, 0xFF20FF20}, {620, 460, 0xFFFF2020}};
    DrawVertices2D(flat, 6, 4);
    const KyVertex2D line[2] = {{20, 460, 0xFFFFFF00}, {300, 460, 0xFFFFFF00}};
    DrawVertices2D(line, 2, 2);
    PresentScreen();
    angle += 0.05f;
  }
  EndLibrary();
  return 0;
}
