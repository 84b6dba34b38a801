// Model bases built by hand for the tests: frames, meshes of one triangle list each, skin
// bones, materials and animation sets, packed through the same block helpers the conversion
// uses, then finished (bind pose, list vertex data, bounds).
#pragma once

#include <string>
#include <vector>

#include "model/model.h"
#include "model/model_base_build.h"
#include "model/model_math.h"

struct TestFrame {
  std::string name;
  int parent = -1;
  VEC3F translation{0, 0, 0};
  VEC3F rotation{0, 0, 0};
  VEC3F scale{1, 1, 1};
  int rotationOrder = 0;
};

struct TestKeys {
  int kind = MODEL_KEY_VECTOR;
  int target = MODEL_KEY_TRANSLATE;
  std::vector<float> times;  // per-key times; empty: uniform from start with step
  float start = 0.0f, step = 1.0f;
  std::vector<float> values;  // keyCount x components
  int keyCount() const { return static_cast<int>(values.size()) / (ModelKeyValueBytes(kind) / 4); }
};

struct TestAnim {
  int frame;
  std::vector<TestKeys> keys;
};

struct TestAnimSet {
  std::string name;
  float total;
  std::vector<TestAnim> anims;
  int pose = 0;
  int additive = 0;
};

struct TestSkinBone {
  int boneFrame;
  MAT43F offset = Mat43Identity();
};

struct TestInfluence {
  int bone;  // index into TestBase::bones
  float weight;
};

struct TestMesh {
  int frame = 0;
  int material = 0;
  std::vector<VEC3F> positions;
  std::vector<VEC3F> normals;                       // one per position (default 0, 0, -1)
  std::vector<std::vector<TestInfluence>> weights;  // per position; empty: rigid
  std::vector<int> indices;                         // triangles
  uint8_t alpha = 255;                              // vertex alpha
  int useVertexDiffuse = 0;
  int forceSoftware = 0;  // make the list a CPU-skinned one whatever its influence count
};

struct TestMaterial {
  ModelColorF diffuse{1, 1, 1, 1};
  ModelColorF ambient{0, 0, 0, 0};
  ModelColorF specular{0, 0, 0, 0};
  ModelColorF emissive{0, 0, 0, 0};
  int blendMode = 1;
  int blendParam = 255;
};

struct TestBase {
  std::vector<TestFrame> frames;
  std::vector<TestMesh> meshes;
  std::vector<TestMaterial> materials;
  std::vector<TestSkinBone> bones;
  std::vector<TestAnimSet> sets;
};

// A base handle made from the description (frames must list parents first), or -1.
int BuildTestBase(const TestBase& description);
// A model on a new base of the description, or -1.
int BuildTestModel(const TestBase& description);
