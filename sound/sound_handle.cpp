// Sound handles: loading memory sounds (and handing streams to sound/stream_sound.cpp),
// playing, stopping and timing them, their output buffers and the delete callback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/async.h"
#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "file/path.h"
#include "frame/frame.h"
#include "platform/win/kernel32.h"
#include "sound/sound_system.h"

// Loads memory sounds and starts, stops, times and frees them, passing sounds marked as streams on
// to the stream functions. A load makes a handle, decodes the file to PCM and copies that into one
// or more DirectSound buffers; a sound too long for memory, or whose buffers cannot be made,
// becomes a stream instead. Play calls rotate through a record's buffers, so starts of one sound
// can overlap. The volume, pan and frequency setters here only store values in the record, and the
// next start of a memory sound applies them. An asynchronous load runs the same core on a load
// thread, but the buffers are still created on the main thread.
#define SH_ALLOC(size) MemAlloc((size), __FILE__, __LINE__)

namespace {

// Memory sound buffers: first try, second try; stream rings (software-buffer flag: the LOCSOFTWARE
// forms).
DWORD MemoryFlagsFirst() { return SndSettings().softwareBuffers ? 0x80E8 : 0x80E2; }
// Same masks as the first try with bits 0x8000 and 0x20 cleared: 0x80E2 becomes 0xC2, 0x80E8
// becomes 0xC8.
DWORD MemoryFlagsSecond() { return SndSettings().softwareBuffers ? 0xC8 : 0xC2; }
DWORD RingFlags() { return SndSettings().softwareBuffers ? 0x180E8 : 0x180E2; }

// On success the caller owns the block and must MemFree it. On failure the file is closed and
// neither output is written.
int ReadWholeFile(const char* path, void** image, int* size) {
  FileHandle f = FileOpen(path, 0, 1, 0);
  if (!f) {
    LogWriteFormat("右記のファイルのオープンに失敗しました：%s", path);
    return -1;
  }
  FileSeek(f, 0, SEEK_END);
  const int length = FileTell(f);
  FileSeek(f, 0, SEEK_SET);
  // A negative length takes the same failure path as a failed allocation. An empty file still gets
  // a one-byte block, so it succeeds here with size 0 and is left to the decoder to refuse.
  void* block = length >= 0 ? SH_ALLOC(std::max(length, 1)) : nullptr;
  if (!block) {
    LogWriteFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    FileClose(f);
    return -1;
  }
  const size_t got = FileRead(block, 1, (size_t)length, f);
  FileClose(f);
  *image = block;
  *size = (int)got;  // what the file really gave
  return 0;
}

// Reads the play cursor of the current buffer, moves to the next buffer and readies it.
// 1: that buffer is sounding and from-the-top is 0 (nothing done).
int PrepareNextBuffer(SoundRecord* r, int fromTheTop) {
  // Stays 0 when the current buffer was never created, so the next one then starts at the
  // beginning.
  DWORD carry = 0;
  if (r->buffers[r->currentBuffer].created) SoundBufferGetPosition(&r->buffers[r->currentBuffer], &carry, nullptr);
  // Round robin: with three buffers the index goes 0, 1, 2, 0. With one buffer it stays at 0, so
  // the buffer readied is the one just read.
  r->currentBuffer = r->currentBuffer + 1 >= r->bufferCount ? 0 : r->currentBuffer + 1;
  SoundBuffer* b = &r->buffers[r->currentBuffer];
  if (!b->created) return -1;
  DWORD status = 0;
  if (SoundBufferGetStatus(b, &status) != 0) return -1;
  if (status & DSBSTATUS_PLAYING) {
    if (!fromTheTop) return 1;
    SoundBufferStop(b);
  }
  // Without from-the-top, the next buffer goes on at the byte where the previous one stood. That
  // works because the buffers of a sound hold the same PCM in the same format.
  SoundBufferSetPosition(b, fromTheTop ? 0 : (int)carry);
  // Comes after the early return for a sounding buffer, so pending one-shot values are not used up
  // by a call that starts nothing.
  ApplySoundParameters(r, b);
  return 0;
}

}  // namespace

// A one-shot value replaces the lasting one for a single start and is then dropped. Volume, pan
// and frequency each have their own flag, so one can be overridden while the others keep the
// record's values.
void ApplySoundParameters(SoundRecord* r, SoundBuffer* b) {
  if (r->oneShotVolumeSet) {
    SoundBufferSetVolume(b, r->oneShotVolume);
    r->oneShotVolumeSet = 0;
  } else {
    SoundBufferSetVolume(b, r->volume);
  }
  if (r->oneShotPanSet) {
    SoundBufferSetPan(b, r->oneShotPan);
    r->oneShotPanSet = 0;
  } else {
    SoundBufferSetPan(b, r->pan);
  }
  if (r->oneShotFrequencySet) {
    SoundBufferSetFrequency(b, r->oneShotFrequency);
    r->oneShotFrequencySet = 0;
  } else {
    SoundBufferSetFrequency(b, r->frequency);
  }
}

// Builds the record's buffers but puts no samples in them. A sourceHandle of -1 means no source;
// otherwise size and format come from that sound, though format must still point to a valid
// structure because it is copied first.
int CreateSoundBuffers(int sourceHandle, const WAVEFORMATEX* format, int size, int streamFlag, int count, int handle,
                       int accept) {
  if (!Snd().directSound) return -1;
  SoundRecord* r = SoundLookup(handle, accept != 0);
  if (!r) return -1;
  SoundRecord* source = nullptr;
  WAVEFORMATEX f = *format;
  if (sourceHandle != -1) {
    source = SoundLookup(sourceHandle);
    // Only a memory sound can be duplicated, and only into another memory sound.
    if (!source || source->streamFlag || streamFlag) return -1;
    size = source->dataSize;
    f = source->format;
  }
  if (streamFlag) {
    DSBUFFERDESC d{};
    d.dwSize = DSBUFFERDESC_SIZE_32BIT;
    d.dwFlags = RingFlags();
    const int a = f.nBlockAlign;
    // One second of PCM, rounded up to whole blocks so that no sample frame is split at the ring's
    // end. With a block of 4 bytes and 176401 bytes per second, (176401 + 3) / 4 = 44101 blocks,
    // giving 176404 bytes.
    d.dwBufferBytes = (DWORD)(a * ((f.nAvgBytesPerSec + a - 1) / a));
    d.lpwfxFormat = &f;
    if (SoundBufferCreate(&r->buffers[0], &d) != 0) ExitWithError("ストリーム風サウンドバッファの作成に失敗しました");
    r->bufferCount = 1;
  } else {
    int made = 0;
    for (int i = 0; i < count; ++i) {
      // Only the first buffer of a sound without a source is created outright. The others are
      // duplicates, which in DirectSound share the original's sample memory.
      bool create = i == 0 && !source;
      if (!create) {
        SoundBuffer* from = source ? &source->buffers[0] : &r->buffers[0];
        if (SoundBufferDuplicate(&r->buffers[i], from) == 0) {
          ++made;
          continue;
        }
        if (i == 0 && source) {
          // If the source cannot be duplicated for the first buffer, a new one of the source's
          // size and format is created below.
          create = true;
        } else {
          // Reached only with i above 0, so at least one buffer exists. bufferCount then ends up
          // smaller than the count asked for.
          break;  // the buffers made so far are enough
        }
      }
      DSBUFFERDESC d{};
      d.dwSize = DSBUFFERDESC_SIZE_32BIT;
      d.dwFlags = MemoryFlagsFirst();
      d.dwBufferBytes = (DWORD)size;
      d.lpwfxFormat = &f;
      if (SoundBufferCreate(&r->buffers[i], &d) != 0) {
        d.dwFlags = MemoryFlagsSecond();
        if (SoundBufferCreate(&r->buffers[i], &d) != 0) {
          for (int k = made - 1; k >= 0; --k) SoundBufferRelease(&r->buffers[k]);
          LogWrite("DirectSoundBuffer の作成に失敗しました\n");
          return -1;
        }
      }
      ++made;
    }
    r->bufferCount = made;
  }
  r->streamFlag = streamFlag;
  // The node sits in the record, so adding it twice would corrupt the list; the flag keeps a
  // second call for the same record from doing so.
  if (streamFlag && !r->streamListed) {
    HandleListAdd(&Snd().streamHead, &r->streamNode, handle, r);
    r->streamListed = 1;
  }
  return 0;
}

// Takes one of two routes: a nonzero streamKind hands the image to the stream loader, otherwise it
// is decoded completely and copied into buffers. The caller keeps ownership of the image and frees
// it.
int CreateMemorySound(SoundCreateSettings* settings, int handle, const void* image, int size, int count, int shared,
                      int inLoadThread) {
  if (!Snd().directSound || count > SOUND_MAX_BUFFERS) return -1;
  if (settings->streamKind != 0) {
    const int kind = settings->streamKind == 3 ? 2 : settings->streamKind;
    if (LoadStreamSoundMemory(settings, image, size, 0, handle, kind, shared, inLoadThread) != 0) return -1;
    StartStreamPlayback(handle, inLoadThread);
    return 0;
  }
  MemStream* ms = MemStreamOpen(image, (size_t)size);
  SoundConverter conv{};
  if (!ms || ConverterOpen(ConverterSettingsOf(*settings), MakeMemStreamData(ms), &conv) != 0) {
    LogWriteFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    if (ms) MemStreamClose(reinterpret_cast<FileHandle>(ms));
    return -1;
  }
  WAVEFORMATEX format{};
  void* pcm = nullptr;
  int pcmSize = 0;
  if (ConverterDecodeAll(&conv, &format, &pcm, &pcmSize) != 0) {
    LogWriteFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
    ConverterClose(&conv);
    MemStreamClose(reinterpret_cast<FileHandle>(ms));
    return -1;
  }
  // The converter reads through the memory stream, so it is closed first.
  ConverterClose(&conv);
  MemStreamClose(reinterpret_cast<FileHandle>(ms));

  if (pcmSize == 0) {
    // Nothing decoded: no buffer can hold zero bytes, and a stream of nothing plays nothing.
    MemFree(pcm);
    LogWriteFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    return -1;
  }
  // The buffers are made on the main thread (at once when this is it): a load thread asks it
  // and waits, so that every DirectSound buffer of a sound comes from the thread that plays,
  // pauses and releases it.
  if (pcmSize / (int)format.nAvgBytesPerSec > SOUND_MEMORY_MAX_SECONDS ||
      AsyncRunOnMainThread([&] { return CreateSoundBuffers(-1, &format, pcmSize, 0, count, handle, inLoadThread); }) !=
          0) {
    // The fall-back to a stream decodes again from the image, so the PCM is not needed. The length
    // test divides to whole seconds, so a sound a fraction over the limit still counts as fitting.
    // The caller's settings are changed to kind 2 as well.
    MemFree(pcm);
    settings->streamKind = 2;
    if (LoadStreamSoundMemory(settings, image, size, 0, handle, 2, shared, inLoadThread) != 0) return -1;
    StartStreamPlayback(handle, inLoadThread);
    return 0;
  }
  // Looked up only after the wait for the main thread, and null if the handle no longer resolves
  // by then.
  SoundRecord* r = SoundLookup(handle, inLoadThread != 0);
  if (!r) {
    MemFree(pcm);
    return -1;
  }
  r->frequency = (int)format.nSamplesPerSec;
  // The count lives outside the record so that several records can point to the same PCM;
  // SoundDeleteCallback frees both when it reaches 0.
  r->dataReferenceCount = static_cast<int*>(SH_ALLOC(sizeof(int)));
  if (!r->dataReferenceCount) {
    LogWriteFormat("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    MemFree(pcm);
    return -1;
  }
  r->format = format;
  // From here the record owns the PCM. Earlier failures free it themselves, later ones must leave
  // it to SoundDeleteCallback or it would be freed twice.
  r->pcm = pcm;
  r->dataSize = pcmSize;
  *r->dataReferenceCount = 1;
  for (int i = 0; i < r->bufferCount; ++i) {
    void *r1, *r2;
    DWORD l1, l2;
    if (SoundBufferLock(&r->buffers[i], 0, pcmSize, &r1, &l1, &r2, &l2) != 0) return LogWrite("サウンドデータの転送に失敗しました_1");
    std::memcpy(r1, pcm, l1);
    // A DirectSound lock can return two regions when the range wraps; the second continues in the
    // PCM where the first ended, at l1.
    if (r2) std::memcpy(r2, static_cast<uint8_t*>(pcm) + l1, l2);
    if (SoundBufferUnlock(&r->buffers[i], r1, l1, r2, l2) != 0) return LogWrite("サウンドデータの転送に失敗しました_2");
  }
  return 0;
}

// Common to direct and queued loads; inLoadThread tells the two apart and is passed down to the
// record lookups. The caller deletes the handle on failure.
int LoadSoundCore(SoundCreateSettings* settings, const char* path, int count, int shared, int handle,
                  int inLoadThread) {
  if (!Snd().directSound) return -1;
  if (count > SOUND_MAX_BUFFERS) count = SOUND_MAX_BUFFERS;
  if (count < 1) count = 1;  // a sound with no buffer could never play
  if (settings->streamKind != 0) {
    if (LoadStreamSoundFile(settings, path, 0, handle, settings->streamKind, shared, inLoadThread) != 0) return -1;
    StartStreamPlayback(handle, inLoadThread);
    return 0;
  }
  void* image = nullptr;
  int size = 0;
  if (ReadWholeFile(path, &image, &size) != 0) {
    LogWriteFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  // DirectSound is tested again because the file read may have taken long. The shared handle is
  // not passed on: -1 goes in its place, also for a sound that falls back to a stream.
  if (!Snd().directSound || CreateMemorySound(settings, handle, image, size, count, -1, inLoadThread) != 0) {
    LogWriteFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
    MemFree(image);
    return -1;
  }
  MemFree(image);
  return 0;
}

// The cast needs the HandleHeader to be the first member of SoundRecord. Streams have their own
// clean-up; for memory sounds, buffers are stopped, then released, and the PCM goes only with its
// last reference.
int SoundDeleteCallback(HandleHeader* h) {
  SoundRecord* r = reinterpret_cast<SoundRecord*>(h);
  if (r->streamFlag) {
    StopStreamSound(h->handle);
    return DeleteStreamSoundData(r);
  }
  if (r->buffers[0].created) StopSoundHandle(h->handle);
  for (int i = 0; i < r->bufferCount; ++i) SoundBufferRelease(&r->buffers[i]);
  if (r->dataReferenceCount && --*r->dataReferenceCount == 0) {
    MemFree(r->pcm);
    MemFree(r->dataReferenceCount);
  }
  r->pcm = nullptr;
  r->dataReferenceCount = nullptr;
  return 0;
}

namespace {

// A queued LoadSoundMemBase on its load thread, with the settings, path, buffer count and
// shared handle of the moment of the call.
void LoadSoundRequest(AsyncLoadRequest* request) {
  // The reads must follow the order in which LoadSoundMemBase queues the values: settings block,
  // path, buffer count, shared handle.
  AsyncLoadReader r(request);
  const int handle = r.Handle();
  int length = 0;
  const void* block = r.Block(&length);
  SoundCreateSettings settings;
  // Defaults are filled in first, so a block of unexpected length leaves usable settings rather
  // than uninitialised ones.
  GetDefaultSoundSettings(&settings);
  if (length == static_cast<int>(sizeof settings)) std::memcpy(&settings, block, sizeof settings);
  const char* path = r.String();
  const int count = r.Int();
  const int shared = r.Int();
  AsyncLoadFinish(SoundTable(), handle, LoadSoundCore(&settings, path, count, shared, handle, 1) != 0 ? -1 : 0);
}

}  // namespace

// ---- public functions ---------------------------------------------------------------------------------

int GetDefaultSoundSettings(SoundCreateSettings* settings) {
  if (!settings) return -1;
  const SoundSettings& s = SndSettings();
  settings->streamKind = s.defaultStreamKind;
  settings->decoderDisableFlags = s.defaultDecoderDisableFlags;
  settings->oggBytesPerSample = s.defaultOggBytesPerSample;
  settings->movieAudioReader = s.defaultMovieAudioReader;
  return 0;
}

// The handle is created before anything is loaded. A queued load returns it at once, before the
// sound is ready; a direct load returns it only after success and deletes it on failure.
int LoadSoundMemBase(SoundCreateSettings* settings, const char* fileName, int bufferCount, int sharedBufferHandle,
                     int useAsync, int inLoadThread) {
  if (!SoundSystemUp() || !fileName) return -1;
  SoundCreateSettings defaults;
  if (!settings) {
    GetDefaultSoundSettings(&defaults);
    settings = &defaults;
  }
  const int handle = HandleCreate(SoundTable());
  if (handle < 0) return -1;
  // A call already made on a load thread is carried out directly instead of being queued again.
  if (useAsync && !inLoadThread && CurrentLoadThreadSlot() < 0) {
    char full[1024];
    // Resolved now, so a change of the current directory before the load runs cannot redirect it.
    // If that fails, the name is used as given.
    if (GetFullPath(fileName, full, nullptr, sizeof full) < 0) std::snprintf(full, sizeof full, "%s", fileName);
    return AsyncLoadQueue(SoundTable(), handle, "LoadSoundMemBase", LoadSoundRequest, [&](AsyncLoadArgs& a) {
             a.Block(settings, static_cast<int>(sizeof *settings));
             a.String(full);
             a.Int(bufferCount);
             a.Int(sharedBufferHandle);
           }) < 0
               ? -1
               : handle;
  }
  if (LoadSoundCore(settings, fileName, bufferCount, sharedBufferHandle, handle, inLoadThread) != 0) {
    HandleDelete(SoundTable(), handle);
    return -1;
  }
  return handle;
}

// Memory sounds start on the next buffer in turn. KY_PLAYTYPE_NORMAL blocks until the sound ends,
// other types return right after the start.
int PlaySoundHandle(int handle, int playType, int fromTheTop) {
  if (!SoundSystemUp()) return -1;
  if (!IsMainWindowActive()) WaitWhileInactive();
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  if (r->streamFlag) return PlayStreamSound(handle, playType, fromTheTop);
  const int prepared = PrepareNextBuffer(r, fromTheTop);
  // The buffer is already sounding and no restart was asked for, so this counts as success and
  // returns without waiting, even for KY_PLAYTYPE_NORMAL.
  if (prepared == 1) return 0;
  if (prepared != 0) return -1;
  if (SoundBufferPlay(&r->buffers[r->currentBuffer], playType == KY_PLAYTYPE_LOOP ? 1 : 0) != 0) return -1;
  if (playType == KY_PLAYTYPE_NORMAL) {
    for (;;) {
      // Messages are pumped so the window keeps responding. The comparison with 1 also ends the
      // wait on -1, for instance when the handle was deleted meanwhile.
      if (PumpMessages() != 0 || CheckSoundHandlePlaying(handle) != 1) break;
      Sleep(1);
    }
  }
  return 0;
}

// Goes through all the buffers, not just the current one, because overlapping starts may be
// sounding in several.
int StopSoundHandle(int handle) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  if (r->streamFlag) return StopStreamSound(handle);
  for (int i = 0; i < r->bufferCount; ++i) {
    r->pauseSaved[i] = r->wasPlaying[i] = 0;
    DWORD status = 0;
    if (SoundBufferGetStatus(&r->buffers[i], &status) != 0) return -1;
    if (status & DSBSTATUS_PLAYING) SoundBufferStop(&r->buffers[i]);
  }
  return 0;
}

// 1 while at least one buffer sounds, 0 when none does, -1 for a bad handle. A buffer whose status
// cannot be read counts as silent.
int CheckSoundHandlePlaying(int handle) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  if (r->streamFlag) return IsStreamSoundPlaying(handle);
  for (int i = 0; i < r->bufferCount; ++i) {
    DWORD status = 0;
    if (SoundBufferGetStatus(&r->buffers[i], &status) == 0 && (status & DSBSTATUS_PLAYING)) return 1;
  }
  return 0;
}

int GetSoundLengthTime(int handle) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r || r->format.nBlockAlign == 0) return -1;
  // A memory sound's byte size is divided by the block size: 176400 bytes at 4 bytes per frame are
  // 44100 frames, or 1000 ms at 44100 Hz. For streams totalLength is already in frames.
  const int64_t frames = r->streamFlag ? r->totalLength : r->dataSize / r->format.nBlockAlign;
  return FramesToMilliseconds(frames, (int)r->format.nSamplesPerSec);
}

// Reports the buffer started last; older overlapping starts are ignored. A play cursor at byte
// 88200 with 4-byte frames is frame 22050, or 500 ms at 44100 Hz.
int GetSoundHandleTime(int handle) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  if (r->streamFlag) return GetStreamSoundTime(handle);
  SoundBuffer* b = &r->buffers[r->currentBuffer];
  if (!b->created || r->format.nBlockAlign == 0) return 0;
  DWORD play = 0;
  SoundBufferGetPosition(b, &play, nullptr);
  return FramesToMilliseconds(play / r->format.nBlockAlign, (int)r->format.nSamplesPerSec);
}

int DeleteSoundHandle(int handle) {
  if (!SoundSystemUp()) return -1;
  return HandleDelete(SoundTable(), handle);
}

// Out-of-range values are clamped, not refused. For a memory sound the new volume reaches a buffer
// at the next start, so one already sounding is not changed by this call.
int SetSoundHandleVolume(int handle, int volume) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  r->volume = std::clamp(volume, DSBVOLUME_MIN, DSBVOLUME_MAX);
  return 0;
}

int SetSoundHandlePan(int handle, int pan) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  r->pan = std::clamp(pan, DSBPAN_LEFT, DSBPAN_RIGHT);
  return 0;
}

// Unlike volume and pan, a value out of range is refused and the old one kept. 0 is let through
// because DirectSound takes it as the buffer's original rate.
int SetSoundHandleFrequency(int handle, int frequency) {
  if (!SoundSystemUp()) return -1;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  if (frequency != 0 && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX)) return -1;
  r->frequency = frequency;
  return 0;
}
