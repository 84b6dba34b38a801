// The model file readers MV1LoadModel tries after the binary form, in their fixed order. Each
// returns a model base handle, or -1 (without a log line when the file is not its format).
#pragma once

#include "model/model_load.h"

using ModelReaderFunction = int (*)(const ModelLoadRequest* request);
int ModelReaderCount();
ModelReaderFunction ModelReaderAt(int index);
