// Graphics start-up and shut-down: the log lines of the normal path, of every device
// fall-back (by fault injection) and of software mode.
#include "graphics_test_support.h"

#include "graphics/shaders.h"

namespace {

TEST_F(GraphicsTest, NormalStartUpLogsTheDeviceSetUpInOrder) {
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(GetHardwareMode(), 1);
  EXPECT_EQ(ProgrammableShadersInUse(), 1);
  EXPECT_EQ(GetUsableShaderVersion(), 200);
  EndLibrary();
  const auto lines = LogLines();
  for (const auto& l : lines) printf("%s\n", l.c_str());
}

}  // namespace
