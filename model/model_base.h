// The model base: the shared, read-only description of one loaded model file (frames, meshes,
// materials, textures, skin bone records, triangle lists with their vertex data, shapes,
// physics records, animation sets and keys). Every model instance (model/model.h) refers to
// one base; the base lives while at least one instance uses it.
//
// This header is pure data plus the few helpers that lay out its two memory blocks. Whoever
// builds a base (the conversion of a read model, or a test by hand) does it in three steps:
//
//   1. fill a ModelBaseCounts with every array count and the byte totals of the variable
//      parts, and call ModelBaseAllocateBlocks: it carves every fixed array out of one
//      zero-filled data block, and reserves the vertex block;
//   2. take the variable parts (names, key times and values, mesh vertices, triangles,
//      list tables, bone user lists, position and normal tables, list vertex data, indices)
//      with ModelBaseCarveData / ModelBaseCarveVertex and fill everything in;
//   3. call ModelBaseFinish (model/model_base_build.h): bind pose, triangle-list vertex data,
//      bounding boxes.
//
// A base is released in two frees (the data block and the vertex block), plus the texture
// graphs and the kept texture file bytes, which have allocations of their own.
//
// Conventions: row vectors, left-handed space, radians. A 4 x 3 matrix (MAT43F) is a 4 x 4
// matrix of the same convention without its last column (0, 0, 0, 1): rows 0..2 are the axes,
// row 3 the translation. Indices are into the base's arrays; -1 means none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/handle.h"
#include "kylib/KyLib.h"

struct Model;
struct ModelBase;
struct ModelBaseBufferSet;  // vertex and index buffers of a base (model drawing owns them)

struct MAT43F {
  float m[4][3];  // m[row][column]; rows 0..2 the axes, row 3 the translation
};

struct ModelColorF {
  float r, g, b, a;
};

// Largest number of bone matrices one hardware-skinned draw takes (vertex shader registers
// 94 to 255, three per bone).
constexpr int kModelMaxListBones = 54;
// Largest index count of one triangle list (16-bit indices).
constexpr int kModelMaxListIndices = 65500;

// Skin types of triangles and triangle lists.
enum ModelSkinType : int {
  MODEL_SKIN_RIGID = 0,     // no bones: drawn with the frame's world matrix
  MODEL_SKIN_FOUR = 1,      // 1 to 4 bones per vertex, skinned by the vertex shader
  MODEL_SKIN_EIGHT = 2,     // 5 to 8 bones per vertex, skinned by the vertex shader
  MODEL_SKIN_SOFTWARE = 3,  // more than 8: always skinned on the CPU
};

// Rotation orders of a frame's three angles (the order in which the axis rotations apply).
enum ModelRotationOrder : int {
  MODEL_ROTATE_XYZ = 0,
  MODEL_ROTATE_XZY = 1,
  MODEL_ROTATE_YZX = 2,
  MODEL_ROTATE_YXZ = 3,
  MODEL_ROTATE_ZXY = 4,
  MODEL_ROTATE_ZYX = 5,
};

// Value kinds of a key set, with their bytes per key (ModelKeyValueBytes).
enum ModelKeyKind : int {
  MODEL_KEY_QUATERNION_X = 0,  // quaternion x, y, z, w in the DirectX file convention (16)
  MODEL_KEY_VECTOR = 1,        // x, y, z (12)
  MODEL_KEY_MATRIX43 = 2,      // 4 x 3 matrix (48)
  MODEL_KEY_MATRIX33 = 3,      // 3 x 3 matrix, three axis rows (36)
  MODEL_KEY_INT = 4,           // one 32-bit value (4)
  MODEL_KEY_FLOAT = 5,         // one float (4)
  MODEL_KEY_QUATERNION = 7,    // quaternion x, y, z, w (16)
};

// What a key set drives.
enum ModelKeyTarget : int {
  MODEL_KEY_ROTATE = 0,  // quaternion, or three angles with a vector value
  MODEL_KEY_ROTATE_X = 1,
  MODEL_KEY_ROTATE_Y = 2,
  MODEL_KEY_ROTATE_Z = 3,
  MODEL_KEY_SCALE = 5,
  MODEL_KEY_SCALE_X = 6,
  MODEL_KEY_SCALE_Y = 7,
  MODEL_KEY_SCALE_Z = 8,
  MODEL_KEY_TRANSLATE = 10,
  MODEL_KEY_TRANSLATE_X = 11,
  MODEL_KEY_TRANSLATE_Y = 12,
  MODEL_KEY_TRANSLATE_Z = 13,
  MODEL_KEY_MATRIX = 15,        // whole local transform (4 x 3)
  MODEL_KEY_ROTATE_SCALE = 17,  // rotation with scale (3 x 3)
  MODEL_KEY_SHAPE_WEIGHT = 18,  // weight of a shape of the target frame
  MODEL_KEY_CAMERA = 20,        // camera values (motion files)
};

// Time modes of a key set.
enum ModelKeyTimeMode : int {
  MODEL_KEY_TIME_UNIFORM = 0,  // key i at start + step x i
  MODEL_KEY_TIME_PER_KEY = 1,  // a time per key
};

// Bytes per key of a value kind (16, 12, 48, 36 or 4).
inline int ModelKeyValueBytes(int kind) {
  switch (kind) {
    case MODEL_KEY_QUATERNION_X:
    case MODEL_KEY_QUATERNION: return 16;
    case MODEL_KEY_VECTOR: return 12;
    case MODEL_KEY_MATRIX43: return 48;
    case MODEL_KEY_MATRIX33: return 36;
    default: return 4;
  }
}

// ---- frames ----------------------------------------------------------------------------------

// One bone influence of a position: a skin bone record of the base and its weight. A pair with
// skinBone -1 ends a position's list early.
struct ModelBaseInfluence {
  int skinBone;
  float weight;
};

// An entry of a frame's position table: the position in the frame's space, then the frame's
// maxInfluences influence pairs. Entries are ModelBaseFrame::positionStride bytes apart.
struct ModelBasePosition {
  VEC3F position;
  ModelBaseInfluence influences[1];  // really maxInfluences entries (none when 0)
};
inline int ModelBasePositionStride(int maxInfluences) {
  return static_cast<int>(sizeof(VEC3F)) + static_cast<int>(sizeof(ModelBaseInfluence)) * maxInfluences;
}

struct ModelBaseNormal {
  VEC3F normal;
  VEC3F tangent;   // 0 until tangents are made (normal-map materials)
  VEC3F binormal;
};

struct ModelBaseMesh;
struct ModelBaseShape;
struct ModelBasePhysicsBody;

// Local-transform kinds of a frame.
enum ModelFrameLocalKind : int {
  MODEL_FRAME_LOCAL_IDENTITY = 0,
  MODEL_FRAME_LOCAL_TRANSLATE = 1,  // translation only
  MODEL_FRAME_LOCAL_GENERAL = 2,
};

struct ModelBaseFrame {
  ModelBase* base;
  const char* name;
  int index;  // depth-first position; parents come before their children
  ModelBaseFrame* parent;
  ModelBaseFrame* firstChild;
  ModelBaseFrame* lastChild;
  ModelBaseFrame* prevSibling;
  ModelBaseFrame* nextSibling;

  int meshCount;
  ModelBaseMesh* meshes;  // the first of meshCount consecutive meshes of the base
  // Meshes of this frame and all its descendants (for sizing).
  int subtreeMeshCount;

  // Default local transform in parts: scale x rotation (three angles in rotationOrder) x
  // pre-rotation x translation.
  VEC3F translation;
  VEC3F scale;           // (1, 1, 1) when unscaled
  VEC3F rotation;        // angles about x, y, z
  int rotationOrder;     // ModelRotationOrder
  float preRotation[4];  // quaternion x, y, z, w; (0, 0, 0, 1) when none
  int localKind;         // ModelFrameLocalKind (set with the bind pose)
  MAT43F localMatrix;    // the default local matrix (set with the bind pose)
  MAT43F bindWorld;      // local x parent's bind world
  MAT43F bindWorldInverse;

  // Position table: positionCount entries of positionStride bytes (ModelBasePosition); the
  // influences of each are the frame's maxInfluences pairs (the largest influence count of
  // the frame's meshes; 0 for a frame without skinned meshes).
  int positionCount;
  int maxInfluences;
  int positionStride;
  void* positions;
  int normalCount;
  ModelBaseNormal* normals;

  // Bits in the per-model frame tables: bit `index` is the frame's own; the frame and its
  // descendants are the subtreeFrameCount bits from `index` on (depth-first order).
  int subtreeFrameCount;

  // Skin bone records whose bone frame is this frame: their skin matrices follow this
  // frame's world matrix (indices into the base's skin bones).
  int dependentSkinBoneCount;
  int* dependentSkinBones;

  int shapeCount;
  ModelBaseShape* shapes;
  ModelBasePhysicsBody* physics;  // null when none

  int flag;              // the frame flag of the read model
  float smoothingAngle;  // the angle used last for recreated normals

  // Bind-pose bounding box of the frame's own positions, in the frame's space, made by
  // ModelBaseFinish. boundsKind: 0 none (no positions, or skinned meshes: such frames are not
  // culled, their vertices follow their bones), 1 the box is valid.
  int boundsKind;
  VEC3F boundsMin;
  VEC3F boundsMax;
};

inline ModelBasePosition* ModelBaseFramePosition(const ModelBaseFrame* frame, int i) {
  return reinterpret_cast<ModelBasePosition*>(static_cast<unsigned char*>(frame->positions) +
                                              static_cast<size_t>(i) * frame->positionStride);
}

// ---- materials and textures ------------------------------------------------------------------

struct ModelBaseTextureLayer {
  int texture;  // texture index of the base
  int blend;    // blend value of the layer
};

// Material types.
enum ModelMaterialType : int {
  MODEL_MATERIAL_NORMAL = 0,
  MODEL_MATERIAL_TOON = 1,
  MODEL_MATERIAL_TOON2 = 2,
};

// The three texture layer lists of a material.
enum ModelMaterialLayerList : int {
  MODEL_LAYERS_DIFFUSE = 0,
  MODEL_LAYERS_SECOND = 1,      // a second colour layer (texture stage 1)
  MODEL_LAYERS_NORMAL_MAP = 2,  // a normal map (stage 2); its vertices carry tangents
};

struct ModelBaseMaterial {
  const char* name;
  int type;  // ModelMaterialType
  ModelColorF diffuse;
  ModelColorF ambient;
  ModelColorF specular;
  ModelColorF emissive;
  float power;
  int layerCount[3];
  ModelBaseTextureLayer* layers[3];  // layerCount[k] entries each (null when 0)
  int rampTexture[2];                // diffuse and specular ramp textures, -1 when none
  int rampBlend[2];
  float outline[2];
  int extra[4];        // passed through from the read model
  int drawBlendMode;   // 0 none, 1 alpha, 2 additive, 4 multiply, ... (model drawing)
  int drawBlendParam;  // 0 to 255
};

struct ModelBaseTexture {
  const char* name;
  const char* colorPath;  // relative to the base's folder; null when none
  const char* alphaPath;  // null when none
  // The file bytes as read (own allocations, kept to rebuild the graph after a device loss).
  void* colorFile;
  int colorFileSize;
  void* alphaFile;
  int alphaFileSize;
  int graph;  // graph handle, -1 when none
  int width, height;
  int addressU, addressV;  // texture address modes (1 wrap, 2 mirror, 3 clamp, 4 border)
  int filter;              // 0 point, 1 linear, 2 anisotropic
  int semiTransparent;     // semi-transparency kind found when loading (0 opaque)
  int bumpFlag;            // the colour image is a height map to turn into a normal map
  float bumpScale;
  int turnFlag;            // turn the images by 180 degrees
  int noAlphaFlag;         // a 32-bit image whose alpha bytes are all 0 has no alpha
  int isMovie;
};

// ---- meshes and triangle lists ---------------------------------------------------------------

// A mesh vertex: indices into its frame's position and normal tables, colours, and
// ModelBaseMesh::uvSetCount (u, v) pairs. Entries are ModelBaseMesh::vertexStride bytes apart.
struct ModelBaseMeshVertex {
  int position;
  int normal;
  uint8_t diffuse[4];   // blue, green, red, alpha
  uint8_t specular[4];  // blue, green, red, alpha
  int positionFlag;     // the reader's per-position flag (outline flag); 0 normally
  float uv[1][2];       // really uvSetCount pairs
};
inline int ModelBaseMeshVertexStride(int uvSetCount) {
  return static_cast<int>(offsetof(ModelBaseMeshVertex, uv)) + 8 * uvSetCount;
}

struct ModelBaseTriangle {
  int skinType;   // ModelSkinType
  int boneGroup;  // bone group number within its skin type and material
  int vertex[3];  // mesh vertex indices
};

struct ModelBaseTriangleList;

struct ModelBaseMesh {
  ModelBaseFrame* frame;
  int material;     // material index
  int visible;      // 1 by default (a model's mesh starts with this visibility)
  int backCulling;  // 1 by default; 0 for the translucent-material meshes
  int semiTransparent;  // some vertex alpha is below 255
  int useVertexDiffuse;   // take the diffuse colour from the vertices instead of the material
  int useVertexSpecular;  // likewise for the specular colour
  int uvSetCount;         // at least 1
  int vertexCount;
  int vertexStride;  // ModelBaseMeshVertexStride(uvSetCount)
  void* vertices;    // vertexCount entries of vertexStride bytes
  int triangleCount;
  ModelBaseTriangle* triangles;
  int triangleListCount;
  ModelBaseTriangleList* triangleLists;  // the first of triangleListCount consecutive lists
  int shaped;  // a shape moves some of its vertices
};

inline ModelBaseMeshVertex* ModelBaseMeshVertexAt(const ModelBaseMesh* mesh, int i) {
  return reinterpret_cast<ModelBaseMeshVertex*>(static_cast<unsigned char*>(mesh->vertices) +
                                                static_cast<size_t>(i) * mesh->vertexStride);
}

// Vertex data layouts of a triangle list (16-byte aligned, `vertexStride` bytes a vertex):
//
//   rigid (32):       float position x, y, z, 1; normal x, y, z, 0
//   four bones (48):  float weights 1-4; position x, y, z, 1; normal x, y, z;
//                     bone indices 1-4 as bytes (into the list's bone table)
//   eight bones (64): float weights 1-8; normal x, y, z; bone indices 1-4 as bytes;
//                     position x, y, z; bone indices 5-8 as bytes
//   software:         float position x, y, z, 1; normal x, y, z, 0; then `maxBones` slots
//                     (int32 skin bone record index, float weight), unused (-1, 0); stride
//                     ModelSoftwareVertexStride(maxBones)
//
// Unused weight slots of the four- and eight-bone layouts hold weight 0 and index 0.
struct ModelRigidVertex {
  float position[4];
  float normal[4];
};
struct ModelSkin4Vertex {
  float weights[4];
  float position[4];
  float normal[3];
  uint8_t bones[4];
};
struct ModelSkin8Vertex {
  float weights[8];
  float normal[3];
  uint8_t bones[4];
  float position[3];
  uint8_t bones2[4];
};
struct ModelSoftwareInfluence {
  int32_t skinBone;  // skin bone record of the base, -1 when unused
  float weight;
};
struct ModelSoftwareVertex {
  float position[4];
  float normal[4];
  ModelSoftwareInfluence influences[1];  // really maxBones entries
};
static_assert(sizeof(ModelRigidVertex) == 32 && sizeof(ModelSkin4Vertex) == 48 &&
                  sizeof(ModelSkin8Vertex) == 64,
              "triangle-list vertex layouts are fixed");
inline int ModelSoftwareVertexStride(int maxBones) { return (8 * maxBones + 47) / 16 * 16; }
inline int ModelListVertexStride(int skinType, int maxBones) {
  switch (skinType) {
    case MODEL_SKIN_RIGID: return 32;
    case MODEL_SKIN_FOUR: return 48;
    case MODEL_SKIN_EIGHT: return 64;
    default: return ModelSoftwareVertexStride(maxBones);
  }
}

struct ModelBaseTriangleList {
  ModelBaseMesh* mesh;
  int skinType;      // ModelSkinType
  int maxBones;      // software lists: influence slots per vertex
  int vertexStride;  // ModelListVertexStride
  int vertexCount;
  // Bone table of hardware-skinned lists: skin bone record indices, unused entries -1.
  int boneCount;
  int bones[kModelMaxListBones];
  int* meshVertices;  // list vertex -> mesh vertex (vertexCount entries)
  // vertexCount x vertexStride bytes, 16-byte aligned: carved by the builder from the vertex
  // block, filled by ModelBaseFinish (ModelBaseListVertexBytes gives the carve sizes).
  void* vertexData;
  int indexCount;  // below 65500
  uint16_t* indices;
  // The triangles whose three vertices have positionFlag 0: room for indexCount entries
  // carved by the builder (or null: no outline list), filled by ModelBaseFinish.
  int outlineIndexCount;
  uint16_t* outlineIndices;
  // Place in the base's vertex buffers (model drawing): pair -1 when drawn from memory.
  int bufferGroup;
  int bufferPair;
  int bufferFirstVertex;
  int bufferFirstIndex;
};

// ---- skin bones, shapes, physics -------------------------------------------------------------

struct ModelBaseSkinBoneUser {
  int frame;  // the mesh frame that uses the record
  int slot;   // the influence number in that frame
};

struct ModelBaseSkinBone {
  // The inverse bind pose of the bone frame relative to the mesh's frame: a position of the
  // mesh (in its frame's space) times offset times the bone frame's world matrix is the
  // skinned world position.
  MAT43F offset;
  int offsetIsTranslation;  // offset is the identity apart from its translation
  int boneFrame;
  int userCount;
  ModelBaseSkinBoneUser* users;
};

struct ModelBaseShapeVertex {
  int meshVertex;
  VEC3F positionOffset;
  VEC3F normalOffset;
};

struct ModelBaseShape {
  const char* name;
  ModelBaseFrame* frame;
  ModelBaseMesh* mesh;
  int vertexCount;
  ModelBaseShapeVertex* vertices;
};

// Physics records are kept (and ignored by this runtime); their bytes are the reader's.
struct ModelBasePhysicsBody {
  const char* name;
  int frame;
  int dataSize;
  const void* data;
};
struct ModelBasePhysicsJoint {
  const char* name;
  int body[2];
  int dataSize;
  const void* data;
};

// ---- animation -------------------------------------------------------------------------------

struct ModelBaseAnim;

struct ModelBaseAnimSet {
  const char* name;
  int index;
  float totalTime;
  int animCount;
  ModelBaseAnim* anims;  // the first of animCount consecutive animations
  int additive;          // values are added to the frame's default transform
  int poseInterpolation;  // interpolate whole rotations (element-wise matrices)
};

struct ModelBaseKeySet;

struct ModelBaseAnim {
  ModelBaseAnimSet* set;
  int targetFrame;  // frame index, -1 when none
  float length;
  int keySetCount;
  ModelBaseKeySet* keySets;  // the first of keySetCount consecutive key sets
};

struct ModelBaseKeySet {
  int kind;      // ModelKeyKind
  int target;    // ModelKeyTarget
  int timeMode;  // ModelKeyTimeMode
  int keyCount;  // at least 1
  float startTime;     // uniform times
  float step;          // uniform times
  const float* times;  // per-key times: keyCount ascending times; null for uniform times
  const float* values;  // keyCount values of ModelKeyValueBytes(kind) bytes each
  int shapeIndex;       // target 18: the index of the shape within the target frame
};

// ---- the base --------------------------------------------------------------------------------

struct ModelBase {
  HandleHeader header;  // handle record header; the record is the handle's

  // Instances made from this base, newest first, and the use count (the base is freed when
  // it drops to 0).
  Model* firstInstance;
  Model* lastInstance;
  int instanceCount;
  int useCount;

  const char* name;        // base name: file name without folder and extension
  const char* fileName;    // as given to the load
  const char* folderPath;  // full path ending in "/", or ""

  int frameCount;
  ModelBaseFrame* frames;  // depth-first order
  int rootFrameCount;
  ModelBaseFrame* firstRootFrame;
  ModelBaseFrame* lastRootFrame;

  int meshCount;
  ModelBaseMesh* meshes;
  int triangleListCount;
  ModelBaseTriangleList* triangleLists;
  int materialCount;
  ModelBaseMaterial* materials;
  int textureCount;
  ModelBaseTexture* textures;
  int skinBoneCount;
  ModelBaseSkinBone* skinBones;
  int shapeCount;
  ModelBaseShape* shapes;
  int shapeVertexCount;
  ModelBaseShapeVertex* shapeVertices;
  int physicsBodyCount;
  ModelBasePhysicsBody* physicsBodies;
  int physicsJointCount;
  ModelBasePhysicsJoint* physicsJoints;
  int animSetCount;
  ModelBaseAnimSet* animSets;
  int animCount;
  ModelBaseAnim* anims;
  int keySetCount;
  ModelBaseKeySet* keySets;
  // For set s and frame f, the animation of s that targets f (or null):
  // animByFrame[s * frameCount + f].
  ModelBaseAnim** animByFrame;

  // Totals for sizing instances and vertex buffers.
  int rigidVertexCount, rigidIndexCount;
  int skin4VertexCount, skin4IndexCount;
  int skin8VertexCount, skin8IndexCount;
  int softwareVertexCount, softwareIndexCount;
  int triangleCount;

  float physicsGravity;  // -122.5 unless the load gave its own

  // Bind-pose bounding box of the whole model (world space of the bind pose), made on first
  // need (ModelBaseBounds).
  int boundsReady;
  VEC3F boundsMin;
  VEC3F boundsMax;

  ModelBaseBufferSet* buffers;  // null while the lists draw from memory
  int buffersReady;

  int asyncLoad;  // the load that made the base was asynchronous

  // The two blocks (ModelBaseAllocateBlocks) and how much of each is handed out.
  unsigned char* dataBlock;
  size_t dataBlockSize, dataBlockUsed;
  unsigned char* vertexBlock;
  size_t vertexBlockSize, vertexBlockUsed;
};

// Array counts and variable byte totals of a base, for ModelBaseAllocateBlocks.
struct ModelBaseCounts {
  int frames, meshes, triangleLists, materials, textures, skinBones, shapes, shapeVertices,
      physicsBodies, physicsJoints, animSets, anims, keySets;
  // Bytes the builder will take with ModelBaseCarveData (names, key times and values, mesh
  // vertices, triangles, list-to-mesh vertex tables, bone user lists, dependant lists,
  // material layers, physics data). Every carve rounds up to 16 bytes: count each piece so.
  size_t dataBytes;
  // Bytes the builder will take with ModelBaseCarveVertex: position and normal tables,
  // triangle-list vertex data and indices, each rounded up to 16 bytes.
  size_t vertexBytes;
};

// Rounds a carve size up the way the carve functions do.
inline size_t ModelBaseCarveSize(size_t bytes) { return (bytes + 15) / 16 * 16; }
// The vertex-block bytes of one triangle list: its vertex data, its indices and its outline
// indices, each carved on its own.
inline size_t ModelBaseListVertexBytes(int skinType, int maxBones, int vertexCount, int indexCount) {
  return ModelBaseCarveSize(static_cast<size_t>(ModelListVertexStride(skinType, maxBones)) * vertexCount) +
         2 * ModelBaseCarveSize(sizeof(uint16_t) * static_cast<size_t>(indexCount));
}

// Allocates the data block (fixed arrays plus counts.dataBytes) and the vertex block
// (counts.vertexBytes), both zero-filled, sets every array pointer and count of the base,
// links each frame to the base and gives every frame index, every texture graph -1, every
// list buffer pair -1. Returns 0, or -1 (nothing allocated) when memory runs out.
int ModelBaseAllocateBlocks(ModelBase* base, const ModelBaseCounts& counts);
// The next `bytes` (rounded up to 16) of the data or vertex block, 16-byte aligned and zero;
// null when the block's reserve is exhausted (a sizing fault of the builder) or bytes is 0.
void* ModelBaseCarveData(ModelBase* base, size_t bytes);
void* ModelBaseCarveVertex(ModelBase* base, size_t bytes);
// A copy of text in the data block (null for a null text; "" when the block is exhausted).
const char* ModelBaseCopyName(ModelBase* base, const char* text);
// Frees the two blocks and clears the arrays (the textures' graphs and file bytes are the
// caller's, see ModelBaseRelease in model/model_base_build.h).
void ModelBaseFreeBlocks(ModelBase* base);
