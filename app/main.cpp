// The sample program. For now it only shows that the library links; it grows into the
// animated character as the subsystems arrive.
#include <cstdio>
#include "kylib/KyLib.h"

int main() {
  std::printf("%s\n", GetKyLibVersionString());
  return 0;
}
