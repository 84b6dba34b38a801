// The sample program. For now it opens the library's window and pumps its messages until the
// window is closed (headless: until KYLIB_EXIT_AFTER_FRAMES frames have run); it grows into
// the animated character as the subsystems arrive.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "kylib/KyLib.h"

int main() {
  ChangeWindowMode(1);
  if (StartLibrary() < 0) {
    std::fprintf(stderr, "kysample: the library could not start (see Log.txt)\n");
    return 1;
  }
  long frames = 0;
  while (PumpMessages() == 0) {
    ++frames;
    usleep(16000);  // no flip yet to set the pace
  }
  EndLibrary();
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder)) std::printf("kysample: %ld frames; log: %s/Log.txt\n", frames, folder);
  return 0;
}
