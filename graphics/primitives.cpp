// Coloured primitives through the batch: screen-space and world-space vertices, and lit
// triangles (world positions with normals, drawn with the device's lighting).
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/screen.h"
#include "kylib/KyLib.h"

namespace {

// Checks the caller's vertices, prepares the device state for them and hands them to the vertex
// batch or straight to the device. The 2D and 3D batched forms take one path: validate, wait out
// an inactive window, open the scene, prepare the draw state, then reserve and fill batch space
// chunk by chunk. Lit triangles bypass the batch, so whatever is queued there is flushed first to
// keep the drawing order.
bool Ready() { return GraphicsStarted() && HardwareMode() && GetD3DDevice() && !SS().regionEmpty; }

bool TypeOk(int type, int count) {
  if (type < 1 || type > 6 || count <= 0) return false;
  if (type == 2 && count < 2) return false;
  if (type == 3 && count < 2) return false;
  if (type == 4 && count < 3) return false;
  if ((type == 5 || type == 6) && count < 3) return false;
  return true;
}

// The vertex colour with the draw brightness and the blend parameter applied.
uint32_t Modulate(uint32_t c) {
  const uint32_t dc = DrawColour();
  // Dividing by 255 makes a full channel neutral: 200 with 255 stays 200, while 128 with 128 gives
  // 64.
  auto ch = [](uint32_t a, uint32_t b, int shift) { return ((((a >> shift) & 255) * ((b >> shift) & 255)) / 255) << shift; };
  return ch(c, dc, 24) | ch(c, dc, 16) | ch(c, dc, 8) | ch(c, dc, 0);
}

}  // namespace

int DrawVertices2D(const KyVertex2D* vertices, int count, int type) {
  if (!vertices || !TypeOk(type, count)) return -1;
  WaitWhileInactive();
  if (!Ready()) return -1;
  // Strips and fans cannot be split across flushes: they go as lists of their own.
  if ((type == 3 || type == 5 || type == 6) && count >= BatchCapacity(kBatch2D, 0)) return -1;
  BeginDeviceScene();
  PrepareDrawState(nullptr, nullptr, DRAW_GOURAUD | DRAW_TRANSPARENT);
  // Lists are reserved one primitive at a time, so leftover vertices are dropped: 7 vertices of
  // type 4 draw two triangles. Strips and fans go through in a single pass.
  const int chunk = type == 1 ? 1 : type == 2 ? 2 : type == 4 ? 3 : count;
  const float z = DS().depth2D;
  for (int at = 0; at + chunk <= count; at += chunk) {
    Vertex2D* v = static_cast<Vertex2D*>(BatchReserve2D(0, (D3DPRIMITIVETYPE)type, chunk));
    if (!v) return -1;
    for (int i = 0; i < chunk; ++i) {
      const KyVertex2D& s = vertices[at + i];
      // Direct3D 9 puts pixel centres on whole coordinates, hence the half-pixel shift.
      v[i] = Vertex2D{s.x - 0.5f, s.y - 0.5f, z, 1.0f, Modulate(s.color)};
    }
    if (type == 3 || type == 5 || type == 6) FlushVertexBatch();
  }
  return 0;
}

int DrawVertices3D(const KyVertex3D* vertices, int count, int type) {
  if (!vertices || !TypeOk(type, count)) return -1;
  WaitWhileInactive();
  if (!Ready()) return -1;
  if ((type == 3 || type == 5 || type == 6) && count >= BatchCapacity(kBatch3D, 0)) return -1;
  BeginDeviceScene();
  PrepareDrawState(nullptr, nullptr, DRAW_GOURAUD | DRAW_TRANSPARENT | DRAW_DEPTH_3D | DRAW_FOG);
  const int chunk = type == 1 ? 1 : type == 2 ? 2 : type == 4 ? 3 : count;
  for (int at = 0; at + chunk <= count; at += chunk) {
    Vertex3D* v = static_cast<Vertex3D*>(BatchReserve3D(0, (D3DPRIMITIVETYPE)type, chunk));
    if (!v) return -1;
    for (int i = 0; i < chunk; ++i) {
      const KyVertex3D& s = vertices[at + i];
      v[i] = Vertex3D{s.position.x, s.position.y, s.position.z, Modulate(s.color)};
    }
    if (type == 3 || type == 5 || type == 6) FlushVertexBatch();
  }
  return 0;
}

int DrawLitTriangles3D(const KyLitVertex3D* vertices, int triangleCount) {
  // The upper limit keeps three vertices per triangle within an int.
  if (!vertices || triangleCount <= 0 || triangleCount > 0x7FFFFFFF / 3) return -1;
  WaitWhileInactive();
  if (!Ready()) return -1;
  FlushVertexBatch();
  BeginDeviceScene();
  DrawSettings& s = DS();
  // Depth-tested and depth-written like a model; the vertex colour feeds diffuse and ambient.
  const int test = s.depthTest3D, write = s.depthWrite3D;
  // The shared settings are overridden just for the PrepareDrawState call and put back right after
  // it.
  s.depthTest3D = 1;
  s.depthWrite3D = 1;
  PrepareDrawState(nullptr, nullptr, DRAW_GOURAUD | DRAW_TRANSPARENT | DRAW_LIGHTING | DRAW_DEPTH_3D | DRAW_FOG | DRAW_CULL_3D);
  s.depthTest3D = test;
  s.depthWrite3D = write;
  // Has to match the layout of KyLitVertex3D, because the device reads the caller's array
  // directly.
  SetFVFCached(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
  GetD3DDevice()->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)triangleCount, vertices, sizeof(KyLitVertex3D));
  return 0;
}
