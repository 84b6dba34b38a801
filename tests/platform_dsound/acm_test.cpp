// The codec manager over libavcodec: suggestions, sizes, and conversions that hand out what
// did not fit at the next call, so that small destinations lose nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/acm/msacm.h"

namespace {

// Describes an A-law or mu-law format at 8000 Hz. These codecs spend one byte on a sample, so a
// block is as many bytes as there are channels and the byte rate is 8000 times that. The IMA ADPCM
// case below borrows it as a base and changes what it needs.
WAVEFORMATEX Law(WORD tag, int channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = (WORD)channels;
  f.nSamplesPerSec = 8000;
  f.nAvgBytesPerSec = 8000u * channels;
  f.nBlockAlign = (WORD)channels;
  f.wBitsPerSample = 8;
  return f;
}

// Runs all of src through the stream, at most srcStep bytes a call into a destination of dstSize
// bytes, and joins the results. It goes on after the source is used up, with a source length of 0,
// because the stream may still hold output that did not fit. A call that neither reads nor writes
// ends it; guard stops a stream that never gets there.
std::vector<uint8_t> Convert(HACMSTREAM s, const std::vector<uint8_t>& src, DWORD srcStep, DWORD dstSize) {
  std::vector<uint8_t> out, dst(dstSize);
  size_t at = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = const_cast<uint8_t*>(src.data()) + at;
    h.cbSrcLength = (DWORD)std::min<size_t>(srcStep, src.size() - at);
    h.pbDst = dst.data();
    h.cbDstLength = dstSize;
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    // With BLOCKALIGN the stream takes whole blocks only. A partial block at the end stays unread,
    // so the last call moves nothing and the loop stops.
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    acmStreamUnprepareHeader(s, &h, 0);
    out.insert(out.end(), dst.begin(), dst.begin() + h.cbDstLengthUsed);
    at += h.cbSrcLengthUsed;
    if (h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed == 0) break;
  }
  return out;
}

TEST(Acm, SuggestsSixteenBitPcmAndRefusesWhatItCannotConvert) {
  WAVEFORMATEX src = Law(WAVE_FORMAT_ALAW, 2), pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  ASSERT_EQ(acmFormatSuggest(nullptr, &src, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  EXPECT_EQ(pcm.nChannels, 2);
  EXPECT_EQ(pcm.nSamplesPerSec, 8000u);
  EXPECT_EQ(pcm.wBitsPerSample, 16);
  // Two channels of 16 bits make 4 bytes a block, and 8000 blocks a second make 32000 bytes.
  EXPECT_EQ(pcm.nBlockAlign, 4);
  EXPECT_EQ(pcm.nAvgBytesPerSec, 32000u);
  WAVEFORMATEX bad = src;
  bad.nChannels = 0;
  EXPECT_EQ(acmFormatSuggest(nullptr, &bad, &pcm, sizeof pcm, 0), (MMRESULT)ACMERR_NOTPOSSIBLE);
  bad = src;
  // Each case starts from a usable format and spoils one thing: no channels, a source that is PCM
  // already, and a block codec with a block size of 0.
  bad.wFormatTag = WAVE_FORMAT_PCM;
  EXPECT_EQ(acmFormatSuggest(nullptr, &bad, &pcm, sizeof pcm, 0), (MMRESULT)ACMERR_NOTPOSSIBLE);
  bad = Law(WAVE_FORMAT_IMA_ADPCM, 2);
  bad.nBlockAlign = 0;
  EXPECT_EQ(acmFormatSuggest(nullptr, &bad, &pcm, sizeof pcm, 0), (MMRESULT)ACMERR_NOTPOSSIBLE);
  DWORD size = 0;
  EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
  EXPECT_GE(size, 50u);
}

TEST(Acm, SmallDestinationsLoseNothing) {
  WAVEFORMATEX src = Law(WAVE_FORMAT_MULAW, 1), pcm{};
  acmFormatSuggest(nullptr, &src, &pcm, sizeof pcm, 0);
  std::vector<uint8_t> encoded(5000);
  // 31 is odd, so any 256 bytes in a row hold every code once. A lost, repeated or shifted sample
  // therefore shows up in the comparison.
  for (size_t i = 0; i < encoded.size(); ++i) encoded[i] = (uint8_t)(i * 31);
  HACMSTREAM whole = nullptr, pieces = nullptr;
  ASSERT_EQ(acmStreamOpen(&whole, nullptr, &src, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
  // Two streams are needed because each one carries its own leftover output from call to call.
  ASSERT_EQ(acmStreamOpen(&pieces, nullptr, &src, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
  DWORD expected = 0;
  ASSERT_EQ(acmStreamSize(whole, 5000, &expected, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_EQ(expected, 10000u);
  const auto a = Convert(whole, encoded, 5000, 20000);
  // The 10000 bytes come out 6 at a time in about 1667 calls, far below the guard in Convert.
  const auto b = Convert(pieces, encoded, 700, 6);  // three samples of room per call
  EXPECT_EQ(a.size(), 10000u);
  EXPECT_EQ(a, b);
  acmStreamClose(whole, 0);
  acmStreamClose(pieces, 0);
}

TEST(Acm, BlockCodecsConvertWholeBlocksOnly) {
  WAVEFORMATEX src{};
  src.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
  src.nChannels = 1;
  src.nSamplesPerSec = 22050;
  src.nBlockAlign = 512;
  src.wBitsPerSample = 4;
  src.nAvgBytesPerSec = 11100;
  WAVEFORMATEX pcm{};
  ASSERT_EQ(acmFormatSuggest(nullptr, &src, &pcm, sizeof pcm, 0), MMSYSERR_NOERROR);
  HACMSTREAM s = nullptr;
  ASSERT_EQ(acmStreamOpen(&s, nullptr, &src, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  DWORD out = 0;
  acmStreamSize(s, 1300, &out, ACM_STREAMSIZEF_SOURCE);
  // In mono a 512-byte block has a 4-byte header holding one sample, then 508 bytes with two
  // samples each: 1 + 1016 = 1017. Of 1300 bytes, two blocks use 1024 and the other 276 are not
  // counted.
  EXPECT_EQ(out, 2u * 1017u * 2u);  // two whole blocks of 1017 samples
  std::vector<uint8_t> blocks(1300, 0);
  const auto pcmOut = Convert(s, blocks, 1300, 100000);
  EXPECT_EQ(pcmOut.size(), 2u * 1017u * 2u);
  // Unprepared headers are refused.
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  // The header has its size set but never went through acmStreamPrepareHeader, which is the only
  // reason for this refusal.
  EXPECT_EQ(acmStreamConvert(s, &h, 0), (MMRESULT)ACMERR_UNPREPARED);
  acmStreamClose(s, 0);
}

}  // namespace
