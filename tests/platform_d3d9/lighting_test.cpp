// Fixed-function lighting against the lighting equations evaluated here in double precision:
// directional, point and spot lights with range, falloff and attenuation, ambient, emissive,
// specular with and without the local viewer, material colour sources, normalisation. Each
// lit vertex is drawn as a one-pixel point, so a pixel shows one vertex's colour.
#include <cmath>

#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

// Runs each vertex down two paths: the device lights and draws it as a point, while Light works
// out the same colour from the same light and material structures and Pack puts it in pixel
// layout. The vectors of the second path hold doubles, so rounding in the reference stays far
// below one colour step. The first test compares the two over a grid of vertices; the second
// checks fixed colours and return codes without the reference.
struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of dividing by zero, so a vertex exactly at a light
// gets a zero direction rather than NaN.
Vec Unit(Vec a) {
  double l = std::sqrt(Dot(a, a));
  return l > 0 ? a * (1 / l) : a;
}

// Member order must follow kLitFVF: position, normal, then diffuse colour, tightly packed, because
// sizeof(LitVertex) is passed as the stride.
struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  DWORD diffuse;
};
constexpr DWORD kLitFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

D3DCOLORVALUE CV(float r, float g, float b, float a = 1) { return D3DCOLORVALUE{r, g, b, a}; }

// Evaluates the lighting equations for one vertex (camera space = world space here).
struct Expected {
  double diffuse[3], specular[3];
};
// Sums each light's ambient, diffuse and specular parts first, then applies the material once at
// the end. The normal n must already have unit length, as it is not normalised here. A null
// vertexDiffuse selects the material's diffuse colour; otherwise it points to three channels that
// replace it.
Expected Light(const std::vector<D3DLIGHT9>& lights, const D3DMATERIAL9& m, const double ambient[3], Vec p, Vec n,
               bool localViewer, bool specular, const double* vertexDiffuse) {
  Expected e{};
  // The ambient sum starts from the global ambient, so that part remains even when no light
  // reaches the vertex.
  double amb[3] = {ambient[0], ambient[1], ambient[2]}, dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
  for (const D3DLIGHT9& l : lights) {
    Vec L;
    double atten = 1, spot = 1;
    if (l.Type == D3DLIGHT_DIRECTIONAL) {
      // Direction is the way the light travels, so it is negated to point from the surface to the
      // light.
      L = Unit(Vec{-l.Direction.x, -l.Direction.y, -l.Direction.z});
    } else {
      Vec toLight = Vec{l.Position.x, l.Position.y, l.Position.z} - p;
      double d = std::sqrt(Dot(toLight, toLight));
      // Beyond its range a light adds nothing, not even ambient; a vertex exactly at the range is
      // still lit.
      if (d > l.Range) continue;
      L = Unit(toLight);
      // With the point light's factors 0.5, 0.4 and 0.3, a distance of 1 gives 1 / 1.2, about
      // 0.83.
      atten = 1.0 / (l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d);
      if (l.Type == D3DLIGHT_SPOT) {
        double rho = Dot(Unit(Vec{-l.Direction.x, -l.Direction.y, -l.Direction.z}), L);
        // Theta and Phi are full cone angles, hence the halves. For 0.4 and 1.2 the cosines are
        // about 0.980 and 0.825.
        double ct = std::cos(l.Theta / 2), cp = std::cos(l.Phi / 2);
        // Full light inside the inner cone, none outside the outer one, a power curve between.
        // With those cosines and falloff 1.7, rho = 0.9 gives (0.075 / 0.155) ^ 1.7, about 0.29.
        // Testing rho > ct first means the division is reached only when cp < rho <= ct, so its
        // divisor is positive.
        spot = rho > ct ? 1 : rho <= cp ? 0 : std::pow((rho - cp) / (ct - cp), l.Falloff);
      }
    }
    const double lc[3][3] = {{l.Ambient.r, l.Ambient.g, l.Ambient.b},
                             {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b},
                             {l.Specular.r, l.Specular.g, l.Specular.b}};
    // Added before the facing test below, since a light's ambient part also reaches surfaces
    // turned away from it.
    for (int c = 0; c < 3; ++c) amb[c] += lc[0][c] * atten * spot;
    double nl = Dot(n, L);
    // A surface facing away or edge-on gets no diffuse light and no highlight either, even if the
    // half vector would give one.
    if (nl <= 0) continue;
    for (int c = 0; c < 3; ++c) dif[c] += lc[1][c] * nl * atten * spot;
    if (specular) {
      // The camera sits at the origin, so -p points from the vertex to it; without the local
      // viewer every vertex uses the same direction, -z.
      Vec v = localViewer ? Unit(p * -1) : Vec{0, 0, -1};
      Vec h = Unit(L + v);
      double nh = Dot(n, h);
      if (nh > 0)
        for (int c = 0; c < 3; ++c) spe[c] += lc[2][c] * std::pow(nh, m.Power) * atten * spot;
    }
  }
  const double md[3] = {vertexDiffuse ? vertexDiffuse[0] : m.Diffuse.r, vertexDiffuse ? vertexDiffuse[1] : m.Diffuse.g,
                        vertexDiffuse ? vertexDiffuse[2] : m.Diffuse.b};
  const double ma[3] = {m.Ambient.r, m.Ambient.g, m.Ambient.b}, me[3] = {m.Emissive.r, m.Emissive.g, m.Emissive.b};
  const double ms[3] = {m.Specular.r, m.Specular.g, m.Specular.b};
  for (int c = 0; c < 3; ++c) {
    // Diffuse and specular are clamped separately, before the caller adds them, so an overbright
    // diffuse sum counts as exactly 1 there.
    e.diffuse[c] = std::min(std::max(me[c] + ma[c] * amb[c] + md[c] * dif[c], 0.0), 1.0);
    e.specular[c] = std::min(std::max(ms[c] * spe[c], 0.0), 1.0);
  }
  return e;
}

// Red goes to bits 16-23, green to 8-15, blue to 0-7, and the top byte stays 0. The clamp matters
// because the diffuse and specular sum can exceed 1; 0.5 becomes lround(127.5) = 128.
uint32_t Pack(const double c[3]) {
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    double v = std::min(std::max(c[i], 0.0), 1.0);
    out |= (uint32_t)std::lround(v * 255) << (16 - 8 * i);
  }
  return out;
}

}  // namespace

TEST(D3D9Lighting, MatchesTheLightingEquations) {
  D3DMATERIAL9 material{};
  material.Diffuse = CV(0.8f, 0.7f, 0.6f);
  material.Ambient = CV(0.3f, 0.4f, 0.5f);
  material.Specular = CV(0.9f, 0.8f, 1.0f);
  material.Emissive = CV(0.05f, 0.0f, 0.1f);
  material.Power = 12.0f;
  D3DLIGHT9 dir{};
  dir.Type = D3DLIGHT_DIRECTIONAL;
  dir.Diffuse = CV(0.9f, 0.8f, 0.7f);
  dir.Specular = CV(0.5f, 0.5f, 0.5f);
  dir.Ambient = CV(0.1f, 0.1f, 0.2f);
  dir.Direction = D3DVECTOR{0.3f, -0.5f, 0.8f};
  D3DLIGHT9 point{};
  point.Type = D3DLIGHT_POINT;
  point.Diffuse = CV(0.6f, 0.9f, 0.4f);
  point.Specular = CV(1.0f, 0.2f, 0.2f);
  point.Ambient = CV(0.05f, 0.05f, 0.05f);
  point.Position = D3DVECTOR{0.5f, 0.4f, -0.3f};
  // Short enough to cut off part of the grid: the vertex for px 0, py 7 is about 1.98 away and
  // gets nothing from this light.
  point.Range = 1.6f;
  point.Attenuation0 = 0.5f;
  point.Attenuation1 = 0.4f;
  point.Attenuation2 = 0.3f;
  D3DLIGHT9 spot{};
  spot.Type = D3DLIGHT_SPOT;
  spot.Diffuse = CV(0.7f, 0.7f, 1.0f);
  spot.Specular = CV(0.3f, 0.6f, 0.9f);
  spot.Position = D3DVECTOR{-0.2f, 0.1f, -0.6f};
  spot.Direction = D3DVECTOR{0.1f, -0.1f, 1.0f};
  spot.Range = 10.0f;
  spot.Falloff = 1.7f;
  spot.Attenuation0 = 1.0f;
  spot.Theta = 0.4f;
  spot.Phi = 1.2f;

  struct Case {
    const char* name;
    std::vector<D3DLIGHT9> lights;
    bool localViewer, specular, normalize, vertexDiffuse;
    float normalScale;
  } cases[] = {
      {"directional", {dir}, true, false, false, false, 1},
      {"directional specular local", {dir}, true, true, false, false, 1},
      {"directional specular infinite", {dir}, false, true, false, false, 1},
      {"point with range and attenuation", {point}, true, true, false, false, 1},
      {"spot with penumbra", {spot}, true, true, false, false, 1},
      {"all three, vertex diffuse", {dir, point, spot}, true, true, false, true, 1},
      {"scaled normals normalised", {dir, point}, true, true, true, false, 3},
  };
  // The same colour as the D3DRS_AMBIENT value set below, channel by channel.
  const double globalAmbient[3] = {0x20 / 255.0, 0x30 / 255.0, 0x10 / 255.0};
  for (const Case& c : cases) {
    const int size = 8;
    // A fresh device per case keeps lights and render states from carrying over.
    Device d(size, size);
    d.Clear(0);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_AMBIENT, 0xff203010);
    d->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
    d->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, c.normalize);
    d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.vertexDiffuse ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    d->SetMaterial(&material);
    for (size_t i = 0; i < c.lights.size(); ++i) {
      ASSERT_EQ(d->SetLight((DWORD)i, &c.lights[i]), D3D_OK);
      d->LightEnable((DWORD)i, TRUE);
    }
    // Passes the lit colour through stage 0 unchanged, with no texture involved.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    std::vector<LitVertex> verts;
    std::vector<Vec> positions, normals;
    for (int py = 0; py < size; ++py)
      for (int px = 0; px < size; ++px) {
        // Puts each vertex on its own pixel: px 0 gives x = -1, the left edge, and each step of
        // 0.25 is one pixel of 8. Rows run downwards, so vertex i belongs to pixel i.
        float x = px * 2.0f / size - 1, y = 1 - py * 2.0f / size;
        float z = 0.1f + 0.1f * ((px + py) % 5);
        // The z part runs from -1 to -0.3 before normalising, so the normals tilt in many
        // directions but keep leaning towards the viewer.
        Vec n = Unit(Vec{std::sin(px * 0.7) * 0.8, std::cos(py * 0.9) * 0.7, -1.0 + 0.1 * px});
        // Only the device sees the scaled normal; Light gets the unit one, so the scaled case
        // matches only if the device normalises.
        verts.push_back(LitVertex{x, y, z, (float)n.x * c.normalScale, (float)n.y * c.normalScale,
                                  (float)n.z * c.normalScale, 0xff4080c0});
        positions.push_back(Vec{x, y, z});
        normals.push_back(n);
      }
    d->SetFVF(kLitFVF);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, (UINT)verts.size(), verts.data(), sizeof(LitVertex)), D3D_OK);
    auto px = d.Pixels();
    // The channels of the vertex colour 0xff4080c0.
    const double vd[3] = {0x40 / 255.0, 0x80 / 255.0, 0xc0 / 255.0};
    for (size_t i = 0; i < verts.size(); ++i) {
      Expected e = Light(c.lights, material, globalAmbient, positions[i], normals[i], c.localViewer, c.specular,
                         c.vertexDiffuse ? vd : nullptr);
      double sum[3];
      for (int ch = 0; ch < 3; ++ch) sum[ch] = e.diffuse[ch] + (c.specular ? e.specular[ch] : 0.0);
      // One step of tolerance allows for the device's own precision and rounding.
      EXPECT_LE(ColorDistance(px[i], Pack(sum)), 1) << c.name << " vertex " << i << std::hex << " got " << px[i]
                                                    << " expected " << Pack(sum);
    }
  }
}

// Lights switched on without being set are white directional lights along +z; disabled
// lights do not count; a vertex without a normal gets only ambient and emissive light.
TEST(D3D9Lighting, DefaultLightsAndMissingNormals) {
  Device d(4, 4);
  d.Clear(0);
  D3DMATERIAL9 m{};
  m.Diffuse = CV(1, 1, 1);
  m.Ambient = CV(1, 1, 1);
  d->SetMaterial(&m);
  d->SetRenderState(D3DRS_LIGHTING, TRUE);
  d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Light 3 was never set; enabling it must create it with default values, which GetLight then
  // returns.
  ASSERT_EQ(d->LightEnable(3, TRUE), D3D_OK);
  D3DLIGHT9 got{};
  ASSERT_EQ(d->GetLight(3, &got), D3D_OK);
  EXPECT_EQ(got.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(got.Direction.z, 1.0f);
  // A normal facing the light (-z) gets the full white diffuse light.
  LitVertex v{0, 0, 0.5f, 0, 0, -1, 0};
  d->SetFVF(kLitFVF);
  d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v));
  EXPECT_EQ(d.At(2, 2), 0xffffffu);
  d->LightEnable(3, FALSE);
  // Nothing is cleared in between, so the pixel turns from white to black only if this point is
  // really drawn, unlit.
  d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v));
  EXPECT_EQ(d.At(2, 2), 0u);
  // Without normals, ambient only.
  d->SetRenderState(D3DRS_AMBIENT, 0xff404040);
  // The light is on again, so a normal made up for the vertex could show as extra light; the
  // expected 0x404040 is the global ambient times the white material ambient.
  d->LightEnable(3, TRUE);
  struct P {
    float x, y, z;
  } p{0, 0, 0.5f};
  d->SetFVF(D3DFVF_XYZ);
  d->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(p));
  EXPECT_EQ(d.At(2, 2), 0x404040u);
  // Bad lights are refused.
  D3DLIGHT9 bad{};
  bad.Type = (D3DLIGHTTYPE)7;
  EXPECT_EQ(d->SetLight(0, &bad), D3DERR_INVALIDCALL);
  bad.Type = D3DLIGHT_SPOT;
  bad.Range = 1;
  // The inner cone is wider than the outer one, which makes this spot light invalid.
  bad.Theta = 2;
  bad.Phi = 1;
  EXPECT_EQ(d->SetLight(0, &bad), D3DERR_INVALIDCALL);
}
