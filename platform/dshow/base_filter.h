// Base classes for DirectShow filters (the shape of Microsoft's base classes, written here):
// a media sample over a byte block, pins that keep their connection and media type, and a
// filter that owns its pins. The library's own filters and the platform's decoder and
// renderers derive from them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"

namespace dshow {

// Reference counting for the classes below.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG AddRefImpl() { return ++refs_; }
  ULONG ReleaseImpl() {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class MediaSample final : public IMediaSample {
 public:
  explicit MediaSample(size_t size) : data_(size) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = data_.data();
    return S_OK;
  }
  LONG GetSize() override { return (LONG)data_.size(); }
  LONG GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(LONG length) override {
    if (length < 0 || (size_t)length > data_.size()) return E_INVALIDARG;
    actual_ = length;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<BYTE> data_;
  LONG actual_ = 0;
};

class BaseFilter;

// A pin: direction, connection, the media type of the connection. Input pins hand samples to
// the filter's OnReceive / OnEndOfStream; output pins Deliver to their peer.
class BasePin : public IPin {
 public:
  BasePin(BaseFilter* filter, PIN_DIRECTION direction) : filter_(filter), direction_(direction) {}
  ~BasePin() override;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  // Output pins offer their media type; input pins accept what CheckMediaType accepts.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;
  IBaseFilter* Filter() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // For the filter: the offered type of an output pin, and what an input pin takes.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type);
  void SetOfferedType(const AM_MEDIA_TYPE& type);
  // Output pins: hands a block to the connected pin in one sample.
  HRESULT Deliver(const BYTE* data, LONG size);
  HRESULT DeliverEndOfStream();
  bool IsConnected() const { return peer_ != nullptr; }
  const AM_MEDIA_TYPE& ConnectedType() const { return connectedType_; }

 protected:
  BaseFilter* filter_;
  PIN_DIRECTION direction_;
  IPin* peer_ = nullptr;
  AM_MEDIA_TYPE connectedType_{};
  AM_MEDIA_TYPE offered_{};
  bool hasOffered_ = false;
};

class BaseFilter : public IBaseFilter {
 public:
  ~BaseFilter() override;
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  int GetPinCount() override { return (int)pins_.size(); }
  IPin* GetPin(int index) override { return index >= 0 && index < (int)pins_.size() ? pins_[(size_t)index] : nullptr; }
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
    graph_ = graph;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME) override {
    running_ = true;
    return S_OK;
  }
  HRESULT Stop() override {
    running_ = false;
    return S_OK;
  }

  // What an input pin calls.
  virtual HRESULT OnReceive(BasePin* pin, IMediaSample* sample) { return S_OK; }
  virtual HRESULT OnEndOfStream(BasePin* pin) { return S_OK; }
  // Whether an input pin takes a type (default: every type).
  virtual HRESULT OnCheckInput(BasePin* pin, const AM_MEDIA_TYPE* type) { return S_OK; }
  // An input pin was connected with this type (a transform sets its output type here).
  virtual HRESULT OnInputConnected(BasePin* pin, const AM_MEDIA_TYPE* type) { return S_OK; }
  IFilterGraph* Graph() const { return graph_; }
  bool Running() const { return running_; }

 protected:
  BasePin* AddPin(PIN_DIRECTION direction);
  // A pin of a class of the filter's own (one that reads, say); the filter owns it.
  BasePin* AdoptPin(BasePin* pin) {
    pins_.push_back(pin);
    return pin;
  }
  std::vector<BasePin*> pins_;
  IFilterGraph* graph_ = nullptr;
  bool running_ = false;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace dshow
