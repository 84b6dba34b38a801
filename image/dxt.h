// DXT (S3 texture compression) block decoding.
#pragma once

#include <cstdint>

// 8 for DXT1, 16 for DXT2 to DXT5, 0 for other kinds.
int DxtBlockBytes(uint32_t kind);
// Decodes the whole 4 x 4 blocks covering width x height into A8R8G8B8 rows.
void DecodeDxt(uint32_t kind, const uint8_t* blocks, int width, int height, uint8_t* dest, int destPitch);
