/*
 * Checks matrix, vector and rectangle functions against values worked out by hand, against
 * products of simpler functions, and by undoing an operation and comparing. Vectors are rows, so
 * the leftmost matrix of a product acts first and row 3 holds the translation. One table drives
 * the tests that run over the six rotation orders. Comparisons allow a tolerance where rounding
 * may enter and go byte by byte where an output must stay untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/math.h"

namespace {

// The lock tests compare the extracted angle with this for exact equality, so it has to be the
// same float the functions store.
constexpr float kHalfPi = 1.5707964f;

// Fills row by row. A short list leaves the rest 0; more than 16 values would write past the
// matrix.
MAT44F FromRows(std::initializer_list<float> values) {
  MAT44F m;
  std::memset(&m, 0, sizeof(m));
  int i = 0;
  for (float v : values) (&m.m[0][0])[i++] = v;
  return m;
}

// The default size of 3 compares the rotation part alone; 4 takes in the translation row and the
// last column.
void ExpectBlockNear(const MAT44F& a, const MAT44F& b, float tolerance, int size = 3) {
  for (int r = 0; r < size; ++r)
    for (int c = 0; c < size; ++c)
      EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "element m" << r << c;
}

using RotationFn = int (*)(MAT44F*, float, float, float);
using EulerFn = int (*)(const MAT44F*, float*, float*, float*);

struct EulerOrder {
  const char* name;
  RotationFn rotate;
  EulerFn extract;
  char axes[3];  // application order
};

const EulerOrder kOrders[] = {
    {"XYZ", MatRotationXYZ, MatToEulerXYZ, {'X', 'Y', 'Z'}},
    {"XZY", MatRotationXZY, MatToEulerXZY, {'X', 'Z', 'Y'}},
    {"YXZ", MatRotationYXZ, MatToEulerYXZ, {'Y', 'X', 'Z'}},
    {"YZX", MatRotationYZX, MatToEulerYZX, {'Y', 'Z', 'X'}},
    {"ZXY", MatRotationZXY, MatToEulerZXY, {'Z', 'X', 'Y'}},
    {"ZYX", MatRotationZYX, MatToEulerZYX, {'Z', 'Y', 'X'}},
};

MAT44F Elementary(char axis, float x, float y, float z) {
  MAT44F m;
  if (axis == 'X') MatRotationX(&m, x);
  if (axis == 'Y') MatRotationY(&m, y);
  if (axis == 'Z') MatRotationZ(&m, z);
  return m;
}

}  // namespace

TEST(MathTest, ElementaryRotationsAreLeftHanded) {
  // A positive angle about Z turns +X toward +Y (row vector times matrix).
  MAT44F rz;
  MatRotationZ(&rz, kHalfPi);
  VEC3F x{1, 0, 0}, out;
  VecTransform(&out, &x, &rz);
  EXPECT_NEAR(out.x, 0.0f, 1e-6f);
  EXPECT_NEAR(out.y, 1.0f, 1e-6f);
  MAT44F ry;
  MatRotationY(&ry, kHalfPi);  // +Z turns toward +X
  VEC3F z{0, 0, 1};
  VecTransform(&out, &z, &ry);
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
}

TEST(MathTest, EulerProductsMatchElementaryMultiplications) {
  for (const EulerOrder& order : kOrders) {
    SCOPED_TRACE(order.name);
    const float x = 0.3f, y = -1.1f, z = 2.4f;
    MAT44F closed;
    order.rotate(&closed, x, y, z);
    // The first axis applied stands leftmost, so the XYZ entry is checked against X * Y * Z.
    MAT44F product = MultiplyMatrices(
        MultiplyMatrices(Elementary(order.axes[0], x, y, z), Elementary(order.axes[1], x, y, z)),
        Elementary(order.axes[2], x, y, z));
    ExpectBlockNear(closed, product, 1e-6f, 4);
  }
}

TEST(MathTest, EulerAnglesRoundTripInEveryOrder) {
  for (const EulerOrder& order : kOrders) {
    SCOPED_TRACE(order.name);
    MAT44F m;
    // The angles stay well within a quarter turn, because larger ones can come back as a different
    // triple that describes the same rotation.
    order.rotate(&m, 0.3f, 0.4f, 0.5f);
    float x = 0, y = 0, z = 0;
    EXPECT_EQ(order.extract(&m, &x, &y, &z), 0);
    EXPECT_NEAR(x, 0.3f, 1e-5f);
    EXPECT_NEAR(y, 0.4f, 1e-5f);
    EXPECT_NEAR(z, 0.5f, 1e-5f);
    // Null outputs are not stored.
    EXPECT_EQ(order.extract(&m, nullptr, nullptr, nullptr), 0);
  }
}

TEST(MathTest, GimbalLockReturnsLockAnglesThatRebuildTheMatrix) {
  MAT44F m;
  // With Y at a quarter turn, X and Z turn about the same axis and only their difference survives:
  // x is returned as 0 and z as 0.5 - 0.3 = 0.2.
  MatRotationXYZ(&m, 0.3f, kHalfPi, 0.5f);
  float x = 9, y = 9, z = 9;
  EXPECT_EQ(MatToEulerXYZ(&m, &x, &y, &z), -1);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, kHalfPi);
  EXPECT_NEAR(z, 0.2f, 1e-5f);
  MAT44F rebuilt;
  MatRotationXYZ(&rebuilt, x, y, z);
  ExpectBlockNear(rebuilt, m, 1e-5f);

  // Every order, both signs of the locked angle.
  for (const EulerOrder& order : kOrders) {
    for (float sign : {1.0f, -1.0f}) {
      SCOPED_TRACE(order.name);
      float a[3] = {0.3f, 0.4f, 0.5f};
      // Angles are indexed by axis, not by order: for XZY the middle axis Z gives 'Z' - 'X' = 2.
      const int middle = order.axes[1] - 'X';
      a[middle] = sign * kHalfPi;
      order.rotate(&m, a[0], a[1], a[2]);
      float ex, ey, ez;
      EXPECT_EQ(order.extract(&m, &ex, &ey, &ez), -1);
      const float got[3] = {ex, ey, ez};
      EXPECT_EQ(got[middle], sign * kHalfPi);
      order.rotate(&rebuilt, ex, ey, ez);
      ExpectBlockNear(rebuilt, m, 1e-5f);
    }
  }
}

TEST(MathTest, SineFallbackWhenCosineOfSecondAngleVanishes) {
  MAT44F m;
  // X is the middle axis here and stands at 0.3, so this is not lock. The cosine of z is nearly 0,
  // though, and dividing by it would ruin the result.
  MatRotationZXY(&m, 0.3f, 0.4f, kHalfPi);
  float x, y, z;
  EXPECT_EQ(MatToEulerZXY(&m, &x, &y, &z), 0);
  EXPECT_NEAR(x, 0.3f, 1e-5f);
  EXPECT_NEAR(y, 0.4f, 1e-5f);
  EXPECT_NEAR(z, kHalfPi, 1e-5f);
}

TEST(MathTest, PerspectiveFov) {
  MAT44F m;
  ASSERT_EQ(MatPerspectiveFov(&m, 1.0471976f, 10.0f, 10000.0f, 0.75f), 0);
  // 1 / tan(30 degrees) = 1.7321 scales y, and the ratio 0.75 brings x to 1.2990. Depth uses 10000
  // / 9990 = 1.001001 and -10 times that.
  EXPECT_NEAR(m.m[0][0], 1.2990f, 1e-4f);
  EXPECT_NEAR(m.m[1][1], 1.7321f, 1e-4f);
  EXPECT_NEAR(m.m[2][2], 1.0010010f, 1e-6f);
  EXPECT_NEAR(m.m[3][2], -10.01001f, 1e-4f);
  EXPECT_EQ(m.m[2][3], 1.0f);
  EXPECT_EQ(m.m[3][3], 0.0f);

  // Degenerate inputs leave the output as it was.
  MAT44F untouched = FromRows({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  MAT44F out = untouched;
  // Equal near and far would divide by 0, and so would a field of view of 0, whose tangent is 0.
  EXPECT_EQ(MatPerspectiveFov(&out, 1.0f, 10.0f, 10.0f, 1.0f), -1);
  EXPECT_EQ(MatPerspectiveFov(&out, 0.0f, 10.0f, 100.0f, 1.0f), -1);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof(out)), 0);
}

TEST(MathTest, ViewportMapsClipCornersToScreenCorners) {
  MAT44F m;
  // The centre comes first, then the size. Clip x of -1 gives 320 - 320 = 0; y is flipped, so clip
  // y of 1 gives 240 - 240 = 0.
  MatViewport(&m, 320, 240, 640, 480);
  VEC3F a{-1, 1, 0}, b{1, -1, 0}, out;
  VecTransform(&out, &a, &m);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  VecTransform(&out, &b, &m);
  EXPECT_EQ(out.x, 640.0f);
  EXPECT_EQ(out.y, 480.0f);
}

TEST(MathTest, LookAtDownPositiveZ) {
  MAT44F m, identity;
  VEC3F eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
  MatLookAt(&m, &eye, &target, &up);
  MatIdentity(&identity);
  ExpectBlockNear(m, identity, 0.0f);
  EXPECT_EQ(m.m[3][0], 0.0f);
  EXPECT_EQ(m.m[3][1], 0.0f);
  EXPECT_EQ(m.m[3][2], 10.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);

  // The target lands on +Z at its distance, whatever the direction.
  VEC3F eye2{3, 5, -7}, target2{-2, 1, 4}, viewTarget;
  MatLookAt(&m, &eye2, &target2, &up);
  VecTransform(&viewTarget, &target2, &m);
  VEC3F d;
  VecSubtract(&d, &target2, &eye2);
  EXPECT_NEAR(viewTarget.x, 0.0f, 1e-5f);
  EXPECT_NEAR(viewTarget.y, 0.0f, 1e-5f);
  EXPECT_NEAR(viewTarget.z, VectorLength(d.x, d.y, d.z), 1e-4f);
}

TEST(MathTest, InverseAndItsLimit) {
  MAT44F a, b, m, inv, product, identity;
  MatRotationYXZ(&a, 0.7f, -0.2f, 1.3f);
  MatTranslation(&b, 5, -3, 12);
  MatMultiply(&m, &a, &b);
  m.m[0][0] *= 2.0f;  // not orthonormal
  ASSERT_EQ(MatInverse(&inv, &m), 0);
  MatMultiply(&product, &m, &inv);
  MatIdentity(&identity);
  ExpectBlockNear(product, identity, 1e-5f, 4);

  // Determinant 1e-8 is below the limit: -1, output untouched; InvertMatrix gives the identity.
  MAT44F tiny = MakeScaleMatrix(1e-4f, 1e-4f, 1.0f);
  MAT44F out = a;
  EXPECT_EQ(MatInverse(&out, &tiny), -1);
  EXPECT_EQ(std::memcmp(&out, &a, sizeof(out)), 0);
  MAT44F fallback = InvertMatrix(tiny);
  EXPECT_EQ(std::memcmp(&fallback, &identity, sizeof(identity)), 0);
}

TEST(MathTest, OperationsMayWriteOverTheirInputs) {
  MAT44F a, b, expected;
  MatRotationX(&a, 0.5f);
  MatTranslation(&b, 1, 2, 3);
  MatMultiply(&expected, &a, &b);
  MatMultiply(&a, &a, &b);
  EXPECT_EQ(std::memcmp(&a, &expected, sizeof(a)), 0);

  MAT44F t = FromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  MatTranspose(&t, &t);
  EXPECT_EQ(t.m[0][1], 5.0f);
  // Mirroring in place without a saved copy would have put 13 in m[0][3] first and then read it
  // back here.
  EXPECT_EQ(t.m[3][0], 4.0f);

  VEC3F u{1, 0, 0}, v{0, 1, 0};
  VecCross(&u, &u, &v);
  EXPECT_EQ(u.x, 0.0f);
  EXPECT_EQ(u.y, 0.0f);
  // If u.x were stored before u.z is worked out, 1 * 1 would become 0 * 1 and this would be 0.
  EXPECT_EQ(u.z, 1.0f);
}

TEST(MathTest, VectorLengthAndTransforms) {
  EXPECT_EQ(VectorLength(0.0001f, 0, 0), 0.0f);
  EXPECT_EQ(VectorLength(3, 4, 0), 5.0f);

  // The first three arguments are the images of the axes: (1, 0, 0) goes to (0, 1, 0), and a point
  // then adds (10, 20, 30). A direction skips the translation.
  MAT44F m = MakeAxisMatrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 20, 30});
  VEC3F p = TransformPoint({1, 0, 0}, m);
  EXPECT_EQ(p.x, 10.0f);
  EXPECT_EQ(p.y, 21.0f);
  VEC3F d = TransformDirection({1, 0, 0}, m);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, 1.0f);
  EXPECT_EQ(d.z, 0.0f);

  MAT44F proj;
  MatPerspectiveFov(&proj, 1.0f, 1.0f, 100.0f, 1.0f);
  VEC3F in{0, 0, 50}, out;
  float w = 0;
  VecTransform4(&out, &w, &in, 1.0f, &proj);
  EXPECT_EQ(w, 50.0f);  // w is the view-space z
}

TEST(MathTest, ClipRectCases) {
  struct Case {
    RECT in, bounds, expected;
  } cases[] = {
      {{50, 50, 10, 10}, {0, 0, 100, 100}, {50, 50, 50, 50}},
      {{-20, 30, 700, 500}, {0, 0, 640, 480}, {0, 30, 640, 480}},
      {{10, 10, 20, 20}, {0, 0, 100, 100}, {10, 10, 20, 20}},
      {{200, 300, 250, 350}, {0, 0, 100, 100}, {100, 100, 100, 100}},  // wholly outside
      {{-50, -50, -10, -10}, {0, 0, 100, 100}, {0, 0, 0, 0}},
  };
  // An inverted rectangle, right 10 below left 50, collapses to 50 and does not stay inverted.
  // Empty results still return 0.
  for (const Case& c : cases) {
    RECT r = c.in;
    EXPECT_EQ(ClipRect(&r, &c.bounds), 0);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}
