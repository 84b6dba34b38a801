// The shader constant store: every constant register of the library (area 0), the image
// filters (1), model drawing (2) and the application (3) is written here. A higher active
// area wins on every register both use; the device sees, per register, the value of its
// owner. Ranges are half-open (first .. first + count) and bounded by the register count.
// Main thread only.
#pragma once

#include <cstdint>

enum ShaderConstantType {
  kConstVertexFloat = 0,
  kConstVertexInt = 1,
  kConstVertexBool = 2,
  kConstPixelFloat = 3,
  kConstPixelInt = 4,
  kConstPixelBool = 5,
  kConstTypeCount = 6
};
enum ConstantArea { kAreaLibrary = 0, kAreaFilter = 1, kAreaModel = 2, kAreaUser = 3, kAreaCount = 4 };

// Registers of each type and bytes per register.
int ShaderConstantRegisterCount(int type);
int ShaderConstantRegisterBytes(int type);

int InitShaderConstantStore();
// Writes count registers from first (values: count x register bytes). A range that leaves
// the register file, a negative first or count, or a bad type or area is refused with -1.
int SetShaderConstants(int type, int area, int first, const void* values, int count, int recordRange);
int SetActiveConstantAreas(int mask);
int ActiveConstantAreas();
// The value the store holds in an area, and the value last sent to the device (tests).
const void* ShaderConstantAreaValue(int type, int area, int index);
const void* ShaderConstantDeviceValue(int type, int index);
int ShaderConstantOwner(int type, int index);  // -1 none
// Sends every owned register again (after the device was made again).
int ResendShaderConstants();
// Convenience: one float4 into area 0 of a vertex or pixel float register, recorded.
int SetLibraryVertexFloat(int index, float x, float y, float z, float w);
int SetLibraryPixelFloat(int index, float x, float y, float z, float w);
int SetLibraryVertexBool(int index, int value);
