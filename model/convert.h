// Conversion of a read model into model base data: the read model is prepared (keys,
// triangulation, vertex merging, normals), its triangles are classed by how many bones move
// their corners and grouped so that one draw never needs more than 54 bone matrices, cut into
// triangle lists of 16-bit indices, and everything is packed into a new model base.
//
// Skin types of triangles: 0 no bone; 1 up to 4 bones on a corner; 2 up to 8; 3 more (CPU).
// Triangles without influences inside skinned meshes go to a rigid list of their mesh. Lists
// hold fewer than 65500 indices: a list is closed before it would reach that count, the same
// bound the bone groups keep. A material that would need more than 128 bone groups of one
// skin type sends its further triangles to the CPU path.
#pragma once

#include "model/model_load.h"
#include "model/read_model.h"

// Converts `model` into a new model base. Returns the base handle, or -1 after logging the
// reason (no base is left behind). The read model is changed by the preparation steps and
// stays the caller's to release.
int ConvertReadModel(const ModelLoadRequest* request, ReadModel* model);

// The DirectX reader as a model file reader of the loader: reads request->data as a DirectX
// model file and converts it. Returns the base handle; -1 without a log line when the bytes
// are not a DirectX model file, -1 after logging any other failure.
int LoadXModelToModelBase(const ModelLoadRequest* request);
