// Model instances and animation on bases built by hand: attach slots, play time and keys,
// the interpolation rules, blending, and the lazy frame matrices.
#include <gtest/gtest.h>

#include <cmath>

#include "kylib/KyLib.h"
#include "model/model.h"
#include "model_test_base.h"

namespace {

constexpr float kPi = 3.14159265358979f;

class ModelAnimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ModelSystemInitialize(), 0); }
  void TearDown() override { ModelSystemTerminate(); }
};

// One root frame "root" with a child "arm" at (0, 1, 0), and sets on "arm".
TestBase TwoFrames() {
  // Parent -1 marks the root. The tests address these frames by their place in the list, 0 for the
  // root and 1 for the arm.
  TestBase d;
  d.frames.push_back({"root", -1});
  TestFrame arm{"arm", 0};
  arm.translation = {0, 1, 0};
  d.frames.push_back(arm);
  return d;
}

// Three values make one key, in the order of times. An empty times list is for uniform keys, whose
// caller then sets start and step.
TestKeys Translation(std::vector<float> times, std::vector<float> values) {
  TestKeys k;
  k.kind = MODEL_KEY_VECTOR;
  k.target = MODEL_KEY_TRANSLATE;
  k.times = std::move(times);
  k.values = std::move(values);
  return k;
}

// Vectors are rows here, so the position stands in row 3 of the matrix, after the three rows of
// the axes.
VEC3F WorldPosition(int model, int frame) {
  MAT44F m = MV1GetFrameLocalWorldMatrix(model, frame);
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

TEST_F(ModelAnimTest, AttachIndicesAreReusedAfterDetach) {
  TestBase d = TwoFrames();
  d.sets.push_back({"walk", 10.0f, {{1, {Translation({0, 10}, {0, 0, 0, 10, 0, 0})}}}});
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  EXPECT_EQ(MV1AttachAnim(model, 0, -1, 0), 0);
  EXPECT_EQ(MV1AttachAnim(model, 0, -1, 0), 1);
  EXPECT_EQ(MV1DetachAnim(model, 0), 0);
  EXPECT_EQ(MV1DetachAnim(model, 0), -1);  // already free
  // Index 0 was freed while 1 is still in use, and the freed index is handed out again. The loop
  // then continues from 2 to 4, so that five attachments exist.
  EXPECT_EQ(MV1AttachAnim(model, 0), 0);
  // Five attachments grow the slots past their first four.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(MV1AttachAnim(model, 0), i);
  EXPECT_EQ(MV1SetAttachAnimTime(model, 4, 5.0f), 0);
  EXPECT_FLOAT_EQ(MV1GetAttachAnimTime(model, 4), 5.0f);
}

TEST_F(ModelAnimTest, BadSetIndicesAndHandlesAreRefused) {
  TestBase d = TwoFrames();
  d.sets.push_back({"a", 4.0f, {}});
  d.sets.push_back({"b", 7.5f, {}});
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  EXPECT_FLOAT_EQ(MV1GetAnimTotalTime(model, 1), 7.5f);
  EXPECT_FLOAT_EQ(MV1GetAnimTotalTime(model, 2), -1.0f);  // index == number of sets
  EXPECT_FLOAT_EQ(MV1GetAnimTotalTime(model, -1), -1.0f);
  EXPECT_EQ(MV1AttachAnim(model, -1), -1);
  EXPECT_EQ(MV1AttachAnim(model, 2), -1);
  EXPECT_EQ(MV1AttachAnim(model, 0, model + 1), -1);  // not a model
  EXPECT_EQ(MV1SetAttachAnimTime(model, 0, 1.0f), -1);  // nothing attached
  EXPECT_EQ(MV1GetAnimIndex(model, "b"), 1);
  EXPECT_EQ(MV1GetAnimIndex(model, "B"), -1);
  EXPECT_EQ(MV1DeleteModel(model), 0);
  // The handle keeps its number after the deletion but no longer leads to a model, so both calls
  // answer -1.
  EXPECT_EQ(MV1AttachAnim(model, 0), -1);  // stale handle
  EXPECT_FLOAT_EQ(MV1GetAnimTotalTime(model, 0), -1.0f);
}

TEST_F(ModelAnimTest, PlayTimeSelectsAndInterpolatesKeys) {
  TestBase d = TwoFrames();
  // Per-key times 0, 2, 6 and a uniform set with keys at 1, 3, 5.
  d.sets.push_back({"perkey", 6.0f, {{1, {Translation({0, 2, 6}, {0, 0, 0, 2, 0, 0, 2, 4, 0})}}}});
  // Without a time list key i lies at start + i * step, here 1, 3 and 5. At time 4 that is (4 - 1)
  // / 2 = 1.5 steps, half way between keys 1 and 2, so x is 2.
  TestKeys uniform = Translation({}, {0, 0, 0, 1, 0, 0, 3, 0, 0});
  uniform.start = 1.0f;
  uniform.step = 2.0f;
  d.sets.push_back({"uniform", 5.0f, {{1, {uniform}}}});
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  int a = MV1AttachAnim(model, 0);
  ASSERT_EQ(a, 0);
  struct Row {
    const char* what;
    float time;
    VEC3F expected;
  };
  // A time is placed between its two keys in proportion: 4 is half way from 2 to 6, and half way
  // from (2, 0, 0) to (2, 4, 0) is (2, 2, 0). Times outside the keys hold the first or last one.
  const Row rows[] = {
      {"first key", 0.0f, {0, 0, 0}},     {"between", 1.0f, {1, 0, 0}},       {"on a key", 2.0f, {2, 0, 0}},
      {"second span", 4.0f, {2, 2, 0}},   {"last key", 6.0f, {2, 4, 0}},      {"beyond the end", 9.0f, {2, 4, 0}},
      {"negative", -3.0f, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(MV1SetAttachAnimTime(model, a, r.time), 0);
    VEC3F p = WorldPosition(model, 1);
    EXPECT_NEAR(p.x, r.expected.x, 1e-5f);
    EXPECT_NEAR(p.y, r.expected.y, 1e-5f);  // the key replaces the default (0, 1, 0)
    EXPECT_NEAR(p.z, r.expected.z, 1e-5f);
  }
  // The check reads the time left by the loop's last row, so the negative time has to stay at the
  // end of the table.
  EXPECT_FLOAT_EQ(MV1GetAttachAnimTime(model, a), 0.0f);  // the negative time became 0
  ASSERT_EQ(MV1DetachAnim(model, a), 0);
  EXPECT_NEAR(WorldPosition(model, 1).y, 1.0f, 1e-6f);  // back to its default

  int u = MV1AttachAnim(model, 1);
  ASSERT_GE(u, 0);
  const Row uniformRows[] = {{"before the first key", 0.5f, {0, 0, 0}},
                             {"on key 1", 3.0f, {1, 0, 0}},
                             {"half way", 4.0f, {2, 0, 0}},
                             {"the total time", 5.0f, {3, 0, 0}}};
  for (const Row& r : uniformRows) {
    SCOPED_TRACE(r.what);
    MV1SetAttachAnimTime(model, u, r.time);
    EXPECT_NEAR(WorldPosition(model, 1).x, r.expected.x, 1e-5f);
  }
}

TEST_F(ModelAnimTest, FramesWithoutAnimationTakeTheirDefaultTransform) {
  TestBase d = TwoFrames();
  d.frames[0].translation = {5, 0, 0};
  // The child lies on the turning axis, so the quarter turn leaves it in place and only the root's
  // shift shows: (5, 1, 0).
  d.frames[0].rotation = {0, kPi / 2, 0};
  int model = BuildTestModel(d);
  ASSERT_GE(model, 0);
  // Child at (0, 1, 0) in a root turned 90 degrees about Y and moved to (5, 0, 0).
  VEC3F p = WorldPosition(model, 1);
  EXPECT_NEAR(p.x, 5.0f, 1e-5f);
  EXPECT_NEAR(p.y, 1.0f, 1e-5f);
  EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  // A change of placement reaches every frame.
  MV1SetPosition(model, {0, 0, 10});
  p = WorldPosition(model, 1);
  EXPECT_NEAR(p.x, 5.0f, 1e-5f);
  EXPECT_NEAR(p.z, 10.0f, 1e-5f);
  MV1SetScale(model, {2, 2, 2});
  EXPECT_NEAR(WorldPosition(model, 1).y, 2.0f, 1e-5f);
}

TEST_F(ModelAnimTest, AnglesMoreThanAQuarterTurnApartGoTheShortWayRound) {
  TestBase d = TwoFrames();
  TestKeys angles;
  angles.kind = MODEL_KEY_VECTOR;
  angles.target = MODEL_KEY_ROTATE;
  angles.times = {0, 1};
  // Keys hold x, y and z angles in radians, here only about X. The plain mean of 170 and -170 is
  // 0, so at 0.5 the matrix would be the identity; the short way gives 180 degrees and turns the Y
  // and Z axes over, to -1 on the diagonal.
  angles.values = {170 * kPi / 180, 0, 0, -170 * kPi / 180, 0, 0};
  d.sets.push_back({"turn", 1.0f, {{1, {angles}}}});
  int model = BuildTestModel(d);
  int a = MV1AttachAnim(model, 0);
  MV1SetAttachAnimTime(model, a, 0.5f);
  MAT44F m = MV1GetFrameLocalWorldMatrix(model, 1);
  // Half way between +170 and -170 degrees is near 180 degrees, not the identity that
  // interpolating the angles through 0 gives.
  EXPECT_NEAR(m.m[0][0], 1.0f, 1e-5f);
  EXPECT_LT(m.m[1][1], -0.98f);
  EXPECT_LT(m.m[2][2], -0.98f);
  EXPECT_NEAR(m.m[1][2], 0.0f, 1e-4f);
  // Angles close together still interpolate linearly.
  TestBase e = TwoFrames();
  // Only 45 degrees apart, so the angles themselves are interpolated: half way is 22.5 degrees,
  // with a cosine of about 0.924 and a sine of about 0.383.
  angles.values = {0, 0, 0, kPi / 4, 0, 0};
  e.sets.push_back({"small", 1.0f, {{1, {angles}}}});
  int model2 = BuildTestModel(e);
  MV1SetAttachAnimTime(model2, MV1AttachAnim(model2, 0), 0.5f);
  MAT44F n = MV1GetFrameLocalWorldMatrix(model2, 1);
  EXPECT_NEAR(n.m[1][1], std::cos(kPi / 8), 1e-5f);
  EXPECT_NEAR(n.m[1][2], std::sin(kPi / 8), 1e-5f);
}

// q and -q stand for the same rotation, yet their plain mean is the zero quaternion, which cannot
// be normalised. One of them has to change its sign before they are mixed, and then nothing turns
// between keys 0 and 1.
TEST_F(ModelAnimTest, OppositeQuaternionKeysDoNotTurn) {
  TestBase d = TwoFrames();
  // A quaternion carries half the angle, hence 30 degrees here for a turn of 60.
  const float s = std::sin(kPi / 6), c = std::cos(kPi / 6);  // 60 degrees about Z
  TestKeys q;
  q.kind = MODEL_KEY_QUATERNION;
  q.target = MODEL_KEY_ROTATE;
  q.times = {0, 1, 2};
  // q, -q, then a quarter turn further from q.
  q.values = {0, 0, s, c, 0, 0, -s, -c, 0, 0, std::sin(kPi / 6 + kPi / 8), std::cos(kPi / 6 + kPi / 8)};
  d.sets.push_back({"spin", 2.0f, {{1, {q}}}});
  int model = BuildTestModel(d);
  int a = MV1AttachAnim(model, 0);
  MV1SetAttachAnimTime(model, a, 0.0f);
  MAT44F at0 = MV1GetFrameLocalWorldMatrix(model, 1);
  MV1SetAttachAnimTime(model, a, 0.5f);
  MAT44F half = MV1GetFrameLocalWorldMatrix(model, 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(half.m[i][j], at0.m[i][j], 1e-5f) << i << j;
  // From -q (60 degrees) to the next key (105 degrees) the shorter way: 82.5 degrees half
  // way, and still a rotation (unit axes).
  MV1SetAttachAnimTime(model, a, 1.5f);
  MAT44F m = MV1GetFrameLocalWorldMatrix(model, 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2], 1.0f, 1e-4f);
  float angle = std::atan2(-m.m[0][1], m.m[0][0]);  // rows (c, -s) for this convention
  EXPECT_NEAR(std::fabs(angle), kPi / 3 + kPi / 8, 2e-3f);
}

// An identity key turns nothing by itself, but it is still a key: taking it for an absent one
// would leave the arm in its bind pose. In the bind pose m[0][0] is cos 90 = 0, with the key it is
// 1.
TEST_F(ModelAnimTest, AnIdentityQuaternionKeyReplacesTheDefaultRotation) {
  TestBase d = TwoFrames();
  d.frames[1].rotation = {0, 0, kPi / 2};  // bind pose turned a quarter about Z
  TestKeys q;
  q.kind = MODEL_KEY_QUATERNION_X;
  q.target = MODEL_KEY_ROTATE;
  q.times = {0};
  q.values = {0, 0, 0, 1};
  d.sets.push_back({"straighten", 1.0f, {{1, {q}}}});
  int model = BuildTestModel(d);
  EXPECT_NEAR(MV1GetFrameLocalWorldMatrix(model, 1).m[0][0], 0.0f, 1e-6f);  // turned
  MV1AttachAnim(model, 0);
  MAT44F m = MV1GetFrameLocalWorldMatrix(model, 1);
  EXPECT_NEAR(m.m[0][0], 1.0f, 1e-6f);
  EXPECT_NEAR(m.m[0][1], 0.0f, 1e-6f);
}

TEST_F(ModelAnimTest, BlendRatesMixAttachments) {
  TestBase d = TwoFrames();
  TestKeys rotA;
  rotA.kind = MODEL_KEY_VECTOR;
  rotA.target = MODEL_KEY_ROTATE;
  rotA.times = {0};
  rotA.values = {0, 0, 0};
  TestKeys rotB = rotA;
  rotB.values = {0, 0, kPi / 2};
  d.sets.push_back({"a", 1.0f, {{1, {rotA, Translation({0}, {1, 0, 0})}}}});
  d.sets.push_back({"b", 1.0f, {{1, {rotB, Translation({0}, {3, 0, 0})}}}});
  int model = BuildTestModel(d);
  int a = MV1AttachAnim(model, 0);
  int b = MV1AttachAnim(model, 1);
  ASSERT_EQ(MV1SetAttachAnimBlendRate(model, a, 1.0f), 0);
  ASSERT_EQ(MV1SetAttachAnimBlendRate(model, b, 0.0f), 0);
  EXPECT_FLOAT_EQ(MV1GetAttachAnimBlendRate(model, b), 0.0f);
  MAT44F m = MV1GetFrameLocalWorldMatrix(model, 1);
  EXPECT_NEAR(m.m[3][0], 1.0f, 1e-5f);
  EXPECT_NEAR(m.m[0][0], 1.0f, 1e-5f);

  MV1SetAttachAnimBlendRate(model, a, 0.5f);
  MV1SetAttachAnimBlendRate(model, b, 0.5f);
  m = MV1GetFrameLocalWorldMatrix(model, 1);
  // Positions mix to (1 + 3) / 2 = 2. The X axis mixes to two components of size 0.5, only 0.707
  // long, so the rows are brought back to unit length and m[0][0] becomes 0.5 / 0.707, which is
  // 0.707 again.
  EXPECT_NEAR(m.m[3][0], 2.0f, 1e-5f);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2], 1.0f, 1e-5f);
  EXPECT_NEAR(m.m[0][0], std::sqrt(0.5f), 1e-5f);  // half way between 0 and 90 degrees

  // Rows that cancel out (a half turn blended half and half) do not divide by zero.
  TestBase e = TwoFrames();
  TestKeys half = rotA;
  // The half turn makes the X axis (-1, 0, 0), and mixed half and half with (1, 0, 0) it comes to
  // about zero length. Scaling that back to unit length without a check could put infinities or
  // NaN into the matrix, which isfinite catches.
  half.values = {0, 0, kPi};
  e.sets.push_back({"a", 1.0f, {{1, {rotA}}}});
  e.sets.push_back({"b", 1.0f, {{1, {half}}}});
  int model2 = BuildTestModel(e);
  MV1AttachAnim(model2, 0);
  MV1AttachAnim(model2, 1);
  MV1SetAttachAnimBlendRate(model2, 0, 0.5f);
  MV1SetAttachAnimBlendRate(model2, 1, 0.5f);
  MAT44F z = MV1GetFrameLocalWorldMatrix(model2, 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(z.m[i][j]));
}

TEST_F(ModelAnimTest, AttachByNameFromAnotherModel) {
  TestBase target = TwoFrames();
  TestBase source;
  source.frames.push_back({"root", -1});
  source.frames.push_back({"other", 0});
  source.frames.push_back({"arm", 0});
  // Frame 2, the source's arm, has x 7 and frame 1, its other child, has x 9, while the target's
  // arm is frame 1. The result therefore tells which way the frames were matched.
  source.sets.push_back({"wave", 1.0f, {{2, {Translation({0}, {7, 0, 0})}}, {1, {Translation({0}, {9, 0, 0})}}}});
  int t = BuildTestModel(target);
  int s = BuildTestModel(source);
  int byName = MV1AttachAnim(t, 0, s, 1);
  ASSERT_GE(byName, 0);
  EXPECT_NEAR(WorldPosition(t, 1).x, 7.0f, 1e-5f);  // "arm" took the animation of "arm"
  // Detached first, so that the next attachment is read by itself and not mixed with this one.
  MV1DetachAnim(t, byName);
  int byPosition = MV1AttachAnim(t, 0, s, 0);
  EXPECT_NEAR(WorldPosition(t, 1).x, 9.0f, 1e-5f);  // by position: the first child, "other"
  // The source model may go: its keys stay while the attachment plays them.
  const int sourceBase = ModelLookup(s)->baseHandle;
  ASSERT_EQ(MV1DeleteModel(s), 0);
  ASSERT_NE(ModelBaseLookup(sourceBase), nullptr);
  // A new time makes the next read work out the pose from the source's keys, after their model is
  // gone.
  MV1SetAttachAnimTime(t, byPosition, 0.5f);
  EXPECT_NEAR(WorldPosition(t, 1).x, 9.0f, 1e-5f);
  ASSERT_EQ(MV1DetachAnim(t, byPosition), 0);
  EXPECT_EQ(ModelBaseLookup(sourceBase), nullptr);  // freed with the attachment's end
}

TEST_F(ModelAnimTest, SkinMatricesFollowTheirBoneFrames) {
  TestBase d = TwoFrames();
  TestSkinBone bone{1};
  bone.offset = Mat43Identity();
  // A skin matrix is the offset followed by the bone frame's world matrix. In the bind pose the
  // heights are -1 + 1 = 0; at time 1 the arm is at 3 and -1 + 3 = 2.
  bone.offset.m[3][1] = -1.0f;  // inverse bind pose of "arm" at (0, 1, 0)
  d.bones.push_back(bone);
  d.sets.push_back({"lift", 1.0f, {{1, {Translation({0, 1}, {0, 1, 0, 0, 3, 0})}}}});
  int model = BuildTestModel(d);
  Model* m = ModelLookup(model);
  ASSERT_NE(m, nullptr);
  // skinMatrices is read straight from the model, not through a call that brings it up to date, so
  // the update has to be made here and again after the time has changed.
  ModelUpdateFrames(m);
  EXPECT_NEAR(m->skinMatrices[0].m[3][1], 0.0f, 1e-6f);  // bind pose: no movement
  int a = MV1AttachAnim(model, 0);
  MV1SetAttachAnimTime(model, a, 1.0f);
  ModelUpdateFrames(m);
  EXPECT_NEAR(m->skinMatrices[0].m[3][1], 2.0f, 1e-6f);
}

TEST_F(ModelAnimTest, UserLocalMatrixReplacesTheAnimation) {
  TestBase d = TwoFrames();
  d.sets.push_back({"move", 1.0f, {{1, {Translation({0}, {4, 0, 0})}}}});
  int model = BuildTestModel(d);
  MV1AttachAnim(model, 0);
  MAT44F user;
  MatTranslation(&user, 0, 0, 8);
  ASSERT_EQ(MV1SetFrameUserLocalMatrix(model, 1, user), 0);
  EXPECT_NEAR(WorldPosition(model, 1).z, 8.0f, 1e-6f);
  // x is 0 and not 4: the matrix takes the animation's place and is not added to it. The
  // attachment itself stays, which is why x is 4 again after the reset.
  EXPECT_NEAR(WorldPosition(model, 1).x, 0.0f, 1e-6f);
  MV1ResetFrameUserLocalMatrix(model, 1);
  EXPECT_NEAR(WorldPosition(model, 1).x, 4.0f, 1e-6f);
  EXPECT_EQ(MV1SetFrameUserLocalMatrix(model, 2, user), -1);
}

TEST_F(ModelAnimTest, DeletingTheLastModelOfABaseFreesIt) {
  TestBase d = TwoFrames();
  int model = BuildTestModel(d);
  int copy = MV1DuplicateModel(model);
  ASSERT_GE(copy, 0);
  Model* m = ModelLookup(model);
  // Copied out of m before the deletion, because m points to the model that goes away.
  int baseHandle = m->baseHandle;
  // The copy shares the base and does not get one of its own, so the base has to outlive the first
  // deletion and go with the second.
  EXPECT_EQ(m->base->useCount, 2);
  EXPECT_EQ(m->base->instanceCount, 2);
  EXPECT_EQ(MV1DeleteModel(model), 0);
  ASSERT_NE(ModelBaseLookup(baseHandle), nullptr);
  EXPECT_EQ(ModelBaseLookup(baseHandle)->instanceCount, 1);
  EXPECT_EQ(MV1DeleteModel(copy), 0);
  EXPECT_EQ(ModelBaseLookup(baseHandle), nullptr);
}

}  // namespace
