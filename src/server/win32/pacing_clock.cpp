#include "server/win32/pacing_clock.h"

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <system_error>

// Older SDKs and mingw-w64 headers lack these; the values are the system's.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef TIMERV_NO_COALESCING
#define TIMERV_NO_COALESCING 0xFFFFFFFF
#endif
#ifndef PROCESS_POWER_THROTTLING_CURRENT_VERSION
#define PROCESS_POWER_THROTTLING_CURRENT_VERSION 1
#endif
#ifndef PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION
#define PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION 0x4
#endif

namespace velmor::server {
namespace {

// A reply waits at most kReplySpacing (10 ms) when its wait is armed; the
// connections' other deadlines are tens of seconds away. Only the short
// waits need the fine resolution, and holding it costs the whole system
// power (every core wakes up to a thousand times a second).
constexpr std::chrono::milliseconds kFineWaitLimit{100};
constexpr UINT kFineResolutionMs = 1;

// Where the system is older than the call, the fallback does without it.
using SetCoalescableTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC, ULONG);
using SetProcessInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

template <class Function>
Function Resolve(const wchar_t* module, const char* name) {
  const HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

// Windows 11 ignores the timer resolution that a process asks for while its
// windows are hidden or minimized, unless the process opts out; our window
// lives hidden in the tray. Systems before Windows 11 know no such rule and
// refuse the request, which is then of no matter.
void KeepTimerResolutionWhileHidden() {
  const auto setProcessInformation = Resolve<SetProcessInformationFunction>(L"kernel32.dll", "SetProcessInformation");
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
  if (choice != Choice::Best) return;
  // Systems before Windows 10 1803 refuse the flag (ERROR_INVALID_PARAMETER).
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (timer_ != nullptr) kind_ = Kind::HighResolution;
}

PacingClock::~PacingClock() {
  Stop();
  if (timer_ != nullptr) CloseHandle(timer_);
}

void PacingClock::Start(HWND window) {
  if (started_) return;
  window_ = window;
  started_ = true;
  if (kind_ == Kind::WindowTimer) {
    KeepTimerResolutionWhileHidden();
    return;
  }
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr) {
    // Without a way to end the thread there is no thread: the window timer waits.
    CloseHandle(timer_);
    timer_ = nullptr;
    kind_ = Kind::WindowTimer;
    KeepTimerResolutionWhileHidden();
    return;
  }
  ++runningThreads_;
  try {
    thread_ = std::thread([this] {
      Wait();
      --runningThreads_;
    });
  } catch (const std::system_error&) {
    // No thread to be had: the window timer waits instead.
    --runningThreads_;
    CloseHandle(stop_);
    stop_ = nullptr;
    CloseHandle(timer_);
    timer_ = nullptr;
    kind_ = Kind::WindowTimer;
    KeepTimerResolutionWhileHidden();
  }
}

void PacingClock::Stop() {
  if (!started_) return;
  started_ = false;
  armedFor_.reset();
  if (kind_ == Kind::HighResolution) {
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    CancelWaitableTimer(timer_);
    CloseHandle(stop_);
    stop_ = nullptr;
  } else {
    KillTimer(window_, kPacingTimerId);
    HoldFineResolution(false);
  }
}

// The clock's thread: nothing but the wait and the message.
void PacingClock::Wait() {
  const HANDLE handles[] = {stop_, timer_};
  for (;;) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    while (!PostMessageW(window_, kPacingDueMessage, 0, 0)) {
      if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return;
      // The window's queue is full (a flood of notifications): the message
      // must not be lost, or every session waiting for it would wait for
      // ever. It is tried again shortly; Stop still ends the thread.
      if (WaitForSingleObject(stop_, 1) != WAIT_TIMEOUT) return;
    }
  }
}

void PacingClock::WakeAt(std::optional<SteadyTime> at) {
  if (!started_) return;
  // Nothing to do unless the time changes, or the fallback still holds the
  // fine resolution for a wait that has gone.
  if (at == armedFor_ && (at || !fineResolutionHeld_)) return;
  armedFor_ = at;
  if (!at) {
    if (kind_ == Kind::HighResolution) {
      CancelWaitableTimer(timer_);
    } else {
      KillTimer(window_, kPacingTimerId);
      HoldFineResolution(false);
    }
    return;
  }
  const SteadyClock::duration wait = *at - SteadyClock::now();
  if (kind_ == Kind::HighResolution) {
    // Relative, in units of 100 ns: the system clock may be set meanwhile.
    const auto ticks = std::chrono::ceil<std::chrono::duration<long long, std::ratio<1, 10000000>>>(wait).count();
    LARGE_INTEGER due;
    due.QuadPart = -std::max<long long>(ticks, 1);
    SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
    return;
  }
  // A window timer never waits less than USER_TIMER_MINIMUM (10 ms), and it
  // fires on the first tick after its time: at 1 ms resolution, within a
  // millisecond of it.
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  HoldFineResolution(wait <= kFineWaitLimit);
  const UINT elapse = static_cast<UINT>(std::clamp<long long>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  // Windows 8 and later may otherwise put the timer off to fire together
  // with others, by as much as the tick or more.
  static const auto setCoalescableTimer =
      Resolve<SetCoalescableTimerFunction>(L"user32.dll", "SetCoalescableTimer");
  if (setCoalescableTimer != nullptr) {
    setCoalescableTimer(window_, kPacingTimerId, elapse, nullptr, TIMERV_NO_COALESCING);
  } else {
    SetTimer(window_, kPacingTimerId, elapse, nullptr);
  }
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
