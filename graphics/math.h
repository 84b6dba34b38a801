// Vector and matrix math shared by the 3D code: the public out-parameter forms (declared in
// KyLib.h), the value forms that model code uses, SinCos and ClipRect.
#pragma once

#include "kylib/KyLib.h"
#include "platform/win/win_types.h"

// Both values of one angle in one call; every rotation takes its sines and cosines from here.
void SinCos(float angle, float* sine, float* cosine);

// Clips r in place against bounds. A rectangle wholly outside collapses to an empty one on the
// nearest edge; callers test for emptiness (right <= left or bottom <= top) themselves.
int ClipRect(RECT* r, const RECT* bounds);

// Value forms.
VEC3F TransformPoint(VEC3F v, const MAT44F& m);
VEC3F TransformDirection(VEC3F v, const MAT44F& m);
VEC3F NormalizeVector(float x, float y, float z);
float VectorLength(float x, float y, float z);  // 0 when the squared length is below 1e-7
MAT44F MultiplyMatrices(const MAT44F& a, const MAT44F& b);
MAT44F MakeScaleMatrix(float x, float y, float z);
MAT44F MakeRotationXMatrix(float angle);
MAT44F MakeRotationYMatrix(float angle);
MAT44F MakeRotationZMatrix(float angle);
// Rows (x axis, 0), (y axis, 0), (z axis, 0), (position, 1).
MAT44F MakeAxisMatrix(VEC3F xAxis, VEC3F yAxis, VEC3F zAxis, VEC3F position);
MAT44F InvertMatrix(const MAT44F& m);  // the identity when m is singular
