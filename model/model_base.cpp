// Laying out the two memory blocks of a model base.
#include "model/model_base.h"

#include <cstring>

#include "core/memory.h"

namespace {

// Fixed arrays of the data block, each rounded up to 16 bytes.
template <typename T>
size_t ArrayBytes(int count) {
  // Five 4-byte elements take 20 bytes and so occupy 32. An empty array takes nothing, which
  // matches TakeArray leaving its cursor alone.
  return count > 0 ? ModelBaseCarveSize(sizeof(T) * static_cast<size_t>(count)) : 0;
}

// Hands out the array at the cursor and moves the cursor on by the same ArrayBytes used for the
// size total, so the two passes cannot drift apart. An empty array gives null.
template <typename T>
T* TakeArray(unsigned char*& cursor, int count) {
  if (count <= 0) return nullptr;
  T* array = reinterpret_cast<T*>(cursor);
  cursor += ArrayBytes<T>(count);
  return array;
}

// A negative count would add 0 bytes to the total yet still be stored in the base as a count. A
// new count in ModelBaseCounts has to be added to this list too.
bool CountsValid(const ModelBaseCounts& c) {
  const int counts[] = {c.frames,  c.meshes,        c.triangleLists, c.materials,     c.textures,
                        c.skinBones, c.shapes,      c.shapeVertices, c.physicsBodies, c.physicsJoints,
                        c.animSets, c.anims,        c.keySets};
  for (int n : counts)
    if (n < 0) return false;
  return true;
}

}  // namespace

// Works in two passes: add up the sizes and allocate, then carve the arrays. The base is not
// touched until both allocations have succeeded, so a failure leaves it as it was.
int ModelBaseAllocateBlocks(ModelBase* base, const ModelBaseCounts& c) {
  if (!CountsValid(c)) return -1;
  // Each array taken below needs its term here. A missing term would make the arrays eat into the
  // dataBytes reserve or run past the block.
  size_t fixed = ArrayBytes<ModelBaseFrame>(c.frames) + ArrayBytes<ModelBaseMesh>(c.meshes) +
                 ArrayBytes<ModelBaseTriangleList>(c.triangleLists) +
                 ArrayBytes<ModelBaseMaterial>(c.materials) + ArrayBytes<ModelBaseTexture>(c.textures) +
                 ArrayBytes<ModelBaseSkinBone>(c.skinBones) + ArrayBytes<ModelBaseShape>(c.shapes) +
                 ArrayBytes<ModelBaseShapeVertex>(c.shapeVertices) +
                 ArrayBytes<ModelBasePhysicsBody>(c.physicsBodies) +
                 ArrayBytes<ModelBasePhysicsJoint>(c.physicsJoints) +
                 ArrayBytes<ModelBaseAnimSet>(c.animSets) + ArrayBytes<ModelBaseAnim>(c.anims) +
                 ArrayBytes<ModelBaseKeySet>(c.keySets) +
                 ArrayBytes<ModelBaseAnim*>(c.animSets * c.frames);
  size_t dataSize = fixed + ModelBaseCarveSize(c.dataBytes);
  size_t vertexSize = ModelBaseCarveSize(c.vertexBytes);
  // The sizes are cast to int for the allocator. At the limit, 0x7FFFFF00 + 16 is 0x7FFFFF10,
  // which still fits.
  if (dataSize > 0x7FFFFF00u || vertexSize > 0x7FFFFF00u) return -1;
  // The extra 16 bytes keep the request above zero even for a base with no arrays and no data;
  // they are not counted in dataBlockSize.
  unsigned char* data = static_cast<unsigned char*>(MemAllocZeroed(static_cast<int>(dataSize) + 16, __FILE__, __LINE__));
  if (!data) return -1;
  unsigned char* vertex = nullptr;
  // No vertex bytes is a valid case: the block stays null and ModelBaseCarveVertex then returns
  // null.
  if (vertexSize > 0) {
    vertex = static_cast<unsigned char*>(MemAllocZeroed(static_cast<int>(vertexSize), __FILE__, __LINE__));
    if (!vertex) {
      MemFree(data);
      return -1;
    }
  }
  base->dataBlock = data;
  base->dataBlockSize = dataSize;
  base->vertexBlock = vertex;
  base->vertexBlockSize = vertexSize;
  base->vertexBlockUsed = 0;

  unsigned char* cursor = data;
  base->frameCount = c.frames;
  base->frames = TakeArray<ModelBaseFrame>(cursor, c.frames);
  base->meshCount = c.meshes;
  base->meshes = TakeArray<ModelBaseMesh>(cursor, c.meshes);
  base->triangleListCount = c.triangleLists;
  base->triangleLists = TakeArray<ModelBaseTriangleList>(cursor, c.triangleLists);
  base->materialCount = c.materials;
  base->materials = TakeArray<ModelBaseMaterial>(cursor, c.materials);
  base->textureCount = c.textures;
  base->textures = TakeArray<ModelBaseTexture>(cursor, c.textures);
  base->skinBoneCount = c.skinBones;
  base->skinBones = TakeArray<ModelBaseSkinBone>(cursor, c.skinBones);
  base->shapeCount = c.shapes;
  base->shapes = TakeArray<ModelBaseShape>(cursor, c.shapes);
  base->shapeVertexCount = c.shapeVertices;
  base->shapeVertices = TakeArray<ModelBaseShapeVertex>(cursor, c.shapeVertices);
  base->physicsBodyCount = c.physicsBodies;
  base->physicsBodies = TakeArray<ModelBasePhysicsBody>(cursor, c.physicsBodies);
  base->physicsJointCount = c.physicsJoints;
  base->physicsJoints = TakeArray<ModelBasePhysicsJoint>(cursor, c.physicsJoints);
  base->animSetCount = c.animSets;
  base->animSets = TakeArray<ModelBaseAnimSet>(cursor, c.animSets);
  base->animCount = c.anims;
  base->anims = TakeArray<ModelBaseAnim>(cursor, c.anims);
  base->keySetCount = c.keySets;
  base->keySets = TakeArray<ModelBaseKeySet>(cursor, c.keySets);
  // One pointer per pair of set and frame, null from the zero fill. With 10 frames, set 1 and
  // frame 3 use entry 13.
  base->animByFrame = TakeArray<ModelBaseAnim*>(cursor, c.animSets * c.frames);
  // Later carves start right behind the fixed arrays.
  base->dataBlockUsed = static_cast<size_t>(cursor - data);

  // The block is already zero, so only defaults other than zero are written. A frame counts itself
  // in its subtree, and scale 1 with quaternion w 1 makes the untouched transform an identity.
  for (int i = 0; i < c.frames; ++i) {
    ModelBaseFrame& f = base->frames[i];
    f.base = base;
    f.index = i;
    f.subtreeFrameCount = 1;
    f.scale = {1.0f, 1.0f, 1.0f};
    f.preRotation[3] = 1.0f;
    f.flag = 1;
  }
  for (int i = 0; i < c.textures; ++i) base->textures[i].graph = -1;
  for (int i = 0; i < c.triangleLists; ++i) {
    base->triangleLists[i].bufferGroup = -1;
    base->triangleLists[i].bufferPair = -1;
    // Zero is a valid skin bone record, so unused entries need -1.
    for (int& b : base->triangleLists[i].bones) b = -1;
  }
  for (int i = 0; i < c.materials; ++i) {
    base->materials[i].rampTexture[0] = base->materials[i].rampTexture[1] = -1;
    base->materials[i].drawBlendMode = 1;
    base->materials[i].drawBlendParam = 255;
    base->materials[i].diffuse = {1, 1, 1, 1};
  }
  for (int i = 0; i < c.meshes; ++i) {
    base->meshes[i].visible = 1;
    base->meshes[i].backCulling = 1;
    base->meshes[i].uvSetCount = 1;
  }
  for (int i = 0; i < c.animSets; ++i) base->animSets[i].index = i;
  base->physicsGravity = -122.5f;
  return 0;
}

// Moves a block's used mark forward; pieces are never returned singly. With size 64 and 48 used, a
// request for 20 rounds to 32, exceeds the 16 left, and gives null with the mark unchanged.
static void* Carve(unsigned char* block, size_t size, size_t* used, size_t bytes) {
  if (!block || bytes == 0) return nullptr;
  size_t rounded = ModelBaseCarveSize(bytes);
  // The first test catches a size so large that rounding wrapped around. The second must come
  // before the subtraction, which is unsigned and would wrap as well.
  if (rounded < bytes || *used > size || size - *used < rounded) return nullptr;
  void* p = block + *used;
  *used += rounded;
  return p;
}

void* ModelBaseCarveData(ModelBase* base, size_t bytes) {
  return Carve(base->dataBlock, base->dataBlockSize, &base->dataBlockUsed, bytes);
}

void* ModelBaseCarveVertex(ModelBase* base, size_t bytes) {
  return Carve(base->vertexBlock, base->vertexBlockSize, &base->vertexBlockUsed, bytes);
}

const char* ModelBaseCopyName(ModelBase* base, const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(ModelBaseCarveData(base, length + 1));
  // The fallback is a string literal outside the block, so names must not be written to or freed
  // one by one.
  if (!copy) return "";
  std::memcpy(copy, text, length + 1);
  return copy;
}

// Names, textures and all other arrays live in these blocks, so whatever the texture records own
// must be released before this call. Afterwards the block pointers are null, and a second call
// frees nothing.
void ModelBaseFreeBlocks(ModelBase* base) {
  if (base->dataBlock) MemFree(base->dataBlock);
  if (base->vertexBlock) MemFree(base->vertexBlock);
  unsigned char* keepHeader[sizeof(HandleHeader)];
  std::memcpy(keepHeader, &base->header, sizeof(HandleHeader));
  // The header, instance list and counts describe who still refers to the record, not its
  // contents, so they are carried across the clearing.
  Model* first = base->firstInstance;
  Model* last = base->lastInstance;
  int instances = base->instanceCount, uses = base->useCount;
  std::memset(static_cast<void*>(base), 0, sizeof(ModelBase));
  std::memcpy(&base->header, keepHeader, sizeof(HandleHeader));
  base->firstInstance = first;
  base->lastInstance = last;
  base->instanceCount = instances;
  base->useCount = uses;
}
