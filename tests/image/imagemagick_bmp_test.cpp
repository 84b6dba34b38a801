// BMP files written by another program (ImageMagick, when it is installed): every layout it
// writes loads with the colours of the image it was made from.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "image_test_util.h"

using namespace image_test;

namespace {

// Writes a generated image as PNG, lets the convert program turn it into several BMP variants, and
// loads each one back to compare it with the generated pixels. The header of every output is
// checked before loading, so a variant that came out in another layout fails instead of testing
// the wrong reader path. All files live in a temporary folder that is emptied and removed at the
// end. Without the program at this path the test is skipped.
const char kConvert[] = "/usr/bin/convert";

// True only if the shell ran and exited normally with status 0. WEXITSTATUS has a meaning only
// after WIFEXITED, hence the order.
bool RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ImageMagickBmp, EveryLayoutLoads) {
  if (access(kConvert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
  // The source: a 13 x 7 image of 16 colours (odd sizes make every row padded).
  const int w = 13, h = 7;
  const std::vector<uint32_t> colours = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x123456, 0xFEDCBA,
                                         0x7F00FF, 0x00C0C0, 0xC0C000, 0x402010, 0x102040, 0xF0F0F0, 0x0F0F0F, 0x996633};
  PngDescription desc;
  desc.width = w;
  desc.height = h;
  desc.colorType = 2;
  for (int i = 0; i < w * h; ++i) {
    // 7 and 16 share no factor, so the 13 pixels of a row all differ, and i / w shifts the pattern
    // from row to row. Pixel 13 starts row 1 with colour (91 + 1) % 16 = 12.
    uint32_t c = colours[(i * 7 + i / w) % colours.size()];
    desc.rows.push_back(static_cast<uint8_t>(c >> 16));
    desc.rows.push_back(static_cast<uint8_t>(c >> 8));
    desc.rows.push_back(static_cast<uint8_t>(c));
  }
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char folder[] = "/tmp/kylib_image_bmpXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string source = std::string(folder) + "/source.png";
  {
    Bytes png = WritePng(desc);
    // The temporary stream is closed at the end of this statement, so the PNG is complete before
    // the command reads it.
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
  struct Case {
    const char* options;
    int bitCount, compression, headerSize;
    int tolerance;  // 16-bit layouts keep 5 or 6 bits of each channel
  };
  const Case cases[] = {
      {"-type palette BMP3:", 4, 0, 40, 0},
      {"-type palette BMP2:", 4, 0, 12, 0},
      {"-type palette BMP:", 4, 0, 124, 0},
      {"-type palette -compress RLE BMP3:", 8, 1, 40, 0},
      {"-type palette -compress RLE BMP:", 8, 1, 124, 0},
      {"-type truecolor BMP3:", 24, 0, 40, 0},
      {"-type truecolor BMP2:", 24, 0, 12, 0},
      {"-define bmp:subtype=RGB565 BMP:", 16, 3, 124, 8},
      {"-define bmp:subtype=RGB555 BMP:", 16, 3, 124, 8},
  };
  // All conversions at once (the program is slow to start).
  auto outPath = [&](int i) { return std::string(folder) + "/out" + std::to_string(i) + ".bmp"; };
  // Each conversion runs in the background and the final wait holds the shell until all are done.
  // A plain wait returns 0 whatever the jobs returned, so a missing output is only noticed at the
  // size check below.
  std::string command;
  for (size_t i = 0; i < std::size(cases); ++i)
    command += std::string(kConvert) + " " + source + " " + cases[i].options + outPath(static_cast<int>(i)) +
               " 2>/dev/null & ";
  command += "wait";
  ASSERT_TRUE(RunCommand(command)) << command;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = outPath(index++);
    Bytes bmp = ReadAll(out);
    std::remove(out.c_str());
    ASSERT_GE(bmp.size(), 30u);
    // The layout is the one asked for, so that each reader path is covered.
    const uint32_t headerSize = Le32Of(bmp, 14);
    EXPECT_EQ(static_cast<int>(headerSize), c.headerSize);
    // The info header starts at byte 14. Its 12-byte form has 16-bit sizes, which puts the bit
    // count at 24 instead of 28, and it has no compression field.
    const int bitCount = headerSize == 12 ? bmp[24] : bmp[28];
    EXPECT_EQ(bitCount, c.bitCount);
    if (headerSize != 12) {
      EXPECT_EQ(static_cast<int>(Le32Of(bmp, 30)), c.compression);
    }
    Loaded l;
    LoadBytes(bmp, &l);
    ASSERT_EQ(l.result, 0);
    ASSERT_EQ(l.image.width, w);
    ASSERT_EQ(l.image.height, h);
    for (int i = 0; i < w * h; ++i) {
      Rgba p = PixelOf(&l.image, i % w, i / w);
      const int expected[3] = {desc.rows[i * 3], desc.rows[i * 3 + 1], desc.rows[i * 3 + 2]};
      const int got[3] = {p.r, p.g, p.b};
      for (int ch = 0; ch < 3; ++ch) ASSERT_LE(std::abs(got[ch] - expected[ch]), c.tolerance) << "pixel " << i;
    }
  }
  std::remove(source.c_str());
  // rmdir only removes an empty folder, so the outputs and the source must be gone by now.
  rmdir(folder);
}

}  // namespace
