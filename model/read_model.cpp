// The read model's pool, its records and their add operations, and triangulation.
#include "model/read_model.h"

#include <climits>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"

// ---- pool -------------------------------------------------------------------------------------

// Every block carries, in front of its data, the data's address, the next older block and the
// running total of data bytes up to and including this block.
struct ReadModelPoolBlock {
  void* data;
  // The pool's head is the newest block, so following this link goes back through the allocations.
  ReadModelPoolBlock* older;
  int64_t runningTotal;
  int64_t reserved;  // keeps the data 16-byte aligned
};
// The data starts directly after the header, so a header that is not a multiple of 16 bytes would
// shift it off the alignment of the allocation.
static_assert(sizeof(ReadModelPoolBlock) % 16 == 0);

// Memory comes zeroed, and the add functions below rely on it: they set only the fields whose
// start value is not zero and leave unused links null. Blocks belong to the pool and go with
// PoolFree or PoolFreeAll.
void* PoolAlloc(ReadModelPool* pool, size_t size) {
  // The overheads are taken from the limit, not added to size, so a huge size cannot wrap round
  // and pass. The sum must fit the int that the allocator takes.
  if (size > static_cast<size_t>(INT_MAX) - sizeof(ReadModelPoolBlock) - MEM_BLOCK_OVERHEAD) {
    LogWrite("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  void* raw = MemAllocZeroed(static_cast<int>(size + sizeof(ReadModelPoolBlock)), __FILE__, __LINE__);
  if (!raw) {
    LogWrite("メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  auto* block = static_cast<ReadModelPoolBlock*>(raw);
  block->data = block + 1;
  block->older = pool->head;
  pool->totalBytes += static_cast<int64_t>(size);
  block->runningTotal = pool->totalBytes;
  pool->head = block;
  return block->data;
}

// The text need not be terminated: the extra byte is already zero from PoolAlloc and ends the
// copy.
char* PoolCopyTextN(ReadModelPool* pool, const char* text, size_t length) {
  char* copy = static_cast<char*>(PoolAlloc(pool, length + 1));
  if (copy && length) std::memcpy(copy, text, length);
  return copy;
}

// Null text gives an empty string, so a null result means that memory ran out.
char* PoolCopyText(ReadModelPool* pool, const char* text) {
  if (!text) text = "";
  return PoolCopyTextN(pool, text, std::strlen(text));
}

// The search runs from the newest block, so its cost grows with the number of younger blocks. An
// address the pool does not hold is ignored.
void PoolFree(ReadModelPool* pool, void* data) {
  if (!data) return;
  // Walking the links themselves, not the blocks, lets the head and an inner block be unhooked by
  // the same assignment.
  ReadModelPoolBlock** link = &pool->head;
  while (*link && (*link)->data != data) link = &(*link)->older;
  if (!*link) return;
  ReadModelPoolBlock* block = *link;
  *link = block->older;
  const int64_t size = block->runningTotal - (block->older ? block->older->runningTotal : 0);
  pool->totalBytes -= size;
  // Newer blocks keep their running totals; only the sum matters to the pool.
  MemFree(block);
}

void PoolFreeAll(ReadModelPool* pool) {
  ReadModelPoolBlock* block = pool->head;
  while (block) {
    // The link lies inside the block, so it must be read before the block is freed.
    ReadModelPoolBlock* older = block->older;
    MemFree(block);
    block = older;
  }
  pool->head = nullptr;
  pool->totalBytes = 0;
}

// ---- read model -------------------------------------------------------------------------------

int KeyValueSize(int kind) {
  // Sizes are in bytes of 4-byte values: 16 for four, 12 for three, 48 for twelve, 36 for nine.
  // Any other kind counts as a single value.
  switch (kind) {
    case kKeyQuaternionX:
    case kKeyQuaternion: return 16;
    case kKeyVector: return 12;
    case kKeyMatrix4x3: return 48;
    case kKeyMatrix3x3: return 36;
    default: return 4;
  }
}

// These two names live outside the pool and are freed one by one in ReadModelRelease. As in
// PoolCopyText, null text becomes an empty string.
static char* CopyName(const char* text) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(MemAlloc(static_cast<int>(length + 1), __FILE__, __LINE__));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// The length without its terminator, rounded up to a multiple of 4: "arm" and "Bone" count 4,
// "spine" counts 8, null or empty text counts 0.
static int64_t NameSize(const char* name) { return ((name ? static_cast<int64_t>(std::strlen(name)) : 0) + 3) / 4 * 4; }

// The structure is wiped without a look at its contents, so a model still holding memory must go
// through ReadModelRelease first.
int ReadModelCreate(ReadModel* model, const char* fileName, const char* baseName) {
  std::memset(static_cast<void*>(model), 0, sizeof(*model));
  model->fileName = CopyName(fileName);
  model->baseName = CopyName(baseName);
  model->stringSize = 4;
  if (!model->fileName || !model->baseName) {
    ReadModelRelease(model);
    return -1;
  }
  return 0;
}

// Frames, meshes, faces and the other records all lie in the pool, so pointers to them end here.
// The list heads in the model are not cleared; ReadModelCreate has to run before the structure is
// used again.
void ReadModelRelease(ReadModel* model) {
  PoolFreeAll(&model->pool);
  if (model->fileName) MemFree(model->fileName);
  if (model->baseName) MemFree(model->baseName);
  model->fileName = model->baseName = nullptr;
}

// A frame's id is its position in the list. Adding a child in the middle moves the ids of the
// frames behind it, so an id noted earlier may then mean another frame.
static void RenumberFrames(ReadModel* model) {
  int index = 0;
  for (ReadFrame* f = model->firstFrame; f; f = f->next) f->id = index++;
}

// The new frame is linked in only after its name was copied, so a failure leaves the frame lists
// and counts as they were. A null parent makes a root at the end of the list.
ReadFrame* ReadModelAddFrame(ReadModel* model, const char* name, ReadFrame* parent) {
  auto* frame = PoolAllocArray<ReadFrame>(&model->pool, 1);
  if (!frame) return nullptr;
  frame->name = PoolCopyText(&model->pool, name);
  if (!frame->name) return nullptr;
  model->stringSize += NameSize(frame->name);
  IdentityMatrix(&frame->localMatrix);
  frame->scale = {1, 1, 1};
  // The other three components are zero from the pool, which makes this the quaternion of no
  // rotation.
  frame->preRotation[3] = 1;
  frame->flag = 1;
  frame->smoothingAngle = 1.5707963f - 0.05f;
  frame->baseFrameIndex = -1;
  frame->parent = parent;

  // Place it in the frame list in depth-first order.
  ReadFrame* after = nullptr;
  if (parent) {
    // The last descendant of the parent is where its subtree ends. With the list A, B, C, D, where
    // B and D are children of A and C is a child of B, a new child of B goes behind C, and D's id
    // changes from 3 to 4. This must come before the frame is hooked to its parent, or the walk
    // would end at the new frame itself.
    after = parent;
    while (after->lastChild) after = after->lastChild;
  } else {
    after = model->lastFrame;
  }
  if (after) {
    frame->next = after->next;
    after->next = frame;
    if (model->lastFrame == after) model->lastFrame = frame;
  } else {
    model->firstFrame = model->lastFrame = frame;
  }
  if (parent) {
    frame->prevSibling = parent->lastChild;
    if (parent->lastChild) parent->lastChild->nextSibling = frame;
    else parent->firstChild = frame;
    parent->lastChild = frame;
  }
  ++model->frameCount;
  RenumberFrames(model);
  return frame;
}

// A mesh sits in two lists at once, the model's and its frame's, both linked in both directions so
// that ReadModelRemoveMesh needs no search. The frame must not be null.
ReadMesh* ReadModelAddMesh(ReadModel* model, ReadFrame* frame) {
  auto* mesh = PoolAllocArray<ReadMesh>(&model->pool, 1);
  if (!mesh) return nullptr;
  mesh->id = model->meshCount++;
  mesh->frame = frame;
  mesh->prev = model->lastMesh;
  if (model->lastMesh) model->lastMesh->next = mesh;
  else model->firstMesh = mesh;
  model->lastMesh = mesh;
  mesh->prevInFrame = frame->lastMesh;
  if (frame->lastMesh) frame->lastMesh->nextInFrame = mesh;
  else frame->firstMesh = mesh;
  frame->lastMesh = mesh;
  ++frame->meshCount;
  return mesh;
}

// The mesh is only unlinked: its memory stays in the pool, and its own next pointers are
// untouched, so a loop standing on it can still step on.
void ReadModelRemoveMesh(ReadModel* model, ReadMesh* mesh) {
  ReadFrame* frame = mesh->frame;
  if (mesh->prevInFrame) mesh->prevInFrame->nextInFrame = mesh->nextInFrame;
  else frame->firstMesh = mesh->nextInFrame;
  if (mesh->nextInFrame) mesh->nextInFrame->prevInFrame = mesh->prevInFrame;
  else frame->lastMesh = mesh->prevInFrame;
  --frame->meshCount;
  if (mesh->prev) mesh->prev->next = mesh->next;
  else model->firstMesh = mesh->next;
  if (mesh->next) mesh->next->prev = mesh->prev;
  else model->lastMesh = mesh->prev;
  --model->meshCount;
  // Closing the gap keeps ids equal to list positions, which ReadModelAddMesh counts on when it
  // gives the next mesh the count as its id.
  int id = 0;
  for (ReadMesh* m = model->firstMesh; m; m = m->next) m->id = id++;
}

// One block holds the face records and the eleven index arrays of every face.
static int FaceArrayMask(const ReadMesh* mesh) {
  // A mask of 0 stands for all arrays. Any other mask picks them by bit, but position and normal
  // are added regardless, and bits beyond the last array are dropped.
  const int all = (1 << kReadFaceIndexArrays) - 1;
  return mesh->faceArrayMask == 0 ? all : (mesh->faceArrayMask | (1 << kFacePosition) | (1 << kFaceNormal)) & all;
}

// The face records come first, rounded up to 16 bytes, then the indices, grouped by face and
// within a face by array. With 2 arrays and a capacity of 3, the second array of face 1 starts at
// index (1 x 2 + 1) x 3 = 9.
static bool AllocFaceBlock(ReadModel* model, int faceCount, int capacity, int mask, ReadFace** faces, void** block) {
  int arrays = 0;
  for (int a = 0; a < kReadFaceIndexArrays; ++a) arrays += (mask >> a) & 1;
  const size_t faceBytes = (sizeof(ReadFace) * static_cast<size_t>(faceCount) + 15) / 16 * 16;
  const size_t indexBytes = static_cast<size_t>(faceCount) * static_cast<size_t>(capacity) * arrays * sizeof(int);
  // Negative counts would have turned into huge sizes above, so this test must come before the
  // sizes are used.
  if (faceCount < 0 || capacity < 0 || static_cast<uint64_t>(faceCount) * static_cast<uint64_t>(capacity) > (1ull << 28))
    return false;
  auto* data = static_cast<unsigned char*>(PoolAlloc(&model->pool, faceBytes + indexBytes + 1));
  if (!data) return false;
  *faces = reinterpret_cast<ReadFace*>(data);
  int* indices = reinterpret_cast<int*>(data + faceBytes);
  for (int f = 0; f < faceCount; ++f) {
    // Slots count only the arrays in the mask, so those left out take no room and get a null
    // pointer.
    int slot = 0;
    for (int a = 0; a < kReadFaceIndexArrays; ++a)
      (*faces)[f].index[a] = (mask >> a) & 1 ? indices + (static_cast<size_t>(f) * arrays + slot++) * capacity : nullptr;
  }
  *block = data;
  return true;
}

// Room only grows, and a request that already fits changes nothing. Otherwise the faces move to a
// new block, so pointers to the old faces or their indices are no longer valid. faceCount becomes
// the reserved number; faces not filled yet have a vertexCount of 0.
int ReadModelReserveFaces(ReadModel* model, ReadMesh* mesh, int faceCount, int capacity) {
  if (mesh->faces && mesh->faceCount >= faceCount && mesh->faceCapacity >= capacity) return 0;
  if (faceCount < mesh->faceCount) faceCount = mesh->faceCount;
  if (capacity < mesh->faceCapacity) capacity = mesh->faceCapacity;
  ReadFace* faces;
  void* block;
  if (!AllocFaceBlock(model, faceCount, capacity, FaceArrayMask(mesh), &faces, &block)) return -1;
  for (int f = 0; f < mesh->faceCount; ++f) {
    const ReadFace& old = mesh->faces[f];
    ReadFace& face = faces[f];
    // Assigning the whole record would also bring over the old index pointers, which lead into the
    // block about to be freed, so the new ones are put aside and restored.
    int* index[kReadFaceIndexArrays];
    std::memcpy(index, face.index, sizeof(index));
    face = old;
    std::memcpy(face.index, index, sizeof(index));
    for (int a = 0; a < kReadFaceIndexArrays; ++a)
      if (face.index[a] && old.index[a]) std::memcpy(face.index[a], old.index[a], sizeof(int) * mesh->faceCapacity);
  }
  // The old block goes only after its indices were copied. The capacity, too, must change after
  // the loop, which copies by the old one. On a mesh's first reservation faceBlock is null and
  // PoolFree does nothing.
  PoolFree(&model->pool, mesh->faceBlock);
  mesh->faces = faces;
  mesh->faceBlock = block;
  mesh->faceCapacity = capacity;
  mesh->faceCount = faceCount;
  return 0;
}

// The id and count are taken only once the name is copied, so a failed call leaves no gap in the
// ids.
ReadMaterial* ReadModelAddMaterial(ReadModel* model, const char* name) {
  auto* material = PoolAllocArray<ReadMaterial>(&model->pool, 1);
  if (!material) return nullptr;
  material->name = PoolCopyText(&model->pool, name);
  if (!material->name) return nullptr;
  model->stringSize += NameSize(material->name);
  material->id = model->materialCount++;
  for (int i = 0; i < 4; ++i) material->diffuse[i] = 1.0f;
  material->rampIndex[0] = material->rampIndex[1] = -1;
  material->rampBlend[0] = 2;
  material->rampBlend[1] = 1;
  material->drawBlendMode = 1;
  material->drawBlendParam = 255;
  if (model->lastMaterial) model->lastMaterial->next = material;
  else model->firstMaterial = material;
  model->lastMaterial = material;
  return material;
}

// Two missing paths match, but a missing one does not match an empty one. The comparison is exact,
// including letter case.
static bool SamePath(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

ReadTexture* ReadModelAddTexture(ReadModel* model, const char* name, const char* colorPath, const char* alphaPath,
                                 int bumpFlag, float bumpScale, int reuse, int turnFlag, int noAlphaFlag) {
  // Only the paths decide a match. The record found keeps its first name, bump, turn and alpha
  // settings, and those passed in this call are ignored.
  if (reuse) {
    for (ReadTexture* t = model->firstTexture; t; t = t->next)
      if (SamePath(t->colorPath, colorPath) && SamePath(t->alphaPath, alphaPath)) return t;
  }
  auto* texture = PoolAllocArray<ReadTexture>(&model->pool, 1);
  if (!texture) return nullptr;
  texture->name = PoolCopyText(&model->pool, name);
  texture->colorPath = colorPath ? PoolCopyText(&model->pool, colorPath) : nullptr;
  texture->alphaPath = alphaPath ? PoolCopyText(&model->pool, alphaPath) : nullptr;
  // A path that was null from the start is no failure, so each copy is checked against its source.
  if (!texture->name || (colorPath && !texture->colorPath) || (alphaPath && !texture->alphaPath)) return nullptr;
  model->stringSize += NameSize(texture->name) + NameSize(texture->colorPath) + NameSize(texture->alphaPath);
  texture->id = model->textureCount++;
  texture->addressU = texture->addressV = 1;
  texture->filter = 2;
  texture->bumpFlag = bumpFlag;
  texture->bumpScale = bumpScale;
  texture->turnFlag = turnFlag;
  texture->noAlphaFlag = noAlphaFlag;
  if (model->lastTexture) model->lastTexture->next = texture;
  else model->firstTexture = texture;
  model->lastTexture = texture;
  return texture;
}

// Until the caller fills it in, the weight has an identity offset and -1 as its target, meaning no
// frame.
ReadSkinWeight* ReadModelAddSkinWeight(ReadModel* model) {
  auto* weight = PoolAllocArray<ReadSkinWeight>(&model->pool, 1);
  if (!weight) return nullptr;
  IdentityMatrix(&weight->offset);
  weight->targetFrame = -1;
  if (model->lastSkinWeight) model->lastSkinWeight->next = weight;
  else model->firstSkinWeight = weight;
  model->lastSkinWeight = weight;
  ++model->skinWeightCount;
  return weight;
}

ReadShape* ReadModelAddShape(ReadModel* model, const char* name, ReadFrame* frame) {
  auto* shape = PoolAllocArray<ReadShape>(&model->pool, 1);
  if (!shape) return nullptr;
  shape->name = PoolCopyText(&model->pool, name);
  if (!shape->name) return nullptr;
  model->stringSize += NameSize(shape->name);
  shape->frame = frame;
  if (model->lastShape) model->lastShape->next = shape;
  else model->firstShape = shape;
  model->lastShape = shape;
  ++model->shapeCount;
  // A shape without a frame is allowed and is found only through the model's list.
  if (frame) {
    if (frame->lastShape) frame->lastShape->nextInFrame = shape;
    else frame->firstShape = shape;
    frame->lastShape = shape;
    ++frame->shapeCount;
  }
  return shape;
}

ReadAnimSet* ReadModelAddAnimSet(ReadModel* model, const char* name) {
  auto* set = PoolAllocArray<ReadAnimSet>(&model->pool, 1);
  if (!set) return nullptr;
  set->name = PoolCopyText(&model->pool, name);
  if (!set->name) return nullptr;
  model->stringSize += NameSize(set->name);
  set->id = model->animSetCount++;
  if (model->lastAnimSet) model->lastAnimSet->next = set;
  else model->firstAnimSet = set;
  model->lastAnimSet = set;
  return set;
}

// The id runs through the whole model and not per set, so a set's first animation need not have id
// 0. The set must not be null.
ReadAnim* ReadModelAddAnim(ReadModel* model, ReadAnimSet* set) {
  auto* anim = PoolAllocArray<ReadAnim>(&model->pool, 1);
  if (!anim) return nullptr;
  anim->set = set;
  anim->id = model->animCount++;
  anim->targetFrame = -1;
  if (model->lastAnim) model->lastAnim->next = anim;
  else model->firstAnim = anim;
  model->lastAnim = anim;
  if (set->lastAnim) set->lastAnim->nextInSet = anim;
  else set->firstAnim = anim;
  set->lastAnim = anim;
  ++set->animCount;
  return anim;
}

// The size of the keys is not counted here, since the set is still empty. Whoever fills it must
// add the amount to keyDataSize, because ReadModelRemoveKeySet takes it off again.
ReadKeySet* ReadModelAddKeySet(ReadModel* model, ReadAnim* anim) {
  auto* keySet = PoolAllocArray<ReadKeySet>(&model->pool, 1);
  if (!keySet) return nullptr;
  keySet->id = model->keySetCount++;
  keySet->timeMode = kTimePerKey;
  keySet->anim = anim;
  keySet->prev = model->lastKeySet;
  if (model->lastKeySet) model->lastKeySet->next = keySet;
  else model->firstKeySet = keySet;
  model->lastKeySet = keySet;
  keySet->prevInAnim = anim->lastKeySet;
  if (anim->lastKeySet) anim->lastKeySet->nextInAnim = keySet;
  else anim->firstKeySet = keySet;
  anim->lastKeySet = keySet;
  ++anim->keySetCount;
  return keySet;
}

// Ten vector keys take 10 x (12 + 4) = 160 bytes with a time for each key, and 120 without.
static int64_t KeySetDataSize(const ReadKeySet* k) {
  return static_cast<int64_t>(k->keyCount) * (KeyValueSize(k->kind) + (k->timeMode == kTimePerKey ? 4 : 0));
}

// The amount taken off is worked out from the set's present keyCount, kind and timeMode, so these
// must still match what was added to keyDataSize. The animation stays even if this was its last
// key set.
void ReadModelRemoveKeySet(ReadModel* model, ReadKeySet* k) {
  model->keyDataSize -= KeySetDataSize(k);
  ReadAnim* anim = k->anim;
  if (k->prevInAnim) k->prevInAnim->nextInAnim = k->nextInAnim;
  else anim->firstKeySet = k->nextInAnim;
  if (k->nextInAnim) k->nextInAnim->prevInAnim = k->prevInAnim;
  else anim->lastKeySet = k->prevInAnim;
  --anim->keySetCount;
  if (k->prev) k->prev->next = k->next;
  else model->firstKeySet = k->next;
  if (k->next) k->next->prev = k->prev;
  else model->lastKeySet = k->prev;
  --model->keySetCount;
  int id = 0;
  for (ReadKeySet* s = model->firstKeySet; s; s = s->next) s->id = id++;
}

// ---- triangulation ----------------------------------------------------------------------------

int TriangulateMesh(ReadModel* model, ReadMesh* mesh) {
  // A face of n corners gives n - 2 triangles: one takes the place of the face itself and n - 3
  // are extra. The sums are 64-bit so that broken input cannot overflow them before the limit
  // below.
  int64_t extra = 0;
  for (int f = 0; f < mesh->faceCount; ++f)
    if (mesh->faces[f].vertexCount > 3) extra += mesh->faces[f].vertexCount - 3;
  bool degenerate = false;
  for (int f = 0; f < mesh->faceCount && !degenerate; ++f) degenerate = mesh->faces[f].vertexCount < 3;
  // A mesh made purely of triangles keeps its block and needs just its triangle counts.
  if (extra == 0 && !degenerate) {
    for (int f = 0; f < mesh->faceCount; ++f) mesh->faces[f].triangleCount = 1;
    return 0;
  }
  // Faces with fewer than three corners make no triangle: they are left out.
  int kept = 0;
  for (int f = 0; f < mesh->faceCount; ++f) kept += mesh->faces[f].vertexCount >= 3;
  if (static_cast<int64_t>(kept) + extra > (1 << 26)) {
    LogWrite("Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  const int total = kept + static_cast<int>(extra);
  ReadFace* faces;
  void* block;
  // The mesh is not touched before the new block is complete, so on failure it still has its old
  // faces.
  if (!AllocFaceBlock(model, total, 3, FaceArrayMask(mesh), &faces, &block)) {
    LogWrite("Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  auto copyTriangle = [&](const ReadFace& from, ReadFace& to, int a, int b, int c) {
    for (int i = 0; i < kReadFaceIndexArrays; ++i) {
      if (!to.index[i] || !from.index[i]) continue;
      to.index[i][0] = from.index[i][a];
      to.index[i][1] = from.index[i][b];
      to.index[i][2] = from.index[i][c];
    }
    to.vertexCount = 3;
    to.triangleCount = 1;
    to.material = from.material;
    to.normal = from.normal;
  };
  // The first triangle of each face comes out in the order of the faces, and the extra ones follow
  // behind them all. A triangle's index therefore does not tell which polygon it came from.
  int out = 0;
  for (int f = 0; f < mesh->faceCount; ++f)
    if (mesh->faces[f].vertexCount >= 3) copyTriangle(mesh->faces[f], faces[out++], 0, 1, 2);
  for (int f = 0; f < mesh->faceCount; ++f) {
    const ReadFace& face = mesh->faces[f];
    const int n = face.vertexCount;
    if (n <= 3) continue;
    int added = 0;
    // The rest of the polygon is cut in a zigzag from both sides, not as a fan round one corner.
    // For six corners, after (0, 1, 2) come (0, 2, 5), (5, 2, 3) and (5, 3, 4): a steps back from
    // 0 while k steps forward from 2 until n - 3 triangles are made.
    int a = 0, k = 2;
    for (;;) {
      const int b = a == 0 ? n - 1 : a - 1;
      copyTriangle(face, faces[out++], a, k, b);
      // The number still to make may be odd or even, so the end is tested after both triangles of
      // a round.
      if (++added == n - 3) break;
      copyTriangle(face, faces[out++], b, k, k + 1);
      if (++added == n - 3) break;
      k = k + 1;
      a = b;
    }
  }
  // The triangles were read from the old index arrays, so that block can go only now.
  PoolFree(&model->pool, mesh->faceBlock);
  mesh->faces = faces;
  mesh->faceBlock = block;
  mesh->faceCount = total;
  mesh->faceCapacity = 3;
  return 0;
}
