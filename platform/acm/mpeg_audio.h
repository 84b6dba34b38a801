// MPEG audio frame headers (MPEG-1 and MPEG-2, layers I to III): the one reading of the four
// header bytes, shared by the ACM codec's framing and the library's MP3 frame scanner.
#pragma once

#include <cstdint>

struct MpegAudioHeader {
  int mpeg1;            // 1 MPEG-1, 0 MPEG-2 (lower sample rates)
  int layer;            // 1, 2 or 3
  int bitRateKbps;
  int sampleRate;
  int padding;          // 0 or 1
  int channels;         // 1 or 2
  int frameBytes;       // the whole frame, header included
  int samplesPerFrame;  // per channel
};

// 0: a header, filled in; -2: no frame sync (b0 is not 0xFF or the high four bits of b1 are not
// all set); -1: a sync with a reserved layer, a free-format or bad bit rate, or a reserved
// sample rate.
int MpegAudioParseHeader(const uint8_t bytes[4], MpegAudioHeader* header);
