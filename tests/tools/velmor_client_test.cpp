// velmor-client run as a user runs it, against the real server loop with
// stand-in services, and against a scripted server for the failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "../server/loop_host.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "support/loopback_listener.h"
#include "support/temp_folder.h"
#include "tools/client/catalog_tree.h"
#include "tools/client/wire_client.h"

namespace velmor::tools::client {
namespace {

using server::ServerServices;
using server::test::LoopHost;

struct ClientRun {
  // Stays -1 when the shell could not be started, and is set to -1 when the run did not end by an
  // ordinary exit, so neither passes for an exit code a test expects.
  int exitCode = -1;
  std::string out;  // standard output and standard error together
};

// Runs the client with the arguments; input, when given, is its standard input.
ClientRun RunClient(const std::string& arguments, const std::optional<std::string>& input = std::nullopt) {
  // The line goes through the shell, which splits the arguments at blanks. Standard error is
  // joined to standard output because popen reads only the latter.
  std::string command = std::string(VELMOR_CLIENT_PATH) + " " + arguments + " 2>&1";
  // The input stands in single quotes and so must not contain one. printf with %s adds no line
  // end, which lets a case leave it out, and an empty input gives the client an immediate end of
  // input.
  if (input) command = "printf '%s' '" + *input + "' | " + command;
  ClientRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  // Waits for the client to end. With an input the command is a pipeline, whose status is that of
  // its last program, the client.
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Ends in a blank so that a command can be appended directly. The timeout keeps a run against a
// server that does not answer short.
std::string PortArgument(std::uint16_t port) { return "--port " + std::to_string(port) + " --timeout 3 "; }

ServerServices Services(std::u16string exportPath) {
  ServerServices services;
  // Replays a small fixed catalog with one binder that has details and one that is missing. The
  // catalog test compares the tree printed from exactly these replies, so the two must change
  // together.
  services.scanCatalog = [](catalog::CatalogSession& session, const std::u16string&) {
    session.Reply(protocol::kReplyCatalogStart, {});
    session.Reply(protocol::kReplyRoot, u"リンクフォルダ1");
    session.Reply(protocol::kReplyArchive, u"書庫");
    session.Reply(protocol::kReplyCabinet, u"007棚");
    session.Reply(protocol::kReplyBinderName, u"ExDiary");
    session.Reply(protocol::kReplyBinderDetails, u"001002123400305Diary日記");
    session.Reply(protocol::kReplyBinderName, u"Lost");
    session.Reply(protocol::kReplyBinderMissing, {});
    session.Reply(protocol::kReplyCatalogEnd, {});
    return catalog::ScanOutcome::Finished;
  };
  // Only binder 12 of "cat" has a file; any other request gets an empty path, which the client
  // must report as a failure. The path is captured by copy because the function outlives this
  // call.
  services.exportBinder = [exportPath](const exporting::ExportRequest& request, std::int32_t id) {
    return request.catalogFileName == u"cat" && id == 12 ? exportPath : std::u16string();
  };
  return services;
}

// A server that accepts one connection and answers each command from a script;
// a command without an answer in the script is left unanswered.
class ScriptedServer {
 public:
  // The answer function runs on the server's thread, so whatever it refers to must outlive the
  // server. The thread starts in the constructor's body, when the function and the listener it
  // uses are already in place.
  explicit ScriptedServer(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    // Shut down before the join, so that a server no client ever reached stops waiting in Accept.
    // Once a client is connected, the join lasts until that connection ends.
    listener_.Shutdown();
    thread_.join();
  }
  std::uint16_t Port() const { return listener_.Port(); }

 private:
  void Serve() {
    const int s = listener_.Accept();
    if (s < 0) return;
    char buffer[1024];
    for (;;) {
      // One receive is taken for one command. This holds because the client's commands are short
      // and it waits for an answer before it sends the next.
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      // An answer that ends in "<close>" closes the connection after what
      // comes before it.
      std::string reply = answer_(std::string(buffer, static_cast<std::size_t>(n)));
      // "<close>" alone leaves an empty reply and only closes; after other bytes it is cut off,
      // those bytes are sent and then the connection closes.
      const bool closes = reply.ends_with(kClose);
      if (closes) reply.resize(reply.size() - kClose.size());
      // MSG_NOSIGNAL turns a send to a client that has already hung up into an error, where a
      // SIGPIPE would end the whole test program.
      if (!reply.empty()) ::send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (closes) break;
    }
    ::close(s);
  }

  static constexpr std::string_view kClose = "<close>";
  std::function<std::string(const std::string&)> answer_;
  velmor::test::LoopbackListener listener_{1};
  std::thread thread_;
};

TEST(BinderDetailsTest, NameTellsWhereTheNumbersEnd) {
  BinderDetails details;
  // The digits read 002, 015, 000 and 003, then 03 and the name. The name has to be given because
  // the id's width varies: in the second text 001 and 002 are followed by 1234, so everything
  // after it stands one place further right.
  ASSERT_TRUE(ParseBinderDetails(u"00201500000303FooBar", u"Foo", details));
  EXPECT_EQ(details.labelType, 2);
  EXPECT_EQ(details.backColor, 15);
  EXPECT_EQ(details.id, 0);
  EXPECT_EQ(details.position, 3);
  EXPECT_EQ(details.title, u"Bar");
  // An id past three digits widens its field.
  ASSERT_TRUE(ParseBinderDetails(u"001002123400305Diary日記", u"Diary", details));
  EXPECT_EQ(details.id, 1234);
  EXPECT_EQ(details.position, 3);
  EXPECT_EQ(details.title, u"日記");
  // Thirteen digits and no name: one digit fewer than the shortest form above, and nothing to
  // measure the id's width from.
  EXPECT_FALSE(ParseBinderDetails(u"0010020000030", u"Diary", details));
}

TEST(VelmorClientTest, AuthTestAndCatalogAgainstTheServer) {
  // The empty export path does not matter here, as no binder is downloaded.
  LoopHost host(Services({}));
  const std::string port = PortArgument(*host.Port());
  ClientRun run = RunClient(port + "auth");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "the server answers; no password is set\n");
  run = RunClient(port + "test 日本語");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "ECHO:日本語\n");
  run = RunClient(port + "catalog cat");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // Each level is indented by two more blanks. The cabinet's "007棚" is split into number and name,
  // the binder's number comes from its details, and the start and end replies print nothing.
  EXPECT_EQ(run.out,
            "リンクフォルダ1\n"
            "  書庫\n"
            "    [007] 棚\n"
            "      #1234 ExDiary: 日記\n"
            "      - Lost (no settings file: cannot be downloaded)\n");
}

TEST(VelmorClientTest, DownloadWritesTheWholeFileOnlyWhenComplete) {
  velmor::test::TempFolder folder;
  std::string content(10000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const std::u16string path = folder.WriteFile(u"temp.pdf", content);
  LoopHost host(Services(path));
  const std::string port = PortArgument(*host.Port());
  const std::string out = folder.Path().string() + "/out.pdf";
  // Both variants write to the same path, so the second run also shows that a file already there
  // does not stop a download.
  for (const char* variant : {"", " --m"}) {
    ClientRun run = RunClient(port + "download 12 cat -o " + out + variant);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(folder.ReadFile(u"out.pdf"), content);
  }
  // No such binder: the server announces 0 and the client says why.
  const ClientRun failed = RunClient(port + "download 3 cat -o " + folder.Path().string() + "/none.pdf");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.out.find("could not make the binder's PDF"), std::string::npos) << failed.out;
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "none.pdf"));
}

TEST(VelmorClientTest, AuthComparesTheTypedPasswordWithoutShowingIt) {
  const struct {
    std::optional<std::string> typed;
    int exitCode;
    const char* says;
  } cases[] = {
      {"合言葉\n", 0, "the password matches"},
      {"合言葉", 0, "the password matches"},  // no line end
      {"合言葉\r\n", 0, "the password matches"},
      {"合言\n", 1, "does not match"},
      {"合言葉x\n", 1, "does not match"},
      {"\n", 1, "does not match"},
      {"", 1, "no password given"},
  };
  // The server hands its password to the client, which makes the comparison itself. A line end,
  // "\n" or "\r\n", is not part of what was typed: "\n" alone is an empty password that does not
  // match, while no input at all is reported as no password given.
  for (const auto& c : cases) {
    // The server's password travels in code page 932.
    ScriptedServer server(
        [](const std::string& command) { return command == "Auth" ? "PASS\x8D\x87\x8C\xBE\x97\x74" : ""; });
    const ClientRun run = RunClient(PortArgument(server.Port()) + "auth", c.typed);
    EXPECT_EQ(run.exitCode, c.exitCode) << *c.typed << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    // Checked in every case: neither the typed password nor the server's may appear in the output,
    // even when they differ.
    EXPECT_EQ(run.out.find("合言葉"), std::string::npos) << run.out;
  }
}

TEST(VelmorClientTest, FailuresEndWithAMessageAndNonZeroExit) {
  velmor::test::TempFolder folder;
  // Refused: nothing listens on the port any more.
  std::uint16_t closedPort = 0;
  {
    // A host is started only to obtain a port that was free; it is gone at the end of the block,
    // before the client tries to connect.
    LoopHost host(Services({}));
    closedPort = *host.Port();
  }
  ClientRun run = RunClient(PortArgument(closedPort) + "auth");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("cannot connect"), std::string::npos) << run.out;

  // No answer in time.
  {
    // An empty answer sends nothing and keeps the connection open, so only the client's own
    // timeout of one second can end the run.
    ScriptedServer silent([](const std::string&) { return std::string(); });
    run = RunClient("--port " + std::to_string(silent.Port()) + " --timeout 1 auth");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("no answer"), std::string::npos) << run.out;
  }

  // A transfer that stops short of its announced length.
  {
    // Declared before the server so that it outlives the server's thread, which alone changes it.
    int nexts = 0;
    ScriptedServer shortTransfer([&nexts](const std::string& command) -> std::string {
      if (command.rfind("pdf", 0) == 0) return "SENDPDF10000";
      if (command == "NEXT") {
        ++nexts;
        // The three answers announce a chunk, deliver its 4096 bytes and then close, with 5904 of
        // the announced 10000 bytes still to come.
        if (nexts == 1) return "SENDDATA4096";
        if (nexts == 2) return std::string(4096, 'x');
        return "<close>";
      }
      return {};
    });
    const std::string out = folder.Path().string() + "/short.pdf";
    run = RunClient("--port " + std::to_string(shortTransfer.Port()) + " --timeout 2 download 1 cat -o " + out);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("closed"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    // The partial file has a name of its own while the download runs, so both names are checked.
    EXPECT_FALSE(std::filesystem::exists(out + ".part"));
  }
}

TEST(VelmorClientTest, HostileAnswersEndWithAMessageAndNonZeroExit) {
  velmor::test::TempFolder folder;
  const std::string out = folder.Path().string() + "/hostile.pdf";
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> answer;
    const char* command;
    const char* says;
  } cases[] = {
      {"a length beyond any number", [](const std::string&) -> std::string { return "SENDPDF99999999999999999999"; },
       "download 1 cat -o ", "unexpected answer to the request: SENDPDF99999999999999999999"},
      {"a length beyond 32 bits", [](const std::string&) -> std::string { return "SENDPDF2147483648"; },
       "download 1 cat -o ", "unexpected answer to the request"},
      {"a chunk announcement without a number",
       [](const std::string& command) -> std::string { return command == "NEXT" ? "SENDDATAx" : "SENDPDF100"; },
       "download 1 cat -o ", "unexpected answer during the transfer: SENDDATAx"},
      {"a chunk announcement beyond any number",
       [](const std::string& command) -> std::string {
         return command == "NEXT" ? "SENDDATA99999999999999999999" : "SENDPDF100";
       },
       "download 1 cat -o ", "unexpected answer during the transfer"},
      // 300 frames of 256 KiB, then the connection closes. The client cuts
      // the stream at each frame's head, and every frame stays far below the
      // cap of one reply, so only the cap of the whole catalog can stop it.
      {"a catalog without end",
       [frames = 0](const std::string& command) mutable -> std::string {
         // The request gets an ordinary start, so the refusal can only come from the frames that
         // follow.
         if (command.rfind("get", 0) == 0) return "*JxPCMD00001";
         // A bound for the test itself: a client that took all 300 frames, 75 MiB together, would
         // meet a closed connection and report another message, so the case fails but does not run
         // on.
         if (++frames > 300) return "<close>";
         // 12 bytes of head and the filler make 262144 bytes, exactly 256 KiB.
         return "*JxPCMD00013" + std::string((std::size_t{1} << 18) - 12, 'x');
       },
       "catalog cat", "a catalog without end"},
  };
  for (const auto& c : cases) {
    // The function is copied into the server, so the frame counter kept inside it starts at 0.
    ScriptedServer server(c.answer);
    // The download commands end in "-o " and need the output path; the catalog command takes none,
    // and its first letter tells them apart.
    const ClientRun run = RunClient(PortArgument(server.Port()) + c.command + (c.command[0] == 'd' ? out : ""));
    EXPECT_EQ(run.exitCode, 1) << c.what << ": " << run.out.substr(0, 200);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.what << ": " << run.out.substr(0, 200);
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out + ".part")) << c.what;
  }
}

// The cap of one reply. The pause that ends a reply is made longer than any
// stall of a busy machine, so the outcome does not depend on scheduling: a
// reply at the cap ends with the server's close, one beyond it is refused.
TEST(WireClientTest, OneReplyIsTakenWholeUpToItsCapAndRefusedBeyond) {
  constexpr std::chrono::seconds kLongPause{20};
  for (const std::size_t size : {WireClient::kMaxReplyBytes, WireClient::kMaxReplyBytes + 1}) {
    // The close right behind the bytes ends the reply at once, so the case at the cap does not
    // wait out the long pause.
    ScriptedServer server([size](const std::string&) { return std::string(size, 'x') + "<close>"; });
    WireClient connection("127.0.0.1", server.Port(), kLongPause, kLongPause);
    connection.Send("Testa");
    if (size <= WireClient::kMaxReplyBytes) {
      const std::optional<std::string> reply = connection.Reply();
      ASSERT_TRUE(reply.has_value());
      // Compares the size with the cap itself, so a reply cut off just before its last byte would
      // show.
      EXPECT_EQ(reply->size(), size);
    } else {
      try {
        connection.Reply();
        ADD_FAILURE() << "a reply of " << size << " bytes was taken";
      } catch (const ClientError& e) {
        EXPECT_NE(std::string(e.what()).find("a reply without end"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(VelmorClientTest, ServerTextIsPrintedWithControlCharactersEscaped) {
  // The answer mixes an escape sequence, a carriage return, a line feed and a delete character
  // with two bytes of code page 932, to show that escaping leaves real text alone.
  ScriptedServer server([](const std::string&) { return std::string("ECHO:\x1B[2J\rforged\nline\x7F\x8D\x87"); });
  const ClientRun run = RunClient(PortArgument(server.Port()) + "test x");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // Each control character becomes \x and two capital hex digits, while 8D 87 is printed as 合. The
  // only raw line feed is the client's own at the end, so the server's text cannot move the cursor
  // or pass for a line of its own.
  EXPECT_EQ(run.out, "ECHO:\\x1B[2J\\x0Dforged\\x0Aline\\x7F合\n");
}

}  // namespace
}  // namespace velmor::tools::client
