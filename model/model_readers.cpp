// The reader order: MQO, DirectX, PMD, motion-only. Readers not in this library yet are left
// out; a file of their format then fails cleanly as unrecognised.
#include "model/model_readers.h"

namespace {
const ModelReaderFunction kReaders[] = {nullptr};
constexpr int kReaderCount = 0;
}  // namespace

int ModelReaderCount() { return kReaderCount; }
ModelReaderFunction ModelReaderAt(int index) { return kReaders[index]; }
