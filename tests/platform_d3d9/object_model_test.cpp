// The object model: entry points and the module table, adapter queries, caps, device creation
// and each fall-back the library walks, reference counts, device loss and reset, presentation
// bookkeeping, DirectDraw's vertical blank.
#include <cstdlib>
#include <ctime>

#include "platform/ddraw/ddraw.h"
#include "platform/win/modules.h"
#include "tests/platform_d3d9/d3d9_fixture.h"

using namespace d3d9test;

namespace {

// Runs the library's Direct3D 9 and DirectDraw entry points and checks return codes, reference
// counts and timing from the caller's side. Tests create an object, put it through good and bad
// calls, then release it and often expect a count of zero, which shows that nothing still holds
// it. The D3D9Test calls switch process-wide controls that make the library refuse features or
// lose a device, and the fixture puts them back after each test. Windowed() supplies small valid
// present parameters, so a test changes only the field it is about; it leaves the back buffer
// format at zero, D3DFMT_UNKNOWN, which device creation fills in.
D3DPRESENT_PARAMETERS Windowed(UINT w = 64, UINT h = 48) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = w;
  pp.BackBufferHeight = h;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

// Resets the test controls after each test.
class D3D9Objects : public ::testing::Test {
 protected:
  // GoogleTest runs this even when a fatal ASSERT has ended the body early. Several tests finish
  // with a refused format, a shader version or a fault still switched on, and without the reset
  // these would carry into the next test.
  void TearDown() override { D3D9TestResetControls(); }
};

// The monotonic clock does not jump when the wall clock is set, so differences between two
// readings are sound. A single reading has no meaning as a date.
double Seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

TEST_F(D3D9Objects, EntryPointsThroughTheModuleTable) {
  HMODULE d3d9 = LoadLibraryA("d3d9.dll");
  ASSERT_NE(d3d9, nullptr);
  auto create = PlatformProcAs<LPDIRECT3DCREATE9>(GetProcAddress(d3d9, "Direct3DCreate9"));
  auto createEx = PlatformProcAs<LPDIRECT3DCREATE9EX>(GetProcAddress(d3d9, "Direct3DCreate9Ex"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(createEx, nullptr);
  EXPECT_EQ(create(31), nullptr);  // another SDK version
  IDirect3D9* d3d = create(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  IDirect3D9Ex* ex = nullptr;
  // An object from the plain entry point does not offer the Ex interface, whereas the Ex object
  // below does offer the plain one.
  EXPECT_EQ(d3d->QueryInterface(IID_IDirect3D9Ex, reinterpret_cast<void**>(&ex)), E_NOINTERFACE);
  EXPECT_EQ(d3d->Release(), 0u);
  ASSERT_EQ(createEx(D3D_SDK_VERSION, &ex), D3D_OK);
  IDirect3D9* plain = nullptr;
  // Both interfaces share one count: the query raises it from 1 to 2, so releasing the plain
  // pointer leaves 1 and releasing the Ex pointer reaches 0.
  EXPECT_EQ(ex->QueryInterface(IID_IDirect3D9, reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(plain->Release(), 1u);
  EXPECT_EQ(ex->Release(), 0u);
  FreeLibrary(d3d9);
  // Upper case and no extension, unlike the name used above: the module table must find the
  // library either way.
  HMODULE ddraw = LoadLibraryA("DDRAW");
  ASSERT_NE(ddraw, nullptr);
  EXPECT_NE(GetProcAddress(ddraw, "DirectDrawCreateEx"), nullptr);
  FreeLibrary(ddraw);
}

TEST_F(D3D9Objects, AdapterQueries) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_GT(std::strlen(id.Driver), 0u);
  EXPECT_GT(std::strlen(id.Description), 0u);
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  // The loop reads every index from 0 to count - 1 and the check after it reads index count, so
  // the reported number has to be the exact end of the list.
  ASSERT_GT(count, 2u);
  bool has640 = false;
  for (UINT i = 0; i < count; ++i) {
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode), D3D_OK);
    has640 |= mode.Width == 640 && mode.Height == 480;
  }
  EXPECT_TRUE(has640);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, count, &mode), D3DERR_INVALIDCALL);
  EXPECT_GT(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  // Format support: textures, render targets, depth, DXT; YUV and cube maps are not offered.
  struct Check {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT result;
  } checks[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},    {0, D3DRTYPE_TEXTURE, D3DFMT_L16, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_R5G6B5, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_TEXTURE, D3DFMT_YUY2, D3DERR_NOTAVAILABLE},
      {0, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
  };
  for (const Check& c : checks)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.result)
        << "format " << c.format << " usage " << c.usage;
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
  // Starts at a value that is not the expected answer, so the 1 below proves that the call wrote
  // to it.
  DWORD levels = 7;
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &levels),
            D3D_OK);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
  // The test controls change what the adapter offers.
  D3D9TestRefuseFormat(D3DFMT_DXT1, 0);
  D3D9TestRemoveModeFormat(D3DFMT_R5G6B5);
  // Desktop format and mode list are separate controls: the adapter ends up reporting an R5G6B5
  // desktop while listing no R5G6B5 modes.
  D3D9TestSetDesktopFormat(D3DFMT_R5G6B5);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  d3d->GetAdapterDisplayMode(0, &mode);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  d3d->Release();
}

TEST_F(D3D9Objects, CapsAndShaderVersions) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.NumSimultaneousRTs, 1u);
  EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP);
  EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP);
  EXPECT_EQ(caps.MaxTextureWidth, 4096u);
  EXPECT_EQ(caps.MaxTextureHeight, 4096u);
  // With both bits clear, textures need be neither powers of two nor square.
  EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
  // The low word holds the major version in its high byte and the minor in its low byte, so 0x0200
  // is 2.0. The mask drops the upper word, which only marks the kind of shader.
  EXPECT_EQ(caps.VertexShaderVersion & 0xffff, 0x0200u);
  EXPECT_EQ(caps.PixelShaderVersion & 0xffff, 0x0200u);
  struct Case {
    const char* env;
    // One number sets both versions and a pair sets vertex then pixel: "300,200" gives 0x300 and
    // 0x200. Zero reports no shader support for either.
    DWORD vs, ps;
  } cases[] = {{"0", 0, 0}, {"300", 0x300, 0x300}, {"200", 0x200, 0x200}, {"300,200", 0x300, 0x200}};
  for (const Case& c : cases) {
    // The same d3d object is queried for each case, so the variable has to be read again on later
    // caps queries and not just once at creation.
    setenv("KYLIB_SHADER_MODEL", c.env, 1);
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    EXPECT_EQ(caps.VertexShaderVersion & 0xffff, c.vs) << c.env;
    EXPECT_EQ(caps.PixelShaderVersion & 0xffff, c.ps) << c.env;
  }
  // Removed before the test control is tried, so that the next answer comes from the control and
  // not from the last case, which also gave pixel version 2.0.
  unsetenv("KYLIB_SHADER_MODEL");
  D3D9TestSetShaderVersions(0, 0x0200);
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(caps.VertexShaderVersion & 0xffff, 0u);
  EXPECT_EQ(caps.PixelShaderVersion & 0xffff, 0x200u);
  d3d->Release();
}

// Each creation fall-back the library walks, forced by a test switch.
TEST_F(D3D9Objects, CreationFallBacks) {
  // A plain value: changing a field has no effect until D3D9TestSetFaults is called. Flags also
  // pile up in it, so the steps below keep earlier refusals unless the struct is assigned afresh.
  D3D9TestFaults faults;
  faults.noDirect3D9Ex = true;
  D3D9TestSetFaults(faults);
  // A non-null dummy that is never dereferenced. It lets the check below prove that a failed
  // creation clears the caller's pointer.
  IDirect3D9Ex* ex = reinterpret_cast<IDirect3D9Ex*>(1);
  EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(ex, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);

  // Hardware and mixed vertex processing refused, software accepted.
  faults.refuseHardwareVertexProcessing = true;
  D3D9TestSetFaults(faults);
  D3DPRESENT_PARAMETERS pp = Windowed();
  IDirect3DDevice9* dev = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &dev),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(dev, nullptr);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  EXPECT_EQ(dev->Release(), 0u);
  // No device at all.
  faults.refuseDevice = true;
  D3D9TestSetFaults(faults);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_NOTAVAILABLE);
  // Zero here shows that the refused device creations left no reference behind on the parent
  // object.
  EXPECT_EQ(d3d->Release(), 0u);
  // No Direct3D at all.
  faults = D3D9TestFaults();
  // Set on a fresh struct, so the refusals of the earlier steps are gone and this one is tested
  // alone.
  faults.noDirect3D9 = true;
  D3D9TestSetFaults(faults);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  // The 9Ex device fails while the plain one works.
  faults = D3D9TestFaults();
  // This fault bites at CreateDeviceEx only: creating the Ex object succeeds, and so does
  // CreateDevice on that same object.
  faults.refuseDeviceEx = true;
  D3D9TestSetFaults(faults);
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3D_OK);
  IDirect3DDevice9Ex* devEx = nullptr;
  EXPECT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, nullptr, &devEx),
            D3DERR_NOTAVAILABLE);
  ASSERT_EQ(ex->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  dev->Release();
  // Clears the library's faults but not the local struct, which still has refuseDeviceEx set. That
  // is why the flag is turned off by hand before the struct is used again below.
  D3D9TestSetFaults(D3D9TestFaults());
  ASSERT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, nullptr, &devEx),
            D3D_OK);
  EXPECT_EQ(devEx->SetMaximumFrameLatency(1), D3D_OK);
  UINT latency = 0;
  devEx->GetMaximumFrameLatency(&latency);
  EXPECT_EQ(latency, 1u);
  EXPECT_EQ(devEx->Release(), 0u);
  // Resource creation can be made to fail too.
  faults.refuseResources = true;
  faults.refuseDeviceEx = false;
  D3D9TestSetFaults(faults);
  // The device is still created under refuseResources; the refusal shows only when the caller asks
  // for a texture.
  ASSERT_EQ(ex->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  dev->Release();
  EXPECT_EQ(ex->Release(), 0u);
}

TEST_F(D3D9Objects, CreationChecksParameters) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* dev = nullptr;
  D3DPRESENT_PARAMETERS pp = Windowed();
  // Exactly one vertex processing flag.
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &dev), D3DERR_INVALIDCALL);
  // Filled in afresh for each case, because CreateDevice can write to the struct, as the last case
  // shows, and one case's bad field must not spoil the next.
  pp = Windowed();
  pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_INVALIDCALL);
  pp = Windowed();
  pp.EnableAutoDepthStencil = TRUE;
  // A colour format, which cannot serve as a depth surface.
  pp.AutoDepthStencilFormat = D3DFMT_A8R8G8B8;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_INVALIDCALL);
  // Full screen needs a listed mode.
  pp = Windowed(640, 480);
  pp.Windowed = FALSE;
  pp.BackBufferFormat = D3DFMT_R5G6B5;
  // An invented handle that belongs to no window. Full-screen creation has to accept it as an
  // opaque value.
  HWND fake = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  pp.hDeviceWindow = fake;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, fake, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  D3DDISPLAYMODE mode;
  dev->GetDisplayMode(0, &mode);
  EXPECT_EQ(mode.Width, 640u);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  dev->Release();
  // Just the width changes, from 640 to 641, so the refusal can only come from the mode not being
  // listed.
  pp.BackBufferWidth = 641;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, fake, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_INVALIDCALL);
  // A windowed device with an unknown format takes the desktop's.
  pp = Windowed();
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  // The chosen format is written back into the caller's struct. X8R8G8B8 is the desktop format
  // while no test control changes it.
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  dev->Release();
  d3d->Release();
}

// Bound objects are held by the device; released objects go when nothing holds them.
TEST_F(D3D9Objects, ReferenceCounts) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Windowed();
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  // Every resource holds the device.
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  // Creation gave the device 1 and the texture added 1, so AddRef returns 3. The back buffer and
  // the automatic depth surface exist too but add nothing to this count.
  EXPECT_EQ(dev->AddRef(), 3u);
  dev->Release();
  // A bound texture outlives its last reference; GetTexture hands it back.
  ASSERT_EQ(dev->SetTexture(0, t), D3D_OK);
  // The count returned covers callers' references only. It reaches 0 here, yet the pointer stays
  // valid because the stage still holds the texture.
  EXPECT_EQ(t->Release(), 0u);
  IDirect3DBaseTexture9* back = nullptr;
  ASSERT_EQ(dev->GetTexture(0, &back), D3D_OK);
  EXPECT_EQ(back, t);
  EXPECT_EQ(back->GetLevelCount(), 1u);
  // GetTexture took the count from 0 back to 1, so this returns 0 once more. The texture goes when
  // the stage is cleared on the next line, and neither pointer may be used after that.
  EXPECT_EQ(back->Release(), 0u);
  dev->SetTexture(0, nullptr);
  // Surfaces of a texture count for their texture.
  ASSERT_EQ(dev->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  // The level takes a reference on its texture, making 2. Releasing the texture leaves 1, and
  // releasing the level brings that shared count to 0.
  t->GetSurfaceLevel(1, &level);
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(level->Release(), 0u);
  // The back buffer and the automatic depth surface.
  IDirect3DSurface9* bb = nullptr;
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  ASSERT_EQ(dev->GetDepthStencilSurface(&depth), D3D_OK);
  // The device owns this surface, so a caller's count of 0 does not destroy it. The depth surface
  // and the swap chain behave the same way.
  EXPECT_EQ(bb->Release(), 0u);
  EXPECT_EQ(depth->Release(), 0u);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(dev->GetSwapChain(0, &chain), D3D_OK);
  D3DPRESENT_PARAMETERS got{};
  chain->GetPresentParameters(&got);
  EXPECT_EQ(got.BackBufferWidth, 64u);
  EXPECT_EQ(chain->Release(), 0u);
  // Out-of-range states, stages and samplers are refused, not written.
  EXPECT_EQ(dev->SetRenderState((D3DRENDERSTATETYPE)5000, 1), D3DERR_INVALIDCALL);
  // Stages run from 0 to 7, so 8 is the first one out of range.
  EXPECT_EQ(dev->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTextureStageState(0, (D3DTEXTURESTAGESTATETYPE)99, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetSamplerState(16, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
  // Valid sampler numbers are not one run: pixel samplers are 0 to 15 and vertex samplers start at
  // 257. A plain upper limit would therefore let the gap between them through.
  EXPECT_EQ(dev->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
  EXPECT_EQ(dev->SetSamplerState(0, (D3DSAMPLERSTATETYPE)40, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTexture(300, nullptr), D3DERR_INVALIDCALL);
  float c[4] = {1, 2, 3, 4};
  // Register 255 exists, but two registers from there would end at 256, past the last. The check
  // must cover start plus count, and must come before the data is read, since c holds one vector
  // only.
  EXPECT_EQ(dev->SetVertexShaderConstantF(255, c, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetPixelShaderConstantF(224, c, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->SetTransform((D3DTRANSFORMSTATETYPE)600, nullptr), D3DERR_INVALIDCALL);
  // Scenes pair up.
  EXPECT_EQ(dev->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->BeginScene(), D3D_OK);
  EXPECT_EQ(dev->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->EndScene(), D3D_OK);
  // Zero also shows that none of the textures, surfaces or refused calls above left a reference on
  // the device.
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(D3D9Objects, DeviceLossAndReset) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Windowed(32, 32);
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
  IDirect3DTexture9 *gpu = nullptr, *managed = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // Lighting is on by default, so turning it off makes the return to defaults after Reset visible.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);

  // With false the device stays lost and cannot be reset yet; the later call with true moves it on
  // to the state where Reset may be tried.
  D3D9TestLoseDevice(dev, false);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // The default-pool texture is still alive here, yet the answer is DEVICELOST and not
  // INVALIDCALL: the loss is checked before the live objects.
  EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST);
  // Drawing while lost succeeds and does nothing.
  dev->BeginScene();
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0), D3D_OK);
  dev->EndScene();
  D3D9TestLoseDevice(dev, true);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Reset refuses while default-pool objects live; managed ones may stay.
  EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
  gpu->Release();
  // Only the width changes, from 32 to 48, so a size left over from the old back buffer or
  // viewport would show up below.
  pp.BackBufferWidth = 48;
  ASSERT_EQ(dev->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
  // The states are back to their defaults and the back buffer has the new size.
  DWORD lighting = 0;
  dev->GetRenderState(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(lighting, (DWORD)TRUE);
  IDirect3DSurface9* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 48u);
  bb->Release();
  D3DVIEWPORT9 vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 48u);
  // The re-created device draws.
  dev->BeginScene();
  // Clearing depth as well needs the automatic depth surface to have been re-created along with
  // the back buffer.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff00ff00, 1.0f, 0);
  dev->EndScene();
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  D3D9TestFrame frame;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
  EXPECT_EQ(frame.width, 48);
  EXPECT_EQ(frame.pixels[0], 0xff00ff00u);
  // This texture lived through the reset. It holds the device, so it must go first for the
  // device's count to reach 0.
  managed->Release();
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(D3D9Objects, PresentCountsAndRectangles) {
  Device d(8, 8);
  d.Clear(0xff0000ff);
  // The right and bottom edges are exclusive: columns 4 to 7 turn red and columns 0 to 3 stay
  // blue.
  D3DRECT right{4, 0, 8, 8};
  d->Clear(1, &right, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
  // The counter is compared with its value here, so presents made by earlier tests do not matter.
  const uint64_t before = D3D9TestGetPresentCount();
  ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Columns 3 to 5 and rows 0 to 1 make a 3 by 2 frame. Its first pixel is column 3, blue, and its
  // second is column 4, red. This relies on the back buffer keeping its contents through the
  // present before it.
  RECT src{3, 0, 6, 2};
  ASSERT_EQ(d->Present(&src, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(D3D9TestGetPresentCount(), before + 2);
  D3D9TestFrame frame;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
  ASSERT_EQ(frame.width, 3);
  ASSERT_EQ(frame.height, 2);
  EXPECT_EQ(frame.pixels[0], 0xff0000ffu);
  EXPECT_EQ(frame.pixels[1], 0xffff0000u);
  // Left and right are both 2, so the rectangle has no width and the present is refused.
  RECT empty{2, 2, 2, 4};
  EXPECT_EQ(d->Present(&empty, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // Polling the raster as the library measures the refresh period: the blank comes and
  // goes, and two blank starts lie one period (1/60 s) apart.
  D3DRASTER_STATUS raster;
  ASSERT_EQ(d->GetRasterStatus(0, &raster), D3D_OK);
  EXPECT_TRUE(raster.InVBlank ? raster.ScanLine == 0 : raster.ScanLine < 1080);
  // Every poll is timed on both sides, so a blank start is known to lie between the start of
  // the last poll outside the blank and the end of the first one inside it, however long the
  // thread was held up around the polls.
  double lastOutside = 0, firstInside = 0;
  // Polls until the blank state equals the one asked for and gives up after a second, so a raster
  // that never changes fails the test and does not hang it.
  auto waitFor = [&](BOOL in) {
    for (double until = Seconds() + 1.0; Seconds() < until;) {
      const double before = Seconds();
      d->GetRasterStatus(0, &raster);
      if (!raster.InVBlank) lastOutside = before;
      if (raster.InVBlank == in) {
        if (in) firstInside = Seconds();
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(waitFor(FALSE));
  ASSERT_TRUE(waitFor(TRUE));
  // Copied out because the next pair of waits overwrites both variables. Waiting for "outside"
  // before "inside" makes sure that a blank's start is caught and not its middle.
  const double firstEarliest = lastOutside, firstLatest = firstInside;
  ASSERT_TRUE(waitFor(FALSE));
  ASSERT_TRUE(waitFor(TRUE));
  // The true gap between the two starts lies between these values. A delayed thread can only raise
  // the upper one and lower the lower one around that gap, so the loose limits below, about 8 ms
  // and 500 ms around a period near 17 ms, hold on a busy machine.
  const double longest = firstInside - firstEarliest, shortest = lastOutside - firstLatest;
  EXPECT_GT(longest, 0.5 / 60);
  EXPECT_LT(shortest, 0.5);
}

// The vertical blank on a 60 Hz clock: a wait ends within a refresh period and polls see the
// blank come and go.
TEST_F(D3D9Objects, DirectDrawVerticalBlank) {
  // Tests for any success code, since COM answers S_FALSE when the thread is already initialized.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0, true);
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, reinterpret_cast<void**>(&dd)),
            S_OK);
  // An object made through CoCreateInstance starts uninitialized and refuses work until Initialize
  // is called, which may succeed only once.
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DDERR_NOTINITIALIZED);
  ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
  EXPECT_EQ(dd->Initialize(nullptr), DDERR_ALREADYINITIALIZED);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  // Exclusive mode is asked for with neither a window nor the full-screen flag.
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
  DWORD hz = 0;
  dd->GetMonitorFrequency(&hz);
  EXPECT_EQ(hz, 60u);
  // Ten waits take ten periods at least (each waits for the next blank); none hangs (the
  // upper bound leaves room for a loaded machine).
  ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  // Timing starts just after a blank began, so ten further waits span ten whole periods, about 167
  // ms. The lower limit of nine periods, 150 ms, leaves room for one period of jitter.
  double start = Seconds();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  double elapsed = Seconds() - start;
  EXPECT_GT(elapsed, 9 / 60.0);
  EXPECT_LT(elapsed, 1.0);
  // Polling sees the blank come and go, with the scan line report to match.
  bool sawIn = false, sawOut = false;
  for (double until = Seconds() + 1.0; Seconds() < until && !(sawIn && sawOut);) {
    BOOL in = FALSE;
    dd->GetVerticalBlankStatus(&in);
    // Out of range on purpose, so a line below 1080 proves that GetScanLine wrote a value.
    DWORD line = 12345;
    HRESULT hr = dd->GetScanLine(&line);
    // The blank can start or end between the two calls above. A pair that disagrees is therefore
    // ignored and polled again, not counted as a failure.
    if (in && hr == DDERR_VERTICALBLANKINPROGRESS) sawIn = true;
    if (!in && hr == DD_OK && line < 1080) sawOut = true;
  }
  EXPECT_TRUE(sawIn);
  EXPECT_TRUE(sawOut);
  start = Seconds();
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr), DD_OK);
  EXPECT_LT(Seconds() - start, 0.5);
  // Not one of the wait flags, so it must be refused at once rather than waited on.
  EXPECT_EQ(dd->WaitForVerticalBlank(0x80, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->Release(), 0u);
  // DirectDrawCreateEx and the fault switch.
  void* object = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
  static_cast<IDirectDraw7*>(object)->Release();
  D3D9TestFaults faults;
  // DirectDrawCreateEx initializes the object itself, so an initialization that fails comes out as
  // the error of the creation call.
  faults.refuseDirectDrawInitialize = true;
  D3D9TestSetFaults(faults);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_NODIRECTDRAWHW);
  CoUninitialize();
}
