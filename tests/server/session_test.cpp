// The session protocol driven without a network: bytes in, sends out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "server/reply_frame.h"
#include "server/server.h"
#include "server/velmor_socket.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"
#include "fake_server_parts.h"

namespace velmor::server {
namespace {

using catalog::CatalogSession;
using catalog::ScanOutcome;
using test::FakeEnvironment;
using test::FakeTransport;
using test::Wire;

// A catalog of one root, archive, cabinet and binder, as the scan reports it.
ScanOutcome OneBinderCatalog(CatalogSession& session, const std::u16string&) {
  session.AddHistoryEntry(kHistoryCatalogSent);
  session.ClearReplyQueue();
  session.QueueReply(kReplyCatalogStart);
  session.SendAndQueueReply(kReplyRoot, u"リンクフォルダ1");
  session.SendAndQueueReply(kReplyArchive, u"A");
  session.SendAndQueueReply(kReplyCabinet, u"007C");
  session.SendAndQueueReply(kReplyBinderName, u"B");
  session.SendAndQueueReply(kReplyBinderDetails, u"00100200000001BT");
  session.QueueReply(kReplyCatalogEnd);
  return ScanOutcome::Finished;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    services_.scanCatalog = [this](CatalogSession& session, const std::u16string& name) {
      scannedNames_.push_back(name);
      return scan_(session, name);
    };
    services_.exportBinder = [this](const exporting::ExportRequest& request, std::int32_t id) {
      exports_.push_back({request.catalogFileName, id});
      return exportResult_;
    };
    server_ = std::make_unique<Server>(environment_, history_, services_);
  }

  struct Client {
    std::shared_ptr<Wire> wire;
    CVelmorSocket* session;
  };

  Client Connect() {
    auto wire = std::make_shared<Wire>();
    CVelmorSocket* session = server_->OnListenerAccept(std::make_unique<FakeTransport>(wire));
    return {wire, session};
  }

  // Sends one command and returns what the server sent for it.
  std::vector<std::string> Send(Client& client, std::string_view bytes) {
    const std::size_t before = client.wire->sent.size();
    server_->OnReceive(*client.session, 0, bytes);
    return {client.wire->sent.begin() + static_cast<std::ptrdiff_t>(before), client.wire->sent.end()};
  }

  std::u16string WriteTransferFile(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    fileContent_ = bytes;
    return folder_.WriteFile(u"temp " + std::u16string(1, char16_t(u'0' + fileCount_++)) + u".pdf", bytes);
  }

  velmor::test::TempFolder folder_;
  FakeEnvironment environment_;
  ConnectionHistory history_{[] { return std::optional<std::tm>(std::tm{}); }};
  ServerServices services_;
  std::function<ScanOutcome(CatalogSession&, const std::u16string&)> scan_ = OneBinderCatalog;
  std::u16string exportResult_;
  std::vector<std::pair<std::u16string, std::int32_t>> exports_;
  std::vector<std::u16string> scannedNames_;
  std::string fileContent_;
  int fileCount_ = 0;
  std::unique_ptr<Server> server_;
};

TEST_F(SessionTest, AcceptAddsAConnectionRow) {
  Connect();
  Connect();
  ASSERT_EQ(history_.Rows().size(), 2u);
  EXPECT_EQ(history_.Rows()[0].text, u"接続");
  EXPECT_EQ(history_.Rows()[0].peer, u"192.0.2.7");
  // A failed accept still shows, without an address, and leaves no session.
  EXPECT_EQ(server_->OnListenerAccept(nullptr), nullptr);
  EXPECT_EQ(history_.Rows()[0].peer, u"");
  EXPECT_EQ(server_->SessionCount(), 2u);
}

TEST_F(SessionTest, CommandWordsAndTheirAnswers) {
  velmor::test::IsolatedUser user;
  const std::u16string profile = folder_.Text(u"Velmor.INI");
  SettingsStore(profile).WriteProfileText(kSectionCommon, kKeyAuthPass, u"秘密");
  server_->ReloadSettings(SettingsStore(profile));
  Client client = Connect();
  struct Case {
    std::string command;
    std::vector<std::string> answer;
  } const cases[] = {
      {"Auth", {"PASS\x94\xE9\x96\xA7"}},  // the password in code page 932
      {"Authenticate me", {"PASS\x94\xE9\x96\xA7"}},
      {"auth", {}},
      {"AUTH", {}},
      {"TestHello", {"ECHO:Hello"}},
      {"Test", {"ECHO:"}},
      {"Test\x83\x65\x83\x58\x83\x67", {"ECHO:\x83\x65\x83\x58\x83\x67"}},
      {std::string("Test\0rest", 9), {"ECHO:"}},  // cut at the zero byte
      {std::string("\0Auth", 5), {}},
      {"Tes", {}},
      {"NEXTCMD", {}},  // nothing queued yet
      {"hello", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(client, c.command), c.answer) << c.command;
  // Every Auth with a password adds a row; unanswered texts add none.
  EXPECT_EQ(history_.Rows()[0].text, u"認証要求");
  EXPECT_EQ(history_.Rows()[1].text, u"認証要求");
  EXPECT_EQ(history_.Rows()[2].text, u"接続");
  EXPECT_FALSE(client.wire->closed);
}

TEST_F(SessionTest, EveryTextReplyWaitsTenMilliseconds) {
  Client client = Connect();
  Send(client, "TestA");
  Send(client, "get cat");
  EXPECT_EQ(environment_.pauses, 1 + 5 + 1);  // the echo, five frames during the scan, then entry 0
  EXPECT_EQ(environment_.pausedTotal, std::chrono::milliseconds(70));
}

TEST_F(SessionTest, EmptyPasswordAnswersPassAloneWithoutARow) {
  Client client = Connect();
  EXPECT_EQ(Send(client, "Auth"), std::vector<std::string>{"PASS"});
  EXPECT_EQ(history_.Rows().size(), 1u);
}

TEST_F(SessionTest, CatalogRequestSendsDuringTheScanThenDeliversTheQueue) {
  Client client = Connect();
  EXPECT_EQ(Send(client, "get\x83\x4A\x83\x5E\x83\x8D\x83\x4F"),
            (std::vector<std::string>{"*JxPCMD00101\x83\x8A\x83\x93\x83\x4E\x83\x74\x83\x48\x83\x8B\x83\x5F\x31",
                                      "*JxPCMD00201A", "*JxPCMD00301007C", "*JxPCMD00401B",
                                      "*JxPCMD0040200100200000001BT", "*JxPCMD00001"}));
  EXPECT_EQ(scannedNames_, std::vector<std::u16string>{u"カタログ"});
  EXPECT_EQ(client.session->CatalogFileName(), u"カタログ");
  const std::vector<std::string> expected = {"*JxPCMD00101\x83\x8A\x83\x93\x83\x4E\x83\x74\x83\x48\x83\x8B\x83\x5F\x31",
                                             "*JxPCMD00201A", "*JxPCMD00301007C", "*JxPCMD00401B",
                                             "*JxPCMD0040200100200000001BT"};
  for (const std::string& frame : expected) {
    EXPECT_EQ(Send(client, "NEXTCMD"), std::vector<std::string>{frame});
    EXPECT_FALSE(client.wire->closed);
  }
  EXPECT_EQ(Send(client, "NEXTCMDxyz"), std::vector<std::string>{"*JxPCMD00002"});
  // The connection is closed right after the last entry and the session is gone.
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_EQ(server_->TimedSession(), nullptr);
  EXPECT_FALSE(environment_.timerRunning);
}

TEST_F(SessionTest, QueueOfOneEntryIsDrainedByTheRequestItself) {
  scan_ = [](CatalogSession& session, const std::u16string&) {
    session.ClearReplyQueue();
    session.QueueReply(kReplyCatalogStart);  // library not installed
    return ScanOutcome::Finished;
  };
  Client client = Connect();
  EXPECT_EQ(Send(client, "getx"), std::vector<std::string>{"*JxPCMD00001"});
  EXPECT_EQ(Send(client, "NEXTCMD"), std::vector<std::string>{});
  EXPECT_FALSE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 1u);
}

TEST_F(SessionTest, SecondRequestRestartsFromTheNewQueue) {
  Client client = Connect();
  Send(client, "get a");
  Send(client, "NEXTCMD");
  Send(client, "NEXTCMD");
  EXPECT_EQ(Send(client, "get b").back(), "*JxPCMD00001");
  EXPECT_EQ(client.session->ReplyCursor(), 1);
  EXPECT_EQ(Send(client, "NEXTCMD").front().substr(0, 12), "*JxPCMD00101");
}

TEST_F(SessionTest, FailedCatalogWriteAbandonsTheRequest) {
  scan_ = [](CatalogSession& session, const std::u16string& name) {
    OneBinderCatalog(session, name);
    return ScanOutcome::CatalogFileWriteFailed;
  };
  Client client = Connect();
  const std::vector<std::string> sent = Send(client, "getcat");
  ASSERT_EQ(sent.size(), 5u);  // what the scan sent at once, and not entry 0
  EXPECT_EQ(client.session->ReplyCursor(), 0);
  // The history row says what failed, the detail after a full-width colon
  // as in the program's other rows.
  EXPECT_EQ(environment_.errors, std::vector<std::u16string>{u"192.0.2.7 カタログファイルを書き込めませんでした：cat"});
}

TEST_F(SessionTest, RegetOnlySetsTheCatalogName) {
  Client client = Connect();
  EXPECT_TRUE(Send(client, "regetother").empty());
  EXPECT_EQ(client.session->CatalogFileName(), u"other");
  EXPECT_TRUE(scannedNames_.empty());
}

TEST_F(SessionTest, TransferOfTenThousandBytes) {
  exportResult_ = WriteTransferFile(10000);
  Client client = Connect();
  EXPECT_EQ(Send(client, "pdf00003cat"), std::vector<std::string>{"SENDPDF10000"});
  EXPECT_EQ(exports_.back(), (std::pair<std::u16string, std::int32_t>{u"cat", 3}));
  std::string received;
  for (const int chunk : {4096, 4096, 1808}) {
    EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA" + std::to_string(chunk)});
    const std::vector<std::string> bytes = Send(client, "NEXT");
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0].size(), static_cast<std::size_t>(chunk));
    received += bytes[0];
  }
  EXPECT_EQ(received, fileContent_);
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"ENDPDF"});
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  // Status words and chunks go out without the text pause.
  EXPECT_EQ(environment_.pauses, 0);
}

TEST_F(SessionTest, TransferEdgeSizes) {
  struct Case {
    std::size_t size;
    std::vector<std::string> exchange;  // answers to the request and to each NEXT
  } const cases[] = {
      {8192, {"SENDPDF8192", "SENDDATA4096", "<4096>", "SENDDATA4096", "<4096>", "ENDPDF"}},
      {1, {"SENDPDF1", "SENDDATA1", "<1>", "ENDPDF"}},
      {0, {"SENDPDF0", "ENDPDF"}},
  };
  for (const Case& c : cases) {
    exportResult_ = WriteTransferFile(c.size);
    Client client = Connect();
    const std::size_t rowsBefore = history_.Rows().size();
    for (std::size_t step = 0; step < c.exchange.size(); ++step) {
      const std::vector<std::string> answer = Send(client, step == 0 ? "pdf00001x" : "NEXT");
      ASSERT_EQ(answer.size(), 1u) << c.size << " step " << step;
      const std::string& expected = c.exchange[step];
      if (expected.front() == '<') {
        EXPECT_EQ(answer[0].size(), std::stoul(expected.substr(1))) << c.size;
      } else {
        EXPECT_EQ(answer[0], expected) << c.size << " step " << step;
      }
    }
    EXPECT_TRUE(client.wire->closed) << c.size;
    // An empty file is announced with 0 but is no failure: no history row.
    EXPECT_EQ(history_.Rows().size(), rowsBefore) << c.size;
  }
}

TEST_F(SessionTest, MVariantUsesItsOwnWords) {
  exportResult_ = WriteTransferFile(3);
  Client client = Connect();
  EXPECT_EQ(Send(client, "Mpdf00012catalog"), std::vector<std::string>{"MSENDPDF3"});
  EXPECT_EQ(exports_.back(), (std::pair<std::u16string, std::int32_t>{u"catalog", 12}));
  Send(client, "NEXT");
  Send(client, "NEXT");
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"MENDPDF"});
}

TEST_F(SessionTest, BinderIdFieldIsReadLikeWcstol) {
  Client client = Connect();
  struct Case {
    std::string request;
    std::int32_t id;
    std::u16string name;
  } const cases[] = {
      {"pdf-0001cat", -1, u"cat"}, {"pdfabcdecat", 0, u"cat"}, {"pdf12abcX", 12, u"X"},
      {"pdf00007", 7, u""},        {"pdf7", 7, u""},          {"pdf", 0, u""},
      {"Mpdf 0042name", 42, u"name"},
  };
  for (const Case& c : cases) {
    Send(client, c.request);
    EXPECT_EQ(exports_.back().second, c.id) << c.request;
    EXPECT_EQ(exports_.back().first, c.name) << c.request;
  }
}

TEST_F(SessionTest, FailedExportAnnouncesZeroAndAddsARow) {
  Client client = Connect();
  EXPECT_EQ(Send(client, "pdf00001cat"), std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(history_.Rows()[0].text, u"バインダ送信：送信失敗");
  EXPECT_FALSE(client.wire->closed);
}

TEST_F(SessionTest, NextWithoutTransferAnswersMinusOneThenNothing) {
  Client client = Connect();
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA-1"});
  EXPECT_EQ(Send(client, "NEXTC"), std::vector<std::string>{});
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA-1"});
}

TEST_F(SessionTest, SecondRequestReplacesTheFileAndDropsTheAnnouncedChunk) {
  const std::u16string first = WriteTransferFile(5000);
  const std::u16string second = WriteTransferFile(10);
  const std::string secondContent = fileContent_;
  Client client = Connect();
  exportResult_ = first;
  Send(client, "pdf00001cat");
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA4096"});
  exportResult_ = second;
  EXPECT_EQ(Send(client, "pdf00002cat"), std::vector<std::string>{"SENDPDF10"});
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA10"});
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{secondContent});
}

TEST_F(SessionTest, FailedSecondRequestLeavesTheTransferAsItWas) {
  exportResult_ = WriteTransferFile(5000);
  Client client = Connect();
  Send(client, "pdf00001cat");
  Send(client, "NEXT");
  exportResult_.clear();
  EXPECT_EQ(Send(client, "pdf00002cat"), std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(Send(client, "NEXT").front().size(), 4096u);  // the announced chunk is still due
}

TEST_F(SessionTest, UnopenableFileSendsNothingAndIsReported) {
  exportResult_ = folder_.Text(u"does-not-exist.pdf");
  Client client = Connect();
  EXPECT_TRUE(Send(client, "pdf00001cat").empty());
  EXPECT_EQ(environment_.errors, std::vector<std::u16string>{u"192.0.2.7 送信するファイルを開けません：" + exportResult_});
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA-1"});
}

TEST_F(SessionTest, CancelAddsARowAndEndsTheSessionEvenWithoutTransfer) {
  Client client = Connect();
  EXPECT_TRUE(Send(client, "CANCELPDF").empty());
  EXPECT_EQ(history_.Rows()[0].text, u"バインダ送信：送信キャンセル");
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_FALSE(environment_.timerRunning);
}

TEST_F(SessionTest, TimerFollowsTheSessionThatReceivedLast) {
  server_->SetInactivityTimeoutForTesting(std::chrono::milliseconds(250));
  Client a = Connect();
  Client b = Connect();
  Client silent = Connect();
  EXPECT_EQ(server_->TimedSession(), nullptr);  // accepting starts no timer
  Send(a, "Auth");
  EXPECT_EQ(server_->TimedSession(), a.session);
  Send(b, "Test");
  EXPECT_EQ(server_->TimedSession(), b.session);
  EXPECT_EQ(environment_.lastTimeout, std::chrono::milliseconds(250));
  server_->OnInactivityTimer();
  EXPECT_TRUE(b.wire->closed);
  EXPECT_FALSE(a.wire->closed);
  EXPECT_FALSE(silent.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 2u);
  EXPECT_EQ(server_->TimedSession(), nullptr);
  // A second expiry without a receive in between reaches nobody.
  server_->OnInactivityTimer();
  EXPECT_EQ(server_->SessionCount(), 2u);
}

TEST_F(SessionTest, EveryReceiveNotificationRestartsTheTimerEvenAFailedOne) {
  Client client = Connect();
  server_->OnReceive(*client.session, 10054, std::nullopt);
  EXPECT_EQ(environment_.timerStarts, 1);
  EXPECT_EQ(server_->TimedSession(), client.session);
  server_->OnReceive(*client.session, 0, std::string_view("ignored words"));
  EXPECT_EQ(environment_.timerStarts, 2);
}

TEST_F(SessionTest, ClosedConnectionReleasesTheSessionAndItsTimer) {
  exportResult_ = WriteTransferFile(9000);
  Client client = Connect();
  Send(client, "pdf00001cat");
  Send(client, "NEXT");
  EXPECT_TRUE(client.session->TransferFileOpen());
  server_->OnClose(*client.session);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_EQ(server_->TimedSession(), nullptr);
  EXPECT_FALSE(environment_.timerRunning);
  // The file is no longer held: it can be replaced.
  EXPECT_NO_THROW(folder_.WriteFile(u"temp 0.pdf", "new"));
}

TEST_F(SessionTest, PasswordIsCopiedAtAcceptLinkFoldersAreShared) {
  velmor::test::IsolatedUser user;
  const std::u16string profile = folder_.Text(u"Velmor.INI");
  const SettingsStore settings(profile);
  settings.WriteProfileText(kSectionCommon, kKeyAuthPass, u"old");
  settings.WriteProfileText(kSectionLinkFolder, kKeyLinkFolder1, u"/a");
  server_->ReloadSettings(settings);
  Client early = Connect();
  settings.WriteProfileText(kSectionCommon, kKeyAuthPass, u"new");
  settings.WriteProfileText(kSectionLinkFolder, kKeyLinkFolder3, u"/c");
  server_->ReloadSettings(settings);
  Client late = Connect();
  EXPECT_EQ(Send(early, "Auth"), std::vector<std::string>{"PASSold"});
  EXPECT_EQ(Send(late, "Auth"), std::vector<std::string>{"PASSnew"});
  EXPECT_EQ(early.session->LinkFolders(), (std::vector<std::u16string>{u"/a", u"/c"}));
}

TEST_F(SessionTest, ListenerFollowsThePortSetting) {
  velmor::test::IsolatedUser user;
  const std::u16string profile = folder_.Text(u"Velmor.INI");
  const SettingsStore settings(profile);
  server_->ReloadSettings(settings);
  server_->StartListener();
  EXPECT_TRUE(environment_.listening);
  EXPECT_EQ(environment_.listenedPort, 0);  // no port set: the system chooses
  settings.WriteProfileText(kSectionNetwork, kKeyPortNo, u"08080");
  server_->ReloadSettings(settings);
  server_->StartListener();
  EXPECT_EQ(environment_.listenedPort, 8080);
  settings.WriteProfileText(kSectionNetwork, kKeyPortNo, u"70000");
  server_->ReloadSettings(settings);
  server_->StartListener();
  EXPECT_FALSE(environment_.listening);
  server_->OnListenerError();
  EXPECT_FALSE(environment_.listening);
}

}  // namespace
}  // namespace velmor::server
