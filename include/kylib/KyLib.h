// KyLib: game and multimedia library. The one header an application includes.
//
// Every function returns 0 on success and -1 on failure unless its comment says otherwise;
// creating functions return a handle (a non-negative int) or -1. Text arguments are
// multibyte (Shift-JIS / CP932 by default).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef KYLIB_API
#define KYLIB_API
#endif

#ifdef __cplusplus
extern "C++" {
#endif

// ---------------------------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------------------------
KYLIB_API const char* GetKyLibVersionString();



// ---------------------------------------------------------------------------------------------
// Start-up settings, start-up and shut-down, message pump, window
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Log and memory
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Asynchronous loading
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Files and archives
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Vector and matrix math
// ---------------------------------------------------------------------------------------------

// Row vectors, left-handed space, angles in radians. A point is transformed as the row
// (x, y, z, 1) times the matrix; applying A first and B second is A x B.
struct VEC3F {
  float x, y, z;
};
struct MAT44F {
  float m[4][4];  // m[row][column]; translation in m[3][0..2]
};

KYLIB_API int MatIdentity(MAT44F* out);
KYLIB_API int MatMultiply(MAT44F* out, const MAT44F* a, const MAT44F* b);
// Vertical field of view; aspect is height over width. -1 (out untouched) when degenerate.
KYLIB_API int MatPerspectiveFov(MAT44F* out, float fov, float nearZ, float farZ, float aspect);
KYLIB_API int MatScale(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationX(MAT44F* out, float angle);
KYLIB_API int MatRotationY(MAT44F* out, float angle);
KYLIB_API int MatRotationZ(MAT44F* out, float angle);
KYLIB_API int MatTranslation(MAT44F* out, float x, float y, float z);
KYLIB_API int MatTranspose(MAT44F* out, const MAT44F* in);
// -1 (out untouched) when |determinant| < 1e-7.
KYLIB_API int MatInverse(MAT44F* out, const MAT44F* in);
KYLIB_API int MatViewport(MAT44F* out, float centerX, float centerY, float width, float height);
KYLIB_API int MatLookAt(MAT44F* out, const VEC3F* eye, const VEC3F* target, const VEC3F* up);
// Euler rotations: the first named axis is applied first.
KYLIB_API int MatRotationXYZ(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationXZY(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationYXZ(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationYZX(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationZXY(MAT44F* out, float x, float y, float z);
KYLIB_API int MatRotationZYX(MAT44F* out, float x, float y, float z);
// Angles back from the upper 3x3 block; -1 at gimbal lock (the lock angles are still stored).
// Any output may be null.
KYLIB_API int MatToEulerXYZ(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerXZY(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerYXZ(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerYZX(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerZXY(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int MatToEulerZYX(const MAT44F* in, float* x, float* y, float* z);
KYLIB_API int VecNormalize(VEC3F* out, const VEC3F* in);
KYLIB_API int VecSubtract(VEC3F* out, const VEC3F* a, const VEC3F* b);
KYLIB_API int VecAdd(VEC3F* out, const VEC3F* a, const VEC3F* b);
KYLIB_API int VecCross(VEC3F* out, const VEC3F* a, const VEC3F* b);
KYLIB_API float VecDot(const VEC3F* a, const VEC3F* b);
// x, y, z of (v, 1) x m, without division by w.
KYLIB_API int VecTransform(VEC3F* out, const VEC3F* v, const MAT44F* m);
KYLIB_API int VecTransform4(VEC3F* outXYZ, float* outW, const VEC3F* inXYZ, float inW, const MAT44F* m);



// ---------------------------------------------------------------------------------------------
// Graphics device, screens, shaders, camera and lights
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Images, graphs, 2D drawing and software images
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Fonts and strings
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------------------------



// ---------------------------------------------------------------------------------------------
// Movies
// ---------------------------------------------------------------------------------------------



#ifdef __cplusplus
}
#endif
