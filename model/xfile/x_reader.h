// The DirectX model file reader (".x", text and uncompressed binary, 32- or 64-bit floats):
// parses the file into its object tree and collects the tree into a read model.
#pragma once

#include <cstddef>

#include "model/read_model.h"

constexpr int kXNotXFile = -2;

// Creates `model` (with the file name and base name) and fills it from the file bytes.
// Returns 0; -1 after logging the reason (the model is released); kXNotXFile, without a log
// line, when the bytes do not begin with "xof " (the model is released).
int ReadXFile(const void* data, size_t size, const char* fileName, const char* baseName, ReadModel* model);
