// Whole-frame benchmark of the software Direct3D 9 device, with Mesa's llvmpipe (OSMesa) on
// the same scenes in the same run:
//   fill: 640x480, 40 screen-sized textured, alpha-blended quads (bilinear 256x256 texture);
//   mesh: 640x480, a 50,000-triangle lit, textured, depth-tested mesh in perspective;
//   2D: 2,000 and 10,000 32x32 sprites, one draw call and a state change each, against
//   SDL2's software renderer (single-threaded, as it is) copying the same sprites.
// Each scene runs with one worker thread and with one per core; Mesa with LP_NUM_THREADS=1
// (in a child process, since llvmpipe reads it once) and with its default. KYBENCH_ROUNDS=N
// repeats the comparison N times and gives each ratio's median and range.
// The platform's headers first: they define APIENTRY, which GL's headers then leave alone.
#include "platform/d3d9/d3d9.h"
#include "platform/testing.h"
#include "bench/frame_time.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <GL/osmesa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kFillQuads = 40;
constexpr int kMeshRings = 125, kMeshSegments = 200;  // 2 x 125 x 200 = 50,000 triangles

using kybench::Time;

// The median frame of at least a second and ten frames, after three warm-up frames: on a
// machine shared with other work the mean follows whoever else runs, the median less so.
template <typename F>
double MedianTime(F frame) {
  for (int i = 0; i < 3; ++i) frame(i);
  std::vector<double> ms;
  const double start = kybench::Now();
  do {
    const double t = kybench::Now();
    frame((int)ms.size());
    ms.push_back((kybench::Now() - t) * 1000.0);
  } while (kybench::Now() - start < 1.0 || ms.size() < 10);
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

uint32_t Texel(int x, int y) {
  const int check = ((x >> 4) ^ (y >> 4)) & 1;
  const uint32_t r = (uint32_t)(x * 255 / 255), g = (uint32_t)(y * 255 / 255), b = check ? 220 : 40;
  const uint32_t a = 96 + (uint32_t)((x + y) & 127);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

struct MeshVertex {
  float x, y, z, nx, ny, nz, u, v;
};

void BuildMesh(std::vector<MeshVertex>* vertices, std::vector<uint32_t>* indices) {
  const float R = 1.0f, r = 0.45f;
  for (int i = 0; i <= kMeshRings; ++i)
    for (int j = 0; j <= kMeshSegments; ++j) {
      float a = (float)i / kMeshRings * 6.2831853f, b = (float)j / kMeshSegments * 6.2831853f;
      float cx = std::cos(a) * (R + r * std::cos(b)), cy = std::sin(a) * (R + r * std::cos(b)), cz = r * std::sin(b);
      float nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
      vertices->push_back(MeshVertex{cx, cy, cz, nx, ny, nz, (float)i / kMeshRings * 4, (float)j / kMeshSegments});
    }
  for (int i = 0; i < kMeshRings; ++i)
    for (int j = 0; j < kMeshSegments; ++j) {
      uint32_t a = i * (kMeshSegments + 1) + j, b = a + 1, c = a + kMeshSegments + 1, d = c + 1;
      indices->insert(indices->end(), {a, c, b, b, c, d});
    }
}

// The view-projection both renderers use (row vectors, left-handed, as Direct3D).
void Matrices(int frame, float world[16], float viewProj[16]) {
  const float t = frame * 0.02f;
  const float c = std::cos(t), s = std::sin(t);
  // World: rotation about x then y.
  float rx[16] = {1, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, -0.8f, 0.6f, 0, 0, 0, 0, 1};
  float ry[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += rx[i * 4 + k] * ry[k * 4 + j];
      world[i * 4 + j] = v;
    }
  // View: camera at z = -4 looking at the origin; projection: 60 degrees, near 1, far 10.
  const float f = 1.0f / std::tan(0.5236f), aspect = (float)kWidth / kHeight, zn = 1, zf = 10;
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1};
  float proj[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += view[i * 4 + k] * proj[k * 4 + j];
      viewProj[i * 4 + j] = v;
    }
}

// ---- the software device ------------------------------------------------------------------

struct D3DScenes {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DSurface9* backBuffer = nullptr;

  bool Init() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24X8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK)
      return false;
    dev->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = Texel(x, y);
    texture->UnlockRect(0);
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    BuildMesh(&vertices, &indices);
    dev->CreateVertexBuffer((UINT)(vertices.size() * sizeof(MeshVertex)), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
    dev->CreateIndexBuffer((UINT)(indices.size() * 4), D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr);
    void* p;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, vertices.data(), vertices.size() * sizeof(MeshVertex));
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), indices.size() * 4);
    ib->Unlock();
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    return true;
  }

  // Locking the back buffer makes the device shade everything pending.
  void Finish() {
    D3DLOCKED_RECT lr;
    backBuffer->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    backBuffer->UnlockRect();
  }

  // Pre-transformed quads: a clear, no lighting, depth or culling, and the texture modulated
  // by the vertex colour under `filter`.
  struct QuadVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
  };
  void BeginQuads(D3DTEXTUREFILTERTYPE filter) {
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff203040, 1.0f, 0);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTexture(0, texture);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  }

  void Fill(int frame) {
    using V = QuadVertex;
    BeginQuads(D3DTEXF_LINEAR);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (int q = 0; q < kFillQuads; ++q) {
      const float o = (float)((q + frame) % 8) * 0.05f;
      const DWORD c = 0xc0000000u | ((uint32_t)(q * 40) & 0xff) << 16 | 0x8080;
      V v[4] = {{-0.5f, -0.5f, 0, 1, c, o, o},
                {kWidth - 0.5f, -0.5f, 0, 1, c, 2.5f + o, o},
                {-0.5f, kHeight - 0.5f, 0, 1, c, o, 1.875f + o},
                {kWidth - 0.5f, kHeight - 0.5f, 0, 1, c, 2.5f + o, 1.875f + o}};
      dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    }
    dev->EndScene();
    Finish();
  }

  // 2,000 sprites of 32 x 32 pixels, one draw call each, alternating between two blend
  // states: the per-draw cost of a 2D frame.
  void Sprites(int frame, int count = 2000) {
    using V = QuadVertex;
    BeginQuads(D3DTEXF_POINT);
    const double start = kybench::Now();
    for (int i = 0; i < count; ++i) {
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, (i & 1) ? TRUE : FALSE);
      dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      const float x = (float)((i * 37 + frame) % (kWidth - 32)) - 0.5f, y = (float)((i * 53) % (kHeight - 32)) - 0.5f;
      V v[4] = {{x, y, 0, 1, 0xffffffff, 0, 0},
                {x + 32, y, 0, 1, 0xffffffff, 0.125f, 0},
                {x, y + 32, 0, 1, 0xffffffff, 0, 0.125f},
                {x + 32, y + 32, 0, 1, 0xffffffff, 0.125f, 0.125f}};
      dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    }
    recordMs = (kybench::Now() - start) * 1000.0;
    dev->EndScene();
    Finish();
  }
  double recordMs = 0;  // the last sprite frame's draw calls alone, before its pixels are shaded

  void Mesh(int frame) {
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040, 1.0f, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev->SetRenderState(D3DRS_AMBIENT, 0xff202020);
    D3DMATERIAL9 m{};
    m.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    m.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    dev->SetMaterial(&m);
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    l.Direction = D3DVECTOR{0.3f, -0.5f, 0.8f};
    dev->SetLight(0, &l);
    dev->LightEnable(0, TRUE);
    float world[16], viewProj[16];
    Matrices(frame, world, viewProj);
    D3DMATRIX w, vp, id{};
    std::memcpy(&w, world, sizeof(w));
    std::memcpy(&vp, viewProj, sizeof(vp));
    id._11 = id._22 = id._33 = id._44 = 1;
    dev->SetTransform(D3DTS_WORLD, &w);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &vp);
    dev->SetTexture(0, texture);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    dev->SetStreamSource(0, vb, 0, sizeof(MeshVertex));
    dev->SetIndices(ib);
    dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, (kMeshRings + 1) * (kMeshSegments + 1), 0,
                              2 * kMeshRings * kMeshSegments);
    dev->EndScene();
    Finish();
  }

  ~D3DScenes() {
    if (backBuffer) backBuffer->Release();
    if (vb) vb->Release();
    if (ib) ib->Release();
    if (texture) texture->Release();
    if (dev) dev->Release();
    if (d3d) d3d->Release();
  }
};

// ---- the same scenes through OSMesa ---------------------------------------------------------

struct GLScenes {
  OSMesaContext context = nullptr;
  std::vector<uint32_t> buffer;
  GLuint texture = 0;
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;

  bool Init() {
    context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (!context) return false;
    buffer.resize((size_t)kWidth * kHeight);
    if (!OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) return false;
    std::vector<uint8_t> rgba(256 * 256 * 4);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        uint32_t t = Texel(x, y);
        uint8_t* p = &rgba[(y * 256 + x) * 4];
        p[0] = (uint8_t)(t >> 16), p[1] = (uint8_t)(t >> 8), p[2] = (uint8_t)t, p[3] = (uint8_t)(t >> 24);
      }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    BuildMesh(&vertices, &indices);
    glViewport(0, 0, kWidth, kHeight);
    return true;
  }

  void Fill(int frame) {
    glClearColor(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, kHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    struct V {
      float x, y, u, v;
      uint8_t rgba[4];
    };
    std::vector<V> quads;
    for (int q = 0; q < kFillQuads; ++q) {
      const float o = (float)((q + frame) % 8) * 0.05f;
      uint8_t c[4] = {(uint8_t)(q * 40), 0x80, 0x80, 0xc0};
      V a{0, 0, o, o, {c[0], c[1], c[2], c[3]}}, b{kWidth, 0, 2.5f + o, o, {c[0], c[1], c[2], c[3]}};
      V d{0, kHeight, o, 1.875f + o, {c[0], c[1], c[2], c[3]}}, e{kWidth, kHeight, 2.5f + o, 1.875f + o, {c[0], c[1], c[2], c[3]}};
      quads.insert(quads.end(), {a, b, d, d, b, e});
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(V), &quads[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(V), &quads[0].u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(V), quads[0].rgba);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)quads.size());
    glFinish();
  }

  void Mesh(int frame) {
    glClearColor(0x20 / 255.0f, 0x30 / 255.0f, 0x40 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float ambient[4] = {0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1}, white[4] = {1, 1, 1, 1};
    const float direction[4] = {-0.3f, 0.5f, -0.8f, 0};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    float world[16], viewProj[16];
    Matrices(frame, world, viewProj);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(viewProj);  // row vectors read as columns: the transpose GL wants
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glLoadMatrixf(world);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), &vertices[0].x);
    glNormalPointer(GL_FLOAT, sizeof(MeshVertex), &vertices[0].nx);
    glTexCoordPointer(2, GL_FLOAT, sizeof(MeshVertex), &vertices[0].u);
    glDrawElements(GL_TRIANGLES, (GLsizei)indices.size(), GL_UNSIGNED_INT, indices.data());
    glFinish();
  }

  ~GLScenes() {
    if (context) OSMesaDestroyContext(context);
  }
};

// ---- the sprites through SDL2's software renderer -------------------------------------------

// The same sprites (the texture's top-left 32 x 32 texels), every other one blended.
double SdlSprites(int count) {
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!target) return 0;
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
  SDL_Texture* textures[2] = {};
  if (renderer) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] = Texel(x, y);
    for (int i = 0; i < 2; ++i) {
      textures[i] = SDL_CreateTextureFromSurface(renderer, s);
      if (textures[i]) SDL_SetTextureBlendMode(textures[i], i ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    }
    SDL_FreeSurface(s);
  }
  double ms = 0;
  if (renderer && textures[0] && textures[1])
    ms = Time([&](int frame) {
      SDL_SetRenderDrawColor(renderer, 0x20, 0x30, 0x40, 255);
      SDL_RenderClear(renderer);
      for (int i = 0; i < count; ++i) {
        SDL_Rect r{(i * 37 + frame) % (kWidth - 32), (i * 53) % (kHeight - 32), 32, 32};
        SDL_RenderCopy(renderer, textures[i & 1], nullptr, &r);
      }
      SDL_RenderPresent(renderer);
    });
  for (SDL_Texture* t : textures)
    if (t) SDL_DestroyTexture(t);
  if (renderer) SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(target);
  return ms;
}

struct Times {
  double fill = 0, mesh = 0, sprites = 0, sprites10k = 0;
};

// One round of the comparison: each scene on the device and on its peer.
struct Round {
  Times mesa1, mesaN, ours1, oursN;
  double sdl2k = 0, sdl10k = 0;
};

Times RunGL() {
  Times t;
  GLScenes gl;
  if (!gl.Init()) return t;
  t.fill = Time([&](int f) { gl.Fill(f); });
  t.mesh = Time([&](int f) { gl.Mesh(f); });
  return t;
}

// Mesa with one thread, in a child (llvmpipe takes its thread count once per process). The
// child is this program started afresh (a fork alone would inherit the parent's threads'
// locks and Mesa's state); KYBENCH_MESA_CHILD names the pipe it writes its times to.
Times RunGLSingleThreaded() {
  int fds[2];
  Times t;
  if (pipe(fds) != 0) return t;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    setenv("LP_NUM_THREADS", "1", 1);
    setenv("KYBENCH_MESA_CHILD", std::to_string(fds[1]).c_str(), 1);
    execl("/proc/self/exe", "bench_d3d9", (char*)nullptr);
    _exit(1);
  }
  close(fds[1]);
  if (read(fds[0], &t, sizeof(t)) != (ssize_t)sizeof(t)) t = Times();
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return t;
}

// Fill and mesh at 1, 2, 4 and all threads, median frames, each against the one-thread time.
void ThreadScaling(D3DScenes& d) {
  const int cores = (int)std::thread::hardware_concurrency();
  const int counts[] = {1, 2, 4, cores};
  std::printf("%-34s %8s %12s %14s\n", "thread scaling (median frame)", "threads", "device ms", "speed-up");
  for (int scene = 0; scene < 2; ++scene) {
    double one = 0;
    for (int threads : counts) {
      D3D9TestSetWorkerThreads(threads);
      const double ms = scene == 0 ? MedianTime([&](int f) { d.Fill(f); }) : MedianTime([&](int f) { d.Mesh(f); });
      if (threads == 1) one = ms;
      std::printf("%-34s %8d %12.2f %14.2f\n", scene == 0 ? "fill: 40 blended textured quads" : "mesh: 50,000 lit textured tris",
                  threads, ms, ms > 0 ? one / ms : 0.0);
    }
  }
  D3D9TestSetWorkerThreads(0);
}

}  // namespace

int main() {
  if (const char* pipeFd = std::getenv("KYBENCH_MESA_CHILD")) {
    Times r = RunGL();
    (void)!write(std::atoi(pipeFd), &r, sizeof(r));
    return 0;
  }
  // KYBENCH_DEVICE_ONLY=1 runs the device's scenes alone (for profiling).
  if (const char* only = std::getenv("KYBENCH_DEVICE_ONLY"); only && *only == '1') {
    D3DScenes d;
    if (!d.Init()) return 1;
    const char* threads = std::getenv("KYBENCH_THREADS");
    D3D9TestSetWorkerThreads(threads ? std::atoi(threads) : 0);
    const char* scene = std::getenv("KYBENCH_SCENE");
    // KYBENCH_FRAMES=N: exactly N frames of the one scene named (for counting cycles per frame
    // with perf stat on a busy machine, where wall times wander).
    if (const char* frames = std::getenv("KYBENCH_FRAMES"); frames && scene) {
      const int n = std::atoi(frames);
      std::vector<double> ms, record;
      for (int f = 0; f < n; ++f) {
        const double t = kybench::Now();
        if (std::strcmp(scene, "fill") == 0) d.Fill(f);
        if (std::strcmp(scene, "mesh") == 0) d.Mesh(f);
        if (std::strcmp(scene, "sprites") == 0) d.Sprites(f);
        if (std::strcmp(scene, "sprites10k") == 0) d.Sprites(f, 10000);
        ms.push_back((kybench::Now() - t) * 1000.0);
        record.push_back(d.recordMs);
      }
      std::sort(ms.begin(), ms.end());
      std::sort(record.begin(), record.end());
      if (n > 0) std::printf("%s fastest %.2f ms, median %.2f ms\n", scene, ms[0], ms[ms.size() / 2]);
      // The sprite scenes' draw calls alone: the submitting thread's part of the frame.
      if (n > 0 && std::strncmp(scene, "sprites", 7) == 0)
        std::printf("%s draw calls: fastest %.2f ms, median %.2f ms\n", scene, record[0], record[record.size() / 2]);
      return 0;
    }
    const bool fill = !scene || std::strcmp(scene, "fill") == 0, mesh = !scene || std::strcmp(scene, "mesh") == 0;
    if (fill) std::printf("fill %.2f ms\n", Time([&](int f) { d.Fill(f); }));
    if (mesh) std::printf("mesh %.2f ms\n", Time([&](int f) { d.Mesh(f); }));
    // KYBENCH_SCENE=scaling: the median frame of fill and mesh at 1, 2, 4 and all threads.
    if (scene && std::strcmp(scene, "scaling") == 0) ThreadScaling(d);
    if (!scene || std::strcmp(scene, "sprites") == 0)
      std::printf("sprites %.2f ms\n", Time([&](int f) { d.Sprites(f); }));
    if (scene && std::strcmp(scene, "sprites10k") == 0)
      std::printf("sprites10k %.2f ms\n", Time([&](int f) { d.Sprites(f, 10000); }));
    return 0;
  }
  const int cores = (int)std::thread::hardware_concurrency();
  std::printf("Software Direct3D 9 device against Mesa llvmpipe (OSMesa), %dx%d, %d cores\n", kWidth, kHeight, cores);
  // KYBENCH_ROUNDS=N: the whole comparison N times over, each peer right beside the device's
  // run, and each ratio given as the median round with the range of the rounds (on a shared
  // machine one round's peer and device can meet different loads).
  const char* roundsText = std::getenv("KYBENCH_ROUNDS");
  const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 1);
  D3DScenes d;
  if (!d.Init()) {
    std::printf("no device\n");
    return 1;
  }
  std::vector<Round> all;
  for (int r = 0; r < rounds; ++r) {
    Round x;
    x.mesa1 = RunGLSingleThreaded();
    x.mesaN = RunGL();
    D3D9TestSetWorkerThreads(1);
    x.ours1.fill = Time([&](int f) { d.Fill(f); });
    x.ours1.mesh = Time([&](int f) { d.Mesh(f); });
    x.ours1.sprites = Time([&](int f) { d.Sprites(f); });
    x.ours1.sprites10k = Time([&](int f) { d.Sprites(f, 10000); });
    D3D9TestSetWorkerThreads(0);
    x.oursN.fill = Time([&](int f) { d.Fill(f); });
    x.oursN.mesh = Time([&](int f) { d.Mesh(f); });
    x.oursN.sprites = Time([&](int f) { d.Sprites(f); });
    x.oursN.sprites10k = Time([&](int f) { d.Sprites(f, 10000); });
    x.sdl2k = SdlSprites(2000);
    x.sdl10k = SdlSprites(10000);
    all.push_back(x);
  }
  ThreadScaling(d);
  // Per row: the device's and the peer's times of the median round (by ratio), and the ratio's
  // range over the rounds.
  struct Pick {
    const char* scene;
    const char* threads;
    double (*ours)(const Round&);
    double (*peer)(const Round&);
  };
  const Pick picks[] = {
      {"fill: 40 blended textured quads", "1", [](const Round& r) { return r.ours1.fill; }, [](const Round& r) { return r.mesa1.fill; }},
      {"fill: 40 blended textured quads", "all", [](const Round& r) { return r.oursN.fill; }, [](const Round& r) { return r.mesaN.fill; }},
      {"mesh: 50,000 lit textured tris", "1", [](const Round& r) { return r.ours1.mesh; }, [](const Round& r) { return r.mesa1.mesh; }},
      {"mesh: 50,000 lit textured tris", "all", [](const Round& r) { return r.oursN.mesh; }, [](const Round& r) { return r.mesaN.mesh; }},
      {"2D: 2,000 sprites, one draw each", "1", [](const Round& r) { return r.ours1.sprites; }, [](const Round& r) { return r.sdl2k; }},
      {"2D: 2,000 sprites, one draw each", "all", [](const Round& r) { return r.oursN.sprites; }, [](const Round& r) { return r.sdl2k; }},
      {"2D: 10,000 sprites, one draw each", "1", [](const Round& r) { return r.ours1.sprites10k; }, [](const Round& r) { return r.sdl10k; }},
      {"2D: 10,000 sprites, one draw each", "all", [](const Round& r) { return r.oursN.sprites10k; }, [](const Round& r) { return r.sdl10k; }},
  };
  std::printf("%-34s %8s %12s %12s %14s %16s\n", "scene", "threads", "device ms", "peer ms", "device/peer",
              rounds > 1 ? "range (rounds)" : "");
  for (size_t i = 0; i < sizeof(picks) / sizeof(picks[0]); ++i) {
    const Pick& p = picks[i];
    if (i == 4) std::printf("%-34s %8s %12s %12s %14s\n", "(peer: SDL2's software renderer)", "", "", "", "");
    std::vector<std::pair<double, size_t>> ratios;
    for (size_t r = 0; r < all.size(); ++r) {
      const double peer = p.peer(all[r]);
      ratios.push_back({peer > 0 ? p.ours(all[r]) / peer : 0.0, r});
    }
    std::sort(ratios.begin(), ratios.end());
    const Round& mid = all[ratios[ratios.size() / 2].second];
    std::printf("%-34s %8s %12.2f %12.2f %14.2f", p.scene, p.threads, p.ours(mid), p.peer(mid), ratios[ratios.size() / 2].first);
    if (rounds > 1) std::printf("      %.2f-%.2f", ratios.front().first, ratios.back().first);
    std::printf("\n");
  }
  const double fillPixels = (double)kFillQuads * kWidth * kHeight;
  const Round& last = all.back();
  std::printf("fill rate (last round): device %.0f / %.0f Mpixel/s (1 / all threads), llvmpipe %.0f / %.0f Mpixel/s\n",
              fillPixels / last.ours1.fill / 1000, fillPixels / last.oursN.fill / 1000, fillPixels / last.mesa1.fill / 1000,
              fillPixels / last.mesaN.fill / 1000);
  return 0;
}
