// The built-in shader packs: a compressed archive image carried in the library's data (made
// at build time from graphics/shaders/), holding "MV1DefaultShaderPack.bin" (the model
// shaders) and "KyRgbaMixShaderPack.bin" (the RGBA-mix filter shaders).
#include <cstring>

#include "core/memory.h"
#include "file/kya_codec.h"
#include "file/kya_format.h"
#include "file/kya_reader.h"
#include "graphics/shaders.h"

// The generated image (graphics/shaders/shader_packs.cmake). The build tools that make it are
// linked with an empty one (size 0: no built-in packs, models are drawn with fixed function).
extern const unsigned char kBuiltinShaderArchive[];
extern const unsigned int kBuiltinShaderArchiveSize;

namespace {

constexpr int kModelGroups = 23296;  // groups of six 16-bit byte counts
constexpr int kModelHeaderBytes = kModelGroups * 12;
constexpr int kMixGroups = 64;       // groups of four
constexpr int kMixHeaderBytes = kMixGroups * 8;

struct Packs {
  void* archiveImage = nullptr;
  ArchiveReader reader{};
  bool readerOpen = false;
  uint8_t* modelPack = nullptr;
  size_t imageSize = 0;
  // Vertex slots first, then the pixel slots, as the pack's header counts them.
  const uint8_t* modelCode[MODEL_VERTEX_SLOTS + MODEL_PIXEL_SLOTS] = {};
  uint16_t modelSize[MODEL_VERTEX_SLOTS + MODEL_PIXEL_SLOTS] = {};
  uint8_t* mixPack = nullptr;
  uint8_t* invertCode = nullptr;  // the colour-inversion filter (the start-up self-test)
  size_t invertSize = 0;
  const uint8_t* mixCode[RGBA_MIX_SLOTS] = {};
  uint16_t mixSize[RGBA_MIX_SLOTS] = {};
};
Packs* g_packs = nullptr;

uint16_t Read16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// A file of the archive, decoded into a new block; null when missing or damaged.
uint8_t* ReadPackFile(const char* name, size_t* sizeOut) {
  uint32_t position = 0, size = 0, stored = 0;
  if (ArchiveGetFileInfo(&g_packs->reader, name, &position, &size, &stored) < 0) return nullptr;
  const uint8_t* image = static_cast<const uint8_t*>(ArchiveGetImage(&g_packs->reader));
  const size_t imageSize = g_packs->imageSize;
  if ((size_t)position > imageSize || size > 0x7FFFFFFF) return nullptr;
  if (stored == kStoredAsIs ? (size_t)size > imageSize - position : (size_t)stored > imageSize - position) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(MemAlloc((int)size, __FILE__, __LINE__));
  if (!out) return nullptr;
  if (stored == kStoredAsIs) {
    std::memcpy(out, image + position, size);
  } else {
    if (ArchiveDecode(image + position, stored, out, size) != (int64_t)size) {
      MemFree(out);
      return nullptr;
    }
  }
  *sizeOut = size;
  return out;
}

// Fills slot pointers from a header of byte counts; false when the counts run past the pack.
bool IndexPack(const uint8_t* pack, size_t packSize, int slots, int headerBytes, const uint8_t** code, uint16_t* sizes) {
  if (packSize < (size_t)headerBytes) return false;
  size_t at = (size_t)headerBytes;
  for (int i = 0; i < slots; ++i) {
    const uint16_t n = Read16(pack + 2 * i);
    if (n == 0) continue;
    if (at + n > packSize) return false;
    code[i] = pack + at;
    sizes[i] = n;
    at += n;
  }
  return true;
}

}  // namespace

int ModelPackLoaded() { return g_packs && g_packs->modelPack ? 1 : 0; }

int LoadBuiltInShaderPacks() {
  if (ModelPackLoaded()) return 1;
  if (!g_packs) g_packs = new Packs();
  Packs& p = *g_packs;
  if (!p.readerOpen) {
    if (kBuiltinShaderArchiveSize == 0) return 0;
    const int64_t decoded = ArchiveDecode(kBuiltinShaderArchive, kBuiltinShaderArchiveSize, nullptr, 0);
    if (decoded <= 0 || decoded > 0x7FFFFFFF) return 0;
    p.archiveImage = MemAlloc((int)decoded, __FILE__, __LINE__);
    if (!p.archiveImage) return 0;
    if (ArchiveDecode(kBuiltinShaderArchive, kBuiltinShaderArchiveSize, p.archiveImage, (size_t)decoded) != decoded ||
        ArchiveOpenMemory(&p.reader, p.archiveImage, (size_t)decoded, nullptr) < 0) {
      MemFree(p.archiveImage);
      p.archiveImage = nullptr;
      return 0;
    }
    p.readerOpen = true;
    p.imageSize = (size_t)decoded;
  }
  size_t size = 0;
  if (uint8_t* pack = ReadPackFile("MV1DefaultShaderPack.bin", &size)) {
    if (IndexPack(pack, size, MODEL_VERTEX_SLOTS + MODEL_PIXEL_SLOTS, kModelHeaderBytes, p.modelCode, p.modelSize)) {
      p.modelPack = pack;
    } else {
      MemFree(pack);
      std::memset(p.modelCode, 0, sizeof p.modelCode);
    }
  }
  if (!p.mixPack) {
    if (uint8_t* pack = ReadPackFile("KyRgbaMixShaderPack.bin", &size)) {
      if (IndexPack(pack, size, RGBA_MIX_SLOTS, kMixHeaderBytes, p.mixCode, p.mixSize)) p.mixPack = pack;
      else MemFree(pack);
    }
  }
  if (!p.invertCode) p.invertCode = ReadPackFile("KyInvertFilter.pso", &p.invertSize);
  return ModelPackLoaded();
}

const void* InvertFilterCode(int* size) {
  if (!g_packs || !g_packs->invertCode) return nullptr;
  if (size) *size = (int)g_packs->invertSize;
  return g_packs->invertCode;
}

void FreeBuiltInShaderPacks() {
  if (!g_packs) return;
  Packs& p = *g_packs;
  if (p.readerOpen) ArchiveClose(&p.reader);
  if (p.archiveImage) MemFree(p.archiveImage);
  if (p.modelPack) MemFree(p.modelPack);
  if (p.mixPack) MemFree(p.mixPack);
  if (p.invertCode) MemFree(p.invertCode);
  delete g_packs;
  g_packs = nullptr;
}

const void* ModelPackVertexCode(int slot, int* size) {
  if (!ModelPackLoaded() || slot < 0 || slot >= MODEL_VERTEX_SLOTS || !g_packs->modelCode[slot]) return nullptr;
  if (size) *size = g_packs->modelSize[slot];
  return g_packs->modelCode[slot];
}
const void* ModelPackPixelCode(int slot, int* size) {
  const int at = MODEL_VERTEX_SLOTS + slot;
  if (!ModelPackLoaded() || slot < 0 || slot >= MODEL_PIXEL_SLOTS || !g_packs->modelCode[at]) return nullptr;
  if (size) *size = g_packs->modelSize[at];
  return g_packs->modelCode[at];
}
const void* RgbaMixPackCode(int slot, int* size) {
  if (!g_packs || !g_packs->mixPack || slot < 0 || slot >= RGBA_MIX_SLOTS || !g_packs->mixCode[slot]) return nullptr;
  if (size) *size = g_packs->mixSize[slot];
  return g_packs->mixCode[slot];
}
