// The sound converter: a decoder context over a StreamData that recognises RIFF/WAVE with PCM
// data, RIFF/WAVE with compressed data (through the ACM), Ogg Vorbis (libvorbisfile) and MPEG
// audio (through the ACM with our own frame scanner, or decoded completely by the DirectShow
// fall-back graph), and delivers 16-bit (or, for Ogg and PCM WAV, the file's own) PCM in
// pieces, with seeking by sample frame.
//
// Every reader checks the counts, sizes and offsets of a file against the bytes it has: a
// chunk that runs past the end, a format with zero channels, block alignment or sample rate,
// a fmt chunk under 16 bytes, or PCM other than 8/16/24/32 bits with 1 to 8 channels is
// refused; a data size larger than the file (2 GiB and more included) is cut to the bytes
// there are; a read that delivers nothing ends the data.
#pragma once

#include <cstdint>

#include "file/stream.h"
#include "platform/acm/msacm.h"
#include "platform/dsound/dsound.h"

// Decoder-disable bits of SoundCreateSettings.
#define SOUND_DECODER_PCM_WAVE 0x1
#define SOUND_DECODER_ACM_WAVE 0x2
#define SOUND_DECODER_OGG 0x4
#define SOUND_DECODER_MP3_ACM 0x8
#define SOUND_DECODER_MP3_DSHOW 0x10

enum SoundConverterKind {
  SOUND_CONVERTER_PCM_STREAM = 0,
  SOUND_CONVERTER_ACM = 1,
  SOUND_CONVERTER_OGG = 2,
  SOUND_CONVERTER_PCM_MEMORY = 3,
};


struct SoundConverter {
  int open;
  int end;
  int kind;
  StreamData source;
  int fmtPosition, fmtSize;
  int dataStart, dataSize;
  WAVEFORMATEX format;  // the PCM delivered
  // ACM (kind 1)
  WAVEFORMATEX* acmSourceFormat;
  HACMSTREAM acmMain, acmSpare;
  uint8_t* encoded;
  int encodedSize;
  int consumed;
  int64_t totalFrames;  // MP3: counted by the scanner; WAV: -1
  // Ogg Vorbis (kind 2)
  int oggOpen;
  void* ogg;         // OggVorbis_File
  StreamData* oggSource;  // the reader's own copy of the source (the converter may be moved)
  // PCM in memory (kind 3)
  uint8_t* pcm;
  int pcmCapacity, pcmUsed, pcmReadPosition;
  // The block one decoding step fills.
  uint8_t* buffer;
  int bufferSize;
  int buffered, bufferOffset;
  int position;  // PCM bytes delivered since the start of the data
  int movieAudioReader;
  int oggBytesPerSample;
};

// The settings the converter reads: decoder-disable flags, Ogg output bytes per sample (1 or 2)
// and the movie-audio reader flag.
struct SoundConverterSettings {
  int decoderDisableFlags;
  int oggBytesPerSample;
  int movieAudioReader;
};

// The ACM entry points the sound system took from "msacm32.dll" at start-up; null while the
// module is not loaded (the ACM decoders then fail).
struct AcmFunctions {
  decltype(&acmFormatSuggest) formatSuggest;
  decltype(&acmStreamOpen) streamOpen;
  decltype(&acmStreamClose) streamClose;
  decltype(&acmMetrics) metrics;
  decltype(&acmStreamPrepareHeader) prepareHeader;
  decltype(&acmStreamConvert) convert;
  decltype(&acmStreamUnprepareHeader) unprepareHeader;
  decltype(&acmStreamSize) streamSize;
};
AcmFunctions& SoundAcm();
// Loads "msacm32.dll" and its entries (when not loaded yet); frees it. 0 or -1.
int SoundAcmLoad();
void SoundAcmFree();

// The converter is cleared by the caller beforehand. 0 or -1.
int ConverterOpen(const SoundConverterSettings& settings, const StreamData& source, SoundConverter* converter);
int ConverterClose(SoundConverter* converter);
void ConverterGetFormat(const SoundConverter* converter, WAVEFORMATEX* format);
int64_t ConverterGetPcmSize(SoundConverter* converter);
int ConverterSeek(SoundConverter* converter, int64_t frame);
// Bytes delivered (fewer only at the end of the data); 0 after the end until the next seek;
// -1 when not open.
int ConverterRead(SoundConverter* converter, void* destination, int bytes);
// 0, or -1 when the block cannot be allocated. The block is MemAlloc'd; *size is the bytes
// actually delivered.
int ConverterDecodeAll(SoundConverter* converter, WAVEFORMATEX* format, void** pcm, int* size);

// MPEG audio frame header, the scanner's reading: 0 a header, -1 a damaged one, -2 no sync.
struct Mp3FrameInfo {
  int mpeg1, layer, bitRateKbps, sampleRate, padding, channels, frameBytes, samplesPerFrame;
};
int ParseMp3FrameHeader(const uint8_t bytes[4], Mp3FrameInfo* info);

// Test switches of the DirectShow fall-back (one per failure it logs); 0 = none.
// The step number is the order of the messages in OpenMp3DirectShow.
void SoundTestFailDirectShowStep(int step);
