// The image subsystem's entries in the frame's table: the soft-image handle type.
#include "frame/subsystem_hooks.h"
#include "image/base_image.h"

void FillImageFrameHooks(FrameHooks& h) {
  h.registerSoftImageType = InitializeSoftImageHandles;
  h.deleteSoftImages = DeleteAllSoftImages;
  h.unregisterSoftImageType = TerminateSoftImageHandles;
}
