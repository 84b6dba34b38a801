// KyLib: Models: model files, model instances, animation and drawing.
// Included by kylib/KyLib.h; the conventions written at its top hold here.
//
// Model functions return 0 or -1 (the float queries -1.0 on a bad handle or index); a bad or
// stale handle is refused without a log line. Times are in the model file's time units.
#pragma once

#include "kylib/KyLib.h"

// ---- loading and deleting ----------------------------------------------------------------------
// Loads a model file (DirectX .x; the readers are tried in a fixed order) and returns a model
// handle, or -1. With asynchronous loading on the handle exists at once.
KYLIB_API int MV1LoadModel(const char* fileName);
// A new model on the same model data (shared, no file read), or -1.
KYLIB_API int MV1DuplicateModel(int srcModel);
KYLIB_API int MV1DeleteModel(int model);
KYLIB_API int MV1InitModel();  // deletes every model

// ---- drawing -------------------------------------------------------------------------------------
KYLIB_API int MV1DrawModel(int model);
// Model drawing through the application's own vertex and pixel shaders (SetUserVertexShader,
// SetUserPixelShader); a user shader of -1 (none) falls back to the library's own for that
// stage. Any non-zero flag turns it on.
KYLIB_API int MV1SetUseUserShader(int flag);

// ---- placement and appearance --------------------------------------------------------------------
KYLIB_API int MV1SetPosition(int model, VEC3F position);
KYLIB_API VEC3F MV1GetPosition(int model);
KYLIB_API int MV1SetScale(int model, VEC3F scale);
KYLIB_API VEC3F MV1GetScale(int model);
// Angles about X, then Y, then Z (radians).
KYLIB_API int MV1SetRotationXYZ(int model, VEC3F angles);
KYLIB_API VEC3F MV1GetRotationXYZ(int model);
// A matrix that replaces position, rotation and scale; MV1ResetMatrix goes back to them.
KYLIB_API int MV1SetMatrix(int model, MAT44F matrix);
KYLIB_API int MV1ResetMatrix(int model);
KYLIB_API MAT44F MV1GetMatrix(int model);
KYLIB_API int MV1SetVisible(int model, int visible);
KYLIB_API int MV1GetVisible(int model);
// Colour scales (multipliers of the materials' colours) and the opacity rate of the model.
KYLIB_API int MV1SetDifColorScale(int model, float r, float g, float b, float a);
KYLIB_API int MV1SetSpcColorScale(int model, float r, float g, float b, float a);
KYLIB_API int MV1SetEmiColorScale(int model, float r, float g, float b, float a);
KYLIB_API int MV1SetAmbColorScale(int model, float r, float g, float b, float a);
KYLIB_API int MV1SetOpacityRate(int model, float rate);
KYLIB_API float MV1GetOpacityRate(int model);
// Depth and sampling settings of the model's drawing.
KYLIB_API int MV1SetUseZBuffer(int model, int on);
KYLIB_API int MV1SetWriteZBuffer(int model, int on);
KYLIB_API int MV1SetZBufferCmpType(int model, int func);
KYLIB_API int MV1SetZBias(int model, int bias);
KYLIB_API int MV1SetTextureSampleFilterMode(int model, int mode);
// 0: counter-clockwise faces are culled (the default); 1: clockwise ones.
KYLIB_API int MV1SetFaceCullingReverse(int model, int reverse);

// ---- frames --------------------------------------------------------------------------------------
KYLIB_API int MV1GetFrameNum(int model);
KYLIB_API int MV1SearchFrame(int model, const char* frameName);  // frame index, or -1
KYLIB_API const char* MV1GetFrameName(int model, int frame);     // null on a bad index
KYLIB_API int MV1GetFrameParent(int model, int frame);           // -1 for a root frame
// The frame's world matrix (brought up to date first).
KYLIB_API MAT44F MV1GetFrameLocalWorldMatrix(int model, int frame);
// A local matrix that replaces the frame's animated one; reset goes back.
KYLIB_API int MV1SetFrameUserLocalMatrix(int model, int frame, MAT44F matrix);
KYLIB_API int MV1ResetFrameUserLocalMatrix(int model, int frame);
KYLIB_API int MV1SetFrameVisible(int model, int frame, int visible);
KYLIB_API int MV1GetFrameVisible(int model, int frame);
KYLIB_API int MV1SetFrameOpacityRate(int model, int frame, float rate);
KYLIB_API int MV1GetMeshNum(int model);
KYLIB_API int MV1SetMeshVisible(int model, int mesh, int visible);

// ---- animation -----------------------------------------------------------------------------------
KYLIB_API int MV1GetAnimNum(int model);
KYLIB_API const char* MV1GetAnimName(int model, int animIndex);
KYLIB_API int MV1GetAnimIndex(int model, const char* animName);  // exact name, or -1
// The total time of animation set animIndex, or -1.0.
KYLIB_API float MV1GetAnimTotalTime(int model, int animIndex);
// Attaches set animIndex of animSrcModel (-1: of the model itself) and returns the attach
// index, or -1. With nameCheck the frames are paired by name, else by position.
KYLIB_API int MV1AttachAnim(int model, int animIndex, int animSrcModel = -1, int nameCheck = 1);
KYLIB_API int MV1DetachAnim(int model, int attachIndex);
// The play time, clamped to [0, total time] (it does not wrap).
KYLIB_API int MV1SetAttachAnimTime(int model, int attachIndex, float time);
KYLIB_API float MV1GetAttachAnimTime(int model, int attachIndex);
KYLIB_API float MV1GetAttachAnimTotalTime(int model, int attachIndex);
// Blend rate of an attachment for every frame (default 1.0); or for one frame and, with
// setChild, its descendants.
KYLIB_API int MV1SetAttachAnimBlendRate(int model, int attachIndex, float rate);
KYLIB_API float MV1GetAttachAnimBlendRate(int model, int attachIndex);
KYLIB_API int MV1SetAttachAnimBlendRateToFrame(int model, int attachIndex, int frame, float rate, int setChild = 1);
