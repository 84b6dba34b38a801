// Software images: images in system memory in one of four fixed layouts (16-bit R5G6B5,
// 32-bit X8R8G8B8, 8-bit and 16-bit single channel), rows aligned to 16 bytes, with an
// optional palette table, premultiplied copy and run table for a software blitter. Several
// images can view one pixel block through a shared, reference-counted base.
#pragma once

#include <cstdint>

#include "image/base_image.h"

constexpr int32_t kMemImgMarker = 0x12345678;

struct MemImgBase {
  int32_t refCount;  // the MEMIMGs using this base
  int32_t width, height;
  int32_t pitch;          // bytes from one row to the next
  int32_t pitchExponent;  // log2 of the pitch when it is a power of two, else -1
  const ColorFormat* format;
  uint32_t transparentColor;  // a pixel value of the format
  int32_t formatIndex;        // 0..3
  int32_t paletteFlag;
  int32_t paletteUsed;  // palette entries used
  int32_t alphaFlag;
  int32_t premultipliedValid;
  int32_t runTableValid;
  int32_t callerMemory;  // 1: the pixels belong to the caller
  uint8_t* paletteTable;  // 1024 bytes, in the screen layout of the format index
  uint8_t* paletteCopy;   // 1024 bytes, made together with the table
  uint8_t* pixels;
  uint8_t* premultiplied;
  uint8_t* runTable;  // per row: run bytes, then 0xC0
};

struct MEMIMG {
  int32_t marker;  // kMemImgMarker while the image is valid
  int32_t width, height;
  uint8_t* pixels;         // the top-left pixel of this view
  uint8_t* premultiplied;  // the same place in the premultiplied copy, or null
  MemImgBase* base;
};

// Run bytes of the run table.
constexpr uint8_t kRunTransparent = 0x00, kRunOpaque = 0x40, kRunTranslucent = 0x80, kRunRowEnd = 0xC0;

// The shared format of a layout: index 0..3, with alpha (indexes 0 and 1), with a palette
// (8-bit indices; indexes 0 and 1, never together with alpha).
const ColorFormat* MemImgFormat(int index, int alpha, int palette);
int MemImgPixelBytes(int index, int alpha, int palette);

int InitializeMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor, int formatIndex,
                     int paletteFlag, int alphaFlag, int extraBuffers, void* callerPixels);
// An image of the screen's layout: format index -1 means 0 for a 16-bit screen, else 1.
int MakeScreenMemImg(MEMIMG* image, int width, int height, int formatIndex);
// A view of the rectangle of source (nothing happens when it leaves the source).
void DeriveMemImg(MEMIMG* image, MEMIMG* source, int x, int y, int width, int height);
int IsValidMemImg(const MEMIMG* image);
void TerminateMemImg(MEMIMG* image);
void ClearMemImg(MEMIMG* image, const RECT* rect, uint32_t value);
int BltMemImg(MEMIMG* dest, const MEMIMG* source, const RECT* sourceRect, int destX, int destY);
int BltBaseImageToMemImg(const BASEIMAGE* image, const BASEIMAGE* alphaImage, MEMIMG* dest, int sourceX, int sourceY,
                         int width, int height, int destX, int destY, int transparentToAlpha);

// The blender's lookup tables, built once by InitializeMemImgTables.
struct MemImgTables {
  int32_t product[256][256];         // i * j / 255
  int32_t signedProduct[256][512];   // (j - 255) * i / 255 for j = 0..510
  uint8_t blend6[64][64][64];        // [k][r][j] = (r * k + j * (63 - k)) / 63
  uint8_t blendGraph[256];           // set by SetBlendGraphTable
};
extern MemImgTables g_MemImgTables;
void InitializeMemImgTables();
// -1 (table unchanged) for a range below 0.
int SetBlendGraphTable(int border, int range);
