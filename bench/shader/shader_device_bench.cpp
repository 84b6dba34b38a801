// The same two loads through the software device, shader path against fixed function:
//   Device/skinning/*  a 50,000-vertex skinned tube (four bones a vertex, textured, one
//                      directional light) at 640x480: the skinning vertex shader with the
//                      textured pixel shader, against CPU skinning with fixed-function
//                      transform, lighting and texture stage;
//   Device/pixels/*    a full-screen 640x480 textured, lit quad: the per-pixel lit ps_2_0
//                      shader, against a fixed-function textured, vertex-lit quad.
// Every frame clears, draws and reads the back buffer back (which runs the deferred drawing).
// The argument is the device's worker thread count (0: one per core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/shader/bench_shaders.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader/shader_asm.h"
#include "platform/testing.h"
#include "tests/platform_d3d9_shader/skin_model.h"

namespace {

// The benchmarks come in pairs that draw the same geometry two ways. Each one builds its own Dev,
// gives up if dev is null, and sets shaders, constants or lights once before the loop, so a timed
// pass holds only the clear, the draw and Finish, plus the CPU skinning in SkinningFixed. The
// skinning pair shares the mesh, bones, camera and light of one static Tube; the pixel pair shares
// kQuad. Dev changes the worker thread count through a global setting and puts it back to 0 when
// destroyed, so only one Dev should be alive at a time.
constexpr int kW = 640, kH = 480;
// The product must stay within 65,536, because Tube stores its indices as uint16_t; the highest
// index here is 249 * 200 + 199 = 49,999.
constexpr int kRings = 250, kSegments = 200;  // 50,000 vertices
// Tube computes the weights in a local array of four, so this cannot grow past 4 by itself.
constexpr int kBones = 4;

using skin_model::FixedVertex;
using skin_model::Identity;
using skin_model::Mat;
using skin_model::SkinVertex;
using skin_model::ToD3D;

// Owns the Direct3D object, the device and one texture. The constructor returns early on failure
// and leaves dev null, which callers must test before use; the destructor copes with that
// half-built state.
struct Dev {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DTexture9* tex = nullptr;
  explicit Dev(int threads) {
    // Set before the device is created, so that the device starts out under the requested count.
    D3D9TestSetWorkerThreads(threads);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kW;
    pp.BackBufferHeight = kH;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24X8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK)
      return;
    dev->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    D3DLOCKED_RECT lr;
    // Rows are stepped by lr.Pitch in bytes, since a locked row may be wider than 256 * 4; only
    // then is the pointer treated as 32-bit texels. Red follows x, green follows y, and blue flips
    // between 0x40 and 0xff in 16-texel squares: texel (0,0) is 0xff000040 and (16,0) is
    // 0xff1000ff.
    tex->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
            0xff000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | (((x ^ y) & 16) ? 0xff : 0x40);
    tex->UnlockRect(0);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // With culling off, the winding of the tube and quad triangles does not matter, and the inside
    // of the tube is drawn as well.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The scene stays open for the life of the Dev: all frames of a benchmark fall within it, and
    // the destructor ends it.
    dev->BeginScene();
  }
  ~Dev() {
    if (dev) {
      dev->EndScene();
      // Unbinding makes the device drop its own references to these objects before the texture and
      // the device are released.
      dev->SetTexture(0, nullptr);
      dev->SetVertexShader(nullptr);
      dev->SetPixelShader(nullptr);
      dev->SetVertexDeclaration(nullptr);
      if (tex) tex->Release();
      dev->Release();
    }
    if (d3d) d3d->Release();
    D3D9TestSetWorkerThreads(0);
  }
  // Runs the pending drawing by reading the back buffer.
  void Finish() {
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3D9TestFrame frame;
    D3D9TestReadSurface(bb, &frame);
    // GetBackBuffer adds a reference, so each frame has to give it back.
    bb->Release();
    // Keeps the optimizer from treating the pixels read back as unused.
    benchmark::DoNotOptimize(frame.pixels.data());
  }
};

// Turns shader assembly text into the token stream that the Create*Shader calls take. The message
// in err is not passed on; callers check only the shader pointers they get from the device.
std::vector<uint32_t> Code(const char* text) {
  std::vector<uint32_t> t;
  std::string err;
  kyshader::AssembleShader(text, &t, &err);
  return t;
}

// Matrices follow the row-vector convention: translation sits in row 3 and a point is multiplied
// from the left.
struct Tube {
  std::vector<SkinVertex> vertices;
  std::vector<uint16_t> indices;
  Mat bones[kBones], view, proj;
  float light[3] = {0.36f, -0.62f, 0.7f};
  Tube() {
    for (int b = 0; b < kBones; ++b) {
      bones[b] = Identity();
      // Each bone turns 0.2 radians further about z and shifts 20 units further along x, so bone 0
      // is the identity and bone 3 has 0.6 radians and 60 units. This bends the tube along its
      // length.
      float a = 0.2f * float(b);
      bones[b].m[0][0] = std::cos(a);
      bones[b].m[0][1] = std::sin(a);
      bones[b].m[1][0] = -std::sin(a);
      bones[b].m[1][1] = std::cos(a);
      bones[b].m[3][0] = 20.0f * float(b);
    }
    for (int r = 0; r < kRings; ++r)
      for (int s = 0; s < kSegments; ++s) {
        // Dividing by kSegments - 1 puts the last segment at the full turn, on the same spot as
        // the first. That closes the tube without indices that wrap around, while y runs from -200
        // to 200.
        float a = 6.2831853f * float(s) / (kSegments - 1), y = 400.0f * float(r) / (kRings - 1) - 200.0f;
        float radius = 120.0f + 20.0f * std::sin(float(r) * 0.1f);
        SkinVertex v{};
        v.pos[0] = radius * std::cos(a);
        v.pos[1] = y;
        v.pos[2] = radius * std::sin(a);
        // The normal points straight out from the axis and has unit length; it ignores the slope
        // of the rippling radius.
        v.normal[0] = std::cos(a);
        v.normal[2] = std::sin(a);
        float w[4], sum = 0;
        for (int b = 0; b < kBones; ++b) {
          // Bell-shaped falloff around bone centres 133 units apart, at y = -200, -67, 66 and 199.
          // On the bottom ring d is 0, -1.33, -2.66 and -3.99, giving raw weights of about 1,
          // 0.17, 0.0008 and 0.
          float d = (y + 200.0f - 133.0f * float(b)) / 100.0f;
          w[b] = std::exp(-d * d);
          sum += w[b];
        }
        for (int b = 0; b < kBones; ++b) {
          v.index[b] = uint8_t(b);
          // Dividing by the sum makes the four weights add up to 1, so blending does not scale the
          // vertex; the bottom ring ends with about 0.854 and 0.146 for the first two bones.
          v.weight[b] = w[b] / sum;
        }
        v.diffuse = 0xffffffff;
        v.uv[0] = 4.0f * float(s) / kSegments;
        v.uv[1] = 2.0f * float(r) / kRings;
        v.uv[3] = 1;
        vertices.push_back(v);
      }
    for (int r = 0; r + 1 < kRings; ++r)
      for (int s = 0; s + 1 < kSegments; ++s) {
        // Two triangles per grid cell: the first cell has a=0, b=1, c=200, d=201 and yields
        // 0,200,1 and 1,200,201. In all 249 * 199 cells make 99,102 triangles.
        uint16_t a = uint16_t(r * kSegments + s), b = uint16_t(a + 1), c = uint16_t(a + kSegments), d = uint16_t(c + 1);
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
    view = Identity();
    view.m[3][2] = 600;  // the tube in front of the camera
    proj = Mat{};
    // The ratio 1.73 / 1.3 is about 640 / 480, which keeps proportions right on the target.
    proj.m[0][0] = 1.3f;
    proj.m[1][1] = 1.73f;
    // Depth maps view z from 10..1000 to 0..1, with w taken from z: z = 10 gives 0, and z = 1000
    // gives 1000 / 1000 = 1.
    proj.m[2][2] = 1000.0f / 990.0f;
    proj.m[2][3] = 1;
    proj.m[3][2] = -10.0f * 1000.0f / 990.0f;
  }
};

// Built on first use and then kept, outside the timed loops.
const Tube& TheTube() {
  static Tube t;
  return t;
}


void SkinningShader(benchmark::State& state) {
  Dev d(int(state.range(0)));
  if (!d.dev) {
    state.SkipWithError("no device");
    return;
  }
  const Tube& t = TheTube();
  auto vsCode = Code(kSkinVs), psCode = Code(kSkinPs);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  d.dev->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs);
  d.dev->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps);
  IDirect3DVertexDeclaration9* decl = nullptr;
  d.dev->CreateVertexDeclaration(skin_model::kSkinElements, &decl);
  if (!vs || !ps || !decl) {
    state.SkipWithError("shader or declaration refused");
    return;
  }
  d.dev->SetVertexDeclaration(decl);
  d.dev->SetVertexShader(vs);
  d.dev->SetPixelShader(ps);
  d.dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  // Loads one four-float register. The matrices below go in by column, so a dot product of a
  // row-vector position with one register gives one output component.
  auto set = [&](int reg, float x, float y, float z, float w) {
    float v[4] = {x, y, z, w};
    d.dev->SetVertexShaderConstantF(reg, v, 1);
  };
  set(0, 0, 1, 0, 0);
  set(1, 0.05f, 0.05f, 0.05f, 0);
  for (int c = 0; c < 4; ++c) {
    set(2 + c, t.proj.m[0][c], t.proj.m[1][c], t.proj.m[2][c], t.proj.m[3][c]);
    set(6 + c, t.view.m[0][c], t.view.m[1][c], t.view.m[2][c], t.view.m[3][c]);
  }
  set(11, 0.9f, 0.8f, 0.7f, 1);
  set(15, t.light[0], t.light[1], t.light[2], 0);
  set(16, 1, 1, 1, 1);
  set(18, 0.1f, 0.1f, 0.1f, 0);
  // Three registers per bone, 94 to 105; bone 2, column 1 lands in 101. The fourth column is left
  // out because for these bones it is always 0, 0, 0, 1.
  for (int b = 0; b < kBones; ++b)
    for (int c = 0; c < 3; ++c) set(94 + 3 * b + c, t.bones[b].m[0][c], t.bones[b].m[1][c], t.bones[b].m[2][c], t.bones[b].m[3][c]);
  for (auto _ : state) {
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040, 1.0f, 0);
    d.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(t.vertices.size()), UINT(t.indices.size() / 3), t.indices.data(),
                                  D3DFMT_INDEX16, t.vertices.data(), sizeof(SkinVertex));
    d.Finish();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(t.vertices.size()));
  // Unbound before the releases below; d was declared first, so the device outlives all three
  // objects.
  d.dev->SetVertexShader(nullptr);
  d.dev->SetPixelShader(nullptr);
  d.dev->SetVertexDeclaration(nullptr);
  vs->Release();
  ps->Release();
  decl->Release();
}
// Runs with one worker, then with one per core. Real time is used because drawing done on worker
// threads would not show in the main thread's CPU time.
BENCHMARK(SkinningShader)->Name("Device/skinning/shader")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void SkinningFixed(benchmark::State& state) {
  Dev d(int(state.range(0)));
  if (!d.dev) {
    state.SkipWithError("no device");
    return;
  }
  const Tube& t = TheTube();
  std::vector<FixedVertex> skinned(t.vertices.size());
  // World is the identity because Skin has already applied the bones to each vertex.
  D3DMATRIX world = ToD3D(Identity()), view = ToD3D(t.view), proj = ToD3D(t.proj);
  d.dev->SetTransform(D3DTS_WORLD, &world);
  d.dev->SetTransform(D3DTS_VIEW, &view);
  d.dev->SetTransform(D3DTS_PROJECTION, &proj);
  d.dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Material colours are used, as FixedVertex carries no colour.
  d.dev->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  // A weighted blend of differently rotated normals comes out shorter than unit length, which
  // would darken the lighting.
  d.dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  // 0x1a is about 0.102; with the light's ambient of 0.2 and the material's 0.5, the ambient term
  // is about 0.5 * 0.302 = 0.151.
  d.dev->SetRenderState(D3DRS_AMBIENT, 0xff1a1a1a);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {0.9f, 0.8f, 0.7f, 1};
  mat.Ambient = {0.5f, 0.5f, 0.5f, 1};
  d.dev->SetMaterial(&mat);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Ambient = {0.2f, 0.2f, 0.2f, 1};
  light.Direction = {t.light[0], t.light[1], t.light[2]};
  d.dev->SetLight(0, &light);
  d.dev->LightEnable(0, TRUE);
  d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  for (auto _ : state) {
    // CPU skinning, as model drawing does without programmable shaders.
    for (size_t i = 0; i < t.vertices.size(); ++i) {
      const SkinVertex& v = t.vertices[i];
      FixedVertex& f = skinned[i];
      // Skinning stays inside the timed loop, since the shader variant pays for it in each draw
      // too.
      skin_model::Skin(v, t.bones, f.pos, f.normal);
      f.uv[0] = v.uv[0];
      f.uv[1] = v.uv[1];
    }
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040, 1.0f, 0);
    d.dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(skinned.size()), UINT(t.indices.size() / 3), t.indices.data(),
                                  D3DFMT_INDEX16, skinned.data(), sizeof(FixedVertex));
    d.Finish();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(t.vertices.size()));
}
BENCHMARK(SkinningFixed)->Name("Device/skinning/fixed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full-screen quad: position in clip space, normal, texture coordinate.
const FixedVertex kQuad[4] = {{{-1, 1, 0.5f}, {-0.3f, 0.3f, -1}, {0, 0}},
                              {{1, 1, 0.5f}, {0.3f, 0.3f, -1}, {2, 0}},
                              {{-1, -1, 0.5f}, {-0.3f, -0.3f, -1}, {0, 2}},
                              {{1, -1, 0.5f}, {0.3f, -0.3f, -1}, {2, 2}}};

void PixelsShader(benchmark::State& state) {
  Dev d(int(state.range(0)));
  if (!d.dev) {
    state.SkipWithError("no device");
    return;
  }
  auto vsCode = Code(kPassVs), psCode = Code(kLitPs);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  d.dev->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs);
  d.dev->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps);
  if (!vs || !ps) {
    state.SkipWithError("shader refused");
    return;
  }
  d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  d.dev->SetVertexShader(vs);
  d.dev->SetPixelShader(ps);
  // Three consecutive four-float registers from 0. The first is the negated light direction of
  // PixelsFixed, the second its material diffuse, and the third matches its ambient colour.
  const float c[3][4] = {{0.2f, 0.3f, -0.93f, 0}, {0.9f, 0.85f, 0.8f, 1}, {0.1f, 0.1f, 0.12f, 0}};
  d.dev->SetPixelShaderConstantF(0, &c[0][0], 3);
  for (auto _ : state) {
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(FixedVertex));
    d.Finish();
  }
  // Counts target pixels, 307,200 per frame, so the rate reads as pixels per second.
  state.SetItemsProcessed(state.iterations() * kW * kH);
  d.dev->SetVertexShader(nullptr);
  d.dev->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
}
BENCHMARK(PixelsShader)->Name("Device/pixels/shader")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void PixelsFixed(benchmark::State& state) {
  Dev d(int(state.range(0)));
  if (!d.dev) {
    state.SkipWithError("no device");
    return;
  }
  // Identity transforms pass the quad's positions through with w = 1, so its -1..1 corners cover
  // the whole target.
  D3DMATRIX id = ToD3D(Identity());
  d.dev->SetTransform(D3DTS_WORLD, &id);
  d.dev->SetTransform(D3DTS_VIEW, &id);
  d.dev->SetTransform(D3DTS_PROJECTION, &id);
  d.dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  d.dev->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  // The quad's corner normals have a length of about 1.09 and need scaling to 1 before lighting.
  d.dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {0.9f, 0.85f, 0.8f, 1};
  mat.Ambient = {1, 1, 1, 1};
  d.dev->SetMaterial(&mat);
  // 0x1a and 0x1f are about 0.10 and 0.12, and the material's ambient of 1 leaves them unchanged.
  d.dev->SetRenderState(D3DRS_AMBIENT, 0xff1a1a1f);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  // Direct3D takes the direction in which the light travels, here into the screen, so corner
  // normals with z = -1 face it.
  light.Direction = {-0.2f, -0.3f, 0.93f};
  d.dev->SetLight(0, &light);
  d.dev->LightEnable(0, TRUE);
  d.dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  for (auto _ : state) {
    d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    d.dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(FixedVertex));
    d.Finish();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(PixelsFixed)->Name("Device/pixels/fixed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
