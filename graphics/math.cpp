/*
 * Builds, combines and takes apart 4x4 matrices and does the vector arithmetic around them.
 * Vectors are rows multiplied from the left, so translation sits in row 3 and in a product the
 * left matrix acts first. The pointer-based functions return a status and many of them wrap the
 * value-returning ones at the end. The six Euler extractions undo the six closed-form rotations
 * and depend on where those place their elements, so each pair must change together. No state is
 * kept between calls.
 */
#include "graphics/math.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kHalfPi = 1.5707964f;

MAT44F Identity() {
  MAT44F m;
  std::memset(&m, 0, sizeof(m));
  m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
  return m;
}

// A rotation matrix with its 3x3 block given; translation zero, m33 = 1.
void SetRotation(MAT44F* out, float m00, float m01, float m02, float m10, float m11, float m12,
                 float m20, float m21, float m22) {
  *out = Identity();
  out->m[0][0] = m00; out->m[0][1] = m01; out->m[0][2] = m02;
  out->m[1][0] = m10; out->m[1][1] = m11; out->m[1][2] = m12;
  out->m[2][0] = m20; out->m[2][1] = m21; out->m[2][2] = m22;
}

// Each sine and cosine is worked out once, as the closed forms use them several times over.
struct SinCos3 {
  float sx, cx, sy, cy, sz, cz;
  SinCos3(float x, float y, float z) {
    SinCos(x, &sx, &cx);
    SinCos(y, &sy, &cy);
    SinCos(z, &sz, &cz);
  }
};

// The lock test shared by the six angle extractions.
bool IsGimbalLock(float e) {
  return (0.99999f < e && e < 1.000001f) || (-1.000001f < e && e < -0.99999f);
}

float LockAngle(bool positive) { return positive ? kHalfPi : -kHalfPi; }

// k = a / cos(theta), or b / sin(theta) when cos(theta) is within 1e-6 of zero.
float ThirdAngleTerm(float theta, float a, float b) {
  float s, c;
  SinCos(theta, &s, &c);
  if (c > -1e-6f && c < 1e-6f) return b / s;
  return a / c;
}

// A null pointer means that the caller does not want that angle.
void Store(float* x, float* y, float* z, float vx, float vy, float vz) {
  if (x) *x = vx;
  if (y) *y = vy;
  if (z) *z = vz;
}

}  // namespace

void SinCos(float angle, float* sine, float* cosine) { ::sincosf(angle, sine, cosine); }

int MatIdentity(MAT44F* out) {
  *out = Identity();
  return 0;
}

int MatMultiply(MAT44F* out, const MAT44F* a, const MAT44F* b) {
  *out = MultiplyMatrices(*a, *b);
  return 0;
}

int MatPerspectiveFov(MAT44F* out, float fov, float nearZ, float farZ, float aspect) {
  float s, c;
  SinCos(fov * 0.5f, &s, &c);
  // Equal planes or a zero angle would divide by zero below; out is left untouched then.
  if (std::fabs(farZ - nearZ) < 0.0001f || std::fabs(s) < 0.0001f) return -1;
  const float k = c / s;
  MAT44F m;
  std::memset(&m, 0, sizeof(m));
  m.m[0][0] = k * aspect;
  m.m[1][1] = k;
  m.m[2][2] = farZ / (farZ - nearZ);
  // Copies the view depth into w, which the later division by w needs for perspective.
  m.m[2][3] = 1.0f;
  m.m[3][2] = -nearZ * farZ / (farZ - nearZ);
  *out = m;
  return 0;
}

int MatScale(MAT44F* out, float x, float y, float z) {
  *out = MakeScaleMatrix(x, y, z);
  return 0;
}

int MatRotationX(MAT44F* out, float angle) {
  *out = MakeRotationXMatrix(angle);
  return 0;
}

int MatRotationY(MAT44F* out, float angle) {
  *out = MakeRotationYMatrix(angle);
  return 0;
}

int MatRotationZ(MAT44F* out, float angle) {
  *out = MakeRotationZMatrix(angle);
  return 0;
}

int MatTranslation(MAT44F* out, float x, float y, float z) {
  *out = Identity();
  out->m[3][0] = x;
  out->m[3][1] = y;
  out->m[3][2] = z;
  return 0;
}

// Goes through a temporary so that out may be the same matrix as in.
int MatTranspose(MAT44F* out, const MAT44F* in) {
  MAT44F t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = in->m[c][r];
  *out = t;
  return 0;
}

// Divides the adjugate by the determinant. On failure it returns -1 and leaves out as it was;
// because the cofactors are collected in a local array, out may be the input itself.
int MatInverse(MAT44F* out, const MAT44F* in) {
  const float* a = &in->m[0][0];
  float inv[16];
  // Adjugate: the transposed cofactors of all sixteen elements.
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
           a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
           a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
           a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
            a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
           a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
           a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
           a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
            a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] +
           a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
           a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
            a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
            a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
           a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] +
           a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] -
            a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] +
            a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Expands along row 0: the adjugate is transposed, so the cofactors of a[0] to a[3] are found at
  // 0, 4, 8 and 12.
  const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // The limit is absolute, so small scales count as singular too: a uniform scale of 0.004 has a
  // determinant of 6.4e-8 and is refused.
  if (std::fabs(det) < 1e-7f) return -1;
  const float scale = 1.0f / det;
  float* o = &out->m[0][0];
  for (int i = 0; i < 16; ++i) o[i] = inv[i] * scale;
  return 0;
}

// Maps -1..1 to pixels, with y negated because screen rows count downwards. With width 640 and
// centre 320, x = -1 lands on 0 and x = 1 on 640.
int MatViewport(MAT44F* out, float centerX, float centerY, float width, float height) {
  *out = Identity();
  out->m[0][0] = width * 0.5f;
  out->m[1][1] = -height * 0.5f;
  out->m[3][0] = centerX;
  out->m[3][1] = centerY;
  return 0;
}

// Builds a left-handed view matrix. The eye and target must differ and up must not be parallel to
// the line between them, or an axis has no length to normalise. An eye at (0, 0, -10) looking at
// the origin with y up gives m32 = 10, so the origin lies 10 in front.
int MatLookAt(MAT44F* out, const VEC3F* eye, const VEC3F* target, const VEC3F* up) {
  VEC3F d, x, y;
  VecSubtract(&d, target, eye);
  VecCross(&x, up, &d);
  VecCross(&y, &d, &x);
  // Normalising after both cross products is enough, as the lengths of the inputs do not affect
  // the direction of a cross product.
  VecNormalize(&x, &x);
  VecNormalize(&y, &y);
  VecNormalize(&d, &d);
  MAT44F m = Identity();
  // The axes go into columns: the view undoes the camera's rotation, and the inverse of a rotation
  // is its transpose. The negated dot products then bring the eye to the origin.
  m.m[0][0] = x.x; m.m[1][0] = x.y; m.m[2][0] = x.z;
  m.m[0][1] = y.x; m.m[1][1] = y.y; m.m[2][1] = y.z;
  m.m[0][2] = d.x; m.m[1][2] = d.y; m.m[2][2] = d.z;
  m.m[3][0] = -VecDot(&x, eye);
  m.m[3][1] = -VecDot(&y, eye);
  m.m[3][2] = -VecDot(&d, eye);
  *out = m;
  return 0;
}

// Closed forms of the six products of the elementary rotations (first named axis first).
int MatRotationXYZ(MAT44F* out, float x, float y, float z) {
  const SinCos3 t(x, y, z);
  SetRotation(out, t.cy * t.cz, t.cy * t.sz, -t.sy,
              t.sx * t.sy * t.cz - t.cx * t.sz, t.sx * t.sy * t.sz + t.cx * t.cz, t.sx * t.cy,
              t.cx * t.sy * t.cz + t.sx * t.sz, t.cx * t.sy * t.sz - t.sx * t.cz, t.cx * t.cy);
  return 0;
}

// The middle angle is z, alone in m01 as sin(z).
int MatRotationXZY(MAT44F* out, float x, float y, float z) {
  const SinCos3 t(x, y, z);
  SetRotation(out, t.cy * t.cz, t.sz, -t.cz * t.sy,
              t.sx * t.sy - t.cx * t.cy * t.sz, t.cx * t.cz, t.cx * t.sy * t.sz + t.cy * t.sx,
              t.cx * t.sy + t.cy * t.sx * t.sz, -t.cz * t.sx, t.cx * t.cy - t.sx * t.sy * t.sz);
  return 0;
}

// The middle angle is x, alone in m12 as sin(x).
int MatRotationYXZ(MAT44F* out, float x, float y, float z) {
  const SinCos3 t(x, y, z);
  SetRotation(out, t.cy * t.cz - t.sx * t.sy * t.sz, t.cy * t.sz + t.cz * t.sx * t.sy, -t.cx * t.sy,
              -t.cx * t.sz, t.cx * t.cz, t.sx,
              t.cy * t.sx * t.sz + t.cz * t.sy, t.sy * t.sz - t.cy * t.cz * t.sx, t.cx * t.cy);
  return 0;
}

// The middle angle is z, alone in m10 as -sin(z).
int MatRotationYZX(MAT44F* out, float x, float y, float z) {
  const SinCos3 t(x, y, z);
  SetRotation(out, t.cy * t.cz, t.cx * t.cy * t.sz + t.sx * t.sy, t.cy * t.sx * t.sz - t.cx * t.sy,
              -t.sz, t.cx * t.cz, t.cz * t.sx,
              t.cz * t.sy, t.cx * t.sy * t.sz - t.cy * t.sx, t.cx * t.cy + t.sx * t.sy * t.sz);
  return 0;
}

// The middle angle is x, alone in m21 as -sin(x).
int MatRotationZXY(MAT44F* out, float x, float y, float z) {
  const SinCos3 t(x, y, z);
  SetRotation(out, t.cy * t.cz + t.sx * t.sy * t.sz, t.cx * t.sz, t.cy * t.sx * t.sz - t.cz * t.sy,
              t.cz * t.sx * t.sy - t.cy * t.sz, t.cx * t.cz, t.cy * t.cz * t.sx + t.sy * t.sz,
              t.cx * t.sy, -t.sx, t.cx * t.cy);
  return 0;
}

// The middle angle is y, alone in m20 as sin(y).
int MatRotationZYX(MAT44F* out, float x, float y, float z) {
  const SinCos3 t(x, y, z);
  SetRotation(out, t.cy * t.cz, t.cx * t.sz + t.cz * t.sx * t.sy, t.sx * t.sz - t.cx * t.cz * t.sy,
              -t.cy * t.sz, t.cx * t.cz - t.sx * t.sy * t.sz, t.cx * t.sy * t.sz + t.cz * t.sx,
              t.sy, -t.cy * t.sx, t.cx * t.cy);
  return 0;
}

// The six inversions. Each tests one element for gimbal lock, then takes two angles from arc
// tangents and the third from the tested element against a term k (see ThirdAngleTerm).
int MatToEulerXYZ(const MAT44F* in, float* x, float* y, float* z) {
  const auto& m = in->m;
  if (IsGimbalLock(m[0][2])) {
    // At lock the first and last rotations turn about the same line, so only their combination is
    // known. All six extractions set the first named angle to 0 and let the last one carry the
    // whole turn.
    Store(x, y, z, 0.0f, LockAngle(-m[0][2] > 0.5f), std::atan2(-m[1][0], m[1][1]));
    return -1;
  }
  const float ax = std::atan2(m[1][2], m[2][2]);
  const float az = std::atan2(m[0][1], m[0][0]);
  const float k = ThirdAngleTerm(az, m[0][0], m[0][1]);
  Store(x, y, z, ax, std::atan2(-m[0][2], k), az);
  return 0;
}

int MatToEulerXZY(const MAT44F* in, float* x, float* y, float* z) {
  const auto& m = in->m;
  if (IsGimbalLock(m[0][1])) {
    Store(x, y, z, 0.0f, std::atan2(m[2][0], m[2][2]), LockAngle(m[0][1] > 0.5f));
    return -1;
  }
  const float ay = std::atan2(-m[0][2], m[0][0]);
  const float ax = std::atan2(-m[2][1], m[1][1]);
  // Here m11 is cos(x)cos(z) and -m21 is sin(x)cos(z), so k is cos(z) and pairs with sin(z) in
  // m01.
  const float k = ThirdAngleTerm(ax, m[1][1], -m[2][1]);
  Store(x, y, z, ax, ay, std::atan2(m[0][1], k));
  return 0;
}

int MatToEulerYXZ(const MAT44F* in, float* x, float* y, float* z) {
  const auto& m = in->m;
  if (IsGimbalLock(m[1][2])) {
    Store(x, y, z, LockAngle(m[1][2] > 0.5f), 0.0f, std::atan2(m[0][1], m[0][0]));
    return -1;
  }
  const float az = std::atan2(-m[1][0], m[1][1]);
  const float ay = std::atan2(-m[0][2], m[2][2]);
  // The pair shares the factor cos(x), so k goes with sin(x) in m12.
  const float k = ThirdAngleTerm(ay, m[2][2], -m[0][2]);
  Store(x, y, z, std::atan2(m[1][2], k), ay, az);
  return 0;
}

int MatToEulerYZX(const MAT44F* in, float* x, float* y, float* z) {
  const auto& m = in->m;
  if (IsGimbalLock(m[1][0])) {
    Store(x, y, z, std::atan2(-m[2][1], m[2][2]), 0.0f, LockAngle(-m[1][0] > 0.5f));
    return -1;
  }
  const float ax = std::atan2(m[1][2], m[1][1]);
  const float ay = std::atan2(m[2][0], m[0][0]);
  // The pair shares the factor cos(z); m10 holds -sin(z), hence the negation below.
  const float k = ThirdAngleTerm(ay, m[0][0], m[2][0]);
  Store(x, y, z, ax, ay, std::atan2(-m[1][0], k));
  return 0;
}

int MatToEulerZXY(const MAT44F* in, float* x, float* y, float* z) {
  const auto& m = in->m;
  if (IsGimbalLock(m[2][1])) {
    Store(x, y, z, LockAngle(-m[2][1] > 0.5f), std::atan2(-m[0][2], m[0][0]), 0.0f);
    return -1;
  }
  const float ay = std::atan2(m[2][0], m[2][2]);
  const float az = std::atan2(m[0][1], m[1][1]);
  // The pair shares the factor cos(x); m21 holds -sin(x), hence the negation below.
  const float k = ThirdAngleTerm(az, m[1][1], m[0][1]);
  Store(x, y, z, std::atan2(-m[2][1], k), ay, az);
  return 0;
}

int MatToEulerZYX(const MAT44F* in, float* x, float* y, float* z) {
  const auto& m = in->m;
  if (IsGimbalLock(m[2][0])) {
    Store(x, y, z, std::atan2(m[1][2], m[1][1]), LockAngle(m[2][0] > 0.5f), 0.0f);
    return -1;
  }
  const float ax = std::atan2(-m[2][1], m[2][2]);
  const float az = std::atan2(-m[1][0], m[0][0]);
  // The pair shares the factor cos(y). Element m10 is -cos(y)sin(z), so it is negated to give the
  // sine part.
  const float k = ThirdAngleTerm(az, m[0][0], -m[1][0]);
  Store(x, y, z, ax, std::atan2(m[2][0], k), az);
  return 0;
}

int VecNormalize(VEC3F* out, const VEC3F* in) {
  *out = NormalizeVector(in->x, in->y, in->z);
  return 0;
}

int VecSubtract(VEC3F* out, const VEC3F* a, const VEC3F* b) {
  *out = VEC3F{a->x - b->x, a->y - b->y, a->z - b->z};
  return 0;
}

int VecAdd(VEC3F* out, const VEC3F* a, const VEC3F* b) {
  *out = VEC3F{a->x + b->x, a->y + b->y, a->z + b->z};
  return 0;
}

int VecCross(VEC3F* out, const VEC3F* a, const VEC3F* b) {
  *out = VEC3F{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  return 0;
}

float VecDot(const VEC3F* a, const VEC3F* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Treats v as a point and drops the resulting w, so a projection needs VecTransform4 instead.
int VecTransform(VEC3F* out, const VEC3F* v, const MAT44F* m) {
  *out = TransformPoint(*v, *m);
  return 0;
}

// With inW = 1 the translation row applies in full, with 0 not at all. The input is copied first
// so that outXYZ may be the same vector, and outW may be null.
int VecTransform4(VEC3F* outXYZ, float* outW, const VEC3F* inXYZ, float inW, const MAT44F* m) {
  const auto& a = m->m;
  const VEC3F v = *inXYZ;
  const VEC3F r{v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0] + inW * a[3][0],
                v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1] + inW * a[3][1],
                v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2] + inW * a[3][2]};
  const float w = v.x * a[0][3] + v.y * a[1][3] + v.z * a[2][3] + inW * a[3][3];
  *outXYZ = r;
  if (outW) *outW = w;
  return 0;
}

// Clips r to b, whose own edges must be in order. The result may be empty and the return value
// does not tell: 700..800 against 0..640 becomes 640..640.
int ClipRect(RECT* r, const RECT* b) {
  // An inverted rectangle is collapsed to zero size first: left 50 and right 20 become 50 and 50.
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  auto clamp = [](LONG& v, LONG lo, LONG hi) {
    if (v > hi)
      v = hi;
    else if (v < lo)
      v = lo;
  };
  clamp(r->bottom, b->top, b->bottom);
  clamp(r->top, b->top, b->bottom);
  clamp(r->right, b->left, b->right);
  clamp(r->left, b->left, b->right);
  return 0;
}

VEC3F TransformPoint(VEC3F v, const MAT44F& m) {
  const auto& a = m.m;
  return VEC3F{v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0] + a[3][0],
               v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1] + a[3][1],
               v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2] + a[3][2]};
}

// Leaves out row 3, so translation has no effect; any scale in the matrix still changes the
// length.
VEC3F TransformDirection(VEC3F v, const MAT44F& m) {
  const auto& a = m.m;
  return VEC3F{v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0],
               v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1],
               v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2]};
}

// The length is the divisor, so the vector must not be zero.
VEC3F NormalizeVector(float x, float y, float z) {
  const float length = std::sqrt(x * x + y * y + z * z);
  return VEC3F{x / length, y / length, z / length};
}

float VectorLength(float x, float y, float z) {
  const float squared = x * x + y * y + z * z;
  // Lengths below about 0.000316 count as zero: for (0.0003, 0, 0) the square is 9e-8 and the
  // result 0.
  if (squared < 1e-7f) return 0.0f;
  return std::sqrt(squared);
}

// The order matters: a scale of 2 times a translation of 10 takes x = 1 to 12, the reverse order
// to 22.
MAT44F MultiplyMatrices(const MAT44F& a, const MAT44F& b) {
  MAT44F r;  // both inputs are read whole before the result is stored, so out may alias them
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      r.m[row][col] = a.m[row][0] * b.m[0][col] + a.m[row][1] * b.m[1][col] +
                      a.m[row][2] * b.m[2][col] + a.m[row][3] * b.m[3][col];
  return r;
}

MAT44F MakeScaleMatrix(float x, float y, float z) {
  MAT44F m = Identity();
  m.m[0][0] = x;
  m.m[1][1] = y;
  m.m[2][2] = z;
  return m;
}

// A positive angle turns +y towards +z.
MAT44F MakeRotationXMatrix(float angle) {
  float s, c;
  SinCos(angle, &s, &c);
  MAT44F m;
  SetRotation(&m, 1, 0, 0, 0, c, s, 0, -s, c);
  return m;
}

// A positive angle turns +z towards +x, which is why the negative sine is in row 0 here.
MAT44F MakeRotationYMatrix(float angle) {
  float s, c;
  SinCos(angle, &s, &c);
  MAT44F m;
  SetRotation(&m, c, 0, -s, 0, 1, 0, s, 0, c);
  return m;
}

// A positive angle turns +x towards +y.
MAT44F MakeRotationZMatrix(float angle) {
  float s, c;
  SinCos(angle, &s, &c);
  MAT44F m;
  SetRotation(&m, c, s, 0, -s, c, 0, 0, 0, 1);
  return m;
}

// Each axis becomes a row, so the point (1, 0, 0) maps to xAxis + position. The axes are used as
// given, without normalising.
MAT44F MakeAxisMatrix(VEC3F xAxis, VEC3F yAxis, VEC3F zAxis, VEC3F position) {
  MAT44F m;
  const VEC3F rows[4] = {xAxis, yAxis, zAxis, position};
  for (int r = 0; r < 4; ++r) {
    m.m[r][0] = rows[r].x;
    m.m[r][1] = rows[r].y;
    m.m[r][2] = rows[r].z;
    m.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return m;
}

// A singular matrix gives the identity, which looks like a valid result; a caller that has to
// notice the failure should use MatInverse.
MAT44F InvertMatrix(const MAT44F& m) {
  MAT44F r;
  if (MatInverse(&r, &m) != 0) return Identity();
  return r;
}
