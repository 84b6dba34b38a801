// ConvertBlt: the converting rectangle copy between two pixel blocks.
#include <cstring>
#include <type_traits>

#include "image/base_image.h"

namespace {

// Bundles what Extract needs to cut one channel out of a pixel word.
struct Channel {
  uint32_t mask;
  int shift;
  int width;
};

// Assembles the pixel with its lowest byte first. Exactly the given number of bytes is read, so
// the last 24-bit pixel of a row does not touch the byte after it, and memcpy puts no alignment
// demand on p.
inline uint32_t ReadPixel(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    case 3: return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The counterpart of ReadPixel: bits of v above the pixel size are dropped, and a 3-byte write
// leaves the next pixel alone.
inline void WritePixel(uint8_t* p, int bytes, uint32_t v) {
  switch (bytes) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); break;
    case 3: p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); p[2] = static_cast<uint8_t>(v >> 16); break;
    default: std::memcpy(p, &v, 4); break;
  }
}

// The largest value of a channel, which is 0 for width 0. Width 32 is kept out of the shift, where
// it would be undefined.
inline uint32_t MaxOf(int width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// A channel's value: the bits of its mask from its lowest set bit, as wide as its width (a
// mask with a gap counts up to the gap).
inline uint32_t Extract(uint32_t pixel, uint32_t mask, int shift, int width) {
  return ((pixel & mask) >> shift) & MaxOf(width);
}

// Width conversion: narrowing drops the low bits; widening gives
// (v << (d - s)) + v * (2^(d - s) - 1) / (2^s - 1), rounded down.
inline uint32_t ConvertWidth(uint32_t v, int s, int d) {
  // A missing channel on either side gives 0; this also keeps MaxOf(s) from being a zero divisor
  // below.
  if (s == 0 || d == 0) return 0;
  if (s == d) return v;
  if (s > d) return v >> (s - d);
  uint64_t extra = (1ull << (d - s)) - 1;
  // Zero stays zero and full stays full: from 5 to 8 bits, 31 gives 248 + 31 * 7 / 31 = 255, and
  // 16 gives 128 + 112 / 31 = 131.
  return static_cast<uint32_t>((static_cast<uint64_t>(v) << (d - s)) + static_cast<uint64_t>(v) * extra / MaxOf(s));
}

// A 1-byte format whose masks describe palette entries (rather than one channel of 8 bits).
inline bool IsIndexed(const ColorFormat& f) {
  // Equal masks for red, green and blue mean the byte itself is the brightness, so no palette
  // lookup is wanted.
  return f.pixelBytes == 1 && !(f.redMask == f.greenMask && f.greenMask == f.blueMask);
}

// Joins an entry's four bytes into a word to which the format's channel masks apply, as if it were
// a 32-bit pixel.
inline uint32_t PaletteWord(const ColorFormat& f, int index) {
  const uint8_t* e = f.palette + index * 4;
  return static_cast<uint32_t>(e[0]) | (static_cast<uint32_t>(e[1]) << 8) | (static_cast<uint32_t>(e[2]) << 16) |
         (static_cast<uint32_t>(e[3]) << 24);
}

// Thresholds for ordered dithering, four rows of four. Each value from 0 to 15 occurs once, so a
// flat area rounds up in proportion to the part that is cut off.
const int kOrderedMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

bool Usable(const PixelBlock& b) {
  if (!b.pixels || !b.format) return false;
  const ColorFormat& f = *b.format;
  // The conversions work on integer bit fields, so the float kinds are refused here.
  if (f.kind != COLOR_FORMAT_MASKED && f.kind != COLOR_FORMAT_INT16X1) return false;
  // ReadPixel and WritePixel handle one to four bytes, and the depth has to fill them exactly.
  if (f.pixelBytes < 1 || f.pixelBytes > 4 || f.bitDepth != f.pixelBytes * 8) return false;
  // A size of zero passes; ClipAxis then finds nothing to copy.
  return b.width >= 0 && b.height >= 0;
}

// The clipped copy: source rectangle [left, left + width) x [top, top + height), its first
// destination pixel, and where the clipped rectangle starts inside the requested one (for
// the dither pattern).
struct Span {
  int left, top, width, height;
  // destX is the leftmost destination column even in a mirrored copy, where DestColumn counts down
  // from the right end.
  int destX, destY;
  int offsetX, offsetY;
};

// Narrows the offsets 0..length to a half-open range [i0, i1). When nothing is left it returns
// false and does not write i0 and i1. The sums use long long so that extreme int positions do not
// overflow.
bool ClipAxis(int srcStart, int length, int srcSize, int destStart, int destSize, bool mirror, int* i0, int* i1) {
  // Offsets i of the requested span that are inside both blocks.
  long long lo = 0, hi = length;
  auto cut = [&](long long a, long long b) {  // keep i with a <= i < b
    if (a > lo) lo = a;
    if (b < hi) hi = b;
  };
  // A source start of -3 in a block of 10 keeps offsets 3 to 12.
  cut(-static_cast<long long>(srcStart), static_cast<long long>(srcSize) - srcStart);
  if (!mirror) {
    cut(-static_cast<long long>(destStart), static_cast<long long>(destSize) - destStart);
  } else {
    // offset i lands at destStart + length - 1 - i
    long long base = static_cast<long long>(destStart) + length - 1;
    // Solves 0 <= base - i < destSize for i. With destStart -2, length 8 and destSize 10, base is
    // 5 and the upper bound 6, so offsets 6 and 7, which would land at -1 and -2, drop out.
    cut(base - destSize + 1, base + 1);
  }
  if (lo >= hi) return false;
  *i0 = static_cast<int>(lo);
  *i1 = static_cast<int>(hi);
  return true;
}

// Holds the state of one ConvertBlt call. It keeps references to the caller's blocks and options
// and must not outlive them. Each conversion method walks the whole clipped span and relies on the
// conditions ConvertBlt tests before choosing it.
struct Converter {
  const PixelBlock& dest;
  const PixelBlock& src;
  const PixelBlock* alpha;
  const ConvertBltOptions& opt;
  const ColorFormat& df;
  const ColorFormat& sf;
  Span span;
  bool mirror, keyToAlpha, useAlphaImage, skipKey;
  bool srcIndexed, destIndexed;

  uint8_t* DestRow(int y) const {
    // PixelBlock carries a const pointer for both roles, so the destination's pixels have to be
    // writable memory. The row is widened before it is multiplied by the pitch, for the sake of
    // large blocks.
    return static_cast<uint8_t*>(const_cast<void*>(dest.pixels)) + static_cast<ptrdiff_t>(span.destY + y) * dest.pitch;
  }
  const uint8_t* SrcRow(int y) const {
    return static_cast<const uint8_t*>(src.pixels) + static_cast<ptrdiff_t>(span.top + y) * src.pitch;
  }
  // With destX 10 and width 4, a mirrored copy sends x = 0 to column 13 and x = 3 to column 10.
  int DestColumn(int x) const { return mirror ? span.destX + span.width - 1 - x : span.destX + x; }

  // Matches the 256 source entries to the destination palette once, so each pixel costs only a
  // table lookup however large the rectangle is.
  int PaletteRemap() {
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = sf.palette + i * 4;
      // Entries are stored blue, green, red, hence the reversed order. The destination has one
      // byte per pixel, so PackColor returns an index that fits the table.
      map[i] = static_cast<uint8_t>(PackColor(&df, e[2], e[1], e[0], 0));
    }
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + span.left;
      uint8_t* d = DestRow(y) + span.destX;
      for (int x = 0; x < span.width; ++x) d[x] = map[s[x]];
    }
    return 0;
  }

  // Reduces each pixel to 8-bit channels and lets PackColor search the palette. The search may run
  // over 256 entries, so the last pixel and its index are remembered for runs of one colour.
  int ToPalette() {
    const int sb = sf.pixelBytes;
    const Channel ch[4] = {{sf.redMask, sf.redShift, sf.redWidth}, {sf.greenMask, sf.greenShift, sf.greenWidth},
                           {sf.blueMask, sf.blueShift, sf.blueWidth}, {sf.alphaMask, sf.alphaShift, sf.alphaWidth}};
    const uint32_t allMasks = sf.redMask | sf.greenMask | sf.blueMask | sf.alphaMask;
    uint32_t lastPixel = 0;
    int lastIndex = -1;
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * sb;
      uint8_t* d = DestRow(y);
      for (int x = 0; x < span.width; ++x) {
        uint32_t p = ReadPixel(s + x * sb, sb);
        // The skip key is a pixel value in the source's own layout. Only channel bits are
        // compared, so filler bits cannot spoil a match; a skipped pixel leaves the destination as
        // it was.
        if (skipKey && (p & allMasks) == (opt.key & allMasks)) continue;
        // An index of -1 marks that nothing is remembered yet; lastPixel alone could not tell,
        // because 0 is a valid pixel.
        if (lastIndex < 0 || p != lastPixel) {
          int v[4];
          // Channels are brought to the 8-bit scale of the palette entries first.
          for (int c = 0; c < 4; ++c) v[c] = static_cast<int>(ConvertWidth(Extract(p, ch[c].mask, ch[c].shift, ch[c].width), ch[c].width, 8));
          lastIndex = static_cast<int>(PackColor(&df, v[0], v[1], v[2], v[3]));
          lastPixel = p;
        }
        d[DestColumn(x)] = static_cast<uint8_t>(lastIndex);
      }
    }
    return 0;
  }

  // Copies indices without matching colours and returns the largest one copied, which ConvertBlt
  // passes on as its result. Only the clipped area counts towards it.
  int CopyIndices() {
    int largest = 0;
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + span.left;
      uint8_t* d = DestRow(y) + span.destX;
      for (int x = 0; x < span.width; ++x) {
        d[x] = s[x];
        if (s[x] > largest) largest = s[x];
      }
    }
    return largest;
  }

  int SameFormat() {
    const int bytes = sf.pixelBytes;
    // The masks of a palette format describe its entries, not its pixels. The index is therefore
    // compared through 0xFF, and a key of 0x105 matches index 5.
    const uint32_t allMasks = bytes == 1 && srcIndexed ? 0xFFu : (sf.redMask | sf.greenMask | sf.blueMask | sf.alphaMask);
    const uint32_t key = opt.key & allMasks;
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * bytes;
      uint8_t* d = DestRow(y);
      if (!mirror && !skipKey) {
        // Without mirror or key a row moves as one block. memmove allows the source and
        // destination parts of the row to overlap.
        std::memmove(d + static_cast<ptrdiff_t>(span.destX) * bytes, s, static_cast<size_t>(span.width) * bytes);
        continue;
      }
      for (int x = 0; x < span.width; ++x) {
        uint32_t p = ReadPixel(s + x * bytes, bytes);
        if (skipKey && (p & allMasks) == key) continue;
        WritePixel(d + static_cast<ptrdiff_t>(DestColumn(x)) * bytes, bytes, p);
      }
    }
    return 0;
  }

  // Serves pairs that differ only in alpha, such as X8R8G8B8 into A8R8G8B8. Pixels of the key
  // colour get alpha 0, the others full alpha, and the colour bits are copied unchanged.
  int SameFormatKeyToAlpha() {
    const int bytes = sf.pixelBytes;
    const uint32_t rgb = sf.redMask | sf.greenMask | sf.blueMask;
    // Here the key is an 8-bit-per-channel 0xRRGGBB colour, so it is packed into pixel layout
    // before the comparison.
    const uint32_t packedKey = PackColor(&df, (opt.key >> 16) & 0xFF, (opt.key >> 8) & 0xFF, opt.key & 0xFF, 255);
    // In 32-bit pixels the bits outside the colour are first set to ones. With key 0xFF00FF,
    // 0x00FF00FF stays 0x00FF00FF because its alpha is cleared again, while 0x00112233 becomes
    // 0xFF112233.
    const uint32_t fill = bytes == 4 ? ~rgb : 0;
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * bytes;
      uint8_t* d = DestRow(y);
      for (int x = 0; x < span.width; ++x) {
        uint32_t p = ReadPixel(s + x * bytes, bytes) | fill;
        // The colour bits decide, whatever the other bits of the source hold.
        bool isKey = (p & rgb) == (packedKey & rgb);
        p = isKey ? (p & ~df.alphaMask) : (p | df.alphaMask);
        WritePixel(d + static_cast<ptrdiff_t>(DestColumn(x)) * bytes, bytes, p);
      }
    }
    return 0;
  }

  // Dedicated loops for plain conversions (no key, alpha image, dither or flag) from sources
  // whose channels are at most 8 bits wide: each channel goes through a table that holds its
  // finished destination bits.
  bool TryTableConversion() {
    // Returning false here or in the tests below happens before any write, so ConvertBlt can hand
    // the untouched job to General.
    if (opt.dither != DITHER_NONE || keyToAlpha || useAlphaImage || opt.colorToBlack || opt.redToAlpha || skipKey)
      return false;
    if (destIndexed || df.pixelBytes < 2) return false;
    // Eight bits is what the 256-entry tables below can index.
    if (sf.redWidth > 8 || sf.greenWidth > 8 || sf.blueWidth > 8 || sf.alphaWidth > 8) return false;
    if (df.redWidth > 16 || df.greenWidth > 16 || df.blueWidth > 16 || df.alphaWidth > 16) return false;
    if (sf.pixelBytes == 1 && !srcIndexed) return false;

    const bool srcAlpha = sf.alphaWidth != 0;
    // A source without alpha gives fully opaque pixels: for A1R5G5B5 this is 1 << 15 = 0x8000.
    const uint32_t constAlpha = (!srcAlpha && df.alphaWidth) ? (MaxOf(df.alphaWidth) << df.alphaShift) & df.alphaMask : 0;
    // The bits that are the same in all pixels are gathered once and merged into each finished
    // value.
    const uint32_t base = constAlpha | (df.pixelBytes == 2 || df.pixelBytes == 4 ? df.fillerMask : 0);
    auto put = [&](uint32_t v, int sw, int dw, int ds, uint32_t dm) -> uint32_t {
      return (ConvertWidth(v, sw, dw) << ds) & dm;
    };
    const int db = df.pixelBytes;

    if (srcIndexed) {
      // An indexed source has only 256 possible pixels, so the table holds complete destination
      // pixels instead of single channels.
      uint32_t table[256];
      for (int i = 0; i < 256; ++i) {
        uint32_t p = PaletteWord(sf, i);
        uint32_t v = base | put(Extract(p, sf.redMask, sf.redShift, sf.redWidth), sf.redWidth, df.redWidth, df.redShift, df.redMask) |
                     put(Extract(p, sf.greenMask, sf.greenShift, sf.greenWidth), sf.greenWidth, df.greenWidth, df.greenShift, df.greenMask) |
                     put(Extract(p, sf.blueMask, sf.blueShift, sf.blueWidth), sf.blueWidth, df.blueWidth, df.blueShift, df.blueMask);
        if (srcAlpha) v |= put(Extract(p, sf.alphaMask, sf.alphaShift, sf.alphaWidth), sf.alphaWidth, df.alphaWidth, df.alphaShift, df.alphaMask);
        table[i] = v;
      }
      for (int y = 0; y < span.height; ++y) {
        const uint8_t* s = SrcRow(y) + span.left;
        uint8_t* d = DestRow(y);
        for (int x = 0; x < span.width; ++x) WritePixel(d + static_cast<ptrdiff_t>(DestColumn(x)) * db, db, table[s[x]]);
      }
      return true;
    }

    uint32_t lr[256], lg[256], lb[256], la[256];
    // Only the values the channel can hold are filled in. Extract never returns more than
    // MaxOf(width), so the remaining entries are not read. A missing channel has the single value
    // 0, which put turns into 0.
    for (uint32_t v = 0; v <= MaxOf(sf.redWidth) && v < 256; ++v) lr[v] = put(v, sf.redWidth, df.redWidth, df.redShift, df.redMask);
    for (uint32_t v = 0; v <= MaxOf(sf.greenWidth) && v < 256; ++v) lg[v] = put(v, sf.greenWidth, df.greenWidth, df.greenShift, df.greenMask);
    for (uint32_t v = 0; v <= MaxOf(sf.blueWidth) && v < 256; ++v) lb[v] = put(v, sf.blueWidth, df.blueWidth, df.blueShift, df.blueMask);
    for (uint32_t v = 0; v <= MaxOf(sf.alphaWidth) && v < 256; ++v) la[v] = srcAlpha ? put(v, sf.alphaWidth, df.alphaWidth, df.alphaShift, df.alphaMask) : 0;
    const Channel r{sf.redMask, sf.redShift, sf.redWidth}, g{sf.greenMask, sf.greenShift, sf.greenWidth},
        b{sf.blueMask, sf.blueShift, sf.blueWidth}, a{sf.alphaMask, sf.alphaShift, sf.alphaWidth};
    const int sb = sf.pixelBytes;

    // The most frequent pairs get loops of their own: 8-bit channels at their usual places
    // (and an alpha byte on top) into 16-bit pixels, and 24-bit pixels into 32-bit ones.
    const bool usualRgb = sf.redWidth == 8 && sf.greenWidth == 8 && sf.blueWidth == 8 && sf.redShift == 16 &&
                          sf.greenShift == 8 && sf.blueShift == 0;
    const bool alphaByte = srcAlpha && df.alphaWidth != 0;
    // The condition on alpha guarantees that byte 3 is the whole alpha channel and that la is
    // filled for all 256 values.
    if (!mirror && sb == 4 && db == 2 && usualRgb && (!alphaByte || (sf.alphaWidth == 8 && sf.alphaShift == 24))) {
      // The tag type settles the alpha question at compile time, which gives two loops without a
      // test per pixel.
      auto rows = [&](auto withAlpha) {
        for (int y = 0; y < span.height; ++y) {
          const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * 4;
          uint8_t* d = DestRow(y) + static_cast<ptrdiff_t>(span.destX) * 2;
          for (int x = 0; x < span.width; ++x) {
            const uint8_t* p = s + x * 4;
            uint32_t v = base | lb[p[0]] | lg[p[1]] | lr[p[2]];
            if constexpr (decltype(withAlpha)::value) v |= la[p[3]];
            d[x * 2] = static_cast<uint8_t>(v);
            d[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          }
        }
      };
      if (alphaByte) rows(std::true_type{});
      else rows(std::false_type{});
      return true;
    }
    // Three 8-bit colour channels fill a 24-bit pixel, so no alpha is looked up and base supplies
    // the top byte. The bytes 33 22 11 become 0xFF112233 in A8R8G8B8 and in X8R8G8B8.
    if (!mirror && sb == 3 && db == 4 && usualRgb) {
      for (int y = 0; y < span.height; ++y) {
        const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * 3;
        uint8_t* d = DestRow(y) + static_cast<ptrdiff_t>(span.destX) * 4;
        for (int x = 0; x < span.width; ++x) {
          const uint8_t* p = s + x * 3;
          uint32_t v = base | lb[p[0]] | lg[p[1]] | lr[p[2]];
          std::memcpy(d + x * 4, &v, 4);
        }
      }
      return true;
    }
    // The remaining layouts, and mirrored copies, go through Extract and DestColumn.
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * sb;
      uint8_t* d = DestRow(y);
      for (int x = 0; x < span.width; ++x) {
        uint32_t p = ReadPixel(s + x * sb, sb);
        uint32_t v = base | lr[Extract(p, r.mask, r.shift, r.width)] | lg[Extract(p, g.mask, g.shift, g.width)] |
                     lb[Extract(p, b.mask, b.shift, b.width)];
        if (srcAlpha) v |= la[Extract(p, a.mask, a.shift, a.width)];
        WritePixel(d + static_cast<ptrdiff_t>(DestColumn(x)) * db, db, v);
      }
    }
    return true;
  }

  // Handles each pixel in fixed steps: read it, resolve the palette, test the skip key, split it
  // into channels, choose the alpha, convert the widths with optional dithering, then pack or
  // match to the palette. v and sw hold a channel's value and its width, out the value at the
  // destination's width.
  int General() {
    const int sb = sf.pixelBytes, db = df.pixelBytes;
    const Channel sc[3] = {{sf.redMask, sf.redShift, sf.redWidth}, {sf.greenMask, sf.greenShift, sf.greenWidth},
                           {sf.blueMask, sf.blueShift, sf.blueWidth}};
    // Into a palette the channels are matched at 8 bits.
    const int dw[4] = {destIndexed ? 8 : df.redWidth, destIndexed ? 8 : df.greenWidth,
                       destIndexed ? 8 : df.blueWidth, destIndexed ? 0 : df.alphaWidth};
    const int ds[4] = {df.redShift, df.greenShift, df.blueShift, df.alphaShift};
    const uint32_t dm[4] = {df.redMask, df.greenMask, df.blueMask, df.alphaMask};
    const bool srcAlpha = sf.alphaWidth != 0;
    const bool destAlpha = dw[3] != 0;
    const uint32_t allMasks = sf.redMask | sf.greenMask | sf.blueMask | sf.alphaMask;
    // The skip key is taken as a raw source pixel, whereas the key for alpha below is read as
    // 0xRRGGBB from the same option.
    const uint32_t skipValue = opt.key & allMasks & MaxOf(sf.bitDepth);
    const uint32_t filler = (db == 2 || db == 4) ? df.fillerMask : 0;

    // The key in the source's own terms.
    uint32_t keyValue[3] = {0, 0, 0};
    if (keyToAlpha) {
      int kr = (opt.key >> 16) & 0xFF, kg = (opt.key >> 8) & 0xFF, kb = opt.key & 0xFF;
      uint32_t word;
      // For an indexed source the key becomes the nearest palette entry, so a colour missing from
      // the palette still selects one that is there. In the other branch packing cuts the key to
      // the source's precision.
      if (srcIndexed) word = PaletteWord(sf, NearestPaletteIndex(&sf, kr, kg, kb));
      else word = PackColor(&sf, kr, kg, kb, 255);
      for (int c = 0; c < 3; ++c) keyValue[c] = Extract(word, sc[c].mask, sc[c].shift, sc[c].width);
    }
    const int ab = useAlphaImage ? alpha->format->pixelBytes : 0;
    const bool alphaIndexed = useAlphaImage && IsIndexed(*alpha->format);

    // The remainders for the non-ordered dither, one per channel. They carry on from row to row
    // through the whole span, so the result depends on the order in which pixels are visited.
    uint32_t acc[4] = {0, 0, 0, 0};
    uint32_t lastKey = 0;
    int lastIndex = -1;
    for (int y = 0; y < span.height; ++y) {
      const uint8_t* s = SrcRow(y) + static_cast<ptrdiff_t>(span.left) * sb;
      // The alpha image is addressed with source coordinates, so ConvertBlt accepts it only if it
      // reaches the right and bottom ends of the clipped source rectangle.
      const uint8_t* ar = useAlphaImage ? static_cast<const uint8_t*>(alpha->pixels) +
                                              static_cast<ptrdiff_t>(span.top + y) * alpha->pitch +
                                              static_cast<ptrdiff_t>(span.left) * ab
                                        : nullptr;
      uint8_t* d = DestRow(y);
      // The offset ties the pattern to the requested rectangle, so clipping does not shift it.
      const int row = (y + span.offsetY) & 3;
      for (int x = 0; x < span.width; ++x) {
        uint32_t raw = ReadPixel(s + x * sb, sb);
        uint32_t p = srcIndexed ? PaletteWord(sf, static_cast<int>(raw)) : raw;
        if (skipKey) {
          // An indexed source is compared by index, not by the colour behind it; two entries of
          // the same colour remain distinct.
          if (srcIndexed ? raw == (opt.key & 0xFF) : (p & allMasks) == skipValue) continue;
        }
        uint32_t v[4];
        int sw[4];
        for (int c = 0; c < 3; ++c) {
          v[c] = Extract(p, sc[c].mask, sc[c].shift, sc[c].width);
          sw[c] = sc[c].width;
        }
        if (keyToAlpha) {
          // Alpha is produced at the destination's width already, and the equal width in sw makes
          // ConvertWidth pass it through.
          v[3] = (v[0] == keyValue[0] && v[1] == keyValue[1] && v[2] == keyValue[2]) ? 0 : MaxOf(dw[3]);
          sw[3] = dw[3];
        } else if (useAlphaImage) {
          const ColorFormat& af = *alpha->format;
          uint32_t ap = ReadPixel(ar + x * ab, ab);
          if (alphaIndexed) ap = PaletteWord(af, static_cast<int>(ap));
          // The alpha image's red channel serves as the opacity, so a grey image works directly as
          // a mask.
          v[3] = Extract(ap, af.redMask, af.redShift, af.redWidth);
          sw[3] = af.redWidth;
        } else if (srcAlpha) {
          v[3] = Extract(p, sf.alphaMask, sf.alphaShift, sf.alphaWidth);
          sw[3] = sf.alphaWidth;
        } else {
          // With no source of alpha at all the pixel becomes opaque.
          v[3] = destAlpha ? MaxOf(dw[3]) : 0;
          sw[3] = dw[3];
        }
        // This replaces whatever alpha was chosen above. It copies the channel before colorToBlack
        // clears the colours, so red survives in alpha when both options are set.
        if (opt.redToAlpha) {
          v[3] = v[0];
          sw[3] = sw[0];
        }
        uint32_t out[4];
        for (int c = 0; c < 4; ++c) {
          out[c] = ConvertWidth(v[c], sw[c], dw[c]);
          int dropped = sw[c] - dw[c];
          if (opt.dither != DITHER_NONE && dropped > 0 && dw[c] > 0) {
            uint32_t dropMask = MaxOf(dropped);
            // The part ConvertWidth cuts off: for 181 going from 8 to 5 bits, out is 22 and f is
            // 181 & 7 = 5.
            uint32_t f = v[c] & dropMask;
            bool up;
            if (opt.dither == DITHER_ORDERED) {
              int m = kOrderedMatrix[((x + span.offsetX) & 3) + row * 4];
              // Threshold 8 gives 8 * 8 / 16 = 4 < 5 and rounds 22 up to 23; threshold 10 gives 5
              // and leaves 22. An exact value, f = 0, is never raised.
              up = ((static_cast<uint64_t>(1) << dropped) * m) / 16 < f;
            } else {
              // With f = 5 on every pixel the sum goes 5, 10, 7, 12: the second and fourth exceed
              // 7 and round up, keeping 2 and 4 as remainders.
              acc[c] += f;
              up = acc[c] > dropMask;
              acc[c] &= dropMask;
            }
            // A channel already at its maximum is not raised, since the carry would fall outside
            // its width.
            if (up && out[c] < MaxOf(dw[c])) ++out[c];
          }
        }
        if (opt.colorToBlack) out[0] = out[1] = out[2] = 0;
        uint32_t value;
        if (destIndexed) {
          uint32_t k = out[0] << 16 | out[1] << 8 | out[2];
          // Neighbouring pixels often share a colour, so the palette search is repeated only when
          // the converted colour changes.
          if (lastIndex < 0 || k != lastKey) {
            lastIndex = NearestPaletteIndex(&df, static_cast<int>(out[0]), static_cast<int>(out[1]), static_cast<int>(out[2]));
            lastKey = k;
          }
          value = static_cast<uint32_t>(lastIndex);
        } else {
          value = filler;
          for (int c = 0; c < 4; ++c)
            if (dw[c]) value |= (out[c] << ds[c]) & dm[c];
        }
        WritePixel(d + static_cast<ptrdiff_t>(DestColumn(x)) * db, db, value);
      }
    }
    return 0;
  }
};

}  // namespace

// Copies rect of the source to (destX, destY), clipped to both blocks. Returns -1 for an empty
// rectangle or a block that is not usable, the largest index from CopyIndices, and otherwise 0.
// The cases below run from special to general, and the first match wins, so their order matters.
int ConvertBlt(const PixelBlock& dest, const PixelBlock& source, const PixelBlock* alpha, int destX, int destY,
               const RECT& rect, const ConvertBltOptions& options) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return -1;
  if (!Usable(dest) || !Usable(source)) return -1;
  const ColorFormat& df = *dest.format;
  const ColorFormat& sf = *source.format;

  const bool mirror = options.mirror != 0;
  Span span{};
  int x0, x1, y0, y1;
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  // Only the horizontal axis can be mirrored; rows keep their order.
  if (!ClipAxis(rect.left, width, source.width, destX, dest.width, mirror, &x0, &x1) ||
      !ClipAxis(rect.top, height, source.height, destY, dest.height, false, &y0, &y1))
    return 0;  // nothing of the rectangle lies inside both blocks
  span.left = rect.left + x0;
  span.top = rect.top + y0;
  span.width = x1 - x0;
  span.height = y1 - y0;
  span.offsetX = x0;
  span.offsetY = y0;
  // Clipping the end of a source row moves the left edge of a mirrored copy. With destX 10, width
  // 8 and x1 = 6, offset 5 lands at 10 + 7 - 5 = 12, which is also 10 + 8 - 6.
  span.destX = mirror ? destX + width - x1 : destX + x0;
  span.destY = destY + y0;

  const bool srcAlpha = sf.alphaWidth != 0, destAlpha = df.alphaWidth != 0;
  // An alpha image that fails one of these tests is ignored without an error. It counts only when
  // the destination has alpha and the source brings none of its own.
  bool useAlphaImage = alpha && Usable(*alpha) && destAlpha && !srcAlpha && alpha->width >= span.left + span.width &&
                       alpha->height >= span.top + span.height;
  // Evaluated after useAlphaImage because a usable alpha image takes precedence over the key.
  bool keyToAlpha = options.keyToAlpha && destAlpha && !srcAlpha && !useAlphaImage && !options.redToAlpha;
  // The skip key has no effect in a mirrored copy.
  bool skipKey = options.skipKey && !mirror;

  // The values are assigned by position, so this list has to follow the order of Converter's
  // fields.
  Converter c{dest, source, alpha, options, df, sf, span, mirror, keyToAlpha, useAlphaImage, skipKey,
              IsIndexed(sf), IsIndexed(df)};

  // 1. Palette to palette with different palettes.
  if (options.paletteRemap && sf.pixelBytes == 1 && df.pixelBytes == 1 && !mirror && c.srcIndexed && c.destIndexed &&
      std::memcmp(sf.palette, df.palette, sizeof sf.palette) != 0)
    return c.PaletteRemap();
  // 2. Into 8-bit palette images.
  if (df.bitDepth == 8 && c.destIndexed) {
    if ((sf.bitDepth == 16 || sf.bitDepth == 24 || sf.bitDepth == 32) && !options.redToAlpha && !mirror)
      return c.ToPalette();
    // A colorToBlack or redToAlpha request has to change channel values, so it cannot be met by
    // copying indices.
    if (sf.bitDepth == 8 && !options.colorToBlack && !skipKey && !options.redToAlpha && !mirror) return c.CopyIndices();
  }
  // Alpha is left out of this comparison because case 4 needs formats that agree in colour but
  // differ in alpha.
  const bool sameMasks = sf.bitDepth == df.bitDepth && sf.redMask == df.redMask && sf.greenMask == df.greenMask &&
                         sf.blueMask == df.blueMask;
  // 3. The same format.
  if (sameMasks && sf.alphaMask == df.alphaMask && !keyToAlpha && !useAlphaImage && !options.colorToBlack &&
      !options.redToAlpha)
    return c.SameFormat();
  // 4. The same colour bits, the key colour into alpha.
  if (sameMasks && keyToAlpha && !c.srcIndexed) return c.SameFormatKeyToAlpha();
  // 5. Everything else, pixel by pixel.
  if (c.TryTableConversion()) return 0;
  return c.General();
}
