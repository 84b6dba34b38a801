// The device's objects: reference counting, surfaces, textures, volumes, buffers,
// declarations, shaders and the swap chain. The device itself is in device.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/format_info.h"

namespace d3d9 {

class Device;
class TextureBase;

// Reference counts: "external" references are the ones AddRef/Release count; "bind"
// references are the device's own (a bound texture, a pending draw's target). An object lives
// while either is non-zero. An object holds a reference on its device while it has external
// references, so the device cannot go away under an application's object, and the device
// drops its bind references when it goes, so no cycle keeps both alive.
class Counted {
 public:
  virtual ~Counted() = default;
  ULONG AddRefExternal();
  ULONG ReleaseExternal();
  virtual void Bind();
  virtual void Unbind();
  ULONG ExternalCount() const { return external_.load(); }

 protected:
  // Called when the external count goes 0 -> 1 (again) and 1 -> 0.
  virtual void OnFirstExternal() {}
  virtual void OnLastExternal() {}

 private:
  void MaybeDestroy();
  std::atomic<ULONG> external_{1};
  std::atomic<ULONG> binds_{0};
};

// The answer of a QueryInterface: `self` (with a new reference) when the interface asked for
// is one of the object's, else no object and E_NOINTERFACE.
template <typename Interface>
HRESULT AnswerQuery(Interface* self, bool matches, void** object) {
  if (!object) return E_POINTER;
  if (!matches) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  self->AddRef();
  *object = self;
  return S_OK;
}

#define D3D9_IUNKNOWN_METHODS                                                     \
  HRESULT QueryInterface(REFIID riid, void** object) override;                    \
  ULONG AddRef() override { return AddRefExternal(); }                           \
  ULONG Release() override { return ReleaseExternal(); }

// Pixel memory of one 2D image (a surface, a texture level, a volume slice set).
struct Image {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  uint32_t width = 0, height = 0, depth = 1;
  uint32_t pitch = 0, slicePitch = 0;
  std::unique_ptr<uint8_t[]> storage;
  uint8_t* bits = nullptr;  // 16-byte aligned inside storage
  uint64_t version = 1;     // changes whenever the pixels may have changed

  bool Allocate(D3DFORMAT format, uint32_t width, uint32_t height, uint32_t depth);
  uint8_t* Row(uint32_t y, uint32_t z = 0) { return bits + (size_t)z * slicePitch + (size_t)y * pitch; }
  const uint8_t* Row(uint32_t y, uint32_t z = 0) const { return bits + (size_t)z * slicePitch + (size_t)y * pitch; }
};

// A rectangle of positive area inside an image.
bool RectInImage(const Image& image, const RECT& r);
// True unless the image is block-compressed and the rectangle leaves the block grid (edges
// on multiples of 4, or at the image's right and bottom edges).
bool RectOnBlocks(const Image& image, const RECT& r);

// Common resource data: the device, pool, usage, priority.
class ResourceCore : public Counted {
 public:
  // holdDevice = false for texture levels, which their texture counts for.
  ResourceCore(Device* device, D3DPOOL pool, DWORD usage, bool holdDevice = true);
  // Counts the resource among the device's default-pool resources that Reset refuses.
  void CountInDefaultPool();
  ~ResourceCore() override;
  Device* device() const { return device_; }
  D3DPOOL pool() const { return pool_; }
  DWORD usage() const { return usage_; }

 protected:
  // SetPriority of every resource interface: stores the new priority, returns the old one.
  DWORD ExchangePriority(DWORD priority) {
    const DWORD old = priority_;
    priority_ = priority;
    return old;
  }
  void OnFirstExternal() override;
  void OnLastExternal() override;
  Device* device_;
  D3DPOOL pool_;
  DWORD usage_;
  DWORD priority_ = 0;
  bool counted_ = false;  // counted among the device's default-pool resources
  bool holdDevice_ = true;
};

class Surface final : public IDirect3DSurface9, public ResourceCore {
 public:
  // A stand-alone surface (container = null) or a level of a texture.
  Surface(Device* device, D3DPOOL pool, DWORD usage, TextureBase* container, UINT level);
  bool Init(D3DFORMAT format, UINT width, UINT height, D3DMULTISAMPLE_TYPE ms, DWORD quality, bool lockable);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override { return ExchangePriority(priority); }
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Image& image() { return image_; }
  D3DFORMAT format() const { return image_.format; }
  UINT width() const { return image_.width; }
  UINT height() const { return image_.height; }
  bool IsRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }
  bool IsDepthStencil() const { return (usage_ & D3DUSAGE_DEPTHSTENCIL) != 0; }
  bool locked() const { return locked_; }
  TextureBase* container() const { return container_; }
  // What pending drawing knows the pixels by: the texture of a level, else the surface.
  const void* owner() const { return container_ ? (const void*)container_ : (const void*)this; }
  D3DMULTISAMPLE_TYPE multiSample() const { return multiSample_; }
  // A level surface is counted and bound through its texture.
  void Bind() override;
  void Unbind() override;
  void MarkWritten() { ++image_.version; }
  bool Lockable() const;

 private:
  TextureBase* container_;
  UINT level_;
  Image image_;
  bool lockable_ = true;
  bool locked_ = false;
  D3DMULTISAMPLE_TYPE multiSample_ = D3DMULTISAMPLE_NONE;
  DWORD multiSampleQuality_ = 0;
};

// What textures of every kind share: levels of images, and a sampling cache per level.
class TextureBase : public ResourceCore {
 public:
  TextureBase(Device* device, D3DPOOL pool, DWORD usage) : ResourceCore(device, pool, usage) {}
  virtual D3DRESOURCETYPE Kind() const = 0;
  virtual uint32_t Levels() const = 0;
  virtual Image& LevelImage(uint32_t level) = 0;
  virtual IDirect3DBaseTexture9* Interface() = 0;
  D3DFORMAT format() const { return format_; }
  DWORD lod() const { return lod_; }

  // Texels of a level ready for sampling: 0xAARRGGBB words, or RGBA floats for formats with
  // more than eight bits in a channel. Built when the level's pixels changed; called only
  // while no worker thread samples.
  struct Texels {
    const void* data = nullptr;
    bool floats = false;
    uint32_t width = 0, height = 0, depth = 1;
    uint32_t rowStride = 0;    // in texels
    uint32_t sliceStride = 0;  // in texels
  };
  const Texels& PrepareTexels(uint32_t level);

 protected:
  // SetLOD of both texture kinds: managed textures take the new most detailed level (within
  // their chain) for the draws that follow; returns the old one.
  DWORD ExchangeLod(DWORD lod);
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  DWORD lod_ = 0;
  struct Cache {
    uint64_t version = 0;
    std::vector<uint32_t> argb;
    std::vector<float> rgba;
    Texels texels;
  };
  std::vector<Cache> caches_;
};

class Texture final : public IDirect3DTexture9, public TextureBase {
 public:
  Texture(Device* device, D3DPOOL pool, DWORD usage) : TextureBase(device, pool, usage) {}
  ~Texture() override;
  bool Init(UINT width, UINT height, UINT levels, D3DFORMAT format);

  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override { return ExchangePriority(priority); }
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return (DWORD)levels_.size(); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter_; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override { return D3D_OK; }

  D3DRESOURCETYPE Kind() const override { return D3DRTYPE_TEXTURE; }
  uint32_t Levels() const override { return (uint32_t)levels_.size(); }
  Image& LevelImage(uint32_t level) override { return levels_[level]->image(); }
  IDirect3DBaseTexture9* Interface() override { return this; }
  Surface* Level(uint32_t level) { return levels_[level]; }

 private:
  std::vector<Surface*> levels_;
  D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
};

class VolumeTexture;
class Volume final : public IDirect3DVolume9 {
 public:
  Volume(VolumeTexture* container, UINT level) : container_(container), level_(level) {}
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DVOLUME_DESC* desc) override;
  HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox() override;
  Image& image() { return image_; }
  bool locked() const { return locked_; }

 private:
  VolumeTexture* container_;
  UINT level_;
  Image image_;
  bool locked_ = false;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public TextureBase {
 public:
  VolumeTexture(Device* device, D3DPOOL pool, DWORD usage) : TextureBase(device, pool, usage) {}
  ~VolumeTexture() override;
  bool Init(UINT width, UINT height, UINT depth, UINT levels, D3DFORMAT format);

  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override { return ExchangePriority(priority); }
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return (DWORD)levels_.size(); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
  HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT AddDirtyBox(const D3DBOX* box) override { return D3D_OK; }

  D3DRESOURCETYPE Kind() const override { return D3DRTYPE_VOLUMETEXTURE; }
  uint32_t Levels() const override { return (uint32_t)levels_.size(); }
  Image& LevelImage(uint32_t level) override { return levels_[level]->image(); }
  IDirect3DBaseTexture9* Interface() override { return this; }
  Volume* Level(uint32_t level) { return levels_[level]; }
  bool Lockable() const;

  friend class Volume;

 private:
  std::vector<Volume*> levels_;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public ResourceCore {
 public:
  VertexBuffer(Device* device, D3DPOOL pool, DWORD usage) : ResourceCore(device, pool, usage) {}
  bool Init(UINT length, DWORD fvf);
  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override { return ExchangePriority(priority); }
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  const uint8_t* data() const { return data_.data(); }
  UINT size() const { return (UINT)data_.size(); }

 private:
  std::vector<uint8_t> data_;
  DWORD fvf_ = 0;
  int locks_ = 0;
};

class IndexBuffer final : public IDirect3DIndexBuffer9, public ResourceCore {
 public:
  IndexBuffer(Device* device, D3DPOOL pool, DWORD usage) : ResourceCore(device, pool, usage) {}
  bool Init(UINT length, D3DFORMAT format);
  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override { return ExchangePriority(priority); }
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  const uint8_t* data() const { return data_.data(); }
  UINT size() const { return (UINT)data_.size(); }
  D3DFORMAT format() const { return format_; }

 private:
  std::vector<uint8_t> data_;
  D3DFORMAT format_ = D3DFMT_INDEX16;
  int locks_ = 0;
};

// One decoded element of a vertex layout.
struct VertexElement {
  uint16_t stream, offset;
  uint8_t type, usage, usageIndex;
};

// The input layout of a draw: from a declaration or from an FVF code.
struct VertexLayout {
  std::vector<VertexElement> elements;
  bool pretransformed = false;  // has POSITIONT
  uint32_t streamMask = 0;
  const VertexElement* Find(uint8_t usage, uint8_t index) const {
    for (const VertexElement& e : elements)
      if (e.usage == usage && e.usageIndex == index) return &e;
    return nullptr;
  }
};

// Decodes an FVF code; false for codes Direct3D 9 refuses. Fills the stride when given.
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout, UINT* stride);
// Checks and decodes a declaration (stream, offset, type, usage ranges; duplicates).
bool LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, size_t count, VertexLayout* layout);
// Bytes of one element of a declaration type (0 for an unknown type).
uint32_t DeclTypeSize(uint8_t type);

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Counted {
 public:
  explicit VertexDeclaration(Device* device);
  ~VertexDeclaration() override;
  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  std::vector<D3DVERTEXELEMENT9> elements;  // with the end marker
  VertexLayout layout;
  DWORD fvf = 0;  // when made by SetFVF

 protected:
  void OnFirstExternal() override;
  void OnLastExternal() override;

 private:
  Device* device_;
};

// Byte code of a shader plus what the shader runtime made of it.
struct ShaderProgram;
class VertexShader final : public IDirect3DVertexShader9, public Counted {
 public:
  explicit VertexShader(Device* device);
  ~VertexShader() override;
  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;
  std::vector<DWORD> code;
  std::shared_ptr<ShaderProgram> program;

 protected:
  void OnFirstExternal() override;
  void OnLastExternal() override;

 private:
  Device* device_;
};

class PixelShader final : public IDirect3DPixelShader9, public Counted {
 public:
  explicit PixelShader(Device* device);
  ~PixelShader() override;
  D3D9_IUNKNOWN_METHODS
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;
  std::vector<DWORD> code;
  std::shared_ptr<ShaderProgram> program;

 protected:
  void OnFirstExternal() override;
  void OnLastExternal() override;

 private:
  Device* device_;
};

class SwapChain final : public IDirect3DSwapChain9, public Counted {
 public:
  explicit SwapChain(Device* device);
  ~SwapChain() override;
  bool Init(const D3DPRESENT_PARAMETERS& parameters);
  D3D9_IUNKNOWN_METHODS
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion, DWORD flags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* destSurface) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) override;

  Surface* backBuffer() const { return backBuffer_; }
  const D3DPRESENT_PARAMETERS& parameters() const { return parameters_; }

 protected:
  void OnFirstExternal() override;
  void OnLastExternal() override;

 private:
  Device* device_;
  D3DPRESENT_PARAMETERS parameters_{};
  Surface* backBuffer_ = nullptr;  // bound
};

}  // namespace d3d9
