// The PngSuite: every image loads with the pixels of its reference (after the reader's own
// conversion), every BMP copy made by another program likewise, and every corrupt file is
// refused with a log line.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_test_util.h"

using namespace image_test;

namespace {

// The fixtures folder beside the project, or KYLIB_FIXTURES_DIR from the environment (for a
// checkout elsewhere).
const std::string kSuite =
    std::string(std::getenv("KYLIB_FIXTURES_DIR") ? std::getenv("KYLIB_FIXTURES_DIR") : KYLIB_FIXTURES_DIR) + "/pngsuite";

bool HaveSuite() {
  DIR* d = opendir((kSuite + "/png").c_str());
  if (!d) return false;
  closedir(d);
  return true;
}

std::vector<std::string> Files(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The [r, g, b, a, ...] array of a reference file.
std::vector<int> ReadReference(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> values;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// The reference of an image as 8-bit values: most 16-bit sources have a rounded 8-bit copy
// beside them; for the others the high byte of each 16-bit value is taken, as the reader does.
std::vector<int> Reference8(const std::string& stem, bool* rounded) {
  std::ifstream probe(kSuite + "/json/" + stem + "_to8.json");
  *rounded = static_cast<bool>(probe);
  std::vector<int> ref = ReadReference(kSuite + "/json/" + stem + (probe ? "_to8.json" : ".json"));
  if (!probe && std::any_of(ref.begin(), ref.end(), [](int v) { return v > 255; }))
    for (int& v : ref) v >>= 8;
  return ref;
}

// Compares every pixel; alpha only when the image keeps it, colour only where the reference
// is not fully transparent when skipClear is set. Returns the largest difference.
int Compare(BASEIMAGE* image, const std::vector<int>& ref, const std::string& what, int tolerance, bool skipClear) {
  const size_t count = static_cast<size_t>(image->width) * image->height;
  EXPECT_EQ(ref.size(), count * 4) << what;
  if (ref.size() != count * 4) return 255;
  const bool alpha = image->format.alphaWidth != 0 && image->format.pixelBytes != 1;
  int worst = 0;
  int reported = 0;
  for (size_t i = 0; i < count; ++i) {
    Rgba p = PixelOf(image, static_cast<int>(i % image->width), static_cast<int>(i / image->width));
    const int got[4] = {p.r, p.g, p.b, p.a};
    if (skipClear && ref[i * 4 + 3] == 0) continue;
    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
      int d = std::abs(got[c] - ref[i * 4 + c]);
      worst = std::max(worst, d);
      if (d > tolerance && reported++ < 3)
        ADD_FAILURE() << what << ": pixel " << i << " channel " << c << " is " << got[c] << ", reference "
                      << ref[i * 4 + c];
    }
  }
  return worst;
}

TEST(PngSuite, EveryImageMatchesItsReference) {
  if (!HaveSuite()) GTEST_SKIP() << "no PngSuite in " << kSuite;
  int checked = 0, worstRounded = 0;
  for (const std::string& name : Files(kSuite + "/png", ".png")) {
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    Loaded l;
    LoadBytes(ReadFile(kSuite + "/png/" + name), &l);
    ASSERT_EQ(l.result, 0);
    // 8-bit sources match exactly; 16-bit ones keep the high byte of each sample, which is
    // up to 1 below a rounded 8-bit copy.
    bool rounded;
    std::vector<int> ref = Reference8(Stem(name), &rounded);
    int worst = Compare(&l.image, ref, name, rounded ? 1 : 0, false);
    if (rounded) worstRounded = std::max(worstRounded, worst);
    ++checked;
  }
  EXPECT_EQ(checked, 161);
  std::printf("PngSuite: %d images; largest difference from a rounded 8-bit reference: %d\n", checked, worstRounded);
}

TEST(PngSuite, EveryBmpCopyMatchesTheReference) {
  if (!HaveSuite()) GTEST_SKIP() << "no PngSuite in " << kSuite;
  int checked = 0;
  for (const std::string& name : Files(kSuite + "/bmp", ".bmp")) {
    SCOPED_TRACE(name);
    Loaded l;
    LoadBytes(ReadFile(kSuite + "/bmp/" + name), &l);
    ASSERT_EQ(l.result, 0);
    // The copies are 32-bit bit-field bitmaps, redrawn as 24-bit images: the colour is
    // compared, not the alpha. The other program stored fully transparent pixels as black, so
    // their colour is not compared; 16-bit sources as above.
    bool rounded;
    std::vector<int> ref = Reference8(Stem(name), &rounded);
    Compare(&l.image, ref, name, rounded ? 1 : 0, true);
    ++checked;
  }
  EXPECT_EQ(checked, 161);
}

TEST(PngSuite, CorruptFilesAreRefusedWithALogLine) {
  if (!HaveSuite()) GTEST_SKIP() << "no PngSuite in " << kSuite;
  int checked = 0;
  for (const std::string& name : Files(kSuite + "/png", ".png")) {
    if (name[0] != 'x') continue;
    SCOPED_TRACE(name);
    LogCapture log;
    const int before = LiveBlocks();
    Bytes bytes = ReadFile(kSuite + "/png/" + name);
    BASEIMAGE image{};
    EXPECT_EQ(LoadImageFromMemory(bytes.data(), static_cast<int>(bytes.size()), &image, 0), -1);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_NE(log.Text().find("Load Image Error"), std::string::npos);
    ++checked;
  }
  EXPECT_EQ(checked, 14);
}

}  // namespace
