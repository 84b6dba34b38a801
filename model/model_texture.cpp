// Model textures: the fall-back image and the release of a base's texture graphs.
#include "model/model_texture.h"

#include "core/memory.h"
#include "model/model.h"
#include "model/model_graph_link.h"

// 8 x 8, 32 bits, run-length coded: one packet of 8 white opaque pixels per row, then the
// file footer.
const unsigned char kModelFallbackTga[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 8,
    0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
    0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
    0, 0, 0, 0, 0, 0, 0, 0,
    'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// Each entry is left with graph -1, null file pointers and zero sizes, so a second call finds
// nothing more to free. With its bytes gone, an entry is also passed over by
// ModelRestoreAllTextures, which rebuilds from colorFile.
void ModelReleaseBaseTextures(ModelBase* base) {
  for (int i = 0; i < base->textureCount; ++i) {
    ModelBaseTexture& t = base->textures[i];
    if (t.graph >= 0) ModelGraphDelete(t.graph);
    t.graph = -1;
    if (t.colorFile) MemFree(t.colorFile);
    if (t.alphaFile) MemFree(t.alphaFile);
    t.colorFile = t.alphaFile = nullptr;
    t.colorFileSize = t.alphaFileSize = 0;
  }
}

// ---- loading -------------------------------------------------------------------------------------

#include <cmath>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "image/graph_device.h"
#include "image/image_reader.h"
#include "model/model_file.h"

namespace {

// A leading slash or backslash, or a colon as the second character, counts as absolute, so
// "C:a.bmp" does too. Testing path[0] first keeps path[1] from being read beyond the end of an
// empty string.
bool IsAbsolute(const char* path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':');
}

// The result points into path itself. When path has no separator it equals path, and
// ReadTextureFile relies on that pointer comparison to skip a useless second try.
const char* BareName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    // The second byte of a Shift-JIS character can have the value of a backslash, so both bytes
    // are stepped over together. The p[1] test stops a lone lead byte at the end from carrying the
    // scan past the terminator.
    if (IsLeadByteValue(static_cast<unsigned char>(*p), CHARSET_SHIFTJIS) && p[1]) {
      ++p;
      continue;
    }
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  }
  return name;
}

// The folder is put in front with no separator added, so folderPath must already end in one.
// Absolute paths, and models without a folder, use the path unchanged.
std::string Join(const ModelBase* base, const char* path) {
  if (IsAbsolute(path) || !base->folderPath || !base->folderPath[0]) return path;
  return std::string(base->folderPath) + path;
}

// Reads a texture file: the callback pair when one was given, else the file layer; a path that
// cannot be opened is tried again with its bare file name in the model's folder.
void* ReadTextureFile(const ModelBase* base, const ModelLoadRequest* request, const char* path, int* size) {
  std::string full = Join(base, path);
  size_t got = 0;
  bool allocFailed = false;
  void* data = nullptr;
  auto read = [&](const std::string& p) -> void* {
    if (request && request->fileRead && request->fileRead->read) {
      void* block = nullptr;
      int blockSize = 0;
      if (request->fileRead->read(p.c_str(), &block, &blockSize, request->fileRead->user) != 0 || !block) return nullptr;
      // The callback's block is copied because the texture entry later frees its bytes with
      // MemFree, while the block itself goes back through the callback's own release. The extra
      // byte keeps the request above zero for an empty file; a negative size is handled like a
      // failed allocation.
      void* copy = blockSize >= 0 ? MemAlloc(blockSize + 1, __FILE__, __LINE__) : nullptr;
      if (!copy) {
        LogWriteFormat("Load Texture Error : カラーチャンネル画像ファイル %s を保存するメモリの確保に失敗しました\n", p.c_str());
      } else {
        std::memcpy(copy, block, blockSize);
        got = static_cast<size_t>(blockSize);
      }
      // The block is handed back whether or not the copy succeeded.
      if (request->fileRead->release) request->fileRead->release(block, request->fileRead->user);
      return copy;
    }
    return ModelReadWholeFile(p.c_str(), &got, &allocFailed);
  };
  data = read(full);
  if (!data) {
    // With folder "data/" and path "tex/a.bmp", the first try is "data/tex/a.bmp" and the second
    // "data/a.bmp".
    const char* bare = BareName(path);
    if (bare != path) data = read(Join(base, bare));
  }
  *size = static_cast<int>(got);
  return data;
}

// Callers get a heap copy, not the constant array, because the texture entry owns its bytes and
// frees them with MemFree.
void* FallbackCopy(int* size) {
  void* copy = MemAlloc(sizeof(kModelFallbackTga), __FILE__, __LINE__);
  if (!copy) {
    LogWrite("Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
    return nullptr;
  }
  std::memcpy(copy, kModelFallbackTga, sizeof(kModelFallbackTga));
  *size = static_cast<int>(sizeof(kModelFallbackTga));
  return copy;
}

// 512 stays 512 and 640 becomes 1024; zero or less gives 1. The loop ends at 1 << 30, so the shift
// cannot overflow an int.
int NextPow2(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// The height map in red becomes a normal map.
void MakeNormalMap(BASEIMAGE* image, float scale) {
  // At a scale of 0 a normal would have no length at all, so the scale is held just above it.
  if (scale < 0.000001f) scale = 0.000001f;
  const int w = image->width, h = image->height;
  // The heights are taken out first because the normals are written into the same image, and a
  // pixel's right and lower neighbours must still be read as heights.
  std::string heights(static_cast<size_t>(w) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) heights[static_cast<size_t>(y) * w + x] = static_cast<char>((ReadPixelAsArgb(image, x, y) >> 16) & 0xFF);
  auto H = [&](int x, int y) { return static_cast<float>(static_cast<unsigned char>(heights[static_cast<size_t>(y) * w + x])); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Neighbours wrap round at the right and bottom edges, so a tiled height map gives normals
      // without a seam.
      float hc = H(x, y), hx = H((x + 1) % w, y), hy = H(x, (y + 1) % h);
      float gx = (hx - hc) / 255.0f, gy = (hy - hc) / 255.0f;
      // This points the same way as (-gx, -gy, scale), so a larger scale gives flatter normals. At
      // scale 1, a step from 0 to 255 to the right gives (-0.707, 0, 0.707), stored as 37, 127,
      // 217; level ground is stored as 127, 127, 255.
      float nx = -scale * gx, ny = -scale * gy, nz = scale * scale;
      float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (len > 0.0f) nx /= len, ny /= len, nz /= len;
      int a = static_cast<int>(ReadPixelAsArgb(image, x, y) >> 24);
      PutBaseImagePixel(image, x, y, static_cast<int>((nx + 1.0f) * 127.5f), static_cast<int>((ny + 1.0f) * 127.5f),
                        static_cast<int>((nz + 1.0f) * 127.5f), a);
    }
  }
}

// The colour image (with the alpha image's red as its alpha) as a 32-bit image with alpha.
bool MakeTextureImage(const void* colorData, int colorSize, const void* alphaData, int alphaSize, int noAlpha,
                      BASEIMAGE* out, int* colorHasAlpha) {
  BASEIMAGE color{}, alpha{};
  // The texture's own alpha rule goes with these two loads only: other loads, on this or any
  // other thread, keep the public setting.
  ImageLoadParams params;
  MakeImageLoadParams(&params);
  params.bmpAlphaCheck = noAlpha ? 1 : 0;
  auto load = [&params](const void* data, int size, BASEIMAGE* image) {
    if (!data || size < 0) return -1;
    return LoadImageCore(&params, nullptr, data, size, 1, 0, 0, image, nullptr, nullptr);
  };
  int r = load(colorData, colorSize, &color);
  // The alpha image is optional: if it cannot be decoded, ra stays non-zero and the colour image
  // keeps its own alpha.
  int ra = alphaData ? load(alphaData, alphaSize, &alpha) : -1;
  if (r != 0) {
    if (ra == 0) FreeBaseImage(&alpha);
    return false;
  }
  if (color.format.kind != COLOR_FORMAT_MASKED || color.mipLevels > 1) ExpandCompressedBaseImage(&color);
  *colorHasAlpha = color.format.alphaWidth > 0;
  if (AllocArgb32BaseImage(color.width, color.height, out) != 0) {
    FreeBaseImage(&color);
    if (ra == 0) FreeBaseImage(&alpha);
    return false;
  }
  for (int y = 0; y < color.height; ++y) {
    for (int x = 0; x < color.width; ++x) {
      uint32_t c = ReadPixelAsArgb(&color, x, y);
      if (!*colorHasAlpha) c |= 0xFF000000u;
      if (ra == 0 && alpha.width > 0 && alpha.height > 0) {
        // The alpha image may differ in size and is sampled at the nearest lower pixel: x 130 of
        // 256 reads column 32 of 64. The 64-bit product keeps large sizes from overflowing.
        int ax = static_cast<int>(static_cast<int64_t>(x) * alpha.width / color.width);
        int ay = static_cast<int>(static_cast<int64_t>(y) * alpha.height / color.height);
        // Red sits in bits 16 to 23, so a shift by 8 puts it in the alpha byte, replacing the
        // alpha the colour had.
        c = (c & 0x00FFFFFFu) | ((ReadPixelAsArgb(&alpha, ax, ay) << 8) & 0xFF000000u);
      }
      PutBaseImagePixel(out, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
    }
  }
  FreeBaseImage(&color);
  if (ra == 0) FreeBaseImage(&alpha);
  return true;
}

}  // namespace

// Makes the texture's graph from its kept file bytes (also after a device loss).
int ModelBuildTextureGraph(ModelBaseTexture* texture, int async) {
  BASEIMAGE image{};
  int colorHasAlpha = 0;
  if (!MakeTextureImage(texture->colorFile, texture->colorFileSize, texture->alphaFile, texture->alphaFileSize,
                        texture->noAlphaFlag, &image, &colorHasAlpha))
    return LogWrite("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
  // The normals are worked out at the file's own size, before scaling changes the distance between
  // neighbouring pixels.
  if (texture->bumpFlag) MakeNormalMap(&image, texture->bumpScale);
  // Sides that are not powers of two are scaled up to the next one, but to no more than half
  // the device's largest texture.
  GraphDeviceLimits limits = CurrentGraphDeviceLimits();
  // With a device limit of 4096 the cap is 2048, so a side of 3000 is first raised to 4096 and
  // then cut to 2048. A reported limit of 1 or less gives a cap of 4096.
  int limitW = limits.maxTextureWidth > 1 ? limits.maxTextureWidth / 2 : 4096;
  int limitH = limits.maxTextureHeight > 1 ? limits.maxTextureHeight / 2 : 4096;
  int w = NextPow2(image.width), h = NextPow2(image.height);
  if (w > limitW) w = limitW;
  if (h > limitH) h = limitH;
  if (w != image.width || h != image.height) {
    BASEIMAGE scaled{};
    // If the scaled image cannot be allocated, the texture goes on at its original size.
    if (AllocArgb32BaseImage(w, h, &scaled) == 0) {
      ResampleBaseImageRect(0, 0, image.width, image.height, &image, 0, 0, w, h, &scaled, 1);
      FreeBaseImage(&image);
      image = scaled;
    }
  }
  if (texture->turnFlag) RotateBaseImage180(&image);
  int kind = ClassifyBaseImageAlpha(&image);
  // Alpha file bytes make the texture semi-transparent without a look at the pixels; the colour
  // image's own alpha counts only when the classification says so.
  if (texture->alphaFile) texture->semiTransparent = 1;
  else if (colorHasAlpha) texture->semiTransparent = kind == 3 ? 1 : 0;
  else texture->semiTransparent = 0;
  int graph = ModelGraphCreate(&image, nullptr, async);
  // These are the sizes after scaling, which can differ from those in the file.
  texture->width = image.width;
  texture->height = image.height;
  FreeBaseImage(&image);
  texture->graph = graph;
  return 0;
}

// The file bytes are stored in the entry before the graph is built, because ModelBuildTextureGraph
// reads them from there and needs them again after a device loss. An unreadable colour file is not
// fatal: the load goes on with the white fall-back.
int ModelLoadTexture(ModelBase* base, ModelBaseTexture* texture, const ModelLoadRequest* request) {
  const char* colorPath = texture->colorPath ? texture->colorPath : "";
  int size = 0;
  void* color = colorPath[0] ? ReadTextureFile(base, request, colorPath, &size) : nullptr;
  if (!color) {
    LogWriteFormat("Load Texture Error : カラーチャンネル画像ファイル %s の読み込みに失敗しました\n", colorPath);
    color = FallbackCopy(&size);
    if (!color) return -1;
  }
  texture->colorFile = color;
  texture->colorFileSize = size;
  if (texture->alphaPath && texture->alphaPath[0]) {
    void* alpha = ReadTextureFile(base, request, texture->alphaPath, &size);
    if (!alpha) {
      LogWriteFormat("Load Texture Error : アルファチャンネル用テクスチャファイル %s の読み込みに失敗しました\n",
                     texture->alphaPath);
      // The fall-back is white, so its red makes the texture fully opaque. If even this copy
      // fails, the texture goes on without an alpha file.
      alpha = FallbackCopy(&size);
    }
    texture->alphaFile = alpha;
    texture->alphaFileSize = alpha ? size : 0;
  } else if (colorPath[0]) {
    // "name_a.ext" beside the colour image gives its alpha when it exists.
    std::string alphaName(std::strlen(colorPath) + 3, '\0');
    MakeAlphaFileName(colorPath, alphaName.data());
    alphaName.resize(std::strlen(alphaName.c_str()));
    std::string full = Join(base, alphaName.c_str());
    // This alpha image was not asked for by the model, so its absence brings no fall-back here:
    // alphaFile just stays null.
    if (request && request->fileRead) {
      void* alpha = ReadTextureFile(base, request, alphaName.c_str(), &size);
      texture->alphaFile = alpha;
      texture->alphaFileSize = alpha ? size : 0;
    } else if (ModelFileExists(full.c_str())) {
      size_t got = 0;
      bool allocFailed = false;
      texture->alphaFile = ModelReadWholeFile(full.c_str(), &got, &allocFailed);
      texture->alphaFileSize = static_cast<int>(got);
    }
  }
  return ModelBuildTextureGraph(texture, request ? request->async : 0);
}

int ModelRestoreAllTextures() {
  HandleTypeTable* table = ModelBaseTable();
  if (!table->initialised) return 0;
  for (HandleListNode* n = table->listHead.next; n && n != &table->listTail; n = n->next) {
    ModelBase* base = static_cast<ModelBase*>(n->record);
    if (!base) continue;
    for (int i = 0; i < base->textureCount; ++i) {
      ModelBaseTexture& t = base->textures[i];
      if (t.colorFile && (t.graph < 0 || !ModelGraphTexture(t.graph))) {
        if (t.graph >= 0) ModelGraphDelete(t.graph);
        // The old handle value is kept for comparison after its graph is deleted. A model whose
        // copy holds a different graph is left alone.
        int old = t.graph;
        ModelBuildTextureGraph(&t, 0);
        // Models keep the base's graph handle in their texture copies.
        for (Model* m = base->firstInstance; m; m = m->nextInstance)
          if (m->textures[i].graph == old) m->textures[i].graph = t.graph;
      }
    }
  }
  return 0;
}
