// The Windows pacing clock on its own, with a message-only window of the
// test's thread: the message comes once the armed time has passed, on
// either timer, and the fallback holds the fine timer resolution only while
// a wait as short as a reply's is armed.
#include "server/win32/pacing_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmor::server {
namespace {

using namespace std::chrono_literals;

// Notes the clock's message as the loop's window would take it.
class ClockWindow {
 public:
  explicit ClockWindow(PacingClock& clock) : clock_(clock) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VelmorTestPacingClock";
    RegisterClassW(&windowClass);  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, L"VelmorTestPacingClock", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ClockWindow() {
    clock_.Stop();
    DestroyWindow(window_);
  }
  ClockWindow(const ClockWindow&) = delete;
  ClockWindow& operator=(const ClockWindow&) = delete;

  HWND Handle() const { return window_; }
  int Messages() const { return messages_; }

  // Runs this thread's messages until the clock's message has come, or the timeout.
  bool WaitForClock(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const int before = messages_;
    while (messages_ == before) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ClockWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && (message == kPacingDueMessage || (message == WM_TIMER && wParam == kPacingTimerId))) {
      self->clock_.Fired();
      ++self->messages_;
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  PacingClock& clock_;
  HWND window_ = nullptr;
  int messages_ = 0;
};

TEST(PacingClockTest, BestIsTheHighResolutionTimerWhereTheSystemHasOne) {
  const HANDLE probe =
      CreateWaitableTimerExW(nullptr, nullptr, 0x2 /* CREATE_WAITABLE_TIMER_HIGH_RESOLUTION */, TIMER_ALL_ACCESS);
  const bool systemHasOne = probe != nullptr;
  if (probe != nullptr) CloseHandle(probe);
  EXPECT_EQ(PacingClock(PacingClock::Choice::Best).GetKind(),
            systemHasOne ? PacingClock::Kind::HighResolution : PacingClock::Kind::WindowTimer);
  EXPECT_EQ(PacingClock(PacingClock::Choice::Fallback).GetKind(), PacingClock::Kind::Fallback);
}

TEST(PacingClockTest, TheMessageComesOnceTheArmedTimeHasPassed) {
  struct Case {
    const char* name;
    PacingClock::Choice choice;
    bool replacingALaterTime;
  };
  const Case cases[] = {
      {"best clock", PacingClock::Choice::Best, false},
      {"best clock, armed for an hour first", PacingClock::Choice::Best, true},
      {"fallback", PacingClock::Choice::Fallback, false},
      {"fallback, armed for an hour first", PacingClock::Choice::Fallback, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacingClock clock(c.choice);
    ClockWindow window(clock);
    clock.Start(window.Handle());
    if (c.replacingALaterTime) clock.WakeAt(SteadyClock::now() + 1h);
    const SteadyTime due = SteadyClock::now() + 20ms;
    clock.WakeAt(due);
    EXPECT_EQ(clock.ArmedFor(), due);
    ASSERT_TRUE(window.WaitForClock(10s));
    EXPECT_FALSE(clock.ArmedFor().has_value());
    // Once more: the clock is armed anew after each message.
    clock.WakeAt(SteadyClock::now() + 15ms);
    EXPECT_TRUE(window.WaitForClock(10s));
    EXPECT_EQ(window.Messages(), 2);
  }
}

TEST(PacingClockTest, TheFallbackHoldsTheFineResolutionOnlyWhileAShortWaitIsArmed) {
  PacingClock clock(PacingClock::Choice::Fallback);
  ClockWindow window(clock);
  clock.Start(window.Handle());
  EXPECT_FALSE(clock.FineResolutionHeld());
  clock.WakeAt(SteadyClock::now() + 10ms);  // a reply's wait
  EXPECT_TRUE(clock.FineResolutionHeld());
  clock.WakeAt(SteadyClock::now() + 30s);  // an idle connection's deadline
  EXPECT_FALSE(clock.FineResolutionHeld());
  clock.WakeAt(SteadyClock::now() + 10ms);
  EXPECT_TRUE(clock.FineResolutionHeld());
  clock.WakeAt(std::nullopt);
  EXPECT_FALSE(clock.FineResolutionHeld());
  // Fired, and nothing is due after it.
  clock.WakeAt(SteadyClock::now() + 10ms);
  ASSERT_TRUE(window.WaitForClock(10s));
  clock.WakeAt(std::nullopt);
  EXPECT_FALSE(clock.FineResolutionHeld());
  // Stopped while a reply is due.
  clock.WakeAt(SteadyClock::now() + 10ms);
  EXPECT_EQ(PacingClock::FineResolutionHolders(), 1);
  clock.Stop();
  EXPECT_FALSE(clock.FineResolutionHeld());
  EXPECT_EQ(PacingClock::FineResolutionHolders(), 0);
}

TEST(PacingClockTest, StopEndsTheWaitingThreadWhileATimeIsArmed) {
  for (const PacingClock::Choice choice : {PacingClock::Choice::Best, PacingClock::Choice::Fallback}) {
    PacingClock clock(choice);
    ClockWindow window(clock);
    clock.Start(window.Handle());
    EXPECT_EQ(PacingClock::RunningThreads(), 1);
    clock.WakeAt(SteadyClock::now() + 1h);
    clock.Stop();
    EXPECT_EQ(PacingClock::RunningThreads(), 0);
    // Stopped, it takes no time any more.
    clock.WakeAt(SteadyClock::now() + 10ms);
    EXPECT_FALSE(clock.ArmedFor().has_value());
    EXPECT_EQ(PacingClock::FineResolutionHolders(), 0);
  }
}

}  // namespace
}  // namespace velmor::server
