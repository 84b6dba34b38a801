// The public model functions of placement, appearance, frames and animation.
#include <cstring>

#include "kylib/model.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model/model_draw.h"
#include "model/model_math.h"

// Turns integer model handles into checked pointers, then reads or writes the state of one model
// instance or forwards the request to the drawing and animation code. Setters store their value at
// once; those for placement, colour scales, opacity and frame state also raise a dirty mark, so
// the derived matrices and colours are worked out later. Matrix getters therefore run
// ModelUpdateFrames before they read. Names, counts and the frame hierarchy come from the base,
// which instances share, while placement, visibility and opacity belong to the instance.
int ModelSetAttachBlendRate(int modelHandle, int attachIndex, float rate, int frameIndex, int withChildren);
float ModelGetAttachBlendRate(int modelHandle, int attachIndex, int frameIndex);
float ModelGetAttachTime(int modelHandle, int attachIndex);
float ModelGetAttachTotalTime(int modelHandle, int attachIndex);

namespace {

// A handle counts as live only once its model has a base, so a handle that was created but not yet
// filled is refused. Callers dereference m->base without a check of their own and rely on this.
Model* Live(int handle) {
  Model* m = ModelLookup(handle);
  return m && m->base ? m : nullptr;
}

// Valid frames run from 0 to frameCount - 1. The optional model pointer is written only on
// success, so callers must test the returned frame before they use it.
ModelFrame* LiveFrame(int handle, int frame, Model** model = nullptr) {
  Model* m = Live(handle);
  if (!m || frame < 0 || frame >= m->base->frameCount) return nullptr;
  if (model) *model = m;
  return &m->frames[frame];
}

// Every setter that changes an input of the model matrix must end here. Without both flag changes,
// matrices computed from the old placement would still count as current.
void Placed(Model* m) {
  m->matrixDirty = 1;
  m->matricesReady = 0;
}

// The colour scales lie in one float array, four per block: block 0 diffuse, 1 ambient, 2
// specular, 3 emissive. Block 2, for example, writes floats 8 to 11. The block number is not
// checked, so callers must pass 0 to 3.
int SetScale4(int handle, int block, float r, float g, float b, float a) {
  Model* m = Live(handle);
  if (!m) return -1;
  float* s = m->colorScale + block * 4;
  s[0] = r, s[1] = g, s[2] = b, s[3] = a;
  // Passing -1 marks the colours of the whole model, where the frame setters below pass a frame
  // index.
  ModelMarkColorsDirty(m, -1);
  return 0;
}

MAT44F Identity44() {
  MAT44F r{};
  r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
  return r;
}

}  // namespace

int MV1DeleteModel(int model) { return ModelDelete(model); }
int MV1InitModel() { return ModelDeleteAll(); }

// Makes another instance of the same base instead of copying the source. Only the base handle is
// passed on, so the source's position, colour scales and attached animations are not carried over
// here.
int MV1DuplicateModel(int srcModel) {
  Model* src = Live(srcModel);
  if (!src) return -1;
  int handle = ModelCreateHandle();
  if (handle < 0) return -1;
  if (ModelCreateFromBase(handle, src->baseHandle, 0) < 0) {
    // The handle already exists at this point and must be given back, or it would stay allocated
    // without a usable model.
    ModelDelete(handle);
    return -1;
  }
  return handle;
}

int MV1DrawModel(int model) { return ModelDraw(model); }
int MV1SetUseUserShader(int flag) { return ModelSetUseUserShaders(flag); }

int MV1SetPosition(int model, VEC3F position) {
  Model* m = Live(model);
  if (!m) return -1;
  m->translation = position;
  Placed(m);
  return 0;
}
VEC3F MV1GetPosition(int model) {
  Model* m = Live(model);
  // The failure value is also a legal position, so a caller cannot tell a dead handle from a model
  // placed at (-1, -1, -1).
  return m ? m->translation : VEC3F{-1, -1, -1};
}
int MV1SetScale(int model, VEC3F scale) {
  Model* m = Live(model);
  if (!m) return -1;
  m->scale = scale;
  Placed(m);
  return 0;
}
VEC3F MV1GetScale(int model) {
  Model* m = Live(model);
  return m ? m->scale : VEC3F{-1, -1, -1};
}
int MV1SetRotationXYZ(int model, VEC3F angles) {
  Model* m = Live(model);
  if (!m) return -1;
  m->rotation = angles;
  // The stored angles and the mode are set together, so that the angles are the rotation in force
  // whatever mode was selected before.
  m->rotationMode = 0;
  Placed(m);
  return 0;
}
VEC3F MV1GetRotationXYZ(int model) {
  Model* m = Live(model);
  return m ? m->rotation : VEC3F{-1, -1, -1};
}
int MV1SetMatrix(int model, MAT44F matrix) {
  Model* m = Live(model);
  if (!m) return -1;
  // Only the 4 x 3 part is kept; the last column of the argument is dropped, as it is taken to be
  // (0, 0, 0, 1).
  m->userMatrix = Mat43FromMat44(matrix);
  m->userMatrixSet = 1;
  Placed(m);
  return 0;
}
int MV1ResetMatrix(int model) {
  Model* m = Live(model);
  if (!m) return -1;
  // Clearing the flag is enough: position, scale and rotation were never overwritten by
  // MV1SetMatrix and apply again.
  m->userMatrixSet = 0;
  Placed(m);
  return 0;
}
MAT44F MV1GetMatrix(int model) {
  Model* m = Live(model);
  if (!m) return Identity44();
  // Setters only mark the matrix as stale, so it has to be brought up to date before it is read.
  ModelUpdateFrames(m);
  return Mat44FromMat43(m->matrix);
}

int MV1SetVisible(int model, int visible) {
  Model* m = Live(model);
  if (!m) return -1;
  m->visible = visible ? 1 : 0;
  return 0;
}
int MV1GetVisible(int model) {
  Model* m = Live(model);
  return m ? m->visible : -1;
}

int MV1SetDifColorScale(int model, float r, float g, float b, float a) { return SetScale4(model, 0, r, g, b, a); }
int MV1SetAmbColorScale(int model, float r, float g, float b, float a) { return SetScale4(model, 1, r, g, b, a); }
int MV1SetSpcColorScale(int model, float r, float g, float b, float a) { return SetScale4(model, 2, r, g, b, a); }
int MV1SetEmiColorScale(int model, float r, float g, float b, float a) { return SetScale4(model, 3, r, g, b, a); }
int MV1SetOpacityRate(int model, float rate) {
  Model* m = Live(model);
  if (!m) return -1;
  m->opacity = rate;
  ModelMarkColorsDirty(m, -1);
  return 0;
}
float MV1GetOpacityRate(int model) {
  Model* m = Live(model);
  return m ? m->opacity : -1.0f;
}

int MV1SetUseZBuffer(int model, int on) {
  Model* m = Live(model);
  if (!m) return -1;
  m->zEnable = on ? 1 : 0;
  return 0;
}
int MV1SetWriteZBuffer(int model, int on) {
  Model* m = Live(model);
  if (!m) return -1;
  m->zWrite = on ? 1 : 0;
  return 0;
}
int MV1SetZBufferCmpType(int model, int func) {
  Model* m = Live(model);
  // A value outside 1 to 8 is refused and the previous comparison stays in force.
  if (!m || func < 1 || func > 8) return -1;
  m->zFunc = func;
  return 0;
}
int MV1SetZBias(int model, int bias) {
  Model* m = Live(model);
  if (!m) return -1;
  m->zBias = bias;
  return 0;
}
int MV1SetTextureSampleFilterMode(int model, int mode) {
  Model* m = Live(model);
  if (!m || mode < 0 || mode > 2) return -1;
  m->textureFilter = mode;
  return 0;
}
int MV1SetFaceCullingReverse(int model, int reverse) {
  Model* m = Live(model);
  if (!m) return -1;
  m->culling = reverse ? 1 : 0;
  return 0;
}

int MV1GetFrameNum(int model) {
  Model* m = Live(model);
  return m ? m->base->frameCount : -1;
}
int MV1SearchFrame(int model, const char* frameName) {
  Model* m = Live(model);
  if (!m || !frameName) return -1;
  // Names are compared exactly, including case. With duplicate names the lowest index wins, and
  // unnamed frames are skipped.
  for (int i = 0; i < m->base->frameCount; ++i)
    if (m->base->frames[i].name && std::strcmp(m->base->frames[i].name, frameName) == 0) return i;
  return -1;
}
const char* MV1GetFrameName(int model, int frame) {
  ModelFrame* f = LiveFrame(model, frame);
  return f ? f->baseFrame->name : nullptr;
}
int MV1GetFrameParent(int model, int frame) {
  ModelFrame* f = LiveFrame(model, frame);
  // Two negative results are kept apart: -2 for a bad model or frame, -1 for a valid frame without
  // a parent.
  if (!f) return -2;
  return f->baseFrame->parent ? f->baseFrame->parent->index : -1;
}
MAT44F MV1GetFrameLocalWorldMatrix(int model, int frame) {
  Model* m = nullptr;
  ModelFrame* f = LiveFrame(model, frame, &m);
  if (!f) return Identity44();
  ModelUpdateFrames(m);
  return Mat44FromMat43(f->world);
}
int MV1SetFrameUserLocalMatrix(int model, int frame, MAT44F matrix) {
  Model* m = nullptr;
  ModelFrame* f = LiveFrame(model, frame, &m);
  if (!f) return -1;
  f->userLocal = Mat43FromMat44(matrix);
  f->userLocalSet = 1;
  // The model matrix itself is unchanged, so just this frame is marked instead of going through
  // Placed.
  ModelMarkFrameDirty(m, frame);
  return 0;
}
int MV1ResetFrameUserLocalMatrix(int model, int frame) {
  Model* m = nullptr;
  ModelFrame* f = LiveFrame(model, frame, &m);
  if (!f) return -1;
  f->userLocalSet = 0;
  ModelMarkFrameDirty(m, frame);
  return 0;
}
int MV1SetFrameVisible(int model, int frame, int visible) {
  Model* m = nullptr;
  ModelFrame* f = LiveFrame(model, frame, &m);
  if (!f) return -1;
  f->visible = visible ? 1 : 0;
  // Frame visibility goes through the colour dirty mark, unlike the visibility of a model or a
  // mesh, which is only stored.
  ModelMarkColorsDirty(m, frame);
  return 0;
}
int MV1GetFrameVisible(int model, int frame) {
  ModelFrame* f = LiveFrame(model, frame);
  return f ? f->visible : -1;
}
int MV1SetFrameOpacityRate(int model, int frame, float rate) {
  Model* m = nullptr;
  ModelFrame* f = LiveFrame(model, frame, &m);
  if (!f) return -1;
  f->opacity = rate;
  ModelMarkColorsDirty(m, frame);
  return 0;
}
int MV1GetMeshNum(int model) {
  Model* m = Live(model);
  return m ? m->base->meshCount : -1;
}
int MV1SetMeshVisible(int model, int mesh, int visible) {
  Model* m = Live(model);
  if (!m || mesh < 0 || mesh >= m->base->meshCount) return -1;
  m->meshes[mesh].visible = visible ? 1 : 0;
  return 0;
}

int MV1GetAnimNum(int model) {
  Model* m = Live(model);
  return m ? m->base->animSetCount : -1;
}
const char* MV1GetAnimName(int model, int animIndex) {
  Model* m = Live(model);
  if (!m || animIndex < 0 || animIndex >= m->base->animSetCount) return nullptr;
  return m->base->animSets[animIndex].name;
}
int MV1GetAnimIndex(int model, const char* animName) {
  Model* m = Live(model);
  return m ? ModelBaseFindAnimSet(m->base, animName) : -1;
}
float MV1GetAnimTotalTime(int model, int animIndex) { return ModelGetAnimTotalTime(model, animIndex); }
int MV1AttachAnim(int model, int animIndex, int animSrcModel, int nameCheck) {
  return ModelAttachAnim(model, animIndex, animSrcModel, nameCheck);
}
int MV1DetachAnim(int model, int attachIndex) { return ModelDetachAnim(model, attachIndex); }
int MV1SetAttachAnimTime(int model, int attachIndex, float time) { return ModelSetAttachTime(model, attachIndex, time); }
float MV1GetAttachAnimTime(int model, int attachIndex) { return ModelGetAttachTime(model, attachIndex); }
float MV1GetAttachAnimTotalTime(int model, int attachIndex) { return ModelGetAttachTotalTime(model, attachIndex); }
int MV1SetAttachAnimBlendRate(int model, int attachIndex, float rate) {
  // Frame -1 with no children addresses the attachment as a whole rather than a single frame.
  return ModelSetAttachBlendRate(model, attachIndex, rate, -1, 0);
}
float MV1GetAttachAnimBlendRate(int model, int attachIndex) { return ModelGetAttachBlendRate(model, attachIndex, 0); }
int MV1SetAttachAnimBlendRateToFrame(int model, int attachIndex, int frame, float rate, int setChild) {
  // Negative frames must stop here, because -1 is the value MV1SetAttachAnimBlendRate passes for
  // the whole model; a failed frame search handed on would otherwise change every frame.
  if (frame < 0) return -1;
  return ModelSetAttachBlendRate(model, attachIndex, rate, frame, setChild);
}
