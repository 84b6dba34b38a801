// The one reset of every platform piece's test controls.
#include "platform/testing.h"

void PlatformTestResetAll() {
  PlatformTestResetKernel();
  TestWindowFailCreations(0);
  TestWindowSetDesktop(0, 0, 0);
  TestWindowSetExitAfterFrames(0);
  D3D9TestResetControls();
  TestGdiResetControls();
  TestDinputReset();
  DSoundTestReset();
}
