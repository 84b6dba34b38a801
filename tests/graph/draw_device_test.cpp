// Graphs drawn through the whole library: point-sampled draws reproduce texels exactly, the
// PngSuite images drawn as graphs hold their reference pixels, a lost device is refilled so
// that the next frame equals the one before, and software mode draws what the device draws.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "graph_test_support.h"
#include "graphics/device_setup.h"
#include "kylib/graph.h"
#include "kylib/graphics.h"

namespace {

using graph_test::MakeImage;
using graph_test::Pattern;

using graph_test::ReadScreen;

// Draws through the real library and judges the frame read back from the back buffer. A test calls
// Start, makes graphs from generated images or files, draws them, and takes the screen from
// ReadScreen as 640 x 480 pixels, row by row, 0xRRGGBB with black as 0. Expected values come from
// Pattern, from reference files, or from a second run in the other mode, after EndLibrary and
// another Start. Blend mode, draw screen and creation flags are global library state, so helpers
// put back what they change before the next draw or graph relies on it.
class GraphLibrary : public graph_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Some tests leave settings such as the largest texture size changed, and a leftover value
    // would split the next test's graphs into pieces.
    ResetGraphSettingsToDefault();
  }
  // Window, sound, screen mode and hardware choice are set before StartLibrary; the vertical sync
  // wait and the draw screen are set once it runs. Calling Start again within a test needs
  // EndLibrary first.
  void Start(bool hardware, int bits = 32) {
    ChangeWindowMode(1);
    SetLeaveOutSound(1);
    SetScreenMode(640, 480, bits);
    SetUseHardware(hardware ? 1 : 0);
    ASSERT_EQ(StartLibrary(), 0);
    // Checks that the mode asked for is the one in use; otherwise a comparison of device and
    // software could compare one path with itself.
    ASSERT_EQ(GetHardwareMode(), hardware ? 1 : 0);
    ChangeVSyncWait(0);
    ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  }
  // Tests that loop over both modes have already ended the library, so EndLibrary runs a second
  // time here. The settings go back after it, for the next test's start.
  void TearDown() override {
    EndLibrary();
    SetUseHardware(1);
    SetScreenMode(0, 0, 0);
    ResetGraphSettingsToDefault();
    LibraryTest::TearDown();
  }
};

TEST_F(GraphLibrary, PointSampledDrawAtReproducesTexelsExactly) {
  Start(true);
  // The start-up's filter self-test ran on a graph of ours: made, filled, inverted, read back.
  EXPECT_EQ(GD().filterSelfTestPassed, 1);
  BASEIMAGE image = MakeImage(100, 50, false, Pattern);
  const int g = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(g, 0);
  EraseDrawScreen(nullptr);
  ASSERT_EQ(DrawGraphAt(10, 20, g, 0), 0);
  // Half off the left edge too: the visible part lands where it would.
  ASSERT_EQ(DrawGraphAt(-30, 200, g, 0), 0);
  const std::vector<uint32_t> px = ReadScreen(640, 480);
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      // Each pixel of the screen has an expected value, so stray drawing outside the graphs fails
      // too. The second graph starts at x = -30, so its columns 30 to 99 fill screen columns 0 to
      // 69: pixel (0, 200) wants Pattern(30, 0).
      uint32_t want = 0;
      if (x >= 10 && x < 110 && y >= 20 && y < 70) want = Pattern(x - 10, y - 20) & 0xFFFFFF;
      if (x < 70 && y >= 200 && y < 250) want = Pattern(x + 30, y - 200) & 0xFFFFFF;
      // The count goes on for all mismatches, but only the first five are reported.
      if (px[static_cast<size_t>(y) * 640 + x] != want && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << px[static_cast<size_t>(y) * 640 + x]
                      << ", wanted " << want;
    }
  FreeBaseImage(&image);
}

TEST_F(GraphLibrary, StretchedAndTiledGraphsLandOnTheirPixels) {
  Start(true);
  // Has to come before the graph is made: the limit makes the 80 x 40 image split into pieces,
  // which the pieceCount check confirms. A gap or overlap where pieces meet would then show as a
  // wrong pixel.
  SetGraphMaxTextureSize(32);
  BASEIMAGE image = MakeImage(80, 40, false, Pattern);
  const int g = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(g, 0);
  ASSERT_GT(GetGraph(g)->pieceCount, 1);
  EraseDrawScreen(nullptr);
  // Twice the size, partly off the top: every screen pixel shows graph pixel (x / 2, y / 2).
  ASSERT_EQ(DrawGraphInRect(0, -20, 160, 60, g, 0), 0);
  const std::vector<uint32_t> px = ReadScreen(640, 480);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 160; ++x)
      ASSERT_EQ(px[static_cast<size_t>(y) * 640 + x], Pattern(x / 2, (y + 20) / 2) & 0xFFFFFF) << x << "," << y;
  // Row 60 is the first below the stretched graph, whose bottom edge is exclusive, so it must
  // still be black.
  EXPECT_EQ(px[static_cast<size_t>(60) * 640], 0u);
  FreeBaseImage(&image);
}

// The environment variable overrides the compiled-in directory of the same name. It is read during
// static initialisation, before any test runs, so changing it from a test has no effect. The null
// check is needed because std::string cannot be built from a null pointer.
const std::string kSuite =
    std::string(std::getenv("KYLIB_FIXTURES_DIR") ? std::getenv("KYLIB_FIXTURES_DIR") : KYLIB_FIXTURES_DIR) + "/pngsuite";

// Collects each run of digits as one number and treats everything else as a separator, so nested
// arrays come out flat: "[[12,255]]" gives 12, 255. Signs, fractions and digits inside key names
// are not understood. A number is stored when the character after it is met, so the text must not
// end in a digit. A file that cannot be opened gives an empty list, which the caller's size check
// catches.
std::vector<int> ReadReference(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int> values;
  int value = 0;
  bool inNumber = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      inNumber = true;
    } else if (inNumber) {
      values.push_back(value);
      value = 0;
      inNumber = false;
    }
  }
  return values;
}

TEST_F(GraphLibrary, PngSuiteImagesDrawnAsGraphsHoldTheirReferencePixels) {
  DIR* d = opendir((kSuite + "/png").c_str());
  if (!d) GTEST_SKIP() << "no PngSuite in " << kSuite;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // PngSuite names its deliberately corrupt files with a leading x; they have no picture to
    // compare.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0 && n[0] != 'x') names.push_back(n);
  }
  closedir(d);
  // readdir returns names in no fixed order; sorting keeps the order of failures the same from run
  // to run.
  std::sort(names.begin(), names.end());
  Start(true);
  int checked = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string stem = name.substr(0, name.size() - 4);
    // 16-bit images keep the high byte of each sample; their rounded copies may be 1 above.
    std::ifstream rounded(kSuite + "/json/" + stem + "_to8.json");
    // The stream tests true when the _to8 file opened, so that file is preferred. Without it, a
    // value above 255 marks 16-bit samples and the high byte is taken. A sample of 4863 has high
    // byte 18 but rounds to 19 (4863 / 257 is 18.9), hence the tolerance of 1 for rounded
    // references.
    std::vector<int> ref = ReadReference(kSuite + "/json/" + stem + (rounded ? "_to8.json" : ".json"));
    if (!rounded && std::any_of(ref.begin(), ref.end(), [](int v) { return v > 255; }))
      for (int& v : ref) v >>= 8;
    const int g = LoadGraph((kSuite + "/png/" + name).c_str());
    ASSERT_GE(g, 0);
    int w = 0, h = 0;
    GetGraphSize(g, &w, &h);
    // The reference holds four values per pixel, of which the first three are compared. The image
    // must also fit in 640 x 480, as its pixels are looked up on the screen.
    ASSERT_EQ(ref.size(), static_cast<size_t>(w) * h * 4);
    EraseDrawScreen(nullptr);
    // Drawn without its transparency: the colour of every pixel shows, as stored.
    ASSERT_EQ(DrawGraphAt(0, 0, g, 0), 0);
    const std::vector<uint32_t> px = ReadScreen(640, 480);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The reference is packed at the image's own width, while the screen has 640 pixels per
        // row, so the two need separate indices.
        const size_t i = static_cast<size_t>(y) * w + x;
        const uint32_t got = px[static_cast<size_t>(y) * 640 + x];
        const int channels[3] = {static_cast<int>(got >> 16) & 0xFF, static_cast<int>(got >> 8) & 0xFF,
                                 static_cast<int>(got) & 0xFF};
        for (int c = 0; c < 3; ++c)
          if (std::abs(channels[c] - ref[i * 4 + c]) > (rounded ? 1 : 0) && bad++ < 3)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << channels[c] << ", reference "
                          << ref[i * 4 + c];
      }
    DeleteGraph(g);
    ++checked;
  }
  // A fixed count makes an incomplete copy of the suite fail instead of passing with fewer images.
  EXPECT_EQ(checked, 161);
}

// A scene of every draw the software path claims to draw as the device does.
void DrawScene(int opaque, int sprite, int keyed) {
  EraseDrawScreen(nullptr);
  ChangeBlendMode(0, 0);
  EXPECT_EQ(DrawGraphAt(5, 5, opaque, 0), 0);
  EXPECT_EQ(DrawGraphAt(-20, 300, opaque, 0), 0);
  EXPECT_EQ(DrawGraphInRect(200, 10, 400, 110, opaque, 0), 0);  // twice the size
  EXPECT_EQ(DrawGraphMirrored(420, 10, opaque, 0), 0);
  EXPECT_EQ(DrawGraphRegion(10, 200, 30, 10, 40, 25, opaque, 0, 0), 0);
  EXPECT_EQ(DrawGraphAt(300, 300, keyed, 1), 0);
  EXPECT_EQ(DrawGraphAt(100, 100, sprite, 1), 0);  // mode 0 with alpha: blended
  // Each mode has its own column, 40 pixels wide. The 32-pixel sprites stay apart, while the
  // 100-pixel opaque graphs of neighbouring modes overlap and so blend over each other. Mode 15
  // starts at x = 600, so its opaque graph is also clipped at the right edge.
  for (int mode : {1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15}) {
    ChangeBlendMode(mode, 200);
    EXPECT_EQ(DrawGraphAt(mode * 40, 150, sprite, 1), 0) << mode;
    EXPECT_EQ(DrawGraphAt(mode * 40, 400, opaque, 1), 0) << mode;
  }
  ChangeBlendMode(0, 0);
  // Three different factors, so that a mix-up of colour channels would show.
  ChangeBrightness(128, 255, 64);
  EXPECT_EQ(DrawGraphAt(500, 300, opaque, 0), 0);
  ChangeBrightness(255, 255, 255);
  // An alpha test of the application's: only texels of alpha 128 or more.
  ChangeAlphaTest(D3DCMP_GREATEREQUAL, 128);
  // The sprite's alpha is 8 times its column, so 128 is reached at column 16 and only the right
  // half, screen columns 416 to 431, is drawn.
  EXPECT_EQ(DrawGraphAt(400, 250, sprite, 1), 0);
  ChangeAlphaTest(-1, 0);
}

// Makes its graphs afresh on each call, because the two runs being compared are separated by
// EndLibrary. The checks are EXPECT, not ASSERT, since googletest's ASSERT macros cannot be used
// in a function that returns a value.
std::vector<uint32_t> RunScene(bool hardware, GraphLibrary* test) {
  BASEIMAGE opaque = MakeImage(100, 50, false, Pattern);
  // Alpha rises by 8 per column from 0 to 248 and green by 8 per row, so blending is tried at 32
  // strengths on 32 shades.
  BASEIMAGE sprite = MakeImage(32, 32, true, [](int x, int y) {
    return static_cast<uint32_t>(((x * 8) & 0xFF) << 24 | 0x80 << 16 | (y * 8) << 8 | 0x40);
  });
  // Pixels where x + y is a multiple of 3, such as (0, 0) and (1, 2), are magenta, the same as the
  // transparent colour set below; the others are green.
  BASEIMAGE keyedImage = MakeImage(20, 20, false, [](int x, int y) { return (x + y) % 3 ? 0xFF00FF00u : 0xFFFF00FFu; });
  SetGraphTransparentColor(255, 0, 255);
  const int a = CreateGraphFromBaseImage(&opaque, nullptr);
  const int b = CreateGraphFromBaseImage(&sprite, nullptr);
  // On only while the keyed graph is made, so the other two are created without the colour test.
  SetGraphTransparentColorTest(1);
  const int c = CreateGraphFromBaseImage(&keyedImage, nullptr);
  SetGraphTransparentColorTest(0);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  EXPECT_GE(c, 0);
  DrawScene(a, b, c);
  std::vector<uint32_t> px = ReadScreen(640, 480);
  FreeBaseImage(&opaque);
  FreeBaseImage(&sprite);
  FreeBaseImage(&keyedImage);
  (void)hardware;
  (void)test;
  return px;
}

TEST_F(GraphLibrary, SoftwareModeDrawsWhatTheDeviceDraws) {
  Start(true);
  const std::vector<uint32_t> device = RunScene(true, this);
  EndLibrary();
  Start(false);
  const std::vector<uint32_t> software = RunScene(false, this);
  // Two blank frames would be equal as well; this requires that the scene really drew something.
  EXPECT_GT(std::count_if(device.begin(), device.end(), [](uint32_t p) { return p != 0; }), 20000);
  int differing = 0;
  for (size_t i = 0; i < device.size(); ++i)
    if (device[i] != software[i] && differing++ < 8)
      ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640 << ": device " << std::hex << device[i] << ", software "
                    << software[i];
  EXPECT_EQ(differing, 0);
}

TEST_F(GraphLibrary, LostDeviceIsRefilledAndTheNextFrameEqualsTheOneBefore) {
  Start(true);
  // mkstemp overwrites the X characters with a unique suffix, so this has to be a writable array,
  // and LoadGraph sees the final name.
  char path[] = "/tmp/kylib_graph_lossXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const image_test::Bytes file = graph_test::WriteBgra(64, 40, Pattern);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  // Three origins are covered: a graph loaded from a file, a sub-graph that shares part of it, and
  // one made from an image in memory.
  const int g = LoadGraph(path);
  const int sub = CreateSubGraph(8, 8, 20, 20, g);
  BASEIMAGE image = MakeImage(30, 30, true, Pattern);
  const int fromImage = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(g, 0);
  ASSERT_GE(sub, 0);
  ASSERT_GE(fromImage, 0);
  auto frame = [&] {
    EraseDrawScreen(nullptr);
    DrawGraphAt(0, 0, g, 0);
    DrawGraphAt(100, 0, sub, 0);
    DrawGraphAt(200, 0, fromImage, 1);
    return ReadScreen(640, 480);
  };
  const std::vector<uint32_t> before = frame();
  // The file and the base image both still exist here; they are dropped only after the second
  // frame has been read.
  ASSERT_EQ(RestoreGraphicsDevice(), 0);
  const std::vector<uint32_t> after = frame();
  EXPECT_TRUE(before == after);
  FreeBaseImage(&image);
  std::remove(path);
}

}  // namespace

namespace {

TEST_F(GraphLibrary, ReloadRefillsAGraphOfTheSameSizeOnly) {
  Start(true);
  char path[] = "/tmp/kylib_graph_reloadXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const image_test::Bytes file = graph_test::WriteBgra(16, 8, Pattern);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  // The file is 16 x 8, so the first graph matches it and the second differs in width alone.
  const int same = MakeGraph(16, 8), other = MakeGraph(8, 8);
  ASSERT_GE(same, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(ReloadGraph(path, same), 0);
  EXPECT_EQ(ReloadGraph(path, other), -1);
  EXPECT_EQ(ReloadGraph(path, -1), -1);
  EraseDrawScreen(nullptr);
  ASSERT_EQ(DrawGraphAt(0, 0, same, 0), 0);
  const std::vector<uint32_t> px = ReadScreen(640, 480);
  EXPECT_EQ(px[3 * 640 + 5], Pattern(5, 3) & 0xFFFFFF);
  std::remove(path);
}

TEST_F(GraphLibrary, BlendImageDrawsThroughTheSecondTextureKind) {
  Start(true);
  // A blend image opaque on its left half, over a plain 64 x 64 graph drawn at (0, 0). The drawn
  // graph shows where the blend image's alpha reaches the border, not elsewhere. A 48 x 48 blend
  // image lives in a 64 x 64 texture: its coordinates are measured in the texture, so screen
  // pixel 20 reads its own pixel 20 (left of its edge at 24).
  struct Case {
    // inside and outside are screen columns read in row 10. For side 48 the edge is 24, and column
    // 30 must be empty. Were the blend image stretched over the whole 64-pixel graph instead,
    // column 30 would read its pixel 22 and wrongly show the graph.
    int side, inside, outside;
  } cases[] = {{64, 10, 50}, {48, 20, 30}};
  BASEIMAGE image = MakeImage(64, 64, false, [](int, int) { return 0xFF2080F0u; });
  const int g = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(g, 0);
  for (const Case& c : cases) {
    SetGraphAsBlendImage(1);
    const int edge = c.side / 2;
    BASEIMAGE mask = MakeImage(c.side, c.side, true, [edge](int x, int) { return x < edge ? 0xFFFFFFFFu : 0x00000000u; });
    const int blend = CreateGraphFromBaseImage(&mask, nullptr);
    SetGraphAsBlendImage(0);
    ASSERT_GE(blend, 0);
    EraseDrawScreen(nullptr);
    ASSERT_EQ(ChangeBlendImage(blend, 128, 0), 0);
    ChangeBlendMode(1, 255);
    ASSERT_EQ(DrawGraphAt(0, 0, g, 1), 0);
    // Both are undone before the next round, whose graphs and screen must start from plain
    // drawing.
    ChangeBlendImage(-1, 0, 0);
    ChangeBlendMode(0, 0);
    const std::vector<uint32_t> px = ReadScreen(640, 480);
    EXPECT_EQ(px[10 * 640 + c.inside], 0x2080F0u) << "inside the opaque half of a " << c.side << " blend image";
    EXPECT_EQ(px[10 * 640 + c.outside], 0u) << "past its edge";
    FreeBaseImage(&mask);
  }
  FreeBaseImage(&image);
}

}  // namespace

namespace {

// Draws a graph into a drawable graph, then that onto the screen.
std::vector<uint32_t> DrawThroughADrawableGraph() {
  BASEIMAGE image = MakeImage(20, 10, false, Pattern);
  const int g = CreateGraphFromBaseImage(&image, nullptr);
  // Switched on just for the target, so later graphs are ordinary ones.
  SetGraphDrawable(1);
  const int target = MakeGraph(64, 32);
  SetGraphDrawable(0);
  EXPECT_GE(g, 0);
  EXPECT_GE(target, 0);
  EXPECT_EQ(SelectDrawScreen(target), 0);
  EraseDrawScreen(nullptr);
  EXPECT_EQ(DrawGraphAt(3, 4, g, 0), 0);
  // The target is still the draw screen at this point, which is why the draw is refused; after
  // switching back, the same graph can be drawn.
  EXPECT_EQ(DrawGraphAt(0, 0, target, 0), -1) << "a graph cannot be drawn onto itself";
  EXPECT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  EraseDrawScreen(nullptr);
  EXPECT_EQ(DrawGraphAt(100, 50, target, 0), 0);
  FreeBaseImage(&image);
  return ReadScreen(640, 480);
}

TEST_F(GraphLibrary, DrawableGraphsAreDrawnIntoAndDrawnInBothModes) {
  Start(true);
  const std::vector<uint32_t> device = DrawThroughADrawableGraph();
  // The offsets add up: target at (100, 50), graph at (3, 4) inside it, texel (5, 2), giving
  // screen pixel (108, 56). Pixel (101, 51) lies in the target but outside the inner graph, so it
  // shows the target's erased black.
  EXPECT_EQ(device[(50 + 4 + 2) * 640 + 100 + 3 + 5], Pattern(5, 2) & 0xFFFFFF);
  EXPECT_EQ(device[(50 + 1) * 640 + 101], 0u);
  EndLibrary();
  Start(false);
  const std::vector<uint32_t> software = DrawThroughADrawableGraph();
  EXPECT_TRUE(device == software);
}

}  // namespace

namespace {

// Draws far outside the screen and with extreme coordinates; nothing may fault.
void DrawAtTheEdgesOfTheRanges(int g) {
  // This is 647 below the largest 32-bit int: adding the graph's width of 20 still fits, but
  // subtracting -big, as a region's placement or a rectangle's width may do, does not.
  const int big = 2147483000;
  EXPECT_EQ(DrawGraphAt(big, big, g, 0), 0);
  EXPECT_EQ(DrawGraphAt(-big, -big, g, 0), 0);
  EXPECT_EQ(DrawGraphMirrored(big, 0, g, 0), 0);
  EXPECT_EQ(DrawGraphRegion(big, 0, -big, 0, 10, 10, g, 0, 1), 0);
  EXPECT_EQ(DrawGraphInRect(-big, -big, big, big, g, 0), 0);
  EXPECT_EQ(DrawGraphInRectF(-1e30f, -1e30f, 1e30f, 1e30f, g, 0), 0);
  EXPECT_EQ(DrawGraphQuadF(-1e30f, 0, 1e30f, 0, 1e30f, 1e20f, -1e30f, 3e20f, g, 0), 0);
  EXPECT_EQ(DrawGraphQuadF(0, 0, 1, 0, 1, 1, 0, 1e-30f, g, 0), 0);
  // Huge finite coordinates are accepted, while infinity and NaN are refused with -1.
  EXPECT_EQ(DrawGraphInRectF(0, 0, INFINITY, 10, g, 0), -1);
  EXPECT_EQ(DrawGraphQuadF(NAN, 0, 1, 0, 1, 1, 0, 1, g, 0), -1);
}

TEST_F(GraphLibrary, ExtremeCoordinatesAreSafeInBothModes) {
  for (int hardware = 1; hardware >= 0; --hardware) {
    Start(hardware == 1);
    BASEIMAGE image = MakeImage(20, 10, false, Pattern);
    const int g = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_GE(g, 0);
    EraseDrawScreen(nullptr);
    DrawAtTheEdgesOfTheRanges(g);
    ReadScreen(640, 480);
    FreeBaseImage(&image);
    EndLibrary();
  }
}

}  // namespace

namespace {

// On a 16-bit screen both paths round to R5G6B5; the software path is not claimed exact
// there (a blended colour that lands near a 5- or 6-bit step may round the other way), but
// nearly every pixel is equal and the rest stay within a few steps.
TEST_F(GraphLibrary, SixteenBitSoftwareScreenStaysCloseToTheDevice) {
  // A window on a 16-bit desktop gets a 16-bit back buffer (on a 32-bit one it is 32 bits).
  D3D9TestSetDesktopFormat(D3DFMT_R5G6B5);
  Start(true, 16);
  const std::vector<uint32_t> device = RunScene(true, this);
  EndLibrary();
  // Put back once the device run is over, so that later tests start on a 32-bit desktop again.
  D3D9TestSetDesktopFormat(D3DFMT_X8R8G8B8);
  Start(false, 16);
  const std::vector<uint32_t> software = RunScene(false, this);
  int exact = 0, worst = 0;
  for (size_t i = 0; i < device.size(); ++i) {
    if (device[i] == software[i]) ++exact;
    for (int s = 0; s < 24; s += 8)
      worst = std::max(worst, std::abs(static_cast<int>((device[i] >> s) & 0xFF) - static_cast<int>((software[i] >> s) & 0xFF)));
  }
  std::printf("16-bit screens: %d of %zu pixels equal, largest channel difference %d\n", exact, device.size(), worst);
  // 98 percent of 307200 is 301056, so at most 6144 pixels may differ.
  EXPECT_GE(exact, static_cast<int>(device.size() * 98 / 100));
  // A 5-bit step is about 8 of 255, so red and blue may be off by one step but not by two.
  EXPECT_LE(worst, 12);
}

}  // namespace

namespace {

// Subtraction drawn on a background, with the blend operation or by its emulation.
std::vector<uint32_t> SubtractScene(int background, int sprite) {
  EraseDrawScreen(nullptr);
  ChangeBlendMode(0, 0);
  // The background covers 200 x 100 pixels and all three sprites lie within it, so there is colour
  // to subtract from. They are drawn plain, at twice the size and as a turned quadrilateral.
  EXPECT_EQ(DrawGraphInRect(0, 0, 200, 100, background, 0), 0);
  ChangeBlendMode(3, 180);
  EXPECT_EQ(DrawGraphAt(10, 10, sprite, 1), 0);
  EXPECT_EQ(DrawGraphInRect(60, 20, 124, 84, sprite, 1), 0);
  EXPECT_EQ(DrawGraphQuadF(150, 10, 190, 20, 180, 60, 140, 50, sprite, 1), 0);
  ChangeBlendMode(0, 0);
  return ReadScreen(640, 480);
}

TEST_F(GraphLibrary, SubtractionWithoutTheBlendOperationIsEmulated) {
  Start(true);
  BASEIMAGE back = MakeImage(100, 50, false, Pattern);
  BASEIMAGE spriteImage = MakeImage(32, 32, true, [](int x, int y) {
    return static_cast<uint32_t>((x * 8) << 24 | 0x60 << 16 | (y * 4) << 8 | 0x30);
  });
  const int background = CreateGraphFromBaseImage(&back, nullptr);
  const int sprite = CreateGraphFromBaseImage(&spriteImage, nullptr);
  ASSERT_GE(background, 0);
  ASSERT_GE(sprite, 0);
  ASSERT_EQ(GD().caps.nativeBlendOp, 1);
  const std::vector<uint32_t> native = SubtractScene(background, sprite);
  // Clearing the capability flag on the running device sends the same scene through the emulation;
  // it is restored straight after.
  GD().caps.nativeBlendOp = 0;
  const std::vector<uint32_t> emulated = SubtractScene(background, sprite);
  GD().caps.nativeBlendOp = 1;
  int differing = 0, worst = 0;
  for (size_t i = 0; i < native.size(); ++i) {
    if (native[i] != emulated[i]) ++differing;
    for (int s = 0; s < 24; s += 8)
      worst = std::max(worst, std::abs(static_cast<int>((native[i] >> s) & 0xFF) - static_cast<int>((emulated[i] >> s) & 0xFF)));
  }
  // Inverting twice is exact on bytes; the image added in between rounds once, as subtracting does.
  EXPECT_LE(worst, 1) << differing << " pixels differ";
  // Screen pixel (20, 20) shows background texel (10, 10) because of the double size. If it were
  // unchanged, the two scenes could agree merely because nothing was subtracted.
  EXPECT_NE(native[20 * 640 + 20], Pattern(10, 10) & 0xFFFFFF) << "the subtraction shows";
  FreeBaseImage(&back);
  FreeBaseImage(&spriteImage);
}

}  // namespace

namespace {

TEST_F(GraphLibrary, DeletingTheGraphDrawnIntoHandsDrawingBackToTheScreen) {
  for (int hardware = 1; hardware >= 0; --hardware) {
    Start(hardware == 1);
    SetGraphDrawable(1);
    const int target = MakeGraph(32, 32);
    SetGraphDrawable(0);
    BASEIMAGE image = MakeImage(8, 8, false, Pattern);
    const int g = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SelectDrawScreen(target), 0);
    // Deleted while it is still selected, and no SelectDrawScreen follows: the erase and draw
    // below must reach the screen by themselves.
    EXPECT_EQ(DeleteGraph(target), 0);
    EraseDrawScreen(nullptr);
    EXPECT_EQ(DrawGraphAt(2, 3, g, 0), 0);
    EXPECT_EQ(ReadScreen(640, 480)[3 * 640 + 2], Pattern(0, 0) & 0xFFFFFF) << "hardware " << hardware;
    FreeBaseImage(&image);
    EndLibrary();
  }
}

}  // namespace

namespace {

// Pseudo-random arguments to every draw function in both modes: nothing may fault, and the
// results are 0 or -1 only.
TEST_F(GraphLibrary, RandomArgumentsNeverFault) {
  for (int hardware = 1; hardware >= 0; --hardware) {
    Start(hardware == 1);
    SetGraphMaxTextureSize(16);
    BASEIMAGE image = MakeImage(40, 24, true, Pattern);
    const int g = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_GE(g, 0);
    // The seed is reset for each mode, so both get the same sequence on every run.
    uint32_t state = 2024;
    auto next = [&] {
      // A linear congruential generator; its lowest bits repeat quickly, so they are shifted out.
      // The result lies between -400 and 999, which puts draws off the screen on both sides.
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 8) % 1400) - 400;
    };
    auto nextF = [&] { return static_cast<float>(next()) + static_cast<float>(next() % 7) * 0.13f; };
    for (int i = 0; i < 140; ++i) {
      // 7 functions and 16 modes share no factor, so 112 draws in a row meet every pairing, and
      // 140 are made.
      ChangeBlendMode(i % 16, i % 256);
      int r = 0;
      switch (i % 7) {
        case 0: r = DrawGraphAt(next(), next(), g, i & 1); break;
        case 1: r = DrawGraphInRect(next(), next(), next(), next(), g, i & 1); break;
        case 2: r = DrawGraphInRectF(nextF(), nextF(), nextF(), nextF(), g, i & 1); break;
        case 3: r = DrawGraphMirrored(next(), next(), g, i & 1); break;
        // Dividing by 10 gives -40 to 99, so regions with negative sizes or reaching past the 40 x
        // 24 graph occur too.
        case 4: r = DrawGraphRegion(next(), next(), next() / 10, next() / 10, next() / 10, next() / 10, g, i & 1, i & 2); break;
        case 5:
          r = DrawGraphRegionInRectF(nextF(), nextF(), nextF(), nextF(), next() / 20, next() / 20, next() / 20,
                                     next() / 20, g, i & 1);
          break;
        default:
          r = DrawGraphQuadF(nextF(), nextF(), nextF(), nextF(), nextF(), nextF(), nextF(), nextF(), g, i & 1);
          break;
      }
      EXPECT_TRUE(r == 0 || r == -1);
    }
    ChangeBlendMode(0, 0);
    // Reading the screen makes sure that draws still queued are carried out before the library
    // ends.
    ReadScreen(640, 480);
    FreeBaseImage(&image);
    EndLibrary();
  }
}

}  // namespace
