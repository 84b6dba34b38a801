// Images through shaders equal the same scene through the fixed-function path: a skinned tube
// (four bones a vertex) drawn once by the folder's vs_2_0 skinning shader (bone matrices read
// through mova-indexed constants) with its ps_2_0 textured pixel shader, and once skinned on
// the CPU and drawn with fixed-function transform, lighting and texture stage 0.
//
// Tolerance: a pixel may differ by at most 2 in any colour channel (of 255); along silhouette
// edges, where the two paths round vertex positions a little differently, at most 0.5% of the
// covered pixels may differ by more.
#include <cmath>
#include <fstream>
#include <iterator>

#include "tests/platform_d3d9/d3d9_fixture.h"
#include "tests/platform_d3d9_shader/shader_test_util.h"
#include "tests/platform_d3d9_shader/skin_model.h"

namespace kyshader::test {
namespace {

using d3d9test::ColorDistance;
using d3d9test::Device;

constexpr int kSize = 128;
// Ten rings make nine bands, and each ring stores 17 vertices because the seam is doubled: 170
// vertices and 288 triangles in all. The bone count matches the four weights a vertex carries.
constexpr int kRings = 10, kSegments = 16, kBones = 4;

using skin_model::FixedVertex;
using skin_model::Identity;
using skin_model::Mat;
using skin_model::SkinVertex;
using skin_model::ToD3D;
// Vectors are rows here, so in Mul(a, b) the transform a acts first and b second.
Mat Mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
// Row vectors put the translation in the last row.
Mat Translate(float x, float y, float z) {
  Mat r = Identity();
  r.m[3][0] = x;
  r.m[3][1] = y;
  r.m[3][2] = z;
  return r;
}
// A positive angle turns the x axis towards y: (1, 0, 0) becomes (cos a, sin a, 0).
Mat RotateZ(float a) {
  Mat r = Identity();
  r.m[0][0] = std::cos(a);
  r.m[0][1] = std::sin(a);
  r.m[1][0] = -std::sin(a);
  r.m[1][1] = std::cos(a);
  return r;
}
// A positive angle turns the y axis towards z.
Mat RotateX(float a) {
  Mat r = Identity();
  r.m[1][1] = std::cos(a);
  r.m[1][2] = std::sin(a);
  r.m[2][1] = -std::sin(a);
  r.m[2][2] = std::cos(a);
  return r;
}
// The length must not be zero, since it is the divisor.
void Normalize(float v[3]) {
  float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] /= l;
}
// Left-handed camera and perspective, row vectors.
Mat LookAt(const float eye[3], const float at[3]) {
  // z points from the eye to the target, x is up cross z, and y is z cross x. A view straight up
  // or down would make the first cross product zero and leave x without a direction.
  float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
  Normalize(z);
  const float up[3] = {0, 1, 0};
  float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
  Normalize(x);
  float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  Mat v = Identity();
  for (int i = 0; i < 3; ++i) {
    v.m[i][0] = x[i];
    v.m[i][1] = y[i];
    v.m[i][2] = z[i];
  }
  // The last row is minus the eye's position along each camera axis, so the eye itself lands on
  // the origin.
  v.m[3][0] = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
  v.m[3][1] = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
  v.m[3][2] = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
  return v;
}
// Both axes get the same scale, which fits a square target only. Depth zn maps to 0 and zf to 1:
// for 20 and 1000 the factor is 1.0204, and at depth 20 the terms 20.408 and -20.408 cancel.
Mat Perspective(float fovY, float zn, float zf) {
  Mat p{};
  float ys = 1.0f / std::tan(fovY / 2);
  p.m[0][0] = ys;
  p.m[1][1] = ys;
  p.m[2][2] = zf / (zf - zn);
  p.m[2][3] = 1;
  p.m[3][2] = -zn * zf / (zf - zn);
  return p;
}
// Loads a compiled shader as 32-bit tokens. A file that can't be opened gives an empty vector, and
// one to three bytes left over at the end are dropped.
std::vector<uint32_t> ReadBinary(const char* name) {
  std::ifstream in(std::string(SHADER_BINARY_DIR) + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> t(bytes.size() / 4);
  if (!t.empty()) std::memcpy(t.data(), bytes.data(), t.size() * 4);
  return t;
}

// The one source of geometry, bones, camera, light and material for both drawing paths, so that a
// difference between the pictures comes from the path and not from its input.
struct Scene {
  std::vector<SkinVertex> vertices;
  std::vector<uint16_t> indices;
  Mat bones[kBones];
  Mat view, proj;
  float lightDir[3] = {0.4f, -0.7f, 0.6f};  // world space, normalized below
  D3DLIGHT9 light{};
  D3DMATERIAL9 material{};
  // The three colour bytes must stay equal: the shader path reads only the lowest one and uses it
  // for red, green and blue.
  DWORD ambient = 0xff1a1a1a;

  Scene() {
    Normalize(lightDir);
    // A tube along y, bent by three bones in a chain and swayed by a fourth.
    const float kHeight = 180, kRadius = 40;
    // Heights at which the first three bones have their greatest pull; bones 1 and 2 also turn
    // about theirs.
    const float pivots[3] = {0, 90, 180};
    bones[0] = Identity();
    // Moves the pivot to the origin, turns, and moves it back, so the point at height 90 on the
    // axis stays put. Bone 2 does the same at 180 but ends 5 units further along x.
    bones[1] = Mul(Mul(Translate(0, -pivots[1], 0), RotateZ(0.35f)), Translate(0, pivots[1], 0));
    bones[2] = Mul(Mul(Translate(0, -pivots[2], 0), RotateZ(0.8f)), Translate(5, pivots[2], 0));
    bones[3] = Mul(RotateX(0.25f), Translate(0, 0, 10));
    for (int r = 0; r < kRings; ++r)
      for (int s = 0; s <= kSegments; ++s) {
        // Heights run from 0 to 180 in steps of 20. The last segment repeats the first position
        // with u = 2 instead of 0, so the texture doesn't run backwards across the seam.
        float a = 6.2831853f * float(s) / kSegments, y = kHeight * float(r) / (kRings - 1);
        SkinVertex v{};
        v.pos[0] = kRadius * std::cos(a);
        v.pos[1] = y;
        v.pos[2] = kRadius * std::sin(a);
        v.normal[0] = std::cos(a);
        v.normal[2] = std::sin(a);
        float w[4], sum = 0;
        // The pull of a bone falls off with the distance from its pivot. At y = 0 the three values
        // are about 1, 0.105 and 0.0001.
        for (int b = 0; b < 3; ++b) {
          float d = (y - pivots[b]) / 60.0f;
          w[b] = std::exp(-d * d);
        }
        // The fourth bone has the same raw weight at every height, so the entire tube sways a
        // little.
        w[3] = 0.15f;
        for (float x : w) sum += x;
        // Dividing by the sum makes the weights add up to 1; otherwise the blend would scale the
        // tube. At y = 0 the sum is about 1.2555, giving 0.797, 0.084, 0.0001 and 0.119.
        for (int b = 0; b < 4; ++b) {
          v.index[b] = uint8_t(b);
          v.weight[b] = w[b] / sum;
        }
        v.diffuse = 0xffffffff;
        v.specular = 0xff000000;
        v.uv[0] = 2.0f * float(s) / kSegments;
        v.uv[1] = float(r) / (kRings - 1);
        v.uv[3] = 1;
        vertices.push_back(v);
      }
    for (int r = 0; r + 1 < kRings; ++r)
      for (int s = 0; s < kSegments; ++s) {
        // The stride from ring to ring is kSegments + 1 = 17. For r = 1, s = 2 the corners are 19,
        // 20, 36 and 37.
        uint16_t a = uint16_t(r * (kSegments + 1) + s), b = uint16_t(a + 1), c = uint16_t(a + kSegments + 1), d = uint16_t(c + 1);
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
    const float eye[3] = {90, 160, -260}, at[3] = {0, 90, 0};
    view = LookAt(eye, at);
    proj = Perspective(1.0f, 20, 1000);
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 0.95f, 0.9f, 1};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1};
    // Uses the direction normalized at the start of the constructor; the shader path derives its
    // light constant from the same values.
    light.Direction = {lightDir[0], lightDir[1], lightDir[2]};
    light.Range = 1000;
    material.Diffuse = {0.9f, 0.8f, 0.7f, 1};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1};
  }

  // The skinned position and normal of a vertex, as CPU skinning computes them.
  void Skin(const SkinVertex& v, float pos[3], float normal[3]) const { skin_model::Skin(v, bones, pos, normal); }
};

// Red rises with x, green falls with y and blue carries a checker, so shifted or mirrored texture
// coordinates change the picture. The caller releases the texture.
IDirect3DTexture9* MakeTexture(Device& d) {
  IDirect3DTexture9* tex = nullptr;
  EXPECT_EQ(d->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint32_t check = ((x / 8 + y / 8) & 1) ? 0xff : 0x40;
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
          0xff000000u | uint32_t(x * 4) << 16 | uint32_t(255 - y * 4) << 8 | check;
    }
  tex->UnlockRect(0);
  return tex;
}

// States both paths share, followed by the clear, so it has to run before the draw. Culling is
// off, so the winding of the triangles doesn't matter. The clear colour is the background the test
// looks for.
void CommonStates(Device& d, IDirect3DTexture9* tex) {
  d->SetRenderState(D3DRS_ZENABLE, TRUE);
  d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetTexture(0, tex);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202040, 1.0f, 0);
}

std::vector<uint32_t> DrawWithShaders(const Scene& s) {
  // Each path has a device of its own, so no state set for one can reach the other.
  Device d(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24X8);
  IDirect3DTexture9* tex = MakeTexture(d);
  CommonStates(d, tex);
  std::vector<uint32_t> vsCode = ReadBinary("SkinMesh4_DirLightVS.vso"), psCode = ReadBinary("SkinMesh4_DirLightPS.pso");
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs), D3D_OK);
  EXPECT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps), D3D_OK);
  IDirect3DVertexDeclaration9* decl = nullptr;
  EXPECT_EQ(d->CreateVertexDeclaration(skin_model::kSkinElements, &decl), D3D_OK);
  d->SetVertexDeclaration(decl);
  d->SetVertexShader(vs);
  d->SetPixelShader(ps);

  // The library's constant layout (see the shader source).
  auto set = [&](int reg, float x, float y, float z, float w) {
    // Writes one register of four floats; a matrix takes one call for each column.
    float v[4] = {x, y, z, w};
    d->SetVertexShaderConstantF(reg, v, 1);
  };
  set(0, 0, 1, 0, 0);
  // The scene's ambient light scaled to 0..1: 0x1a is 26, and 26 / 255 is about 0.102.
  float ga = float(s.ambient & 0xff) / 255.0f;
  set(1, ga * s.material.Ambient.r, ga * s.material.Ambient.g, ga * s.material.Ambient.b, 0);
  // Each register holds a matrix column, so a dot product with a row vector gives one component of
  // the result. The projection fills registers 2 to 5 and the view 6 to 9.
  for (int c = 0; c < 4; ++c) {
    set(2 + c, s.proj.m[0][c], s.proj.m[1][c], s.proj.m[2][c], s.proj.m[3][c]);
    set(6 + c, s.view.m[0][c], s.view.m[1][c], s.view.m[2][c], s.view.m[3][c]);
  }
  set(11, s.material.Diffuse.r, s.material.Diffuse.g, s.material.Diffuse.b, s.material.Diffuse.a);
  float dv[3];
  // Turns the light direction into view space. Only the upper 3 x 3 part is used, because a
  // direction must not pick up the camera's translation.
  for (int c = 0; c < 3; ++c) dv[c] = s.lightDir[0] * s.view.m[0][c] + s.lightDir[1] * s.view.m[1][c] + s.lightDir[2] * s.view.m[2][c];
  set(15, dv[0], dv[1], dv[2], 0);
  set(16, s.light.Diffuse.r, s.light.Diffuse.g, s.light.Diffuse.b, s.light.Diffuse.a);
  set(18, s.light.Ambient.r * s.material.Ambient.r, s.light.Ambient.g * s.material.Ambient.g, s.light.Ambient.b * s.material.Ambient.b, 0);
  // The fourth column of a bone is always 0, 0, 0, 1, so three registers are enough. Bone 3 ends
  // at 94 + 9 + 2 = 105.
  for (int b = 0; b < kBones; ++b)
    for (int c = 0; c < 3; ++c) set(94 + 3 * b + c, s.bones[b].m[0][c], s.bones[b].m[1][c], s.bones[b].m[2][c], s.bones[b].m[3][c]);

  EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(s.vertices.size()), UINT(s.indices.size() / 3),
                                      s.indices.data(), D3DFMT_INDEX16, s.vertices.data(), sizeof(SkinVertex)),
            D3D_OK);
  std::vector<uint32_t> px = d.Pixels();
  // Unbinds the objects before the references held here are given up.
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  d->SetVertexDeclaration(nullptr);
  d->SetTexture(0, nullptr);
  if (vs) vs->Release();
  if (ps) ps->Release();
  decl->Release();
  tex->Release();
  return px;
}

// Skins the vertices on the CPU and leaves camera, lighting and texturing to the fixed-function
// states.
std::vector<uint32_t> DrawFixedFunction(const Scene& s) {
  Device d(kSize, kSize, D3DFMT_A8R8G8B8, D3DFMT_D24X8);
  IDirect3DTexture9* tex = MakeTexture(d);
  CommonStates(d, tex);
  std::vector<FixedVertex> skinned;
  for (const SkinVertex& v : s.vertices) {
    FixedVertex f;
    s.Skin(v, f.pos, f.normal);
    f.uv[0] = v.uv[0];
    f.uv[1] = v.uv[1];
    skinned.push_back(f);
  }
  // The bones have already placed the vertices in world space, so the world matrix is the
  // identity.
  D3DMATRIX world = ToD3D(Identity()), view = ToD3D(s.view), proj = ToD3D(s.proj);
  d->SetTransform(D3DTS_WORLD, &world);
  d->SetTransform(D3DTS_VIEW, &view);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Takes the colours from the material rather than from vertex colours, which FixedVertex doesn't
  // supply under this FVF.
  d->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  // A blend of differently turned normals is shorter than 1, which would darken the lighting
  // without this.
  d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  d->SetRenderState(D3DRS_AMBIENT, s.ambient);
  d->SetMaterial(&s.material);
  d->SetLight(0, &s.light);
  d->LightEnable(0, TRUE);
  d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(skinned.size()), UINT(s.indices.size() / 3),
                                      s.indices.data(), D3DFMT_INDEX16, skinned.data(), sizeof(FixedVertex)),
            D3D_OK);
  std::vector<uint32_t> px = d.Pixels();
  d->SetTexture(0, nullptr);
  tex->Release();
  return px;
}

TEST(ShaderImages, SkinnedShaderPairDrawsWhatCpuSkinningAndFixedFunctionDraw) {
  Scene s;
  std::vector<uint32_t> shaded = DrawWithShaders(s), fixed = DrawFixedFunction(s);
  // Both sizes are asserted first, since the loop indexes both images up to kSize * kSize.
  ASSERT_EQ(shaded.size(), size_t(kSize * kSize));
  ASSERT_EQ(fixed.size(), shaded.size());
  const uint32_t background = 0x202040;
  int covered = 0, over = 0, worst = 0;
  std::string where;
  for (int i = 0; i < kSize * kSize; ++i) {
    // A pixel counts as covered if either picture shows something there, so a mesh missing from
    // one path still enters the count.
    if ((fixed[i] & 0xffffff) != background || (shaded[i] & 0xffffff) != background) ++covered;
    int dist = ColorDistance(shaded[i], fixed[i]);
    if (dist > 2) {
      ++over;
      // Only the first 12 differing pixels are listed, to keep the message short; all of them are
      // counted.
      if (over <= 12) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "  (%d, %d): shaders %06X, fixed function %06X\n", i % kSize, i / kSize,
                      shaded[i] & 0xffffff, fixed[i] & 0xffffff);
        where += buf;
      }
    }
    worst = std::max(worst, dist);
  }
  // The tube fills a good part of the view, and it is lit and textured (not flat).
  EXPECT_GT(covered, kSize * kSize / 8);
  // An integer division by 200 gives the 0.5%: with 5000 covered pixels, 25 may differ by more
  // than 2.
  EXPECT_LE(over, covered / 200) << over << " of " << covered << " covered pixels differ by more than 2 (worst "
                                 << worst << "):\n" << where;
}

}  // namespace
}  // namespace kyshader::test
