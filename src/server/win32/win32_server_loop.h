// The Windows event loop of the server: socket notifications (WSAAsyncSelect),
// the inactivity timer (SetTimer), the connections' timers (one pacing clock
// for all of them, see pacing_clock.h), and work posted from the export
// worker arrive as messages to one window of the GUI thread, which hands
// them to HandleMessage. Every session step runs on that thread.
// Each connection's decisions are its ConnectionDriver's; this loop makes the
// system calls.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/accept_backoff.h"
#include "server/server.h"
#include "server/win32/pacing_clock.h"

namespace velmor::server {

class Win32Connection;

// Messages that the loop's window receives.
inline constexpr UINT kListenerSocketMessage = WM_APP + 0x101;
inline constexpr UINT kPostedWorkMessage = WM_APP + 0x104;
// wParam: the slot of a closed socket, free from now on (see ReturnSlot).
inline constexpr UINT kSlotSettledMessage = WM_APP + 0x105;
// Each connection reports to a message of its own from this range, so that a
// notification still queued for a closed socket cannot reach a new
// connection whose socket got the same handle.
inline constexpr UINT kFirstConnectionMessage = WM_APP + 0x1000;
inline constexpr UINT kConnectionMessageCount = 0x3000;
inline constexpr UINT_PTR kInactivityTimerId = 0x5652;
inline constexpr UINT_PTR kPostedWorkTimerId = 0x5653;
inline constexpr UINT_PTR kAcceptRetryTimerId = 0x5654;
inline constexpr UINT_PTR kSlotSettleRetryTimerId = 0x5655;

// While notifications come back to back, how often the loop looks past its
// queue for what a newcomer and the paced replies wait on (see PassTheQueue).
inline constexpr std::chrono::milliseconds kQueuePassInterval{5};
// The newest connections whose first words are read past the queue, and for
// how long after they were admitted.
inline constexpr std::size_t kWatchedNewcomers = 4;
inline constexpr std::chrono::milliseconds kNewcomerWatch{1000};
// How long posted work waits for due window timers and painting to go first.
// They come only once the queue is empty; a flood of notifications may keep
// it from ever being so.
inline constexpr std::chrono::milliseconds kLongestPostedWorkDeferral{50};

class Win32ServerLoop final : public ServerEnvironment {
 public:
  using ErrorReporter = std::function<void(const std::u16string& peer, const std::u16string& text)>;

  // pacing: PacingClock::Choice::Fallback forces the fallback clock (tests
  // and benchmarks).
  explicit Win32ServerLoop(ErrorReporter reportError, PacingClock::Choice pacing = PacingClock::Choice::Best);
  ~Win32ServerLoop() override;
  Win32ServerLoop(const Win32ServerLoop&) = delete;
  Win32ServerLoop& operator=(const Win32ServerLoop&) = delete;

  // From now on socket notifications and timers arrive at window, whose
  // procedure hands them to HandleMessage, and go to server, which is made
  // on this loop (its ServerEnvironment) and goes before it. The socket
  // layer must be started (WSAStartup) before.
  void Serve(Server& server, HWND window);
  std::optional<std::uint16_t> ListeningPort() const;
  // Connections whose socket is still open (sessions, and connections still
  // sending after their session ended).
  std::size_t OpenConnections() const { return bySlot_.size(); }
  // The message and socket of each open connection (for tests).
  std::vector<std::pair<UINT, SOCKET>> ConnectionSockets() const;
  // Whether a new connection may be given this connection message: no open
  // socket has it, and nothing still queued can name a closed one's (for tests).
  bool ConnectionMessageFree(UINT message) const;
  // New connections get only the first count connection messages (for tests
  // that run out of them).
  void LimitConnectionMessagesForTesting(UINT count) { slotCount_ = count; }
  // Tests pass the queue at every notification, not only every few ms.
  void PassTheQueueEveryTimeForTesting() { queuePassInterval_ = std::chrono::milliseconds{0}; }
  PacingClock::Kind PacingClockKind() const { return pacingClock_.GetKind(); }
  // The earliest time a connection's timer is due, if one is armed.
  std::optional<SteadyTime> NextPacingDue() const;
  // The pacing clock waits for a time (none once the window has gone).
  bool PacingClockArmed() const { return pacingClock_.ArmedFor().has_value(); }
  // From now on, how late each of the clock's messages was handled after the
  // earliest due time goes to sink (nullptr: nowhere); for benchmarks.
  void RecordPacingLateness(std::vector<SteadyClock::duration>* sink) { latenessSink_ = sink; }

  // Call from the window procedure; true when the message was the loop's.
  // Nothing is the loop's before Serve.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // ServerEnvironment
  void CloseListener() override;
  bool OpenListener(std::uint16_t port) override;
  bool StartTimer(std::chrono::milliseconds timeout) override;
  void StopTimer() override;
  SteadyTime Now() const override;
  void PostToLoop(std::function<void()> fn) override;
  void ReportError(const std::u16string& peer, const std::u16string& text) override;

 private:
  friend class Win32Connection;

  bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void OnListenerNotification(WORD event, WORD error);
  // One pending connection accepted and served; false when none was pending
  // or the listener waits after a shortage.
  bool Accept();
  // Stops taking FD_ACCEPT for a while after the system ran short.
  void AcceptLater();
  void OnConnectionNotification(UINT slot, SOCKET socket, WORD event, WORD error);
  // The connection's timer, due at `at` (replacing its earlier time), or none.
  void ArmConnectionTimer(UINT slot, std::optional<SteadyTime> at);
  // The pacing clock's message: the timers whose time has come fire.
  void OnPacingDue();
  void WakePacingClock();
  std::optional<UINT> TakeSlot();
  bool SlotFree(UINT slot) const;
  // The slot of a closed socket: free again once every notification queued
  // for that socket has been handled.
  void ReturnSlot(UINT slot);
  // Queues the messages that free the slots in unsettledSlots_; what the
  // full queue refuses is tried again from a timer.
  void PostSlotsSettled();
  void OnSlotSettled(UINT slot);
  // fromTimer: after timers and painting had their turn (see the .cpp).
  void RunPosted(bool fromTimer);
  // Whether posted work waits for due timers and painting: the posted-work
  // timer is armed for when they have gone, for at most
  // kLongestPostedWorkDeferral.
  bool DeferPostedWork();
  // Arms the posted-work timer if it is not armed yet; whether it is.
  bool ArmPostedWorkTimer();
  // At most every kQueuePassInterval: what is due, pending connections and
  // the newest connections' first words, ahead of the notifications queued.
  void PassTheQueue();

  HWND window_ = nullptr;
  Server* server_ = nullptr;
  ErrorReporter reportError_;
  SOCKET listener_ = INVALID_SOCKET;
  AcceptBackoff acceptBackoff_;
  bool acceptRetryArmed_ = false;
  UINT nextSlot_ = 0;
  UINT slotCount_ = kConnectionMessageCount;
  std::map<UINT, std::shared_ptr<Win32Connection>> bySlot_;  // open sockets only
  // Closed sockets' slots, until their kSlotSettledMessage arrives.
  std::set<UINT> coolingSlots_;
  // Cooling slots whose kSlotSettledMessage the full queue refused.
  std::vector<UINT> unsettledSlots_;
  bool slotSettleRetryArmed_ = false;

  PacingClock pacingClock_;
  // The connections' timers, by slot and by due time.
  std::map<UINT, SteadyTime> dueBySlot_;
  std::set<std::pair<SteadyTime, UINT>> dueOrder_;
  // The due timers are firing: the clock is armed once, afterwards.
  bool firingDue_ = false;
  std::vector<SteadyClock::duration>* latenessSink_ = nullptr;

  // Work posted from any thread, run when kPostedWorkMessage arrives (or, when
  // the message queue is full, when the posted-work timer fires).
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  bool postedWorkTimerArmed_ = false;
  SteadyTime postedWorkTimerArmedAt_{};
  // A message for the deferred work is queued (see PassTheQueue).
  bool postedWorkNudged_ = false;

  // When PassTheQueue may look again.
  SteadyTime nextQueuePass_{};
  std::chrono::milliseconds queuePassInterval_ = kQueuePassInterval;
  // The newest admitted connections, newest last, with when they came.
  std::deque<std::pair<SteadyTime, std::weak_ptr<Win32Connection>>> newcomers_;
};

}  // namespace velmor::server
