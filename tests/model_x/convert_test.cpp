// Conversion of hand-made read models into model bases: list cutting, bone groups, skin
// types, rigid triangles inside skinned meshes, frame transforms and skin bone merging.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "model/model.h"
#include "model/model_math.h"
#include "x_test_util.h"

using namespace x_test;

namespace {

// Each test fills a hand-made read model that starts with one frame, Root, and then calls Convert.
// The helpers take their arrays from the model's pool, so releasing the model frees them all at
// once.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ModelSystemInitialize(), 0);
    ASSERT_EQ(ReadModelCreate(&model, "m.x", "m"), 0);
    frame = ReadModelAddFrame(&model, "Root", nullptr);
  }
  void TearDown() override {
    // Deletes the base of the latest conversion only. A test that converts more than once has to
    // delete the earlier bases itself and set handle back to -1.
    if (handle >= 0) ModelBaseDeleteHandle(handle);
    ReadModelRelease(&model);
  }

  // A mesh of separate triangles: triangle t has positions 3t .. 3t + 2.
  ReadMesh* Triangles(ReadFrame* on, int count) {
    ReadMesh* mesh = ReadModelAddMesh(&model, on);
    EXPECT_EQ(ReadModelReserveFaces(&model, mesh, count, 3), 0);
    mesh->positionCount = count * 3;
    mesh->positions = PoolAllocArray<VEC3F>(&model.pool, static_cast<size_t>(count) * 3);
    // One normal serves the whole mesh, so normals give no reason to split vertices.
    mesh->normalCount = 1;
    mesh->normals = PoolAllocArray<VEC3F>(&model.pool, 1);
    mesh->normals[0] = {0, 0, -1};
    for (int t = 0; t < count; ++t) {
      ReadFace& f = mesh->faces[t];
      f.vertexCount = 3;
      for (int c = 0; c < 3; ++c) {
        f.index[kFacePosition][c] = t * 3 + c;
        // The corners of triangle t lie at (t,0,0), (t,1,0) and (t,0,1). No position is shared
        // between triangles, so each one brings three vertices of its own.
        mesh->positions[t * 3 + c] = {static_cast<float>(t), static_cast<float>(c == 1), static_cast<float>(c == 2)};
      }
    }
    ReadMaterial* m = ReadModelAddMaterial(&model, "M");
    mesh->materials[0] = m;
    mesh->materialCount = 1;
    return mesh;
  }

  // One skin-weight record per bone frame, each with the (position, weight) pairs given.
  void Weights(ReadMesh* mesh, const std::vector<std::vector<std::pair<int, float>>>& perBone,
               const std::vector<int>& boneFrames) {
    // Sized for one record per bone; skinWeightCount grows as the records are entered. boneFrames
    // holds frame ids and must be at least as long as perBone.
    mesh->skinWeights = PoolAllocArray<ReadSkinWeight*>(&model.pool, perBone.size());
    for (size_t b = 0; b < perBone.size(); ++b) {
      ReadSkinWeight* w = ReadModelAddSkinWeight(&model);
      w->targetFrame = boneFrames[b];
      w->count = static_cast<int>(perBone[b].size());
      w->vertex = PoolAllocArray<int>(&model.pool, perBone[b].size());
      w->weight = PoolAllocArray<float>(&model.pool, perBone[b].size());
      for (size_t i = 0; i < perBone[b].size(); ++i) {
        w->vertex[i] = perBone[b][i].first;
        w->weight[i] = perBone[b][i].second;
      }
      mesh->skinWeights[mesh->skinWeightCount++] = w;
    }
  }

  // Adds frames B0, B1 and so on under Root and returns their ids, the form in which skin weights
  // name their target frame.
  std::vector<int> Bones(int count) {
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) frames.push_back(ReadModelAddFrame(&model, ("B" + std::to_string(i)).c_str(), frame)->id);
    return frames;
  }

  // Converts the model as it stands and keeps the handle for TearDown. Returns null when the
  // conversion fails, so callers check the pointer before use.
  ModelBase* Convert() {
    Request request(nullptr, 0);
    handle = ConvertReadModel(&request.request, &model);
    return handle >= 0 ? ModelBaseLookup(handle, true) : nullptr;
  }

  int ListsOfType(const ModelBase* base, int type) const {
    int n = 0;
    for (int i = 0; i < base->triangleListCount; ++i) n += base->triangleLists[i].skinType == type;
    return n;
  }

  ReadModel model;
  ReadFrame* frame = nullptr;
  int handle = -1;
};

// The 30000 triangles need 90000 indices. With fewer than 65500 allowed per list, one list is too
// small and two are enough.
TEST_F(ConvertTest, ThirtyThousandTrianglesMakeTwoRigidLists) {
  Triangles(frame, 30000);
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->triangleListCount, 2);
  EXPECT_EQ(ListsOfType(base, MODEL_SKIN_RIGID), 2);
  int indices = 0;
  for (int i = 0; i < base->triangleListCount; ++i) {
    EXPECT_LT(base->triangleLists[i].indexCount, 65500);
    indices += base->triangleLists[i].indexCount;
  }
  // The sums over both lists show that the cut neither lost nor repeated a triangle.
  EXPECT_EQ(indices, 90000);
  EXPECT_EQ(base->triangleCount, 30000);
  EXPECT_EQ(base->rigidIndexCount, 90000);
}

TEST_F(ConvertTest, SixtyBonesGroupIntoListsOfAtMost54) {
  // Twice the bone count, so each neighbouring pair of bones is used by two triangles, t and t +
  // 60.
  const int triangles = 120;
  std::vector<int> bones = Bones(60);
  ReadMesh* mesh = Triangles(frame, triangles);
  // Triangle t is moved by bones t % 60 and (t + 1) % 60 on every corner.
  std::vector<std::vector<std::pair<int, float>>> perBone(60);
  for (int t = 0; t < triangles; ++t)
    for (int c = 0; c < 3; ++c) {
      // Half a weight from each of two bones gives every corner a total of 1. The second bone
      // wraps round: triangle 59 uses bones 59 and 0. Each bone ends up with 4 triangles x 3
      // corners = 12 entries.
      perBone[t % 60].push_back({t * 3 + c, 0.5f});
      perBone[(t + 1) % 60].push_back({t * 3 + c, 0.5f});
    }
  Weights(mesh, perBone, bones);
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  // All 60 bones are in use and a list takes at most 54, so a single list cannot hold the mesh.
  EXPECT_GE(ListsOfType(base, MODEL_SKIN_FOUR), 2);
  EXPECT_EQ(ListsOfType(base, MODEL_SKIN_FOUR), base->triangleListCount);
  EXPECT_EQ(base->skinBoneCount, 60);
  int covered = 0;
  for (int i = 0; i < base->triangleListCount; ++i) {
    const ModelBaseTriangleList& list = base->triangleLists[i];
    EXPECT_LE(list.boneCount, 54);
    // Also guards the loop below, which steps through the vertex data 48 bytes at a time.
    EXPECT_EQ(list.vertexStride, 48);
    covered += list.indexCount / 3;
    // Every bone weight of the list's vertices names a slot of its bone table.
    for (int v = 0; v < list.vertexCount; ++v) {
      const auto* vertex = reinterpret_cast<const ModelSkin4Vertex*>(static_cast<const unsigned char*>(list.vertexData) + v * 48);
      EXPECT_NEAR(vertex->weights[0] + vertex->weights[1], 1.0f, 1e-6f);
      // The stored numbers are slots in this list's own table, not skin bone numbers of the base,
      // so they have to stay below boneCount.
      EXPECT_LT(vertex->bones[0], list.boneCount);
      EXPECT_LT(vertex->bones[1], list.boneCount);
    }
  }
  EXPECT_EQ(covered, triangles);
}

TEST_F(ConvertTest, InfluenceCountsChooseSkinTypes) {
  struct Case {
    const char* name;
    std::vector<int> cornerInfluences;
    int skinType;
  };
  // The corner with the most influences decides for the triangle: 4 gives FOUR, 6 gives EIGHT, 9
  // gives SOFTWARE and 0 gives RIGID.
  const Case cases[] = {
      {"one to four", {1, 2, 4}, MODEL_SKIN_FOUR},
      {"three, four and six", {3, 4, 6}, MODEL_SKIN_EIGHT},
      {"a corner of nine", {1, 9, 2}, MODEL_SKIN_SOFTWARE},
      {"none", {0, 0, 0}, MODEL_SKIN_RIGID},
  };
  for (const Case& c : cases) {
    // Every case starts from a new model. Root has to be added again, because the old frame
    // pointer belongs to the released model.
    ReadModelRelease(&model);
    ASSERT_EQ(ReadModelCreate(&model, "m.x", "m"), 0);
    frame = ReadModelAddFrame(&model, "Root", nullptr);
    std::vector<int> bones = Bones(9);
    ReadMesh* mesh = Triangles(frame, 1);
    std::vector<std::vector<std::pair<int, float>>> perBone(9);
    // A corner with n influences uses bones 0 to n - 1 at 1/n each. For 3, 4 and 6, bone 0 moves
    // all three corners, at 1/3, 1/4 and 1/6, while bone 5 moves only the last.
    for (int corner = 0; corner < 3; ++corner)
      for (int b = 0; b < c.cornerInfluences[corner]; ++b)
        perBone[b].push_back({corner, 1.0f / c.cornerInfluences[corner]});
    // A skinned mesh needs one record at least: a bone with no weight on this triangle.
    Weights(mesh, perBone, bones);
    ModelBase* base = Convert();
    ASSERT_NE(base, nullptr) << c.name;
    ASSERT_EQ(base->triangleListCount, 1) << c.name;
    EXPECT_EQ(base->triangleLists[0].skinType, c.skinType) << c.name;
    // The type is kept on the list and on the triangle, and the two must agree.
    EXPECT_EQ(base->meshes[0].triangles[0].skinType, c.skinType) << c.name;
    if (c.skinType == MODEL_SKIN_SOFTWARE) {
      EXPECT_GE(base->triangleLists[0].maxBones, 9);
    }
    // Deleted before the next Convert overwrites the handle; -1 keeps TearDown from deleting it a
    // second time.
    ModelBaseDeleteHandle(handle);
    handle = -1;
  }
}

TEST_F(ConvertTest, UnweightedTrianglesOfSkinnedMeshesGetARigidList) {
  std::vector<int> bones = Bones(1);
  ReadMesh* mesh = Triangles(frame, 2);
  // The weights cover positions 0 to 2, which is all of triangle 0. Triangle 1 uses positions 3 to
  // 5, so the skin type is chosen by triangle and not for the whole mesh.
  Weights(mesh, {{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}}, bones);  // triangle 1 has no weights
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(ListsOfType(base, MODEL_SKIN_FOUR), 1);
  EXPECT_EQ(ListsOfType(base, MODEL_SKIN_RIGID), 1);
  int triangles = 0;
  for (int i = 0; i < base->triangleListCount; ++i) triangles += base->triangleLists[i].indexCount / 3;
  EXPECT_EQ(triangles, 2) << "no triangle is left out";
}

TEST_F(ConvertTest, SkinWeightsOfMissingFramesAreLeftOut) {
  std::vector<int> bones = Bones(1);
  ReadMesh* mesh = Triangles(frame, 1);
  // Position 0 has 0.25 from a real bone and 0.75 from a record whose frame is -1. Once that
  // record is dropped, the remaining 0.25 has to be scaled up to 1.
  Weights(mesh, {{{0, 0.25f}}, {{0, 0.75f}, {1, 1.0f}}}, {bones[0], -1});
  LogCapture log;
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(log.Has("一致するノードの無いリンク情報がありました"));
  EXPECT_EQ(base->skinBoneCount, 1);
  // Position 0 keeps its one remaining bone at full weight.
  const ModelBaseFrame& f = base->frames[0];
  ASSERT_GE(f.maxInfluences, 1);
  EXPECT_EQ(ModelBaseFramePosition(&f, 0)->influences[0].skinBone, 0);
  EXPECT_FLOAT_EQ(ModelBaseFramePosition(&f, 0)->influences[0].weight, 1.0f);
}

TEST_F(ConvertTest, FrameMatrixBecomesParts) {
  ReadFrame* turned = ReadModelAddFrame(&model, "Turned", frame);
  // 90 degrees about Y, then a translation.
  IdentityMatrix(&turned->localMatrix);
  // Matrices here act on row vectors, with the translation in row 3. The -1 at [0][2] and the 1 at
  // [2][0] therefore make a turn of plus 90 degrees, the 1.5707963 expected below.
  turned->localMatrix.m[0][0] = 0, turned->localMatrix.m[0][2] = -1;
  turned->localMatrix.m[2][0] = 1, turned->localMatrix.m[2][2] = 0;
  turned->localMatrix.m[3][0] = 1, turned->localMatrix.m[3][1] = 2, turned->localMatrix.m[3][2] = 3;
  ReadFrame* scaled = ReadModelAddFrame(&model, "Scaled", frame);
  IdentityMatrix(&scaled->localMatrix);
  // Doubles Y alone, which must come back as a scale of 2 without any rotation.
  scaled->localMatrix.m[1][1] = 2;
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  // The id of a read frame is also its index among the base's frames.
  const ModelBaseFrame& t = base->frames[turned->id];
  EXPECT_EQ(t.rotationOrder, 0);
  EXPECT_NEAR(t.rotation.x, 0.0f, 1e-6f);
  EXPECT_NEAR(t.rotation.y, 1.5707963f, 1e-5f);
  EXPECT_NEAR(t.rotation.z, 0.0f, 1e-6f);
  EXPECT_EQ(t.translation.x, 1.0f);
  EXPECT_EQ(t.translation.z, 3.0f);
  EXPECT_EQ(t.scale.x, 1.0f);
  EXPECT_EQ(t.scale.y, 1.0f);
  // The bind pose rebuilds the matrix.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.localMatrix.m[r][c], turned->localMatrix.m[r][c], 1e-5f) << r << c;
  const ModelBaseFrame& s = base->frames[scaled->id];
  EXPECT_EQ(s.scale.y, 2.0f);
  EXPECT_EQ(s.rotation.y, 0.0f);
}

TEST_F(ConvertTest, EveryRotationOrderRoundTrips) {
  // A rotation built in each order decomposes into angles that rebuild it.
  const VEC3F angles{0.3f, -0.7f, 1.1f};
  // Covers the six rotation orders. Only the rebuilt matrices are compared, not the angles, since
  // different angles can describe the same rotation.
  for (int order = 0; order < 6; ++order) {
    ReadModelRelease(&model);
    ASSERT_EQ(ReadModelCreate(&model, "m.x", "m"), 0);
    ReadFrame* f = ReadModelAddFrame(&model, "F", nullptr);
    const MAT43F r = Mat43RotationFromAngles(angles, order);
    IdentityMatrix(&f->localMatrix);
    // Copies just the 3 x 3 part, so the frame keeps the zero translation of the identity matrix.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) f->localMatrix.m[i][j] = r.m[i][j];
    ModelBase* base = Convert();
    ASSERT_NE(base, nullptr);
    const ModelBaseFrame& bf = base->frames[0];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(bf.localMatrix.m[i][j], r.m[i][j], 1e-5f) << "order " << order;
    ModelBaseDeleteHandle(handle);
    handle = -1;
  }
}

// Both meshes are weighted to the same bone frame, from two different frames. They must share one
// skin bone with two users, and the bone frame must list it once.
TEST_F(ConvertTest, EqualSkinBonesOfTwoMeshesMerge) {
  std::vector<int> bones = Bones(1);
  ReadMesh* a = Triangles(frame, 1);
  Weights(a, {{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}}, bones);
  ReadFrame* other = ReadModelAddFrame(&model, "Other", frame);
  ReadMesh* b = Triangles(other, 1);
  Weights(b, {{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}}, bones);
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->skinBoneCount, 1);
  EXPECT_EQ(base->skinBones[0].userCount, 2);
  EXPECT_EQ(base->skinBones[0].boneFrame, bones[0]);
  const ModelBaseFrame& bone = base->frames[bones[0]];
  ASSERT_EQ(bone.dependentSkinBoneCount, 1);
  EXPECT_EQ(bone.dependentSkinBones[0], 0);
}

TEST_F(ConvertTest, VerticesAndColours) {
  ReadMesh* mesh = Triangles(frame, 2);
  // Leaves position 3 unused. Six corners now refer to five positions, hence the five vertices
  // expected below.
  mesh->faces[1].index[kFacePosition][0] = 0;  // triangle 1 shares position 0
  mesh->colorCount = 2;
  mesh->colors = PoolAllocArray<ReadColor>(&model.pool, 2);
  // Chosen for the conversion to bytes: 1 gives 255, 0.5 gives 127.5 cut down to 127, and -1 is
  // held at 0.
  mesh->colors[0] = {1.0f, 0.5f, -1.0f, 0.5f};
  mesh->colors[1] = {1, 1, 1, 1};
  for (int t = 0; t < 2; ++t)
    for (int c = 0; c < 3; ++c) mesh->faces[t].index[kFaceColor][c] = (t == 0 && c == 0) || (t == 1 && c == 0) ? 0 : 1;
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  const ModelBaseMesh& m = base->meshes[0];
  EXPECT_EQ(m.vertexCount, 5) << "the two corners on position 0 share one vertex";
  const ModelBaseMeshVertex* v = ModelBaseMeshVertexAt(&m, 0);
  EXPECT_EQ(v->diffuse[2], 255);  // red
  EXPECT_EQ(v->diffuse[1], 127);  // green 0.5
  EXPECT_EQ(v->diffuse[0], 0);    // blue below 0
  EXPECT_EQ(v->diffuse[3], 127);
  // The half-transparent colour of one vertex is enough to mark the whole mesh.
  EXPECT_EQ(m.semiTransparent, 1);
  EXPECT_EQ(m.useVertexDiffuse, 1);
}

TEST_F(ConvertTest, KeysAndSets) {
  ReadFrame* bone = ReadModelAddFrame(&model, "Bone", frame);
  ReadAnimSet* set = ReadModelAddAnimSet(&model, "Walk");
  set->length = 30;
  ReadAnim* anim = ReadModelAddAnim(&model, set);
  anim->targetFrame = bone->id;
  anim->length = 30;
  ReadKeySet* k = ReadModelAddKeySet(&model, anim);
  k->kind = kKeyVector;
  k->target = kTargetTranslate;
  k->keyCount = 3;
  k->length = 30;
  k->times = PoolAllocArray<float>(&model.pool, 3);
  k->times[1] = 10, k->times[2] = 30;
  auto* values = PoolAllocArray<float>(&model.pool, 9);
  // Three keys of x, y, z: out to (1, 2, 3) and back to the origin.
  const float v[9] = {0, 0, 0, 1, 2, 3, 0, 0, 0};
  std::memcpy(values, v, sizeof(v));
  k->values = values;
  // Set by hand, as no reader filled this model: three keys at 16 bytes each.
  model.keyDataSize = 3 * 16;
  ModelBase* base = Convert();
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->animSetCount, 1);
  EXPECT_STREQ(base->animSets[0].name, "Walk");
  EXPECT_EQ(base->animSets[0].totalTime, 30.0f);
  ASSERT_EQ(base->animCount, 1);
  EXPECT_EQ(base->anims[0].targetFrame, bone->id);
  // This is the first set, so the table index is simply the frame id.
  EXPECT_EQ(base->animByFrame[bone->id], &base->anims[0]);
  // A lower bound only: the test needs the first key set and does not fix how many the conversion
  // makes.
  ASSERT_GE(base->keySetCount, 1);
  EXPECT_EQ(base->anims[0].keySets, &base->keySets[0]);
  EXPECT_EQ(ModelBaseFindAnimSet(base, "Walk"), 0);
}

}  // namespace
