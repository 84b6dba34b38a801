// Files for the mixed loading runs, made in memory: patterned PNG and BMP images, shader
// variants assembled from the sample's shader sources, 16-bit PCM WAV sounds (and Ogg Vorbis
// ones through oggenc), and a KYA archive holding any of them. Shared by the mixed loading
// test and the asynchronous loading benchmark.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "file/kya_writer.h"
#include "platform/d3d9/shader/shader_asm.h"
#include "tests/image/image_test_util.h"

namespace mixed_assets {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The colour (r, g, b, a) of pixel (x, y) of pattern `seed`: a gradient with a checker, so
// that a misplaced row, column or channel shows.
inline void PatternPixel(int seed, int x, int y, uint8_t* rgba) {
  rgba[0] = static_cast<uint8_t>(x * 7 + seed * 37);
  rgba[1] = static_cast<uint8_t>(y * 9 + seed * 11);
  rgba[2] = static_cast<uint8_t>(((x / 4 + y / 4) & 1) ? 230 - seed : 40 + seed);
  rgba[3] = 255;
}

// A PNG of width x height in 8-bit RGBA (or RGB) of pattern seed; empty when libpng fails.
inline std::string Png(int width, int height, int seed, bool alpha = true) {
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t rgba[4];
      PatternPixel(seed, x, y, rgba);
      for (int c = 0; c < channels; ++c) pixels[(static_cast<size_t>(y) * width + x) * channels + c] = rgba[c];
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// A 24-bit bottom-up BMP of pattern seed.
inline std::string Bmp(int width, int height, int seed) {
  image_test::BmpFields f;
  f.width = width;
  f.height = height;
  const int pitch = (width * 3 + 3) & ~3;
  f.pixels.assign(static_cast<size_t>(pitch) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t rgba[4];
      PatternPixel(seed, x, y, rgba);
      uint8_t* p = &f.pixels[static_cast<size_t>(height - 1 - y) * pitch + static_cast<size_t>(x) * 3];
      p[0] = rgba[2], p[1] = rgba[1], p[2] = rgba[0];
    }
  const image_test::Bytes bytes = image_test::WriteBmp(f);
  return std::string(bytes.begin(), bytes.end());
}

// A 16-bit PCM WAV of `frames` frames: a tone whose pitch depends on seed.
inline std::string Wav(int frames, int channels, int rate, int seed) {
  std::string data;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / rate;
      const int v = static_cast<int>(std::lrint(9000.0 * std::sin(t * (220.0 + 30.0 * seed + 110.0 * c) * 6.283185307)));
      data.push_back(static_cast<char>(v & 0xFF));
      data.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
  std::string s;
  auto put16 = [&](uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  s += "RIFF";
  put32(static_cast<uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(static_cast<uint32_t>(channels));
  put32(static_cast<uint32_t>(rate));
  put32(static_cast<uint32_t>(rate * channels * 2));
  put16(static_cast<uint32_t>(channels * 2));
  put16(16);
  s += "data";
  put32(static_cast<uint32_t>(data.size()));
  return s + data;
}

inline bool HaveOggEncoder() { return std::system("command -v oggenc >/dev/null 2>&1") == 0; }

// Ogg Vorbis bytes of a WAV image, through oggenc in folder (empty when it fails).
inline std::string OggOf(const std::string& wav, const std::string& folder, int seed) {
  const std::string in = folder + "/ogg_source_" + std::to_string(seed) + ".wav";
  const std::string out = folder + "/ogg_out_" + std::to_string(seed) + ".ogg";
  if (!WriteFile(in, wav)) return {};
  const std::string command = "oggenc -Q -q 2 -o '" + out + "' '" + in + "' >/dev/null 2>&1";
  const bool ok = std::system(command.c_str()) == 0;
  std::string bytes = ok ? ReadFile(out) : std::string();
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

// Assembled shader byte code as a file image (empty on an assembly error).
inline std::string Assemble(const std::string& text) {
  std::vector<uint32_t> tokens;
  std::string error;
  if (!kyshader::AssembleShader(text, &tokens, &error)) return {};
  return std::string(reinterpret_cast<const char*>(tokens.data()), tokens.size() * sizeof(uint32_t));
}

// Variant `index` of the sample's vertex shader: an extra constant that it does not read.
inline std::string VertexShaderVariant(const std::string& source, int index) {
  std::string text = source;
  const std::string anchor = "def c90, 3, 0, 0, 0\n";
  const size_t at = text.find(anchor);
  if (at == std::string::npos) return {};
  text.insert(at + anchor.size(), "def c91, " + std::to_string(index) + ", 0, 0, 0\n");
  return Assemble(text);
}

// Variant `index` of the sample's pixel shader: its colour scaled by a constant of its own.
inline std::string PixelShaderVariant(const std::string& source, int index) {
  std::string text = source;
  const size_t version = text.find("ps_2_0\n");
  const size_t output = text.find("mov oC0, r0");
  if (version == std::string::npos || output == std::string::npos) return {};
  char scale[32];
  std::snprintf(scale, sizeof scale, "%.4f", 0.4 + 0.075 * index);
  text.insert(output, std::string("mul r0.xyz, r0, c0\n"));
  text.insert(version + 7, std::string("def c0, ") + scale + ", " + scale + ", 1, 1\n");
  return Assemble(text);
}

// Writes files {name in archive, bytes} into a KYA archive at path; an error text or "".
inline std::string PackArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  ArchiveWriter writer;
  ArchiveWriteOptions options;
  if (!writer.Begin(path.c_str(), options)) return writer.Error();
  for (const auto& [name, bytes] : files)
    if (!writer.AddFile(name.c_str(), bytes.data(), bytes.size())) return writer.Error();
  if (!writer.Finish()) return writer.Error();
  return {};
}

}  // namespace mixed_assets
