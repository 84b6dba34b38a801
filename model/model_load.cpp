// MV1LoadModel: reads a model file through the file layer and tries the model readers in
// their fixed order; the base the reader made gets its vertex buffers and its first model.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/text.h"
#include "file/path.h"
#include "file/stream.h"
#include "kylib/model.h"
#include "model/model.h"
#include "model/model_base_build.h"
#include "model/model_draw.h"
#include "model/model_file.h"
#include "model/model_load.h"
#include "model/model_readers.h"

namespace {

// The library's binary model form is not read by this library: a file that begins with its
// signature is refused with a message, any other file is not its format.
int ReadBinaryModel(const ModelLoadRequest* request) {
  if (request->size >= 4 && std::memcmp(request->data, "MV11", 4) == 0)
    return LogWrite("MV1 LoadModel Error : このバイナリモデル形式の読み込みには対応していません\n");
  return -1;
}

// Splits name into its folder (everything up to the last '\\', '/' or ':', two-byte
// characters stepped over; empty without one) and its file name.
void SplitModelPath(const char* name, std::string* folder, std::string* file) {
  const char* last = nullptr;
  for (const char* p = name; *p; ++p) {
    if (IsLeadByteValue(static_cast<unsigned char>(*p), CHARSET_SHIFTJIS) && p[1]) {
      ++p;
      continue;
    }
    if (*p == '\\' || *p == '/' || *p == ':') last = p;
  }
  if (!last) {
    folder->clear();
    *file = name;
    return;
  }
  folder->assign(name, last - name + 1);
  *file = last + 1;
}

std::string BaseNameOf(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

// Steps 4 to 8 of the load for a model handle that already exists.
// On a load thread (async 1) the steps that need the main thread are handed there: the
// texture graphs, the base's vertex buffers and a failed base's deletion.
int LoadModelInto(int modelHandle, const ModelLoadSettings& settings, const char* fileName, int fileAccessMode,
                  int async) {
  std::string folder, file;
  SplitModelPath(fileName, &folder, &file);
  char full[kLayerPathSize];
  if (GetFullPath(folder.empty() ? "." : folder.c_str(), full) < 0) full[0] = 0;
  std::string folderPath = full;
  if (!folderPath.empty() && folderPath.back() != '/' && folderPath.back() != '\\') folderPath += '/';
  std::string baseName = BaseNameOf(file);

  size_t size = 0;
  bool allocFailed = false;
  void* data = ModelReadWholeFile(fileName, &size, &allocFailed);
  if (!data) {
    if (allocFailed) LogWriteFormat("モデルファイル %s のデータを格納するメモリ領域の確保に失敗しました", fileName);
    else LogWriteFormat("モデルファイル %s が読み込めませんでした", fileName);
    return -1;
  }
  ModelLoadRequest request{};
  request.settings = settings;
  request.fileAccessMode = fileAccessMode;
  request.data = data;
  request.size = size;
  request.fileName = fileName;
  request.baseName = baseName.c_str();
  request.folderPath = folderPath.c_str();
  request.fileRead = nullptr;
  request.async = async;

  int baseHandle = ReadBinaryModel(&request);
  for (int i = 0; baseHandle < 0 && i < ModelReaderCount(); ++i) baseHandle = ModelReaderAt(i)(&request);
  if (baseHandle < 0) {
    MemFree(data);
    return -1;
  }
  ModelBase* base = ModelBaseLookup(baseHandle, true);
  if (base) AsyncRunOnMainThread([&] { return ModelSetUpBaseBuffers(base); });
  MemFree(data);
  if (ModelCreateFromBase(modelHandle, baseHandle, 0) < 0) {
    LogWriteFormat("モデルファイル %s のモデル基本データからモデルデータへの変換に失敗しました", fileName);
    ModelBaseDeleteHandle(baseHandle);
    return -1;
  }
  return 0;
}

// A queued MV1LoadModel on its load thread.
void LoadModelRequest(AsyncLoadRequest* request) {
  AsyncLoadReader r(request);
  const int handle = r.Handle();
  int length = 0;
  const void* block = r.Block(&length);
  const char* fileName = r.String();
  const int fileAccessMode = r.Int();
  ModelLoadSettings settings;
  ModelLoadSettingsDefault(&settings);
  if (length == static_cast<int>(sizeof settings)) std::memcpy(&settings, block, sizeof settings);
  AsyncLoadFinish(ModelTable(), handle, LoadModelInto(handle, settings, fileName, fileAccessMode, 1) < 0 ? -1 : 0);
}

}  // namespace

int ModelLoadWithSettings(const ModelLoadSettings& settings, const char* fileName, int async) {
  if (!fileName) return -1;
  int handle = ModelCreateHandle();
  if (handle < 0) return -1;
  if (async && CurrentLoadThreadSlot() < 0) {
    char full[kLayerPathSize];
    if (GetFullPath(fileName, full) < 0) std::snprintf(full, sizeof full, "%s", fileName);
    return AsyncLoadQueue(ModelTable(), handle, "MV1LoadModel", LoadModelRequest, [&](AsyncLoadArgs& a) {
             a.Block(&settings, static_cast<int>(sizeof settings));
             a.String(full);
             a.Int(g_DiskOnlyMode);
           }) < 0
               ? -1
               : handle;
  }
  if (LoadModelInto(handle, settings, fileName, g_DiskOnlyMode, 0) < 0) {
    ModelDelete(handle);
    return -1;
  }
  return handle;
}

int MV1LoadModel(const char* fileName) {
  ModelLoadSettings settings;
  ModelLoadSettingsDefault(&settings);
  return ModelLoadWithSettings(settings, fileName, GetUseAsyncLoad());
}
