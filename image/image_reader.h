// Image file readers: the reader table (user readers first, then BMP, JPEG, PNG, "BGRA", TGA,
// DDS), the loading entry points and the "_a" alpha images.
#pragma once

#include <atomic>

#include "file/stream.h"
#include "image/base_image.h"
#include "kylib/KyLib.h"

constexpr int kMaxUserImageReaders = 10;

// What one load works with: the user readers and a copy of the stream function table taken
// when the block is made, and the two stream operation sets.
struct ImageLoadParams {
  ImageReader userReaders[kMaxUserImageReaders];
  int userReaderCount;
  StreamFunctionTable table;
  const StreamDataOps* fileOps;
  const StreamDataOps* memOps;
  // 1: a 32-bit BMP whose fourth bytes are all 0 loads as X8R8G8B8. Taken from the public
  // setting; a loader with a rule of its own (model textures) sets it in its own copy, so
  // loads running at the same time on other threads keep theirs.
  int bmpAlphaCheck;
};

// The readers the application registered, tried first in registration order.
struct UserImageReaderList {
  ImageReader readers[kMaxUserImageReaders];
  int count;
};
extern UserImageReaderList g_UserImageReaders;

// The public BMP alpha check (SetBmpAlphaCheck), read into each load's parameters; readers
// called directly, outside the reader table, use it as it is.
extern std::atomic<int> g_BmpAlphaCheck;

// The largest block of pixels (or of file data) one reader allocates, 0x7FFFFF00 bytes by
// default; larger images are refused as broken. Tests and the fuzzer lower it.
extern int64_t g_ImageReaderByteLimit;

void MakeImageLoadParams(ImageLoadParams* params);

// Each reader: 0 when it read the image into *image (zero-filled on entry, the stream at
// offset 0), -1 when the data is not its format or cannot be read; nothing stays allocated
// on failure. Data that is the reader's format but broken is reported in the log.
int ReadBmpImage(StreamData* stream, BASEIMAGE* image);
// The BMP reader with the alpha check given (the reader table passes the load's own).
int ReadBmpImageChecked(StreamData* stream, BASEIMAGE* image, int alphaCheck);
int ReadJpegImage(StreamData* stream, BASEIMAGE* image);
int ReadPngImage(StreamData* stream, BASEIMAGE* image);
int ReadBgraImage(StreamData* stream, BASEIMAGE* image);
int ReadTgaImage(StreamData* stream, BASEIMAGE* image);
int ReadDdsImage(StreamData* stream, BASEIMAGE* image);

// The user readers, then the built-in list, until one returns 0; 0 or -1.
int ReadImageStream(const ImageLoadParams* params, StreamData* stream, BASEIMAGE* image);

// Loads a file (or with fromMemory a file image in memory). With makeDib the image becomes a
// bitmap: *outInfo (MemAlloc, header and 256 palette entries) and *outBits (MemAlloc, or the
// image's pixels) are set and *outImage is left alone; otherwise *outImage receives the image.
int LoadImageCore(const ImageLoadParams* params, const char* path, const void* memory, int memorySize,
                  int fromMemory, int makeDib, int mirror, BASEIMAGE* outImage, BITMAPINFO** outInfo,
                  void** outBits);
int LoadImageFile(const char* path, const void* memory, int memorySize, int fromMemory, int makeDib, int mirror,
                  BASEIMAGE* outImage, BITMAPINFO** outInfo, void** outBits);
int LoadImageFromMemory(const void* memory, int memorySize, BASEIMAGE* outImage, int mirror);

// Loads the main image (-1 when that fails) and, by alphaMode, an alpha image: 0 from the
// file MakeAlphaFileName(path), 1 from alphaMemory, anything else none. Returns 0 when an
// alpha image was loaded, 1 when there is none.
int LoadImageWithAlpha(const char* path, const void* memory, int memorySize, int fromMemory,
                       const void* alphaMemory, int alphaSize, int alphaMode, BASEIMAGE* outImage,
                       BASEIMAGE* outAlpha, int mirror);

// name with "_a" inserted before the last '.' of its file name part (appended when that part
// has no '.'), double-byte aware. out must hold strlen(name) + 3 bytes. Returns 0.
int MakeAlphaFileName(const char* name, char* out);
