// winmm's time functions: timeGetTime, the timer resolution requests and multimedia timer
// events on one timer thread.
#include <time.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/modules.h"
#include "platform/win/winmm.h"

namespace {

// Supplies a millisecond clock, counts resolution requests and fires timers. timeSetEvent checks
// its arguments and hands them to the single TimerService, whose detached thread, started by the
// first Add, sleeps until the earliest due time and fires one timer at a time. lock_ guards the
// service's list and state but is released around a callback, so a callback may itself add or kill
// timers. The resolution counts have their own lock and do not influence the timers.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

std::mutex g_periodLock;
std::map<UINT, unsigned> g_periods;  // period -> outstanding timeBeginPeriod calls

using Clock = std::chrono::steady_clock;

struct Timer {
  UINT id;
  Clock::time_point due;
  UINT delay;
  bool periodic;
  // With TIME_CALLBACK_EVENT_SET or TIME_CALLBACK_EVENT_PULSE in flags, this holds an event HANDLE
  // and not a function.
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  UINT flags;
};

class TimerService {
 public:
  UINT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) {
      // Run blocks on lock_ until Add returns, so its first look at the list already finds this
      // timer.
      std::thread(&TimerService::Run, this).detach();
      started_ = true;
    }
    UINT id;
    // After the counter wraps, 0 is skipped because it means failure to callers and idle in
    // running_.
    do {
      id = nextId_++;
    } while (id == 0 || Known(id));
    Timer timer{id, Clock::now() + std::chrono::milliseconds(delay), delay, (flags & TIME_PERIODIC) != 0,
                callback, user, flags};
    timers_.push_back(timer);
    changed_.notify_all();
    return id;
  }

  // A one-shot that is firing has already left the list, so running_ also counts as a match. Other
  // threads wait for the callback to finish and must not hold a lock it needs; on the timer thread
  // the wait would never end, so it is skipped.
  MMRESULT Kill(UINT id) {
    std::unique_lock<std::mutex> lock(lock_);
    bool found = false;
    for (size_t i = 0; i < timers_.size(); ++i) {
      if (timers_[i].id == id) {
        timers_.erase(timers_.begin() + static_cast<long>(i));
        found = true;
        break;
      }
    }
    if (!found && running_ != id) return MMSYSERR_INVALPARAM;
    if (running_ == id && std::this_thread::get_id() != threadId_) {
      idle_.wait(lock, [&] { return running_ != id; });
    }
    changed_.notify_all();
    return MMSYSERR_NOERROR;
  }

 private:
  bool Known(UINT id) const {
    for (const Timer& timer : timers_)
      if (timer.id == id) return true;
    return running_ == id;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(lock_);
    threadId_ = std::this_thread::get_id();
    for (;;) {
      if (timers_.empty()) {
        changed_.wait(lock);
        continue;
      }
      size_t next = 0;
      for (size_t i = 1; i < timers_.size(); ++i)
        if (timers_[i].due < timers_[next].due) next = i;
      Clock::time_point due = timers_[next].due;
      if (Clock::now() < due) {
        changed_.wait_until(lock, due);
        continue;  // the list may have changed meanwhile
      }
      // The copy is needed because the vector may change once the lock is released. The list is
      // updated first, so a periodic callback that kills its own timer is not re-armed afterwards.
      Timer timer = timers_[next];
      if (timer.periodic) {
        Clock::time_point now = Clock::now();
        // Counting from the old due time avoids drift: delay 10, due 100, now 103 gives 110. At
        // now 125, 110 has passed, so the next is 135 and the missed ticks are dropped.
        timers_[next].due += std::chrono::milliseconds(timer.delay);
        if (timers_[next].due < now) timers_[next].due = now + std::chrono::milliseconds(timer.delay);  // fell behind
      } else {
        timers_.erase(timers_.begin() + static_cast<long>(next));
      }
      running_ = timer.id;
      lock.unlock();
      if (timer.flags & TIME_CALLBACK_EVENT_SET) {
        SetEvent(reinterpret_cast<HANDLE>(timer.callback));
      } else if (timer.flags & TIME_CALLBACK_EVENT_PULSE) {
        PulseEvent(reinterpret_cast<HANDLE>(timer.callback));
      } else if (timer.callback) {
        timer.callback(timer.id, 0, timer.user, 0, 0);
      }
      lock.lock();
      running_ = 0;
      idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_, idle_;
  std::vector<Timer> timers_;
  UINT nextId_ = 1;
  UINT running_ = 0;
  bool started_ = false;
  std::thread::id threadId_;
};

TimerService& Service() {
  static TimerService* service = new TimerService;  // its thread runs until the process ends
  return *service;
}

}  // namespace

DWORD timeGetTime() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast wraps about every 49.7 days: 4294968 s gives 704. Intervals should be taken by
  // unsigned subtraction.
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size != sizeof(TIMECAPS)) return TIMERR_STRUCT;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> guard(g_periodLock);
  g_periods[period]++;
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> guard(g_periodLock);
  auto it = g_periods.find(period);
  if (it == g_periods.end()) return TIMERR_NOCANDO;
  // Each timeBeginPeriod needs its own timeEndPeriod; dropping the entry at zero makes a surplus
  // call fail with TIMERR_NOCANDO.
  if (--it->second == 0) g_periods.erase(it);
  return TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  // 0 is the failure result here, as timer ids start at 1. The resolution is only range-checked.
  if (delay < kPeriodMin || delay > kPeriodMax || resolution > kPeriodMax) return 0;
  if (!callback) return 0;
  return Service().Add(delay, callback, user, flags);
}

MMRESULT timeKillEvent(UINT timerId) {
  // 0 must not reach Kill, where it would match the idle value of running_.
  if (timerId == 0) return MMSYSERR_INVALPARAM;
  return Service().Kill(timerId);
}

void PlatformRegisterWinmmTimeEntries() {
  static const PlatformModuleEntry entries[] = {
      KY_MODULE_ENTRY(timeGetTime),   KY_MODULE_ENTRY(timeGetDevCaps), KY_MODULE_ENTRY(timeBeginPeriod),
      KY_MODULE_ENTRY(timeEndPeriod), KY_MODULE_ENTRY(timeSetEvent),   KY_MODULE_ENTRY(timeKillEvent),
  };
  PlatformRegisterModule("winmm.dll", entries, sizeof(entries) / sizeof(entries[0]));
}
