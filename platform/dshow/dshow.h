// DirectShow as far as the MP3 fall-back decoder uses it: a filter graph that connects a
// source filter's output to a decoder and a renderer, runs the samples through them as fast as
// it can (no clock), and reports completion; the null renderer; and the base classes on which
// the library builds its own filters (a memory source, a sample grabber).
//
// Streaming is push mode throughout: a source pin delivers IMediaSample blocks to the input pin
// it is connected to, on the graph's streaming thread, then ends the stream; each filter hands
// its output downstream in the same call. When the last renderer has seen the end of the
// stream, the graph's event is EC_COMPLETE; a filter that fails a delivery aborts the graph
// (EC_ERRORABORT).
//
// Graph building (Render of an output pin): the filters already in the graph are tried first
// (an input pin that is free and accepts the pin's media type), then the platform's own
// filters: the MPEG audio decoder (MEDIATYPE_Stream or MEDIATYPE_Audio / MEDIASUBTYPE_MPEG1Audio
// to 16-bit PCM, over the ACM codec) and the audio renderer (PCM in, nothing out). Rendering
// goes on from every new output pin until each ends in a renderer.
#pragma once

#include <cstdint>

#include "platform/dsound/dsound.h"
#include "platform/win/ole32.h"
#include "platform/win/win_types.h"

typedef int64_t REFERENCE_TIME;
typedef LONG_PTR OAEVENT;

#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204L)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020AL)
#define E_ABORT ((HRESULT)0x80004004L)

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

DEFINE_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Audio, 0xe436eb87, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
DEFINE_GUID(CLSID_FilterGraph, 0x4b1a6e60, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x60);
DEFINE_GUID(CLSID_NullRenderer, 0xc1f400a4, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37);
DEFINE_GUID(IID_IBaseFilter, 0x4b1a6e61, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x61);
DEFINE_GUID(IID_IGraphBuilder, 0x4b1a6e62, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x62);
DEFINE_GUID(IID_IMediaControl, 0x4b1a6e63, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x63);
DEFINE_GUID(IID_IMediaEvent, 0x4b1a6e64, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x64);
DEFINE_GUID(IID_IMediaFilter, 0x4b1a6e65, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x65);
DEFINE_GUID(IID_IPin, 0x4b1a6e66, 0xd540, 0x4c11, 0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x66);

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // CoTaskMemAlloc'd
};
// Frees the format block of a media type (not the record).
void FreeMediaType(AM_MEDIA_TYPE& type);
// A deep copy (the format block copied with CoTaskMemAlloc). E_OUTOFMEMORY on failure.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
};

struct IBaseFilter;
struct IFilterGraph;

struct IPin : IUnknown {
  // On an output pin: connects to receivePin with the given type (null: the pin's own).
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  // On an input pin, called by the output pin it is being connected from.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect() = 0;
  // The pin at the other end (AddRef'd), VFW_E_NOT_CONNECTED when none.
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  // The media type an output pin offers (index 0 only); S_FALSE past the end.
  virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) = 0;
  virtual IBaseFilter* Filter() = 0;  // not AddRef'd
  // Streaming, on input pins (the memory input pin of DirectShow).
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() = 0;
  // Pull reading from a source's output pin (the asynchronous reader of DirectShow), which a
  // decoder uses while it is connected to learn the stream's format. E_NOTIMPL elsewhere.
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* got) { return E_NOTIMPL; }
};

struct IBaseFilter : IUnknown {
  virtual int GetPinCount() = 0;
  virtual IPin* GetPin(int index) = 0;  // not AddRef'd; null past the end
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  // Running: the graph starts the filters downstream first, then asks each source to push.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT Stop() = 0;
  // For sources: delivers the whole stream to the connected pins (on the streaming thread).
  virtual HRESULT Push() { return S_OK; }
};

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual int GetFilterCount() = 0;
  virtual IBaseFilter* GetFilter(int index) = 0;  // not AddRef'd; in the order they were added
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  // A filter reports the end of the stream (from a renderer) or an abort.
  virtual void Notify(LONG eventCode, IBaseFilter* sender) = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  virtual HRESULT Render(IPin* out) = 0;
};

struct IReferenceClock;
struct IMediaFilter : IUnknown {
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
};

struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
};

struct IMediaEvent : IUnknown {
  // S_OK with the code (EC_COMPLETE, EC_ERRORABORT, EC_USERABORT) once the graph has ended;
  // E_ABORT after the time-out.
  virtual HRESULT WaitForCompletion(LONG timeoutMilliseconds, LONG* eventCode) = 0;
};

void PlatformRegisterDirectShowClasses();
