// A PNG file read whole into RGBA bytes (frames the programs captured).
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kytest {

struct PngPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool Load(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
  }
};

}  // namespace kytest
