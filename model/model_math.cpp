// 4 x 3 matrix helpers of the model runtime.
#include "model/model_math.h"

#include <cmath>

#include "graphics/math.h"

MAT43F Mat43Identity() {
  MAT43F r{};
  r.m[0][0] = r.m[1][1] = r.m[2][2] = 1.0f;
  return r;
}

// Drops the fourth column, so a projective matrix does not survive the conversion.
MAT43F Mat43FromMat44(const MAT44F& m) {
  MAT43F r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[i][j];
  return r;
}

MAT44F Mat44FromMat43(const MAT43F& m) {
  MAT44F r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[i][j];
    // Restores the fourth column that the 4 x 3 form implies: 0, 0, 0, 1.
    r.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
  return r;
}

// Vectors are rows, so the product applies a first and then b.
MAT43F Mat43Multiply(const MAT43F& a, const MAT43F& b) {
  MAT43F r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      float v = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
      // Only the translation row has an implied 1 in the fourth column and picks up b's
      // translation. If a moves x by 1 and b scales by 2 and moves by 5, the result is 1 x 2 + 5 =
      // 7.
      if (i == 3) v += b.m[3][j];
      r.m[i][j] = v;
    }
  }
  return r;
}

// Inverts the 3 x 3 part by cofactors over the determinant, which is summed in double to lose less
// precision.
MAT43F Mat43Inverse(const MAT43F& m) {
  const float(*a)[3] = m.m;
  float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  double det = static_cast<double>(a[0][0]) * c00 + static_cast<double>(a[0][1]) * c01 +
               static_cast<double>(a[0][2]) * c02;
  // A nearly singular matrix yields the identity without any sign to the caller. A uniform scale
  // of 0.00001 has a determinant of 1e-15 and already falls under this.
  if (std::fabs(det) < 1e-12) return Mat43Identity();
  float inv = static_cast<float>(1.0 / det);
  MAT43F r;
  r.m[0][0] = c00 * inv;
  r.m[1][0] = c01 * inv;
  r.m[2][0] = c02 * inv;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  // The inverse translation is the negated old one taken through the inverted axes, so those rows
  // must be complete first.
  for (int j = 0; j < 3; ++j)
    r.m[3][j] = -(a[3][0] * r.m[0][j] + a[3][1] * r.m[1][j] + a[3][2] * r.m[2][j]);
  return r;
}

MAT43F Mat43RotationFromAngles(VEC3F angles, int order) {
  MAT44F m;
  switch (order) {
    case MODEL_ROTATE_XZY: MatRotationXZY(&m, angles.x, angles.y, angles.z); break;
    case MODEL_ROTATE_YZX: MatRotationYZX(&m, angles.x, angles.y, angles.z); break;
    case MODEL_ROTATE_YXZ: MatRotationYXZ(&m, angles.x, angles.y, angles.z); break;
    case MODEL_ROTATE_ZXY: MatRotationZXY(&m, angles.x, angles.y, angles.z); break;
    case MODEL_ROTATE_ZYX: MatRotationZYX(&m, angles.x, angles.y, angles.z); break;
    // An unknown order is treated as XYZ.
    default: MatRotationXYZ(&m, angles.x, angles.y, angles.z); break;
  }
  return Mat43FromMat44(m);
}

// Expects x, y, z, w of unit length; nothing is normalised here, so other lengths distort the
// axes.
MAT43F Mat43FromQuaternion(const float q[4]) {
  float x = q[0], y = q[1], z = q[2], w = q[3];
  MAT43F r{};
  r.m[0][0] = 1.0f - 2.0f * (y * y + z * z);
  r.m[0][1] = 2.0f * (x * y - z * w);
  r.m[0][2] = 2.0f * (x * z + y * w);
  r.m[1][0] = 2.0f * (x * y + z * w);
  r.m[1][1] = 1.0f - 2.0f * (x * x + z * z);
  r.m[1][2] = 2.0f * (y * z - x * w);
  r.m[2][0] = 2.0f * (x * z - y * w);
  r.m[2][1] = 2.0f * (y * z + x * w);
  r.m[2][2] = 1.0f - 2.0f * (x * x + y * y);
  return r;
}

// A point is scaled first, then turned by the angles, then by the quaternion, and moved last. The
// quaternion may be null.
MAT43F Mat43Compose(VEC3F scale, VEC3F angles, int order, const float quaternion[4], VEC3F translation) {
  MAT43F r = Mat43Identity();
  if (angles.x != 0.0f || angles.y != 0.0f || angles.z != 0.0f) r = Mat43RotationFromAngles(angles, order);
  if (quaternion && (quaternion[0] != 0.0f || quaternion[1] != 0.0f || quaternion[2] != 0.0f || quaternion[3] != 1.0f))
    r = Mat43Multiply(r, Mat43FromQuaternion(quaternion));
  const float s[3] = {scale.x, scale.y, scale.z};
  // Scaling the rows applies the scale along the local axes, before the rotation.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] *= s[i];
  r.m[3][0] = translation.x;
  r.m[3][1] = translation.y;
  r.m[3][2] = translation.z;
  return r;
}

VEC3F Mat43TransformPoint(const MAT43F& m, VEC3F v) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

// Leaves out the translation row, so it suits offsets and axes, not positions. The result keeps
// any scale.
VEC3F Mat43TransformDirection(const MAT43F& m, VEC3F v) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Compares exactly, so a matrix off by a rounding error does not count as the identity.
bool Mat43IsIdentity(const MAT43F& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      if (m.m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
  return true;
}
