// A game's loading run: 200 files of every kind (PNG and BMP images, vertex and pixel
// shaders, the sample's character and a small model with their textures, WAV and Ogg Vorbis
// sounds) in one KYA archive made here, plus fonts, loaded with the asynchronous setting on
// while the main loop pumps and presents, until nothing is left to load. What they draw and
// hold is then compared with the same files loaded synchronously in the same process: the
// same pixels read back from the screen and the same decoded samples. A second run ends the
// library while the loads are under way and checks that every block is freed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/log.h"
#include "core/memory.h"
#include "kylib/KyLib.h"
#include "platform/testing.h"
#include "sound/sound_system.h"
#include "tests/async/async_library_test.h"
#include "tests/async/mixed_assets.h"
#include "tests/model/model_test_util.h"

namespace {

constexpr int kPngCount = 80, kBmpCount = 80, kShaderPairs = 8, kSoundCount = 20;
// The faces of the IPA font files the font tests read: the default gothic, and by name.
const char* const kFontFaces[4] = {nullptr, "ＭＳ 明朝", "IPAPGothic", "IPAMincho"};

// What the archive holds, by the names the loaders are given.
struct AssetNames {
  std::vector<std::string> images, vertexShaders, pixelShaders, sounds;
  std::string character, quad;
  size_t FileCount() const {
    // Images, shaders, sounds, two models and their two textures.
    return images.size() + vertexShaders.size() + pixelShaders.size() + sounds.size() + 4;
  }
};

// What one loading run made.
struct Loaded {
  std::vector<int> graphs, vertexShaders, pixelShaders, sounds, fonts;
  int character = -1, quad = -1;
  std::vector<int> All() const {
    std::vector<int> all = graphs;
    for (const auto* list : {&vertexShaders, &pixelShaders, &sounds, &fonts}) all.insert(all.end(), list->begin(), list->end());
    all.push_back(character);
    all.push_back(quad);
    return all;
  }
};

class MixedLoadTest : public AsyncLibraryTest {
 protected:
  void BeforeReset() override { MakeArchive(); }
  void BeforeStart() override { D3D9TestSetShaderVersions(0x0200, 0x0200); }

  // data.kya beside the folder name "data" the loaders are given: the images, the shaders,
  // the models and their textures, the sounds.
  void MakeArchive() {
    const std::string vsSource = mixed_assets::ReadFile(KYLIB_SOURCE_DIR "/app/shaders/SkinMesh4_DirLightVS.vsa");
    const std::string psSource = mixed_assets::ReadFile(KYLIB_SOURCE_DIR "/app/shaders/SkinMesh4_DirLightPS.psa");
    const std::string character = mixed_assets::ReadFile(MIXED_TEST_CHARACTER_DIR "/KyChara.x");
    const std::string characterTexture = mixed_assets::ReadFile(MIXED_TEST_CHARACTER_DIR "/KyChara.bmp");
    ASSERT_FALSE(vsSource.empty() || psSource.empty()) << "the sample's shader sources";
    ASSERT_FALSE(character.empty() || characterTexture.empty()) << "the character from kychara";
    std::vector<std::pair<std::string, std::string>> files;
    auto add = [&](const std::string& name, std::string bytes) {
      ASSERT_FALSE(bytes.empty()) << name;
      files.emplace_back(name, std::move(bytes));
    };
    for (int i = 0; i < kPngCount; ++i) {
      const std::string name = "img" + std::to_string(i) + ".png";
      add(name, mixed_assets::Png(16 + i % 17, 12 + i % 21, i, i % 2 == 0));
      names_.images.push_back("data/" + name);
    }
    for (int i = 0; i < kBmpCount; ++i) {
      const std::string name = "pic" + std::to_string(i) + ".bmp";
      add(name, mixed_assets::Bmp(15 + i % 18, 10 + i % 23, 100 + i));
      names_.images.push_back("data/" + name);
    }
    for (int i = 0; i < kShaderPairs; ++i) {
      add("vs" + std::to_string(i) + ".vso", mixed_assets::VertexShaderVariant(vsSource, i));
      add("ps" + std::to_string(i) + ".pso", mixed_assets::PixelShaderVariant(psSource, i));
      names_.vertexShaders.push_back("data/vs" + std::to_string(i) + ".vso");
      names_.pixelShaders.push_back("data/ps" + std::to_string(i) + ".pso");
    }
    add("KyChara.x", character);
    add("KyChara.bmp", characterTexture);
    add("quad.x", model_test::QuadModel("quadtex.bmp", 1.5f));
    add("quadtex.bmp", mixed_assets::Bmp(8, 8, 7));
    names_.character = "data/KyChara.x";
    names_.quad = "data/quad.x";
    // Sounds: half WAV, half Ogg Vorbis (all WAV without an encoder).
    const bool ogg = mixed_assets::HaveOggEncoder();
    for (int i = 0; i < kSoundCount; ++i) {
      const std::string wav = mixed_assets::Wav(2205 + 97 * i, 1 + i % 2, 22050, i);
      const bool asOgg = ogg && i % 2 == 1;
      const std::string name = "snd" + std::to_string(i) + (asOgg ? ".ogg" : ".wav");
      add(name, asOgg ? mixed_assets::OggOf(wav, folder_, i) : wav);
      names_.sounds.push_back("data/" + name);
    }
    ASSERT_EQ(names_.FileCount(), 200u);
    ASSERT_EQ(files.size(), 200u);
    const std::string error = mixed_assets::PackArchive(folder_ + "/data.kya", files);
    ASSERT_EQ(error, "");
  }

  // Every load, the kinds interleaved as a game's loading list would have them. The sound
  // loader takes the asynchronous choice as an argument; the others read the setting.
  Loaded LoadAll() {
    const int async = GetUseAsyncLoad();
    Loaded l;
    size_t image = 0, sound = 0;
    for (int pair = 0; pair < kShaderPairs; ++pair) {
      l.vertexShaders.push_back(LoadVertexShader(names_.vertexShaders[pair].c_str()));
      for (int k = 0; k < 10; ++k) l.graphs.push_back(LoadGraph(names_.images[image++].c_str()));
      l.pixelShaders.push_back(LoadPixelShader(names_.pixelShaders[pair].c_str()));
      for (int k = 0; k < 10; ++k) l.graphs.push_back(LoadGraph(names_.images[image++].c_str()));
      for (int k = 0; k < 2; ++k) l.sounds.push_back(LoadSoundMemBase(nullptr, names_.sounds[sound++].c_str(), 1, -1, async, 0));
      if (pair == 2) l.character = MV1LoadModel(names_.character.c_str());
      if (pair == 5) l.quad = MV1LoadModel(names_.quad.c_str());
      if (pair % 2 == 0)
        l.fonts.push_back(CreateFontToHandle(kFontFaces[pair / 2], 12 + 4 * pair, 3 + pair / 2, pair % 4, -1, -1));
    }
    while (sound < names_.sounds.size()) l.sounds.push_back(LoadSoundMemBase(nullptr, names_.sounds[sound++].c_str(), 1, -1, async, 0));
    return l;
  }

  // The main loop of a loading screen: pump, draw a moving box, present, until every load is
  // done (bounded, so that a fault fails instead of hanging).
  int PresentWhileLoading() {
    int frames = 0;
    for (; frames < 100000 && GetAsyncLoadCount() > 0; ++frames) {
      if (PumpMessages() != 0) break;
      SelectDrawScreen(-2);
      EraseDrawScreen(nullptr);
      const int x = (frames * 4) % 600;
      DrawString(x, 220, "Loading", ScreenColor(255, 255, 255));
      PresentScreen();
    }
    return frames;
  }

  // The 2D frame: every graph in a grid, then a line in each font and the small model.
  std::vector<uint32_t> DrawImagesAndText(const Loaded& l) {
    EXPECT_EQ(SelectDrawScreen(-2), 0);
    EraseDrawScreen(nullptr);
    for (size_t i = 0; i < l.graphs.size(); ++i)
      EXPECT_EQ(DrawGraphAt(static_cast<int>(i % 20) * 32, static_cast<int>(i / 20) * 34, l.graphs[i], 1), 0) << i;
    const uint32_t colours[] = {ScreenColor(255, 255, 255), ScreenColor(255, 200, 40), ScreenColor(80, 220, 255),
                                ScreenColor(200, 255, 120)};
    for (size_t i = 0; i < l.fonts.size(); ++i)
      EXPECT_EQ(DrawStringToHandle(8, 280 + static_cast<int>(i) * 40, "Loaded 読み込み Ag", colours[i % 4], l.fonts[i],
                                   ScreenColor(200, 0, 0)),
                0);
    SetCameraNearFar(1.0f, 100.0f);
    SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0});
    MV1SetPosition(l.quad, {3.5f, -1.5f, 0});
    EXPECT_EQ(MV1DrawModel(l.quad), 0);
    return Present();
  }

  // The 3D frame: the character once through the built-in shading and once through each
  // vertex and pixel shader pair, side by side.
  std::vector<uint32_t> DrawCharacters(const Loaded& l) {
    EXPECT_EQ(SelectDrawScreen(-2), 0);
    EraseDrawScreen(nullptr);
    SetCameraNearFar(10.0f, 5000.0f);
    SetCameraPositionAndTarget({0.0f, 700.0f, -2600.0f}, {0.0f, 350.0f, 0.0f});
    const int attach = MV1AttachAnim(l.character, 0, -1, 1);
    EXPECT_GE(attach, 0);
    MV1SetAttachAnimTime(l.character, attach, 0.4f * MV1GetAnimTotalTime(l.character, 0));
    for (int i = 0; i <= kShaderPairs; ++i) {
      const bool user = i < kShaderPairs;
      MV1SetUseUserShader(user ? 1 : 0);
      if (user) {
        EXPECT_EQ(SetUserVertexShader(l.vertexShaders[i]), 0) << i;
        EXPECT_EQ(SetUserPixelShader(l.pixelShaders[i]), 0) << i;
      }
      MV1SetPosition(l.character, {-1600.0f + 400.0f * i, 0.0f, static_cast<float>(i % 2) * 300.0f});
      EXPECT_EQ(MV1DrawModel(l.character), 0) << i;
    }
    MV1SetUseUserShader(0);
    MV1DetachAnim(l.character, attach);
    return Present();
  }

  static std::vector<uint32_t> Present() {
    EXPECT_EQ(PresentScreen(), 0);
    D3D9TestFrame frame;
    EXPECT_TRUE(D3D9TestGetLastPresentedFrame(&frame));
    return frame.pixels;
  }

  // Each sound's decoded samples and format, as the sound holds them.
  static std::vector<std::string> SoundData(const Loaded& l) {
    std::vector<std::string> data;
    for (int h : l.sounds) {
      SoundRecord* r = SoundLookup(h);
      EXPECT_NE(r, nullptr) << h;
      if (!r) {
        data.emplace_back();
        continue;
      }
      std::string bytes(reinterpret_cast<const char*>(&r->format), sizeof r->format);
      if (r->pcm) bytes.append(static_cast<const char*>(r->pcm), static_cast<size_t>(r->dataSize));
      bytes += "/" + std::to_string(GetSoundLengthTime(h));
      data.push_back(bytes);
    }
    return data;
  }

  static void DeleteAll(const Loaded& l) {
    for (int g : l.graphs) EXPECT_EQ(DeleteGraph(g), 0);
    for (int s : l.vertexShaders) EXPECT_EQ(DeleteShader(s), 0);
    for (int s : l.pixelShaders) EXPECT_EQ(DeleteShader(s), 0);
    for (int s : l.sounds) EXPECT_EQ(DeleteSoundHandle(s), 0);
    for (int f : l.fonts) EXPECT_EQ(DeleteFont(f), 0);
    EXPECT_EQ(MV1DeleteModel(l.character), 0);
    EXPECT_EQ(MV1DeleteModel(l.quad), 0);
  }

  static void ExpectSamePixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    size_t differing = 0, first = a.size();
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) {
        if (!differing) first = i;
        ++differing;
      }
    EXPECT_EQ(differing, 0u) << what << ": " << differing << " pixels differ, the first at index " << first
                             << " (x " << first % 640 << ", y " << first / 640 << ")";
    size_t lit = 0;
    for (uint32_t p : a) lit += (p & 0xFFFFFF) != 0;
    EXPECT_GT(lit, a.size() / 20) << what << ": too little was drawn to compare";
  }

  AssetNames names_;
};

TEST_F(MixedLoadTest, LoadsFromAnArchiveWhileTheLoopPresentsGiveTheSynchronousPixelsAndSamples) {
  // The synchronous run.
  const Loaded direct = LoadAll();
  for (int h : direct.All()) ASSERT_GE(h, 0);
  const std::vector<uint32_t> flat = DrawImagesAndText(direct), characters = DrawCharacters(direct);
  const std::vector<std::string> samples = SoundData(direct);
  DeleteAll(direct);

  // The same with the setting on: every handle comes at once and loads on the load threads.
  SetUseAsyncLoad(1);
  const Loaded loaded = LoadAll();
  for (int h : loaded.All()) ASSERT_GE(h, 0);
  const int frames = PresentWhileLoading();
  RecordProperty("frames_while_loading", frames);
  ASSERT_EQ(GetAsyncLoadCount(), 0) << "loads left outstanding after " << frames << " frames";
  for (int h : loaded.All()) EXPECT_EQ(GetHandleLoadState(h), 0) << h;
  SetUseAsyncLoad(0);

  ExpectSamePixels(DrawImagesAndText(loaded), flat, "images, strings and the small model");
  ExpectSamePixels(DrawCharacters(loaded), characters, "the character through each shader pair");
  const std::vector<std::string> loadedSamples = SoundData(loaded);
  ASSERT_EQ(loadedSamples.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_GT(samples[i].size(), sizeof(WAVEFORMATEX) + 1000) << names_.sounds[i];
    EXPECT_TRUE(loadedSamples[i] == samples[i]) << names_.sounds[i] << ": different samples";
  }
  for (size_t i = 0; i < loaded.graphs.size(); ++i) {
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    GetGraphSize(direct.graphs[i], &w1, &h1);  // deleted: stays 0
    EXPECT_EQ(GetGraphSize(loaded.graphs[i], &w2, &h2), 0);
    EXPECT_GT(w2 * h2, 0) << names_.images[i];
  }
  DeleteAll(loaded);
}

// The library ends while loads are queued, running and waiting for the main thread: it
// withdraws or waits for them all and frees everything they made.
TEST_F(MixedLoadTest, EndingTheLibraryInTheMiddleOfTheLoadsLeavesNoBlock) {
  SetUseAsyncLoad(1);
  const Loaded loaded = LoadAll();
  for (int h : loaded.All()) ASSERT_GE(h, 0);
  const int outstanding = GetAsyncLoadCount();
  for (int i = 0; i < 6 && GetAsyncLoadCount() > 0; ++i) {
    PumpMessages();
    EraseDrawScreen(nullptr);
    PresentScreen();
  }
  const int left = GetAsyncLoadCount();
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(GetAsyncLoadCount(), 0);
  ExpectTrackedAsBeforeStart("; " + std::to_string(left) + " of " + std::to_string(outstanding) +
                             " loads were outstanding at the end");
  const std::string log = mixed_assets::ReadFile("Log.txt");
  EXPECT_NE(log.find("Alloc num:0"), std::string::npos) << "the memory dump lists no block";
}

}  // namespace
