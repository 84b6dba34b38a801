// Graphs from every image format the readers take, loaded from disk and from a KYA archive
// (files made by ImageMagick at test time), drawn plain, stretched, rotated, mirrored, clipped
// and in each of the 16 blend modes; the archive's graphs draw as the disk's, and software
// mode draws the same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/kya_writer.h"
#include "graph_test_support.h"
#include "kylib/graph.h"
#include "kylib/graphics.h"

namespace {

constexpr int kW = 48, kH = 40;
const char* const kFormats[] = {"png", "jpg", "bmp", "tga", "dds"};

uint32_t Source(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>(x * 5) << 16 | static_cast<uint32_t>(y * 6) << 8 |
         static_cast<uint32_t>(((x / 8 + y / 8) & 1) ? 200 : 30);
}

std::vector<uint32_t> ReadScreen() { return graph_test::ReadScreen(640, 480); }

class GraphFormats : public graph_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (std::system("test -x /usr/bin/convert") != 0) GTEST_SKIP() << "ImageMagick's convert is missing";
    // The source as a 24-bit BMP, then every format converted from it.
    image_test::BmpFields layout;
    layout.width = kW;
    layout.height = -kH;
    layout.bitCount = 24;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint32_t c = Source(x, y);
        layout.pixels.push_back(static_cast<uint8_t>(c));
        layout.pixels.push_back(static_cast<uint8_t>(c >> 8));
        layout.pixels.push_back(static_cast<uint8_t>(c >> 16));
      }
    }
    const image_test::Bytes bmp = image_test::WriteBmp(layout);
    ASSERT_EQ(std::system("mkdir -p disk archive src"), 0);
    FILE* f = std::fopen("src/source.bmp", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bmp.data(), 1, bmp.size(), f);
    std::fclose(f);
    const std::string convert = "/usr/bin/convert src/source.bmp ";
    ASSERT_EQ(std::system((convert + "disk/pic.png").c_str()), 0);
    ASSERT_EQ(std::system((convert + "-quality 95 disk/pic.jpg").c_str()), 0);
    ASSERT_EQ(std::system((convert + "BMP3:disk/pic.bmp").c_str()), 0);
    // The TGA by the tests' own writer: this ImageMagick stores its rows top first while its
    // header says bottom first.
    image_test::TgaSpec tga;
    tga.width = kW;
    tga.height = kH;
    tga.depth = 24;
    tga.data = layout.pixels;
    const image_test::Bytes tgaFile = image_test::WriteTga(tga);
    FILE* t = std::fopen("disk/pic.tga", "wb");
    ASSERT_NE(t, nullptr);
    std::fwrite(tgaFile.data(), 1, tgaFile.size(), t);
    std::fclose(t);
    ASSERT_EQ(std::system((convert + "-define dds:compression=dxt1 -define dds:mipmaps=0 disk/pic.dds").c_str()), 0);
    std::string error;
    ASSERT_TRUE(ArchivePackDirectory("disk", "archive/pics.kya", ArchiveWriteOptions{}, &error)) << error;
    ResetGraphSettingsToDefault();
  }
  void Start(bool hardware) {
    ChangeWindowMode(1);
    SetLeaveOutSound(1);
    SetScreenMode(640, 480, 32);
    SetUseHardware(hardware ? 1 : 0);
    ASSERT_EQ(StartLibrary(), 0);
    ChangeVSyncWait(0);
    ASSERT_EQ(SelectDrawScreen(KY_SCREEN_BACK), 0);
  }
  void TearDown() override {
    EndLibrary();
    SetUseHardware(1);
    SetScreenMode(0, 0, 0);
    LibraryTest::TearDown();
  }
  // Every format drawn in every way and blend mode; the screen afterwards.
  std::vector<uint32_t> DrawEverything(const std::string& folder) {
    int graphs[5];
    for (int i = 0; i < 5; ++i) {
      graphs[i] = LoadGraph((folder + "/pic." + kFormats[i]).c_str());
      EXPECT_GE(graphs[i], 0) << folder << " " << kFormats[i];
    }
    EraseDrawScreen(nullptr);
    for (int i = 0; i < 5; ++i) {
      const int g = graphs[i], x = i * 120;
      EXPECT_EQ(DrawGraphAt(x, 0, g, 0), 0);
      EXPECT_EQ(DrawGraphInRect(x, 50, x + 96, 130, g, 0), 0);
      EXPECT_EQ(DrawGraphMirrored(x + 60, 0, g, 0), 0);
      // A quarter turn: corners on whole pixels.
      EXPECT_EQ(DrawGraphQuadF(x + 40.0f, 140, x + 40.0f, 188, x, 188, x, 140, g, 0), 0);
      EXPECT_EQ(DrawGraphAt(-20 + i * 7, 460, g, 0), 0);  // clipped at the left and bottom
      for (int mode = 0; mode < 16; ++mode) {
        ChangeBlendMode(mode, 160);
        EXPECT_EQ(DrawGraphRegion(x + (mode % 4) * 24, 200 + (mode / 4) * 24, 8, 8, 22, 22, g, 1, mode & 1), 0);
      }
      ChangeBlendMode(0, 0);
    }
    return ReadScreen();
  }
};

TEST_F(GraphFormats, EveryFormatFromDiskAndArchiveDrawsTheSame) {
  Start(true);
  const std::vector<uint32_t> disk = DrawEverything("disk");
  // With the folder gone, its archive stands for it.
  ASSERT_EQ(std::system("mv disk disk_moved"), 0);
  const std::vector<uint32_t> archive = DrawEverything("archive/pics");
  EXPECT_TRUE(disk == archive);
  // The lossless formats show the source exactly, JPEG and DXT1 within their losses.
  const int tolerance[5] = {0, 24, 0, 0, 40};
  for (int i = 0; i < 5; ++i) {
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t got = disk[static_cast<size_t>(y) * 640 + i * 120 + x], want = Source(x, y) & 0xFFFFFF;
        for (int s = 0; s < 24; s += 8)
          worst = std::max(worst, std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)));
      }
    EXPECT_LE(worst, tolerance[i]) << kFormats[i];
  }
  ASSERT_EQ(std::system("mv disk_moved disk"), 0);
}

TEST_F(GraphFormats, SoftwareModeDrawsTheSameProgram) {
  Start(true);
  const std::vector<uint32_t> device = DrawEverything("disk");
  EndLibrary();
  Start(false);
  ASSERT_EQ(GetHardwareMode(), 0);
  const std::vector<uint32_t> software = DrawEverything("disk");
  int differing = 0;
  for (size_t i = 0; i < device.size(); ++i)
    if (device[i] != software[i] && differing++ < 8)
      ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640 << ": device " << std::hex << device[i] << ", software "
                    << software[i];
}

}  // namespace
