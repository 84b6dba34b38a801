// Graph creation and transfer on the software device: texture layout, pixels in the tiles,
// edge repetition, DXT blocks, work textures, sub-graphs, loading failures and the restore.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "graph_test_support.h"
#include "kylib/graph.h"

namespace {

using graph_test::At;
using graph_test::GraphEnvironment;
using graph_test::MakeImage;
using graph_test::Pattern;
using graph_test::ReadTile;

// Compares the image's pixels with the tiles that hold them.
void ExpectGraphHolds(GraphRecord* g, BASEIMAGE* image, const char* what) {
  // Walks the tiles and compares only each one's used part, as texels past usedWidth or usedHeight
  // have no image pixel behind them. A failed ASSERT here leaves this helper, not the calling
  // test, so the lines after the call still run.
  GraphTextureSet* set = g->set;
  for (int i = 0; i < set->tileCount; ++i) {
    const GraphTile& t = set->tiles[i];
    D3D9TestFrame f = ReadTile(t);
    for (int y = 0; y < t.usedHeight; ++y)
      for (int x = 0; x < t.usedWidth; ++x) {
        // A tile's x and y are its offset in the image: texel 0 of a tile at x = 512 must equal
        // image pixel 512. An image without an alpha channel has to arrive opaque, so its expected
        // alpha is forced to 0xFF.
        const uint32_t want = ReadPixelAsArgb(image, t.x + x, t.y + y) | (image->format.alphaWidth ? 0 : 0xFF000000u);
        ASSERT_EQ(At(f, x, y), want) << what << ": tile " << i << " at " << x << "," << y;
      }
  }
}

// Sides round up to powers of two, 100 to 128 and 50 to 64, so the bottom-right corner of the
// single piece samples at 100/128 and 50/64 instead of 1.0. The padding must never be drawn.
TEST(GraphCreate, HundredByFiftyTakesOneTextureOf128By64) {
  GraphEnvironment env;
  BASEIMAGE image = MakeImage(100, 50, false, Pattern);
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  ASSERT_EQ(g->set->tileCount, 1);
  EXPECT_EQ(g->set->tiles[0].textureWidth, 128);
  EXPECT_EQ(g->set->tiles[0].textureHeight, 64);
  ASSERT_EQ(g->pieceCount, 1);
  EXPECT_FLOAT_EQ(g->pieces[0].corners[3].u, 100.0f / 128.0f);
  EXPECT_FLOAT_EQ(g->pieces[0].corners[3].v, 50.0f / 64.0f);
  ExpectGraphHolds(g, &image, "100 x 50");
  int w = 0, hh = 0;
  EXPECT_EQ(GetGraphSize(h, &w, &hh), 0);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(hh, 50);
  // Making a graph leaves the base image with the caller, who still has to free it.
  FreeBaseImage(&image);
}

TEST(GraphCreate, SquareOnlyDeviceCoversATileWithSquares) {
  GraphEnvironment env;
  // The limit has to be in place before the graph is made, because the tile layout is decided at
  // creation.
  env.Override().limits.squareOnly = 1;
  env.Apply();
  BASEIMAGE image = MakeImage(100, 50, false, Pattern);
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  // The 128 x 64 tile becomes two squares of 64, side by side.
  ASSERT_EQ(g->set->tileCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(g->set->tiles[i].textureWidth, 64);
    EXPECT_EQ(g->set->tiles[i].textureHeight, 64);
    EXPECT_EQ(g->set->tiles[i].x, 64 * i);
  }
  // The second square starts at pixel 64, which leaves 100 - 64 = 36 used columns.
  EXPECT_EQ(g->set->tiles[1].usedWidth, 36);
  EXPECT_EQ(g->pieceCount, 2);
  ExpectGraphHolds(g, &image, "square tiles");
  FreeBaseImage(&image);
}

TEST(GraphCreate, EdgeColumnAndRowRepeatTheImageEdge) {
  GraphEnvironment env;
  // One texture of 64 for 33 pixels leaves free texels, so column 33 and row 33 are the first ones
  // outside the image.
  SetGraphSingleTexture(1);
  SetGraphMaxTextureSize(64);
  BASEIMAGE image = MakeImage(33, 33, false, Pattern);
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  ASSERT_EQ(g->set->tileCount, 1);
  ASSERT_EQ(g->set->tiles[0].textureWidth, 64);
  D3D9TestFrame f = ReadTile(g->set->tiles[0]);
  // Filtering at the image's last column also samples the texel beyond it. Repeating the edge
  // there keeps foreign colour from blending into the border.
  for (int y = 0; y < 33; ++y) EXPECT_EQ(At(f, 33, y), At(f, 32, y)) << y;
  for (int x = 0; x < 33; ++x) EXPECT_EQ(At(f, x, 33), At(f, x, 32)) << x;
  // The corner texel lies outside both the image's rows and its columns, so it is right only if
  // the two repetitions meet there.
  EXPECT_EQ(At(f, 33, 33), At(f, 32, 32));
  FreeBaseImage(&image);
}

TEST(GraphCreate, WideImageIsTiledAndEveryTileHoldsItsPart) {
  GraphEnvironment env;
  // Both ways of filling a texture, locking it directly and going through work textures, must give
  // the same tiles and the same texels.
  for (int workTextures = 0; workTextures < 2; ++workTextures) {
    SetGraphWorkTextureTransfer(workTextures);
    BASEIMAGE image = MakeImage(800, 40, false, Pattern);
    const int h = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_GE(h, 0);
    GraphRecord* g = GetGraph(h);
    // The width is split into powers of two, 800 = 512 + 256 + 32, so no texels are wasted across.
    ASSERT_EQ(g->set->tileCount, 3);  // 512, 256, 32
    EXPECT_EQ(g->set->tiles[1].x, 512);
    EXPECT_EQ(g->set->tiles[2].textureWidth, 32);
    EXPECT_EQ(g->pieceCount, 3);
    ExpectGraphHolds(g, &image, workTextures ? "work textures" : "locked");
    EXPECT_EQ(DeleteGraph(h), 0);
    FreeBaseImage(&image);
  }
}

TEST(GraphCreate, PartialTransferThroughWorkTexturesKeepsTheRest) {
  GraphEnvironment env;
  // The first fill and the later patch both go through work textures, where copying too large an
  // area would overwrite pixels around the patch.
  SetGraphWorkTextureTransfer(1);
  BASEIMAGE image = MakeImage(64, 64, false, Pattern);
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  BASEIMAGE patch = MakeImage(8, 8, false, [](int, int) { return 0xFF123456u; });
  ASSERT_EQ(TransferBaseImageToGraph(h, 10, 20, &patch, nullptr), 0);
  D3D9TestFrame f = ReadTile(GetGraph(h)->set->tiles[0]);
  // An 8 x 8 patch at (10, 20) covers columns 10 to 17 and rows 20 to 27. The checks take its
  // first and last pixel, then the neighbours just outside at columns 9 and 18.
  EXPECT_EQ(At(f, 10, 20), 0xFF123456u);
  EXPECT_EQ(At(f, 17, 27), 0xFF123456u);
  EXPECT_EQ(At(f, 9, 20), Pattern(9, 20));
  EXPECT_EQ(At(f, 18, 27), Pattern(18, 27));
  EXPECT_EQ(At(f, 0, 0), Pattern(0, 0));
  FreeBaseImage(&patch);
  FreeBaseImage(&image);
}

TEST(GraphCreate, TransparentColourBecomesAlphaWithTheTest) {
  GraphEnvironment env;
  SetGraphTransparentColorTest(1);
  SetGraphTransparentColor(255, 0, 255);
  // The left four columns hold the key colour with full alpha, so transparency in the tile can
  // come only from the colour match.
  BASEIMAGE image = MakeImage(8, 8, false, [](int x, int) { return x < 4 ? 0xFFFF00FFu : 0xFF00FF00u; });
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  // The image has no alpha channel of its own; the key colour is what moves the graph into an
  // alpha-test format.
  EXPECT_EQ(g->set->formatClass, GRAPH_FORMAT_ALPHATEST32);
  D3D9TestFrame f = ReadTile(g->set->tiles[0]);
  EXPECT_EQ(At(f, 0, 0) >> 24, 0u);
  EXPECT_EQ(At(f, 5, 0), 0xFF00FF00u);
  FreeBaseImage(&image);
}

TEST(GraphCreate, ColourFromCornerAndBleeding) {
  GraphEnvironment env;
  SetGraphTransparentColorTest(1);
  SetGraphColorFromCorner(1);
  // Pixel (0, 0) is blue, so the corner setting must pick 0x0000FF as the key without
  // SetGraphTransparentColor being called.
  BASEIMAGE image = MakeImage(8, 8, false, [](int x, int) { return x < 4 ? 0xFF0000FFu : 0xFFFFFF00u; });
  int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  EXPECT_EQ(GetGraph(h)->set->transparentColor, 0x0000FFu);
  EXPECT_EQ(At(ReadTile(GetGraph(h)->set->tiles[0]), 1, 1) >> 24, 0u);
  // The second graph names the same blue explicitly, with the corner rule off, so that bleeding is
  // the only new effect.
  SetGraphColorFromCorner(0);
  SetGraphTransparentColor(0, 0, 255);
  SetGraphColorBleeding(1);
  h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  D3D9TestFrame f = ReadTile(GetGraph(h)->set->tiles[0]);
  // Column 3 is the last blue one and touches yellow at column 4. It keeps alpha 0 but carries
  // yellow, so filtering across the border does not pull in the key colour.
  EXPECT_EQ(At(f, 3, 0), 0x00FFFF00u);  // took its opaque neighbour's colour, still transparent
  EXPECT_EQ(At(f, 2, 0) >> 24, 0u);
  EXPECT_EQ(At(f, 4, 0), 0xFFFFFF00u);
  FreeBaseImage(&image);
}

TEST(GraphCreate, MipLevelsAreBuiltByHalving) {
  GraphEnvironment env;
  // -1 asks for the whole chain: 16, 8, 4, 2 and 1 make the five levels checked below.
  SetGraphMipLevels(-1);
  BASEIMAGE image = MakeImage(16, 16, false, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  IDirect3DTexture9* t = GetGraph(h)->set->tiles[0].texture;
  ASSERT_EQ(t->GetLevelCount(), 5u);
  IDirect3DSurface9* level = nullptr;
  // Level 2 is 4 x 4. Two black and two white texels average to 127.5, cut down to 0x7F in level
  // 1, and halving that even grey again leaves it unchanged. The surface obtained here holds a
  // reference that must be released.
  ASSERT_EQ(t->GetSurfaceLevel(2, &level), D3D_OK);
  D3D9TestFrame f;
  ASSERT_TRUE(D3D9TestReadSurface(level, &f));
  level->Release();
  // A checkerboard halves to middle grey.
  EXPECT_EQ(At(f, 1, 1) & 0xFF, 0x7Fu);
  FreeBaseImage(&image);
}

// A DXT1 image whose blocks are all one colour, the colour of each 4 x 4 block given by f.
BASEIMAGE MakeDxt1(int width, int height, uint16_t (*f)(int bx, int by)) {
  // Only the kind and depth differ from the ARGB32 description: a DXT1 block spends 8 bytes on 16
  // texels, which is 4 bits each.
  BASEIMAGE image{};
  MakeArgb32Format(&image.format);
  image.format.kind = COLOR_FORMAT_DXT1;
  image.format.bitDepth = 4;
  image.width = width;
  image.height = height;
  // The division drops any remainder, so both sides must be multiples of 4; 100 gives 25 blocks.
  const int bw = width / 4, bh = height / 4;
  // The pixels come from the library's allocator because the tests release this image with
  // FreeBaseImage.
  uint8_t* p = static_cast<uint8_t*>(MemAlloc(bw * bh * 8, __FILE__, __LINE__));
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      uint8_t* b = p + (by * bw + bx) * 8;
      const uint16_t c = f(bx, by);
      // Both endpoint colours are the same, low byte first. Equal endpoints select DXT1's
      // three-colour mode, in which index 3 is transparent, so the all-zero indices below also
      // keep the block opaque.
      b[0] = static_cast<uint8_t>(c);
      b[1] = static_cast<uint8_t>(c >> 8);
      b[2] = static_cast<uint8_t>(c);
      b[3] = static_cast<uint8_t>(c >> 8);
      b[4] = b[5] = b[6] = b[7] = 0;  // every texel colour 0
    }
  image.pixels = p;
  return image;
}

uint32_t Rgb565ToArgb(uint16_t c) {
  // Each channel is widened by repeating its top bits in the low ones, so full intensity reaches
  // 255: 31 becomes 248 | 7 and 63 becomes 252 | 3. For example, 0xF800 gives 0xFFFF0000.
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

TEST(GraphCreateDxt, ImageSmallerThanItsTileIsConvertedNotLeftBlank) {
  GraphEnvironment env;
  BASEIMAGE image = MakeDxt1(100, 100, [](int, int) -> uint16_t { return 0xF800; });
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  // The blocks cover 100 of the 128 texels, so they do not fill the tile. The plain ReadTile below
  // works because the graph was decoded to an uncompressed format.
  EXPECT_EQ(g->set->tiles[0].textureWidth, 128);
  D3D9TestFrame f = ReadTile(g->set->tiles[0]);
  EXPECT_EQ(At(f, 0, 0) & 0xFFFFFF, 0xFF0000u);
  // The last image pixel shows that the conversion reached the far corner and not just the first
  // blocks.
  EXPECT_EQ(At(f, 99, 99) & 0xFFFFFF, 0xFF0000u);
  FreeBaseImage(&image);
}

TEST(GraphCreateDxt, EachTileGetsItsOwnBlocks) {
  GraphEnvironment env;
  // The limit of 256 forces the split. The colour changes at block 64, which is pixel 64 * 4 =
  // 256, exactly where the second tile begins.
  SetGraphMaxTextureSize(256);
  // 512 x 256 in two tiles of 256: the left half's blocks red, the right half's blue.
  BASEIMAGE image = MakeDxt1(512, 256, [](int bx, int) -> uint16_t { return bx < 64 ? 0xF800 : 0x001F; });
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  ASSERT_EQ(g->set->tileCount, 2);
  // Here every tile is filled completely by blocks, so the graph stays compressed and has to be
  // read back through the DXT decoder.
  EXPECT_EQ(g->set->formatClass, GRAPH_FORMAT_DXT1);
  for (int i = 0; i < 2; ++i) {
    D3D9TestFrame f = graph_test::ReadDxtTile(g->set->tiles[i], COLOR_FORMAT_DXT1);
    const uint32_t want = Rgb565ToArgb(i == 0 ? 0xF800 : 0x001F);
    // The first and last texel of a tile lie in its first and last block, so blocks taken from the
    // wrong half show up as the other colour.
    EXPECT_EQ(At(f, 0, 0), want) << "tile " << i;
    EXPECT_EQ(At(f, 255, 255), want) << "tile " << i;
  }
  FreeBaseImage(&image);
}

TEST(GraphSub, SharesTexturesAndCutsToTheSource) {
  GraphEnvironment env;
  BASEIMAGE image = MakeImage(64, 32, false, Pattern);
  const int parent = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(parent, 0);
  // A width of 100 from column 10 runs past the 64-pixel parent and is cut to 64 - 10 = 54,
  // whereas a start outside the parent is refused.
  const int sub = CreateSubGraph(10, 5, 100, 10, parent);
  ASSERT_GE(sub, 0);
  GraphRecord* s = GetGraph(sub);
  // The sub-graph owns no texels: it points at the parent's texture set, adds a reference and only
  // has its own texture coordinates.
  EXPECT_EQ(s->set, GetGraph(parent)->set);
  EXPECT_EQ(s->set->refCount, 2);
  EXPECT_EQ(s->width, 54);
  EXPECT_EQ(s->height, 10);
  EXPECT_FLOAT_EQ(s->pieces[0].corners[0].u, 10.0f / 64.0f);
  // The rectangle must start inside the source.
  EXPECT_EQ(CreateSubGraph(64, 0, 4, 4, parent), -1);
  EXPECT_EQ(CreateSubGraph(-1, 0, 4, 4, parent), -1);
  EXPECT_EQ(CreateSubGraph(0, 0, 0, 4, parent), -1);
  // The textures live while a graph uses them.
  EXPECT_EQ(DeleteGraph(parent), 0);
  EXPECT_EQ(GetGraph(sub)->set->refCount, 1);
  EXPECT_NE(GetGraph(sub)->set->tiles[0].texture, nullptr);
  FreeBaseImage(&image);
}

TEST(GraphArguments, BadSizesAndHandlesAreRefused) {
  GraphEnvironment env;
  EXPECT_EQ(MakeGraph(0, 10), -1);
  EXPECT_EQ(MakeGraph(70000, 1), -1);
  // Each side is below the 70000 refused above, but the product, 3,600,000,000, does not fit a
  // signed 32-bit int, so a check done in int could let it through.
  EXPECT_EQ(MakeGraph(60000, 60000), -1);  // far more pixels than a graph may have
  EXPECT_EQ(MakeGraph(10, -1), -1);
  EXPECT_EQ(DeleteGraph(-1), -1);
  EXPECT_EQ(DeleteGraph(0x04000123), -1);
  EXPECT_EQ(GetGraphSize(12345, nullptr, nullptr), -1);
  EXPECT_EQ(LoadGraph(nullptr), -1);
  EXPECT_EQ(LoadGraphFromMemory(nullptr, 10), -1);
  EXPECT_EQ(LoadGraphFromMemory("x", 0), -1);
  EXPECT_EQ(CreateGraphFromBaseImage(nullptr, nullptr), -1);
  EXPECT_EQ(SetGraphBitDepth(24), -1);
  EXPECT_EQ(SetGraphMipLevels(-2), -1);
  EXPECT_EQ(SetGraphTransparentColor(256, 0, 0), -1);
  BASEIMAGE image = MakeImage(8, 8, false, Pattern);
  // An alpha image must match the colour image's size, both when a graph is made and when one is
  // refilled.
  BASEIMAGE wrongAlpha = MakeImage(4, 4, false, Pattern);
  EXPECT_EQ(CreateGraphFromBaseImage(&image, &wrongAlpha), -1);
  const int h = MakeGraph(8, 8);
  ASSERT_GE(h, 0);
  EXPECT_EQ(TransferBaseImageToGraph(h, 0, 0, &image, &wrongAlpha), -1);
  // A destination wholly outside the 8 x 8 graph is clipped to nothing, which counts as success
  // and not as a bad argument.
  EXPECT_EQ(TransferBaseImageToGraph(h, 100, 0, &image, nullptr), 0);  // nothing inside
  FreeBaseImage(&image);
  FreeBaseImage(&wrongAlpha);
}

TEST(GraphLoad, MissingFileIsLoggedAndLeavesNoHandle) {
  image_test::LogCapture log;
  GraphEnvironment env;
  // The table's count before the load shows whether a handle taken for the failed load was given
  // back.
  const int before = GraphTable()->count;
  EXPECT_EQ(LoadGraph("/nonexistent/kylib/none.png"), -1);
  EXPECT_NE(log.Take().find("画像ファイル /nonexistent/kylib/none.png がありません"), std::string::npos);
  EXPECT_EQ(GraphTable()->count, before);
}

TEST(GraphLoad, FileThatIsNoImageIsLogged) {
  image_test::LogCapture log;
  GraphEnvironment env;
  // mkstemp writes the final name over the X's, so the path has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/kylib_graph_noimageXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not an image", 12), 12);
  close(fd);
  EXPECT_EQ(LoadGraph(path), -1);
  EXPECT_NE(log.Take().find("右記のグラフィックファイルのロードに失敗しました"), std::string::npos);
  std::remove(path);
}

// The counter is a global because a reader is a plain function pointer with no place for context.
int g_readerCalls = 0;
int CountingReader(StreamData*, BASEIMAGE*) {
  ++g_readerCalls;
  // Returning failure declines the file, so the built-in readers still get to load it and the
  // count stays a side effect.
  return -1;
}

TEST(GraphRestore, TwoGraphsOfOneFileAreRefilledFromOneLoad) {
  image_test::LogCapture log;
  GraphEnvironment env;
  char path[] = "/tmp/kylib_graph_restoreXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const image_test::Bytes file = graph_test::WriteBgra(40, 30, Pattern);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(fd);
  // Two separate loads give two texture sets that share only the file's path, which is what lets
  // the restore group them.
  const int a = LoadGraph(path), b = LoadGraph(path);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_NE(GetGraph(a)->source, nullptr);
  // The device goes: the textures are released and made again empty.
  ReleaseAllGraphTextures();
  EXPECT_EQ(GetGraph(a)->set->tiles[0].texture, nullptr);
  ASSERT_EQ(RecreateAllGraphTextures(), 0);
  // The reader is added after both loads, so it sees only the reads made by the restore.
  ASSERT_EQ(AddUserImageReader(CountingReader), 0);
  g_readerCalls = 0;
  log.Take();
  EXPECT_EQ(RestoreGraphs(), 0);
  // The reader list outlives this call, so it is cleared before later loads can reach the counter.
  ClearUserImageReaders();
  EXPECT_EQ(g_readerCalls, 1);  // one read of the file for both graphs (it has no "_a" file)
  const std::string lines = log.Take();
  EXPECT_NE(lines.find("グラフィックを復帰します"), std::string::npos);
  EXPECT_NE(lines.find("グラフィックの復帰が完了しました"), std::string::npos);
  // The file carries alpha, so the reference image has it too and the comparison uses the stored
  // alpha as it is.
  BASEIMAGE image = MakeImage(40, 30, true, Pattern);
  ExpectGraphHolds(GetGraph(a), &image, "a");
  ExpectGraphHolds(GetGraph(b), &image, "b");
  FreeBaseImage(&image);
  std::remove(path);
}

TEST(GraphRestore, BaseImageAndMemorySourcesRefill) {
  GraphEnvironment env;
  BASEIMAGE image = MakeImage(20, 20, false, Pattern);
  const int fromImage = CreateGraphFromBaseImage(&image, nullptr);
  const image_test::Bytes file = graph_test::WriteBgra(20, 20, Pattern);
  const int fromMemory = LoadGraphFromMemory(file.data(), static_cast<int>(file.size()));
  // Set after the first two graphs are made, this leaves their sources alone and affects only the
  // third.
  SetGraphKeepNoSource(1);
  const int noSource = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(fromImage, 0);
  ASSERT_GE(fromMemory, 0);
  ASSERT_GE(noSource, 0);
  EXPECT_EQ(GetGraph(noSource)->source, nullptr);
  ReleaseAllGraphTextures();
  ASSERT_EQ(RecreateAllGraphTextures(), 0);
  // The graph without a source has nothing to be refilled from, so only the other two are compared
  // afterwards.
  RestoreGraphs();
  ExpectGraphHolds(GetGraph(fromImage), &image, "base image");
  BASEIMAGE alphaImage = MakeImage(20, 20, true, Pattern);
  ExpectGraphHolds(GetGraph(fromMemory), &alphaImage, "memory");
  FreeBaseImage(&alphaImage);
  FreeBaseImage(&image);
}

TEST(GraphRestore, RefilledGraphsEqualTheirFirstFillWithEverySetting) {
  GraphEnvironment env;
  // Settings that change what a transfer writes: they must hold for the refill too.
  SetGraphTransparentColorTest(1);
  SetGraphTransparentColor(0, 0, 255);
  SetGraphColorBleeding(1);
  // Opaque and key-coloured pixels are interleaved so that most of the blue ones touch a yellow
  // one and bleeding has visible work to do.
  BASEIMAGE image = MakeImage(16, 16, false, [](int x, int y) { return (x + y) % 4 ? 0xFF0000FFu : 0xFFFFFF00u; });
  const image_test::Bytes file = graph_test::WriteBgra(16, 16, [](int x, int y) {
    return (x * y) % 3 ? 0xFF0000FFu : 0xFF20C020u;
  });
  const int fromImage = CreateGraphFromBaseImage(&image, nullptr);
  const int fromMemory = LoadGraphFromMemory(file.data(), static_cast<int>(file.size()));
  // The settings change between the graphs and stay changed during the restore. A refill that used
  // the current settings would therefore write the first two graphs without bleeding and without
  // their key colour.
  SetGraphColorBleeding(0);
  SetGraphTransparentColorOff(1);
  const int keyOff = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(fromImage, 0);
  ASSERT_GE(fromMemory, 0);
  ASSERT_GE(keyOff, 0);
  std::vector<D3D9TestFrame> first;
  // The first fill is its own reference, taken in the same handle order as the loop after the
  // restore.
  for (int h : {fromImage, fromMemory, keyOff}) first.push_back(ReadTile(GetGraph(h)->set->tiles[0]));
  ReleaseAllGraphTextures();
  ASSERT_EQ(RecreateAllGraphTextures(), 0);
  RestoreGraphs();
  int i = 0;
  for (int h : {fromImage, fromMemory, keyOff}) {
    D3D9TestFrame again = ReadTile(GetGraph(h)->set->tiles[0]);
    EXPECT_TRUE(again.pixels == first[i].pixels) << "graph " << i;
    ++i;
  }
  FreeBaseImage(&image);
}

TEST(GraphSoftware, GraphsAreSoftwareImagesWithoutADevice) {
  // Without a device the texels live in a software image instead of textures.
  GraphEnvironment env(false, 640, 480, 32);
  BASEIMAGE image = MakeImage(30, 20, true, Pattern);
  const int h = CreateGraphFromBaseImage(&image, nullptr);
  ASSERT_GE(h, 0);
  GraphRecord* g = GetGraph(h);
  ASSERT_TRUE(IsValidMemImg(&g->set->softImage));
  EXPECT_EQ(g->set->softImage.width, 30);
  EXPECT_EQ(g->pieceCount, 1);
  // A software image has exactly the graph's size, 30 x 20, with no rounding to powers of two, so
  // the coordinate reaches 1.0.
  EXPECT_FLOAT_EQ(g->pieces[0].corners[3].u, 1.0f);
  // Rows are stepped by the base image's pitch in bytes, which need not equal width * 4.
  const uint32_t* row = reinterpret_cast<const uint32_t*>(g->set->softImage.pixels + 5 * g->set->softImage.base->pitch);
  EXPECT_EQ(row[7], Pattern(7, 5));
  FreeBaseImage(&image);
}

}  // namespace

namespace {

TEST(GraphLoad, CorruptFilesLeaveNoHandleAndNoMemory) {
  const std::string suite =
      std::string(std::getenv("KYLIB_FIXTURES_DIR") ? std::getenv("KYLIB_FIXTURES_DIR") : KYLIB_FIXTURES_DIR) +
      "/pngsuite/png";
  const char* const names[] = {"xc1n0g08.png", "xcrn0g04.png", "xd0n2c08.png", "xhdn0g08.png", "xs1n0g01.png"};
  // A missing file also makes LoadGraph return -1, so without this probe the test would pass
  // without having decoded anything.
  std::ifstream probe(suite + "/" + names[0]);
  if (!probe) GTEST_SKIP() << "no PngSuite in " << suite;
  image_test::LogCapture log;
  GraphEnvironment env;
  for (const char* name : names) {
    // The baselines are taken per file and after the environment is up, so its own blocks do not
    // count and a leak is pinned to one file.
    const int blocks = image_test::LiveBlocks(), handles = GraphTable()->count;
    EXPECT_EQ(LoadGraph((suite + "/" + name).c_str()), -1) << name;
    EXPECT_EQ(GraphTable()->count, handles) << name;
    EXPECT_EQ(image_test::LiveBlocks(), blocks) << name;
  }
}

}  // namespace

namespace {

TEST(GraphMemory, EveryKindOfGraphGivesBackItsMemory) {
  GraphEnvironment env;
  // Counted once the environment exists, because its allocations are still alive at the final
  // comparison.
  const int blocks = image_test::LiveBlocks();
  {
    BASEIMAGE image = MakeImage(300, 20, true, Pattern);
    const image_test::Bytes file = graph_test::WriteBgra(20, 20, Pattern);
    // With sides limited to 64, the 300-pixel image needs several tiles, so the per-tile memory is
    // covered too.
    SetGraphMaxTextureSize(64);
    SetGraphColorBleeding(1);
    const int a = CreateGraphFromBaseImage(&image, nullptr);
    const int b = LoadGraphFromMemory(file.data(), static_cast<int>(file.size()));
    SetGraphMipLevels(-1);
    // The image serves as its own alpha image, which meets the equal-size rule and takes the path
    // with separate alpha.
    const int c = CreateGraphFromBaseImage(&image, &image);
    SetGraphWorkTextureTransfer(1);
    const int d = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    ASSERT_GE(d, 0);
    const int sub = CreateSubGraph(50, 2, 100, 10, a);
    ASSERT_GE(sub, 0);
    // A full loss and restore runs first, so whatever the refill allocates is also part of the
    // count.
    ReleaseAllGraphTextures();
    ASSERT_EQ(RecreateAllGraphTextures(), 0);
    RestoreGraphs();
    // The sub-graph still refers to this graph's textures, so their last reference is dropped only
    // by DeleteAllGraphHandles.
    EXPECT_EQ(DeleteGraph(a), 0);
    FreeBaseImage(&image);
    EXPECT_EQ(DeleteAllGraphHandles(), 0);
  }
  EXPECT_EQ(image_test::LiveBlocks(), blocks);
}

}  // namespace
