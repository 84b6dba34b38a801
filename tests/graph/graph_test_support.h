// Shared helpers of the graph tests: an off-screen device the graph code draws through, base
// images with known pixels, and reading a graph's tiles back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>

#include "core/log.h"
#include "frame/frame.h"
#include "image/dxt.h"
#include "image/graph.h"
#include "image/graph_device.h"
#include "kylib/KyLib.h"
#include "platform/d3d9/testing_d3d9.h"
#include "tests/image/image_test_util.h"
#include "tests/platform_d3d9/d3d9_fixture.h"

namespace graph_test {

// A format table for a device made by a test (the graphics set-up's candidates in its order of
// preference, the first the device accepts), for graphs made without the graphics start-up.
inline void ChooseGraphDeviceFormats(IDirect3DDevice9* device, int screenBitDepth, uint32_t* formats) {
  std::memset(formats, 0, sizeof(uint32_t) * GRAPH_FORMAT_CLASS_COUNT);
  if (!device) return;
  IDirect3D9* d3d = nullptr;
  if (device->GetDirect3D(&d3d) != D3D_OK || !d3d) return;
  D3DDISPLAYMODE mode{};
  device->GetDisplayMode(0, &mode);
  IDirect3DSurface9* back = nullptr;
  D3DFORMAT screen = mode.Format ? mode.Format : D3DFMT_X8R8G8B8;
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK && back) {
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    screen = desc.Format;
    back->Release();
  }
  auto pick = [&](DWORD usage, std::initializer_list<D3DFORMAT> candidates) -> uint32_t {
    for (D3DFORMAT f : candidates)
      if (d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, screen, usage, D3DRTYPE_TEXTURE, f) == D3D_OK) return f;
    return 0;
  };
  const DWORD rt = D3DUSAGE_RENDERTARGET;
  formats[0] = screen;
  formats[1] = pick(0, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5});
  formats[2] = pick(0, {D3DFMT_X8R8G8B8});
  if (!formats[2]) formats[2] = formats[1];
  formats[3] = pick(0, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8});
  formats[4] = pick(0, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  formats[5] = pick(0, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  formats[6] = pick(0, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4});
  formats[7] = pick(0, {D3DFMT_DXT1});
  if (!formats[7]) formats[7] = formats[5];
  const D3DFORMAT dxt[4] = {D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  for (int i = 0; i < 4; ++i) {
    formats[8 + i] = pick(0, {dxt[i]});
    if (!formats[8 + i]) formats[8 + i] = formats[4];
  }
  if (screen == D3DFMT_R5G6B5) formats[12] = pick(rt, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8});
  else formats[12] = pick(rt, {D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8});
  formats[13] = pick(rt, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5});
  formats[14] = pick(rt, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  formats[15] = pick(rt, {D3DFMT_A16B16G16R16F});
  formats[16] = pick(rt, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F});
  formats[17] = pick(rt, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16, D3DFMT_A8B8G8R8});
  formats[18] = pick(rt, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F});
  formats[19] = pick(rt, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F});
  formats[20] = screenBitDepth == 32 ? formats[13] : formats[12];
  formats[21] = screenBitDepth == 32 ? formats[6] : formats[5];
  d3d->Release();
}

// The graph handle type over a device of the size given (or software mode without one).
class GraphEnvironment {
 public:
  explicit GraphEnvironment(bool hardware = true, int width = 640, int height = 480, int bits = 32)
      : device_(hardware ? new d3d9test::Device(width, height) : nullptr) {
    ResetGraphSettings();
    EXPECT_EQ(InitializeGraphHandles(), 0);
    GraphDeviceOverride o{};
    o.active = 1;
    o.device = device_ ? device_->dev : nullptr;
    if (device_) ChooseGraphDeviceFormats(o.device, bits, o.formats);
    o.limits.hardware = device_ ? 1 : 0;
    o.limits.maxTextureWidth = o.limits.maxTextureHeight = 2048;
    o.limits.screenWidth = width;
    o.limits.screenHeight = height;
    o.limits.screenBitDepth = bits;
    override_ = o;
    SetGraphDeviceOverride(&override_);
  }
  ~GraphEnvironment() {
    TerminateGraphHandles();
    SetGraphDeviceOverride(nullptr);
    ResetGraphSettings();
    delete device_;
  }
  GraphDeviceOverride& Override() { return override_; }
  void Apply() { SetGraphDeviceOverride(&override_); }
  IDirect3DDevice9* Device() const { return device_ ? device_->dev : nullptr; }
  d3d9test::Device* TestDevice() const { return device_; }

 private:
  d3d9test::Device* device_;
  GraphDeviceOverride override_{};
};

// An A8R8G8B8 (or X8R8G8B8) image whose pixel (x, y) is f(x, y) as 0xAARRGGBB.
template <typename F>
BASEIMAGE MakeImage(int width, int height, bool alpha, F f) {
  BASEIMAGE image{};
  if (alpha) AllocArgb32BaseImage(width, height, &image);
  else AllocXrgb32BaseImage(width, height, &image);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t v = f(x, y);
      if (!alpha) v |= 0xFF000000u;
      *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4) = v;
    }
  return image;
}

// A colour that tells pixels apart.
inline uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37 + y * 11) & 0xFF) << 16 |
         static_cast<uint32_t>((x * 5 + y * 73) & 0xFF) << 8 | static_cast<uint32_t>((x ^ y) & 0xFF);
}

// A tile's level-0 texels as 0xAARRGGBB.
inline D3D9TestFrame ReadTile(const GraphTile& tile) {
  D3D9TestFrame frame;
  EXPECT_TRUE(D3D9TestReadSurface(tile.surface, &frame));
  return frame;
}

// A DXT tile's level-0 texels, decoded, as 0xAARRGGBB.
inline D3D9TestFrame ReadDxtTile(const GraphTile& tile, uint32_t kind) {
  D3D9TestFrame frame;
  D3DLOCKED_RECT locked;
  EXPECT_EQ(tile.texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  frame.width = tile.textureWidth;
  frame.height = tile.textureHeight;
  frame.pixels.resize(static_cast<size_t>(frame.width) * frame.height);
  // Rows of blocks one after another at the lock's pitch.
  const int blockRows = (frame.height + 3) / 4, blockBytes = DxtBlockBytes(kind);
  std::vector<uint8_t> packed(static_cast<size_t>(blockRows) * ((frame.width + 3) / 4) * blockBytes);
  const size_t rowBytes = static_cast<size_t>((frame.width + 3) / 4) * blockBytes;
  for (int j = 0; j < blockRows; ++j)
    std::memcpy(packed.data() + j * rowBytes, static_cast<uint8_t*>(locked.pBits) + j * locked.Pitch, rowBytes);
  tile.texture->UnlockRect(0);
  DecodeDxt(kind, packed.data(), frame.width, frame.height, reinterpret_cast<uint8_t*>(frame.pixels.data()),
            frame.width * 4);
  return frame;
}

inline uint32_t At(const D3D9TestFrame& f, int x, int y) { return f.pixels[static_cast<size_t>(y) * f.width + x]; }

// A "BGRA" raw image file: 16-byte header and 8-bit blue, green, red, alpha pixels.
inline image_test::Bytes WriteBgra(int width, int height, uint32_t (*f)(int, int)) {
  image_test::Bytes b = {'B', 'G', 'R', 'A'};
  image_test::Put32(b, 0x08080808);
  image_test::Put32(b, static_cast<uint32_t>(width));
  image_test::Put32(b, static_cast<uint32_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image_test::Put32(b, f(x, y));
  return b;
}

// A test that starts the whole library (every subsystem's hooks in place) in a fresh folder
// of its own, where the log goes.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kygraph-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    FrameTestResetSettings();
    LogResetSettings();
  }
  void TearDown() override {
    EndLibrary();
    FrameTestResetSettings();
    D3D9TestResetControls();
    (void)!chdir(previous_);
    const std::string command = "rm -rf '" + folder_ + "'";
    (void)!std::system(command.c_str());
  }
  std::string folder_;
  char previous_[4096] = {};
};

// The screen's pixels as 0xRRGGBB, read through the library.
inline std::vector<uint32_t> ReadScreen(int width, int height) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * height, 0xDEADBEEF);
  ScreenRect all{0, 0, width, height};
  BASEIMAGE image{};
  if (LockScreenForRead(&all, &image, -1, 1, 0) != 0) {
    ADD_FAILURE() << "the screen cannot be read";
    return out;
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out[static_cast<size_t>(y) * width + x] = ReadPixelAsArgb(&image, x, y) & 0xFFFFFF;
  UnlockScreenForRead();
  return out;
}

}  // namespace graph_test
