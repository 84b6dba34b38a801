// Stream sounds: up to three sources decoded into a one-second ring while it plays, kept about
// 0.75 second ahead of the play cursor by the sound thread; looping, sharing a ring, timing.
//
// Let A be the block align, B the bytes per second and S the ring size (A x ceil(B / A)). The
// write position W is the next ring byte to write (SOUND_STREAM_FIRST_FILL before the first
// fill) and the refill boundary R lies 0.75 second behind it; a play cursor between R and W is
// "inside" the written zone. Every function here takes the sound lock (re-entrant).
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/async_load.h"
#include "core/log.h"
#include "core/memory.h"
#include "frame/frame.h"
#include "platform/win/kernel32.h"
#include "sound/sound_system.h"

#define SS_ALLOC(size) MemAlloc((size), __FILE__, __LINE__)

namespace {

// The ring a stream sound plays through: its own, or the one of the sound it shares. The ring's
// owner keeps its current player; another player is stopped only with force.
int ClaimStreamBuffer(int handle, SoundRecord* r, SoundBuffer** ring, bool force) {
  if (!r->streamFlag) {
    *ring = &r->buffers[0];
    return 0;
  }
  SoundRecord* owner = r;
  if (r->sharedHandle != -1) {
    owner = SoundLookup(r->sharedHandle, true);
    if (!owner) return -1;
  }
  if (owner->currentPlayer != -1 && owner->currentPlayer != handle) {
    if (!force) return -1;
    StopStreamSound(owner->currentPlayer);
  }
  owner->currentPlayer = handle;
  *ring = &owner->buffers[0];
  return 0;
}

bool Inside(int p, int r, int w) {
  if (r < w) return r <= p && p <= w;
  if (w < r) return p >= r || p <= w;
  return true;
}

void ResetPosition(SoundRecord* r) {
  r->listFinished = 0;
  r->sourcePosition = 0;
  r->playedBytes = 0;
  r->wrapPending = 0;
  r->repetitionsDone = 0;
  r->currentSource = 0;
  SetStreamingActive(r, 0);
}

int ReadPlayCursor(SoundBuffer* ring) {
  DWORD play = 0;
  if (SoundBufferGetPosition(ring, &play, nullptr) != 0) return 0;
  return (int)play;
}

int CopyConvertedData(LockedRegions* g, SoundConverter* c, int bytes) {
  struct Region {
    uint8_t* base;
    int* done;
    int* left;
  };
  const Region regions[2] = {{g->region1, &g->done1, &g->left1}, {g->region2, &g->done2, &g->left2}};
  int copied = 0;
  for (const Region& r : regions) {
    while (bytes > 0 && *r.left > 0) {
      const int n = std::min(bytes, *r.left);
      const int got = ConverterRead(c, r.base + *r.done, n);
      if (got <= 0) return copied;
      *r.done += got;
      *r.left -= got;
      bytes -= got;
      copied += got;
      if (got < n) return copied;
    }
  }
  return copied;
}

// Silence into the locked room (up to bytes): 0 for 16-bit and wider data, 127 for 8-bit.
void WriteSilence(LockedRegions* g, int bytes, int bits) {
  const int value = bits == 8 ? 127 : 0;
  int n = std::min(bytes, g->left1);
  std::memset(g->region1 + g->done1, value, (size_t)std::max(n, 0));
  g->done1 += n, g->left1 -= n, bytes -= n;
  n = std::min(bytes, g->left2);
  if (n > 0) {
    std::memset(g->region2 + g->done2, value, (size_t)n);
    g->done2 += n, g->left2 -= n;
  }
}

int RingWritePosition(const LockedRegions* g) { return g->left1 > 0 ? g->start + g->done1 : g->done2; }

// The current source gave no more data: play it again, go to the next, loop the list or end.
// -1 once the end has been reached.
int AdvanceStreamSource(SoundRecord* r, LockedRegions* g, int playCursor) {
  const int a = r->format.nBlockAlign;
  const int b = (int)r->format.nAvgBytesPerSec;
  r->repetitionsDone += 1;
  const int x = RingWritePosition(g);
  StreamSource* s = &r->sources[r->currentSource];
  if (s->repetitions == -1) {
    if (r->wrapPending) return 0;
    r->sourcePosition = r->restartBytes = s->loopStart * a;
    r->wrapPending = 1;
    r->wrapPosition = x;
    ConverterSeek(&s->converter, r->sourcePosition / a);
    return 0;
  }
  if (r->repetitionsDone <= s->repetitions) {
    r->sourcePosition = 0;
    ConverterSeek(&s->converter, 0);
    return 0;
  }
  if (r->currentSource == r->sourceCount - 1 && r->playType == KY_PLAYTYPE_LOOP && r->wrapPending) return 0;
  r->repetitionsDone = 0;
  r->currentSource += 1;
  if (r->currentSource < r->sourceCount) {
    r->sourcePosition = 0;
    ConverterSeek(&r->sources[r->currentSource].converter, 0);
    return 0;
  }
  r->listFinished = 1;
  if (r->playType == KY_PLAYTYPE_LOOP) {
    r->currentSource = 0;
    r->restartBytes = 0;
    r->wrapPending = 1;
    r->wrapPosition = x;
    r->sourcePosition = 0;
    ConverterSeek(&r->sources[0].converter, 0);
    return 0;
  }
  r->currentSource = r->sourceCount - 1;  // stays on the last source while the end plays out
  r->endReached = 1;
  r->endPosition = x;
  r->cursorAtEnd = playCursor;
  WriteSilence(g, a * (b / 8 / a), r->format.wBitsPerSample);
  return -1;
}

void UpdateStreamPlayTime(int handle, SoundRecord* r, int cursor) {
  if (!r->streamFlag || !StreamingActive(r)) return;
  SoundBuffer* ring;
  if (ClaimStreamBuffer(handle, r, &ring, false) != 0) return;
  const int p = cursor == -1 ? ReadPlayCursor(ring) : cursor;
  const int l = r->lastPlayCursor, d = r->wrapPosition, s = r->ringSize;
  if (p == l) return;
  if (r->wrapPending && ((l < d && d <= p) || (p < l && l < d) || (p < l && d < p))) {
    r->playedBytes = (p < d ? p + s - d : p - d) + r->restartBytes;
    r->wrapPending = 0;
  } else {
    r->playedBytes += p > l ? p - l : p + s - l;
  }
  r->lastPlayCursor = p;
}

// "RIFF" size "WAVE" "fmt " size format "data" size PCM, in one allocation.
void* BuildWaveImage(const WAVEFORMATEX* format, int formatSize, const void* pcm, int pcmSize, int* imageSize) {
  const int total = formatSize + pcmSize + 28;
  uint8_t* p = static_cast<uint8_t*>(SS_ALLOC(total));
  if (!p) {
    LogWrite("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return nullptr;
  }
  auto put32 = [](uint8_t* q, uint32_t v) {
    for (int i = 0; i < 4; ++i) q[i] = (uint8_t)(v >> (8 * i));
  };
  std::memcpy(p, "RIFF", 4);
  put32(p + 4, (uint32_t)(total - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put32(p + 16, (uint32_t)formatSize);
  std::memcpy(p + 20, format, (size_t)formatSize);
  std::memcpy(p + 20 + formatSize, "data", 4);
  put32(p + 24 + formatSize, (uint32_t)pcmSize);
  std::memcpy(p + 28 + formatSize, pcm, (size_t)pcmSize);
  *imageSize = total;
  return p;
}

// Reads a whole stream into a new block.
void* ReadWholeStream(const StreamData& s, int* size) {
  s.ops.Seek(s.handle, 0, SEEK_END);
  const int length = s.ops.Tell(s.handle);
  s.ops.Seek(s.handle, 0, SEEK_SET);
  void* block = length >= 0 ? SS_ALLOC(std::max(length, 1)) : nullptr;
  if (!block) {
    LogWriteFormat("ストリームの読み込みに必要なメモリの確保に失敗しました");
    return nullptr;
  }
  *size = (int)s.ops.Read(block, 1, (size_t)length, s.handle);
  return block;
}

void CloseSource(StreamSource* src) {
  ConverterClose(&src->converter);
  if (src->memStream) MemStreamClose(reinterpret_cast<FileHandle>(src->memStream));
  src->memStream = nullptr;
  MemFree(src->data);
  src->data = nullptr;
}

// The stream sound whose ring a new stream of this format may play through: shared names a
// stream sound (not this one, not loading) that has a ring of its own of the same format.
SoundRecord* ShareableRingOwner(SoundRecord* r, int shared, const WAVEFORMATEX& format) {
  SoundRecord* owner = shared != -1 ? SoundLookup(shared) : nullptr;
  if (owner && owner != r && owner->streamFlag && owner->sharedHandle == -1 &&
      std::memcmp(&owner->format, &format, sizeof format) == 0)
    return owner;
  return nullptr;
}

int AddSreamSound(SoundCreateSettings* settings, const StreamData& stream, int repetitions, int handle, int kind,
                  int* keepOpen, int shared, int accept) {
  if (!Snd().directSound) return -1;
  // The checks and the attachment run under the sound lock; reading and opening the source
  // (which may decode a whole file) does not, so that the sound thread keeps the other streams
  // filled meanwhile.
  std::optional<SoundLockScope> lock(std::in_place);
  SoundRecord* r = SoundLookup(handle, accept != 0);
  if (!r) return -1;
  // A memory sound has no sources but has its buffers: it takes none either (its first buffer
  // would otherwise be made again as a ring, which ends the process).
  if (!r->streamFlag && (r->sourceCount > 0 || r->bufferCount > 0))
    return LogWrite("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
  if (r->sourceCount > 0) {
    SoundBuffer* ring;
    DWORD status = 0;
    if (ClaimStreamBuffer(handle, r, &ring, false) == 0 && SoundBufferGetStatus(ring, &status) == 0 &&
        (status & DSBSTATUS_PLAYING))
      return LogWrite("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
    if (r->sourceCount >= 3) return LogWrite("ストリーム風サウンドの制御データ領域がいっぱいです\n");
  }
  if (kind != 0 && kind != 2 && kind != 3) return LogWriteFormat("ストリームの種類 %d は使えません", kind);
  lock.reset();
  StreamSource local{};
  StreamSource* src = &local;
  src->kind = kind;
  src->endPosition = -1;
  stream.ops.Seek(stream.handle, 0, SEEK_SET);
  const SoundConverterSettings cs = ConverterSettingsOf(*settings);
  if (kind == 0) {
    int size = 0;
    void* whole = ReadWholeStream(stream, &size);
    if (!whole) return LogWriteFormat("音声データの読み込みに失敗しました");
    MemStream* ms = MemStreamOpen(whole, (size_t)size);
    SoundConverter temp{};
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int pcmSize = 0;
    const bool decoded = ms && ConverterOpen(cs, MakeMemStreamData(ms), &temp) == 0 &&
                         ConverterDecodeAll(&temp, &format, &pcm, &pcmSize) == 0;
    ConverterClose(&temp);
    if (ms) MemStreamClose(reinterpret_cast<FileHandle>(ms));
    MemFree(whole);
    if (!decoded) {
      MemFree(pcm);
      return LogWriteFormat("音声データの変換に失敗しました");
    }
    int imageSize = 0;
    src->data = BuildWaveImage(&format, 18, pcm, pcmSize, &imageSize);
    MemFree(pcm);
    if (!src->data) return -1;
    src->dataSize = imageSize;
    src->memStream = MemStreamOpen(src->data, (size_t)imageSize);
    if (!src->memStream || ConverterOpen(cs, MakeMemStreamData(src->memStream), &src->converter) != 0) {
      CloseSource(src);
      return LogWriteFormat("音声データのオープンに失敗しました");
    }
    src->stream = MakeMemStreamData(src->memStream);
    *keepOpen = 1;
  } else if (kind == 2) {
    int size = 0;
    src->data = ReadWholeStream(stream, &size);
    if (!src->data) return LogWriteFormat("音声データの読み込みに失敗しました");
    src->dataSize = size;
    src->memStream = MemStreamOpen(src->data, (size_t)size);
    if (!src->memStream || ConverterOpen(cs, MakeMemStreamData(src->memStream), &src->converter) != 0) {
      CloseSource(src);
      return LogWriteFormat("音声データのオープンに失敗しました");
    }
    src->stream = MakeMemStreamData(src->memStream);
    *keepOpen = 1;
  } else {
    src->stream = stream;
    if (ConverterOpen(cs, stream, &src->converter) != 0) {
      std::memset(src, 0, sizeof *src);
      return LogWriteFormat("音声データのオープンに失敗しました");
    }
    *keepOpen = 0;
  }
  WAVEFORMATEX format;
  ConverterGetFormat(&src->converter, &format);
  if (ConverterGetPcmSize(&src->converter) <= 0) {
    CloseSource(src);
    return LogWriteFormat("音声データのオープンに失敗しました");
  }
  lock.emplace();
  r = SoundLookup(handle, accept != 0);
  SoundRecord* owner = r && r->sourceCount == 0 ? ShareableRingOwner(r, shared, format) : nullptr;
  if (r && r->sourceCount == 0 && !owner && !r->buffers[0].created) {
    // The first source of a sound with a ring of its own: the ring is made on the main thread,
    // without the sound lock, which a load thread must not hold while it waits there.
    lock.reset();
    AsyncRunOnMainThread([&] {
      SoundLockScope ringLock;
      const int a = format.nBlockAlign;
      return CreateSoundBuffers(-1, &format, a * (int)((format.nAvgBytesPerSec + a - 1) / a), 1, 1, handle, accept);
    });
    lock.emplace();
    r = SoundLookup(handle, accept != 0);
  }
  if (!r || r->sourceCount >= 3) {
    CloseSource(src);
    return r ? LogWrite("ストリーム風サウンドの制御データ領域がいっぱいです\n") : -1;
  }
  r->sources[r->sourceCount] = local;
  src = &r->sources[r->sourceCount];
  if (src->memStream) src->stream = MakeMemStreamData(src->memStream);
  if (r->sourceCount > 0) {
    if (std::memcmp(&format, &r->format, sizeof format) != 0) {
      CloseSource(src);
      std::memset(src, 0, sizeof *src);
      return LogWriteFormat("フォーマットの違う音声データは同時に使うことは出来ません");
    }
  } else {
    r->format = format;
    const int a = format.nBlockAlign;
    r->ringSize = a * (int)((format.nAvgBytesPerSec + a - 1) / a);
    if (!r->buffers[0].created && owner) {
      r->streamFlag = 1;
      r->bufferCount = 1;
      if (!r->streamListed) {
        HandleListAdd(&Snd().streamHead, &r->streamNode, handle, r);
        r->streamListed = 1;
      }
      r->sharedHandle = shared;
      owner->shareCount += 1;
    } else {
      r->sharedHandle = -1;  // the ring made above
      r->frequency = (int)format.nSamplesPerSec;
    }
    r->shareCount = 0;
    r->currentPlayer = -1;
    r->deletePending = 0;
  }
  src->repetitions = (int8_t)std::clamp(repetitions, -1, 127);
  r->sourceCount += 1;
  int64_t total = 0;
  for (int i = 0; i < r->sourceCount; ++i) total += ConverterGetPcmSize(&r->sources[i].converter) / format.nBlockAlign;
  r->totalLength = (int)std::min<int64_t>(total, 0x7FFFFFFF);
  return 0;
}

}  // namespace

// ---- loading -----------------------------------------------------------------------------------------

int LoadStreamSoundFile(SoundCreateSettings* settings, const char* path, int repetitions, int handle, int kind,
                        int shared, int accept) {
  if (!SoundLookup(handle, accept != 0)) return -1;
  FileHandle f = FileOpen(path, 0, 1, 0);
  if (!f) return LogWriteFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", path);
  int keepOpen = 0;
  if (AddSreamSound(settings, MakeFileStreamData(f), repetitions, handle, kind, &keepOpen, shared, accept) != 0) {
    FileClose(f);
    return LogWriteFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
  }
  if (keepOpen) FileClose(f);
  SoundRecord* r = SoundLookup(handle, accept != 0);
  r->openedByLoader[r->sourceCount - 1] = 1;
  return 0;
}

int LoadStreamSoundMemory(SoundCreateSettings* settings, const void* image, int size, int repetitions, int handle,
                          int kind, int shared, int accept) {
  if (!SoundLookup(handle, accept != 0)) return -1;
  MemStream* ms = MemStreamOpen(image, (size_t)std::max(size, 0));
  if (!ms) return LogWriteFormat("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
  int keepOpen = 0;
  // The caller's image is not kept: a stream of it is a compressed copy.
  if (AddSreamSound(settings, MakeMemStreamData(ms), repetitions, handle, kind == 3 ? 2 : kind, &keepOpen, shared,
                    accept) != 0) {
    MemStreamClose(reinterpret_cast<FileHandle>(ms));
    return LogWriteFormat("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
  }
  if (keepOpen) MemStreamClose(reinterpret_cast<FileHandle>(ms));
  SoundRecord* r = SoundLookup(handle, accept != 0);
  r->openedByLoader[r->sourceCount - 1] = 1;
  return 0;
}

// ---- filling -----------------------------------------------------------------------------------------

int StartStreamPlayback(int handle, int accept) {
  if (!SoundSystemUp()) return -1;
  SoundLockScope lock;
  SoundRecord* r = SoundLookup(handle, accept != 0);
  if (!r || !r->streamFlag || r->sourceCount == 0) return 0;
  if (!accept && IsStreamSoundPlaying(handle) == 1) return 0;
  SoundBuffer* ring;
  if (ClaimStreamBuffer(handle, r, &ring, false) != 0) return 0;
  if (StreamingActive(r)) return 0;
  SoundBufferSetPosition(ring, 0);
  r->writePosition = SOUND_STREAM_FIRST_FILL;
  r->refillBoundary = -1;
  r->lastPlayCursor = 0;
  r->endReached = 0;
  ConverterSeek(&r->sources[r->currentSource].converter, r->sourcePosition / r->format.nBlockAlign);
  SetStreamingActive(r, 1);
  RefreshStreamSound(handle, accept);
  return 0;
}

int RefreshStreamSound(int handle, int accept) {
  if (!SoundSystemUp()) return -1;
  SoundLockScope lock;
  SoundRecord* r = SoundLookup(handle, accept != 0);
  if (!r) return -1;
  if (!r->streamFlag) return 0;
  SoundBuffer* ring;
  if (ClaimStreamBuffer(handle, r, &ring, false) != 0) return 0;
  if (!StreamingActive(r)) return 0;
  UpdateStreamPlayTime(handle, r, -1);

  const int a = r->format.nBlockAlign, b = (int)r->format.nAvgBytesPerSec, s = r->ringSize;
  const int eighth = a * (b / 8 / a);
  const int lead = a * ((int)((int64_t)b * 192 / 256) / a);
  const int w = r->writePosition, rb = r->refillBoundary;
  int start = w, amount = 0;
  LockedRegions g{};
  void *r1 = nullptr, *r2 = nullptr;
  DWORD l1 = 0, l2 = 0;
  if (r->endReached) {
    const int p = ReadPlayCursor(ring);
    const int e = r->endPosition, q = r->cursorAtEnd;
    if ((q < e && e < p) || (e < p && p < q) || (q < e && p < q)) {
      // The play cursor has passed the end of the data: the stream is over.
      SoundBufferStop(ring);
      r->endReached = 0;
      r->sourcePosition = 0;
      r->playedBytes = 0;
      r->wrapPending = 0;
      r->repetitionsDone = 0;
      r->currentSource = 0;
      SetStreamingActive(r, 0);
      return 0;
    }
    if (!Inside(p, rb, w)) return -1;
    if (SoundBufferLock(ring, w, eighth, &r1, &l1, &r2, &l2) != 0) return -1;
    g = LockedRegions{w, (uint8_t*)r1, (uint8_t*)r2, (int)l1, (int)l2, 0, 0, (int)l1, (int)l2};
    WriteSilence(&g, eighth, r->format.wBitsPerSample);
  } else {
    DWORD status = 0;
    SoundBufferGetStatus(ring, &status);
    int p = 0;
    if (!(status & DSBSTATUS_PLAYING)) {
      if (w != SOUND_STREAM_FIRST_FILL) return 0;
      amount = lead;
      start = 0;
    } else {
      p = ReadPlayCursor(ring);
      if (w == SOUND_STREAM_FIRST_FILL || !Inside(p, rb, w)) return -1;
      int pp = p, ww = w;
      if (w < rb) {
        ww += s;
        if (p < w) pp += s;
      }
      const int c = (int)(((int64_t)(ww - pp) * 512) / b);
      amount = c < 192 ? a * (int)((int64_t)(192 - c) * b / 512 / a) : eighth;
      start = w;
    }
    if (amount <= 0) return 0;
    if (SoundBufferLock(ring, start, amount, &r1, &l1, &r2, &l2) != 0) return -1;
    g = LockedRegions{start, (uint8_t*)r1, (uint8_t*)r2, (int)l1, (int)l2, 0, 0, (int)l1, (int)l2};
    int bytes = amount;
    while (bytes > 0 && !r->endReached) {
      StreamSource* src = &r->sources[r->currentSource];
      int want = bytes;
      if (src->endPosition != -1) want = std::max(0, std::min(want, src->endPosition * a - r->sourcePosition));
      const int before = r->currentSource;
      const int n = want > 0 ? CopyConvertedData(&g, &src->converter, want) : 0;
      if (n > 0) {
        bytes -= n;
        r->sourcePosition += n;
      } else if (AdvanceStreamSource(r, &g, p) != 0) {
        break;
      }
      if (r->currentSource != before) continue;
      if (r->sourcePosition >= r->sources[r->currentSource].endPosition * a) break;
    }
  }
  const int written = g.done1 + g.done2;
  SoundBufferUnlock(ring, r1, (DWORD)g.done1, r2, (DWORD)g.done2);
  if (w == SOUND_STREAM_FIRST_FILL) {
    r->writePosition = written;
    r->refillBoundary = 0;
    return 0;
  }
  int nw = w + written;
  if (nw >= s) nw -= s;
  int nr = nw - a * ((int)((int64_t)b * 192 / 256 + a - 1) / a);
  if (nr < 0) nr += s;
  r->writePosition = nw;
  r->refillBoundary = nr;
  return 0;
}

int UpdateStreamSounds() {
  SoundLockScope lock;
  SoundSystemState& st = Snd();
  for (HandleListNode* n = st.streamHead.next; n && n != &st.streamTail;) {
    HandleListNode* next = n->next;
    SoundRecord* r = static_cast<SoundRecord*>(n->record);
    // A sound still loading belongs to its load thread, which makes its first fill.
    if (SoundLookup(n->handle) && StreamingActive(r)) RefreshStreamSound(n->handle, 0);
    n = next;
  }
  return 0;
}

// ---- playing, stopping, timing -----------------------------------------------------------------------

int PlayStreamSound(int handle, int playType, int fromTheTop) {
  {
    SoundLockScope lock;
    SoundRecord* r = SoundLookup(handle);
    if (!r) return -1;
    // A ring that another sound played last holds that sound's data: this one fills it again
    // from where its own decoding stands.
    SoundRecord* owner = r->sharedHandle != -1 ? SoundLookup(r->sharedHandle, true) : r;
    const bool otherPlayedLast = owner && owner->currentPlayer != -1 && owner->currentPlayer != handle;
    SoundBuffer* ring;
    if (ClaimStreamBuffer(handle, r, &ring, true) != 0) return -1;
    if (otherPlayedLast) SetStreamingActive(r, 0);
    DWORD status = 0;
    if (!fromTheTop && SoundBufferGetStatus(ring, &status) == 0 && (status & DSBSTATUS_PLAYING)) return -1;
    StopStreamSound(handle);
    if ((playType & 2) != (r->playType & 2) && r->listFinished) ResetPosition(r);
    if (fromTheTop) {
      r->listFinished = 0;
      if (r->playedBytes != 0 || r->sourcePosition != 0) ResetPosition(r);
    }
    r->playType = playType;
    StartStreamPlayback(handle, 0);
    ClaimStreamBuffer(handle, r, &ring, true);
    // Volume, pan and frequency go to the ring that sounds (a sharer's own, not its owner's).
    ApplySoundParameters(r, ring);
    if (SoundBufferPlay(ring, 1) != 0) return -1;
  }
  if (playType == KY_PLAYTYPE_NORMAL) {
    while (PumpMessages() == 0 && CheckSoundHandlePlaying(handle) == 1) Sleep(1);
  }
  return 0;
}

int StopStreamSound(int handle) {
  SoundLockScope lock;
  SoundRecord* r = SoundLookup(handle, true);
  if (!r) return -1;
  UpdateStreamPlayTime(handle, r, -1);
  SoundBuffer* ring;
  if (ClaimStreamBuffer(handle, r, &ring, false) != 0) return 0;
  if (r->sharedHandle != -1) {
    SoundRecord* owner = SoundLookup(r->sharedHandle, true);
    if (owner) owner->currentPlayer = -1;
  }
  DWORD status = 0;
  if (SoundBufferGetStatus(ring, &status) != 0) return -1;
  if (status & DSBSTATUS_PLAYING) {
    SoundBufferStop(ring);
    r->pauseSaved[0] = r->wasPlaying[0] = 0;
    if (ring != &r->buffers[0]) {
      SoundRecord* owner = SoundLookup(r->sharedHandle, true);
      if (owner) owner->pauseSaved[0] = owner->wasPlaying[0] = 0;
    }
  }
  return 0;
}

int IsStreamSoundPlaying(int handle) {
  SoundLockScope lock;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  SoundBuffer* ring;
  if (ClaimStreamBuffer(handle, r, &ring, false) != 0) return 0;
  DWORD status = 0;
  if (SoundBufferGetStatus(ring, &status) != 0) return 0;
  return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int GetStreamSoundTime(int handle) {
  SoundLockScope lock;
  SoundRecord* r = SoundLookup(handle);
  if (!r) return -1;
  UpdateStreamPlayTime(handle, r, -1);
  const int ms = FramesToMilliseconds(r->playedBytes / r->format.nBlockAlign, (int)r->format.nSamplesPerSec);
  const int length = GetSoundLengthTime(handle);
  return length >= 0 && ms > length ? length : ms;
}

int DeleteStreamSoundData(SoundRecord* r) {
  SoundLockScope lock;
  if (r->sharedHandle != -1) {
    SoundRecord* owner = SoundLookup(r->sharedHandle, true);
    const int ownerHandle = r->sharedHandle;
    r->sharedHandle = -1;
    if (owner && owner != r) {
      owner->shareCount -= 1;
      if (owner->currentPlayer == r->header.handle) owner->currentPlayer = -1;
      if (owner->deletePending && owner->shareCount == 0) HandleDelete(SoundTable(), ownerHandle);
    }
  }
  if (r->shareCount != 0) {
    r->deletePending = 1;
    return 1;
  }
  if (r->streamListed) HandleListRemove(&r->streamNode);
  r->streamListed = 0;
  for (int i = 0; i < r->sourceCount; ++i) {
    StreamSource* s = &r->sources[i];
    if (s->kind == 3) {
      ConverterClose(&s->converter);
      if (r->openedByLoader[i]) s->stream.ops.Close(s->stream.handle);
    } else {
      CloseSource(s);
    }
  }
  r->sourceCount = 0;
  SoundBufferRelease(&r->buffers[0]);
  return 0;
}
