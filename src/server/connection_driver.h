// Everything one accepted connection does between its socket and its
// session, the same for every event loop: the outgoing queue and its write
// path, the connection's timer, when the connection is read, what the end of
// the stream means, and the limits that let go of a peer that stops taking
// part. The loops only make the system calls (ConnectionIo) and hand the
// driver what the system reports.
//
// Limits, each measured on the loop's clock:
// - A connection whose session is not carrying out a command, and that has
//   received nothing for kIdleTimeout (since its last receive, or since its
//   last command ended), is closed.
// - A connection whose peer takes none of the bytes waiting for it for
//   kStallTimeout is closed, whatever its session is doing.
// - The connection is not read while kReadGate or more entries wait in its
//   queue: a peer that sends commands without reading the answers waits for
//   them instead of growing the queue.
//
// A connection whose first bytes begin an HTTP request line is a browser's:
// its session is let go before it has seen a byte, and a WebConnection
// answers it for the rest of its life, within the same limits. Every other
// connection is a client session, byte for byte as it always was.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/connection_io.h"
#include "server/connection_limits.h"
#include "server/outgoing_queue.h"
#include "server/room_for_newcomers.h"
#include "server/web_connection.h"

namespace velmor::server {

class CVelmorSocket;
class Server;

inline constexpr std::chrono::milliseconds kIdleTimeout{30000};
inline constexpr std::chrono::milliseconds kStallTimeout{30000};
// A few: far below what the outgoing queue takes, and above the replies that
// one command queues at once (a scan runs a few ahead; a catalog handed over
// whole by a stand-in scan queues more).
inline constexpr std::size_t kReadGate = 16;
// How long the first bytes may stay a proper beginning of an HTTP request
// line ("GE") before they go to the session after all: no client command is
// such a beginning, so only a client that sent a lone capital waits this long.
inline constexpr std::chrono::milliseconds kKindWait{2000};

class ConnectionDriver {
 public:
  // io makes the system calls of this connection; it outlives the driver.
  ConnectionDriver(Server& server, ConnectionIo& io, ConnectionLimits::Ticket ticket);
  ~ConnectionDriver();
  ConnectionDriver(const ConnectionDriver&) = delete;
  ConnectionDriver& operator=(const ConnectionDriver&) = delete;

  // Makes the connection's session and starts reading. keepAlive holds the
  // loop's connection (and so this driver) for as long as the session lives.
  void Start(std::shared_ptr<void> keepAlive);

  // What the loop reports. Each is handled to its end before it returns;
  // none of them throws.
  void OnReceived(std::string_view bytes);
  void OnReceiveFailed(int errorCode);
  void OnEndOfStream();
  void OnWritable();
  void OnTimer();

  // The socket is open (sessions, and connections still sending after their
  // session ended).
  bool SocketOpen() const { return socketOpen_; }
  // A read has been asked of the loop and not yet delivered.
  bool ReadWanted() const { return readWanted_; }
  const CVelmorSocket* Session() const { return session_; }
  // When the connection's timer is due, if it is armed.
  std::optional<SteadyTime> TimerDueAt() const { return armedAt_; }

  // What the server weighs when it must make room for a newcomer; nothing
  // once the socket is closed or the session gone (it is leaving anyway).
  std::optional<RoomCandidate> AsRoomCandidate() const;
  // The peer has sent what the driver is waiting to read, and the loop has
  // not handed it over yet: the peer has taken its turn, the server has not.
  bool PeerSpokeUnread() const;
  // Let go to make room: the socket closes now, its place is free at once.
  void LetGoForNewcomer();
  // The peer's address; empty once the socket is closed.
  std::u16string PeerAddress() const;
  // What holds the loop's connection while a browser is served (none for a
  // session, whose own transport holds it): the server lets it go when it
  // ends, so that a connection still open then is not kept for ever.
  std::shared_ptr<void> TakeBrowserHold() { return std::move(webKeepAlive_); }

 private:
  class Transport;
  friend class Transport;
  class WebHost;
  friend class WebHost;

  // Who answers the connection: not known before its first bytes.
  enum class Kind { kUndecided, kSession, kWeb };
  // The first bytes received, told apart; false when they must wait for more.
  void Classify(std::string_view bytes);
  void DeliverToSession(std::string_view bytes);
  void BecomeWeb(std::string bytes);
  // What the connection's handler, session or browser front, is doing.
  bool Served() const { return session_ != nullptr || web_ != nullptr; }
  bool HandlerBusy() const;
  bool HandlerReady() const;
  bool HandlerMidExchange() const;

  // From the session, through its transport.
  void SendText(std::string_view bytes, SteadyTime handedAt);
  void Send(std::string_view bytes);
  std::size_t WaitingTexts() const { return queue_.WaitingTexts(); }
  void CloseWhenFlushed();
  void ResumeReading();
  void Detach();

  // Lets out what the queue allows now. fromLoop: called by the timer or the
  // socket becoming writable, not from inside the session; only then is the
  // session told that replies have left, so that it never runs inside its
  // own send.
  void Pump(bool fromLoop);
  void Follow(const OutgoingQueue::Progress& progress, bool fromLoop);
  OutgoingQueue::Written Write(std::string_view bytes);
  // Asks the loop for the next receive when the session takes a command.
  void ReadIfReady();
  // The session is in the middle of an exchange, and it is the peer's turn:
  // to send the exchange's next command, or to take the replies queued.
  bool WaitingOnPeer() const;
  // Notes when the peer's turn began (or that it has ended); called after
  // everything that may change whose turn it is.
  void FollowTurn();
  // Lets go of a peer whose time is up; true when it did.
  bool EnforceTimeouts();
  // Arms the timer for the earliest of what the connection waits for.
  void ArmForNextDeadline();
  std::optional<SteadyTime> NextDeadline() const;
  // The connection failed, or its peer stopped taking part: the socket
  // closes now, and the session hears of it through the loop.
  void Break();
  void CloseNow();
  // Runs one handler of the loop's reports; a fault in it breaks this
  // connection, never the loop.
  template <class F>
  void Guarded(F&& handler);

  Server& server_;
  ConnectionIo& io_;
  std::optional<ConnectionLimits::Ticket> ticket_;  // released when the socket closes
  std::shared_ptr<void> registration_;              // among those that may make room
  CVelmorSocket* session_ = nullptr;                // none once the session is gone
  OutgoingQueue queue_;
  bool socketOpen_ = true;
  bool readWanted_ = false;
  bool endOfStream_ = false;  // the peer has closed its side
  bool spoke_ = false;        // a receive has brought bytes
  SteadyTime openedAt_{};
  bool waitingWritable_ = false;
  std::optional<SteadyTime> queueWakeAt_;   // when the queue asked to be pumped again
  SteadyTime idleSince_{};                  // last receive, or end of the last command
  std::optional<SteadyTime> stalledSince_;  // the socket has taken nothing since then
  // Since when the exchange has waited on the peer, and what the socket has
  // taken since then (counted up to kPeerTurnBytes, when the peer's turn
  // counts as taken and starts anew).
  std::optional<SteadyTime> waitingOnPeerSince_;
  std::size_t takenThisTurn_ = 0;
  std::optional<SteadyTime> armedAt_;

  Kind kind_ = Kind::kUndecided;
  std::string firstBytes_;                  // held while the kind is undecided
  std::optional<SteadyTime> kindDecideBy_;  // then they go to the session
  std::weak_ptr<void> loopConnection_;      // the keepAlive of Start, for the browser front
  std::shared_ptr<void> webKeepAlive_;      // holds the loop's connection while a browser is served
  std::unique_ptr<WebHost> webHost_;
  std::unique_ptr<WebConnection> web_;
};

}  // namespace velmor::server
