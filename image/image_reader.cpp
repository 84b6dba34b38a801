// The reader table and the loading entry points.
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "image/image_reader.h"

// Turns a file or a block of memory into a base image or a bitmap by offering the stream to a list
// of readers until one accepts it. A load first snapshots the global reader list, stream functions
// and BMP setting into a parameter block, then opens a stream, runs the readers, closes the
// stream, and mirrors or converts the result. The public loaders are thin wrappers over one
// internal routine and differ mainly in how they report a file that cannot be opened. Alpha images
// go through the same path as a second, independent load.
UserImageReaderList g_UserImageReaders;
int64_t g_ImageReaderByteLimit = 0x7FFFFF00;

namespace {

// After the BMP reader, which takes the load's alpha check.
const ImageReader kBuiltInReaders[] = {ReadJpegImage, ReadPngImage, ReadBgraImage, ReadTgaImage, ReadDdsImage};

// Gives each reader the same start, a zeroed image and the stream at offset 0, whatever the
// previous one consumed. The image is zeroed again after a failure without freeing anything, so a
// reader must release its own allocations before it returns nonzero.
template <typename Read>
int TryReader(Read read, StreamData* stream, BASEIMAGE* image) {
  std::memset(image, 0, sizeof *image);
  stream->ops.Seek(stream->handle, 0, 0);
  if (read(stream, image) == 0) return 0;
  std::memset(image, 0, sizeof *image);
  return -1;
}

}  // namespace

// Appends, so registration order is trial order. A null reader or a full list gives -1;
// registering the same reader twice takes two slots.
int AddUserImageReader(ImageReader reader) {
  if (!reader || g_UserImageReaders.count >= kMaxUserImageReaders) return -1;
  g_UserImageReaders.readers[g_UserImageReaders.count++] = reader;
  return 0;
}

int ClearUserImageReaders() {
  std::memset(&g_UserImageReaders, 0, sizeof g_UserImageReaders);
  return 0;
}

// Any nonzero value is stored as 1. Loads whose parameter block is already made keep the value
// they copied.
int SetBmpAlphaCheck(int check) {
  g_BmpAlphaCheck.store(check ? 1 : 0, std::memory_order_relaxed);
  return 0;
}

void MakeImageLoadParams(ImageLoadParams* params) {
  std::memset(params, 0, sizeof *params);
  params->userReaderCount = g_UserImageReaders.count;
  // Copies the whole array, unused slots included; userReaderCount says how many are valid. Later
  // changes to the global list do not reach this load.
  std::memcpy(params->userReaders, g_UserImageReaders.readers, sizeof params->userReaders);
  params->table = g_StreamFunctionTable;
  params->fileOps = &FileStreamDataOps;
  params->memOps = &MemStreamDataOps;
  params->bmpAlphaCheck = g_BmpAlphaCheck.load(std::memory_order_relaxed);
}

int ReadImageStream(const ImageLoadParams* params, StreamData* stream, BASEIMAGE* image) {
  // User readers run before the built-in ones, so they can take over a format that is also built
  // in. The second bound keeps the index inside the array whatever count a caller put in the
  // block.
  for (int i = 0; i < params->userReaderCount && i < kMaxUserImageReaders; ++i)
    if (params->userReaders[i] && TryReader(params->userReaders[i], stream, image) == 0) return 0;
  const int alphaCheck = params->bmpAlphaCheck;
  // Binds the load's own alpha check so that the BMP reader fits the two-argument call in
  // TryReader.
  auto bmp = [alphaCheck](StreamData* s, BASEIMAGE* out) { return ReadBmpImageChecked(s, out, alphaCheck); };
  if (TryReader(bmp, stream, image) == 0) return 0;
  for (ImageReader reader : kBuiltInReaders)
    if (TryReader(reader, stream, image) == 0) return 0;
  return -1;
}

namespace {

// A file that could not be opened: -1 to the callers of the loading functions, which report
// a missing file in their own words (a missing "_a" alpha file is no failure at all).
constexpr int kNotOpened = -2;

int LoadImageFrom(const ImageLoadParams* params, const char* path, const void* memory, int memorySize,
                  int fromMemory, int makeDib, int mirror, BASEIMAGE* outImage, BITMAPINFO** outInfo,
                  void** outBits) {
  // 1. The stream.
  StreamData stream{};
  if (fromMemory) {
    if (!memory || memorySize < 0) return -1;
    MemStream* memStream = MemStreamOpen(memory, static_cast<size_t>(memorySize));
    if (!memStream) return -1;
    stream.ops = *params->memOps;
    stream.handle = reinterpret_cast<FileHandle>(memStream);
  } else {
    if (!path || !params->table.Open) return -1;
    FileHandle file = params->table.Open(path, 0, 1, 0);
    // Only a failed open gives this code; a null path or a missing Open function gives plain -1.
    if (file == 0) return kNotOpened;
    stream.ops = *params->fileOps;
    stream.handle = file;
  }
  // 2. The readers; the stream is done with once they have run.
  BASEIMAGE image;
  const int read = ReadImageStream(params, &stream, &image);
  // Runs whether or not a reader succeeded, so no later return has to close the stream.
  stream.ops.Close(stream.handle);
  if (read != 0) {
    LogWrite("Load Image Error : 画像の形式が判別できないか、データが壊れています\n");
    return -1;
  }
  // 3. Mirroring.
  if (mirror == 1) {
    ExpandCompressedBaseImage(&image);
    MirrorBaseImageX(&image);
  }
  // 4. As a base image.
  if (!makeDib) {
    *outImage = image;
    return 0;
  }
  // 5. As a bitmap.
  if (ExpandCompressedBaseImage(&image) != 0) {
    FreeBaseImage(&image);
    return -1;
  }
  // Room for the header and a full 256-entry palette: 40 + 256 * 4 + 4 = 1068 bytes, whatever the
  // image's depth.
  BITMAPINFO* info = static_cast<BITMAPINFO*>(
      MemAllocZeroed(static_cast<int>(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + 4), nullptr, 0));
  void* bits = nullptr;
  int made = info ? BaseImageToDIB(&image, info, &bits, 0, 0) : -1;
  if (made < 0) {
    FreeBaseImage(&image);
    MemFree(info);
    return -1;
  }
  // When the result is not 1, the bits are the image's own pixels and pass to the caller, so
  // freeing the image here would leave *outBits dangling.
  if (made == 1) FreeBaseImage(&image);  // the bitmap has its own copy
  *outInfo = info;
  *outBits = bits;
  return 0;
}

}  // namespace

int LoadImageCore(const ImageLoadParams* params, const char* path, const void* memory, int memorySize,
                  int fromMemory, int makeDib, int mirror, BASEIMAGE* outImage, BITMAPINFO** outInfo,
                  void** outBits) {
  // Folds kNotOpened into -1, so the internal code never reaches outside callers.
  const int result =
      LoadImageFrom(params, path, memory, memorySize, fromMemory, makeDib, mirror, outImage, outInfo, outBits);
  return result == kNotOpened ? -1 : result;
}

int LoadImageFile(const char* path, const void* memory, int memorySize, int fromMemory, int makeDib, int mirror,
                  BASEIMAGE* outImage, BITMAPINFO** outInfo, void** outBits) {
  ImageLoadParams params;
  MakeImageLoadParams(&params);
  return LoadImageCore(&params, path, memory, memorySize, fromMemory, makeDib, mirror, outImage, outInfo, outBits);
}

int LoadImageFromMemory(const void* memory, int memorySize, BASEIMAGE* outImage, int mirror) {
  return LoadImageFile(nullptr, memory, memorySize, 1, 0, mirror, outImage, nullptr, nullptr);
}

int LoadImageWithAlpha(const char* path, const void* memory, int memorySize, int fromMemory,
                       const void* alphaMemory, int alphaSize, int alphaMode, BASEIMAGE* outImage,
                       BASEIMAGE* outAlpha, int mirror) {
  // The main image decides failure: on -1 outAlpha has not been touched. Past this point the
  // result is 0 or 1, and outAlpha, if given, starts zeroed.
  if (LoadImageFile(path, memory, memorySize, fromMemory, 0, mirror, outImage, nullptr, nullptr) != 0) return -1;
  if (outAlpha) std::memset(outAlpha, 0, sizeof *outAlpha);
  if (!outAlpha) return 1;
  if (alphaMode == 0) {
    if (!path) return 1;
    size_t length = std::strlen(path);
    // Two bytes for "_a" and one for the terminator: "a.bmp" has 5 characters, "a_a.bmp" needs 8
    // bytes.
    char* alphaPath = static_cast<char*>(MemAlloc(static_cast<int>(length + 3), nullptr, 0));
    if (!alphaPath) return 1;
    MakeAlphaFileName(path, alphaPath);
    // The same mirror flag is passed on so that the alpha image stays aligned with the main one. A
    // missing or unreadable alpha file gives 1, not an error.
    int result = LoadImageFile(alphaPath, nullptr, 0, 0, 0, mirror, outAlpha, nullptr, nullptr);
    MemFree(alphaPath);
    return result == 0 ? 0 : 1;
  }
  if (alphaMode == 1) {
    if (!alphaMemory) return 1;
    return LoadImageFile(nullptr, alphaMemory, alphaSize, 1, 0, mirror, outAlpha, nullptr, nullptr) == 0 ? 0 : 1;
  }
  return 1;
}

int MakeAlphaFileName(const char* name, char* out) {
  // The last '.' after the last separator: a dot in a folder name is not the extension's.
  const int charSet = GetCharCodeKind();
  const char* lastDot = nullptr;
  for (const char* p = name; *p;) {
    // Multi-byte characters are stepped over whole, because in encodings such as Shift-JIS a trail
    // byte can equal '\\' and would be mistaken for a separator.
    int n = CharByteCount(p, charSet);
    if (n == 1) {
      if (*p == '\\' || *p == '/' || *p == ':') {
        lastDot = nullptr;
      } else if (*p == '.') {
        lastDot = p;
      }
    }
    p += n;
  }
  const size_t length = std::strlen(name);
  const size_t cut = lastDot ? static_cast<size_t>(lastDot - name) : length;
  std::memcpy(out, name, cut);
  std::memcpy(out + cut, "_a", 2);
  // The + 1 carries the terminator along. For "dir.x/pic.png" the length is 13 and cut is 9, so 5
  // bytes follow "_a" and the result is "dir.x/pic_a.png".
  std::memcpy(out + cut + 2, name + cut, length - cut + 1);
  return 0;
}

int LoadBaseImage(const char* path, BASEIMAGE* image) {
  if (!path || !image) return -1;
  ImageLoadParams params;
  MakeImageLoadParams(&params);
  // Calls LoadImageFrom directly because LoadImageCore would hide kNotOpened, which is needed here
  // to log the path.
  const int result = LoadImageFrom(&params, path, nullptr, 0, 0, 0, 0, image, nullptr, nullptr);
  if (result == kNotOpened) return LogWriteFormat("Load Image Error : 右記のファイルのオープンに失敗しました：%s", path);
  return result;
}

int LoadBaseImageFromMemory(const void* data, int size, BASEIMAGE* image) {
  if (!data || size < 0 || !image) return -1;
  return LoadImageFromMemory(data, size, image, 0);
}
