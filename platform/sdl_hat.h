// The direction of one of SDL's hat (point-of-view) switches as the Windows joystick interfaces
// report it: hundredths of a degree clockwise from straight up, or -1 when it is centred. The
// DirectInput and winmm stand-ins each write their own centred value.
#pragma once

#include <SDL.h>

inline int SdlHatHundredthsOfDegree(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return -1;
  }
}
