// Transforms, the combined world-to-screen matrix and view planes, camera and projection.
#include "graphics/camera.h"

#include <cmath>

#include "graphics/batch.h"
#include "graphics/device_setup.h"
#include "graphics/lights.h"
#include "graphics/screen.h"
#include "graphics/shader_constants.h"

namespace {

// The shared transform store, reached from outside through TS(). The combined matrix, its inverse
// and the view planes are derived from world, view, projection and screenViewport, and the two
// valid flags tell whether they are up to date.
TransformState g_transforms;

bool Hardware() { return HardwareMode() && GetD3DDevice(); }

// Shader constants take the transposed matrix, four registers starting at first, while
// SetTransform gets it untransposed.
void SendMatrixConstants(int first, const MAT44F& m) {
  MAT44F t;
  MatTranspose(&t, &m);
  SetShaderConstants(kConstVertexFloat, kAreaLibrary, first, &t, 4, 1);
}

// P x S x R^-1 to the device and c2..c5.
void SendProjection() {
  if (!Hardware()) return;
  TransformState& t = g_transforms;
  MAT44F ps, psr;
  // The screen viewport turns clip space into pixels, and the inverse region viewport turns pixels
  // back into clip space for the device's own viewport. When both describe the same rectangle, as
  // after ResetViewToScreen, they cancel and the device gets the plain projection, apart from
  // rounding.
  MatMultiply(&ps, &t.projection, &t.screenViewport);
  MatMultiply(&psr, &ps, &t.regionViewportInverse);
  GetD3DDevice()->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&psr));
  SendMatrixConstants(2, psr);
}

// Chooses d so that the plane equation is 0 at p, then divides by the length of all four numbers,
// d included. The result therefore gives a side, not a distance. For p (0.75, 0, 0) and n (4, 0,
// 0), d is -3, the length is 5 and the plane is (0.8, 0, 0, -0.6).
void PlaneFromPointNormal(float out[4], VEC3F p, VEC3F n) {
  const float d = -(p.x * n.x + p.y * n.y + p.z * n.z);
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z + d * d);
  out[0] = n.x / length;
  out[1] = n.y / length;
  out[2] = n.z / length;
  out[3] = d / length;
}

VEC3F Sub(VEC3F a, VEC3F b) { return VEC3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
VEC3F Cross(VEC3F a, VEC3F b) {
  VEC3F r;
  VecCross(&r, &a, &b);
  return r;
}

// The outside bit for each entry of planes, in the same order; together they make 0x3F.
const int kPlaneBits[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};

}  // namespace

TransformState& TS() { return g_transforms; }

// Changes only the stored values and sends nothing to the device. Clearing the flags makes the
// next refresh rebuild the combined matrix and the planes.
void ResetTransformState() {
  TransformState& t = g_transforms;
  MatIdentity(&t.world);
  MatIdentity(&t.view);
  MatIdentity(&t.projection);
  MatIdentity(&t.screenViewport);
  MatIdentity(&t.regionViewport);
  MatIdentity(&t.regionViewportInverse);
  t.screenCentreX = GraphicsScreenWidth() / 2.0f;
  t.screenCentreY = GraphicsScreenHeight() / 2.0f;
  t.combinedValid = 0;
  t.combinedInverseValid = 0;
  t.projectionSettings = ProjectionSettings{};
  MatIdentity(&t.projectionSettings.matrix);
}

int SetWorldTransform(const MAT44F* matrix) {
  if (!matrix) return -1;
  // The flush comes before the store because it draws vertices queued under the old state, and a
  // 3D flush also sends the stored world matrix back to the device.
  FlushVertexBatch();
  g_transforms.world = *matrix;
  // Without clearing the flag, the refresh on the next line would return at once and keep the old
  // matrix and planes.
  g_transforms.combinedValid = 0;
  RefreshCombinedTransform();
  if (Hardware()) {
    GetD3DDevice()->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(matrix));
    SendMatrixConstants(94, *matrix);
  }
  return 0;
}

int SetViewTransform(const MAT44F* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_transforms.view = *matrix;
  g_transforms.combinedValid = 0;
  RefreshCombinedTransform();
  if (Hardware()) {
    GetD3DDevice()->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(matrix));
    SendMatrixConstants(6, *matrix);
    // Called once the new view matrix is both stored and sent.
    RefreshLightViewConstants();
  }
  return 0;
}

int SetProjectionTransform(const MAT44F* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_transforms.projection = *matrix;
  g_transforms.combinedValid = 0;
  RefreshCombinedTransform();
  // The projection is sent only as part of the product with both viewports, so a change to any of
  // the three goes through SendProjection.
  SendProjection();
  return 0;
}

int SetScreenViewportTransform(const MAT44F* matrix) {
  if (!matrix) return -1;
  FlushVertexBatch();
  g_transforms.screenViewport = *matrix;
  g_transforms.combinedValid = 0;
  RefreshCombinedTransform();
  SendProjection();
  return 0;
}

// Changes the world matrix on the device but not in the store, so WorldToScreen and the view
// planes still use the stored one. The next 3D batch that is drawn puts the stored matrix back on
// the device. A null matrix is ignored and returns 0.
int SetDeviceWorldDirect(const MAT44F* matrix) {
  if (!matrix || !Hardware()) return 0;
  FlushVertexBatch();
  GetD3DDevice()->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(matrix));
  SendMatrixConstants(94, *matrix);
  return 0;
}

// The region viewport is not part of the combined matrix, so no refresh is needed; only the device
// projection depends on its inverse.
int SetRegionViewport(float centreX, float centreY, float width, float height) {
  TransformState& t = g_transforms;
  MatViewport(&t.regionViewport, centreX, centreY, width, height);
  MatInverse(&t.regionViewportInverse, &t.regionViewport);
  SendProjection();
  return 0;
}

int RefreshCombinedTransform() {
  TransformState& t = g_transforms;
  if (t.combinedValid) return 0;
  MAT44F vp, vps;
  // A vertex goes through world, view, projection and screen viewport in that order, so the result
  // is in screen pixels before the division by w.
  MatMultiply(&vp, &t.view, &t.projection);
  MatMultiply(&vps, &vp, &t.screenViewport);
  MatMultiply(&t.combined, &t.world, &vps);
  // Must be cleared before the corners are computed below, so that the first ScreenToWorld call
  // inverts the new matrix.
  t.combinedInverseValid = 0;
  t.combinedValid = 1;
  const ScreenState& s = SS();
  const float l = s.regionLeftF, tp = s.regionTopF, r = s.regionRightF, b = s.regionBottomF;
  // The corners of the screen region, taken back to world space at depth 0 and depth 1. In the
  // index, 1 means right, 2 means bottom and 4 means far, so c[5] is the far top right corner.
  const VEC3F c[8] = {ScreenToWorld({l, tp, 0}), ScreenToWorld({r, tp, 0}), ScreenToWorld({l, b, 0}), ScreenToWorld({r, b, 0}),
                      ScreenToWorld({l, tp, 1}), ScreenToWorld({r, tp, 1}), ScreenToWorld({l, b, 1}), ScreenToWorld({r, b, 1})};
  // By bit: right, left, top, bottom, far, near.
  PlaneFromPointNormal(t.planes[0], c[1], Cross(Sub(c[3], c[1]), Sub(c[5], c[1])));
  // The order of the two edges in each cross product decides which way the normal points.
  // IsBoxOutsideView takes a negative result as outside, so swapping the edges would exchange
  // inside and outside for that plane.
  PlaneFromPointNormal(t.planes[1], c[0], Cross(Sub(c[4], c[0]), Sub(c[2], c[0])));
  PlaneFromPointNormal(t.planes[2], c[0], Cross(Sub(c[1], c[0]), Sub(c[4], c[0])));
  PlaneFromPointNormal(t.planes[3], c[2], Cross(Sub(c[6], c[2]), Sub(c[3], c[2])));
  PlaneFromPointNormal(t.planes[4], c[4], Cross(Sub(c[5], c[4]), Sub(c[6], c[4])));
  PlaneFromPointNormal(t.planes[5], c[0], Cross(Sub(c[2], c[0]), Sub(c[1], c[0])));
  return 0;
}

VEC3F WorldToScreen(VEC3F v) {
  RefreshCombinedTransform();
  VEC3F xyz;
  float w;
  VecTransform4(&xyz, &w, &v, 1.0f, &g_transforms.combined);
  // The perspective division: (640, 360, 2) with w 2 becomes the screen position (320, 180) at
  // depth 1.
  const float inv = 1.0f / w;
  return VEC3F{xyz.x * inv, xyz.y * inv, xyz.z * inv};
}

// Takes pixels and a depth, where 0 is the near plane and 1 the far plane. It uses the combined
// matrix as last refreshed, and RefreshCombinedTransform itself calls it to find the planes. The
// inverse is cached, so repeated calls cost one inversion per change.
VEC3F ScreenToWorld(VEC3F v) {
  TransformState& t = g_transforms;
  if (!t.combinedInverseValid) {
    MatInverse(&t.combinedInverse, &t.combined);  // a singular matrix keeps the previous inverse
    t.combinedInverseValid = 1;
  }
  VEC3F xyz;
  float w;
  VecTransform4(&xyz, &w, &v, 1.0f, &t.combinedInverse);
  const float inv = 1.0f / w;
  return VEC3F{xyz.x * inv, xyz.y * inv, xyz.z * inv};
}

// Gives each corner a bit for every plane it lies outside of, and reports 1 only if all eight
// share a bit. Codes 0x01 and 0x03 share 0x01, while 0x01 and 0x02 share nothing. A result of 0
// does not prove that the box is visible. The planes come from a matrix that includes world, so
// the corners must be positions before the world transform.
int IsBoxOutsideView(const VEC3F corners[8]) {
  RefreshCombinedTransform();
  const TransformState& t = g_transforms;
  int all = 0x3F;
  for (int i = 0; i < 8; ++i) {
    int code = 0;
    for (int p = 0; p < 6; ++p) {
      const float* pl = t.planes[p];
      if (pl[0] * corners[i].x + pl[1] * corners[i].y + pl[2] * corners[i].z + pl[3] < 0) code |= kPlaneBits[p];
    }
    // A corner inside all six planes settles the answer, so the rest need no test.
    if (code == 0) return 0;
    all &= code;
  }
  return all ? 1 : 0;
}

int RefreshProjection() {
  TransformState& t = g_transforms;
  ProjectionSettings& p = t.projectionSettings;
  if (p.mode == 0) {
    // Height over width: 480 / 640 gives 0.75 before the scale is applied.
    const float aspect = ((float)SS().height / (float)SS().width) * p.aspectScale;
    MAT44F m;
    // If the matrix cannot be built from these settings, the previous one stays in use.
    if (MatPerspectiveFov(&m, p.fov, p.nearZ, p.farZ, aspect) == 0) p.matrix = m;
  }
  return SetProjectionTransform(&p.matrix);
}

int ReapplyTransforms() {
  TransformState& t = g_transforms;
  // Copied first because each setter writes to the same store it would otherwise be reading from.
  // The values do not change; the calls serve to send them to the device again, and the screen
  // viewport goes along with the projection.
  const MAT44F world = t.world, view = t.view, projection = t.projection;
  SetWorldTransform(&world);
  SetViewTransform(&view);
  SetProjectionTransform(&projection);
  return 0;
}

int ResetViewToScreen(int width, int height) {
  TransformState& t = g_transforms;
  MAT44F identity;
  MatIdentity(&identity);
  SetWorldTransform(&identity);
  SetRegionViewport(width / 2.0f, height / 2.0f, (float)width, (float)height);
  t.screenCentreX = width / 2.0f;
  t.screenCentreY = height / 2.0f;
  MAT44F s;
  MatViewport(&s, t.screenCentreX, t.screenCentreY, (float)width, (float)height);
  // Stored ahead of SetViewTransform, so that the combined matrix rebuilt there already uses the
  // new screen viewport.
  t.screenViewport = s;
  // Half the height divided by tan 30 degrees: the distance at which a 60 degree angle spans the
  // full height, so one unit on the plane z = 0 matches one pixel. For height 480, d is about
  // 415.7, near is 41.57 and far is 20415.7.
  const float d = (float)(height / 2) / 0.57735026f;
  const VEC3F eye{width * 0.5f, height * 0.5f, -d};
  const VEC3F target{width * 0.5f, height * 0.5f, -d + 1.0f};
  const VEC3F up{0.0f, 1.0f, 0.0f};
  MAT44F view;
  MatLookAt(&view, &eye, &target, &up);
  SetViewTransform(&view);
  SetScreenViewportTransform(&s);
  ProjectionSettings& p = t.projectionSettings;
  p.mode = 0;
  p.fov = 1.0471976f;
  p.nearZ = d * 0.1f;
  p.farZ = d + 20000.0f;
  return RefreshProjection();
}

// ---- public camera functions ---------------------------------------------------------------------

int SetCameraPositionAndTarget(VEC3F position, VEC3F target) {
  // Two cross products give the part of the world's +Y that is perpendicular to the view
  // direction. For d (0, 0, 1), side is (-1, 0, 0) and the up vector is (0, 1, 0).
  const VEC3F d = Sub(target, position);
  const VEC3F side = Cross(d, VEC3F{0.0f, 1.0f, 0.0f});
  VEC3F upRaw = Cross(side, d);
  VEC3F up;
  // A target straight above or below the eye has no side vector: the view's up is then the
  // world's +Z (looking down) or -Z (looking up), so that the matrix stays finite.
  if (upRaw.x == 0.0f && upRaw.y == 0.0f && upRaw.z == 0.0f) upRaw = VEC3F{0.0f, 0.0f, d.y < 0 ? 1.0f : -1.0f};
  VecNormalize(&up, &upRaw);
  MAT44F v;
  MatLookAt(&v, &position, &target, &up);
  return SetViewTransform(&v);
}

int SetCameraScreenCentre(float x, float y) {
  TransformState& t = g_transforms;
  t.screenCentreX = x;
  t.screenCentreY = y;
  MAT44F s;
  // Only the centre moves; the size stays that of the screen. The region viewport is left alone,
  // so the shift reaches the device through the product in SendProjection.
  MatViewport(&s, x, y, SS().width * 1.0f, SS().height * 1.0f);
  return SetScreenViewportTransform(&s);
}

// The distances shape the projection only in mode 0. While a caller's matrix is in use they are
// just stored, and take effect once SetCameraPerspective returns to mode 0.
int SetCameraNearFar(float nearZ, float farZ) {
  g_transforms.projectionSettings.nearZ = nearZ;
  g_transforms.projectionSettings.farZ = farZ;
  return RefreshProjection();
}

int SetCameraPerspective(float fov) {
  g_transforms.projectionSettings.mode = 0;
  g_transforms.projectionSettings.fov = fov;
  return RefreshProjection();
}

int SetCameraProjectionMatrix(MAT44F matrix) {
  // A mode other than 0 stops RefreshProjection from rebuilding the matrix, so the caller's matrix
  // stays until SetCameraPerspective or ResetViewToScreen sets the mode back to 0.
  g_transforms.projectionSettings.mode = 2;
  g_transforms.projectionSettings.matrix = matrix;
  return RefreshProjection();
}

int SetWorldMatrix(MAT44F matrix) { return SetWorldTransform(&matrix); }
VEC3F ConvertWorldToScreen(VEC3F world) { return WorldToScreen(world); }
VEC3F ConvertScreenToWorld(VEC3F screen) { return ScreenToWorld(screen); }
