// The device answers any sequence of states and draws with a result code: random render,
// stage and sampler states (in range or not), random FVF codes and vertex bytes (NaN and
// infinity included), random primitive types and counts. Run under the sanitizers this finds
// memory faults; here it checks that every call returns D3D_OK or D3DERR_INVALIDCALL.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <atomic>
#include <random>
#include <vector>

#include "platform/d3d9/renderer.h"
#include "platform/d3d9/testing_d3d9.h"
#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

TEST(D3D9Robustness, RandomStatesAndDrawsNeverFault) {
  Device d(48, 40, D3DFMT_A8R8G8B8, D3DFMT_D24S8);
  // KYTEST_ROBUSTNESS_SEED explores other sequences.
  const char* seed = std::getenv("KYTEST_ROBUSTNESS_SEED");
  std::mt19937 rng(seed ? (uint32_t)std::strtoul(seed, nullptr, 10) : 1234u);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  IDirect3DTexture9* textures[3] = {};
  d->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[0], nullptr);
  d->CreateTexture(8, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &textures[1], nullptr);
  d->CreateTexture(5, 7, 0, 0, D3DFMT_A16B16G16R16F, D3DPOOL_MANAGED, &textures[2], nullptr);
  IDirect3DVolumeTexture9* volume = nullptr;
  d->CreateVolumeTexture(4, 4, 4, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr);
  const DWORD values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 26, 100, 0xffffffffu, 0x80000000u, 0x7fffffffu,
                          0x3f800000u /* 1.0f */, 0xbf800000u /* -1.0f */, 0x7f800000u /* inf */, 0x7fc00000u /* NaN */};
  const DWORD fvfs[] = {D3DFVF_XYZ | D3DFVF_DIFFUSE,
                        D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                        D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1),
                        D3DFVF_XYZB2 | D3DFVF_NORMAL | D3DFVF_SPECULAR,
                        D3DFVF_XYZW | D3DFVF_PSIZE | D3DFVF_DIFFUSE,
                        D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_TEX8,
                        0x12345678u};
  const float specials[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e-30f};
  std::vector<uint8_t> vertices(64 * 200);
  for (int round = 0; round < 300; ++round) {
    // A few state changes.
    for (int i = 0; i < 6; ++i) {
      HRESULT hr = D3D_OK;
      switch (pick(6)) {
        case 0: hr = d->SetRenderState((D3DRENDERSTATETYPE)(1 + pick(215)), values[pick(sizeof values / 4)]); break;
        case 1:
          hr = d->SetTextureStageState(pick(9), (D3DTEXTURESTAGESTATETYPE)(1 + pick(34)), values[pick(sizeof values / 4)]);
          break;
        case 2: hr = d->SetSamplerState(pick(18), (D3DSAMPLERSTATETYPE)(1 + pick(14)), values[pick(sizeof values / 4)]); break;
        case 3: {
          const DWORD stage = pick(9);
          IDirect3DBaseTexture9* t = pick(5) == 0 ? (IDirect3DBaseTexture9*)volume
                                                  : (pick(4) == 0 ? nullptr : (IDirect3DBaseTexture9*)textures[pick(3)]);
          hr = d->SetTexture(stage, t);
          break;
        }
        case 4: {
          D3DMATRIX m;
          for (float& f : m.m[0]) f = specials[pick(sizeof specials / 4)];
          for (int r = 1; r < 4; ++r)
            for (float& f : m.m[r]) f = (float)pick(3) - 1.0f;
          hr = d->SetTransform(pick(2) ? D3DTS_WORLD : (D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + pick(8)), &m);
          break;
        }
        case 5: {
          D3DLIGHT9 l{};
          l.Type = (D3DLIGHTTYPE)(1 + pick(3));
          l.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
          l.Direction = D3DVECTOR{specials[pick(10)], 1, 0};
          l.Range = std::fabs(specials[pick(10)]);
          l.Theta = 0.3f;
          l.Phi = 0.6f;
          l.Falloff = specials[pick(10)];
          l.Attenuation0 = 1;
          hr = d->SetLight(pick(4), &l);
          if (SUCCEEDED(hr)) hr = d->LightEnable(pick(4), TRUE);
          break;
        }
      }
      ASSERT_TRUE(hr == D3D_OK || hr == D3DERR_INVALIDCALL) << std::hex << hr;
    }
    // A draw of random vertices.
    const DWORD fvf = fvfs[pick(sizeof fvfs / 4)];
    const HRESULT set = d->SetFVF(fvf);
    ASSERT_TRUE(set == D3D_OK || set == D3DERR_INVALIDCALL);
    for (size_t i = 0; i + 4 <= vertices.size(); i += 4) {
      float f = pick(3) ? (float)(int)pick(120) - 40.0f : specials[pick(sizeof specials / 4)];
      std::memcpy(&vertices[i], &f, 4);
    }
    const D3DPRIMITIVETYPE type = (D3DPRIMITIVETYPE)pick(8);
    const UINT count = pick(40);
    const UINT stride = 8 + 4 * pick(16);
    // Enough bytes for the vertices the primitive count needs, whatever the type.
    if ((count + 2) * 3 * stride > vertices.size()) continue;
    HRESULT hr;
    if (pick(2)) {
      hr = d->DrawPrimitiveUP(type, count, vertices.data(), stride);
    } else {
      std::vector<uint16_t> indices((count + 2) * 3);
      for (uint16_t& i : indices) i = (uint16_t)pick(pick(8) == 0 ? 400 : 60);
      hr = d->DrawIndexedPrimitiveUP(type, 0, 60, count, indices.data(), D3DFMT_INDEX16, vertices.data(), stride);
    }
    ASSERT_TRUE(hr == D3D_OK || hr == D3DERR_INVALIDCALL) << std::hex << hr;
    if (round % 50 == 49) d.Pixels();  // shade what is pending
  }
  d.Pixels();
  for (int s = 0; s < 8; ++s) d->SetTexture(s, nullptr);
  for (IDirect3DTexture9* t : textures)
    if (t) t->Release();
  volume->Release();
}

// Jobs in quick succession, each smaller than the pool: workers woken for one job often get
// there only after it has ended, and must then neither run an item of it nor take part in the
// next job on the ended one's terms.
TEST(D3D9Robustness, WorkerPoolJobsInQuickSuccession) {
  D3D9TestSetWorkerThreads(8);
  d3d9::WorkerPool& pool = d3d9::WorkerPool::Get();
  std::atomic<long> items{0};
  long expected = 0;
  for (int round = 0; round < 5000; ++round) {
    const int count = 2 + round % 3;
    std::vector<int> seen((size_t)count, 0);  // a job of its own, gone when the round ends
    pool.Run(count, [&](int i) {
      ++seen[(size_t)i];
      ++items;
    });
    expected += count;
    for (int n : seen) ASSERT_EQ(n, 1) << "round " << round;
  }
  EXPECT_EQ(items.load(), expected);
  D3D9TestSetWorkerThreads(0);
}
