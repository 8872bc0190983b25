// When the connections' timers fire on Windows. The loop keeps the due time
// of every connection and hands the clock the earliest; the clock brings the
// window one message when that time has come, and every session step then
// runs on the window's thread.
//
// Window timers (SetTimer) fire on the system tick, about 15.6 ms by
// default: a reply due 10 ms after the one before would leave after 15.6.
// So the clock waits, where the system has one, on a high-resolution
// waitable timer, which is not tied to the tick. The window's thread cannot
// wait on it itself (it waits for messages, also inside the modal loops of
// dialogs and menus), so a small thread of the clock's own waits and posts
// kPacingDueMessage; it does nothing else.
//
// Where there is none (before Windows 10 1803), one window timer waits,
// uncoalesced, and the system timer resolution is raised to 1 ms
// (timeBeginPeriod) only while a wait as short as a reply's is armed. The
// process opts out of the power throttling that would let Windows 11 ignore
// that request while the window is hidden in the tray.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

#include "server/steady_time.h"

namespace velmor::server {

// Posted by the clock's thread to the window when the armed time has come.
inline constexpr UINT kPacingDueMessage = WM_APP + 0x106;
// The fallback's window timer.
inline constexpr UINT_PTR kPacingTimerId = 0x5656;

class PacingClock {
 public:
  enum class Kind { HighResolution, WindowTimer };
  // Best: the high-resolution timer where the system has one. WindowTimer
  // forces the fallback (tests and benchmarks measure both).
  enum class Choice { Best, WindowTimer };

  explicit PacingClock(Choice choice);
  ~PacingClock();
  PacingClock(const PacingClock&) = delete;
  PacingClock& operator=(const PacingClock&) = delete;

  Kind GetKind() const { return kind_; }

  // From now on the clock's message or timer arrives at window (its
  // procedure hands it to the loop). Call on the window's thread.
  void Start(HWND window);
  // Ends the waiting thread and the timer: nothing reaches the window after
  // this returns, and WakeAt does nothing any more. Call on the window's
  // thread before the window goes.
  void Stop();

  // On the window's thread: the earliest due time of all connections, or
  // none. The message comes once when it has passed; arming again replaces
  // the time.
  void WakeAt(std::optional<SteadyTime> at);
  // The message (kPacingDueMessage, or WM_TIMER with kPacingTimerId) has come:
  // the clock is armed for nothing until WakeAt is called again.
  void Fired();

  std::optional<SteadyTime> ArmedFor() const { return armedFor_; }
  // The fallback holds the 1 ms timer resolution now (for tests).
  bool FineResolutionHeld() const { return fineResolutionHeld_; }
  // Waiting threads of all clocks in the process (for tests: none may
  // outlive its clock's window).
  static int RunningThreads() { return runningThreads_.load(); }
  // Clocks that hold the fine resolution now (for tests: none may hold it
  // after its clock has stopped).
  static int FineResolutionHolders() { return fineResolutionHolders_.load(); }

 private:
  void Wait();
  void HoldFineResolution(bool hold);

  Kind kind_ = Kind::WindowTimer;
  HWND window_ = nullptr;
  bool started_ = false;
  HANDLE timer_ = nullptr;  // the high-resolution timer
  HANDLE stop_ = nullptr;   // ends the waiting thread
  std::thread thread_;
  std::optional<SteadyTime> armedFor_;
  bool fineResolutionHeld_ = false;
  static std::atomic<int> runningThreads_;
  static std::atomic<int> fineResolutionHolders_;
};

}  // namespace velmor::server
