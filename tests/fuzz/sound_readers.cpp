// libFuzzer target over the sound converter's WAV and MP3 front ends: every input is opened as
// PCM WAV, as compressed WAV through the codec manager, and as MPEG audio with the frame
// scanner (each decoder alone, as the disable flags select them); an opened input is decoded
// to the end, sought back and forth and read again, so the sizes a front end reports are
// exercised too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "file/stream.h"
#include "sound/sound_converter.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

void Exercise(const uint8_t* data, size_t size, int onlyDecoder) {
  MemStream* stream = MemStreamOpen(data, size);
  if (!stream) return;
  const int all = SOUND_DECODER_PCM_WAVE | SOUND_DECODER_ACM_WAVE | SOUND_DECODER_OGG | SOUND_DECODER_MP3_ACM |
                  SOUND_DECODER_MP3_DSHOW;
  SoundConverterSettings settings{all & ~onlyDecoder, 2, 0};
  SoundConverter c{};
  if (ConverterOpen(settings, MakeMemStreamData(stream), &c) == 0) {
    WAVEFORMATEX format;
    void* pcm = nullptr;
    int bytes = 0;
    if (ConverterGetPcmSize(&c) <= (64 << 20) && ConverterDecodeAll(&c, &format, &pcm, &bytes) == 0) {
      if (bytes > 0) {
        volatile uint8_t last = static_cast<uint8_t*>(pcm)[bytes - 1];
        (void)last;
      }
      MemFree(pcm);
    }
    uint8_t buffer[4096];
    ConverterSeek(&c, 100);
    ConverterRead(&c, buffer, sizeof buffer);
    ConverterSeek(&c, 3);
    ConverterRead(&c, buffer, sizeof buffer);
    ConverterSeek(&c, 0);
    ConverterRead(&c, buffer, 7);
    ConverterClose(&c);
  }
  MemStreamClose(reinterpret_cast<FileHandle>(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The codecs' complaints about damaged data would only slow the run down.
  static bool loaded = (av_log_set_level(AV_LOG_QUIET), SoundAcmLoad(), true);
  (void)loaded;
  Exercise(data, size, SOUND_DECODER_PCM_WAVE);
  Exercise(data, size, SOUND_DECODER_ACM_WAVE);
  Exercise(data, size, SOUND_DECODER_MP3_ACM);
  return 0;
}
