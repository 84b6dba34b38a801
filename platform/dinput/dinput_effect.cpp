// Force-feedback effects of a controller: the constant force and the periodic sine. A
// controller with SDL haptic support plays them as haptic effects; one that can only rumble
// plays them on its motors (the constant force on the low-frequency motor, the sine on the
// high-frequency one, each at magnitude times gain); one with neither has no effects
// (CreateEffect fails with DIERR_DEVICENOTREG). Effects play only while their device is
// acquired exclusively, as in DirectInput.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/dinput/dinput_internal.h"
#include "platform/sdl_host.h"

namespace kydi {

// Plays effects through SDL and keeps their parameters and playing state. CreateEffectOn picks a
// haptic slot or the rumble motors for a new effect, and hapticId then decides which path
// SetParameters, Start and Stop take. Rumble-backed effects share two motors, so a change to a
// playing one goes through IssueRumble, which recomputes the request from the host's whole list.
// That list holds plain pointers without references: Release takes an effect out of it, and
// DetachEffects clears each effect's host, so an object the caller still holds outlives its
// device. The shared recursive lock lets these methods call one another.
struct EffectObject final : IDirectInputEffect {
  std::atomic<ULONG> references{1};
  EffectHost* host = nullptr;  // null once the device is gone
  GUID type{};
  bool constant = false;
  // Durations and periods are in microseconds, as DirectInput gives them, while SDL and NowMs
  // count milliseconds; hence the divisions by 1000 below.
  DWORD duration = INFINITE, gain = DI_FFNOMINALMAX;
  LONG magnitude = 0;  // constant: signed; sine: 0..10000
  DWORD period = 0;
  DIENVELOPE envelope{};
  bool hasEnvelope = false;
  // Negative while the effect has no haptic slot; it then plays on the motors.
  int hapticId = -1;
  bool playing = false;
  DWORD startedAt = 0;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDirectInputEffect) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDirectInputEffect*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override;

  HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
  HRESULT GetEffectGuid(LPGUID guid) override {
    if (!guid) return DIERR_INVALIDPARAM;
    *guid = type;
    return DI_OK;
  }
  HRESULT GetParameters(LPDIEFFECT effect, DWORD flags) override;
  HRESULT SetParameters(LPCDIEFFECT effect, DWORD flags) override;
  HRESULT Start(DWORD iterations, DWORD flags) override;
  HRESULT Stop() override;
  HRESULT GetEffectStatus(LPDWORD status) override;
  HRESULT Download() override { return host ? DI_OK : DIERR_NOTINITIALIZED; }
  // The haptic slot stays allocated, so a later Start still works.
  HRESULT Unload() override {
    Stop();
    return DI_OK;
  }

  // The unsigned difference stays right when the tick count wraps. A duration below one
  // millisecond counts as one: 500 microseconds divides to 0 and is raised to 1.
  bool Expired(DWORD now) const {
    return playing && duration != INFINITE && now - startedAt >= std::max<DWORD>(1, duration / 1000);
  }
  // Scales magnitude times gain to the motors' 0..65535. A motor has no direction, so the sign of
  // a constant force is dropped: magnitude -5000 at gain 5000 gives 2500, and 2500 * 65535 / 10000
  // is 16383.
  uint16_t Strength() const {
    const int64_t m = constant ? (magnitude < 0 ? -(int64_t)magnitude : magnitude) : magnitude;
    const int64_t s = std::min<int64_t>(m, DI_FFNOMINALMAX) * std::min<DWORD>(gain, DI_FFNOMINALMAX) / DI_FFNOMINALMAX;
    return (uint16_t)(s * 0xFFFF / DI_FFNOMINALMAX);
  }
};

namespace {

// SDL ends every rumble request after at most this long.
const Uint32 kMaxRumbleMs = 0xFFFF;

// Tries only once per device: a failure is remembered in hapticTried until DetachEffects resets
// it, so later effects go straight to the rumble check.
bool OpenHaptic(EffectHost* host) {
  if (!host->hapticTried) {
    host->hapticTried = true;
    if (host->joystick && SDL_JoystickIsHaptic(host->joystick) == 1) {
      host->hapticHeld = true;  // released with the device, started or not
      if (SdlHostAcquire(SDL_INIT_HAPTIC)) host->haptic = SDL_HapticOpenFromJoystick(host->joystick);
    }
  }
  return host->haptic != nullptr;
}

bool CanRumble(EffectHost* host) { return host->joystick && SDL_JoystickHasRumble(host->joystick); }

// The motors' request: the strongest playing effect of each kind.
void IssueRumble(EffectHost* host) {
  const DWORD now = NowMs();
  uint16_t low = 0, high = 0;
  for (EffectObject* e : host->effects) {
    if (e->hapticId >= 0) continue;
    // Ended effects are cleared here first; the remaining-time subtraction below relies on it.
    if (e->Expired(now)) e->playing = false;
    if (!e->playing) continue;
    (e->constant ? low : high) = std::max(e->constant ? low : high, e->Strength());
  }
  const bool on = low || high;
  // With the motors already quiet there is nothing to send; a request of zero goes out only to end
  // a running rumble.
  if (!on && !host->rumbleOn) return;
  // Each request lasts at most SDL's bound; an endless effect is renewed by RefreshEffects.
  Uint32 ms = kMaxRumbleMs;
  // The request must not outlast the effect that ends first. With 300 ms and 1000 ms left it asks
  // for 300 ms, and RefreshEffects then issues a new one for the effect that remains.
  for (EffectObject* e : host->effects) {
    if (e->hapticId >= 0 || !e->playing || e->duration == INFINITE) continue;
    // Cannot wrap below zero: a playing effect that has not expired has run for no longer than its
    // duration in milliseconds.
    const DWORD left = std::max<DWORD>(1, e->duration / 1000 - (now - e->startedAt));
    ms = std::min<Uint32>(ms, left);
  }
  SDL_JoystickRumble(host->joystick, low, high, on ? ms : 0);
  host->rumbleLow = low;
  host->rumbleHigh = high;
  host->rumbleOn = on;
  host->rumbleIssued = now;
}

// Translates the stored parameters into SDL's structure; used both to create a haptic effect and
// to update it.
SDL_HapticEffect HapticEffectOf(const EffectObject& e) {
  SDL_HapticEffect h;
  std::memset(&h, 0, sizeof h);
  const Uint32 length = e.duration == INFINITE ? SDL_HAPTIC_INFINITY : std::max<Uint32>(1, e.duration / 1000);
  // Maps -10000..10000 to SDL's signed 16-bit level, so 5000 becomes 16383.
  const int16_t level = (int16_t)std::clamp<int64_t>((int64_t)e.magnitude * 32767 / DI_FFNOMINALMAX, -32767, 32767);
  if (e.constant) {
    h.type = SDL_HAPTIC_CONSTANT;
    h.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    h.constant.direction.dir[0] = 1;
    h.constant.length = length;
    h.constant.level = level;
  } else {
    h.type = SDL_HAPTIC_SINE;
    h.periodic.direction.type = SDL_HAPTIC_CARTESIAN;
    h.periodic.direction.dir[0] = 1;
    h.periodic.length = length;
    // SDL holds the period in 16 bits of milliseconds, so it is kept within 1..65535; a period of
    // 0 becomes 1 ms.
    h.periodic.period = (Uint16)std::clamp<DWORD>(e.period / 1000, 1, 0xFFFF);
    h.periodic.magnitude = level;
    if (e.hasEnvelope) {
      h.periodic.attack_length = (Uint16)std::min<DWORD>(e.envelope.dwAttackTime / 1000, 0xFFFF);
      h.periodic.attack_level = (Uint16)std::min<DWORD>(e.envelope.dwAttackLevel * 0x7FFF / DI_FFNOMINALMAX, 0x7FFF);
      h.periodic.fade_length = (Uint16)std::min<DWORD>(e.envelope.dwFadeTime / 1000, 0xFFFF);
      h.periodic.fade_level = (Uint16)std::min<DWORD>(e.envelope.dwFadeLevel * 0x7FFF / DI_FFNOMINALMAX, 0x7FFF);
    }
  }
  return h;
}

}  // namespace

ULONG EffectObject::Release() {
  const ULONG left = --references;
  if (left == 0) {
    Guard g(Lock());
    if (host) {
      // Must run while host and the list entry are still in place: it ends the haptic run, or
      // recomputes the motors without this effect.
      Stop();
      if (hapticId >= 0 && host->haptic) SDL_HapticDestroyEffect(host->haptic, hapticId);
      auto& list = host->effects;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete this;
  }
  return left;
}

HRESULT EffectObject::GetParameters(LPDIEFFECT effect, DWORD flags) {
  // One DWORD less is accepted for the older structure, which ends before dwStartDelay.
  if (!effect || effect->dwSize < sizeof(DIEFFECT) - sizeof(DWORD)) return DIERR_INVALIDPARAM;
  Guard g(Lock());
  if (flags & DIEP_DURATION) effect->dwDuration = duration;
  if (flags & DIEP_GAIN) effect->dwGain = gain;
  if (flags & DIEP_TYPESPECIFICPARAMS) {
    if (constant) {
      if (effect->cbTypeSpecificParams < sizeof(DICONSTANTFORCE) || !effect->lpvTypeSpecificParams) return DIERR_INVALIDPARAM;
      static_cast<DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude = magnitude;
    } else {
      if (effect->cbTypeSpecificParams < sizeof(DIPERIODIC) || !effect->lpvTypeSpecificParams) return DIERR_INVALIDPARAM;
      // Offset and phase are not stored, so they read back as 0.
      DIPERIODIC* p = static_cast<DIPERIODIC*>(effect->lpvTypeSpecificParams);
      *p = DIPERIODIC{(DWORD)magnitude, 0, 0, period};
    }
  }
  return DI_OK;
}

// Stores the fields picked by flags, then passes them on: a haptic effect is updated in its slot,
// while a playing rumble effect has the motors recomputed.
HRESULT EffectObject::SetParameters(LPCDIEFFECT effect, DWORD flags) {
  if (!effect || effect->dwSize < sizeof(DIEFFECT) - sizeof(DWORD)) return DIERR_INVALIDPARAM;
  Guard g(Lock());
  if (!host) return DIERR_NOTINITIALIZED;
  if (flags & DIEP_TYPESPECIFICPARAMS) {
    if (constant) {
      if (effect->cbTypeSpecificParams != sizeof(DICONSTANTFORCE) || !effect->lpvTypeSpecificParams)
        return DIERR_INVALIDPARAM;
      magnitude = std::clamp<LONG>(static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude,
                                   -DI_FFNOMINALMAX, DI_FFNOMINALMAX);
    } else {
      if (effect->cbTypeSpecificParams != sizeof(DIPERIODIC) || !effect->lpvTypeSpecificParams) return DIERR_INVALIDPARAM;
      const DIPERIODIC* p = static_cast<const DIPERIODIC*>(effect->lpvTypeSpecificParams);
      magnitude = (LONG)std::min<DWORD>(p->dwMagnitude, DI_FFNOMINALMAX);
      period = p->dwPeriod;
    }
  }
  if (flags & DIEP_DURATION) duration = effect->dwDuration;
  if (flags & DIEP_GAIN) gain = std::min<DWORD>(effect->dwGain, DI_FFNOMINALMAX);
  if (flags & DIEP_ENVELOPE) {
    // The flag with a null pointer removes the envelope.
    hasEnvelope = effect->lpEnvelope != nullptr;
    if (hasEnvelope) {
      if (effect->lpEnvelope->dwSize != sizeof(DIENVELOPE)) return DIERR_INVALIDPARAM;
      envelope = *effect->lpEnvelope;
    }
  }
  if (hapticId >= 0 && host->haptic) {
    SDL_HapticEffect h = HapticEffectOf(*this);
    if (SDL_HapticUpdateEffect(host->haptic, hapticId, &h) != 0) return DIERR_GENERIC;
  }
  // Comes after the haptic update, so the run starts with the new values. Start issues the rumble
  // itself.
  if (flags & DIEP_START) return Start(1, 0);
  if (playing && hapticId < 0) IssueRumble(host);
  return DI_OK;
}

HRESULT EffectObject::Start(DWORD iterations, DWORD flags) {
  Guard g(Lock());
  if (!host) return DIERR_NOTINITIALIZED;
  // The device sets this flag, so an effect cannot start until the device is acquired exclusively.
  if (!host->exclusive) return DIERR_NOTEXCLUSIVEACQUIRED;
  if (flags & DIES_SOLO) {
    for (EffectObject* other : host->effects)
      if (other != this) other->Stop();
  }
  // Set before IssueRumble, which counts only playing effects.
  playing = true;
  startedAt = NowMs();
  if (hapticId >= 0) {
    const Uint32 runs = iterations == INFINITE ? SDL_HAPTIC_INFINITY : std::max<DWORD>(1, iterations);
    if (SDL_HapticRunEffect(host->haptic, hapticId, runs) != 0) {
      playing = false;
      return DIERR_GENERIC;
    }
    return DI_OK;
  }
  IssueRumble(host);
  return DI_OK;
}

HRESULT EffectObject::Stop() {
  Guard g(Lock());
  if (!host) return DIERR_NOTINITIALIZED;
  if (!playing) return DI_OK;
  playing = false;
  // For a rumble effect the motors are recomputed instead of switched off, since another effect
  // may still be using them.
  if (hapticId >= 0) SDL_HapticStopEffect(host->haptic, hapticId);
  else IssueRumble(host);
  return DI_OK;
}

HRESULT EffectObject::GetEffectStatus(LPDWORD status) {
  if (!status) return DIERR_INVALIDPARAM;
  Guard g(Lock());
  if (!host) return DIERR_NOTINITIALIZED;
  if (Expired(NowMs())) playing = false;
  // Where the device can report status, SDL's answer replaces the time-based guess.
  if (playing && hapticId >= 0 && host->haptic && (SDL_HapticQuery(host->haptic) & SDL_HAPTIC_STATUS))
    playing = SDL_HapticGetEffectStatus(host->haptic, hapticId) == 1;
  *status = playing ? DIEGES_PLAYING : 0;
  return DI_OK;
}

HRESULT CreateEffectOn(EffectHost* host, REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* out) {
  Guard g(Lock());
  const bool constant = effect == GUID_ConstantForce;
  if (!constant && effect != GUID_Sine) return DIERR_DEVICENOTREG;
  const bool haptic = OpenHaptic(host);
  const unsigned needed = constant ? SDL_HAPTIC_CONSTANT : SDL_HAPTIC_SINE;
  // A haptic device may offer one kind of force and not the other. The kind it lacks falls back to
  // the motors, so one controller can use both paths.
  const bool hapticFits = haptic && (SDL_HapticQuery(host->haptic) & needed);
  if (!hapticFits && !CanRumble(host)) return DIERR_DEVICENOTREG;
  EffectObject* e = new EffectObject;
  e->host = host;
  e->type = effect;
  e->constant = constant;
  if (parameters) {
    // The effect has no haptic slot, is not playing and is not listed yet, so this only checks and
    // stores values; nothing reaches SDL.
    const HRESULT r = e->SetParameters(parameters, DIEP_DURATION | DIEP_GAIN | DIEP_ENVELOPE | DIEP_TYPESPECIFICPARAMS);
    if (FAILED(r)) {
      e->host = nullptr;
      delete e;
      return r;
    }
  }
  if (hapticFits) {
    SDL_HapticEffect h = HapticEffectOf(*e);
    // Built from the stored values, so it has to follow SetParameters. A negative id means SDL
    // could not create the effect.
    e->hapticId = SDL_HapticNewEffect(host->haptic, &h);
    if (e->hapticId < 0) {
      e->host = nullptr;
      delete e;
      return DIERR_DEVICEFULL;
    }
  }
  host->effects.push_back(e);
  *out = e;
  return DI_OK;
}

void StopAllEffects(EffectHost* host) {
  Guard g(Lock());
  for (EffectObject* e : host->effects) {
    if (!e->playing) continue;
    e->playing = false;
    if (e->hapticId >= 0 && host->haptic) SDL_HapticStopEffect(host->haptic, e->hapticId);
  }
  // All effects are marked stopped by now, so this sends a single zero request.
  if (host->rumbleOn) IssueRumble(host);
}

void DetachEffects(EffectHost* host) {
  Guard g(Lock());
  // Needs the haptic device still open. The effects are destroyed next, then the device is closed,
  // and the subsystem is released last.
  StopAllEffects(host);
  for (EffectObject* e : host->effects) {
    if (e->hapticId >= 0 && host->haptic) SDL_HapticDestroyEffect(host->haptic, e->hapticId);
    e->hapticId = -1;
    // From here on the object's calls that need the device return DIERR_NOTINITIALIZED, and its
    // Release leaves the host alone.
    e->host = nullptr;
  }
  host->effects.clear();
  if (host->haptic) SDL_HapticClose(host->haptic);
  host->haptic = nullptr;
  if (host->hapticHeld) SdlHostRelease(SDL_INIT_HAPTIC);
  host->hapticTried = host->hapticHeld = false;
}

void RefreshEffects(EffectHost* host) {
  Guard g(Lock());
  if (!host->rumbleOn) return;
  // Ended effects come off the motors; an endless one is asked for again well before SDL's
  // bound of one request runs out.
  bool ended = false;
  const DWORD now = NowMs();
  for (EffectObject* e : host->effects)
    if (e->hapticId < 0 && e->Expired(now)) ended = true;
  // Half of SDL's bound is about 32.8 seconds, so calls must come more often than that for an
  // endless effect to run without a gap.
  if (ended || now - host->rumbleIssued > kMaxRumbleMs / 2) IssueRumble(host);
}

}  // namespace kydi
