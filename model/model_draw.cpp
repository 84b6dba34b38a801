// Model drawing: brings a model's matrices up to date, culls its frames against the view,
// sorts its meshes into an opaque and a semi-transparent pass, and draws every triangle list
// through the first path that works: the application's shaders (the user switch), the default
// model shaders of the built-in pack, or the fixed-function pipeline, skinning on the CPU where
// the fixed-function pipeline cannot. Also the vertex and index buffers of the model bases.
#include "model/model_draw.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "graphics/batch.h"
#include "graphics/camera.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/lights.h"
#include "graphics/shader_constants.h"
#include "graphics/shaders.h"
#include "image/graph.h"
#include "kylib/graph.h"
#include "model/model_graph_link.h"
#include "model/model_math.h"
#include "model/model_texture.h"

// ---- vertex layouts of the device ----------------------------------------------------------------

namespace {

// Byte offsets of one vertex declaration layout (skin type x tangent use), as the model
// vertex declarations of the graphics system lay them out.
struct DeclLayout {
  // An offset of -1 means that the layout has no such element, so it must not be used to write.
  int position, indices, indices2, weights, weights2, normal, tangent, binormal, diffuse, specular, texcoord;
};
// Indexed by skin type, then by tangent use. In the first entry the position takes bytes 0 to 11,
// the normal 12 to 23, the colours start at 24 and 28, and the texture coordinates at 32. There is
// no row for software-skinned lists.
const DeclLayout kLayouts[3][2] = {
    {{0, -1, -1, -1, -1, 12, -1, -1, 24, 28, 32}, {0, -1, -1, -1, -1, 12, 24, 36, 48, 52, 56}},
    {{0, 12, -1, 16, -1, 32, -1, -1, 44, 48, 52}, {0, 12, -1, 16, -1, 32, 44, 56, 68, 72, 76}},
    {{0, 12, 16, 20, 36, 52, -1, -1, 64, 68, 72}, {0, 12, 16, 20, 36, 52, 64, 76, 88, 92, 96}},
};

// Texture-coordinate sets a list's vertices carry on the device: 1 to 8.
int UvSets(const ModelBaseMesh* mesh) { return mesh->uvSetCount < 1 ? 1 : (mesh->uvSetCount > 8 ? 8 : mesh->uvSetCount); }

// Texture coordinates come last and take 16 bytes a set, so a rigid vertex without tangents and
// with one set is 32 + 16 = 48 bytes.
int LayoutStride(int skin, int tangent, int uvCount) { return kLayouts[skin][tangent].texcoord + 16 * uvCount; }

// The fixed-function format of rigid vertices without tangents (also the CPU-skinned ones).
DWORD RigidFVF(int uvCount) {
  DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (static_cast<DWORD>(uvCount) << D3DFVF_TEXCOUNT_SHIFT);
  // Each set is declared as four floats to match the 16 bytes that the writers store. With two
  // components the device would expect a shorter vertex than LayoutStride gives.
  for (int k = 0; k < uvCount; ++k) fvf |= D3DFVF_TEXCOORDSIZE4(k);
  return fvf;
}

// Both the buffer set-up and the draw ask this, and they must get the same answer, or the vertices
// in the buffer would not match the declaration and stride used to draw them.
bool ListTangent(const ModelBase* base, const ModelBaseTriangleList& list) {
  const ModelBaseMesh* mesh = list.mesh;
  if (mesh->material < 0 || mesh->material >= base->materialCount) return false;
  return base->materials[mesh->material].layerCount[MODEL_LAYERS_NORMAL_MAP] > 0;
}

void Put3(unsigned char* p, const float* v) { std::memcpy(p, v, 12); }

// Writes the list's vertices in the declaration layout of its skin type and tangent use.
void WriteDeclVertices(const ModelBaseTriangleList& list, int tangent, unsigned char* out) {
  const ModelBaseMesh* mesh = list.mesh;
  const ModelBaseFrame* frame = mesh->frame;
  const int skin = list.skinType;
  // The skin type must be one of the three with a layout row; callers keep software-skinned lists
  // away from here.
  const DeclLayout& L = kLayouts[skin][tangent];
  const int uvSets = UvSets(mesh);
  const int stride = LayoutStride(skin, tangent, uvSets);
  const unsigned char* src = static_cast<const unsigned char*>(list.vertexData);
  // Source and target advance by different strides: the stored vertices hold position, normal and
  // weights, while the device vertices also carry colours and texture coordinates.
  for (int v = 0; v < list.vertexCount; ++v, src += list.vertexStride, out += stride) {
    std::memset(out, 0, stride);
    const ModelBaseMeshVertex* mv = ModelBaseMeshVertexAt(mesh, list.meshVertices ? list.meshVertices[v] : v);
    if (skin == MODEL_SKIN_RIGID) {
      const ModelRigidVertex* r = reinterpret_cast<const ModelRigidVertex*>(src);
      // Copies three floats, so the stored fourth component of the position is dropped.
      Put3(out + L.position, r->position);
      Put3(out + L.normal, r->normal);
    } else if (skin == MODEL_SKIN_FOUR) {
      const ModelSkin4Vertex* r = reinterpret_cast<const ModelSkin4Vertex*>(src);
      Put3(out + L.position, r->position);
      std::memcpy(out + L.indices, r->bones, 4);
      std::memcpy(out + L.weights, r->weights, 16);
      Put3(out + L.normal, r->normal);
    } else {
      const ModelSkin8Vertex* r = reinterpret_cast<const ModelSkin8Vertex*>(src);
      Put3(out + L.position, r->position);
      std::memcpy(out + L.indices, r->bones, 4);
      std::memcpy(out + L.indices2, r->bones2, 4);
      std::memcpy(out + L.weights, r->weights, 16);
      // The eight weights lie together in the source, and the second four start 16 bytes in.
      std::memcpy(out + L.weights2, r->weights + 4, 16);
      Put3(out + L.normal, r->normal);
    }
    // A vertex without a valid normal keeps the zero tangent and binormal from the clearing above.
    if (tangent && mv->normal >= 0 && mv->normal < frame->normalCount) {
      Put3(out + L.tangent, &frame->normals[mv->normal].tangent.x);
      Put3(out + L.binormal, &frame->normals[mv->normal].binormal.x);
    }
    std::memcpy(out + L.diffuse, mv->diffuse, 4);
    std::memcpy(out + L.specular, mv->specular, 4);
    // UvSets reports at least one set even when the mesh has none, so the second test keeps the
    // loop from reading a missing set. That set then stays zero.
    for (int k = 0; k < uvSets && k < mesh->uvSetCount; ++k) {
      float uv[4] = {mv->uv[k][0], mv->uv[k][1], 1.0f, 1.0f};
      std::memcpy(out + L.texcoord + 16 * k, uv, 16);
    }
  }
}

// ---- vertex buffer groups ---------------------------------------------------------------------------

constexpr int kPairMaxVertices = 0x5FFFF;
constexpr int kPairMaxIndices = 0xBFFFF;

// One vertex buffer and one index buffer shared by lists of the same skin type, set count and
// tangent use. The two counts are running totals while lists are being placed, and then give the
// buffer sizes.
struct BufferPair {
  int skin, uvCount, tangent;
  int vertexCount, indexCount;
  int stride;
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;
};

}  // namespace

// The array is allocated past its declared length, so this struct must be allocated by computed
// size and never copied by value.
struct ModelBaseBufferSet {
  int pairCount;
  BufferPair pairs[1];  // pairCount entries
};

namespace {

// Releases the device objects but not the set itself. The null tests let it work on a set whose
// creation stopped halfway.
void ReleasePairs(ModelBaseBufferSet* set) {
  for (int i = 0; i < set->pairCount; ++i) {
    if (set->pairs[i].vertexBuffer) set->pairs[i].vertexBuffer->Release();
    if (set->pairs[i].indexBuffer) set->pairs[i].indexBuffer->Release();
    set->pairs[i].vertexBuffer = nullptr;
    set->pairs[i].indexBuffer = nullptr;
  }
}

// A pair of -1 makes the draw take the list's vertices from memory.
void ForgetListPlaces(ModelBase* base) {
  for (int i = 0; i < base->triangleListCount; ++i) {
    base->triangleLists[i].bufferGroup = -1;
    base->triangleLists[i].bufferPair = -1;
  }
}

}  // namespace

void ModelReleaseBaseBuffers(ModelBase* base) {
  if (!base) return;
  if (base->buffers) {
    ReleasePairs(base->buffers);
    MemFree(base->buffers);
    base->buffers = nullptr;
  }
  base->buffersReady = 0;
  ForgetListPlaces(base);
}

// Places the lists in pairs first, then creates and fills the buffers, because a buffer's size is
// known only once its last list is placed. Calling it again rebuilds everything, and a base
// without lists succeeds with no buffers.
int ModelSetUpBaseBuffers(ModelBase* base) {
  IDirect3DDevice9* device = GetD3DDevice();
  if (!base || !device) return -1;
  ModelReleaseBaseBuffers(base);
  if (base->triangleListCount == 0) return 0;
  const bool shaders = ProgrammableShadersInUse() != 0;
  // In the worst case each list needs a pair of its own, so this leaves enough room. Zeroed memory
  // matters: pairCount must start at 0, and ReleasePairs relies on null for buffers not yet made.
  size_t bytes = sizeof(ModelBaseBufferSet) + sizeof(BufferPair) * base->triangleListCount;
  ModelBaseBufferSet* set = static_cast<ModelBaseBufferSet*>(MemAllocZeroed(static_cast<int>(bytes), __FILE__, __LINE__));
  if (!set) return -1;
  // Choose each list's pair: the current pair of its group unless it would overflow.
  for (int i = 0; i < base->triangleListCount; ++i) {
    ModelBaseTriangleList& list = base->triangleLists[i];
    // Lists skipped here keep pair -1 from the release above. Software-skinned vertices have no
    // device layout to be stored in.
    if (list.skinType > MODEL_SKIN_EIGHT || list.vertexCount == 0) continue;
    const int tangent = ListTangent(base, list) ? 1 : 0;
    // Without shaders the fixed-function path can draw from a buffer only rigid lists without
    // tangents, so the others would take up video memory for nothing.
    if ((list.skinType != MODEL_SKIN_RIGID || tangent) && !shaders) continue;
    const int uv = UvSets(list.mesh);
    int pair = -1;
    for (int p = set->pairCount - 1; p >= 0; --p) {
      BufferPair& b = set->pairs[p];
      if (b.skin == list.skinType && b.uvCount == uv && b.tangent == tangent) {
        // If the newest matching pair holds 390000 vertices, a list of 5000 would make 395000,
        // above the limit of 393215, so a new pair is opened.
        if (b.vertexCount + list.vertexCount <= kPairMaxVertices && b.indexCount + list.indexCount <= kPairMaxIndices)
          pair = p;
        break;  // only the group's newest pair takes lists
      }
    }
    if (pair < 0) {
      pair = set->pairCount++;
      BufferPair& b = set->pairs[pair];
      b.skin = list.skinType;
      b.uvCount = uv;
      b.tangent = tangent;
      b.stride = LayoutStride(list.skinType, tangent, uv);
    }
    BufferPair& b = set->pairs[pair];
    // The set count runs from 1 to 8, so steps of 9 and 18 keep the numbers distinct. Skin type 1
    // with tangents and two sets gives 18 + 9 + 2 = 29.
    list.bufferGroup = list.skinType * 18 + tangent * 9 + uv;
    list.bufferPair = pair;
    // The list starts where the previous one in the pair ended: after a list of 100 vertices, the
    // next has first vertex 100.
    list.bufferFirstVertex = b.vertexCount;
    list.bufferFirstIndex = b.indexCount;
    b.vertexCount += list.vertexCount;
    b.indexCount += list.indexCount;
  }
  // Create and fill every pair; a failure releases the base's buffers and leaves its lists
  // drawing from memory.
  bool failed = false;
  for (int p = 0; p < set->pairCount && !failed; ++p) {
    BufferPair& b = set->pairs[p];
    // A pair whose lists have no indices keeps null buffers. DrawMesh skips lists with fewer than
    // three indices, so such a pair is not drawn from.
    if (b.vertexCount == 0 || b.indexCount == 0) continue;
    DWORD fvf = (b.skin == MODEL_SKIN_RIGID && !b.tangent) ? RigidFVF(b.uvCount) : 0;
    // Buffers in the default pool do not survive a device reset: they must be released before it
    // and set up again afterwards. The format is 0 for layouts that are described by a vertex
    // declaration instead.
    if (FAILED(device->CreateVertexBuffer(static_cast<UINT>(b.vertexCount * b.stride), D3DUSAGE_WRITEONLY, fvf,
                                          D3DPOOL_DEFAULT, &b.vertexBuffer, nullptr)) ||
        FAILED(device->CreateIndexBuffer(static_cast<UINT>(b.indexCount * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                         D3DPOOL_DEFAULT, &b.indexBuffer, nullptr))) {
      failed = true;
      break;
    }
    void* vertices = nullptr;
    void* indices = nullptr;
    if (FAILED(b.vertexBuffer->Lock(0, 0, &vertices, 0)) || FAILED(b.indexBuffer->Lock(0, 0, &indices, 0))) {
      failed = true;
      break;
    }
    for (int i = 0; i < base->triangleListCount; ++i) {
      const ModelBaseTriangleList& list = base->triangleLists[i];
      if (list.bufferPair != p) continue;
      // The target is first vertex times stride: at first vertex 100 with 48-byte vertices, the
      // list begins at byte 4800.
      WriteDeclVertices(list, b.tangent, static_cast<unsigned char*>(vertices) + static_cast<size_t>(list.bufferFirstVertex) * b.stride);
      // Indices are copied as they are, counted from the list's own first vertex. That lets 16-bit
      // indices serve a pair with more than 65536 vertices.
      std::memcpy(static_cast<uint16_t*>(indices) + list.bufferFirstIndex, list.indices, sizeof(uint16_t) * list.indexCount);
    }
    b.vertexBuffer->Unlock();
    b.indexBuffer->Unlock();
  }
  // One failed pair undoes the finished ones too, so a base is either wholly set up or has no
  // buffers.
  if (failed) {
    ReleasePairs(set);
    MemFree(set);
    ForgetListPlaces(base);
    return -1;
  }
  // The set is attached only once it is complete, so a draw cannot meet a half-filled one.
  base->buffers = set;
  base->buffersReady = 1;
  return 0;
}

static int ForEachBase(void (*action)(ModelBase*)) {
  HandleTypeTable* table = ModelBaseTable();
  if (!table->initialised) return 0;
  // Walks between the table's head and tail nodes. The next link is read after the action has run,
  // so an action must not remove its own node from the table.
  for (HandleListNode* n = table->listHead.next; n && n != &table->listTail; n = n->next)
    if (n->record) action(static_cast<ModelBase*>(n->record));
  return 0;
}

int ModelSetUpAllBaseBuffers() {
  // The result for a single base is dropped, because a base whose set-up fails can still be drawn
  // from memory.
  return ForEachBase([](ModelBase* b) { ModelSetUpBaseBuffers(b); });
}
int ModelReleaseAllBaseBuffers() { return ForEachBase(ModelReleaseBaseBuffers); }

// ---- the draw ----------------------------------------------------------------------------------------

namespace {

int g_useUserShaders = 0;
int g_defaultTexture = -1;  // the 8 x 8 white graph made from the fall-back image

// The per-draw mesh lists and the scratch of vertices drawn from memory.
ModelMesh** g_meshLists[2] = {nullptr, nullptr};
int g_meshListCapacity = 0;
unsigned char* g_scratch = nullptr;
int g_scratchBytes = 0;

// Both lists get room for all the meshes, since they may all fall into the same pass. The capacity
// is raised only when both have grown, so after a failure the old figure still holds for each.
bool Reserve(int meshes) {
  if (meshes <= g_meshListCapacity) return true;
  for (int k = 0; k < 2; ++k) {
    void* p = MemRealloc(g_meshLists[k], static_cast<int>(sizeof(ModelMesh*) * meshes), __FILE__, __LINE__);
    if (!p) return false;
    g_meshLists[k] = static_cast<ModelMesh**>(p);
  }
  g_meshListCapacity = meshes;
  return true;
}

// The block only grows and is shared by the draws from memory, so its contents last until the next
// use. The upper limit keeps the size within an int for the casts below.
unsigned char* Scratch(size_t bytes) {
  if (bytes > 0x7FFFFF00u) return nullptr;
  if (static_cast<int>(bytes) > g_scratchBytes) {
    void* p = MemRealloc(g_scratch, static_cast<int>(bytes), __FILE__, __LINE__);
    if (!p) return nullptr;
    g_scratch = static_cast<unsigned char*>(p);
    g_scratchBytes = static_cast<int>(bytes);
  }
  return g_scratch;
}

IDirect3DBaseTexture9* DefaultTexture() {
  // The handle is checked on each use, because the graph may have been deleted since it was made;
  // in that case it is loaded again.
  if (g_defaultTexture < 0 || !GetGraph(g_defaultTexture))
    g_defaultTexture = LoadGraphFromMemory(kModelFallbackTga, static_cast<int>(sizeof(kModelFallbackTga)));
  return ModelGraphTexture(g_defaultTexture);
}

ModelColorF Scale(const ModelColorF& c, const float* s) { return {c.r * s[0], c.g * s[1], c.b * s[2], c.a * s[3]}; }

D3DCOLORVALUE ToD3D(const ModelColorF& c) { return {c.r, c.g, c.b, c.a}; }

// A mesh without a material counts as mode 1 with parameter 255, the one combination that MeshPass
// can treat as opaque.
int MeshBlendMode(const ModelMesh& mesh) { return mesh.material ? mesh.material->drawBlendMode : 1; }
int MeshBlendParam(const ModelMesh& mesh) { return mesh.material ? mesh.material->drawBlendParam : 255; }

// Returns an entry of the model's own texture array, and MeshPass depends on that when it turns
// the pointer back into an index.
const ModelTexture* DiffuseTexture(const Model* model, const ModelMesh& mesh) {
  const ModelBaseMaterial* m = mesh.material;
  if (!m || m->layerCount[MODEL_LAYERS_DIFFUSE] < 1 || !m->layers[MODEL_LAYERS_DIFFUSE]) return nullptr;
  int t = m->layers[MODEL_LAYERS_DIFFUSE][0].texture;
  return t >= 0 && t < model->base->textureCount ? &model->textures[t] : nullptr;
}

// The texture of the first layer of a material layer list, or null.
IDirect3DBaseTexture9* LayerTexture(const Model* model, const ModelMesh& mesh, int list) {
  const ModelBaseMaterial* m = mesh.material;
  if (!m || m->layerCount[list] < 1 || !m->layers[list]) return nullptr;
  int t = m->layers[list][0].texture;
  return t >= 0 && t < model->base->textureCount ? ModelGraphTexture(model->textures[t].graph) : nullptr;
}

// The pass of a mesh: 0 opaque, 1 semi-transparent.
int MeshPass(const Model* model, ModelMesh& mesh) {
  // The decision is kept on the mesh. Code that changes a blend mode, colour, opacity or texture
  // must clear passDecided, or the mesh stays in its old pass.
  if (mesh.passDecided) return mesh.semiTransparent;
  const ModelFrame* frame = mesh.frame;
  bool opaque = MeshBlendMode(mesh) == 1 && MeshBlendParam(mesh) == 255;
  if (opaque) {
    // With vertex colours the base mesh's own flag decides. Otherwise the material's alpha and the
    // frame's diffuse alpha scale must both reach 1, and a mesh without a material counts as
    // semi-transparent.
    if (mesh.baseMesh->useVertexDiffuse) opaque = !mesh.baseMesh->semiTransparent;
    else opaque = mesh.material && mesh.material->diffuse.a >= 1.0f && frame->combinedColorScale[3] >= 1.0f;
  }
  if (opaque) opaque = frame->combinedOpacity >= 1.0f;
  if (opaque) {
    const ModelTexture* t = DiffuseTexture(model, mesh);
    if (t) {
      // Transparency is recorded on the base's texture, which has the same index as the model's.
      int index = static_cast<int>(t - model->textures);
      opaque = model->base->textures[index].semiTransparent == 0;
    }
  }
  mesh.semiTransparent = opaque ? 0 : 1;
  mesh.passDecided = 1;
  return mesh.semiTransparent;
}

bool FrameOutsideView(const ModelFrame& frame) {
  const ModelBaseFrame* bf = frame.baseFrame;
  // Frames without a box, such as skinned ones, are reported as inside and so get drawn.
  if (bf->boundsKind != 1) return false;
  VEC3F corners[8];
  for (int i = 0; i < 8; ++i) {
    // The three bits of i choose maximum or minimum for x, y and z: i = 5, binary 101, is the
    // corner with maximum x, minimum y and maximum z.
    VEC3F p{(i & 1) ? bf->boundsMax.x : bf->boundsMin.x, (i & 2) ? bf->boundsMax.y : bf->boundsMin.y,
            (i & 4) ? bf->boundsMax.z : bf->boundsMin.z};
    corners[i] = Mat43TransformPoint(frame.world, p);
  }
  return IsBoxOutsideView(corners) != 0;
}

// Three column registers of a 4 x 3 matrix.
void MatrixColumns(const MAT43F& m, float* out) {
  // Transposes while copying, so the translation row ends up in the fourth component: the first
  // register is m[0][0], m[1][0], m[2][0], m[3][0].
  for (int c = 0; c < 3; ++c) {
    out[c * 4 + 0] = m.m[0][c];
    out[c * 4 + 1] = m.m[1][c];
    out[c * 4 + 2] = m.m[2][c];
    out[c * 4 + 3] = m.m[3][c];
  }
}

// The matrices of a list in registers 94 on.
void SetListMatrices(const Model* model, const ModelBaseTriangleList& list, const ModelFrame& frame) {
  float regs[kModelMaxListBones * 12];
  int count = 0;
  // A rigid list uses its frame's world matrix. A skinned list uses the bones' skin matrices
  // alone, without the frame's.
  if (list.skinType == MODEL_SKIN_RIGID) {
    MatrixColumns(frame.world, regs);
    count = 1;
  } else {
    for (int k = 0; k < list.boneCount && k < kModelMaxListBones; ++k) {
      int b = list.bones[k];
      // A bad bone number still fills its place with the identity, because the vertices refer to
      // bones by slot. Slot k takes three registers from 94 + 3k, so slot 5 starts at 109.
      MatrixColumns(b >= 0 && b < model->base->skinBoneCount ? model->skinMatrices[b] : Mat43Identity(), regs + 12 * k);
      ++count;
    }
  }
  if (count > 0) SetShaderConstants(kConstVertexFloat, kAreaModel, 94, regs, 3 * count, 1);
}

// CPU skinning of a list into the fixed-function layout (position, normal, colours, uv sets).
unsigned char* SkinOnCpu(Model* model, const ModelBaseTriangleList& list, int listIndex, const ModelFrame& frame) {
  const ModelBaseMesh* mesh = list.mesh;
  const int uv = UvSets(mesh);
  const int stride = LayoutStride(MODEL_SKIN_RIGID, 0, uv);
  ModelListState& state = model->lists[listIndex];
  // The buffer is made at the list's first CPU-skinned draw and kept in the model for later ones,
  // while the vertices in it are computed anew on each call.
  if (!state.skinnedVertices) {
    state.skinnedVertices = MemAlloc(stride * list.vertexCount + 16, __FILE__, __LINE__);
    if (!state.skinnedVertices) return nullptr;
    state.skinnedStride = stride;
  }
  unsigned char* out = static_cast<unsigned char*>(state.skinnedVertices);
  const unsigned char* src = static_cast<const unsigned char*>(list.vertexData);
  // Output uses the rigid layout without tangents whatever the list's skin type is, so it matches
  // RigidFVF and the stride above.
  const DeclLayout& L = kLayouts[0][0];
  for (int v = 0; v < list.vertexCount; ++v, src += list.vertexStride, out += stride) {
    const float* position;
    const float* normal;
    float weights[8];
    int bones[8];
    int n = 0;
    if (list.skinType == MODEL_SKIN_FOUR) {
      const ModelSkin4Vertex* r = reinterpret_cast<const ModelSkin4Vertex*>(src);
      position = r->position;
      normal = r->normal;
      // Zero weights are dropped, and each remaining slot is translated through the list's bone
      // table into a skin bone number.
      for (int k = 0; k < 4; ++k)
        if (r->weights[k] != 0.0f) weights[n] = r->weights[k], bones[n++] = list.bones[r->bones[k]];
    } else if (list.skinType == MODEL_SKIN_EIGHT) {
      const ModelSkin8Vertex* r = reinterpret_cast<const ModelSkin8Vertex*>(src);
      position = r->position;
      normal = r->normal;
      for (int k = 0; k < 8; ++k)
        if (r->weights[k] != 0.0f) weights[n] = r->weights[k], bones[n++] = list.bones[k < 4 ? r->bones[k] : r->bones2[k - 4]];
    } else if (list.skinType == MODEL_SKIN_SOFTWARE) {
      const ModelSoftwareVertex* r = reinterpret_cast<const ModelSoftwareVertex*>(src);
      position = r->position;
      normal = r->normal;
      // Software vertices may have more influences than the local arrays hold, so -1 sends them to
      // the separate loop below.
      n = -1;  // the influences are read below
    } else {
      const ModelRigidVertex* r = reinterpret_cast<const ModelRigidVertex*>(src);
      position = r->position;
      normal = r->normal;
    }
    VEC3F p{position[0], position[1], position[2]}, nn{normal[0], normal[1], normal[2]};
    VEC3F op{0, 0, 0}, on{0, 0, 0};
    // Adds one bone's weighted share to the output position and normal. A bone outside the model's
    // range adds nothing, and a weight of exactly 1 saves the multiplications.
    auto add = [&](int bone, float w) {
      if (bone < 0 || bone >= model->base->skinBoneCount) return;
      const MAT43F& m = model->skinMatrices[bone];
      VEC3F a = Mat43TransformPoint(m, p), b = Mat43TransformDirection(m, nn);
      if (w == 1.0f) {
        op.x += a.x, op.y += a.y, op.z += a.z, on.x += b.x, on.y += b.y, on.z += b.z;
      } else {
        op.x += w * a.x, op.y += w * a.y, op.z += w * a.z, on.x += w * b.x, on.y += w * b.y, on.z += w * b.z;
      }
    };
    if (list.skinType == MODEL_SKIN_RIGID) {
      op = Mat43TransformPoint(frame.world, p);
      on = Mat43TransformDirection(frame.world, nn);
    } else if (n < 0) {
      const ModelSoftwareVertex* r = reinterpret_cast<const ModelSoftwareVertex*>(src);
      for (int k = 0; k < list.maxBones; ++k) {
        // The first negative bone is the end mark that the base build writes after the used
        // influences.
        if (r->influences[k].skinBone < 0) break;
        add(r->influences[k].skinBone, r->influences[k].weight);
      }
    } else {
      for (int k = 0; k < n; ++k) add(bones[k], weights[k]);
    }
    std::memcpy(out + L.position, &op, 12);
    std::memcpy(out + L.normal, &on, 12);
    // Colours and texture coordinates do not depend on the pose and are not in the stored list
    // vertices, so they come from the mesh vertex.
    const ModelBaseMeshVertex* mv = ModelBaseMeshVertexAt(mesh, list.meshVertices ? list.meshVertices[v] : v);
    std::memcpy(out + L.diffuse, mv->diffuse, 4);
    std::memcpy(out + L.specular, mv->specular, 4);
    for (int k = 0; k < uv && k < mesh->uvSetCount; ++k) {
      float t[4] = {mv->uv[k][0], mv->uv[k][1], 1.0f, 1.0f};
      std::memcpy(out + L.texcoord + 16 * k, t, 16);
    }
  }
  return static_cast<unsigned char*>(state.skinnedVertices);
}

}  // namespace

namespace {

enum DrawPath { kPathUser, kPathDefault, kPathFixed };

bool g_traceOn = false;
ModelDrawTraceEntry g_trace[256];
int g_traceCount = 0;
int g_tracePass = 0;

void Trace(const Model* model, const ModelBaseTriangleList& list, int path, int registers, int fromBuffer) {
  // Once the 256 entries are full, further draws are not recorded; the earliest ones are kept.
  if (!g_traceOn || g_traceCount >= 256) return;
  ModelDrawTraceEntry& e = g_trace[g_traceCount++];
  // The mesh and list numbers are offsets in the base's arrays, so the list must be the base's own
  // element, not a copy.
  e.mesh = static_cast<int>(list.mesh - model->base->meshes);
  e.list = static_cast<int>(&list - model->base->triangleLists);
  e.path = path;
  e.pass = g_tracePass;
  e.registerCount = registers;
  e.fromBuffer = fromBuffer;
}

struct ListDraw {
  Model* model;
  const ModelMesh* mesh;
  const ModelFrame* frame;
  int lighting;
};

// Source and destination are always set, even for mode 0, where blending is off. Modes 4 and 11
// multiply the target by the source colour, mode 2 adds the source scaled by its alpha, and
// unlisted modes, including 1, blend by source alpha.
void BlendFactors(int mode, int* enable, int* source, int* destination) {
  *enable = 1;
  switch (mode) {
    case 0: *enable = 0, *source = D3DBLEND_ONE, *destination = D3DBLEND_ZERO; break;
    case 2: *source = D3DBLEND_SRCALPHA, *destination = D3DBLEND_ONE; break;
    case 4:
    case 11: *source = D3DBLEND_ZERO, *destination = D3DBLEND_SRCCOLOR; break;
    case 14: *source = D3DBLEND_ONE, *destination = D3DBLEND_ZERO; break;
    default: *source = D3DBLEND_SRCALPHA, *destination = D3DBLEND_INVSRCALPHA; break;
  }
}

// Material, blend states, textures and culling of a mesh.
void ApplyMesh(const ListDraw& d, IDirect3DBaseTexture9* texture, const ModelTexture* t) {
  const ModelMesh& mesh = *d.mesh;
  const ModelFrame& frame = *d.frame;
  const float* s = frame.combinedColorScale;
  // Stands in for a missing material: white diffuse, ordinary blending, and zero specular, which
  // leaves highlights off unless the mesh has vertex specular.
  ModelBaseMaterial fallback{};
  fallback.diffuse = {1, 1, 1, 1};
  fallback.drawBlendMode = 1;
  fallback.drawBlendParam = 255;
  const ModelBaseMaterial& m = mesh.material ? *mesh.material : fallback;
  D3DMATERIAL9 material{};
  // The frame's scale is 16 floats, four for each colour in the order diffuse, ambient, specular,
  // emissive.
  material.Diffuse = ToD3D(Scale(m.diffuse, s + 0));
  material.Ambient = ToD3D(Scale(m.ambient, s + 4));
  material.Specular = ToD3D(Scale(m.specular, s + 8));
  material.Emissive = ToD3D(Scale(m.emissive, s + 12));
  material.Power = m.power;
  SetDeviceMaterial(material);
  SetDiffuseSourceCached(mesh.baseMesh->useVertexDiffuse ? 1 : 0);
  SetSpecularSourceCached(mesh.baseMesh->useVertexSpecular ? 1 : 0);
  // The small threshold keeps a practically black specular colour from switching highlights on.
  // ListShaderCodes makes the same test, so shader choice and device state agree.
  const bool specular = mesh.baseMesh->useVertexSpecular || m.specular.r > 0.00001f || m.specular.g > 0.00001f ||
                        m.specular.b > 0.00001f;
  SetSpecularCached(specular ? 1 : 0);
  // The mesh decides whether its back faces are culled at all; the model's culling setting only
  // chooses between the two values used when they are.
  if (!mesh.baseMesh->backCulling) SetCullModeCached(0);
  else SetCullModeCached(d.model->culling ? 2 : 3);

  StageDescriptor desc{};
  int enable, source, destination;
  BlendFactors(MeshBlendMode(mesh), &enable, &source, &destination);
  // Opacity and blend parameter are combined into one alpha byte: 0.5 times 255 is 127.5, cut to
  // 127, which makes the texture factor 0x7FFFFFFF. The clamp keeps an opacity above 1 from
  // spilling out of the byte.
  int alpha = static_cast<int>(frame.combinedOpacity * static_cast<float>(MeshBlendParam(mesh)));
  if (alpha < 0) alpha = 0;
  if (alpha > 255) alpha = 255;
  desc.alphaTestEnable = -1;
  desc.alphaRef = -1;
  desc.alphaFunc = -1;
  desc.alphaBlendEnable = enable;
  desc.textureFactor = static_cast<int32_t>((static_cast<uint32_t>(alpha) << 24) | 0xFFFFFFu);
  desc.sourceBlend = source;
  desc.destinationBlend = destination;
  desc.blendOp = D3DBLENDOP_ADD;
  desc.stageCount = 2;
  StageDescriptorRecord& s0 = desc.stages[0];
  s0.texture = reinterpret_cast<intptr_t>(texture);
  s0.coordIndex = 0;
  s0.resultArg = 0;
  s0.colorArg1 = D3DTA_TEXTURE, s0.colorArg2 = D3DTA_DIFFUSE, s0.colorOp = D3DTOP_MODULATE;
  s0.alphaArg1 = D3DTA_TEXTURE, s0.alphaArg2 = D3DTA_DIFFUSE, s0.alphaOp = D3DTOP_MODULATE;
  StageDescriptorRecord& s1 = desc.stages[1];
  s1.texture = 0;
  s1.coordIndex = 0;
  s1.resultArg = 0;
  // The second stage passes the colour through and multiplies only the alpha by the texture
  // factor. This is how frame opacity reaches the fixed-function result.
  s1.colorArg1 = D3DTA_CURRENT, s1.colorArg2 = D3DTA_CURRENT, s1.colorOp = D3DTOP_SELECTARG1;
  s1.alphaArg1 = D3DTA_CURRENT, s1.alphaArg2 = D3DTA_TFACTOR, s1.alphaOp = D3DTOP_MODULATE;
  ApplyStageDescriptor(&desc, 0, 0);
  const int wrap = static_cast<int>(D3DTADDRESS_WRAP);
  // A mesh drawn with the default texture has no addressing modes of its own and uses wrapping.
  SetSamplerAddressCached(0, t ? t->addressU : wrap, t ? t->addressV : wrap, wrap);
  SetFilterModeCached(d.model->textureFilter);
}

// The shader codes of a list (light and fog part from the graphics system).
void ListShaderCodes(const ListDraw& d, const ModelBaseTriangleList& list, int tangent, int* vertexCode, int* pixelCode) {
  const ModelShaderCodes& codes = GetModelShaderCodes();
  int vc = codes.vertexCode, pc = codes.pixelCode;
  // The offsets are added independently. For a four-bone list with tangents, a specular material
  // and lighting on, and no vertex colours, the vertex code rises by 8192 + 2048 + 1 = 10241 and
  // the pixel code by 216 + 1 = 217.
  if (list.skinType == MODEL_SKIN_FOUR) vc += 8192;
  if (list.skinType == MODEL_SKIN_EIGHT) vc += 16384;
  if (tangent) vc += 2048, pc += 216;
  const ModelBaseMaterial* m = d.mesh->material;
  const bool vertexSpecular = d.mesh->baseMesh->useVertexSpecular != 0;
  const bool specular = vertexSpecular || (m && (m->specular.r > 0.00001f || m->specular.g > 0.00001f || m->specular.b > 0.00001f));
  if (specular) vc += 1, pc += 1;
  // Switching lighting off selects the same shader variants as vertex colours do.
  if (d.mesh->baseMesh->useVertexDiffuse || !d.lighting) vc += 4, pc += 4;
  if (vertexSpecular || !d.lighting) vc += 2, pc += 2;
  *vertexCode = vc;
  *pixelCode = pc;
}

bool BindShaders(DrawPath path, int vertexCode, int pixelCode) {
  if (path == kPathUser) {
    int vs = GetUserVertexShader(), ps = GetUserPixelShader();
    // The two user shaders are independent: where none is set, the default model shader takes that
    // half. Success is 0 for BindShaderHandle but 1 for the default binders, hence the different
    // comparisons.
    bool v = vs >= 1 ? BindShaderHandle(vs, 1) == 0 : BindDefaultModelVertexShader(vertexCode) == 1;
    if (!v) return false;
    return ps >= 1 ? BindShaderHandle(ps, 0) == 0 : BindDefaultModelPixelShader(pixelCode) == 1;
  }
  return BindDefaultModelVertexShader(vertexCode) == 1 && BindDefaultModelPixelShader(pixelCode) == 1;
}

// The buffer pair last bound by this draw; forgotten at the start of every model draw and
// after every draw from memory (which unbinds stream 0 and the indices on the device).
const BufferPair* g_boundPair = nullptr;

void BindPair(IDirect3DDevice9* device, const BufferPair& b) {
  // Compares addresses, which holds only while the buffer sets stay in place, so the pointer must
  // not be carried from one model draw to the next.
  if (g_boundPair == &b) return;
  device->SetStreamSource(0, b.vertexBuffer, 0, static_cast<UINT>(b.stride));
  device->SetIndices(b.indexBuffer);
  g_boundPair = &b;
}

int DrawIndexed(IDirect3DDevice9* device, const ModelBaseTriangleList& list, const void* vertices, int stride) {
  g_boundPair = nullptr;
  return FAILED(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list.vertexCount),
                                               static_cast<UINT>(list.indexCount / 3), list.indices, D3DFMT_INDEX16,
                                               vertices, static_cast<UINT>(stride)))
             ? -1
             : 0;
}

// One triangle list through the shader paths: declaration, buffers, matrices, draw.
bool DrawListShader(const ListDraw& d, const ModelBaseTriangleList& list, DrawPath path) {
  IDirect3DDevice9* device = GetD3DDevice();
  const ModelBase* base = d.model->base;
  const int tangent = ListTangent(base, list) ? 1 : 0;
  int vc, pc;
  ListShaderCodes(d, list, tangent, &vc, &pc);
  // False means that nothing was drawn, and DrawMesh then sends the list to the fixed-function
  // path. From here on the function returns true.
  if (!BindShaders(path, vc, pc)) return false;
  const int uv = UvSets(list.mesh);
  // The declaration that matches the buffer's texture-coordinate sets.
  SetModelVertexDeclaration(tangent, list.skinType, uv);
  // The matrices differ from list to list, since each skinned list has its own bone table, so they
  // are sent again for each one.
  SetListMatrices(d.model, list, *d.frame);
  const int stride = LayoutStride(list.skinType, tangent, uv);
  Trace(d.model, list, path, list.skinType == MODEL_SKIN_RIGID ? 3 : 3 * list.boneCount,
        base->buffers && list.bufferPair >= 0);
  if (base->buffers && list.bufferPair >= 0) {
    const BufferPair& b = base->buffers->pairs[list.bufferPair];
    BindPair(device, b);
    // The device adds the first vertex to each index, which is why the indices in the buffer can
    // stay relative to their list.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, list.bufferFirstVertex, 0, static_cast<UINT>(list.vertexCount),
                                 static_cast<UINT>(list.bufferFirstIndex), static_cast<UINT>(list.indexCount / 3));
    return true;
  }
  unsigned char* scratch = Scratch(static_cast<size_t>(stride) * list.vertexCount);
  // Without memory the list is left out of this draw, yet counted as handled so that the
  // fixed-function path does not try it as well.
  if (!scratch) return true;
  WriteDeclVertices(list, tangent, scratch);
  DrawIndexed(device, list, scratch, stride);
  return true;
}

void DrawListFixed(const ListDraw& d, const ModelBaseTriangleList& list, int listIndex) {
  IDirect3DDevice9* device = GetD3DDevice();
  const ModelBase* base = d.model->base;
  // Shaders must be unbound first, because the list may have come here after a shader path bound
  // only one of its two shaders.
  SetVertexShaderCached(nullptr);
  SetPixelShaderCached(nullptr);
  const int uv = UvSets(list.mesh);
  SetFVFCached(RigidFVF(uv));
  const int stride = LayoutStride(MODEL_SKIN_RIGID, 0, uv);
  Trace(d.model, list, kPathFixed, 0,
        list.skinType == MODEL_SKIN_RIGID && base->buffers && list.bufferPair >= 0 &&
            !base->buffers->pairs[list.bufferPair].tangent);
  if (list.skinType == MODEL_SKIN_RIGID) {
    MAT44F world = Mat44FromMat43(d.frame->world);
    SetWorldTransform(&world);
    // A buffer with tangents has a longer vertex than RigidFVF describes, so such a list is
    // written out again below without them.
    if (base->buffers && list.bufferPair >= 0 && !base->buffers->pairs[list.bufferPair].tangent) {
      const BufferPair& b = base->buffers->pairs[list.bufferPair];
      BindPair(device, b);
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, list.bufferFirstVertex, 0, static_cast<UINT>(list.vertexCount),
                                   static_cast<UINT>(list.bufferFirstIndex), static_cast<UINT>(list.indexCount / 3));
      return;
    }
    unsigned char* scratch = Scratch(static_cast<size_t>(stride) * list.vertexCount);
    if (!scratch) return;
    WriteDeclVertices(list, 0, scratch);
    DrawIndexed(device, list, scratch, stride);
    return;
  }
  unsigned char* skinned = SkinOnCpu(d.model, list, listIndex, *d.frame);
  if (!skinned) return;
  // CPU-skinned vertices are already in world space, and a frame matrix left by an earlier rigid
  // list would move them a second time.
  MAT44F identity;
  MatIdentity(&identity);
  SetWorldTransform(&identity);
  DrawIndexed(device, list, skinned, stride);
}

void DrawMesh(Model* model, ModelMesh& mesh, int lighting, DrawPath path) {
  ListDraw d{model, &mesh, mesh.frame, lighting};
  const ModelTexture* t = DiffuseTexture(model, mesh);
  IDirect3DBaseTexture9* texture = t ? ModelGraphTexture(t->graph) : nullptr;
  // The first stage multiplies by its texture, so a mesh without a usable one gets the white
  // default and keeps its own colour.
  if (!texture) texture = DefaultTexture();
  ApplyMesh(d, texture, t);
  if (path != kPathFixed) {
    // Shader paths: stage 1 the second colour layer, stage 2 the normal map; with the user
    // switch, a user shader texture of stages 0 to 7 replaces that stage's texture.
    SetTextureCached(1, LayerTexture(model, mesh, MODEL_LAYERS_SECOND));
    SetTextureCached(2, LayerTexture(model, mesh, MODEL_LAYERS_NORMAL_MAP));
    if (path == kPathUser) {
      // Runs after the material's textures are set so that a user texture wins. A stage with no
      // usable user texture keeps what it had.
      for (int stage = 0; stage < 8; ++stage) {
        int user = GetUserShaderTexture(stage);
        IDirect3DBaseTexture9* ut = user > 0 ? ModelGraphTexture(user) : nullptr;
        if (ut) SetTextureCached(stage, ut);
      }
    }
  }
  if (path != kPathFixed) {
    // The two registers are the first two rows of an identity matrix, so the texture coordinates
    // come through unchanged.
    static const float kUvIdentity[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    SetShaderConstants(kConstVertexFloat, kAreaModel, 88, kUvIdentity, 2, 1);
  }
  const ModelBase* base = model->base;
  for (int i = 0; i < mesh.baseMesh->triangleListCount; ++i) {
    const ModelBaseTriangleList& list = mesh.baseMesh->triangleLists[i];
    if (list.indexCount < 3 || list.vertexCount == 0) continue;
    // The per-list state in the model is numbered over the whole base, so the mesh's local index i
    // cannot be used for it.
    const int listIndex = static_cast<int>(&list - base->triangleLists);
    // The order of the tests matters: software-skinned lists never try a shader, and a list whose
    // shaders cannot be bound falls through to the fixed-function draw.
    if (list.skinType != MODEL_SKIN_SOFTWARE && path != kPathFixed && DrawListShader(d, list, path)) continue;
    DrawListFixed(d, list, listIndex);
  }
}

}  // namespace

int ModelSetUseUserShaders(int flag) {
  g_useUserShaders = flag ? 1 : 0;
  return 0;
}
int ModelGetUseUserShaders() { return g_useUserShaders; }

// An invisible model, or one drawn without a usable device, returns 0; -1 is for a bad handle or a
// lack of memory.
int ModelDraw(int modelHandle) {
  Model* model = ModelLookup(modelHandle);
  if (!model || !model->base) return -1;
  if (!model->visible) return 0;
  ModelBase* base = model->base;
  // Asks for at least one entry so that a base without meshes does not request a block of zero
  // bytes.
  if (!Reserve(base->meshCount > 0 ? base->meshCount : 1)) return -1;
  // The updates run before culling and pass selection, which read the frames' world matrices,
  // visibility, opacity and colour scales. They also run when there is no device to draw with.
  ModelUpdateFrames(model);
  ModelApplyColorUpdates(model);
  IDirect3DDevice9* device = GetD3DDevice();
  if (!device || !HardwareMode()) return 0;

  const bool shaders = ProgrammableShadersInUse() != 0;
  const DrawPath path = shaders ? (g_useUserShaders ? kPathUser : kPathDefault) : kPathFixed;
  // Vertices still waiting in the batch belong to earlier draws and must reach the device before
  // the model's states replace theirs.
  FlushVertexBatch();
  BeginDeviceScene();
  // Other drawing may have changed the streams since the last model, so the first list has to bind
  // its pair again.
  g_boundPair = nullptr;
  SetActiveConstantAreas(path == kPathUser ? 0xD : 0x5);
  const int lighting = LightingSwitchedOff() ? 0 : 1;
  if (lighting) ApplyLights();
  else SetLightingCached(0);
  SetZEnableCached(model->zEnable);
  SetZWriteCached(model->zWrite);
  SetZFuncCached(model->zFunc);
  SetDepthBiasCached(model->zBias);

  int counts[2] = {0, 0};
  // Sorts into passes only, not by depth: within a pass, meshes keep the order of their frames.
  for (int i = 0; i < base->frameCount; ++i) {
    ModelFrame& frame = model->frames[i];
    if (frame.meshCount == 0 || !frame.combinedVisible) continue;
    // A frame outside the view drops all its meshes at once, before their pass is looked at.
    if (FrameOutsideView(frame)) continue;
    for (int m = 0; m < frame.meshCount; ++m) {
      ModelMesh& mesh = frame.meshes[m];
      if (!mesh.visible) continue;
      int pass = MeshPass(model, mesh);
      // Cannot overrun as long as each mesh belongs to one frame, since both lists were reserved
      // for the base's full mesh count.
      g_meshLists[pass][counts[pass]++] = &mesh;
    }
  }
  // Opaque meshes come first, so the semi-transparent ones blend over a finished background.
  for (int pass = 0; pass < 2; ++pass) {
    g_tracePass = pass;
    for (int i = 0; i < counts[pass]; ++i) DrawMesh(model, *g_meshLists[pass][i], lighting, path);
  }
  // Leave the device as 2D drawing expects it.
  SetActiveConstantAreas(0x1);
  SetVertexShaderCached(nullptr);
  SetPixelShaderCached(nullptr);
  MAT44F identity;
  MatIdentity(&identity);
  // Puts back the identity, because the last rigid list may have left its frame's matrix on the
  // device.
  SetWorldTransform(&identity);
  MarkBlendStateDirty();
  ForgetLastPreparedDraw();
  return 0;
}

// Puts the shared state back to its starting values, so a later draw can allocate it afresh. The
// graph is looked up before deletion because it may already be gone.
void ModelDrawTerminate() {
  if (g_defaultTexture >= 0 && GetGraph(g_defaultTexture)) DeleteGraph(g_defaultTexture);
  g_defaultTexture = -1;
  for (auto& list : g_meshLists) {
    if (list) MemFree(list);
    list = nullptr;
  }
  g_meshListCapacity = 0;
  if (g_scratch) MemFree(g_scratch);
  g_scratch = nullptr;
  g_scratchBytes = 0;
}

void ModelSystemResetSettings() { g_useUserShaders = 0; }

void ModelDrawTraceEnable(bool on) {
  g_traceOn = on;
  // Turning the trace on starts an empty record, while turning it off keeps the entries so they
  // can still be read.
  if (on) g_traceCount = 0;
}
int ModelDrawTraceCount() { return g_traceCount; }
// The pointer refers to a shared array whose entries are overwritten after the trace is next
// turned on. An index outside the recorded range gives null.
const ModelDrawTraceEntry* ModelDrawTraceAt(int index) {
  return index >= 0 && index < g_traceCount ? &g_trace[index] : nullptr;
}
