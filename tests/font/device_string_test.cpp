// Strings through the real device: the library started headless on the software Direct3D 9
// device, text drawn from the texture glyph cache through the batch and read back from the
// presented frame, compared with the software path's pixels for the same font.
#include "core/log.h"
#include "font/font.h"
#include "kylib/KyLib.h"
#include "tests/graphics/graphics_test_support.h"

namespace {

// Two of the tests draw the same text with two fonts of equal settings, one through the device and
// one into a memory image, and compare the colours pixel by pixel. The library has to be started
// before fonts are made, and a device frame can be read only after the drawing has been presented.
// The log test counts white pixels in such a frame instead. The software test presents nothing: it
// reads the screen image in memory directly, first for opaque text and then for half-transparent
// text.
class DeviceStringTest : public GraphicsTest {};

// The frame's pixels as 0 (background) or 1 (lit) in a rectangle.
std::vector<int> Lit(const D3D9TestFrame& f, int x0, int y0, int w, int h) {
  std::vector<int> out;
  // Rows run outermost, so the result holds w * h entries in row order. The rectangle is not
  // clipped and has to lie inside the frame.
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) out.push_back((f.pixels[y * f.width + x] & 0xFFFFFF) != 0);
  return out;
}

TEST_F(DeviceStringTest, TextureGlyphsMatchTheSoftwarePath) {
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetHardwareMode(), 1);
  const int device = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2);
  ASSERT_GE(device, 0);
  // Without this check a font that fell back to the memory cache would let the software glyphs be
  // compared with themselves.
  ASSERT_EQ(GetFont(device)->textureCached, 1);
  const char* text = "Ky 文字列 Ag";
  const uint32_t white = ScreenColor(255, 255, 255), red = ScreenColor(255, 0, 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  EraseDrawScreen(nullptr);
  ASSERT_EQ(DrawStringToHandle(20, 30, text, white, device, red), 0);
  ASSERT_EQ(DrawString(20, 80, "プログラマブルシェーダー２．０", white, 0), 0);
  ASSERT_EQ(PresentScreen(), 0);
  D3D9TestFrame frame;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&frame));

  // The same font with a memory cache, drawn by the software path.
  SetFontCacheSettings(1, 0);
  const int memory = CreateFontToHandle(nullptr, 16, 6, 1, -1, 2);
  // The setting counts when a font is made, so it is put back at once; the font just created keeps
  // its memory cache.
  SetFontCacheSettings(0, 0);
  ASSERT_EQ(GetFont(memory)->textureCached, 0);
  MEMIMG image{};
  ASSERT_EQ(MakeScreenMemImg(&image, 200, 40, 1), 0);
  ClearMemImg(&image, nullptr, 0);
  ASSERT_EQ(DrawStringToMemImg(&image, 0, 10, text, white, memory, red, 0), 0);
  int differing = 0, lit = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      // Image point (0, 10) corresponds to frame point (20, 30), hence the offset of 20 both ways.
      // The image steps by its pitch in bytes, the frame by its width in pixels, and the mask
      // leaves the top byte out of the comparison.
      const uint32_t soft = *reinterpret_cast<const uint32_t*>(image.pixels + y * image.base->pitch + x * 4) & 0xFFFFFF;
      const uint32_t dev = frame.pixels[(20 + y) * frame.width + 20 + x] & 0xFFFFFF;
      lit += dev != 0;
      // The counter moves only on a mismatch, and just the first five are printed, so a wholly
      // wrong picture does not flood the output.
      if (soft != dev && differing++ < 5) ADD_FAILURE() << x << "," << y << ": " << std::hex << dev << " instead of " << soft;
    }
  TerminateMemImg(&image);
  EXPECT_EQ(differing, 0);
  // Two blank pictures would also agree, so enough lit pixels are required.
  EXPECT_GT(lit, 100);
  // The fall-back message of the sample is there too.
  auto line = Lit(frame, 20, 80, 300, 18);
  int count = 0;
  for (int v : line) count += v;
  EXPECT_GT(count, 200);
}

TEST_F(DeviceStringTest, VerticalTextIsTurnedAsTheSoftwarePathTurnsIt) {
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetHardwareMode(), 1);
  const int device = CreateFontToHandle(nullptr, 16, 4, 0);
  SetFontCacheSettings(1, 0);
  const int memory = CreateFontToHandle(nullptr, 16, 4, 0);
  SetFontCacheSettings(0, 0);
  const char* text = "縦書きA";
  const uint32_t white = ScreenColor(255, 255, 255);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  EraseDrawScreen(nullptr);
  ASSERT_EQ(DrawStringToHandle(40, 20, text, white, device, 0, 1), 0);
  ASSERT_EQ(PresentScreen(), 0);
  D3D9TestFrame frame;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
  MEMIMG image{};
  ASSERT_EQ(MakeScreenMemImg(&image, 30, 90, 1), 0);
  ClearMemImg(&image, nullptr, 0);
  ASSERT_EQ(DrawStringToMemImg(&image, 5, 5, text, white, memory, 0, 1), 0);
  int differing = 0, lit = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 30; ++x) {
      const uint32_t soft = *reinterpret_cast<const uint32_t*>(image.pixels + y * image.base->pitch + x * 4) & 0xFFFFFF;
      // The text starts at (40, 20) in the frame and at (5, 5) in the image, which gives the
      // offsets 35 and 15.
      const uint32_t dev = frame.pixels[(15 + y) * frame.width + 35 + x] & 0xFFFFFF;
      lit += dev != 0;
      differing += soft != dev;
    }
  // The picture shows only lit or unlit, so a mismatch in colour alone gives two equal halves.
  if (differing) {
    std::string both;
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 30; ++x)
        both += (*reinterpret_cast<const uint32_t*>(image.pixels + y * image.base->pitch + x * 4) & 0xFFFFFF) ? '#' : '.';
      both += "   ";
      for (int x = 0; x < 30; ++x) both += (frame.pixels[(15 + y) * frame.width + 35 + x] & 0xFFFFFF) ? '#' : '.';
      both += "\n";
    }
    ADD_FAILURE() << "software | device\n" << both;
  }
  TerminateMemImg(&image);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(lit, 100);
}

TEST_F(DeviceStringTest, TheOnScreenLogHasItsFontAndDrawsItsLines) {
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(OnScreenLogIsSetUp(), 1);
  ASSERT_EQ(OnScreenLogAddText("オンスクリーンログ line\n"), 0);
  SetOnScreenLogEnabled(1);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  // The screen is blank before the flip, so the white pixels counted below come from the log.
  EraseDrawScreen(nullptr);
  ASSERT_EQ(PresentScreen(), 0);  // the flip draws the log over the screen
  D3D9TestFrame frame;
  ASSERT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
  int white = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 200; ++x) white += (frame.pixels[y * frame.width + x] & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_GT(white, 50);
  SetOnScreenLogEnabled(0);
}

TEST_F(DeviceStringTest, SoftwareModeDrawsIntoTheScreenImage) {
  // This has to precede StartLibrary, which settles the hardware mode.
  SetUseHardware(0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(GetHardwareMode(), 0);
  FontRecord* font = GetFont(GetDefaultFontHandle());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->textureCached, 0);
  MEMIMG* screen = &GD().screenImage;
  ASSERT_TRUE(IsValidMemImg(screen));
  ClearMemImg(screen, nullptr, 0);
  ASSERT_EQ(DrawString(10, 10, "ソフトウェア描画 Soft", ScreenColor(255, 255, 255)), 0);
  int lit = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint8_t* p = screen->pixels + y * screen->base->pitch + x * screen->base->format->pixelBytes;
      // Two bytes suffice for either pixel size because the text is white and sets both.
      lit += (p[0] | p[1]) != 0;
    }
  EXPECT_GT(lit, 100);
  // Half-transparent text goes through a temporary image and the software blender.
  ClearMemImg(screen, nullptr, 0);
  ChangeBlendMode(1, 128);
  ASSERT_EQ(DrawString(10, 10, "ソフトウェア描画 Soft", ScreenColor(255, 255, 255)), 0);
  ChangeBlendMode(0, 255);
  int half = 0, other = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint8_t* p = screen->pixels + y * screen->base->pitch + x * screen->base->format->pixelBytes;
      uint32_t v = screen->base->format->pixelBytes == 2 ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                                                        : static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
      int r, g, b, a;
      UnpackColor(screen->base->format, v, &r, &g, &b, &a);
      if (r == 0 && g == 0 && b == 0) continue;
      // White at 128 of 255 over black comes to about 128; the margins allow for the rounding of a
      // 16-bit format. A pixel left fully white would land in the other count.
      if (r > 100 && r < 160) ++half;
      else ++other;
    }
  EXPECT_GT(half, 100);
  EXPECT_EQ(other, 0);
  EndLibrary();
  SetUseHardware(1);
}

}  // namespace
