// The filter graph with its intelligent connection, the streaming thread and completion; the
// null renderer, the audio renderer and the MPEG audio decoder filter.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/acm/mpeg_audio.h"
#include "platform/acm/msacm.h"
#include "platform/dshow/base_filter.h"

namespace dshow {
namespace {

// ---- renderers ------------------------------------------------------------------------------------

// Takes every sample and reports the end of the stream to the graph. The audio renderer takes
// PCM only; the null renderer takes anything.
class Renderer final : public BaseFilter {
 public:
  // Samples need no code here: the inherited OnReceive accepts them and does nothing with them.
  explicit Renderer(bool pcmOnly) : pcmOnly_(pcmOnly) { AddPin(PINDIR_INPUT); }
  HRESULT OnCheckInput(BasePin*, const AM_MEDIA_TYPE* type) override {
    if (!pcmOnly_) return S_OK;
    return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
  }
  HRESULT OnEndOfStream(BasePin*) override {
    // The graph counts these reports to know when the whole stream is through. Outside a graph
    // there is nobody to tell.
    if (graph_) graph_->Notify(EC_COMPLETE, this);
    return S_OK;
  }

 private:
  bool pcmOnly_;
};

// ---- the MPEG audio decoder -----------------------------------------------------------------------

// MPEG audio layer III in, 16-bit PCM out, over the codec manager's MP3 codec. The format is
// learnt while connecting, from the first frame the upstream pin's reader gives.
class MpegAudioDecoder final : public BaseFilter {
 public:
  MpegAudioDecoder() {
    in_ = AddPin(PINDIR_INPUT);
    out_ = AddPin(PINDIR_OUTPUT);
  }
  ~MpegAudioDecoder() override {
    if (stream_) acmStreamClose(stream_, 0);
  }

  // The subtype must be MPEG-1 audio under either major type. PCM is therefore refused, which
  // keeps a decoder from being connected behind another decoder.
  HRESULT OnCheckInput(BasePin*, const AM_MEDIA_TYPE* type) override {
    const bool major = type->majortype == MEDIATYPE_Stream || type->majortype == MEDIATYPE_Audio;
    return major && type->subtype == MEDIASUBTYPE_MPEG1Audio ? S_OK : S_FALSE;
  }

  // Runs inside ReceiveConnection, when the input pin already knows its peer. An upstream pin
  // without SyncRead returns E_NOTIMPL, so the connection is refused.
  HRESULT OnInputConnected(BasePin* pin, const AM_MEDIA_TYPE*) override {
    IPin* upstream = nullptr;
    if (pin->ConnectedTo(&upstream) != S_OK) return VFW_E_NOT_CONNECTED;
    std::vector<BYTE> head(65536);
    LONG got = 0;
    const HRESULT hr = upstream->SyncRead(0, (LONG)head.size(), head.data(), &got);
    upstream->Release();
    // A frame header takes 4 bytes, so less than that cannot be parsed.
    if (FAILED(hr) || got < 4) return VFW_E_TYPE_NOT_ACCEPTED;
    // The first layer III frame whose successor (when there is room for one) is a frame too.
    for (LONG i = 0; i + 4 <= got; ++i) {
      MpegAudioHeader h;
      if (MpegAudioParseHeader(&head[(size_t)i], &h) != 0 || h.layer != 3) continue;
      MpegAudioHeader next;
      // A chance match inside other data is ruled out by the next header. With a frame at 100 of
      // 417 bytes, the next header starts at 517 and is checked if at least 521 bytes were read;
      // nearer the end, the first header alone decides.
      if (i + h.frameBytes + 4 <= got && MpegAudioParseHeader(&head[(size_t)(i + h.frameBytes)], &next) != 0) continue;
      return Open(h);
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Decodes the sample in pieces of at most 4096 bytes and delivers the PCM of each piece before
  // converting the next. If the codec uses its whole input, a sample of 10000 bytes takes three
  // passes: 4096, 4096 and 1808.
  HRESULT OnReceive(BasePin*, IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG left = sample->GetActualDataLength();
    // Room for one second of output, for example 176400 bytes at 44100 Hz, stereo, 16 bits.
    std::vector<BYTE> pcm((size_t)pcm_.nAvgBytesPerSec);
    while (left > 0) {
      ACMSTREAMHEADER h{};
      h.cbStruct = sizeof h;
      h.pbSrc = data;
      h.cbSrcLength = (DWORD)std::min<LONG>(left, 4096);
      h.pbDst = pcm.data();
      h.cbDstLength = (DWORD)pcm.size();
      acmStreamPrepareHeader(stream_, &h, 0);
      const MMRESULT r = acmStreamConvert(stream_, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
      acmStreamUnprepareHeader(stream_, &h, 0);
      if (r != MMSYSERR_NOERROR) return E_FAIL;
      if (h.cbDstLengthUsed) {
        const HRESULT hr = out_->Deliver(pcm.data(), (LONG)h.cbDstLengthUsed);
        // The failure travels back through the upstream Deliver to the source, whose failing Push
        // makes the graph abort.
        if (FAILED(hr)) return hr;
      }
      // Without progress on either side the same call would repeat forever.
      if (h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed == 0) break;
      // The codec may use less than it was offered, so the position moves by what it reports and
      // the rest is offered again.
      data += h.cbSrcLengthUsed;
      left -= (LONG)h.cbSrcLengthUsed;
    }
    return S_OK;
  }

  HRESULT OnEndOfStream(BasePin*) override {
    // What the codec still holds comes out before the end.
    std::vector<BYTE> pcm((size_t)pcm_.nAvgBytesPerSec);
    for (;;) {
      ACMSTREAMHEADER h{};
      h.cbStruct = sizeof h;
      h.pbDst = pcm.data();
      h.cbDstLength = (DWORD)pcm.size();
      acmStreamPrepareHeader(stream_, &h, 0);
      // No source data this time: the END flag asks the codec for what it still holds, and the
      // loop repeats until a pass yields no output.
      acmStreamConvert(stream_, &h, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
      acmStreamUnprepareHeader(stream_, &h, 0);
      if (h.cbDstLengthUsed == 0) break;
      out_->Deliver(pcm.data(), (LONG)h.cbDstLengthUsed);
    }
    // Passed on last, so that the renderer reports completion after the final PCM block.
    return out_->DeliverEndOfStream();
  }

 private:
  // Describes the MP3 stream from its first frame, lets the codec manager choose the PCM format,
  // opens the conversion and offers the result on the output pin.
  HRESULT Open(const MpegAudioHeader& h) {
    MPEGLAYER3WAVEFORMAT m{};
    m.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    m.wfx.nChannels = (WORD)h.channels;
    m.wfx.nSamplesPerSec = (DWORD)h.sampleRate;
    // Kilobits to bytes: 128 kbps gives 128 * 1000 / 8 = 16000 bytes per second.
    m.wfx.nAvgBytesPerSec = (DWORD)(h.bitRateKbps * 1000 / 8);
    m.wfx.nBlockAlign = 1;
    m.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    m.wID = MPEGLAYER3_ID_MPEG;
    m.nBlockSize = (WORD)h.frameBytes;
    m.nFramesPerBlock = 1;
    pcm_ = WAVEFORMATEX{};
    pcm_.wFormatTag = WAVE_FORMAT_PCM;
    // The flag fixes the format tag alone; the codec manager fills in the rate, channels and
    // sample size in pcm_.
    if (acmFormatSuggest(nullptr, &m.wfx, &pcm_, sizeof pcm_, ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // The input may be connected a second time, so an earlier stream is closed first. The handle
    // is cleared as well, so that a failing open does not leave the destructor a closed one.
    if (stream_) acmStreamClose(stream_, 0);
    stream_ = nullptr;
    if (acmStreamOpen(&stream_, nullptr, &m.wfx, &pcm_, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.bFixedSizeSamples = TRUE;
    t.lSampleSize = pcm_.nBlockAlign;
    t.formattype = FORMAT_WaveFormatEx;
    t.cbFormat = sizeof pcm_;
    // Borrowed from the member rather than allocated, so this local record must not go through
    // FreeMediaType.
    t.pbFormat = reinterpret_cast<BYTE*>(&pcm_);
    out_->SetOfferedType(t);  // copied
    return S_OK;
  }

  BasePin* in_;
  BasePin* out_;
  HACMSTREAM stream_ = nullptr;
  // The output format, set in Open. It sizes the conversion buffers, so Open must have succeeded
  // before samples arrive.
  WAVEFORMATEX pcm_{};
};

// ---- the graph ----------------------------------------------------------------------------------

class FilterGraph final : public IGraphBuilder, public IMediaControl, public IMediaEvent, public IMediaFilter {
 public:
  ~FilterGraph() override {
    // The streaming thread uses this object and its filters, so it has to be joined before any of
    // them is released.
    Stop();
    for (Entry& e : filters_) {
      // The filter's pointer to the graph is not counted and would dangle if the filter lived on.
      e.filter->JoinFilterGraph(nullptr, nullptr);
      e.filter->Release();
    }
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The four bases lie at different addresses, so each interface needs its own cast. IUnknown
    // goes through IGraphBuilder every time, which gives the object one identity.
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder) *object = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl) *object = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaEvent) *object = static_cast<IMediaEvent*>(this);
    else if (riid == IID_IMediaFilter) *object = static_cast<IMediaFilter*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    // The graph keeps this reference until RemoveFilter or its destructor; the caller keeps its
    // own.
    filter->AddRef();
    filters_.push_back(Entry{filter});
    filter->JoinFilterGraph(this, name);
    return S_OK;
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->filter != filter) continue;
      filter->JoinFilterGraph(nullptr, nullptr);
      filter->Release();
      filters_.erase(it);
      return S_OK;
    }
    return VFW_E_NOT_IN_GRAPH;
  }
  int GetFilterCount() override { return (int)filters_.size(); }
  IBaseFilter* GetFilter(int index) override {
    return index >= 0 && index < (int)filters_.size() ? filters_[(size_t)index].filter : nullptr;
  }

  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    if (!out || !in) return E_POINTER;
    return out->Connect(in, type);
  }
  HRESULT Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }
  HRESULT Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }

  HRESULT Render(IPin* out) override {
    if (!out) return E_POINTER;
    PIN_DIRECTION d;
    out->QueryDirection(&d);
    if (d != PINDIR_OUTPUT) return E_INVALIDARG;
    return RenderFrom(out, 0);
  }

  // Called from the streaming thread. With two connected renderers the first EC_COMPLETE raises
  // the count to 1 and returns, and the second sets the event. The first code to be set stays, so
  // a later one does not replace it.
  void Notify(LONG code, IBaseFilter*) override {
    std::lock_guard<std::mutex> g(eventLock_);
    if (code == EC_COMPLETE) {
      if (++completed_ < renderersRunning_ || eventCode_) return;
    }
    if (!eventCode_) eventCode_ = code;
    eventWake_.notify_all();
  }

  // The graph counts as running until Stop, even after the stream has ended, so a second run needs
  // a Stop in between.
  HRESULT Run() override {
    if (running_) return S_FALSE;
    {
      std::lock_guard<std::mutex> g(eventLock_);
      // Reset before the thread starts, otherwise a wait could return the result of the previous
      // run.
      eventCode_ = 0;
      completed_ = 0;
      renderersRunning_ = 0;
      for (Entry& e : filters_)
        if (IsRenderer(e.filter)) ++renderersRunning_;
    }
    // Every filter is set running before the thread exists, so no sample can reach one that is
    // still stopped.
    for (Entry& e : filters_) e.filter->Run(0);
    running_ = true;
    std::vector<IBaseFilter*> sources;
    for (Entry& e : filters_)
      if (IsSource(e.filter)) sources.push_back(e.filter);
    // The streaming thread: every source pushes its stream through the graph, as fast as the
    // filters take it (there is no clock to wait for).
    streaming_ = std::thread([this, sources] {
      // The sources push one after the other, and the first failure aborts the run without trying
      // the rest.
      for (IBaseFilter* s : sources) {
        if (FAILED(s->Push())) {
          Notify(EC_ERRORABORT, s);
          return;
        }
      }
      // With no connected renderer nobody else would report the end, and a waiting caller would
      // run into its time-out.
      if (renderersRunning_ == 0) Notify(EC_COMPLETE, nullptr);
    });
    return S_OK;
  }

  HRESULT Stop() override {
    // Waits until the sources have finished pushing; it does not interrupt them. The filters are
    // stopped after that, when no more samples can arrive. It must not be called on the streaming
    // thread, which cannot join itself.
    if (streaming_.joinable()) streaming_.join();
    if (!running_) return S_FALSE;
    for (Entry& e : filters_) e.filter->Stop();
    running_ = false;
    return S_OK;
  }

  HRESULT WaitForCompletion(LONG timeout, LONG* code) override {
    if (!code) return E_POINTER;
    std::unique_lock<std::mutex> g(eventLock_);
    if (!running_) return VFW_E_WRONG_STATE;
    // The condition is tested before sleeping too, so an event that came before this call is not
    // missed. The code is kept afterwards, and a further wait returns it at once until the next
    // Run.
    const bool done = eventWake_.wait_for(g, std::chrono::milliseconds(timeout < 0 ? 0 : timeout),
                                          [this] { return eventCode_ != 0; });
    if (!done) return E_ABORT;
    *code = eventCode_;
    return S_OK;
  }

  // The clock is accepted and ignored, because the graph runs without one.
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }

 private:
  struct Entry {
    IBaseFilter* filter;
  };

  static bool HasDirection(IBaseFilter* f, PIN_DIRECTION want) {
    for (int i = 0; i < f->GetPinCount(); ++i) {
      PIN_DIRECTION d;
      f->GetPin(i)->QueryDirection(&d);
      if (d == want) return true;
    }
    return false;
  }
  // Outputs but no inputs. A decoder has both, so it counts neither as a source nor as a renderer.
  static bool IsSource(IBaseFilter* f) { return HasDirection(f, PINDIR_OUTPUT) && !HasDirection(f, PINDIR_INPUT); }
  // An end filter counts only with a connected input: an unconnected one would not see the end of
  // the stream, and Notify would wait for its report in vain.
  static bool IsRenderer(IBaseFilter* f) {
    if (HasDirection(f, PINDIR_OUTPUT)) return false;
    for (int i = 0; i < f->GetPinCount(); ++i) {
      IPin* peer = nullptr;
      if (f->GetPin(i)->ConnectedTo(&peer) == S_OK) {
        peer->Release();
        return true;
      }
    }
    return false;
  }

  // Connects out to a free input pin of filter that takes its type.
  static bool ConnectToFilter(IPin* out, IBaseFilter* filter, const AM_MEDIA_TYPE& type) {
    for (int i = 0; i < filter->GetPinCount(); ++i) {
      IPin* in = filter->GetPin(i);
      PIN_DIRECTION d;
      in->QueryDirection(&d);
      IPin* peer = nullptr;
      if (d != PINDIR_INPUT) continue;
      if (in->ConnectedTo(&peer) == S_OK) {
        // ConnectedTo added a reference that this test has no further use for.
        peer->Release();
        continue;
      }
      // A pin can accept the type and still refuse the connection, as the decoder does when it
      // finds no frame; the search then goes on with the next pin.
      if (in->QueryAccept(&type) == S_OK && out->Connect(in, &type) == S_OK) return true;
    }
    return false;
  }

  // Goes on from a filter that has just been connected. One without outputs is the end of a branch
  // and succeeds if it is a renderer.
  HRESULT RenderOutputs(IBaseFilter* filter, int depth) {
    bool any = false;
    for (int i = 0; i < filter->GetPinCount(); ++i) {
      IPin* p = filter->GetPin(i);
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      if (d != PINDIR_OUTPUT) continue;
      any = true;
      const HRESULT hr = RenderFrom(p, depth + 1);
      if (FAILED(hr)) return hr;
    }
    return any || IsRenderer(filter) ? S_OK : VFW_E_CANNOT_RENDER;
  }

  // Finds a filter for the pin and then renders that filter's outputs in turn. A source of MPEG-1
  // audio in an otherwise empty graph gets the decoder at depth 0; the decoder's PCM output then
  // comes here at depth 1, where a second decoder refuses it and the audio renderer takes it.
  HRESULT RenderFrom(IPin* out, int depth) {
    // Bounds the recursion: depths 0 to 8 are tried, so a chain of filters that keep accepting
    // each other comes to an end.
    if (depth > 8) return VFW_E_CANNOT_RENDER;
    IPin* peer = nullptr;
    if (out->ConnectedTo(&peer) == S_OK) {
      peer->Release();
      return VFW_E_ALREADY_CONNECTED;
    }
    AM_MEDIA_TYPE type{};
    if (out->GetMediaType(0, &type) != S_OK) return VFW_E_CANNOT_RENDER;
    HRESULT result = VFW_E_CANNOT_RENDER;
    // The filters in the graph first, in the order they were added.
    for (size_t i = 0; i < filters_.size() && FAILED(result); ++i) {
      // The list is walked by index, and the pointer copied out, because rendering further outputs
      // can add filters and move the vector's storage.
      IBaseFilter* f = filters_[i].filter;
      // A filter must not be fed from its own output.
      if (f == out->Filter()) continue;
      if (ConnectToFilter(out, f, type)) result = RenderOutputs(f, depth);
    }
    // Then the platform's own: the decoder, the audio renderer.
    for (int which = 0; which < 2 && FAILED(result); ++which) {
      IBaseFilter* f = which == 0 ? static_cast<IBaseFilter*>(new MpegAudioDecoder())
                                  : static_cast<IBaseFilter*>(new Renderer(true));
      AddFilter(f, which == 0 ? u"MPEG Audio Decoder" : u"Audio Renderer");
      // AddFilter took the graph's reference, so dropping the creator's leaves the graph as sole
      // owner. The pointer stays valid until RemoveFilter below, which destroys a filter that did
      // not fit.
      f->Release();
      if (ConnectToFilter(out, f, type)) {
        result = RenderOutputs(f, depth);
      } else {
        RemoveFilter(f);
      }
    }
    // GetMediaType gave a copy with its own format block, which the attempts above merely read.
    FreeMediaType(type);
    return result;
  }

  std::atomic<ULONG> refs_{1};
  std::vector<Entry> filters_;
  bool running_ = false;
  std::thread streaming_;
  std::mutex eventLock_;
  std::condition_variable eventWake_;
  // This code and the two counters below are guarded by eventLock_, as the streaming thread
  // changes them while a caller waits.
  LONG eventCode_ = 0;
  int completed_ = 0, renderersRunning_ = 0;
};

// Swaps the creator's reference for the one QueryInterface gives the caller; if the interface is
// refused, Release destroys the object.
template <class T>
HRESULT CreateAs(T* object, REFIID iid, void** out) {
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT CreateFilterGraph(REFIID iid, void** out) {
  FilterGraph* g = new (std::nothrow) FilterGraph();
  return g ? CreateAs(g, iid, out) : E_OUTOFMEMORY;
}

HRESULT CreateNullRenderer(REFIID iid, void** out) {
  // False lets it accept media types other than PCM, unlike the renderer that Render adds by
  // itself.
  Renderer* r = new (std::nothrow) Renderer(false);
  return r ? CreateAs(static_cast<BaseFilter*>(r), iid, out) : E_OUTOFMEMORY;
}

}  // namespace
}  // namespace dshow

void PlatformRegisterDirectShowClasses() {
  PlatformRegisterComClass(CLSID_FilterGraph, dshow::CreateFilterGraph);
  PlatformRegisterComClass(CLSID_NullRenderer, dshow::CreateNullRenderer);
}
