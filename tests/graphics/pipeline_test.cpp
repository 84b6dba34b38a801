// The drawing pipeline on a started library: shader selection codes, the constant store's
// areas and ranges, the screen-fitted camera, light handles and their device indices, blend
// modes, the batch, and erase-present cycles with a forced device loss.
#include <cmath>

#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/draw_state.h"
#include "graphics/lights.h"
#include "graphics/screen.h"
#include "graphics/shader_constants.h"
#include "graphics/shaders.h"
#include "graphics_test_support.h"

namespace {

class PipelineTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  }
};

TEST_F(PipelineTest, ShaderCodesOfTheLightAndFogCases) {
  // Lighting on, no light, no fog.
  SetLightingCached(1);
  for (int i = 0; i < 3; ++i) EnableDeviceLight(i, 0);
  SetFogEnableCached(0);
  EXPECT_EQ(GetModelShaderCodes().vertexCode, 24576);
  EXPECT_EQ(GetModelShaderCodes().pixelCode, 1728);
  // One directional light at index 0 and linear fog.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Direction = {0, 0, 1};
  SetDeviceLight(0, light);
  EnableDeviceLight(0, 1);
  SetFogModeCached(3);
  SetFogEnableCached(1);
  EXPECT_EQ(GetModelShaderCodes().vertexCode, 30592);
  EXPECT_EQ(GetModelShaderCodes().pixelCode, 2304);
}

TEST_F(PipelineTest, ConstantAreasAndRangeEnds) {
  const float area0[4] = {1, 2, 3, 4}, area2[4] = {5, 6, 7, 8};
  SetActiveConstantAreas(1 | 4);
  ASSERT_EQ(SetShaderConstants(kConstVertexFloat, kAreaModel, 94, area2, 1, 1), 0);
  ASSERT_EQ(SetShaderConstants(kConstVertexFloat, kAreaLibrary, 94, area0, 1, 1), 0);
  EXPECT_EQ(std::memcmp(ShaderConstantAreaValue(kConstVertexFloat, kAreaLibrary, 94), area0, 16), 0);
  EXPECT_EQ(std::memcmp(ShaderConstantDeviceValue(kConstVertexFloat, 94), area2, 16), 0) << "area 2 wins while active";
  SetActiveConstantAreas(1);
  EXPECT_EQ(std::memcmp(ShaderConstantDeviceValue(kConstVertexFloat, 94), area0, 16), 0);
  // 54 bones from c94 fill c94..c255 exactly; one register more is refused.
  static float bones[163 * 4] = {};
  EXPECT_EQ(SetShaderConstants(kConstVertexFloat, kAreaModel, 94, bones, 162, 1), 0);
  EXPECT_EQ(SetShaderConstants(kConstVertexFloat, kAreaModel, 94, bones, 163, 1), -1);
  EXPECT_EQ(SetShaderConstants(kConstPixelFloat, kAreaUser, 223, bones, 1, 1), 0);
  EXPECT_EQ(SetShaderConstants(kConstPixelFloat, kAreaUser, 224, bones, 1, 1), -1);
  EXPECT_EQ(SetShaderConstants(kConstVertexBool, kAreaUser, -1, bones, 1, 1), -1);
  EXPECT_EQ(SetShaderConstants(kConstVertexBool, kAreaUser, 0, bones, -1, 1), -1);
}

TEST_F(PipelineTest, ScreenFittedCameraMapsWorldToPixels) {
  const TransformState& t = TS();
  EXPECT_NEAR(t.projectionSettings.nearZ, 41.569f, 0.01f);
  EXPECT_NEAR(t.projectionSettings.farZ, 20415.69f, 0.05f);
  const VEC3F s = ConvertWorldToScreen(VEC3F{100, 50, 0});
  EXPECT_NEAR(s.x, 100.0f, 0.01f);
  EXPECT_NEAR(s.y, 430.0f, 0.01f);
  EXPECT_NEAR(s.z, 0.902f, 0.002f);
  const VEC3F w = ConvertScreenToWorld(s);
  EXPECT_NEAR(w.x, 100.0f, 0.05f);
  EXPECT_NEAR(w.y, 50.0f, 0.05f);
  EXPECT_NEAR(w.z, 0.0f, 0.05f);
  // The application camera's up vector.
  SetCameraPositionAndTarget(VEC3F{0, 700, -1100}, VEC3F{0, 350, 0});
  EXPECT_NEAR(t.view.m[1][1], 0.95292f, 1e-4f);
  // A target straight below the eye still gives a finite view.
  SetCameraPositionAndTarget(VEC3F{0, 100, 0}, VEC3F{0, 0, 0});
  for (auto& row : t.view.m)
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
  // A degenerate projection keeps the previous matrix.
  const MAT44F before = t.projectionSettings.matrix;
  SetCameraNearFar(10.0f, 10.0f);
  EXPECT_EQ(std::memcmp(&before, &t.projectionSettings.matrix, sizeof before), 0);
}

TEST_F(PipelineTest, BoxesOutsideTheView) {
  auto box = [](float x0, float x1) {
    std::vector<VEC3F> c;
    for (int i = 0; i < 8; ++i) c.push_back(VEC3F{i & 1 ? x1 : x0, i & 2 ? 300.0f : 200.0f, i & 4 ? 10.0f : 0.0f});
    return c;
  };
  EXPECT_EQ(IsBoxOutsideView(box(700, 800).data()), 1);
  EXPECT_EQ(IsBoxOutsideView(box(600, 700).data()), 0);
  EXPECT_EQ(IsBoxOutsideView(box(100, 200).data()), 0);
}

TEST_F(PipelineTest, LightHandlesAndDeviceIndices) {
  // In a fresh process the default light is 0x2C000000 and the next one 0x2C010001; the check
  // values go on across restarts within one process.
  const int first = DefaultLightHandle();
  EXPECT_EQ(first & 0x7C00FFFF, 0x2C000000);
  const int second = CreateDirectionalLight(VEC3F{0, 0, 1});
  EXPECT_EQ(second, first + 0x10001);
  EXPECT_EQ(DeleteLight(second), 0);
  EXPECT_EQ(DeleteLight(second), -1);
  // Three directional lights at 0, 1, 2 (the default one is the first); deleting the middle
  // one moves the third to index 1 and disables index 2.
  const int b = CreateDirectionalLight(VEC3F{1, 0, 0});
  const int c = CreateDirectionalLight(VEC3F{0, 1, 0});
  ApplyLights();
  EXPECT_EQ(LookupLight(c)->deviceIndex, 2);
  DeleteLight(b);
  ApplyLights();
  EXPECT_EQ(LookupLight(c)->deviceIndex, 1);
  EXPECT_EQ(DeviceLightEnabled(2), 0);
  // A full table refuses the next light instead of searching for ever.
  std::vector<int> made;
  for (;;) {
    const int h = CreateDirectionalLight(VEC3F{0, 0, 1});
    if (h < 0) break;
    made.push_back(h);
    ASSERT_LT(made.size(), 5000u);
  }
  EXPECT_EQ(CreateDirectionalLight(VEC3F{0, 0, 1}), -1);
  for (int h : made) DeleteLight(h);
}

TEST_F(PipelineTest, BlendModesOutsideTheTableAreRefused) {
  EXPECT_EQ(ChangeBlendMode(16, 0), -1);
  EXPECT_EQ(ChangeBlendMode(-1, 0), -1);
  EXPECT_EQ(ChangeBlendMode(1, 300), 0);
  EXPECT_EQ(DS().blendParam, 255);
  EXPECT_EQ(DrawColour(), 0xFFFFFFFFu);
  ChangeBlendMode(0, 0);
  // A stage override with a count above seven uses seven records.
  StageDescriptor d{};
  d.stageCount = 9;
  EXPECT_EQ(SetStageDescriptorOverride(&d, 0), 0);
  EXPECT_EQ(SetStageDescriptorOverride(nullptr, 0), 0);
  EXPECT_EQ(SetUserShaderTexture(-1, -1), -1);
  EXPECT_EQ(SetUserShaderTexture(16, -1), -1);
  EXPECT_EQ(SetUserShaderTexture(3, -1), 0);
}

TEST_F(PipelineTest, BatchFlushesBeforeTheCapacityIsReached) {
  FlushVertexBatch();
  const uint64_t calls = BatchDrawCallCount();
  // Textured quads of six vertices: the 390th would reach 2340, so the batch is drawn first.
  for (int q = 0; q < 389; ++q) ASSERT_NE(BatchReserve2D(1, D3DPT_TRIANGLELIST, 6), nullptr);
  EXPECT_EQ(BatchVertexCount(), 2334);
  EXPECT_EQ(BatchDrawCallCount(), calls);
  ASSERT_NE(BatchReserve2D(1, D3DPT_TRIANGLELIST, 6), nullptr);
  EXPECT_EQ(BatchDrawCallCount(), calls + 1);
  EXPECT_EQ(BatchVertexCount(), 6);
  // A 3D batch after 2D draws flushes the 2D one first.
  ASSERT_NE(BatchReserve3D(0, D3DPT_LINELIST, 3), nullptr);
  EXPECT_EQ(BatchDrawCallCount(), calls + 2);
  FlushVertexBatch();
  EXPECT_EQ(BatchVertexCount(), 0);
}

// One frame of the sample picture: lit triangles and a 2D triangle.
void DrawFrame() {
  EraseDrawScreen(static_cast<const ScreenRect*>(nullptr));
  const KyLitVertex3D tri[6] = {
      {{220, 140, 0}, {0, 0, -1}, 0xFFFF4040}, {{320, 340, 0}, {0, 0, -1}, 0xFF40FF40}, {{420, 140, 0}, {0, 0, -1}, 0xFF4040FF},
      {{120, 300, 50}, {-0.5f, 0, -1}, 0xFFFFFF40}, {{200, 420, 50}, {-0.5f, 0, -1}, 0xFFFFFF40}, {{260, 300, 50}, {-0.5f, 0, -1}, 0xFFFFFF40}};
  DrawLitTriangles3D(tri, 2);
  const KyVertex2D flat[3] = {{500, 40, 0xFFFFFFFF}, {620, 40, 0xFF00C0FF}, {560, 140, 0xFFFF00FF}};
  DrawVertices2D(flat, 3, 4);
  PresentScreen();
}

TEST_F(PipelineTest, ErasePresentCyclesAndADeviceLossThatRestores) {
  SetBackgroundColour(16, 24, 48);
  DrawFrame();
  D3D9TestFrame before;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&before));
  ASSERT_EQ(before.width, 640);
  // The background, the lit triangle and the 2D triangle all show.
  EXPECT_EQ(before.pixels[5 * 640 + 5] & 0xFFFFFF, 0x101830u);
  EXPECT_NE(before.pixels[200 * 640 + 320] & 0xFFFFFF, 0x101830u);
  EXPECT_NE(before.pixels[70 * 640 + 560] & 0xFFFFFF, 0x101830u);
  const uint64_t presents = D3D9TestGetPresentCount();
  for (int i = 0; i < 3; ++i) DrawFrame();
  EXPECT_EQ(D3D9TestGetPresentCount(), presents + 3);
  // Lost in the middle of the run: restored, the next frame equals the one before.
  D3D9TestLoseDevice(GetD3DDevice(), true);
  ASSERT_EQ(RestoreGraphicsDevice(), 0);
  EXPECT_EQ(GetHardwareMode(), 1);
  DrawFrame();
  D3D9TestFrame after;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&after));
  EXPECT_EQ(after.pixels, before.pixels);
}

TEST_F(PipelineTest, LockScreenForReadChecksTheScreenItReads) {
  BASEIMAGE image{};
  const ScreenRect whole{0, 0, 640, 480}, tooWide{0, 0, 641, 480};
  ASSERT_EQ(LockScreenForRead(&whole, &image, -1, 1, 0), 0);
  EXPECT_EQ(image.width, 640);
  UnlockScreenForRead();
  EXPECT_EQ(LockScreenForRead(&tooWide, &image, -1, 1, 0), -1);
  EXPECT_EQ(LockScreenForRead(&whole, &image, 12345, 1, 0), -1) << "not a graph";
}

}  // namespace
