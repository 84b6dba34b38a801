// Model loading: the load settings, the request every model file reader receives, and the
// texture loading that the conversion of a read model calls for each of its textures.
#pragma once

#include <cstddef>

#include "kylib/KyLib.h"
#include "model/model_base.h"

// Load settings, copied into every load request.
struct ModelLoadSettings {
  int recreateNormals;   // recompute the normals of every frame after conversion
  float smoothingAngle;  // radians; default 1.5620697 (89.5 degrees)
  int mergeVertices;     // merge equal positions before conversion, optimise after
  int physicsMode;       // PMD: 0 physics to the motion conversion, 1 none read, 2 added
  VEC3F gravityTable[256];
  int useOwnGravity;
  float gravity;
};

// The defaults above (gravity table all zero).
void ModelLoadSettingsDefault(ModelLoadSettings* settings);

// A user file-read pair (reads texture files instead of the file layer): read returns 0 and
// a block the library may keep until release is called with it; -1 when the file is missing.
struct ModelFileReadCallbacks {
  int (*read)(const char* path, void** data, int* size, void* user);
  void (*release)(void* data, void* user);
  void* user;
};

struct ModelLoadRequest {
  ModelLoadSettings settings;
  int fileAccessMode;     // the file access settings in force (disk-only mode of the layer)
  const void* data;       // the file bytes, followed by one zero byte
  size_t size;            // without the zero byte
  const char* fileName;   // as given
  const char* baseName;   // file name without folder and extension
  const char* folderPath; // full path of the file's folder, ending in "/"
  const ModelFileReadCallbacks* fileRead;  // null in the normal path
  int async;              // the load runs asynchronously (graph creation follows it)
};

// Loads one texture of a base being built: reads texture->colorPath and alphaPath (relative
// to base->folderPath) through the file layer (or request->fileRead), with the "_a" alpha rule
// and the built-in fall-back image, keeps the file bytes, and creates texture->graph with
// texture->width/height. A missing file is logged and replaced by the fall-back; the return is
// -1 only when no image could be made at all (logged).
int ModelLoadTexture(ModelBase* base, ModelBaseTexture* texture, const ModelLoadRequest* request);
