// Blend modes against expected pixels, draw regions, shader handles and user shaders, light
// changes, and the device buffer uploads.
#include <vector>
#include <cmath>

#include "graphics/batch.h"
#include "graphics/shader_constants.h"
#include "graphics/device_buffers.h"
#include "graphics/draw_state.h"
#include "graphics/lights.h"
#include "graphics/screen.h"
#include "graphics/shaders.h"
#include "graphics_test_support.h"

namespace {

class StateTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  }
  // A 40 x 40 quad of one colour at (100, 100) over a grey screen; the pixel at its centre.
  uint32_t DrawQuad(int mode, int param, uint32_t colour) {
    SetBackgroundColour(100, 100, 100);
    EraseDrawScreen(static_cast<const ScreenRect*>(nullptr));
    ChangeBlendMode(mode, param);
    const KyVertex2D q[6] = {{100, 100, colour}, {140, 100, colour}, {100, 140, colour},
                             {140, 100, colour}, {140, 140, colour}, {100, 140, colour}};
    DrawVertices2D(q, 6, 4);
    ChangeBlendMode(0, 0);
    PresentScreen();
    D3D9TestFrame f;
    EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&f));
    return f.pixels.empty() ? 0 : f.pixels[120 * f.width + 120] & 0xFFFFFF;
  }
};

void ExpectColour(uint32_t got, int r, int g, int b, const char* what) {
  EXPECT_NEAR((int)(got >> 16 & 255), r, 2) << what;
  EXPECT_NEAR((int)(got >> 8 & 255), g, 2) << what;
  EXPECT_NEAR((int)(got & 255), b, 2) << what;
}

TEST_F(StateTest, BlendModesGiveTheirPixels) {
  struct Case {
    const char* name;
    int mode, param;
    int r, g, b;
  };
  // Source (200, 50, 0) over (100, 100, 100); the parameter 128 is the source alpha.
  const Case cases[] = {
      {"opaque", 0, 0, 200, 50, 0},        {"alpha", 1, 128, 150, 75, 50},     {"add", 2, 128, 200, 125, 100},
      {"subtract", 3, 128, 0, 75, 100},    {"multiply", 4, 255, 78, 20, 0},    {"keep destination", 8, 255, 100, 100, 100},
      {"replace", 14, 255, 200, 50, 0},    {"reverse subtract", 15, 128, 0, 75, 100},
  };
  for (const Case& c : cases) ExpectColour(DrawQuad(c.mode, c.param, 0xFFC83200), c.r, c.g, c.b, c.name);
}

TEST_F(StateTest, DrawRegionsNormaliseAndDisable) {
  ASSERT_EQ(ChangeDrawRegion(300, 200, 100, 50), 0);
  EXPECT_EQ(SS().regionLeft, 100);
  EXPECT_EQ(SS().regionTop, 50);
  EXPECT_EQ(SS().regionRight, 300);
  EXPECT_EQ(SS().regionBottom, 200);
  // The same screen again keeps the region.
  ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  EXPECT_EQ(SS().regionRight, 300);
  ASSERT_EQ(ChangeDrawRegion(10, 10, 10, 100), 0);
  EXPECT_EQ(SS().regionEmpty, 1);
  const KyVertex2D t[3] = {{0, 0, 0xFFFFFFFF}, {10, 0, 0xFFFFFFFF}, {0, 10, 0xFFFFFFFF}};
  EXPECT_EQ(DrawVertices2D(t, 3, 4), -1) << "drawing is off while the region is empty";
  ASSERT_EQ(ChangeDrawRegion(-50, -50, 5000, 5000), 0);
  EXPECT_EQ(SS().regionEmpty, 0);
  EXPECT_EQ(SS().regionRight, 640);
  EXPECT_EQ(SS().regionBottom, 480);
  EXPECT_EQ(SelectDrawScreen(777), -1) << "not a drawable graph";
  EXPECT_EQ(SS().drawScreen, KY_SCREEN_BACK);
}

TEST_F(StateTest, ShaderHandlesAndUserShaders) {
  int vsSize = 0, psSize = 0;
  const void* vs = ModelPackVertexCode(32774, &vsSize);
  const void* ps = ModelPackPixelCode(2454, &psSize);
  ASSERT_TRUE(vs && ps);
  const int v = CreateShader(1, vs, vsSize, 0, 0, 0);
  const int p = CreateShader(0, ps, psSize, 0, 0, 0);
  ASSERT_GE(v, 0);
  ASSERT_GE(p, 0);
  EXPECT_EQ(SetUserVertexShader(p), -1) << "a pixel shader is not a vertex shader";
  EXPECT_EQ(SetUserVertexShader(v), 0);
  EXPECT_EQ(SetUserPixelShader(p), 0);
  EXPECT_EQ(SetUserVertexShader(0), 0);
  EXPECT_EQ(GetUserVertexShader(), 0);
  // A bound shader that is deleted is unbound first; the user setting naming it is cleared.
  ASSERT_EQ(BindShaderHandle(p, 0), 0);
  EXPECT_NE(BoundPixelShader(), nullptr);
  EXPECT_EQ(DeleteShader(p), 0);
  EXPECT_EQ(BoundPixelShader(), nullptr);
  EXPECT_EQ(GetUserPixelShader(), 0);
  EXPECT_EQ(DeleteShader(p), -1);
  // Damaged code is refused with the log line.
  const uint32_t junk[4] = {0x12345678, 1, 2, 3};
  EXPECT_EQ(CreateShader(1, junk, sizeof junk, 0, 0, 0), -1);
  EXPECT_NE(FindLine(LogLines(), "頂点シェーダーの作成に失敗しました"), std::string::npos);
  // A file that is not there.
  EXPECT_EQ(LoadVertexShader("no_such_shader.vso"), -1);
  // Code whose end token is not within its bytes: the pack's shader cut short of its end, and
  // one whose comment claims more tokens than there are. The device, which is given no size,
  // must not read past them (an address-sanitizer build sees it), and they are refused.
  std::vector<uint32_t> cut(static_cast<const uint32_t*>(vs), static_cast<const uint32_t*>(vs) + vsSize / 4 - 1);
  EXPECT_EQ(CreateShader(1, cut.data(), (int)(cut.size() * 4), 0, 0, 0), -1);
  const uint32_t longComment[3] = {0xFFFE0200u, 0x7FFFFFFEu, 0x0000FFFFu};
  EXPECT_EQ(CreateShader(1, longComment, sizeof longComment, 0, 0, 0), -1);
  // Model vertex declarations: entry 46 (tangent, eight bones, one set) has its texture
  // coordinate at byte 96.
  D3DVERTEXELEMENT9 e[20];
  const int n = ModelVertexDeclarationElements(46, e);
  ASSERT_GT(n, 0);
  EXPECT_EQ(e[n - 1].Usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(e[n - 1].Offset, 96);
  EXPECT_EQ(SetModelVertexDeclaration(1, 2, 1), 0);
}

TEST_F(StateTest, AChangedLightIsSentAgainAtItsIndex) {
  const int light = DefaultLightHandle();
  ApplyLights();
  ASSERT_EQ(LookupLight(light)->deviceIndex, 0);
  ASSERT_EQ(SetLightDirection(light, VEC3F{0, 0, 2}), 0);
  EXPECT_EQ(LightSetChanged(), 1);
  ApplyLights();
  EXPECT_FLOAT_EQ(DeviceLightMirror(0).Direction.z, 1.0f);
  // With the default angles (theta = phi) the spot factor's reciprocal is +inf, as IEEE gives.
  const float* spot = static_cast<const float*>(ShaderConstantAreaValue(kConstVertexFloat, kAreaLibrary, 20));
  EXPECT_TRUE(std::isinf(spot[2]) && spot[2] > 0);
  EXPECT_EQ(SetLightDirection(light, VEC3F{0, 0, 0}), -1);
  EXPECT_EQ(SetLightEnable(light, 0), 0);
  ApplyLights();
  EXPECT_EQ(DeviceLightEnabled(0), 0);
}

TEST_F(StateTest, BufferUploadsCheckTheirRange) {
  const int vb = CreateVertexBufferHandle(16, 10);
  ASSERT_GE(vb, 0);
  uint8_t data[16 * 10] = {};
  EXPECT_EQ(UploadVertexBufferData(0, data, 10, vb), 0);
  EXPECT_EQ(UploadVertexBufferData(5, data, 6, vb), -1);
  EXPECT_EQ(UploadVertexBufferData(-1, data, 1, vb), -1);
  EXPECT_EQ(UploadVertexBufferData(0, data, -1, vb), -1);
  EXPECT_EQ(UploadVertexBufferData(0x7FFFFFFF, data, 0x7FFFFFFF, vb), -1) << "first + count overflows";
  const int ib = CreateIndexBufferHandle(0, 6);
  ASSERT_GE(ib, 0);
  EXPECT_EQ(UploadIndexBufferData(0, data, 6, ib), 0);
  EXPECT_EQ(UploadIndexBufferData(1, data, 6, ib), -1);
  EXPECT_EQ(DeleteVertexBufferHandle(vb), 0);
  EXPECT_EQ(UploadVertexBufferData(0, data, 1, vb), -1);
}

}  // namespace
