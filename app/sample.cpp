// The sample program: one skinned, animated character drawn through the application's own
// vertex and pixel shaders with a fixed camera, until Escape or the window is closed. Without
// programmable shaders of version 2.0 it shows a one-line message and waits for a key.
//
// It reads "SkinMesh4_DirLightVS.vso", "SkinMesh4_DirLightPS.pso" and "KyChara.x" (with its
// texture) from the current folder; `make run` runs it beside a copy of them.
#include "app/sample.h"

#include "app/sample_clock.h"
#include "kylib/KyLib.h"

int WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand) {
  (void)instance, (void)previousInstance, (void)commandLine, (void)showCommand;
  ChangeWindowMode(1);
  if (StartLibrary() < 0) return -1;

  if (GetUsableShaderVersion() < 200) {
    // The front screen is the draw screen after start-up.
    DrawString(0, 0, "プログラマブルシェーダー２．０が使用できない環境のようです", ScreenColor(255, 255, 255), 0);
    WaitAnyKey();
  } else {
    // Loads are not tested: a missing file leaves handle -1 and the loop draws nothing.
    const int vertexShader = LoadVertexShader("SkinMesh4_DirLightVS.vso");
    const int pixelShader = LoadPixelShader("SkinMesh4_DirLightPS.pso");
    const int model = MV1LoadModel("KyChara.x");
    const int attachIndex = MV1AttachAnim(model, 0, -1, 1);

    SelectDrawScreen(-2);
    MV1SetUseUserShader(1);
    SetUserVertexShader(vertexShader);
    SetUserPixelShader(pixelShader);
    SetCameraPositionAndTarget(VEC3F{0.0f, 700.0f, -1100.0f}, VEC3F{0.0f, 350.0f, 0.0f});
    float clock = 0.0f;

    while (PumpMessages() == 0) {
      if (IsKeyDown(1)) break;  // Escape
      EraseDrawScreen(nullptr);
      clock = AdvanceAnimationClock(clock, MV1GetAnimTotalTime(model, 0));
      MV1SetAttachAnimTime(model, attachIndex, clock);
      MV1DrawModel(model);
      PresentScreen();
    }

    DeleteShader(vertexShader);
    DeleteShader(pixelShader);
    MV1DeleteModel(model);
  }
  EndLibrary();
  return 0;
}
