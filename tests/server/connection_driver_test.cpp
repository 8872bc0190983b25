// The connection driver that both event loops use, on a fake socket and a
// fake clock: when it reads, what it writes, and when it lets a peer go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "fake_server_parts.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "server/connection_driver.h"
#include "server/server.h"
#include "server/velmor_socket.h"
#include "stepped_scan.h"
#include "support/temp_folder.h"
#include "web/library_index.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using test::FakeEnvironment;

// A socket that takes at most `room` bytes before it blocks, one timer, and
// the loop's queue of posted work.
class FakeIo final : public ConnectionIo {
 public:
  explicit FakeIo(const SteadyTime& now) : now_(now) {}

  OutgoingQueue::Written WriteSome(std::string_view bytes) override {
    OutgoingQueue::Written written;
    const std::size_t n = std::min(bytes.size(), room);
    if (n == 0) {
      written.wouldBlock = true;
      return written;
    }
    taken.append(bytes.substr(0, n));
    room -= n;
    written.bytes = n;
    return written;
  }
  void ArmTimer(SteadyTime at) override { timerAt = at; }
  void WaitWritable() override { waitingWritable = true; }
  void ReadOnce() override { readAsked = true; }
  void WatchForEndOfStream() override { watchingEnd = true; }
  void CloseSocket() override {
    closed = true;
    closedAt = now_;
    timerAt.reset();
  }
  void Post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  SteadyTime Now() const override { return now_; }
  std::u16string PeerAddress() const override { return peer; }
  bool HasUnreadBytes() const override { return unread; }

  std::u16string peer = u"192.0.2.9";
  bool unread = false;  // the peer has sent bytes the loop has not delivered
  std::string taken;
  std::size_t room = SIZE_MAX;
  std::optional<SteadyTime> timerAt;
  bool waitingWritable = false;
  bool readAsked = false;
  bool watchingEnd = false;
  bool closed = false;
  SteadyTime closedAt{};
  std::deque<std::function<void()>> posted;

 private:
  const SteadyTime& now_;
};

// Holds a stand-in back on its own thread until the test lets it pass, once
// per Open. Whatever still waits when the gate goes out of use passes.
class Gate {
 public:
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  void OpenForGood() {
    const std::lock_guard<std::mutex> lock(mutex_);
    forGood_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return permits_ > 0 || forGood_; });
    if (permits_ > 0) --permits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = 0;
  bool forGood_ = false;
};

// Opens the gate for good at the end of a test, passed or failed, before
// the server (and the threads that may wait at the gate) goes.
struct GateOpener {
  std::shared_ptr<Gate> gate;
  ~GateOpener() { gate->OpenForGood(); }
};

// A server with connections on fake sockets, and a loop that moves the fake
// clock from one due timer to the next.
class ConnectionDriverTest : public ::testing::Test {
 protected:
  struct Connection {
    std::unique_ptr<FakeIo> io;
    std::unique_ptr<ConnectionDriver> driver;
  };

  ConnectionDriverTest() {
    services_.scanCatalog = [](catalog::CatalogSession& session, const std::u16string&) {
      return test::BinderPerStep(session, 200);
    };
    services_.exportBinder = [this](const exporting::ExportRequest&, std::int32_t) {
      ++exportsRun_;
      return exporting::ExportResult(exportPath_);
    };
    server_ = std::make_unique<Server>(environment_, history_, services_);
  }
  // The sessions go first: they hold their connections' drivers.
  ~ConnectionDriverTest() override { server_.reset(); }

  SteadyTime& Now() { return environment_.clock.now; }

  Connection& Connect() {
    Connection* connection = TryConnect(u"192.0.2.9");
    EXPECT_NE(connection, nullptr);
    return *connection;
  }
  // A connection from peer, as the loop makes it; nullptr when the server
  // has no place for it (the loop closes it at once).
  Connection* TryConnect(const std::u16string& peer) {
    std::optional<ConnectionLimits::Ticket> ticket = server_->AdmitConnection(peer);
    if (!ticket) return nullptr;
    auto& connection = connections_.emplace_back();
    connection.io = std::make_unique<FakeIo>(Now());
    connection.io->peer = peer;
    connection.driver = std::make_unique<ConnectionDriver>(*server_, *connection.io, std::move(*ticket));
    connection.driver->Start(std::make_shared<int>(0));
    return &connection;
  }

  // One receive, as the loop delivers it when the driver has asked for one.
  bool Receive(Connection& connection, std::string_view bytes) {
    if (!connection.io->readAsked) return false;
    connection.io->readAsked = false;
    connection.driver->OnReceived(bytes);
    RunPosted();
    return true;
  }

  void RunPosted() {
    for (bool ran = true; ran;) {
      ran = environment_.RunPosted();
      for (Connection& connection : connections_) {
        while (!connection.io->posted.empty()) {
          auto fn = std::move(connection.io->posted.front());
          connection.io->posted.pop_front();
          fn();
          ran = true;
        }
      }
    }
  }

  // Runs posted work until the connection's export is back from the worker
  // (it may have come back already, inside the receive that asked for it).
  bool WaitForExport(Connection& connection) {
    for (;;) {
      RunPosted();
      const CVelmorSocket* session = connection.driver->Session();
      if (session == nullptr || !session->Busy()) return true;
      if (!environment_.WaitForPosted()) return false;
    }
  }

  // Moves the clock to `until`, firing every timer that falls due on the way.
  void AdvanceTo(SteadyTime until) {
    for (;;) {
      RunPosted();
      Connection* next = nullptr;
      for (Connection& connection : connections_) {
        if (connection.io->timerAt && *connection.io->timerAt <= until &&
            (next == nullptr || *connection.io->timerAt < *next->io->timerAt)) {
          next = &connection;
        }
      }
      if (next == nullptr) break;
      Now() = std::max(Now(), *next->io->timerAt);
      next->io->timerAt.reset();
      next->driver->OnTimer();
    }
    Now() = std::max(Now(), until);
  }
  void Advance(std::chrono::milliseconds by) { AdvanceTo(Now() + by); }

  velmor::test::TempFolder folder_;
  FakeEnvironment environment_;
  app::ConnectionHistory history_{[] { return std::optional<std::tm>(std::tm{}); }};
  ServerServices services_;
  std::u16string exportPath_;
  std::atomic<int> exportsRun_{0};  // counted on the export worker
  std::unique_ptr<Server> server_;
  std::deque<Connection> connections_;
};

TEST_F(ConnectionDriverTest, ASilentConnectionIsClosedAtThirtySeconds) {
  const SteadyTime start = Now();
  Connection& silent = Connect();
  Advance(29999ms);
  EXPECT_FALSE(silent.io->closed);
  Advance(1ms);
  EXPECT_TRUE(silent.io->closed);
  EXPECT_EQ(silent.io->closedAt, start + 30s);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_EQ(server_->Connections().Open(), 0u);  // its place is free again
}

TEST_F(ConnectionDriverTest, BytesThatArriveAfterTheConnectionClosedRunNoCommand) {
  Connection& connection = Connect();
  ASSERT_TRUE(connection.io->readAsked);
  // The connection's time runs out, and in the same pass of the loop the
  // read it had asked for completes with a binder request.
  Now() += kIdleTimeout;
  connection.driver->OnTimer();
  ASSERT_TRUE(connection.io->closed);
  connection.driver->OnReceived("pdf00001cat");
  RunPosted();
  EXPECT_EQ(server_->SessionCount(), 0u);
  server_.reset();  // waits for the worker, had anything been handed to it
  EXPECT_EQ(exportsRun_, 0);
  EXPECT_EQ(connection.io->taken, "");
}

TEST_F(ConnectionDriverTest, IdleTimeCountsFromTheLastReceive) {
  Connection& client = Connect();
  Advance(20s);
  ASSERT_TRUE(Receive(client, "Test"));
  const SteadyTime lastReceive = Now();
  Advance(29s);
  EXPECT_FALSE(client.io->closed);
  EXPECT_EQ(client.io->taken, "ECHO:");
  Advance(1s);
  EXPECT_TRUE(client.io->closed);
  EXPECT_EQ(client.io->closedAt, lastReceive + 30s);
}

TEST_F(ConnectionDriverTest, TheSessionThatReceivedLastIsClosedAsBeforeAndTheOthersToo) {
  Connection& first = Connect();
  Connection& last = Connect();
  ASSERT_TRUE(Receive(first, "Test1"));
  const SteadyTime firstReceive = Now();
  Advance(10s);
  ASSERT_TRUE(Receive(last, "Test2"));
  const SteadyTime lastReceive = Now();
  // The server-wide timer follows the session that received last, as it
  // always has; each connection's own limit now closes the other one too.
  EXPECT_EQ(environment_.lastTimeout, kInactivityTimeout);
  Advance(40s);
  EXPECT_EQ(first.io->closedAt, firstReceive + 30s);
  EXPECT_EQ(last.io->closedAt, lastReceive + 30s);
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(ConnectionDriverTest, APeerThatStopsReadingMidCatalogIsClosedAtThirtySeconds) {
  Connection& client = Connect();
  client.io->room = 100;  // the socket's buffers fill up with the first frames
  ASSERT_TRUE(Receive(client, "getcat"));
  const SteadyTime asked = Now();
  Advance(1s);
  ASSERT_EQ(server_->BusySessionCount(), 1u);  // the scan waits for room
  EXPECT_TRUE(client.io->waitingWritable);
  EXPECT_FALSE(client.io->readAsked);
  EXPECT_TRUE(client.io->watchingEnd);  // a peer that leaves meanwhile is still noticed
  Advance(28s);
  EXPECT_FALSE(client.io->closed);
  Advance(2s);
  ASSERT_TRUE(client.io->closed);
  // Closed 30 s after the socket took its last byte (just after the command).
  EXPECT_GE(client.io->closedAt, asked + 30s);
  EXPECT_LT(client.io->closedAt, asked + 31s);
  // The scan went on to its end without the client, and the session is gone.
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(ConnectionDriverTest, APeerThatStopsReadingMidTransferIsClosedAtThirtySeconds) {
  exportPath_ = folder_.WriteFile(u"temp.pdf", std::string(20000, 'x'));
  Connection& client = Connect();
  ASSERT_TRUE(Receive(client, "pdf00001cat"));
  ASSERT_TRUE(WaitForExport(client));
  ASSERT_EQ(client.io->taken, "SENDPDF20000");
  ASSERT_TRUE(Receive(client, "NEXT"));
  client.io->room = 1000;  // takes part of the chunk, then nothing more
  ASSERT_TRUE(Receive(client, "NEXT"));
  const SteadyTime stalled = Now();
  EXPECT_TRUE(client.io->waitingWritable);
  Advance(29s);
  EXPECT_FALSE(client.io->closed);
  Advance(1s);
  EXPECT_TRUE(client.io->closed);
  EXPECT_EQ(client.io->closedAt, stalled + 30s);
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(ConnectionDriverTest, ACommandUnderWayKeepsAQuietPeerAndItsTimeStartsWhenTheCommandEnds) {
  // A scan that waits for room keeps its session busy for as long as the
  // peer reads, however slowly: it is not idle.
  Connection& client = Connect();
  client.io->room = 200;
  ASSERT_TRUE(Receive(client, "getcat"));
  for (int i = 0; i < 8; ++i) {
    Advance(25s);
    ASSERT_FALSE(client.io->closed) << "after " << (i + 1) * 25 << " s";
    client.io->room = 200;  // the peer reads a little
    client.driver->OnWritable();
  }
  // The reader catches up: the catalog goes out, and 30 s of silence later
  // the connection is let go.
  client.io->room = SIZE_MAX;
  client.driver->OnWritable();
  for (int step = 0; step < 1000 && server_->BusySessionCount() > 0; ++step) Advance(1ms);
  ASSERT_EQ(server_->BusySessionCount(), 0u);
  const SteadyTime done = Now();
  Advance(29s);
  EXPECT_FALSE(client.io->closed);
  Advance(1s);
  EXPECT_TRUE(client.io->closed);
  EXPECT_EQ(client.io->closedAt, done + 30s);
}

TEST_F(ConnectionDriverTest, AFloodOfCommandsWithoutReadingKeepsTheQueueSmall) {
  Connection& client = Connect();
  int sent = 0;
  std::size_t mostWaiting = 0;
  // The peer sends "Test" whenever the driver reads, and the clock moves a
  // little between receives: far faster than the paced replies leave.
  for (int round = 0; round < 400; ++round) {
    if (Receive(client, "Test")) ++sent;
    Advance(1ms);
    const std::size_t answered = client.io->taken.size() / 5;
    mostWaiting = std::max(mostWaiting, static_cast<std::size_t>(sent) - answered);
  }
  EXPECT_LE(mostWaiting, kReadGate);
  EXPECT_GT(sent, 30);  // reading went on as the replies left
  EXPECT_FALSE(client.io->closed);
  EXPECT_EQ(client.io->taken.substr(0, 10), "ECHO:ECHO:");
}

TEST_F(ConnectionDriverTest, ASessionEndedByItsCommandFreesItsPlaceAtOnce) {
  Connection& client = Connect();
  ASSERT_TRUE(Receive(client, "CANCELPDF"));
  // Nothing was queued: the socket closes at once, and the place is free.
  EXPECT_TRUE(client.io->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_EQ(server_->Connections().Open(), 0u);
}

TEST_F(ConnectionDriverTest, AFullServerLetsTheConnectionSilentLongestMakeRoom) {
  server_->SetConnectionBounds(ConnectionBounds{4, 2});
  exportPath_ = folder_.WriteFile(u"temp.pdf", std::string(20000, 'x'));
  // Two clients in the middle of an exchange: one between the replies of a
  // catalog, one in a transfer.
  Connection& fetching = *TryConnect(u"192.0.2.1");
  ASSERT_TRUE(Receive(fetching, "getcat"));
  Connection& downloading = *TryConnect(u"192.0.2.1");
  ASSERT_TRUE(Receive(downloading, "pdf00001cat"));
  ASSERT_TRUE(WaitForExport(downloading));
  ASSERT_EQ(downloading.io->taken, "SENDPDF20000");
  // Two that stay silent: one never says a word, one only a first one.
  Connection& silent = *TryConnect(u"192.0.2.2");
  Advance(kNewcomerGrace / 2);
  Connection& spokeOnce = *TryConnect(u"192.0.2.2");
  ASSERT_TRUE(Receive(spokeOnce, "TestX"));
  Advance(kNewcomerGrace);
  const std::size_t rows = history_.Rows().size();

  struct Step {
    std::u16string peer;
    bool admitted;
    Connection* letGo;  // nullptr: nobody
  } const steps[] = {
      {u"192.0.2.3", true, &silent},     // silent longest
      {u"192.0.2.3", true, &spokeOnce},  // the next; the newcomer is in its grace time
      {u"192.0.2.4", false, nullptr},    // nobody left who may go
  };
  for (const Step& step : steps) {
    const std::size_t openBefore = server_->Connections().Open();
    Connection* newcomer = TryConnect(step.peer);
    EXPECT_EQ(newcomer != nullptr, step.admitted) << platform::ToUtf8(step.peer);
    // A newcomer that has spoken is pushed out by no later one in its grace time.
    if (newcomer != nullptr) {
      EXPECT_TRUE(Receive(*newcomer, "TestX"));
    }
    if (step.letGo != nullptr) {
      EXPECT_TRUE(step.letGo->io->closed);
    }
    EXPECT_EQ(server_->Connections().Open(), openBefore);
    Advance(10ms);  // one after the other
  }
  // The newcomers' time passes. 192.0.2.3 is at its own bound: it pushes
  // out one of its own, and another address makes the other one go.
  Connection& firstNewcomer = connections_[connections_.size() - 2];
  Connection& secondNewcomer = connections_.back();
  Advance(kNewcomerGrace);
  EXPECT_NE(TryConnect(u"192.0.2.3"), nullptr);
  EXPECT_TRUE(firstNewcomer.io->closed);
  EXPECT_FALSE(secondNewcomer.io->closed);
  RunPosted();
  EXPECT_NE(TryConnect(u"192.0.2.5"), nullptr);
  EXPECT_TRUE(secondNewcomer.io->closed);
  EXPECT_EQ(history_.Rows().size(), rows + 4);  // the newcomers' own rows, nothing for those let go

  // The clients in the middle of their exchange go on as if nothing happened.
  EXPECT_FALSE(fetching.io->closed);
  EXPECT_FALSE(downloading.io->closed);
  fetching.io->taken.clear();
  ASSERT_TRUE(Receive(fetching, "NEXTCMD"));
  Advance(20ms);
  EXPECT_EQ(fetching.io->taken.substr(0, 8), "*JxPCMD0");
  downloading.io->taken.clear();
  ASSERT_TRUE(Receive(downloading, "NEXT"));
  EXPECT_EQ(downloading.io->taken, "SENDDATA4096");
}

TEST_F(ConnectionDriverTest, NoTrickleOfBytesHoldsAPlaceWhenTheServerIsFull) {
  // Each export combines a file of its own, as the real one does (Windows
  // opens a transfer's file for it alone).
  int exports = 0;
  const auto nextExport = [&] {
    exportPath_ = folder_.WriteFile(u"temp" + platform::ToU16(++exports) + u".pdf", std::string(20000, 'x'));
  };
  // Real clients at the protocol's pace: the catalog's next reply asked for
  // within 100 ms of the last, a download's next step within a second.
  struct RealClients {
    Connection* fetching;
    Connection* downloading;
  };
  const auto start = [&](const std::u16string& peer) {
    nextExport();
    RealClients real{TryConnect(peer), TryConnect(peer)};
    EXPECT_TRUE(Receive(*real.fetching, "getcat"));
    EXPECT_TRUE(Receive(*real.downloading, "pdf00001cat"));
    EXPECT_TRUE(WaitForExport(*real.downloading));
    return real;
  };
  int tick = 0;
  const auto step = [&](const RealClients& real) {
    Receive(*real.fetching, "NEXTCMD");
    if (tick % 10 == 0) Receive(*real.downloading, "NEXT");
  };
  // What each receives alone, on a server with room to spare.
  const RealClients alone = start(u"192.0.2.60");
  for (tick = 0; tick < 400 && !alone.fetching->io->closed; ++tick) {
    Advance(100ms);
    step(alone);
  }
  ASSERT_TRUE(alone.fetching->io->closed);
  ASSERT_NE(alone.downloading->io->taken.find("ENDPDF"), std::string::npos);

  server_->SetConnectionBounds(ConnectionBounds{6, 3});
  const RealClients real = start(u"192.0.2.1");
  // A peer that reads its catalog during the scan and then asks for no more
  // (or for one reply every 29 s); one that reads a byte a second; one that
  // stops asking in the middle of a transfer; one that never says a word.
  Connection& stopsAsking = *TryConnect(u"192.0.2.2");
  ASSERT_TRUE(Receive(stopsAsking, "getcat"));
  Connection& byteAtATime = *TryConnect(u"192.0.2.3");
  byteAtATime.io->room = 100;
  ASSERT_TRUE(Receive(byteAtATime, "getcat"));
  Connection& stopsMidTransfer = *TryConnect(u"192.0.2.4");
  nextExport();
  ASSERT_TRUE(Receive(stopsMidTransfer, "pdf00001cat"));
  ASSERT_TRUE(WaitForExport(stopsMidTransfer));
  ASSERT_TRUE(Receive(stopsMidTransfer, "NEXT"));
  ASSERT_EQ(stopsMidTransfer.io->taken, "SENDPDF20000SENDDATA4096");
  Connection& silent = *TryConnect(u"192.0.2.5");
  ASSERT_EQ(server_->Connections().Open(), 6u);

  const auto trickle = [&] {
    if (tick % 10 == 0) {
      byteAtATime.io->room = 1;
      byteAtATime.driver->OnWritable();
    }
  };
  for (tick = 0; tick < 20; ++tick) {  // 2 s: the second scan is over, the peers are in their grace
    Advance(100ms);
    step(real);
    trickle();
  }
  EXPECT_EQ(server_->BusySessionCount(), 1u);            // only the byte-at-a-time reader's scan
  Connection* const talking = TryConnect(u"192.0.2.6");  // the silent one makes room
  ASSERT_NE(talking, nullptr);
  EXPECT_TRUE(silent.io->closed);
  ASSERT_TRUE(Receive(*talking, "TestX"));
  EXPECT_EQ(TryConnect(u"192.0.2.7"), nullptr);  // the others still have their turn
  for (; tick < 20 + 60; ++tick) {               // 6 s more: past every trickling peer's turn
    Advance(100ms);
    step(real);
    trickle();
    Receive(*talking, "TestX");  // a client that keeps talking is never silent longest
  }
  for (const char16_t* peer : {u"192.0.2.7", u"192.0.2.8", u"192.0.2.9"}) {
    Connection* newcomer = TryConnect(peer);
    ASSERT_NE(newcomer, nullptr) << platform::ToUtf8(peer);
    Receive(*newcomer, "TestX");
  }
  EXPECT_TRUE(stopsAsking.io->closed);
  EXPECT_TRUE(byteAtATime.io->closed);
  EXPECT_TRUE(stopsMidTransfer.io->closed);
  // Every place is now held by a client that takes part: nobody goes.
  EXPECT_EQ(TryConnect(u"192.0.2.10"), nullptr);

  // The real clients never noticed.
  for (; tick < 400 && !real.fetching->io->closed; ++tick) {
    Advance(100ms);
    step(real);
  }
  EXPECT_EQ(real.fetching->io->taken, alone.fetching->io->taken);
  EXPECT_EQ(real.downloading->io->taken, alone.downloading->io->taken);
}

// A loop far behind its work (hundreds of scans) reads a client's "NEXTCMD"
// seconds after it came. The client took its turn at once: it must not look
// like a peer that keeps the server waiting.
TEST_F(ConnectionDriverTest, AnAnswerTheLoopHasNotReadYetHoldsThePlace) {
  server_->SetConnectionBounds(ConnectionBounds{2, 2});
  Connection& fetching = *TryConnect(u"192.0.2.1");
  ASSERT_TRUE(Receive(fetching, "getcat"));
  for (int i = 0; i < 100 && !fetching.io->readAsked; ++i) Advance(100ms);
  ASSERT_TRUE(fetching.io->readAsked);  // the scan is over; the session waits for "NEXTCMD"
  const std::size_t before = fetching.io->taken.size();
  fetching.io->unread = true;  // it came, and waits in the socket
  Advance(1s);
  Connection& silent = *TryConnect(u"192.0.2.2");  // silent for less time than the fetch looks
  Advance(kPeerTurnGrace + 1s);

  Connection* newcomer = TryConnect(u"192.0.2.3");
  ASSERT_NE(newcomer, nullptr);
  EXPECT_TRUE(silent.io->closed);
  EXPECT_FALSE(fetching.io->closed);
  // The loop catches up: the fetch goes on where it was.
  fetching.io->unread = false;
  ASSERT_TRUE(Receive(fetching, "NEXTCMD"));
  Advance(100ms);
  EXPECT_GT(fetching.io->taken.size(), before);
  // Nor is an answer that waits unread idleness: the loop may take longer
  // than the idle time to read it. (The newcomer, which said nothing, goes.)
  fetching.io->unread = true;
  Advance(kIdleTimeout + 1s);
  EXPECT_TRUE(newcomer->io->closed);
  EXPECT_FALSE(fetching.io->closed);
  fetching.io->unread = false;
  ASSERT_TRUE(Receive(fetching, "NEXTCMD"));
  Advance(100ms);
  // With nothing unread, a peer past its turn makes room as before.
  Connection* talking = TryConnect(u"192.0.2.4");
  ASSERT_NE(talking, nullptr);
  ASSERT_TRUE(Receive(*talking, "TestX"));
  Advance(kPeerTurnGrace + 1s);
  EXPECT_NE(TryConnect(u"192.0.2.5"), nullptr);
  EXPECT_TRUE(fetching.io->closed);
  EXPECT_FALSE(talking->io->closed);
}

// Bytes wait unread for ever when the driver does not read them: a peer that
// sends command after command and reads none of the replies.
TEST_F(ConnectionDriverTest, BytesTheDriverDoesNotReadHoldNoPlace) {
  server_->SetConnectionBounds(ConnectionBounds{1, 1});
  Connection& flooding = *TryConnect(u"192.0.2.1");
  flooding.io->room = 0;
  for (int round = 0; round < 100; ++round) {
    Receive(flooding, "Test");
    Advance(1ms);
  }
  ASSERT_FALSE(flooding.io->readAsked);  // its replies fill the queue: it is not read
  flooding.io->unread = true;            // and it sends on
  Advance(kPeerTurnGrace + 1s);
  EXPECT_NE(TryConnect(u"192.0.2.2"), nullptr);
  EXPECT_TRUE(flooding.io->closed);
}

TEST_F(ConnectionDriverTest, AnAddressAtItsBoundMakesRoomAmongItsOwnConnectionsOnly) {
  server_->SetConnectionBounds(ConnectionBounds{4, 2});
  Connection& otherSilent = *TryConnect(u"192.0.2.1");
  Advance(1s);
  Connection& ownOlder = *TryConnect(u"192.0.2.2");
  ASSERT_TRUE(Receive(ownOlder, "TestX"));
  Advance(1s);
  Connection& ownNewer = *TryConnect(u"192.0.2.2");
  ASSERT_TRUE(Receive(ownNewer, "TestX"));
  Advance(5s);
  // The other address's connection is silent longest, but an office behind
  // one address pushes out only its own: the one of them silent longest.
  Connection* newcomer = TryConnect(u"192.0.2.2");
  ASSERT_NE(newcomer, nullptr);
  EXPECT_TRUE(ownOlder.io->closed);
  EXPECT_FALSE(ownNewer.io->closed);
  EXPECT_FALSE(otherSilent.io->closed);
  // Its own still in their grace time or busy: refused, the others untouched.
  ASSERT_TRUE(Receive(*newcomer, "TestX"));
  Advance(100ms);
  ASSERT_TRUE(Receive(ownNewer, "getcat"));
  EXPECT_EQ(TryConnect(u"192.0.2.2"), nullptr);
  EXPECT_FALSE(otherSilent.io->closed);
}

// A browser's download is combined on the export worker. The worker is held
// back until the browser has gone: the combine is then kept, nothing is
// written for nobody, and the next browser gets the kept file whole without
// a second combine.
TEST_F(ConnectionDriverTest, ABrowserThatLeavesDuringItsCombineLeavesTheKeptFileToTheNext) {
  const std::string key(web::kKeyLength, 'a');
  const std::string pdf = "%PDF-1.7\n" + std::string(20000, 'x') + "\n%%EOF\n";
  // Both threads are held back: the catalog's until the browser has asked,
  // the combine's until the browser has gone.
  auto indexGate = std::make_shared<Gate>();
  auto combineGate = std::make_shared<Gate>();
  auto combines = std::make_shared<std::atomic<int>>(0);
  services_.indexLibrary = [key, indexGate](const std::vector<std::u16string>&, std::u16string*) {
    indexGate->Pass();
    web::LibraryIndex index;
    index.roots.push_back({std::string(web::kKeyLength, '1'), u"Root", {0}});
    index.archives.push_back({std::string(web::kKeyLength, '2'), u"Archive", 0, {0}});
    index.cabinets.push_back({std::string(web::kKeyLength, '3'), u"Cabinet", 0, {0}});
    web::IndexedBinder binder;
    binder.key = key;
    binder.name = u"Binder";
    binder.title = u"Binder";
    binder.entityTag = "\"t\"";
    binder.pageCount = 1;
    index.binders.push_back(binder);
    index.Seal();
    return std::optional<web::LibraryIndex>(std::move(index));
  };
  services_.combineForWeb = [pdf, combines, combineGate](const web::IndexedBinder&, const std::u16string& workFolder) {
    combineGate->Pass();
    ++*combines;
    exporting::ExportResult result;
    platform::CreateFolder(workFolder);
    result.path = workFolder + u"temp.pdf";
    std::ofstream(platform::ToUtf8(result.path), std::ios::binary) << pdf;
    return result;
  };
  services_.webWorkFolder = platform::WithTrailingSeparator(folder_.Text());
  server_.reset();
  server_ = std::make_unique<Server>(environment_, history_, services_);
  const GateOpener indexOpener{indexGate};
  const GateOpener combineOpener{combineGate};

  const std::string request = "GET /b/" + key + "/Binder.pdf HTTP/1.1\r\nHost: x\r\n\r\n";
  Connection& leaving = Connect();
  ASSERT_TRUE(Receive(leaving, request));
  EXPECT_EQ(server_->SessionCount(), 0u);  // a browser's connection has no session
  // The catalog comes back from its own thread; the combine then waits.
  indexGate->Open();
  ASSERT_TRUE(environment_.WaitForPosted());
  RunPosted();
  leaving.driver->OnEndOfStream();
  RunPosted();
  EXPECT_TRUE(leaving.io->closed);
  EXPECT_EQ(server_->Connections().Open(), 0u);

  combineGate->Open();
  ASSERT_TRUE(environment_.WaitForPosted());
  RunPosted();
  EXPECT_EQ(leaving.io->taken, "");

  Connection& next = Connect();
  ASSERT_TRUE(Receive(next, request));
  RunPosted();
  EXPECT_EQ(combines->load(), 1);
  const std::size_t body = next.io->taken.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(next.io->taken.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(next.io->taken.substr(body + 4), pdf);
  EXPECT_FALSE(next.io->closed);  // kept alive for the next request
}

// Which connections are a browser's is told from the first bytes alone; a
// client's session sees its bytes as before, whether the front is on or off.
TEST_F(ConnectionDriverTest, TheFirstBytesTellABrowserFromAClient) {
  // A lone capital could begin a request line: it waits for more, and goes
  // to the session when nothing more comes.
  Connection& lone = Connect();
  ASSERT_TRUE(Receive(lone, "T"));
  EXPECT_EQ(lone.io->taken, "");
  Advance(kKindWait);
  ASSERT_TRUE(Receive(lone, "TestX"));
  Advance(100ms);
  EXPECT_EQ(lone.io->taken, "ECHO:X");  // "T" was a command of its own, not "TTestX"

  // With the front off, a request line is a client's command like any other.
  const app::SettingsStore settings(folder_.Text(u"Velmor.INI"));
  settings.WriteProfileText(app::kSectionNetwork, app::kKeyWebFront, u"0");
  server_->ReloadSettings(settings);
  Connection& off = Connect();
  ASSERT_TRUE(Receive(off, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  Advance(100ms);
  EXPECT_EQ(off.io->taken, "");
  ASSERT_TRUE(Receive(off, "TestY"));
  Advance(100ms);
  EXPECT_EQ(off.io->taken, "ECHO:Y");
  EXPECT_EQ(server_->SessionCount(), 2u);
}

// The front's catalog is read again on its own thread once it is a few
// seconds old. Until the new one is back, pages come from the old one; from
// then on, never: no page rendered from the old catalog is served again.
TEST_F(ConnectionDriverTest, PagesFollowTheLibraryOnceItIsReadAgain) {
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto gate = std::make_shared<Gate>();
  services_.indexLibrary = [reads, gate](const std::vector<std::u16string>&, std::u16string*) {
    gate->Pass();
    const int read = ++*reads;
    web::LibraryIndex index;
    index.roots.push_back({std::string(web::kKeyLength, '1'), u"Root-v" + platform::ToU16(read), {}});
    index.Seal();
    return std::optional<web::LibraryIndex>(std::move(index));
  };
  server_.reset();
  server_ = std::make_unique<Server>(environment_, history_, services_);
  const GateOpener opener{gate};
  Connection& browser = Connect();
  const auto page = [&] {
    browser.io->taken.clear();
    EXPECT_TRUE(Receive(browser, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    return browser.io->taken;
  };
  // The first request waits for the first catalog.
  EXPECT_TRUE(Receive(browser, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(browser.io->taken, "");
  gate->Open();
  ASSERT_TRUE(environment_.WaitForPosted());
  RunPosted();
  EXPECT_NE(browser.io->taken.find("Root-v1"), std::string::npos);
  EXPECT_NE(page().find("Root-v1"), std::string::npos);  // the kept page

  Advance(kLibraryIndexRefreshAfter);
  // Old enough: this request starts the reading and is answered from the old.
  EXPECT_NE(page().find("Root-v1"), std::string::npos);
  gate->Open();
  ASSERT_TRUE(environment_.WaitForPosted());
  RunPosted();
  EXPECT_NE(page().find("Root-v2"), std::string::npos);
  EXPECT_EQ(reads->load(), 2);
}

}  // namespace
}  // namespace velmor::server
