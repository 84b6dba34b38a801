// Model instances: creation on a base, deletion, attaching and detaching animations, play
// time, and the lazy update of frame and skin matrices.
#include <cmath>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model/model_math.h"

namespace {

// Rounds n up to a multiple of 16: 0 stays 0, 1 and 16 give 16, and 17 gives 32.
size_t Align16(size_t n) { return (n + 15) / 16 * 16; }

// Frame i has its bit in word i / 32, so a range may cross words: first 30 with count 4 sets the
// top two bits of word 0 and the low two of word 1. There is no bounds check; the range must lie
// within the model's frames.
void SetBits(uint32_t* bits, int first, int count) {
  for (int i = first; i < first + count; ++i) bits[i >> 5] |= 1u << (i & 31);
}
bool BitSet(const uint32_t* bits, int i) { return (bits[i >> 5] >> (i & 31)) & 1u; }

// 1.0 is the neutral value because ModelApplyColorUpdates multiplies these 16 factors down the
// frame tree.
void InitColorBlock(float* scale) {
  for (int i = 0; i < 16; ++i) scale[i] = 1.0f;
}

// One free is enough, since MakePlayState puts the animation states and key indices into the same
// allocation.
void FreePlayState(ModelPlayState* play) {
  if (play) MemFree(play);
}

// Frees the slot's play state and lets go of the other base it held.
void ReleaseSlot(ModelAttachSlot& s) {
  FreePlayState(s.play);
  s.play = nullptr;
  // Counterpart of the use added in ModelAttachAnim. A slot whose source has the model's own base
  // carries -1 and has nothing to give back.
  if (s.heldBase >= 0) ModelBaseDeleteHandle(s.heldBase);
  s.heldBase = -1;
}

// A play state for set `setIndex` of `source`: one allocation with the animation states and
// their key indices.
ModelPlayState* MakePlayState(const ModelBase* source, int setIndex) {
  const ModelBaseAnimSet* set = &source->animSets[setIndex];
  // The key indices of all animations share one int array at the end of the block, so their total
  // is needed before the allocation.
  size_t keySets = 0;
  for (int a = 0; a < set->animCount; ++a) keySets += static_cast<size_t>(set->anims[a].keySetCount);
  size_t bytes = Align16(sizeof(ModelPlayState)) + Align16(sizeof(ModelAnimState) * set->animCount) +
                 sizeof(int) * keySets;
  // Keeps the size within the int that the allocator takes.
  if (bytes > 0x7FFFFFF0u) return nullptr;
  unsigned char* p = static_cast<unsigned char*>(MemAllocZeroed(static_cast<int>(bytes), __FILE__, __LINE__));
  if (!p) return nullptr;
  ModelPlayState* play = reinterpret_cast<ModelPlayState*>(p);
  // Both pointers refer into the source base and are not copies, so that base has to outlive the
  // play state. The slot's heldBase takes care of this when the base is not the model's own.
  play->source = source;
  play->set = set;
  play->animCount = set->animCount;
  play->anims = reinterpret_cast<ModelAnimState*>(p + Align16(sizeof(ModelPlayState)));
  int* keys = reinterpret_cast<int*>(p + Align16(sizeof(ModelPlayState)) + Align16(sizeof(ModelAnimState) * set->animCount));
  for (int a = 0; a < set->animCount; ++a) {
    ModelAnimState& st = play->anims[a];
    st.anim = &set->anims[a];
    // Each animation gets the next run of the shared array. With key set counts 2, 1 and 3 the
    // runs start at ints 0, 2 and 3.
    st.keyIndex = keys;
    // The block is zeroed, and 0 would be a valid index, so -1 is written explicitly.
    for (int k = 0; k < st.anim->keySetCount; ++k) keys[k] = -1;
    keys += st.anim->keySetCount;
  }
  return play;
}

// Grows the slot array and the per-frame blend table by 4 slots. The model is left as it was
// when memory runs out.
bool GrowAttachSlots(Model* model) {
  const int frames = model->base->frameCount;
  const int oldCap = model->attachCapacity;
  // Callers must not keep slot or blend references across this call, as both arrays move.
  const int newCap = oldCap + 4;
  ModelAttachSlot* slots = static_cast<ModelAttachSlot*>(
      MemAllocZeroed(static_cast<int>(sizeof(ModelAttachSlot) * newCap), __FILE__, __LINE__));
  if (!slots) return false;
  ModelBlendEntry* blends = nullptr;
  // Without frames there is no blend table; the pointer stays null and the loops over frames never
  // reach it.
  if (frames > 0) {
    blends = static_cast<ModelBlendEntry*>(
        MemAllocZeroed(static_cast<int>(sizeof(ModelBlendEntry) * newCap * frames), __FILE__, __LINE__));
    if (!blends) {
      MemFree(slots);
      return false;
    }
  }
  if (oldCap > 0) {
    std::memcpy(slots, model->attaches, sizeof(ModelAttachSlot) * oldCap);
    // The capacity is the row length of the blend table, so a larger capacity moves each row and
    // one flat copy would not do. Going from 4 to 8 slots, the row of frame 2 moves from entry 8
    // to entry 16.
    for (int f = 0; f < frames; ++f)
      std::memcpy(blends + static_cast<size_t>(f) * newCap, model->blends + static_cast<size_t>(f) * oldCap,
                  sizeof(ModelBlendEntry) * oldCap);
  }
  // The old arrays are freed only here, after both allocations have succeeded, which is what keeps
  // the model intact on failure.
  if (model->attaches) MemFree(model->attaches);
  if (model->blends) MemFree(model->blends);
  model->attaches = slots;
  model->blends = blends;
  model->attachCapacity = newCap;
  return true;
}

// One row per frame, one column per slot: with capacity 4, frame 3 and slot 1 are entry 13. Frame
// and slot are not checked.
ModelBlendEntry& Blend(Model* model, int frame, int slot) {
  return model->blends[static_cast<size_t>(frame) * model->attachCapacity + slot];
}

// The play-state animation of the set that targets source frame f, or null.
ModelAnimState* StateForSourceFrame(ModelPlayState* play, const ModelBase* source, int setIndex, int sourceFrame) {
  // The table has one row per set with an entry for each source frame, so set 2 and frame 5 of a
  // 10-frame base are entry 25.
  const ModelBaseAnim* anim = source->animByFrame ? source->animByFrame[static_cast<size_t>(setIndex) * source->frameCount + sourceFrame] : nullptr;
  // play->anims runs parallel to the animations of its set, so the distance from the set's first
  // animation is also the index of the state. The range test must come first, because the distance
  // means nothing for an entry of another set.
  if (anim && anim >= play->set->anims && anim < play->set->anims + play->animCount)
    return &play->anims[anim - play->set->anims];
  // Without a set-by-frame table (or an entry of another set), search the set.
  for (int a = 0; a < play->animCount; ++a)
    if (play->anims[a].anim->targetFrame == sourceFrame) return &play->anims[a];
  // Null leaves the target frame unmoved by this slot.
  return nullptr;
}

// Declared ahead because BindPair and BindChildren call each other to walk both trees.
void BindPair(Model* model, int slot, ModelPlayState* play, const ModelBase* source, int setIndex,
              const ModelBaseFrame* target, const ModelBaseFrame* from, bool byName);

// Pairs two sibling chains: by position, or by name (the first of the same name).
void BindChildren(Model* model, int slot, ModelPlayState* play, const ModelBase* source, int setIndex,
                  const ModelBaseFrame* targetFirst, const ModelBaseFrame* sourceFirst, bool byName) {
  if (!byName) {
    const ModelBaseFrame* t = targetFirst;
    const ModelBaseFrame* s = sourceFirst;
    // The walk ends with the shorter chain. Frames left over, and everything below them, keep the
    // null state that ModelAttachAnim wrote beforehand.
    for (; t && s; t = t->nextSibling, s = s->nextSibling) BindPair(model, slot, play, source, setIndex, t, s, false);
    return;
  }
  // A target frame without a namesake on the same level is not descended into, so its children
  // stay unbound even if their names occur in the source. Two targets of the same name both bind
  // to the first source frame of that name.
  for (const ModelBaseFrame* t = targetFirst; t; t = t->nextSibling) {
    for (const ModelBaseFrame* s = sourceFirst; s; s = s->nextSibling) {
      if (t->name && s->name && std::strcmp(t->name, s->name) == 0) {
        BindPair(model, slot, play, source, setIndex, t, s, true);
        break;
      }
    }
  }
}

// Binds one frame and then its children. The descent goes on even when the source frame has no
// animation, since frames below it may have one.
void BindPair(Model* model, int slot, ModelPlayState* play, const ModelBase* source, int setIndex,
              const ModelBaseFrame* target, const ModelBaseFrame* from, bool byName) {
  Blend(model, target->index, slot).state = StateForSourceFrame(play, source, setIndex, from->index);
  BindChildren(model, slot, play, source, setIndex, target->firstChild, from->firstChild, byName);
}

// Marks each frame the slot has a state for, together with its subtree. It reads the blend table,
// so it has to run before the slot's entries are cleared.
void MarkStateFrames(Model* model, int slot) {
  const int frames = model->base->frameCount;
  for (int f = 0; f < frames; ++f)
    if (Blend(model, f, slot).state) ModelMarkFrameDirty(model, f);
}

void RebuildModelMatrix(Model* model) {
  // A matrix set by the user replaces scale, rotation and translation altogether; they are not
  // combined.
  if (model->userMatrixSet) {
    model->matrix = model->userMatrix;
  } else {
    static const float kNoQuaternion[4] = {0, 0, 0, 1};
    model->matrix = Mat43Compose(model->scale, model->rotation, MODEL_ROTATE_XYZ, kNoQuaternion, model->translation);
  }
  model->matrixDirty = 0;
}

// Blending: rate x (local - default) summed over the attachments, the default added back,
// the axis rows normalised. A row that sums to (almost) nothing keeps the default's row, so
// that no division by zero leaves a NaN in the frame.
void AddBlended(MAT43F* sum, const MAT43F& defaultLocal, const MAT43F& local, float rate) {
  // For a default x translation of 1 and two attachments at 3 and 5, each with rate 0.5, the sum
  // is 0.5 x 2 + 0.5 x 4 = 3, and FinishBlend returns 3 + 1 = 4.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) sum->m[i][j] += rate * (local.m[i][j] - defaultLocal.m[i][j]);
}

MAT43F FinishBlend(const MAT43F& defaultLocal, const MAT43F& sum) {
  MAT43F r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = sum.m[i][j] + defaultLocal.m[i][j];
  // Only the three axis rows are normalised; row 3 is the translation and keeps its length. Scale
  // held in the animations is therefore lost once two or more of them are blended.
  for (int i = 0; i < 3; ++i) {
    float len = std::sqrt(r.m[i][0] * r.m[i][0] + r.m[i][1] * r.m[i][1] + r.m[i][2] * r.m[i][2]);
    if (len < 1e-6f) {
      for (int j = 0; j < 3; ++j) r.m[i][j] = defaultLocal.m[i][j];
      continue;
    }
    for (int j = 0; j < 3; ++j) r.m[i][j] /= len;
  }
  return r;
}

}  // namespace

// The world matrix of a frame feeds those of its descendants, so the whole subtree goes out of
// date. This relies on a subtree being stored contiguously from its root, with the root counted:
// frame 3 with a count of 4 marks frames 3 to 6.
void ModelMarkFrameDirty(Model* model, int frameIndex) {
  const ModelBaseFrame& f = model->base->frames[frameIndex];
  SetBits(model->dirtyBits, frameIndex, f.subtreeFrameCount);
  model->matricesReady = 0;
}

void ModelMarkAllFramesDirty(Model* model) {
  if (model->base->frameCount > 0) SetBits(model->dirtyBits, 0, model->base->frameCount);
  model->matricesReady = 0;
}

// A negative index marks every frame. matricesReady is left alone because colours are brought up
// to date by ModelApplyColorUpdates, apart from the matrices.
void ModelMarkColorsDirty(Model* model, int frameIndex) {
  if (model->base->frameCount == 0) return;
  if (frameIndex < 0) SetBits(model->colorBits, 0, model->base->frameCount);
  else SetBits(model->colorBits, frameIndex, model->base->frames[frameIndex].subtreeFrameCount);
}

int ModelCreateFromBase(int modelHandle, int baseHandle, int async) {
  Model* model = ModelLookup(modelHandle, true);  // the load of an asynchronous model makes it
  ModelBase* base = ModelBaseLookup(baseHandle, true);
  // A model can be given a base only once. All failure returns come before the first write to the
  // model or the base, so a failed call leaves nothing to undo.
  if (!model || !base || model->base) return -1;

  const int frames = base->frameCount;
  // One bit per frame, rounded up to whole words: 32 frames need one word, 33 need two.
  const int words = (frames + 31) / 32;
  size_t offFrames = 0;
  // Each offset is the end of the previous array rounded up to 16, so the arrays lie in one block
  // without overlap. An array with no elements takes no space and shares its offset with the next.
  size_t offMeshes = offFrames + Align16(sizeof(ModelFrame) * frames);
  size_t offLists = offMeshes + Align16(sizeof(ModelMesh) * base->meshCount);
  size_t offMaterials = offLists + Align16(sizeof(ModelListState) * base->triangleListCount);
  size_t offTextures = offMaterials + Align16(sizeof(ModelBaseMaterial) * base->materialCount);
  size_t offSkin = offTextures + Align16(sizeof(ModelTexture) * base->textureCount);
  size_t offDirty = offSkin + Align16(sizeof(MAT43F) * base->skinBoneCount);
  size_t offColor = offDirty + Align16(sizeof(uint32_t) * words);
  // The extra 16 bytes keep the size above zero even for a base with no content.
  size_t total = offColor + Align16(sizeof(uint32_t) * words) + 16;
  if (total > 0x7FFFFFF0u) return -1;
  unsigned char* block = static_cast<unsigned char*>(MemAllocZeroed(static_cast<int>(total), __FILE__, __LINE__));
  if (!block) return -1;

  model->block = block;
  // These pointers are slices of the block and must not be freed singly; ModelReleaseInstance
  // frees the block as a whole.
  model->frames = reinterpret_cast<ModelFrame*>(block + offFrames);
  model->meshes = reinterpret_cast<ModelMesh*>(block + offMeshes);
  model->lists = reinterpret_cast<ModelListState*>(block + offLists);
  model->materials = reinterpret_cast<ModelBaseMaterial*>(block + offMaterials);
  model->textures = reinterpret_cast<ModelTexture*>(block + offTextures);
  model->skinMatrices = reinterpret_cast<MAT43F*>(block + offSkin);
  model->dirtyBits = reinterpret_cast<uint32_t*>(block + offDirty);
  model->colorBits = reinterpret_cast<uint32_t*>(block + offColor);
  model->bitWords = words;

  model->base = base;
  model->baseHandle = baseHandle;
  model->prevInstance = nullptr;
  // The new instance goes to the front of the base's doubly linked list, so lastInstance changes
  // only when the list was empty.
  model->nextInstance = base->firstInstance;
  if (base->firstInstance) base->firstInstance->prevInstance = model;
  else base->lastInstance = model;
  base->firstInstance = model;
  base->instanceCount += 1;

  model->scale = {1, 1, 1};
  // Makes the first ModelUpdateFrames build the model matrix.
  model->matrixDirty = 1;
  model->visible = 1;
  model->zEnable = 1;
  model->zWrite = 1;
  model->zFunc = 4;  // less or equal
  model->zBias = 0;
  model->textureFilter = 2;
  model->culling = 0;
  model->gravity = base->physicsGravity;
  InitColorBlock(model->colorScale);
  model->opacity = 1.0f;

  // The instance has its own materials, so changing one does not change the base or its other
  // instances.
  for (int i = 0; i < base->materialCount; ++i) model->materials[i] = base->materials[i];
  for (int i = 0; i < base->textureCount; ++i) {
    ModelTexture& t = model->textures[i];
    // The graph is taken over from the base; no new one is made per instance.
    t.graph = base->textures[i].graph;
    t.addressU = base->textures[i].addressU;
    t.addressV = base->textures[i].addressV;
    t.filter = base->textures[i].filter;
  }
  for (int i = 0; i < frames; ++i) {
    const ModelBaseFrame& bf = base->frames[i];
    ModelFrame& f = model->frames[i];
    f.model = model;
    f.baseFrame = &bf;
    // Links between base frames are turned into links between this model's frames through the
    // index, which must therefore equal the frame's position in base->frames.
    f.parent = bf.parent ? &model->frames[bf.parent->index] : nullptr;
    f.firstChild = bf.firstChild ? &model->frames[bf.firstChild->index] : nullptr;
    f.nextSibling = bf.nextSibling ? &model->frames[bf.nextSibling->index] : nullptr;
    f.world = Mat43Identity();
    f.userLocal = Mat43Identity();
    f.visible = 1;
    InitColorBlock(f.colorScale);
    f.opacity = 1.0f;
    f.combinedVisible = 1;
    InitColorBlock(f.combinedColorScale);
    f.combinedOpacity = 1.0f;
    f.meshCount = bf.meshCount;
    // The distance from base->meshes gives the matching place in the model's mesh array; the
    // frame's further meshes follow it directly.
    f.meshes = bf.meshes ? &model->meshes[bf.meshes - base->meshes] : nullptr;
  }
  for (int i = 0; i < base->meshCount; ++i) {
    const ModelBaseMesh& bm = base->meshes[i];
    ModelMesh& m = model->meshes[i];
    m.baseMesh = &bm;
    m.frame = bm.frame ? &model->frames[bm.frame->index] : nullptr;
    // A material number outside the base's range gives a null material, so users of the mesh have
    // to allow for one.
    m.material = bm.material >= 0 && bm.material < base->materialCount ? &model->materials[bm.material] : nullptr;
    m.visible = bm.visible;
  }
  // The use that the instance holds on its base, given back by the ModelBaseDeleteHandle call in
  // ModelReleaseInstance.
  base->useCount += 1;
  // Every frame starts out of date: frames without animation must still leave the identity
  // for their default local matrices.
  ModelMarkAllFramesDirty(model);
  ModelMarkColorsDirty(model, -1);
  (void)async;  // Asynchronous loading enters here.
  // World and skin matrices are thus valid as soon as the call returns.
  ModelUpdateFrames(model);
  return 0;
}

// Called by the model handle's delete callback.
void ModelReleaseInstance(Model* model) {
  // Null for a model that never received a base, for instance after a failed load; the steps below
  // allow for that.
  ModelBase* base = model->base;
  for (int s = 0; s < model->attachCapacity; ++s)
    if (model->attaches[s].inUse) ReleaseSlot(model->attaches[s]);
  if (model->attaches) MemFree(model->attaches);
  if (model->blends) MemFree(model->blends);
  model->attaches = nullptr;
  model->blends = nullptr;
  model->attachCapacity = model->attachCount = 0;
  // Skinned vertices are allocations of their own, but the pointers to them lie in the block and
  // their count in the base. They must go before either is released.
  if (model->lists && base) {
    for (int i = 0; i < base->triangleListCount; ++i)
      if (model->lists[i].skinnedVertices) MemFree(model->lists[i].skinnedVertices);
  }
  // Unlinks the instance; with no neighbour on one side, the base's first or last pointer moves
  // instead.
  if (base) {
    if (model->prevInstance) model->prevInstance->nextInstance = model->nextInstance;
    else base->firstInstance = model->nextInstance;
    if (model->nextInstance) model->nextInstance->prevInstance = model->prevInstance;
    else base->lastInstance = model->prevInstance;
    base->instanceCount -= 1;
  }
  if (model->block) MemFree(model->block);
  model->block = nullptr;
  int baseHandle = model->baseHandle;
  model->base = nullptr;
  // Comes last because the steps above still read and write the base.
  if (base) ModelBaseDeleteHandle(baseHandle);
}

int ModelAttachAnim(int modelHandle, int setIndex, int sourceModel, int matchByName) {
  Model* model = ModelLookup(modelHandle);
  if (!model || !model->base) return -1;
  Model* source = model;
  if (sourceModel == -1) {
    // Source and target are the same tree here, so pairing by position binds each frame to itself,
    // whatever the names are.
    matchByName = 0;
  } else {
    source = ModelLookup(sourceModel);
    if (!source || !source->base) return -1;
  }
  const ModelBase* sourceBase = source->base;
  // The set number counts in the source's base, which need not be the model's own.
  if (setIndex < 0 || setIndex >= sourceBase->animSetCount) return -1;

  const int oldCapacity = model->attachCapacity;
  // Grows only when every slot is taken, so the search below finds a free one. Freed slots are
  // reused, and indices already handed out stay valid.
  if (model->attachCount >= model->attachCapacity && !GrowAttachSlots(model)) return -1;
  int slot = 0;
  while (slot < model->attachCapacity && model->attaches[slot].inUse) ++slot;
  ModelPlayState* play = MakePlayState(sourceBase, setIndex);
  if (!play) {
    (void)oldCapacity;  // the grown slots stay (unused); the model is otherwise unchanged
    return -1;
  }
  ModelAttachSlot& s = model->attaches[slot];
  s.inUse = 1;
  s.sourceModel = sourceModel == -1 ? modelHandle : sourceModel;
  s.setIndex = setIndex;
  s.play = play;
  s.heldBase = -1;
  // The play state points into the source's base. Another base gets an extra use, so that deleting
  // the source model does not take the animation data away; the model's own base is held by the
  // model already.
  if (source->base != model->base) {
    source->base->useCount += 1;
    s.heldBase = source->baseHandle;
  }
  const ModelBase* base = model->base;
  // Binding writes only the frames it pairs, so the whole column is reset first. The rate is set
  // for unbound frames too.
  for (int f = 0; f < base->frameCount; ++f) {
    Blend(model, f, slot).rate = 1.0f;
    Blend(model, f, slot).state = nullptr;
  }
  BindChildren(model, slot, play, sourceBase, setIndex, base->firstRootFrame, sourceBase->firstRootFrame, matchByName != 0);
  model->attachCount += 1;
  // Makes the next ModelUpdateFrames look for play states that still need evaluating.
  model->animsReady = 0;
  ModelMarkAllFramesDirty(model);
  ModelPlaySetTime(play, 0.0f);
  return slot;
}

// Takes a null model, so callers can pass on a failed lookup. The index is tested against the
// capacity and not the count, because detaching leaves gaps: with slots 0, 1 and 2 attached and 1
// detached, the count is 2 but slot 2 is still valid.
static ModelAttachSlot* LookupSlot(Model* model, int attachIndex) {
  if (!model || !model->base || attachIndex < 0 || attachIndex >= model->attachCapacity) return nullptr;
  ModelAttachSlot* s = &model->attaches[attachIndex];
  return s->inUse ? s : nullptr;
}

int ModelDetachAnim(int modelHandle, int attachIndex) {
  Model* model = ModelLookup(modelHandle);
  ModelAttachSlot* s = LookupSlot(model, attachIndex);
  if (!s) return -1;
  // Frames it moved go back to their defaults.
  MarkStateFrames(model, attachIndex);
  ReleaseSlot(*s);
  // Clears inUse and so frees the slot for the next attach. heldBase reads 0 afterwards instead of
  // -1, which does no harm because only slots in use are released and ModelAttachAnim sets it
  // anew.
  std::memset(s, 0, sizeof(*s));
  // The states pointed into the play state just freed, so the entries must not keep them.
  for (int f = 0; f < model->base->frameCount; ++f) Blend(model, f, attachIndex) = ModelBlendEntry{};
  model->attachCount -= 1;
  model->matricesReady = 0;
  return 0;
}

// No frame is marked here; ModelUpdateFrames marks the slot's bound frames when it evaluates the
// play state.
int ModelSetAttachTime(int modelHandle, int attachIndex, float time) {
  Model* model = ModelLookup(modelHandle);
  ModelAttachSlot* s = LookupSlot(model, attachIndex);
  if (!s) return -1;
  ModelPlaySetTime(s->play, time);
  // Both flags have to drop: the first opens the evaluation pass, the second gets past the early
  // return after it.
  model->animsReady = 0;
  model->matricesReady = 0;
  return 0;
}

float ModelGetAttachTime(int modelHandle, int attachIndex) {
  ModelAttachSlot* s = LookupSlot(ModelLookup(modelHandle), attachIndex);
  return s ? s->play->time : -1.0f;
}

float ModelGetAttachTotalTime(int modelHandle, int attachIndex) {
  ModelAttachSlot* s = LookupSlot(ModelLookup(modelHandle), attachIndex);
  // The length comes from the source's set, which may belong to another model's base.
  return s ? s->play->set->totalTime : -1.0f;
}

// A negative frameIndex sets the rate for all frames, and withChildren then has no effect. The
// rate is not clamped; 0 takes the attachment out of the frame's blend.
int ModelSetAttachBlendRate(int modelHandle, int attachIndex, float rate, int frameIndex, int withChildren) {
  Model* model = ModelLookup(modelHandle);
  if (!LookupSlot(model, attachIndex)) return -1;
  const int frames = model->base->frameCount;
  int first = 0, count = frames;
  if (frameIndex >= 0) {
    if (frameIndex >= frames) return -1;
    first = frameIndex;
    count = withChildren ? model->base->frames[frameIndex].subtreeFrameCount : 1;
  }
  for (int f = first; f < first + count; ++f) Blend(model, f, attachIndex).rate = rate;
  // Even a change to one frame's rate moves its descendants, so each frame is marked with its
  // subtree.
  for (int f = first; f < first + count; ++f) ModelMarkFrameDirty(model, f);
  return 0;
}

float ModelGetAttachBlendRate(int modelHandle, int attachIndex, int frameIndex) {
  Model* model = ModelLookup(modelHandle);
  if (!LookupSlot(model, attachIndex)) return -1.0f;
  // A negative index reads frame 0, which speaks for the whole model only while all frames share
  // one rate.
  if (frameIndex < 0) frameIndex = 0;
  if (frameIndex >= model->base->frameCount) return -1.0f;
  return Blend(model, frameIndex, attachIndex).rate;
}

// Looks in the model's own base and needs no attachment.
float ModelGetAnimTotalTime(int modelHandle, int setIndex) {
  Model* model = ModelLookup(modelHandle);
  if (!model || !model->base || setIndex < 0 || setIndex >= model->base->animSetCount) return -1.0f;
  return model->base->animSets[setIndex].totalTime;
}

// Works in two passes: evaluate the play states that changed and mark the frames they move, then
// recompute the marked frames only.
void ModelUpdateFrames(Model* model) {
  ModelBase* base = model->base;
  if (!base) return;
  if (!model->animsReady) {
    for (int s = 0; s < model->attachCapacity; ++s) {
      ModelAttachSlot& slot = model->attaches[s];
      if (!slot.inUse || slot.play->evaluated) continue;
      ModelPlayEvaluate(slot.play);
      MarkStateFrames(model, s);
    }
    model->animsReady = 1;
  }
  // Must follow the evaluation, which can itself clear matricesReady by marking frames.
  if (model->matricesReady && !model->matrixDirty) return;
  if (model->matrixDirty) {
    RebuildModelMatrix(model);
    // The model matrix is the parent of the root frames, so a change to it reaches every frame.
    ModelMarkAllFramesDirty(model);
  }
  const int frames = base->frameCount;
  // Rising index order matters: a parent has to be stored before its children, so that its world
  // matrix is already new when they read it.
  for (int i = 0; i < frames; ++i) {
    if (!BitSet(model->dirtyBits, i)) continue;
    ModelFrame& f = model->frames[i];
    const ModelBaseFrame& bf = base->frames[i];
    const MAT43F& parent = f.parent ? f.parent->world : model->matrix;
    MAT43F local;
    // A local matrix set by the user overrides both the animations and the default.
    if (f.userLocalSet) {
      local = f.userLocal;
    } else {
      // None bound: the default; one: its result; more: blended by rate.
      int count = 0;
      const MAT43F defaultLocal = ModelFrameDefaultLocal(&bf);
      MAT43F single{}, sum{};
      for (int s = 0; s < model->attachCapacity; ++s) {
        const ModelBlendEntry& e = Blend(model, i, s);
        // A rate of 0 counts as not attached, so rates 1 and 0 on a frame leave one contributor
        // and no blending.
        if (!model->attaches[s].inUse || !e.state || e.rate == 0.0f) continue;
        const MAT43F m = ModelAnimStateMatrix(*e.state);
        if (count == 0) single = m;
        AddBlended(&sum, defaultLocal, m, e.rate);
        ++count;
      }
      // With one contributor its rate is not applied: a lone attachment at rate 0.3 shows its full
      // pose, scale included. Rates weigh only from two contributors on.
      if (count == 0) local = defaultLocal;
      else if (count == 1) local = single;
      else local = FinishBlend(defaultLocal, sum);
    }
    f.world = Mat43Multiply(local, parent);
    // A skin matrix depends on its bone's frame alone, so it is refreshed together with that frame
    // and otherwise kept.
    for (int k = 0; k < bf.dependentSkinBoneCount; ++k) {
      int b = bf.dependentSkinBones[k];
      if (b < 0 || b >= base->skinBoneCount) continue;
      const ModelBaseSkinBone& bone = base->skinBones[b];
      // Short form of the product below for an offset that only translates: the axes stay those of
      // the frame, and the offset, turned into world axes, is added to the position. An offset of
      // (0, -2, 0) on an unrotated, unscaled frame at (5, 7, 0) gives (5, 5, 0).
      if (bone.offsetIsTranslation) {
        MAT43F m = f.world;
        VEC3F t = Mat43TransformDirection(f.world, {bone.offset.m[3][0], bone.offset.m[3][1], bone.offset.m[3][2]});
        m.m[3][0] += t.x;
        m.m[3][1] += t.y;
        m.m[3][2] += t.z;
        model->skinMatrices[b] = m;
      } else {
        model->skinMatrices[b] = Mat43Multiply(bone.offset, f.world);
      }
    }
  }
  std::memset(model->dirtyBits, 0, sizeof(uint32_t) * model->bitWords);
  model->matricesReady = 1;
}

// Needs a model with a base. As with matrices, parents come before children, so the parent's
// combined values are ready: model opacity 0.5 and root frame opacity 0.5 give 0.25.
void ModelApplyColorUpdates(Model* model) {
  ModelBase* base = model->base;
  for (int i = 0; i < base->frameCount; ++i) {
    if (!BitSet(model->colorBits, i)) continue;
    ModelFrame& f = model->frames[i];
    const float* parentScale = f.parent ? f.parent->combinedColorScale : model->colorScale;
    float parentOpacity = f.parent ? f.parent->combinedOpacity : model->opacity;
    // Root frames start from 1; the model's own visible flag does not enter the combined value.
    int parentVisible = f.parent ? f.parent->combinedVisible : 1;
    for (int c = 0; c < 16; ++c) f.combinedColorScale[c] = f.colorScale[c] * parentScale[c];
    f.combinedOpacity = f.opacity * parentOpacity;
    f.combinedVisible = f.visible && parentVisible;
    // A mesh's pass decision is dropped whenever its frame's combined colours are recomputed.
    for (int m = 0; m < f.meshCount; ++m) f.meshes[m].passDecided = 0;
  }
  std::memset(model->colorBits, 0, sizeof(uint32_t) * model->bitWords);
}
