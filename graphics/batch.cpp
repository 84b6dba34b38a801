// The vertex batch, scenes, and the cached viewport and scissor.
#include "graphics/batch.h"

#include <cstring>

#include "core/async.h"
#include "core/log.h"
#include "frame/frame.h"
#include "graphics/camera.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/shader_constants.h"

namespace {

// The three 2D buffers are separate; the two 3D kinds share one.
alignas(16) uint8_t g_buffer2D[3][BATCH_BYTES];
alignas(16) uint8_t g_buffer3D[BATCH_BYTES];

// The one batch of pending vertices and the device state cached with it. The space, kind and type
// describe all of the pending vertices, so none of them may change while count is above 0. The
// viewport and scissor hold meaningful values only while their known flags are set.
struct Batch {
  int space = kBatch2D;
  int kind = 1;
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  int count = 0;
  uint64_t drawCalls = 0;
  int inScene = 0;
  D3DVIEWPORT9 viewport{};
  bool viewportKnown = false;
  RECT scissor{};
  bool scissorKnown = false;
};
Batch g_batch;

// A 2D kind is clamped to 0..2 to stay inside the array. The kind is ignored for 3D, because both
// 3D layouts use the same memory.
uint8_t* BufferOf(int space, int kind) { return space == kBatch2D ? g_buffer2D[kind < 0 ? 0 : kind > 2 ? 2 : kind] : g_buffer3D; }

// Counts whole primitives only: 7 vertices of a triangle list give 2 and the last vertex is not
// drawn. A strip or fan with too few vertices gives 0 or less (1 - 2 = -1), which is why the flush
// tests for a positive count.
int PrimitiveCount(D3DPRIMITIVETYPE type, int n) {
  switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n - 1;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n - 2;
    default: return 0;
  }
}

struct FlushRequest : MainThreadRequest {};
// Passes 0 so that the flush draws directly instead of queuing another request.
int RunFlush(MainThreadRequest*) { return FlushVertexBatch(0); }

// Sets the world matrix for fixed function and, transposed, for the vertex shaders at constant 94,
// the same place SetWorldTransform uses. The matrix stored in TS() is not touched, so the flush
// can restore it from there.
void SendWorld(const MAT44F& m) {
  IDirect3DDevice9* d = GetD3DDevice();
  d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&m));
  MAT44F t;
  MatTranspose(&t, &m);
  SetShaderConstants(kConstVertexFloat, kAreaLibrary, 94, &t, 4, 1);
}

}  // namespace

DWORD BatchFVF(int space, int kind) {
  if (space == kBatch2D) return kind == 0 ? 0x044 : kind == 1 ? 0x144 : 0x2C4;
  return kind == 0 ? 0x042 : 0x142;
}
int BatchStride(int space, int kind) {
  if (space == kBatch2D) return kind == 0 ? 20 : kind == 1 ? 28 : 40;
  return kind == 0 ? 16 : 24;
}
// Each capacity times its stride fits in BATCH_BYTES, for example 3225 * 20 = 64500 and 1638 * 40
// = 65520. A change to a vertex layout must keep this true.
int BatchCapacity(int space, int kind) {
  if (space == kBatch2D) return kind == 0 ? BATCH_2D_CAPACITY_0 : kind == 1 ? BATCH_2D_CAPACITY_1 : BATCH_2D_CAPACITY_2;
  return kind == 0 ? BATCH_3D_CAPACITY_0 : BATCH_3D_CAPACITY_1;
}

void* BatchReserve(int space, int kind, D3DPRIMITIVETYPE type, int n) {
  Batch& b = g_batch;
  // The limit is strict: with a capacity of 2340, a request for 2339 vertices can be met and one
  // for 2340 gets null.
  if (n <= 0 || n >= BatchCapacity(space, kind)) return nullptr;
  if (b.space != space || b.kind != kind || b.type != type || b.count + n >= BatchCapacity(space, kind)) {
    FlushVertexBatch();
    // These are assigned after the flush, which still needs the old values to draw the pending
    // vertices.
    b.space = space;
    b.kind = kind;
    b.type = type;
  }
  // With 6 vertices of 2D kind 1 pending, the write position is 6 * 28 = 168 bytes into the
  // buffer. The caller must fill the space before the next flush, since the vertices already count
  // as pending.
  uint8_t* at = BufferOf(space, kind) + (size_t)b.count * BatchStride(space, kind);
  b.count += n;
  return at;
}
void* BatchReserve2D(int kind, D3DPRIMITIVETYPE type, int n) { return BatchReserve(kBatch2D, kind, type, n); }
void* BatchReserve3D(int kind, D3DPRIMITIVETYPE type, int n) { return BatchReserve(kBatch3D, kind, type, n); }
int BatchVertexCount() { return g_batch.count; }
int BatchSpaceOf() { return g_batch.space; }
int BatchKind() { return g_batch.kind; }
D3DPRIMITIVETYPE BatchPrimitive() { return g_batch.type; }
uint64_t BatchDrawCallCount() { return g_batch.drawCalls; }

// Offsets 8 and 12 hold z and rhw in all three 2D layouts. A drawing function that leaves these
// fields alone gets the preset values, as long as no earlier writer has changed them at that
// position.
void PresetBatchBuffers() {
  for (int kind = 0; kind < 3; ++kind) {
    const int stride = BatchStride(kBatch2D, kind), capacity = BatchCapacity(kBatch2D, kind);
    for (int i = 0; i < capacity; ++i) {
      uint8_t* v = g_buffer2D[kind] + (size_t)i * stride;
      const float z = 0.0f, rhw = 1.0f;
      std::memcpy(v + 8, &z, 4);
      std::memcpy(v + 12, &rhw, 4);
      // Only the blend layout has specular at offset 20; in kind 1 the same offset holds u.
      if (kind == 2) {
        const uint32_t specular = 0xFFFFFFFF;
        std::memcpy(v + 20, &specular, 4);
      }
    }
  }
}

// Pending vertices are dropped, not drawn, and the primitive type stays as it was.
void ResetBatch(int space, int kind) {
  g_batch.space = space;
  g_batch.kind = kind;
  g_batch.count = 0;
}

int FlushVertexBatch(int fromOtherThread) {
  if (fromOtherThread && CurrentLoadThreadSlot() >= 0) {
    FlushRequest request{};
    request.function = RunFlush;
    return RunOnMainThread(&request);
  }
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return -1;
  Batch& b = g_batch;
  if (b.count == 0) return 0;
  const int n = b.count;
  // Emptied first: the state changes below must not flush this batch again.
  b.count = 0;
  // The count is already 0 here, so on quitting, or when drawing is suppressed below, the pending
  // vertices are discarded.
  if (LibraryQuitRequested()) return 0;
  BeginDeviceScene();
  if (!DrawSuppressed()) {
    const int primitives = PrimitiveCount(b.type, n);
    SetFVFCached(BatchFVF(b.space, b.kind));
    // 3D vertices are already world positions, so the world matrix must be identity while they are
    // drawn, or they would be transformed twice. The stored world matrix is put back after the
    // draw.
    if (b.space == kBatch3D) {
      MAT44F identity;
      MatIdentity(&identity);
      SendWorld(identity);
    }
    if (primitives > 0) {
      // DrawPrimitiveUP is done with the vertex memory when it returns, so the next reservation
      // can write from the start of the buffer again.
      d->DrawPrimitiveUP(b.type, (UINT)primitives, BufferOf(b.space, b.kind), (UINT)BatchStride(b.space, b.kind));
      ++b.drawCalls;
    }
    if (b.space == kBatch3D) SendWorld(TS().world);
  }
  return 0;
}

// Can be called before each draw: if a scene is already open it does nothing.
int BeginDeviceScene() {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d || g_batch.inScene) return 0;
  d->BeginScene();
  g_batch.inScene = 1;
  ForgetLastPreparedDraw();
  return 0;
}

int EndDeviceScene() {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!g_batch.inScene) return 0;
  // Cleared even when there is no device, so that the flag cannot claim an open scene on a device
  // that is gone.
  g_batch.inScene = 0;
  if (d) d->EndScene();
  return 0;
}

int InDeviceScene() { return g_batch.inScene; }

int ApplyViewport(const D3DVIEWPORT9& viewport) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return -1;
  Batch& b = g_batch;
  if (!ForceStates() && b.viewportKnown && b.viewport.X == viewport.X && b.viewport.Y == viewport.Y &&
      b.viewport.Width == viewport.Width && b.viewport.Height == viewport.Height)
    return 0;
  // The pending vertices belong to the old viewport and must be drawn before it changes. The flush
  // may open a scene, so the scene is ended after it, not before.
  FlushVertexBatch();
  EndDeviceScene();
  const HRESULT hr = d->SetViewport(&viewport);
  // On failure the cache keeps its old contents, so asking for the same viewport again makes
  // another attempt.
  if (hr != D3D_OK) return LogWriteFormat("ビューポートのセットに失敗しました ErrorCode %x", (unsigned)hr);
  b.viewport = viewport;
  b.viewportKnown = true;
  return 0;
}

int ApplyScissor(const RECT& rect) {
  IDirect3DDevice9* d = GetD3DDevice();
  if (!d) return -1;
  Batch& b = g_batch;
  // Skipped when the rectangle is unchanged, unless ForceStates() asks for every state to be sent.
  if (!ForceStates() && b.scissorKnown && std::memcmp(&b.scissor, &rect, sizeof rect) == 0) return 0;
  FlushVertexBatch();
  EndDeviceScene();
  d->SetScissorRect(&rect);
  b.scissor = rect;
  b.scissorKnown = true;
  return 0;
}

// Holds the last viewport the device accepted, or zeros before the first one. ForgetViewportCache
// leaves the value in place and only stops it from being used for comparison.
const D3DVIEWPORT9& ViewportMirror() { return g_batch.viewport; }
// Also marks the scene closed without calling EndScene and drops pending vertices without drawing
// them.
void ForgetViewportCache() {
  g_batch.viewportKnown = false;
  g_batch.scissorKnown = false;
  g_batch.inScene = 0;
  g_batch.count = 0;
}
