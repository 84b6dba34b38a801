// Pins and filters: connection, media types, delivery.
#include "platform/dshow/base_filter.h"

#include <cstring>

namespace {

// Compares major type and subtype alone; the format blocks may differ.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype;
}

}  // namespace

// The pointers are cleared after freeing, so a second call on the same record does nothing. The
// GUIDs and the flags keep their values.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) type.pUnk->Release();
  type.pUnk = nullptr;
}

// Overwrites the target without freeing it, so a target that already owns a block must go through
// FreeMediaType first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  *target = *source;
  // The plain assignment made the target share the source's block and object. Both are cleared
  // before the allocation, otherwise a failure would leave two records freeing the same memory.
  target->pbFormat = nullptr;
  target->pUnk = nullptr;
  if (source->cbFormat && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->cbFormat = 0;
  }
  if (source->pUnk) {
    target->pUnk = source->pUnk;
    target->pUnk->AddRef();
  }
  return S_OK;
}

namespace dshow {

BasePin::~BasePin() {
  FreeMediaType(connectedType_);
  FreeMediaType(offered_);
}

HRESULT BasePin::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) {
    AddRef();
    *object = static_cast<IPin*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
// A pin has no count of its own: holding a pin keeps its whole filter alive, and with it the other
// pins.
ULONG BasePin::AddRef() { return filter_->AddRef(); }
ULONG BasePin::Release() { return filter_->Release(); }

// Called on the output pin. The input pin decides first, through ReceiveConnection, and this end
// records the connection after it has agreed; a refusal leaves this pin unconnected.
HRESULT BasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  if (direction_ != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (!type) {
    if (!hasOffered_) return VFW_E_TYPE_NOT_ACCEPTED;
    type = &offered_;
  }
  const HRESULT hr = receivePin->ReceiveConnection(this, type);
  if (hr != S_OK) return hr;
  peer_ = receivePin;
  FreeMediaType(connectedType_);
  return CopyMediaType(&connectedType_, type);
}

HRESULT BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Set before OnInputConnected, because the filter may ask the pin for its peer there, as the
  // MPEG decoder does to read the stream's head. The pointer is borrowed: no reference is taken on
  // the peer.
  peer_ = connector;
  FreeMediaType(connectedType_);
  CopyMediaType(&connectedType_, type);
  const HRESULT hr = filter_->OnInputConnected(this, type);
  // The filter refused after all, so the pin is made free again for another attempt.
  if (hr != S_OK) {
    peer_ = nullptr;
    FreeMediaType(connectedType_);
    return hr;
  }
  return S_OK;
}

// Clears this end alone; the peer keeps its own pointer until Disconnect is called on it too. The
// offered type stays, so an output pin can be connected again.
HRESULT BasePin::Disconnect() {
  if (!peer_) return S_FALSE;
  peer_ = nullptr;
  FreeMediaType(connectedType_);
  connectedType_ = AM_MEDIA_TYPE{};
  return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

// The caller owns the copy and frees it with FreeMediaType. The zeroed record given without a
// connection can be passed there as well.
HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!peer_) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &connectedType_);
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

// An input pin leaves the decision to its filter; an output pin accepts just the type it offers,
// and nothing before SetOfferedType.
HRESULT BasePin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (direction_ == PINDIR_INPUT) return filter_->OnCheckInput(this, type);
  return hasOffered_ && SameType(*type, offered_) ? S_OK : S_FALSE;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* type) { return type ? CheckMediaType(type) : E_POINTER; }

HRESULT BasePin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (index != 0 || !hasOffered_) return S_FALSE;
  return CopyMediaType(type, &offered_);
}

// Frees the old type before copying, so the argument must not be this pin's own offered_.
void BasePin::SetOfferedType(const AM_MEDIA_TYPE& type) {
  FreeMediaType(offered_);
  CopyMediaType(&offered_, &type);
  hasOffered_ = true;
}

IBaseFilter* BasePin::Filter() { return filter_; }

HRESULT BasePin::Receive(IMediaSample* sample) {
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  return filter_->OnReceive(this, sample);
}

HRESULT BasePin::EndOfStream() {
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  return filter_->OnEndOfStream(this);
}

// Copies the block into a new sample, so the caller may reuse its buffer on return. The receiver
// runs within this call, on the same thread, and its result comes back as this method's.
HRESULT BasePin::Deliver(const BYTE* data, LONG size) {
  if (!peer_) return VFW_E_NOT_CONNECTED;
  if (size <= 0) return S_OK;
  MediaSample* sample = new (std::nothrow) MediaSample((size_t)size);
  if (!sample) return E_OUTOFMEMORY;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::memcpy(p, data, (size_t)size);
  sample->SetActualDataLength(size);
  const HRESULT hr = peer_->Receive(sample);
  // Drops the creator's reference; a receiver that wants to keep the sample must have taken its
  // own.
  sample->Release();
  return hr;
}

HRESULT BasePin::DeliverEndOfStream() { return peer_ ? peer_->EndOfStream() : VFW_E_NOT_CONNECTED; }

BaseFilter::~BaseFilter() {
  // Pins are deleted directly, since their Release would count on the filter that is just being
  // destroyed.
  for (BasePin* p : pins_) delete p;
}

HRESULT BaseFilter::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IBaseFilter) {
    AddRef();
    *object = static_cast<IBaseFilter*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The filter owns the new pin, and the order of these calls is the index order that GetPin uses.
BasePin* BaseFilter::AddPin(PIN_DIRECTION direction) {
  BasePin* p = new BasePin(this, direction);
  pins_.push_back(p);
  return p;
}

}  // namespace dshow
