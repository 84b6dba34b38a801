// The sound converter on files made by Debian's tools: PCM and compressed WAV against sox's own
// decode, MP3 against ffmpeg's (with and without tags), Ogg Vorbis against ffmpeg's, seeking,
// the decoder-disable flags, and malformed headers refused with a log line.
#include "tests/sound/sound_test_support.h"

namespace soundtest {
namespace {

// One source file for every encoding: 1.5 s of two tones per channel at 44.1 kHz stereo.
class Converter : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    source_ = folder_ / "src.wav";
    WriteBytes(source_, Wave16(2, 44100, Signal(66150, 2)));
  }
  std::string source_;
};

TEST_F(Converter, PcmWaveOfEveryWidthIsTheFilesData) {
  for (int bits : {8, 16, 24, 32}) {
    const std::string path = folder_ / ("p" + std::to_string(bits) + ".wav");
    ASSERT_TRUE(RunTool("sox " + source_ + " -b " + std::to_string(bits) + " " + path)) << bits;
    const std::string file = ReadBytes(path);
    MemConverter c(file);
    ASSERT_TRUE(c.opened()) << bits;
    EXPECT_EQ(c.get()->kind, SOUND_CONVERTER_PCM_STREAM);
    WAVEFORMATEX f;
    c.DecodeAll(&f);
    EXPECT_EQ(f.wBitsPerSample, bits);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u * f.nBlockAlign);
    // sox writes the data chunk last: the PCM is the file's tail.
    const std::string& pcm = c.lastBytes();
    ASSERT_EQ(pcm.size(), (size_t)66150 * f.nBlockAlign) << bits;
    EXPECT_EQ(file.compare(file.size() - pcm.size(), pcm.size(), pcm), 0) << bits;
  }
}

// Stated error against sox's decode of the same file: the root mean square of the difference
// as a share of the signal's (0.002 is 54 dB below it; the two ADPCM decoders round their
// predictions differently).
TEST_F(Converter, CompressedWaveDecodesLikeSox) {
  struct Row {
    const char* name;
    std::string options;  // how sox or ffmpeg makes it
    bool ffmpeg;
    double maxRms;
    int channels;
  };
  const Row rows[] = {
      {"ms-adpcm", "-e ms-adpcm", false, 0.002, 2},
      {"ima-adpcm", "-e ima-adpcm", false, 0.002, 2},
      {"a-law", "-e a-law", false, 0.0001, 2},
      {"mu-law", "-e u-law", false, 0.0001, 2},
      {"gsm", "-r 8000 -c 1 -e gsm-full-rate", false, 0.01, 1},
      // A block of 4096 bytes, twice the 2048 the converter feeds in one step.
      {"ima-adpcm 4096-byte blocks", "-c:a adpcm_ima_wav -block_size 4096", true, 0.002, 2},
  };
  for (const Row& row : rows) {
    if (row.ffmpeg && !HaveTool("ffmpeg")) continue;
    const std::string path = folder_ / "c.wav", ref = folder_ / "ref.wav";
    const std::string make = row.ffmpeg ? "ffmpeg -y -hide_banner -loglevel error -i " + source_ + " " + row.options + " " + path
                                        : "sox " + source_ + " " + row.options + " " + path;
    ASSERT_TRUE(RunTool(make)) << row.name;
    ASSERT_TRUE(RunTool("sox " + path + " -e signed-integer -b 16 " + ref)) << row.name;
    MemConverter c(ReadBytes(path));
    ASSERT_TRUE(c.opened()) << row.name;
    EXPECT_EQ(c.get()->kind, SOUND_CONVERTER_ACM) << row.name;
    WAVEFORMATEX f;
    const auto ours = c.DecodeAll(&f);
    EXPECT_EQ(f.nChannels, row.channels) << row.name;
    EXPECT_EQ(f.wBitsPerSample, 16) << row.name;
    const auto expected = ReadWaveSamples(ref);
    ASSERT_FALSE(ours.empty()) << row.name;
    // Within one block of sox's length (a last partial block may or may not be decoded).
    EXPECT_NEAR((double)ours.size(), (double)expected.size(), 4096.0 * row.channels) << row.name;
    const Comparison cmp = Compare(ours, expected, row.channels, 0);
    EXPECT_LE(cmp.rms, row.maxRms * cmp.signalRms) << row.name << " (signal rms " << cmp.signalRms << ")";
  }
}

// Lame without its info frame, so that ffprobe's packet count is the frame count.
struct Mp3Case {
  const char* name;
  const char* lame;
  int channels, rate, samplesPerFrame;
};

TEST_F(Converter, Mp3OfSeveralRatesDecodesLikeFfmpeg) {
  if (!HaveTool("lame") || !HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "lame or ffmpeg missing";
  const Mp3Case cases[] = {
      {"44.1 kHz stereo 128k", "-b 128", 2, 44100, 1152},
      {"32 kHz mono 64k", "-m m -b 64 --resample 32", 1, 32000, 1152},
      {"22.05 kHz stereo 64k (MPEG-2)", "-b 64 --resample 22.05", 2, 22050, 576},
      {"48 kHz stereo VBR", "-V 4 --resample 48", 2, 48000, 1152},
  };
  for (const Mp3Case& m : cases) {
    const std::string mp3 = folder_ / "a.mp3", ref = folder_ / "ref.raw", count = folder_ / "n.txt";
    ASSERT_TRUE(RunTool(std::string("lame --quiet -t ") + m.lame + " " + source_ + " " + mp3)) << m.name;
    ASSERT_TRUE(RunTool("ffmpeg -y -hide_banner -loglevel error -i " + mp3 + " -f s16le -acodec pcm_s16le " + ref));
    ASSERT_TRUE(RunTool("ffprobe -v error -count_packets -select_streams a -show_entries stream=nb_read_packets -of csv=p=0 " +
                    mp3 + " > " + count));
    const int frames = std::atoi(ReadBytes(count).c_str());
    ASSERT_GT(frames, 0);
    MemConverter c(ReadBytes(mp3));
    ASSERT_TRUE(c.opened()) << m.name;
    EXPECT_EQ(c.get()->kind, SOUND_CONVERTER_ACM);
    WAVEFORMATEX f;
    ConverterGetFormat(c.get(), &f);
    EXPECT_EQ((int)f.nChannels, m.channels) << m.name;
    EXPECT_EQ((int)f.nSamplesPerSec, m.rate) << m.name;
    EXPECT_EQ(ConverterGetPcmSize(c.get()), (int64_t)frames * m.samplesPerFrame * f.nBlockAlign) << m.name;
    const auto ours = c.DecodeAll();
    EXPECT_EQ((int64_t)ours.size() * 2, ConverterGetPcmSize(c.get())) << m.name;
    const Comparison cmp = Compare(ours, ReadRawSamples(ref), m.channels, 2400);
    EXPECT_LE(cmp.rms, 2.0) << m.name << " at shift " << cmp.offset << " (signal rms " << cmp.signalRms << ")";
  }
}

// Frames are scanned only between an ID3v2 tag (version 4 with its footer) and an ID3v1 trailer.
TEST_F(Converter, Mp3TagsAreLeftOut) {
  if (!HaveTool("lame")) GTEST_SKIP() << "lame missing";
  const std::string mp3 = folder_ / "plain.mp3";
  ASSERT_TRUE(RunTool("lame --quiet -t -b 96 " + source_ + " " + mp3));
  const std::string plain = ReadBytes(mp3);
  MemConverter reference(plain);
  ASSERT_TRUE(reference.opened());
  const int64_t size = ConverterGetPcmSize(reference.get());
  // A 4.0 tag of 300 bytes of frames (bytes that look like frame syncs included) and a footer.
  std::string body(300, '\0');
  for (size_t i = 0; i < body.size(); i += 3) body[i] = '\xFF';
  std::string v2 = "ID3";
  v2 += std::string("\x04\x00\x10", 3);
  v2 += std::string("\x00\x00\x02\x2C", 4);  // 300 in 7-bit bytes
  std::string footer = "3DI" + v2.substr(3);
  std::string v1 = "TAG" + std::string(125, '\xFF');
  for (const std::string& file : {v2 + body + footer + plain + v1, plain + v1, v2 + body + footer + plain}) {
    MemConverter c(file);
    ASSERT_TRUE(c.opened());
    EXPECT_EQ(ConverterGetPcmSize(c.get()), size);
    const auto ours = c.DecodeAll();
    EXPECT_EQ((int64_t)ours.size() * 2, size);
  }
  // Version 3 has no footer: the same tag then ends 10 bytes sooner, inside the "3DI" bytes,
  // which are no frame: the file is still found to be MPEG audio from its first real frame.
  std::string v3 = v2;
  v3[3] = 3;
  MemConverter c3(v3 + body + plain);
  EXPECT_TRUE(c3.opened());
}

TEST_F(Converter, OggVorbisAsSixteenAndEightBit) {
  if (!HaveTool("oggenc") || !HaveTool("ffmpeg")) GTEST_SKIP() << "oggenc or ffmpeg missing";
  const std::string ogg = folder_ / "a.ogg", ref = folder_ / "ref.raw";
  ASSERT_TRUE(RunTool("oggenc -Q -q 5 " + source_ + " -o " + ogg));
  ASSERT_TRUE(RunTool("ffmpeg -y -hide_banner -loglevel error -i " + ogg + " -f s16le -acodec pcm_s16le " + ref));
  const auto expected = ReadRawSamples(ref);
  MemConverter c(ReadBytes(ogg));
  ASSERT_TRUE(c.opened());
  EXPECT_EQ(c.get()->kind, SOUND_CONVERTER_OGG);
  WAVEFORMATEX f;
  const auto ours = c.DecodeAll(&f);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(ours.size(), (size_t)66150 * 2);
  const Comparison cmp = Compare(ours, expected, 2, 0);
  EXPECT_LE(cmp.rms, 4.0) << "signal rms " << cmp.signalRms;
  // One byte per sample: unsigned, the high byte of the 16-bit decode plus 128.
  MemConverter c8(ReadBytes(ogg), 0, 1);
  ASSERT_TRUE(c8.opened());
  c8.DecodeAll(&f);
  EXPECT_EQ(f.wBitsPerSample, 8);
  EXPECT_EQ(f.nBlockAlign, 2);
  const std::string& bytes = c8.lastBytes();
  ASSERT_EQ(bytes.size(), ours.size());
  double sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const double d = ((int)(uint8_t)bytes[i] - 128) - ours[i] / 256.0;
    sum += d * d;
  }
  EXPECT_LE(std::sqrt(sum / bytes.size()), 1.0);
}

TEST_F(Converter, SeekingLandsOnTheFrameForEveryKind) {
  struct Row {
    const char* name;
    std::string make;
    const char* file;
  };
  std::vector<Row> rows = {{"pcm", "cp " + source_, "s.wav"}, {"ima-adpcm", "sox " + source_ + " -e ima-adpcm", "s.wav"}};
  if (HaveTool("lame")) rows.push_back({"mp3", "lame --quiet -t -b 128 " + source_, "s.mp3"});
  if (HaveTool("oggenc")) rows.push_back({"ogg", "oggenc -Q " + source_ + " -o", "s.ogg"});
  for (const Row& row : rows) {
    const std::string path = folder_ / row.file;
    ASSERT_TRUE(RunTool(row.make + " " + path)) << row.name;
    MemConverter c(ReadBytes(path));
    ASSERT_TRUE(c.opened()) << row.name;
    const auto all = c.DecodeAll();
    // ConverterRead after the end gives 0 until the next seek.
    int16_t probe[8];
    EXPECT_EQ(ConverterRead(c.get(), probe, sizeof probe), 0) << row.name;
    for (int frame : {30000, 1000, 1003, 50000, 12}) {
      ASSERT_EQ(ConverterSeek(c.get(), frame), 0);
      std::vector<int16_t> got(2000);
      ASSERT_EQ(ConverterRead(c.get(), got.data(), 4000), 4000) << row.name << " " << frame;
      for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i], all[(size_t)frame * 2 + i]) << row.name << " frame " << frame << " +" << i;
    }
  }
}

TEST_F(Converter, MovieAudioFlagsOpenOnlyOggVorbis) {
  const int movieFlags = SOUND_DECODER_PCM_WAVE | SOUND_DECODER_ACM_WAVE | SOUND_DECODER_MP3_ACM | SOUND_DECODER_MP3_DSHOW;
  MemConverter wav(ReadBytes(source_), movieFlags);
  EXPECT_FALSE(wav.opened());
  MemConverter pcmOnly(ReadBytes(source_), SOUND_DECODER_ACM_WAVE);
  EXPECT_TRUE(pcmOnly.opened());
  if (!HaveTool("oggenc")) return;
  ASSERT_TRUE(RunTool("oggenc -Q " + source_ + " -o " + (folder_ / "m.ogg")));
  MemConverter ogg(ReadBytes(folder_ / "m.ogg"), movieFlags);
  EXPECT_TRUE(ogg.opened());
}

TEST(Mp3Header, FieldsOfTheStandardTables) {
  struct Row {
    uint8_t b[4];
    int result, layer, kbps, rate, bytes, samples, channels;
  };
  const Row rows[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 0, 3, 128, 44100, 417, 1152, 2},   // MPEG-1 layer III
      {{0xFF, 0xFB, 0x92, 0xC0}, 0, 3, 128, 44100, 418, 1152, 1},   // padded, mono
      {{0xFF, 0xF3, 0x84, 0x00}, 0, 3, 64, 24000, 192, 576, 2},     // MPEG-2 layer III
      {{0xFF, 0xFD, 0xA0, 0x00}, 0, 2, 192, 44100, 626, 1152, 2},   // MPEG-1 layer II
      {{0xFF, 0xFF, 0x10, 0x00}, 0, 1, 32, 44100, 32, 384, 2},      // MPEG-1 layer I
      {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0},             // reserved layer
      {{0xFF, 0xFB, 0x00, 0x00}, -1, 0, 0, 0, 0, 0, 0},             // free format
      {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0, 0},             // bad bit rate
      {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0, 0},             // reserved sample rate
      {{0xFF, 0xEB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0},             // no sync
      {{0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    Mp3FrameInfo info{};
    EXPECT_EQ(ParseMp3FrameHeader(row.b, &info), row.result) << std::hex << (int)row.b[1] << (int)row.b[2];
    if (row.result != 0) continue;
    EXPECT_EQ(info.layer, row.layer);
    EXPECT_EQ(info.bitRateKbps, row.kbps);
    EXPECT_EQ(info.sampleRate, row.rate);
    EXPECT_EQ(info.frameBytes, row.bytes);
    EXPECT_EQ(info.samplesPerFrame, row.samples);
    EXPECT_EQ(info.channels, row.channels);
  }
}

// Headers that once divided by zero, read past their bytes or looped: each is refused at load
// with the loader's line, and odd but readable ones load.
TEST_F(SoundTest, MalformedWaveHeaders) {
  const std::string data = Chunk("data", std::string(400, '\x01'));
  struct Row {
    const char* name;
    std::string file;
    bool loads;
  };
  const Row rows[] = {
      {"zero channels", Riff(Chunk("fmt ", FmtBody(1, 0, 44100, 176400, 4, 16)) + data), false},
      {"zero block align", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 0, 16)) + data), false},
      {"zero sample rate", Riff(Chunk("fmt ", FmtBody(1, 2, 0, 176400, 4, 16)) + data), false},
      {"compressed, zero channels", Riff(Chunk("fmt ", FmtBody(2, 0, 22050, 11100, 1024, 4, 20)) + data), false},
      {"compressed, zero block", Riff(Chunk("fmt ", FmtBody(0x11, 2, 22050, 11100, 0, 4, 20)) + data), false},
      {"fmt of 14 bytes", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16).substr(0, 14)) + data), false},
      {"fmt past the end", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16), 5000)), false},
      {"chunk past the end", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16)) + Chunk("LIST", "ab", 90000) + data), false},
      {"no data chunk", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16)) + Chunk("LIST", "abc")), false},
      {"not RIFF", "RIFX" + Riff("").substr(4), false},
      {"data of 4 GiB - 1", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16)) + "data" + std::string(4, '\xFF') + std::string(400, '\x01')), true},
      {"data of 2 GiB", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16)) + "data" + std::string("\x00\x00\x00\x80", 4) + std::string(400, '\x01')), true},
      {"zero bytes per second", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 0, 4, 16)) + data), true},
      {"bext first, odd chunk between", Riff(Chunk("bext", std::string(8, 'b')) + Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 16)) + Chunk("odd ", "xyz") + data), true},
      {"fmt of 16 bytes", Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 176400, 4, 0, 16)) + data), true},
  };
  for (const Row& row : rows) {
    for (int kind : {0, 3}) {
      const std::string before = Log();
      const int h = Load(Write("m.wav", row.file), kind);
      EXPECT_EQ(h >= 0, row.loads) << row.name << " kind " << kind;
      if (h >= 0) {
        SoundRecord* r = SoundLookup(h);
        EXPECT_EQ(r->format.wBitsPerSample, 16) << row.name;  // a 16-byte fmt: from the block align
        EXPECT_EQ(r->format.cbSize, 0) << row.name;
        EXPECT_EQ(GetSoundLengthTime(h), 100 * 1000 / 44100) << row.name;
        DeleteSoundHandle(h);
      } else {
        const std::string added = Log().substr(before.size());
        EXPECT_NE(added.find(kind == 0 ? "音声ファイルのＰＣＭへの変換に失敗しました" : "右記のＷＡＶファイルのセットアップに失敗しました"),
                  std::string::npos)
            << row.name << " kind " << kind;
      }
    }
  }
}

}  // namespace
}  // namespace soundtest

namespace soundtest {
namespace {

// The fall-back graph: with the codec manager's MP3 decoder disabled, MP3 decodes through the
// DirectShow graph into memory, to the same samples; each failure it knows writes its line.
TEST_F(Converter, Mp3ThroughTheFallBackGraph) {
  if (!HaveTool("lame")) GTEST_SKIP() << "lame missing";
  const std::string mp3 = folder_ / "g.mp3";
  ASSERT_TRUE(RunTool("lame --quiet -t -b 128 " + source_ + " " + mp3));
  const std::string bytes = ReadBytes(mp3);
  MemConverter acm(bytes);
  ASSERT_TRUE(acm.opened());
  const auto viaAcm = acm.DecodeAll();
  MemConverter graph(bytes, SOUND_DECODER_MP3_ACM);
  ASSERT_TRUE(graph.opened());
  EXPECT_EQ(graph.get()->kind, SOUND_CONVERTER_PCM_MEMORY);
  WAVEFORMATEX f;
  const auto viaGraph = graph.DecodeAll(&f);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(viaGraph, viaAcm);
  ASSERT_EQ(ConverterSeek(graph.get(), 1000), 0);
  int16_t four[4];
  ASSERT_EQ(ConverterRead(graph.get(), four, 8), 8);
  EXPECT_EQ(four[0], viaAcm[2000]);

  const char* lines[] = {"MP3変換用 D_CMemStream の作成に失敗しました",
                         "MP3変換用 D_CMemReader の作成に失敗しました",
                         "MP3変換用 NullRender の作成に失敗しました",
                         "MP3変換用 IGraphBuilder の作成に失敗しました",
                         "MP3変換用 D_CSampleGrabber の作成に失敗しました",
                         "サンプルグラバフィルタのメディアタイプの設定に失敗しました",
                         "サンプルグラバフィルタのグラフへの追加に失敗しました",
                         "メモリファイルフィルタのグラフへの追加に失敗しました",
                         "グラフの構築に失敗しました",
                         "ヌルレンダラーフィルタのグラフへの追加に失敗しました",
                         "既存レンダラーをNullレンダラーと交換する処理が失敗しました",
                         "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。",
                         "サポート外のストリームフォーマットです。",
                         "サポート外のオーディオフォーマットです。",
                         "コールバック関数を設定できません",
                         "PCMデータを格納するメモリ領域の確保に失敗しました",
                         "IMediaFilter の取得に失敗しました",
                         "IMediaControl の取得に失敗しました",
                         "IMediaEvent の取得に失敗しました",
                         "MP3変換の途中でソフトが終了しました",
                         "MP3変換の途中でエラーが発生しました",
                         "PCMデータを格納するメモリ領域の再確保に失敗しました"};
  for (int step = 1; step <= 22; ++step) {
    SoundTestFailDirectShowStep(step);
    const std::string before = Log();
    MemConverter failing(bytes, SOUND_DECODER_MP3_ACM);
    EXPECT_FALSE(failing.opened()) << step;
    EXPECT_NE(Log().substr(before.size()).find(lines[step - 1]), std::string::npos) << step << ": " << lines[step - 1];
  }
  SoundTestFailDirectShowStep(0);
}

}  // namespace
}  // namespace soundtest
