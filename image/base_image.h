// Colour formats and base images: the pixel layouts of the library and the operations on
// images in system memory, above all ConvertBlt, the converting rectangle copy.
#pragma once

#include <cstdint>

#include "core/handle.h"
#include "kylib/KyLib.h"
#include "platform/gdi/dib.h"

// A block of pixels as ConvertBlt sees it: where it is, how it is laid out and how large it
// is (copies are clipped to both blocks).
struct PixelBlock {
  const void* pixels;
  int pitch;
  const ColorFormat* format;
  int width, height;
};

inline PixelBlock PixelBlockOf(const BASEIMAGE& image) {
  return PixelBlock{image.pixels, image.pitch, &image.format, image.width, image.height};
}

enum ConvertBltDither { DITHER_NONE = 0, DITHER_ORDERED = 1, DITHER_CARRIED_ERROR = 2 };

struct ConvertBltOptions {
  int mirror = 0;         // destination columns run from right to left
  int keyToAlpha = 0;     // pixels of the key colour get alpha 0, others the maximum
  uint32_t key = 0;       // 0xRRGGBB for key-to-alpha, a source pixel value for skip-key
  int dither = DITHER_NONE;
  int colorToBlack = 0;   // red, green and blue become 0
  int redToAlpha = 0;     // alpha takes the red value
  int skipKey = 0;        // source pixels equal to the key are not written
  int paletteRemap = 0;   // palette to palette copies map each entry to the nearest one
};

// Copies the source rectangle (right and bottom exclusive) to (destX, destY), converting
// between the two formats; alpha is an optional alpha image of the source's size (its red
// channel is the alpha). The rectangle is clipped to both blocks. Returns -1 for an empty
// rectangle or a format it cannot convert, else 0 (for a palette index copy, the largest
// index copied).
int ConvertBlt(const PixelBlock& dest, const PixelBlock& source, const PixelBlock* alpha, int destX,
               int destY, const RECT& sourceRect, const ConvertBltOptions& options);

// The nearest palette entry to (r, g, b); on equal distances the lower index.
int NearestPaletteIndex(const ColorFormat* format, int r, int g, int b);

// The colour value for the current screen, and back.
uint32_t ScreenColor(int r, int g, int b);
void ScreenColorToRGB(uint32_t value, int* r, int* g, int* b);
// What ScreenColor packs into: set by the graphics device (16 or 32 bits per pixel) or by the
// software screen. Without either, X8R8G8B8.
void SetScreenColorFormat(const ColorFormat* format);
const ColorFormat* GetScreenColorFormat();

// Halves a 16- or 32-bit rectangle with a 2 x 2 box filter.
int HalveImageRect(const ColorFormat* format, void* destPixels, int destPitch, const void* sourcePixels,
                   int sourcePitch, int destX, int sourceX, int sourceY, int sourceWidth, int sourceHeight);

// Bytes of one mip level of a format: whole 4 x 4 blocks for DXT kinds, else width x pixel
// bytes x height (level 0 uses the image's pitch).
int64_t MipLevelByteSize(const ColorFormat* format, int width, int height, int pitch);

// A bitmap and a base image. BaseImageFromDIB returns 0 when the image uses the bitmap's
// pixel layout (sharing its pixels, or copying them with copy set), 1 when it was converted
// to a new 24-bit image, -1 on failure. BaseImageToDIB returns 1 when it made new memory for
// the bits (MemAlloc), 0 when the bits are the image's pixels, -1 when memory is short; info
// must have room for a 40-byte header and 256 palette entries.
int BaseImageFromDIB(const BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy);
// Any DIB redrawn as a new top-down 24-bit image of width x height: 0, or -1 after a log line
// (the image is left zeroed). Nothing beyond infoBytes at info and bitsBytes at bits is read.
int RedrawDibAs24Bit(const BITMAPINFO* info, size_t infoBytes, const void* bits, size_t bitsBytes, int width,
                     int height, BASEIMAGE* image);
int BaseImageToDIB(const BASEIMAGE* image, BITMAPINFO* info, void** bits, int forceCopy, int force24);

// The "ソフトイメージ" handle type (HANDLETYPE_SOFTIMAGE): a record holding a base image, freed
// with the handle. Start-up registers the type; shut-down deletes every handle and the type.
struct SoftImageRecord {
  HandleHeader header;
  BASEIMAGE image;
};
int InitializeSoftImageHandles();
int DeleteAllSoftImages();
int TerminateSoftImageHandles();
// A new soft-image handle with an image of the given size and format (contents undefined).
int CreateSoftImage(int width, int height, const ColorFormat* format);
BASEIMAGE* GetSoftImage(int handle);
int DeleteSoftImage(int handle);
