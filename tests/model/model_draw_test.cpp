// Model drawing on the software device: what each draw submits (passes, paths, bone
// registers), culling, and pictures of one posed model through the user shaders, the default
// model shaders and the fixed-function pipeline with CPU skinning.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/memory.h"
#include "graphics/shader_constants.h"
#include "kylib/KyLib.h"
#include "model/model.h"
#include "model/model_draw.h"
#include "model_test_base.h"
#include "platform/d3d9/shader/shader_asm.h"
#include "platform/testing.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A quad of side 2 x size centred at `at` in the XY plane, facing -Z (clockwise seen from -Z).
void AddQuad(TestMesh* mesh, VEC3F at, float size) {
  int first = static_cast<int>(mesh->positions.size());
  mesh->positions.push_back({at.x - size, at.y - size, at.z});
  mesh->positions.push_back({at.x - size, at.y + size, at.z});
  mesh->positions.push_back({at.x + size, at.y + size, at.z});
  mesh->positions.push_back({at.x + size, at.y - size, at.z});
  for (int i = 0; i < 4; ++i) mesh->normals.push_back({0, 0, -1});
  for (int i : {0, 1, 2, 0, 2, 3}) mesh->indices.push_back(first + i);
}

class ModelDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own for the log and the per-user instance lock, so that tests running
    // side by side do not see each other as second instances.
    char pattern[] = "/tmp/kymodel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    PlatformTestResetAll();
    D3D9TestSetShaderVersions(0x0200, 0x0200);
    ChangeWindowMode(1);
    ASSERT_EQ(StartLibrary(), 0);
    if (!GetHardwareMode()) GTEST_SKIP() << "no drawing device";
    ASSERT_TRUE(ModelSystemReady());
    SetCameraNearFar(1.0f, 100.0f);
    SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0});
    ModelDrawTraceEnable(true);
  }
  void TearDown() override {
    ModelDrawTraceEnable(false);
    MV1SetUseUserShader(0);
    EndLibrary();
    PlatformTestResetAll();
    (void)!chdir(previous_);
    std::string command = "rm -rf '" + folder_ + "'";
    (void)!std::system(command.c_str());
  }
  std::string folder_;
  char previous_[4096] = {};
  std::vector<ModelDrawTraceEntry> Trace() {
    std::vector<ModelDrawTraceEntry> out;
    for (int i = 0; i < ModelDrawTraceCount(); ++i) out.push_back(*ModelDrawTraceAt(i));
    ModelDrawTraceEnable(true);
    return out;
  }
};

TEST_F(ModelDrawTest, HiddenAndBadModels) {
  TestBase d;
  d.frames.push_back({"root", -1});
  TestMesh mesh;
  AddQuad(&mesh, {0, 0, 0}, 1);
  d.meshes.push_back(mesh);
  d.materials.push_back({});
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1SetVisible(model, 0), 0);
  EXPECT_EQ(MV1DrawModel(model), 0);
  EXPECT_TRUE(Trace().empty());
  MV1SetVisible(model, 1);
  EXPECT_EQ(MV1DrawModel(model), 0);
  EXPECT_EQ(Trace().size(), 1u);
  EXPECT_EQ(MV1DrawModel(model + 1), -1);
  EXPECT_EQ(MV1DrawModel(-1), -1);
  MV1DeleteModel(model);
  EXPECT_EQ(MV1DrawModel(model), -1);
}

TEST_F(ModelDrawTest, SemiTransparentAndAdditiveMeshesComeAfterTheOpaqueOnes) {
  TestBase d;
  d.frames.push_back({"root", -1});
  TestMaterial opaque, half, additive;
  half.diffuse.a = 0.5f;
  half.blendParam = 127;
  additive.blendMode = 2;
  d.materials = {half, opaque, additive, opaque};
  for (int i = 0; i < 4; ++i) {
    TestMesh mesh;
    mesh.material = i;
    AddQuad(&mesh, {static_cast<float>(i) - 1.5f, 0, 0}, 0.4f);
    d.meshes.push_back(mesh);
  }
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1DrawModel(model), 0);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_EQ(t.size(), 4u);
  // Opaque meshes 1 and 3 in mesh order, then 0 (alpha 0.5) and 2 (additive).
  const int order[4] = {1, 3, 0, 2};
  const int pass[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].mesh, order[i]) << i;
    EXPECT_EQ(t[i].pass, pass[i]) << i;
  }
  // A model opacity below 1 sends everything to the second pass.
  MV1SetOpacityRate(model, 0.5f);
  MV1DrawModel(model);
  for (const ModelDrawTraceEntry& e : Trace()) EXPECT_EQ(e.pass, 1);
}

TEST_F(ModelDrawTest, HiddenFramesHideTheirDescendantsAndHiddenMeshesStayOut) {
  TestBase d;
  d.frames.push_back({"root", -1});
  d.frames.push_back({"child", 0});
  d.frames.push_back({"grandchild", 1});
  d.materials.push_back({});
  for (int f = 0; f < 3; ++f) {
    TestMesh mesh;
    mesh.frame = f;
    AddQuad(&mesh, {static_cast<float>(f) - 1.0f, 0, 0}, 0.4f);
    d.meshes.push_back(mesh);
  }
  int model = BuildTestModel(d);
  ASSERT_EQ(MV1SetFrameVisible(model, 1, 0), 0);
  MV1DrawModel(model);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].mesh, 0);
  MV1SetFrameVisible(model, 1, 1);
  ASSERT_EQ(MV1SetMeshVisible(model, 2, 0), 0);
  MV1DrawModel(model);
  EXPECT_EQ(Trace().size(), 2u);
  EXPECT_EQ(MV1SetFrameVisible(model, 3, 0), -1);
  EXPECT_EQ(MV1SetMeshVisible(model, 3, 0), -1);
}

TEST_F(ModelDrawTest, AModelBehindTheCameraDrawsNothing) {
  TestBase d;
  d.frames.push_back({"root", -1});
  TestMesh mesh;
  AddQuad(&mesh, {0, 0, 0}, 1);
  d.meshes.push_back(mesh);
  d.materials.push_back({});
  int model = BuildTestModel(d);
  MV1SetPosition(model, {0, 0, -30});  // behind the camera at z = -10
  ASSERT_EQ(MV1DrawModel(model), 0);
  EXPECT_TRUE(Trace().empty());
  MV1SetPosition(model, {0, 0, 5});
  MV1DrawModel(model);
  EXPECT_EQ(Trace().size(), 1u);
}

// A strip of `bones` segments along X, each segment a quad moved by its own bone.
TestBase BoneStrip(int bones) {
  TestBase d;
  d.frames.push_back({"root", -1});
  for (int b = 0; b < bones; ++b) {
    TestFrame f{"bone" + std::to_string(b), 0};
    f.translation = {static_cast<float>(b) * 0.1f, 0, 0};
    d.frames.push_back(f);
    TestSkinBone bone{b + 1};
    bone.offset.m[3][0] = -static_cast<float>(b) * 0.1f;
    d.bones.push_back(bone);
  }
  TestMesh mesh;
  for (int b = 0; b < bones; ++b) {
    AddQuad(&mesh, {static_cast<float>(b) * 0.1f - 2.7f, 0, 0}, 0.05f);
    for (int k = 0; k < 4; ++k) mesh.weights.push_back({{b, 1.0f}});
  }
  d.meshes.push_back(mesh);
  d.materials.push_back({});
  return d;
}

std::vector<uint32_t> Assemble(const char* file) {
  std::ifstream in(std::string(KYLIB_SOURCE_DIR) + "/app/shaders/" + file);
  std::stringstream s;
  s << in.rdbuf();
  std::vector<uint32_t> tokens;
  std::string error;
  EXPECT_TRUE(kyshader::AssembleShader(s.str(), &tokens, &error)) << error;
  return tokens;
}

int UserShader(int kind, const char* file) {
  std::vector<uint32_t> code = Assemble(file);
  return CreateShader(kind, code.data(), static_cast<int>(code.size() * 4), 0, 0, 0);
}

TEST_F(ModelDrawTest, FiftyFourBonesFillRegisters94To255) {
  if (GetUsableShaderVersion() < 200) GTEST_SKIP() << "no programmable shaders";
  int model = BuildTestModel(BoneStrip(54));
  ASSERT_GE(model, 0);
  int vs = UserShader(1, "SkinMesh4_DirLightVS.vsa");
  int ps = UserShader(0, "SkinMesh4_DirLightPS.psa");
  ASSERT_GE(vs, 0);
  ASSERT_GE(ps, 0);
  SetUserVertexShader(vs);
  SetUserPixelShader(ps);
  MV1SetUseUserShader(1);
  MV1SetPosition(model, {0, 0, 0});
  ASSERT_EQ(MV1DrawModel(model), 0);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].path, 0);
  EXPECT_EQ(t[0].registerCount, 162);
  // Bone 53's translation column sits in registers 253..255 (x in 253, w of each column).
  Model* m = ModelLookup(model);
  const ModelBaseTriangleList& list = m->base->triangleLists[0];
  ASSERT_EQ(list.boneCount, 54);
  const MAT43F& last = m->skinMatrices[list.bones[53]];
  const float* c253 = static_cast<const float*>(ShaderConstantAreaValue(kConstVertexFloat, kAreaModel, 253));
  const float* c255 = static_cast<const float*>(ShaderConstantAreaValue(kConstVertexFloat, kAreaModel, 255));
  EXPECT_FLOAT_EQ(c253[3], last.m[3][0]);
  EXPECT_FLOAT_EQ(c255[3], last.m[3][2]);
  EXPECT_FLOAT_EQ(c253[0], last.m[0][0]);
}

TEST_F(ModelDrawTest, AUserVertexShaderOfNoneFallsBackToTheDefaultOne) {
  if (GetUsableShaderVersion() < 200) GTEST_SKIP() << "no programmable shaders";
  int model = BuildTestModel(BoneStrip(3));
  int ps = UserShader(0, "SkinMesh4_DirLightPS.psa");
  ASSERT_GE(ps, 0);
  SetUserVertexShader(-1);
  SetUserPixelShader(ps);
  MV1SetUseUserShader(1);
  ASSERT_EQ(MV1DrawModel(model), 0);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_EQ(t.size(), 1u);
  // Still the user path: the default model vertex shader with the user's pixel shader.
  EXPECT_EQ(t[0].path, 0);
  EXPECT_EQ(t[0].registerCount, 9);
}

TEST_F(ModelDrawTest, WithoutProgrammableShadersSkinnedModelsAreSkinnedOnTheCpu) {
  EndLibrary();
  D3D9TestSetShaderVersions(0, 0);
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  if (!GetHardwareMode()) GTEST_SKIP() << "no drawing device";
  SetCameraNearFar(1.0f, 100.0f);
  SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0});
  ModelDrawTraceEnable(true);
  int model = BuildTestModel(BoneStrip(5));
  ASSERT_GE(model, 0);
  MV1SetUseUserShader(1);  // no effect without shaders
  ASSERT_EQ(MV1DrawModel(model), 0);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].path, 2);
}

}  // namespace

namespace {

// Lit pixels (not the black background) of the last presented frame, and their centre.
struct Coverage {
  int count = 0;
  double x = 0, y = 0;
};
Coverage Covered(const D3D9TestFrame& f) {
  Coverage c;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if (f.pixels[static_cast<size_t>(y) * f.width + x] & 0x00FFFFFFu) {
        ++c.count;
        c.x += x;
        c.y += y;
      }
  if (c.count) c.x /= c.count, c.y /= c.count;
  return c;
}

// A quad of side 4 bound to one bone that an animation moves 3 units along +X.
TestBase MovingSkinnedQuad() {
  TestBase d;
  d.frames.push_back({"root", -1});
  d.frames.push_back({"bone", 0});
  d.bones.push_back(TestSkinBone{1});
  TestMesh mesh;
  AddQuad(&mesh, {0, 0, 0}, 2);
  for (int k = 0; k < 4; ++k) mesh.weights.push_back({{0, 0.5f}, {0, 0.5f}});
  d.meshes.push_back(mesh);
  TestMaterial m;
  m.diffuse = {0.8f, 0.6f, 0.4f, 1};
  m.ambient = {0.2f, 0.2f, 0.2f, 1};
  d.materials.push_back(m);
  TestKeys move;
  move.kind = MODEL_KEY_VECTOR;
  move.target = MODEL_KEY_TRANSLATE;
  move.times = {0, 1};
  move.values = {0, 0, 0, 3, 0, 0};
  d.sets.push_back({"move", 1.0f, {{1, {move}}}});
  return d;
}

// The camera in front of the model's bind-pose box, far enough to see all of it.
void LookAtWholeModel(Model* m) {
  VEC3F lo, hi;
  ModelBaseBounds(m->base, &lo, &hi);
  VEC3F centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  float extent = std::fmax(hi.y - lo.y, std::fmax(hi.x - lo.x, hi.z - lo.z));
  SetCameraNearFar(extent * 0.1f, extent * 10.0f);
  SetCameraPositionAndTarget({centre.x, centre.y, centre.z - extent * 2.0f}, centre);
}

D3D9TestFrame DrawFrame(int model) {
  EraseDrawScreen(nullptr);
  EXPECT_EQ(MV1DrawModel(model), 0);
  PresentScreen();
  D3D9TestFrame f;
  EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&f));
  return f;
}

TEST_F(ModelDrawTest, ASkinnedModelMovesWithItsAnimation) {
  int model = BuildTestModel(MovingSkinnedQuad());
  ASSERT_GE(model, 0);
  int attach = MV1AttachAnim(model, 0);
  MV1SetAttachAnimTime(model, attach, 0.0f);
  Coverage at0 = Covered(DrawFrame(model));
  ASSERT_GT(at0.count, 1000);
  MV1SetAttachAnimTime(model, attach, 1.0f);
  Coverage at1 = Covered(DrawFrame(model));
  EXPECT_NEAR(at1.count, at0.count, at0.count / 10);
  EXPECT_GT(at1.x - at0.x, 40.0);  // three units to the right, at ten units from the camera
  EXPECT_NEAR(at1.y, at0.y, 2.0);
}

}  // namespace

namespace {

// Max channel difference over the pixels both frames cover, and the pixels only one covers.
struct FrameDifference {
  int maxChannel = 0;
  int onlyOne = 0;
  int both = 0;
};
FrameDifference Compare(const D3D9TestFrame& a, const D3D9TestFrame& b) {
  FrameDifference d;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    uint32_t p = a.pixels[i] & 0xFFFFFF, q = b.pixels[i] & 0xFFFFFF;
    if (!p && !q) continue;
    if (!p || !q) {
      ++d.onlyOne;
      continue;
    }
    ++d.both;
    for (int c = 0; c < 24; c += 8) {
      int diff = std::abs(static_cast<int>((p >> c) & 0xFF) - static_cast<int>((q >> c) & 0xFF));
      if (diff > d.maxChannel) d.maxChannel = diff;
    }
  }
  return d;
}

TEST_F(ModelDrawTest, TheThreePathsDrawTheSamePicture) {
  if (GetUsableShaderVersion() < 200) GTEST_SKIP() << "no programmable shaders";
  TestBase d = MovingSkinnedQuad();
  TestKeys turn;
  turn.kind = MODEL_KEY_VECTOR;
  turn.target = MODEL_KEY_ROTATE;
  turn.times = {0, 1};
  turn.values = {0, 0, 0, 0.3f, 0.6f, 0.2f};
  d.sets[0].anims[0].keys.push_back(turn);
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  MV1SetAttachAnimTime(model, MV1AttachAnim(model, 0), 0.5f);
  int vs = UserShader(1, "SkinMesh4_DirLightVS.vsa");
  int ps = UserShader(0, "SkinMesh4_DirLightPS.psa");
  SetUserVertexShader(vs);
  SetUserPixelShader(ps);

  MV1SetUseUserShader(1);
  D3D9TestFrame user = DrawFrame(model);
  ASSERT_EQ(Trace().back().path, 0);
  MV1SetUseUserShader(0);
  D3D9TestFrame pack = DrawFrame(model);
  ASSERT_EQ(Trace().back().path, 1);
  // The fixed-function path with CPU skinning, on the same device: the same model with its
  // list made a CPU-skinned one.
  ASSERT_EQ(ModelLookup(model)->base->triangleLists[0].skinType, MODEL_SKIN_FOUR);
  MV1SetVisible(model, 0);
  TestBase soft = d;
  soft.meshes[0].forceSoftware = 1;
  int cpu = BuildTestModel(soft);
  MV1SetAttachAnimTime(cpu, MV1AttachAnim(cpu, 0), 0.5f);
  D3D9TestFrame fixed = DrawFrame(cpu);
  ASSERT_EQ(Trace().back().path, 2);

  const FrameDifference a = Compare(user, pack), b = Compare(user, fixed);
  // Lit by the material's colour (red above green above blue), not white.
  const uint32_t centre = user.pixels[240 * 640 + 400];
  EXPECT_GT((centre >> 16) & 0xFF, (centre >> 8) & 0xFF);
  EXPECT_GT((centre >> 8) & 0xFF, centre & 0xFF);
  ASSERT_GT(a.both, 5000);
  // Edges may differ by a pixel where the paths round positions differently; colours agree
  // within a few steps (each path lights per vertex with the same light and material).
  EXPECT_LE(a.onlyOne, a.both / 50) << "user vs pack";
  EXPECT_LE(a.maxChannel, 6) << "user vs pack";
  EXPECT_LE(b.onlyOne, b.both / 50) << "user vs fixed";
  EXPECT_LE(b.maxChannel, 6) << "user vs fixed";
}

}  // namespace

namespace {

// The fixtures' skinned, animated cylinder through the public functions alone: each path
// draws it, and its picture changes as the animation plays.
TEST_F(ModelDrawTest, TheFixturesCylinderAnimatesThroughEveryPath) {
  std::string path = std::string(KYLIB_FIXTURES_DIR) + "/x/anim_test.x";
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "fixture missing: " << path;
  if (GetUsableShaderVersion() < 200) GTEST_SKIP() << "no programmable shaders";
  int model = MV1LoadModel(path.c_str());
  ASSERT_GE(model, 0);
  SetCameraPositionAndTarget({0, 0, -25}, {0, 0, 0});
  int attach = MV1AttachAnim(model, 0);
  ASSERT_GE(attach, 0);
  const float total = MV1GetAnimTotalTime(model, 0);
  ASSERT_GT(total, 0.0f);
  int vs = UserShader(1, "SkinMesh4_DirLightVS.vsa");
  int ps = UserShader(0, "SkinMesh4_DirLightPS.psa");
  SetUserVertexShader(vs);
  SetUserPixelShader(ps);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    if (p == 2) {
      // Fixed function with CPU skinning: the library without programmable shaders.
      ModelDrawTraceEnable(false);
      EndLibrary();
      D3D9TestSetShaderVersions(0, 0);
      ChangeWindowMode(1);
      ASSERT_EQ(StartLibrary(), 0);
      SetCameraNearFar(1.0f, 100.0f);
      SetCameraPositionAndTarget({0, 0, -25}, {0, 0, 0});
      model = MV1LoadModel(path.c_str());
      attach = MV1AttachAnim(model, 0);
      ModelDrawTraceEnable(true);
    }
    MV1SetUseUserShader(p == 0 ? 1 : 0);
    MV1SetAttachAnimTime(model, attach, 0.0f);
    D3D9TestFrame start = DrawFrame(model);
    std::vector<ModelDrawTraceEntry> t = Trace();
    ASSERT_FALSE(t.empty());
    for (const ModelDrawTraceEntry& e : t) EXPECT_EQ(e.path, p);
    MV1SetAttachAnimTime(model, attach, total);
    D3D9TestFrame end = DrawFrame(model);
    for (const ModelDrawTraceEntry& e : Trace()) EXPECT_EQ(e.path, p);
    Coverage a = Covered(start), b = Covered(end);
    EXPECT_GT(a.count, 500);
    EXPECT_GT(b.count, 500);
    FrameDifference d = Compare(start, end);
    EXPECT_GT(d.onlyOne, 200);  // the cylinder bent between the two frames
  }
}

}  // namespace

namespace {

// The sample's character through the sample's own shaders: its texture is read, and it moves.
TEST_F(ModelDrawTest, TheSampleCharacterDrawsThroughTheUserShaders) {
  if (GetUsableShaderVersion() < 200) GTEST_SKIP() << "no programmable shaders";
  std::string path = std::string(MODEL_TEST_CHARACTER_DIR) + "/KyChara.x";
  int model = MV1LoadModel(path.c_str());
  ASSERT_GE(model, 0);
  Model* m = ModelLookup(model);
  ASSERT_GE(m->base->textureCount, 1);
  EXPECT_NE(m->base->textures[0].colorFileSize, 84);  // the real texture, not the stand-in
  EXPECT_GE(m->base->textures[0].graph, 0);
  ASSERT_GE(MV1GetAnimNum(model), 1);
  int attach = MV1AttachAnim(model, 0);
  SetUserVertexShader(UserShader(1, "SkinMesh4_DirLightVS.vsa"));
  SetUserPixelShader(UserShader(0, "SkinMesh4_DirLightPS.psa"));
  MV1SetUseUserShader(1);
  LookAtWholeModel(m);
  MV1SetAttachAnimTime(model, attach, 0.0f);
  D3D9TestFrame a = DrawFrame(model);
  MV1SetAttachAnimTime(model, attach, MV1GetAnimTotalTime(model, 0) * 0.25f);
  D3D9TestFrame b = DrawFrame(model);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_FALSE(t.empty());
  for (const ModelDrawTraceEntry& e : t) EXPECT_EQ(e.path, 0);
  EXPECT_GT(Covered(a).count, 2000);
  EXPECT_GT(Compare(a, b).onlyOne + Compare(a, b).maxChannel, 50);
}

}  // namespace

namespace {

// A device restore releases the bases' buffers with the device and sets them up again; the
// model draws the same picture from them afterwards, with its texture.
TEST_F(ModelDrawTest, ADeviceRestoreRebuildsTheBuffers) {
  if (GetUsableShaderVersion() < 200) GTEST_SKIP() << "no programmable shaders";
  std::string path = std::string(MODEL_TEST_CHARACTER_DIR) + "/KyChara.x";
  int model = MV1LoadModel(path.c_str());
  ASSERT_GE(model, 0);
  Model* m = ModelLookup(model);
  ASSERT_TRUE(m->base->buffersReady);
  LookAtWholeModel(m);
  D3D9TestFrame before = DrawFrame(model);
  std::vector<ModelDrawTraceEntry> t = Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].fromBuffer, 1);
  ASSERT_EQ(RestoreGraphicsDevice(), 0);
  EXPECT_TRUE(m->base->buffersReady);
  D3D9TestFrame after = DrawFrame(model);
  t = Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].fromBuffer, 1);
  FrameDifference d = Compare(before, after);
  EXPECT_GT(d.both, 2000);
  EXPECT_EQ(d.onlyOne, 0);
  EXPECT_LE(d.maxChannel, 2);
}

}  // namespace

namespace {

// Every DirectX model of the fixtures either loads and draws (animated when it has sets), or
// is refused; none crashes the runtime.
TEST_F(ModelDrawTest, EveryFixtureModelLoadsAndDrawsOrIsRefused) {
  const char* names[] = {"anim_test.x",      "fromtruespace_bin32.x", "kwxport_test_cubewithvcolors.x",
                         "test.x",           "test_cube_binary.x",    "test_cube_text.x",
                         "malformed_skinweights_oob.x"};
  int loaded = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string path = std::string(KYLIB_FIXTURES_DIR) + "/x/" + name;
    if (access(path.c_str(), R_OK) != 0) continue;
    int model = MV1LoadModel(path.c_str());
    if (model < 0) continue;
    ++loaded;
    LookAtWholeModel(ModelLookup(model));
    if (MV1GetAnimNum(model) > 0) {
      int attach = MV1AttachAnim(model, 0);
      MV1SetAttachAnimTime(model, attach, MV1GetAnimTotalTime(model, 0) * 0.5f);
    }
    for (int user = 0; user < 2; ++user) {
      MV1SetUseUserShader(user);
      EXPECT_EQ(MV1DrawModel(model), 0);
    }
    PresentScreen();
    EXPECT_EQ(MV1DeleteModel(model), 0);
  }
  if (loaded == 0) GTEST_SKIP() << "no fixture models";
  EXPECT_GE(loaded, 5);
}

}  // namespace

namespace {

// Shutting the library down with models, attachments and drawn buffers alive frees all of
// them: nothing of the model system stays allocated.
TEST_F(ModelDrawTest, ShutDownFreesEveryModelAndBase) {
  EndLibrary();
  int64_t bytesBefore = 0, bytesAfter = 0;
  int blocksBefore = 0, blocksAfter = 0;
  MemGetTotals(&bytesBefore, &blocksBefore);
  ChangeWindowMode(1);
  ASSERT_EQ(StartLibrary(), 0);
  std::string path = std::string(MODEL_TEST_CHARACTER_DIR) + "/KyChara.x";
  int model = MV1LoadModel(path.c_str());
  ASSERT_GE(model, 0);
  int copy = MV1DuplicateModel(model);
  MV1AttachAnim(model, 0);
  MV1AttachAnim(copy, 0, model, 1);
  MV1DrawModel(model);
  MV1DrawModel(copy);
  PresentScreen();
  EndLibrary();
  EXPECT_FALSE(ModelSystemReady());
  MemGetTotals(&bytesAfter, &blocksAfter);
  EXPECT_EQ(blocksAfter, blocksBefore);
  EXPECT_EQ(bytesAfter, bytesBefore);
}

}  // namespace
