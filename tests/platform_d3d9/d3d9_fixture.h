// Shared helpers of the device tests: an off-screen device, vertex layouts, read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/testing.h"

namespace d3d9test {

// A float render or sampler state value, as the DWORD the device takes.
inline DWORD FloatState(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct TLVertex {  // D3DFVF_XYZRHW | D3DFVF_DIFFUSE
  float x, y, z, rhw;
  DWORD color;
};
constexpr DWORD kTLFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct TLTexVertex {  // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};
constexpr DWORD kTLTexFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A small deterministic generator (xorshift: the scenes must not depend on the C library).
struct Random {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  bool Chance(int percent) { return (int)Below(100) < percent; }
  float Uniform(float lo, float hi) { return lo + (hi - lo) * (float)(Next() & 0xffffff) / 16777216.0f; }
  template <typename T, size_t N>
  T Pick(const T (&values)[N]) {
    return values[Below((uint32_t)N)];
  }
};

// A windowed device without a window, drawing into its back buffer.
class Device {
 public:
  explicit Device(UINT width = 64, UINT height = 64, D3DFORMAT format = D3DFMT_X8R8G8B8,
                  D3DFORMAT depth = D3DFMT_D24X8, bool ex = false) {
    if (ex) {
      IDirect3D9Ex* d3dEx = nullptr;
      EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3dEx), D3D_OK);
      d3d = d3dEx;
    } else {
      d3d = Direct3DCreate9(D3D_SDK_VERSION);
    }
    EXPECT_NE(d3d, nullptr);
    if (!d3d) return;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
    pp.AutoDepthStencilFormat = depth;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    EXPECT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
              D3D_OK);
    if (dev) {
      dev->BeginScene();
      // Plain defaults for 2D drawing: no lighting, culling or depth unless a test asks.
      dev->SetRenderState(D3DRS_LIGHTING, FALSE);
      dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
  }
  ~Device() {
    if (dev) {
      dev->EndScene();
      EXPECT_EQ(dev->Release(), 0u);
    }
    if (d3d) {
      EXPECT_EQ(d3d->Release(), 0u);
    }
  }
  IDirect3DDevice9* operator->() const { return dev; }

  // The back buffer as 0xAARRGGBB (pending drawing runs first).
  std::vector<uint32_t> Pixels() {
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3D9TestFrame frame;
    EXPECT_TRUE(D3D9TestReadSurface(bb, &frame));
    bb->Release();
    width = frame.width;
    return frame.pixels;
  }
  uint32_t At(int x, int y) { return Pixels()[(size_t)y * width + x] & 0xffffff; }

  // Back to the fixed-function stages: no shaders and no vertex declaration bound.
  void UseFixedFunction() {
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    dev->SetVertexDeclaration(nullptr);
  }
  void Clear(D3DCOLOR color) { dev->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0); }
  void Quad(float x0, float y0, float x1, float y1, DWORD color, float z = 0.5f) {
    TLVertex v[4] = {{x0, y0, z, 1, color}, {x1, y0, z, 1, color}, {x0, y1, z, 1, color}, {x1, y1, z, 1, color}};
    dev->SetFVF(kTLFVF);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  }

  // A pre-transformed quad over pixels [0, w) x [0, h), black, with texture coordinates 0..1
  // across it (one texel per pixel for a w x h texture).
  HRESULT TexturedQuad(int w, int h) {
    const float r = (float)w - 0.5f, b = (float)h - 0.5f;
    TLTexVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0}, {r, -0.5f, 0.5f, 1, 0, 1, 0},
                        {-0.5f, b, 0.5f, 1, 0, 0, 1}, {r, b, 0.5f, 1, 0, 1, 1}};
    dev->SetFVF(kTLTexFVF);
    return dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLTexVertex));
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  int width = 0;
};

inline int Channel(uint32_t c, int shift) { return (int)((c >> shift) & 0xff); }
// Largest channel difference of two colours (alpha included when withAlpha).
inline int ColorDistance(uint32_t a, uint32_t b, bool withAlpha = false) {
  int d = 0;
  for (int s = 0; s < (withAlpha ? 32 : 24); s += 8) d = std::max(d, std::abs(Channel(a, s) - Channel(b, s)));
  return d;
}

// A managed A8R8G8B8 texture of random texels (Random seeded with `seed`, row by row). With
// `opaqueEvery` / `clearEvery` set, every column divisible by it is made fully opaque / fully
// clear, where blends meet their end cases.
inline IDirect3DTexture9* MakeRandomTexture(Device& d, int w, int h, uint32_t seed, int opaqueEvery = 0,
                                            int clearEvery = 0) {
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(d->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  Random r{seed};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t texel = r.Next();
      if (opaqueEvery && x % opaqueEvery == 0) texel |= 0xff000000u;
      if (clearEvery && x % clearEvery == 0) texel &= 0x00ffffffu;
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel;
    }
  tex->UnlockRect(0);
  return tex;
}

// For the tests of a specialised path against the general one: adds a failure naming case
// `index` (`text` says what it drew) and the first pixel where the two images differ; true when
// they differ. (Images of one size, `width` pixels a row.)
inline bool ReportFirstDifference(const std::vector<uint32_t>& fast, const std::vector<uint32_t>& general, int width,
                                  uint32_t index, const std::string& text) {
  for (size_t p = 0; p < fast.size() && p < general.size(); ++p) {
    if (fast[p] == general[p]) continue;
    ADD_FAILURE() << "case " << index << " (" << text << "): pixel (" << p % width << ", " << p / width << ") is 0x"
                  << std::hex << fast[p] << ", the general path gives 0x" << general[p];
    return true;
  }
  return false;
}

}  // namespace d3d9test
