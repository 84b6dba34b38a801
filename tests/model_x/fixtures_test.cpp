// Every DirectX model file of the shared fixtures: read into a read model, and converted into a
// model base with the counts that the file holds.
#include <gtest/gtest.h>

#include "model/model.h"
#include "x_character.h"
#include "x_test_util.h"

using namespace x_test;

namespace {

// Each fixture is read twice: once into a read model, checking exact counts and that no memory
// blocks remain, and once through the full conversion into a model base, checking its limits. One
// row of this struct drives both tests. Two further tests convert a character generated in memory
// and the sample's character file. Handles come from LoadXModelToModelBase, which each test calls
// only after ModelSystemInitialize has returned 0.
struct FixtureCase {
  const char* file;
  // When false, both the reader and the converter must return -1, and the four counts are not
  // looked at.
  bool loads;
  int meshes, materials, skinWeights, animSets;
};

class XFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(XFixtureTest, ReadsOrFailsCleanly) {
  const FixtureCase& c = GetParam();
  std::vector<uint8_t> bytes;
  // A missing fixture skips the test and does not fail it; GTEST_SKIP also returns from the test
  // body.
  if (!ReadFileBytes(FixturePath(c.file), &bytes)) GTEST_SKIP() << "fixture " << c.file << " not present";
  LogCapture log;
  // Taken before the read, so the later comparisons cover whatever blocks the read itself leaves
  // behind.
  const int live = LiveBlocks();
  ReadModel model;
  const int result = ReadXFile(bytes.data(), bytes.size(), c.file, "fixture", &model);
  if (!c.loads) {
    EXPECT_EQ(result, -1);
    // No ReadModelRelease comes before this check: a failed read must already have given back its
    // blocks.
    EXPECT_EQ(LiveBlocks(), live);
    return;
  }
  ASSERT_EQ(result, 0) << log.Text();
  EXPECT_EQ(model.meshCount, c.meshes);
  EXPECT_EQ(model.materialCount, c.materials);
  EXPECT_EQ(model.skinWeightCount, c.skinWeights);
  EXPECT_EQ(model.animSetCount, c.animSets);
  ReadModelRelease(&model);
  EXPECT_EQ(LiveBlocks(), live);
}

TEST_P(XFixtureTest, ConvertsIntoModelBase) {
  const FixtureCase& c = GetParam();
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(FixturePath(c.file), &bytes)) GTEST_SKIP() << "fixture " << c.file << " not present";
  ASSERT_EQ(ModelSystemInitialize(), 0);
  LogCapture log;
  Request request(bytes.data(), bytes.size(), std::string(KYLIB_FIXTURES_DIR) + "/x/");
  const int handle = LoadXModelToModelBase(&request.request);
  if (!c.loads) {
    EXPECT_EQ(handle, -1);
    return;
  }
  ASSERT_GE(handle, 0) << log.Text();
  ModelBase* base = ModelBaseLookup(handle, true);
  ASSERT_NE(base, nullptr);
  // Only a lower bound, so the conversion may end up with more meshes than the reader found;
  // animation sets must match exactly.
  EXPECT_GE(base->meshCount, c.meshes);
  EXPECT_EQ(base->animSetCount, c.animSets);
  EXPECT_GT(base->triangleCount, 0);
  // Also ensures that the loop below has at least one list to check.
  EXPECT_GT(base->triangleListCount, 0);
  for (int i = 0; i < base->triangleListCount; ++i) {
    const ModelBaseTriangleList& list = base->triangleLists[i];
    // The index limit is exclusive and the bone limit inclusive: 65499 indices and 54 bones still
    // pass.
    EXPECT_LT(list.indexCount, 65500);
    EXPECT_LE(list.boneCount, 54);
  }
  EXPECT_EQ(ModelBaseDeleteHandle(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XFixtureTest,
                         ::testing::Values(FixtureCase{"test.x", true, 1, 1, 0, 0},
                                           FixtureCase{"test_cube_text.x", true, 1, 1, 1, 0},
                                           FixtureCase{"test_cube_binary.x", true, 1, 1, 1, 0},
                                           FixtureCase{"fromtruespace_bin32.x", true, 1, 1, 0, 0},
                                           FixtureCase{"kwxport_test_cubewithvcolors.x", true, 1, 3, 0, 0},
                                           FixtureCase{"anim_test.x", true, 1, 1, 4, 1},
                                           FixtureCase{"malformed_skinweights_oob.x", false, 0, 0, 0, 0}),
                         [](const auto& info) {
                           // Test names allow only letters, digits and underscores, and must be
                           // unique within the suite; "test.x" becomes "test_x".
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

namespace {

// The benchmark's generated character: about 1 MB, skinned and animated.
TEST(XGenerated, CharacterLoadsWithItsCounts) {
  const std::string text = x_test::GenerateCharacter();
  EXPECT_GT(text.size(), 900000u);
  ASSERT_EQ(ModelSystemInitialize(), 0);
  LogCapture log;
  Request request(text.data(), text.size(), "/tmp/");
  const int handle = LoadXModelToModelBase(&request.request);
  ASSERT_GE(handle, 0) << log.Text().substr(0, 2000);
  ModelBase* base = ModelBaseLookup(handle, true);
  // Root, 24 bones and the mesh's own frame.
  EXPECT_EQ(base->frameCount, 26);
  EXPECT_EQ(base->skinBoneCount, 24);
  EXPECT_EQ(base->animSetCount, 1);
  EXPECT_EQ(base->animCount, 24);
  EXPECT_EQ(base->materialCount, 1);
  // 24 bones of 6 rings plus a closing ring give 145 rings, so 144 bands of 32 quads, two
  // triangles each: 9216.
  EXPECT_EQ(base->triangleCount, 144 * 32 * 2);
  // Expected even though the generator gives a vertex at most two influences; ring 6, for example,
  // gets 0.5 from bone 0 and 0.5 from bone 1.
  for (int i = 0; i < base->triangleListCount; ++i) EXPECT_EQ(base->triangleLists[i].skinType, MODEL_SKIN_FOUR);
  ModelBaseDeleteHandle(handle);
}

}  // namespace

namespace {

// The sample's skinned, animated character, as its generator writes it.
TEST(XSample, CharacterLoads) {
  std::vector<uint8_t> bytes;
  // Unlike a missing fixture, a missing sample file fails the test.
  ASSERT_TRUE(ReadFileBytes(std::string(X_TEST_CHARACTER_DIR) + "/KyChara.x", &bytes));
  ASSERT_EQ(ModelSystemInitialize(), 0);
  LogCapture log;
  Request request(bytes.data(), bytes.size(), std::string(X_TEST_CHARACTER_DIR) + "/");
  const int handle = LoadXModelToModelBase(&request.request);
  ASSERT_GE(handle, 0) << log.Text().substr(0, 2000);
  ModelBase* base = ModelBaseLookup(handle, true);
  // Loose bounds let the character's frames, bones and animation sets vary in number; only the
  // texture count is fixed.
  EXPECT_GT(base->frameCount, 1);
  EXPECT_GT(base->skinBoneCount, 0);
  EXPECT_GE(base->animSetCount, 1);
  EXPECT_EQ(base->textureCount, 1);
  for (int i = 0; i < base->triangleListCount; ++i) {
    EXPECT_NE(base->triangleLists[i].skinType, MODEL_SKIN_SOFTWARE);
    EXPECT_LE(base->triangleLists[i].boneCount, 54);
  }
  ModelBaseDeleteHandle(handle);
}

}  // namespace
