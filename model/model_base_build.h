// Model base handles and the base-level steps after a read model has been packed into a base.
//
// The conversion of a read model (model/convert.h) calls, in this order:
//   handle = ModelBaseCreateHandle();  base = ModelBaseLookup(handle, true);
//   ModelBaseAllocateBlocks(base, counts); ... fill everything (ModelLoadTexture per texture)
//   ModelBaseFinish(base, request)  -> bind pose, position optimisation (merge setting),
//                                      normal recreation (recreate setting), tangents for
//                                      normal-map meshes, every triangle list's vertex data
//                                      and outline indices, frame bounding boxes
// and on any failure ModelBaseDeleteHandle(handle), which frees whatever was made.
#pragma once

#include "model/model_base.h"
#include "model/model_load.h"

// A new model base handle with a zero record (useCount 0: the first model raises it), or -1 (the model system is not
// started, or the table is full; logged by the handle manager).
int ModelBaseCreateHandle();
// The record of a base handle, or null. acceptLoading: a base still loading is returned too.
ModelBase* ModelBaseLookup(int handle, bool acceptLoading = false);
// Drops one use of the base; at 0 the handle is deleted and the base released (vertex
// buffers, texture graphs and kept file bytes, the two blocks). Returns 0 or -1.
int ModelBaseDeleteHandle(int handle);

// The steps after the conversion has filled the base (see above). Returns 0, or -1 after
// logging the allocation failure.
int ModelBaseFinish(ModelBase* base, const ModelLoadRequest* request);

// Bind pose alone: every frame's local-transform kind, local matrix, bind world and inverse.
void ModelBaseComputeBindPose(ModelBase* base);
// Every triangle list's vertex data (the layouts of model_base.h) and outline indices, from
// the mesh vertices and the frames' position and normal tables; returns 0 or -1.
int ModelBaseBuildListVertexData(ModelBase* base);
// Every frame's bind-pose bounding box (ModelBaseFrame::boundsKind).
void ModelBaseComputeFrameBounds(ModelBase* base);
// The bind-pose box of the whole model, computed on first need.
void ModelBaseBounds(ModelBase* base, VEC3F* minimum, VEC3F* maximum);
// The set index of the animation set named `name` (exact comparison), or -1.
int ModelBaseFindAnimSet(const ModelBase* base, const char* name);
