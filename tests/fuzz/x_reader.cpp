// libFuzzer target for the DirectX model reader and the conversion of what it reads.
//
// The input is a whole file (header included). Inputs that do not start with "xof " are given
// one, alternating the text and binary forms by the first byte, so that the fuzzer works on
// the tokens rather than on finding the header. Whatever reads is converted into a model base.
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/convert.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model/xfile/x_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = ModelSystemInitialize() == 0;
  std::vector<uint8_t> file;
  if (size >= 4 && std::memcmp(data, "xof ", 4) == 0) {
    file.assign(data, data + size);
  } else {
    const char* header = size > 0 && (data[0] & 1) ? "xof 0303bin 0032" : "xof 0303txt 0032";
    if (size > 0 && (data[0] & 3) == 3) header = "xof 0303bin 0064";
    file.assign(header, header + 16);
    if (size > 0) file.insert(file.end(), data + 1, data + size);
  }
  const size_t length = file.size();
  file.push_back(0);  // the loader keeps one zero byte after the file

  ReadModel model;
  if (ReadXFile(file.data(), length, "fuzz.x", "fuzz", &model) != 0) return 0;
  if (started) {
    ModelLoadRequest request{};
    ModelLoadSettingsDefault(&request.settings);
    request.data = file.data();
    request.size = length;
    request.fileName = "fuzz.x";
    request.baseName = "fuzz";
    request.folderPath = "/nonexistent/";
    const int handle = ConvertReadModel(&request, &model);
    if (handle >= 0) ModelBaseDeleteHandle(handle);
  }
  ReadModelRelease(&model);
  return 0;
}
