// The session protocol over real loopback sockets, driven by the platform's
// own event loop (Asio natively, window messages under wine).
#ifdef _WIN32
#include <winsock2.h>
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "loop_client.h"
#include "loop_host.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "server/velmor_socket.h"
#ifdef _WIN32
#include "server/outgoing_queue.h"
#include "server/room_for_newcomers.h"
#include "server/win32/pacing_clock.h"
#include "server/win32/win32_server_loop.h"
#endif
#include "stepped_scan.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using catalog::CatalogSession;
using catalog::ScanOutcome;
using test::ConnectTo;
using test::LoopHost;
using velmor::test::TestClient;

ServerServices EchoServices(std::u16string exportPath = {}) {
  ServerServices services;
  services.scanCatalog = [](CatalogSession& session, const std::u16string&) {
    session.Reply(protocol::kReplyCatalogStart, {});
    for (int i = 0; i < 3; ++i) session.Reply(protocol::kReplyRoot, u"R" + std::u16string(1, char16_t(u'0' + i)));
    session.Reply(protocol::kReplyCatalogEnd, {});
    return ScanOutcome::Finished;
  };
  services.exportBinder = [exportPath](const exporting::ExportRequest&, std::int32_t) { return exportPath; };
  return services;
}

// A scan that sends `count` binder names of `length` characters each.
ServerServices ServicesWithBulkScan(int count, std::size_t length, char16_t fill) {
  ServerServices services = EchoServices();
  services.scanCatalog = [count, length, fill](CatalogSession& session, const std::u16string&) {
    session.Reply(protocol::kReplyCatalogStart, {});
    for (int i = 0; i < count; ++i) session.Reply(protocol::kReplyBinderName, std::u16string(length, fill));
    session.Reply(protocol::kReplyCatalogEnd, {});
    return ScanOutcome::Finished;
  };
  return services;
}

std::size_t Sessions(LoopHost& host) {
  std::size_t count = 0;
  host.Run([&](Server& server) { count = server.SessionCount(); });
  return count;
}

// Waits until the server holds the number of sessions (the loop runs apart).
bool WaitForSessions(LoopHost& host, std::size_t expected) {
  for (int i = 0; i < 500; ++i) {
    if (Sessions(host) == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool WaitForOpenConnections(LoopHost& host, std::size_t expected) {
  for (int i = 0; i < 1000; ++i) {
    if (host.OpenConnections() == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

ServerServices SteppedCatalog(int binders) {
  ServerServices services = EchoServices();
  services.scanCatalog = [binders](CatalogSession& session, const std::u16string&) {
    return test::BinderPerStep(session, binders);
  };
  return services;
}

TEST(ServerLoopTest, AnswersOverLoopbackAndRecordsThePeer) {
  LoopHost host(EchoServices());
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("TestHello"));
  EXPECT_EQ(client->ReceiveExactly(10), "ECHO:Hello");
  ASSERT_TRUE(client->Send("Auth"));
  EXPECT_EQ(client->ReceiveExactly(4), "PASS");
  const auto rows = host.History();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().peer, u"127.0.0.1");
  EXPECT_EQ(rows.back().text, u"接続");
}

TEST(ServerLoopTest, OneReceiveOfAtMost1024BytesIsOneCommand) {
  LoopHost host(EchoServices());
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  // 1024 bytes: one command.
  ASSERT_TRUE(client->Send("Test" + std::string(1020, 'a')));
  EXPECT_EQ(client->ReceiveExactly(1025), "ECHO:" + std::string(1020, 'a'));
  // 1029 bytes: the first 1024 are one command, the rest the next one.
  ASSERT_TRUE(client->Send("Test" + std::string(1020, 'b') + "TestX"));
  EXPECT_EQ(client->ReceiveExactly(1025), "ECHO:" + std::string(1020, 'b'));
  EXPECT_EQ(client->ReceiveExactly(6), "ECHO:X");
  EXPECT_EQ(client->ReceiveFor(200ms), "");
}

TEST(ServerLoopTest, ZeroBytesAndInvalidCodePageBytes) {
  LoopHost host(EchoServices());
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(std::string("TestAB\0CD", 9)));
  EXPECT_EQ(client->ReceiveExactly(7), "ECHO:AB");
  ASSERT_TRUE(client->Send(std::string("\0Test", 5)));
  EXPECT_EQ(client->ReceiveFor(200ms), "");
  // A lead byte without its trail decodes to U+30FB, which goes back as 81 45.
  ASSERT_TRUE(client->Send("Test\x81"));
  EXPECT_EQ(client->ReceiveExactly(7), "ECHO:\x81\x45");
}

TEST(ServerLoopTest, CatalogDeliveryEndsWithTheServerClosing) {
  LoopHost host(EchoServices());
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("getcat"));
  EXPECT_EQ(client->ReceiveExactly(3 * 14 + 12), "*JxPCMD00101R0*JxPCMD00101R1*JxPCMD00101R2*JxPCMD00001");
  for (const char* frame : {"*JxPCMD00101R0", "*JxPCMD00101R1", "*JxPCMD00101R2"}) {
    ASSERT_TRUE(client->Send("NEXTCMD"));
    EXPECT_EQ(client->ReceiveExactly(14), frame);
  }
  ASSERT_TRUE(client->Send("NEXTCMD"));
  EXPECT_EQ(client->ReceiveExactly(12), "*JxPCMD00002");
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_TRUE(WaitForSessions(host, 0));
}

TEST(ServerLoopTest, TimerClosesOnlyTheSessionThatReceivedLast) {
  LoopHost host(EchoServices(), 300ms);
  auto a = ConnectTo(host);
  auto b = ConnectTo(host);
  auto silent = ConnectTo(host);
  ASSERT_TRUE(a && b && silent);
  ASSERT_TRUE(a->Send("Test1"));
  EXPECT_EQ(a->ReceiveExactly(6), "ECHO:1");
  ASSERT_TRUE(b->Send("Test2"));
  EXPECT_EQ(b->ReceiveExactly(6), "ECHO:2");
  EXPECT_TRUE(b->WaitForClose(5s));
  EXPECT_TRUE(WaitForSessions(host, 2));
  // A and the one that never spoke are left alone.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(a->Send("Test3"));
  EXPECT_EQ(a->ReceiveExactly(6), "ECHO:3");
  // A received last now: it is the one closed next.
  EXPECT_TRUE(a->WaitForClose(5s));
  EXPECT_EQ(silent->ReceiveFor(100ms), "");
  EXPECT_TRUE(WaitForSessions(host, 1));
}

TEST(ServerLoopTest, ClientLeavingDuringATransferReleasesTheSessionAndTheFile) {
  velmor::test::TempFolder folder;
  const std::u16string path = folder.WriteFile(u"temp.pdf", std::string(20000, 'x'));
  LoopHost host(EchoServices(path));
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("pdf00001cat"));
  EXPECT_EQ(client->ReceiveExactly(12), "SENDPDF20000");
  ASSERT_TRUE(client->Send("NEXT"));
  EXPECT_EQ(client->ReceiveExactly(12), "SENDDATA4096");
  client->Close();
  EXPECT_TRUE(WaitForSessions(host, 0));
  // The file is no longer held open: it can be written again.
  EXPECT_EQ(folder.WriteFile(u"temp.pdf", "replaced"), path);
  EXPECT_EQ(folder.ReadFile(u"temp.pdf"), "replaced");
  // And the server goes on serving.
  auto next = ConnectTo(host);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->Send("Test"));
  EXPECT_EQ(next->ReceiveExactly(5), "ECHO:");
}

TEST(ServerLoopTest, ClientLeavingDuringAScanIsReleased) {
  LoopHost host(ServicesWithBulkScan(40, 300, u'x'));
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("getcat"));
  client->ReceiveExactly(100);
  client->Close();
  EXPECT_TRUE(WaitForSessions(host, 0));
}

TEST(ServerLoopTest, LargeRepliesArriveWholeAndInOrderToASlowReader) {
  // Far more than a socket buffer takes at once: the loop must keep the rest
  // and send it when the socket drains.
  const std::u16string big(3 << 20, u'y');
  ServerServices services = EchoServices();
  services.scanCatalog = [&big](CatalogSession& session, const std::u16string&) {
    session.Reply(protocol::kReplyCatalogStart, {});
    session.Reply(protocol::kReplyBinderName, big);
    session.Reply(protocol::kReplyBinderName, u"tail");
    session.Reply(protocol::kReplyCatalogEnd, {});
    return ScanOutcome::Finished;
  };
  LoopHost host(services);
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("getcat"));
  std::this_thread::sleep_for(300ms);  // let the server's socket buffer fill up
  const std::string expected = "*JxPCMD00401" + std::string(big.size(), 'y') + "*JxPCMD00401tail*JxPCMD00001";
  EXPECT_EQ(client->ReceiveExactly(expected.size(), 30s), expected);
}

TEST(ServerLoopTest, PortInUseLeavesNoListener) {
  velmor::test::IsolatedUser user;
  velmor::test::TempFolder folder;
  LoopHost first(EchoServices());
  const auto port = first.Port();
  ASSERT_TRUE(port.has_value());
  const app::SettingsStore settings(folder.Text(u"Velmor.INI"));
  settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, platform::ToU16(*port));
  LoopHost second(EchoServices());
  second.Run([&](Server& server) {
    server.ReloadSettings(settings);
    server.StartListener();
  });
  EXPECT_FALSE(second.Port().has_value());
  // The first one still serves.
  auto client = ConnectTo(first);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("Test"));
  EXPECT_EQ(client->ReceiveExactly(5), "ECHO:");
}

TEST(ServerLoopTest, AnotherClientIsAnsweredBeforeACatalogHasGoneOut) {
  constexpr int kBinders = 120;
  LoopHost host(SteppedCatalog(kBinders));
  auto fetching = ConnectTo(host);
  auto asking = ConnectTo(host);
  ASSERT_TRUE(fetching && asking);
  ASSERT_TRUE(fetching->Send("getbig"));
  EXPECT_EQ(fetching->ReceiveExactly(14), "*JxPCMD00401B0");
  ASSERT_TRUE(asking->Send("TestB"));
  EXPECT_EQ(asking->ReceiveExactly(6), "ECHO:B");
  // The answer came while the catalog was still going out.
  std::size_t busy = 0;
  host.Run([&](Server& server) { busy = server.BusySessionCount(); });
  EXPECT_EQ(busy, 1u);
  std::string rest;
  for (int i = 1; i < kBinders; ++i) rest += "*JxPCMD00401B" + std::to_string(i);
  rest += "*JxPCMD00001";
  EXPECT_EQ(fetching->ReceiveExactly(rest.size(), 60s), rest);
  // And the session takes commands again.
  ASSERT_TRUE(fetching->Send("NEXTCMD"));
  EXPECT_EQ(fetching->ReceiveExactly(14), "*JxPCMD00401B0");
}

TEST(ServerLoopTest, AClientThatLeavesDoesNotTakeTheTimerFromASilentOne) {
  LoopHost host(EchoServices(), 300ms);
  auto silent = ConnectTo(host);
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(silent->Send("Test1"));
  EXPECT_EQ(silent->ReceiveExactly(6), "ECHO:1");
  // The end of another client's stream is a close, not a command: the
  // timer still follows the one that spoke last.
  auto leaving = ConnectTo(host);
  ASSERT_NE(leaving, nullptr);
  leaving->Close();
  EXPECT_TRUE(WaitForSessions(host, 1));
  EXPECT_TRUE(silent->WaitForClose(10s));
  EXPECT_TRUE(WaitForSessions(host, 0));
}

TEST(ServerLoopTest, EndedSessionWithBytesQueuedLetsGoWhenThePeerResets) {
  // Replies far beyond what the socket buffers take, never read: after the
  // session has ended they stay queued until the peer goes.
  LoopHost host(ServicesWithBulkScan(7, 2 << 20, u'z'));
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("getcat"));
  ASSERT_EQ(client->ReceiveExactly(12), "*JxPCMD00401");
  // The get is done once its replies are queued: the session takes the next command.
  ASSERT_TRUE(client->Send("CANCELPDF"));
  EXPECT_TRUE(WaitForSessions(host, 0));
  EXPECT_EQ(host.OpenConnections(), 1u);  // still sending what was queued
  client->Close();                        // with unread data: a reset
  EXPECT_TRUE(WaitForOpenConnections(host, 0));
}

TEST(ServerLoopTest, ConnectionsOverTheBoundAreClosedAtOnceAndThePlaceComesBack) {
  LoopHost host(EchoServices());
  host.Run([](Server& server) { server.SetConnectionBounds(ConnectionBounds{2, 2}); });
  auto first = ConnectTo(host);
  auto second = ConnectTo(host);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(WaitForSessions(host, 2));
  // Both have spoken: no newcomer pushes them out in their grace time.
  ASSERT_TRUE(first->Send("Test0"));
  EXPECT_EQ(first->ReceiveExactly(6), "ECHO:0");
  ASSERT_TRUE(second->Send("Test1"));
  EXPECT_EQ(second->ReceiveExactly(6), "ECHO:1");
  auto refused = ConnectTo(host);
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->WaitForClose());
  EXPECT_EQ(Sessions(host), 2u);
  // The ones inside are served as ever.
  ASSERT_TRUE(second->Send("Test2"));
  EXPECT_EQ(second->ReceiveExactly(6), "ECHO:2");
  // Once one leaves, its place is given to the next connection.
  first->Close();
  ASSERT_TRUE(WaitForOpenConnections(host, 1));
  auto next = ConnectTo(host);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->Send("Test3"));
  EXPECT_EQ(next->ReceiveExactly(6), "ECHO:3");
}

#ifdef _WIN32
// A newcomer finds the server full (one place; the address has room for
// two), and the only connection inside is old enough and has never said a
// word: admission would let it go to make room. Whether the newcomer can be
// served at all must be known before that.
TEST(ServerLoopTest, AnIdleConnectionGoesOnlyForANewcomerThatIsServed) {
  struct Case {
    const char* name;
    bool messageLeftForNewcomer;
    bool idleStays;
  };
  const Case cases[] = {
      {"a newcomer that is served takes the idle one's place", true, false},
      {"a newcomer without a connection message lets nobody go", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHost host(EchoServices());
    host.Run([](Server& server) { server.SetConnectionBounds(ConnectionBounds{1, 2}); });
    auto idle = ConnectTo(host);
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(WaitForSessions(host, 1));
    // Past the grace that keeps connections arriving together from pushing
    // each other out.
    std::this_thread::sleep_for(kNewcomerGrace + 200ms);
    // The idle connection holds message 0; with one message in all, none is
    // left for the newcomer.
    if (!c.messageLeftForNewcomer)
      host.RunWithLoop([](Win32ServerLoop& loop) { loop.LimitConnectionMessagesForTesting(1); });
    auto newcomer = ConnectTo(host);
    ASSERT_NE(newcomer, nullptr);
    if (c.idleStays) {
      EXPECT_TRUE(newcomer->WaitForClose());
      ASSERT_TRUE(idle->Send("TestStill"));
      EXPECT_EQ(idle->ReceiveExactly(10), "ECHO:Still");
    } else {
      EXPECT_TRUE(idle->WaitForClose());
      ASSERT_TRUE(newcomer->Send("TestNew"));
      EXPECT_EQ(newcomer->ReceiveExactly(8), "ECHO:New");
    }
    EXPECT_EQ(Sessions(host), 1u);
    EXPECT_EQ(host.OpenConnections(), 1u);
  }
}

// A burst of notifications queued ahead of a newcomer (hundreds of peers
// each trickling a byte) must not keep it waiting: the loop looks past its
// queue for the pending connection, its first words and its reply's time.
TEST(ServerLoopTest, ANewcomerIsServedAheadOfTheNotificationsQueuedBeforeIt) {
  LoopHost host(EchoServices());
  Win32ServerLoop* loop = nullptr;
  host.RunWithLoop([&](Win32ServerLoop& l) {
    l.PassTheQueueEveryTimeForTesting();
    loop = &l;
  });
  const std::optional<std::uint16_t> port = host.Port();
  ASSERT_TRUE(port.has_value());
  auto busy = ConnectTo(host);
  ASSERT_NE(busy, nullptr);
  ASSERT_TRUE(WaitForOpenConnections(host, 1));
  const auto [message, socket] = host.ConnectionSockets().at(0);

  // The loop is held while its queue fills: the burst, a step that waits
  // out the newcomer's reply time once the newcomer is in, more of the
  // burst, and the check. The newcomer connects and speaks after all of it
  // was queued, so its own notifications come behind the check.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  host.PostRun([released] { released.wait(); });
  constexpr int kBurst = 16;
  const auto postBurst = [&, message = message, socket = socket] {
    for (int i = 0; i < kBurst; ++i) host.Post(message, socket, WSAMAKESELECTREPLY(FD_WRITE, 0));
  };
  postBurst();
  bool admittedInTheBurst = false;
  host.PostRun([&] {
    admittedInTheBurst = loop->OpenConnections() == 2;
    // A text reply leaves its spacing after the command came: the rest of
    // the burst passes once it is due. It may have left already on a slow
    // machine; the connections' other times are seconds away.
    if (!admittedInTheBurst) return;
    const std::optional<SteadyTime> due = loop->NextPacingDue();
    if (due && *due - SteadyClock::now() <= kReplySpacing) {
      while (SteadyClock::now() < *due) SwitchToThread();
    }
  });
  postBurst();
  std::unique_ptr<TestClient> newcomer;
  bool answeredBeforeTheCheck = false;
  std::promise<void> checked;
  host.PostRun([&] {
    answeredBeforeTheCheck = newcomer != nullptr && newcomer->Readable(5s);
    checked.set_value();
  });
  newcomer = TestClient::Connect(*port);
  ASSERT_NE(newcomer, nullptr);
  ASSERT_TRUE(newcomer->Send("TestNew"));
  release.set_value();
  ASSERT_EQ(checked.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(admittedInTheBurst);
  EXPECT_TRUE(answeredBeforeTheCheck);
  EXPECT_EQ(newcomer->ReceiveExactly(8), "ECHO:New");
  ASSERT_TRUE(busy->Send("TestBusy"));
  EXPECT_EQ(busy->ReceiveExactly(9), "ECHO:Busy");
}

// Window timers come only once the queue is empty, and a stream of
// notifications (hundreds of trickling peers) may keep it from ever being so.
// Posted work lets due timers go first, but must not wait for them for ever:
// a session's read and its scan's steps are posted work.
TEST(ServerLoopTest, PostedWorkRunsWhileAStreamOfNotificationsHoldsTheTimersOff) {
  LoopHost host(EchoServices());
  const unsigned unusedSlotMessage = kFirstConnectionMessage + kConnectionMessageCount - 1;
  const SteadyTime giveUpAt = SteadyClock::now() + 20s;
  UINT_PTR timer = 0;
  bool ran = false;
  std::promise<bool> streamEnded;
  // Each link queues a notification for a slot without a connection, and the
  // next link: the queue is never empty until the work has run.
  std::function<void()> link = [&] {
    if (ran || SteadyClock::now() >= giveUpAt) {
      KillTimer(nullptr, timer);
      streamEnded.set_value(ran);
      return;
    }
    host.Post(unusedSlotMessage, 0, WSAMAKESELECTREPLY(FD_READ, 0));
    host.PostRun(link);
  };
  host.RunWithLoop([&](Win32ServerLoop& loop) {
    // A timer of the thread falls due before the work is posted.
    timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, nullptr);
    if (timer == 0) return;
    while (HIWORD(GetQueueStatus(QS_TIMER)) == 0) SwitchToThread();
    loop.PostToLoop([&] { ran = true; });
    link();
  });
  ASSERT_NE(timer, 0u);
  std::future<bool> ended = streamEnded.get_future();
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

struct PacingCase {
  const char* name;
  LoopHost::Pacing pacing;
};
const PacingCase kPacingCases[] = {
    {"the high-resolution timer where the system has one", LoopHost::Pacing::Best},
    {"the fallback: a plain timer at 1 ms resolution", LoopHost::Pacing::Fallback},
};

TEST(ServerLoopTest, PacedRepliesLeaveWholeInOrderAndNeverSoonerThanTheirSpacing) {
  constexpr int kBinders = 40;
  for (const PacingCase& c : kPacingCases) {
    SCOPED_TRACE(c.name);
    LoopHost host(SteppedCatalog(kBinders), c.pacing);
    auto client = ConnectTo(host);
    ASSERT_NE(client, nullptr);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Send("getbig"));
    std::string expected;
    for (int i = 0; i < kBinders; ++i) expected += "*JxPCMD00401B" + std::to_string(i);
    expected += "*JxPCMD00001";
    EXPECT_EQ(client->ReceiveExactly(expected.size(), 60s), expected);
    // Each reply left a spacing after the one before it, the first one a
    // spacing after the command.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, (kBinders + 1) * kReplySpacing);
    ASSERT_TRUE(client->Send("NEXTCMD"));
    EXPECT_EQ(client->ReceiveExactly(14), "*JxPCMD00401B0");
  }
}

TEST(ServerLoopTest, EndingWhileRepliesAreDueLeavesNothingOfTheClockBehind) {
  struct Case {
    const char* name;
    LoopHost::Pacing pacing;
    bool windowFirst;  // as the program ends: its window goes before the loop
  };
  const Case cases[] = {
      {"best clock, the window first", LoopHost::Pacing::Best, true},
      {"best clock, the loop first", LoopHost::Pacing::Best, false},
      {"fallback, the window first", LoopHost::Pacing::Fallback, true},
      {"fallback, the loop first", LoopHost::Pacing::Fallback, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      LoopHost host(SteppedCatalog(1000), c.pacing);
      PacingClock::Kind kind = PacingClock::Kind::WindowTimer;  // no thread
      host.RunWithLoop([&](Win32ServerLoop& loop) { kind = loop.PacingClockKind(); });
      auto client = ConnectTo(host);
      ASSERT_NE(client, nullptr);
      ASSERT_TRUE(client->Send("getbig"));
      ASSERT_EQ(client->ReceiveExactly(14), "*JxPCMD00401B0");
      // The other 999 replies are due one after another: the clock is armed
      // for the next one, its thread waits, and on the fallback the fine
      // resolution is held.
      bool armed = false;
      host.RunWithLoop([&](Win32ServerLoop& loop) { armed = loop.NextPacingDue().has_value(); });
      EXPECT_TRUE(armed);
      EXPECT_EQ(PacingClock::RunningThreads(), kind == PacingClock::Kind::WindowTimer ? 0 : 1);
      EXPECT_EQ(PacingClock::FineResolutionHolders(), kind == PacingClock::Kind::HighResolution ? 0 : 1);
      if (c.windowFirst) {
        int threads = -1;
        int holders = -1;
        bool armedAfterwards = true;
        host.EndWindowFirst([&](Win32ServerLoop& loop) {
          threads = PacingClock::RunningThreads();
          holders = PacingClock::FineResolutionHolders();
          // Connections arm their timers on, but nothing waits for them.
          armedAfterwards = loop.PacingClockArmed();
        });
        EXPECT_EQ(threads, 0);
        EXPECT_EQ(holders, 0);
        EXPECT_FALSE(armedAfterwards);
      }
    }
    EXPECT_EQ(PacingClock::RunningThreads(), 0);
    EXPECT_EQ(PacingClock::FineResolutionHolders(), 0);
  }
}

TEST(ServerLoopTest, AStaleCloseOfAnEarlierSocketDoesNotEndANewConnection) {
  LoopHost host(EchoServices());
  auto earlier = ConnectTo(host);
  ASSERT_NE(earlier, nullptr);
  ASSERT_TRUE(WaitForOpenConnections(host, 1));
  const unsigned earlierMessage = host.ConnectionSockets().at(0).first;
  earlier->Close();
  ASSERT_TRUE(WaitForOpenConnections(host, 0));
  auto later = ConnectTo(host);
  ASSERT_NE(later, nullptr);
  ASSERT_TRUE(WaitForOpenConnections(host, 1));
  const auto [laterMessage, laterSocket] = host.ConnectionSockets().at(0);
  EXPECT_NE(laterMessage, earlierMessage);
  // The earlier socket's close notification, still queued, with the handle
  // value that the system has since given to the new connection.
  host.Deliver(earlierMessage, laterSocket, WSAMAKESELECTREPLY(FD_CLOSE, 0));
  EXPECT_EQ(Sessions(host), 1u);
  ASSERT_TRUE(later->Send("Test"));
  EXPECT_EQ(later->ReceiveExactly(5), "ECHO:");
}

TEST(ServerLoopTest, AClosedSocketsMessageIsGivenAgainOnlyAfterItsQueuedNotifications) {
  LoopHost host(EchoServices());
  auto client = ConnectTo(host);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(WaitForOpenConnections(host, 1));
  const auto [message, socket] = host.ConnectionSockets().at(0);
  bool closed = false;
  bool freeBehindTheNotification = true;
  bool freeAfterwards = false;
  std::promise<void> probed;
  // All in one turn of the loop, so that the queue holds exactly this:
  // posted work (as the export worker posts it), a notification of the
  // socket, the first probe; then the socket closes, and the second probe.
  host.RunWithLoop([&](Win32ServerLoop& loop) {
    loop.PostToLoop([] {});
    host.Post(message, socket, WSAMAKESELECTREPLY(FD_READ, 0));
    host.PostRun([&] { freeBehindTheNotification = loop.ConnectionMessageFree(message); });
    loop.HandleMessage(message, socket, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    closed = loop.OpenConnections() == 0;
    host.PostRun([&] {
      freeAfterwards = loop.ConnectionMessageFree(message);
      probed.set_value();
    });
  });
  ASSERT_TRUE(closed);
  ASSERT_EQ(probed.get_future().wait_for(60s), std::future_status::ready);
  // While the old socket's notification may still come, a new socket must
  // not get its message; once it has passed, the message is free again.
  EXPECT_FALSE(freeBehindTheNotification);
  EXPECT_TRUE(freeAfterwards);
}
#endif

}  // namespace
}  // namespace velmor::server
