// libFuzzer target over the six image readers. Every input goes to every reader (as the reader
// table would try them); an image that is read is then decoded, converted and freed, so the
// sizes a reader reports are exercised too, and a reader that fails must leave nothing
// allocated; last the input is loaded once more as a bitmap.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "file/stream.h"
#include "image/base_image.h"
#include "image/image_reader.h"
#include "platform/d3d9/d3d9_formats.h"

namespace {

void Exercise(BASEIMAGE* image) {
  // The reader's own size must hold the image.
  const int bytes = BaseImageByteSize(image);
  if (bytes > 0) {
    volatile uint8_t sink = static_cast<const uint8_t*>(image->pixels)[bytes - 1];
    (void)sink;
  }
  if (static_cast<int64_t>(image->width) * image->height > (1 << 16)) return;
  if (ExpandCompressedBaseImage(image) != 0) return;
  ClassifyBaseImageAlpha(image);
  BASEIMAGE argb{};
  if (AllocArgb32BaseImage(image->width, image->height, &argb) == 0) {
    ConvertBltOptions options;
    options.keyToAlpha = 1;
    options.key = 0xFF00FF;
    RECT rect{0, 0, image->width, image->height};
    ConvertBlt(PixelBlockOf(argb), PixelBlockOf(*image), nullptr, 0, 0, rect, options);
    FreeBaseImage(&argb);
  }
  MirrorBaseImageX(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ImageReader readers[] = {ReadBmpImage,  ReadJpegImage, ReadPngImage,
                                        ReadBgraImage, ReadTgaImage,  ReadDdsImage};
  // Images up to 1 MiB: enough for every layout and size rule, small enough for many runs a
  // second (the limit itself is a size rule the readers must keep).
  g_ImageReaderByteLimit = 1 << 20;
  g_BmpAlphaCheck = size > 0 && (data[size - 1] & 1);
  for (ImageReader reader : readers) {
    MemStream* memory = MemStreamOpen(data, size);
    if (!memory) return 0;
    StreamData stream = MakeMemStreamData(memory);
    BASEIMAGE image;
    std::memset(&image, 0, sizeof image);
    int64_t bytesBefore = 0, bytesAfter = 0;
    int blocksBefore = 0, blocksAfter = 0;
    MemGetTotals(&bytesBefore, &blocksBefore);
    if (reader(&stream, &image) == 0) {
      Exercise(&image);
      FreeBaseImage(&image);
    } else {
      // A reader that fails leaves nothing allocated, whichever way it failed.
      MemGetTotals(&bytesAfter, &blocksAfter);
      if (blocksAfter != blocksBefore || bytesAfter != bytesBefore || image.pixels) __builtin_trap();
    }
    MemStreamClose(stream.handle);
  }
  // The whole load as an application asks for it: the reader table, mirroring and a bitmap
  // (whose bits are the image's own pixels or a copy; either way the caller frees them).
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  BASEIMAGE unused;
  std::memset(&unused, 0, sizeof unused);
  if (LoadImageFile(nullptr, data, static_cast<int>(size), 1, 1, 1, &unused, &info, &bits) == 0) {
    MemFree(bits);
    MemFree(info);
  }
  return 0;
}
