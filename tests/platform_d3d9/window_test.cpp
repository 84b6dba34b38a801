// The device presenting into a real window on an X server (Xvfb, started here on a free
// display): a lit, textured, rotating mesh, seen on the screen as the device presented it and
// written to the KYLIB_CAPTURE file.
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/win/windows.h"
#include "tests/common/xvfb.h"
#include "tests/platform_d3d9/d3d9_fixture.h"

#ifdef KYTEST_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace d3d9test;

namespace {

// The field order is the layout D3DFVF_XYZ, D3DFVF_NORMAL and D3DFVF_TEX1 describe, and
// sizeof(MeshVertex) is the stride of the draw. A field added or moved here needs the same change
// in the FVF set in Draw.
struct MeshVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// A torus of 48 x 24 quads with a checker texture, lit by a directional light, turned by
// `frame` steps.
class SpinningTorus {
 public:
  explicit SpinningTorus(IDirect3DDevice9* dev) : dev_(dev) {
    const int rings = 48, sides = 24;
    // Both loops run one step past the last quad, so the seam vertices exist twice: at the same
    // place, but with texture coordinates 8 and 2 instead of 0. Sharing them would squeeze the
    // whole texture backwards into the last quad. This gives 49 x 25 = 1225 vertices.
    for (int i = 0; i <= rings; ++i)
      for (int j = 0; j <= sides; ++j) {
        float a = i * 6.2831853f / rings, b = j * 6.2831853f / sides;
        float r = 1.0f + 0.4f * std::cos(b);
        vertices_.push_back(MeshVertex{r * std::cos(a), r * std::sin(a), 0.4f * std::sin(b), std::cos(a) * std::cos(b),
                                       std::sin(a) * std::cos(b), std::sin(b), i * 8.0f / rings, j * 2.0f / sides});
      }
    for (int i = 0; i < rings; ++i)
      for (int j = 0; j < sides; ++j) {
        // Each ring holds sides + 1 = 25 vertices, so c lies one ring after a. For i = 1, j = 2
        // the corners are a = 27, b = 28, c = 52, d = 53. The highest index is 1224, which fits 16
        // bits.
        uint16_t a = (uint16_t)(i * (sides + 1) + j), b = (uint16_t)(a + 1), c = (uint16_t)(a + sides + 1),
                 d = (uint16_t)(c + 1);
        indices_.insert(indices_.end(), {a, c, b, b, c, d});
      }
    // A level count of 0 asks for the full mipmap chain, here 7 levels from 64 x 64 down to 1 x 1.
    // Each must be filled, since Draw filters between levels.
    dev_->CreateTexture(64, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr);
    for (UINT l = 0; l < texture_->GetLevelCount(); ++l) {
      D3DLOCKED_RECT lr;
      D3DSURFACE_DESC desc;
      texture_->GetLevelDesc(l, &desc);
      texture_->LockRect(l, &lr, nullptr, 0);
      // Shifting by the level turns x and y back into level 0 positions, so the 8-texel squares
      // stay in place on smaller levels. At level 3 one texel is one square; from level 4 on the
      // positions fall on even squares only, leaving a single colour.
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
              (((x << l) / 8 + (y << l) / 8) & 1) ? 0xffffd040u : 0xff4060ffu;
      texture_->UnlockRect(l);
    }
  }
  ~SpinningTorus() { texture_->Release(); }

  // Sets the states, light, matrices and texture it relies on again for each frame, then draws the
  // mesh turned by 0.1 radian a frame.
  void Draw(int frame, UINT width, UINT height) {
    // The parent test counts pixels that differ from 0x203040 as mesh, so this colour must change
    // together with the check there.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040, 1.0f, 0);
    dev_->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev_->SetRenderState(D3DRS_AMBIENT, 0xff303030);
    dev_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    D3DMATERIAL9 m{};
    m.Diffuse = m.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    m.Specular = D3DCOLORVALUE{0.6f, 0.6f, 0.6f, 1};
    m.Power = 24;
    dev_->SetMaterial(&m);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = light.Specular = D3DCOLORVALUE{1, 1, 1, 1};
    light.Direction = D3DVECTOR{0.4f, -0.6f, 0.7f};
    dev_->SetLight(0, &light);
    dev_->LightEnable(0, TRUE);
    const float t = frame * 0.1f, c = std::cos(t), s = std::sin(t);
    D3DMATRIX world{}, view{}, proj{};
    // A turn about the y axis, written for row vectors as Direct3D multiplies them.
    world._11 = c, world._13 = -s, world._22 = 1, world._31 = s, world._33 = c, world._44 = 1;
    D3DMATRIX tilt{};
    // A fixed turn of 60 degrees about the x axis (cosine 0.5, sine 0.866).
    tilt._11 = 1, tilt._22 = 0.5f, tilt._23 = 0.866f, tilt._32 = -0.866f, tilt._33 = 0.5f, tilt._44 = 1;
    D3DMATRIX w{};
    // With row vectors the left factor acts first: the torus is tilted, then spun about the
    // vertical axis. Swapping the factors would change the motion. The sums need w to start at
    // zero.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) w.m[i][j] += tilt.m[i][k] * world.m[k][j];
    // Pushes the mesh 4 units away. Its outer radius is 1.4, so it stays between depths 2.6 and
    // 5.4, inside the near and far planes of 1 and 10.
    view._11 = view._22 = view._33 = view._44 = 1, view._43 = 4;
    // The vertical field of view is 1 radian, hence the tangent of half of it. Depth 1 maps to 0,
    // and depth 10 maps to 10 / 10 = 1 after the division by w.
    const float f = 1.0f / std::tan(0.5f), zn = 1, zf = 10, aspect = (float)width / height;
    proj._11 = f / aspect, proj._22 = f, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
    dev_->SetTransform(D3DTS_WORLD, &w);
    dev_->SetTransform(D3DTS_VIEW, &view);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    dev_->SetTexture(0, texture_);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    dev_->BeginScene();
    dev_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, (UINT)vertices_.size(), (UINT)indices_.size() / 3,
                                 indices_.data(), D3DFMT_INDEX16, vertices_.data(), sizeof(MeshVertex));
    dev_->EndScene();
    // Unbinds the texture so that the device no longer refers to it when the destructor releases
    // it.
    dev_->SetTexture(0, nullptr);
  }

 private:
  // Borrowed: the caller releases the device, and only after this object is gone.
  IDirect3DDevice9* dev_;
  IDirect3DTexture9* texture_ = nullptr;
  std::vector<MeshVertex> vertices_;
  std::vector<uint16_t> indices_;
};

// Decodes a whole PNG into 0xAARRGGBB pixels, row by row from the top, with alpha forced to 0xff.
// Returns false if the file can't be opened or libpng reports an error; the outputs are then not
// to be used.
bool ReadPng(const std::string& path, int* w, int* h, std::vector<uint32_t>* argb) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error callback was given, so libpng reports an error by jumping back here with a nonzero
  // result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  *w = (int)png_get_image_width(png, info);
  *h = (int)png_get_image_height(png, info);
  // These conversions must be requested before png_read_update_info. They bring samples to 8 bits
  // and give RGB files a fourth byte, to match the 4 bytes a pixel that the buffer below is sized
  // for.
  png_set_strip_16(png);
  png_set_expand(png);
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  std::vector<uint8_t> rows((size_t)*w * *h * 4);
  std::vector<png_bytep> pointers((size_t)*h);
  for (int y = 0; y < *h; ++y) pointers[(size_t)y] = &rows[(size_t)y * *w * 4];
  png_read_image(png, pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  argb->resize((size_t)*w * *h);
  // Bytes 20 30 40 in file order become 0xff203040, the form in which the test compares colours.
  for (size_t i = 0; i < argb->size(); ++i)
    (*argb)[i] = 0xff000000u | (uint32_t)rows[i * 4] << 16 | (uint32_t)rows[i * 4 + 1] << 8 | rows[i * 4 + 2];
  return true;
}

}  // namespace

// The program side, in a process of its own on the real display: a window, a device on it,
// thirty presented frames of the spinning torus.
TEST(D3D9XvfbChild, PresentSpinningMesh) {
  // An ordinary run of the whole suite also reaches this test; only the parent test sets the
  // variable that lets it go on.
  if (!std::getenv("KYTEST_D3D9_XVFB_CHILD")) GTEST_SKIP() << "only run as the other process";
  const int ready = std::atoi(std::getenv("KYTEST_READY_FD"));
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "KyD3D9Window";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "KyD3D9Window", "KyLib D3D9", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);
  RECT client;
  GetClientRect(window, &client);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  // The back buffer takes the size of the client area, so that presenting needs no scaling and the
  // parent can compare window and capture pixel by pixel.
  pp.BackBufferWidth = (UINT)(client.right - client.left);
  pp.BackBufferHeight = (UINT)(client.bottom - client.top);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.hDeviceWindow = window;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  {
    // The inner block destroys the torus, and with it the texture, before the device is released
    // below.
    SpinningTorus torus(dev);
    MSG msg;
    for (int frame = 0; frame < 30; ++frame) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      torus.Draw(frame, pp.BackBufferWidth, pp.BackBufferHeight);
      ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
  }
  (void)!write(ready, "P", 1);
  // Stay on the screen until the other side has looked.
  MSG msg;
  // Sleeps add up to at least 10 seconds, during which messages are still handled. The parent has
  // to find and read the window within that time.
  for (int i = 0; i < 2000; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(5);
  }
  dev->Release();
  d3d->Release();
  DestroyWindow(window);
}

// Starts the server and the child, waits for its byte, then compares the capture file with the
// window's contents read through Xlib.
TEST(D3D9Xvfb, PresentedFrameShowsInTheWindowAndTheCapture) {
#ifndef KYTEST_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#else
  if (!kytest::ProgramExists("Xvfb") || !kytest::ProgramExists("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  kytest::XvfbServer server;
  ASSERT_TRUE(server.Start("800x600x24"));
  const std::string& name = server.name();
  Display* x = kytest::WaitForConnection([&] { return XOpenDisplay(name.c_str()); });
  if (!x) GTEST_SKIP() << "Xvfb did not start";
  char folder[] = "/tmp/kyd3d9xvfb-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string capture = std::string(folder) + "/frame.png";
  kytest::Environment environment = server.ChildEnvironment();
  environment.push_back({"KYLIB_CAPTURE", capture});
  environment.push_back({"KYTEST_D3D9_XVFB_CHILD", "1"});
  int toChild = -1, fromChild = -1;
  kytest::ChildProcess child(
      kytest::SpawnSelf("D3D9XvfbChild.PresentSpinningMesh", environment, &toChild, &fromChild));
  ASSERT_GT(child.pid(), 0);
  // Closes both pipe ends on every way out, including a failed ASSERT, which returns from the
  // function at once.
  struct Pipes {
    int a, b;
    ~Pipes() { close(a), close(b); }
  } pipes{toChild, fromChild};
  char c = 0;
  // Blocks until the child has presented its last frame. If the child exits first, the read meets
  // the end of the pipe and returns 0, and the test fails instead of hanging.
  if (read(fromChild, &c, 1) != 1) {
    const int status = child.Wait();
    FAIL() << "the program side ended early (wait status " << status << ")";
  }
  EXPECT_EQ(c, 'P');
  // The last presented frame, as captured.
  int w = 0, h = 0;
  std::vector<uint32_t> frame;
  ASSERT_TRUE(ReadPng(capture, &w, &h, &frame)) << capture;
  ASSERT_GT(w, 100);
  // The window, found by its title, shows the same pixels.
  std::string id;
  // Tries up to 50 times with pauses of 0.1 second, since the title may not be visible to the
  // search at once.
  for (int i = 0; i < 50 && id.empty(); ++i) {
    kytest::RunCommand("DISPLAY=" + name + " xdotool search --name '^KyLib D3D9$' 2>/dev/null", &id);
    if (id.empty()) usleep(100000);
  }
  ASSERT_FALSE(id.empty()) << "no window titled KyLib D3D9";
  // strtoul stops at the first character that is no digit, so if several ids are printed, one a
  // line, the first is used.
  const Window window = (Window)std::strtoul(id.c_str(), nullptr, 10);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(x, window, &attributes));
  // Equal sizes are required before the loop, which uses one pair of coordinates for both images.
  ASSERT_EQ(attributes.width, w);
  ASSERT_EQ(attributes.height, h);
  XImage* image = XGetImage(x, window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  int differ = 0, lit = 0;
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      // The top byte carries no colour, so both sides are compared by their low 24 bits.
      uint32_t screen = (uint32_t)XGetPixel(image, xx, yy) & 0xffffff;
      uint32_t presented = frame[(size_t)yy * w + xx] & 0xffffff;
      if (screen != presented) ++differ;
      if (presented != 0x203040) ++lit;
    }
  XDestroyImage(image);
  EXPECT_EQ(differ, 0);
  // Two empty pictures would agree as well. For a 320 x 240 area this asks for more than 7680
  // pixels that are not background.
  EXPECT_GT(lit, w * h / 10) << "the mesh covers part of the frame";
  child.Stop();
  XCloseDisplay(x);
  // Keep the capture beside the build for a person to look at.
  std::rename(capture.c_str(), "d3d9_window_frame.png");
  rmdir(folder);
#endif
}
