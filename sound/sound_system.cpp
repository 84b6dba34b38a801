// The sound system: DirectSound start-up and termination, the device report, the silent
// buffer, the sound thread, the output buffer operations, pausing with the window, music.
#include "sound/sound_system.h"

#include <cstring>

#include "core/log.h"
#include "core/memory.h"
#include "frame/frame.h"
#include "platform/win/kernel32.h"
#include "platform/win/modules.h"
#include "platform/win/ole32.h"
#include "platform/win/user32.h"

namespace {
// The one state object, which the sound thread also reads. initialised and threadStop are atomic
// because they are tested outside the locks; the lists and handle records are walked under the
// lock of their handle type.
SoundSystemState g_state;
SoundSettings g_settings;
}  // namespace

SoundSystemState& Snd() { return g_state; }
SoundSettings& SndSettings() { return g_settings; }
HandleTypeTable* SoundTable() { return HandleTableOf(HANDLETYPE_SOUND); }
HandleTypeTable* SoftSoundTable() { return HandleTableOf(HANDLETYPE_SOFTSOUND); }
HandleTypeTable* MusicTable() { return HandleTableOf(HANDLETYPE_MUSIC); }
CRITICAL_SECTION* SoundLock() { return &SoundTable()->lock; }
CRITICAL_SECTION* SoftSoundLock() { return &SoftSoundTable()->lock; }
SoundLockScope::SoundLockScope() { EnterCriticalSection(SoundLock()); }
SoundLockScope::~SoundLockScope() { LeaveCriticalSection(SoundLock()); }

// Both tests are needed: InitializeSound has the DirectSound object well before it sets
// initialised, and TerminateSound releases the object before it clears initialised.
bool SoundSystemUp() { return g_state.initialised.load() != 0 && g_state.directSound != nullptr; }

SoundRecord* SoundLookup(int handle, bool acceptLoading) {
  HandleTypeTable* t = SoundTable();
  // Before start-up and after termination the type is not registered, so any handle gives null
  // instead of reaching the lookup.
  if (!t->initialised) return nullptr;
  return reinterpret_cast<SoundRecord*>(HandleLookup(t, handle, acceptLoading));
}

int FramesToMilliseconds(int64_t frames, int rate) {
  if (rate <= 0) return 0;
  // The product needs 64 bits: 3000000 frames at 44100 Hz make 3000000000 before the division,
  // which is too much for an int, and then 68027 ms, rounded down. A rate of 0 or less has given 0
  // above.
  return (int)(frames * 1000 / rate);
}

SoundConverterSettings ConverterSettingsOf(const SoundCreateSettings& s) {
  // The values are matched to the members by position, so their order here must follow the
  // structure's declaration.
  return SoundConverterSettings{s.decoderDisableFlags, s.oggBytesPerSample, s.movieAudioReader};
}

// ---- output buffer operations ----------------------------------------------------------------------

int SoundBufferCreate(SoundBuffer* b, const DSBUFFERDESC* d) {
  // A buffer already created is refused, since overwriting its pointer would lose the DirectSound
  // reference. Records must therefore start out zeroed or released.
  if (b->created || !g_state.directSound) return -1;
  if (g_state.directSound->CreateSoundBuffer(d, &b->buffer, nullptr) != DS_OK) {
    // Keeps the rule that a buffer with created at 0 has no interface pointer.
    b->buffer = nullptr;
    return -1;
  }
  // The format is copied, so the caller's structure may be a local one. A description without a
  // format leaves the old value in place.
  if (d->lpwfxFormat) std::memcpy(&b->format, d->lpwfxFormat, sizeof b->format);
  b->created = 1;
  return 0;
}

// Makes a second buffer that shares the source's sample memory but has its own position and play
// state. Writing into one therefore changes what the other plays. The format is taken from the
// source, as there is no description to read it from.
int SoundBufferDuplicate(SoundBuffer* b, SoundBuffer* source) {
  if (b->created || !source->created || !g_state.directSound) return -1;
  if (g_state.directSound->DuplicateSoundBuffer(source->buffer, &b->buffer) != DS_OK) {
    b->buffer = nullptr;
    return -1;
  }
  b->format = source->format;
  b->created = 1;
  return 0;
}

int SoundBufferRelease(SoundBuffer* b) {
  // Releasing a buffer that does not exist only returns -1, so clean-up code such as
  // SoftSoundDeleteCallback can call this without a test.
  if (!b->created) return -1;
  if (b->buffer) b->buffer->Release();
  b->buffer = nullptr;
  b->created = 0;
  return 0;
}

// Starts from the buffer's current position and does not rewind, which is why the pause functions
// can resume a stopped buffer with this same call.
int SoundBufferPlay(SoundBuffer* b, int loop) {
  if (!b->created) return -1;
  // Noted before Play is tried, so the flag is that of the last request even when DirectSound
  // refuses it.
  b->loop = loop;
  return b->buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0) == DS_OK ? 0 : -1;
}

int SoundBufferStop(SoundBuffer* b) {
  if (!b->created) return -1;
  return b->buffer->Stop() == DS_OK ? 0 : -1;
}

int SoundBufferGetStatus(SoundBuffer* b, DWORD* status) {
  if (!b->created) return -1;
  return b->buffer->GetStatus(status) == DS_OK ? 0 : -1;
}

// The range may run over the end of the ring and then comes back in two parts: 200 bytes from 900
// in a 1000-byte buffer give 100 bytes at r1 and 100 at r2. Without a wrap r2 is null. A
// successful lock must be followed by SoundBufferUnlock with the same pointers.
int SoundBufferLock(SoundBuffer* b, int start, int bytes, void** r1, DWORD* l1, void** r2, DWORD* l2) {
  if (!b->created) return -1;
  return b->buffer->Lock((DWORD)start, (DWORD)bytes, r1, l1, r2, l2, 0) == DS_OK ? 0 : -1;
}

int SoundBufferUnlock(SoundBuffer* b, void* r1, DWORD l1, void* r2, DWORD l2) {
  if (!b->created) return -1;
  return b->buffer->Unlock(r1, l1, r2, l2) == DS_OK ? 0 : -1;
}

int SoundBufferSetFrequency(SoundBuffer* b, int frequency) {
  if (!b->created) return -1;
  return b->buffer->SetFrequency((DWORD)frequency) == DS_OK ? 0 : -1;
}
int SoundBufferSetPan(SoundBuffer* b, int pan) {
  if (!b->created) return -1;
  return b->buffer->SetPan(pan) == DS_OK ? 0 : -1;
}
// The value goes to DirectSound unchanged, in hundredths of a decibel with 0 as full volume and
// negative values quieter, so any other scale must be converted before the call.
int SoundBufferSetVolume(SoundBuffer* b, int volume) {
  if (!b->created) return -1;
  return b->buffer->SetVolume(volume) == DS_OK ? 0 : -1;
}
int SoundBufferGetPosition(SoundBuffer* b, DWORD* play, DWORD* write) {
  if (!b->created) return -1;
  return b->buffer->GetCurrentPosition(play, write) == DS_OK ? 0 : -1;
}
// The position is in bytes, not in sample frames, and should fall on a frame boundary: frame 100
// of a 16-bit stereo buffer is byte 400.
int SoundBufferSetPosition(SoundBuffer* b, int bytes) {
  if (!b->created) return -1;
  return b->buffer->SetCurrentPosition((DWORD)bytes) == DS_OK ? 0 : -1;
}

// ---- handle type callbacks --------------------------------------------------------------------------

namespace {

// Gives a new record the values for which zero would be wrong: 0 would pass as a real handle
// owner, player or ring position, so -1 and SOUND_STREAM_FIRST_FILL mark them as not set.
int SoundCreateCallback(HandleHeader* h) {
  SoundRecord* r = reinterpret_cast<SoundRecord*>(h);
  r->volume = r->pan = r->frequency = 0;
  r->sourceCount = 0;
  r->sharedHandle = -1;
  r->currentPlayer = -1;
  r->writePosition = SOUND_STREAM_FIRST_FILL;
  r->refillBoundary = -1;
  return 0;
}

int MusicCreateCallback(HandleHeader* h) {
  reinterpret_cast<MusicRecord*>(h)->volume = 255;
  return 0;
}

// Gives 0 for a player and 1 for any other record, the reverse of what the name suggests in a
// truth test. It is passed to the first of the two HandleDeleteAll passes over the soft sounds;
// the second pass has no filter.
int IsPlayer(HandleHeader* h) { return reinterpret_cast<SoftSoundRecord*>(h)->kind == 1 ? 0 : 1; }

void ReleaseDirectSound() {
  if (g_state.directSound) g_state.directSound->Release();
  // The cleared pointer makes SoundSystemUp false and lets InitializeSound run again.
  g_state.directSound = nullptr;
}

const char* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

BOOL EnumerateCallback(GUID*, LPCSTR description, LPCSTR module, LPVOID) {
  // DirectSound also lists its default device, which has no driver module of its own, so missing
  // strings are printed as empty ones.
  LogWriteFormat("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
  // TRUE asks for the next device; FALSE would end the enumeration here.
  return TRUE;
}

// Writes the capabilities and the device list to the log and changes no sound state. It needs
// g_state.directSound, and a failure in it only costs log lines.
void DeviceReport() {
  LogIndent();
  // Zeroed first, so that if GetCaps fails the report shows zeros and NO instead of random values.
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  g_state.directSound->GetCaps(&caps);
  LogWrite("DirectSound デバイスを列挙します\n");
  LogIndent();
  HMODULE module = LoadLibraryA("DSOUND.DLL");
  if (!module) {
    LogWrite("DSOUND.DLL のロードに失敗しました\n");
  } else {
    auto enumerate = PlatformProcAs<HRESULT (*)(LPDSENUMCALLBACKA, LPVOID)>(GetProcAddress(module, "DirectSoundEnumerateA"));
    if (!enumerate) {
      FreeLibrary(module);
      // Cleared so that the FreeLibrary at the end does not free the module a second time.
      module = nullptr;
      LogWrite("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    } else {
      enumerate(EnumerateCallback, nullptr);
    }
  }
  LogUnindent();
  LogWriteFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.dwMaxSecondarySampleRate / 1000.0,
                 caps.dwMinSecondarySampleRate / 1000.0);
  LogWriteFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                 caps.dwFreeHwMemBytes / 1024.0);
  LogWrite("利用可能サンプリング精度\n");
  LogWriteFormat(" プライマリ １６bit = %s  ８bit = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                 OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
  LogWriteFormat(" セカンダリ １６bit = %s  ８bit = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                 OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
  LogWrite("利用可能チャンネル\n");
  LogWriteFormat(" プライマリ MONO = %s  STEREO = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                 OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
  LogWriteFormat(" セカンダリ MONO = %s  STEREO = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                 OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
  if (module) FreeLibrary(module);
  LogUnindent();
}

// Makes a short buffer of silence that loops until TerminateSound stops it. Its failure is logged
// and start-up goes on; silentCreated is then still 0, and termination leaves the buffer alone.
void CreateSilentBuffer() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 176400;
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE_32BIT;
  d.dwFlags = DSBCAPS_GLOBALFOCUS | (g_settings.softwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC);
  // 400 bytes are 100 frames of 4 bytes, a little over 2 ms at 44100 Hz.
  d.dwBufferBytes = 400;
  d.lpwfxFormat = &f;
  // SoundBufferCreate refuses a buffer marked as created, so the slot is cleared first.
  g_state.silent = SoundBuffer{};
  if (SoundBufferCreate(&g_state.silent, &d) != 0) {
    LogWrite("無音バッファの作成に失敗しました");
    return;
  }
  void *r1, *r2;
  DWORD l1, l2;
  if (SoundBufferLock(&g_state.silent, 0, 400, &r1, &l1, &r2, &l2) != 0) {
    LogWrite("無音バッファのロックに失敗しました");
    SoundBufferRelease(&g_state.silent);
    return;
  }
  // Zero is silence for 16-bit samples; 8-bit ones would need 128. The second region exists only
  // if the lock wrapped.
  std::memset(r1, 0, l1);
  if (r2) std::memset(r2, 0, l2);
  SoundBufferUnlock(&g_state.silent, r1, l1, r2, l2);
  SoundBufferPlay(&g_state.silent, 1);
  g_state.silentCreated = 1;
}

// Music mode 1 asks for DirectMusic; there is none on this platform, so the loader cannot be
// made and start-up goes on in mode 0, as the description's own fall-back has it.
bool DirectMusicAvailable() {
  LogWrite("DirectSound8 の初期化を行います\n");
  void* loader = nullptr;
  if (CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC, IID_IDirectMusicLoader8, &loader) != S_OK) {
    LogWrite("DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
    LogWrite("前バージョンでの初期化処理に移ります\n");
    return false;
  }
  // A loader without the performance and port objects behind it is of no use either.
  static_cast<IUnknown*>(loader)->Release();
  LogWrite("前バージョンでの初期化処理に移ります\n");
  return false;
}

}  // namespace

// ---- start-up and termination ---------------------------------------------------------------------

int InitializeSound() {
  if (g_state.initialised.load() || g_state.directSound) return -1;
  if (HandleTypeRegister(HANDLETYPE_SOUND, sizeof(SoundRecord), SoundCreateCallback, SoundDeleteCallback) != 0 ||
      HandleTypeRegister(HANDLETYPE_SOFTSOUND, sizeof(SoftSoundRecord), nullptr, SoftSoundDeleteCallback) != 0 ||
      HandleTypeRegister(HANDLETYPE_MUSIC, sizeof(MusicRecord), MusicCreateCallback, MusicDeleteCallback) != 0) {
    HandleTypeTerminate(SoundTable());
    HandleTypeTerminate(SoftSoundTable());
    HandleTypeTerminate(MusicTable());
    return -1;
  }
  SoundAcmLoad();

  if (g_settings.musicMode == 1 && !DirectMusicAvailable()) g_settings.musicMode = 0;

  // Undoes everything made so far and returns -1 for the caller to pass on. It does not touch the
  // silent buffer or the thread, since no step after the primary buffer's creation fails the
  // start-up. A null message means that the caller has already logged.
  auto fail = [](const char* message) {
    if (message) LogWrite(message);
    if (g_state.primary) g_state.primary->Release();
    g_state.primary = nullptr;
    ReleaseDirectSound();
    SoundAcmFree();
    HandleTypeTerminate(SoundTable());
    HandleTypeTerminate(SoftSoundTable());
    HandleTypeTerminate(MusicTable());
    return -1;
  };

  LogWrite("DirectSound の初期化を行います\n");
  LogWrite("DirectSound インターフェースの取得を行います....  ");
  if (CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                       reinterpret_cast<void**>(&g_state.directSound)) != S_OK) {
    g_state.directSound = nullptr;
    return fail("DirectSoundインターフェースの作成に失敗しました\n");
  }
  LogWrite("成功\n");
  LogWrite("引き続きインターフェースの初期化処理...  ");
  // An object made through CoCreateInstance must be initialised before any other method is used;
  // the null argument chooses the default device.
  const HRESULT hr = g_state.directSound->Initialize(nullptr);
  if (hr != DS_OK) {
    LogWrite("初期化に失敗しました\n");
    LogWriteFormat("エラーコード %x", (unsigned)hr);
    return fail(nullptr);
  }
  LogWrite("成功\n");
  // The priority level is what allows the SetFormat call on the primary buffer below. The desktop
  // window is used, so no window of the application needs to exist yet.
  if (g_state.directSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY) != DS_OK)
    return fail("DirectSoundの協調レベルの設定に失敗しました\n");
  // Size and format stay zero, as DirectSound requires for a primary buffer; the format is set
  // separately afterwards.
  DSBUFFERDESC pd{};
  pd.dwSize = DSBUFFERDESC_SIZE_32BIT;
  pd.dwFlags = DSBCAPS_PRIMARYBUFFER | (g_settings.softwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
  if (g_state.directSound->CreateSoundBuffer(&pd, &g_state.primary, nullptr) != DS_OK) {
    g_state.primary = nullptr;
    return fail("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
  }
  {
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    g_state.directSound->GetCaps(&caps);
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    // Takes the best the device reports, up to 44100 Hz: a 16-bit stereo device with a 48000 Hz
    // maximum gets 2 channels, 16 bits, 44100 Hz, 4 bytes per frame and 176400 bytes per second.
    f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    f.nSamplesPerSec = caps.dwMaxSecondarySampleRate >= 44100 ? 44100 : caps.dwMaxSecondarySampleRate;
    f.nBlockAlign = (WORD)(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    if (g_state.primary->SetFormat(&f) != DS_OK)
      LogWrite("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  }

  CreateSilentBuffer();

  g_settings.defaultStreamKind = 0;
  g_settings.defaultOggBytesPerSample = 2;
  // Both lists must be linked before the thread starts, because its updates and the pause
  // functions walk them.
  HandleListInit(&g_state.streamHead, &g_state.streamTail);
  HandleListInit(&g_state.playerHead, &g_state.playerTail);

  DeviceReport();

  // Set before the thread is made, since SoundThreadMain leaves its loop at once when it finds 0
  // here.
  g_state.initialised.store(1);
  HandleDeleteAll(SoundTable());
  HandleDeleteAll(SoftSoundTable(), IsPlayer);
  HandleDeleteAll(SoftSoundTable());

  // On a single processor no thread is made; g_state.thread stays null and TerminateSound skips
  // the wait.
  if (GetLogicalProcessorCount() > 1) {
    // An earlier run leaves 2 here, which would end the new thread before its first pass.
    g_state.threadStop.store(0);
    DWORD id = 0;
    // Created suspended so that the priority is in force before the thread runs its first line.
    g_state.thread = CreateThread(nullptr, 0, SoundThreadMain, nullptr, CREATE_SUSPENDED, &id);
    if (g_state.thread) {
      SetThreadPriority(g_state.thread, THREAD_PRIORITY_TIME_CRITICAL);
      ResumeThread(g_state.thread);
    }
  }
  LogWrite("DirectSound の初期化は正常に終了しました\n");
  return 0;
}

// Takes the system down in the reverse sense: first the thread, then the handles, then their
// types, and the device last. The thread must be gone before records are deleted, as it works on
// them. The buffers held by the records are released while DirectSound still exists.
int TerminateSound() {
  if (!g_state.initialised.load() || !g_state.directSound) return -1;
  if (g_state.thread) {
    // The thread is always waited for: while the pump still runs it is served, and once it
    // reports the end of the application the wait goes on without it.
    g_state.threadStop.store(1);
    bool pumping = true;
    // The thread answers the 1 by storing 2, which ends this loop.
    while (g_state.threadStop.load() == 1) {
      if (pumping && PumpMessages() != 0) pumping = false;
      Sleep(2);
    }
    // The thread stores 2 just before it returns, so it may still be running for a moment; only
    // this wait proves that it has ended.
    WaitForSingleObject(g_state.thread, INFINITE);
    CloseHandle(g_state.thread);
    g_state.thread = nullptr;
  }
  FinishSoundRecording();
  // initialised is still 1 here and the device is still held, so SoundSystemUp stays true for the
  // delete callbacks.
  HandleDeleteAll(SoundTable());
  HandleDeleteAll(SoftSoundTable(), IsPlayer);
  HandleDeleteAll(SoftSoundTable());
  HandleDeleteAll(MusicTable());
  HandleTypeTerminate(SoundTable());
  HandleTypeTerminate(SoftSoundTable());
  HandleTypeTerminate(MusicTable());
  if (g_state.primary) {
    g_state.primary->Stop();
    g_state.primary->Release();
    g_state.primary = nullptr;
  }
  if (g_state.silentCreated) {
    SoundBufferStop(&g_state.silent);
    SoundBufferRelease(&g_state.silent);
    g_state.silentCreated = 0;
  }
  ReleaseDirectSound();
  SoundAcmFree();
  LogWrite("DirectSound の終了処理は正常に終了しました\n");
  // Cleared only after everything is released, so InitializeSound refuses a new start until the
  // shut-down is complete.
  g_state.initialised.store(0);
  g_state.currentMusic = -1;
  g_state.currentMusicIsSound = 0;
  return 0;
}

// No recording of the output exists in this library; only its completion is part of the
// shut-down, and it finds nothing open.
int FinishSoundRecording() {
  // -1 here means only that nothing was open; TerminateSound ignores the result.
  if (!g_state.recordingOpen) return -1;
  g_state.recordingOpen = 0;
  return 0;
}

// Refreshes the streams and then the players about every 30 ms until a stop is requested. A
// request is noticed only after the current pass and its sleep.
DWORD SoundThreadMain(LPVOID) {
  while (g_state.threadStop.load() == 0 && g_state.initialised.load()) {
    {
      // The inner braces matter: they release the sound lock before the soft-sound lock is taken,
      // so this thread cannot deadlock with code that takes the two in another order.
      SoundLockScope lock;
      UpdateStreamSounds();
    }
    EnterCriticalSection(SoftSoundLock());
    UpdateSoftSoundPlayers();
    LeaveCriticalSection(SoftSoundLock());
    // Sleeps with neither lock held, so the application can get at the sounds between passes.
    Sleep(30);
  }
  g_state.threadStop.store(2);
  return 0;
}

// ---- pausing with the window ------------------------------------------------------------------------

int SetSoundsPaused(int paused) {
  if (!SoundSystemUp()) return -1;
  // Held for the whole walk, so that the sound thread cannot refresh a stream that is half paused
  // and the list cannot change under the loop.
  SoundLockScope lock;
  HandleTypeTable* t = SoundTable();
  // The head and tail are fixed nodes of the table without a sound of their own, so the walk
  // starts after one and stops at the other.
  for (HandleListNode* n = t->listHead.next; n && n != &t->listTail; n = n->next) {
    SoundRecord* r = static_cast<SoundRecord*>(n->record);
    for (int i = 0; i < SOUND_MAX_BUFFERS; ++i) {
      SoundBuffer* b = &r->buffers[i];
      if (!b->created || !b->buffer) continue;
      if (paused) {
        // A second pause must not save again: the buffer is stopped by then, so wasPlaying would
        // become 0 and the sound would never resume.
        if (r->pauseSaved[i]) continue;
        DWORD status = 0;
        if (SoundBufferGetStatus(b, &status) != 0) {
          // With the state unknown the buffer is marked as not saved, so it goes on as it is and
          // the resume leaves it alone.
          r->pauseSaved[i] = 0;
          continue;
        }
        r->pauseSaved[i] = 1;
        if (status & DSBSTATUS_PLAYING) {
          r->wasPlaying[i] = 1;
          SoundBufferStop(b);
        } else {
          r->wasPlaying[i] = 0;
        }
      } else {
        // Only buffers that this function stopped are started again, with their last loop flag.
        // One that was silent at the pause, or was made during it, stays as it is.
        if (r->pauseSaved[i] && r->wasPlaying[i]) SoundBufferPlay(b, b->loop);
        r->pauseSaved[i] = 0;
      }
    }
  }
  return 0;
}

// The same save and resume as in SetSoundsPaused, for the one buffer of each player, under the
// soft-sound lock.
int SetSoftSoundPlayersPaused(int paused) {
  if (!SoundSystemUp()) return -1;
  EnterCriticalSection(SoftSoundLock());
  for (HandleListNode* n = g_state.playerHead.next; n && n != &g_state.playerTail; n = n->next) {
    SoftSoundRecord* p = static_cast<SoftSoundRecord*>(n->record);
    SoundBuffer* b = &p->buffer;
    if (!b->created) continue;
    if (paused) {
      if (p->pauseSaved) continue;
      DWORD status = 0;
      if (SoundBufferGetStatus(b, &status) != 0) continue;
      p->pauseSaved = 1;
      p->wasPlaying = (status & DSBSTATUS_PLAYING) ? 1 : 0;
      if (p->wasPlaying) SoundBufferStop(b);
    } else {
      // A player must also be marked as started, a condition that the handle sounds do not have.
      if (p->started && p->pauseSaved && p->wasPlaying) SoundBufferPlay(b, b->loop);
      p->pauseSaved = 0;
    }
  }
  LeaveCriticalSection(SoftSoundLock());
  return 0;
}

int UpdateSoftSoundPlayers() {
  // Players are made by no function of this library; the list is empty.
  return 0;
}

int SoftSoundDeleteCallback(HandleHeader* h) {
  SoftSoundRecord* p = reinterpret_cast<SoftSoundRecord*>(h);
  // The kind decides what the record owns: a player has a queue, an output buffer and perhaps a
  // place in the player list, while any other record has only its PCM block.
  if (p->kind == 1) {
    MemFree(p->queue);
    p->queue = nullptr;
    SoundBufferRelease(&p->buffer);
    // The node is part of the record, so it has to leave the list before the record goes; the flag
    // prevents the removal of a node that was never linked.
    if (p->playerListed) HandleListRemove(&p->playerNode);
    p->playerListed = 0;
  } else {
    MemFree(p->pcm);
    p->pcm = nullptr;
  }
  return 0;
}

// ---- music ------------------------------------------------------------------------------------------
// MIDI through MCI has no loading function in this library, so no music handle ever plays;
// these keep the described state changes.

int MusicMciNotify() {
  if (g_state.mciLoop == 1) {
    g_state.mciPlaying = 0;  // no MCI device on this platform: nothing to play again
  } else if (g_state.mciPlaying == 1) {
    g_state.mciPlaying = 0;
  }
  return 0;
}

static int StopMusicHandle(int handle) {
  // An unknown handle returns -1 before any state is changed.
  MusicRecord* m = reinterpret_cast<MusicRecord*>(HandleLookup(MusicTable(), handle));
  if (!m) return -1;
  // When the current music is a sound handle, that sound is stopped and deleted, and the fields of
  // m stay as they were.
  if (g_state.currentMusicIsSound) {
    StopSoundHandle(g_state.currentMusic);
    DeleteSoundHandle(g_state.currentMusic);
    g_state.currentMusic = -1;
    g_state.currentMusicIsSound = 0;
    return 0;
  }
  // The loop flag is cleared first so that MusicMciNotify treats this as an end and not as a
  // repeat.
  g_state.mciLoop = 0;
  MusicMciNotify();
  m->playing = m->playRequested = 0;
  return 0;
}

// Stops the current music and also deletes its handle, so it cannot be played again. With no
// current music it returns 0 and does nothing.
int StopMusic() {
  if (g_state.currentMusic == -1) return 0;
  if (g_state.currentMusicIsSound) {
    StopSoundHandle(g_state.currentMusic);
    DeleteSoundHandle(g_state.currentMusic);
  } else if (MusicTable()->initialised) {
    // Stopping first clears the record's playing flag, so MusicDeleteCallback, run by the
    // deletion, does not stop it a second time.
    StopMusicHandle(g_state.currentMusic);
    HandleDelete(MusicTable(), g_state.currentMusic);
  }
  g_state.currentMusic = -1;
  g_state.currentMusicIsSound = 0;
  return 0;
}

int UpdateMusicState() { return 0; }  // music mode 1 (DirectMusic) never runs here

int MusicDeleteCallback(HandleHeader* h) {
  MusicRecord* m = reinterpret_cast<MusicRecord*>(h);
  // Done before the data is freed, so that nothing counts as playing from memory that is gone.
  if (m->playing) StopMusicHandle(m->header.handle);
  if (m->midiData) {
    // The MIDI image is overwritten with zeros before its memory is given back; midiSize must
    // still hold its length at this point.
    std::memset(m->midiData, 0, (size_t)m->midiSize);
    MemFree(m->midiData);
  }
  m->midiData = nullptr;
  m->midiSize = 0;
  return 0;
}
