// The DirectSound object and its buffers over our own mixer.
#include "platform/dsound/dsound.h"

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <new>

#include "platform/dsound/mixer.h"
#include "platform/dsound/output.h"
#include "platform/dsound/testing_dsound.h"
#include "platform/win/modules.h"

namespace {

// Guards g_faults, which a test may replace while other threads are inside buffer methods.
std::mutex g_faultLock;
DSoundTestFaults g_faults;
// Goes up only when CreateSoundBuffer succeeds for a secondary buffer. Duplicates and primary
// buffers leave it alone, and DSoundTestSetFaults sets it back to zero.
std::atomic<int> g_secondaryCreated{0};  // counts creations for secondaryBuffersBeforeFailure
// Live secondary buffers, duplicates included. The constructor and destructor keep it in step with
// the voices registered in the mixer.
std::atomic<int> g_bufferCount{0};

// Hands out a copy, so g_faultLock is released before the caller acts on the settings. It is also
// called with locksLock_ held, so nothing under g_faultLock may take a buffer lock.
DSoundTestFaults Faults() {
  std::lock_guard<std::mutex> g(g_faultLock);
  return g_faults;
}

// The mixing lead: how far past the play cursor the write cursor lies (10 ms).
constexpr uint32_t kWriteLeadMs = 10;

// IUnknown for an object with one interface I (identified by Iid) besides IUnknown; starts
// with one reference.
template <class I, const GUID& Iid>
class ComObject : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == Iid) {
      // The caller owns the reference added here and must balance it with Release.
      AddRef();
      *object = static_cast<I*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// One class serves both kinds of buffer. A primary buffer only remembers settings and has no voice
// in the mixer, while a secondary one registers voice_ and is heard through it. Shared voice
// fields are touched under the mixer's lock. Methods that take that lock themselves, such as
// ApplyGains and GetCurrentPosition, are called before it is held.
class SoundBuffer final : public ComObject<IDirectSoundBuffer, IID_IDirectSoundBuffer> {
 public:
  // Primary buffer.
  SoundBuffer(DWORD flags) : primary_(true), flags_(flags) {
    // The format reported until SetFormat replaces it: 2 channels of 8 bits make 2 bytes per
    // frame, and 22050 frames of 2 bytes make 44100 bytes per second.
    format_.wFormatTag = WAVE_FORMAT_PCM;
    format_.nChannels = 2;
    format_.nSamplesPerSec = 22050;
    format_.wBitsPerSample = 8;
    format_.nBlockAlign = 2;
    format_.nAvgBytesPerSec = 44100;
  }
  // Secondary buffer with its own (zeroed) PCM, or a duplicate sharing another's.
  SoundBuffer(DWORD flags, const WAVEFORMATEX& format, DWORD bytes, std::shared_ptr<dsmix::PcmData> data)
      : primary_(false), flags_(flags), format_(format), size_(bytes) {
    voice_.data = std::move(data);
    voice_.format = format;
    // Only whole frames count: 1001 bytes at 4 bytes per frame give 250 frames, and the last byte
    // is left out.
    voice_.frames = bytes / format.nBlockAlign;
    auto lock = dsmix::GlobalMixer().Lock();
    // The mixer is given the address of a member, so the voice must be complete before this call
    // and the object must stay in place until RemoveVoice.
    dsmix::GlobalMixer().AddVoice(&voice_);
    ++g_bufferCount;
  }
  ~SoundBuffer() override {
    if (!primary_) {
      // The voice leaves the mixer under its lock before the members are destroyed, so the mixing
      // thread cannot reach a dead voice. The PCM itself goes when the last buffer sharing it is
      // gone.
      auto lock = dsmix::GlobalMixer().Lock();
      dsmix::GlobalMixer().RemoveVoice(&voice_);
      --g_bufferCount;
    }
  }


  HRESULT GetCaps(LPDSBCAPS caps) override {
    // A larger dwSize is accepted here, unlike in DirectSound::GetCaps, which wants the exact
    // size.
    if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = flags_ | (primary_ ? 0 : DSBCAPS_LOCSOFTWARE);
    caps->dwBufferBytes = primary_ ? 4 * 1024 : size_;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }

  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (primary_) {
      if (play) *play = 0;
      if (write) *write = 0;
      return DS_OK;
    }
    auto lock = dsmix::GlobalMixer().Lock();
    // The upper 32 bits of position are the frame index and the lower 32 the fraction within a
    // frame. Dropping the fraction makes the play cursor fall on a frame boundary.
    const uint32_t p = (uint32_t)(voice_.position >> 32) * format_.nBlockAlign;
    uint32_t w = p;
    if (voice_.playing) {
      // The division comes before the multiplication by the frame size, which keeps the lead a
      // whole number of frames: 22050 Hz gives 220 frames, or 880 bytes at 4 bytes per frame.
      const uint32_t lead = format_.nSamplesPerSec * kWriteLeadMs / 1000 * format_.nBlockAlign;
      // The write cursor wraps with the buffer: at play cursor 400 with a lead of 880 in a
      // 1000-byte buffer it is 1280 % 1000 = 280. A stopped buffer has no lead, so both cursors
      // are equal.
      w = (uint32_t)(((uint64_t)p + lead) % size_);
    }
    if (play) *play = p;
    if (write) *write = w;
    return DS_OK;
  }

  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD allocated, LPDWORD written) override {
    // A null format is a size query and then needs somewhere to put the answer.
    if (!format) {
      if (!written) return DSERR_INVALIDPARAM;
      *written = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    // A short destination gets a truncated copy and still DS_OK; the caller learns of it only
    // through the written count.
    const DWORD n = allocated < sizeof(WAVEFORMATEX) ? allocated : (DWORD)sizeof(WAVEFORMATEX);
    std::memcpy(format, &format_, n);
    if (written) *written = n;
    return DS_OK;
  }

  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = volume_;
    return DS_OK;
  }
  HRESULT GetPan(LPLONG pan) override {
    if (!pan) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    *pan = pan_;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD frequency) override {
    if (!frequency) return DSERR_INVALIDPARAM;
    // The primary buffer has no adjustable rate, whatever its flags say.
    if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    auto lock = dsmix::GlobalMixer().Lock();
    *frequency = voice_.frequency ? voice_.frequency : format_.nSamplesPerSec;
    return DS_OK;
  }

  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    if (primary_) {
      *status = primaryPlaying_ ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
      return DS_OK;
    }
    auto lock = dsmix::GlobalMixer().Lock();
    *status = voice_.playing ? (DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0)) : 0;
    return DS_OK;
  }

  HRESULT Initialize(IUnknown*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }

  // Copies the requested range into a private staging block and returns pointers into that, never
  // into the PCM. Nothing the caller writes is heard until Unlock copies it back. Several ranges
  // may be locked at once, each with its own entry in locks_.
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD bytes1, LPVOID* region2, LPDWORD bytes2,
               DWORD flags) override {
    if (!region1 || !bytes1) return DSERR_INVALIDPARAM;
    *region1 = nullptr;
    *bytes1 = 0;
    if (region2) *region2 = nullptr;
    if (bytes2) *bytes2 = 0;
    if (primary_) return DSERR_PRIOLEVELNEEDED;
    if (Faults().failLock) return DSERR_INVALIDCALL;
    // Replaces the caller's offset. This call takes and releases the mixer's lock, so it has to
    // come before the locked section below.
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size_;
    // Runs after the flags have been applied, so it checks the final offset and length.
    // ENTIREBUFFER from a nonzero offset is valid and wraps.
    if (offset >= size_ || bytes == 0 || bytes > size_) return DSERR_INVALIDPARAM;
    // Splits the range at the end of the buffer. In a 1000-byte buffer, offset 900 with 300 bytes
    // gives first = 100 and second = 200, the second part starting at byte 0.
    const DWORD first = bytes < size_ - offset ? bytes : size_ - offset;
    const DWORD second = bytes - first;
    // A range that wraps is refused when the caller has no place for the second region, rather
    // than being shortened.
    if (second && (!region2 || !bytes2)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> g(locksLock_);
    LockRange range;
    range.offset = offset;
    range.first = first;
    range.second = second;
    try {
      // One block holds both regions back to back, so region 2 starts at staging.data() + first.
      range.staging.resize(bytes);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    {
      // The staging copy starts with the buffer's bytes, as a direct pointer would show them.
      auto lock = dsmix::GlobalMixer().Lock();
      const uint8_t* data = voice_.data->bytes.data();
      std::memcpy(range.staging.data(), data + offset, first);
      if (second) std::memcpy(range.staging.data() + first, data, second);
    }
    // Moving the range keeps the vector's storage, and later list changes do not move other
    // entries, so returned pointers stay valid until their Unlock.
    locks_.push_back(std::move(range));
    LockRange& r = locks_.back();
    *region1 = r.staging.data();
    *bytes1 = first;
    if (second) {
      *region2 = r.staging.data() + first;
      *bytes2 = second;
    }
    return DS_OK;
  }

  HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override {
    if (primary_) return DSERR_INVALIDCALL;
    std::lock_guard<std::mutex> g(locksLock_);
    for (auto it = locks_.begin(); it != locks_.end(); ++it) {
      // The first region's address identifies the lock, so the caller must pass back exactly the
      // pointer Lock returned. An unknown pointer ends in DSERR_INVALIDPARAM.
      if (it->staging.data() != region1) continue;
      // The simulated failure still drops the range, so its staged bytes never reach the buffer
      // and the pointers become invalid.
      if (Faults().failUnlock) {
        locks_.erase(it);
        return DSERR_INVALIDCALL;
      }
      // The caller may report fewer bytes than it locked, and only those are written back; larger
      // counts are cut to the locked size. After locking 100 + 200 bytes at offset 900, Unlock
      // with 100 and 50 changes bytes 900 to 999 and 0 to 49.
      const DWORD first = bytes1 < it->first ? bytes1 : it->first;
      const DWORD second = region2 ? (bytes2 < it->second ? bytes2 : it->second) : 0;
      {
        auto lock = dsmix::GlobalMixer().Lock();
        uint8_t* data = voice_.data->bytes.data();
        std::memcpy(data + it->offset, it->staging.data(), first);
        // The source is the full locked length of region 1, not the possibly smaller count written
        // back, because that is where region 2 was placed.
        if (second) std::memcpy(data, it->staging.data() + it->first, second);
      }
      locks_.erase(it);
      return DS_OK;
    }
    return DSERR_INVALIDPARAM;
  }

  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    if (primary_) {
      // The primary buffer can only be played looping.
      if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
      primaryPlaying_ = true;
      return DS_OK;
    }
    auto lock = dsmix::GlobalMixer().Lock();
    // The position is left as it is, so Play after Stop carries on from the same place unless
    // SetCurrentPosition was called.
    voice_.playing = true;
    voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD position) override {
    if (primary_) return DSERR_INVALIDCALL;
    if (position >= size_) return DSERR_INVALIDPARAM;
    auto lock = dsmix::GlobalMixer().Lock();
    // Rounds down to a frame and clears the fraction: byte 10 at 4 bytes per frame becomes frame
    // 2, which reads back as byte 8.
    voice_.position = (uint64_t)(position / format_.nBlockAlign) << 32;
    return DS_OK;
  }

  HRESULT SetFormat(LPCWAVEFORMATEX format) override {
    if (!primary_) return DSERR_INVALIDCALL;
    if (!format) return DSERR_INVALIDPARAM;
    if (Faults().failPrimarySetFormat) return DSERR_BADFORMAT;
    if (!dsmix::FormatIsPlayable(*format) || format->nChannels > 2 || format->wBitsPerSample > 16 ||
        format->nAvgBytesPerSec != format->nSamplesPerSec * format->nBlockAlign)
      return DSERR_BADFORMAT;
    // The new format is only stored for GetFormat; no voice or mixer setting changes with it.
    format_ = *format;
    // Only the fixed 18 bytes are kept, so the stored format must not announce extra bytes after
    // them.
    format_.cbSize = 0;
    return DS_OK;
  }

  HRESULT SetVolume(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    volume_ = volume;
    ApplyGains();
    return DS_OK;
  }
  HRESULT SetPan(LONG pan) override {
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    pan_ = pan;
    ApplyGains();
    return DS_OK;
  }
  HRESULT SetFrequency(DWORD frequency) override {
    if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // Zero lies below the minimum and is let through on purpose: it is stored as it is and means
    // the buffer's own rate, which GetFrequency puts in its place.
    if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
      return DSERR_INVALIDPARAM;
    auto lock = dsmix::GlobalMixer().Lock();
    voice_.frequency = frequency;
    return DS_OK;
  }

  HRESULT Stop() override {
    if (primary_) {
      primaryPlaying_ = false;
      return DS_OK;
    }
    auto lock = dsmix::GlobalMixer().Lock();
    voice_.playing = false;
    return DS_OK;
  }

  HRESULT Restore() override { return DS_OK; }

  // For DuplicateSoundBuffer.
  bool IsPrimary() const { return primary_; }
  // The copy shares the PCM, so writing through either buffer changes what both play. Volume, pan
  // and frequency are carried over, but the position and playing state are not.
  SoundBuffer* Duplicate() {
    SoundBuffer* copy = new (std::nothrow) SoundBuffer(flags_, format_, size_, voice_.data);
    if (!copy) return nullptr;
    copy->volume_ = volume_;
    copy->pan_ = pan_;
    // Takes the mixer's lock itself, so it must run before the lock below is taken.
    copy->ApplyGains();
    auto lock = dsmix::GlobalMixer().Lock();
    copy->voice_.frequency = voice_.frequency;
    return copy;
  }

 private:
  // Volume and pan act together on the two channel gains, so both setters come here. The gains are
  // worked out first, and the lock is held only to store the pair, so the mixer never sees one new
  // and one old.
  void ApplyGains() {
    if (primary_) return;
    float l, r;
    dsmix::GainsFor(volume_, pan_, &l, &r);
    auto lock = dsmix::GlobalMixer().Lock();
    voice_.gainLeft = l;
    voice_.gainRight = r;
  }

  // One outstanding Lock: where it starts in the buffer, and the lengths of the part up to the end
  // and the part that wrapped to byte 0. The staging size is first + second.
  struct LockRange {
    DWORD offset = 0, first = 0, second = 0;
    std::vector<uint8_t> staging;
  };

  const bool primary_;
  const DWORD flags_;
  WAVEFORMATEX format_{};
  // Stays 0 for the primary buffer, whose GetCaps reports a fixed 4096 bytes instead.
  DWORD size_ = 0;
  LONG volume_ = 0, pan_ = 0;
  // Kept only for GetStatus, as the primary buffer has no voice to start or stop.
  bool primaryPlaying_ = false;
  dsmix::Voice voice_;
  // Guards locks_. Lock and Unlock take it before the mixer's lock, and new code must keep that
  // order to avoid a deadlock.
  std::mutex locksLock_;
  std::list<LockRange> locks_;
};

// Holds one claim on the shared output from a successful Initialize until destruction. Until then,
// creating or duplicating buffers and setting the level answer DSERR_UNINITIALIZED. Buffers keep
// no reference to this object.
class DirectSound final : public ComObject<IDirectSound, IID_IDirectSound> {
 public:
  ~DirectSound() override {
    // Gives back only what Initialize acquired; an object whose Initialize failed holds no claim
    // on the output.
    if (initialised_) dsout::Release();
  }

  HRESULT Initialize(const GUID* device) override {
    if (initialised_) return DSERR_ALREADYINITIALIZED;
    if (device && *device != GUID_NULL) return DSERR_NODRIVER;
    if (Faults().failInitialize) return DSERR_NODRIVER;
    if (!dsout::Acquire()) return DSERR_NODRIVER;
    // Set only after Acquire succeeds, so a failed Initialize can be tried again on the same
    // object.
    initialised_ = true;
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    if (!initialised_) return DSERR_UNINITIALIZED;
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    if (Faults().failCooperativeLevel) return DSERR_INVALIDPARAM;
    // Any valid level is enough for a primary buffer; CreateSoundBuffer only checks that one has
    // been set.
    level_ = level;
    return DS_OK;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!initialised_) return DSERR_UNINITIALIZED;
    if (!d || (d->dwSize != DSBUFFERDESC_SIZE_32BIT && d->dwSize != sizeof(DSBUFFERDESC))) return DSERR_INVALIDPARAM;
    // One snapshot serves the whole call, so a test changing the faults meanwhile cannot mix old
    // and new settings.
    const DSoundTestFaults faults = Faults();
    if (d->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer takes neither size nor format from the description; its format is changed
      // later through SetFormat.
      if (d->dwBufferBytes != 0 || d->lpwfxFormat) return DSERR_INVALIDPARAM;
      if (d->dwFlags & (DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY)) return DSERR_INVALIDPARAM;
      if (faults.failPrimaryBuffer) return DSERR_ALLOCATED;
      if (level_ == 0) return DSERR_PRIOLEVELNEEDED;
      SoundBuffer* b = new (std::nothrow) SoundBuffer(d->dwFlags);
      if (!b) return DSERR_OUTOFMEMORY;
      *buffer = b;
      return DS_OK;
    }
    if (!d->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (d->dwFlags & DSBCAPS_LOCHARDWARE) return DSERR_UNSUPPORTED;  // no hardware mixing here
    WAVEFORMATEX format;
    // Copies the fixed 18 bytes only; extra format bytes announced by cbSize are not read.
    std::memcpy(&format, d->lpwfxFormat, sizeof format);
    if (!dsmix::FormatIsPlayable(format)) return DSERR_BADFORMAT;
    if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX || d->dwBufferBytes < format.nBlockAlign)
      return DSERR_INVALIDPARAM;
    // A negative limit turns this fault off. With a limit of 2, two creations succeed and the
    // third fails.
    if (faults.secondaryBuffersBeforeFailure >= 0 && g_secondaryCreated.load() >= faults.secondaryBuffersBeforeFailure)
      return DSERR_OUTOFMEMORY;
    std::shared_ptr<dsmix::PcmData> data;
    try {
      data = std::make_shared<dsmix::PcmData>();
      // Fills the buffer with silence: 8-bit PCM is unsigned with its midpoint at 0x80, while
      // wider samples rest at 0.
      data->bytes.assign(d->dwBufferBytes, format.wBitsPerSample == 8 ? 0x80 : 0);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    SoundBuffer* b = new (std::nothrow) SoundBuffer(d->dwFlags, format, d->dwBufferBytes, std::move(data));
    if (!b) return DSERR_OUTOFMEMORY;
    ++g_secondaryCreated;
    *buffer = b;
    return DS_OK;
  }

  HRESULT GetCaps(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    if (!initialised_) return DSERR_UNINITIALIZED;
    // The caller's size has to survive the memset, which leaves all fields not set below at zero.
    const DWORD size = caps->dwSize;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = size;
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_EMULDRIVER | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                    DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    // All mixing is in software: no hardware buffers and no sound memory.
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) override {
    if (!duplicate) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    if (!initialised_) return DSERR_UNINITIALIZED;
    // The cast gives null both for a null pointer and for a buffer of another class, so either one
    // ends in DSERR_INVALIDCALL.
    SoundBuffer* source = dynamic_cast<SoundBuffer*>(original);
    if (!source || source->IsPrimary()) return DSERR_INVALIDCALL;
    if (Faults().failDuplicate) return DSERR_OUTOFMEMORY;
    SoundBuffer* copy = source->Duplicate();
    if (!copy) return DSERR_OUTOFMEMORY;
    *duplicate = copy;
    return DS_OK;
  }

  HRESULT Compact() override { return initialised_ ? DS_OK : DSERR_UNINITIALIZED; }
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    *config = 4;  // stereo
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD) override { return DS_OK; }

 private:
  bool initialised_ = false;
  DWORD level_ = 0;
};

// The object starts with one reference, QueryInterface adds the caller's, and Release drops the
// first, leaving one. If the interface is refused, that same Release deletes the object. It is
// returned uninitialised, so a caller coming through COM must call Initialize.
HRESULT CreateDirectSoundObject(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  DirectSound* ds = new (std::nothrow) DirectSound();
  if (!ds) return E_OUTOFMEMORY;
  const HRESULT hr = ds->QueryInterface(iid, object);
  ds->Release();
  return hr;
}

}  // namespace

HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* object, IUnknown* outer) {
  if (!object) return DSERR_INVALIDPARAM;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IDirectSound* ds = nullptr;
  HRESULT hr = CreateDirectSoundObject(IID_IDirectSound, reinterpret_cast<void**>(&ds));
  if (hr != S_OK) return hr;
  hr = ds->Initialize(device);
  if (hr != DS_OK) {
    // Drops the only reference, which destroys the object; the caller's pointer stays null.
    ds->Release();
    return hr;
  }
  *object = ds;
  return DS_OK;
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  if (Faults().failEnumerate) return DSERR_NODRIVER;
  // A zero result from the callback ends the enumeration, and that still counts as success.
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  static const GUID device = {0x4b1a6e5f, 0xd5d0, 0x4c11, {0x8a, 0x01, 0x4b, 0x79, 0x6c, 0x69, 0x62, 0x5f}};
  // The callback takes a pointer to a writable GUID, so it gets a local copy and the constant
  // stays intact. The pointer is valid only during the call.
  GUID id = device;
  const std::string name = dsout::DeviceName();
  callback(&id, name.c_str(), "kymixer", context);
  return DS_OK;
}

void PlatformRegisterDirectSoundModule() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(DirectSoundCreate),
      KY_MODULE_ENTRY(DirectSoundEnumerateA),
  };
  PlatformRegisterModule("dsound.dll", entries, sizeof(entries) / sizeof(entries[0]));
}

void PlatformRegisterDirectSoundClasses() {
  // Both class IDs make the same object, which answers only to IUnknown and IDirectSound.
  PlatformRegisterComClass(CLSID_DirectSound, CreateDirectSoundObject);
  PlatformRegisterComClass(CLSID_DirectSound8, CreateDirectSoundObject);
}

// ---- test controls ------------------------------------------------------------------------------

void DSoundTestSetFaults(const DSoundTestFaults& faults) {
  std::lock_guard<std::mutex> g(g_faultLock);
  g_faults = faults;
  // Restarting the count makes secondaryBuffersBeforeFailure count from this call, not from
  // program start.
  g_secondaryCreated = 0;
}
DSoundTestFaults DSoundTestGetFaults() { return Faults(); }
void DSoundTestSetManualClock(bool manual) { dsout::SetManualClock(manual); }
std::vector<int16_t> DSoundTestRender(int frames) { return dsout::RenderFrames(frames); }
// Counts existing secondary buffers, playing or not; DSoundTestPlayingCount asks the mixer for the
// playing ones.
int DSoundTestBufferCount() { return g_bufferCount.load(); }
int DSoundTestPlayingCount() {
  auto lock = dsmix::GlobalMixer().Lock();
  return (int)dsmix::GlobalMixer().PlayingVoiceCount();
}
const char* DSoundTestOutputKind() {
  switch (dsout::CurrentKind()) {
    case dsout::Kind::Sdl: return "sdl";
    case dsout::Kind::Dummy: return "dummy";
    case dsout::Kind::File: return "file";
    default: return "none";
  }
}
uint32_t DSoundTestSdlDevice() { return dsout::SdlDevice(); }
// Clears the faults and the manual clock only. Existing buffers stay alive and still count in
// DSoundTestBufferCount.
void DSoundTestReset() {
  DSoundTestSetFaults(DSoundTestFaults{});
  dsout::SetManualClock(false);
}
