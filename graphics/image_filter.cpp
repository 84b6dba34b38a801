// The colour-inversion image filter.
#include "graphics/image_filter.h"

#include "graphics/batch.h"
#include "graphics/device_setup.h"
#include "graphics/draw_state.h"
#include "graphics/graphics_clients.h"
#include "graphics/screen.h"
#include "graphics/shaders.h"

namespace {

// A Direct3D 9 shader belongs to the device that created it, so the device pointer is kept beside
// the shader and a mismatch makes the cached one stale.
IDirect3DPixelShader9* g_invert = nullptr;
IDirect3DDevice9* g_invertDevice = nullptr;

// Creates the shader on first use or after a device change. On failure both cached pointers stay
// null, so the next call tries again. The cache keeps ownership: callers must not release the
// result.
IDirect3DPixelShader9* InvertShader(IDirect3DDevice9* d) {
  if (g_invert && g_invertDevice == d) return g_invert;
  ReleaseImageFilterShaders();
  const void* code = InvertFilterCode(nullptr);
  if (!code || d->CreatePixelShader(static_cast<const DWORD*>(code), &g_invert) != D3D_OK) {
    g_invert = nullptr;
    return nullptr;
  }
  g_invertDevice = d;
  return g_invert;
}

// Draws the texture over the whole target with the inversion shader.
void DrawInverted(IDirect3DDevice9* d, IDirect3DSurface9* target, IDirect3DBaseTexture9* texture, int w, int h,
                  IDirect3DPixelShader9* shader) {
  FlushVertexBatch();
  EndDeviceScene();
  SetRenderTargetCached(target, 0);
  // The mirror is cleared by hand because this call bypasses the cache. InvertGraphColours selects
  // a depth surface again afterwards.
  d->SetDepthStencilSurface(nullptr);
  SS().depthStencil = nullptr;
  SetZEnableCached(0);
  SetCullModeCached(0);
  SetLightingCached(0);
  SetFogEnableCached(0);
  // Through the cache, so that the next draw's blend states are sent again.
  SetAlphaBlendEnableCached(0);
  SetAlphaTestEnableCached(0);
  SetTextureCached(0, texture);
  SetSamplerAddressCached(0, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  SetVertexShaderCached(nullptr);
  SetPixelShaderCached(shader);
  SetFVFCached(0x144);
  // Direct3D 9 puts pixel centres at whole coordinates, so the quad is shifted by half a pixel. At
  // width 256 it spans -0.5 to 255.5, and pixel 0 samples u = 0.5/256, the centre of texel 0.
  const float x0 = -0.5f, y0 = -0.5f, x1 = w - 0.5f, y1 = h - 0.5f;
  const Vertex2DTex quad[4] = {{x0, y0, 0, 1, 0xFFFFFFFF, 0, 0}, {x1, y0, 0, 1, 0xFFFFFFFF, 1, 0},
                               {x0, y1, 0, 1, 0xFFFFFFFF, 0, 1}, {x1, y1, 0, 1, 0xFFFFFFFF, 1, 1}};
  d->BeginScene();
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex2DTex));
  d->EndScene();
  // The texture must not stay bound: the caller may release it next, or it is the graph's own and
  // may be a target again.
  SetPixelShaderCached(nullptr);
  SetTextureCached(0, nullptr);
  // The sampler filters were set past the cache: make them current again, and the blend states.
  SetForceStates(1);
  SetFilterModeCached(DS().filterMode);
  SetForceStates(0);
  MarkBlendStateDirty();
}

}  // namespace

void ReleaseImageFilterShaders() {
  if (g_invert) g_invert->Release();
  g_invert = nullptr;
  g_invertDevice = nullptr;
}

// Returns 0 after drawing and -1 when a requirement is not met; the -1 exits all come before any
// device state is changed.
int InvertGraphColours(int graph) {
  IDirect3DDevice9* d = GetD3DDevice();
  const auto describe = GraphicsClientsTable().describeGraph;
  GraphTargetInfo info{};
  if (!d || !HardwareMode() || !ProgrammableShadersInUse() || !describe || describe(graph, 0, &info) != 0) return -1;
  if (!info.drawable || !info.surface || !info.texture) return -1;
  IDirect3DPixelShader9* shader = InvertShader(d);
  if (!shader) return -1;
  IDirect3DSurface9* previousTarget = SS().renderTarget0;
  if (!previousTarget) previousTarget = GD().subBackBuffer ? GD().subBackBuffer : GD().backBuffer;
  D3DSURFACE_DESC desc{};
  info.surface->GetDesc(&desc);
  // In place, the graph's texture is source and target of the same pass, which Direct3D 9 does not
  // guarantee to work, hence the flag.
  if (GD().filterSelfTestPassed) {
    DrawInverted(d, info.surface, info.texture, (int)desc.Width, (int)desc.Height, shader);
  } else {
    // Through an intermediate texture: a copy of the graph is the source.
    IDirect3DTexture9* copy = nullptr;
    IDirect3DSurface9* copySurface = nullptr;
    if (d->CreateTexture(desc.Width, desc.Height, 1, D3DUSAGE_RENDERTARGET, desc.Format, D3DPOOL_DEFAULT, &copy, nullptr) != D3D_OK)
      return -1;
    copy->GetSurfaceLevel(0, &copySurface);
    d->StretchRect(info.surface, nullptr, copySurface, nullptr, D3DTEXF_NONE);
    DrawInverted(d, info.surface, copy, (int)desc.Width, (int)desc.Height, shader);
    // GetSurfaceLevel added a reference, so the surface is released as well as the texture.
    copySurface->Release();
    copy->Release();
  }
  if (previousTarget) SetRenderTargetCached(previousTarget, 0);
  SelectDepthSurface();
  // Setting a render target resets the device viewport to the whole target, so the region's
  // viewport has to follow the target's restoration.
  const ScreenState& s = SS();
  if (!s.regionEmpty) {
    const D3DVIEWPORT9 vp{(DWORD)s.regionLeft, (DWORD)s.regionTop, (DWORD)(s.regionRight - s.regionLeft),
                          (DWORD)(s.regionBottom - s.regionTop), 0.0f, 1.0f};
    ApplyViewport(vp);
  }
  return 0;
}
