// A model texture's own BMP alpha rule stays with its loads: a BMP read elsewhere while a model
// texture is being made (a graph load on another thread) keeps the public setting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/memory.h"
#include "image/image_reader.h"
#include "kylib/KyLib.h"
#include "model/model_graph_link.h"
#include "model/model_texture.h"
#include "model_test_util.h"

namespace {

using image_test::BmpFields;
using image_test::WriteBmp;

// Holds the model texture's load inside the image readers until the other load has run: a
// user reader that, on the model's thread only, says where it is and waits, then lets the
// built-in readers go on.
struct Rendezvous {
  std::mutex lock;
  std::condition_variable changed;
  std::thread::id modelThread;
  bool modelInside = false, otherDone = false;
};
Rendezvous* g_rendezvous = nullptr;

int HoldingReader(StreamData*, BASEIMAGE*) {
  Rendezvous& r = *g_rendezvous;
  std::unique_lock<std::mutex> hold(r.lock);
  if (std::this_thread::get_id() != r.modelThread || r.modelInside) return -1;
  r.modelInside = true;
  r.changed.notify_all();
  r.changed.wait(hold, [&] { return r.otherDone; });
  return -1;
}

TEST(ModelTextureAlpha, AConcurrentModelTextureLoadLeavesAnotherBmpLoadsAlphaAlone) {
  // A 32-bit BMP whose alpha bytes are all 0: X8R8G8B8 with the alpha check, A8R8G8B8 without.
  BmpFields fields;
  fields.width = 2;
  fields.height = 2;
  fields.bitCount = 32;
  fields.pixels = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 15, 25, 35, 0};
  const image_test::Bytes bmp = WriteBmp(fields);
  model_test::LogCapture log;
  struct Case {
    int publicCheck;    // SetBmpAlphaCheck for everyone
    int textureNoAlpha; // the model texture's own rule
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "public check " << c.publicCheck << ", texture rule " << c.textureNoAlpha);
    Rendezvous rendezvous;
    g_rendezvous = &rendezvous;
    SetBmpAlphaCheck(c.publicCheck);
    ASSERT_EQ(AddUserImageReader(HoldingReader), 0);

    ModelBaseTexture texture{};
    texture.graph = -1;
    texture.noAlphaFlag = c.textureNoAlpha;
    texture.colorFile = MemAlloc(static_cast<int>(bmp.size()), __FILE__, __LINE__);
    ASSERT_NE(texture.colorFile, nullptr);
    std::memcpy(texture.colorFile, bmp.data(), bmp.size());
    texture.colorFileSize = static_cast<int>(bmp.size());
    std::thread model([&] {
      {
        std::lock_guard<std::mutex> hold(rendezvous.lock);
        rendezvous.modelThread = std::this_thread::get_id();
      }
      ModelBuildTextureGraph(&texture, 0);
    });
    {
      std::unique_lock<std::mutex> hold(rendezvous.lock);
      rendezvous.changed.wait(hold, [&] { return rendezvous.modelInside; });
    }
    // The model texture's load is under way with its own rule: this load reads the public one.
    BASEIMAGE image{};
    const int loaded = LoadImageFromMemory(bmp.data(), static_cast<int>(bmp.size()), &image, 0);
    {
      std::lock_guard<std::mutex> hold(rendezvous.lock);
      rendezvous.otherDone = true;
      rendezvous.changed.notify_all();
    }
    model.join();
    ASSERT_EQ(loaded, 0);
    EXPECT_EQ(static_cast<int>(image.format.alphaWidth), c.publicCheck ? 0 : 8);
    FreeBaseImage(&image);

    // The texture kept its own rule: with it, the zero alpha bytes mean an opaque texture.
    EXPECT_EQ(texture.width, 2);
    EXPECT_EQ(texture.semiTransparent, 0);

    if (texture.graph >= 0) ModelGraphDelete(texture.graph);
    MemFree(texture.colorFile);
    ClearUserImageReaders();
    SetBmpAlphaCheck(0);
    g_rendezvous = nullptr;
  }
}

}  // namespace
