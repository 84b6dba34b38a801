// A loading screen: the program writes its assets (images, a textured model, a sound) into a
// folder of its own, queues their loads with the asynchronous setting on together with a font,
// and animates a spinner and a progress bar every frame while GetAsyncLoadCount() is above 0.
// Then it shows what it loaded: the images in a grid, a line in the font, the model turning,
// and it plays the sound once.
//
//   kyloading [--sync] [--frames N]
//
//   --sync       loads with the setting off (also KYLOADING_SYNC=1): the same final picture,
//                without a loading animation
//   --frames N   ends after N frames of the final scene (default: until Escape or the window
//                closes)
//
// Frames are kept at 60 a second. Every loading frame's interval (microseconds, from one
// frame's end to the next) is written to loading_frames.txt in the current folder, with a summary line at its end. The assets go to
// loading_assets/ in the current folder. Headless runs (no display) use the library's own
// settings: KYLIB_VIDEO=dummy, KYLIB_EXIT_AFTER_FRAMES, KYLIB_CAPTURE=frame.png.
#include <kylib/KyLib.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kImageCount = 24, kImageSize = 256;
const char kFolder[] = "loading_assets";

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A 24-bit BMP: rings around a centre that moves with the seed, in the seed's colours.
std::string Bmp(int size, int seed) {
  const int pitch = (size * 3 + 3) & ~3;
  std::string s = "BM";
  Put32(s, static_cast<uint32_t>(54 + pitch * size));
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(size));
  Put32(s, static_cast<uint32_t>(size));
  Put16(s, 1);
  Put16(s, 24);
  Put32(s, 0);
  Put32(s, static_cast<uint32_t>(pitch * size));
  for (int i = 0; i < 4; ++i) Put32(s, 0);
  const double cx = size * (0.3 + 0.4 * ((seed * 7) % 10) / 10.0), cy = size * (0.3 + 0.4 * ((seed * 3) % 10) / 10.0);
  for (int y = size - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < size; ++x) {
      const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      const int ring = static_cast<int>(d / (4 + seed % 5)) & 1;
      row.push_back(static_cast<char>(ring ? 40 + seed * 8 : 230 - seed * 4));  // blue
      row.push_back(static_cast<char>(ring ? 200 - seed * 5 : 60 + seed * 6));  // green
      row.push_back(static_cast<char>(ring ? 90 + seed * 3 : 250 - seed * 2));  // red
    }
    row.resize(static_cast<size_t>(pitch), '\0');
    s += row;
  }
  return s;
}

// One second of a 16-bit mono chord at 22050 Hz.
std::string Wav() {
  const int rate = 22050, frames = rate;
  std::string data;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate, fade = 1.0 - static_cast<double>(i) / frames;
    const double v = fade * 6000.0 * (std::sin(t * 440.0 * 6.2831853) + std::sin(t * 554.37 * 6.2831853));
    Put16(data, static_cast<uint32_t>(static_cast<int16_t>(std::lrint(v))) & 0xFFFF);
  }
  std::string s = "RIFF";
  Put32(s, static_cast<uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, 1);
  Put16(s, 1);
  Put32(s, rate);
  Put32(s, rate * 2);
  Put16(s, 2);
  Put16(s, 16);
  s += "data";
  Put32(s, static_cast<uint32_t>(data.size()));
  return s + data;
}

// A cube of half-size 1 in the DirectX model text form: four vertices per face with the face's
// normal and the whole texture on each face.
std::string CubeModel(const char* texture) {
  static const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  static const float rights[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}};
  static const float ups[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
  std::string positions, uvs, faces, normalIndices;
  char line[160];
  for (int f = 0; f < 6; ++f) {
    const float* n = normals[f];
    // Right and up as seen from outside the face, so that the corners go clockwise.
    const float* u = rights[f];
    const float* v = ups[f];
    static const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    static const float texcoords[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
      const float a = corners[c][0], b = corners[c][1];
      std::snprintf(line, sizeof line, "  %.1f;%.1f;%.1f;%s\n", n[0] + a * u[0] + b * v[0], n[1] + a * u[1] + b * v[1],
                    n[2] + a * u[2] + b * v[2], f == 5 && c == 3 ? ";" : ",");
      positions += line;
      std::snprintf(line, sizeof line, "   %.1f;%.1f;%s\n", texcoords[c][0], texcoords[c][1], f == 5 && c == 3 ? ";" : ",");
      uvs += line;
    }
    const int b = f * 4;
    std::snprintf(line, sizeof line, "  3;%d,%d,%d;,\n  3;%d,%d,%d;%s\n", b, b + 1, b + 2, b, b + 2, b + 3, f == 5 ? ";" : ",");
    faces += line;
    std::snprintf(line, sizeof line, "   3;%d,%d,%d;,\n   3;%d,%d,%d;%s\n", f, f, f, f, f, f, f == 5 ? ";" : ",");
    normalIndices += line;
  }
  std::string normalList;
  for (int f = 0; f < 6; ++f) {
    std::snprintf(line, sizeof line, "   %.1f;%.1f;%.1f;%s\n", normals[f][0], normals[f][1], normals[f][2], f == 5 ? ";" : ",");
    normalList += line;
  }
  std::string materials;
  for (int i = 0; i < 12; ++i) materials += i == 11 ? "0;\n" : "0,";
  return std::string("xof 0303txt 0032\n") +
         "Frame Root {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n Mesh Cube {\n  24;\n" +
         positions + "  12;\n" + faces + "  MeshNormals {\n   6;\n" + normalList + "   12;\n" + normalIndices +
         "  }\n  MeshTextureCoords {\n   24;\n" + uvs + "  }\n  MeshMaterialList {\n   1;\n   12;\n   " + materials +
         "   Material {\n    1.0;1.0;1.0;1.0;;\n    0.0;\n    0.0;0.0;0.0;;\n    0.2;0.2;0.2;;\n"
         "    TextureFilename { \"" + texture + "\"; }\n   }\n  }\n }\n}\n";
}

bool MakeAssets() {
  mkdir(kFolder, 0755);
  const std::string folder = std::string(kFolder) + "/";
  bool ok = true;
  for (int i = 0; i < kImageCount; ++i) ok = ok && WriteFile(folder + "image" + std::to_string(i) + ".bmp", Bmp(kImageSize, i));
  ok = ok && WriteFile(folder + "crate.bmp", Bmp(64, 17));
  ok = ok && WriteFile(folder + "cube.x", CubeModel("crate.bmp"));
  ok = ok && WriteFile(folder + "chord.wav", Wav());
  return ok;
}

// Keeps frames at 60 a second whether or not the present waits for the vertical blank (a
// window without the wait, or a headless run, presents as fast as it can): each frame ends
// at its own tick; a frame that overran by more than a few ticks starts the count again.
class FramePacer {
 public:
  void EndFrame() {
    const int64_t now = Now();
    next_ += kFrameNs;
    if (next_ < now - 4 * kFrameNs || next_ > now + 2 * kFrameNs) next_ = now + kFrameNs;
    const timespec until{static_cast<time_t>(next_ / 1000000000), static_cast<long>(next_ % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
  }

 private:
  static int64_t Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  static constexpr int64_t kFrameNs = 16666667;
  int64_t next_ = Now();
};

struct Assets {
  std::vector<int> images;
  int font = -1, model = -1, sound = -1;
  std::vector<int> All() const {
    std::vector<int> all = images;
    all.push_back(font);
    all.push_back(model);
    all.push_back(sound);
    return all;
  }
};

// Queues every load (or loads them, with the setting off).
Assets QueueLoads(bool async) {
  Assets a;
  const std::string folder = std::string(kFolder) + "/";
  for (int i = 0; i < kImageCount; ++i) {
    a.images.push_back(LoadGraph((folder + "image" + std::to_string(i) + ".bmp").c_str()));
    if (i == 4) a.model = MV1LoadModel((folder + "cube.x").c_str());
    if (i == 8) a.font = CreateFontToHandle(nullptr, 28, 6, 2);
    if (i == 12) a.sound = LoadSoundMemBase(nullptr, (folder + "chord.wav").c_str(), 1, -1, async ? 1 : 0, 0);
  }
  return a;
}

void Quad(float x1, float y1, float x2, float y2, uint32_t colour) {
  const KyVertex2D v[6] = {{x1, y1, colour}, {x2, y1, colour}, {x2, y2, colour},
                           {x1, y1, colour}, {x2, y2, colour}, {x1, y2, colour}};
  DrawVertices2D(v, 6, 4);
}

// One frame of the loading screen: twelve dots in a circle with a bright one going round by
// one place every two frames, and a bar filled by the share of the loads that are done.
void DrawLoadingFrame(int frame, int total, int left) {
  SelectDrawScreen(-2);
  EraseDrawScreen(nullptr);
  const int lead = (frame / 2) % 12;
  for (int i = 0; i < 12; ++i) {
    const float angle = static_cast<float>(i) * 6.2831853f / 12.0f;
    const float x = 320.0f + 50.0f * std::cos(angle), y = 200.0f + 50.0f * std::sin(angle);
    const int age = (lead - i + 12) % 12;
    const uint32_t level = static_cast<uint32_t>(255 - age * 18);
    Quad(x - 5, y - 5, x + 5, y + 5, 0xFF000000u | (level << 16) | (level << 8) | level);
  }
  const float share = total > 0 ? static_cast<float>(total - left) / static_cast<float>(total) : 1.0f;
  Quad(118, 318, 522, 342, 0xFF404040u);
  Quad(120, 320, 120 + 400 * share, 340, 0xFF40C0FFu);
  DrawString(270, 360, "Loading...", ScreenColor(255, 255, 255));
  PresentScreen();
}

// The final scene at frame `frame` of it.
void DrawScene(const Assets& a, int frame) {
  SelectDrawScreen(-2);
  EraseDrawScreen(nullptr);
  for (size_t i = 0; i < a.images.size(); ++i) {
    const int x = 8 + static_cast<int>(i % 8) * 79, y = 8 + static_cast<int>(i / 8) * 79;
    DrawGraphInRect(x, y, x + 72, y + 72, a.images[i], 0);
  }
  DrawStringToHandle(16, 260, "ロード完了 All loaded", ScreenColor(255, 230, 120), a.font);
  SetCameraNearFar(1.0f, 100.0f);
  SetCameraPositionAndTarget({0.0f, 2.5f, -7.0f}, {0.0f, 0.0f, 0.0f});
  MV1SetPosition(a.model, {2.6f, -1.6f, 1.0f});
  MV1SetRotationXYZ(a.model, {0.3f, 0.04f * static_cast<float>(frame), 0.0f});
  MV1DrawModel(a.model);
  PresentScreen();
}

}  // namespace

int main(int argc, char** argv) {
  bool sync = std::getenv("KYLOADING_SYNC") && std::strcmp(std::getenv("KYLOADING_SYNC"), "1") == 0;
  int sceneFrames = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sync") == 0) {
      sync = true;
    } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      sceneFrames = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kyloading [--sync] [--frames N]\n");
      return 2;
    }
  }
  if (!MakeAssets()) {
    std::fprintf(stderr, "kyloading: cannot write the assets into %s/\n", kFolder);
    return 1;
  }
  ChangeWindowMode(1);
  SetMainWindowTitle("KyLib loading screen");
  if (StartLibrary() < 0) return 1;

  SetUseAsyncLoad(sync ? 0 : 1);
  const Assets assets = QueueLoads(!sync);
  const int total = static_cast<int>(assets.All().size());
  std::vector<int64_t> intervals;
  int64_t last = GetMicrosecondCount(0);
  int frame = 0;
  bool closed = false;
  FramePacer pacer;
  while (GetAsyncLoadCount() > 0) {
    if (PumpMessages() != 0) {
      closed = true;
      break;
    }
    DrawLoadingFrame(frame++, total, GetAsyncLoadCount());
    pacer.EndFrame();
    const int64_t now = GetMicrosecondCount(0);
    intervals.push_back(now - last);
    last = now;
  }
  SetUseAsyncLoad(0);

  int failed = 0;
  for (int h : assets.All()) failed += h < 0 || GetHandleLoadState(h) != 0;
  if (FILE* f = std::fopen("loading_frames.txt", "w")) {
    for (int64_t us : intervals) std::fprintf(f, "%lld\n", static_cast<long long>(us));
    std::vector<int64_t> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    std::fprintf(f, "# %s: %zu loading frames, median %lld us, worst %lld us, %d of %d assets failed\n",
                 sync ? "sync" : "async", intervals.size(),
                 sorted.empty() ? 0LL : static_cast<long long>(sorted[sorted.size() / 2]),
                 sorted.empty() ? 0LL : static_cast<long long>(sorted.back()), failed, total);
    std::fclose(f);
  }

  if (!closed && failed == 0) {
    PlaySoundHandle(assets.sound, KY_PLAYTYPE_BACK, 1);
    for (int shown = 0; sceneFrames < 0 || shown < sceneFrames; ++shown) {
      if (PumpMessages() != 0 || IsKeyDown(1)) break;  // Escape
      DrawScene(assets, shown);
      pacer.EndFrame();
    }
  }
  for (int h : assets.images) DeleteGraph(h);
  DeleteFont(assets.font);
  MV1DeleteModel(assets.model);
  DeleteSoundHandle(assets.sound);
  EndLibrary();
  if (failed) std::fprintf(stderr, "kyloading: %d of %d assets did not load (see Log.txt)\n", failed, total);
  return failed ? 1 : 0;
}
