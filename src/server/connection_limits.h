// How many connections the server holds at once: in all, and from any one
// peer address. A peer that opens connections and leaves them silent can
// then take only its share, and the process never runs out of descriptors
// for the files that scans and exports open.
//
// Connections over a bound are accepted and closed at once, so that they
// never wait in the listener's backlog in front of real clients.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmor::server {

// Far more than the clients of an office ever hold at once (each holds one
// connection at a time), and within what a process holds comfortably.
inline constexpr std::size_t kMaxConnections = 1024;
// Per address: above an office of clients that all come through one address
// translator, and still leaves a silent flood from one address only a part
// of the whole.
inline constexpr std::size_t kMaxConnectionsPerPeer = 128;
// Descriptors kept for what belongs to no one connection: the standard
// streams, the loop's own, the listener, the single-copy lock, and the files
// that the running export holds (the list file, one page at a time, the
// output).
inline constexpr std::size_t kDescriptorReserve = 32;
// What one connection may hold at once: its socket and one file, the one
// that its scan writes or its transfer sends (an export's combined file is
// opened by the worker and travels with the result to its session). The
// bound on connections leaves room for every one of them to hold both, so
// no mix of scans, transfers and new connections can run the process out
// of descriptors, and no download is ever refused to make room.
inline constexpr std::size_t kDescriptorsPerConnection = 2;
// The total bound never drops below this, however few descriptors there are.
inline constexpr std::size_t kMinConnections = 8;
// One address never holds more than this share of all places (a half), so
// that a single host cannot fill the server when descriptors are few.
inline constexpr std::size_t kPeerShareDivisor = 2;

struct ConnectionBounds {
  std::size_t total = kMaxConnections;
  std::size_t perPeer = kMaxConnectionsPerPeer;
};

// The bounds for a process that may hold descriptorLimit descriptors at once
// (std::nullopt: no such limit, as on Windows): what the reserve leaves,
// shared out at kDescriptorsPerConnection a connection.
ConnectionBounds BoundsForDescriptors(std::optional<std::size_t> descriptorLimit);

class ConnectionLimits {
 public:
  // Holds one connection's place until it is destroyed (its socket closed).
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    friend class ConnectionLimits;
    struct Counts;
    Ticket(std::shared_ptr<Counts> counts, std::u16string peer);
    void Release();
    std::shared_ptr<Counts> counts_;
    std::u16string peer_;
  };

  explicit ConnectionLimits(ConnectionBounds bounds);

  // A place for a new connection from peer, or std::nullopt when a bound is
  // reached. An unreadable address (empty) counts as an address of its own.
  std::optional<Ticket> Admit(const std::u16string& peer);

  // The address holds as many connections as it may (empty: see Admit).
  bool AtPeerBound(const std::u16string& peer) const;

  std::size_t Open() const;
  const ConnectionBounds& Bounds() const { return bounds_; }

 private:
  ConnectionBounds bounds_;
  // Shared with the tickets: a connection may close after the loop that
  // accepted it is gone.
  std::shared_ptr<Ticket::Counts> counts_;
};

}  // namespace velmor::server
