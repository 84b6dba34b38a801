// The sampler's fast fetch forms (baseline four lanes, AVX2 four lanes, AVX2 two quads)
// against its general per-texel path, bit for bit: random texels in every common format,
// power-of-two and other sizes, every address mode, filters, mip chains and levels of detail,
// and coordinates random, on texel centres and edges, far outside and not finite.
// (Eight-lane addressing runs here in baseline code; its values never cross a call.)
#pragma GCC diagnostic ignored "-Wpsabi"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d9/cpu_features.h"
#include "platform/d3d9/objects.h"
#include "platform/d3d9/pixel_bytes.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/sampler_fast.h"
#include "platform/d3d9/shader_link.h"
#include "platform/d3d9/testing_d3d9.h"
#include "platform/d3d9/texel_address.h"
#include "tests/platform_d3d9/d3d9_fixture.h"

namespace {

using namespace d3d9;

struct Size {
  UINT width, height;
};

// Keeps the AVX2 choice as it was when the test started.
class Avx2Choice {
 public:
  Avx2Choice() : was_(UseAvx2()) {}
  ~Avx2Choice() { D3D9TestUseAvx2(was_); }

 private:
  bool was_;
};

bool SameBits(const f4 a[4], const f4 b[4]) { return std::memcmp(a, b, sizeof(f4) * 4) == 0; }

std::string Describe(const f4 c[4]) {
  std::string s;
  char buf[64];
  for (int ch = 0; ch < 4; ++ch)
    for (int l = 0; l < 4; ++l) {
      std::snprintf(buf, sizeof buf, "%s%.9g", l == 0 ? (ch == 0 ? "" : " | ") : " ", (double)c[ch][l]);
      s += buf;
    }
  return s;
}

// A texture of `format` with a full mip chain of random bytes, or null when the device does
// not make one.
IDirect3DTexture9* RandomTexture(IDirect3DDevice9* dev, D3DFORMAT format, Size size, std::mt19937& rng) {
  IDirect3DTexture9* tex = nullptr;
  if (dev->CreateTexture(size.width, size.height, 0, 0, format, D3DPOOL_MANAGED, &tex, nullptr) != D3D_OK) return nullptr;
  const bool dxt = format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
  for (DWORD level = 0; level < tex->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT lr;
    if (tex->LockRect(level, &lr, nullptr, 0) != D3D_OK) continue;
    const UINT rows = dxt ? (desc.Height + 3) / 4 : desc.Height;
    auto* bytes = static_cast<uint8_t*>(lr.pBits);
    for (size_t i = 0; i < (size_t)lr.Pitch * rows; ++i) bytes[i] = (uint8_t)rng();
    if (format == D3DFMT_A16B16G16R16F) {
      // Finite halves only (exponent below all ones), so no NaN payloads get compared.
      for (size_t i = 1; i < (size_t)lr.Pitch * rows; i += 2) bytes[i] &= 0xbb;
    }
    tex->UnlockRect(level);
  }
  return tex;
}

// Random coordinates for a quad: around texel centres and edges, spread over a few periods,
// with a per-quad scale so that the level of detail varies; now and then a value far out or
// not finite.
void RandomQuad(std::mt19937& rng, Size size, f4 coord[3]) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), spread(-3.0f, 3.0f);
  const float scale = std::exp2(std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng));
  const int kind = (int)(rng() % 8);
  for (int c = 0; c < 2; ++c) {
    const float texels = (float)(c == 0 ? size.width : size.height);
    float base = spread(rng);
    if (kind == 1) base = std::floor(base * texels) / texels;  // on a texel edge
    if (kind == 2) base = (std::floor(base * texels) + 0.5f) / texels;  // on a texel centre
    const float dx = (c == 0 ? 1.0f : 0.0f) * scale / texels, dy = (c == 0 ? 0.0f : 1.0f) * scale / texels;
    coord[c] = f4{base, base + dx, base + dy, base + dx + dy};
    if (kind == 3) coord[c][rng() % 4] = spread(rng) * 1e6f;
    if (kind == 4) coord[c][rng() % 4] = std::numeric_limits<float>::quiet_NaN();
    if (kind == 5) coord[c][rng() % 4] = (rng() & 1 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    if (kind == 6)
      for (int l = 0; l < 4; ++l) coord[c][l] = unit(rng);  // lanes unrelated to each other
  }
  coord[2] = Splat(0.0f);
}

const DWORD kAddressModes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER,
                               D3DTADDRESS_MIRRORONCE};
const DWORD kFilters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
const DWORD kMipFilters[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR};

TEST(D3D9SamplerForms, FastFetchesMatchTheGeneralPathBitForBit) {
  d3d9test::Device d;
  ASSERT_NE(d.dev, nullptr);
  Avx2Choice keep;
  const bool haveAvx2 = D3D9TestUseAvx2(true);
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                               D3DFMT_A4R4G4B4, D3DFMT_A8,       D3DFMT_L8,     D3DFMT_DXT1,     D3DFMT_DXT5,
                               D3DFMT_A16B16G16R16F};
  const Size sizes[] = {{1, 1},  {1, 8},  {2, 2},   {4, 16}, {16, 4}, {32, 32},
                        {256, 8}, {7, 5}, {13, 64}, {64, 13}, {3, 100}, {33, 17}};
  std::mt19937 rng(12);
  int fastQuads = 0, quads = 0;
  for (D3DFORMAT format : formats)
    for (Size size : sizes) {
      IDirect3DTexture9* tex = RandomTexture(d.dev, format, size, rng);
      if (!tex) {
        ADD_FAILURE() << "no texture of format " << format << " at " << size.width << "x" << size.height;
        continue;
      }
      TextureBase* base = static_cast<Texture*>(tex);
      for (int config = 0; config < 24; ++config) {
        SamplerView s;
        s.texture = base;
        s.address[0] = kAddressModes[rng() % 5];
        s.address[1] = rng() % 3 == 0 ? s.address[0] : kAddressModes[rng() % 5];
        s.magFilter = kFilters[rng() % 3];
        s.minFilter = rng() % 2 ? s.magFilter : kFilters[rng() % 3];
        s.mipFilter = kMipFilters[rng() % 3];
        s.maxMipLevel = rng() % 3;
        s.lodBias = rng() % 4 == 0 ? std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng) : 0.0f;
        ColorToFloats((D3DCOLOR)rng(), s.border);
        s.levelCount = std::min<uint32_t>(base->Levels(), 16);
        for (uint32_t i = 0; i < s.levelCount; ++i) s.levels[i] = base->PrepareTexels(i);
        for (int q = 0; q < 24; ++q) {
          f4 a[3], b[3];
          RandomQuad(rng, size, a);
          RandomQuad(rng, size, b);
          const LodMode mode = (LodMode)(rng() % 3);
          const f4 lodA = Splat(std::uniform_real_distribution<float>(-2.0f, 6.0f)(rng));
          const f4 lodB = f4{-1.0f, 0.25f, 1.5f, 3.0f};
          f4 wantA[4], wantB[4];
          SampleQuadReference(s, a, mode, lodA, wantA);
          SampleQuadReference(s, b, mode, lodB, wantB);
          FastLevel fast;
          ++quads;
          fastQuads += FastLevelFor(s, s.levels[std::min<uint32_t>(s.maxMipLevel, s.levelCount - 1)], &fast);
          for (bool avx2 : {false, true}) {
            if (avx2 && !haveAvx2) continue;
            D3D9TestUseAvx2(avx2);
            f4 gotA[4], gotB[4], pairA[4], pairB[4];
            SampleQuad(s, a, mode, lodA, gotA);
            SampleQuad(s, b, mode, lodB, gotB);
            SampleQuadPair(s, a, b, mode, lodA, lodB, pairA, pairB);
            const std::string where = "format " + std::to_string(format) + " " + std::to_string(size.width) + "x" +
                                      std::to_string(size.height) + " config " + std::to_string(config) + " quad " +
                                      std::to_string(q) + (avx2 ? " AVX2" : " baseline");
            ASSERT_TRUE(SameBits(gotA, wantA)) << where << "\n got  " << Describe(gotA) << "\n want " << Describe(wantA);
            ASSERT_TRUE(SameBits(gotB, wantB)) << where << "\n got  " << Describe(gotB) << "\n want " << Describe(wantB);
            ASSERT_TRUE(SameBits(pairA, wantA)) << where << " (pair, first)\n got  " << Describe(pairA) << "\n want "
                                                << Describe(wantA);
            ASSERT_TRUE(SameBits(pairB, wantB)) << where << " (pair, second)\n got  " << Describe(pairB) << "\n want "
                                                << Describe(wantB);
          }
        }
      }
      tex->Release();
    }
  // The fast fetch served a good share of the cases (else this compared the general path
  // with itself).
  EXPECT_GT(fastQuads, quads / 4);
}

// A shader's lookup as the sampler seam defines it: the level of detail from the request's
// derivatives (or its own level), then SampleAtLod.
void ShaderLookupReference(const SamplerView& s, const kyshader::SampleRequest& r, f4 out[4]) {
  f4 coord[3];
  for (int c = 0; c < 3; ++c) std::memcpy(&coord[c], r.coord[c], sizeof(f4));
  float lod[4];
  for (int p = 0; p < 4; ++p) {
    if (r.mode == kyshader::SampleMode::Level) {
      lod[p] = r.lod[p];
      continue;
    }
    float dx2 = 0, dy2 = 0;
    for (int c = 0; c < 2; ++c) {
      const float size = (float)(c == 0 ? s.levels[0].width : s.levels[0].height);
      const float a = r.ddx[c][p] * size, b = r.ddy[c][p] * size;
      dx2 += a * a;
      dy2 += b * b;
    }
    lod[p] = LodFromSquaredRate(dx2 > dy2 ? dx2 : dy2);
    if (r.mode == kyshader::SampleMode::Bias) lod[p] += r.lod[p];
  }
  SampleAtLod(s, coord, lod, out);
}

// The shaders' sampler: one quad's lookup and the pair of a lane group (which takes the
// eight-lane fetch where the sampler reads one level) give the reference lookup bit for bit,
// for every request mode, with and without AVX2.
TEST(D3D9SamplerForms, ShaderLookupsMatchTheirReference) {
  d3d9test::Device d;
  ASSERT_NE(d.dev, nullptr);
  Avx2Choice keep;
  const bool haveAvx2 = D3D9TestUseAvx2(true);
  const Size sizes[] = {{1, 1}, {4, 16}, {32, 32}, {7, 5}, {64, 13}};
  std::mt19937 rng(31);
  int pairsOnOneLevel = 0;
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A16B16G16R16F})
    for (Size size : sizes) {
      IDirect3DTexture9* tex = RandomTexture(d.dev, format, size, rng);
      ASSERT_NE(tex, nullptr);
      TextureBase* base = static_cast<Texture*>(tex);
      for (int config = 0; config < 16; ++config) {
        SamplerView views[16];
        SamplerView& s = views[config % 3];
        s.texture = base;
        s.address[0] = kAddressModes[rng() % 5];
        s.address[1] = kAddressModes[rng() % 5];
        s.magFilter = kFilters[rng() % 3];
        s.minFilter = rng() % 2 ? s.magFilter : kFilters[rng() % 3];
        s.mipFilter = kMipFilters[rng() % 3];
        s.maxMipLevel = rng() % 3;
        ColorToFloats((D3DCOLOR)rng(), s.border);
        s.levelCount = config % 4 == 0 ? 1 : std::min<uint32_t>(base->Levels(), 16);
        for (uint32_t i = 0; i < s.levelCount; ++i) s.levels[i] = base->PrepareTexels(i);
        FastLevel fast;
        bool linear;
        pairsOnOneLevel += FastSingleLevel(s, &fast, &linear);
        DeviceSampler sampler(views, nullptr);
        for (int q = 0; q < 12; ++q) {
          kyshader::SampleRequest r[2];
          for (kyshader::SampleRequest& one : r) {
            std::memset(&one, 0, sizeof one);
            one.sampler = unsigned(config % 3);
            one.type = kyshader::TextureType::Texture2D;
            one.mode = kyshader::SampleMode(q % 4);
            f4 c[3];
            RandomQuad(rng, size, c);
            for (int k = 0; k < 3; ++k) std::memcpy(one.coord[k], &c[k], sizeof(f4));
            for (int k = 0; k < 2; ++k)
              for (int p = 0; p < 4; ++p) {
                one.ddx[k][p] = one.mode == kyshader::SampleMode::Level ? 0.0f : c[k][p | 1] - c[k][p & 2];
                one.ddy[k][p] = one.mode == kyshader::SampleMode::Level ? 0.0f : c[k][p | 2] - c[k][p & 1];
              }
            for (int p = 0; p < 4; ++p) one.lod[p] = std::uniform_real_distribution<float>(-2.0f, 6.0f)(rng);
          }
          for (bool avx2 : {false, true}) {
            if (avx2 && !haveAvx2) continue;
            D3D9TestUseAvx2(avx2);
            f4 want[2][4];
            ShaderLookupReference(s, r[0], want[0]);
            ShaderLookupReference(s, r[1], want[1]);
            float one[4][4], pair[2][4][4];
            sampler.Sample(r[0], one);
            sampler.SamplePair(r[0], r[1], pair[0], pair[1]);
            const std::string where = "format " + std::to_string(format) + " " + std::to_string(size.width) + "x" +
                                      std::to_string(size.height) + " config " + std::to_string(config) + " quad " +
                                      std::to_string(q) + (avx2 ? " AVX2" : " baseline");
            ASSERT_EQ(std::memcmp(one, want[0], sizeof one), 0) << where;
            ASSERT_EQ(std::memcmp(pair[0], want[0], sizeof one), 0) << where << " (pair, first)";
            ASSERT_EQ(std::memcmp(pair[1], want[1], sizeof one), 0) << where << " (pair, second)";
          }
        }
      }
      tex->Release();
    }
  EXPECT_GT(pairsOnOneLevel, 20);  // the eight-lane pair ran, not only its fall-back
}

// Addressing for four and eight lanes against the scalar rule, across sizes and far outside.
TEST(D3D9SamplerForms, LaneAddressingMatchesTheScalarRule) {
  for (int size : {1, 2, 3, 4, 5, 8, 13, 64, 100, 256}) {
    const int mask = (size & (size - 1)) == 0 ? size - 1 : -1;
    for (DWORD mode : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP})
      for (int start = -3 * size - 9; start < 3 * size + 9; start += 8) {
        i8 i;
        for (int l = 0; l < 8; ++l) i[l] = start + l;
        const i8 wide = FastAddressQ(mode, i, size, mask);
        const i4 narrow = FastAddressQ(mode, i4{i[0], i[1], i[2], i[3]}, size, mask);
        for (int l = 0; l < 8; ++l) {
          const int want = FastAddress(mode, i[l], size, -1);  // the modulo form, no mask
          ASSERT_EQ(wide[l], want) << "mode " << mode << " size " << size << " at " << i[l];
          if (l < 4) {
            ASSERT_EQ(narrow[l], want) << "mode " << mode << " size " << size << " at " << i[l];
          }
        }
      }
  }
}

}  // namespace

namespace {

// One bilinear lerp as the fetch computes it: a + (b - a) * w.
float Lerp(float a, float b, float w) { return a + (b - a) * w; }

}  // namespace

// The pixel-row blocks leave out the lower clamp of the stage's modulation because a texel's
// bilinear value is never below +0: every pair of channel values with weights from 0 to just
// below 1 (and a denormal and random ones), then between two such results.
TEST(D3D9SamplerForms, BilinearTexelChannelsStayAtOrAbovePositiveZero) {
  std::vector<float> weights = {0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, 0x1p-24f, 0.25f, 0.5f,
                                0.75f, 0.99f, std::nextafter(1.0f, 0.0f)};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 24; ++i) weights.push_back(unit(rng));
  std::vector<float> results;
  int bad = 0;
  for (int a = 0; a < 256 && bad < 3; ++a)
    for (int b = 0; b < 256; ++b) {
      const u4 bytes = {(uint32_t)a, (uint32_t)b, 0, 0};
      const f4 v = TexelChannel(bytes, 0);
      for (float w : weights) {
        const float r = Lerp(v[0], v[1], w);
        if (!(r >= 0.0f) || std::signbit(r)) {
          if (++bad <= 3) ADD_FAILURE() << "bytes " << a << ", " << b << " weight " << w << " give " << r;
        }
        if ((a * 256 + b) % 97 == 0) results.push_back(r);
      }
    }
  for (size_t i = 0; i + 1 < results.size() && bad < 3; i += 2)
    for (float w : weights) {
      const float r = Lerp(results[i], results[i + 1], w);
      if (!(r >= 0.0f) || std::signbit(r)) {
        if (++bad <= 3) ADD_FAILURE() << results[i] << " and " << results[i + 1] << " weight " << w << " give " << r;
      }
    }
}
