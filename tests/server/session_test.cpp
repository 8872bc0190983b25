// The session protocol driven without a network: bytes in, sends out.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "app/settings_store.h"
#include "export/working_files.h"
#include "fake_server_parts.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "server/server.h"
#include "server/velmor_socket.h"
#include "stepped_scan.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"

namespace velmor::server {
namespace {

using catalog::CatalogSession;
using catalog::ScanOutcome;
using test::BinderPerStep;
using test::FakeEnvironment;
using test::FakeLoop;
using test::Wire;
using namespace std::chrono_literals;

// A catalog of one root, archive, cabinet and binder, as the scan reports it.
ScanOutcome OneBinderCatalog(CatalogSession& session, const std::u16string&) {
  // The start and end entries are only queued, while the five replies between them are also sent
  // as the scan finds them. That makes seven queue entries, with the start as entry 0, and the
  // counts in the tests below rest on this.
  session.Reply(protocol::kReplyCatalogStart, {});
  session.Reply(protocol::kReplyRoot, u"リンクフォルダ1");
  session.Reply(protocol::kReplyArchive, u"A");
  session.Reply(protocol::kReplyCabinet, u"007C");
  session.Reply(protocol::kReplyBinderName, u"B");
  session.Reply(protocol::kReplyBinderDetails, u"00100200000001BT");
  session.Reply(protocol::kReplyCatalogEnd, {});
  return ScanOutcome::Finished;
}

// Runs a real Server against a fake environment and loop. The lambdas in services_ read the
// members when they are called, so a test can change scan_, steppedScan_ or the export members
// after the server has been built.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // The returned step is called again and again until it yields an outcome. A plain scan_ is
    // wrapped so that its first call does the whole scan; steppedScan_, when set, takes its place
    // and spreads the work over many calls.
    services_.scanCatalog = [this](CatalogSession& session, const std::u16string& name) -> CatalogScanStep {
      scannedNames_.push_back(name);
      if (steppedScan_) return steppedScan_(session, name);
      return [this, &session, name]() -> std::optional<ScanOutcome> { return scan_(session, name); };
    };
    // On the export worker: what it touches here is read by the test only
    // after the result has come back through the loop.
    services_.exportBinder = [this](const exporting::ExportRequest& request, std::int32_t id) {
      // Noted before the gate and before the throw, so exports_ lists every export that was
      // started, even one that is held or fails.
      exports_.push_back({request.catalogFileName, id});
      // A default shared_future is not valid, so without a gate the export runs straight through.
      // With one, the worker stands here until the test sets the promise. If the test returns
      // early, the destroyed promise also makes the future ready, and the worker is not left
      // waiting.
      if (exportGate_.valid()) exportGate_.wait();
      if (exportThrows_) throw std::runtime_error("the PDF tool library failed");
      // An empty path is how the fake reports a failed export. The title is passed on in either
      // case, so a failure can carry one too.
      exporting::ExportResult result(exportResult_);
      result.binderEntry = exportTitle_;
      return result;
    };
    server_ = std::make_unique<Server>(environment_, history_, services_);
    loop_ = std::make_unique<FakeLoop>(environment_, *server_);
  }
  // The loop refers to the server and goes first. The server has to go while the other members are
  // alive, as an export on its worker still uses exports_ and the gate.
  ~SessionTest() override {
    loop_.reset();
    server_.reset();  // waits for an export still on the worker
  }

  using Client = FakeLoop::Client;
  Client Connect() { return loop_->Connect(); }

  // Sends one command and returns what the server sent for it, once all of
  // it has left (the fake clock moves on as far as the replies need).
  std::vector<std::string> Send(Client& client, std::string_view bytes) { return loop_->Send(client, bytes); }

  // Writes a new file and keeps its bytes in fileContent_, which holds the latest file only. The
  // name carries one digit from fileCount_, so a test can write ten files: the next character
  // would be a colon, which a Windows file name can't have.
  std::u16string WriteTransferFile(std::size_t size) {
    std::string bytes(size, '\0');
    // The alphabet's 26 letters don't divide the chunk size of 4096, so chunks begin at different
    // letters: the first at a, the second at o (4096 % 26 = 14), the third at c. A repeated or
    // swapped chunk would show in the comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    fileContent_ = bytes;
    return folder_.WriteFile(u"temp " + std::u16string(1, char16_t(u'0' + fileCount_++)) + u".pdf", bytes);
  }

  // Declared first and so destroyed last, after the server that may hold one of its files open.
  velmor::test::TempFolder folder_;
  FakeEnvironment environment_;
  // The time source returns a constant zeroed std::tm, so rows don't depend on the real time.
  app::ConnectionHistory history_{[] { return std::optional<std::tm>(std::tm{}); }};
  ServerServices services_;
  // Used only while steppedScan_ is empty.
  std::function<ScanOutcome(CatalogSession&, const std::u16string&)> scan_ = OneBinderCatalog;
  std::function<CatalogScanStep(CatalogSession&, const std::u16string&)> steppedScan_;
  // The path the next export returns; empty makes the export fail. Change it only while no export
  // is running, as the worker reads it without a lock.
  std::u16string exportResult_;
  std::optional<std::u16string> exportTitle_;
  // Set before the request that is to be held, since the worker looks at it as soon as the export
  // starts.
  std::shared_future<void> exportGate_;
  // Atomic because the test thread sets it and the export worker reads it.
  std::atomic<bool> exportThrows_{false};
  std::vector<std::pair<std::u16string, std::int32_t>> exports_;
  std::vector<std::u16string> scannedNames_;
  std::string fileContent_;
  int fileCount_ = 0;
  std::unique_ptr<Server> server_;
  std::unique_ptr<FakeLoop> loop_;
};

TEST_F(SessionTest, AcceptAddsAConnectionRow) {
  Connect();
  Connect();
  // Rows come newest first, so index 0 is the latest event here and in the tests below.
  ASSERT_EQ(history_.Rows().size(), 2u);
  EXPECT_EQ(history_.Rows()[0].text, u"接続");
  EXPECT_EQ(history_.Rows()[0].peer, u"192.0.2.7");
  // A failed accept still shows, without an address, and leaves no session.
  EXPECT_EQ(server_->OnListenerAccept(nullptr), nullptr);
  // The failed accept has put its own row on top of the two earlier ones, which is why index 0 now
  // has no peer.
  EXPECT_EQ(history_.Rows()[0].peer, u"");
  EXPECT_EQ(server_->SessionCount(), 2u);
}

TEST_F(SessionTest, CommandWordsAndTheirAnswers) {
  velmor::test::IsolatedUser user;
  const std::u16string profile = folder_.Text(u"Velmor.INI");
  // Written and loaded before Connect, because a session takes its password when it is accepted.
  app::SettingsStore(profile).WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"秘密");
  server_->ReloadSettings(app::SettingsStore(profile));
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
  // One client goes through all the rows, so none of them may close the connection. Command words
  // match by case and by their beginning: "Authenticate me" works as Auth, "auth" does not. The
  // strings with a zero byte are given their length, or std::string would stop at the zero itself.
  for (const Case& c : cases) EXPECT_EQ(Send(client, c.command), c.answer) << c.command;
  // Every Auth with a password adds a row; unanswered texts add none.
  EXPECT_EQ(history_.Rows()[0].text, u"認証要求");
  // Two password rows directly above the connection row show that the ten other commands added
  // nothing.
  EXPECT_EQ(history_.Rows()[1].text, u"認証要求");
  EXPECT_EQ(history_.Rows()[2].text, u"接続");
  EXPECT_FALSE(client.wire->closed);
}

// Two rules are checked: a text waits 10 ms after the command it answers, and 10 ms after the text
// before it.
TEST_F(SessionTest, TextRepliesLeaveTenMillisecondsAfterTheCommandAndApart) {
  Client client = Connect();
  const SteadyTime start = environment_.clock.now;
  Send(client, "TestA");
  // Tells the two rules apart. With the gap between texts alone, the first frame could leave 10 ms
  // after the echo, which is only 7 ms after this request; the check against get below would catch
  // that.
  environment_.clock.now += 3ms;  // the client asks again soon after the echo
  const SteadyTime get = environment_.clock.now;
  Send(client, "get cat");
  const std::vector<SteadyTime>& at = client.wire->sentAt;
  ASSERT_EQ(at.size(), 1u + 5u + 1u);  // the echo, five frames during the scan, then entry 0
  EXPECT_EQ(at[0], start + 10ms);
  EXPECT_GE(at[1], get + 10ms);
  // Each gap is at least 10 ms, and the six catalog frames have five gaps that add up to exactly
  // 50 ms, so none of them can be longer either.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 10ms) << i;
  // Each leaves as soon as it may: the spacing is a floor, and no more.
  EXPECT_EQ(at.back() - at[1], 5 * 10ms);
}

TEST_F(SessionTest, EmptyPasswordAnswersPassAloneWithoutARow) {
  Client client = Connect();
  EXPECT_EQ(Send(client, "Auth"), std::vector<std::string>{"PASS"});
  // The one row is the connection's own.
  EXPECT_EQ(history_.Rows().size(), 1u);
}

TEST_F(SessionTest, CatalogRequestSendsDuringTheScanThenDeliversTheQueue) {
  Client client = Connect();
  // The name after "get" arrives in code page 932 and is stored as UTF-16. The five replies go out
  // while the scan runs; entry 0, the catalog start, follows only when the scan has finished, so
  // it comes last although it was queued first.
  EXPECT_EQ(Send(client, "get\x83\x4A\x83\x5E\x83\x8D\x83\x4F"),
            (std::vector<std::string>{"*JxPCMD00101\x83\x8A\x83\x93\x83\x4E\x83\x74\x83\x48\x83\x8B\x83\x5F\x31",
                                      "*JxPCMD00201A", "*JxPCMD00301007C", "*JxPCMD00401B",
                                      "*JxPCMD0040200100200000001BT", "*JxPCMD00001"}));
  EXPECT_EQ(scannedNames_, std::vector<std::u16string>{u"カタログ"});
  EXPECT_EQ(client.session->CatalogFileName(), u"カタログ");
  const std::vector<std::string> expected = {"*JxPCMD00101\x83\x8A\x83\x93\x83\x4E\x83\x74\x83\x48\x83\x8B\x83\x5F\x31",
                                             "*JxPCMD00201A", "*JxPCMD00301007C", "*JxPCMD00401B",
                                             "*JxPCMD0040200100200000001BT"};
  // The request has already sent entry 0, so the NEXTCMDs walk on from entry 1. The client gets
  // the same five frames a second time, now one for each request.
  for (const std::string& frame : expected) {
    EXPECT_EQ(Send(client, "NEXTCMD"), std::vector<std::string>{frame});
    EXPECT_FALSE(client.wire->closed);
  }
  // Entry 6 is the end of the catalog. Text after the command word is ignored here.
  EXPECT_EQ(Send(client, "NEXTCMDxyz"), std::vector<std::string>{"*JxPCMD00002"});
  // The connection is closed right after the last entry and the session is gone.
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  // The timer must let go of the session together with the close, or a later expiry would refer to
  // one that no longer exists.
  EXPECT_EQ(server_->TimedSession(), nullptr);
  EXPECT_FALSE(environment_.timerRunning);
}

// The session, not the scan, starts each request: its history row comes
// first, and the replies of an earlier request are gone before the new ones.
TEST_F(SessionTest, EachCatalogRequestAddsItsRowAndStartsFromAnEmptyQueue) {
  // NEXTCMD between the two requests adds no row, and the second catalog must not be appended to
  // the first: the queue would then hold 14 entries instead of 7.
  Client client = Connect();
  Send(client, "get a");
  Send(client, "NEXTCMD");
  Send(client, "get b");
  std::vector<std::u16string> rows;
  for (const app::HistoryRow& row : history_.Rows()) rows.push_back(row.text);
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"ライブラリ情報送信", u"ライブラリ情報送信", u"接続"}));
  EXPECT_EQ(client.session->ReplyQueue().size(), 7u);  // one catalog: start, five replies, end
}

TEST_F(SessionTest, QueueOfOneEntryIsDrainedByTheRequestItself) {
  scan_ = [](CatalogSession& session, const std::u16string&) {
    // The start is the only entry, so sending it at the end of the scan also uses up the queue.
    session.Reply(protocol::kReplyCatalogStart, {});  // library not installed
    return ScanOutcome::Finished;
  };
  Client client = Connect();
  EXPECT_EQ(Send(client, "getx"), std::vector<std::string>{"*JxPCMD00001"});
  // A NEXTCMD past the end gets no answer and does not close. The close belongs to a NEXTCMD that
  // sends the last entry, and here the request itself had already sent it.
  EXPECT_EQ(Send(client, "NEXTCMD"), std::vector<std::string>{});
  EXPECT_FALSE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 1u);
}

TEST_F(SessionTest, SecondRequestRestartsFromTheNewQueue) {
  Client client = Connect();
  // This request and the two NEXTCMDs bring the cursor to 3. The second request sets it back, and
  // sending its own entry 0 leaves it at 1.
  Send(client, "get a");
  Send(client, "NEXTCMD");
  Send(client, "NEXTCMD");
  EXPECT_EQ(Send(client, "get b").back(), "*JxPCMD00001");
  EXPECT_EQ(client.session->ReplyCursor(), 1);
  // The first 12 characters are the frame's fixed part; the root's name after them does not matter
  // here.
  EXPECT_EQ(Send(client, "NEXTCMD").front().substr(0, 12), "*JxPCMD00101");
}

TEST_F(SessionTest, FailedCatalogWriteAbandonsTheRequest) {
  scan_ = [](CatalogSession& session, const std::u16string& name) {
    // The queue is filled completely before the failure is returned, so the missing entry 0 is due
    // to the outcome and not to a lack of replies.
    OneBinderCatalog(session, name);
    return ScanOutcome::CatalogFileWriteFailed;
  };
  Client client = Connect();
  // The five frames had left during the scan and can't be taken back. The client can tell the
  // failure by the start frame that does not follow them, and the cursor stays at 0.
  const std::vector<std::string> sent = Send(client, "getcat");
  ASSERT_EQ(sent.size(), 5u);  // what the scan sent at once, and not entry 0
  EXPECT_EQ(client.session->ReplyCursor(), 0);
  // The history row says what failed, the detail after a full-width colon
  // as in the program's other rows.
  EXPECT_EQ(environment_.errors, std::vector<std::u16string>{u"192.0.2.7 カタログファイルを書き込めませんでした：cat"});
}

TEST_F(SessionTest, RegetOnlySetsTheCatalogName) {
  Client client = Connect();
  // The name starts after the five letters of the command word. No scan runs and nothing is sent
  // back.
  EXPECT_TRUE(Send(client, "regetother").empty());
  EXPECT_EQ(client.session->CatalogFileName(), u"other");
  EXPECT_TRUE(scannedNames_.empty());
}

TEST_F(SessionTest, TransferOfTenThousandBytes) {
  exportResult_ = WriteTransferFile(10000);
  Client client = Connect();
  // The five digits after "pdf" are the binder id and the rest is the catalog name. The answer
  // announces the file's size in bytes.
  EXPECT_EQ(Send(client, "pdf00003cat"), std::vector<std::string>{"SENDPDF10000"});
  EXPECT_EQ(exports_.back(), (std::pair<std::u16string, std::int32_t>{u"cat", 3}));
  std::string received;
  // 10000 bytes are two full chunks of 4096 and a rest of 1808. Each chunk takes two NEXTs: the
  // first is answered with the chunk's size, the second with its bytes.
  for (const int chunk : {4096, 4096, 1808}) {
    EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA" + std::to_string(chunk)});
    const std::vector<std::string> bytes = Send(client, "NEXT");
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0].size(), static_cast<std::size_t>(chunk));
    received += bytes[0];
  }
  EXPECT_EQ(received, fileContent_);
  // With nothing left to announce, NEXT gets the end word, and the server then closes the
  // connection itself.
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"ENDPDF"});
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  // Status words and chunks go out without the text pause: all at the
  // moment of their commands, on a clock that did not move.
  for (const SteadyTime at : client.wire->sentAt) EXPECT_EQ(at, client.wire->sentAt.front());
}

// 8192 is exactly two chunks and must not be followed by an announced chunk of 0 bytes. An empty
// file goes from its announcement straight to the end word.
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
    // Taken after Connect, so the connection's own row is already counted. No title is set in this
    // test, so a successful export adds no row either.
    const std::size_t rowsBefore = history_.Rows().size();
    for (std::size_t step = 0; step < c.exchange.size(); ++step) {
      const std::vector<std::string> answer = Send(client, step == 0 ? "pdf00001x" : "NEXT");
      ASSERT_EQ(answer.size(), 1u) << c.size << " step " << step;
      const std::string& expected = c.exchange[step];
      // An entry such as "<4096>" stands for raw file bytes, of which only the number is compared.
      // stoul reads the digits after the bracket and stops at the closing one.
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
  // Three bytes fit in one chunk, so the first two NEXTs fetch its size and its bytes and the
  // third meets the end.
  exportResult_ = WriteTransferFile(3);
  Client client = Connect();
  EXPECT_EQ(Send(client, "Mpdf00012catalog"), std::vector<std::string>{"MSENDPDF3"});
  EXPECT_EQ(exports_.back(), (std::pair<std::u16string, std::int32_t>{u"catalog", 12}));
  Send(client, "NEXT");
  Send(client, "NEXT");
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"MENDPDF"});
}

// The id field is the five characters after the command word, or fewer if the request ends sooner.
// "-0001" gives -1, "abcde" has no leading number and gives 0, "12abc" gives 12, and the blank in
// " 0042" is skipped. What follows the field is the name.
TEST_F(SessionTest, BinderIdFieldIsReadLikeWcstol) {
  Client client = Connect();
  struct Case {
    std::string request;
    std::int32_t id;
    std::u16string name;
  } const cases[] = {
      {"pdf-0001cat", -1, u"cat"},    {"pdfabcdecat", 0, u"cat"}, {"pdf12abcX", 12, u"X"},
      {"pdf00007", 7, u""},           {"pdf7", 7, u""},           {"pdf", 0, u""},
      {"Mpdf 0042name", 42, u"name"},
  };
  for (const Case& c : cases) {
    // exportResult_ is empty, so each export fails. A failure leaves the connection open, which
    // lets one client send all the requests.
    Send(client, c.request);
    EXPECT_EQ(exports_.back().second, c.id) << c.request;
    EXPECT_EQ(exports_.back().first, c.name) << c.request;
  }
}

TEST_F(SessionTest, FailedExportAnnouncesZeroAndAddsARow) {
  Client client = Connect();
  // The client sees the same words as for an empty file; the history row is what tells the two
  // apart.
  EXPECT_EQ(Send(client, "pdf00001cat"), std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(history_.Rows()[0].text, u"バインダ送信：送信失敗");
  EXPECT_FALSE(client.wire->closed);
}

// An announcement of -1 still counts as the first half of a pair. The second request, sent as
// "NEXTC", is taken as NEXT and uses up the other half with no answer, so the third starts a new
// pair.
TEST_F(SessionTest, NextWithoutTransferAnswersMinusOneThenNothing) {
  Client client = Connect();
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA-1"});
  EXPECT_EQ(Send(client, "NEXTC"), std::vector<std::string>{});
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA-1"});
}

TEST_F(SessionTest, SecondRequestReplacesTheFileAndDropsTheAnnouncedChunk) {
  const std::u16string first = WriteTransferFile(5000);
  const std::u16string second = WriteTransferFile(10);
  // Copied now because each WriteTransferFile overwrites fileContent_.
  const std::string secondContent = fileContent_;
  Client client = Connect();
  exportResult_ = first;
  Send(client, "pdf00001cat");
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA4096"});
  exportResult_ = second;
  EXPECT_EQ(Send(client, "pdf00002cat"), std::vector<std::string>{"SENDPDF10"});
  // Had the old announcement been kept, this NEXT would be answered with file bytes and not with
  // the size of the new file's only chunk.
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA10"});
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{secondContent});
}

// The counterpart of the test above: the old transfer is given up only when a new file has really
// taken its place.
TEST_F(SessionTest, FailedSecondRequestLeavesTheTransferAsItWas) {
  exportResult_ = WriteTransferFile(5000);
  Client client = Connect();
  Send(client, "pdf00001cat");
  Send(client, "NEXT");
  exportResult_.clear();
  EXPECT_EQ(Send(client, "pdf00002cat"), std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(Send(client, "NEXT").front().size(), 4096u);  // the announced chunk is still due
}

TEST_F(SessionTest, UnopenableFileIsRefusedLikeAFailedExportAndReported) {
  // A path that isn't empty counts as a successful export, so the failure comes only when the
  // server opens the file.
  exportResult_ = folder_.Text(u"does-not-exist.pdf");
  Client client = Connect();
  // The client hears that nothing comes, instead of waiting for an announcement.
  EXPECT_EQ(Send(client, "pdf00001cat"), std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(environment_.errors,
            std::vector<std::u16string>{u"192.0.2.7 送信するファイルを開けません：" + exportResult_});
  EXPECT_EQ(history_.Rows().front().text, u"バインダ送信：送信失敗");
  // No transfer was set up, so NEXT is answered as if no file had been requested.
  EXPECT_EQ(Send(client, "NEXT"), std::vector<std::string>{"SENDDATA-1"});
}

TEST_F(SessionTest, CancelAddsARowAndEndsTheSessionEvenWithoutTransfer) {
  Client client = Connect();
  // The client gets no answer to its cancel, just the history row and the close.
  EXPECT_TRUE(Send(client, "CANCELPDF").empty());
  EXPECT_EQ(history_.Rows()[0].text, u"バインダ送信：送信キャンセル");
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_FALSE(environment_.timerRunning);
}

// The server has one inactivity timer for all sessions, and each receive hands it to the session
// that received.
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
  // Only b goes. a had the timer before b but lost it to b's command, and the silent session never
  // had it.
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
  // A receive that failed brings no bytes, yet it takes the timer like any other and leaves the
  // session in place.
  server_->OnReceive(*client.session, 10054, std::nullopt);
  EXPECT_EQ(environment_.timerStarts, 1);
  EXPECT_EQ(server_->TimedSession(), client.session);
  // Text that is no command restarts the timer as well.
  server_->OnReceive(*client.session, 0, std::string_view("ignored words"));
  EXPECT_EQ(environment_.timerStarts, 2);
}

TEST_F(SessionTest, ClosedConnectionReleasesTheSessionAndItsTimer) {
  // 9000 bytes take three chunks, so after one announcement the file is sure to be still open when
  // the connection closes.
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
  const app::SettingsStore settings(profile);
  settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"old");
  settings.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder1, u"/a");
  server_->ReloadSettings(settings);
  Client early = Connect();
  // Changed while the early session is connected: its password must stay the old one, while its
  // link folders must follow the reload.
  settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"new");
  settings.WriteProfileText(app::kSectionLinkFolder, app::kKeyLinkFolder3, u"/c");
  server_->ReloadSettings(settings);
  Client late = Connect();
  EXPECT_EQ(Send(early, "Auth"), std::vector<std::string>{"PASSold"});
  EXPECT_EQ(Send(late, "Auth"), std::vector<std::string>{"PASSnew"});
  // Folder 2 was not set, and the list closes up over the gap without an empty entry.
  EXPECT_EQ(early.session->LinkFolders(), (std::vector<std::u16string>{u"/a", u"/c"}));
}

TEST_F(SessionTest, ListenerFollowsThePortSetting) {
  velmor::test::IsolatedUser user;
  const std::u16string profile = folder_.Text(u"Velmor.INI");
  const app::SettingsStore settings(profile);
  // Nothing has been written to the profile yet, so this loads it without a port.
  server_->ReloadSettings(settings);
  server_->StartListener();
  EXPECT_TRUE(environment_.listening);
  EXPECT_EQ(environment_.listenedPort, 0);  // no port set: the system chooses
  // The leading zero must not make the number octal; it is read as decimal 8080.
  settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, u"08080");
  server_->ReloadSettings(settings);
  server_->StartListener();
  EXPECT_EQ(environment_.listenedPort, 8080);
  // Beyond 65535, the highest port there is. The listener that was running on the previous port
  // must be gone too, not left as it was.
  settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo, u"70000");
  server_->ReloadSettings(settings);
  server_->StartListener();
  EXPECT_FALSE(environment_.listening);
  server_->OnListenerError();
  EXPECT_FALSE(environment_.listening);
}

TEST_F(SessionTest, ScanRunsAFewRepliesAheadOfWhatHasLeft) {
  // One binder for each step, so the loop can send between steps and the server can hold the scan
  // back.
  steppedScan_ = [](CatalogSession& session, const std::u16string&) { return BinderPerStep(session, 60); };
  Client client = Connect();
  // Given to the server directly, since Send would run the loop until the request is finished and
  // its middle could not be seen.
  server_->OnReceive(*client.session, 0, "getbig");
  EXPECT_TRUE(client.session->Busy());
  std::size_t mostWaiting = 0;
  // The condition is used as a probe: it notes the longest queue so far and returns false, so
  // Settle runs on until nothing is left to do.
  loop_->Settle([&] {
    mostWaiting = std::max(mostWaiting, client.wire->queue.WaitingTexts());
    return false;
  });
  // The bound leaves room for one text beyond the limit. Without it, a client that reads slowly
  // would let the whole catalog pile up in the queue.
  EXPECT_LE(mostWaiting, kScanRepliesAhead + 1);
  // All of it, in order, and the session reads again once the request is done.
  ASSERT_EQ(client.wire->sent.size(), 61u);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(client.wire->sent[static_cast<std::size_t>(i)], "*JxPCMD00401B" + std::to_string(i));
  EXPECT_EQ(client.wire->sent.back(), "*JxPCMD00001");
  EXPECT_FALSE(client.session->Busy());
  // Reading is paused while the request is worked on and taken up again once, at its end.
  EXPECT_EQ(client.wire->readingResumed, 1);
  // 60 binders with the start and the end make 62 entries. 61 frames were sent, because the end
  // entry waits for a NEXTCMD.
  EXPECT_EQ(client.session->ReplyQueue().size(), 62u);
}

TEST_F(SessionTest, SecondSessionIsAnsweredWhileTheFirstOnesScanGoesOn) {
  steppedScan_ = [](CatalogSession& session, const std::u16string&) { return BinderPerStep(session, 40); };
  Client scanning = Connect();
  Client asking = Connect();
  server_->OnReceive(*scanning.session, 0, "getbig");
  // Stops in the middle of the scan, with five of the 41 frames out.
  loop_->Settle([&] { return scanning.wire->sent.size() >= 5; });
  const SteadyTime asked = environment_.clock.now;
  server_->OnReceive(*asking.session, 0, "TestB");
  loop_->Settle([&] { return !asking.wire->sent.empty(); });
  ASSERT_EQ(asking.wire->sent, std::vector<std::string>{"ECHO:B"});
  // The exact 10 ms shows that the pause is kept for each connection on its own. The echo did not
  // queue behind the other client's catalog.
  EXPECT_EQ(asking.wire->sentAt[0], asked + 10ms);
  // The first one's catalog is still on its way.
  EXPECT_TRUE(scanning.session->Busy());
  EXPECT_LT(scanning.wire->sent.size(), 20u);
  loop_->Settle();
  EXPECT_EQ(scanning.wire->sent.size(), 41u);
  EXPECT_LT(asking.wire->sentAt[0], scanning.wire->sentAt.back());
  for (std::size_t i = 1; i < scanning.wire->sentAt.size(); ++i) {
    EXPECT_GE(scanning.wire->sentAt[i] - scanning.wire->sentAt[i - 1], 10ms) << i;
  }
}

TEST_F(SessionTest, TimerDoesNotCloseASessionInTheMiddleOfACommand) {
  steppedScan_ = [](CatalogSession& session, const std::u16string&) { return BinderPerStep(session, 20); };
  Client client = Connect();
  server_->OnReceive(*client.session, 0, "getcat");
  ASSERT_TRUE(client.session->Busy());
  // Remembered to show that the early expiry below starts no timer at once; the single new start
  // comes with the end of the work.
  const int starts = environment_.timerStarts;
  server_->OnInactivityTimer();  // runs out while the scan's replies are still going out
  EXPECT_FALSE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 1u);
  loop_->Settle();
  EXPECT_EQ(client.wire->sent.back(), "*JxPCMD00001");
  // Its time starts again at the end of the work...
  EXPECT_EQ(environment_.timerStarts, starts + 1);
  EXPECT_TRUE(environment_.timerRunning);
  EXPECT_EQ(server_->TimedSession(), client.session);
  // ...and when that runs out, it is closed as any silent session.
  server_->OnInactivityTimer();
  EXPECT_TRUE(client.wire->closed);
  EXPECT_EQ(server_->SessionCount(), 0u);
}

TEST_F(SessionTest, TimerStartsNothingNewForACommandThatEndedInTime) {
  // The timer does not run out during this short scan, so the end of the work has no reason to
  // start it again.
  steppedScan_ = [](CatalogSession& session, const std::u16string&) { return BinderPerStep(session, 3); };
  Client client = Connect();
  Send(client, "getcat");
  EXPECT_EQ(environment_.timerStarts, 1);  // the receive only
}

TEST_F(SessionTest, ExportRunsOnTheWorkerAndTheSessionWaitsForIt) {
  exportResult_ = WriteTransferFile(5);
  exportTitle_ = u"Diary";
  std::promise<void> gate;
  exportGate_ = gate.get_future().share();
  Client exporting = Connect();
  Client other = Connect();
  // The gate holds the worker inside the export, so the checks up to set_value see the session in
  // the middle of its command.
  server_->OnReceive(*exporting.session, 0, "pdf00001cat");
  EXPECT_TRUE(exporting.session->Busy());
  EXPECT_FALSE(exporting.session->ReadyForCommand());
  // Others are served meanwhile.
  EXPECT_EQ(Send(other, "TestX"), std::vector<std::string>{"ECHO:X"});
  EXPECT_TRUE(exporting.wire->sent.empty());
  gate.set_value();
  loop_->Settle();
  EXPECT_EQ(exporting.wire->sent, std::vector<std::string>{"SENDPDF5"});
  // The result comes back through the loop, which sends the announcement, adds the row with the
  // title and lets the session read again.
  EXPECT_EQ(exporting.wire->readingResumed, 1);
  EXPECT_EQ(history_.Rows()[0].text, u"バインダ送信：Diary");
  EXPECT_EQ(history_.Rows()[0].peer, u"192.0.2.7");
}

TEST_F(SessionTest, ClientLeavingDuringAnExportIsReleasedWhenTheResultComesBack) {
  struct Case {
    bool exported;
    std::vector<std::u16string> rows;  // newest first, after the connection row
  } const cases[] = {
      {true, {u"バインダ送信：Diary"}},
      {false, {u"バインダ送信：送信失敗", u"バインダ送信：Diary"}},
  };
  for (const Case& c : cases) {
    // Can be changed here because the worker is idle: the pass before has settled and its session
    // is released.
    exportResult_ = c.exported ? WriteTransferFile(5) : u"";
    exportTitle_ = u"Diary";
    std::promise<void> gate;
    exportGate_ = gate.get_future().share();
    // A new history for each pass, so that the rows compared below belong to this case alone.
    history_ = app::ConnectionHistory([] { return std::optional<std::tm>(std::tm{}); });
    Client client = Connect();
    server_->OnReceive(*client.session, 0, "pdf00001cat");
    // The client leaves while the worker is held at the gate. The session can't be freed yet,
    // since the result is still to be matched to it.
    server_->OnClose(*client.session);
    EXPECT_EQ(server_->SessionCount(), 1u) << c.exported;  // held until its export is back
    gate.set_value();
    loop_->Settle();
    EXPECT_EQ(server_->SessionCount(), 0u) << c.exported;
    EXPECT_TRUE(client.wire->sent.empty()) << c.exported;
    std::vector<std::u16string> rows;
    for (const app::HistoryRow& row : history_.Rows()) rows.push_back(row.text);
    rows.pop_back();  // 接続
    // The title's row is added even when the export failed, with the failure's row above it as the
    // newer one.
    EXPECT_EQ(rows, c.rows) << c.exported;
  }
  // The finished file was not opened: it can be replaced.
  EXPECT_NO_THROW(folder_.WriteFile(u"temp 0.pdf", "new"));
}

TEST_F(SessionTest, ClientLeavingDuringAScanLetsItWriteItsCatalogFirst) {
  bool finished = false;
  steppedScan_ = [&finished](CatalogSession& session, const std::u16string&) {
    CatalogScanStep steps = BinderPerStep(session, 30);
    // The wrapper passes each step through and sets finished only when a step returns an outcome,
    // that is, when the scan has run to its end.
    return CatalogScanStep([steps, &finished]() {
      const std::optional<ScanOutcome> outcome = steps();
      if (outcome) finished = true;
      return outcome;
    });
  };
  Client client = Connect();
  server_->OnReceive(*client.session, 0, "getcat");
  // Three frames are out and most of the 30 binders are still to come, so the client leaves in the
  // middle of the scan.
  loop_->Settle([&] { return client.wire->sent.size() >= 3; });
  server_->OnClose(*client.session);
  loop_->Settle();
  EXPECT_TRUE(finished);
  EXPECT_EQ(server_->SessionCount(), 0u);
  // There is no client left to read from, so the end of the scan must not resume the reading.
  EXPECT_EQ(client.wire->readingResumed, 0);
}

TEST_F(SessionTest, ExportsBeyondTheFewThatMayWaitAreRefusedAsFailed) {
  exportResult_ = WriteTransferFile(5);
  std::promise<void> gate;
  exportGate_ = gate.get_future().share();
  std::vector<Client> clients;
  // Two more than may wait: one for the export that runs, one to be refused.
  for (std::size_t i = 0; i < kMaxWaitingExports + 2; ++i) {
    clients.push_back(Connect());
    server_->OnReceive(*clients.back().session, 0, "pdf00001cat");
  }
  // One runs, kMaxWaitingExports wait, and the last is told at once.
  EXPECT_EQ(server_->WaitingExportCount(), kMaxWaitingExports);
  // The gate is still shut, so this answer can't depend on the worker; the refusal is made without
  // it.
  loop_->Settle([&] { return !clients.back().wire->sent.empty(); });
  EXPECT_EQ(clients.back().wire->sent, std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(history_.Rows().front().text, u"バインダ送信：送信失敗");
  gate.set_value();
  loop_->Settle();
  // Every one that waited was run. (They share one file, which Windows lets
  // only one transfer hold at a time: the first is the one that gets it.)
  EXPECT_EQ(exports_.size(), kMaxWaitingExports + 1);
  EXPECT_EQ(clients.front().wire->sent, std::vector<std::string>{"SENDPDF5"});
  // Stops before the last client, whose refusal was checked above. The others each get exactly one
  // answer, whether or not the shared file could be opened for them.
  for (std::size_t i = 0; i + 1 < clients.size(); ++i) EXPECT_EQ(clients[i].wire->sent.size(), 1u) << i;
}

TEST_F(SessionTest, AnExportWhoseClientHasGoneIsNotStarted) {
  exportResult_ = WriteTransferFile(5);
  exportTitle_ = u"Diary";
  std::promise<void> gate;
  exportGate_ = gate.get_future().share();
  Client running = Connect();
  Client leaving = Connect();
  Client staying = Connect();
  // The first export is held at the gate, so the two that follow are sure to be waiting when one
  // of their clients leaves.
  server_->OnReceive(*running.session, 0, "pdf00001first");
  server_->OnReceive(*leaving.session, 0, "pdf00002gone");
  server_->OnReceive(*staying.session, 0, "pdf00003last");
  server_->OnClose(*leaving.session);
  EXPECT_EQ(server_->WaitingExportCount(), 1u);  // the one that left no longer counts
  gate.set_value();
  loop_->Settle();
  using Export = std::pair<std::u16string, std::int32_t>;
  // The running export came first and the one that stayed came next; the request of the client
  // that left never reached exportBinder.
  EXPECT_EQ(exports_, (std::vector<Export>{{u"first", 1}, {u"last", 3}}));
  EXPECT_EQ(running.wire->sent, std::vector<std::string>{"SENDPDF5"});
  EXPECT_EQ(staying.wire->sent.size(), 1u);  // the same file, which Windows lets one transfer hold
  EXPECT_EQ(server_->SessionCount(), 2u);    // the one that left is released
}

TEST_F(SessionTest, AnExportThatThrowsFailsThatExportAlone) {
  exportResult_ = WriteTransferFile(5);
  exportThrows_ = true;
  Client client = Connect();
  // The exception is thrown on the worker's thread, where leaving it uncaught would end the
  // program. It is turned into a failed result, and the client is told as for any other failure.
  EXPECT_EQ(Send(client, "pdf00001cat"), std::vector<std::string>{"SENDPDF0"});
  EXPECT_EQ(history_.Rows().front().text, u"バインダ送信：送信失敗");
  exportThrows_ = false;
  // The same session and the same worker go on to serve a good export.
  EXPECT_EQ(Send(client, "pdf00001cat"), std::vector<std::string>{"SENDPDF5"});
}

TEST_F(SessionTest, UnreadableLibraryFileAbandonsTheRequestAndIsReported) {
  scan_ = [](CatalogSession& session, const std::u16string&) {
    session.Reply(protocol::kReplyCatalogStart, {});
    session.Reply(protocol::kReplyRoot, u"R");
    // The session hears of the file before the outcome is returned, which is how the error text
    // can name the path.
    session.OnUnreadableLibraryFile(u"/library/A/Folder.ini");
    return ScanOutcome::LibraryFileUnreadable;
  };
  Client client = Connect();
  // The root went out as it was found; nothing more, not even the start.
  EXPECT_EQ(Send(client, "getcat"), std::vector<std::string>{"*JxPCMD00101R"});
  // Entry 0 was queued but not sent, just as after a catalog that could not be written.
  EXPECT_EQ(client.session->ReplyCursor(), 0);
  EXPECT_EQ(environment_.errors,
            std::vector<std::u16string>{u"192.0.2.7 ライブラリのファイルを読めませんでした：/library/A/Folder.ini"});
}

TEST_F(SessionTest, WorkingFilesOfAnExportNobodyTookAreRemovedAndATransferKeepsItsOwn) {
  const std::u16string pdfFolder = folder_.Text(u"PDF");
  FakeEnvironment environment;
  ServerServices services;
  // This test builds its own server because the fixture's services have no workingFiles.
  services.workingFiles = std::make_shared<exporting::WorkingFiles>(pdfFolder);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  services.exportBinder = [this, &pdfFolder, opened](const exporting::ExportRequest& request, std::int32_t) {
    // Only the export whose client leaves is held, so the one before it can finish and keep its
    // transfer open.
    if (request.catalogFileName == u"gone") opened.wait();
    const std::u16string workFolder = pdfFolder + platform::kPathSeparator + request.catalogFileName;
    std::filesystem::create_directories(std::filesystem::path(workFolder));
    folder_.WriteFile(u"PDF/" + request.catalogFileName + u"/pdflist.txt", "x\r\n");
    // The content is 8 bytes long, hence the SENDPDF8 of the two clients that stay.
    exporting::ExportResult result(folder_.WriteFile(u"PDF/" + request.catalogFileName + u"/temp.pdf", "%PDF-1.4"));
    // Tells the server which folder belongs to this export, so the clean-up can remove its files
    // and the folder without touching the others.
    result.workFolder = workFolder;
    return result;
  };
  Server server(environment, history_, services);
  FakeLoop loop(environment, server);
  FakeLoop::Client taking = loop.Connect();
  FakeLoop::Client leaving = loop.Connect();
  EXPECT_EQ(loop.Send(taking, "pdf00001kept"), std::vector<std::string>{"SENDPDF8"});
  // The client leaves before the gate opens, so the finished files have nobody to go to and are
  // left for the clean-up.
  server.OnReceive(*leaving.session, 0, "pdf00001gone");
  server.OnClose(*leaving.session);
  gate.set_value();
  loop.Settle();
  // The worker takes its jobs in turn: once a later export is back, the
  // clean-up queued before it has run.
  FakeLoop::Client later = loop.Connect();
  EXPECT_EQ(loop.Send(later, "pdf00001later"), std::vector<std::string>{"SENDPDF8"});
  const std::filesystem::path pdf = folder_.Path() / "PDF";
  EXPECT_FALSE(std::filesystem::exists(pdf / "gone"));  // its files, then the folder left empty
  // This transfer was announced but not fetched, so its file must survive the clean-up of the
  // other export.
  EXPECT_TRUE(std::filesystem::exists(pdf / "kept" / "temp.pdf"));
  // The two that stayed, taking and later; the one that left was released when its export came
  // back.
  EXPECT_EQ(server.SessionCount(), 2u);
}

}  // namespace
}  // namespace velmor::server
