// The read model: the plain, pointer-linked description of a model file that every model
// reader fills (frames, meshes, faces, materials, textures, skin weights, shapes and
// animations), and its preparation before conversion: triangulation, vertex merging, normal
// creation and animation key preparation and reduction.
//
// Everything of one read model, and of the DirectX object tree that fills it, comes from one
// pool (ReadModelPool) and is released at once. Records are linked by pointers; list order is
// creation order and every record's id is its position in its list at creation, except frames,
// which are kept in depth-first order and renumbered by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kylib/KyLib.h"

// ---- pool -------------------------------------------------------------------------------------

struct ReadModelPoolBlock;
struct ReadModelPool {
  ReadModelPoolBlock* head = nullptr;  // newest block first
  int64_t totalBytes = 0;              // data bytes of all live blocks
};

// Zero-filled data of size bytes, or null after logging the pool's failure message. Sizes
// beyond what the tracked allocator takes fail the same way.
void* PoolAlloc(ReadModelPool* pool, size_t size);
// An array of count zero-filled elements; null when count * size overflows or the allocation
// fails. A count of 0 gives a valid (empty) block.
template <typename T>
T* PoolAllocArray(ReadModelPool* pool, size_t count) {
  if (count > (SIZE_MAX / 2) / sizeof(T)) return nullptr;
  return static_cast<T*>(PoolAlloc(pool, count * sizeof(T) + (count == 0 ? 1 : 0)));
}
// A zero-terminated copy of text (null text: an empty one).
char* PoolCopyText(ReadModelPool* pool, const char* text);
char* PoolCopyTextN(ReadModelPool* pool, const char* text, size_t length);
void PoolFree(ReadModelPool* pool, void* data);
void PoolFreeAll(ReadModelPool* pool);

// ---- records ----------------------------------------------------------------------------------

constexpr int kReadMeshMaxMaterials = 256;
constexpr int kReadMeshMaxSkinWeights = 4095;
constexpr int kReadTextureListMax = 256;
constexpr int kReadMaxUvSets = 8;
constexpr int kReadFaceIndexArrays = 3 + kReadMaxUvSets;  // position, normal, colour, uv 0..7
constexpr float kDefaultSmoothingAngle = 1.5620697f;      // 89.5 degrees

struct ReadMesh;
struct ReadShape;
struct ReadAnim;
struct ReadKeySet;

struct ReadFrame {
  int id;
  const char* name;
  ReadFrame* parent;
  ReadFrame* firstChild;
  ReadFrame* lastChild;
  ReadFrame* prevSibling;
  ReadFrame* nextSibling;
  ReadFrame* next;  // frame list, depth-first order
  MAT44F localMatrix;
  VEC3F translation;
  VEC3F scale;
  VEC3F rotation;
  int rotationOrder;
  float preRotation[4];  // quaternion x, y, z, w
  int flag;
  float smoothingAngle;
  int maxBoneInfluences;  // filled by the conversion
  int meshCount;
  ReadMesh* firstMesh;
  ReadMesh* lastMesh;
  int shapeCount;
  ReadShape* firstShape;
  ReadShape* lastShape;
  int baseFrameIndex;  // the model base frame it became, -1 before conversion
};

struct ReadTexture {
  int id;
  const char* name;
  const char* colorPath;
  const char* alphaPath;  // null when absent
  int addressU, addressV;
  int filter;
  int bumpFlag;
  float bumpScale;
  int turnFlag;
  int noAlphaFlag;
  ReadTexture* next;
};

struct ReadMaterial {
  int id;
  const char* name;
  int type;
  int textureCount[3];
  ReadTexture* textures[3][kReadTextureListMax];
  int blend[3][kReadTextureListMax];  // blend value of each layer, passed through
  float ambient[4], diffuse[4], specular[4], emissive[4];
  float power;
  int rampIndex[2];
  ReadTexture* ramp[2];
  int rampBlend[2];
  float outline[2];
  int further[4];
  int drawBlendMode;
  int drawBlendParam;
  ReadMaterial* next;
};

struct ReadFace {
  int vertexCount;
  int triangleCount;
  int* index[kReadFaceIndexArrays];  // [0] position, [1] normal, [2] colour, [3 + s] uv set s
  int material;
  VEC3F normal;
  // Conversion working data.
  int skinType;
  int boneCount;
  int boneGroup;
};
constexpr int kFacePosition = 0;
constexpr int kFaceNormal = 1;
constexpr int kFaceColor = 2;
constexpr int kFaceUv0 = 3;

struct ReadUv {
  float u, v, w;
};
struct ReadColor {
  float r, g, b, a;
};

struct ReadSkinWeight {
  MAT44F offset;
  int targetFrame;  // -1: no frame of that name
  int count;
  int* vertex;
  float* weight;
  ReadSkinWeight* next;
};

struct ReadMesh {
  int id;
  ReadFrame* frame;
  ReadMesh* nextInFrame;
  ReadMesh* prevInFrame;
  ReadMesh* next;
  ReadMesh* prev;
  int materialCount;
  ReadMaterial* materials[kReadMeshMaxMaterials];
  int faceCount;
  ReadFace* faces;
  void* faceBlock;
  int faceCapacity;  // index slots of every face
  // Which of the eleven index arrays the faces have (bit a for array a; 0: all of them).
  // Position and normal arrays are always there; the others are null when left out.
  int faceArrayMask;
  int positionCount;
  VEC3F* positions;
  int normalCount;
  VEC3F* normals;
  int colorCount;
  ReadColor* colors;
  int uvSetCount;
  int uvCount[kReadMaxUvSets];
  ReadUv* uvs[kReadMaxUvSets];
  int skinWeightCount;
  ReadSkinWeight** skinWeights;
  int shaped;
};

struct ReadShapeVertex {
  int position;
  VEC3F positionOffset;
  VEC3F normalOffset;
};
struct ReadShape {
  const char* name;
  ReadMesh* mesh;
  ReadFrame* frame;
  int count;
  ReadShapeVertex* vertices;
  ReadShape* next;
  ReadShape* nextInFrame;
};

// Value kinds, targets and time modes of key sets.
enum ReadKeyKind { kKeyQuaternionX = 0, kKeyVector = 1, kKeyMatrix4x3 = 2, kKeyMatrix3x3 = 3, kKeyInt = 4,
                   kKeyFloat = 5, kKeyQuaternion = 7 };
enum ReadKeyTarget { kTargetRotate = 0, kTargetRotateX = 1, kTargetRotateY = 2, kTargetRotateZ = 3,
                     kTargetScale = 5, kTargetScaleX = 6, kTargetScaleY = 7, kTargetScaleZ = 8,
                     kTargetTranslate = 10, kTargetTranslateX = 11, kTargetTranslateY = 12,
                     kTargetTranslateZ = 13, kTargetMatrix = 15, kTargetRotateScale = 17, kTargetCamera = 20 };
enum ReadKeyTimeMode { kTimeUniform = 0, kTimePerKey = 1 };
int KeyValueSize(int kind);  // bytes per key of a value kind

struct ReadKeySet {
  int id;
  int kind;
  int target;
  int timeMode;
  float length;
  int keyCount;
  float* times;  // per-key times
  float start, step;  // uniform times
  void* values;
  ReadAnim* anim;
  ReadKeySet* next;      // model-wide list
  ReadKeySet* prev;
  ReadKeySet* nextInAnim;
  ReadKeySet* prevInAnim;
};

struct ReadAnimSet;
struct ReadAnim {
  ReadAnimSet* set;
  int id;
  const char* targetName;
  int targetFrame;
  float length;
  int keySetCount;
  ReadKeySet* firstKeySet;
  ReadKeySet* lastKeySet;
  ReadAnim* next;       // model-wide list
  ReadAnim* nextInSet;
};

struct ReadAnimSet {
  int id;
  const char* name;
  float length;
  int noPrepare;
  int additive;
  int poseInterpolation;
  int animCount;
  ReadAnim* firstAnim;
  ReadAnim* lastAnim;
  ReadAnimSet* next;
};

struct ReadModel {
  ReadModelPool pool;
  char* fileName;
  char* baseName;
  int reversedWinding;
  int alwaysCreateNormals;
  int translucentMaterials;
  int keepKeys;
  int64_t keyDataSize;
  int64_t stringSize;

  int frameCount;
  ReadFrame* firstFrame;
  ReadFrame* lastFrame;
  int meshCount;
  ReadMesh* firstMesh;
  ReadMesh* lastMesh;
  int materialCount;
  ReadMaterial* firstMaterial;
  ReadMaterial* lastMaterial;
  int textureCount;
  ReadTexture* firstTexture;
  ReadTexture* lastTexture;
  int skinWeightCount;
  ReadSkinWeight* firstSkinWeight;
  ReadSkinWeight* lastSkinWeight;
  int shapeCount;
  ReadShape* firstShape;
  ReadShape* lastShape;
  int animSetCount;
  ReadAnimSet* firstAnimSet;
  ReadAnimSet* lastAnimSet;
  int animCount;
  ReadAnim* firstAnim;
  ReadAnim* lastAnim;
  int keySetCount;
  ReadKeySet* firstKeySet;
  ReadKeySet* lastKeySet;
};

// ---- operations -------------------------------------------------------------------------------

// Create zero-fills; the names are copied (null: empty). Release frees every block.
int ReadModelCreate(ReadModel* model, const char* fileName, const char* baseName);
void ReadModelRelease(ReadModel* model);

ReadFrame* ReadModelAddFrame(ReadModel* model, const char* name, ReadFrame* parent);
ReadMesh* ReadModelAddMesh(ReadModel* model, ReadFrame* frame);
void ReadModelRemoveMesh(ReadModel* model, ReadMesh* mesh);
// Makes room for faceCount faces of capacity index slots each, keeping the faces held.
int ReadModelReserveFaces(ReadModel* model, ReadMesh* mesh, int faceCount, int capacity);
ReadMaterial* ReadModelAddMaterial(ReadModel* model, const char* name);
// Paths are kept as given (relative to the model's folder); texture loading joins them with
// the folder. With reuse, a texture of the same colour and alpha paths is returned.
ReadTexture* ReadModelAddTexture(ReadModel* model, const char* name, const char* colorPath, const char* alphaPath,
                                 int bumpFlag, float bumpScale, int reuse, int turnFlag, int noAlphaFlag);
ReadSkinWeight* ReadModelAddSkinWeight(ReadModel* model);
ReadShape* ReadModelAddShape(ReadModel* model, const char* name, ReadFrame* frame);
ReadAnimSet* ReadModelAddAnimSet(ReadModel* model, const char* name);
ReadAnim* ReadModelAddAnim(ReadModel* model, ReadAnimSet* set);
ReadKeySet* ReadModelAddKeySet(ReadModel* model, ReadAnim* anim);
// Unlinks a key set from its animation and from the model (its memory stays in the pool).
void ReadModelRemoveKeySet(ReadModel* model, ReadKeySet* keySet);

// Preparation. Each returns 0 or -1 after logging.
int TriangulateMesh(ReadModel* model, ReadMesh* mesh);
int MergeMeshVertices(ReadModel* model, ReadMesh* mesh);
int CreateMeshNormals(ReadModel* model, ReadMesh* mesh);
int PrepareKeys(ReadModel* model);
int ReduceKeySet(ReadModel* model, ReadKeySet* keySet, bool singleKeyOnly);

// Helpers shared by the preparation steps and the conversion.
inline void IdentityMatrix(MAT44F* m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = r == c ? 1.0f : 0.0f;
}
