// The base-level steps after conversion: bind pose, triangle-list vertex data and outline
// indices, bounding boxes; and the load settings' defaults.
#include <cfloat>
#include <cstring>

#include "core/log.h"
#include "model/model_base_build.h"
#include "model/model_math.h"

void ModelLoadSettingsDefault(ModelLoadSettings* settings) {
  // Clears the whole struct, so a setting that is not assigned after this line defaults to zero.
  std::memset(settings, 0, sizeof(*settings));
  settings->smoothingAngle = 1.5620697f;
}

// Works in one forward pass, so a parent must stand before its children in the frame array: the
// parent's bindWorld is read while the child is being computed.
void ModelBaseComputeBindPose(ModelBase* base) {
  for (int i = 0; i < base->frameCount; ++i) {
    ModelBaseFrame& f = base->frames[i];
    const bool rotated = f.rotation.x != 0.0f || f.rotation.y != 0.0f || f.rotation.z != 0.0f;
    const bool scaled = f.scale.x != 1.0f || f.scale.y != 1.0f || f.scale.z != 1.0f;
    const bool preRotated = f.preRotation[0] != 0.0f || f.preRotation[1] != 0.0f || f.preRotation[2] != 0.0f ||
                            f.preRotation[3] != 1.0f;
    const bool moved = f.translation.x != 0.0f || f.translation.y != 0.0f || f.translation.z != 0.0f;
    // The tests are exact comparisons. A frame with translation (0, 5, 0), unit scale, zero
    // rotation and preRotation (0, 0, 0, 1) is TRANSLATE; change scale.x to 2 and it becomes
    // GENERAL, whatever the translation is.
    f.localKind = (rotated || scaled || preRotated) ? MODEL_FRAME_LOCAL_GENERAL
                  : moved                           ? MODEL_FRAME_LOCAL_TRANSLATE
                                                    : MODEL_FRAME_LOCAL_IDENTITY;
    f.localMatrix = Mat43Compose(f.scale, f.rotation, f.rotationOrder, f.preRotation, f.translation);
    // The local matrix is the left factor, so a point goes through the frame first and its parent
    // after. A root frame's local matrix is already its bind world.
    f.bindWorld = f.parent ? Mat43Multiply(f.localMatrix, f.parent->bindWorld) : f.localMatrix;
    f.bindWorldInverse = Mat43Inverse(f.bindWorld);
  }
}

namespace {

// The list's bone-table slot of a skin bone record, or -1.
int BoneSlot(const ModelBaseTriangleList& list, int skinBone) {
  for (int k = 0; k < list.boneCount && k < kModelMaxListBones; ++k)
    if (list.bones[k] == skinBone) return k;
  return -1;
}

// Returns false both when memory runs out and when a vertex or index points outside its table.
// Vertices written before the failure stay in the block.
bool FillList(ModelBase* base, ModelBaseTriangleList& list) {
  const ModelBaseMesh* mesh = list.mesh;
  if (!mesh || !mesh->frame) return false;
  const ModelBaseFrame* frame = mesh->frame;
  list.vertexStride = ModelListVertexStride(list.skinType, list.maxBones);
  // The block is carved once and reused if the list already has one, so a repeated build
  // overwrites the same memory. The stride must therefore not grow between builds.
  if (list.vertexCount > 0 && !list.vertexData) {
    list.vertexData = ModelBaseCarveVertex(base, static_cast<size_t>(list.vertexStride) * list.vertexCount);
    if (!list.vertexData) return false;
  }
  unsigned char* out = static_cast<unsigned char*>(list.vertexData);
  for (int v = 0; v < list.vertexCount; ++v, out += list.vertexStride) {
    int mv = list.meshVertices ? list.meshVertices[v] : v;
    // A bad mesh vertex or position number fails the list, while a bad normal number below only
    // leaves the normal at zero.
    if (mv < 0 || mv >= mesh->vertexCount) return false;
    const ModelBaseMeshVertex* vertex = ModelBaseMeshVertexAt(mesh, mv);
    if (vertex->position < 0 || vertex->position >= frame->positionCount) return false;
    const ModelBasePosition* p = ModelBaseFramePosition(frame, vertex->position);
    VEC3F n{0, 0, 0};
    if (vertex->normal >= 0 && vertex->normal < frame->normalCount) n = frame->normals[vertex->normal].normal;
    // Zeroes the unused weight slots as well; SkinOnCpu skips a slot whose weight is zero.
    std::memset(out, 0, list.vertexStride);
    switch (list.skinType) {
      case MODEL_SKIN_RIGID: {
        ModelRigidVertex* r = reinterpret_cast<ModelRigidVertex*>(out);
        r->position[0] = p->position.x, r->position[1] = p->position.y, r->position[2] = p->position.z;
        r->position[3] = 1.0f;
        r->normal[0] = n.x, r->normal[1] = n.y, r->normal[2] = n.z;
        break;
      }
      case MODEL_SKIN_FOUR: {
        ModelSkin4Vertex* r = reinterpret_cast<ModelSkin4Vertex*>(out);
        int used = 0;
        // Kept influences are packed to the front with their weights unchanged. With list.bones
        // {9, 7}, the influences (bone 7, 0.75) and (bone 9, 0.25) give weights {0.75, 0.25} and
        // bones {1, 0}.
        for (int k = 0; k < frame->maxInfluences && used < 4; ++k) {
          const ModelBaseInfluence& in = p->influences[k];
          // A negative bone ends the influence array, whereas an influence that is merely unusable
          // is passed over below and the search goes on.
          if (in.skinBone < 0) break;
          int slot = BoneSlot(list, in.skinBone);
          if (slot < 0 || in.weight <= 0.0f) continue;
          r->weights[used] = in.weight;
          r->bones[used] = static_cast<uint8_t>(slot);
          ++used;
        }
        r->position[0] = p->position.x, r->position[1] = p->position.y, r->position[2] = p->position.z;
        r->position[3] = 1.0f;
        r->normal[0] = n.x, r->normal[1] = n.y, r->normal[2] = n.z;
        break;
      }
      case MODEL_SKIN_EIGHT: {
        ModelSkin8Vertex* r = reinterpret_cast<ModelSkin8Vertex*>(out);
        int used = 0;
        for (int k = 0; k < frame->maxInfluences && used < 8; ++k) {
          const ModelBaseInfluence& in = p->influences[k];
          if (in.skinBone < 0) break;
          int slot = BoneSlot(list, in.skinBone);
          if (slot < 0 || in.weight <= 0.0f) continue;
          r->weights[used] = in.weight;
          // Bone slots are split over two arrays of four while the weights stay in one: the fifth
          // influence has its weight in weights[4] and its slot in bones2[0].
          if (used < 4) r->bones[used] = static_cast<uint8_t>(slot);
          else r->bones2[used - 4] = static_cast<uint8_t>(slot);
          ++used;
        }
        r->normal[0] = n.x, r->normal[1] = n.y, r->normal[2] = n.z;
        r->position[0] = p->position.x, r->position[1] = p->position.y, r->position[2] = p->position.z;
        break;
      }
      default: {
        ModelSoftwareVertex* r = reinterpret_cast<ModelSoftwareVertex*>(out);
        r->position[0] = p->position.x, r->position[1] = p->position.y, r->position[2] = p->position.z;
        r->position[3] = 1.0f;
        r->normal[0] = n.x, r->normal[1] = n.y, r->normal[2] = n.z;
        int used = 0;
        for (int k = 0; k < frame->maxInfluences && used < list.maxBones; ++k) {
          const ModelBaseInfluence& in = p->influences[k];
          if (in.skinBone < 0) break;
          if (in.weight <= 0.0f) continue;
          // Stores the skin bone record number itself, not a slot of the list's bone table,
          // because SkinOnCpu uses it directly to index the model's skin matrices.
          r->influences[used].skinBone = in.skinBone;
          r->influences[used].weight = in.weight;
          ++used;
        }
        for (; used < list.maxBones; ++used) {
          // The -1 marks the end for SkinOnCpu, which stops at the first negative bone.
          r->influences[used].skinBone = -1;
          r->influences[used].weight = 0.0f;
        }
        break;
      }
    }
  }
  // Indices must name list vertices.
  for (int i = 0; i < list.indexCount; ++i)
    if (!list.indices || list.indices[i] >= list.vertexCount) return false;
  // Counting restarts at zero so a repeated build does not append to the old outline. The index
  // check above must come first, since the loop below uses the indices to look up mesh vertices.
  list.outlineIndexCount = 0;
  if (list.outlineIndices) {
    // An incomplete triangle at the end is ignored: with 7 indices, only t = 0 and t = 3 are
    // visited.
    for (int t = 0; t + 2 < list.indexCount; t += 3) {
      bool outline = true;
      for (int c = 0; c < 3; ++c) {
        int mv = list.meshVertices ? list.meshVertices[list.indices[t + c]] : list.indices[t + c];
        // One corner with a nonzero positionFlag is enough to leave the whole triangle out of the
        // outline.
        if (ModelBaseMeshVertexAt(mesh, mv)->positionFlag != 0) outline = false;
      }
      if (!outline) continue;
      // The outline keeps the list's own vertex numbers, so it works with the same vertex data. It
      // can hold as many entries as the list has indices, and its array needs that much room.
      for (int c = 0; c < 3; ++c) list.outlineIndices[list.outlineIndexCount++] = list.indices[t + c];
    }
  }
  return true;
}

// The minimum and maximum tests are independent, not else branches, because the first point put
// into an inverted box must set both sides.
void Grow(VEC3F& mn, VEC3F& mx, VEC3F p) {
  if (p.x < mn.x) mn.x = p.x;
  if (p.y < mn.y) mn.y = p.y;
  if (p.z < mn.z) mn.z = p.z;
  if (p.x > mx.x) mx.x = p.x;
  if (p.y > mx.y) mx.y = p.y;
  if (p.z > mx.z) mx.z = p.z;
}

}  // namespace

int ModelBaseBuildListVertexData(ModelBase* base) {
  for (int i = 0; i < base->triangleListCount; ++i) {
    // The first list that fails stops the build, so the lists after it are left unfilled.
    if (!FillList(base, base->triangleLists[i])) {
      LogWrite("トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
      return -1;
    }
  }
  return 0;
}

// The box is in the frame's own space, so it stays valid when the frame moves; the view test
// transforms its corners by the current world matrix.
void ModelBaseComputeFrameBounds(ModelBase* base) {
  for (int i = 0; i < base->frameCount; ++i) {
    ModelBaseFrame& f = base->frames[i];
    // Cleared first so that a frame skipped below has no box, which the view test takes as not
    // cullable.
    f.boundsKind = 0;
    // Skinned frames follow their bones, not their own matrix: they are never culled.
    if (f.positionCount <= 0 || f.maxInfluences > 0 || !f.positions) continue;
    VEC3F mn{FLT_MAX, FLT_MAX, FLT_MAX}, mx{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int p = 0; p < f.positionCount; ++p) Grow(mn, mx, ModelBaseFramePosition(&f, p)->position);
    f.boundsMin = mn;
    f.boundsMax = mx;
    f.boundsKind = 1;
  }
}

// Keeps its result in the base until boundsReady is cleared. It reads bindWorld, so the bind pose
// must have been computed, and unlike the frame boxes it takes in skinned frames too.
void ModelBaseBounds(ModelBase* base, VEC3F* minimum, VEC3F* maximum) {
  if (!base->boundsReady) {
    VEC3F mn{FLT_MAX, FLT_MAX, FLT_MAX}, mx{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool any = false;
    for (int i = 0; i < base->frameCount; ++i) {
      const ModelBaseFrame& f = base->frames[i];
      for (int p = 0; f.positions && p < f.positionCount; ++p) {
        Grow(mn, mx, Mat43TransformPoint(f.bindWorld, ModelBaseFramePosition(&f, p)->position));
        any = true;
      }
    }
    // Without a single position the box would stay inverted at plus and minus FLT_MAX, so it
    // collapses to the origin.
    if (!any) mn = mx = VEC3F{0, 0, 0};
    base->boundsMin = mn;
    base->boundsMax = mx;
    base->boundsReady = 1;
  }
  if (minimum) *minimum = base->boundsMin;
  if (maximum) *maximum = base->boundsMax;
}

// Sets without a name are passed over, and among equal names the lowest index wins.
int ModelBaseFindAnimSet(const ModelBase* base, const char* name) {
  if (!base || !name) return -1;
  for (int i = 0; i < base->animSetCount; ++i)
    if (base->animSets[i].name && std::strcmp(base->animSets[i].name, name) == 0) return i;
  return -1;
}

int ModelBaseFinish(ModelBase* base, const ModelLoadRequest* request) {
  (void)request;  // normal recreation and position optimisation are not offered by the loader
  // Frames' bit ranges: the frame and its descendants (depth-first order).
  for (int i = base->frameCount - 1; i >= 0; --i) {
    ModelBaseFrame& f = base->frames[i];
    int count = 1;
    // Going backwards means the children, which stand later in the array, already have their
    // counts. For a frame with two children, one of which has a child of its own, the count is 1 +
    // 2 + 1 = 4.
    for (ModelBaseFrame* c = f.firstChild; c; c = c->nextSibling) count += c->subtreeFrameCount;
    f.subtreeFrameCount = count;
  }
  ModelBaseComputeBindPose(base);
  if (ModelBaseBuildListVertexData(base) < 0) return -1;
  ModelBaseComputeFrameBounds(base);
  // Drops any box kept from before, so the next ModelBaseBounds call measures with the new bind
  // pose.
  base->boundsReady = 0;
  return 0;
}
