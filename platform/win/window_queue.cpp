// The message queue: posted messages per thread, the quit request, sent messages (also across
// threads), synthesized WM_PAINT and WM_TIMER, translation of keys into characters, dispatch.
#include <SDL.h>

#include <algorithm>

#include "platform/win/window_internal.h"

namespace kywin {

namespace {

// Keeps one queue per thread and runs the Windows message loop on it. Posting appends to the
// owning thread's queue and wakes it. GetMessageA repeats PeekMessageA, which first runs messages
// sent from other threads, then pumps SDL on the video thread, then lets TakeMessage pick one
// message. Paint and timer messages are not queued here but made up from window flags and due
// times. Send calls the procedure directly on the owner's thread, or else hands over a record and
// waits. Lock() guards the shared queue map and must be free again before a window procedure or
// timer callback runs.
std::map<DWORD, std::unique_ptr<ThreadQueue>>& Queues() {
  static auto* queues = new std::map<DWORD, std::unique_ptr<ThreadQueue>>;
  return *queues;
}

// One condition serves all waiting senders, so a wake-up may be for another sender's message and
// each must recheck its own done flag.
std::condition_variable_any& SentDone() {
  static auto* cv = new std::condition_variable_any;
  return *cv;
}

// Incremented before use, so the first timer without a window gets 0x7FF1. Guarded by Lock().
UINT_PTR g_nextThreadTimer = 0x7FF0;

bool InRange(UINT message, UINT low, UINT high) {
  if (low == 0 && high == 0) return true;
  return message >= low && message <= high;
}

// A null filter accepts everything, while the handle -1 accepts just messages that belong to no
// window.
bool WindowMatches(HWND filter, HWND target) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>((intptr_t)-1)) return target == nullptr;
  return filter == target;
}

POINT CursorNow() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

// Copies the procedure under the lock so that the caller can run it with the lock released. Null
// means the window is gone.
WNDPROC ProcedureOf(HWND window) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  return w ? w->procedure : nullptr;
}

}  // namespace

// Creates the queue on first use, so messages can be posted to a thread before it looks for any.
// The map holds pointers, so the returned reference stays good when other threads' queues are
// added. The caller holds the lock.
ThreadQueue& QueueOf(DWORD thread) {
  auto& queues = Queues();
  auto it = queues.find(thread);
  if (it != queues.end()) return *it->second;
  auto q = std::make_unique<ThreadQueue>();
  q->thread = thread;
  ThreadQueue& ref = *q;
  queues[thread] = std::move(q);
  return ref;
}

ThreadQueue* FindQueue(DWORD thread) {
  auto& queues = Queues();
  auto it = queues.find(thread);
  return it == queues.end() ? nullptr : it->second.get();
}

// Searches every thread's queue. Sent messages are left alone: their records belong to the
// senders, and Send withdraws its own once it finds the window gone.
void RemoveWindowFromQueues(HWND window) {
  for (auto& [thread, q] : Queues()) {
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [window](const MSG& m) { return m.hwnd == window; }),
                    q->posted.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [window](const Timer& t) { return t.window == window; }),
                    q->timers.end());
  }
}

bool PostTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Guard g(Lock());
  Window* w = FindWindowRecord(window);
  // A window being destroyed takes no new posts, since nothing would be left to dispatch them to.
  if (!w || w->destroying) return false;
  ThreadQueue& q = QueueOf(w->thread);
  MSG m{window, message, wParam, lParam, (DWORD)MonotonicMs(), CursorNow()};
  q.posted.push_back(m);
  q.wake.notify_all();
  return true;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD owner = 0;
  {
    Guard g(Lock());
    Window* w = WindowRecordOrError(window);
    if (!w) return 0;
    owner = w->thread;
  }
  if (owner == CurrentThread()) {
    WNDPROC procedure = ProcedureOf(window);
    return procedure ? procedure(window, message, wParam, lParam) : 0;
  }
  // Another thread's window: queue the message for that thread and wait until it has run it,
  // serving messages sent to this thread meanwhile.
  SentMessage sent{window, message, wParam, lParam};
  {
    Guard g(Lock());
    ThreadQueue& q = QueueOf(owner);
    q.sent.push_back(&sent);
    q.wake.notify_all();
  }
  std::unique_lock<std::recursive_mutex> lock(Lock());
  while (!sent.done) {
    // Procedures must run without the lock. Serving incoming messages here also keeps two threads
    // that send to each other from waiting forever.
    lock.unlock();
    ProcessIncomingSent();
    lock.lock();
    // The owner may have finished while the lock was free, and its notification would then already
    // have passed.
    if (sent.done) break;
    // Destroyed before its thread got to the message: nobody will run it. Once taken, the
    // owner writes the result into this record, so the sender waits for it even when the
    // procedure destroys the window meanwhile.
    if (!sent.taken && !FindWindowRecord(window)) {
      ThreadQueue* q = FindQueue(owner);
      if (q) q->sent.erase(std::remove(q->sent.begin(), q->sent.end(), &sent), q->sent.end());
      return 0;
    }
    // The wait is short because a message sent to this thread signals its queue's wake, not this
    // condition. The timeout brings the loop round to serve it and to notice a destroyed window.
    SentDone().wait_for(lock, std::chrono::milliseconds(2));
  }
  return sent.result;
}

void ProcessIncomingSent() {
  DWORD me = CurrentThread();
  for (;;) {
    SentMessage* sent = nullptr;
    {
      Guard g(Lock());
      ThreadQueue* q = FindQueue(me);
      if (!q || q->sent.empty()) return;
      sent = q->sent.front();
      q->sent.pop_front();
      // Set under the same lock as the removal, so a sender sees its message either still queued
      // or taken, never in between.
      sent->taken = true;
    }
    // If the window has gone since, the result is 0, but the message is still marked done so that
    // its sender is released.
    WNDPROC procedure = ProcedureOf(sent->window);
    LRESULT result = procedure ? procedure(sent->window, sent->message, sent->wParam, sent->lParam) : 0;
    Guard g(Lock());
    sent->result = result;
    // Once this is set and the lock released, the sender may return and its record vanish, so
    // nothing may touch it afterwards.
    sent->done = true;
    SentDone().notify_all();
  }
}

}  // namespace kywin

using namespace kywin;

namespace {

// One look at this thread's queue, in the order Windows uses: posted messages, the quit
// request, WM_PAINT for an invalid window, WM_TIMER for a due timer.
bool TakeMessage(LPMSG out, HWND window, UINT low, UINT high, bool remove) {
  Guard g(Lock());
  const DWORD me = CurrentThread();
  ThreadQueue& q = QueueOf(me);
  // Takes the oldest match; messages that the filter rejects keep their place.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!WindowMatches(window, it->hwnd) || !InRange(it->message, low, high)) continue;
    *out = *it;
    if (remove) {
      q.posted.erase(it);
      // The thread's key state follows removed messages, so merely peeking at a key does not
      // change it.
      ApplyMessageToKeyState(*out);
    }
    q.lastMessageTime = out->time;
    return true;
  }
  const DWORD now = (DWORD)MonotonicMs();
  // The quit request is a flag, seen only when no posted message matches. Messages posted even
  // after PostQuitMessage therefore still come first.
  if (q.quitPosted && InRange(WM_QUIT, low, high)) {
    *out = MSG{nullptr, WM_QUIT, (WPARAM)(intptr_t)q.quitCode, 0, now, CursorNow()};
    if (remove) q.quitPosted = false;
    return true;
  }
  if (InRange(WM_PAINT, low, high)) {
    for (HWND h : WindowsOfThread(me)) {
      Window* w = FindWindowRecord(h);
      // Taking a paint message does not clear the invalid flag. Until that is cleared elsewhere,
      // each look yields WM_PAINT again, ahead of any timer.
      if (!w || !w->invalid || !w->visible || w->minimized || w->destroying || !WindowMatches(window, h)) continue;
      *out = MSG{h, WM_PAINT, 0, 0, now, CursorNow()};
      return true;
    }
  }
  if (InRange(WM_TIMER, low, high)) {
    const uint64_t ms = MonotonicMs();
    for (Timer& t : q.timers) {
      if (t.due > ms || !WindowMatches(window, t.window)) continue;
      *out = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.procedure), now, CursorNow()};
      // Counts from now, not from the old due time, so missed periods merge into one. With elapse
      // 100 and due 1000, a look at 1350 gives one message and the next is due at 1450.
      if (remove) t.due = ms + t.elapse;
      return true;
    }
  }
  return false;
}

// Sleeps until something may have arrived: a post, a send, the next timer, or (on the video
// thread) a short poll interval for SDL events.
void WaitForWork() {
  std::unique_lock<std::recursive_mutex> lock(Lock());
  ThreadQueue& q = QueueOf(CurrentThread());
  // Checked under the lock that posters hold, so a post cannot slip in unseen between this test
  // and the wait. The caller must not hold the lock: the wait releases just one level of it.
  if (!q.posted.empty() || !q.sent.empty() || q.quitPosted) return;
  uint64_t wait = IsVideoThread() ? 5 : 50;
  const uint64_t now = MonotonicMs();
  // The nearest timer shortens the sleep: one due in 3 ms cuts the 50 ms limit to 3, and one
  // already due gives 0, meaning no sleep.
  for (const Timer& t : q.timers) wait = std::min<uint64_t>(wait, t.due > now ? t.due - now : 0);
  if (wait == 0) return;
  q.wake.wait_for(lock, std::chrono::milliseconds(wait));
}

}  // namespace

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Sent messages run even when the filter matches nothing, and before SDL input is turned into
  // new messages.
  ProcessIncomingSent();
  if (IsVideoThread()) PumpSdlEvents();
  return TakeMessage(message, window, filterMin, filterMax, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (window && window != reinterpret_cast<HWND>((intptr_t)-1) && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (;;) {
    if (PeekMessageA(message, window, filterMin, filterMax, PM_REMOVE)) return message->message == WM_QUIT ? FALSE : TRUE;
    WaitForWork();
  }
}

BOOL WaitMessage() {
  MSG m;
  while (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) WaitForWork();
  return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return PostThreadMessageA(CurrentThread(), message, wParam, lParam);
  if (window == reinterpret_cast<HWND>((uintptr_t)0xFFFF)) {  // HWND_BROADCAST: every top-level window
    // Held across the listing and the posts, so the set of windows cannot change between them.
    Guard g(Lock());
    for (HWND target : TopLevelWindows()) PostTo(target, message, wParam, lParam);
    return TRUE;
  }
  if (!PostTo(window, message, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard g(Lock());
  ThreadQueue& q = QueueOf(threadId);
  q.posted.push_back(MSG{nullptr, message, wParam, lParam, (DWORD)MonotonicMs(), CursorNow()});
  q.wake.notify_all();
  return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Send(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  Guard g(Lock());
  ThreadQueue& q = QueueOf(CurrentThread());
  // A second call before the request is taken just replaces the exit code.
  q.quitPosted = true;
  q.quitCode = exitCode;
  q.wake.notify_all();
}

BOOL TranslateMessage(const MSG* m) {
  if (!m) return FALSE;
  if (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN) return (m->message == WM_KEYUP || m->message == WM_SYSKEYUP);
  const UINT vk = (UINT)m->wParam;
  // Uses the state as of the messages taken so far, so modifiers match this key press even if they
  // were released since.
  const bool ctrl = KeyIsDownSync(VK_CONTROL), alt = KeyIsDownSync(VK_MENU), shift = KeyIsDownSync(VK_SHIFT);
  int ch = -1;
  UINT kind = WM_CHAR;
  if (m->message == WM_KEYDOWN) {
    // Ctrl with a letter gives its control code: Ctrl+C is 67 - 65 + 1 = 3. A letter without Ctrl
    // yields no character here.
    if (vk >= 'A' && vk <= 'Z' && ctrl && !alt) ch = (int)(vk - 'A' + 1);
    else if (vk == VK_BACK) ch = ctrl ? 0x7F : 8;
    else if (vk == VK_TAB && !ctrl) ch = 9;
    else if (vk == VK_RETURN) ch = ctrl ? 10 : 13;
    else if (vk == VK_ESCAPE) ch = 27;
  } else {
    kind = WM_SYSCHAR;
    if (vk == VK_RETURN) ch = 13;
    else if (vk == VK_BACK) ch = 8;
    else if (vk >= 'A' && vk <= 'Z') ch = shift ? (int)vk : (int)(vk - 'A' + 'a');
    else if (vk >= '0' && vk <= '9') ch = (int)vk;
    else if (vk == VK_SPACE) ch = ' ';
  }
  if (ch < 0) return TRUE;
  // The character comes before any other input already queued (as a key's WM_KEYUP).
  Guard g(Lock());
  ThreadQueue& q = QueueOf(CurrentThread());
  q.posted.push_front(MSG{m->hwnd, kind, (WPARAM)ch, m->lParam, m->time, m->pt});
  q.wake.notify_all();
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* m) {
  if (!m) return 0;
  // A timer with its own procedure bypasses the window procedure, which also lets timers without a
  // window work.
  if (m->message == WM_TIMER && m->lParam != 0) {
    TIMERPROC procedure = reinterpret_cast<TIMERPROC>(m->lParam);
    procedure(m->hwnd, WM_TIMER, m->wParam, (DWORD)MonotonicMs());
    return 0;
  }
  if (!m->hwnd) return 0;
  WNDPROC procedure = ProcedureOf(m->hwnd);
  if (!procedure) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return procedure(m->hwnd, m->message, m->wParam, m->lParam);
}

BOOL IsDialogMessageA(HWND dialog, LPMSG) {
  // This layer has no dialog boxes: no message is ever a dialog's.
  (void)dialog;
  return FALSE;
}

int TranslateAcceleratorA(HWND, HACCEL, LPMSG) { return 0; }  // no accelerator tables exist

DWORD GetMessageTime() {
  Guard g(Lock());
  return QueueOf(CurrentThread()).lastMessageTime;
}

DWORD GetQueueStatus(UINT) {
  Guard g(Lock());
  ThreadQueue& q = QueueOf(CurrentThread());
  return q.posted.empty() ? 0 : 0x00080008u;  // QS_POSTMESSAGE in both words
}

// ---- timers -------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  Guard g(Lock());
  if (window) {
    Window* w = FindWindowRecord(window);
    // The timer goes into the calling thread's queue, so the window must belong to this thread.
    if (!w || w->thread != CurrentThread()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFFu);
  ThreadQueue& q = QueueOf(CurrentThread());
  if (window) {
    for (Timer& t : q.timers) {
      if (t.window == window && t.id == id) {
        t.elapse = elapse;
        t.procedure = procedure;
        t.due = MonotonicMs() + elapse;
        // Returns 1 for id 0 because 0 means failure. The timer is still stored under 0, and
        // KillTimer needs that id.
        return id ? id : 1;
      }
    }
  } else {
    bool exists = false;
    for (Timer& t : q.timers)
      if (!t.window && t.id == id && id) exists = true;
    // Without a window, the given id counts only if it names an existing timer, which is then
    // restarted; otherwise a fresh id replaces it and the loop below finds no match.
    if (!exists) id = ++g_nextThreadTimer;
    for (Timer& t : q.timers) {
      if (!t.window && t.id == id) {
        t.elapse = elapse;
        t.procedure = procedure;
        t.due = MonotonicMs() + elapse;
        return id;
      }
    }
  }
  q.timers.push_back(Timer{window, id, elapse, procedure, MonotonicMs() + elapse});
  q.wake.notify_all();
  return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  Guard g(Lock());
  ThreadQueue& q = QueueOf(CurrentThread());
  // Searches the calling thread's timers only. As due timers are not queued, no stale WM_TIMER
  // needs removing.
  auto it = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == q.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q.timers.erase(it);
  return TRUE;
}
