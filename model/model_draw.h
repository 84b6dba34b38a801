// Model drawing: per-model draw, the user-shader switch, and the vertex buffers of the bases.
#pragma once

#include "model/model.h"

// Draws a model: 0 (also when hidden), -1 on a bad handle or an allocation failure.
int ModelDraw(int modelHandle);
// The use-user-shaders-for-models switch (any non-zero value turns it on).
int ModelSetUseUserShaders(int flag);
int ModelGetUseUserShaders();

// Vertex and index buffers of a base (device loss and restore go through these).
int ModelSetUpBaseBuffers(ModelBase* base);
void ModelReleaseBaseBuffers(ModelBase* base);
int ModelSetUpAllBaseBuffers();
int ModelReleaseAllBaseBuffers();
// The draw system's own objects (default textures, mesh lists), at model-system shut-down.
void ModelDrawTerminate();
// Puts the library-wide model settings back (model-system start-up).
void ModelSystemResetSettings();

// A record of what model drawing submitted, for tests: one entry per triangle list drawn.
struct ModelDrawTraceEntry {
  int mesh;          // base mesh index
  int list;          // base triangle-list index
  int path;          // 0 user shaders, 1 default model shaders, 2 fixed function (CPU skinning for skinned lists)
  int pass;          // 0 opaque, 1 semi-transparent
  int registerCount; // vertex float registers written from 94 (shader paths)
  int fromBuffer;    // drawn from the base's vertex buffers
};
// Starts recording (clearing earlier entries) or stops it; the entries stay readable.
void ModelDrawTraceEnable(bool on);
int ModelDrawTraceCount();
const ModelDrawTraceEntry* ModelDrawTraceAt(int index);
