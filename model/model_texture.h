// Model textures: loading the colour and alpha images of a base's textures into graphs, the
// built-in fall-back image, and their release.
#pragma once

#include "model/model_base.h"
#include "model/model_load.h"

// The 8 x 8 opaque white 32-bit TGA image (run-length coded, 84 bytes) that stands in for a
// texture file that cannot be read.
extern const unsigned char kModelFallbackTga[84];

// Makes texture->graph from its kept file bytes (the load, and again after a device loss);
// 0, or -1 after a log line when no image can be made of them.
int ModelBuildTextureGraph(ModelBaseTexture* texture, int async);

// Deletes every texture graph of the base and frees the kept file bytes.
void ModelReleaseBaseTextures(ModelBase* base);
// After a device loss: every base texture whose graph is gone is made again from its kept
// file bytes. Returns 0.
int ModelRestoreAllTextures();
