// ACM conversion streams over libavcodec.
#include "platform/acm/msacm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/acm/mpeg_audio.h"
#include "platform/win/modules.h"

namespace {

// Converts compressed audio to 16-bit PCM behind the Windows ACM stream calls, with libavcodec
// doing the decoding. acmStreamOpen checks the source format against the codec table and builds a
// Stream, whose pointer serves as the handle until acmStreamClose frees it. A header must be
// prepared before acmStreamConvert takes it. Each conversion first hands out PCM left from the
// call before, then cuts the source into packets, decodes them into the pending buffer and drains
// that into the destination. The Stream thus carries undecoded MP3 bytes and surplus PCM between
// calls.
struct CodecInfo {
  WORD tag;
  AVCodecID id;
  bool blockCodec;  // converts whole blocks of nBlockAlign bytes
};

// A new row needs more than its tag. A block codec also needs a case in SamplesPerBlock, or
// acmStreamSize refuses it; a codec that is neither block-based nor MP3 falls into the A-law
// branch of acmStreamConvert, which assumes one source byte per sample.
const CodecInfo kCodecs[] = {
    {WAVE_FORMAT_MPEGLAYER3, AV_CODEC_ID_MP3, false},
    {WAVE_FORMAT_ADPCM, AV_CODEC_ID_ADPCM_MS, true},
    {WAVE_FORMAT_IMA_ADPCM, AV_CODEC_ID_ADPCM_IMA_WAV, true},
    {WAVE_FORMAT_ALAW, AV_CODEC_ID_PCM_ALAW, false},
    {WAVE_FORMAT_MULAW, AV_CODEC_ID_PCM_MULAW, false},
    {WAVE_FORMAT_GSM610, AV_CODEC_ID_GSM_MS, true},
};

// Gives nullptr for a tag outside the table, which SourceIsUsable turns into a refusal.
const CodecInfo* CodecOf(WORD tag) {
  for (const CodecInfo& c : kCodecs)
    if (c.tag == tag) return &c;
  return nullptr;
}

// A compressed format the codecs take: sane channels, rate and block size.
bool SourceIsUsable(const WAVEFORMATEX* f, const CodecInfo** codec) {
  if (!f) return false;
  const CodecInfo* c = CodecOf(f->wFormatTag);
  if (!c) return false;
  if (f->nChannels < 1 || f->nChannels > 8 || f->nSamplesPerSec < 1000 || f->nSamplesPerSec > 192000) return false;
  if (c->id == AV_CODEC_ID_MP3 && f->nChannels > 2) return false;
  // acmStreamSize divides by nBlockAlign and acmStreamConvert advances by it, so zero must not get
  // through.
  if (c->blockCodec && f->nBlockAlign == 0) return false;
  // The fixed 65-byte mono block is what lets SamplesPerBlock answer 320 without looking at the
  // format.
  if (c->id == AV_CODEC_ID_GSM_MS && (f->nChannels != 1 || f->nBlockAlign != 65)) return false;
  // Eight bytes per channel is more than the 7-byte or 4-byte header SamplesPerBlock subtracts, so
  // an accepted ADPCM format has a nonzero sample count.
  if ((c->id == AV_CODEC_ID_ADPCM_MS || c->id == AV_CODEC_ID_ADPCM_IMA_WAV) &&
      (f->nChannels > 2 || f->nBlockAlign < 8 * f->nChannels))
    return false;
  *codec = c;
  return true;
}

// Both acmFormatSuggest and acmStreamOpen build their PCM format here, so what one suggests the
// other accepts. Rate and channels are kept, as nothing here resamples or mixes: 44100 Hz stereo
// gives 4-byte frames and 176400 bytes per second.
void SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
  pcm->wFormatTag = WAVE_FORMAT_PCM;
  pcm->nChannels = source->nChannels;
  pcm->nSamplesPerSec = source->nSamplesPerSec;
  pcm->wBitsPerSample = 16;
  pcm->nBlockAlign = (WORD)(pcm->nChannels * 2);
  pcm->nAvgBytesPerSec = pcm->nSamplesPerSec * pcm->nBlockAlign;
  pcm->cbSize = 0;
}

// PCM sample frames one block of a block codec gives.
uint32_t SamplesPerBlock(const WAVEFORMATEX* f, AVCodecID id) {
  const uint32_t ch = f->nChannels, block = f->nBlockAlign;
  switch (id) {
    // Each channel's 7-byte header already holds two samples and each later byte holds two more: a
    // mono block of 256 bytes gives (256 - 7) * 2 + 2 = 500.
    case AV_CODEC_ID_ADPCM_MS: return block >= 7 * ch ? (block - 7 * ch) * 2 / ch + 2 : 0;
    // The 4-byte channel header holds one sample, so a mono block of 256 bytes gives 252 * 2 + 1 =
    // 505.
    case AV_CODEC_ID_ADPCM_IMA_WAV: return block >= 4 * ch ? (block - 4 * ch) * 2 / ch + 1 : 0;
    case AV_CODEC_ID_GSM_MS: return 320;
    default: return 0;
  }
}

struct Stream {
  WAVEFORMATEX source{};
  WAVEFORMATEX pcm{};
  const CodecInfo* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<uint8_t> input;    // MP3: bytes taken from the source but not yet a whole frame
  std::vector<uint8_t> pending;  // PCM decoded beyond the destination's room
  // Bytes of pending already handed out. Drain resets it together with pending, so it never
  // exceeds the buffer's size.
  size_t pendingOffset = 0;
};

Stream* StreamOf(HACMSTREAM h) { return reinterpret_cast<Stream*>(h); }

// Also takes a half-built Stream from a failed open, since the libav free calls accept null
// pointers. Freeing the context frees its extradata too.
void FreeStream(Stream* s) {
  if (!s) return;
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  avcodec_free_context(&s->context);
  delete s;
}

// Clamps before the cast, because full scale does not fit: 1.0 becomes 32768 and is held at 32767,
// while -1.0 gives exactly -32768 and 0.5 gives 16384.
inline int16_t ToS16(float v) {
  const float s = v * 32768.0f;
  return (int16_t)(s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : (int)s);
}

// Appends a decoded frame as interleaved 16-bit PCM with the stream's channel count.
void AppendFrame(Stream* s, const AVFrame* f) {
  const int inCh = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
  const int outCh = s->pcm.nChannels;
  const int n = f->nb_samples;
  if (n <= 0) return;
  const size_t start = s->pending.size();
  // Grows behind PCM that is still waiting, so the order of samples holds across packets. New
  // bytes start as zero.
  s->pending.resize(start + (size_t)n * outCh * 2);
  int16_t* out = reinterpret_cast<int16_t*>(s->pending.data() + start);
  const AVSampleFormat fmt = (AVSampleFormat)f->format;
  const bool planar = av_sample_fmt_is_planar(fmt);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < outCh; ++c) {
      // When the decoder gives fewer channels than the PCM format has, the last one is repeated,
      // so mono fills both sides of stereo. Surplus decoded channels are dropped.
      const int ic = c < inCh ? c : inCh - 1;
      const int plane = planar ? ic : 0;
      // Planar formats keep each channel in its own plane, indexed by sample alone; packed ones
      // interleave in plane 0, so sample 10 of channel 1 in stereo is at index 21.
      const size_t index = planar ? (size_t)i : (size_t)i * inCh + ic;
      const uint8_t* p = f->extended_data[plane];
      int16_t v = 0;
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16: std::memcpy(&v, p + index * 2, 2); break;
        // Unsigned 8-bit audio rests at 128: 128 becomes 0 and 255 becomes 127 * 256 = 32512.
        case AV_SAMPLE_FMT_U8: v = (int16_t)(((int)p[index] - 128) << 8); break;
        case AV_SAMPLE_FMT_S32: {
          int32_t x;
          std::memcpy(&x, p + index * 4, 4);
          v = (int16_t)(x >> 16);
          break;
        }
        case AV_SAMPLE_FMT_FLT: {
          float x;
          std::memcpy(&x, p + index * 4, 4);
          v = ToS16(x);
          break;
        }
        case AV_SAMPLE_FMT_DBL: {
          double x;
          std::memcpy(&x, p + index * 8, 8);
          v = ToS16((float)x);
          break;
        }
        // A sample format not listed leaves v at 0, so the frame keeps its length but is silent.
        default: break;
      }
      out[(size_t)i * outCh + c] = v;
    }
  }
}

// Decodes one packet; its output joins the pending PCM. A packet the codec refuses gives
// nothing (the bytes count as converted, as a damaged block would on Windows).
void DecodePacket(Stream* s, const uint8_t* data, int size) {
  // The data is copied into a packet of its own because libavcodec may read past the end and needs
  // the padding av_new_packet adds. The caller may therefore discard its bytes after the call.
  if (av_new_packet(s->packet, size) < 0) return;
  std::memcpy(s->packet->data, data, (size_t)size);
  if (avcodec_send_packet(s->context, s->packet) == 0) {
    // One packet can yield no frame or several, so the decoder is emptied before the next packet
    // is sent.
    while (avcodec_receive_frame(s->context, s->frame) == 0) {
      AppendFrame(s, s->frame);
      av_frame_unref(s->frame);
    }
  }
  av_packet_unref(s->packet);
}

// Moves pending PCM into the destination; returns the bytes moved.
DWORD Drain(Stream* s, uint8_t* dst, DWORD room) {
  const size_t left = s->pending.size() - s->pendingOffset;
  // Rounds down to whole PCM frames so that channels never split between calls: with 4-byte frames
  // and room for 1001 bytes, 1000 are moved. Afterwards either nothing is pending or less than one
  // frame of room is left.
  const DWORD n = (DWORD)std::min<size_t>(left, room) / s->pcm.nBlockAlign * s->pcm.nBlockAlign;
  // The test also keeps a null destination, allowed when its length is zero, away from memcpy.
  if (n) std::memcpy(dst, s->pending.data() + s->pendingOffset, n);
  s->pendingOffset += n;
  if (s->pendingOffset == s->pending.size()) {
    s->pending.clear();
    s->pendingOffset = 0;
  }
  return n;
}

// The next whole MP3 frame in the stream's input: its offset and size; bytes before a frame
// sync are dropped. False when no whole frame is there yet.
bool NextMp3Frame(Stream* s, size_t* offset, size_t* size) {
  std::vector<uint8_t>& in = s->input;
  size_t i = 0;
  // A header takes four bytes. When the scan runs out, up to three bytes stay in the input, as
  // they may begin a header that the next source bytes complete.
  while (i + 4 <= in.size()) {
    MpegAudioHeader h;
    if (MpegAudioParseHeader(&in[i], &h) == 0 && h.layer == 3 && h.frameBytes > 4) {
      // The header is valid but its frame is incomplete. The erase below then moves it to the
      // front, where it waits for more input.
      if (i + (size_t)h.frameBytes > in.size()) break;
      *offset = i;
      *size = (size_t)h.frameBytes;
      // Nothing is erased on success, so the offset stays valid; the caller must remove offset +
      // size bytes once the frame is decoded.
      return true;
    }
    ++i;
  }
  if (i) in.erase(in.begin(), in.begin() + (ptrdiff_t)i);
  return false;
}

}  // namespace

MMRESULT acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX destination, DWORD destinationSize,
                          DWORD flags) {
  // Sixteen bytes cover the fields up to wBitsPerSample; a caller with that much room gets the
  // format without cbSize.
  if (!source || !destination || destinationSize < 16) return MMSYSERR_INVALPARAM;
  const CodecInfo* codec = nullptr;
  if (!SourceIsUsable(source, &codec)) return ACMERR_NOTPOSSIBLE;
  // Each flag marks a destination field the caller has already fixed. It must match the one PCM
  // format on offer; fields without a flag are not read.
  if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM) return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && destination->nChannels != source->nChannels) return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && destination->nSamplesPerSec != source->nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && destination->wBitsPerSample != 16) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX pcm;
  SuggestPcm(source, &pcm);
  std::memcpy(destination, &pcm, destinationSize < sizeof pcm ? destinationSize : sizeof pcm);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(LPHACMSTREAM out, HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                       LPWAVEFILTER filter, DWORD_PTR, DWORD_PTR, DWORD flags) {
  // Cleared first, so that a failed open leaves no stale handle behind.
  if (out) *out = nullptr;
  if (!source || !destination || filter) return MMSYSERR_INVALPARAM;
  if (flags & ACM_STREAMOPENF_ASYNC) return MMSYSERR_NOTSUPPORTED;
  const CodecInfo* codec = nullptr;
  if (!SourceIsUsable(source, &codec)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX pcm;
  SuggestPcm(source, &pcm);
  if (destination->wFormatTag != WAVE_FORMAT_PCM || destination->nChannels != pcm.nChannels ||
      destination->nSamplesPerSec != pcm.nSamplesPerSec || destination->wBitsPerSample != 16 ||
      destination->nBlockAlign != pcm.nBlockAlign)
    return ACMERR_NOTPOSSIBLE;
  // A query ends here with nothing allocated, which is why a null out is refused only afterwards.
  if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
  if (!out) return MMSYSERR_INVALPARAM;

  const AVCodec* decoder = avcodec_find_decoder(codec->id);
  if (!decoder) return ACMERR_NOTPOSSIBLE;
  Stream* s = new (std::nothrow) Stream();
  if (!s) return MMSYSERR_NOMEM;
  // Copies the fixed header only. Extra format bytes behind it are not part of this copy and go to
  // the decoder as extradata below.
  s->source = *source;
  s->pcm = pcm;
  s->codec = codec;
  s->context = avcodec_alloc_context3(decoder);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->context || !s->packet || !s->frame) {
    FreeStream(s);
    return MMSYSERR_NOMEM;
  }
  AVCodecContext* c = s->context;
  c->sample_rate = (int)source->nSamplesPerSec;
  av_channel_layout_default(&c->ch_layout, source->nChannels);
  c->block_align = source->nBlockAlign;
  c->bit_rate = (int64_t)source->nAvgBytesPerSec * 8;
  c->bits_per_coded_sample = source->wBitsPerSample;
  // Both ADPCM kinds store four bits per sample, so this replaces whatever the format's header
  // says.
  if (codec->id == AV_CODEC_ID_ADPCM_IMA_WAV || codec->id == AV_CODEC_ID_ADPCM_MS) c->bits_per_coded_sample = 4;
  // The extra bytes behind the 18-byte header (MS ADPCM's coefficients), as the format gives
  // them; the caller vouches for cbSize as with every ACM format.
  if (source->cbSize > 0 && codec->id == AV_CODEC_ID_ADPCM_MS) {
    // The zeroed padding is required by libavcodec, whose readers may run past extradata_size. The
    // context owns the buffer from here on, and it must be in place before avcodec_open2, where
    // the decoder reads it.
    c->extradata = static_cast<uint8_t*>(av_mallocz(source->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->extradata) {
      FreeStream(s);
      return MMSYSERR_NOMEM;
    }
    std::memcpy(c->extradata, reinterpret_cast<const uint8_t*>(source) + sizeof(WAVEFORMATEX), source->cbSize);
    c->extradata_size = source->cbSize;
  }
  if (avcodec_open2(c, decoder, nullptr) < 0) {
    FreeStream(s);
    return ACMERR_NOTPOSSIBLE;
  }
  *out = reinterpret_cast<HACMSTREAM>(s);
  return MMSYSERR_NOERROR;
}

// Nonzero flags are refused before anything is freed, so the handle is still open after that
// error.
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (flags) return MMSYSERR_INVALFLAG;
  FreeStream(StreamOf(stream));
  return MMSYSERR_NOERROR;
}

// Estimates one buffer's size from the other's, in 64 bits so the products do not overflow.
// Without the destination flag, input counts source bytes and the answer is PCM bytes; with it,
// the reverse. The stream's state is not touched.
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!output) return MMSYSERR_INVALPARAM;
  Stream* s = StreamOf(stream);
  const WAVEFORMATEX* f = &s->source;
  const uint64_t align = s->pcm.nBlockAlign;
  uint64_t result = 0;
  const bool fromSource = (flags & ACM_STREAMSIZEF_DESTINATION) == 0;
  switch (s->codec->id) {
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW: {
      // One source byte per channel makes a sample frame: 8000 stereo bytes are 4000 frames, or
      // 16000 bytes of PCM.
      const uint64_t frames = fromSource ? input / f->nChannels : input / align;
      result = fromSource ? frames * align : frames * f->nChannels;
      break;
    }
    case AV_CODEC_ID_MP3: {
      // By the bit rate, with one frame's room for rounding.
      const uint64_t bytesPerSecond = f->nAvgBytesPerSec ? f->nAvgBytesPerSec : 16000;
      if (fromSource) {
        // At 16000 bytes per second and 44100 Hz stereo, 4096 bytes give 11289 frames, plus 1152,
        // times 4: 49764 bytes.
        result = ((uint64_t)input * f->nSamplesPerSec / bytesPerSecond + 1152) * align;
      } else {
        result = (uint64_t)input / align * bytesPerSecond / f->nSamplesPerSec;
        if (result == 0) result = 1;
      }
      break;
    }
    default: {
      const uint64_t spb = SamplesPerBlock(f, s->codec->id);
      if (spb == 0) return ACMERR_NOTPOSSIBLE;
      if (fromSource) {
        // Rounds down, as a partial block is not converted: with 256-byte mono MS ADPCM blocks,
        // 1000 bytes hold 3 blocks, so 3 * 500 * 2 = 3000 bytes.
        result = (uint64_t)(input / f->nBlockAlign) * spb * align;
      } else {
        // Rounds up to the blocks needed to fill the destination: 2000 bytes of mono PCM are 1000
        // frames, so two 500-sample blocks, or 512 bytes.
        result = ((uint64_t)input / align + spb - 1) / spb * f->nBlockAlign;
      }
      break;
    }
  }
  // A destination too small for one PCM frame is an error, whereas a source shorter than one block
  // succeeds with size 0.
  if (result == 0 && input != 0 && !fromSource) return ACMERR_NOTPOSSIBLE;
  *output = result > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)result;
  return MMSYSERR_NOERROR;
}

// Only marks the header; no memory is allocated or pinned. The prepared flag is what
// acmStreamConvert and acmStreamUnprepareHeader insist on.
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if ((header->cbSrcLength && !header->pbSrc) || (header->cbDstLength && !header->pbDst)) return MMSYSERR_INVALPARAM;
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // Checked again because the caller may have changed the pointers or lengths since preparing the
  // header.
  if ((header->cbSrcLength && !header->pbSrc) || (header->cbDstLength && !header->pbDst)) return MMSYSERR_INVALPARAM;
  Stream* s = StreamOf(stream);
  // A new start drops everything carried over, including the decoder's own history, so earlier
  // audio cannot leak into this one.
  if (flags & ACM_STREAMCONVERTF_START) {
    avcodec_flush_buffers(s->context);
    s->input.clear();
    s->pending.clear();
    s->pendingOffset = 0;
  }
  const uint8_t* src = header->pbSrc;
  const DWORD srcLength = header->cbSrcLength;
  uint8_t* dst = header->pbDst;
  const DWORD dstLength = header->cbDstLength;
  // PCM left over from the last call goes out before anything new is decoded, or the output would
  // be out of order.
  DWORD srcUsed = 0, dstUsed = Drain(s, dst, dstLength);
  const DWORD block = s->source.nBlockAlign;
  // Decode only while the destination has room, so that the pending PCM stays below one
  // packet's output.
  while (dstLength - dstUsed >= s->pcm.nBlockAlign) {
    if (s->codec->blockCodec) {
      // A partial block at the end is left unread. cbSrcLengthUsed tells the caller how much to
      // present again.
      if (srcLength - srcUsed < block) break;
      DecodePacket(s, src + srcUsed, (int)block);
      srcUsed += block;
    } else if (s->codec->id == AV_CODEC_ID_MP3) {
      size_t offset, size;
      // Buffered frames are used up before more source is taken, which keeps the input small and
      // leaves unread source with the caller once the destination is full.
      if (NextMp3Frame(s, &offset, &size)) {
        DecodePacket(s, s->input.data() + offset, (int)size);
        // Must follow the decode, which reads from this buffer. It also removes any junk before
        // the frame.
        s->input.erase(s->input.begin(), s->input.begin() + (ptrdiff_t)(offset + size));
      } else if (srcUsed < srcLength) {
        const DWORD take = std::min<DWORD>(srcLength - srcUsed, 4096);
        s->input.insert(s->input.end(), src + srcUsed, src + srcUsed + take);
        // These bytes count as used although they may not be decoded yet; the stream now holds
        // them, so the caller must not send them again.
        srcUsed += take;
      } else {
        break;
      }
    } else {
      // A-law and mu-law: any whole number of sample frames.
      const DWORD frameBytes = s->source.nChannels;
      DWORD take = std::min<DWORD>(srcLength - srcUsed, 4096) / frameBytes * frameBytes;
      // The room in source bytes: 1000 bytes of stereo PCM hold 250 frames, which come from 500
      // source bytes.
      const DWORD room = (dstLength - dstUsed) / s->pcm.nBlockAlign * frameBytes;
      take = std::min(take, std::max<DWORD>(room, frameBytes));
      // Less than one sample frame of source is left; it stays unread, like a partial block.
      if (take == 0) break;
      DecodePacket(s, src + srcUsed, (int)take);
      srcUsed += take;
    }
    dstUsed += Drain(s, dst + dstUsed, dstLength - dstUsed);
  }
  // Drops an unfinished frame so it cannot join onto data from a later call. PCM that did not fit
  // stays pending.
  if ((flags & ACM_STREAMCONVERTF_END) && s->codec->id == AV_CODEC_ID_MP3) s->input.clear();
  header->cbSrcLengthUsed = srcUsed;
  header->cbDstLengthUsed = dstUsed;
  // The conversion has finished by the time the call returns, so the header is marked done at
  // once.
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

// The size asked for is that of the largest format header: 18 bytes, two 2-byte fields and seven
// 4-byte coefficient pairs make 50.
MMRESULT acmMetrics(HACMOBJ, UINT metric, LPVOID value) {
  if (!value) return MMSYSERR_INVALPARAM;
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  *static_cast<DWORD*>(value) = 50;  // MS ADPCM with its seven coefficient pairs
  return MMSYSERR_NOERROR;
}

void PlatformRegisterAcmModule() {
  // Static, so the table remains valid after this function returns.
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(acmFormatSuggest),       KY_MODULE_ENTRY(acmStreamOpen),
      KY_MODULE_ENTRY(acmStreamClose),         KY_MODULE_ENTRY(acmMetrics),
      KY_MODULE_ENTRY(acmStreamPrepareHeader), KY_MODULE_ENTRY(acmStreamConvert),
      KY_MODULE_ENTRY(acmStreamUnprepareHeader), KY_MODULE_ENTRY(acmStreamSize),
  };
  PlatformRegisterModule("msacm32.dll", entries, sizeof(entries) / sizeof(entries[0]));
}
