// The sound converter: WAV (PCM and through the ACM), Ogg Vorbis and MP3 front ends, decoding
// steps, reading and seeking.
#include "sound/sound_converter.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "platform/acm/mpeg_audio.h"
#include "platform/win/modules.h"

// Decodes a sound source to PCM behind one set of calls, whatever its container. ConverterOpen
// tries the front ends in a fixed order until one accepts the stream; that one sets the kind, the
// output format and the sizes that later calls depend on. ConverterRead drains a buffer that
// DecodeStep refills, and ConverterSeek moves the decoder and the read position together.
// Positions count PCM bytes from the start of the sound, while callers seek in sample frames. The
// table of ACM functions is shared by all converters and must be loaded before a compressed WAV or
// an MP3 can open through it.
#define SC_ALLOC(size) MemAlloc((size), __FILE__, __LINE__)
#define SC_ALLOC_ZEROED(size) MemAllocZeroed((size), __FILE__, __LINE__)

// ---- the ACM module -------------------------------------------------------------------------------

namespace {
// The handle doubles as the loaded flag: while it is set, SoundAcmLoad returns at once.
HMODULE g_acmModule = nullptr;
AcmFunctions g_acm{};
}  // namespace

AcmFunctions& SoundAcm() { return g_acm; }

int SoundAcmLoad() {
  if (g_acmModule) return 0;
  g_acmModule = LoadLibraryA("msacm32.dll");
  if (!g_acmModule) return -1;
  // Entry points are stored unchecked and loading succeeds regardless; AcmReady tests them before
  // an ACM front end starts.
  g_acm.formatSuggest = PlatformProcAs<decltype(&acmFormatSuggest)>(GetProcAddress(g_acmModule, "acmFormatSuggest"));
  g_acm.streamOpen = PlatformProcAs<decltype(&acmStreamOpen)>(GetProcAddress(g_acmModule, "acmStreamOpen"));
  g_acm.streamClose = PlatformProcAs<decltype(&acmStreamClose)>(GetProcAddress(g_acmModule, "acmStreamClose"));
  g_acm.metrics = PlatformProcAs<decltype(&acmMetrics)>(GetProcAddress(g_acmModule, "acmMetrics"));
  g_acm.prepareHeader =
      PlatformProcAs<decltype(&acmStreamPrepareHeader)>(GetProcAddress(g_acmModule, "acmStreamPrepareHeader"));
  g_acm.convert = PlatformProcAs<decltype(&acmStreamConvert)>(GetProcAddress(g_acmModule, "acmStreamConvert"));
  g_acm.unprepareHeader =
      PlatformProcAs<decltype(&acmStreamUnprepareHeader)>(GetProcAddress(g_acmModule, "acmStreamUnprepareHeader"));
  g_acm.streamSize = PlatformProcAs<decltype(&acmStreamSize)>(GetProcAddress(g_acmModule, "acmStreamSize"));
  return 0;
}

void SoundAcmFree() {
  if (g_acmModule) FreeLibrary(g_acmModule);
  g_acmModule = nullptr;
  // Clearing the table makes AcmReady fail, so no new converter calls into the released library.
  // Converters already open through the ACM must be closed before this, because CloseAcm calls
  // through the same table.
  g_acm = AcmFunctions{};
}

static bool AcmReady() {
  // metrics is not required, since OpenMp3Acm has a fallback size for when it is absent.
  const AcmFunctions& a = g_acm;
  return a.formatSuggest && a.streamOpen && a.streamClose && a.prepareHeader && a.convert && a.unprepareHeader &&
         a.streamSize;
}

// ---- stream helpers ---------------------------------------------------------------------------

namespace {

int SrcTell(SoundConverter* c) { return c->source.ops.Tell(c->source.handle); }
int SrcSeek(SoundConverter* c, int64_t offset) {
  // The stream's seek takes a 32-bit offset, so anything outside its positive range is refused
  // before the cast could change it.
  if (offset < 0 || offset > 0x7FFFFFFF) return -1;
  return c->source.ops.Seek(c->source.handle, (int32_t)offset, SEEK_SET);
}
// Bytes read (whole bytes; the stream reads blocks of 1).
int SrcRead(SoundConverter* c, void* buffer, int bytes) {
  if (bytes <= 0) return 0;
  return (int)c->source.ops.Read(buffer, 1, (size_t)bytes, c->source.handle);
}
bool SrcReadExact(SoundConverter* c, void* buffer, int bytes) { return SrcRead(c, buffer, bytes) == bytes; }
// The source's length, leaving the position at 0.
int64_t SrcLength(SoundConverter* c) {
  // A failed seek gives -1, which the callers' minimum length tests also turn away.
  if (c->source.ops.Seek(c->source.handle, 0, SEEK_END) != 0) return -1;
  const int64_t length = SrcTell(c);
  SrcSeek(c, 0);
  return length;
}

// Working byte by byte needs no alignment, and the unsigned result keeps sizes from 0x80000000 up
// positive when widened to 64 bits.
uint32_t LE32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// ---- RIFF/WAVE ----------------------------------------------------------------------------------

struct WaveInfo {
  // Positions are offsets from the start of the source to a chunk's contents, past its 8-byte
  // header. After success the caller owns fmt and must free it or pass it on.
  int fmtPosition, fmtSize;
  uint8_t* fmt;  // the fmt chunk's bytes (fmtSize of them), MemAlloc'd
  int dataStart, dataSize;
};

// Reads the RIFF/WAVE chunk headers up to "data". The fmt chunk must hold at least 16 bytes;
// every chunk must lie within the source; a data chunk longer than the rest of the source is
// cut to what is there.
int ReadWaveHeader(SoundConverter* c, WaveInfo* w) {
  std::memset(w, 0, sizeof *w);
  const int64_t length = SrcLength(c);
  if (length < 12) return -1;
  uint8_t head[12];
  if (!SrcReadExact(c, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return -1;
  uint8_t chunk[8];
  if (!SrcReadExact(c, chunk, 8)) return -1;
  // One "bext" chunk may stand before the format; any other chunk in first place fails the header.
  if (std::memcmp(chunk, "bext", 4) == 0) {
    const int64_t next = (int64_t)SrcTell(c) + LE32(chunk + 4);
    if (next + 8 > length || SrcSeek(c, next) != 0 || !SrcReadExact(c, chunk, 8)) return -1;
  }
  if (std::memcmp(chunk, "fmt ", 4) != 0) return -1;
  const uint32_t fmtSize = LE32(chunk + 4);
  w->fmtPosition = SrcTell(c);
  // The sum is made in 64 bits, so a huge size cannot wrap round and pass the test.
  if (fmtSize < 16 || fmtSize > 65535 || (int64_t)w->fmtPosition + fmtSize > length) return -1;
  w->fmtSize = (int)fmtSize;
  // The block is zeroed and never smaller than WAVEFORMATEX, so a 16-byte chunk can be used as
  // that structure with its missing cbSize reading as 0.
  w->fmt = static_cast<uint8_t*>(SC_ALLOC_ZEROED(std::max<int>(w->fmtSize, (int)sizeof(WAVEFORMATEX))));
  if (!w->fmt) return -1;
  if (!SrcReadExact(c, w->fmt, w->fmtSize)) goto fail;
  // Chunks to "data"; odd sizes are padded to even.
  {
    // A format chunk at 20 with 16 bytes puts the next header at 36; with 17 bytes the pad byte
    // moves it to 38.
    int64_t position = (int64_t)w->fmtPosition + fmtSize + (fmtSize & 1);
    for (;;) {
      if (position + 8 > length || SrcSeek(c, position) != 0 || !SrcReadExact(c, chunk, 8)) goto fail;
      const uint32_t size = LE32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        w->dataStart = (int)(position + 8);
        const int64_t there = length - w->dataStart;
        w->dataSize = (int)std::min<int64_t>(size, there);
        return 0;
      }
      // A 5-byte chunk at 36 leads to 36 + 8 + 5 + 1 = 50. Each pass moves on by at least 8, so
      // even empty chunks cannot keep the loop going past the end of the source.
      position += 8 + (int64_t)size + (size & 1);
    }
  }
fail:
  MemFree(w->fmt);
  w->fmt = nullptr;
  return -1;
}

WAVEFORMATEX FormatFromFmt(const WaveInfo& w) {
  WAVEFORMATEX f{};
  std::memcpy(&f, w.fmt, std::min<int>(w.fmtSize, (int)sizeof f));
  // The extensible form with PCM as its sub-format (what writers use above 16 bits or two
  // channels) is plain PCM.
  static const uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // The sub-format occupies bytes 24 to 39, so the size test must come before the comparison reads
  // them.
  if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.fmtSize >= 40 && std::memcmp(w.fmt + 24, kPcmSubFormat, 16) == 0) {
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.cbSize = 0;
  }
  // A chunk without cbSize gets its sample width from the block: 4 bytes over 2 channels gives 16
  // bits. The channel test avoids a division by zero, as this runs before BasicFormatIsSane.
  if (w.fmtSize < (int)sizeof f) {
    f.cbSize = 0;
    if (f.nChannels) f.wBitsPerSample = (WORD)(f.nBlockAlign / f.nChannels * 8);
  }
  return f;
}

// Later code divides by the channel count and the block size, so zeros must be stopped here.
bool BasicFormatIsSane(const WAVEFORMATEX& f) {
  return f.nChannels != 0 && f.nBlockAlign != 0 && f.nSamplesPerSec != 0;
}

// PCM the sound system can play: 8, 16, 24 or 32 bits, 1 to 8 channels, whole samples per
// block, a rate DirectSound takes.
bool PcmFormatIsPlayable(const WAVEFORMATEX& f) {
  if (f.nChannels < 1 || f.nChannels > 8) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32) return false;
  // Stereo at 24 bits needs a block of exactly 6; samples padded to 8 bytes per block are refused.
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

int OpenPcmWave(SoundConverter* c) {
  WaveInfo w;
  if (ReadWaveHeader(c, &w) != 0) return -1;
  WAVEFORMATEX f = FormatFromFmt(w);
  MemFree(w.fmt);
  if (f.wFormatTag != WAVE_FORMAT_PCM) return -1;
  if (!BasicFormatIsSane(f)) return -1;
  if (!PcmFormatIsPlayable(f)) {
    LogWriteFormat("対応していないＰＣＭフォーマットです：%dbit %dチャンネル %dHz ブロック%dバイト", f.wBitsPerSample,
                   f.nChannels, (int)f.nSamplesPerSec, f.nBlockAlign);
    return -1;
  }
  // The bytes per second follow from the rate and the block; a header's own figure (0 in
  // some files) is not trusted.
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  f.cbSize = 0;
  c->format = f;
  c->fmtPosition = w.fmtPosition;
  c->fmtSize = w.fmtSize;
  c->dataStart = w.dataStart;
  // A trailing partial block is dropped: 1003 bytes with a block of 4 become 1000.
  c->dataSize = w.dataSize / f.nBlockAlign * f.nBlockAlign;
  // One decoding step holds one second of sound.
  c->bufferSize = (int)f.nAvgBytesPerSec;
  c->kind = SOUND_CONVERTER_PCM_STREAM;
  // The source is left at the first sample because DecodeStep reads from wherever the source
  // stands.
  return SrcSeek(c, c->dataStart) == 0 ? 0 : -1;
}

// Also clears up after an open that stopped half way, which is why each stream is tested. The
// streams go first, then the source format they were opened with.
void CloseAcm(SoundConverter* c) {
  if (c->acmMain) g_acm.streamClose(c->acmMain, 0);
  if (c->acmSpare) g_acm.streamClose(c->acmSpare, 0);
  c->acmMain = c->acmSpare = nullptr;
  MemFree(c->acmSourceFormat);
  c->acmSourceFormat = nullptr;
  MemFree(c->encoded);
  c->encoded = nullptr;
}

// Completes the PCM format, reads the encoded bytes into memory and opens the two streams.
int OpenAcmStreams(SoundConverter* c, int encodedStart, int encodedSize) {
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  // Only the tag is filled in; the flag holds the codec to PCM output and lets it choose the rate,
  // channels and sample width.
  if (g_acm.formatSuggest(nullptr, c->acmSourceFormat, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return -1;
  if (!PcmFormatIsPlayable(pcm)) return -1;
  c->format = pcm;
  c->format.cbSize = 0;
  c->encoded = static_cast<uint8_t*>(SC_ALLOC(std::max(encodedSize, 1)));
  if (!c->encoded) return -1;
  if (SrcSeek(c, encodedStart) != 0) return -1;
  // A short read shrinks encodedSize, so decoding stops at the bytes really present.
  c->encodedSize = SrcRead(c, c->encoded, encodedSize);  // what the source really had
  if (c->encodedSize <= 0) return -1;
  SrcSeek(c, encodedStart);
  c->consumed = 0;
  if (g_acm.streamOpen(&c->acmMain, nullptr, c->acmSourceFormat, &c->format, nullptr, 0, 0,
                       ACM_STREAMOPENF_NONREALTIME) != 0)
    return -1;
  // The spare has decoded nothing, so ConverterSeek can restart from the first encoded byte
  // without state left over from earlier data.
  if (g_acm.streamOpen(&c->acmSpare, nullptr, c->acmSourceFormat, &c->format, nullptr, 0, 0,
                       ACM_STREAMOPENF_NONREALTIME) != 0)
    return -1;
  c->kind = SOUND_CONVERTER_ACM;
  return 0;
}

int OpenAcmWave(SoundConverter* c) {
  if (!AcmReady()) return -1;
  WaveInfo w;
  if (ReadWaveHeader(c, &w) != 0) return -1;
  WAVEFORMATEX f = FormatFromFmt(w);
  // PCM is turned away so that it stays with OpenPcmWave, even when that front end was disabled or
  // refused the format.
  if (!BasicFormatIsSane(f) || f.wFormatTag == WAVE_FORMAT_PCM) {
    MemFree(w.fmt);
    return -1;
  }
  // The source format as the file has it, at least 18 bytes; its extra size never claims more
  // bytes than the chunk held.
  const int size = std::max(w.fmtSize, (int)sizeof(WAVEFORMATEX));
  // The converter takes over the fmt block from here, and CloseAcm frees it.
  c->acmSourceFormat = reinterpret_cast<WAVEFORMATEX*>(w.fmt);
  if (w.fmtSize < (int)sizeof(WAVEFORMATEX)) {
    c->acmSourceFormat->cbSize = 0;
    c->acmSourceFormat->wBitsPerSample = (WORD)(f.nBlockAlign / f.nChannels * 8);
  } else {
    // With a 50-byte chunk at most 32 extra bytes remain, so a cbSize of 100 is cut to 32 and the
    // codec does not read past the block.
    c->acmSourceFormat->cbSize = (WORD)std::min<int>(c->acmSourceFormat->cbSize, size - (int)sizeof(WAVEFORMATEX));
  }
  c->fmtPosition = w.fmtPosition;
  c->fmtSize = w.fmtSize;
  c->dataStart = w.dataStart;
  c->dataSize = w.dataSize;
  // A negative count means unknown, which makes ConverterGetPcmSize ask the codec instead.
  c->totalFrames = -1;
  if (c->dataSize <= 0 || OpenAcmStreams(c, c->dataStart, c->dataSize) != 0) {
    CloseAcm(c);
    return -1;
  }
  c->bufferSize = (int)c->format.nAvgBytesPerSec;
  return 0;
}

// ---- Ogg Vorbis -----------------------------------------------------------------------------------

size_t OggRead(void* buffer, size_t size, size_t count, void* source) {
  const StreamData* s = static_cast<const StreamData*>(source);
  return s->ops.Read(buffer, size, count, s->handle);
}
int OggSeek(void* source, ogg_int64_t offset, int origin) {
  const StreamData* s = static_cast<const StreamData*>(source);
  return s->ops.Seek(s->handle, (int32_t)offset, origin);
}
// ov_clear calls this, but the stream is not the decoder's to close, so it stays open.
int OggClose(void*) { return 0; }
long OggTell(void* source) {
  const StreamData* s = static_cast<const StreamData*>(source);
  return s->ops.Tell(s->handle);
}

int OpenOggVorbis(SoundConverter* c) {
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(SC_ALLOC_ZEROED(sizeof(OggVorbis_File)));
  // The decoder keeps this pointer for all its callbacks, so it gets a heap copy of its own, which
  // may be freed only after ov_clear.
  StreamData* source = static_cast<StreamData*>(SC_ALLOC(sizeof(StreamData)));
  if (!vf || !source) {
    MemFree(vf);
    MemFree(source);
    return -1;
  }
  *source = c->source;
  const ov_callbacks callbacks = {OggRead, OggSeek, OggClose, OggTell};
  // The movie-audio reader takes the Vorbis stream out of a file that also carries video:
  // the Ogg Vorbis file reader passes over the pages of other logical streams itself, so
  // both settings read through it.
  if (ov_open_callbacks(source, vf, nullptr, 0, callbacks) != 0) {
    MemFree(vf);
    MemFree(source);
    return -1;
  }
  c->ogg = vf;
  c->oggSource = source;
  c->oggOpen = 1;
  const vorbis_info* info = ov_info(vf, -1);
  const int w = c->oggBytesPerSample == 1 ? 1 : 2;
  c->oggBytesPerSample = w;
  if (!info || info->channels < 1 || info->channels > 8 || info->rate < DSBFREQUENCY_MIN ||
      info->rate > DSBFREQUENCY_MAX) {
    // The decoder is open by now, so it must be cleared before its memory goes. The fields are
    // reset so that the next front end starts without them.
    ov_clear(vf);
    MemFree(vf);
    MemFree(source);
    c->ogg = nullptr;
    c->oggSource = nullptr;
    c->oggOpen = 0;
    return -1;
  }
  WAVEFORMATEX& f = c->format;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = (WORD)info->channels;
  f.nSamplesPerSec = (DWORD)info->rate;
  f.nBlockAlign = (WORD)(info->channels * w);
  f.wBitsPerSample = (WORD)(8 * w);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  f.cbSize = 0;
  c->bufferSize = 4096;
  const ogg_int64_t total = ov_pcm_total(vf, -1);
  // The total counts sample frames, so it is multiplied by the block: 441000 frames of 16-bit
  // stereo give 1764000 bytes. A failed query counts as 0, and larger results stop at the limit of
  // int.
  c->dataSize = (int)std::clamp<int64_t>(total < 0 ? 0 : total * f.nBlockAlign, 0, 0x7FFFFFFF);
  c->kind = SOUND_CONVERTER_OGG;
  return 0;
}

// ---- MP3 through the ACM ------------------------------------------------------------------------

int OpenMp3Acm(SoundConverter* c) {
  if (!AcmReady()) return -1;
  const int64_t length = SrcLength(c);
  if (length < 4 || length > 0x7FFFFFFF) return -1;
  // ID3v2 in front.
  int64_t tagEnd = 0;
  uint8_t id3[10];
  if (length >= 10 && SrcReadExact(c, id3, 10) && std::memcmp(id3, "ID3", 3) == 0) {
    // Each size byte carries 7 bits: 00 00 02 01 means 2 * 128 + 1 = 257, and with the 10-byte
    // header the tag ends at 267.
    const int64_t size = (int64_t)(id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 | (id3[9] & 0x7F);
    // In version 4 of the tag, flag 0x10 announces a footer of another 10 bytes.
    tagEnd = size + 10 + ((id3[3] == 4 && (id3[5] & 0x10)) ? 10 : 0);
    if (tagEnd >= length) return -1;
  }
  // ID3v1 behind.
  int64_t limit = length;
  if (length > 128) {
    uint8_t tag[3];
    // The trailing tag is optional, so a failed seek or read here just leaves the limit at the
    // full length.
    if (SrcSeek(c, length - 128) == 0 && SrcReadExact(c, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) limit -= 128;
  }
  if (limit <= tagEnd) return -1;
  // The region between the tags, scanned in memory.
  const int regionSize = (int)(limit - tagEnd);
  uint8_t* region = static_cast<uint8_t*>(SC_ALLOC(regionSize));
  if (!region) return -1;
  if (SrcSeek(c, tagEnd) != 0 || SrcRead(c, region, regionSize) != regionSize) {
    MemFree(region);
    return -1;
  }
  int64_t first = -1, framesEnd = -1, total = 0;
  Mp3FrameInfo firstInfo{};
  int64_t i = 0;
  while (i + 1 < regionSize) {
    if (region[i] != 0xFF) {
      ++i;
      continue;
    }
    // A second byte below 0xF0 cannot complete a sync, nor can it be the 0xFF that starts one, so
    // both bytes are passed over.
    if (region[i + 1] < 0xF0) {
      i += 2;
      continue;
    }
    if (i + 4 > regionSize) break;  // the source ends inside a header
    Mp3FrameInfo info;
    // One bad header rejects the whole source instead of resuming the search, which keeps stray
    // 0xFF bytes in other data from passing as MP3. A frame size of 0 is refused because the scan
    // would stand still.
    if (ParseMp3FrameHeader(&region[i], &info) != 0 || info.frameBytes == 0) {
      MemFree(region);
      return -1;
    }
    // The first frame alone supplies the rate, channels and bit rate given to the codec.
    if (first < 0) {
      first = i;
      firstInfo = info;
    }
    total += info.samplesPerFrame;
    const int64_t end = i + info.frameBytes;
    // A last frame that reaches or crosses the end is still counted, and the data is taken up to
    // the end of the region.
    if (end >= regionSize) {
      framesEnd = regionSize;
      break;
    }
    framesEnd = end;
    // Jumping a whole frame keeps sync-like bytes inside its data from being read as headers.
    // Bytes between frames are skipped by the search above.
    i = end;
  }
  MemFree(region);
  if (first < 0 || framesEnd <= first) return -1;

  DWORD formatSize = 0;
  if (!g_acm.metrics || g_acm.metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatSize) != 0 || formatSize == 0)
    formatSize = 30;
  // The codec's figure may only enlarge the block, as the fields below need the full structure.
  formatSize = std::max<DWORD>(formatSize, sizeof(MPEGLAYER3WAVEFORMAT));
  MPEGLAYER3WAVEFORMAT* m = static_cast<MPEGLAYER3WAVEFORMAT*>(SC_ALLOC_ZEROED((int)formatSize));
  if (!m) return -1;
  m->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  m->wfx.nChannels = (WORD)firstInfo.channels;
  m->wfx.nSamplesPerSec = (DWORD)firstInfo.sampleRate;
  // Kilobits become bytes: 128 gives 16000 per second.
  m->wfx.nAvgBytesPerSec = (DWORD)(firstInfo.bitRateKbps * 1000 / 8);
  m->wfx.nBlockAlign = 1;
  m->wfx.wBitsPerSample = 0;
  m->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  m->wID = MPEGLAYER3_ID_MPEG;
  m->fdwFlags = (DWORD)firstInfo.padding;
  m->nBlockSize = (WORD)firstInfo.frameBytes;
  m->nFramesPerBlock = 1;
  m->nCodecDelay = 700;
  c->acmSourceFormat = &m->wfx;
  // The scan counted from the end of the leading tag, so that offset is added back to get a source
  // position.
  c->dataStart = (int)(tagEnd + first);
  c->dataSize = (int)(framesEnd - first);
  // This counts samples per channel over the frames found, so ConverterGetPcmSize needs no
  // estimate from the codec.
  c->totalFrames = total;
  if (OpenAcmStreams(c, c->dataStart, c->dataSize) != 0) {
    CloseAcm(c);
    return -1;
  }
  // The buffer holds a third more than one second: 176400 bytes per second give 235200.
  c->bufferSize = (int)((int64_t)c->format.nAvgBytesPerSec * 4 / 3);
  return 0;
}

// ---- decoding steps -------------------------------------------------------------------------------

// Fills the PCM buffer; -1 when there is no more data.
int DecodeStep(SoundConverter* c) {
  switch (c->kind) {
    case SOUND_CONVERTER_PCM_STREAM: {
      // What is left is measured from the source's own position and ends with the data chunk, so
      // chunks behind it are not played as sound.
      const int64_t remaining = (int64_t)c->dataStart + c->dataSize - SrcTell(c);
      if (remaining <= 0) return -1;
      const int n = SrcRead(c, c->buffer, (int)std::min<int64_t>(c->bufferSize, remaining));
      if (n <= 0) return -1;  // a short data chunk ends here instead of reading nothing for ever
      c->buffered = n / c->format.nBlockAlign * c->format.nBlockAlign;
      if (c->buffered == 0) return -1;
      return 0;
    }
    case SOUND_CONVERTER_ACM: {
      // Steps that only gather input (an MP3 frame split across two steps) go on to the next.
      while (c->consumed < c->encodedSize) {
        const int remaining = c->encodedSize - c->consumed;
        // At least one whole block of the codec, so that blocks over 2048 bytes convert too.
        const int step = std::min(std::max<int>(2048, c->acmSourceFormat->nBlockAlign), remaining);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = c->encoded + c->consumed;
        h.cbSrcLength = (DWORD)step;
        h.pbDst = c->buffer;
        h.cbDstLength = (DWORD)c->bufferSize;
        if (g_acm.prepareHeader(c->acmMain, &h, 0) != 0) break;
        // The codec takes whole blocks only and reports how many bytes it used. The rest is
        // offered again next time: if 1672 of 2048 are taken, the next step starts 1672 further
        // on.
        const MMRESULT r = g_acm.convert(c->acmMain, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
        // Unprepare runs even after a failed conversion, since each prepared header has to be
        // released before it goes out of scope.
        g_acm.unprepareHeader(c->acmMain, &h, 0);
        // The reported counts are capped at what was handed over, so consumed and buffered stay
        // inside their blocks. A failed conversion counts as nothing used and nothing produced,
        // which ends the loop.
        const int used = r == 0 ? (int)std::min<DWORD>(h.cbSrcLengthUsed, (DWORD)step) : 0;
        const int out = r == 0 ? (int)std::min<DWORD>(h.cbDstLengthUsed, (DWORD)c->bufferSize) : 0;
        c->buffered = out / c->format.nBlockAlign * c->format.nBlockAlign;
        c->consumed += used;
        if (c->buffered > 0) return 0;
        if (used == 0) break;  // nothing taken and nothing out: the rest cannot be converted
      }
      // Marking everything as consumed makes later calls end at once instead of retrying the bytes
      // that failed.
      c->consumed = c->encodedSize;
      return -1;
    }
    case SOUND_CONVERTER_OGG: {
      OggVorbis_File* vf = static_cast<OggVorbis_File*>(c->ogg);
      const int w = c->oggBytesPerSample;
      // A damaged stretch (a hole) is passed over; a few in a row end the data.
      for (int attempt = 0; attempt < 8; ++attempt) {
        int bitstream = 0;
        // The arguments ask for little-endian samples, unsigned at 8 bits and signed at 16, which
        // is how PCM WAV data stores them.
        const long n = ov_read(vf, reinterpret_cast<char*>(c->buffer), c->bufferSize, 0, w, w == 1 ? 0 : 1, &bitstream);
        if (n > 0) {
          c->buffered = (int)n / c->format.nBlockAlign * c->format.nBlockAlign;
          if (c->buffered == 0) return -1;
          return 0;
        }
        if (n == 0 || n != OV_HOLE) return -1;
      }
      return -1;
    }
    case SOUND_CONVERTER_PCM_MEMORY: {
      const int n = std::min(c->bufferSize, c->pcmUsed - c->pcmReadPosition);
      if (n <= 0) return -1;
      std::memcpy(c->buffer, c->pcm + c->pcmReadPosition, (size_t)n);
      c->pcmReadPosition += n;
      c->buffered = n;
      return 0;
    }
  }
  return -1;
}

}  // namespace

// ---- the frame header ---------------------------------------------------------------------------

int ParseMp3FrameHeader(const uint8_t bytes[4], Mp3FrameInfo* info) {
  MpegAudioHeader h;
  const int r = MpegAudioParseHeader(bytes, &h);
  // A failed parse returns before info is touched, so the caller's structure keeps its old
  // contents.
  if (r != 0) return r;
  info->mpeg1 = h.mpeg1;
  info->layer = h.layer;
  info->bitRateKbps = h.bitRateKbps;
  info->sampleRate = h.sampleRate;
  info->padding = h.padding;
  info->channels = h.channels;
  info->frameBytes = h.frameBytes;
  info->samplesPerFrame = h.samplesPerFrame;
  return 0;
}

// ---- the converter ------------------------------------------------------------------------------

int OpenMp3DirectShow(SoundConverter* c);  // sound/sound_mp3_dshow.cpp

// The pointers in c must be null on entry, because a failed ACM attempt runs CloseAcm, which
// closes and frees whatever is set.
int ConverterOpen(const SoundConverterSettings& settings, const StreamData& source, SoundConverter* c) {
  c->movieAudioReader = settings.movieAudioReader;
  c->oggBytesPerSample = settings.oggBytesPerSample == 1 ? 1 : 2;
  c->source = source;
  c->totalFrames = -1;
  SrcSeek(c, 0);
  // A set bit switches a front end off, so 0 tries them all.
  const int off = settings.decoderDisableFlags;
  bool opened = false;
  if (!(off & SOUND_DECODER_PCM_WAVE)) {
    opened = OpenPcmWave(c) == 0;
    // A failed attempt may leave the source anywhere, and the next front end expects it at the
    // start.
    if (!opened) SrcSeek(c, 0);
  }
  if (!opened && !(off & SOUND_DECODER_ACM_WAVE)) {
    opened = OpenAcmWave(c) == 0;
    if (!opened) SrcSeek(c, 0);
  }
  if (!opened && !(off & SOUND_DECODER_OGG)) {
    opened = OpenOggVorbis(c) == 0;
    if (!opened) SrcSeek(c, 0);
  }
  // No rewind is needed before this one, because OpenMp3Acm measures the source first and that
  // leaves it at 0.
  if (!opened && !(off & SOUND_DECODER_MP3_ACM)) opened = OpenMp3Acm(c) == 0;
  if (!opened && !(off & SOUND_DECODER_MP3_DSHOW)) {
    SrcSeek(c, 0);
    opened = OpenMp3DirectShow(c) == 0;
  }
  if (!opened) return -1;
  c->open = 0;
  c->end = 0;
  // The buffer waits until now because its size comes from the front end that succeeded.
  c->buffer = static_cast<uint8_t*>(SC_ALLOC(std::max(c->bufferSize, 16)));
  if (!c->buffer) {
    // ConverterClose refuses a converter that is not open, so the flag is raised just to let it
    // release the decoder.
    c->open = 1;
    ConverterClose(c);
    return -1;
  }
  c->buffered = c->bufferOffset = c->position = 0;
  c->open = 1;
  return 0;
}

int ConverterClose(SoundConverter* c) {
  // A second close returns -1 and frees nothing twice. The source stream is not closed here.
  if (!c->open) return -1;
  MemFree(c->buffer);
  c->buffer = nullptr;
  switch (c->kind) {
    case SOUND_CONVERTER_ACM: CloseAcm(c); break;
    case SOUND_CONVERTER_OGG:
      if (c->oggOpen) {
        ov_clear(static_cast<OggVorbis_File*>(c->ogg));
        MemFree(c->ogg);
        MemFree(c->oggSource);
        c->ogg = nullptr;
        c->oggSource = nullptr;
        c->oggOpen = 0;
      }
      break;
    case SOUND_CONVERTER_PCM_MEMORY:
      MemFree(c->pcm);
      c->pcm = nullptr;
      break;
    default: break;
  }
  c->open = 0;
  return 0;
}

void ConverterGetFormat(const SoundConverter* c, WAVEFORMATEX* format) { *format = c->format; }

int64_t ConverterGetPcmSize(SoundConverter* c) {
  switch (c->kind) {
    case SOUND_CONVERTER_PCM_STREAM: return c->dataSize;
    case SOUND_CONVERTER_ACM: {
      // A hundred MP3 frames of 1152 samples in 16-bit stereo come to 115200 * 4 = 460800 bytes.
      if (c->totalFrames >= 0) return c->totalFrames * c->format.nBlockAlign;
      DWORD out = 0;
      // Without a frame count the codec estimates the output for all the encoded bytes, so the
      // decoded size may differ.
      if (g_acm.streamSize(c->acmMain, (DWORD)c->encodedSize, &out, ACM_STREAMSIZEF_SOURCE) != 0) return 0;
      return out;
    }
    case SOUND_CONVERTER_OGG: return c->dataSize;
    case SOUND_CONVERTER_PCM_MEMORY: return c->pcmUsed;
  }
  return 0;
}

int ConverterSeek(SoundConverter* c, int64_t frame) {
  if (!c->open) return -1;
  const int64_t target64 = std::max<int64_t>(frame, 0) * c->format.nBlockAlign;
  const int target = (int)std::min<int64_t>(target64, 0x7FFFFFFF);
  const int distance = target - c->position;
  // Less than 16 bytes away counts as already there: the position stays put and only the end flag
  // is cleared. With a block of 4, seeking from 0 to frame 3 gives a distance of 12 and does not
  // move.
  if (distance > -16 && distance < 16) {
    c->end = 0;
    return 0;
  }
  switch (c->kind) {
    case SOUND_CONVERTER_PCM_STREAM:
      // A target past the end puts the source at the end of the data, so the next read finds
      // nothing left.
      SrcSeek(c, (int64_t)c->dataStart + std::min(target, c->dataSize));
      c->position = target;
      c->buffered = c->bufferOffset = 0;
      break;
    case SOUND_CONVERTER_ACM: {
      if (target < c->position) {
        // Backwards: the spare stream takes over from the first encoded byte and a fresh spare
        // is opened.
        g_acm.streamClose(c->acmMain, 0);
        c->acmMain = c->acmSpare;
        c->acmSpare = nullptr;
        g_acm.streamOpen(&c->acmSpare, nullptr, c->acmSourceFormat, &c->format, nullptr, 0, 0,
                         ACM_STREAMOPENF_NONREALTIME);
        c->consumed = 0;
        c->position = 0;
        c->buffered = c->bufferOffset = 0;
      }
      // Forward: within the buffer, or decode onwards until the target is in it.
      for (;;) {
        // With position 8000, 4000 bytes buffered and a target of 10000, 2000 bytes are skipped
        // and 2000 stay ready to read.
        if (target < c->position + c->buffered) {
          const int skip = target - c->position;
          c->bufferOffset += skip;
          c->buffered -= skip;
          c->position = target;
          break;
        }
        // The unread bytes count as passed before the next step overwrites them; adding them after
        // the reset would lose them from the position.
        c->position += c->buffered;
        c->buffered = 0;
        c->bufferOffset = 0;
        // If the data ends before the target, position stays at the end of what was decoded.
        if (DecodeStep(c) != 0) {
          c->buffered = 0;
          break;
        }
      }
      break;
    }
    case SOUND_CONVERTER_OGG:
      // The byte target goes back to sample frames, the unit ov_pcm_seek works in.
      ov_pcm_seek(static_cast<OggVorbis_File*>(c->ogg), target / c->format.nBlockAlign);
      c->position = target;
      c->buffered = c->bufferOffset = 0;
      break;
    case SOUND_CONVERTER_PCM_MEMORY:
      c->pcmReadPosition = std::min(target, c->pcmUsed);
      c->position = target;
      c->buffered = c->bufferOffset = 0;
      break;
  }
  // Without this, a converter that had reached its end would keep returning 0 after a seek.
  c->end = 0;
  return 0;
}

int ConverterRead(SoundConverter* c, void* destination, int bytes) {
  if (!c->open) return -1;
  if (c->end || bytes <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  int done = 0;
  while (done < bytes) {
    // The buffer is refilled only when empty, so one request can use the tail of one step and the
    // start of the next.
    if (c->buffered == 0) {
      c->bufferOffset = 0;
      if (DecodeStep(c) != 0) {
        // The end flag lasts until a seek. The bytes already copied are still returned, so a short
        // count comes first and 0 on the calls after it.
        c->end = 1;
        return done;
      }
    }
    const int n = std::min(c->buffered, bytes - done);
    std::memcpy(out + done, c->buffer + c->bufferOffset, (size_t)n);
    c->buffered -= n;
    c->bufferOffset += n;
    c->position += n;
    done += n;
  }
  return done;
}

// The first block a decoded sound is read into; it doubles as the decoding goes on.
constexpr int64_t kDecodeStartBytes = 1 << 20;

int ConverterDecodeAll(SoundConverter* c, WAVEFORMATEX* format, void** pcm, int* size) {
  const int64_t total = ConverterGetPcmSize(c);
  // The result's size is an int, so a longer sound is refused before anything is allocated.
  if (total < 0 || total > 0x7FFFFFFF) return -1;
  const bool plain = c->kind == SOUND_CONVERTER_PCM_STREAM;  // its size is checked against the file
  uint8_t* block = static_cast<uint8_t*>(
      SC_ALLOC(plain ? std::max<int>((int)total, 1) : (int)std::min<int64_t>(std::max<int64_t>(total, 1), kDecodeStartBytes)));
  if (!block) return -1;
  ConverterSeek(c, 0);
  int got;
  if (plain) {
    SrcSeek(c, c->dataStart);
    // Plain PCM needs no decoding, so it goes into the block in one read without passing through
    // the step buffer.
    got = SrcRead(c, block, (int)total);
    if (got < 0) got = 0;
    got = got / c->format.nBlockAlign * c->format.nBlockAlign;
    // The source is put just behind the last whole block so that it agrees with position.
    SrcSeek(c, (int64_t)c->dataStart + got);
    c->position = got;
  } else {
    // A decoder's total (an Ogg file's sample count, a compressed WAV's block count) comes from
    // the file: the block grows with what is actually decoded, up to that total, so a header
    // that claims more than the data holds costs no more memory than the data.
    got = 0;
    // This must match the size allocated above, because it is the bound for writes into the block.
    int capacity = (int)std::min<int64_t>(std::max<int64_t>(total, 1), kDecodeStartBytes);
    for (;;) {
      const int n = ConverterRead(c, block + got, capacity - got);
      if (n <= 0) break;
      got += n;
      // A short read means the decoder has finished, and at the declared total the block may not
      // grow further.
      if (got < capacity || capacity >= total) break;
      // For a total of 3 MiB the block goes from 1 to 2 and then to 3 MiB, not 4.
      const int next = (int)std::min<int64_t>((int64_t)capacity * 2, total);
      uint8_t* grown = static_cast<uint8_t*>(MemRealloc(block, next, __FILE__, __LINE__));
      // If the block cannot grow, decoding ends and the caller gets what was decoded so far.
      if (!grown) break;
      block = grown;
      capacity = next;
    }
  }
  *format = c->format;
  *pcm = block;
  *size = got;
  // The block passes to the caller. The size may be less than the total first reported, down to 0
  // when nothing could be decoded.
  return 0;
}
