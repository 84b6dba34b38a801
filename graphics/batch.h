// The vertex batch: drawing functions append vertices here and the batch is drawn with one
// DrawPrimitiveUP when a state changes, the kind or primitive type changes, the buffer is
// full, or the frame is presented. Also the scene bracket and the cached viewport and
// scissor. Main thread only (FlushVertexBatch(1) hands the flush to the main thread).
//
// Contract for a drawing function:
//   BeginDeviceScene();
//   PrepareDrawState(...);                  // may flush, selects the vertex kind
//   void* v = BatchReserve2D(kind, D3DPT_TRIANGLELIST, 6);   // flushes first when needed
//   ... write 6 vertices of the kind's layout at v ...
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

// 2D kinds: pre-transformed screen positions.
struct Vertex2D {  // kind 0, FVF 0x044
  float x, y, z, rhw;
  uint32_t diffuse;
};
struct Vertex2DTex {  // kind 1, FVF 0x144
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
struct Vertex2DBlend {  // kind 2, FVF 0x2C4
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v, u2, v2;
};
// 3D kinds: world positions.
struct Vertex3D {  // kind 0, FVF 0x042
  float x, y, z;
  uint32_t diffuse;
};
struct Vertex3DTex {  // kind 1, FVF 0x142
  float x, y, z;
  uint32_t diffuse;
  float u, v;
};
static_assert(sizeof(Vertex2D) == 20 && sizeof(Vertex2DTex) == 28 && sizeof(Vertex2DBlend) == 40, "2D layouts");
static_assert(sizeof(Vertex3D) == 16 && sizeof(Vertex3DTex) == 24, "3D layouts");

#define BATCH_BYTES 65536
#define BATCH_2D_CAPACITY_0 3225
#define BATCH_2D_CAPACITY_1 2340
#define BATCH_2D_CAPACITY_2 1638
#define BATCH_3D_CAPACITY_0 4096
#define BATCH_3D_CAPACITY_1 2730

enum BatchSpace { kBatch2D = 0, kBatch3D = 1 };

// The FVF code, stride and capacity of a kind.
DWORD BatchFVF(int space, int kind);
int BatchStride(int space, int kind);
int BatchCapacity(int space, int kind);

// Room for n vertices of the space and kind at the write pointer (flushing first when the
// batch holds another space, kind or primitive type, or count + n reaches the capacity);
// the count advances by n. Null when n does not fit in an empty batch.
void* BatchReserve(int space, int kind, D3DPRIMITIVETYPE type, int n);
void* BatchReserve2D(int kind, D3DPRIMITIVETYPE type, int n);
void* BatchReserve3D(int kind, D3DPRIMITIVETYPE type, int n);
int BatchVertexCount();
int BatchSpaceOf();
int BatchKind();
D3DPRIMITIVETYPE BatchPrimitive();
// Presets z 0 and rhw 1 in every 2D vertex and specular 0xFFFFFFFF in the blend vertices.
void PresetBatchBuffers();
// Empties the batch and selects the kind (used by the state initialisation).
void ResetBatch(int space, int kind);

int FlushVertexBatch(int fromOtherThread = 0);
// Number of draw calls the batch has made (tests and benchmarks).
uint64_t BatchDrawCallCount();

int BeginDeviceScene();
int EndDeviceScene();
int InDeviceScene();

int ApplyViewport(const D3DVIEWPORT9& viewport);
int ApplyScissor(const RECT& rect);
const D3DVIEWPORT9& ViewportMirror();
// Forget the cached viewport and scissor (after a device re-creation).
void ForgetViewportCache();
