// The session protocol over real loopback sockets, driven by the platform's
// own event loop (Asio natively, window messages under wine).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/connection_history.h"
#include "loop_host.h"
#include "server/reply_frame.h"
#include "server/velmor_socket.h"
#include "app/settings_store.h"
#include "platform/text.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using catalog::CatalogSession;
using catalog::ScanOutcome;
using test::LoopHost;
using velmor::test::TestClient;

ServerServices EchoServices(std::u16string exportPath = {}) {
  ServerServices services;
  services.scanCatalog = [](CatalogSession& session, const std::u16string&) {
    session.ClearReplyQueue();
    session.QueueReply(kReplyCatalogStart);
    for (int i = 0; i < 3; ++i) session.SendAndQueueReply(kReplyRoot, u"R" + std::u16string(1, char16_t(u'0' + i)));
    session.QueueReply(kReplyCatalogEnd);
    return ScanOutcome::Finished;
  };
  services.exportBinder = [exportPath](const exporting::ExportRequest&, std::int32_t) { return exportPath; };
  return services;
}

std::unique_ptr<TestClient> ConnectTo(LoopHost& host) {
  const auto port = host.Port();
  EXPECT_TRUE(port.has_value());
  return port ? TestClient::Connect(*port) : nullptr;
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
  ServerServices services = EchoServices();
  services.scanCatalog = [](CatalogSession& session, const std::u16string&) {
    session.ClearReplyQueue();
    session.QueueReply(kReplyCatalogStart);
    for (int i = 0; i < 40; ++i) session.SendAndQueueReply(kReplyBinderName, std::u16string(300, u'x'));
    session.QueueReply(kReplyCatalogEnd);
    return ScanOutcome::Finished;
  };
  LoopHost host(services);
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
    session.ClearReplyQueue();
    session.QueueReply(kReplyCatalogStart);
    session.SendAndQueueReply(kReplyBinderName, big);
    session.SendAndQueueReply(kReplyBinderName, u"tail");
    session.QueueReply(kReplyCatalogEnd);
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
  const SettingsStore settings(folder.Text(u"Velmor.INI"));
  settings.WriteProfileText(kSectionNetwork, kKeyPortNo, ToU16(*port));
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

}  // namespace
}  // namespace velmor::server
