// The read model built by hand: frame order, texture reuse, triangulation, normal creation and
// the preparation and reduction of animation keys.
#include <gtest/gtest.h>

#include <cmath>

#include "x_test_util.h"

using namespace x_test;

namespace {

class ReadModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ReadModelCreate(&model, "m.x", "m"), 0); }
  void TearDown() override { ReadModelRelease(&model); }

  // A mesh of the given faces (corner lists) over `positions` positions.
  ReadMesh* MeshOf(const std::vector<std::vector<int>>& faces, const std::vector<VEC3F>& positions) {
    ReadFrame* frame = model.firstFrame ? model.firstFrame : ReadModelAddFrame(&model, "F", nullptr);
    ReadMesh* mesh = ReadModelAddMesh(&model, frame);
    int capacity = 3;
    for (const auto& f : faces) capacity = std::max<int>(capacity, static_cast<int>(f.size()));
    EXPECT_EQ(ReadModelReserveFaces(&model, mesh, static_cast<int>(faces.size()), capacity), 0);
    for (size_t f = 0; f < faces.size(); ++f) {
      mesh->faces[f].vertexCount = static_cast<int>(faces[f].size());
      mesh->faces[f].material = static_cast<int>(f);
      for (size_t c = 0; c < faces[f].size(); ++c) {
        mesh->faces[f].index[kFacePosition][c] = faces[f][c];
        mesh->faces[f].index[kFaceUv0][c] = 100 + faces[f][c];
      }
    }
    mesh->positionCount = static_cast<int>(positions.size());
    mesh->positions = PoolAllocArray<VEC3F>(&model.pool, positions.size());
    for (size_t i = 0; i < positions.size(); ++i) mesh->positions[i] = positions[i];
    return mesh;
  }

  ReadKeySet* Keys(int kind, int target, const std::vector<float>& times, const std::vector<float>& values) {
    if (!set) {
      set = ReadModelAddAnimSet(&model, "S");
      anim = ReadModelAddAnim(&model, set);
    }
    ReadKeySet* k = ReadModelAddKeySet(&model, anim);
    k->kind = kind;
    k->target = target;
    k->keyCount = static_cast<int>(times.size());
    k->length = times.back();
    k->times = PoolAllocArray<float>(&model.pool, times.size());
    std::copy(times.begin(), times.end(), k->times);
    k->values = PoolAllocArray<float>(&model.pool, values.size());
    std::copy(values.begin(), values.end(), static_cast<float*>(k->values));
    model.keyDataSize += static_cast<int64_t>(k->keyCount) * (KeyValueSize(kind) + 4);
    return k;
  }

  int64_t KeyBytes() const {
    int64_t total = 0;
    for (const ReadKeySet* k = model.firstKeySet; k; k = k->next)
      total += static_cast<int64_t>(k->keyCount) * (KeyValueSize(k->kind) + (k->timeMode == kTimePerKey ? 4 : 0));
    return total;
  }

  ReadModel model;
  ReadAnimSet* set = nullptr;
  ReadAnim* anim = nullptr;
};

TEST_F(ReadModelTest, FramesStayInDepthFirstOrder) {
  ReadFrame* a = ReadModelAddFrame(&model, "A", nullptr);
  ReadFrame* b = ReadModelAddFrame(&model, "B", a);
  ReadFrame* c = ReadModelAddFrame(&model, "C", nullptr);
  ReadFrame* d = ReadModelAddFrame(&model, "D", a);
  std::string order;
  for (ReadFrame* f = model.firstFrame; f; f = f->next) order += f->name;
  EXPECT_EQ(order, "ABDC");
  EXPECT_EQ(a->id, 0);
  EXPECT_EQ(b->id, 1);
  EXPECT_EQ(d->id, 2);
  EXPECT_EQ(c->id, 3);
  EXPECT_EQ(b->nextSibling, d);
}

TEST_F(ReadModelTest, TextureReuse) {
  ReadTexture* t1 = ReadModelAddTexture(&model, "a", "a.png", nullptr, 0, 0.1f, 1, 0, 0);
  ReadTexture* t2 = ReadModelAddTexture(&model, "a", "a.png", nullptr, 0, 0.1f, 1, 0, 0);
  ReadTexture* t3 = ReadModelAddTexture(&model, "a", "a.png", "a_a.png", 0, 0.1f, 1, 0, 0);
  EXPECT_EQ(t1, t2);
  EXPECT_NE(t1, t3);
  EXPECT_EQ(model.textureCount, 2);
  EXPECT_EQ(t1->addressU, 1);
  EXPECT_EQ(t1->filter, 2);
}

TEST_F(ReadModelTest, Triangulation) {
  struct Case {
    int corners;
    std::vector<std::vector<int>> triangles;
  };
  const Case cases[] = {
      {4, {{0, 1, 2}, {0, 2, 3}}},
      {5, {{0, 1, 2}, {0, 2, 4}, {4, 2, 3}}},
      {6, {{0, 1, 2}, {0, 2, 5}, {5, 2, 3}, {5, 3, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<int> face;
    for (int i = 0; i < c.corners; ++i) face.push_back(i);
    // A triangle first, then the polygon: the polygon's extra triangles go to the end.
    ReadMesh* mesh = MeshOf({{0, 1, 2}, face}, std::vector<VEC3F>(static_cast<size_t>(c.corners)));
    ASSERT_EQ(TriangulateMesh(&model, mesh), 0);
    ASSERT_EQ(mesh->faceCount, static_cast<int>(c.triangles.size()) + 1);
    std::vector<std::vector<int>> got;
    for (int f = 1; f < mesh->faceCount; ++f) {
      const ReadFace& t = mesh->faces[f];
      EXPECT_EQ(t.vertexCount, 3);
      EXPECT_EQ(t.material, 1) << "every piece keeps the polygon's material";
      got.push_back({t.index[kFacePosition][0], t.index[kFacePosition][1], t.index[kFacePosition][2]});
      EXPECT_EQ(t.index[kFaceUv0][0], 100 + t.index[kFacePosition][0]) << "the other index arrays follow";
    }
    // Triangle 1 is the polygon's first piece, its further pieces follow in order.
    EXPECT_EQ(got, c.triangles) << c.corners << " corners";
  }
}

TEST_F(ReadModelTest, TrianglesOnlyAreLeftAsTheyAre) {
  ReadMesh* mesh = MeshOf({{0, 1, 2}, {2, 1, 0}}, std::vector<VEC3F>(3));
  void* block = mesh->faceBlock;
  ASSERT_EQ(TriangulateMesh(&model, mesh), 0);
  EXPECT_EQ(mesh->faceBlock, block);
  EXPECT_EQ(mesh->faceCount, 2);
}

TEST_F(ReadModelTest, FacesOfFewerThanThreeCornersAreDropped) {
  ReadMesh* mesh = MeshOf({{0, 1}, {0, 1, 2, 3}, {}}, std::vector<VEC3F>(4));
  ASSERT_EQ(TriangulateMesh(&model, mesh), 0);
  EXPECT_EQ(mesh->faceCount, 2);
  EXPECT_EQ(mesh->faces[0].index[kFacePosition][2], 2);
  EXPECT_EQ(mesh->faces[1].index[kFacePosition][2], 3);
}

TEST_F(ReadModelTest, CubeNormalsAtBothSidesOfTheSmoothingAngle) {
  // 8 shared corner positions, 12 triangles wound consistently (outward normals with the
  // (p1 - p0) x (p2 - p0) rule).
  const std::vector<std::vector<int>> faces = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                                               {1, 5, 6}, {1, 6, 2}, {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}};
  const std::vector<VEC3F> corners = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                      {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
  struct Case {
    float angle;
    int normals;
  };
  for (const Case& c : {Case{kDefaultSmoothingAngle, 24}, Case{91.0f * 3.14159265f / 180.0f, 8}}) {
    ReadMesh* mesh = MeshOf(faces, corners);
    mesh->frame->smoothingAngle = c.angle;
    ASSERT_EQ(CreateMeshNormals(&model, mesh), 0);
    EXPECT_EQ(mesh->normalCount, c.normals) << c.angle;
    // Every corner position has one normal per face direction it touches (flat), or one in all.
    for (int f = 0; f < mesh->faceCount; ++f)
      for (int k = 0; k < 3; ++k) {
        const VEC3F n = mesh->normals[mesh->faces[f].index[kFaceNormal][k]];
        EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
        if (c.normals == 24) {
          EXPECT_NEAR(n.x, mesh->faces[f].normal.x, 1e-6f);
          EXPECT_NEAR(n.y, mesh->faces[f].normal.y, 1e-6f);
          EXPECT_NEAR(n.z, mesh->faces[f].normal.z, 1e-6f);
        } else {
          // One normal per corner, pointing out of the cube along all three axes.
          const VEC3F p = corners[mesh->faces[f].index[kFacePosition][k]];
          EXPECT_GT(n.x * (p.x - 0.5f), 0.0f);
          EXPECT_GT(n.y * (p.y - 0.5f), 0.0f);
          EXPECT_GT(n.z * (p.z - 0.5f), 0.0f);
        }
      }
  }
}

TEST_F(ReadModelTest, MergingVerticesKeepsDifferentInfluencesApart) {
  ReadMesh* mesh = MeshOf({{0, 1, 2}, {3, 4, 5}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.000001f}, {1, 0, 0}, {0, 1, 0}});
  ReadSkinWeight* w = ReadModelAddSkinWeight(&model);
  w->count = 1;
  w->vertex = PoolAllocArray<int>(&model.pool, 1);
  w->weight = PoolAllocArray<float>(&model.pool, 1);
  w->vertex[0] = 5;
  w->weight[0] = 1.0f;
  mesh->skinWeights = PoolAllocArray<ReadSkinWeight*>(&model.pool, 1);
  mesh->skinWeights[0] = w;
  mesh->skinWeightCount = 1;
  ASSERT_EQ(MergeMeshVertices(&model, mesh), 0);
  EXPECT_EQ(mesh->positionCount, 4);  // 3 and 4 merge into 0 and 1; 5 has an influence, 2 not
  EXPECT_EQ(mesh->faces[1].index[kFacePosition][0], 0);
  EXPECT_EQ(mesh->faces[1].index[kFacePosition][1], 1);
  EXPECT_EQ(mesh->faces[1].index[kFacePosition][2], 3);
  EXPECT_EQ(w->vertex[0], 3);
}

TEST_F(ReadModelTest, KeySetReduction) {
  // A straight line at even times keeps its ends.
  ReadKeySet* line = Keys(kKeyVector, kTargetTranslate, {0, 10, 20, 30}, {0, 0, 0, 1, 2, 3, 2, 4, 6, 3, 6, 9});
  ASSERT_EQ(ReduceKeySet(&model, line, false), 0);
  EXPECT_EQ(line->keyCount, 2);
  EXPECT_EQ(static_cast<float*>(line->values)[3], 3.0f);
  // Equal keys become one key, uniform from 0 with the set's length as step.
  ReadKeySet* still = Keys(kKeyVector, kTargetTranslate, {0, 5, 10}, {1, 2, 3, 1, 2, 3, 1, 2, 3});
  ASSERT_EQ(ReduceKeySet(&model, still, true), 0);
  EXPECT_EQ(still->keyCount, 1);
  EXPECT_EQ(still->timeMode, kTimeUniform);
  EXPECT_EQ(still->start, 0.0f);
  EXPECT_EQ(still->step, 10.0f);
  // A key in the middle of an uneven line is kept when it is off the line at its own time.
  ReadKeySet* bent = Keys(kKeyFloat, kTargetTranslateX, {0, 1, 3}, {0, 1, 3.5f});
  ASSERT_EQ(ReduceKeySet(&model, bent, false), 0);
  EXPECT_EQ(bent->keyCount, 3);
  // Keys at one time do not divide by zero; a one-key set at time 0 gets step 0.
  ReadKeySet* same = Keys(kKeyFloat, kTargetTranslateX, {0, 0, 0}, {1, 2, 3});
  ASSERT_EQ(ReduceKeySet(&model, same, false), 0);
  EXPECT_EQ(same->keyCount, 3);
  ReadKeySet* single = Keys(kKeyFloat, kTargetTranslateX, {0}, {4});
  ASSERT_EQ(ReduceKeySet(&model, single, false), 0);
  EXPECT_EQ(single->timeMode, kTimeUniform);
  EXPECT_EQ(single->step, 0.0f);
  EXPECT_EQ(model.keyDataSize, KeyBytes());
}

TEST_F(ReadModelTest, DroppingKeysKeepsTheCurve) {
  // 0, 1, 2 at times 0, 1, 2 and then 4.5 at time 3.5: once key 1 is dropped, key 2 is
  // measured against keys 0 and 3 at its own time, not half way between them.
  ReadKeySet* k = Keys(kKeyFloat, kTargetTranslateX, {0, 1, 2, 3.5f}, {0, 1, 2, 4.5f});
  ASSERT_EQ(ReduceKeySet(&model, k, false), 0);
  auto at = [&](float t) {
    const float* v = static_cast<const float*>(k->values);
    auto time = [&](int i) { return k->timeMode == kTimePerKey ? k->times[i] : k->start + k->step * i; };
    for (int i = 0; i + 1 < k->keyCount; ++i) {
      const float t0 = time(i), t1 = time(i + 1);
      if (t >= t0 && t <= t1) return v[i] + (v[i + 1] - v[i]) * (t - t0) / (t1 - t0);
    }
    return v[k->keyCount - 1];
  };
  EXPECT_NEAR(at(2.0f), 2.0f, 1e-5f);
}

TEST_F(ReadModelTest, MatrixKeysSplitIntoTranslationAndRotation) {
  ReadFrame* frame = ReadModelAddFrame(&model, "B", nullptr);
  (void)frame;
  // Two keys of pure rotations about Y (0 and 90 degrees) with a translation.
  const float c = 0.0f, s = 1.0f;
  Keys(kKeyMatrix4x3, kTargetMatrix, {0, 10},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7,  //
        c, 0, -s, 0, 1, 0, s, 0, c, 5, 6, 8});
  ASSERT_EQ(PrepareKeys(&model), 0);
  int translations = 0, rotations = 0, scales = 0;
  for (ReadKeySet* k = model.firstKeySet; k; k = k->next) {
    translations += k->target == kTargetTranslate || (k->target >= kTargetTranslateX && k->target <= kTargetTranslateZ);
    rotations += k->target == kTargetRotate && k->kind == kKeyQuaternion;
    scales += k->target == kTargetScale;
  }
  EXPECT_GE(translations, 1);
  EXPECT_EQ(rotations, 1);
  EXPECT_EQ(scales, 0);
  EXPECT_EQ(model.keyDataSize, KeyBytes());
}

TEST_F(ReadModelTest, ScaledMatrixKeysAddAScaleKeySet) {
  ReadModelAddFrame(&model, "B", nullptr);
  Keys(kKeyMatrix4x3, kTargetMatrix, {0, 10}, {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,  //
                                               1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_EQ(PrepareKeys(&model), 0);
  bool scale = false;
  for (ReadKeySet* k = model.firstKeySet; k; k = k->next)
    scale = scale || k->target == kTargetScale || k->target == kTargetScaleX;
  EXPECT_TRUE(scale);
  EXPECT_EQ(model.keyDataSize, KeyBytes());
}

TEST_F(ReadModelTest, KeysKeptAsReadAreNotSplitButReduced) {
  model.keepKeys = 1;
  ReadKeySet* k = Keys(kKeyVector, kTargetTranslate, {0, 1, 2}, {0, 5, 0, 1, 5, 0, 2, 5, 0});
  ASSERT_EQ(PrepareKeys(&model), 0);
  EXPECT_EQ(model.keySetCount, 1);
  EXPECT_EQ(model.firstKeySet, k);
  EXPECT_EQ(k->kind, kKeyVector);
  EXPECT_EQ(k->keyCount, 2);
}

TEST_F(ReadModelTest, StillComponentsSplitAndMergeBack) {
  // x moves on a line, y and z stay: split into three scalar sets; y and z fall to one key,
  // x to two, so they do not merge back.
  // (Five keys: two keys with times take less room than five without.)
  Keys(kKeyVector, kTargetTranslate, {0, 1, 2, 3, 4}, {0, 5, 6, 1, 5, 6, 2, 5, 6, 3, 5, 6, 4, 5, 6});
  ASSERT_EQ(PrepareKeys(&model), 0);
  EXPECT_EQ(model.keySetCount, 3);
  for (ReadKeySet* k = model.firstKeySet; k; k = k->next) {
    EXPECT_EQ(k->kind, kKeyFloat);
    EXPECT_EQ(k->keyCount, k->target == kTargetTranslateX ? 2 : 1);
  }
  EXPECT_EQ(model.keyDataSize, KeyBytes());
}

}  // namespace
