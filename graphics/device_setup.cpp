// Creation of the drawing device: d3d9.dll, the DirectDraw object for vertical-blank waits,
// the Direct3D object (9Ex first), the device with its fall-backs, formats, capabilities,
// the refresh and read-back timings, the Z buffer and the maximum-brightness volume.
#include "graphics/device_setup.h"

#include <cstring>

#include "core/log.h"
#include "frame/frame.h"
#include "graphics/batch.h"
#include "graphics/draw_state.h"
#include "graphics/graphics_clients.h"
#include "graphics/screen.h"
#include "graphics/shaders.h"
#include "image/base_image.h"
#include "platform/win/modules.h"
#include "platform/win/windows.h"

namespace {

// Brings Direct3D 9 up and down around one device record and one settings record shared by the
// functions here. SetUpGraphicsDevice loads the library, makes the DirectDraw object and then, for
// hardware mode, the Direct3D object, the device and the Z buffer in that order. A result of -2
// from device creation sends it round again without 9Ex, and other failures there fall through to
// software mode. Device creation itself records timings, capabilities and formats, where later
// steps read what earlier ones stored. ReleaseGraphicsDevice takes things down with dependent
// objects first and the library last.
GraphicsDevice g_device;
// Not pure input: window mode overwrites the bit depth, multi-sampling is lowered to what is
// supported, and a failed mode change can alter the refresh rate and screen size.
GraphicsSettings g_settings;

// Takes the pointer by reference and clears it, so null is accepted and a repeated release does
// nothing.
template <typename T>
void ReleaseObject(T*& object) {
  if (object) {
    object->Release();
    object = nullptr;
  }
}

// The entry is looked up once and the module is kept loaded here, which keeps the cached pointer
// valid. Null means the DLL or its export is missing, and a failed load is tried again on the next
// call.
HRESULT (*DwmEnableCompositionEntry())(UINT) {
  static HMODULE module = nullptr;
  static HRESULT (*entry)(UINT) = nullptr;
  if (!module) {
    module = LoadLibraryA("dwmapi.dll");
    if (module) entry = PlatformProcAs<HRESULT (*)(UINT)>(GetProcAddress(module, "DwmEnableComposition"));
  }
  return entry;
}

// Switches desktop composition; a request that matches the current state is ignored.
void SetDesktopComposition(int on) {
  GraphicsDevice& g = g_device;
  if (on ? !g.compositionOff : g.compositionOff) return;
  auto entry = DwmEnableCompositionEntry();
  // Without the entry compositionOff keeps its value, so the flag changes only when a request was
  // sent.
  if (!entry) return;
  entry(on ? 1 : 0);
  g.compositionOff = on ? 0 : 1;
}

// Full screen done with a windowed device on a changed display mode. SetUpGraphicsDevice then
// calls ChangeDisplayMode before creating the device, and CreateGraphicsDevice sets Windowed to
// TRUE.
bool DesktopFullScreen() {
  const GraphicsSettings& s = g_settings;
  return !IsWindowModeActive() && GetOsCode() >= 0x108 &&
         (s.presentRectSet || s.screen320Doubled || s.screen320Emulated);
}

UINT AdapterInUse() { return g_settings.useAdapterIndex ? (UINT)g_settings.adapterIndex : 0; }

bool TextureFormatUsable(D3DFORMAT screen, D3DFORMAT format) {
  return g_device.d3d->CheckDeviceFormat(AdapterInUse(), D3DDEVTYPE_HAL, screen, 0, D3DRTYPE_TEXTURE, format) == D3D_OK;
}
bool RenderTargetFormatUsable(D3DFORMAT screen, D3DFORMAT format) {
  return g_device.d3d->CheckDeviceFormat(AdapterInUse(), D3DDEVTYPE_HAL, screen, D3DUSAGE_RENDERTARGET,
                                         D3DRTYPE_TEXTURE, format) == D3D_OK;
}
// Two tests are needed: the format must work as a depth surface on this adapter mode, and it must
// pair with a render target of the screen's format, hence screen being passed twice.
bool DepthFormatUsable(D3DFORMAT screen, D3DFORMAT format) {
  IDirect3D9* d3d = g_device.d3d;
  return d3d->CheckDeviceFormat(AdapterInUse(), D3DDEVTYPE_HAL, screen, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                format) == D3D_OK &&
         d3d->CheckDepthStencilMatch(AdapterInUse(), D3DDEVTYPE_HAL, screen, screen, format) == D3D_OK;
}

// The name is the text for the log. In a FormatClass a null name also marks the end of the used
// slots.
struct Candidate {
  D3DFORMAT format;
  const char* name;
};

// The first usable candidate of a class, or -1.
int ChooseFormat(D3DFORMAT screen, const Candidate* candidates, int count, int kind) {
  for (int i = 0; i < count; ++i) {
    // Kind 0 asks for a plain texture, 1 for a render-target texture, and any other value for a
    // depth surface.
    const bool ok = kind == 0   ? TextureFormatUsable(screen, candidates[i].format)
                    : kind == 1 ? RenderTargetFormatUsable(screen, candidates[i].format)
                                : DepthFormatUsable(screen, candidates[i].format);
    if (ok) return i;
  }
  return -1;
}

// A class of the format table: its candidates in order of preference (unused slots left
// empty), the log line of the choice and the one for none usable.
struct FormatClass {
  // Slot of the device format table that receives the choice.
  int index;
  Candidate candidates[4];
  const char* line;
  const char* failure;
};

// Stores the first usable candidate of the class in the table and logs it; when none is
// usable, logs the failure and returns false, the entry left unknown.
bool FillFormatClass(D3DFORMAT screen, const FormatClass& t, int kind, D3DFORMAT* f) {
  // Counting stops at the first slot without a name or at four, so candidates have to be filled
  // without gaps.
  int count = 0;
  while (count < 4 && t.candidates[count].name) ++count;
  const int i = ChooseFormat(screen, t.candidates, count, kind);
  if (i < 0) {
    f[t.index] = D3DFMT_UNKNOWN;
    LogWrite(t.failure);
    return false;
  }
  f[t.index] = t.candidates[i].format;
  LogWriteFormat(t.line, t.candidates[i].name);
  return true;
}

// Fills the format table in its fixed order; -1 when a texture class or the Z buffer has
// nothing usable.
int FillFormatTable(D3DFORMAT screen) {
  D3DFORMAT* f = g_device.formats.format;
  // Clearing first means an early return leaves D3DFMT_UNKNOWN in the later slots instead of
  // formats chosen for an earlier device.
  for (int i = 1; i < kFormatClassCount; ++i) f[i] = D3DFMT_UNKNOWN;
  f[kFormatScreen] = screen;
  // 22: the Z buffer.
  {
    static const FormatClass zBuffer = {
        kFormatZBuffer,
        {{D3DFMT_D16, "D3DFMT_D16"}, {D3DFMT_D24X8, "D3DFMT_D24X8"}, {D3DFMT_D32, "D3DFMT_D32"}},
        "Ｚバッファのフォーマットは %s です",
        "使用できる Zバッファフォーマットが見つかりませんでした\n"};
    // Without a depth format the whole device creation fails, which makes SetUpGraphicsDevice fall
    // back to software mode.
    if (!FillFormatClass(screen, zBuffer, 2, f)) return -1;
  }
  // 1: colour 16.
  int color16 = -1;
  // Declared outside the block because the 32-bit fall-back below logs the name of this choice
  // again.
  static const Candidate c16[] = {{D3DFMT_R5G6B5, "D_D3DFMT_R5G6B5"}, {D3DFMT_X1R5G5B5, "D_D3DFMT_X1R5G5B5"}};
  {
    color16 = ChooseFormat(screen, c16, 2, 0);
    if (color16 < 0) return LogWrite("使用できる 16bit カラーフォーマットが見つかりませんでした\n");
    f[kFormatColor16] = c16[color16].format;
    LogWriteFormat("16bit カラーフォーマットは %s です", c16[color16].name);
  }
  // 2: colour 32, else the colour 16 choice.
  {
    static const Candidate c[] = {{D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"}};
    if (ChooseFormat(screen, c, 1, 0) == 0) {
      f[kFormatColor32] = D3DFMT_X8R8G8B8;
      LogWriteFormat("32bit カラーフォーマットは %s です", c[0].name);
    } else {
      // Sharing the 16-bit choice keeps the slot usable: if X8R8G8B8 is refused and R5G6B5 was
      // taken above, both colour classes become R5G6B5.
      f[kFormatColor32] = f[kFormatColor16];
      LogWriteFormat("32bit カラーフォーマットは %s です", c16[color16].name);
    }
  }
  static const FormatClass textureClasses[] = {
      {kFormatAlpha16, {{D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}, {D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}},
       "アルファ付き 16bit カラーフォーマットは %s です",
       "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
      {kFormatAlpha32, {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}},
       "アルファ付き 32bit カラーフォーマットは %s です",
       "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
      {kFormatAlphaTest16,
       {{D3DFMT_A1R5G5B5, "D_D3DFMT_A1R5G5B5"}, {D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}},
       "アルファテスト用 16bit カラーフォーマットは %s です",
       "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
      {kFormatAlphaTest32,
       {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {D3DFMT_A1R5G5B5, "D_D3DFMT_A1R5G5B5"}, {D3DFMT_A4R4G4B4, "D_D3DFMT_A4R4G4B4"}},
       "アルファテスト用 32bit カラーフォーマットは %s です",
       "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
  };
  // A texture class with nothing usable ends the setup with -1, unlike the render-target classes
  // further down.
  for (const FormatClass& t : textureClasses)
    if (!FillFormatClass(screen, t, 0, f)) return -1;
  // 7..11: DXT1..DXT5.
  {
    static const D3DFORMAT dxt[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    static const char* const lines[5] = {"ＤＸＴ１テクスチャフォーマットは%s", "ＤＸＴ２テクスチャフォーマットは%s",
                                         "ＤＸＴ３テクスチャフォーマットは%s", "ＤＸＴ４テクスチャフォーマットは%s",
                                         "ＤＸＴ５テクスチャフォーマットは%s"};
    static const char* const names[5] = {" D_D3DFMT_DXT1 です", " D_D3DFMT_DXT2 です", " D_D3DFMT_DXT3 です",
                                         " D_D3DFMT_DXT4 です", " D_D3DFMT_DXT5 です"};
    // Indexing by kFormatDxt1 + k relies on the five DXT slots being consecutive.
    for (int k = 0; k < 5; ++k) {
      if (TextureFormatUsable(screen, dxt[k])) {
        f[kFormatDxt1 + k] = dxt[k];
        LogWriteFormat(lines[k], names[k]);
      } else {
        // DXT1 carries at most one bit of alpha, so its substitute is the 16-bit alpha-test
        // format, while the others take the 32-bit alpha one. Both slots must already be filled,
        // which fixes the position of this block.
        f[kFormatDxt1 + k] = k == 0 ? f[kFormatAlphaTest16] : f[kFormatAlpha32];
        LogWriteFormat(lines[k], "使えません");
      }
    }
  }
  // 12: draw 16, the screen's own 16-bit format first.
  {
    // Built on each call, not static, because the order of its candidates depends on the screen
    // format.
    FormatClass draw16 = {kFormatDraw16, {}, "描画用 16bit カラーフォーマットは %s です",
                          "使用できる描画用 16bit カラーフォーマットがありませんでした\n"};
    if (screen == D3DFMT_R5G6B5) {
      draw16.candidates[0] = {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"};
      draw16.candidates[1] = {D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"};
    } else {
      draw16.candidates[0] = {D3DFMT_X1R5G5B5, "D_D3DFMT_R5G5B5"};
      draw16.candidates[1] = {D3DFMT_R5G6B5, "D_D3DFMT_R5G6B5"};
    }
    draw16.candidates[2] = {D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"};
    // The result is not used: a missing render-target format leaves D3DFMT_UNKNOWN in its slot and
    // the device is kept.
    FillFormatClass(screen, draw16, 1, f);
  }
  static const FormatClass targetClasses[] = {
      {kFormatDraw32,
       {{D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"}, {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"}, {D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"}},
       "描画用 32bit カラーフォーマットは %s です", "使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
      {kFormatDrawAlpha32, {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"}, {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"}},
       "描画用アルファ付き 32bit カラーフォーマットは %s です",
       "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
      {kFormatDrawAbgrFloat16, {{D3DFMT_A16B16G16R16F, "D_D3DFMT_A16B16G16R16F"}},
       "描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です",
       "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
      {kFormatDrawAbgrFloat32,
       {{D3DFMT_A32B32G32R32F, "D_D3DFMT_A32B32G32R32F"}, {D3DFMT_A16B16G16R16F, "D_D3DFMT_A16B16G16R16F"}},
       "描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です",
       "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
      {kFormatDrawInt16x1,
       {{D3DFMT_L16, "D_D3DFMT_L16"}, {D3DFMT_G16R16, "D_D3DFMT_G16R16"}, {D3DFMT_A16B16G16R16, "D_D3DFMT_A16B16G16R16"},
        {D3DFMT_A8B8G8R8, "D_D3DFMT_A8B8G8R8"}},
       "描画用１チャンネル整数16ビット型カラーフォーマットは %s です",
       "使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
      {kFormatDrawFloat16x1,
       {{D3DFMT_R16F, "D_D3DFMT_R16F"}, {D3DFMT_G16R16F, "D_D3DFMT_G16R16F"}, {D3DFMT_A16B16G16R16F, "D_D3DFMT_A16B16G16R16F"},
        {D3DFMT_A32B32G32R32F, "D_D3DFMT_A32B32G32R32F"}},
       "描画用１チャンネル不動少数点16ビット型カラーフォーマットは %s です",
       "使用できる描画用１チャンネル不動少数点16ビット型カラーフォーマットがありませんでした\n"},
      {kFormatDrawFloat32x1,
       {{D3DFMT_R32F, "D_D3DFMT_R32F"}, {D3DFMT_G32R32F, "D_D3DFMT_G32R32F"}, {D3DFMT_A32B32G32R32F, "D_D3DFMT_A32B32G32R32F"},
        {D3DFMT_A16B16G16R16F, "D_D3DFMT_A16B16G16R16F"}},
       "描画用１チャンネル不動少数点32ビット型カラーフォーマットは %s です",
       "使用できる描画用１チャンネル不動少数点32ビット型カラーフォーマットがありませんでした\n"},
  };
  for (const FormatClass& t : targetClasses) FillFormatClass(screen, t, 1, f);
  // Picks the pair for the current depth. In window mode CreateGraphicsDevice has already replaced
  // the configured depth with the desktop's, so this follows the real screen.
  f[kFormatDrawCurrent] = GraphicsColorBitDepth() == 32 ? f[kFormatDraw32] : f[kFormatDraw16];
  f[kFormatAlphaTestCurrent] = GraphicsColorBitDepth() == 32 ? f[kFormatAlphaTest32] : f[kFormatAlphaTest16];
  return 0;
}

void ReadCapabilities() {
  GraphicsDevice& g = g_device;
  DeviceCaps& c = g.caps;
  // These four values were gathered before this call, by device creation and the blank
  // measurements, so they are carried over the reset of the structure.
  const DWORD adapterVs = c.adapterVertexShaderVersion;
  const int period = c.refreshPeriodMs;
  const int measured = c.vblankMeasured;
  const int64_t interval = c.vblankIntervalUs;
  c = DeviceCaps{};
  c.adapterVertexShaderVersion = adapterVs;
  c.refreshPeriodMs = period;
  c.vblankMeasured = measured;
  c.vblankIntervalUs = interval;
  g.device->GetDeviceCaps(&c.caps);
  // The count is capped at 16; a device reporting 4 keeps 4.
  c.renderTargets = (int)c.caps.NumSimultaneousRTs > 16 ? 16 : (int)c.caps.NumSimultaneousRTs;
  c.tempRegister = (c.caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
  c.nativeBlendOp = (c.caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
  c.pow2Only = (c.caps.TextureCaps & D3DPTEXTURECAPS_POW2) ? 1 : 0;
  c.nonPow2Conditional = (c.caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
  // A limit reported as 0 is replaced by 256, so later size checks do not refuse every texture.
  c.maxTextureWidth = c.caps.MaxTextureWidth ? (int)c.caps.MaxTextureWidth : 256;
  c.maxTextureHeight = c.caps.MaxTextureHeight ? (int)c.caps.MaxTextureHeight : 256;
  // The largest square that fits both limits: 8192 by 4096 gives 4096.
  c.maxTextureSize = c.maxTextureWidth < c.maxTextureHeight ? c.maxTextureWidth : c.maxTextureHeight;
  // Keeps the major and minor version bytes, so 0xFFFE0300 is stored as 0x0300 and compares
  // directly with 0x0200.
  c.vertexShaderVersion = c.caps.VertexShaderVersion & 0xFFFF;
  c.pixelShaderVersion = c.caps.PixelShaderVersion & 0xFFFF;
  // The software setting clears both 2.0 flags whatever the device reports, while the version
  // numbers stay as read for the log.
  const bool forced = g_settings.forceSoftwareVertexProcessing != 0;
  c.vertexShader20 = !forced && c.vertexShaderVersion >= 0x0200;
  c.pixelShader20 = !forced && c.pixelShaderVersion >= 0x0200;
}

void LogCapabilities() {
  GraphicsDevice& g = g_device;
  const DeviceCaps& c = g.caps;
  LogWriteFormat("同時にレンダリングできるバッファの数:%d", c.renderTargets);
  LogWriteFormat("最大テクスチャサイズ　幅:%d 高さ:%d", c.maxTextureWidth, c.maxTextureHeight);
  LogWriteFormat("テクスチャステージテンポラリレジスタ：%s", c.tempRegister ? "使用可" : "使用不可");
  LogWriteFormat("減算合成のハードウェア対応：%s", c.nativeBlendOp ? "ネイティブ" : "エミュレート");
  // On an adapter without 2.0 shaders the device runs software vertex processing, so its own
  // version is the emulated one and the hardware version comes from the adapter.
  if (g.shaderCapableAdapter) {
    LogWriteFormat("ハードウェア頂点シェーダーバージョンコード：%x", (unsigned)c.vertexShaderVersion);
    LogWrite("エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
  } else {
    LogWriteFormat("ハードウェア頂点シェーダーバージョンコード：%x", (unsigned)(c.adapterVertexShaderVersion & 0xFFFF));
    LogWriteFormat("エミュレーション頂点シェーダーバージョンコード：%x", (unsigned)c.vertexShaderVersion);
  }
  LogWriteFormat("ピクセルシェーダーバージョンコード：%x", (unsigned)c.pixelShaderVersion);
}

int BytesPerPixelOf(D3DFORMAT format) {
  const ColorFormat* cf = FormatOfD3DFormat(format);
  // A format without an entry is counted as 4 bytes per pixel.
  return cf ? cf->pixelBytes : 4;
}

// Times the two ways of reading the back buffer (three passes, the last one counts).
void TimeBackBufferReads() {
  GraphicsDevice& g = g_device;
  IDirect3DDevice9* device = g.device;
  const D3DFORMAT screen = g.formats.format[kFormatScreen];
  const int bpp = BytesPerPixelOf(screen);
  int direct = -1, indirect = -1;
  for (int pass = 0; pass < 3; ++pass) {
    // Both times restart at -1 in each pass, so a path that fails in the last pass counts as
    // unavailable even if it worked before.
    direct = -1;
    indirect = -1;
    // The test square is halved until it fits the screen: 640 x 480 keeps 256, while 320 x 200
    // drops to 128.
    int n = 256;
    while (n > 1 && (GraphicsScreenWidth() < n || GraphicsScreenHeight() < n)) n /= 2;
    IDirect3DSurface9* memory = nullptr;
    if (device->CreateOffscreenPlainSurface(n, n, screen, D3DPOOL_SYSTEMMEM, &memory, nullptr) != D3D_OK) continue;
    D3DLOCKED_RECT dest{};
    if (memory->LockRect(&dest, nullptr, D3DLOCK_READONLY) != D3D_OK) {
      memory->Release();
      continue;
    }
    // Direct path: lock the back buffer.
    {
      const int64_t start = GetMicrosecondCount(0);
      RECT r{0, 0, n, n};
      D3DLOCKED_RECT src{};
      // Fails when the back buffer was created without the lockable flag, as with multi-sampling,
      // and direct then stays at -1.
      if (g.backBuffer && g.backBuffer->LockRect(&src, &r, D3DLOCK_READONLY) == D3D_OK) {
        // Rows are copied one by one because the two surfaces may have different pitches. For 256
        // pixels of 4 bytes, 1024 bytes are copied per row.
        for (int y = 0; y < n; ++y)
          std::memcpy(static_cast<uint8_t*>(dest.pBits) + (size_t)y * dest.Pitch,
                      static_cast<const uint8_t*>(src.pBits) + (size_t)y * src.Pitch, (size_t)n * bpp);
        g.backBuffer->UnlockRect();
        direct = (int)(GetMicrosecondCount(0) - start);
      }
    }
    // Render-target path.
    {
      // The clock starts before the two temporary surfaces are made, so their creation is part of
      // the measured cost.
      const int64_t start = GetMicrosecondCount(0);
      IDirect3DSurface9* target = nullptr;
      IDirect3DSurface9* second = nullptr;
      if (device->CreateRenderTarget(n, n, screen, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) == D3D_OK &&
          device->CreateOffscreenPlainSurface(n, n, screen, D3DPOOL_SYSTEMMEM, &second, nullptr) == D3D_OK) {
        RECT r{0, 0, n, n};
        D3DLOCKED_RECT src{};
        // The back buffer is first copied into a target of the same size and format, because
        // GetRenderTargetData needs a matching system-memory surface. The lock then waits for the
        // pixels to be there.
        if (device->StretchRect(g.backBuffer, &r, target, &r, D3DTEXF_NONE) == D3D_OK &&
            device->GetRenderTargetData(target, second) == D3D_OK &&
            second->LockRect(&src, nullptr, D3DLOCK_READONLY) == D3D_OK) {
          for (int y = 0; y < n; ++y)
            std::memcpy(static_cast<uint8_t*>(dest.pBits) + (size_t)y * dest.Pitch,
                        static_cast<const uint8_t*>(src.pBits) + (size_t)y * src.Pitch, (size_t)n * bpp);
          second->UnlockRect();
          indirect = (int)(GetMicrosecondCount(0) - start);
        }
      }
      // Released whether or not both were created: if the first creation fails, the second is not
      // attempted and its pointer is still null.
      ReleaseObject(second);
      ReleaseObject(target);
    }
    memory->UnlockRect();
    memory->Release();
  }
  g.directTimeUs = direct;
  g.indirectTimeUs = indirect;
  g.backBufferLockInUse = 0;
  if (direct < 0 || indirect < 0) {
    LogWrite("バックバッファロックはロックできません\n");
    return;
  }
  LogWriteFormat("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec", direct, indirect);
  // The lock has to be strictly faster: 300 against 450 selects it, while equal times keep the
  // render-target path.
  if (direct < indirect) {
    g.backBufferLockInUse = 1;
    LogWrite("バックバッファロックを使用します\n");
  } else {
    LogWrite("バックバッファロックを使用しません\n");
  }
}

// Polls the raster until it enters and then leaves the vertical blank; false when it never
// does within a bound (a driver that never reports the blank).
bool WaitRasterBlankCycle(IDirect3DSwapChain9* chain) {
  // One limit of 100000 microseconds, a tenth of a second, covers both loops together.
  const int64_t limit = GetMicrosecondCount(0) + 100000;
  D3DRASTER_STATUS status{};
  // Ends at once if the raster is already in the blank. The second loop then waits for the end, so
  // a successful return falls just after a blank.
  for (;;) {
    if (chain->GetRasterStatus(&status) != D3D_OK) return false;
    if (status.InVBlank) break;
    if (GetMicrosecondCount(0) > limit) return false;
  }
  for (;;) {
    if (chain->GetRasterStatus(&status) != D3D_OK) return false;
    if (!status.InVBlank) break;
    if (GetMicrosecondCount(0) > limit) return false;
  }
  return true;
}

}  // namespace

// Hands out the live record by reference, so a change made through it is seen by the functions
// here at once.
GraphicsDevice& GD() { return g_device; }
GraphicsSettings& GraphicsConfig() { return g_settings; }

IDirect3DDevice9* GetD3DDevice() { return g_device.device; }
IDirect3D9* GetD3DObject() { return g_device.d3d; }
int HardwareMode() { return g_device.hardwareMode; }
int ProgrammableShadersInUse() { return g_device.programmableShaders; }
int GraphicsStarted() { return g_device.graphicsStarted; }
const DeviceCaps& GetDeviceCaps() { return g_device.caps; }
const DeviceFormatTable& GetDeviceFormatTable() { return g_device.formats; }
D3DFORMAT DeviceFormatOfClass(int formatClass) {
  // Checks the index before the array is read, so a class out of range reads as an unknown format.
  if (formatClass < 0 || formatClass >= kFormatClassCount) return D3DFMT_UNKNOWN;
  return g_device.formats.format[formatClass];
}
// A size or depth that is not positive falls back to 640 x 480 and 16 bits. Callers use these
// functions so that they agree on the same defaults.
int GraphicsScreenWidth() { return g_settings.screenWidth > 0 ? g_settings.screenWidth : 640; }
int GraphicsScreenHeight() { return g_settings.screenHeight > 0 ? g_settings.screenHeight : 480; }
int GraphicsColorBitDepth() { return g_settings.colorBitDepth > 0 ? g_settings.colorBitDepth : 16; }
uint32_t BackgroundColor() {
  // Packs red, green and blue as 0xRRGGBB with a zero top byte: 255, 128, 0 gives 0xFF8000. Device
  // creation adds the opaque alpha itself.
  return (uint32_t)(g_settings.backgroundRed & 255) << 16 | (uint32_t)(g_settings.backgroundGreen & 255) << 8 |
         (uint32_t)(g_settings.backgroundBlue & 255);
}

const char* ScreenFormatName(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
    // Null tells CreateGraphicsDevice to log the format's number instead.
    default: return nullptr;
  }
}

int CreateVBlankDirectDraw() {
  GraphicsDevice& g = g_device;
  ReleaseObject(g.directDraw);
  LogWrite("DirectDraw オブジェクトの取得を行います....  ");
  void* object = nullptr;
  // Creation through COM needs COM to be initialised on the calling thread.
  if (CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object) < 0 || !object)
    return LogWrite("オブジェクトの取得に失敗しました\n");
  g.directDraw = static_cast<IDirectDraw7*>(object);
  LogWrite("成功\n");
  LogWrite("引き続き初期化処理... ");
  // A DirectDraw object made with CoCreateInstance has to be initialised before its other methods
  // are used. On failure it is released and cleared, so the blank measurement does not pick it up.
  if (g.directDraw->Initialize(nullptr) < 0) {
    LogWrite("DirectDrawオブジェクトの初期化に失敗しました\n");
    ReleaseObject(g.directDraw);
    return -1;
  }
  LogWrite("初期化に成功しました\n");
  // The normal level claims no exclusive control of the display, which is enough for waiting on
  // the vertical blank.
  g.directDraw->SetCooperativeLevel(GetMainWindowHandle(),
                                    DDSCL_NORMAL | (g_settings.preserveFpuState ? DDSCL_FPUPRESERVE : 0));
  if (g_settings.dwmControl == 2) SetDesktopComposition(0);
  return 0;
}

int CreateDirect3DObject() {
  GraphicsDevice& g = g_device;
  ReleaseObject(g.d3d);
  // Cleared without a release because it is a second pointer to the object in d3d and holds no
  // reference of its own.
  g.d3dEx = nullptr;
  // Set by CreateGraphicsDevice after a 9Ex device could not be made, so the retry goes straight
  // to the plain object.
  if (!g.noDirect3D9Ex) {
    LogWrite("IDirect3D9Ex オブジェクトを取得します.... ");
    auto create = PlatformProcAs<LPDIRECT3DCREATE9EX>(GetProcAddress(g.d3d9Module, "Direct3DCreate9Ex"));
    IDirect3D9Ex* ex = nullptr;
    if (create && create(D3D_SDK_VERSION, &ex) >= 0 && ex) {
      // Both pointers share the single reference returned by the create call, and releasing d3d
      // gives it back.
      g.d3dEx = ex;
      g.d3d = ex;
      LogWrite("成功\n");
      return 0;
    }
    // Without 9Ex the plain object is tried next (the line above stays open as the system's
    // own log does).
  }
  LogWrite("IDirect3D9 オブジェクトを取得します.... ");
  auto create = PlatformProcAs<LPDIRECT3DCREATE9>(GetProcAddress(g.d3d9Module, "Direct3DCreate9"));
  if (!create) return LogWrite("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
  g.d3d = create(D3D_SDK_VERSION);
  if (!g.d3d) return LogWrite("IDirect3D9 オブジェクトの取得に失敗しました\n");
  LogWrite("成功\n");
  return 0;
}

int FitMultiSampleType(D3DFORMAT format, int* type, int* quality, int failIfUnsupported, int onMainThread) {
  // The device calls run here: the library's callers are on the main thread (a load thread's
  // request is served by the main thread through the graph loader's own main-thread call).
  (void)onMainThread;
  IDirect3D9* d3d = g_device.d3d;
  if (!d3d || !type || !quality) return -1;
  const BOOL windowed = IsWindowModeActive() ? TRUE : FALSE;
  DWORD levels = 0, depthLevels = 0;
  // Steps down from the requested sample type until the colour format accepts one. A request for 4
  // with support up to 2 tries 4, 3 and 2.
  while (*type > 0 && d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed, (D3DMULTISAMPLE_TYPE)*type,
                                                      &levels) != D3D_OK) {
    if (failIfUnsupported) {
      *quality = 0;
      // In strict mode the type is left at the refused value and the quality is 0.
      return -1;
    }
    --*type;
  }
  // Reaching 0 means no multi-sampling, which is reported as success.
  if (*type <= 0) {
    *quality = 0;
    return 0;
  }
  // The depth buffer must use the same sample type as the colour surface, so the search goes on
  // downwards from the type found above, now against D16.
  while (*type > 0 && d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed,
                                                      (D3DMULTISAMPLE_TYPE)*type, &depthLevels) != D3D_OK) {
    if (failIfUnsupported) {
      *quality = 0;
      return -1;
    }
    --*type;
  }
  if (*type <= 0) {
    *quality = 0;
    return 0;
  }
  // Valid qualities run from 0 to the level count minus 1, and both surfaces have to accept the
  // value. Levels 4 and 2 allow at most 1, so a request for 3 becomes 1.
  const int most = (int)(levels < depthLevels ? levels : depthLevels) - 1;
  if (*quality > most) *quality = most < 0 ? 0 : most;
  return 0;
}

// Returns 0 on success, -1 or a logged failure when no device can be had, and -2 when the 9Ex
// attempt failed and the caller should start again with a plain Direct3D object.
int CreateGraphicsDevice() {
  GraphicsDevice& g = g_device;
  GraphicsSettings& s = g_settings;
  if (!g.d3d) return -1;
  if (g.device) {
    ReleaseObject(g.device);
    // An alias of device, so it is cleared along with it and not released again.
    g.deviceEx = nullptr;
    LogWrite("Direct3DDevice9 の解放 1\n");
  }
  const UINT adapter = AdapterInUse();
  HWND window = GetMainWindowHandle();
  // 1. Presentation parameters.
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = GraphicsScreenWidth();
  pp.BackBufferHeight = GraphicsScreenHeight();
  D3DDISPLAYMODEEX modeEx{};
  bool fullScreen = false;
  g.desktopFullScreen = 0;
  if (IsWindowModeActive()) {
    D3DDISPLAYMODE mode{};
    g.d3d->GetAdapterDisplayMode(0, &mode);
    pp.BackBufferFormat = mode.Format;
    // The desktop's depth replaces the configured one here, so later readers of
    // GraphicsColorBitDepth choose formats that suit the real screen.
    if (mode.Format == D3DFMT_X8R8G8B8) s.colorBitDepth = 32;
    else if (mode.Format == D3DFMT_R5G6B5 || mode.Format == D3DFMT_X1R5G5B5 || mode.Format == D3DFMT_A1R5G5B5)
      s.colorBitDepth = 16;
    pp.Windowed = TRUE;
    // In window mode composition is switched off only for the value 2; other values ask for it to
    // be on.
    SetDesktopComposition(s.dwmControl == 2 ? 0 : 1);
  } else {
    const int depth = GraphicsColorBitDepth();
    D3DFORMAT format;
    if (depth == 32) {
      format = D3DFMT_X8R8G8B8;
    } else if (depth == 16) {
      // R5G6B5 is taken if the adapter lists at least one mode with it, otherwise X1R5G5B5.
      format = g.d3d->GetAdapterModeCount(adapter, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    } else {
      return LogWrite("非対応のバックバッファービット深度が指定されました\n");
    }
    pp.BackBufferFormat = format;
    if (DesktopFullScreen()) {
      g.desktopFullScreen = 1;
      // The display mode was already changed by SetUpGraphicsDevice, so the device is a windowed
      // one. Its refresh rate stays 0, as Direct3D 9 requires for windowed devices.
      pp.Windowed = TRUE;
    } else {
      fullScreen = true;
      pp.Windowed = FALSE;
      pp.FullScreen_RefreshRateInHz = s.refreshRate;
      // Size in bytes of D3DDISPLAYMODEEX, which has six members of 4 bytes each; Direct3D uses it
      // to recognise the structure.
      modeEx.Size = 24;
      modeEx.Width = pp.BackBufferWidth;
      modeEx.Height = pp.BackBufferHeight;
      modeEx.RefreshRate = s.refreshRate;
      modeEx.Format = format;
      modeEx.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
      if (s.dwmControl != 1) {
        SetDesktopComposition(0);
        if (DwmEnableCompositionEntry()) LogWrite("Desktop Window Manager を無効にしました\n");
      }
    }
  }
  pp.BackBufferCount = 1;
  // Multi-sampling in Direct3D 9 requires the discard swap effect and rules out a lockable back
  // buffer, so this choice and the flags below change together.
  pp.SwapEffect = s.multiSampleType ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = window;
  pp.EnableAutoDepthStencil = FALSE;
  pp.Flags = s.multiSampleType ? 0 : D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.PresentationInterval = s.vsyncWaitOff ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
  // 2. Multi-sampling.
  if (s.multiSampleType) {
    int type = s.multiSampleType, quality = s.multiSampleQuality;
    FitMultiSampleType(pp.BackBufferFormat, &type, &quality, 0, 0);
    // The fitted values go back into the settings because CreateZBuffer and CreateSubBackBuffer
    // read them there and must match the back buffer.
    s.multiSampleType = type;
    s.multiSampleQuality = quality;
    // If nothing was supported, the copy effect and the lockable flag are restored, as they were
    // chosen above for a sample type that no longer applies.
    if (!type) {
      pp.SwapEffect = D3DSWAPEFFECT_COPY;
      pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    }
  } else {
    s.multiSampleQuality = 0;
  }
  pp.MultiSampleType = (D3DMULTISAMPLE_TYPE)s.multiSampleType;
  pp.MultiSampleQuality = s.multiSampleQuality;
  // 3. The device, with its fall-backs.
  const DWORD extraFlags = (s.multithreadedDevice ? D3DCREATE_MULTITHREADED : 0) | (s.preserveFpuState ? D3DCREATE_FPU_PRESERVE : 0);
  // CreateDeviceEx takes a display mode for exclusive full screen and expects null for a windowed
  // device.
  D3DDISPLAYMODEEX* modeArg = fullScreen ? &modeEx : nullptr;
  // When software processing is forced the hardware attempt is skipped and the fall-back below
  // becomes the first attempt.
  bool softwareAttempt = s.forceSoftwareVertexProcessing != 0;
  if (!softwareAttempt) {
    D3DCAPS9 adapterCaps{};
    g.d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &adapterCaps);
    g.shaderCapableAdapter = (adapterCaps.VertexShaderVersion & 0xFFFF) >= 0x0200 && (adapterCaps.PixelShaderVersion & 0xFFFF) >= 0x0200;
    // Stored before the device exists, and later carried through ReadCapabilities. The vertex
    // buffer code also uses it to decide whether device buffers are made.
    g.caps.adapterVertexShaderVersion = adapterCaps.VertexShaderVersion;
    // Mixed processing allows switching between hardware and software vertex work at run time. It
    // is used only when both shader versions reach 2.0.
    const DWORD processing = g.shaderCapableAdapter ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (g.d3dEx) {
      LogWrite("IDirect3DDevice9Ex オブジェクトを取得します.... ");
      IDirect3DDevice9Ex* device = nullptr;
      // Creation may write into the structure, so a copy is passed. The fall-back attempt then
      // still starts from the original values, and pp takes the copy after success.
      D3DPRESENT_PARAMETERS attempt = pp;
      if (g.d3dEx->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, window, processing | extraFlags, &attempt, modeArg, &device) >= 0 && device) {
        LogWrite("ハードウエア頂点演算を使用します\n");
        g.deviceEx = device;
        g.device = device;
        // Lets at most one frame queue up ahead of the display, which shortens the delay between
        // input and picture.
        device->SetMaximumFrameLatency(1);
        pp = attempt;
      } else {
        softwareAttempt = true;
      }
    } else {
      LogWrite("IDirect3DDevice9 オブジェクトを取得します.... ");
      IDirect3DDevice9* device = nullptr;
      D3DPRESENT_PARAMETERS attempt = pp;
      if (g.d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, window, processing | extraFlags, &attempt, &device) >= 0 && device) {
        LogWrite("ハードウエア頂点演算を使用します\n");
        g.device = device;
        pp = attempt;
      } else {
        softwareAttempt = true;
      }
    }
  }
  if (!g.device && softwareAttempt) {
    // Marks the vertex shaders as emulated, which also selects the matching lines in
    // LogCapabilities.
    g.shaderCapableAdapter = 0;
    const DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | extraFlags;
    if (g.d3dEx) {
      IDirect3DDevice9Ex* device = nullptr;
      D3DPRESENT_PARAMETERS attempt = pp;
      if (g.d3dEx->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, window, flags, &attempt, modeArg, &device) < 0 || !device) {
        // Must be set before returning -2: the next CreateDirect3DObject reads it and takes the
        // plain object, which is what ends the retry loop.
        g.noDirect3D9Ex = 1;
        LogWrite("Direct3DDevice9Ex の作成に失敗しました\n");
        return -2;
      }
      LogWrite("ソフトウエア頂点演算を使用します\n");
      g.deviceEx = device;
      g.device = device;
      device->SetMaximumFrameLatency(1);
      pp = attempt;
    } else {
      IDirect3DDevice9* device = nullptr;
      D3DPRESENT_PARAMETERS attempt = pp;
      if (g.d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, window, flags, &attempt, &device) < 0 || !device)
        return LogWrite("Direct3DDevice9 の作成に失敗しました\n");
      LogWrite("ソフトウエア頂点演算を使用します\n");
      g.device = device;
      pp = attempt;
    }
  }
  g.presentParameters = pp;
  IDirect3DDevice9* device = g.device;
  // 4. After creation.
  MeasureVBlankInterval();
  // The caches describe the previous device, while a new one starts with default state and nothing
  // bound, so they are forgotten before the first state is set.
  ForgetCachedDeviceObjects();
  ForgetRenderTargetCache();
  ForgetViewportCache();
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  const D3DCOLOR background = 0xFF000000u | BackgroundColor();
  // Puts the background colour on the screen before the slower steps below. The clear after the
  // loop is needed because presenting may leave the back buffer's contents undefined.
  for (int i = 0; i < 3; ++i) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
  ReleaseObject(g.backBuffer);
  ReleaseObject(g.swapChain);
  // This and the swap chain call below each add a reference, which is why the old pointers are
  // released first and both are released again before the device.
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g.backBuffer);
  device->GetSwapChain(0, &g.swapChain);
  // 5. Refresh period by raster polling (bounded: a raster that never blanks leaves it unset).
  if (g.swapChain && WaitRasterBlankCycle(g.swapChain)) {
    // The first cycle only lines the clock up with the end of a blank. The second spans one full
    // refresh, about 16 or 17 milliseconds at 60 Hz.
    const int start = GetMillisecondCount();
    if (WaitRasterBlankCycle(g.swapChain)) g.caps.refreshPeriodMs = GetMillisecondCount() - start;
  }
  LogWrite("成功\n");
  // 6. Capabilities.
  ReadCapabilities();
  // 7. The adapter.
  D3DADAPTER_IDENTIFIER9 id{};
  g.d3d->GetAdapterIdentifier(0, 0, &id);
  LogWriteFormat("Driver:%s  Description:%s", id.Driver, id.Description);
  // 8. The screen format.
  D3DSURFACE_DESC desc{};
  if (g.backBuffer) g.backBuffer->GetDesc(&desc);
  // If the back buffer could not be fetched, the format from the presentation parameters stands in
  // for it.
  const D3DFORMAT screen = g.backBuffer ? desc.Format : pp.BackBufferFormat;
  if (const char* name = ScreenFormatName(screen)) LogWriteFormat("画面のフォーマットは %s です", name);
  else LogWriteFormat("バックバッファが対応していないフォーマット %d です", (int)screen);
  // 9. Formats.
  if (FillFormatTable(screen) < 0) return -1;
  // 10. Capabilities to the log.
  LogCapabilities();
  // 11. Read-back timings.
  TimeBackBufferReads();
  return 0;
}

int CreateZBuffer() {
  GraphicsDevice& g = g_device;
  const GraphicsSettings& s = g_settings;
  if (!g.device) return -1;
  ReleaseObject(g.depthSurface);
  LogWrite("Ｚバッファを作成します.... ");
  int w, h;
  // An explicit size counts only if both sides are non-zero; otherwise the size comes from the
  // screen.
  if (s.zSizeExplicit && s.zWidth && s.zHeight) {
    w = s.zWidth;
    h = s.zHeight;
  } else {
    // Rounds up to a power of two, so a 640 x 480 screen gets 1024 x 512. A depth surface may be
    // larger than the render target but not smaller.
    w = 1;
    while (w < GraphicsScreenWidth()) w <<= 1;
    h = 1;
    while (h < GraphicsScreenHeight()) h <<= 1;
  }
  g.depthWidth = w;
  g.depthHeight = h;
  if (g.device->CreateDepthStencilSurface(w, h, g.formats.format[kFormatZBuffer], (D3DMULTISAMPLE_TYPE)s.multiSampleType,
                                          s.multiSampleQuality, TRUE, &g.depthSurface, nullptr) != D3D_OK) {
    g.depthSurface = nullptr;
    return LogWrite("Ｚバッファの作成に失敗しました\n");
  }
  g.device->SetDepthStencilSurface(g.depthSurface);
  // Records the binding just made on the device, so that the shared screen state agrees with it.
  SS().depthStencil = g.depthSurface;
  g.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  LogWrite("成功\n");
  return 0;
}

// Uses the size, format and sample settings of the back buffer, and so must run after
// CreateGraphicsDevice has fitted them.
int CreateSubBackBuffer() {
  GraphicsDevice& g = g_device;
  const GraphicsSettings& s = g_settings;
  if (!g.device) return -1;
  ReleaseObject(g.subBackBuffer);
  if (g.device->CreateRenderTarget(GraphicsScreenWidth(), GraphicsScreenHeight(), g.formats.format[kFormatScreen],
                                   (D3DMULTISAMPLE_TYPE)s.multiSampleType, s.multiSampleQuality, FALSE, &g.subBackBuffer,
                                   nullptr) != D3D_OK) {
    g.subBackBuffer = nullptr;
    return LogWrite("サブバックバッファの作成に失敗しました\n");
  }
  return 0;
}

void MaxBrightnessColour(int r, int g, int b, int* outR, int* outG, int* outB) {
  // Black has no hue to keep and becomes white. Leaving here also keeps mx from being 0 in the
  // division below.
  if (r + g + b == 0) {
    *outR = *outG = *outB = 255;
    return;
  }
  if (r > 255) r = 255;
  if (g > 255) g = 255;
  if (b > 255) b = 255;
  // Greys become white too, and this return guarantees that mx and mn differ, so mx - mn can be a
  // divisor.
  if (r == g && g == b) {
    *outR = *outG = *outB = 255;
    return;
  }
  int c[3] = {r, g, b};
  int mx = c[0], mn = c[0];
  for (int v : c) {
    if (v > mx) mx = v;
    if (v < mn) mn = v;
  }
  // Saturation on a 0 to 255 scale. For (200, 100, 50) mx is 200 and mn is 50, so s is 150 * 255 /
  // 200 = 191.
  const int s = (mx - mn) * 255 / mx;
  int out[3];
  for (int i = 0; i < 3; ++i) {
    // The largest channel goes to 255 and the smallest to 255 - s. The middle one is placed
    // between them by its position. For (200, 100, 50), green sits at 50 * 255 / 150 = 85, giving
    // 255 - 191 * 170 / 255 = 128, so the result is (255, 128, 64).
    if (c[i] == mx) out[i] = 255;
    else if (c[i] == mn) out[i] = 255 - s;
    else out[i] = 255 - s * (255 - (c[i] - mn) * 255 / (mx - mn)) / 255;
  }
  *outR = out[0];
  *outG = out[1];
  *outB = out[2];
}

int CreateMaxBrightnessVolume() {
  GraphicsDevice& g = g_device;
  if (!g.device) return -1;
  ReleaseObject(g.maxBrightnessVolume);
  IDirect3DVolumeTexture9* target = nullptr;
  IDirect3DVolumeTexture9* source = nullptr;
  if (g.device->CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr) != D3D_OK)
    return LogWrite("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
  // A default-pool volume cannot be locked, so the table is written into this system-memory twin
  // and then transferred.
  if (g.device->CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr) != D3D_OK) {
    target->Release();
    return LogWrite("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
  }
  D3DLOCKED_BOX box{};
  if (source->LockBox(0, &box, nullptr, 0) != D3D_OK) {
    source->Release();
    target->Release();
    return LogWrite("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
  }
  for (int z = 0; z < 128; ++z) {
    for (int y = 0; y < 128; ++y) {
      // Rows are addressed through the slice and row pitches, which may be larger than the 128
      // texels of 4 bytes they hold.
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.pBits) + (size_t)z * box.SlicePitch +
                                                  (size_t)y * box.RowPitch);
      for (int x = 0; x < 128; ++x) {
        int r = 255, gg = 255, b = 255;
        // Each axis has 128 steps over 0 to 255, so the index is doubled. Cells below 8 on all
        // three axes, near black, stay white. Cell (100, 50, 25) stands for (200, 100, 50) and
        // stores 0xFFFF8040.
        if (!(x < 8 && y < 8 && z < 8)) MaxBrightnessColour(2 * x, 2 * y, 2 * z, &r, &gg, &b);
        row[x] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)gg << 8 | (uint32_t)b;
      }
    }
  }
  // The lock has to end before UpdateTexture can read the source.
  source->UnlockBox(0);
  g.device->UpdateTexture(source, target);
  source->Release();
  g.maxBrightnessVolume = target;
  return 0;
}

int MeasureVBlankInterval() {
  GraphicsDevice& g = g_device;
  // Cleared first, so a run that never becomes steady leaves the interval marked as not measured.
  g.caps.vblankMeasured = 0;
  if (g.directDraw) {
    // Lines the first timestamp up with the start of a blank, so the first difference covers whole
    // refreshes.
    g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    int64_t previous = GetMicrosecondCount(0);
    int64_t previousDifference = 0;
    int64_t sum = 0;
    int run = 0;
    // Bounded at 60 samples, so an unsteady display cannot hold up the setup for good.
    for (int sample = 0; sample < 60; ++sample) {
      g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
      const int64_t now = GetMicrosecondCount(0);
      const int64_t difference = now - previous;
      previous = now;
      const int64_t change = difference > previousDifference ? difference - previousDifference : previousDifference - difference;
      previousDifference = difference;
      // A change of 1000 microseconds or more from the previous interval restarts the run. The
      // first sample is compared with 0, so a normal interval such as 16667 begins with a restart.
      if (change > 999) {
        run = 0;
        sum = 0;
      } else {
        sum += difference;
        ++run;
        // Ten steady intervals in a row are averaged: a sum of 166670 gives 16667 microseconds.
        if (run == 10) {
          g.caps.vblankIntervalUs = sum / 10;
          g.caps.vblankMeasured = 1;
          break;
        }
      }
      // Gives up the processor between samples. The pause does not distort the result, as each
      // interval runs from one timestamp to the next.
      Sleep(5);
    }
  }
  WaitVBlank();
  return 0;
}

int ChangeDisplayMode() {
  GraphicsSettings& s = g_settings;
  const unsigned w = GraphicsScreenWidth(), h = GraphicsScreenHeight(), bits = GraphicsColorBitDepth();
  LogWriteFormat("画面モードの変更処理を開始します %u x %u  %u bit ", w, h, bits);
  LogIndent();
  if (bits != 16 && bits != 32) {
    LogUnindent();
    return -1;
  }
  LogWrite("画面解像度を変更します... ");
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmPelsWidth = w;
  mode.dmPelsHeight = h;
  mode.dmBitsPerPel = bits;
  // Windows reads only the members named in dmFields, so the frequency bit is added below only
  // when a rate is set.
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
  if (s.refreshRate) {
    mode.dmDisplayFrequency = s.refreshRate;
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL) {
    LogWrite("成功しました\n");
    return 0;
  }
  // The rate is given up for good, not just for this try, so later code does not ask for a
  // frequency the display has refused.
  s.refreshRate = 0;
  mode.dmFields &= ~DM_DISPLAYFREQUENCY;
  mode.dmDisplayFrequency = 0;
  if (ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL) {
    LogWrite("成功しました\n");
    return 0;
  }
  // Tests the size read at the start. The settings move to 640 x 480 before the last try, and
  // screen320Emulated also makes DesktopFullScreen true in full-screen mode.
  if (w == 320 && h == 240) {
    s.screenWidth = 640;
    s.screenHeight = 480;
    s.screen320Emulated = 1;
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    if (ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL) {
      LogWrite("成功しました\n");
      return 0;
    }
  }
  LogWrite("画面モードの変更に失敗しました\n");
  LogUnindent();
  return -1;
}

int SetUpGraphicsDevice() {
  GraphicsDevice& g = g_device;
  const GraphicsSettings& s = g_settings;
  // 1.
  if (!g.d3d9Module) {
    g.d3d9Module = LoadLibraryA("d3d9.dll");
    if (!g.d3d9Module) return LogWrite("d3d9.dll の読み込みに失敗しました\n");
  }
  // 2.
  if (CreateVBlankDirectDraw() < 0) {
    // Without the DirectDraw object not even software mode is tried. The library is unloaded again
    // so that a later call starts from the beginning.
    LogWrite("Direct3D9 DLL の解放 3\n");
    FreeLibrary(g.d3d9Module);
    g.d3d9Module = nullptr;
    return -1;
  }
  // 3.
  g.hardwareMode = 0;
  if (s.useHardware) {
    // 4.
    if (!(DesktopFullScreen() && ChangeDisplayMode() < 0)) {
      // Runs at most twice: -2 comes only from the 9Ex path, which sets noDirect3D9Ex first, and
      // the second round then uses the plain object.
      for (;;) {
        if (CreateDirect3DObject() < 0) break;
        const int result = CreateGraphicsDevice();
        if (result == -2) continue;
        if (result < 0) break;
        if (CreateZBuffer() < 0) break;
        // Set once object, device and Z buffer all exist. A failure in the optional shader
        // resources below does not take it back.
        g.hardwareMode = 1;
        SetUpProgrammableShaders();
        if (g.programmableShaders) {
          CreateModelVertexDeclarations();
          CreateMaxBrightnessVolume();
        }
        break;
      }
    }
    // 5.
    if (g.hardwareMode) return 0;
    // Clears away what a partly successful attempt left behind, with surfaces and swap chain
    // before the device and the device before the Direct3D object.
    ReleaseObject(g.depthSurface);
    ReleaseObject(g.backBuffer);
    ReleaseObject(g.swapChain);
    if (g.device) {
      ReleaseObject(g.device);
      g.deviceEx = nullptr;
      LogWrite("Direct3DDevice9 の解放 2\n");
    }
    ReleaseObject(g.d3d);
    g.d3dEx = nullptr;
  }
  // 6. Software mode.
  if (!IsWindowModeActive() && ChangeDisplayMode() < 0) return -1;
  // The hardware path measures during device creation, so this covers software mode, where that
  // step may not have been reached.
  MeasureVBlankInterval();
  return 0;
}

int ReleaseGraphicsDevice() {
  GraphicsDevice& g = g_device;
  // The hook may be empty. It runs first, while the device still exists.
  if (const auto release = GraphicsClientsTable().releaseModelBuffers) release();
  if (g.device) {
    // Unbinds the shaders while the device is there, since a bound shader is still referenced by
    // the device.
    SetVertexShaderCached(nullptr);
    SetPixelShaderCached(nullptr);
  }
  ForgetCachedDeviceObjects();
  ReleaseModelVertexDeclarations();
  ReleaseDefaultModelShaders();
  // Restores the desktop mode in the two full-screen cases that went through ChangeDisplayMode.
  // For an exclusive device Direct3D restores the mode itself.
  if (!IsWindowModeActive() && (!g.hardwareMode || g.desktopFullScreen)) ChangeDisplaySettingsA(nullptr, 0);
  if (g.device) {
    // Bound textures and the depth surface are referenced by the device, so they are unbound
    // before the releases below.
    for (int i = 0; i < 8; ++i) g.device->SetTexture(i, nullptr);
    g.device->SetDepthStencilSurface(nullptr);
  }
  ForgetRenderTargetCache();
  ReleaseObject(g.depthSurface);
  ReleaseObject(g.subBackBuffer);
  ReleaseObject(g.backBuffer);
  ReleaseObject(g.swapChain);
  ReleaseObject(g.maxBrightnessVolume);
  if (g.device) {
    ReleaseObject(g.device);
    g.deviceEx = nullptr;
    LogWrite("Direct3DDevice9 の解放 3\n");
  }
  ReleaseObject(g.d3d);
  g.d3dEx = nullptr;
  ReleaseObject(g.directDraw);
  if (g.d3d9Module) {
    // Comes after the releases because the code of the Direct3D objects lives in this DLL and must
    // stay loaded until the last of them is gone.
    FreeLibrary(g.d3d9Module);
    g.d3d9Module = nullptr;
    LogWrite("Direct3D9 DLL の解放 4\n");
  }
  g.hardwareMode = 0;
  FreeDisplayModeList();
  return 0;
}
