#include "server/win32/pacing_clock.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <vector>

// Older SDKs and mingw-w64 headers lack these; the values are the system's.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef PROCESS_POWER_THROTTLING_CURRENT_VERSION
#define PROCESS_POWER_THROTTLING_CURRENT_VERSION 1
#endif
#ifndef PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION
#define PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION 0x4
#endif

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

// A reply waits at most kReplySpacing (10 ms) when its wait is armed; the
// connections' other deadlines are tens of seconds away. Only the short
// waits need the fine resolution, and holding it costs the whole system
// power (the processor wakes up to a thousand times a second).
constexpr std::chrono::milliseconds kFineWaitLimit{100};
constexpr UINT kFineResolutionMs = 1;
// The timer is set at most this much before the due time: the thread never
// waits out more than that itself. A timer later than this (a loaded
// machine) only makes the message late, never early.
constexpr std::chrono::microseconds kLongestLead{2000};
// A lateness beyond this is the machine's load, not the timer's habit.
constexpr std::chrono::microseconds kLongestLearntLateness{3000};
// The message leaves the clock's thread at most this much before the due
// time, and the window's thread waits out the rest (see Arrived).
constexpr std::chrono::microseconds kLongestMessageLead{2000};
// The message is sent ahead by what this share of recent messages took to
// arrive, and a little more.
constexpr double kCoveredDeliveries = 0.98;
constexpr std::chrono::microseconds kDeliveryMargin{100};

using SetProcessInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

// Windows 11 ignores the timer resolution that a process asks for while its
// windows are hidden or minimized, unless the process opts out; our window
// lives hidden in the tray. Systems before Windows 11 know no such rule, and
// those before Windows 8 not the call: its failure is then of no matter.
void KeepTimerResolutionWhileHidden() {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return;
  const auto setProcessInformation = reinterpret_cast<SetProcessInformationFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetProcessInformation")));
  if (setProcessInformation == nullptr) return;
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
  state.StateMask = 0;  // never throttled: the request always holds
  setProcessInformation(GetCurrentProcess(), static_cast<int>(ProcessPowerThrottling), &state, sizeof state);
}

}  // namespace

std::atomic<int> PacingClock::runningThreads_{0};
std::atomic<int> PacingClock::fineResolutionHolders_{0};

PacingClock::PacingClock(Choice choice) {
  if (choice == Choice::Best) {
    // Systems before Windows 10 1803 refuse the flag (ERROR_INVALID_PARAMETER).
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer_ != nullptr) kind_ = Kind::HighResolution;
  }
  if (timer_ == nullptr) {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    kind_ = timer_ != nullptr ? Kind::Fallback : Kind::WindowTimer;
  }
}

PacingClock::~PacingClock() {
  Stop();
  if (timer_ != nullptr) CloseHandle(timer_);
}

void PacingClock::Start(HWND window) {
  if (started_) return;
  window_ = window;
  started_ = true;
  if (kind_ != Kind::HighResolution) KeepTimerResolutionWhileHidden();
  if (kind_ == Kind::WindowTimer) return;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) return StartWindowTimer();
  ++runningThreads_;
  try {
    thread_ = std::thread([this] {
      Wait();
      --runningThreads_;
    });
  } catch (const std::system_error&) {
    --runningThreads_;
    StartWindowTimer();
  }
}

// Without a thread (the system has none to give), a window timer waits: on
// the tick, at the 1 ms resolution held while a reply is due.
void PacingClock::StartWindowTimer() {
  if (stop_ != nullptr) CloseHandle(stop_);
  stop_ = nullptr;
  if (timer_ != nullptr) CloseHandle(timer_);
  timer_ = nullptr;
  if (kind_ == Kind::HighResolution) KeepTimerResolutionWhileHidden();
  kind_ = Kind::WindowTimer;
}

void PacingClock::Stop() {
  if (!started_) return;
  started_ = false;
  armedFor_.reset();
  if (thread_.joinable()) {
    stopping_ = true;
    SetEvent(stop_);
    thread_.join();
  }
  if (timer_ != nullptr) CancelWaitableTimer(timer_);
  if (kind_ == Kind::WindowTimer) KillTimer(window_, kPacingTimerId);
  HoldFineResolution(false);
  if (stop_ != nullptr) CloseHandle(stop_);
  stop_ = nullptr;
}

// The clock's thread: it waits, and posts the message; nothing else.
void PacingClock::Wait() {
  const HANDLE handles[] = {stop_, timer_};
  for (;;) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    const SteadyTime woke = SteadyClock::now();
    std::optional<SteadyTime> due;
    std::optional<SteadyClock::duration> late;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      due = due_;
      if (timerSet_) late = woke - *timerSet_;
      timerSet_.reset();
    }
    if (late) LearnLateness(*late);
    if (!due || !WaitOutLastStretch(*due)) continue;
    postedAtNs_ = std::chrono::nanoseconds(SteadyClock::now().time_since_epoch()).count();
    while (!PostMessageW(window_, kPacingDueMessage, 0, 0)) {
      if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return;
      // The window's queue is full (a flood of notifications): the message
      // must not be lost, or every session waiting for it would wait for
      // ever. It is tried again shortly; Stop still ends the thread.
      if (WaitForSingleObject(stop_, 1) != WAIT_TIMEOUT) return;
    }
  }
}

bool PacingClock::WaitOutLastStretch(SteadyTime due) {
  for (;;) {
    if (stopping_) return false;
    const SteadyTime now = SteadyClock::now();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Taken back, or moved on: the window has armed the timer for the new time.
      if (!due_ || *due_ - now > kLongestLead + kLongestMessageLead + 1ms) return false;
      due = *due_;
      if (now >= due - std::chrono::nanoseconds(messageLeadNs_.load())) {
        due_.reset();
        return true;
      }
    }
    // Well under a millisecond, as the timer was set to leave; others run meanwhile.
    SwitchToThread();
  }
}

void PacingClock::LearnLateness(SteadyClock::duration late) {
  const auto clamped = std::clamp<SteadyClock::duration>(late, 0ns, kLongestLearntLateness);
  // Recent wakes count most; one slow wake moves the lead only a little.
  lateNs_ += (static_cast<double>(std::chrono::nanoseconds(clamped).count()) - lateNs_) / 8;
  const double lead =
      std::min(lateNs_ * 1.5 + 200000.0, static_cast<double>(std::chrono::nanoseconds(kLongestLead).count()));
  leadNs_ = static_cast<long long>(lead);
}

void PacingClock::WakeAt(std::optional<SteadyTime> at) {
  if (!started_) return;
  // Nothing to do unless the time changes, or the fine resolution is still
  // held for a wait that has gone.
  if (at == armedFor_ && (at || !fineResolutionHeld_)) return;
  armedFor_ = at;
  if (!at) {
    if (kind_ == Kind::WindowTimer) {
      KillTimer(window_, kPacingTimerId);
    } else {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        due_.reset();
        timerSet_.reset();
      }
      CancelWaitableTimer(timer_);
    }
    HoldFineResolution(false);
    return;
  }
  const SteadyTime now = SteadyClock::now();
  if (kind_ != Kind::HighResolution) HoldFineResolution(*at - now <= kFineWaitLimit);
  if (kind_ == Kind::WindowTimer) {
    // Never less than USER_TIMER_MINIMUM (10 ms); it fires on the first tick after.
    const long long ms = std::chrono::ceil<std::chrono::milliseconds>(*at - now).count();
    SetTimer(window_, kPacingTimerId,
             static_cast<UINT>(std::clamp<long long>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM)), nullptr);
    return;
  }
  const SteadyTime fireAt = *at - std::chrono::nanoseconds(leadNs_.load() + messageLeadNs_.load());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    due_ = at;
    timerSet_ = fireAt;
  }
  // Relative, in units of 100 ns: the system clock may be set meanwhile. No
  // tolerable delay: the timer is not put off to expire with others.
  const auto ticks = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(fireAt - now).count();
  LARGE_INTEGER dueTime;
  dueTime.QuadPart = -std::max<long long>(ticks, 1);
  SetWaitableTimerEx(timer_, &dueTime, 0, nullptr, nullptr, nullptr, 0);
}

// The message was sent ahead of the due time by what messages have lately
// taken to reach the window (a wake of this thread, which on a busy machine
// may come late): the rest is waited out here, so that the replies leave at
// their time however long this message took. A time moved on meanwhile is
// not waited for: the clock is armed anew for it.
void PacingClock::Arrived() {
  const SteadyTime now = SteadyClock::now();
  if (const long long posted = postedAtNs_.exchange(0); posted != 0) {
    LearnDelivery(now - SteadyTime(std::chrono::nanoseconds(posted)));
  }
  if (!armedFor_ || *armedFor_ - now > kLongestMessageLead) return;
  while (SteadyClock::now() < *armedFor_) SwitchToThread();
}

void PacingClock::LearnDelivery(SteadyClock::duration took) {
  const auto clamped = std::clamp<SteadyClock::duration>(took, 0ns, kLongestMessageLead);
  deliveries_[nextDelivery_ % deliveries_.size()] = std::chrono::nanoseconds(clamped).count();
  ++nextDelivery_;
  // Now and then, not at every message: the share is taken of a sorted copy.
  if (nextDelivery_ % 16 != 0) return;
  const std::size_t known = std::min(nextDelivery_, deliveries_.size());
  std::vector<long long> sorted(deliveries_.begin(), deliveries_.begin() + static_cast<std::ptrdiff_t>(known));
  const auto covered =
      sorted.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(known - 1) * kCoveredDeliveries);
  std::nth_element(sorted.begin(), covered, sorted.end());
  messageLeadNs_ = std::min<long long>(*covered + std::chrono::nanoseconds(kDeliveryMargin).count(),
                                       std::chrono::nanoseconds(kLongestMessageLead).count());
}

void PacingClock::Fired() {
  // Window timers repeat: this one is armed again when something is due.
  if (kind_ == Kind::WindowTimer && started_) KillTimer(window_, kPacingTimerId);
  armedFor_.reset();
}

void PacingClock::HoldFineResolution(bool hold) {
  if (hold == fineResolutionHeld_) return;
  if (hold) {
    fineResolutionHeld_ = timeBeginPeriod(kFineResolutionMs) == TIMERR_NOERROR;
    if (fineResolutionHeld_) ++fineResolutionHolders_;
  } else {
    timeEndPeriod(kFineResolutionMs);
    fineResolutionHeld_ = false;
    --fineResolutionHolders_;
  }
}

}  // namespace velmor::server
