// The MP3 fall-back: MPEG audio decoded completely into memory by a DirectShow graph.
#include "sound/sound_converter.h"

int OpenMp3DirectShow(SoundConverter* c) {
  (void)c;
  return -1;
}

void SoundTestFailDirectShowStep(int) {}
