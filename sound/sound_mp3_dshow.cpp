// The MP3 fall-back: MPEG audio decoded completely into memory by a DirectShow graph built from
// the library's own memory reader and sample grabber filters. Every failure writes its line
// and releases what was made; a test switch fails each step in turn.
#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "frame/frame.h"
#include "platform/dshow/base_filter.h"
#include "platform/win/kernel32.h"
#include "sound/sound_converter.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of each allocation
// and not one shared helper.
#define DS_ALLOC(size) MemAlloc((size), __FILE__, __LINE__)

namespace {

// The number of the one step that is made to fail; 0 matches no step. The value stays set until
// SoundTestFailDirectShowStep is called again. Steps 1 to 21 are in OpenMp3DirectShow, and step 22
// is the growth of the block in AppendPcm, so 22 shows only when the decoded sound outgrows its
// first allocation.
int g_failStep = 0;
bool Fail(int step) { return g_failStep == step; }

// A memory stream: the encoded bytes and a read position.
struct D_CMemStream {
  // Borrowed: OpenMp3DirectShow owns the bytes and frees them after the reader is released.
  // SyncRead gets its position with each call and Push counts its own, so both can use one stream
  // without disturbing each other.
  const uint8_t* data;
  int64_t size;
};

// A source filter over a memory stream with one output pin of the given media type, that the
// decoder may read from while it is connected and that pushes the whole stream when run.
class D_CMemReader final : public dshow::BaseFilter {
 public:
  class ReaderPin final : public dshow::BasePin {
   public:
    ReaderPin(BaseFilter* filter, const D_CMemStream* stream) : BasePin(filter, PINDIR_OUTPUT), stream_(stream) {}
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* got) override {
      // A negative length has to be refused before the clamp below, whose upper bound must not be
      // less than its lower bound of 0.
      if (!buffer || !got || position < 0 || length < 0) return E_INVALIDARG;
      // A read beyond the end is shortened, not refused. With 1000 bytes, position 900 and length
      // 200 give n = 100 and S_FALSE; position 1200 gives n = 0, no copy and S_FALSE.
      const int64_t n = std::clamp<int64_t>(stream_->size - position, 0, length);
      if (n) std::memcpy(buffer, stream_->data + position, (size_t)n);
      *got = (LONG)n;
      return n == length ? S_OK : S_FALSE;
    }

   private:
    const D_CMemStream* stream_;
  };

  D_CMemReader(const D_CMemStream* stream, const GUID& major, const GUID& sub) : stream_(stream) {
    // AdoptPin hands back the base pin type, so the cast restores the type that was just made. The
    // pin gets the same stream pointer as the filter, for SyncRead.
    pin_ = static_cast<ReaderPin*>(AdoptPin(new ReaderPin(this, stream)));
    AM_MEDIA_TYPE t{};
    t.majortype = major;
    t.subtype = sub;
    t.bFixedSizeSamples = TRUE;
    // The data is offered as a plain run of bytes: one-byte samples of fixed size, so any chunk
    // length is a whole number of samples.
    t.lSampleSize = 1;
    pin_->SetOfferedType(t);
  }
  HRESULT Push() override {
    // The stream goes out in 64 KB chunks with a shorter last one: 150000 bytes are delivered as
    // 65536, 65536 and 18928. An empty stream delivers only the end of stream. A failed delivery
    // stops at once and sends no end of stream.
    const int64_t step = 65536;
    for (int64_t at = 0; at < stream_->size; at += step) {
      const HRESULT hr = pin_->Deliver(stream_->data + at, (LONG)std::min(step, stream_->size - at));
      if (FAILED(hr)) return hr;
    }
    return pin_->DeliverEndOfStream();
  }
  IPin* OutputPin() { return pin_; }

 private:
  const D_CMemStream* stream_;
  ReaderPin* pin_;
};

// An in-place filter that hands every sample to a callback and passes it on.
class D_CSampleGrabber final : public dshow::BaseFilter {
 public:
  typedef void (*Callback)(const BYTE* data, LONG size, void* user);
  D_CSampleGrabber() {
    in_ = AddPin(PINDIR_INPUT);
    out_ = AddPin(PINDIR_OUTPUT);
  }
  HRESULT SetAcceptedMediaType(const GUID& major, const GUID& sub) {
    major_ = major;
    sub_ = sub;
    return S_OK;
  }
  HRESULT SetCallback(Callback callback, void* user) {
    callback_ = callback;
    user_ = user;
    return S_OK;
  }
  HRESULT OnCheckInput(dshow::BasePin*, const AM_MEDIA_TYPE* t) override {
    // Refusing every type but the accepted one means that the grabber can only be connected where
    // the stream has already been decoded to that type. SetAcceptedMediaType must therefore be
    // called before the graph is built.
    return t->majortype == major_ && t->subtype == sub_ ? S_OK : S_FALSE;
  }
  HRESULT OnInputConnected(dshow::BasePin*, const AM_MEDIA_TYPE* t) override {
    // The samples pass through unchanged, so the output can offer exactly the type the input was
    // connected with, and it is known only at this moment.
    out_->SetOfferedType(*t);
    return S_OK;
  }
  HRESULT OnReceive(dshow::BasePin*, IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The callback runs before the sample is passed on and gets a pointer into the sample itself,
    // so it must copy what it wants to keep, as AppendPcm does.
    if (callback_) callback_(data, sample->GetActualDataLength(), user_);
    // With nothing connected behind the grabber the sample counts as handled; otherwise the result
    // of the next filter goes back to the sender.
    return out_->IsConnected() ? out_->Deliver(data, sample->GetActualDataLength()) : S_OK;
  }
  HRESULT OnEndOfStream(dshow::BasePin*) override {
    return out_->IsConnected() ? out_->DeliverEndOfStream() : S_OK;
  }
  IPin* InputPin() { return in_; }

 private:
  dshow::BasePin* in_;
  dshow::BasePin* out_;
  GUID major_{}, sub_{};
  Callback callback_ = nullptr;
  void* user_ = nullptr;
};

// The PCM block the grabber's callback fills (on the graph's streaming thread).
struct PcmBlock {
  // Owned by the block until OpenMp3DirectShow hands it to the converter or frees it. It is null
  // once lost is set.
  uint8_t* data;
  int capacity;
  int used;
  bool lost;
};

// Appends one decoded sample to the block, growing the block when it is full. It has no return
// value to report a failed allocation, so it sets lost, and OpenMp3DirectShow checks that after
// the graph has stopped.
void AppendPcm(const BYTE* bytes, LONG size, void* user) {
  PcmBlock* b = static_cast<PcmBlock*>(user);
  // After a loss data is null while used and capacity keep their old values, so later samples must
  // be dropped here before any copy.
  if (b->lost || size <= 0) return;
  // The sum is made in 64 bits because used and size could together exceed an int. Capacity grows
  // in steps of 1048576: with capacity 100000, used 90000 and size 20000, the need of 110000 gives
  // a new capacity of 1148576.
  if ((int64_t)b->used + size > b->capacity) {
    int64_t capacity = b->capacity;
    while ((int64_t)b->used + size > capacity) capacity += 1048576;
    // Sizes above 0x7FFFFFFF are not even tried, since capacity and used are ints and the cast
    // would not hold them.
    uint8_t* grown = capacity <= 0x7FFFFFFF ? static_cast<uint8_t*>(DS_ALLOC((int)capacity)) : nullptr;
    if (!grown || Fail(22)) {
      MemFree(grown);
      MemFree(b->data);
      b->data = nullptr;
      b->lost = true;
      return;
    }
    std::memcpy(grown, b->data, (size_t)b->used);
    MemFree(b->data);
    b->data = grown;
    b->capacity = (int)capacity;
  }
  std::memcpy(b->data + b->used, bytes, (size_t)size);
  b->used += size;
}

template <class T>
void SafeRelease(T*& p) {
  // Clears the caller's own pointer as well, so a second call on it does nothing and interfaces
  // that were never obtained can be passed too.
  if (p) p->Release();
  p = nullptr;
}

// The filter of the graph that has a connected input pin and no output pin.
IBaseFilter* FindRenderer(IGraphBuilder* graph) {
  // The null renderer is already in the graph when this runs, but its input is not connected yet,
  // so the search passes over it and finds the one that Render put in. The result is not released
  // by the caller; null means there is none.
  for (int i = 0; i < graph->GetFilterCount(); ++i) {
    IBaseFilter* f = graph->GetFilter(i);
    bool input = false, output = false;
    for (int p = 0; p < f->GetPinCount(); ++p) {
      PIN_DIRECTION d;
      f->GetPin(p)->QueryDirection(&d);
      IPin* peer = nullptr;
      if (d == PINDIR_OUTPUT) output = true;
      else if (f->GetPin(p)->ConnectedTo(&peer) == S_OK) {
        // ConnectedTo hands out a counted reference, and only the fact of the connection matters
        // here.
        peer->Release();
        input = true;
      }
    }
    if (input && !output) return f;
  }
  return nullptr;
}

}  // namespace

void SoundTestFailDirectShowStep(int step) { g_failStep = step; }

// Decodes the whole source into memory and sets the converter up to read it as PCM; returns 0, or
// -1 on failure. The steps run inside a do-while(false), so any of them can break out to the one
// release block below with result still -1. The source handle is left open for the caller.
int OpenMp3DirectShow(SoundConverter* c) {
  // The whole source in memory.
  StreamData& s = c->source;
  s.ops.Seek(s.handle, 0, SEEK_END);
  const int length = s.ops.Tell(s.handle);
  s.ops.Seek(s.handle, 0, SEEK_SET);
  if (length <= 0) return -1;
  uint8_t* encoded = static_cast<uint8_t*>(DS_ALLOC(length));
  if (!encoded) return -1;
  // The read may return fewer bytes than asked for; from here on got, not length, is the size of
  // the stream.
  const int got = (int)s.ops.Read(encoded, 1, (size_t)length, s.handle);

  D_CMemStream* stream = nullptr;
  D_CMemReader* reader = nullptr;
  IBaseFilter* nullRenderer = nullptr;
  IGraphBuilder* graph = nullptr;
  D_CSampleGrabber* grabber = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* event = nullptr;
  PcmBlock block{nullptr, 0, 0, false};
  AM_MEDIA_TYPE type{};
  int result = -1;
  auto fail = [&](const char* message) {
    LogWrite(message);
    return -1;
  };

  do {
    stream = Fail(1) ? nullptr : static_cast<D_CMemStream*>(DS_ALLOC(sizeof(D_CMemStream)));
    if (!stream) {
      fail("MP3変換用 D_CMemStream の作成に失敗しました");
      break;
    }
    stream->data = encoded;
    stream->size = got;
    reader = Fail(2) ? nullptr : new (std::nothrow) D_CMemReader(stream, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
    if (!reader) {
      fail("MP3変換用 D_CMemReader の作成に失敗しました");
      break;
    }
    if (Fail(3) || CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&nullRenderer)) != S_OK) {
      fail("MP3変換用 NullRender の作成に失敗しました");
      break;
    }
    if (Fail(4) || CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(&graph)) != S_OK) {
      fail("MP3変換用 IGraphBuilder の作成に失敗しました");
      break;
    }
    grabber = Fail(5) ? nullptr : new (std::nothrow) D_CSampleGrabber();
    if (!grabber) {
      fail("MP3変換用 D_CSampleGrabber の作成に失敗しました");
      break;
    }
    if (Fail(6) || grabber->SetAcceptedMediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM) != S_OK) {
      fail("サンプルグラバフィルタのメディアタイプの設定に失敗しました");
      break;
    }
    if (Fail(7) || graph->AddFilter(grabber, u"SampleGrabber") != S_OK) {
      fail("サンプルグラバフィルタのグラフへの追加に失敗しました");
      break;
    }
    // The grabber and the reader must both be in the graph before Render, which builds the chain
    // from the reader's output and can then take the PCM grabber into it.
    if (Fail(8) || graph->AddFilter(reader, u"MemFile") != S_OK) {
      fail("メモリファイルフィルタのグラフへの追加に失敗しました");
      break;
    }
    if (Fail(9) || graph->Render(reader->OutputPin()) != S_OK) {
      fail("グラフの構築に失敗しました");
      break;
    }
    if (Fail(10) || graph->AddFilter(nullRenderer, u"File Renderer") != S_OK) {
      fail("ヌルレンダラーフィルタのグラフへの追加に失敗しました");
      break;
    }
    {
      // The renderer the graph chose gives way to the null renderer.
      IBaseFilter* chosen = FindRenderer(graph);
      IPin* in = nullptr;
      IPin* out = nullptr;
      // Finds the two ends of the renderer's connection: out is the pin upstream, with a reference
      // released below, and in is the renderer's own pin. Without a renderer the loop does not
      // run, out stays null and the swap counts as failed.
      for (int p = 0; chosen && p < chosen->GetPinCount() && !out; ++p)
        if (chosen->GetPin(p)->ConnectedTo(&out) == S_OK) in = chosen->GetPin(p);
      // Both ends have to be disconnected, as each call frees one pin only; after that the
      // upstream pin can be joined to the null renderer.
      const bool swapped = !Fail(11) && out && graph->Disconnect(out) == S_OK && graph->Disconnect(in) == S_OK &&
                           graph->ConnectDirect(out, nullRenderer->GetPin(0), nullptr) == S_OK;
      if (out) out->Release();
      if (!swapped) {
        fail("既存レンダラーをNullレンダラーと交換する処理が失敗しました");
        break;
      }
    }
    if (Fail(12) || grabber->InputPin()->ConnectionMediaType(&type) != S_OK) {
      fail("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
      break;
    }
    // 16 bytes reach up to and including wBitsPerSample, the least that a PCM format needs; the
    // cbSize field after it may be absent.
    if (Fail(13) || type.formattype != FORMAT_WaveFormatEx || type.cbFormat < 16 || !type.pbFormat) {
      fail("サポート外のストリームフォーマットです。");
      break;
    }
    WAVEFORMATEX wave{};
    // Copies no more than either side holds: a 16-byte format leaves cbSize at the zero it was
    // given, and a longer one is cut to the structure.
    std::memcpy(&wave, type.pbFormat, std::min<ULONG>(type.cbFormat, sizeof wave));
    // The zero checks also protect the divisions below, by nChannels for the sample width and by
    // nBlockAlign for the final length.
    if (Fail(14) || wave.wFormatTag != WAVE_FORMAT_PCM || wave.nChannels == 0 || wave.nBlockAlign == 0 ||
        wave.nSamplesPerSec == 0) {
      fail("サポート外のオーディオフォーマットです。");
      break;
    }
    // The converter's format is written from here on even if a later step fails, so a caller must
    // go by the return value.
    WAVEFORMATEX& f = c->format;
    f = WAVEFORMATEX{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = wave.nChannels;
    f.nSamplesPerSec = wave.nSamplesPerSec;
    f.nBlockAlign = wave.nBlockAlign;
    f.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
    // The width is worked out from the frame size, not taken from the decoder's field: 4 bytes per
    // frame and 2 channels give 4 * 8 / 2 = 16 bits.
    f.wBitsPerSample = (WORD)(wave.nBlockAlign * 8 / wave.nChannels);
    if (Fail(15) || grabber->SetCallback(AppendPcm, &block) != S_OK) {
      fail("コールバック関数を設定できません");
      break;
    }
    // Ten times the encoded size is only a first estimate, as AppendPcm grows the block when
    // needed. The product is made in 64 bits and capped, so 300000000 encoded bytes give
    // 2147483647 and do not overflow.
    block.capacity = (int)std::min<int64_t>((int64_t)got * 10, 0x7FFFFFFF);
    block.data = Fail(16) ? nullptr : static_cast<uint8_t*>(DS_ALLOC(std::max(block.capacity, 1)));
    if (!block.data) {
      fail("PCMデータを格納するメモリ領域の確保に失敗しました");
      break;
    }
    if (Fail(17) || graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)) != S_OK) {
      fail("IMediaFilter の取得に失敗しました");
      break;
    }
    // Without a reference clock the graph does not hold samples back to their play time, so
    // decoding runs as fast as it can.
    mediaFilter->SetSyncSource(nullptr);
    if (Fail(18) || graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) != S_OK) {
      fail("IMediaControl の取得に失敗しました");
      break;
    }
    if (Fail(19) || graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&event)) != S_OK) {
      fail("IMediaEvent の取得に失敗しました");
      break;
    }
    control->Run();
    bool ended = false;
    for (;;) {
      if (Fail(20) || PumpMessages() != 0) {
        fail("MP3変換の途中でソフトが終了しました");
        break;
      }
      LONG code = 0;
      // Waits at most 100 ms at a time, so that window messages are still served during a long
      // decode; a timeout simply goes round again.
      if (event->WaitForCompletion(100, &code) != S_OK) continue;
      if (Fail(21) || code == EC_ERRORABORT || code == EC_USERABORT) {
        fail("MP3変換の途中でエラーが発生しました");
        break;
      }
      if (code == EC_COMPLETE) {
        ended = true;
        break;
      }
    }
    // Reached on every way out of the loop. The callback writes to block, which lives on this
    // stack, so the graph must be stopped before block is read or the function returns.
    control->Stop();  // the streaming thread has ended after this
    if (!ended) break;
    if (block.lost) {
      fail("PCMデータを格納するメモリ領域の再確保に失敗しました");
      break;
    }
    result = 0;
  } while (false);

  // Also reached when no type was obtained; the structure was zeroed at the start, so it then
  // holds no format block.
  FreeMediaType(type);
  SafeRelease(event);
  SafeRelease(control);
  SafeRelease(mediaFilter);
  SafeRelease(graph);
  SafeRelease(grabber);
  SafeRelease(nullRenderer);
  SafeRelease(reader);
  // The stream and the encoded bytes go last, because the reader and its pin point to them until
  // they are released.
  MemFree(stream);
  MemFree(encoded);
  if (result != 0) {
    MemFree(block.data);
    return -1;
  }
  c->pcm = block.data;
  c->pcmCapacity = block.capacity;
  // Rounds down to whole frames: 10003 bytes with 4-byte frames become 10000.
  c->pcmUsed = block.used / c->format.nBlockAlign * c->format.nBlockAlign;
  c->pcmReadPosition = 0;
  // One second of sound: 176400 bytes for 44100 Hz, 16-bit stereo.
  c->bufferSize = (int)c->format.nAvgBytesPerSec;
  c->kind = SOUND_CONVERTER_PCM_MEMORY;
  return 0;
}
