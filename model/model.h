// Model instances: a Model is the handle an application holds, an instance of one ModelBase
// with its own placement, frame matrices, attached animations and draw settings.
//
// Matrices are computed lazily: every change (placement, attachment, play time, blend rate,
// user matrix) marks what it touches, and ModelUpdateFrames brings the frame world matrices and
// skin matrices up to date when the model is drawn or a frame matrix is asked for.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "model/model_base.h"

struct Model;
struct ModelMesh;

// Result flags of an evaluated animation.
enum ModelAnimResultFlags : int {
  MODEL_RESULT_TRANSLATE = 1,
  MODEL_RESULT_SCALE = 2,
  MODEL_RESULT_ANGLES = 4,
  MODEL_RESULT_QUATERNION_X = 8,  // quaternion of kind 0
  MODEL_RESULT_MATRIX = 16,       // a whole local matrix (pose method)
  MODEL_RESULT_QUATERNION = 32,   // quaternion of kind 7
};

// The evaluated state of one animation of an attached set.
struct ModelAnimState {
  const ModelBaseAnim* anim;
  VEC3F translation;
  VEC3F scale;
  VEC3F rotation;
  int rotationOrder;
  float quaternion[4];  // x, y, z, w
  float preRotation[4];
  int quaternionKind;   // MODEL_KEY_QUATERNION_X or MODEL_KEY_QUATERNION
  int flags;            // ModelAnimResultFlags
  MAT43F matrix;        // MODEL_RESULT_MATRIX
  int* keyIndex;        // per key set of the animation: the cached key in force, -1 at first
};

// The play state of one attachment.
struct ModelPlayState {
  const ModelBase* source;  // the base the set belongs to
  const ModelBaseAnimSet* set;
  float time;
  int evaluated;
  int animCount;
  ModelAnimState* anims;  // animCount states (one allocation with the key indices)
};

struct ModelAttachSlot {
  int inUse;
  int sourceModel;  // the model the set was taken from (the model itself when attached with -1)
  // The base of a set taken from another model's base: one use of it is held while the
  // attachment lives, so that deleting that model cannot free the keys this slot plays.
  int heldBase;     // base handle, or -1
  int setIndex;
  ModelPlayState* play;
};

// Per frame and attach slot.
struct ModelBlendEntry {
  float rate;             // 1.0 when attached
  ModelAnimState* state;  // the animation bound to this frame, or null
};

struct ModelFrame {
  Model* model;
  const ModelBaseFrame* baseFrame;
  ModelFrame* parent;
  ModelFrame* firstChild;
  ModelFrame* nextSibling;
  MAT43F world;
  MAT43F userLocal;
  int userLocalSet;
  int visible;
  float colorScale[16];  // diffuse, ambient, specular, emissive (r, g, b, a each)
  float opacity;
  // Combined down the hierarchy (ModelApplyColorUpdates).
  int combinedVisible;
  float combinedColorScale[16];
  float combinedOpacity;
  int meshCount;
  ModelMesh* meshes;
};

struct ModelMesh {
  const ModelBaseMesh* baseMesh;
  ModelFrame* frame;
  ModelBaseMaterial* material;  // the model's copy
  int visible;
  int semiTransparent;  // the pass decision of the last colour update (1: second pass)
  int passDecided;      // 0 until the pass has been decided for the current colours
};

// Per triangle list: the CPU skinning buffer, made on first use.
struct ModelListState {
  void* skinnedVertices;
  int skinnedStride;
};

// A texture as the model uses it (the base's graph unless changed per model).
struct ModelTexture {
  int graph;
  int ownsGraph;  // the model made the graph and deletes it with itself
  int addressU, addressV;
  int filter;
};

struct Model {
  HandleHeader header;
  ModelBase* base;
  int baseHandle;
  Model* prevInstance;  // in the base's instance list (newest first)
  Model* nextInstance;

  // Placement: scale x rotation (angles X, Y, Z) x translation, or a user matrix.
  VEC3F translation;
  VEC3F scale;
  VEC3F rotation;
  int rotationMode;  // 0: three angles
  int userMatrixSet;
  MAT43F userMatrix;
  MAT43F matrix;  // the model matrix
  int matrixDirty;

  int visible;
  // Draw settings.
  int zEnable, zWrite, zFunc, zBias;
  int textureFilter;
  int culling;  // 0: counter-clockwise faces culled; 1: clockwise ones
  float gravity;
  float colorScale[16];
  float opacity;

  // The instance block (one zero-filled allocation).
  void* block;
  ModelFrame* frames;
  ModelMesh* meshes;
  ModelListState* lists;
  ModelBaseMaterial* materials;
  ModelTexture* textures;
  MAT43F* skinMatrices;
  uint32_t* dirtyBits;  // needs-update table, a bit per frame
  uint32_t* colorBits;  // colour-update table (visibility and colour scales)
  int bitWords;

  // Attachments.
  int attachCapacity;
  int attachCount;
  ModelAttachSlot* attaches;
  ModelBlendEntry* blends;  // frameCount x attachCapacity, frame-major

  int matricesReady;
  int animsReady;
};

// ---- model system ----------------------------------------------------------------------------

// Registers the two handle types and builds the sine table (start-up, with a device).
int ModelSystemInitialize();
// Deletes all models and all bases, unregisters the types.
int ModelSystemTerminate();
int ModelSystemReady();
// sin(2 pi i / 65536) for i in 0..65535.
const float* ModelSineTable();

// ---- instances -------------------------------------------------------------------------------

HandleTypeTable* ModelTable();
HandleTypeTable* ModelBaseTable();
// A new model handle with an empty record, or -1.
int ModelCreateHandle();
// The record of a model handle, or null (no log line).
Model* ModelLookup(int handle, bool acceptLoading = false);
// Makes the model an instance of the base (uses one more of the base). 0 or -1.
int ModelCreateFromBase(int modelHandle, int baseHandle, int async);
int ModelDelete(int modelHandle);
int ModelDeleteAll();
// Every model, then every base (the graphics system's end).
int ModelDeleteAllWithBases();

// Attachments; -1 on a bad handle or index (no log line).
int ModelAttachAnim(int modelHandle, int setIndex, int sourceModel, int matchByName);
int ModelDetachAnim(int modelHandle, int attachIndex);
int ModelSetAttachTime(int modelHandle, int attachIndex, float time);
// The set's total time, or -1.0 on a bad handle or index.
float ModelGetAnimTotalTime(int modelHandle, int setIndex);

// Marks the frame and its descendants for a matrix update (and the model's matrices out of date).
void ModelMarkFrameDirty(Model* model, int frameIndex);
void ModelMarkAllFramesDirty(Model* model);
void ModelMarkColorsDirty(Model* model, int frameIndex);
// Evaluates pending attachments and recomputes every marked frame's world matrix and the
// skin matrices that follow it.
void ModelUpdateFrames(Model* model);
// Applies pending visibility and colour-scale changes down the hierarchy.
void ModelApplyColorUpdates(Model* model);

// ---- evaluation (model/model_anim.cpp) -------------------------------------------------------

// Sets the play time (clamped to the set's total time) and the cached key indices.
void ModelPlaySetTime(ModelPlayState* play, float time);
// Evaluates every animation of the play state at its time (fills the ModelAnimStates).
void ModelPlayEvaluate(ModelPlayState* play);
// The local matrix of an evaluated result.
MAT43F ModelAnimStateMatrix(const ModelAnimState& state);
// The default local matrix of a base frame (by its local-transform kind).
MAT43F ModelFrameDefaultLocal(const ModelBaseFrame* frame);
