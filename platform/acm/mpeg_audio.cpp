// MPEG audio frame headers per ISO/IEC 11172-3 and 13818-3.
#include "platform/acm/mpeg_audio.h"

// Rejects a header in stages and writes to h only when every check has passed, so a failed call
// leaves it untouched. Rates come from tables and the frame size is worked out from them; no bytes
// beyond the four are read.
int MpegAudioParseHeader(const uint8_t b[4], MpegAudioHeader* h) {
  if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -2;
  const int mpeg1 = (b[1] & 0x08) ? 1 : 0;
  const int layerIndex = 3 - ((b[1] >> 1) & 3);  // 0 layer I, 1 layer II, 2 layer III
  if (layerIndex == 3) return -1;
  const int rateIndex = b[2] >> 4;
  if (rateIndex == 0 || rateIndex == 15) return -1;
  const int srIndex = (b[2] >> 2) & 3;
  if (srIndex == 3) return -1;
  static const short kRates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
  };
  static const int kSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  const int table = mpeg1 ? layerIndex : (layerIndex == 0 ? 3 : 4);
  const int kbps = kRates[table][rateIndex - 1];
  const int rate = kSampleRates[mpeg1][srIndex];
  const int padding = (b[2] >> 1) & 1;
  int bytes, samples;
  if (layerIndex == 0) {
    bytes = (12000 * kbps / rate + padding) * 4;
    samples = 384;
  } else if (layerIndex == 2 && !mpeg1) {
    bytes = 72000 * kbps / rate + padding;
    samples = 576;
  } else {
    // The division rounds down: 128 kbps at 44100 Hz gives 417 bytes, or 418 with padding.
    bytes = 144000 * kbps / rate + padding;
    samples = 1152;
  }
  h->mpeg1 = mpeg1;
  h->layer = layerIndex + 1;
  h->bitRateKbps = kbps;
  h->sampleRate = rate;
  h->padding = padding;
  h->channels = (b[3] >> 6) == 3 ? 1 : 2;
  h->frameBytes = bytes;
  h->samplesPerFrame = samples;
  return 0;
}
