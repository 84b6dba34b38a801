// MV1LoadModel: reader order, failures, folders, textures (the fall-back image, "_a" alpha
// images, power-of-two sizes), shared bases and release; the fixtures' animated cylinder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "file/archive_layer.h"
#include "file/kya_writer.h"
#include "kylib/KyLib.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model_test_util.h"

namespace {

using model_test::Bmp;
using model_test::LogCapture;
using model_test::QuadModel;
using model_test::TempFolder;

// Each test starts with an initialized model system and empty model tables. Tests may change the
// current folder freely, because SetUp records the starting one and TearDown goes back to it.
class ModelLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ModelSystemInitialize(), 0);
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
  }
  void TearDown() override {
    ModelSystemTerminate();
    // A test's TempFolder is destroyed before TearDown runs, so the current folder may no longer
    // exist here. The absolute path from getcwd still leads back.
    ASSERT_EQ(chdir(cwd_), 0);
  }
  // Returns the base behind a model handle, or null when the handle names no model. The pointer is
  // borrowed and must not be used after the model is deleted.
  ModelBase* BaseOf(int model) {
    Model* m = ModelLookup(model);
    return m ? m->base : nullptr;
  }
  char cwd_[PATH_MAX];
};

TEST_F(ModelLoadTest, MissingFileFailsWithItsMessageAndLeavesNoHandle) {
  LogCapture log;
  TempFolder dir;
  std::string path = dir.Path() + "/nothing.x";
  EXPECT_EQ(MV1LoadModel(path.c_str()), -1);
  EXPECT_NE(log.Text().find("モデルファイル " + path + " が読み込めませんでした"), std::string::npos);
  // Both tables must be empty again: a failed load may leave neither a base nor a model handle
  // behind.
  EXPECT_EQ(ModelBaseTable()->count, 0);
  EXPECT_EQ(ModelTable()->count, 0);
  EXPECT_EQ(MV1LoadModel(nullptr), -1);
}

TEST_F(ModelLoadTest, FilesNoReaderKnowsAreRefused) {
  LogCapture log;
  TempFolder dir;
  struct Row {
    const char* what;
    std::string bytes;
    const char* message;  // expected in the log, or null for none
  };
  // Only the first row expects a message. The others check just the -1 result and the empty
  // tables.
  const Row rows[] = {
      {"binary model form", std::string("MV11") + std::string(60, '\1'), "MV1 LoadModel Error : "},
      {"not a model", "hello, this is text", nullptr},
      {"empty", "", nullptr},
      {"broken DirectX header", "xof 0303txt 00", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row overwrites the same file.bin, so the name and extension stay constant and only the
    // bytes can decide the outcome.
    std::string path = dir.Write("file.bin", r.bytes);
    EXPECT_EQ(MV1LoadModel(path.c_str()), -1);
    if (r.message) {
      EXPECT_NE(log.Text().find(r.message), std::string::npos);
    }
    EXPECT_EQ(ModelBaseTable()->count, 0);
    EXPECT_EQ(ModelTable()->count, 0);
  }
}

TEST_F(ModelLoadTest, TexturesResolveInTheModelsFolderAndMissingOnesStandIn) {
  LogCapture log;
  TempFolder dir;
  std::string sub = dir.Folder("chara");
  // Rows of 100 pixels take 300 bytes, already a multiple of 4, so the file has 54 + 300 x 60 =
  // 18054 bytes. That is just above the 18000 tested below.
  dir.Write("chara/skin.bmp", Bmp(100, 60, 200, 10, 10));
  dir.Write("chara/quad.x", QuadModel("skin.bmp"));
  dir.Write("chara/lost.x", QuadModel("nowhere.bmp"));
  // From another folder: the texture is found beside the model, not in the current folder.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  int model = MV1LoadModel("chara/quad.x");
  ASSERT_GE(model, 0) << log.Text();
  ModelBase* base = BaseOf(model);
  ASSERT_EQ(base->textureCount, 1);
  EXPECT_GT(base->textures[0].colorFileSize, 100 * 60 * 3);
  EXPECT_EQ(base->textures[0].width, 128);  // 100 x 60 scaled to powers of two
  EXPECT_EQ(base->textures[0].height, 64);
  EXPECT_EQ(base->textures[0].alphaFile, nullptr);
  std::string folder = base->folderPath;  // the library's full-path form, either separator
  for (char& c : folder) c = c == '\\' ? '/' : c;
  EXPECT_EQ(folder, sub + "/");
  EXPECT_EQ(std::string(base->name), "quad");

  // A name without a folder part loads from the current folder, and so do its textures.
  ASSERT_EQ(chdir(sub.c_str()), 0);
  int here = MV1LoadModel("quad.x");
  ASSERT_GE(here, 0);
  EXPECT_EQ(BaseOf(here)->textures[0].width, 128);
  std::string hereFolder = BaseOf(here)->folderPath;
  for (char& c : hereFolder) c = c == '\\' ? '/' : c;
  EXPECT_EQ(hereFolder, sub + "/");
  // Back to the parent folder, since "chara/lost.x" is relative to it.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);

  // A missing texture: its message, the built-in white image, and the model still loads.
  int lost = MV1LoadModel("chara/lost.x");
  ASSERT_GE(lost, 0);
  ModelBase* lostBase = BaseOf(lost);
  EXPECT_NE(log.Text().find("Load Texture Error : カラーチャンネル画像ファイル nowhere.bmp の読み込みに失敗しました"),
            std::string::npos);
  // The size of 84 bytes and the 8 x 8 dimensions identify the built-in image: no file of this
  // test has them.
  EXPECT_EQ(lostBase->textures[0].colorFileSize, 84);
  EXPECT_EQ(lostBase->textures[0].width, 8);
  EXPECT_EQ(lostBase->textures[0].height, 8);
}

TEST_F(ModelLoadTest, AModelAndItsTexturesAreReadFromAnArchiveStandingForTheirFolder) {
  LogCapture log;
  TempFolder dir;
  const std::string bmp = Bmp(32, 32, 0, 200, 0), quad = QuadModel("skin.bmp");
  ArchiveWriter writer;
  // Track only registers the path for removal, as the archive is written by ArchiveWriter and not
  // by the folder helper.
  ASSERT_TRUE(writer.Begin(dir.Track("pack.kya").c_str(), ArchiveWriteOptions{}));
  ASSERT_TRUE(writer.AddFile("quad.x", quad.data(), quad.size()));
  ASSERT_TRUE(writer.AddFile("skin.bmp", bmp.data(), bmp.size()));
  ASSERT_TRUE(writer.Finish());
  ArchiveLayerForgetLastArchive();
  // There is no folder "pack": the archive beside where it would be stands for it.
  int model = MV1LoadModel((dir.Path() + "/pack/quad.x").c_str());
  // Released before any check, so the checks below look at what the base still holds once the load
  // is over.
  ReleaseUnusedArchives();
  ASSERT_GE(model, 0) << log.Text();
  ModelBase* base = BaseOf(model);
  ASSERT_EQ(base->textureCount, 1);
  // The whole BMP must have come out of the archive: 54 + 96 x 32 = 3126 bytes. Its side of 32 is
  // already a power of two, so the width stays unscaled.
  EXPECT_EQ(base->textures[0].colorFileSize, static_cast<int>(bmp.size()));
  EXPECT_EQ(base->textures[0].width, 32);
}

TEST_F(ModelLoadTest, AnAlphaImageBesideTheTextureGivesItsAlpha) {
  LogCapture log;
  TempFolder dir;
  dir.Write("skin.bmp", Bmp(16, 16, 255, 255, 255));
  // Mid-grey, so the alpha taken from it is neither fully opaque nor fully clear, and the texture
  // has to be marked semi-transparent.
  dir.Write("skin_a.bmp", Bmp(16, 16, 128, 128, 128));
  std::string path = dir.Write("quad.x", QuadModel("skin.bmp"));
  int model = MV1LoadModel(path.c_str());
  ASSERT_GE(model, 0) << log.Text();
  ModelBase* base = BaseOf(model);
  ASSERT_EQ(base->textureCount, 1);
  EXPECT_NE(base->textures[0].alphaFile, nullptr);
  EXPECT_EQ(base->textures[0].semiTransparent, 1);
  // Without the alpha file the texture is opaque.
  TempFolder plain;
  // A second folder is needed: in the first one skin_a.bmp would be found again beside the
  // texture.
  plain.Write("skin.bmp", Bmp(16, 16, 255, 255, 255));
  int opaque = MV1LoadModel(plain.Write("quad.x", QuadModel("skin.bmp")).c_str());
  ASSERT_GE(opaque, 0);
  EXPECT_EQ(BaseOf(opaque)->textures[0].alphaFile, nullptr);
  EXPECT_EQ(BaseOf(opaque)->textures[0].semiTransparent, 0);
}

TEST_F(ModelLoadTest, EveryLoadMakesItsOwnBaseAndDeletingFreesIt) {
  TempFolder dir;
  std::string path = dir.Write("quad.x", QuadModel(""));
  int64_t before = 0;
  int blocks = 0;
  // The block count is taken after the system has started and before the first load, so only
  // blocks belonging to the two models can make a difference at the end.
  MemGetTotals(&before, &blocks);
  int a = MV1LoadModel(path.c_str());
  int b = MV1LoadModel(path.c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(BaseOf(a), BaseOf(b));  // no sharing by name
  EXPECT_EQ(ModelBaseTable()->count, 2);
  // The base count goes 2, 1, 0: deleting a model takes its own base with it and leaves the other
  // one alone.
  EXPECT_EQ(MV1DeleteModel(a), 0);
  EXPECT_EQ(ModelBaseTable()->count, 1);
  EXPECT_EQ(MV1DeleteModel(b), 0);
  EXPECT_EQ(ModelBaseTable()->count, 0);
  int64_t after = 0;
  int blocksAfter = 0;
  MemGetTotals(&after, &blocksAfter);
  EXPECT_EQ(blocksAfter, blocks);
}

// Runs only when the build defines KYLIB_FIXTURES_DIR and the file is readable; otherwise the test
// is skipped, not failed.
TEST_F(ModelLoadTest, TheAnimatedCylinderOfTheFixturesMovesOverTime) {
#ifndef KYLIB_FIXTURES_DIR
  GTEST_SKIP() << "no fixtures";
#else
  std::string path = std::string(KYLIB_FIXTURES_DIR) + "/x/anim_test.x";
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "fixture missing: " << path;
  LogCapture log;
  int model = MV1LoadModel(path.c_str());
  ASSERT_GE(model, 0) << log.Text();
  ASSERT_GE(MV1GetAnimNum(model), 1);
  const float total = MV1GetAnimTotalTime(model, 0);
  ASSERT_GT(total, 0.0f);
  int attach = MV1AttachAnim(model, 0);
  ASSERT_EQ(attach, 0);
  Model* m = ModelLookup(model);
  ASSERT_GT(m->base->skinBoneCount, 0);
  // The skin matrices change between the start and the middle of the animation.
  MV1SetAttachAnimTime(model, attach, 0.0f);
  // Setting the time is followed by an explicit frame update, after which the skin matrices are
  // read.
  ModelUpdateFrames(m);
  // Copied, because the next update writes new matrices into the same array.
  std::vector<MAT43F> start(m->skinMatrices, m->skinMatrices + m->base->skinBoneCount);
  MV1SetAttachAnimTime(model, attach, total * 0.5f);
  ModelUpdateFrames(m);
  // The largest absolute change of any matrix element over all skin bones. One moving bone is
  // enough to pass 0.01.
  float moved = 0.0f;
  for (int b = 0; b < m->base->skinBoneCount; ++b)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) moved = std::fmax(moved, std::fabs(m->skinMatrices[b].m[i][j] - start[b].m[i][j]));
  EXPECT_GT(moved, 0.01f);
  // Checked separately, because fmax ignores a NaN operand: a broken matrix would not show up in
  // the maximum above.
  for (int b = 0; b < m->base->skinBoneCount; ++b)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) ASSERT_TRUE(std::isfinite(m->skinMatrices[b].m[i][j]));
#endif
}

}  // namespace
