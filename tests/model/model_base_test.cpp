// The model base's blocks and finishing steps: sizing, carving, bind pose, the list vertex
// layouts, and lists that name vertices they do not have.
#include <gtest/gtest.h>

#include <cmath>

#include "model/model.h"
#include "model/model_base_build.h"
#include "model_test_base.h"

namespace {

// These tests check model base blocks before any model or drawing exists. One sizes and carves a
// base by hand through its handle, and the other two describe frames, meshes and bones in a
// TestBase that BuildTestBase turns into a finished base, or refuses. Each test runs between its
// own initialize and terminate, so the base table starts out empty, which the last test's count
// relies on.
class ModelBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ModelSystemInitialize(), 0); }
  void TearDown() override { ModelSystemTerminate(); }
};

TEST_F(ModelBaseTest, BlocksAreSizedFromTheCountsAndCarvesStayInside) {
  int handle = ModelBaseCreateHandle();
  ASSERT_GE(handle, 0);
  ModelBase* base = ModelBaseLookup(handle, true);
  ModelBaseCounts bad{};
  bad.frames = -1;
  // A negative count is refused, and the same base must still accept the valid counts below.
  EXPECT_EQ(ModelBaseAllocateBlocks(base, bad), -1);
  ModelBaseCounts counts{};
  counts.frames = 2;
  counts.textures = 1;
  counts.triangleLists = 1;
  counts.dataBytes = 60;  // rounded up to 64: room for two carves of 20 (32 each)
  counts.vertexBytes = 16;
  ASSERT_EQ(ModelBaseAllocateBlocks(base, counts), 0);
  EXPECT_EQ(base->frames[1].index, 1);
  EXPECT_EQ(base->frames[1].base, base);
  EXPECT_EQ(base->frames[0].scale.y, 1.0f);
  EXPECT_EQ(base->textures[0].graph, -1);
  EXPECT_EQ(base->triangleLists[0].bufferPair, -1);
  // Slot 53 is the last one a list of 54 bones uses, so this shows the clearing to -1 reaches that
  // far.
  EXPECT_EQ(base->triangleLists[0].bones[53], -1);
  void* a = ModelBaseCarveData(base, 20);
  void* b = ModelBaseCarveData(base, 20);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 32);
  EXPECT_EQ(ModelBaseCarveData(base, 1), nullptr);  // the reserve is used up
  // Vertex bytes come from their own reserve, so this carve works although the data reserve is
  // spent; it takes all 16 bytes, so even one more fails.
  EXPECT_NE(ModelBaseCarveVertex(base, 16), nullptr);
  EXPECT_EQ(ModelBaseCarveVertex(base, 1), nullptr);
  EXPECT_STREQ(ModelBaseCopyName(base, "x"), "");  // no room: an empty name, not a crash
  EXPECT_EQ(ModelBaseDeleteHandle(handle), 0);
  EXPECT_EQ(ModelBaseLookup(handle, true), nullptr);
}

TEST_F(ModelBaseTest, BindPoseAndListVertexLayouts) {
  TestBase d;
  d.frames.push_back({"root", -1});
  TestFrame child{"child", 0};
  child.translation = {1, 2, 3};
  child.rotation = {0, 1.5707963f, 0};
  child.scale = {2, 2, 2};
  d.frames.push_back(child);
  // The bones are crossed on purpose: skin bone 0 follows frame 1 and skin bone 1 follows frame 0,
  // so mixing up the two kinds of index shows in the checks.
  d.bones.push_back(TestSkinBone{1});
  d.bones.push_back(TestSkinBone{0});
  TestMesh rigid;
  rigid.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  rigid.indices = {0, 1, 2};
  TestMesh skinned = rigid;
  skinned.frame = 1;
  // Vertex 0 blends two bones while vertices 1 and 2 use one each, which leaves unused slots to
  // check.
  skinned.weights = {{{1, 0.25f}, {0, 0.75f}}, {{0, 1.0f}}, {{1, 1.0f}}};
  TestMesh soft = skinned;
  soft.forceSoftware = 1;
  d.meshes = {rigid, skinned, soft};
  d.materials.push_back({});
  int handle = BuildTestBase(d);
  ASSERT_GE(handle, 0);
  ModelBase* base = ModelBaseLookup(handle, true);
  const ModelBaseFrame& f = base->frames[1];
  EXPECT_EQ(base->frames[0].localKind, MODEL_FRAME_LOCAL_IDENTITY);
  EXPECT_EQ(f.localKind, MODEL_FRAME_LOCAL_GENERAL);
  // The count includes the frame itself: root plus child gives 2.
  EXPECT_EQ(base->frames[0].subtreeFrameCount, 2);
  // Scale 2 then a quarter turn about Y: x goes to -z; then the translation.
  VEC3F p = Mat43TransformPoint(f.bindWorld, {1, 0, 0});
  // Traced: (1,0,0) scales to (2,0,0), turns to (0,0,-2), and the translation (1,2,3) brings it to
  // (1,2,1).
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  EXPECT_NEAR(p.y, 2.0f, 1e-5f);
  EXPECT_NEAR(p.z, 1.0f, 1e-5f);
  VEC3F back = Mat43TransformPoint(f.bindWorldInverse, p);
  EXPECT_NEAR(back.x, 1.0f, 1e-5f);
  EXPECT_NEAR(back.z, 0.0f, 1e-5f);

  const ModelBaseTriangleList* lists = base->triangleLists;
  ASSERT_EQ(lists[0].skinType, MODEL_SKIN_RIGID);
  const ModelRigidVertex* r = static_cast<const ModelRigidVertex*>(lists[0].vertexData);
  EXPECT_EQ(r[1].position[0], 1.0f);
  EXPECT_EQ(r[1].position[3], 1.0f);
  // The mesh gives no normals, yet its built vertices carry one facing -Z.
  EXPECT_EQ(r[1].normal[2], -1.0f);

  ASSERT_EQ(lists[1].skinType, MODEL_SKIN_FOUR);
  // The stride must match before the cast, since indexing s steps by the struct's size.
  ASSERT_EQ(lists[1].vertexStride, 48);
  const ModelSkin4Vertex* s = static_cast<const ModelSkin4Vertex*>(lists[1].vertexData);
  // Bone indices are slots of the list's bone table.
  EXPECT_EQ(lists[1].bones[s[0].bones[0]], 1);
  EXPECT_FLOAT_EQ(s[0].weights[0], 0.25f);
  EXPECT_EQ(lists[1].bones[s[0].bones[1]], 0);
  EXPECT_FLOAT_EQ(s[0].weights[1], 0.75f);
  EXPECT_FLOAT_EQ(s[1].weights[1], 0.0f);  // unused slots: weight 0, index 0
  EXPECT_EQ(s[1].bones[1], 0);

  ASSERT_EQ(lists[2].skinType, MODEL_SKIN_SOFTWARE);
  // The stride follows the largest influence count in the list, here the 2 of vertex 0.
  EXPECT_EQ(lists[2].vertexStride, ModelSoftwareVertexStride(2));
  const ModelSoftwareVertex* w = static_cast<const ModelSoftwareVertex*>(lists[2].vertexData);
  EXPECT_EQ(w->influences[0].skinBone, 1);
  EXPECT_FLOAT_EQ(w->influences[1].weight, 0.75f);
  // The stride is only known at run time, so vertex 1 is reached by bytes; w[1] would step by the
  // struct's size instead.
  const ModelSoftwareVertex* w1 = reinterpret_cast<const ModelSoftwareVertex*>(
      static_cast<const unsigned char*>(lists[2].vertexData) + lists[2].vertexStride);
  EXPECT_EQ(w1->influences[1].skinBone, -1);  // unused slot
  // Rigid frames get a box; frames with skinned meshes are never culled.
  EXPECT_EQ(base->frames[0].boundsKind, 1);
  EXPECT_EQ(base->frames[0].boundsMax.x, 1.0f);
  EXPECT_EQ(base->frames[1].boundsKind, 0);
  ModelBaseDeleteHandle(handle);
}

TEST_F(ModelBaseTest, AListNamingAVertexItDoesNotHaveFailsTheBase) {
  TestBase d;
  d.frames.push_back({"root", -1});
  TestMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Three positions allow indices 0 to 2, so 3 is the first one out of range.
  mesh.indices = {0, 1, 3};
  d.meshes.push_back(mesh);
  d.materials.push_back({});
  EXPECT_EQ(BuildTestBase(d), -1);
  // A failed build must also give its base back, leaving no entry in the table.
  EXPECT_EQ(ModelBaseTable()->count, 0);
}

}  // namespace
