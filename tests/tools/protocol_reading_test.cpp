// The client reads what the protocol says comes next, against a stand-in
// server whose script decides where the stream is cut: frames cut in two or
// sent together, a length cut in the middle of its number, and servers that
// send more than they announced or were asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "stand_in_server.h"
#include "support/test_client.h"
#include "tools/client/binder_download.h"
#include "tools/client/catalog_fetch.h"
#include "tools/client/wire_client.h"

namespace velmor::tools::client {
namespace {

using test::Await;
using test::AwaitClose;
using test::ScriptStep;
using test::Send;
using test::StandInServer;

// Only a guard against a client that hangs; no case waits for it.
constexpr std::chrono::seconds kTimeout{60};

// The outcome of a fetch or download: what came, or the error's message.
struct Outcome {
  // Filled only when the whole catalog was read; a fetch that fails leaves it empty.
  std::vector<std::string> frames;
  // Empty after success, so a case can compare it with "" to see that nothing was thrown.
  std::string error;
};

Outcome Fetch(StandInServer& server, const std::string& name) {
  Outcome outcome;
  try {
    // The connection lives inside the try block, so it is closed before the outcome is returned.
    // Scripts that end in AwaitClose depend on this: Deviation() waits for the script's end, and
    // the script waits for that close.
    WireClient connection("127.0.0.1", server.Port(), kTimeout);
    outcome.frames = FetchCatalog(connection, name);
  } catch (const ClientError& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// Keeps what a download hands over.
class RecordingSink final : public TransferSink {
 public:
  void Begin(std::int32_t length) override {
    begun = true;
    announced = length;
  }
  void Chunk(std::string_view chunk, std::int64_t received) override {
    bytes.append(chunk);
    // The second argument counts all bytes so far with this chunk included: 4096 after the first
    // full chunk, 8192 after the second.
    EXPECT_EQ(received, static_cast<std::int64_t>(bytes.size()));
  }
  bool begun = false;
  // No length a script announces, so an announced 0 can be told from a download that never began.
  std::int32_t announced = -1;
  std::string bytes;
};

// Returns the error's message, or an empty string when the download went through. What came before
// an error stays in the sink, which belongs to the caller.
std::string Download(StandInServer& server, const BinderRequest& request, RecordingSink& sink) {
  try {
    WireClient connection("127.0.0.1", server.Port(), kTimeout);
    DownloadBinder(connection, request, sink);
  } catch (const ClientError& error) {
    return error.what();
  }
  return {};
}

std::string FileOf(std::size_t size) {
  std::string file(size, '\0');
  // The low eight bits of i * 31 + 7: 7, 38, 69 and so on. Neighbouring bytes differ, so content
  // shifted by one place does not compare equal.
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<char>(i * 31 + 7);
  return file;
}

// The steps of a whole transfer of file after its length: each chunk's
// announcement and bytes, and the end word, each on its "NEXT". The first
// "NEXT" is awaited by the caller's steps.
std::vector<ScriptStep> ChunksAndEnd(const std::string& file, const std::string& endWord) {
  // The file must not be empty. With no bytes the loop adds nothing and the steps would await a
  // second "NEXT" before the end word, which is why the case of the empty file writes its script
  // out by hand.
  std::vector<ScriptStep> steps;
  // Chunks are 4096 bytes and the last takes the rest: 8193 bytes make 4096, 4096 and 1, while
  // 8192 make two chunks and no empty third.
  for (std::size_t at = 0; at < file.size(); at += 4096) {
    const std::string chunk = file.substr(at, 4096);
    // Skipped for the first chunk, whose "NEXT" the caller's steps have already awaited.
    if (at > 0) steps.push_back(Await("NEXT"));
    steps.push_back(Send("SENDDATA" + std::to_string(chunk.size())));
    steps.push_back(Await("NEXT"));
    steps.push_back(Send(chunk));
  }
  steps.push_back(Await("NEXT"));
  steps.push_back(Send(endWord));
  return steps;
}

// Takes the first list by value, so the steps can be appended to it without touching the caller's.
std::vector<ScriptStep> Joined(std::vector<ScriptStep> first, const std::vector<ScriptStep>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// What arrives up to and including "*JxPCMD00001" answers the request and is left out of the
// result, even the scan's frames in the same send. A payload has no end mark, so after
// "*JxPCMD00101Ro" the client must send its next NEXTCMD, and takes "ot" as the rest of that frame
// when a head follows it.
TEST(CatalogReadingTest, FramesAreReadByTheirHeadsHoweverTheyArrive) {
  const struct {
    const char* what;
    std::vector<ScriptStep> script;
    std::vector<std::string> frames;
  } cases[] = {
      {"the scan's frames and the request's answer in one send, then one frame per NEXTCMD",
       {Await("getcat"), Send("*JxPCMD00101Root*JxPCMD00201Archive*JxPCMD00001"), Await("NEXTCMD"),
        Send("*JxPCMD00101Root"), Await("NEXTCMD"), Send("*JxPCMD00201Archive"), Await("NEXTCMD"),
        Send("*JxPCMD00002")},
       {"*JxPCMD00101Root", "*JxPCMD00201Archive", "*JxPCMD00002"}},
      {"a frame split across two sends: the rest comes after the next NEXTCMD",
       {Await("getcat"), Send("*JxPCMD00101Root"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("*JxPCMD00101Ro"),
        Await("NEXTCMD"), Send("ot"), Send("*JxPCMD00401Lo"), Await("NEXTCMD"), Send("st"), Send("*JxPCMD00407"),
        Await("NEXTCMD"), Send("*JxPCMD00002")},
       {"*JxPCMD00101Root", "*JxPCMD00401Lost", "*JxPCMD00407", "*JxPCMD00002"}},
      {"a frame whose payload comes wholly after its head",
       {Await("getcat"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("*JxPCMD00301"), Await("NEXTCMD"),
        Send("007Cabinet*JxPCMD00002")},
       {"*JxPCMD00301007Cabinet", "*JxPCMD00002"}},
      {"only the start and the end",
       {Await("getcat"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("*JxPCMD00002")},
       {"*JxPCMD00002"}},
  };
  for (const auto& c : cases) {
    // Each case needs a server of its own, since one server plays its script over a single
    // connection.
    StandInServer server(c.script);
    const Outcome outcome = Fetch(server, "cat");
    EXPECT_EQ(outcome.error, "") << c.what;
    EXPECT_EQ(outcome.frames, c.frames) << c.what;
    // Shows that the client also sent the right commands: a NEXTCMD too many or too few would
    // leave the right frames possible but the script unfulfilled.
    EXPECT_EQ(server.Deviation(), "") << c.what;
  }
}

// The scripts end in AwaitClose, so after refusing an answer the client must hang up without
// sending another command. The expected text includes the surplus bytes, which shows that the
// error names what came and not only that something did.
TEST(CatalogReadingTest, MoreThanWasAskedForIsRefused) {
  const struct {
    const char* what;
    std::vector<ScriptStep> script;
    const char* says;
  } cases[] = {
      {"a frame after the request's answer before any NEXTCMD",
       {Await("getcat"), Send("*JxPCMD00001*JxPCMD00101Root"), AwaitClose()},
       "not asked for: *JxPCMD00101Root"},
      {"two frames for one NEXTCMD",
       {Await("getcat"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("*JxPCMD00407*JxPCMD00101Root"), AwaitClose()},
       "more frames than asked for: *JxPCMD00407*JxPCMD00101Root"},
      {"bytes after the end frame",
       {Await("getcat"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("*JxPCMD00002Extra"), AwaitClose()},
       "no catalog frame: Extra"},
      {"a frame after the end frame",
       {Await("getcat"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("*JxPCMD00002"), Send("*JxPCMD00101Root"),
        AwaitClose()},
       "after the end of the catalog: *JxPCMD00101Root"},
      {"an answer that is no frame",
       {Await("getcat"), Send("*JxPCMD00001"), Await("NEXTCMD"), Send("ECHO:"), AwaitClose()},
       "no catalog frame: ECHO:"},
  };
  for (const auto& c : cases) {
    StandInServer server(c.script);
    const Outcome outcome = Fetch(server, "cat");
    EXPECT_NE(outcome.error.find(c.says), std::string::npos) << c.what << ": " << outcome.error;
    EXPECT_EQ(server.Deviation(), "") << c.what;
  }
}

TEST(TransferReadingTest, TheLengthIsReadToTheEndOfItsNumberWhereverItIsCut) {
  // Sent as chunks of 4096, 4096 and 1808 bytes after the length.
  const std::string file = FileOf(10000);
  const struct {
    const char* what;
    const char* first;  // sent in answer to the request
    const char* rest;   // sent after the first "NEXT", before its answer
  } cases[] = {
      {"whole", "SENDPDF10000", ""},
      {"after its first digit", "SENDPDF1", "0000"},
      {"in the middle of its number", "SENDPDF100", "00"},
      {"before its last digit", "SENDPDF1000", "0"},
  };
  for (const auto& c : cases) {
    // The number has no end mark of its own. After "SENDPDF100" the client sends "NEXT", and the
    // following bytes are "00" and then "SENDDATA4096": the digits still belong to the length, and
    // the first letter ends it at 10000. In the whole case the rest is empty and that step sends
    // nothing.
    StandInServer server(
        Joined({Await("pdf00012cat"), Send(c.first), Await("NEXT"), Send(c.rest)}, ChunksAndEnd(file, "ENDPDF")));
    RecordingSink sink;
    // The binder's number goes out five characters wide, 12 as "00012", which the script awaits to
    // the byte.
    EXPECT_EQ(Download(server, {12, "cat", false}, sink), "") << c.what;
    // Begin must receive the finished number, not the digits that came before the cut.
    EXPECT_EQ(sink.announced, 10000) << c.what;
    EXPECT_EQ(sink.bytes, file) << c.what;
    EXPECT_EQ(server.Deviation(), "") << c.what;
  }
}

TEST(TransferReadingTest, EveryWholeTransferIsReadAsItComes) {
  const struct {
    const char* what;
    std::size_t size;
    bool mVariant;
  } cases[] = {
      {"one byte", 1, false},
      {"exactly two chunks", 8192, true},
      {"a short last chunk", 8193, false},
  };
  for (const auto& c : cases) {
    const std::string file = FileOf(c.size);
    const std::string word = c.mVariant ? "MSENDPDF" : "SENDPDF";
    // The variant changes three words together: the request, the length's word and the end word.
    // The request's number -1 fills the same five characters as others do, as "-0001".
    StandInServer server(
        Joined({Await(c.mVariant ? "Mpdf-0001cat" : "pdf-0001cat"), Send(word + std::to_string(c.size)), Await("NEXT")},
               ChunksAndEnd(file, c.mVariant ? "MENDPDF" : "ENDPDF")));
    RecordingSink sink;
    EXPECT_EQ(Download(server, {-1, "cat", c.mVariant}, sink), "") << c.what;
    EXPECT_EQ(sink.bytes, file) << c.what;
    EXPECT_EQ(server.Deviation(), "") << c.what;
  }
  // An empty file: its length is 0, and the first "NEXT" is answered with
  // the end word.
  StandInServer empty({Await("pdf00000cat"), Send("SENDPDF0"), Await("NEXT"), Send("ENDPDF")});
  // With no chunks to check, the sink shows that Begin was still called, with 0 in place of its
  // starting value of -1.
  RecordingSink sink;
  EXPECT_EQ(Download(empty, {0, "cat", false}, sink), "");
  EXPECT_TRUE(sink.begun);
  EXPECT_EQ(sink.announced, 0);
  EXPECT_EQ(empty.Deviation(), "");
}

TEST(TransferReadingTest, AnswersOtherThanAnnouncedAreRefused) {
  // Exactly the length most of the scripts announce, so the one wrong answer in such a case is the
  // only reason for its refusal.
  const std::string hundred = FileOf(100);
  const struct {
    const char* what;
    std::vector<ScriptStep> script;
    const char* says;
  } cases[] = {
      {"a chunk longer than announced",
       {Await("pdf00001cat"), Send("SENDPDF100"), Await("NEXT"), Send("SENDDATA100"), Await("NEXT"),
        Send(hundred + "more"), AwaitClose()},
       "more than it announced in a chunk: more"},
      {"a chunk that comes with its announcement",
       {Await("pdf00001cat"), Send("SENDPDF100"), Await("NEXT"), Send("SENDDATA100" + hundred), AwaitClose()},
       "more than it announced after a chunk's announcement"},
      {"more after the end word",
       {Await("pdf00001cat"), Send("SENDPDF100"), Await("NEXT"), Send("SENDDATA100"), Await("NEXT"), Send(hundred),
        Await("NEXT"), Send("ENDPDFmore"), AwaitClose()},
       "more than it announced after the end of the transfer: more"},
      {"bytes after the length before any NEXT",
       {Await("pdf00001cat"), Send("SENDPDF100SENDDATA100"), AwaitClose()},
       "unexpected answer to the request: SENDPDF100SENDDATA100"},
      {"a chunk announced longer than what is left",
       {Await("pdf00001cat"), Send("SENDPDF100"), Await("NEXT"), Send("SENDDATA4096"), AwaitClose()},
       "unexpected answer during the transfer: SENDDATA4096"},
      {"the end word before the last chunk",
       {Await("pdf00001cat"), Send("SENDPDF100"), Await("NEXT"), Send("ENDPDF"), AwaitClose()},
       "unexpected answer during the transfer: ENDPDF"},
      {"a length whose number goes on beyond ten digits",
       {Await("pdf00001cat"), Send("SENDPDF12345"), Await("NEXT"), Send("678901"), AwaitClose()},
       "unexpected answer to the request: SENDPDF12345678901"},
      {"a length that goes beyond 32 bits after the NEXT",
       {Await("pdf00001cat"), Send("SENDPDF21474"), Await("NEXT"), Send("83648"), AwaitClose()},
       "unexpected answer to the request: SENDPDF2147483648"},
      {"the other variant's end word",
       {Await("pdf00001cat"), Send("SENDPDF100"), Await("NEXT"), Send("SENDDATA100"), Await("NEXT"), Send(hundred),
        Await("NEXT"), Send("MENDPDF"), AwaitClose()},
       "the transfer did not end as announced: MENDPDF"},
  };
  // Two cases build their bad length from both sides of the "NEXT": 12345 and 678901 join to
  // eleven digits, and 21474 and 83648 join to 2147483648, one more than a signed 32-bit number
  // holds. The digits that come late must therefore pass the same checks as those that come at
  // once.
  for (const auto& c : cases) {
    StandInServer server(c.script);
    RecordingSink sink;
    // The request is for the plain variant, so "MENDPDF" is a wrong end word here although it ends
    // a transfer of the other one.
    const std::string error = Download(server, {1, "cat", false}, sink);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(server.Deviation(), "") << c.what;
  }
}

// The tests' own client reads a length as the command-line client does.
TEST(TestClientReadingTest, TheLengthEndsWhereTheAnswerToNextBegins) {
  StandInServer server(
      {Await("Mpdf00000cat"), Send("MSENDPDF12"), Await("NEXT"), Send("34"), Send("SENDDATA1234"), AwaitClose()});
  {
    // The client lives in this inner block so that its connection is gone before Deviation() waits
    // for the script, whose last step awaits the close.
    const auto client = test::TestClient::Connect(server.Port());
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send("Mpdf00000cat"));
    // The test never sends "NEXT" itself; this call must do so to learn where the number ends,
    // joining "12" and "34" to 1234.
    EXPECT_EQ(client->ReceiveTransferAnnouncement(), "MSENDPDF1234");
    // The bytes that ended the number were the answer to "NEXT" and must not be lost: all 12 are
    // still there for the next read.
    EXPECT_EQ(client->ReceiveExactly(12), "SENDDATA1234");
  }
  EXPECT_EQ(server.Deviation(), "");
}

}  // namespace
}  // namespace velmor::tools::client
