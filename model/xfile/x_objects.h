// The DirectX model file's object tree: the token reader over the text or binary form, one
// XObject per object of the file with the data of its template, and the parse that builds the
// tree. Every array of the tree comes from the read model's pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/read_model.h"

// ---- templates --------------------------------------------------------------------------------

enum XTemplate {
  kXNone = 0,
  kXCoords2d = 2,
  kXMatrix4x4 = 3,
  kXColorRGBA = 4,
  kXColorRGB = 5,
  kXMaterial = 6,
  kXTextureFilename = 7,
  kXMeshFace = 8,
  kXMeshTextureCoords = 9,
  kXMeshNormals = 10,
  kXMeshMaterialList = 11,
  kXIndexedColor = 12,
  kXMeshVertexColors = 13,
  kXMesh = 14,
  kXFrameTransformMatrix = 15,
  kXFrame = 16,
  kXFloatKeys = 17,
  kXTimedFloatKeys = 18,
  kXAnimationKey = 19,
  kXAnimationOption = 20,
  kXAnimation = 21,
  kXAnimationSet = 22,
  kXSkinMeshHeader = 23,
  kXSkinWeights = 24,
  kXTemplateSlots = 29,
};
// The template's slot for a keyword (whole keyword, ASCII letters of either case), 0 when none.
int XFindTemplate(const char* keyword, size_t length);
const char* XTemplateName(int slot);

constexpr int kXMaxFaceCorners = 32;
constexpr int kXMaxDepth = 64;

// Faces as one offset table: face f has corners index[start[f]] .. index[start[f + 1] - 1].
struct XFaces {
  int count;
  int* start;  // count + 1 entries
  int* index;
  int triangleCount;
};

struct XObject;
struct XReference {
  const char* name;
  XObject* object;  // null until resolved (or when resolution failed)
};

// The collect stage's lists of related objects.
struct XObjectList {
  int count;
  XObject** items;
};

struct XObject {
  int templ;
  const char* name;
  XObject* parent;
  XObject* firstChild;
  XObject* lastChild;
  XObject* nextSibling;
  XObject* nextObject;  // creation order
  int refCount, refCapacity;
  XReference* refs;

  // Template data.
  float floats[16];  // Material: face colour 4, power, specular 3, emissive 3; matrix 16
  const char* text;  // TextureFilename: the name; SkinWeights: the target frame name
  int count;         // positions, coordinates, normals, colours, weights, keys
  float* values;     // positions / normals / (u, v) pairs / colours (r, g, b, a) / weights
  int* indices;      // material indices / colour vertex indices / weight vertex indices
  int materialCount;  // MeshMaterialList: the count read; AnimationKey: the key type
  XFaces faces;      // Mesh, MeshNormals, MeshFace
  // AnimationKey: per key its time, value count and values.
  int* keyTimes;
  int* keyValueCounts;
  float** keyValues;

  // Collected links.
  const char* textureName;  // Material
  XObjectList materials;    // MeshMaterialList
  XObject* vertexColors;    // Mesh
  XObject* textureCoords;
  XObject* normals;
  XObject* materialList;
  XObjectList skinWeights;
  XObject* matrix;          // Frame
  XObjectList meshes;
  XObjectList keys;         // Animation
  XObject* targetFrame;     // Animation
  XObjectList anims;        // AnimationSet
  int targetFrameIndex;     // SkinWeights: read-model frame index, -1 when none
  XObject* targetFrameObject;
  ReadFrame* readFrame;     // Frame: the read-model frame it became
  ReadFrame* meshFrame;     // Mesh: the frame of its own name, when it has one
  ReadMaterial* readMaterial;  // Material: the read-model material it became
  float length;             // Animation, AnimationSet
  int taken;                // its arrays went to a read-model mesh (a second use copies)
};

struct XTree {
  ReadModelPool* pool;
  XObject* root;
  XObject* first;
  XObject* last;
  int objectCount;
  // Distinct texture names (exact comparison).
  int textureNameCount, textureNameCapacity;
  const char** textureNames;
};

// Parses the file bytes (header included) into the tree. Returns 0, -1 after logging, or -2
// when the bytes are not a DirectX model file (no log line).
int XParse(const uint8_t* data, size_t size, XTree* tree);
// Fills the read model from the tree. Returns 0 or -1 after logging.
int XCollect(XTree* tree, ReadModel* model);
