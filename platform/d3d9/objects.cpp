// Reference counting, surfaces, textures, volumes and buffers of the device.
#include "platform/d3d9/objects.h"

#include <cstring>

#include "platform/d3d9/device.h"

namespace d3d9 {

// ---- reference counts ---------------------------------------------------------------------

ULONG Counted::AddRefExternal() {
  // Two counts keep an object alive: external_ for references held through the interface and
  // binds_ for internal uses. Going from 0 to 1 means it had lived on binds alone, so
  // OnFirstExternal lets it take back what OnLastExternal gave up.
  ULONG n = ++external_;
  if (n == 1) OnFirstExternal();
  return n;
}

ULONG Counted::ReleaseExternal() {
  // The compare-exchange loop keeps the count from passing below zero when threads release at
  // once. A failed exchange reloads current, and the zero test runs again.
  ULONG current = external_.load();
  do {
    if (current == 0) return 0;  // released once too often: ignored
  } while (!external_.compare_exchange_weak(current, current - 1));
  if (current == 1) {
    // Keep the object alive while it lets go of its device (which may unbind it).
    ++binds_;
    // The device may drop its own bind on this object in here. Without the extra bind that would
    // bring both counts to zero and delete the object in the middle of this call.
    OnLastExternal();
    // May delete the object, so from here on only the local current is used.
    Unbind();
  }
  return current - 1;
}

void Counted::Bind() { ++binds_; }

// The last bind does not end an object that still has external references; MaybeDestroy checks
// both counts.
void Counted::Unbind() {
  if (--binds_ == 0) MaybeDestroy();
}

void Counted::MaybeDestroy() {
  // Objects must come from new, and no caller may touch members after this returns.
  if (external_.load() == 0 && binds_.load() == 0) delete this;
}

// ---- images -------------------------------------------------------------------------------

bool Image::Allocate(D3DFORMAT f, uint32_t w, uint32_t h, uint32_t d) {
  // The description is stored before the checks, so after a failure these fields are set while the
  // storage is not usable.
  format = f;
  width = w;
  height = h;
  depth = d;
  // The pitch is a multiple of four: 5 pixels of D3DFMT_R8G8B8 take 15 bytes and get a pitch of
  // 16. PrepareTexels relies on this when it turns the pitch into a count of texels.
  pitch = SurfacePitch(f, w);
  slicePitch = pitch * RowCount(f, h);
  size_t bytes = (size_t)slicePitch * d;
  // A pitch of 0 comes from an unknown format or a zero width. The upper limit for one image is 2
  // GB.
  if (pitch == 0 || bytes == 0 || bytes > ((size_t)1 << 31)) return false;
  // The 16 spare bytes leave room to move the start up to a 16-byte boundary.
  storage.reset(new (std::nothrow) uint8_t[bytes + 16]);
  if (!storage) return false;
  uintptr_t p = reinterpret_cast<uintptr_t>(storage.get());
  // Rounds up to a multiple of 16: 0x1008 becomes 0x1010. bits only points into storage, which
  // remains the owner.
  bits = reinterpret_cast<uint8_t*>((p + 15) & ~(uintptr_t)15);
  std::memset(bits, 0, bytes);
  // A changed version tells the texel caches that what they decoded earlier is out of date.
  ++version;
  return true;
}

// ---- resources ----------------------------------------------------------------------------

ResourceCore::ResourceCore(Device* device, D3DPOOL pool, DWORD usage, bool holdDevice)
    : device_(device), pool_(pool), usage_(usage), holdDevice_(holdDevice) {
  // Taken directly, because a virtual call from a constructor would not reach a derived class.
  // OnLastExternal gives this reference back.
  if (holdDevice_) device_->AddRef();
}

ResourceCore::~ResourceCore() = default;

void ResourceCore::CountInDefaultPool() {
  // Counts an object once, however often this is called. After that, counted_ makes the two
  // external hooks keep the device's count in step.
  if (pool_ != D3DPOOL_DEFAULT || counted_) return;
  counted_ = true;
  device_->CountDefaultPool(+1);
}

void ResourceCore::OnFirstExternal() {
  // A surface inside a texture holds no device reference of its own; its container holds one for
  // all levels.
  if (!holdDevice_) return;
  device_->AddRef();
  if (counted_) device_->CountDefaultPool(+1);
}

void ResourceCore::OnLastExternal() {
  if (!holdDevice_) return;
  if (counted_) device_->CountDefaultPool(-1);
  // Comes last because it may be the final reference to the device, which must not be used
  // afterwards. An object that lives on through binds keeps device_ as a plain pointer.
  device_->Release();
}

static HRESULT GetDeviceOf(Device* device, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // The reference is counted for the caller, who has to release it.
  device->AddRef();
  *out = device;
  return D3D_OK;
}

// ---- surfaces -------------------------------------------------------------------------------

Surface::Surface(Device* device, D3DPOOL pool, DWORD usage, TextureBase* container, UINT level)
    : ResourceCore(device, pool, usage, container == nullptr), container_(container), level_(level) {}

// Also called by Texture::Init for each level. Returns false if the image cannot be allocated, and
// the caller then disposes of the surface.
bool Surface::Init(D3DFORMAT format, UINT width, UINT height, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                   bool lockable) {
  lockable_ = lockable;
  multiSample_ = ms;
  multiSampleQuality_ = quality;
  return image_.Allocate(format, width, height, 1);
}

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
  // The cast picks the interface base of the object, whose address may differ from that of the
  // object itself.
  return AnswerQuery(static_cast<IDirect3DSurface9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9, object);
}

// A texture level shares the count of its texture, so holding one level keeps the texture and all
// its levels alive. The returned number is then the texture's count.
ULONG Surface::AddRef() { return container_ ? container_->AddRefExternal() : AddRefExternal(); }
ULONG Surface::Release() { return container_ ? container_->ReleaseExternal() : ReleaseExternal(); }

// Binds go to the container as well: binding a level alone would not stop the texture's destructor
// from deleting it.
void Surface::Bind() {
  if (container_)
    container_->Bind();
  else
    Counted::Bind();
}

void Surface::Unbind() {
  if (container_)
    container_->Unbind();
  else
    Counted::Unbind();
}

HRESULT Surface::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); }

HRESULT Surface::GetContainer(REFIID riid, void** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // A level answers with its texture, a free-standing surface with the device that created it.
  if (container_) return container_->Interface()->QueryInterface(riid, out);
  return device_->QueryInterface(riid, out);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = image_.format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->MultiSampleType = multiSample_;
  desc->MultiSampleQuality = multiSampleQuality_;
  desc->Width = image_.width;
  desc->Height = image_.height;
  return D3D_OK;
}

bool Surface::Lockable() const {
  const FormatInfo& info = GetFormatInfo(image_.format);
  // Depth comes first, so for these surfaces only the format counts, not the usage or the pool.
  if (info.kind == FormatKind::kDepth) return info.lockableDepth;
  // Multisampled targets are refused even if created as lockable. Levels of a render-target
  // texture are too, because Texture::Init passes lockable as false for them.
  if (usage_ & D3DUSAGE_RENDERTARGET) return lockable_ && multiSample_ == D3DMULTISAMPLE_NONE;
  // Levels of a texture in the default pool can be mapped only if the texture is dynamic.
  if (container_ && pool_ == D3DPOOL_DEFAULT) return (usage_ & D3DUSAGE_DYNAMIC) != 0;
  return lockable_;
}

bool RectInImage(const Image& image, const RECT& r) {
  // The signed tests come first: with left at least 0 and right above left, right is positive and
  // its cast to UINT is harmless. Empty rectangles are refused.
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && (UINT)r.right <= image.width &&
         (UINT)r.bottom <= image.height;
}

bool RectOnBlocks(const Image& image, const RECT& r) {
  if (!IsCompressed(image.format)) return true;
  if ((r.left & 3) || (r.top & 3)) return false;
  // An end inside a block is allowed only at the image edge, where the block is partly outside. In
  // an image 10 wide, right may be 4, 8 or 10, but not 6.
  if ((r.right & 3) && (UINT)r.right != image.width) return false;
  if ((r.bottom & 3) && (UINT)r.bottom != image.height) return false;
  return true;
}

// A lock rectangle: inside the image, on block edges for compressed formats.
static bool ValidLockRect(const Image& image, const RECT& r) {
  return RectInImage(image, r) && RectOnBlocks(image, r);
}

static uint8_t* LockPointer(Image& image, LONG x, LONG y) {
  const FormatInfo& info = GetFormatInfo(image.format);
  // y / 4 picks the row of blocks and x / 4 the block in it: in DXT1, (8, 4) is one pitch plus 16
  // bytes. The corner must lie on a block edge, which ValidLockRect has checked.
  if (info.kind == FormatKind::kCompressed) return image.bits + (size_t)(y / 4) * image.pitch + (size_t)(x / 4) * info.bytes;
  return image.bits + (size_t)y * image.pitch + (size_t)x * info.bytes;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  // Cleared before any check, so a failed lock leaves a null pointer and not an old one.
  locked->pBits = nullptr;
  locked->Pitch = 0;
  // One lock at a time: a second one fails until UnlockRect.
  if (locked_ || !Lockable()) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, (LONG)image_.width, (LONG)image_.height};
  if (!ValidLockRect(image_, r)) return D3DERR_INVALIDCALL;
  // The device gets its flush before the pointer goes out, while the caller cannot yet change the
  // pixels. owner() stands for the surface here.
  device_->FlushIfUsing(owner());
  locked_ = true;
  locked->Pitch = (INT)image_.pitch;
  locked->pBits = LockPointer(image_, r.left, r.top);
  ++image_.version;  // written through the pointer, unless read-only (still harmless)
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  // Counted again because texels may have been decoded while the surface was locked; the step in
  // LockRect would not mark those as old.
  ++image_.version;
  return D3D_OK;
}

// ---- textures -----------------------------------------------------------------------------

const TextureBase::Texels& TextureBase::PrepareTexels(uint32_t level) {
  // Room for all levels is made at once, since a later resize could move the entries and break
  // references already returned.
  if (caches_.size() < Levels()) caches_.resize(Levels());
  Image& image = LevelImage(level);
  Cache& cache = caches_[level];
  Texels& t = cache.texels;
  // The data test covers a fresh cache entry, whose version could match by chance before anything
  // was decoded.
  if (cache.version == image.version && t.data) return t;
  cache.version = image.version;
  t.width = image.width;
  t.height = image.height;
  t.depth = image.depth;
  const FormatInfo& info = GetFormatInfo(image.format);
  // This format already has the layout the reader wants, so the texels point straight into the
  // image and nothing is copied.
  if (image.format == D3DFMT_A8R8G8B8) {
    t.data = image.bits;
    t.floats = false;
    // Strides count texels, not bytes: a pitch of 1024 is 256 texels. Decoded copies below have no
    // padding, so their stride is simply the width.
    t.rowStride = image.pitch / 4;
    t.sliceStride = image.slicePitch / 4;
    return t;
  }
  const size_t count = (size_t)image.width * image.height * image.depth;
  t.rowStride = image.width;
  t.sliceStride = image.width * image.height;
  if (info.wide) {
    // Four floats per texel. Sized before the rows are decoded and before data is taken, as
    // growing the vector may move its memory.
    cache.rgba.resize(count * 4);
    for (uint32_t z = 0; z < image.depth; ++z)
      for (uint32_t y = 0; y < image.height; ++y)
        DecodePixels(image.format, image.Row(y, z), (int)image.width,
                     reinterpret_cast<float(*)[4]>(&cache.rgba[((size_t)z * image.height + y) * image.width * 4]));
    t.data = cache.rgba.data();
    t.floats = true;
    return t;
  }
  cache.argb.resize(count);
  if (info.kind == FormatKind::kCompressed) {
    uint32_t block[16];
    // Rounds up so that partial blocks at the right and bottom are decoded too. A 5x5 image has
    // 2x2 blocks.
    const uint32_t bw = (image.width + 3) / 4, bh = (image.height + 3) / 4;
    for (uint32_t z = 0; z < image.depth; ++z)
      for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
          DecodeDxtBlock(image.format, image.Row(by, z) + (size_t)bx * info.bytes, block);
          for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i) {
              uint32_t x = bx * 4 + i, y = by * 4 + j;
              // Drops the texels of an edge block that lie outside the image. With a width of 5,
              // the second block adds only column 4; without the test the rest would spill into
              // the next row.
              if (x < image.width && y < image.height)
                cache.argb[((size_t)z * image.height + y) * image.width + x] = block[j * 4 + i];
            }
        }
  } else {
    // Rows in a format DecodeRowARGB8 does not know, such as depth, are filled with transparent
    // black, so no old cache content shows through.
    for (uint32_t z = 0; z < image.depth; ++z)
      for (uint32_t y = 0; y < image.height; ++y)
        if (!DecodeRowARGB8(image.format, image.Row(y, z), (int)image.width,
                            &cache.argb[((size_t)z * image.height + y) * image.width]))
          std::memset(&cache.argb[((size_t)z * image.height + y) * image.width], 0, image.width * 4);
  }
  t.data = cache.argb.data();
  t.floats = false;
  return t;
}

// Halves each side, never below 1, until all are 1: 256x64x1 gives 9 levels. The longest side
// alone decides the number.
static UINT FullChain(UINT w, UINT h, UINT d) {
  UINT levels = 1;
  while (w > 1 || h > 1 || d > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    d = d > 1 ? d / 2 : 1;
    ++levels;
  }
  return levels;
}

Texture::~Texture() {
  // Deleted directly, without counts: the levels pass their references on to this texture, so none
  // can be held any more when it goes.
  for (Surface* s : levels_) delete s;
}

bool Texture::Init(UINT width, UINT height, UINT levels, D3DFORMAT format) {
  format_ = format;
  UINT full = FullChain(width, height, 1);
  // 0 asks for the full chain, and a request that is too long is cut to it.
  if (levels == 0 || levels > full) levels = full;
  // With automatic mipmaps only the top level exists as a surface.
  if (usage_ & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
  const bool rt = (usage_ & D3DUSAGE_RENDERTARGET) != 0;
  for (UINT i = 0; i < levels; ++i) {
    UINT w = width >> i, h = height >> i;
    Surface* s = new (std::nothrow) Surface(device_, pool_, usage_, this, i);
    if (!s) return false;
    // Stored before its Init so that the destructor frees it if the allocation fails. After a
    // false return the texture may hold only some of its levels.
    levels_.push_back(s);
    // Shifting can reach 0 on the short side, so it is held at 1: 8x2 at level 2 is 2x1.
    if (!s->Init(format, w ? w : 1, h ? h : 1, D3DMULTISAMPLE_NONE, 0, !rt)) return false;
  }
  return true;
}

HRESULT Texture::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DTexture9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
                     riid == IID_IDirect3DTexture9, object);
}

HRESULT Texture::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); }

DWORD TextureBase::ExchangeLod(DWORD lod) {
  const DWORD old = lod_;
  // Only managed textures have a level of detail to set; others ignore the value and return the
  // current one. It is cut to the last level: 9 on a texture with 5 levels becomes 4.
  if (pool_ == D3DPOOL_MANAGED) lod_ = lod < Levels() ? lod : Levels() - 1;
  // The device is told only about a real change, after lod_ holds the new value.
  if (lod_ != old) device_->TextureChanged(this);
  return old;
}

DWORD Texture::SetLOD(DWORD lod) { return ExchangeLod(lod); }

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter_ = filter;
  return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  // Counts the texture rather than the level, which comes to the same: the caller's Release on the
  // surface goes back to this count.
  AddRef();
  *surface = levels_[level];
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->UnlockRect();
}

// ---- volumes ------------------------------------------------------------------------------

HRESULT Volume::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DVolume9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DVolume9, object);
}
// Volumes have no count of their own. They live as long as their texture, which also supplies the
// device, pool and usage they report.
ULONG Volume::AddRef() { return container_->AddRefExternal(); }
ULONG Volume::Release() { return container_->ReleaseExternal(); }
HRESULT Volume::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(container_->device(), out); }
HRESULT Volume::GetContainer(REFIID riid, void** out) {
  if (!out) return D3DERR_INVALIDCALL;
  return container_->QueryInterface(riid, out);
}
HRESULT Volume::GetDesc(D3DVOLUME_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = image_.format;
  desc->Type = D3DRTYPE_VOLUME;
  desc->Usage = container_->usage();
  desc->Pool = container_->pool();
  desc->Width = image_.width;
  desc->Height = image_.height;
  desc->Depth = image_.depth;
  return D3D_OK;
}

HRESULT Volume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  locked->RowPitch = locked->SlicePitch = 0;
  if (locked_ || !container_->Lockable()) return D3DERR_INVALIDCALL;
  D3DBOX b = box ? *box : D3DBOX{0, 0, image_.width, image_.height, 0, image_.depth};
  // Box edges are unsigned, so no test for negatives is needed. The limits are checked before the
  // edges are cast to LONG below.
  if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > image_.width ||
      b.Bottom > image_.height || b.Back > image_.depth)
    return D3DERR_INVALIDCALL;
  // Reuses the surface check for the block-edge rule; depth has no such rule, since blocks are
  // flat.
  RECT r{(LONG)b.Left, (LONG)b.Top, (LONG)b.Right, (LONG)b.Bottom};
  if (!ValidLockRect(image_, r)) return D3DERR_INVALIDCALL;
  container_->device()->FlushIfUsing(container_);
  locked_ = true;
  locked->RowPitch = (INT)image_.pitch;
  locked->SlicePitch = (INT)image_.slicePitch;
  // Adds whole slices: 8x8 texels of 4 bytes give a slice pitch of 256, so Front 2 starts 512
  // bytes further on.
  locked->pBits = LockPointer(image_, r.left, r.top) + (size_t)b.Front * image_.slicePitch;
  ++image_.version;
  return D3D_OK;
}

HRESULT Volume::UnlockBox() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  ++image_.version;
  return D3D_OK;
}

VolumeTexture::~VolumeTexture() {
  for (Volume* v : levels_) delete v;
}

bool VolumeTexture::Init(UINT width, UINT height, UINT depth, UINT levels, D3DFORMAT format) {
  format_ = format;
  UINT full = FullChain(width, height, depth);
  if (levels == 0 || levels > full) levels = full;
  for (UINT i = 0; i < levels; ++i) {
    // Depth halves along with the other sides, so 8x8x2 is followed by 4x4x1.
    UINT w = width >> i, h = height >> i, d = depth >> i;
    Volume* v = new (std::nothrow) Volume(this, i);
    if (!v) return false;
    // Owned by the list before it is allocated, so the destructor also frees a volume whose
    // allocation failed.
    levels_.push_back(v);
    if (!v->image().Allocate(format, w ? w : 1, h ? h : 1, d ? d : 1)) return false;
  }
  return true;
}

// One answer for all levels: outside the default pool always, inside it only for dynamic textures.
bool VolumeTexture::Lockable() const { return pool_ != D3DPOOL_DEFAULT || (usage_ & D3DUSAGE_DYNAMIC); }

HRESULT VolumeTexture::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DVolumeTexture9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
                     riid == IID_IDirect3DVolumeTexture9, object);
}
HRESULT VolumeTexture::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); }
DWORD VolumeTexture::SetLOD(DWORD lod) { return ExchangeLod(lod); }
HRESULT VolumeTexture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) { return D3DERR_INVALIDCALL; }
HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->GetDesc(desc);
}
HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** volume) {
  if (!volume) return D3DERR_INVALIDCALL;
  *volume = nullptr;
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  // As with surface levels, the texture's count stands for the volume, and the caller's Release on
  // the volume lowers it.
  AddRef();
  *volume = levels_[level];
  return D3D_OK;
}
HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->LockBox(locked, box, flags);
}
HRESULT VolumeTexture::UnlockBox(UINT level) {
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  return levels_[level]->UnlockBox();
}

// ---- buffers ------------------------------------------------------------------------------

// The zeroed byte store of a vertex or index buffer; false when it cannot be allocated.
static bool AllocateBufferBytes(std::vector<uint8_t>& data, UINT length) {
  // assign reports failure by throwing. It is caught here so that the buffers' Init can answer
  // with a plain false.
  try {
    data.assign(length, 0);
  } catch (...) {
    return false;
  }
  return true;
}

bool VertexBuffer::Init(UINT length, DWORD fvf) {
  fvf_ = fvf;
  return AllocateBufferBytes(data_, length);
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DVertexBuffer9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DResource9 ||
                     riid == IID_IDirect3DVertexBuffer9, object);
}
HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); }

// Byte-range lock shared by vertex and index buffers: (0, 0) is the whole buffer.
static HRESULT LockRange(std::vector<uint8_t>& data, UINT offset, UINT size, void** out, int* locks) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const UINT length = (UINT)data.size();
  // Must come before the next line, where length - offset would wrap around for a larger offset.
  // An offset equal to the length passes and can lock only zero bytes.
  if (offset > length) return D3DERR_INVALIDCALL;
  // Size 0 means up to the end, from any offset and not only from 0.
  if (size == 0) size = length - offset;
  // Added in 64 bits: offset 16 with size 0xFFFFFFF8 would wrap to 8 in 32 bits and pass.
  if ((uint64_t)offset + size > length) return D3DERR_INVALIDCALL;
  // Unlike surfaces, buffers allow several locks at once and only count them. The pointers stay
  // good as long as the vector is not resized.
  ++*locks;
  *out = data.data() + offset;
  return D3D_OK;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return LockRange(data_, offset, size, data, &locks_);
}
HRESULT VertexBuffer::Unlock() {
  // An Unlock without a Lock is accepted and changes nothing, so the count never goes below 0.
  if (locks_ > 0) --locks_;
  return D3D_OK;
}
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = D3DFMT_VERTEXDATA;
  desc->Type = D3DRTYPE_VERTEXBUFFER;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = (UINT)data_.size();
  desc->FVF = fvf_;
  return D3D_OK;
}

bool IndexBuffer::Init(UINT length, D3DFORMAT format) {
  format_ = format;
  return AllocateBufferBytes(data_, length);
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DIndexBuffer9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DResource9 ||
                     riid == IID_IDirect3DIndexBuffer9, object);
}
HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); }
HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return LockRange(data_, offset, size, data, &locks_);
}
HRESULT IndexBuffer::Unlock() {
  // Follows the same rule as the vertex buffer: surplus calls succeed without effect.
  if (locks_ > 0) --locks_;
  return D3D_OK;
}
HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = format_;
  desc->Type = D3DRTYPE_INDEXBUFFER;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = (UINT)data_.size();
  return D3D_OK;
}

// ---- declarations and shaders ---------------------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device) : device_(device) { device_->AddRef(); }
VertexDeclaration::~VertexDeclaration() = default;
// Pairs with OnLastExternal around times when only binds keep the declaration alive; the
// constructor took the first device reference.
void VertexDeclaration::OnFirstExternal() { device_->AddRef(); }
void VertexDeclaration::OnLastExternal() { device_->Release(); }
HRESULT VertexDeclaration::QueryInterface(REFIID riid, void** object) {
  return AnswerQuery(static_cast<IDirect3DVertexDeclaration9*>(this),
                     riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9, object);
}
HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); }
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  // count is only written, never read, so out must have room for the whole list. A first call with
  // a null out gives the number of elements needed.
  if (out) std::memcpy(out, elements.data(), elements.size() * sizeof(D3DVERTEXELEMENT9));
  *count = (UINT)elements.size();
  return D3D_OK;
}

// Generates the members that both shader classes share. GetFunction is meant to be called twice:
// with null data it reports the size in bytes, 40 for 10 tokens, and then it copies. If the given
// size is too small it fails with D3DERR_MOREDATA and leaves *size alone. Keep // comments out of
// the body, since the backslash would pull the next line into them.
#define D3D9_SHADER_OBJECT(Class, Iid, Interface)                                  \
  Class::Class(Device* device) : device_(device) { device_->AddRef(); }          \
  Class::~Class() = default;                                                      \
  void Class::OnFirstExternal() { device_->AddRef(); }                            \
  void Class::OnLastExternal() { device_->Release(); }                            \
  HRESULT Class::QueryInterface(REFIID riid, void** object) {                     \
    return AnswerQuery(static_cast<Interface*>(this), riid == IID_IUnknown || riid == Iid, object); \
  }                                                                               \
  HRESULT Class::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf(device_, out); } \
  HRESULT Class::GetFunction(void* data, UINT* size) {                            \
    if (!size) return D3DERR_INVALIDCALL;                                         \
    UINT bytes = (UINT)(code.size() * sizeof(DWORD));                             \
    if (data) {                                                                   \
      if (*size < bytes) return D3DERR_MOREDATA;                                  \
      std::memcpy(data, code.data(), bytes);                                      \
    }                                                                             \
    *size = bytes;                                                                \
    return D3D_OK;                                                                \
  }

D3D9_SHADER_OBJECT(VertexShader, IID_IDirect3DVertexShader9, IDirect3DVertexShader9)
D3D9_SHADER_OBJECT(PixelShader, IID_IDirect3DPixelShader9, IDirect3DPixelShader9)

}  // namespace d3d9
