// Whole-frame benchmark of string drawing: a 640 x 480 screen of mixed Japanese and ASCII text,
// 1,000 cached glyphs per frame in 40 lines, drawn by the font system from its glyph cache
// (the texture cache through the batch and the software device; the memory cache into a
// software image), against SDL_ttf rendering the same lines to surfaces and blitting them
// onto a 640 x 480 surface, in the same run. Plain (1-bit) and anti-aliased glyphs.
//   bench_font            the table
//   KYBENCH_SCENE=device  the library's texture path alone (for profiling)
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_time.h"
#include "font/font.h"
#include "kylib/KyLib.h"
#include "platform/d3d9/testing_d3d9.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kLines = 40, kLineHeight = 12, kFontSize = 12;
const char* kFontFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// 25 characters a line, each line the same in CP932 (for the library) and UTF-8 (for SDL_ttf).
struct Line {
  const char* cp932;
  const char* utf8;
};
#define KY_LINE(text) Line{text, reinterpret_cast<const char*>(u8##text)}
const Line kText[] = {
    KY_LINE("KyLib 文字描画の速さ 12345ABCDEF"), KY_LINE("ゲームの画面に日本語を表示 Hello World"),
    KY_LINE("Score: 0098765 残り時間 59秒!!"),    KY_LINE("明日は晴れ、ときどき曇りです Weather OK"),
    KY_LINE("The quick brown fox 狐と犬猫!"),     KY_LINE("メニュー：はじめる／つづける Menu 12345"),
};
#undef KY_LINE
constexpr int kLineKinds = sizeof(kText) / sizeof(kText[0]);

using kybench::Time;

// Characters drawn per frame (spaces included, as SDL_ttf lays them out too).
int GlyphsPerFrame() {
  int count = 0;
  for (int i = 0; i < kLines; ++i) {
    const char* s = kText[i % kLineKinds].cp932;
    for (size_t j = 0; s[j]; ++count) j += (static_cast<unsigned char>(s[j]) >= 0x81 && static_cast<unsigned char>(s[j]) <= 0x9F) ||
                                                  static_cast<unsigned char>(s[j]) >= 0xE0
                                              ? 2
                                              : 1;
  }
  return count;
}

struct LibraryScene {
  int plain = -1, smooth = -1;
  bool Init() {
    ChangeWindowMode(1);
    SetLogOff(1);
    SetLeaveOutSound(1);
    SetScreenMode(kWidth, kHeight, 32);
    if (StartLibrary() != 0) return false;
    ChangeVSyncWait(0);
    SelectDrawScreen(KY_SCREEN_BACK);
    plain = CreateFontToHandle(nullptr, kFontSize, 4, 0);
    smooth = CreateFontToHandle(nullptr, kFontSize, 4, 2);
    return GetHardwareMode() == 1 && plain >= 0 && smooth >= 0;
  }
  void Frame(int font) {
    EraseDrawScreen(nullptr);
    const uint32_t white = ScreenColor(255, 255, 255);
    for (int i = 0; font >= 0 && i < kLines; ++i) DrawStringToHandle(4, i * kLineHeight, kText[i % kLineKinds].cp932, white, font);
    PresentScreen();
  }
  ~LibraryScene() { EndLibrary(); }
};

// The memory cache into a software image (the path without a device).
struct MemoryScene {
  int plain = -1, smooth = -1;
  MEMIMG image{};
  bool Init() {
    SetFontCacheSettings(1, 0);
    plain = CreateFontToHandle(nullptr, kFontSize, 4, 0);
    smooth = CreateFontToHandle(nullptr, kFontSize, 4, 2);
    SetFontCacheSettings(0, 0);
    return plain >= 0 && smooth >= 0 && MakeScreenMemImg(&image, kWidth, kHeight, 1) == 0;
  }
  void Frame(int font) {
    ClearMemImg(&image, nullptr, 0);
    const uint32_t white = ScreenColor(255, 255, 255);
    for (int i = 0; i < kLines; ++i)
      DrawStringToMemImg(&image, 4, i * kLineHeight, kText[i % kLineKinds].cp932, white, font, 0, 0);
  }
  ~MemoryScene() { TerminateMemImg(&image); }
};

struct SdlScene {
  TTF_Font* font = nullptr;
  SDL_Surface* screen = nullptr;
  bool Init() {
    if (TTF_Init() != 0) return false;
    font = TTF_OpenFont(kFontFile, kFontSize);
    screen = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    return font && screen;
  }
  void Frame(bool smooth) {
    SDL_FillRect(screen, nullptr, 0);
    const SDL_Color white{255, 255, 255, 255};
    for (int i = 0; i < kLines; ++i) {
      SDL_Surface* line = smooth ? TTF_RenderUTF8_Blended(font, kText[i % kLineKinds].utf8, white)
                                 : TTF_RenderUTF8_Solid(font, kText[i % kLineKinds].utf8, white);
      if (!line) continue;
      SDL_Rect at{4, i * kLineHeight, line->w, line->h};
      SDL_BlitSurface(line, nullptr, screen, &at);
      SDL_FreeSurface(line);
    }
  }
  ~SdlScene() {
    if (screen) SDL_FreeSurface(screen);
    if (font) TTF_CloseFont(font);
    TTF_Quit();
  }
};

}  // namespace

int main() {
  setenv("KYLIB_VIDEO", "dummy", 0);
  setenv("KYLIB_AUDIO", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (const char* scene = std::getenv("KYBENCH_SCENE")) {
    (void)scene;
    LibraryScene lib;
    if (!lib.Init()) return 1;
    std::printf("texture cache, plain: %.3f ms\n", Time([&] { lib.Frame(lib.plain); }));
    return 0;
  }
  double sdlPlain = 0, sdlSmooth = 0;
  {
    SdlScene sdl;
    if (!sdl.Init()) {
      std::printf("SDL_ttf not available: %s\n", SDL_GetError());
      return 1;
    }
    sdlPlain = Time([&] { sdl.Frame(false); });
    sdlSmooth = Time([&] { sdl.Frame(true); });
  }
  double devicePlain = 0, deviceSmooth = 0, devicePlain1 = 0, deviceEmpty = 0, memoryPlain = 0, memorySmooth = 0;
  {
    LibraryScene lib;
    if (!lib.Init()) {
      std::printf("the library did not start with a drawing device\n");
      return 1;
    }
    deviceEmpty = Time([&] { lib.Frame(-1); });
    devicePlain = Time([&] { lib.Frame(lib.plain); });
    deviceSmooth = Time([&] { lib.Frame(lib.smooth); });
    D3D9TestSetWorkerThreads(1);
    devicePlain1 = Time([&] { lib.Frame(lib.plain); });
    D3D9TestSetWorkerThreads(0);
    MemoryScene memory;
    if (!memory.Init()) return 1;
    memoryPlain = Time([&] { memory.Frame(memory.plain); });
    memorySmooth = Time([&] { memory.Frame(memory.smooth); });
  }
  std::printf("%d glyphs per frame (%d lines of mixed Japanese and ASCII), %dx%d, %d-pixel IPA gothic\n",
              GlyphsPerFrame(), kLines, kWidth, kHeight, kFontSize);
  std::printf("%-44s %12s %12s %14s\n", "scene", "library ms", "SDL_ttf ms", "library/SDL_ttf");
  auto row = [](const char* scene, double lib, double sdl) {
    std::printf("%-44s %12.3f %12.3f %14.2f\n", scene, lib, sdl, sdl > 0 ? lib / sdl : 0.0);
  };
  std::printf("(a device frame without text, clear and present only: %.3f ms)\n", deviceEmpty);
  row("plain: texture cache, device (all cores)", devicePlain, sdlPlain);
  row("plain: texture cache, device (1 worker)", devicePlain1, sdlPlain);
  row("plain: memory cache, software image", memoryPlain, sdlPlain);
  row("anti-aliased: texture cache, device", deviceSmooth, sdlSmooth);
  row("anti-aliased: memory cache, software image", memorySmooth, sdlSmooth);
  return 0;
}
