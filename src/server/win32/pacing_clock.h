// When the connections' timers fire on Windows. The loop keeps the due time
// of every connection and hands the clock the earliest; the clock brings the
// window one message (kPacingDueMessage) when that time has come, and every
// session step then runs on the window's thread.
//
// Window timers (SetTimer) fire on the system tick, about 15.6 ms by
// default: a reply due 10 ms after the one before would leave after 15.6.
// They never wait less than 10 ms either, and WM_TIMER comes only once no
// other message waits. So the clock waits on a waitable timer, on a small
// thread of its own (the window's thread waits for messages, also inside the
// modal loops of dialogs and menus, and cannot wait on a handle):
// - Where the system has one (Windows 10 1803 and later), a high-resolution
//   timer, which is not tied to the tick.
// - Elsewhere, a plain one, uncoalesced, with the system timer resolution
//   raised to 1 ms (timeBeginPeriod) only while a wait as short as a reply's
//   is armed. The process opts out of the power throttling that would let
//   Windows 11 ignore that request while the window is hidden in the tray.
// The timer is set a little before the due time, by what it has been late
// lately, and the thread waits out the rest of that last stretch itself. The
// message leaves ahead of the due time by what messages have lately taken to
// reach the window's thread, and that thread waits out the rest: the replies
// leave at their time, not at the timer's or the scheduler's whim.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "server/steady_time.h"

namespace velmor::server {

// Posted by the clock to the window when the armed time has come.
inline constexpr UINT kPacingDueMessage = WM_APP + 0x106;
// The window timer that waits instead when no thread can be had.
inline constexpr UINT_PTR kPacingTimerId = 0x5656;

class PacingClock {
 public:
  enum class Kind { HighResolution, Fallback, WindowTimer };
  // Best: the high-resolution timer where the system has one. Fallback
  // forces the plain timer at 1 ms resolution (tests and benchmarks measure
  // both).
  enum class Choice { Best, Fallback };

  explicit PacingClock(Choice choice);
  ~PacingClock();
  PacingClock(const PacingClock&) = delete;
  PacingClock& operator=(const PacingClock&) = delete;

  Kind GetKind() const { return kind_; }

  // From now on the clock's message arrives at window (its procedure hands
  // it to the loop). Call on the window's thread.
  void Start(HWND window);
  // Ends the waiting thread and the timer: nothing reaches the window after
  // this returns, and WakeAt does nothing any more. Call on the window's
  // thread before the window goes.
  void Stop();

  // On the window's thread: the earliest due time of all connections, or
  // none. The message comes once when it has passed; arming again replaces
  // the time.
  void WakeAt(std::optional<SteadyTime> at);
  // kPacingDueMessage has come, a little before the armed time: returns
  // when that time has come. Call before Fired.
  void Arrived();
  // The message (kPacingDueMessage, or WM_TIMER with kPacingTimerId) has come:
  // the clock is armed for nothing until WakeAt is called again.
  void Fired();

  std::optional<SteadyTime> ArmedFor() const { return armedFor_; }
  // The 1 ms timer resolution is held now (for tests).
  bool FineResolutionHeld() const { return fineResolutionHeld_; }
  // Waiting threads of all clocks in the process (for tests: none may
  // outlive its clock's window).
  static int RunningThreads() { return runningThreads_.load(); }
  // Clocks that hold the fine resolution now (for tests: none may hold it
  // after its clock has stopped).
  static int FineResolutionHolders() { return fineResolutionHolders_.load(); }

 private:
  void Wait();
  // The last stretch before due, on the clock's thread. False when the time
  // was taken back or moved on meanwhile (the timer is then armed anew).
  bool WaitOutLastStretch(SteadyTime due);
  void LearnLateness(SteadyClock::duration late);
  // How long the message took from the clock's thread to the window's.
  void LearnDelivery(SteadyClock::duration took);
  void StartWindowTimer();
  void HoldFineResolution(bool hold);

  Kind kind_ = Kind::Fallback;
  HWND window_ = nullptr;
  bool started_ = false;
  HANDLE timer_ = nullptr;
  HANDLE stop_ = nullptr;  // ends the waiting thread
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::optional<SteadyTime> armedFor_;  // the window thread's own view
  bool fineResolutionHeld_ = false;

  // Shared between the window's thread and the clock's.
  std::mutex mutex_;
  std::optional<SteadyTime> due_;       // when the message is to leave
  std::optional<SteadyTime> timerSet_;  // when the timer was set to fire
  // How much before due the timer is set; learnt by the clock's thread.
  std::atomic<long long> leadNs_{0};
  double lateNs_ = 0;  // the timer's recent lateness (clock's thread only)
  // How much before due the message leaves; learnt by the window's thread.
  std::atomic<long long> messageLeadNs_{0};
  // When the clock's thread posted its last message (steady ns; 0: taken).
  std::atomic<long long> postedAtNs_{0};
  // Recent deliveries in ns (window's thread only).
  std::array<long long, 128> deliveries_{};
  std::size_t nextDelivery_ = 0;

  static std::atomic<int> runningThreads_;
  static std::atomic<int> fineResolutionHolders_;
};

}  // namespace velmor::server
