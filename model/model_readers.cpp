// The reader order after the binary form: MQO, DirectX, PMD, motion-only. The readers this
// library does not have (MQO, PMD and the motion files) are left out of the table; a file of
// their format then fails cleanly as one no reader recognises.
#include "model/model_readers.h"

#include "model/convert.h"

namespace {
const ModelReaderFunction kReaders[] = {LoadXModelToModelBase};
constexpr int kReaderCount = static_cast<int>(sizeof(kReaders) / sizeof(kReaders[0]));
}  // namespace

int ModelReaderCount() { return kReaderCount; }
ModelReaderFunction ModelReaderAt(int index) { return kReaders[index]; }
