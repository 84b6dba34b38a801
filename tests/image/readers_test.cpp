// The image readers on files the tests write, the reader table and the loading entry points.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "image_test_util.h"
#include "platform/d3d9/d3d9_formats.h"

using namespace image_test;

namespace {

// Builds long code streams from a short unit: {1, 1, 0, 0} repeated 100 times gives 400 bytes.
// With times 0 the result is empty.
Bytes Repeat(std::initializer_list<uint8_t> unit, int times) {
  Bytes b;
  for (int i = 0; i < times; ++i) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

// Every reader refusal of broken data: -1, one log line, nothing left allocated.
void ExpectRefused(const Bytes& bytes, const char* what, bool logged = true) {
  SCOPED_TRACE(what);
  LogCapture log;
  // Counted before the load and compared after it, so a block that a reader made before it gave up
  // shows as a difference.
  const int before = LiveBlocks();
  BASEIMAGE image{};
  EXPECT_EQ(LoadImageFromMemory(bytes.data(), static_cast<int>(bytes.size()), &image, 0), -1);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(LiveBlocks(), before);
  // With logged false the text of the log is left unchecked. The TGA tests use this for files that
  // the reader does not take as its own, where no reader line is expected.
  if (logged) {
    EXPECT_NE(log.Text().find("Load Image Error"), std::string::npos) << log.Text();
  }
}

// ---- BMP ----------------------------------------------------------------------------------

TEST(BmpReader, Layouts) {
  struct Case {
    const char* name;
    BmpFields desc;
    // Bytes per pixel and pitch describe the loaded image, not the file: a 4-bit bitmap arrives
    // with one byte per pixel, a 1-bit one with three.
    int bytesPerPixel;
    int pitch;
    std::vector<Rgba> expected;  // row by row from the top
  };
  // Fields not named here keep the defaults of BmpFields. A negative height makes the file
  // top-down, so its first row is also the first expected row.
  auto desc = [](int w, int h, int bits, uint32_t compression, std::vector<uint32_t> palette, Bytes pixels) {
    BmpFields s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.compression = compression;
    s.palette = std::move(palette);
    s.pixels = std::move(pixels);
    return s;
  };
  // The entries are 0xRRGGBB, so index 1 is red, 2 green and 3 blue in the expected lists below.
  const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // Pixels are stored blue first, and rows run from the bottom up unless the height is negative.
  // In the first case 6 bytes of pixels are padded to 8, and {7, 8, 9} opens the second file row,
  // which makes {9, 8, 7} the top left pixel. In the RLE8 case {3, 1} is a run of three reds, {0,
  // 0} ends the row, {0, 3, 2, 3, 2, 0} is three literal indices with a padding byte, and {0, 1}
  // ends the bitmap. RLE4 {4, 0x13} alternates its two nibbles: 1, 3, 1, 3.
  std::vector<Case> cases = {
      {"24 bit bottom-up keeps the file pitch", desc(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
       3, 8, {{9, 8, 7, 0}, {12, 11, 10, 0}, {3, 2, 1, 0}, {6, 5, 4, 0}}},
      {"24 bit top-down", desc(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), 3, 4, {{3, 2, 1, 0}, {6, 5, 4, 0}}},
      {"32 bit keeps alpha", desc(1, 1, 32, 0, {}, {1, 2, 3, 0x80}), 4, 4, {{3, 2, 1, 0x80}}},
      {"8 bit palette", desc(3, 1, 8, 0, pal, {3, 1, 2, 0}), 1, 4, {{0, 0, 255, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}}},
      {"4 bit into bytes", desc(3, 1, 4, 0, pal, {0x31, 0x20, 0, 0}), 1, 4, {{0, 0, 255, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}}},
      {"RLE8", desc(3, 2, 8, 1, pal, {3, 1, 0, 0, 0, 3, 2, 3, 2, 0, 0, 1}), 1, 4,
       {{0, 255, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}}},
      {"RLE4", desc(4, 1, 4, 2, pal, {4, 0x13, 0, 1}), 1, 4,
       {{255, 0, 0, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}}},
      {"1 bit redrawn in 24 bits", desc(3, 1, 1, 0, {0x000000, 0x123456}, {0xA0, 0, 0, 0}), 3, 12,
       {{0x12, 0x34, 0x56, 0}, {0, 0, 0, 0}, {0x12, 0x34, 0x56, 0}}},
      {"16 bit 555 redrawn", desc(2, 1, 16, 0, {}, {0x00, 0x7C, 0xE0, 0x03}), 3, 8, {{255, 0, 0, 0}, {0, 255, 0, 0}}},
  };
  // Compression 3 takes the channel layout from the masks. The little-endian words are 0xF800,
  // full red under the first mask, and 0x001F, full blue under the third.
  BmpFields fields = desc(2, 1, 16, 3, {}, {0x00, 0xF8, 0x1F, 0x00});
  fields.masks[0] = 0xF800;
  fields.masks[1] = 0x7E0;
  fields.masks[2] = 0x1F;
  cases.push_back({"16 bit fields redrawn", fields, 3, 8, {{255, 0, 0, 0}, {0, 0, 255, 0}}});
  // The first pixel is 0x7FFF0000: full red with alpha 0x7F. The expected image has three bytes
  // per pixel, so the alpha of the file is gone after the redraw in spite of the fourth mask.
  BmpFields v5 = desc(2, 1, 32, 3, {}, {0, 0, 0xFF, 0x7F, 0xFF, 0, 0, 0x10});
  v5.headerSize = 124;
  v5.masks[0] = 0xFF0000;
  v5.masks[1] = 0xFF00;
  v5.masks[2] = 0xFF;
  v5.masks[3] = 0xFF000000;
  cases.push_back({"V5 header with bit fields", v5, 3, 8, {{255, 0, 0, 0}, {0, 0, 255, 0}}});
  BmpFields v4pal = desc(2, 1, 8, 0, pal, {2, 3, 0, 0});
  v4pal.headerSize = 108;  // the palette follows the longer header
  cases.push_back({"V4 header keeps its palette", v4pal, 1, 4, {{0, 255, 0, 0}, {0, 0, 255, 0}}});
  // Two entries are stored instead of the 256 that 8 bits can index, and colorsUsed says so. A
  // reader that assumed a full palette would look for the pixels in the wrong place.
  BmpFields fewer = desc(2, 1, 8, 0, {0x101010, 0x202020}, {1, 0, 0, 0});
  fewer.colorsUsed = 2;
  cases.push_back({"palette of fewer entries", fewer, 1, 4, {{0x20, 0x20, 0x20, 0}, {0x10, 0x10, 0x10, 0}}});
  BmpFields shortHeader = desc(2, 1, 8, 0, pal, {1, 2, 0, 0});
  shortHeader.headerSize = 16;  // the palette starts right behind the 16 bytes
  cases.push_back({"16-byte header keeps its palette", shortHeader, 1, 4, {{255, 0, 0, 0}, {0, 255, 0, 0}}});
  BmpFields core = desc(2, 1, 8, 0, {0x0A0B0C, 0x0D0E0F}, {1, 0, 0, 0});
  core.headerSize = 12;
  // The 12-byte header has no field for a colour count, so an 8-bit bitmap carries 256 entries.
  // The two that the pixels use come first and the rest are filled with 0.
  core.palette.resize(256, 0);
  cases.push_back({"12-byte header", core, 1, 4, {{0x0D, 0x0E, 0x0F, 0}, {0x0A, 0x0B, 0x0C, 0}}});
  // One bit per pixel needs just the two entries given. 0x80 is the bits 1, 0, so the entry
  // 0xABCDEF comes first; two 24-bit pixels take 6 bytes, rounded up to a pitch of 8.
  BmpFields core1 = desc(2, 1, 1, 0, {0x000000, 0xABCDEF}, {0x80, 0, 0, 0});
  core1.headerSize = 12;
  cases.push_back({"12-byte header, 1 bit redrawn", core1, 3, 8, {{0xAB, 0xCD, 0xEF, 0}, {0, 0, 0, 0}}});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    LoadBytes(WriteBmp(c.desc), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.format.pixelBytes, c.bytesPerPixel);
    EXPECT_EQ(l.image.pitch, c.pitch);
    const int w = l.image.width;
    // Checked before the loop, because the loop runs over the expected list and turns its index
    // into x and y by the loaded width.
    ASSERT_EQ(static_cast<size_t>(w * l.image.height), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      Rgba p = PixelOf(&l.image, static_cast<int>(i % w), static_cast<int>(i / w));
      // The expected lists write alpha 0 for images of fewer than four bytes per pixel, so
      // whatever PixelOf gives as alpha there is left out of the comparison.
      if (c.bytesPerPixel != 4) p.a = 0;
      EXPECT_EQ(p, c.expected[i]) << "pixel " << i << ": " << p.r << "," << p.g << "," << p.b << "," << p.a;
    }
  }
}

TEST(BmpReader, AlphaCheck) {
  BmpFields s;
  s.width = 2;
  s.bitCount = 32;
  // Both pixels have alpha 0. With the check off the image still counts as having 8 alpha bits;
  // with it on the reader looks at the values and reports none.
  s.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  for (int check : {0, 1}) {
    SetBmpAlphaCheck(check);
    Loaded l;
    LoadBytes(WriteBmp(s), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.format.alphaWidth, check ? 0 : 8) << check;
  }
  s.pixels[7] = 1;  // one pixel with alpha: A8R8G8B8 even with the check
  Loaded l;
  LoadBytes(WriteBmp(s), &l);
  EXPECT_EQ(l.image.format.alphaWidth, 8);
  // The setting outlives this test, so it goes back to 0 before other bitmaps with zero alpha are
  // loaded.
  SetBmpAlphaCheck(0);
}

TEST(BmpReader, RefusesBrokenFiles) {
  // The cases start from this 2 x 2 bitmap and damage one property, or a pair that belongs
  // together, so a refusal can be traced to that property.
  BmpFields good;
  good.width = 2;
  good.height = 2;
  good.pixels = Bytes(16, 0);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes b = WriteBmp(good);
  cases.push_back({"header cut short", Bytes(b.begin(), b.begin() + 30)});
  BmpFields s = good;
  s.width = 0;
  cases.push_back({"width 0", WriteBmp(s)});
  s = good;
  // INT32_MIN has no positive counterpart in 32 bits, so a reader can't simply negate it to get
  // the row count of a top-down bitmap.
  s.height = INT32_MIN;
  cases.push_back({"most negative height", WriteBmp(s)});
  s = good;
  s.bitCount = 7;
  cases.push_back({"bit count 7", WriteBmp(s)});
  s = good;
  // Two rows of 8 bytes need 16, so this is one byte short.
  s.pixels.resize(15);
  cases.push_back({"pixels shorter than pitch x height", WriteBmp(s)});
  s = good;
  // Both sides are 2^30. Their product is 2^60, which wraps to 0 in 32-bit arithmetic and would
  // then pass a comparison with the file length.
  s.width = 0x40000000;
  s.height = 0x40000000;
  cases.push_back({"pitch x height past 2 GiB", WriteBmp(s)});
  s = good;
  s.width = -5;
  cases.push_back({"negative width", WriteBmp(s)});
  b = WriteBmp(good);
  // Offset 10 of the file header holds the start of the pixels. The value is still positive as a
  // signed 32-bit number, but adding the image size to it would overflow.
  Set32(b, 10, 0x7FFFFFF0);
  cases.push_back({"pixel offset past the end", b});
  b = WriteBmp(good);
  // The info header begins at byte 14, so offset 20 would take header fields for pixels.
  Set32(b, 10, 20);
  cases.push_back({"pixel offset inside the header", b});
  b = WriteBmp(good);
  // Offset 14 holds the size of the info header. 0xFFFFFFF0 is huge as an unsigned number and -16
  // as a signed one; neither may pass.
  Set32(b, 14, 0xFFFFFFF0);
  cases.push_back({"header size", b});
  s = good;
  s.bitCount = 16;
  s.compression = 4;  // JPEG inside a bitmap
  cases.push_back({"other compression", WriteBmp(s)});
  for (const Case& c : cases) ExpectRefused(c.bytes, c.name);
}

TEST(BmpReader, RleIsBoundedOnBothSides) {
  // Runs past the row, deltas past the image, absolute runs past the data: all cut off. Data
  // that runs out after some pixels keeps what it set and says so in the log; data that runs
  // out before any pixel is no image.
  const std::vector<uint32_t> pal = {0x000000, 0xFFFFFF};
  // kComplete loads without the cut-off message, kCut loads with it, and kRefused gives no image.
  enum Outcome { kComplete, kCut, kRefused };
  struct Case {
    const char* name;
    Bytes data;
    int compression;
    Outcome outcome;
  };
  // The image is 3 x 2. In "many rows" the 100 row ends go far beyond it and no end code follows,
  // yet this counts as complete. {0, 200, 1, 1} promises 200 literal indices, has two and has set
  // nothing before, so it is refused. {2, 1, 0, 5, 1} sets two pixels first and then breaks off
  // inside a literal run of five, so it loads as cut. {1, 1, 0, 2, 1} has one pixel and then a
  // delta without its vertical step.
  const Case cases[] = {
      {"long run", {255, 1, 255, 1, 0, 1}, 1, kComplete},
      {"delta far away", {0, 2, 255, 255, 5, 1, 0, 1}, 1, kComplete},
      {"absolute run past the data", {0, 200, 1, 1}, 1, kRefused},
      {"many rows", Repeat({1, 1, 0, 0}, 100), 1, kComplete},
      {"RLE4 absolute run past the data", {0, 255, 0x11}, 2, kRefused},
      {"escape cut", {0}, 1, kRefused},
      {"first row, then nothing", {3, 1, 0, 0}, 1, kCut},
      {"absolute run cut after a run", {2, 1, 0, 5, 1}, 1, kCut},
      {"delta cut", {1, 1, 0, 2, 1}, 1, kCut},
      {"RLE4 rows cut", {3, 0x10, 0, 0}, 2, kCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields s;
    s.width = 3;
    s.height = 2;
    // The two encodings are tied to a depth: compression 1 goes with 8 bits, compression 2 with 4.
    s.bitCount = c.compression == 1 ? 8 : 4;
    s.compression = static_cast<uint32_t>(c.compression);
    s.palette = pal;
    s.pixels = c.data;
    if (c.outcome == kRefused) {
      ExpectRefused(WriteBmp(s), c.name);
      continue;
    }
    LogCapture log;
    Loaded l;
    LoadBytes(WriteBmp(s), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.width, 3);
    EXPECT_EQ(l.image.pitch, 4);
    // Compares two truth values, so the message must be there for a cut image and must be absent
    // for a complete one.
    EXPECT_EQ(log.Text().find("切れています") != std::string::npos, c.outcome == kCut) << log.Text();
  }
}

TEST(BmpReader, RleHeaderLargerThanItsDataIsRefused) {
  // 46000 x 46000 from a few bytes: no code sequence that short reaches the last row, and the
  // reader refuses it before making a block of that size. An image its codes can reach loads.
  struct Case {
    const char* name;
    int width, height, compression;
    Bytes data;
    // True when the codes can reach the last row, even if they leave nearly the whole image unset.
    bool loads;
  };
  // 46000 x 46000 is 2,116,000,000 bytes, just below 2^31, so a 2 GiB limit alone would let it
  // through; the refusal has to come from the length of the codes. The 60000-pixel row has one run
  // of 255. In the last case {0, 2, 1, 199} moves one pixel right and 199 rows on, and {1, 1} sets
  // one white pixel there, in row 199 of 200.
  const Case cases[] = {
      {"RLE8 46000 x 46000", 46000, 46000, 1, {4, 1, 0, 0, 0, 1}, false},
      {"RLE4 46000 x 46000", 46000, 46000, 2, {4, 0x11, 0, 0, 0, 1}, false},
      {"RLE8 wider than its runs", 60000, 1, 1, {255, 1, 0, 1}, false},
      {"RLE8 no pixel data", 4, 4, 1, {}, false},
      {"RLE8 rows reached by a delta", 4, 200, 1, {0, 2, 1, 199, 1, 1, 0, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpFields s;
    s.width = c.width;
    s.height = c.height;
    s.bitCount = c.compression == 1 ? 8 : 4;
    s.compression = static_cast<uint32_t>(c.compression);
    s.palette = {0x000000, 0xFFFFFF};
    s.pixels = c.data;
    const Bytes file = WriteBmp(s);
    if (!c.loads) {
      ExpectRefused(file, c.name);
      continue;
    }
    Loaded l;
    LoadBytes(file, &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(PixelOf(&l.image, 1, 0), (Rgba{255, 255, 255, 0}));  // bottom-up: the last file row
  }
}

// ---- JPEG ---------------------------------------------------------------------------------

TEST(JpegReader, GrayAndColour) {
  // The gray ramp is i * 2 and ends at 254, so it fits a byte without wrapping. The colour image
  // has one uniform colour, so its bytes can be cut to another width and still be a valid picture.
  Bytes gray(16 * 8), rgb(16 * 8 * 3);
  for (int i = 0; i < 16 * 8; ++i) {
    gray[i] = static_cast<uint8_t>(i * 2);
    rgb[i * 3] = 200;
    rgb[i * 3 + 1] = 100;
    rgb[i * 3 + 2] = 20;
  }
  Loaded g;
  LoadBytes(WriteJpeg(16, 8, 1, gray), &g);
  ASSERT_EQ(g.result, 0);
  EXPECT_EQ(g.image.format.pixelBytes, 1);
  EXPECT_EQ(g.image.pitch, 16);
  // JPEG is lossy, so the value is compared with a margin: pixel (5, 3) is sample 53 and was
  // written as 106.
  EXPECT_NEAR(PixelOf(&g.image, 5, 3).r, 2 * (3 * 16 + 5), 6);
  Loaded c;
  // Width 15 is chosen for the pitch check: its rows take 45 bytes, which rounding to four would
  // turn into 48. At width 16 the two would be equal.
  LoadBytes(WriteJpeg(15, 8, 3, Bytes(rgb.begin(), rgb.begin() + 15 * 8 * 3)), &c);
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.image.format.pixelBytes, 3);
  EXPECT_EQ(c.image.pitch, 45);  // width x components, not rounded
  Rgba p = PixelOf(&c.image, 7, 4);
  EXPECT_NEAR(p.r, 200, 4);
  EXPECT_NEAR(p.g, 100, 4);
  EXPECT_NEAR(p.b, 20, 4);
}

TEST(JpegReader, TruncatedDataEndsTheImageAndBrokenDataIsRefused) {
  Bytes rgb(64 * 64 * 3);
  // Scrambled values compress badly, which gives a long scan; the cut at two thirds of the file
  // then falls well behind the headers.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  Bytes jpeg = WriteJpeg(64, 64, 3, rgb);
  {
    // The source supplies an end marker: the rows decoded so far stay, with a log line.
    LogCapture log;
    Loaded cut;
    LoadBytes(Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), &cut);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.image.height, 64);
    EXPECT_NE(log.Text().find("JPEG : データが途中で切れています"), std::string::npos) << log.Text();
  }
  {
    LogCapture log;
    Loaded whole;
    LoadBytes(jpeg, &whole);
    EXPECT_EQ(whole.result, 0);
    EXPECT_EQ(log.Text().find("切れています"), std::string::npos) << log.Text();
  }
  // A start marker and a frame header whose length of 2 covers just the length field itself,
  // leaving no room for size or components.
  ExpectRefused(Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x00}, "frame header cut");
  // The first 20 bytes are the start marker and the JFIF header, so no table and no frame header
  // is left.
  ExpectRefused(Bytes(jpeg.begin(), jpeg.begin() + 20), "tables cut");
  // This file is complete and decodable; it is refused for its four components.
  Bytes cmyk(8 * 8 * 4, 50);
  ExpectRefused(WriteJpeg(8, 8, 4, cmyk), "CMYK");
}

TEST(JpegReader, FileWithoutACompleteRowIsRefused) {
  // Headers that claim 4000 x 4000 and a few bytes of the scan: nothing of the image is in the
  // file, which must not load as a full grey image.
  Bytes rgb(16 * 16 * 3, 90);
  Bytes jpeg = WriteJpeg(16, 16, 3, rgb);
  size_t sof = 0, sos = 0;
  // Finds the first frame header (FF C0) and the first scan header (FF DA). Zero stands for not
  // found, which works because a JPEG begins with its start marker and neither can be at offset 0.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0 && !sof) sof = i;
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && !sos) sos = i;
  }
  ASSERT_NE(sof, 0u);
  ASSERT_NE(sos, 0u);
  // A frame header holds the marker, a 2-byte length and a precision byte, so height and width
  // follow at offsets 5 and 7, high byte first: 0x0FA0 is 4000.
  Bytes big = jpeg;
  big[sof + 5] = 0x0F;  // height 4000
  big[sof + 6] = 0xA0;
  big[sof + 7] = 0x0F;  // width 4000
  big[sof + 8] = 0xA0;
  // The length of the scan header counts its own two bytes but not the marker. With three
  // components it is 12, so the compressed data starts at sos + 14.
  const size_t scanStart = sos + 2 + (static_cast<size_t>(big[sos + 2]) << 8 | big[sos + 3]);
  big.resize(scanStart + 8);
  ExpectRefused(big, "4000 x 4000 with 8 bytes of scan");
  // The same cut in the real size: the first rows are not complete either.
  Bytes small(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scanStart) + 2);
  // Here the claimed size is true, so the refusal can't come from a size check: it depends on no
  // row having been decoded.
  ExpectRefused(small, "16 x 16 with 2 bytes of scan");
}

// ---- PNG ----------------------------------------------------------------------------------

TEST(PngReader, ResultFormats) {
  struct Case {
    const char* name;
    PngDescription desc;
    // alphaWidth is that of the loaded image. A palette image without transparency stays at one
    // byte per pixel; with transparency it becomes 32-bit.
    int pixelBytes, alphaWidth;
    Rgba first;  // pixel (0, 0) as read back
  };
  // Makes images of two pixels in one row; palette and trns stay empty unless a case gives them.
  auto png = [](int type, int depth, Bytes rows, std::vector<uint32_t> palette = {}, Bytes trns = {}) {
    PngDescription s;
    s.width = 2;
    s.height = 1;
    s.colorType = type;
    s.bitDepth = depth;
    s.rows = std::move(rows);
    s.palette = std::move(palette);
    s.trns = std::move(trns);
    return s;
  };
  // Packed samples start at the high bits: 0x40 at 2 bits is index 1, then 0. Gray is scaled to
  // the full range, so 5 of 15 becomes 0x55 and 1 of 1 becomes 255. The transparency bytes {255,
  // 7} belong to palette entries 0 and 1, so the first pixel, index 1, gets alpha 7. For plain
  // colour, {0, 1, 0, 2, 0, 3} names the colour 1, 2, 3, and the first pixel, which has it, gets
  // alpha 0.
  const Case cases[] = {
      {"palette", png(3, 8, {1, 0}, {0x102030, 0x405060}), 1, 0, {0x40, 0x50, 0x60, 0}},
      {"palette of 2 bits", png(3, 2, {0x40}, {0x102030, 0x405060}), 1, 0, {0x40, 0x50, 0x60, 0}},
      {"palette with transparency", png(3, 8, {1, 0}, {0x102030, 0x405060}, {255, 7}), 4, 8, {0x40, 0x50, 0x60, 7}},
      {"colour", png(2, 8, {1, 2, 3, 4, 5, 6}), 3, 0, {1, 2, 3, 0}},
      {"colour of 16 bits keeps the high bytes", png(2, 16, {1, 0xFF, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0}), 3, 0, {1, 2, 3, 0}},
      {"colour with alpha", png(6, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 4, 8, {1, 2, 3, 4}},
      {"colour with a transparent colour", png(2, 8, {1, 2, 3, 4, 5, 6}, {}, {0, 1, 0, 2, 0, 3}), 4, 8, {1, 2, 3, 0}},
      {"gray", png(0, 8, {9, 10}), 1, 0, {9, 9, 9, 0}},
      {"gray of 1 bit is expanded", png(0, 1, {0x80}), 1, 0, {255, 255, 255, 0}},
      {"gray of 4 bits is expanded", png(0, 4, {0x50}), 1, 0, {0x55, 0x55, 0x55, 0}},
      // Gray and alpha: a 16-bit image whose alpha byte is filler (the alpha is not kept).
      {"gray and alpha", png(4, 8, {9, 99, 10, 100}), 2, 0, {9, 9, 9, 0}},
      {"gray with a transparent value", png(0, 8, {9, 10}, {}, {0, 9}), 2, 0, {9, 9, 9, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = WritePng(c.desc);
    // WritePng returns nothing when libpng reports an error. Stopping here keeps a failure of the
    // fixture from looking like one of the reader.
    ASSERT_FALSE(file.empty());
    Loaded l;
    LoadBytes(file, &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.format.pixelBytes, c.pixelBytes);
    EXPECT_EQ(l.image.format.alphaWidth, c.alphaWidth);
    Rgba p = PixelOf(&l.image, 0, 0);
    if (c.pixelBytes == 1) p.a = 0;  // palette entries carry alpha byte 0
    EXPECT_EQ(p, c.first) << p.r << "," << p.g << "," << p.b << "," << p.a;
  }
  // The gray-and-alpha layout: gray in the low byte, the high byte filler.
  Loaded l;
  LoadBytes(WritePng(png(4, 8, {9, 99, 10, 100})), &l);
  ASSERT_EQ(l.result, 0);
  // The masks show where a sample lies within the 16-bit pixel, which the colour read back above
  // does not tell.
  EXPECT_EQ(l.image.format.fillerMask, 0xFF00u);
  EXPECT_EQ(l.image.format.redMask, 0xFFu);
}

TEST(PngReader, InterlacedEqualsPlain) {
  PngDescription s;
  // Neither 13 nor 11 is a multiple of 8, so the interlace pattern is cut off at the right and
  // bottom edges.
  s.width = 13;
  s.height = 11;
  s.colorType = 2;
  s.rows.resize(13 * 11 * 3);
  for (size_t i = 0; i < s.rows.size(); ++i) s.rows[i] = static_cast<uint8_t>(i * 7);
  Loaded plain, interlaced;
  LoadBytes(WritePng(s), &plain);
  s.interlace = true;
  LoadBytes(WritePng(s), &interlaced);
  ASSERT_EQ(plain.result, 0);
  ASSERT_EQ(interlaced.result, 0);
  // Rows are found by the pitch of their own image, and 39 bytes, 13 pixels of three, are
  // compared; bytes behind the pixels would not matter.
  for (int y = 0; y < 11; ++y)
    EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(plain.image.pixels) + y * plain.image.pitch,
                             static_cast<uint8_t*>(interlaced.image.pixels) + y * interlaced.image.pitch, 39));
}

TEST(PngReader, RefusesBrokenFiles) {
  PngDescription s;
  s.width = 32;
  s.height = 32;
  s.colorType = 2;
  s.rows.resize(32 * 32 * 3, 77);
  Bytes file = WritePng(s);
  ExpectRefused(Bytes(file.begin(), file.begin() + file.size() / 2), "cut in the image data");
  Bytes crc = file;
  // The signature, chunk length and chunk type take 16 bytes and the width four more, so byte 20
  // is the first of the height. The stored checksum no longer fits it.
  crc[20] ^= 1;  // inside the header chunk
  ExpectRefused(crc, "header checksum");
  Bytes huge = file;
  // 40000 x 40000: past the library's limits; the checksum is fixed up by hand.
  huge[16] = 0; huge[17] = 0; huge[18] = 0x9C; huge[19] = 0x40;
  huge[20] = 0; huge[21] = 0; huge[22] = 0x9C; huge[23] = 0x40;
  ExpectRefused(huge, "size");
}

// ---- BGRA ---------------------------------------------------------------------------------

TEST(BgraReader, EightAndSixteenBitChannels) {
  Loaded a;
  // Samples are in the order blue, green, red, alpha, so {5, 6, 7, 8} reads back as red 7, green
  // 6, blue 5, alpha 8.
  LoadBytes(WriteBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), &a);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.image.pitch, 8);
  EXPECT_EQ(PixelOf(&a.image, 1, 0), (Rgba{7, 6, 5, 8}));
  Loaded b;
  // The 16-bit samples are little-endian and the high byte is kept: {0x11, 1} is 0x0111 and
  // becomes 1. The low bytes differ from the high ones, so taking the wrong byte would show.
  LoadBytes(WriteBgra(0x10101010, 1, 2, {0x11, 1, 0x22, 2, 0x33, 3, 0x44, 4, 0, 9, 0, 8, 0, 7, 0, 6}), &b);
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(PixelOf(&b.image, 0, 0), (Rgba{3, 2, 1, 4}));
  EXPECT_EQ(PixelOf(&b.image, 0, 1), (Rgba{7, 8, 9, 6}));
  ExpectRefused(WriteBgra(0x08080800, 1, 1, {1, 2, 3, 4}), "other depth");
  ExpectRefused(WriteBgra(0x08080808, 2, 2, {1, 2, 3, 4}), "short data");
  // One pixel of four 16-bit samples needs 8 bytes, so 3 are too few.
  ExpectRefused(WriteBgra(0x10101010, 1, 1, {1, 2, 3}), "short 16-bit data");
  // 2^30 x 2^30 pixels wrap to 0 in 32 bits, which would make the empty data look sufficient.
  ExpectRefused(WriteBgra(0x08080808, 0x40000000, 0x40000000, {}), "overflowing size");
  ExpectRefused(WriteBgra(0x08080808, 0, 1, {}), "width 0");
}

// ---- TGA ----------------------------------------------------------------------------------

TgaSpec TgaOf(int type, int w, int h, int depth, int descriptor, Bytes data) {
  TgaSpec s;
  s.type = type;
  s.width = w;
  s.height = h;
  s.depth = depth;
  s.descriptor = descriptor;
  s.data = std::move(data);
  return s;
}

TEST(TgaReader, Layouts) {
  struct Case {
    const char* name;
    TgaSpec desc;
    int pixelBytes;
    std::vector<Rgba> expected;
  };
  // A short name for TgaOf, so that the table below stays readable.
  auto tga = TgaOf;
  // Descriptor bit 0x20 means top-down and 0x10 right-to-left; 0x30 sets both, so the first pixel
  // of the file ends up on the right. Type 2 is raw and type 10 run-length. A packet byte with its
  // high bit set repeats one value: 0x81 twice, 0x85 six times, of which a two-pixel image takes
  // two. 0x00 is followed by one literal pixel. The 16-bit value 0xFC00 has five red bits and the
  // top bit set, and that bit must not appear as alpha.
  std::vector<Case> cases = {
      {"raw 24 top-down", tga(2, 2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6}), 3, {{3, 2, 1, 0}, {6, 5, 4, 0}}},
      {"raw 24 bottom-up", tga(2, 1, 2, 24, 0x00, {1, 2, 3, 4, 5, 6}), 3, {{6, 5, 4, 0}, {3, 2, 1, 0}}},
      {"raw 32 right-to-left", tga(2, 2, 1, 32, 0x30, {1, 2, 3, 4, 5, 6, 7, 8}), 4, {{7, 6, 5, 8}, {3, 2, 1, 4}}},
      {"16 bit: the top bit is filler", tga(2, 1, 1, 16, 0x20, {0x00, 0xFC}), 2, {{255, 0, 0, 0}}},
      {"RLE exactly filling the image", tga(10, 3, 1, 24, 0x20, {0x81, 1, 2, 3, 0x00, 4, 5, 6}), 3,
       {{3, 2, 1, 0}, {3, 2, 1, 0}, {6, 5, 4, 0}}},
      {"RLE packet past the image is cut", tga(10, 2, 1, 24, 0x20, {0x85, 1, 2, 3}), 3, {{3, 2, 1, 0}, {3, 2, 1, 0}}},
  };
  TgaSpec mapped = tga(1, 2, 1, 8, 0x20, {5, 6});
  mapped.mapType = 1;
  // The stored map begins at index 5, so pixel value 5 is the first stored entry and 6 the second.
  // Using the value as a direct position would read past the two entries.
  mapped.mapFirst = 5;
  mapped.mapLength = 2;
  mapped.mapEntryBits = 24;
  mapped.map = {10, 20, 30, 40, 50, 60};
  cases.push_back({"colour-mapped", mapped, 3, {{30, 20, 10, 0}, {60, 50, 40, 0}}});
  TgaSpec mappedRle = mapped;
  mappedRle.type = 9;
  // The packet repeats an index, not a colour: 0x81 takes index 6 twice, which gives the second
  // map entry for both pixels.
  mappedRle.data = {0x81, 6};
  cases.push_back({"colour-mapped RLE", mappedRle, 3, {{60, 50, 40, 0}, {60, 50, 40, 0}}});
  TgaSpec footer = tga(10, 2, 1, 24, 0x20, {0x81, 1, 2, 3});
  footer.footer = true;
  footer.extensionOffset = 1234;  // a non-zero extension offset changes nothing
  cases.push_back({"footer with an extension offset", footer, 3, {{3, 2, 1, 0}, {3, 2, 1, 0}}});
  TgaSpec footer0 = footer;
  footer0.extensionOffset = 0;
  cases.push_back({"footer ends the run-length data", footer0, 3, {{3, 2, 1, 0}, {3, 2, 1, 0}}});
  // The 18-byte header, 5 bytes of identification and 3 of pixels make 26 bytes, exactly the
  // length of a TGA footer, so the search for a footer covers the entire file.
  TgaSpec id = tga(2, 1, 1, 24, 0x20, {1, 2, 3});
  id.id = {'h', 'e', 'l', 'l', 'o'};
  cases.push_back({"identification field skipped (a 26-byte file)", id, 3, {{3, 2, 1, 0}}});
  // 18 bytes of header and 2 of pixels make 20, too short to hold a footer at all. 0x001F is full
  // blue.
  cases.push_back({"file under 26 bytes", tga(2, 1, 1, 16, 0x20, {0x1F, 0x00}), 2, {{0, 0, 255, 0}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    LoadBytes(WriteTga(c.desc), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.format.pixelBytes, c.pixelBytes);
    // The rows are packed: two 24-bit pixels give a pitch of 6, not 8.
    EXPECT_EQ(l.image.pitch, l.image.width * c.pixelBytes);
    const int w = l.image.width;
    ASSERT_EQ(static_cast<size_t>(w * l.image.height), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(PixelOf(&l.image, static_cast<int>(i % w), static_cast<int>(i / w)), c.expected[i]) << i;
  }
  Loaded l;
  LoadBytes(WriteTga(tga(2, 1, 1, 16, 0x20, {0x00, 0xFC})), &l);
  // The top bit of a 16-bit pixel is declared as filler, so it is not lost from the format even
  // though it is not alpha.
  EXPECT_EQ(l.image.format.fillerMask, 0x8000u);
}

TEST(TgaReader, Refusals) {
  auto tga = [](int type, int w, int h, int depth, Bytes data) { return TgaOf(type, w, h, depth, 0x20, std::move(data)); };
  // Not a TGA this reader takes: nothing reads it (no reader line).
  TgaSpec origin = tga(2, 1, 1, 24, {1, 2, 3});
  origin.originX = 1;
  ExpectRefused(WriteTga(origin), "x origin", false);
  ExpectRefused(WriteTga(tga(2, 8193, 1, 24, {})), "width above 8192", false);
  ExpectRefused(WriteTga(tga(2, 1, 1, 15, {1, 2})), "depth 15", false);
  ExpectRefused(WriteTga(tga(3, 1, 1, 8, {1})), "type 3", false);
  ExpectRefused(WriteTga(tga(11, 1, 1, 8, {1})), "type 11", false);
  // Seven entries from index 250 reach index 256, one past what an 8-bit pixel can name. The map
  // itself has its full 21 bytes, so the range is what gets it refused.
  TgaSpec map = tga(1, 1, 1, 8, {0});
  map.mapType = 1;
  map.mapFirst = 250;
  map.mapLength = 7;
  map.mapEntryBits = 24;
  map.map = Bytes(21, 0);
  ExpectRefused(WriteTga(map), "colour map past entry 255", false);
  // A TGA it takes whose data is short or runs out.
  ExpectRefused(WriteTga(tga(2, 4, 4, 24, Bytes(47, 0))), "raw data short");
  // The image needs 16 pixels. 0x83 repeats one value four times; 0x02 then announces three
  // literal pixels, but one byte follows.
  ExpectRefused(WriteTga(tga(10, 4, 4, 24, {0x83, 1, 2, 3, 0x02, 1})), "run-length data runs out");
  // 0x8F stands for 16 repeats, which would fill the 4 x 4 image exactly, so the count alone looks
  // right.
  ExpectRefused(WriteTga(tga(10, 4, 4, 24, {0x8F})), "repeat packet without its value");
  // Starting at index 0 makes the range valid again, so this copy gets past the check that refuses
  // map and fails on its 5 bytes of 21.
  TgaSpec cutMap = map;
  cutMap.mapFirst = 0;
  cutMap.map = Bytes(5, 0);
  cutMap.data = {};
  ExpectRefused(WriteTga(cutMap), "colour map cut");
}

// ---- DDS ----------------------------------------------------------------------------------

TEST(DdsReader, BlocksMasksAndMipChains) {
  struct Case {
    const char* name;
    DdsSpec desc;
    size_t dataBytes;  // what the reader must take
    // The DXT number for compressed images, such as 5 for DXT5, and 0 for the uncompressed ones.
    // levels is 0 when the image has no mip chain.
    uint32_t kind;
    int levels;
  };
  auto dxt = [](const char* code, uint32_t w, uint32_t h, uint32_t mips) {
    DdsSpec s;
    s.fourCC = FourCC(code);
    s.width = w;
    s.height = h;
    // A mip chain takes three things: the flag that the count is present, the count, and the
    // mip-map capabilities. With mips 0 the header says nothing about levels.
    if (mips) {
      s.flags |= 0x20000;
      s.mipCount = mips;
      s.caps |= 0x400008;
    }
    return s;
  };
  // Compressed sizes count 4 x 4 blocks, 8 bytes each for DXT1 and 16 for DXT3 and DXT5, with
  // partial blocks rounded up. DXT3 6x6 is four blocks, and its levels 3x3 and 1x1 take one block
  // each: 64 + 16 + 16. A count of 30 on a 4x4 image stops at 1x1, which leaves the levels 4x4,
  // 2x2 and 1x1.
  std::vector<Case> cases = {
      {"DXT1 8x8", dxt("DXT1", 8, 8, 0), 32, 1, 0},
      {"DXT1 8x8 with 4 levels", dxt("DXT1", 8, 8, 4), 32 + 8 + 8 + 8, 1, 4},
      {"DXT5 2x2", dxt("DXT5", 2, 2, 0), 16, 5, 0},
      {"DXT3 6x6 with 3 levels", dxt("DXT3", 6, 6, 3), 4 * 16 + 16 + 16, 3, 3},
      {"mip count beyond the chain", dxt("DXT1", 4, 4, 30), 8 + 8 + 8, 1, 3},
  };
  DdsSpec noCaps = dxt("DXT1", 8, 8, 4);
  noCaps.caps = 0x1000;  // the count without the mip-map capabilities is not used
  cases.push_back({"mip count without caps", noCaps, 32, 1, 0});
  DdsSpec rgb;
  rgb.pixelFlags = 0x41;
  rgb.bitCount = 32;
  rgb.masks[0] = 0xFF0000; rgb.masks[1] = 0xFF00; rgb.masks[2] = 0xFF; rgb.masks[3] = 0xFF000000;
  rgb.width = 3; rgb.height = 2;
  cases.push_back({"A8R8G8B8 masks", rgb, 24, 0, 0});
  // The row is 12 bytes but the header gives 16, so two rows take 32 bytes instead of 24.
  DdsSpec pitched = rgb;
  pitched.flags |= 0x8;
  pitched.pitch = 16;
  cases.push_back({"pitch from the header", pitched, 32, 0, 0});
  // Halving 3 x 2 and rounding down gives 1 x 1, so the second level adds a single 4-byte pixel.
  DdsSpec mips = rgb;
  mips.flags |= 0x20000; mips.caps |= 0x400008; mips.mipCount = 2;
  cases.push_back({"masked with 2 levels", mips, 24 + 4, 0, 2});
  // Without a pitch in the header the rows are packed: three 16-bit pixels take 6 bytes, and three
  // rows 18. Rounding rows to four bytes would ask for 24.
  DdsSpec code;
  code.fourCC = 23;  // R5G6B5 as a four-character code, bit count 0, no pitch
  code.width = 3; code.height = 3;
  cases.push_back({"Direct3D format number", code, 18, 0, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsSpec desc = c.desc;
    desc.data.resize(c.dataBytes);
    // The bytes count upwards, so the check of the last byte below shows that the data was copied
    // to its end and from the right place.
    for (size_t i = 0; i < c.dataBytes; ++i) desc.data[i] = static_cast<uint8_t>(i);
    Loaded l;
    LoadBytes(WriteDds(desc), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.format.kind, c.kind);
    EXPECT_EQ(l.image.mipLevels, c.levels);
    EXPECT_EQ(static_cast<size_t>(BaseImageByteSize(&l.image)), c.dataBytes);
    EXPECT_EQ(static_cast<uint8_t*>(l.image.pixels)[c.dataBytes - 1], static_cast<uint8_t>(c.dataBytes - 1));
    // One byte fewer is short data.
    desc.data.pop_back();
    ExpectRefused(WriteDds(desc), "one byte short");
  }
}

TEST(DdsReader, EightBitMaskedPixelsKeepTheirColours) {
  // One byte per pixel is read as a palette index: the palette holds each value's colour.
  struct Case {
    const char* name;
    DdsSpec desc;
  };
  DdsSpec code;
  code.fourCC = 27;  // R3G3B2 as a Direct3D format number
  DdsSpec masks;
  masks.pixelFlags = 0x40;
  masks.bitCount = 8;
  // Three bits of red, three of green and two of blue, the layout that the format number stands
  // for too; both cases must give the same colours.
  masks.masks[0] = 0xE0; masks.masks[1] = 0x1C; masks.masks[2] = 0x3;
  const Case cases[] = {{"format number", code}, {"RGB masks", masks}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsSpec desc = c.desc;
    desc.width = 4;
    desc.height = 1;
    // The first three values fill one channel each. 0x49 is 010 010 01 in bits: 2 of 7 red, 2 of 7
    // green and 1 of 3 blue.
    desc.data = {0xE0, 0x1C, 0x03, 0x49};
    Loaded l;
    LoadBytes(WriteDds(desc), &l);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.image.format.pixelBytes, 1);
    EXPECT_EQ(PixelOf(&l.image, 0, 0), (Rgba{255, 0, 0, 0}));
    EXPECT_EQ(PixelOf(&l.image, 1, 0), (Rgba{0, 255, 0, 0}));
    EXPECT_EQ(PixelOf(&l.image, 2, 0), (Rgba{0, 0, 255, 0}));
    EXPECT_EQ(PixelOf(&l.image, 3, 0), (Rgba{72, 72, 85, 0}));  // 2/7, 2/7 and 1/3 of full
    // Converted like any palette image.
    BASEIMAGE argb{};
    ASSERT_EQ(AllocArgb32BaseImage(4, 1, &argb), 0);
    RECT rect{0, 0, 4, 1};
    EXPECT_EQ(ConvertBlt(PixelBlockOf(argb), PixelBlockOf(l.image), nullptr, 0, 0, rect, ConvertBltOptions{}), 0);
    // The top byte is masked off, so the check depends on the colour alone and not on the alpha
    // that the conversion writes.
    EXPECT_EQ(ReadPixelAsArgb(&argb, 1, 0) & 0xFFFFFF, 0x00FF00u);
    FreeBaseImage(&argb);
  }
}

TEST(DdsReader, Refusals) {
  DdsSpec s;
  s.fourCC = FourCC("DXT1");
  // One DXT1 block. The first three refusals change a field of this header and leave the data as
  // it is.
  s.data = Bytes(8, 0);
  DdsSpec w = s;
  w.width = 0;
  ExpectRefused(WriteDds(w), "width 0");
  // Rounding this width up to whole blocks by adding 3 would already overflow a signed 32-bit
  // number, before width and height are multiplied.
  w.width = 0x7FFFFFFF;
  w.height = 0x7FFFFFFF;
  ExpectRefused(WriteDds(w), "huge size");
  DdsSpec other = s;
  other.fourCC = FourCC("ATI2");
  ExpectRefused(WriteDds(other), "unknown code");
  DdsSpec codeWithFlags = s;
  codeWithFlags.fourCC = 21;
  codeWithFlags.pixelFlags = 0x5;  // a format number only counts with exactly the code flag
  ExpectRefused(WriteDds(codeWithFlags), "format number with other flags");
  DdsSpec bits;
  bits.pixelFlags = 0x40;
  bits.bitCount = 12;
  ExpectRefused(WriteDds(bits), "bit count 12");
  DdsSpec pitch;
  pitch.pixelFlags = 0x40;
  pitch.bitCount = 32;
  pitch.flags |= 0x8;
  pitch.pitch = 4;  // less than a row
  pitch.data = Bytes(64, 0);
  ExpectRefused(WriteDds(pitch), "pitch below the row");
  DdsSpec neither;
  // Neither the four-character code flag (0x4) nor the RGB flag (0x40) is set, so nothing says how
  // to read the pixels.
  neither.pixelFlags = 0x2;
  ExpectRefused(WriteDds(neither), "no colour format");
  Bytes header = WriteDds(s);
  // A DDS header with its magic number is 128 bytes; 60 end before the pixel format.
  ExpectRefused(Bytes(header.begin(), header.begin() + 60), "header cut");
}

// ---- the reader table and the loading functions --------------------------------------------

int g_userCalls = 0;
int UserReader(StreamData* stream, BASEIMAGE* image) {
  // Counted before the magic is looked at, so refused files count too; UserReadersComeFirst uses
  // this to see that the reader was asked.
  ++g_userCalls;
  uint8_t magic[4];
  // A refusal leaves the stream moved on by the bytes just read. The BGRA load in
  // UserReadersComeFirst therefore also shows that a later reader still finds the start of the
  // file.
  if (stream->ops.Read(magic, 1, 4, stream->handle) != 4 || std::memcmp(magic, "USER", 4) != 0) return -1;
  return AllocXrgb32BaseImage(1, 1, image);
}

TEST(ImageReaders, UserReadersComeFirst) {
  // The user readers are shared by the tests, so the table is emptied first and again before the
  // last load.
  ClearUserImageReaders();
  ASSERT_EQ(AddUserImageReader(UserReader), 0);
  g_userCalls = 0;
  Bytes user{'U', 'S', 'E', 'R'};
  Loaded a;
  LoadBytes(user, &a);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.image.width, 1);
  Loaded b;
  LoadBytes(WriteBgra(0x08080808, 1, 1, {1, 2, 3, 4}), &b);
  EXPECT_EQ(b.result, 0);
  // One call per load: the first took the data, the second refused it and left the BGRA file to a
  // built-in reader.
  EXPECT_EQ(g_userCalls, 2);
  // Starts at 1 because one place is already taken. The same function may be added again and takes
  // a further place, until the table is full and the next call gives -1.
  for (int i = 1; i < kMaxUserImageReaders; ++i) EXPECT_EQ(AddUserImageReader(UserReader), 0);
  EXPECT_EQ(AddUserImageReader(UserReader), -1);
  ClearUserImageReaders();
  Loaded c;
  LoadBytes(user, &c);
  // The data that loaded above is unknown again once its reader is gone.
  EXPECT_EQ(c.result, -1);
}

TEST(ImageReaders, PngIsFoundAfterTheBmpReaderFails) {
  PngDescription s;
  s.colorType = 2;
  s.rows = {1, 2, 3};
  Bytes png = WritePng(s);
  BASEIMAGE image;
  // Run by itself, the BMP reader turns the PNG down; the load through the table below then
  // succeeds on the same bytes.
  EXPECT_EQ(RunReader(ReadBmpImage, png, &image), -1);
  Loaded l;
  LoadBytes(png, &l);
  EXPECT_EQ(l.result, 0);
  ExpectRefused(Bytes{'x', 'y', 'z'}, "unknown data");
}

TEST(ImageReaders, MakeDibAndMirror) {
  BmpFields s;
  s.width = 3;
  s.height = -1;
  s.bitCount = 24;
  s.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  Bytes bmp = WriteBmp(s);
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  BASEIMAGE unused{};
  // The last 1 asks for mirroring; the DXT load below passes 0 there. The result comes back as a
  // header and separate pixels, and the image argument stays empty.
  ASSERT_EQ(LoadImageFile(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 1, 1, &unused, &info, &bits), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biHeight, -1);
  // The row is {1, 2, 3}, {4, 5, 6}, {7, 8, 9}. Mirroring swaps whole pixels and not bytes, so the
  // first byte is 7 and not 9.
  EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 7);  // mirrored
  EXPECT_EQ(unused.pixels, nullptr);
  // Header and pixels are two blocks, and the caller frees both.
  MemFree(bits);
  MemFree(info);
  // A DXT image becomes a 24-bit bitmap too.
  DdsSpec d;
  d.fourCC = FourCC("DXT1");
  // One DXT1 block: both end colours are 0xF800, pure red, and the indices are 0, so every pixel
  // is red. Red is the third byte of a 24-bit pixel, hence bits[2] below.
  d.data = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  Bytes dds = WriteDds(d);
  ASSERT_EQ(LoadImageFile(nullptr, dds.data(), static_cast<int>(dds.size()), 1, 1, 0, &unused, &info, &bits), 0);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(static_cast<uint8_t*>(bits)[2], 255);
  MemFree(bits);
  MemFree(info);
}

// Accepts whatever it is given without touching the stream, so the three arbitrary bytes of the
// test below are enough to get a floating-point image.
int FloatReader(StreamData*, BASEIMAGE* image) {
  return AllocBaseImage(2, 2, FormatOfD3DFormat(D3DFMT_A16B16G16R16F), image);
}

TEST(ImageReaders, BitmapThatCannotBeMadeFails) {
  // A floating-point image has no bitmap form: the load fails with -1 and frees the image.
  ClearUserImageReaders();
  ASSERT_EQ(AddUserImageReader(FloatReader), 0);
  // Taken before the load, so the image that FloatReader allocated must be gone again when the
  // bitmap fails.
  const int before = LiveBlocks();
  Bytes any{1, 2, 3};
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  BASEIMAGE unused{};
  EXPECT_EQ(LoadImageFile(nullptr, any.data(), 3, 1, 1, 0, &unused, &info, &bits), -1);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(LiveBlocks(), before);
  // Without the bitmap the same image loads.
  Loaded l;
  LoadBytes(any, &l);
  EXPECT_EQ(l.result, 0);
  // FloatReader would take the data of later tests as well, because it comes before the built-in
  // readers and refuses nothing.
  ClearUserImageReaders();
}

TEST(ImageReaders, AlphaFileNames) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The suffix goes before the last dot of the file name, so "a.b.c" becomes "a.b_a.c". A dot in a
  // folder does not count: "data.v2/chara" gets its suffix at the end. Both slashes separate
  // folders.
  const Case cases[] = {
      {"chara.png", "chara_a.png"},
      {"chara", "chara_a"},
      {"data.v2/chara", "data.v2/chara_a"},
      {"data.v2\\chara", "data.v2\\chara_a"},
      {"a.b.c", "a.b_a.c"},
      {"/x/y.z/w.bmp", "/x/y.z/w_a.bmp"},
      // The second byte of a double-byte character may be the separator byte 0x5C.
      {"\x95\x5C.bmp", "\x95\x5C_a.bmp"},
      {"dir.x\\\x95\x5C", "dir.x\\\x95\x5C_a"},
  };
  for (const Case& c : cases) {
    char out[64];
    ASSERT_EQ(MakeAlphaFileName(c.name, out), 0);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
}

TEST(ImageReaders, LoadImageWithAlpha) {
  SetDiskOnlyMode(1);
  SetStreamFunctionTable(nullptr);
  char folder[] = "/tmp/kylib_image_alphaXXXXXX";
  // mkdtemp writes the final name over the X characters, so folder has to be a writable array.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string main = std::string(folder) + "/pic.bmp", alpha = std::string(folder) + "/pic_a.bmp";
  BmpFields s;
  s.width = 1;
  s.height = 1;
  s.pixels = {1, 2, 3, 0};
  Bytes bmp = WriteBmp(s);
  auto write = [](const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  };
  write(main, bmp);
  BASEIMAGE image{}, alphaImage{};
  // The picture is there but pic_a.bmp is not yet: 1 means loaded without alpha, and alphaImage
  // holds nothing to free.
  EXPECT_EQ(LoadImageWithAlpha(main.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alphaImage, 0), 1);
  FreeBaseImage(&image);
  write(alpha, bmp);
  // The same call now finds the second file beside the first and returns 0, for both images
  // loaded.
  EXPECT_EQ(LoadImageWithAlpha(main.c_str(), nullptr, 0, 0, nullptr, 0, 0, &image, &alphaImage, 0), 0);
  EXPECT_NE(alphaImage.pixels, nullptr);
  FreeBaseImage(&image);
  FreeBaseImage(&alphaImage);
  // pic_a.bmp still exists, but with 2 in this place the alpha file is left out and the result is
  // 1 again.
  EXPECT_EQ(LoadImageWithAlpha(main.c_str(), nullptr, 0, 0, nullptr, 0, 2, &image, &alphaImage, 0), 1);
  FreeBaseImage(&image);
  // Both images come from memory here, so no name is needed to find the second one.
  EXPECT_EQ(LoadImageWithAlpha(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, bmp.data(),
                               static_cast<int>(bmp.size()), 1, &image, &alphaImage, 0),
            0);
  FreeBaseImage(&image);
  FreeBaseImage(&alphaImage);
  // A missing main image is a failure, -1, unlike the missing alpha file that gave 1 above.
  EXPECT_EQ(LoadImageWithAlpha((std::string(folder) + "/none.bmp").c_str(), nullptr, 0, 0, nullptr, 0, 0, &image,
                               &alphaImage, 0),
            -1);
  // The files go first, because rmdir removes a folder only when it is empty.
  std::remove(main.c_str());
  std::remove(alpha.c_str());
  rmdir(folder);
}

}  // namespace
