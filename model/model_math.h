// 4 x 3 matrix helpers of the model runtime (row vectors, left-handed, radians; see
// model/model_base.h). Built on the shared math of graphics/math.h.
#pragma once

#include "kylib/KyLib.h"
#include "model/model_base.h"

MAT43F Mat43Identity();
MAT43F Mat43FromMat44(const MAT44F& m);
MAT44F Mat44FromMat43(const MAT43F& m);
// a x b (a applied first).
MAT43F Mat43Multiply(const MAT43F& a, const MAT43F& b);
// The inverse of an affine 4 x 3 matrix; the identity when it is singular.
MAT43F Mat43Inverse(const MAT43F& m);
// The rotation of three angles applied in the given order (ModelRotationOrder); an unknown
// order is taken as order 0.
MAT43F Mat43RotationFromAngles(VEC3F angles, int order);
// The rotation of a unit quaternion (x, y, z, w), rows (1 - 2(yy + zz), 2(xy - zw),
// 2(xz + yw)), (2(xy + zw), 1 - 2(xx + zz), 2(yz - xw)), (2(xz - yw), 2(yz + xw),
// 1 - 2(xx + yy)).
MAT43F Mat43FromQuaternion(const float q[4]);
// scale x rotation(angles, order) x rotation(quaternion) x translation.
MAT43F Mat43Compose(VEC3F scale, VEC3F angles, int order, const float quaternion[4], VEC3F translation);
VEC3F Mat43TransformPoint(const MAT43F& m, VEC3F v);
VEC3F Mat43TransformDirection(const MAT43F& m, VEC3F v);
bool Mat43IsIdentity(const MAT43F& m);
