// Graphics start-up and shut-down: the log lines of the normal path, of every device
// fall-back (by fault injection) and of software mode.
#include "graphics_test_support.h"

#include "graphics/shaders.h"

namespace {

TEST_F(GraphicsTest, NormalStartUpLogsTheDeviceSetUpInOrder) {
  ASSERT_EQ(StartLibrary(), 0);
  // The normal path must end with a hardware device and both shader stages in use. The two pack
  // lookups below pass null for the size because only the presence of the code matters here.
  EXPECT_EQ(GetHardwareMode(), 1);
  EXPECT_EQ(ProgrammableShadersInUse(), 1);
  EXPECT_EQ(GetUsableShaderVersion(), 200);
  EXPECT_TRUE(ModelPackVertexCode(32774, nullptr) != nullptr);
  EXPECT_TRUE(ModelPackPixelCode(2454, nullptr) != nullptr);
  EXPECT_EQ(GD().filterSelfTestPassed, 1) << "the inversion filter ran in place";
  // The library is ended before the log is read, because the release lines checked at the end of
  // this test are written during shut-down.
  EndLibrary();
  const auto lines = LogLines();
  // The DirectDraw line is looked up first and the ordered comparison starts one line after it, so
  // whatever is logged before it has no influence.
  const size_t at = FindLine(lines, "DirectDraw オブジェクトの取得を行います....  成功");
  ASSERT_NE(at, std::string::npos);
  ExpectLinesInOrder(lines, {{"引き続き初期化処理... 初期化に成功しました"},
                             {"IDirect3D9Ex オブジェクトを取得します.... 成功"},
                             {"IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します"},
                             {"成功"},
                             {"Driver:", true},
                             {"画面のフォーマットは D3DFMT_X8R8G8B8 です"},
                             {"Ｚバッファのフォーマットは D3DFMT_D16 です"},
                             {"16bit カラーフォーマットは D_D3DFMT_R5G6B5 です"}},
                     at + 1);
  // The capability report gets its own starting point, so the lines between the two groups are
  // left unchecked. The entries marked true stop before the driver name, the measured time or the
  // lock choice, which the test leaves open.
  const size_t caps = FindLine(lines, "同時にレンダリングできるバッファの数:1");
  ASSERT_NE(caps, std::string::npos);
  ExpectLinesInOrder(lines, {{"最大テクスチャサイズ　幅:4096 高さ:4096"},
                             {"テクスチャステージテンポラリレジスタ：使用可"},
                             {"減算合成のハードウェア対応：ネイティブ"},
                             {"ハードウェア頂点シェーダーバージョンコード：200"},
                             {"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し"},
                             {"ピクセルシェーダーバージョンコード：200"},
                             {"バックバッファロック転送の時間:", true},
                             {"バックバッファロックを", true},
                             {"Ｚバッファを作成します.... 成功"},
                             {"プログラマブルシェーダーを使用します"}},
                     caps + 1);
  EXPECT_NE(FindLine(lines, "Direct3DDevice9 の解放 3"), std::string::npos);
  EXPECT_NE(FindLine(lines, "Direct3D9 DLL の解放 4"), std::string::npos);
}

// Each fault, the lines from the Direct3D object on, and the mode reached.
struct FallBackCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within the suite.
  const char* name;
  D3D9TestFaults faults;
  // Expected in this order after the line that reports DirectDraw as initialised; that line itself
  // is not part of the list.
  std::vector<Expect> lines;
  // The expected GetHardwareMode result: 1 when some device was created, 0 when start-up ended in
  // software mode.
  int hardware;
};

class GraphicsFallBackTest : public GraphicsTest, public ::testing::WithParamInterface<FallBackCase> {};

TEST_P(GraphicsFallBackTest, LogsItsPathAndEndsInItsMode) {
  const FallBackCase& c = GetParam();
  // The faults have to be in place before StartLibrary, since the objects and the device they
  // refuse are requested during the start.
  D3D9TestSetFaults(c.faults);
  // Start-up must succeed in the cases without a device too: losing Direct3D changes the mode, not
  // the return value.
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetHardwareMode(), c.hardware);
  EndLibrary();
  const auto lines = LogLines();
  // All cases share this line, because none of them disturbs DirectDraw; the paths part only after
  // it.
  const size_t at = FindLine(lines, "引き続き初期化処理... 初期化に成功しました");
  ASSERT_NE(at, std::string::npos);
  ExpectLinesInOrder(lines, c.lines, at + 1);
}

// Begins with default faults and lets the setter change just the ones the case is about. The
// setter is a plain function pointer, so the lambdas passed here cannot capture anything.
FallBackCase MakeCase(const char* name, void (*set)(D3D9TestFaults&), std::vector<Expect> lines, int hardware) {
  D3D9TestFaults f;
  set(f);
  return FallBackCase{name, f, std::move(lines), hardware};
}

// The cases go step by step down the fall-back path. Without the 9Ex object, or with its device
// refused, the plain Direct3D 9 object still gives mode 1; with every device refused the result is
// 0. When an object is refused, the next attempt is written on the same log line, which is why
// some expected strings hold two requests, whereas a refused device ends its line.
INSTANTIATE_TEST_SUITE_P(
    Faults, GraphicsFallBackTest,
    ::testing::Values(
        MakeCase("NoDirect3D9Ex", [](D3D9TestFaults& f) { f.noDirect3D9Ex = true; },
                 {{"IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功"},
                  {"IDirect3DDevice9 オブジェクトを取得します.... ハードウエア頂点演算を使用します"}},
                 1),
        MakeCase("NoHardwareVertexProcessing", [](D3D9TestFaults& f) { f.refuseHardwareVertexProcessing = true; },
                 {{"IDirect3D9Ex オブジェクトを取得します.... 成功"},
                  {"IDirect3DDevice9Ex オブジェクトを取得します.... ソフトウエア頂点演算を使用します"}},
                 1),
        MakeCase("No9ExDevice", [](D3D9TestFaults& f) { f.refuseDeviceEx = true; },
                 {{"IDirect3D9Ex オブジェクトを取得します.... 成功"},
                  {"IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex の作成に失敗しました"},
                  {"IDirect3D9 オブジェクトを取得します.... 成功"},
                  {"IDirect3DDevice9 オブジェクトを取得します.... ハードウエア頂点演算を使用します"}},
                 1),
        MakeCase("NoDevice", [](D3D9TestFaults& f) { f.refuseDevice = true; },
                 {{"IDirect3D9Ex オブジェクトを取得します.... 成功"},
                  {"IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex の作成に失敗しました"},
                  {"IDirect3D9 オブジェクトを取得します.... 成功"},
                  {"IDirect3DDevice9 オブジェクトを取得します.... Direct3DDevice9 の作成に失敗しました"}},
                 0),
        MakeCase("NoDirect3D", [](D3D9TestFaults& f) {
          // Both object kinds have to be refused to lose Direct3D: the first case shows that
          // noDirect3D9Ex alone still ends in mode 1.
          f.noDirect3D9Ex = true;
          f.noDirect3D9 = true;
        },
                 {{"IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... IDirect3D9 オブジェクトの取得に失敗しました"}},
                 0)),
    [](const ::testing::TestParamInfo<FallBackCase>& info) { return std::string(info.param.name); });

// Unlike the Direct3D faults above, a DirectDraw failure has no fall-back, so StartLibrary itself
// returns -1.
TEST_F(GraphicsTest, DirectDrawFailureFailsTheStartUp) {
  D3D9TestFaults f;
  f.refuseDirectDrawInitialize = true;
  D3D9TestSetFaults(f);
  EXPECT_EQ(StartLibrary(), -1);
  const auto lines = LogLines();
  const size_t at = FindLine(lines, "引き続き初期化処理... DirectDrawオブジェクトの初期化に失敗しました");
  ASSERT_NE(at, std::string::npos);
  // EndLibrary has not been called at this point, so this release line shows that the failed start
  // cleans up after itself.
  ExpectLinesInOrder(lines, {{"Direct3D9 DLL の解放 3"}}, at + 1);
}

TEST_F(GraphicsTest, SoftwareModeWhenHardwareIsSwitchedOff) {
  // Must come before StartLibrary; the same setter returns -1 further down, once the library is
  // running.
  ASSERT_EQ(SetUseHardware(0), 0);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetHardwareMode(), 0);
  EXPECT_EQ(GetD3DDevice(), nullptr);
  EXPECT_EQ(SetUseHardware(1), -1) << "refused once the library has started";
  // With no device, drawing goes to this memory image, so it has to exist for the erase and flip
  // calls that follow.
  EXPECT_TRUE(IsValidMemImg(&GD().screenImage));
  // A null rectangle stands for the whole screen. The cast gives the null pointer its rectangle
  // type.
  EXPECT_EQ(EraseDrawScreen(static_cast<const ScreenRect*>(nullptr)), 0);
  // A rectangle past the screen is clipped, not written past the image.
  const ScreenRect big{600, 400, 5000, 5000};
  EXPECT_EQ(EraseDrawScreen(&big), 0);
  EXPECT_EQ(PresentScreen(), 0);
  EndLibrary();
  const auto lines = LogLines();
  // Not a single request for a Direct3D 9 object may be logged: with hardware off it is not even
  // tried.
  EXPECT_EQ(FindPrefix(lines, "IDirect3D9"), std::string::npos);
}

TEST_F(GraphicsTest, ShaderVersionFollowsTheAdapter) {
  EXPECT_EQ(GetUsableShaderVersion(), 0) << "no Direct3D object yet";
  // Set before the start, which takes the shader versions from the adapter. With both at 0 the
  // library must still start, but without programmable shaders.
  D3D9TestSetShaderVersions(0, 0);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(ProgrammableShadersInUse(), 0);
  EXPECT_EQ(GetUsableShaderVersion(), 0);
  EndLibrary();
  EXPECT_NE(FindLine(LogLines(), "プログラマブルシェーダーを使用しません"), std::string::npos);
}

TEST_F(GraphicsTest, MaxBrightnessColourCases) {
  struct Case {
    int r, g, b, er, eg, eb;
  };
  // The largest channel is brought to 255 and the others keep their ratio: (2, 4, 6) is scaled by
  // 42.5 to (85, 170, 255). Black has no ratio to keep and gives white. 64 of 128 and 50 of 100
  // both work out at 127.5, yet the first is expected as 127 and the second as 128, so a change in
  // the arithmetic shows up here.
  const Case cases[] = {{0, 0, 0, 255, 255, 255},   {128, 64, 0, 255, 127, 0},   {100, 50, 25, 255, 128, 64},
                        {2, 4, 6, 85, 170, 255},    {10, 10, 10, 255, 255, 255}, {300, 0, 0, 255, 0, 0}};
  for (const Case& c : cases) {
    int r, g, b;
    MaxBrightnessColour(c.r, c.g, c.b, &r, &g, &b);
    EXPECT_EQ(r, c.er) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(g, c.eg) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(b, c.eb) << c.r << "," << c.g << "," << c.b;
  }
}

}  // namespace

namespace {

// KYLIB_SHADER_MODEL as the adapter reports it: the usable version and the programmable path.
TEST_F(GraphicsTest, ShaderModelSettingOfTheAdapter) {
  struct Case {
    const char* setting;
    int version, programmable;
  };
  // With two numbers in the setting, 300 and 200, the usable version must come out as 200. A
  // setting of 0 turns the programmable path off.
  const Case cases[] = {{"0", 0, 0}, {"200", 200, 1}, {"300", 300, 1}, {"300,200", 200, 1}};
  for (const Case& c : cases) {
    // The last argument overwrites the value of the previous round. It is set before each start,
    // and each round ends the library so that the next start sees the new value.
    setenv("KYLIB_SHADER_MODEL", c.setting, 1);
    ASSERT_EQ(StartLibrary(), 0) << c.setting;
    EXPECT_EQ(GetUsableShaderVersion(), c.version) << c.setting;
    EXPECT_EQ(ProgrammableShadersInUse(), c.programmable) << c.setting;
    EndLibrary();
  }
  // The environment belongs to the whole process, so the setting would otherwise reach the tests
  // that run later.
  unsetenv("KYLIB_SHADER_MODEL");
}

}  // namespace

namespace {

// Format classes when the adapter refuses formats, and the desktop's depth in a window.
TEST_F(GraphicsTest, FormatClassesFallBack) {
  // The DXT formats are refused as plain textures, with usage 0, but the two 16-bit formats below
  // only as render targets, so those stay available for ordinary textures.
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5}) D3D9TestRefuseFormat(f, 0);
  D3D9TestRefuseFormat(D3DFMT_R5G6B5, D3DUSAGE_RENDERTARGET);
  D3D9TestRefuseFormat(D3DFMT_X1R5G5B5, D3DUSAGE_RENDERTARGET);
  D3D9TestSetDesktopFormat(D3DFMT_R5G6B5);
  // Asks for 32 bits on a 16-bit desktop; the desktop's depth is expected to win.
  SetScreenMode(640, 480, 32);
  ASSERT_EQ(StartLibrary(), 0);
  const DeviceFormatTable& t = GetDeviceFormatTable();
  EXPECT_EQ(GraphicsColorBitDepth(), 16) << "a 16-bit desktop makes the window's screen 16-bit";
  EXPECT_EQ(t.format[kFormatScreen], D3DFMT_R5G6B5);
  // DXT1 falls back on the 16-bit alpha-test class, while the four classes at 8 to 11 take the
  // 32-bit alpha class.
  EXPECT_EQ(t.format[kFormatDxt1], t.format[kFormatAlphaTest16]);
  for (int i = 8; i <= 11; ++i) EXPECT_EQ(t.format[i], t.format[kFormatAlpha32]);
  EXPECT_EQ(t.format[kFormatDraw16], D3DFMT_X8R8G8B8);
  // The current drawing class follows the 16-bit one because the screen became 16-bit, although
  // its format is now X8R8G8B8.
  EXPECT_EQ(t.format[kFormatDrawCurrent], t.format[kFormatDraw16]);
  EndLibrary();
  const auto lines = LogLines();
  EXPECT_NE(FindLine(lines, "ＤＸＴ１テクスチャフォーマットは使えません"), std::string::npos);
  EXPECT_NE(FindLine(lines, "ＤＸＴ５テクスチャフォーマットは使えません"), std::string::npos);
  EXPECT_NE(FindLine(lines, "描画用 16bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です"), std::string::npos);
}

TEST_F(GraphicsTest, NoZBufferFormatFailsTheDevice) {
  // All three depth formats have to be refused, or start-up could settle on a remaining one.
  for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}) D3D9TestRefuseFormat(f, D3DUSAGE_DEPTHSTENCIL);
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetHardwareMode(), 0) << "no device without a Z buffer format: software mode";
  EndLibrary();
  const auto lines = LogLines();
  EXPECT_NE(FindLine(lines, "使用できる Zバッファフォーマットが見つかりませんでした"), std::string::npos);
  EXPECT_NE(FindLine(lines, "Direct3DDevice9 の解放 2"), std::string::npos);
}

}  // namespace

TEST_F(GraphicsTest, SoftwareModeFlipPaintsTheWindowFromTheScreenImage) {
  ASSERT_EQ(SetUseHardware(0), 0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetHardwareMode(), 0);
  SetBackgroundColour(40, 80, 120);
  // The whole screen is erased before the corner; in the other order the red corner would be
  // painted over.
  ASSERT_EQ(EraseDrawScreen(static_cast<const ScreenRect*>(nullptr)), 0);
  const ScreenRect corner{0, 0, 10, 10};
  SetBackgroundColour(250, 0, 0);
  ASSERT_EQ(EraseDrawScreen(&corner), 0);
  // Compared as a difference, so frames presented earlier do not matter.
  const uint64_t before = D3D9TestGetPresentCount();
  ASSERT_EQ(PresentScreen(), 0);
  EXPECT_EQ(D3D9TestGetPresentCount(), before + 1) << "the flip is a presented frame";
  D3D9TestFrame frame;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  // The screen image's colours, as its 16-bit layout holds them.
  const uint32_t red = frame.pixels[5 * 640 + 5], rest = frame.pixels[300 * 640 + 300];
  // The pixel at (5, 5) lies inside the red corner. Five bits hold 250 as 31, which widens to 248
  // or more, hence a lower limit instead of an exact value.
  EXPECT_GT((red >> 16) & 0xFF, 0xF0u) << std::hex << red;
  EXPECT_LT(red & 0xFFFF, 0x0100u) << std::hex << red;
  // The tolerance of 8 is one step of a 5-bit channel.
  EXPECT_NEAR((int)((rest >> 16) & 0xFF), 40, 8) << std::hex << rest;
  EXPECT_NEAR((int)((rest >> 8) & 0xFF), 80, 8);
  EXPECT_NEAR((int)(rest & 0xFF), 120, 8);
}
