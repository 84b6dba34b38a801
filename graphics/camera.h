// The 3D transform state: world, view, projection and the screen mapping, the combined
// world-to-screen matrix with its inverse and the six view-volume planes, the camera
// functions and the projection settings. Setters flush the batch and, in hardware mode,
// send the device transforms and the shader constants of area 0. Main thread only.
#pragma once

#include "graphics/math.h"

struct ProjectionSettings {
  int mode = 0;  // 0 perspective, 2 application matrix
  float nearZ = 10.0f, farZ = 10000.0f;
  float aspectScale = 1.0f;
  float fov = 1.0471976f;
  MAT44F matrix{};
};

struct TransformState {
  MAT44F world, view, projection, screenViewport;
  MAT44F regionViewport, regionViewportInverse;
  float screenCentreX, screenCentreY;
  MAT44F combined, combinedInverse;
  int combinedValid, combinedInverseValid;
  float planes[6][4];  // by bit: right, left, top, bottom, far, near
  ProjectionSettings projectionSettings;
};
TransformState& TS();
void ResetTransformState();

int SetWorldTransform(const MAT44F* matrix);
int SetViewTransform(const MAT44F* matrix);
int SetProjectionTransform(const MAT44F* matrix);
int SetScreenViewportTransform(const MAT44F* matrix);
int SetDeviceWorldDirect(const MAT44F* matrix);
// R and R^-1 of the draw region (ChangeDrawRegion), then the device projection again.
int SetRegionViewport(float centreX, float centreY, float width, float height);
int RefreshCombinedTransform();
int RefreshProjection();
// Sends the world, view and projection again (device re-creation).
int ReapplyTransforms();
VEC3F WorldToScreen(VEC3F v);
VEC3F ScreenToWorld(VEC3F v);
int IsBoxOutsideView(const VEC3F corners[8]);
// The screen-fitted camera of a draw screen of w x h pixels.
int ResetViewToScreen(int width, int height);
