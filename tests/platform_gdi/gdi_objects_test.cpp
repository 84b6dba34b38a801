// GDI objects, device contexts and selection, and the test switches of font creation.
#include <vector>

#include "platform/gdi/dib.h"
#include "tests/platform_gdi/gdi_test_util.h"

namespace {

// The caller owns the returned font and has to delete it; null comes back when a test switch makes
// creation fail.
HFONT MakeFont(const char* face = "") {
  return CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

TEST(GdiObjectsTest, SelectionReturnsWhatItReplaces) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
  HFONT a = MakeFont(), b = MakeFont("ＭＳ 明朝");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(GetObjectType(a), static_cast<DWORD>(OBJ_FONT));
  // A new context already holds the stock system font, so even the first selection returns a font,
  // which is kept to be put back later.
  HGDIOBJ stock = SelectObject(dc, a);
  EXPECT_EQ(stock, GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(SelectObject(dc, b), static_cast<HGDIOBJ>(a));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), static_cast<HGDIOBJ>(b));
  // Putting the stock font back leaves neither a nor b selected, so the deletes below take effect
  // at once and are not held up by the context.
  EXPECT_EQ(SelectObject(dc, stock), static_cast<HGDIOBJ>(b));
  EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(&stock)), nullptr);  // not an object
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(a));  // gone
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiObjectsTest, ASelectedFontOutlivesItsDeleteUntilDeselected) {
  // A baseline rather than zero, so objects that exist before this test do not count against it.
  const int before = GdiLiveObjectCount();
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = MakeFont();
  SelectObject(dc, font);
  // The delete reports success although the font is still selected; its release waits for the
  // context.
  EXPECT_TRUE(DeleteObject(font));
  // Still usable by the context that holds it, but no longer an object for anyone else.
  TEXTMETRICA m{};
  EXPECT_TRUE(GetTextMetricsA(dc, &m));
  EXPECT_EQ(m.tmHeight, 16);
  EXPECT_EQ(GetObjectType(font), 0u);
  EXPECT_EQ(SelectObject(CreateCompatibleDC(nullptr), font), nullptr);
  // Deleting the context also ends its hold on the font, with no need to select another one first.
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GdiLiveObjectCount(), before);
}

TEST(GdiObjectsTest, BitmapsAreObjectsToo) {
  BITMAPINFO info{};
  // The size in bytes of a BITMAPINFOHEADER.
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = 4;
  // A negative height makes the rows run from the top down.
  info.bmiHeader.biHeight = -4;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
  HDC dc = CreateCompatibleDC(nullptr);
  // Null is the right answer here, not a failure, so the next line asks the context whether the
  // bitmap was really selected.
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);  // no bitmap before
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), static_cast<HGDIOBJ>(bitmap));
  // The context goes first, so that the bitmap is no longer selected when it is deleted.
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(GdiSwitchesTest, FontCreationFailsAsOftenAsAsked) {
  GdiSwitchesReset reset;
  // Each attempt uses up one failure: two calls return null and the third succeeds.
  TestGdiFailCreateFont(2);
  EXPECT_EQ(MakeFont(), nullptr);
  EXPECT_EQ(MakeFont(), nullptr);
  HFONT font = MakeFont();
  EXPECT_NE(font, nullptr);
  DeleteObject(font);
  // A negative count does not run out, so five attempts in a row all fail.
  TestGdiFailCreateFont(-1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(MakeFont(), nullptr);
  // Clears the endless failure, otherwise the null below would not show that the absent fonts
  // caused it.
  TestGdiResetControls();
  TestGdiSetFontsAbsent(1);
  EXPECT_EQ(MakeFont("ＭＳ ゴシック"), nullptr);
}

TEST(GdiSwitchesTest, ContextsAndSingleGlyphsFail) {
  GdiSwitchesReset reset;
  // The single failure is spent by the next call, which leaves the context inside SelectedFont
  // free to succeed.
  TestGdiFailCompatibleDC(1);
  EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
  SelectedFont f(16, FW_NORMAL, "");
  ASSERT_TRUE(f.ok());
  // The switch is tied to one character code; 0x82A2 from the same font must still work.
  TestGdiFailGlyphOutline(0x82A0);
  MAT2 id = IdentityMatrix();
  GLYPHMETRICS gm;
  EXPECT_EQ(GetGlyphOutlineA(f.dc, 0x82A0, GGO_BITMAP, &gm, 0, nullptr, &id), GDI_ERROR);
  EXPECT_NE(GetGlyphOutlineA(f.dc, 0x82A2, GGO_BITMAP, &gm, 0, nullptr, &id), GDI_ERROR);
}

TEST(GdiFontTest, FaceNamesAreKeptToThirtyOneBytesWithoutCuttingACharacter) {
  // 15 full-width characters and one more byte: the sixteenth character would cross byte 31.
  std::string name;
  for (int i = 0; i < 16; ++i) name += "ア";
  HFONT font = CreateFontA(16, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, ("A" + name).c_str());
  ASSERT_NE(font, nullptr);
  // Looks behind the handle to read the name as it was stored, which shows the cut directly and
  // not through the face chosen from it.
  GdiFont* object = GdiObjectAs<GdiFont>(font);
  ASSERT_NE(object, nullptr);
  // "A" and 30 bytes make 31, which leaves the last of the 32 bytes of lfFaceName for the
  // terminating zero.
  EXPECT_EQ(std::string(object->request.lfFaceName), "A" + name.substr(0, 30));
  DeleteObject(font);
}

}  // namespace
