// GDI device-independent bitmaps: the BMP record layouts, DIB sections and the conversion of
// any BMP-style DIB (1, 4, 8, 16, 24 or 32 bits, bit fields, RLE4 and RLE8) into another DIB
// section, which is how the library has bitmaps of unusual layouts redrawn as 24-bit ones.
#pragma once

#include <cstddef>

#include "platform/gdi/gdi_objects.h"
#include "platform/win/win_types.h"

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1, bfReserved2;
  DWORD bfOffBits;  // offset of the pixel data from the start of the file
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14, "file header layout");

struct BITMAPCOREHEADER {  // the 12-byte header of the oldest bitmaps
  DWORD bcSize;
  WORD bcWidth, bcHeight, bcPlanes, bcBitCount;
};

struct BITMAPINFOHEADER {
  DWORD biSize;  // 40, or 52, 56, 108, 124 for the longer headers that start like this one
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter, biYPelsPerMeter;
  DWORD biClrUsed, biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "info header layout");

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct RGBTRIPLE {
  BYTE rgbtBlue, rgbtGreen, rgbtRed;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];  // the palette, or the three bit-field masks with a 40-byte header
};

#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3
#define BI_JPEG 4
#define BI_PNG 5
#define BI_ALPHABITFIELDS 6
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// A DIB section: a bitmap object of the GDI object table (platform/gdi/gdi_objects.h).
struct DibSection : GdiObject {
  ~DibSection() override { delete[] bits; }
  DWORD ObjectType() const override { return OBJ_BITMAP; }
  BITMAPINFOHEADER header;  // always top-down or bottom-up as created
  RGBQUAD colors[256];
  DWORD masks[3];
  BYTE* bits = nullptr;
  int pitch;  // bytes per row (rounded up to 4)
};

// A DIB section of the given layout (BI_RGB or BI_BITFIELDS, 1 to 32 bits); *bits receives
// its pixel memory (zero-filled). hdc and section are accepted and ignored.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Draws lines [start, start + lines) of a DIB into a DIB section, converting the layout.
// Returns the number of lines set, 0 on failure (a layout it cannot read). The sizes of the
// source are taken from its header (biSizeImage for RLE data), as the system does.
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage);
// The same for bitmaps from outside: infoBytes is how many bytes of header, masks and palette
// are at info, bitsBytes how many bytes of pixel data are at bits; nothing is read beyond
// them (missing palette entries are black, RLE data that runs out ends the image, other
// pixel data that is too short fails).
int SetDIBitsChecked(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, size_t bitsBytes,
                     const BITMAPINFO* info, size_t infoBytes, UINT usage);
// The sizes SetDIBits takes from a DIB's own header: bytes of header, masks and palette, and
// bytes of pixel data.
void DibSizesFromHeader(const BITMAPINFO* info, size_t* infoBytes, size_t* bitsBytes);

// Bytes from one row to the next of an uncompressed DIB, or -1 when it does not fit 31 bits.
long long DibRowPitch(long long width, int bitCount);

// How RLE data ended: with its end-of-image code or past the last row (complete), by running
// out after some pixels were set (truncated: the rows it did not reach stay 0), or by running
// out before any pixel was set (empty).
enum class DibRleEnd { kComplete, kTruncated, kEmpty };

// Expands RLE8 (four = false) or RLE4 data into one index byte per pixel, rows in file order.
// Runs, deltas and absolute copies are bounded on both sides: pixels beyond a row's end are
// dropped, and data that runs out or moves past the last row ends the image.
DibRleEnd DibExpandRle(const BYTE* data, size_t size, bool four, long long width, long long height, BYTE* out,
                       long long outPitch);

// Whether `size` bytes of RLE codes can reach every row and column of a width x height image:
// a run covers at most 255 pixels in 2 bytes, a delta at most 255 columns and 255 rows in 4,
// an end of row one row in 2. An image larger than that is a damaged header, not an image.
bool DibRleCanDescribe(size_t size, long long width, long long height);
